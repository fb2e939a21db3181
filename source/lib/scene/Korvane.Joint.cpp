/*
 * Implements a joint node of an armature's skeleton. It holds three per-controller matrix arrays
 * (local bind, inverse bind, current offset), each indexed by the controller's Index and capped at
 * MaxControllers. Loading from a joint definition builds the child joints recursively and links
 * each into the armature and model. CalculateInverseBindTransformMatrix passes bind matrices down
 * the chain, and PrepareSkinAnimationStep then turns them into per-step offsets. Child joints are
 * tracked in FJoints, with free notification removing destroyed ones. When shown, a joint draws a
 * box, plus a line to its parent joint.
 */
#include "Korvane.Joint.h"

#include <algorithm>

#include "Korvane.Armature.h"
#include "Korvane.Context.h"
#include "Korvane.DefTypes.Skin.h"
#include "Korvane.DefTypes.Utils.h"
#include "Korvane.Model.h"
#include "Korvane.SceneLines.h"
#include "Korvane.Utils.Duplication.h"
#include "Platform.Log.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneJoint, "Korvane.Joint")

TKorvaneJoint::TKorvaneJoint(TComponent* AOwner) : TKorvaneTransform(AOwner) { SetFrustumCullingCheck(false); }

// Returns an array with every controller slot set to identity.
TKorvaneJoint::TMatrices TKorvaneJoint::Identities()
{
    TMatrices m;
    m.fill(TMatrix3D::Identity());
    return m;
}

// Gives -1 for a null controller or for an index outside 0..MaxControllers-1; an index equal to
// MaxControllers gives -1.
int TKorvaneJoint::SlotOf(const TControllerDef* ACtrl)
{
    const int index = ACtrl ? ACtrl->Index() : -1;
    return index >= 0 && index < MaxControllers ? index : -1;
}

// Writers raise on an invalid slot, while the getters below fall back to identity instead.
void TKorvaneJoint::Store(TMatrices& AMatrices, const TControllerDef* ACtrl, const TMatrix3D& AMatrix,
                          const char* AName)
{
    const int slot = SlotOf(ACtrl);
    if (slot < 0)
        throw Exception(
            Format("invalid controller index to set %s in HAnim joint - max. 16 controllers allowed", AName));
    AMatrices[size_t(slot)] = AMatrix;
}

void TKorvaneJoint::BeforeDestruction()
{
    ClearJoints();
    TKorvaneTransform::BeforeDestruction();
}

// Pairs with FreeNotification in AddJoint: a child joint being destroyed is dropped from FJoints
// so no stale pointer remains.
void TKorvaneJoint::Notification(TComponent* AComponent, TOperation Operation)
{
    TKorvaneTransform::Notification(AComponent, Operation);
    if (Operation == opRemove) std::erase(FJoints, AComponent);
}

TJointDef* TKorvaneJoint::JointDef() const { return dynamic_cast<TJointDef*>(Def()); }

// Recurses through FJoints, so the whole subtree takes the value.
void TKorvaneJoint::SetShowJoint(bool Value)
{
    FShowJoint = Value;
    for (TKorvaneJoint* joint : FJoints) joint->SetShowJoint(Value);
}

void TKorvaneJoint::SetJointRenderColor(TAlphaColor Value)
{
    FJointRenderColor = Value;
    for (TKorvaneJoint* joint : FJoints) joint->SetJointRenderColor(Value);
}

// Climbs only through joint ancestors; the first ancestor that is neither a joint nor an armature
// ends the search with nullptr.
TKorvaneArmature* TKorvaneJoint::GetArmature() const
{
    for (TTreeObject* p = Parent(); p; p = p->Parent()) {
        if (auto* armature = dynamic_cast<TKorvaneArmature*>(p)) return armature;
        if (!dynamic_cast<TKorvaneJoint*>(p)) return nullptr;
    }
    return nullptr;
}

// A joint is a root only if its armature lists it among its skeletons.
bool TKorvaneJoint::IsSkeletonRoot() const
{
    const TKorvaneArmature* armature = GetArmature();
    if (!armature) return false;
    const auto& roots = armature->Skeletons();
    return std::find(roots.begin(), roots.end(), this) != roots.end();
}

