#pragma once
// Key-frame animations of scene-node properties. Every typed key animation
// writes values interpolated between its keys into a property path of its
// elements (or, without elements, of its parent); a skeleton key animation is
// the clock that drives all key animations of one clip.

#include <map>
#include <string>
#include <vector>

#include "Korvane.DefTypes.Interpolator.h"
#include "Platform.Animations.h"
#include "Platform.Math3D.h"

namespace korvane {

// The values of one key: per element, with the nil element as the default.
template <typename T>
class TKeyValueTable {
public:
    // The element's value, else the default value, else the empty value.
    T GetValue(TComponent* AElement) const
    {
        if (auto it = FValue.find(AElement); it != FValue.end()) return it->second;
        if (auto it = FValue.find(nullptr); it != FValue.end()) return it->second;
        return Empty();
    }
    void SetValue(TComponent* AElement, const T& AValue) { FValue[AElement] = AValue; }
    T GetDefaultValue() const { return GetValue(nullptr); }
    void SetDefaultValue(const T& AValue) { SetValue(nullptr, AValue); }
    std::map<TComponent*, T>& Values() { return FValue; }
    static T Empty()
    {
        if constexpr (std::is_same_v<T, TMatrix3D>) return TMatrix3D::Identity();
        else return T{};
    }

protected:
    std::map<TComponent*, T> FValue;
};

#define KORVANE_KEY_CLASS(Name, ValueType)                                     \
    class Name : public TKey, public TKeyValueTable<ValueType> {               \
        KORVANE_CLASS(Name, TKey)                                              \
        explicit Name(TCollection* ACollection) : TKey(ACollection) {}         \
    };

KORVANE_KEY_CLASS(TPoint3DKey, TPoint3D)
KORVANE_KEY_CLASS(TVector3DKey, TVector3D)
KORVANE_KEY_CLASS(TQuaternion3DKey, TQuaternion3D)
KORVANE_KEY_CLASS(TTransformationKey, TMatrix3D)

class TCoordinateKey : public TKey, public TKeyValueTable<std::vector<TPoint3D>> {
    KORVANE_CLASS(TCoordinateKey, TKey)
    explicit TCoordinateKey(TCollection* ACollection) : TKey(ACollection) {}
    std::vector<TPoint3D> GetVertices(TComponent* AElement) const { return GetValue(AElement); }
    void SetVertices(TComponent* AElement, const std::vector<TPoint3D>& AValue) { SetValue(AElement, AValue); }
};

#undef KORVANE_KEY_CLASS

class TPropertyKeyAnimation : public TCustomPropertyAnimation {
    KORVANE_CLASS(TPropertyKeyAnimation, TCustomPropertyAnimation)

    explicit TPropertyKeyAnimation(TComponent* AOwner);

    const std::string& QualifiedName() const { return FQualifiedName; }
    void SetQualifiedName(const std::string& Value) { FQualifiedName = Value; }
    const std::map<TComponent*, bool>& Elements() const { return FElements; }
    TCustomInterpolatorDef* Def() const { return FDef; }
    TKeys* Keys() const { return FKeys.get(); }
    bool StartFromCurrent() const { return FStartFromCurrent; }
    void SetStartFromCurrent(bool Value) { FStartFromCurrent = Value; }
    float TransitionTime() const { return FTransitionTime; }

    void AddElement(TComponent* AElement, bool AValue);
    void AddElements(const std::map<TComponent*, bool>* AElements);
    // Forgets resolved property paths, rewinds time and ticks and runs the start step.
    void ResetCaching();
    void Stop() override;
    // The baking step: advances by ADeltaTime whether running or not (ATime unused).
    void ProcessCachingTick(double ATime, float ADeltaTime);
    // Resolves the property path on AElement (cached); false when it names nothing.
    bool ResolveElementProperty(TComponent* AElement, TObject*& AInstance, const TPropertyInfo*& AProperty);
    // Raises EPropertyError when the property path names no property of AElement's value type.
    void CheckPropertyPath(TComponent* AElement);

    virtual void LoadFromInterpolatorDef(TCustomInterpolatorDef* ADef) = 0;
    virtual void Transform(const TMatrix3D& AMatrix) = 0;

    // The process step (public so a clip clock can drive its interpolators).
    virtual void ApplyFrame() {}
    void SetTiming(int ATickCount, float ADelayTime, float ATime)
    {
        FTickCount = ATickCount;
        FDelayTime = ADelayTime;
        FTime = ATime;
    }

protected:
    void BeforeDestruction() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void FirstFrame() override { CaptureStartValues(); }
    void ProcessAnimation() override { ApplyFrame(); }
    virtual void CaptureStartValues() {}
    // The type name a target property must have.
    virtual std::string ValueTypeName() const = 0;

    struct TPropertyInstanceBuffer {
        const TPropertyInfo* RttiProp = nullptr;
        TObject* Instance = nullptr;
    };

