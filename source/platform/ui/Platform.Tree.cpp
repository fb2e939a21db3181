/*
 * Maintains a tree of components: each node keeps an ordered list of children and a parent
 * pointer, and the DoAdd, DoInsert and DoRemove helpers update both together. Moves go through
 * Attach and RemoveObject. These reject cycles, carry the freeing state across the move and call
 * ParentChanged once with the former parent. Children are freed last-first, through
 * BeforeDestruction when Free is used and otherwise in the destructor. Free functions search
 * upward through parents, or depth-first through owned components.
 */
#include "Platform.Tree.h"

#include <algorithm>
#include <iterator>

#include "Platform.SysUtils.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TTreeObject, "Platform.Tree")

TTreeObject::TTreeObject(TComponent* AOwner) : TComponent(AOwner) {}

TTreeObject* TTreeObject::Children(int Index) const
{
    if (Index < 0 || Index >= ChildrenCount()) throw EListError(Format("List index out of bounds (%d)", Index));
    return FChildren[size_t(Index)];
}

int TTreeObject::IndexOfChild(const TTreeObject* AChild) const
{
    auto it = std::find(FChildren.begin(), FChildren.end(), AChild);
    return it == FChildren.end() ? -1 : int(it - FChildren.begin());
}

void TTreeObject::SetParent(TTreeObject* Value)
{
    // Does nothing when the parent is unchanged. Otherwise the new parent's AddObject, or the old
    // parent's RemoveObject, does the move, so both sides stay in step.
    if (Value == FParent) return;
    if (Value) Value->AddObject(this);
    else FParent->RemoveObject(this);
}

void TTreeObject::SetParentComponent(TComponent* AParent)
{
    auto* parent = dynamic_cast<TTreeObject*>(AParent);
    // A parent that is not a tree object raises an error, while null detaches.
    if (AParent && !parent)
        throw EComponentError(Format("%s cannot be nested in %s", ClassName(), AParent->ClassName()));
    SetParent(parent);
}

void TTreeObject::CheckNewChild(TTreeObject* AObject) const
{
    // Walks from this node up through its ancestors; AObject being any of them would create a
    // cycle.
    for (const TTreeObject* p = this; p; p = p->FParent)
        if (p == AObject) throw EInvalidOperation("An object cannot be the parent of itself or of its parent");
}

void TTreeObject::Attach(int Index, TTreeObject* AObject)
{
    // Null is ignored, and so is a child already here, so InsertObject does not reorder an
    // existing child.
    if (!AObject || AObject->FParent == this) return;
    CheckNewChild(AObject);
    TTreeObject* old = AObject->FParent;
    // The object is taken from its old parent with no notification; the single ParentChanged below
    // passes the old parent.
    if (old) old->DoRemoveObject(AObject);
    if (Index < 0) DoAddObject(AObject);
    else DoInsertObject(std::min(Index, ChildrenCount()), AObject);
    // What joins an object that is going goes with it; what left one that
    // is going for one that is not stays.
    if (Freeing() && !AObject->Freeing()) AObject->MarkFreeing();
    else if (AObject->Freeing() && !Freeing())
        AObject->KeepAfterMove();
    AObject->ParentChanged(old);
}

void TTreeObject::AddObject(TTreeObject* AObject)
{
    Attach(-1, AObject);
}

void TTreeObject::InsertObject(int Index, TTreeObject* AObject)
{
    // Negative indices become 0, because Attach reads -1 as append.
    Attach(std::max(Index, 0), AObject);
}

void TTreeObject::RemoveObject(TTreeObject* AObject)
{
    if (!AObject || AObject->FParent != this) return;
    DoRemoveObject(AObject);
    if (AObject->Freeing()) AObject->KeepAfterMove();
    AObject->ParentChanged(this);
}

void TTreeObject::DoAddObject(TTreeObject* AObject)
{
    FChildren.push_back(AObject);
    AObject->FParent = this;
}

void TTreeObject::DoInsertObject(int Index, TTreeObject* AObject)
{
    FChildren.insert(FChildren.begin() + Index, AObject);
    AObject->FParent = this;
}

namespace {

// Children leave the last first when their parent or owner frees them: the
// search from the end finds those at once.
void EraseChild(std::vector<TTreeObject*>& AChildren, const TTreeObject* AChild)
{
    // std::next(it).base() turns the reverse iterator into the forward position of the found
    // element.
    if (auto it = std::find(AChildren.rbegin(), AChildren.rend(), AChild); it != AChildren.rend())
        AChildren.erase(std::next(it).base());
}

} // namespace

void TTreeObject::DoRemoveObject(TTreeObject* AObject)
{
    EraseChild(FChildren, AObject);
    AObject->FParent = nullptr;
}

void TTreeObject::ParentChanged(TTreeObject*) {}

