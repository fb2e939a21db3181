/*
 * Implements the dialogue object model: a system component holds a collection of dialogues, each
 * dialogue holds characters and a tree of items, and each item holds events. A run goes from a
 * dialogue's Start through StartItem to an item's Start, its display timer (ExecTimerElapsed), its
 * events and its Stop, and each step calls the system's handlers. Because a handler may free or
 * move any of these objects, the running methods keep a thread-local TDialogueWatch and check
 * Gone() or Moved() after each call out. The collections' ItemRemoved hooks keep character
 * references and a dialogue's current and paused items consistent when objects move between homes.
 * StaticClass publishes the properties for form streaming, and KeepBeyondFormData carries run
 * state over a reload by index, ident and item path.
 */
#include "Korvane.Utils.Dialogue.System.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <random>

#include "Korvane.Utils.Dialogue.Reader.h"
#include "Korvane.Utils.Dialogue.Writer.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Controls.h"
#include "Platform.FileSaving.h"
#include "Platform.Log.h"
#include "Platform.Streams.h"
#include "Platform.Threads.h"

namespace korvane {

namespace {
// The unit name shared by the collection class registrations and by every TClassInfo built below.
constexpr const char* DialogueUnitName = "Korvane.Utils.Dialogue.System";
// The interval a display timer has while it waits for its first display time.
constexpr int IdleTimerInterval = 3600000;
} // namespace

// Each collection class is registered under the same unit name as the item classes' TClassInfo.
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueSystemCollection, DialogueUnitName)
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueCollection, DialogueUnitName)
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueCustomCollection, DialogueUnitName)
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueCharacterCollection, DialogueUnitName)
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueItemCollection, DialogueUnitName)
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueItemEventCollection, DialogueUnitName)

namespace {

// Empty texts are left out of forms.
const TValue NoText = TValue::From(std::string());

// A coordinate of a form's "Position"; false for a text that is no finite
// single-precision number.
bool FormCoordinate(std::string_view AText, float& AValue)
{
    // Read as double first so that a value outside float range can be detected before it is
    // narrowed.
    double d = 0;
    // Rejects text that does not parse, NaN, infinities and magnitudes beyond FLT_MAX, so the
    // narrowing below cannot overflow; "1e39", for example, parses as a double but fails here.
    if (!TryStrToFloat(AText, d, TFormatSettings()) || !std::isfinite(d) || std::fabs(d) > double(FLT_MAX))
        return false;
    // AValue is written only on success, so a failed coordinate keeps the caller's value.
    AValue = float(d);
    return true;
}

} // namespace

// Formats a position as "(x,y)" with the fixed format settings, so the decimal separator cannot
// clash with the ',' between the coordinates and DialogueFormPosition can read the text back.
std::string DialogueFormPositionText(const TPointF& APosition)
{
    const TFormatSettings format; // "en-US"
    // Appended step by step: GCC 12 at -O2 warns falsely (-Wrestrict) about
    // a literal joined in front of a temporary string.
    std::string text(1, '(');
    text += FloatToStr(double(APosition.X), format);
    text += ',';
    text += FloatToStr(double(APosition.Y), format);
    text += ')';
    return text;
}

// Returns APosition with the coordinates that parse replaced. "(3,abc)" gives X=3 and keeps Y;
// "3,4)" has no '(' and returns APosition unchanged; "(1,2" still reads Y=2 because a missing ')'
// lets Y run to the end.
TPointF DialogueFormPosition(std::string_view AText, TPointF APosition)
{
    // A coordinate that does not parse ends the reading: it and the ones
    // after it keep their values.
    const size_t open = AText.find('(');
    // The comma is searched after the '(' only; when there is no '(' the search result is
    // discarded by the next check anyway.
    const size_t comma = AText.find(',', open == std::string_view::npos ? 0 : open + 1);
    if (open == std::string_view::npos || comma == std::string_view::npos) return APosition;
    // The X text lies strictly between '(' and ','; "(,5)" gives an empty X, which fails, so Y is
    // not read either.
    if (!FormCoordinate(AText.substr(open + 1, comma - open - 1), APosition.X)) return APosition;
    // The ')' is looked for only after the comma, so a ')' inside the X text cannot cut Y short.
    const size_t close = AText.find(')', comma + 1);
    // With no ')' the substring runs to the end of the text.
    FormCoordinate(AText.substr(comma + 1, close == std::string_view::npos ? std::string_view::npos : close - comma - 1),
                   APosition.Y);
    // Y is written only when its text parses; X may already be updated at this point.
    return APosition;
}

// The published properties: what form streaming, property paths and (once
// registered for dialogue use) property events reach. Maps go into forms as
// their JSON text, positions as "(x,y)".
TClass TKorvaneDialogueCustomItem::StaticClass()
{
    using T = TKorvaneDialogueCustomItem;
    // The TClassInfo is a function-local static, so it is built once on the first call and every
    // later call returns the same class.
    static const TClassInfo<T> info(DialogueUnitName, [](auto& c) {
        c.Property("Ident", &T::Ident, &T::SetIdent);
        c.Property("Enabled", &T::Enabled, &T::SetEnabled, TValue::From(true));
        // Position is published as text: the getter formats it and the setter parses against the
        // current position, so coordinates that do not parse keep their old values.
        c.Property(
            "Position", [](const T& AItem) { return DialogueFormPositionText(AItem.Position()); },
            [](T& AItem, const std::string& AText) { AItem.SetPosition(DialogueFormPosition(AText, AItem.Position())); });
    });
    return &info;
}

// Only ParameterMap is added here; the custom item's properties come from its own registration.
TClass TKorvaneDialogueParameterizedItem::StaticClass()
{
    using T = TKorvaneDialogueParameterizedItem;
    static const TClassInfo<T> info(DialogueUnitName, [](auto& c) {
        // The map travels as JSON text; the last lambda is false for an empty map, and TValue() is
        // passed where scalar properties pass a default.
        c.Property(
            "ParameterMap", [](const T& AItem) { return AItem.Parameters()->JSONText(); },
            [](T& AItem, const std::string& AText) { AItem.Parameters()->SetJSONText(AText); }, TValue(),
            [](const T& AItem) { return AItem.Parameters()->Count() > 0; });
    });
    return &info;
}

TClass TKorvaneDialogueParentItem::StaticClass()
{
    using T = TKorvaneDialogueParentItem;
    // Items is registered with a getter only: the collection object stays the same and its
    // contents are streamed.
    static const TClassInfo<T> info(DialogueUnitName, [](auto& c) { c.Property("Items", &T::Items); });
    return &info;
}

// Characters is published as a collection, like Items.
TClass TKorvaneDialogue::StaticClass()
{
    using T = TKorvaneDialogue;
    // Characters is registered with a getter only, so the collection itself is never replaced
    // through the property.
    static const TClassInfo<T> info(DialogueUnitName, [](auto& c) { c.Property("Characters", &T::Characters); });
    return &info;
}

// Name is the only property added for characters; the parameter map comes from the parameterized
// item's registration.
TClass TKorvaneDialogueCharacter::StaticClass()
{
    static const TClassInfo<TKorvaneDialogueCharacter> info(DialogueUnitName, [](auto& c) {
        // NoText is the empty string value shared by the text properties.
        c.Property("Name", &TKorvaneDialogueCharacter::Name, &TKorvaneDialogueCharacter::SetName, NoText);
    });
    return &info;
}

TClass TKorvaneDialogueItem::StaticClass()
{
    // Item properties; DisplayTime is in milliseconds, as Start passes it to the timer's interval.
    static const TClassInfo<TKorvaneDialogueItem> info(DialogueUnitName, [](auto& c) {
        // Kind is registered with Flow beside it, the kind the running code treats as skippable.
        c.Property("Kind", &TKorvaneDialogueItem::Kind, &TKorvaneDialogueItem::SetKind,
                   TValue::From(TKorvaneDialogueItemKind::Flow));
        // Read through GetDisplayNameField rather than GetDisplayName, whose fallback to a
        // character's name or the class name is shown below.
        c.Property("DisplayName", &TKorvaneDialogueItem::GetDisplayNameField, &TKorvaneDialogueItem::SetDisplayName,
                   NoText);
        c.Property("Reference", &TKorvaneDialogueItem::Reference, &TKorvaneDialogueItem::SetReference, NoText);
        c.Property("DisplayTime", &TKorvaneDialogueItem::DisplayTime, &TKorvaneDialogueItem::SetDisplayTime,
                   TValue::From(0));
        // The item's text per language code travels as JSON; the last lambda is false when no
        // language has a text.
        c.Property(
            "TextMap", [](const TKorvaneDialogueItem& AItem) { return AItem.Text()->JSONText(); },
            [](TKorvaneDialogueItem& AItem, const std::string& AText) { AItem.Text()->SetJSONText(AText); }, TValue(),
            [](const TKorvaneDialogueItem& AItem) { return AItem.Text()->Count() > 0; });
        c.Property("Events", &TKorvaneDialogueItem::Events);
        // Published as the character text: setting it stores the text and resolves the reference
        // by id, then by name.
        c.Property("Character", &TKorvaneDialogueItem::GetCharacter, &TKorvaneDialogueItem::SetCharacter, NoText);
    });
    return &info;
}

