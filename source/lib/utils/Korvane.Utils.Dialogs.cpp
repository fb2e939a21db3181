#include "Korvane.Utils.Dialogs.h"

#include <utility>

#include "Platform.Log.h"
#include "Platform.Threads.h"

namespace korvane {

namespace {
TLoggingForm::TOpenProc& OpenProc()
{
    static TLoggingForm::TOpenProc proc;
    return proc;
}

TLoggingForm* GReusedLog = nullptr;

} // namespace

// ---------------------------------------------------------------- TLoggingForm

TLoggingForm::TLoggingForm(TComponent* AOwner) : TForm(AOwner)
{
    SetClientWidth(640);
    SetClientHeight(280);
    BorderStyle = TFormBorderStyle::SizeToolWin;
    Position = TFormPosition::ScreenCenter;
    FMemo = new TMemo(this);
    FMemo->SetParentComponent(this);
    FMemo->SetAlign(TAlignLayout::Client);
    SetMargins(FMemo, 4, 4, 4, 4);
    FMemo->ReadOnly = true;
    FMemo->FontSize = 10;
    FMemo->FontFamily = "Consolas";
}

KORVANE_IMPLEMENT_CLASS(TLoggingForm, "Korvane.Utils.Dialogs")

void TLoggingForm::BeforeDestruction()
{
    if (GReusedLog == this) GReusedLog = nullptr;
    TForm::BeforeDestruction();
}

TLoggingForm* TLoggingForm::Reused() { return GReusedLog; }

TLoggingForm::TOpenProc TLoggingForm::SetOpenProc(TOpenProc AProc)
{
    return std::exchange(OpenProc(), std::move(AProc));
}

void TLoggingForm::Open(const std::string& ATitle, const std::string& AMessage, bool AReuse)
{
    if (const TOpenProc& proc = OpenProc()) {
        proc(ATitle, AMessage, AReuse);
        return;
    }
    TLoggingForm* form = AReuse ? GReusedLog : nullptr;
    if (!form) {
        form = new TLoggingForm(&Application());
        if (AReuse) GReusedLog = form;
        // A window of its own goes for good when it is closed.
        else form->OnClose = [form](TObject*) { form->Release(); };
    }
    form->SetCaption(ATitle);
    form->FMemo->SetText(AMessage);
    form->Show();
    // Shown again or anew, the window comes to the front with its new text.
    form->BringToFront();
    form->InvalidateForm();
    // Without a display nobody sees the window: the text must not be lost.
    if (Application().Headless()) Log::d("%s\r\n%s", ATitle, AMessage);
}

// ---------------------------------------------------------------- TProgressForm

// Waits on the default clock, then hands the work to the main thread.
class TProgressForm::TStarter : public TThread {
public:
    explicit TStarter(TProgressForm* AForm) : FForm(AForm) {}

protected:
    void Execute() override
    {
        if (!SleepFor(StartDelayMs)) return;
        TProgressForm* form = FForm;
        Synchronize([form] { form->RunWork(); });
    }

private:
    TProgressForm* FForm;
};

TProgressForm::TProgressForm(TComponent* AOwner) : TForm(AOwner)
{
    SetClientWidth(400);
    SetClientHeight(168);
    BorderStyle = TFormBorderStyle::Single;
    BorderIcons = TBorderIcons();
    Position = TFormPosition::ScreenCenter;
    FBar = new TProgressBar(this);
    FBar->SetParentComponent(this);
    FBar->SetAlign(TAlignLayout::Bottom);
    FBar->SetHeight(20);
    SetMargins(FBar, 16, 0, 16, 16);
    FBar->SetRange(0, 100);
    FLabel = new TLabel(this);
    FLabel->SetParentComponent(this);
    FLabel->SetAlign(TAlignLayout::Client);
    FLabel->TextAlign = TTextAlign::Center;
    OnShow = [this](TObject*) { StartWork(); };
    // The window offers no way to stop the work: Escape does not answer it.
    OnKeyDown = [](TObject*, TVirtualKey& AKey, char32_t&, TShiftState) {
        if (AKey == vkEscape) AKey = 0;
    };
    // Closing only hides the window (Open runs the work that has not started
    // yet): the starter thread is left alone here, since the work itself,
    // running on this thread for it, may be what handles the close.
}

KORVANE_IMPLEMENT_CLASS(TProgressForm, "Korvane.Utils.Dialogs")

void TProgressForm::BeforeDestruction()
{
    // A window going away runs no work, not even one handed over just now.
    FWorkDone = true;
    StopStarter();
    TForm::BeforeDestruction();
}

void TProgressForm::SetProgress(double AFraction)
{
    const double v = AFraction > 1 ? 1 : AFraction;
    // NaN compares false and is ignored with the smaller values.
    if (!(v > FProgress)) return;
    FProgress = v;
    const float before = FBar->Value();
    FBar->SetValue(float(v * 100));
    // The work runs on the main thread, which paints only between messages:
    // the window is painted here when the bar has moved by a whole percent.
    if (FRunning && Window() && int(FBar->Value()) != int(before)) PaintNow();
}

void TProgressForm::StartWork()
{
    if (FStarter || FWorkDone) return;
    FStarter = new TStarter(this);
    FStarter->Start();
}

void TProgressForm::StopStarter()
{
    // Never while the work runs: the starter waits in its synchronous call
    // for the work to return, and freeing it waits for the thread.
    if (FRunning) return;
    TStarter* starter = std::exchange(FStarter, nullptr);
    if (!starter) return;
    starter->Terminate();
    // Freeing waits for the thread, serving the main-thread queue meanwhile:
    // a start already handed over runs the work here.
    starter->Free();
}

void TProgressForm::RunWork()
{
    if (FWorkDone) return;
    FWorkDone = true;
    FRunning = true;
    std::string failure;
    try {
        if (FProc) FProc(this);
        SetProgress(1);
    } catch (const Exception& e) {
        failure = "<ERROR> " + e.Message();
    } catch (...) {
        // Not ours to report: Open raises it again once the window is gone.
        FForeignError = std::current_exception();
    }
    FRunning = false;
    if (!failure.empty()) {
        Log::d(failure);
        ShowMessage(failure);
    }
    FLabel->SetText("Done");
    SetModalResult(mrOk);
}

void TProgressForm::Open(const std::string& AText, TProc AProc)
{
    std::exception_ptr foreign;
    {
        auto* form = new TProgressForm(&Application());
        // The work (or anything the loop serves) may free the window: it
        // stays until this is over, which then runs nothing more of it.
        TFreeHold hold(form);
        TScopeGuard free([form] { form->Free(); });
        form->SetCaption(AText);
        form->FLabel->SetText(AText);
        form->FProc = std::move(AProc);
        form->ShowModal();
        // Closed before its start: the caller still gets its work done, at
        // once and without the window.
        if (!hold.Freeing()) {
            form->StopStarter();
            form->RunWork();
        }
        foreign = form->FForeignError;
    }
    if (foreign) std::rethrow_exception(foreign);
}

// ---------------------------------------------------------------- message box

TMessageForm::TMessageForm(TComponent* AOwner) : TForm(AOwner)
{
    SetClientWidth(400);
    SetClientHeight(140);
    BorderStyle = TFormBorderStyle::Dialog;
    BorderIcons = TBorderIcons{biSystemMenu};
    Position = TFormPosition::ScreenCenter;
    FOKButton = new TButton(this);
    FOKButton->SetParentComponent(this);
    FOKButton->SetText("OK");
    FOKButton->SetAlign(TAlignLayout::Bottom);
    FOKButton->SetHeight(28);
    SetMargins(FOKButton, 150, 8, 150, 12);
    FOKButton->ModalResult = mrOk;
    // Enter and Escape answer the box as OK does.
    FOKButton->Default = true;
    FOKButton->Cancel = true;
    FLabel = new TLabel(this);
    FLabel->SetParentComponent(this);
    FLabel->SetAlign(TAlignLayout::Client);
    SetMargins(FLabel, 12, 12, 12, 0);
    FLabel->TextAlign = TTextAlign::Center;
}

KORVANE_IMPLEMENT_CLASS(TMessageForm, "Korvane.Utils.Dialogs")

void ShowMessage(const std::string& AMessage)
{
    if (Application().Headless()) {
        Log::d(AMessage);
        return;
    }
    auto* form = new TMessageForm(&Application());
    TScopeGuard free([form] { form->Free(); });
    form->SetCaption("Message");
    form->Label()->SetText(AMessage);
    form->ShowModal();
}

} // namespace korvane
