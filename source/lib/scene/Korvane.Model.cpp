#include "Korvane.Model.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "Korvane.AnimationCaching.h"
#include "Korvane.Armature.h"
#include "Korvane.Camera.h"
#include "Korvane.DefTypes.Animation.h"
#include "Korvane.DefTypes.Light.h"
#include "Korvane.DefTypes.LoadOptionsForm.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.DefTypes.Utils.h"
#include "Korvane.Light.h"
#include "Korvane.Material.Default.h"
#include "Korvane.SceneLines.h"
#include "Korvane.Segment.h"
#include "Korvane.Utils.Dialogs.h"
#include "Korvane.Utils.Duplication.h"
#include "Platform.Log.h"

namespace korvane {

namespace {
IModelFileService* GModelFileService = nullptr;

// Failures of loading from or storing into the form go to the user, not to the caller.
void Report(const std::string& AText, const Exception& AError)
{
    TLoggingForm::Open("Model", AText + AError.Message(), true);
}
} // namespace

namespace {
// Model nodes that hold one definition together (a copy shares its source's):
// the last one to let go frees it. A node that holds it twice is listed twice.
struct TDefinitionUsers {
    std::mutex Lock;
    std::map<const TModelDef*, std::vector<TKorvaneModel*>> Nodes;
};

TDefinitionUsers& DefinitionUsers()
{
    static TDefinitionUsers users;
    return users;
}

void AcquireDefinition(const TModelDef* ADef, TKorvaneModel* ANode)
{
    if (!ADef) return;
    TDefinitionUsers& users = DefinitionUsers();
    std::lock_guard lock(users.Lock);
    users.Nodes[ADef].push_back(ANode);
}

// True when no other node holds ADef any more.
bool ReleaseDefinition(const TModelDef* ADef, TKorvaneModel* ANode)
{
    TDefinitionUsers& users = DefinitionUsers();
    std::lock_guard lock(users.Lock);
    auto it = users.Nodes.find(ADef);
    if (it == users.Nodes.end()) return true;
    std::vector<TKorvaneModel*>& nodes = it->second;
    if (auto node = std::find(nodes.begin(), nodes.end(), ANode); node != nodes.end()) nodes.erase(node);
    if (!nodes.empty()) return false;
    users.Nodes.erase(it);
    return true;
}

// Frees ADef when ANode was the last to hold it and no package or caller keeps it.
void LetGo(TModelDef* ADef, TKorvaneModel* ANode)
{
    if (ADef && ReleaseDefinition(ADef, ANode) && !ADef->HeldByAsset() && !ADef->Package() && !ADef->IsStandalone())
        ADef->Free();
}
} // namespace

void TKorvaneModel::DefinitionFreed(TModelDef* ADef)
{
    std::vector<TKorvaneModel*> nodes;
    {
        TDefinitionUsers& users = DefinitionUsers();
        std::lock_guard lock(users.Lock);
        auto it = users.Nodes.find(ADef);
        if (it == users.Nodes.end()) return;
        nodes = std::move(it->second);
        users.Nodes.erase(it);
    }
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    const TCustomDef* freed = ADef;
    for (TKorvaneModel* node : nodes) {
        if (node->Def() != freed) continue;
        // A bake of the node reads the definition through the node's meshes
        // and joints: it stops before their pointers are cleared.
        CancelModelBakes(node);
        // Its nodes point into the definition: they go before it does, and
        // the node shows no model, as after Clear.
        node->ClearDefinitionReferences();
        if (!node->Destroying()) node->Clear();
    }
}

void InstallModelFileService(IModelFileService* AService) { GModelFileService = AService; }

IModelFileService& ModelFileService()
{
    if (!GModelFileService) throw Exception("model files are not available (the model file layer has not started)");
    return *GModelFileService;
}

TClass TKorvaneModel::StaticClass()
{
    using M = TKorvaneModel;
    static const TClassInfo<M> info("Korvane.Model", [](auto& c) {
        c.Property("Wireframe", &M::Wireframe, &M::SetWireframe, TValue::From(false));
        // The manager is a reference, resolved once the form's tree is there:
        // the package name and the file name are in place when it loads.
        c.Property("AssetsManager", &M::AssetsManager, &M::SetAssetsManager, TValue(),
                   [](const M& m) { return m.AssetsManagerStored(); });
        c.Property("PackageName", &M::PackageName, &M::SetPackageName, TValue::From(std::string()));
        c.Property("Source", &M::Source, &M::SetSource, TValue::From(std::string()));
        // The texture pictures go before the model: when the model is rebuilt
        // from the form, its textures are there already.
        c.Property("TextureCache", &M::TextureCacheForReading, nullptr, TValue(),
                   [](const M& m) { return m.FTextureCache != nullptr; });
        c.Property(
            "BinaryData", [](const M& m) { return const_cast<M&>(m).BinaryDataForWriting(); }, &M::SetBinaryData,
            TValue(), [](const M& m) { return m.FBinaryData != nullptr; });
    });
    return &info;
}

TKorvaneModel::TKorvaneModel(TComponent* AOwner) : TKorvaneMesh(AOwner)
{
    CreateSubObjects();
    SetHitTest(false);
}

TModelDef* TKorvaneModel::ModelDef() const { return dynamic_cast<TModelDef*>(Def()); }

void TKorvaneModel::CreateSubObjects()
{
    CreateInterpolators();
    CreateAnimationManager();
    CreateWireframeMaterial();
}

void TKorvaneModel::CreateWireframeMaterial()
{
    if (!FWireframeMat) FWireframeMat = new TColorMaterialSource(nullptr, DefaultWireframeColor);
}

void TKorvaneModel::FreeWireframeMaterial()
{
    TMaterialSource* material = FWireframeMat;
    FWireframeMat = nullptr;
    if (material) material->Free();
}

TAlphaColor TKorvaneModel::WireframeColor() const
{
    if (auto* color = dynamic_cast<TColorMaterialSource*>(FWireframeMat)) return color->Color();
    if (auto* standard = dynamic_cast<TKorvaneDefaultMaterialSource*>(FWireframeMat))
        return standard->DiffuseF().ToAlphaColor();
    return 0;
}

void TKorvaneModel::SetWireframeColor(TAlphaColor Value)
{
    CreateWireframeMaterial();
    if (auto* color = dynamic_cast<TColorMaterialSource*>(FWireframeMat)) color->SetColor(Value);
    else if (auto* standard = dynamic_cast<TKorvaneDefaultMaterialSource*>(FWireframeMat))
        standard->SetDiffuseF(TAlphaColorF::Create(Value));
}

TModelMetaDef* TKorvaneModel::MetaData() const
{
    const TModelDef* def = ModelDef();
    return def ? def->MetaData() : nullptr;
}

void TKorvaneModel::CreateAnimationManager()
{
    if (FAnimationManager) {
        FAnimationManager->Clear();
        return;
    }
    FAnimationManager = new TKorvaneAnimationManager(this);
}

void TKorvaneModel::FreeAnimationManager()
{
    if (!FAnimationManager) return;
    TKorvaneAnimationManager* manager = FAnimationManager;
    FAnimationManager = nullptr;
    manager->Free();
}

void TKorvaneModel::Notification(TComponent* AComponent, TOperation Operation)
{
    TKorvaneMesh::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FAnimationManager) FAnimationManager = nullptr;
    if (AComponent == FWireframeMat) FWireframeMat = nullptr;
    if (AComponent == FAssetsManager && !Destroying()) {
        FPackage = nullptr;
        FPackageName.clear();
        SetAssetsManager(nullptr);
    }
    for (auto it = FInterpolators.begin(); it != FInterpolators.end();)
        it = it->second == AComponent ? FInterpolators.erase(it) : std::next(it);
}

