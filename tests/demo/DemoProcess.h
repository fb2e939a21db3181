#pragma once
// The demo program run as a child process, and what tests do to its window.

#include <string>
#include <vector>

#include <sys/types.h>

#include "ChildProcess.h"
#include "WindowTestHelpers.h"

namespace korvane::test {

// The demo program as a child process.
class TDemoProcess : public TChildProcess {
public:
    explicit TDemoProcess(const std::vector<std::string>& AArgs, const std::vector<std::string>& AUnset = {},
                          const std::vector<std::string>& ASet = {})
        : TChildProcess(KORVANE_DEMO_PROGRAM, AArgs, AUnset, ASet)
    {
    }
};

// Waits until a window of the process APid is viewable; its id, 0 when none
// came before the process ended or the failing-wait limit passed.
unsigned long WaitForWindowOf(pid_t APid);

} // namespace korvane::test
