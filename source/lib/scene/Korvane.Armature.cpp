/*
 * Skins meshes on the CPU from an armature's joints. The armature keeps its skeleton roots, its
 * skinned meshes and a map from joint definitions to joint nodes. AnimateSkin, called from Render
 * or by a bake with buffers of its own, flattens that map into a joint table, builds each
 * controller's offset matrices, and lets SkinMesh blend every vertex's rest position and normal
 * through a weight plan cached per mesh. LoadFromDefinition creates the roots and binds the
 * controllers' target meshes. A removal notification drops the node from every list and clears the
 * plans and the table, so both are rebuilt on the next skin.
 */
#include "Korvane.Armature.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Korvane.Animation.h"
#include "Korvane.DefTypes.Animation.h"
#include "Korvane.DefTypes.Skin.h"
#include "Korvane.DefTypes.Utils.h"
#include "Korvane.Mesh.h"
#include "Korvane.Model.h"
#include "Korvane.Utils.Duplication.h"
#include "Platform.Log.h"

namespace korvane {

// ---------------------------------------------------------------- skinning

TJointSkinning TJointSkinning::Create(const TMatrix3D& AOffset)
{
    // The linear part keeps the offset's 3x3 block and drops translation and projection; its
    // inverse transpose turns normals so they stay perpendicular under non-uniform scale, e.g. a
    // scale of (2, 1, 1) scales normals' x by 0.5 before normalising.
    TMatrix3D linear = AOffset;
    linear.m14 = linear.m24 = linear.m34 = 0;
    linear.m41 = linear.m42 = linear.m43 = 0;
    linear.m44 = 1;
    return {AOffset, linear.Inverse().Transpose()};
}

namespace {

// Four floats in one register where the target has them.
using TFloat4 = float __attribute__((vector_size(16)));

// A joint's matrices as the skinning loop reads them: the offset's four rows
// (a point is x row 0 + y row 1 + z row 2 + row 3, W in lane 3) and the
// normal matrix's first three, lane 3 zero.
struct TSkinRows {
    TFloat4 Point[4];
    TFloat4 Normal[3];

    static TFloat4 Row(float A, float B, float C, float D) { return TFloat4{A, B, C, D}; }
    static TSkinRows Of(const TJointSkinning& AJoint)
    {
        const TMatrix3D& o = AJoint.Offset;
        const TMatrix3D& q = AJoint.NormalMatrix;
        // Rows 0-2 carry m14, m24, m34 in lane 3 and row 3 carries m44, so for an affine offset a
        // point's lane 3 sums to its weight; the normal rows carry zero there and ignore
        // translation.
        return {{Row(o.m11, o.m12, o.m13, o.m14), Row(o.m21, o.m22, o.m23, o.m24), Row(o.m31, o.m32, o.m33, o.m34),
                 Row(o.m41, o.m42, o.m43, o.m44)},
                {Row(q.m11, q.m12, q.m13, 0), Row(q.m21, q.m22, q.m23, 0), Row(q.m31, q.m32, q.m33, 0)}};
    }
    // D through the linear part of M.
    static TFloat4 Turn(const TPoint3D& D, const TMatrix3D& M)
    {
        // Each coordinate is broadcast to all lanes and multiplied by one matrix row; the fourth
        // row (translation) is never read.
        return TFloat4{D.X, D.X, D.X, D.X} * Row(M.m11, M.m12, M.m13, 0) +
               TFloat4{D.Y, D.Y, D.Y, D.Y} * Row(M.m21, M.m22, M.m23, 0) +
               TFloat4{D.Z, D.Z, D.Z, D.Z} * Row(M.m31, M.m32, M.m33, 0);
    }
};

// A (x, y, z) scaled to length 1; AFallback when it has no length.
inline TPoint3D Normalised(const TFloat4& A, const TPoint3D& AFallback)
{
    const float length = std::sqrt(A[0] * A[0] + A[1] * A[1] + A[2] * A[2]);
    // The negated test also catches a NaN length, not only zero.
    if (!(length > 0)) return AFallback;
    return {A[0] / length, A[1] / length, A[2] / length};
}

} // namespace

// ---------------------------------------------------------------- TKorvaneArmature

KORVANE_IMPLEMENT_CLASS(TKorvaneArmature, "Korvane.Armature")

namespace {
// Atomic, so armatures built on several threads still get distinct indexes.
std::atomic<int> GArmatureCounter{0};
} // namespace

TKorvaneArmature::TKorvaneArmature(TComponent* AOwner) : TKorvaneTransform(AOwner), FArmatureIndex(GArmatureCounter++)
{
    SetFrustumCullingCheck(false);
}

void TKorvaneArmature::Notification(TComponent* AComponent, TOperation Operation)
{
    TKorvaneTransform::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    // Plans hold indexes into FJointTable, which shift once a joint leaves, so both caches are
    // cleared, not patched.
    std::erase(FSkeletons, AComponent);
    std::erase(FMeshes, AComponent);
    std::erase_if(FJointMap, [&](const auto& AEntry) { return AEntry.second == AComponent; });
    FPlans.clear();
    FJointTable.clear();
}

// Null when the definition is missing or is not an armature definition.
TArmatureDef* TKorvaneArmature::ArmatureDef() const { return dynamic_cast<TArmatureDef*>(Def()); }

bool TKorvaneArmature::ShowJoints() const
{
    return std::any_of(FSkeletons.begin(), FSkeletons.end(), [](const TKorvaneJoint* j) { return j->ShowJoint(); });
}

void TKorvaneArmature::SetShowJoints(bool Value)
{
    for (TKorvaneJoint* joint : FSkeletons) joint->SetShowJoint(Value);
}

TAlphaColor TKorvaneArmature::JointsRenderColor() const
{
    // White without skeletons; otherwise the first root's colour stands for all.
    return FSkeletons.empty() ? TAlphaColor(0xFFFFFFFF) : FSkeletons.front()->JointRenderColor();
}

void TKorvaneArmature::SetJointsRenderColor(TAlphaColor Value)
{
    for (TKorvaneJoint* joint : FSkeletons) joint->SetJointRenderColor(Value);
}

void TKorvaneArmature::LinkJoint(const TJointDef* ADef, TKorvaneJoint* AJoint)
{
    // The first joint linked to a definition wins; later ones for it are ignored.
    if (!ADef || !AJoint || FJointMap.contains(ADef)) return;
    FJointMap.emplace(ADef, AJoint);
    AJoint->FreeNotification(this);
    // A new joint changes the table's order and size, so plans built on the old indexes are
    // dropped.
    FPlans.clear();
    FJointTable.clear();
}

TKorvaneJoint* TKorvaneArmature::FindJoint(const TJointDef* ADef) const
{
    const auto it = FJointMap.find(ADef);
    return it == FJointMap.end() ? nullptr : it->second;
}

void TKorvaneArmature::CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl)
{
    for (TKorvaneJoint* root : FSkeletons) root->CalculateInverseBindTransformMatrix(ACtrl, TMatrix3D::Identity());
}

