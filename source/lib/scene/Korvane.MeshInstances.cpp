/*
 * Keeps the instances a mesh draws and three read-only lists of what a mesh tree uses. Each
 * instance item holds position, scale, rotation angles and rotation centre as separate points and
 * rebuilds its matrix when any of them changes; rotation is kept as a quaternion that grows by the
 * change of each angle since the angles last saved. The collection keeps a cache of matrices whose
 * element 0 is the identity, standing for the mesh itself, followed by the item transforms; every
 * rebuild hands it to the owner mesh's UpdateChildInstanceCaches for the sub-meshes. Raw instances
 * live in that cache only, with no item. The material, behaviour and sub-mesh lists are cleared
 * and refilled by their static Update and let go of freed components by notification.
 */
#include "Korvane.MeshInstances.h"

#include <algorithm>
#include <cmath>

#include "Korvane.Control.h"
#include "Korvane.Material.Behaviour.h"
#include "Korvane.Material.Default.h"
#include "Korvane.Mesh.h"
#include "Platform.SysUtils.h"

namespace korvane {

namespace {

// An angle in degrees brought into [0, 360).
float NormalizeInstanceAngle(float ADegrees)
{
    // std::fmod keeps the sign of its first argument, so -90 gives -90 here and the next line
    // makes it 270.
    double a = std::fmod(double(ADegrees), 360.0);
    if (a < 0) a += 360.0;
    // A tiny negative remainder plus 360.0 can round to exactly 360.0, which is folded back to 0
    // to keep the range half-open.
    if (a >= 360.0) a = 0;
    return float(a);
}

// Unit axes indexed by axis number (0 = X, 1 = Y, 2 = Z), the same numbers RotationChanged loops
// over and RotationAxisChanged receives.
const TPoint3D Axes[3] = {TPoint3D(1, 0, 0), TPoint3D(0, 1, 0), TPoint3D(0, 0, 1)};

// True when any coordinate differs by more than AEpsilon; MatrixChanged uses it to leave out
// factors that would be the identity.
bool Differs(const TPoint3D& A, const TPoint3D& B, float AEpsilon)
{
    return std::fabs(A.X - B.X) > AEpsilon || std::fabs(A.Y - B.Y) > AEpsilon || std::fabs(A.Z - B.Z) > AEpsilon;
}

} // namespace

// ---------------------------------------------------------------- TKorvaneMeshInstance

TClass TKorvaneMeshInstance::StaticClass()
{
    // What a form keeps of an instance: its name and the parts of its
    // transform, from which reading rebuilds the matrix.
    using T = TKorvaneMeshInstance;
    static const TClassInfo<T> info("Korvane.MeshInstances", [](auto& c) {
        c.Property("DisplayName", &T::DisplayName, &T::SetDisplayName, TValue::From(std::string()));
        c.Property("Position", [](const T& i) { return &i.Position(); });
        c.Property("Scale", [](const T& i) { return &i.Scale(); });
        c.Property("RotationAngle", [](const T& i) { return &i.RotationAngle(); });
        c.Property("RotationCenter", [](const T& i) { return &i.RotationCenter(); });
    });
    return &info;
}

// The parts start as the identity transform: position, angles and centre at the origin, scale (1,
// 1, 1).
TKorvaneMeshInstance::TKorvaneMeshInstance(TCollection* ACollection)
    : TCollectionItem(ACollection), FPosition(MakeOwned<TPosition3D>(TPoint3D(0, 0, 0))),
      FRotationAngle(MakeOwned<TPosition3D>(TPoint3D(0, 0, 0))), FScale(MakeOwned<TPosition3D>(TPoint3D(1, 1, 1))),
      FRotationCenter(MakeOwned<TPosition3D>(TPoint3D(0, 0, 0)))
{
    auto matrixChanged = [this](TObject* Sender) { MatrixChanged(Sender); };
    FPosition->OnChange = matrixChanged;
    FScale->OnChange = matrixChanged;
    FRotationCenter->OnChange = matrixChanged;
    // A change of the whole angle point goes through RotationChanged, which checks all three axes;
    // a change of one coordinate goes through RotationAxisChanged for that axis only.
    FRotationAngle->OnChange = [this](TObject* Sender) { RotationChanged(Sender); };
    FRotationAngle->OnChangeX = [this](TObject*) { RotationAxisChanged(0); };
    FRotationAngle->OnChangeY = [this](TObject*) { RotationAxisChanged(1); };
    FRotationAngle->OnChangeZ = [this](TObject*) { RotationAxisChanged(2); };
    // Rebuilds the owner collection's cache so the new item appears in it.
    if (TKorvaneMeshInstances* instances = Instances()) instances->Changed();
}

void TKorvaneMeshInstance::BeforeDestruction()
{
    // Leaving the collection rebuilds its cache.
    TCollectionItem::BeforeDestruction();
}

// Nil when the item belongs to no collection or to one of another class.
TKorvaneMeshInstances* TKorvaneMeshInstance::Instances() const
{
    return dynamic_cast<TKorvaneMeshInstances*>(Collection());
}

void TKorvaneMeshInstance::SetDisplayName(const std::string& Value)
{
    FName = Value;
}

// The matrix is kept exactly as given; its decomposed parts are written with SetPointNoChange so
// no OnChange fires and MatrixChanged does not rebuild and overwrite it. The quaternion takes the
// decomposed rotation, and the centre and saved angles go back to zero.
void TKorvaneMeshInstance::SetTransform(const TMatrix3D& ATransform)
{
    FTransform = ATransform;
    TPoint3D position, scale, angles;
    TQuaternion3D rotation;
    DecomposeMatrix(ATransform, position, scale, rotation, angles, FScale->Point());
    FPosition->SetPointNoChange(position);
    FScale->SetPointNoChange(scale);
    FRotationCenter->SetPointNoChange(TPoint3D(0, 0, 0));
    FQuaternion = rotation;
    FRotationAngle->SetPointNoChange(angles);
    FSavedRotationAngle = TPoint3D(0, 0, 0);
    if (TKorvaneMeshInstances* instances = Instances()) instances->Changed();
}

// The matrix is rebuilt with an identity quaternion before the angles are cleared, so whatever the
// old angles, no rotation is left in it.
void TKorvaneMeshInstance::ResetRotationAngle()
{
    if (FUpdating > 0) return;
    FQuaternion = TQuaternion3D::Identity();
    MatrixChanged(this);
    FRotationAngle->SetPointNoChange(TPoint3D(0, 0, 0));
    FSavedRotationAngle = TPoint3D(0, 0, 0);
}

void TKorvaneMeshInstance::MatrixChanged(TObject*)
{
    // FUpdating is raised only by Assign, on the item it copies from; while it is above zero every
    // change handler returns at once.
    if (FUpdating > 0) return;
    // The factors are applied in the order scale, rotation, translation. Example: scale (2, 2, 2),
    // zero angles and position (1, 0, 0) give Scaling(2) * Translation(1, 0, 0).
    TMatrix3D m = TMatrix3D::Identity();
    if (Differs(FScale->Point(), TPoint3D(1, 1, 1), 1e-4f)) m = m * TMatrix3D::CreateScaling(FScale->Point());
    // With all angles within 1e-4 of zero the accumulated quaternion is dropped, so a later angle
    // edit counts from a clean zero rotation.
    if (!Differs(FRotationAngle->Point(), TPoint3D(0, 0, 0), 1e-4f)) {
        FSavedRotationAngle = TPoint3D(0, 0, 0);
        FQuaternion = TQuaternion3D::Identity();
    } else {
        const TMatrix3D r = FQuaternion.ToMatrix3D();
        const TPoint3D centre = FRotationCenter->Point();
        // Translating by -centre, rotating and translating back turns the rotation about the
        // centre rather than the origin; a centre within 1e-3 of the origin skips the two
        // translations.
        if (!Differs(centre, TPoint3D(0, 0, 0), 1e-3f)) m = m * r;
        else m = m * TMatrix3D::CreateTranslation(-centre) * r * TMatrix3D::CreateTranslation(centre);
    }
    if (Differs(FPosition->Point(), TPoint3D(0, 0, 0), 1e-3f)) m = m * TMatrix3D::CreateTranslation(FPosition->Point());
    FTransform = m;
    if (TKorvaneMeshInstances* instances = Instances()) instances->Changed();
}

// Each axis adds only its change since the saved angles, taken modulo 360. Example: saved X 350,
// new X 10: NormalizeInstanceAngle(-340) = 20, so the quaternion turns a further 20 degrees about
// X and X is stored as 10.
void TKorvaneMeshInstance::RotationChanged(TObject*)
{
    if (FUpdating > 0) return;
    const TPoint3D angles = FRotationAngle->Point();
    TPoint3D normalised = angles;
    bool changed = false;
    for (int axis = 0; axis < 3; ++axis) {
        const float delta = NormalizeInstanceAngle(angles[axis] - FSavedRotationAngle[axis]);
        if (delta == 0) continue;
        FQuaternion = FQuaternion * TQuaternion3D::Create(Axes[axis], DegToRad(delta));
        normalised[axis] = NormalizeInstanceAngle(angles[axis]);
        changed = true;
    }
    // When no axis moved, nothing is saved or rebuilt.
    if (!changed) return;
    // The saved angles keep the raw values and the shown angles the normalised ones; since
    // differences are taken modulo 360 the two agree. Example: 370 is shown as 10, and a later 20
    // gives NormalizeInstanceAngle(20 - 370) = 10.
    FSavedRotationAngle = angles;
    FRotationAngle->SetPointNoChange(normalised);
    MatrixChanged(this);
}

// The one-axis form of RotationChanged: the same modulo-360 change is added for AAxis only, then
// the matrix is rebuilt before the shown angle is normalised.
void TKorvaneMeshInstance::RotationAxisChanged(int AAxis)
{
    if (FUpdating > 0) return;
    const float angle = FRotationAngle->Point()[AAxis];
    const float delta = NormalizeInstanceAngle(angle - FSavedRotationAngle[AAxis]);
    if (delta == 0) return;
    FQuaternion = FQuaternion * TQuaternion3D::Create(Axes[AAxis], DegToRad(delta));
    FSavedRotationAngle[AAxis] = angle;
    MatrixChanged(this);
    TPoint3D stored = FRotationAngle->Point();
    stored[AAxis] = NormalizeInstanceAngle(angle);
    FRotationAngle->SetPointNoChange(stored);
}

// Copies the matrix, every part, the quaternion and the saved angles without change events; the
// source then rebuilds its own matrix from its parts and notifies its collection. Any other source
// goes to the item base's Assign.
void TKorvaneMeshInstance::Assign(const TPersistent* Source)
{
    const auto* src = dynamic_cast<const TKorvaneMeshInstance*>(Source);
    if (!src) {
        TCollectionItem::Assign(Source);
        return;
    }
    auto* source = const_cast<TKorvaneMeshInstance*>(src);
    ++source->FUpdating;
    FTransform = src->FTransform;
    FPosition->SetPointNoChange(src->FPosition->Point());
    FQuaternion = src->FQuaternion;
    FRotationAngle->SetPointNoChange(src->FRotationAngle->Point());
    FSavedRotationAngle = src->FSavedRotationAngle;
    FScale->SetPointNoChange(src->FScale->Point());
    FRotationCenter->SetPointNoChange(src->FRotationCenter->Point());
    --source->FUpdating;
    source->MatrixChanged(source);
    // This instance's own collection must draw the copied matrix too.
    if (TKorvaneMeshInstances* instances = Instances(); instances && instances != source->Instances())
        instances->Changed();
}

// ---------------------------------------------------------------- TKorvaneMeshInstances

KORVANE_IMPLEMENT_CLASS(TKorvaneMeshInstances, "Korvane.MeshInstances")

TKorvaneMeshInstances::TKorvaneMeshInstances(TKorvaneMesh* AOwner)
    : TOwnedCollection(AOwner, TKorvaneMeshInstance::StaticClass())
{
}

// Any item change rebuilds the whole cache.
void TKorvaneMeshInstances::Update(TCollectionItem*)
{
    Changed();
}

// Clearing the flag first makes UpdateInstanceCache rebuild instead of returning early.
void TKorvaneMeshInstances::Changed()
{
    FCacheUpdated = false;
    UpdateInstanceCache();
}

// Cache layout: element 0 is the identity for the mesh itself and item i sits at i + 1, so two
// items give three matrices. The rebuild replaces the whole cache, so raw instances added without
// items do not survive it. Sub-meshes are not updated while the owner mesh is being destroyed.
void TKorvaneMeshInstances::UpdateInstanceCache()
{
    if (FCacheUpdated) return;
    FCachedInstances.assign(size_t(Count()) + 1, TMatrix3D::Identity());
    for (int i = 0; i < Count(); ++i) FCachedInstances[size_t(i) + 1] = Items(i)->Transform();
    FCacheUpdated = true;
    if (auto* mesh = dynamic_cast<TKorvaneMesh*>(GetOwner()); mesh && !mesh->Destroying())
        mesh->UpdateChildInstanceCaches(TMatrix3D::Identity(), FCachedInstances);
}

// Used for a sub-mesh: the cache takes the parent's list as a whole, each matrix followed by
// ABaseTransform, including the identity at element 0.
void TKorvaneMeshInstances::UpdateInstanceCache(const TMatrix3D& ABaseTransform,
                                                const std::vector<TMatrix3D>& AInstances)
{
    FCachedInstances.resize(AInstances.size());
    for (size_t i = 0; i < AInstances.size(); ++i) FCachedInstances[i] = AInstances[i] * ABaseTransform;
    FCacheUpdated = true;
}

// Returns a copy, so later edits of the cache do not reach the caller.
std::vector<TMatrix3D> TKorvaneMeshInstances::ToArray()
{
    if (!FCacheUpdated) UpdateInstanceCache();
    return FCachedInstances;
}

// An empty cache gets the identity first, so a draw always has at least one matrix, the mesh
// itself.
const TMatrix3D* TKorvaneMeshInstances::CachedInstancesPtr()
{
    if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D::Identity());
    return FCachedInstances.data();
}

