/*
 * Holds the root definition of a model, which owns its behaviours, materials, lights, cameras,
 * armatures, controllers, animations, texture assets and metadata, reads and writes them as JSON,
 * and answers Id lookups over them. Initialization fills the shared services table with adapters
 * onto the model, so other definitions reach it without its type. Reading runs in a fixed order,
 * queues each definition with its JSON for a late resolution pass, and keeps lookup indexes only
 * while reading. Live models are listed so departing packages and assets detach from all of them,
 * and freeing waits for bakes on other threads.
 */
#include "Korvane.DefTypes.Model.h"

#include <algorithm>

#include "Korvane.DefTypes.Assets.h"
#include "Platform.Log.h"
#include "Platform.Threads.h"

namespace korvane {

namespace {

TModelDef* AsModel(TCustomDef* ADef) { return dynamic_cast<TModelDef*>(ADef); }

// Slashes become backslashes, then each pair of backslashes one (a single
// pass from left to right, so four become two).
std::string NormalizePath(std::string_view APath)
{
    // Used to compare texture file names: a/b, a//b and a\b all come out as a\b.
    std::string slashed(APath);
    std::replace(slashed.begin(), slashed.end(), '/', '\\');
    std::string result;
    result.reserve(slashed.size());
    for (size_t i = 0; i < slashed.size(); ++i) {
        result += slashed[i];
        if (slashed[i] == '\\' && i + 1 < slashed.size() && slashed[i + 1] == '\\') ++i;
    }
    return result;
}

// The text after the last backslash or colon.
std::string_view FileNamePart(std::string_view APath)
{
    const size_t pos = APath.find_last_of("\\:");
    return pos == std::string_view::npos ? APath : APath.substr(pos + 1);
}

template <typename T>
T* FindById(const std::unique_ptr<std::vector<TOwned<T>>>& AList, const std::string& AId)
{
    // A list never created counts as empty; the first item whose Id matches exactly is returned.
    if (AList)
        for (const auto& item : *AList)
            if (item->Id() == AId) return item.get();
    return nullptr;
}

template <typename T>
T* ItemAt(const std::unique_ptr<std::vector<TOwned<T>>>& AList, int AIndex)
{
    // A negative index, one past the end, or a list not yet created all give null instead of
    // throwing.
    if (!AList || AIndex < 0 || static_cast<size_t>(AIndex) >= AList->size()) return nullptr;
    return (*AList)[size_t(AIndex)].get();
}

template <typename T>
void Append(std::unique_ptr<std::vector<TOwned<T>>>& AList, T* AItem)
{
    // The list is created on first append, takes ownership of AItem, and does not reject
    // duplicates.
    if (!AList) AList = std::make_unique<std::vector<TOwned<T>>>();
    AList->emplace_back(AItem);
}

template <typename T>
bool Holds(const std::unique_ptr<std::vector<TOwned<T>>>& AList, const T* AItem)
{
    // Compares pointers, not Ids.
    return AList && std::any_of(AList->begin(), AList->end(), [&](const auto& item) { return item.get() == AItem; });
}

template <typename T>
void WriteList(TJSONObject& AObj, const char* AName, const std::unique_ptr<std::vector<TOwned<T>>>& AList)
{
    // A list never created writes no key at all, while an empty one writes an empty array.
    if (!AList) return;
    auto array = std::make_unique<TJSONArray>();
    array->Reserve(static_cast<int>(AList->size()));
    for (const auto& item : *AList) array->Add(item->ToJSON());
    AObj.AddPair(AName, std::move(array));
}

template <typename T>
int64_t ListSize(const std::unique_ptr<std::vector<TOwned<T>>>& AList)
{
    if (!AList) return 0;
    int64_t size = int64_t(sizeof(*AList));
    for (const auto& item : *AList) size += item->GetSize();
    return size;
}

// The key of an Id in the lookup indexes: A-Z ignoring case, as SameText compares.
std::string LookupKey(std::string_view AId)
{
    // Both lookup indexes go through this, so the same Id lands on the same key whatever its case.
    std::string key(AId);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// Calls AProc for each element of the array under AName, which must be an object.
template <typename F>
void ForEachObject(const TJSONObject& AValue, const char* AName, F&& AProc)
{
    const TJSONValue* value = AValue.GetValue(AName);
    const auto* array = value ? value->TryAs<TJSONArray>() : nullptr;
    // A missing key or a value that is not an array reads as no elements.
    if (!array) return;
    for (const auto& element : *array) AProc(element->As<TJSONObject>());
}

void InstallModelServices()
{
    // Each entry is a thin adapter onto a TModelDef method; Root returns the model itself as the
    // transform root, and TryGetTextureAsset converts the interface to its object first.
    auto& s = ModelDefServices();
    s.AsModel = AsModel;
    s.FindDefById = [](TModelDef* AModel, const std::string& AId) { return AModel->FindDefById(AId); };
    s.Root = [](TModelDef* AModel) -> TTransformDef* { return AModel; };
    s.FindMaterialById = [](TModelDef* AModel, const std::string& AId) { return AModel->FindMaterialById(AId); };
    s.AddLateResolve = [](TModelDef* AModel, TCustomDef* ADef, const TJSONObject& AValue) {
        AModel->AddLateResolve(ADef, AValue);
    };
    s.AddMaterial = [](TModelDef* AModel, const std::string& AId, TMaterialDef* AMaterial) {
        AModel->AddMaterial(AId, AMaterial);
    };
    s.FindBehaviourById = [](TModelDef* AModel, const std::string& AId) { return AModel->FindBehaviourById(AId); };
    s.AddLight = [](TModelDef* AModel, TLightDef* ALight) { AModel->AddLight(ALight); };
    s.AddCamera = [](TModelDef* AModel, TCameraDef* ACamera) { AModel->AddCamera(ACamera); };
    s.RegisterTextureAsset = [](TModelDef* AModel, ITextureAsset* AAsset) { AModel->RegisterTextureAsset(AAsset); };
    s.TryGetTextureAsset = [](TModelDef* AModel, ITextureAsset* AAsset) {
        return AModel->TryGetTextureAsset(AAsset ? AAsset->AsObject() : nullptr);
    };
    s.Package = [](TModelDef* AModel) { return AModel->Package(); };
    s.Asset = [](TModelDef* AModel) { return AModel->Asset(); };
    s.Filename = [](TModelDef* AModel) { return AModel->Filename(); };
    s.FindJointById = [](TModelDef* AModel, const std::string& AId) { return AModel->FindJointById(AId); };
    s.FindControllerById = [](TModelDef* AModel, const std::string& AId, bool AThrowException) {
        return AModel->FindControllerById(AId, AThrowException);
    };
}

} // namespace

namespace units {
void DefTypesModelInitialize()
{
    RegisterClass(TModelDef::StaticClass());
    InstallModelServices();
}
void DefTypesModelFinalize()
{
    // Empties the services table and the animation caching factory, so nothing set during use
    // stays installed.
    ModelDefServices() = TModelDefServices{};
    TModelDef::AnimationCachingFactory() = nullptr;
}
} // namespace units

TClass TModelDef::StaticClass()
{
    // A model is never read as a child node: its class has no node constructor.
    static const TClassInfo<TModelDef, TTransformDefMetaClass> info(DefTypesUnitName);
    return &info;
}

TAnimationCachingFactory& TModelDef::AnimationCachingFactory()
{
    // Empty until set from outside; CacheAnimations throws while it is empty.
    static TAnimationCachingFactory factory;
    return factory;
}

TModelDefFreeHandler& TModelDef::FreeHandler()
{
    // Null unless set; when set, ReleaseAll calls it first, before anything of the model is freed.
    static TModelDefFreeHandler handler = nullptr;
    return handler;
}

// ---- construction and destruction ----

TModelDef::TModelDef(TMeshDef* AOwner, TKorvaneAssetsPackage* APackage)
    : TMeshDef(AOwner), FPackage(APackage),
      FTextureAssets(std::make_unique<std::vector<ITextureAsset*>>()), FMetaData(MakeOwned<TModelMetaDef>())
{
    SetId(Format("Model_%d", static_cast<int64_t>(reinterpret_cast<intptr_t>(this))));
    // The address gives each live model a distinct default Id, and the listing lets PackageGone
    // and AssetGone reach every model until the destructor removes it.
    TLiveDefs<TModelDef>::Instance().Add(this);
}

TModelDef::~TModelDef()
{
    ReleaseAll();
    TLiveDefs<TModelDef>::Instance().Remove(this);
}

void TModelDef::PackageGone(const TKorvaneAssetsPackage* APackage) noexcept
{
    // A null package matches nothing; otherwise every live model holding it gets its pointer
    // cleared.
    if (!APackage) return;
    TLiveDefs<TModelDef>::Instance().ForEach([APackage](TModelDef& AModel) {
        if (AModel.FPackage == APackage) AModel.FPackage = nullptr;
    });
}

void TModelDef::AssetGone(const TKorvaneAsset* AAsset, const ITextureAsset* ATexture) noexcept
{
    TLiveDefs<TModelDef>::Instance().ForEach([AAsset, ATexture](TModelDef& AModel) {
        if (AAsset && AModel.FAsset == AAsset) AModel.FAsset = nullptr;
        // Removes every copy of that texture pointer; a model whose list is null, as during
        // ClearTextureAssets, is skipped.
        if (ATexture && AModel.FTextureAssets) std::erase(*AModel.FTextureAssets, ATexture);
    });
    // Texture definitions are told last, after no model still lists the asset.
    if (ATexture) TTextureDef::AssetGone(ATexture);
}

void TModelDef::BeforeDestruction()
{
    // Everything goes while the model is still a model: its definitions look
    // it up (and their queued work checks it) on the way out.
    ReleaseAll();
    TMeshDef::BeforeDestruction();
}

void TModelDef::CancelBaking()
{
    // FBake is shared with each running bake, which holds its own reference, so the state outlives
    // the model while a bake is still inside.
    TBakeState& state = *FBake;
    // Cancel stops new runs from starting and running ones between animations; each animation's
    // caching is told to stop as well.
    state.Cancel = true;
    if (FAnimations)
        for (const auto& animation : *FAnimations) animation->CancelCaching();
    std::unique_lock lock(state.Lock);
    // From here on a run that comes back finds the model gone.
    state.Freed = true;
    // No bake is inside, so there is nothing to wait for.
    if (state.Bakers == 0) return;
    const auto here = std::this_thread::get_id();
    // A bake whose handler frees the model on its own thread is only logged; the wait below does
    // not count that thread.
    if (std::find(state.Threads.begin(), state.Threads.end(), here) != state.Threads.end())
        Log::d("<ERROR> model %s freed by its own animation bake", Id());
    // Runs on this thread, and runs whose thread waits for the Synchronize
    // call this thread runs (their handler asked the main thread to free the
    // model), cannot be waited for: they stop without touching the model.
    const auto othersInside = [&] {
        return std::any_of(state.Threads.begin(), state.Threads.end(), [&](std::thread::id AId) {
            return AId != here && !ServingSynchronizeOf(AId);
        });
    };
    // A bake may need the main thread (GL work of what it frees) on its way out.
    WaitServingSynchronize(lock, state.Done, [&] { return !othersInside(); });
}

void TModelDef::ReleaseAll()
{
    // Runs once: both BeforeDestruction and the destructor call it, and the flag turns the second
    // call into nothing.
    if (FReleased) return;
    FReleased = true;
    // Whoever shows the model lets go of it while every part of it is still there.
    if (TModelDefFreeHandler handler = FreeHandler()) handler(this);
    // Baking stops before the animations it reads are freed.
    CancelBaking();
    FCurrentAnimation = nullptr;
    FMetaData.reset();
    FBehaviours.clear();
    // The table frees its materials; a sub-material it frees leaves its parent.
    FMaterialIndex.clear();
    FMaterials.clear();
    // Materials read without an Id are owned here rather than by the table.
    FUnlistedMaterials.clear();
    ClearTextureAssets();
    FControllers.reset();
    FArmatures.reset();
    FAnimations.reset();
    FLights.reset();
    FCameras.reset();
}

// ---- texture assets ----

bool TModelDef::TextureAssetExists(TObject* AAsset) const
{
    // An asset counts as present when the same object is listed, or any listed asset has the same
    // original file name, or the same file name, compared as raw text.
    auto* asset = dynamic_cast<ITextureAsset*>(AAsset);
    if (!asset || !FTextureAssets) return false;
    const auto& list = *FTextureAssets;
    return std::find(list.begin(), list.end(), asset) != list.end() ||
           std::any_of(list.begin(), list.end(),
                       [&](auto* item) { return item->OriginalFilename() == asset->OriginalFilename(); }) ||
           std::any_of(list.begin(), list.end(), [&](auto* item) { return item->Filename() == asset->Filename(); });
}

void TModelDef::RegisterTextureAsset(ITextureAsset* AAsset)
{
    // An asset already present by that test is not added again; the list only points at assets,
    // and ClearTextureAssets frees just the standalone ones.
    if (!AAsset || TextureAssetExists(AAsset->AsObject())) return;
    if (!FTextureAssets) FTextureAssets = std::make_unique<std::vector<ITextureAsset*>>();
    FTextureAssets->push_back(AAsset);
}

ITextureAsset* TModelDef::TryGetTextureAsset(TObject* AAsset) const
{
    auto* asset = dynamic_cast<ITextureAsset*>(AAsset);
    if (!asset || !FTextureAssets) return nullptr;
    const auto& list = *FTextureAssets;
    // Looser than TextureAssetExists: after the pointer match, original names are compared
    // normalized, then only file-name parts, so C:/a/wood.bmp finds a listed D:\b\wood.bmp.
    if (std::find(list.begin(), list.end(), asset) != list.end()) return asset;
    const std::string original = NormalizePath(asset->OriginalFilename());
    for (auto* item : list)
        if (NormalizePath(item->OriginalFilename()) == original) return item;
    const std::string name = NormalizePath(asset->Filename());
    for (auto* item : list)
        if (FileNamePart(NormalizePath(item->Filename())) == FileNamePart(name)) return item;
    return nullptr;
}

void TModelDef::ClearTextureAssets()
{
    // Taken out of the model before its stand-alone assets go: each tells
    // every model, this one included, that it goes.
    const std::unique_ptr<std::vector<ITextureAsset*>> assets = std::move(FTextureAssets);
    if (!assets) return;
    for (ITextureAsset* asset : *assets)
        if (asset->IsStandalone()) asset->AsObject()->Free();
}

// ---- materials ----

void TModelDef::AddMaterial(const std::string& AId, TMaterialDef* AMaterial)
{
    // Throws before taking ownership, so on a duplicate Id the caller still owns AMaterial.
    if (FMaterialIndex.count(AId)) throw EListError("Duplicates not allowed");
    // FMaterials owns the material and keeps insertion order for ToJSON, while FMaterialIndex maps
    // the Id to the same pointer for lookups.
    FMaterials.emplace_back(AId, TOwned<TMaterialDef>(AMaterial));
    FMaterialIndex.emplace(AId, AMaterial);
}

TMaterialDef* TModelDef::FindMaterialById(const std::string& AId) const
{
    const auto it = FMaterialIndex.find(AId);
    return it == FMaterialIndex.end() ? nullptr : it->second;
}

// ---- behaviours ----

void TModelDef::AddBehaviour(TBehaviourDef* ABehaviour)
{
    // Null is ignored; the model owns every behaviour it adds.
    if (ABehaviour) FBehaviours.emplace_back(ABehaviour);
}

TMaterialBehaviourDef* TModelDef::AddNewMaterialBehaviour()
{
    auto* behaviour = new TMaterialBehaviourDef();
    AddBehaviour(behaviour);
    return behaviour;
}

int TModelDef::IndexOfBehaviourById(const std::string& AUniqueId) const
{
    // Linear and case-sensitive; the first behaviour with that Id wins.
    for (size_t i = 0; i < FBehaviours.size(); ++i)
        if (FBehaviours[i]->Id() == AUniqueId) return static_cast<int>(i);
    return -1;
}

TBehaviourDef* TModelDef::FindBehaviourById(const std::string& AUniqueId) const
{
    const int index = IndexOfBehaviourById(AUniqueId);
    return index < 0 ? nullptr : FBehaviours[size_t(index)].get();
}

TBehaviourDef* TModelDef::GetBehaviour(const TBehaviourRefDef* ARef) const
{
    return ARef ? FindBehaviourById(ARef->Id()) : nullptr;
}

void TModelDef::RemoveBehaviour(const TBehaviourRefDef* ARef)
{
    if (ARef) RemoveBehaviourById(ARef->Id());
}

void TModelDef::RemoveBehaviourById(const std::string& AUniqueId)
{
    const int index = IndexOfBehaviourById(AUniqueId);
    // Removes and frees only the first match.
    if (index >= 0) FBehaviours.erase(FBehaviours.begin() + index);
}

// ---- lights, cameras, armatures, controllers, animations ----

void TModelDef::AddLight(TLightDef* ALight) { Append(FLights, ALight); }
void TModelDef::AddCamera(TCameraDef* ACamera) { Append(FCameras, ACamera); }
void TModelDef::AddAnimation(TAnimationDef* AAnimation) { Append(FAnimations, AAnimation); }

void TModelDef::AddArmature(TArmatureDef* AArmature)
{
    if (!FArmatures) FArmatures = std::make_unique<std::vector<TOwned<TArmatureDef>>>();
    // An armature already listed, by pointer, is not added twice, unlike lights, cameras and
    // animations.
    if (!Holds(FArmatures, AArmature)) FArmatures->emplace_back(AArmature);
}

void TModelDef::AddController(TControllerDef* AController)
{
    Append(FControllers, AController);
    // The index is the controller's position in the list, the same position FControllerIndex maps
    // its Id to.
    AController->SetIndex(static_cast<int>(FControllers->size()) - 1);
}

TAnimationDef* TModelDef::AddEmptyAnimation(const std::string& AId)
{
    auto* animation = new TAnimationDef(this);
    animation->SetId(AId);
    AddAnimation(animation);
    return animation;
}

TLightDef* TModelDef::GetLight(int AIndex) const { return ItemAt(FLights, AIndex); }
TCameraDef* TModelDef::GetCamera(int AIndex) const { return ItemAt(FCameras, AIndex); }
TLightDef* TModelDef::FindLightById(const std::string& AId) const { return FindById(FLights, AId); }
TCameraDef* TModelDef::FindCameraById(const std::string& AId) const { return FindById(FCameras, AId); }
TAnimationDef* TModelDef::FindAnimationById(const std::string& AId) const { return FindById(FAnimations, AId); }

TArmatureDef* TModelDef::FindArmatureById(const std::string& AId) const
{
    // An empty Id never matches, even an armature whose Id is empty.
    return AId.empty() ? nullptr : FindById(FArmatures, AId);
}

TArmatureDef* TModelDef::GetArmatureBySkeleton(TJointDef* ASkeletonJoint) const
{
    if (!ASkeletonJoint) return nullptr;
    // A joint that knows its armature answers directly; otherwise an armature whose root is that
    // joint is searched for.
    if (TArmatureDef* own = ASkeletonJoint->Armature()) return own;
    if (FArmatures)
        for (const auto& armature : *FArmatures)
            if (armature->Root() == ASkeletonJoint) return armature.get();
    return nullptr;
}

TJointDef* TModelDef::FindJointById(const std::string& AName) const
{
    if (FArmatures)
        for (const auto& armature : *FArmatures)
            if (TJointDef* joint = armature->FindJointById(AName)) return joint;
    return nullptr;
}

TControllerDef* TModelDef::FindControllerById(const std::string& AName, bool AThrowException) const
{
    // While reading, the lookup is a hash on the lowercased key, where a #-prefixed key maps to
    // the same controller; otherwise a linear scan applies the same rule with SameText. Example: a
    // controller with Id Arm is found by arm and by #ARM either way.
    if (FControllerIndex && FControllers) {
        const auto it = FControllerIndex->find(LookupKey(AName));
        if (it != FControllerIndex->end()) return (*FControllers)[it->second].get();
    } else if (FControllers) {
        for (const auto& controller : *FControllers) {
            const std::string& id = controller->Id();
            if (SameText(id, AName) ||
                (AName.size() == id.size() + 1 && AName[0] == '#' && SameText(id, std::string_view(AName).substr(1))))
                return controller.get();
        }
    }
    // Not found throws only when asked; otherwise null.
    if (AThrowException) throw Exception(Format("controller with id \"%s\" not found", AName));
    return nullptr;
}

TControllerDef* TModelDef::FindControllerByTransform(const TTransformDef* ATransform, bool AThrowException) const
{
    if (FControllers)
        for (const auto& controller : *FControllers)
            if (controller->Target() == ATransform) return controller.get();
    if (!AThrowException) return nullptr;
    const std::string id = ATransform ? ATransform->Id() : std::string();
    // With a controller list the message names a mesh, without one a transform.
    if (FControllers) throw Exception(Format("controller for mesh \"%s\" not found", id));
    throw Exception(Format("controller for transform \"%s\" not found", id));
}

TCustomDef* TModelDef::FindDefById(const std::string& AId)
{
    // When different kinds share an Id, the first match in this order wins.
    if (Id() == AId) return this;
    if (TTransformDef* node = FindChildById(AId, false)) return node;
    if (TLightDef* light = FindLightById(AId)) return light;
    if (TCameraDef* camera = FindCameraById(AId)) return camera;
    if (TAnimationDef* animation = FindAnimationById(AId)) return animation;
    if (TControllerDef* controller = FindControllerById(AId, false)) return controller;
    if (TArmatureDef* armature = FindArmatureById(AId)) return armature;
    return FindJointById(AId);
}

// ---- geometry over the child meshes ----

void TModelDef::CalcFaceNormals(bool PropagateFaceNormalsToVertices)
{
    ForEachChildMesh([&](TMeshDef* mesh) { mesh->CalcFaceNormals(PropagateFaceNormalsToVertices, true); });
}

void TModelDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon)
{
    ForEachChildMesh([&](TMeshDef* mesh) { mesh->CalcSmoothNormals(Method, WeldEpsilon, true); });
}

void TModelDef::CalcTangentBinormals()
{
    ForEachChildMesh([&](TMeshDef* mesh) { mesh->CalcTangentBinormals(true); });
}

// ---- bitmap cache ----

void TModelDef::RequestBitmapCache(TKorvaneBitmapCache* ACache)
{
    // A null cache is ignored; an existing cache is emptied even when the model has no texture
    // assets.
    if (!ACache) return;
    ACache->Clear();
    if (!FTextureAssets) return;
    for (ITextureAsset* asset : *FTextureAssets)
        ACache->Add()->SetBitmapReference(asset->OriginalFilename(), asset->GetBitmap());
}

void TModelDef::ApplyBitmapCache(TKorvaneBitmapCache* ACache)
{
    if (!ACache) return;
    for (int i = 0; i < ACache->Count(); ++i) {
        TKorvaneBitmapCacheEntry* entry = ACache->Items(i);
        // The asset takes the entry's own bitmap; a bitmap the entry only
        // borrows belongs to someone else, so the asset gets a copy of it.
        TOwned<TBitmap> bitmap;
        if (entry->Bitmap() && entry->IsOnlyRef()) {
            bitmap = MakeOwned<TBitmap>();
            bitmap->Assign(entry->Bitmap());
        }
        TOwned<ITextureAsset> asset = TextureAssetService().CreateStandalone();
        // An owned bitmap moves into the asset, and the entry is then marked as borrowing so its
        // destructor does not free what the asset now owns; a borrowed one was copied above.
        asset->ImportFromCachedBitmap(entry->Filename(), bitmap ? std::move(bitmap) : TOwned<TBitmap>(entry->Bitmap()));
        entry->SetIsOnlyRef(true);
        if (!FTextureAssets) FTextureAssets = std::make_unique<std::vector<ITextureAsset*>>();
        // The new asset is standalone, so ClearTextureAssets frees it with the model.
        FTextureAssets->push_back(asset.release());
    }
}

// ---- animation baking ----

void TModelDef::CacheAnimations(const std::vector<TValue>& ASelected, TAnimationCachingFlags AFlags, TComponent* AModel)
{
    const int64_t start = TStopwatch::GetTimeStamp();
    // With no animations no run is registered, and nothing is logged.
    if (!FAnimations || FAnimations->empty()) return;
    // Held by this run: the model may be freed while a bake waits for the main thread.
    const std::shared_ptr<TBakeState> state = FBake;
    {
        std::lock_guard lock(state->Lock);
        // A cancelled or freed model starts no run.
        if (state->Cancel || state->Freed) return;
        ++state->Bakers;
        state->Threads.push_back(std::this_thread::get_id());
    }
    // The model waits for this run to leave before it frees anything.
    TScopeGuard leave([state] {
        std::lock_guard lock(state->Lock);
        // Runs on every exit, including the throw for a missing factory, and wakes CancelBaking
        // once the last run has left.
        state->Threads.erase(std::find(state->Threads.begin(), state->Threads.end(), std::this_thread::get_id()));
        if (--state->Bakers == 0) state->Done.notify_all();
    });
    const auto freed = [&state] {
        std::lock_guard lock(state->Lock);
        return state->Freed;
    };

    std::vector<std::string> selected;
    for (const TValue& value : ASelected)
        if (value.IsType<std::string>()) selected.push_back(value.AsString());
    const auto isSelected = [&](const TAnimationDef& AAnimation) {
        return ASelected.empty() || std::find(selected.begin(), selected.end(), AAnimation.Id()) != selected.end();
    };

    const TAnimationCachingFactory& factory = AnimationCachingFactory();
    if (!factory) throw Exception("failed to cache model animations - no animation caching installed");
    TOwned<TAnimationCaching> caching = factory(this, AFlags, AModel);
    int count = 0;
    for (size_t i = 0; i < FAnimations->size(); ++i) {
        // Cancel is checked before each animation, freed after each one.
        if (state->Cancel) break;
        TAnimationDef* animation = (*FAnimations)[i].get();
        // Skips unselected animations and any not in the None buffering state.
        if (!isSelected(*animation) || animation->BufferingState() != TAnimationBufferingState::None) continue;
        animation->Cache(caching.get());
        ++count;
        // Freed meanwhile (from the main thread, at the bake's request): its
        // list of clips is gone with it.
        if (freed()) break;
    }
    // The caching object is freed before the time is taken, so its teardown counts in the elapsed
    // time.
    caching.reset();
    // Ticks to milliseconds: with a Frequency of 10000000, a difference of 25000000 ticks logs
    // 2500 ms.
    const double elapsed = double(TStopwatch::GetTimeStamp() - start) * 1000.0 / double(TStopwatch::Frequency);
    Log::d("Caching %d animations: elapsed time %n ms", count, elapsed);
}

// ---- JSON ----

void TModelDef::AddLateResolve(TCustomDef* ADef, const TJSONObject& AValue)
{
    // Outside FromJSON the list does not exist, so the call does nothing.
    if (!FLateResolve || !ADef) return;
    auto& list = *FLateResolve;
    if (const auto it = list.Index.find(ADef); it != list.Index.end()) {
        // A definition queued twice keeps its first place but resolves against the newer JSON; the
        // object must stay alive until the late pass, which holds while ReadModel runs.
        list.Items[it->second].second = &AValue;
        return;
    }
    list.Index.emplace(ADef, list.Items.size());
    list.Items.emplace_back(ADef, &AValue);
}

void TModelDef::FromJSON(const TJSONObject& AValue)
{
    // The late list and both indexes live only for this read; the guard drops them even when
    // reading throws.
    FLateResolve = std::make_unique<TLateResolveList>();
    const auto finish = [this] {
        FLateResolve.reset();
        FTargetIndex.reset();
        FControllerIndex.reset();
    };
    TScopeGuard end(finish);
    ReadModel(AValue);
}

TTransformDef* TModelDef::FindControllerTarget(const std::string& AId)
{
    // Built on first use from every descendant node, each under its lowercased Id and under that
    // Id with # in front.
    if (!FTargetIndex) {
        FTargetIndex = std::make_unique<std::unordered_map<std::string, std::vector<TTransformDef*>>>();
        Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
            const std::string key = LookupKey(AChild->Id());
            (*FTargetIndex)[key].push_back(AChild);
            (*FTargetIndex)["#" + key].push_back(AChild);
            return true;
        });
    }
    const auto it = FTargetIndex->find(LookupKey(AId));
    // Several nodes of that Id: the walk that stops at a match decides which.
    if (it == FTargetIndex->end() || it->second.size() > 1) return FindChildById(AId, true);
    return it->second.front();
}

