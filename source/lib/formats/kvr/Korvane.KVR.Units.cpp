#include "Korvane.KVR.Units.h"

namespace korvane {

// Each unit's start-up and shut-down, defined in the unit itself.
namespace units {
void LoaderFinalize();
void ExporterInitialize();
void ExporterFinalize();
void KVRExporterInitialize();
void KVRExporterFinalize();
void KVRLoaderInitialize();
void KVRLoaderFinalize();
void ModelAssetCodecInitialize();
void ModelAssetCodecFinalize();
void KVRModelFilesInitialize();
void KVRModelFilesFinalize();
} // namespace units

namespace {
const TUnitEntry Units[] = {
    // The loader registry is made on first use; its shut-down frees it.
    {"Korvane.Loader", nullptr, units::LoaderFinalize},
    {"Korvane.Exporter", units::ExporterInitialize, units::ExporterFinalize},
    // The native model file's exporter and loader for ".kvr".
    {"Korvane.KVR.Exporter", units::KVRExporterInitialize, units::KVRExporterFinalize},
    {"Korvane.KVR.Loader", units::KVRLoaderInitialize, units::KVRLoaderFinalize},
    // Model assets of packages read and write their models through the loaders.
    {"Korvane.ModelAssetCodec", units::ModelAssetCodecInitialize, units::ModelAssetCodecFinalize},
    // Model nodes read and store their models through the loaders and the exporter.
    {"Korvane.KVR.ModelFiles", units::KVRModelFilesInitialize, units::KVRModelFilesFinalize},
};
const TUnitLayer Layer = MakeUnitLayer("formats/kvr", Units);
} // namespace

const TUnitLayer& KVRUnits() { return Layer; }

} // namespace korvane
