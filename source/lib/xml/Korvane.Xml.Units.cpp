#include "Korvane.Xml.Units.h"

#include "Korvane.Utils.Dialogue.Types.h"
#include "Korvane.Utils.Inventory.h"
#include "Korvane.Utils.Language.h"
#include "Korvane.Utils.SkillSystem.h"

namespace korvane {

namespace {
const TUnitEntry Units[] = {
    {"Korvane.Utils.Language", units::LanguageInitialize, units::LanguageFinalize},
    {"Korvane.Utils.Dialogue.Types", units::DialogueTypesInitialize, units::DialogueTypesFinalize},
    {"Korvane.Utils.Inventory", units::InventoryInitialize, units::InventoryFinalize},
    {"Korvane.Utils.SkillSystem", InitializeSkillSystemUnit, FinalizeSkillSystemUnit},
};
const TUnitLayer Layer = MakeUnitLayer("xml", Units);
} // namespace

const TUnitLayer& XmlUnits() { return Layer; }

} // namespace korvane
