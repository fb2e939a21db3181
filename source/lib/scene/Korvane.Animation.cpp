/*
 * Drives 3D scene properties from keyframed animation definitions loaded with a model. Each typed
 * key animation keeps, per key, one value for every target element. On each frame it finds the two
 * keys around the normalized time, blends their values and writes the result into the element's
 * property, found by a path whose lookup is cached per element. A skeleton animation owns no keys:
 * it fans timing, start, reset and transforms out to the key animations a clip builds from its
 * definition's stages. A manager keeps the clips by id, tracks the current one and frees them;
 * free notifications keep elements, interpolators and clips in step when any of them is destroyed.
 */
#include "Korvane.Animation.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "Korvane.DefTypes.Animation.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.DefTypes.Utils.h"
#include "Korvane.Model.h"
#include "Korvane.Utils.Quaternions.h"
#include "Platform.Controls3D.h"
#include "Platform.Log.h"

namespace korvane {

// ---------------------------------------------------------------- keys

KORVANE_IMPLEMENT_CLASS(TPoint3DKey, "Korvane.Animation")
KORVANE_IMPLEMENT_CLASS(TVector3DKey, "Korvane.Animation")
KORVANE_IMPLEMENT_CLASS(TQuaternion3DKey, "Korvane.Animation")
KORVANE_IMPLEMENT_CLASS(TTransformationKey, "Korvane.Animation")
KORVANE_IMPLEMENT_CLASS(TCoordinateKey, "Korvane.Animation")

// ---------------------------------------------------------------- TPropertyKeyAnimation

TClass TPropertyKeyAnimation::StaticClass()
{
    using A = TPropertyKeyAnimation;
    // Publishes StartFromCurrent with a default of false, so a form writes it only when it is
    // true.
    static const TClassInfo<A> info("Korvane.Animation", [](auto& c) {
        c.Property("StartFromCurrent", &A::StartFromCurrent, &A::SetStartFromCurrent, TValue::From(false));
    });
    return &info;
}

// Starts with no elements and an empty property cache; elements come from AddElement or
// AddElements.
TPropertyKeyAnimation::TPropertyKeyAnimation(TComponent* AOwner) : TCustomPropertyAnimation(AOwner) {}

// Every element got a free notification in AddElement, so each one is unhooked here; otherwise a
// later free of an element would notify an animation that no longer exists.
void TPropertyKeyAnimation::BeforeDestruction()
{
    for (auto& [element, value] : FElements)
        if (element) element->RemoveFreeNotification(this);
    FElements.clear();
    FCPIBuffer.clear();
    TCustomPropertyAnimation::BeforeDestruction();
}

// Handles both removal cases: a freed element, and, through the base class, anything else this
// animation watches.
void TPropertyKeyAnimation::Notification(TComponent* AComponent, TOperation Operation)
{
    TCustomPropertyAnimation::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    FElements.erase(AComponent);
    FCPIBuffer.erase(AComponent);
    // Key values of a freed element would never be read again.
    if (FKeys)
        for (int i = 0; i < FKeys->Count(); ++i) {
            // Key tables are typed by value, so each of the five value types is tried in turn; an
            // item of any other type is left alone.
            TCollectionItem* item = FKeys->Items(i);
            if (auto* k = dynamic_cast<TKeyValueTable<TPoint3D>*>(item)) k->Values().erase(AComponent);
            else if (auto* k = dynamic_cast<TKeyValueTable<TVector3D>*>(item)) k->Values().erase(AComponent);
            else if (auto* k = dynamic_cast<TKeyValueTable<TQuaternion3D>*>(item)) k->Values().erase(AComponent);
            else if (auto* k = dynamic_cast<TKeyValueTable<TMatrix3D>*>(item)) k->Values().erase(AComponent);
            else if (auto* k = dynamic_cast<TKeyValueTable<std::vector<TPoint3D>>*>(item))
                k->Values().erase(AComponent);
        }
}

// A null element is ignored, and a free notification is asked for only on the first add of an
// element; adding it again only replaces its flag.
void TPropertyKeyAnimation::AddElement(TComponent* AElement, bool AValue)
{
    if (!AElement) return;
    if (!FElements.contains(AElement)) AElement->FreeNotification(this);
    FElements[AElement] = AValue;
}

// Null map means nothing to add; each entry goes through AddElement, so the same rules on
// duplicates hold.
void TPropertyKeyAnimation::AddElements(const std::map<TComponent*, bool>* AElements)
{
    if (!AElements) return;
    for (const auto& [element, value] : *AElements) AddElement(element, value);
}

// Returns the animation to its start: cached property lookups, elapsed time, delay and tick count
// are all dropped, then start values are read again.
void TPropertyKeyAnimation::ResetCaching()
{
    FCPIBuffer.clear();
    FTime = 0;
    FDelayTime = 0;
    FTickCount = 0;
    CaptureStartValues();
}

// The cache is cleared after stopping, so a later start resolves each element's property path
// again.
void TPropertyKeyAnimation::Stop()
{
    TCustomPropertyAnimation::Stop();
    FCPIBuffer.clear();
}

// Gives back the object and property the path names on this element. The first successful lookup
// for an element is stored in FCPIBuffer and reused on later frames; a failed lookup is not
// stored, so it is tried again on every call.
bool TPropertyKeyAnimation::ResolveElementProperty(TComponent* AElement, TObject*& AInstance,
                                                   const TPropertyInfo*& AProperty)
{
    if (auto it = FCPIBuffer.find(AElement); it != FCPIBuffer.end()) {
        AInstance = it->second.Instance;
        AProperty = it->second.RttiProp;
        return true;
    }
    // Only a successful resolve reaches the cache below.
    if (!ResolvePropertyPath(AElement, FPropertyName, AInstance, AProperty)) return false;
    FCPIBuffer[AElement] = {AProperty, AInstance};
    return true;
}

// Throws EPropertyError when the element is null, its path resolves to nothing, or the property is
// not a record of this animation's value type.
void TPropertyKeyAnimation::CheckPropertyPath(TComponent* AElement)
{
    TObject* instance = nullptr;
    const TPropertyInfo* prop = nullptr;
    // Names the element in the message, or "nil" when none was given.
    const std::string target = AElement ? AElement->Name() : std::string("nil");
    if (!AElement || !ResolveElementProperty(AElement, instance, prop))
        throw EPropertyError(Format("property path \"%s\" names no property of %s", FPropertyName, target));
    if (prop->Kind() != tkRecord || prop->TypeName() != ValueTypeName())
        throw EPropertyError(Format("property path \"%s\" of %s is of type %s, not %s", FPropertyName, target,
                                    prop->TypeName(), ValueTypeName()));
}

// Drives one step from outside the timer, as the skeleton's remote tick does; nothing happens
// while designing or destroying.
void TPropertyKeyAnimation::ProcessCachingTick(double /*ATime*/, float ADeltaTime)
{
    if (ComponentState().Contains(csDesigning) || ComponentState().Contains(csDestroying)) return;
    if (auto* control = dynamic_cast<TControl3D*>(Parent()); control && !control->Visible()) Stop();
    // The same steps as the timer's tick, but an end of the axis leaves the
    // animation as it is: baking decides itself when to stop.
    bool reachedEnd = false;
    // A false result means no frame is due for this delta, so no value is written and no events
    // fire.
    if (!AdvanceTime(ADeltaTime, reachedEnd)) return;
    ApplyFrame();
    DoProcess();
    DoFinish();
}

// ---------------------------------------------------------------- typed key animations

template <class K, typename T, class D>
TTypedKeyAnimation<K, T, D>::TTypedKeyAnimation(TComponent* AOwner, const char* APropertyName)
    : TPropertyKeyAnimation(AOwner)
{
    // The key collection is built for K's class, so every key it adds is a K and the static_cast
    // in ApplyFrame holds.
    FKeys.reset(new TKeys(K::StaticClass()));
    // Sets the same path that the published PropertyName reports as its default.
    SetPropertyName(APropertyName);
}

// Linear blend, worked in double and stored as float: A.X = 1, B.X = 3, F = 0.25 gives 1 + 2 *
// 0.25 = 1.5.
template <>
TPoint3D TTypedKeyAnimation<TPoint3DKey, TPoint3D, TPoint3DInterpolatorDef>::Blend(const TPoint3D& A,
                                                                                  const TPoint3D& B, float F)
{
    return TPoint3D(float(A.X + (double(B.X) - A.X) * F), float(A.Y + (double(B.Y) - A.Y) * F),
                    float(A.Z + (double(B.Z) - A.Z) * F));
}

// The four components are blended as a quaternion by spherical interpolation rather than one by
// one.
template <>
TVector3D TTypedKeyAnimation<TVector3DKey, TVector3D, TVector3DInterpolatorDef>::Blend(const TVector3D& A,
                                                                                      const TVector3D& B, float F)
{
    return QuaternionSlerp(F, A, B);
}

template <>
TQuaternion3D TTypedKeyAnimation<TQuaternion3DKey, TQuaternion3D, TQuaternion3DInterpolatorDef>::Blend(
    const TQuaternion3D& A, const TQuaternion3D& B, float F)
{
    // Each key goes through its rotation matrix and back, so that keys of any
    // length blend as the rotations they stand for.
    auto toVector = [](const TQuaternion3D& Q) {
        // Building a quaternion from the matrix gives back a unit quaternion for the same
        // rotation.
        const TQuaternion3D r = TQuaternion3D::Create(Q.ToMatrix3D());
        return TVector3D(r.ImagPart.X, r.ImagPart.Y, r.ImagPart.Z, r.RealPart);
    };
    const TVector3D v = QuaternionSlerp(F, toVector(A), toVector(B));
    return TQuaternion3D(TPoint3D(v.X, v.Y, v.Z), v.W);
}

// Each of the 16 entries is blended linearly on its own, as the point blend does for X, Y and Z.
template <>
TMatrix3D TTypedKeyAnimation<TTransformationKey, TMatrix3D, TTransformationInterpolatorDef>::Blend(
    const TMatrix3D& A, const TMatrix3D& B, float F)
{
    TMatrix3D r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.M[i][j] = float(A.M[i][j] + (double(B.M[i][j]) - A.M[i][j]) * F);
    return r;
}

template <>
std::vector<TPoint3D> TTypedKeyAnimation<TCoordinateKey, std::vector<TPoint3D>, TMeshInterpolatorDef>::Blend(
    const std::vector<TPoint3D>& A, const std::vector<TPoint3D>& B, float F)
{
    // Arrays of different lengths blend over the shorter one: reading past it
    // would take points that are not there.
    const size_t n = std::min(A.size(), B.size());
    // Each point pair is blended with the point specialization, so the same per-axis rule holds.
    std::vector<TPoint3D> r(n);
    for (size_t i = 0; i < n; ++i)
        r[i] = TTypedKeyAnimation<TPoint3DKey, TPoint3D, TPoint3DInterpolatorDef>::Blend(A[i], B[i], F);
    return r;
}

// Computes one frame from the normalized time and writes it to every element, or to the parent's
// property when there are no elements.
template <class K, typename T, class D>
void TTypedKeyAnimation<K, T, D>::ApplyFrame()
{
    const float t = NormalizedTime();
    TKey* k1 = nullptr;
    TKey* k2 = nullptr;
    // Nothing is written when no key pair holds the time or both keys sit at the same position;
    // the second case would divide by zero below.
    if (!FKeys->FindKeys(t, k1, k2) || k1->Key() == k2->Key()) return;
    FTransitionTime = t;
    // Fraction of the way from the first key to the second: keys at 0.2 and 0.6 with t = 0.3 give
    // f = 0.1 / 0.4 = 0.25.
    const float f = (t - k1->Key()) / (k2->Key() - k1->Key());
    auto* a = static_cast<K*>(k1);
    auto* b = static_cast<K*>(k2);
    const std::string typeName = TypeNameOf<T>();
    // With elements, each one gets its own blended key values; with neither elements nor a parent
    // the loop runs over nothing and returns.
    if (!FElements.empty() || !Parent()) {
        for (const auto& [element, flag] : FElements) {
            TObject* instance = nullptr;
            const TPropertyInfo* prop = nullptr;
            if (!ResolveElementProperty(element, instance, prop)) {
                Log::d(Format("<WARNING> %s: property path \"%s\" names nothing on %s", Name(), FPropertyName,
                              element->Name()));
                continue;
            }
            // A property of another type is passed over silently, unlike an unresolved path, which
            // is logged.
            if (prop->Kind() != tkRecord || prop->TypeName() != typeName) continue;
            prop->SetValue(instance, TValue::From(Blend(a->GetValue(element), b->GetValue(element), f)));
        }
        return;
    }
    // Without elements, the key's default values go into the property the base class resolves on
    // the parent.
    if (!FRttiProperty && !FindProperty()) return;
    if (FRttiProperty->Kind() != tkRecord || FRttiProperty->TypeName() != typeName) return;
    FRttiProperty->SetValue(FInstance, TValue::From(Blend(a->GetDefaultValue(), b->GetDefaultValue(), f)));
}

// When StartFromCurrent is on, overwrites the first key's value for each element with that
// element's current property value, so playback starts from where the element stands.
template <class K, typename T, class D>
void TTypedKeyAnimation<K, T, D>::CaptureStartValues()
{
    if (!FStartFromCurrent || FKeys->Count() == 0) return;
    auto* first = Key(0);
    for (const auto& [element, flag] : FElements) {
        const TPropertyInfo* prop = element->ClassType()->FindProperty(StartPropertyName(element));
        // Elements whose start property is missing or not of type T keep the first key's stored
        // value.
        if (!prop || prop->Kind() != tkRecord || prop->TypeName() != TypeNameOf<T>()) continue;
        first->SetValue(element, prop->GetValue(element).template AsType<T>());
    }
}

// Fills this animation from its interpolator definition: name, duration, loop, direction and keys.
// Values are given only to elements added before this call, so AddElement must come first.
template <class K, typename T, class D>
void TTypedKeyAnimation<K, T, D>::LoadFromInterpolatorDef(TCustomInterpolatorDef* ADef)
{
    if (!ADef) return;
    auto* def = dynamic_cast<D*>(ADef);
    // A definition of another interpolator type is an error, while a null one is ignored.
    if (!def) throw EInvalidCast("Invalid class typecast");
    FDef = def;
    if (FQualifiedName.empty()) FQualifiedName = def->Id();
    SetName(MakeUniqueChildName(this, def->Id()));
    SetDuration(def->Duration());
    SetLoop(def->Loop());
    // Left disabled, so it runs only when the skeleton drives it.
    SetEnabled(false);
    // A negative duration means the definition plays backwards.
    if (def->Duration() < 0) SetInverse(true);
    if (FKeys->Count() > 0) {
        Log::d(Format("<WARNING> Keys already filled in %s - clearing now", FQualifiedName));
        FKeys->Clear();
    }
    for (const auto& keyDef : def->Keys()) {
        K* key = AddKey(keyDef->Key());
        // Every current element gets the same value for this key.
        for (const auto& [element, flag] : FElements) key->SetValue(element, keyDef->Value());
    }
}

// Member templates are defined in this file, so the five typed animations are instantiated here
// for the rest of the program to link against.
template class TTypedKeyAnimation<TPoint3DKey, TPoint3D, TPoint3DInterpolatorDef>;
template class TTypedKeyAnimation<TVector3DKey, TVector3D, TVector3DInterpolatorDef>;
template class TTypedKeyAnimation<TQuaternion3DKey, TQuaternion3D, TQuaternion3DInterpolatorDef>;
template class TTypedKeyAnimation<TTransformationKey, TMatrix3D, TTransformationInterpolatorDef>;
template class TTypedKeyAnimation<TCoordinateKey, std::vector<TPoint3D>, TMeshInterpolatorDef>;

namespace {
// The property each key animation drives, as its constructor sets it: the
// default of its PropertyName, so that a form writes any other (empty too).
constexpr const char* Point3DPath = "Position.Point";
// Rotation animations write the angle vector, not the quaternion property.
constexpr const char* Vector3DPath = "RotationAngle.Vector";
constexpr const char* QuaternionPath = "Quaternion";
constexpr const char* TransformationPath = "TransformMatrix";
constexpr const char* CoordinatePath = "Coordinates";
} // namespace

// Publishes PropertyName with each class's own path as its default, matching the path its
// constructor sets.
#define KORVANE_KEY_ANIMATION_CLASS(ThisClass, Path)                                                         \
    TClass ThisClass::StaticClass()                                                                         \
    {                                                                                                       \
        static const TClassInfo<ThisClass> info("Korvane.Animation", [](auto& c) {                          \
            c.Property("PropertyName", &ThisClass::PropertyName, &ThisClass::SetPropertyName,               \
                       TValue::From(std::string(Path)));                                                    \
        });                                                                                                 \
        return &info;                                                                                       \
    }
// One published class per key type, each with the path listed above.
KORVANE_KEY_ANIMATION_CLASS(TPoint3DKeyAnimation, Point3DPath)
KORVANE_KEY_ANIMATION_CLASS(TVector3DKeyAnimation, Vector3DPath)
KORVANE_KEY_ANIMATION_CLASS(TQuaternion3DKeyAnimation, QuaternionPath)
KORVANE_KEY_ANIMATION_CLASS(TTransformationKeyAnimation, TransformationPath)
KORVANE_KEY_ANIMATION_CLASS(TCoordinateKeyAnimation, CoordinatePath)
#undef KORVANE_KEY_ANIMATION_CLASS

TPoint3DKeyAnimation::TPoint3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner, Point3DPath) {}
// Each constructor passes the path that its published default names.
TVector3DKeyAnimation::TVector3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner, Vector3DPath) {}
TQuaternion3DKeyAnimation::TQuaternion3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner, QuaternionPath) {}
TTransformationKeyAnimation::TTransformationKeyAnimation(TComponent* AOwner)
    : TTypedKeyAnimation(AOwner, TransformationPath) {}
