#pragma once
// The dialogue system: branching dialogues of nested items (questions,
// answers, flow items, references), the characters who speak them,
// multilingual texts, and events that fire when an item begins, ends or runs
// out of display time.
//
// The component shows nothing itself. It runs the dialogue logic and reports
// every step to the host through its eleven handlers, synchronously and in a
// fixed order; a handler may call back into the runtime. Text, image, audio,
// video, animation and timer events are the host's to carry out; method,
// property and redirect events the component carries out itself (methods
// and properties only when registered for dialogue use, see
// Korvane.Utils.Dialogue.Types.h).
//
// Everything runs on the main thread. An item's display time runs on a
// platform timer, which the application loop fires from the default clock.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Korvane.Utils.Dialogue.Types.h"
#include "Korvane.Utils.Language.h"
#include "Korvane.Utils.Parameters.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Classes.h"
#include "Platform.Math3D.h"

namespace korvane {

class TStream;
class TTimer;
class TKorvaneDialogueSystem;
class TKorvaneDialogue;
class TKorvaneDialogueItem;
class TKorvaneDialogueCharacter;
class TKorvaneDialogueItemEvent;
class TKorvaneDialogueParentItem;

using TKorvaneDialogueItems = std::vector<TKorvaneDialogueItem*>;

// ---------------------------------------------------------------- collections

// A collection owned by a dialogue system.
class TKorvaneDialogueSystemCollection : public TOwnedCollection {
    KORVANE_CLASS(TKorvaneDialogueSystemCollection, TOwnedCollection)
    TKorvaneDialogueSystemCollection(TPersistent* AOwner, TClass AItemClass) : TOwnedCollection(AOwner, AItemClass) {}
    TKorvaneDialogueSystem* DialogueSystem() const;

protected:
    // A dialogue moved to another system, or taken out: see the item collections.
    void ItemRemoved(TCollectionItem* AItem) override;
};

class TKorvaneDialogueCollection : public TKorvaneDialogueSystemCollection {
    KORVANE_CLASS(TKorvaneDialogueCollection, TKorvaneDialogueSystemCollection)
    explicit TKorvaneDialogueCollection(TKorvaneDialogueSystem* AOwner);
    TKorvaneDialogue* Items(int AIndex) const;
    TKorvaneDialogue* Add();
    // How the dialogues run, which their forms do not carry: whether each is
    // started and paused, its current and paused items, and which items are
    // started with how much of their display time left. A refused form read
    // puts it back on the dialogues read back in place of these (without
    // calling a handler), so that they go on where they were. A dialogue in
    // the middle of a step (the read made inside a handler of its item's
    // begin or end, its display time, its events, a skip or a stop) is read
    // back stopped instead: not started, with no item current or started.
    std::function<void()> KeepBeyondFormData() override;
};

// A collection owned by a dialogue (or, for items, by an item of one).
class TKorvaneDialogueCustomCollection : public TOwnedCollection {
    KORVANE_CLASS(TKorvaneDialogueCustomCollection, TOwnedCollection)
    TKorvaneDialogueCustomCollection(TPersistent* AOwner, TClass AItemClass) : TOwnedCollection(AOwner, AItemClass) {}
    virtual TKorvaneDialogue* Dialogue() const;
    TKorvaneDialogueSystem* DialogueSystem() const;

protected:
    // Characters are referred to within their dialogue system (or, without
    // one, their dialogue) only, and a dialogue runs items of its own only.
    // So what leaves for another system, dialogue or none takes nothing along:
    // a character is cleared from the items of the system it left; an item
    // (with its children) drops the characters it resolved outside its new
    // system, keeping their ids to resolve there; the dialogue it left forgets
    // it, and its children, as current or paused items.
    void ItemRemoved(TCollectionItem* AItem) override;
};

class TKorvaneDialogueCharacterCollection : public TKorvaneDialogueCustomCollection {
    KORVANE_CLASS(TKorvaneDialogueCharacterCollection, TKorvaneDialogueCustomCollection)
    explicit TKorvaneDialogueCharacterCollection(TKorvaneDialogue* AOwner);
    TKorvaneDialogueCharacter* Items(int AIndex) const;
    TKorvaneDialogueCharacter* Add();
};

class TKorvaneDialogueItemCollection : public TKorvaneDialogueCustomCollection {
    KORVANE_CLASS(TKorvaneDialogueItemCollection, TKorvaneDialogueCustomCollection)
    // AOwner: a dialogue or an item.
    explicit TKorvaneDialogueItemCollection(TKorvaneDialogueParentItem* AOwner);
    TKorvaneDialogueItem* Items(int AIndex) const;
    TKorvaneDialogueItem* Add();
    TPersistent* Parent() const { return GetOwner(); }
    // Raise "invalid owner of TKorvaneDialogueItem - GetDialogue() failed" (or
    // "... GetDialogueSystem() failed") for an owner that is neither.
    TKorvaneDialogue* Dialogue() const override;
};

class TKorvaneDialogueItemEventCollection : public TOwnedCollection {
    KORVANE_CLASS(TKorvaneDialogueItemEventCollection, TOwnedCollection)
    explicit TKorvaneDialogueItemEventCollection(TKorvaneDialogueItem* AOwner);
    TKorvaneDialogueItemEvent* Items(int AIndex) const;
    TKorvaneDialogueItemEvent* Add();
    TKorvaneDialogueItem* DialogueItem() const;

protected:
    // An event that leaves: what runs the item's events looks again.
    void ItemRemoved(TCollectionItem* AItem) override;
};

// ---------------------------------------------------------------- items

class TKorvaneDialogueCustomItem : public TCollectionItem {
    KORVANE_CLASS(TKorvaneDialogueCustomItem, TCollectionItem)
    explicit TKorvaneDialogueCustomItem(TCollection* ACollection);
    ~TKorvaneDialogueCustomItem() override;

