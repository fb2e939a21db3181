/*
 * Lets window tests act on the X server and read it back, mostly from connections of their own,
 * apart from the application's. The free functions open a display, send or read one thing, wait
 * for the server where it matters, and close it again; ServeUntil instead pumps the application's
 * own message loop. TOtherClient and TStaleWindowManagerCheck keep one connection for their
 * lifetime, so the grabs, windows and properties they make last until they are destroyed.
 * TFrameRequestStandIn answers frame requests on a thread with its own connection, and is told
 * through a pipe, one byte per command, to answer late or to stop.
 */
#include "WindowTestHelpers.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "Platform.Forms.h"
#include "TestHelpers.h"

// Last: Xlib's macros (None, Bool ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace korvane::test {

bool ServeUntil(const std::function<bool()>& ACondition, std::chrono::milliseconds ALimit)
{
    // The condition is tested before the deadline, so a condition that already holds returns true
    // even with a zero limit.
    const auto until = std::chrono::steady_clock::now() + ALimit;
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        Application().HandleMessage(5);
    }
    return true;
}

bool WindowViewable(unsigned long AId)
{
    // Errors for an unknown id go to /dev/null and leave no "IsViewable" line, so such an id reads
    // as not viewable.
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
    // With an empty event mask the server delivers the event to the client that created AId; the
    // return only says the request was queued, and XCloseDisplay flushes it.
    const bool sent = XSendEvent(display, AId, False, NoEventMask, &event) != 0;
    XCloseDisplay(display);
    return sent;
}

bool DestroyWindowAsAnotherClient(unsigned long AId)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    // XSync makes the destroy reach the server before the connection closes; true only means the
    // display opened, not that AId existed.
    XDestroyWindow(display, AId);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

void FreeNoPixmap(unsigned long AId)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XFreePixmap(display, AId);
    // XSync waits for the server's reply, so the BadPixmap error has been handled before this
    // returns.
    XSync(display, False);
    XCloseDisplay(display);
}

bool WindowAnswersPing(unsigned long AId, std::chrono::milliseconds ALimit)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Window root = DefaultRootWindow(display);
    // The answer goes to the root window, to whoever listens there.
    XSelectInput(display, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    // A token of this ping, so that another's answer is not taken for it.
    static long token = 1000;
    // Each call takes the next token, so a late answer to an earlier ping does not count for this
    // one.
    const long mine = ++token;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = AId;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(ping);
    event.xclient.data.l[1] = mine;
    // The window id goes in the third data slot, where the pinged program is to hand it back.
    event.xclient.data.l[2] = long(AId);
    bool answered = XSendEvent(display, AId, False, NoEventMask, &event) != 0;
    XFlush(display);
    const auto until = std::chrono::steady_clock::now() + ALimit;
    // When the send failed, done starts true, the loop is skipped and false is returned.
    for (bool done = !answered; !done;) {
        // Everything already queued is read before the deadline is checked, so an answer that
        // arrived just in time still counts.
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == ClientMessage && e.xclient.message_type == protocols && e.xclient.data.l[0] == long(ping) &&
                e.xclient.data.l[1] == mine)
                done = true;
        }
        if (done) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            answered = false;
            break;
        }
        pollfd fd = {ConnectionNumber(display), POLLIN, 0};
        // Sleeps until the connection has data, at most a second at a time: a 2500 ms limit polls
        // for up to 1000, 1000 and 500 ms.
        poll(&fd, 1, int(std::min<long long>(left, 1000)));
    }
    XCloseDisplay(display);
    return answered;
}

namespace {

// Waits on the connection until a PropertyNotify of AProperty on AWindow comes
// or ALimit passes.
bool WaitForPropertyChange(Display* ADisplay, Window AWindow, Atom AProperty, std::chrono::milliseconds ALimit)
{
    const auto until = std::chrono::steady_clock::now() + ALimit;
    for (;;) {
        while (XPending(ADisplay)) {
            XEvent e;
            XNextEvent(ADisplay, &e);
            if (e.type == PropertyNotify && e.xproperty.window == AWindow && e.xproperty.atom == AProperty) return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(ADisplay), POLLIN, 0};
        // Unlike the ping loop, this waits the whole remaining time in one poll.
        poll(&fd, 1, int(left));
    }
}

void SendFrameRequest(Display* ADisplay, Window AWindow)
{
    XEvent message = {};
    message.xclient.type = ClientMessage;
    message.xclient.window = AWindow;
    message.xclient.message_type = XInternAtom(ADisplay, "_NET_REQUEST_FRAME_EXTENTS", False);
    message.xclient.format = 32;
    // Sent to the root with the redirect mask, so it reaches the client that holds
    // SubstructureRedirect there, the window manager; the message carries no data.
    XSendEvent(ADisplay, DefaultRootWindow(ADisplay), False, SubstructureNotifyMask | SubstructureRedirectMask,
               &message);
    XFlush(ADisplay);
}

} // namespace

