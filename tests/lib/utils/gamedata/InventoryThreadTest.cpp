// The inventory from a worker thread and the main thread at once, as a game
// that collects on a loading or network thread while its interface collects,
// manufactures and looks items up: every operation holds the inventory's
// monitor for the whole operation, handlers too, so the counts come out as
// if the operations had run one after the other.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <latch>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "Korvane.Utils.Inventory.h"
#include "Platform.Classes.h"
#include "Platform.FormResources.h"
#include "Platform.Forms.h"
#include "Platform.Streams.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

TEST(InventoryThreads, CollectingAndDroppingOnTwoThreadsKeepsEveryCount)
{
    constexpr int Rounds = 300;
    TOwned<TKorvaneInventory> inventory = MakeOwned<TKorvaneInventory>(nullptr);
    TKorvaneInventoryItemTemplate* wood = inventory->AddItemTemplate("wood");
    wood->SetIsPooled(true);
    // No limit: every collect succeeds, so the counts tell what ran.
    wood->SetMaxQuantity(0);
    TKorvaneInventoryItemTemplate* gem = inventory->AddItemTemplate("gem");
    gem->SetIsPooled(false);
    gem->SetMaxQuantity(0);

    std::latch start(2);
    std::atomic<bool> done{false};
    int dropped = 0;
    std::thread worker([&] {
        start.arrive_and_wait();
        for (int i = 0; i < Rounds; ++i) {
            TKorvaneInventoryCollectable* item = inventory->Collect("gem");
            if (item && i % 3 == 0) {
                inventory->DropCollectedItem(item, -1);
                ++dropped;
            }
        }
        done = true;
    });
    start.arrive_and_wait();
    // The main thread looks the worker's items up while it collects its own.
    size_t mostGems = 0;
    for (int i = 0; i < Rounds; ++i) {
        inventory->Collect("wood");
        for (TKorvaneInventoryCollectable* item : inventory->FindCollectedItems("gem"))
            EXPECT_EQ(item->TemplateID(), "gem");
        mostGems = std::max(mostGems, inventory->FindCollectedItems("gem").size());
        CheckSynchronize(0);
    }
    while (!done) CheckSynchronize(1);
    worker.join();

    EXPECT_LE(mostGems, size_t(Rounds));
    EXPECT_EQ(inventory->FindCollectedItems("gem").size(), size_t(Rounds - dropped));
    const TKorvaneInventory::TCollectables woods = inventory->FindCollectedItems("wood");
    ASSERT_EQ(woods.size(), 1u) << "a pooled template keeps one stacked item";
    EXPECT_EQ(woods[0]->Quantity(), Rounds);
    EXPECT_EQ(inventory->CollectedItems()->Count(), Rounds - dropped + 1);
}

