/*
 * Makes a deep copy of a component and every component it owns, driven by a process-wide registry
 * of classes that may be copied. Duplicate first checks that each class in the tree is registered,
 * then CopyComponent creates each copy through its class, maps source to copy, and copies
 * properties and registered hooks class by class from TComponent down. It then recurses into owned
 * components and notifies OnDuplicate. References to components are queued and set whenever
 * AddObjectMap supplies their target. Tree parents that are not copied yet are set when Duplicate
 * ends. DuplicationInitialize must have registered TComponent before any copy, because every chain
 * checked includes it.
 */
#include "Korvane.Utils.Duplication.h"

#include <algorithm>
#include <mutex>

#include "Platform.Controls3D.h"
#include "Platform.Log.h"
#include "Platform.Materials3D.h"
#include "Platform.Tree.h"

namespace korvane {

namespace {

// Classes maps each class to its hook, which is empty for a class registered without one. Rebuilt
// holds classes whose owned instances are skipped. Lock guards both, and every duplicator shares
// them.
struct TDuplicationRegistry {
    std::mutex Lock;
    std::map<TClass, TDuplicateFields> Classes;
    std::vector<TClass> Rebuilt;
};

TDuplicationRegistry& Registry()
{
    static TDuplicationRegistry registry;
    return registry;
}

// The registration of AClass; false when it has none.
bool FindRegistration(TClass AClass, TDuplicateFields* AFields)
{
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    auto it = r.Classes.find(AClass);
    if (it == r.Classes.end()) return false;
    // The hook is copied out so it runs after the lock is released; a hook that registered classes
    // while the lock was held would deadlock on this non-recursive mutex.
    if (AFields) *AFields = it->second;
    return true;
}

// AClass's chain from TComponent down to AClass.
std::vector<TClass> ChainFromComponent(TClass AClass)
{
    std::vector<TClass> chain;
    // Example: for C derived from B derived from TComponent, this collects [C, B, TComponent] and
    // reverses it to [TComponent, B, C], so base classes come first. A class outside TComponent's
    // line is walked up to its root.
    for (TClass c = AClass; c; c = c->ClassParent()) {
        chain.push_back(c);
        if (c == TComponent::StaticClass()) break;
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

} // namespace

void RegisterDuplication(TClass AClass, TDuplicateFields AFields)
{
    if (!AClass) throw EArgumentException("RegisterDuplication: no class given");
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    // Registering again replaces the earlier hook.
    r.Classes[AClass] = std::move(AFields);
}

void UnregisterDuplication(TClass AClass)
{
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    r.Classes.erase(AClass);
}

void RegisterRebuiltOnDuplication(TClass AClass)
{
    if (!AClass) throw EArgumentException("RegisterRebuiltOnDuplication: no class given");
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    // Only exact entries are kept, once each; RebuiltOnDuplication matches descendants through
    // InheritsFrom.
    if (std::find(r.Rebuilt.begin(), r.Rebuilt.end(), AClass) == r.Rebuilt.end()) r.Rebuilt.push_back(AClass);
}

void UnregisterRebuiltOnDuplication(TClass AClass)
{
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    // Removes only this exact class; a descendant registered on its own stays in the list.
    r.Rebuilt.erase(std::remove(r.Rebuilt.begin(), r.Rebuilt.end(), AClass), r.Rebuilt.end());
}

bool RebuiltOnDuplication(TClass AClass)
{
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    // A registered base class covers all its descendants; a null class gives false.
    for (TClass c : r.Rebuilt)
        if (AClass && AClass->InheritsFrom(c)) return true;
    return false;
}

TClass MissingDuplication(TClass AClass)
{
    // The chain is checked from TComponent downward, so the class returned is the unregistered one
    // nearest TComponent.
    for (TClass c : ChainFromComponent(AClass))
        if (!FindRegistration(c, nullptr)) return c;
    return nullptr;
}

// ---------------------------------------------------------------- TKorvaneDuplicator

KORVANE_IMPLEMENT_CLASS(TKorvaneDuplicator, "Korvane.Utils.Duplication")

TKorvaneDuplicator::TKorvaneDuplicator()
{
    // Runs after the copy's owned components are copied. Replacing OnDuplicate drops the
    // IDuplicatable call.
    OnDuplicate = [](TComponent* ASource, TComponent* AClone, TKorvaneDuplicator* ADuplicator) {
        if (auto* hook = dynamic_cast<IDuplicatable*>(AClone)) hook->DoDuplicate(ASource, ADuplicator);
    };
}

bool TKorvaneDuplicator::ClassIgnored(TClass AClass) const
{
    for (TClass c : FIgnoreClasses)
        if (AClass && AClass->InheritsFrom(c)) return true;
    return false;
}

void TKorvaneDuplicator::AddObjectMap(const TObject* ASource, TObject* AClone)
{
    // Every new pair may be the target that queued references wait for, so they are tried at once.
    if (!FObjectMap.emplace(ASource, AClone).second) throw EListError("Duplicates not allowed");
    RunLateResolve();
}

TObject* TKorvaneDuplicator::CopyOf(const TObject* ASource) const
{
    auto it = FObjectMap.find(ASource);
    return it == FObjectMap.end() ? nullptr : it->second;
}

void TKorvaneDuplicator::AddLateResolve(TKorvaneLateResolveEntry AEntry)
{
    FLateResolve.push_back(std::move(AEntry));
    RunLateResolve();
}

void TKorvaneDuplicator::RunLateResolve()
{
    // An assignment may map further objects and come back here: work on a
    // list of its own.
    std::vector<TKorvaneLateResolveEntry> pending;
    pending.swap(FLateResolve);
    std::vector<TKorvaneLateResolveEntry> ready;
    for (auto& entry : pending) {
        // Entries whose target has no copy yet go back onto FLateResolve.
        if (CopyOf(entry.Source)) ready.push_back(std::move(entry));
        else FLateResolve.push_back(std::move(entry));
    }
    // An Assign may map further objects and re-enter this method, which then sees only
    // FLateResolve and never this ready list, so each entry is assigned once.
    for (auto& entry : ready) entry.Assign(CopyOf(entry.Source));
}

void TKorvaneDuplicator::IgnoreListField(const TObject& ACopy, const char* AField) const
{
    Log::d(Format("<NOTICE> DynArray field ignored %s.%s", ACopy.ClassName(), AField));
}

void TKorvaneDuplicator::CheckDuplicatable(TComponent* AObj) const
{
    // An ignored object's owned components are not checked either, matching CopyComponent, which
    // does not descend into it.
    if (ClassIgnored(AObj->ClassType())) return;
    // Throws before any copy is created.
    if (TClass missing = MissingDuplication(AObj->ClassType()))
        throw EDuplicationError(Format("%s cannot be duplicated: %s takes no part in duplication", AObj->ClassName(),
                                       missing->ClassName()));
    // Rebuilt components and everything under them are skipped, as CopyOwned skips them.
    for (int i = 0; i < AObj->ComponentCount(); ++i)
        if (!RebuiltOnDuplication(AObj->Components(i)->ClassType())) CheckDuplicatable(AObj->Components(i));
}

TComponent* TKorvaneDuplicator::Duplicate(TComponent* AObj, TComponent* AOwner, TDuplicationFlags AFlags)
{
    if (!AObj) throw EArgumentException("TKorvaneDuplicator.Duplicate: nothing to duplicate");
    if (!AOwner) throw EArgumentException("TKorvaneDuplicator.Duplicate: owner not assigned");
    // TMaterialSource is added only once. It stays in FIgnoreClasses for later calls on this
    // duplicator, even calls made without the flag.
    if (AFlags.Contains(TDuplicationFlag::dfIgnoreMaterials) &&
        std::find(FIgnoreClasses.begin(), FIgnoreClasses.end(), TMaterialSource::StaticClass()) == FIgnoreClasses.end())
        FIgnoreClasses.push_back(TMaterialSource::StaticClass());
    CheckDuplicatable(AObj);

    TComponent* copy = CopyComponent(AObj, AOwner);
    // Sets any queued reference whose target is mapped; entries still left point at objects the
    // tree did not hold.
    RunLateResolve();
    // Handles parents that were copied only after their child; a parent outside the tree is only
    // logged.
    for (const auto& [clone, parent] : FResolveParent) {
        auto* tree = dynamic_cast<TTreeObject*>(clone);
        if (auto* parentCopy = dynamic_cast<TTreeObject*>(CopyOf(parent)); parentCopy && tree)
            tree->SetParent(parentCopy);
        else
            Log::d(Format("<WARNING> failed to resolve parent object - duplicated object not found for %s.%s",
                          clone->ClassName(), clone->Name()));
    }
    // FObjectMap is not cleared, so duplicating the same source again on this duplicator returns
    // the earlier copy through CopyComponent.
    FResolveParent.clear();
    // A reference to an object the copied tree did not hold is not carried
    // over: the copy keeps what its constructor put there. An object of an
    // ignored class met inside the tree mapped to itself and so stays shared.
    FLateResolve.clear();
    return copy;
}

TComponent* TKorvaneDuplicator::CopyComponent(TComponent* ASource, TComponent* AOwner)
{
    // An ignored object is mapped to itself, so references to it keep pointing at the original. It
    // is returned as is, without being copied or given to AOwner.
    if (ClassIgnored(ASource->ClassType())) {
        if (!CopyOf(ASource)) AddObjectMap(ASource, ASource);
        Log::d(Format("<WARNING> [RawDuplicate] Class ignored for duplication %s", ASource->ClassName()));
        return ASource;
    }
    if (auto* existing = dynamic_cast<TComponent*>(CopyOf(ASource))) {
        Log::d(Format("<WARNING> [RawDuplicate] Component already duplicated %s.%s", ASource->ClassName(),
                      ASource->Name()));
        return existing;
    }
    TComponent* copy = ASource->ClassType()->CreateComponent(AOwner);
    // The copy is mapped before its fields are copied, so references to itself or from its owned
    // components resolve to the copy.
    AddObjectMap(ASource, copy);
    {
        // The copy is filled like a component read from a form: setters
        // store what they are given and leave loading from elsewhere alone.
        const bool wasLoading = copy->ComponentState().Contains(csLoading);
        copy->SetLoading(true);
        // The guard restores the earlier loading state even when CopyFields throws.
        TScopeGuard loaded([copy, wasLoading] { copy->SetLoading(wasLoading); });
        CopyFields(*ASource, *copy);
    }
    // CreateComponent may already have set the owner; it is inserted only when it did not.
    if (copy->Owner() != AOwner) AOwner->InsertComponent(copy);
    // Example: a child whose tree parent is a sibling copied later is queued in FResolveParent and
    // given that parent in Duplicate.
    if (auto* tree = dynamic_cast<TTreeObject*>(ASource); tree && tree->Parent()) {
        if (auto* parentCopy = dynamic_cast<TTreeObject*>(CopyOf(tree->Parent())))
            static_cast<TTreeObject*>(copy)->SetParent(parentCopy);
        else FResolveParent[copy] = tree->Parent();
    }
    // Owned components are copied before OnDuplicate, so the hook sees a copy whose owned copies
    // already exist.
    CopyOwned(ASource, copy);
    if (auto* control = dynamic_cast<TControl3D*>(ASource)) control->MatrixChanged(control);
    if (OnDuplicate) OnDuplicate(ASource, copy, this);
    return copy;
}

void TKorvaneDuplicator::CopyOwned(TComponent* ASource, TComponent* ACopy)
{
    // Copies may own components of their own (made by their constructors):
    // only the source's list is walked, as it was before anything was copied.
    std::vector<TComponent*> owned;
    for (int i = 0; i < ASource->ComponentCount(); ++i)
        if (!RebuiltOnDuplication(ASource->Components(i)->ClassType())) owned.push_back(ASource->Components(i));
    for (TComponent* c : owned) CopyComponent(c, ACopy);
}

void TKorvaneDuplicator::CopyFields(const TComponent& ASource, TComponent& ACopy)
{
    // Each class's declared properties are copied before its own hook, base class first. A class
    // registered without a hook has an empty function, which is skipped.
    for (TClass c : ChainFromComponent(ASource.ClassType())) {
        CopyProperties(c, ASource, ACopy);
        TDuplicateFields fields;
        FindRegistration(c, &fields);
        if (fields) fields(ASource, ACopy, *this);
    }
}

void TKorvaneDuplicator::CopyProperties(TClass AClass, const TComponent& ASource, TComponent& ACopy)
{
    for (const TPropertyInfo& p : AClass->DeclaredProperties()) {
        if (p.Kind() != tkClass) {
            // Non-object properties are copied by value through RTTI; read-only ones are skipped.
            if (!p.IsReadOnly()) p.SetValue(&ACopy, p.GetValue(&ASource));
            continue;
        }
        TObject* value = p.GetValue(&ASource).AsObject();
        // A nil value matches neither branch, so the copy keeps its constructor's value.
        if (auto* component = dynamic_cast<TComponent*>(value)) {
            if (p.IsReadOnly()) continue;
            const TPropertyInfo* info = &p;
            // The property is set only once the target's copy exists; a target outside the tree
            // leaves the copy's value unchanged.
            Reference<TComponent>(&ACopy, p.Name().c_str(), component, [info, copy = &ACopy](TComponent* V) {
                info->SetValue(copy, TValue::From(static_cast<TObject*>(V)));
            });
        } else if (auto* persistent = dynamic_cast<TPersistent*>(value)) {
            // An object the copy's constructor made (a position, a collection) takes the content.
            auto* mine = dynamic_cast<TPersistent*>(p.GetValue(&ACopy).AsObject());
            // Nothing is assigned when the copy has no object of its own, or when it shares the
            // source's object.
            if (mine && mine != persistent) mine->Assign(persistent);
        }
    }
}

void CopyPlacement(const TControl3D& ASource, TControl3D& ACopy)
{
    // The parts are set first and the local matrix last, so the exact matrix is the final value.
    // RecalcAbsolute then derives the absolute placement from it.
    ACopy.Position().SetPointNoChange(ASource.Position().Point());
    ACopy.Scale().SetPointNoChange(ASource.Scale().Point());
    ACopy.RotationAngle().SetPointNoChange(ASource.RotationAngle().Point());
    ACopy.SetQuaternion(ASource.Quaternion());
    ACopy.SetLocalMatrix(ASource.LocalMatrix());
    ACopy.RecalcAbsolute();
}

TComponent* FindComponentByClassType(TComponent* AComp, TClass AClass)
{
    if (!AComp) return nullptr;
    // Only an exact class match counts, and the search is pre-order, so an owner is found before
    // its owned components.
    if (AComp->ClassType() == AClass) return AComp;
    for (int i = 0; i < AComp->ComponentCount(); ++i)
        if (TComponent* found = FindComponentByClassType(AComp->Components(i), AClass)) return found;
    return nullptr;
}

// ---------------------------------------------------------------- start-up

namespace units {

// The platform's classes that scene trees hold.
void DuplicationInitialize()
{
    // TComponent must be registered, because every chain that MissingDuplication checks starts
    // with it.
    RegisterDuplication(TComponent::StaticClass());
    RegisterDuplication(TTreeObject::StaticClass());
    RegisterDuplication<TControl3D>([](const TControl3D& S, TControl3D& C, TKorvaneDuplicator&) {
        // The properties rebuilt the matrix from its parts; the exact one wins.
        CopyPlacement(S, C);
        // The copy's events run the same handlers as the source's.
        C.OnMouseDown = S.OnMouseDown;
        C.OnMouseUp = S.OnMouseUp;
        C.OnMouseMove = S.OnMouseMove;
        C.OnDragOver = S.OnDragOver;
        C.OnMouseWheel = S.OnMouseWheel;
        C.OnClick = S.OnClick;
        C.OnDblClick = S.OnDblClick;
        C.OnMouseEnter = S.OnMouseEnter;
        C.OnMouseLeave = S.OnMouseLeave;
        C.OnKeyDown = S.OnKeyDown;
        C.OnKeyUp = S.OnKeyUp;
        C.OnDragEnter = S.OnDragEnter;
        C.OnDragLeave = S.OnDragLeave;
        C.OnDragDrop = S.OnDragDrop;
        C.OnDragEnd = S.OnDragEnd;
        // A node's own drawing handler (a mesh's) is its constructor's; one
        // bound from a form is the user's and goes with the copy.
        if (!S.OnRender.MethodName().empty()) C.OnRender = S.OnRender;
    });
    RegisterDuplication(TDummy::StaticClass());
    RegisterDuplication(TCamera::StaticClass());
    RegisterDuplication(TLight::StaticClass());
    RegisterDuplication<TProxyObject>([](const TProxyObject& S, TProxyObject& C, TKorvaneDuplicator& D) {
        // Deferred like any reference: the copy gets the copy of the source object, or keeps its
        // constructor's value when that object lies outside the tree.
        D.Reference<TControl3D>(&C, "FSourceObject", S.SourceObject(),
                                [&C](TControl3D* V) { C.SetSourceObject(V); });
    });
    RegisterDuplication(TMaterialSource::StaticClass());
}

void DuplicationFinalize()
{
    // Removes the eight classes that DuplicationInitialize registered; the Rebuilt list is left as
    // it is.
    for (TClass c : {TComponent::StaticClass(), TTreeObject::StaticClass(), TControl3D::StaticClass(),
                     TDummy::StaticClass(), TCamera::StaticClass(), TLight::StaticClass(),
                     TProxyObject::StaticClass(), TMaterialSource::StaticClass()})
        UnregisterDuplication(c);
}

} // namespace units

} // namespace korvane
