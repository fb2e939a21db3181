// The transform node: taking a matrix apart, the rotation properties, its
// placement in forms, and the shared property keys of transform definitions.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "Korvane.Cube.h"
#include "Korvane.DefTypes.h"
#include "Korvane.Transform.h"
#include "Korvane.Utils.Math.h"
#include "PlacementTestHelpers.h"
#include "Platform.FormResources.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::MessageOf;
using test::NearPoint;
using test::Owned;

::testing::AssertionResult NearMatrix(const TMatrix3D& A, const TMatrix3D& B, float Tol = 1e-5f)
{
    // Checks all 16 entries against an absolute tolerance and reports the first one outside it,
    // numbered from 1 as the form's keys are, so M[1][0] shows as m21.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (std::fabs(A.M[i][j] - B.M[i][j]) > Tol)
                return ::testing::AssertionFailure() << "m" << i + 1 << j + 1 << ": " << A.M[i][j] << " vs "
                                                     << B.M[i][j];
    return ::testing::AssertionSuccess();
}

// Points multiply on the left, as in TPoint3D * matrix, so scale acts first, then rotation, then
// translation. For example, (1, 0, 0) with scale 2, no rotation and position (1, 2, 3) goes to (3,
// 2, 3).
TMatrix3D Compose(const TPoint3D& AScale, const TMatrix3D& ARotation, const TPoint3D& APosition)
{
    return TMatrix3D::CreateScaling(AScale) * ARotation * TMatrix3D::CreateTranslation(APosition);
}

TEST(TransformMatrix, ScaleRotationAboutXAndTranslationComeApart)
{
    // Uniform scale 2, a 90° turn about X, then a move to (1, 2, 3).
    const TMatrix3D m = Compose({2, 2, 2}, TMatrix3D::CreateRotationX(DegToRad(90)), {1, 2, 3});
    Owned<TKorvaneTransform> node(new TKorvaneTransform(nullptr));
    node->SetTransformMatrix(m);
    EXPECT_TRUE(NearPoint(node->Position().Point(), {1, 2, 3}));
    EXPECT_TRUE(NearPoint(node->Scale().Point(), {2, 2, 2}));
    // RotationAngle is in degrees; the angle goes through trigonometry, hence the looser
    // tolerance.
    EXPECT_TRUE(NearPoint(node->RotationAngle().Point(), {90, 0, 0}, 1e-4f));
    // The node keeps the matrix it was given bit for bit and does not rebuild it from the
    // decomposed parts.
    EXPECT_EQ(node->LocalMatrix(), m); // exactly the given matrix
    EXPECT_EQ(node->TransformMatrix(), m);
}

TEST(TransformMatrix, AnglesTakenFromAMatrixRebuildTheSameMatrix)
{
    // Setting the decomposed values again with notification must not turn the
    // node: the angles mean what RotationAngle means to the control.
    struct Case {
        TPoint3D Scale;
        TMatrix3D Rotation;
        TPoint3D Position;
    };
    const Case cases[] = {
        {{1, 1, 1}, TMatrix3D::CreateRotationY(DegToRad(90)), {0, 0, 0}},
        {{1, 2, 3}, TMatrix3D::CreateRotationZ(DegToRad(-45)), {4, 5, 6}},
        {{0.5f, 0.5f, 0.5f}, RotationAnglesToQuaternion({20, -35, 110}).ToMatrix3D(), {-7, 0, 2}},
        {{3, 3, 3}, TMatrix3D::CreateRotation({1, 1, 1}, 2.0f), {1, 1, 1}},
    };
    for (const Case& c : cases) {
        const TMatrix3D m = Compose(c.Scale, c.Rotation, c.Position);
        Owned<TKorvaneTransform> node(new TKorvaneTransform(nullptr));
        node->SetTransformMatrix(m);
        // Writing the decomposed angles back rebuilds the matrix from them, so it only matches if
        // the angles read back mean the same rotation the control uses.
        node->SetAngles(node->Angles());
        // The tolerance is 2e-5 · 8 = 1.6e-4 per entry, which leaves room for scales up to 3
        // multiplying the round-off of the rebuilt rotation.
        EXPECT_TRUE(NearMatrix(node->LocalMatrix(), m, 2e-5f * 8));
        // And the node's Rotation is the rotation of the matrix (up to sign).
        const TQuaternion3D q = TQuaternion3D::Create(c.Rotation);
        const TVector3D r = node->Rotation();
        // q and -q give the same rotation, so for unit quaternions the absolute dot product is 1
        // whichever sign the node chose. The sum is taken in double.
        const double dot = double(r.X) * q.ImagPart.X + double(r.Y) * q.ImagPart.Y + double(r.Z) * q.ImagPart.Z +
                           double(r.W) * q.RealPart;
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5);
    }
}

