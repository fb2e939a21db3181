#include "Korvane.Armature.h"

#include <algorithm>
#include <atomic>
#include <cmath>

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
    TMatrix3D linear = AOffset;
    linear.m14 = linear.m24 = linear.m34 = 0;
    linear.m41 = linear.m42 = linear.m43 = 0;
    linear.m44 = 1;
    return {AOffset, linear.Inverse().Transpose()};
}

namespace {

// The direction D through the linear part of M.
inline void AddDirection(double* AAcc, const TPoint3D& D, const TMatrix3D& M, double AWeight)
{
    AAcc[0] += AWeight * (D.X * double(M.m11) + D.Y * double(M.m21) + D.Z * double(M.m31));
    AAcc[1] += AWeight * (D.X * double(M.m12) + D.Y * double(M.m22) + D.Z * double(M.m32));
    AAcc[2] += AWeight * (D.X * double(M.m13) + D.Y * double(M.m23) + D.Z * double(M.m33));
}

} // namespace

TPoint3D SkinVertex(const TVertexJoints& AVertex, const TJointSkinningMap& AJoints, TPoint3D* ANormal)
{
    double point[4] = {0, 0, 0, 0};
    double normal[3] = {0, 0, 0};
    double sum = 0;
    const TPoint3D& p = AVertex.Position;
    const int count = std::min<int>(AVertex.JointsCount, MaxJointsPerVertex);
    for (int i = 0; i < count; ++i) {
        const double w = AVertex.WeightsArray[size_t(i)];
        if (w == 0) continue;
        const TJointDef* joint = AVertex.JointsArray[size_t(i)];
        const auto it = AJoints.find(joint);
        if (it == AJoints.end())
            throw Exception(Format("joint %s of a skinned vertex is not in the armature", joint ? joint->Id() : "nil"));
        const TMatrix3D& m = it->second.Offset;
        AddDirection(point, p, m, w);
        point[0] += w * double(m.m41);
        point[1] += w * double(m.m42);
        point[2] += w * double(m.m43);
        point[3] += w * (p.X * double(m.m14) + p.Y * double(m.m24) + p.Z * double(m.m34) + double(m.m44));
        if (ANormal) AddDirection(normal, AVertex.Normal, it->second.NormalMatrix, w);
        sum += w;
    }
    // Without weight the vertex belongs to no joint: it stays where it rests.
    if (std::fabs(sum) < 1e-6 || std::fabs(point[3]) < 1e-6) {
        if (ANormal) *ANormal = AVertex.Normal;
        return p;
    }
    if (ANormal) {
        const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        *ANormal = length > 0 ? TPoint3D(float(normal[0] / length), float(normal[1] / length), float(normal[2] / length))
                              : AVertex.Normal;
    }
    // The blend's W is the weight sum for affine offsets: dividing by it
    // normalises the weights.
    return {float(point[0] / point[3]), float(point[1] / point[3]), float(point[2] / point[3])};
}

// ---------------------------------------------------------------- TKorvaneArmature

KORVANE_IMPLEMENT_CLASS(TKorvaneArmature, "Korvane.Armature")

namespace {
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
    std::erase(FSkeletons, AComponent);
    std::erase(FMeshes, AComponent);
    std::erase_if(FJointMap, [&](const auto& AEntry) { return AEntry.second == AComponent; });
}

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
    return FSkeletons.empty() ? TAlphaColor(0xFFFFFFFF) : FSkeletons.front()->JointRenderColor();
}

void TKorvaneArmature::SetJointsRenderColor(TAlphaColor Value)
{
    for (TKorvaneJoint* joint : FSkeletons) joint->SetJointRenderColor(Value);
}

