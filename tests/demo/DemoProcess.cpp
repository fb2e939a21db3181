#include "DemoProcess.h"

#include <cstdlib>
#include <string>

#include "TestHelpers.h"

// Last: Xlib's macros (None, Bool ...) would clash with the headers above.
#include <X11/Xlib.h>
#undef Status

namespace korvane::test {

unsigned long WaitForWindowOf(pid_t APid)
{
    const std::string found = RunCommand("timeout " + std::to_string(FailingWaitLimit.count()) + " xdotool search --sync --onlyvisible --pid " + std::to_string(APid));
    return std::strtoul(found.c_str(), nullptr, 10);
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
