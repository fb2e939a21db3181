/*
 * Runs a program through posix_spawnp with its standard output and error sent into two pipes, and
 * collects both streams. The constructor builds argv and a filtered environment, spawns, and keeps
 * only the read ends. ReadUntil polls those ends, appending to Out and Err until a condition
 * holds, both pipes close, or the limit passes. WaitForExit then reaps the child and sets Status;
 * the destructor kills and reaps a child never reaped.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvane::test {

namespace {

// Appends what can be read; false at the end of the stream.
bool Drain(int AFd, std::string& ATo)
{
    char buffer[4096];
    const ssize_t n = read(AFd, buffer, sizeof(buffer));
    if (n > 0) ATo.append(buffer, size_t(n));
    // EINTR keeps the stream open; a read of zero (end of stream) or any other error marks it
    // closed.
    return n > 0 || (n < 0 && errno == EINTR);
}

} // namespace

TChildProcess::TChildProcess(const std::string& AProgram, const std::vector<std::string>& AArgs,
                             const std::vector<std::string>& AUnset, const std::vector<std::string>& ASet)
{
    int out[2], err[2];
    // Close-on-exec keeps the pipe ends out of the child; only the copies duplicated onto its
    // descriptors 1 and 2 survive the exec.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> args = {AProgram};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool drop = false;
        for (const auto& name : AUnset) drop = drop || entry.rfind(name + "=", 0) == 0;
        // An ASet entry drops the inherited entry with the same name by its prefix through '=',
        // e.g. "HOME=/x" drops "HOME=/root".
        for (const auto& set : ASet) drop = drop || entry.rfind(set.substr(0, set.find('=') + 1), 0) == 0;
        if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), ASet.begin(), ASet.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawnp(&FPid, AProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends so that end of stream arrives once the child's copies
    // close.
    close(out[1]);
    close(err[1]);
    FOut = out[0];
    FErr = err[0];
    if (rc != 0) {
        close(FOut);
        close(FErr);
        throw std::runtime_error("cannot start " + AProgram + ": " + std::strerror(rc));
    }
}

TChildProcess::~TChildProcess()
{
    if (FPid > 0 && !FExited) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    close(FOut);
    close(FErr);
}

template <typename F>
bool TChildProcess::ReadUntil(F ADone, std::chrono::milliseconds ALimit)
{
    const auto until = std::chrono::steady_clock::now() + ALimit;
    while ((FOutOpen || FErrOpen) && !ADone()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // A closed stream gets descriptor -1, which poll skips.
        pollfd fds[2] = {{FOutOpen ? FOut : -1, POLLIN, 0}, {FErrOpen ? FErr : -1, POLLIN, 0}};
        if (poll(fds, 2, int(left.count())) < 0 && errno != EINTR) return false;
        if (fds[0].revents) FOutOpen = Drain(FOut, Out);
        if (fds[1].revents) FErrOpen = Drain(FErr, Err);
    }
    return true;
}

bool TChildProcess::WaitForExit(std::chrono::milliseconds ALimit)
{
    // The condition never holds, so this returns true only once both pipes have closed.
    if (!ReadUntil([] { return false; }, ALimit)) return false;
    int status = 0;
    if (waitpid(FPid, &status, 0) != FPid) return false;
    FExited = true;
    // A child ended by SIGKILL (9) gets 137.
    Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool TChildProcess::WaitForOut(const std::string& AText, std::chrono::milliseconds ALimit)
{
    const auto found = [&] { return Out.find(AText) != std::string::npos; };
    // Checked again because ReadUntil also returns true when both pipes close without the text.
    return ReadUntil(found, ALimit) && found();
}

} // namespace korvane::test
