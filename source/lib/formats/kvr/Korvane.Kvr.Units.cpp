/*
 * Builds the start-up layer "formats/kvr" without a unit list; KvrUnits returns it.
 */
#include "Korvane.Kvr.Units.h"

namespace korvane {

namespace {
const TUnitLayer Layer = MakeUnitLayer("formats/kvr");
} // namespace

const TUnitLayer& KvrUnits() { return Layer; }

} // namespace korvane
