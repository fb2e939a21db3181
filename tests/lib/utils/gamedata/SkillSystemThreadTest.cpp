// The leveling thread of the skill system against a clock the test moves:
// when processes complete, on which thread, what a cleared or freed skill
// does to a completion already on its way, and that the main thread and the
// leveling thread never wait on each other. Kept free of the shared test
// helpers so that the ThreadSanitizer build can take this file alone.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "HangWatchdog.h"
#include "Korvane.Utils.SkillSystem.h"
#include "Platform.Classes.h"
#include "Platform.Threads.h"
#include "SteppingClock.h"

namespace korvane {
namespace {

using test::Ms;
using test::TSteppingClock;

// A skill system on a stepping clock installed for the test's lifetime.
class SkillThreadTest : public ::testing::Test {
protected:
    explicit SkillThreadTest(int64_t AStartMs = 0) : ClockScope(&Clock) { Clock.Advance(AStartMs * Ms); }
    void SetUp() override
    {
        System.reset(new TKorvaneSkillSystem(nullptr));
        Group = System->AddGroup();
        ASSERT_TRUE(test::Settle(Clock));
    }
    void TearDown() override { System.reset(); }

    TKorvaneSkill* NewSkill(int32_t ALevelingTime)
    {
        TKorvaneSkill* s = Group->AddSkill();
        s->SetLevelingTime(ALevelingTime);
        return s;
    }
    // Moves the clock to the thread's next wake-up without serving the
    // main-thread queue; true once the thread has run its pass (waits again
    // or has posted its completions).
    [[nodiscard]] bool NextPass()
    {
        const int64_t d = Clock.BlockedDeadline();
        if (d < 0) return false;
        Clock.Advance(d - Clock.NowTicks());
        const auto limit = test::TSteady::now() + test::FailingWaitLimit;
        while (!HasPendingSynchronize()) {
            const int64_t again = Clock.BlockedDeadline();
            if (again >= 0 && again > d) return true;
            if (test::TSteady::now() > limit) return false;
            Clock.AwaitChange();
        }
        return true;
    }
    int64_t NowMs() const { return Clock.NowMilliseconds(); }

    TSteppingClock Clock;
    TDefaultClockScope ClockScope;
    TOwned<TKorvaneSkillSystem> System;
    TKorvaneSkillGroup* Group = nullptr;
};

TEST_F(SkillThreadTest, ProcessCompletesOnTheMainThreadOnceItsTimeHasRunOut)
{
    TKorvaneSkill* skill = NewSkill(1000);
    ASSERT_NE(skill->StartLevelingUp(), nullptr);

    // First pass stamps the start, the second finds 500 ms of 1000 spent.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(NextPass());
        EXPECT_FALSE(HasPendingSynchronize()) << "pass " << pass;
        ASSERT_TRUE(test::Settle(Clock));
    }
    ASSERT_EQ(System->Leveling()->ProcessCount(), 1);
    // Third pass: 1000 ms spent. The completion waits for the main thread.
    ASSERT_TRUE(NextPass());
    ASSERT_TRUE(HasPendingSynchronize());
    EXPECT_EQ(skill->Level(), 0);
    EXPECT_EQ(skill->Value(), 1.0f);
    ASSERT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(skill->Level(), 1);
    EXPECT_EQ(skill->Value(), 1.0f + 0 * 1.0f); // linear from level 0
    EXPECT_EQ(System->Leveling()->ProcessCount(), 0);
}

TEST_F(SkillThreadTest, ReachingTheMaximumLevelHandsTheActivationToTheFirstSuccessor)
{
    TKorvaneSkill* skill = NewSkill(0);
    skill->SetActivated(true);
    skill->SetMaxLevel(2);
    skill->SetLevel(1);
    TKorvaneSkill* next = skill->AddSkill();
    TKorvaneSkillProcess* process = skill->StartLevelingUp();
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->Destination(), next);
    EXPECT_EQ(process->ToLevel(), 2);

    ASSERT_TRUE(test::RunUntil(Clock, NowMs() + 1000));
    EXPECT_EQ(skill->Level(), 2);
    EXPECT_FALSE(skill->Activated());
    EXPECT_TRUE(next->Activated());
    EXPECT_EQ(System->Leveling()->ProcessCount(), 0);
}

