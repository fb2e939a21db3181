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
#include "Platform.Controls3D.h"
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

// A designer's point animation: moves a TPoint3D property of its parent
// from StartValue to StopValue along the normalised time.
class TPoint3DAnimation : public TCustomPropertyAnimation {
    KORVANE_CLASS(TPoint3DAnimation, TCustomPropertyAnimation)

    explicit TPoint3DAnimation(TComponent* AOwner);

    TPosition3D* StartValue() const { return FStartValue.get(); }
    void SetStartValue(TPosition3D* Value) { FStartValue->Assign(Value); }
    TPosition3D* StopValue() const { return FStopValue.get(); }
    void SetStopValue(TPosition3D* Value) { FStopValue->Assign(Value); }
    bool StartFromCurrent() const { return FStartFromCurrent; }
    void SetStartFromCurrent(bool Value) { FStartFromCurrent = Value; }

protected:
    void AssignTo(TPersistent* Dest) const override;
    // With StartFromCurrent, the property's value becomes the start value.
    void FirstFrame() override;
    void ProcessAnimation() override;

private:
    // The animated property when it holds a TPoint3D, else nullptr.
    const TPropertyInfo* PointProperty();

    TOwned<TPosition3D> FStartValue;
    TOwned<TPosition3D> FStopValue;
    bool FStartFromCurrent = false;
};

class TAnimationDef;
class TMeshDef;
class TMeshBufferObject;
class TKorvaneAnimationManager;

// One named animation of a model: every interpolator of its definition becomes
// a key animation on the node it targets, and the skeleton animation is the
// clock that drives them.
class TKorvaneAnimation : public TTreeObject {
    KORVANE_CLASS(TKorvaneAnimation, TTreeObject)

    explicit TKorvaneAnimation(TComponent* AOwner);
    // A clip owned by AManager and belonging to it.
    static TKorvaneAnimation* CreateEx(TKorvaneAnimationManager* AManager);

    TAnimationDef* Def() const { return FDef; }
    TKorvaneAnimationManager* Manager() const { return FManager; }
    // Moves the clip from its manager's dictionary to AManager's (required).
    void SetManager(TKorvaneAnimationManager* AManager);
    TSkeletonKeyAnimation* Skeleton() const { return FSkeleton; }
    double Duration() const { return FDuration; }
    int FrameCount() const { return FFrameCount; }
    int FrameRate() const { return FFrameRate; }
    bool UseTransform() const { return FUseTransform; }
    void SetUseTransform(bool Value) { FUseTransform = Value; }
    const TMatrix3D& TransformMatrix() const { return FTransformMatrix; }
    void SetTransformMatrix(const TMatrix3D& Value) { FTransformMatrix = Value; }
    std::string Id() const;
    // The definition's Id. Setting it on a clip without definition, parented
    // to a model, loads the animation file of that name from the folder of the
    // model's file; every problem goes to the debug log, nothing is raised.
    std::string Source() const { return Id(); }
    void SetSource(const std::string& AName);
    bool IsRunning() const { return FSkeleton && FSkeleton->Running(); }
    bool IsPaused() const { return FSkeleton && FSkeleton->Pause(); }

    // Builds the key animations of ADef on the model that is the clip's parent.
    virtual void LoadFromAnimationDef(TAnimationDef* ADef);
    // Plays the clip and makes it its manager's current clip.
    virtual void Start();
    virtual void Stop();
    virtual void Reset();
    void SetSpeed(float ASpeed);
    // Pins a baked frame; a number at or above the frame count pins frame 0.
    void SetFixedCacheFrame(int AFrameNr);
    void UnsetFixedCacheFrame() { FFixedCacheFrame = -1; }
    int FixedCacheFrame() const { return FFixedCacheFrame; }
    // The frame number a mesh of the model draws now: the pinned one, else
    // the frame count times the clock's last normalised time, rounded half to even.
    int CurrentFrameNumber() const;
    // The baked frame of AMeshDef to draw now; nullptr unless the clip runs.
    TMeshBufferObject* GetCurrentCachedFrame(TMeshDef* AMeshDef);

private:
    TAnimationDef* FDef = nullptr;
    TKorvaneAnimationManager* FManager = nullptr;
    TSkeletonKeyAnimation* FSkeleton = nullptr;
    double FDuration = 0;
    int FFrameCount = 0;
    int FFrameRate = 0;
    int FFixedCacheFrame = -1;
    bool FUseTransform = false;
    TMatrix3D FTransformMatrix = TMatrix3D::Identity();
};

// The clips of a model by Id, the current clip, and playing them.
class TKorvaneAnimationManager : public TComponent {
    KORVANE_CLASS(TKorvaneAnimationManager, TComponent)

    // AOwner must be a mesh node or nil (else EInvalidCast).
    explicit TKorvaneAnimationManager(TComponent* AOwner);

    TComponent* Mesh() const { return FMesh; }
    // Clips by Id, in Id order (that order decides first, last, next and previous).
    const std::map<std::string, TKorvaneAnimation*>& Animations() const { return FAnimations; }
    // The current clip; without one the first clip becomes current (not started).
    TKorvaneAnimation* Current();
    // The current clip as it is, nil when there is none.
    TKorvaneAnimation* CurrentClip() const { return FCurrent; }
    // Stops the previous current clip when another becomes current.
    void SetCurrent(TKorvaneAnimation* Value);
    std::string CurrentAnimationName();
    void SetCurrentAnimationName(const std::string& Value) { PlayAnimation(Value); }

    // No current clip; frees every clip.
    virtual void Clear();
    TKorvaneAnimation* GetFirstAnimation() const;
    TKorvaneAnimation* GetLastAnimation() const;
    TKorvaneAnimation* GetAnimation(const std::string& AId) const;
    TKorvaneAnimation* GetAnimation(const TAnimationDef* ADef) const;
    // Adds the clip unless the Id is taken; returns the clip already there (nil when added).
    TKorvaneAnimation* AddAnimation(const std::string& AId, TKorvaneAnimation* AAnimation);
    TKorvaneAnimation* PlayAnimation(const std::string& AId);
    TKorvaneAnimation* PlayAnimation(TKorvaneAnimation* AAnim);
    TKorvaneAnimation* PlayNextAnimation();
    TKorvaneAnimation* PlayPreviousAnimation();
    // One step of the animation timer when at least AMinDeltaTime seconds
    // passed since the last forced step; false when too early.
    static bool ForceStep(double AMinDeltaTime);

protected:
    void BeforeDestruction() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    friend class TKorvaneAnimation;
    // Takes the clip out of the dictionary without freeing it.
    void Extract(TKorvaneAnimation* AAnimation);
    TKorvaneAnimation* PlayAt(std::map<std::string, TKorvaneAnimation*>::const_iterator AIt);

    TComponent* FMesh = nullptr;
    TKorvaneAnimation* FCurrent = nullptr;
    std::map<std::string, TKorvaneAnimation*> FAnimations;
};

} // namespace korvane
