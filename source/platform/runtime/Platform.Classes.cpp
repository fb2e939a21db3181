#include "Platform.Classes.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iterator>
#include <mutex>
#include <utility>

#include "Platform.ClassRegistry.h"
#include "Platform.Log.h"
#include "Platform.SysUtils.h"

namespace korvane {

namespace {

// Searches from the end: lists lose their last entries first (an owner frees
// its components the last first), which then costs nothing to find.
template <typename T>
void EraseOne(std::vector<T*>& List, T* Item)
{
    auto it = std::find(List.rbegin(), List.rend(), Item);
    if (it != List.rend()) List.erase(std::next(it).base());
}

// Guards every owner's component list and name index, and the free
// notification links: programs build components on worker threads (models
// loaded in the background into one owner), and two threads entering one
// owner's lists at once would lose or corrupt entries. Held only while the
// lists change, never while a component is told of a change (notifications
// run arbitrary code that may wait for another thread). Recursive: a rename
// validates through FindComponent.
std::recursive_mutex& OwnershipLock()
{
    static std::recursive_mutex lock;
    return lock;
}
using TOwnershipGuard = std::lock_guard<std::recursive_mutex>;

// The position of Item in List, -1 when it is not there.
template <typename T>
int IndexOf(const std::vector<T*>& List, const T* Item)
{
    auto it = std::find(List.begin(), List.end(), Item);
    return it == List.end() ? -1 : int(it - List.begin());
}

[[noreturn]] void ListIndexError(int Index)
{
    throw EListError(Format("List index out of bounds (%d)", Index));
}

} // namespace

// ---------------------------------------------------------------- TObject

namespace classes_detail {

void LogGuardedFailure(const TObject* Who, const char* Operation) noexcept
{
    try {
        throw;
    } catch (const std::exception& e) {
        try {
            Log::d("<ERROR> %s.%s: %s", Who->ClassName(), Operation, e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            Log::d("<ERROR> %s.%s: unknown exception", Who->ClassName(), Operation);
        } catch (...) {
        }
    }
}

} // namespace classes_detail

namespace {

// An object under destruction on the calling thread; they chain down the stack.
struct TDestruction {
    const TObject* Object;
    TDestruction* Outer;
};

// The calling thread's deferred-free scopes and the frees that wait for them.
struct TFrees {
    // The innermost open scope.
    TFreeHold* Innermost = nullptr;
    // The frees asked for while scopes were open, in the order asked; a slot
    // is cleared when its object goes before its free's turn. A call, scope
    // or destruction takes care of the slots from where its own began.
    std::vector<TObject*> Waiting;
    // Destructions under way on this thread since the innermost call of the
    // loop began: what they free goes with them, at once (it may point back
    // at what is being destroyed), unless something beneath still uses it. A
    // call of the loop made inside a destruction (a wait serving the queue)
    // counts from zero again.
    int Destroying = 0;
    // Every destruction under way on this thread, innermost first.
    TDestruction* Destructions = nullptr;
    // The frees let wait so far.
    uint64_t WaitedCount = 0;
    // What a free asked for inside a destruction finds used beneath it, and
    // what frees one of those along (kept to spare allocations per free; the
    // drain keeps its own list of what is used).
    std::vector<const TObject*> Used, Along;
};
thread_local TFrees GFrees;

} // namespace

// Deletes the waiting frees from a place in the list on, in the order asked,
// except those something beneath still uses: a component an open scope holds
// while it is going, one under destruction, and each whose free takes one
// of them along. Those stay for the call, scope or destruction beneath.
struct TFreeDrain {
    // What something beneath the drain uses now, with whatever frees it
    // along: without ADestructions, only what the open scopes hold.
    static void GatherUsed(std::vector<const TObject*>& AUsed, bool ADestructions = true)
    {
        TFrees& frees = GFrees;
        AUsed.clear();
        for (const TFreeHold* h = frees.Innermost; h; h = h->FOuter)
            if (h->FObject && h->FObject->Freeing()) AUsed.push_back(h->FObject);
        if (ADestructions)
            for (const TDestruction* d = frees.Destructions; d; d = d->Outer) AUsed.push_back(d->Object);
        std::vector<const TObject*>& along = frees.Along;
        for (size_t i = 0; i < AUsed.size(); ++i) {
            along.clear();
            AUsed[i]->ListFreedAlongBy(along);
            for (const TObject* o : along)
                if (std::find(AUsed.begin(), AUsed.end(), o) == AUsed.end()) AUsed.push_back(o);
        }
    }

