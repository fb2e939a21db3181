#include "Korvane.Rendering.Units.h"

namespace korvane {

// Each unit's start-up and shut-down, defined in the unit itself.
namespace units {
void ControllerInitialize();
void ControllerFinalize();
void ViewportInitialize();
void ViewportFinalize();
void FilterInitialize();
void FilterFinalize();
void FilterCustomInitialize();
void FilterCustomFinalize();
void SkyBoxInitialize();
void SkyBoxFinalize();
} // namespace units

namespace {
const TUnitEntry Units[] = {
    {"Korvane.Controller", units::ControllerInitialize, units::ControllerFinalize},
    {"Korvane.Viewport", units::ViewportInitialize, units::ViewportFinalize},
    {"Korvane.Filter", units::FilterInitialize, units::FilterFinalize},
    {"Korvane.Filter.Custom", units::FilterCustomInitialize, units::FilterCustomFinalize},
    {"Korvane.SkyBox", units::SkyBoxInitialize, units::SkyBoxFinalize},
};
const TUnitLayer Layer = MakeUnitLayer("rendering", Units);
} // namespace

const TUnitLayer& RenderingUnits() { return Layer; }

} // namespace korvane