TEST(TransformRotation, SettingAQuaternionKeepsItAndTurnsTheMatrix)
{
    Owned<TKorvaneTransform> node(new TKorvaneTransform(nullptr));
    // The position is set first, so the matrix below shows both the turn and the move.
    node->Position().SetPoint({1, 0, 0});
    const TQuaternion3D about = TQuaternion3D::Create(TPoint3D(0, 0, 1), DegToRad(90));
    // Not normalised: stored as given, the matrix uses its rotation.
    const TVector3D doubled(about.ImagPart.X * 2, about.ImagPart.Y * 2, about.ImagPart.Z * 2, about.RealPart * 2);
    node->SetRotation(doubled);
    // Quaternion() returns the components exactly as given, not normalised.
    EXPECT_EQ(node->Quaternion(), TQuaternion3D(TPoint3D(doubled.X, doubled.Y, doubled.Z), doubled.W));
    EXPECT_TRUE(NearPoint(node->RotationAngle().Point(), {0, 0, 90}, 1e-4f));
    // (1, 0, 0) turned 90° about Z is (0, 1, 0), and adding the position (1, 0, 0) gives (1, 1,
    // 0). The unscaled result shows the matrix uses the rotation of the quaternion, not its
    // length.
    EXPECT_TRUE(NearPoint(TPoint3D(1, 0, 0) * node->LocalMatrix(), {1, 1, 0}, 1e-5f));
    // Read back: the quaternion of the angles, here the normalised one.
    const TVector3D r = node->Rotation();
    // Absolute values are compared because the sign of the quaternion read back may flip.
    EXPECT_NEAR(std::fabs(r.Z), std::fabs(about.ImagPart.Z), 1e-5);
    EXPECT_NEAR(std::fabs(r.W), std::fabs(about.RealPart), 1e-5);
}

TEST(TransformRotation, AnglesPropertyAndTheControlsOwnRotationAgree)
{
    Owned<TKorvaneTransform> node(new TKorvaneTransform(nullptr));
    for (const TPoint3D& a : {TPoint3D(30, 0, 0), TPoint3D(0, 0, -60), TPoint3D(10, 20, 30)}) {
        node->SetAngles(a);
        // Position is zero and scale is one, so the local matrix is the rotation from the angles
        // alone.
        EXPECT_TRUE(NearMatrix(node->LocalMatrix(), RotationAnglesToQuaternion(a).ToMatrix3D()));
        const TVector3D r = node->Rotation();
        // Rotation() read back as a quaternion rebuilds the same matrix, so both properties
        // describe one rotation.
        EXPECT_TRUE(NearMatrix(TQuaternion3D(TPoint3D(r.X, r.Y, r.Z), r.W).ToMatrix3D(), node->LocalMatrix()));
    }
}

