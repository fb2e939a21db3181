// Handlers that free the form or the viewport they run in, as a program's
// "Quit" cube, splash timer or close button does: run inside a frame timer's
// tick (where a fixed-rate viewport runs the application's messages) and from
// the plain application loop, whatever called the handler touches nothing of
// what went, and the program goes on serving its loop. Works freed from a
// worker's posted call while the frame timer runs end too.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "HeadlessApplication.h"
#include "Korvane.Utils.Timer.h"
#include "Korvane.Viewport.Internal.h"
#include "Platform.Animations.h"
#include "Platform.FormResources.h"
#include "Platform.StdCtrls.h"
#include "Platform.Threads.h"
#include "SceneInputForm.h"
#include "WaitLimit.h"

namespace korvane {
namespace {

using test::TGoneWatch;
using test::TSceneInputForm;

enum class TVictim { Form, Viewport };
enum class TLoop { FrameTimer, Application };

// Runs the loop of the kind given once: the frame timer's loop only serves the
// main-thread queue (the timer's ticks run there, and each runs the
// application's messages); the plain loop is the application's.
void LoopOnce(TLoop ALoop)
{
    if (ALoop == TLoop::FrameTimer) CheckSynchronize(5);
    else Application().HandleMessage(5);
}

// Runs the loop until ADone holds; false when it does not within the
// failing-wait limit.
[[nodiscard]] bool LoopUntil(TLoop ALoop, const std::function<bool()>& ADone)
{
    const auto limit = std::chrono::steady_clock::now() + test::FailingWaitLimit;
    while (!ADone()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        LoopOnce(ALoop);
    }
    return true;
}

class ViewportFreedFromHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::StartHeadlessApplication();
        TSceneInputForm::Register();
    }
    void TearDown() override { test::EndHeadlessApplication(true); }

    // The form with its scene drawn once (picking needs the frame's context);
    // for the frame timer's loop its viewport then renders at a fixed rate,
    // its timer running.
    static TSceneInputForm* NewForm(TLoop ALoop)
    {
        auto* form = new TSceneInputForm(&Application());
        ReadComponentResource(form, TSceneInputForm::Text());
        TKorvaneViewport* vp = form->Viewport();
        vp->RenderManual();
        if (ALoop == TLoop::FrameTimer) {
            vp->SetFixedFrameRate(200);
            vp->SetUseFixedFrameRate(true);
            viewport_detail::TNullPainter painter;
            vp->PaintTo(painter); // the first fixed-rate paint starts the timer
        }
        form->Events.clear();
        return form;
    }

    // Runs AAction from a timer of the application (each time it fires until
    // the victim is gone): in the frame timer's loop that is inside a tick.
    // Then loops until the victim is gone, and checks that the loop still
    // serves the main-thread queue.
    static void RunUntilGone(TSceneInputForm* AForm, TVictim AVictim, TLoop ALoop,
                             const std::function<void()>& AAction)
    {
        TComponent* victim = AVictim == TVictim::Form ? static_cast<TComponent*>(AForm) : AForm->Viewport();
        TOwned<TGoneWatch> watch = MakeOwned<TGoneWatch>(victim);
        const std::thread::id ticker =
            ALoop == TLoop::FrameTimer ? AForm->Viewport()->FrameTimer()->ThreadID() : std::thread::id();
        bool outsideTick = false;
        TOwned<TTimer> timer = MakeOwned<TTimer>(nullptr);
        timer->SetInterval(1);
        timer->OnTimer = [&](TObject*) {
            // Freed, the victim goes when the loop's call returns.
            if (watch->Gone || victim->Freeing()) return;
            if (ALoop == TLoop::FrameTimer && !ServingSynchronizeOf(ticker)) outsideTick = true;
            AAction();
        };
        ASSERT_TRUE(LoopUntil(ALoop, [&] { return watch->Gone; })) << "the handler freed nothing";
        EXPECT_FALSE(outsideTick) << "the action ran outside the frame timer's ticks";
        if (AVictim == TVictim::Viewport) {
            EXPECT_EQ(AForm->Viewport(), nullptr);
            EXPECT_EQ(AForm->Cube("Left"), nullptr);
        }
        bool served = false;
        test::PostFromThread([&] { served = true; });
        EXPECT_TRUE(LoopUntil(ALoop, [&] { return served; }));
        Application().ProcessMessages();
    }
};

