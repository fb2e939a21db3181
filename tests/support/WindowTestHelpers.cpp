#include "WindowTestHelpers.h"

#include <string>

#include "Platform.Forms.h"
#include "TestHelpers.h"

namespace korvane::test {

bool ServeUntil(const std::function<bool()>& ACondition, std::chrono::milliseconds ALimit)
{
    const auto until = std::chrono::steady_clock::now() + ALimit;
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        Application().HandleMessage(5);
    }
    return true;
}

bool WindowViewable(unsigned long AId)
{
    return RunCommand("xwininfo -id " + std::to_string(AId) + " 2>/dev/null").find("Map State: IsViewable") !=
           std::string::npos;
}

} // namespace korvane::test