TEST(TransformMatrix, AMirroringMatrixKeepsTheMirroredAxisOfTheNode)
{
    // The matrix alone cannot tell which axis is mirrored: the node's own
    // scale picks, so setting a node's matrix again changes nothing.
    struct Case {
        TPoint3D Scale;
        TPoint3D Angles;
    };
    const Case cases[] = {
        {{-2, 1, 1}, {0, 0, 0}},   {{1, -1, 1}, {0, 0, 90}},  {{1, 1, -3}, {10, 20, 30}},
        {{-1, -2, 1}, {0, 40, 0}}, {{-1, -1, -1}, {0, 0, 0}}, {{2, 1, 1}, {0, 0, 45}},
    };
    // Mirrored when an odd number of scale axes are negative, i.e. when the product is negative:
    // (-1, -2, 1) gives 2 (not mirrored), while (-1, -1, -1) gives -1 (mirrored).
    const auto mirrors = [](const TPoint3D& S) { return S.X * S.Y * S.Z < 0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Scale.X << " " << c.Scale.Y << " " << c.Scale.Z);
        Owned<TKorvaneTransform> node(new TKorvaneTransform(nullptr));
        node->Scale().SetPoint(c.Scale);
        node->RotationAngle().SetPoint(c.Angles);
        const TMatrix3D m = node->LocalMatrix();
        // The matrix the node built from its own parts is set back on the same node.
        node->SetTransformMatrix(m);
        // The node's existing scale picks which axes carry the minus sign, so the signs come back
        // exactly as they were set.
        EXPECT_TRUE(NearPoint(node->Scale().Point(), c.Scale));
        // Rebuilding from the decomposed parts must reproduce the matrix it was taken from.
        node->RebuildLocalMatrix();
        EXPECT_TRUE(NearMatrix(node->LocalMatrix(), m));

        // A node that was not mirrored mirrors on X alone; the matrix is the same.
        Owned<TKorvaneTransform> plain(new TKorvaneTransform(nullptr));
        // A fresh node has no negative axis to keep, so the decomposition chooses one.
        plain->SetTransformMatrix(m);
        EXPECT_EQ(mirrors(plain->Scale().Point()), mirrors(c.Scale));
        // With Y and Z positive, whether the node mirrors depends on X alone; for an unmirrored
        // case this forces X positive too.
        EXPECT_GT(plain->Scale().Y(), 0);
        EXPECT_GT(plain->Scale().Z(), 0);
        plain->RebuildLocalMatrix();
        EXPECT_TRUE(NearMatrix(plain->LocalMatrix(), m));
    }
}

// ---------------------------------------------------------------- forms

// A form of one root holding the nodes.
std::string FormOf(TComponent* ARoot) { return WriteComponentResource(ARoot); }

// The root is both owner and parent, so the cube is written into the root's form and can be found
// by name after reading it back; a caller may change the parent afterwards.
TKorvaneCube* CubeOn(TDummy* ARoot, const char* AName)
{
    auto* cube = new TKorvaneCube(ARoot);
    cube->SetName(AName);
    cube->SetParent(ARoot);
    return cube;
}

