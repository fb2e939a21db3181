// The demo program as a user meets it: run as a process with its command
// line, its terminal output and its exit status; in a window that another
// program destroys or whose X connection it kills.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

#include "DemoCommandLine.h"
#include "DemoProcess.h"
#include "DemoTestSupport.h"
#include "Platform.Bitmaps.h"
#include "SaveChecks.h"
#include "TestHelpers.h"
#include "WindowManager.h"
#include "WindowTestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// The window manager a way of ending the run needs ("window manager": its
// close key), kept in AManager for the run; false, the test failed, when none
// can be had.
bool WindowManagerFor(const std::string& AHow, std::unique_ptr<WindowManagerSession>& AManager)
{
    if (AHow != "window manager") return true;
    AManager = std::make_unique<WindowManagerSession>();
    if (AManager->Problem().empty()) return true;
    ADD_FAILURE() << "no window manager: " << AManager->Problem();
    return false;
}

// The picture a run of the demo saved in AFile (empty when none was).
TOwned<TBitmap> LoadScreenshot(const std::string& AFile)
{
    TOwned<TBitmap> shot = MakeOwned<TBitmap>();
    std::ifstream in(AFile, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!bytes.empty()) shot->LoadFromMemory(bytes);
    return shot;
}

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
    // only the line about it. The scripted strokes paint three bands of the
    // image and leave the fourth black, and the plane shows the terrains,
    // also when the run ends before its loop's first pass (the strokes'
    // upload still waits for its timer, and no frame came since).
    for (const char* seconds : {"2", "0.0001"}) {
        SCOPED_TRACE(std::string("--seconds ") + seconds);
        const std::string file = folder.Path(std::string("shot-") + seconds + ".png");
        TDemoProcess demo({"--headless", "--paint", "--seconds", seconds, "--screenshot", file},
                          {"DISPLAY", DemoVerboseVariable, LogVariable});
        ASSERT_TRUE(demo.WaitForExit());
        EXPECT_EQ(demo.Status, 0) << demo.Err;
        EXPECT_EQ(demo.Err, "");
        EXPECT_EQ(demo.Out, "screenshot: " + file + " (1024 x 640)\n");
        TOwned<TBitmap> shot = LoadScreenshot(file);
        ASSERT_EQ(shot->Width(), 1024);
        ASSERT_EQ(shot->Height(), 640);
        // The image's four bands, from the form's layout.
        TForm2* layout = Application().CreateForm<TForm2>();
        const TRectF image = layout->PaintBox1->AbsoluteRect();
        layout->Free();
        const float band = image.Height() / 4;
        const uint32_t colours[] = {0xFFFF0000u, 0xFF008000u, 0xFF0000FFu, 0xFF000000u};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(PixelAt(*shot, int(image.Left + 160), int(image.Top + band * (float(i) + 0.5f))), colours[i])
                << "band " << i;
        TOwned<TBitmap> view = ViewportPart(*shot);
        const THueCount hues = CountHues(*view);
        EXPECT_GT(hues.Grass, 1000);
        EXPECT_GT(hues.Sand, 1000);
        EXPECT_GT(hues.Other, 1000) << "no rock or ice";
    }
}

