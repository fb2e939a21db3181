#pragma once
// Forms and the application: a form is the root control of a window (or of a
// headless surface), routes mouse input to its controls with capture while a
// button is held, and paints them. The application owns the forms, runs the
// loop (main-thread queue, timers, window events, painting) and knows whether
// a display is there.
//
// With a display a form shows in a window of the window system whose client
// area is the form's size; the program's one OpenGL context is made current on
// the window to present it. Headless, a form paints into an offscreen frame
// buffer on request and takes synthetic input through the same entry points
// the window uses.

#include <memory>
#include <string>
#include <vector>

#include "Platform.Controls.h"
#include "Platform.Units.h"

namespace korvane {

class TFormWindow;

// What ended a modal form: mrNone while it runs; the others are set by the
// form's buttons (or mrCancel when the form was closed without an answer).
using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2;

// The frame a window system gives a form's window. Sizeable and the tool
// window are resizable; Single and Dialog keep the form's size; a tool
// window is a utility window with a small frame; None has no frame at all.
enum class TFormBorderStyle : uint8_t { None, Single, Sizeable, ToolWindow, SizeToolWin, Dialog };
KORVANE_ENUM_NAMES(TFormBorderStyle, "None", "Single", "Sizeable", "ToolWindow", "SizeToolWin", "Dialog");
// The buttons of the frame: the window menu (and with it the close box), minimise, maximise.
enum TBorderIcon : uint8_t { biSystemMenu, biMinimize, biMaximize };
KORVANE_ENUM_NAMES(TBorderIcon, "biSystemMenu", "biMinimize", "biMaximize");
using TBorderIcons = TSet<TBorderIcon>;
// Where a form's window first shows: where the window system puts it, or
// centred on the work area of the screen (what panels leave free).
enum class TFormPosition : uint8_t { Default, ScreenCenter };
KORVANE_ENUM_NAMES(TFormPosition, "Default", "ScreenCenter");

class TForm : public TControl {
    KORVANE_CLASS(TForm, TControl)

    // A control extent in whole pixels, saturated to an int's range (0 for no number).
    static int ClientExtent(float AValue);

    explicit TForm(TComponent* AOwner);

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& V);
    // The size in whole pixels. A form resource may set the size to any
    // number: beyond what an int holds the answer is its largest value.
    // Setting the whole-pixel size the form already has keeps its exact
    // size, which a resource also writes: reading it back changes nothing.
    int ClientWidth() const { return ClientExtent(Width()); }
    int ClientHeight() const { return ClientExtent(Height()); }
    // A size below the form's minimum is taken as the minimum.
    void SetClientWidth(int V)
    {
        if (V < FMinClientWidth) V = FMinClientWidth;
        if (V != ClientWidth()) SetWidth(float(V));
    }
    void SetClientHeight(int V)
    {
        if (V < FMinClientHeight) V = FMinClientHeight;
        if (V != ClientHeight()) SetHeight(float(V));
    }
    // The smallest client area the form takes, and its window with it (0: no
    // minimum); a smaller form grows to it. Stored as Constraints.MinWidth and
    // Constraints.MinHeight.
    int MinClientWidth() const { return FMinClientWidth; }
    int MinClientHeight() const { return FMinClientHeight; }
    void SetMinClientWidth(int V);
    void SetMinClientHeight(int V);
    TAlphaColor Fill = 0xFF1E1E1E;
    // How the window is framed and placed; read when the window is made (each Show).
    TFormBorderStyle BorderStyle = TFormBorderStyle::Sizeable;
    TBorderIcons BorderIcons{biSystemMenu, biMinimize, biMaximize};
    TFormPosition Position = TFormPosition::Default;

    // Shows the form (a window when the application has a display); OnShow runs.
    void Show();
    // Hides the form; OnClose runs. Closing the main form ends Application.Run.
    void Close();
    bool Showing() const { return FShowing; }
    // Raises the window above the others and gives it the input focus
    // (headless: nothing to raise).
    void BringToFront();

