// Look-ups by id (templates, groups, manufacturers) against the lists they
// index: after every way an item can enter, leave, move in or be renamed in
// a collection, each look-up answers the first item of that id in list
// order, as a walk over the list would.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Korvane.Utils.Inventory.h"
#include "Platform.Streams.h"
#include "TestHelpers.h"

namespace korvane::test {
namespace {

using TInventory = Owned<TKorvaneInventory>;

// What a look-up must answer: the first item of the id in list order.
TCollectionItem* FirstInList(const TKorvaneInventoryCustomCollection* AList, const std::string& AId)
{
    for (int i = 0; i < AList->Count(); ++i)
        if (AList->Item(i)->Id() == AId) return AList->Item(i);
    return nullptr;
}

const std::vector<std::string> Ids = {"", "a", "b", "c", "d", "x"};

// Every look-up of every id of interest agrees with the walk over the list.
void ExpectLookUpsMatchLists(const TKorvaneInventory* AInventory)
{
    for (const std::string& id : Ids) {
        SCOPED_TRACE("id \"" + id + "\"");
        EXPECT_EQ(AInventory->FindItemTemplate(id), FirstInList(AInventory->ItemTemplates(), id));
        EXPECT_EQ(AInventory->FindGroup(id), FirstInList(AInventory->Groups(), id));
        EXPECT_EQ(AInventory->FindManufacturer(id), FirstInList(AInventory->Manufacturers(), id));
    }
}

TKorvaneInventoryItemTemplate* Template(const TKorvaneInventory* AInventory, int AIndex)
{
    return AInventory->ItemTemplates()->Items(AIndex);
}

TEST(InventoryLookupTest, LookUpsFollowEveryChangeOfTheLists)
{
    TInventory inv(new TKorvaneInventory(nullptr));
    TInventory other(new TKorvaneInventory(nullptr));
    other->AddItemTemplate("d");
    other->AddItemTemplate("a");
    other->AddGroup("c");
    // An item taken out of its collection belongs to the caller.
    std::vector<TOwned<TCollectionItem>> takenOut;
    struct TStep {
        const char* Name;
        std::function<void()> Run;
    };
    // Each step leaves the lists in a state whose look-ups are then checked;
    // duplicates of ids are made on purpose, the look-ups must then answer
    // the first in list order.
    const TStep steps[] = {
        {"add", [&] {
             for (const char* id : {"a", "b", "a", "c", "d", "b", "x"}) inv->AddItemTemplate(id);
             inv->AddGroup("a");
             inv->AddGroup("b");
             inv->AddManufacturer("a");
             inv->AddManufacturer("c");
         }},
        {"rename the first of a duplicated id", [&] { Template(inv.get(), 0)->SetId("c"); }},
        {"rename into an id held further up the list", [&] { Template(inv.get(), 2)->SetId("b"); }},
        {"move an item before its namesake", [&] { Template(inv.get(), 2)->SetIndex(0); }},
        {"move it back behind", [&] { Template(inv.get(), 0)->SetIndex(2); }},
        {"insert at the front, then name it", [&] {
             auto* t = static_cast<TKorvaneInventoryItemTemplate*>(inv->ItemTemplates()->Insert(0));
             t->SetId("b");
         }},
        {"copy another item's fields (Assign renames)", [&] { Template(inv.get(), 3)->Assign(Template(other.get(), 0)); }},
        {"remove a template by id", [&] { inv->RemoveItemTemplate("b"); }},
        {"remove a template by pointer", [&] { inv->RemoveItemTemplate(Template(inv.get(), 0)); }},
        {"delete by index", [&] { inv->ItemTemplates()->Delete(0); }},
        {"free an item on its own", [&] { Template(inv.get(), 0)->Free(); }},
        {"take an item out of its collection", [&] {
             takenOut.emplace_back(Template(inv.get(), 0));
             takenOut.back()->SetCollection(nullptr);
         }},
        {"remove groups and manufacturers", [&] {
             inv->RemoveGroup("a");
             inv->RemoveManufacturer("c");
         }},
        {"rename groups and manufacturers", [&] {
             inv->Groups()->Items(0)->SetId("d");
             inv->Manufacturers()->Items(0)->SetId("x");
         }},
        {"assign whole collections", [&] {
             inv->SetItemTemplates(other->ItemTemplates());
             inv->SetGroups(other->Groups());
         }},
        {"clear", [&] { inv->Clear(); }},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Run();
        ExpectLookUpsMatchLists(inv.get());
    }
    // The item taken out still answers to no look-up after a new one of its id arrives.
    ASSERT_EQ(takenOut.size(), 1u);
    TKorvaneInventoryItemTemplate* again = inv->AddItemTemplate(
        static_cast<TKorvaneInventoryItemTemplate*>(takenOut[0].get())->Id());
    EXPECT_EQ(inv->FindItemTemplate(again->Id()), again);
}

// A load fills the lists from a file: references to objects later in the
// file resolve, and look-ups afterwards find what the file named.
TEST(InventoryLookupTest, LoadResolvesReferencesThroughTheIndexes)
{
    TInventory source(new TKorvaneInventory(nullptr));
    TKorvaneInventoryGroup* g = source->AddGroup("tools");
    TKorvaneInventoryItemTemplate* hammer = source->AddItemTemplate("hammer");
    TKorvaneInventoryItemTemplate* head = source->AddItemTemplate("head");
    TKorvaneInventoryItemTemplate* golden = source->AddItemTemplate("golden-hammer");
    hammer->SetGroup(g);
    hammer->AddDependency(head, 2);
    hammer->SetUpgradeItem(golden);
    golden->SetDowngradeItem(hammer);
    TKorvaneInventoryManufacturer* forge = source->AddManufacturer("forge");
    forge->AddIngredient(head, 1);
    forge->AddResultItem(hammer, 1);
    TKorvaneInventoryCollectState state;
    source->Collect(golden, state);
    TStringStream stream;
    source->SaveToStream(&stream);

    TInventory loaded(new TKorvaneInventory(nullptr));
    loaded->AddItemTemplate("stale");
    stream.SetPosition(0);
    loaded->LoadFromStream(&stream);
    EXPECT_EQ(loaded->FindItemTemplate("stale"), nullptr);
    TKorvaneInventoryItemTemplate* h = loaded->FindItemTemplate("hammer");
    TKorvaneInventoryItemTemplate* hd = loaded->FindItemTemplate("head");
    TKorvaneInventoryItemTemplate* gh = loaded->FindItemTemplate("golden-hammer");
    ASSERT_TRUE(h && hd && gh);
    EXPECT_EQ(h->Group(), loaded->FindGroup("tools"));
    ASSERT_EQ(h->Dependency()->Count(), 1);
    EXPECT_EQ((*h->Dependency())[0]->Template, hd);
    EXPECT_EQ(h->UpgradeItem(), gh);
    EXPECT_EQ(gh->DowngradeItem(), h);
    ASSERT_NE(loaded->FindManufacturer("forge"), nullptr);
    ASSERT_EQ(loaded->CollectedItems()->Count(), 1);
    EXPECT_EQ(loaded->CollectedItems()->Items(0)->Template(), gh);
    ExpectLookUpsMatchLists(loaded.get());
}

} // namespace
} // namespace korvane::test
