/*
 * Tests the start-up registration of the Windows OpenGL context as the default context class. The
 * first test checks class identity and inheritance. The second re-runs the test program in a child
 * process to read the registration lines logged at start-up, with and without the log variable
 * set. The third registers twice more and checks that both calls log their lines while the class
 * is still listed once. The last pins the unit's default constants.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Korvane.Context.GLES.Windows.h"
#include "LogCapture.h"
#include "Platform.Log.h"

using namespace korvane;

namespace {
// Two lines logged per registration, in this order.
const char* const Registering = "Registering Korvane3D TContextOpenGLWindows context ...";
const char* const Registered = "Korvane3D TContextOpenGLWindows context registered";
} // namespace

TEST(ContextStartup, WindowsContextIsTheDefaultClass)
{
    const TContextClass& def = TContextManager::DefaultContextClass();
    EXPECT_EQ(&def, &TContextOpenGLWindows::ClassInfo());
    EXPECT_EQ(def.ClassName(), "TContextOpenGLWindows");
    EXPECT_TRUE(def.InheritsFrom(TKorvaneContext::StaticClass()));
    EXPECT_EQ(&TKorvaneContext::PlatformClass(), &TContextOpenGLWindows::ClassInfo());
}

// The start-up lines are written before any test can capture the log, so a fresh
// copy of the program is started and its standard error read: with the log
// asked for (KORVANE_LOG, which the copy inherits) the two lines come in order;
// without it the terminal has neither.
TEST(ContextStartup, StartupLogsTheRegistrationWhenTheLogIsAskedFor)
{
    // The threadsafe style re-executes the test program for the child, so the start-up
    // registration runs again under the environment set just below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The caller's value is saved so it can be restored after both runs.
    const char* saved = std::getenv(LogVariable);
    const std::string previous = saved ? saved : "";
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "KORVANE_LOG=1" : "no KORVANE_LOG");
        if (asked) setenv(LogVariable, "1", 1);
        else unsetenv(LogVariable);
        auto logged = ::testing::Truly([asked](const std::string& err) {
            // With the log on, both lines must appear and the first must come first; with it off,
            // neither may appear.
            const auto a = err.find(Registering), b = err.find(Registered);
            if (!asked) return a == std::string::npos && b == std::string::npos;
            return a != std::string::npos && b != std::string::npos && a < b;
        });
        // The child only flushes standard error and exits, so everything matched was written
        // during its start-up.
        EXPECT_EXIT(
            {
                std::fflush(stderr);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), logged);
    }
    // Puts the variable back as it was, or removes it if it was unset.
    if (saved) setenv(LogVariable, previous.c_str(), 1);
    else unsetenv(LogVariable);
}

TEST(ContextStartup, RegisteringAgainKeepsTheDefaultAndLogsBothLines)
{
    test::LogCapture log;
    RegisterOpenGLWindowsContext();
    RegisterOpenGLWindowsContext();
    const auto lines = log.Lines();
    // Two registrations times two lines each gives 4.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], Registering);
    EXPECT_EQ(lines[1], Registered);
    EXPECT_EQ(&TContextManager::DefaultContextClass(), &TContextOpenGLWindows::ClassInfo());
    int count = 0;
    // Counts the entries equal to the class; registering again must not add a duplicate.
    for (auto* c : TContextManager::RegisteredClasses()) count += c == &TContextOpenGLWindows::ClassInfo();
    EXPECT_EQ(count, 1);
}

TEST(ContextStartup, ContextUnitDefaults)
{
    EXPECT_FLOAT_EQ(DefaultNearPlane, 0.1f);
    EXPECT_FLOAT_EQ(DefaultFarPlane, 10000.0f);
    EXPECT_TRUE(RaiseShaderCompileErrors);
    EXPECT_EQ(ContextErrorHandler, nullptr);
}
