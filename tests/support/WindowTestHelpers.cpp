#include "WindowTestHelpers.h"

#include <string>

#include "Platform.Forms.h"
#include "TestHelpers.h"

// Last: Xlib's macros (None, Bool ...) would clash with the headers above.
#include <X11/Xlib.h>
#undef Status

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

bool SendDeleteWindow(unsigned long AId)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = AId;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, AId, False, NoEventMask, &event) != 0;
    XCloseDisplay(display);
    return sent;
}

} // namespace korvane::test