void TKorvaneArmature::PrepareSkinAnimation()
{
    for (TKorvaneJoint* root : FSkeletons) root->PrepareSkinAnimation();
}

void TKorvaneArmature::PrepareSkinAnimationStep(const TControllerDef* ACtrl)
{
    for (TKorvaneJoint* root : FSkeletons) root->PrepareSkinAnimationStep(ACtrl);
}

void TKorvaneArmature::AnimateSkin(TSkinBuffers* AMeshBuffers)
{
    auto* model = dynamic_cast<TKorvaneModel*>(Parent());
    TKorvaneAnimation* clip = model && model->AnimationManager() ? model->AnimationManager()->Current() : nullptr;
    // With a cacheable clip whose frames are Ready the baked frames are drawn and nothing is
    // skinned here; a non-cacheable clip skins only while running. Without a clip or its
    // definition skinning always runs.
    if (clip && clip->Def()) {
        const TAnimationDef* def = clip->Def();
        // Baked frames are drawn instead; a clip that is never baked skins only while it plays.
        if (def->IsCacheable()) {
            if (def->BufferingState() == TAnimationBufferingState::Ready) return;
        } else if (!clip->IsRunning()) {
            return;
        }
    }
    if (FMeshes.empty()) return;
    const TArmatureDef* armatureDef = ArmatureDef();
    // Each controller's joint state is stepped before any offset matrix is read below.
    if (armatureDef)
        for (const TControllerDef* controller : armatureDef->Controllers()) PrepareSkinAnimationStep(controller);
    // Without a clip the transform is the identity, which SkinMesh then skips.
    const bool useTransform = clip ? clip->UseTransform() : true;
    const TMatrix3D transform = clip ? clip->TransformMatrix() : TMatrix3D::Identity();

    // Rebuilt lazily after a cache clear: FJointIndex maps each definition to its slot in
    // FJointTable, the slot plans store.
    if (FJointTable.empty()) {
        FJointIndex.clear();
        for (const auto& [def, joint] : FJointMap) {
            FJointIndex.emplace(def, int32_t(FJointTable.size()));
            FJointTable.push_back(joint);
        }
    }
    // The joints' matrices per controller, made once per call.
    std::map<const TControllerDef*, std::vector<TJointSkinning>> tables;
    for (TKorvaneMesh* mesh : FMeshes) {
        const TVertexJointsList* list = mesh->VertexJoints();
        if (!list) continue;
        TVertexBuffer* target = &mesh->MeshData().VertexBuffer();
        // During a bake the mesh's copy in AMeshBuffers receives the skinned vertices instead of
        // its own buffer; a missing or null entry falls back to the mesh.
        if (AMeshBuffers)
            if (const auto it = AMeshBuffers->find(mesh->MeshDef()); it != AMeshBuffers->end() && it->second)
                target = it->second.get();
        // Meshes sharing a controller share one matrix list, built on first use in this call.
        auto [table, added] = tables.try_emplace(list->Controller());
        if (added)
            for (const TKorvaneJoint* joint : FJointTable)
                table->second.push_back(TJointSkinning::Create(joint->GetCurrentOffsetMatrix(list->Controller())));
        SkinMesh(mesh, *target, table->second, useTransform, transform);
    }
}

