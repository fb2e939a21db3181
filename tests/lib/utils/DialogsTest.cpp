// The log window and the progress window, headless: what they show, how the
// progress window runs its work (on the main thread, after its start delay on
// the injected clock) and what becomes of a failure.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Korvane.Utils.Dialogs.h"
#include "ClockDriver.h"
#include "GoneWatch.h"
#include "LogCapture.h"
#include "SteppingClock.h"
#include "HeadlessApplication.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartHeadlessApplication();
    }
    void TearDown() override
    {
        EndHeadlessApplication();
    }
    TSteppingClock FClock;
    TDefaultClockScope FClockScope{&FClock};
};

TEST_F(Dialogs, TwoReusingRequestsShowOneLogWindowWithTheSecondCaptionAndText)
{
    LogCapture log;
    TLoggingForm::Open("first - failed to compile shader ...", "0:1(2): error: one", true);
    TLoggingForm* window = TLoggingForm::Reused();
    ASSERT_NE(window, nullptr);
    window->Close();
    TLoggingForm::Open("second - failed to compile shader ...", "0:3(4): error: two", true);
    EXPECT_EQ(TLoggingForm::Reused(), window);
    EXPECT_EQ(window->Caption(), "second - failed to compile shader ...");
    EXPECT_EQ(window->Memo()->Text(), "0:3(4): error: two");
    EXPECT_TRUE(window->Showing());
    EXPECT_TRUE(window->Memo()->ReadOnly);
    EXPECT_EQ(window->Memo()->Align(), TAlignLayout::Client);
    int logWindows = 0;
    for (int i = 0; i < Application().ComponentCount(); ++i)
        logWindows += dynamic_cast<TLoggingForm*>(Application().Components(i)) != nullptr;
    EXPECT_EQ(logWindows, 1);
    // Nobody sees a headless window: both texts reached the debug log too.
    EXPECT_TRUE(log.Contains("0:1(2): error: one"));
    EXPECT_TRUE(log.Contains("0:3(4): error: two"));

    // Freed (at shut-down), it is made again at the next use.
    window->Free();
    EXPECT_EQ(TLoggingForm::Reused(), nullptr);
    TLoggingForm::Open("third", "three", true);
    ASSERT_NE(TLoggingForm::Reused(), nullptr);
    EXPECT_EQ(TLoggingForm::Reused()->Memo()->Text(), "three");
}

TEST_F(Dialogs, ALogWindowWithoutReuseIsItsOwnAndGoesWhenClosed)
{
    LogCapture log;
    TLoggingForm::Open("reused", "kept", true);
    const int before = Application().ComponentCount();
    TLoggingForm::Open("own", "text", false);
    ASSERT_EQ(Application().ComponentCount(), before + 1);
    auto* own = static_cast<TLoggingForm*>(Application().Components(before));
    EXPECT_NE(own, TLoggingForm::Reused());
    EXPECT_EQ(TLoggingForm::Reused()->Memo()->Text(), "kept");
    own->Close();
    Application().ProcessMessages();
    EXPECT_EQ(Application().ComponentCount(), before);
}

TEST_F(Dialogs, AFailingWorkItemIsLoggedAndOpenReturnsNormally)
{
    LogCapture log;
    ClockDriver driver(FClock);
    double finalProgress = -1;
    std::string finalText;
    EXPECT_NO_THROW(TProgressForm::Open("Loading model ...", [&](TProgressForm* w) {
        w->OnClose = [&, w](TObject*) {
            finalProgress = w->Progress();
            finalText = w->Text();
        };
        w->SetProgress(0.4);
        throw EInvalidOperation("the model file is damaged");
    }));
    EXPECT_TRUE(log.Contains("<ERROR> the model file is damaged"));
    // The bar stays where the failed work left it; the window said it was done.
    EXPECT_DOUBLE_EQ(finalProgress, 0.4);
    EXPECT_EQ(finalText, "Done");
    // The window is gone with Open.
    EXPECT_EQ(Application().ComponentCount(), 0);
}

TEST_F(Dialogs, ASucceedingWorkItemRunsOnTheMainThreadAfterTheDelayAndEndsAtFullProgress)
{
    ClockDriver driver(FClock);
    const int64_t start = FClock.NowMilliseconds();
    int64_t startedAt = -1;
    bool onMain = false, shown = false;
    std::string text;
    std::vector<double> seen;
    double finalProgress = -1;
    TProgressForm::Open("Loading model ...", [&](TProgressForm* w) {
        startedAt = FClock.NowMilliseconds();
        onMain = TThread::CurrentThreadIsMain();
        shown = w->Showing() && w->Modal();
        text = w->Text();
        w->OnClose = [&, w](TObject*) { finalProgress = w->Progress(); };
        // Backwards, beyond the end and undefined values never move the bar back.
        for (double p : {0.3, 0.2, 0.7, std::numeric_limits<double>::quiet_NaN(), 0.9}) {
            w->SetProgress(p);
            seen.push_back(w->Progress());
        }
        EXPECT_EQ(w->Bar()->Value(), 90);
    });
    EXPECT_TRUE(driver.Advanced());
    EXPECT_EQ(startedAt - start, TProgressForm::StartDelayMs);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(shown);
    EXPECT_EQ(text, "Loading model ...");
    EXPECT_EQ(seen, (std::vector<double>{0.3, 0.3, 0.7, 0.7, 0.9}));
    EXPECT_DOUBLE_EQ(finalProgress, 1.0);
}

