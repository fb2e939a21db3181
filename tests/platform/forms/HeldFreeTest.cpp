// What something beneath a call still uses stays until that is over, also
// when its free is asked inside a destruction, itself run by the deletion of
// a free that waited: by a call a worker leaves for the join of its thread,
// by the destruction's own clean-up (an override, the destructor, a
// listener's notification), by the close handler of a form the destruction
// shows modally, or by the drain beside it. A modal form, a dialog and its
// owner, a clicked button and its form, a firing timer and its form, a
// released form and its owner, each stays while it is in use.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "GoneWatch.h"
#include "HeadlessApplication.h"
#include "Platform.Controls.h"
#include "Platform.Dialogs.h"
#include "Platform.StdCtrls.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// Who asks for the victim's free while the asking component goes.
enum class TAsker {
    // The thread the component joins on its way out reaches the main thread
    // while it is joined:
    Queued,       // a call posted with TThread::Queue
    Synchronized, // a call it waits for, as a frame timer's tick
    Frame,        // a queued call that paints another form (a frame of it)
    // The destruction itself:
    Override,     // its BeforeDestruction override
    Destructor,   // its destructor
    Notification, // a listener's Notification(opRemove) of it
    OnClose,      // the OnClose of a form it shows modally, a form that frees itself when closed
    // Beside it:
    Drain,        // the drain that deletes it, which the same handler left the victim's free to
};

bool Joins(TAsker AAsker) { return AAsker <= TAsker::Frame; }

// A thread that, told to end, leaves one call for the main thread and ends.
class TLeavingThread : public TThread {
public:
    TLeavingThread(TAsker AServed, std::function<void()> ACall) : FServed(AServed), FCall(std::move(ACall))
    {
        SetStopsWhenAbandoned();
    }

protected:
    void Execute() override
    {
        while (SleepFor(3600 * 1000)) {
        }
        if (FServed == TAsker::Synchronized) Synchronize(FCall);
        else
            Queue(FCall);
    }

private:
    TAsker FServed;
    std::function<void()> FCall;
};

// A component that, on its way out, runs the call that frees the victim, as
// its asker asks: it joins a thread, as a skill system joins its levelling
// thread (the join serves the call the thread leaves), calls it from its
// clean-up or shows a form modally whose close calls it. Then AfterJoin runs.
class TJoiner : public TComponent {
public:
    TJoiner(TComponent* AOwner, TAsker AAsker, std::function<void()> ACall, std::function<void()> AAfterJoin)
        : TComponent(AOwner), FAsker(AAsker), FCall(std::move(ACall)), FAfterJoin(std::move(AAfterJoin))
    {
        if (Joins(FAsker)) {
            FThread = new TLeavingThread(FAsker, FCall);
            FThread->Start();
        }
    }
    ~TJoiner() override
    {
        if (FAsker == TAsker::Destructor) Ask();
    }

protected:
    void BeforeDestruction() override
    {
        if (Joins(FAsker)) {
            FThread->Free();
            FAfterJoin();
        } else if (FAsker == TAsker::Override || FAsker == TAsker::Drain) {
            Ask();
        } else if (FAsker == TAsker::OnClose) {
            auto* closer = new TForm(&Application());
            closer->OnClose = [this, closer](TObject*) {
                FCall();
                closer->Free();
            };
            PostFromThread([closer] { closer->SetModalResult(mrOk); });
            closer->ShowModal();
            FAfterJoin();
        }
        TComponent::BeforeDestruction();
    }

private:
    void Ask()
    {
        // The drain asked for the victim's free before it deleted this.
        if (FAsker != TAsker::Drain) FCall();
        FAfterJoin();
    }

    TAsker FAsker;
    TLeavingThread* FThread = nullptr;
    std::function<void()> FCall;
    std::function<void()> FAfterJoin;
};

// A component told of the joiner's removal, which then frees the victim.
class TListener : public TComponent {
public:
    TListener(TComponent* AJoiner, std::function<void()> ACall, std::function<void()> AAfterJoin)
        : TComponent(nullptr), FJoiner(AJoiner), FCall(std::move(ACall)), FAfterJoin(std::move(AAfterJoin))
    {
        FreeNotification(AJoiner);
    }

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override
    {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation != opRemove || AComponent != FJoiner) return;
        FCall();
        FAfterJoin();
    }

private:
    TComponent* const FJoiner;
    std::function<void()> FCall;
    std::function<void()> FAfterJoin;
};