// Plans are cached per mesh and reused while the record list's revision is unchanged. They are
// flattened: vertex k's weights are Weights[First[k]] up to First[k + 1]; e.g. two non-zero
// weights on vertex 0 and one on vertex 1 give First {0, 2, 3}.
const TKorvaneArmature::TSkinPlan& TKorvaneArmature::PlanOf(const TKorvaneMesh* AMesh, const TVertexJointsList& AList)
{
    TSkinPlan& plan = FPlans[AMesh];
    if (plan.Revision == AList.Revision()) return plan;
    plan = TSkinPlan();
    plan.First.reserve(size_t(AList.Count()) + 1);
    plan.Rest.reserve(size_t(AList.Count()));
    for (int k = 0; k < AList.Count(); ++k) {
        plan.First.push_back(uint32_t(plan.Weights.size()));
        const TVertexJoints item = AList.GetItem(k);
        plan.Rest.emplace_back(item.Position, item.Normal);
        // Joints past MaxJointsPerVertex are ignored and zero weights are skipped, keeping the
        // inner blend loop short.
        const int count = std::min<int>(item.JointsCount, MaxJointsPerVertex);
        for (int i = 0; i < count; ++i) {
            const float w = item.WeightsArray[size_t(i)];
            if (w == 0) continue;
            const TJointDef* joint = item.JointsArray[size_t(i)];
            const auto it = FJointIndex.find(joint);
            if (it == FJointIndex.end()) {
                // The half-built plan is removed before the throw, so no partial entry stays in
                // the cache.
                FPlans.erase(AMesh);
                throw Exception(
                    Format("joint %s of a skinned vertex is not in the armature", joint ? joint->Id() : "nil"));
            }
            plan.Weights.push_back({it->second, w});
        }
    }
    plan.First.push_back(uint32_t(plan.Weights.size()));
    plan.Revision = AList.Revision();
    return plan;
}