int TKorvaneMeshInstances::CachedInstancesCount()
{
    if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D::Identity());
    return int(FCachedInstances.size());
}

// Index 0 is the mesh itself and index i + 1 is item i.
TMatrix3D TKorvaneMeshInstances::GetInstance(int AIndex) const
{
    if (AIndex < 0 || size_t(AIndex) >= FCachedInstances.size())
        throw Exception("failed to get instance transformation - invalid instance index");
    return FCachedInstances[size_t(AIndex)];
}

// Writes the cache only; the item keeps its own parts, so the next rebuild from the items replaces
// this value.
void TKorvaneMeshInstances::SetInstance(int AIndex, const TMatrix3D& AValue)
{
    if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D::Identity());
    if (AIndex < 0 || size_t(AIndex) >= FCachedInstances.size())
        throw Exception("failed to set instance transformation - invalid instance index");
    FCachedInstances[size_t(AIndex)] = AValue;
}

// With an item, the result is the item index, one less than its place in the cache. Without one,
// the matrix is appended after making sure element 0 exists, and the cache is marked built so
// ToArray keeps it: on an empty cache the result is [identity, ATransform] and index 1.
int TKorvaneMeshInstances::AddInstance(const TMatrix3D& ATransform, bool ACreateItem, const std::string& AName)
{
    if (ACreateItem) {
        auto* item = static_cast<TKorvaneMeshInstance*>(Add());
        item->SetTransform(ATransform);
        item->SetDisplayName(AName);
        return item->Index();
    }
    FCacheUpdated = true;
    if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D::Identity());
    FCachedInstances.push_back(ATransform);
    return int(FCachedInstances.size()) - 1;
}

