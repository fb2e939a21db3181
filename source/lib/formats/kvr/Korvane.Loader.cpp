/*
 * Reads models. Each format's LoadModelDefFromStream turns a file or stream into a model
 * definition, and LoadExistingModelFromDef puts that definition into a model node and settles who
 * frees it. The static Undefined operations pick a loader from a registry keyed by extension.
 * Before reading, they ask the options' package for a model asset that already holds the
 * definition, and a newly read definition is given to that asset. Shared helpers build mesh
 * definitions from a vertex cache, split by MeshSplitEnabled and MeshSplitSize, and scale textures
 * down to size limits.
 */
#include "Korvane.Loader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "Korvane.AssetsManager.AssetKinds.h"
#include "Korvane.DefTypes.Animation.h"
#include "Korvane.DefTypes.Assets.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.Imaging.h"
#include "Korvane.Model.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneLoader, "Korvane.Loader")

bool TKorvaneLoader::MeshSplitEnabled = false;
int TKorvaneLoader::MeshSplitSize = 0;

namespace {

using TLoaderRegistry = std::unordered_map<std::string, TKorvaneLoader*>;

// Made on first use, freed at the unit's shut-down.
std::unique_ptr<TLoaderRegistry> GLoaderRegistry;

// Creates the map on first call, and again after LoaderFinalize has reset it, so registration and
// lookup never meet a missing map.
TLoaderRegistry& LoaderRegistry()
{
    if (!GLoaderRegistry) GLoaderRegistry = std::make_unique<TLoaderRegistry>();
    return *GLoaderRegistry;
}

// Each thread has its own record, so a loader set on one thread is not seen by others.
thread_local TKorvaneLoaderThreadInfo GThreadInfo;

[[noreturn]] void RaiseNotSupported(const std::string& AName)
{
    throw EKorvaneLoaderException(Format("model format not supported: %s", AName.c_str()));
}

} // namespace

// ---- reading ----

TOwned<TStream> TKorvaneLoader::OpenByFormat(const TKorvaneLoadOptions& AOptions, const char* AOperation)
{
    // A local file is opened for reading with sharing left open, and a download gets a new memory
    // stream. Any other open format reaches the exception below, with AOperation in its text.
    switch (AOptions.FileInfo.OpenFormat) {
    case TKorvaneFileOpenFormat::fofLocal:
        // Reading only: a model shipped read-only (or another user's) loads too.
        return TOwned<TStream>(new TFileStream(AOptions.FileInfo.PathOrUID, fmOpenRead | fmShareDenyNone));
    case TKorvaneFileOpenFormat::fofDownload: return TOwned<TStream>(new TMemoryStream());
    }
    throw Exception(Format("TKorvaneLoader.%s : open format not supported", AOperation));
}

TOwned<TModelDef> TKorvaneLoader::LoadModelDefFromFile(const TKorvaneLoadOptions& AOptions)
{
    // The stream stays owned here and is freed when this returns, so it lives only for the
    // LoadModelDefFromStream call.
    TOwned<TStream> stream = OpenByFormat(AOptions, "LoadModelDefFromFile");
    return LoadModelDefFromStream(stream.get(), AOptions);
}

TOwned<TAnimationDef> TKorvaneLoader::LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename)
{
    TFileStream stream(AFilename, fmOpenRead | fmShareDenyNone);
    return LoadAnimationDefFromStream(AModel, &stream, AFilename);
}

TOwned<TAnimationDef> TKorvaneLoader::LoadAnimationDefFromStream(TModelDef*, TStream*, const std::string&)
{
    return nullptr;
}

TOwned<TModelDef> TKorvaneLoader::LoadModelDefFromStream(TStream* AStream, TObject* APackage, const std::string& APath)
{
    return LoadModelDefFromStream(AStream, TKorvaneLoadOptions::Create(APath, APackage, nullptr));
}

