// The inventory in forms: references between its items survive whatever a
// reading frees (a collection given again, the inventory read into itself),
// ids set in code take effect as the same line of a form does, and its
// published events bind to methods of a form, run and are written. And the
// references between inventories that copies and calls could make: every
// reference points into its own inventory, whatever another one frees.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Korvane.Utils.Inventory.h"
#include "Korvane.Utils.Inventory.Items.h"
#include "Platform.Bitmaps.h"
#include "Platform.ClassRegistry.h"
#include "Platform.FormResources.h"
#include "Platform.Forms.h"
#include "Platform.Streams.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::Owned;
using TCollectables = TKorvaneInventory::TCollectables;

// Two groups, three templates referring to groups and to each other, and
// collected items of two of them. AVariant changes every value a giving
// could carry (and adds an item), so that a text can give a collection
// twice with different items.
void FillBag(TKorvaneInventory* ABag, bool AVariant = false)
{
    const int32_t n = AVariant ? 90 : 0;
    TKorvaneInventoryGroup* tools = ABag->AddGroup("tools");
    TKorvaneInventoryGroup* weapons = ABag->AddGroup("weapons");
    tools->SetMaxQuantity(7 + n);
    weapons->SetMaxWeight(12.5f + float(n));
    TKorvaneInventoryItemTemplate* ore = ABag->AddItemTemplate("ore");
    TKorvaneInventoryItemTemplate* sword = ABag->AddItemTemplate("sword");
    TKorvaneInventoryItemTemplate* better = ABag->AddItemTemplate("sword+1");
    ore->SetGroup(tools);
    ore->SetMaxQuantity(20 + n);
    sword->SetGroup(weapons);
    sword->SetUpgradeItem(better);
    sword->SetIsPooled(false);
    better->SetGroup(weapons);
    better->SetDowngradeItem(sword);
    better->SetWeight(3 + float(n));
    if (AVariant) {
        ABag->AddGroup("old")->SetMaxQuantity(1);
        ABag->AddItemTemplate("old")->SetUpgradeItem(ore);
    }
    TKorvaneInventoryCollectState state;
    ABag->Collect(ore, 3 + n, state);
    ABag->Collect(sword, 1, state);
    if (AVariant) ABag->Collect(ABag->FindItemTemplate("old"), 1, state);
}

// Every reference of the inventory's items names an item its collections
// hold now (or nothing, with no id), and the one of that id.
void ExpectReferencesResolved(const TKorvaneInventory* ABag)
{
    std::set<const void*> held;
    for (int i = 0; i < ABag->Groups()->Count(); ++i) held.insert(ABag->Groups()->Items(i));
    for (int i = 0; i < ABag->ItemTemplates()->Count(); ++i) held.insert(ABag->ItemTemplates()->Items(i));
    auto expectHeld = [&](const TKorvaneInventoryCustomItem* ATarget, const std::string& AId,
                          const TKorvaneInventoryCustomItem* AExpected, const std::string& AWhat) {
        SCOPED_TRACE(AWhat);
        if (AId.empty()) {
            EXPECT_EQ(ATarget, nullptr);
            return;
        }
        EXPECT_EQ(ATarget, AExpected) << AId;
        EXPECT_TRUE(ATarget && held.count(ATarget)) << AId;
    };
    for (int i = 0; i < ABag->ItemTemplates()->Count(); ++i) {
        const TKorvaneInventoryItemTemplate* t = ABag->ItemTemplates()->Items(i);
        expectHeld(t->Group(), t->GroupID(), ABag->FindGroup(t->GroupID()), t->Id() + " group");
        expectHeld(t->UpgradeItem(), t->UpgradeItemID(), ABag->FindItemTemplate(t->UpgradeItemID()),
                   t->Id() + " upgrade");
        expectHeld(t->DowngradeItem(), t->DowngradeItemID(), ABag->FindItemTemplate(t->DowngradeItemID()),
                   t->Id() + " downgrade");
        for (const auto& entry : *t->Dependency())
            expectHeld(entry->Template, entry->TemplateID(), ABag->FindItemTemplate(entry->TemplateID()),
                       t->Id() + " dependency");
    }
    for (int i = 0; i < ABag->CollectedItems()->Count(); ++i) {
        const TKorvaneInventoryCollectable* c = ABag->CollectedItems()->Items(i);
        expectHeld(c->Template(), c->TemplateID(), ABag->FindItemTemplate(c->TemplateID()), c->Id() + " template");
    }
}

// What the form data does not carry: a recipe with a dependency, and a
// template's dependency list.
void AddRecipes(TKorvaneInventory* ABag)
{
    TKorvaneInventoryItemTemplate* ore = ABag->FindItemTemplate("ore");
    TKorvaneInventoryManufacturer* forge = ABag->AddManufacturer("forge");
    forge->AddIngredient(ore, 2);
    forge->AddDependency(ABag->FindItemTemplate("sword"), 1);
    forge->AddResultItem(ABag->FindItemTemplate("sword+1"), 1);
    ABag->FindItemTemplate("sword+1")->AddDependency(ore, 4);
}

// The recipes and dependency lists of the inventory; an entry whose
// template belongs to another inventory is marked "?", one held by id alone "!".
std::string RecipesText(const TKorvaneInventory* ABag)
{
    auto entries = [&](const TKorvaneInventoryCustomIngredientList& AList) {
        std::string text;
        for (const auto& entry : AList)
            text += " " + entry->TemplateID() + "(" + std::to_string(entry->Quantity) + ")" +
                    (!entry->Template ? "!" : entry->Template->HomeInventory() != ABag ? "?" : "");
        return text;
    };
    std::string text;
    for (int i = 0; i < ABag->Manufacturers()->Count(); ++i) {
        const TKorvaneInventoryManufacturer* m = ABag->Manufacturers()->Items(i);
        text += m->GetDescriptionString() + " needs" + entries(*m->Dependency()) + "\n";
    }
    for (int i = 0; i < ABag->ItemTemplates()->Count(); ++i) {
        const TKorvaneInventoryItemTemplate* t = ABag->ItemTemplates()->Items(i);
        text += t->Id() + " depends on" + entries(*t->Dependency()) + "\n";
    }
    return text;
}

// The lines of a collection property given in the inventory's block ("Groups = <" to its ">").
std::string CollectionBlock(const std::string& AText, const std::string& AName)
{
    const std::string open = "    " + AName + " = <\n";
    const size_t from = AText.find(open);
    if (from == std::string::npos) return {};
    const size_t to = AText.find("\n    >\n", from);
    return AText.substr(from, to + 7 - from);
}