TMatrix3D TKorvaneJoint::GetLocalBindTransform(const TControllerDef* ACtrl) const
{
    const int slot = SlotOf(ACtrl);
    return slot < 0 ? TMatrix3D::Identity() : FLocalBindTransform[size_t(slot)];
}

TMatrix3D TKorvaneJoint::GetInverseBindTransform(const TControllerDef* ACtrl) const
{
    const int slot = SlotOf(ACtrl);
    return slot < 0 ? TMatrix3D::Identity() : FInverseBindTransform[size_t(slot)];
}

TMatrix3D TKorvaneJoint::GetCurrentOffsetMatrix(const TControllerDef* ACtrl) const
{
    const int slot = SlotOf(ACtrl);
    return slot < 0 ? TMatrix3D::Identity() : FCurrentOffsetMatrix[size_t(slot)];
}

void TKorvaneJoint::SetLocalBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix)
{
    Store(FLocalBindTransform, ACtrl, AMatrix, "LocalBindTransform");
}

// Ignores null and joints already present; the free notification lets Notification drop the joint
// when it is removed.
void TKorvaneJoint::AddJoint(TKorvaneJoint* AJoint)
{
    if (!AJoint || std::find(FJoints.begin(), FJoints.end(), AJoint) != FJoints.end()) return;
    FJoints.push_back(AJoint);
    AJoint->FreeNotification(this);
}

// Depth-first and pre-order: each child is checked before its own subtree.
TKorvaneJoint* TKorvaneJoint::FindJoint(const TJointDef* ADef) const
{
    for (TKorvaneJoint* joint : FJoints) {
        if (joint->Def() == ADef) return joint;
        if (TKorvaneJoint* found = joint->FindJoint(ADef)) return found;
    }
    return nullptr;
}

// Maps the joint's space into the armature's space; without an armature it is the plain absolute
// matrix.
TMatrix3D TKorvaneJoint::GetSkeletonTransformMatrix() const
{
    const TKorvaneArmature* armature = GetArmature();
    if (!armature) return AbsoluteMatrix();
    return AbsoluteMatrix() * armature->AbsoluteMatrix().Inverse();
}

namespace {
// The skin's reference to AJoint; nil without a skin or a joint definition.
TJointRefDef* JointRefOf(const TControllerDef* ACtrl, const TJointDef* AJoint)
{
    if (!ACtrl || !ACtrl->Skin() || !AJoint) return nullptr;
    return ACtrl->Skin()->GetJointRef(AJoint);
}
} // namespace

// Called on a parent with that parent's bind matrix; each joint passes its own bind matrix to its
// children.
void TKorvaneJoint::CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl,
                                                        const TMatrix3D& AParentBindTransform)
{
    if (!ACtrl) return;
    const TJointRefDef* ref = JointRefOf(ACtrl, JointDef());
    // A bind-shape matrix moves the mesh into bind space: the stored inverse
    // bind matrices do not account for it, so the chain's own is computed.
    const bool bindShape = GetArmature() && ACtrl->Skin() && !ACtrl->Skin()->BindShapeMatrixIsIdentity();
    TMatrix3D bind;
    // A stored inverse bind matrix is used only without a bind shape; its inverse is still formed
    // so the children can chain from it.
    if (ref && ref->IsInvBindMatrixAvailable() && !bindShape) {
        Store(FInverseBindTransform, ACtrl, ref->InvBindMatrix(), "InverseBindTransform");
        bind = ref->InvBindMatrix().Inverse();
    } else {
        // Without a usable stored matrix, the bind matrix is the local bind composed with the
        // parent's, in row-vector order.
        bind = GetLocalBindTransform(ACtrl) * AParentBindTransform;
        Store(FInverseBindTransform, ACtrl, bind.Inverse(), "InverseBindTransform");
    }
    for (TKorvaneJoint* joint : FJoints) joint->CalculateInverseBindTransformMatrix(ACtrl, bind);
}