    std::string FQualifiedName;
    std::map<TComponent*, bool> FElements;
    TCustomInterpolatorDef* FDef = nullptr;
    TOwned<TKeys> FKeys;
    bool FStartFromCurrent = false;
    float FTransitionTime = 0;
    std::map<TComponent*, TPropertyInstanceBuffer> FCPIBuffer;
};

// The shared body of the typed key animations: the key class, value type and
// interpolator definition differ.
template <class TKeyClass, typename T, class TDef>
class TTypedKeyAnimation : public TPropertyKeyAnimation {
public:
    using TValueType = T;
    TKeyClass* AddKey(float APosition)
    {
        auto* key = static_cast<TKeyClass*>(FKeys->Add());
        key->SetKey(APosition);
        return key;
    }
    TKeyClass* Key(int Index) const { return static_cast<TKeyClass*>(FKeys->Items(Index)); }
    void LoadFromInterpolatorDef(TCustomInterpolatorDef* ADef) override;
    void ApplyFrame() override;
    // The value between A (AFraction 0) and B (1).
    static T Blend(const T& A, const T& B, float AFraction);

protected:
    explicit TTypedKeyAnimation(TComponent* AOwner, const char* APropertyName);
    void CaptureStartValues() override;
    std::string ValueTypeName() const override { return TypeNameOf<T>(); }
    // The property read by the start step for AElement.
    virtual std::string StartPropertyName(TComponent* /*AElement*/) const { return FPath; }
};

class TPoint3DKeyAnimation : public TTypedKeyAnimation<TPoint3DKey, TPoint3D, TPoint3DInterpolatorDef> {
    KORVANE_CLASS(TPoint3DKeyAnimation, TPropertyKeyAnimation)
    explicit TPoint3DKeyAnimation(TComponent* AOwner);
    void Transform(const TMatrix3D& AMatrix) override;
};

class TVector3DKeyAnimation : public TTypedKeyAnimation<TVector3DKey, TVector3D, TVector3DInterpolatorDef> {
    KORVANE_CLASS(TVector3DKeyAnimation, TPropertyKeyAnimation)
    explicit TVector3DKeyAnimation(TComponent* AOwner);
    void Transform(const TMatrix3D& AMatrix) override;

protected:
    std::string StartPropertyName(TComponent*) const override { return "Rotation"; }
};

class TQuaternion3DKeyAnimation
    : public TTypedKeyAnimation<TQuaternion3DKey, TQuaternion3D, TQuaternion3DInterpolatorDef> {
    KORVANE_CLASS(TQuaternion3DKeyAnimation, TPropertyKeyAnimation)
    explicit TQuaternion3DKeyAnimation(TComponent* AOwner);
    void Transform(const TMatrix3D& AMatrix) override;
};

class TTransformationKeyAnimation
    : public TTypedKeyAnimation<TTransformationKey, TMatrix3D, TTransformationInterpolatorDef> {
    KORVANE_CLASS(TTransformationKeyAnimation, TPropertyKeyAnimation)
    explicit TTransformationKeyAnimation(TComponent* AOwner);
    // Every value of every key (defaults included) becomes value x AMatrix.
    void Transform(const TMatrix3D& AMatrix) override;
};

class TCoordinateKeyAnimation
    : public TTypedKeyAnimation<TCoordinateKey, std::vector<TPoint3D>, TMeshInterpolatorDef> {
    KORVANE_CLASS(TCoordinateKeyAnimation, TPropertyKeyAnimation)
    explicit TCoordinateKeyAnimation(TComponent* AOwner);
    void Transform(const TMatrix3D& AMatrix) override;

protected:
    // Whether the first key should take the element's current coordinates is
    // undecided: nothing is captured.
    void CaptureStartValues() override {}
};

// The clock of one clip: drives all its interpolators with its own time.
class TSkeletonKeyAnimation : public TPropertyKeyAnimation {
    KORVANE_CLASS(TSkeletonKeyAnimation, TPropertyKeyAnimation)
    explicit TSkeletonKeyAnimation(TComponent* AOwner);

    bool AutoRepaint() const { return FAutoRepaint; }
    void SetAutoRepaint(bool Value) { FAutoRepaint = Value; }
    const std::vector<TPropertyKeyAnimation*>& Interpolators() const { return FInterpolators; }

    void AddInterpolator(TPropertyKeyAnimation* AInter);
    // The baking step of the whole clip.
    void ProcessAnimationRemote(double ATime, float ADeltaTime);
    void ApplyFrame() override;
    void Reset();
    // Every interpolator's duration times ASpeed.
    void SetSpeed(float ASpeed);
    void Start() override;
    void Transform(const TMatrix3D& AMat) override;
    void LoadFromInterpolatorDef(TCustomInterpolatorDef*) override {}

protected:
    std::string ValueTypeName() const override { return {}; }
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    bool FAutoRepaint = true;
    std::vector<TPropertyKeyAnimation*> FInterpolators;
};

} // namespace korvane
