// Joints, armatures and skinning on the CPU: where skinned vertices and
// normals land for moved, blended and rotated joints and at rest, the
// controller slots of a joint, the armature in the model's tree, and key
// animations that move joints.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "Korvane.Armature.h"
#include "Korvane.DefTypes.Animation.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.DefTypes.Skin.h"
#include "Korvane.Joint.h"
#include "Korvane.Model.h"
#include "LogCapture.h"
#include "SkinTestModels.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::MessageOf;
using test::Owned;
using test::RigModel;
using test::Translation;
using test::Turn;
using test::TVertexCase;
using test::Up;

// Holds a model loaded from RigModel together with its first armature, the joints "Root" and "Tip"
// and the mesh "Bar", each found by name in the loaded tree. The four pointers are null when no
// control of that type carries the name, so tests assert them before use.
struct TRig {
    Owned<TKorvaneModel> Model;
    TKorvaneArmature* Armature = nullptr;
    TKorvaneJoint* Root = nullptr;
    TKorvaneJoint* Tip = nullptr;
    TKorvaneMesh* Bar = nullptr;

    explicit TRig(const std::vector<TVertexCase>& AVertices) : Model(new TKorvaneModel(nullptr))
    {
        // The lookups below search the tree this load builds, so they come after it.
        Model->LoadFromDefinition(RigModel(AVertices));
        Armature = Model->GetFirstArmature();
        Root = dynamic_cast<TKorvaneJoint*>(Model->FindControlByDeepSearch("Root"));
        Tip = dynamic_cast<TKorvaneJoint*>(Model->FindControlByDeepSearch("Tip"));
        Bar = dynamic_cast<TKorvaneMesh*>(Model->FindControlByDeepSearch("Bar"));
    }
    // Reads the mesh's live vertex buffer, which AnimateSkin rewrites, so a value read before a
    // skinning pass shows the earlier pose.
    TPoint3D Vertex(int AIndex) { return Bar->MeshData().VertexBuffer().Vertices(AIndex); }
    TPoint3D Normal(int AIndex) { return Bar->MeshData().VertexBuffer().Normals(AIndex); }
};

::testing::AssertionResult NearPoint3D(const TPoint3D& AActual, const TPoint3D& AExpected)
{
    // The tolerance applies to the distance between the points, not to each coordinate, so an
    // error of 1e-4 on a single axis already fails.
    const float d = (AActual - AExpected).Length();
    if (d < 1e-4f) return ::testing::AssertionSuccess();
    // The message prints both points, so a failing case shows the skinned position beside the
    // expected one.
    return ::testing::AssertionFailure() << "(" << AActual.X << ", " << AActual.Y << ", " << AActual.Z
                                         << ") instead of (" << AExpected.X << ", " << AExpected.Y << ", "
                                         << AExpected.Z << ")";
}


