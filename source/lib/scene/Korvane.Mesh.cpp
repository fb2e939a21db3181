/*
 * Implements the framework mesh node. It binds to a mesh definition and copies the definition's
 * geometry into its own mesh data unless the definition is static; in that case drawing, bounds
 * and the wireframe read the definition instead. It also builds child nodes from the definition's
 * children. FMeshes mirrors the mesh children and is kept in step when children are added,
 * inserted, removed, loaded or duplicated; most setters change the node and then recurse into the
 * sub-meshes. GetMeshMatrix fits the data's box to the node's size by WrapMode and is shared by
 * drawing, bounds and ray casts, while vertex groups share their parent's vertex buffer.
 */
#include "Korvane.Mesh.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "Korvane.Context.h"
#include "Korvane.DefTypes.Material.h"
#include "Korvane.DefTypes.Mesh.h"
#include "Korvane.DefTypes.Meta.h"
#include "Korvane.DefTypes.Utils.h"
#include "Korvane.Group.h"
#include "Korvane.Material.Default.h"
#include "Korvane.Material.h"
#include "Korvane.Model.h"
#include "Korvane.SceneLines.h"
#include "Korvane.Segment.h"
#include "Korvane.Utils.Geometry.h"
#include "Korvane.Utils.Math.h"
#include "Platform.Rtti.h"
#include "Platform.SysUtils.h"
#include "Platform.Threads.h"

