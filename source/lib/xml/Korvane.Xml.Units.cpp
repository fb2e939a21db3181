#include "Korvane.Xml.Units.h"

#include "Korvane.Utils.SkillSystem.h"

namespace korvane {

namespace {
const TUnitEntry Units[] = {
    {"Korvane.Utils.SkillSystem", InitializeSkillSystemUnit, FinalizeSkillSystemUnit},
};
const TUnitLayer Layer = MakeUnitLayer("xml", Units);
} // namespace

const TUnitLayer& XmlUnits() { return Layer; }

} // namespace korvane
