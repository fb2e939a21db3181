#pragma once
// The model node: a mesh node that shows a whole model definition with its
// meshes, cameras, lights and animation clips beneath it, keeps the model's
// key animations by name and plays its clips through an animation manager.

#include <map>
#include <string>
#include <string_view>

#include "Korvane.Animation.h"
#include "Korvane.DefTypes.LoadOptions.h"
#include "Korvane.DefTypes.Meta.h"
#include "Korvane.Mesh.h"
#include "Platform.Streams.h"

namespace korvane {

class TModelDef;
class TModelMetaDef;
class TKorvaneBitmapCache;
class TKorvaneModel;
class TKorvaneArmature;
class TKorvaneAssetsPackage;

// Model files are read and written by layers above the scene. The model node
// reaches them through this service, which those layers install at start-up.
class IModelFileService {
public:
    // The model in the file, or in AStream from its position, into AModel;
    // the format follows the options' extension.
    virtual void LoadExistingModelFromFile(TKorvaneModel* AModel, const TKorvaneLoadOptions& AOptions) = 0;
    virtual void LoadExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                             const TKorvaneLoadOptions& AOptions) = 0;
    // ADef as a native model file (binary, compressed) into AStream.
    virtual void SaveModelDefToStream(TModelDef* ADef, TStream* AStream) = 0;
    // An animation for AModel from a file (format by its extension) or a
    // stream (format by AModel's file); nil when the format has none.
    virtual TOwned<TAnimationDef> LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) = 0;
    virtual TOwned<TAnimationDef> LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                             const std::string& AFileName) = 0;
    // New model nodes owned by AOwner, from a file, a stream or ADef (which
    // the node then holds).
    virtual TKorvaneModel* LoadModelFromFile(TComponent* AOwner, const TKorvaneLoadOptions& AOptions) = 0;
    virtual TKorvaneModel* LoadModelFromStream(TComponent* AOwner, TStream* AStream,
                                               const TKorvaneLoadOptions& AOptions) = 0;
    virtual TKorvaneModel* LoadModelFromDef(TComponent* AOwner, TOwned<TModelDef> ADef,
                                            const TKorvaneLoadOptions& AOptions) = 0;

    // ---- assets managers and their packages (the asset layer lies above the scene) ----
    // Whether AComponent's class is exactly the assets manager's.
    virtual bool IsAssetsManager(const TComponent* AComponent) const = 0;
    // The package of AManager (an assets manager) of that name; nil when none.
    virtual TKorvaneAssetsPackage* FindPackage(TComponent* AManager, const std::string& AName) const = 0;
    // The name the package goes by in its manager.
    virtual std::string PackageName(const TKorvaneAssetsPackage* APackage) const = 0;
    // The package as load options carry it.
    virtual TObject* PackageObject(TKorvaneAssetsPackage* APackage) const = 0;
    // The model asset a load with AOptions reads into or from (found by the
    // options' name in their package); nil when there is none.
    virtual TObject* FindExistingAssetInPackage(const TKorvaneLoadOptions& AOptions) const = 0;

protected:
    ~IModelFileService() = default;
};

// nullptr uninstalls; the service must outlive its installation.
void InstallModelFileService(IModelFileService* AService);
// The installed service; raises Exception "model files are not available (the
// model file layer has not started)" when there is none.
IModelFileService& ModelFileService();

class TKorvaneModel : public TKorvaneMesh {
    KORVANE_CLASS(TKorvaneModel, TKorvaneMesh)

    explicit TKorvaneModel(TComponent* AOwner);

    // The model's meshes draw the edges of their triangles in the wireframe
    // material over themselves.
    bool Wireframe() const { return FWireframe; }
    void SetWireframe(bool Value) { FWireframe = Value; }
    // Owned by the model: a colour material made without owner, or a default
    // material source owned by and parented to the node; nil without one.
    TMaterialSource* WireframeMaterial() const { return FWireframeMat; }
    // The colour of a colour wireframe material, or the diffuse colour of a
    // default one; 0 without a wireframe material.
    TAlphaColor WireframeColor() const;
    // Sets it on the wireframe material, made as a colour material when there is none.
    void SetWireframeColor(TAlphaColor Value);
    static constexpr TAlphaColor DefaultWireframeColor = 0xFFFFFF00;
    // A colour material of DefaultWireframeColor when there is no wireframe material.
    void CreateWireframeMaterial();
    void FreeWireframeMaterial();
    // Lets go of the wireframe material without freeing it.
    void DetachWireframeMaterial() { FWireframeMat = nullptr; }

