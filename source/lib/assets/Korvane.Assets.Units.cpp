#include "Korvane.Assets.Units.h"

namespace korvane {

// Each unit's start-up and shut-down, defined in the unit itself.
namespace units {
void AssetsManagerInitialize();
void AssetsManagerFinalize();
} // namespace units

namespace {
const TUnitEntry Units[] = {
    // The definitions and materials reach texture assets through it.
    {"Korvane.AssetsManager", units::AssetsManagerInitialize, units::AssetsManagerFinalize},
};
const TUnitLayer Layer = MakeUnitLayer("assets", Units);
} // namespace

const TUnitLayer& AssetsUnits() { return Layer; }

} // namespace korvane