// What frees the victim, and what sets it going.
struct TCase {
    const char* Name;
    // Arms the handler that frees (AFree frees the victim); once.
    std::function<void(TSceneInputForm*, const std::function<void()>&)> Arm;
    // The input to play; empty: rendering (a tick's frame, or in the plain
    // loop a manual render) sets it going.
    const char* Steps;
};

// Frees the victim, the first time it is called (a handler may come again:
// the form's timer when the viewport went).
std::function<void()> FreeOf(TSceneInputForm* AForm, TVictim AVictim)
{
    return [AForm, AVictim, done = std::make_shared<bool>(false)] {
        if (*done) return;
        *done = true;
        if (AVictim == TVictim::Form) AForm->Free();
        else AForm->Viewport()->Free();
    };
}

TEST_F(ViewportFreedFromHandler, AHandlerFreesTheFormOrTheViewportItRunsIn)
{
    const auto on = [](auto TControl3D::*AEvent, const char* ACube) {
        return [AEvent, ACube](TSceneInputForm* AForm, const std::function<void()>& AFree) {
            AForm->Cube(ACube)->*AEvent = [AFree](auto&&...) { AFree(); };
        };
    };
    const TCase cases[] = {
        {"OnRender", on(&TKorvaneCube::OnRender, "Right"), ""},
        {"an animation's OnProcess",
         [](TSceneInputForm* AForm, const std::function<void()>& AFree) {
             auto* animation = new TAnimation(AForm);
             animation->SetParent(AForm->Cube("Right"));
             animation->SetDuration(10);
             animation->SetLoop(true);
             animation->Start();
             // Armed after the start step: the animator's next tick frees.
             animation->OnProcess = [AFree](TObject*) { AFree(); };
         },
         ""},
        {"a timer's OnTimer",
         [](TSceneInputForm* AForm, const std::function<void()>& AFree) {
             auto* timer = new TTimer(AForm);
             timer->SetInterval(1);
             timer->OnTimer = [AFree](TObject*) { AFree(); };
         },
         nullptr},
        {"OnClick", on(&TKorvaneCube::OnClick, "Right"), "down Right up Right"},
        {"OnMouseUp", on(&TKorvaneCube::OnMouseUp, "Right"), "down Right up Right"},
        {"OnMouseEnter", on(&TKorvaneCube::OnMouseEnter, "Right"), "move Off move Right"},
        {"OnMouseWheel", on(&TKorvaneCube::OnMouseWheel, "Right"), "move Right wheel Right"},
        {"OnKeyDown", on(&TKorvaneCube::OnKeyDown, "Left"), "down Left up Left keydown"},
        {"OnKeyUp", on(&TKorvaneCube::OnKeyUp, "Left"), "down Left up Left keydown keyup"},
        {"OnDragDrop", on(&TKorvaneCube::OnDragDrop, "Right"), "down Left move Right up Right"},
        {"OnDragEnd", on(&TKorvaneCube::OnDragEnd, "Left"), "down Left move Off up Off"},
        {"a button's OnClick",
         [](TSceneInputForm* AForm, const std::function<void()>& AFree) {
             auto* button = new TButton(AForm);
             button->SetName("Quit");
             button->SetParent(AForm);
             button->SetBounds(4, 4, 40, 20);
             button->OnClick = [AFree](TObject*) { AFree(); };
         },
         "button"},
    };
    for (const TCase& c : cases)
        for (const TVictim victim : {TVictim::Form, TVictim::Viewport})
            for (const TLoop loop : {TLoop::FrameTimer, TLoop::Application}) {
                SCOPED_TRACE(testing::Message() << c.Name << " frees the "
                                                << (victim == TVictim::Form ? "form" : "viewport") << ", "
                                                << (loop == TLoop::FrameTimer ? "in a frame's tick" : "plain loop"));
                TSceneInputForm* form = NewForm(loop);
                bool armed = false;
                RunUntilGone(form, victim, loop, [&] {
                    if (!armed) {
                        armed = true;
                        c.Arm(form, FreeOf(form, victim));
                    }
                    const std::string steps = c.Steps ? c.Steps : "";
                    if (steps == "button") form->ClickAt(14, 14);
                    else if (!steps.empty()) form->Play(steps);
                    else if (c.Steps && loop == TLoop::Application) form->Viewport()->RenderManual();
                });
                if (victim == TVictim::Viewport) form->Free();
            }
}

