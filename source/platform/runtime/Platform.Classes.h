#pragma once
// The object model: TObject, TPersistent, TComponent (ownership, names, free
// notifications, component state) and collections of items.
//
// Objects are destroyed through Free(): it marks the object as destroying,
// runs BeforeDestruction() while the object is still its most-derived type
// (so destroy-time work lives in overrides, which call the inherited one
// last), then deletes it. For a component the inherited BeforeDestruction()
// tells every component linked by FreeNotification that it goes (opRemove),
// frees the components it owns and leaves its owner. Free() never throws: a
// failure of destroy-time work goes to the debug log and the object is still
// deleted. Objects handled by Free() must have been created with new.
//
// Deleting a component directly (delete, std::unique_ptr) still notifies,
// frees the owned components and leaves the owner, but from ~TComponent, when
// the derived parts are already gone; prefer Free().
//
// Every class that wants a metaclass (registration, factories, property table)
// declares itself with KORVANE_CLASS(ThisClass, ParentClass) in its body and
// defines its StaticClass() with TClassInfo (Platform.ClassRegistry.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Platform.SysUtils.h"

namespace korvane {

class TMetaClass;
// A class reference: the metaclass object of a class.
using TClass = const TMetaClass*;

class EListError : public Exception { using Exception::Exception; };
class EComponentError : public Exception { using Exception::Exception; };
class EFilerError : public EStreamError { using EStreamError::EStreamError; };
class EClassNotFound : public EFilerError { using EFilerError::EFilerError; };

// A set of the values of an enumeration with at most 64 values.
template <typename E>
class TSet {
    static_assert(std::is_enum_v<E>, "TSet holds enumeration values");

public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items)
    {
        for (E e : items) Include(e);
    }
    constexpr bool Contains(E e) const { return (FBits & Bit(e)) != 0; }
    constexpr TSet& Include(E e)
    {
        FBits |= Bit(e);
        return *this;
    }
    constexpr TSet& Exclude(E e)
    {
        FBits &= ~Bit(e);
        return *this;
    }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr TSet operator+(TSet o) const { return FromBits(FBits | o.FBits); }
    constexpr TSet operator-(TSet o) const { return FromBits(FBits & ~o.FBits); }
    constexpr TSet operator*(TSet o) const { return FromBits(FBits & o.FBits); }
    constexpr bool operator==(const TSet&) const = default;
    constexpr uint64_t Bits() const { return FBits; }

private:
    static constexpr uint64_t Bit(E e)
    {
        const auto i = static_cast<std::underlying_type_t<E>>(e);
        return (i >= 0 && i < 64) ? (uint64_t(1) << i) : 0;
    }
    static constexpr TSet FromBits(uint64_t b)
    {
        TSet s;
        s.FBits = b;
        return s;
    }
    uint64_t FBits = 0;
};