    // Shows the form and serves the application's messages until it has a
    // modal result or is closed (then mrCancel); closes it and answers the
    // result. Headless, the loop runs the same way: whatever answers the form
    // (a queued call, a timer, its own work) runs inside it. While it runs,
    // the forms shown before it take no input (see BlockedByModal) and its
    // window stands above its owner's (see ModalOwner).
    TModalResult ShowModal();
    TModalResult ModalResult() const { return FModalResult; }
    // Setting a result other than mrNone ends the modal loop.
    void SetModalResult(TModalResult V) { FModalResult = V; }
    bool Modal() const { return FModal; }
    // Whether a modal form shown after this one has the input: the form then
    // ignores the mouse, the keys and its window's close requests, and a
    // press on it raises the modal form instead.
    bool BlockedByModal() const;
    // The form whose window this one's is kept above (transient for), read
    // when the window is made: the popup parent when it is showing; for a
    // modal form without one, the modal form it was shown from, else the
    // main form; nil otherwise.
    TForm* ModalOwner() const;
    TForm* PopupParent() const { return FPopupParent; }
    void SetPopupParent(TForm* AForm);
    // Frees the form at the start of the application's next pass of its
    // loop, for code that goes on using the form after asking. A handler of
    // the form or of anything on it may also free the form at once with
    // Free(): what called the handler keeps the form until it returns (see
    // TFreeHold). A form already on its way out is not listed.
    void Release();

