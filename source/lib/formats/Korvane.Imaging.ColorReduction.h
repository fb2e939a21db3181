#pragma once
// Median-cut colour reduction of pixel runs to a palette; the caller checks
// images and formats.

#include <cstdint>
#include <vector>

#include "Korvane.Imaging.Types.h"

namespace korvane {

// The steps of ReduceColors, combined as a bit set.
enum TReduceColorsAction : uint32_t {
    raClearHash = 1,    // forget the colours counted so far
    raCountColors = 2,  // count the (masked) colours of ASrc
    raBuildPalette = 4, // split the colour boxes and fill ADstPalette
    raMapPixels = 8,    // write the palette index of each source pixel to ADst
};
constexpr uint32_t raAllActions = raClearHash | raCountColors | raBuildPalette | raMapPixels;

// Median-cut colour reduction to at most AMaxColors (clamped to 2..4096)
// palette entries; ADstPalette gets AMaxColors entries, the unused ones opaque
// black, ordered by pixel count, largest first. The state between actions
// belongs to the calling thread.
void ReduceColors(int64_t ACount, const void* ASrc, void* ADst, const TImageFormatDescriptor& ASrcInfo,
                  const TImageFormatDescriptor& ADstInfo, int32_t AMaxColors, uint8_t AChannelMask,
                  TColor32Rec* ADstPalette, uint32_t AActions);

} // namespace korvane
