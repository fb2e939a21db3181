#include "Korvane.GameData.Units.h"

#include "Korvane.Utils.Dialogue.System.h"
#include "Korvane.Utils.Dialogue.Types.h"
#include "Korvane.Utils.Inventory.h"
#include "Korvane.Utils.Language.h"
#include "Korvane.Utils.SkillSystem.h"

namespace korvane {

namespace {
const TUnitEntry Units[] = {
    {"Korvane.Utils.Language", units::LanguageInitialize, units::LanguageFinalize},
    {"Korvane.Utils.Dialogue.Types", units::DialogueTypesInitialize, units::DialogueTypesFinalize},
    {"Korvane.Utils.Dialogue.System", units::DialogueSystemInitialize, units::DialogueSystemFinalize},
    // Keeps the finished processes and timers until no timer tick runs.
    {"Korvane.Utils.Inventory.Manufacturing", units::InventoryManufacturingInitialize,
     units::InventoryManufacturingFinalize},
    {"Korvane.Utils.Inventory", units::InventoryInitialize, units::InventoryFinalize},
    {"Korvane.Utils.SkillSystem", InitializeSkillSystemUnit, FinalizeSkillSystemUnit},
};
const TUnitLayer Layer = MakeUnitLayer("utils/gamedata", Units);
} // namespace

const TUnitLayer& GameDataUnits() { return Layer; }

} // namespace korvane
