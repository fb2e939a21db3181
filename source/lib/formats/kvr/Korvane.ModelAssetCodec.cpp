/*
 * Gives the asset layer one codec object that reads model definitions through the loader and
 * writes them in JSON-format KVR through the exporter. The object is a file-local global.
 * Initialization installs it with InstallModelAssetCodec, and finalization installs null in its
 * place.
 */
#include "Korvane.ModelAssetCodec.h"

#include "Korvane.AssetsManager.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.KVR.Exporter.h"
#include "Korvane.Loader.h"

namespace korvane {

namespace {

class TModelAssetCodec final : public IKorvaneModelAssetCodec {
public:
    TOwned<TModelDef> LoadModelDef(TStream* AStream, const TKorvaneLoadOptions& AOptions) override
    {
        return TKorvaneLoader::LoadUndefinedModelDefFromStream(AStream, AOptions);
    }

    void SaveModelDef(TModelDef* AModel, TStream* AStream) override
    {
        TKorvaneKVRExporter exporter;
        // The format is always JSON and the exporter options are always the defaults, whatever the
        // model holds.
        exporter.SetFormat(TKorvaneKVRFormat::JSONFormat);
        exporter.SetOptions(TKorvaneKVROptions());
        exporter.SaveToStream(AModel, AStream);
    }

    TPoint CurrentTextureLimits() override
    {
        const TKorvaneLoaderThreadInfo info = TKorvaneLoader::GetCurrentLoaderThreadInfo();
        // With no loader on the current thread, no limits are known, so a default-constructed
        // point is returned.
        return info.Loader ? info.Options.TextureLimits : TPoint();
    }

    bool LimitTextureSize(TBitmap* ABitmap, TPoint ALimits) override
    {
        return TKorvaneLoader::LimitTextureSize(ABitmap, ALimits);
    }
};

TModelAssetCodec GCodec;

} // namespace

IKorvaneModelAssetCodec& KorvaneModelAssetCodec() { return GCodec; }

namespace units {
void ModelAssetCodecInitialize() { InstallModelAssetCodec(&GCodec); }
void ModelAssetCodecFinalize() { InstallModelAssetCodec(nullptr); }
} // namespace units

} // namespace korvane