namespace korvane {

namespace {

// Takes AMesh out of a list of sub-meshes (it is listed once at most).
// Sub-meshes leave the last first when a scene is freed, so the search starts
// at the end: scanning the whole list for each made freeing N sub-meshes of
// one mesh take time growing with N squared.
void UnlistMesh(std::vector<TKorvaneMesh*>& AMeshes, const TKorvaneMesh* AMesh)
{
    if (!AMesh) return;
    // std::next(it).base() is the forward iterator to the element the reverse iterator points at,
    // which is what erase needs.
    if (auto it = std::find(AMeshes.rbegin(), AMeshes.rend(), AMesh); it != AMeshes.rend())
        AMeshes.erase(std::next(it).base());
}

// The model node class, once its unit is registered; nil before.
TClass ModelClass()
{
    return GetClass("Korvane.Model.TKorvaneModel");
}

bool IsModelDef(const TCustomDef* ADef)
{
    // Nil when the model definition class is unregistered, and then no definition counts as a
    // model's.
    TClass cls = GetClass("Korvane.DefTypes.TModelDef");
    return ADef && cls && ADef->InheritsFrom(cls);
}

bool IsInverted(const TBoundingBox& B)
{
    return B.Left > B.Right || B.Top > B.Bottom || B.Near > B.Far;
}

bool IsEmptyBox(const TBoundingBox& B)
{
    // All three extents must be within 1e-4. GetBoundingBox replaces such a box instead of uniting
    // it: a point box at (0, 0, 0) united with (2, 2, 2)-(3, 3, 3) would give (0, 0, 0)-(3, 3, 3),
    // while replacing gives (2, 2, 2)-(3, 3, 3).
    return std::fabs(B.Right - B.Left) <= 1e-4f && std::fabs(B.Bottom - B.Top) <= 1e-4f &&
           std::fabs(B.Far - B.Near) <= 1e-4f;
}

// Whether ADef is ARoot or lies in ARoot's tree of child definitions.
bool DefBelongsTo(const TCustomDef* ADef, const TCustomDef* ARoot)
{
    // Climbs GetOwnerRef from ADef while each owner is a transform definition; a nil or
    // non-transform owner ends the walk with false.
    for (auto* d = dynamic_cast<const TTransformDef*>(ADef); d; d = dynamic_cast<const TTransformDef*>(d->GetOwnerRef()))
        if (d == ARoot) return true;
    return false;
}

// Clears the definition of every framework node below AControl in the parent
// tree that is about to go with ARoot. A node bound to a definition of its own
// (a primitive's) keeps it, so that it can still free it.
void ClearDefsBelow(TTreeObject* AControl, const TCustomDef* ARoot)
{
    // Descends through every child, framework node or not, since a plain child may still hold
    // framework nodes below it.
    for (TTreeObject* child : AControl->ChildList()) {
        if (auto* node = dynamic_cast<TKorvaneControl*>(child); node && DefBelongsTo(node->Def(), ARoot))
            node->SetDef(nullptr);
        ClearDefsBelow(child, ARoot);
    }
}

// Runs AWork; any failure is raised again as AFormat with its message.
template <typename F>
void Wrapped(const char* AFormat, F&& AWork)
{
    // Only Exception and its descendants are caught; the new exception carries just the message,
    // placed at the %s of AFormat.
    try {
        AWork();
    } catch (const Exception& e) {
        throw Exception(Format(AFormat, e.Message()));
    }
}

} // namespace

TClass TKorvaneMesh::StaticClass()
{
    static const TClassInfo<TKorvaneMesh> info("Korvane.Mesh", [](auto& c) {
        c.Property("FrustumCullingCheck", &TKorvaneMesh::FrustumCullingCheck, &TKorvaneMesh::SetFrustumCullingCheck, TValue::From(true));
        c.Property("Instances", &TKorvaneMesh::Instances, &TKorvaneMesh::SetInstances);
        c.Property("WrapMode", &TKorvaneMesh::WrapMode, &TKorvaneMesh::SetWrapMode, TValue::From(TMeshWrapMode::Original));
        // The source a mesh loaded from a definition took itself (the one
        // the definition's material makes) is left out with the reference to
        // it: the definition makes both again. One the user set is written
        // (or the write refused, naming the property), whoever made it.
        c.Property("MaterialSource", &TKorvaneMesh::MaterialSource, &TKorvaneMesh::SetMaterialSource, TValue(),
                   [](const TKorvaneMesh& m) {
                       return !m.MaterialSource() || !m.MaterialSourceTaken() || m.MaterialSource()->Stored();
                   });
        // The vertices come from the mesh's definition or its own shape, which
        // make them again when a form is read or a node copied: neither sets
        // them (they are every vertex of the buffer, while SetCoordinates
        // places them by the definition's index map). Coordinates set on a
        // model's mesh travel in the model's stored copy.
        c.Property(
            "Coordinates", [](const TKorvaneMesh& m) { return const_cast<TKorvaneMesh&>(m).GetCoordinates(); },
            nullptr, TValue(), [](const TKorvaneMesh&) { return false; });
        c.Property("ReferencedName", &TKorvaneMesh::ReferencedName, &TKorvaneMesh::SetReferencedName, TValue::From(std::string()));
    });
    return &info;
}

// The data starts with no vertices or indices and with 32-bit indices. The four collections live
// from here until BeforeDestruction resets them, which is why Notification and UpdateCollections
// test them for nil. The render event is wired to the normals and wireframe overlay, so replacing
// OnRender drops that overlay.
TKorvaneMesh::TKorvaneMesh(TComponent* AOwner)
    : TKorvaneTransform(AOwner), FData(VertexFormat, 0, 0, TIndexFormat::UInt32)
{
    FInstances.reset(new TKorvaneMeshInstances(this));
    FMaterials.reset(new TKorvaneMeshMaterialCollection(this));
    FBehaviours.reset(new TKorvaneMeshBehaviourCollection(this));
    FMeshCollection.reset(new TKorvaneMeshCollection(this));
    OnRender = [this](TObject* Sender, TContext3D* AContext) { RenderNormalsAndWireframe(Sender, AContext); };
}

TKorvaneMesh::~TKorvaneMesh() = default;

void TKorvaneMesh::BeforeDestruction()
{
    // A parent mesh must not keep drawing a freed sub-mesh.
    RemoveFromParentMeshes();
    FMeshes.clear();
    FInstances.reset();
    FMaterials.reset();
    FBehaviours.reset();
    FMeshCollection.reset();
    FNormalsMaterial.reset();
    FTangentsMaterial.reset();
    // A definition that belongs to no model belongs to the node made from it.
    if (OwnsDefinition()) {
        // The definition is fetched before SetDef(nullptr), since MeshDef reads it from Def(). The
        // nodes below are cleared before the free, so none keeps a pointer into the freed tree.
        TMeshDef* def = MeshDef();
        SetDef(nullptr);
        ClearDefsBelow(this, def);
        def->Free();
    }
    TKorvaneTransform::BeforeDestruction();
}

bool TKorvaneMesh::OwnsDefinition() const
{
    // A definition inside another one is freed with that one.
    const TMeshDef* def = MeshDef();
    // Three cases are left to others: a model definition, one whose GetModel is set, and one with
    // an owner definition.
    return def && !IsModelDef(def) && !def->GetModel() && !def->GetOwnerRef();
}

TMeshDef* TKorvaneMesh::MeshDef() const
{
    return dynamic_cast<TMeshDef*>(Def());
}

TMeshData& TKorvaneMesh::GetMeshData()
{
    return FData;
}

// ---------------------------------------------------------------- life cycle

void TKorvaneMesh::Loaded()
{
    // Once the streamed properties are in, the node joins its parent mesh's list and refreshes its
    // instances and collections.
    TKorvaneTransform::Loaded();
    AddToParentMeshes();
    FInstances->Changed();
    UpdateCollections();
}

void TKorvaneMesh::Notification(TComponent* AComponent, TOperation Operation)
{
    TKorvaneTransform::Notification(AComponent, Operation);
    // Nothing below runs while the node itself is being destroyed. A freed model or material
    // source is forgotten so the pointer is not used again, and then each collection sees the
    // notification and all are rebuilt.
    if (Destroying()) return;
    if (Operation == opRemove) {
        if (AComponent == static_cast<TComponent*>(FModel)) FModel = nullptr;
        if (AComponent == FMaterialSource) FMaterialSource = nullptr;
    }
    if (!FMaterials || !FBehaviours || !FMeshCollection) return;
    FMaterials->Notification(AComponent, Operation);
    FBehaviours->Notification(AComponent, Operation);
    FMeshCollection->Notification(AComponent, Operation);
    UpdateCollections();
}

// Rebuilds the material, behaviour and mesh collections in that order; it does nothing once
// BeforeDestruction has reset them.
void TKorvaneMesh::UpdateCollections()
{
    if (!FMaterials || !FBehaviours || !FMeshCollection) return;
    TKorvaneMeshMaterialCollection::Update(FMaterials.get(), this);
    TKorvaneMeshBehaviourCollection::Update(FBehaviours.get(), this);
    TKorvaneMeshCollection::Update(FMeshCollection.get(), this);
}

// ---------------------------------------------------------------- sub-meshes

void TKorvaneMesh::AddToParentMeshes()
{
    // A mesh already listed is skipped, so Loaded, DoAddObject and DoInsertObject may all call
    // this for the same node.
    auto* parent = dynamic_cast<TKorvaneMesh*>(Parent());
    if (parent && std::find(parent->FMeshes.begin(), parent->FMeshes.end(), this) == parent->FMeshes.end())
        parent->FMeshes.push_back(this);
}

void TKorvaneMesh::RemoveFromParentMeshes()
{
    auto* parent = dynamic_cast<TKorvaneMesh*>(Parent());
    if (parent) UnlistMesh(parent->FMeshes, this);
}

// Two listings happen: this node in its own parent mesh, and an added mesh child in FMeshes. A
// child added while this node is being destroyed is not listed, and matrices are recalculated only
// when a viewport is found above.
void TKorvaneMesh::DoAddObject(TTreeObject* AObject)
{
    Wrapped("TKorvaneMesh.DoAddObject(): %s", [&] {
        TKorvaneTransform::DoAddObject(AObject);
        if (FindViewport(this)) {
            RecalcAbsolute();
            Repaint();
        }
        AddToParentMeshes();
        // A mesh added at run time is a sub-mesh from now on.
        if (auto* mesh = dynamic_cast<TKorvaneMesh*>(AObject); mesh && !Destroying())
            if (std::find(FMeshes.begin(), FMeshes.end(), mesh) == FMeshes.end()) FMeshes.push_back(mesh);
    });
}

void TKorvaneMesh::DoInsertObject(int Index, TTreeObject* AObject)
{
    Wrapped("TKorvaneMesh.DoInsertObject(): %s", [&] {
        TKorvaneTransform::DoInsertObject(Index, AObject);
        if (FindViewport(this)) {
            RecalcAbsolute();
            Repaint();
        }
        AddToParentMeshes();
        if (auto* mesh = dynamic_cast<TKorvaneMesh*>(AObject); mesh && !Destroying())
            if (std::find(FMeshes.begin(), FMeshes.end(), mesh) == FMeshes.end()) FMeshes.push_back(mesh);
    });
}

// The child is unlisted even during destruction, before the early return; UnlistMesh ignores a
// non-mesh child, which the cast turns into nil.
void TKorvaneMesh::DoRemoveObject(TTreeObject* AObject)
{
    Wrapped("TKorvaneMesh.DoRemoveObject(): %s", [&] {
        TKorvaneTransform::DoRemoveObject(AObject);
        // The removed child must not stay listed: it may be freed next.
        UnlistMesh(FMeshes, dynamic_cast<TKorvaneMesh*>(AObject));
        if (Destroying()) return;
        if (FindViewport(this)) {
            RecalcAbsolute();
            Repaint();
        }
    });
}

// The result is cached: the parent when it is a model node, else the parent mesh's model, asked
// recursively; any other parent ends the search with nil. A nil result is not cached, so the
// search runs again on the next call. FreeNotification lets Notification clear FModel when the
// model goes.
TKorvaneControl* TKorvaneMesh::GetModel()
{
    if (FModel) return FModel;
    TTreeObject* parent = Parent();
    TClass model = ModelClass();
    if (parent && model && parent->InheritsFrom(model)) FModel = static_cast<TKorvaneControl*>(parent);
    else if (auto* mesh = dynamic_cast<TKorvaneMesh*>(parent)) FModel = mesh->GetModel();
    if (FModel) FreeNotification(FModel);
    return FModel;
}

// The size feeds GetMeshMatrix and so GetBoundingBox, which a parent mesh unites with its own; the
// parent is updated after each of the three size setters.
void TKorvaneMesh::SetWidth(float Value)
{
    TKorvaneTransform::SetWidth(Value);
    DoUpdateParent(Parent());
}

void TKorvaneMesh::SetHeight(float Value)
{
    TKorvaneTransform::SetHeight(Value);
    DoUpdateParent(Parent());
}

void TKorvaneMesh::SetDepth(float Value)
{
    TKorvaneTransform::SetDepth(Value);
    DoUpdateParent(Parent());
}

// ---------------------------------------------------------------- settings

void TKorvaneMesh::SetMaterialSource(TMaterialSource* Value)
{
    // The taken flag clears on every call, even when the source is unchanged, so any source set
    // here counts as the user's; LoadFromDefinition raises the flag again after calling this. The
    // free notification moves from the old source to the new one.
    FMaterialSourceTaken = false;
    if (FMaterialSource == Value) return;
    if (FMaterialSource) FMaterialSource->RemoveFreeNotification(this);
    FMaterialSource = Value;
    if (Value) Value->FreeNotification(this);
    UpdateCollections();
    Repaint();
}

void TKorvaneMesh::SetWrapMode(TMeshWrapMode Value)
{
    FWrapMode = Value;
    Repaint();
    // Each sub-mesh's own setter passes the mode further down, so the whole tree below ends with
    // the same mode; the other recursive setters here follow the same pattern.
    ForEachSubMesh([&](TKorvaneMesh* m) { m->SetWrapMode(Value); });
}

void TKorvaneMesh::SetFrustumCullingCheck(bool Value)
{
    TKorvaneTransform::SetFrustumCullingCheck(Value);
    ForEachSubMesh([&](TKorvaneMesh* m) { m->SetFrustumCullingCheck(Value); });
}

bool TKorvaneMesh::GetIsStatic() const
{
    const TMeshDef* def = MeshDef();
    return def && def->IsStatic();
}

void TKorvaneMesh::SetIsStatic(bool Value)
{
    TMeshDef* def = MeshDef();
    if (!def) return;
    const bool was = def->IsStatic();
    // Only this definition: the sub-meshes set their own below.
    def->TCustomMeshDef::SetIsStatic(Value);
    // Going static, the box is computed while the data still holds vertices and the parent is
    // updated. Only then are both buffers emptied, since drawing now uses the definition's GPU
    // copy. Going back refills from the definition only if it was static before, so false on a
    // non-static mesh copies nothing.
    if (Value) {
        FData.CalcBoundingBox();
        DoUpdateParent(Parent());
        FData.VertexBuffer().SetLength(0);
        FData.IndexBuffer().SetLength(0);
    } else if (was) {
        CopyDefinitionToMeshData(def, &FData);
    }
    ForEachSubMesh([&](TKorvaneMesh* m) { m->SetIsStatic(Value); });
}

void TKorvaneMesh::SetFlatShading(bool Value)
{
    // Normals are rebuilt both on the definition and on the node's data, then the tangents, which
    // are derived from the normals.
    FFlatShading = Value;
    if (TMeshDef* def = MeshDef()) {
        if (Value) def->CalcFaceNormals(true, true);
        else def->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, true);
    }
    if (Value) FData.CalcFaceNormals(true);
    else FData.CalcSmoothNormals(0.001f);
    ComputeTangentsAndBinormals();
    ForEachSubMesh([&](TKorvaneMesh* m) { m->SetFlatShading(Value); });
}