TClass TKorvaneDialogueItemEvent::StaticClass()
{
    // Event properties; Scope is resolved by ResolveScope and Iterations is counted by Execute.
    static const TClassInfo<TKorvaneDialogueItemEvent> info(DialogueUnitName, [](auto& c) {
        c.Property("OwnerEvent", &TKorvaneDialogueItemEvent::OwnerEvent, &TKorvaneDialogueItemEvent::SetOwnerEvent,
                   NoText);
        c.Property("Kind", &TKorvaneDialogueItemEvent::Kind, &TKorvaneDialogueItemEvent::SetKind,
                   TValue::From(TKorvaneDialogueEventKind::Misc));
        c.Property("Trigger", &TKorvaneDialogueItemEvent::Trigger, &TKorvaneDialogueItemEvent::SetTrigger,
                   TValue::From(TKorvaneDialogueEventTrigger::OnBegin));
        c.Property("Scope", &TKorvaneDialogueItemEvent::Scope, &TKorvaneDialogueItemEvent::SetScope, NoText);
        c.Property("Iterations", &TKorvaneDialogueItemEvent::Iterations, &TKorvaneDialogueItemEvent::SetIterations,
                   TValue::From(0));
        // The event's data per language, read through GetCurrentData, travels as JSON like the
        // item text.
        c.Property(
            "DataMap", [](const TKorvaneDialogueItemEvent& AEvent) { return AEvent.Data()->JSONText(); },
            [](TKorvaneDialogueItemEvent& AEvent, const std::string& AText) { AEvent.Data()->SetJSONText(AText); },
            TValue(), [](const TKorvaneDialogueItemEvent& AEvent) { return AEvent.Data()->Count() > 0; });
    });
    return &info;
}

// The system publishes Id, Language, the dialogues and its handlers; the handlers are registered
// as events by name.
TClass TKorvaneDialogueSystem::StaticClass()
{
    // Language is published with 0 beside it, while Id is published without such a value.
    static const TClassInfo<TKorvaneDialogueSystem> info(DialogueUnitName, [](auto& c) {
        c.Property("Id", &TKorvaneDialogueSystem::Id, &TKorvaneDialogueSystem::SetId);
        c.Property("Language", &TKorvaneDialogueSystem::Language, &TKorvaneDialogueSystem::SetLanguage,
                   TValue::From(0));
        c.Property("Dialogues", &TKorvaneDialogueSystem::Dialogues);
        // Each handler below is called by the running methods of this unit.
        c.Event("OnBeginDialogueItemEvent", &TKorvaneDialogueSystem::OnBeginDialogueItemEvent);
        c.Event("OnEndDialogueItemEvent", &TKorvaneDialogueSystem::OnEndDialogueItemEvent);
        c.Event("OnBeginDialogueItem", &TKorvaneDialogueSystem::OnBeginDialogueItem);
        c.Event("OnEndDialogueItem", &TKorvaneDialogueSystem::OnEndDialogueItem);
        c.Event("OnStartDialogue", &TKorvaneDialogueSystem::OnStartDialogue);
        c.Event("OnStopDialogue", &TKorvaneDialogueSystem::OnStopDialogue);
        c.Event("OnPauseDialogue", &TKorvaneDialogueSystem::OnPauseDialogue);
        c.Event("OnSkippedDialogue", &TKorvaneDialogueSystem::OnSkippedDialogue);
        c.Event("OnSkipAvailability", &TKorvaneDialogueSystem::OnSkipAvailability);
        c.Event("OnBeginItemTimeout", &TKorvaneDialogueSystem::OnBeginItemTimeout);
        c.Event("OnEndItemTimeout", &TKorvaneDialogueSystem::OnEndItemTimeout);
    });
    return &info;
}

// Builds an ident from the class name, '_' and a number in 0..9999, e.g.
// "TKorvaneDialogueItem_42".
std::string DialogueDefaultIdent(std::string_view AClassName)
{
    // The generator is a static seeded once from random_device and shared by all calls.
    static std::mt19937 generator{std::random_device{}()};
    return std::string(AClassName) + "_" + std::to_string(std::uniform_int_distribution<int>(0, 9999)(generator));
}

namespace {

// The text of the system's language, else of "*", else of "en-us", else "".
std::string CurrentText(const TKorvaneLanguageMap* AMap, const TKorvaneDialogueSystem* ASystem)
{
    // AMap must not be null; ASystem may be, which skips straight to the fallbacks.
    std::string text;
    if (ASystem && AMap->TryGetValue(ASystem->LanguageName(), text)) return text;
    // "*" takes precedence over "en-us": a map holding both returns the "*" text.
    if (AMap->TryGetValue("*", text) || AMap->TryGetValue("en-us", text)) return text;
    return "";
}

// Used in exception messages, where a null collection appears as "nil".
std::string ClassNameOf(const TObject* AObject) { return AObject ? AObject->ClassName() : std::string("nil"); }

// Where the references to a character are kept: its dialogue system, else
// its dialogue; nil for a character of neither.
TObject* CharacterHome(const TKorvaneDialogueCharacter* ACharacter)
{
    // A character in a system's dialogue is referenced across the whole system, so the system is
    // its home.
    if (TKorvaneDialogueSystem* system = ACharacter->DialogueSystem()) return system;
    return ACharacter->Dialogue();
}

// The home (as CharacterHome) of AItem in ACollection: a dialogue of no
// system is its own.
TObject* HomeIn(const TCollection* ACollection, TCollectionItem* AItem)
{
    // For a character or item collection, the home is the owning dialogue's system, or the
    // dialogue itself when it has no system; nil when the collection has no dialogue owner.
    if (auto* c = dynamic_cast<const TKorvaneDialogueCustomCollection*>(ACollection)) {
        TKorvaneDialogue* dialogue = c->Dialogue();
        if (TKorvaneDialogueSystem* system = dialogue ? dialogue->DialogueSystem() : nullptr) return system;
        return dialogue;
    }
    // Otherwise only a dialogue has a home. With ACollection null (a dialogue leaving to no
    // collection) the casts fail and the dialogue is its own home.
    auto* dialogue = dynamic_cast<TKorvaneDialogue*>(AItem);
    if (!dialogue) return nullptr;
    const auto* c = dynamic_cast<const TKorvaneDialogueSystemCollection*>(ACollection);
    // A dialogue in a system collection has that system as its home.
    if (TKorvaneDialogueSystem* system = c ? c->DialogueSystem() : nullptr) return system;
    return dialogue;
}

// The items of AHome (a system or a dialogue) that resolved ACharacter lose it.
void UnrefCharacterIn(TObject* AHome, TKorvaneDialogueCharacter* ACharacter)
{
    // Any other home, nil included, has nothing to unreference.
    if (auto* system = dynamic_cast<TKorvaneDialogueSystem*>(AHome)) system->UnrefCharacter(ACharacter);
    else if (auto* dialogue = dynamic_cast<TKorvaneDialogue*>(AHome)) dialogue->UnrefCharacter(ACharacter);
}

// A dialogue object that a method goes on using after it ran a handler: the
// handler may free it (or what frees it along), so the method asks Gone()
// before it touches the object again. The watches are the calling thread's,
// innermost first; a dialogue object that goes marks those of it. Moved()
// tells whether any dialogue object left a collection (or went) since the
// watch began: only then can what the method found before have changed, and
// only then does it look again.
class TDialogueWatch {
public:
    // Pushes itself on the thread's stack and records the move count, so Moved() compares against
    // this moment.
    explicit TDialogueWatch(const TKorvaneDialogueCustomItem* AWatched)
        : FState(GState), FWatched(AWatched), FNext(FState.Watches), FMoves(FState.Moves)
    {
        FState.Watches = this;
    }
    // Pops by restoring the previous top; watches must end in reverse order of creation, which
    // scoped locals give.
    ~TDialogueWatch() { FState.Watches = FNext; }
    TDialogueWatch(const TDialogueWatch&) = delete;
    TDialogueWatch& operator=(const TDialogueWatch&) = delete;

