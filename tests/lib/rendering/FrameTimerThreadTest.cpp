// The frame timer's thread against the main thread on the real clock, as a
// program runs it: the main thread serves its queue, where the timer's
// synchronous ticks run, while it changes the rate, pauses the timer and at
// last frees it with a tick perhaps on its way.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "GLTestHarness.h"
#include "HeadlessApplication.h"
#include "Korvane.Utils.Timer.h"
#include "Korvane.Viewport.Internal.h"
#include "Korvane.Viewport.h"
#include "Platform.Forms.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"
#include "WaitLimit.h"

namespace korvane {
namespace {

// Serves the main-thread queue until ADone holds; false when it does not
// within the failing-wait limit.
template <typename Done>
[[nodiscard]] bool ServeUntil(Done&& ADone)
{
    const auto limit = std::chrono::steady_clock::now() + test::FailingWaitLimit;
    while (!ADone()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        CheckSynchronize(5);
    }
    return true;
}

TEST(FrameTimerThreads, SynchronousTicksRunOnTheMainThreadWhileItChangesAndFreesTheTimer)
{
    TOwned<TKorvaneTimer> timer = MakeOwned<TKorvaneTimer>();
    std::atomic<int> ticks{0};
    int offMain = 0;
    timer->SetInterval(2);
    timer->SetOnTimer([&](TObject*) {
        offMain += !TThread::CurrentThreadIsMain();
        ++ticks;
    });
    timer->SetActive(true);
    ASSERT_TRUE(ServeUntil([&] { return ticks >= 5; }));

    // A new interval and a new handler while ticks come.
    int second = 0;
    timer->SetInterval(1);
    timer->SetOnTimer([&](TObject*) {
        offMain += !TThread::CurrentThreadIsMain();
        ++second;
        ++ticks;
    });
    ASSERT_TRUE(ServeUntil([&] { return second >= 5; }));

    // Paused and resumed: ticks come again.
    timer->SetActive(false);
    const int paused = ticks;
    timer->SetActive(true);
    ASSERT_TRUE(ServeUntil([&] { return ticks >= paused + 3; }));

    // Enqueued ticks, then freed with calls perhaps still queued: none runs afterwards.
    timer->SetMode(TKorvaneTimerMode::Enqueued);
    ASSERT_TRUE(ServeUntil([&] { return ticks >= paused + 6; }));
    timer.reset();
    const int atFree = ticks;
    while (CheckSynchronize(0)) {
    }
    EXPECT_EQ(ticks, atFree);
    EXPECT_EQ(offMain, 0);
}

// Counts the frames it renders.
class TCountingViewport : public TKorvaneViewport {
public:
    using TKorvaneViewport::TKorvaneViewport;
    void RenderFrame() override
    {
        ++Frames;
        TKorvaneViewport::RenderFrame();
    }
    std::atomic<int> Frames{0};
};

class FrameTimerViewport : public ::testing::Test {
protected:
    void SetUp() override { test::StartHeadlessApplication(); }
    void TearDown() override { test::EndHeadlessApplication(true); }
};

TEST_F(FrameTimerViewport, FixedRateFramesComeFromTheTimerThreadUntilTheFormIsFreed)
{
    TForm* form = Application().CreateForm<TForm>();
    form->SetClientWidth(64);
    form->SetClientHeight(64);
    auto* vp = new TCountingViewport(form);
    vp->SetFixedFrameRate(200); // 5 ms
    viewport_detail::TNullPainter painter;
    // The first fixed-rate paint starts the timer thread.
    vp->PaintTo(painter);
    ASSERT_TRUE(vp->FrameTimer()->Active());
    ASSERT_TRUE(ServeUntil([&] { return vp->Frames >= 5; }));

    vp->SetFixedFrameRate(500);
    const int before = vp->Frames;
    ASSERT_TRUE(ServeUntil([&] { return vp->Frames >= before + 5; }));

    // Freed while the timer thread may wait in a tick for the main thread.
    form->Free();
    while (CheckSynchronize(0)) {
    }
}

} // namespace
} // namespace korvane