    // Input in form client coordinates, from the window or synthetic: the
    // control under the pointer (or the one holding the capture) gets it in
    // its own coordinates. The shift state carries the buttons held. A
    // handler the input reaches may free the control, the form or anything
    // else: the form and the control stay until the call returns, and no
    // further handler of theirs runs.
    // A press of a button goes to the control under the pointer, or to the
    // one holding the capture while another button is held; each button's
    // release goes to the control that took its press (a release whose press
    // this form never took, or that a modal form ended, reaches no control),
    // and the capture lasts until the last button held is released.
    // ATimeMs: when the press was made, on the window system's clock (ms);
    // -1: now, on the default clock. A double click is two presses within
    // DoubleClickMs as the press times tell, however late they are handled.
    void MouseDownAt(TMouseButton AButton, TShiftState AShift, float AX, float AY, int64_t ATimeMs = -1);
    void MouseMoveAt(TShiftState AShift, float AX, float AY);
    void MouseUpAt(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    // A full left click at that point.
    void ClickAt(float AX, float AY);
    TControl* Captured() const { return FCaptured; }
    // A turn of the wheel with the pointer at (AX, AY): the control under the
    // pointer and its parents are offered it first, then the focused control.
    void MouseWheelAt(TShiftState AShift, int AWheelDelta, float AX, float AY);
    // A key (AKeyChar 0) or a character (AKey 0) from the window or synthetic:
    // an open drop-down list, then the focused control, then the form's own
    // OnKeyDown get it; what none consumed does the form's part: Tab and
    // Shift+Tab move the focus, Enter clicks the default button, Escape the
    // cancel button or, in a modal loop without one, answers mrCancel.
    // ARepeat: the window system repeats a key held down; the repeat goes to
    // the control that took the key's press (the focused control when this
    // form never took it, still as a repeat).
    void KeyDownAt(TVirtualKey AKey, char32_t AKeyChar, TShiftState AShift, bool ARepeat = false);
    // Whether the key-down being delivered now is a repeat (for a control
    // that passes keys on and keeps its own record of who took each press,
    // or that acts at a key's press only).
    bool KeyRepeat() const { return FKeyRepeat; }
    // The release of a key, as it was pressed (a key that typed a character
    // is released as that character, AKey 0; of two keys held that went out
    // the same, the later pressed): the control that took its press gets it, then the form's own OnKeyUp when its OnKeyDown had the
    // press, also while a modal form has the input (the press came before
    // it). A release whose press this form never took reaches nothing.
    void KeyUpAt(TVirtualKey AKey, char32_t AKeyChar, TShiftState AShift);
    // The release of a key that went up where the window could not see it
    // (another program had the keyboard), told when the window learns it:
    // its press ends undone, as when the window loses the keyboard (the
    // space bar does not click), and the release goes out as KeyUpAt's.
    void KeyUpUnseenAt(TVirtualKey AKey, char32_t AKeyChar, TShiftState AShift);
    // The pointer left the form's window: the control under it is left at
    // once, or at the release of a button held meanwhile (the control that
    // took the press keeps the mouse until then). Entered: it is back.
    void PointerLeft();
    void PointerEntered();
    // The form's window took the keyboard focus (from the window system):
    // a modal form shown from now on gives the keyboard back here when it closes.
    void WindowActivated();
    // The form's window lost the keyboard focus: the window system releases
    // the keys still held as it goes, which ends their presses with nothing
    // done (the space bar held on a button does not click it).
    void WindowDeactivated();

    // The control with the keyboard focus; nil when none.
    TControl* Focused() const { return FFocused; }
    // Moves the focus to AControl (nil: none), which must be on this form and
    // able to take it; answers whether it has it.
    bool SetFocused(TControl* AControl);
    // Moves the focus to the next (or previous) focusable control with
    // TabStop in Tab's order, wrapping round.
    void SelectNext(bool AForward = true);
    // The focusable controls with TabStop in the order the eye reads them: a
    // control's children after it, siblings from top to bottom and, in a
    // row, from left to right (in tree order where they start at the same
    // place), whatever order their alignment made them in.
    std::vector<TControl*> TabOrder() const;
    // How long (ms) a second press may follow the first to
    // make a double click, and how far it may be from it.
    static constexpr int64_t DoubleClickMs = 500;
    static constexpr float DoubleClickDistance = 4;

    // Paints every control through APainter (the open drop-down list last).
    void PaintControls(TControlPainter& APainter);
    // Renders the form with the GL painter into an offscreen frame buffer and
    // copies the pixels into ABitmap (sized to the form).
    void PaintToBitmap(TBitmap& ABitmap);
    bool NeedsPaint() const { return FNeedsPaint; }
    void InvalidateForm() { FNeedsPaint = true; }
    // Paints the window now (headless: nothing to present).
    void PaintNow();
    // The window, nil when headless or not shown.
    TFormWindow* Window() const { return FWindow.get(); }

    TNotifyEvent OnCreate, OnShow, OnClose;

    // Whether the form is designed in a form resource ("TForm2.form" for
    // TForm2) and cannot do without it: creating such a form through the
    // application raises when the resource is missing or holds nothing.
    virtual bool ExpectsFormResource() const { return false; }

protected:
    void BeforeDestruction() override;
    void Loaded() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void Paint(TControlPainter& APainter, const TRectF& ARect) override;

private:
    friend class TComboBox;
    friend class TApplication;
    void SetDroppedDownList(TComboBox* ACombo) { FDroppedDown = ACombo; }
    TControl* InputTarget(float AX, float AY);
    // The default (or cancel) button that can be clicked now; nil when none.
    TButton* FindButton(bool ADefault) const;
    // Whether input must be dropped because a modal form has it (a press
    // raises that form).
    bool DropInput(bool ARaiseModal);
    // Makes ATarget the control under the pointer, telling the old one it was
    // left and the new one it was entered; false when a handler changed it on.
    bool HoverOver(TControl* ATarget);
    // Ends the press under way without its release (a modal form took it):
    // the control that took it forgets it, and the next press starts anew.
    void EndPress();
    // Ends the presses of the keys held without their releases: each control
    // that took one forgets it (its releases still come, and do nothing).
    void EndKeyPresses();

    std::string FCaption;
    bool FShowing = false, FNeedsPaint = true, FCreated = false, FSwallowUp = false, FModal = false;
    bool FPointerOutside = false, FKeyRepeat = false;
    TModalResult FModalResult = mrNone;
    TControl* FCaptured = nullptr;
    TControl* FHover = nullptr;
    TControl* FFocused = nullptr;
    // Who took the press of each key held down, in the order of the presses:
    // the control focused then (nil when none, or once freed), and whether
    // the form's own OnKeyDown ran.
    struct TKeyHeld {
        TVirtualKey Key;
        char32_t KeyChar;
        TControl* Control;
        bool Form;
    };
    std::vector<TKeyHeld> FKeysHeld;
    // The record of the last press held down that went out as AKey and AKeyChar; end() when none.
    std::vector<TKeyHeld>::iterator KeyHeld(TVirtualKey AKey, char32_t AKeyChar);
    // The control that took the press of each mouse button held down.
    TControl* FButtonOwner[3] = {};
    bool FButtonHeld[3] = {};
    // The last press, for telling a double click.
    TControl* FLastPress = nullptr;
    TMouseButton FLastButton = TMouseButton::mbLeft;
    TPointF FLastPressAt;
    int64_t FLastPressMs = 0;
    // Whether FLastPressMs is on the window system's clock (else the default clock's).
    bool FLastPressTimed = false;
    TComboBox* FDroppedDown = nullptr;
    std::unique_ptr<TFormWindow> FWindow;
    int FMinClientWidth = 0, FMinClientHeight = 0;
    // How many modal loops ran when the form was last shown: the loops
    // started later have the input.
    size_t FModalDepth = 0;
    TForm* FPopupParent = nullptr;
    // While the form runs modally: the form whose window had the keyboard
    // when it was shown, which gets it back at the end (nil once freed).
    TForm* FModalOpener = nullptr;
};

class TApplication : public TComponent {
    KORVANE_CLASS(TApplication, TComponent)

