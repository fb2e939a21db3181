/*
 * Parses the test flags, holds the start-up units scope for the whole run, runs the optional hook,
 * then every test.
 */
#include "TestRunner.h"

#include <gtest/gtest.h>

namespace korvane::test {

int RunAllTests(int argc, char** argv, const TUnitLayer* AProgram, void (*ABeforeTests)())
{
    ::testing::InitGoogleTest(&argc, argv);
    TUnitsScope units(AProgram);
    if (ABeforeTests) ABeforeTests();
    return RUN_ALL_TESTS();
}

} // namespace korvane::test
