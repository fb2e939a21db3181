#pragma once
// The start-up list of the game-data layer: its units' initialisers and
// finalisers in start-up order (see Platform.Units.h).

#include "Platform.Units.h"

namespace korvane {

const TUnitLayer& GameDataUnits();

} // namespace korvane
