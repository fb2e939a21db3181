/*
 * Registers the rendering units as one layer. A table pairs each unit's name with its start-up and
 * shut-down functions, and MakeUnitLayer turns that table into the layer named "rendering", which
 * RenderingUnits hands out. The functions are only declared here, inside units, and are defined in
 * the units themselves. Adding a unit therefore takes both its declared pair and a row in the
 * table.
 */
#include "Korvane.Rendering.Units.h"

namespace korvane {

// Each unit's start-up and shut-down, defined in the unit itself.
namespace units {
void ControllerInitialize();
void ControllerFinalize();
void CustomDepthInitialize();
void CustomDepthFinalize();
void SMStoreDepthInitialize();
void SMStoreDepthFinalize();
void VSMStoreDepthInitialize();
void VSMStoreDepthFinalize();
void VSMBlurInitialize();
void VSMBlurFinalize();
void VoxelizeInitialize();
void VoxelizeFinalize();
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
// Each row gives a name, a start-up function and a shut-down function. The shared controller unit
// comes first, the pass units follow, and the viewport, filter and sky box units come last.
const TUnitEntry Units[] = {
    {"Korvane.Controller", units::ControllerInitialize, units::ControllerFinalize},
    {"Korvane.Controller.Passes.CustomDepth", units::CustomDepthInitialize, units::CustomDepthFinalize},
    // Passes a form sets up besides those above: a shadow-mapped light needs
    // its depth pass (and the variance map its blur), global illumination its
    // voxel volume.
    {"Korvane.Controller.Passes.SMStoreDepth", units::SMStoreDepthInitialize, units::SMStoreDepthFinalize},
    {"Korvane.Controller.Passes.VSMStoreDepth", units::VSMStoreDepthInitialize, units::VSMStoreDepthFinalize},
    {"Korvane.Controller.Passes.VSMBlur", units::VSMBlurInitialize, units::VSMBlurFinalize},
    {"Korvane.Controller.Passes.Voxelize", units::VoxelizeInitialize, units::VoxelizeFinalize},
    {"Korvane.Controller.Passes.Reflection", units::ReflectionInitialize, units::ReflectionFinalize},
    {"Korvane.Controller.Passes.Refraction", units::RefractionInitialize, units::RefractionFinalize},
    {"Korvane.Controller.Passes.Environment", units::EnvironmentInitialize, units::EnvironmentFinalize},
    {"Korvane.Viewport", units::ViewportInitialize, units::ViewportFinalize},
    {"Korvane.Filter", units::FilterInitialize, units::FilterFinalize},
    {"Korvane.Filter.Custom", units::FilterCustomInitialize, units::FilterCustomFinalize},
    {"Korvane.SkyBox", units::SkyBoxInitialize, units::SkyBoxFinalize},
};
// Built once, when namespace-scope constants are initialized, from the whole table above.
const TUnitLayer Layer = MakeUnitLayer("rendering", Units);
} // namespace

// Returns a reference to that single layer, so every caller gets the same object.
const TUnitLayer& RenderingUnits() { return Layer; }

} // namespace korvane
