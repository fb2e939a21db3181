// The inventory at run time: which collects are allowed and what they leave,
// dropping, removing templates and groups, and manufacturing on a manual
// clock (timer ticks fired by the application loop).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Korvane.Utils.Inventory.h"
#include "LogCapture.h"
#include "Platform.Bitmaps.h"
#include "Platform.FormResources.h"
#include "Platform.Forms.h"
#include "Platform.Streams.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"

namespace korvane::test {
namespace {

using State = TKorvaneInventoryCollectState;
using Items = std::vector<TKorvaneInventoryCollectable*>;

// Turns a collect state into its name, so a failed EXPECT_STREQ shows names instead of numbers.
// The array is indexed by the enum's value, so its seven entries must keep the order of State's
// values, starting at None.
const char* StateName(State AState)
{
    static const char* const names[] = {"None",     "Allowed",  "Collected", "QuantityExceeded",
                                        "Disabled", "NotFound", "Missing"};
    return names[int(AState)];
}

// Gives the word each item-notification line in Log starts with. Any value outside the three cases
// gives "?" rather than an empty word.
const char* ActionName(TCollectionNotification AAction)
{
    switch (AAction) {
    case cnAdded: return "added";
    case cnExtracted: return "extracted";
    case cnRemoved: return "removed";
    }
    return "?";
}

// Gives the word the manufacturing handlers write after a manufacturer's id, as in "forge
// processing". The array is indexed directly by AType, so the five names must follow that enum's
// order.
const char* TypeName(TManufacturingNotificationType AType)
{
    static const char* const names[] = {"started", "paused", "aborted", "completed", "processing"};
    return names[AType];
}

// Each test gets a fresh inventory whose item notifications append "action id quantity" lines to
// Log. Take drains Log, so a test compares only what happened since its last Take.
class InventoryTest : public ::testing::Test {
protected:
    // ManufacturingTest's case loop calls this again inside one test. reset destroys the inventory
    // of the previous round before the new one is made.
    void SetUp() override
    {
        Inventory.reset(new TKorvaneInventory(nullptr));
        // The quantity is read when the handler runs, so it shows the item after the change.
        // Dropping 7 from a pooled stack of 5 logs "removed ore -2", and taking 3 of 5 for a
        // manufacture logs "extracted ore 2".
        Inventory->OnItemNotify = [this](TKorvaneInventory*, TKorvaneInventoryCollectable* AItem,
                                         TCollectionNotification AAction) {
            Log.push_back(std::string(ActionName(AAction)) + " " + AItem->Id() + " " +
                          std::to_string(AItem->Quantity()));
        };
    }

    // Handlers of the inventory write to Log while it goes.
    void TearDown() override { Inventory.reset(); }

    // Adds a template that is pooled with a limit of 10 unless told otherwise. A limit of 0 means
    // no limit in these tests, as the ore and coin templates show.
    TKorvaneInventoryItemTemplate* Template(const std::string& AId, bool APooled = true, int32_t AMax = 10)
    {
        TKorvaneInventoryItemTemplate* t = Inventory->AddItemTemplate(AId);
        t->SetIsPooled(APooled);
        t->SetMaxQuantity(AMax);
        return t;
    }

    // Returns the new or grown collectable, or nullptr when refused, and writes the outcome into
    // AState.
    TKorvaneInventoryCollectable* Collect(TKorvaneInventoryItemTemplate* ATemplate, int32_t ACount, State& AState)
    {
        return Inventory->Collect(ATemplate, ACount, AState);
    }

    // Swapping leaves Log empty, so the next Take returns only later lines. A test calls it after
    // its setup to discard lines it does not check.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(Log);
        return taken;
    }

    Owned<TKorvaneInventory> Inventory;
    // Lines in the order the handlers fired. Every expectation on Take compares a whole ordered
    // sequence.
    std::vector<std::string> Log;
};

using Lines = std::vector<std::string>;

// Table-driven. Each case rebuilds an "ore" and a "gem" template from scratch, runs the Before
// collects (each must succeed), then checks the state, the held items and the log of one more
// collect.
TEST_F(InventoryTest, CollectRules)
{
    struct Case {
        const char* Name;
        bool Pooled;
        // 0 lifts the limit. With a limit of 0 and held stacks of 20 and 30, one more collect
        // gives 51 even inside a group limited to 3.
        int32_t TemplateMax;
        bool InGroup;
        // 0 leaves only the template's limit in force. A value below 0 lifts both limits: with the
        // template at 10 and 10 already held, one more gives 11.
        int32_t GroupMax;
        bool GroupEnabled;
        bool TemplateEnabled;
        int32_t OreNeeded; // a dependency on "ore", 0: none
        int32_t OreHeld;
        std::vector<int32_t> Before; // counts collected first, each must succeed
        int32_t Count;               // the collect under test
        State Expected;
        int ItemsAfter;        // collected items of the template afterwards
        // Checked only when at least one item is held afterwards.
        int32_t FirstQuantity; // quantity of the first of them
    };
    // The limit is compared with the quantity already held, not with that quantity plus the count.
    // For a pooled limit of 10, 9 held plus a count of 5 is collected to 14, and from then on 14 ≥
    // 10 refuses everything. For a limit of 5 that is not pooled, holding one item of quantity 4
    // still lets a second item in. The limit is checked before dependencies, so a full template
    // reports QuantityExceeded even with the needed ore held.
    const Case cases[] = {
        {"pooled: the tenth collect reaches the limit", true, 10, false, 0, true, true, 0, 0,
         {1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, State::Collected, 1, 10},
        {"pooled: the eleventh collect is refused", true, 10, false, 0, true, true, 0, 0,
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, State::QuantityExceeded, 1, 10},
        {"pooled: a large count may pass the limit once", true, 10, false, 0, true, true, 0, 0, {9}, 5,
         State::Collected, 1, 14},
        {"pooled: nothing more once past the limit", true, 10, false, 0, true, true, 0, 0, {9, 5}, 1,
         State::QuantityExceeded, 1, 14},
        {"not pooled: one item per collect", false, 2, false, 0, true, true, 0, 0, {1}, 1, State::Collected, 2, 1},
        {"not pooled: the third collect of two is refused", false, 2, false, 0, true, true, 0, 0, {1, 1}, 1,
         State::QuantityExceeded, 2, 1},
        {"not pooled: the limit counts quantities", false, 5, false, 0, true, true, 0, 0, {4}, 1,
         State::Collected, 2, 4},
        {"not pooled: a held quantity of 5 reaches 5", false, 5, false, 0, true, true, 0, 0, {5}, 1,
         State::QuantityExceeded, 1, 5},
        {"group limit 3 is below the template's 10", true, 10, true, 3, true, true, 0, 0, {1, 1, 1}, 1,
         State::QuantityExceeded, 1, 3},
        {"group limit 3 lets the third in", true, 10, true, 3, true, true, 0, 0, {1, 1}, 1, State::Collected, 1, 3},
        {"group limit 0 does not limit", true, 10, true, 0, true, true, 0, 0, {5, 4}, 1, State::Collected, 1, 10},
        {"template limit 0 in a group of 3: no limit", true, 0, true, 3, true, true, 0, 0, {20, 30}, 1,
         State::Collected, 1, 51},
        {"group limit below 0: no limit", true, 10, true, -1, true, true, 0, 0, {9}, 1, State::Collected, 1, 10},
        {"group limit below 0 lifts the template's too", true, 10, true, -1, true, true, 0, 0, {10}, 1,
         State::Collected, 1, 11},
        {"a disabled group disables its templates", true, 10, true, 0, false, true, 0, 0, {}, 1, State::Disabled, 0,
         0},
        {"a disabled template", true, 10, false, 0, true, false, 0, 0, {}, 1, State::Disabled, 0, 0},
        {"a dependency on two ore, one held", true, 10, false, 0, true, true, 2, 1, {}, 1, State::Missing, 0, 0},
        {"a dependency on two ore, two held", true, 10, false, 0, true, true, 2, 2, {}, 1, State::Collected, 1, 1},
        {"a dependency is not checked before the limit", true, 1, false, 0, true, true, 2, 2, {1}, 1,
         State::QuantityExceeded, 1, 1},
    };
    // Clear removes templates, groups and collected items, so every case starts from an empty
    // inventory.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Inventory->Clear();
        // Pooled with no limit, so the single-unit collects below stack into one ore item whose
        // quantity is OreHeld.
        TKorvaneInventoryItemTemplate* ore = Template("ore", true, 0);
        // A gem template with the case's pooling, limit and enabled state.
        TKorvaneInventoryItemTemplate* t = Template("gem", c.Pooled, c.TemplateMax);
        // Weights take part in no decision: an item heavier than any limit.
        t->SetWeight(1000);
        // Far below the weight, so any weight check that refused the collect would break the
        // Collected cases.
        t->SetMaxWeight(0.5f);
        t->SetEnabled(c.TemplateEnabled);
        if (c.InGroup) {
            TKorvaneInventoryGroup* g = Inventory->AddGroup("stones");
            g->SetMaxQuantity(c.GroupMax);
            g->SetMaxWeight(0.1f);
            g->SetEnabled(c.GroupEnabled);
            t->SetGroup(g);
        }
        // Added by id, so the dependency refers to the "ore" template made above.
        if (c.OreNeeded) t->AddDependency("ore", c.OreNeeded);
        State state = State::None;
        // These collects also fire notifications; the Take below discards them.
        for (int i = 0; i < c.OreHeld; ++i) Collect(ore, 1, state);
        // ASSERT, because a failed setup collect makes the case's expectations meaningless.
        for (int32_t count : c.Before) {
            ASSERT_NE(Collect(t, count, state), nullptr);
            ASSERT_EQ(state, State::Collected);
        }
        // Drops the notifications of the setup collects, so only the collect under test reaches
        // the check at the end.
        Take();
        TKorvaneInventoryCollectable* item = Collect(t, c.Count, state);
        // Compared by name, so a failure message reads as "Disabled" versus "Collected".
        EXPECT_STREQ(StateName(state), StateName(c.Expected));
        // Only a Collected outcome returns an item; every refusal returns nullptr.
        EXPECT_EQ(item != nullptr, c.Expected == State::Collected);
        // Lists every collected item of the template, in list order.
        const Items held = Inventory->FindCollectedItems(t);
        ASSERT_EQ(int(held.size()), c.ItemsAfter);
        if (!held.empty()) {
            EXPECT_EQ(held.front()->Quantity(), c.FirstQuantity);
        }
        // A new item is announced; growing a pooled stack is not.
        const bool added = c.Expected == State::Collected && (!c.Pooled || c.Before.empty());
        // A new item holds exactly the collected count, so the one expected line carries c.Count
        // as its quantity.
        EXPECT_EQ(Take(), added ? Lines{"added gem " + std::to_string(c.Count)} : Lines{});
    }
}

// A collected item copies the template's id and weight, but its id is its own from then on.
// Look-ups by id follow the item's current id, while look-ups by template still find it.
TEST_F(InventoryTest, CollectedItemTakesTheTemplatesIdAndWeight)
{
    TKorvaneInventoryItemTemplate* t = Template("sword");
    t->SetWeight(2.5f);
    // Left unset on purpose; every use below is written by a Collect before it is read.
    State state;
    // Pooled with a limit of 10, so this single item becomes the stack that Build grows later.
    TKorvaneInventoryCollectable* item = Collect(t, 3, state);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Id(), "sword");
    EXPECT_EQ(item->Template(), t);
    EXPECT_EQ(item->Weight(), 2.5f);
    EXPECT_EQ(item->Quantity(), 3);

