// The main of test programs that use GL: every KHR_debug error fails the
// running test, and each test starts with the GL state record read anew.
#include "GLTestHarness.h"
#include "TestRunner.h"

int main(int argc, char** argv)
{
    return korvane::test::RunAllTests(argc, argv, nullptr, korvane::test::InstallGLTestSupport);
}