namespace {

// Whether the loaded model made AChild: the model owns it (directly or
// through what it owns), or nothing does. A node a form placed under the
// model is the form's, with a definition of its own.
bool MadeByModel(const TComponent* AChild, const TComponent* AModel)
{
    for (const TComponent* owner = AChild->Owner(); owner; owner = owner->Owner())
        if (owner == AModel) return true;
    return AChild->Owner() == nullptr;
}

void ClearDefinitions(TTreeObject* ANode, const TComponent* AModel)
{
    if (auto* control = dynamic_cast<TKorvaneControl*>(ANode)) control->SetDef(nullptr);
    for (TTreeObject* child : ANode->ChildList())
        if (MadeByModel(child, AModel)) ClearDefinitions(child, AModel);
}

} // namespace

void TKorvaneModel::ClearDefinitionReferences() { ClearDefinitions(this, this); }

void TKorvaneModel::DetachDefinition()
{
    TModelDef* def = ModelDef();
    ClearDefinitionReferences();
    ReleaseDefinition(def, this);
}

void TKorvaneModel::MarkDestroying()
{
    CancelModelBakes(this);
    TKorvaneMesh::MarkDestroying();
}

void TKorvaneModel::BeforeDestruction()
{
    // A bake on another thread moves this node's joints: it stops and leaves first.
    CancelModelBakes(this);
    // Clips stop and leave the animation timer before the nodes they move go.
    FreeAnimationManager();
    FInterpolators.clear();
    FreeWireframeMaterial();
    if (FAssetsManager) FAssetsManager->RemoveFreeNotification(this);
    FAssetsManager = nullptr;
    TModelDef* def = ModelDef();
    ClearDefinitionReferences();
    // A definition of a package belongs to the package's asset.
    LetGo(def, this);
    TKorvaneMesh::BeforeDestruction();
}

TKorvaneBitmapCache* TKorvaneModel::TextureCacheForReading() const
{
    // A form being read fills the cache through this reference.
    if (!FTextureCache) FTextureCache.reset(new TKorvaneBitmapCache(const_cast<TKorvaneModel*>(this)));
    return FTextureCache.get();
}