    // Ids are the item's own: a renamed item is found by its new id only.
    item->SetId("excalibur");
    // After the rename no item answers to the template's id, though the item still belongs to the
    // template.
    EXPECT_EQ(Inventory->FindCollectedItems("sword"), Items{});
    EXPECT_EQ(Inventory->FindFirstCollectedItem("excalibur"), item);
    EXPECT_EQ(Inventory->FindFirstCollectedItem(t), item);

    // An unknown id collects nothing.
    EXPECT_EQ(Inventory->Collect("nothing"), nullptr);
    // A null template reports NotFound through the state argument.
    EXPECT_EQ(Inventory->Collect(nullptr, state), nullptr);
    EXPECT_EQ(state, State::NotFound);
    // IsCollectable reports the outcome without collecting: 3 swords held against a limit of 10
    // gives Allowed.
    EXPECT_EQ(Inventory->IsCollectable("nothing"), State::NotFound);
    EXPECT_EQ(Inventory->IsCollectable("sword"), State::Allowed);
    // Build collects one more into the existing pooled stack and returns that stack, so its
    // quantity goes from 3 to 4.
    EXPECT_EQ(t->Build(), item);
    EXPECT_EQ(item->Quantity(), 4);

    // Stacks without a limit stop at the largest quantity instead of wrapping.
    TKorvaneInventoryItemTemplate* coin = Template("coin", true, 0);
    // 2147483600 plus 1000 is 953 above the largest int32. The test expects state Collected with
    // the quantity held at 2147483647.
    TKorvaneInventoryCollectable* purse = Collect(coin, 2147483600, state);
    Collect(coin, 1000, state);
    EXPECT_EQ(state, State::Collected);
    EXPECT_EQ(purse->Quantity(), 2147483647);
    // The smallest int32 as the drop count leaves the stack untouched; the test expects no change
    // to the quantity.
    Inventory->DropCollectedItem(purse, -2147483647 - 1);
    EXPECT_EQ(purse->Quantity(), 2147483647);
}

// Dropping part of a pooled stack extracts units and keeps the item. Dropping all of it, more than
// it holds, -1, or any item that is not pooled removes the item from the collection without
// destroying it.
TEST_F(InventoryTest, DropRules)
{
    // One drop scenario with the log line it must produce.
    struct Case {
        const char* Name;
        bool Pooled;
        int32_t Quantity;
        int32_t Drop;
        int32_t Left; // 0: the item is gone
        const char* Reported;
    };
    // The reported quantity is the one left after subtracting: 5 - 3 gives "extracted ore 2", 5 -
    // 7 gives "removed ore -2". A drop of -1 removes the stack and reports its full 5.
    const Case cases[] = {
        {"part of a pooled stack", true, 5, 3, 2, "extracted ore 2"},
        {"a whole pooled stack", true, 5, 5, 0, "removed ore 0"},
        {"more than a pooled stack", true, 5, 7, 0, "removed ore -2"},
        {"-1 drops a pooled stack whatever its quantity", true, 5, -1, 0, "removed ore 5"},
        {"an item that is not pooled goes whole", false, 5, 1, 0, "removed ore 5"},
    };
    // Each case starts from an empty inventory with a fresh ore template.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Inventory->Clear();
        TKorvaneInventoryItemTemplate* t = Template("ore", c.Pooled, 0);
        State state;
        TKorvaneInventoryCollectable* item = Collect(t, c.Quantity, state);
        Take();
        // The item pointer stays usable below in both branches, because removal does not free it.
        Inventory->DropCollectedItem(item, c.Drop);
        EXPECT_EQ(Take(), Lines{c.Reported});
        // Partly dropped: the same object is still the first item of the template, holding what
        // remains.
        if (c.Left) {
            EXPECT_EQ(Inventory->FindFirstCollectedItem(t), item);
            EXPECT_EQ(item->Quantity(), c.Left);
        } else {
            // Removed: nothing is left in the collected list.
            EXPECT_EQ(Inventory->CollectedItems()->Count(), 0);
            // Still valid for whoever holds it.
            EXPECT_EQ(item->Id(), "ore");
            // The item no longer belongs to any collection.
            EXPECT_EQ(item->Collection(), nullptr);
        }
    }
    // A null item is ignored and produces no notification.
    Inventory->DropCollectedItem(nullptr, 1);
    EXPECT_EQ(Take(), Lines{});
}

