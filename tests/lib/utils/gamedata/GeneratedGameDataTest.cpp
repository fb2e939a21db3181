// Seeded forms of game-data components: inventories whose groups, templates
// and collected items refer to each other by ids (some naming nothing),
// dialogue systems whose items name characters and other items, skill
// systems with nested skills, and unnamed components in bulk that other
// components refer to. Each form is written, then read from a text that
// gives some of its collections twice (another form's items first), and
// each component is read into itself: the texts come back the same and no
// reference is left into an item a reading freed.
//
// A few seeds run in the suite; KORVANE_DEEP_TESTS=1 runs many more.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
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
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::Owned;

// A component that refers to another, as a scene node to its material.
class TGameLink : public TComponent {
    KORVANE_CLASS(TGameLink, TComponent)
    explicit TGameLink(TComponent* AOwner) : TComponent(AOwner) {}
    TComponent* Target = nullptr;

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override
    {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation == opRemove && AComponent == Target) Target = nullptr;
    }
};

TClass TGameLink::StaticClass()
{
    using T = TGameLink;
    static const TClassInfo<T> info("GeneratedGameDataTest", [](auto& c) {
        c.Property("Target", [](const T& l) { return l.Target; },
                   [](T& l, TComponent* v) {
                       l.Target = v;
                       if (v) l.FreeNotification(v);
                   });
    });
    return &info;
}

class TGameDataMaker {
public:
    explicit TGameDataMaker(unsigned ASeed) : FRandom(ASeed) {}

    Owned<TComponent> Make()
    {
        Owned<TComponent> form(new TComponent(nullptr));
        form->SetName("Game");
        for (int i = Int(1, 2); i > 0; --i) FillInventory(Named(new TKorvaneInventory(form.get()), "Bag"));
        for (int i = Int(0, 2); i > 0; --i) FillDialogues(Named(new TKorvaneDialogueSystem(form.get()), "Talk"));
        // A skill system names itself; at most one, so that its names do not meet.
        if (Chance(0.5)) {
            auto* skills = new TKorvaneSkillSystem(form.get());
            skills->SetName(Chance(0.3) ? std::string() : "Skills" + std::to_string(++FNumber));
            FillSkills(skills);
        }
        // Unnamed components in bulk, some referred to by links.
        std::vector<TComponent*> unnamed;
        for (int i = Int(5, 40); i > 0; --i) {
            auto* bag = new TKorvaneInventory(form.get());
            if (Chance(0.3)) bag->AddGroup("g");
            unnamed.push_back(bag);
        }
        for (int i = Int(1, 30); i > 0; --i) {
            auto* link = new TGameLink(form.get());
            link->SetName("Link" + std::to_string(++FNumber));
            const int pick = Int(0, int(unnamed.size()));
            link->Target = pick < int(unnamed.size()) ? unnamed[size_t(pick)] : form->Components(0);
            link->FreeNotification(link->Target);
        }
        return form;
    }

private:
    int Int(int ALow, int AHigh) { return std::uniform_int_distribution<int>(ALow, AHigh)(FRandom); }
    bool Chance(double AP) { return std::bernoulli_distribution(AP)(FRandom); }
    // An id of AIds, or now and then one that names nothing.
    std::string Pick(const std::vector<std::string>& AIds)
    {
        if (AIds.empty() || Chance(0.15)) return Chance(0.5) ? std::string() : "missing";
        return AIds[size_t(Int(0, int(AIds.size()) - 1))];
    }
    template <class T>
    T* Named(T* AComponent, const std::string& ABase)
    {
        if (Chance(0.7)) AComponent->SetName(ABase + std::to_string(++FNumber));
        return AComponent;
    }