void TKorvaneArmature::LinkJoint(const TJointDef* ADef, TKorvaneJoint* AJoint)
{
    if (!ADef || !AJoint || FJointMap.contains(ADef)) return;
    FJointMap.emplace(ADef, AJoint);
    AJoint->FreeNotification(this);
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
    if (armatureDef)
        for (const TControllerDef* controller : armatureDef->Controllers()) PrepareSkinAnimationStep(controller);
    const bool useTransform = clip ? clip->UseTransform() : true;
    const TMatrix3D transform = clip ? clip->TransformMatrix() : TMatrix3D::Identity();
    const TJointSkinning moved = TJointSkinning::Create(transform);

    // The joints' matrices per controller, made once per call.
    std::map<const TControllerDef*, TJointSkinningMap> tables;
    auto tableOf = [&](const TControllerDef* ACtrl) -> const TJointSkinningMap& {
        auto [it, added] = tables.try_emplace(ACtrl);
        if (added)
            for (const auto& [def, joint] : FJointMap)
                it->second.emplace(def, TJointSkinning::Create(joint->GetCurrentOffsetMatrix(ACtrl)));
        return it->second;
    };

    for (TKorvaneMesh* mesh : FMeshes) {
        TVertexJointsList* list = mesh->VertexJoints();
        if (!list) continue;
        TVertexBuffer* target = &mesh->MeshData().VertexBuffer();
        if (AMeshBuffers)
            if (const auto it = AMeshBuffers->find(mesh->MeshDef()); it != AMeshBuffers->end() && it->second)
                target = it->second.get();
        const TJointSkinningMap& joints = tableOf(list->Controller());
        const bool normals = target->HasFormat(TVertexFormat::Normal);
        // A record list longer than the buffer moves only the vertices there are.
        const int n = std::min(list->Count(), target->Length());
        for (int k = 0; k < n; ++k) {
            TPoint3D normal;
            TPoint3D s = SkinVertex(*list->GetItemPtr(k), joints, normals ? &normal : nullptr);
            if (useTransform) s = s * transform;
            target->SetVertices(k, s);
            if (normals) {
                if (useTransform) {
                    const TPoint3D d = normal.TransformDirection(moved.NormalMatrix);
                    const float length = d.Length();
                    if (length > 0) normal = d / length;
                }
                target->SetNormals(k, normal);
            }
        }
    }
}

TKorvaneJoint* TKorvaneArmature::CreateJoint(TJointDef* ADef)
{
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
    if (!model) throw Exception(Format("armature %s must be a child of its model", def->Id()));
    TKorvaneTransform::LoadFromDefinition(def);
    if (QualifiedName().empty()) SetQualifiedName(def->Id());
    SetName(MakeIdentifierName(def->Id()));
    model->ResolvingSegment(def->Id(), this);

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
            if (model->Name() != targetId || targetId.empty()) {
                std::string tree;
                LogComponentHierarchy(model, tree, "");
                Log::d("%s", tree);
                throw Exception(Format("failed to link target to armature - control `%s` not found", targetId));
            }
            Log::d("<WARNING> Armature controller using model instance \"%s\" as target!", targetId);
            found = model;
        }
        auto* mesh = dynamic_cast<TKorvaneMesh*>(found);
        if (!mesh) continue;
        auto bind = [&](TKorvaneMesh* ASkinned, TTransformDef* ATarget) {
            AddMesh(ASkinned);
            if (ASkinned->VertexJointsExist()) return;
            ASkinned->GenerateVertexJoints(controller, TMatrix3D::Identity());
            for (TKorvaneJoint* root : roots)
                if (root) root->ApplyJointInfoToArmature(controller, ASkinned->VertexJoints(), ATarget);
        };
        if (mesh->Meshes().empty() || mesh->MeshData().VertexBuffer().Length() > 0) {
            bind(mesh, nullptr);
        } else {
            for (TKorvaneMesh* sub : mesh->Meshes()) bind(sub, sub->MeshDef());
        }
        CalculateInverseBindTransformMatrix(controller);
    }
}

void TKorvaneArmature::Render()
{
    TKorvaneTransform::Render();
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
    RegisterDuplication<TKorvaneArmature>(&TKorvaneArmature::DuplicateFields);
}

void ArmatureFinalize()
{
    UnregisterDuplication(TKorvaneArmature::StaticClass());
    UnRegisterClass(TKorvaneArmature::StaticClass());
}

} // namespace units

} // namespace korvane