TEST_F(SkillThreadTest, ManyProcessesCompleteInOnePassAndEachOnlyOnce)
{
    std::vector<TKorvaneSkill*> skills;
    for (int i = 0; i < 64; ++i) {
        skills.push_back(NewSkill(300));
        ASSERT_NE(skills.back()->StartLevelingUp(), nullptr);
    }
    ASSERT_TRUE(test::RunUntil(Clock, NowMs() + 1000));
    EXPECT_EQ(System->Leveling()->ProcessCount(), 0);
    for (TKorvaneSkill* s : skills) {
        EXPECT_EQ(s->Level(), 1);
        // A completion applied a second time would bring the level back.
        s->SetLevel(7);
    }
    ASSERT_TRUE(test::RunUntil(Clock, NowMs() + 2000));
    for (TKorvaneSkill* s : skills) EXPECT_EQ(s->Level(), 7);
}

TEST_F(SkillThreadTest, ProcessesClearedOrFreedWhileTheirCompletionIsPostedAreNotApplied)
{
    TKorvaneSkill* cleared = NewSkill(0);
    TKorvaneSkill* freed = NewSkill(0);
    TKorvaneSkill* dest = NewSkill(0);
    TKorvaneSkill* kept = NewSkill(0);
    kept->SetMaxLevel(1);
    kept->SetActivated(true);
    ASSERT_NE(cleared->StartLevelingUp(), nullptr);
    ASSERT_NE(freed->StartLevelingUp(), nullptr);
    ASSERT_NE(kept->StartLevelingUp(dest), nullptr);
    ASSERT_TRUE(NextPass()); // started
    ASSERT_TRUE(test::Settle(Clock));
    ASSERT_TRUE(NextPass()); // elapsed: the completions are posted
    ASSERT_TRUE(HasPendingSynchronize());

    freed->Free();
    dest->Free(); // the process that hands over to it forgets it
    ASSERT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(kept->Level(), 1);
    EXPECT_TRUE(kept->Activated()) << "no successor left to hand over to";
    EXPECT_EQ(cleared->Level(), 1);

    ASSERT_NE(cleared->StartLevelingUp(), nullptr);
    ASSERT_TRUE(test::Settle(Clock));
    ASSERT_TRUE(NextPass());
    ASSERT_TRUE(test::Settle(Clock));
    ASSERT_TRUE(NextPass());
    ASSERT_TRUE(HasPendingSynchronize());
    System->Leveling()->ClearProcesses();
    cleared->SetLevel(0);
    ASSERT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(cleared->Level(), 0);
}

// A skill that leaves with its group or its parent skill while its
// completion is on its way is not levelled, nor is a new skill that takes
// its place.
TEST_F(SkillThreadTest, CompletionsOfSkillsGoneWithTheirGroupOrParentAreNotApplied)
{
    for (const bool withParent : {false, true}) {
        SCOPED_TRACE(withParent ? "parent skill freed" : "group freed");
        ASSERT_TRUE(test::Settle(Clock)); // the thread waits again after the last completion
        TKorvaneSkillGroup* group = System->AddGroup();
        TKorvaneSkill* parent = group->AddSkill();
        parent->SetMaxLevel(-1);
        TKorvaneSkill* child = parent->AddSkill();
        child->SetLevelingTime(0);
        ASSERT_NE(child->StartLevelingUp(), nullptr);
        ASSERT_TRUE(NextPass()); // started
        ASSERT_TRUE(test::Settle(Clock));
        ASSERT_TRUE(NextPass()); // elapsed: the completion is posted
        ASSERT_TRUE(HasPendingSynchronize());

        if (withParent) parent->Free();
        else group->Free();
        std::vector<TKorvaneSkill*> fresh;
        for (int i = 0; i < 8; ++i) fresh.push_back(System->AddGroup()->AddSkill()->AddSkill());
        ASSERT_TRUE(CheckSynchronize(0));
        EXPECT_EQ(System->Leveling()->ProcessCount(), 0);
        for (const TKorvaneSkill* s : fresh) EXPECT_EQ(s->Level(), 0);
        System->Groups()->Clear();
        Group = nullptr;
    }
}

TEST_F(SkillThreadTest, FreeingTheSystemWithACompletionPostedEndsTheThread)
{
    ASSERT_NE(NewSkill(0)->StartLevelingUp(), nullptr);
    ASSERT_TRUE(NextPass());
    ASSERT_TRUE(test::Settle(Clock));
    ASSERT_TRUE(NextPass());
    ASSERT_TRUE(HasPendingSynchronize());
    System.reset(); // waits for the thread, serving the completion meanwhile
    EXPECT_FALSE(HasPendingSynchronize());
}