TCoordinateKeyAnimation::TCoordinateKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner, CoordinatePath) {}

// Throws for any matrix, as do the vector, quaternion and coordinate versions below.
void TPoint3DKeyAnimation::Transform(const TMatrix3D&)
{
    throw Exception("TPoint3DKeyAnimation.Transform not supported yet");
}
void TVector3DKeyAnimation::Transform(const TMatrix3D&)
{
    throw Exception("TVector3DKeyAnimation.Transform not supported yet");
}
void TQuaternion3DKeyAnimation::Transform(const TMatrix3D&)
{
    throw Exception("TQuaternion3DKeyAnimation.Transform not supported yet");
}
void TCoordinateKeyAnimation::Transform(const TMatrix3D&)
{
    throw Exception("TCoordinateKeyAnimation.Transform not supported yet");
}

// Right-multiplies every stored matrix, for every key and element, by the given matrix, changing
// the keys in place.
void TTransformationKeyAnimation::Transform(const TMatrix3D& AMatrix)
{
    for (int i = 0; i < FKeys->Count(); ++i)
        for (auto& [element, value] : Key(i)->Values()) value = value * AMatrix;
}

// ---------------------------------------------------------------- TSkeletonKeyAnimation

TClass TSkeletonKeyAnimation::StaticClass()
{
    using A = TSkeletonKeyAnimation;
    static const TClassInfo<A> info("Korvane.Animation", [](auto& c) {
        // Repaint after each frame is on by default.
        c.Property("AutoRepaint", &A::AutoRepaint, &A::SetAutoRepaint, TValue::From(true));
        // A skeleton clip loops over the mesh's vertices unless told otherwise:
        // those are its defaults, so a form writes the values a user changed them to.
        c.Property("Loop", &A::Loop, &A::SetLoop, TValue::From(true));
        // Matches the path the constructor sets, so an unchanged path is not written to a form.
        c.Property("PropertyName", &A::PropertyName, &A::SetPropertyName, TValue::From(std::string("Vertices")));
    });
    return &info;
}

