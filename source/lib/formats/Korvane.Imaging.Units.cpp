#include "Korvane.Imaging.Units.h"

namespace korvane {

// Each unit's start-up and shut-down, defined in the unit itself.
namespace units {
void ImagingResamplingInitialize();
void ImagingResamplingFinalize();
void ImagingInitialize();
void ImagingFinalize();
void ImagingDDSInitialize();
void ImagingTGAInitialize();
} // namespace units

namespace {
const TUnitEntry Units[] = {
    {"Korvane.Imaging.Resampling", units::ImagingResamplingInitialize, units::ImagingResamplingFinalize},
    {"Korvane.Imaging", units::ImagingInitialize, units::ImagingFinalize},
    {"Korvane.Imaging.DDS", units::ImagingDDSInitialize, nullptr},
    {"Korvane.Imaging.TGA", units::ImagingTGAInitialize, nullptr},
};
const TUnitLayer Layer = MakeUnitLayer("formats", Units);
} // namespace

const TUnitLayer& ImagingUnits() { return Layer; }

} // namespace korvane
