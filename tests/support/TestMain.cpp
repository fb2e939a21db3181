// The main of test programs that use no GL.
#include "TestRunner.h"

int main(int argc, char** argv) { return korvane::test::RunAllTests(argc, argv, nullptr); }
