#include "Korvane.Rendering.Units.h"

namespace korvane {

// Each unit's start-up and shut-down, defined in the unit itself.
namespace units {
void ControllerInitialize();
void ControllerFinalize();
void CustomDepthInitialize();
void CustomDepthFinalize();
void ReflectionInitialize();
void ReflectionFinalize();
void RefractionInitialize();
void RefractionFinalize();
void EnvironmentInitialize();
void EnvironmentFinalize();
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
    {"Korvane.Controller.Passes.CustomDepth", units::CustomDepthInitialize, units::CustomDepthFinalize},
    {"Korvane.Controller.Passes.Reflection", units::ReflectionInitialize, units::ReflectionFinalize},
    {"Korvane.Controller.Passes.Refraction", units::RefractionInitialize, units::RefractionFinalize},
    {"Korvane.Controller.Passes.Environment", units::EnvironmentInitialize, units::EnvironmentFinalize},
    {"Korvane.Viewport", units::ViewportInitialize, units::ViewportFinalize},
    {"Korvane.Filter", units::FilterInitialize, units::FilterFinalize},
    {"Korvane.Filter.Custom", units::FilterCustomInitialize, units::FilterCustomFinalize},
    {"Korvane.SkyBox", units::SkyBoxInitialize, units::SkyBoxFinalize},
};
const TUnitLayer Layer = MakeUnitLayer("rendering", Units);
} // namespace

const TUnitLayer& RenderingUnits() { return Layer; }

} // namespace korvane
