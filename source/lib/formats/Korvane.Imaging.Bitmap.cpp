#include "Korvane.Imaging.Bitmap.h"

#include <cstring>

#include "Korvane.Imaging.Formats.h"
#include "Korvane.Imaging.h"

namespace korvane {

TPixelFormat ImageFormatToPixelFormat(TImageFormat AFormat)
{
    switch (AFormat) {
    case ifIndex8: return TPixelFormat::BGR4;
    case ifR5G6B5: return TPixelFormat::BGR5;
    case ifR8G8B8: return TPixelFormat::RGB;
    default: return TPixelFormat::RGBA;
    }
}

void ImageDataToBitmap(const TImageData& AImage, TBitmap& ABitmap)
{
    if (!IsImageDataValid(AImage)) return;
    // The bitmap's rows are B, G, R, A bytes, which is A8R8G8B8; the three
    // formats of other pixel sizes are converted as well, since the bitmap
    // has no layout of theirs.
    struct THolder {
        TImageData Data;
        ~THolder() { FreeImageData(Data); }
    } clone;
    const TImageData* source = &AImage;
    if (AImage.Format != ifA8R8G8B8) {
        CloneImageData(AImage, clone.Data);
        ConvertImageData(clone.Data, ifA8R8G8B8);
        source = &clone.Data;
    }
    ABitmap.SetSize(source->Width, source->Height);
    TBitmapData data;
    if (!ABitmap.Map(TMapAccess::ReadWrite, data)) return;
    const size_t rowBytes = size_t(source->Width) * 4;
    for (int32_t y = 0; y < source->Height; ++y)
        std::memcpy(data.GetScanline(y), static_cast<const uint8_t*>(source->Bits) + size_t(y) * rowBytes, rowBytes);
    ABitmap.Unmap(data);
}

} // namespace korvane
