// Form resources from anywhere: reading either succeeds or raises
// EFormReadError; what reads writes back to text that reads to the same text.
// The game-data components are among the classes a form may hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FormRoundTrip.h"
#include "Korvane.Units.h"
#include "Korvane.Utils.Dialogue.System.h"
#include "Korvane.Utils.Inventory.h"
#include "Korvane.Utils.SkillSystem.h"
#include "Platform.ClassRegistry.h"
#include "Platform.FormResources.h"
#include "Platform.Forms.h"

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeUnits();
    Application().SetHeadless(true);
    for (TClass c : {TKorvaneDialogueSystem::StaticClass(), TKorvaneInventory::StaticClass(),
                     TKorvaneSkillSystem::StaticClass()})
        if (GetClass(c->ClassName()) != c) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    fuzz::CheckFormRoundTrip<TForm>(std::string_view(reinterpret_cast<const char*>(AData), ASize));
    return 0;
}
