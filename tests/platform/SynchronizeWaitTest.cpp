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
// thread; afterwards touches only the shared report, never its object. With
// AAsks it asks CurrentThreadAbandoned() right after the call, as Execute
// must; without, it goes on to post more work (a no-op) before it looks.
class TOneCallThread : public TThread {
public:
    using TInCall = std::function<void(TOneCallThread*)>;
    TOneCallThread(TInCall AInCall, bool AStopsWhenAbandoned, bool AAsks = true)
        : FInCall(std::move(AInCall)), FAsks(AAsks)
    {
        if (AStopsWhenAbandoned) SetStopsWhenAbandoned();
    }
    std::string ClassName() const override { return "TOneCallThread"; }
    const std::shared_ptr<TAfterCall> Report = std::make_shared<TAfterCall>();

protected:
    void Execute() override
    {
        const std::shared_ptr<TAfterCall> report = Report;
        const bool asks = FAsks;
        // The call holds its own copy: the object may go while it runs.
        Synchronize([inCall = FInCall, this] { inCall(this); });
        if (!asks) Queue([] {});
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
    const bool FAsks;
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
// learns that its object is gone. A thread that asks right after the call
// logs nothing, whether or not its class declared that it asks; one that
// goes on to other work first gets an error in the log.
TEST(SynchronizeWait, FreeingTheThreadFromItsOwnCallLetsItGoOnDetached)
{
    struct TCase {
        bool Declared, Asks, Error;
    };
    for (const TCase c : {TCase{true, true, false}, TCase{false, true, false}, TCase{false, false, true}}) {
        SCOPED_TRACE(testing::Message() << "declared " << c.Declared << ", asks " << c.Asks);
        test::THangWatchdog watchdog("Free inside a call of the thread freed");
        test::LogCapture log;
        bool freed = false;
        auto* thread = new TOneCallThread(
            [&](TOneCallThread* AThread) {
                AThread->Free();
                freed = true;
            },
            c.Declared, c.Asks);
        const std::shared_ptr<TAfterCall> report = thread->Report;
        thread->Start();
        ServeUntil(freed);
        ASSERT_TRUE(report->AwaitEnd()) << "the thread came back from Synchronize";
        EXPECT_TRUE(report->Abandoned);
        EXPECT_EQ(log.Contains("freed from a call its thread waits for"), c.Error);
        // The careless thread's later work.
        while (CheckSynchronize(0)) {
        }
    }
}

// Counts the posts to the main-thread queue (the hook that wakes a loop is
// called once for each), so that a test can let the main thread serve only
// once the entries it needs wait in the queue together.
struct TPostCounter {
    static inline std::mutex Lock;
    static inline std::condition_variable Changed;
    static inline int Posts = 0;

    TPostCounter()
    {
        std::lock_guard lock(Lock);
        Posts = 0;
        SetWakeMainThreadHook(&Posted);
    }
    ~TPostCounter() { SetWakeMainThreadHook(nullptr); }
    static void Posted()
    {
        {
            std::lock_guard lock(Lock);
            ++Posts;
        }
        Changed.notify_all();
    }
    [[nodiscard]] bool AwaitPosts(int ACount)
    {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, test::FailingWaitLimit, [ACount] { return Posts >= ACount; });
    }
};

// A thread that posts one call (with Queue or Synchronize) and ends.
class TPostOnce : public TThread {
public:
    TPostOnce(TThreadProcedure AProc, bool ASynchronous) : FProc(std::move(AProc)), FSynchronous(ASynchronous) {}

protected:
    void Execute() override
    {
        if (FSynchronous) Synchronize(FProc);
        else Queue(FProc);
    }

private:
    const TThreadProcedure FProc;
    const bool FSynchronous;
};

// A call a worker posted waits, on the main thread, for another thread whose
// Synchronize entry was posted behind it: freeing that thread (which waits for
// it) or a wait that serves the queue must run the entry, though the main
// thread took it up in the same pass of its queue as the waiting call.
TEST(SynchronizeWait, AWaitInsideAPostedCallRunsTheEntriesQueuedBehindIt)
{
    enum class TWait { FreeThread, ServingWait };
    struct TCase {
        const char* Name;
        bool Synchronous;
        TWait Wait;
    };
    const TCase cases[] = {
        {"queued call frees the thread", false, TWait::FreeThread},
        {"synchronized call frees the thread", true, TWait::FreeThread},
        {"queued call waits serving synchronize", false, TWait::ServingWait},
        {"synchronized call waits serving synchronize", true, TWait::ServingWait},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::THangWatchdog watchdog(std::string("a wait inside a posted call: ") + c.Name);
        TPostCounter counter;
        std::mutex lock;
        std::condition_variable changed;
        bool behindRan = false, callDone = false;
        // The thread whose entry comes second.
        class TBehind : public TThread {
        public:
            explicit TBehind(TThreadProcedure AProc) : FProc(std::move(AProc)) {}

        protected:
            void Execute() override { Synchronize(FProc); }

        private:
            const TThreadProcedure FProc;
        };
        auto* behind = new TBehind([&] {
            std::lock_guard guard(lock);
            behindRan = true;
            changed.notify_all();
        });
        TPostOnce first(
            [&] {
                if (c.Wait == TWait::FreeThread) {
                    behind->Free();
                } else {
                    std::unique_lock guard(lock);
                    WaitServingSynchronize(guard, changed, [&] { return behindRan; });
                }
                callDone = true;
            },
            c.Synchronous);
        first.Start();
        ASSERT_TRUE(counter.AwaitPosts(1));
        behind->Start();
        ASSERT_TRUE(counter.AwaitPosts(2));
        ServeUntil(callDone);
        EXPECT_TRUE(behindRan);
        first.WaitFor();
        if (c.Wait == TWait::ServingWait) behind->Free();
    }
}

} // namespace
