#include "Platform.Threads.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

#include "Platform.Log.h"

namespace korvane {

struct TThreadRunState {
    // Set (under the queue's mutex) when the object went while its thread
    // waited in Synchronize: the thread must not touch it any more.
    std::atomic<bool> Abandoned{false};
    // Set when the thread asked CurrentThreadAbandoned() and heard so.
    std::atomic<bool> Told{false};
    // For an object whose class did not declare that its Execute checks:
    // the class name, for the error logged when the thread goes on without
    // asking (empty once logged, or when nothing is to be logged).
    std::string Unchecked;
};

namespace {

using TTicks = std::chrono::duration<int64_t, std::ratio<1, TClock::TicksPerSecond>>;

// ---------------------------------------------------------------- the main thread and its queue

std::atomic<std::thread::id>& MainThread()
{
    static std::atomic<std::thread::id> id{std::this_thread::get_id()};
    return id;
}

struct TSyncEntry {
    TThreadProcedure Proc;
    bool Synchronous = false;
    // The thread that waits for a synchronous entry.
    std::thread::id Poster;
    bool Done = false; // guarded by the queue's mutex
    std::exception_ptr Error;
    // The order of posting, from 1.
    uint64_t Sequence = 0;
};

struct TSyncQueue {
    std::mutex Mutex;
    // Signalled when work is posted, when synchronous work is done and when a thread finishes.
    std::condition_variable Changed;
    std::deque<std::shared_ptr<TSyncEntry>> Entries;
    // The sequence number of the last entry posted.
    uint64_t LastSequence = 0;
    // Set by StopThreadsForExit: nothing runs any more, waits end at once.
    bool Closed = false;
};

// Ends a synchronous entry that will never run; the queue's mutex is held.
void Refuse(TSyncEntry& AEntry)
{
    AEntry.Error = std::make_exception_ptr(EThread("the main thread no longer serves its queue: the program is ending"));
    AEntry.Done = true;
}

// The threads started and not yet destroyed, for StopThreadsForExit.
std::mutex& RunningLock()
{
    static std::mutex m;
    return m;
}
std::vector<TThread*>& Running()
{
    static std::vector<TThread*> threads;
    return threads;
}

TSyncQueue& SyncQueue()
{
    static TSyncQueue queue;
    return queue;
}

std::atomic<void (*)()> GWakeMainThread{nullptr};

// The main thread's waits on other conditions than the queue's
// (WaitServingSynchronize): work posted meanwhile must wake them. Registered
// and removed without the waiter's mutex held; Post takes the registry first
// and each waiter's mutex second, so that the wake-up cannot fall between the
// waiter's last look at the queue and its wait.
struct TServingWaiter {
    std::mutex* Mutex;
    std::condition_variable* Cond;
};
std::mutex& ServingWaitersLock()
{
    static std::mutex m;
    return m;
}
std::vector<TServingWaiter*>& ServingWaiters()
{
    static std::vector<TServingWaiter*> waiters;
    return waiters;
}

void WakeServingWaiters()
{
    std::lock_guard registry(ServingWaitersLock());
    for (TServingWaiter* w : ServingWaiters()) {
        std::lock_guard m(*w->Mutex);
        w->Cond->notify_all();
    }
}

void Post(const std::shared_ptr<TSyncEntry>& Entry)
{
    auto& q = SyncQueue();
    {
        std::lock_guard lock(q.Mutex);
        if (q.Closed) {
            if (Entry->Synchronous) Refuse(*Entry);
            return;
        }
        Entry->Sequence = ++q.LastSequence;
        q.Entries.push_back(Entry);
    }
    q.Changed.notify_all();
    WakeServingWaiters();
    // An application loop waiting in the window system's wait is woken too.
    if (auto wake = GWakeMainThread.load()) wake();
}

// The threads whose synchronous work this thread is running, innermost last:
// each of them waits for that work to return.
thread_local std::vector<std::thread::id> GServedPosters;

// The run state of the TThread whose body the calling thread runs, if any.
thread_local TThreadRunState* GCurrentRunState = nullptr;

// Runs work a thread waits for; what it raises goes back to that thread.
void RunSynchronous(TSyncEntry& AEntry)
{
    GServedPosters.push_back(AEntry.Poster);
    try {
        // What the call frees goes before its thread goes on.
        TFreeHold call{TLoopCall{}};
        AEntry.Proc();
    } catch (...) {
        AEntry.Error = std::current_exception();
    }
    GServedPosters.pop_back();
    auto& q = SyncQueue();
    {
        std::lock_guard lock(q.Mutex);
        AEntry.Done = true;
    }
    q.Changed.notify_all();
}

bool HasPendingSynchronous()
{
    auto& q = SyncQueue();
    std::lock_guard lock(q.Mutex);
    return std::any_of(q.Entries.begin(), q.Entries.end(), [](const auto& AEntry) { return AEntry->Synchronous; });
}

// Takes the first entry posted up to ALast (and a synchronous one only, with
// ASynchronousOnly) out of the queue; nil when there is none.
std::shared_ptr<TSyncEntry> TakeEntry(uint64_t ALast, bool ASynchronousOnly)
{
    auto& q = SyncQueue();
    std::lock_guard lock(q.Mutex);
    for (auto it = q.Entries.begin(); it != q.Entries.end() && (*it)->Sequence <= ALast; ++it) {
        if (ASynchronousOnly && !(*it)->Synchronous) continue;
        std::shared_ptr<TSyncEntry> entry = std::move(*it);
        q.Entries.erase(it);
        return entry;
    }
    return nullptr;
}

uint64_t LastPosted()
{
    auto& q = SyncQueue();
    std::lock_guard lock(q.Mutex);
    return q.LastSequence;
}

// Runs the synchronous work posted so far, in order, and leaves queued work
// where it is: nobody waits for that, and the main thread runs it when it
// drains its queue, not in the middle of whatever it is waiting in. Entries
// stay in the queue until each one's turn: work that waits inside one of them
// can serve those behind it.
void ServeSynchronous()
{
    const uint64_t last = LastPosted();
    while (std::shared_ptr<TSyncEntry> entry = TakeEntry(last, true)) RunSynchronous(*entry);
}

// Logs, once, the error for a thread whose object went during its
// Synchronize call and which went on without asking CurrentThreadAbandoned().
void ReportUncheckedAbandon(TThreadRunState* AState) noexcept
{
    if (!AState || !AState->Abandoned.load() || AState->Told.load() || AState->Unchecked.empty()) return;
    try {
        Log::d("<ERROR> %s: freed from a call its thread waits for in Synchronize, and its Execute went on without "
               "asking TThread::CurrentThreadAbandoned(): it must not touch its object once Synchronize returns",
               AState->Unchecked.c_str());
    } catch (...) {
    }
    AState->Unchecked.clear();
}

TRealClock& RealClock()
{
    static TRealClock clock;
    return clock;
}

std::atomic<TClock*>& DefaultClockSlot()
{
    static std::atomic<TClock*> slot{nullptr};
    return slot;
}

} // namespace

// ---------------------------------------------------------------- TClock

int64_t TClock::DeadlineAfter(int64_t Milliseconds) const
{
    if (Milliseconds < 0) return NoDeadline;
    const int64_t now = NowTicks();
    int64_t span = 0, deadline = 0;
    if (__builtin_mul_overflow(Milliseconds, TicksPerMillisecond, &span) ||
        __builtin_add_overflow(now, span, &deadline))
        return NoDeadline;
    return deadline;
}

bool TClock::WaitFor(std::unique_lock<std::mutex>& Lock, std::condition_variable& Cond, int64_t Milliseconds,
                     const std::function<bool()>& Ready)
{
    return WaitUntil(Lock, Cond, DeadlineAfter(Milliseconds), Ready);
}

void TClock::Sleep(int64_t Milliseconds)
{
    if (Milliseconds <= 0) return;
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    WaitFor(lock, cv, Milliseconds, [] { return false; });
}

int64_t TRealClock::NowTicks() const
{
    return std::chrono::duration_cast<TTicks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool TRealClock::WaitUntil(std::unique_lock<std::mutex>& Lock, std::condition_variable& Cond, int64_t DeadlineTicks,
                           const std::function<bool()>& Ready)
{
    if (DeadlineTicks == NoDeadline) {
        Cond.wait(Lock, Ready);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(TTicks(DeadlineTicks)));
    return Cond.wait_until(Lock, deadline, Ready);
}

bool TManualClock::WaitUntil(std::unique_lock<std::mutex>& Lock, std::condition_variable& Cond,
                             int64_t DeadlineTicks, const std::function<bool()>& Ready)
{
    if (Ready()) return true;
    if (NowTicks() >= DeadlineTicks) return false;
    // Register without holding the caller's mutex: Advance() takes the
    // registry first and each waiter's mutex second, never the other way.
    TWaiter waiter{Lock.mutex(), &Cond};
    Lock.unlock();
    {
        std::lock_guard g(FWaitersLock);
        FWaiters.push_back(&waiter);
    }
    Lock.lock();
    while (!Ready() && NowTicks() < DeadlineTicks) Cond.wait(Lock);
    const bool result = Ready();
    Lock.unlock();
    {
        std::lock_guard g(FWaitersLock);
        FWaiters.erase(std::find(FWaiters.begin(), FWaiters.end(), &waiter));
    }
    Lock.lock();
    return result;
}

void TManualClock::Advance(int64_t Ticks)
{
    std::lock_guard g(FWaitersLock);
    FNow += std::max<int64_t>(Ticks, 0);
    for (TWaiter* w : FWaiters) {
        // Taking the waiter's mutex orders this wake-up after its last check.
        std::lock_guard m(*w->Mutex);
        w->Cond->notify_all();
    }
}

TClock* GetDefaultClock()
{
    TClock* c = DefaultClockSlot().load();
    return c ? c : &RealClock();
}

TClock* SetDefaultClock(TClock* Clock)
{
    return DefaultClockSlot().exchange(Clock);
}

// ---------------------------------------------------------------- TStopwatch

TStopwatch TStopwatch::StartNew(TClock* Clock)
{
    TStopwatch s(Clock);
    s.Start();
    return s;
}

int64_t TStopwatch::GetTimeStamp()
{
    return GetDefaultClock()->NowTicks();
}

void TStopwatch::Start()
{
    if (FRunning) return;
    FRunningClock = FClock ? FClock : GetDefaultClock();
    FStartTicks = FRunningClock->NowTicks();
    FRunning = true;
}

void TStopwatch::Stop()
{
    if (!FRunning) return;
    FElapsed += std::max<int64_t>(0, FRunningClock->NowTicks() - FStartTicks);
    FRunning = false;
}

void TStopwatch::Reset()
{
    FElapsed = 0;
    FRunning = false;
}

int64_t TStopwatch::ElapsedTicks() const
{
    if (!FRunning) return FElapsed;
    return FElapsed + std::max<int64_t>(0, FRunningClock->NowTicks() - FStartTicks);
}

// ---------------------------------------------------------------- TMonitor

void TMonitor::Enter()
{
    TryEnter(INFINITE);
}

bool TMonitor::TryEnter(int64_t TimeoutMs)
{
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(FMutex);
    if (FCount > 0 && FOwner == me) {
        ++FCount;
        return true;
    }
    auto isFree = [this] { return FCount == 0; };
    if (TimeoutMs < 0) FFree.wait(lock, isFree);
    else if (!FFree.wait_for(lock, std::chrono::milliseconds(TimeoutMs), isFree)) return false;
    FOwner = me;
    FCount = 1;
    return true;
}

void TMonitor::Exit()
{
    std::unique_lock lock(FMutex);
    if (!OwnedByCaller()) throw EMonitorLockException();
    if (--FCount == 0) {
        FOwner = std::thread::id();
        lock.unlock();
        FFree.notify_all();
    }
}

bool TMonitor::Wait(int64_t TimeoutMs)
{
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(FMutex);
    if (!OwnedByCaller()) throw EMonitorLockException();
    const int depth = FCount;
    FCount = 0;
    FOwner = std::thread::id();
    FFree.notify_all();

    TWaiter waiter;
    FWaiters.push_back(&waiter);
    auto signaled = [&waiter] { return waiter.Signaled; };
    if (TimeoutMs < 0) FPulsed.wait(lock, signaled);
    else FPulsed.wait_for(lock, std::chrono::milliseconds(TimeoutMs), signaled);
    if (!waiter.Signaled) FWaiters.erase(std::find(FWaiters.begin(), FWaiters.end(), &waiter));

    FFree.wait(lock, [this] { return FCount == 0; });
    FOwner = me;
    FCount = depth;
    return waiter.Signaled;
}

void TMonitor::Pulse()
{
    std::lock_guard lock(FMutex);
    if (!OwnedByCaller()) throw EMonitorLockException();
    if (FWaiters.empty()) return;
    FWaiters.front()->Signaled = true;
    FWaiters.pop_front();
    FPulsed.notify_all();
}

void TMonitor::PulseAll()
{
    std::lock_guard lock(FMutex);
    if (!OwnedByCaller()) throw EMonitorLockException();
    for (TWaiter* w : FWaiters) w->Signaled = true;
    FWaiters.clear();
    FPulsed.notify_all();
}

// ---------------------------------------------------------------- TThread

TThread::~TThread()
{
    {
        std::lock_guard lock(RunningLock());
        std::erase(Running(), this);
    }
    Shutdown();
}

void TThread::BeforeDestruction()
{
    Shutdown();
}

void TThread::Shutdown() noexcept
{
    if (!FStarted || FJoined) return;
    try {
        Terminate();
    } catch (...) {
        FTerminated = true; // a failing TerminatedSet() still ends the loop
    }
    if (std::this_thread::get_id() == FThreadID) {
        // Destroyed from its own body: nobody can wait for it any more.
        FThread.detach();
        FJoined = true;
        return;
    }
    if (ServingSynchronizeOf(FThreadID)) {
        // Destroyed from a call the thread waits for: it cannot end before
        // this returns. It goes on detached and, told so, leaves the object
        // alone. A thread that goes on without asking gets an error logged
        // (by itself, where it goes on), unless its class declared that it asks.
        std::string name;
        if (!FStopsWhenAbandoned) Guarded(this, "Free()", [&] { name = ClassName(); });
        {
            std::lock_guard lock(SyncQueue().Mutex);
            FRunState->Unchecked = std::move(name);
            FRunState->Abandoned = true;
        }
        FThread.detach();
        FJoined = true;
        return;
    }
    // WaitFor raises only what queued work raised while it served the queue;
    // keep waiting until the thread has ended.
    while (!FJoined) Guarded(this, "WaitFor()", [this] { WaitFor(); });
}

void TThread::Start()
{
    if (FStarted) throw EThread("Cannot call Start on a running or terminated thread");
    auto state = std::make_shared<TThreadRunState>();
    try {
        // The thread keeps its run state alive: it may outlive the object.
        FThread = std::thread([this, state] {
            GCurrentRunState = state.get();
            Run(*state);
        });
    } catch (const std::system_error& e) {
        throw EThread(Format("Thread creation error: %s", e.what()));
    }
    FRunState = std::move(state);
    FThreadID = FThread.get_id();
    FStarted = true;
    std::lock_guard lock(RunningLock());
    Running().push_back(this);
}

void TThread::Run(TThreadRunState& AState)
{
    std::exception_ptr error;
    try {
        Execute();
    } catch (...) {
        error = std::current_exception();
    }
    ReportUncheckedAbandon(&AState);
    auto& q = SyncQueue();
    {
        std::lock_guard lock(q.Mutex);
        if (AState.Abandoned) return; // the object is gone: nothing of it to touch
        FFatalException = std::move(error);
        FFinished = true;
    }
    q.Changed.notify_all();
}

void TThread::Terminate()
{
    {
        std::lock_guard lock(FLock);
        FTerminated = true;
    }
    FWake.notify_all();
    TerminatedSet();
}

int TThread::WaitFor()
{
    if (!FStarted) return ReturnValue();
    if (std::this_thread::get_id() == FThreadID) throw EThread("A thread cannot wait for itself");
    if (!FJoined && ServingSynchronizeOf(FThreadID))
        throw EThread("Cannot wait for a thread that waits for the call the calling thread is running");
    if (!FJoined) {
        auto& q = SyncQueue();
        if (CurrentThreadIsMain()) {
            // Serve the queue while waiting, so the thread can Synchronize.
            for (;;) {
                CheckSynchronize(0);
                std::unique_lock lock(q.Mutex);
                q.Changed.wait(lock, [&] { return FFinished.load() || !q.Entries.empty(); });
                if (FFinished && q.Entries.empty()) break;
            }
        } else {
            std::unique_lock lock(q.Mutex);
            q.Changed.wait(lock, [&] { return FFinished.load(); });
        }
        FThread.join();
        FJoined = true;
    }
    return ReturnValue();
}

bool TThread::Suspended() const
{
    return !FStarted || FSuspended;
}

void TThread::SetSuspended(bool Value)
{
    if (!FStarted) {
        if (!Value) Start();
        return;
    }
    {
        std::lock_guard lock(FLock);
        FSuspended = Value;
    }
    FWake.notify_all();
}

std::exception_ptr TThread::FatalException() const
{
    return FFinished ? FFatalException : nullptr;
}

bool TThread::SleepFor(int64_t Milliseconds)
{
    std::unique_lock lock(FLock);
    if (FSuspended && !FTerminated) {
        FWake.wait(lock, [this] { return FTerminated || !FSuspended; });
        return !FTerminated;
    }
    if (FTerminated) return false;
    GetDefaultClock()->WaitFor(lock, FWake, Milliseconds, [this] { return FTerminated || FSuspended; });
    return !FTerminated;
}

void TThread::Synchronize(const TThreadProcedure& Proc)
{
    if (!Proc) return;
    if (CurrentThreadIsMain()) {
        Proc();
        return;
    }
    ReportUncheckedAbandon(GCurrentRunState);
    auto entry = std::make_shared<TSyncEntry>();
    entry->Proc = Proc;
    entry->Synchronous = true;
    entry->Poster = std::this_thread::get_id();
    Post(entry);
    auto& q = SyncQueue();
    std::exception_ptr error;
    {
        std::unique_lock lock(q.Mutex);
        // A closed queue ends the wait also while the main thread runs this
        // very work: it may never come back from it.
        q.Changed.wait(lock, [&] { return entry->Done || q.Closed; });
        if (!entry->Done) Refuse(*entry);
        // Take the exception over, so that it is owned by this thread alone.
        error = std::move(entry->Error);
    }
    if (error) std::rethrow_exception(error);
}

void TThread::Queue(TThreadProcedure Proc)
{
    if (!Proc) return;
    if (CurrentThreadIsMain()) {
        Proc();
        return;
    }
    ReportUncheckedAbandon(GCurrentRunState);
    auto entry = std::make_shared<TSyncEntry>();
    entry->Proc = std::move(Proc);
    Post(entry);
}

bool TThread::CurrentThreadAbandoned()
{
    if (!GCurrentRunState || !GCurrentRunState->Abandoned.load()) return false;
    GCurrentRunState->Told = true;
    return true;
}

bool TThread::CurrentThreadIsMain()
{
    return std::this_thread::get_id() == MainThread().load();
}

void TThread::SetMainThread()
{
    MainThread() = std::this_thread::get_id();
}

std::thread::id TThread::MainThreadID()
{
    return MainThread().load();
}

void TThread::Sleep(int64_t Milliseconds)
{
    GetDefaultClock()->Sleep(Milliseconds);
}

bool CheckSynchronize(int64_t TimeoutMs)
{
    if (!TThread::CurrentThreadIsMain())
        throw EThread("CheckSynchronize called from a thread that is not the main thread");
    auto& q = SyncQueue();
    uint64_t last = 0;
    {
        std::unique_lock lock(q.Mutex);
        if (q.Entries.empty() && TimeoutMs != 0) {
            auto posted = [&] { return !q.Entries.empty(); };
            if (TimeoutMs < 0) q.Changed.wait(lock, posted);
            else q.Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs), posted);
        }
        if (q.Entries.empty()) return false;
        last = q.LastSequence;
    }
    // The work posted so far, one entry at a time: the others stay in the
    // queue meanwhile, so that a wait inside one (a thread's WaitFor, the
    // shut-down of a timer whose tick waits behind it) serves them. Work
    // posted since waits for the next call. What a raising entry leaves
    // behind stays queued.
    bool ran = false;
    while (std::shared_ptr<TSyncEntry> entry = TakeEntry(last, false)) {
        ran = true;
        if (entry->Synchronous) RunSynchronous(*entry);
        else {
            // What the call frees goes when it returns.
            TFreeHold call{TLoopCall{}};
            entry->Proc();
        }
    }
    return ran;
}