void TKorvaneMesh::SetTwoSide(bool AValue)
{
    TKorvaneTransform::SetTwoSide(AValue);
    ForEachSubMesh([&](TKorvaneMesh* m) { m->SetTwoSide(AValue); });
}

void TKorvaneMesh::SetOpacityValue(float AValue)
{
    // Above 1 means fully opaque: 1.5 sets Opaque and opacity 1, while 1 or 0.4 clears Opaque and
    // stores that opacity. Sub-meshes receive the original value and decide the same way.
    if (AValue > 1) {
        SetOpaque(true);
        SetOpacity(1);
    } else {
        SetOpaque(false);
        SetOpacity(AValue);
    }
    ForEachSubMesh([&](TKorvaneMesh* m) { m->SetOpacityValue(AValue); });
}

void TKorvaneMesh::SetVisibility(bool AValue)
{
    SetVisible(AValue);
    ForEachSubMesh([&](TKorvaneMesh* m) { m->SetVisibility(AValue); });
}

void TKorvaneMesh::SetHitTestValue(bool AValue)
{
    SetHitTest(AValue);
    ForEachSubMesh([&](TKorvaneMesh* m) { m->SetHitTestValue(AValue); });
}

void TKorvaneMesh::ApplyMaterialSource(TMaterialSource* ASource)
{
    SetMaterialSource(ASource);
    ForEachSubMesh([&](TKorvaneMesh* m) { m->ApplyMaterialSource(ASource); });
}

void TKorvaneMesh::ComputeTangentsAndBinormals()
{
    if (TMeshDef* def = MeshDef()) {
        def->CalcTangentBinormals(false);
        // A static definition draws from its GPU copy: it must see the new vectors.
        def->RefreshMeshBuffer(false);
    }
    FData.CalcTangentBinormals();
    ForEachSubMesh([&](TKorvaneMesh* m) { m->ComputeTangentsAndBinormals(); });
}

void TKorvaneMesh::ComputeAllNormalsAndTangents()
{
    if (TMeshDef* def = MeshDef()) {
        // Face normals come first because the tangents are derived from them;
        // ComputeTangentsAndBinormals then also refreshes a static definition's GPU copy.
        def->CalcFaceNormals(true, true);
        def->CalcTangentBinormals(false);
    }
    FData.CalcFaceNormals(true);
    ComputeTangentsAndBinormals();
    ForEachSubMesh([&](TKorvaneMesh* m) { m->ComputeAllNormalsAndTangents(); });
}

// ---------------------------------------------------------------- vertices

std::vector<TPoint3D> TKorvaneMesh::GetCoordinates()
{
    // Reads the buffer through GetMeshData, so a static mesh, whose buffer SetIsStatic emptied,
    // yields an empty list.
    const TVertexBuffer& vb = GetMeshData().VertexBuffer();
    std::vector<TPoint3D> result;
    result.reserve(size_t(vb.Length()));
    for (int32_t i = 0; i < vb.Length(); ++i) result.push_back(vb.Vertices(i));
    return result;
}

void TKorvaneMesh::SetCoordinates(const std::vector<TPoint3D>& Value)
{
    TMeshDef* def = MeshDef();
    // Without a definition nothing is written, and nothing is written for an empty list either;
    // both leave FCoordinatesSet as it was.
    if (!def || Value.empty()) return;
    TVertexBuffer& vb = GetMeshData().VertexBuffer();
    const TVertexIndexMap* map = def->VertexIndexMap();
    // Value[i] is definition vertex i: if the map lists i with {3, 7}, buffer vertices 3 and 7
    // both get Value[i]. An index the map lacks, or any index when there is no map, writes buffer
    // vertex i. The model told afterwards is this node when it is a model, else the nearest one
    // above.
    for (size_t i = 0; i < Value.size(); ++i) {
        const TVertexIndexMap::TIndices* listed = map ? map->Find(uint32_t(i)) : nullptr;
        if (listed) {
            for (uint32_t v : *listed) vb.SetVertices(int32_t(v), Value[i]);
        } else {
            vb.SetVertices(int32_t(i), Value[i]);
        }
    }
    FCoordinatesSet = true;
    auto* model = dynamic_cast<TKorvaneModel*>(this);
    if (!model) model = dynamic_cast<TKorvaneModel*>(GetModel());
    if (model) model->MeshCoordinatesChanged();
    Repaint();
}

void TKorvaneMesh::SetVertices(const TVertexDataDictionary& Value)
{
    TVertexBuffer& vb = GetMeshData().VertexBuffer();
    // Checked before anything is written, so that a bad entry leaves the mesh as it was.
    for (const auto& [index, data] : Value)
        if (index < 0 || index >= vb.Length()) throw Exception("failed to set vertices in mesh - invalid index");
    // Only positions are written; the other data in the entries is not used.
    for (const auto& [index, data] : Value) vb.SetVertices(index, data.Position);
    Repaint();
}

