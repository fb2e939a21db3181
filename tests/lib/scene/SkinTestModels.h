#pragma once
// Small skinned models for the scene tests: a mesh "Bar" skinned to the
// armature "Rig" of "Root" and its child "Tip", and a clip that bends "Tip".

#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "Korvane.DefTypes.Animation.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.DefTypes.Skin.h"

namespace korvane::test {

inline TMatrix3D Translation(float X, float Y) { return TMatrix3D::CreateTranslation({X, Y, 0}); }

// A quarter turn about Z.
inline const TMatrix3D Turn = TMatrix3D::CreateRotationZ(float(std::numbers::pi / 2));

// One vertex of the skinned bar: rest position and its weights by joint Id.
struct TVertexCase {
    TPoint3D Position;
    std::vector<std::pair<std::string, float>> Weights;
};

inline const TPoint3D Up(0, 1, 0);

// A model of one mesh "Bar" of AVertices (normals up), skinned by "Skin" to
// the armature "Rig": "Root" at the origin and its child "Tip" two units
// along X.
inline TModelDef* RigModel(const std::vector<TVertexCase>& AVertices)
{
    auto* model = new TModelDef();
    model->SetId("Rigged");
    auto* mesh = new TMeshDef(model);
    mesh->SetId("Bar");
    mesh->CreateVertexSource(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal});
    const int n = int(AVertices.size());
    mesh->VertexSource()->SetLength(n);
    for (int i = 0; i < n; ++i) {
        mesh->VertexSource()->SetVertices(i, AVertices[size_t(i)].Position);
        mesh->VertexSource()->SetNormals(i, Up);
    }
    mesh->CreateIndexSource(TIndexFormat::UInt32);
    const int indices = (n + 2) / 3 * 3;
    mesh->IndexSource()->SetLength(indices);
    for (int i = 0; i < indices; ++i) mesh->IndexSource()->SetIndices(i, uint32_t(std::min(i, n - 1)));
    model->AddMesh(mesh);

    auto* armature = new TArmatureDef(model);
    armature->SetId("Rig");
    model->AddArmature(armature);
    auto* root = new TJointDef(armature);
    root->SetId("Root");
    armature->SetRoot(root);
    auto* tip = new TJointDef(armature);
    tip->SetId("Tip");
    tip->SetTransform(TMatrix3D::CreateTranslation({2, 0, 0}));
    tip->SetParent(root);
    root->AddJoint(tip);

    auto* controller = new TControllerDef(mesh);
    controller->SetId("Skin");
    model->AddController(controller);
    auto* skin = new TSkinDef(controller);
    controller->SetSkin(skin);
    for (TJointDef* joint : {root, tip}) {
        std::vector<int32_t> vertices;
        std::vector<float> weights;
        for (int i = 0; i < n; ++i)
            for (const auto& [id, w] : AVertices[size_t(i)].Weights)
                if (id == joint->Id()) {
                    vertices.push_back(i);
                    weights.push_back(w);
                }
        TJointRefDef* ref = skin->LinkJoint(joint);
        ref->SetIndices(vertices);
        ref->SetWeights(weights);
    }
    skin->AddSkeleton(new TJointRefDef(root, controller, true));
    armature->AddController(controller);
    return model;
}

// A clip "Bend" of ASeconds that turns "Tip" a quarter turn about Z through
// an eighth turn at its midpoint, once or (ALoop) over and over.
inline TAnimationDef* AddBend(TModelDef* AModel, float ASeconds, bool ALoop = false)
{
    auto* animation = new TAnimationDef(AModel);
    animation->SetId("Bend");
    auto* stage = new TAnimationStageDef(animation);
    stage->SetId("BendStage");
    stage->SetReference(AModel->FindJointById("Tip"));
    auto* track = new TTransformationInterpolatorDef(stage);
    track->SetId("BendTrack");
    track->SetDuration(ASeconds);
    track->SetLoop(ALoop);
    const TMatrix3D at = Translation(2, 0);
    track->AddKey(0, at, TInterpolationType::Linear);
    track->AddKey(0.5f, TMatrix3D::CreateRotationZ(float(std::numbers::pi / 4)) * at, TInterpolationType::Linear);
    track->AddKey(1, Turn * at, TInterpolationType::Linear);
    stage->AddInterpolator(track);
    animation->AddStage(stage);
    AModel->AddAnimation(animation);
    return animation;
}

} // namespace korvane::test
