// Form resources holding assets managers: reading either succeeds or raises
// EFormReadError; what reads writes back to text that reads to the same text.
// Texts naming a package file are skipped: a package on file is made where
// its name points, and a fuzzer must not write files about the machine (the
// AssetsPackage target reads package archives).
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FormRoundTrip.h"
#include "Korvane.AssetsManager.h"
#include "Korvane.Units.h"
#include "Platform.FormResources.h"

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeUnits();
    return 0;
}

namespace {
bool NamesAFile(std::string_view AText)
{
    std::string lower(AText);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find("filename") != std::string::npos;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    if (NamesAFile(text)) return 0;
    fuzz::CheckFormRoundTrip<TComponent>(text);
    return 0;
}
