// The definitions' test program's start-up: model and material definitions
// that hold textures make and find texture assets through the definitions'
// service, which the asset layer installs in a whole program; here the texture
// asset double stands in for it.
#include "TestProgramUnits.h"
#include "TextureAssetDouble.h"

namespace korvane::test {

namespace {
TTextureAssetServiceDouble GDefsTextureAssets;

void DefsTextureAssetsInitialize() { InstallTextureAssetService(&GDefsTextureAssets); }
void DefsTextureAssetsFinalize() { InstallTextureAssetService(nullptr); }

const TUnitEntry DefsTestUnitList[] = {
    {"Tests.TextureAssetDouble", DefsTextureAssetsInitialize, DefsTextureAssetsFinalize},
};
const TUnitLayer DefsTestLayer = MakeUnitLayer("definitions tests", DefsTestUnitList);
} // namespace

const TUnitLayer& TestProgramUnits() { return DefsTestLayer; }

} // namespace korvane::test
