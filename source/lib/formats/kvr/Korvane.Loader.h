#pragma once
// Model loaders, one per file format, registered under a file extension with
// its dot (".kvr"); the dispatching operations pick one by the extension of
// the options and hand it the options. The registry does not own its
// loaders: whoever registers one unregisters and frees it. Extensions are
// registered in lower case and looked up lower-cased.
//
// While a loader reads, it is the calling thread's current loader together
// with a copy of its options, so that code running on that thread during the
// read (texture assets) can reach the options, in particular the texture limits.
//
// Also here: the routines loaders share to build mesh definitions from a
// vertex cache, and to keep texture files within size limits.

#include <memory>
#include <string>
#include <vector>

#include "Korvane.DefTypes.LoadOptions.h"
#include "Korvane.DefTypes.VertexCache.h"
#include "Platform.Bitmaps.h"
#include "Platform.Classes.h"
#include "Platform.Streams.h"

namespace korvane {

class TModelDef;
class TMeshDef;
class TAnimationDef;
class TKorvaneLoader;
class TKorvaneModel;
class TKorvaneModelAsset;

// A format no loader is registered for.
class EKorvaneLoaderException : public Exception {
public:
    using Exception::Exception;
};

struct TKorvaneLoaderThreadInfo {
    TKorvaneLoader* Loader = nullptr;
    TKorvaneLoadOptions Options;
};

class TKorvaneLoader : public TObject {
    KORVANE_CLASS(TKorvaneLoader, TObject)

    TKorvaneLoader() = default;

