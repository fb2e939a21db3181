// Arbitrary bytes read as an asset package held in memory: the load raises or
// gives a package; a loaded package is saved, loaded by another manager and
// must describe the same groups and assets when it saves (a save may refuse,
// but not for bytes it wrote that would not open). Every entry of an archive that
// opens reads within the archive's limits or raises, and all of them together
// within the total limit; no bytes at all are no package.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Korvane.AssetsManager.h"
#include "Korvane.Units.h"
#include "Korvane.Utils.Zip.h"

using korvane::fuzz::Check;
using korvane::fuzz::Fail;

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const std::vector<uint8_t> input(AData, AData + ASize);
    try {
        std::vector<uint8_t> bytes = input;
        const TKorvaneZipLimits limits;
        auto zip = TKorvaneZipFile::OpenMemory(bytes, "fuzz", true, limits);
        int64_t total = 0;
        for (const std::string& name : zip->FileNames()) {
            Check(IsSafeZipEntryName(name), "an archive that opened holds an unsafe name", name);
            try {
                const int64_t size = int64_t(zip->Read(name).size());
                Check(size <= TKorvaneZipFile::MaxEntryBytes, "an entry beyond the limit");
                total += size;
            } catch (const EKorvaneZipException&) {
            }
        }
        Check(total <= limits.MaxTotalBytes, "the entries read beyond the total limit");
    } catch (const EKorvaneZipException&) {
    }

    TOwned<TKorvaneAssetsManager> manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("fuzz");
    try {
        TBytesStream stream(input);
        package->LoadFromStream(&stream);
    } catch (const Exception&) {
        Check(!package->HasArchive() && package->GroupCount() == 0, "a failed load left a half-read package");
        return 0;
    }
    Check(!input.empty(), "no bytes loaded as a package");
    TBytesStream saved;
    try {
        package->SaveToStream(&saved);
    } catch (const Exception& e) {
        // An asset may name data that cannot be had (a texture without
        // extension, a picture that does not decode): saving says so. But
        // what the writer makes of a package that opened must open again.
        if (e.Message().find("it would not open again") != std::string::npos)
            Fail("a save wrote what does not open again", e.Message());
        return 0;
    }
    // Saving may settle what an asset records (a model's data becomes a
    // native model file): the package as saved is what must read back.
    const std::string described = package->Log();
    TOwned<TKorvaneAssetsManager> other = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* again = other->AddEmptyPackage("fuzz");
    try {
        saved.SetPosition(0);
        again->LoadFromStream(&saved);
    } catch (const Exception& e) {
        if (const char* dump = std::getenv("KORVANE_FUZZ_DUMP")) saved.SaveToFile(dump);
        Fail("a saved package could not be loaded", e.Message());
    }
    Check(again->Log() == described, "the package read back differs", described + "\n--\n" + again->Log());
    return 0;
}