// The main thread manufactures (2 ore make 1 bar, at once and on the timer
// of its loop), saves now and then and serves its queue, while a worker
// collects gems and drops every second one, with the inventory's item
// handler set: no event of the inventory runs on two threads at once, every
// item is listed once, and every count is exact, in each save too.
TEST(InventoryThreads, AWorkerCollectingWhileTheMainThreadManufacturesKeepsEveryCount)
{
    const int Rounds = test::QuickOrDeep(200, 2000);
    const int Gems = 3 * Rounds;
    TManualClock clock{1000 * TClock::TicksPerMillisecond};
    const TDefaultClockScope clockScope{&clock};
    TOwned<TKorvaneInventory> inventory = MakeOwned<TKorvaneInventory>(nullptr);
    TKorvaneInventoryItemTemplate* ore = inventory->AddItemTemplate("ore");
    ore->SetIsPooled(true);
    ore->SetMaxQuantity(0);
    TKorvaneInventoryItemTemplate* bar = inventory->AddItemTemplate("bar");
    bar->SetIsPooled(false);
    bar->SetMaxQuantity(0);
    TKorvaneInventoryItemTemplate* gem = inventory->AddItemTemplate("gem");
    gem->SetIsPooled(false);
    gem->SetMaxQuantity(0);
    TKorvaneInventoryManufacturer* smelter = inventory->AddManufacturer("smelter");
    smelter->AddIngredient(ore, 2);
    smelter->AddResultItem(bar, 1);
    smelter->SetTimeNeeded(0);
    TKorvaneInventoryManufacturer* furnace = inventory->AddManufacturer("furnace");
    furnace->AddIngredient(ore, 2);
    furnace->AddResultItem(bar, 1);
    furnace->SetTimeNeeded(200);

    // The handler notes whether another thread is inside it.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> gemsAdded{0}, gemsRemoved{0}, barsAdded{0}, oresRemoved{0};
    inventory->OnItemNotify = [&](TKorvaneInventory*, TKorvaneInventoryCollectable* AItem,
                                  TCollectionNotification AAction) {
        if (inside.fetch_add(1) != 0) ++overlaps;
        const std::string id = AItem->Id();
        if (id == "gem") ++(AAction == cnAdded ? gemsAdded : gemsRemoved);
        else if (id == "bar" && AAction == cnAdded) ++barsAdded;
        else if (id == "ore" && AAction == cnRemoved) ++oresRemoved;
        std::this_thread::yield();
        inside.fetch_sub(1);
    };

    std::latch start(2);
    std::atomic<bool> done{false};
    std::atomic<int> reports{0};
    std::thread worker([&] {
        start.arrive_and_wait();
        for (int i = 0; i < Gems; ++i) {
            TKorvaneInventoryCollectable* item = inventory->Collect("gem");
            if (item && i % 2 == 1) inventory->DropCollectedItem(item, -1);
            // The worker tells the interface of its progress, as a loader does.
            if (i % 100 == 0) TThread::Queue([&] { ++reports; });
        }
        done = true;
    });
    start.arrive_and_wait();
    int manufactured = 0;
    TKorvaneInventoryCollectState state;
    for (int round = 0; round < Rounds; ++round) {
        TKorvaneInventoryCollectable* lump = inventory->Collect(ore, 2, state);
        ASSERT_NE(lump, nullptr);
        TKorvaneInventoryManufacturer* m = round % 4 == 3 ? furnace : smelter;
        if (inventory->Manufacture(m, {lump})) ++manufactured;
        if (round % 10 == 0) {
            // A save made now holds the bars made so far, each once.
            TOwned<TStringStream> saved(new TStringStream());
            inventory->SaveToStream(saved.get());
            TOwned<TKorvaneInventory> copy = MakeOwned<TKorvaneInventory>(nullptr);
            saved->SetPosition(0);
            copy->LoadFromStream(saved.get());
            EXPECT_EQ(copy->FindCollectedItems("bar").size(), size_t(barsAdded.load()));
            EXPECT_LE(copy->FindCollectedItems("gem").size(), size_t(Gems));
        }
        // A turn of the program's loop: its queue and its timers.
        clock.AdvanceMilliseconds(100);
        Application().FireTimers();
        CheckSynchronize(0);
    }
    while (!done) CheckSynchronize(1);
    worker.join();
    CheckSynchronize(0);
    for (int i = 0; i < 3; ++i) {
        clock.AdvanceMilliseconds(100);
        Application().FireTimers();
    }

    EXPECT_EQ(overlaps.load(), 0) << "an event of the inventory ran on two threads at once";
    EXPECT_EQ(manufactured, Rounds);
    EXPECT_EQ(furnace->ProcessCount(), 0);
    EXPECT_EQ(reports.load(), (Gems + 99) / 100);
    EXPECT_EQ(gemsAdded.load(), Gems);
    EXPECT_EQ(gemsRemoved.load(), Gems / 2);
    EXPECT_EQ(barsAdded.load(), Rounds);
    EXPECT_EQ(oresRemoved.load(), Rounds);
    EXPECT_EQ(inventory->FindCollectedItems("gem").size(), size_t(Gems - Gems / 2));
    EXPECT_EQ(inventory->FindCollectedItems("bar").size(), size_t(Rounds));
    EXPECT_TRUE(inventory->FindCollectedItems("ore").empty());
    // Every item is listed once, and its id's index finds each.
    std::set<const TKorvaneInventoryCollectable*> listed;
    for (int i = 0; i < inventory->CollectedItems()->Count(); ++i)
        EXPECT_TRUE(listed.insert(inventory->CollectedItems()->Items(i)).second) << "an item listed twice";
    EXPECT_EQ(inventory->CollectedItems()->Count(), Gems - Gems / 2 + Rounds);
}

