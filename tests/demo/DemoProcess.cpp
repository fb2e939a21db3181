#include "DemoProcess.h"

#include <cstdlib>
#include <string>

#include "TestHelpers.h"

namespace korvane::test {

unsigned long WaitForWindowOf(pid_t APid)
{
    const std::string found = RunCommand("timeout " + std::to_string(FailingWaitLimit.count()) + " xdotool search --sync --onlyvisible --pid " + std::to_string(APid));
    return std::strtoul(found.c_str(), nullptr, 10);
}

} // namespace korvane::test
