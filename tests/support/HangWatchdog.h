#pragma once
// Fails a test whose wait would never end: when the scope it guards is still
// running after FailingWaitLimit, prints what hung and ends the test program
// with a failure, instead of holding the run until an outer timeout. It never
// decides when an event has come: a passing test leaves the scope as soon as
// its event comes, and the watchdog then ends at once.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "WaitLimit.h"

namespace korvane::test {

class THangWatchdog {
public:
    explicit THangWatchdog(std::string AWhat)
        : FThread([this, what = std::move(AWhat)] {
              std::unique_lock lock(FLock);
              if (FDisarm.wait_for(lock, FailingWaitLimit, [this] { return FDisarmed; })) return;
              std::fprintf(stderr, "FAILED: hung: %s\n", what.c_str());
              std::fflush(stderr);
              std::_Exit(1);
          })
    {
    }
    ~THangWatchdog()
    {
        {
            std::lock_guard lock(FLock);
            FDisarmed = true;
        }
        FDisarm.notify_all();
        FThread.join();
    }
    THangWatchdog(const THangWatchdog&) = delete;
    THangWatchdog& operator=(const THangWatchdog&) = delete;

private:
    std::mutex FLock;
    std::condition_variable FDisarm;
    bool FDisarmed = false;
    std::thread FThread; // last: starts once the rest is made
};

} // namespace korvane::test
