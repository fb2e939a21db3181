/*
 * Reports the GPU's total and current memory through a platform class installed in
 * MemoryManagerClass. The static getters forward to that class, and the base class's methods only
 * raise EAbstractError, so a platform class has to override both.
 */
#include "Korvane.Context.Memory.h"

#include "Platform.SysUtils.h"
#include "Platform.Types3D.h"

namespace korvane {

// nullptr until a platform installs its class; until then both getters raise EContext3DException.
const TKorvaneMemoryManagerClass* MemoryManagerClass = nullptr;

int64_t TKorvaneMemoryManagerClass::GetPlatformTotalMemory() const
{
    throw EAbstractError("Abstract Error: " + ClassName() + ".GetPlatformTotalMemory");
}

int64_t TKorvaneMemoryManagerClass::GetPlatformCurrentMemory() const
{
    throw EAbstractError("Abstract Error: " + ClassName() + ".GetPlatformCurrentMemory");
}

TClass TKorvaneMemoryManager::StaticClass()
{
    // Class references live for the whole run: unit shut-downs still use them.
    static const auto& info =
        *new TClassInfo<TKorvaneMemoryManager, TKorvaneMemoryManagerClass>("Korvane.Context.Memory");
    return &info;
}

namespace {
const TKorvaneMemoryManagerClass& InstalledMemoryClass()
{
    if (!MemoryManagerClass) throw EContext3DException("no GPU memory manager class is installed");
    return *MemoryManagerClass;
}
} // namespace

int64_t TKorvaneMemoryManager::GetTotalMemory() { return InstalledMemoryClass().GetPlatformTotalMemory(); }
int64_t TKorvaneMemoryManager::GetCurrentMemory() { return InstalledMemoryClass().GetPlatformCurrentMemory(); }

} // namespace korvane