// Two seconds, looping, until a clip sets the duration from its definition.
TSkeletonKeyAnimation::TSkeletonKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner)
{
    SetLoop(true);
    SetDuration(2);
    SetPropertyName("Vertices");
}

// Drops a freed interpolator from the list, using the free notification asked for in
// AddInterpolator.
void TSkeletonKeyAnimation::Notification(TComponent* AComponent, TOperation Operation)
{
    TPropertyKeyAnimation::Notification(AComponent, Operation);
    if (Operation == opRemove)
        FInterpolators.erase(std::remove(FInterpolators.begin(), FInterpolators.end(), AComponent),
                             FInterpolators.end());
}

// Each call appends, so adding the same interpolator twice makes it run twice per frame. Its
// property is resolved now, before the first frame.
void TSkeletonKeyAnimation::AddInterpolator(TPropertyKeyAnimation* AInter)
{
    if (!AInter) return;
    FInterpolators.push_back(AInter);
    AInter->FreeNotification(this);
    AInter->FindProperty();
}

// Records its own progress for frame numbering, then gives each interpolator this skeleton's tick
// count, delay and time so that all of them compute the same normalized time.
void TSkeletonKeyAnimation::ApplyFrame()
{
    FTransitionTime = NormalizedTime();
    if (FInterpolators.empty()) return;
    auto* control = dynamic_cast<TControl3D*>(Parent());
    // Updates to the parent are batched between BeginUpdate and EndUpdate, and the repaint happens
    // once after all interpolators have written.
    if (control) control->BeginUpdate();
    for (TPropertyKeyAnimation* inter : FInterpolators) {
        inter->SetTiming(FTickCount, FDelayTime, FTime);
        inter->ApplyFrame();
    }
    if (control) {
        control->EndUpdate();
        if (FAutoRepaint) control->Repaint();
    }
}

