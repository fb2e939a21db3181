// What something beneath a call still uses stays until that is over, also
// when its free is asked inside a destruction, itself run by the deletion of
// a free that waited: by a call a worker leaves for the join of its thread,
// by the destruction's own clean-up (an override, the destructor, a
// listener's notification), by the close handler of a form the destruction
// shows modally, or by the drain beside it. A modal form, a dialog and its
// owner, a clicked button and its form, a firing timer and its form, a
// released form and its owner, each stays while it is in use.

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "HeldFreeWalk.h"
#include "Platform.Dialogs.h"
#include "Platform.StdCtrls.h"

using namespace korvane;
using namespace korvane::test;
using namespace korvane::test::heldfree;

namespace {

class HeldFree : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartHeadlessApplication();
        // The file a user takes in a dialog.
        std::ofstream(FFolder.Path("taken.txt")) << "x";
    }
    void TearDown() override { EndHeadlessApplication(true); }

    // An open dialog's Execute and its modal form; the user takes the file
    // (AAccept) or cancels.
    THolder Dialog(const char* AName, bool AAccept) const
    {
        return {AName, false, [this, AAccept](THolding& h) {
                    auto* owner = new TForm(&Application());
                    auto* dialog = new TOpenDialog(owner);
                    dialog->InitialDir = FFolder.Folder().string();
                    h.Held = dialog;
                    h.Along = owner;
                    h.FindForm = [] {
                        for (int i = 0; i < Application().ComponentCount(); ++i)
                            if (auto* f = dynamic_cast<TOpenDialogForm*>(Application().Components(i))) return f;
                        return static_cast<TOpenDialogForm*>(nullptr);
                    };
                    // The file is the program's only when nothing of the dialog went.
                    h.Hold = [dialog, taken = AAccept && h.Victim == TVictim::Unrelated] {
                        EXPECT_EQ(dialog->Execute(), taken);
                    };
                    h.Finish = [AAccept] {
                        auto* f = dynamic_cast<TOpenDialogForm*>(Application().ModalForm());
                        if (!f || f->Freeing()) return;
                        if (!AAccept) {
                            f->SetModalResult(mrCancel);
                            return;
                        }
                        f->NameEdit()->SetText("taken.txt");
                        EXPECT_TRUE(f->Accept());
                    };
                }};
    }

    const THolder FModal{"a modal loop", false, [](THolding& h) {
                             auto* keeper = new TComponent(&Application());
                             auto* modal = new TForm(keeper);
                             h.Held = h.Form = modal;
                             h.Along = keeper;
                             h.Hold = [modal] { modal->ShowModal(); };
                             h.Finish = [modal] {
                                 if (!modal->Freeing()) modal->SetModalResult(mrOk);
                             };
                         }};
    const THolder FDialog = Dialog("a dialog the user cancels", false);
    const THolder FAccepted = Dialog("a dialog whose file the user takes", true);
    const THolder FClick{"a click that pumps messages", false, [](THolding& h) {
                             auto* clicked = new TForm(&Application());
                             clicked->SetClientWidth(100);
                             clicked->SetClientHeight(100);
                             auto* panel = new TPanel(clicked);
                             panel->SetParent(clicked);
                             panel->SetBounds(0, 0, 100, 100);
                             auto* button = new TButton(clicked);
                             button->SetParent(panel);
                             button->SetBounds(10, 10, 40, 40);
                             h.Held = button;
                             h.Along = panel;
                             h.Form = clicked;
                             clicked->Show();
                             button->OnClick = [finished = h.Finished](TObject*) {
                                 while (!*finished) Application().HandleMessage(100);
                             };
                             h.Hold = [clicked] { clicked->ClickAt(20, 20); };
                         }};
    // A modal loop inside another form's modal loop: the inner form goes
    // once the call that ran its loop returned.
    const THolder FNested{"a nested modal loop", false, [](THolding& h) {
                              auto* outer = new TForm(&Application());
                              auto* inner = new TForm(outer);
                              h.Held = h.Form = inner;
                              h.Along = outer;
                              h.PostsStart = true;
                              h.Hold = [outer, inner, start = h.Start] {
                                  PostFromThread([inner, outer, start] {
                                      PostFromThread(*start);
                                      inner->ShowModal();
                                      if (!outer->Freeing()) outer->SetModalResult(mrOk);
                                  });
                                  outer->ShowModal();
                              };
                              h.Finish = [] {
                                  if (TForm* f = Application().ModalForm(); f && !f->Freeing())
                                      f->SetModalResult(mrOk);
                              };
                              h.GoneOnReturn = [](TVictim v) { return v != TVictim::Along; };
                          }};
    // The free of a released form the joiner is on: it and its owner go
    // once its destruction is over.
    const THolder FReleased{"a released form's free", true, [](THolding& h) {
                                auto* owner = new TForm(&Application());
                                auto* released = new TForm(owner);
                                h.Held = h.Form = released;
                                h.Along = owner;
                                h.JoinerOwner = h.Released = released;
                                h.Hold = [finished = h.Finished] {
                                    while (!*finished) Application().HandleMessage(100);
                                };
                                h.GoneOnReturn = [](TVictim) { return true; };
                            }};
    // A timer whose handler pumps messages; what frees the joiner starts
    // inside it. Its firing is a call of the loop: what it freed went when
    // it returned.
    const THolder FTimer{"a timer's firing that pumps messages", false, [this](THolding& h) {
                             auto* timed = new TForm(&Application());
                             auto* keeper = new TComponent(timed);
                             auto* timer = new TTimer(keeper);
                             h.Held = timer;
                             h.Along = keeper;
                             h.Form = timed;
                             timer->SetInterval(1);
                             timer->OnTimer = [finished = h.Finished, start = h.Start](TObject* ASender) {
                                 static_cast<TTimer*>(ASender)->SetEnabled(false);
                                 PostFromThread(*start);
                                 while (!*finished) Application().HandleMessage(100);
                             };
                             h.PostsStart = true;
                             h.Hold = [this] {
                                 FClock.AdvanceMilliseconds(1);
                                 Application().HandleMessage(0);
                             };
                             h.GoneOnReturn = [](TVictim) { return true; };
                         }};

    TManualClock FClock{1000 * TClock::TicksPerSecond};
    TDefaultClockScope FClockScope{&FClock};
    TempFolder FFolder;
};

