// Game-data content moved between its owners: every kind of collection item
// (dialogues, dialogue items and characters; inventory groups, templates,
// manufacturers and collected items; skill groups and skills) moved to
// another owner of its kind, within its owner, or out of every one, while
// the dialogues run, manufactures count down and level-ups wait; then either
// owner freed and made again, items taken out freed or put back, and after
// every step each owner saved and run. A pointer left into another owner or
// into a freed item fails here under the sanitizers.
//
// A few seeds run in the suite; KORVANE_DEEP_TESTS=1 runs many more.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Korvane.Utils.Dialogue.System.h"
#include "Korvane.Utils.Inventory.h"
#include "Korvane.Utils.Inventory.Items.h"
#include "Korvane.Utils.SkillSystem.h"
#include "Platform.FormResources.h"
#include "Platform.Forms.h"
#include "Platform.Streams.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"

// A namespace of its own: the test programs are built in unity batches.
namespace korvane::moves {
namespace {

using test::Owned;
using Kind = TKorvaneDialogueItemKind;

template <class T>
std::string SavedText(T* AOwner)
{
    TStringStream stream;
    AOwner->SaveToStream(&stream);
    return stream.DataString();
}

// ---------------------------------------------------------------- what the walk reaches

void DialogueItemsOf(TKorvaneDialogueParentItem* AParent, std::vector<TKorvaneDialogueItem*>& AItems)
{
    for (int i = 0; i < AParent->Items()->Count(); ++i) {
        AItems.push_back(AParent->Items()->Items(i));
        DialogueItemsOf(AParent->Items()->Items(i), AItems);
    }
}

void SkillsOf(const TKorvaneSkillGroup* AGroup, std::vector<TKorvaneSkill*>& ASkills)
{
    for (int i = 0; i < AGroup->Skills()->Count(); ++i) {
        ASkills.push_back(AGroup->Skills()->Items(i));
        SkillsOf(AGroup->Skills()->Items(i), ASkills);
    }
}

std::vector<TKorvaneSkill*> SkillsOf(const TKorvaneSkillSystem* ASystem)
{
    std::vector<TKorvaneSkill*> skills;
    for (int i = 0; i < ASystem->Groups()->Count(); ++i) SkillsOf(ASystem->Groups()->Items(i), skills);
    return skills;
}

// AItem is AInside or holds it at any depth.
bool Holds(const TCollectionItem* AItem, const TPersistent* AInside)
{
    for (const TPersistent* at = AInside; at;) {
        if (at == AItem) return true;
        const auto* item = dynamic_cast<const TCollectionItem*>(at);
        const TCollection* collection = item ? item->Collection() : dynamic_cast<const TCollection*>(at);
        if (!collection) return false;
        at = item ? static_cast<const TPersistent*>(collection) : collection->GetOwner();
    }
    return false;
}

// ---------------------------------------------------------------- the owners, filled

void FillDialogues(TKorvaneDialogueSystem* ASystem, std::mt19937& ARandom)
{
    auto below = [&](int ALimit) { return std::uniform_int_distribution<int>(0, ALimit - 1)(ARandom); };
    for (int d = 0; d < 2; ++d) {
        TKorvaneDialogue* dialogue = ASystem->Dialogues()->Add();
        std::vector<TKorvaneDialogueCharacter*> characters;
        for (int c = 0; c < 2; ++c) {
            characters.push_back(dialogue->Characters()->Add());
            characters.back()->SetIdent("c" + std::to_string(c));
            characters.back()->SetName("Name " + std::to_string(below(3)));
        }
        std::vector<TKorvaneDialogueParentItem*> parents{dialogue};
        for (int i = 0; i < 6; ++i) {
            TKorvaneDialogueItem* item = parents[size_t(below(int(parents.size())))]->Items()->Add();
            const Kind kinds[] = {Kind::Flow, Kind::Question, Kind::Answer};
            item->SetKind(kinds[below(3)]);
            item->SetDisplayTime(below(3) * 100);
            item->Text()->AddOrSetValue("en-us", "text " + std::to_string(i));
            if (below(2)) item->SetCharacterRef(characters[size_t(below(2))]);
            else if (below(2)) item->SetCharacter(below(2) ? "c1" : "Name 1");
            parents.push_back(item);
        }
    }
}

void FillBag(TKorvaneInventory* ABag)
{
    TKorvaneInventoryGroup* tools = ABag->AddGroup("tools");
    TKorvaneInventoryItemTemplate* ore = ABag->AddItemTemplate("ore");
    TKorvaneInventoryItemTemplate* bar = ABag->AddItemTemplate("bar");
    ore->SetGroup(tools);
    bar->SetGroup(tools);
    bar->SetDowngradeItem(ore);
    TKorvaneInventoryManufacturer* smelter = ABag->AddManufacturer("smelter");
    smelter->AddIngredient(ore, 2);
    smelter->AddResultItem(bar, 1);
    smelter->SetTimeNeeded(200);
    TKorvaneInventoryCollectState state;
    ABag->Collect(ore, 6, state);
}

void FillSkills(TKorvaneSkillSystem* ASystem)
{
    for (int g = 0; g < 2; ++g) {
        TKorvaneSkillGroup* group = ASystem->AddGroup();
        TKorvaneSkill* skill = group->AddSkill();
        skill->SetMaxLevel(-1);
        skill->SetLevelingTime(300);
        skill->AddSkill()->SetMaxLevel(-1);
        group->AddSkill()->SetMaxLevel(-1);
    }
}

// ---------------------------------------------------------------- running them

// Starts each dialogue, or an item of it, pauses and resumes: a current or
// paused item that went elsewhere fails here.
void RunDialogues(TKorvaneDialogueSystem* ASystem, std::mt19937& ARandom)
{
    auto below = [&](int ALimit) { return std::uniform_int_distribution<int>(0, ALimit - 1)(ARandom); };
    for (int d = 0; d < ASystem->Dialogues()->Count(); ++d) {
        TKorvaneDialogue* dialogue = ASystem->Dialogues()->Items(d);
        std::vector<TKorvaneDialogueItem*> items;
        DialogueItemsOf(dialogue, items);
        if (!dialogue->Started()) dialogue->Start();
        if (!items.empty() && below(2)) dialogue->StartItem(items[size_t(below(int(items.size())))]);
        dialogue->Pause();
        if (below(2)) dialogue->Pause();
        for (TKorvaneDialogueItem* item : items) item->GetDisplayName();
        if (below(4) == 0) dialogue->Stop();
    }
}

void RunBag(TKorvaneInventory* ABag)
{
    TKorvaneInventoryManufacturer* smelter = ABag->FindManufacturer("smelter");
    TKorvaneInventoryCollectable* ore = ABag->FindFirstCollectedItem("ore");
    if (smelter && ore && smelter->Verify({ore})) ABag->Manufacture(smelter, {ore});
}

void RunSkills(TKorvaneSkillSystem* ASystem, std::mt19937& ARandom)
{
    const std::vector<TKorvaneSkill*> skills = SkillsOf(ASystem);
    if (skills.empty()) return;
    auto pick = [&] { return skills[std::uniform_int_distribution<size_t>(0, skills.size() - 1)(ARandom)]; };
    TKorvaneSkill* skill = pick();
    skill->SetMaxLevel(-1);
    skill->StartLevelingUp(pick());
}

// Every character a dialogue item resolved is one of its own system (or,
// without one, of its dialogue), and a dialogue's current and paused items
// are its own.
void ExpectOwnReferences(TKorvaneDialogueSystem* ASystem)
{
    for (int d = 0; d < ASystem->Dialogues()->Count(); ++d) {
        TKorvaneDialogue* dialogue = ASystem->Dialogues()->Items(d);
        std::vector<TKorvaneDialogueItem*> items;
        DialogueItemsOf(dialogue, items);
        for (const TKorvaneDialogueItem* item : items)
            if (const TKorvaneDialogueCharacter* c = item->CharacterRefField()) {
                EXPECT_EQ(c->DialogueSystem(), ASystem) << item->Ident();
            }
        auto own = [&](const TKorvaneDialogueItem* AItem) {
            return std::find(items.begin(), items.end(), AItem) != items.end();
        };
        if (dialogue->CurrentItem()) {
            EXPECT_TRUE(own(dialogue->CurrentItem())) << dialogue->CurrentItem()->Ident();
        }
        for (const TKorvaneDialogueItem* paused : dialogue->PausedItems()) EXPECT_TRUE(own(paused)) << paused->Ident();
    }
}

// Every reference of the inventory's items (templates, collected items and
// the items its runs consumed) names an item of this inventory.
void ExpectOwnReferences(TKorvaneInventory* ABag)
{
    auto own = [&](const TKorvaneInventoryCustomItem* ATarget) {
        if (ATarget) {
            EXPECT_EQ(ATarget->HomeInventory(), ABag) << ATarget->Id();
        }
    };
    auto collected = [&](const TKorvaneInventoryCollectablesCollection* AItems) {
        for (int i = 0; i < AItems->Count(); ++i) own(AItems->Items(i)->Template());
    };
    for (int i = 0; i < ABag->ItemTemplates()->Count(); ++i) {
        own(ABag->ItemTemplates()->Items(i)->Group());
        own(ABag->ItemTemplates()->Items(i)->DowngradeItem());
    }
    for (int i = 0; i < ABag->Manufacturers()->Count(); ++i) {
        const TKorvaneInventoryManufacturer* m = ABag->Manufacturers()->Items(i);
        for (const auto* list : {static_cast<const TKorvaneInventoryCustomIngredientList*>(m->Ingredients()),
                                 static_cast<const TKorvaneInventoryCustomIngredientList*>(m->ResultItems())})
            for (const auto& entry : *list) own(entry->Template);
        for (int p = 0; p < m->ProcessCount(); ++p) collected(m->Process(p)->Collectables());
    }
    collected(ABag->CollectedItems());
}

// ---------------------------------------------------------------- the walk

class GameDataMoves : public ::testing::Test {
protected:
    // Moves the clock on and lets the application loop fire the due timers
    // and run what the leveling threads posted.
    void Advance(int64_t AMilliseconds)
    {
        Clock.AdvanceMilliseconds(AMilliseconds);
        Application().FireTimers();
        while (CheckSynchronize(0)) {
        }
    }

