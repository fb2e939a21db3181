// The demo run as a user runs it, for a long time: started, painted with
// strokes in all four colours from the window system with Clear between them,
// closed as a window manager closes it, again and again. Every run must end
// with status 0 and say nothing (a sanitizer's report goes to the terminal).
//
// Short by default (a few strokes in each colour; more in a deep run);
// KORVANE_SOAK_CYCLES and KORVANE_SOAK_STROKES (strokes per cycle) make it as
// long as wanted (scripts/soak runs the long form).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "DemoCommandLine.h"
#include "DemoProcess.h"
#include "DemoTestSupport.h"
#include "TestHelpers.h"
#include "WindowTestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

int FromEnvironment(const char* AName, int ADefault)
{
    const char* value = std::getenv(AName);
    const int n = value ? std::atoi(value) : 0;
    return n > 0 ? n : ADefault;
}

std::string Point(float AX, float AY) { return std::to_string(int(AX)) + " " + std::to_string(int(AY)); }

TEST(DemoSoak, StartPaintCloseCyclesEndCleanlyAndQuietly)
{
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
    if (RunCommand("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not there";
    const int cycles = FromEnvironment("KORVANE_SOAK_CYCLES", 2);
    const int strokes = FromEnvironment("KORVANE_SOAK_STROKES", QuickOrDeep(12, 40));
    // Each colour gets its batch of strokes before the next is chosen: all
    // four, and Clear, in every cycle of four strokes or more.
    const int batch = std::clamp(strokes / 4, 1, 10);

    // Where the controls are, from the form's own layout.
    TForm2* layout = Application().CreateForm<TForm2>();
    const TRectF combo = layout->ComboBox1->AbsoluteRect();
    const TRectF image = layout->PaintBox1->AbsoluteRect();
    const TRectF clear = layout->Button1->AbsoluteRect();
    layout->Free();

    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        TDemoProcess demo({}, {DemoVerboseVariable, LogVariable});
        const unsigned long id = WaitForWindowOf(demo.Pid());
        ASSERT_NE(id, 0ul) << "the demo's window never showed";
        const std::string window = " --window " + std::to_string(id) + " ";
        int painted = 0;
        for (int colour = 0; painted < strokes; colour = (colour + 1) % 4) {
            // The colour from the drop-down list, then a batch of strokes in it.
            std::string command = "xdotool mousemove" + window + Point(combo.Left + 100, combo.Top + combo.Height() / 2) +
                                  " click 1 mousemove" + window +
                                  Point(combo.Left + 100, combo.Bottom + TComboBox::ItemHeight * (float(colour) + 0.5f)) +
                                  " click 1";
            for (int i = 0; i < batch && painted < strokes; ++i, ++painted) {
                // Strokes spread over the image, some leaving it while held.
                const float y = image.Top + float((painted * 37) % int(image.Height()));
                const float x0 = image.Left + float((painted * 53) % 200);
                command += " mousemove" + window + Point(x0, y) + " mousedown 1";
                for (int step = 1; step <= 6; ++step)
                    command += " mousemove" + window + Point(x0 + float(step) * 24, y + float(step % 3) * 5);
                command += " mouseup 1";
            }
            if (colour == 3) command += " mousemove" + window + Point(clear.Left + 40, clear.Top + 10) + " click 1";
            RunCommand(command + " 2>&1");
            // Paced as a user is: the next batch once the demo has taken this
            // one, so that on a loaded machine the strokes never pile up
            // ahead of it (and the close never waits behind thousands).
            ASSERT_TRUE(WindowAnswersPing(id)) << "the demo never took the strokes sent";
        }
        ASSERT_TRUE(SendDeleteWindow(id));
        ASSERT_TRUE(demo.WaitForExit()) << "the demo did not close";
        EXPECT_EQ(demo.Status, 0) << demo.Err;
        EXPECT_EQ(demo.Err, "");
        if (demo.Status != 0 || !demo.Err.empty()) break;
    }
}

} // namespace