TOwned<TModelDef> TKorvaneLoader::LoadModelDefFromFile(TObject* APackage, const std::string& AFilename)
{
    return LoadModelDefFromFile(TKorvaneLoadOptions::Create(AFilename, APackage, nullptr));
}

// ---- the registry ----

void TKorvaneLoader::RegisterLoader(const std::string& AExt, TKorvaneLoader* ALoader)
{
    // A nil loader is refused before the map is touched. emplace leaves an existing entry in place
    // and returns false, which raises the duplicate error, so the first registration stays until
    // it is unregistered.
    if (!ALoader) throw EArgumentException("RegisterLoader: no loader given for \"" + AExt + "\"");
    if (!LoaderRegistry().emplace(AExt, ALoader).second) throw EListError("Duplicates not allowed");
}

void TKorvaneLoader::UnregisterLoader(const std::string& AExt)
{
    // Checks the global directly instead of calling LoaderRegistry, so unregistering after
    // LoaderFinalize does not recreate the map; the loader itself is not freed.
    if (GLoaderRegistry) GLoaderRegistry->erase(AExt);
}

TKorvaneLoader* TKorvaneLoader::GetLoaderByExtension(const std::string& AExt)
{
    const TLoaderRegistry& registry = LoaderRegistry();
    // Only the query is lower-cased: a lookup of ".KVR" finds an entry registered as ".kvr".
    const auto it = registry.find(LowerCase(AExt));
    return it == registry.end() ? nullptr : it->second;
}

// ---- the thread's current loader ----

void TKorvaneLoader::SetCurrentThreadLoader(TKorvaneLoader* ALoader, const TKorvaneLoadOptions& AOptions)
{
    // The options are copied, so the caller's options may go out of scope while the thread info
    // still holds them.
    GThreadInfo.Loader = ALoader;
    GThreadInfo.Options = AOptions;
}

void TKorvaneLoader::UnsetCurrentThreadLoader() { GThreadInfo.Loader = nullptr; }

TKorvaneLoaderThreadInfo TKorvaneLoader::GetCurrentLoaderThreadInfo() { return GThreadInfo; }

// ---- into model nodes ----

TKorvaneModel* TKorvaneLoader::LoadModelFromFile(TComponent* AOwner, const TKorvaneLoadOptions& AOptions)
{
    // A loader that opens its files itself gets no stream: the file is not opened here.
    if (!FLoadFromStreamAllowed && AOptions.FileInfo.OpenFormat == TKorvaneFileOpenFormat::fofLocal)
        return LoadModelFromStream(AOwner, nullptr, AOptions);
    // Every other case, including a local file for a loader that accepts streams, is opened here
    // and freed after the node is built.
    TOwned<TStream> stream = OpenByFormat(AOptions, "LoadModelFromFile");
    return LoadModelFromStream(AOwner, stream.get(), AOptions);
}

TKorvaneModel* TKorvaneLoader::LoadModelFromStream(TComponent* AOwner, TStream* AStream,
                                                   const TKorvaneLoadOptions& AOptions)
{
    return LoadModelFromDef(AOwner, LoadModelDefFromStream(AStream, AOptions), AOptions);
}

void TKorvaneLoader::LoadExistingModelFromFile(TKorvaneModel* AModel, const TKorvaneLoadOptions& AOptions)
{
    // Non-local formats go through OpenByFormat. A local file is opened below with
    // fmShareExclusive instead of OpenByFormat's fmShareDenyNone, so other opens of that file fail
    // while it loads.
    if (AOptions.FileInfo.OpenFormat != TKorvaneFileOpenFormat::fofLocal) {
        TOwned<TStream> stream = OpenByFormat(AOptions, "LoadExistingModelFromFile");
        LoadExistingModelFromStream(AModel, stream.get(), AOptions);
        return;
    }
    TFileStream stream(AOptions.FileInfo.PathOrUID, fmOpenRead | fmShareExclusive);
    LoadExistingModelFromStream(AModel, &stream, AOptions);
}