bool WindowManagerAnswersFrameRequests(std::chrono::milliseconds ALimit)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    // An unmapped 1x1 window, never shown; PropertyChangeMask is selected before the request so
    // that the window manager's _NET_FRAME_EXTENTS write is seen.
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, probe, PropertyChangeMask);
    SendFrameRequest(display, probe);
    const bool answered =
        WaitForPropertyChange(display, probe, XInternAtom(display, "_NET_FRAME_EXTENTS", False), ALimit);
    XDestroyWindow(display, probe);
    XCloseDisplay(display);
    return answered;
}

TOtherClient::TOtherClient()
{
    FConnection = XOpenDisplay(nullptr);
    if (!FConnection) FProblem = "cannot open the display";
}

TOtherClient::~TOtherClient()
{
    // Its grab and its windows go with its connection.
    if (FConnection) XCloseDisplay(static_cast<Display*>(FConnection));
}

bool TOtherClient::GrabKeyboard()
{
    auto* display = static_cast<Display*>(FConnection);
    if (!display) return false;
    // A window manager may hold the keyboard for a moment (a key chord it
    // handles): the grab is asked again until it is given, or the limit passed.
    const auto until = std::chrono::steady_clock::now() + FailingWaitLimit;
    // Grabs on the root with owner_events off, so every key goes to this connection until
    // UngrabKeyboard or the destructor; retried every 10 ms.
    while (XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
           GrabSuccess) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void TOtherClient::UngrabKeyboard()
{
    auto* display = static_cast<Display*>(FConnection);
    if (!display) return;
    XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
}

unsigned long TOtherClient::ShowWindow(int AX, int AY, int AWidth, int AHeight)
{
    auto* display = static_cast<Display*>(FConnection);
    if (!display) return 0;
    XSetWindowAttributes attributes = {};
    // Override-redirect keeps the window manager from framing, moving or mapping the window on its
    // own.
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    const Window window = XCreateWindow(display, DefaultRootWindow(display), AX, AY, unsigned(AWidth),
                                        unsigned(AHeight), 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    XWindowAttributes state = {};
    // XSync above has made the map happen, so the map state read here is the server's current one.
    return XGetWindowAttributes(display, window, &state) && state.map_state == IsViewable ? window : 0;
}

void TOtherClient::FocusFollowsPointer()
{
    auto* display = static_cast<Display*>(FConnection);
    if (!display) return;
    // PointerRoot hands keyboard focus to whatever window is under the pointer, as a server does
    // with no window manager.
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
}

TStaleWindowManagerCheck::TStaleWindowManagerCheck(bool AWindowGone)
{
    Display* d = XOpenDisplay(nullptr);
    FConnection = d;
    if (!d) {
        FProblem = "the display cannot be opened";
        return;
    }
    const Window root = DefaultRootWindow(d);
    const Window named = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    // When destroyed, the property names an id no window has; when kept, it names a live window
    // that carries no check property of its own.
    if (AWindowGone) XDestroyWindow(d, named);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    // A root property outlives the connection that set it, so the destructor deletes it; the
    // window itself goes when the connection closes.
    XChangeProperty(d, root, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&named),
                    1);
    XSync(d, False);
}

TStaleWindowManagerCheck::~TStaleWindowManagerCheck()
{
    auto* d = static_cast<Display*>(FConnection);
    if (!d) return;
    XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False));
    XCloseDisplay(d);
}

bool TStaleWindowManagerCheck::StillThere() const
{
    auto* d = static_cast<Display*>(FConnection);
    if (!d) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                       AnyPropertyType, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    // The type comes back as 0 (None) when the root has no such property; at most one long is
    // read.
    return type != 0;
}

struct TFrameRequestStandIn::TImpl {
    Display* Connection = nullptr;
    Window Check = 0;
    Atom CheckAtom = 0, SupportedAtom = 0, Request = 0, Extents = 0;
    // The extents written to each answered window, in the order left, right, top, bottom.
    long Frame[4] = {};
    int Dropped = 0;
    // The server thread reads Wake[0]; AnswerDropped and the destructor write Wake[1].
    int Wake[2] = {-1, -1};
    std::thread Server;
};

