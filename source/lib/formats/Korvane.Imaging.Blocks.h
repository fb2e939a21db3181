#pragma once
// The block-compressed formats (DXT1, DXT3, DXT5, BTC, ATI1N, ATI2N): whole
// images decoded and encoded, and the conversion between compressed and plain
// images. These routines check their images themselves and raise EImagingError.

#include <cstdint>
#include <vector>

#include "Korvane.Imaging.Types.h"

namespace korvane {

// Decodes every block of AImage into ATarget, an image of the same dimensions
// in the format's DecodedFormat; only pixels inside ATarget are written.
void DecompressImage(const TImageData& AImage, TImageData& ATarget);
// Encodes ASource (in AImage's DecodedFormat, same dimensions) into AImage.
void CompressImage(const TImageData& ASource, TImageData& AImage);
// The conversion of an image when its format or the target format is block-compressed.
void ConvertSpecialImage(TImageData& AImage, const TImageFormatDescriptor& ASrcInfo,
                         const TImageFormatDescriptor& ADstInfo);

} // namespace korvane