// What is beneath the drain that deletes the joiner, still using something.
enum class THolder {
    Modal,    // a form's modal loop
    Dialog,   // an open dialog's Execute, and its modal form; the user cancels
    Click,    // a button's click handler that keeps the program alive with messages
    Nested,   // a modal loop inside another form's modal loop
    Released, // the free of a form that was released (the joiner is on it)
    Accepted, // an open dialog's Execute whose file the user takes
    Timer,    // a timer's handler that keeps the program alive with messages
};
// How the joiner's free is asked for.
enum class TTrigger {
    Posted,  // a posted call frees it
    Timer,   // a timer frees it
    Release, // its form is released
};
// What the call served in the join frees.
enum class TVictim {
    Held,      // what the holder holds
    Along,     // what frees the held one along (its owner or parent)
    Form,      // the held one's form
    Unrelated, // a form nothing holds
};

struct TCase {
    THolder Holder;
    TTrigger Trigger;
    TAsker Asker;
    TVictim Victim;
};

std::string Describe(const TCase& c)
{
    static const char* const holders[] = {"a modal loop",           "a dialog the user cancels",
                                          "a click that pumps messages", "a nested modal loop",
                                          "a released form's free", "a dialog whose file the user takes",
                                          "a timer's firing that pumps messages"};
    static const char* const triggers[] = {"a posted call", "a timer", "its form's release"};
    static const char* const askers[] = {"its join serves a queued call",
                                         "its join serves a synchronized call",
                                         "its join serves another form's frame",
                                         "its BeforeDestruction override",
                                         "its destructor",
                                         "a listener's notification of it",
                                         "the OnClose of a form it shows modally",
                                         "the drain that deletes it"};
    static const char* const victims[] = {"the held one", "what frees it along", "its form", "an unrelated form"};
    return std::string("under ") + holders[int(c.Holder)] + ", the joiner goes by " + triggers[int(c.Trigger)] +
           ", " + askers[int(c.Asker)] + " frees " + victims[int(c.Victim)];
}

class HeldFree : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartHeadlessApplication();
        // The file a user takes in a dialog.
        std::ofstream(FFolder.Path("taken.txt")) << "x";
    }
    void TearDown() override { EndHeadlessApplication(true); }

    // Runs one case and checks that nothing went while something beneath
    // still used it, and that everything freed went in the end.
    void Run(const TCase& c);

    TManualClock FClock{1000 * TClock::TicksPerSecond};
    TDefaultClockScope FClockScope{&FClock};
    TempFolder FFolder;
};

