#pragma once
// The pixel-format table and the access to single pixels: the descriptors of
// every format, the validity test of image records, and the class readers and
// writers that conversions, resampling and the image operations build on.

#include <cstdint>
#include <string>
#include <vector>

#include "Korvane.Imaging.Types.h"

namespace korvane {

// ---- The format table ----------------------------------------------------

// Fills the descriptor table and the bit-field layouts (start-up).
void InitPixelFormatTable();
// The descriptor of AFormat, or null for an id without one (any id outside 0..225).
const TImageFormatDescriptor* FindPixelFormatInfo(TImageFormat AFormat);
// Copies the descriptor of AFormat and returns true; zeros and false for an unknown id.
bool GetPixelFormatInfo(TImageFormat AFormat, TImageFormatDescriptor& AInfo);
// The format's name, or "Unknown and unsupported format".
std::string GetPixelFormatName(TImageFormat AFormat);
bool IsImageFormatValid(TImageFormat AFormat);
// The format is known, the dimensions are not negative, Size is exactly the
// format's data size, and the pixel data and palette the format needs are
// present. Never raises.
bool IsImageDataValid(const TImageData& AImage);

// ---- Class readers and writers (the common currency of conversions) ------

TColor64Rec ChannelGetSrcPixel(const uint8_t* APixel, const TImageFormatDescriptor& AInfo);
void ChannelSetDstPixel(uint8_t* APixel, const TImageFormatDescriptor& AInfo, TColor64Rec AColor);
// AGray holds the gray value in its most significant bits (gray16 = AGray shr 48).
void GrayGetSrcPixel(const uint8_t* APixel, const TImageFormatDescriptor& AInfo, uint64_t& AGray, uint16_t& AAlpha);
void GraySetDstPixel(uint8_t* APixel, const TImageFormatDescriptor& AInfo, uint64_t AGray, uint16_t AAlpha);
TColorFPRec FloatGetSrcPixel(const uint8_t* APixel, const TImageFormatDescriptor& AInfo);
void FloatSetDstPixel(uint8_t* APixel, const TImageFormatDescriptor& AInfo, TColorFPRec AColor);

} // namespace korvane
