#include "Korvane.Utils.Units.h"

namespace korvane {

// Each unit's start-up and shut-down, defined in the unit itself.
namespace units {
void DuplicationInitialize();
void DuplicationFinalize();
} // namespace units

namespace {
const TUnitEntry Units[] = {
    {"Korvane.Utils.Duplication", units::DuplicationInitialize, units::DuplicationFinalize},
};
const TUnitLayer Layer = MakeUnitLayer("utils", Units);
} // namespace

const TUnitLayer& UtilsUnits() { return Layer; }

} // namespace korvane
