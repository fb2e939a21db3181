// Timers under the running loops: the application's loop and a modal form's
// wait for the next timer that is due, not for a fixed slice, and the list of
// timers keeps no gap of freed ones while firings are under way.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HeadlessApplication.h"
#include "Platform.Forms.h"
#include "Platform.Threads.h"

using namespace korvane;

namespace {

// A display with nothing on it: no event ever comes, so each wait of the loop
// for events lasts as long as the loop asks, and that much time passes on
// the test's clock. What the loop asks for is recorded.
struct TIdleDisplay {
    TManualClock* Clock = nullptr;
    // Called before each wait with the wait the loop asks for.
    std::function<void(int)> OnWait;
    int Waits = 0;
};
TIdleDisplay* GIdle = nullptr;

// A loop that never lets time pass would run on for ever: it is ended.
constexpr int MostWaits = 100000;

class TNoWindow : public TFormWindow {
public:
    void SetCaption(const std::string&) override {}
    void SetClientSize(int, int) override {}
    void Paint() override {}
    void Screenshot(TBitmap&) const override {}
    unsigned long NativeId() const override { return 0; }
    void BringToFront() override {}
};

const TFormsWindowSystem IdleWindowSystem = {
    .OpenDisplay = [] { return true; },
    .CloseDisplay = [] {},
    .PumpEvents =
        [](int AMaxWaitMs) {
            if (GIdle->OnWait) GIdle->OnWait(AMaxWaitMs);
            if (++GIdle->Waits > MostWaits) Application().Terminate();
            GIdle->Clock->AdvanceMilliseconds(AMaxWaitMs);
        },
    .Wake = [] {},
    .RenderFormToBitmap = [](TForm&, TBitmap&) {},
    .ReleasePainter = [] {},
    .CreateWindow = [](TForm&) -> std::unique_ptr<TFormWindow> { return std::make_unique<TNoWindow>(); },
    .DisplayProblem = [] { return std::string(); },
    .RefreshRate = [] { return 0; },
};

// An application on the idle display, on a manual clock.
class LoopTimers : public ::testing::Test {
protected:
    void SetUp() override
    {
        GIdle = &FIdle;
        FIdle.Clock = &FClock;
        FPrevious = FormsWindowSystem();
        InstallFormsWindowSystem(&IdleWindowSystem);
        Application().SetHeadless(false);
        Application().Initialize();
        Application().Reset();
        ASSERT_FALSE(Application().Headless());
    }
    void TearDown() override
    {
        Application().DestroyComponents();
        InstallFormsWindowSystem(FPrevious);
        SetWakeMainThreadHook(nullptr);
        test::StartHeadlessApplication();
        GIdle = nullptr;
    }
    int64_t Now() const { return FClock.NowMilliseconds(); }