// Like ApplyFrame, but each interpolator advances its own time through its caching tick.
void TSkeletonKeyAnimation::ProcessAnimationRemote(double ATime, float ADeltaTime)
{
    FTransitionTime = NormalizedTime();
    if (FInterpolators.empty()) return;
    auto* control = dynamic_cast<TControl3D*>(Parent());
    if (control) control->BeginUpdate();
    // The guard ends the parent's update even when an interpolator's tick throws.
    struct TEnd {
        TControl3D* C;
        ~TEnd()
        {
            if (C) C->EndUpdate();
        }
    } end{control};
    for (TPropertyKeyAnimation* inter : FInterpolators) inter->ProcessCachingTick(ATime, ADeltaTime);
}

// Puts every interpolator back at time zero and writes that frame before clearing this skeleton's
// own timing and cache.
void TSkeletonKeyAnimation::Reset()
{
    for (TPropertyKeyAnimation* inter : FInterpolators) {
        inter->SetTiming(0, 0, 0);
        inter->ApplyFrame();
    }
    ResetCaching();
}

void TSkeletonKeyAnimation::SetSpeed(float ASpeed)
{
    // Multiplies each interpolator's duration by the factor; the skeleton's own duration is left
    // as it is.
    for (TPropertyKeyAnimation* inter : FInterpolators) inter->SetDuration(inter->Duration() * ASpeed);
}