// A thread that waits in Synchronize for one call.
class TSynchronizeOnce : public TThread {
protected:
    void Execute() override { Synchronize([] {}); }
};

// A worker's queued or synchronized call frees a form whose frame timer runs
// (the free shuts the timer down and waits for its thread, which may wait in
// a tick behind the call), and a thread of the program's waiting in
// Synchronize with it: the loop goes on, nothing waits for ever.
TEST_F(ViewportFreedFromHandler, AWorkersPostedCallFreesAFormWhoseFrameTimerRuns)
{
    for (const bool synchronous : {false, true})
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(testing::Message() << (synchronous ? "synchronized" : "queued") << " call, round " << round);
            TSceneInputForm* form = NewForm(TLoop::FrameTimer);
            TOwned<TGoneWatch> watch = MakeOwned<TGoneWatch>(form);
            auto* behind = new TSynchronizeOnce();
            const auto free = [&] {
                behind->Free();
                form->Free();
            };
            std::thread worker([&] {
                if (synchronous) TThread::Synchronize(free);
                else TThread::Queue(free);
            });
            behind->Start();
            EXPECT_TRUE(LoopUntil(TLoop::FrameTimer, [&] { return watch->Gone; }));
            worker.join();
            bool served = false;
            test::PostFromThread([&] { served = true; });
            EXPECT_TRUE(LoopUntil(TLoop::FrameTimer, [&] { return served; }));
        }
}

// Freeing a form shuts its frame timer down, which serves the queue: a
// Release of the form queued by a worker runs there, in the form's
// destruction. The form is freed once, and the next pass of the loop frees
// nothing more.
TEST_F(ViewportFreedFromHandler, AQueuedReleaseOfAFormInItsDestructionFreesItOnce)
{
    TSceneInputForm* form = NewForm(TLoop::FrameTimer);
    TOwned<TGoneWatch> watch = MakeOwned<TGoneWatch>(form);
    bool releasedWhileDestroying = false;
    test::PostFromThread([&] {
        releasedWhileDestroying = form->Destroying();
        form->Release();
    });
    form->Free();
    EXPECT_TRUE(watch->Gone);
    EXPECT_TRUE(releasedWhileDestroying) << "the Release ran outside the form's destruction";
    Application().ProcessMessages();
    Application().ProcessMessages();
    EXPECT_EQ(Application().ComponentCount(), 0);
}