    const std::string& Ident() const { return FIdent; }
    void SetIdent(const std::string& AValue) { FIdent = AValue; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    // The host's visual element for this item; not owned.
    TObject* UIElement() const { return FUIElement; }
    void SetUIElement(TObject* AValue) { FUIElement = AValue; }
    // The item's place in an editor.
    TPointF Position() const { return FPosition; }
    void SetPosition(const TPointF& AValue) { FPosition = AValue; }

    virtual TKorvaneDialogueSystem* DialogueSystem() const;
    // A new item of this class in ACollection with this item's state.
    virtual TKorvaneDialogueCustomItem* Clone(TCollection* ACollection) const = 0;
    void Assign(const TPersistent* ASource) override;

private:
    std::string FIdent;
    bool FEnabled = true;
    TObject* FUIElement = nullptr;
    TPointF FPosition;
};

class TKorvaneDialogueParameterizedItem : public TKorvaneDialogueCustomItem {
    KORVANE_CLASS(TKorvaneDialogueParameterizedItem, TKorvaneDialogueCustomItem)
    explicit TKorvaneDialogueParameterizedItem(TCollection* ACollection);

    TKorvaneDialogueParameters* Parameters() const { return FParameters.get(); }
    void AddParameter(const std::string& AName, const TValue& AValue) { FParameters->AddOrSetValue(AName, AValue); }
    TValue GetParameter(std::string_view AName) const { return FParameters->GetValue(AName); }
    void RemoveParameter(std::string_view AName) { FParameters->Remove(AName); }
    void Assign(const TPersistent* ASource) override;

private:
    TOwned<TKorvaneDialogueParameters> FParameters;
};

class TKorvaneDialogueParentItem : public TKorvaneDialogueParameterizedItem {
    KORVANE_CLASS(TKorvaneDialogueParentItem, TKorvaneDialogueParameterizedItem)
    explicit TKorvaneDialogueParentItem(TCollection* ACollection);

    TKorvaneDialogueItemCollection* Items() const { return FItems.get(); }
    // The enabled child items, in order.
    TKorvaneDialogueItems GetAvailableItems() const;
    void ClearItems();
    // This item when it is an item with that identifier, else the first match
    // of a depth-first search of the children; nil when none.
    virtual TKorvaneDialogueItem* FindItem(std::string_view AId);
    // The index among the direct children, else -1.
    int FindItemIndex(std::string_view AId) const;
    // Every descendant whose resolved character is ACharacter loses it.
    virtual void UnrefCharacter(TKorvaneDialogueCharacter* ACharacter);
    // This item (when it is a dialogue item) and every descendant drop their
    // resolved character, keeping its id, unless the character's system (or,
    // without one, dialogue) is AHome, or the character is one of AGoingAlong's.
    virtual void KeepCharactersWithin(const TObject* AHome, const TKorvaneDialogue* AGoingAlong);
    void Assign(const TPersistent* ASource) override;

protected:
    void BeforeDestruction() override;

private:
    TOwned<TKorvaneDialogueItemCollection> FItems;
};

class TKorvaneDialogueCharacter : public TKorvaneDialogueParameterizedItem {
    KORVANE_CLASS(TKorvaneDialogueCharacter, TKorvaneDialogueParameterizedItem)
    explicit TKorvaneDialogueCharacter(TCollection* ACollection);

