/*
 * Defines the skin side of a model: controllers that tie a skin to a target transform, armatures
 * that own joint trees, joint references that carry per-vertex weights and inverse bind matrices,
 * and vertex-joint lists built from a target mesh. A controller's FromJSON creates its skin. The
 * skin's ReadSkin then looks up each named joint in the model through ModelDefServices and links
 * one reference per joint, plus stand-alone references for the skeleton roots. Afterwards the
 * controller registers with the armature of each skeleton joint. Armatures read their joint tree
 * in FromJSON and look up their controllers by Id in LateResolveFromJSON. GenerateVertexJoints
 * makes a list of rest positions, and ApplyVertexJointsRelation fills it with joint weights,
 * following the mesh's vertex index map when source vertices are split.
 */
#include "Korvane.DefTypes.Skin.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>

#include "Korvane.DefTypes.Meta.h"
#include "Platform.Bitmaps.h"
#include "Platform.IOUtils.h"
#include "Platform.Log.h"

namespace korvane {

namespace {

// Used for the joint's "Parent": a JSON null stands for no definition, where IdOf would write an
// empty string.
std::unique_ptr<TJSONValue> IdOrNull(const TCustomDef* ADef)
{
    if (ADef) return std::make_unique<TJSONString>(ADef->Id());
    return std::make_unique<TJSONNull>();
}

// Gives an empty string for nullptr, so ToJSON writes "" for a missing Target, Joint or
// Controller.
std::string IdOf(const TCustomDef* ADef) { return ADef ? ADef->Id() : std::string(); }

// The vertex count of a mesh's vertex source; 0 without one.
int VertexCount(const TMeshDef& AMesh)
{
    const TVertexBuffer* source = AMesh.GetVertexSource();
    return source ? source->Length() : 0;
}

// A file name made of an Id: path delimiters and drive marks would let the Id
// choose another folder.
std::string FileNameOfId(const std::string& AId)
{
    // Traced example: "../a:b" becomes ".._a_b". Only a name that is exactly "." or ".." is
    // replaced whole, so ".." becomes "_".
    std::string name = AId;
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\' || c == ':'; }, '_');
    if (name == "." || name == "..") name = "_";
    return name;
}

// Every weight entry of the linked references that names one vertex.
struct TWeightEntry {
    // The reference that holds the weight; its Indices and Weights arrays are read at Position.
    TJointRefDef* Ref;
    // The index within the reference's Indices and Weights arrays, not a vertex number.
    size_t Position;
};
using TWeightEntries = std::unordered_map<int64_t, std::vector<TWeightEntry>>;

// Groups the entries by vertex. Example: reference A with Indices {3,5} and reference B with {3}
// give 3 -> [(A,0),(B,0)] and 5 -> [(A,1)]. A reference with fewer weights than indices raises, so
// Weights()[Position] is always in range; extra weights are never read.
TWeightEntries CollectWeights(const TSkinDef::TJointRefList& ALinked)
{
    TWeightEntries entries;
    for (const auto& ref : ALinked) {
        const auto& indices = ref->Indices();
        if (ref->Weights().size() < indices.size())
            throw Exception(Format("joint reference %s holds %d weights for %d vertices", ref->Id(),
                                   int64_t(ref->Weights().size()), int64_t(indices.size())));
        for (size_t k = 0; k < indices.size(); ++k) entries[indices[k]].push_back({ref.get(), k});
    }
    return entries;
}

// A vertex with no entry sums to 0.
float WeightSum(const TWeightEntries& AEntries, int64_t AVertex)
{
    float sum = 0;
    if (const auto it = AEntries.find(AVertex); it != AEntries.end())
        for (const TWeightEntry& e : it->second) sum += e.Ref->Weights()[e.Position];
    return sum;
}

// The tolerance is inclusive: a difference equal to AEpsilon still counts as the same value.
bool SameValue(double A, double B, double AEpsilon) { return std::fabs(A - B) <= AEpsilon; }

} // namespace

namespace units {
void DefTypesSkinInitialize()
{
    RegisterClasses({TControllerDef::StaticClass(), TSkinDef::StaticClass(), TJointDef::StaticClass(),
                     TJointRefDef::StaticClass(), TArmatureDef::StaticClass(), TVertexJointsList::StaticClass()});
}
} // namespace units

KORVANE_IMPLEMENT_CLASS(TControllerDef, DefTypesUnitName)
KORVANE_IMPLEMENT_CLASS(TJointRefDef, DefTypesUnitName)
KORVANE_IMPLEMENT_CLASS(TVertexJointsList, DefTypesUnitName)

TClass TSkinDef::StaticClass()
{
    // A function-local static, so the class info is built once, on first use, and shared by every
    // caller.
    static const TChildDefClassInfo<TSkinDef> info;
    return &info;
}

TClass TJointDef::StaticClass()
{
    static const TChildDefClassInfo<TJointDef> info;
    return &info;
}

TClass TArmatureDef::StaticClass()
{
    static const TChildDefClassInfo<TArmatureDef> info;
    return &info;
}

// ---- TControllerDef ----

TControllerDef::TControllerDef(TTransformDef* ATarget) : FTarget(ATarget) {}

// The target is only referred to and is just forgotten here; the skin is held by FSkin and
// released with it.
TControllerDef::~TControllerDef()
{
    FTarget = nullptr;
    FSkin.reset();
}

void TControllerDef::SetSkin(TSkinDef* AValue)
{
    // Setting the pointer already held does nothing; resetting to the same pointer would release
    // the very skin being kept.
    if (AValue != FSkin.get()) FSkin.reset(AValue);
}

TJointRefDef* TControllerDef::GetJointRef(const std::string& AId) const
{
    // Both overloads raise when there is no skin, so a nullptr result always means the skin has no
    // reference for that joint.
    if (!FSkin) throw Exception(Format("controller %s has no skin", Id()));
    return FSkin->GetJointRef(AId);
}

TJointRefDef* TControllerDef::GetJointRef(const TJointDef* AJoint) const
{
    if (!FSkin) throw Exception(Format("controller %s has no skin", Id()));
    return FSkin->GetJointRef(AJoint);
}

int64_t TControllerDef::GetSize() const { return TCustomDef::GetSize() + (FSkin ? FSkin->GetSize() : 0); }

std::unique_ptr<TJSONObject> TControllerDef::ToJSON() const
{
    auto obj = TCustomDef::ToJSON();
    // The target goes out as its Id (an empty string without one); the skin is nested whole, or
    // null.
    obj->AddPair("Target", IdOf(FTarget));
    if (FSkin) obj->AddPair("Skin", FSkin->ToJSON());
    else obj->AddPair("Skin", std::make_unique<TJSONNull>());
    return obj;
}

void TControllerDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    // Only an object value creates a skin, and SetSkin releases any skin held before; any other
    // kind of value leaves the current skin as it is.
    if (const TJSONValue* skin = AValue.GetValue("Skin"))
        if (const auto* object = skin->TryAs<TJSONObject>()) {
            SetSkin(new TSkinDef(this));
            FSkin->FromJSON(AModel, *object);
        }
    if (!FSkin) return;
    // Registers this controller with the armature of every skeleton root joint. Because
    // AddController drops duplicates, several roots in one armature register the controller once.
    for (const TJointRefDef* skeleton : FSkin->Skeletons())
        if (TJointDef* joint = skeleton->Joint())
            if (TArmatureDef* armature = joint->Armature()) armature->AddController(this);
}

