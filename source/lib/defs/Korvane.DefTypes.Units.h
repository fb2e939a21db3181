#pragma once
// The start-up list of the defs layer: its units' initialisers and
// finalisers in start-up order (see Platform.Units.h).

#include "Platform.Units.h"

namespace korvane {

const TUnitLayer& DefTypesUnits();

} // namespace korvane
