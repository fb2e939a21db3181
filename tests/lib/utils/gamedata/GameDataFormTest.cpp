// The game-data components on a form: a dialogue system, a skill system and
// an inventory written into a form text, read back into a new form, written
// again to the same text, and working as read.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Korvane.Utils.Dialogue.System.h"
#include "Korvane.Utils.Inventory.h"
#include "Korvane.Utils.Inventory.Items.h"
#include "Korvane.Utils.SkillSystem.h"
#include "Platform.ClassRegistry.h"
#include "Platform.FormResources.h"
#include "Platform.Threads.h"
#include "../../PublishedEvents.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::Owned;
using Kind = TKorvaneDialogueItemKind;

TKorvaneDialogueItem* AddItem(TKorvaneDialogueParentItem* AParent, const std::string& AId, Kind AKind)
{
    TKorvaneDialogueItem* item = AParent->Items()->Add();
    item->SetIdent(AId);
    item->SetKind(AKind);
    return item;
}

// Builds two dialogues. The first, greeting, holds q, and q holds the disabled answer bye and then
// buy > offer > back. The second, farewell, is disabled and holds last > deeper > deepest. Every
// value set here is checked again after the form is read back.
void FillDialogues(TKorvaneDialogueSystem* ASystem)
{
    ASystem->SetName("Talk");
    ASystem->SetId("village");
    // The test later expects this language to read back as the name "de-de", so that
    // GetCurrentText picks the German text.
    ASystem->SetLanguage(2);
    TKorvaneDialogue* greeting = ASystem->Dialogues()->Add();
    greeting->SetIdent("greeting");
    // A fractional and a negative coordinate; the written text must contain exactly "(12.5,-3)".
    greeting->SetPosition(TPointF(12.5f, -3));
    greeting->AddParameter("mood", TValue::From(std::string("calm")));
    TKorvaneDialogueCharacter* smith = greeting->Characters()->Add();
    smith->SetIdent("smith");
    smith->SetName("Smith");
    smith->AddParameter("age", TValue::From(int32_t(52)));
    TKorvaneDialogueItem* question = AddItem(greeting, "q", Kind::Question);
    question->SetCharacter("smith");
    question->SetDisplayTime(1500);
    question->Text()->AddOrSetValue("de-de", "Was willst du?");
    question->Text()->AddOrSetValue("en-us", "What do you want?");
    TKorvaneDialogueItemEvent* sound = question->Events()->Add();
    sound->SetIdent("sound");
    sound->SetKind(TKorvaneDialogueEventKind::Audio);
    sound->SetTrigger(TKorvaneDialogueEventTrigger::OnEnd);
    sound->SetScope("speaker");
    sound->SetIterations(2);
    // The data is keyed "*" rather than by a language, and GetCurrentData still returns
    // "hammer.wav" after the read.
    sound->Data()->AddOrSetValue("*", "hammer.wav");
    sound->AddParameter("volume", TValue::From(0.75));
    // Added before buy, so buy is q's second answer.
    AddItem(question, "bye", Kind::Answer)->SetEnabled(false);
    TKorvaneDialogueItem* buy = AddItem(question, "buy", Kind::Answer);
    TKorvaneDialogueItem* offer = AddItem(buy, "offer", Kind::Flow);
    // Single quotes inside the text check that quoting in the form text survives the round trip.
    offer->Text()->AddOrSetValue("de-de", "Ein Schwert, 'scharf'.");
    TKorvaneDialogueItem* back = AddItem(offer, "back", Kind::Reference);
    // The reference is kept as the ident string "q" and reads back unchanged.
    back->SetReference("q");

    TKorvaneDialogue* farewell = ASystem->Dialogues()->Add();
    farewell->SetIdent("farewell");
    farewell->SetEnabled(false);
    TKorvaneDialogueItem* last = AddItem(farewell, "last", Kind::Flow);
    // Three levels below farewell; the read-back check finds deepest from the dialogue itself, so
    // FindItem searches at any depth.
    AddItem(AddItem(last, "deeper", Kind::Question), "deepest", Kind::Answer);
}

