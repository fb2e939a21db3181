// A thread waits in Synchronize for a call that the main thread runs: from
// inside that call the main thread cannot wait for the thread, which cannot
// end before the call returns. Waiting raises, and freeing the thread's
// object lets the thread go on detached, told that its object is gone. Kept
// free of the shared test helpers so that the ThreadSanitizer build can take
// this file alone.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "HangWatchdog.h"
#include "LogCapture.h"
#include "Platform.Threads.h"
#include "WaitLimit.h"

using namespace korvane;

namespace {

// What the thread saw once Synchronize returned; outlives the thread's object.
struct TAfterCall {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Ended = false;
    bool Abandoned = false;

    [[nodiscard]] bool AwaitEnd()
    {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, test::FailingWaitLimit, [this] { return Ended; });
    }
};

// Posts one call with Synchronize and runs InCall inside it on the main
// thread; afterwards touches only the shared report, never its object.
class TOneCallThread : public TThread {
public:
    using TInCall = std::function<void(TOneCallThread*)>;
    TOneCallThread(TInCall AInCall, bool AStopsWhenAbandoned) : FInCall(std::move(AInCall))
    {
        if (AStopsWhenAbandoned) SetStopsWhenAbandoned();
    }
    std::string ClassName() const override { return "TOneCallThread"; }
    const std::shared_ptr<TAfterCall> Report = std::make_shared<TAfterCall>();

protected:
    void Execute() override
    {
        const std::shared_ptr<TAfterCall> report = Report;
        // The call holds its own copy: the object may go while it runs.
        Synchronize([inCall = FInCall, this] { inCall(this); });
        const bool abandoned = CurrentThreadAbandoned();
        {
            std::lock_guard lock(report->Lock);
            report->Abandoned = abandoned;
            report->Ended = true;
        }
        report->Changed.notify_all();
    }

private:
    const TInCall FInCall;
};

// Serves the main-thread queue until Done holds; each round waits for work to
// be posted, so it never spins.
void ServeUntil(const bool& Done)
{
    while (!Done) CheckSynchronize(INFINITE);
}

TEST(SynchronizeWait, WaitingForTheThreadWhoseCallRunsRaisesInsteadOfHanging)
{
    test::THangWatchdog watchdog("WaitFor inside a call of the thread waited for");
    bool ran = false, raised = false;
    std::string message;
    auto* thread = new TOneCallThread(
        [&](TOneCallThread* AThread) {
            try {
                AThread->WaitFor();
            } catch (const EThread& e) {
                raised = true;
                message = e.what();
            }
            ran = true;
        },
        false);
    thread->Start();
    ServeUntil(ran);
    EXPECT_TRUE(raised);
    EXPECT_NE(message.find("waits for the call"), std::string::npos) << message;
    // Outside the call the wait is the ordinary one.
    thread->WaitFor();
    EXPECT_TRUE(thread->Finished());
    EXPECT_FALSE(thread->Report->Abandoned);
    thread->Free();
}

// Freeing the object from the call: no wait, the thread goes on detached and
// learns that its object is gone. A thread class that does not declare that
// its Execute checks for it gets an error in the log.
TEST(SynchronizeWait, FreeingTheThreadFromItsOwnCallLetsItGoOnDetached)
{
    for (const bool stopsWhenAbandoned : {true, false}) {
        SCOPED_TRACE(stopsWhenAbandoned);
        test::THangWatchdog watchdog("Free inside a call of the thread freed");
        test::LogCapture log;
        bool freed = false;
        auto* thread = new TOneCallThread(
            [&](TOneCallThread* AThread) {
                AThread->Free();
                freed = true;
            },
            stopsWhenAbandoned);
        const std::shared_ptr<TAfterCall> report = thread->Report;
        thread->Start();
        ServeUntil(freed);
        ASSERT_TRUE(report->AwaitEnd()) << "the thread came back from Synchronize";
        EXPECT_TRUE(report->Abandoned);
        EXPECT_EQ(log.Contains("freed from a call its thread waits for"), !stopsWhenAbandoned);
    }
}

} // namespace