// Declares the metaclass members of a class; place it first in the class body
// (it leaves the access at public). `inherited` names the parent class.
#define KORVANE_CLASS(ThisClass, ParentClass)                                              \
public:                                                                                    \
    using inherited = ParentClass;                                                         \
    static constexpr const char* StaticClassName() { return #ThisClass; }                  \
    static ::korvane::TClass StaticClass();                                                \
    ::korvane::TClass ClassType() const override { return ThisClass::StaticClass(); }      \
    std::string ClassName() const override { return #ThisClass; }

class TObject {
public:
    static constexpr const char* StaticClassName() { return "TObject"; }
    static TClass StaticClass();

    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject();

    // The one destruction entry for heap objects (TOwned frees through it).
    // Asked for a component while the platform's call into the program runs
    // (see TFreeHold), wherever that call is made (also inside a wait that
    // serves the main-thread queue during a destruction), the free only marks
    // the component and waits for the end of that call. Asked while a
    // destruction runs, it deletes at once unless something beneath uses the
    // component or what its free takes along; then it waits likewise.
    // Destroying() answers true from the call on.
    void Free();
    bool Destroying() const { return FDestroying; }
    // True once a free of the object, or of one whose free frees it along
    // (its owner, its parent, theirs), has been asked for: the free marks
    // them all when it is asked, so the answer costs one read. Whatever calls
    // handlers calls none of an object that answers true.
    bool Freeing() const { return FFreeing.load(std::memory_order_relaxed); }
    // True while a free of the object waits for the end of the call it was
    // asked in: an owner or parent that frees it then frees it as any other.
    bool FreeWaiting() const { return FWaitSlot != 0; }

    // Appends the objects whose free frees this one along (a component's
    // owner, a tree object's parent): what a free waits for while something
    // beneath still uses one of those. Nothing by default.
    virtual void ListFreedAlongBy(std::vector<const TObject*>&) const {}

    // The class name as the design writes it ("TKorvaneMesh"); the registry
    // and streaming use it.
    virtual std::string ClassName() const { return "TObject"; }
    // The metaclass of the object's class (of the nearest class that declares one).
    virtual TClass ClassType() const { return StaticClass(); }
    bool InheritsFrom(TClass AClass) const;

protected:
    // Marks the object and everything its free frees along as freeing
    // (Freeing()); overrides mark what they free along, then call this.
    virtual void MarkFreeing() { FFreeing.store(true, std::memory_order_relaxed); }
    // Takes the mark back from an object that was going only along with
    // another and has left it (see TComponent::KeepAfterMove).
    void ClearFreeingMark() { FFreeing.store(false, std::memory_order_relaxed); }
    // Whether a free asked for during a call of the platform into the
    // program waits for that call's end (components); other objects (streams,
    // buffers) call no handlers and go at once.
    virtual bool DefersFree() const { return false; }
    // First step of Free(), before BeforeDestruction(): marks destroying state.
    virtual void MarkDestroying() {}
    // Runs before the object is deleted, while virtual calls still reach the
    // most-derived overrides.
    virtual void BeforeDestruction() {}

private:
    friend class TFreeHold;
    friend struct TFreeDrain;
    // MarkDestroying, BeforeDestruction and delete: what Free() does.
    void Destroy() noexcept;
    bool FDestroying = false;
    // Read by other threads (a bake asks whether its node goes).
    std::atomic<bool> FFreeing{false};
    // The waiting free's place in the calling thread's list, plus one; 0 when none waits.
    uint32_t FWaitSlot = 0;
};

// The one owned-pointer type for framework objects: frees through Free(), so
// destroy-time work in BeforeDestruction() runs on the most-derived object.
// Use it for every member, local or container slot that owns an object nobody
// else owns (components with an owner are freed by that owner instead).
// An interface of a framework object (one that gives its object by AsObject)
// is owned the same way.
struct TFreeObject {
    template <typename T>
    void operator()(T* AObject) const noexcept
    {
        if (!AObject) return;
        if constexpr (std::is_base_of_v<TObject, T>) AObject->Free();
        else AObject->AsObject()->Free();
    }
};
template <typename T>
using TOwned = std::unique_ptr<T, TFreeObject>;

template <typename T, typename... Args>
TOwned<T> MakeOwned(Args&&... AArgs)
{
    return TOwned<T>(new T(std::forward<Args>(AArgs)...));
}

namespace classes_detail {
// Logs the exception being handled as "<ERROR> Class.Operation: reason".
void LogGuardedFailure(const TObject* Who, const char* Operation) noexcept;
} // namespace classes_detail

// Runs work that must not stop the caller (destroy-time work): a failure goes
// to the debug log as "<ERROR> Class.Operation: reason" instead of propagating.
template <typename F>
void Guarded(const TObject* Who, const char* Operation, F&& Work) noexcept
{
    try {
        Work();
    } catch (...) {
        classes_detail::LogGuardedFailure(Who, Operation);
    }
}

// Runs ABody on AObject, just made, and answers it; frees the object when the
// body raises, so that a constructor body that fails leaves nothing behind.
template <typename T, typename Body>
T* InitializeObject(T* AObject, Body&& ABody)
{
    TScopeGuard free([AObject] { AObject->Free(); });
    ABody(AObject);
    free.Dismiss();
    return AObject;
}

class TPersistent : public TObject {
    KORVANE_CLASS(TPersistent, TObject)

    // Copies the state of Source; raises when the classes do not know each other.
    virtual void Assign(const TPersistent* Source);
    // The object this one belongs to (a component's owner, an item's collection).
    virtual TPersistent* GetOwner() const { return nullptr; }

protected:
    // Lets Dest copy from this object when Dest does not know the class.
    virtual void AssignTo(TPersistent* Dest) const;
};

class TComponent;

enum TOperation : uint8_t { opInsert, opRemove };

enum TComponentStateItem : uint8_t {
    csLoading,    // being read from a form resource; Loaded() ends it
    csDesigning,  // in the designer
    csDestroying, // Free() has begun
};
using TComponentState = TSet<TComponentStateItem>;

// True for a Pascal identifier: a letter or "_", then letters, digits and "_".
bool IsValidIdent(std::string_view Ident);

// Lives until the end of the expression that makes a component with new,
// that is until the component's last constructor has returned: from then on
// other threads may call the component (see TComponent::operator new).
class TComponentConstructionEnd {
public:
    TComponentConstructionEnd() = default;
    ~TComponentConstructionEnd();
    TComponentConstructionEnd(const TComponentConstructionEnd&) = delete;
    TComponentConstructionEnd& operator=(const TComponentConstructionEnd&) = delete;

private:
    friend class TComponent;
    mutable void* FBlock = nullptr;
};

class TComponent : public TPersistent {
    KORVANE_CLASS(TComponent, TPersistent)

    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    // A component enters its owner's list in its first (base) constructor,
    // while the constructors of its class still run. Made with new, it is
    // marked as under construction until the end of that expression, and
    // another thread's notifications pass it by until then (its virtual
    // functions are not in place yet). The default argument's temporary is
    // what ends with the expression.
    static void* operator new(std::size_t ASize, const TComponentConstructionEnd& AEnd = TComponentConstructionEnd());
    static void operator delete(void* ABlock) noexcept;
    // For a constructor that raises.
    static void operator delete(void* ABlock, const TComponentConstructionEnd& AEnd) noexcept;

    TComponent* Owner() const { return FOwner; }
    TPersistent* GetOwner() const override { return FOwner; }
    int ComponentCount() const;
    // The owned component at Index; raises EListError out of range.
    TComponent* Components(int Index) const;
    // This component's index in its owner's list, -1 without owner.
    int ComponentIndex() const;

    const std::string& Name() const { return FName; }
    // Raises EComponentError for a name that is not an identifier or that
    // another component of the same owner already has (letter case ignored).
    virtual void SetName(const std::string& NewName);
    // The owned component of that name (letter case ignored), nil when none;
    // the owner keeps an index of its components' names, so the lookup takes
    // the same time however many components it owns.
    TComponent* FindComponent(std::string_view AName) const;

    TComponentState ComponentState() const { return FComponentState; }
    // Designing state, for this component and (by default) all it owns.
    void SetDesigning(bool Value, bool SetChildren = true);
    // Loading state; form reading sets it before reading and Loaded() clears it.
    void SetLoading(bool Value);

    // Links this component and AComponent so that each is told
    // (Notification(x, opRemove)) when the other is destroyed.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    // Takes AComponent into the owned list (leaving its former owner);
    // raises for a duplicate name or an ownership cycle.
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);
    // Frees every owned component, the last first.
    void DestroyComponents();

    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t Value) { FTag = Value; }
    // A free object reference for the component's user; not owned, not tracked.
    TObject* TagObject() const { return FTagObject; }
    void SetTagObject(TObject* Value) { FTagObject = Value; }

    // Called after the component was read from a form resource, once all its
    // properties and references are in place; clears csLoading.
    virtual void Loaded();

    // The component this one is nested in within a form resource (a control's
    // parent); nil by default. Form reading calls SetParentComponent with the
    // component of the enclosing "object" block; by default nesting is ignored.
    virtual TComponent* GetParentComponent() const { return nullptr; }
    virtual void SetParentComponent(TComponent* AParent);
    // The components nested in this one, in the order it keeps them (a
    // control's children, which decides their drawing); form writing writes
    // them so. Nothing by default.
    virtual void ListChildComponents(std::vector<const TComponent*>&) const {}

    // Told when AComponent is inserted into or removed from this component's
    // owner tree (owned components and free-notification links). The default
    // drops the free-notification link of a removed component and passes the
    // notification on to the owned components: a removal to every one (none
    // while this component is being destroyed, as they all go with it and
    // their references to each other are cleared through free-notification
    // links), an insertion only to those that asked for it.
    virtual void Notification(TComponent* AComponent, TOperation Operation);

    // Asks to be told (Notification(x, opInsert)) of every component inserted
    // into the tree of this component's owner, this one's own tree included.
    // A component that does not ask costs its owner nothing at an insertion.
    void SetInsertNotification(bool Value);
    bool WantsInsertNotification() const { return FWantsInsertNotification; }

protected:
    // Marks the owned components too; the component's name is free for
    // another at once (a handler may free a component and make its successor).
    void MarkFreeing() override;
    // Called when the component has left an owner or a parent: one that was
    // going only along with what it left, and whose own free was not asked
    // for, stays (with what it owns and holds): it takes its events again.
    virtual void KeepAfterMove();
    void ListFreedAlongBy(std::vector<const TObject*>& AList) const override;
    bool DefersFree() const override { return true; }
    void MarkDestroying() override;
    // Sends opRemove to linked components, frees owned components and leaves
    // the owner. Overrides do their own work first, then call this.
    void BeforeDestruction() override;
    void ValidateRename(TComponent* AComponent, const std::string& CurName, const std::string& NewName) const;

private:
    void Cleanup() noexcept;
    void RemoveFreeNotifications() noexcept;
    // Whether this component and AComponent are linked by FreeNotification;
    // the ownership lock is held.
    bool FreeNotificationLinked(const TComponent* AComponent) const;
    void DetachFromOwner() noexcept;
    void NotifySafely(TComponent* Target, TComponent* AComponent, TOperation Operation) noexcept;
    // Enters AComponent among the owned components that pass insertions on,
    // and this component among its owner's, up the ownership chain.
    void AddInsertListener(TComponent* AComponent);
    void PassInsertion(TComponent* AComponent);
    // Takes AComponent out of the name index and the listeners.
    void Unlist(TComponent* AComponent) noexcept;
    static std::string NameKey(std::string_view AName);
    // The owned components as they are now, read under the ownership lock.
    std::vector<TComponent*> OwnedSnapshot() const;

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    // The owned components by name in lower case (named ones only).
    std::unordered_map<std::string, TComponent*> FNames;
    // The owned components that asked for insertions, or own some that did.
    std::vector<TComponent*> FInsertListeners;
    std::atomic<bool> FWantsInsertNotification{false};
    std::vector<TComponent*> FFreeNotifies;
    std::string FName;
    TComponentState FComponentState;
    intptr_t FTag = 0;
    TObject* FTagObject = nullptr;
    bool FCleanedUp = false;
    // Under the ownership lock: made with new and its constructors may still
    // run on FMadeBy; the block new returned for it.
    bool FConstructing = false;
    std::thread::id FMadeBy;
    void* FBlock = nullptr;

    friend class TComponentConstructionEnd;
    // Whether another thread may call AComponent now; the ownership lock is held.
    static bool Callable(const TComponent* AComponent);
    // Ends the mark of construction early (a raising constructor, destruction).
    void LeaveConstruction() noexcept;
};

