// The demo's command line: what each option asks for, the numbers and
// combinations it refuses (with a message naming the option), and a help text
// that names every option it accepts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DemoCommandLine.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

TEST(DemoCommandLine, AcceptedLinesAskForWhatTheySay)
{
    struct TCase {
        std::vector<std::string> Args;
        const char* Variable;
        double Seconds;
        std::string Screenshot;
        bool Paint, Fps, Verbose, Headless, Help;
    };
    const TCase cases[] = {
        {{}, nullptr, 0, "", false, false, false, false, false},
        {{"--seconds", "2.5"}, nullptr, 2.5, "", false, false, false, false, false},
        {{"--seconds", "604800"}, nullptr, 604800, "", false, false, false, false, false},
        // A screenshot run ends by itself after a few seconds unless told otherwise.
        {{"--screenshot", "a.png"}, nullptr, DemoScreenshotSeconds, "a.png", false, false, false, false, false},
        {{"--screenshot", "a.png", "--seconds", "1"}, nullptr, 1, "a.png", false, false, false, false, false},
        // The extension chooses the format, in any letter case.
        {{"--screenshot", "dir.x/A.JPG"}, nullptr, DemoScreenshotSeconds, "dir.x/A.JPG", false, false, false, false,
         false},
        {{"--screenshot", "b.jpeg"}, nullptr, DemoScreenshotSeconds, "b.jpeg", false, false, false, false, false},
        {{"--screenshot", "c.Bmp"}, nullptr, DemoScreenshotSeconds, "c.Bmp", false, false, false, false, false},
        {{"--headless", "--paint", "--screenshot", "b.png"}, nullptr, DemoScreenshotSeconds, "b.png", true, false, false,
         true, false},
        {{"--headless", "--seconds", "0.5", "--fps"}, nullptr, 0.5, "", false, true, false, true, false},
        {{"--verbose"}, nullptr, 0, "", false, false, true, false, false},
        // The environment variable turns the log on; "0" or empty leave it off.
        {{}, "1", 0, "", false, false, true, false, false},
        {{}, "0", 0, "", false, false, false, false, false},
        {{}, "", 0, "", false, false, false, false, false},
        // Help wins over everything else on the line, even what is wrong with it.
        {{"--headless", "--help"}, nullptr, 0, "", false, false, false, true, true},
        {{"-h"}, nullptr, 0, "", false, false, false, false, true},
    };
    for (const TCase& c : cases) {
        std::string line;
        for (const auto& a : c.Args) line += a + " ";
        SCOPED_TRACE(line);
        const TDemoOptions o = ParseDemoCommandLine(c.Args, c.Variable);
        EXPECT_DOUBLE_EQ(o.Seconds, c.Seconds);
        EXPECT_EQ(o.Screenshot, c.Screenshot);
        EXPECT_EQ(o.Paint, c.Paint);
        EXPECT_EQ(o.Fps, c.Fps);
        EXPECT_EQ(o.Verbose, c.Verbose);
        EXPECT_EQ(o.Headless, c.Headless);
        EXPECT_EQ(o.Help, c.Help);
    }
}

TEST(DemoCommandLine, BadNumbersAndLinesAreRefusedWithAMessageThatSaysWhy)
{
    struct TCase {
        std::vector<std::string> Args;
        std::string Message;
    };
    const TCase cases[] = {
        {{"--seconds", "abc"}, "--seconds: 'abc' is not a number of seconds"},
        {{"--seconds", ""}, "--seconds: '' is not a number of seconds"},
        {{"--seconds", "5x"}, "--seconds: '5x' is not a number of seconds"},
        {{"--seconds", "nan"}, "--seconds: 'nan' is not a number of seconds"},
        {{"--seconds", "inf"}, "--seconds: 'inf' is not a number of seconds"},
        {{"--seconds", "1e400"}, "--seconds: '1e400' is not a number of seconds"},
        {{"--seconds", "0"}, "--seconds: 0 is out of range (more than 0, at most 604800)"},
        {{"--seconds", "-3"}, "--seconds: -3 is out of range (more than 0, at most 604800)"},
        {{"--seconds", "604801"}, "--seconds: 604801 is out of range (more than 0, at most 604800)"},
        {{"--seconds"}, "--seconds needs a value"},
        {{"--screenshot"}, "--screenshot needs a value"},
        {{"--screenshot", ""}, "--screenshot needs a file name"},
        {{"--screenshot", "a.gif"}, "--screenshot: 'a.gif' does not end in .png, .jpg, .jpeg or .bmp"},
        {{"--screenshot", "shot"}, "--screenshot: 'shot' does not end in .png, .jpg, .jpeg or .bmp"},
        {{"--screenshot", "shots.png/a"}, "--screenshot: 'shots.png/a' does not end in .png, .jpg, .jpeg or .bmp"},
        {{"--frames"}, "unknown option '--frames'"},
        {{"3"}, "unknown option '3'"},
        {{"--paint"}, "--paint goes with --screenshot: it paints the strokes the screenshot shows"},
        {{"--headless"}, "--headless needs --seconds or --screenshot: nothing could end the run"},
    };
    for (const TCase& c : cases) {
        std::string line;
        for (const auto& a : c.Args) line += a + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(MessageOf<EDemoCommandLine>([&] { ParseDemoCommandLine(c.Args, nullptr); }), c.Message);
    }
}

TEST(DemoCommandLine, TheHelpNamesEveryOptionTheVariableAndTheMouseControls)
{
    const std::string help = DemoHelpText("korvane-demo");
    EXPECT_EQ(help.rfind("usage: korvane-demo", 0), 0u) << help;
    // Every option is described at the start of its line, and the parser takes
    // it in a line of its own (with what it needs).
    struct TOption {
        const char* Described;
        std::vector<std::string> Line;
    };
    const TOption options[] = {
        {"--help", {"--help"}},
        {"--seconds N", {"--seconds", "1"}},
        {"--screenshot FILE", {"--screenshot", "x.png"}},
        {"--paint", {"--screenshot", "x.png", "--paint"}},
        {"--fps", {"--fps"}},
        {"--headless", {"--headless", "--seconds", "1"}},
        {"--verbose", {"--verbose"}},
    };
    for (const TOption& o : options) {
        EXPECT_NE(help.find(std::string("\n  ") + o.Described), std::string::npos) << o.Described;
        EXPECT_NO_THROW(ParseDemoCommandLine(o.Line, nullptr)) << o.Described;
    }
    EXPECT_NE(help.find(std::string(DemoVerboseVariable) + "=1"), std::string::npos);
    EXPECT_NE(help.find(std::string(LogVariable) + "=1"), std::string::npos);
    // What an option does beyond its name: --fps also draws the overlay, the
    // screenshot's format follows the extension, and how a window run ends.
    for (const char* truth : {"--fps               draw the viewport's frame statistics over the scene",
                              "and print a summary at the end", "the extension chooses the format", "JPEG",
                              "stays open until it is closed"})
        EXPECT_NE(help.find(truth), std::string::npos) << truth;
    for (const char* control : {"Mouse:", "left button held on the image", "chooses the colour", "Clear"})
        EXPECT_NE(help.find(control), std::string::npos) << control;
}

} // namespace