void TKorvaneJoint::PrepareSkinAnimationStep(const TControllerDef* ACtrl)
{
    const TTransformDef* target = ACtrl ? ACtrl->Target() : nullptr;
    const TMatrix3D targetInverse = target ? target->Transform().Inverse() : TMatrix3D::Identity();
    // Offset = inverse bind × skeleton transform × inverse of the controller target's transform,
    // with identity when there is no target; Store raises for an invalid controller slot.
    Store(FCurrentOffsetMatrix, ACtrl, GetInverseBindTransform(ACtrl) * GetSkeletonTransformMatrix() * targetInverse,
          "CurrentOffsetMatrix");
    // A joint without a joint definition still stores its own offset but does not recurse.
    if (!JointDef()) return;
    for (TKorvaneJoint* joint : FJoints) joint->PrepareSkinAnimationStep(ACtrl);
}

void TKorvaneJoint::PrepareSkinAnimation()
{
    // Only forwards to the child joints; the per-controller work is in PrepareSkinAnimationStep.
    for (TKorvaneJoint* joint : FJoints) joint->PrepareSkinAnimation();
}

void TKorvaneJoint::ApplyJointInfoToArmature(const TControllerDef* ACtrl, TVertexJointsList* AVertices,
                                             TTransformDef* ATransform)
{
    // ATransform, when given, overrides each reference's own target and is passed unchanged to
    // every descendant.
    if (!ACtrl || !AVertices) return;
    if (const TJointRefDef* ref = JointRefOf(ACtrl, JointDef())) {
        TTransformDef* target = ATransform ? ATransform : ref->Target();
        // A missing target logs and returns without visiting this joint's children.
        if (!target) {
            Log::d("TKorvaneJoint.ApplyJointInfoToArmature - target not set for reference-joint %s",
                   JointDef()->Id());
            return;
        }
        // Joint info is applied only when the target is a mesh definition.
        if (const auto* mesh = dynamic_cast<const TMeshDef*>(target)) ref->ApplyToVertexJoints(AVertices, *mesh);
    }
    for (TKorvaneJoint* joint : FJoints) {
        if (!joint) throw Exception("failed to ApplyJointInfoToArmature - joint is empty");
        joint->ApplyJointInfoToArmature(ACtrl, AVertices, ATransform);
    }
}

void TKorvaneJoint::LoadFromDefinition(TCustomDef* ADef)
{
    // A definition of another type raises EInvalidCast; a joint definition goes on to the typed
    // overload.
    if (!ADef) throw Exception("failed to load joint instance - definition missing");
    auto* def = dynamic_cast<TJointDef*>(ADef);
    if (!def) throw EInvalidCast();
    LoadFromDefinition(def);
}

void TKorvaneJoint::LoadFromDefinition(TJointDef* ADef)
{
    if (!ADef) throw Exception("failed to load joint instance - definition missing");
    TKorvaneTransform::LoadFromDefinition(ADef);
    // An existing qualified name is kept, but the name is always rebuilt from the definition's id.
    if (QualifiedName().empty()) SetQualifiedName(ADef->Id());
    SetName(MakeIdentifierName(ADef->Id()));
    FSkinned = true;
    TKorvaneArmature* armature = GetArmature();
    auto* model = armature ? dynamic_cast<TKorvaneModel*>(armature->Parent()) : nullptr;
    if (const TJointDef::TJointMap* children = ADef->Joints())
        for (const auto& [id, childDef] : *children) {
            // Each child is owned and parented by this joint and loads its own subtree before it
            // is linked into the armature and model.
            auto* child = new TKorvaneJoint(this);
            child->SetParent(this);
            child->LoadFromDefinition(childDef.get());
            AddJoint(child);
            if (armature) armature->LinkJoint(childDef.get(), child);
            if (model) model->ResolvingSegment(childDef->Id(), child);
        }
    // Every controller of the armature definition gets the definition's transform as this joint's
    // local bind; a controller index out of range raises.
    if (const TArmatureDef* armatureDef = ADef->Armature())
        for (const TControllerDef* controller : armatureDef->Controllers())
            SetLocalBindTransformMatrix(controller, ADef->Transform());
}

