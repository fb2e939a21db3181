#pragma once
// The test programs' main: start-up (with the program's own start-up list,
// when it has one), the GL error net, then every test.

#include "Korvane.Units.h"

namespace korvane::test {

int RunAllTests(int argc, char** argv, const TUnitLayer* AProgram);

} // namespace korvane::test