void TKorvaneModel::SetSource(const std::string& Value)
{
    const bool loading = ComponentState().Contains(csLoading);
    // A node being read from a form or filled as a copy takes the name only:
    // its model comes with the stored copy, or with the duplication.
    if (!loading) Clear();
    if (Value != FSource) {
        FBinaryData.reset();
        FTextureCache.reset();
    }
    FSource = Value;
    // A model of a package comes from the package, and is not stored in the form.
    if (!FPackageName.empty()) {
        if (!loading && FAssetsManager && !FSource.empty()) LoadFromPackage();
        return;
    }
    if (loading) return;
    if (FBinaryData && FBinaryData->Size() > 0) {
        LoadFromBinaryData();
        return;
    }
    if (FSource.empty()) return;
    TKorvaneLoadOptions options = TKorvaneLoadOptions::Create(FSource, TAnimationCachingFlags(), nullptr, nullptr);
    options.FileInfo.StrictFilename = true;
    bool loaded = false;
    const auto load = [&] {
        try {
            LoadFromFile(options);
            loaded = true;
        } catch (const Exception& e) {
            Report("Failed to load model data: ", e);
        }
    };
    if (IsDesigning()) {
        // The designer chooses what to import, and watches the load.
        options = TLoadOptionsForm::Execute(options);
        TProgressForm::Open("Loading model ...", [&](TProgressForm*) { load(); });
    } else {
        load();
    }
    // What was built stays; a model that failed to load is not stored.
    if (!loaded) return;
    try {
        UpdateBinaryData();
    } catch (const Exception& e) {
        Report("Failed to store model data in binary storage: ", e);
    }
}

void TKorvaneModel::LoadFromPackage()
{
    TKorvaneAssetsPackage* package = GetPackage();
    if (!package) return;
    const IModelFileService& files = ModelFileService();
    TKorvaneLoadOptions options =
        TKorvaneLoadOptions::Create(FSource, TAnimationCachingFlags(), files.PackageObject(package), nullptr);
    options.FileInfo.StrictFilename = true;
    options.FileInfo.Ext = ".kvr";
    options.Asset = files.FindExistingAssetInPackage(options);
    // A model the package does not hold yet is read from its file: the designer chooses how.
    if (!options.Asset && IsDesigning()) options = TLoadOptionsForm::Execute(options);
    LoadFromFile(options);
}

void TKorvaneModel::StoreAssetsManager(TComponent* Value)
{
    if (Value && !ModelFileService().IsAssetsManager(Value)) throw EInvalidCast();
    if (Value == FAssetsManager) return;
    FPackage = nullptr;
    if (FAssetsManager) FAssetsManager->RemoveFreeNotification(this);
    FAssetsManager = Value;
    if (Value) Value->FreeNotification(this);
}

bool TKorvaneModel::AssetsManagerStored() const
{
    return !FAssetsManagerFound || (FAssetsManager && FAssetsManager->Owner() == Owner());
}

void TKorvaneModel::SetAssetsManager(TComponent* Value)
{
    FAssetsManagerFound = false;
    // A node being read from a form or filled as a copy takes the reference
    // only: a form's node loads when it is complete (Loaded).
    if (ComponentState().Contains(csLoading)) {
        StoreAssetsManager(Value);
        return;
    }
    if (FAssetsManager && !Value) {
        StoreAssetsManager(nullptr);
        FPackageName.clear();
        Clear();
        return;
    }
    StoreAssetsManager(Value);
    PackageChanged();
}

void TKorvaneModel::SetPackageName(const std::string& Value)
{
    const bool dropped = !FPackageName.empty() && Value.empty();
    FPackage = nullptr;
    FPackageName = Value;
    if (ComponentState().Contains(csLoading)) return;
    if (dropped) Clear();
    else PackageChanged();
}

void TKorvaneModel::Loaded()
{
    TKorvaneMesh::Loaded();
    if (!FPackageName.empty() && FAssetsManager && !FSource.empty()) SetSource(FSource);
}

void TKorvaneModel::PackageChanged()
{
    TKorvaneAssetsPackage* package = GetPackage();
    if (FAssetsManager && package && !FSource.empty()) SetSource(FSource);
    else if (!package) Clear();
}

TKorvaneAssetsPackage* TKorvaneModel::GetPackage()
{
    // The manager's package of the name decides: a node renamed to another
    // package no longer counts the model it still shows as its package's.
    // It is looked up each time: a package removed from its manager tells
    // nobody, and the one found before may be gone.
    if (FAssetsManager && !FPackageName.empty()) {
        FPackage = ModelFileService().FindPackage(FAssetsManager, FPackageName);
        return FPackage;
    }
    const TModelDef* def = ModelDef();
    FPackage = def ? def->Package() : nullptr;
    return FPackage;
}

void TKorvaneModel::SetBinaryData(TMemoryStream* AStream)
{
    if (!FBinaryData) FBinaryData.reset(new TMemoryStream());
    else FBinaryData->Clear();
    if (!AStream || AStream->Size() == 0) return;
    const int64_t position = AStream->Position();
    FBinaryData->LoadFromStream(AStream);
    AStream->SetPosition(position);
    FBinaryData->SetPosition(0);
    if (!FSource.empty()) LoadFromBinaryData();
}

void TKorvaneModel::LoadFromBinaryData()
{
    Clear();
    if (!FBinaryData || FBinaryData->Size() == 0) return;
    FBinaryData->SetPosition(0);
    TKorvaneLoadOptions options = TKorvaneLoadOptions::Create(FSource, ".kvr", nullptr, nullptr);
    options.BitmapCache = FTextureCache.get();
    LoadFromStream(FBinaryData.get(), options);
}