void TKorvaneArmature::SkinMesh(TKorvaneMesh* AMesh, TVertexBuffer& ATarget,
                                const std::vector<TJointSkinning>& AJoints, bool AUseTransform,
                                const TMatrix3D& ATransform)
{
    const TVertexJointsList& list = *AMesh->VertexJoints();
    const TSkinPlan& plan = PlanOf(AMesh, list);
    // Only its normal matrix is used, to turn normals by the clip's transform.
    const TJointSkinning moved = TJointSkinning::Create(ATransform);
    const bool normals = ATarget.HasFormat(TVertexFormat::Normal);
    // A record list longer than the buffer moves only the vertices there are.
    const int n = std::min(list.Count(), ATarget.Length());
    if (n == 0) return;
    // The joints' rows in single precision, four lanes each: the blend runs
    // in float, well inside the vertices' own precision.
    std::vector<TSkinRows> rows(AJoints.size());
    for (size_t j = 0; j < AJoints.size(); ++j) rows[j] = TSkinRows::Of(AJoints[j]);
    // The identity moves nothing: the vertices are written as blended.
    const bool transform = AUseTransform && !(ATransform == TMatrix3D::Identity());
    const size_t stride = size_t(ATarget.VertexSize());
    // Positions and normals are written through raw pointers stepped by the vertex size, since the
    // attributes may be interleaved.
    auto* positionAt = static_cast<uint8_t*>(ATarget.Attribute(TVertexFormat::Vertex, 0));
    auto* normalAt = normals ? static_cast<uint8_t*>(ATarget.Attribute(TVertexFormat::Normal, 0)) : nullptr;
    for (int k = 0; k < n; ++k) {
        const auto& [p, restNormal] = plan.Rest[size_t(k)];
        const TFloat4 px = {p.X, p.X, p.X, p.X}, py = {p.Y, p.Y, p.Y, p.Y}, pz = {p.Z, p.Z, p.Z, p.Z};
        const TFloat4 nx = {restNormal.X, restNormal.X, restNormal.X, restNormal.X},
                      ny = {restNormal.Y, restNormal.Y, restNormal.Y, restNormal.Y},
                      nz = {restNormal.Z, restNormal.Z, restNormal.Z, restNormal.Z};
        TFloat4 point = {0, 0, 0, 0}, normal = {0, 0, 0, 0};
        for (uint32_t e = plan.First[size_t(k)]; e < plan.First[size_t(k) + 1]; ++e) {
            const float w = plan.Weights[e].Weight;
            const TFloat4 wv = {w, w, w, w};
            const TSkinRows& m = rows[size_t(plan.Weights[e].Joint)];
            // Lane 3 accumulates the weight sum: weights 0.5 and 0.3 give W 0.8, and dividing by
            // it scales them to 0.625 and 0.375.
            point += wv * (px * m.Point[0] + py * m.Point[1] + pz * m.Point[2] + m.Point[3]);
            if (normals) normal += wv * (nx * m.Normal[0] + ny * m.Normal[1] + nz * m.Normal[2]);
        }
        TPoint3D s = p, d = restNormal;
        // Without weight the vertex belongs to no joint: it stays where it
        // rests. Otherwise the blend's W is the weight sum (the offsets are
        // affine): dividing by it normalises the weights.
        if (std::fabs(point[3]) >= 1e-6f) {
            s = TPoint3D(point[0] / point[3], point[1] / point[3], point[2] / point[3]);
            if (normals) d = Normalised(normal, restNormal);
        }
        if (transform) {
            // The transform is applied after the blend, to the final skinned point.
            s = s * ATransform;
            if (normals) d = Normalised(TSkinRows::Turn(d, moved.NormalMatrix), d);
        }
        // Exactly three floats are written per attribute; other attributes of the vertex stay
        // untouched.
        std::memcpy(positionAt + size_t(k) * stride, &s, sizeof(TPoint3D));
        if (normals) std::memcpy(normalAt + size_t(k) * stride, &d, sizeof(TPoint3D));
    }
}

TKorvaneJoint* TKorvaneArmature::CreateJoint(TJointDef* ADef)
{
    // The joint is owned by the armature and parented to it, then linked, listed as a root, and
    // reported to the model under its definition's id.
    auto* joint = new TKorvaneJoint(this);
    joint->SetParent(this);
    joint->LoadFromDefinition(ADef);
    LinkJoint(ADef, joint);
    FSkeletons.push_back(joint);
    joint->FreeNotification(this);
    if (auto* model = dynamic_cast<TKorvaneModel*>(Parent())) model->ResolvingSegment(ADef->Id(), joint);
    return joint;
}

void TKorvaneArmature::AddMesh(TKorvaneMesh* AMesh)
{
    // Null and already listed meshes are ignored, so binding the same mesh from several
    // controllers lists it once.
    if (!AMesh || std::find(FMeshes.begin(), FMeshes.end(), AMesh) != FMeshes.end()) return;
    FMeshes.push_back(AMesh);
    AMesh->FreeNotification(this);
}

