/*
 * Implements the checked property accessors, the metaclass lookups and the program-wide class
 * registry. Each TPropertyInfo read or write first passes through Check, which refuses a null
 * instance or one outside the owning class, and only then runs the stored callable. Metaclass
 * lookups follow FParent from the class itself up to the root, so a class's own declarations win
 * over inherited ones of the same name, letter case ignored. The registry keeps two upper-cased
 * name maps under one mutex, and registration fills both of them or neither.
 */
#include "Platform.ClassRegistry.h"

#include <map>
#include <mutex>

namespace korvane {

// ---------------------------------------------------------------- TPropertyInfo

TPropertyInfo::TPropertyInfo(std::string Name, TTypeKind Kind, std::string TypeName, TGetter Getter, TSetter Setter,
                             TValue Default, TStored Stored)
    : FName(std::move(Name)), FKind(Kind), FTypeName(std::move(TypeName)), FGetter(std::move(Getter)),
      FSetter(std::move(Setter)), FDefault(std::move(Default)), FStored(std::move(Stored))
{
}

// FOwnerClass stays null until AddProperty sets it, so a property not yet added to a class accepts
// an instance of any class.
const TObject& TPropertyInfo::Check(const TObject* Instance) const
{
    if (!Instance) throw EPropertyError(Format("Property %s read or written without an object", FName));
    if (FOwnerClass && !Instance->InheritsFrom(FOwnerClass))
        throw EPropertyError(
            Format("Property %s of %s does not apply to a %s", FName, FOwnerClass->ClassName(), Instance->ClassName()));
    return *Instance;
}

TValue TPropertyInfo::GetValue(const TObject* Instance) const
{
    return FGetter(Check(Instance));
}

void TPropertyInfo::SetValue(TObject* Instance, const TValue& Value) const
{
    // Check runs before the read-only test, so a wrong instance is reported as such even when the
    // property is read-only.
    Check(Instance);
    if (!FSetter) throw EPropertyError(Format("Property %s is read-only", FName));
    FSetter(*Instance, Value);
}

bool TPropertyInfo::IsStored(const TObject* Instance) const
{
    // With no stored rule the short-circuit returns true without calling Check, so a null instance
    // raises nothing here.
    return !FStored || FStored(Check(Instance));
}

bool TPropertyInfo::IsDefault(const TObject* Instance) const
{
    // A property without a default is never reported as default; otherwise GetValue checks the
    // instance and the values are compared with ==.
    return !FDefault.IsEmpty() && GetValue(Instance) == FDefault;
}

// ---------------------------------------------------------------- TMetaClass

TMetaClass::TMetaClass(std::string AClassName, std::string AUnitName, TClass AParent)
    : FClassName(std::move(AClassName)), FUnitName(std::move(AUnitName)), FParent(AParent)
{
}

std::string TMetaClass::QualifiedClassName() const
{
    // For example, unit "Korvane.Light" and class "TKorvaneLight" give
    // "Korvane.Light.TKorvaneLight".
    return FUnitName.empty() ? FClassName : FUnitName + "." + FClassName;
}

bool TMetaClass::InheritsFrom(TClass AClass) const
{
    // The walk starts at this class, so a class inherits from itself.
    for (TClass c = this; c; c = c->FParent)
        if (c == AClass) return true;
    return false;
}

void TMetaClass::CannotCreate() const
{
    throw EInvalidOperation(Format("Cannot create an instance of %s", FClassName));
}

TObject* TMetaClass::CreateInstance() const
{
    // A default constructor is preferred; a component class without one is made with a null owner.
    if (FCreateInstance) return FCreateInstance();
    if (FCreateComponent) return FCreateComponent(nullptr);
    CannotCreate();
}

TComponent* TMetaClass::CreateComponent(TComponent* AOwner) const
{
    if (!FCreateComponent) CannotCreate();
    return FCreateComponent(AOwner);
}

TCollectionItem* TMetaClass::CreateCollectionItem(TCollection* ACollection) const
{
    if (!FCreateItem) CannotCreate();
    return FCreateItem(ACollection);
}

void TMetaClass::AddProperty(TPropertyInfo Info)
{
    // The owner is set before storing so that Check can refuse instances of unrelated classes; a
    // redeclared name replaces the earlier entry at its position.
    Info.FOwnerClass = this;
    for (auto& p : FProperties)
        if (SameText(p.Name(), Info.Name())) {
            p = std::move(Info);
            return;
        }
    FProperties.push_back(std::move(Info));
}

void TMetaClass::SetPropertyTypeName(std::string_view Name, std::string ATypeName)
{
    // AddProperty keeps declared names unique, so at most one entry matches here.
    for (auto& p : FProperties)
        if (SameText(p.Name(), Name)) p.FTypeName = std::move(ATypeName);
}

std::vector<const TPropertyInfo*> TMetaClass::Properties() const
{
    std::vector<const TPropertyInfo*> result;
    // The parent's list comes first, built recursively. If the parent lists Name and Tag and this
    // class declares Tag and Color, the result is Name, this class's Tag, Color.
    if (FParent) result = FParent->Properties();
    for (const auto& p : FProperties) {
        bool replaced = false;
        for (auto& r : result)
            if (SameText(r->Name(), p.Name())) {
                r = &p;
                replaced = true;
                break;
            }
        if (!replaced) result.push_back(&p);
    }
    return result;
}

const TPropertyInfo* TMetaClass::FindProperty(std::string_view Name) const
{
    for (TClass c = this; c; c = c->FParent)
        for (const auto& p : c->FProperties)
            if (SameText(p.Name(), Name)) return &p;
    return nullptr;
}

std::vector<const TEventInfo*> TMetaClass::Events() const
{
    std::vector<TClass> chain;
    // The chain is collected leaf-first and then walked in reverse so that the root's events come
    // first; unlike Properties, a repeated name is not replaced.
    for (TClass c = this; c; c = c->FParent) chain.push_back(c);
    std::vector<const TEventInfo*> result;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const auto& e : (*it)->FEvents) result.push_back(&e);
    return result;
}

