#pragma once
// Small utility windows of the framework, built in code on the platform's
// forms: the log window, which shows a text a designer needs to read (such as
// the compiler's message for a material whose shader does not build while it
// is being designed); the progress window, which runs a piece of work on the
// main thread while it is shown; and the message box.
//
// With a display they are windows; headless they are the same forms without a
// window, so programs and tests without a display run them too. A headless
// message box has nobody to answer it: its text goes to the debug log.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "Platform.Forms.h"
#include "Platform.StdCtrls.h"

namespace korvane {

class TLoggingForm : public TForm {
    KORVANE_CLASS(TLoggingForm, TForm)
    explicit TLoggingForm(TComponent* AOwner);

    // Shows AMessage in a non-modal window titled ATitle. With AReuse the one
    // reused log window shows it (made at its first use, hidden when closed,
    // kept to the end of the program); without, a new window that frees
    // itself when closed.
    static void Open(const std::string& ATitle, const std::string& AMessage, bool AReuse);
    using TOpenProc = std::function<void(const std::string& ATitle, const std::string& AMessage, bool AReuse)>;
    // Installs a procedure that Open calls instead of showing a window (a
    // caller's tests watch what would be shown) and returns the previous one;
    // an empty procedure brings the window back.
    static TOpenProc SetOpenProc(TOpenProc AProc);
    // The reused log window; nil before the first Open with AReuse.
    static TLoggingForm* Reused();

    TMemo* Memo() const { return FMemo; }

protected:
    void BeforeDestruction() override;

private:
    TMemo* FMemo = nullptr;
};

class TProgressForm : public TForm {
    KORVANE_CLASS(TProgressForm, TForm)
    explicit TProgressForm(TComponent* AOwner);

    using TProc = std::function<void(TProgressForm* AWindow)>;
    // How long the window shows before the work starts (default clock), so
    // that it is painted first.
    static constexpr int64_t StartDelayMs = 1000;

    // Shows a window with AText modally and runs AProc(window) on the main
    // thread once StartDelayMs have passed; returns when the window has
    // closed and AProc has run. The window offers no cancel: Escape does
    // nothing, and closing it (from the window manager, or AProc's own
    // messages) only hides it; AProc still runs, at once when it had not
    // started. A failure of AProc (an Exception) is written to the debug log and
    // shown in a message box as "<ERROR> " and its message, and not raised
    // again; any other exception ends the window and is raised again here.
    static void Open(const std::string& AText, TProc AProc);

    const std::string& Text() const { return FLabel->Text(); }
    // How far the work is, 0 to 1. The bar only moves forward: a smaller
    // value than the one shown is ignored, values beyond 0..1 are clamped.
    // Work that finishes without failure ends at 1. While the work runs, the
    // window is painted each time the bar moves by a whole percent.
    double Progress() const { return FProgress; }
    void SetProgress(double AFraction);
    TLabel* Label() const { return FLabel; }
    TProgressBar* Bar() const { return FBar; }
    // Whether the work has run (it runs once).
    bool WorkDone() const { return FWorkDone; }

protected:
    void BeforeDestruction() override;

private:
    class TStarter;
    void StartWork();
    void RunWork();
    void StopStarter();

    TLabel* FLabel = nullptr;
    TProgressBar* FBar = nullptr;
    TProc FProc;
    TStarter* FStarter = nullptr;
    double FProgress = 0;
    bool FWorkDone = false;
    // Whether the work is running now (inside the starter's synchronous call).
    bool FRunning = false;
    std::exception_ptr FForeignError;
};

// A modal box with AMessage and an OK button; headless, AMessage goes to the
// debug log.
void ShowMessage(const std::string& AMessage);

class TMessageForm : public TForm {
    KORVANE_CLASS(TMessageForm, TForm)
    explicit TMessageForm(TComponent* AOwner);
    TLabel* Label() const { return FLabel; }
    TButton* OKButton() const { return FOKButton; }

private:
    TLabel* FLabel = nullptr;
    TButton* FOKButton = nullptr;
};

} // namespace korvane