class InventoryForm : public ::testing::Test {
protected:
    static Owned<TComponent> NewForm()
    {
        Owned<TComponent> form(new TComponent(nullptr));
        form->SetName("Game");
        return form;
    }
    static TKorvaneInventory* Bag(const TComponent* AForm)
    {
        return dynamic_cast<TKorvaneInventory*>(AForm->FindComponent("Bag"));
    }
    static std::string TextOf(bool AVariant)
    {
        Owned<TComponent> form = NewForm();
        auto* bag = new TKorvaneInventory(form.get());
        bag->SetName("Bag");
        FillBag(bag, AVariant);
        return WriteComponentResource(form.get());
    }
    // Moves the clock on and lets the application loop fire the due timers.
    void Advance(int64_t AMilliseconds)
    {
        Clock.AdvanceMilliseconds(AMilliseconds);
        Application().FireTimers();
    }

    TManualClock Clock{1000 * TClock::TicksPerMillisecond};
    TDefaultClockScope ClockScope{&Clock};
};

// A collection given twice in a text: the first giving (other items, other
// values) stands where the collection is written, the last after every
// other line of the inventory, so that references read in between name
// items the last giving frees. The form read is the one of the last giving.
TEST_F(InventoryForm, ACollectionGivenTwiceKeepsTheLastGivingWithEveryReferenceResolved)
{
    const std::string text = TextOf(false), variant = TextOf(true);
    for (const char* name : {"Groups", "ItemTemplates", "CollectedItems"}) {
        SCOPED_TRACE(name);
        const std::string first = CollectionBlock(variant, name), last = CollectionBlock(text, name);
        ASSERT_FALSE(first.empty() || last.empty()) << text;
        std::string twice = text;
        twice.replace(twice.find(last), last.size(), first);
        twice.insert(twice.find("  end\nend\n"), last);
        Owned<TComponent> form = NewForm();
        ReadComponentResource(form.get(), twice);
        TKorvaneInventory* bag = Bag(form.get());
        ASSERT_NE(bag, nullptr);
        EXPECT_EQ(WriteComponentResource(form.get()), text) << twice;
        ExpectReferencesResolved(bag);
        EXPECT_EQ(bag->FindItemTemplate("sword")->UpgradeItem(), bag->FindItemTemplate("sword+1"));
        EXPECT_EQ(bag->FindItemTemplate("ore")->Group(), bag->FindGroup("tools"));
        EXPECT_EQ(bag->FindFirstCollectedItem("ore")->Template(), bag->FindItemTemplate("ore"));
    }
}

// The inventory read into itself, after ids were set in code and while
// items it does not write (a recipe, a dependency, a dropped item the caller
// keeps, the consumed items of a running process) point to its templates:
// every reference names the items read, and the inventory works on.
TEST_F(InventoryForm, AnInventoryReadIntoItselfKeepsNoReferenceIntoWhatWent)
{
    Owned<TKorvaneInventory> bag(new TKorvaneInventory(nullptr));
    bag->SetName("Bag");
    FillBag(bag.get());
    TKorvaneInventoryItemTemplate* ore = bag->FindItemTemplate("ore");
    bag->FindItemTemplate("sword")->SetUpgradeItemID("sword+1");
    bag->FindItemTemplate("sword+1")->SetDowngradeItemID("sword");
    bag->FindItemTemplate("sword+1")->SetGroupID("tools");
    bag->FindFirstCollectedItem("ore")->SetTemplateID("ore");
    const std::string text = WriteComponentResource(bag.get());

    // Made after the text: the reading leaves these in place.
    bag->FindItemTemplate("sword+1")->AddDependency(ore, 2);
    TKorvaneInventoryManufacturer* forge = bag->AddManufacturer("forge");
    forge->SetTimeNeeded(1000);
    forge->AddIngredient(ore, 3);
    forge->AddResultItem(bag->FindItemTemplate("sword"), 1);
    TKorvaneInventoryCollectable* dropped = bag->FindFirstCollectedItem("sword");
    bag->DropCollectedItem(dropped, -1);
    ASSERT_EQ(dropped->Template(), bag->FindItemTemplate("sword"));
    TKorvaneInventoryManufacturingProcess* process = bag->Manufacture(forge, {bag->FindFirstCollectedItem("ore")});
    ASSERT_NE(process, nullptr);

    ReadComponentResource(bag.get(), text);
    ExpectReferencesResolved(bag.get());
    TKorvaneInventoryItemTemplate* newOre = bag->FindItemTemplate("ore");
    ASSERT_NE(newOre, nullptr);
    EXPECT_EQ(bag->FindItemTemplate("sword+1")->Group(), bag->FindGroup("tools"));
    EXPECT_EQ(dropped->Template(), bag->FindItemTemplate("sword"));
    EXPECT_TRUE(dropped->IsUpgradable());
    ASSERT_EQ(forge->Ingredients()->Count(), 1);
    EXPECT_EQ((*forge->Ingredients())[0]->Template, newOre);
    EXPECT_EQ((*forge->ResultItems())[0]->Template, bag->FindItemTemplate("sword"));
    ASSERT_EQ(process->Collectables()->Count(), 1);
    EXPECT_EQ(process->Collectables()->Items(0)->Template(), newOre);
    // The recipe runs on the items read: a second sword beside the one read.
    for (int i = 0; i < 12 && forge->ProcessCount() > 0; ++i) Advance(100);
    EXPECT_EQ(bag->FindCollectedItems(bag->FindItemTemplate("sword")).size(), 2u);
}