// A skill whose completion frees the whole skill system, as a game that ends
// a round when a skill levels up.
class TSystemFreeingSkill : public TKorvaneSkill {
public:
    TSystemFreeingSkill(TCollection* ACollection, TOwned<TKorvaneSkillSystem>& ASystem, int& AFinished)
        : TKorvaneSkill(ACollection), FSystem(ASystem), FFinished(AFinished)
    {
    }
    void FinishLeveling(const TKorvaneSkillProcess* AProcess) override
    {
        ++FFinished;
        TKorvaneSkill::FinishLeveling(AProcess);
        FSystem.reset(); // this skill goes with it
    }

private:
    TOwned<TKorvaneSkillSystem>& FSystem;
    int& FFinished;
};

// The completion runs on the main thread while the leveling thread waits for
// it: freeing the system there cannot wait for the thread, and the other
// completion of the same pass, whose skill went too, is not applied.
TEST_F(SkillThreadTest, FreeingTheSystemFromACompletionDoesNotWaitForTheThread)
{
    int finished = 0;
    auto* freeing = new TSystemFreeingSkill(Group->Skills(), System, finished);
    freeing->SetLevelingTime(0);
    TKorvaneSkill* other = NewSkill(0);
    ASSERT_NE(freeing->StartLevelingUp(), nullptr);
    ASSERT_NE(other->StartLevelingUp(), nullptr);
    ASSERT_TRUE(NextPass());
    ASSERT_TRUE(test::Settle(Clock));
    ASSERT_TRUE(NextPass());
    ASSERT_TRUE(HasPendingSynchronize());
    test::THangWatchdog watchdog("a skill system freed from a completion");
    // Each round waits for work to be posted: the pass's completions.
    while (System) CheckSynchronize(INFINITE);
    EXPECT_EQ(finished, 1);
}

// Times past 2^32 milliseconds (49.7 days of uptime) still count.
class SkillThreadLateClockTest : public SkillThreadTest {
protected:
    SkillThreadLateClockTest() : SkillThreadTest((int64_t(1) << 32) - 700) {}
};

TEST_F(SkillThreadLateClockTest, ProcessStartedBeforeThe32BitTickWrapsStillCompletes)
{
    TKorvaneSkill* skill = NewSkill(1000);
    ASSERT_NE(skill->StartLevelingUp(), nullptr);
    ASSERT_TRUE(test::RunUntil(Clock, NowMs() + 2000));
    EXPECT_GT(NowMs(), int64_t(1) << 32);
    EXPECT_EQ(skill->Level(), 1);
    EXPECT_EQ(System->Leveling()->ProcessCount(), 0);
}

// The main thread queues, saves and clears while the leveling thread
// completes: neither may wait on the other while it holds the process list.
TEST(SkillThreadRaceTest, MainThreadQueuesWhileTheLevelingThreadCompletes)
{
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    TOwned<TKorvaneSkillSystem> system(new TKorvaneSkillSystem(nullptr));
    TKorvaneSkillGroup* group = system->AddGroup();
    constexpr int Iterations = 10000;
    std::vector<TKorvaneSkill*> skills;
    skills.reserve(Iterations);
    for (int i = 0; i < Iterations; ++i) {
        TKorvaneSkill* s = group->AddSkill();
        s->SetLevelingTime(0);
        skills.push_back(s);
    }
    for (int i = 0; i < Iterations; ++i) {
        ASSERT_NE(skills[i]->StartLevelingUp(), nullptr);
        CheckSynchronize(0);
        clock.AdvanceMilliseconds(TKorvaneSkillProcessThread::PassInterval);
    }
    // Every queued process completes, each on its own skill.
    const auto limit = test::TSteady::now() + test::FailingWaitLimit;
    while (system->Leveling()->ProcessCount() > 0 && test::TSteady::now() < limit) {
        CheckSynchronize(1);
        clock.AdvanceMilliseconds(TKorvaneSkillProcessThread::PassInterval);
    }
    while (CheckSynchronize(0)) {
    }
    ASSERT_EQ(system->Leveling()->ProcessCount(), 0);
    int levelled = 0;
    for (TKorvaneSkill* s : skills) levelled += s->Level() == 1;
    EXPECT_EQ(levelled, Iterations);
}

} // namespace
} // namespace korvane