// ---- TJointDef ----

TJointDef::TJointDef(TArmatureDef* AArmature) : TTransformDef(AArmature)
{
    // A per-armature counter that only grows: the first joint made for a fresh armature gets 1,
    // the next 2, and so on, whether or not the joint is kept later.
    if (AArmature) FArmatureIndex = ++AArmature->FJointsCount;
}

// The parent is only a reference; the children are owned by FJoints and are freed with it.
TJointDef::~TJointDef()
{
    FParent = nullptr;
    FJoints.reset();
    SetOwnerRef(nullptr);
}

// Raises EInvalidCast when the owner is something other than an armature, whereas GetModel quietly
// gives nullptr in that case.
TArmatureDef* TJointDef::Armature() const
{
    TCustomDef* owner = GetOwnerRef();
    if (!owner) return nullptr;
    auto* armature = dynamic_cast<TArmatureDef*>(owner);
    if (!armature) throw EInvalidCast();
    return armature;
}

void TJointDef::SetArmature(TArmatureDef* AValue) { SetOwnerRef(AValue); }

bool TJointDef::AddJoint(TJointDef* AJoint)
{
    // Wrapped first, so a joint that is rejected (null, or an Id already among the siblings) is
    // freed when the function returns false.
    TOwned<TJointDef> joint(AJoint);
    if (!FJoints) FJoints = std::make_unique<TJointMap>();
    if (!joint || FJoints->count(joint->Id())) return false;
    // The Id is copied before the move, because joint is empty afterwards.
    const std::string id = joint->Id();
    FJoints->emplace(id, std::move(joint));
    return true;
}

// Depth first: each child's Id is checked, then its subtree, before the next sibling. This joint's
// own Id is never compared, so TArmatureDef::FindJointById checks the root itself.
TJointDef* TJointDef::FindJointById(std::string_view AId) const
{
    if (!FJoints) return nullptr;
    for (const auto& [id, child] : *FJoints) {
        if (id == AId) return child.get();
        if (TJointDef* found = child->FindJointById(AId)) return found;
    }
    return nullptr;
}

// Counts every descendant, but not this joint.
int TJointDef::JointsCount() const
{
    if (!FJoints) return 0;
    int count = 0;
    for (const auto& [id, child] : *FJoints) count += 1 + child->JointsCount();
    return count;
}

TModelDef* TJointDef::GetModel() const
{
    const auto* armature = dynamic_cast<const TArmatureDef*>(GetOwnerRef());
    return armature ? armature->GetModel() : nullptr;
}

// Multiplies the joint's own Transform with its parent's global transformation, which is evaluated
// recursively up to a joint with no parent. The parent chain must end, or the recursion never
// stops.
TMatrix3D TJointDef::EvaluateGlobalTransformation() const
{
    if (!FParent) return Transform();
    return Transform() * FParent->EvaluateGlobalTransformation();
}

int64_t TJointDef::GetSize() const
{
    int64_t size = TTransformDef::GetSize();
    // A size estimate: the map object itself plus a fixed 8 bytes per child.
    if (FJoints) size += static_cast<int64_t>(sizeof(TJointMap)) + 8 * static_cast<int64_t>(FJoints->size());
    return size;
}

std::unique_ptr<TJSONObject> TJointDef::ToJSON() const
{
    auto obj = TTransformDef::ToJSON();
    obj->AddPair("Parent", IdOrNull(FParent));
    // "Joints" is written only when a child map exists; the children are nested recursively.
    if (FJoints) {
        auto joints = std::make_unique<TJSONArray>();
        for (const auto& [id, child] : *FJoints) joints->Add(child->ToJSON());
        obj->AddPair("Joints", std::move(joints));
    }
    return obj;
}

// Reads this joint's own fields first, then one child for each element of "Joints".
void TJointDef::FromJSONTree(TModelDef* AModel, const TJSONObject& AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    const TJSONArray* joints = JSONGetArray(AValue, "Joints");
    if (!joints) return;
    // Every child is made for this joint's armature, so each one takes the next armature index.
    // Armature() may raise EInvalidCast.
    for (const auto& element : *joints) {
        const auto& object = element->As<TJSONObject>();
        // Ours only once added: a failed reading frees it.
        TOwned<TJointDef> child(new TJointDef(Armature()));
        // The parent is set before the child reads itself, so the child's own subtree can already
        // reach its ancestors.
        child->SetParent(this);
        child->FromJSONTree(AModel, object);
        // A child whose Id is already taken among its siblings is dropped together with its
        // subtree; the armature index it took is not reused.
        AddJoint(child.release());
    }
}

// ---- TJointRefDef ----

TJointRefDef::TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
    : FIsStandalone(AIsStandalone), FJoint(AJoint), FController(AController)
{
    // The Id is copied from the joint once, here; a later rename of the joint is not followed. A
    // reference without a joint keeps its default Id.
    if (AJoint) SetId(AJoint->Id());
}