// ---------------------------------------------------------------- instances

int TKorvaneMesh::AddInstance(const TMatrix3D& ATransform)
{
    // Returns the new instance's index; the named overload below turns that index into the item.
    return FInstances->AddInstance(ATransform, false, std::string());
}

int TKorvaneMesh::AddInstanceItem(const std::string& AName, const TMatrix3D& ATransform)
{
    return FInstances->AddInstance(ATransform, true, AName);
}

TKorvaneMeshInstance* TKorvaneMesh::AddInstanceItem(const std::string& AName)
{
    return FInstances->Items(FInstances->AddInstance(TMatrix3D::Identity(), true, AName));
}

bool TKorvaneMesh::DeleteInstance(int AIndex)
{
    // Out-of-range indices, negative or past Count, return false without touching the instances.
    if (AIndex < 0 || AIndex >= FInstances->Count()) return false;
    FInstances->Delete(AIndex);
    return true;
}

void TKorvaneMesh::UpdateChildInstanceCaches(const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances)
{
    // Each mesh below gets the same base and list, depth first: a sub-mesh's cache, then those of
    // its own sub-meshes.
    ForEachSubMesh([&](TKorvaneMesh* m) {
        m->FInstances->UpdateInstanceCache(ABaseTransform, AInstances);
        m->UpdateChildInstanceCaches(ABaseTransform, AInstances);
    });
}

// ---------------------------------------------------------------- geometry

TBoundingBox TKorvaneMesh::SourceBox() const
{
    const TMeshDef* def = MeshDef();
    // A static definition's box is lifted by half its height: Top -1, Bottom 3 (height 4) becomes
    // Top 1, Bottom 5. Otherwise the data's box is used as stored.
    if (def && def->IsStatic()) {
        TBoundingBox box = const_cast<TMeshDef*>(def)->GetBoundingBox();
        const float up = box.Height() / 2;
        box.Top += up;
        box.Bottom += up;
        return box;
    }
    return FData.BoundingBox();
}

TMatrix3D TKorvaneMesh::GetMeshMatrix()
{
    try {
        if (FWrapMode == TMeshWrapMode::Resize) return TMatrix3D::Identity();
        TBoundingBox box = SourceBox();
        // An inverted box gives no usable extent, so the data is drawn untransformed.
        if (IsInverted(box)) return TMatrix3D::Identity();
        TPoint3D pre, scale(1, 1, 1), post;
        switch (FWrapMode) {
        case TMeshWrapMode::Original:
            scale = TPoint3D(Width(), Height(), Depth());
            break;
        case TMeshWrapMode::Fit: {
            // A sub-mesh is fitted by its parent's whole unwrapped box instead of its own.
            if (auto* parent = dynamic_cast<TKorvaneMesh*>(Parent())) box = parent->GetUnwrappedBoundingBox();
            const TBoundingBox area(-Width() / 2, -Height() / 2, -Depth() / 2, Width() / 2, Height() / 2,
                                    Depth() / 2);
            float ratio = 0;
            const TBoundingBox fitted = box.FitInto(area, ratio);
            // A box without extent cannot be fitted: draw it as it is.
            if (!(ratio > 0) || !std::isfinite(1 / ratio)) return TMatrix3D::Identity();
            scale = TPoint3D(1 / ratio, 1 / ratio, 1 / ratio);
            pre = -box.MinPoint();
            post = fitted.MinPoint();
            break;
        }
        case TMeshWrapMode::Stretch: {
            // Example: box (0, 0, 0)-(2, 4, 1) on a 1 x 1 x 1 node gives scale (0.5, 0.25, 1) and
            // post (-0.5, -0.5, -0.5), so corner (2, 4, 1) lands at (0.5, 0.5, 0.5). An axis with
            // extent 1e-4 or less keeps scale 1.
            const float extents[3] = {box.Width(), box.Height(), box.Depth()};
            const float sizes[3] = {Width(), Height(), Depth()};
            for (int axis = 0; axis < 3; ++axis)
                if (extents[axis] > 1e-4f) scale[axis] = sizes[axis] / extents[axis];
            pre = -box.MinPoint();
            post = TPoint3D(-Width() / 2, -Height() / 2, -Depth() / 2);
            break;
        }
        case TMeshWrapMode::Resize:
            break;
        }
        // A point first moves by pre, is then scaled, then moves by post, all before the absolute
        // matrix in RenderMeshData. For Original, with pre and post zero, a vertex (0.5, 0.5, 0.5)
        // on a 2 x 3 x 4 node lands at (1, 1.5, 2).
        return TMatrix3D::CreateTranslation(pre) * TMatrix3D::CreateScaling(scale) * TMatrix3D::CreateTranslation(post);
    } catch (const Exception&) {
        return TMatrix3D::Identity();
    }
}

TBoundingBox TKorvaneMesh::GetBoundingBox() const
{
    auto* self = const_cast<TKorvaneMesh*>(this);
    const TMeshDef* def = MeshDef();
    // Without a definition, the data's box is normalised first. Each sub-mesh's box is computed
    // the same way, recursively, and a near-empty box here is replaced by the first sub-mesh's box
    // rather than united with it.
    const TBoundingBox source = def ? const_cast<TMeshDef*>(def)->GetBoundingBox() : FData.BoundingBox().Normalize();
    TBoundingBox box = TransformedBoundingBox(TAABB::FromBoundingBox(source), self->GetMeshMatrix());
    for (TKorvaneMesh* m : FMeshes) {
        const TBoundingBox sub = m->GetBoundingBox();
        box = IsEmptyBox(box) ? sub : box.Union(sub);
    }
    return box;
}

TBoundingBox TKorvaneMesh::GetUnwrappedBoundingBox()
{
    // Uses the same sources without the mesh matrix or the empty-box check; Fit measures a parent
    // by this.
    const TMeshDef* def = MeshDef();
    TBoundingBox box = def ? const_cast<TMeshDef*>(def)->GetBoundingBox() : FData.BoundingBox().Normalize();
    for (TKorvaneMesh* m : FMeshes) box = box.Union(m->GetUnwrappedBoundingBox());
    return box;
}

bool TKorvaneMesh::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection,
                                    TPoint3D& ANormal)
{
    // These are the outputs for a miss. Sub-meshes with HitTest off are skipped, and among the
    // rest the nearest hit within 1000000 wins. A definition hit replaces it only when nearer.
    // Without a definition the data is tested instead, and its hit wins whatever its distance,
    // with a normal pointing back to the ray origin because the data gives none.
    AIntersection = TPoint3D(0, 0, 0);
    ANormal = TPoint3D(0, -1, 0);
    float best = 1000000;
    bool result = false;
    for (TKorvaneMesh* m : FMeshes) {
        if (!m->HitTest()) continue;
        TPoint3D hit, normal;
        if (m->RayCastIntersect(ARayPos, ARayDir, hit, normal) && hit.Distance(ARayPos) < best) {
            best = hit.Distance(ARayPos);
            AIntersection = hit;
            ANormal = normal;
            result = true;
        }
    }
    if (TMeshDef* def = MeshDef()) {
        TPoint3D hit, normal;
        if (def->RayCastIntersect(ARayPos, ARayDir, GetMeshMatrix(), AbsoluteMatrix(), hit, normal) &&
            hit.Distance(ARayPos) < best) {
            AIntersection = hit;
            ANormal = normal;
            return true;
        }
        return result;
    }
    TPoint3D hit;
    if (FData.RayCastIntersect(ARayPos, ARayDir, hit)) {
        AIntersection = hit;
        ANormal = (ARayPos - hit).Normalize();
        return true;
    }
    return result;
}