// Tags the deferred-free scope of a call the platform's loop makes into the
// program (see TFreeHold).
struct TLoopCall {};

// A deferred-free scope. The platform opens one where it calls into the
// program (window events and paints, timers and frame ticks, posted and
// synchronized calls, modal loops' events), wherever that call is made: at
// the top of the loop, inside a modal loop, or inside a wait that serves the
// main-thread queue (a thread's join, a bake's wait), also when that wait
// runs in a destruction. Whatever goes on touching an object after calling
// a handler (a paint, an animation or bake step, a drag, a button's click,
// a modal loop) opens one that holds that object. A component freed while a
// scope is open on the thread is only marked (Freeing(), over everything
// its free frees along) and deleted when the call that asked for it
// returns, unless something beneath that call still uses it: a component
// an enclosing scope holds, or one under destruction further down the
// stack, or one its free takes along. Such a free waits for the end of the
// first call, scope or destruction beneath after which nothing uses it. So
// nothing freed by a handler is deleted while anything that called the
// handler still runs. A free asked inside a destruction (its override, a
// destructor, a notification, a modal loop it runs) goes with it at once,
// unless something beneath uses it so: then it waits the same way.
// Freeing() tells the caller whether what it holds is going: it then calls
// no more handlers and returns. Scopes are of the calling thread and nest; a
// hold inside another scope leaves its frees to the call around it.
class TFreeHold {
public:
    explicit TFreeHold(const TComponent* AComponent = nullptr) noexcept;
    TFreeHold(TLoopCall, const TComponent* AComponent = nullptr) noexcept;
    ~TFreeHold();
    TFreeHold(const TFreeHold&) = delete;
    TFreeHold& operator=(const TFreeHold&) = delete;