TTransformDef* TJointRefDef::Target() const { return FController ? FController->Target() : nullptr; }

// Adds this reference's joint and weight to the vertices of AVertices. Without a vertex index map,
// Indices are list positions. With a map, Indices are source vertices that are expanded to their
// final vertices. Example: with 7 -> {7,12,13} and 13 items in the list, the weight goes to items
// 7 and 12, and 13 is skipped.
void TJointRefDef::ApplyToVertexJoints(TVertexJointsList* AVertices, const TMeshDef& AMesh,
                                       const char* APrefix) const
{
    if (!AVertices) return;
    const int count = AVertices->Count();
    // Checked before the loop, so FWeights[k] is in range for every k.
    if (FWeights.size() < FIndices.size())
        throw Exception(Format("%sjoint %s holds %d weights for %d vertices", APrefix, Id(),
                               int64_t(FWeights.size()), int64_t(FIndices.size())));
    const TVertexIndexMap* map = AMesh.VertexIndexMap();
    for (size_t k = 0; k < FIndices.size(); ++k) {
        const int32_t v = FIndices[k];
        // An empty map counts as no map, so indices are taken as list positions.
        if (!map || map->Count() == 0) {
            if (v < 0 || v >= count)
                throw Exception(Format("%sinvalid index on TVertexJointsList (%d / %d", APrefix, v, count));
            AVertices->GetItemPtr(v)->Add(FJoint, FWeights[k]);
            continue;
        }
        // A source vertex split into several final vertices moves them all;
        // final indices beyond the list are not this list's.
        if (v < 0) continue;
        // A source vertex that is missing from the map, or negative, adds nothing.
        if (const auto* split = map->Find(static_cast<uint32_t>(v)))
            for (uint32_t u : *split)
                if (u < static_cast<uint32_t>(count)) AVertices->GetItemPtr(int(u))->Add(FJoint, FWeights[k]);
    }
}

// Storing a matrix always marks it as available; ApplyBindPose with no skin is what clears the
// mark.
void TJointRefDef::SetInvBindMatrix(const TMatrix3D& AValue)
{
    FInvBindMatrix = AValue;
    FInvBindMatAvail = true;
}

// Compares joint pointers with the skin's skeleton roots, not Ids.
bool TJointRefDef::IsSkeletonRoot(const TSkinDef* ASkin) const
{
    if (!ASkin) throw Exception("armature parameter expected - parameter is empty");
    for (const TJointRefDef* skeleton : ASkin->Skeletons())
        if (skeleton->Joint() == FJoint) return true;
    return false;
}

TMatrix3D TJointRefDef::EvaluateGlobalTransformation() const
{
    return FJoint ? FJoint->EvaluateGlobalTransformation() : TMatrix3D::Identity();
}

// Both arrays get ALength zeros (a negative length counts as 0), and the limits are emptied.
void TJointRefDef::ClearWeightsAndIndices(int ALength)
{
    const size_t length = static_cast<size_t>(std::max(ALength, 0));
    FWeights.assign(length, 0.0f);
    FIndices.assign(length, 0);
    FLowerLimit.clear();
    FUpperLimit.clear();
}

// Keeps the existing entries and pads with zeros or cuts off the end; the limits are left as they
// are.
void TJointRefDef::AdjustLengthOfWeightsAndIndices(int ALength)
{
    const size_t length = static_cast<size_t>(std::max(ALength, 0));
    FWeights.resize(length, 0.0f);
    FIndices.resize(length, 0);
}

// With no skin, resets the matrix to identity and clears the availability mark.
void TJointRefDef::ApplyBindPose(const TSkinDef* ASkin)
{
    if (!ASkin) {
        FInvBindMatrix = TMatrix3D::Identity();
        FInvBindMatAvail = false;
        return;
    }
    // Searches by this reference's Id, not by its joint. Two linked references with the same Id
    // therefore both take the pose at the first one's position.
    const int index = ASkin->GetJointIndex(Id());
    if (index < 0) {
        Log::d("failed to apply bind pose - joint %s in linked list not found", Id());
        return;
    }
    // When lookup fails, a message is logged and the previous matrix and mark are kept.
    const auto& poses = ASkin->BindPoses();
    if (static_cast<size_t>(index) >= poses.size()) {
        Log::d("failed to apply bind pose - no bind pose for joint %s (%d / %d)", Id(), index, int64_t(poses.size()));
        return;
    }
    SetInvBindMatrix(poses[static_cast<size_t>(index)]);
}

// A size estimate: 4 bytes for every weight, index and limit entry.
int64_t TJointRefDef::GetSize() const
{
    return TCustomDef::GetSize() +
           4 * static_cast<int64_t>(FWeights.size() + FIndices.size() + FLowerLimit.size() + FUpperLimit.size());
}

std::unique_ptr<TJSONObject> TJointRefDef::ToJSON() const
{
    auto obj = TCustomDef::ToJSON();
    obj->AddPair("Joint", IdOf(FJoint));
    obj->AddPair("Controller", IdOf(FController));
    // The arrays go out as space-separated text, the form StringToSingleArray and
    // StringToIntegerArray read back.
    obj->AddPair("Weights", SingleArrayToString(FWeights, ' '));
    obj->AddPair("Indices", IntegerArrayToString(FIndices, ' '));
    obj->AddPair("LowerLimit", SingleArrayToString(FLowerLimit, ' '));
    obj->AddPair("UpperLimit", SingleArrayToString(FUpperLimit, ' '));
    obj->AddPair("InvBindMatrix", Matrix3DToString(FInvBindMatrix, nullptr, ' '));
    obj->AddPair("InvBindMatAvail", TJSONBool::Create(FInvBindMatAvail));
    return obj;
}

void TJointRefDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    // A key that is absent leaves the field's current value.
    const auto readSingles = [&](const char* AName, std::vector<float>& AField) {
        if (const TJSONValue* v = AValue.GetValue(AName)) AField = StringToSingleArray(v->Value());
    };
    // A weight that is no finite number would make every position it moves one.
    if (const TJSONValue* v = AValue.GetValue("Weights"))
        FWeights = StringToFiniteSingleArray(v->Value(), Format("joint reference %s: \"Weights\"", Id()));
    if (const TJSONValue* v = AValue.GetValue("Indices")) FIndices = StringToIntegerArray(v->Value());
    readSingles("LowerLimit", FLowerLimit);
    readSingles("UpperLimit", FUpperLimit);
    // An absent "InvBindMatrix" keeps the current matrix, but an absent "InvBindMatAvail" sets the
    // mark to false whatever it was.
    FInvBindMatrix = JSONGetMatrix3D(AValue, "InvBindMatrix", FInvBindMatrix);
    FInvBindMatAvail = JSONGetBoolean(AValue, "InvBindMatAvail", false);
    // Every influenced vertex needs its weight.
    if (FWeights.size() < FIndices.size())
        throw Exception(Format("joint reference %s: \"Weights\" holds %d values for %d \"Indices\"", Id(),
                               int64_t(FWeights.size()), int64_t(FIndices.size())));
}

// ---- TVertexJoints, TVertexJointsList ----

TVertexJoints TVertexJoints::Create(int) { return TVertexJoints(); }

// A linear search over JointsArray, comparing pointers.
bool TVertexJoints::JointExists(const TJointDef* AJoint) const
{
    return std::find(JointsArray.begin(), JointsArray.end(), AJoint) != JointsArray.end();
}

void TVertexJoints::Add(TJointDef* AJoint, float AWeight)
{
    // A joint already on the vertex is ignored along with its new weight, so the first weight
    // given for a joint is the one kept.
    if (JointExists(AJoint)) return;
    // A full vertex raises instead of dropping the extra joint.
    if (JointsCount >= MaxJointsPerVertex)
        throw Exception(
            "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a single vertex");
    JointsArray[JointsCount] = AJoint;
    WeightsArray[JointsCount] = AWeight;
    ++JointsCount;
}

// A negative capacity gives an empty list; the items are default-constructed, and the list gets
// its first revision.
TVertexJointsList::TVertexJointsList(TControllerDef* AController, int ACapacity)
    : FController(AController), FItems(static_cast<size_t>(std::max(ACapacity, 0)))
{
    Changed();
}

void TVertexJointsList::Changed()
{
    // Process-wide, so that a list made where a freed one was is not taken for it.
    static std::atomic<uint64_t> revisions{0};
    // Pre-increment on a shared atomic, so every call on any thread gets a number no list has had
    // before; the first one handed out is 1.
    FRevision = ++revisions;
}

// Counts as a change even when the caller only reads, because a writable pointer leaves the list.
// GenerateVertexJoints, for example, bumps the revision once per vertex.
PVertexJoints TVertexJointsList::GetItemPtr(int AIndex)
{
    const size_t index = CheckIndex(AIndex);
    Changed();
    return &FItems[index];
}

size_t TVertexJointsList::CheckIndex(int AIndex) const
{
    // The same bounds check serves GetItemPtr and SetItem, raising EListError.
    if (AIndex < 0 || AIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", AIndex));
    return static_cast<size_t>(AIndex);
}

void TVertexJointsList::SetItem(int AIndex, const TVertexJoints& AValue)
{
    // The revision is bumped only after a successful write; a bad index raises first.
    FItems[CheckIndex(AIndex)] = AValue;
    Changed();
}

void TVertexJointsList::Clear()
{
    FItems.clear();
    Changed();
}

// ---- TSkinDef ----

TSkinDef::TSkinDef(TControllerDef* AController)
    : TTransformDef(AController), FBindShapeMatrix(TMatrix3D::Identity())
{
}

TSkinDef::~TSkinDef()
{
    // Skeleton references go first: the stand-alone ones made by ReadSkin are freed here, while
    // the linked ones are released with FLinkedJoints.
    FreeSkeletons();
    FLinkedJoints.clear();
    SetOwnerRef(nullptr);
}

void TSkinDef::FreeSkeletons()
{
    std::vector<TJointRefDef*> skeletons;
    // FSkeletons is already empty while the references are freed, so nothing reached from Free
    // sees freed entries in it.
    skeletons.swap(FSkeletons);
    for (TJointRefDef* ref : skeletons)
        if (ref->IsStandalone()) ref->Free();
}

// Raises EInvalidCast on an owner that is not a controller; Target and SetTarget just do nothing
// in that case.
TControllerDef* TSkinDef::Controller() const
{
    TCustomDef* owner = GetOwnerRef();
    if (!owner) return nullptr;
    auto* controller = dynamic_cast<TControllerDef*>(owner);
    if (!controller) throw EInvalidCast();
    return controller;
}

TTransformDef* TSkinDef::Target() const
{
    const auto* controller = dynamic_cast<const TControllerDef*>(GetOwnerRef());
    return controller ? controller->Target() : nullptr;
}

void TSkinDef::SetTarget(TTransformDef* AValue)
{
    if (auto* controller = dynamic_cast<TControllerDef*>(GetOwnerRef())) controller->SetTarget(AValue);
}

TMeshDef* TSkinDef::TargetMesh() const { return dynamic_cast<TMeshDef*>(Target()); }

// Stores the reference's position in the list, and the list holds it from then on. Unlike the
// overload below, this one does not check for duplicates.
TJointRefDef* TSkinDef::LinkJoint(TJointRefDef* AJointRef)
{
    if (!AJointRef) return nullptr;
    AJointRef->FLinkIndex = static_cast<int>(FLinkedJoints.size());
    FLinkedJoints.emplace_back(AJointRef);
    return AJointRef;
}

TJointRefDef* TSkinDef::LinkJoint(TJointDef* AJoint, TJointRefDefClass ARefClass)
{
    // A joint that is linked already gives back its existing reference. Otherwise ARefClass, when
    // given, makes the new one; either way it is not stand-alone.
    if (TJointRefDef* existing = GetJointRef(AJoint)) return existing;
    auto* controller = dynamic_cast<TControllerDef*>(GetOwnerRef());
    TJointRefDef* ref =
        ARefClass ? ARefClass(AJoint, controller, false) : new TJointRefDef(AJoint, controller, false);
    return LinkJoint(ref);
}

// Compares the Id of each reference's joint, whereas GetJointIndex by Id compares each reference's
// own Id.
TJointRefDef* TSkinDef::GetJointRef(std::string_view AId) const
{
    for (const auto& ref : FLinkedJoints)
        if (ref->Joint() && ref->Joint()->Id() == AId) return ref.get();
    return nullptr;
}

TJointRefDef* TSkinDef::GetJointRef(const TJointDef* AJoint) const
{
    for (const auto& ref : FLinkedJoints)
        if (ref->Joint() == AJoint) return ref.get();
    return nullptr;
}

int TSkinDef::GetJointIndex(std::string_view AId) const
{
    for (size_t i = 0; i < FLinkedJoints.size(); ++i)
        if (FLinkedJoints[i]->Id() == AId) return static_cast<int>(i);
    return -1;
}

int TSkinDef::GetJointIndex(const TJointDef* AJoint) const
{
    for (size_t i = 0; i < FLinkedJoints.size(); ++i)
        if (FLinkedJoints[i]->Joint() == AJoint) return static_cast<int>(i);
    return -1;
}

// Grows the array so that AIndex is valid and never shrinks it. Example: AIndex 4 with 2 poses
// makes 5 poses; a negative index does nothing.
void TSkinDef::AdjustBindPosesArrayLength(int AIndex)
{
    if (AIndex >= 0 && FBindPoses.size() < static_cast<size_t>(AIndex) + 1) FBindPoses.resize(size_t(AIndex) + 1);
}

// Resizes in both directions; a negative count empties the array.
void TSkinDef::SetBindPosesArrayLength(int ACount) { FBindPoses.resize(static_cast<size_t>(std::max(ACount, 0))); }

// Any element that differs from the identity matrix by more than 1E-40 makes the result false, so
// this is in effect an exact comparison.
bool TSkinDef::BindShapeMatrixIsIdentity() const
{
    const TMatrix3D identity = TMatrix3D::Identity();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(double(FBindShapeMatrix.M[r][c]) - identity.M[r][c]) > 1E-40) return false;
    return true;
}