void TKorvaneModel::UpdateBinaryData()
{
    TModelDef* def = ModelDef();
    if (!def) return;
    if (!FTextureCache) FTextureCache.reset(new TKorvaneBitmapCache(this));
    def->RequestBitmapCache(FTextureCache.get());
    TOwned<TMemoryStream> data(new TMemoryStream());
    ModelFileService().SaveModelDefToStream(def, data.get());
    data->SetPosition(0);
    FBinaryData = std::move(data);
}

TMemoryStream* TKorvaneModel::BinaryDataForWriting()
{
    if (FCoordinatesToStore && FBinaryData) StoreSetCoordinates();
    return FBinaryData.get();
}

namespace {
void ForEachMeshOf(TKorvaneMesh* AMesh, const std::function<void(TKorvaneMesh*)>& AVisit)
{
    AVisit(AMesh);
    for (TKorvaneMesh* m : AMesh->Meshes()) ForEachMeshOf(m, AVisit);
}
} // namespace

void TKorvaneModel::StoreSetCoordinates()
{
    TModelDef* def = ModelDef();
    if (!def) return;
    // Each mesh definition holds the vertices its mesh shows while the copy
    // is written, and its own again afterwards: copies of the node share the
    // definition, and its box and ray casts stay what they were.
    std::vector<std::pair<TVertexBuffer*, std::vector<TPoint3D>>> own;
    TScopeGuard restore([&own] {
        for (auto it = own.rbegin(); it != own.rend(); ++it)
            for (size_t i = 0; i < it->second.size(); ++i) it->first->SetVertices(int32_t(i), it->second[i]);
    });
    // The meshes that show coordinates set on them: a vertex group shows its
    // parent mesh's vertices, so coordinates set on it go into the parent's
    // definition (the group's has no vertices of its own).
    std::set<const TKorvaneMesh*> set;
    ForEachMeshOf(this, [&set](TKorvaneMesh* AMesh) {
        if (!AMesh->CoordinatesSet()) return;
        set.insert(AMesh);
        if (!dynamic_cast<TKorvaneVertexGroup*>(AMesh)) return;
        if (auto* parent = dynamic_cast<TKorvaneMesh*>(AMesh->Parent());
            parent && parent->MeshData().SharedVertexBuffer() == AMesh->MeshData().SharedVertexBuffer())
            set.insert(parent);
    });
    ForEachMeshOf(this, [&own, &set](TKorvaneMesh* AMesh) {
        TMeshDef* meshDef = AMesh->MeshDef();
        TVertexBuffer* source = meshDef ? meshDef->VertexSource() : nullptr;
        const TVertexBuffer& shown = AMesh->MeshData().VertexBuffer();
        if (!set.count(AMesh) || !source || source->Length() != shown.Length()) return;
        std::vector<TPoint3D>& kept = own.emplace_back(source, std::vector<TPoint3D>()).second;
        kept.reserve(size_t(source->Length()));
        for (int32_t i = 0; i < source->Length(); ++i) kept.push_back(source->Vertices(i));
        for (int32_t i = 0; i < source->Length(); ++i) source->SetVertices(i, shown.Vertices(i));
    });
    TOwned<TMemoryStream> data(new TMemoryStream());
    ModelFileService().SaveModelDefToStream(def, data.get());
    data->SetPosition(0);
    FBinaryData = std::move(data);
    FCoordinatesToStore = false;
}

void TKorvaneModel::LoadFromFile(const TKorvaneLoadOptions& AOptions)
{
    ModelFileService().LoadExistingModelFromFile(this, AOptions);
}

void TKorvaneModel::LoadFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions)
{
    ModelFileService().LoadExistingModelFromStream(this, AStream, AOptions);
}

