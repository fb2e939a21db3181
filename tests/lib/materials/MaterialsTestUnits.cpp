// The materials' test program's start-up: the materials store their pictures
// as texture assets through the definitions' service, which the asset layer
// installs in a whole program; here the texture asset double stands in for it.
#include "TestProgramUnits.h"
#include "TextureAssetDouble.h"

namespace korvane::test {

namespace {
TTextureAssetServiceDouble GMaterialsTextureAssets;

void MaterialsTextureAssetsInitialize() { InstallTextureAssetService(&GMaterialsTextureAssets); }
void MaterialsTextureAssetsFinalize() { InstallTextureAssetService(nullptr); }

const TUnitEntry MaterialsTestUnitList[] = {
    {"Tests.TextureAssetDouble", MaterialsTextureAssetsInitialize, MaterialsTextureAssetsFinalize},
};
const TUnitLayer MaterialsTestLayer = MakeUnitLayer("materials tests", MaterialsTestUnitList);
} // namespace

const TUnitLayer& TestProgramUnits() { return MaterialsTestLayer; }

} // namespace korvane::test
