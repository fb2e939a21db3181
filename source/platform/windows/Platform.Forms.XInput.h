#pragma once
// The X side of the forms' input: what the server tells with each input event
// and the window toolkit does not pass on (the modifiers and buttons held, the
// keyboard group, the server's time), matched to the toolkit's callback of
// that same event; and a key's code by the keyboard layout in use.
//
// The displays are Xlib's, passed as void* so that Xlib's macros stay out of
// the includers.

#include <bitset>
#include <optional>

#include "Platform.Controls.h"

namespace korvane::xinput {

// What the server sent with one input event.
struct TXInput {
    int Type = 0;
    unsigned long Window = 0;
    unsigned Detail = 0; // the key code or the button
    unsigned State = 0;
    unsigned long Time = 0;
    int X = 0, Y = 0; // where the pointer was, in the window (pointer events)
    // With a key press: the keys the server had down just before it, as it
    // last told this program (the whole keyboard each time a window of it
    // got the focus or the pointer, then each press and release it was
    // sent). Whether the key itself was down tells the server's repeat of a
    // key held from a new press, which the toolkit cannot: it releases the
    // keys held when the focus goes (the first repeat after it comes back
    // looks like a press to it), and it never sees a release the window was
    // not sent (while another client grabbed the keyboard, or over another
    // client's window with the focus following the pointer), so that a new
    // press looks like a repeat to it. Empty when the server does not tell:
    // a client's copy of an event, or a server that sends a release between
    // a held key's repeats.
    std::optional<std::bitset<256>> KeysDown = std::nullopt;
    // Whether the key code AKeyCode was down before the event; nothing when unknown.
    std::optional<bool> WasDown(unsigned AKeyCode) const
    {
        if (!KeysDown || AKeyCode >= KeysDown->size()) return std::nullopt;
        return (*KeysDown)[AKeyCode];
    }
};

// Notes every input event of ADisplay as Xlib reads it, from now on, in the
// order of Xlib's queue (which is the order the toolkit handles them in).
void NoteInputOf(void* ADisplay);
// Has the server tell which keys are down whenever the X window AWindow gets
// the keyboard focus or the pointer (the key presses' KeysDown rests on it).
// Before the window is mapped.
void NoteKeysDownOnEntry(void* ADisplay, unsigned long AWindow);
// Forgets every note (the display closes).
void ForgetInput();
// Forgets the notes of the events the toolkit has handled: all of them once
// Xlib's queue of ADisplay is empty. Called after each pass over the queue,
// so that the notes never outgrow the events waiting.
void ForgetHandled(void* ADisplay);

// The note of the event the toolkit is handling now, in window AWindow: the
// first note of its kind that also names what the toolkit passed on (the key
// code, the button, the pointer's place); the notes before it are of events
// handled (or dropped) already and go. Nothing for an event the toolkit made
// up. A key press; a button's press or release (AButton 1 to 3); a motion
// or the entry that placed the pointer at AX, AY; an entry; a wheel's
// button (4 to 7).
std::optional<TXInput> TakeKeyPress(unsigned long AWindow, unsigned AKeyCode);
std::optional<TXInput> TakeButton(unsigned long AWindow, bool APress, unsigned AButton);
std::optional<TXInput> TakeMotion(unsigned long AWindow, int AX, int AY);
std::optional<TXInput> TakeEnter(unsigned long AWindow);
std::optional<TXInput> TakeWheel(unsigned long AWindow, unsigned AButton);

// The modifiers and buttons of an X event's state.
TShiftState ShiftOfState(unsigned AState);
// Whether the first Alt key (Mod1) is in an X event's state.
bool AltInState(unsigned AState);
// The keyboard's modifiers and group as the server has them now, for a key
// event whose own the toolkit made up.
unsigned KeyboardStateNow(void* ADisplay);

// A key's code on the keyboard layout in use (the group in AState), as the
// user sees the key; APlace is the code of the key's place on a US keyboard.
TVirtualKey LayoutKeyOf(void* ADisplay, unsigned AKeyCode, unsigned AState, TVirtualKey APlace);

} // namespace korvane::xinput
