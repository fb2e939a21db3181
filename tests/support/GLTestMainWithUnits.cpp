// The main of GL test programs that have a start-up list of their own (the
// doubles they install in place of a layer above theirs): every KHR_debug
// error fails the running test, as with the plain GL main.
#include "GLTestHarness.h"
#include "TestProgramUnits.h"
#include "TestRunner.h"

int main(int argc, char** argv)
{
    return korvane::test::RunAllTests(argc, argv, &korvane::test::TestProgramUnits(),
                                      korvane::test::InstallGLTestSupport);
}