// Three arrows that are not pooled hold quantities 1, 2 and 3 as separate items, so each drop's
// log line shows which items went.
TEST_F(InventoryTest, DropByTemplateAndById)
{
    TKorvaneInventoryItemTemplate* arrow = Template("arrow", false, 0);
    State state;
    for (int i = 0; i < 3; ++i) Collect(arrow, i + 1, state);
    Take();
    // With false, only the first item of the template in list order goes; that is the one of
    // quantity 1.
    Inventory->DropCollectedItem(arrow, false);
    EXPECT_EQ(Take(), (Lines{"removed arrow 1"}));
    // An unknown id drops nothing and notifies nothing.
    Inventory->DropCollectedItem("no such template", true);
    EXPECT_EQ(Take(), Lines{});
    // With true, every remaining item of the id goes, in list order.
    Inventory->DropCollectedItem("arrow", true);
    EXPECT_EQ(Take(), (Lines{"removed arrow 2", "removed arrow 3"}));
    EXPECT_EQ(Inventory->CollectedItems()->Count(), 0);
}

// Removing a template takes its collected items, and every ingredient, result and dependency entry
// naming it, whether added by pointer or by id. Upgrade and group references are not cleared.
TEST_F(InventoryTest, RemovingTemplatesAndGroups)
{
    TKorvaneInventoryItemTemplate* ore = Template("ore");
    TKorvaneInventoryItemTemplate* coal = Template("coal");
    TKorvaneInventoryItemTemplate* sword = Template("sword");
    TKorvaneInventoryGroup* metals = Inventory->AddGroup("metals");
    ore->SetGroup(metals);
    // This reference is expected to survive the template's removal.
    sword->SetUpgradeItem(ore);
    sword->AddDependency(ore, 1);
    sword->AddDependency(coal, 1);
    TKorvaneInventoryManufacturer* forge = Inventory->AddManufacturer("forge");
    forge->AddIngredient(ore, 2);
    forge->AddIngredient(coal, 1);
    // A dependency added by id. It is removed together with the entries added by pointer.
    forge->AddDependency("ore", 1);
    forge->AddResultItem(sword, 1);
    // A result added by id. It must vanish from the description just like the pointer entries.
    forge->AddResultItem("ore", 1);
    State state;
    Collect(ore, 2, state);
    Collect(coal, 1, state);
    EXPECT_EQ(metals->CountCollectables(), 1);
    // The description is the manufacturer id, then ingredients joined by " + ", then the results
    // in parentheses, each as id(quantity).
    EXPECT_EQ(forge->GetDescriptionString(), "forge: ore(2) + coal(1) => (sword(1) + ore(1))");
    Take();

    // Removal by id notifies the one collected ore stack as removed, with its quantity of 2.
    Inventory->RemoveItemTemplate("ore");
    EXPECT_EQ(Take(), Lines{"removed ore 2"});
    EXPECT_EQ(Inventory->FindItemTemplate("ore"), nullptr);
    // Both the ingredient and the result entries for ore are gone.
    EXPECT_EQ(forge->GetDescriptionString(), "forge: coal(1) => (sword(1))");
    // The dependency added by id went too.
    EXPECT_EQ(forge->Dependency()->Count(), 0);
    ASSERT_EQ(sword->Dependency()->Count(), 1);
    EXPECT_EQ((*sword->Dependency())[0]->Template, coal);
    // Other references are left alone, and the removed template stays valid.
    EXPECT_EQ(sword->UpgradeItem(), ore);
    // The group link of the removed template is kept.
    EXPECT_EQ(ore->Group(), metals);
    EXPECT_EQ(ore->Id(), "ore");
    EXPECT_EQ(metals->CountCollectables(), 0);

    // coal joins the group, so the removals below can show whether membership is cleared.
    coal->SetGroup(metals);
    // An unknown id changes nothing.
    Inventory->RemoveGroup("no such group");
    EXPECT_EQ(coal->Group(), metals);
    // Removing a group clears the group of each template that was in it.
    Inventory->RemoveGroup("metals");
    EXPECT_EQ(coal->Group(), nullptr);
    EXPECT_EQ(Inventory->FindGroup("metals"), nullptr);
    EXPECT_EQ(Inventory->Groups()->Count(), 0);

    // The removed manufacturer object stays readable afterwards.
    Inventory->RemoveManufacturer("forge");
    EXPECT_EQ(Inventory->Manufacturers()->Count(), 0);
    EXPECT_EQ(forge->Id(), "forge");
}

// A collectable's name comes from its own Name entries first and from the template's otherwise,
// for the current language only. A language with no entry in either gives "" and does not fall
// back to a related language.
TEST_F(InventoryTest, NamesFollowTheLanguage)
{
    TKorvaneInventoryItemTemplate* t = Template("sword");
    t->Name()->AddOrSetValue("en-us", "Sword");
    t->Name()->AddOrSetValue("de-de", "Schwert");
    State state;
    TKorvaneInventoryCollectable* item = Collect(t, 1, state);
    EXPECT_EQ(item->GetCurrentName(), "Sword");
    Inventory->SetLanguage(LanguageCodeToId("de-de"));
    EXPECT_EQ(Inventory->GetCurrentLanguageName(), "de-de");
    EXPECT_EQ(item->GetCurrentName(), "Schwert");
    item->Name()->AddOrSetValue("de-de", "Mein Schwert");
    EXPECT_EQ(item->GetCurrentName(), "Mein Schwert");
    // Neither the item nor the template has a "de-ch" entry, so the name is empty.
    Inventory->SetLanguage(LanguageCodeToId("de-ch"));
    EXPECT_EQ(item->GetCurrentName(), "");
}

// The first argument of AddVisualItem is the insert position: -1 appends and 0 puts the item at
// the front. So a, b, then c at the front gives "cab".
TEST_F(InventoryTest, VisualItems)
{
    EXPECT_EQ(Inventory->VisualItems()->GetImageLODSize(1), TPoint(64, 64));
    EXPECT_EQ(Inventory->VisualItems()->GetImageLODSize(2), TPoint(128, 128));
    Inventory->AddVisualItem(-1, "a", "a0.png", "", "", "a.kvr");
    Inventory->AddVisualItem(-1, "b", "b0.png", "", "", "");
    Inventory->AddVisualItem(0, "c", "c0.png", "", "", "");
    std::string order;
    for (int i = 0; i < Inventory->VisualItems()->Count(); ++i) order += Inventory->VisualItems()->Items(i)->DisplayName();
    EXPECT_EQ(order, "cab");
    EXPECT_EQ(Inventory->GetVisualItemByName("a")->ModelFile(), "a.kvr");
    Inventory->RemoveVisualItem("a");
    EXPECT_EQ(Inventory->GetVisualItemByName("a"), nullptr);
    EXPECT_EQ(Inventory->VisualItems()->Count(), 2);
}

// OnLoadResource is called once per visual item when a level's image list is built. It gets the
// level, that level's file name and a bitmap of the level's size to fill. The list is kept until
// the visual items change.
TEST_F(InventoryTest, ImageListsFromTheHandler)
{
    // Each item has a file for levels 0, 1 and 2, so each level requests a different file.
    Inventory->AddVisualItem(-1, "sword", "s0.png", "s1.png", "s2.png", "");
    Inventory->AddVisualItem(-1, "shield", "h0.png", "h1.png", "h2.png", "");
    // The fill is the only content the list gets, so the byte checked below comes from this
    // handler.
    Inventory->OnLoadResource = [this](TKorvaneInventory*, int ALevel, const std::string& AFile,
                                       TKorvaneInventoryVisualItem* AItem, TBitmap* ABitmap) {
        Log.push_back(std::to_string(ALevel) + " " + AFile + " " + AItem->DisplayName() + " " +
                      std::to_string(ABitmap->Width()) + "x" + std::to_string(ABitmap->Height()));
        ABitmap->Clear(0xFF00FF00);
    };
    TKorvaneInventoryImageList* list = Inventory->GetImageList(1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Take(), (Lines{"1 s1.png sword 64x64", "1 h1.png shield 64x64"}));
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->IndexOf("shield"), 1);
    EXPECT_EQ(list->Items(0).SourceRect, TRectF(0, 0, 64, 64));
    EXPECT_EQ(list->Items(1).Bitmap->ToRGBA()[1], 0xFF);

    // Built once until the visual items change.
    EXPECT_EQ(Inventory->ImageListLOD1(), list);
    // The second request reuses the built list and calls no handler.
    EXPECT_EQ(Take(), Lines{});
    Inventory->VisualItems()->Items(0)->SetDisplayName("blade");
    // A change of display name does not rebuild the level-1 list, so the new name is not found in
    // it.
    EXPECT_EQ(Inventory->GetImageList(1)->IndexOf("blade"), -1);
    Inventory->RemoveVisualItem("shield");
    // Removing an item does cause a rebuild. The level-2 list is built with the one item left,
    // under its new name.
    list = Inventory->GetImageList(2);
    EXPECT_EQ(Take(), Lines{"2 s2.png blade 128x128"});
    EXPECT_EQ(list->Count(), 1);
    // No level 3 exists here, so no list is returned.
    EXPECT_EQ(Inventory->GetImageList(3), nullptr);
}

