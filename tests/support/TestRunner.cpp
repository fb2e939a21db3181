#include "TestRunner.h"

#include <gtest/gtest.h>

#include "GLTestHarness.h"

namespace korvane::test {

int RunAllTests(int argc, char** argv, const TUnitLayer* AProgram)
{
    ::testing::InitGoogleTest(&argc, argv);
    TUnitsScope units(AProgram);
    InstallGLErrorNet();
    return RUN_ALL_TESTS();
}

} // namespace korvane::test