// Makes two groups. The first, combat, holds sword > master > a skill with no other settings, and
// the second holds shield. Their data covers four XML value kinds: string, integer, boolean and
// double.
void FillSkills(TKorvaneSkillSystem* ASystem)
{
    ASystem->SetName("Skills");
    ASystem->SetLanguage(1);
    TKorvaneSkillGroup* combat = ASystem->AddGroup();
    combat->SetIcon(4);
    combat->SetPosition(TPointF(10.5f, 20.25f));
    TKorvaneSkill* sword = combat->AddSkill();
    sword->SetPosition(TPointF(-1.5f, 2));
    // Active at level 2. Later, leveling up gives no process and hands the activation to master.
    sword->SetActivated(true);
    sword->SetLevel(2);
    sword->SetValue(3.5f);
    sword->SetFactor(0.5f);
    sword->SetData(TMz_XmlValue::FromString("sharp"));
    TKorvaneSkill* master = sword->AddSkill();
    // With max level -1 and exponential interpolation, master's first level-up from 0 is expected
    // to reach level 1 with value 1.0.
    master->SetMaxLevel(-1);
    master->SetInterpolation(TKorvaneSkillLevelInterpolation::ExponentialInterpolation);
    master->SetData(TMz_XmlValue::FromInteger(7));
    master->AddSkill()->SetData(TMz_XmlValue::FromBoolean(true));
    TKorvaneSkill* shield = ASystem->AddGroup()->AddSkill();
    shield->SetEnabled(false);
    shield->SetLevelingTime(250);
    shield->SetData(TMz_XmlValue::FromDouble(0.125));
}

void FillInventory(TKorvaneInventory* AInventory)
{
    AInventory->SetName("Bag");
    TKorvaneInventoryItemTemplate* ore = AInventory->AddItemTemplate("ore");
    // The group is created inline and later found by the name "materials".
    ore->SetGroup(AInventory->AddGroup("materials"));
    ore->SetWeight(1.5f);
    ore->Name()->AddOrSetValue("en-us", "Iron ore");
    // The application's own values on each kind of item.
    ore->SetData(TValue::From(std::string("smelt 'hot'")));
    AInventory->FindGroup("materials")->SetData(TValue::From(int32_t(-12)));
    TKorvaneInventoryCollectState state;
    // Collects 3 units of ore; the collect state is not inspected.
    AInventory->Collect(ore, 3, state);
    // Data on the collected item, separate from the template's and the group's, so all three must
    // keep their own values.
    AInventory->FindFirstCollectedItem(ore)->SetData(TValue::From(true));
}

class GameDataForm : public ::testing::Test {
protected:
    // A root component named "Game" with no owner. The fill functions create components owned by
    // it, so Owned frees them together with it.
    static Owned<TComponent> NewForm()
    {
        Owned<TComponent> form(new TComponent(nullptr));
        form->SetName("Game");
        return form;
    }

    // A manual clock starting at 1000 ms. ClockScope is declared after it, so it is built after
    // the clock and destroyed before it.
    TManualClock Clock{1000 * TClock::TicksPerMillisecond};
    TDefaultClockScope ClockScope{&Clock};
};

