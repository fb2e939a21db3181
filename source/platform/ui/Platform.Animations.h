#pragma once
// Time-driven animations: a normalised time shaped by an easing, loop,
// inverse, auto-reverse and delay; one animation timer that ticks every
// running animation from a clock (injectable in tests); property animations
// that resolve a dotted property path ("Position.Point") on an object; keys on
// a normalised time axis.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.ClassRegistry.h"
#include "Platform.Classes.h"
#include "Platform.Controls.h"
#include "Platform.Threads.h"
#include "Platform.Tree.h"

namespace korvane {

// The easing kinds, by ordinal as model files store them.
enum class TInterpolationType : uint8_t {
    Linear,
    Quadratic,
    Cubic,
    Quartic,
    Quintic,
    Sinusoidal,
    Exponential,
    Circular,
    Elastic,
    Back,
    Bounce
};
// Which end of the time axis an easing shapes.
enum class TAnimationType : uint8_t { In, Out, InOut };

KORVANE_ENUM_NAMES(TInterpolationType, "Linear", "Quadratic", "Cubic", "Quartic", "Quintic", "Sinusoidal",
                   "Exponential", "Circular", "Elastic", "Back", "Bounce");
KORVANE_ENUM_NAMES(TAnimationType, "In", "Out", "InOut");

// The eased value of ATime (0 .. 1): In eases the start, Out the end
// (1 - In(1 - t)), InOut both halves. Every kind maps 0 to 0 and 1 to 1.
float InterpolateTime(TInterpolationType AInterpolation, TAnimationType AType, float ATime);

class TAnimation;

// The timer that ticks running animations on the main thread. Its time comes
// from the default clock in effect (see SetDefaultClock).
class TAnimator {
public:
    // One step: delta = now - the last step's time (the first step after an
    // animation started measures from that start); with a positive delta every
    // running animation is ticked, the last started first.
    static void Step();
    // The running animations, in order of starting.
    static const std::vector<TAnimation*>& Animations();
    // The timer's time in seconds (the default clock's).
    static double Now();

private:
    friend class TAnimation;
    static void Add(TAnimation* AAnimation);
    static void Remove(TAnimation* AAnimation);
};

class TAnimation : public TTreeObject {
    KORVANE_CLASS(TAnimation, TTreeObject)

    explicit TAnimation(TComponent* AOwner);

    float Duration() const { return FDuration; }
    void SetDuration(float Value) { FDuration = Value; }
    float Delay() const { return FDelay; }
    void SetDelay(float Value) { FDelay = Value; }
    bool Loop() const { return FLoop; }
    void SetLoop(bool Value) { FLoop = Value; }
    bool Inverse() const { return FInverse; }
    void SetInverse(bool Value) { FInverse = Value; }
    bool AutoReverse() const { return FAutoReverse; }
    void SetAutoReverse(bool Value) { FAutoReverse = Value; }
    TInterpolationType Interpolation() const { return FInterpolation; }
    void SetInterpolation(TInterpolationType Value) { FInterpolation = Value; }
    TAnimationType AnimationType() const { return FAnimationType; }
    void SetAnimationType(TAnimationType Value) { FAnimationType = Value; }
    const std::string& Trigger() const { return FTrigger; }
    void SetTrigger(const std::string& Value) { FTrigger = Value; }
    const std::string& TriggerInverse() const { return FTriggerInverse; }
    void SetTriggerInverse(const std::string& Value) { FTriggerInverse = Value; }
    bool Enabled() const { return FEnabled; }
    // Enabling starts the animation, disabling stops it.
    virtual void SetEnabled(bool Value);
    bool Running() const { return FRunning; }
    bool Pause() const { return FPause; }
    void SetPause(bool Value) { FPause = Value; }
    float CurrentTime() const { return FTime; }
    int TickCount() const { return FTickCount; }

    // Time over duration, eased; 0 for a duration of 0.
    float NormalizedTime() const;

