// The inventory from a worker thread and the main thread at once, as a game
// that collects on a loading or network thread while its interface collects,
// manufactures and looks items up: every operation holds the inventory's
// monitor for the whole operation, handlers too, so the counts come out as
// if the operations had run one after the other.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <set>
#include <string>
#include <thread>

#include "Korvane.Utils.Inventory.h"
#include "Platform.Classes.h"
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

} // namespace
} // namespace korvane
