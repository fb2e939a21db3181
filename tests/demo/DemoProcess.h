#pragma once
// The demo program run as a child process, and what tests do to its window.

#include <string>
#include <vector>

#include <sys/types.h>

#include "ChildProcess.h"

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

// Waits (xdotool's own wait) until a window of the process APid is viewable;
// its id, 0 when none came.
unsigned long WaitForWindowOf(pid_t APid);

// Asks the window AId to close as a window manager's close button does (a
// WM_DELETE_WINDOW message).
bool SendDeleteWindow(unsigned long AId);

} // namespace korvane::test
