#include "Korvane.Units.h"

#include "Korvane.Assets.Units.h"
#include "Korvane.Context.Units.h"
#include "Korvane.DefTypes.Units.h"
#include "Korvane.GameData.Units.h"
#include "Korvane.Imaging.Units.h"
#include "Korvane.KVR.Units.h"
#include "Korvane.Material.Units.h"
#include "Korvane.Rendering.Units.h"
#include "Korvane.Scene.Units.h"
#include "Korvane.Utils.Units.h"
#include "Korvane.Xml.Units.h"
#include "Platform.Forms.h"
#include "Platform.Types3D.h"
#if KORVANE_WITH_WINDOWS
#include "Platform.Forms.OpenGL.h"
#endif

namespace korvane {

// The bundle that links the window toolkit starts it too; the headless bundle
// is the same list without it.
void InitializeUnits(const TUnitLayer* AProgram)
{
    InitializeUnitLayers({
        &Platform3DUnits(),
        &PlatformUIUnits(),
#if KORVANE_WITH_WINDOWS
        &PlatformWindowsUnits(),
#endif
        &UtilsUnits(),
        &XmlUnits(),
        &GameDataUnits(),
        &ImagingUnits(),
        &ContextUnits(),
        &DefTypesUnits(),
        &MaterialUnits(),
        &SceneUnits(),
        &RenderingUnits(),
        &AssetsUnits(),
        &KVRUnits(),
        AProgram,
        &PlatformApplicationUnits(),
    });
}

} // namespace korvane
