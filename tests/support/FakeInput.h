#pragma once
// Input as a user's keyboard and mouse make it, through the X server's test
// extension on a connection of the test's own: keys by their places (the
// keymap's key names, "AD01" for the key a US keyboard marks Q), buttons,
// pointer moves, and the keyboard group (the layout a desktop's layout
// indicator switches to). The server stamps each event with its state (the
// modifiers, the buttons, the group) and its time, as it does a device's.

#include <memory>
#include <string>

namespace korvane::test {

class TFakeInput {
public:
    // On the display of $DISPLAY.
    TFakeInput();
    ~TFakeInput();
    TFakeInput(const TFakeInput&) = delete;
    TFakeInput& operator=(const TFakeInput&) = delete;

    // Why it cannot send input; empty when it can.
    const std::string& Problem() const { return FProblem; }

    // The key code of the key named AName in the server's keymap; 0 when none is.
    unsigned KeyCode(const std::string& AName) const;
    void Key(unsigned ACode, bool APress);
    // A key pressed and released with the keys AHeld (codes, 0 for none) held round it.
    void Tap(unsigned ACode, unsigned AHeld = 0);
    void Button(unsigned AButton, bool APress);
    // The pointer to AX, AY of the screen.
    void MoveTo(int AX, int AY);
    // The keyboard's group locked (0 the keymap's first layout); how many groups the keymap has.
    void LockGroup(int AGroup);
    int Groups() const;
    // The server's time of the input sent next comes at least AMs later.
    void Pause(int AMs);
    // Where the top left of the X window AId is on the screen.
    bool WindowOrigin(unsigned long AId, int& AX, int& AY) const;
    // Returns once the server has taken everything sent.
    void Sync();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::string FProblem;
};

} // namespace korvane::test
