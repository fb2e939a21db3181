#include "DemoProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestHelpers.h"

// Last: Xlib's macros (None, Bool ...) would clash with the headers above.
#include <X11/Xlib.h>
#undef Status

extern char** environ;

namespace korvane::test {

namespace {

// Appends what can be read; false at the end of the stream.
bool Drain(int AFd, std::string& ATo)
{
    char buffer[4096];
    const ssize_t n = read(AFd, buffer, sizeof(buffer));
    if (n > 0) ATo.append(buffer, size_t(n));
    return n > 0 || (n < 0 && errno == EINTR);
}

} // namespace

TDemoProcess::TDemoProcess(const std::vector<std::string>& AArgs, const std::vector<std::string>& AUnset,
                           const std::vector<std::string>& ASet)
{
    int out[2], err[2];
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
    std::vector<std::string> args = {KORVANE_DEMO_PROGRAM};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool drop = false;
        for (const auto& name : AUnset) drop = drop || entry.rfind(name + "=", 0) == 0;
        for (const auto& set : ASet) drop = drop || entry.rfind(set.substr(0, set.find('=') + 1), 0) == 0;
        if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), ASet.begin(), ASet.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&FPid, KORVANE_DEMO_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    FOut = out[0];
    FErr = err[0];
    if (rc != 0) {
        close(FOut);
        close(FErr);
        throw std::runtime_error(std::string("cannot start the demo: ") + std::strerror(rc));
    }
}

TDemoProcess::~TDemoProcess()
{
    if (FPid > 0 && !FExited) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    close(FOut);
    close(FErr);
}

bool TDemoProcess::WaitForExit(std::chrono::milliseconds ALimit)
{
    const auto until = std::chrono::steady_clock::now() + ALimit;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{outOpen ? FOut : -1, POLLIN, 0}, {errOpen ? FErr : -1, POLLIN, 0}};
        if (poll(fds, 2, int(left.count())) < 0 && errno != EINTR) return false;
        if (fds[0].revents) outOpen = Drain(FOut, Out);
        if (fds[1].revents) errOpen = Drain(FErr, Err);
    }
    int status = 0;
    if (waitpid(FPid, &status, 0) != FPid) return false;
    FExited = true;
    Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

unsigned long WaitForWindowOf(pid_t APid)
{
    const std::string found = RunCommand("timeout " + std::to_string(FailingWaitLimit.count()) + " xdotool search --sync --onlyvisible --pid " + std::to_string(APid));
    return std::strtoul(found.c_str(), nullptr, 10);
}

bool SendDeleteWindow(unsigned long AId)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = AId;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, AId, False, NoEventMask, &event) != 0;
    XCloseDisplay(display);
    return sent;
}

} // namespace korvane::test
