/*
 * Lists the defs layer's units by name, each with its start-up and shut-down routine, and builds
 * from that table the layer that DefTypesUnits hands out. The table order is the start-up order. A
 * null routine means the unit has nothing to do at that step.
 */
#include "Korvane.DefTypes.Units.h"

namespace korvane {

// Each unit's start-up and shut-down, defined in the unit itself.
namespace units {
void FrameCompressionInitialize();
void FrameCompressionFinalize();
void DefTypesInitialize();
void DefTypesMeshInitialize();
void DefTypesMetaInitialize();
void DefTypesLightInitialize();
void DefTypesSkinInitialize();
void DefTypesInterpolatorInitialize();
void DefTypesAnimationInitialize();
void DefTypesModelInitialize();
void DefTypesModelFinalize();
void DefTypesLoadOptionsFormFinalize();
} // namespace units

namespace {
const TUnitEntry Units[] = {
    // The mesh buffers and the definitions compress frames through it.
    {"Korvane.DefTypes.Cache", units::FrameCompressionInitialize, units::FrameCompressionFinalize},
    {"Korvane.DefTypes", units::DefTypesInitialize, nullptr},
    {"Korvane.DefTypes.Mesh", units::DefTypesMeshInitialize, nullptr},
    {"Korvane.DefTypes.Meta", units::DefTypesMetaInitialize, nullptr},
    {"Korvane.DefTypes.Light", units::DefTypesLightInitialize, nullptr},
    {"Korvane.DefTypes.Skin", units::DefTypesSkinInitialize, nullptr},
    {"Korvane.DefTypes.Interpolator", units::DefTypesInterpolatorInitialize, nullptr},
    {"Korvane.DefTypes.Animation", units::DefTypesAnimationInitialize, nullptr},
    {"Korvane.DefTypes.Model", units::DefTypesModelInitialize, units::DefTypesModelFinalize},
    {"Korvane.DefTypes.LoadOptionsForm", nullptr, units::DefTypesLoadOptionsFormFinalize},
};
// Built once from the table during static initialisation. DefTypesUnits returns a reference to
// this single object.
const TUnitLayer Layer = MakeUnitLayer("defs", Units);
} // namespace

const TUnitLayer& DefTypesUnits() { return Layer; }

} // namespace korvane