// An invisible parent is only logged; the animation still starts.
void TSkeletonKeyAnimation::Start()
{
    if (auto* control = dynamic_cast<TControl3D*>(Parent()); control && !control->Visible())
        Log::d("animation not started, because parent control not visible");
    TPropertyKeyAnimation::Start();
}

// Hands the matrix to every interpolator, so one that is not a transformation animation throws.
void TSkeletonKeyAnimation::Transform(const TMatrix3D& AMat)
{
    for (TPropertyKeyAnimation* inter : FInterpolators) inter->Transform(AMat);
}


// ---------------------------------------------------------------- TPoint3DAnimation

TClass TPoint3DAnimation::StaticClass()
{
    using A = TPoint3DAnimation;
    // StartValue and StopValue have no default, so a form always writes them.
    static const TClassInfo<A> info("Korvane.Animation", [](auto& c) {
        c.Property("StartValue", &A::StartValue, &A::SetStartValue);
        c.Property("StopValue", &A::StopValue, &A::SetStopValue);
        c.Property("StartFromCurrent", &A::StartFromCurrent, &A::SetStartFromCurrent, TValue::From(false));
    });
    return &info;
}

// Start and stop points live in owned position objects; a run lasts 0.2 seconds unless changed.
TPoint3DAnimation::TPoint3DAnimation(TComponent* AOwner)
    : TCustomPropertyAnimation(AOwner), FStartValue(MakeOwned<TPosition3D>()), FStopValue(MakeOwned<TPosition3D>())
{
    SetDuration(0.2f);
}

// Copies values only between point animations; any other target goes to the base class.
void TPoint3DAnimation::AssignTo(TPersistent* Dest) const
{
    auto* dest = dynamic_cast<TPoint3DAnimation*>(Dest);
    if (!dest) {
        TCustomPropertyAnimation::AssignTo(Dest);
        return;
    }
    dest->FStartValue->Assign(FStartValue.get());
    dest->FStopValue->Assign(FStopValue.get());
    dest->FStartFromCurrent = FStartFromCurrent;
}

// Returns the resolved property only when it is a TPoint3D record on an existing instance,
// otherwise null.
const TPropertyInfo* TPoint3DAnimation::PointProperty()
{
    if (!FRttiProperty && !FindProperty()) return nullptr;
    if (!FInstance || FRttiProperty->Kind() != tkRecord || FRttiProperty->TypeName() != TypeNameOf<TPoint3D>())
        return nullptr;
    return FRttiProperty;
}

// Takes the property's current point as the start value, so the run begins where the target
// stands.
void TPoint3DAnimation::FirstFrame()
{
    if (!FStartFromCurrent) return;
    if (const TPropertyInfo* p = PointProperty()) FStartValue->SetPoint(p->GetValue(FInstance).AsType<TPoint3D>());
}

// Linear blend in float from start to stop: from (0,0,0) to (10,0,4) at t = 0.5 gives (5,0,2).
void TPoint3DAnimation::ProcessAnimation()
{
    const TPropertyInfo* p = PointProperty();
    if (!p) return;
    const TPoint3D a = FStartValue->Point(), b = FStopValue->Point();
    const float t = NormalizedTime();
    p->SetValue(FInstance, TValue::From(TPoint3D(a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t, a.Z + (b.Z - a.Z) * t)));
}

// ---------------------------------------------------------------- TKorvaneAnimation

TClass TKorvaneAnimation::StaticClass()
{
    using A = TKorvaneAnimation;
    static const TClassInfo<A> info("Korvane.Animation", [](auto& c) {
        // A transform matrix is published with UseTransform, off by default.
        c.Property("UseTransform", &A::UseTransform, &A::SetUseTransform, TValue::From(false));
        c.Property("TransformMatrix", &A::TransformMatrix, &A::SetTransformMatrix);
        c.Property("Source", &A::Source, &A::SetSource, TValue::From(std::string()));
    });
    return &info;
}

// The clip owns its skeleton, which drives all of the clip's interpolators.
TKorvaneAnimation::TKorvaneAnimation(TComponent* AOwner) : TTreeObject(AOwner)
{
    FSkeleton = new TSkeletonKeyAnimation(this);
}

// Owned by the manager and linked to it, but not added to its dictionary; SetManager, SetSource or
// AddAnimation do that.
TKorvaneAnimation* TKorvaneAnimation::CreateEx(TKorvaneAnimationManager* AManager)
{
    auto* clip = new TKorvaneAnimation(AManager);
    clip->FManager = AManager;
    return clip;
}

// Empty until a definition is loaded.
std::string TKorvaneAnimation::Id() const { return FDef ? FDef->Id() : std::string(); }

// Moves the clip into another manager under its id. A different clip already stored under that id
// is freed first, and the manager is notified when this clip is freed.
void TKorvaneAnimation::SetManager(TKorvaneAnimationManager* AManager)
{
    if (!AManager) throw EArgumentException("animation manager required");
    if (FManager == AManager) return;
    if (FManager) FManager->Extract(this);
    FManager = AManager;
    const std::string id = Id();
    if (auto it = AManager->FAnimations.find(id); it != AManager->FAnimations.end() && it->second != this)
        it->second->Free();
    AManager->FAnimations[id] = this;
    FreeNotification(AManager);
}

