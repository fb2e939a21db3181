// The demo's tests start the demo's own units too, as the demo program does.
#include "GLTestHarness.h"
#include "TestRunner.h"
#include "Unit1.h"

int main(int argc, char** argv)
{
    return korvane::test::RunAllTests(argc, argv, &korvane::DemoUnits(), korvane::test::InstallGLTestSupport);
}