// Whether thread ATid of this process is blocked in a wait, as the system
// shows it (its state in /proc).
bool BlockedInAWait(pid_t ATid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(ATid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    // "pid (name) S ...": the state follows the name's closing bracket.
    const char* end = std::strrchr(text, ')');
    return end && end[1] == ' ' && (end[2] == 'S' || end[2] == 'D');
}

// A game's manufacturing on the main thread: ore that a furnace melts into
// bars over 300 ms of the main thread's timers (a manual clock), started
// under the inventory's lock held across the program's own look-ups, and a
// ledger of every manufacture's outcome, kept by the handlers (which all run
// under the inventory's lock, on whichever thread). Whatever another thread
// took away (templates, the furnace, its recipe, the handlers' binding) is
// made again before the next manufacture.
class TFurnaceGame {
public:
    // AClock: the default clock in effect, which the loop's turns move on.
    explicit TFurnaceGame(TManualClock& AClock) : Clock(AClock)
    {
        Inventory->SetName("Bag");
        Prepare();
        Form = WriteComponentResource(Inventory.get());
        Inventory->OnItemNotify = [this](TKorvaneInventory* AInventory, TKorvaneInventoryCollectable* AItem,
                                         TCollectionNotification AAction) {
            if (AItem->Id() == "bar" && AAction == cnAdded) ++BarsAdded;
            if (OnItem) OnItem(AInventory, AItem, AAction);
        };
    }

    // Starts one manufacture; false when none started.
    bool Manufacture()
    {
        const std::lock_guard lock(Inventory->Lock());
        Prepare();
        TKorvaneInventoryCollectState state;
        TKorvaneInventoryCollectable* lump = Inventory->Collect(Inventory->FindItemTemplate("ore"), 2, state);
        return lump && Inventory->Manufacture(Inventory->FindManufacturer("furnace"), {lump});
    }

    // One turn of the program's loop: the clock moves on 100 ms, the due
    // timers fire, the queue is served.
    void Turn()
    {
        Clock.AdvanceMilliseconds(100);
        Application().FireTimers();
        CheckSynchronize(0);
    }

    // Turns until no manufacture is left unfinished.
    void Finish()
    {
        for (int i = 0; i < 10; ++i) Turn();
    }

    // Every manufacture started was completed or reported aborted (those
    // done at once report their completion only), each completion made one
    // bar, and nothing is left running.
    void CheckLedger(int AManufactures, int AAtOnce = 0)
    {
        const std::lock_guard lock(Inventory->Lock());
        EXPECT_EQ(Started, AManufactures - AAtOnce);
        EXPECT_TRUE(Unfinished.empty()) << Unfinished.size() << " manufactures neither completed nor reported aborted";
        EXPECT_EQ(Completed + Aborted, AManufactures);
        EXPECT_EQ(BarsAdded, Completed);
        EXPECT_EQ(Twice, 0) << "a manufacture started twice";
        if (const TKorvaneInventoryManufacturer* furnace = Inventory->FindManufacturer("furnace")) {
            for (int i = 0; i < furnace->ProcessCount(); ++i) EXPECT_FALSE(furnace->Process(i)->Running());
        }
    }

    TManualClock& Clock;
    TOwned<TKorvaneInventory> Inventory = MakeOwned<TKorvaneInventory>(nullptr);
    // The inventory's form as first made: the furnace without its recipe,
    // which is beyond the form's data.
    std::string Form;
    // What the test adds to the inventory's item handler.
    TInventoryItemNotifyEvent OnItem;
    int Started = 0, Completed = 0, Aborted = 0, BarsAdded = 0, Twice = 0;
    std::set<const TKorvaneInventoryManufacturingProcess*> Unfinished;

private:
    void Prepare()
    {
        for (const char* id : {"ore", "bar", "gem"})
            if (!Inventory->FindItemTemplate(id)) {
                TKorvaneInventoryItemTemplate* t = Inventory->AddItemTemplate(id);
                t->SetIsPooled(std::strcmp(id, "ore") == 0);
                t->SetMaxQuantity(0);
            }
        TKorvaneInventoryManufacturer* furnace = Inventory->FindManufacturer("furnace");
        if (!furnace) furnace = Inventory->AddManufacturer("furnace");
        if (furnace->Ingredients()->Count() == 0) furnace->AddIngredient("ore", 2);
        if (furnace->ResultItems()->Count() == 0) furnace->AddResultItem("bar", 1);
        furnace->SetTimeNeeded(300);
        furnace->OnNotify = [this](TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess* AProcess,
                                   TManufacturingNotificationType AType) {
            // A process's address may come again only after it finished.
            if (AType == mntStarted) {
                ++Started;
                if (!Unfinished.insert(AProcess).second) ++Twice;
            } else if (AType == mntCompleted) {
                ++Completed;
                Unfinished.erase(AProcess);
            } else if (AType == mntAborted && Unfinished.erase(AProcess) > 0) {
                // It reports its abort again as it goes.
                ++Aborted;
            }
        };
    }
};

// Joins AWorker while the main thread serves its queue: the worker may be
// inside a handler that waits for the main thread.
void JoinServingTheQueue(std::thread& AWorker)
{
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        AWorker.join();
        joined = true;
    });
    while (!joined) CheckSynchronize(1);
    joiner.join();
}

