#include "Korvane.KVR.ModelFiles.h"

#include "Korvane.DefTypes.Animation.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.KVR.Exporter.h"
#include "Korvane.Loader.h"
#include "Korvane.Model.h"

namespace korvane {

namespace {

class TModelFileService final : public IModelFileService {
public:
    void LoadExistingModelFromFile(TKorvaneModel* AModel, const TKorvaneLoadOptions& AOptions) override
    {
        TKorvaneLoader::LoadUndefinedExistingModelFromFile(AModel, AOptions);
    }

    void LoadExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                     const TKorvaneLoadOptions& AOptions) override
    {
        TKorvaneLoader::LoadUndefinedExistingModelFromStream(AModel, AStream, AOptions);
    }

    void SaveModelDefToStream(TModelDef* ADef, TStream* AStream) override
    {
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
};

TModelFileService GService;

} // namespace

namespace units {

void KVRModelFilesInitialize() { InstallModelFileService(&GService); }

void KVRModelFilesFinalize() { InstallModelFileService(nullptr); }

} // namespace units

} // namespace korvane
