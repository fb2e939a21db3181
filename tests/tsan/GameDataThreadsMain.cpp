// The main of the ThreadSanitizer build of the threaded game-data tests: it
// starts the layers those tests link (the game data and the layers below
// it), not the whole framework, so that the build stays small.

#include <gtest/gtest.h>

#include "Korvane.Units.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    korvane::TUnitsScope units;
    return RUN_ALL_TESTS();
}