TEST(TransformForms, EveryNodeKeepsItsWorldMatrixThroughAForm)
{
    struct Case {
        const char* What;
        std::function<void(TKorvaneCube&)> Place;
        bool WritesMatrix; // a placement its parts cannot make is written as the matrix alone
    };
    // The first three cases are built from parts that can be written back as parts. The last three
    // set a whole matrix or a quaternion, and these are written as the matrix alone.
    const Case cases[] = {
        {"scale (-2, 1, 1)", [](TKorvaneCube& n) { n.Scale().SetPoint({-2, 1, 1}); }, false},
        {"scale (1, -1, 1) turned (0, 0, 90)",
         [](TKorvaneCube& n) {
             n.Position().SetPoint({0, 2, 0});
             n.Scale().SetPoint({1, -1, 1});
             n.RotationAngle().SetPoint({0, 0, 90});
         },
         false},
        {"two mirrored axes, turned and moved",
         [](TKorvaneCube& n) {
             n.Position().SetPoint({-4.25f, 1e-3f, 7});
             n.Scale().SetPoint({-1, -3, 0.5f});
             n.RotationAngle().SetPoint({10, -20, 30});
         },
         false},
        {"a mirroring matrix set whole",
         [](TKorvaneCube& n) {
             n.SetTransformMatrix(Compose({1, 1, -2}, TMatrix3D::CreateRotationY(DegToRad(33)), {1, 2, 3}));
         },
         true},
        {"a sheared matrix set whole",
         [](TKorvaneCube& n) {
             TMatrix3D m = TMatrix3D::Identity();
             // M[1][0] shears X by Y, which no scale and rotation can express. M[3][2] is the Z
             // translation, since the fourth row holds the position, as TransformMatrix.m42 = 2
             // for Position.Y = 2 in the forms below shows.
             m.M[1][0] = 0.5f;
             m.M[3][2] = -6;
             n.SetTransformMatrix(m);
         },
         true},
        {"a rotation set as a quaternion", [](TKorvaneCube& n) { n.SetRotation(TVector3D(0.1f, 0.2f, 0.3f, 0.9f)); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Owned<TDummy> root(new TDummy(nullptr));
        root->SetName("Root");
        // A mirrored parent too: the child's world matrix is the product.
        TKorvaneCube* parent = CubeOn(root.get(), "Parent");
        // The parent mirrors on Y, so the child's world matrix mirrors whenever the child itself
        // does not.
        parent->Scale().SetPoint({1, -1, 1});
        TKorvaneCube* node = CubeOn(root.get(), "Node");
        node->SetParent(parent);
        c.Place(*node);
        const std::string text = FormOf(root.get());
        // One view of the placement, never both.
        EXPECT_EQ(text.find("Rotation."), std::string::npos) << text;
        EXPECT_EQ(text.find("Angles."), std::string::npos) << text;
        // The searches start at Node's object, because the parent's lines, such as its Scale.Y,
        // would otherwise match.
        const size_t nodeAt = text.find("object Node");
        EXPECT_EQ(text.find("TransformMatrix.m11", nodeAt) != std::string::npos, c.WritesMatrix) << text;
        EXPECT_EQ(text.find("Scale.", nodeAt) != std::string::npos, !c.WritesMatrix) << text;

        Owned<TDummy> read(new TDummy(nullptr));
        ReadComponentResource(read.get(), text);
        auto* copy = dynamic_cast<TKorvaneCube*>(read->FindComponent("Node"));
        ASSERT_NE(copy, nullptr);
        // The world matrix read back equals the written one exactly, not just within a tolerance.
        EXPECT_EQ(copy->AbsoluteMatrix(), node->AbsoluteMatrix());
        // Writing the read tree again gives the same text, so the form is stable.
        EXPECT_EQ(FormOf(read.get()), text);
        // The mirror stays when the node is moved, scaled and turned.
        test::MoveScaleAndTurn(node);
        test::MoveScaleAndTurn(copy);
        EXPECT_TRUE(NearMatrix(copy->AbsoluteMatrix(), node->AbsoluteMatrix()));
    }
}

// The text with the first occurrence of AFrom replaced by ATo.
std::string Edited(std::string AText, const std::string& AFrom, const std::string& ATo)
{
    // Only the first occurrence is replaced. A missing text records a failure and returns the text
    // unchanged, so the test goes on and reports any later effects.
    const size_t at = AText.find(AFrom);
    EXPECT_NE(at, std::string::npos) << AFrom << " in\n" << AText;
    if (at != std::string::npos) AText.replace(at, AFrom.size(), ATo);
    return AText;
}

TEST(TransformForms, ValuesEditedByHandAreTheValuesRead)
{
    Owned<TDummy> root(new TDummy(nullptr));
    root->SetName("Root");
    TKorvaneCube* node = CubeOn(root.get(), "Node");
    node->Position().SetPoint({3, 2, 0});
    // Node is written as parts, with Scale.Y = -1 mirroring it.
    node->Scale().SetPoint({1, -1, 1});
    node->RotationAngle().SetPoint({0, 0, 90});
    TKorvaneCube* whole = CubeOn(root.get(), "Whole");
    // Whole mirrors through its matrix, so it is written as the matrix alone.
    whole->SetTransformMatrix(Compose({-1, 1, 1}, TMatrix3D::CreateRotationX(DegToRad(20)), {1, 1, 1}));
    std::string text = FormOf(root.get());
    // Lines changed where they stand, and lines added after the matrix of a
    // node written as one.
    text = Edited(text, "Position.X = 3\n", "Position.X = 5\n");
    text = Edited(text, "Scale.Y = -1\n", "Scale.Y = -3\n");
    text = Edited(text, "RotationAngle.Z = 90\n", "RotationAngle.Z = 30\n");
    // Node, written as parts, has no matrix lines, so this inserts after Whole's last matrix line.
    // The parts read after the matrix then override what the matrix gave.
    text = Edited(text, "TransformMatrix.m44 = 1\n",
                  "TransformMatrix.m44 = 1\n    Position.X = 5\n    Scale.Y = -3\n    RotationAngle.Z = 30\n");
    Owned<TDummy> read(new TDummy(nullptr));
    ReadComponentResource(read.get(), text);
    for (const char* name : {"Node", "Whole"}) {
        SCOPED_TRACE(name);
        auto* n = dynamic_cast<TKorvaneCube*>(read->FindComponent(name));
        ASSERT_NE(n, nullptr);
        // Exact comparisons: the values read are those in the text, not values re-derived from a
        // matrix.
        EXPECT_EQ(n->Position().X(), 5);
        EXPECT_EQ(n->Scale().Y(), -3);
        EXPECT_EQ(n->RotationAngle().Z(), 30);
        // For both nodes the local matrix is rebuilt from the parts read, so Whole's matrix line
        // no longer decides its placement.
        EXPECT_EQ(n->LocalMatrix(), TControl3D::ComposeLocalMatrix(n->Scale().Point(),
                                                                   RotationAnglesToQuaternion(n->RotationAngle().Point()),
                                                                   n->Position().Point()));
    }
}

// Forms written before a node's placement was written as one view: with the
// rotation and matrix lines after Position, Scale and RotationAngle, and
// without them.
const char* const FormWithMatrixLines = R"(object Root: TDummy
  object Node: TKorvaneCube
    Name = 'Node'
    Position.Y = 2
    Scale.Y = -1
    RotationAngle.Z = 90
    Rotation.X = 0
    Rotation.Y = 0
    Rotation.Z = 0.70710676908493
    Rotation.W = 0.70710676908493
    Angles.X = 0
    Angles.Y = 0
    Angles.Z = 90
    TransformMatrix.m11 = 1.11022302462516E-16
    TransformMatrix.m12 = 1
    TransformMatrix.m13 = 0
    TransformMatrix.m14 = 0
    TransformMatrix.m21 = 1
    TransformMatrix.m22 = -1.11022302462516E-16
    TransformMatrix.m23 = 0
    TransformMatrix.m24 = 0
    TransformMatrix.m31 = 0
    TransformMatrix.m32 = 0
    TransformMatrix.m33 = 1
    TransformMatrix.m34 = 0
    TransformMatrix.m41 = 0
    TransformMatrix.m42 = 2
    TransformMatrix.m43 = 0
    TransformMatrix.m44 = 1
  end
  object Other: TKorvaneCube
    Name = 'Other'
    Position.X = 3
    Scale.X = -2
    Rotation.X = 0
    Rotation.Y = 0
    Rotation.Z = 0
    Rotation.W = 1
    Angles.X = 0
    Angles.Y = 0
    Angles.Z = 0
    TransformMatrix.m11 = -2
    TransformMatrix.m12 = 0
    TransformMatrix.m13 = 0
    TransformMatrix.m14 = 0
    TransformMatrix.m21 = 0
    TransformMatrix.m22 = 1
    TransformMatrix.m23 = 0
    TransformMatrix.m24 = 0
    TransformMatrix.m31 = 0
    TransformMatrix.m32 = 0
    TransformMatrix.m33 = 1
    TransformMatrix.m34 = 0
    TransformMatrix.m41 = 3
    TransformMatrix.m42 = 0
    TransformMatrix.m43 = 0
    TransformMatrix.m44 = 1
  end
end
)";
const char* const FormWithoutMatrixLines = R"(object Root: TDummy
  object Node: TKorvaneCube
    Name = 'Node'
    Position.Y = 2
    Scale.Y = -1
    RotationAngle.Z = 90
  end
  object Other: TKorvaneCube
    Name = 'Other'
    Position.X = 3
    Scale.X = -2
  end
end
)";