// An id set at run time takes effect at once when it names an item, as the
// same line of a form does; one that names nothing is kept and written, and
// takes effect when a reading finds the item.
TEST_F(InventoryForm, AnIdSetAtRunTimeTakesEffectAtOnceOrIsKeptAndWritten)
{
    using TSet = std::function<void(TKorvaneInventory*, const std::string&)>;
    using TGet = std::function<const TKorvaneInventoryCustomItem*(TKorvaneInventory*)>;
    const struct {
        const char* Property;
        TSet Set;
        TGet Get;
        const char* Target;
    } cases[] = {
        {"GroupID", [](TKorvaneInventory* b, const std::string& id) { b->FindItemTemplate("ore")->SetGroupID(id); },
         [](TKorvaneInventory* b) -> const TKorvaneInventoryCustomItem* { return b->FindItemTemplate("ore")->Group(); },
         "weapons"},
        {"UpgradeItemID",
         [](TKorvaneInventory* b, const std::string& id) { b->FindItemTemplate("ore")->SetUpgradeItemID(id); },
         [](TKorvaneInventory* b) -> const TKorvaneInventoryCustomItem* {
             return b->FindItemTemplate("ore")->UpgradeItem();
         },
         "sword"},
        {"DowngradeItemID",
         [](TKorvaneInventory* b, const std::string& id) { b->FindItemTemplate("ore")->SetDowngradeItemID(id); },
         [](TKorvaneInventory* b) -> const TKorvaneInventoryCustomItem* {
             return b->FindItemTemplate("ore")->DowngradeItem();
         },
         "sword+1"},
        {"TemplateID",
         [](TKorvaneInventory* b, const std::string& id) { b->FindFirstCollectedItem("ore")->SetTemplateID(id); },
         [](TKorvaneInventory* b) -> const TKorvaneInventoryCustomItem* {
             return b->FindFirstCollectedItem("ore")->Template();
         },
         "sword"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Property);
        Owned<TComponent> form = NewForm();
        auto* bag = new TKorvaneInventory(form.get());
        bag->SetName("Bag");
        FillBag(bag);
        c.Set(bag, c.Target);
        const TKorvaneInventoryCustomItem* target = c.Get(bag);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->Id(), c.Target);
        EXPECT_TRUE(target == bag->FindGroup(c.Target) || target == bag->FindItemTemplate(c.Target));
        const std::string line = std::string(c.Property) + " = '" + c.Target + "'";
        EXPECT_NE(WriteComponentResource(form.get()).find(line), std::string::npos) << line;

        // An id that names nothing: no item, the id written and read back.
        c.Set(bag, "later");
        EXPECT_EQ(c.Get(bag), nullptr);
        const std::string text = WriteComponentResource(form.get());
        EXPECT_NE(text.find(std::string(c.Property) + " = 'later'"), std::string::npos) << text;
        Owned<TComponent> back = NewForm();
        ReadComponentResource(back.get(), text);
        EXPECT_EQ(WriteComponentResource(back.get()), text);
        EXPECT_EQ(c.Get(Bag(back.get())), nullptr);
        // A text in which the id names an item: resolved when read.
        Owned<TComponent> named = NewForm();
        std::string renamed = text;
        const std::string lateLine = std::string(c.Property) + " = 'later'";
        renamed.replace(renamed.find(lateLine), lateLine.size(), line);
        ReadComponentResource(named.get(), renamed);
        ASSERT_NE(c.Get(Bag(named.get())), nullptr);
        EXPECT_EQ(c.Get(Bag(named.get()))->Id(), c.Target);
        // Nothing: empty.
        c.Set(bag, "");
        EXPECT_EQ(c.Get(bag), nullptr);
        EXPECT_EQ(WriteComponentResource(form.get()).find("'later'"), std::string::npos);
    }
}

