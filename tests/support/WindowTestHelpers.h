#pragma once
// Helpers of the tests that show windows: serving the application's messages
// while waiting for an event, and asking the X server about a window.

#include <chrono>
#include <functional>

#include "WaitLimit.h"

namespace korvane::test {

// Serves the application's messages until ACondition holds, and says whether
// it came to hold. ALimit only bounds a failing wait: a passing test waits for
// its event, never for the limit.
bool ServeUntil(const std::function<bool()>& ACondition,
                std::chrono::milliseconds ALimit = FailingWaitLimit);

// Whether the X window AId is viewable (mapped, on mapped parents), as the
// X server sees it: input sent to it before then goes to the root window.
bool WindowViewable(unsigned long AId);

// Asks the window AId to close as a window manager's close button does (a
// WM_DELETE_WINDOW message); false when the display cannot be opened.
bool SendDeleteWindow(unsigned long AId);

} // namespace korvane::test