TEST(TransformForms, FormsOfEarlierWritersStillRead)
{
    // The nodes the forms were written from.
    Owned<TDummy> root(new TDummy(nullptr));
    // Built to match both forms: Node mirrored on Y and turned 90° about Z, Other mirrored on X by
    // scale -2.
    TKorvaneCube* node = CubeOn(root.get(), "Node");
    node->Position().SetPoint({0, 2, 0});
    node->Scale().SetPoint({1, -1, 1});
    node->RotationAngle().SetPoint({0, 0, 90});
    TKorvaneCube* other = CubeOn(root.get(), "Other");
    other->Position().SetPoint({3, 0, 0});
    other->Scale().SetPoint({-2, 1, 1});
    for (const char* form : {FormWithMatrixLines, FormWithoutMatrixLines}) {
        SCOPED_TRACE(form);
        Owned<TDummy> read(new TDummy(nullptr));
        // Each form is read into a fresh root, so the two readings do not interfere.
        ReadComponentResource(read.get(), form);
        for (TKorvaneCube* source : {node, other}) {
            auto* n = dynamic_cast<TKorvaneCube*>(read->FindComponent(source->Name()));
            ASSERT_NE(n, nullptr);
            // Both forms, the one with extra matrix and rotation lines and the one without, give
            // the same world matrix as the source nodes.
            EXPECT_EQ(n->AbsoluteMatrix(), source->AbsoluteMatrix()) << source->Name();
            // The scale signs come back as written, so the mirrored axis is the one the source
            // had.
            EXPECT_TRUE(NearPoint(n->Scale().Point(), source->Scale().Point())) << source->Name();
            // The source nodes are moved as well, so they are restored at the end of each pass for
            // the next form.
            test::MoveScaleAndTurn(n);
            test::MoveScaleAndTurn(source);
            EXPECT_TRUE(NearMatrix(n->AbsoluteMatrix(), source->AbsoluteMatrix())) << source->Name();
        }
        // Written again, the placement is one view.
        const std::string text = FormOf(read.get());
        // Writing again drops the extra Rotation and Angles lines the first form carried.
        EXPECT_EQ(text.find("Rotation."), std::string::npos) << text;
        EXPECT_EQ(text.find("Angles."), std::string::npos) << text;
        // The matrix is set first and the parts after, so the parts, including which axis is
        // mirrored, end up exactly as they were at the start.
        node->SetTransformMatrix(Compose({1, -1, 1}, RotationAnglesToQuaternion({0, 0, 90}).ToMatrix3D(), {0, 2, 0}));
        node->Scale().SetPoint({1, -1, 1});
        node->Position().SetPoint({0, 2, 0});
        node->RotationAngle().SetPoint({0, 0, 90});
        other->Position().SetPoint({3, 0, 0});
        other->Scale().SetPoint({-2, 1, 1});
        other->RotationAngle().SetPoint({0, 0, 0});
    }
}

