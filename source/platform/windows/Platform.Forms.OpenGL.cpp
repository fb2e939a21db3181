// The window-system side of forms: GLFW windows without a client API, and the
// program's one OpenGL context made current on a window's EGL surface to
// present what the painter (Platform.Forms.Painter.OpenGL) drew.

#include <epoxy/gl.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

// GLFW's X11 accessors (declared here: its native header needs the X
// extension headers, and only these two plain C functions are used).
extern "C" {
void* glfwGetX11Display(void);
unsigned long glfwGetX11Window(GLFWwindow* window);
}

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform.Forms.OpenGL.h"
#include "Platform.Forms.Painter.OpenGL.h"
#include "Platform.Forms.XInput.h"

#include "Platform.EGL.h"
#include "Platform.FontFiles.h"
#include "Platform.Fonts.h"
#include "Platform.Forms.h"
#include "Platform.OpenGL.h"
#include "Platform.Log.h"
#include "Platform.SysUtils.h"
#include "Platform.WindowHints.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status ...) would clash with our headers.
#include <X11/Xlib.h>

namespace korvane {

namespace {

using xinput::TXInput;

// ---------------------------------------------------------------- GLFW

bool GDisplayOpen = false;
// Wakes PumpEvents' wait from any thread without touching Xlib: a thread
// blocked on the display's lock while the main thread is stuck in the server
// (or in an error handler) could never be stopped. Made once and never closed:
// a thread may wake the loop while the display closes.
int WakeFd()
{
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

// The windows whose close was asked for during the current event pump. GLFW
// forbids destroying a window from its callbacks: the forms close once the
// pump has returned.
std::vector<GLFWwindow*> GCloseRequests;
// The windows alive, for telling a close request of a window gone meanwhile.
std::vector<GLFWwindow*> GLiveWindows;
// Why the last OpenDisplay failed, and GLFW's last error (GLFW reports errors
// through its callback only).
std::string GDisplayProblem;
std::string GLFWLastError;

void GLFWErrorCallback(int, const char* ADescription)
{
    GLFWLastError = ADescription ? ADescription : "unknown GLFW error";
    Log::d("<WARNING> GLFW: " + GLFWLastError);
}

// GLFW's last error, or AFallback when it reported none since the last call.
std::string TakeGLFWError(const char* AFallback)
{
    std::string text = GLFWLastError.empty() ? std::string(AFallback) : GLFWLastError;
    GLFWLastError.clear();
    return text;
}

// The X windows of our forms, for telling an error about one of them (it was
// destroyed under us) from any other; the error handler runs on whichever
// thread talked to the server.
std::mutex GWindowsLock;
std::vector<unsigned long> GWindowIds;

bool IsFormWindow(unsigned long AId)
{
    std::lock_guard lock(GWindowsLock);
    return std::find(GWindowIds.begin(), GWindowIds.end(), AId) != GWindowIds.end();
}

// Xlib's own handlers call exit(), whose handlers wait for threads that wait
// for the main thread, which is inside Xlib: the program would hang without a
// window. Ours say what happened and end the program cleanly.
int OnXIOError(Display*)
{
    TApplication::DisplayLost("lost the connection to the X server");
}

// The connection that hears of late frames (see TFrameWatch), and what each
// window waiting for its frame does when it comes, by X window.
std::unique_ptr<TFrameWatch> GFrameWatch;
std::map<unsigned long, std::function<void(const TFrameExtents&)>> GAwaitingFrame;

int OnXError(Display* ADisplay, XErrorEvent* AEvent)
{
    // The watch only listens: a window of ours gone before it listened is no fault.
    if (GFrameWatch && ADisplay == GFrameWatch->Connection()) return 0;
    // Nothing may be thrown through Xlib, which called us: the reason is made
    // in a fixed buffer, and whatever fails on the way still ends the program.
    char reason[512] = "X error";
    try {
        if ((AEvent->error_code == BadWindow || AEvent->error_code == BadDrawable) &&
            IsFormWindow(AEvent->resourceid))
            std::snprintf(reason, sizeof(reason), "the window was destroyed");
        else {
            char text[256] = {};
            XGetErrorText(ADisplay, AEvent->error_code, text, sizeof(text));
            std::snprintf(reason, sizeof(reason), "X error: %s (request %d, resource 0x%lx)", text,
                          int(AEvent->request_code), static_cast<unsigned long>(AEvent->resourceid));
        }
        TApplication::DisplayLost(reason);
    } catch (...) {
    }
    std::fprintf(stderr, "%s\n", reason);
    _exit(1);
}

// GLFW (3.3) puts Xlib's default error handler back after each call it guards
// with its own: ours go in again before and after every call into GLFW that
// talks to the server.
void InstallXErrorHandlers()
{
    XSetIOErrorHandler(OnXIOError);
    XSetErrorHandler(OnXError);
}
// The left Alt key as the last mouse event found it.
bool GLeftAltDown = false;

// The X window of a toolkit's window, as the server's events name it.
unsigned long XWindowOf(GLFWwindow* AWindow) { return static_cast<unsigned long>(glfwGetX11Window(AWindow)); }

// The state as the toolkit keeps it, for an event the server did not send.
TShiftState ShiftOf(GLFWwindow* AWindow)
{
    TShiftState s;
    GLeftAltDown = glfwGetKey(AWindow, GLFW_KEY_LEFT_ALT) == GLFW_PRESS;
    if (glfwGetKey(AWindow, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS || glfwGetKey(AWindow, GLFW_KEY_RIGHT_SHIFT) == GLFW_PRESS)
        s.Include(ssShift);
    if (glfwGetKey(AWindow, GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS ||
        glfwGetKey(AWindow, GLFW_KEY_RIGHT_CONTROL) == GLFW_PRESS)
        s.Include(ssCtrl);
    if (glfwGetKey(AWindow, GLFW_KEY_LEFT_ALT) == GLFW_PRESS || glfwGetKey(AWindow, GLFW_KEY_RIGHT_ALT) == GLFW_PRESS)
        s.Include(ssAlt);
    if (glfwGetMouseButton(AWindow, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS) s.Include(ssLeft);
    if (glfwGetMouseButton(AWindow, GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS) s.Include(ssRight);
    if (glfwGetMouseButton(AWindow, GLFW_MOUSE_BUTTON_MIDDLE) == GLFW_PRESS) s.Include(ssMiddle);
    return s;
}

// The state of a pointer event: as the server sent it with the event, else
// as the toolkit keeps it.
TShiftState ShiftOf(GLFWwindow* AWindow, const std::optional<TXInput>& AEvent)
{
    if (!AEvent) return ShiftOf(AWindow);
    // Alt as the event had it; which of the two Alt keys, as the toolkit saw them.
    GLeftAltDown = xinput::AltInState(AEvent->State) && glfwGetKey(AWindow, GLFW_KEY_RIGHT_ALT) != GLFW_PRESS;
    return xinput::ShiftOfState(AEvent->State);
}

// The server's time of an event (milliseconds, wrapping at 32 bits) on a
// clock that goes on past the wrap.
int64_t GServerTimeHigh = 0;
unsigned long GServerTimeLast = 0;

int64_t ServerMilliseconds(unsigned long ATime)
{
    ATime &= 0xFFFFFFFFul;
    if (ATime < GServerTimeLast && GServerTimeLast - ATime > 0x80000000ul) GServerTimeHigh += int64_t(1) << 32;
    GServerTimeLast = ATime;
    return GServerTimeHigh + int64_t(ATime);
}

TForm* FormOf(GLFWwindow* AWindow) { return static_cast<TForm*>(glfwGetWindowUserPointer(AWindow)); }

// Input handlers run form code: a failure is logged, never thrown through the window system.
// Each event is a deferred-free scope: what its handlers free (the form
// too) goes when it returns here, and a form that is going gets no events.
template <class F>
void Dispatch(GLFWwindow* AWindow, F&& AWork)
{
    TForm* form = FormOf(AWindow);
    if (!form || form->Freeing()) return;
    TFreeHold hold(TLoopCall{}, form);
    try {
        AWork(*form);
    } catch (const std::exception& e) {
        Log::d(std::string("<ERROR> ") + e.what());
    }
}

// Input waits until the pump has returned from GLFW: a handler may run a
// modal loop (a dialog opened by a click or a key), which pumps events
// itself, and GLFW's event processing must not be entered from its callbacks.
struct TInputEvent {
    GLFWwindow* Window;
    std::function<void(TForm&)> Work;
};
std::deque<TInputEvent> GInput;

void Post(GLFWwindow* AWindow, std::function<void(TForm&)> AWork) { GInput.push_back({AWindow, std::move(AWork)}); }

// Where each window last saw the pointer, as its motion events said. A press
// or a turn of the wheel happens there: asking the server where the pointer
// is now would answer where it went since, when the program takes the event
// late (busy, or in a modal loop that served another window first).
std::map<GLFWwindow*, std::pair<double, double>> GPointerAt;

void PointerOf(GLFWwindow* W, double& AX, double& AY)
{
    if (const auto it = GPointerAt.find(W); it != GPointerAt.end()) {
        AX = it->second.first;
        AY = it->second.second;
        return;
    }
    glfwGetCursorPos(W, &AX, &AY);
}

// Where the pointer came into a window, while the toolkit tells the entry:
// it reports the entry's place right after the entry itself, unless that is
// the place it reported last (where the pointer left). Asking the server
// instead would answer where the pointer went since, outside the window
// again when it came in and went straight out. (A move that comes in the
// same poll before any other event is taken as the entry's place.)
std::map<GLFWwindow*, std::shared_ptr<std::pair<double, double>>> GEntering;

void CursorPosCallback(GLFWwindow* W, double X, double Y)
{
    GPointerAt[W] = {X, Y};
    if (const auto it = GEntering.find(W); it != GEntering.end()) {
        *it->second = {X, Y};
        GEntering.erase(it);
        return;
    }
    const TShiftState shift = ShiftOf(W, xinput::TakeMotion(XWindowOf(W), int(X), int(Y)));
    Post(W, [=](TForm& f) { f.MouseMoveAt(shift, float(X), float(Y)); });
}

// The mouse buttons held down in each window, as bits by GLFW button, and
// the ones whose release the window system is about to report on its own.
struct TWindowButtons {
    unsigned Held = 0, FocusReleased = 0;
};
std::map<GLFWwindow*, TWindowButtons> GButtons;

// With no window manager to give the keyboard to the window clicked, the
// click gives it (to a form that takes input: one below a modal form does not).
void GiveKeyboardOnPress(GLFWwindow* W, TForm& AForm, unsigned long ATime)
{
    if (AForm.BlockedByModal() || glfwGetWindowAttrib(W, GLFW_FOCUSED)) return;
    auto* display = static_cast<Display*>(glfwGetX11Display());
    if (WindowManagerRunning(display)) return;
    XSetInputFocus(display, glfwGetX11Window(W), RevertToParent, ATime ? Time(ATime) : CurrentTime);
    InstallXErrorHandlers();
}

void MouseButtonCallback(GLFWwindow* W, int AButton, int AAction, int)
{
    // The buttons beyond the third have no mouse button of their own.
    if (AButton != GLFW_MOUSE_BUTTON_LEFT && AButton != GLFW_MOUSE_BUTTON_RIGHT && AButton != GLFW_MOUSE_BUTTON_MIDDLE)
        return;
    GEntering.erase(W);
    const unsigned bit = 1u << AButton;
    TWindowButtons& buttons = GButtons[W];
    if (AAction == GLFW_PRESS) {
        buttons.Held |= bit;
        buttons.FocusReleased &= ~bit;
    } else {
        // What the toolkit reports when the window loses the focus: the button
        // is still down, and the server sends its real release to this window
        // (which took the press) when the user lets go.
        if (buttons.FocusReleased & bit) {
            buttons.FocusReleased &= ~bit;
            return;
        }
        buttons.Held &= ~bit;
    }
    const TMouseButton button = AButton == GLFW_MOUSE_BUTTON_RIGHT    ? TMouseButton::mbRight
                                : AButton == GLFW_MOUSE_BUTTON_MIDDLE ? TMouseButton::mbMiddle
                                                                      : TMouseButton::mbLeft;
    double x = 0, y = 0;
    PointerOf(W, x, y);
    // The server's state is from before the event: the button counts as held
    // after its press and no more after its release, as the toolkit keeps it.
    const unsigned xButton = AButton == GLFW_MOUSE_BUTTON_RIGHT    ? Button3
                             : AButton == GLFW_MOUSE_BUTTON_MIDDLE ? Button2
                                                                   : Button1;
    const std::optional<TXInput> event = xinput::TakeButton(XWindowOf(W), AAction == GLFW_PRESS, xButton);
    TShiftState shift = ShiftOf(W, event);
    const TShiftStateItem held = button == TMouseButton::mbRight    ? ssRight
                                 : button == TMouseButton::mbMiddle ? ssMiddle
                                                                    : ssLeft;
    if (AAction == GLFW_PRESS) shift.Include(held);
    else shift.Exclude(held);
    // Presses a moment apart are timed as the server saw them: the program
    // may take them late.
    const int64_t time = event ? ServerMilliseconds(event->Time) : -1;
    Post(W, [=](TForm& f) {
        if (AAction == GLFW_PRESS) {
            GiveKeyboardOnPress(W, f, event ? event->Time : 0);
            f.MouseDownAt(button, shift, float(x), float(y), time);
        } else
            f.MouseUpAt(button, shift, float(x), float(y));
    });
}

// The toolkit reports every key and button still held as released when a
// window loses the focus, right after telling it so. A key's release then
// goes to the window that has the focus now, which never saw its press (the
// toolkit drops it): the reported one is the only release this window gets,
// and ends the press. A button's real release still comes here: the one
// reported now is dropped.
void FocusCallback(GLFWwindow* W, int AFocused)
{
    if (AFocused) {
        Dispatch(W, [](TForm& f) { f.WindowActivated(); });
        return;
    }
    TWindowButtons& buttons = GButtons[W];
    buttons.FocusReleased = buttons.Held;
    buttons.Held = 0;
    // Before the releases the toolkit reports next.
    Post(W, [](TForm& f) { f.WindowDeactivated(); });
}

TShiftState ShiftOfMods(int AMods)
{
    TShiftState s;
    if (AMods & GLFW_MOD_SHIFT) s.Include(ssShift);
    if (AMods & GLFW_MOD_CONTROL) s.Include(ssCtrl);
    if (AMods & GLFW_MOD_ALT) s.Include(ssAlt);
    return s;
}

// Every key the toolkit names, as its virtual key (0 for one it does not know).
TVirtualKey VirtualKeyOf(int AKey)
{
    if (AKey >= GLFW_KEY_A && AKey <= GLFW_KEY_Z) return TVirtualKey(vkA + (AKey - GLFW_KEY_A));
    if (AKey >= GLFW_KEY_0 && AKey <= GLFW_KEY_9) return TVirtualKey(vk0 + (AKey - GLFW_KEY_0));
    if (AKey >= GLFW_KEY_F1 && AKey <= GLFW_KEY_F24) return TVirtualKey(vkF1 + (AKey - GLFW_KEY_F1));
    if (AKey >= GLFW_KEY_KP_0 && AKey <= GLFW_KEY_KP_9) return TVirtualKey(vkNumpad0 + (AKey - GLFW_KEY_KP_0));
    switch (AKey) {
    case GLFW_KEY_SPACE: return vkSpace;
    case GLFW_KEY_APOSTROPHE: return vkQuote;
    case GLFW_KEY_COMMA: return vkComma;
    case GLFW_KEY_MINUS: return vkMinus;
    case GLFW_KEY_PERIOD: return vkPeriod;
    case GLFW_KEY_SLASH: return vkSlash;
    case GLFW_KEY_SEMICOLON: return vkSemicolon;
    case GLFW_KEY_EQUAL: return vkEqual;
    case GLFW_KEY_LEFT_BRACKET: return vkLeftBracket;
    case GLFW_KEY_BACKSLASH: return vkBackslash;
    case GLFW_KEY_RIGHT_BRACKET: return vkRightBracket;
    case GLFW_KEY_GRAVE_ACCENT: return vkTilde;
    case GLFW_KEY_WORLD_1: return vkOem102;
    case GLFW_KEY_ESCAPE: return vkEscape;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: return vkReturn;
    case GLFW_KEY_TAB: return vkTab;
    case GLFW_KEY_BACKSPACE: return vkBack;
    case GLFW_KEY_INSERT: return vkInsert;
    case GLFW_KEY_DELETE: return vkDelete;
    case GLFW_KEY_RIGHT: return vkRight;
    case GLFW_KEY_LEFT: return vkLeft;
    case GLFW_KEY_DOWN: return vkDown;
    case GLFW_KEY_UP: return vkUp;
    case GLFW_KEY_PAGE_UP: return vkPrior;
    case GLFW_KEY_PAGE_DOWN: return vkNext;
    case GLFW_KEY_HOME: return vkHome;
    case GLFW_KEY_END: return vkEnd;
    case GLFW_KEY_CAPS_LOCK: return vkCapital;
    case GLFW_KEY_SCROLL_LOCK: return vkScroll;
    case GLFW_KEY_NUM_LOCK: return vkNumLock;
    case GLFW_KEY_PRINT_SCREEN: return vkSnapshot;
    case GLFW_KEY_PAUSE: return vkPause;
    case GLFW_KEY_KP_DECIMAL: return vkDecimal;
    case GLFW_KEY_KP_DIVIDE: return vkDivide;
    case GLFW_KEY_KP_MULTIPLY: return vkMultiply;
    case GLFW_KEY_KP_SUBTRACT: return vkSubtract;
    case GLFW_KEY_KP_ADD: return vkAdd;
    case GLFW_KEY_KP_EQUAL: return vkEqual;
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT: return vkShift;
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL: return vkControl;
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT: return vkMenu;
    case GLFW_KEY_LEFT_SUPER: return vkLWin;
    case GLFW_KEY_RIGHT_SUPER: return vkRWin;
    case GLFW_KEY_MENU: return vkApps;
    default: return 0;
    }
}

// A key event's shift state: the modifiers held, a modifier key counting
// itself as held while it is down (the window system tells the state from
// before the event).
TShiftState KeyShiftOf(int AKey, int AAction, int AMods)
{
    TShiftState s = ShiftOfMods(AMods);
    const TVirtualKey key = VirtualKeyOf(AKey);
    const TShiftStateItem own = key == vkShift ? ssShift : key == vkControl ? ssCtrl : ssAlt;
    if (key == vkShift || key == vkControl || key == vkMenu) {
        if (AAction == GLFW_RELEASE) s.Exclude(own);
        else s.Include(own);
    }
    return s;
}

// A press of a key: its virtual key, and the character it typed, which the
// character callback tells right after the key's own (none with Ctrl or Alt
// held, nor for a key that types nothing). It goes out as the character
// when it typed one, else as the key; its repeats and its release go out
// the same way, whatever the modifiers are by then, so that each key-down
// has its key-up.
struct TKeyPress {
    TVirtualKey Key = 0;
    char32_t Char = 0;
    unsigned ScanCode = 0;
    TVirtualKey SentKey() const { return Char ? 0 : Key; }
};
struct TWindowKeys {
    // The press (or repeat) whose character is still to come.
    std::shared_ptr<TKeyPress> Pending;
    // The keys held down, by the toolkit's key (by scan code for a key it does not name).
    std::map<int, std::shared_ptr<TKeyPress>> Held;
};
std::map<GLFWwindow*, TWindowKeys> GKeys;

// The keys held in the window that the server says are up before a press:
// they went up where the window could not see it (while another client
// grabbed the keyboard, or over another client's window with the focus
// following the pointer). Their presses end undone, as when the window
// loses the keyboard, and their releases go out.
void EndKeysGoneUp(GLFWwindow* W, TWindowKeys& AKeys, const TXInput& AEvent, int AMods)
{
    for (auto it = AKeys.Held.begin(); it != AKeys.Held.end();) {
        if (AEvent.WasDown(it->second->ScanCode).value_or(true)) {
            ++it;
            continue;
        }
        const std::shared_ptr<TKeyPress> press = it->second;
        const TShiftState shift = KeyShiftOf(it->first, GLFW_RELEASE, AMods);
        it = AKeys.Held.erase(it);
        Post(W, [press, shift](TForm& f) { f.KeyUpUnseenAt(press->SentKey(), press->Char, shift); });
    }
}

void KeyCallback(GLFWwindow* W, int AKey, int AScanCode, int AAction, int AMods)
{
    GEntering.erase(W);
    TWindowKeys& keys = GKeys[W];
    keys.Pending.reset();
    const int id = AKey != GLFW_KEY_UNKNOWN ? AKey : GLFW_KEY_LAST + 1 + AScanCode;
    const TShiftState shift = KeyShiftOf(AKey, AAction, AMods);
    if (AAction == GLFW_RELEASE) {
        const auto held = keys.Held.find(id);
        // (A release needs no note: it goes out as its press did. The
        // toolkit makes up releases when the window loses the focus, which
        // have none.)
        // A key pressed before the window had the keyboard: its press went elsewhere.
        if (held == keys.Held.end()) return;
        const std::shared_ptr<TKeyPress> press = held->second;
        keys.Held.erase(held);
        Post(W, [press, shift](TForm& f) { f.KeyUpAt(press->SentKey(), press->Char, shift); });
        return;
    }
    // The character the press types is read when it goes out: the character
    // callback has come by then (the input waits for the pump's return).
    keys.Pending = std::make_shared<TKeyPress>();
    keys.Pending->ScanCode = unsigned(AScanCode);
    // The group the server had with the event; the modifiers the toolkit tells are the event's too.
    void* display = glfwGetX11Display();
    const std::optional<TXInput> event = xinput::TakeKeyPress(XWindowOf(W), unsigned(AScanCode));
    const unsigned state = event ? event->State : xinput::KeyboardStateNow(display);
    keys.Pending->Key = xinput::LayoutKeyOf(display, unsigned(AScanCode), state, VirtualKeyOf(AKey));
    // Whether the press is the server's repeat of a key held goes by the
    // server's key map before it, over the toolkit's record (see TXInput):
    // the first repeat of a key still held when the window gets the keyboard
    // back goes out as the repeat it is (of a press the window never took,
    // or that losing the keyboard ended), and its release after; a key that
    // went up unseen and is pressed again is a press, its old one ended.
    std::optional<bool> wasDown;
    if (event) {
        EndKeysGoneUp(W, keys, *event, AMods);
        wasDown = event->WasDown(unsigned(AScanCode));
    }
    const bool repeat = wasDown.value_or(AAction == GLFW_REPEAT);
    const auto held = keys.Held.find(id);
    if (repeat && held != keys.Held.end()) {
        // A repeat types again what its press typed.
        const std::shared_ptr<TKeyPress> press = held->second;
        Post(W, [press, shift](TForm& f) { f.KeyDownAt(press->SentKey(), press->Char, shift, true); });
        return;
    }
    const std::shared_ptr<TKeyPress> press = keys.Pending;
    keys.Held[id] = press;
    Post(W, [press, shift, repeat](TForm& f) { f.KeyDownAt(press->SentKey(), press->Char, shift, repeat); });
}

void CharCallback(GLFWwindow* W, unsigned int ACodePoint)
{
    TWindowKeys& keys = GKeys[W];
    // The first character of a press (or a repeat) belongs to it.
    if (keys.Pending && !keys.Pending->Char) {
        keys.Pending->Char = char32_t(ACodePoint);
        return;
    }
    // A character with no key of its own (an input method's): pressed and released at once.
    const TShiftState shift = ShiftOf(W);
    Post(W, [=](TForm& f) {
        TFreeHold hold(&f);
        f.KeyDownAt(0, char32_t(ACodePoint), shift);
        if (!hold.Freeing()) f.KeyUpAt(0, char32_t(ACodePoint), shift);
    });
}

// The pointer left the window or came back over it (then over whatever is
// where it came in).
void CursorEnterCallback(GLFWwindow* W, int AEntered)
{
    GEntering.erase(W);
    if (!AEntered) {
        Post(W, [](TForm& f) { f.PointerLeft(); });
        return;
    }
    const auto at = std::make_shared<std::pair<double, double>>();
    PointerOf(W, at->first, at->second);
    InstallXErrorHandlers();
    GEntering[W] = at;
    const TShiftState shift = ShiftOf(W, xinput::TakeEnter(XWindowOf(W)));
    Post(W, [at, shift](TForm& f) {
        f.PointerEntered();
        f.MouseMoveAt(shift, float(at->first), float(at->second));
    });
}

void ScrollCallback(GLFWwindow* W, double AX, double AY)
{
    GEntering.erase(W);
    double x = 0, y = 0;
    PointerOf(W, x, y);
    // The wheel's button that the toolkit turned into the offsets: 4 up, 5
    // down, 6 and 7 sideways.
    const unsigned wheel = AY > 0 ? 4 : AY < 0 ? 5 : AX > 0 ? 6 : 7;
    const std::optional<TXInput> event = xinput::TakeWheel(XWindowOf(W), wheel);
    // 120 a notch, as the wheel events of controls count.
    const int delta = int(std::lround(AY * 120));
    if (delta == 0) return;
    const TShiftState shift = ShiftOf(W, event);
    Post(W, [=](TForm& f) { f.MouseWheelAt(shift, delta, float(x), float(y)); });
}

// The form follows its window's client area (its aligned controls with it).
// A window made smaller than the form's minimum (by a client that ignores
// the size hints, or with no window manager to keep them) grows back to it.
void SizeCallback(GLFWwindow* W, int AWidth, int AHeight)
{
    if (AWidth <= 0 || AHeight <= 0) return; // minimized
    Dispatch(W, [&](TForm& f) {
        if (AWidth < f.MinClientWidth() || AHeight < f.MinClientHeight()) {
            glfwSetWindowSize(W, std::max(AWidth, f.MinClientWidth()), std::max(AHeight, f.MinClientHeight()));
            return;
        }
        if (f.ClientWidth() == AWidth && f.ClientHeight() == AHeight) return;
        f.SetClientWidth(AWidth);
        f.SetClientHeight(AHeight);
        f.Realign();
        f.InvalidateForm();
    });
}

void CloseCallback(GLFWwindow* W)
{
    glfwSetWindowShouldClose(W, GLFW_FALSE);
    if (std::find(GCloseRequests.begin(), GCloseRequests.end(), W) == GCloseRequests.end())
        GCloseRequests.push_back(W);
}

void RefreshCallback(GLFWwindow* W)
{
    Dispatch(W, [](TForm& f) { f.InvalidateForm(); });
}

// A display of fewer colours than true colour has no visual for the windows'
// EGL surfaces (8-bit red, green and blue): say so before anything else fails.
void CheckDisplayDepth(Display* ADisplay)
{
    if (!ADisplay) throw Exception("GLFW opened no X display");
    const int depth = DefaultDepth(ADisplay, DefaultScreen(ADisplay));
    if (depth < 24)
        throw Exception(Format("display %s has a colour depth of %d bits; the windows need 24 (true colour)",
                               DisplayString(ADisplay), depth));
}

} // namespace

// ---------------------------------------------------------------- forms_platform

namespace forms_platform {

bool OpenDisplay()
{
    if (GDisplayOpen) return true;
    GDisplayProblem.clear();
    GLFWLastError.clear();
    glfwSetErrorCallback(GLFWErrorCallback);
    const TToolkitDisplayOpening opening;
    if (opening.ClearedStaleCheck())
        Log::d("<WARNING> deleted the root window's _NET_SUPPORTING_WM_CHECK, left by a window manager that went");
    if (!glfwInit()) {
        GDisplayProblem = TakeGLFWError("GLFW could not start");
        return false;
    }
    InstallXErrorHandlers();
    auto& device = platform::EGLDevice::Instance();
    try {
        auto* display = static_cast<Display*>(glfwGetX11Display());
        CheckDisplayDepth(display);
        xinput::NoteInputOf(display);
        device.UseX11Display(display);
        try {
            device.OpenDisplay();
        } catch (const std::exception& e) {
            // The display stays unused: the program may go on without one.
            device.UseX11Display(nullptr);
            throw Exception(Format("display %s offers no OpenGL through EGL (%s)", DisplayString(display), e.what()));
        }
    } catch (const std::exception& e) {
        GDisplayProblem = e.what();
        Log::d(std::string("<WARNING> ") + e.what());
        glfwTerminate();
        return false;
    }
    GDisplayOpen = true;
    KeyIsDown = [](TKeyboardKey AKey) { return AKey == TKeyboardKey::LeftAlt && GLeftAltDown; };
    return true;
}

void CloseDisplay()
{
    if (!GDisplayOpen) return;
    glfwTerminate();
    GCloseRequests.clear();
    GInput.clear();
    GPointerAt.clear();
    GKeys.clear();
    GButtons.clear();
    GEntering.clear();
    GAwaitingFrame.clear();
    GFrameWatch.reset();
    GDisplayOpen = false;
    GLeftAltDown = false;
    GServerTimeHigh = 0;
    GServerTimeLast = 0;
    xinput::ForgetInput();
    KeyIsDown = [](TKeyboardKey) { return false; };
}

void PumpEvents(int AMaxWaitMs)
{
    if (!GDisplayOpen) return;
    InstallXErrorHandlers();
    auto* display = static_cast<Display*>(glfwGetX11Display());
    // Waits as GLFW would (events queued or arriving on the connection), and
    // for our wake-up besides.
    const int wake = WakeFd();
    if (AMaxWaitMs > 0 && display && XPending(display) == 0) {
        pollfd fds[3] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}, {-1, POLLIN, 0}};
        if (GFrameWatch) fds[2].fd = GFrameWatch->Fd();
        poll(fds, 3, AMaxWaitMs);
    }
    if (wake >= 0) {
        uint64_t count = 0;
        while (read(wake, &count, sizeof(count)) > 0) {
        }
    }
    glfwPollEvents();
    InstallXErrorHandlers();
    // The toolkit has handled every event Xlib had read.
    xinput::ForgetHandled(display);
    // An entry's own place comes with it, in the same poll.
    GEntering.clear();
    // Frames that came after their windows were placed without them.
    if (GFrameWatch)
        for (unsigned long id : GFrameWatch->Changed()) {
            const auto it = GAwaitingFrame.find(id);
            TFrameExtents frame;
            if (it == GAwaitingFrame.end() || !CurrentFrameExtents(display, id, frame)) continue;
            const auto place = std::move(it->second);
            GAwaitingFrame.erase(it);
            place(frame);
        }
    // One at a time from the front: a handler's modal loop pumps (and serves)
    // what came after it, in order.
    while (!GInput.empty()) {
        TInputEvent e = std::move(GInput.front());
        GInput.pop_front();
        if (std::find(GLiveWindows.begin(), GLiveWindows.end(), e.Window) != GLiveWindows.end())
            Dispatch(e.Window, e.Work);
    }
    std::vector<GLFWwindow*> requests;
    requests.swap(GCloseRequests);
    for (GLFWwindow* w : requests)
        if (std::find(GLiveWindows.begin(), GLiveWindows.end(), w) != GLiveWindows.end())
            Dispatch(w, [](TForm& f) {
                // A form below a modal one stays: the modal form comes to the front instead.
                if (!f.BlockedByModal()) f.Close();
                else if (TForm* modal = Application().ModalForm())
                    modal->BringToFront();
            });
}

std::string DisplayProblem() { return GDisplayProblem; }

int RefreshRate()
{
    if (!GDisplayOpen) return 0;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    return mode ? std::max(0, mode->refreshRate) : 0;
}

void Wake()
{
    const int wake = WakeFd();
    if (wake < 0) return;
    const uint64_t one = 1;
    // Full (its count at the maximum) means a wake-up is pending anyway.
    [[maybe_unused]] const ssize_t written = write(wake, &one, sizeof(one));
}

void RenderFormToBitmap(TForm& AForm, TBitmap& ABitmap)
{
    EnsurePainter();
    const int w = std::max(1, AForm.ClientWidth()), h = std::max(1, AForm.ClientHeight());
    const GLint previous = GLInteger(GL_FRAMEBUFFER_BINDING);
    TColorTarget target;
    TScopeGuard rebind([previous] { glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous)); });
    target.Bind(w, h, "TFormPainter.Target");
    RenderForm(AForm, w, h);
    ReadInto(ABitmap, w, h);
}

} // namespace forms_platform

// ---------------------------------------------------------------- the form's window

using forms_platform::ReadInto;
using forms_platform::RenderForm;
using forms_platform::TColorTarget;

namespace {

class TGLFWFormWindow final : public TFormWindow {
public:
    explicit TGLFWFormWindow(TForm& AForm);
    ~TGLFWFormWindow() override;
    void SetCaption(const std::string& ACaption) override;
    void SetClientSize(int AWidth, int AHeight) override;
    void SetMinClientSize(int AWidth, int AHeight) override;
    void Paint() override;
    void Screenshot(TBitmap& ABitmap) const override;
    unsigned long NativeId() const override;
    void BringToFront() override;

private:
    // Fits the window into the screen's work area and centres it when the
    // form asks, with the frame AFrame round it.
    void Place(TForm& AForm, const TFrameExtents& AFrame);
    // The frame the window manager gives a window of its hints (ADecorated:
    // whether it has one at all); a frame it tells late places the window again.
    TFrameExtents AskFrame(bool ADecorated);
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace

struct TGLFWFormWindow::TImpl {
    TForm& Form;
    GLFWwindow* Window = nullptr;
    void* Surface = nullptr;
    // The last picture presented, kept on the GPU for a screenshot: the form
    // is painted here and copied to the window's back buffer on the GPU.
    TColorTarget Picture;
    explicit TImpl(TForm& AForm) : Form(AForm) {}
    TImpl(const TImpl&) = delete;
    TImpl& operator=(const TImpl&) = delete;
    ~TImpl()
    {
        if (Surface) platform::EGLDevice::Instance().DestroySurface(Surface);
        if (!Window) return;
        const auto id = static_cast<unsigned long>(glfwGetX11Window(Window));
        std::erase(GLiveWindows, Window);
        GAwaitingFrame.erase(static_cast<unsigned long>(glfwGetX11Window(Window)));
        GPointerAt.erase(Window);
        GKeys.erase(Window);
        GButtons.erase(Window);
        GEntering.erase(Window);
        // Its input goes with it (a new window may come at the same address).
        std::erase_if(GInput, [this](const TInputEvent& e) { return e.Window == Window; });
        glfwDestroyWindow(Window);
        InstallXErrorHandlers();
        // The window stays one of ours until the server has answered its
        // destruction: one that another client destroyed first fails it, and
        // is reported as the destroyed window it is.
        XSync(static_cast<Display*>(glfwGetX11Display()), False);
        std::lock_guard lock(GWindowsLock);
        std::erase(GWindowIds, id);
    }
};

TGLFWFormWindow::TGLFWFormWindow(TForm& AForm) : FImpl(std::make_unique<TImpl>(AForm))
{
    if (!forms_platform::OpenDisplay())
        throw EInvalidOperation("no display to show a form on: " + forms_platform::DisplayProblem());
    const TWindowHints hints = WindowHintsFor(AForm.BorderStyle, AForm.BorderIcons);
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_RESIZABLE, hints.Resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, hints.Decorated ? GLFW_TRUE : GLFW_FALSE);
    // Made hidden: the window manager reads the hints and the place when the
    // window is mapped, so they go on before.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
    const int w = std::max(1, AForm.ClientWidth()), h = std::max(1, AForm.ClientHeight());
    GLFWLastError.clear();
    FImpl->Window = glfwCreateWindow(w, h, AForm.Caption().c_str(), nullptr, nullptr);
    InstallXErrorHandlers();
    if (!FImpl->Window) throw EInvalidOperation("cannot create a window: " + TakeGLFWError("GLFW gave no reason"));
    {
        std::lock_guard lock(GWindowsLock);
        GWindowIds.push_back(static_cast<unsigned long>(glfwGetX11Window(FImpl->Window)));
    }
    GLiveWindows.push_back(FImpl->Window);
    SetWindowManagerHints(glfwGetX11Display(), static_cast<unsigned long>(glfwGetX11Window(FImpl->Window)), hints);
    // A modal window stays above the window it was opened from (the window
    // manager keeps a transient window over its owner's).
    if (TForm* owner = AForm.ModalOwner(); owner && owner->Window()) {
        XSetTransientForHint(static_cast<Display*>(glfwGetX11Display()), glfwGetX11Window(FImpl->Window),
                             owner->Window()->NativeId());
        InstallXErrorHandlers();
    }
    // The size limits before the place: GLFW writes the size hints anew for
    // them and would drop the position the window manager is to keep.
    SetMinClientSize(AForm.MinClientWidth(), AForm.MinClientHeight());
    Place(AForm, AskFrame(hints.Decorated));
    glfwSetWindowUserPointer(FImpl->Window, &AForm);
    glfwSetWindowSizeCallback(FImpl->Window, SizeCallback);
    glfwSetCursorPosCallback(FImpl->Window, CursorPosCallback);
    glfwSetCursorEnterCallback(FImpl->Window, CursorEnterCallback);
    glfwSetMouseButtonCallback(FImpl->Window, MouseButtonCallback);
    glfwSetKeyCallback(FImpl->Window, KeyCallback);
    glfwSetCharCallback(FImpl->Window, CharCallback);
    glfwSetWindowFocusCallback(FImpl->Window, FocusCallback);
    glfwSetScrollCallback(FImpl->Window, ScrollCallback);
    glfwSetWindowCloseCallback(FImpl->Window, CloseCallback);
    glfwSetWindowRefreshCallback(FImpl->Window, RefreshCallback);
    // Which keys are down when the window gets the keyboard back tells a
    // held key's repeat from a new press.
    xinput::NoteKeysDownOnEntry(glfwGetX11Display(), XWindowOf(FImpl->Window));
    auto& device = platform::EGLDevice::Instance();
    if (!device.HasContext()) device.CreateContext();
    FImpl->Surface = device.CreateWindowSurface(static_cast<unsigned long>(glfwGetX11Window(FImpl->Window)));
    // Mapped now, raised and given the focus (GLFW's focus on show).
    glfwShowWindow(FImpl->Window);
    InstallXErrorHandlers();
}

// How long a window manager may take to tell a window's frame before the
// window is placed without it (and again when the frame comes): the program
// and its other windows stand still meanwhile.
constexpr int FrameExtentsWaitLimitMs = 500;

TFrameExtents TGLFWFormWindow::AskFrame(bool ADecorated)
{
    // The frame the window manager will give it (nothing without one), asked
    // of the window manager running now and its answer awaited before the
    // window is placed and mapped: a window placed without its frame sits off
    // the centre by the frame's unevenness once the frame comes (the title
    // bar is on top).
    TFrameExtents frame;
    void* display = glfwGetX11Display();
    if (!ADecorated || !WindowManagerRunning(display)) return frame;
    const unsigned long id = NativeId();
    const TFrameAnswer answer = RequestFrameExtents(display, id, frame, FrameExtentsWaitLimitMs);
    InstallXErrorHandlers();
    if (answer != TFrameAnswer::NoAnswer) return frame;
    if (!GFrameWatch) GFrameWatch = std::make_unique<TFrameWatch>(display);
    GFrameWatch->Watch(display, id);
    InstallXErrorHandlers();
    // The answer may have come while the watch was being set up.
    if (CurrentFrameExtents(display, id, frame)) return frame;
    Log::d("<WARNING> the window manager did not tell the frame of a window in time: it is placed without one "
           "until it does");
    GAwaitingFrame[id] = [this](const TFrameExtents& AFrame) { Place(FImpl->Form, AFrame); };
    return frame;
}

void TGLFWFormWindow::Place(TForm& AForm, const TFrameExtents& AFrame)
{
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (!monitor) return;
    int ax = 0, ay = 0, aw = 0, ah = 0;
    glfwGetMonitorWorkarea(monitor, &ax, &ay, &aw, &ah);
    InstallXErrorHandlers();
    if (aw <= 0 || ah <= 0) return;
    const int left = AFrame.Left, top = AFrame.Top, right = AFrame.Right, bottom = AFrame.Bottom;
    // A window larger than the work area is fitted into it, and the form
    // with its aligned controls follows.
    int w = std::max(1, AForm.ClientWidth()), h = std::max(1, AForm.ClientHeight());
    const int fitW = std::max(1, std::min(w, aw - left - right)), fitH = std::max(1, std::min(h, ah - top - bottom));
    if (fitW != w || fitH != h) {
        w = fitW;
        h = fitH;
        glfwSetWindowSize(FImpl->Window, w, h);
        AForm.SetClientWidth(w);
        AForm.SetClientHeight(h);
    }
    if (AForm.Position == TFormPosition::ScreenCenter) {
        // The frame's middle on the work area's (the position is the client area's).
        const int x = ax + (aw - (w + left + right)) / 2 + left, y = ay + (ah - (h + top + bottom)) / 2 + top;
        glfwSetWindowPos(FImpl->Window, x, y);
    }
    InstallXErrorHandlers();
}

void TGLFWFormWindow::BringToFront()
{
    if (!glfwGetWindowAttrib(FImpl->Window, GLFW_VISIBLE)) glfwShowWindow(FImpl->Window);
    glfwFocusWindow(FImpl->Window);
    InstallXErrorHandlers();
}

// The window goes with its implementation, also when the constructor fails half-way.
TGLFWFormWindow::~TGLFWFormWindow() = default;

void TGLFWFormWindow::SetCaption(const std::string& ACaption)
{
    glfwSetWindowTitle(FImpl->Window, ACaption.c_str());
    InstallXErrorHandlers();
}

void TGLFWFormWindow::SetClientSize(int AWidth, int AHeight) { glfwSetWindowSize(FImpl->Window, AWidth, AHeight); }

// Window managers keep to the limits (the size hints); SizeCallback keeps to
// them where none does.
void TGLFWFormWindow::SetMinClientSize(int AWidth, int AHeight)
{
    glfwSetWindowSizeLimits(FImpl->Window, AWidth > 0 ? AWidth : GLFW_DONT_CARE, AHeight > 0 ? AHeight : GLFW_DONT_CARE,
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
    InstallXErrorHandlers();
}

void TGLFWFormWindow::Paint()
{
    auto& device = platform::EGLDevice::Instance();
    int w = 0, h = 0;
    glfwGetFramebufferSize(FImpl->Window, &w, &h);
    if (w <= 0 || h <= 0) return;
    InstallXErrorHandlers();
    device.MakeCurrentOn(FImpl->Surface);
    // Offscreen work goes on without a surface, as before the window was shown.
    TScopeGuard offscreen([&device] {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        device.MakeCurrent();
    });
    FImpl->Picture.Bind(w, h, "TFormWindow.Picture");
    RenderForm(FImpl->Form, w, h);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    device.SwapBuffers(FImpl->Surface);
}

void TGLFWFormWindow::Screenshot(TBitmap& ABitmap) const
{
    const TColorTarget& picture = FImpl->Picture;
    if (!picture.FrameBuffer) {
        ABitmap.Assign(nullptr);
        return;
    }
    const GLint previous = GLInteger(GL_READ_FRAMEBUFFER_BINDING);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.FrameBuffer.Get());
    TScopeGuard rebind([previous] { glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous)); });
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    ReadInto(ABitmap, picture.Width, picture.Height);
}

unsigned long TGLFWFormWindow::NativeId() const { return static_cast<unsigned long>(glfwGetX11Window(FImpl->Window)); }

// ---------------------------------------------------------------- start-up

namespace {
const TFormsWindowSystem WindowSystem = {
    forms_platform::OpenDisplay,
    forms_platform::CloseDisplay,
    forms_platform::PumpEvents,
    forms_platform::Wake,
    forms_platform::RenderFormToBitmap,
    forms_platform::ReleasePainter,
    [](TForm& AForm) -> std::unique_ptr<TFormWindow> { return std::make_unique<TGLFWFormWindow>(AForm); },
    forms_platform::DisplayProblem,
    forms_platform::RefreshRate,
};

void WindowsInitialize() { InstallFormsWindowSystem(&WindowSystem); }
void WindowsFinalize() { InstallFormsWindowSystem(nullptr); }

const TUnitEntry Units[] = {
    {"Platform.Forms.OpenGL", WindowsInitialize, WindowsFinalize},
};
const TUnitLayer Layer = MakeUnitLayer("platform/windows", Units);
} // namespace

const TUnitLayer& PlatformWindowsUnits() { return Layer; }

} // namespace korvane
