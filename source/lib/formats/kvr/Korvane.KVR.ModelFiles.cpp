// The model file service of the model nodes: loading into a node goes through
// the loader registry, and a node's stored copy is written as a native model
// file in its binary form, compressed. Installed at start-up, removed at
// shut-down; nothing else of this unit is public.

#include "Korvane.AssetsManager.h"
#include "Korvane.DefTypes.Animation.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.KVR.Exporter.h"
#include "Korvane.Loader.h"
#include "Korvane.Model.h"

namespace korvane {

namespace {

// Every load is forwarded to the loader registry's static helpers; only saving is fixed here, to
// the KVR exporter.
class TModelFileService final : public IModelFileService {
public:
    void LoadExistingModelFromFile(TKorvaneModel* AModel, const TKorvaneLoadOptions& AOptions) override
    {
        // Loading into an existing node names no loader here; the registry picks one.
        TKorvaneLoader::LoadUndefinedExistingModelFromFile(AModel, AOptions);
    }

    void LoadExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                     const TKorvaneLoadOptions& AOptions) override
    {
        TKorvaneLoader::LoadUndefinedExistingModelFromStream(AModel, AStream, AOptions);
    }

    void SaveModelDefToStream(TModelDef* ADef, TStream* AStream) override
    {
        // The options end as Zipped alone: the exporter starts with Beautified, which is dropped,
        // so zlib's default level applies to the BSON payload.
        TKorvaneKVRExporter exporter;
        exporter.SetFormat(TKorvaneKVRFormat::BSONFormat);
        exporter.SetBeautified(false);
        exporter.SetZipped(true);
        exporter.SaveToStream(ADef, AStream);
    }

    TOwned<TAnimationDef> LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) override
    {
        return TKorvaneLoader::LoadUndefinedAnimationDefFromFile(AModel, AFilename);
    }

    TOwned<TAnimationDef> LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                     const std::string& AFileName) override
    {
        return TKorvaneLoader::LoadUndefinedAnimationDefFromStream(AModel, AStream, AFileName);
    }

    TKorvaneModel* LoadModelFromFile(TComponent* AOwner, const TKorvaneLoadOptions& AOptions) override
    {
        return TKorvaneLoader::LoadUndefinedModelFromFile(AOwner, AOptions);
    }

    TKorvaneModel* LoadModelFromStream(TComponent* AOwner, TStream* AStream,
                                       const TKorvaneLoadOptions& AOptions) override
    {
        return TKorvaneLoader::LoadUndefinedModelFromStream(AOwner, AStream, AOptions);
    }

    TKorvaneModel* LoadModelFromDef(TComponent* AOwner, TOwned<TModelDef> ADef,
                                    const TKorvaneLoadOptions& AOptions) override
    {
        return TKorvaneLoader::LoadModelFromDef(AOwner, std::move(ADef), AOptions);
    }

    bool IsAssetsManager(const TComponent* AComponent) const override
    {
        // The class must match exactly, so a subclass of the assets manager gives false, as does
        // null.
        return AComponent && AComponent->ClassType() == TKorvaneAssetsManager::StaticClass();
    }

    TKorvaneAssetsPackage* FindPackage(TComponent* AManager, const std::string& AName) const override
    {
        // A component that is not an assets manager, or a null one, gives no package.
        auto* manager = dynamic_cast<TKorvaneAssetsManager*>(AManager);
        return manager ? manager->GetPackage(std::string_view(AName)) : nullptr;
    }

    std::string PackageName(const TKorvaneAssetsPackage* APackage) const override
    {
        // A null package has an empty name rather than raising.
        return APackage ? APackage->DisplayName() : std::string();
    }

    // The package is returned as its TObject base, unchanged.
    TObject* PackageObject(TKorvaneAssetsPackage* APackage) const override { return APackage; }

    TObject* FindExistingAssetInPackage(const TKorvaneLoadOptions& AOptions) const override
    {
        return TKorvaneLoader::FindExistingAssetInPackage(AOptions);
    }
};

// The only service instance, static in this unit, so the installed pointer stays valid until
// finalization withdraws it.
TModelFileService GService;

} // namespace

namespace units {

void KVRModelFilesInitialize() { InstallModelFileService(&GService); }

// Installing null withdraws this unit's service.
void KVRModelFilesFinalize() { InstallModelFileService(nullptr); }

} // namespace units

} // namespace korvane
