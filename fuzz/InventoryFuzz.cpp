// The inventory reads hostile bytes as its file: it raises or loads; what it
// loaded is written, read into another inventory and written again to the
// same text.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "Korvane.Units.h"
#include "Korvane.Utils.Inventory.h"
#include "Platform.Classes.h"
#include "Platform.Streams.h"

using korvane::fuzz::Fail;

using namespace korvane;

namespace {

// Writes the inventory into a fresh string stream and returns its text; both the first save and
// the round-trip check use it, so the two texts being compared come from the same path.
std::string Save(TKorvaneInventory& AInventory)
{
    TOwned<TStringStream> stream(new TStringStream());
    AInventory.SaveToStream(stream.get());
    return stream->DataString();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    TOwned<TKorvaneInventory> inventory(new TKorvaneInventory(nullptr));
    try {
        // The input is copied into a byte stream. Any Exception raised while reading counts as a
        // refused file and ends the run quietly; only what happens after a successful load is
        // checked.
        TOwned<TBytesStream> input(new TBytesStream(std::vector<uint8_t>(AData, AData + ASize)));
        inventory->LoadFromStream(input.get());
    } catch (const Exception&) {
        return 0;
    }
    std::string written;
    try {
        // From here on an exception is a finding: an inventory that loaded must also write.
        written = Save(*inventory);
    } catch (const Exception& e) {
        Fail("a loaded inventory could not be written", e.Message());
    }
    TOwned<TKorvaneInventory> again(new TKorvaneInventory(nullptr));
    try {
        // A second inventory reads the written text back, and its own save must then match that
        // text exactly.
        TOwned<TStringStream> input(new TStringStream(written));
        again->LoadFromStream(input.get());
    } catch (const Exception& e) {
        Fail("a written inventory did not load", e.Message() + "\n" + written);
    }
    if (Save(*again) != written) Fail("writing the loaded file again gave other text", written);
    return 0;
}