// Loads the clip from a file named relative to the model's definition. Each failed check is logged
// and returns without throwing; a clip that already has a definition is never reloaded.
void TKorvaneAnimation::SetSource(const std::string& AName)
{
    if (FDef) {
        Log::d(Format("<WARNING> Existing TKorvaneAnimation \"%s\" cannot be replaced with \"%s\"", Id(), AName));
        return;
    }
    auto* model = dynamic_cast<TKorvaneModel*>(Parent());
    if (!model) {
        Log::d(Format("<WARNING> Owner of TKorvaneAnimation \"%s\" not a TKorvaneModel", AName));
        return;
    }
    TKorvaneAnimationManager* manager = model->AnimationManager();
    if (!manager) {
        Log::d(Format("<WARNING> Missing AnimationManager in TKorvaneModel \"%s\"", AName));
        return;
    }
    // The name must be new in the manager; an existing entry is not replaced.
    if (manager->GetAnimation(AName)) {
        Log::d(Format("<WARNING> Animation \"%s\" already exists in TKorvaneModel", AName));
        return;
    }
    if (!FManager) {
        FManager = manager;
        FreeNotification(manager);
    }
    // The manager's dictionary always exists here, so the clip always enters it.
    FManager->FAnimations[AName] = this;
    // The clip is in the dictionary under AName from here on, even if loading below fails.
    TModelDef* modelDef = model->ModelDef();
    if (!modelDef) {
        Log::d(Format("<WARNING> TKorvaneModel definition of animation \"%s\" not assigned", AName));
        return;
    }
    const std::string folder = std::filesystem::path(modelDef->Filename()).parent_path().string();
    // With a model file at a/b.mdl and AName walk.anim, the file read is a/walk.anim; a model file
    // with no folder leaves AName as it is.
    const std::string filename = folder.empty() ? AName : folder + "/" + AName;
    try {
        TOwned<TAnimationDef> def = ModelFileService().LoadAnimationDefFromFile(modelDef, filename);
        if (!def) throw Exception("no animation in the file");
        // The model definition keeps the animation for as long as its clip may play it.
        TAnimationDef* loaded = def.get();
        modelDef->AddAnimation(def.release());
        LoadFromAnimationDef(loaded);
    } catch (const std::exception&) {
        Log::d(Format("<ERROR> failed to auto-load TKorvaneAnimation \"%s\" from \"%s\"", AName, filename));
    }
}

// Builds a key animation for each interpolator definition in every stage, attaches it to its
// target control and to the skeleton, then sets the duration and frame count.
void TKorvaneAnimation::LoadFromAnimationDef(TAnimationDef* ADef)
{
    if (!ADef) return;
    FDef = ADef;
    SetName(MakeUniqueChildName(this, ADef->Id()));
    // Without a parent only the definition and name are set; with one, it must be a model.
    if (!Parent()) return;
    auto* model = dynamic_cast<TKorvaneModel*>(Parent());
    if (!model) throw EInvalidCast();

    // One row per interpolator definition class: its message when the stage has no reference,
    // whether the target is found by definition or by id, its message when the target is missing,
    // and its factory.
    struct TKind {
        TClass DefClass;
        const char* NoReference;
        bool ByDefinition;
        const char* NotFound;
        TPropertyKeyAnimation* (*Make)(TComponent*);
    };
    // A null NotFound message makes a missing target a logged skip instead of an error; only the
    // transformation row does that.
    static const TKind kinds[] = {
        {TTransformationInterpolatorDef::StaticClass(), "transformation interpolator definition %s reference not set",
         true, nullptr, [](TComponent* o) -> TPropertyKeyAnimation* { return new TTransformationKeyAnimation(o); }},
        {TPoint3DInterpolatorDef::StaticClass(), "point3d interpolator definition %s reference not set", false,
         "position interpolator - target %s not found",
         [](TComponent* o) -> TPropertyKeyAnimation* { return new TPoint3DKeyAnimation(o); }},
        {TVector3DInterpolatorDef::StaticClass(), "vector3D interpolator definition %s reference not set", false,
         "orientation interpolator - target %s not found",
         [](TComponent* o) -> TPropertyKeyAnimation* { return new TVector3DKeyAnimation(o); }},
        {TQuaternion3DInterpolatorDef::StaticClass(), "Quaternion3D interpolator definition %s reference not set",
         false, "orientation interpolator - target %s not found",
         [](TComponent* o) -> TPropertyKeyAnimation* { return new TQuaternion3DKeyAnimation(o); }},
        {TMeshInterpolatorDef::StaticClass(), "mesh interpolator definition %s reference not set", false,
         "vertex interpolator - target %s not found",
         [](TComponent* o) -> TPropertyKeyAnimation* { return new TCoordinateKeyAnimation(o); }},
    };
    for (const TOwned<TAnimationStageDef>& stage : ADef->Stages())
        for (const TOwned<TCustomDef>& item : stage->Interpolators()) {
            auto* inter = dynamic_cast<TCustomInterpolatorDef*>(item.get());
            if (!inter) continue;
            const TKind* kind = nullptr;
            for (const TKind& k : kinds)
                if (inter->ClassType() == k.DefClass) kind = &k;
            if (!kind) continue;
            TCustomDef* reference = stage->Reference();
            if (!reference) throw Exception(Format(kind->NoReference, stage->Id()));
            TComponent* found = kind->ByDefinition ? model->FindControlByDefDeepSearch(reference)
                                                   : model->FindControlByDeepSearch(reference->Id());
            if (!found) {
                if (!kind->NotFound) {
                    Log::d(Format("%s interpolator - target %s not found", Name(), reference->Id()));
                    continue;
                }
                throw Exception(Format(kind->NotFound, reference->Id()));
            }
            // Whatever was found must be a Korvane control, or the load fails.
            auto* target = dynamic_cast<TKorvaneControl*>(found);
            if (!target) throw EInvalidCast();
            TPropertyKeyAnimation* anim = kind->Make(this);
            if (!inter->Path().empty()) anim->SetPropertyName(inter->Path());
            anim->SetParent(target);
            FSkeleton->AddInterpolator(anim);
            // The target is added before keys are loaded, because LoadFromInterpolatorDef writes
            // key values only for elements already present.
            anim->AddElement(target, true);
            anim->LoadFromInterpolatorDef(inter);
            // A path the definition names must exist on its target.
            if (!inter->Path().empty()) anim->CheckPropertyPath(target);
        }
    FDuration = ADef->GetDurationInSeconds();
    FFrameRate = 60;
    // Frames are counted at 60 per second, rounded up: 2.01 s gives ceil(120.6) = 121 frames.
    FFrameCount = int(std::ceil(FDuration * FFrameRate));
    FSkeleton->SetParent(model);
    FSkeleton->SetDuration(float(FDuration));
}

