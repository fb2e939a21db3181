#include "WindowManager.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "Platform.EGL.h"
#include "Platform.Forms.h"
#include "TestHelpers.h"
#include "WindowTestHelpers.h"

extern char** environ;

namespace korvane::test {

namespace {

// The first hexadecimal window id after "window id # " in xprop's output; 0 when none.
unsigned long WindowIdIn(const std::string& AText)
{
    const size_t at = AText.find("window id # ");
    if (at == std::string::npos) return 0;
    return std::strtoul(AText.c_str() + at + 12, nullptr, 16);
}

// Polls ACondition (commands that ask the server) until it holds or the
// failing-wait limit passes.
bool PollUntil(const std::function<bool()>& ACondition)
{
    const auto until = std::chrono::steady_clock::now() + FailingWaitLimit;
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

std::string OpenTestDisplay(std::initializer_list<const char*> ATools)
{
    if (!std::getenv("DISPLAY")) return "no X server (DISPLAY is not set)";
    auto& device = platform::EGLDevice::Instance();
    if (device.HasContext() && !device.UsesX11Display())
        return "this process already made its GL context without a display";
    for (const char* tool : ATools)
        if (RunCommand(std::string("command -v ") + tool).empty()) return std::string(tool) + " is not there";
    Application().SetHeadless(false);
    Application().Initialize();
    if (Application().Headless()) return "no display could be opened";
    return {};
}

std::string XProperty(unsigned long AId, const std::string& AProperty)
{
    const std::string target = AId ? "-id " + std::to_string(AId) : std::string("-root");
    return RunCommand("xprop " + target + " " + AProperty + " 2>/dev/null");
}

std::vector<long> XCardinals(unsigned long AId, const std::string& AProperty)
{
    const std::string text = XProperty(AId, AProperty);
    std::vector<long> numbers;
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return numbers;
    std::stringstream in(text.substr(eq + 1));
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        const long v = std::strtol(item.c_str(), &end, 0);
        if (end != item.c_str()) numbers.push_back(v);
    }
    return numbers;
}

unsigned long ActiveWindow() { return WindowIdIn(XProperty(0, "_NET_ACTIVE_WINDOW")); }

bool WindowManagerRunning()
{
    const unsigned long check = WindowIdIn(XProperty(0, "_NET_SUPPORTING_WM_CHECK"));
    // A window manager that went may leave the property with its window gone.
    return check && WindowIdIn(XProperty(check, "_NET_SUPPORTING_WM_CHECK")) == check;
}

WindowManagerSession::WindowManagerSession()
{
    if (!std::getenv("DISPLAY")) {
        FProblem = "no X server (DISPLAY is not set)";
        return;
    }
    if (WindowManagerRunning()) return;
    if (RunCommand("command -v openbox").empty()) {
        FProblem = "openbox is not there (scripts/setup installs it)";
        return;
    }
    // An X server that no client holds resets itself (Xvfb does unless told
    // -noreset), and a client that connects while it does is refused: openbox
    // then says so and ends. It is started again when it ended before it took
    // the screen, and what it said is the problem when it never does.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (Start()) return;
        if (FPid > 0) break; // it runs, but never answered
    }
}

bool WindowManagerSession::Start()
{
    char logName[] = "/tmp/korvane-openbox-XXXXXX";
    const int log = mkstemp(logName);
    if (log < 0) {
        FProblem = "no file for openbox's messages";
        return false;
    }
    unlink(logName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // (Its messages go to its standard output.)
    posix_spawn_file_actions_adddup2(&actions, log, 1);
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    posix_spawn_file_actions_addclose(&actions, log);
    char* argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, "openbox", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        close(log);
        FProblem = "openbox could not be started";
        return false;
    }
    FPid = pid;
    // Its check window comes before its event loop runs, and a work area may
    // be left on the root by one that ran before: the answer to a request is
    // what shows it is done starting.
    int status = 0;
    bool ended = false;
    const bool took = PollUntil([&] {
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            ended = true;
            return true;
        }
        return WindowManagerRunning() && WindowManagerAnswersFrameRequests(std::chrono::milliseconds(200)) &&
               !XCardinals(0, "_NET_WORKAREA").empty();
    });
    if (took && !ended) {
        close(log);
        FProblem.clear();
        return true;
    }
    if (ended) {
        FPid = -1;
        std::string said(4096, '\0');
        const ssize_t n = pread(log, said.data(), said.size(), 0);
        said.resize(n > 0 ? size_t(n) : 0);
        while (!said.empty() && said.back() == '\n') said.pop_back();
        FProblem = "openbox ended before it took the screen (" +
                   (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status))) +
                   (said.empty() ? std::string(")") : "): " + said);
    } else {
        FProblem = "openbox never took the screen";
    }
    close(log);
    return false;
}

WindowManagerSession::~WindowManagerSession()
{
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int status = 0;
    waitpid(FPid, &status, 0);
}

WindowManagerSession& SharedWindowManager()
{
    static WindowManagerSession* session = [] {
        auto* s = new WindowManagerSession();
        std::atexit([] { delete &SharedWindowManager(); });
        return s;
    }();
    return *session;
}