bool TKorvaneMesh::DoRayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection)
{
    // The platform's hit test asks only for a point, so the normal is dropped.
    TPoint3D normal;
    return RayCastIntersect(RayPos, RayDir, Intersection, normal);
}

// Ignores nil data and anything but a mesh definition; vertex groups override this to share their
// parent's buffer.
void TKorvaneMesh::CopyDefinitionToMeshData(TCustomDef* ADef, TMeshData* AMeshData)
{
    auto* def = dynamic_cast<TMeshDef*>(ADef);
    if (!def || !AMeshData) return;
    def->ApplyToMeshData(AMeshData);
}

// ---------------------------------------------------------------- definitions

namespace {

TMeshDef& AsMeshDef(TCustomDef* ADef)
{
    // Raises EInvalidCast for nil or a non-mesh definition, so callers can work with a reference.
    auto* def = dynamic_cast<TMeshDef*>(ADef);
    if (!def) throw EInvalidCast();
    return *def;
}

} // namespace

void TKorvaneMesh::LoadFromDefinition(TCustomDef* ADef)
{
    // Nil is ignored silently; any failure inside comes out as one Exception naming this method.
    if (!ADef) return;
    Wrapped("TKorvaneMesh.LoadFromDefinition(): %s", [&] {
        TKorvaneTransform::LoadFromDefinition(ADef);
        TMeshDef& def = AsMeshDef(ADef);
        SetDef(&def);
        FCoordinatesSet = false;
        // The qualified name comes from the definition's id only while it is still empty, but the
        // component name is always replaced. A static definition's geometry is not copied, because
        // the node draws from the definition's GPU copy.
        if (QualifiedName().empty()) SetQualifiedName(def.Id());
        SetName(def.GetQualifiedComponentName());
        def.IncCopyCount();
        if (!def.IsStatic()) CopyDefinitionToMeshData(&def, &FData);
        ApplyLocalMatrix(this, def.Transform(), true, true, true, false);
        LoadHierarchyFromDefinition(&def);
        if (const TMaterialRefDef* ref = def.Material()) {
            // Components are made on the main thread: the definition may be loaded on another one.
            TMaterialSource* source = nullptr;
            TThread::Synchronize([&] { source = TKorvaneMaterial::CreateMaterial(this, def.Model(), ref); });
            if (source) {
                SetMaterialSource(source);
                // Set after SetMaterialSource, which clears the flag, to mark the source as taken
                // from the definition; the published property then leaves it unstored.
                FMaterialSourceTaken = true;
            }
            if (const TMaterialDef* material = ref->Reference()) {
                // UseOpacity makes the node transparent with the material's opacity; otherwise a
                // node left transparent is made opaque again. DoubleSided turns both the
                // definition's face orientation and the node, whose SetTwoSide reaches the
                // sub-meshes.
                if (material->UseOpacity) {
                    SetOpaque(false);
                    SetOpacity(material->Opacity);
                } else if (!Opaque()) {
                    SetOpaque(true);
                }
                if (material->DoubleSided) {
                    def.SetFaceOrientation(TFaceOrientation::TwoFace);
                    SetTwoSide(true);
                }
            }
        }
        UpdateCollections();
    });
}

void TKorvaneMesh::LoadHierarchyFromDefinition(TCustomDef* ADef)
{
    auto* def = dynamic_cast<TTransformDef*>(ADef);
    if (!def || !def->Children()) return;
    // Each child is tested against the classes in this order, and the first match decides the
    // node; any other class raises. SetParent comes before loading because a vertex group's
    // CopyDefinitionToMeshData reads Parent() and raises without a mesh there. A mesh child is
    // listed in FMeshes before it loads.
    for (TTransformDef* child : *def->Children()) {
        TKorvaneTransform* node = nullptr;
        if (dynamic_cast<TVertexGroupDef*>(child)) node = new TKorvaneVertexGroup(this);
        else if (dynamic_cast<TMeshDef*>(child)) node = new TKorvaneMesh(this);
        else if (dynamic_cast<TSegmentDef*>(child)) node = new TKorvaneSegment(this);
        else if (dynamic_cast<TGroupDef*>(child)) node = new TKorvaneGroup(this);
        else throw Exception(Format("todo: %s type not supported yet in hierarchy", child->ClassName()));
        node->SetParent(this);
        if (auto* mesh = dynamic_cast<TKorvaneMesh*>(node))
            if (std::find(FMeshes.begin(), FMeshes.end(), mesh) == FMeshes.end()) FMeshes.push_back(mesh);
        node->LoadFromDefinition(child);
    }
}

void TKorvaneMesh::LoadPropertiesFromDefinition(TCustomDef* ADef)
{
    TKorvaneTransform::LoadPropertiesFromDefinition(ADef);
    TMeshDef& def = AsMeshDef(ADef);
    const TProperties& properties = def.Properties();
    TValue value;
    if (properties.TryGetValue("WrapMode", value)) {
        const int mode = value.AsInteger();
        // WrapMode is stored as an integer: 0 up to the value of Resize is accepted, and anything
        // else raises EInvalidCast.
        if (mode < 0 || mode > int(TMeshWrapMode::Resize)) throw EInvalidCast();
        SetWrapMode(TMeshWrapMode(mode));
    }
    if (properties.TryGetValue("FlatShading", value)) SetFlatShading(value.AsBoolean());
    if (properties.TryGetValue("ShowNormals", value)) FShowNormals = value.AsBoolean();
    if (properties.TryGetValue("NormalsColor", value)) FNormalsColor = value.AsType<TAlphaColorF>().ToAlphaColor();
    // Instances are replaced only when the definition lists some; an empty list keeps the node's
    // current ones.
    if (def.Instances().empty()) return;
    FInstances->ClearInstances();
    for (const TOwned<TMeshInstanceDef>& instance : def.Instances()) {
        TKorvaneMeshInstance* item = AddInstanceItem(instance->Id());
        item->Position().SetPoint(instance->Position);
        item->Scale().SetPoint(instance->Scale);
        item->RotationCenter().SetPoint(instance->RotationCenter);
        item->RotationAngle().SetPoint(instance->RotationAngle);
    }
}

void TKorvaneMesh::StoreToDefinition(TCustomDef* ADef)
{
    TMeshDef& def = AsMeshDef(ADef);
    TKorvaneTransform::StoreToDefinition(&def);
    // Instances are rebuilt from scratch on every store and the four properties overwritten, so
    // LoadPropertiesFromDefinition reads back what was written here.
    def.ClearInstances();
    for (int i = 0; i < FInstances->Count(); ++i) {
        const TKorvaneMeshInstance* item = FInstances->Items(i);
        TOwned<TMeshInstanceDef> instance = MakeOwned<TMeshInstanceDef>(&def);
        instance->SetId(item->DisplayName());
        instance->Position = item->Position().Point();
        instance->Scale = item->Scale().Point();
        instance->RotationAngle = item->RotationAngle().Point();
        instance->RotationCenter = item->RotationCenter().Point();
        def.AddInstance(std::move(instance));
    }
    TProperties& properties = def.Properties();
    properties.AddOrSetValue("WrapMode", TValue::From(int32_t(FWrapMode)));
    properties.AddOrSetValue("FlatShading", TValue::From(FFlatShading));
    properties.AddOrSetValue("ShowNormals", TValue::From(FShowNormals));
    properties.AddOrSetValue("NormalsColor", TValue::From(TAlphaColorF::Create(FNormalsColor)));
}

