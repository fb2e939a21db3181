#pragma once
// The "finally" of paths that run for every draw, where a TScopeGuard's two
// questions to the runtime (the exceptions in flight, at its start and at its
// end) cost more than the work they guard.

#include <utility>

namespace korvane {

// Runs AWork, then AFinally however AWork ends, as a TScopeGuard around AWork
// would: when AWork raises, AFinally still runs and a failure of AFinally
// gives way to AWork's; when AWork gets through, a failure of AFinally is the
// caller's. The happy path asks the runtime nothing.
template <typename Work, typename Finally>
void RunFinally(Work&& AWork, Finally&& AFinally)
{
    try {
        std::forward<Work>(AWork)();
    } catch (...) {
        try {
            AFinally();
        } catch (...) { // NOLINT(bugprone-empty-catch): the failure on its way wins
        }
        throw;
    }
    std::forward<Finally>(AFinally)();
}

} // namespace korvane