// Each linked reference looks up its pose by its own Id (see ApplyBindPose).
void TSkinDef::ApplyBindPoses()
{
    for (const auto& ref : FLinkedJoints) ref->ApplyBindPose(this);
}

// Example: "a, b, c"; an empty string when nothing is linked.
std::string TSkinDef::LinkedJointsToString() const
{
    std::string text;
    for (const auto& ref : FLinkedJoints) {
        if (!text.empty()) text += ", ";
        text += ref->Id();
    }
    return text;
}

void TSkinDef::GetSkeletonJointTransformations(std::vector<TMatrix3D>& AJointTransfArr,
                                               const TMatrix3D& ATransform) const
{
    const size_t count = FLinkedJoints.size();
    // Entry i belongs to linked joint i, so the bind poses and the output must each hold at least
    // one entry per linked joint.
    if (FBindPoses.size() < count || AJointTransfArr.size() < count)
        throw Exception(Format("TSkinDef.GetSkeletonJointTransformations - %d linked joints, %d bind poses, %d entries",
                               int64_t(count), int64_t(FBindPoses.size()), int64_t(AJointTransfArr.size())));
    for (size_t i = 0; i < count; ++i) {
        const TJointDef* joint = FLinkedJoints[i]->Joint();
        const TMatrix3D local = joint ? joint->Transform() : TMatrix3D::Identity();
        // Uses the joint's own Transform rather than its global one, multiplied with the inverse
        // of its bind pose, then with ATransform.
        AJointTransfArr[i] = ATransform * (local * FBindPoses[i].Inverse());
    }
}

// The matrix parameter is not used. AMeshDef, when given, takes the place of the skin's target.
TVertexJointsList* TSkinDef::GenerateVertexJoints(const TMatrix3D&, TMeshDef* AMeshDef) const
{
    TTransformDef* target = AMeshDef ? AMeshDef : Target();
    if (!target) throw Exception(Format("missing target definition in skin `%s`", Id()));
    // A target that is no mesh, or has no vertex or index source, gives nullptr; only a missing
    // target raises.
    auto* mesh = dynamic_cast<TMeshDef*>(target);
    if (!mesh) return nullptr;
    const TVertexBuffer* vertices = mesh->GetVertexSource();
    if (!vertices || !mesh->GetIndexSource()) return nullptr;
    // The rest positions are the vertices as stored; the bind-shape matrix is
    // applied by whoever skins with them.
    const int n = vertices->Length();
    // A vertex source without positions raises: the list is freed then.
    auto list = MakeOwned<TVertexJointsList>(dynamic_cast<TControllerDef*>(GetOwnerRef()), n);
    // Normals are copied only when the vertex format has them; otherwise each item keeps its
    // default normal.
    const bool normals = vertices->HasFormat(TVertexFormat::Normal);
    for (int i = 0; i < n; ++i) {
        TVertexJoints& item = *list->GetItemPtr(i);
        item.Position = vertices->Vertices(i);
        if (normals) item.Normal = vertices->Normals(i);
    }
    // The caller owns the list. It holds positions only; ApplyVertexJointsRelation adds the
    // joints.
    return list.release();
}

void TSkinDef::ApplyVertexJointsRelation(TVertexJointsList* AVertices) const
{
    // Needs a controller owner and a list; without either, nothing happens.
    if (!dynamic_cast<TControllerDef*>(GetOwnerRef()) || !AVertices) return;
    for (const auto& ref : FLinkedJoints) {
        TTransformDef* target = ref->Target();
        // The first reference without a target logs and ends the whole pass; references before it
        // have already been applied.
        if (!target) {
            Log::d("TSkinDef.ApplyVertexJointsRelation - target not set for reference-joint %s", IdOf(ref->Joint()));
            return;
        }
        const auto* mesh = dynamic_cast<const TMeshDef*>(target);
        // A reference whose target is not a mesh is skipped.
        if (!mesh) continue;
        // Only the texts of the skin's own checks name it; a full record raises its own.
        ref->ApplyToVertexJoints(AVertices, *mesh, "TSkinDef.ApplyVertexJointsRelation - ");
    }
}