    // True once a free of the held component, or of one whose free frees it
    // along, has been asked for (or is under way).
    bool Freeing() const { return FObject && FObject->Freeing(); }

private:
    friend struct TFreeDrain;
    const TObject* FObject;
    TFreeHold* FOuter;
    // Where the frees asked for inside this scope begin in the thread's list.
    size_t FStart;
    // The destructions under way when a call of the loop began: inside the
    // call its frees wait again, whatever is being destroyed beneath it.
    int FOuterDestroying = 0;
    bool FLoopCall = false;
};

// How many frees the calling thread has let wait so far (see TFreeHold): a
// caller that reads it before and after a call knows whether the call freed
// something that is still there, going (Freeing()).
uint64_t WaitingFreeCount() noexcept;

class TCollection;

// An item of a TCollection; the collection owns it. Constructing an item with a
// collection appends it there; freeing it takes it out.
class TCollectionItem : public TPersistent {
    KORVANE_CLASS(TCollectionItem, TPersistent)

    explicit TCollectionItem(TCollection* ACollection);
    ~TCollectionItem() override;

    TCollection* Collection() const { return FCollection; }
    // Moves the item to another collection (nil: no collection, the caller owns it).
    void SetCollection(TCollection* Value);
    // While the item leaves its collection for another (SetCollection), the
    // collection it goes to: a collection's ItemRemoved tells a move from a
    // taking out by it. Nil at any other time.
    TCollection* MovingTo() const { return FMovingTo; }
    TPersistent* GetOwner() const override;
    int Index() const;
    void SetIndex(int Value);
    // A number unique within the collection, kept when the item moves in it.
    int ID() const { return FID; }
    virtual std::string DisplayName() const;
    virtual void SetDisplayName(const std::string& Value);

protected:
    void BeforeDestruction() override;
    // Tells the collection that this item (or, with AllItems, everything) changed.
    void Changed(bool AllItems);

private:
    friend class TCollection;
    TCollection* FCollection = nullptr;
    TCollection* FMovingTo = nullptr;
    int FID = 0;
};

