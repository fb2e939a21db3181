#pragma once
// The test programs' main: start-up (with the program's own start-up list,
// when it has one), then what the program's support installs before its tests
// (the GL error net for programs that draw), then every test.

#include "Korvane.Units.h"

namespace korvane::test {

int RunAllTests(int argc, char** argv, const TUnitLayer* AProgram, void (*ABeforeTests)() = nullptr);

} // namespace korvane::test