// Rescales each vertex's weights by the absolute value of their sum, so that they add up to 1.
// Example: 0.2 and 0.6 sum to 0.8 and become 0.25 and 0.75.
void TSkinDef::NormalizeJointVertexWeights(float AWeightTolerance)
{
    const TMeshDef* mesh = TargetMesh();
    // Nothing happens without a target mesh with vertices, a skeleton and linked joints.
    if (!mesh || VertexCount(*mesh) < 1 || FSkeletons.empty() || FLinkedJoints.empty()) return;
    TWeightEntries entries = CollectWeights(FLinkedJoints);

    const auto normalize = [&](int64_t v) {
        const auto it = entries.find(v);
        const auto fail = [&] {
            throw Exception(Format("TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex %d", v));
        };
        // A vertex with no weight at all cannot be normalised and raises.
        if (it == entries.end()) fail();
        if (it->second.size() > static_cast<size_t>(MaxJointsPerVertex))
            throw Exception(Format("TSkinDef.NormalizeJointVertexWeights: vertex %d has %d weights, more than %d", v,
                                   int64_t(it->second.size()), int64_t(MaxJointsPerVertex)));
        float sum = std::fabs(WeightSum(entries, v));
        // Sums already within tolerance are left untouched.
        if (SameValue(sum, 1.0, AWeightTolerance)) return;
        // A zero or non-finite sum would make the division meaningless, so it raises.
        if (!(sum > 0) || !std::isfinite(sum)) fail();
        // Writes straight into the references' weight arrays, through the positions gathered by
        // CollectWeights.
        for (const TWeightEntry& e : it->second) e.Ref->FWeights[e.Position] /= sum;
        // Checked again after dividing, so a vertex that still misses the tolerance raises.
        if (!SameValue(std::fabs(WeightSum(entries, v)), 1.0, AWeightTolerance)) fail();
    };

    // With a map, only the source vertices named as keys are normalised. Without one, every vertex
    // from 0 to the count must have weights.
    const TVertexIndexMap* map = mesh->VertexIndexMap();
    if (map && map->Count() > 0) {
        for (const auto& [key, split] : *map) normalize(key);
    } else {
        const int n = VertexCount(*mesh);
        for (int v = 0; v < n; ++v) normalize(v);
    }
}

// Returns 0 without a target, 4 when the target is not a mesh or has no vertices, 5 without
// skeletons and 6 without linked joints. Otherwise it tests each vertex: 0 within tolerance, 2
// outside it. The returned code is the one of the vertex tested last.
int TSkinDef::CheckMeshVerticesToBeAttachedCorrectly(float AWeightTolerance) const
{
    const TTransformDef* target = Target();
    if (!target) return 0;
    const auto* mesh = dynamic_cast<const TMeshDef*>(target);
    if (!mesh || VertexCount(*mesh) < 1) return 4;
    if (FSkeletons.empty()) return 5;
    if (FLinkedJoints.empty()) return 6;

    // Logs one vertex per call; code 0 logs nothing.
    const auto report = [](int64_t v, int code, float sum) {
        switch (code) {
        case 0:
            break;
        case 1:
            Log::d("vertex #%d - not attached to any joint (error = %d)", v, code);
            break;
        case 2:
            Log::d("vertex #%d - invalid weight = %n (error = %d)", v, double(sum), code);
            break;
        default:
            Log::d("vertex #%d - unknown error (error = %d)", v, code);
        }
    };
    try {
        const TWeightEntries entries = CollectWeights(FLinkedJoints);
        const auto test = [&](int64_t v) {
            const float sum = WeightSum(entries, v);
            const int code = SameValue(std::fabs(sum), 1.0, AWeightTolerance) ? 0 : 2;
            report(v, code, sum);
            return code;
        };
        const int n = VertexCount(*mesh);
        int result = 0;
        const TVertexIndexMap* map = mesh->VertexIndexMap();
        if (map && map->Count() > 0) {
            // Marks each final vertex that some source vertex maps to. Unmarked vertices are
            // logged with code 1 afterwards, which does not change the result.
            std::vector<bool> attached(static_cast<size_t>(n), false);
            for (const auto& [key, split] : *map) {
                for (uint32_t u : split) {
                    // A map entry beyond the vertex count raises, which the catch below turns into
                    // -1.
                    if (u >= static_cast<uint32_t>(n))
                        throw Exception(Format("vertex index map names vertex %d of %d", int64_t(u), int64_t(n)));
                    attached[u] = true;
                }
                result = test(key);
            }
            for (int v = 0; v < n; ++v)
                if (!attached[size_t(v)]) report(v, 1, 0);
        } else {
            for (int v = 0; v < n; ++v) result = test(v);
        }
        return result;
    } catch (const Exception& e) {
        Log::d("TSkinDef.CheckMeshVerticesToBeAttachedCorrectly(): unexpected exception for vertex - %s", e.Message());
        return -1;
    }
}

