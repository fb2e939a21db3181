#pragma once
// A program run as a child process, as a user runs it: its standard output
// and error read through pipes, its exit status.

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

#include "WaitLimit.h"

namespace korvane::test {

class TChildProcess {
public:
    // Starts AProgram with AArgs, in the test's environment with the
    // variables AUnset removed and ASet ("NAME=value") added.
    TChildProcess(const std::string& AProgram, const std::vector<std::string>& AArgs,
                  const std::vector<std::string>& AUnset = {}, const std::vector<std::string>& ASet = {});
    // Kills a program that is still running.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;
    pid_t Pid() const { return FPid; }

    // Reads both pipes until the program has closed them (it ended) or
    // ALimit passed (a bound for a failing test only), then reaps it. False
    // when the program is still running at the limit.
    bool WaitForExit(std::chrono::milliseconds ALimit = FailingWaitLimit);
    // Reads both pipes until Out holds AText; false when the program closed
    // them first or ALimit passed.
    bool WaitForOut(const std::string& AText, std::chrono::milliseconds ALimit = FailingWaitLimit);

    std::string Out, Err;
    // The exit status; 128 + the signal for a program a signal ended.
    int Status = -1;

private:
    // Reads what comes until ADone holds or both pipes closed; false at the limit.
    template <typename F>
    bool ReadUntil(F ADone, std::chrono::milliseconds ALimit);

    pid_t FPid = -1;
    int FOut = -1, FErr = -1;
    bool FOutOpen = true, FErrOpen = true;
    bool FExited = false;
};

} // namespace korvane::test
