#pragma once
// The start-up list of a test program that has one: a file of the program
// defines it, and the program's main runs it after the framework's layers.

#include "Platform.Units.h"

namespace korvane::test {

const TUnitLayer& TestProgramUnits();

} // namespace korvane::test
