#include "Korvane.Units.h"

// The start-up headers and lists of the bundle's layers, made by the build in
// layer order (the full bundle's with the window toolkit, the headless
// bundle's without it).
#include "Korvane.Bundle.Layers.h"
#include "Platform.Forms.h"

namespace korvane {

void InitializeUnits(const TUnitLayer* AProgram)
{
    InitializeUnitLayers({
        KORVANE_BUNDLE_LAYER_LISTS
        AProgram,
        &PlatformApplicationUnits(),
    });
}

} // namespace korvane
