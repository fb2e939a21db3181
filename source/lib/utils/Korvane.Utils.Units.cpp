#include "Korvane.Utils.Units.h"

namespace korvane {

namespace {
const TUnitLayer Layer = MakeUnitLayer("utils");
} // namespace

const TUnitLayer& UtilsUnits() { return Layer; }

} // namespace korvane
