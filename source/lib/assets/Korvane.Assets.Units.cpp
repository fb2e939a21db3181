#include "Korvane.Assets.Units.h"

namespace korvane {

// Each unit's start-up and shut-down, defined in the unit itself.
namespace units {
void FrameCompressionInitialize();
void FrameCompressionFinalize();
void AssetsManagerInitialize();
void AssetsManagerFinalize();
} // namespace units

namespace {
const TUnitEntry Units[] = {
    // The mesh buffers and the definitions compress frames through it.
    {"Korvane.DefTypes.Cache", units::FrameCompressionInitialize, units::FrameCompressionFinalize},
    // The definitions and materials reach texture assets through it.
    {"Korvane.AssetsManager", units::AssetsManagerInitialize, units::AssetsManagerFinalize},
};
const TUnitLayer Layer = MakeUnitLayer("assets", Units);
} // namespace

const TUnitLayer& AssetsUnits() { return Layer; }

} // namespace korvane
