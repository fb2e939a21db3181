#include "Platform.WindowHints.h"

namespace korvane {

TWindowHints WindowHintsFor(TFormBorderStyle AStyle, TBorderIcons AIcons)
{
    TWindowHints h;
    const bool tool = AStyle == TFormBorderStyle::ToolWindow || AStyle == TFormBorderStyle::SizeToolWin;
    h.Resizable = AStyle == TFormBorderStyle::Sizeable || AStyle == TFormBorderStyle::SizeToolWin;
    h.Decorated = AStyle != TFormBorderStyle::None;
    // A tool window's frame has the close box alone.
    const bool minimize = !tool && AIcons.Contains(biMinimize) && AStyle != TFormBorderStyle::Dialog;
    const bool maximize = !tool && h.Resizable && AIcons.Contains(biMaximize);
    const bool close = AIcons.Contains(biSystemMenu);
    h.WindowType = tool ? "_NET_WM_WINDOW_TYPE_UTILITY"
                   : AStyle == TFormBorderStyle::Dialog || (!h.Resizable && !minimize) ? "_NET_WM_WINDOW_TYPE_DIALOG"
                                                                                       : "_NET_WM_WINDOW_TYPE_NORMAL";
    h.MotifFunctions = MwmFuncMove | (h.Resizable ? MwmFuncResize : 0) | (minimize ? MwmFuncMinimize : 0) |
                       (maximize ? MwmFuncMaximize : 0) | (close ? MwmFuncClose : 0);
    h.MotifDecorations = h.Decorated ? MwmDecorBorder | MwmDecorTitle | (h.Resizable ? MwmDecorResizeH : 0) |
                                           (close ? MwmDecorMenu : 0) | (minimize ? MwmDecorMinimize : 0) |
                                           (maximize ? MwmDecorMaximize : 0)
                                     : 0;
    return h;
}

} // namespace korvane

// After the code that names our enumerations: Xlib's macros (None, Bool,
// Status ...) would clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace korvane {

namespace {
// The window a _NET_SUPPORTING_WM_CHECK property of AWindow names; 0 when none.
Window CheckWindowOf(Display* ADisplay, Window AWindow, Atom ACheck)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window result = 0;
    if (XGetWindowProperty(ADisplay, AWindow, ACheck, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1)
        result = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return result;
}

bool GBadWindow = false;
int NoteError(Display*, XErrorEvent*)
{
    GBadWindow = true;
    return 0;
}
} // namespace

bool WindowManagerRunning(void* ADisplay)
{
    auto* display = static_cast<Display*>(ADisplay);
    if (!display) return false;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const Window child = CheckWindowOf(display, DefaultRootWindow(display), check);
    if (!child) return false;
    // A window manager that went leaves its property behind with a window
    // gone: the error that asking it raises is ours to expect, not fatal.
    XSync(display, False);
    GBadWindow = false;
    const auto previous = XSetErrorHandler(NoteError);
    const Window self = CheckWindowOf(display, child, check);
    XSync(display, False);
    XSetErrorHandler(previous);
    return !GBadWindow && self == child;
}

void SetWindowManagerHints(void* ADisplay, unsigned long AWindow, const TWindowHints& AHints)
{
    auto* display = static_cast<Display*>(ADisplay);
    if (!display || !AWindow) return;
    const Atom typeAtom = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom type = XInternAtom(display, AHints.WindowType.c_str(), False);
    XChangeProperty(display, AWindow, typeAtom, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
    // A window without a frame has its Motif hints from the toolkit already.
    if (AHints.Decorated) {
        const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
        const long hints[5] = {long(MwmHintsFunctions | MwmHintsDecorations), long(AHints.MotifFunctions),
                               long(AHints.MotifDecorations), 0, 0};
        XChangeProperty(display, AWindow, motif, motif, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(hints), 5);
    }
    XFlush(display);
}

} // namespace korvane