    static TApplication& Instance();

    // Decides the mode: a display when one can be opened (and headless mode was
    // not asked for), else headless.
    void Initialize();
    bool Headless() const { return FHeadless; }
    // Why no display could be opened when one was asked for; empty otherwise.
    const std::string& DisplayProblem() const { return FDisplayProblem; }
    // The window system calls this when its display or a window went away
    // under the program (from whatever thread noticed): says AReason on
    // standard error, stops the program's threads (they may be waiting for a
    // main thread that never serves them again) and ends the process with
    // status 1 without running exit handlers, which could wait for them or
    // call into the lost display.
    [[noreturn]] static void DisplayLost(const std::string& AReason);
    // Asks for headless mode before Initialize (tests, screenshots without a display).
    void SetHeadless(bool V)
    {
        FHeadless = V;
        FModeChosen = true;
        FInitialized = false;
    }

    // Creates a form of AClass owned by the application (the first becomes the
    // main form) and runs its OnCreate.
    TForm* CreateForm(TClass AClass);
    template <class T>
    T* CreateForm()
    {
        return static_cast<T*>(CreateForm(T::StaticClass()));
    }
    TForm* MainForm() const { return FMainForm; }
    // The innermost form in a modal loop; nil when none.
    TForm* ModalForm() const { return FModalForms.empty() ? nullptr : FModalForms.back(); }

    // Shows the main form and runs the loop until it closes or Terminate.
    void Run();
    // One pass of the loop without waiting: window events, the main-thread
    // queue, due timers, painting.
    void ProcessMessages();
    // One pass that first waits up to AMaxWaitMs (real time) for something to do.
    void HandleMessage(int AMaxWaitMs);
    // One pass of a running loop (Run's, a modal form's): waits for something
    // to do until the next timer is due, at most AMaxWaitMs, so that timers
    // keep their rhythm however long the loop idles.
    void HandleMessageUntilTimer(int AMaxWaitMs = LoopWaitMs);
    // How long a running loop waits at most when no timer is due sooner.
    static constexpr int LoopWaitMs = 100;
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Forgets the main form and the terminated state (tests).
    void Reset();