    const std::string& Name() const { return FName; }
    void SetName(const std::string& AValue) { FName = AValue; }
    TKorvaneDialogue* Dialogue() const;
    TKorvaneDialogueCustomItem* Clone(TCollection* ACollection) const override;
    void Assign(const TPersistent* ASource) override;

protected:
    void BeforeDestruction() override;

private:
    std::string FName;
};

class TKorvaneDialogue : public TKorvaneDialogueParentItem {
    KORVANE_CLASS(TKorvaneDialogue, TKorvaneDialogueParentItem)
    // Raises "invalid collection type - TKorvaneDialogueSystemCollection
    // expected, but %s found" for another collection.
    explicit TKorvaneDialogue(TCollection* ACollection);

    TKorvaneDialogueItem* CurrentItem() const { return FCurrentItem; }
    bool Started() const { return FStarted; }
    bool Paused() const { return FPaused; }
    TKorvaneDialogueCharacterCollection* Characters() const { return FCharacters.get(); }
    const TKorvaneDialogueItems& PausedItems() const { return FPausedItems; }

    TKorvaneDialogueCustomItem* Clone(TCollection* ACollection) const override;
    void Assign(const TPersistent* ASource) override;

    virtual void Start();
    virtual void Stop();
    // A toggle: pauses the running display times, or lets them run again.
    virtual void Pause();
    virtual void Skip(bool ASingleSkip);
    // Items may start others from their events (redirects) and handlers;
    // more than MaxStartNesting starts inside one another raise Exception
    // "dialogue items start each other too deeply" rather than overflow the
    // stack on a file whose redirects go round in a circle.
    static constexpr int MaxStartNesting = 256;
    // The handlers of the item it stops may move or free AItem, a parent of
    // it or the dialogue: an item that is no longer this dialogue's then is
    // not started, and the dialogue is left without a current item.
    virtual void StartItem(TKorvaneDialogueItem* AItem);
    // The user picked an answer.
    virtual void SelectItem(TKorvaneDialogueItem* AItem);
    virtual TKorvaneDialogueCharacter* FindCharacterById(std::string_view AId) const;
    virtual TKorvaneDialogueCharacter* FindCharacterByName(std::string_view AName) const;

protected:
    void BeforeDestruction() override;

private:
    friend class TKorvaneDialogueItem;
    friend class TKorvaneDialogueCustomCollection;
    friend class TKorvaneDialogueCollection;
    // An item that goes or leaves, and its children, are no longer current or paused.
    void Forget(const TKorvaneDialogueItem* AItem);

    TKorvaneDialogueItem* FCurrentItem = nullptr;
    int FStartNesting = 0;
    bool FStarted = false;
    bool FPaused = false;
    TKorvaneDialogueItems FPausedItems;
    TOwned<TKorvaneDialogueCharacterCollection> FCharacters;
};

class TKorvaneDialogueItem : public TKorvaneDialogueParentItem {
    KORVANE_CLASS(TKorvaneDialogueItem, TKorvaneDialogueParentItem)
    // Raises "invalid collection type - TKorvaneDialogueCustomCollection
    // expected, but %s found" for another collection.
    explicit TKorvaneDialogueItem(TCollection* ACollection);

    TKorvaneDialogueItemKind Kind() const { return FKind; }
    void SetKind(TKorvaneDialogueItemKind AValue) { FKind = AValue; }
    const std::string& GetDisplayNameField() const { return FDisplayName; }
    void SetDisplayName(const std::string& AValue) override { FDisplayName = AValue; }
    // The display name, else the character's name, else the class name.
    std::string GetDisplayName() const;
    std::string DisplayName() const override { return GetDisplayName(); }
    const std::string& Reference() const { return FReference; }
    void SetReference(const std::string& AValue) { FReference = AValue; }
    // Milliseconds; 0 for no display time.
    int DisplayTime() const { return FDisplayTime; }
    void SetDisplayTime(int AValue) { FDisplayTime = AValue; }
    TKorvaneLanguageMap* Text() const { return FText.get(); }
    TKorvaneDialogueItemEventCollection* Events() const { return FEvents.get(); }
    bool Started() const { return FStarted; }
    // The timer of the display time (made on first use).
    TTimer* ExecTimer() const;