// ---------------------------------------------------------------- duplication

namespace {

// A copy of ADef and of its children below AOwner (nil: a tree of its own),
// each mapped to its copy in the duplicator, so that the copied nodes find
// the definitions of their own.
TTransformDef* CloneDefinition(TTransformDef* ADef, TCustomDef* AOwner, TKorvaneDuplicator& ADuplicator)
{
    TTransformDef* copy;
    // Tested in this order, and the first match decides. A model definition skips the mesh branch,
    // and a plain transform definition must be exactly that class.
    if (dynamic_cast<TVertexGroupDef*>(ADef)) copy = new TVertexGroupDef(AOwner);
    else if (dynamic_cast<TMeshDef*>(ADef) && !IsModelDef(ADef)) copy = new TMeshDef(AOwner);
    else if (dynamic_cast<TSegmentDef*>(ADef)) copy = new TSegmentDef(AOwner);
    else if (dynamic_cast<TGroupDef*>(ADef)) copy = new TGroupDef(AOwner);
    else if (ADef->ClassType() == TTransformDef::StaticClass()) copy = new TTransformDef(AOwner);
    else throw EDuplicationError(Format("a definition of class %s cannot be copied", ADef->ClassName()));
    return InitializeObject(copy, [&](TTransformDef* ACopy) {
        ACopy->SetId(ADef->Id());
        ACopy->SetTransform(ADef->Transform());
        for (const auto& [key, value] : ADef->Properties()) ACopy->Properties().AddOrSetValue(key, value);
        if (auto* group = dynamic_cast<TGroupDef*>(ADef)) {
            auto* to = static_cast<TGroupDef*>(ACopy);
            to->Author = group->Author;
            to->Timestamp = group->Timestamp;
            to->Version = group->Version;
            to->License = group->License;
            to->Link = group->Link;
            to->Descr = group->Descr;
        } else if (auto* segment = dynamic_cast<TSegmentDef*>(ADef)) {
            static_cast<TSegmentDef*>(ACopy)->SetReferenceId(segment->ReferenceId());
        } else if (auto* mesh = dynamic_cast<TMeshDef*>(ADef)) {
            auto* to = static_cast<TMeshDef*>(ACopy);
            mesh->ApplyToMeshDef(to, {});
            to->SetFaceOrientation(mesh->FaceOrientation());
            if (const TMaterialRefDef* ref = mesh->Material()) {
                TOwned<TMaterialRefDef> material = MakeOwned<TMaterialRefDef>();
                material->SetId(ref->Id());
                material->SetReference(ref->Reference());
                to->SetMaterial(std::move(material));
            }
            for (const TOwned<TMeshInstanceDef>& instance : mesh->Instances()) {
                TOwned<TMeshInstanceDef> item = MakeOwned<TMeshInstanceDef>(to);
                item->SetId(instance->Id());
                item->Position = instance->Position;
                item->Scale = instance->Scale;
                item->RotationAngle = instance->RotationAngle;
                item->RotationCenter = instance->RotationCenter;
                to->AddInstance(std::move(item));
            }
        }
        // Children are copied recursively into the new copy: a mesh child under a mesh copy joins
        // through AddMesh, any other through AddChild. Staticness is applied last, after the
        // geometry and children are in, and every original is mapped to its copy.
        if (ADef->Children())
            for (TTransformDef* child : *ADef->Children()) {
                TTransformDef* childCopy = CloneDefinition(child, ACopy, ADuplicator);
                auto* childMesh = dynamic_cast<TMeshDef*>(childCopy);
                if (childMesh && dynamic_cast<TMeshDef*>(ACopy)) ACopy->AddMesh(childMesh);
                else ACopy->AddChild(childCopy);
            }
        if (auto* mesh = dynamic_cast<TMeshDef*>(ADef); mesh && mesh->IsStatic())
            static_cast<TMeshDef*>(ACopy)->SetIsStatic(true);
        ADuplicator.AddObjectMap(ADef, ACopy);
    });
}

} // namespace

// Instance names are copied only over the indices both sides have. The definition is cloned only
// when the source owns it and the copy would otherwise point at the same one, so that each then
// frees its own.
void TKorvaneMesh::DuplicateFields(const TKorvaneMesh& ASource, TKorvaneMesh& ACopy, TKorvaneDuplicator& ADuplicator)
{
    ACopy.FShowNormals = ASource.FShowNormals;
    ACopy.FNormalsColor = ASource.FNormalsColor;
    ACopy.FFlatShading = ASource.FFlatShading;
    ACopy.FCoordinatesSet = ASource.FCoordinatesSet;
    // The instances came with their published property; an item's
    // assignment leaves its name.
    for (int i = 0; i < ASource.FInstances->Count() && i < ACopy.FInstances->Count(); ++i)
        ACopy.FInstances->Items(i)->SetDisplayName(ASource.FInstances->Items(i)->DisplayName());
    // Copied before the children are, so that a vertex group copy shares the final buffer.
    ACopy.FData.Assign(ASource.FData);
    // The joint records name joint definitions, which source and copy share.
    if (const TVertexJointsList* joints = ASource.FVertexJoints.get()) {
        // The joint list is rebuilt with the same controller and count, and each item is copied
        // across by index.
        ACopy.FVertexJoints.reset(new TVertexJointsList(joints->Controller(), joints->Count()));
        for (int i = 0; i < joints->Count(); ++i) ACopy.FVertexJoints->SetItem(i, joints->GetItem(i));
    }
    // The copies list themselves as they join their parents (DoDuplicate).
    ADuplicator.IgnoreListField(ACopy, "FMeshes");
    // Freeing both must not free one definition twice.
    if (ASource.OwnsDefinition() && ACopy.Def() == ASource.Def())
        ACopy.SetDef(CloneDefinition(ASource.MeshDef(), nullptr, ADuplicator));
}

void TKorvaneMesh::DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator)
{
    TKorvaneTransform::DoDuplicate(ASource, ADuplicator);
    // A copy takes the source its original took itself, as the original did:
    // once the copy's reference to it (or to its copy) is set, the flag follows.
    if (auto* source = dynamic_cast<TKorvaneMesh*>(ASource); source && source->FMaterialSourceTaken)
        ADuplicator->Reference<TMaterialSource>(this, "MaterialSourceTaken", source->FMaterialSource,
                                                [this](TMaterialSource* AValue) {
                                                    // The flag is set only if the reference resolved to
                                                    // the very source the copy now has.
                                                    if (FMaterialSource == AValue) FMaterialSourceTaken = true;
                                                });
    // The copy lists itself in the mesh that holds it, which is its parent or, without one, its
    // owner.
    TComponent* holder = Parent() ? static_cast<TComponent*>(Parent()) : Owner();
    if (auto* mesh = dynamic_cast<TKorvaneMesh*>(holder))
        if (std::find(mesh->FMeshes.begin(), mesh->FMeshes.end(), this) == mesh->FMeshes.end())
            mesh->FMeshes.push_back(this);
}

// ---------------------------------------------------------------- TKorvaneVertexGroup

KORVANE_IMPLEMENT_CLASS(TKorvaneVertexGroup, "Korvane.Mesh")