    void AddTimer(TTimer* ATimer);
    void RemoveTimer(TTimer* ATimer);
    // Fires the timers that are due by the default clock.
    void FireTimers();
    // Milliseconds (default clock) until the next timer that can fire is due; -1 when none.
    int64_t NextTimerDelay() const;
    // How many timers the loop keeps in its list (those made and not freed).
    size_t TimerCount() const { return FTimers.size(); }

private:
    explicit TApplication(TComponent* AOwner);
    friend class TForm;
    void FormClosed(TForm* AForm);

    bool FHeadless = true, FModeChosen = false, FInitialized = false, FTerminated = false;
    std::string FDisplayProblem;
    TForm* FMainForm = nullptr;
    std::vector<TTimer*> FTimers;
    // A walk of FireTimers over the timers: the next one to fire and the end
    // of those that were there when it began.
    struct TTimerWalk {
        size_t Next, End;
    };
    // The walks under way, innermost last (a timer's handler may run a modal
    // loop, which fires timers of its own): a timer freed meanwhile leaves the
    // list at once, and each walk steps back over it.
    std::vector<TTimerWalk*> FTimerWalks;
    std::vector<TForm*> FModalForms, FReleased;
    // The form whose window took the keyboard focus last; nil when none (or closed since).
    TForm* FActiveForm = nullptr;
};

inline TApplication& Application() { return TApplication::Instance(); }

// ---------------------------------------------------------------- the window system side
// The window toolkit (GLFW windows, EGL surfaces and the Dear ImGui painter)
// installs itself here at its start-up; a program that does not link it is
// always headless and cannot paint forms into bitmaps.

struct TFormsWindowSystem {
    // Opens the window system; false when no display can be had.
    bool (*OpenDisplay)();
    void (*CloseDisplay)();
    // Waits up to AMaxWaitMs for window events (0: poll) and dispatches them.
    void (*PumpEvents)(int AMaxWaitMs);
    // Wakes a PumpEvents wait from any thread.
    void (*Wake)();
    // Renders a form's controls into a frame buffer of the form's size and
    // reads the pixels back into ABitmap.
    void (*RenderFormToBitmap)(TForm& AForm, TBitmap& ABitmap);
    // Frees the painter's GL resources and its state (at shut-down).
    void (*ReleasePainter)();
    // A window for AForm, sized to its client area.
    std::unique_ptr<TFormWindow> (*CreateWindow)(TForm& AForm);
    // Why the last OpenDisplay failed (the window system's own words).
    std::string (*DisplayProblem)();
    // The refresh rate in Hz of the monitor the windows show on; 0 when it cannot be told.
    int (*RefreshRate)();
};

// nullptr uninstalls. The system must outlive its installation.
void InstallFormsWindowSystem(const TFormsWindowSystem* ASystem);
// The installed window system, or nullptr.
const TFormsWindowSystem* FormsWindowSystem();

// A form's window in the window system.
class TFormWindow {
public:
    virtual ~TFormWindow() = default;
    virtual void SetCaption(const std::string& ACaption) = 0;
    virtual void SetClientSize(int AWidth, int AHeight) = 0;
    // The smallest client area the window may take (0: no minimum); a window
    // system without size limits does without.
    virtual void SetMinClientSize(int AWidth, int AHeight)
    {
        static_cast<void>(AWidth);
        static_cast<void>(AHeight);
    }
    // Paints the form into the window and presents it.
    virtual void Paint() = 0;
    // The last picture the window presented, read back from the GPU now
    // (empty before the first paint).
    virtual void Screenshot(TBitmap& ABitmap) const = 0;
    // The window system's id of the window (an X11 window).
    virtual unsigned long NativeId() const = 0;
    // Raises the window and asks for the input focus.
    virtual void BringToFront() = 0;
};

// The start-up lists of the control trees and of the application (the last
// list a program runs).
const TUnitLayer& PlatformUIUnits();
const TUnitLayer& PlatformApplicationUnits();

} // namespace korvane