void TSkinDef::DrawJointWeights(const TJointRefDef* AJointRef, TBitmap* ABitmap) const
{
    const TMeshDef* mesh = TargetMesh();
    if (!AJointRef || !ABitmap || !mesh) return;
    const TVertexBuffer* vertices = mesh->GetVertexSource();
    // Cleared to opaque black before mapping, so the bitmap is blanked even when there are no
    // vertices or mapping fails.
    ABitmap->Clear(MakeAlphaColor(0, 0, 0, 255));
    TBitmapData data;
    if (!vertices || !ABitmap->Map(TMapAccess::Write, data)) return;
    // Unmaps on every way out of the function, including the raise for a bad vertex, which leaves
    // the bitmap partly drawn.
    TScopeGuard unmap([ABitmap, &data] { ABitmap->Unmap(data); });

    const int width = ABitmap->Width(), height = ABitmap->Height();
    const auto& indices = AJointRef->Indices();
    const auto& weights = AJointRef->Weights();
    // Pairs indices and weights up to the shorter of the two arrays.
    for (size_t k = 0; k < indices.size() && k < weights.size(); ++k) {
        const int32_t v = indices[k];
        if (v < 0 || v >= vertices->Length())
            throw Exception(Format("TSkinDef.DrawJointWeights - invalid vertex %d of %d", v, vertices->Length()));
        const TPointF uv = vertices->TexCoord0(v);
        // Rounds the coordinate to the nearest pixel and clamps it into the bitmap. Example: u =
        // 1.0 on 256 pixels gives 256, which is clamped to 255; a non-finite value gives 0.
        const auto pixel = [](float coord, int size) {
            const double scaled = std::nearbyint(double(coord) * size);
            return static_cast<int>(std::clamp(std::isfinite(scaled) ? scaled : 0.0, 0.0, double(size - 1)));
        };
        const int x = pixel(uv.X, width), y = pixel(uv.Y, height);
        // Example: weight 0.5 adds floor(127.5) = 127 to the red channel.
        double add = std::floor(double(weights[k]) * 255);
        add = std::isfinite(add) ? std::fmod(add, 256.0) : 0;
        // Negative weights wrap around. Example: -0.1 gives floor(-25.5) = -26, and fmod leaves
        // -26, which becomes 230.
        if (add < 0) add += 256;
        const TAlphaColor c = data.GetPixel(x, y);
        // Red wraps modulo 256 where several vertices share a pixel. Example: 127 + 153 = 280
        // gives 24.
        const auto red = static_cast<uint8_t>((RedOf(c) + static_cast<int>(add)) & 0xFF);
        data.SetPixel(x, y, MakeAlphaColor(red, GreenOf(c), BlueOf(c), AlphaOf(c)));
    }
}

// Does nothing without linked joints; no bitmap is made then.
void TSkinDef::SaveJointWeightMaps(const std::string& APath, int ASize) const
{
    if (FLinkedJoints.empty()) return;
    static constexpr int Sizes[] = {16, 32, 128, 256, 512, 1024, 2048, 4096};
    // Any size that is not in the list falls back to 256.
    if (std::find(std::begin(Sizes), std::end(Sizes), ASize) == std::end(Sizes)) ASize = 256;
    // One bitmap is reused for every joint; DrawJointWeights clears it each time.
    const TOwned<TBitmap> bitmap = MakeOwned<TBitmap>(ASize, ASize);
    const std::string folder = TPath::IncludeTrailingPathDelimiter(APath);
    for (const auto& ref : FLinkedJoints) {
        DrawJointWeights(ref.get(), bitmap.get());
        // The file name is the sanitised Id plus ".jpg", so references whose Ids sanitise to the
        // same name write the same file, and the last one stays.
        bitmap->SaveToFile(folder + FileNameOfId(ref->Id()) + ".jpg");
    }
}

void TSkinDef::CalculateInverseBindTransformMatrix(const TMatrix3D&) { throw Exception("TODO: not working yet!"); }

// A size estimate: the vector object, a fixed 8 bytes per linked reference and 64 per bind pose.
int64_t TSkinDef::GetSize() const
{
    return TTransformDef::GetSize() + static_cast<int64_t>(sizeof(FLinkedJoints)) +
           8 * static_cast<int64_t>(FLinkedJoints.size()) + 64 * static_cast<int64_t>(FBindPoses.size());
}

std::unique_ptr<TJSONObject> TSkinDef::ToJSON() const
{
    auto obj = TTransformDef::ToJSON();
    obj->AddPair("Controller", IdOf(dynamic_cast<const TControllerDef*>(GetOwnerRef())));
    auto linked = std::make_unique<TJSONArray>();
    for (const auto& ref : FLinkedJoints) linked->Add(ref->ToJSON());
    obj->AddPair("LinkedJoints", std::move(linked));
    auto skeletons = std::make_unique<TJSONArray>();
    // Skeletons go out as the Ids of their references, which are the joints' Ids.
    for (const TJointRefDef* ref : FSkeletons) skeletons->Add(ref->Id());
    obj->AddPair("Skeletons", std::move(skeletons));
    obj->AddPair("BindShapeMatrix", Matrix3DToString(FBindShapeMatrix, nullptr, ' '));
    auto poses = std::make_unique<TJSONArray>();
    for (const TMatrix3D& pose : FBindPoses) poses->Add(Matrix3DToString(pose, nullptr, ' '));
    obj->AddPair("BindPoses", std::move(poses));
    return obj;
}

void TSkinDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    // An Exception raised while reading the skin is raised again with the skin's Id in front.
    try {
        ReadSkin(AModel, AValue);
    } catch (const Exception& e) {
        throw Exception(Format("failed to load skin definition %s - %s", Id(), e.Message()));
    }
}

// Raises EAbort without a model or a FindJointById service, and EAbort with AMessage (a format
// taking the Id) when the joint is not found.
TJointDef* TSkinDef::FindModelJoint(TModelDef* AModel, const std::string& AId, const char* AMessage) const
{
    const auto& services = ModelDefServices();
    if (!AModel || !services.FindJointById) throw EAbort("model not assigned in controller-mesh");
    TJointDef* joint = services.FindJointById(AModel, AId);
    if (!joint) throw EAbort(Format(AMessage, AId));
    return joint;
}

