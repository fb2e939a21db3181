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

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace korvane {

namespace {
// The items of AWindow's 32-bit property AProperty of type AType (at most
// AMax; Xlib hands 32-bit items over as longs); none when it has no such property.
std::vector<long> Property32(Display* ADisplay, Window AWindow, Atom AProperty, Atom AType, long AMax)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> items;
    if (XGetWindowProperty(ADisplay, AWindow, AProperty, 0, AMax, False, AType, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == AType && format == 32) {
        const long* v = reinterpret_cast<const long*>(data);
        items.assign(v, v + count);
    }
    if (data) XFree(data);
    return items;
}

// The window a _NET_SUPPORTING_WM_CHECK property of AWindow names; 0 when none.
Window CheckWindowOf(Display* ADisplay, Window AWindow, Atom ACheck)
{
    const std::vector<long> items = Property32(ADisplay, AWindow, ACheck, XA_WINDOW, 1);
    return items.size() == 1 ? Window(items[0]) : 0;
}

// Whether the root's _NET_SUPPORTED lists AAtom.
bool Supported(Display* ADisplay, Atom AAtom)
{
    const Atom supported = XInternAtom(ADisplay, "_NET_SUPPORTED", False);
    const std::vector<long> atoms = Property32(ADisplay, DefaultRootWindow(ADisplay), supported, XA_ATOM, 4096);
    return std::find(atoms.begin(), atoms.end(), long(AAtom)) != atoms.end();
}

// The window's _NET_FRAME_EXTENTS; false while it has none.
bool ReadFrameExtents(Display* ADisplay, Window AWindow, Atom AExtents, TFrameExtents& AResult)
{
    const std::vector<long> v = Property32(ADisplay, AWindow, AExtents, XA_CARDINAL, 4);
    if (v.size() != 4) return false;
    AResult = {int(v[0]), int(v[1]), int(v[2]), int(v[3])};
    return true;
}

struct TPropertyOf {
    Window Target;
    Atom Property;
};

Bool IsPropertyChange(Display*, XEvent* AEvent, XPointer AWanted)
{
    const auto* wanted = reinterpret_cast<const TPropertyOf*>(AWanted);
    return AEvent->type == PropertyNotify && AEvent->xproperty.window == wanted->Target &&
           AEvent->xproperty.atom == wanted->Property && AEvent->xproperty.state == PropertyNewValue;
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

TToolkitDisplayOpening::TToolkitDisplayOpening()
{
    auto* display = XOpenDisplay(nullptr);
    FConnection = display;
    if (!display) return;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0) return; // no client ever named it
    const Window root = DefaultRootWindow(display);
    // Under a grab of the server: no window manager starting meanwhile can
    // have set the property between the look and the deletion.
    XGrabServer(display);
    const std::vector<long> named = Property32(display, root, check, XA_WINDOW, 1);
    if (!named.empty()) {
        XSync(display, False);
        GBadWindow = false;
        const auto previous = XSetErrorHandler(NoteError);
        const std::vector<long> self = Property32(display, Window(named[0]), check, XA_WINDOW, 1);
        XSync(display, False);
        XSetErrorHandler(previous);
        if (GBadWindow || self.empty()) {
            XDeleteProperty(display, root, check);
            FCleared = true;
        }
    }
    XUngrabServer(display);
    XSync(display, False);
}

TToolkitDisplayOpening::~TToolkitDisplayOpening()
{
    if (FConnection) XCloseDisplay(static_cast<Display*>(FConnection));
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

TFrameAnswer RequestFrameExtents(void* ADisplay, unsigned long AWindow, TFrameExtents& AExtents, int ALimitMs)
{
    auto* display = static_cast<Display*>(ADisplay);
    if (!display || !AWindow) return TFrameAnswer::NotTaken;
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    if (!Supported(display, request)) return TFrameAnswer::NotTaken;
    // The answer is a change of the window's property: the window listens for
    // those (adding to what the toolkit listens for).
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, AWindow, &attributes);
    XSelectInput(display, AWindow, attributes.your_event_mask | PropertyChangeMask);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = AWindow;
    message.xclient.message_type = request;
    message.xclient.format = 32;
    // Asked once: a window manager busy elsewhere answers when it can (the
    // frame then comes to the watch), and asking again would only add to what
    // it has to catch up with.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask,
               &message);
    XFlush(display);
    TPropertyOf wanted{AWindow, extents};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ALimitMs);
    XEvent event;
    while (!XCheckIfEvent(display, &event, IsPropertyChange, reinterpret_cast<XPointer>(&wanted))) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return TFrameAnswer::NoAnswer;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, int(left));
    }
    return ReadFrameExtents(display, AWindow, extents, AExtents) ? TFrameAnswer::Answered : TFrameAnswer::NotTaken;
}

bool CurrentFrameExtents(void* ADisplay, unsigned long AWindow, TFrameExtents& AExtents)
{
    auto* display = static_cast<Display*>(ADisplay);
    if (!display || !AWindow) return false;
    return ReadFrameExtents(display, AWindow, XInternAtom(display, "_NET_FRAME_EXTENTS", False), AExtents);
}

struct TFrameWatch::TImpl {
    Display* Connection = nullptr;
    Atom Extents = 0;
};

TFrameWatch::TFrameWatch(void* ADisplay) : FImpl(std::make_unique<TImpl>())
{
    auto* display = static_cast<Display*>(ADisplay);
    if (!display) return;
    FImpl->Connection = XOpenDisplay(DisplayString(display));
    if (FImpl->Connection) FImpl->Extents = XInternAtom(FImpl->Connection, "_NET_FRAME_EXTENTS", False);
}

TFrameWatch::~TFrameWatch()
{
    if (FImpl->Connection) XCloseDisplay(FImpl->Connection);
}

void* TFrameWatch::Connection() const { return FImpl->Connection; }

int TFrameWatch::Fd() const { return FImpl->Connection ? ConnectionNumber(FImpl->Connection) : -1; }

void TFrameWatch::Watch(void* ADisplay, unsigned long AWindow)
{
    if (!FImpl->Connection || !AWindow) return;
    // The window must exist for the server when this connection asks.
    XSync(static_cast<Display*>(ADisplay), False);
    XSelectInput(FImpl->Connection, AWindow, PropertyChangeMask);
    XFlush(FImpl->Connection);
}

std::vector<unsigned long> TFrameWatch::Changed()
{
    std::vector<unsigned long> windows;
    if (!FImpl->Connection) return windows;
    while (XPending(FImpl->Connection)) {
        XEvent e;
        XNextEvent(FImpl->Connection, &e);
        if (e.type == PropertyNotify && e.xproperty.atom == FImpl->Extents && e.xproperty.state == PropertyNewValue &&
            std::find(windows.begin(), windows.end(), e.xproperty.window) == windows.end())
            windows.push_back(e.xproperty.window);
    }
    return windows;
}

} // namespace korvane