void TKorvaneLoader::LoadExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                                 const TKorvaneLoadOptions& AOptions)
{
    LoadExistingModelFromDef(AModel, LoadModelDefFromStream(AStream, AOptions), AOptions);
}

TKorvaneModel* TKorvaneLoader::LoadModelFromDef(TComponent* AOwner, TOwned<TModelDef> ADef,
                                                const TKorvaneLoadOptions& AOptions)
{
    if (!ADef) return nullptr;
    // The node is held by TOwned until loading succeeds; if LoadExistingModelFromDef throws, the
    // half-built node is freed and the caller sees only the exception.
    TOwned<TKorvaneModel> node(new TKorvaneModel(AOwner));
    LoadExistingModelFromDef(node.get(), std::move(ADef), AOptions);
    return node.release();
}

void TKorvaneLoader::LoadExistingModelFromDef(TKorvaneModel* AModel, TOwned<TModelDef> ADef,
                                              const TKorvaneLoadOptions& AOptions)
{
    // With a nil model, the definition is freed when ADef leaves scope.
    if (!ADef || !AModel) return;
    TModelDef* def = ADef.get();
    // Once the node holds the definition it frees it, also when loading fails
    // half way; before that the definition is freed here.
    struct THandOver {
        TOwned<TModelDef>& Def;
        TKorvaneModel* Model;
        ~THandOver()
        {
            // The guard runs after CacheAnimations, or while an exception unwinds. If the node
            // never took this definition, ADef still owns it and frees it.
            if (Model->Def() != Def.get()) return;
            // A package's model stays the asset's: the node shows it and
            // lets go of the hold it was given.
            if (Def->HeldByAsset()) Def.reset();
            else (void)Def.release();
        }
    } handOver{ADef, AModel};
    // The node gets the raw pointer; whether it took it is judged afterwards, in the guard, by
    // comparing Model->Def() with that pointer.
    AModel->LoadFromDefinition(def);
    if (!AOptions.Caching.IsEmpty()) def->CacheAnimations({}, AOptions.Caching, AModel);
}

TKorvaneModel* TKorvaneLoader::LoadModelFromDef(TComponent* AOwner, TOwned<TModelDef> ADef,
                                                TAnimationCachingFlags ACaching)
{
    return LoadModelFromDef(AOwner, std::move(ADef), TKorvaneLoadOptions::Create("", ACaching, nullptr, nullptr, nullptr));
}

void TKorvaneLoader::LoadExistingModelFromDef(TKorvaneModel* AModel, TOwned<TModelDef> ADef,
                                              TAnimationCachingFlags ACaching)
{
    LoadExistingModelFromDef(AModel, std::move(ADef), TKorvaneLoadOptions::Create("", ACaching, nullptr, nullptr, nullptr));
}