void TModelDef::ReadModel(const TJSONObject& AValue)
{
    FFilename = URLDecode(JSONGetString(AValue, "Filename", ""));

    ForEachObject(AValue, "Behaviours", [&](const TJSONObject& AObject) {
        // A behaviour without Type is read as a material behaviour; any other type stops the whole
        // read.
        const std::string type = JSONGetString(AObject, "Type", "TMaterialBehaviourDef");
        if (type != "TMaterialBehaviourDef")
            throw Exception(Format("reading model data failed - unsupported behaviour class \"%s\" found", type));
        TMaterialBehaviourDef* behaviour = AddNewMaterialBehaviour();
        behaviour->FromJSON(this, AObject);
        AddLateResolve(behaviour, AObject);
    });

    ForEachObject(AValue, "Materials", [&](const TJSONObject& AObject) {
        // The table takes the material when it registers under its Id.
        auto material = MakeOwned<TMaterialDef>(this);
        {
            TScopeGuard keep([&material] {
                // If FromJSON throws after the material registered itself, the table already owns
                // it, so the pointer is released rather than freed twice.
                if (material->RegisteredWithModel()) material.release();
            });
            material->FromJSON(this, AObject);
            keep.Dismiss();
        }
        TMaterialDef* read = material.get();
        // No one can refer to a material without an Id; the model still
        // frees it (and what of it waits for late resolution stays valid).
        if (material->RegisteredWithModel()) material.release();
        else FUnlistedMaterials.push_back(std::move(material));
        AddLateResolve(read, AObject);
    });

    // The node tree is read here, after behaviours and materials and before controllers, whose
    // targets are found among its nodes.
    TMeshDef::FromJSON(this, AValue);

    // A new light or camera joins its model's list in its constructor.
    ForEachObject(AValue, "Lights", [&](const TJSONObject& AObject) {
        auto* light = new TLightDef(this);
        if (!Holds(FLights, light)) AddLight(light);
        light->FromJSON(this, AObject);
        AddLateResolve(light, AObject);
    });
    ForEachObject(AValue, "Cameras", [&](const TJSONObject& AObject) {
        auto* camera = new TCameraDef(this);
        if (!Holds(FCameras, camera)) AddCamera(camera);
        camera->FromJSON(this, AObject);
        AddLateResolve(camera, AObject);
    });

    // Definitions join their lists before they read, so that what a failed
    // reading made is the model's to free.
    const TJSONValue* armatures = AValue.GetValue("Armatures");
    // Falls back to Humanoids when Armatures is absent or not an array.
    const char* armatureKey = armatures && armatures->TryAs<TJSONArray>() ? "Armatures" : "Humanoids";
    ForEachObject(AValue, armatureKey, [&](const TJSONObject& AObject) {
        auto* armature = new TArmatureDef(this);
        AddArmature(armature);
        armature->FromJSON(this, AObject);
        AddLateResolve(armature, AObject);
    });

    ForEachObject(AValue, "Controllers", [&](const TJSONObject& AObject) {
        std::string target = JSONGetString(AObject, "Target", "");
        if (target.empty()) target = JSONGetString(AObject, "Mesh", "");
        // Target wins over Mesh; a controller with neither fails the whole read.
        if (target.empty())
            throw Exception(Format("failed to load controller %s - mesh id not set", JSONGetString(AObject, "Id", "")));
        auto* controller = new TControllerDef(FindControllerTarget(target));
        AddController(controller);
        controller->FromJSON(this, AObject);
        AddLateResolve(controller, AObject);
    });

    ForEachObject(AValue, "Animations", [&](const TJSONObject& AObject) {
        auto* animation = new TAnimationDef(this);
        AddAnimation(animation);
        animation->FromJSON(this, AObject);
        AddLateResolve(animation, AObject);
    });

    // Recreated if it was released; only an object value is read into it, and anything else leaves
    // the metadata as it is.
    if (!FMetaData) FMetaData = MakeOwned<TModelMetaDef>();
    if (const TJSONValue* meta = AValue.GetValue("MetaData"))
        if (const auto* object = meta->TryAs<TJSONObject>()) FMetaData->FromJSON(this, *object);

    // Late resolution looks controllers up by Id, once per reference.
    FControllerIndex = std::make_unique<std::unordered_map<std::string, size_t>>();
    if (FControllers)
        for (size_t i = 0; i < FControllers->size(); ++i) {
            const std::string key = LookupKey((*FControllers)[i]->Id());
            FControllerIndex->emplace(key, i);
            // Each Id also gets a #-prefixed key, the same rule as the linear scan in
            // FindControllerById.
            FControllerIndex->emplace("#" + key, i);
        }

    // Each definition exactly once; a resolution may still add entries.
    auto& list = FLateResolve->Items;
    for (size_t i = 0; i < list.size(); ++i) {
        // The pair is copied and the list indexed anew each time, since a resolution may append
        // and move the vector.
        const auto [def, json] = list[i];
        def->LateResolveFromJSON(this, *json);
    }
}