// ---------------------------------------------------------------- definitions

// Every shared key with a value that differs from the node's default.
void FillProperties(TProperties& P)
{
    // Each value differs from the node's default, so a key that is not read shows up as a failed
    // check in ExpectLoaded.
    P.AddOrSetValue("FrustumCullingCheck", TValue::From(false));
    P.AddOrSetValue("HitTest", TValue::From(true));
    P.AddOrSetValue("Locked", TValue::From(true));
    P.AddOrSetValue("Opaque", TValue::From(false));
    P.AddOrSetValue("Opacity", TValue::From(0.25f));
    P.AddOrSetValue("VisibleContextMenu", TValue::From(false));
    P.AddOrSetValue("TwoSide", TValue::From(true));
    P.AddOrSetValue("Visible", TValue::From(false));
    P.AddOrSetValue("ZWrite", TValue::From(false));
    // Enumerations are stored as 32-bit integers.
    P.AddOrSetValue("Projection", TValue::From(int32_t(TProjection::Screen)));
    P.AddOrSetValue("Cursor", TValue::From(int32_t(-21)));
    P.AddOrSetValue("DragMode", TValue::From(int32_t(TDragMode::dmAutomatic)));
    P.AddOrSetValue("Position", TValue::From(TPoint3D(1, 2, 3)));
    P.AddOrSetValue("Scale", TValue::From(TPoint3D(2, 2, 2)));
    P.AddOrSetValue("RotationAngle", TValue::From(TPoint3D(0, 0, 30)));
    P.AddOrSetValue("Width", TValue::From(4.0f));
    P.AddOrSetValue("Height", TValue::From(5.0f));
    P.AddOrSetValue("Depth", TValue::From(6.0f));
}

