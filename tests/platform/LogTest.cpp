// The debug log: quiet on the terminal unless the program asks for it (by a
// call or by KORVANE_LOG), and always delivered to an installed sink.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "LogCapture.h"
#include "Platform.Log.h"

using namespace korvane;

namespace {

// Takes the sink away for a test; restores it, the variable a test changed,
// and leaves the choice to the variable again.
class LogSwitchScope {
public:
    LogSwitchScope() : FSink(Log::SetSink({}))
    {
        if (const char* v = std::getenv(LogVariable)) FSaved = v;
    }
    ~LogSwitchScope()
    {
        if (FSaved) setenv(LogVariable, FSaved->c_str(), 1);
        else unsetenv(LogVariable);
        Log::SetVerbose(std::nullopt);
        Log::SetSink(std::move(FSink));
    }

private:
    Log::TSink FSink;
    std::optional<std::string> FSaved;
};

std::string StderrOf(const std::string& ALine)
{
    testing::internal::CaptureStderr();
    Log::d(ALine);
    return testing::internal::GetCapturedStderr();
}

TEST(Log, StandardErrorGetsLinesOnlyWhenTheProgramAsksForThem)
{
    struct TCase {
        const char* Name;
        const char* Variable; // nullptr: unset
        std::optional<bool> Call;
        bool Written;
    };
    const TCase cases[] = {
        {"nothing asked", nullptr, std::nullopt, false},
        {"variable 1", "1", std::nullopt, true},
        {"variable yes", "yes", std::nullopt, true},
        {"variable 0", "0", std::nullopt, false},
        {"variable empty", "", std::nullopt, false},
        {"the call", nullptr, true, true},
        // The call wins over the variable, both ways.
        {"the call off with the variable on", "1", false, false},
        {"the call on with the variable off", "0", true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        LogSwitchScope restore;
        if (c.Variable) setenv(LogVariable, c.Variable, 1);
        else unsetenv(LogVariable);
        Log::SetVerbose(c.Call);
        EXPECT_EQ(Log::Verbose(), c.Written);
        EXPECT_EQ(StderrOf("a log line"), c.Written ? "a log line\n" : "");
    }
}

TEST(Log, AnInstalledSinkGetsEveryLineAndTheTerminalNone)
{
    LogSwitchScope restore;
    Log::SetVerbose(true);
    std::string err;
    {
        test::LogCapture capture;
        err = StderrOf("to the sink");
        EXPECT_TRUE(capture.Contains("to the sink"));
    }
    EXPECT_EQ(err, "");
    // The sink removed, the verbose program's terminal has the lines again.
    EXPECT_EQ(StderrOf("to the terminal"), "to the terminal\n");
}

} // namespace
