#include "TestRunner.h"

#include <gtest/gtest.h>

#include "GLTestHarness.h"
#include "Platform.OpenGL.h"

namespace korvane::test {

namespace {
// Tests set GL state with their own GL calls, behind the render context's
// state record: each test starts and ends with the record reading GL anew.
class TGLStateRecordReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { NotifyGLStateChangedElsewhere(); }
    void OnTestEnd(const ::testing::TestInfo&) override { NotifyGLStateChangedElsewhere(); }
};
} // namespace

int RunAllTests(int argc, char** argv, const TUnitLayer* AProgram)
{
    ::testing::InitGoogleTest(&argc, argv);
    TUnitsScope units(AProgram);
    InstallGLErrorNet();
    ::testing::UnitTest::GetInstance()->listeners().Append(new TGLStateRecordReset);
    return RUN_ALL_TESTS();
}

} // namespace korvane::test