// With items, AIndex counts items and the cache is rebuilt; only without items does it count cache
// entries.
bool TKorvaneMeshInstances::DeleteInstance(int AIndex)
{
    if (Count() > 0) {
        if (AIndex < 0 || AIndex >= Count()) return false;
        Delete(AIndex);
        Changed();
        return true;
    }
    if (AIndex < 0 || size_t(AIndex) >= FCachedInstances.size()) return false;
    // Element 0 is the mesh itself: it stays, as the identity.
    if (AIndex == 0) FCachedInstances[0] = TMatrix3D::Identity();
    else FCachedInstances.erase(FCachedInstances.begin() + AIndex);
    return true;
}

// Removes every item and leaves a cache holding only the mesh's own identity, marked built.
void TKorvaneMeshInstances::ClearInstances()
{
    Clear();
    FCachedInstances.assign(1, TMatrix3D::Identity());
    FCacheUpdated = true;
}

// ---------------------------------------------------------------- read-only collection items

KORVANE_IMPLEMENT_CLASS(TKorvaneReadOnlyCollection, "Korvane.MeshInstances")
KORVANE_IMPLEMENT_CLASS(TKorvaneMeshMaterialCollectionItem, "Korvane.MeshInstances")
KORVANE_IMPLEMENT_CLASS(TKorvaneMeshBehaviourCollectionItem, "Korvane.MeshInstances")
KORVANE_IMPLEMENT_CLASS(TKorvaneMeshCollectionItem, "Korvane.MeshInstances")
KORVANE_IMPLEMENT_CLASS(TKorvaneMeshMaterialCollection, "Korvane.MeshInstances")
KORVANE_IMPLEMENT_CLASS(TKorvaneMeshBehaviourCollection, "Korvane.MeshInstances")
KORVANE_IMPLEMENT_CLASS(TKorvaneMeshCollection, "Korvane.MeshInstances")