TKorvaneVertexGroup::TKorvaneVertexGroup(TComponent* AOwner)
    : TKorvaneMesh(AOwner), FStoredVertexBuffer(FData.SharedVertexBuffer())
{
}

// After the base copy, the group's data switches to the parent's shared vertex buffer; a parent
// that is no mesh raises EInvalidCast.
void TKorvaneVertexGroup::CopyDefinitionToMeshData(TCustomDef* ADef, TMeshData* AMeshData)
{
    TKorvaneMesh::CopyDefinitionToMeshData(ADef, AMeshData);
    if (!ADef || !AMeshData) return;
    auto* parent = dynamic_cast<TKorvaneMesh*>(Parent());
    if (!parent) throw EInvalidCast();
    AMeshData->SetSharedVertexBuffer(parent->MeshData().SharedVertexBuffer());
}

void TKorvaneVertexGroup::DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator)
{
    TKorvaneMesh::DoDuplicate(ASource, ADuplicator);
    auto* source = dynamic_cast<TKorvaneVertexGroup*>(ASource);
    auto* parent = dynamic_cast<TKorvaneMesh*>(Parent());
    auto* sourceParent = source ? dynamic_cast<TKorvaneMesh*>(source->Parent()) : nullptr;
    // Only a source that shared its parent's buffer makes the copy share its new parent's;
    // otherwise the copy keeps the buffer FData.Assign gave it.
    if (parent && sourceParent &&
        source->FData.SharedVertexBuffer() == sourceParent->MeshData().SharedVertexBuffer())
        FData.SetSharedVertexBuffer(parent->MeshData().SharedVertexBuffer());
}

void TKorvaneVertexGroup::BeforeDestruction()
{
    // The constructor kept the group's own buffer, and putting it back before the base destruction
    // leaves the data holding that buffer rather than the parent's.
    if (FStoredVertexBuffer) FData.SetSharedVertexBuffer(std::move(FStoredVertexBuffer));
    TKorvaneMesh::BeforeDestruction();
}

// ---------------------------------------------------------------- skinning

void TKorvaneMesh::GenerateVertexJoints(const TControllerDef* AController, const TMatrix3D& ABindShapeMatrix)
{
    // Records are made only once: a later call while they exist does nothing, and neither does a
    // call with a missing controller or skin.
    if (FVertexJoints || !AController || !AController->Skin()) return;
    // Without a definition of its own the skin would hand out its target's
    // records, which belong to another mesh.
    TMeshDef* def = MeshDef();
    if (!def) return;
    FVertexJoints.reset(AController->Skin()->GenerateVertexJoints(ABindShapeMatrix, def));
    // A definition without normals leaves them zero; the node made its own
    // (face normals), which are the ones the skinning must turn, not replace.
    const TVertexBuffer& own = FData.VertexBuffer();
    if (!FVertexJoints || !own.HasFormat(TVertexFormat::Normal)) return;
    // Only the indices that both the records and the buffer have are patched, and a nonzero normal
    // from the definition stays.
    const int n = std::min(FVertexJoints->Count(), own.Length());
    for (int i = 0; i < n; ++i) {
        TVertexJoints& item = *FVertexJoints->GetItemPtr(i);
        if (IsZeroPoint3D(item.Normal, 0)) item.Normal = own.Normals(i);
    }
}

// ---------------------------------------------------------------- drawing

void TKorvaneMesh::Render()
{
    // Only a Korvane context with a valid class type draws this node; with any other context
    // nothing is drawn, not even the design box.
    auto* ctx = TKorvaneContext::Cast(Context());
    if (!ctx || !ctx->KorvaneClassType().Valid()) return;
    if (IsDesigning()) {
        // Only the outermost mesh of a model shows the box: the model node
        // itself, and meshes that belong to no model.
        TClass model = ModelClass();
        if ((model && InheritsFrom(model)) || !FModel) {
            const TBoundingBox box = GetBoundingBox();
            DrawBoxOutline(ctx, box.CenterPoint(), TPoint3D(box.Width(), box.Height(), box.Depth()),
                           LineMaterial(FDesignBoxMaterial, IsFocused() ? FocusedDesignBoxColor : DesignBoxColor),
                           1);
        }
    }
    TMeshDef* def = MeshDef();
    // Without a definition, or with one drawn by its vertex groups, nothing beyond the design box
    // is drawn here.
    if (!def || def->RenderByVertexGroups()) return;
    try {
        // Inside a model whose clip is baked, the clip's frame is drawn; a
        // static definition draws from its GPU copy; otherwise the context
        // keeps no cache and the mesh data is drawn. A skinned mesh's data
        // holds its current pose (baking a clip makes its definition static).
        TMeshBufferObject* frame = nullptr;
        // The model is asked for a baked frame of this very definition.
        if (auto* model = dynamic_cast<TKorvaneMesh*>(GetModel())) frame = model->CurrentCachedFrame(def);
        const bool skinned = FVertexJoints && FData.VertexBuffer().Length() > 0;
        // A cached frame wins over the static GPU copy, and a skinned mesh with vertices draws its
        // data even when its definition is static.
        if (frame) ctx->SetCurrentCache(frame);
        else if (def->IsStatic() && !skinned) ctx->SetCurrentCache(def->DrawCache());
        TKorvaneTransform::Render();
        TClass model = ModelClass();
        // A model node stops after the base render, so its own data is not drawn here.
        if (model && InheritsFrom(model)) return;
        switch (def->FaceOrientation()) {
        case TFaceOrientation::FrontFace: ctx->SetContextState(TContextState::csFrontFace); break;
        case TFaceOrientation::BackFace: ctx->SetContextState(TContextState::csBackFace); break;
        case TFaceOrientation::TwoFace: ctx->SetContextState(TContextState::csAllFace); break;
        }
        if (FFlatShading) ctx->SetFlatShading();
        // Smooth shading is restored when the guard leaves scope, on return or on exception, so
        // flat shading does not carry over to the next mesh.
        TScopeGuard smooth([ctx] { ctx->SetSmoothShading(); });
        RenderMeshData(ctx);
    } catch (const Exception& e) {
        // The cache serves one draw only: a failed draw must not leave it to the next mesh.
        ctx->SetCurrentCache(nullptr);
        throw Exception(Format("TKorvaneMesh.Render(): %s", e.Message()));
    }
}

void TKorvaneMesh::RenderNormalsAndWireframe(TObject*, TContext3D* AContext)
{
    if (!AContext) return;
    // Inside a model the model's switches and colours decide.
    auto* model = dynamic_cast<TKorvaneModel*>(GetModel());
    TMaterial* wireframe =
        model && model->Wireframe() ? TMaterialSource::ValidMaterial(model->WireframeMaterial()) : nullptr;
    // Inside a model, the model's ShowNormals decides, not the node's own, and the wireframe is
    // drawn only inside a model with Wireframe set.
    const bool normals = model ? model->ShowNormals() : FShowNormals;
    if (!wireframe && !normals) return;
    const TMeshDef* def = MeshDef();
    // A static definition's buffers are read from the definition, since the node's own were
    // emptied.
    const TVertexBuffer* vertices = def && def->IsStatic() ? def->GetVertexSource() : &FData.VertexBuffer();
    const TIndexBuffer* indices = def && def->IsStatic() ? def->GetIndexSource() : &FData.IndexBuffer();
    if (!vertices || !indices || vertices->Length() == 0) return;
    if (wireframe) DrawTriangleEdges(AContext, *vertices, *indices, wireframe, 1);
    if (!normals) return;
    if (vertices->HasFormat(TVertexFormat::Normal))
        DrawVectorLines(AContext, *vertices, TVertexFormat::Normal,
                        LineMaterial(FNormalsMaterial, model ? model->NormalsColor() : FNormalsColor));
    if (vertices->HasFormat(TVertexFormat::Tangent)) {
        // Red and blue exchanged: the default red gives blue.
        const TAlphaColor c = FNormalsColor;
        const TAlphaColor swapped = (c & 0xFF00FF00u) | ((c >> 16) & 0xFFu) | ((c & 0xFFu) << 16);
        DrawVectorLines(AContext, *vertices, TVertexFormat::Tangent, LineMaterial(FTangentsMaterial, swapped));
    }
}

