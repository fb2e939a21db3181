#pragma once
// Deep duplication of a component together with everything it owns.
//
// C++ has no field-by-field walk of an object, so every class takes part in
// duplication through one registration: its published properties are copied
// (values as they are, owned sub-objects through Assign, references to
// components through the source-to-copy map) and a hook of the class copies
// the state its properties do not show. A class whose chain holds a class
// without a registration cannot be duplicated: the duplicator refuses it
// before it makes anything, so a new class cannot silently lose its state.
//
// While its properties and fields are copied, a copy is in the loading state,
// as a component read from a form is.
//
// References are resolved late: a reference to a component that is copied
// later in the same run points at that copy once it exists; a reference to a
// component outside the copied tree is not carried over, and the copy keeps
// what its constructor put there (typically nil). An instance of an ignored
// class (material sources under dfIgnoreMaterials) met inside the tree stands
// for itself, so references to it are kept.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Platform.ClassRegistry.h"
#include "Platform.Classes.h"

namespace korvane {

class TControl3D;
class TKorvaneDuplicator;

class EDuplicationError : public Exception { using Exception::Exception; };

// Called on each copy once the whole tree is copied and its references resolved.
class IDuplicatable {
public:
    virtual void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) = 0;

protected:
    ~IDuplicatable() = default;
};

enum class TDuplicationFlag : uint8_t { dfAsReference, dfIgnoreMaterials };
using TDuplicationFlags = TSet<TDuplicationFlag>;

// The part of a copy that a class's published properties do not carry.
using TDuplicateFields = std::function<void(const TObject& ASource, TObject& ACopy, TKorvaneDuplicator& ADuplicator)>;

// Declares that instances of AClass may be duplicated: its own published
// properties are copied, then AFields (when given) copies the rest. A class
// with nothing beyond its properties registers without a hook.
void RegisterDuplication(TClass AClass, TDuplicateFields AFields = {});
template <class T>
void RegisterDuplication(void (*AFields)(const T& ASource, T& ACopy, TKorvaneDuplicator& ADuplicator))
{
    RegisterDuplication(T::StaticClass(), [AFields](const TObject& S, TObject& C, TKorvaneDuplicator& D) {
        AFields(static_cast<const T&>(S), static_cast<T&>(C), D);
    });
}
void UnregisterDuplication(TClass AClass);
// The copy's placement becomes the source's exactly: Position, Scale,
// RotationAngle, the quaternion and the local matrix, as they are (no
// matrix is taken apart again). Hooks call it after properties that rebuild
// the matrix from its parts or take a matrix apart.
void CopyPlacement(const TControl3D& ASource, TControl3D& ACopy);
// Declares that owned components of AClass (or derived from it) are not
// copied with their owner, nor checked: the owner's copy makes its own (in
// its constructor or its duplication hook) from what the source's show.
void RegisterRebuiltOnDuplication(TClass AClass);
void UnregisterRebuiltOnDuplication(TClass AClass);
bool RebuiltOnDuplication(TClass AClass);
// The first class of AClass's chain, from AClass up to TComponent, that has
// no registration; nil when every one has.
TClass MissingDuplication(TClass AClass);

// A reference waiting for its target to be copied.
struct TKorvaneLateResolveEntry {
    // The object the source referenced.
    TObject* Source = nullptr;
    // The field, for the log.
    std::string Field;
    // The copy whose reference is to be set.
    TObject* Ref = nullptr;
    // Sets the reference in Ref.
    std::function<void(TObject* AValue)> Assign;
};

// (source, copy, duplicator): told of every copy made.
using TOnKorvaneDuplicate = std::function<void(TComponent* ASource, TComponent* AClone, TKorvaneDuplicator* ADuplicator)>;

class TKorvaneDuplicator : public TObject {
    KORVANE_CLASS(TKorvaneDuplicator, TObject)

    // OnDuplicate calls each copy's IDuplicatable hook.
    TKorvaneDuplicator();

    // Classes (with their descendants) that are not copied: an instance stands for itself.
    std::vector<TClass>& IgnoreClasses() { return FIgnoreClasses; }
    // Source to copy; an ignored object maps to itself.
    const std::map<const TObject*, TObject*>& ObjectMap() const { return FObjectMap; }
    // Copy to its source's parent, for parents not copied yet when the copy was made.
    const std::map<TComponent*, TComponent*>& ResolveParent() const { return FResolveParent; }
    TOnKorvaneDuplicate OnDuplicate;

    bool ClassIgnored(TClass AClass) const;
    // Adds the pair (a source mapped twice raises EListError), then resolves
    // what waited for it.
    void AddObjectMap(const TObject* ASource, TObject* AClone);
    // The copy of ASource; nil when it has none (yet).
    TObject* CopyOf(const TObject* ASource) const;
    template <class T>
    T* CopyOf(const T* ASource) const
    {
        return static_cast<T*>(CopyOf(static_cast<const TObject*>(ASource)));
    }
    void AddLateResolve(TKorvaneLateResolveEntry AEntry);
    // Sets every pending reference whose target has a copy now.
    void RunLateResolve();
    // A reference of ACopy: AAssign gets the copy of ASource as soon as there
    // is one; when the run ends without one, nothing (the copy keeps its
    // constructor's value). Nothing for nil.
    template <class T>
    void Reference(TObject* ACopy, const char* AField, T* ASource, std::function<void(T*)> AAssign)
    {
        if (!ASource) return;
        AddLateResolve({ASource, AField, ACopy, [AAssign](TObject* V) { AAssign(static_cast<T*>(V)); }});
    }
    // Logs that a list field of ACopy's class is not copied (the class rebuilds it).
    void IgnoreListField(const TObject& ACopy, const char* AField) const;

    // A copy of AObj and everything it owns, owned by AOwner (required); see
    // the top of this file. Raises EDuplicationError, before anything is made,
    // when a class in the tree takes no part in duplication.
    TComponent* Duplicate(TComponent* AObj, TComponent* AOwner, TDuplicationFlags AFlags);

private:
    TComponent* CopyComponent(TComponent* ASource, TComponent* AOwner);
    void CopyOwned(TComponent* ASource, TComponent* ACopy);
    void CopyFields(const TComponent& ASource, TComponent& ACopy);
    void CopyProperties(TClass AClass, const TComponent& ASource, TComponent& ACopy);
    void CheckDuplicatable(TComponent* AObj) const;

    std::vector<TClass> FIgnoreClasses;
    std::map<const TObject*, TObject*> FObjectMap;
    std::map<TComponent*, TComponent*> FResolveParent;
    std::vector<TKorvaneLateResolveEntry> FLateResolve;
};

// Depth first and pre-order over the owned components, AComp first: the first
// whose class is exactly AClass (descendants do not count); nil when none.
TComponent* FindComponentByClassType(TComponent* AComp, TClass AClass);

} // namespace korvane
