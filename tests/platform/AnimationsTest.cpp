// The animation base: easing shapes, the timer tick with delay, loop and
// reverse, and property paths.

#include <gtest/gtest.h>

#include <cmath>

#include "Platform.Animations.h"
#include "Platform.Controls3D.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::Owned;

TEST(Easing, EveryKindRunsFromZeroToOneAndShapesTheMiddle)
{
    // The kinds are walked by index from 0 to Count minus 1, and each is tried with all three
    // directions, checking both endpoints.
    for (int k = 0; k < TEnumNames<TInterpolationType>::Count; ++k)
        for (auto type : {TAnimationType::In, TAnimationType::Out, TAnimationType::InOut}) {
            const auto kind = TInterpolationType(k);
            SCOPED_TRACE(GetEnumName(kind) + " " + GetEnumName(type));
            EXPECT_NEAR(InterpolateTime(kind, type, 0), 0, 1e-3);
            EXPECT_NEAR(InterpolateTime(kind, type, 1), 1, 1e-3);
            EXPECT_NEAR(InterpolateTime(kind, type, -1), 0, 1e-3); // outside the axis: clamped
        }
    struct Case {
        TInterpolationType Kind;
        TAnimationType Type;
        float T, Expected;
    };
    const Case cases[] = {
        {TInterpolationType::Linear, TAnimationType::In, 0.25f, 0.25f},
        {TInterpolationType::Linear, TAnimationType::InOut, 0.75f, 0.75f},
        {TInterpolationType::Quadratic, TAnimationType::In, 0.5f, 0.25f},
        {TInterpolationType::Quadratic, TAnimationType::Out, 0.5f, 0.75f},
        {TInterpolationType::Quadratic, TAnimationType::InOut, 0.25f, 0.125f},
        {TInterpolationType::Cubic, TAnimationType::In, 0.5f, 0.125f},
        {TInterpolationType::Sinusoidal, TAnimationType::In, 0.5f, float(1 - std::cos(3.14159265358979 / 4))},
        {TInterpolationType::Back, TAnimationType::In, 0.2f, 0.04f * (2.70158f * 0.2f - 1.70158f)}, // overshoots below 0
    };
    // The middle points use a tolerance of 1e-5, much tighter than the 1e-3 used for the
    // endpoints.
    for (const Case& c : cases)
        EXPECT_NEAR(InterpolateTime(c.Kind, c.Type, c.T), c.Expected, 1e-5)
            << GetEnumName(c.Kind) << " " << GetEnumName(c.Type) << " at " << c.T;
}

// The test animation counts calls to FirstFrame and records NormalizedTime at each
// ProcessAnimation.
class TCountingAnimation : public TAnimation {
public:
    using TAnimation::TAnimation;
    int Starts = 0;
    std::vector<float> Frames;

protected:
    void FirstFrame() override { ++Starts; }
    void ProcessAnimation() override { Frames.push_back(NormalizedTime()); }
};

