#pragma once
// The demo's command line: what it asks for, read strictly (a number that is
// not one, or one out of range, is refused with a message saying which and
// why), and the help text.

#include <string>
#include <vector>

#include "Platform.Log.h"
#include "Platform.SysUtils.h"

namespace korvane {

// A command line the demo cannot run with; the message says what was wrong.
class EDemoCommandLine : public Exception {
    using Exception::Exception;
};

struct TDemoOptions {
    // Close the form after this many seconds; 0: run until it is closed.
    double Seconds = 0;
    // Save the window at the end of the run (PNG, JPEG or BMP by the extension).
    std::string Screenshot;
    // Paint the scripted stroke sequence before the screenshot.
    bool Paint = false;
    // Draw the statistics overlay and print the frame statistics at the end.
    bool Fps = false;
    // Debug log lines go to standard error.
    bool Verbose = false;
    // Render offscreen without a window (no display needed).
    bool Headless = false;
    // Print the help text and do nothing else.
    bool Help = false;
};

// The environment variable that turns the debug log on like --verbose.
inline constexpr const char* DemoVerboseVariable = "KORVANE_DEMO_VERBOSE";
// The longest run --seconds accepts (a week).
inline constexpr double DemoMaxSeconds = 7 * 24 * 3600;
// The run's length when a screenshot is asked for without --seconds.
inline constexpr double DemoScreenshotSeconds = 3;

// The options of AArgs (without the program's name). AVerboseVariable is the
// value of DemoVerboseVariable, nullptr when it is not set. Raises
// EDemoCommandLine for an unknown option, a missing or bad value, or options
// that cannot go together.
TDemoOptions ParseDemoCommandLine(const std::vector<std::string>& AArgs, const char* AVerboseVariable);

// The help text: the options, the environment variable and the mouse controls.
std::string DemoHelpText(const std::string& AProgram);

} // namespace korvane