// A clip outside any manager cannot start. Sets itself current directly, so a clip that was
// current before is not stopped here.
void TKorvaneAnimation::Start()
{
    if (!FManager) throw EArgumentException("animation manager required");
    FSkeleton->SetEnabled(true);
    FManager->FCurrent = this;
}

void TKorvaneAnimation::Stop()
{
    // Safe before the skeleton exists, unlike Reset and SetSpeed.
    if (FSkeleton) FSkeleton->SetEnabled(false);
}

void TKorvaneAnimation::Reset() { FSkeleton->Reset(); }

void TKorvaneAnimation::SetSpeed(float ASpeed) { FSkeleton->SetSpeed(ASpeed); }

// A frame past the end wraps to 0: with 121 frames, 121 gives 0. A negative number turns the fixed
// frame off.
void TKorvaneAnimation::SetFixedCacheFrame(int AFrameNr) { FFixedCacheFrame = AFrameNr >= FFrameCount ? 0 : AFrameNr; }

int TKorvaneAnimation::CurrentFrameNumber() const
{
    if (FFixedCacheFrame >= 0) return FFixedCacheFrame;
    // Rounds frame count times progress to nearest: 120 frames at 0.5 gives frame 60.
    return int(std::nearbyint(double(FFrameCount) * FSkeleton->TransitionTime()));
}

TMeshBufferObject* TKorvaneAnimation::GetCurrentCachedFrame(TMeshDef* AMeshDef)
{
    // No cached frame while destroying, without a mesh, while not running, or without a definition
    // or skeleton.
    if (ComponentState().Contains(csDestroying) || !AMeshDef || !IsRunning() || !FDef || !FSkeleton) return nullptr;
    return FDef->GetNextCacheFrame(AMeshDef, CurrentFrameNumber());
}

// ---------------------------------------------------------------- TKorvaneAnimationManager

TClass TKorvaneAnimationManager::StaticClass()
{
    using M = TKorvaneAnimationManager;
    static const TClassInfo<M> info("Korvane.Animation", [](auto& c) {
        // Reading the name may pick a current clip, so the getter has to call a non-const method.
        c.Property("CurrentAnimationName", [](const M& m) { return const_cast<M&>(m).CurrentAnimationName(); },
                   &M::SetCurrentAnimationName, TValue::From(std::string()));
    });
    return &info;
}

TKorvaneAnimationManager::TKorvaneAnimationManager(TComponent* AOwner) : TComponent(AOwner)
{
    // Only a mesh, or no owner at all, may own a manager.
    if (AOwner && !dynamic_cast<TKorvaneMesh*>(AOwner)) throw EInvalidCast();
    FMesh = AOwner;
}

void TKorvaneAnimationManager::BeforeDestruction()
{
    FCurrent = nullptr;
    // The manager owns its clips, so clearing frees each one.
    Clear();
    TComponent::BeforeDestruction();
}

// Drops every dictionary entry that points to the freed clip, whatever its id, and clears the
// current clip if it was that one.
void TKorvaneAnimationManager::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FCurrent) FCurrent = nullptr;
    for (auto it = FAnimations.begin(); it != FAnimations.end();)
        it = it->second == AComponent ? FAnimations.erase(it) : std::next(it);
}

// Takes the clip out of the dictionary without freeing it, and stops watching it for frees.
void TKorvaneAnimationManager::Extract(TKorvaneAnimation* AAnimation)
{
    for (auto it = FAnimations.begin(); it != FAnimations.end();)
        it = it->second == AAnimation ? FAnimations.erase(it) : std::next(it);
    if (FCurrent == AAnimation) FCurrent = nullptr;
    AAnimation->RemoveFreeNotification(this);
}

void TKorvaneAnimationManager::Clear()
{
    FCurrent = nullptr;
    // The map is moved out first, so removal notifications raised while clips are freed find an
    // empty dictionary rather than the one being walked.
    auto clips = std::move(FAnimations);
    FAnimations.clear();
    for (auto& [id, clip] : clips) clip->Free();
}

// With no current clip, the first in id order becomes current.
TKorvaneAnimation* TKorvaneAnimationManager::Current()
{
    if (!FCurrent) FCurrent = GetFirstAnimation();
    return FCurrent;
}

void TKorvaneAnimationManager::SetCurrent(TKorvaneAnimation* Value)
{
    // The clip being replaced is stopped; choosing the same clip again leaves it running.
    if (FCurrent && FCurrent != Value) FCurrent->Stop();
    FCurrent = Value;
}