    TManualClock FClock{1000 * TClock::TicksPerSecond};
    TDefaultClockScope FClockScope{&FClock};
    TIdleDisplay FIdle;
    const TFormsWindowSystem* FPrevious = nullptr;
};

enum class TLoop : uint8_t { Application, Modal, ModalInATimer, ModalInAFreedTimer };

struct TRhythmCase {
    TLoop Loop;
    int Interval;
    // Firings in a second with nothing else waking the loop.
    int PerSecond;
};

std::string Describe(const TRhythmCase& c)
{
    const char* loops[] = {"the application's loop", "a modal loop", "a modal loop inside a timer's handler",
                           "a modal loop inside the handler of a timer that freed itself"};
    return std::string(loops[int(c.Loop)]) + ", a timer of " + std::to_string(c.Interval) + " ms";
}

// Each loop waits until its timer is due (the longest wait being the
// loop's), so a timer fires at its own rate however idle the loop is. A timer
// that can fire no more (freed while its handler runs the loop) has the loop
// wait for nothing.
TEST_F(LoopTimers, ARunningLoopWaitsUntilItsNextTimerIsDue)
{
    const TRhythmCase cases[] = {
        {TLoop::Application, 10, 100},  {TLoop::Application, 50, 20},  {TLoop::Application, 250, 4},
        {TLoop::Modal, 10, 100},        {TLoop::Modal, 33, 30},        {TLoop::Modal, 50, 20},
        {TLoop::Modal, 250, 4},         {TLoop::ModalInATimer, 10, 100}, {TLoop::ModalInATimer, 50, 20},
        {TLoop::ModalInAFreedTimer, 50, 20},
    };
    for (const TRhythmCase& c : cases) {
        SCOPED_TRACE(Describe(c));
        Application().Reset();
        auto* main = Application().CreateForm<TForm>();
        auto* dialog = new TForm(&Application());
        TForm* looping = c.Loop == TLoop::Application ? main : dialog;
        auto* timer = new TTimer(looping);
        timer->SetEnabled(false);
        int64_t start = 0;
        int fired = 0;
        timer->OnTimer = [&](TObject*) {
            if (Now() - start <= 1000) ++fired;
            if (Now() - start < 1000) return;
            if (c.Loop == TLoop::Application) main->Close();
            else
                dialog->SetModalResult(mrOk);
        };
        // The wait asked for is the time left until the timer is due, but
        // never longer than the loop's own longest wait.
        std::vector<std::string> wrong;
        FIdle.OnWait = [&](int AWait) {
            if (!timer->Enabled()) return;
            const int64_t due = std::max<int64_t>(0, timer->DueMilliseconds() - Now());
            const int64_t expected = std::min<int64_t>(due, TApplication::LoopWaitMs);
            if (AWait != expected && wrong.size() < 5)
                wrong.push_back("waited " + std::to_string(AWait) + " ms at " + std::to_string(Now() - start) +
                                " with the timer due in " + std::to_string(due));
        };
        auto begin = [&] {
            start = Now();
            timer->SetInterval(c.Interval);
            timer->SetEnabled(true);
        };
        FIdle.Waits = 0;
        switch (c.Loop) {
        case TLoop::Application:
            begin();
            Application().Run();
            break;
        case TLoop::Modal:
            begin();
            dialog->ShowModal();
            break;
        case TLoop::ModalInATimer:
        case TLoop::ModalInAFreedTimer: {
            auto* opener = new TTimer(main);
            opener->SetInterval(1);
            opener->OnTimer = [&](TObject* ASender) {
                // Freed, it goes when the handler returns: due meanwhile, it does not fire.
                if (c.Loop == TLoop::ModalInAFreedTimer) ASender->Free();
                else
                    static_cast<TTimer*>(ASender)->SetEnabled(false);
                begin();
                dialog->ShowModal();
                main->Close();
            };
            Application().Run();
            break;
        }
        }
        FIdle.OnWait = nullptr;
        EXPECT_FALSE(Application().Terminated()) << "the loop let no time pass";
        EXPECT_EQ(fired, c.PerSecond) << "firings in a second";
        EXPECT_EQ(wrong, std::vector<std::string>());
        Application().DestroyComponents();
    }
}

// ACount timers of AInterval ms on AOwner, each counting its firings in
// AFired (at its index).
std::vector<TTimer*> CountingTimers(TComponent* AOwner, int ACount, int AInterval, std::vector<int>& AFired)
{
    std::vector<TTimer*> timers;
    for (int i = 0; i < ACount; ++i) {
        auto* t = new TTimer(AOwner);
        t->SetInterval(AInterval);
        t->OnTimer = [&AFired, i](TObject*) { ++AFired[i]; };
        timers.push_back(t);
    }
    return timers;
}

// A nested modal loop inside a timer's handler makes and frees timers in
// bulk: they leave the list as they go (it holds the live timers alone, so a
// pass costs what the live ones cost), and the timers of the outer pass still
// fire, each once, after the handler returns.
TEST_F(LoopTimers, TimersMadeAndFreedInANestedLoopLeaveNoGaps)
{
    constexpr int Rounds = 20, PerRound = 500;
    auto* main = new TForm(&Application());
    auto* dialog = new TForm(&Application());
    // Timers before and after the one whose handler runs the dialog, due with it.
    std::vector<int> outerFired(4);
    const std::vector<TTimer*> outer = CountingTimers(main, 4, 1000, outerFired);
    auto* opener = outer[1];
    int opened = 0;
    opener->OnTimer = [&](TObject*) {
        ++outerFired[1];
        if (opened++ == 0) dialog->ShowModal();
    };
    auto* churn = new TTimer(dialog);
    churn->SetInterval(10);
    int rounds = 0;
    std::vector<TTimer*> kept;
    std::vector<size_t> counts;
    churn->OnTimer = [&](TObject*) {
        counts.push_back(Application().TimerCount());
        if (rounds++ == Rounds) {
            dialog->SetModalResult(mrOk);
            return;
        }
        // Half go in this firing, the half kept from the last one go now.
        for (TTimer* t : kept) t->Free();
        kept.clear();
        for (int i = 0; i < PerRound; ++i) {
            auto* t = new TTimer(dialog);
            if (i % 2) t->Free();
            else
                kept.push_back(t);
        }
    };
    FClock.AdvanceMilliseconds(1000);
    Application().ProcessMessages();
    ASSERT_EQ(opened, 1);
    // Each firing of the churn sees the outer timers, its own and those the
    // last firing kept, and nothing of what went.
    ASSERT_EQ(counts.size(), size_t(Rounds + 1));
    EXPECT_EQ(counts[0], outer.size() + 1);
    for (size_t i = 1; i < counts.size(); ++i)
        EXPECT_EQ(counts[i], outer.size() + 1 + PerRound / 2) << "firing " << i;
    // The outer timers after the opener were due when the dialog's loop
    // began: that loop fired them, and the outer pass, going on after the
    // handler, did not fire them again.
    EXPECT_EQ(outerFired, std::vector<int>(4, 1));
    EXPECT_EQ(Application().TimerCount(), outer.size() + 1 + PerRound / 2);
    for (TTimer* t : kept) t->Free();
    EXPECT_EQ(Application().TimerCount(), outer.size() + 1);
}

struct TWalkCase {
    int Firing;  // whose handler frees
    int Freed;   // the timer it frees
    bool Makes;  // whether it makes one more too
};

// One pass over five timers due together, where one handler frees a timer
// before it, itself or one after it (and may make a new one): every other
// timer of the pass fires once, the freed one not after it went, the new one
// not before the next pass.
TEST_F(LoopTimers, AHandlerFreeingATimerPassesNoneOverInItsPass)
{
    const TWalkCase cases[] = {
        {2, 0, false}, {2, 1, true}, {2, 2, false}, {2, 2, true}, {2, 3, false},
        {2, 4, true},  {0, 4, false}, {4, 0, true}, {0, 0, true}, {4, 4, false},
    };
    for (const TWalkCase& c : cases) {
        SCOPED_TRACE("timer " + std::to_string(c.Firing) + " frees timer " + std::to_string(c.Freed) +
                     (c.Makes ? " and makes one" : ""));
        auto* form = new TForm(&Application());
        std::vector<int> fired(6);
        const std::vector<TTimer*> timers = CountingTimers(form, 5, 5, fired);
        timers[c.Firing]->OnTimer = [&](TObject*) {
            if (++fired[c.Firing] > 1) return;
            timers[c.Freed]->Free();
            if (!c.Makes) return;
            auto* made = new TTimer(form);
            made->SetInterval(1);
            made->OnTimer = [&](TObject*) { ++fired[5]; };
        };
        FClock.AdvanceMilliseconds(5);
        Application().FireTimers();
        std::vector<int> expected(6, 1);
        expected[5] = 0;
        // A timer freed before its turn does not fire.
        if (c.Freed > c.Firing) expected[c.Freed] = 0;
        EXPECT_EQ(fired, expected) << "the first pass";
        EXPECT_EQ(Application().TimerCount(), size_t(4 + (c.Makes ? 1 : 0)));
        // The next pass fires the survivors and the new one.
        FClock.AdvanceMilliseconds(5);
        Application().FireTimers();
        for (int i = 0; i < 5; ++i)
            if (i != c.Freed) ++expected[i];
        if (c.Makes) expected[5] = 1;
        EXPECT_EQ(fired, expected) << "the second pass";
        Application().DestroyComponents();
    }
}

} // namespace