    TManualClock Clock{1000 * TClock::TicksPerMillisecond};
    TDefaultClockScope ClockScope{&Clock};
};

TEST_F(GameDataMoves, SeededWalkOfItemsMovedBetweenOwnersThenFreedSavedAndRun)
{
    const int seeds = test::QuickOrDeep(4, 300);
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(uint32_t(seed) * 2654435761u);
        auto below = [&](size_t ALimit) { return std::uniform_int_distribution<size_t>(0, ALimit - 1)(random); };
        Owned<TKorvaneDialogueSystem> dialogues[2];
        Owned<TKorvaneInventory> bags[2];
        Owned<TKorvaneSkillSystem> skills[2];
        auto renew = [&](size_t AKind, size_t AWhich) {
            switch (AKind) {
            case 0:
                dialogues[AWhich].reset(new TKorvaneDialogueSystem(nullptr));
                FillDialogues(dialogues[AWhich].get(), random);
                break;
            case 1:
                bags[AWhich].reset(new TKorvaneInventory(nullptr));
                FillBag(bags[AWhich].get());
                break;
            default:
                skills[AWhich].reset(new TKorvaneSkillSystem(nullptr));
                FillSkills(skills[AWhich].get());
                break;
            }
        };
        for (size_t kind = 0; kind < 3; ++kind)
            for (size_t which = 0; which < 2; ++which) renew(kind, which);
        // Items taken out of every collection, the program's to free or put back.
        std::vector<TOwned<TCollectionItem>> loose;

        // AItem to one of ATargets (not inside itself), or out of every collection.
        auto move = [&](TCollectionItem* AItem, const std::vector<TCollection*>& ATargets) {
            if (!AItem) return;
            if (below(5) == 0 || ATargets.empty()) {
                AItem->SetCollection(nullptr);
                loose.emplace_back(AItem);
                return;
            }
            TCollection* to = ATargets[below(ATargets.size())];
            if (!Holds(AItem, to)) AItem->SetCollection(to);
        };
        auto any = [&](const auto& AList) { return AList.empty() ? nullptr : AList[below(AList.size())]; };

        for (int step = 0; step < 40; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const size_t action = below(11);
            std::vector<TKorvaneDialogue*> allDialogues;
            std::vector<TKorvaneDialogueItem*> allItems;
            std::vector<TKorvaneDialogueCharacter*> allCharacters;
            std::vector<TCollection*> itemParents, characterLists, dialogueLists;
            for (const auto& system : dialogues) {
                dialogueLists.push_back(system->Dialogues());
                for (int d = 0; d < system->Dialogues()->Count(); ++d) {
                    TKorvaneDialogue* dialogue = system->Dialogues()->Items(d);
                    allDialogues.push_back(dialogue);
                    characterLists.push_back(dialogue->Characters());
                    itemParents.push_back(dialogue->Items());
                    for (int c = 0; c < dialogue->Characters()->Count(); ++c)
                        allCharacters.push_back(dialogue->Characters()->Items(c));
                    const size_t first = allItems.size();
                    DialogueItemsOf(dialogue, allItems);
                    for (size_t i = first; i < allItems.size(); ++i) itemParents.push_back(allItems[i]->Items());
                }
            }
            std::vector<TKorvaneSkill*> allSkills;
            std::vector<TKorvaneSkillGroup*> allGroups;
            std::vector<TCollection*> skillLists, groupLists;
            for (const auto& system : skills) {
                groupLists.push_back(system->Groups());
                for (int g = 0; g < system->Groups()->Count(); ++g) {
                    allGroups.push_back(system->Groups()->Items(g));
                    skillLists.push_back(system->Groups()->Items(g)->Skills());
                }
                for (TKorvaneSkill* s : SkillsOf(system.get())) {
                    allSkills.push_back(s);
                    skillLists.push_back(s->Skills());
                }
            }
            switch (action) {
            case 0: move(any(allItems), itemParents); break;
            case 1: move(any(allCharacters), characterLists); break;
            case 2: move(any(allDialogues), dialogueLists); break;
            case 3: {
                // One of the inventory's items, to the same collection of either inventory.
                const size_t kind = below(4);
                auto collection = [kind](TKorvaneInventory* ABag) -> TKorvaneInventoryCustomCollection* {
                    TKorvaneInventoryCustomCollection* lists[] = {ABag->Groups(), ABag->ItemTemplates(),
                                                                  ABag->Manufacturers(), ABag->CollectedItems()};
                    return lists[kind];
                };
                TKorvaneInventoryCustomCollection* from = collection(bags[below(2)].get());
                if (from->Count() > 0)
                    move(from->Item(int(below(size_t(from->Count())))),
                         {collection(bags[0].get()), collection(bags[1].get())});
                break;
            }
            case 4: move(any(allSkills), skillLists); break;
            case 5: move(any(allGroups), groupLists); break;
            case 6:
            case 7: renew(below(3), below(2)); break;
            case 8:
                // An item taken out goes, or comes back into a collection of its kind.
                if (!loose.empty()) {
                    const size_t at = below(loose.size());
                    TOwned<TCollectionItem> item = std::move(loose[at]);
                    loose.erase(loose.begin() + std::ptrdiff_t(at));
                    std::vector<TCollection*> homes;
                    if (dynamic_cast<TKorvaneDialogue*>(item.get())) homes = dialogueLists;
                    else if (dynamic_cast<TKorvaneDialogueItem*>(item.get())) homes = itemParents;
                    else if (dynamic_cast<TKorvaneDialogueCharacter*>(item.get())) homes = characterLists;
                    else if (dynamic_cast<TKorvaneSkill*>(item.get())) homes = skillLists;
                    else if (dynamic_cast<TKorvaneSkillGroup*>(item.get())) homes = groupLists;
                    if (!homes.empty() && below(2)) {
                        TCollection* to = homes[below(homes.size())];
                        if (!Holds(item.get(), to)) item.release()->SetCollection(to);
                    }
                }
                break;
            default: Advance(int64_t(below(3) + 1) * 100); break;
            }
            // Every owner saved and run, and the clock moved on.
            for (const auto& system : dialogues) {
                ExpectOwnReferences(system.get());
                RunDialogues(system.get(), random);
                SavedText(system.get());
            }
            for (const auto& bag : bags) {
                ExpectOwnReferences(bag.get());
                RunBag(bag.get());
                SavedText(bag.get());
            }
            for (const auto& system : skills) {
                RunSkills(system.get(), random);
                SavedText(system.get());
            }
            Advance(100);
            if (HasFailure()) return;
        }
        // Items taken out go before their owners, or after them.
        if (below(2)) {
            for (auto& system : dialogues) system.reset();
            for (auto& bag : bags) bag.reset();
            for (auto& system : skills) system.reset();
        }
        loose.clear();
    }
}

// ---------------------------------------------------------------- handlers that move

// What a handler of a running dialogue moves, and where.
enum class THandlerKind {
    BeginItem,
    EndItem,
    Pause,
    EndTimeout,
    BeginTimeout,
    BeginEvent,
    EndEvent,
    StopDialogue,
    Skipped,
    SkipAvailability,
    StartDialogue
};
enum class TMoved {
    NextItem,  // the item about to start when the current one ends
    ItsParent, // that item's parent: the current item
    Top,       // the top item holding both
    Character, // the next item's character
    Dialogue,  // the dialogue itself
};
enum class TWhere {
    SameSystem,
    OtherSystem,
    Out,
    Freed,
    Refused, // a refused form read of the system makes everything in it anew
};

struct THandlerCase {
    THandlerKind Handler;
    int Call; // the handler's call that moves
    TMoved Moved;
    TWhere Where;
    bool FreeHome;  // the moving dialogue's system goes afterwards
    bool FreeOther; // the other system goes afterwards
};

std::string Describe(const THandlerCase& c)
{
    static const char* const handlers[] = {"begin item", "end item",    "pause",     "end of the display time",
                                           "begin of the display time", "begin event", "end event",
                                           "stop",     "skipped",     "skip availability", "start"};
    static const char* const moved[] = {"the item about to start", "its parent", "the top item", "its character",
                                        "the dialogue"};
    static const char* const where[] = {"within its system", "to another system", "out of every collection",
                                        "freed", "anew by a refused read of its system"};
    return std::string("the ") + handlers[int(c.Handler)] + " handler's call " + std::to_string(c.Call) + " moves " +
           moved[int(c.Moved)] + " " + where[int(c.Where)] + (c.FreeHome ? ", its system goes" : "") +
           (c.FreeOther ? ", the other system goes" : "");
}

// A dialogue p > q > r > s (s a question with an answer) whose q and r show
// for 100 ms each and carry events; r speaks as a character.
TKorvaneDialogue* FillRunning(TKorvaneDialogueSystem* ASystem)
{
    TKorvaneDialogue* dialogue = ASystem->Dialogues()->Add();
    dialogue->SetIdent("d");
    TKorvaneDialogueCharacter* hero = dialogue->Characters()->Add();
    hero->SetIdent("hero");
    hero->SetName("Hero");
    auto add = [](TKorvaneDialogueParentItem* AParent, const char* AId, Kind AKind, int ATime) {
        TKorvaneDialogueItem* item = AParent->Items()->Add();
        item->SetIdent(AId);
        item->SetKind(AKind);
        item->SetDisplayTime(ATime);
        for (const auto trigger : {TKorvaneDialogueEventTrigger::OnBegin, TKorvaneDialogueEventTrigger::OnEnd,
                                   TKorvaneDialogueEventTrigger::OnTimeout})
            item->Events()->Add()->SetTrigger(trigger);
        return item;
    };
    TKorvaneDialogueItem* p = add(dialogue, "p", Kind::Flow, 0);
    TKorvaneDialogueItem* q = add(p, "q", Kind::Flow, 100);
    TKorvaneDialogueItem* r = add(q, "r", Kind::Flow, 100);
    r->SetCharacterRef(hero);
    add(add(r, "s", Kind::Question, 100), "a", Kind::Answer, 0);
    ASystem->Dialogues()->Add()->SetIdent("sibling");
    return dialogue;
}

// A handler of the dialogue's system (begin, end, pause, the display time's
// end and every other) moves, on one of its calls, the item about to start,
// its parent, the top item, its character or the dialogue itself: within its
// system, to another, out of every collection, or frees it. The dialogue
// runs on (its timers end, it pauses, skips, is answered), and never makes
// current an item that is not its own; then either system goes, and what is
// left is saved and run again.
TEST_F(GameDataMoves, SeededWalkOfHandlersMovingWhatTheDialogueRuns)
{
    std::vector<THandlerCase> all;
    for (int h = 0; h <= int(THandlerKind::StartDialogue); ++h)
        for (int call = 0; call < 2; ++call)
            for (int m = 0; m <= int(TMoved::Dialogue); ++m)
                for (int w = 0; w <= int(TWhere::Refused); ++w)
                    all.push_back({THandlerKind(h), call, TMoved(m), TWhere(w), bool((h + call + m + w) % 3 == 0),
                                   bool((h + m + w) % 2 == 0)});
    if (!test::DeepTestRun()) {
        std::mt19937 pick(120);
        std::shuffle(all.begin(), all.end(), pick);
        all.resize(60);
    }
    for (const THandlerCase& c : all) {
        SCOPED_TRACE(Describe(c));
        std::mt19937 random(uint32_t(&c - all.data()) + 1);
        Owned<TKorvaneDialogueSystem> home(new TKorvaneDialogueSystem(nullptr));
        Owned<TKorvaneDialogueSystem> other(new TKorvaneDialogueSystem(nullptr));
        TKorvaneDialogue* dialogue = FillRunning(home.get());
        TKorvaneDialogue* there = other->Dialogues()->Add();
        TKorvaneDialogue* sibling = home->Dialogues()->Items(1);
        TKorvaneDialogueCharacter* hero = dialogue->Characters()->Items(0);
        std::vector<TOwned<TCollectionItem>> loose;
        bool dialogueGone = false;
        int calls = 0;
        bool moved = false;

        auto move = [&](THandlerKind AHandler) {
            if (AHandler != c.Handler || moved || calls++ != c.Call) return;
            moved = true;
            TCollectionItem* what = nullptr;
            TCollection* within = nullptr;
            TCollection* across = nullptr;
            switch (c.Moved) {
            case TMoved::NextItem:
            case TMoved::ItsParent:
            case TMoved::Top: {
                const char* id = c.Moved == TMoved::NextItem ? "r" : c.Moved == TMoved::ItsParent ? "q" : "p";
                what = dialogue->FindItem(id);
                within = sibling->Items();
                across = there->Items();
                break;
            }
            case TMoved::Character:
                what = hero;
                within = sibling->Characters();
                across = there->Characters();
                break;
            case TMoved::Dialogue:
                what = dialogue;
                within = home->Dialogues();
                across = other->Dialogues();
                break;
            }
            if (!what) return; // already gone with what held it
            switch (c.Where) {
            case TWhere::Refused: {
                const std::string form = WriteComponentResource(home.get());
                std::string refused = form;
                refused.insert(refused.rfind("end"), "  Nothing = 1\n");
                EXPECT_THROW(ReadComponentResource(home.get(), refused), EFormReadError);
                EXPECT_EQ(WriteComponentResource(home.get()), form);
                dialogueGone = true;
                break;
            }
            case TWhere::SameSystem:
                if (what == dialogue) dialogue->SetIndex(1);
                else
                    what->SetCollection(within);
                break;
            case TWhere::OtherSystem: what->SetCollection(across); break;
            case TWhere::Out:
                what->SetCollection(nullptr);
                loose.emplace_back(what);
                break;
            case TWhere::Freed:
                if (what == dialogue) dialogueGone = true;
                what->Free();
                break;
            }
        };
        TKorvaneDialogueSystem* s = home.get();
        s->OnBeginDialogueItem = [&](TKorvaneDialogueItem*, const TKorvaneDialogueItems&) {
            move(THandlerKind::BeginItem);
        };
        s->OnEndDialogueItem = [&](TKorvaneDialogueItem*) { move(THandlerKind::EndItem); };
        s->OnPauseDialogue = [&](TKorvaneDialogue*) { move(THandlerKind::Pause); };
        s->OnEndItemTimeout = [&](TKorvaneDialogueItem*) { move(THandlerKind::EndTimeout); };
        s->OnBeginItemTimeout = [&](TKorvaneDialogueItem*, int) { move(THandlerKind::BeginTimeout); };
        s->OnBeginDialogueItemEvent = [&](TKorvaneDialogueItemEvent*, TObject*, bool&) {
            move(THandlerKind::BeginEvent);
        };
        s->OnEndDialogueItemEvent = [&](TKorvaneDialogueItemEvent*, TObject*) { move(THandlerKind::EndEvent); };
        s->OnStopDialogue = [&](TKorvaneDialogue*) { move(THandlerKind::StopDialogue); };
        s->OnSkippedDialogue = [&](TKorvaneDialogue*, TKorvaneDialogueItem*, TKorvaneDialogueItem*) {
            move(THandlerKind::Skipped);
        };
        s->OnSkipAvailability = [&](TKorvaneDialogue*, TKorvaneDialogueItem*, bool) {
            move(THandlerKind::SkipAvailability);
        };
        s->OnStartDialogue = [&](TKorvaneDialogue*, const TKorvaneDialogueItems&) { move(THandlerKind::StartDialogue); };
        other->OnBeginDialogueItem = s->OnBeginDialogueItem;
        other->OnEndDialogueItem = s->OnEndDialogueItem;

        // Whatever was moved, every dialogue's current and paused items are its own.
        auto check = [&] {
            ExpectOwnReferences(home.get());
            ExpectOwnReferences(other.get());
            if (!dialogueGone && dialogue->CurrentItem()) {
                EXPECT_EQ(dialogue->CurrentItem()->GetDialogue(), dialogue);
            }
        };
        // The dialogue runs: it starts q, whose display time moves to r, pauses
        // and resumes, skips on to s and is answered; then starts again.
        const std::function<void()> steps[] = {
            [&] { dialogue->Start(); },
            [&] {
                if (TKorvaneDialogueItem* q = dialogue->FindItem("q")) dialogue->StartItem(q);
            },
            [&] { Advance(100); },
            [&] { dialogue->Pause(); },
            [&] { dialogue->Pause(); },
            [&] { dialogue->Skip(true); },
            [&] { Advance(100); },
            [&] {
                if (TKorvaneDialogueItem* a = dialogue->FindItem("a")) dialogue->SelectItem(a);
            },
            [&] { dialogue->Pause(); },
            [&] { dialogue->Start(); },
            [&] {
                if (TKorvaneDialogueItem* q = dialogue->FindItem("q")) dialogue->StartItem(q);
            },
            [&] { Advance(300); },
            [&] { dialogue->Stop(); },
        };
        for (const auto& step : steps) {
            if (dialogueGone) break;
            step();
            check();
            if (HasFailure()) return;
        }
        // Every handler runs at least once as the dialogue runs (a later call
        // may not come once the move changed the run).
        EXPECT_TRUE(moved || c.Call > 0) << "the handler never ran";
        // Read back after a refused read inside a step, the dialogue is
        // stopped cleanly; read between steps, it goes on: a started one's
        // current item runs, unless it is paused.
        if (c.Where == TWhere::Refused && moved)
            if (TKorvaneDialogue* back = home->FindDialogue("d")) {
                if (!back->Started()) {
                    EXPECT_EQ(back->CurrentItem(), nullptr);
                    EXPECT_TRUE(back->PausedItems().empty());
                    for (const char* id : {"p", "q", "r", "s", "a"})
                        if (TKorvaneDialogueItem* item = back->FindItem(id)) {
                            EXPECT_FALSE(item->Started()) << id;
                        }
                } else if (back->CurrentItem() && !back->Paused()) {
                    EXPECT_TRUE(back->CurrentItem()->Started());
                }
            }
        moved = true; // the handlers move nothing more
        // Either side goes; what is left saves, pauses and starts again.
        if (c.FreeHome) home.reset();
        if (c.FreeOther) other.reset();
        for (auto* system : {home.get(), other.get()}) {
            if (!system) continue;
            ExpectOwnReferences(system);
            RunDialogues(system, random);
            SavedText(system);
            Advance(200);
            RunDialogues(system, random);
            ExpectOwnReferences(system);
        }
        loose.clear();
        if (HasFailure()) return;
    }
}

} // namespace
} // namespace korvane::moves
