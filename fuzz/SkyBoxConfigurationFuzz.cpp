// A sky configuration read from arbitrary text. Reading raises framework
// exceptions only and leaves the record as it was when it fails; what it reads
// lies within the setters' ranges, writes as JSON and reads back to the same
// bytes.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "Korvane.SkyBox.h"
#include "Korvane.Units.h"

using korvane::fuzz::Check;
using korvane::fuzz::Fail;

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TSkyBoxShaderData read = TSkyBoxShaderData::Create(1);
    const TSkyBoxShaderData before = read;
    try {
        read.FromJSONText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const Exception&) {
        Check(std::memcmp(&read, &before, sizeof(read)) == 0, "a refused text changed the record");
        return 0;
    }
    Check(read.CloudIterations >= 0 && read.CloudIterations <= SkyBoxMaxCloudIterations, "cloud iterations out of range");
    Check(read.NumMolecules >= 100000, "molecules out of range");
    Check(read.Primaries.X >= 1e-9f && read.Primaries.Y >= 1e-9f && read.Primaries.Z >= 1e-9f, "primaries out of range");
    Check(std::abs(read.CrescentMoon) <= 1, "moon out of range");
    std::string text;
    try {
        text = read.ToJSON()->ToJSON();
    } catch (const Exception& e) {
        Fail("a read configuration cannot be written", e.Message());
    }
    TSkyBoxShaderData again = TSkyBoxShaderData::Create(0);
    try {
        again.FromJSONText(text);
    } catch (const Exception& e) {
        Fail("a written configuration does not read again", e.Message());
    }
    Check(std::memcmp(&read, &again, sizeof(read)) == 0, "the configuration changed on a write and a read", text);
    return 0;
}