TEST(AnimationTimer, TicksFromTheClockWithDelayLoopAndEnd)
{
    // The manual clock starts at 5 seconds, and the scope installs it as the default clock. Each
    // step advances the clock and runs one animator pass.
    TManualClock clock(5 * TClock::TicksPerSecond);
    TDefaultClockScope scope(&clock);
    auto step = [&](double ASeconds) {
        clock.Advance(int64_t(ASeconds * TClock::TicksPerSecond));
        TAnimator::Step();
    };

    Owned<TCountingAnimation> anim(new TCountingAnimation(nullptr));
    anim->SetDuration(1);
    anim->SetDelay(0.5f);
    int finished = 0;
    anim->OnFinish = [&](TObject*) { ++finished; };
    anim->SetEnabled(true);
    EXPECT_TRUE(anim->Running());
    EXPECT_EQ(anim->Starts, 0); // waits for the delay
    step(0.25);
    EXPECT_EQ(anim->Starts, 0);
    step(0.25);
    // After 0.25 plus 0.25 seconds the delay is spent, and FirstFrame runs once.
    EXPECT_EQ(anim->Starts, 1);
    step(0.5);
    EXPECT_FLOAT_EQ(anim->NormalizedTime(), 0.5f);
    // A further 0.75 seconds passes the 1-second duration. The time clamps to 1, the animation
    // stops, OnFinish fires once and the animation leaves the animator's list.
    step(0.75);
    EXPECT_FALSE(anim->Running());
    EXPECT_FLOAT_EQ(anim->NormalizedTime(), 1);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(TAnimator::Animations().empty());

    // A looping animation wraps and keeps running until disabled.
    Owned<TCountingAnimation> loop(new TCountingAnimation(nullptr));
    loop->SetDuration(1);
    loop->SetLoop(true);
    loop->SetEnabled(true);
    step(1.25);
    EXPECT_TRUE(loop->Running());
    // Overshooting by 0.25 seconds wraps to 0, not 0.25: the excess is dropped at the wrap.
    EXPECT_FLOAT_EQ(loop->NormalizedTime(), 0);
    step(0.25);
    EXPECT_FLOAT_EQ(loop->NormalizedTime(), 0.25f);
    loop->SetEnabled(false);
    EXPECT_FALSE(loop->Running());
    EXPECT_TRUE(TAnimator::Animations().empty());

    // A running animation freed leaves the timer.
    auto* gone = new TCountingAnimation(nullptr);
    gone->SetDuration(1);
    gone->Start();
    // Freeing a running animation takes it off the animator's list, so the following step must not
    // touch it.
    gone->Free();
    EXPECT_TRUE(TAnimator::Animations().empty());
    step(0.5);
}

TEST(AnimationTimer, InverseRunsFromTheEndAndAutoReverseTurnsOnce)
{
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    Owned<TCountingAnimation> anim(new TCountingAnimation(nullptr));
    anim->SetDuration(1);
    anim->SetInverse(true);
    anim->Start();
    // An inverted animation starts at 1 and counts down: 0.25 seconds later it is at 0.75.
    EXPECT_FLOAT_EQ(anim->NormalizedTime(), 1);
    clock.Advance(TClock::TicksPerSecond / 4);
    TAnimator::Step();
    EXPECT_FLOAT_EQ(anim->NormalizedTime(), 0.75f);
    anim->Stop();
    EXPECT_FLOAT_EQ(anim->NormalizedTime(), 0); // stopping jumps to the end of its direction

    Owned<TCountingAnimation> bounce(new TCountingAnimation(nullptr));
    bounce->SetDuration(1);
    bounce->SetAutoReverse(true);
    bounce->Start();
    // ProcessTick is called directly, bypassing the clock. After 1 second the animation reaches
    // the end and turns, and 0.25 seconds more brings it back to 0.75.
    for (float d : {1.0f, 0.25f}) bounce->ProcessTick(0, d);
    EXPECT_TRUE(bounce->Running());
    EXPECT_FLOAT_EQ(bounce->NormalizedTime(), 0.75f);
    // Another full second carries it past 0. It stops there because it reverses only once.
    bounce->ProcessTick(0, 1);
    EXPECT_FALSE(bounce->Running());
    EXPECT_FLOAT_EQ(bounce->NormalizedTime(), 0);
}

TEST(PropertyPath, ResolvesThroughObjectPropertiesAndNamedChildren)
{
    Owned<TDummy> root(new TDummy(nullptr));
    auto* child = new TDummy(root.get());
    child->SetName("Arm");
    child->SetParent(root.get());
    struct Case {
        const char* Path;
        TObject* Instance;
        const char* Property;
    };
    const Case cases[] = {
        {"Position.Point", &root->Position(), "Point"},
        {"RotationAngle.Vector", &root->RotationAngle(), "Vector"},
        {"Quaternion", root.get(), "Quaternion"},
        {"arm.Opacity", child, "Opacity"}, // a child by name, case ignored
        {"Nothing", nullptr, nullptr},
        {"Position.Nothing", nullptr, nullptr},
        {"Leg.Opacity", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"Position.", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        TObject* instance = nullptr;
        const TPropertyInfo* prop = nullptr;
        // The call returns true exactly when an instance is expected, and unresolved paths leave
        // both outputs null.
        EXPECT_EQ(ResolvePropertyPath(root.get(), c.Path, instance, prop), c.Instance != nullptr);
        EXPECT_EQ(instance, c.Instance);
        EXPECT_EQ(prop ? prop->Name() : std::string(), c.Property ? c.Property : "");
    }
}

} // namespace
} // namespace korvane
