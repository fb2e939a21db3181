#pragma once
// What a form's frame asks of the X window manager, as properties of the
// form's X window set before it is mapped: the window's type (normal,
// utility for tool windows, dialog for fixed windows that cannot be
// minimised) and its Motif hints (which decorations and which actions).

#include <string>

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

// The widths of the frame round a window's client area.
struct TFrameExtents {
    int Left = 0, Right = 0, Top = 0, Bottom = 0;
};

// The frame the window manager will draw round the hidden X window AWindow,
// as it answers a request for it (_NET_REQUEST_FRAME_EXTENTS): set the hints
// first, the frame follows them. Waits for the answer's property change, not
// for a time; ALimitMs only ends the wait on a window manager that never
// answers (the frame is then unknown and false is the answer). The request is
// sent again while no answer comes: a window manager still starting drops it.
// False too when the window manager does not take the request or no frame
// came.
bool RequestFrameExtents(void* ADisplay, unsigned long AWindow, TFrameExtents& AExtents, int ALimitMs);

} // namespace korvane
