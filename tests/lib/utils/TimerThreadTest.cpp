// A timer freed from its own OnTimer, in both modes: in Synchronized mode its
// thread waits for that very call, so the free cannot wait for the thread; it
// ends on its own and touches nothing of the freed timer. Kept free of the
// shared test helpers so that the ThreadSanitizer build can take this file
// alone.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "HangWatchdog.h"
#include "Korvane.Utils.Timer.h"
#include "SteppingClock.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// Set by the timer thread once it left the timer's body, through state that
// outlives the timer.
struct TTimerThreadEnd {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Ended = false;

    [[nodiscard]] bool Await()
    {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, FailingWaitLimit, [this] { return Ended; });
    }
};

class TEndReportingTimer : public TKorvaneTimer {
public:
    const std::shared_ptr<TTimerThreadEnd> End = std::make_shared<TTimerThreadEnd>();

protected:
    void Execute() override
    {
        const std::shared_ptr<TTimerThreadEnd> end = End;
        TKorvaneTimer::Execute();
        {
            std::lock_guard lock(end->Lock);
            end->Ended = true;
        }
        end->Changed.notify_all();
    }
};

TEST(TimerThread, TimerFreedFromItsOwnHandlerEnds)
{
    for (const TKorvaneTimerMode mode : {TKorvaneTimerMode::Synchronized, TKorvaneTimerMode::Enqueued}) {
        SCOPED_TRACE(int(mode));
        THangWatchdog watchdog("a timer freed from its own OnTimer");
        TSteppingClock clock;
        TDefaultClockScope scope(&clock);
        auto* timer = new TEndReportingTimer();
        const std::shared_ptr<TTimerThreadEnd> end = timer->End;
        int calls = 0;
        bool freed = false;
        timer->SetOnTimer([&calls, &freed](TObject* ASender) {
            ++calls;
            ASender->Free();
            freed = true;
        });
        timer->SetInterval(100);
        timer->SetMode(mode);
        timer->SetActive(true);
        ASSERT_TRUE(Settle(clock, 100 * Ms));
        clock.AdvanceMilliseconds(100);
        // Each round waits for work to be posted: the tick.
        while (!freed) CheckSynchronize(INFINITE);
        EXPECT_EQ(calls, 1);
        ASSERT_TRUE(end->Await()) << "the timer thread left its body";
        // The main thread goes on serving its queue.
        bool later = false;
        std::thread poster([&later] { TThread::Synchronize([&later] { later = true; }); });
        while (!later) CheckSynchronize(INFINITE);
        poster.join();
    }
}

} // namespace
