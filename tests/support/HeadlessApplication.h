#pragma once
// The start and end of a test that makes forms: a fresh headless application
// before, and after it nothing the test made is left for the next one.

#include <thread>
#include <utility>

#include "Platform.Forms.h"
#include "Platform.Threads.h"

namespace korvane::test {

// A headless application with no forms or components left from before.
inline void StartHeadlessApplication()
{
    Application().SetHeadless(true);
    Application().Initialize();
    Application().Reset();
}

// Frees every form and component the test made; with ADrainQueue, then runs
// what their work queued for the main thread, so that none of it reaches the
// next test.
inline void EndHeadlessApplication(bool ADrainQueue = false)
{
    Application().DestroyComponents();
    Application().Reset();
    if (ADrainQueue)
        while (CheckSynchronize(0)) {
        }
}

// Posts AProc to the main-thread queue from another thread, so that it runs
// inside the next loop that serves the queue (a modal loop).
inline void PostFromThread(TThreadProcedure AProc)
{
    std::thread poster([&] { TThread::Queue(std::move(AProc)); });
    poster.join();
}

} // namespace korvane::test
