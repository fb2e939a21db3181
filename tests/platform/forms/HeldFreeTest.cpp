// What something beneath a call still uses stays until that is over, also
// when the call is served inside the join of a thread that a destruction
// waits for, itself run by the deletion of a free that waited: a modal form,
// a dialog and its owner, a clicked button and its form, a released form and
// its owner, each freed by a call a worker leaves for the join.

#include <gtest/gtest.h>

#include <algorithm>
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

// How the thread that a component joins on its way out reaches the main
// thread while it is joined.
enum class TServed {
    Queued,       // a call posted with TThread::Queue
    Synchronized, // a call it waits for, as a frame timer's tick
    Frame,        // a queued call that paints another form (a frame of it)
};

// A thread that, told to end, leaves one call for the main thread and ends.
class TLeavingThread : public TThread {
public:
    TLeavingThread(TServed AServed, std::function<void()> ACall) : FServed(AServed), FCall(std::move(ACall))
    {
        SetStopsWhenAbandoned();
    }

protected:
    void Execute() override
    {
        while (SleepFor(3600 * 1000)) {
        }
        if (FServed == TServed::Synchronized) Synchronize(FCall);
        else
            Queue(FCall);
    }

private:
    TServed FServed;
    std::function<void()> FCall;
};

// A component that joins its thread on its way out, as a skill system joins
// its levelling thread: the join serves the call the thread leaves. After
// the join, AfterJoin runs.
class TJoiner : public TComponent {
public:
    TJoiner(TComponent* AOwner, TServed AServed, std::function<void()> ACall, std::function<void()> AAfterJoin)
        : TComponent(AOwner), FThread(new TLeavingThread(AServed, std::move(ACall))), FAfterJoin(std::move(AAfterJoin))
    {
        FThread->Start();
    }

protected:
    void BeforeDestruction() override
    {
        FThread->Free();
        FAfterJoin();
        TComponent::BeforeDestruction();
    }

private:
    TLeavingThread* FThread;
    std::function<void()> FAfterJoin;
};

// What is beneath the drain that deletes the joiner, still using something.
enum class THolder {
    Modal,    // a form's modal loop
    Dialog,   // an open dialog's Execute, and its modal form
    Click,    // a button's click handler that keeps the program alive with messages
    Nested,   // a modal loop inside another form's modal loop
    Released, // the free of a form that was released (the joiner is on it)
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
    TServed Served;
    TVictim Victim;
};

std::string Describe(const TCase& c)
{
    static const char* const holders[] = {"a modal loop", "a dialog", "a click that pumps messages",
                                          "a nested modal loop", "a released form's free"};
    static const char* const triggers[] = {"a posted call", "a timer", "its form's release"};
    static const char* const served[] = {"a queued call", "a synchronized call", "another form's frame"};
    static const char* const victims[] = {"the held one", "what frees it along", "its form", "an unrelated form"};
    return std::string("under ") + holders[int(c.Holder)] + ", the joiner goes by " + triggers[int(c.Trigger)] +
           ", its join serves " + served[int(c.Served)] + " that frees " + victims[int(c.Victim)];
}

class HeldFree : public ::testing::Test {
protected:
    void SetUp() override { StartHeadlessApplication(); }
    void TearDown() override { EndHeadlessApplication(true); }

    // Runs one case and checks that nothing went while something beneath
    // still used it, and that everything freed went in the end.
    void Run(const TCase& c);

    TManualClock FClock{1000 * TClock::TicksPerSecond};
    TDefaultClockScope FClockScope{&FClock};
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
    case THolder::Dialog: {
        auto* owner = new TForm(&app);
        auto* dialog = new TOpenDialog(owner);
        held = dialog;
        along = owner;
        hold = [dialog] { EXPECT_FALSE(dialog->Execute()); };
        finish = [] {
            if (TForm* f = Application().ModalForm(); f && !f->Freeing()) f->SetModalResult(mrCancel);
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
    }
    TComponent* victim = c.Victim == TVictim::Held ? held : c.Victim == TVictim::Along ? along
                         : c.Victim == TVictim::Form ? form : unrelated;
    const bool dialogForm = !victim; // a dialog's form: the modal one while it runs
    TOwned<TGoneWatch> victimGone(victim ? new TGoneWatch(victim) : nullptr);
    TOwned<TGoneWatch> unrelatedGone(new TGoneWatch(unrelated));

    // The call the join serves.
    bool served = false;
    auto freeVictim = [&] {
        served = true;
        TComponent* v = victim;
        if (dialogForm) {
            v = Application().ModalForm();
            ASSERT_NE(v, nullptr);
            victimGone.reset(new TGoneWatch(v));
        }
        v->Free();
    };
    // Another form, whose control frees the victim as it paints.
    TForm* painted = nullptr;
    if (c.Served == TServed::Frame) {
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
        EXPECT_TRUE(served) << "the join did not serve the thread's call";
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
    TComponent* joiner = new TJoiner(joinerOwner, c.Served, call, afterJoin);
    TForm* hostForm = c.Holder == THolder::Released ? static_cast<TForm*>(held) : host;

    // What frees the joiner runs in the holder's loop.
    auto trigger = [&, c, joiner, hostForm] {
        if (c.Holder == THolder::Released || c.Trigger == TTrigger::Release) hostForm->Release();
        else
            joiner->Free();
    };
    auto start = [&, c] {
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
        PostFromThread([inner, outer = static_cast<TForm*>(along), start] {
            PostFromThread(start);
            inner->ShowModal();
            if (!outer->Freeing()) outer->SetModalResult(mrOk);
        });
    } else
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
        // its loop returned.
        const bool nestedInner = c.Holder == THolder::Nested && c.Victim != TVictim::Along;
        if (c.Holder == THolder::Released || c.Victim == TVictim::Unrelated || nestedInner)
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
        Run({THolder::Modal, trigger, TServed::Queued, TVictim::Held});
        Run({THolder::Dialog, trigger, TServed::Queued, TVictim::Along});
        Run({THolder::Click, trigger, TServed::Queued, TVictim::Form});
    }
}

// Every holder crossed with every way the joiner goes, every kind of call the
// join serves and every victim: a few seeded picks in the suite, all of them
// in a deep run.
TEST_F(HeldFree, AWalkOfHoldersServedCallsAndVictims)
{
    std::vector<TCase> all;
    for (int h = 0; h <= int(THolder::Released); ++h)
        for (int t = 0; t <= int(TTrigger::Release); ++t)
            for (int s = 0; s <= int(TServed::Frame); ++s)
                for (int v = 0; v <= int(TVictim::Unrelated); ++v)
                    all.push_back({THolder(h), TTrigger(t), TServed(s), TVictim(v)});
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