// A refused reading into the inventory gives its collections back as they
// were, with every reference among their items resolved.
TEST_F(InventoryForm, ARefusedReadLeavesTheInventoryAsItWas)
{
    const struct {
        const char* What;
        const char* Text;
    } cases[] = {
        {"a line after a collection",
         "object Bag: TKorvaneInventory\n  ItemTemplates = <\n    item\n      Id = 'new'\n    end>\n  Nothing = 1\nend\n"},
        {"an item of a later collection",
         "object Bag: TKorvaneInventory\n  Groups = <\n    item\n      Id = 'tools'\n    end>\n"
         "  CollectedItems = <\n    item\n      Quantity = 'x'\n    end>\nend\n"},
        {"a collection given twice",
         "object Bag: TKorvaneInventory\n  ItemTemplates = <>\n  Language = 3\n  ItemTemplates = <\n    item\n"
         "      Nothing = 1\n    end>\nend\n"},
        {"the manufacturers and templates given before a fault",
         "object Bag: TKorvaneInventory\n  Manufacturers = <>\n  ItemTemplates = <>\n  Groups = <>\n"
         "  Nothing = 1\nend\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Owned<TKorvaneInventory> bag(new TKorvaneInventory(nullptr));
        bag->SetName("Bag");
        FillBag(bag.get());
        AddRecipes(bag.get());
        const std::string before = WriteComponentResource(bag.get()), recipes = RecipesText(bag.get());
        ASSERT_EQ(recipes, "forge: ore(2) => (sword+1(1)) needs sword(1)\nore depends on\nsword depends on\n"
                           "sword+1 depends on ore(4)\n");
        EXPECT_THROW(ReadComponentResource(bag.get(), c.Text), EFormReadError);
        EXPECT_EQ(WriteComponentResource(bag.get()), before);
        EXPECT_EQ(RecipesText(bag.get()), recipes);
        ExpectReferencesResolved(bag.get());
        EXPECT_EQ(bag->FindItemTemplate("sword")->UpgradeItem(), bag->FindItemTemplate("sword+1"));
        EXPECT_EQ(bag->Language(), 0);
    }
}

// ---------------------------------------------------------------- between inventories

std::string SavedText(TKorvaneInventory* ABag)
{
    Owned<TStringStream> stream(new TStringStream());
    ABag->SaveToStream(stream.get());
    return stream->DataString();
}

// Every reference the inventory's items hold (templates, collected items,
// recipes, the items its running processes consumed) is followed to an item
// of this inventory: one another inventory freed fails here under the
// sanitizers.
void ExpectOwnReferences(TKorvaneInventory* ABag)
{
    auto own = [&](const TKorvaneInventoryCustomItem* ATarget, const std::string& AWhat) {
        if (ATarget) {
            EXPECT_EQ(ATarget->HomeInventory(), ABag) << AWhat << " -> " << ATarget->Id();
        }
    };
    auto list = [&](const TKorvaneInventoryCustomIngredientList& AList, const std::string& AWhat) {
        for (const auto& entry : AList) own(entry->Template, AWhat);
    };
    auto collected = [&](const TKorvaneInventoryCollectablesCollection* AItems) {
        for (int i = 0; i < AItems->Count(); ++i) own(AItems->Items(i)->Template(), "item " + AItems->Items(i)->Id());
    };
    for (int i = 0; i < ABag->ItemTemplates()->Count(); ++i) {
        const TKorvaneInventoryItemTemplate* t = ABag->ItemTemplates()->Items(i);
        own(t->Group(), t->Id() + " group");
        own(t->UpgradeItem(), t->Id() + " upgrade");
        own(t->DowngradeItem(), t->Id() + " downgrade");
        list(*t->Dependency(), t->Id() + " dependency");
    }
    for (int i = 0; i < ABag->Manufacturers()->Count(); ++i) {
        const TKorvaneInventoryManufacturer* m = ABag->Manufacturers()->Items(i);
        list(*m->Ingredients(), m->Id() + " ingredient");
        list(*m->Dependency(), m->Id() + " dependency");
        list(*m->ResultItems(), m->Id() + " result");
        for (int p = 0; p < m->ProcessCount(); ++p) collected(m->Process(p)->Collectables());
    }
    collected(ABag->CollectedItems());
}

Owned<TKorvaneInventory> FilledBag()
{
    Owned<TKorvaneInventory> bag(new TKorvaneInventory(nullptr));
    bag->SetName("Bag");
    FillBag(bag.get());
    AddRecipes(bag.get());
    return bag;
}

// A refused reading leaves a manufacture counting down (or paused) where it
// was, with the items it consumed linked to the inventory's templates: it
// completes as it would have without the reading.
TEST_F(InventoryForm, ARefusedReadLeavesARunningManufactureGoingOn)
{
    const char* const texts[] = {
        "object Bag: TKorvaneInventory\n  Manufacturers = <\n    item\n      Id = 'forge'\n    end>\n  Nothing = 1\nend\n",
        "object Bag: TKorvaneInventory\n  ItemTemplates = <>\n  Manufacturers = <>\n  CollectedItems = <>\n"
        "  Nothing = 1\nend\n",
    };
    for (const char* text : texts)
        for (const bool paused : {false, true}) {
            SCOPED_TRACE(std::string(paused ? "paused: " : "running: ") + text);
            Owned<TKorvaneInventory> bag = FilledBag();
            TKorvaneInventoryManufacturer* forge = bag->FindManufacturer("forge");
            forge->SetTimeNeeded(300);
            bag->FindItemTemplate("sword+1")->ClearDependencies(); // its result is collected at once
            TKorvaneInventoryCollectable* ore = bag->FindFirstCollectedItem("ore");
            ore->SetQuantity(2);
            TKorvaneInventoryManufacturingProcess* process = bag->Manufacture(forge, {ore});
            ASSERT_NE(process, nullptr);
            ASSERT_EQ(process->Collectables()->Count(), 1);
            Advance(100);
            if (paused) process->Pause();
            const std::string form = WriteComponentResource(bag.get());

            EXPECT_THROW(ReadComponentResource(bag.get(), text), EFormReadError);
            EXPECT_EQ(WriteComponentResource(bag.get()), form);
            forge = bag->FindManufacturer("forge");
            ASSERT_EQ(forge->ProcessCount(), 1);
            process = forge->Process(0);
            EXPECT_EQ(process->Running(), !paused);
            EXPECT_EQ(process->Progress(), 100);
            ASSERT_EQ(process->Collectables()->Count(), 1);
            EXPECT_EQ(process->Collectables()->Items(0)->Template(), bag->FindItemTemplate("ore"));
            EXPECT_EQ(process->Collectables()->Items(0)->Quantity(), 2);
            EXPECT_EQ(bag->FindFirstCollectedItem("ore"), nullptr);
            ExpectOwnReferences(bag.get());

            if (paused) {
                Advance(500);
                EXPECT_EQ(forge->ProcessCount(), 1) << "paused, it waits";
                process->Pause();
            }
            for (int tick = 0; tick < 3; ++tick) Advance(100);
            EXPECT_EQ(forge->ProcessCount(), 0);
            ASSERT_NE(bag->FindFirstCollectedItem("sword+1"), nullptr);
            EXPECT_EQ(bag->FindFirstCollectedItem("sword+1")->Template(), bag->FindItemTemplate("sword+1"));
            ExpectOwnReferences(bag.get());
        }
}

// What a handler of an inventory's notification does with what told it.
enum class TToldAction {
    ReadAgain,        // reads the inventory's own form again
    ReadRefused,      // reads a form that is refused
    FreeManufacturer, // frees the manufacturer (with its processes)
    FreeInventory,    // frees the inventory
    DropItems,        // drops every collected item and visual item
};
enum class TTold {
    ItemAdded,
    ItemExtracted,
    ItemRemoved,
    AddManufacturing,
    Started,
    Processing,
    Paused,
    Aborted,
    Completed,
    Produced,
    LoadResource, // a picture of a visual item to load
};

// Every notification of an inventory and its manufactures (an item added,
// extracted or removed, a manufacture added, started, processing, paused,
// aborted or completed, a result produced, a picture to load) may read the inventory's form
// again, accepted or refused, free the manufacturer or the inventory, or
// drop the items it was told of: nothing is used after it goes, a refused
// read keeps what was there, and what is left runs on and saves.
TEST_F(InventoryForm, WalkOfNotificationsThatReadFreeOrDropWhatToldThem)
{
    static const char* const told[] = {"item added", "item extracted", "item removed", "manufacture added",
                                       "started",    "processing",     "paused",       "aborted",
                                       "completed",  "produced",       "a picture to load"};
    static const char* const actions[] = {"reads its form again", "reads a refused form", "frees the manufacturer",
                                          "frees the inventory", "drops the items"};
    struct TCase {
        TTold Told;
        TToldAction Action;
        int Call;
    };
    std::vector<TCase> all;
    for (int t = 0; t <= int(TTold::LoadResource); ++t)
        for (int a = 0; a <= int(TToldAction::DropItems); ++a)
            for (int call = 0; call < 2; ++call) all.push_back({TTold(t), TToldAction(a), call});
    if (!test::DeepTestRun()) {
        std::mt19937 pick(2);
        std::shuffle(all.begin(), all.end(), pick);
        all.resize(40);
    }
    const std::string refused =
        "object Bag: TKorvaneInventory\n  Manufacturers = <\n    item\n      Id = 'forge'\n    end>\n  Nothing = 1\nend\n";
    for (const TCase& c : all) {
        SCOPED_TRACE(std::string("the handler told of ") + told[int(c.Told)] + " (call " + std::to_string(c.Call) +
                     ") " + actions[int(c.Action)]);
        Owned<TKorvaneInventory> bag = FilledBag();
        bag->FindManufacturer("forge")->SetTimeNeeded(300);
        bag->FindItemTemplate("sword+1")->ClearDependencies();
        bag->FindFirstCollectedItem("ore")->SetQuantity(5);
        bag->AddVisualItem(-1, "ore", "ore0.png", "ore1.png", "ore2.png", "");
        bag->AddVisualItem(-1, "sword", "sword0.png", "sword1.png", "sword2.png", "");
        const std::string accepted = WriteComponentResource(bag.get());
        int calls = 0;
        bool acted = false;
        auto act = [&](TTold ATold) {
            if (ATold != c.Told || acted || calls++ != c.Call) return;
            acted = true;
            switch (c.Action) {
            case TToldAction::ReadAgain:
                ReadComponentResource(bag.get(), accepted);
                EXPECT_EQ(WriteComponentResource(bag.get()), accepted);
                break;
            case TToldAction::ReadRefused: {
                const std::string before = WriteComponentResource(bag.get());
                EXPECT_THROW(ReadComponentResource(bag.get(), refused), EFormReadError);
                EXPECT_EQ(WriteComponentResource(bag.get()), before) << "a refused read keeps what was there";
                break;
            }
            case TToldAction::FreeManufacturer:
                if (TKorvaneInventoryManufacturer* forge = bag->FindManufacturer("forge")) forge->Free();
                break;
            case TToldAction::FreeInventory: bag.reset(); break;
            case TToldAction::DropItems:
                while (TKorvaneInventoryCollectable* item = bag->CollectedItems()->Count() > 0
                                                                ? bag->CollectedItems()->Items(0)
                                                                : nullptr)
                    item->Free();
                bag->VisualItems()->Clear();
                break;
            }
        };
        // The handlers are the inventory's, and each manufacturer's it has now.
        auto bind = [&] {
            if (!bag) return;
            bag->OnItemNotify = [&](TKorvaneInventory*, TKorvaneInventoryCollectable*, TCollectionNotification AAction) {
                act(AAction == cnAdded ? TTold::ItemAdded : AAction == cnExtracted ? TTold::ItemExtracted
                                                                                   : TTold::ItemRemoved);
            };
            bag->OnAddManufacturing = [&](TKorvaneInventory*, TKorvaneInventoryManufacturingProcess*) {
                act(TTold::AddManufacturing);
            };
            bag->OnLoadResource = [&](TKorvaneInventory*, int, const std::string&, TKorvaneInventoryVisualItem*,
                                      TBitmap*) { act(TTold::LoadResource); };
            for (int i = 0; i < bag->Manufacturers()->Count(); ++i) {
                TKorvaneInventoryManufacturer* m = bag->Manufacturers()->Items(i);
                m->OnNotify = [&](TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess*,
                                  TManufacturingNotificationType AType) {
                    switch (AType) {
                    case mntStarted: act(TTold::Started); break;
                    case mntProcessing: act(TTold::Processing); break;
                    case mntPaused: act(TTold::Paused); break;
                    case mntAborted: act(TTold::Aborted); break;
                    case mntCompleted: act(TTold::Completed); break;
                    default: break;
                    }
                };
                m->OnProduced = [&](TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess*,
                                    TKorvaneInventoryCollectable*) { act(TTold::Produced); };
            }
        };
        // The bag goes before its handlers' state (its processes report their abort).
        struct TGoesFirst {
            Owned<TKorvaneInventory>& Bag;
            ~TGoesFirst() { Bag.reset(); }
        } goesFirst{bag};
        auto forgeProcess = [&]() -> TKorvaneInventoryManufacturingProcess* {
            TKorvaneInventoryManufacturer* forge = bag ? bag->FindManufacturer("forge") : nullptr;
            return forge && forge->ProcessCount() > 0 ? forge->Process(0) : nullptr;
        };
        auto manufacture = [&] {
            TKorvaneInventoryManufacturer* forge = bag->FindManufacturer("forge");
            TKorvaneInventoryCollectable* ore = bag->FindFirstCollectedItem("ore");
            if (forge && ore) bag->Manufacture(forge, {ore});
        };
        const std::function<void()> steps[] = {
            [&] {
                TKorvaneInventoryCollectState state;
                bag->Collect(bag->FindItemTemplate("sword"), 1, state);
            },
            manufacture,
            [&] { Advance(100); },
            [&] {
                if (auto* p = forgeProcess()) p->Pause();
            },
            [&] {
                if (auto* p = forgeProcess()) p->Pause();
            },
            [&] { Advance(100); },
            [&] { Advance(100); },
            [&] { Advance(100); },
            [&] { Advance(100); },
            manufacture,
            [&] {
                if (auto* p = forgeProcess()) p->Abort(true);
            },
            [&] {
                if (TKorvaneInventoryCollectable* ore = bag->FindFirstCollectedItem("ore"))
                    bag->DropCollectedItem(ore, 1);
            },
            [&] { bag->DropCollectedItem("sword", true); },
            [&] { bag->DropCollectedItem(bag->FindFirstCollectedItem("ore"), -1); },
            [&] {
                if (TKorvaneInventoryImageList* list = bag->GetImageList(1)) list->Count();
            },
            [&] { bag->GetImageList(1); },
        };
        for (const auto& step : steps) {
            bind();
            if (!bag) break;
            step();
            if (bag) ExpectOwnReferences(bag.get());
            if (HasFailure()) return;
        }
        EXPECT_TRUE(acted || c.Call > 0) << "the handler never ran";
        acted = true; // the handlers do nothing more
        if (!bag) continue;
        // What is left saves, reads back and runs on.
        TKorvaneInventoryCollectState state;
        bag->Collect(bag->FindItemTemplate("ore"), 4, state);
        manufacture();
        for (int tick = 0; tick < 5; ++tick) Advance(100);
        const std::string saved = WriteComponentResource(bag.get());
        Owned<TKorvaneInventory> copy(new TKorvaneInventory(nullptr));
        ReadComponentResource(copy.get(), saved);
        EXPECT_EQ(WriteComponentResource(copy.get()), saved);
        ExpectOwnReferences(bag.get());
        if (HasFailure()) return;
    }
}

// A copy from another inventory (a collection's setter or Assign, an item's
// Assign, a list's setter) links each reference by id among the copy's own
// items: the copy's ore takes its own group's limits, and once the source
// inventory is freed the copy is written whole, as it was before.
TEST_F(InventoryForm, CopiesBetweenInventoriesLinkByIdAmongTheirOwnItems)
{
    // KeepsItems: the copy leaves the inventory's form and its holdings as
    // they were (copied groups bring their own limits, and copied collected
    // items only their item fields).
    const struct {
        const char* Way;
        bool KeepsItems;
        std::function<void(TKorvaneInventory*, TKorvaneInventory*)> Copy;
    } ways[] = {
        {"SetItemTemplates", true, [](auto* A, auto* B) { A->SetItemTemplates(B->ItemTemplates()); }},
        {"SetGroups", false, [](auto* A, auto* B) { A->SetGroups(B->Groups()); }},
        {"SetManufacturers", true, [](auto* A, auto* B) { A->SetManufacturers(B->Manufacturers()); }},
        {"SetCollectedItems", false, [](auto* A, auto* B) { A->SetCollectedItems(B->CollectedItems()); }},
        {"the templates' Assign", true, [](auto* A, auto* B) { A->ItemTemplates()->Assign(B->ItemTemplates()); }},
        {"a template's Assign", true,
         [](auto* A, auto* B) {
             for (const char* id : {"ore", "sword", "sword+1"}) A->FindItemTemplate(id)->Assign(B->FindItemTemplate(id));
         }},
        {"a manufacturer's Assign", true,
         [](auto* A, auto* B) { A->FindManufacturer("forge")->Assign(B->FindManufacturer("forge")); }},
        {"the lists' setters", true,
         [](auto* A, auto* B) {
             TKorvaneInventoryManufacturer* from = B->FindManufacturer("forge");
             TKorvaneInventoryManufacturer* to = A->FindManufacturer("forge");
             to->SetIngredients(from->Ingredients());
             to->SetDependency(from->Dependency());
             to->SetResultItems(from->ResultItems());
             A->FindItemTemplate("sword+1")->SetDependency(B->FindItemTemplate("sword+1")->Dependency());
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.Way);
        Owned<TKorvaneInventory> a = FilledBag(), b = FilledBag();
        a->FindGroup("tools")->SetMaxQuantity(3); // ore held 3: no more in a
        const std::string form = WriteComponentResource(a.get()), recipes = RecipesText(a.get());
        way.Copy(a.get(), b.get());
        ExpectOwnReferences(a.get());
        ExpectReferencesResolved(a.get());
        EXPECT_EQ(RecipesText(a.get()), recipes);
        b.reset();
        EXPECT_EQ(RecipesText(a.get()), recipes);
        const std::string text = SavedText(a.get());
        EXPECT_EQ(SavedText(Owned<TKorvaneInventory>(a->Clone()).get()), text);
        if (way.KeepsItems) {
            EXPECT_EQ(a->IsCollectable("ore"), TKorvaneInventoryCollectState::QuantityExceeded);
            EXPECT_EQ(WriteComponentResource(a.get()), form);
        }
    }

    // Into an inventory that has no items of those ids yet: the references
    // wait by id (and are written so), and link once the items are copied.
    Owned<TKorvaneInventory> empty(new TKorvaneInventory(nullptr)), b = FilledBag();
    empty->SetManufacturers(b->Manufacturers());
    EXPECT_EQ(RecipesText(empty.get()), "forge: (2) => ((1)) needs sword(1)!\n");
    EXPECT_NE(SavedText(empty.get()).find("template=\"ore\""), std::string::npos);
    empty->SetGroups(b->Groups());
    empty->SetItemTemplates(b->ItemTemplates());
    b.reset();
    ExpectOwnReferences(empty.get());
    ExpectReferencesResolved(empty.get());
    EXPECT_EQ(RecipesText(empty.get()), RecipesText(FilledBag().get()));
}

// A call given an item of another inventory (or of none) refuses it by
// name, and changes neither inventory.
TEST_F(InventoryForm, AnItemOfAnotherInventoryIsRefused)
{
    Owned<TKorvaneInventory> a = FilledBag(), b = FilledBag();
    TKorvaneInventoryItemTemplate* ore = b->FindItemTemplate("ore");
    TKorvaneInventoryItemTemplate* sword = b->FindItemTemplate("sword");
    TKorvaneInventoryCollectable* item = b->FindFirstCollectedItem("ore");
    TKorvaneInventoryCollectable* blade = b->FindFirstCollectedItem("sword");
    TKorvaneInventoryGroup* tools = b->FindGroup("tools");
    TKorvaneInventoryManufacturer* forge = b->FindManufacturer("forge");
    TKorvaneInventoryManufacturer* own = a->FindManufacturer("forge");
    TKorvaneInventoryItemTemplate* mine = a->FindItemTemplate("sword+1");
    TKorvaneInventoryCollectState state;
    const struct {
        const char* Message;
        std::function<void()> Call;
    } calls[] = {
        {"Collect: template \"ore\" belongs to another inventory", [&] { a->Collect(ore, 1, state); }},
        {"IsCollectable: template \"ore\" belongs to another inventory", [&] { a->IsCollectable(ore); }},
        {"DropCollectedItem: collectable \"ore\" belongs to another inventory", [&] { a->DropCollectedItem(item, 1); }},
        {"DropCollectedItem: template \"ore\" belongs to another inventory", [&] { a->DropCollectedItem(ore, true); }},
        {"FindCollectedItems: template \"ore\" belongs to another inventory", [&] { a->FindCollectedItems(ore); }},
        {"Upgrade: collectable \"sword\" belongs to another inventory", [&] { a->Upgrade(blade); }},
        {"Downgrade: collectable \"sword\" belongs to another inventory", [&] { a->Downgrade(blade); }},
        {"Manufacture: manufacturer \"forge\" belongs to another inventory", [&] { a->Manufacture(forge, {item}); }},
        {"Manufacture: collectable \"ore\" belongs to another inventory", [&] { a->Manufacture({item}); }},
        {"DoManufacture: manufacturer \"forge\" belongs to another inventory", [&] { a->DoManufacture(forge, {item}); }},
        {"GetSuitableManufacturer: collectable \"ore\" belongs to another inventory",
         [&] { a->GetSuitableManufacturer({item}); }},
        {"GetSuitableManufacturers: collectable \"ore\" belongs to another inventory",
         [&] { a->GetSuitableManufacturers({item}); }},
        {"Verify: collectable \"ore\" belongs to another inventory", [&] { own->Verify({item}); }},
        {"Start: collectable \"ore\" belongs to another inventory", [&] { own->Start({item}); }},
        {"Manufacture: collectable \"ore\" belongs to another inventory", [&] { a->Manufacture(own, {item}); }},
        {"RemoveItemTemplate: template \"ore\" belongs to another inventory", [&] { a->RemoveItemTemplate(ore); }},
        {"RemoveGroup: group \"tools\" belongs to another inventory", [&] { a->RemoveGroup(tools); }},
        {"RemoveManufacturer: manufacturer \"forge\" belongs to another inventory", [&] { a->RemoveManufacturer(forge); }},
        {"AddIngredient: template \"ore\" belongs to another inventory", [&] { own->AddIngredient(ore, 1); }},
        {"AddDependency: template \"ore\" belongs to another inventory", [&] { own->AddDependency(ore, 1); }},
        {"AddResultItem: template \"sword\" belongs to another inventory", [&] { own->AddResultItem(sword, 1); }},
        {"RemoveIngredient: template \"ore\" belongs to another inventory", [&] { own->RemoveIngredient(ore); }},
        {"RemoveDependency: template \"ore\" belongs to another inventory", [&] { own->RemoveDependency(ore); }},
        {"RemoveResultItem: template \"sword\" belongs to another inventory", [&] { own->RemoveResultItem(sword); }},
        {"Add: template \"ore\" belongs to another inventory", [&] { own->Ingredients()->Add(ore, 1); }},
        {"AddDependency: template \"ore\" belongs to another inventory", [&] { mine->AddDependency(ore, 1); }},
        {"RemoveDependency: template \"ore\" belongs to another inventory", [&] { mine->RemoveDependency(ore); }},
        {"SetGroup: group \"tools\" belongs to another inventory", [&] { mine->SetGroup(tools); }},
        {"SetUpgradeItem: template \"sword\" belongs to another inventory", [&] { mine->SetUpgradeItem(sword); }},
        {"SetDowngradeItem: template \"sword\" belongs to another inventory", [&] { mine->SetDowngradeItem(sword); }},
        {"SetTemplate: template \"ore\" belongs to another inventory",
         [&] { a->FindFirstCollectedItem("ore")->SetTemplate(ore); }},
    };
    const std::string aBefore = SavedText(a.get()) + RecipesText(a.get());
    const std::string bBefore = SavedText(b.get()) + RecipesText(b.get());
    for (const auto& call : calls) {
        EXPECT_EQ(test::MessageOf(call.Call), call.Message);
        EXPECT_EQ(SavedText(a.get()) + RecipesText(a.get()), aBefore) << call.Message;
        EXPECT_EQ(SavedText(b.get()) + RecipesText(b.get()), bBefore) << call.Message;
    }
    // An item of no inventory is refused as well; nil and own items are taken.
    Owned<TKorvaneInventoryItemTemplate> loose(new TKorvaneInventoryItemTemplate(nullptr));
    loose->SetId("loose");
    EXPECT_EQ(test::MessageOf([&] { a->Collect(loose.get(), 1, state); }),
              "Collect: template \"loose\" belongs to no inventory");
    EXPECT_EQ(test::MessageOf([&] { loose->SetGroup(tools); }), "SetGroup: group \"tools\" belongs to another inventory");
    mine->SetGroup(nullptr);
    mine->SetGroup(a->FindGroup("tools"));
    EXPECT_EQ(mine->Group(), a->FindGroup("tools"));
    // A removed template still belongs to the inventory that keeps it.
    TKorvaneInventoryItemTemplate* removed = a->FindItemTemplate("ore");
    a->RemoveItemTemplate(removed);
    EXPECT_EQ(removed->HomeInventory(), a.get());
    a->RemoveItemTemplate(removed);
}

// An item moved by the program from one inventory's collection into
// another's links its references among its new inventory's items, and the
// inventory it left keeps no reference into it; one taken out by the
// program holds its references by id alone and may be freed.
TEST_F(InventoryForm, AnItemMovedBetweenInventoriesTakesItsNewInventorysItems)
{
    Owned<TKorvaneInventory> a = FilledBag(), b = FilledBag();
    TKorvaneInventoryItemTemplate* sword = b->FindItemTemplate("sword");
    sword->SetCollection(a->ItemTemplates());
    EXPECT_EQ(sword->Group(), a->FindGroup("weapons"));
    EXPECT_EQ(sword->UpgradeItem(), a->FindItemTemplate("sword+1"));
    // b's references to its sword now name none: there is no other sword in b.
    EXPECT_EQ(b->FindFirstCollectedItem("sword")->Template(), nullptr);
    EXPECT_EQ(b->FindFirstCollectedItem("sword")->TemplateID(), "sword");
    EXPECT_EQ(b->FindItemTemplate("sword"), nullptr);

    TKorvaneInventoryItemTemplate* better = b->FindItemTemplate("sword+1");
    better->SetCollection(nullptr);
    EXPECT_EQ(better->Group(), nullptr);
    EXPECT_EQ(better->GroupID(), "weapons");
    b.reset();
    better->Free();
    ExpectOwnReferences(a.get());
    EXPECT_NE(SavedText(a.get()).find("<template id=\"sword\""), std::string::npos);

    // A removed template that the inventory keeps goes with its new collection.
    Owned<TKorvaneInventory> c = FilledBag();
    TKorvaneInventoryItemTemplate* ore = c->FindItemTemplate("ore");
    TKorvaneInventoryCollectable* dropped = c->FindFirstCollectedItem("ore");
    c->DropCollectedItem(dropped, -1);
    c->RemoveItemTemplate(ore);
    ore->SetCollection(a->ItemTemplates());
    EXPECT_EQ(dropped->Template(), nullptr);
    a.reset();
    EXPECT_EQ(dropped->TemplateID(), "ore");
    EXPECT_EQ(SavedText(c.get()).find("\"ore\""), std::string::npos);
}

// A seeded walk over the kind: three inventories copied into each other in
// every way, items freed, removed and cleared, whole inventories freed and
// made again, read from their own forms and files, and calls given items of
// another inventory; after each step every reference of every inventory is
// followed into its own items, and each is written.
TEST_F(InventoryForm, SeededWalkOfInventoriesCopiedIntoEachOtherAndFreed)
{
    const int seeds = test::QuickOrDeep(4, 300);
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(uint32_t(seed) * 104729u);
        auto below = [&](int ALimit) { return std::uniform_int_distribution<int>(0, ALimit - 1)(random); };
        Owned<TKorvaneInventory> bags[3] = {FilledBag(), FilledBag(), FilledBag()};
        for (int step = 0; step < 30; ++step) {
            TKorvaneInventory* x = bags[below(3)].get();
            TKorvaneInventory* y = bags[below(3)].get();
            auto anyTemplate = [&](TKorvaneInventory* ABag) -> TKorvaneInventoryItemTemplate* {
                const int n = ABag->ItemTemplates()->Count();
                return n ? ABag->ItemTemplates()->Items(below(n)) : nullptr;
            };
            switch (below(14)) {
            case 0: x->SetItemTemplates(y->ItemTemplates()); break;
            case 1: x->SetGroups(y->Groups()); break;
            case 2: x->SetManufacturers(y->Manufacturers()); break;
            case 3: x->SetCollectedItems(y->CollectedItems()); break;
            case 4:
                if (TKorvaneInventoryItemTemplate* to = anyTemplate(x))
                    if (TKorvaneInventoryItemTemplate* from = anyTemplate(y); from && from != to) to->Assign(from);
                break;
            case 5:
                if (TKorvaneInventoryItemTemplate* t = anyTemplate(x)) t->Free();
                else if (x->Groups()->Count() > 0) x->Groups()->Items(0)->Free();
                break;
            case 6:
                if (below(2)) x->Clear();
                else if (TKorvaneInventoryItemTemplate* t = anyTemplate(x)) x->RemoveItemTemplate(t);
                break;
            case 7: bags[below(3)] = below(2) ? FilledBag() : Owned<TKorvaneInventory>(new TKorvaneInventory(nullptr)); break;
            case 8:
                FillBag(x, below(2) == 0);
                AddRecipes(x);
                break;
            case 9:
                x->SetName("Bag");
                y->SetName("Bag");
                ReadComponentResource(x, WriteComponentResource(y));
                break;
            case 10: {
                Owned<TStringStream> stream(new TStringStream(SavedText(y)));
                x->LoadFromStream(stream.get());
                break;
            }
            case 11: {
                // An item moved into another inventory's collection, or
                // taken out by the program and freed.
                TKorvaneInventoryCustomCollection* from[] = {y->ItemTemplates(), y->Groups(), y->Manufacturers(),
                                                             y->CollectedItems()};
                TKorvaneInventoryCustomCollection* to[] = {x->ItemTemplates(), x->Groups(), x->Manufacturers(),
                                                           x->CollectedItems()};
                const int kind = below(4);
                if (from[kind]->Count() == 0) break;
                TKorvaneInventoryCustomItem* item = from[kind]->Item(below(from[kind]->Count()));
                if (below(3) == 0) {
                    item->SetCollection(nullptr);
                    item->Free();
                } else {
                    item->SetCollection(to[kind]);
                }
                break;
            }
            case 12:
                if (TKorvaneInventoryItemTemplate* t = anyTemplate(x)) {
                    // A removed template, kept by its inventory, then put into another's collection.
                    x->RemoveItemTemplate(t);
                    t->SetCollection(y->ItemTemplates());
                }
                break;
            default:
                if (TKorvaneInventoryItemTemplate* t = anyTemplate(y); t && x != y) {
                    TKorvaneInventoryCollectState state;
                    EXPECT_THROW(x->Collect(t, 1, state), EInvalidOperation);
                    EXPECT_THROW(x->AddItemTemplate("probe")->SetUpgradeItem(t), EInvalidOperation);
                }
                break;
            }
            for (const auto& bag : bags) {
                ExpectOwnReferences(bag.get());
                SavedText(bag.get());
            }
            if (HasFailure()) return;
        }
    }
}

// ---------------------------------------------------------------- events

// A form whose methods have the signatures of the inventory's and the
// manufacturer's events, and one that does not.
class TBagForm : public TComponent {
    KORVANE_CLASS(TBagForm, TComponent)
    explicit TBagForm(TComponent* AOwner) : TComponent(AOwner) {}

    void ItemNotify(TKorvaneInventory*, TKorvaneInventoryCollectable* AItem, TCollectionNotification AAction)
    {
        Log.push_back("item " + AItem->Id() + " " + std::to_string(int(AAction)));
    }
    void AddManufacturing(TKorvaneInventory*, TKorvaneInventoryManufacturingProcess* AProcess)
    {
        Log.push_back("process of " + AProcess->Manufacturer()->Id());
    }
    void LoadResource(TKorvaneInventory*, int ALevel, const std::string& AFile, TKorvaneInventoryVisualItem*,
                      TBitmap* ABitmap)
    {
        Log.push_back("load " + std::to_string(ALevel) + " " + AFile);
        ABitmap->Clear(0xFF00FF00);
    }
    void ForgeNotify(TKorvaneInventoryManufacturer* AManufacturer, TKorvaneInventoryManufacturingProcess*,
                     TManufacturingNotificationType AType)
    {
        Log.push_back(AManufacturer->Id() + " " + std::to_string(int(AType)));
    }
    void ForgeProduced(TKorvaneInventoryManufacturer* AManufacturer, TKorvaneInventoryManufacturingProcess*,
                       TKorvaneInventoryCollectable* AItem)
    {
        Log.push_back(AManufacturer->Id() + " made " + AItem->Id());
    }
    void Clicked(TObject*) {}

    std::vector<std::string> Log;
};

TClass TBagForm::StaticClass()
{
    using T = TBagForm;
    static const TClassInfo<T> info("InventoryFormTest", [](auto& c) {
        c.Method("ItemNotify", &T::ItemNotify);
        c.Method("AddManufacturing", &T::AddManufacturing);
        c.Method("LoadResource", &T::LoadResource);
        c.Method("ForgeNotify", &T::ForgeNotify);
        c.Method("ForgeProduced", &T::ForgeProduced);
        c.Method("Clicked", &T::Clicked);
    });
    return &info;
}

// The events given in a form bind to the methods, run, and are written back
// as they were given; a method of another signature is refused by name.
TEST_F(InventoryForm, PublishedEventsBindToMethodsRunAndAreWritten)
{
    const std::string text = "object Game: TBagForm\n"
                             "  object Bag: TKorvaneInventory\n"
                             "    ItemTemplates = <\n"
                             "      item\n"
                             "        Id = 'ore'\n"
                             "      end\n"
                             "      item\n"
                             "        Id = 'sword'\n"
                             "      end>\n"
                             "    Manufacturers = <\n"
                             "      item\n"
                             "        Id = 'forge'\n"
                             "        TimeNeeded = 100\n"
                             "        OnNotify = ForgeNotify\n"
                             "        OnProduced = ForgeProduced\n"
                             "      end>\n"
                             "    VisualItems = <\n"
                             "      item\n"
                             "        DisplayName = 'ore'\n"
                             "        ImageLOD0 = 'ore-small.png'\n"
                             "      end>\n"
                             "    OnItemNotify = ItemNotify\n"
                             "    OnAddManufacturing = AddManufacturing\n"
                             "    OnLoadResource = LoadResource\n"
                             "  end\n"
                             "end\n";
    Owned<TBagForm> form(new TBagForm(nullptr));
    ReadComponentResource(form.get(), text);
    TKorvaneInventory* bag = Bag(form.get());
    ASSERT_NE(bag, nullptr);
    const std::string written = WriteComponentResource(form.get());
    for (const char* line : {"    OnItemNotify = ItemNotify\n", "    OnAddManufacturing = AddManufacturing\n",
                             "    OnLoadResource = LoadResource\n", "        OnNotify = ForgeNotify\n",
                             "        OnProduced = ForgeProduced\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << written;
    Owned<TBagForm> again(new TBagForm(nullptr));
    ReadComponentResource(again.get(), written);
    EXPECT_EQ(WriteComponentResource(again.get()), written);

    TKorvaneInventoryManufacturer* forge = bag->FindManufacturer("forge");
    forge->AddIngredient(bag->FindItemTemplate("ore"), 1);
    forge->AddResultItem(bag->FindItemTemplate("sword"), 1);
    TKorvaneInventoryCollectable* ore = bag->Collect("ore");
    ASSERT_NE(ore, nullptr);
    ASSERT_NE(bag->Manufacture(forge, {ore}), nullptr);
    for (int i = 0; i < 3 && forge->ProcessCount() > 0; ++i) Advance(100);
    ASSERT_NE(bag->ImageListLOD0(), nullptr);
    // Produced, completed, and the finished process goes (reported as aborted).
    EXPECT_EQ(form->Log, (std::vector<std::string>{"item ore 0", "process of forge", "item ore 2", "forge 0",
                                                   "forge 4", "item sword 0", "forge 3", "forge made sword",
                                                   "forge 2", "load 0 ore-small.png"}));

    for (const char* event : {"OnItemNotify", "OnAddManufacturing", "OnLoadResource"}) {
        SCOPED_TRACE(event);
        Owned<TBagForm> wrong(new TBagForm(nullptr));
        const std::string bad =
            std::string("object Game: TBagForm\n  object Bag: TKorvaneInventory\n    ") + event + " = Clicked\n  end\nend\n";
        EXPECT_EQ(test::MessageOf([&] { ReadComponentResource(wrong.get(), bad); }),
                  std::string("Method Clicked does not match event ") + event + " (line 3)");
    }
}

} // namespace
} // namespace korvane