std::string TKorvaneMeshMaterialCollectionItem::DisplayName() const
{
    // Empty when the material is unset or was freed (Notification sets it to nil).
    return FMaterial ? FMaterial->Name() : std::string();
}

void TKorvaneMeshMaterialCollectionItem::Assign(const TPersistent* Source)
{
    if (const auto* src = dynamic_cast<const TKorvaneMeshMaterialCollectionItem*>(Source)) FMaterial = src->FMaterial;
    else TCollectionItem::Assign(Source);
}

std::string TKorvaneMeshBehaviourCollectionItem::DisplayName() const
{
    if (!FBehaviour) return std::string();
    // A behaviour with an empty name is shown by its unique ID.
    return FBehaviour->Name().empty() ? FBehaviour->UniqueID() : FBehaviour->Name();
}

void TKorvaneMeshBehaviourCollectionItem::Assign(const TPersistent* Source)
{
    if (const auto* src = dynamic_cast<const TKorvaneMeshBehaviourCollectionItem*>(Source)) FBehaviour = src->FBehaviour;
    else TCollectionItem::Assign(Source);
}

std::string TKorvaneMeshCollectionItem::DisplayName() const
{
    if (!FMesh) return std::string();
    return FMesh->Name().empty() ? FMesh->QualifiedName() : FMesh->Name();
}