// Checks each key set in FillProperties, one by one.
void ExpectLoaded(const TKorvaneTransform& N)
{
    EXPECT_FALSE(N.FrustumCullingCheck());
    EXPECT_TRUE(N.HitTest());
    EXPECT_TRUE(N.Locked());
    EXPECT_FALSE(N.Opaque());
    EXPECT_FLOAT_EQ(N.Opacity(), 0.25f);
    EXPECT_FALSE(N.VisibleContextMenu());
    EXPECT_TRUE(N.TwoSide());
    EXPECT_FALSE(N.Visible());
    EXPECT_FALSE(N.ZWrite());
    EXPECT_EQ(N.Projection(), TProjection::Screen);
    EXPECT_EQ(N.Cursor(), -21);
    EXPECT_EQ(N.DragMode(), TDragMode::dmAutomatic);
    EXPECT_EQ(N.Position().Point(), TPoint3D(1, 2, 3));
    EXPECT_EQ(N.Scale().Point(), TPoint3D(2, 2, 2));
    EXPECT_EQ(N.RotationAngle().Point(), TPoint3D(0, 0, 30));
    EXPECT_FLOAT_EQ(N.Width(), 4);
    EXPECT_FLOAT_EQ(N.Height(), 5);
    EXPECT_FLOAT_EQ(N.Depth(), 6);
    // The local matrix comes from Position, Scale and RotationAngle, not from the definition's own
    // transform.
    EXPECT_TRUE(NearMatrix(N.LocalMatrix(), Compose({2, 2, 2}, RotationAnglesToQuaternion({0, 0, 30}).ToMatrix3D(),
                                                    {1, 2, 3})));
}

TEST(TransformDefinition, PropertiesOverrideTheMatrixAndEveryKeyIsRead)
{
    TTransformDef def(nullptr);
    // The definition's translation by (9, 9, 9) is overridden by the Position, Scale and
    // RotationAngle keys added next.
    def.SetTransform(TMatrix3D::CreateTranslation({9, 9, 9}));
    FillProperties(def.Properties());
    Owned<TKorvaneTransform> node(new TKorvaneTransform(nullptr));
    node->LoadFromDefinition(&def);
    EXPECT_EQ(node->Def(), &def);
    ExpectLoaded(*node);
}

TEST(TransformDefinition, AbsentKeysLeaveTheMatrixValues)
{
    TTransformDef def(nullptr);
    def.SetTransform(TMatrix3D::CreateTranslation({9, 8, 7}));
    // Only Width is given, so the placement comes from the definition's matrix.
    def.Properties().AddOrSetValue("Width", TValue::From(3.0f));
    Owned<TKorvaneTransform> node(new TKorvaneTransform(nullptr));
    node->LoadFromDefinition(&def);
    EXPECT_EQ(node->Position().Point(), TPoint3D(9, 8, 7));
    EXPECT_EQ(node->LocalMatrix(), TMatrix3D::CreateTranslation({9, 8, 7}));
    EXPECT_FLOAT_EQ(node->Width(), 3);
    // No HitTest key, so the node keeps its own default.
    EXPECT_FALSE(node->HitTest()); // the transform's own default
}