void TSkinDef::ReadSkin(TModelDef* AModel, const TJSONObject& AValue)
{
    auto* controller = dynamic_cast<TControllerDef*>(GetOwnerRef());
    if (const TJSONArray* linked = JSONGetArray(AValue, "LinkedJoints"))
        for (const auto& element : *linked) {
            // Each element must be an object holding a string "Joint".
            const auto* object = element->TryAs<TJSONObject>();
            if (!object) throw EAbort("invalid json value");
            if (!AModel) throw EAbort("model not assigned in controller-mesh");
            if (!JSONHasKeyOfClass<TJSONString>(*object, "Joint")) throw EAbort("invalid json value for \"Joint\"");
            TJointDef* joint = FindModelJoint(AModel, JSONGetString(*object, "Joint", ""), "joint %s not found in model");
            // Linked before it reads itself, so its link index is set. A reference whose reading
            // raises is already in the list and is freed with the skin.
            LinkJoint(new TJointRefDef(joint, controller, false))->FromJSON(AModel, *object);
        }

    const auto addSkeleton = [&](const std::string& AId) {
        TJointDef* joint = FindModelJoint(AModel, AId, "skeleton joint %s not found in model");
        // Skeleton references are made stand-alone, so FreeSkeletons frees them.
        FSkeletons.push_back(new TJointRefDef(joint, controller, true));
    };
    // A single "Skeleton" string and a "Skeletons" array are both accepted; when both are there,
    // all their joints are added.
    if (const TJSONValue* skeleton = AValue.GetValue("Skeleton"); skeleton && skeleton->Kind() == TJSONValue::TKind::String)
        addSkeleton(skeleton->Value());
    // Elements that are not strings are skipped.
    if (const TJSONValue* skeletons = AValue.GetValue("Skeletons"))
        if (const auto* array = skeletons->TryAs<TJSONArray>())
            for (const auto& element : *array)
                if (element->Kind() == TJSONValue::TKind::String) addSkeleton(element->Value());

    // An absent "BindShapeMatrix" keeps the current matrix, which is identity on a new skin.
    FBindShapeMatrix = JSONGetMatrix3D(AValue, "BindShapeMatrix", FBindShapeMatrix);
    if (const TJSONArray* poses = JSONGetArray(AValue, "BindPoses")) {
        // Bind poses are numbered like the linked joints: a different count
        // would leave joints without a pose or poses without a joint.
        if (poses->Count() != 0 && static_cast<size_t>(poses->Count()) != FLinkedJoints.size())
            throw Exception(Format("\"BindPoses\" holds %d matrices for %d linked joints", poses->Count(),
                                   int64_t(FLinkedJoints.size())));
        // An empty array is accepted whatever the number of linked joints and clears the poses.
        // Example: 3 linked joints with 2 poses raise, while 0 poses pass.
        FBindPoses.resize(static_cast<size_t>(poses->Count()));
        for (int i = 0; i < poses->Count(); ++i) FBindPoses[size_t(i)] = StringToMatrix3D(poses->Items(i)->Value());
    }
}

// ---- TArmatureDef ----

TArmatureDef::TArmatureDef(TModelDef* AModel) : TTransformDef(nullptr)
{
    // Owned by the model's root when a model and the Root service are there; otherwise the
    // armature has no owner.
    const auto& services = ModelDefServices();
    if (AModel && services.Root) DoSetOwner(services.Root(AModel));
    SetId("default");
}

// The joint tree is freed; the controllers are only referred to, so the list is just cleared.
TArmatureDef::~TArmatureDef()
{
    FRoot.reset();
    FControllers.clear();
}

// Raises EInvalidCast when the owner is no model or there is no AsModel service; GetModel falls
// back to the base class instead.
TModelDef* TArmatureDef::Model() const
{
    TCustomDef* owner = GetOwnerRef();
    if (!owner) return nullptr;
    const auto& services = ModelDefServices();
    TModelDef* model = services.AsModel ? services.AsModel(owner) : nullptr;
    if (!model) throw EInvalidCast();
    return model;
}

// As with SetSkin: setting the root already held does nothing; any other value releases the
// previous tree.
void TArmatureDef::SetRoot(TJointDef* AValue)
{
    if (AValue != FRoot.get()) FRoot.reset(AValue);
}

// Checks the root's Id, then its descendants.
TJointDef* TArmatureDef::FindJointById(std::string_view AId) const
{
    if (!FRoot) return nullptr;
    if (FRoot->Id() == AId) return FRoot.get();
    return FRoot->FindJointById(AId);
}

// A linear search keeps the list free of duplicates.
void TArmatureDef::AddController(TControllerDef* ACtrl)
{
    if (std::find(FControllers.begin(), FControllers.end(), ACtrl) == FControllers.end()) FControllers.push_back(ACtrl);
}

// The first controller whose target is ATransform; nullptr when there is none.
TControllerDef* TArmatureDef::FindControllerByTransform(const TTransformDef* ATransform) const
{
    for (TControllerDef* controller : FControllers)
        if (controller->Target() == ATransform) return controller;
    return nullptr;
}

TModelDef* TArmatureDef::GetModel() const
{
    const auto& services = ModelDefServices();
    if (TCustomDef* owner = GetOwnerRef(); owner && services.AsModel)
        if (TModelDef* model = services.AsModel(owner)) return model;
    return TTransformDef::GetModel();
}

// The root tree is nested, or null; the controllers go out as Ids, which LateResolveFromJSON reads
// back.
std::unique_ptr<TJSONObject> TArmatureDef::ToJSON() const
{
    auto obj = TTransformDef::ToJSON();
    if (FRoot) obj->AddPair("Root", FRoot->ToJSON());
    else obj->AddPair("Root", std::make_unique<TJSONNull>());
    auto controllers = std::make_unique<TJSONArray>();
    for (const TControllerDef* controller : FControllers) controllers->Add(controller->Id());
    obj->AddPair("Controllers", std::move(controllers));
    return obj;
}

void TArmatureDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    // Only an object value makes a new root, freeing the old one. Being made for this armature,
    // the root takes the next armature index: 1 on a fresh armature.
    if (const TJSONValue* root = AValue.GetValue("Root"))
        if (const auto* object = root->TryAs<TJSONObject>()) {
            SetRoot(new TJointDef(this));
            FRoot->FromJSONTree(AModel, *object);
        }
}

// No "Controllers" array means nothing to resolve.
bool TArmatureDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    const TJSONValue* controllers = AValue.GetValue("Controllers");
    const auto* array = controllers ? controllers->TryAs<TJSONArray>() : nullptr;
    if (!array) return true;
    const auto& services = ModelDefServices();
    for (const auto& element : *array) {
        // Elements that are not strings are skipped.
        if (element->Kind() != TJSONValue::TKind::String) continue;
        // An Id that names no controller fails the reading.
        if (!AModel || !services.FindControllerById)
            throw Exception(Format("controller with id \"%s\" not found", element->Value()));
        // The lookup raises when no controller has the Id, so true is only ever returned after
        // every listed controller is added.
        AddController(services.FindControllerById(AModel, element->Value(), true));
    }
    return true;
}

} // namespace korvane