    void FillInventory(TKorvaneInventory* ABag)
    {
        std::vector<std::string> groups, templates;
        for (int i = Int(0, 3); i > 0; --i) {
            groups.push_back("g" + std::to_string(Int(0, 4)));
            ABag->AddGroup(groups.back())->SetMaxQuantity(Int(0, 9));
        }
        for (int i = Int(1, 6); i > 0; --i) {
            templates.push_back("t" + std::to_string(Int(0, 7)));
            ABag->AddItemTemplate(templates.back())->SetMaxQuantity(Int(0, 20));
        }
        // References set after every item is there, some by id, some by item.
        for (int i = 0; i < ABag->ItemTemplates()->Count(); ++i) {
            TKorvaneInventoryItemTemplate* t = ABag->ItemTemplates()->Items(i);
            t->SetGroupID(Pick(groups));
            if (Chance(0.5)) t->SetUpgradeItemID(Pick(templates));
            else if (Chance(0.5)) t->SetUpgradeItem(ABag->ItemTemplates()->Items(Int(0, i)));
            t->SetDowngradeItemID(Pick(templates));
        }
        for (int i = Int(0, 5); i > 0; --i) {
            auto* item = static_cast<TKorvaneInventoryCollectable*>(ABag->CollectedItems()->Add());
            item->SetTemplateID(Pick(templates));
            item->SetId(item->TemplateID());
            item->SetQuantity(Int(1, 9));
        }
        for (int i = Int(0, 2); i > 0; --i) ABag->AddManufacturer("m" + std::to_string(i))->SetTimeNeeded(Int(0, 5000));
    }

    void FillDialogues(TKorvaneDialogueSystem* ASystem)
    {
        ASystem->SetId("talk" + std::to_string(Int(0, 99)));
        for (int d = Int(1, 3); d > 0; --d) {
            TKorvaneDialogue* dialogue = ASystem->Dialogues()->Add();
            dialogue->SetIdent("d" + std::to_string(d));
            std::vector<std::string> characters, items;
            for (int c = Int(0, 2); c > 0; --c) {
                TKorvaneDialogueCharacter* character = dialogue->Characters()->Add();
                characters.push_back("c" + std::to_string(Int(0, 3)));
                character->SetIdent(characters.back());
                character->SetName("N" + characters.back());
            }
            AddItems(dialogue, characters, items, 0);
        }
    }

    void AddItems(TKorvaneDialogueParentItem* AParent, const std::vector<std::string>& ACharacters,
                  std::vector<std::string>& AItems, int ADepth)
    {
        for (int i = Int(ADepth == 0 ? 1 : 0, 3 - ADepth); i > 0; --i) {
            TKorvaneDialogueItem* item = AParent->Items()->Add();
            item->SetIdent("i" + std::to_string(++FNumber));
            AItems.push_back(item->Ident());
            const int kind = Int(0, 3);
            item->SetKind(kind == 0   ? TKorvaneDialogueItemKind::Question
                          : kind == 1 ? TKorvaneDialogueItemKind::Answer
                          : kind == 2 ? TKorvaneDialogueItemKind::Reference
                                      : TKorvaneDialogueItemKind::Flow);
            if (kind == 2) item->SetReference(Pick(AItems));
            const std::string character = Pick(ACharacters);
            if (!character.empty()) item->SetCharacter(character);
            if (Chance(0.3)) item->Events()->Add()->SetIdent("e" + std::to_string(FNumber));
            if (ADepth < 2) AddItems(item, ACharacters, AItems, ADepth + 1);
        }
    }

    void FillSkills(TKorvaneSkillSystem* ASystem)
    {
        for (int g = Int(1, 3); g > 0; --g) {
            TKorvaneSkillGroup* group = ASystem->AddGroup();
            for (int s = Int(0, 3); s > 0; --s) {
                TKorvaneSkill* skill = group->AddSkill();
                skill->SetLevel(Int(0, 3));
                if (Chance(0.4)) skill->AddSkill()->SetIcon(Int(0, 9));
            }
        }
    }

    std::mt19937 FRandom;
    int FNumber = 0;
};

// A component's block in a form text: its first line and the line after its "end".
struct TBlock {
    size_t From = 0, To = 0;
};