std::string TKorvaneAnimationManager::CurrentAnimationName()
{
    TKorvaneAnimation* current = Current();
    return current ? current->Id() : std::string();
}

TKorvaneAnimation* TKorvaneAnimationManager::GetFirstAnimation() const
{
    return FAnimations.empty() ? nullptr : FAnimations.begin()->second;
}

TKorvaneAnimation* TKorvaneAnimationManager::GetLastAnimation() const
{
    return FAnimations.empty() ? nullptr : FAnimations.rbegin()->second;
}

TKorvaneAnimation* TKorvaneAnimationManager::GetAnimation(const std::string& AId) const
{
    auto it = FAnimations.find(AId);
    return it == FAnimations.end() ? nullptr : it->second;
}

TKorvaneAnimation* TKorvaneAnimationManager::GetAnimation(const TAnimationDef* ADef) const
{
    return ADef ? GetAnimation(ADef->Id()) : nullptr;
}

// If the id is taken, returns the clip stored there and adds nothing; otherwise stores the new
// clip and returns null, also for a null clip.
TKorvaneAnimation* TKorvaneAnimationManager::AddAnimation(const std::string& AId, TKorvaneAnimation* AAnimation)
{
    if (auto it = FAnimations.find(AId); it != FAnimations.end()) return it->second;
    if (!AAnimation) return nullptr;
    FAnimations[AId] = AAnimation;
    AAnimation->FreeNotification(this);
    return nullptr;
}

// Playing the current clip again restarts it only when it has stopped; a running one carries on.
// An unknown id returns null and keeps the current clip.
TKorvaneAnimation* TKorvaneAnimationManager::PlayAnimation(const std::string& AId)
{
    if (FCurrent && FCurrent->Id() == AId) {
        if (!FCurrent->IsRunning()) {
            FCurrent->Stop();
            FCurrent->Start();
        }
        return FCurrent;
    }
    TKorvaneAnimation* clip = GetAnimation(AId);
    if (!clip) return nullptr;
    SetCurrent(clip);
    clip->Start();
    return clip;
}

TKorvaneAnimation* TKorvaneAnimationManager::PlayAnimation(TKorvaneAnimation* AAnim)
{
    if (!AAnim) return nullptr;
    if (AAnim == FCurrent) {
        if (!FCurrent->IsRunning()) {
            FCurrent->Stop();
            FCurrent->Start();
        }
        return FCurrent;
    }
    SetCurrent(AAnim);
    AAnim->Start();
    return AAnim;
}

TKorvaneAnimation* TKorvaneAnimationManager::PlayAt(std::map<std::string, TKorvaneAnimation*>::const_iterator AIt)
{
    return AIt == FAnimations.end() ? nullptr : PlayAnimation(AIt->second);
}

// Moves forward in id order and wraps: with ids a, b, c and c current, a plays. A current clip
// missing from the dictionary gives null.
TKorvaneAnimation* TKorvaneAnimationManager::PlayNextAnimation()
{
    if (!FCurrent) return PlayAt(FAnimations.begin());
    for (auto it = FAnimations.begin(); it != FAnimations.end(); ++it)
        if (it->second == FCurrent) {
            auto next = std::next(it);
            return PlayAt(next == FAnimations.end() ? FAnimations.begin() : next);
        }
    return nullptr;
}

TKorvaneAnimation* TKorvaneAnimationManager::PlayPreviousAnimation()
{
    // With a current clip the dictionary cannot be empty inside the loop, so the step back from
    // the first id wraps to the last.
    if (!FCurrent) return PlayAt(FAnimations.begin());
    for (auto it = FAnimations.begin(); it != FAnimations.end(); ++it)
        if (it->second == FCurrent) return PlayAt(it == FAnimations.begin() ? std::prev(FAnimations.end()) : std::prev(it));
    return nullptr;
}

// Steps the animator only when at least AMinDeltaTime has passed since the last forced step: with
// 0.016 and a last step at 1.000, a call at 1.010 returns false and one at 1.020 steps. The last
// time is a function-level static shared by every manager.
bool TKorvaneAnimationManager::ForceStep(double AMinDeltaTime)
{
    static double lastForced = 0;
    const double now = TAnimator::Now();
    if (AMinDeltaTime > std::fabs(now - lastForced)) return false;
    TAnimator::Step();
    lastForced = now;
    return true;
}

} // namespace korvane

namespace korvane::units {

// Registers every published class of this unit so forms can create them by name.
void AnimationInitialize()
{
    RegisterClasses({TPropertyKeyAnimation::StaticClass(), TPoint3DKeyAnimation::StaticClass(),
                     TVector3DKeyAnimation::StaticClass(), TQuaternion3DKeyAnimation::StaticClass(),
                     TCoordinateKeyAnimation::StaticClass(), TSkeletonKeyAnimation::StaticClass(),
                     TTransformationKeyAnimation::StaticClass(), TKorvaneAnimation::StaticClass(),
                     TKorvaneAnimationManager::StaticClass(), TPoint3DAnimation::StaticClass()});
}

// Unregisters the same classes in reverse order of registration.
void AnimationFinalize()
{
    for (TClass c : {TPoint3DAnimation::StaticClass(), TKorvaneAnimationManager::StaticClass(),
                     TKorvaneAnimation::StaticClass(),
                     TTransformationKeyAnimation::StaticClass(), TSkeletonKeyAnimation::StaticClass(),
                     TCoordinateKeyAnimation::StaticClass(), TQuaternion3DKeyAnimation::StaticClass(),
                     TVector3DKeyAnimation::StaticClass(), TPoint3DKeyAnimation::StaticClass(),
                     TPropertyKeyAnimation::StaticClass()})
        UnRegisterClass(c);
}

} // namespace korvane::units