void TKorvaneLoader::LoadExistingModelFromFile(TKorvaneModel* AModel, TObject* APackage, const std::string& AFilename,
                                               TAnimationCachingFlags ACaching)
{
    LoadExistingModelFromFile(AModel, TKorvaneLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TKorvaneModel* TKorvaneLoader::LoadModelFromFile(TComponent* AOwner, TObject* APackage, const std::string& AFilename,
                                                 TAnimationCachingFlags ACaching)
{
    return LoadModelFromFile(AOwner, TKorvaneLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TKorvaneModel* TKorvaneLoader::LoadModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                                   const std::string& APath, TAnimationCachingFlags ACaching)
{
    return LoadModelFromStream(AOwner, AStream, TKorvaneLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TKorvaneLoader::LoadExistingModelFromStream(TKorvaneModel* AModel, TObject* APackage, TStream* AStream,
                                                 const std::string& APath, TAnimationCachingFlags ACaching)
{
    LoadExistingModelFromStream(AModel, AStream, TKorvaneLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

// ---- dispatching ----

TKorvaneModel* TKorvaneLoader::LoadUndefinedModelFromFile(TComponent* AOwner, TObject* APackage,
                                                          const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    return LoadUndefinedModelFromFile(AOwner, TKorvaneLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

void TKorvaneLoader::LoadUndefinedExistingModelFromFile(TKorvaneModel* AModel, TObject* APackage,
                                                        const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    LoadUndefinedExistingModelFromFile(AModel, TKorvaneLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TKorvaneModel* TKorvaneLoader::LoadUndefinedModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                                            const std::string& APath, TAnimationCachingFlags ACaching)
{
    return LoadUndefinedModelFromStream(AOwner, AStream, TKorvaneLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TKorvaneLoader::LoadUndefinedExistingModelFromStream(TKorvaneModel* AModel, TObject* APackage, TStream* AStream,
                                                          const std::string& APath, TAnimationCachingFlags ACaching)
{
    LoadUndefinedExistingModelFromStream(AModel, AStream,
                                         TKorvaneLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

TOwned<TModelDef> TKorvaneLoader::LoadUndefinedModelDefFromFile(TObject* APackage, const std::string& AFilename)
{
    return LoadUndefinedModelDefFromFile(TKorvaneLoadOptions::Create(AFilename, APackage, nullptr));
}

TOwned<TModelDef> TKorvaneLoader::LoadUndefinedModelDefFromStream(TStream* AStream, TObject* APackage,
                                                                  const std::string& APath, const std::string& AExt)
{
    return LoadUndefinedModelDefFromStream(AStream, TKorvaneLoadOptions::Create(APath, AExt, APackage, nullptr));
}

TKorvaneModelAsset* TKorvaneLoader::FindExistingAssetInPackage(const TKorvaneLoadOptions& AOptions)
{
    // An asset given directly in the options wins, even when a package is also set.
    if (auto* asset = dynamic_cast<TKorvaneModelAsset*>(AOptions.Asset)) return asset;
    auto* package = dynamic_cast<TKorvaneAssetsPackage*>(AOptions.Package);
    if (!package) return nullptr;
    // A package without an open archive is refreshed first, so the search below sees its current
    // assets.
    if (!package->HasArchive()) package->Refresh();
    // A found asset of another kind gives nil through the cast.
    return dynamic_cast<TKorvaneModelAsset*>(
        package->FindAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
}

namespace {

// The definition the package's model asset holds already (the asset keeps
// it), or nil.
TModelDef* ExistingModel(TKorvaneModelAsset* AAsset) { return AAsset ? AAsset->Model() : nullptr; }

// A model asset found before a load that read its model gets that model:
// beside the caller, who keeps a hold of its own (AShared), or in place of
// the model node that shows it.
void GiveToAsset(TKorvaneModelAsset* AAsset, TModelDef* ADef, const TKorvaneLoadOptions& AOptions, bool AShared)
{
    // Does nothing without an asset or a definition, or when the asset already holds this very
    // definition, so one definition is never given twice to the same asset.
    if (!AAsset || !ADef || AAsset->Model() == ADef) return;
    if (auto* package = dynamic_cast<TKorvaneAssetsPackage*>(AOptions.Package)) ADef->SetPackage(package);
    AAsset->SetModel(AShared ? ADef->Share() : TOwned<TModelDef>(ADef));
}

// The loader of the options' extension and the options it is called with.
TKorvaneLoader* LoaderFor(const TKorvaneLoadOptions& AOptions, TKorvaneLoadOptions& AForLoader)
{
    // The copy for the loader carries the resolved extension in FileInfo.Ext, so the chosen loader
    // sees the extension it was picked by.
    const std::string ext = AOptions.GetExtension();
    TKorvaneLoader* loader = TKorvaneLoader::GetLoaderByExtension(ext);
    if (!loader) throw EKorvaneLoaderException(Format("model format not supported: %s", AOptions.FileInfo.PathOrUID));
    AForLoader = AOptions;
    AForLoader.FileInfo.Ext = ext;
    return loader;
}

} // namespace

TOwned<TModelDef> TKorvaneLoader::LoadUndefinedModelDefFromStream(TStream* AStream,
                                                                  const TKorvaneLoadOptions& AOptions)
{
    TKorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
    // The asset and the caller hold the definition both; it goes with the
    // last of them.
    if (TModelDef* existing = ExistingModel(asset)) return existing->Share();
    // Otherwise the stream is read by the extension's loader, and the result goes to the asset if
    // one was found.
    return LoadModelDefForAsset(asset, AStream, AOptions);
}

TOwned<TModelDef> TKorvaneLoader::LoadUndefinedModelDefFromFile(const TKorvaneLoadOptions& AOptions)
{
    // The package is asked first: a model it holds needs no file, which may
    // be gone or never have been there.
    TKorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
    if (TModelDef* existing = ExistingModel(asset)) return existing->Share();
    // The file is opened only when the package had no definition.
    TOwned<TStream> stream = OpenByFormat(AOptions, "LoadUndefinedModelDefFromFile");
    return LoadModelDefForAsset(asset, stream.get(), AOptions);
}

TOwned<TModelDef> TKorvaneLoader::LoadModelDefForAsset(TKorvaneModelAsset* AAsset, TStream* AStream,
                                                       const TKorvaneLoadOptions& AOptions)
{
    const std::string ext = AOptions.GetExtension();
    TKorvaneLoader* loader = GetLoaderByExtension(ext);
    // The error text names the unit to include, built from the extension: ".kvr" gives
    // "Korvane.kvr.Loader".
    if (!loader)
        throw EKorvaneLoaderException(Format("model format not supported: %s - check if unit is included \"Korvane%s.Loader",
                                             AOptions.FileInfo.PathOrUID.c_str(), ext.c_str()));
    TKorvaneLoadOptions options = AOptions;
    options.FileInfo.Ext = ext;
    TOwned<TModelDef> def = loader->LoadModelDefFromStream(AStream, options);
    // Shared: the asset gets its own hold and the caller keeps the returned one. The asset is tied
    // to the package of the caller's AOptions.
    GiveToAsset(AAsset, def.get(), AOptions, true);
    return def;
}

TKorvaneModel* TKorvaneLoader::LoadUndefinedModelFromFile(TComponent* AOwner, const TKorvaneLoadOptions& AOptions)
{
    TKorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
    // A held definition is shared into a new node, so no loader is needed for the extension.
    if (TModelDef* existing = ExistingModel(asset))
        return LoadModelFromDef(AOwner, existing->Share(), AOptions);
    TKorvaneLoadOptions options;
    // The chosen loader's own LoadModelFromFile decides whether it opens the file or gets a
    // stream.
    TKorvaneModel* model = LoaderFor(AOptions, options)->LoadModelFromFile(AOwner, options);
    // Not shared: the asset gets the node's definition itself. A nil node gives the asset nothing.
    if (model) GiveToAsset(asset, model->ModelDef(), AOptions, false);
    return model;
}

void TKorvaneLoader::LoadUndefinedExistingModelFromFile(TKorvaneModel* AModel, const TKorvaneLoadOptions& AOptions)
{
    TKorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
    if (TModelDef* existing = ExistingModel(asset)) {
        LoadExistingModelFromDef(AModel, existing->Share(), AOptions);
        return;
    }
    // The file's own extension decides unless another one is asked for.
    TKorvaneLoadOptions own = AOptions;
    // Only ".kvr" is cleared; any other explicit Ext still picks its loader. The asset handover
    // below still uses the unchanged AOptions.
    if (own.FileInfo.Ext == ".kvr") own.FileInfo.Ext.clear();
    TKorvaneLoadOptions options;
    LoaderFor(own, options)->LoadExistingModelFromFile(AModel, options);
    if (AModel) GiveToAsset(asset, AModel->ModelDef(), AOptions, false);
}

TKorvaneModel* TKorvaneLoader::LoadUndefinedModelFromStream(TComponent* AOwner, TStream* AStream,
                                                            const TKorvaneLoadOptions& AOptions)
{
    TKorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
    if (TModelDef* existing = ExistingModel(asset))
        return LoadModelFromDef(AOwner, existing->Share(), AOptions);
    TKorvaneLoadOptions options;
    TKorvaneModel* model = LoaderFor(AOptions, options)->LoadModelFromStream(AOwner, AStream, options);
    if (model) GiveToAsset(asset, model->ModelDef(), AOptions, false);
    return model;
}

void TKorvaneLoader::LoadUndefinedExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                                          const TKorvaneLoadOptions& AOptions)
{
    TKorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
    if (TModelDef* existing = ExistingModel(asset)) {
        LoadExistingModelFromDef(AModel, existing->Share(), AOptions);
        return;
    }
    TKorvaneLoadOptions options;
    LoaderFor(AOptions, options)->LoadExistingModelFromStream(AModel, AStream, options);
    if (AModel) GiveToAsset(asset, AModel->ModelDef(), AOptions, false);
}

TOwned<TAnimationDef> TKorvaneLoader::LoadUndefinedAnimationDefFromFile(TModelDef* AModel,
                                                                        const std::string& AFilename)
{
    // The chosen format's LoadAnimationDefFromFile opens the file. The base version gives nil
    // through LoadAnimationDefFromStream.
    TKorvaneLoader* loader = GetLoaderByExtension(ExtractAssetFileExt(AFilename));
    if (!loader) RaiseNotSupported(AFilename);
    return loader->LoadAnimationDefFromFile(AModel, AFilename);
}

TOwned<TAnimationDef> TKorvaneLoader::LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                          const std::string& AFileName)
{
    const std::string modelFile = AModel ? AModel->Filename() : std::string();
    TKorvaneLoader* loader = GetLoaderByExtension(ExtractAssetFileExt(modelFile));
    if (!loader) RaiseNotSupported(modelFile);
    return loader->LoadAnimationDefFromStream(AModel, AStream, AFileName);
}

// ---- mesh building ----

void TKorvaneLoader::AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache)
{
    // Returns early for nil arguments, and for a definition with no vertex source or with zero
    // vertices.
    if (!ADef || !ACache || !ADef->VertexSource() || ADef->VertexSource()->Length() == 0) return;
    // Each calculation runs only for data the cache marks as unavailable.
    if (!ACache->NormalsAvailable) ADef->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, true);
    if (!ACache->TangentsAvailable) ADef->CalcTangentBinormals(false);
    if (!ACache->TexCoordsAvailable) ADef->CalcTextureCoordinates();
}

namespace {

// The indices of one part of a split mesh: APart's share of AIndices,
// AStride index entries per list element.
template <typename TIndexList>
void SplitIntoSubMeshes(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                        const TIndexList& AIndices, int AStride, int ASplit)
{
    try {
        // One default material is made for the whole mesh, and every part references it.
        TMaterialDef* material = ACache->DoOnCreateDefaultMaterial(ADef);
        // Example: 1000 triangles at stride 3 are 3000 index entries, and a split size of 1200
        // gives (3000 + 1199) / 1200 = 3 parts. The 64-bit arithmetic keeps count times stride
        // from overflowing int.
        const int64_t entries = int64_t(AIndices.size()) * AStride;
        const int64_t parts = (entries + ASplit - 1) / ASplit;
        for (int64_t i = 0; i < parts; ++i) {
            // first serves as both the vertex offset and the index-entry offset of the part; with
            // split 1200, part 2 starts at 2400.
            const int64_t first = i * ASplit;
            // The part stays owned until AddMesh returns, so a throwing AddMesh frees it; after
            // that the hold is released.
            TOwned<TMeshDef> owned = MakeOwned<TMeshDef>(ADef);
            TMeshDef* part = owned.get();
            part->SetId(Format("%s_%d", ADef->Id().c_str(), int(i)));
            ADef->AddMesh(part);
            owned.release();
            ACache->DoOnCreateSubMesh(ADef, part);
            // The last part takes what is left: with 3000 vertices, part 2 gets min(1200, 600) =
            // 600.
            const int64_t vertices = std::min<int64_t>(ASplit, int64_t(AVertices.size()) - first);
            part->AddVertices(AVertices, int(first), int(vertices));
            // Index offsets count list elements. For part 2, 2400 / 3 = 800 triangles are skipped
            // and min(1200 / 3, 1000 - 800) = 200 are taken. first goes in as the fourth argument,
            // where the unsplit path passes 0.
            const int64_t firstIndex = first / AStride;
            const int64_t indices = std::min<int64_t>(ASplit / AStride, int64_t(AIndices.size()) - firstIndex);
            part->AddIndices(AIndices, int(firstIndex), int(indices), int(first));
            ACache->DoOnCreateMaterialRef(part, material);
        }
    } catch (const std::exception& e) {
        // Any standard exception is rethrown as Exception with this prefix and the original
        // message; parts added before the failure stay in ADef.
        throw Exception(std::string("failed to split up mesh into multiple meshes - ") + e.what());
    }
}

template <typename TIndexList>
void LoadFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                  const TIndexList& AIndices, int AStride)
{
    // A nil mesh or cache, or no vertices, adds nothing and skips AutoCalculateVertexData as well.
    if (!ADef || !ACache || AVertices.empty()) return;
    const int split = TKorvaneLoader::MeshSplitSize;
    // Splits only when splitting is enabled, the size is positive and the size is strictly below
    // the index-entry count. 1000 triangles with a split size of 3000 stay whole; with 2999 they
    // split.
    if (TKorvaneLoader::MeshSplitEnabled && split > 0 && int64_t(split) < int64_t(AIndices.size()) * AStride) {
        SplitIntoSubMeshes(ADef, ACache, AVertices, AIndices, AStride, split);
    } else {
        // Unsplit: all vertices and indices go into ADef itself at offset 0, then ADef gets the
        // default material.
        ADef->AddVertices(AVertices, 0, int(AVertices.size()));
        ADef->AddIndices(AIndices, 0, int(AIndices.size()), 0);
        TMaterialDef* material = ACache->DoOnCreateDefaultMaterial(ADef);
        ACache->DoOnCreateMaterialRef(ADef, material);
    }
    TKorvaneLoader::AutoCalculateVertexData(ADef, ACache);
}

} // namespace

void TKorvaneLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                     const std::vector<TTriangleIndex>& AIndices)
{
    LoadFromData(ADef, ACache, AVertices, AIndices, 3);
}

void TKorvaneLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                     const std::vector<uint32_t>& AIndices)
{
    LoadFromData(ADef, ACache, AVertices, AIndices, 1);
}

void TKorvaneLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache)
{
    if (!ADef || !ACache) return;
    // The cache's index kind picks the list: point indices use stride 1, and every other kind uses
    // the triangle list at stride 3.
    if (ACache->IndexKind == TCacheIndexKind::ikPointIndex)
        LoadDefFromData(ADef, ACache, ACache->Vertices, ACache->PointIndices);
    else
        LoadDefFromData(ADef, ACache, ACache->Vertices, ACache->Indices);
}

// ---- textures ----

namespace {

// An image record freed with its holder.
struct TImageHolder {
    TImageData Image;
    TImageHolder() = default;
    TImageHolder(const TImageHolder&) = delete;
    TImageHolder& operator=(const TImageHolder&) = delete;
    // Frees the image data on every exit, exceptions included. Copying is deleted, so the data is
    // freed only once.
    ~TImageHolder() { FreeImageData(Image); }
};

// The bitmap's picture scaled to AWidth x AHeight (bilinear).
void ScaleBitmap(TBitmap& ABitmap, int AWidth, int AHeight)
{
    TImageHolder holder;
    TImageData& image = holder.Image;
    // A working copy at the bitmap's size in A8R8G8B8, four bytes per pixel, to match the 4-byte
    // rows copied below.
    CreateImageData(ABitmap.Width(), ABitmap.Height(), ifA8R8G8B8, image);
    TBitmapData data;
    // Rows are copied one at a time through GetScanline, packed at y * width * 4 in the image. If
    // Map fails, the image is not filled from the bitmap but is still resized and written back.
    if (ABitmap.Map(TMapAccess::Read, data)) {
        for (int y = 0; y < data.Height; ++y)
            std::memcpy(static_cast<uint8_t*>(image.Bits) + int64_t(y) * data.Width * 4, data.GetScanline(y),
                        size_t(data.Width) * 4);
        ABitmap.Unmap(data);
    }
    // The bitmap is resized before it is mapped for writing, so its rows have the new width.
    ResizeImageData(image, AWidth, AHeight, rmBilinear);
    ABitmap.SetSize(AWidth, AHeight);
    if (ABitmap.Map(TMapAccess::Write, data)) {
        for (int y = 0; y < data.Height; ++y)
            std::memcpy(data.GetScanline(y), static_cast<uint8_t*>(image.Bits) + int64_t(y) * AWidth * 4,
                        size_t(AWidth) * 4);
        ABitmap.Unmap(data);
    }
}

} // namespace

bool TKorvaneLoader::LimitTextureSize(TBitmap* ABitmap, TPoint ALimits)
{
    // A nil or empty bitmap is left as it is and gives false.
    if (!ABitmap || ABitmap->IsEmpty()) return false;
    const int width = ABitmap->Width(), height = ABitmap->Height();
    // The ratio is rounded to single precision before it scales the limit.
    if (ALimits.X > 0 && width > ALimits.X) {
        const float ratio = float(double(height) / double(width));
        // Example: 2000 x 1000 with width limit 1024 has ratio 0.5 and becomes 1024 x 512. The
        // height is held at 1 or more, so 4000 x 2 becomes 1024 x 1.
        ScaleBitmap(*ABitmap, ALimits.X, std::max(1, int(std::floor(double(ALimits.X) * double(ratio)))));
        return true;
    }
    if (ALimits.Y > 0 && height > ALimits.Y) {
        const float ratio = float(double(width) / double(height));
        // Example: 300 x 600 with height limit 256 has ratio 0.5 and becomes 128 x 256.
        ScaleBitmap(*ABitmap, std::max(1, int(std::floor(double(ALimits.Y) * double(ratio)))), ALimits.Y);
        return true;
    }
    return false;
}

bool TKorvaneLoader::LimitTextureSize(const std::string& AFileName, TPoint ALimits)
{
    TMemoryStream file;
    file.LoadFromFile(AFileName);
    TBitmap bitmap;
    bitmap.LoadFromMemory({file.Memory(), size_t(file.Size())});
    if (!LimitTextureSize(&bitmap, ALimits)) return false;
    // The file is rewritten only when the size changed, so files already within the limits are not
    // touched.
    bitmap.SaveToFile(AFileName);
    return true;
}

void TKorvaneLoader::LimitTextureSizes(const std::string& ADir, TPoint ALimits)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    // Matching files are collected first and rewritten after the walk, so no file is saved while
    // the directory is being iterated.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(ADir)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = LowerCase(entry.path().extension().string());
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".png") files.push_back(entry.path().string());
    }
    for (const std::string& file : files) LimitTextureSize(file, ALimits);
}

namespace units {

// Drops the map only; the loaders it pointed to are not freed here, and a later use of the
// registry builds a new empty map.
void LoaderFinalize() { GLoaderRegistry.reset(); }

} // namespace units

} // namespace korvane