std::vector<TBlock> ComponentBlocks(const std::string& AText)
{
    std::vector<TBlock> blocks;
    for (size_t at = AText.find("\n  object "); at != std::string::npos; at = AText.find("\n  object ", at + 1)) {
        const size_t end = AText.find("\n  end\n", at);
        blocks.push_back({at + 1, end + 7});
    }
    return blocks;
}

// The collections given in ABlock, each as its lines ("    Groups = <" to "    >").
std::vector<std::string> CollectionsOf(const std::string& ABlock)
{
    std::vector<std::string> found;
    for (size_t at = ABlock.find("\n    "); at != std::string::npos; at = ABlock.find("\n    ", at + 1)) {
        if (ABlock.compare(at + 5, 1, " ") == 0) continue;
        const size_t eol = ABlock.find('\n', at + 1);
        if (ABlock.compare(eol - 4, 4, " = <") != 0) continue;
        const size_t close = ABlock.find("\n    >\n", at);
        found.push_back(ABlock.substr(at + 1, close + 7 - (at + 1)));
    }
    return found;
}

// AText with collections of its components given twice: where a component
// of AOther's text of the same class gives the collection, its giving comes
// first; the component's own giving goes last in its block.
std::string GivenTwice(const std::string& AText, const std::string& AOther, std::mt19937& ARandom)
{
    const std::vector<TBlock> others = ComponentBlocks(AOther);
    // "  object Name: TClass" or, unnamed, "  object TClass".
    auto classOf = [](const std::string& ABlock) {
        std::string line = ABlock.substr(9, ABlock.find('\n') - 9);
        const size_t colon = line.find(": ");
        return colon == std::string::npos ? line : line.substr(colon + 2);
    };
    std::string out = AText.substr(0, ComponentBlocks(AText).empty() ? AText.size() : ComponentBlocks(AText)[0].From);
    for (const TBlock& b : ComponentBlocks(AText)) {
        std::string block = AText.substr(b.From, b.To - b.From);
        if (std::bernoulli_distribution(0.6)(ARandom)) {
            for (const std::string& collection : CollectionsOf(block)) {
                const std::string head = collection.substr(0, collection.find('\n') + 1);
                std::string first = collection;
                for (const TBlock& o : others) {
                    const std::string other = AOther.substr(o.From, o.To - o.From);
                    if (classOf(other) != classOf(block)) continue;
                    const size_t at = other.find(head);
                    if (at != std::string::npos) first = other.substr(at, other.find("\n    >\n", at) + 7 - at);
                    break;
                }
                block.replace(block.find(collection), collection.size(), first);
                block.insert(block.size() - 6, collection);
            }
        }
        out += block;
    }
    return out + "end\n";
}

// The inventory's references name items it holds now, of the ids they give.
void ExpectInventoryResolved(const TKorvaneInventory* ABag)
{
    std::set<const void*> held;
    for (int i = 0; i < ABag->Groups()->Count(); ++i) held.insert(ABag->Groups()->Items(i));
    for (int i = 0; i < ABag->ItemTemplates()->Count(); ++i) held.insert(ABag->ItemTemplates()->Items(i));
    auto check = [&](const TKorvaneInventoryCustomItem* ATarget, const std::string& AId) {
        if (!ATarget) return;
        EXPECT_TRUE(held.count(ATarget)) << AId;
        EXPECT_EQ(ATarget->Id(), AId);
    };
    for (int i = 0; i < ABag->ItemTemplates()->Count(); ++i) {
        const TKorvaneInventoryItemTemplate* t = ABag->ItemTemplates()->Items(i);
        check(t->Group(), t->GroupID());
        check(t->UpgradeItem(), t->UpgradeItemID());
        check(t->DowngradeItem(), t->DowngradeItemID());
        // An id of an item that is there is resolved.
        if (!t->GroupID().empty()) {
            EXPECT_EQ(t->Group(), ABag->FindGroup(t->GroupID()));
        }
        if (!t->UpgradeItemID().empty()) {
            EXPECT_EQ(t->UpgradeItem() != nullptr, ABag->FindItemTemplate(t->UpgradeItemID()) != nullptr);
        }
    }
    for (int i = 0; i < ABag->CollectedItems()->Count(); ++i) {
        const TKorvaneInventoryCollectable* c = ABag->CollectedItems()->Items(i);
        check(c->Template(), c->TemplateID());
        if (!c->TemplateID().empty()) {
            EXPECT_EQ(c->Template(), ABag->FindItemTemplate(c->TemplateID()));
        }
    }
}

