/*
 * Tests the keyframe track definitions. It covers JSON defaults, turning key times into fractions
 * of a duration, finding the key pair around a time, and the blending for each value kind: linear
 * for points, slerp for vectors and quaternions, separate parts for matrices, and none for meshes.
 * It also covers bulk key adding, key reading errors and a JSON round trip. The helpers in the
 * anonymous namespace parse JSON, gather key times and compare quaternions and matrices within a
 * tolerance. Every track is built with a null owner, and the PointTrack fixture rebuilds its three
 * keys in SetUp, so no test sees another's keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Korvane.DefTypes.Animation.h"
#include "Korvane.Utils.Quaternions.h"
#include "TestHelpers.h"

using namespace korvane;
using korvane::test::MessageOf;

namespace {

// Each call parses the text anew, so every case reads from an object of its own.
std::unique_ptr<TJSONObject> InterpolatorObj(std::string_view text) { return TJSONObject::ParseJSONObject(text); }

// Gathers the times of the keys in stored order, so one vector comparison checks both the times
// and their order.
std::vector<float> KeyTimes(const TPoint3DInterpolatorDef& def)
{
    std::vector<float> times;
    for (const auto& key : def.Keys()) times.push_back(key->Key());
    return times;
}

// Euclidean norm over all four components. Slerped results are expected to be 1 within 1e-6,
// whatever the lengths of the keys.
float QuaternionLength(const TQuaternion3D& q)
{
    return std::sqrt(q.ImagPart.X * q.ImagPart.X + q.ImagPart.Y * q.ImagPart.Y + q.ImagPart.Z * q.ImagPart.Z +
                     q.RealPart * q.RealPart);
}

// Equal as rotations: q and -q turn points alike.
void ExpectSameRotation(const TQuaternion3D& a, const TQuaternion3D& b)
{
    // Summed in double to keep rounding below the 1e-5 tolerance. |dot| equals 1 only when both
    // unit quaternions are parallel, so this check holds only for unit inputs, which the callers
    // make sure of.
    const double dot = double(a.ImagPart.X) * b.ImagPart.X + double(a.ImagPart.Y) * b.ImagPart.Y +
                       double(a.ImagPart.Z) * b.ImagPart.Z + double(a.RealPart) * b.RealPart;
    // The absolute value makes a dot of -1 pass as well, which is the q versus -q case.
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5) << Quaternion3DToString(a) << " vs " << Quaternion3DToString(b);
}

void ExpectMatrixNear(const TMatrix3D& a, const TMatrix3D& b)
{
    // Checks all 16 entries. The message prints row and column back to back, so "entry 23" means
    // row 2, column 3.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.M[r][c], b.M[r][c], 1e-5) << "entry " << r << c;
}

// A turn about +Z. Degrees become radians here, so RotationZ(90) passes pi/2.
TQuaternion3D RotationZ(float degrees) { return TQuaternion3D::Create(TPoint3D(0, 0, 1), degrees * float(std::numbers::pi) / 180); }

} // namespace

// Reading resets Duration and Loop even when the pairs are absent. A new track loops, and
// SetDuration(7) is overwritten. So a missing Duration reads as 1 and a missing Loop reads as
// false, not as the new-track values.
TEST(InterpolatorDef, ReadingDefaultsDifferFromANewTrack)
{
    struct Case {
        const char* json;
        float duration;
        bool loop;
    };
    // The third case gives the values as strings. They are not taken, so the result matches the
    // first case: 1 and false.
    const Case cases[] = {
        {R"({"Path": "Position.Point"})", 1, false},
        {R"({"Path": "Position.Point", "Loop": true, "Duration": 2.5})", 2.5f, true},
        {R"({"Path": "Position.Point", "Loop": "true", "Duration": "3"})", 1, false},
    };
    for (const Case& c : cases) {
        TPoint3DInterpolatorDef def(nullptr);
        def.SetDuration(7);
        EXPECT_TRUE(def.Loop()) << "a new track loops";
        def.FromJSON(nullptr, *InterpolatorObj(c.json));
        EXPECT_EQ(def.Duration(), c.duration) << c.json;
        EXPECT_EQ(def.Loop(), c.loop) << c.json;
        EXPECT_EQ(def.Path(), "Position.Point");
    }
}

// The first case has a last time below 1. That time stays and a closing key is added at 1. The
// second case has a last time of 3. Each time is divided by 3, giving 0, 0.5, 1, and the duration
// becomes 3. An empty track stays empty with duration 1.
TEST(InterpolatorDef, NormalisationMakesTimesFractionsOfTheDuration)
{
    struct Case {
        std::vector<float> times;
        std::vector<float> expected;
        float duration;
    };
    const Case cases[] = {
        {{0.25f}, {0.25f, 1}, 1},
        {{0, 1.5f, 3}, {0, 0.5f, 1}, 3},
        {{0, 1}, {0, 1}, 1},
        {{}, {}, 1},
    };
    for (const Case& c : cases) {
        TPoint3DInterpolatorDef def(nullptr);
        for (float t : c.times) def.AddKey(t, TPoint3D(t, 2, 3), TInterpolationType::Cubic);
        def.NormalizeKeyTimeValues();
        EXPECT_EQ(KeyTimes(def), c.expected);
        EXPECT_EQ(def.Duration(), c.duration);
    }
    // The closing key added after a single key copies that key's value and easing, not defaults.
    TPoint3DInterpolatorDef single(nullptr);
    single.SetDuration(0);
    single.AddKey(0.25f, TPoint3D(4, 5, 6), TInterpolationType::Back);
    single.NormalizeKeyTimeValues();
    ASSERT_EQ(single.KeyCount(), 2);
    EXPECT_EQ(single.Keys()[1]->Value(), TPoint3D(4, 5, 6));
    EXPECT_EQ(single.Keys()[1]->Interpolation(), TInterpolationType::Back);
    EXPECT_EQ(single.Duration(), 1) << "a duration of 0 becomes 1";
}

// Three keys at 0, 0.5 and 1, each with a non-linear easing. The tests check that those easings do
// not bend the values between the keys.
class PointTrack : public ::testing::Test {
protected:
    void SetUp() override
    {
        Track.AddKey(0, TPoint3D(0, 0, 0), TInterpolationType::Bounce);
        Track.AddKey(0.5f, TPoint3D(10, 0, 0), TInterpolationType::Elastic);
        Track.AddKey(1, TPoint3D(10, 10, 0), TInterpolationType::Back);
    }
    TPoint3DInterpolatorDef Track{nullptr};
};

// At t = 0.75 the pair is (0.5, 1). The fraction is (0.75 - 0.5) / 0.5 = 0.5. So the value is
// halfway from (10,0,0) to (10,10,0), which is (10,5,0). The call also writes t into key and
// Linear into easing.
TEST_F(PointTrack, ValuesBetweenKeysAreLinear)
{
    const std::pair<float, TPoint3D> cases[] = {
        {0.25f, {5, 0, 0}}, {0.5f, {10, 0, 0}}, {0.75f, {10, 5, 0}}, {0, {0, 0, 0}}, {1, {10, 10, 0}}};
    for (const auto& [t, expected] : cases) {
        // Sentinel values, so the checks below prove each output was overwritten.
        float key = -1;
        TInterpolationType easing = TInterpolationType::Quartic;
        TPoint3D value;
        ASSERT_TRUE(Track.ComputeInterpolatedKey(t, key, easing, value)) << t;
        EXPECT_EQ(value, expected) << t;
        EXPECT_EQ(key, t);
        EXPECT_EQ(easing, TInterpolationType::Linear) << "the keys' easings play no part";
    }
    // A time equal to an inner key falls in the earlier segment: start is key 0, not key 1.
    TInterpolatorDef<TPoint3D>::TKey *start, *stop;
    ASSERT_TRUE(Track.FindKeys(0.5f, start, stop));
    EXPECT_EQ(start, Track.Keys()[0].get()) << "an inner key time belongs to the pair ending there";
}

// Times just outside [0, 1] make FindKeys return false and null both pointers.
// ComputeInterpolatedKey also returns false, but leaves its three outputs as they were.
TEST_F(PointTrack, TimesOutsideTheKeysFindNothing)
{
    for (float t : {-0.01f, 1.01f}) {
        // Both pointers start non-null, so clearing them to nullptr is observable.
        TInterpolatorDef<TPoint3D>::TKey *start = Track.Keys()[0].get(), *stop = start;
        EXPECT_FALSE(Track.FindKeys(t, start, stop)) << t;
        EXPECT_EQ(start, nullptr);
        EXPECT_EQ(stop, nullptr);
        float key = 42;
        TInterpolationType easing = TInterpolationType::Quartic;
        TPoint3D value(7, 7, 7);
        EXPECT_FALSE(Track.ComputeInterpolatedKey(t, key, easing, value));
        EXPECT_EQ(key, 42);
        EXPECT_EQ(easing, TInterpolationType::Quartic);
        EXPECT_EQ(value, TPoint3D(7, 7, 7));
    }
    // A lone key at 0 gives no pair, even at its own exact time.
    TPoint3DInterpolatorDef one(nullptr);
    one.AddKey(0, TPoint3D(1, 1, 1), TInterpolationType::Linear);
    TInterpolatorDef<TPoint3D>::TKey *start, *stop;
    EXPECT_FALSE(one.FindKeys(0, start, stop)) << "one key makes no segment";
}

// Halfway between 0° and 90° about Z must come out as 45°. The keys have lengths 2 and 3, so the
// result is normalised on the unit sphere rather than averaged.
TEST(InterpolatorDef, RotationTracksSlerpToUnitQuaternions)
{
    // Vectors are quaternions (X, Y, Z, W); keys of any length interpolate on the unit sphere.
    TVector3DInterpolatorDef vectors(nullptr);
    const TQuaternion3D from = RotationZ(0), to = RotationZ(90);
    // (0,0,0,2) is the identity rotation scaled by 2.
    vectors.AddKey(0, TVector3D(0, 0, 0, 2), TInterpolationType::Linear);
    vectors.AddKey(1, TVector3D(to.ImagPart.X * 3, to.ImagPart.Y * 3, to.ImagPart.Z * 3, to.RealPart * 3),
                   TInterpolationType::Linear);
    float key;
    TInterpolationType easing;
    TVector3D v;
    ASSERT_TRUE(vectors.ComputeInterpolatedKey(0.5f, key, easing, v));
    EXPECT_NEAR(QuaternionLength(v), 1, 1e-6);
    ExpectSameRotation(QuaternionToQuaternion3D(v), RotationZ(45));

    TQuaternion3DInterpolatorDef quaternions(nullptr);
    quaternions.AddKey(0, from, TInterpolationType::Linear);
    // The end key is the 90° quaternion doubled. Its direction, not its length, decides the
    // rotation.
    quaternions.AddKey(1, TQuaternion3D(to.ImagPart * 2, to.RealPart * 2), TInterpolationType::Linear);
    // The end times 0 and 1 must return the end rotations exactly, as unit quaternions.
    for (const auto& [t, degrees] : {std::pair{0.0f, 0.0f}, {0.5f, 45.0f}, {1.0f, 90.0f}}) {
        TQuaternion3D q;
        ASSERT_TRUE(quaternions.ComputeInterpolatedKey(t, key, easing, q));
        EXPECT_NEAR(QuaternionLength(q), 1, 1e-6) << t;
        // A key's own time gives the key's rotation, not its inverse.
        ExpectSameRotation(q, RotationZ(degrees));
    }
}

// Each key is composed as scale, then rotation, then translation. At t = 0.5 the scale goes 1→3 to
// give 2, the angle 0→90 gives 45, and the translation (0,0,0)→(10,0,4) gives (5,0,2). The result
// must equal compose(2, 45, (5,0,2)), which a blend of the 16 entries would not give.
TEST(InterpolatorDef, TransformationTrackSeparatesTranslationScaleAndRotation)
{
    TTransformationInterpolatorDef def(nullptr);
    const auto compose = [](float scale, float degrees, TPoint3D translation) {
        return TMatrix3D::CreateScaling(TPoint3D(scale, scale, scale)) *
               TMatrix3D::CreateRotationZ(degrees * float(std::numbers::pi) / 180) *
               TMatrix3D::CreateTranslation(translation);
    };
    def.AddKey(0, compose(1, 0, TPoint3D(0, 0, 0)), TInterpolationType::Linear);
    def.AddKey(1, compose(3, 90, TPoint3D(10, 0, 4)), TInterpolationType::Linear);
    float key;
    TInterpolationType easing;
    TMatrix3D m;
    ASSERT_TRUE(def.ComputeInterpolatedKey(0.5f, key, easing, m));
    ExpectMatrixNear(m, compose(2, 45, TPoint3D(5, 0, 2)));
    ASSERT_TRUE(def.ComputeInterpolatedKey(1, key, easing, m));
    ExpectMatrixNear(m, compose(3, 90, TPoint3D(10, 0, 4)));
}

// A mesh track keeps keys but throws when asked for a value between them. MessageOf catches the
// throw and returns its message.
TEST(InterpolatorDef, MeshTrackDoesNotInterpolate)
{
    TMeshInterpolatorDef def(nullptr);
    def.AddKey(0, {TPoint3D(1, 2, 3)}, TInterpolationType::Linear);
    def.AddKey(1, {TPoint3D(4, 5, 6)}, TInterpolationType::Linear);
    float key;
    TInterpolationType easing;
    std::vector<TPoint3D> value;
    EXPECT_EQ(MessageOf([&] { def.ComputeInterpolatedKey(0.5f, key, easing, value); }),
              "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

// The times set the key count. A single value fills all three keys. Only the first easing was
// given: the first key keeps Cubic and the last key comes out Linear.
TEST(InterpolatorDef, AddKeysFillsMissingValuesAndEasings)
{
    TPoint3DInterpolatorDef def(nullptr);
    def.AddKeys({0, 0.5f, 1}, {TPoint3D(1, 2, 3)}, {TInterpolationType::Cubic});
    ASSERT_EQ(def.KeyCount(), 3);
    for (const auto& key : def.Keys()) EXPECT_EQ(key->Value(), TPoint3D(1, 2, 3));
    EXPECT_EQ(def.Keys()[0]->Interpolation(), TInterpolationType::Cubic);
    EXPECT_EQ(def.Keys()[2]->Interpolation(), TInterpolationType::Linear);
    EXPECT_EQ(KeyTimes(def), (std::vector<float>{0, 0.5f, 1}));

    // An empty value array is refused with an exception before any key is added, unlike the
    // shorter, non-empty array above.
    EXPECT_EQ(MessageOf([&] { def.AddKeys({0, 0.5f, 1}, {}, {}); }),
              "failed to add multiple interpolator keys - array length differs");
    EXPECT_EQ(def.KeyCount(), 3) << "nothing added";
    // Two values for one time: only the first time's key is added, so the count grows by one.
    def.AddKeys({2}, {TPoint3D(0, 0, 1), TPoint3D(0, 0, 2)}, {});
    EXPECT_EQ(def.KeyCount(), 4) << "values beyond the times are ignored";
}

// Fractional Interpolation numbers read as an easing, and 10 is still accepted. 11 and -1 are
// refused with a message naming the value. A string where a number is needed either counts as
// missing or fails conversion. With no Value pair, the Interpolation errors are raised before any
// Value check.
TEST(InterpolatorDef, KeyReadingRulesAndFailures)
{
    struct Case {
        const char* key;
        const char* error; // nullptr: reads
        TInterpolationType easing;
    };
    const Case cases[] = {
        {R"({"Key": 0.5, "Interpolation": 2.5, "Value": "1 2 3"})", nullptr, TInterpolationType::Cubic},
        {R"({"Key": 0.5, "Interpolation": 3.5, "Value": "1 2 3"})", nullptr, TInterpolationType::Quintic},
        {R"({"Key": 0.5, "Interpolation": 10, "Value": "1 2 3"})", nullptr, TInterpolationType::Bounce},
        {R"({"Interpolation": 1, "Value": "1 2 3"})", "failed to load interpolator key - key value not found", {}},
        {R"({"Key": 0.5, "Value": "1 2 3"})", "failed to load interpolator key - key interpolation method not found", {}},
        {R"({"Key": 0.5, "Interpolation": "1"})", "failed to load interpolator key - key interpolation method not found",
         {}},
        {R"({"Key": 0.5, "Interpolation": 11})", "invalid value for \"Interpolation\": 11", {}},
        {R"({"Key": 0.5, "Interpolation": -1})", "invalid value for \"Interpolation\": -1", {}},
        {R"({"Key": "0.5", "Interpolation": 1})", "Conversion from TJSONString to TJSONNumber is not supported", {}},
    };
    for (const Case& c : cases) {
        TPoint3DInterpolatorDef def(nullptr);
        // Wraps the one key in a track object whose Keys array holds just it.
        const std::string json = std::string(R"({"Path": "P", "Keys": [)") + c.key + "]}";
        if (c.error) {
            EXPECT_EQ(MessageOf([&] { def.FromJSON(nullptr, *InterpolatorObj(json)); }), c.error) << c.key;
            continue;
        }
        def.FromJSON(nullptr, *InterpolatorObj(json));
        ASSERT_EQ(def.KeyCount(), 1);
        EXPECT_EQ(def.Keys()[0]->Interpolation(), c.easing) << c.key;
        EXPECT_EQ(def.Keys()[0]->Value(), TPoint3D(1, 2, 3));
    }
    // Path given as null fails as a missing path. A key that is a number rather than an object
    // fails conversion.
    TPoint3DInterpolatorDef def(nullptr);
    EXPECT_EQ(MessageOf([&] { def.FromJSON(nullptr, *InterpolatorObj(R"({"Path": null})")); }),
              "failed to load interpolator path - property path value not found");
    EXPECT_EQ(MessageOf([&] { def.FromJSON(nullptr, *InterpolatorObj(R"({"Path": "P", "Keys": [1]})")); }),
              "Conversion from TJSONNumber to TJSONObject is not supported");
}

// The written object holds "Type" twice: first the qualified class name, then the short one. Stage
// is written as null. Interpolation is written as number text, "5" for Sinusoidal. The quaternion
// Value is written as a string.
TEST(InterpolatorDef, JSONPairsAndRoundTrip)
{
    TQuaternion3DInterpolatorDef def(nullptr);
    def.SetId("Spin");
    def.SetPath("Quaternion");
    def.SetDuration(2.5f);
    def.SetLoop(false);
    def.AddKey(0, RotationZ(0), TInterpolationType::Linear);
    def.AddKey(1, RotationZ(90), TInterpolationType::Sinusoidal);
    const auto json = def.ToJSON();
    std::vector<std::string> names;
    // Iterating the object yields every pair in stored order, duplicates included, which is how
    // the two "Type" pairs show.
    for (const TJSONPair& pair : *json) names.emplace_back(pair.Name());
    EXPECT_EQ(names, (std::vector<std::string>{"Type", "Id", "Type", "Stage", "Duration", "Loop", "Path", "Keys"}));
    EXPECT_EQ(json->Pairs(0).JsonValue()->Value(), "Korvane.DefTypes.TQuaternion3DInterpolatorDef");
    EXPECT_EQ(json->Pairs(2).JsonValue()->Value(), "TQuaternion3DInterpolatorDef");
    EXPECT_EQ(json->GetValue("Stage")->Kind(), TJSONValue::TKind::Null);
    const auto& key = json->GetValue("Keys")->As<TJSONArray>().Items(1)->As<TJSONObject>();
    EXPECT_EQ(key.GetValue("Interpolation")->Value(), "5");
    EXPECT_EQ(key.GetValue("Value")->Kind(), TJSONValue::TKind::String);

    TQuaternion3DInterpolatorDef back(nullptr);
    back.FromJSON(nullptr, *json);
    // Reading the written object back and writing it again must give the same text: the read keeps
    // every pair the writer emits.
    EXPECT_EQ(back.ToJSON()->ToJSON(), json->ToJSON());
}
