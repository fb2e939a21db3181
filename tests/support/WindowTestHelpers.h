#pragma once
// Helpers of the tests that show windows: serving the application's messages
// while waiting for an event, and asking the X server about a window.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "WaitLimit.h"

namespace korvane::test {

// Serves the application's messages until ACondition holds, and says whether
// it came to hold. ALimit only bounds a failing wait: a passing test waits for
// its event, never for the limit.
bool ServeUntil(const std::function<bool()>& ACondition,
                std::chrono::milliseconds ALimit = FailingWaitLimit);

// Whether the X window AId is viewable (mapped, on mapped parents), as the
// X server sees it: input sent to it before then goes to the root window.
bool WindowViewable(unsigned long AId);

// Asks the window AId to close as a window manager's close button does (a
// WM_DELETE_WINDOW message); false when the display cannot be opened.
bool SendDeleteWindow(unsigned long AId);

// Destroys the window AId from a connection of its own, as another client
// does; false when the display cannot be opened.
bool DestroyWindowAsAnotherClient(unsigned long AId);

// Frees the pixmap AId, which is none, on a connection of its own and waits
// for the server's answer: the error it answers with (BadPixmap) reaches the
// X error handler the program has installed.
void FreeNoPixmap(unsigned long AId);

// Pings the window AId as a window manager does (_NET_WM_PING) and says
// whether its program answered within ALimit. The program answers as it
// reads the ping from its queue of events: everything the window system sent
// it before has been read by then, and is handled in that pass of its loop.
bool WindowAnswersPing(unsigned long AId, std::chrono::milliseconds ALimit = FailingWaitLimit);

// Whether the window manager of the display answers a frame request
// (_NET_REQUEST_FRAME_EXTENTS) for a window of its own within ALimit: what
// shows that its event loop runs. A window manager that has put up its check
// window may still be starting, and drops what it is sent until it is done.
bool WindowManagerAnswersFrameRequests(std::chrono::milliseconds ALimit);

// What a window manager that went may leave on the root: a
// _NET_SUPPORTING_WM_CHECK naming a window that is gone (AWindowGone) or,
// its id taken again, a window that is no check window. Set on a connection
// of its own, which keeps that window while the object lives; the property
// goes with the object if it is still there.
class TStaleWindowManagerCheck {
public:
    explicit TStaleWindowManagerCheck(bool AWindowGone);
    ~TStaleWindowManagerCheck();
    TStaleWindowManagerCheck(const TStaleWindowManagerCheck&) = delete;
    TStaleWindowManagerCheck& operator=(const TStaleWindowManagerCheck&) = delete;
    // Why it could not be set; empty when it was.
    const std::string& Problem() const { return FProblem; }
    // Whether the root has the property still.
    bool StillThere() const;

private:
    void* FConnection = nullptr;
    std::string FProblem;
};

// Another program on the display, on a connection of its own: it grabs the
// keyboard as a password prompt or a screenshot tool does, puts up a plain
// window of its own, or hands the focus to whatever window is under the
// pointer (as a bare server does without a window manager). Each call
// returns once the server has done it.
class TOtherClient {
public:
    TOtherClient();
    ~TOtherClient();
    TOtherClient(const TOtherClient&) = delete;
    TOtherClient& operator=(const TOtherClient&) = delete;
    // Why it could not connect; empty when it did.
    const std::string& Problem() const { return FProblem; }
    // Whether the server gave it the keyboard.
    bool GrabKeyboard();
    void UngrabKeyboard();
    // A window of its own at AX, AY of the screen, mapped above the others
    // (no window manager frames or moves it); its id, 0 when it never became viewable.
    unsigned long ShowWindow(int AX, int AY, int AWidth, int AHeight);
    // The keyboard goes to the window under the pointer from now on.
    void FocusFollowsPointer();

private:
    void* FConnection = nullptr;
    std::string FProblem;
};

// A stand-in for a window manager on a bare X server, on a connection and a
// thread of its own: it announces a check window and the frame request, and
// answers frame requests with AFrame (left, right, top, bottom) once it has
// dropped the first ADropped of them, as a window manager still starting (or
// one that never answers) does; AnswerDropped gives the dropped ones their
// frame late. It maps no window and draws no frame. The root's properties go
// with it.
class TFrameRequestStandIn {
public:
    TFrameRequestStandIn(const int (&AFrame)[4], int ADropped);
    ~TFrameRequestStandIn();
    TFrameRequestStandIn(const TFrameRequestStandIn&) = delete;
    TFrameRequestStandIn& operator=(const TFrameRequestStandIn&) = delete;
    // Why it could not start; empty when it runs.
    const std::string& Problem() const { return FProblem; }
    // How many frame requests came.
    int Requests() const { return FRequests.load(); }
    // Sets the frame of the windows whose requests it dropped, and returns
    // once it has.
    void AnswerDropped();

private:
    static constexpr char Stop = 1, Answer = 2;
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::string FProblem;
    std::atomic<int> FRequests{0}, FLateAnswers{0};
};

} // namespace korvane::test