TEST_F(GameDataForm, ComponentsWriteReadBackAndRunAsRead)
{
    Owned<TComponent> source = NewForm();
    FillDialogues(new TKorvaneDialogueSystem(source.get()));
    FillSkills(new TKorvaneSkillSystem(source.get()));
    FillInventory(new TKorvaneInventory(source.get()));
    // The whole form, with the three components inside it, as form text.
    const std::string text = WriteComponentResource(source.get());
    // Items nest in items in the text as in the dialogue.
    for (const char* line : {"Dialogues = <", "Characters = <", "Events = <", "Groups = <", "Skills = <",
                             "Position = '(12.5,-3)'", "Data = 'sharp'", "Data = True", "Data = 0.125",
                             "                        Ident = 'back'"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    Owned<TComponent> form = NewForm();
    ReadComponentResource(form.get(), text);
    // Writing the read form must give byte-identical text, so the round trip neither loses nor
    // reorders anything.
    EXPECT_EQ(WriteComponentResource(form.get()), text);

    // Components are found by the names the fill functions gave them: "Talk", "Skills" and "Bag".
    auto* talk = dynamic_cast<TKorvaneDialogueSystem*>(form->FindComponent("Talk"));
    ASSERT_NE(talk, nullptr);
    EXPECT_EQ(talk->Id(), "village");
    EXPECT_EQ(talk->LanguageName(), "de-de");
    ASSERT_EQ(talk->Dialogues()->Count(), 2);
    TKorvaneDialogue* greeting = talk->FindDialogue("greeting");
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->Position(), TPointF(12.5f, -3));
    EXPECT_EQ(greeting->GetParameter("mood"), TValue::From(std::string("calm")));
    ASSERT_EQ(greeting->Characters()->Count(), 1);
    EXPECT_EQ(greeting->Characters()->Items(0)->GetParameter("age"), TValue::From(int32_t(52)));
    auto* question = static_cast<TKorvaneDialogueItem*>(greeting->FindItem("q"));
    ASSERT_NE(question, nullptr);
    // The character string "smith" resolves to the character object read into the same dialogue.
    EXPECT_EQ(question->GetCharacterRef(), greeting->Characters()->Items(0));
    EXPECT_EQ(question->DisplayTime(), 1500);
    EXPECT_EQ(question->GetCurrentText(), "Was willst du?");
    ASSERT_EQ(question->Events()->Count(), 1);
    TKorvaneDialogueItemEvent* sound = question->Events()->Items(0);
    EXPECT_EQ(sound->Kind(), TKorvaneDialogueEventKind::Audio);
    EXPECT_EQ(sound->Trigger(), TKorvaneDialogueEventTrigger::OnEnd);
    EXPECT_EQ(sound->Scope(), "speaker");
    EXPECT_EQ(sound->Iterations(), 2);
    EXPECT_EQ(sound->GetCurrentData(), "hammer.wav");
    EXPECT_EQ(sound->GetParameter("volume"), TValue::From(0.75));
    EXPECT_EQ(static_cast<TKorvaneDialogueItem*>(greeting->FindItem("back"))->Reference(), "q");
    EXPECT_FALSE(talk->FindDialogue("farewell")->Enabled());
    EXPECT_NE(talk->FindDialogue("farewell")->FindItem("deepest"), nullptr);

    // The dialogue read runs: it starts, and choosing an answer moves on.
    std::vector<std::string> log;
    // Records each handler call. The start call gets one item, since greeting holds only q at its
    // top level.
    talk->OnStartDialogue = [&](TKorvaneDialogue*, const TKorvaneDialogueItems& AItems) {
        log.push_back("start " + std::to_string(AItems.size()));
    };
    talk->OnBeginDialogueItem = [&](TKorvaneDialogueItem* AItem, const TKorvaneDialogueItems&) {
        log.push_back("begin " + AItem->Ident());
    };
    // Trace: Start logs "start 1", StartItem(q) logs "begin q", buy->Start logs "begin buy", and
    // selecting buy moves on to its child offer, logging "begin offer".
    greeting->Start();
    greeting->StartItem(question);
    auto* buy = static_cast<TKorvaneDialogueItem*>(greeting->FindItem("buy"));
    buy->Start();
    greeting->SelectItem(buy);
    EXPECT_EQ(log, (std::vector<std::string>{"start 1", "begin q", "begin buy", "begin offer"}));
    EXPECT_EQ(greeting->CurrentItem(), greeting->FindItem("offer"));
    EXPECT_EQ(greeting->CurrentItem()->GetCurrentText(), "Ein Schwert, 'scharf'.");

    auto* skills = dynamic_cast<TKorvaneSkillSystem*>(form->FindComponent("Skills"));
    ASSERT_NE(skills, nullptr);
    EXPECT_EQ(skills->Language(), 1);
    ASSERT_EQ(skills->Groups()->Count(), 2);
    TKorvaneSkillGroup* combat = skills->Groups()->Items(0);
    EXPECT_EQ(combat->Icon(), 4);
    EXPECT_EQ(combat->Position(), TPointF(10.5f, 20.25f));
    ASSERT_EQ(combat->Skills()->Count(), 1);
    TKorvaneSkill* sword = combat->Skills()->Items(0);
    EXPECT_EQ(sword->Position(), TPointF(-1.5f, 2));
    // Master's position was never set, so it reads back as the default point.
    EXPECT_EQ(sword->Skills()->Items(0)->Position(), TPointF());
    EXPECT_EQ(sword->Data(), TMz_XmlValue::FromString("sharp"));
    ASSERT_EQ(sword->Skills()->Count(), 1);
    TKorvaneSkill* master = sword->Skills()->Items(0);
    EXPECT_EQ(master->Data(), TMz_XmlValue::FromInteger(7));
    ASSERT_EQ(master->Skills()->Count(), 1);
    EXPECT_EQ(master->Skills()->Items(0)->Data(), TMz_XmlValue::FromBoolean(true));
    TKorvaneSkill* shield = skills->Groups()->Items(1)->Skills()->Items(0);
    EXPECT_FALSE(shield->Enabled());
    EXPECT_EQ(shield->LevelingTime(), 250);
    EXPECT_EQ(shield->Data(), TMz_XmlValue::FromDouble(0.125));

    // The skills read level up: the sword, maxed out at once, hands its
    // activation to its first sub-skill; the master queues a level-up on its
    // curve that the leveling thread finishes.
    EXPECT_EQ(sword->StartLevelingUp(), nullptr);
    // After the failed level-up the sword's activation has passed to master.
    EXPECT_FALSE(sword->Activated());
    EXPECT_TRUE(master->Activated());
    TKorvaneSkillProcess* process = master->StartLevelingUp();
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->ToLevel(), 1);
    EXPECT_FLOAT_EQ(process->NewValue(), 1.0f); // e^(0 x 1)
    // Finishing the process directly sets the level, with no clock advance.
    master->FinishLeveling(process);
    EXPECT_EQ(master->Level(), 1);

    auto* bag = dynamic_cast<TKorvaneInventory*>(form->FindComponent("Bag"));
    ASSERT_NE(bag, nullptr);
    TKorvaneInventoryItemTemplate* ore = bag->FindItemTemplate("ore");
    ASSERT_NE(ore, nullptr);
    // The template's group pointer resolves to the group object in the read form.
    EXPECT_EQ(ore->Group(), bag->FindGroup("materials"));
    EXPECT_EQ(ore->Weight(), 1.5f);
    ASSERT_NE(bag->FindFirstCollectedItem(ore), nullptr);
    EXPECT_EQ(bag->FindFirstCollectedItem(ore)->Quantity(), 3);
    EXPECT_EQ(ore->Data(), TValue::From(std::string("smelt 'hot'")));
    EXPECT_EQ(bag->FindGroup("materials")->Data(), TValue::From(int32_t(-12)));
    EXPECT_EQ(bag->FindFirstCollectedItem(ore)->Data(), TValue::From(true));
}