void WaitServingSynchronize(std::unique_lock<std::mutex>& ALock, std::condition_variable& ACond,
                            const std::function<bool()>& AReady)
{
    if (!TThread::CurrentThreadIsMain()) {
        ACond.wait(ALock, AReady);
        return;
    }
    if (AReady()) return;
    TServingWaiter waiter{ALock.mutex(), &ACond};
    ALock.unlock();
    {
        std::lock_guard registry(ServingWaitersLock());
        ServingWaiters().push_back(&waiter);
    }
    TScopeGuard leave([&] {
        if (ALock.owns_lock()) ALock.unlock();
        {
            std::lock_guard registry(ServingWaitersLock());
            std::erase(ServingWaiters(), &waiter);
        }
        ALock.lock();
    });
    for (;;) {
        // Served before the first look too: work posted before the waiter
        // was registered woke nobody.
        ServeSynchronous();
        ALock.lock();
        ACond.wait(ALock, [&] { return AReady() || HasPendingSynchronous(); });
        if (AReady()) return;
        ALock.unlock();
    }
}

bool ServingSynchronizeOf(std::thread::id AThread)
{
    return std::find(GServedPosters.begin(), GServedPosters.end(), AThread) != GServedPosters.end();
}

void SetWakeMainThreadHook(void (*AHook)()) { GWakeMainThread.store(AHook); }

bool StopThreadsForExit(int64_t ATimeoutMs)
{
    auto& q = SyncQueue();
    {
        std::lock_guard lock(q.Mutex);
        q.Closed = true;
        for (const auto& entry : q.Entries)
            if (entry->Synchronous) Refuse(*entry);
        q.Entries.clear();
    }
    q.Changed.notify_all();
    std::lock_guard running(RunningLock());
    const auto me = std::this_thread::get_id();
    for (TThread* t : Running())
        if (t->ThreadID() != me) {
            try {
                t->Terminate();
            } catch (...) {
                // Terminated is set before TerminatedSet runs; its failure changes nothing here.
            }
        }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(0, ATimeoutMs));
    bool all = true;
    std::unique_lock lock(q.Mutex);
    for (TThread* t : Running())
        if (t->ThreadID() != me && !q.Changed.wait_until(lock, deadline, [t] { return t->Finished(); })) all = false;
    return all;
}

bool HasPendingSynchronize()
{
    auto& q = SyncQueue();
    std::lock_guard lock(q.Mutex);
    return !q.Entries.empty();
}

} // namespace korvane
