#pragma once
// The demo program run as a child process, as a user runs it: its standard
// output and error read through pipes, its exit status.

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

#include "WaitLimit.h"

namespace korvane::test {

class TDemoProcess {
public:
    // Starts the program with AArgs, in the test's environment with the
    // variables AUnset removed and ASet ("NAME=value") added.
    explicit TDemoProcess(const std::vector<std::string>& AArgs, const std::vector<std::string>& AUnset = {},
                          const std::vector<std::string>& ASet = {});
    // Kills a program that is still running.
    ~TDemoProcess();
    TDemoProcess(const TDemoProcess&) = delete;
    TDemoProcess& operator=(const TDemoProcess&) = delete;
    pid_t Pid() const { return FPid; }

    // Reads both pipes until the program has closed them (it ended) or
    // ALimit passed (a bound for a failing test only), then reaps it. False
    // when the program is still running at the limit.
    bool WaitForExit(std::chrono::milliseconds ALimit = FailingWaitLimit);

    std::string Out, Err;
    // The exit status; 128 + the signal for a program a signal ended.
    int Status = -1;

private:
    pid_t FPid = -1;
    int FOut = -1, FErr = -1;
    bool FExited = false;
};

// Waits (xdotool's own wait) until a window of the process APid is viewable;
// its id, 0 when none came.
unsigned long WaitForWindowOf(pid_t APid);

// Asks the window AId to close as a window manager's close button does (a
// WM_DELETE_WINDOW message).
bool SendDeleteWindow(unsigned long AId);

} // namespace korvane::test