// What a worker's item handler takes away from the main thread's running
// manufacture.
enum class TTaking { Abort, FreeManufacturer, Clear, FormRead, RemoveTemplate };
const TTaking Takings[] = {TTaking::Abort, TTaking::FreeManufacturer, TTaking::Clear, TTaking::FormRead,
                           TTaking::RemoveTemplate};
const char* const TakingNames[] = {"aborts the running process", "frees the manufacturer", "clears the inventory",
                                   "reads the inventory's form again", "removes the template of what it consumed"};

void Take(TTaking ATaking, TKorvaneInventory* AInventory, const std::string& AForm)
{
    TKorvaneInventoryManufacturer* furnace = AInventory->FindManufacturer("furnace");
    switch (ATaking) {
    case TTaking::Abort:
        if (furnace && furnace->ProcessCount() > 0) furnace->Process(0)->Abort(true);
        break;
    case TTaking::FreeManufacturer:
        if (furnace) furnace->Free();
        break;
    case TTaking::Clear:
        AInventory->Clear();
        break;
    case TTaking::FormRead:
        ReadComponentResource(AInventory, AForm);
        break;
    case TTaking::RemoveTemplate:
        AInventory->RemoveItemTemplate("ore");
        break;
    }
}

// A worker collects a gem; its item handler, run on the worker under the
// inventory's lock, takes the main thread's running manufacture away (each
// of four ways, or the template of what it consumed) while the main thread's timer pass fires that
// manufacture's tick, which then waits for the lock: the handler waits
// until the main thread is seen blocked in that wait. The tick comes at each
// of the manufacture's steps (seeded), also the one that completes it. The
// tick finds its process taken away and does nothing more: no crash, no
// sanitizer report, and every manufacture completed or reported aborted.
TEST(InventoryThreads, WhatAWorkersHandlerTakesAwayWhileTheMainThreadsTickWaitsForTheLockIsNeverUsed)
{
    const int seeds = test::QuickOrDeep(2, 12);
    const int mainThread = int(::syscall(SYS_gettid));
    for (const TTaking taking : Takings)
        for (int seed = 1; seed <= seeds; ++seed) {
            SCOPED_TRACE(std::string("the handler ") + TakingNames[int(taking)] + ", seed " + std::to_string(seed));
            std::mt19937 random(uint32_t(seed) * 2654435761u);
            TManualClock clock{1000 * TClock::TicksPerMillisecond};
            const TDefaultClockScope clockScope{&clock};
            TFurnaceGame game(clock);
            std::mutex m;
            std::condition_variable changed;
            int asked = 0, inHandler = 0, handled = 0;
            std::atomic<bool> passing{false};
            std::atomic<int> caught{0};
            bool inside = false;
            game.OnItem = [&](TKorvaneInventory* AInventory, TKorvaneInventoryCollectable* AItem,
                              TCollectionNotification AAction) {
                if (TThread::CurrentThreadIsMain() || AItem->Id() != "gem" || AAction != cnAdded || inside) return;
                const TScopeGuard out([&] { inside = false; });
                inside = true;
                {
                    const std::lock_guard lock(m);
                    ++inHandler;
                }
                changed.notify_all();
                // Until the main thread's timer pass has begun and the
                // manufacture's tick waits for the lock this thread holds.
                bool blocked = false;
                for (int look = 0; look < 20000 && !blocked; ++look) {
                    blocked = passing && BlockedInAWait(mainThread);
                    if (!blocked) std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                if (blocked) ++caught;
                Take(taking, AInventory, game.Form);
            };
            const int rounds = 6;
            std::thread worker([&] {
                for (int round = 1; round <= rounds; ++round) {
                    {
                        std::unique_lock lock(m);
                        changed.wait(lock, [&] { return asked >= round; });
                    }
                    game.Inventory->Collect("gem");
                    {
                        const std::lock_guard lock(m);
                        handled = round;
                    }
                    changed.notify_all();
                }
            });
            int manufactures = 0;
            for (int round = 1; round <= rounds; ++round) {
                ASSERT_TRUE(game.Manufacture());
                ++manufactures;
                // The tick that comes while the handler runs: one that
                // counts down (the first three) or the one that completes.
                const int before = std::uniform_int_distribution<int>(0, 3)(random);
                for (int i = 0; i < before; ++i) game.Turn();
                std::unique_lock lock(m);
                ++asked;
                changed.notify_all();
                WaitServingSynchronize(lock, changed, [&] { return inHandler >= round; });
                lock.unlock();
                game.Clock.AdvanceMilliseconds(100);
                passing = true;
                Application().FireTimers();
                passing = false;
                lock.lock();
                WaitServingSynchronize(lock, changed, [&] { return handled >= round; });
                lock.unlock();
                CheckSynchronize(0);
                game.Finish();
            }
            worker.join();
            game.Finish();
            EXPECT_EQ(caught.load(), rounds) << "the main thread's tick was not seen waiting for the lock";
            game.CheckLedger(manufactures);
            // Each was taken away before the tick that waited could go on;
            // one whose consumed item's template went runs on.
            EXPECT_EQ(game.Aborted, taking == TTaking::RemoveTemplate ? 0 : rounds);
            if (taking == TTaking::Abort || taking == TTaking::FreeManufacturer) {
                // Nothing but the running manufacture was taken away.
                EXPECT_EQ(game.Inventory->FindCollectedItems("bar").size(), size_t(game.Completed));
                EXPECT_EQ(game.Inventory->FindCollectedItems("gem").size(), size_t(rounds));
            }
            if (HasFailure()) return;
        }
}

// The same takings with no pause: a worker collects gems as fast as it can
// and its handler takes away (seeded: which way, how often) while the main
// thread manufactures and runs its loop, timers and queue.
TEST(InventoryThreads, WhatAWorkersHandlerTakesAwayAtAnyMomentOfTheMainThreadsManufacturesIsNeverUsed)
{
    const int seeds = test::QuickOrDeep(2, 12);
    const int rounds = test::QuickOrDeep(60, 200);
    for (const TTaking taking : Takings)
        for (int seed = 1; seed <= seeds; ++seed) {
            SCOPED_TRACE(std::string("the handler ") + TakingNames[int(taking)] + ", seed " + std::to_string(seed));
            std::mt19937 random(uint32_t(seed) * 2654435761u);
            const int every = std::uniform_int_distribution<int>(1, 6)(random);
            TManualClock clock{1000 * TClock::TicksPerMillisecond};
            const TDefaultClockScope clockScope{&clock};
            TFurnaceGame game(clock);
            int collected = 0, taken = 0;
            std::atomic<int> takings{0};
            bool inside = false;
            game.OnItem = [&](TKorvaneInventory* AInventory, TKorvaneInventoryCollectable* AItem,
                              TCollectionNotification AAction) {
                if (TThread::CurrentThreadIsMain() || AItem->Id() != "gem" || AAction != cnAdded || inside) return;
                if (++collected % every != 0) return;
                const TScopeGuard out([&] { inside = false; });
                inside = true;
                ++taken;
                Take(taking, AInventory, game.Form);
                ++takings;
            };
            std::atomic<bool> done{false};
            std::thread worker([&] {
                while (!done) {
                    const int before = taken;
                    TKorvaneInventoryCollectable* gem = game.Inventory->Collect("gem");
                    // One the handler left keeps the gems few.
                    if (gem && taken == before) game.Inventory->DropCollectedItem(gem, -1);
                    std::this_thread::yield();
                }
            });
            int manufactures = 0, round = 0;
            // As long as the worker has not taken away as often as the main
            // thread manufactures.
            for (; round < rounds || takings < rounds; ++round) {
                if (game.Manufacture()) ++manufactures;
                const int turns = std::uniform_int_distribution<int>(1, 4)(random);
                for (int i = 0; i < turns; ++i) game.Turn();
            }
            done = true;
            // The worker may be inside a handler that posts to the queue.
            JoinServingTheQueue(worker);
            game.Finish();
            EXPECT_EQ(manufactures, round);
            game.CheckLedger(manufactures);
            if (HasFailure()) return;
        }
}

// A sync thread saves the inventory and reads the save back in a loop, each
// time under the inventory's lock held across both, while the main thread
// manufactures and runs its loop: each read gives back what was saved, and
// the manufactures a read ended are reported aborted.
TEST(InventoryThreads, AWorkerReadingTheInventoryBackWhileTheMainThreadManufacturesTakesNothingTheMainThreadUses)
{
    const int rounds = test::QuickOrDeep(80, 400);
    TManualClock clock{1000 * TClock::TicksPerMillisecond};
    const TDefaultClockScope clockScope{&clock};
    TFurnaceGame game(clock);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, changedByARead{0};
    // The main thread's rounds: the worker reads once in each, at whatever
    // moment of it, as a sync thread that reads what the network brought.
    std::mutex m;
    std::condition_variable next;
    int mainRound = 0, readRound = 0;
    std::thread worker([&] {
        for (int seen = 0; !done;) {
            {
                std::unique_lock lock(m);
                next.wait(lock, [&] { return mainRound > seen || done; });
                seen = mainRound;
            }
            {
                const std::lock_guard lock(game.Inventory->Lock());
                TOwned<TStringStream> saved(new TStringStream());
                game.Inventory->SaveToStream(saved.get());
                const int items = game.Inventory->CollectedItems()->Count();
                saved->SetPosition(0);
                game.Inventory->LoadFromStream(saved.get());
                if (game.Inventory->CollectedItems()->Count() != items) ++changedByARead;
                ++reads;
            }
            {
                const std::lock_guard lock(m);
                readRound = seen;
            }
            next.notify_all();
        }
    });
    int manufactures = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            const std::lock_guard lock(m);
            ++mainRound;
        }
        next.notify_all();
        if (game.Manufacture()) ++manufactures;
        for (int i = 0; i < 1 + round % 4; ++i) game.Turn();
        if (round % 8 == 7) {
            // The worker keeps up: it has read within the last eight rounds.
            std::unique_lock lock(m);
            WaitServingSynchronize(lock, next, [&] { return readRound > mainRound - 8; });
        }
    }
    {
        const std::lock_guard lock(m);
        done = true;
    }
    next.notify_all();
    JoinServingTheQueue(worker);
    game.Finish();
    EXPECT_GE(reads.load(), rounds / 8);
    EXPECT_EQ(changedByARead.load(), 0);
    EXPECT_EQ(manufactures, rounds);
    game.CheckLedger(manufactures);
}