    // ---- reading, by the loader of one format ----
    // The model in AStream (from its position); the caller owns the result.
    virtual TOwned<TModelDef> LoadModelDefFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions) = 0;
    // Opens the file of the options by its open format and reads it with
    // LoadModelDefFromStream.
    virtual TOwned<TModelDef> LoadModelDefFromFile(const TKorvaneLoadOptions& AOptions);
    // Opens AFilename for reading and reads it with LoadAnimationDefFromStream.
    virtual TOwned<TAnimationDef> LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
    // Nil: a format without separate animation files.
    virtual TOwned<TAnimationDef> LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                             const std::string& AFileName);

    // The same with options made from loose arguments.
    TOwned<TModelDef> LoadModelDefFromStream(TStream* AStream, TObject* APackage, const std::string& APath);
    TOwned<TModelDef> LoadModelDefFromFile(TObject* APackage, const std::string& AFilename);

    // ---- into model nodes ----
    // A new model node owned by AOwner, built from the file or stream the
    // options name; its animations are baked when the options ask for it.
    virtual TKorvaneModel* LoadModelFromFile(TComponent* AOwner, const TKorvaneLoadOptions& AOptions);
    virtual TKorvaneModel* LoadModelFromStream(TComponent* AOwner, TStream* AStream,
                                               const TKorvaneLoadOptions& AOptions);
    // The same into an existing model node.
    virtual void LoadExistingModelFromFile(TKorvaneModel* AModel, const TKorvaneLoadOptions& AOptions);
    virtual void LoadExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                             const TKorvaneLoadOptions& AOptions);
    // A new model node from ADef (which it then owns); nil for nil.
    static TKorvaneModel* LoadModelFromDef(TComponent* AOwner, TOwned<TModelDef> ADef,
                                           const TKorvaneLoadOptions& AOptions);
    static void LoadExistingModelFromDef(TKorvaneModel* AModel, TOwned<TModelDef> ADef,
                                         const TKorvaneLoadOptions& AOptions);
    // The same with options made from loose arguments (a file or stream
    // name, the caching, the package).
    virtual void LoadExistingModelFromFile(TKorvaneModel* AModel, TObject* APackage, const std::string& AFilename,
                                           TAnimationCachingFlags ACaching);
    TKorvaneModel* LoadModelFromFile(TComponent* AOwner, TObject* APackage, const std::string& AFilename,
                                     TAnimationCachingFlags ACaching);
    TKorvaneModel* LoadModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                       const std::string& APath, TAnimationCachingFlags ACaching);
    void LoadExistingModelFromStream(TKorvaneModel* AModel, TObject* APackage, TStream* AStream,
                                     const std::string& APath, TAnimationCachingFlags ACaching);
    static TKorvaneModel* LoadModelFromDef(TComponent* AOwner, TOwned<TModelDef> ADef,
                                           TAnimationCachingFlags ACaching);
    static void LoadExistingModelFromDef(TKorvaneModel* AModel, TOwned<TModelDef> ADef,
                                         TAnimationCachingFlags ACaching);

    // When false, loading from a local file hands the loader no stream (it
    // opens the file itself).
    bool LoadFromStreamAllowed() const { return FLoadFromStreamAllowed; }

    // ---- the registry ----
    // Adds the entry with AExt as given; an extension registered already
    // raises EListError "Duplicates not allowed". The registry does not take AExporter.
    static void RegisterLoader(const std::string& AExt, TKorvaneLoader* ALoader);
    // Removes the entry; nothing when there is none.
    static void UnregisterLoader(const std::string& AExt);
    // The loader registered for the lower-cased AExt, nil when none.
    static TKorvaneLoader* GetLoaderByExtension(const std::string& AExt);

    // ---- the calling thread's current loader ----
    static void SetCurrentThreadLoader(TKorvaneLoader* ALoader, const TKorvaneLoadOptions& AOptions);
    // Clears the loader; the options stay until the next set.
    static void UnsetCurrentThreadLoader();
    static TKorvaneLoaderThreadInfo GetCurrentLoaderThreadInfo();

    // The model asset a load with these options reads into or from: the
    // options' asset when it is a model asset, else the package's asset of
    // the name (the package read from its file first when it has no archive
    // open); nil without either.
    static TKorvaneModelAsset* FindExistingAssetInPackage(const TKorvaneLoadOptions& AOptions);

    // ---- dispatching by extension ----
    // With a package: a model asset that holds a definition already gives it
    // without any file or stream being read (the asset keeps it: freeing the
    // result lets go only); else the model read goes to the package's model
    // asset, which frees it with the package.
    // The loader of the options' extension reads the file or the stream; no
    // loader raises EKorvaneLoaderException "model format not supported: %s"
    // (from a stream: the text that also names the loader unit to include).
    static TOwned<TModelDef> LoadUndefinedModelDefFromFile(TObject* APackage, const std::string& AFilename);
    static TOwned<TModelDef> LoadUndefinedModelDefFromFile(const TKorvaneLoadOptions& AOptions);
    static TOwned<TModelDef> LoadUndefinedModelDefFromStream(TStream* AStream, TObject* APackage,
                                                             const std::string& APath, const std::string& AExt);
    static TOwned<TModelDef> LoadUndefinedModelDefFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions);
    // The model-node loads of the loader of the options' extension; no
    // loader raises EKorvaneLoaderException "model format not supported: %s".
    static TKorvaneModel* LoadUndefinedModelFromFile(TComponent* AOwner, const TKorvaneLoadOptions& AOptions);
    static void LoadUndefinedExistingModelFromFile(TKorvaneModel* AModel, const TKorvaneLoadOptions& AOptions);
    static TKorvaneModel* LoadUndefinedModelFromStream(TComponent* AOwner, TStream* AStream,
                                                       const TKorvaneLoadOptions& AOptions);
    static void LoadUndefinedExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                                     const TKorvaneLoadOptions& AOptions);
    // The same with options made from loose arguments.
    static TKorvaneModel* LoadUndefinedModelFromFile(TComponent* AOwner, TObject* APackage,
                                                     const std::string& AFilename, TAnimationCachingFlags ACaching);
    static void LoadUndefinedExistingModelFromFile(TKorvaneModel* AModel, TObject* APackage,
                                                   const std::string& AFilename, TAnimationCachingFlags ACaching);
    static TKorvaneModel* LoadUndefinedModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                                       const std::string& APath, TAnimationCachingFlags ACaching);
    static void LoadUndefinedExistingModelFromStream(TKorvaneModel* AModel, TObject* APackage, TStream* AStream,
                                                     const std::string& APath, TAnimationCachingFlags ACaching);
    // By the extension of AFilename.
    static TOwned<TAnimationDef> LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
    // By the extension of AModel's file name (not of AFileName).
    static TOwned<TAnimationDef> LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                     const std::string& AFileName);

    // ---- mesh building ----
    // Missing normals (smooth, weld 0.001, sub-meshes included), tangents and
    // texture coordinates, as far as the cache says they are missing; nothing
    // for nil arguments or a definition without vertices.
    static void AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache);
    // Puts the vertices and indices into ADef (or, with mesh splitting on and
    // more index entries than the split size, into sub-meshes of it) with the
    // cache's default material, then AutoCalculateVertexData. Nothing for nil
    // arguments or no vertices.
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                const std::vector<TTriangleIndex>& AIndices);
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                const std::vector<uint32_t>& AIndices);
    // With the cache's own vertices and its point or triangle indices.
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache);

    // Mesh splitting: off, size 0, unless a program turns it on.
    static bool MeshSplitEnabled;
    static int MeshSplitSize;

    // ---- textures ----
    // Scales the bitmap down to the width limit, keeping its aspect ratio, or
    // else to the height limit; one limit per call. A limit of 0 (or below)
    // leaves that side free. True when the bitmap changed.
    static bool LimitTextureSize(TBitmap* ABitmap, TPoint ALimits);
    // The same for an image file, written back (in its own format) when it changed.
    static bool LimitTextureSize(const std::string& AFileName, TPoint ALimits);
    // Every "*.jpg", "*.jpeg" and "*.png" file under ADir, sub-folders included.
    static void LimitTextureSizes(const std::string& ADir, TPoint ALimits);

protected:
    bool FLoadFromStreamAllowed = true;

private:
    // The file of the options, opened by its open format; AOperation names the
    // operation in the error of an unknown format.
    static TOwned<TStream> OpenByFormat(const TKorvaneLoadOptions& AOptions, const char* AOperation);
    // The model read from AStream by the loader of the options' extension,
    // given to AAsset (the package's model asset found before, or nil).
    static TOwned<TModelDef> LoadModelDefForAsset(TKorvaneModelAsset* AAsset, TStream* AStream,
                                                  const TKorvaneLoadOptions& AOptions);
};

} // namespace korvane
