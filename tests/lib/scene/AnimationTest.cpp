// Key animations: the blend of each value type along the time axis, the
// caching tick's loop and reverse rules, elements versus parent, property
// paths, and a clip clock driving its interpolators from the animation timer.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Korvane.Animation.h"
#include "LogCapture.h"
#include "Platform.Controls3D.h"
#include "Platform.FormResources.h"
#include "TestHelpers.h"

namespace korvane {

// A node with one property of every animated value type.
class TAnimationProbe : public TControl3D {
    KORVANE_CLASS(TAnimationProbe, TControl3D)
    explicit TAnimationProbe(TComponent* AOwner) : TControl3D(AOwner) {}
    TVector3D FOrientation;
    // Starts as identity so an unanimated probe holds a valid transform; the StartFromCurrent test
    // overwrites it before its first tick.
    TMatrix3D FTransformMatrix = TMatrix3D::Identity();
    // Holds whatever count the blend produces; the coordinate tests read its size as well as its
    // points.
    std::vector<TPoint3D> FCoordinates;
    // A plain Single that point animations must refuse: the property-path cases expect it reported
    // as type Single and its value left at 0.5.
    float FWeight = 0;
};

// Registers the four fields as streamed properties of the probe, each field serving as both getter
// and setter; the static local is built on the first call only. Paths used below such as
// Position.Point and Quaternion are not registered here.
TClass TAnimationProbe::StaticClass()
{
    using P = TAnimationProbe;
    static const TClassInfo<P> info("AnimationTest", [](auto& c) {
        c.Property("Orientation", &P::FOrientation, &P::FOrientation);
        c.Property("TransformMatrix", &P::FTransformMatrix, &P::FTransformMatrix);
        c.Property("Coordinates", &P::FCoordinates, &P::FCoordinates);
        c.Property("Weight", &P::FWeight, &P::FWeight);
    });
    return &info;
}

namespace {

using test::MessageOf;
using test::Owned;

// An absolute tolerance; the values compared below stay within about ten of zero, where 1e-4 is
// well above float rounding yet far below the blending differences the checks look for.
constexpr float Tol = 1e-4f;

bool Near(float A, float B) { return std::fabs(A - B) <= Tol; }

// The rotation by AFraction x 90 degrees about Z as (x, y, z, w).
TVector3D QuarterTurnZ(float AFraction)
{
    // A rotation by an angle is stored through half of it, so a fraction f of a quarter turn
    // (pi/2) becomes sin and cos of f times pi/4: for f = 1 that is (0, 0, 0.7071, 0.7071), for f
    // = 0.5 it is (0, 0, 0.3827, 0.9239).
    const double half = AFraction * 3.14159265358979 / 4;
    return TVector3D(0, 0, float(std::sin(half)), float(std::cos(half)));
}

// One value type: builds its animation with keys at 0 and 1 on the probe and
// checks the probe's value against the closed form at a fraction.
struct TypeCase {
    const char* Name;
    std::function<TPropertyKeyAnimation*(TAnimationProbe*)> Make;
    std::function<::testing::AssertionResult(const TAnimationProbe&, float)> Check;
};

// Builds an animation owned by AProbe that also writes to it: the probe is both parent and single
// element, the keys sit at 0 and 1 with per-element values, and with a duration of 1 the
// transition time equals the fraction of the way from AFrom to ATo.
template <class A, typename T>
A* MakeTwoKeys(TAnimationProbe* AProbe, const T& AFrom, const T& ATo, const char* APath = nullptr)
{
    auto* anim = new A(AProbe);
    // Only the vector case passes a path; every other caller keeps the class's default path, which
    // DefaultPropertyNamesReachTheirNodeProperties lists per class.
    if (APath) anim->SetPropertyName(APath);
    anim->SetParent(AProbe);
    anim->AddElement(AProbe, true);
    anim->SetDuration(1);
    // Values are stored for this element, so the probe receives them rather than the keys' default
    // values, which only the parent-without-elements test uses.
    anim->AddKey(0)->SetValue(AProbe, AFrom);
    anim->AddKey(1)->SetValue(AProbe, ATo);
    return anim;
}

::testing::AssertionResult Result(bool AOk, const std::string& AWhat)
{
    // Carries the actual value's text into the failure message, so a failing case shows what was
    // written next to the scoped trace.
    return AOk ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << AWhat;
}

std::string Text(const TPoint3D& P) { return Format("(%g, %g, %g)", P.X, P.Y, P.Z); }

// Built once and shared; the point, matrix and coordinate checks expect a straight per-component
// blend, while both rotation checks expect the turn by f of the whole quarter turn, which a
// straight blend misses: at f = 0.5 it gives z 0.354 and w 0.854 rather than 0.383 and 0.924.
const std::vector<TypeCase>& TypeCases()
{
    static const std::vector<TypeCase> cases = {
        {"point",
         [](TAnimationProbe* p) { return MakeTwoKeys<TPoint3DKeyAnimation>(p, TPoint3D(0, 0, 0), TPoint3D(4, 8, -4)); },
         [](const TAnimationProbe& p, float f) {
             // Point keys go to the default path Position.Point; from (0, 0, 0) to (4, 8, -4) the
             // value at f is (4f, 8f, -4f).
             const TPoint3D v = p.Position().Point();
             return Result(Near(v.X, 4 * f) && Near(v.Y, 8 * f) && Near(v.Z, -4 * f), Text(v));
         }},
        {"vector",
         [](TAnimationProbe* p) {
             return MakeTwoKeys<TVector3DKeyAnimation>(p, QuarterTurnZ(0), QuarterTurnZ(1), "Orientation");
         },
         [](const TAnimationProbe& p, float f) {
             // X and Y are 0 in both keys and must stay 0; Z and W must follow the sine and cosine
             // of the growing half angle.
             const TVector3D v = p.FOrientation, e = QuarterTurnZ(f);
             return Result(Near(v.X, 0) && Near(v.Y, 0) && Near(v.Z, e.Z) && Near(v.W, e.W),
                           Format("(%g, %g, %g, %g)", v.X, v.Y, v.Z, v.W));
         }},
        {"quaternion",
         [](TAnimationProbe* p) {
             // Turns the (x, y, z, w) vector into a quaternion with imaginary part (x, y, z) and
             // real part w.
             auto q = [](float f) {
                 const TVector3D v = QuarterTurnZ(f);
                 return TQuaternion3D(TPoint3D(v.X, v.Y, v.Z), v.W);
             };
             return MakeTwoKeys<TQuaternion3DKeyAnimation>(p, q(0), q(1));
         },
         [](const TAnimationProbe& p, float f) {
             const TQuaternion3D v = p.Quaternion();
             const TVector3D e = QuarterTurnZ(f);
             // q and -q are the same rotation.
             const float dot = v.ImagPart.Z * e.Z + v.RealPart * e.W;
             // Since e has no X or Y part, the dot product of the two unit quaternions reduces to
             // its Z and W terms; its magnitude is 1 only when both describe the same rotation.
             return Result(Near(std::fabs(dot), 1) && Near(v.ImagPart.X, 0) && Near(v.ImagPart.Y, 0),
                           Format("(%g, %g, %g, %g)", v.ImagPart.X, v.ImagPart.Y, v.ImagPart.Z, v.RealPart));
         }},
        {"matrix",
         [](TAnimationProbe* p) {
             // Scaling the identity by 3 makes every diagonal entry 3, m44 included, and m41 adds
             // a translation of 8, so per entry the blend gives m11 = m44 = 1 + 2f, m41 = 8f and
             // m12 = 0.
             TMatrix3D to = TMatrix3D::Identity() * 3;
             to.m41 = 8;
             return MakeTwoKeys<TTransformationKeyAnimation>(p, TMatrix3D::Identity(), to);
         },
         [](const TAnimationProbe& p, float f) {
             const TMatrix3D& m = p.FTransformMatrix;
             return Result(Near(m.m11, 1 + 2 * f) && Near(m.m44, 1 + 2 * f) && Near(m.m41, 8 * f) &&
                               Near(m.m12, 0),
                           Format("m11 %g m41 %g", m.m11, m.m41));
         }},
        {"coordinates",
         [](TAnimationProbe* p) {
             // Point by point over two points of equal count: point 0 goes from X 0 to 4, point 1
             // from Y 2 to 6 while its X stays 2, and the count must stay 2.
             return MakeTwoKeys<TCoordinateKeyAnimation>(p, std::vector<TPoint3D>{{0, 0, 0}, {2, 2, 2}},
                                                         std::vector<TPoint3D>{{4, 0, 0}, {2, 6, 2}});
         },
         [](const TAnimationProbe& p, float f) {
             const auto& c = p.FCoordinates;
             return Result(c.size() == 2 && Near(c[0].X, 4 * f) && Near(c[1].Y, 2 + 4 * f) && Near(c[1].X, 2),
                           Format("%d points", int(c.size())));
         }},
    };
    return cases;
}

// Runs each of the five value types through each of the 14 time cases, 70 runs, each on a fresh
// probe and animation so no state carries over between them.
TEST(KeyAnimation, EveryValueTypeFollowsTheCachingTickAlongTheTimeAxis)
{
    // Deltas are fed one per caching tick; Fraction is where the animation must stand afterwards,
    // both in the probe's value and in TransitionTime, since the duration is 1.
    struct TimeCase {
        bool Loop, Inverse, AutoReverse;
        std::vector<float> Deltas;
        float Fraction;
    };
    // A tick that reaches or crosses an end lands exactly on an end and drops any overshoot:
    // looping forward 0.5 + 0.5 gives 0, looping inverse from 0 a first step of 0.25 gives 1 and
    // then 0.75 and 0.5 follow, and with auto-reverse 1 then 0.25 gives 0.75.
    const TimeCase times[] = {
        {false, false, false, {0}, 0},
        {false, false, false, {0.25f}, 0.25f},
        {false, false, false, {0.25f, 0.25f}, 0.5f},
        {false, false, false, {0.5f, 0.5f}, 1},
        {false, false, false, {0.75f, 0.75f}, 1}, // stays at the end
        {true, false, false, {0.5f, 0.5f}, 0},    // wraps to the start in the frame that reaches the end
        {true, false, false, {0.5f, 0.5f, 0.25f}, 0.25f},
        {false, true, false, {0.25f}, 0}, // running backwards from the start stays there
        {true, true, false, {0.25f}, 1},  // ... unless looping, which wraps to the end
        {true, true, false, {0.25f, 0.25f}, 0.75f},
        {true, true, false, {0.25f, 0.5f}, 0.5f},
        {false, false, true, {1, 0.25f}, 0.75f},   // reverses once at the end
        {false, false, true, {1, 1, 0.5f}, 0},     // and stays at the start after that
        {true, false, true, {1, 1, 0.25f}, 0.25f}, // looping reverses at both ends
    };
    for (const TypeCase& type : TypeCases())
        for (const TimeCase& tc : times) {
            // The trace names the type, the flags and the tick count, since the failure text alone
            // would not tell which of the 70 runs failed.
            SCOPED_TRACE(Format("%s loop %d inverse %d autoreverse %d after %d ticks", type.Name, int(tc.Loop),
                                int(tc.Inverse), int(tc.AutoReverse), int(tc.Deltas.size())));
            Owned<TAnimationProbe> probe(new TAnimationProbe(nullptr));
            TPropertyKeyAnimation* anim = type.Make(probe.get());
            anim->SetLoop(tc.Loop);
            anim->SetInverse(tc.Inverse);
            anim->SetAutoReverse(tc.AutoReverse);
            // ResetCaching comes after the three flags, and every tick below goes through the
            // caching path, never the animation timer.
            anim->ResetCaching();
            // Only the second argument, the time step, varies; the first stays 0 in every test of
            // this file.
            for (float d : tc.Deltas) anim->ProcessCachingTick(0, d);
            EXPECT_TRUE(type.Check(*probe, tc.Fraction));
            // With a duration of 1, TransitionTime must equal the fraction as well; it is printed
            // on failure.
            EXPECT_TRUE(Near(anim->TransitionTime(), tc.Fraction)) << anim->TransitionTime();
        }
}

// Five ticks of 0.1 cover only half the duration, yet OnFinish must fire on every tick just like
// OnProcess, so a caching tick reports finish whether or not the end is reached.
TEST(KeyAnimation, CachingTickReportsProcessAndFinishAtEveryTick)
{
    Owned<TAnimationProbe> probe(new TAnimationProbe(nullptr));
    auto* anim = MakeTwoKeys<TPoint3DKeyAnimation>(probe.get(), TPoint3D(0, 0, 0), TPoint3D(1, 1, 1));
    int processed = 0, finished = 0;
    anim->OnProcess = [&](TObject*) { ++processed; };
    anim->OnFinish = [&](TObject*) { ++finished; };
    anim->ResetCaching();
    for (int i = 0; i < 5; ++i) anim->ProcessCachingTick(0, 0.1f);
    EXPECT_EQ(processed, 5);
    EXPECT_EQ(finished, 5);
    EXPECT_FALSE(anim->Running()); // the caching tick runs without the timer
}

TEST(KeyAnimation, QuaternionKeysBlendAlongTheShorterArc)
{
    // The second key is the quarter turn written with all signs flipped: the
    // same rotation, in the other hemisphere. Halfway is an eighth turn, not
    // three eighths the other way round.
    Owned<TAnimationProbe> probe(new TAnimationProbe(nullptr));
    const TVector3D q = QuarterTurnZ(1);
    // A straight blend of (0, 0, 0, 1) with (0, 0, -0.707, -0.707) at one half gives (0, 0,
    // -0.354, 0.146), the three-eighths turn; the check wants the eighth turn (0, 0, 0.383,
    // 0.924), up to sign.
    auto* anim = MakeTwoKeys<TQuaternion3DKeyAnimation>(probe.get(), TQuaternion3D::Identity(),
                                                        TQuaternion3D(TPoint3D(0, 0, -q.Z), -q.W));
    anim->ResetCaching();
    anim->ProcessCachingTick(0, 0.5f);
    const TQuaternion3D r = probe->Quaternion();
    const TVector3D e = QuarterTurnZ(0.5f);
    // The fabs accepts either sign of the result, as q and -q are the same rotation.
    EXPECT_NEAR(std::fabs(r.ImagPart.Z * e.Z + r.RealPart * e.W), 1, Tol)
        << r.ImagPart.Z << " " << r.RealPart;
}

// The parent is written with the keys' default values only while the element list is empty; once
// an element is added, the same keys write that element's own values and the parent keeps what it
// had.
TEST(KeyAnimation, ElementsAreWrittenAndTheParentOnlyWithoutThem)
{
    Owned<TAnimationProbe> parent(new TAnimationProbe(nullptr));
    Owned<TAnimationProbe> element(new TAnimationProbe(nullptr));
    // The parent owns the animation, so the animation is freed with the parent, after the element
    // is gone.
    auto* anim = new TPoint3DKeyAnimation(parent.get());
    anim->SetParent(parent.get());
    anim->SetDuration(1);
    auto* k0 = anim->AddKey(0);
    auto* k1 = anim->AddKey(1);
    k0->SetDefaultValue({0, 0, 0});
    k1->SetDefaultValue({10, 0, 0});

    // No element: the parent takes the keys' default values.
    anim->ResetCaching();
    anim->ProcessCachingTick(0, 0.5f);
    // Half way from the default (0, 0, 0) to (10, 0, 0).
    EXPECT_EQ(parent->Position().Point(), TPoint3D(5, 0, 0));

    // With an element: its own values go to it, the parent is left alone.
    anim->AddElement(element.get(), true);
    k0->SetValue(element.get(), {0, 0, 0});
    k1->SetValue(element.get(), {0, 20, 0});
    anim->ResetCaching();
    anim->ProcessCachingTick(0, 0.25f);
    // A quarter of the way from (0, 0, 0) to (0, 20, 0); the earlier 0.5 tick does not add to it
    // because caching was reset in between.
    EXPECT_EQ(element->Position().Point(), TPoint3D(0, 5, 0));
    EXPECT_EQ(parent->Position().Point(), TPoint3D(5, 0, 0));

    // An element freed before the animation is forgotten, not written.
    element.reset();
    // Freeing the element removes it from the animation's list without any call on the animation.
    EXPECT_TRUE(anim->Elements().empty());
    // Nothing is checked after this tick; the test passes by completing it with no element left to
    // write.
    anim->ProcessCachingTick(0, 0.25f);
}

TEST(KeyAnimation, KeysAtOnePositionWriteNothing)
{
    Owned<TAnimationProbe> probe(new TAnimationProbe(nullptr));
    auto* anim = MakeTwoKeys<TPoint3DKeyAnimation>(probe.get(), TPoint3D(1, 1, 1), TPoint3D(3, 3, 3));
    // Moves the second key to position 0, so both keys share one position and the span between
    // them has length zero.
    static_cast<TPoint3DKey*>(anim->Keys()->Items(1))->SetKey(0);
    probe->Position().SetPoint({7, 7, 7});
    anim->ResetCaching();
    anim->ProcessCachingTick(0, 0); // t = 0 lies between both keys
    // The probe keeps the value set before the tick, not either key's value.
    EXPECT_EQ(probe->Position().Point(), TPoint3D(7, 7, 7));
}

// With StartFromCurrent the first key takes the element's current value, so two identity keys
// become a blend from m42 = 4 down to 0; at 0.5 that is 2, and key 0 holds the 4 afterwards.
TEST(KeyAnimation, StartFromCurrentTakesTheElementsValueAsFirstKey)
{
    Owned<TAnimationProbe> probe(new TAnimationProbe(nullptr));
    auto* anim = MakeTwoKeys<TTransformationKeyAnimation>(probe.get(), TMatrix3D::Identity(),
                                                          TMatrix3D::Identity());
    TMatrix3D current = TMatrix3D::Identity();
    current.m42 = 4;
    probe->FTransformMatrix = current;
    anim->SetStartFromCurrent(true);
    anim->ResetCaching();
    anim->ProcessCachingTick(0, 0.5f);
    EXPECT_FLOAT_EQ(probe->FTransformMatrix.m42, 2);
    EXPECT_FLOAT_EQ(anim->Key(0)->GetValue(probe.get()).m42, 4);
}

TEST(KeyAnimation, CoordinateArraysOfDifferentLengthsBlendOverTheShorter)
{
    // Both orders must give the same result, so the rule does not depend on which key holds the
    // longer array.
    for (const bool secondShorter : {true, false}) {
        SCOPED_TRACE(secondShorter ? "second shorter" : "first shorter");
        Owned<TAnimationProbe> probe(new TAnimationProbe(nullptr));
        std::vector<TPoint3D> longer{{0, 0, 0}, {2, 0, 0}, {4, 0, 0}}, shorter{{2, 2, 2}};
        auto* anim = secondShorter ? MakeTwoKeys<TCoordinateKeyAnimation>(probe.get(), longer, shorter)
                                   : MakeTwoKeys<TCoordinateKeyAnimation>(probe.get(), shorter, longer);
        anim->ResetCaching();
        anim->ProcessCachingTick(0, 0.5f);
        // The output takes the shorter count, 1, and its point blends point 0 of each key: half
        // way from (0, 0, 0) to (2, 2, 2) is (1, 1, 1); the longer array's other points are
        // dropped.
        ASSERT_EQ(probe->FCoordinates.size(), 1u);
        EXPECT_EQ(probe->FCoordinates[0], TPoint3D(1, 1, 1));
    }
}

// The default Position.Point path resolves on the probe; each bad path must make CheckPropertyPath
// fail with a message naming the path and the element and, for a type mismatch, both types, while
// a tick with that path leaves the probe unchanged.
TEST(KeyAnimation, PropertyPathsResolveThroughObjectsAndNameNothingClearly)
{
    Owned<TAnimationProbe> probe(new TAnimationProbe(nullptr));
    // The name shows up as "probe" in every expected message.
    probe->SetName("probe");
    auto* anim = MakeTwoKeys<TPoint3DKeyAnimation>(probe.get(), TPoint3D(0, 0, 0), TPoint3D(2, 2, 2));
    EXPECT_NO_THROW(anim->CheckPropertyPath(probe.get()));

    struct Case {
        const char* Path;
        const char* Message;
    };
    // A missing step anywhere in the path gives the same "names no property" text; a path that
    // resolves to the wrong type names the found type, Single for a float field and TPosition3D
    // for the object itself.
    const Case cases[] = {
        {"Position.Nowhere", "property path \"Position.Nowhere\" names no property of probe"},
        {"Nowhere.Point", "property path \"Nowhere.Point\" names no property of probe"},
        {"Weight", "property path \"Weight\" of probe is of type Single, not TPoint3D"},
        {"Position", "property path \"Position\" of probe is of type TPosition3D, not TPoint3D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        anim->SetPropertyName(c.Path);
        anim->ResetCaching();
        EXPECT_EQ(MessageOf([&] { anim->CheckPropertyPath(probe.get()); }), c.Message);
        // Playing such a path leaves the element untouched instead of failing.
        probe->Position().SetPoint({9, 9, 9});
        test::LogCapture log;
        anim->ProcessCachingTick(0, 0.25f);
        EXPECT_EQ(probe->Position().Point(), TPoint3D(9, 9, 9));
    }
}

// Transform multiplies the stored matrices of a transformation animation, element values and
// default values alike: by a translation of (1, 2, 3) the identity key 0 gains m43 = 3 and key 1's
// default gains m42 = 2; every other key animation throws a message naming its class.
TEST(KeyAnimation, TransformIsOnlyForTransformations)
{
    Owned<TAnimationProbe> probe(new TAnimationProbe(nullptr));
    auto* matrix = MakeTwoKeys<TTransformationKeyAnimation>(probe.get(), TMatrix3D::Identity(),
                                                            TMatrix3D::Identity());
    // Gives key 1 a default value so there is one to be transformed.
    matrix->Key(1)->SetDefaultValue(TMatrix3D::Identity());
    matrix->Transform(TMatrix3D::CreateTranslation({1, 2, 3}));
    EXPECT_FLOAT_EQ(matrix->Key(0)->GetValue(probe.get()).m43, 3);
    EXPECT_FLOAT_EQ(matrix->Key(1)->GetDefaultValue().m42, 2);

    struct Case {
        std::function<TPropertyKeyAnimation*()> Make;
        const char* Message;
    };
    const Case cases[] = {
        {[&] { return new TPoint3DKeyAnimation(probe.get()); }, "TPoint3DKeyAnimation.Transform not supported yet"},
        {[&] { return new TVector3DKeyAnimation(probe.get()); }, "TVector3DKeyAnimation.Transform not supported yet"},
        {[&] { return new TQuaternion3DKeyAnimation(probe.get()); },
         "TQuaternion3DKeyAnimation.Transform not supported yet"},
        {[&] { return new TCoordinateKeyAnimation(probe.get()); },
         "TCoordinateKeyAnimation.Transform not supported yet"},
    };
    // Each animation is owned by the probe, so the ones left behind by a throw are freed with it.
    for (const Case& c : cases)
        EXPECT_EQ(MessageOf([&] { c.Make()->Transform(TMatrix3D::Identity()); }), c.Message);
}

// The class-specific default path of each key animation must already resolve on a plain probe,
// without SetPropertyName.
TEST(KeyAnimation, DefaultPropertyNamesReachTheirNodeProperties)
{
    struct Case {
        std::function<TPropertyKeyAnimation*(TComponent*)> Make;
        const char* Path;
    };
    const Case cases[] = {
        {[](TComponent* o) { return new TPoint3DKeyAnimation(o); }, "Position.Point"},
        {[](TComponent* o) { return new TVector3DKeyAnimation(o); }, "RotationAngle.Vector"},
        {[](TComponent* o) { return new TQuaternion3DKeyAnimation(o); }, "Quaternion"},
        {[](TComponent* o) { return new TTransformationKeyAnimation(o); }, "TransformMatrix"},
        {[](TComponent* o) { return new TCoordinateKeyAnimation(o); }, "Coordinates"},
    };
    Owned<TAnimationProbe> probe(new TAnimationProbe(nullptr));
    probe->SetName("probe");
    for (const Case& c : cases) {
        TPropertyKeyAnimation* anim = c.Make(probe.get());
        EXPECT_EQ(anim->PropertyName(), c.Path);
        EXPECT_NO_THROW(anim->CheckPropertyPath(probe.get())) << c.Path;
    }
}

// The manual clock is the default clock inside this scope, so the animation timer moves only when
// the test advances it; 30 frames of 1/60 s are 0.5 s, putting the move at Y = 4 * 0.5 = 2 and the
// turn at m43 = 8 * 0.5 = 4.
TEST(SkeletonAnimation, TheTimerDrivesEveryInterpolatorOfTheClip)
{
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    Owned<TAnimationProbe> probe(new TAnimationProbe(nullptr));
    // The clip gets its own duration of 1 and no loop, so its clock runs from 0 to 1 s once; the
    // two interpolators carry the keys.
    auto* skeleton = new TSkeletonKeyAnimation(probe.get());
    skeleton->SetParent(probe.get());
    skeleton->SetDuration(1);
    skeleton->SetLoop(false);
    auto* move = MakeTwoKeys<TPoint3DKeyAnimation>(probe.get(), TPoint3D(0, 0, 0), TPoint3D(2, 4, 6));
    auto* turn = MakeTwoKeys<TTransformationKeyAnimation>(probe.get(), TMatrix3D::Identity(),
                                                          TMatrix3D::CreateTranslation({0, 0, 8}));
    skeleton->AddInterpolator(move);
    skeleton->AddInterpolator(turn);

    // Enabling starts the clip on the animation timer, which is what Running reports, unlike the
    // caching tick.
    skeleton->SetEnabled(true);
    EXPECT_TRUE(skeleton->Running());
    for (int frame = 0; frame < 30; ++frame) { // half a second of 60 Hz frames
        clock.Advance(TClock::TicksPerSecond / 60);
        TAnimator::Step();
    }
    EXPECT_NEAR(probe->Position().Point().Y, 2, Tol);
    EXPECT_NEAR(probe->FTransformMatrix.m43, 4, Tol);
    EXPECT_NEAR(skeleton->TransitionTime(), 0.5f, Tol);

    // Speed scales the interpolators, not the clip's clock.
    skeleton->SetSpeed(2);
    // Speed 2 doubles each interpolator's duration to 2 while the clip keeps its 1 s, so the
    // interpolators now advance at half rate against the clip's clock.
    EXPECT_FLOAT_EQ(move->Duration(), 2);
    EXPECT_FLOAT_EQ(skeleton->Duration(), 1);

    // A freed interpolator leaves the clip; the clip keeps playing the rest.
    move->Free();
    EXPECT_EQ(skeleton->Interpolators().size(), 1u);
    // One more second takes the clip's clock past its 1 s end, and with Loop off the clip stops.
    clock.Advance(TClock::TicksPerSecond);
    TAnimator::Step();
    EXPECT_FALSE(skeleton->Running());
    // The clip's clock ended at 1 s, half way through the slowed interpolator.
    EXPECT_NEAR(probe->FTransformMatrix.m43, 4, Tol);
}

// Without the timer: after Reset, two remote steps of 0.25 and 0.5 reach 0.75 of the move's 1 s,
// so X = 4 * 0.75 = 3; the steps add up rather than each setting the time.
TEST(SkeletonAnimation, TheBakingStepTicksEveryInterpolator)
{
    Owned<TAnimationProbe> probe(new TAnimationProbe(nullptr));
    auto* skeleton = new TSkeletonKeyAnimation(probe.get());
    skeleton->SetParent(probe.get());
    auto* move = MakeTwoKeys<TPoint3DKeyAnimation>(probe.get(), TPoint3D(0, 0, 0), TPoint3D(4, 0, 0));
    skeleton->AddInterpolator(move);
    skeleton->Reset();
    skeleton->ProcessAnimationRemote(0, 0.25f);
    skeleton->ProcessAnimationRemote(0, 0.5f);
    EXPECT_NEAR(probe->Position().Point().X, 3, Tol);
}

// Steps the animation timer by whole 60 Hz frames.
void StepFrames(TManualClock& AClock, int AFrames)
{
    for (int frame = 0; frame < AFrames; ++frame) {
        // Each frame advances the clock by a sixtieth of a second before one Step, so 15 frames
        // are 0.25 s.
        AClock.Advance(TClock::TicksPerSecond / 60);
        TAnimator::Step();
    }
}

// A point animation with start and stop values instead of keys: from (1, 2, 3) to (5, -6, 7) over
// 1 s, a quarter second gives (2, 0, 4) and half a second (3, -2, 5); 40 more frames pass the end,
// after which it stops exactly at the stop value.
TEST(PointAnimation, MovesAPointPropertyFromStartToStopValue)
{
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    Owned<TAnimationProbe> probe(new TAnimationProbe(nullptr));
    // The property starts away from both values, so reaching (2, 0, 4) shows that the start value
    // is used, not the current one.
    probe->Position().SetPoint(TPoint3D(10, 10, 10));
    auto* anim = new TPoint3DAnimation(probe.get());
    // The class's default duration, overridden below.
    EXPECT_FLOAT_EQ(anim->Duration(), 0.2f);
    anim->SetParent(probe.get());
    anim->SetPropertyName("Position.Point");
    anim->SetDuration(1);
    anim->StartValue()->SetPoint(TPoint3D(1, 2, 3));
    anim->StopValue()->SetPoint(TPoint3D(5, -6, 7));

    anim->SetEnabled(true);
    StepFrames(clock, 15);
    const TPoint3D quarter = probe->Position().Point();
    EXPECT_TRUE(Near(quarter.X, 2) && Near(quarter.Y, 0) && Near(quarter.Z, 4)) << Text(quarter);
    StepFrames(clock, 15);
    const TPoint3D half = probe->Position().Point();
    EXPECT_TRUE(Near(half.X, 3) && Near(half.Y, -2) && Near(half.Z, 5)) << Text(half);
    StepFrames(clock, 40);
    EXPECT_FALSE(anim->Running());
    EXPECT_EQ(probe->Position().Point(), TPoint3D(5, -6, 7));

    // From the current value: the property's value replaces the start value.
    probe->Position().SetPoint(TPoint3D(9, 0, 0));
    // Disabling first makes the next enable a fresh start, at which the current (9, 0, 0) is
    // copied into StartValue itself; half a second towards X = 5 then gives 9 - 4 * 0.5 = 7.
    anim->SetEnabled(false);
    anim->SetStartFromCurrent(true);
    anim->SetEnabled(true);
    EXPECT_EQ(anim->StartValue()->Point(), TPoint3D(9, 0, 0));
    StepFrames(clock, 30);
    EXPECT_NEAR(probe->Position().Point().X, 7, Tol);

    // A property that holds no point is left alone; so is a missing one.
    for (const char* path : {"Weight", "Nowhere.Point"}) {
        SCOPED_TRACE(path);
        // Set on each pass so the float's value is known before the animation runs.
        probe->FWeight = 0.5f;
        auto* other = new TPoint3DAnimation(probe.get());
        other->SetParent(probe.get());
        other->SetPropertyName(path);
        other->SetDuration(1);
        other->StopValue()->SetPoint(TPoint3D(1, 1, 1));
        other->SetEnabled(true);
        EXPECT_NO_THROW(StepFrames(clock, 30));
        EXPECT_FLOAT_EQ(probe->FWeight, 0.5f);
        // Freed before the next path is tried, so only one such animation runs at a time.
        other->Free();
    }

    // Assigning copies the values between point animations only.
    Owned<TPoint3DAnimation> copy(new TPoint3DAnimation(nullptr));
    // The copy takes the stop value and the StartFromCurrent flag set above; a TPosition3D refuses
    // an animation as source with EConvertError.
    copy->Assign(anim);
    EXPECT_EQ(copy->StopValue()->Point(), TPoint3D(5, -6, 7));
    EXPECT_TRUE(copy->StartFromCurrent());
    Owned<TPosition3D> position(new TPosition3D());
    EXPECT_THROW(position->Assign(anim), EConvertError);
}

// The form names no parent, yet the animation read into Root gets Root as its parent; components
// not given stay 0, so StartValue is (1, 0, 0).
TEST(PointAnimation, IsReadFromAndWrittenToForms)
{
    Owned<TDummy> root(new TDummy(nullptr));
    ReadComponentResource(root.get(), "object Root: TDummy\n"
                                      "  object Move: TPoint3DAnimation\n"
                                      "    PropertyName = 'Position.Point'\n"
                                      "    StartValue.X = 1\n"
                                      "    StopValue.Y = -2.5\n"
                                      "    StopValue.Z = 4\n"
                                      "    StartFromCurrent = True\n"
                                      "  end\n"
                                      "end\n");
    auto* move = dynamic_cast<TPoint3DAnimation*>(root->FindComponent("Move"));
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->Parent(), root.get());
    EXPECT_EQ(move->StartValue()->Point(), TPoint3D(1, 0, 0));
    EXPECT_EQ(move->StopValue()->Point(), TPoint3D(0, -2.5f, 4));
    EXPECT_TRUE(move->StartFromCurrent());

    // Writing and reading again must keep the values; the default duration of 0.2 comes back
    // though the form never stated it.
    const std::string text = WriteComponentResource(root.get());
    Owned<TDummy> again(new TDummy(nullptr));
    ReadComponentResource(again.get(), text);
    auto* read = dynamic_cast<TPoint3DAnimation*>(again->FindComponent("Move"));
    ASSERT_NE(read, nullptr) << text;
    EXPECT_EQ(read->StopValue()->Point(), TPoint3D(0, -2.5f, 4)) << text;
    EXPECT_EQ(read->PropertyName(), "Position.Point");
    EXPECT_FLOAT_EQ(read->Duration(), 0.2f);
}

// A skeleton clip starts looping over "Vertices": a form brings back a clip
// turned away from both (the published defaults are the clip's own).
TEST(SkeletonKeyAnimation, ItsOwnStartingValuesChangedComeBackFromAForm)
{
    Owned<TDummy> root(new TDummy(nullptr));
    root->SetName("Root");
    auto* clip = new TSkeletonKeyAnimation(root.get());
    clip->SetName("Clip");
    clip->SetParent(root.get());
    // Both setters move away from the clip's starting values, Loop on and PropertyName "Vertices",
    // so the form must store them for the read to see them.
    clip->SetLoop(false);
    clip->SetPropertyName("");
    const std::string text = WriteComponentResource(root.get());
    Owned<TDummy> again(new TDummy(nullptr));
    ReadComponentResource(again.get(), text);
    auto* read = dynamic_cast<TSkeletonKeyAnimation*>(again->FindComponent("Clip"));
    ASSERT_NE(read, nullptr) << text;
    EXPECT_FALSE(read->Loop()) << text;
    EXPECT_EQ(read->PropertyName(), "") << text;
    // Left at its starting values, the clip writes neither.
    clip->SetLoop(true);
    clip->SetPropertyName("Vertices");
    // The bare words are searched over the whole text, so neither name may appear anywhere in the
    // written form.
    const std::string plain = WriteComponentResource(root.get());
    EXPECT_EQ(plain.find("Loop"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("PropertyName"), std::string::npos) << plain;
}

} // namespace
} // namespace korvane
