/*
 * Provides easing curves, a process-wide animator that ticks the running animations by the default
 * clock's elapsed seconds, and the TAnimation state machine with delay, loop and auto-reverse.
 * TAnimator::Add registers an animation, and Step measures the time since the last step and calls
 * each animation's Tick. Tick moves FTime through AdvanceTime, then applies the frame with
 * ProcessAnimation, fires OnProcess and, once the end is reached, OnFinish. Start and Stop set the
 * time to one end or the other according to FInverse. Property paths resolve through class-typed
 * properties or named children, and TKeys finds the pair of keys around a time.
 */
#include "Platform.Animations.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Platform.SysUtils.h"

namespace korvane {

// ---------------------------------------------------------------- easing

namespace {

// Maps t in [0,1] to eased progress for the In form; InterpolateTime builds Out and InOut from it.
// Back dips below 0 first: at t = 0.5 it gives 0.25·(2.70158·0.5 − 1.70158) ≈ −0.0877. Elastic
// also swings around before reaching 1.
double EaseIn(TInterpolationType AKind, double t)
{
    using std::numbers::pi;
    switch (AKind) {
    case TInterpolationType::Linear: return t;
    case TInterpolationType::Quadratic: return t * t;
    case TInterpolationType::Cubic: return t * t * t;
    case TInterpolationType::Quartic: return t * t * t * t;
    case TInterpolationType::Quintic: return t * t * t * t * t;
    case TInterpolationType::Sinusoidal: return 1 - std::cos(t * pi / 2);
    // The ends are pinned because 2^(10(t−1)) is about 0.001 at t = 0, not 0.
    case TInterpolationType::Exponential: return t <= 0 ? 0 : t >= 1 ? 1 : std::pow(2.0, 10 * (t - 1));
    case TInterpolationType::Circular: return 1 - std::sqrt(std::max(0.0, 1 - t * t));
    case TInterpolationType::Elastic:
        if (t <= 0 || t >= 1) return t <= 0 ? 0 : 1;
        return -std::pow(2.0, 10 * (t - 1)) * std::sin((t - 1.075) * (2 * pi) / 0.3);
    case TInterpolationType::Back: {
        constexpr double s = 1.70158;
        return t * t * ((s + 1) * t - s);
    }
    case TInterpolationType::Bounce: {
        // The bounce eases out by nature; its In form mirrors it.
        double u = 1 - t, r;
        // Evaluates the bounce-out curve at u = 1 − t and returns 1 minus it. For t = 0, u = 1
        // takes the last branch: u = 1 − 2.625/2.75 ≈ 0.04545 and r = 0.015625 + 0.984375 = 1, so
        // the result is 0.
        if (u < 1 / 2.75) r = 7.5625 * u * u;
        else if (u < 2 / 2.75) { u -= 1.5 / 2.75; r = 7.5625 * u * u + 0.75; }
        else if (u < 2.5 / 2.75) { u -= 2.25 / 2.75; r = 7.5625 * u * u + 0.9375; }
        else { u -= 2.625 / 2.75; r = 7.5625 * u * u + 0.984375; }
        return 1 - r;
    }
    }
    // This is reached only for a value outside the listed cases, which then behaves as linear.
    return t;
}

} // namespace

float InterpolateTime(TInterpolationType AInterpolation, TAnimationType AType, float ATime)
{
    // Clamping keeps each curve within its defined range, so a time past 1 holds the final value.
    const double t = std::clamp(double(ATime), 0.0, 1.0);
    double r;
    switch (AType) {
    case TAnimationType::In: r = EaseIn(AInterpolation, t); break;
    // Out mirrors In through the centre: at t = 0.25, Quadratic gives 1 − 0.75² = 0.4375.
    case TAnimationType::Out: r = 1 - EaseIn(AInterpolation, 1 - t); break;
    default:
        // Any other type eases in over the first half and out over the second, each at half
        // height. For Quadratic, t = 0.25 gives 0.5²/2 = 0.125 and t = 0.75 gives 1 − 0.5²/2 =
        // 0.875.
        r = t < 0.5 ? EaseIn(AInterpolation, 2 * t) / 2 : 1 - EaseIn(AInterpolation, 2 - 2 * t) / 2;
        break;
    }
    return float(r);
}

// ---------------------------------------------------------------- TAnimator

namespace {

std::vector<TAnimation*>& RunningList()
{
    static std::vector<TAnimation*> list;
    return list;
}
// Holds the default clock's reading in seconds at the previous Step, or at the moment the list
// last went from empty to non-empty.
double GLastTime = 0;

} // namespace

// Converts ticks to seconds: 25,000,000 ticks read as 2.5.
double TAnimator::Now() { return double(GetDefaultClock()->NowTicks()) / TClock::TicksPerSecond; }

const std::vector<TAnimation*>& TAnimator::Animations() { return RunningList(); }

void TAnimator::Add(TAnimation* AAnimation)
{
    auto& list = RunningList();
    // Resetting the base time when the first animation joins keeps the next Step from counting the
    // idle time before it. Adding the same animation twice keeps only one entry.
    if (list.empty()) GLastTime = Now();
    if (std::find(list.begin(), list.end(), AAnimation) == list.end()) list.push_back(AAnimation);
}

void TAnimator::Remove(TAnimation* AAnimation)
{
    auto& list = RunningList();
    list.erase(std::remove(list.begin(), list.end(), AAnimation), list.end());
}

void TAnimator::Step()
{
    const double now = Now();
    const double delta = now - GLastTime;
    GLastTime = now;
    // A clock that has not moved produces no tick, so with a manual clock nothing runs until it is
    // advanced.
    if (delta <= 0) return;
    auto& list = RunningList();
    // The handlers may free animations, what they animate or their forms:
    // nothing goes before the step is over, and no handler of what goes runs.
    TFreeHold step;
    // Animations may stop (and leave the list) while ticking: walk from the
    // end and clamp to the list's current length.
    for (size_t i = list.size(); i-- > 0;) {
        // When handlers removed entries and i is past the end, setting i to the size makes the
        // loop's decrement resume at the current last entry.
        if (i >= list.size()) {
            i = list.size();
            continue;
        }
        // The delta is in seconds; Tick itself ignores stopped, paused or freeing animations.
        list[i]->Tick(float(delta));
    }
}

// ---------------------------------------------------------------- TAnimation

TClass TAnimation::StaticClass()
{
    // Registers the published properties with their default values; Duration is registered without
    // one.
    static const TClassInfo<TAnimation> info("Platform.Animations", [](auto& c) {
        c.Property("AnimationType", &TAnimation::AnimationType, &TAnimation::SetAnimationType,
                   TValue::From(TAnimationType::In));
        c.Property("AutoReverse", &TAnimation::AutoReverse, &TAnimation::SetAutoReverse, TValue::From(false));
        c.Property("Enabled", &TAnimation::Enabled, &TAnimation::SetEnabled, TValue::From(false));
        c.Property("Delay", &TAnimation::Delay, &TAnimation::SetDelay, TValue::From(0.0f));
        c.Property("Duration", &TAnimation::Duration, &TAnimation::SetDuration);
        c.Property("Interpolation", &TAnimation::Interpolation, &TAnimation::SetInterpolation,
                   TValue::From(TInterpolationType::Linear));
        c.Property("Inverse", &TAnimation::Inverse, &TAnimation::SetInverse, TValue::From(false));
        c.Property("Loop", &TAnimation::Loop, &TAnimation::SetLoop, TValue::From(false));
        c.Property("Trigger", &TAnimation::Trigger, &TAnimation::SetTrigger, TValue::From(std::string()));
        c.Property("TriggerInverse", &TAnimation::TriggerInverse, &TAnimation::SetTriggerInverse,
                   TValue::From(std::string()));
        c.Event("OnProcess", &TAnimation::OnProcess);
        c.Event("OnFinish", &TAnimation::OnFinish);
    });
    return &info;
}

TAnimation::TAnimation(TComponent* AOwner) : TTreeObject(AOwner) {}

void TAnimation::BeforeDestruction()
{
    // Leaving the animator first keeps Step from ticking an object that is being destroyed.
    TAnimator::Remove(this);
    FRunning = false;
    TTreeObject::BeforeDestruction();
}

void TAnimation::SetEnabled(bool Value)
{
    if (FEnabled == Value) return;
    FEnabled = Value;
    // While the object is loading or being freed only the flag changes, and nothing starts or
    // stops here.
    if (Freeing() || ComponentState().Contains(csLoading)) return;
    if (FEnabled) Start();
    else Stop();
}

float TAnimation::NormalizedTime() const
{
    // A zero or negative duration yields 0 instead of dividing by it.
    if (FDuration <= 0) return 0;
    // FTime over FDuration gives the raw progress: 0.5 s of a 2 s duration is 0.25 before easing.
    return InterpolateTime(FInterpolation, FAnimationType, float(double(FTime) / FDuration));
}

void TAnimation::DoProcess()
{
    if (OnProcess) OnProcess(this);
}

void TAnimation::DoFinish()
{
    if (OnFinish) OnFinish(this);
}

void TAnimation::Start()
{
    // On a running animation, Start only clears a pause; it does not restart from the beginning.
    if (FRunning && !FPause) return;
    if (FRunning && FPause) {
        FPause = false;
        return;
    }
    if (Freeing()) return;
    // OnProcess or OnFinish may free the animation or what it animates: it
    // stays until this returns, which then goes no further.
    TFreeHold hold(this);
    FTickCount = 0;
    // A duration under 1 ms jumps straight to its end value and finishes without ever joining the
    // animator. With FInverse set, that end is time 0.
    if (std::fabs(FDuration) < 0.001f) {
        FTime = FInverse ? 0 : FDuration;
        FirstFrame();
        ProcessAnimation();
        DoProcess();
        DoFinish();
        return;
    }
    // AdvanceTime counts FDelayTime down, and no frame is processed until it reaches 0.
    FDelayTime = FDelay;
    FRunning = true;
    FPause = false;
    FTime = FInverse ? FDuration : 0;
    // Without a delay, the first frame is applied at once, so the starting value shows before the
    // first Step.
    if (FDelay == 0) {
        FirstFrame();
        ProcessAnimation();
        DoProcess();
        // An animation that OnProcess freed must not join the animator.
        if (hold.Freeing()) return;
    }
    TAnimator::Add(this);
}

void TAnimation::Stop()
{
    if (!FRunning) return;
    TFreeHold hold(this);
    TAnimator::Remove(this);
    // Stop jumps to the end of the current direction before finishing, whereas StopAtCurrent
    // leaves the value where it is.
    FTime = FInverse ? 0 : FDuration;
    // Skips applying the value when a handler has already freed the animation.
    if (!hold.Freeing()) ProcessAnimation();
    DoProcess();
    FRunning = false;
    FPause = false;
    DoFinish();
}

void TAnimation::StopAtCurrent()
{
    if (!FRunning) return;
    TFreeHold hold(this);
    TAnimator::Remove(this);
    FRunning = false;
    FPause = false;
    DoFinish();
}

bool TAnimation::AdvanceTime(float ADeltaTime, bool& AReachedEnd)
{
    AReachedEnd = false;
    // While a delay is pending, elapsed time feeds only the delay. The step that ends it applies
    // the first frame itself and returns false, so Tick does not process it twice. For example,
    // with a delay of 0.5 and steps of 0.3, the first step leaves 0.2; the second reaches −0.1,
    // clamps to 0 and applies the first frame.
    if (FDelay > 0 && FDelayTime != 0) {
        if (FDelayTime > 0) {
            FDelayTime -= ADeltaTime;
            if (FDelayTime <= 0) {
                FDelayTime = 0;
                FTime = FInverse ? FDuration : 0;
                FirstFrame();
                ProcessAnimation();
                DoProcess();
            }
        }
        return false;
    }
    FTime += FInverse ? -ADeltaTime : ADeltaTime;
    // At an end, Loop with AutoReverse flips the direction, and Loop alone wraps the time around.
    // Without Loop, AutoReverse flips once, counted by FTickCount, and the next arrival at an end
    // reports AReachedEnd. For example, with Duration 1 and AutoReverse, time runs up to 1, turns,
    // and ends on returning to 0.
    if (FTime >= FDuration) {
        FTime = FDuration;
        if (FLoop) {
            if (FAutoReverse) FInverse = true;
            else FTime = 0;
        } else if (FAutoReverse && FTickCount == 0) {
            ++FTickCount;
            FInverse = true;
        } else {
            AReachedEnd = true;
        }
    } else if (FTime <= 0) {
        FTime = 0;
        if (FLoop) {
            if (FAutoReverse) FInverse = false;
            else FTime = FDuration;
        } else if (FAutoReverse && FTickCount == 0) {
            ++FTickCount;
            FInverse = false;
        } else {
            AReachedEnd = true;
        }
    }
    // True tells Tick to process this frame.
    return true;
}

void TAnimation::ProcessTick(float /*ATime*/, float ADeltaTime)
{
    // A handler may free the animation (or what it animates, or its form):
    // it stays until this returns.
    TFreeHold hold(this);
    Tick(ADeltaTime);
}

void TAnimation::Tick(float ADeltaTime)
{
    // Whatever a handler frees stays until the caller's scope ends; from the
    // free on, the animation answers Freeing() and no handler of it runs
    // (its events call none).
    if (!FRunning || FPause || Freeing()) return;
    bool reachedEnd = false;
    // A delay ending here runs the start step itself.
    if (!AdvanceTime(ADeltaTime, reachedEnd)) return;
    // Clearing FRunning before the handlers run lets Tick see afterwards that this frame was the
    // last.
    if (reachedEnd) FRunning = false;
    ProcessAnimation();
    DoProcess();
    // Only a finished animation that OnProcess did not free leaves the animator and fires
    // OnFinish.
    if (!FRunning && !Freeing()) {
        TAnimator::Remove(this);
        DoFinish();
    }
}

// ---------------------------------------------------------------- property paths

bool ResolvePropertyPath(TObject* AObject, std::string_view APath, TObject*& AInstance,
                         const TPropertyInfo*& AProperty)
{
    // Walks the path one dotted segment at a time. A class-typed property moves into its object.
    // Otherwise, a child of a tree object whose name matches the segment without regard to case
    // must have the whole remaining tail as one property.
    AInstance = nullptr;
    AProperty = nullptr;
    TObject* current = AObject;
    std::string_view rest = APath;
    while (current && rest.find('.') != std::string_view::npos) {
        const std::string_view segment = rest.substr(0, rest.find('.'));
        const std::string_view tail = rest.substr(segment.size() + 1);
        const TPropertyInfo* prop = current->ClassType()->FindProperty(segment);
        if (prop && prop->Kind() == tkClass) {
            current = prop->GetValue(current).AsObject();
            rest = tail;
            continue;
        }
        auto* tree = dynamic_cast<TTreeObject*>(current);
        if (!tree) return false;
        for (TTreeObject* child : tree->ChildList()) {
            if (!SameText(child->Name(), segment)) continue;
            // The tail is looked up as a single name, so a path that goes on below the child is
            // not followed any further.
            if (const TPropertyInfo* p = child->ClassType()->FindProperty(tail)) {
                AInstance = child;
                AProperty = p;
                return true;
            }
        }
        return false;
    }
    // Fails when an object along the way is null or the path ends in a dot.
    if (!current || rest.empty()) return false;
    AProperty = current->ClassType()->FindProperty(rest);
    if (!AProperty) return false;
    AInstance = current;
    return true;
}

// ---------------------------------------------------------------- TCustomPropertyAnimation

TClass TCustomPropertyAnimation::StaticClass()
{
    static const TClassInfo<TCustomPropertyAnimation> info("Platform.Animations", [](auto& c) {
        c.Property("PropertyName", &TCustomPropertyAnimation::PropertyName,
                   &TCustomPropertyAnimation::SetPropertyName, TValue::From(std::string()));
    });
    return &info;
}

TCustomPropertyAnimation::TCustomPropertyAnimation(TComponent* AOwner) : TAnimation(AOwner) {}

void TCustomPropertyAnimation::SetPropertyName(const std::string& Value)
{
    FPropertyName = Value;
    const auto dot = Value.rfind('.');
    // FPath keeps only the last segment: "A.B.C" gives "C".
    FPath = dot == std::string::npos ? Value : Value.substr(dot + 1);
    // Clears the cached target so it is resolved again for the new name.
    FInstance = nullptr;
    FRttiProperty = nullptr;
}

bool TCustomPropertyAnimation::FindProperty()
{
    FInstance = nullptr;
    FRttiProperty = nullptr;
    // Resolution starts from the parent, so without one there is nothing to find.
    if (!Parent() || FPropertyName.empty()) return false;
    return ResolvePropertyPath(Parent(), FPropertyName, FInstance, FRttiProperty);
}

void TCustomPropertyAnimation::ParentChanged(TTreeObject* AOldParent)
{
    TAnimation::ParentChanged(AOldParent);
    // The cached target was resolved from the old parent, so it is dropped.
    FInstance = nullptr;
    FRttiProperty = nullptr;
}

// ---------------------------------------------------------------- keys

KORVANE_IMPLEMENT_CLASS(TKey, "Platform.Animations")
KORVANE_IMPLEMENT_CLASS(TKeys, "Platform.Animations")

TKey::TKey(TCollection* ACollection) : TCollectionItem(ACollection) {}

bool TKeys::FindKeys(float ATime, TKey*& AKey1, TKey*& AKey2) const
{
    AKey1 = nullptr;
    AKey2 = nullptr;
    // Scans adjacent pairs in collection order and returns the first pair whose keys enclose
    // ATime, both ends included. With keys 0, 0.5 and 1 and a time of 0.5, the pair (0, 0.5) wins.
    // With fewer than two keys, or a time outside every pair, the result is false.
    for (int i = 0; i + 1 < Count(); ++i) {
        TKey* a = Key(i);
        TKey* b = Key(i + 1);
        if (ATime >= a->Key() && ATime <= b->Key()) {
            AKey1 = a;
            AKey2 = b;
            return true;
        }
    }
    return false;
}

} // namespace korvane
