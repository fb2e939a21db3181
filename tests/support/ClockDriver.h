#pragma once
// Drives the injected clock for the progress window's start delay.

#include <atomic>
#include <thread>

#include "SteppingClock.h"

namespace korvane::test {

// Moves the clock to the deadline the progress window's start waits for, as
// soon as it waits: the work starts without any real second passing.
class ClockDriver {
public:
    explicit ClockDriver(TSteppingClock& AClock) : FClock(AClock), FThread([this] { Run(); }) {}
    ~ClockDriver() { FThread.join(); }
    bool Advanced() const { return FAdvanced; }

private:
    void Run()
    {
        const auto limit = TSteady::now() + 60s;
        while (TSteady::now() < limit) {
            const int64_t d = FClock.BlockedDeadline();
            if (d >= 0) {
                // Told before the clock moves: the move wakes the waiting
                // thread, and the test may look as soon as that thread's work is done.
                FAdvanced = true;
                FClock.Advance(d - FClock.NowTicks());
                return;
            }
            FClock.AwaitChange();
        }
    }
    TSteppingClock& FClock;
    std::atomic<bool> FAdvanced{false};
    std::thread FThread;
};

} // namespace korvane::test
