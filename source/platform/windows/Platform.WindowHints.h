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

} // namespace korvane
