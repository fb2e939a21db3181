// The main of test programs that use GL: every KHR_debug error fails the
// running test.
#include "GLTestHarness.h"
#include "TestRunner.h"

int main(int argc, char** argv)
{
    return korvane::test::RunAllTests(argc, argv, nullptr, korvane::test::InstallGLErrorNet);
}
