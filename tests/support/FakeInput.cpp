/*
 * Sends fake keyboard, button and pointer input through the X test extension on a connection of
 * its own, keeping Xlib types in TImpl so that they stay out of the header. The constructor opens
 * the display, checks for the extension and fetches the keymap with its key names, leaving the
 * first step that fails in FProblem. Events go out stamped CurrentTime, so the server gives them
 * its own time and state.
 */
#include "FakeInput.h"

#include <chrono>
#include <cstring>
#include <thread>

// Last: Xlib's macros (None, Bool ...) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace korvane::test {

struct TFakeInput::TImpl {
    Display* Connection = nullptr;
    XkbDescPtr Keymap = nullptr;
    ~TImpl()
    {
        // The keyboard description is freed with all its parts while the connection it came from
        // is still open.
        if (Keymap) XkbFreeKeyboard(Keymap, 0, True);
        if (Connection) XCloseDisplay(Connection);
    }
};

TFakeInput::TFakeInput() : FImpl(std::make_unique<TImpl>())
{
    FImpl->Connection = XOpenDisplay(nullptr);
    if (!FImpl->Connection) {
        FProblem = "cannot open the display";
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(FImpl->Connection, &event, &error, &major, &minor)) {
        FProblem = "the X server has no test extension";
        return;
    }
    FImpl->Keymap = XkbGetMap(FImpl->Connection, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!FImpl->Keymap || XkbGetNames(FImpl->Connection, XkbKeyNamesMask, FImpl->Keymap) != Success)
        FProblem = "the X server tells no keymap";
}

// Defaulted here, where TImpl is complete, so that the unique_ptr can delete it.
TFakeInput::~TFakeInput() = default;

unsigned TFakeInput::KeyCode(const std::string& AName) const
{
    const XkbDescPtr map = FImpl->Keymap;
    if (!map || !map->names || !map->names->keys) return 0;
    for (int code = map->min_key_code; code <= map->max_key_code; ++code)
        if (std::string(map->names->keys[code].name, strnlen(map->names->keys[code].name, XkbKeyNameLength)) == AName)
            return unsigned(code);
    return 0;
}

void TFakeInput::Key(unsigned ACode, bool APress)
{
    XTestFakeKeyEvent(FImpl->Connection, ACode, APress ? True : False, CurrentTime);
}

void TFakeInput::Tap(unsigned ACode, unsigned AHeld)
{
    // The held key goes down first and up last, so the server puts its modifier into the state of
    // both events of ACode.
    if (AHeld) Key(AHeld, true);
    Key(ACode, true);
    Key(ACode, false);
    if (AHeld) Key(AHeld, false);
}

void TFakeInput::Button(unsigned AButton, bool APress)
{
    XTestFakeButtonEvent(FImpl->Connection, AButton, APress ? True : False, CurrentTime);
}

void TFakeInput::MoveTo(int AX, int AY)
{
    XTestFakeMotionEvent(FImpl->Connection, DefaultScreen(FImpl->Connection), AX, AY, CurrentTime);
}

void TFakeInput::LockGroup(int AGroup)
{
    XkbLockGroup(FImpl->Connection, XkbUseCoreKbd, unsigned(AGroup));
    // XSync returns once the lock is in effect, so input sent after this call sees the new group.
    XSync(FImpl->Connection, False);
}

int TFakeInput::Groups() const
{
    // The controls are fetched again on each call, so a keymap change made after construction is
    // counted.
    if (!FImpl->Keymap || XkbGetControls(FImpl->Connection, XkbGroupsWrapMask, FImpl->Keymap) != Success ||
        !FImpl->Keymap->ctrls)
        return 0;
    return FImpl->Keymap->ctrls->num_groups;
}

void TFakeInput::Pause(int AMs)
{
    // Input the user makes a while apart: the server stamps what comes next
    // later (what was sent before has its time of now).
    Sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
}

bool TFakeInput::WindowOrigin(unsigned long AId, int& AX, int& AY) const
{
    Window child = 0;
    // Translates the window's (0, 0) into root-window coordinates; the result is false when the
    // call returns 0.
    return XTranslateCoordinates(FImpl->Connection, AId, DefaultRootWindow(FImpl->Connection), 0, 0, &AX, &AY,
                                 &child) != 0;
}

void TFakeInput::Sync() { XSync(FImpl->Connection, False); }

} // namespace korvane::test
