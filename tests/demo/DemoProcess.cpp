#include "DemoProcess.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "TestHelpers.h"

namespace korvane::test {

namespace {

// Whether the process still runs: a child that ended stays a zombie until it
// is reaped, which kill(APid, 0) does not tell.
bool StillRuns(pid_t APid)
{
    std::ifstream stat("/proc/" + std::to_string(APid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
           text[close + 2] != 'X';
}

} // namespace

unsigned long WaitForWindowOf(pid_t APid)
{
    // A program that ended (it could not open the display, say) shows no
    // window: the wait ends with it.
    const auto until = std::chrono::steady_clock::now() + FailingWaitLimit;
    while (StillRuns(APid) && std::chrono::steady_clock::now() < until) {
        const std::string found = RunCommand("xdotool search --onlyvisible --pid " + std::to_string(APid));
        if (const unsigned long id = std::strtoul(found.c_str(), nullptr, 10)) return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

} // namespace korvane::test