    // Whether something beneath uses AObject now, marked as freeing, as the
    // drain judges a waiting free. What the innermost destruction frees
    // along (its own components and children) is looked for among what the
    // scopes hold only: the destructions around it are its owners and
    // parents, and walking them again for each would cost every free of a
    // tree the tree's depth.
    static bool Used(const TObject* AObject, std::vector<const TObject*>& AUsed)
    {
        const TFrees& frees = GFrees;
        bool along = false;
        if (frees.Destructions) {
            AUsed.clear();
            AObject->ListFreedAlongBy(AUsed);
            along = std::find(AUsed.begin(), AUsed.end(), frees.Destructions->Object) != AUsed.end();
        }
        GatherUsed(AUsed, !along);
        return std::find(AUsed.begin(), AUsed.end(), AObject) != AUsed.end();
    }

    static void From(size_t AStart)
    {
        TFrees& frees = GFrees;
        std::vector<const TObject*> used;
        bool known = false;
        for (size_t i = AStart; i < frees.Waiting.size(); ++i) {
            TObject* object = frees.Waiting[i];
            if (!object) continue;
            // Each free decides against what is held and going when its turn
            // comes: a deletion before it may have served calls (a thread's
            // join serving the queue) that freed what a scope beneath holds,
            // or moved components between owners.
            if (!known) {
                GatherUsed(used);
                known = true;
            }
            if (std::find(used.begin(), used.end(), object) != used.end()) continue;
            frees.Waiting[i] = nullptr;
            object->FWaitSlot = 0;
            // Each may free others that waited, and ask for more.
            object->Destroy();
            known = false;
        }
        while (frees.Waiting.size() > AStart && !frees.Waiting.back()) frees.Waiting.pop_back();
    }
};

TObject::~TObject()
{
    // Deleted without Free() while its free waited: nothing is left to free.
    if (FWaitSlot) GFrees.Waiting[FWaitSlot - 1] = nullptr;
}

void TObject::Free()
{
    TFrees& frees = GFrees;
    if (FDestroying) {
        // A free that waits goes on when a destruction asks for it again (the
        // destruction of its owner or parent frees it along), unless
        // something beneath still uses it; asked again by a handler it stays
        // as it is.
        if (!FWaitSlot || frees.Destroying == 0 || TFreeDrain::Used(this, frees.Used)) return;
        frees.Waiting[FWaitSlot - 1] = nullptr;
        FWaitSlot = 0;
        Destroy();
        return;
    }
    FDestroying = true;
    // Asked inside a call of the loop, the free waits for that call's end;
    // asked inside a destruction, only while something beneath uses the
    // object or what it frees along, as the drain decides each waiting free.
    if (frees.Innermost && DefersFree()) {
        MarkFreeing();
        if (frees.Destroying == 0 || TFreeDrain::Used(this, frees.Used)) {
            frees.Waiting.push_back(this);
            FWaitSlot = uint32_t(frees.Waiting.size());
            ++frees.WaitedCount;
            return;
        }
    }
    Destroy();
}

void TObject::Destroy() noexcept
{
    TFrees& frees = GFrees;
    const size_t start = frees.Waiting.size();
    TDestruction destruction{this, frees.Destructions};
    frees.Destructions = &destruction;
    ++frees.Destroying;
    Guarded(this, "Free()", [this] {
        if (!Freeing()) MarkFreeing();
        MarkDestroying();
        BeforeDestruction();
    });
    delete this;
    --frees.Destroying;
    frees.Destructions = destruction.Outer;
    // What calls served during the destruction freed and left for it (it
    // would have taken along what was being destroyed) goes now, unless
    // something further down still uses it.
    TFreeDrain::From(start);
}

uint64_t WaitingFreeCount() noexcept { return GFrees.WaitedCount; }

// ---------------------------------------------------------------- TFreeHold

TFreeHold::TFreeHold(const TComponent* AComponent) noexcept
    : FObject(AComponent), FOuter(GFrees.Innermost), FStart(GFrees.Waiting.size())
{
    GFrees.Innermost = this;
}

TFreeHold::TFreeHold(TLoopCall, const TComponent* AComponent) noexcept : TFreeHold(AComponent)
{
    FLoopCall = true;
    FOuterDestroying = std::exchange(GFrees.Destroying, 0);
}

TFreeHold::~TFreeHold()
{
    TFrees& frees = GFrees;
    frees.Innermost = FOuter;
    if (FLoopCall) frees.Destroying = FOuterDestroying;
    // A hold inside another scope leaves the frees to the call around it
    // (its callers may touch more than what they hold).
    else if (FOuter)
        return;
    TFreeDrain::From(FStart);
}

bool TObject::InheritsFrom(TClass AClass) const
{
    return ClassType()->InheritsFrom(AClass);
}

// ---------------------------------------------------------------- TPersistent

void TPersistent::Assign(const TPersistent* Source)
{
    if (Source) Source->AssignTo(this);
    else throw EConvertError("Cannot assign a nil to a " + ClassName());
}

void TPersistent::AssignTo(TPersistent* Dest) const
{
    throw EConvertError("Cannot assign a " + ClassName() + " to a " + (Dest ? Dest->ClassName() : std::string("nil")));
}

// ---------------------------------------------------------------- TComponent

bool IsValidIdent(std::string_view Ident)
{
    if (Ident.empty()) return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(Ident[0])) return false;
    return std::all_of(Ident.begin() + 1, Ident.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

namespace {

// The blocks this thread's new-expressions of components allocated and whose
// component has not yet begun its construction.
struct TPendingBlock {
    void* Block;
    std::size_t Size;
};
thread_local std::vector<TPendingBlock> GPendingComponentBlocks;

// Components under construction by block, under the ownership lock.
std::unordered_map<void*, TComponent*>& ConstructingComponents()
{
    static std::unordered_map<void*, TComponent*> components;
    return components;
}

} // namespace

void* TComponent::operator new(std::size_t ASize, const TComponentConstructionEnd& AEnd)
{
    void* block = ::operator new(ASize);
    AEnd.FBlock = block;
    GPendingComponentBlocks.push_back({block, ASize});
    return block;
}

void TComponent::operator delete(void* ABlock) noexcept { ::operator delete(ABlock); }

void TComponent::operator delete(void* ABlock, const TComponentConstructionEnd& AEnd) noexcept
{
    AEnd.FBlock = nullptr;
    std::erase_if(GPendingComponentBlocks, [&](const TPendingBlock& APending) { return APending.Block == ABlock; });
    ::operator delete(ABlock);
}

TComponentConstructionEnd::~TComponentConstructionEnd()
{
    if (!FBlock) return;
    std::erase_if(GPendingComponentBlocks, [&](const TPendingBlock& APending) { return APending.Block == FBlock; });
    TOwnershipGuard guard(OwnershipLock());
    auto& constructing = ConstructingComponents();
    const auto it = constructing.find(FBlock);
    if (it == constructing.end()) return;
    it->second->FConstructing = false;
    it->second->FBlock = nullptr;
    constructing.erase(it);
}

bool TComponent::Callable(const TComponent* AComponent)
{
    return !AComponent->FConstructing || AComponent->FMadeBy == std::this_thread::get_id();
}

TComponent::TComponent(TComponent* AOwner)
{
    // Made with new on this thread: under construction until that expression ends.
    const auto* here = reinterpret_cast<const char*>(this);
    for (auto it = GPendingComponentBlocks.rbegin(); it != GPendingComponentBlocks.rend(); ++it) {
        const auto* block = static_cast<const char*>(it->Block);
        if (here < block || here >= block + it->Size) continue;
        TOwnershipGuard guard(OwnershipLock());
        FConstructing = true;
        FMadeBy = std::this_thread::get_id();
        FBlock = it->Block;
        ConstructingComponents()[FBlock] = this;
        GPendingComponentBlocks.erase(std::next(it).base());
        break;
    }
    try {
        if (AOwner) AOwner->InsertComponent(this);
    } catch (...) {
        LeaveConstruction();
        throw;
    }
}

void TComponent::LeaveConstruction() noexcept
{
    TOwnershipGuard guard(OwnershipLock());
    if (!FConstructing) return;
    ConstructingComponents().erase(FBlock);
    FConstructing = false;
    FBlock = nullptr;
}

TComponent::~TComponent()
{
    LeaveConstruction();
    // Reached without Free() (delete, unique_ptr, a throwing constructor of a
    // subclass): do the component's part of destruction here.
    if (!FCleanedUp) {
        FComponentState.Include(csDestroying);
        Cleanup();
    }
}

int TComponent::ComponentCount() const
{
    TOwnershipGuard guard(OwnershipLock());
    return int(FComponents.size());
}

TComponent* TComponent::Components(int Index) const
{
    TOwnershipGuard guard(OwnershipLock());
    if (Index < 0 || size_t(Index) >= FComponents.size()) ListIndexError(Index);
    return FComponents[size_t(Index)];
}

int TComponent::ComponentIndex() const
{
    TOwnershipGuard guard(OwnershipLock());
    return FOwner ? IndexOf(FOwner->FComponents, this) : -1;
}

std::vector<TComponent*> TComponent::OwnedSnapshot() const
{
    TOwnershipGuard guard(OwnershipLock());
    return FComponents;
}

void TComponent::SetName(const std::string& NewName)
{
    if (FName == NewName) return;
    if (!NewName.empty() && !IsValidIdent(NewName))
        throw EComponentError(Format("'%s' is not a valid component name", NewName));
    TOwnershipGuard guard(OwnershipLock());
    if (FOwner) {
        FOwner->ValidateRename(this, FName, NewName);
        if (!FName.empty()) FOwner->FNames.erase(NameKey(FName));
        if (!NewName.empty()) FOwner->FNames[NameKey(NewName)] = this;
    }
    FName = NewName;
}

std::string TComponent::NameKey(std::string_view AName)
{
    std::string key(AName);
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& CurName, const std::string& NewName) const
{
    if (NewName.empty() || SameText(CurName, NewName)) return;
    TComponent* other = FindComponent(NewName);
    if (other && other != AComponent) throw EComponentError(Format("A component named %s already exists", NewName));
}

TComponent* TComponent::FindComponent(std::string_view AName) const
{
    if (AName.empty()) return nullptr;
    TOwnershipGuard guard(OwnershipLock());
    if (FNames.empty()) return nullptr;
    const auto it = FNames.find(NameKey(AName));
    return it == FNames.end() ? nullptr : it->second;
}

void TComponent::SetDesigning(bool Value, bool SetChildren)
{
    if (Value) FComponentState.Include(csDesigning);
    else FComponentState.Exclude(csDesigning);
    if (SetChildren)
        for (TComponent* c : OwnedSnapshot()) c->SetDesigning(Value, true);
}

void TComponent::SetLoading(bool Value)
{
    if (Value) FComponentState.Include(csLoading);
    else FComponentState.Exclude(csLoading);
}

void TComponent::Loaded()
{
    FComponentState.Exclude(csLoading);
}

bool TComponent::FreeNotificationLinked(const TComponent* AComponent) const
{
    // A link is listed on both sides: the shorter list answers for both. One
    // material shared by every mesh of a scene lists them all, while each
    // mesh lists a few links.
    const auto& mine = FFreeNotifies;
    const auto& theirs = AComponent->FFreeNotifies;
    if (mine.size() <= theirs.size()) return std::find(mine.begin(), mine.end(), AComponent) != mine.end();
    return std::find(theirs.begin(), theirs.end(), this) != theirs.end();
}

void TComponent::FreeNotification(TComponent* AComponent)
{
    if (!AComponent || AComponent == this) return;
    TOwnershipGuard guard(OwnershipLock());
    if (FreeNotificationLinked(AComponent)) return;
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent)
{
    if (!AComponent) return;
    TOwnershipGuard guard(OwnershipLock());
    if (!FreeNotificationLinked(AComponent)) return;
    EraseOne(FFreeNotifies, AComponent);
    EraseOne(AComponent->FFreeNotifies, static_cast<TComponent*>(this));
}

void TComponent::InsertComponent(TComponent* AComponent)
{
    if (!AComponent || AComponent->FOwner == this) return;
    {
        TOwnershipGuard guard(OwnershipLock());
        for (const TComponent* o = this; o; o = o->FOwner)
            if (o == AComponent) throw EComponentError("A component cannot own itself or its owner");
        ValidateRename(AComponent, std::string(), AComponent->FName);
    }
    if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
    {
        TOwnershipGuard guard(OwnershipLock());
        // Checked again: another thread may have taken the name meanwhile.
        ValidateRename(AComponent, std::string(), AComponent->FName);
        FComponents.push_back(AComponent);
        AComponent->FOwner = this;
        if (!AComponent->FName.empty()) FNames[NameKey(AComponent->FName)] = AComponent;
        if (AComponent->FWantsInsertNotification || !AComponent->FInsertListeners.empty())
            AddInsertListener(AComponent);
        // What joins a component that is going goes with it.
        if (Freeing() && !AComponent->Freeing()) AComponent->MarkFreeing();
    }
    // What left a component that is going for one that is not stays.
    if (AComponent->Freeing() && !Freeing()) AComponent->KeepAfterMove();
    if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
    Notification(AComponent, opInsert);
}

void TComponent::SetInsertNotification(bool Value)
{
    // Asking again after leaving costs nothing; a component that stops asking
    // stays listed until it leaves its owner and is told nothing more.
    TOwnershipGuard guard(OwnershipLock());
    FWantsInsertNotification = Value;
    if (Value && FOwner) FOwner->AddInsertListener(this);
}

void TComponent::AddInsertListener(TComponent* AComponent)
{
    for (TComponent* o = this; o; AComponent = o, o = o->FOwner) {
        if (std::find(o->FInsertListeners.begin(), o->FInsertListeners.end(), AComponent) !=
            o->FInsertListeners.end())
            return;
        o->FInsertListeners.push_back(AComponent);
    }
}

void TComponent::RemoveComponent(TComponent* AComponent)
{
    if (!AComponent || AComponent->FOwner != this) return;
    AComponent->DetachFromOwner();
    if (AComponent->Freeing() && !AComponent->FOwner) AComponent->KeepAfterMove();
}

void TComponent::DetachFromOwner() noexcept
{
    TComponent* owner = FOwner;
    if (!owner) return;
    owner->NotifySafely(owner, this, opRemove);
    // The notification may already have moved this component elsewhere.
    TOwnershipGuard guard(OwnershipLock());
    if (FOwner == owner) {
        EraseOne(owner->FComponents, this);
        owner->Unlist(this);
        FOwner = nullptr;
    }
}

void TComponent::Unlist(TComponent* AComponent) noexcept
{
    if (!AComponent->FName.empty()) {
        const auto it = FNames.find(NameKey(AComponent->FName));
        if (it != FNames.end() && it->second == AComponent) FNames.erase(it);
    }
    if (!FInsertListeners.empty()) EraseOne(FInsertListeners, AComponent);
}

void TComponent::DestroyComponents()
{
    for (;;) {
        TComponent* c = nullptr;
        {
            // Another thread may add to the list meanwhile: read under the lock.
            TOwnershipGuard guard(OwnershipLock());
            if (FComponents.empty()) break;
            c = FComponents.back();
            if (c->TObject::Destroying() && !c->FreeWaiting()) {
                // Already on its way out further up the stack: only let it go.
                FComponents.pop_back();
                Unlist(c);
                c->FOwner = nullptr;
                continue;
            }
        }
        c->Free();
        // Free() leaves the owner; make sure the loop advances in any case.
        TOwnershipGuard guard(OwnershipLock());
        if (!FComponents.empty() && FComponents.back() == c) FComponents.pop_back();
    }
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation)
{
    if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
    // What goes while this component is destroyed goes with everything it
    // owns: telling each of them of each other would take time growing with
    // the square of their number.
    if (Operation == opRemove && FComponentState.Contains(csDestroying)) return;
    // Owned components may come and go while they are told: walk by index.
    if (Operation == opInsert) {
        PassInsertion(AComponent);
        return;
    }
    for (size_t i = size_t(ComponentCount()); i-- > 0;) {
        TComponent* c = nullptr;
        {
            // Another thread may add to the list meanwhile: read each entry
            // under the lock, tell it outside.
            TOwnershipGuard guard(OwnershipLock());
            if (i >= FComponents.size()) continue;
            c = FComponents[i];
            // Still being made on another thread: its own class is not in place yet.
            if (!Callable(c)) continue;
        }
        c->Notification(AComponent, Operation);
    }
}

void TComponent::PassInsertion(TComponent* AComponent)
{
    size_t count = 0;
    {
        TOwnershipGuard guard(OwnershipLock());
        count = FInsertListeners.size();
    }
    for (size_t i = count; i-- > 0;) {
        TComponent* c = nullptr;
        bool wants = false;
        {
            TOwnershipGuard guard(OwnershipLock());
            if (i >= FInsertListeners.size()) continue;
            c = FInsertListeners[i];
            if (!Callable(c)) continue;
            wants = c->FWantsInsertNotification;
        }
        // A component that did not ask only passes the news on to those below it that did.
        if (wants) c->Notification(AComponent, opInsert);
        else c->PassInsertion(AComponent);
    }
}

void TComponent::NotifySafely(TComponent* Target, TComponent* AComponent, TOperation Operation) noexcept
{
    Guarded(Target, "Notification()", [&] { Target->Notification(AComponent, Operation); });
}

void TComponent::MarkFreeing()
{
    TPersistent::MarkFreeing();
    TOwnershipGuard guard(OwnershipLock());
    if (FOwner && !FOwner->Freeing() && !FName.empty()) {
        const auto it = FOwner->FNames.find(NameKey(FName));
        if (it != FOwner->FNames.end() && it->second == this) FOwner->FNames.erase(it);
    }
    for (TComponent* c : FComponents)
        if (!c->Freeing()) c->MarkFreeing();
}

void TComponent::KeepAfterMove()
{
    if (!Freeing() || TObject::Destroying()) return;
    std::vector<const TObject*> along;
    ListFreedAlongBy(along);
    for (const TObject* o : along)
        if (o->Freeing()) return;
    ClearFreeingMark();
    FComponentState.Exclude(csDestroying);
    for (TComponent* c : OwnedSnapshot()) c->KeepAfterMove();
}

void TComponent::ListFreedAlongBy(std::vector<const TObject*>& AList) const
{
    TOwnershipGuard guard(OwnershipLock());
    if (FOwner) AList.push_back(FOwner);
}

void TComponent::MarkDestroying()
{
    FComponentState.Include(csDestroying);
    for (TComponent* c : OwnedSnapshot()) c->MarkDestroying();
}

void TComponent::BeforeDestruction()
{
    Cleanup();
}

void TComponent::Cleanup() noexcept
{
    if (FCleanedUp) return;
    FCleanedUp = true;
    RemoveFreeNotifications();
    Guarded(this, "DestroyComponents()", [this] { DestroyComponents(); });
    DetachFromOwner();
}

void TComponent::RemoveFreeNotifications() noexcept
{
    while (!FFreeNotifies.empty()) {
        TComponent* c;
        {
            TOwnershipGuard guard(OwnershipLock());
            if (FFreeNotifies.empty()) break;
            c = FFreeNotifies.back();
            FFreeNotifies.pop_back();
            EraseOne(c->FFreeNotifies, static_cast<TComponent*>(this));
        }
        NotifySafely(c, this, opRemove);
    }
}

// ---------------------------------------------------------------- TCollectionItem

TCollectionItem::TCollectionItem(TCollection* ACollection)
{
    SetCollection(ACollection);
}

TCollectionItem::~TCollectionItem()
{
    if (FCollection) FCollection->RemoveItem(this);
}

void TCollectionItem::BeforeDestruction()
{
    SetCollection(nullptr);
}

void TCollectionItem::SetCollection(TCollection* Value)
{
    if (FCollection == Value) return;
    if (FCollection) {
        FMovingTo = Value;
        TScopeGuard moved([this] { FMovingTo = nullptr; });
        FCollection->RemoveItem(this);
    }
    if (Value) Value->InsertItem(this);
}

TPersistent* TCollectionItem::GetOwner() const
{
    return FCollection;
}

int TCollectionItem::Index() const
{
    return FCollection ? IndexOf(FCollection->FItems, this) : -1;
}

void TCollectionItem::SetIndex(int Value)
{
    const int cur = Index();
    if (cur < 0 || cur == Value) return;
    auto& items = FCollection->FItems;
    if (Value < 0 || Value >= int(items.size())) ListIndexError(Value);
    items.erase(items.begin() + cur);
    items.insert(items.begin() + Value, this);
    Changed(true);
}

std::string TCollectionItem::DisplayName() const
{
    return ClassName();
}

void TCollectionItem::SetDisplayName(const std::string&)
{
    Changed(false);
}

void TCollectionItem::Changed(bool AllItems)
{
    if (FCollection) FCollection->ItemChanged(AllItems ? nullptr : this);
}

// ---------------------------------------------------------------- TCollection

TCollection::TCollection(TClass AItemClass) : FItemClass(AItemClass)
{
    if (!AItemClass || !AItemClass->InheritsFrom(TCollectionItem::StaticClass()))
        throw EInvalidOperation("TCollection: the item class must descend from TCollectionItem");
}

TCollection::~TCollection()
{
    // Without Free() the items are still here: free them now (they are whole objects).
    while (!FItems.empty()) {
        TCollectionItem* item = FItems.back();
        FItems.pop_back();
        item->FCollection = nullptr;
        item->Free();
    }
}

void TCollection::BeforeDestruction()
{
    FUpdateCount = 1; // no change notifications while tearing down
    Guarded(this, "Clear()", [this] { Clear(); });
}

TCollectionItem* TCollection::Items(int Index) const
{
    if (Index < 0 || Index >= Count()) ListIndexError(Index);
    return FItems[size_t(Index)];
}

TCollectionItem* TCollection::Add()
{
    TCollectionItem* item = FItemClass->CreateCollectionItem(this);
    Changed();
    return item;
}

TCollectionItem* TCollection::Insert(int Index)
{
    if (Index < 0 || Index > Count()) ListIndexError(Index);
    TCollectionItem* item = FItemClass->CreateCollectionItem(this);
    // The new item was appended; move it into place.
    FItems.pop_back();
    FItems.insert(FItems.begin() + Index, item);
    Changed();
    return item;
}

void TCollection::Delete(int Index)
{
    Items(Index)->Free();
}

void TCollection::Clear()
{
    if (FItems.empty()) return;
    BeginUpdate();
    while (!FItems.empty()) {
        TCollectionItem* item = FItems.back();
        item->Free();
        if (!FItems.empty() && FItems.back() == item) FItems.pop_back();
    }
    EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int ID) const
{
    for (TCollectionItem* item : FItems)
        if (item->FID == ID) return item;
    return nullptr;
}

void TCollection::Assign(const TPersistent* Source)
{
    const auto* src = dynamic_cast<const TCollection*>(Source);
    if (!src) {
        TPersistent::Assign(Source);
        return;
    }
    if (src == this) return;
    BeginUpdate();
    TScopeGuard endUpdate([this] { EndUpdate(); });
    Clear();
    for (TCollectionItem* item : src->FItems) Add()->Assign(item);
}

void TCollection::BeginUpdate()
{
    ++FUpdateCount;
}

void TCollection::EndUpdate()
{
    if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::ItemAdded(TCollectionItem*) {}

void TCollection::ItemRemoved(TCollectionItem*) {}

void TCollection::Changed()
{
    if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::ItemChanged(TCollectionItem* Item)
{
    if (FUpdateCount == 0) Update(Item);
}

void TCollection::InsertItem(TCollectionItem* Item)
{
    FItems.push_back(Item);
    Item->FCollection = this;
    Item->FID = FNextID++;
    ItemAdded(Item);
}

void TCollection::RemoveItem(TCollectionItem* Item)
{
    EraseOne(FItems, Item);
    Item->FCollection = nullptr;
    ItemRemoved(Item);
    Changed();
}

TOwnedCollection::TOwnedCollection(TPersistent* AOwner, TClass AItemClass) : TCollection(AItemClass), FOwner(AOwner) {}

// ---- global component lookup ----

namespace {
std::vector<TFindGlobalComponent>& FindGlobalComponentProcs()
{
    static std::vector<TFindGlobalComponent> procs;
    return procs;
}
} // namespace

TIsUniqueGlobalComponentName IsUniqueGlobalComponentNameProc = nullptr;

void RegisterFindGlobalComponentProc(TFindGlobalComponent AProc)
{
    auto& procs = FindGlobalComponentProcs();
    if (AProc && std::find(procs.begin(), procs.end(), AProc) == procs.end()) procs.push_back(AProc);
}

void UnregisterFindGlobalComponentProc(TFindGlobalComponent AProc)
{
    auto& procs = FindGlobalComponentProcs();
    procs.erase(std::remove(procs.begin(), procs.end(), AProc), procs.end());
}

TComponent* FindGlobalComponent(std::string_view Name)
{
    for (TFindGlobalComponent proc : FindGlobalComponentProcs())
        if (TComponent* found = proc(Name)) return found;
    return nullptr;
}

bool IsUniqueGlobalComponentName(std::string_view Name)
{
    if (IsUniqueGlobalComponentNameProc) return IsUniqueGlobalComponentNameProc(Name);
    return FindGlobalComponent(Name) == nullptr;
}
// Components without a tree of their own keep only their owner.
void TComponent::SetParentComponent(TComponent*) {}

} // namespace korvane