    virtual TPersistent* GetParent() const;
    virtual TKorvaneDialogue* GetDialogue() const;
    TKorvaneDialogue* Dialogue() const { return GetDialogue(); }
    // The resolved character; resolves Character by id, then by name.
    virtual TKorvaneDialogueCharacter* GetCharacterRef();
    // A character of this item's dialogue system (or, without a system, of
    // its dialogue): one freed there is forgotten here. Another's raises
    // EInvalidOperation; Character (its id) takes the system's own.
    virtual void SetCharacterRef(TKorvaneDialogueCharacter* AValue);
    virtual const std::string& GetCharacter() const { return FCharacter; }
    virtual void SetCharacter(const std::string& AValue);
    TKorvaneDialogueCharacter* CharacterRefField() const { return FCharacterRef; }
    // The display time ran out.
    virtual void ExecTimerElapsed();
    TKorvaneDialogueCustomItem* Clone(TCollection* ACollection) const override;
    void Assign(const TPersistent* ASource) override;
    // The enabled events of that trigger, in order.
    virtual std::vector<TKorvaneDialogueItemEvent*> GetAvailableEvents(TKorvaneDialogueEventTrigger ATrigger) const;
    virtual TKorvaneDialogueItemEvent* FindEventById(std::string_view AId) const;
    // The text of the system's language, else of "*", else of "en-us", else "".
    virtual std::string GetCurrentText() const;
    virtual void Start();
    virtual void Stop(bool ADeep);
    virtual void StopItems(TKorvaneDialogueItemKind AKind);
    virtual void StopEvents();
    void UnrefCharacter(TKorvaneDialogueCharacter* ACharacter) override;
    void KeepCharactersWithin(const TObject* AHome, const TKorvaneDialogue* AGoingAlong) override;

protected:
    void BeforeDestruction() override;

private:
    friend class TKorvaneDialogue;
    friend class TKorvaneDialogueCollection;
    void ExecuteEvents(TKorvaneDialogueEventTrigger ATrigger);
    bool TimerRunning() const;

    TKorvaneDialogueItemKind FKind = TKorvaneDialogueItemKind::Flow;
    std::string FDisplayName;
    std::string FReference;
    int FDisplayTime = 0;
    TOwned<TKorvaneLanguageMap> FText;
    TOwned<TKorvaneDialogueItemEventCollection> FEvents;
    std::string FCharacter;
    TKorvaneDialogueCharacter* FCharacterRef = nullptr;
    bool FStarted = false;
    mutable TOwned<TTimer> FExecTimer;
    void StopTimer();
};

class TKorvaneDialogueItemEvent : public TKorvaneDialogueParameterizedItem {
    KORVANE_CLASS(TKorvaneDialogueItemEvent, TKorvaneDialogueParameterizedItem)
    explicit TKorvaneDialogueItemEvent(TCollection* ACollection);

    const std::string& OwnerEvent() const { return FOwnerEvent; }
    void SetOwnerEvent(const std::string& AValue) { FOwnerEvent = AValue; }
    TKorvaneDialogueEventKind Kind() const { return FKind; }
    void SetKind(TKorvaneDialogueEventKind AValue) { FKind = AValue; }
    TKorvaneDialogueEventTrigger Trigger() const { return FTrigger; }
    void SetTrigger(TKorvaneDialogueEventTrigger AValue) { FTrigger = AValue; }
    const std::string& Scope() const { return FScope; }
    void SetScope(const std::string& AValue) { FScope = AValue; }
    TKorvaneLanguageMap* Data() const { return FData.get(); }
    int Iterations() const { return FIterations; }
    void SetIterations(int AValue) { FIterations = AValue; }
    int IterationCount() const { return FIterationCount; }
    TKorvaneDialogueItem* DialogueItem() const;
    TKorvaneDialogueSystem* DialogueSystem() const override;