// The cases as reported: a modal form, a dialog's owner and a clicked
// button's form freed by a call a thread leaves for its join, the join's
// component freed by a timer or going with its released form.
TEST_F(HeldFree, AFreeServedInAJoinWaitsForWhatAHoldBeneathKeeps)
{
    for (const TTrigger trigger : {TTrigger::Timer, TTrigger::Release}) {
        RunCase({&FModal, trigger, TAsker::Queued, TVictim::Held}, FClock);
        RunCase({&FDialog, trigger, TAsker::Queued, TVictim::Along}, FClock);
        RunCase({&FClick, trigger, TAsker::Queued, TVictim::Form}, FClock);
    }
}

// A component's clean-up frees a form it made but does not own while that
// form is in use: it runs its modal loop, it is the form of a button whose
// click pumps messages, it owns a dialog whose file the user takes. The
// component goes by a timer, a posted call or its form's release; its
// clean-up is an override, its destructor, a listener's notification or the
// close of a form it shows modally, which frees itself as it closes.
TEST_F(HeldFree, AFreeAskedInADestructionWaitsForWhatAHoldBeneathKeeps)
{
    const std::pair<const THolder*, TVictim> held[] = {
        {&FModal, TVictim::Held}, {&FClick, TVictim::Form}, {&FAccepted, TVictim::Along}};
    for (const auto& [holder, victim] : held)
        for (const TTrigger trigger : {TTrigger::Posted, TTrigger::Timer, TTrigger::Release})
            for (const TAsker asker : {TAsker::Override, TAsker::Destructor, TAsker::Notification, TAsker::OnClose}) {
                RunCase({holder, trigger, asker, victim}, FClock);
                if (HasFatalFailure()) return;
            }
}

// Every holder crossed with every way the joiner goes, everyone who asks for
// the victim's free and every victim: a few seeded picks in the suite, all of
// them in a deep run.
TEST_F(HeldFree, AWalkOfHoldersServedCallsAndVictims)
{
    Walk({FModal, FDialog, FClick, FNested, FReleased, FAccepted, FTimer}, FClock, 20261214, 12);
}

} // namespace
