#pragma once
// A walk of frees asked while something beneath still uses what they free.
// A component, the joiner, goes by a posted call, a timer or its form's
// release while a holder runs (a modal loop, a click handler, a frame...);
// on its way out its free asks, in one of several ways, for the free of a
// victim: what the holder holds, what frees that along, its form, or an
// unrelated form. Nothing may go while the holder still uses it; everything
// freed goes in the end. Each test program brings the holders of its layer
// (THolder) and crosses them with every way here.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "GoneWatch.h"
#include "HeadlessApplication.h"
#include "Platform.Bitmaps.h"
#include "Platform.Controls.h"
#include "Platform.Forms.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"

namespace korvane::test::heldfree {

// Who asks for the victim's free while the joiner goes.
enum class TAsker {
    // The thread the joiner joins on its way out reaches the main thread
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
// How the joiner's free is asked for.
enum class TTrigger {
    Posted,  // a posted call frees it
    Timer,   // a timer frees it
    Release, // its form is released
};
// What is freed.
enum class TVictim {
    Held,      // what the holder holds
    Along,     // what frees the held one along (its owner or parent)
    Form,      // the held one's form
    Unrelated, // a form nothing holds
};

inline bool Joins(TAsker AAsker) { return AAsker <= TAsker::Frame; }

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

// What the holder of a case is told and tells: the run's state it reaches
// into, and what it holds.
struct THolding {
    // Set by the run: true once the holder is to end.
    const bool* Finished = nullptr;
    // Set by the run: starts what frees the joiner (a posted call's body).
    const std::function<void()>* Start = nullptr;
    // Set by the run: what the case frees.
    TVictim Victim = TVictim::Held;

    // Set by the holder.
    TComponent* Held = nullptr;  // what the holder holds
    TComponent* Along = nullptr; // what frees it along
    TComponent* Form = nullptr;  // its form (nil: FindForm finds it when it is freed)
    std::function<TComponent*()> FindForm;
    // What the joiner sits on; the host form when nil.
    TComponent* JoinerOwner = nullptr;
    // The form whose release frees the joiner, when the holder is its free.
    TForm* Released = nullptr;
    std::function<void()> Hold;   // runs the holder
    std::function<void()> Finish; // ends it, if it still runs (nothing: it ends when Finished)
    // The holder posts Start itself, from inside what it runs.
    bool PostsStart = false;
    // Whether the victim went by the time the holder returned (what it
    // frees is no longer used then): a call of the loop it was, or a call
    // inside it that ended.
    std::function<bool(TVictim)> GoneOnReturn;
};

// A holder: its name in a case's description and what makes it.
struct THolder {
    const char* Name;
    // The holder is the free of a released form.
    bool IsRelease = false;
    std::function<void(THolding&)> Make;
};

struct TCase {
    const THolder* Holder;
    TTrigger Trigger;
    TAsker Asker;
    TVictim Victim;
};

inline std::string Describe(const TCase& c)
{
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
    return std::string("under ") + c.Holder->Name + ", the joiner goes by " + triggers[int(c.Trigger)] + ", " +
           askers[int(c.Asker)] + " frees " + victims[int(c.Victim)];
}

// Runs one case and checks that nothing went while something beneath still
// used it, and that everything freed went in the end. AClock is the
// installed clock (a timer trigger moves it on).
inline void RunCase(const TCase& c, TManualClock& AClock)
{
    SCOPED_TRACE(Describe(c));
    TApplication& app = Application();
    // The form the joiner sits on (unless the holder says otherwise).
    auto* host = new TForm(&app);
    auto* unrelated = new TForm(&app);
    bool finished = false;
    // The call that starts what frees the joiner.
    std::function<void()> start;
    THolding holding;
    holding.Finished = &finished;
    holding.Start = &start;
    holding.Victim = c.Victim;
    c.Holder->Make(holding);
    TComponent* victim = c.Victim == TVictim::Held    ? holding.Held
                         : c.Victim == TVictim::Along ? holding.Along
                         : c.Victim == TVictim::Form  ? holding.Form
                                                      : unrelated;
    const bool found = !victim; // made while the holder runs
    TOwned<TGoneWatch> victimGone(victim ? new TGoneWatch(victim) : nullptr);
    TOwned<TGoneWatch> unrelatedGone(new TGoneWatch(unrelated));

    // The call that frees the victim.
    bool served = false;
    auto freeVictim = [&] {
        served = true;
        TComponent* v = victim;
        if (found) {
            v = holding.FindForm();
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
            Owned<TBitmap> picture(new TBitmap());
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
            if (holding.Finish) holding.Finish();
        });
    };
    TComponent* joiner = new TJoiner(holding.JoinerOwner ? holding.JoinerOwner : host, c.Asker, call, afterJoin);
    Owned<TListener> listener(c.Asker == TAsker::Notification ? new TListener(joiner, call, afterJoin) : nullptr);
    TForm* hostForm = holding.Released ? holding.Released : host;

    // What frees the joiner runs in the holder's loop; the drain that deletes
    // it finds the victim's free asked before it.
    auto trigger = [&, c, joiner, hostForm] {
        if (c.Asker == TAsker::Drain) freeVictim();
        if (holding.Released || c.Trigger == TTrigger::Release) hostForm->Release();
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
        AClock.AdvanceMilliseconds(1);
    };
    if (!holding.PostsStart) PostFromThread(start);

    {
        // The caller of the holder: what the holder leaves to it goes when it is over.
        TFreeHold caller;
        holding.Hold();
        // The call that ends the holder, when the holder ended by itself.
        while (CheckSynchronize(0)) {
        }
        EXPECT_TRUE(joined);
        ASSERT_TRUE(victimGone);
        // What the holder no longer used went before it returned: an
        // unrelated form, and what the holder says.
        if (c.Victim == TVictim::Unrelated || (holding.GoneOnReturn && holding.GoneOnReturn(c.Victim)))
            EXPECT_TRUE(victimGone->Gone) << "nothing beneath the caller uses it";
        else
            EXPECT_FALSE(victimGone->Gone) << "it went while the holder still used it";
    }
    EXPECT_TRUE(victimGone->Gone);
    // The program goes on: the host (and its timer) and whatever is left go.
    app.DestroyComponents();
    EXPECT_EQ(app.ComponentCount(), 0);
}

// Every holder crossed with every way the joiner goes, everyone who asks for
// the victim's free and every victim: AQuick seeded picks, all of them in a
// deep run.
inline void Walk(const std::vector<THolder>& AHolders, TManualClock& AClock, unsigned ASeed, size_t AQuick)
{
    std::vector<TCase> all;
    for (const THolder& h : AHolders)
        for (int t = 0; t <= int(TTrigger::Release); ++t)
            for (int a = 0; a <= int(TAsker::Drain); ++a)
                for (int v = 0; v <= int(TVictim::Unrelated); ++v) {
                    // A released form's free runs alone in its call of the
                    // loop: no handler leaves a free beside it for its drain,
                    // and the victim's free, asked in the call that released
                    // it, would end the holder before the release is served.
                    if (TAsker(a) == TAsker::Drain && TTrigger(t) == TTrigger::Release && !h.IsRelease) continue;
                    all.push_back({&h, TTrigger(t), TAsker(a), TVictim(v)});
                }
    if (!DeepTestRun()) {
        std::mt19937 random(ASeed);
        std::shuffle(all.begin(), all.end(), random);
        all.resize(std::min(all.size(), AQuick));
    }
    for (const TCase& c : all) {
        RunCase(c, AClock);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

} // namespace korvane::test::heldfree