void TKorvaneArmature::LoadFromDefinition(TCustomDef* ADef)
{
    if (!ADef) return;
    auto* def = dynamic_cast<TArmatureDef*>(ADef);
    if (!def) throw EInvalidCast();
    auto* model = dynamic_cast<TKorvaneModel*>(Parent());
    // The armature must already be parented to its model: joints and targets are resolved through
    // it.
    if (!model) throw Exception(Format("armature %s must be a child of its model", def->Id()));
    TKorvaneTransform::LoadFromDefinition(def);
    if (QualifiedName().empty()) SetQualifiedName(def->Id());
    SetName(MakeIdentifierName(def->Id()));
    model->ResolvingSegment(def->Id(), this);

    // Without controllers only the root joint is built, and no mesh is bound.
    if (def->Controllers().empty()) {
        if (def->Root()) CreateJoint(def->Root());
        else Log::d("armature definition `%s` without controller or root joint", def->Id());
        return;
    }

    // The root joint of each skeleton reference, by position; kept across the
    // controllers, so that skins listing the same roots in the same order share them.
    std::vector<TKorvaneJoint*> roots;
    for (const TControllerDef* controller : def->Controllers()) {
        const TSkinDef* skin = controller->Skin();
        if (!skin) continue;
        const auto& skeletons = skin->Skeletons();
        // Resizing keeps earlier slots, and a root that already exists leaves its slot as it was,
        // so later skins reuse roots made for earlier ones at the same position.
        roots.resize(skeletons.size(), nullptr);
        for (size_t i = 0; i < skeletons.size(); ++i) {
            TJointDef* jointDef = skeletons[i] ? skeletons[i]->Joint() : nullptr;
            if (!jointDef) continue;
            const bool known = std::any_of(FSkeletons.begin(), FSkeletons.end(),
                                           [&](const TKorvaneJoint* j) { return j->Def() == jointDef; });
            if (!known) roots[i] = CreateJoint(jointDef);
        }

        const std::string targetId = controller->Target() ? controller->Target()->Id() : std::string();
        TComponent* found = model->FindControlByDeepSearch(targetId);
        if (!found) {
            // A target that is not found falls back to the model itself only when the id is
            // non-empty and equals the model's name; otherwise loading fails after a debug dump.
            if (model->Name() != targetId || targetId.empty()) {
                model->DebugOut(true);
                throw Exception(Format("failed to link target to armature - control `%s` not found", targetId));
            }
            Log::d("<WARNING> Armature controller using model instance \"%s\" as target!", targetId);
            found = model;
        }
        auto* mesh = dynamic_cast<TKorvaneMesh*>(found);
        // A target that is not a mesh is skipped without binding or inverse bind matrices.
        if (!mesh) continue;
        auto bind = [&](TKorvaneMesh* ASkinned, TTransformDef* ATarget) {
            AddMesh(ASkinned);
            // A mesh keeps vertex joints from its first controller; later controllers only list
            // it.
            if (ASkinned->VertexJointsExist()) return;
            ASkinned->GenerateVertexJoints(controller, TMatrix3D::Identity());
            for (TKorvaneJoint* root : roots)
                if (root) root->ApplyJointInfoToArmature(controller, ASkinned->VertexJoints(), ATarget);
        };
        // A mesh with vertices of its own, or without submeshes, is skinned itself; an empty
        // container binds each submesh with its definition as target.
        if (mesh->Meshes().empty() || mesh->MeshData().VertexBuffer().Length() > 0) {
            bind(mesh, nullptr);
        } else {
            for (TKorvaneMesh* sub : mesh->Meshes()) bind(sub, sub->MeshDef());
        }
        // Runs after the meshes are bound, once per controller.
        CalculateInverseBindTransformMatrix(controller);
    }
}

void TKorvaneArmature::Render()
{
    TKorvaneTransform::Render();
    // A render skins into the meshes' own buffers, never into bake copies.
    AnimateSkin(nullptr);
}

void TKorvaneArmature::DuplicateFields(const TKorvaneArmature& ASource, TKorvaneArmature& ACopy,
                                       TKorvaneDuplicator& ADuplicator)
{
    // The joints and meshes may be copied after the armature: each is listed
    // once its copy exists. One that is not copied stays the source's alone.
    TKorvaneArmature* copy = &ACopy;
    for (TKorvaneJoint* root : ASource.FSkeletons)
        ADuplicator.Reference<TKorvaneJoint>(copy, "FSkeletons", root, [copy, root](TKorvaneJoint* AJoint) {
            // A reference answered with the source's own node was not copied, so the copy leaves
            // it out.
            if (AJoint == root) return;
            copy->FSkeletons.push_back(AJoint);
            AJoint->FreeNotification(copy);
        });
    for (TKorvaneMesh* mesh : ASource.FMeshes)
        ADuplicator.Reference<TKorvaneMesh>(copy, "FMeshes", mesh, [copy, mesh](TKorvaneMesh* AMesh) {
            if (AMesh != mesh) copy->AddMesh(AMesh);
        });
}

void TKorvaneArmature::DebugOut() const
{
    Log::d("Armature::%s", QualifiedName());
    for (const TKorvaneJoint* root : FSkeletons) root->DebugOut("    ");
}

namespace units {

void ArmatureInitialize()
{
    RegisterClass<TKorvaneArmature>();
    // Duplication is registered after the class and removed before it in finalisation, so copying
    // never meets an unregistered class.
    RegisterDuplication<TKorvaneArmature>(&TKorvaneArmature::DuplicateFields);
}

void ArmatureFinalize()
{
    UnregisterDuplication(TKorvaneArmature::StaticClass());
    UnRegisterClass(TKorvaneArmature::StaticClass());
}

} // namespace units

} // namespace korvane
