#pragma once
// Building skinned model definitions for tests: a mesh of given vertices, an
// armature of joints, a skin that binds the mesh to the joints with weights,
// and a clip of one transformation track.

#include <string>
#include <utility>
#include <vector>

#include "Korvane.DefTypes.Animation.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.DefTypes.Skin.h"

namespace korvane::test {

// A mesh AId of AModel with positions and normals and the triangles AIndices.
inline TMeshDef* AddSkinnedMesh(TModelDef* AModel, const std::string& AId, const std::vector<TPoint3D>& APositions,
                                const TPoint3D& ANormal, const std::vector<uint32_t>& AIndices)
{
    auto* mesh = new TMeshDef(AModel);
    mesh->SetId(AId);
    mesh->CreateVertexSource(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal});
    TVertexBuffer& vertices = *mesh->VertexSource();
    vertices.SetLength(int(APositions.size()));
    for (int i = 0; i < vertices.Length(); ++i) {
        vertices.SetVertices(i, APositions[size_t(i)]);
        vertices.SetNormals(i, ANormal);
    }
    mesh->CreateIndexSource(TIndexFormat::UInt32);
    mesh->IndexSource()->SetLength(int(AIndices.size()));
    for (int i = 0; i < int(AIndices.size()); ++i) mesh->IndexSource()->SetIndices(i, AIndices[size_t(i)]);
    AModel->AddMesh(mesh);
    return mesh;
}

// The armature AId of AModel.
inline TArmatureDef* AddArmature(TModelDef* AModel, const std::string& AId)
{
    auto* armature = new TArmatureDef(AModel);
    armature->SetId(AId);
    AModel->AddArmature(armature);
    return armature;
}

// A joint of AArmature at ATransform below AParent; without parent, the root.
inline TJointDef* AddJoint(TArmatureDef* AArmature, TJointDef* AParent, const std::string& AId,
                           const TMatrix3D& ATransform)
{
    auto* joint = new TJointDef(AArmature);
    joint->SetId(AId);
    joint->SetTransform(ATransform);
    if (!AParent) {
        AArmature->SetRoot(joint);
        return joint;
    }
    joint->SetParent(AParent);
    AParent->AddJoint(joint);
    return joint;
}

// The vertices one joint moves, with their weights.
struct TJointWeights {
    TJointDef* Joint;
    std::vector<int32_t> Vertices;
    std::vector<float> Weights;
};

// A controller AId that skins AMesh to the skeleton of ARoot's armature.
inline TSkinDef* AddSkin(TModelDef* AModel, TMeshDef* AMesh, const std::string& AId, TJointDef* ARoot,
                         const std::vector<TJointWeights>& AWeights)
{
    auto* controller = new TControllerDef(AMesh);
    controller->SetId(AId);
    AModel->AddController(controller);
    auto* skin = new TSkinDef(controller);
    controller->SetSkin(skin);
    for (const TJointWeights& w : AWeights) {
        TJointRefDef* ref = skin->LinkJoint(w.Joint);
        ref->SetIndices(w.Vertices);
        ref->SetWeights(w.Weights);
    }
    skin->AddSkeleton(new TJointRefDef(ARoot, controller, true));
    ARoot->Armature()->AddController(controller);
    return skin;
}

// A clip AId of ASeconds whose one track moves ATarget through AKeys
// (normalised time, local matrix), once or (ALoop) over and over.
inline TAnimationDef* AddTransformClip(TModelDef* AModel, const std::string& AId, TCustomDef* ATarget,
                                       float ASeconds, const std::vector<std::pair<float, TMatrix3D>>& AKeys,
                                       bool ALoop)
{
    auto* animation = new TAnimationDef(AModel);
    animation->SetId(AId);
    auto* stage = new TAnimationStageDef(animation);
    stage->SetId(AId + "Stage");
    stage->SetReference(ATarget);
    auto* track = new TTransformationInterpolatorDef(stage);
    track->SetId(AId + "Track");
    track->SetDuration(ASeconds);
    track->SetLoop(ALoop);
    for (const auto& [key, matrix] : AKeys) track->AddKey(key, matrix, TInterpolationType::Linear);
    stage->AddInterpolator(track);
    animation->AddStage(stage);
    AModel->AddAnimation(animation);
    return animation;
}

} // namespace korvane::test