void TKorvaneModel::LoadFromFile(TObject* APackage, const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    LoadFromFile(TKorvaneLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

void TKorvaneModel::LoadFromStream(TObject* APackage, TStream* AStream, const std::string& APath,
                                   TAnimationCachingFlags ACaching)
{
    LoadFromStream(AStream, TKorvaneLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

TKorvaneModel* TKorvaneModel::LoadNewModelFromFile(TComponent* AOwner, TObject* APackage,
                                                   const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    return LoadNewModelFromFile(AOwner, TKorvaneLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TKorvaneModel* TKorvaneModel::LoadNewModelFromFile(TComponent* AOwner, const TKorvaneLoadOptions& AOptions)
{
    return ModelFileService().LoadModelFromFile(AOwner, AOptions);
}

TKorvaneModel* TKorvaneModel::LoadNewModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                                     const std::string& APath, TAnimationCachingFlags ACaching)
{
    return LoadNewModelFromStream(AOwner, AStream, TKorvaneLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

TKorvaneModel* TKorvaneModel::LoadNewModelFromStream(TComponent* AOwner, TStream* AStream,
                                                     const TKorvaneLoadOptions& AOptions)
{
    return ModelFileService().LoadModelFromStream(AOwner, AStream, AOptions);
}

TKorvaneModel* TKorvaneModel::LoadNewModelFromDef(TComponent* AOwner, TOwned<TModelDef> ADef,
                                                  TAnimationCachingFlags ACaching)
{
    TKorvaneLoadOptions options;
    options.Caching = ACaching;
    return LoadNewModelFromDef(AOwner, std::move(ADef), options);
}

TKorvaneModel* TKorvaneModel::LoadNewModelFromDef(TComponent* AOwner, TOwned<TModelDef> ADef,
                                                  const TKorvaneLoadOptions& AOptions)
{
    return ModelFileService().LoadModelFromDef(AOwner, std::move(ADef), AOptions);
}

TKorvaneAnimation* TKorvaneModel::AddAnimationFromFile(const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    // An animation belongs to a model definition: without one nothing is read.
    if (!ModelDef() || !FAnimationManager) return nullptr;
    return AddLoadedAnimation(ModelFileService().LoadAnimationDefFromFile(ModelDef(), AFilename), ACaching);
}

TKorvaneAnimation* TKorvaneModel::AddAnimationFromStream(TStream* AStream, const std::string& AFileName,
                                                         TAnimationCachingFlags ACaching)
{
    if (!ModelDef() || !FAnimationManager) return nullptr;
    return AddLoadedAnimation(ModelFileService().LoadAnimationDefFromStream(ModelDef(), AStream, AFileName), ACaching);
}

TKorvaneAnimation* TKorvaneModel::AddLoadedAnimation(TOwned<TAnimationDef> ADef, TAnimationCachingFlags ACaching)
{
    // The model definition keeps the animation for as long as its clip may play it.
    TModelDef* model = ModelDef();
    if (!ADef || !model || !FAnimationManager) return nullptr;
    TAnimationDef* def = ADef.get();
    if (model->FindAnimationById(def->Id()))
        throw Exception(Format("animation %s already exists in %s", def->Id(), QualifiedName()));
    model->AddAnimation(ADef.release());
    TKorvaneAnimation* clip = AddAnimationFromDef(def);
    if (!def->IsCached() && !ACaching.IsEmpty()) model->CacheAnimations({TValue::From(def->Id())}, ACaching, this);
    return clip;
}

TMeshBufferObject* TKorvaneModel::CurrentCachedFrame(TMeshDef* AMeshDef)
{
    if (!AMeshDef || !AMeshDef->GetModel() || !FAnimationManager) return nullptr;
    TKorvaneAnimation* current = FAnimationManager->Current();
    return current ? current->GetCurrentCachedFrame(AMeshDef) : nullptr;
}

void TKorvaneModel::Clear()
{
    CancelModelBakes(this);
    TModelDef* def = ModelDef();
    ClearDefinitionReferences();
    // The texture cache lent its pictures to the definition's texture assets:
    // it takes copies back before they may go with the definition.
    if (FTextureCache)
        for (int i = 0; i < FTextureCache->Count(); ++i) {
            TKorvaneBitmapCacheEntry* entry = FTextureCache->Items(i);
            if (!entry->IsOnlyRef()) continue;
            TBitmap* own = nullptr;
            if (entry->Bitmap()) {
                own = new TBitmap();
                own->Assign(entry->Bitmap());
            }
            entry->SetBitmapReference(entry->Filename(), own);
            entry->SetIsOnlyRef(own == nullptr);
        }
    LetGo(def, this);
    if (FAnimationManager) FAnimationManager->Clear();
    FInterpolators.clear();
    FMeshes.clear();
    FCoordinatesToStore = false;
    const TKorvaneControls controls = Controls();
    for (const auto& [name, control] : controls) RemoveControl(name);
    // A node placed under the model by its owner (a form's light) is not part
    // of the model: it stays, as the form that holds it expects.
    const auto madeHere = [this](const TComponent* AChild) { return MadeByModel(AChild, this); };
    if (std::all_of(ChildList().begin(), ChildList().end(), madeHere)) {
        DeleteChildren();
    } else {
        for (size_t i = ChildList().size(); i-- > 0;) {
            // A free may take other children along.
            if (i >= ChildList().size()) continue;
            TTreeObject* child = ChildList()[i];
            if (madeHere(child) && !child->Destroying()) child->Free();
        }
    }
    DestroyComponentsButIgnoreClass({TKorvaneAnimationManager::StaticClass(), TKorvaneAnimation::StaticClass()});
    CreateSubObjects();
}

TKorvaneArmature* TKorvaneModel::GetFirstArmature() const
{
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* armature = dynamic_cast<TKorvaneArmature*>(Components(i))) return armature;
    return nullptr;
}

bool TKorvaneModel::ShowJoints() const
{
    const TKorvaneArmature* armature = GetFirstArmature();
    return armature && armature->ShowJoints();
}

void TKorvaneModel::SetShowJoints(bool Value)
{
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* armature = dynamic_cast<TKorvaneArmature*>(Components(i))) armature->SetShowJoints(Value);
}

TAlphaColor TKorvaneModel::JointsColor() const
{
    const TKorvaneArmature* armature = GetFirstArmature();
    return armature ? armature->JointsRenderColor() : TAlphaColor(0);
}

void TKorvaneModel::SetJointsColor(TAlphaColor Value)
{
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* armature = dynamic_cast<TKorvaneArmature*>(Components(i))) armature->SetJointsRenderColor(Value);
}

std::string TKorvaneModel::CurrentAnimation() const
{
    if (!FAnimationManager) return {};
    TKorvaneAnimation* current = FAnimationManager->Current();
    return current ? current->Id() : std::string();
}

void TKorvaneModel::SetCurrentAnimation(const std::string& AId)
{
    if (FAnimationManager && !FAnimationManager->Animations().empty()) FAnimationManager->PlayAnimation(AId);
}

TKorvaneAnimation* TKorvaneModel::AddAnimationFromDef(TAnimationDef* ADef)
{
    if (!ADef || !FAnimationManager) return nullptr;
    TKorvaneAnimation* clip = TKorvaneAnimation::CreateEx(FAnimationManager);
    clip->SetParent(this);
    FAnimationManager->AddAnimation(ADef->Id(), clip);
    clip->LoadFromAnimationDef(ADef);
    return clip;
}

void TKorvaneModel::LoadFromDefinition(TCustomDef* ADef)
{
    if (!ADef) return;
    auto* def = dynamic_cast<TModelDef*>(ADef);
    if (!def) throw EInvalidCast();
    // Cameras and lights made below a node with a definition would add
    // definitions of their own to it: they are made before the node takes it.
    SetDef(nullptr);
    std::vector<std::pair<TControl3D*, const TTransformDef*>> placed;
    std::vector<TCameraDef*> cameraDefs;
    std::vector<TLightDef*> lightDefs;
    if (def->Cameras())
        for (const TOwned<TCameraDef>& cameraDef : *def->Cameras()) cameraDefs.push_back(cameraDef.get());
    if (def->Lights())
        for (const TOwned<TLightDef>& lightDef : *def->Lights()) lightDefs.push_back(lightDef.get());
    for (TCameraDef* cameraDef : cameraDefs) {
        auto* camera = new TKorvaneCamera(this);
        camera->SetParent(this);
        camera->LoadFromDefinition(cameraDef);
        placed.emplace_back(camera, cameraDef);
    }
    for (TLightDef* lightDef : lightDefs) {
        auto* light = new TKorvaneLight(this);
        light->SetParent(this);
        light->LoadFromDefinition(lightDef);
        placed.emplace_back(light, lightDef);
    }
    SetDef(def);
    AcquireDefinition(def, this);
    if (QualifiedName().empty()) SetQualifiedName(def->Id());
    if (Name().empty()) SetName(def->GetQualifiedComponentName());
    def->IncCopyCount();
    LoadHierarchyFromDefinition(def);
    // The armatures bind the meshes just built. They go first among the
    // children: every pass draws in child order, so the skeleton skins its
    // meshes before they draw.
    if (def->Armatures()) {
        int position = 0;
        for (const TOwned<TArmatureDef>& armatureDef : *def->Armatures()) {
            auto* armature = new TKorvaneArmature(this);
            InsertObject(position++, armature);
            armature->LoadFromDefinition(armatureDef.get());
        }
    }
    // Cameras and lights that belong to a top-level node of the application go there.
    for (auto& [control, controlDef] : placed)
        if (const TTransformDef* owner = controlDef->Owner())
            if (auto* target = dynamic_cast<TControl3D*>(FindGlobalComponent(owner->Id())))
                control->SetParent(target);
    if (def->Animations() && FAnimationManager)
        for (const TOwned<TAnimationDef>& animation : *def->Animations()) AddAnimationFromDef(animation.get());
    LoadPropertiesFromDefinition(def);
    UpdateCollections();
}

void TKorvaneModel::LoadPropertiesFromDefinition(TCustomDef* ADef)
{
    TKorvaneMesh::LoadPropertiesFromDefinition(ADef);
    const TProperties& properties = static_cast<TMeshDef*>(ADef)->Properties();
    TValue value;
    FreeWireframeMaterial();
    if (properties.TryGetValue("Wireframe", value)) FWireframe = value.AsBoolean();
    if (FWireframe && properties.TryGetValue("WireframeMaterial", value)) {
        TValue color;
        const bool hasColor = properties.TryGetValue("WireframeColor", color);
        if (value.AsString() == "Color") {
            CreateWireframeMaterial();
            if (hasColor) SetWireframeColor(color.AsType<TAlphaColorF>().ToAlphaColor());
        } else if (value.AsString() == "Default") {
            // Owned by the node, so it goes with it (material sources have no parent).
            auto* material = TKorvaneDefaultMaterialSource::Create(this);
            FWireframeMat = material;
            if (hasColor) material->SetColor(color.AsType<TAlphaColorF>().ToAlphaColor());
        }
    }
    if (properties.TryGetValue("ShowJoints", value)) SetShowJoints(value.AsBoolean());
    if (properties.TryGetValue("JointsColor", value)) SetJointsColor(value.AsType<TAlphaColorF>().ToAlphaColor());
    // Taken without a reload: the definition being loaded is the model.
    if (!FAssetsManager && properties.TryGetValue("AssetsManager", value))
        if (TComponent* manager = FindAssetsManager(value.AsString())) {
            StoreAssetsManager(manager);
            FAssetsManagerFound = true;
        }
    if (properties.TryGetValue("PackageName", value)) FPackageName = value.AsString();
    if (properties.TryGetValue("Source", value)) FSource = value.AsString();
    if (properties.TryGetValue("CurrentAnimation", value)) SetCurrentAnimation(value.AsString());
}

void TKorvaneModel::StoreToDefinition(TCustomDef* ADef)
{
    TKorvaneMesh::StoreToDefinition(ADef);
    TProperties& properties = static_cast<TMeshDef*>(ADef)->Properties();
    properties.AddOrSetValue("Wireframe", TValue::From(FWireframe));
    if (auto* color = dynamic_cast<TColorMaterialSource*>(FWireframeMat)) {
        properties.AddOrSetValue("WireframeMaterial", TValue::From(std::string("Color")));
        properties.AddOrSetValue("WireframeColor", TValue::From(TAlphaColorF::Create(color->Color())));
    } else if (auto* standard = dynamic_cast<TKorvaneDefaultMaterialSource*>(FWireframeMat)) {
        properties.AddOrSetValue("WireframeMaterial", TValue::From(std::string("Default")));
        properties.AddOrSetValue("WireframeColor", TValue::From(standard->DiffuseF()));
    }
    properties.AddOrSetValue("ShowJoints", TValue::From(ShowJoints()));
    properties.AddOrSetValue("JointsColor", TValue::From(TAlphaColorF::Create(JointsColor())));
    if (FAnimationManager) properties.AddOrSetValue("AnimationManager", TValue::From(FAnimationManager->Name()));
    properties.AddOrSetValue("CurrentAnimation", TValue::From(CurrentAnimation()));
    if (FAssetsManager) properties.AddOrSetValue("AssetsManager", TValue::From(FAssetsManager->Name()));
    properties.AddOrSetValue("PackageName", TValue::From(FPackageName));
    properties.AddOrSetValue("Source", TValue::From(FSource));
}

void TKorvaneModel::AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator)
{
    if (FInterpolators.contains(AName))
        throw Exception(Format("interpolator %s already exists in %s", AName, QualifiedName()));
    FInterpolators[AName] = AInterpolator;
    if (AInterpolator) AInterpolator->FreeNotification(this);
}

TPropertyKeyAnimation* TKorvaneModel::FindInterpolator(const std::string& AName) const
{
    auto it = FInterpolators.find(AName);
    return it == FInterpolators.end() ? nullptr : it->second;
}

TPropertyKeyAnimation* TKorvaneModel::FindInterpolatorByDef(const TCustomDef* ADef) const
{
    for (const auto& [name, inter] : FInterpolators)
        if (inter && inter->Def() == ADef) return inter;
    return nullptr;
}

TComponent* TKorvaneModel::FindControlByDeepSearch(std::string_view AName) const
{
    if (TPropertyKeyAnimation* inter = FindInterpolator(std::string(AName))) return inter;
    return TKorvaneMesh::FindControlByDeepSearch(AName);
}

TComponent* TKorvaneModel::FindControlByDefDeepSearch(const TCustomDef* ADef) const
{
    if (TPropertyKeyAnimation* inter = FindInterpolatorByDef(ADef)) return inter;
    return TKorvaneMesh::FindControlByDefDeepSearch(ADef);
}

void TKorvaneModel::FindControlsByDeepSearch(std::string_view AName, TComponentMatches* AResult) const
{
    if (AName.empty()) return;
    if (!AResult) throw Exception("result list not assigned");
    if (TPropertyKeyAnimation* inter = FindInterpolator(std::string(AName))) (*AResult)[inter] = false;
    TKorvaneMesh::FindControlsByDeepSearch(AName, AResult);
}

void TKorvaneModel::ResolvingSegment(const std::string& AId, TKorvaneTransform* AObj)
{
    auto* segment = dynamic_cast<TKorvaneSegment*>(FindControlByDeepSearch(Format("%s_Seg", AId)));
    if (!segment || !AObj) return;
    for (int i = segment->ComponentCount() - 1; i >= 0; --i) {
        TComponent* component = segment->Components(i);
        if (auto* node = dynamic_cast<TKorvaneControl*>(component)) {
            segment->MoveControlTo(node, AObj);
        } else {
            segment->RemoveComponent(component);
            AObj->InsertComponent(component);
            if (auto* tree = dynamic_cast<TTreeObject*>(component)) tree->SetParent(AObj);
        }
    }
    if (auto* parent = dynamic_cast<TKorvaneControl*>(segment->Parent())) parent->RemoveControl(segment);
    segment->Free();
}

TComponent* TKorvaneModel::FindAssetsManager(const std::string& AName) const
{
    TComponent* owner = Owner();
    if (!owner) return nullptr;
    if (TComponent* named = owner->FindComponent(AName)) {
        if (!ModelFileService().IsAssetsManager(named)) throw EInvalidCast();
        return named;
    }
    // Depth first, the owner itself first.
    const IModelFileService& files = ModelFileService();
    std::vector<TComponent*> pending{owner};
    while (!pending.empty()) {
        TComponent* c = pending.back();
        pending.pop_back();
        if (files.IsAssetsManager(c)) return c;
        for (int i = c->ComponentCount() - 1; i >= 0; --i) pending.push_back(c->Components(i));
    }
    return nullptr;
}

namespace {

std::string DebugLine(const std::string& AIndent, const TComponent* AObject)
{
    // The address tells apart objects of the same name.
    return Format("%s[%d]%s (%s)", AIndent, int64_t(reinterpret_cast<uintptr_t>(AObject)), AObject->Name(),
                  AObject->ClassName());
}

void DebugOutComponents(const TComponent* AObject, const std::string& AIndent)
{
    Log::d(DebugLine(AIndent, AObject));
    for (int i = 0; i < AObject->ComponentCount(); ++i) DebugOutComponents(AObject->Components(i), AIndent + "    ");
}

void DebugOutChildren(const TComponent* AObject, const std::string& AIndent)
{
    if (auto* control = dynamic_cast<const TControl3D*>(AObject))
        Log::d(Format("%s [%s]", DebugLine(AIndent, AObject), Matrix3DToString(control->AbsoluteMatrix())));
    else
        Log::d(DebugLine(AIndent, AObject));
    if (auto* tree = dynamic_cast<const TTreeObject*>(AObject))
        for (const TTreeObject* child : tree->ChildList()) DebugOutChildren(child, AIndent + "    ");
}

} // namespace

void TKorvaneModel::DebugOut(bool ACompHierarchy) const
{
    if (ACompHierarchy) DebugOutComponents(this, std::string());
    else DebugOutChildren(this, std::string());
}

void TKorvaneModel::DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator)
{
    TKorvaneMesh::DoDuplicate(ASource, ADuplicator);
    auto* source = dynamic_cast<TKorvaneModel*>(ASource);
    if (!source || !source->FAnimationManager || !FAnimationManager) return;
    // The clips are made again for the copy's own nodes from the shared
    // animation definitions; their settings follow the source's clips.
    for (const auto& [id, clip] : source->FAnimationManager->Animations()) {
        TKorvaneAnimation* copy = AddAnimationFromDef(clip->Def());
        if (!copy) continue;
        copy->SetUseTransform(clip->UseTransform());
        copy->SetTransformMatrix(clip->TransformMatrix());
        if (clip->FixedCacheFrame() >= 0) copy->SetFixedCacheFrame(clip->FixedCacheFrame());
    }
    if (TKorvaneAnimation* current = source->FAnimationManager->CurrentClip()) {
        TKorvaneAnimation* copy = FAnimationManager->GetAnimation(current->Id());
        if (copy && current->IsRunning()) FAnimationManager->PlayAnimation(copy);
        else FAnimationManager->SetCurrent(copy);
    }
}

void TKorvaneModel::DuplicateFields(const TKorvaneModel& ASource, TKorvaneModel& ACopy, TKorvaneDuplicator& ADuplicator)
{
    ACopy.FWireframe = ASource.FWireframe;
    if (dynamic_cast<TColorMaterialSource*>(ASource.FWireframeMat)) ACopy.SetWireframeColor(ASource.WireframeColor());
    ACopy.FSource = ASource.FSource;
    // The copy shows the same package of the same manager.
    ACopy.FAssetsManager = ASource.FAssetsManager;
    ACopy.FAssetsManagerFound = ASource.FAssetsManagerFound;
    if (ACopy.FAssetsManager) ACopy.FAssetsManager->FreeNotification(&ACopy);
    // The package is looked up on use: the source's last one may be gone.
    const TModelDef* def = ASource.ModelDef();
    TKorvaneAssetsPackage* package =
        ASource.FAssetsManager && !ASource.FPackageName.empty() ? nullptr : def ? def->Package() : nullptr;
    ACopy.FPackage = nullptr;
    ACopy.FPackageName = package ? ModelFileService().PackageName(package) : ASource.FPackageName;
    // The copy holds the source's definition as well.
    if (ACopy.Def() && ACopy.Def() == ASource.Def()) AcquireDefinition(ACopy.ModelDef(), &ACopy);
    ACopy.FCoordinatesToStore = ASource.FCoordinatesToStore;
    if (ASource.FBinaryData) {
        ACopy.FBinaryData.reset(new TMemoryStream());
        ACopy.FBinaryData->LoadFromStream(ASource.FBinaryData.get());
        ACopy.FBinaryData->SetPosition(0);
    }
    // Interpolators of nodes that were copied point at the copies.
    for (const auto& [name, inter] : ASource.FInterpolators)
        if (auto* copy = ADuplicator.CopyOf(inter)) ACopy.FInterpolators[name] = copy;
}

} // namespace korvane

namespace korvane::units {

void ModelInitialize()
{
    TModelDef::FreeHandler() = &TKorvaneModel::DefinitionFreed;
    RegisterClass<TKorvaneModel>();
    RegisterDuplication<TKorvaneModel>(&TKorvaneModel::DuplicateFields);
    // A model's copy makes its own manager and its own clips.
    RegisterRebuiltOnDuplication(TKorvaneAnimationManager::StaticClass());
}

void ModelFinalize()
{
    UnregisterRebuiltOnDuplication(TKorvaneAnimationManager::StaticClass());
    UnregisterDuplication(TKorvaneModel::StaticClass());
    UnRegisterClass(TKorvaneModel::StaticClass());
    TModelDef::FreeHandler() = nullptr;
}

} // namespace korvane::units