// Tip's rest local matrix is Translation(2, 0), as the rest-pose case shows, so Tip sits at (2, 0,
// 0) under Root and any other Tip matrix moves it relative to that rest.
TEST(Skinning, VerticesFollowTheirJointsByWeight)
{
    struct Case {
        const char* Name;
        std::vector<TVertexCase> Vertices;
        // The local matrices of the joints in the pose.
        TMatrix3D Root, Tip;
        // Expected position and normal of each vertex after skinning, in vertex order; both lists
        // have one entry per vertex.
        std::vector<TPoint3D> Positions, Normals;
    };
    // In the blend case Tip's local matrix differs from its rest by (0, 2, 0) and Root adds (1, 0,
    // 0), so Tip moves (1, 2, 0) in all; vertex (1, 0, 0) then becomes (1, 0, 0) + 0.25·(1, 0, 0)
    // + 0.75·(1, 2, 0) = (2, 1.5, 0). In the rotation case, vertex (3, 0, 0) lies one unit from
    // Tip, so it turns about Tip's origin at (2, 0, 0).
    const Case cases[] = {
        {"a joint moved by (1, 0, 0) moves its vertex, not an unweighted one",
         {{{0.5f, 0, 0}, {{"Root", 1}}}, {{0.5f, 1, 0}, {}}},
         Translation(1, 0), Translation(2, 0),
         {{1.5f, 0, 0}, {0.5f, 1, 0}}, {Up, Up}},
        {"weights 0.25 and 0.75 give the weighted sum of the joints' moves",
         // Root moves by (1, 0, 0), Tip (below Root) by (1, 2, 0) in all.
         {{{1, 0, 0}, {{"Root", 0.25f}, {"Tip", 0.75f}}}},
         Translation(1, 0), Translation(2, 2),
         {{1 + 0.25f * 1 + 0.75f * 1, 0.75f * 2, 0}}, {Up}},
        {"a rotated joint turns its vertices and normals about the joint",
         {{{3, 0, 0}, {{"Tip", 1}}}, {{1, 0, 0}, {{"Root", 1}}}},
         TMatrix3D::Identity(), Turn * Translation(2, 0),
         {TPoint3D(1, 0, 0) * Turn + TPoint3D(2, 0, 0), {1, 0, 0}}, {Up * Turn, Up}},
        {"the rest pose leaves every vertex where it is, whatever its weights sum to",
         {{{1, 0, 0}, {{"Root", 0.25f}, {"Tip", 0.25f}}}, {{3, 1, 0}, {{"Tip", 1}}}, {{4, 4, 4}, {}}},
         TMatrix3D::Identity(), Translation(2, 0),
         {{1, 0, 0}, {3, 1, 0}, {4, 4, 4}}, {Up, Up, Up}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TRig rig(c.Vertices);
        ASSERT_NE(rig.Armature, nullptr);
        ASSERT_NE(rig.Root, nullptr);
        ASSERT_NE(rig.Tip, nullptr);
        ASSERT_NE(rig.Bar, nullptr);
        // The pose is given only as local matrices; nothing moves in the mesh until the armature
        // skins.
        rig.Root->SetTransformMatrix(c.Root);
        rig.Tip->SetTransformMatrix(c.Tip);
        // Applies the joints' current matrices to the weighted vertices and normals of the
        // armature's meshes.
        rig.Armature->AnimateSkin(nullptr);
        // The loop runs over Positions, so Normals must have at least as many entries.
        for (size_t k = 0; k < c.Positions.size(); ++k) {
            EXPECT_TRUE(NearPoint3D(rig.Vertex(int(k)), c.Positions[k])) << "vertex " << k;
            EXPECT_TRUE(NearPoint3D(rig.Normal(int(k)), c.Normals[k])) << "normal " << k;
        }
    }
}

TEST(Skinning, ADefinitionWithoutNormalsKeepsTheNormalsItsNodeMade)
{
    // The definition's normals are zero: the node makes face normals of its own.
    TModelDef* def = RigModel({{{0, 0, 0}, {{"Root", 1}}}, {{1, 0, 0}, {{"Root", 1}}}, {{0, 1, 0}, {}}});
    // The definition is edited before loading, so the node sees zero normals when it builds its
    // buffer.
    TVertexBuffer& source = *def->FindMeshById("Bar", true)->VertexSource();
    for (int i = 0; i < source.Length(); ++i) source.SetNormals(i, TPoint3D(0, 0, 0));
    Owned<TKorvaneModel> model(new TKorvaneModel(nullptr));
    model->LoadFromDefinition(def);
    auto* bar = dynamic_cast<TKorvaneMesh*>(model->FindControlByDeepSearch("Bar"));
    ASSERT_NE(bar, nullptr);
    auto* root = dynamic_cast<TKorvaneJoint*>(model->FindControlByDeepSearch("Root"));
    ASSERT_NE(root, nullptr);
    const TVertexBuffer& vertices = bar->MeshData().VertexBuffer();
    std::vector<TPoint3D> made;
    for (int i = 0; i < vertices.Length(); ++i) made.push_back(vertices.Normals(i));
    // The three vertices lie in the XY plane, so the face normal the node makes is ±Z; the winding
    // decides the sign, and the test leaves it open.
    ASSERT_TRUE(NearPoint3D(made[0], {0, 0, 1}) || NearPoint3D(made[0], {0, 0, -1}));

    // A move turns no normal: weighted or not, each stays the one the node made.
    root->SetTransformMatrix(Translation(1, 0));
    model->GetFirstArmature()->AnimateSkin(nullptr);
    // Vertex 1 at (1, 0, 0) is weighted fully to Root, which moved by (1, 0, 0), so it lands at
    // (2, 0, 0).
    EXPECT_TRUE(NearPoint3D(vertices.Vertices(1), {2, 0, 0}));
    // Compared against the normals read before the move, for weighted and unweighted vertices
    // alike.
    for (int i = 0; i < vertices.Length(); ++i) EXPECT_TRUE(NearPoint3D(vertices.Normals(i), made[size_t(i)])) << i;
}

TEST(Skinning, ChangedJointRecordsMoveTheirVerticesAtTheNextSkinning)
{
    struct Case {
        const char* Name;
        // Makes vertex 1, which follows "Tip", follow "Root" instead.
        std::function<void(TRig&)> Change;
    };
    const Case cases[] = {
        {"a record changed in its list",
         [](TRig& ARig) {
             // The record is held by value here, so the edit below has effect only once SetItem
             // writes it back.
             TVertexJoints record = ARig.Bar->VertexJoints()->GetItem(1);
             // Only the joint in slot 0 changes; its weight of 1 stays.
             record.JointsArray[0] = ARig.Root->JointDef();
             ARig.Bar->VertexJoints()->SetItem(1, record);
         }},
        {"the records made again",
         [](TRig& ARig) {
             // The controller is taken before the records are cleared, because regenerating them
             // needs it.
             const TControllerDef* controller = ARig.Bar->VertexJoints()->Controller();
             ARig.Bar->ClearVertexJoints();
             // The regenerated records are then filled by hand, giving both vertices Root with
             // weight 1.
             ARig.Bar->GenerateVertexJoints(controller, TMatrix3D::Identity());
             ARig.Bar->VertexJoints()->GetItemPtr(0)->Add(ARig.Root->JointDef(), 1);
             ARig.Bar->VertexJoints()->GetItemPtr(1)->Add(ARig.Root->JointDef(), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Vertex 0 at (1, 0, 0) follows Root and vertex 1 at (3, 0, 0) follows Tip.
        TRig rig({{{1, 0, 0}, {{"Root", 1}}}, {{3, 0, 0}, {{"Tip", 1}}}});
        ASSERT_NE(rig.Bar, nullptr);
        // Tip's rest local matrix is Translation(2, 0), so this moves Tip and vertex 1 by (0, 1,
        // 0), to (3, 1, 0).
        rig.Tip->SetTransformMatrix(Translation(2, 1));
        rig.Armature->AnimateSkin(nullptr);
        ASSERT_TRUE(NearPoint3D(rig.Vertex(1), {3, 1, 0}));
        c.Change(rig);
        rig.Armature->AnimateSkin(nullptr);
        // With Root at rest, vertex 1 comes back to (3, 0, 0). This shows skinning starts from the
        // rest positions, not from the previously skinned ones.
        EXPECT_TRUE(NearPoint3D(rig.Vertex(1), {3, 0, 0}));
    }
}

TEST(Skinning, AJointHoldsSixteenControllerSlots)
{
    // The joint is made without an owner or armature; only its per-controller slots are exercised.
    Owned<TKorvaneJoint> owned(new TKorvaneJoint(nullptr));
    TKorvaneJoint& joint = *owned;
    TControllerDef slot15(nullptr), slot16(nullptr), none(nullptr);
    // Controller indices address the joint's slots; 15 is the last valid one and 16 is the first
    // past the end.
    slot15.SetIndex(15);
    slot16.SetIndex(16);
    const TMatrix3D m = Translation(3, 4);
    joint.SetLocalBindTransformMatrix(&slot15, m);
    // A slot in range stores the bind matrix and returns it unchanged.
    EXPECT_EQ(joint.GetLocalBindTransform(&slot15), m);
    EXPECT_EQ(MessageOf([&] { joint.SetLocalBindTransformMatrix(&slot16, m); }),
              "invalid controller index to set LocalBindTransform in HAnim joint - max. 16 controllers allowed");
    // An out-of-range index, an index left as constructed and a null controller all read back as
    // identity, not as an error.
    for (const TControllerDef* c : std::vector<const TControllerDef*>{&slot16, &none, nullptr}) {
        EXPECT_EQ(joint.GetLocalBindTransform(c), TMatrix3D::Identity());
        EXPECT_EQ(joint.GetInverseBindTransform(c), TMatrix3D::Identity());
        EXPECT_EQ(joint.GetCurrentOffsetMatrix(c), TMatrix3D::Identity());
    }
    // Storing an offset for the slot raises too, and stores nothing.
    EXPECT_EQ(MessageOf([&] { joint.PrepareSkinAnimationStep(&slot16); }),
              "invalid controller index to set CurrentOffsetMatrix in HAnim joint - max. 16 controllers allowed");
}

TEST(Skinning, TheArmatureSitsInTheModelTreeBeforeTheMeshesItSkins)
{
    // Vertex 0 at the origin follows Root and vertex 1 at (3, 0, 0) follows Tip.
    TRig rig({{{0, 0, 0}, {{"Root", 1}}}, {{3, 0, 0}, {{"Tip", 1}}}});
    ASSERT_NE(rig.Armature, nullptr);
    // First among the children: a pass skins before the meshes draw.
    EXPECT_EQ(rig.Model->ChildList().front(), rig.Armature);
    EXPECT_EQ(rig.Armature->QualifiedName(), "Rig");
    ASSERT_EQ(rig.Armature->Skeletons().size(), 1u);
    EXPECT_EQ(rig.Armature->Skeletons()[0], rig.Root);
    EXPECT_TRUE(rig.Root->IsSkeletonRoot());
    EXPECT_FALSE(rig.Tip->IsSkeletonRoot());
    // Joints() lists only the direct child joints, so Root lists Tip and Tip lists none.
    EXPECT_EQ(rig.Root->Joints(), (std::vector<TKorvaneJoint*>{rig.Tip}));
    EXPECT_EQ(rig.Tip->Parent(), rig.Root);
    EXPECT_EQ(rig.Tip->GetArmature(), rig.Armature);
    EXPECT_TRUE(rig.Tip->Skinned());
    // The armature's map holds every joint of its skeletons, here the two joints.
    EXPECT_EQ(rig.Armature->JointMap().size(), 2u);
    EXPECT_EQ(rig.Armature->FindJoint(rig.Tip->JointDef()), rig.Tip);
    // Root's FindJoint reaches the joints beneath it as well as the armature's.
    EXPECT_EQ(rig.Root->FindJoint(rig.Tip->JointDef()), rig.Tip);
    EXPECT_EQ(rig.Armature->Meshes(), (std::vector<TKorvaneMesh*>{rig.Bar}));
    ASSERT_NE(rig.Bar->VertexJoints(), nullptr);
    // One joint record per vertex of Bar, in vertex order.
    EXPECT_EQ(rig.Bar->VertexJoints()->Count(), 2);
    EXPECT_EQ(rig.Bar->VertexJoints()->GetItem(1).JointsArray[0], rig.Tip->JointDef());
    // The inverse bind transform undoes the joint's bind pose.
    const TControllerDef* controller = rig.Model->ModelDef()->FindControllerById("Skin", true);
    // Tip binds at (2, 0, 0) in model space, so its inverse bind matrix for the "Skin" controller
    // takes that point to the origin.
    EXPECT_TRUE(NearPoint3D(TPoint3D(2, 0, 0) * rig.Tip->GetInverseBindTransform(controller), TPoint3D(0, 0, 0)));

    // Showing joints reaches every joint; the model reads and writes through its armature.
    rig.Model->SetShowJoints(true);
    EXPECT_TRUE(rig.Tip->ShowJoint());
    EXPECT_TRUE(rig.Model->ShowJoints());
    // Setting the color on the model reaches the joints through its armature.
    rig.Model->SetJointsColor(0xFF00FF00);
    EXPECT_EQ(rig.Tip->JointRenderColor(), TAlphaColor(0xFF00FF00));

    // A freed joint leaves the armature's lists.
    rig.Tip->Free();
    // Freeing Tip removes it from the armature's map and from Root's child list; no dangling entry
    // stays.
    EXPECT_EQ(rig.Armature->JointMap().size(), 1u);
    EXPECT_TRUE(rig.Root->Joints().empty());
}

TEST(Skinning, ACopyOfAModelSkinsItsOwnMeshWithItsOwnJoints)
{
    Owned<TComponent> owner(new TComponent(nullptr));
    TRig rig({{{1, 0, 0}, {{"Root", 1}}}, {{3, 0, 0}, {{"Tip", 1}}}});
    // The copy is owned by the separate owner, so it has no tie to the original's tree.
    auto* copy = dynamic_cast<TKorvaneModel*>(rig.Model->Duplicate(owner.get(), false));
    ASSERT_NE(copy, nullptr);
    TKorvaneArmature* armature = copy->GetFirstArmature();
    ASSERT_NE(armature, nullptr);
    // The copy builds its own armature rather than sharing the original's.
    ASSERT_NE(armature, rig.Armature);
    auto* tip = dynamic_cast<TKorvaneJoint*>(copy->FindControlByDeepSearch("Tip"));
    auto* bar = dynamic_cast<TKorvaneMesh*>(copy->FindControlByDeepSearch("Bar"));
    ASSERT_NE(tip, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_NE(tip, rig.Tip);
    EXPECT_EQ(armature->Meshes(), (std::vector<TKorvaneMesh*>{bar}));
    ASSERT_EQ(armature->Skeletons().size(), 1u);
    EXPECT_EQ(armature->FindJoint(tip->JointDef()), tip);
    // The copy's skeleton root lists the copy's Tip, so the copied joints are linked among
    // themselves and not to the original's.
    EXPECT_EQ(armature->Skeletons()[0]->Joints(), (std::vector<TKorvaneJoint*>{tip}));

    // Only the copy's Tip moves, by (0, 1, 0) from its rest.
    tip->SetTransformMatrix(Translation(2, 1));
    armature->AnimateSkin(nullptr);
    rig.Armature->AnimateSkin(nullptr);
    EXPECT_TRUE(NearPoint3D(bar->MeshData().VertexBuffer().Vertices(1), {3, 1, 0}));
    // Skinning the original leaves its vertex at rest, because its own Tip never moved.
    EXPECT_TRUE(NearPoint3D(rig.Vertex(1), {3, 0, 0}));
}

TEST(Skinning, AControllerWhoseTargetIsNotInTheModelFailsTheLoading)
{
    TModelDef* def = RigModel({{{0, 0, 0}, {{"Root", 1}}}});
    // A mesh definition outside the model's tree, so linking the controller to it cannot find a
    // control with its id.
    auto* stray = new TMeshDef(nullptr);
    stray->SetId("Elsewhere");
    (*def->Armatures())[0]->Controllers()[0]->SetTarget(stray);
    // Captures log lines written from here until the end of the test.
    test::LogCapture log;
    Owned<TKorvaneModel> model(new TKorvaneModel(nullptr));
    // Loading raises with the target's id quoted in the message.
    EXPECT_EQ(MessageOf([&] { model->LoadFromDefinition(def); }),
              "failed to link target to armature - control `Elsewhere` not found");
    // The model's component tree went to the log first: the model, its armature a level down.
    const std::vector<std::string> lines = log.Lines();
    // True when some logged line starts with AStart and ends with AEnd. rfind at position 0 is a
    // prefix test, and the size check keeps compare from reading before the start of a shorter
    // line.
    auto has = [&](const std::string& AStart, const std::string& AEnd) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(AStart, 0) == 0 && l.size() >= AEnd.size() &&
                   l.compare(l.size() - AEnd.size(), AEnd.size(), AEnd) == 0;
        });
    };
    EXPECT_TRUE(has("[", " (TKorvaneModel)"));
    // Four extra spaces of indent mark one level down the tree, so the armature is logged as a
    // child of the model.
    EXPECT_TRUE(has("    [", " (TKorvaneArmature)"));
    // The stray mesh is freed at the end of the test.
    stray->Free();
}

TEST(Skinning, AKeyAnimationOfAJointBendsTheSkinWhileTheClipPlays)
{
    // While the scope lasts, the manual clock is the default clock, so animation time moves only
    // through Advance.
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    TModelDef* def = RigModel({{{1, 0, 0}, {{"Root", 1}}}, {{3, 0, 0}, {{"Tip", 1}}}});
    test::AddBend(def, 1);
    Owned<TKorvaneModel> model(new TKorvaneModel(nullptr));
    model->LoadFromDefinition(def);
    TKorvaneAnimation* bend = model->AnimationManager()->GetAnimation("Bend");
    ASSERT_NE(bend, nullptr);
    // The clip drives a single interpolator on its skeleton.
    ASSERT_EQ(bend->Skeleton()->Interpolators().size(), 1u);
    auto* bar = dynamic_cast<TKorvaneMesh*>(model->FindControlByDeepSearch("Bar"));
    ASSERT_NE(bar, nullptr);
    TKorvaneArmature* armature = model->GetFirstArmature();

    // A clip that never bakes skins only while it plays.
    armature->AnimateSkin(nullptr);
    EXPECT_TRUE(NearPoint3D(bar->MeshData().VertexBuffer().Vertices(1), {3, 0, 0}));

    model->AnimationManager()->PlayAnimation("Bend");
    // 30 steps of 1/60 second each advance the clip by half a second.
    for (int frame = 0; frame < 30; ++frame) {
        clock.Advance(TClock::TicksPerSecond / 60);
        TAnimator::Step();
    }
    armature->AnimateSkin(nullptr);
    // Vertex 1 lies one unit from Tip at (2, 0, 0), so Tip turned by π/4 about Z puts it at (2 +
    // cos π/4, sin π/4, 0).
    const TPoint3D bent = TPoint3D(1, 0, 0) * TMatrix3D::CreateRotationZ(float(std::numbers::pi / 4)) +
                          TPoint3D(2, 0, 0);
    EXPECT_TRUE(NearPoint3D(bar->MeshData().VertexBuffer().Vertices(1), bent));
    // Vertex 0 follows Root, which the clip leaves at rest.
    EXPECT_TRUE(NearPoint3D(bar->MeshData().VertexBuffer().Vertices(0), {1, 0, 0}));
}

} // namespace
} // namespace korvane