// Two inventories manufacture on two threads: the main thread's on its
// timers, a worker's both at once and timed (its timers, too, fire on the
// main thread's loop). They share nothing: every count is exact on both.
TEST(InventoryThreads, TwoInventoriesManufacturingOnTwoThreadsShareNothing)
{
    const int rounds = test::QuickOrDeep(100, 600);
    TManualClock clock{1000 * TClock::TicksPerMillisecond};
    const TDefaultClockScope clockScope{&clock};
    TFurnaceGame mine(clock), theirs(clock);
    std::atomic<int> theirStarts{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int round = 0; round < rounds; ++round) {
            const std::lock_guard lock(theirs.Inventory->Lock());
            // Every second one at once.
            theirs.Inventory->FindManufacturer("furnace")->SetTimeNeeded(round % 2 == 1 ? 0 : 300);
            TKorvaneInventoryCollectState state;
            TKorvaneInventoryCollectable* lump =
                theirs.Inventory->Collect(theirs.Inventory->FindItemTemplate("ore"), 2, state);
            if (lump && theirs.Inventory->Manufacture(theirs.Inventory->FindManufacturer("furnace"), {lump}))
                ++theirStarts;
        }
        done = true;
    });
    int manufactures = 0;
    while (!done || manufactures < rounds) {
        if (manufactures < rounds && mine.Manufacture()) ++manufactures;
        mine.Turn();
    }
    worker.join();
    CheckSynchronize(0);
    mine.Finish();
    EXPECT_EQ(theirStarts.load(), rounds);
    mine.CheckLedger(rounds);
    theirs.CheckLedger(rounds, rounds / 2);
    EXPECT_EQ(mine.Aborted, 0);
    EXPECT_EQ(theirs.Aborted, 0);
    EXPECT_EQ(theirs.Inventory->FindCollectedItems("bar").size(), size_t(rounds));
    EXPECT_EQ(mine.Inventory->FindCollectedItems("bar").size(), size_t(rounds));
}

} // namespace
} // namespace korvane