    // Set only by Went() for the watched object; it never resets.
    bool Gone() const { return FGone; }
    // True once any dialogue object on this thread left a collection or was destroyed since
    // construction.
    bool Moved() const { return FState.Moves != FMoves; }
    // Called from every dialogue object's destructor: counts a move and marks every watch of that
    // object gone, at any depth of the stack.
    static void Went(const TKorvaneDialogueCustomItem* AObject)
    {
        TState& state = GState;
        ++state.Moves;
        for (TDialogueWatch* w = state.Watches; w; w = w->FNext)
            if (w->FWatched == AObject) w->FGone = true;
    }
    // Called from every collection's ItemRemoved: counts a move without marking any watch.
    static void Left() { ++GState.Moves; }
    // A method of ADialogue, or of an object of it, runs on the calling
    // thread beneath the caller: the dialogue is in the middle of a step.
    static bool Within(const TKorvaneDialogue* ADialogue);

private:
    struct TState {
        TDialogueWatch* Watches = nullptr;
        uint64_t Moves = 0;
    };
    // Per thread: an object destroyed on another thread marks no watch here.
    static thread_local TState GState;
    TState& FState;
    const TKorvaneDialogueCustomItem* const FWatched;
    TDialogueWatch* const FNext;
    // The move count at construction, compared by Moved().
    const uint64_t FMoves;
    bool FGone = false;
};
thread_local TDialogueWatch::TState TDialogueWatch::GState;

// The dialogue AObject belongs to (itself for a dialogue); nil when none.
const TKorvaneDialogue* DialogueOfObject(const TKorvaneDialogueCustomItem* AObject)
{
    // A dialogue is its own dialogue; an event without an item, or any other object, gives nil.
    if (const auto* dialogue = dynamic_cast<const TKorvaneDialogue*>(AObject)) return dialogue;
    if (const auto* item = dynamic_cast<const TKorvaneDialogueItem*>(AObject)) return item->GetDialogue();
    if (const auto* event = dynamic_cast<const TKorvaneDialogueItemEvent*>(AObject))
        return event->DialogueItem() ? event->DialogueItem()->GetDialogue() : nullptr;
    if (const auto* character = dynamic_cast<const TKorvaneDialogueCharacter*>(AObject)) return character->Dialogue();
    return nullptr;
}

// Skips gone watches, whose objects must not be touched; true when a live watch is on the dialogue
// or on any object of it.
bool TDialogueWatch::Within(const TKorvaneDialogue* ADialogue)
{
    for (const TDialogueWatch* w = GState.Watches; w; w = w->FNext)
        if (!w->FGone && DialogueOfObject(w->FWatched) == ADialogue) return true;
    return false;
}

// Counts one level of nesting on a dialogue for the lifetime of the scope,
// unless the dialogue went meanwhile.
class TNestingLevel {
public:
    // The counter is a field of the watched dialogue, so it is decremented only while the dialogue
    // still exists.
    TNestingLevel(int& ACounter, const TDialogueWatch& AOwner) : FCounter(ACounter), FOwner(AOwner) { ++FCounter; }
    ~TNestingLevel()
    {
        // When the owner went, FCounter refers into freed memory and must not be written.
        if (!FOwner.Gone()) --FCounter;
    }
    TNestingLevel(const TNestingLevel&) = delete;
    TNestingLevel& operator=(const TNestingLevel&) = delete;

private:
    int& FCounter;
    const TDialogueWatch& FOwner;
};

// AItem, watched by AWatch and an item of ADialogue when the watch began, is
// still alive and one.
bool StillOf(const TKorvaneDialogue* ADialogue, const TKorvaneDialogueItem* AItem, const TDialogueWatch& AWatch)
{
    // When nothing moved since the watch began, the item's dialogue cannot have changed, so
    // GetDialogue is not called.
    return !AWatch.Gone() && (!AWatch.Moved() || AItem->GetDialogue() == ADialogue);
}

// AChild is still in AItems (compared by address only: it may have gone).
bool StillIn(const TCollection* AItems, const TCollectionItem* AChild)
{
    // Compares addresses only and never dereferences AChild; rereads Count each step.
    for (int i = 0; i < AItems->Count(); ++i)
        if (AItems->Items(i) == AChild) return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------- collections

TKorvaneDialogueSystem* TKorvaneDialogueSystemCollection::DialogueSystem() const
{
    // Nil when the collection's owner is not a dialogue system.
    return dynamic_cast<TKorvaneDialogueSystem*>(GetOwner());
}

// Called for each dialogue leaving this collection, whether it is being destroyed or moved.
void TKorvaneDialogueSystemCollection::ItemRemoved(TCollectionItem* AItem)
{
    inherited::ItemRemoved(AItem);
    // Counted before any return, so every removal shows in Moved().
    TDialogueWatch::Left();
    // A going dialogue frees its items and characters, which tell their system.
    auto* dialogue = dynamic_cast<TKorvaneDialogue*>(AItem);
    // The characters of a dialogue that is being destroyed unreference themselves in their own
    // BeforeDestruction.
    if (!dialogue || dialogue->Destroying()) return;
    // from is the old home and home the new one: moving a dialogue between two collections of one
    // system keeps the system as its home and needs nothing.
    TObject* from = HomeIn(this, AItem);
    TObject* home = HomeIn(AItem->MovingTo(), AItem);
    if (from == home) return;
    // The system's other dialogues no longer hold it.
    for (int i = 0; i < dialogue->Characters()->Count(); ++i)
        UnrefCharacterIn(from, dialogue->Characters()->Items(i));
    // Items of the moved dialogue keep references only to its own characters or to characters of
    // the new home.
    dialogue->KeepCharactersWithin(home, dialogue);
}

// Its item class is TKorvaneDialogue, which the static casts in Items and Add rely on.
TKorvaneDialogueCollection::TKorvaneDialogueCollection(TKorvaneDialogueSystem* AOwner)
    : TKorvaneDialogueSystemCollection(AOwner, TKorvaneDialogue::StaticClass())
{
}

TKorvaneDialogue* TKorvaneDialogueCollection::Items(int AIndex) const
{
    return static_cast<TKorvaneDialogue*>(TCollection::Items(AIndex));
}

// Adds through TCollection, which makes a TKorvaneDialogue owned by this collection.
TKorvaneDialogue* TKorvaneDialogueCollection::Add() { return static_cast<TKorvaneDialogue*>(TCollection::Add()); }

namespace {

// Where an item sits below its dialogue: its index and ident in each item
// collection on the way down.
using TItemPath = std::vector<std::pair<int, std::string>>;

// Walks up while the collection's owner is an item; the dialogue itself is not an entry. A child
// at index 2 of the dialogue's item at index 0 gives [(0,"a"),(2,"b")].
TItemPath PathOf(const TKorvaneDialogueItem* AItem)
{
    TItemPath path;
    for (const TKorvaneDialogueItem* at = AItem; at;
         at = dynamic_cast<const TKorvaneDialogueItem*>(at->Collection() ? at->Collection()->GetOwner() : nullptr))
        path.emplace_back(at->Index(), at->Ident());
    // Built bottom-up, so it is reversed to read from the dialogue down.
    std::reverse(path.begin(), path.end());
    return path;
}

// The item at APath below AParent; nil where the items read back differ.
TKorvaneDialogueItem* ItemAt(TKorvaneDialogueParentItem* AParent, const TItemPath& APath)
{
    // An empty path returns nil.
    TKorvaneDialogueItem* item = nullptr;
    for (const auto& [index, ident] : APath) {
        // Both the index and the ident must match at each level; any mismatch gives nil rather
        // than a different item.
        if (index < 0 || index >= AParent->Items()->Count()) return nullptr;
        item = AParent->Items()->Items(index);
        if (item->Ident() != ident) return nullptr;
        AParent = item;
    }
    return item;
}

} // namespace

// Records the run state of each dialogue that is started, has a current item or has started items,
// and returns a closure that restores it on the dialogue found at the same index with the same
// ident; returns an empty function when there is nothing to restore.
std::function<void()> TKorvaneDialogueCollection::KeepBeyondFormData()
{
    struct TStartedItem {
        TItemPath Path;
        bool Timing;
        // May be negative when the timer is overdue; it is clamped on restore.
        int64_t Left;     // milliseconds of its display time
        // A paused started item has its timer disabled but its interval kept; this keeps the
        // interval for the resume.
        int Interval = 0; // its timer's (0: none made), which a paused one runs again
    };
    struct TRun {
        int Index;
        std::string Ident;
        bool Started;
        bool Paused;
        TItemPath Current;
        std::vector<TItemPath> PausedItems;
        std::vector<TStartedItem> Items;
    };
    std::vector<TRun> runs;
    // Read once so every remaining time is measured from the same instant.
    const int64_t now = GetDefaultClock()->NowMilliseconds();
    for (int i = 0; i < Count(); ++i) {
        TKorvaneDialogue* dialogue = Items(i);
        // Read inside a handler of one of its steps (an item's begin or end,
        // its display time, its events, a skip or a stop), the dialogue
        // cannot go on from the middle of that step on the objects read
        // back: it is read back stopped, with no item current or started.
        if (TDialogueWatch::Within(dialogue)) continue;
        std::vector<TStartedItem> started;
        const std::function<void(const TKorvaneDialogueParentItem*)> walk = [&](const TKorvaneDialogueParentItem* AParent) {
            for (int c = 0; c < AParent->Items()->Count(); ++c) {
                const TKorvaneDialogueItem* item = AParent->Items()->Items(c);
                // Every started item is recorded, at any depth and under items that are not
                // started.
                if (item->FStarted) {
                    // Timing only when a timer exists and is enabled; a paused item's timer is
                    // disabled.
                    const bool timing = item->TimerRunning();
                    started.push_back({PathOf(item), timing,
                                       timing ? item->ExecTimer()->DueMilliseconds() - now : 0,
                                       item->FExecTimer ? item->FExecTimer->Interval() : 0});
                }
                walk(item);
            }
        };
        walk(dialogue);
        // A dialogue that is idle and has no started items is not recorded.
        if (!dialogue->FStarted && !dialogue->FCurrentItem && started.empty()) continue;
        TRun& run = runs.emplace_back();
        run.Index = i;
        run.Ident = dialogue->Ident();
        run.Started = dialogue->FStarted;
        run.Paused = dialogue->FPaused;
        if (dialogue->FCurrentItem) run.Current = PathOf(dialogue->FCurrentItem);
        for (const TKorvaneDialogueItem* paused : dialogue->FPausedItems)
            run.PausedItems.push_back(PathOf(paused));
        run.Items = std::move(started);
    }
    if (runs.empty()) return {};
    // Captures this: the closure must not run after this collection is destroyed.
    return [this, runs = std::move(runs)] {
        for (const TRun& run : runs) {
            // A dialogue is restored only where the index still exists and holds the same ident;
            // others are left as they are.
            if (run.Index >= Count() || Items(run.Index)->Ident() != run.Ident) continue;
            TKorvaneDialogue* dialogue = Items(run.Index);
            dialogue->FStarted = run.Started;
            dialogue->FPaused = run.Paused;
            // A current path that no longer resolves leaves the dialogue with no current item.
            dialogue->FCurrentItem = run.Current.empty() ? nullptr : ItemAt(dialogue, run.Current);
            // Paused items are rebuilt from paths; those that no longer resolve are dropped.
            dialogue->FPausedItems.clear();
            for (const TItemPath& path : run.PausedItems)
                if (TKorvaneDialogueItem* item = ItemAt(dialogue, path)) dialogue->FPausedItems.push_back(item);
            for (const TStartedItem& kept : run.Items) {
                TKorvaneDialogueItem* item = ItemAt(dialogue, kept.Path);
                if (!item) continue;
                item->FStarted = true;
                // A started item that was not timing gets only its interval back, so resuming a
                // pause runs its timer again.
                if (!kept.Timing) {
                    if (kept.Interval > 0) item->ExecTimer()->SetInterval(kept.Interval);
                    continue;
                }
                // The timer gets the remaining time: due in 250 ms gives 250; overdue by 30 ms
                // gives -30, clamped to 1; the upper clamp keeps the int cast in range.
                item->ExecTimer()->SetInterval(int(std::clamp<int64_t>(kept.Left, 1, INT32_MAX)));
                item->ExecTimer()->SetEnabled(true);
            }
        }
    };
}

TKorvaneDialogue* TKorvaneDialogueCustomCollection::Dialogue() const
{
    // Nil when the owner is not a dialogue.
    return dynamic_cast<TKorvaneDialogue*>(GetOwner());
}

// The owning dialogue's system; nil when there is no dialogue or the dialogue has no system.
TKorvaneDialogueSystem* TKorvaneDialogueCustomCollection::DialogueSystem() const
{
    TKorvaneDialogue* dialogue = Dialogue();
    return dialogue ? dialogue->DialogueSystem() : nullptr;
}

// Called for each character or item leaving this collection, whether destroyed or moved.
void TKorvaneDialogueCustomCollection::ItemRemoved(TCollectionItem* AItem)
{
    inherited::ItemRemoved(AItem);
    TDialogueWatch::Left();
    // A going item or character tells its dialogue or system itself.
    if (AItem->Destroying()) return;
    TCollection* to = AItem->MovingTo();
    TObject* from = HomeIn(this, AItem);
    TObject* home = HomeIn(to, AItem);
    // A character moving to another home is unreferenced in the old one.
    if (auto* character = dynamic_cast<TKorvaneDialogueCharacter*>(AItem)) {
        if (from != home) UnrefCharacterIn(from, character);
        return;
    }
    auto* item = dynamic_cast<TKorvaneDialogueItem*>(AItem);
    if (!item) return;
    // A move within one dialogue (a reparent) keeps it as current or paused; leaving the dialogue,
    // to another one or to none, makes the old dialogue forget it and its children.
    const auto* target = dynamic_cast<const TKorvaneDialogueCustomCollection*>(to);
    if (TKorvaneDialogue* dialogue = Dialogue(); dialogue && dialogue != (target ? target->Dialogue() : nullptr))
        dialogue->Forget(item);
    // The moved item and its children keep only references to characters of the new home; nil as
    // the second argument lets no dialogue's characters go along.
    if (from != home) item->KeepCharactersWithin(home, nullptr);
}

TKorvaneDialogueCharacterCollection::TKorvaneDialogueCharacterCollection(TKorvaneDialogue* AOwner)
    : TKorvaneDialogueCustomCollection(AOwner, TKorvaneDialogueCharacter::StaticClass())
{
}

TKorvaneDialogueCharacter* TKorvaneDialogueCharacterCollection::Items(int AIndex) const
{
    return static_cast<TKorvaneDialogueCharacter*>(TCollection::Items(AIndex));
}

TKorvaneDialogueCharacter* TKorvaneDialogueCharacterCollection::Add()
{
    return static_cast<TKorvaneDialogueCharacter*>(TCollection::Add());
}

// Its owner is a dialogue or an item; Dialogue() walks up from either.
TKorvaneDialogueItemCollection::TKorvaneDialogueItemCollection(TKorvaneDialogueParentItem* AOwner)
    : TKorvaneDialogueCustomCollection(AOwner, TKorvaneDialogueItem::StaticClass())
{
}

TKorvaneDialogueItem* TKorvaneDialogueItemCollection::Items(int AIndex) const
{
    return static_cast<TKorvaneDialogueItem*>(TCollection::Items(AIndex));
}

TKorvaneDialogueItem* TKorvaneDialogueItemCollection::Add()
{
    return static_cast<TKorvaneDialogueItem*>(TCollection::Add());
}

// Walks up through parent items to the dialogue.
TKorvaneDialogue* TKorvaneDialogueItemCollection::Dialogue() const
{
    if (auto* dialogue = dynamic_cast<TKorvaneDialogue*>(GetOwner())) return dialogue;
    if (auto* item = dynamic_cast<TKorvaneDialogueItem*>(GetOwner())) return item->GetDialogue();
    // Thrown when the owner is neither a dialogue nor an item.
    throw Exception("invalid owner of TKorvaneDialogueItem - GetDialogue() failed");
}

// A TOwnedCollection rather than a custom collection, so HomeIn and DialogueSystem of the custom
// item do not see events.
TKorvaneDialogueItemEventCollection::TKorvaneDialogueItemEventCollection(TKorvaneDialogueItem* AOwner)
    : TOwnedCollection(AOwner, TKorvaneDialogueItemEvent::StaticClass())
{
}

TKorvaneDialogueItemEvent* TKorvaneDialogueItemEventCollection::Items(int AIndex) const
{
    return static_cast<TKorvaneDialogueItemEvent*>(TCollection::Items(AIndex));
}

TKorvaneDialogueItemEvent* TKorvaneDialogueItemEventCollection::Add()
{
    return static_cast<TKorvaneDialogueItemEvent*>(TCollection::Add());
}

// Removing an event counts as a move, which ExecuteEvents checks.
void TKorvaneDialogueItemEventCollection::ItemRemoved(TCollectionItem* AItem)
{
    inherited::ItemRemoved(AItem);
    TDialogueWatch::Left();
}

TKorvaneDialogueItem* TKorvaneDialogueItemEventCollection::DialogueItem() const
{
    // Nil when the owner is not an item.
    return dynamic_cast<TKorvaneDialogueItem*>(GetOwner());
}

// ---------------------------------------------------------------- custom item

TKorvaneDialogueCustomItem::TKorvaneDialogueCustomItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

// Marks every watch on this object gone and counts a move, before the object is freed.
TKorvaneDialogueCustomItem::~TKorvaneDialogueCustomItem() { TDialogueWatch::Went(this); }

// Dialogues reach their system through the system collection, characters and items through a
// custom collection; an object of neither, such as an event, gets nil here.
TKorvaneDialogueSystem* TKorvaneDialogueCustomItem::DialogueSystem() const
{
    if (auto* c = dynamic_cast<TKorvaneDialogueSystemCollection*>(Collection())) return c->DialogueSystem();
    if (auto* c = dynamic_cast<TKorvaneDialogueCustomCollection*>(Collection())) return c->DialogueSystem();
    return nullptr;
}

// A source that is not a dialogue object goes to the base Assign.
void TKorvaneDialogueCustomItem::Assign(const TPersistent* ASource)
{
    const auto* source = dynamic_cast<const TKorvaneDialogueCustomItem*>(ASource);
    if (!source) {
        inherited::Assign(ASource);
        return;
    }
    // The ident is copied too, so a clone has its source's ident.
    FIdent = source->FIdent;
    FEnabled = source->FEnabled;
    FUIElement = source->FUIElement;
    FPosition = source->FPosition;
}

TKorvaneDialogueParameterizedItem::TKorvaneDialogueParameterizedItem(TCollection* ACollection)
    : TKorvaneDialogueCustomItem(ACollection), FParameters(new TKorvaneDialogueParameters())
{
}

// Merges rather than replaces: entries the target already had and the source lacks are kept.
void TKorvaneDialogueParameterizedItem::Assign(const TPersistent* ASource)
{
    inherited::Assign(ASource);
    if (const auto* source = dynamic_cast<const TKorvaneDialogueParameterizedItem*>(ASource))
        for (const auto& [name, value] : source->FParameters->Pairs()) FParameters->AddOrSetValue(name, value);
}

// ---------------------------------------------------------------- parent item

TKorvaneDialogueParentItem::TKorvaneDialogueParentItem(TCollection* ACollection)
    : TKorvaneDialogueParameterizedItem(ACollection), FItems(new TKorvaneDialogueItemCollection(this))
{
}

// Runs before the destructor, while the dialogue and system links still resolve.
void TKorvaneDialogueParentItem::BeforeDestruction()
{
    // Children go first: they tell their dialogue while it still is one.
    ClearItems();
    inherited::BeforeDestruction();
}

// Only enabled children, in collection order; the running methods start the first one.
TKorvaneDialogueItems TKorvaneDialogueParentItem::GetAvailableItems() const
{
    TKorvaneDialogueItems result;
    for (int i = 0; i < FItems->Count(); ++i)
        if (FItems->Items(i)->Enabled()) result.push_back(FItems->Items(i));
    return result;
}

// Clearing frees the children, each of which tells its dialogue in its BeforeDestruction.
void TKorvaneDialogueParentItem::ClearItems() { FItems->Clear(); }

// Depth-first, the item itself before its children, first match wins; a dialogue never matches
// itself, as it is not an item.
TKorvaneDialogueItem* TKorvaneDialogueParentItem::FindItem(std::string_view AId)
{
    if (auto* self = dynamic_cast<TKorvaneDialogueItem*>(this); self && self->Ident() == AId) return self;
    for (int i = 0; i < FItems->Count(); ++i)
        if (TKorvaneDialogueItem* found = FItems->Items(i)->FindItem(AId)) return found;
    return nullptr;
}

// Direct children only, unlike FindItem.
int TKorvaneDialogueParentItem::FindItemIndex(std::string_view AId) const
{
    for (int i = 0; i < FItems->Count(); ++i)
        if (FItems->Items(i)->Ident() == AId) return i;
    return -1;
}

// Clears the reference in every item of the subtree that held this character.
void TKorvaneDialogueParentItem::UnrefCharacter(TKorvaneDialogueCharacter* ACharacter)
{
    for (int i = 0; i < FItems->Count(); ++i) {
        TKorvaneDialogueItem* child = FItems->Items(i);
        // SetCharacterRef(nullptr) also clears the character text, so the item cannot resolve the
        // character again.
        if (child->CharacterRefField() == ACharacter) child->SetCharacterRef(nullptr);
        child->UnrefCharacter(ACharacter);
    }
}

// Applies the item rule to every item of the subtree.
void TKorvaneDialogueParentItem::KeepCharactersWithin(const TObject* AHome, const TKorvaneDialogue* AGoingAlong)
{
    for (int i = 0; i < FItems->Count(); ++i) FItems->Items(i)->KeepCharactersWithin(AHome, AGoingAlong);
}

// Appends clones of the source's children; children the target already had are kept.
void TKorvaneDialogueParentItem::Assign(const TPersistent* ASource)
{
    inherited::Assign(ASource);
    if (const auto* source = dynamic_cast<const TKorvaneDialogueParentItem*>(ASource))
        for (int i = 0; i < source->FItems->Count(); ++i) source->FItems->Items(i)->Clone(FItems.get());
}

// ---------------------------------------------------------------- character

TKorvaneDialogueCharacter::TKorvaneDialogueCharacter(TCollection* ACollection)
    : TKorvaneDialogueParameterizedItem(ACollection)
{
    // Every new character gets a generated ident, which Assign may replace.
    SetIdent(DialogueDefaultIdent(ClassName()));
}

// Nil when the character is not in a dialogue's collection.
TKorvaneDialogue* TKorvaneDialogueCharacter::Dialogue() const
{
    auto* c = dynamic_cast<TKorvaneDialogueCustomCollection*>(Collection());
    return c ? c->Dialogue() : nullptr;
}

// Unreferences through the system when there is one, as items of other dialogues in the system may
// reference this character.
void TKorvaneDialogueCharacter::BeforeDestruction()
{
    if (TKorvaneDialogueSystem* system = DialogueSystem()) system->UnrefCharacter(this);
    else if (TKorvaneDialogue* dialogue = Dialogue()) dialogue->UnrefCharacter(this);
    inherited::BeforeDestruction();
}

// The clone is made in ACollection and then takes the source's fields through Assign.
TKorvaneDialogueCustomItem* TKorvaneDialogueCharacter::Clone(TCollection* ACollection) const
{
    return InitializeObject(new TKorvaneDialogueCharacter(ACollection), [&](auto* c) { c->Assign(this); });
}

void TKorvaneDialogueCharacter::Assign(const TPersistent* ASource)
{
    inherited::Assign(ASource);
    // The name is copied last, after the ident and parameters from the base classes.
    if (const auto* source = dynamic_cast<const TKorvaneDialogueCharacter*>(ASource)) FName = source->FName;
}

// ---------------------------------------------------------------- dialogue

TKorvaneDialogue::TKorvaneDialogue(TCollection* ACollection) : TKorvaneDialogueParentItem(ACollection)
{
    // A dialogue may be made only in a system collection; the check comes before the ident and
    // characters are made.
    if (!dynamic_cast<TKorvaneDialogueSystemCollection*>(ACollection))
        throw Exception(Format("invalid collection type - TKorvaneDialogueSystemCollection expected, but %s found",
                               ClassNameOf(ACollection)));
    SetIdent(DialogueDefaultIdent(ClassName()));
    // Characters are made after the check, so a rejected dialogue never owns any.
    FCharacters.reset(new TKorvaneDialogueCharacterCollection(this));
}

// Current and paused are cleared first so nothing refers to items while they go; characters go
// after the items, so they find no items left to unreference.
void TKorvaneDialogue::BeforeDestruction()
{
    FCurrentItem = nullptr;
    FPausedItems.clear();
    ClearItems();
    FCharacters.reset();
    inherited::BeforeDestruction();
}

// Clears the current item and drops paused items when AItem is one of them or an ancestor of one:
// removing B with current grandchild C clears C.
void TKorvaneDialogue::Forget(const TKorvaneDialogueItem* AItem)
{
    // AItem or one of its children: AItem is on the way up to the dialogue.
    const auto within = [AItem](const TKorvaneDialogueItem* AHeld) {
        // Walks up GetParent while the parent is an item, stopping at the dialogue.
        for (const TKorvaneDialogueItem* at = AHeld; at; at = dynamic_cast<const TKorvaneDialogueItem*>(at->GetParent()))
            if (at == AItem) return true;
        return false;
    };
    if (FCurrentItem && within(FCurrentItem)) FCurrentItem = nullptr;
    // Removes every paused item below or at AItem, keeping the others in order.
    std::erase_if(FPausedItems, within);
}

// The clone is a dialogue made in ACollection and filled by Assign.
TKorvaneDialogueCustomItem* TKorvaneDialogue::Clone(TCollection* ACollection) const
{
    return InitializeObject(new TKorvaneDialogue(ACollection), [&](auto* d) { d->Assign(this); });
}

// Items come from the parent's Assign; characters are appended here, and the cloned items resolve
// their characters again by text.
void TKorvaneDialogue::Assign(const TPersistent* ASource)
{
    inherited::Assign(ASource);
    const auto* source = dynamic_cast<const TKorvaneDialogue*>(ASource);
    if (!source) return;
    for (int i = 0; i < source->FCharacters->Count(); ++i) source->FCharacters->Items(i)->Clone(FCharacters.get());
    // A copy starts idle: no current item, not started, not paused.
    FCurrentItem = nullptr;
    FStarted = false;
    FPaused = false;
    FPausedItems.clear();
}

// Resets the run flags; with no items the dialogue stays stopped and no handler runs. It starts no
// item itself: the handler gets the enabled top-level items.
void TKorvaneDialogue::Start()
{
    FStarted = false;
    FPaused = false;
    if (Items()->Count() == 0) return;
    FStarted = true;
    if (TKorvaneDialogueSystem* system = DialogueSystem())
        if (system->OnStartDialogue) system->OnStartDialogue(this, GetAvailableItems());
}

// Stops every top-level item deeply, then calls the stop handler only if the dialogue was started.
void TKorvaneDialogue::Stop()
{
    // Each stop runs handlers, which may free or move this dialogue's items
    // or the dialogue itself.
    const TDialogueWatch self(this);
    // Count is reread each step, as handlers may change the items.
    for (int i = 0; i < Items()->Count(); ++i) {
        Items()->Items(i)->Stop(true);
        if (self.Gone()) return;
    }
    if (FStarted)
        if (TKorvaneDialogueSystem* system = DialogueSystem()) {
            system->OnStopDialogue(this);
            if (self.Gone()) return;
        }
    FStarted = false;
    FPaused = false;
    FCurrentItem = nullptr;
}

// Toggles: a first call pauses, a second resumes by re-enabling the paused timers. Only the pause
// calls the handler.
void TKorvaneDialogue::Pause()
{
    if (!FStarted) return;
    if (FPaused) {
        for (TKorvaneDialogueItem* item : FPausedItems) item->ExecTimer()->SetEnabled(true);
        FPausedItems.clear();
        FPaused = false;
        return;
    }
    FPaused = true;
    if (FCurrentItem) {
        // For a question, the answers whose timers run are paused too.
        if (FCurrentItem->Kind() == TKorvaneDialogueItemKind::Question) {
            for (TKorvaneDialogueItem* answer : FCurrentItem->GetAvailableItems())
                if (answer->TimerRunning()) {
                    answer->StopTimer();
                    FPausedItems.push_back(answer);
                }
        } else {
            // A non-question keeps no answers paused.
            FPausedItems.clear();
        }
        // The current item's own timer is paused last, after any answers.
        if (FCurrentItem->TimerRunning()) {
            FCurrentItem->StopTimer();
            FPausedItems.push_back(FCurrentItem);
        }
    }
    if (TKorvaneDialogueSystem* system = DialogueSystem()) system->OnPauseDialogue(this);
}

// Works only on a started dialogue whose current item is Flow. A single skip starts the first
// enabled child; otherwise it descends through Flow children to the first non-Flow one, or stops
// the dialogue at a leaf. For A(Flow), B(Flow), C(Question), a full skip starts C and a single
// skip starts B.
void TKorvaneDialogue::Skip(bool ASingleSkip)
{
    if (!FStarted || !FCurrentItem || FCurrentItem->Kind() != TKorvaneDialogueItemKind::Flow) return;
    const TDialogueWatch self(this);
    TKorvaneDialogueItem* before = FCurrentItem;
    // The item skipped from is watched on its own, so the handler gets nil when it went or left
    // the dialogue.
    const TDialogueWatch beforeWatch(before);
    TKorvaneDialogueItem* at = FCurrentItem;
    for (;;) {
        const TKorvaneDialogueItems children = at->GetAvailableItems();
        if (children.empty()) {
            // No enabled child below: the whole dialogue stops.
            Stop();
            break;
        }
        // The walk always takes the first enabled child.
        TKorvaneDialogueItem* child = children.front();
        if (ASingleSkip || child->Kind() != TKorvaneDialogueItemKind::Flow) {
            StartItem(child);
            break;
        }
        at = child;
    }
    // The handlers of the stop and the start may have freed the dialogue, or
    // freed or moved away the item it skipped from.
    if (self.Gone()) return;
    if (!StillOf(this, before, beforeWatch)) before = nullptr;
    // FCurrentItem may be nil here when the skip stopped the dialogue.
    if (TKorvaneDialogueSystem* system = DialogueSystem()) system->OnSkippedDialogue(this, before, FCurrentItem);
}

// Starts AItem as the current item, stopping the previous one first.
void TKorvaneDialogue::StartItem(TKorvaneDialogueItem* AItem)
{
    if (!AItem) throw Exception("invalid dialogue item - empty");
    if (AItem->GetDialogue() != this) throw Exception("invalid dialogue item - not belonging to this dialogue");
    // A Reference item is replaced by the item its Reference names, found anywhere in the
    // dialogue; the target is started as it is, even when it is a Reference too.
    if (AItem->Kind() == TKorvaneDialogueItemKind::Reference) {
        TKorvaneDialogueItem* target = FindItem(AItem->Reference());
        if (!target) throw Exception("invalid dialogue item - reference not found");
        AItem = target;
    }
    // Starting the current item again does nothing and runs no handler.
    if (AItem == FCurrentItem) return;
    // Handlers that start items from within StartItem nest; past MaxStartNesting levels this
    // throws.
    if (FStartNesting >= MaxStartNesting) throw Exception("dialogue items start each other too deeply");
    const TDialogueWatch self(this);
    const TDialogueWatch item(AItem);
    // The level lasts until return and is undone only while the dialogue exists.
    const TNestingLevel level(FStartNesting, self);
    if (FStarted && FCurrentItem) {
        // The previous item is stopped shallowly, its children untouched.
        FCurrentItem->Stop(false);
        // The stop's handlers may have freed this dialogue, or freed or moved
        // away the item (or a parent of it): a dialogue runs its own items only.
        if (self.Gone()) return;
        // Cleared before the check so a stopped item is not left current when the new one went.
        FCurrentItem = nullptr;
        if (!StillOf(this, AItem, item)) return;
    }
    // Set before AItem's Start, so the item's own 'no current item' rule does not apply.
    FCurrentItem = AItem;
    AItem->Start();
    if (self.Gone()) return;
    // Reports whether the item now current can be skipped, that is whether it is Flow; handlers of
    // Start may have changed it.
    if (TKorvaneDialogueSystem* system = DialogueSystem())
        system->OnSkipAvailability(this, FCurrentItem,
                                   FCurrentItem && FCurrentItem->Kind() == TKorvaneDialogueItemKind::Flow);
}

// Accepts only an Answer; nil or any other kind is ignored.
void TKorvaneDialogue::SelectItem(TKorvaneDialogueItem* AItem)
{
    if (!AItem || AItem->Kind() != TKorvaneDialogueItemKind::Answer) return;
    const TDialogueWatch self(this);
    const TDialogueWatch answer(AItem);
    // When the answer's parent is an item, every enabled Answer under it is stopped shallowly, the
    // chosen one included; a parent that is the dialogue stops nothing.
    if (auto* question = dynamic_cast<TKorvaneDialogueItem*>(AItem->GetParent())) {
        question->StopItems(TKorvaneDialogueItemKind::Answer);
        // The answers' handlers may have freed the dialogue or taken the answer away.
        if (self.Gone() || !StillOf(this, AItem, answer)) return;
    }
    // The answer's first enabled child is started next; an answer with none stops the dialogue.
    const TKorvaneDialogueItems children = AItem->GetAvailableItems();
    if (!children.empty()) StartItem(children.front());
    else Stop();
}

// First character with this ident, in collection order.
TKorvaneDialogueCharacter* TKorvaneDialogue::FindCharacterById(std::string_view AId) const
{
    for (int i = 0; i < FCharacters->Count(); ++i)
        if (FCharacters->Items(i)->Ident() == AId) return FCharacters->Items(i);
    return nullptr;
}

// First character with this name; names need not be unique.
TKorvaneDialogueCharacter* TKorvaneDialogue::FindCharacterByName(std::string_view AName) const
{
    for (int i = 0; i < FCharacters->Count(); ++i)
        if (FCharacters->Items(i)->Name() == AName) return FCharacters->Items(i);
    return nullptr;
}

// ---------------------------------------------------------------- item

TKorvaneDialogueItem::TKorvaneDialogueItem(TCollection* ACollection) : TKorvaneDialogueParentItem(ACollection)
{
    // An item may be made only in a custom collection.
    if (!dynamic_cast<TKorvaneDialogueCustomCollection*>(ACollection))
        throw Exception(Format("invalid collection type - TKorvaneDialogueCustomCollection expected, but %s found",
                               ClassNameOf(ACollection)));
    SetIdent(DialogueDefaultIdent(ClassName()));
    // Text and events are made after the check, so a rejected item owns neither.
    FText.reset(new TKorvaneLanguageMap());
    FEvents.reset(new TKorvaneDialogueItemEventCollection(this));
}

// The timer's handler captures the item by address; the item frees the timer first in
// BeforeDestruction.
TTimer* TKorvaneDialogueItem::ExecTimer() const
{
    // Made on first use: a file of many items loads without a timer per item.
    if (!FExecTimer) {
        auto* self = const_cast<TKorvaneDialogueItem*>(this);
        FExecTimer.reset(new TTimer(nullptr));
        FExecTimer->SetEnabled(false);
        // A new timer is disabled with the idle interval until Start sets the display time.
        FExecTimer->SetInterval(IdleTimerInterval);
        FExecTimer->OnTimer = [self](TObject*) { self->ExecTimerElapsed(); };
    }
    return FExecTimer.get();
}

// Does nothing when no timer was made.
void TKorvaneDialogueItem::StopTimer()
{
    if (FExecTimer) FExecTimer->SetEnabled(false);
}

// The timer goes first so it cannot tick during teardown, then children and events, and last the
// dialogue forgets this item, found while it is still in its collection.
void TKorvaneDialogueItem::BeforeDestruction()
{
    FExecTimer.reset();
    ClearItems();
    FEvents.reset();
    // The dialogue must not keep a freed item as its current or paused one.
    Guarded(this, "BeforeDestruction", [&] {
        if (TKorvaneDialogue* dialogue = GetDialogue()) dialogue->Forget(this);
    });
    inherited::BeforeDestruction();
}

// False, without making one, when no timer exists.
bool TKorvaneDialogueItem::TimerRunning() const { return FExecTimer && FExecTimer->Enabled(); }

// The owner of the item's collection: an item or a dialogue; nil when the item is in no
// collection.
TPersistent* TKorvaneDialogueItem::GetParent() const { return Collection() ? Collection()->GetOwner() : nullptr; }

// Walks up through the collection; nil when there is none.
TKorvaneDialogue* TKorvaneDialogueItem::GetDialogue() const
{
    auto* c = dynamic_cast<TKorvaneDialogueCustomCollection*>(Collection());
    return c ? c->Dialogue() : nullptr;
}

// Resolved lazily, by ident first and then by name; a failed lookup is not cached, so the next
// call tries again.
TKorvaneDialogueCharacter* TKorvaneDialogueItem::GetCharacterRef()
{
    if (!FCharacterRef && !FCharacter.empty())
        if (TKorvaneDialogue* dialogue = GetDialogue()) {
            FCharacterRef = dialogue->FindCharacterById(FCharacter);
            if (!FCharacterRef) FCharacterRef = dialogue->FindCharacterByName(FCharacter);
        }
    return FCharacterRef;
}

// The character must share the item's system; with no system both must be in the same dialogue. An
// item of dialogue D1 and a character of D2, neither in a system, throw "another dialogue".
void TKorvaneDialogueItem::SetCharacterRef(TKorvaneDialogueCharacter* AValue)
{
    if (AValue) {
        const TKorvaneDialogueSystem* system = DialogueSystem();
        // An item of no dialogue has no characters: nothing would forget one freed.
        if (AValue->DialogueSystem() != system || (!system && (!GetDialogue() || AValue->Dialogue() != GetDialogue())))
            throw EInvalidOperation(Format("SetCharacterRef: character \"%s\" belongs to another %s",
                                           AValue->Ident().c_str(), system ? "dialogue system" : "dialogue"));
    }
    FCharacterRef = AValue;
    // The text follows the reference as its ident, so the two agree; nil clears both.
    FCharacter = AValue ? AValue->Ident() : std::string();
}

// The text is kept even when no character matches yet, so a later GetCharacterRef can still
// resolve it.
void TKorvaneDialogueItem::SetCharacter(const std::string& AValue)
{
    FCharacter = AValue;
    FCharacterRef = nullptr;
    if (!AValue.empty()) GetCharacterRef();
}

// Falls back from the set display name to the character's name, then to the class name.
std::string TKorvaneDialogueItem::GetDisplayName() const
{
    if (!FDisplayName.empty()) return FDisplayName;
    if (TKorvaneDialogueCharacter* c = const_cast<TKorvaneDialogueItem*>(this)->GetCharacterRef()) return c->Name();
    return ClassName();
}

TKorvaneDialogueCustomItem* TKorvaneDialogueItem::Clone(TCollection* ACollection) const
{
    return InitializeObject(new TKorvaneDialogueItem(ACollection), [&](auto* i) { i->Assign(this); });
}

// Copies the item's own fields; the run state and the timer are not copied, so a clone is not
// started.
void TKorvaneDialogueItem::Assign(const TPersistent* ASource)
{
    inherited::Assign(ASource);
    const auto* source = dynamic_cast<const TKorvaneDialogueItem*>(ASource);
    if (!source) return;
    FKind = source->FKind;
    FDisplayName = source->FDisplayName;
    FReference = source->FReference;
    FDisplayTime = source->FDisplayTime;
    FCharacter = source->FCharacter;
    // The reference is cleared so the clone resolves its character in its own dialogue from the
    // copied text.
    FCharacterRef = nullptr;
    // Events are appended as clones and texts merged, like the other collections and maps.
    for (int i = 0; i < source->FEvents->Count(); ++i) source->FEvents->Items(i)->Clone(FEvents.get());
    for (const auto& [code, text] : source->FText->Pairs()) FText->AddOrSetValue(code, text);
}

// Enabled events with this trigger, in collection order.
std::vector<TKorvaneDialogueItemEvent*> TKorvaneDialogueItem::GetAvailableEvents(
    TKorvaneDialogueEventTrigger ATrigger) const
{
    std::vector<TKorvaneDialogueItemEvent*> result;
    for (int i = 0; i < FEvents->Count(); ++i) {
        TKorvaneDialogueItemEvent* e = FEvents->Items(i);
        if (e->Enabled() && e->Trigger() == ATrigger) result.push_back(e);
    }
    return result;
}

// First event with this ident.
TKorvaneDialogueItemEvent* TKorvaneDialogueItem::FindEventById(std::string_view AId) const
{
    for (int i = 0; i < FEvents->Count(); ++i)
        if (FEvents->Items(i)->Ident() == AId) return FEvents->Items(i);
    return nullptr;
}

// The text in the system's language, else the fallbacks of CurrentText.
std::string TKorvaneDialogueItem::GetCurrentText() const { return CurrentText(FText.get(), DialogueSystem()); }

// Runs a list taken before the first event; later events are skipped once the item went, and after
// a move only those still in this item run.
void TKorvaneDialogueItem::ExecuteEvents(TKorvaneDialogueEventTrigger ATrigger)
{
    const TDialogueWatch self(this);
    for (TKorvaneDialogueItemEvent* e : GetAvailableEvents(ATrigger)) {
        // An earlier event's handlers may have freed the item or the event.
        if (self.Gone()) return;
        if (!self.Moved() || StillIn(FEvents.get(), e)) e->Execute();
    }
}

// Does nothing while started. Order: begin handler, display timer and timeout handler, then
// OnBegin events.
void TKorvaneDialogueItem::Start()
{
    if (FStarted) return;
    FStarted = true;
    TKorvaneDialogue* dialogue = GetDialogue();
    // The item becomes current only when the dialogue has none; StartItem sets it first for its
    // own starts.
    if (dialogue && !dialogue->FCurrentItem) dialogue->FCurrentItem = this;
    const TDialogueWatch self(this);
    TKorvaneDialogueSystem* system = DialogueSystem();
    if (system && system->OnBeginDialogueItem) {
        system->OnBeginDialogueItem(this, GetAvailableItems());
        // The handler may have freed the item, or moved it to another system.
        if (self.Gone()) return;
        // After a move the item may belong to another system, whose handlers then get the timeout.
        if (self.Moved()) system = DialogueSystem();
    }
    // Any earlier timer is stopped before the new display time starts.
    StopTimer();
    // A display time of 0 or less starts no timer and calls no timeout handler.
    if (FDisplayTime > 0) {
        ExecTimer()->SetInterval(FDisplayTime);
        ExecTimer()->SetEnabled(true);
        if (system) {
            system->OnBeginItemTimeout(this, FDisplayTime);
            if (self.Gone()) return;
        }
    }
    ExecuteEvents(TKorvaneDialogueEventTrigger::OnBegin);
}

// The timer is stopped first so it ticks only once. Then come the timeout handler and the
// OnTimeout events, and last the step for the item's kind.
void TKorvaneDialogueItem::ExecTimerElapsed()
{
    StopTimer();
    // Each handler may free the item (its timer then goes after its tick).
    const TDialogueWatch self(this);
    if (TKorvaneDialogueSystem* system = DialogueSystem()) system->OnEndItemTimeout(this);
    if (self.Gone()) return;
    ExecuteEvents(TKorvaneDialogueEventTrigger::OnTimeout);
    if (self.Gone()) return;
    switch (FKind) {
    case TKorvaneDialogueItemKind::Question:
        // A timed-out question stops itself without starting any answer.
        Stop(false);
        break;
    case TKorvaneDialogueItemKind::Flow: {
        // A Flow item starts its first enabled child; StartItem stops this item when it is
        // current, and the Stop that follows then does nothing. With no children at all, Stop also
        // stops the dialogue.
        const TKorvaneDialogueItems children = GetAvailableItems();
        if (!children.empty())
            if (TKorvaneDialogue* dialogue = GetDialogue()) dialogue->StartItem(children.front());
        if (self.Gone()) return;
        Stop(false);
        break;
    }
    case TKorvaneDialogueItemKind::Reference:
        // A Reference starts its target; this item is stopped only when StartItem finds it
        // current.
        if (TKorvaneDialogue* dialogue = GetDialogue())
            if (TKorvaneDialogueItem* target = dialogue->FindItem(FReference)) dialogue->StartItem(target);
        break;
    // Other kinds only run their handlers and events.
    default:
        break;
    }
}

// Stops children first when deep; the timer is stopped even when the item is not started. Then
// come the OnEnd events, the end handler for each event and the item's end handler.
void TKorvaneDialogueItem::Stop(bool ADeep)
{
    // Each stop runs handlers, which may free or move this item, its
    // children or its dialogue.
    const TDialogueWatch self(this);
    if (ADeep)
        for (int i = 0; i < Items()->Count(); ++i) {
            Items()->Items(i)->Stop(true);
            if (self.Gone()) return;
        }
    StopTimer();
    // Only a started item runs the end handlers, so stopping twice runs them once.
    if (!FStarted) return;
    FStarted = false;
    ExecuteEvents(TKorvaneDialogueEventTrigger::OnEnd);
    if (self.Gone()) return;
    StopEvents();
    if (self.Gone()) return;
    if (TKorvaneDialogueSystem* system = DialogueSystem()) {
        system->OnEndDialogueItem(this);
        if (self.Gone()) return;
    }
    // A Flow item with no children at all ends the dialogue; disabled children count here, so such
    // an item does not.
    if (FKind == TKorvaneDialogueItemKind::Flow && Items()->Count() == 0)
        if (TKorvaneDialogue* dialogue = GetDialogue()) dialogue->Stop();
}

// Stops, shallowly, the enabled children of AKind; after a move only those still among the items.
void TKorvaneDialogueItem::StopItems(TKorvaneDialogueItemKind AKind)
{
    const TDialogueWatch self(this);
    for (TKorvaneDialogueItem* child : GetAvailableItems()) {
        // An earlier child's handlers may have freed or moved this item or the child.
        if (self.Gone()) return;
        if ((!self.Moved() || StillIn(Items(), child)) && child->Kind() == AKind) child->Stop(false);
    }
}

// Calls the end handler for each enabled event, with nil as the second argument; stops at once
// without a system or handler.
void TKorvaneDialogueItem::StopEvents()
{
    const TDialogueWatch self(this);
    TKorvaneDialogueSystem* system = DialogueSystem();
    for (int i = 0; i < FEvents->Count(); ++i) {
        // A handler may free the item, or move it to another system.
        if (i > 0 && self.Moved()) system = DialogueSystem();
        if (!system || !system->OnEndDialogueItemEvent) return;
        if (FEvents->Items(i)->Enabled()) system->OnEndDialogueItemEvent(FEvents->Items(i), nullptr);
        if (self.Gone()) return;
    }
}

// Runs the parent item's pass over the children.
void TKorvaneDialogueItem::UnrefCharacter(TKorvaneDialogueCharacter* ACharacter)
{
    TKorvaneDialogueParentItem::UnrefCharacter(ACharacter);
}

// The reference is kept when its character belongs to the dialogue going along, or has the new
// home; otherwise it is dropped, but the text stays, so the item may resolve it again in its new
// dialogue.
void TKorvaneDialogueItem::KeepCharactersWithin(const TObject* AHome, const TKorvaneDialogue* AGoingAlong)
{
    if (FCharacterRef && !(AGoingAlong && FCharacterRef->Dialogue() == AGoingAlong) &&
        !(AHome && CharacterHome(FCharacterRef) == AHome))
        FCharacterRef = nullptr;
    TKorvaneDialogueParentItem::KeepCharactersWithin(AHome, AGoingAlong);
}

// ---------------------------------------------------------------- item event

TKorvaneDialogueItemEvent::TKorvaneDialogueItemEvent(TCollection* ACollection)
    : TKorvaneDialogueParameterizedItem(ACollection), FData(new TKorvaneLanguageMap())
{
    // Every new event gets a generated ident, which Assign may replace.
    SetIdent(DialogueDefaultIdent(ClassName()));
}

// Nil when the event is in no item's event collection.
TKorvaneDialogueItem* TKorvaneDialogueItemEvent::DialogueItem() const
{
    auto* c = dynamic_cast<TKorvaneDialogueItemEventCollection*>(Collection());
    return c ? c->DialogueItem() : nullptr;
}

// The event's system is its item's; nil without an item.
TKorvaneDialogueSystem* TKorvaneDialogueItemEvent::DialogueSystem() const
{
    TKorvaneDialogueItem* item = DialogueItem();
    return item ? item->DialogueSystem() : nullptr;
}

TKorvaneDialogueCustomItem* TKorvaneDialogueItemEvent::Clone(TCollection* ACollection) const
{
    return InitializeObject(new TKorvaneDialogueItemEvent(ACollection), [&](auto* e) { e->Assign(this); });
}

// The iteration count is copied as well, so a clone continues its source's count.
void TKorvaneDialogueItemEvent::Assign(const TPersistent* ASource)
{
    inherited::Assign(ASource);
    const auto* source = dynamic_cast<const TKorvaneDialogueItemEvent*>(ASource);
    if (!source) return;
    FOwnerEvent = source->FOwnerEvent;
    FKind = source->FKind;
    FTrigger = source->FTrigger;
    FScope = source->FScope;
    FIterations = source->FIterations;
    FIterationCount = source->FIterationCount;
    for (const auto& [code, text] : source->FData->Pairs()) FData->AddOrSetValue(code, text);
}

// The data in the system's language, else the fallbacks of CurrentText.
std::string TKorvaneDialogueItemEvent::GetCurrentData() const { return CurrentText(FData.get(), DialogueSystem()); }

// Empty or "self" (any case) gives the event; "ui" gives the item's UIElement; else an item of the
// dialogue with that ident; else a system variable of that name; else nil.
TObject* TKorvaneDialogueItemEvent::ResolveScope() const
{
    if (FScope.empty() || SameText(FScope, "self")) return const_cast<TKorvaneDialogueItemEvent*>(this);
    TKorvaneDialogueItem* item = DialogueItem();
    if (SameText(FScope, "ui")) return item ? item->UIElement() : nullptr;
    if (item)
        if (TKorvaneDialogue* dialogue = item->GetDialogue())
            if (TKorvaneDialogueItem* found = dialogue->FindItem(FScope)) return found;
    TKorvaneDialogueSystem* system = DialogueSystem();
    return system ? system->GetVariable(FScope) : nullptr;
}

// Runs the begin handler, which may mark the event handled, then counts iterations, then acts by
// kind. Nothing runs for a disabled event.
void TKorvaneDialogueItemEvent::Execute()
{
    if (!Enabled()) return;
    TObject* scope = ResolveScope();
    bool handled = false;
    if (TKorvaneDialogueSystem* system = DialogueSystem()) {
        const TDialogueWatch self(this);
        system->OnBeginDialogueItemEvent(this, scope, handled);
        // The handler may have freed the event (with its item), or freed or
        // moved what its scope named: the scope is looked up again.
        if (self.Gone()) return;
        // The scope is looked up again because the handler may have freed or moved it.
        scope = ResolveScope();
    }
    // With Iterations 3, the first two calls are treated as handled and the third runs, as does
    // every later one; 0 or less runs each time. Calls the handler handled are counted too.
    if (FIterations > 0) {
        ++FIterationCount;
        if (FIterationCount < FIterations) handled = true;
    }
    if (handled) return;
    TKorvaneDialogueItem* item = DialogueItem();
    if (!item) return;
    switch (FKind) {
    case TKorvaneDialogueEventKind::Method: {
        // For a Method event the data text in the current language names the method.
        const std::string method = GetCurrentData();
        if (!scope || method.empty()) return;
        // Both a "property" and a "value" parameter must exist; all parameter values are passed in
        // the map's order.
        if (!Parameters()->Contains("property") || !Parameters()->Contains("value")) return;
        std::vector<TValue> arguments;
        for (const auto& [name, value] : Parameters()->Pairs()) arguments.push_back(value);
        try {
            CallObjectMethod(scope, method, arguments);
        } catch (const std::exception& e) {
            // Failures are logged and not rethrown, so the run goes on.
            Log::d("dialogue event %s: method \"%s\" failed: %s", Ident(), method, e.what());
        }
        break;
    }
    case TKorvaneDialogueEventKind::ObjProperty: {
        if (!scope || Parameters()->Count() == 0) return;
        // Only the first parameter pair is set as a property on the scope.
        const auto& [name, value] = *Parameters()->Pairs().begin();
        try {
            SetObjectProperty(scope, name, value);
        } catch (const std::exception& e) {
            Log::d("dialogue event %s: property \"%s\" failed: %s", Ident(), name, e.what());
        }
        break;
    }
    case TKorvaneDialogueEventKind::Redirect:
        // The data text names the target item by ident, started through the item's dialogue.
        if (TKorvaneDialogue* dialogue = item->GetDialogue())
            if (TKorvaneDialogueItem* target = dialogue->FindItem(GetCurrentData())) dialogue->StartItem(target);
        break;
    // Misc and other kinds do nothing after the handler.
    default:
        break;
    }
}

// ---------------------------------------------------------------- the component

TKorvaneDialogueSystem::TKorvaneDialogueSystem(TComponent* AOwner)
    : TComponent(AOwner), FId(DialogueDefaultIdent(ClassName())), FDialogues(new TKorvaneDialogueCollection(this)),
      FVariables(new TKorvaneDialogueVariables())
{
}

// Variables go first; the dialogues are freed through reset, which nulls FDialogues before
// deleting, so characters calling UnrefCharacter during teardown find it empty.
void TKorvaneDialogueSystem::BeforeDestruction()
{
    FVariables.reset();
    FDialogues.reset();
    inherited::BeforeDestruction();
}

// Replaces an object already stored under the name.
void TKorvaneDialogueSystem::AddVariable(const std::string& AName, TObject* AObject)
{
    FVariables->AddOrSetValue(AName, AObject);
}

void TKorvaneDialogueSystem::RemoveVariable(std::string_view AName) { FVariables->Remove(AName); }

TObject* TKorvaneDialogueSystem::GetVariable(std::string_view AName) const { return FVariables->Find(AName); }

// The reader appends dialogues to those already present; call ClearDialogues first for a fresh
// load.
void TKorvaneDialogueSystem::LoadFromStream(TStream* AStream)
{
    TKorvaneDialogueReader reader;
    reader.AddFromStream(AStream, this);
}

void TKorvaneDialogueSystem::LoadFromFile(const std::string& AFileName)
{
    // The stream is closed at scope end, also when the reader throws.
    TFileStream stream(AFileName, fmOpenRead);
    LoadFromStream(&stream);
}

void TKorvaneDialogueSystem::SaveToStream(TStream* AStream)
{
    TKorvaneDialogueWriter writer;
    writer.SaveToStream(this, AStream);
}

void TKorvaneDialogueSystem::SaveToFile(const std::string& AFileName)
{
    // Writes through SaveFileReplacing with SaveToStream as its callback.
    SaveFileReplacing(AFileName, [this](TStream* AStream) { SaveToStream(AStream); });
}

void TKorvaneDialogueSystem::ClearVariables() { FVariables->Clear(); }

void TKorvaneDialogueSystem::ClearDialogues() { FDialogues->Clear(); }

// The Id becomes empty and the language is left as it is.
void TKorvaneDialogueSystem::ClearAll()
{
    FId.clear();
    ClearDialogues();
    ClearVariables();
}

void TKorvaneDialogueSystem::UnrefCharacter(TKorvaneDialogueCharacter* ACharacter)
{
    // Null only while BeforeDestruction frees the dialogues.
    if (!FDialogues) return; // going: the dialogues are being freed
    for (int i = 0; i < FDialogues->Count(); ++i) FDialogues->Items(i)->UnrefCharacter(ACharacter);
}

// A new system under AOwner filled by Assign, which reaches AssignTo.
TKorvaneDialogueSystem* TKorvaneDialogueSystem::Clone(TComponent* AOwner) const
{
    return InitializeObject(new TKorvaneDialogueSystem(AOwner), [&](auto* s) { s->Assign(this); });
}

// Dialogues are appended as clones, so assigning onto a filled system adds to its dialogues; the
// handlers are copied so the copy calls the same ones.
void TKorvaneDialogueSystem::AssignTo(TPersistent* ADest) const
{
    auto* dest = dynamic_cast<TKorvaneDialogueSystem*>(ADest);
    if (!dest) {
        inherited::AssignTo(ADest);
        return;
    }
    dest->FId = FId;
    dest->FLanguage = FLanguage;
    for (int i = 0; i < FDialogues->Count(); ++i) FDialogues->Items(i)->Clone(dest->FDialogues.get());
    for (const auto& [name, object] : FVariables->Pairs()) dest->FVariables->Add(name, object);
    dest->OnBeginDialogueItemEvent = OnBeginDialogueItemEvent;
    dest->OnEndDialogueItemEvent = OnEndDialogueItemEvent;
    dest->OnBeginDialogueItem = OnBeginDialogueItem;
    dest->OnEndDialogueItem = OnEndDialogueItem;
    dest->OnStartDialogue = OnStartDialogue;
    dest->OnStopDialogue = OnStopDialogue;
    dest->OnPauseDialogue = OnPauseDialogue;
    dest->OnSkippedDialogue = OnSkippedDialogue;
    dest->OnSkipAvailability = OnSkipAvailability;
    dest->OnBeginItemTimeout = OnBeginItemTimeout;
    dest->OnEndItemTimeout = OnEndItemTimeout;
}

// First dialogue with this ident, in collection order.
TKorvaneDialogue* TKorvaneDialogueSystem::FindDialogue(std::string_view AId) const
{
    for (int i = 0; i < FDialogues->Count(); ++i)
        if (FDialogues->Items(i)->Ident() == AId) return FDialogues->Items(i);
    return nullptr;
}

namespace units {
// Registers the system class.
void DialogueSystemInitialize() { RegisterClass<TKorvaneDialogueSystem>(); }
// Unregisters the same class.
void DialogueSystemFinalize() { UnRegisterClass(TKorvaneDialogueSystem::StaticClass()); }
} // namespace units

} // namespace korvane
