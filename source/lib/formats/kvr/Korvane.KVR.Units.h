#pragma once
// The start-up list of the formats/kvr layer: its units' initialisers and
// finalisers in start-up order (see Platform.Units.h).

#include "Platform.Units.h"

namespace korvane {

const TUnitLayer& KVRUnits();

} // namespace korvane
