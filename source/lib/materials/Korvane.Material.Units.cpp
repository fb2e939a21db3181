/*
 * Gathers the material units into one layer named "materials". A table pairs each unit's name with
 * its start-up and shut-down functions, and MaterialUnits hands out the layer built from that
 * table.
 */
#include "Korvane.Material.Units.h"

namespace korvane {

// Each unit's start-up and shut-down, defined in the unit itself.
namespace units {
void MaterialDefaultInitialize();
void MaterialDefaultFinalize();
void MaterialSplatMapInitialize();
void MaterialSplatMapFinalize();
void MaterialVertexColorInitialize();
void MaterialVertexColorFinalize();
void MaterialLambertInitialize();
void MaterialLambertFinalize();
void MaterialPhongInitialize();
void MaterialPhongFinalize();
void MaterialBlinnInitialize();
void MaterialBlinnFinalize();
void MaterialNormalMapInitialize();
void MaterialNormalMapFinalize();
void MaterialBumpMapInitialize();
void MaterialBumpMapFinalize();
void MaterialPOMInitialize();
void MaterialPOMFinalize();
void MaterialPBRInitialize();
void MaterialPBRFinalize();
void MaterialBehaviourInitialize();
void MaterialBehaviourFinalize();
} // namespace units

namespace {
// Each row names a unit and the two functions declared above. A unit added to the materials layer
// needs both its declarations there and a row here.
const TUnitEntry Units[] = {
    {"Korvane.Material.Default", units::MaterialDefaultInitialize, units::MaterialDefaultFinalize},
    {"Korvane.Material.SplatMap", units::MaterialSplatMapInitialize, units::MaterialSplatMapFinalize},
    {"Korvane.Material.VertexColor", units::MaterialVertexColorInitialize, units::MaterialVertexColorFinalize},
    {"Korvane.Material.Lambert", units::MaterialLambertInitialize, units::MaterialLambertFinalize},
    {"Korvane.Material.Phong", units::MaterialPhongInitialize, units::MaterialPhongFinalize},
    {"Korvane.Material.Blinn", units::MaterialBlinnInitialize, units::MaterialBlinnFinalize},
    {"Korvane.Material.NormalMap", units::MaterialNormalMapInitialize, units::MaterialNormalMapFinalize},
    {"Korvane.Material.BumpMap", units::MaterialBumpMapInitialize, units::MaterialBumpMapFinalize},
    {"Korvane.Material.POM", units::MaterialPOMInitialize, units::MaterialPOMFinalize},
    {"Korvane.Material.PBR", units::MaterialPBRInitialize, units::MaterialPBRFinalize},
    {"Korvane.Material.Behaviour", units::MaterialBehaviourInitialize, units::MaterialBehaviourFinalize},
};
// This is built once, when this file's statics are initialised, from the table above.
// MaterialUnits returns a reference to this one object.
const TUnitLayer Layer = MakeUnitLayer("materials", Units);
} // namespace

const TUnitLayer& MaterialUnits() { return Layer; }

} // namespace korvane