// Every item's character is one of its dialogue's characters (its name read through it).
void ExpectCharactersResolved(TKorvaneDialogueParentItem* AParent, TKorvaneDialogue* ADialogue)
{
    for (int i = 0; i < AParent->Items()->Count(); ++i) {
        TKorvaneDialogueItem* item = AParent->Items()->Items(i);
        if (TKorvaneDialogueCharacter* c = item->GetCharacterRef()) {
            EXPECT_EQ(c->Collection(), ADialogue->Characters());
            EXPECT_FALSE(c->Name().empty());
        }
        ExpectCharactersResolved(item, ADialogue);
    }
}

void ExpectResolved(const TComponent* AForm)
{
    for (int i = 0; i < AForm->ComponentCount(); ++i) {
        TComponent* c = AForm->Components(i);
        if (auto* bag = dynamic_cast<TKorvaneInventory*>(c)) ExpectInventoryResolved(bag);
        if (auto* talk = dynamic_cast<TKorvaneDialogueSystem*>(c))
            for (int d = 0; d < talk->Dialogues()->Count(); ++d)
                ExpectCharactersResolved(talk->Dialogues()->Items(d), talk->Dialogues()->Items(d));
    }
}

unsigned SeedCount() { return unsigned(test::QuickOrDeep(60, 2000)); }

class GeneratedGameData : public ::testing::Test {
protected:
    void SetUp() override { RegisterClass(TGameLink::StaticClass()); }
    void TearDown() override { UnRegisterClass(TGameLink::StaticClass()); }

    TManualClock Clock{1000 * TClock::TicksPerMillisecond};
    TDefaultClockScope ClockScope{&Clock};
};

TEST_F(GeneratedGameData, ComeBackTheSameWithCollectionsGivenTwiceAndReadIntoThemselves)
{
    unsigned givenTwice = 0;
    for (unsigned seed = 1; seed <= SeedCount(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Owned<TComponent> form = TGameDataMaker(seed).Make();
        const std::string text = WriteComponentResource(form.get());
        Owned<TComponent> other = TGameDataMaker(seed + 100000).Make();
        std::mt19937 random(seed);
        const std::string twice = GivenTwice(text, WriteComponentResource(other.get()), random);
        if (twice.size() > text.size()) ++givenTwice;
        Owned<TComponent> back(new TComponent(nullptr));
        ASSERT_NO_THROW(ReadComponentResource(back.get(), twice)) << twice;
        EXPECT_EQ(back->ComponentCount(), form->ComponentCount());
        EXPECT_EQ(WriteComponentResource(back.get()), text) << twice;
        ExpectResolved(back.get());

        // Each game-data component read into itself, a dialogue running.
        for (int i = 0; i < back->ComponentCount(); ++i) {
            TComponent* c = back->Components(i);
            if (dynamic_cast<TGameLink*>(c)) continue;
            if (auto* talk = dynamic_cast<TKorvaneDialogueSystem*>(c)) talk->Dialogues()->Items(0)->Start();
            ASSERT_NO_THROW(ReadComponentResource(c, WriteComponentResource(c))) << c->Name();
        }
        EXPECT_EQ(WriteComponentResource(back.get()), text);
        ExpectResolved(back.get());
        if (HasFailure()) break;
    }
    // The texts read did give collections twice.
    EXPECT_GT(givenTwice, SeedCount() / 2);
}

} // namespace
} // namespace korvane