std::unique_ptr<TJSONObject> TModelDef::ToJSON() const
{
    auto obj = TMeshDef::ToJSON();
    // Encoded on writing and decoded again in ReadModel.
    obj->AddPair("Filename", URLEncode(FFilename));
    auto behaviours = std::make_unique<TJSONArray>();
    for (const auto& behaviour : FBehaviours) behaviours->Add(behaviour->ToJSON());
    // Behaviours and materials are always written, even when empty; the other lists only once they
    // exist.
    obj->AddPair("Behaviours", std::move(behaviours));
    // A sub-material is written inside its layered material; writing it here
    // too would make the model refuse it as a duplicate when read back.
    auto materials = std::make_unique<TJSONArray>();
    for (const auto& [id, material] : FMaterials)
        if (!material->ParentMaterial()) materials->Add(material->ToJSON());
    obj->AddPair("Materials", std::move(materials));
    WriteList(*obj, "Lights", FLights);
    WriteList(*obj, "Cameras", FCameras);
    WriteList(*obj, "Armatures", FArmatures);
    WriteList(*obj, "Controllers", FControllers);
    WriteList(*obj, "Animations", FAnimations);
    if (FMetaData) obj->AddPair("MetaData", FMetaData->ToJSON());
    return obj;
}

int64_t TModelDef::GetSize() const
{
    // Sums the mesh part, the file name, the material table with its Ids, and the armature,
    // controller and animation lists.
    int64_t size = TMeshDef::GetSize() + StringByteSize(FFilename);
    size += int64_t(sizeof(FMaterials));
    for (const auto& [id, material] : FMaterials) size += StringByteSize(id) + material->GetSize();
    return size + ListSize(FArmatures) + ListSize(FControllers) + ListSize(FAnimations);
}

} // namespace korvane
