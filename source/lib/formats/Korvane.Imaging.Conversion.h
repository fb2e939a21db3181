#pragma once
// Conversion of pixel runs between the four format classes (indexed, gray,
// float, channel). The routine trusts its caller: the image operations of
// Korvane.Imaging check images and formats before they call it.

#include <cstdint>
#include <vector>

#include "Korvane.Imaging.Types.h"

namespace korvane {

// Converts ACount pixels between two plain formats. APalette arguments must
// hold the palettes of indexed formats.
void ConvertPixels(int64_t ACount, const void* ASrc, void* ADst, const TImageFormatDescriptor& ASrcInfo,
                   const TImageFormatDescriptor& ADstInfo, const TColor32Rec* ASrcPalette, TColor32Rec* ADstPalette);

} // namespace korvane