// Open called by the program (no call of the loop around it) whose window is
// freed during its modal loop: by the work itself, or by the work through
// another call the loop serves. Open runs nothing more of the window, touches
// nothing of it once it is gone, and the window goes before Open returns.
TEST_F(Dialogs, WorkThatFreesItsWindowEndsOpenWithoutTouchingTheWindow)
{
    const std::pair<const char*, std::function<void(TProgressForm*)>> ways[] = {
        {"the work frees it", [](TProgressForm* w) { w->Free(); }},
        {"the work posts its free", [](TProgressForm* w) { PostFromThread([w] { w->Free(); }); }},
        {"the work releases it", [](TProgressForm* w) { w->Release(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        const std::function<void(TProgressForm*)>& free = way.second;
        ClockDriver driver(FClock);
        TOwned<TGoneWatch> watch;
        int runs = 0;
        bool goingAtTheEnd = false;
        TProgressForm::Open("Working ...", [&](TProgressForm* w) {
            ++runs;
            watch.reset(new TGoneWatch(w));
            free(w);
            // Whatever frees it, the window stays whole while the work runs.
            w->SetProgress(0.5);
            // The posted free and the release come in a later call of the loop.
            for (int i = 0; i < 3 && !w->Freeing(); ++i) Application().ProcessMessages();
            goingAtTheEnd = w->Freeing();
        });
        EXPECT_EQ(runs, 1);
        EXPECT_TRUE(goingAtTheEnd);
        ASSERT_TRUE(watch);
        EXPECT_TRUE(watch->Gone) << "the window did not go with Open";
        EXPECT_EQ(Application().ComponentCount(), 0);
    }
}

TEST_F(Dialogs, AForeignExceptionOfTheWorkReachesTheCallerOnceTheWindowIsGone)
{
    LogCapture log;
    ClockDriver driver(FClock);
    EXPECT_THROW(TProgressForm::Open("Working ...", [](TProgressForm*) { throw std::runtime_error("not ours"); }),
                 std::runtime_error);
    EXPECT_EQ(Application().ComponentCount(), 0);
    EXPECT_FALSE(log.Contains("<ERROR>"));
}

TEST_F(Dialogs, NeitherEscapeNorACloseBeforeTheStartSkipsTheWork)
{
    // What a user may do to the window in its first second, queued from
    // another thread so that it runs inside Open's modal loop.
    struct Case {
        std::string Name;
        std::function<void(TForm*)> Act;
        // Whether the window is still there when the work runs: Escape
        // offers nothing to cancel; a close hides the window and the work
        // then runs at once, without waiting for the rest of the delay.
        bool ShownDuringWork;
    };
    const std::vector<Case> cases = {
        {"Escape", [](TForm* f) { f->KeyDownAt(vkEscape, 0, {}); }, true},
        {"a close", [](TForm* f) { f->Close(); }, false},
    };
    for (const Case& c : cases) {
        int runs = 0;
        bool shown = !c.ShownDuringWork;
        // The clock moves only when the window is still waiting for its
        // start, after the act.
        std::optional<ClockDriver> driver;
        std::thread actor([&] {
            TThread::Queue([&] {
                TForm* f = Application().ModalForm();
                ASSERT_NE(f, nullptr) << c.Name;
                c.Act(f);
                if (c.ShownDuringWork) driver.emplace(FClock);
            });
        });
        actor.join();
        EXPECT_NO_THROW(TProgressForm::Open("Working ...", [&](TProgressForm* w) {
            ++runs;
            shown = w->Showing();
        })) << c.Name;
        EXPECT_EQ(runs, 1) << c.Name;
        EXPECT_EQ(shown, c.ShownDuringWork) << c.Name;
        EXPECT_EQ(Application().ComponentCount(), 0) << c.Name;
        driver.reset();
    }
}

TEST_F(Dialogs, WorkThatServesMessagesWhileItsWindowClosesEndsAndOpenReturns)
{
    ClockDriver driver(FClock);
    bool closedDuringWork = false, workEnded = false;
    TProgressForm::Open("Loading model ...", [&](TProgressForm* w) {
        // A close reaching the window while the work serves the messages
        // (as one from the window manager would): the work goes on.
        std::thread closer([w] { TThread::Queue([w] { w->Close(); }); });
        closer.join();
        Application().ProcessMessages();
        closedDuringWork = !w->Showing();
        w->SetProgress(0.5);
        Application().ProcessMessages();
        workEnded = true;
    });
    EXPECT_TRUE(closedDuringWork);
    EXPECT_TRUE(workEnded);
    EXPECT_EQ(Application().ComponentCount(), 0);
}

} // namespace
