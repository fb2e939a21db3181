#pragma once
// What a form's frame asks of the X window manager, as properties of the
// form's X window set before it is mapped: the window's type (normal,
// utility for tool windows, dialog for fixed windows that cannot be
// minimised) and its Motif hints (which decorations and which actions).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform.Forms.h"

namespace korvane {

// The Motif hints' bits (functions and decorations words).
constexpr unsigned long MwmHintsFunctions = 1, MwmHintsDecorations = 2;
constexpr unsigned long MwmFuncResize = 2, MwmFuncMove = 4, MwmFuncMinimize = 8, MwmFuncMaximize = 16,
                        MwmFuncClose = 32;
constexpr unsigned long MwmDecorBorder = 2, MwmDecorResizeH = 4, MwmDecorTitle = 8, MwmDecorMenu = 16,
                        MwmDecorMinimize = 32, MwmDecorMaximize = 64;

struct TWindowHints {
    // Whether the user may change the size.
    bool Resizable = true;
    // Whether the window has a frame at all.
    bool Decorated = true;
    // The _NET_WM_WINDOW_TYPE atom's name.
    std::string WindowType;
    unsigned long MotifFunctions = 0, MotifDecorations = 0;
};

// The hints for a form's border style and icons.
TWindowHints WindowHintsFor(TFormBorderStyle AStyle, TBorderIcons AIcons);

// Sets the window type and (for a decorated window) the Motif hints on the
// X window AWindow of the Xlib display ADisplay.
void SetWindowManagerHints(void* ADisplay, unsigned long AWindow, const TWindowHints& AHints);

// Whether a window manager that follows the EWMH runs on the display (its
// check window is there): without one no frame is coming to measure.
bool WindowManagerRunning(void* ADisplay);

// A connection of its own to the display the window toolkit opens (the one
// DISPLAY names), held while the toolkit opens its own: a server that resets
// when its last client leaves would refuse the toolkit in between. On the
// way it deletes a _NET_SUPPORTING_WM_CHECK that a window manager which went
// left on the root (its check window gone, or not naming itself): the toolkit
// (GLFW 3.3 and 3.4) leaves its X error trap set when it meets one, and its
// next call then aborts the program.
class TToolkitDisplayOpening {
public:
    TToolkitDisplayOpening();
    ~TToolkitDisplayOpening();
    TToolkitDisplayOpening(const TToolkitDisplayOpening&) = delete;
    TToolkitDisplayOpening& operator=(const TToolkitDisplayOpening&) = delete;
    // Whether a stale property was deleted.
    bool ClearedStaleCheck() const { return FCleared; }

private:
    void* FConnection = nullptr;
    bool FCleared = false;
};

// The widths of the frame round a window's client area.
struct TFrameExtents {
    int Left = 0, Right = 0, Top = 0, Bottom = 0;
};

// What came of asking the window manager for a window's frame.
enum class TFrameAnswer : uint8_t {
    Answered, // the frame is known
    NotTaken, // the window manager takes no such request (or gave no frame)
    NoAnswer, // it takes them, and did not answer in time
};

// The frame the window manager will draw round the hidden X window AWindow,
// as it answers a request for it (_NET_REQUEST_FRAME_EXTENTS): set the hints
// first, the frame follows them. The request goes once; the wait ends on the
// answer's property change, or after ALimitMs for a window manager that does
// not answer in time (a TFrameWatch then hears of a frame coming later).
TFrameAnswer RequestFrameExtents(void* ADisplay, unsigned long AWindow, TFrameExtents& AExtents, int ALimitMs);

// The frame the window AWindow has now (_NET_FRAME_EXTENTS); false while none.
bool CurrentFrameExtents(void* ADisplay, unsigned long AWindow, TFrameExtents& AExtents);

// Hears of the frames that window managers set late, on a connection of its
// own: the toolkit's connection hands every event to the toolkit, which drops
// the ones it does not know. Its connection makes no request about the
// windows but to listen to them, so a window gone costs it nothing.
class TFrameWatch {
public:
    // A second connection to ADisplay's server.
    explicit TFrameWatch(void* ADisplay);
    ~TFrameWatch();
    TFrameWatch(const TFrameWatch&) = delete;
    TFrameWatch& operator=(const TFrameWatch&) = delete;
    // Its Xlib display (nil when it could not connect), and the descriptor to wait on.
    void* Connection() const;
    int Fd() const;
    // Listens for the frame of AWindow, a window of ADisplay.
    void Watch(void* ADisplay, unsigned long AWindow);
    // The windows whose frame was set since the last call, reading what came.
    std::vector<unsigned long> Changed();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace korvane