TEST_F(GameDataForm, PositionsOfDialogueItemsReadAsFarAsTheyParse)
{
    // Each component falls back to (7,8) as parsing stops. "(4,x)" keeps x=4 and falls back for y.
    // "(x,5)" fails at x, so y is not read either. "(6" has no comma and gives the fallback, while
    // "(3,9" lacks only the closing parenthesis and parses. 1e39 is out of float range, so the
    // whole point falls back.
    const struct {
        const char* Text;
        TPointF Expected;
    } cases[] = {
        {"(1.5,2)", {1.5f, 2}}, {"(-0.25,1E3)", {-0.25f, 1000}}, {"(4,x)", {4, 8}},
        {"(x,5)", {7, 8}},      {"(6", {7, 8}},                  {"(3,9", {3, 9}},
        {"", {7, 8}},           {"(1e39,1)", {7, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(DialogueFormPosition(c.Text, TPointF(7, 8)), c.Expected);
    }
    // 0.1f is written as its double value to 15 significant digits, and -2 with no fraction.
    EXPECT_EQ(DialogueFormPositionText(TPointF(0.1f, -2)), "(0.100000001490116,-2)");
}

TEST_F(GameDataForm, MalformedMapsInAFormAreReportedWithTheirLine)
{
    const std::string text = "object Game: TComponent\n"
                             "  object Talk: TKorvaneDialogueSystem\n"
                             "    Dialogues = <\n"
                             "      item\n"
                             "        ParameterMap = '{\"Values\": ['\n"
                             "      end>\n"
                             "  end\n"
                             "end\n";
    Owned<TComponent> form = NewForm();
    const std::string message = test::MessageOf([&] { ReadComponentResource(form.get(), text); });
    // rfind at position 0 is a prefix test: the message must start with the class and property
    // that failed.
    EXPECT_EQ(message.rfind("Error reading TKorvaneDialogue.ParameterMap: ", 0), 0u) << message;
    EXPECT_NE(message.find("(line 5)"), std::string::npos) << message;
    // A failed read leaves no component in the form.
    EXPECT_EQ(form->ComponentCount(), 0);
}

// Every class of the game-data components publishes the events listed for it,
// and no other: the inventory's three, the manufacturer's two, the
// dialogue system's eleven; the other classes none. The walk goes from each
// registered class through its collections to their items' classes.
TEST_F(GameDataForm, EveryClassPublishesExactlyItsListedEvents)
{
    const test::TEventTable& listed = test::ListedEvents();
    Owned<TComponent> form = NewForm();
    std::vector<TClass> classes;
    // Keeps only classes whose unit name starts with one of the three game-data unit prefixes.
    for (TClass cls : RegisteredClasses()) {
        const std::string& unit = cls->UnitName();
        if (unit.rfind("Korvane.Utils.Inventory", 0) == 0 || unit.rfind("Korvane.Utils.Dialogue", 0) == 0 ||
            unit.rfind("Korvane.Utils.SkillSystem", 0) == 0)
            classes.push_back(cls);
    }
    const test::TEventTable published = test::PublishedEvents(classes, form.get());
    // These classes must appear in the result even though they are reached only through
    // collections, which shows that the walk follows nested item classes.
    for (const char* reached : {"TKorvaneSkillSystem", "TKorvaneSkill", "TKorvaneInventoryItemTemplate",
                                "TKorvaneDialogueItemEvent", "TKorvaneInventoryManufacturer"})
        EXPECT_TRUE(published.count(reached)) << reached << " was not reached";
    for (const auto& [name, events] : published) {
        const auto it = listed.find(name);
        // A class absent from the listed table must publish an empty set.
        EXPECT_EQ(events, it == listed.end() ? std::set<std::string>() : it->second) << name;
    }
}

} // namespace
} // namespace korvane
