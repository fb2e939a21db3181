// The demo program as a user meets it: run as a process with its command
// line, its terminal output and its exit status; in a window that another
// program destroys or whose X connection it kills.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DemoCommandLine.h"
#include "DemoTestSupport.h"
#include "Platform.Bitmaps.h"
#include "TestHelpers.h"

extern char** environ;

using namespace korvane;
using namespace korvane::test;

namespace {

// The demo program as a child process, its standard output and error read
// through pipes. The environment is the test's with AUnset removed and ASet added.
class TDemoProcess {
public:
    TDemoProcess(const std::vector<std::string>& AArgs, const std::vector<std::string>& AUnset = {},
                 const std::vector<std::string>& ASet = {})
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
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
        if (rc != 0) throw std::runtime_error(std::string("cannot start the demo: ") + std::strerror(rc));
    }
    ~TDemoProcess()
    {
        if (FPid > 0 && !FExited) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        close(FOut);
        close(FErr);
    }
    pid_t Pid() const { return FPid; }

    // Reads both pipes until the program has closed them (it ended) or
    // ALimitMs passed (a bound for a failing test only), then reaps it. False
    // when the program is still running at the limit.
    bool WaitForExit(int ALimitMs = 120000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ALimitMs);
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

    std::string Out, Err;
    int Status = -1;

private:
    // Appends what can be read; false at the end of the stream.
    static bool Drain(int AFd, std::string& ATo)
    {
        char buffer[4096];
        const ssize_t n = read(AFd, buffer, sizeof(buffer));
        if (n > 0) ATo.append(buffer, size_t(n));
        return n > 0 || (n < 0 && errno == EINTR);
    }

    pid_t FPid = -1;
    int FOut = -1, FErr = -1;
    bool FExited = false;
};

TEST(DemoProgram, HelpAndBadCommandLinesAnswerOnTheTerminalWithTheirStatus)
{
    struct TCase {
        std::vector<std::string> Args;
        int Status;
        std::string InOut, InErr;
    };
    const TCase cases[] = {
        {{"--help"}, 0, "usage: korvane-demo [options]", ""},
        {{"--seconds", "abc"}, 2, "", "korvane-demo: --seconds: 'abc' is not a number of seconds\n"
                                      "korvane-demo: --help lists the options\n"},
        {{"--whatever"}, 2, "", "korvane-demo: unknown option '--whatever'\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args[0]);
        TDemoProcess demo(c.Args);
        ASSERT_TRUE(demo.WaitForExit());
        EXPECT_EQ(demo.Status, c.Status) << demo.Err;
        if (c.InOut.empty()) EXPECT_EQ(demo.Out, "");
        else EXPECT_NE(demo.Out.find(c.InOut), std::string::npos) << demo.Out;
        if (c.InErr.empty()) EXPECT_EQ(demo.Err, "");
        else EXPECT_NE(demo.Err.find(c.InErr), std::string::npos) << demo.Err;
    }
}

TEST(DemoProgram, WithoutADisplayItSaysSoAndFailsUnlessAskedToRunHeadless)
{
    TempFolder folder;
    {
        TDemoProcess demo({"--seconds", "1"}, {"DISPLAY", "WAYLAND_DISPLAY"});
        ASSERT_TRUE(demo.WaitForExit());
        EXPECT_EQ(demo.Status, 1);
        EXPECT_NE(demo.Err.find("korvane-demo: cannot open a display: X11: The DISPLAY environment variable is missing"),
                  std::string::npos)
            << demo.Err;
        EXPECT_EQ(demo.Out, "");
    }
    // Headless, the painted form is the screenshot: the quiet terminal shows
    // only the line about it, and the file holds the form.
    const std::string file = folder.Path("shot.png");
    TDemoProcess demo({"--headless", "--seconds", "0.2", "--screenshot", file}, {"DISPLAY", DemoVerboseVariable});
    ASSERT_TRUE(demo.WaitForExit());
    EXPECT_EQ(demo.Status, 0) << demo.Err;
    EXPECT_EQ(demo.Err, "");
    EXPECT_EQ(demo.Out, "screenshot: " + file + " (1024 x 640)\n");
    TOwned<TBitmap> shot = MakeOwned<TBitmap>();
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    shot->LoadFromMemory(bytes);
    EXPECT_EQ(shot->Width(), 1024);
    EXPECT_EQ(shot->Height(), 640);
}

TEST(DemoProgram, TheDebugLogReachesTheTerminalOnlyWhenAskedFor)
{
    struct TCase {
        const char* Name;
        std::vector<std::string> Args, Set;
        bool Logged;
    };
    const TCase cases[] = {
        {"default", {}, {}, false},
        {"--verbose", {"--verbose"}, {}, true},
        {"variable", {}, {std::string(DemoVerboseVariable) + "=1"}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = {"--headless", "--seconds", "0.2"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TDemoProcess demo(args, {"DISPLAY", DemoVerboseVariable}, c.Set);
        ASSERT_TRUE(demo.WaitForExit());
        EXPECT_EQ(demo.Status, 0) << demo.Err;
        EXPECT_EQ(demo.Out, "");
        if (c.Logged) EXPECT_NE(demo.Err.find("context registered"), std::string::npos) << demo.Err;
        else EXPECT_EQ(demo.Err, "");
    }
}

TEST(DemoProgram, FpsSaysWhenTooFewFramesWereMeasuredForAnAverage)
{
    // The form's frame timer runs at 60 frames a second: a fifth of a second
    // has at most 12 of the 30 frames the viewport averages over.
    TDemoProcess demo({"--headless", "--seconds", "0.2", "--fps"}, {"DISPLAY"});
    ASSERT_TRUE(demo.WaitForExit());
    EXPECT_EQ(demo.Status, 0) << demo.Err;
    EXPECT_EQ(demo.Out.find("0.0 frames per second"), std::string::npos) << demo.Out;
    const bool none = demo.Out.find("frames: none rendered in") != std::string::npos;
    const bool few = demo.Out.find("viewport average: too few frames measured (") != std::string::npos;
    EXPECT_TRUE(none || few) << demo.Out;
}

// The window goes away under the running program: destroyed by another client,
// or its whole X connection killed (as a window manager's force-quit does).
TEST(DemoProgram, LosingTheWindowOrTheXConnectionEndsTheProgramWithAMessage)
{
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
    if (RunCommand("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not there";
    struct TCase {
        const char* Command;
        const char* Message;
    };
    const TCase cases[] = {
        {"windowclose", "korvane-demo: the window was destroyed\n"},
        {"windowkill", "korvane-demo: lost the connection to the X server\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command);
        TDemoProcess demo({}, {DemoVerboseVariable});
        // Waits (xdotool's own wait) until the program's window is viewable.
        const std::string found =
            RunCommand("timeout 120 xdotool search --sync --onlyvisible --pid " + std::to_string(demo.Pid()));
        const unsigned long id = std::strtoul(found.c_str(), nullptr, 10);
        ASSERT_NE(id, 0ul) << "the demo's window never showed: " << found;
        RunCommand("xdotool " + std::string(c.Command) + " " + std::to_string(id) + " 2>&1");
        ASSERT_TRUE(demo.WaitForExit()) << "the demo still runs without its window";
        EXPECT_EQ(demo.Status, 1);
        EXPECT_EQ(demo.Err, c.Message);
    }
}

} // namespace