// A screenshot named by a link to a pipe is written into the pipe, which a
// reader takes as the picture; the pipe and the link stay as they were.
TEST(DemoProgram, AScreenshotOntoALinkToAPipeIsWrittenIntoThePipe)
{
    TempFolder folder;
    const std::string pipe = folder.Path("pipe"), link = folder.Path("shot.png");
    TPipeReader reader(pipe);
    ASSERT_EQ(reader.Error(), "");
    std::filesystem::create_symlink("pipe", link);
    TDemoProcess demo({"--headless", "--seconds", "0.5", "--screenshot", link},
                      {"DISPLAY", DemoVerboseVariable, LogVariable});
    ASSERT_TRUE(demo.WaitForExit());
    const std::string bytes = reader.Finish();
    EXPECT_EQ(demo.Status, 0) << demo.Err;
    EXPECT_EQ(demo.Out, "screenshot: " + link + " (1024 x 640)\n");
    EXPECT_TRUE(reader.WriterClosed());
    TOwned<TBitmap> shot = MakeOwned<TBitmap>();
    shot->LoadFromMemory(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(shot->Width(), 1024);
    EXPECT_EQ(shot->Height(), 640);
    struct stat st {};
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// A display the windows cannot use (8-bit colour) is named with its problem,
// as a display the program cannot have, not as a failure of the form.
TEST(DemoProgram, AnEightBitDisplaySaysWhichDisplayAndWhy)
{
    if (RunCommand("command -v Xvfb").empty()) GTEST_SKIP() << "Xvfb is not there";
    // Xvfb picks a free display and writes its number.
    TChildProcess xvfb("Xvfb", {"-displayfd", "1", "-screen", "0", "640x480x8", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb.WaitForOut("\n")) << "Xvfb did not start: " << xvfb.Err;
    const std::string display = ":" + xvfb.Out.substr(0, xvfb.Out.find('\n'));
    {
        TDemoProcess demo({"--seconds", "1"}, {DemoVerboseVariable, LogVariable}, {"DISPLAY=" + display});
        ASSERT_TRUE(demo.WaitForExit());
        EXPECT_EQ(demo.Status, 1);
        EXPECT_EQ(demo.Out, "");
        EXPECT_EQ(demo.Err, "korvane-demo: cannot open a display: display " + display +
                                " has a colour depth of 8 bits; the windows need 24 (true colour)\n"
                                "korvane-demo: --headless renders offscreen without one\n");
    }
    kill(xvfb.Pid(), SIGTERM);
    EXPECT_TRUE(xvfb.WaitForExit());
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
        {"the library's variable", {}, {std::string(LogVariable) + "=1"}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = {"--headless", "--seconds", "0.2"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TDemoProcess demo(args, {"DISPLAY", DemoVerboseVariable, LogVariable}, c.Set);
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

// --fps prints its summary however the run ends: the window closed as a
// close button closes it (on a bare server), by the window manager's close
// key (openbox's Alt+F4), or Ctrl+C in the terminal.
TEST(DemoProgram, FpsPrintsItsSummaryHoweverTheRunEnds)
{
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
    if (RunCommand("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not there";
    for (const std::string how : {"close button", "window manager", "Ctrl+C"}) {
        SCOPED_TRACE(how);
        std::unique_ptr<WindowManagerSession> manager;
        if (!WindowManagerFor(how, manager)) continue;
        TDemoProcess demo({"--fps"}, {DemoVerboseVariable, LogVariable});
        const unsigned long id = WaitForWindowOf(demo.Pid());
        ASSERT_NE(id, 0ul) << "the demo's window never showed";
        if (how == "close button") ASSERT_TRUE(SendDeleteWindow(id));
        else if (how == "window manager")
            RunCommand("xdotool windowactivate --sync " + std::to_string(id) + " key alt+F4 2>&1");
        else
            ASSERT_EQ(kill(demo.Pid(), SIGINT), 0);
        ASSERT_TRUE(demo.WaitForExit()) << "the demo still runs";
        EXPECT_EQ(demo.Status, 0) << demo.Err;
        EXPECT_NE(demo.Out.find("frames: "), std::string::npos) << demo.Out;
    }
}

// Ctrl+C (SIGINT), a polite kill (SIGTERM) and the terminal closing (SIGHUP)
// each end the run as closing the window does: the screenshot saved, the
// summary printed, status 0. With --paint, so that the picture shows the
// run's own strokes in the image.
TEST(DemoProgram, EveryPoliteSignalEndsTheRunWithItsScreenshotAndSummary)
{
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
    // The image's first band, from the form's layout.
    TForm2* layout = Application().CreateForm<TForm2>();
    const TRectF image = layout->PaintBox1->AbsoluteRect();
    layout->Free();
    const std::pair<int, const char*> signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    TempFolder folder;
    // The three runs side by side: each waits mostly for its window.
    std::vector<std::unique_ptr<TDemoProcess>> demos;
    for (const auto& [signal, name] : signals)
        demos.push_back(std::make_unique<TDemoProcess>(
            std::vector<std::string>{"--paint", "--fps", "--screenshot", folder.Path(std::string(name) + ".png"),
                                     "--seconds", "600"},
            std::vector<std::string>{DemoVerboseVariable, LogVariable}));
    for (size_t i = 0; i < std::size(signals); ++i) {
        SCOPED_TRACE(signals[i].second);
        TDemoProcess& demo = *demos[i];
        const std::string file = folder.Path(std::string(signals[i].second) + ".png");
        ASSERT_NE(WaitForWindowOf(demo.Pid()), 0ul) << "the demo's window never showed";
        ASSERT_EQ(kill(demo.Pid(), signals[i].first), 0);
        ASSERT_TRUE(demo.WaitForExit()) << "the demo still runs";
        EXPECT_EQ(demo.Status, 0) << demo.Err;
        EXPECT_EQ(demo.Err, "");
        EXPECT_NE(demo.Out.find("screenshot: " + file + " (1024 x 640)\n"), std::string::npos) << demo.Out;
        EXPECT_NE(demo.Out.find("frames: "), std::string::npos) << demo.Out;
        TOwned<TBitmap> shot = LoadScreenshot(file);
        ASSERT_EQ(shot->Width(), 1024) << "no screenshot";
        EXPECT_EQ(PixelAt(*shot, int(image.Left + 160), int(image.Top + image.Height() / 8)), 0xFFFF0000u)
            << "the painted strokes are not in the picture";
    }
}

// The user drags across the image and ends the run while the program is
// stopped (busy), so that the stroke's release and the end wait for one pass
// of its loop: the screenshot shows the stroke on the plane as well as in the
// image. The run ends by the close button (on a bare server), the window
// manager's close key (openbox's Alt+F4) or Ctrl+C in the terminal (a signal
// may end the loop before the pass that takes the stroke: then neither shows it).
// Under a window manager the close may also come before the end of the drag:
// the manager's grab of the press holds the pointer's events back until it
// lets them go, which on a loaded machine can be after it sent the close.
// Whatever part of the stroke the image shows, the plane shows too.
TEST(DemoProgram, AStrokeReleasedAsTheRunEndsIsOnThePlaneInTheScreenshot)
{
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
    if (RunCommand("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not there";
    // The image's place in the window, from the form's layout.
    TForm2* layout = Application().CreateForm<TForm2>();
    const TRectF image = layout->PaintBox1->AbsoluteRect();
    layout->Free();
    const int y = int(image.Top + 60), x0 = int(image.Left + 40), x1 = int(image.Left + 280);
    for (const std::string how : {"close button", "window manager", "Ctrl+C"}) {
        SCOPED_TRACE(how);
        std::unique_ptr<WindowManagerSession> manager;
        if (!WindowManagerFor(how, manager)) continue;
        TempFolder folder;
        const std::string file = folder.Path("shot.png");
        TDemoProcess demo({"--screenshot", file, "--seconds", "600"}, {DemoVerboseVariable, LogVariable});
        const unsigned long id = WaitForWindowOf(demo.Pid());
        ASSERT_NE(id, 0ul) << "the demo's window never showed";
        const std::string window = std::to_string(id);
        if (how == "window manager") RunCommand("xdotool windowactivate --sync " + window + " 2>&1");
        ASSERT_EQ(kill(demo.Pid(), SIGSTOP), 0);
        // Steps shorter than the 16-pixel brush, so that the stamps overlap.
        std::string drag = "xdotool mousemove --window " + window + " " + std::to_string(x0) + " " +
                           std::to_string(y) + " mousedown 1";
        for (int x = x0 + 8; x <= x1; x += 8)
            drag += " mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y);
        RunCommand(drag + " mouseup 1 2>&1");
        if (how == "close button") EXPECT_TRUE(SendDeleteWindow(id));
        else if (how == "window manager")
            RunCommand("xdotool key alt+F4 2>&1");
        else
            EXPECT_EQ(kill(demo.Pid(), SIGINT), 0);
        ASSERT_EQ(kill(demo.Pid(), SIGCONT), 0);
        ASSERT_TRUE(demo.WaitForExit()) << "the demo still runs";
        EXPECT_EQ(demo.Status, 0) << demo.Err;
        TOwned<TBitmap> shot = LoadScreenshot(file);
        ASSERT_EQ(shot->Width(), 1024) << "no screenshot";
        int red = 0, samples = 0;
        for (int x = x0; x <= x1; x += 4, ++samples)
            if (PixelAt(*shot, x, y) == 0xFFFF0000u) ++red;
        const bool whole = red * 10 >= samples * 9;
        if (how == "close button") {
            EXPECT_TRUE(whole) << "red along the drag in the image: " << red << " of " << samples;
        }
        TOwned<TBitmap> view = ViewportPart(*shot);
        const THueCount hues = CountHues(*view);
        if (red > 0) {
            EXPECT_GT(hues.Grass, whole ? 50 : 0) << "the stroke is not on the plane";
        } else {
            EXPECT_EQ(hues.Grass, 0) << "the plane shows a stroke the image does not";
        }
    }
}

// A window manager that went may leave its check property on the root: the
// program opens its window all the same (the window toolkit would trap X
// errors for good on meeting it, and abort at its next call), and the stale
// property is gone.
TEST(DemoProgram, AWindowManagerThatWentLeavesTheProgramItsWindow)
{
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
    if (RunCommand("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not there";
    for (const bool gone : {true, false}) {
        SCOPED_TRACE(gone ? "its check window gone" : "its window's id taken by a window that is no check window");
        TStaleWindowManagerCheck stale(gone);
        ASSERT_EQ(stale.Problem(), "");
        TDemoProcess demo({}, {DemoVerboseVariable, LogVariable});
        EXPECT_NE(WaitForWindowOf(demo.Pid()), 0ul) << "the demo's window never showed";
        EXPECT_FALSE(stale.StillThere());
        kill(demo.Pid(), SIGINT);
        ASSERT_TRUE(demo.WaitForExit()) << "the demo still runs";
        EXPECT_EQ(demo.Status, 0) << demo.Err;
        EXPECT_EQ(demo.Err, "");
    }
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
        TDemoProcess demo({}, {DemoVerboseVariable, LogVariable});
        const unsigned long id = WaitForWindowOf(demo.Pid());
        ASSERT_NE(id, 0ul) << "the demo's window never showed";
        RunCommand("xdotool " + std::string(c.Command) + " " + std::to_string(id) + " 2>&1");
        ASSERT_TRUE(demo.WaitForExit()) << "the demo still runs without its window";
        EXPECT_EQ(demo.Status, 1);
        EXPECT_EQ(demo.Err, c.Message);
    }
}

} // namespace