void HeldFree::Run(const TCase& c)
{
    SCOPED_TRACE(Describe(c));
    TApplication& app = Application();
    // The form the joiner sits on (unless it is the released holder itself).
    auto* host = new TForm(&app);
    auto* unrelated = new TForm(&app);
    TComponent* held = nullptr;   // what the holder holds
    TComponent* along = nullptr;  // what frees it along
    TComponent* form = nullptr;   // its form
    TComponent* joinerOwner = host;
    std::function<void()> hold;   // runs the holder
    std::function<void()> finish; // ends it, if it still runs
    bool finished = false;
    // The call that starts what frees the joiner, posted when the holder runs.
    std::function<void()> start;

    switch (c.Holder) {
    case THolder::Modal: {
        auto* keeper = new TComponent(&app);
        auto* modal = new TForm(keeper);
        held = form = modal;
        along = keeper;
        hold = [modal] { modal->ShowModal(); };
        finish = [modal] {
            if (!modal->Freeing()) modal->SetModalResult(mrOk);
        };
        break;
    }
    case THolder::Dialog:
    case THolder::Accepted: {
        auto* owner = new TForm(&app);
        auto* dialog = new TOpenDialog(owner);
        dialog->InitialDir = FFolder.Folder().string();
        held = dialog;
        along = owner;
        // The file is the program's only when nothing of the dialog went.
        const bool taken = c.Holder == THolder::Accepted && c.Victim == TVictim::Unrelated;
        hold = [dialog, taken] { EXPECT_EQ(dialog->Execute(), taken); };
        finish = [accept = c.Holder == THolder::Accepted] {
            auto* f = dynamic_cast<TOpenDialogForm*>(Application().ModalForm());
            if (!f || f->Freeing()) return;
            if (!accept) {
                f->SetModalResult(mrCancel);
                return;
            }
            f->NameEdit()->SetText("taken.txt");
            EXPECT_TRUE(f->Accept());
        };
        break;
    }
    case THolder::Click: {
        auto* clicked = new TForm(&app);
        clicked->SetClientWidth(100);
        clicked->SetClientHeight(100);
        auto* panel = new TPanel(clicked);
        panel->SetParent(clicked);
        panel->SetBounds(0, 0, 100, 100);
        auto* button = new TButton(clicked);
        button->SetParent(panel);
        button->SetBounds(10, 10, 40, 40);
        held = button;
        along = panel;
        form = clicked;
        clicked->Show();
        button->OnClick = [&finished](TObject*) {
            while (!finished) Application().HandleMessage(100);
        };
        hold = [clicked] { clicked->ClickAt(20, 20); };
        finish = [] {};
        break;
    }
    case THolder::Nested: {
        auto* outer = new TForm(&app);
        auto* inner = new TForm(outer);
        held = form = inner;
        along = outer;
        hold = [outer] { outer->ShowModal(); };
        finish = [] {
            if (TForm* f = Application().ModalForm(); f && !f->Freeing()) f->SetModalResult(mrOk);
        };
        break;
    }
    case THolder::Released: {
        auto* owner = new TForm(&app);
        auto* released = new TForm(owner);
        held = form = released;
        along = owner;
        joinerOwner = released;
        hold = [&finished] {
            while (!finished) Application().HandleMessage(100);
        };
        finish = [] {};
        break;
    }
    case THolder::Timer: {
        auto* timed = new TForm(&app);
        auto* keeper = new TComponent(timed);
        auto* timer = new TTimer(keeper);
        held = timer;
        along = keeper;
        form = timed;
        timer->SetInterval(1);
        // What frees the joiner starts inside the handler.
        timer->OnTimer = [&finished, &start](TObject* ASender) {
            static_cast<TTimer*>(ASender)->SetEnabled(false);
            PostFromThread(start);
            while (!finished) Application().HandleMessage(100);
        };
        hold = [this] {
            FClock.AdvanceMilliseconds(1);
            Application().HandleMessage(0);
        };
        finish = [] {};
        break;
    }
    }
    TComponent* victim = c.Victim == TVictim::Held ? held : c.Victim == TVictim::Along ? along
                         : c.Victim == TVictim::Form ? form : unrelated;
    const bool dialogForm = !victim; // a dialog's form, made while it runs
    TOwned<TGoneWatch> victimGone(victim ? new TGoneWatch(victim) : nullptr);
    TOwned<TGoneWatch> unrelatedGone(new TGoneWatch(unrelated));

    // The call that frees the victim.
    bool served = false;
    auto freeVictim = [&] {
        served = true;
        TComponent* v = victim;
        if (dialogForm) {
            for (int i = 0; i < Application().ComponentCount() && !v; ++i)
                v = dynamic_cast<TOpenDialogForm*>(Application().Components(i));
            ASSERT_NE(v, nullptr);
            victimGone.reset(new TGoneWatch(v));
        }
        v->Free();
    };
    // Another form, whose control frees the victim as it paints.
    TForm* painted = nullptr;
    if (c.Asker == TAsker::Frame) {
        painted = new TForm(&app);
        painted->SetClientWidth(16);
        painted->SetClientHeight(16);
        auto* area = new TPanel(painted);
        area->SetParent(painted);
        area->SetBounds(0, 0, 16, 16);
        area->OnPaint = [&, done = false](TControl*, TControlPainter&, const TRectF&) mutable {
            if (!std::exchange(done, true)) freeVictim();
        };
    }
    std::function<void()> call = freeVictim;
    if (painted)
        call = [painted] {
            test::Owned<TBitmap> picture(new TBitmap());
            painted->PaintToBitmap(*picture);
        };
    bool joined = false;
    auto afterJoin = [&] {
        joined = true;
        EXPECT_TRUE(served) << "the joiner's way out did not free the victim";
        // Nothing beneath uses an unrelated form: it went when the served call returned.
        if (c.Victim == TVictim::Unrelated) {
            EXPECT_TRUE(unrelatedGone->Gone);
        }
        // The holder ends on a call of its loop posted now, after the join.
        PostFromThread([&] {
            finished = true;
            finish();
        });
    };
    TComponent* joiner = new TJoiner(joinerOwner, c.Asker, call, afterJoin);
    TOwned<TListener> listener(c.Asker == TAsker::Notification ? new TListener(joiner, call, afterJoin) : nullptr);
    TForm* hostForm = c.Holder == THolder::Released ? static_cast<TForm*>(held) : host;

    // What frees the joiner runs in the holder's loop; the drain that deletes
    // it finds the victim's free asked before it.
    auto trigger = [&, c, joiner, hostForm] {
        if (c.Asker == TAsker::Drain) freeVictim();
        if (c.Holder == THolder::Released || c.Trigger == TTrigger::Release) hostForm->Release();
        else
            joiner->Free();
    };
    start = [&, c] {
        if (c.Trigger != TTrigger::Timer) {
            trigger();
            return;
        }
        auto* timer = new TTimer(host);
        timer->SetInterval(1);
        timer->OnTimer = [&trigger](TObject* ASender) {
            static_cast<TTimer*>(ASender)->SetEnabled(false);
            trigger();
        };
        FClock.AdvanceMilliseconds(1);
    };
    if (c.Holder == THolder::Nested) {
        auto* inner = static_cast<TForm*>(held);
        PostFromThread([inner, outer = static_cast<TForm*>(along), &start] {
            PostFromThread(start);
            inner->ShowModal();
            if (!outer->Freeing()) outer->SetModalResult(mrOk);
        });
    } else if (c.Holder != THolder::Timer)
        PostFromThread(start);

    {
        // The caller of the holder: what the holder leaves to it goes when it is over.
        TFreeHold caller;
        hold();
        // The call that ends the holder, when the holder ended by itself.
        while (CheckSynchronize(0)) {
        }
        EXPECT_TRUE(joined);
        ASSERT_TRUE(victimGone);
        // What the holder no longer used went before it returned: an
        // unrelated form, the released form and its owner once its
        // destruction was over, the inner modal form once the call that ran
        // its loop returned, the timer and its form once its firing, a call
        // of the loop, returned.
        const bool nestedInner = c.Holder == THolder::Nested && c.Victim != TVictim::Along;
        if (c.Holder == THolder::Released || c.Holder == THolder::Timer || c.Victim == TVictim::Unrelated ||
            nestedInner)
            EXPECT_TRUE(victimGone->Gone) << "nothing beneath the caller uses it";
        else
            EXPECT_FALSE(victimGone->Gone) << "it went while the holder still used it";
    }
    EXPECT_TRUE(victimGone->Gone);
    // The program goes on: the host (and its timer) and whatever is left go.
    app.DestroyComponents();
    EXPECT_EQ(app.ComponentCount(), 0);
}