TFrameRequestStandIn::TFrameRequestStandIn(const int (&AFrame)[4], int ADropped) : FImpl(std::make_unique<TImpl>())
{
    TImpl& m = *FImpl;
    m.Connection = XOpenDisplay(nullptr);
    if (!m.Connection) {
        FProblem = "the display cannot be opened";
        return;
    }
    // On failure here the connection stays open and the thread never starts: AnswerDropped then
    // returns at once and the destructor still closes the connection.
    if (pipe(m.Wake) != 0) {
        FProblem = "no pipe to stop the stand-in with";
        return;
    }
    for (int i = 0; i < 4; ++i) m.Frame[i] = AFrame[i];
    m.Dropped = ADropped;
    Display* d = m.Connection;
    const Window root = DefaultRootWindow(d);
    m.CheckAtom = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    m.SupportedAtom = XInternAtom(d, "_NET_SUPPORTED", False);
    m.Request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    m.Extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    m.Check = XCreateSimpleWindow(d, root, -1, -1, 1, 1, 0, 0, 0);
    const auto* check = reinterpret_cast<const unsigned char*>(&m.Check);
    // The check window names itself and the root names it, as a live EWMH window manager does.
    XChangeProperty(d, m.Check, m.CheckAtom, XA_WINDOW, 32, PropModeReplace, check, 1);
    XChangeProperty(d, root, m.CheckAtom, XA_WINDOW, 32, PropModeReplace, check, 1);
    const Atom supported[] = {m.Request, m.Extents};
    XChangeProperty(d, root, m.SupportedAtom, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported), 2);
    // Messages sent to the root for the window manager reach whoever listens
    // to its substructure.
    XSelectInput(d, root, SubstructureNotifyMask);
    // Synced so the check window and _NET_SUPPORTED are on the server before the constructor
    // returns and a test looks for them.
    XSync(d, False);
    m.Server = std::thread([this] {
        TImpl& s = *FImpl;
        // The windows whose requests it dropped.
        std::vector<Window> held;
        const auto answer = [&s](Window AWindow) {
            XChangeProperty(s.Connection, AWindow, s.Extents, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(s.Frame), 4);
            XFlush(s.Connection);
        };
        for (;;) {
            while (XPending(s.Connection)) {
                XEvent e;
                XNextEvent(s.Connection, &e);
                if (e.type != ClientMessage || e.xclient.message_type != s.Request) continue;
                // Every request is counted; with ADropped 2, requests 1 and 2 are held and 3
                // onward answered at once. A window that asks twice is held twice.
                if (++FRequests <= s.Dropped) held.push_back(e.xclient.window);
                else
                    answer(e.xclient.window);
            }
            pollfd fds[2] = {{ConnectionNumber(s.Connection), POLLIN, 0}, {s.Wake[0], POLLIN, 0}};
            // Blocks with no timeout until X events or a byte on the pipe arrive.
            poll(fds, 2, -1);
            if (!fds[1].revents) continue;
            char what = 0;
            // A failed read or the Stop byte ends the thread; any other byte answers the held
            // windows.
            if (read(s.Wake[0], &what, 1) != 1 || what == Stop) return;
            for (Window w : held) answer(w);
            held.clear();
            // The count goes up only after the held windows have been answered, and its change is
            // what wakes AnswerDropped.
            ++FLateAnswers;
            FLateAnswers.notify_all();
        }
    });
}

void TFrameRequestStandIn::AnswerDropped()
{
    if (!FImpl->Server.joinable()) return;
    // Read before writing the byte, so the thread's increment cannot come before the value it is
    // compared against.
    const int before = FLateAnswers.load();
    [[maybe_unused]] const ssize_t written = write(FImpl->Wake[1], &Answer, 1);
    // Returns once FLateAnswers differs from before, that is, once the held windows have their
    // frame.
    FLateAnswers.wait(before);
}

TFrameRequestStandIn::~TFrameRequestStandIn()
{
    TImpl& m = *FImpl;
    // The thread is stopped and joined before this thread touches the connection the two share.
    if (m.Server.joinable()) {
        [[maybe_unused]] const ssize_t written = write(m.Wake[1], &Stop, 1);
        m.Server.join();
    }
    if (m.Connection) {
        // The root properties would outlive the connection, so they are deleted; the check window
        // goes when the connection closes.
        XDeleteProperty(m.Connection, DefaultRootWindow(m.Connection), m.CheckAtom);
        XDeleteProperty(m.Connection, DefaultRootWindow(m.Connection), m.SupportedAtom);
        XSync(m.Connection, False);
        XCloseDisplay(m.Connection);
    }
    for (int fd : m.Wake)
        if (fd >= 0) close(fd);
}

} // namespace korvane::test