void TTreeObject::DeleteChildren()
{
    while (!FChildren.empty()) {
        TTreeObject* c = FChildren.back();
        if (c->Destroying() && !c->FreeWaiting()) {
            // Already on its way out further up the stack: only let it go.
            FChildren.pop_back();
            c->FParent = nullptr;
            continue;
        }
        c->Free();
        // Freeing the child normally removes it from this list; the pop covers a child still at
        // the back afterwards, so the loop moves on.
        if (!FChildren.empty() && FChildren.back() == c) FChildren.pop_back();
    }
}

void TTreeObject::MarkFreeing()
{
    TComponent::MarkFreeing();
    // Freeing spreads down through the whole subtree; children that are already freeing are
    // skipped.
    for (TTreeObject* c : FChildren)
        if (!c->Freeing()) c->MarkFreeing();
}

void TTreeObject::KeepAfterMove()
{
    if (!Freeing()) return;
    TComponent::KeepAfterMove();
    // If the base call leaves the component still freeing, its children are left as they are.
    if (Freeing()) return;
    for (TTreeObject* c : FChildren)
        if (c->Freeing()) c->KeepAfterMove();
}

void TTreeObject::ListFreedAlongBy(std::vector<const TObject*>& AList) const
{
    TComponent::ListFreedAlongBy(AList);
    // The parent is listed too, unless it is also the owner.
    if (FParent && FParent != Owner()) AList.push_back(FParent);
}

void TTreeObject::BeforeDestruction()
{
    // The children go first, while this node is still whole; then the node leaves its parent.
    Guarded(this, "DeleteChildren()", [this] { DeleteChildren(); });
    Guarded(this, "SetParent()", [this] {
        if (FParent) FParent->RemoveObject(this);
    });
    TComponent::BeforeDestruction();
}

TTreeObject::~TTreeObject()
{
    // Reached without Free(): the children go, and the object leaves its parent
    // without any virtual notification (the derived parts are gone already).
    while (!FChildren.empty()) {
        TTreeObject* c = FChildren.back();
        FChildren.pop_back();
        c->FParent = nullptr;
        // A child already being destroyed elsewhere is only detached, as in DeleteChildren.
        if (!c->Destroying() || c->FreeWaiting()) c->Free();
    }
    if (FParent) {
        EraseChild(FParent->FChildren, this);
        FParent = nullptr;
    }
}

TTreeObject* FindComponentUpwards(TComponent* AObj, TClass AClass)
{
    if (!AObj || !AClass) return nullptr;
    auto* self = dynamic_cast<TTreeObject*>(AObj);
    // The search starts above the object, so its own class is not tested. An object with no tree
    // parent starts at its owner, if the owner is a tree object.
    TTreeObject* start = self ? self->Parent() : nullptr;
    if (!start) start = dynamic_cast<TTreeObject*>(AObj->Owner());
    for (TTreeObject* o = start; o; o = o->Parent())
        if (o->InheritsFrom(AClass)) return o;
    return nullptr;
}

TTreeObject* FindComponentUpwards(TComponent* AObj, std::string_view AClassName)
{
    // An unknown class name gives nullptr.
    TClass cls = GetClass(AClassName);
    return cls ? FindComponentUpwards(AObj, cls) : nullptr;
}

namespace {

// The first component of the depth-first, pre-order walk that Match accepts.
template <typename Match>
TComponent* DeepSearch(TComponent* AComp, const Match& AMatch)
{
    if (!AComp) return nullptr;
    if (AMatch(AComp)) return AComp;
    for (int i = 0; i < AComp->ComponentCount(); ++i)
        if (TComponent* found = DeepSearch(AComp->Components(i), AMatch)) return found;
    return nullptr;
}

} // namespace

TComponent* FindComponentDeepSearch(TComponent* AComp, std::string_view AName)
{
    return DeepSearch(AComp, [&](TComponent* c) { return c->Name() == AName; });
}

TComponent* FindComponentDeepSearchByClass(TComponent* AComp, TClass AClass)
{
    return DeepSearch(AComp, [&](TComponent* c) { return c->InheritsFrom(AClass); });
}

TComponent* FindComponentDeepSearchByFilter(TComponent* AComp, const TComponentSearchFunc& ACallback)
{
    if (!ACallback) return nullptr;
    return DeepSearch(AComp, ACallback);
}

void FindAllComponentsByClass(TComponent* AComp, TClass AClass, std::vector<TComponent*>& AList)
{
    // The predicate always returns false, so the walk visits every component and collects matches
    // in pre-order; AList is appended to, not cleared.
    DeepSearch(AComp, [&](TComponent* c) {
        if (c->InheritsFrom(AClass)) AList.push_back(c);
        return false;
    });
}

} // namespace korvane
