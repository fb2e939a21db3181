#pragma once
// TKorvaneArmature: the skeleton of a model. It owns the root joints, maps
// every joint definition to its joint, lists the meshes it skins and skins
// them on the CPU: every vertex is moved by the current offsets of its joints,
// blended by its weights.
//
// The skinning rule: a vertex lands at the weighted mean of its joints'
// transforms of its rest position (the weights are normalised by their sum);
// a vertex without weight keeps its rest position. Normals are moved by the
// same transforms (their inverse transpose) and normalised.
//
// The armature keeps each mesh's joint records as a flat plan of joint
// indices and weights, made at the first skinning and again whenever the
// mesh's records or the armature's joints change.

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Korvane.Joint.h"
#include "Korvane.Transform.h"
#include "Platform.MeshBuffers.h"

namespace korvane {

class TArmatureDef;
class TControllerDef;
class TJointDef;
class TKorvaneMesh;
class TMeshDef;
struct TVertexJoints;

// Positions-only vertex buffers by mesh definition: skinning writes into them
// instead of the meshes' own buffers (the baking of frames).
using TSkinBuffers = std::map<const TMeshDef*, std::unique_ptr<TVertexBuffer>>;

// What one joint moves its vertices with in the current pose.
struct TJointSkinning {
    TMatrix3D Offset;
    // The inverse transpose of the offset's linear part, for normals.
    TMatrix3D NormalMatrix;
    static TJointSkinning Create(const TMatrix3D& AOffset);
};

class TKorvaneArmature : public TKorvaneTransform {
    KORVANE_CLASS(TKorvaneArmature, TKorvaneTransform)

    // Numbered from a program-wide counter; frustum culling off.
    explicit TKorvaneArmature(TComponent* AOwner);

    int ArmatureIndex() const { return FArmatureIndex; }
    TArmatureDef* ArmatureDef() const;
    const std::vector<TKorvaneJoint*>& Skeletons() const { return FSkeletons; }
    const std::vector<TKorvaneMesh*>& Meshes() const { return FMeshes; }
    const std::map<const TJointDef*, TKorvaneJoint*>& JointMap() const { return FJointMap; }
    // True when any root shows its joint; writing sets every joint.
    bool ShowJoints() const;
    void SetShowJoints(bool Value);
    // The first root's colour (opaque white without roots); writing sets every joint.
    TAlphaColor JointsRenderColor() const;
    void SetJointsRenderColor(TAlphaColor Value);

    // Maps ADef to AJoint unless ADef is mapped already.
    void LinkJoint(const TJointDef* ADef, TKorvaneJoint* AJoint);
    TKorvaneJoint* FindJoint(const TJointDef* ADef) const;
    // The inverse bind transforms of the controller in every skeleton.
    void CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl);
    virtual void PrepareSkinAnimation();
    // The current offsets of the controller in every skeleton.
    virtual void PrepareSkinAnimationStep(const TControllerDef* ACtrl);
    // Skins every skinned mesh into its own vertex buffer or, with
    // AMeshBuffers, into the buffer of its definition there. Skipped while
    // the model's current clip draws baked frames, and while a clip that is
    // never baked does not run.
    void AnimateSkin(TSkinBuffers* AMeshBuffers);

    // Builds the skeletons of an armature definition and binds the meshes of
    // its controllers; the armature must be a child of its model. Raises
    // "failed to link target to armature - control `%s` not found" for a
    // controller whose target is not in the model.
    void LoadFromDefinition(TCustomDef* ADef) override;
    void LoadHierarchyFromDefinition(TCustomDef*) override {}
    // The transform's drawing, then the skinning.
    void Render() override;

    // The copy lists the copies of the source's roots and meshes.
    static void DuplicateFields(const TKorvaneArmature& ASource, TKorvaneArmature& ACopy,
                                TKorvaneDuplicator& ADuplicator);
    void DebugOut() const;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    // One vertex's joint by its position in the armature's joint table.
    struct TSkinWeight {
        int32_t Joint;
        float Weight;
    };
    // A skinned mesh's records in the form the skinning loop reads: vertex
    // k rests at Rest[k] (position, normal) and its weights are
    // Weights[First[k]] up to Weights[First[k + 1]].
    struct TSkinPlan {
        // The revision of the records the plan was made from.
        uint64_t Revision = 0;
        std::vector<std::pair<TPoint3D, TPoint3D>> Rest;
        std::vector<uint32_t> First;
        std::vector<TSkinWeight> Weights;
    };

    TKorvaneJoint* CreateJoint(TJointDef* ADef);
    void AddMesh(TKorvaneMesh* AMesh);
    // The plan of AMesh's records, made again when the records changed.
    // Raises when a record names a joint the armature does not map.
    const TSkinPlan& PlanOf(const TKorvaneMesh* AMesh, const TVertexJointsList& AList);
    void SkinMesh(TKorvaneMesh* AMesh, TVertexBuffer& ATarget, const std::vector<TJointSkinning>& AJoints,
                  bool AUseTransform, const TMatrix3D& ATransform);

    int FArmatureIndex = 0;
    std::vector<TKorvaneJoint*> FSkeletons;
    std::vector<TKorvaneMesh*> FMeshes;
    std::map<const TJointDef*, TKorvaneJoint*> FJointMap;
    // The joint table the plans index: the joints of the map in its order.
    std::vector<TKorvaneJoint*> FJointTable;
    std::unordered_map<const TJointDef*, int32_t> FJointIndex;
    std::map<const TKorvaneMesh*, TSkinPlan> FPlans;
};

} // namespace korvane