TEST(TransformDefinition, StoredNodeLoadsBackWithEveryKeyAlsoThroughJSON)
{
    TTransformDef source(nullptr);
    FillProperties(source.Properties());
    Owned<TKorvaneTransform> original(new TKorvaneTransform(nullptr));
    original->LoadFromDefinition(&source);

    TTransformDef stored(nullptr);
    // Storing writes the 18 keys of FillProperties plus ExtendedClassName, 19 in all.
    original->StoreToDefinition(&stored);
    const char* keys[] = {"ExtendedClassName", "FrustumCullingCheck", "HitTest", "Locked", "Opaque", "Opacity",
                          "VisibleContextMenu", "TwoSide", "Visible", "ZWrite", "Projection", "Cursor", "DragMode",
                          "Position", "Scale", "RotationAngle", "Width", "Height", "Depth"};
    // An exact count, so storing adds no key beyond the listed ones.
    EXPECT_EQ(stored.Properties().Count(), int(std::size(keys)));
    for (const char* key : keys) EXPECT_TRUE(stored.Properties().ContainsKey(key)) << key;
    EXPECT_EQ(stored.Properties().Items("ExtendedClassName").AsString(), "Korvane.Transform.TKorvaneTransform");
    // The stored transform is the node's local matrix, so a reader that ignores the keys still
    // gets the same placement.
    EXPECT_EQ(stored.Transform(), original->LocalMatrix());

    Owned<TKorvaneTransform> copy(new TKorvaneTransform(nullptr));
    copy->LoadFromDefinition(&stored);
    ExpectLoaded(*copy);

    // The definition's JSON form carries the same keys.
    std::unique_ptr<TJSONObject> json = stored.ToJSON();
    TTransformDef reread(nullptr);
    reread.FromJSON(nullptr, *json);
    Owned<TKorvaneTransform> fromJSON(new TKorvaneTransform(nullptr));
    fromJSON->LoadFromDefinition(&reread);
    ExpectLoaded(*fromJSON);
}

TEST(TransformDefinition, WrongDefinitionsAndValues)
{
    Owned<TKorvaneTransform> node(new TKorvaneTransform(nullptr));
    TCustomDef plain;
    // A definition of another type and a null definition raise the same message and leave Def
    // unset.
    EXPECT_EQ(MessageOf([&] { node->LoadFromDefinition(&plain); }), "unexpected definition - no transformdef submitted");
    EXPECT_EQ(MessageOf([&] { node->LoadFromDefinition(nullptr); }), "unexpected definition - no transformdef submitted");
    EXPECT_EQ(node->Def(), nullptr);
    // Storing into a definition of another type or into null raises nothing.
    node->StoreToDefinition(&plain); // ignored
    node->StoreToDefinition(nullptr);

    TTransformDef def(nullptr);
    // Visible is given as an integer where a boolean is expected, so loading raises EInvalidCast
    // rather than converting it.
    def.Properties().AddOrSetValue("Visible", TValue::From(int32_t(1)));
    EXPECT_THROW(node->LoadFromDefinition(&def), EInvalidCast);
    // A transform definition loaded as a hierarchy raises EAbstractError.
    EXPECT_THROW(node->LoadHierarchyFromDefinition(&def), EAbstractError);
}

TEST(TransformRegistration, TheClassIsKnownByItsQualifiedName)
{
    // The class is registered under the same qualified name that StoreToDefinition writes as
    // ExtendedClassName.
    TClass cls = GetClass("Korvane.Transform.TKorvaneTransform");
    ASSERT_EQ(cls, TKorvaneTransform::StaticClass());
    // Made through the registered class rather than with new, as a reader of stored definitions
    // makes it.
    Owned<TComponent> made(cls->CreateComponent(nullptr));
    auto* node = dynamic_cast<TKorvaneTransform*>(made.get());
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->HitTest());
    const TPropertyInfo* matrix = cls->FindProperty("TransformMatrix");
    ASSERT_NE(matrix, nullptr);
    // Setting the matrix through the registered property decomposes it just as SetTransformMatrix
    // does, so Position becomes the translation.
    matrix->SetValue(node, TValue::From(TMatrix3D::CreateTranslation({1, 2, 3})));
    EXPECT_EQ(node->Position().Point(), TPoint3D(1, 2, 3));
}

} // namespace
} // namespace korvane