    // ---- the assets package the model comes from ----
    // An assets manager component (the asset layer's TKorvaneAssetsManager).
    // Setting one resolves the package named PackageName and, with a Source,
    // loads the model from it; nil clears the model.
    TComponent* AssetsManager() const { return FAssetsManager; }
    void SetAssetsManager(TComponent* Value);
    // Whether a form writes the manager: always one that was set; one the
    // node found itself for its definition's "AssetsManager" key only where
    // the form finds it again by name (a component of the node's owner).
    bool AssetsManagerStored() const;
    const std::string& PackageName() const { return FPackageName; }
    // Resolves the package of that name and reloads or clears as SetAssetsManager does.
    void SetPackageName(const std::string& Value);
    // The package of the model's definition, else the manager's package of
    // PackageName; nil when there is none.
    TKorvaneAssetsPackage* Package() { return GetPackage(); }
    TKorvaneAssetsPackage* GetPackage();
    // The model definition's metadata; nil without a model definition.
    TModelMetaDef* MetaData() const;
    const std::map<std::string, TPropertyKeyAnimation*>& Interpolators() const { return FInterpolators; }
    TKorvaneAnimationManager* AnimationManager() const { return FAnimationManager; }
    // The first armature the node owns, nil when none.
    TKorvaneArmature* GetFirstArmature() const;
    // Read from the first armature (False and 0 without); written to every armature.
    bool ShowJoints() const;
    void SetShowJoints(bool Value);
    TAlphaColor JointsColor() const;
    void SetJointsColor(TAlphaColor Value);
    // The model definition, nil when the node holds none.
    TModelDef* ModelDef() const;
    // The current clip's Id (empty without); writing plays that clip.
    std::string CurrentAnimation() const;
    void SetCurrentAnimation(const std::string& AId);

    // Cameras, lights, the hierarchy of meshes, the armatures and the
    // animation clips of a model definition, then its properties. Nothing for nil; EInvalidCast for
    // a definition that is not a model definition.
    void LoadFromDefinition(TCustomDef* ADef) override;
    // The mesh node's keys, then "Wireframe", "ShowJoints", "JointsColor"
    // and "CurrentAnimation".
    void LoadPropertiesFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;
    // Lets go of the definition without freeing it: whoever handed it over keeps it.
    void DetachDefinition();
    // ADef is about to be freed (by its package's model asset, say): every
    // node that shows it clears its model first, so that nothing is left
    // pointing into it. Installed as the model definitions' free handler.
    static void DefinitionFreed(TModelDef* ADef);
    // Removes the loaded model and re-creates the empty sub-objects.
    virtual void Clear();

    // ---- the model file and its copy inside the form ----
    // The model's file. Setting it loads the model: from the stored copy when
    // the file name is the one it was stored under, else (unless the node is
    // being read from a form) from the file, and stores a copy.
    const std::string& Source() const { return FSource; }
    void SetSource(const std::string& Value);
    // The stored copy as a native model file; nil when there is none.
    TMemoryStream* BinaryData() const { return FBinaryData.get(); }
    // Takes a copy of AStream's content (its position is kept); with a
    // Source the model is rebuilt from it.
    void SetBinaryData(TMemoryStream* AStream);
    // The texture pictures stored with the copy; nil when there are none.
    TKorvaneBitmapCache* TextureCache() const { return FTextureCache.get(); }
    // Rebuilds the model from the stored copy (nothing without one); its
    // textures come from the texture cache.
    virtual void LoadFromBinaryData();
    // Stores the current model definition as the copy, with its textures.
    void UpdateBinaryData();
    // A mesh of the model had its coordinates set: the copy a form stores
    // next takes them.
    void MeshCoordinatesChanged() { FCoordinatesToStore = true; }