// Files are read when no handler is set. A relative name is resolved against the folder of the
// inventory's own file, which is why the inventory is saved and reloaded from that folder. Every
// image comes out 24×24. A missing file leaves a transparent image and a warning, and an
// unreadable one leaves a warning too.
TEST_F(InventoryTest, ImageListsFromFiles)
{
    // Holds the folder for the test's lifetime.
    const test::TempFolder temp;
    const std::filesystem::path& dir = temp.Folder();
    Owned<TBitmap> red(new TBitmap(2, 2));
    red->Clear(0xFFFF0000);
    red->SaveToFile((dir / "red.png").string());
    std::filesystem::create_directories(dir / "sub");
    red->SaveToFile((dir / "sub" / "near.png").string());
    // Truncated to 20 bytes, so the file exists but cannot be read as an image.
    std::filesystem::copy_file(dir / "red.png", dir / "broken.png", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(dir / "broken.png", 20);

    Inventory->AddVisualItem(-1, "absolute", (dir / "red.png").string(), "", "", "");
    Inventory->AddVisualItem(-1, "beside the file", "sub/near.png", "", "", "");
    Inventory->AddVisualItem(-1, "missing", "nowhere.png", "", "", "");
    Inventory->AddVisualItem(-1, "broken", (dir / "broken.png").string(), "", "", "");
    // The inventory's own file gives the folder of relative names.
    Inventory->SaveToFile((dir / "bag.xml").string());
    // Loading from the file sets the folder that "sub/near.png" is resolved against.
    Inventory->LoadFromFile((dir / "bag.xml").string());

    LogCapture log;
    TKorvaneInventoryImageList* list = Inventory->GetImageList(0);
    ASSERT_EQ(list->Count(), 4);
    // The absolute and the relative name both load the saved image. Its first and last RGBA bytes
    // are checked on the 24×24 result.
    for (int i : {0, 1}) {
        SCOPED_TRACE(list->Items(i).Name);
        const std::vector<uint8_t> rgba = list->Items(i).Bitmap->ToRGBA();
        ASSERT_EQ(rgba.size(), 24u * 24u * 4u);
        EXPECT_EQ(rgba[0], 0xFF);
        EXPECT_EQ(rgba[rgba.size() - 1], 0xFF);
    }
    // The missing file's image has alpha 0 in its first pixel.
    EXPECT_EQ(list->Items(2).Bitmap->ToRGBA()[3], 0);
    EXPECT_TRUE(log.Contains("<WARNING> [LOD #0] visual item #2 - image not found: " + (dir / "nowhere.png").string()));
    EXPECT_TRUE(log.Contains("<WARNING> [LOD #0] visual item #3 - image not read: " + (dir / "broken.png").string()));
}

// A written form read into a new inventory must write back identical text, and every reference
// must point to the new objects, not the old ones.
TEST_F(InventoryTest, FormDataResolvesReferencesWhenRead)
{
    // References point forward and backward in the form's order.
    TKorvaneInventoryItemTemplate* sword = Template("sword", false, 4);
    // sword+1 comes after sword in the list, so sword's upgrade reference points forward.
    TKorvaneInventoryItemTemplate* better = Template("sword+1");
    TKorvaneInventoryGroup* weapons = Inventory->AddGroup("weapons");
    sword->SetGroup(weapons);
    sword->SetUpgradeItem(better);
    better->SetDowngradeItem(sword);
    sword->SetWeight(2.25f);
    sword->Name()->AddOrSetValue("en-us", "Sword");
    sword->Parameters()->AddOrSetValue("damage", TValue::From(int32_t(12)));
    Inventory->AddManufacturer("forge")->SetKind(TManufacturingProcessKind::Upgrading);
    Inventory->AddVisualItem(-1, "view", "a.png", "b.png", "c.png", "m.kvr");
    // A numeric language that the form must carry over unchanged.
    Inventory->SetLanguage(2);
    State state;
    Collect(better, 3, state);
    Inventory->SetName("Bag");
    // The form text holds templates, groups, manufacturers, visual items, language and collected
    // items.
    const std::string text = WriteComponentResource(Inventory.get());

    Owned<TKorvaneInventory> copy(new TKorvaneInventory(nullptr));
    ReadComponentResource(copy.get(), text);
    EXPECT_EQ(WriteComponentResource(copy.get()), text);
    TKorvaneInventoryItemTemplate* s = copy->FindItemTemplate("sword");
    TKorvaneInventoryItemTemplate* b = copy->FindItemTemplate("sword+1");
    ASSERT_TRUE(s && b);
    EXPECT_EQ(s->Group(), copy->FindGroup("weapons"));
    EXPECT_EQ(s->UpgradeItem(), b);
    EXPECT_EQ(b->DowngradeItem(), s);
    // Only sword was put in the group; reading must not give sword+1 one.
    EXPECT_EQ(b->Group(), nullptr);
    EXPECT_FALSE(s->IsPooled());
    EXPECT_EQ(s->MaxQuantity(), 4);
    EXPECT_EQ(s->Weight(), 2.25f);
    EXPECT_EQ(s->Parameters()->GetValue("damage").AsInteger(), 12);
    EXPECT_EQ(copy->Language(), 2);
    // Under language 0 the test expects the "en-us" name.
    copy->SetLanguage(0);
    EXPECT_EQ(s->GetCurrentName(), "Sword");
    EXPECT_EQ(copy->FindFirstCollectedItem(b)->Quantity(), 3);
    EXPECT_EQ(copy->FindManufacturer("forge")->Kind(), TManufacturingProcessKind::Upgrading);
    EXPECT_EQ(copy->GetVisualItemByName("view")->ImageLOD2(), "c.png");

    // Reading into the same inventory again replaces the items and resolves anew.
    ReadComponentResource(copy.get(), text);
    // Two templates, not four: a second read replaces the lists instead of appending to them.
    EXPECT_EQ(copy->ItemTemplates()->Count(), 2);
    // The references resolve to the objects from the second read.
    EXPECT_EQ(copy->FindItemTemplate("sword")->UpgradeItem(), copy->FindItemTemplate("sword+1"));
}

// ---------------------------------------------------------------- manufacturing

class ManufacturingTest : public InventoryTest {
protected:
    // Adds a pooled, unlimited ore and sword, and a forge turning 3 ore into 1 sword, whose
    // handlers log to Log. It runs again for each round of the case loop at the end of this file.
    void SetUp() override
    {
        InventoryTest::SetUp();
        Ore = Template("ore", true, 0);
        Sword = Template("sword", true, 0);
        Forge = Inventory->AddManufacturer("forge");
        Forge->AddIngredient(Ore, 3);
        Forge->AddResultItem(Sword, 1);
        Watch(Forge);
        // Fires before the ingredients are consumed, so "new process of forge" precedes "removed
        // ore 3" in the logs below.
        Inventory->OnAddManufacturing = [this](TKorvaneInventory*, TKorvaneInventoryManufacturingProcess* p) {
            Log.push_back("new process of " + p->Manufacturer()->Id());
        };
    }

    // Binds both logging handlers. A manufacturer made later, such as smelter or an upgrade
    // recipe, logs nothing until it is watched.
    void Watch(TKorvaneInventoryManufacturer* AManufacturer)
    {
        AManufacturer->OnNotify = [this](TKorvaneInventoryManufacturer* m, TKorvaneInventoryManufacturingProcess*,
                                         TManufacturingNotificationType t) {
            Log.push_back(m->Id() + " " + TypeName(t));
        };
        AManufacturer->OnProduced = [this](TKorvaneInventoryManufacturer* m, TKorvaneInventoryManufacturingProcess*,
                                           TKorvaneInventoryCollectable* item) {
            Log.push_back(m->Id() + " produced " + item->Id() + " " + std::to_string(item->Quantity()));
        };
    }

    // Moves the clock on as a running application loop sees it, one timer
    // interval (100 ms) at a time, firing the due timers at each step: a
    // timer that fell behind fires once, not once for each interval missed.
    void Advance(int64_t AMilliseconds)
    {
        // Advance(250) steps by 100, 100 and 50, firing the due timers after each step.
        for (int64_t left = AMilliseconds; left > 0;) {
            const int64_t step = std::min<int64_t>(left, 100);
            Clock.AdvanceMilliseconds(step);
            Application().FireTimers();
            left -= step;
        }
    }

    // The clock starts at 1000 ms, given in clock ticks.
    TManualClock Clock{1000 * TClock::TicksPerMillisecond};
    // Makes Clock the default clock while the fixture lives. Members are destroyed in reverse
    // order, so this scope ends before Clock goes.
    TDefaultClockScope ClockScope{&Clock};
    TKorvaneInventoryItemTemplate* Ore = nullptr;
    TKorvaneInventoryItemTemplate* Sword = nullptr;
    TKorvaneInventoryManufacturer* Forge = nullptr;
};

// With 250 ms needed, the process reports processing at 100, 200 and 300 ms and completes at the
// fourth tick. The completion adds one sword, and destroying the process then reports an abort.
TEST_F(ManufacturingTest, ProcessTicksEvery100Milliseconds)
{
    Forge->SetTimeNeeded(250);
    State state;
    TKorvaneInventoryCollectable* ore = Collect(Ore, 3, state);
    Take();
    // The one-argument form finds the manufacturer itself; forge is the only one.
    TKorvaneInventoryManufacturingProcess* process = Inventory->Manufacture({ore});
    ASSERT_NE(process, nullptr);
    // The stack of exactly 3 is removed from the inventory as a whole.
    EXPECT_EQ(Take(), (Lines{"new process of forge", "removed ore 3", "forge started"}));
    // The removed stack now sits in the process's own collection.
    EXPECT_EQ(process->Collectables()->Count(), 1);
    EXPECT_EQ(Inventory->CollectedItems()->Count(), 0);
    // 99 ms is short of the first 100 ms tick, so nothing fires.
    Advance(99);
    EXPECT_EQ(Take(), Lines{});
    Advance(1);
    EXPECT_EQ(Take(), Lines{"forge processing"});
    // Progress grows by 100 with each tick.
    EXPECT_EQ(process->Progress(), 100);
    Advance(100);
    EXPECT_EQ(process->Progress(), 200);
    Advance(100);
    EXPECT_EQ(Take(), (Lines{"forge processing", "forge processing"}));
    // After the third tick the test expects Progress to read 0, with the process still present.
    EXPECT_EQ(process->Progress(), 0);
    // The process is still running after its third tick.
    EXPECT_EQ(Forge->ProcessCount(), 1);
    Advance(100);
    // The tick that completes the process destroys it, which reports an abort too.
    EXPECT_EQ(Take(), (Lines{"added sword 1", "forge completed", "forge produced sword 1", "forge aborted"}));
    // The completed process has been destroyed.
    EXPECT_EQ(Forge->ProcessCount(), 0);
    Advance(1000);
    EXPECT_EQ(Take(), Lines{});
    EXPECT_EQ(Inventory->FindFirstCollectedItem(Sword)->Quantity(), 1);
}

// With no time needed, the whole run happens inside the Manufacture call, and no "started" line
// appears. The process then stays in place without ticking.
TEST_F(ManufacturingTest, DurationZeroCompletesAtOnce)
{
    Forge->SetTimeNeeded(0);
    Forge->ResultItems()->Clear();
    Forge->AddResultItem(Sword, 4);
    State state;
    TKorvaneInventoryCollectable* ore = Collect(Ore, 3, state);
    Take();
    // The manufacturer is named explicitly here instead of being looked up.
    TKorvaneInventoryManufacturingProcess* process = Inventory->Manufacture(Forge, {ore});
    ASSERT_NE(process, nullptr);
    // The add notification reports the new item at quantity 1, while the production reports 4.
    EXPECT_EQ(Take(), (Lines{"new process of forge", "removed ore 3", "added sword 1", "forge completed",
                             "forge produced sword 4"}));
    // The completed process is still counted; no abort follows, even after the later Advance.
    EXPECT_EQ(Forge->ProcessCount(), 1);
    EXPECT_EQ(process->Progress(), 0);
    Advance(500);
    EXPECT_EQ(Take(), Lines{});
}

// A pooled stack gives up only what the recipe needs and stays in the inventory. Items that are
// not pooled are moved whole into the process, one item per unit needed, in the order offered.
TEST_F(ManufacturingTest, ConsumingOre)
{
    Forge->SetTimeNeeded(100);
    // Shared by both parts of the test.
    State state;
    // One pooled stack of 5 gives 3 and keeps 2.
    TKorvaneInventoryCollectable* stack = Collect(Ore, 5, state);
    Take();
    // 5 - 3 leaves 2, so the log shows an extraction instead of a removal.
    TKorvaneInventoryManufacturingProcess* process = Inventory->Manufacture({stack});
    ASSERT_NE(process, nullptr);
    // The process is still created and started even though the stack is only extracted.
    EXPECT_EQ(Take(), (Lines{"new process of forge", "extracted ore 2", "forge started"}));
    EXPECT_EQ(stack->Quantity(), 2);
    EXPECT_EQ(stack->Collection(), Inventory->CollectedItems());
    // Extracted units are not held by the process as an item.
    EXPECT_EQ(process->Collectables()->Count(), 0);

    // Three items that are not pooled go into the process, whatever their quantity.
    Inventory->Clear();
    // Drops the notifications of the Clear.
    Take();
    TKorvaneInventoryItemTemplate* ore = Template("ore", false, 0);
    TKorvaneInventoryItemTemplate* sword = Template("sword");
    TKorvaneInventoryManufacturer* smelter = Inventory->AddManufacturer("smelter");
    smelter->AddIngredient(ore, 3);
    smelter->AddResultItem(sword, 1);
    // smelter is new, so its handlers must be bound before its lines reach Log.
    Watch(smelter);
    Items ores;
    for (int i = 0; i < 3; ++i) ores.push_back(Collect(ore, 1, state));
    // A fourth ore, one more than the recipe needs.
    TKorvaneInventoryCollectable* extra = Collect(ore, 1, state);
    ores.push_back(extra);
    Take();
    // Two items of quantity 1 fall short of the 3 needed.
    EXPECT_FALSE(smelter->Verify({ores[0], ores[1]}));
    // With four offered, the first three in order are consumed.
    process = Inventory->Manufacture(ores);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(Take(), (Lines{"new process of smelter", "removed ore 1", "removed ore 1", "removed ore 1",
                             "smelter started"}));
    EXPECT_EQ(process->Collectables()->Count(), 3);
    // The ore that was not needed stays collected.
    EXPECT_EQ(Inventory->FindCollectedItems(ore), Items{extra});
    EXPECT_EQ(ores[0]->Collection(), process->Collectables());
}

// Verify asks whether the offered items cover every ingredient quantity while each dependency is
// held in the inventory. Extra offered items do no harm. Suitable look-ups skip disabled
// manufacturers and keep the order of the manufacturers list.
TEST_F(ManufacturingTest, Verify)
{
    TKorvaneInventoryItemTemplate* coal = Template("coal");
    TKorvaneInventoryItemTemplate* anvil = Template("anvil");
    Forge->AddIngredient(coal, 1);
    State state;
    TKorvaneInventoryCollectable* ore = Collect(Ore, 3, state);
    TKorvaneInventoryCollectable* c = Collect(coal, 1, state);
    TKorvaneInventoryCollectable* stray = Collect(Sword, 1, state);
    // The stray sword is no ingredient and does not fail the check.
    EXPECT_TRUE(Forge->Verify({ore, c, stray}));
    // The coal is missing.
    EXPECT_FALSE(Forge->Verify({ore}));
    // Nothing offered covers nothing.
    EXPECT_FALSE(Forge->Verify({}));
    // 2 ore fall short of the 3 needed.
    ore->SetQuantity(2);
    EXPECT_FALSE(Forge->Verify({ore, c}));
    ore->SetQuantity(3);

    // A dependency must be held, not offered.
    Forge->AddDependency(anvil, 1);
    // Both ingredients are offered, but the anvil is not yet collected.
    EXPECT_FALSE(Forge->Verify({ore, c}));
    EXPECT_EQ(Inventory->GetSuitableManufacturer({ore, c}), nullptr);
    // With no manufacturer suitable, the plural look-up gives nullptr rather than an empty list.
    EXPECT_EQ(Inventory->GetSuitableManufacturers({ore, c}), nullptr);
    // Collecting the anvil makes the dependency hold, while the item stays in the inventory's
    // list.
    TKorvaneInventoryCollectable* held = Collect(anvil, 1, state);
    EXPECT_TRUE(Forge->Verify({ore, c}));
    EXPECT_EQ(held->Collection(), Inventory->CollectedItems());

    // A manufacturer with no ingredients never verifies.
    TKorvaneInventoryManufacturer* empty = Inventory->AddManufacturer("empty");
    // Results alone are not enough to verify.
    empty->AddResultItem(Sword, 1);
    // With no ingredients, empty never verifies.
    EXPECT_FALSE(empty->Verify({ore, c}));
    EXPECT_EQ(Inventory->Manufacture(empty, {ore}), nullptr);
    // An empty offer starts nothing.
    EXPECT_EQ(Inventory->Manufacture(Forge, {}), nullptr);

    // Disabled manufacturers are not suitable.
    TKorvaneInventoryManufacturer* second = Inventory->AddManufacturer("second");
    // Needs only 1 ore, so the offer covers it as well.
    second->AddIngredient(Ore, 1);
    auto suitable = Inventory->GetSuitableManufacturers({ore, c});
    ASSERT_NE(suitable, nullptr);
    // Listed in the order of the manufacturers list; empty is left out.
    EXPECT_EQ(*suitable, (std::vector<TKorvaneInventoryManufacturer*>{Forge, second}));
    // Disabling Forge makes second the first suitable manufacturer.
    Forge->SetEnabled(false);
    EXPECT_EQ(Inventory->GetSuitableManufacturer({ore, c}), second);
    // A disabled manufacturer starts nothing even when named directly.
    EXPECT_EQ(Inventory->Manufacture(Forge, {ore, c}), nullptr);

    // Entries need a template and a positive quantity.
    second->AddIngredient(Ore, 0);
    // Each of these three entries is refused, so second keeps only its one ore ingredient.
    second->AddIngredient(nullptr, 2);
    second->AddIngredient("no such template", 2);
    // The count stays at the single valid ingredient.
    EXPECT_EQ(second->Ingredients()->Count(), 1);
}

// At its limit the result is not collected. The process still consumes its ingredients and reports
// completion, but reports no production.
TEST_F(ManufacturingTest, ResultAtItsLimitProducesNothing)
{
    Forge->SetTimeNeeded(0);
    // One sword held is already at this limit.
    Sword->SetMaxQuantity(1);
    State state;
    Collect(Sword, 1, state);
    TKorvaneInventoryCollectable* ore = Collect(Ore, 3, state);
    Take();
    ASSERT_NE(Inventory->Manufacture({ore}), nullptr);
    // No "added" and no "produced" line appear.
    EXPECT_EQ(Take(), (Lines{"new process of forge", "removed ore 3", "forge completed"}));
    EXPECT_EQ(Inventory->FindFirstCollectedItem(Sword)->Quantity(), 1);
    EXPECT_EQ(Inventory->FindFirstCollectedItem(Ore), nullptr);
}

// Pause toggles: the first call stops the ticks, the second resumes them, and each call reports
// "paused". Start while paused begins again and consumes the items anew. Start while running is
// ignored.
TEST_F(ManufacturingTest, PauseAndAbort)
{
    // 300 ms needed.
    Forge->SetTimeNeeded(300);
    State state;
    // 6 ore: the first manufacture takes 3, leaving 3 for the restart below.
    TKorvaneInventoryCollectable* ore = Collect(Ore, 6, state);
    // Started by the forge, since it is the only manufacturer.
    TKorvaneInventoryManufacturingProcess* process = Inventory->Manufacture({ore});
    Advance(100);
    Take();
    // First toggle: the process stops.
    process->Pause();
    EXPECT_FALSE(process->Running());
    Advance(1000);
    // No processing ticks arrive while paused.
    EXPECT_EQ(Take(), Lines{"forge paused"});
    // Second toggle: the process runs again.
    process->Pause();
    EXPECT_TRUE(process->Running());
    Advance(100);
    // The resume also reports "paused", and the next tick processes.
    EXPECT_EQ(Take(), (Lines{"forge paused", "forge processing"}));

    // A start while paused starts afresh and consumes again.
    process->Pause();
    // Started afresh while paused. The 3 ore left in the stack are consumed, which removes it.
    process->Start({ore});
    // Consumption is logged before the start.
    EXPECT_EQ(Take(), (Lines{"forge paused", "removed ore 3", "forge started"}));
    EXPECT_EQ(process->Progress(), 0);
    Advance(100);
    EXPECT_EQ(process->Progress(), 100);
    // A second start while running does nothing.
    process->Start({ore});
    // Only the tick's line appears; the second Start adds nothing.
    EXPECT_EQ(Take(), Lines{"forge processing"});

    // Abort(true) reports itself and once more as the manufacturer destroys the process.
    process->Abort(true);
    // The first abort line comes from the call itself, the second from the manufacturer destroying
    // the process.
    EXPECT_EQ(Take(), (Lines{"forge aborted", "forge aborted"}));
    EXPECT_EQ(Forge->ProcessCount(), 0);
    Advance(1000);
    EXPECT_EQ(Take(), Lines{});

    // Destroying a manufacturer aborts its processes.
    TKorvaneInventoryCollectable* more = Collect(Ore, 3, state);
    // A new process of the forge, left running for the Free below.
    Inventory->Manufacture({more});
    Take();
    // Freeing the forge aborts its running process.
    Forge->Free();
    // One abort line is logged, and no tick fires afterwards.
    EXPECT_EQ(Take(), Lines{"forge aborted"});
    Advance(1000);
    EXPECT_EQ(Take(), Lines{});
}

// Upgrade makes a recipe named "<template id>-Upgrade" on first use. The recipe is enabled, takes
// 3000 ms and turns one item into one of the upgrade template. Later upgrades of the same template
// reuse it.
TEST_F(ManufacturingTest, UpgradeMakesOneRecipePerTemplate)
{
    TKorvaneInventoryItemTemplate* better = Template("sword+1");
    Sword->SetUpgradeItem(better);
    Sword->SetMaxQuantity(0);
    State state;
    TKorvaneInventoryCollectable* sword = Collect(Sword, 2, state);
    // Only an upgrade item is set, so the item can be upgraded but not downgraded.
    EXPECT_TRUE(sword->IsUpgradable());
    EXPECT_FALSE(sword->IsDowngradable());
    // No downgrade item, so no process.
    EXPECT_EQ(Inventory->Downgrade(sword), nullptr);
    Take();

    // From a pooled stack of 2, one sword is extracted and 1 stays.
    TKorvaneInventoryManufacturingProcess* process = Inventory->Upgrade(sword);
    ASSERT_NE(process, nullptr);
    // The recipe is now found by its generated id.
    TKorvaneInventoryManufacturer* recipe = Inventory->FindManufacturer("sword-Upgrade");
    ASSERT_NE(recipe, nullptr);
    EXPECT_EQ(process->Manufacturer(), recipe);
    EXPECT_EQ(process->Kind(), TManufacturingProcessKind::Upgrading);
    EXPECT_EQ(recipe->Kind(), TManufacturingProcessKind::Upgrading);
    EXPECT_TRUE(recipe->Enabled());
    // The generated recipe takes 3000 ms.
    EXPECT_EQ(recipe->TimeNeeded(), 3000);
    EXPECT_EQ(recipe->GetDescriptionString(), "sword-Upgrade: sword(1) => (sword+1(1))");
    // No "started" line: the recipe is made inside Upgrade, before any watch is set on it.
    EXPECT_EQ(Take(), (Lines{"new process of sword-Upgrade", "extracted sword 1"}));
    // Watched from here on, so its ticks and completion reach Log.
    Watch(recipe);
    Advance(3000);
    // 3000 ms in 100 ms steps is 30 ticks, each a processing line. Completion needs the tick after
    // them.
    EXPECT_EQ(Take().size(), 30u);
    Advance(100);
    EXPECT_EQ(Take(), (Lines{"added sword+1 1", "sword-Upgrade completed", "sword-Upgrade produced sword+1 1",
                             "sword-Upgrade aborted"}));

    // The recipe of the first upgrade is reused, so no third manufacturer appears.
    ASSERT_NE(Inventory->Upgrade(sword), nullptr);
    // forge plus one upgrade recipe.
    EXPECT_EQ(Inventory->Manufacturers()->Count(), 2);
    EXPECT_EQ(recipe->ProcessCount(), 1);

    // A disabled upgrade template makes the item not upgradable.
    better->SetEnabled(false);
    // A fresh sword item to try upgrading with the target disabled.
    TKorvaneInventoryCollectable* another = Collect(Sword, 1, state);
    // A disabled upgrade target refuses the upgrade.
    EXPECT_EQ(Inventory->Upgrade(another), nullptr);

    // Downgrading mirrors it.
    better->SetEnabled(true);
    // Gives sword+1 a way back, under a recipe named "<id>-Downgrade".
    better->SetDowngradeItem(Sword);
    TKorvaneInventoryCollectable* upgraded = Inventory->FindFirstCollectedItem(better);
    // The sword+1 produced by the first upgrade gets downgraded.
    ASSERT_NE(Inventory->Downgrade(upgraded), nullptr);
    ASSERT_NE(Inventory->FindManufacturer("sword+1-Downgrade"), nullptr);
    EXPECT_EQ(Inventory->FindManufacturer("sword+1-Downgrade")->Kind(), TManufacturingProcessKind::Downgrading);
}

// Two 100 ms processes of the forge. During the first one's tick, its handler completes the
// second; the first completes on the next tick. At the end the inventory is freed with a third
// process still running, and later ticks must find nothing of it.
TEST_F(ManufacturingTest, ProcessesFinishingInsideATick)
{
    // A handler that completes another process inside a tick, and the
    // inventory going with processes still running, leave nothing dangling.
    Forge->SetTimeNeeded(100);
    // Both processes take exactly one tick of time.
    State state;
    TKorvaneInventoryCollectable* a = Collect(Ore, 3, state);
    TKorvaneInventoryManufacturingProcess* first = Inventory->Manufacture({a});
    TKorvaneInventoryCollectable* b = Collect(Ore, 3, state);
    TKorvaneInventoryManufacturingProcess* second = Inventory->Manufacture({b});
    // Off, so only the notify lines below are logged.
    Forge->OnProduced = nullptr;
    Forge->OnNotify = [&](TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess* p,
                          TManufacturingNotificationType t) {
        // Labels each line with the process it came from.
        Log.push_back(std::string(TypeName(t)) + (p == first ? " first" : p == second ? " second" : " ?"));
        // Completes the second process from inside the first one's tick.
        if (p == first && t == mntProcessing) second->Complete();
    };
    Take();
    Advance(100);
    // The second process completes inside that tick and logs no tick of its own.
    EXPECT_EQ(Take(), (Lines{"processing first", "added sword 1", "completed second"}));
    Advance(100);
    // The completion of the first ends with its destruction, reported as an abort.
    EXPECT_EQ(Take(), (Lines{"completed first", "aborted first"}));
    // The second sword joined the pooled stack, which adds no "added" line.
    EXPECT_EQ(Inventory->FindFirstCollectedItem(Sword)->Quantity(), 2);
    TKorvaneInventoryCollectable* c = Collect(Ore, 3, state);
    Inventory->Manufacture({c});
    // The inventory goes while a process of the forge is still running.
    Inventory.reset();
    // The test expects nothing to fire into freed objects.
    Advance(1000);
}

// A handler aborts its own process during that process's tick. The tick must end without touching
// the destroyed process, and the consumed ore is not given back.
TEST_F(ManufacturingTest, HandlerAbortsTheProcessOfTheRunningTick)
{
    Forge->SetTimeNeeded(500);
    State state;
    TKorvaneInventoryCollectable* ore = Collect(Ore, 3, state);
    ASSERT_NE(Inventory->Manufacture({ore}), nullptr);
    // Counts processing ticks, so the abort happens on the second one.
    int ticks = 0;
    Forge->OnNotify = [&](TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess* p,
                          TManufacturingNotificationType t) {
        Log.push_back(TypeName(t));
        // Abort with true reports once itself and once more when the manufacturer destroys the
        // process.
        if (t == mntProcessing && ++ticks == 2) p->Abort(true);
    };
    Take();
    Advance(100);
    EXPECT_EQ(Take(), Lines{"processing"});
    Advance(100);
    // The second tick logs processing, then both aborts.
    EXPECT_EQ(Take(), (Lines{"processing", "aborted", "aborted"}));
    EXPECT_EQ(Forge->ProcessCount(), 0);
    Advance(1000);
    // No further ticks or notifications follow.
    EXPECT_EQ(Take(), Lines{});
    // The consumed ore went with the process.
    EXPECT_EQ(Inventory->FindFirstCollectedItem(Ore), nullptr);
}

// Marks its going: a component owned by the inventory goes when the inventory does.
class TGoneMark : public TComponent {
public:
    // The inventory owns the mark, so the mark goes when the inventory is destroyed. FGone is
    // written then, and the tests read it afterwards.
    TGoneMark(TComponent* AOwner, bool& AGone) : TComponent(AOwner), FGone(AGone) {}

protected:
    // Runs as destruction starts, setting the flag before the base class's own step.
    void BeforeDestruction() override
    {
        FGone = true;
        TComponent::BeforeDestruction();
    }

private:
    // A reference: the bool must outlive the mark. The loop below makes sure the inventory goes
    // before its local bool does.
    bool& FGone;
};

// Each handler a manufacture, an upgrade or a downgrade calls as it starts
// (the consumed item's notification, the manufacture added, the start; and
// of a manufacture done at once the completion, the result's notification
// and its production) frees the inventory, the manufacturer, the process or
// every collected item. The call ends cleanly with nothing used after it
// went; with the inventory freed it answers nil, and the inventory goes only
// once the call returned (the handler still finds it there); what is left
// runs on, saves and reads back.
TEST_F(ManufacturingTest, EachHandlerOfAStartFreesWhatItWasToldOf)
{
    // The operation under test. ManufactureAtOnce sets the forge's time to 0.
    enum class Op { Manufacture, ManufactureAtOnce, Upgrade, Downgrade };
    // The handler at which the freeing happens.
    enum class At { ItemRemoved, AddManufacturing, Started, Completed, ItemAdded, Produced };
    // What that handler frees.
    enum class Victim { Inventory, Manufacturer, Process, Items };
    static const char* const ops[] = {"Manufacture", "Manufacture at once", "Upgrade", "Downgrade"};
    static const char* const ats[] = {"the consumed item's notification", "the manufacture added", "the start",
                                      "the completion", "the result's notification", "the production"};
    // Indexed by the enum values for the trace text, so each array follows its enum's order.
    static const char* const victims[] = {"the inventory", "the manufacturer", "the process", "every item"};
    struct TCase {
        Op Operation;
        At Where;
    };
    // Only handlers that fire during the call are paired with an operation. A 300 ms manufacture,
    // upgrade or downgrade does not complete within it, and a manufacture done at once logs no
    // start.
    const TCase cases[] = {
        {Op::Manufacture, At::ItemRemoved},       {Op::Manufacture, At::AddManufacturing},
        {Op::Manufacture, At::Started},           {Op::ManufactureAtOnce, At::ItemRemoved},
        {Op::ManufactureAtOnce, At::AddManufacturing}, {Op::ManufactureAtOnce, At::Completed},
        {Op::ManufactureAtOnce, At::ItemAdded},   {Op::ManufactureAtOnce, At::Produced},
        {Op::Upgrade, At::ItemRemoved},           {Op::Upgrade, At::AddManufacturing},
        {Op::Upgrade, At::Started},               {Op::Downgrade, At::ItemRemoved},
        {Op::Downgrade, At::AddManufacturing},    {Op::Downgrade, At::Started},
    };
    // 14 cases times 4 victims gives 56 rounds.
    for (const TCase& c : cases)
        for (const Victim victim : {Victim::Inventory, Victim::Manufacturer, Victim::Process, Victim::Items}) {
            SCOPED_TRACE(std::string(ops[int(c.Operation)]) + ": " + ats[int(c.Where)] + " frees " +
                         victims[int(victim)]);
            // A fresh inventory for each round. The previous one was already reset by goesFirst at
            // the end of the last round.
            SetUp();
            bool gone = false;
            // Owned by the inventory, which destroys it; nothing here deletes it.
            new TGoneMark(Inventory.get(), gone);
            // 300 ms keeps the process running past the call; 0 completes it inside.
            Forge->SetTimeNeeded(c.Operation == Op::ManufactureAtOnce ? 0 : 300);
            TKorvaneInventoryItemTemplate* better = Template("sword+1");
            Sword->SetUpgradeItem(better);
            better->SetDowngradeItem(Sword);
            // The recipes made beforehand, so that their handlers are bound.
            TKorvaneInventoryManufacturer* recipe = Forge;
            if (c.Operation == Op::Upgrade || c.Operation == Op::Downgrade) {
                const bool up = c.Operation == Op::Upgrade;
                // The same ids Upgrade and Downgrade look up, so they reuse this recipe with its
                // handlers bound.
                recipe = Inventory->AddManufacturer(up ? "sword-Upgrade" : "sword+1-Downgrade");
                recipe->SetKind(up ? TManufacturingProcessKind::Upgrading : TManufacturingProcessKind::Downgrading);
                recipe->AddIngredient(up ? Sword : better, 1);
                recipe->AddResultItem(up ? better : Sword, 1);
                recipe->SetEnabled(true);
                recipe->SetTimeNeeded(300);
            }
            State state;
            // The item consumed: a sword to upgrade, a sword+1 to downgrade, or 3 ore for the
            // forge.
            TKorvaneInventoryCollectable* given = c.Operation == Op::Upgrade     ? Collect(Sword, 1, state)
                                                  : c.Operation == Op::Downgrade ? Collect(better, 1, state)
                                                                                 : Collect(Ore, 3, state);
            ASSERT_NE(given, nullptr);
            // A copy, because the recipe may be freed before act looks it up.
            const std::string recipeId = recipe->Id();
            bool acted = false;
            bool freedInventory = false;
            // Acts once only, at the chosen handler.
            auto act = [&](At AWhere, TKorvaneInventoryManufacturingProcess* AProcess) {
                if (AWhere != c.Where || acted) return;
                acted = true;
                // Looked up by id, so a recipe already freed gives null instead of a dangling
                // pointer.
                TKorvaneInventoryManufacturer* m = Inventory->FindManufacturer(recipeId);
                // Item notifications carry no process, so the recipe's first process is used, if
                // there is one.
                if (!AProcess && m && m->ProcessCount() > 0) AProcess = m->Process(0);
                switch (victim) {
                case Victim::Inventory:
                    // Freed from inside a handler during the call; the mark shows the inventory is
                    // not destroyed yet.
                    Inventory.reset();
                    freedInventory = true;
                    EXPECT_FALSE(gone) << "the inventory waits for the end of the call";
                    break;
                case Victim::Manufacturer:
                    if (m) m->Free();
                    break;
                case Victim::Process:
                    if (AProcess) AProcess->Abort(true);
                    break;
                // Frees item 0 until none is left, since each Free takes the item out of the list.
                case Victim::Items:
                    while (Inventory->CollectedItems()->Count() > 0) Inventory->CollectedItems()->Items(0)->Free();
                    break;
                }
            };
            Inventory->OnItemNotify = [&](TKorvaneInventory*, TKorvaneInventoryCollectable*,
                                          TCollectionNotification AAction) {
                // An add notification counts as the result's notification, and a removal as the
                // consumed item's.
                if (AAction == cnAdded) act(At::ItemAdded, nullptr);
                else if (AAction == cnRemoved) act(At::ItemRemoved, nullptr);
            };
            // Hands the new process to act.
            Inventory->OnAddManufacturing = [&](TKorvaneInventory*, TKorvaneInventoryManufacturingProcess* p) {
                act(At::AddManufacturing, p);
            };
            recipe->OnNotify = [&](TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess* p,
                                   TManufacturingNotificationType t) {
                // Once the inventory was freed, only abort notifications may still arrive.
                EXPECT_FALSE(freedInventory && t != mntAborted) << "a handler called after the inventory's free";
                if (t == mntStarted) act(At::Started, p);
                if (t == mntCompleted) act(At::Completed, p);
            };
            // Hands the producing process to act.
            recipe->OnProduced = [&](TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess* p,
                                     TKorvaneInventoryCollectable*) { act(At::Produced, p); };

            // The inventory goes before what its handlers and its mark use.
            struct TGoesFirst {
                Owned<TKorvaneInventory>& Bag;
                // Runs at the end of every round, including the continue and a failed ASSERT's
                // return. The inventory, whose going fires handlers that use the round's locals
                // and the gone flag, is destroyed while those still exist.
                ~TGoesFirst() { Bag.reset(); }
            } goesFirst{Inventory};
            // A raw pointer, because Inventory may be reset during the call, which is still made
            // on this object.
            TKorvaneInventory* inventory = Inventory.get();
            // The call under test; a handler inside it frees the victim.
            TKorvaneInventoryManufacturingProcess* answer =
                c.Operation == Op::Upgrade     ? inventory->Upgrade(given)
                : c.Operation == Op::Downgrade ? inventory->Downgrade(given)
                                               : inventory->Manufacture(Forge, {given});
            // A round whose handler never fires would test nothing.
            ASSERT_TRUE(acted) << "the handler never ran";
            // With the inventory freed, the call answers nullptr, and the inventory is destroyed
            // only after the call returns.
            if (victim == Victim::Inventory) {
                EXPECT_EQ(answer, nullptr);
                EXPECT_TRUE(gone) << "the inventory went once the call returned";
                continue;
            }
            // The inventory survives when anything else is freed.
            EXPECT_FALSE(gone);
            // With the items freed, the process may still come back, so the answer is checked only
            // for the other victims.
            if (victim != Victim::Items) {
                EXPECT_EQ(answer, nullptr) << "the process was taken away";
            }
            // What is left runs on, saves and reads back.
            Advance(400);
            TKorvaneInventoryCollectable* more = Collect(Ore, 3, state);
            // The forge may have been freed in this round, and more ore may be refused, so both
            // are checked before manufacturing.
            if (TKorvaneInventoryManufacturer* forge = Inventory->FindManufacturer("forge"); more && forge)
                Inventory->Manufacture(forge, {more});
            Advance(400);
            // Saves the remaining state, then reads it into a new inventory.
            TOwned<TStringStream> saved(new TStringStream());
            Inventory->SaveToStream(saved.get());
            Owned<TKorvaneInventory> copy(new TKorvaneInventory(nullptr));
            saved->SetPosition(0);
            copy->LoadFromStream(saved.get());
            // The copy must hold the same number of collected items.
            EXPECT_EQ(copy->CollectedItems()->Count(), Inventory->CollectedItems()->Count());
            // Stops at the first failing round instead of repeating failures in every later one.
            if (HasFailure()) return;
        }
}

} // namespace
} // namespace korvane::test
