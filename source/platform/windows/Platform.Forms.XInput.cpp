// The X side of the forms' input (see the header). The notes are made by a
// hook on Xlib's conversion of the events it reads, so they stand in the
// order of Xlib's queue; the toolkit takes the events from that queue one at
// a time and calls back while it handles each. So when a callback runs, the
// notes before its event's are of events already handled: a callback finds
// its own note as the first of its kind that also names what the toolkit
// passed on, and the older ones go. None is ever dropped for room: every
// note stands for an event still in Xlib's queue or handled in the current
// pass, and a pass that empties the queue forgets them all.

#include "Platform.Forms.XInput.h"

#include <algorithm>
#include <bitset>
#include <deque>
#include <mutex>

// Last: Xlib's macros (None, Bool, Status ...) would clash with our headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

// Xlib's hook on the conversion of the events it reads (declared here: its
// header is Xlib's internal one; the wire event is only passed on).
struct _xEvent;
extern "C" Bool (*XESetWireToEvent(Display*, int, Bool (*)(Display*, XEvent*, _xEvent*)))(Display*, XEvent*,
                                                                                          _xEvent*);

namespace korvane::xinput {

namespace {

// Xlib converts events on whichever thread reads the connection.
std::mutex GLock;
std::deque<TXInput> GNotes;
// Xlib's own conversions, which the notes wrap.
using TWireToEvent = Bool (*)(Display*, XEvent*, _xEvent*);
TWireToEvent GWireToEvent[LASTEvent] = {};
// The keys down as the server's events told them, in the order it sent them:
// the whole keyboard when a window got the focus or the pointer, then each
// key's press and release while the window has the keyboard. The server
// repeats a held key's press with no release between, when asked to (the
// toolkit asks as it starts): without it the record tells nothing.
std::bitset<256> GKeysDown;
bool GKeysDownTell = false;

// The focus of a window that has the keyboard only while the pointer is in
// it: the server's focus is then the root (or follows the pointer). A window
// manager passes through that for a moment as it moves the focus between
// windows (after a window that had it goes); the toolkit would take it as
// the window's own focus, won and lost at once, and end the keys held in
// it: a press that ended while the key was held would get a key-up of its
// repeats while the user still holds the key. Such events are dropped: the
// window takes the keyboard when the focus is its own.
template <int Type>
Bool DropPointerFocus(Display* ADisplay, XEvent* AEvent, _xEvent* AWire)
{
    const Bool made = GWireToEvent[Type](ADisplay, AEvent, AWire);
    if (!made || AEvent->type != Type) return made;
    return AEvent->xfocus.detail == NotifyPointer ? False : made;
}

template <int Type>
Bool NoteInput(Display* ADisplay, XEvent* AEvent, _xEvent* AWire)
{
    const Bool made = GWireToEvent[Type](ADisplay, AEvent, AWire);
    if (!made || AEvent->type != Type) return made;
    TXInput note;
    switch (Type) {
    case KeymapNotify: {
        // Sent by the server right after the entry or the focus it follows;
        // a client's copy (sent on) is no word of the server's on the keys.
        // The event carries the key map's bytes from the second on: the
        // first, of key codes 0 to 7, which no key has, is left unset.
        AEvent->xkeymap.key_vector[0] = 0;
        if (AEvent->xany.send_event) return made;
        std::bitset<256> down;
        for (size_t k = 8; k < down.size(); ++k)
            down[k] = (static_cast<unsigned char>(AEvent->xkeymap.key_vector[k / 8]) >> (k % 8)) & 1;
        std::lock_guard lock(GLock);
        GKeysDown = down;
        return made;
    }
    case KeyPress:
    case KeyRelease: {
        const XKeyEvent& e = AEvent->xkey;
        note = {Type, e.window, e.keycode, e.state, e.time, e.x, e.y};
        if (!e.send_event && e.keycode < GKeysDown.size()) {
            std::lock_guard lock(GLock);
            if (Type == KeyPress && GKeysDownTell) note.KeysDown = GKeysDown;
            GKeysDown[e.keycode] = Type == KeyPress;
        }
        break;
    }
    case ButtonPress:
    case ButtonRelease: {
        const XButtonEvent& e = AEvent->xbutton;
        note = {Type, e.window, e.button, e.state, e.time, e.x, e.y};
        break;
    }
    case MotionNotify: {
        const XMotionEvent& e = AEvent->xmotion;
        note = {Type, e.window, 0, e.state, e.time, e.x, e.y};
        break;
    }
    default: {
        const XCrossingEvent& e = AEvent->xcrossing;
        note = {Type, e.window, 0, e.state, e.time, e.x, e.y};
        break;
    }
    }
    std::lock_guard lock(GLock);
    GNotes.push_back(note);
    return made;
}

template <class F>
std::optional<TXInput> Take(unsigned long AWindow, F AMatches)
{
    std::lock_guard lock(GLock);
    const auto it = std::find_if(GNotes.begin(), GNotes.end(),
                                 [&](const TXInput& ANote) { return ANote.Window == AWindow && AMatches(ANote); });
    if (it == GNotes.end()) return std::nullopt;
    const TXInput note = *it;
    GNotes.erase(GNotes.begin(), it + 1);
    return note;
}

} // namespace

void NoteInputOf(void* ADisplay)
{
    auto* display = static_cast<Display*>(ADisplay);
    ForgetInput();
    {
        std::lock_guard lock(GLock);
        GKeysDown.reset();
    }
    const auto hook = [display](int AType, TWireToEvent ANote) {
        GWireToEvent[AType] = XESetWireToEvent(display, AType, ANote);
    };
    hook(KeyPress, NoteInput<KeyPress>);
    hook(KeyRelease, NoteInput<KeyRelease>);
    hook(ButtonPress, NoteInput<ButtonPress>);
    hook(ButtonRelease, NoteInput<ButtonRelease>);
    hook(MotionNotify, NoteInput<MotionNotify>);
    hook(EnterNotify, NoteInput<EnterNotify>);
    hook(KeymapNotify, NoteInput<KeymapNotify>);
    hook(FocusIn, DropPointerFocus<FocusIn>);
    hook(FocusOut, DropPointerFocus<FocusOut>);
    Bool supported = False;
    const bool detectable = XkbGetDetectableAutoRepeat(display, &supported) && supported;
    std::lock_guard lock(GLock);
    GKeysDownTell = detectable;
}

void NoteKeysDownOnEntry(void* ADisplay, unsigned long AWindow)
{
    auto* display = static_cast<Display*>(ADisplay);
    XWindowAttributes attributes = {};
    if (!display || !XGetWindowAttributes(display, AWindow, &attributes)) return;
    XSelectInput(display, AWindow, attributes.your_event_mask | KeymapStateMask);
}

void ForgetInput()
{
    std::lock_guard lock(GLock);
    GNotes.clear();
}

void ForgetHandled(void* ADisplay)
{
    auto* display = static_cast<Display*>(ADisplay);
    if (!display) return;
    // Under the display's lock no thread reads (and notes) events meanwhile.
    XLockDisplay(display);
    if (XQLength(display) == 0) ForgetInput();
    XUnlockDisplay(display);
}

std::optional<TXInput> TakeKeyPress(unsigned long AWindow, unsigned AKeyCode)
{
    return Take(AWindow, [&](const TXInput& N) { return N.Type == KeyPress && N.Detail == AKeyCode; });
}

std::optional<TXInput> TakeButton(unsigned long AWindow, bool APress, unsigned AButton)
{
    const int type = APress ? ButtonPress : ButtonRelease;
    return Take(AWindow, [&](const TXInput& N) { return N.Type == type && N.Detail == AButton; });
}

std::optional<TXInput> TakeMotion(unsigned long AWindow, int AX, int AY)
{
    // The toolkit drops a motion to where the pointer was last reported: its
    // note is passed over, as the place tells it apart.
    return Take(AWindow, [&](const TXInput& N) {
        return (N.Type == MotionNotify || N.Type == EnterNotify) && N.X == AX && N.Y == AY;
    });
}

std::optional<TXInput> TakeEnter(unsigned long AWindow)
{
    return Take(AWindow, [](const TXInput& N) { return N.Type == EnterNotify; });
}

std::optional<TXInput> TakeWheel(unsigned long AWindow, unsigned AButton)
{
    return Take(AWindow, [&](const TXInput& N) { return N.Type == ButtonPress && N.Detail == AButton; });
}

TShiftState ShiftOfState(unsigned AState)
{
    TShiftState s;
    if (AState & ShiftMask) s.Include(ssShift);
    if (AState & ControlMask) s.Include(ssCtrl);
    if (AState & Mod1Mask) s.Include(ssAlt);
    if (AState & Button1Mask) s.Include(ssLeft);
    if (AState & Button3Mask) s.Include(ssRight);
    if (AState & Button2Mask) s.Include(ssMiddle);
    return s;
}

bool AltInState(unsigned AState) { return (AState & Mod1Mask) != 0; }

unsigned KeyboardStateNow(void* ADisplay)
{
    auto* display = static_cast<Display*>(ADisplay);
    XkbStateRec state = {};
    if (!display || XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
    return XkbBuildCoreState(state.mods, state.group);
}

namespace {

// The keys of the keypad by what they mean now: with Num Lock on its digits
// and its point, off (or with Shift) the keys printed beside them.
TVirtualKey KeypadKeyOf(KeySym ASym)
{
    if (ASym >= XK_KP_0 && ASym <= XK_KP_9) return TVirtualKey(vkNumpad0 + (ASym - XK_KP_0));
    switch (ASym) {
    case XK_KP_Decimal:
    case XK_KP_Separator: return vkDecimal;
    case XK_KP_Home: return vkHome;
    case XK_KP_End: return vkEnd;
    case XK_KP_Left: return vkLeft;
    case XK_KP_Right: return vkRight;
    case XK_KP_Up: return vkUp;
    case XK_KP_Down: return vkDown;
    case XK_KP_Prior: return vkPrior;
    case XK_KP_Next: return vkNext;
    case XK_KP_Insert: return vkInsert;
    case XK_KP_Delete: return vkDelete;
    case XK_KP_Begin: return vkClear;
    default: return 0;
    }
}

// The code of a Latin letter (either case) or, with ADigits, a digit; 0 for any other symbol.
TVirtualKey LetterOrDigitOf(KeySym ASym, bool ADigits)
{
    if (ASym >= XK_a && ASym <= XK_z) return TVirtualKey(vkA + (ASym - XK_a));
    if (ASym >= XK_A && ASym <= XK_Z) return TVirtualKey(vkA + (ASym - XK_A));
    if (ADigits && ASym >= XK_0 && ASym <= XK_9) return TVirtualKey(vk0 + (ASym - XK_0));
    return 0;
}

// The punctuation a US keyboard has keys of its own for, by the character.
TVirtualKey PunctuationOf(KeySym ASym)
{
    switch (ASym) {
    case XK_comma: return vkComma;
    case XK_period: return vkPeriod;
    case XK_minus: return vkMinus;
    case XK_equal: return vkEqual;
    case XK_semicolon: return vkSemicolon;
    case XK_apostrophe: return vkQuote;
    case XK_slash: return vkSlash;
    case XK_backslash: return vkBackslash;
    case XK_bracketleft: return vkLeftBracket;
    case XK_bracketright: return vkRightBracket;
    case XK_grave: return vkTilde;
    default: return 0;
    }
}

constexpr int LevelsLooked = 4;

KeySym SymAt(Display* ADisplay, unsigned AKeyCode, int AGroup, int ALevel)
{
    return XkbKeycodeToKeysym(ADisplay, KeyCode(AKeyCode), AGroup, ALevel);
}

// How many groups a key has in the keymap: a layout that leaves a key as an
// earlier one has it gives the key fewer groups than the keyboard has.
int GroupsOf(Display* ADisplay, unsigned AKeyCode)
{
    for (int g = XkbNumKbdGroups - 1; g >= 0; --g)
        for (int level = 0; level < LevelsLooked; ++level)
            if (SymAt(ADisplay, AKeyCode, g, level) != NoSymbol) return g + 1;
    return 0;
}

// The group of the key that the keyboard's group AGroup selects: the same
// when the key has it, else the one the server brought it into (wrapped
// round the key's groups, as keymaps have it, or clamped to its last): the
// one whose symbols hold ASym, what the server gave.
int KeysGroup(Display* ADisplay, unsigned AKeyCode, int AGroup, int AGroups, KeySym ASym)
{
    if (AGroup < AGroups) return AGroup;
    const auto holds = [&](int G) {
        for (int level = 0; level < LevelsLooked; ++level)
            if (SymAt(ADisplay, AKeyCode, G, level) == ASym) return true;
        return false;
    };
    for (int g : {AGroup % AGroups, AGroups - 1, 0})
        if (holds(g)) return g;
    return AGroup % AGroups;
}

// Whether the layout of group AGroup has Latin letters of its own: keys of
// that group (not keys it leaves to an earlier layout) that carry one.
bool LayoutHasLatinLetters(Display* ADisplay, int AGroup)
{
    int first = 0, last = 0;
    XDisplayKeycodes(ADisplay, &first, &last);
    for (int code = std::max(first, 8); code <= std::min(last, 255); ++code)
        for (int level = 0; level < 2; ++level)
            if (LetterOrDigitOf(SymAt(ADisplay, unsigned(code), AGroup, level), false)) return true;
    return false;
}

} // namespace

// A key's code as the user sees the key: a key that carries a Latin letter is
// that letter's code and one that carries a digit (on its first two levels:
// French keyboards type digits with Shift) that digit's, wherever the layout
// puts them, so that a shortcut named by its letter is the key with that
// letter on it. A layout without Latin letters (Cyrillic, Greek ...) takes
// the letter the key has in another layout loaded beside it; a layout with
// them never does. The keypad goes by Num Lock. Every other key keeps the
// code of its place; a key at a letter's or a digit's place that carries
// neither takes the code of its punctuation, or none, rather than a letter
// another key carries.
TVirtualKey LayoutKeyOf(void* ADisplay, unsigned AKeyCode, unsigned AState, TVirtualKey APlace)
{
    auto* display = static_cast<Display*>(ADisplay);
    KeySym sym = NoSymbol;
    unsigned int consumed = 0;
    if (!display || AKeyCode < 8 || AKeyCode > 255 ||
        !XkbLookupKeySym(display, KeyCode(AKeyCode), AState, &consumed, &sym))
        return APlace;
    if (const TVirtualKey k = KeypadKeyOf(sym)) return k;
    const int groups = GroupsOf(display, AKeyCode);
    if (groups == 0) return APlace;
    const int layout = XkbGroupForCoreState(AState);
    const int group = KeysGroup(display, AKeyCode, layout, groups, sym);
    for (int level = 0; level < 2; ++level)
        if (const TVirtualKey k = LetterOrDigitOf(SymAt(display, AKeyCode, group, level), true)) return k;
    if (!LayoutHasLatinLetters(display, layout))
        for (int g = 0; g < groups; ++g)
            if (g != group)
                if (const TVirtualKey k = LetterOrDigitOf(SymAt(display, AKeyCode, g, 0), false)) return k;
    if ((APlace >= vkA && APlace <= vkZ) || (APlace >= vk0 && APlace <= vk9))
        return PunctuationOf(SymAt(display, AKeyCode, group, 0));
    return APlace;
}

} // namespace korvane::xinput