// Two forms, each with a viewport on its frame timer. Form A goes: freed by
// the program, by a click's handler, or released (as a window released by
// its OnClose). Its viewport's join of its frame timer serves the main-thread
// queue, where B's frame tick runs; there a handler of B frees B's form (its
// OnRender, or B's own timer in the tick's messages) or a node of B frees
// itself. Each free waits for the tick's call
// to return, nothing of B is used after it went, and both loops go on.
TEST_F(ViewportFreedFromHandler, AFrameOfAnotherFormServedInAFormsDestructionFreesWhatItRunsIn)
{
    enum class TAGoes { ByTheProgram, ByAClick, Released };
    const std::pair<TAGoes, const char*> goes[] = {
        {TAGoes::ByTheProgram, "freed by the program"}, {TAGoes::ByAClick, "freed by a click"}, {TAGoes::Released, "released"}};
    enum class TBFrees { FormOnRender, FormOnTimer, NodeItself };
    const std::pair<TBFrees, const char*> frees[] = {{TBFrees::FormOnRender, "B's OnRender frees B"},
                                                     {TBFrees::FormOnTimer, "B's timer frees B"},
                                                     {TBFrees::NodeItself, "a node of B frees itself in its OnRender"}};
    for (const auto& [aGoes, aName] : goes)
        for (const auto& [bFrees, bName] : frees) {
            SCOPED_TRACE(testing::Message() << "A " << aName << "; " << bName);
            TSceneInputForm* b = NewForm(TLoop::FrameTimer);
            // A's frame timer, and the application's timers, run on a clock of
            // the test's (B's frame timer keeps the real one): A's timer
            // thread runs but never ticks, so the tick its join serves is B's,
            // and B's timer is due when A goes.
            TManualClock clock;
            TDefaultClockScope installed(&clock);
            TSceneInputForm* a = NewForm(TLoop::FrameTimer);
            TOwned<TGoneWatch> aGone = MakeOwned<TGoneWatch>(a);
            TKorvaneCube* node = b->Cube("Right");
            TComponent* victim = bFrees == TBFrees::NodeItself ? static_cast<TComponent*>(node) : b;
            TOwned<TGoneWatch> victimGone = MakeOwned<TGoneWatch>(victim);
            TOwned<TGoneWatch> bGone = MakeOwned<TGoneWatch>(b);
            // True while A's destruction runs (A is still there then).
            const auto inADestruction = [&] { return !aGone->Gone && a->ComponentState().Contains(csDestroying); };
            bool ran = false;
            const auto freeVictim = [&] {
                if (ran || !inADestruction()) return;
                ran = true;
                victim->Free();
            };
            if (bFrees == TBFrees::FormOnRender) node->OnRender = [&](TObject*, TContext3D*) { freeVictim(); };
            else if (bFrees == TBFrees::FormOnTimer) {
                auto* timer = new TTimer(b);
                timer->SetInterval(1);
                timer->OnTimer = [&](TObject*) { freeVictim(); };
            } else
                node->OnRender = [&](TObject*, TContext3D*) { freeVictim(); };
            // B runs; then a tick of B waits in the queue when A goes.
            int bFrames = 0;
            b->Cube("Left")->OnRender = [&](TObject*, TContext3D*) { ++bFrames; };
            ASSERT_TRUE(LoopUntil(TLoop::FrameTimer, [&] { return bFrames > 2; }));
            const auto limit = std::chrono::steady_clock::now() + test::FailingWaitLimit;
            while (!HasPendingSynchronize() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(HasPendingSynchronize()) << "no tick of B waits";
            clock.AdvanceMilliseconds(10);
            if (aGoes == TAGoes::ByTheProgram) a->Free();
            else if (aGoes == TAGoes::ByAClick) {
                a->Cube("Left")->OnClick = [a](TObject*) { a->Free(); };
                a->Play("down Left up Left");
            } else {
                a->OnClose = [a](TObject*) { a->Release(); };
                a->Show();
                a->Close();
                Application().HandleMessage(0);
            }
            EXPECT_TRUE(aGone->Gone);
            EXPECT_TRUE(ran) << "B's handler did not run inside A's destruction";
            EXPECT_TRUE(victimGone->Gone) << "what B's handler freed did not go with the tick";
            bool served = false;
            test::PostFromThread([&] { served = true; });
            EXPECT_TRUE(LoopUntil(TLoop::Application, [&] { return served; }));
            if (!bGone->Gone) {
                // What is left of B renders on.
                const int frames = bFrames;
                EXPECT_TRUE(LoopUntil(TLoop::FrameTimer, [&] { return bFrames > frames + 2; }));
                b->Free();
            }
        }
}

} // namespace
} // namespace korvane