    // Loading through the installed model file service. With a package, a
    // model the package holds already comes from its model asset.
    void LoadFromFile(const TKorvaneLoadOptions& AOptions);
    void LoadFromFile(TObject* APackage, const std::string& AFilename, TAnimationCachingFlags ACaching = {});
    void LoadFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions);
    void LoadFromStream(TObject* APackage, TStream* AStream, const std::string& APath,
                        TAnimationCachingFlags ACaching = {});
    // New model nodes owned by AOwner.
    static TKorvaneModel* LoadNewModelFromFile(TComponent* AOwner, TObject* APackage, const std::string& AFilename,
                                               TAnimationCachingFlags ACaching = {});
    static TKorvaneModel* LoadNewModelFromFile(TComponent* AOwner, const TKorvaneLoadOptions& AOptions);
    static TKorvaneModel* LoadNewModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                                 const std::string& APath, TAnimationCachingFlags ACaching = {});
    static TKorvaneModel* LoadNewModelFromStream(TComponent* AOwner, TStream* AStream,
                                                 const TKorvaneLoadOptions& AOptions);
    // The node holds ADef from then on; nil for nil.
    static TKorvaneModel* LoadNewModelFromDef(TComponent* AOwner, TOwned<TModelDef> ADef,
                                              TAnimationCachingFlags ACaching = {});
    static TKorvaneModel* LoadNewModelFromDef(TComponent* AOwner, TOwned<TModelDef> ADef,
                                              const TKorvaneLoadOptions& AOptions);
    // An animation from a file or stream added to the model as a clip; with
    // ACaching it is baked. Nil when the format gives no animation.
    TKorvaneAnimation* AddAnimationFromFile(const std::string& AFilename, TAnimationCachingFlags ACaching = {});
    TKorvaneAnimation* AddAnimationFromStream(TStream* AStream, const std::string& AFileName,
                                              TAnimationCachingFlags ACaching = {});

    // Raises "interpolator %s already exists in %s" for a name in use.
    void AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator);
    TPropertyKeyAnimation* FindInterpolator(const std::string& AName) const;
    TPropertyKeyAnimation* FindInterpolatorByDef(const TCustomDef* ADef) const;
    // The interpolator of that name, else the node search.
    TComponent* FindControlByDeepSearch(std::string_view AName) const override;
    TComponent* FindControlByDefDeepSearch(const TCustomDef* ADef) const override;
    void FindControlsByDeepSearch(std::string_view AName, TComponentMatches* AResult) const override;
    // Dissolves the segment "<AId>_Seg": its owned components move to AObj.
    void ResolvingSegment(const std::string& AId, TKorvaneTransform* AObj);
    // One debug-log line per object from the node down, indented by four
    // blanks a level: the 3D children with their absolute matrices, or with
    // ACompHierarchy the owned components.
    void DebugOut(bool ACompHierarchy) const;

    // A clip for ADef, parented to the node and added to the manager; nil
    // without definition or manager.
    TKorvaneAnimation* AddAnimationFromDef(TAnimationDef* ADef);
    // The current clip's baked frame of AMeshDef, nil when there is none.
    TMeshBufferObject* CurrentCachedFrame(TMeshDef* AMeshDef) override;

    // The copy keeps the manager it made itself: the copy of the source's
    // (empty) manager goes.
    void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;
    // The wireframe flag; the copy's sub-objects are its own.
    static void DuplicateFields(const TKorvaneModel& ASource, TKorvaneModel& ACopy, TKorvaneDuplicator& ADuplicator);

protected:
    // A bake on another thread reads the state of the nodes it moves: it
    // stops and leaves before they are marked as being destroyed.
    void MarkDestroying() override;
    void BeforeDestruction() override;
    // A node read from a form with a package, its manager and a Source loads from the package.
    void Loaded() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void CreateSubObjects();
    void CreateAnimationManager();
    void CreateInterpolators() { FInterpolators.clear(); }
    void FreeAnimationManager();

private:
    friend struct TModelStorage;
    TKorvaneBitmapCache* TextureCacheForReading() const;
    // The stored copy as a form writes it: first made again when coordinates
    // were set on the model's meshes since it was made.
    TMemoryStream* BinaryDataForWriting();
    void StoreSetCoordinates();
    TKorvaneAnimation* AddLoadedAnimation(TOwned<TAnimationDef> ADef, TAnimationCachingFlags ACaching);
    // Takes the manager (EInvalidCast for a component that is none) without loading anything.
    void StoreAssetsManager(TComponent* Value);
    // Loads Source from the package; nothing without manager, name or package.
    void LoadFromPackage();
    // After the manager or the package name changed: reload from the package, or clear without one.
    void PackageChanged();
    // The "AssetsManager" key: the owner's component of that name, else the
    // first assets manager below the owner.
    TComponent* FindAssetsManager(const std::string& AName) const;
    // Clears the definition references of the node and all framework nodes below it.
    void ClearDefinitionReferences();

    bool FWireframe = false;
    TMaterialSource* FWireframeMat = nullptr;
    TComponent* FAssetsManager = nullptr;
    bool FAssetsManagerFound = false;
    TKorvaneAssetsPackage* FPackage = nullptr;
    std::string FPackageName;
    std::map<std::string, TPropertyKeyAnimation*> FInterpolators;
    TKorvaneAnimationManager* FAnimationManager = nullptr;
    std::string FSource;
    TOwned<TMemoryStream> FBinaryData;
    bool FCoordinatesToStore = false;
    // Made when a form is read into it (see TextureCacheForReading).
    mutable TOwned<TKorvaneBitmapCache> FTextureCache;
};

} // namespace korvane
