// The inventory file: its layout and number forms, save-load-save giving the
// same text, references resolved after the whole file was read, ids that look
// like numbers or Booleans kept as written, and the faults of bad files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Korvane.Utils.Inventory.h"
#include "Platform.Streams.h"
#include "Platform.SysUtils.h"
#include "TestHelpers.h"

namespace korvane::test {
namespace {

Owned<TKorvaneInventory> NewInventory() { return Owned<TKorvaneInventory>(new TKorvaneInventory(nullptr)); }

// Writes the inventory into an in-memory string stream and returns the whole text, so each test
// compares files as strings without touching the disk.
std::string SaveInventory(TKorvaneInventory* AInventory)
{
    Owned<TStringStream> stream(new TStringStream());
    AInventory->SaveToStream(stream.get());
    return stream->DataString();
}

// Reads AText into an inventory that already exists; SaveLoadSaveGivesTheSameText shows this
// replaces whatever the inventory held before.
void LoadInventory(TKorvaneInventory* AInventory, const std::string& AText)
{
    Owned<TStringStream> stream(new TStringStream(AText));
    AInventory->LoadFromStream(stream.get());
}

// Gives a fresh inventory read from AText, for tests that only need the result of one reading.
Owned<TKorvaneInventory> Loaded(const std::string& AText)
{
    Owned<TKorvaneInventory> inventory = NewInventory();
    LoadInventory(inventory.get(), AText);
    return inventory;
}

// A file with the sections given, in an "inventory" element.
std::string InventoryFile(const std::string& ASections)
{
    // The declaration here has no standalone attribute, unlike what SaveInventory writes, and the
    // sections follow the root tag with no whitespace; for example InventoryFile("<groups/>")
    // gives the declaration, then <inventory path=""><groups/></inventory>.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<inventory path=\"\">" + ASections + "</inventory>";
}

bool Contains(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

// An inventory with something of every kind and every reference.
Owned<TKorvaneInventory> Filled()
{
    Owned<TKorvaneInventory> inv = NewInventory();
    // The three image texts become image_lod_0, image_lod_1 and image_lod_2; the empty third one
    // is written as "<image_lod_2 />", and the second comes back through ImageLOD1.
    inv->AddVisualItem(-1, "Sword view", "sword24.png", "sword64.png", "", "sword.kvr");
    TKorvaneInventoryGroup* weapons = inv->AddGroup("weapons");
    weapons->SetMaxQuantity(4);
    // A group's max-weight is written with two decimals, so this 5 appears as max-weight="5.00" in
    // Layout.
    weapons->SetMaxWeight(5);
    weapons->Name()->AddOrSetValue("en-us", "Weapons");
    weapons->Name()->AddOrSetValue("de-de", "Waffen");
    TKorvaneInventoryItemTemplate* ore = inv->AddItemTemplate("ore");
    // 0.1f is not exact as a Single, so Layout expects it widened to "0.100000001490116" rather
    // than "0.1".
    ore->SetWeight(0.1f);
    ore->SetMaxQuantity(0);
    // Nothing here sets sword's max-quantity, weight or max-weight, yet Layout expects 10, 0.5 and
    // 5 in its element, so those values come with the template as AddItemTemplate makes it.
    TKorvaneInventoryItemTemplate* sword = inv->AddItemTemplate("sword");
    TKorvaneInventoryItemTemplate* better = inv->AddItemTemplate("sword+1");
    sword->SetGroup(weapons);
    sword->SetIsPooled(false);
    sword->SetImageIndex(3);
    // The upgrade and downgrade are set in both directions, so each template names the other and
    // the copy can check that both links come back.
    sword->SetUpgradeItem(better);
    better->SetDowngradeItem(sword);
    better->SetEnabled(false);
    // Written inside sword+1's dependencies as <in template="ore" quantity="2" />.
    better->AddDependency(ore, 2);
    // One parameter of each value kind (32-bit integer, floating point, Boolean, string), so the
    // reload can check that each one keeps its type.
    sword->Parameters()->AddOrSetValue("damage", TValue::From(int32_t(12)));
    sword->Parameters()->AddOrSetValue("speed", TValue::From(1.5));
    sword->Parameters()->AddOrSetValue("magic", TValue::From(true));
    sword->Parameters()->AddOrSetValue("maker", TValue::From(std::string("Wayland")));
    TKorvaneInventoryManufacturer* forge = inv->AddManufacturer("forge");
    forge->SetTimeNeeded(1500);
    // The forge takes 3 ore and yields 1 sword; its description after reloading reads "forge:
    // ore(3) => (sword(1))".
    forge->AddIngredient(ore, 3);
    forge->AddDependency(ore, 1);
    forge->AddResultItem(sword, 1);
    forge->Name()->AddOrSetValue("en-us", "Forge");
    TKorvaneInventoryCollectState state;
    // The same collect state serves both calls; 7 ore give a collectable with id "ore" and
    // quantity="7".
    inv->Collect(ore, 7, state);
    // The sword's collectable is kept so that it can be given its own name and parameter.
    TKorvaneInventoryCollectable* s = inv->Collect(sword, 1, state);
    s->Name()->AddOrSetValue("en-us", "Mine");
    s->Parameters()->AddOrSetValue("sharpness", TValue::From(int32_t(3)));
    return inv;
}

TEST(InventoryFileTest, Layout)
{
    Owned<TKorvaneInventory> empty = NewInventory();
    // An empty inventory still writes every section as an empty element, in a fixed order, with
    // tab indents and CRLF line ends.
    EXPECT_EQ(SaveInventory(empty.get()), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                                 "<inventory path=\"\">\r\n"
                                 "\t<visual_items />\r\n"
                                 "\t<groups />\r\n"
                                 "\t<templates />\r\n"
                                 "\t<manufacturers />\r\n"
                                 "\t<items />\r\n"
                                 "</inventory>\r\n");

    const std::string text = SaveInventory(Filled().get());
    for (const char* part : {
             // A template's weights in the general form, a group's always with two decimals.
             "<template id=\"sword\" enabled=\"True\" group=\"weapons\" max-quantity=\"10\" weight=\"0.5\" "
             "max-weight=\"5\" is-pooled=\"False\" upgrade-item=\"sword+1\" image-index=\"3\">",
             "<group id=\"weapons\" enabled=\"True\" max-quantity=\"4\" max-weight=\"5.00\">",
             // 0.1 as a Single, widened.
             "weight=\"0.100000001490116\"",
             "<template id=\"sword+1\" enabled=\"False\"",
             "downgrade-item=\"sword\"",
             "<in template=\"ore\" quantity=\"2\" />",
             "<manufacturer id=\"forge\" enabled=\"True\" time-needed=\"1500\">",
             "<collectable id=\"ore\" enabled=\"True\" template=\"ore\" quantity=\"7\" weight=\"0.100000001490116\">",
             "<lang id=\"de-de\">",
             "<![CDATA[Waffen]]>",
             "<param id=\"damage\">12</param>",
             "<param id=\"magic\">True</param>",
             "<param id=\"speed\">1.5</param>",
             "<view id=\"Sword view\">",
             "<image_lod_0>sword24.png</image_lod_0>",
             "<image_lod_2 />",
         }) {
        // On failure the whole text is printed, so a missing part can be found by eye.
        EXPECT_TRUE(Contains(text, part)) << part << "\nin\n" << text;
    }
    // The search for <dependencies> starts at the first manufacturer, because sword+1's template,
    // written earlier, has a dependencies section of its own; inside a manufacturer the order is
    // results, then dependencies, then ingredients.
    EXPECT_LT(text.find("<results>"), text.find("<dependencies>", text.find("<manufacturer ")));
    EXPECT_LT(text.find("<dependencies>", text.find("<manufacturer ")), text.find("<ingredients>"));

    Owned<TKorvaneInventory> inv = NewInventory();
    inv->AddGroup("g")->SetMaxWeight(0.1f);
    // Group weights are rounded to two decimals, so 0.1f gives "0.10" here, while a template's
    // weight shows the widened Single.
    EXPECT_TRUE(Contains(SaveInventory(inv.get()), "max-weight=\"0.10\""));
}

TEST(InventoryFileTest, SaveLoadSaveGivesTheSameText)
{
    Owned<TKorvaneInventory> original = Filled();
    // A manufacturer made by an upgrade comes back as an ordinary recipe.
    original->FindItemTemplate("sword+1")->SetEnabled(true);
    // Upgrade is called only while sword+1 is enabled, and it must return a collectable for the
    // upgrade manufacturer to exist.
    ASSERT_NE(original->Upgrade(original->Collect("sword")), nullptr);
    // Disabled again before saving, so the copy below is expected to read Enabled false.
    original->FindItemTemplate("sword+1")->SetEnabled(false);
    const std::string text = SaveInventory(original.get());
    Owned<TKorvaneInventory> copy = Loaded(text);
    // The second save must match the first byte for byte.
    EXPECT_EQ(SaveInventory(copy.get()), text);

    TKorvaneInventoryItemTemplate* sword = copy->FindItemTemplate("sword");
    TKorvaneInventoryItemTemplate* better = copy->FindItemTemplate("sword+1");
    TKorvaneInventoryItemTemplate* ore = copy->FindItemTemplate("ore");
    // Asserted so that the checks below never dereference a missing template.
    ASSERT_TRUE(sword && better && ore);
    EXPECT_EQ(sword->Group(), copy->FindGroup("weapons"));
    EXPECT_EQ(sword->UpgradeItem(), better);
    EXPECT_EQ(better->DowngradeItem(), sword);
    EXPECT_FALSE(better->Enabled());
    EXPECT_FALSE(sword->IsPooled());
    EXPECT_EQ(sword->ImageIndex(), 3);
    // An exact comparison holds because the 15 digits written for the Single read back to the same
    // Single.
    EXPECT_EQ(ore->Weight(), 0.1f);
    ASSERT_EQ(better->Dependency()->Count(), 1);
    // The dependency must point at the copy's own ore template, which is found by its id while
    // reading.
    EXPECT_EQ((*better->Dependency())[0]->Template, ore);
    EXPECT_EQ(copy->FindGroup("weapons")->MaxWeight(), 5.0f);
    EXPECT_EQ(copy->FindGroup("weapons")->Name()->Count(), 2);

    // Parameters come back typed.
    const TKorvaneInventoryParameters* params = sword->Parameters();
    // The 12 must come back as a 32-bit integer, not as some other number type.
    EXPECT_TRUE(params->GetValue("damage").IsType<int32_t>());
    EXPECT_EQ(params->GetValue("damage").AsInteger(), 12);
    EXPECT_EQ(params->GetValue("speed").AsExtended(), 1.5);
    EXPECT_TRUE(params->GetValue("magic").AsBoolean());
    EXPECT_EQ(params->GetValue("maker").AsString(), "Wayland");

    TKorvaneInventoryManufacturer* forge = copy->FindManufacturer("forge");
    ASSERT_NE(forge, nullptr);
    EXPECT_EQ(forge->GetDescriptionString(), "forge: ore(3) => (sword(1))");
    EXPECT_EQ(forge->TimeNeeded(), 1500);
    EXPECT_EQ(forge->Dependency()->Count(), 1);
    // The manufacturer that the upgrade created is saved under the id "sword-Upgrade"; read back,
    // it is a plain NewItem recipe whose process count is 0.
    TKorvaneInventoryManufacturer* recipe = copy->FindManufacturer("sword-Upgrade");
    ASSERT_NE(recipe, nullptr);
    EXPECT_EQ(recipe->Kind(), TManufacturingProcessKind::NewItem);
    EXPECT_EQ(recipe->ProcessCount(), 0);

    TKorvaneInventoryCollectable* mine = copy->FindFirstCollectedItem(sword);
    ASSERT_NE(mine, nullptr);
    // GetCurrentName gives the "Mine" set under en-us in Filled.
    EXPECT_EQ(mine->GetCurrentName(), "Mine");
    EXPECT_EQ(copy->FindFirstCollectedItem(ore)->Quantity(), 7);
    EXPECT_EQ(copy->GetVisualItemByName("Sword view")->ImageLOD1(), "sword64.png");

    // Clone goes through the same form.
    Owned<TKorvaneInventory> clone(copy->Clone());
    // The clone must write exactly the same text as the file it was checked against.
    EXPECT_EQ(SaveInventory(clone.get()), text);

    // Loading replaces what was held.
    LoadInventory(copy.get(), SaveInventory(NewInventory().get()));
    // Reading an empty inventory's text leaves no templates and no collected items from before.
    EXPECT_EQ(copy->ItemTemplates()->Count(), 0);
    EXPECT_EQ(copy->CollectedItems()->Count(), 0);
}

TEST(InventoryFileTest, IdsAreTexts)
{
    // Ids that read as numbers or Booleans, in every place an id goes.
    for (const char* id : {"1", "true", "007", "1.50", "-0", "False", "0x10"}) {
        SCOPED_TRACE(id);
        Owned<TKorvaneInventory> inv = NewInventory();
        TKorvaneInventoryGroup* g = inv->AddGroup(id);
        TKorvaneInventoryItemTemplate* t = inv->AddItemTemplate(id);
        // The second template's id is the first one with "b" appended, for example "007b", so the
        // two ids stay apart.
        TKorvaneInventoryItemTemplate* other = inv->AddItemTemplate(std::string(id) + "b");
        t->SetGroup(g);
        t->SetUpgradeItem(other);
        other->SetDowngradeItem(t);
        other->AddDependency(t, 1);
        TKorvaneInventoryManufacturer* m = inv->AddManufacturer(id);
        m->AddIngredient(t, 1);
        TKorvaneInventoryCollectState state;
        inv->Collect(t, 1, state);
        inv->AddVisualItem(-1, id, id, "", "", "");
        const std::string text = SaveInventory(inv.get());

        Owned<TKorvaneInventory> copy = Loaded(text);
        // An identical second save means no id was rewritten as a number or a Boolean, for example
        // "007" not as 7 and "1.50" not as 1.5.
        EXPECT_EQ(SaveInventory(copy.get()), text);
        TKorvaneInventoryItemTemplate* ct = copy->FindItemTemplate(id);
        ASSERT_NE(ct, nullptr);
        EXPECT_EQ(ct->Group(), copy->FindGroup(id));
        ASSERT_NE(ct->UpgradeItem(), nullptr);
        EXPECT_EQ(ct->UpgradeItem()->DowngradeItem(), ct);
        // The collectable is found by the id text and must resolve to the copy's template.
        EXPECT_EQ(copy->FindFirstCollectedItem(std::string(id))->Template(), ct);
        EXPECT_NE(copy->FindManufacturer(id), nullptr);
        EXPECT_NE(copy->GetVisualItemByName(id), nullptr);
    }
}

TEST(InventoryFileTest, ReferencesResolveAfterReading)
{
    // "a" names an upgrade and a dependency later in the file; an item and an
    // ingredient name a template that comes after them as well.
    const std::string text = InventoryFile("<templates>"
                                  "<template id=\"a\" upgrade-item=\"b\" downgrade-item=\"c\">"
                                  "<dependencies><in template=\"b\" quantity=\"2\"/></dependencies></template>"
                                  "<template id=\"b\"/><template id=\"c\"/></templates>"
                                  "<items><collectable id=\"x\" template=\"ghost\"/>"
                                  "<collectable id=\"y\" template=\"b\" quantity=\"4\"/></items>"
                                  "<manufacturers><manufacturer id=\"m\"><ingredients>"
                                  "<in template=\"c\"/><in template=\"nobody\"/><in/></ingredients>"
                                  "</manufacturer></manufacturers>");
    Owned<TKorvaneInventory> inv = Loaded(text);
    TKorvaneInventoryItemTemplate* a = inv->FindItemTemplate("a");
    TKorvaneInventoryItemTemplate* b = inv->FindItemTemplate("b");
    TKorvaneInventoryItemTemplate* c = inv->FindItemTemplate("c");
    ASSERT_TRUE(a && b && c);
    // "b" is defined after "a" in the file, so this holds only because references are resolved
    // once the whole file has been read.
    EXPECT_EQ(a->UpgradeItem(), b);
    EXPECT_EQ(a->DowngradeItem(), c);
    ASSERT_EQ(a->Dependency()->Count(), 1);
    EXPECT_EQ((*a->Dependency())[0]->Template, b);
    EXPECT_EQ((*a->Dependency())[0]->Quantity, 2);
    EXPECT_EQ(inv->FindFirstCollectedItem("y")->Template(), b);
    EXPECT_EQ(inv->FindFirstCollectedItem("y")->Quantity(), 4);
    // A name no template has stays unresolved and is not written back.
    EXPECT_EQ(inv->FindFirstCollectedItem("x")->Template(), nullptr);
    const std::string again = SaveInventory(inv.get());
    // "x", whose template "ghost" resolves to nothing, is written with no template attribute, and
    // with enabled False, quantity 1 and weight 0.
    EXPECT_TRUE(Contains(again, "<collectable id=\"x\" enabled=\"False\" quantity=\"1\" weight=\"0\">")) << again;
    // "nobody" and the bare <in/> both appear as "(1)", with no template name and quantity 1; "c"
    // also gets quantity 1, and having no results gives "()".
    EXPECT_EQ(inv->FindManufacturer("m")->GetDescriptionString(), "m: c(1) + (1) + (1) => ()");
}

TEST(InventoryFileTest, DefaultsOfMissingAttributes)
{
    // The XML comment inside templates is skipped, and elements with no id are still read.
    Owned<TKorvaneInventory> inv =
        Loaded(InventoryFile("<groups><group/></groups><templates><!-- skipped --><template id=\"t\"/></templates>"
                    "<manufacturers><manufacturer/></manufacturers><items><collectable/></items>"));
    TKorvaneInventoryItemTemplate* t = inv->FindItemTemplate("t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(inv->ItemTemplates()->Count(), 1);
    // A missing enabled attribute reads as False, while a missing is-pooled reads as True.
    EXPECT_FALSE(t->Enabled());
    EXPECT_EQ(t->MaxQuantity(), 0);
    EXPECT_TRUE(t->IsPooled());
    EXPECT_EQ(t->ImageIndex(), -1);
    EXPECT_EQ(t->Weight(), 0.0f);
    EXPECT_EQ(t->MaxWeight(), 0.0f);
    EXPECT_EQ(inv->Groups()->Items(0)->MaxQuantity(), 0);
    // A manufacturer without time-needed gets 3000, and a collectable without quantity gets 1.
    EXPECT_EQ(inv->Manufacturers()->Items(0)->TimeNeeded(), 3000);
    EXPECT_EQ(inv->CollectedItems()->Items(0)->Quantity(), 1);
}

TEST(InventoryFileTest, OlderSingleResultForm)
{
    Owned<TKorvaneInventory> inv =
        Loaded(InventoryFile("<templates><template id=\"s\"/></templates><manufacturers><manufacturer id=\"m\">"
                    "<result template=\"s\" quantity=\"2\"><in/></result>"
                    "<results><in template=\"s\" quantity=\"5\"/></results></manufacturer></manufacturers>"));
    // The lone <result> comes before the <results> entries, giving s(2) + s(5); the <in/> nested
    // in it adds nothing, and having no ingredients leaves the text before "=>" empty.
    EXPECT_EQ(inv->FindManufacturer("m")->GetDescriptionString(), "m:  => (s(2) + s(5))");
    Owned<TKorvaneInventory> without =
        Loaded(InventoryFile("<templates><template id=\"s\"/></templates><manufacturers><manufacturer id=\"m\">"
                    "<result template=\"s\" quantity=\"2\"/></manufacturer></manufacturers>"));
    // Without a <results> element, the <result> element alone gives no result item.
    EXPECT_EQ(without->FindManufacturer("m")->ResultItems()->Count(), 0);
}

TEST(InventoryFileTest, FilesAndPaths)
{
    const test::TempFolder temp;
    const std::filesystem::path& dir = temp.Folder();
    const std::string file = (dir / "bag.xml").string();
    Owned<TKorvaneInventory> inv = Filled();
    // Saving to a file leaves FileName empty; only loading from a file sets it.
    inv->SaveToFile(file);
    EXPECT_EQ(inv->FileName(), "");
    Owned<TKorvaneInventory> back = NewInventory();
    back->LoadFromFile(file);
    EXPECT_EQ(back->FileName(), file);
    // The folder goes into the file and comes back as the file name.
    EXPECT_TRUE(Contains(SaveInventory(back.get()), "<inventory path=\"" + (dir / "").string() + "\">"));
    // Reading the text back makes FileName that folder, not the file it came from.
    EXPECT_EQ(Loaded(SaveInventory(back.get()))->FileName(), (dir / "").string());
}

TEST(InventoryFileTest, BadFiles)
{
    struct Case {
        const char* Name;
        std::string Text;
        const char* Message; // nullptr: any message of the exception class
        // True where the load must throw EInvalidCast; false where it must throw some other
        // Exception.
        bool InvalidCast;
    };
    const Case cases[] = {
        {"no declaration", "<inventory><templates/></inventory>", "missing \"inventory\" tag in xml", false},
        {"another root", "<?xml version=\"1.0\"?><dialogues/>", "missing \"inventory\" tag in xml", false},
        {"empty", "", "missing \"inventory\" tag in xml", false},
        {"enabled is no Boolean", InventoryFile("<groups><group enabled=\"maybe\"/></groups>"), nullptr, true},
        {"quantity is no integer", InventoryFile("<items><collectable quantity=\"many\"/></items>"), nullptr, true},
        {"quantity is a fraction", InventoryFile("<items><collectable quantity=\"1.5\"/></items>"), nullptr, true},
        {"quantity beyond 32 bits", InventoryFile("<items><collectable quantity=\"4294967296\"/></items>"), nullptr, true},
        {"weight is text", InventoryFile("<templates><template weight=\"heavy\"/></templates>"), nullptr, true},
        {"is-pooled is a number", InventoryFile("<templates><template is-pooled=\"1\"/></templates>"), nullptr, true},
        {"weight beyond a Single", InventoryFile("<templates><template weight=\"1000000000000000000000000000000000000000.0\"/></templates>"),
         "\"weight\" is out of the range of a single-precision number", false},
        {"max-weight beyond a Single", InventoryFile("<groups><group max-weight=\"-400000000000000000000000000000000000000.5\"/></groups>"),
         "\"max-weight\" is out of the range of a single-precision number", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Owned<TKorvaneInventory> inv = NewInventory();
        try {
            LoadInventory(inv.get(), c.Text);
            // Reached only if the bad text loaded without throwing.
            ADD_FAILURE() << "loaded";
        } catch (const EInvalidCast&) {
            // The EInvalidCast handler comes first, so a cast fault is checked against InvalidCast
            // before the general Exception handler.
            EXPECT_TRUE(c.InvalidCast);
        } catch (const Exception& e) {
            EXPECT_FALSE(c.InvalidCast) << e.Message();
            // With no expected message, any message from a non-cast exception passes.
            if (c.Message) {
                EXPECT_EQ(e.Message(), c.Message);
            }
        }
    }
    // A parse error propagates.
    Owned<TKorvaneInventory> inv = NewInventory();
    // The groups element is never closed, so reading fails in the XML parse itself.
    EXPECT_THROW(LoadInventory(inv.get(), "<?xml version=\"1.0\"?><inventory><groups></inventory>"), Exception);
    // Large weights and their written forms load back: the largest Single,
    // and one written as a whole number beyond 32 bits.
    for (const float weight : {3.40282347e38f, 3.2832405504e10f, -5e9f}) {
        SCOPED_TRACE(weight);
        Owned<TKorvaneInventory> big = NewInventory();
        big->AddItemTemplate("t")->SetWeight(weight);
        const std::string text = SaveInventory(big.get());
        // Compared exactly: the written form of each weight must read back to the same Single,
        // including the negative one beyond 32 bits.
        EXPECT_EQ(Loaded(text)->FindItemTemplate("t")->Weight(), weight) << text;
    }
}

} // namespace
} // namespace korvane::test
