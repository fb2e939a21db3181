// The inventory from a worker thread and the main thread at once, as a game
// that collects on a loading or network thread while its interface collects
// and looks items up: every operation holds the inventory's monitor, so the
// counts come out as if the operations had run one after the other.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <string>
#include <thread>

#include "Korvane.Utils.Inventory.h"
#include "Platform.Classes.h"
#include "Platform.Threads.h"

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

} // namespace
} // namespace korvane
