// The platform's matrix and quaternion formulas, pinned by golden values and
// checked against GLM as an independent oracle. GLM's matrices are column-vector
// matrices stored column-major, so their memory is exactly our row-vector
// matrix stored row-major: comparisons go entry by entry through memory.

#include <gtest/gtest.h>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/euler_angles.hpp>

#include <cmath>
#include <cstring>
#include <vector>

#include "Platform.Math3D.h"

using namespace korvane;

namespace {

::testing::AssertionResult SameMatrix(const TMatrix3D& M, const glm::mat4& G, float Tol = 1e-5f)
{
    // Walks GLM's 16 floats in memory order and pairs entry i with row i / 4, column i % 4 of M,
    // so i = 6 reads M.M[1][2] and a failure reports it as m23, in the same 1-based naming as the
    // matrix fields.
    const float* g = glm::value_ptr(G);
    for (int i = 0; i < 16; ++i) {
        const float m = M.M[i / 4][i % 4];
        // The tolerance is absolute below magnitude 1 and relative above it: with the default
        // 1e-5, an oracle entry of 0.5 may differ by 1e-5, but an entry of 10000 may differ by
        // 0.1.
        if (std::fabs(m - g[i]) > Tol * std::max(1.0f, std::fabs(g[i])))
            return ::testing::AssertionFailure()
                   << "m" << (i / 4 + 1) << (i % 4 + 1) << " is " << m << ", oracle " << g[i];
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameMatrix(const TMatrix3D& A, const TMatrix3D& B, float Tol = 1e-5f)
{
    // Unlike the oracle overload, this comparison is purely absolute, so it suits matrices whose
    // entries stay near unit size.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (std::fabs(A.M[i][j] - B.M[i][j]) > Tol)
                return ::testing::AssertionFailure()
                       << "m" << (i + 1) << (j + 1) << ": " << A.M[i][j] << " vs " << B.M[i][j];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult NearMath3DPoint(const TPoint3D& A, const TPoint3D& B, float Tol = 1e-5f)
{
    if (std::fabs(A.X - B.X) > Tol || std::fabs(A.Y - B.Y) > Tol || std::fabs(A.Z - B.Z) > Tol)
        return ::testing::AssertionFailure()
               << "(" << A.X << ", " << A.Y << ", " << A.Z << ") vs (" << B.X << ", " << B.Y << ", " << B.Z << ")";
    return ::testing::AssertionSuccess();
}

// Turns a TPoint3D into a glm::vec3 so the same inputs can be handed to the GLM oracle.
glm::vec3 G(const TPoint3D& P) { return {P.X, P.Y, P.Z}; }

// A set of rotations used by several tables: (axis, angle in degrees).
struct AxisAngle {
    TPoint3D Axis;
    float Degrees;
};
// Covers a zero angle, negative angles, angles past 180 degrees, half-turns (where the
// quaternion's real part is cos 90 degrees = 0) and axes that are not unit length.
const std::vector<AxisAngle> kRotations = {
    {{1, 0, 0}, 0},     {{1, 0, 0}, 90},     {{0, 1, 0}, -90},   {{0, 0, 1}, 45},
    {{1, 1, 0}, 120},   {{1, -2, 3}, 179.5}, {{0, 1, 0}, 180},   {{-3, 1, 2}, 270},
    {{0.2f, 0.3f, -1}, 10}, {{1, 1, 1}, 359}, {{1, 0, 0}, 180},  {{0, 0, 1}, -179},
};

} // namespace

TEST(Math3DPerspective, FortyFiveDegreesGoldenValues)
{
    const TMatrix3D P = TMatrix3D::CreatePerspectiveFovRH(DegToRad(45), 2, 0.1f, 10000);
    // 1 / tan(22.5 degrees) = 2.41421356..; pi / 4 rounded to float puts the
    // stored value one float step below 2.4142137.
    EXPECT_NEAR(P.m22, 2.4142137f, 2.5e-7f);
    EXPECT_FLOAT_EQ(P.m11, P.m22 / 2);
    // With near 0.1 and far 10000, m33 is about -1.00002 and m43 is about -0.200002.
    EXPECT_FLOAT_EQ(P.m33, float(-(10000 + 0.1) / (10000 - 0.1)));
    EXPECT_FLOAT_EQ(P.m43, float(-2 * 10000 * 0.1 / (10000 - 0.1)));
    // m34 = -1 and m44 = 0 make clip W equal to -Z in view space, so a point at Z = -0.1 gets W =
    // 0.1.
    EXPECT_EQ(P.m34, -1);
    EXPECT_EQ(P.m44, 0);
    // A point on the near plane maps to clip depth -1, on the far plane to +1.
    const TVector3D nearClip = TVector3D(0, 0, -0.1f, 1) * P;
    // Tracing the near point: Z = -0.1 * -1.00002 - 0.200002 = -0.1, and W = 0.1, so Z / W = -1.
    // The far terms are about 10000 in size, so float rounding there needs the looser 1e-4.
    const TVector3D farClip = TVector3D(0, 0, -10000, 1) * P;
    EXPECT_NEAR(nearClip.Z / nearClip.W, -1, 1e-5);
    EXPECT_NEAR(farClip.Z / farClip.W, 1, 1e-4);
}

TEST(Math3DPerspective, AgreesWithOracle)
{
    struct Case { float FovDeg, Aspect, Near, Far; };
    // Includes a wide and a narrow field of view, aspects below and above 1, and a case whose
    // planes are only 2 and 3 apart.
    for (const Case c : {Case{45, 2, 0.1f, 10000}, Case{30, 1, 1, 1000}, Case{90, 1.6f, 0.5f, 50},
                         Case{60, 0.75f, 0.01f, 100}, Case{10, 16.0f / 9, 2, 3}}) {
        SCOPED_TRACE(c.FovDeg);
        const float fov = DegToRad(c.FovDeg);
        EXPECT_TRUE(SameMatrix(TMatrix3D::CreatePerspectiveFovRH(fov, c.Aspect, c.Near, c.Far),
                               glm::perspectiveRH_NO(fov, c.Aspect, c.Near, c.Far)));
    }
}

TEST(Math3DOrtho, AgreesWithOracle)
{
    struct Case { float L, T, R, B, N, F; };
    // Each case lists its edges as left, top, right, bottom, while the GLM call below takes left,
    // right, bottom, top.
    for (const Case c : {Case{0, 480, 640, 0, 0.1f, 10000}, Case{-1, 1, 1, -1, -1, 1}, Case{-5, 2, 3, -7, 1, 20}}) {
        const TMatrix3D O = TMatrix3D::CreateOrthoOffCenterRH(c.L, c.T, c.R, c.B, c.N, c.F);
        EXPECT_TRUE(SameMatrix(O, glm::orthoRH_NO(c.L, c.R, c.B, c.T, c.N, c.F)));
        // The corners of the box land on the corners of the clip cube.
        EXPECT_TRUE(NearMath3DPoint(TPoint3D(c.L, c.B, -c.N) * O, {-1, -1, -1}));
        // The right-handed view looks down -Z, so the near plane sits at z = -N. The corner (L, B,
        // -N) must land on (-1, -1, -1) and (R, T, -F) on (1, 1, 1).
        EXPECT_TRUE(NearMath3DPoint(TPoint3D(c.R, c.T, -c.F) * O, {1, 1, 1}));
    }
}

TEST(Math3DLookAt, AgreesWithOracleAndRecoversTheEye)
{
    struct Case { TPoint3D Eye, Target, Up; };
    // The cases include an upside-down up vector and, last, an up vector that is not perpendicular
    // to the line of sight.
    const std::vector<Case> cases = {
        {{0, 0, 5}, {0, 0, 0}, {0, 1, 0}},
        {{0, 0, -10}, {0, 0, 0}, {0, -1, 0}},
        {{3, -4, 7}, {1, 2, -1}, {0, -1, 0}},
        {{-20, 5, 0.5f}, {4, 4, 4}, {0, 0, 1}},
        {{1, 1, 1}, {2, 3, 4}, {0.3f, -0.9f, 0.1f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Eye.X << "," << c.Eye.Y << "," << c.Eye.Z);
        const TMatrix3D V = TMatrix3D::CreateLookAtRH(c.Eye, c.Target, c.Up);
        EXPECT_TRUE(SameMatrix(V, glm::lookAtRH(G(c.Eye), G(c.Target), G(c.Up))));
        // The direction form receives Target - Eye instead of the target and must build the same
        // matrix.
        EXPECT_TRUE(SameMatrix(TMatrix3D::CreateLookAtDirRH(c.Eye, c.Target - c.Eye, c.Up), V));
        // EyePosition must read the eye back out of the view matrix; eye coordinates reach 20,
        // hence the 1e-4 tolerance.
        EXPECT_TRUE(NearMath3DPoint(V.EyePosition(), c.Eye, 1e-4f));
        // The target lies straight ahead, on the view's -Z axis.
        const TPoint3D t = c.Target * V;
        EXPECT_NEAR(t.X, 0, 1e-4);
        EXPECT_NEAR(t.Y, 0, 1e-4);
        // For the first case (eye (0, 0, 5), target at the origin), the target must map to (0, 0,
        // -5).
        EXPECT_NEAR(t.Z, -c.Eye.Distance(c.Target), 1e-4);
    }
}

TEST(Math3DRotation, YawPitchRollAgreesWithOracleAndItsDecomposition)
{
    struct Case { float Yaw, Pitch, Roll; };
    // Angles past 90 and past 180 degrees check that no quadrant is mishandled.
    for (const Case c : {Case{0, 0, 0}, Case{30, 0, 0}, Case{0, 30, 0}, Case{0, 0, 30}, Case{10, 20, 30},
                         Case{-75, 140, -20}, Case{89, -45, 170}, Case{200, 300, 10}}) {
        SCOPED_TRACE(testing::Message() << c.Yaw << " " << c.Pitch << " " << c.Roll);
        const float y = DegToRad(c.Yaw), p = DegToRad(c.Pitch), r = DegToRad(c.Roll);
        const TMatrix3D M = TMatrix3D::CreateRotationYawPitchRoll(y, p, r);
        // Pitch about X first, then yaw about Y, then roll about Z.
        EXPECT_TRUE(SameMatrix(M, glm::eulerAngleZYX(r, y, p)));
        // With row vectors multiplied as p * M, the leftmost factor acts first, so this product
        // must equal M.
        EXPECT_TRUE(SameMatrix(M, TMatrix3D::CreateRotationX(p) * TMatrix3D::CreateRotationY(y) *
                                      TMatrix3D::CreateRotationZ(r)));
        // Closed forms for single entries: for yaw 30 with pitch and roll 0, m13 = -0.5, and m23
        // and m12 are 0.
        EXPECT_NEAR(M.m13, -std::sin(y), 1e-6);
        EXPECT_NEAR(M.m23, std::sin(p) * std::cos(y), 1e-6);
        EXPECT_NEAR(M.m12, std::cos(y) * std::sin(r), 1e-6);
        EXPECT_TRUE(SameMatrix(TQuaternion3D::Create(y, p, r).ToMatrix3D(), M));
    }
}

TEST(Math3DRotation, AxisRotationsAreRightHanded)
{
    // Quarter turns send X to Y about Z, Y to Z about X, and Z to X about Y, which is the
    // right-handed cyclic order.
    const float q = DegToRad(90);
    EXPECT_TRUE(NearMath3DPoint(TPoint3D(1, 0, 0) * TMatrix3D::CreateRotationZ(q), {0, 1, 0}));
    EXPECT_TRUE(NearMath3DPoint(TPoint3D(0, 1, 0) * TMatrix3D::CreateRotationX(q), {0, 0, 1}));
    EXPECT_TRUE(NearMath3DPoint(TPoint3D(0, 0, 1) * TMatrix3D::CreateRotationY(q), {1, 0, 0}));
    for (const AxisAngle& r : kRotations) {
        const float a = DegToRad(r.Degrees);
        // GLM gets a normalised axis while CreateRotation gets the raw one, so the match requires
        // CreateRotation to handle axis length itself.
        EXPECT_TRUE(SameMatrix(TMatrix3D::CreateRotation(r.Axis, a),
                               glm::rotate(glm::mat4(1), a, glm::normalize(G(r.Axis)))))
            << r.Degrees;
    }
}

TEST(Math3DMatrix, InverseAgreesWithOracleAndSingularGivesIdentity)
{
    // The cases are a view matrix, a product with a negative scale, a perspective matrix whose m44
    // is 0, and a general dense matrix.
    const std::vector<TMatrix3D> cases = {
        TMatrix3D::CreateLookAtRH({3, -4, 7}, {1, 2, -1}, {0, -1, 0}),
        TMatrix3D::CreateScaling({2, 0.5f, -4}) * TMatrix3D::CreateRotation({1, 2, 3}, 0.7f) *
            TMatrix3D::CreateTranslation({5, -6, 7}),
        TMatrix3D::CreatePerspectiveFovRH(1, 1.5f, 0.5f, 100),
        TMatrix3D(2, 1, 0, 0, 1, 3, 1, 0, 0, 1, 4, 1, 1, 0, 0, 2),
    };
    for (const TMatrix3D& M : cases) {
        glm::mat4 g;
        // Copying 16 floats from m11 relies on the fields lying contiguously in row-major order.
        std::memcpy(glm::value_ptr(g), &M.m11, sizeof(float) * 16);
        EXPECT_TRUE(SameMatrix(M.Inverse(), glm::inverse(g), 1e-4f));
        EXPECT_TRUE(SameMatrix(M * M.Inverse(), TMatrix3D::Identity(), 1e-5f));
    }
    EXPECT_EQ(TMatrix3D().Inverse(), TMatrix3D::Identity());
    // A Y scale of 0 gives determinant 0; the expected result for this singular matrix is the
    // identity.
    EXPECT_EQ(TMatrix3D::CreateScaling({1, 0, 1}).Inverse(), TMatrix3D::Identity());
    const TMatrix3D T(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // The constructor takes entries row by row, so the transpose moves m21 = 5 to m12 and m14 = 4
    // to m41.
    EXPECT_EQ(T.Transpose().m12, 5);
    EXPECT_EQ(T.Transpose().m41, 4);
}

TEST(Math3DQuaternion, MatrixConversionsRoundTripAndAgreeWithOracle)
{
    for (const AxisAngle& r : kRotations) {
        SCOPED_TRACE(r.Degrees);
        const float a = DegToRad(r.Degrees);
        const TQuaternion3D q = TQuaternion3D::Create(r.Axis, a);
        const TMatrix3D M = q.ToMatrix3D();
        EXPECT_TRUE(SameMatrix(M, TMatrix3D::CreateRotation(r.Axis, a)));
        const TQuaternion3D back = TQuaternion3D::Create(M);
        // q and -q are the same rotation.
        const float sign = (back.RealPart * q.RealPart + back.ImagPart.DotProduct(q.ImagPart)) < 0 ? -1.f : 1.f;
        // For the 359-degree case, q's real part is cos 179.5 degrees, about -1, so a conversion
        // that returns the opposite sign is flipped back before the comparison.
        EXPECT_TRUE(NearMath3DPoint(back.ImagPart * sign, q.ImagPart, 1e-5f));
        EXPECT_NEAR(back.RealPart * sign, q.RealPart, 1e-5);
        // Whatever the sign, the recovered quaternion must rebuild the same matrix.
        EXPECT_TRUE(SameMatrix(back.ToMatrix3D(), M));

        glm::mat4 g;
        std::memcpy(glm::value_ptr(g), &M.m11, sizeof(float) * 16);
        const glm::quat gq = glm::quat_cast(g);
        // The 4D dot product aligns GLM's quaternion to the same hemisphere as ours before the
        // component comparisons.
        const float gs = (gq.w * back.RealPart + gq.x * back.ImagPart.X + gq.y * back.ImagPart.Y +
                          gq.z * back.ImagPart.Z) < 0 ? -1.f : 1.f;
        EXPECT_NEAR(back.ImagPart.X, gs * gq.x, 1e-5);
        EXPECT_NEAR(back.ImagPart.Y, gs * gq.y, 1e-5);
        EXPECT_NEAR(back.ImagPart.Z, gs * gq.z, 1e-5);
        EXPECT_NEAR(back.RealPart, gs * gq.w, 1e-5);
    }
}

TEST(Math3DQuaternion, ProductAppliesTheLeftOperandFirst)
{
    const TQuaternion3D A = TQuaternion3D::Create({1, 2, 0}, 0.8f);
    const TQuaternion3D B = TQuaternion3D::Create({0, -1, 3}, -1.9f);
    // Under row vectors, A.ToMatrix3D() * B.ToMatrix3D() applies A first, so the quaternion
    // product must keep that order.
    EXPECT_TRUE(SameMatrix((A * B).ToMatrix3D(), A.ToMatrix3D() * B.ToMatrix3D()));
    // A quarter turn about X then about Z takes Y to Z and leaves it there.
    const TQuaternion3D qx = TQuaternion3D::Create({1, 0, 0}, DegToRad(90));
    const TQuaternion3D qz = TQuaternion3D::Create({0, 0, 1}, DegToRad(90));
    EXPECT_TRUE(NearMath3DPoint(TPoint3D(0, 1, 0) * (qx * qz).ToMatrix3D(), {0, 0, 1}));
    // In the other order, qz first takes Y to -X, and qx then leaves -X unchanged.
    EXPECT_TRUE(NearMath3DPoint(TPoint3D(0, 1, 0) * (qz * qx).ToMatrix3D(), {-1, 0, 0}));
}

TEST(Math3DQuaternion, DegenerateInputs)
{
    // A zero quaternion has length 0; normalising it must give the identity, not divide by zero.
    EXPECT_EQ(TQuaternion3D({0, 0, 0}, 0).Normalize(), TQuaternion3D::Identity());
    EXPECT_EQ(TQuaternion3D({0, 0, 0}, 0).ToMatrix3D(), TMatrix3D::Identity());
    // A zero axis gives the identity rotation whatever the angle.
    EXPECT_EQ(TQuaternion3D::Create(TPoint3D(0, 0, 0), 1.0f), TQuaternion3D::Identity());
    EXPECT_EQ(TQuaternion3D::Create(TMatrix3D()), TQuaternion3D::Identity());
    // A non-unit quaternion converts as its normalised rotation.
    const TQuaternion3D q = TQuaternion3D::Create({0, 0, 1}, 0.5f);
    const TQuaternion3D q3({q.ImagPart * 3}, q.RealPart * 3);
    EXPECT_TRUE(SameMatrix(q3.ToMatrix3D(), q.ToMatrix3D()));
}

TEST(Math3DPoint, TransformsNormalisationAndVectorConversion)
{
    const TMatrix3D M = TMatrix3D::CreateRotationZ(DegToRad(90)) * TMatrix3D::CreateTranslation({10, 20, 30});
    // Rotation comes first and translation second: (1, 0, 0) turns to (0, 1, 0), then moves to
    // (10, 21, 30).
    EXPECT_TRUE(NearMath3DPoint(TPoint3D(1, 0, 0) * M, {10, 21, 30}));
    // TransformDirection leaves out the translation, so only the rotation shows.
    EXPECT_TRUE(NearMath3DPoint(TPoint3D(1, 0, 0).TransformDirection(M), {0, 1, 0}));
    // The zero vector normalises to itself instead of to NaNs.
    EXPECT_EQ(TPoint3D(0, 0, 0).Normalize(), TPoint3D(0, 0, 0));
    EXPECT_TRUE(NearMath3DPoint(TPoint3D(3, 0, 4).Normalize(), {0.6f, 0, 0.8f}, 1e-7f));
    EXPECT_EQ(TPoint3D(1, 0, 0).CrossProduct({0, 1, 0}), TPoint3D(0, 0, 1));

    struct Case { TVector3D V; TPoint3D P; };
    // Conversion divides by W: (2, 4, 6, 2) gives (1, 2, 3), and W = -0.5 gives (-4, -8, -12). W =
    // 0 and W = 0.00009 leave the coordinates undivided, while W = 0.0001 divides, giving 10000
    // per axis; hence the 1e-2 tolerance.
    for (const Case c : {Case{{2, 4, 6, 2}, {1, 2, 3}}, Case{{2, 4, 6, 0}, {2, 4, 6}},
                         Case{{2, 4, 6, 0.00009f}, {2, 4, 6}}, Case{{2, 4, 6, -0.5f}, {-4, -8, -12}},
                         Case{{1, 1, 1, 0.0001f}, {10000, 10000, 10000}}}) {
        EXPECT_TRUE(NearMath3DPoint(static_cast<TPoint3D>(c.V), c.P, 1e-2f)) << c.V.W;
    }
}

TEST(Math3DBoundingBox, FromPointsNormaliseAndUnion)
{
    const TBoundingBox B = TBoundingBox::Create({{1, -2, 3}, {-4, 5, 0}, {2, 2, -6}});
    // The box's constructor takes the minimum corner, then the maximum corner.
    EXPECT_EQ(B, TBoundingBox(-4, -2, -6, 2, 5, 3));
    EXPECT_EQ(TBoundingBox(2, 5, 3, -4, -2, -6).Normalize(), B);
    // An empty span gives the default box.
    EXPECT_EQ(TBoundingBox::Create(std::span<const TPoint3D>()), TBoundingBox());
    // Center is the midpoint on each axis: (-4 + 2) / 2 = -1, (-2 + 5) / 2 = 1.5, (-6 + 3) / 2 =
    // -1.5.
    EXPECT_EQ(B.CenterPoint(), TPoint3D(-1, 1.5f, -1.5f));
    EXPECT_EQ(B.Union(TBoundingBox(0, 0, 0, 10, 1, 1)), TBoundingBox(-4, -2, -6, 10, 5, 3));
    // The maximum corner itself counts as inside; 2.01 on X does not.
    EXPECT_TRUE(B.Contains({2, 5, 3}));
    EXPECT_FALSE(B.Contains({2.01f, 0, 0}));
}

TEST(Math3DColor, PackedAndFloatColoursConvert)
{
    // Packing puts alpha in the top byte, then red, green and blue.
    EXPECT_EQ(MakeAlphaColor(0x12, 0x34, 0x56, 0x78), 0x78123456u);
    const TAlphaColorF c = TAlphaColorF::Create(TAlphaColors::Red);
    EXPECT_EQ(c, TAlphaColorF(1, 0, 0, 1));
    // 0.5 becomes 0x80 (127.5 rounds up), 2 clamps to 0xFF, and -1 clamps to 0x00.
    EXPECT_EQ(TAlphaColorF(0.5f, 2, -1, 1).ToAlphaColor(), 0xFF80FF00u);
    // A NaN channel packs as 0.
    EXPECT_EQ(TAlphaColorF(std::nanf(""), 0, 0, 1).ToAlphaColor(), 0xFF000000u);
    for (TAlphaColor x : {0x00000000u, 0xFFFFFFFFu, 0x80402010u, 0x7F00FF01u})
        EXPECT_EQ(TAlphaColorF::Create(x).ToAlphaColor(), x);
}

// Each element of a product is its four products summed in double precision
// in the order k = 0..3, then rounded once to float: the draw path's matrices
// (and every picture compared against them) depend on it to the bit. Values
// of mixed magnitude make a different order or a float sum round differently.
TEST(Math3DMatrix, ProductSumsInDoubleInOrderAndRoundsOnce)
{
    // The fixed seed makes the sequence, and any failing round, repeat identically from run to
    // run.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits give a mantissa in [-1, 1).
        const float mantissa = float(seed >> 8) / float(1u << 24) * 2 - 1;
        // The exponent step runs from -4 to 4, and times 6 it scales values from 2^-24 up to 2^24,
        // so large and tiny terms meet in one sum.
        const int magnitude = int((seed >> 4) % 9) - 4;
        return std::ldexp(mantissa, magnitude * 6);
    };
    for (int round = 0; round < 200; ++round) {
        korvane::TMatrix3D a, b;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                a.M[i][j] = next();
                b.M[i][j] = next();
            }
        const korvane::TMatrix3D r = a * b;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = 0;
                // Exact equality with this double sum, taken in k order and rounded once, is the
                // contract under test.
                for (int k = 0; k < 4; ++k) s += double(a.M[i][k]) * double(b.M[k][j]);
                EXPECT_EQ(r.M[i][j], float(s)) << "round " << round << ", element " << i << j;
            }
    }
}
