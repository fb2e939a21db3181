#pragma once
// The last step of loading a texture: a decoded image copied into the
// platform's 32-bit BGRA bitmap.

#include "Korvane.Imaging.Types.h"
#include "Platform.Bitmaps.h"

namespace korvane {

// The bitmap pixel format an image format corresponds to: Index8 BGR4,
// R5G6B5 BGR5, R8G8B8 RGB, everything else RGBA.
TPixelFormat ImageFormatToPixelFormat(TImageFormat AFormat);

// Sizes ABitmap to the image and fills it with the image's pixels. Every
// format other than A8R8G8B8 (the bitmap's own layout) goes through a
// converted clone, so the bitmap always shows the image. A bitmap that cannot
// be mapped stays sized but unfilled; an invalid image leaves it untouched.
void ImageDataToBitmap(const TImageData& AImage, TBitmap& ABitmap);

} // namespace korvane