// A list of items of one item class, owned by the collection.
class TCollection : public TPersistent {
    KORVANE_CLASS(TCollection, TPersistent)

    // AItemClass must descend from TCollectionItem and be creatable with a collection.
    explicit TCollection(TClass AItemClass);
    ~TCollection() override;

    TClass ItemClass() const { return FItemClass; }
    int Count() const { return int(FItems.size()); }
    // The item at Index; raises EListError out of range.
    TCollectionItem* Items(int Index) const;
    TCollectionItem* Add();
    TCollectionItem* Insert(int Index);
    void Delete(int Index);
    void Clear();
    TCollectionItem* FindItemID(int ID) const;
    // Replaces the items with copies of Source's (item by item through Assign).
    void Assign(const TPersistent* Source) override;

    // What the items hold beyond their form data: a form read keeps it before
    // it gives the collection, and a refused read, once it has read the items
    // back from their form data, calls what this answered to put it back.
    // Empty (the default): the form data is all the items hold.
    virtual std::function<void()> KeepBeyondFormData() { return {}; }

    // Change notifications are held back between BeginUpdate and EndUpdate.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

protected:
    void BeforeDestruction() override;
    // Called after a change: Item is the changed item, nil for the whole collection.
    virtual void Update(TCollectionItem* Item);
    // Item came into the collection (moved in, or made in it: then it is not
    // its most-derived type yet), or left it (moved: its MovingTo names where;
    // or taken out, or going: then it may be its most-derived type no longer).
    virtual void ItemAdded(TCollectionItem* Item);
    virtual void ItemRemoved(TCollectionItem* Item);
    void Changed();

private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* Item);
    void RemoveItem(TCollectionItem* Item);
    void ItemChanged(TCollectionItem* Item);

    TClass FItemClass;
    std::vector<TCollectionItem*> FItems;
    int FNextID = 0;
    int FUpdateCount = 0;
};

// A collection that knows the object it belongs to (GetOwner).
class TOwnedCollection : public TCollection {
    KORVANE_CLASS(TOwnedCollection, TCollection)

    TOwnedCollection(TPersistent* AOwner, TClass AItemClass);
    TPersistent* GetOwner() const override { return FOwner; }

private:
    TPersistent* FOwner;
};

// Components the application knows by name (forms, data modules): lookups
// registered here are asked in order of registration.
using TFindGlobalComponent = TComponent* (*)(std::string_view Name);
void RegisterFindGlobalComponentProc(TFindGlobalComponent AProc);
void UnregisterFindGlobalComponentProc(TFindGlobalComponent AProc);
// The first component a registered lookup finds; nil when none knows the name.
TComponent* FindGlobalComponent(std::string_view Name);
// An installable check whether a name is free among the global components;
// when set, it alone decides. Nil by default.
using TIsUniqueGlobalComponentName = bool (*)(std::string_view Name);
extern TIsUniqueGlobalComponentName IsUniqueGlobalComponentNameProc;
// Whether Name is free among the global components: the installed check when
// there is one, else no registered lookup knows the name.
bool IsUniqueGlobalComponentName(std::string_view Name);

} // namespace korvane
