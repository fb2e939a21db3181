#pragma once
// Window tests that need a window manager: one on the test's X server for a
// test's lifetime (openbox, started here when none runs), and what the
// server says about a window, read with xprop and xwininfo.

#include <initializer_list>
#include <string>
#include <vector>

namespace korvane {
class TForm;
}

namespace korvane::test {

// Opens the application's display for a window test when the X server, the
// tools it runs (xwininfo, xdotool ...) and a GL context that can present are
// there; answers why not otherwise (the test skips), empty when it did.
std::string OpenTestDisplay(std::initializer_list<const char*> ATools = {});

// Whether a window manager that follows the EWMH runs on the display.
bool WindowManagerRunning();

// The window manager already running, or openbox started for the lifetime
// of the object and stopped when it goes.
class WindowManagerSession {
public:
    WindowManagerSession();
    ~WindowManagerSession();
    WindowManagerSession(const WindowManagerSession&) = delete;
    WindowManagerSession& operator=(const WindowManagerSession&) = delete;
    // Why no window manager runs; empty when one does.
    const std::string& Problem() const { return FProblem; }

private:
    // Starts openbox and waits until it took the screen or ended; false, with
    // the problem set, when it did not take it.
    bool Start();

    int FPid = -1;
    std::string FProblem;
};

// The window manager of the test process, started at its first use and
// stopped when the process ends. Start it before the application opens its
// display: the window toolkit asks once, when it opens the display, what the
// window manager supports.
WindowManagerSession& SharedWindowManager();

// What xprop prints for a property of window AId (of the root for 0).
std::string XProperty(unsigned long AId, const std::string& AProperty);
// The whole numbers after the "=" of xprop's line (a CARDINAL list).
std::vector<long> XCardinals(unsigned long AId, const std::string& AProperty);
// The window _NET_ACTIVE_WINDOW names; 0 when none.
unsigned long ActiveWindow();

// Where a window is on the screen, as the server and the window manager say.
struct TWindowPlace {
    // The client area: its top left on the screen and its size.
    int X = 0, Y = 0, Width = 0, Height = 0;
    // The frame the window manager drew round it (left, right, top, bottom).
    int FrameLeft = 0, FrameRight = 0, FrameTop = 0, FrameBottom = 0;
};
TWindowPlace PlaceOf(unsigned long AId);
// The work area of the screen (x, y, width, height); empty when unknown.
std::vector<long> WorkArea();

// Serves the application until the form's window is mapped, framed by the
// window manager and the active window; false when that never comes.
bool WaitUntilFramedAndActive(TForm& AForm);

// What a framed window of a form must look like.
struct TExpectedWindow {
    std::string Type;  // the _NET_WM_WINDOW_TYPE atom
    bool Resizable;
    int Width, Height; // the client size; 0 height: as tall as the work area lets it be
};
// Checks the form's window against AExpected: its type, its Motif hints and
// the actions the window manager allows, whether the size is fixed, the
// size, the frame centred on the work area within a pixel, and that it is
// the active window.
void ExpectWindow(TForm& AForm, const TExpectedWindow& AExpected);

} // namespace korvane::test
