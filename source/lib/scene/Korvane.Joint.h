#pragma once
// TKorvaneJoint: one joint of a skeleton. Key animations move it like any
// transform node; the armature above it reads its pose to skin meshes. A
// joint may serve several skins (controllers), each with its own bind
// transform, inverse bind transform and current offset, kept per controller
// index 0 to 15.

#include <array>
#include <string>
#include <vector>

#include "Korvane.Transform.h"
#include "Platform.Materials3D.h"
#include "Platform.Math3D.h"

namespace korvane {

class TContext3D;
class TControllerDef;
class TJointDef;
class TKorvaneArmature;
class TTransformDef;
class TVertexJointsList;

class TKorvaneJoint : public TKorvaneTransform {
    KORVANE_CLASS(TKorvaneJoint, TKorvaneTransform)

    // The number of controller slots of a joint.
    static constexpr int MaxControllers = 16;
    static constexpr TAlphaColor DefaultRenderColor = 0xFFFF0000;

    // Every matrix the identity, joints hidden, frustum culling off.
    explicit TKorvaneJoint(TComponent* AOwner);

    // The joint definition the joint was loaded from, nil for none.
    TJointDef* JointDef() const;
    bool Skinned() const { return FSkinned; }
    bool ShowJoint() const { return FShowJoint; }
    // Also every joint below.
    void SetShowJoint(bool Value);
    TAlphaColor JointRenderColor() const { return FJointRenderColor; }
    // Also every joint below.
    void SetJointRenderColor(TAlphaColor Value);
    const TPoint3D& JointRenderSize() const { return FJointRenderSize; }
    void SetJointRenderSize(const TPoint3D& Value) { FJointRenderSize = Value; }
    // The child joints, in the order they were added (not owned through the list).
    const std::vector<TKorvaneJoint*>& Joints() const { return FJoints; }
    // True when the joint is one of its armature's skeleton roots.
    bool IsSkeletonRoot() const;
    // The nearest armature up the chain of parent joints; nil when the chain
    // leaves the joints before it meets one.
    TKorvaneArmature* GetArmature() const;

    // The matrices at the controller's index; the identity for no controller
    // or an index outside 0 to 15.
    TMatrix3D GetLocalBindTransform(const TControllerDef* ACtrl) const;
    TMatrix3D GetInverseBindTransform(const TControllerDef* ACtrl) const;
    TMatrix3D GetCurrentOffsetMatrix(const TControllerDef* ACtrl) const;
    // Raises "invalid controller index to set LocalBindTransform in HAnim joint
    // - max. 16 controllers allowed" for an index outside 0 to 15.
    virtual void SetLocalBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix);

    // Appends unless listed.
    void AddJoint(TKorvaneJoint* AJoint);
    // Depth first below the joint (each child before its own children).
    TKorvaneJoint* FindJoint(const TJointDef* ADef) const;
    void ClearJoints() { FJoints.clear(); }

    // The joint's absolute matrix in its armature's space.
    TMatrix3D GetSkeletonTransformMatrix() const;
    // Stores the inverse bind transform of the controller for this joint and
    // every joint below, AParentBindTransform being the parent's bind
    // transform: the skin's inverse bind matrix when it has one (and the skin
    // has no bind-shape matrix), else the inverse of local bind x parent's.
    void CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AParentBindTransform);
    // The current offset of the controller for this joint and every joint
    // below: inverse bind x skeleton transform x inverse of the skin target's
    // transform.
    void PrepareSkinAnimationStep(const TControllerDef* ACtrl);
    // Visits every joint below; nothing else.
    void PrepareSkinAnimation();
    // Adds this joint and every joint below, with their weights, to the
    // records of the vertices they move. ATransform is the mesh definition
    // the records belong to; nil takes the skin's target.
    void ApplyJointInfoToArmature(const TControllerDef* ACtrl, TVertexJointsList* AVertices,
                                  TTransformDef* ATransform);

    // Raises "failed to load joint instance - definition missing" for nil;
    // EInvalidCast for a definition that is no joint definition. The
    // transform's loading, then one joint per child definition, linked in the
    // armature, and the bind transform of every controller of the armature.
    void LoadFromDefinition(TCustomDef* ADef) override;
    virtual void LoadFromDefinition(TJointDef* ADef);
    // A joint builds its children from the joint definitions alone.
    void LoadHierarchyFromDefinition(TCustomDef*) override {}

    void Render() override;
    // With ShowJoint: a cube of JointRenderSize at the joint in its colour, and
    // a white line to its parent joint unless the parent's definition is the
    // top of its joint definitions (has no parent definition itself).
    virtual void RenderJoint(TContext3D* AContext);

    // The parent joint lists the copy and the armature maps its definition to it.
    void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;
    static void DuplicateFields(const TKorvaneJoint& ASource, TKorvaneJoint& ACopy, TKorvaneDuplicator& ADuplicator);

    // The joint and every joint below it, one per line, indented by ATab.
    void DebugOut(const std::string& ATab) const;

protected:
    void BeforeDestruction() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    using TMatrices = std::array<TMatrix3D, MaxControllers>;
    static TMatrices Identities();
    // The controller's slot; -1 outside 0 to 15.
    static int SlotOf(const TControllerDef* ACtrl);
    static void Store(TMatrices& AMatrices, const TControllerDef* ACtrl, const TMatrix3D& AMatrix, const char* AName);

    TMatrices FLocalBindTransform = Identities();
    TMatrices FInverseBindTransform = Identities();
    TMatrices FCurrentOffsetMatrix = Identities();
    bool FSkinned = false;
    bool FShowJoint = false;
    TAlphaColor FJointRenderColor = DefaultRenderColor;
    TPoint3D FJointRenderSize{0.25f, 0.25f, 0.25f};
    std::vector<TKorvaneJoint*> FJoints;
    // The materials of the joint's cube and line, made on first need.
    TOwned<TMaterialSource> FCubeMaterial;
    TOwned<TMaterialSource> FLineMaterial;
};

} // namespace korvane
