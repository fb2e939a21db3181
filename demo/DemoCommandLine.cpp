/*
 * Turns the demo's arguments into TDemoOptions or throws EDemoCommandLine with a message naming
 * the option, and builds the help text. A single pass reads each argument; an option that takes a
 * value consumes the next argument as well. Checks between options run after the pass, and only
 * when help was not asked for. The helpers above the parser check a number of seconds, a
 * screenshot file's extension and the verbose environment variable.
 */
#include "DemoCommandLine.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace korvane {

namespace {

// A number of seconds, all of AText, finite, above 0 and at most DemoMaxSeconds.
double ReadSeconds(const std::string& AOption, const std::string& AText)
{
    const char* begin = AText.c_str();
    char* end = nullptr;
    // strtod only sets errno on failure, so a stale ERANGE left by earlier code would otherwise
    // refuse a good number.
    errno = 0;
    const double value = std::strtod(begin, &end);
    // Refuses an empty text, no digits ("abc"), trailing text ("5s"), overflow such as "1e999",
    // and "inf" or "nan", which strtod parses as non-finite values. Leading spaces pass, because
    // strtod skips them.
    if (AText.empty() || end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        throw EDemoCommandLine(AOption + ": '" + AText + "' is not a number of seconds");
    // With DemoMaxSeconds at 604800, "604800" is accepted and "604801" is refused; "0" and "-1"
    // fail the lower bound.
    if (value <= 0 || value > DemoMaxSeconds)
        throw EDemoCommandLine(AOption + ": " + AText + " is out of range (more than 0, at most " +
                               std::to_string(int64_t(DemoMaxSeconds)) + ")");
    return value;
}

bool ScreenshotFormatKnown(const std::string& AFile)
{
    const size_t dot = AFile.rfind('.');
    // A slash after the last dot means the dot belongs to a directory, so "out.d/shot" counts as
    // having no extension.
    if (dot == std::string::npos || AFile.find('/', dot) != std::string::npos) return false;
    std::string ext = AFile.substr(dot);
    // Lower-casing lets ".PNG" or ".Jpeg" match; the unsigned char cast keeps tolower defined for
    // bytes above 127.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp";
}

bool VariableSet(const char* AValue)
{
    // An unset (null) variable, an empty value and "0" mean off; any other value, even "no", means
    // on.
    return AValue && *AValue && std::strcmp(AValue, "0") != 0;
}

} // namespace

TDemoOptions ParseDemoCommandLine(const std::vector<std::string>& AArgs, const char* AVerboseVariable)
{
    TDemoOptions options;
    // The environment sets only the starting value: --verbose can turn it on, but nothing on the
    // command line turns it off.
    options.Verbose = VariableSet(AVerboseVariable);
    bool secondsGiven = false;
    for (size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& arg = AArgs[i];
        // The lambda moves i past the value, so the loop never reads that value as an option. In
        // "--seconds --fps", "--fps" becomes the value and ReadSeconds refuses it.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= AArgs.size()) throw EDemoCommandLine(arg + " needs a value");
            return AArgs[++i];
        };
        if (arg == "--help" || arg == "-h") options.Help = true;
        else if (arg == "--seconds") {
            // A repeated --seconds or --screenshot keeps the last value given.
            options.Seconds = ReadSeconds(arg, value());
            secondsGiven = true;
        } else if (arg == "--screenshot") {
            options.Screenshot = value();
            if (options.Screenshot.empty()) throw EDemoCommandLine("--screenshot needs a file name");
            // Refused now rather than after the run: the extension chooses the format.
            if (!ScreenshotFormatKnown(options.Screenshot))
                throw EDemoCommandLine("--screenshot: '" + options.Screenshot +
                                       "' does not end in .png, .jpg, .jpeg or .bmp");
        } else if (arg == "--paint") options.Paint = true;
        else if (arg == "--fps") options.Fps = true;
        else if (arg == "--verbose") options.Verbose = true;
        else if (arg == "--headless") options.Headless = true;
        else throw EDemoCommandLine("unknown option '" + arg + "'");
    }
    // Returning here lets "--help --paint" print help instead of failing the checks below.
    if (options.Help) return options;
    if (options.Paint && options.Screenshot.empty())
        throw EDemoCommandLine("--paint goes with --screenshot: it paints the strokes the screenshot shows");
    // A headless form has no window a user could close.
    if (options.Headless && !secondsGiven && options.Screenshot.empty())
        throw EDemoCommandLine("--headless needs --seconds or --screenshot: nothing could end the run");
    // A screenshot needs the run to end, so without --seconds the run lasts DemoScreenshotSeconds
    // (3 s).
    if (!options.Screenshot.empty() && !secondsGiven) options.Seconds = DemoScreenshotSeconds;
    return options;
}

std::string DemoHelpText(const std::string& AProgram)
{
    // The text writes out "a week" and "3 seconds" rather than deriving them from DemoMaxSeconds
    // and DemoScreenshotSeconds, so changing those constants means changing these words too.
    return "usage: " + AProgram + " [options]\n"
           "\n"
           "Paints a terrain: the image on the left is the plane's splat map; what is\n"
           "painted there in one of the four colours shows that colour's terrain on the\n"
           "plane on the right.\n"
           "\n"
           "Mouse:\n"
           "  left button held on the image   paints with the chosen colour\n"
           "  the list above the image        chooses the colour: red (grass), green\n"
           "                                  (rock), blue (ice), black (sand)\n"
           "  Clear                           paints the image black again (sand)\n"
           "  The camera turns around the plane by itself.\n"
           "\n"
           "Options:\n"
           "  --help              print this text and exit\n"
           "  --seconds N         close the window after N seconds (more than 0, at most a week)\n"
           "  --screenshot FILE   at the end of the run (after 3 seconds unless --seconds\n"
           "                      says otherwise) save the whole window, controls and\n"
           "                      all; the extension chooses the format: .png, .jpg or\n"
           "                      .jpeg (JPEG, quality 90), .bmp\n"
           "  --paint             before the screenshot, paint a stroke in each of the four\n"
           "                      colours (so that all four terrains show)\n"
           "  --fps               draw the viewport's frame statistics over the scene (an\n"
           "                      average reads \"-\" until its first group of frames is\n"
           "                      measured) and print a summary at the end\n"
           "  --headless          render offscreen without a window (needs --seconds or\n"
           "                      --screenshot); without it, no display is an error\n"
           "  --verbose           write the debug log to standard error\n"
           "\n"
           "Without --seconds or --screenshot the window stays open until it is closed:\n"
           "with its close button, the window manager's close keys (often Alt+F4),\n"
           "Ctrl+C in the terminal, a polite kill (SIGTERM) or the terminal closing\n"
           "(SIGHUP). The screenshot and the summary come however the run ends.\n"
           "\n"
           "Environment:\n"
           "  " + std::string(DemoVerboseVariable) + "=1   the same as --verbose\n"
           "  " + std::string(LogVariable) + "=1            the same (the library's own switch)\n"
           "\n"
           "Exit status: 0 after a normal run, 1 when the program failed (no display, the\n"
           "display or the window went away), 2 for a bad command line.\n";
}

} // namespace korvane