const TEventInfo* TMetaClass::FindEvent(std::string_view Name) const
{
    for (TClass c = this; c; c = c->FParent)
        for (const auto& e : c->FEvents)
            if (SameText(e.Name, Name)) return &e;
    return nullptr;
}

const TMethodInfo* TMetaClass::FindMethod(std::string_view Name) const
{
    for (TClass c = this; c; c = c->FParent)
        for (const auto& m : c->FMethods)
            if (SameText(m.Name, Name)) return &m;
    return nullptr;
}

uint64_t TPropertyInfo::GetSetBits(const TObject* Instance) const
{
    // The set test comes before Check, so a non-set property raises that error even for a wrong
    // instance.
    if (!FSetBits) throw EPropertyError(Format("Property %s is not a set", FName));
    return FSetBits(Check(Instance));
}

void TPropertyInfo::SetOrdinal(TObject* Instance, int64_t AOrdinal) const
{
    if (!FSetOrdinal) throw EPropertyError(Format("Property %s takes no ordinal", FName));
    Check(Instance);
    FSetOrdinal(*Instance, AOrdinal);
}

// ---------------------------------------------------------------- the registry

namespace {

struct TRegistry {
    std::mutex Lock;
    // Both maps use upper-cased keys, so lookups ignore letter case, and a std::map walk yields
    // qualified names in sorted order.
    std::map<std::string, TClass> ByQualifiedName; // keys upper case
    std::map<std::string, TClass> ByShortName;
};

TRegistry& Registry()
{
    // A function-local static is built on first use, so classes registered during static
    // initialisation in other units find it ready.
    static TRegistry registry;
    return registry;
}

} // namespace

void RegisterClass(TClass AClass)
{
    if (!AClass) throw EArgumentException("RegisterClass: no class given");
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    const std::string qualified = UpperCase(AClass->QualifiedClassName());
    const std::string shortName = UpperCase(AClass->ClassName());
    auto q = r.ByQualifiedName.find(qualified);
    auto s = r.ByShortName.find(shortName);
    // Only the same class under the same qualified name is a no-op. "B.TFoo" is refused while
    // "A.TFoo" is registered, because the short names collide.
    if (q != r.ByQualifiedName.end() && q->second == AClass) return;
    if (q != r.ByQualifiedName.end() || s != r.ByShortName.end())
        throw EFilerError(Format("A class named %s already exists", AClass->ClassName()));
    // Both maps are filled only after both checks pass, so they stay consistent.
    r.ByQualifiedName.emplace(qualified, AClass);
    r.ByShortName.emplace(shortName, AClass);
}

void RegisterClasses(std::initializer_list<TClass> AClasses)
{
    for (TClass c : AClasses) RegisterClass(c);
}

void UnRegisterClass(TClass AClass)
{
    if (!AClass) return;
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    auto q = r.ByQualifiedName.find(UpperCase(AClass->QualifiedClassName()));
    // An entry is erased only if it points to this class, so a name held by another class
    // survives.
    if (q != r.ByQualifiedName.end() && q->second == AClass) r.ByQualifiedName.erase(q);
    auto s = r.ByShortName.find(UpperCase(AClass->ClassName()));
    if (s != r.ByShortName.end() && s->second == AClass) r.ByShortName.erase(s);
}

TClass GetClass(std::string_view AClassName)
{
    auto& r = Registry();
    // The key is built outside the lock; a qualified match is tried before a short one.
    const std::string key = UpperCase(AClassName);
    std::lock_guard lock(r.Lock);
    if (auto q = r.ByQualifiedName.find(key); q != r.ByQualifiedName.end()) return q->second;
    if (auto s = r.ByShortName.find(key); s != r.ByShortName.end()) return s->second;
    return nullptr;
}

std::vector<TClass> RegisteredClasses()
{
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    std::vector<TClass> result;
    result.reserve(r.ByQualifiedName.size());
    for (const auto& entry : r.ByQualifiedName) result.push_back(entry.second);
    return result;
}

TClass FindClass(std::string_view AClassName)
{
    TClass c = GetClass(AClassName);
    if (!c) throw EClassNotFound(Format("Class %s not found", AClassName));
    return c;
}

// ---------------------------------------------------------------- the platform's own classes

TClass TObject::StaticClass()
{
    // TObject's metaclass has no parent, and every InheritsFrom walk ends here.
    static const TClassInfo<TObject> info("Platform.Classes");
    return &info;
}

KORVANE_IMPLEMENT_CLASS(TPersistent, "Platform.Classes")

TClass TComponent::StaticClass()
{
    static const TClassInfo<TComponent> info("Platform.Classes", [](auto& c) {
        c.Property("Name", &TComponent::Name, &TComponent::SetName);
        // With a default of 0, a zero Tag counts as default; Name has no default, so IsDefault is
        // always false for it.
        c.Property("Tag", &TComponent::Tag, &TComponent::SetTag, TValue::From<intptr_t>(0));
    });
    return &info;
}

KORVANE_IMPLEMENT_CLASS(TCollectionItem, "Platform.Classes")
KORVANE_IMPLEMENT_CLASS(TCollection, "Platform.Classes")
KORVANE_IMPLEMENT_CLASS(TOwnedCollection, "Platform.Classes")

} // namespace korvane