    TKorvaneDialogueCustomItem* Clone(TCollection* ACollection) const override;
    void Assign(const TPersistent* ASource) override;
    // The data text of the system's language, else of "*", else of "en-us", else "".
    std::string GetCurrentData() const;
    // The scope object: the event itself (empty or "self"), the item's UI
    // element ("ui"), the dialogue's item of that identifier, else the
    // system's variable of that name; nil when none.
    TObject* ResolveScope() const;
    // Runs the event (enabled events only): the host's handler first, then,
    // unless it handled the event or the iterations are not reached yet, the
    // built-in action of method, property and redirect events. Failures of
    // methods and properties go to the debug log.
    virtual void Execute();

private:
    std::string FOwnerEvent;
    TKorvaneDialogueEventKind FKind = TKorvaneDialogueEventKind::Misc;
    TKorvaneDialogueEventTrigger FTrigger = TKorvaneDialogueEventTrigger::OnBegin;
    std::string FScope;
    TOwned<TKorvaneLanguageMap> FData;
    int FIterations = 0;
    int FIterationCount = 0;
};

// ---------------------------------------------------------------- the component

class TKorvaneDialogueSystem : public TComponent {
    KORVANE_CLASS(TKorvaneDialogueSystem, TComponent)
    explicit TKorvaneDialogueSystem(TComponent* AOwner);

    const std::string& Id() const { return FId; }
    void SetId(const std::string& AValue) { FId = AValue; }
    // A language id of the code table.
    int Language() const { return FLanguage; }
    void SetLanguage(int AValue) { FLanguage = AValue; }
    std::string LanguageName() const { return LanguageIdToCode(FLanguage); }
    TKorvaneDialogueCollection* Dialogues() const { return FDialogues.get(); }
    TKorvaneDialogueVariables* Variables() const { return FVariables.get(); }

    TEvent<TKorvaneDialogueItemEvent*, TObject*, bool&> OnBeginDialogueItemEvent;
    TEvent<TKorvaneDialogueItemEvent*, TObject*> OnEndDialogueItemEvent;
    TEvent<TKorvaneDialogueItem*, const TKorvaneDialogueItems&> OnBeginDialogueItem;
    TEvent<TKorvaneDialogueItem*> OnEndDialogueItem;
    TEvent<TKorvaneDialogue*, const TKorvaneDialogueItems&> OnStartDialogue;
    TEvent<TKorvaneDialogue*> OnStopDialogue;
    TEvent<TKorvaneDialogue*> OnPauseDialogue;
    TEvent<TKorvaneDialogue*, TKorvaneDialogueItem*, TKorvaneDialogueItem*> OnSkippedDialogue;
    TEvent<TKorvaneDialogue*, TKorvaneDialogueItem*, bool> OnSkipAvailability;
    TEvent<TKorvaneDialogueItem*, int> OnBeginItemTimeout;
    TEvent<TKorvaneDialogueItem*> OnEndItemTimeout;

    virtual void AddVariable(const std::string& AName, TObject* AObject);
    virtual void RemoveVariable(std::string_view AName);
    virtual TObject* GetVariable(std::string_view AName) const;
    // Reads a dialogue file: its dialogues are appended, Id and Language replaced.
    virtual void LoadFromStream(TStream* AStream);
    virtual void LoadFromFile(const std::string& AFileName);
    virtual void SaveToStream(TStream* AStream);
    // Replaces the file only once the whole text is made (a failed save leaves it as it was).
    virtual void SaveToFile(const std::string& AFileName);
    virtual void ClearVariables();
    virtual void ClearDialogues();
    virtual void ClearAll();
    virtual void UnrefCharacter(TKorvaneDialogueCharacter* ACharacter);

    // A new system owned by AOwner with this one's state.
    TKorvaneDialogueSystem* Clone(TComponent* AOwner) const;
    TKorvaneDialogue* FindDialogue(std::string_view AId) const;

protected:
    void AssignTo(TPersistent* ADest) const override;
    void BeforeDestruction() override;

private:
    std::string FId;
    int FLanguage = 0;
    TOwned<TKorvaneDialogueCollection> FDialogues;
    TOwned<TKorvaneDialogueVariables> FVariables;
};

// A default identifier: the class name, "_" and a number from 0 to 9999.
std::string DialogueDefaultIdent(std::string_view AClassName);

// An item's place in a form: "(x,y)", each in the "en-US" general format with
// up to 15 digits; and the place such a text gives, starting from APosition
// (a coordinate that does not parse keeps its value and the ones after it).
std::string DialogueFormPositionText(const TPointF& APosition);
TPointF DialogueFormPosition(std::string_view AText, TPointF APosition);

} // namespace korvane