TWindowPlace PlaceOf(unsigned long AId)
{
    TWindowPlace p;
    const std::string info = RunCommand("xwininfo -id " + std::to_string(AId) + " 2>/dev/null");
    p.X = NumberAfter(info, "Absolute upper-left X: ");
    p.Y = NumberAfter(info, "Absolute upper-left Y: ");
    p.Width = NumberAfter(info, "Width: ");
    p.Height = NumberAfter(info, "Height: ");
    const std::vector<long> frame = XCardinals(AId, "_NET_FRAME_EXTENTS");
    if (frame.size() == 4) {
        p.FrameLeft = int(frame[0]);
        p.FrameRight = int(frame[1]);
        p.FrameTop = int(frame[2]);
        p.FrameBottom = int(frame[3]);
    }
    return p;
}

std::vector<long> WorkArea()
{
    std::vector<long> area = XCardinals(0, "_NET_WORKAREA");
    if (area.size() > 4) area.resize(4);
    return area.size() == 4 ? area : std::vector<long>();
}

bool WaitUntilFramedAndActive(TForm& AForm)
{
    if (!AForm.Window()) return false;
    const unsigned long id = AForm.Window()->NativeId();
    return ServeUntil([&] {
        return WindowViewable(id) && XCardinals(id, "_NET_FRAME_EXTENTS").size() == 4 && ActiveWindow() == id;
    });
}

void ExpectWindow(TForm& AForm, const TExpectedWindow& AExpected)
{
    ASSERT_NE(AForm.Window(), nullptr);
    const unsigned long id = AForm.Window()->NativeId();
    SCOPED_TRACE(AForm.Caption());
    EXPECT_TRUE(WaitUntilFramedAndActive(AForm)) << "the window is never framed and active";

    // The type and the Motif hints the window asked for.
    EXPECT_NE(XProperty(id, "_NET_WM_WINDOW_TYPE").find("= " + AExpected.Type), std::string::npos)
        << XProperty(id, "_NET_WM_WINDOW_TYPE");
    const std::vector<long> motif = XCardinals(id, "_MOTIF_WM_HINTS");
    ASSERT_EQ(motif.size(), 5u) << XProperty(id, "_MOTIF_WM_HINTS");
    constexpr long Resize = 2, Minimize = 8, Maximize = 16, ResizeHandle = 4;
    EXPECT_EQ((motif[1] & Resize) != 0, AExpected.Resizable);
    EXPECT_EQ((motif[2] & ResizeHandle) != 0, AExpected.Resizable);
    // Neither a tool window nor a fixed one has minimise or maximise boxes.
    EXPECT_EQ(motif[1] & (Minimize | Maximize), 0);
    // What the window manager made of them: the actions it allows. (Openbox
    // keeps minimising whatever the Motif hints say, so that is not asked.)
    const std::string allowed = XProperty(id, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_EQ(allowed.find("_NET_WM_ACTION_RESIZE") != std::string::npos, AExpected.Resizable) << allowed;
    if (!AExpected.Resizable) {
        EXPECT_EQ(allowed.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << allowed;
    }
    // A fixed size is a minimum equal to the maximum.
    const std::string normal = XProperty(id, "WM_NORMAL_HINTS");
    const int minW = NumberAfter(normal, "program specified minimum size: ");
    const int maxW = NumberAfter(normal, "program specified maximum size: ");
    if (AExpected.Resizable) {
        EXPECT_EQ(maxW, -1) << normal;
    } else {
        EXPECT_EQ(minW, AForm.ClientWidth()) << normal;
        EXPECT_EQ(maxW, AForm.ClientWidth()) << normal;
    }

    // The size, and the frame centred on the work area.
    const TWindowPlace p = PlaceOf(id);
    const std::vector<long> area = WorkArea();
    ASSERT_EQ(area.size(), 4u);
    EXPECT_EQ(p.Width, AExpected.Width);
    const int frameW = p.Width + p.FrameLeft + p.FrameRight, frameH = p.Height + p.FrameTop + p.FrameBottom;
    if (AExpected.Height > 0) {
        EXPECT_EQ(p.Height, AExpected.Height);
    } else {
        EXPECT_EQ(frameH, area[3]) << "a window taller than the work area fills its height";
    }
    EXPECT_LE(frameH, area[3]);
    EXPECT_EQ(p.Width, AForm.ClientWidth());
    EXPECT_EQ(p.Height, AForm.ClientHeight());
    const double centreX = p.X - p.FrameLeft + frameW / 2.0, centreY = p.Y - p.FrameTop + frameH / 2.0;
    EXPECT_NEAR(centreX, area[0] + area[2] / 2.0, 1.0) << "frame at x " << p.X - p.FrameLeft;
    EXPECT_NEAR(centreY, area[1] + area[3] / 2.0, 1.0) << "frame at y " << p.Y - p.FrameTop;
    EXPECT_EQ(ActiveWindow(), id);
}

} // namespace korvane::test