void TKorvaneMeshCollectionItem::Assign(const TPersistent* Source)
{
    if (const auto* src = dynamic_cast<const TKorvaneMeshCollectionItem*>(Source)) FMesh = src->FMesh;
    else TCollectionItem::Assign(Source);
}

// ---------------------------------------------------------------- read-only collections

TKorvaneMeshMaterialCollection::TKorvaneMeshMaterialCollection(TKorvaneMesh* AOwner)
    : TKorvaneReadOnlyCollection(AOwner, TKorvaneMeshMaterialCollectionItem::StaticClass())
{
}

// A linear search by pointer; Fill uses it to add each material only once.
bool TKorvaneMeshMaterialCollection::MaterialExists(const TMaterialSource* AMaterial) const
{
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Material() == AMaterial) return true;
    return false;
}

// Depth-first, the mesh before its sub-meshes, so a material shared by several meshes is listed
// once, at the place it is first met.
void TKorvaneMeshMaterialCollection::Fill(TKorvaneMeshMaterialCollection* ACollection, TKorvaneMesh* AMesh)
{
    if (TMaterialSource* source = AMesh->MaterialSource(); source && !ACollection->MaterialExists(source))
        static_cast<TKorvaneMeshMaterialCollectionItem*>(ACollection->Add())->SetMaterial(source);
    for (TKorvaneMesh* sub : AMesh->Meshes()) Fill(ACollection, sub);
}

// The scope guard calls EndUpdate even when Fill raises, so the collection is never left in an
// update.
void TKorvaneMeshMaterialCollection::Update(TKorvaneMeshMaterialCollection* ACollection, TKorvaneMesh* AMesh)
{
    if (!ACollection || !AMesh) return;
    ACollection->BeginUpdate();
    TScopeGuard endUpdate([ACollection] { ACollection->EndUpdate(); });
    ACollection->Clear();
    Fill(ACollection, AMesh);
}

