#pragma once

#include <chrono>

namespace korvane::test {

// How long a test waits for an event (a thread's pass, a window, a program's
// exit) before it calls the wait failed. It bounds failing tests only: a
// passing test returns as soon as its event comes. It stays below CTest's
// per-test timeout, so that a wait that never ends fails with its own message,
// and far above what a busy machine needs: a loaded CI host runs a test ten
// times slower than a quiet one.
inline constexpr std::chrono::seconds FailingWaitLimit{240};

} // namespace korvane::test