// The cases as reported: a modal form, a dialog's owner and a clicked
// button's form freed by a call a thread leaves for its join, the join's
// component freed by a timer or going with its released form.
TEST_F(HeldFree, AFreeServedInAJoinWaitsForWhatAHoldBeneathKeeps)
{
    for (const TTrigger trigger : {TTrigger::Timer, TTrigger::Release}) {
        Run({THolder::Modal, trigger, TAsker::Queued, TVictim::Held});
        Run({THolder::Dialog, trigger, TAsker::Queued, TVictim::Along});
        Run({THolder::Click, trigger, TAsker::Queued, TVictim::Form});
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
    const std::pair<THolder, TVictim> held[] = {
        {THolder::Modal, TVictim::Held}, {THolder::Click, TVictim::Form}, {THolder::Accepted, TVictim::Along}};
    for (const auto& [holder, victim] : held)
        for (const TTrigger trigger : {TTrigger::Posted, TTrigger::Timer, TTrigger::Release})
            for (const TAsker asker : {TAsker::Override, TAsker::Destructor, TAsker::Notification, TAsker::OnClose}) {
                Run({holder, trigger, asker, victim});
                if (HasFatalFailure()) return;
            }
}

// Every holder crossed with every way the joiner goes, everyone who asks for
// the victim's free and every victim: a few seeded picks in the suite, all of
// them in a deep run.
TEST_F(HeldFree, AWalkOfHoldersServedCallsAndVictims)
{
    std::vector<TCase> all;
    for (int h = 0; h <= int(THolder::Timer); ++h)
        for (int t = 0; t <= int(TTrigger::Release); ++t)
            for (int a = 0; a <= int(TAsker::Drain); ++a)
                for (int v = 0; v <= int(TVictim::Unrelated); ++v) {
                    // A released form's free runs alone in its call of the
                    // loop: no handler leaves a free beside it for its drain,
                    // and the victim's free, asked in the call that released
                    // it, would end the holder before the release is served.
                    if (TAsker(a) == TAsker::Drain && TTrigger(t) == TTrigger::Release &&
                        THolder(h) != THolder::Released)
                        continue;
                    all.push_back({THolder(h), TTrigger(t), TAsker(a), TVictim(v)});
                }
    if (!DeepTestRun()) {
        std::mt19937 random(20261214);
        std::shuffle(all.begin(), all.end(), random);
        all.resize(12);
    }
    for (const TCase& c : all) {
        Run(c);
        if (HasFatalFailure()) return;
    }
}

} // namespace