void TKorvaneJoint::Render()
{
    // The joint itself is drawn before the base class renders.
    RenderJoint(Context());
    TKorvaneTransform::Render();
}

void TKorvaneJoint::RenderJoint(TContext3D* AContext)
{
    if (!FShowJoint || !AContext) return;
    // Only a context that can draw: a framework context of a valid class.
    auto* ctx = TKorvaneContext::Cast(AContext);
    if (!ctx || !ctx->KorvaneClassType().Valid()) return;
    // The current matrix is restored on every exit; drawing is done under identity so absolute
    // positions can be used directly.
    const TMatrix3D saved = AContext->CurrentMatrix();
    TScopeGuard restore([&] { AContext->SetMatrix(saved); });
    AContext->SetMatrix(TMatrix3D::Identity());
    const TPoint3D here = TPoint3D() * AbsoluteMatrix();
    DrawSolidBox(AContext, here, FJointRenderSize, LineMaterial(FCubeMaterial, FJointRenderColor), 1);
    // A line joins the joint to its parent joint, except below a root.
    const TJointDef* def = JointDef();
    const TJointDef* parent = def ? def->Parent() : nullptr;
    // No line is drawn when the joint definition has no parent, or when its parent is a root (a
    // parent with no parent of its own).
    if (!parent || !parent->Parent()) return;
    const TKorvaneArmature* armature = GetArmature();
    const TKorvaneJoint* other = armature ? armature->FindJoint(parent) : nullptr;
    if (!other) return;
    DrawLines(AContext, {here, TPoint3D() * other->AbsoluteMatrix()}, LineMaterial(FLineMaterial, 0xFFFFFFFF), 1);
}

// After the base copy, the duplicate registers with its parent joint and relinks to the armature,
// which rebuilds FJoints in the copies.
void TKorvaneJoint::DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator)
{
    TKorvaneTransform::DoDuplicate(ASource, ADuplicator);
    if (auto* parent = dynamic_cast<TKorvaneJoint*>(Parent())) parent->AddJoint(this);
    if (TKorvaneArmature* armature = GetArmature())
        if (TJointDef* def = JointDef()) armature->LinkJoint(def, this);
}

void TKorvaneJoint::DuplicateFields(const TKorvaneJoint& ASource, TKorvaneJoint& ACopy, TKorvaneDuplicator&)
{
    // The per-controller arrays are copied whole; FJoints is not copied, since DoDuplicate
    // rebuilds it.
    ACopy.FLocalBindTransform = ASource.FLocalBindTransform;
    ACopy.FInverseBindTransform = ASource.FInverseBindTransform;
    ACopy.FCurrentOffsetMatrix = ASource.FCurrentOffsetMatrix;
    ACopy.FSkinned = ASource.FSkinned;
    ACopy.FShowJoint = ASource.FShowJoint;
    ACopy.FJointRenderColor = ASource.FJointRenderColor;
    ACopy.FJointRenderSize = ASource.FJointRenderSize;
}

// Recurses through owned components rather than FJoints, indenting four spaces per level.
void TKorvaneJoint::DebugOut(const std::string& ATab) const
{
    const TJointDef* def = JointDef();
    const TArmatureDef* armatureDef = def ? def->Armature() : nullptr;
    Log::d("%s%s\n\rCurrent=[%s][controllers=%d]", ATab, QualifiedName(),
           def ? Matrix3DToString(def->Transform()) : std::string(),
           armatureDef ? int(armatureDef->Controllers().size()) : 0);
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* joint = dynamic_cast<TKorvaneJoint*>(Components(i))) joint->DebugOut(ATab + "    ");
}

namespace units {

void JointInitialize()
{
    RegisterClass<TKorvaneJoint>();
    RegisterDuplication<TKorvaneJoint>(&TKorvaneJoint::DuplicateFields);
}

void JointFinalize()
{
    // Reverse of JointInitialize.
    UnregisterDuplication(TKorvaneJoint::StaticClass());
    UnRegisterClass(TKorvaneJoint::StaticClass());
}

} // namespace units

} // namespace korvane
