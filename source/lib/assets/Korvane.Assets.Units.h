#pragma once
// The start-up list of the assets layer: its units' initialisers and
// finalisers in start-up order (see Platform.Units.h).

#include "Platform.Units.h"

namespace korvane {

const TUnitLayer& AssetsUnits();

} // namespace korvane