    // Starts on the animation timer at the start (or, inverse, the end) of
    // the time axis; after Delay seconds the start step runs. A duration below
    // a millisecond jumps straight to the end and finishes.
    virtual void Start();
    // Jumps to the end of the axis, processes it, leaves the timer and finishes.
    virtual void Stop();
    // Leaves the timer where the animation is.
    void StopAtCurrent();
    // One timer tick of ADeltaTime seconds (nothing unless running and not
    // paused). The handlers it runs may free the animation, what it
    // animates or its form (see TFreeHold).
    void ProcessTick(float ATime, float ADeltaTime);

    TNotifyEvent OnProcess;
    TNotifyEvent OnFinish;

protected:
    void BeforeDestruction() override;
    // The start step: read start values (when the animation starts).
    virtual void FirstFrame() {}
    // The process step: apply the current time.
    virtual void ProcessAnimation() {}
    void DoProcess();
    void DoFinish();
    // Moves the time by ADeltaTime. While a delay runs, the tick goes to the
    // delay; when the delay ends there, the start and process steps run.
    // Either way the result is false. Otherwise the time moves along the axis
    // and turns at its ends as Loop and AutoReverse say; AReachedEnd tells that
    // it came to an end where it neither loops nor reverses.
    bool AdvanceTime(float ADeltaTime, bool& AReachedEnd);
    // ProcessTick inside a deferred-free scope its caller opened.
    void Tick(float ADeltaTime);
    friend class TAnimator;

    int FTickCount = 0;
    float FDuration = 0.2f;
    float FDelay = 0;
    float FDelayTime = 0;
    float FTime = 0;
    bool FInverse = false;
    bool FLoop = false;
    bool FPause = false;
    bool FRunning = false;
    bool FAutoReverse = false;
    bool FEnabled = false;
    TInterpolationType FInterpolation = TInterpolationType::Linear;
    TAnimationType FAnimationType = TAnimationType::In;
    std::string FTrigger;
    std::string FTriggerInverse;
};

// Resolves a dotted property path from AObject: every segment but the last
// names a class-typed property whose value becomes the current object, or, on
// a tree object, a child of that name (letter case ignored) whose class has the
// rest of the path as a property. False when the path names nothing.
bool ResolvePropertyPath(TObject* AObject, std::string_view APath, TObject*& AInstance,
                         const TPropertyInfo*& AProperty);

// An animation of one property of its parent, named by a property path.
class TCustomPropertyAnimation : public TAnimation {
    KORVANE_CLASS(TCustomPropertyAnimation, TAnimation)

    explicit TCustomPropertyAnimation(TComponent* AOwner);

    const std::string& PropertyName() const { return FPropertyName; }
    void SetPropertyName(const std::string& Value);
    // Resolves PropertyName on the parent into FInstance and FRttiProperty;
    // false when there is no parent or the path names nothing.
    bool FindProperty();

protected:
    void ParentChanged(TTreeObject* AOldParent) override;

    TObject* FInstance = nullptr;
    const TPropertyInfo* FRttiProperty = nullptr;
    // The last segment of the property path.
    std::string FPath;
    std::string FPropertyName;
};

// A point on the normalised time axis of a key animation.
class TKey : public TCollectionItem {
    KORVANE_CLASS(TKey, TCollectionItem)

    explicit TKey(TCollection* ACollection);
    float Key() const { return FKey; }
    void SetKey(float Value) { FKey = Value; }

private:
    float FKey = 0;
};

class TKeys : public TCollection {
    KORVANE_CLASS(TKeys, TCollection)

    explicit TKeys(TClass AItemClass) : TCollection(AItemClass) {}
    TKey* Key(int Index) const { return static_cast<TKey*>(Items(Index)); }
    // The first neighbouring pair whose positions enclose ATime (keys are kept
    // in ascending order); false with fewer than two keys or outside them.
    bool FindKeys(float ATime, TKey*& AKey1, TKey*& AKey2) const;
};

} // namespace korvane