// A freed material's item stays in the list with a nil material instead of being deleted; its
// DisplayName is then empty.
void TKorvaneMeshMaterialCollection::Notification(TComponent* AComponent, TOperation AOperation)
{
    if (AOperation != opRemove) return;
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Material() == AComponent) Items(i)->SetMaterial(nullptr);
}

TKorvaneMeshBehaviourCollection::TKorvaneMeshBehaviourCollection(TKorvaneMesh* AOwner)
    : TKorvaneReadOnlyCollection(AOwner, TKorvaneMeshBehaviourCollectionItem::StaticClass())
{
}

bool TKorvaneMeshBehaviourCollection::BehaviourExists(const TKorvaneMaterialBehaviour* ABehaviour) const
{
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Behaviour() == ABehaviour) return true;
    return false;
}

// Only a source whose material is a default material contributes behaviours; items without a
// behaviour are skipped and duplicates listed once.
void TKorvaneMeshBehaviourCollection::Fill(TKorvaneMeshBehaviourCollection* ACollection, TKorvaneMesh* AMesh)
{
    // The behaviours live with the default material of the mesh's source.
    if (auto* material = dynamic_cast<TKorvaneDefaultMaterial*>(TMaterialSource::ValidMaterial(AMesh->MaterialSource())))
        if (TKorvaneMaterialBehaviourCollection* behaviours = material->Behaviours())
            for (int i = 0; i < behaviours->Count(); ++i) {
                TKorvaneMaterialBehaviour* behaviour = behaviours->Items(i)->Behaviour();
                if (!behaviour || ACollection->BehaviourExists(behaviour)) continue;
                static_cast<TKorvaneMeshBehaviourCollectionItem*>(ACollection->Add())->FBehaviour = behaviour;
            }
    for (TKorvaneMesh* sub : AMesh->Meshes()) Fill(ACollection, sub);
}

void TKorvaneMeshBehaviourCollection::Update(TKorvaneMeshBehaviourCollection* ACollection, TKorvaneMesh* AMesh)
{
    if (!ACollection || !AMesh) return;
    ACollection->BeginUpdate();
    TScopeGuard endUpdate([ACollection] { ACollection->EndUpdate(); });
    ACollection->Clear();
    Fill(ACollection, AMesh);
}

void TKorvaneMeshBehaviourCollection::Notification(TComponent* AComponent, TOperation AOperation)
{
    if (AOperation != opRemove) return;
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->FBehaviour == AComponent) Items(i)->FBehaviour = nullptr;
}

TKorvaneMeshCollection::TKorvaneMeshCollection(TKorvaneMesh* AOwner)
    : TKorvaneReadOnlyCollection(AOwner, TKorvaneMeshCollectionItem::StaticClass())
{
}

bool TKorvaneMeshCollection::MeshExists(const TKorvaneMesh* AMesh) const
{
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Mesh() == AMesh) return true;
    return false;
}

void TKorvaneMeshCollection::Update(TKorvaneMeshCollection* ACollection, TKorvaneMesh* AMesh)
{
    // Returns while the collection is already being updated, so a rebuild started from within a
    // rebuild does nothing. Unlike the other two lists, only the direct sub-meshes are listed.
    if (!ACollection || !AMesh || ACollection->UpdateCount() > 0) return;
    ACollection->BeginUpdate();
    TScopeGuard endUpdate([ACollection] { ACollection->EndUpdate(); });
    ACollection->Clear();
    for (TKorvaneMesh* sub : AMesh->Meshes())
        if (sub && !ACollection->MeshExists(sub))
            static_cast<TKorvaneMeshCollectionItem*>(ACollection->Add())->SetMesh(sub);
}

// As with materials and behaviours, a freed mesh leaves its item with a nil mesh rather than
// removing it.
void TKorvaneMeshCollection::Notification(TComponent* AComponent, TOperation AOperation)
{
    if (AOperation != opRemove) return;
    for (int i = 0; i < Count(); ++i)
        if (static_cast<TComponent*>(Items(i)->Mesh()) == AComponent) Items(i)->SetMesh(nullptr);
}

} // namespace korvane