void TKorvaneMesh::RenderMeshData(TKorvaneContext* AContext)
{
    // The mesh matrix applies before the absolute one. Instance 0 is the node's own placement, set
    // fresh before the cached list goes to the context.
    AContext->SetMatrix(GetMeshMatrix() * AbsoluteMatrix());
    TMaterial* material = TMaterialSource::ValidMaterial(MaterialSource());
    try {
        FInstances->SetInstance(0, AContext->CurrentMatrix());
        AContext->SetInstances(FInstances->CachedInstancesCount(), FInstances->CachedInstancesPtr());
        GetMeshData().Render(AContext, material, AbsoluteOpacity());
    } catch (const Exception& e) {
        // Any failure while drawing is raised again with the node's name.
        throw Exception(Format("failed to render object \"%s\" : %s", Name(), e.Message()));
    }
}

// ---------------------------------------------------------------- start-up

namespace units {

void MeshInitialize()
{
    RegisterClass<TKorvaneMesh>();
    RegisterDuplication<TKorvaneMesh>(&TKorvaneMesh::DuplicateFields);
    // Not registered for streaming: only a vertex-group definition makes one.
    RegisterDuplication(TKorvaneVertexGroup::StaticClass());
    // The material factory shares one source among the meshes of a model.
    MaterialFactoryServices().SearchRoot = [](TComponent* AOwner) -> TComponent* {
        auto* mesh = dynamic_cast<TKorvaneMesh*>(AOwner);
        return mesh ? mesh->GetModel() : nullptr;
    };
    MeshNodeServices().GetReferencedName = [](const TKorvaneControl* AControl, std::string& AName) {
        const auto* mesh = dynamic_cast<const TKorvaneMesh*>(AControl);
        if (!mesh) return false;
        AName = mesh->ReferencedName();
        return true;
    };
}

void MeshFinalize()
{
    // Finalization undoes the initialization in reverse order.
    MeshNodeServices().GetReferencedName = nullptr;
    MaterialFactoryServices().SearchRoot = nullptr;
    UnregisterDuplication(TKorvaneVertexGroup::StaticClass());
    UnregisterDuplication(TKorvaneMesh::StaticClass());
    UnRegisterClass(TKorvaneMesh::StaticClass());
}

} // namespace units

// ---------------------------------------------------------------------------
// Environment, PBR and behaviours of a default material source

namespace {
TKorvaneDefaultMaterialSource* DefaultSourceOf(const TKorvaneMesh* AMesh)
{
    // Nil when there is no source or it is not a default material source; such meshes are skipped
    // while the walk still reaches their sub-meshes.
    return dynamic_cast<TKorvaneDefaultMaterialSource*>(AMesh->MaterialSource());
}

void ResetEnvironment(TKorvaneDefaultMaterialSource* ASource)
{
    ASource->SetEnvironmentPass(nullptr);
    ASource->SetEnvironment(false);
    ASource->SetReflectionPower(0);
    ASource->SetRefractionPower(0);
    ASource->SetReflections(false);
    ASource->SetRefractions(false);
}
} // namespace

// Each operation settles the mesh's own source first, then passes on to every
// sub-mesh, so a model's whole tree of meshes shares the setting.
void TKorvaneMesh::SetEnvironmentMapping(IRenderPassOutput* ARenderPass, float AReflections, float ARefractions)
{
    // A nil pass does nothing anywhere in the tree.
    if (!ARenderPass) return;
    if (TKorvaneDefaultMaterialSource* source = DefaultSourceOf(this)) {
        source->SetEnvironmentPass(ARenderPass);
        source->SetEnvironment(true);
        source->SetReflectionPower(AReflections);
        source->SetReflections(false);
        source->SetRefractionPower(ARefractions);
        source->SetRefractions(false);
    }
    ForEachSubMesh([&](TKorvaneMesh* m) { m->SetEnvironmentMapping(ARenderPass, AReflections, ARefractions); });
}

void TKorvaneMesh::UnsetEnvironmentMapping(IRenderPassOutput* ARenderPass)
{
    if (!ARenderPass) return;
    TKorvaneDefaultMaterialSource* source = DefaultSourceOf(this);
    // Only a source attached to this very pass is reset, and a source using a different pass stays
    // as it is.
    if (source && source->EnvironmentPass() == ARenderPass) ResetEnvironment(source);
    ForEachSubMesh([&](TKorvaneMesh* m) { m->UnsetEnvironmentMapping(ARenderPass); });
}

void TKorvaneMesh::UnsetAllEnvironmentMappings()
{
    if (TKorvaneDefaultMaterialSource* source = DefaultSourceOf(this)) ResetEnvironment(source);
    ForEachSubMesh([](TKorvaneMesh* m) { m->UnsetAllEnvironmentMappings(); });
}

void TKorvaneMesh::SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness,
                                    float AMetalness)
{
    if (TKorvaneDefaultMaterialSource* source = DefaultSourceOf(this)) {
        source->SetReflectionPower(AReflections);
        source->SetReflections(false);
        source->SetRefractionPower(ARefractions);
        source->SetRefractions(false);
        source->SetAOBias(AAOBias);
        source->SetRoughnessBias(ARoughness);
        source->SetMetallicBias(AMetalness);
    }
    ForEachSubMesh(
        [&](TKorvaneMesh* m) { m->SetPBRProperties(AReflections, ARefractions, AAOBias, ARoughness, AMetalness); });
}

void TKorvaneMesh::AttachMaterialBehaviour(TKorvaneMaterialBehaviour* ABehaviour)
{
    if (TKorvaneDefaultMaterialSource* source = DefaultSourceOf(this)) source->AttachMaterialBehaviour(ABehaviour);
    ForEachSubMesh([&](TKorvaneMesh* m) { m->AttachMaterialBehaviour(ABehaviour); });
}

void TKorvaneMesh::DetachMaterialBehaviour(TKorvaneMaterialBehaviour* ABehaviour)
{
    if (TKorvaneDefaultMaterialSource* source = DefaultSourceOf(this)) source->DetachMaterialBehaviour(ABehaviour);
    ForEachSubMesh([&](TKorvaneMesh* m) { m->DetachMaterialBehaviour(ABehaviour); });
}

bool TKorvaneMesh::MaterialBehaviourAttached(TKorvaneMaterialBehaviour* ABehaviour) const
{
    // True at the first source found holding the behaviour: this node's first, then each
    // sub-mesh's tree in list order.
    if (TKorvaneDefaultMaterialSource* source = DefaultSourceOf(this))
        if (source->MaterialBehaviourAttached(ABehaviour)) return true;
    for (const TKorvaneMesh* mesh : FMeshes)
        if (mesh && mesh->MaterialBehaviourAttached(ABehaviour)) return true;
    return false;
}

} // namespace korvane
