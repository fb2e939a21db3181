#include "Korvane.GameData.Units.h"

namespace korvane {

// Each unit's start-up and shut-down, defined in the unit itself.
namespace units {
void LanguageInitialize();
void LanguageFinalize();
void DialogueTypesInitialize();
void DialogueTypesFinalize();
// Registers the dialogue system for form streaming.
void DialogueSystemInitialize();
void DialogueSystemFinalize();
void InventoryManufacturingFinalize();
void InventoryInitialize();
void InventoryFinalize();
void SkillSystemInitialize();
void SkillSystemFinalize();
} // namespace units

namespace {
const TUnitEntry Units[] = {
    {"Korvane.Utils.Language", units::LanguageInitialize, units::LanguageFinalize},
    {"Korvane.Utils.Dialogue.Types", units::DialogueTypesInitialize, units::DialogueTypesFinalize},
    {"Korvane.Utils.Dialogue.System", units::DialogueSystemInitialize, units::DialogueSystemFinalize},
    // Frees at the end what the main thread kept of finished processes.
    {"Korvane.Utils.Inventory.Manufacturing", nullptr, units::InventoryManufacturingFinalize},
    {"Korvane.Utils.Inventory", units::InventoryInitialize, units::InventoryFinalize},
    {"Korvane.Utils.SkillSystem", units::SkillSystemInitialize, units::SkillSystemFinalize},
};
const TUnitLayer Layer = MakeUnitLayer("utils/gamedata", Units);
} // namespace

const TUnitLayer& GameDataUnits() { return Layer; }

} // namespace korvane
