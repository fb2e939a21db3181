#pragma once
// What the image-file fuzz targets share: the loaded images freed on every
// way out, and the first step of every target, a load of arbitrary bytes that
// may only fail with EImagingError and never leaves images behind.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "Korvane.Imaging.FileFormat.h"
#include "Korvane.Imaging.h"

namespace korvane::fuzz {

struct Images {
    TDynImageDataArray List;
    ~Images() { FreeImageDataArray(List); }
};

// Whether AData loads through AFormat into AImages; a refusal leaves none.
inline bool LoadImages(TImageFileFormat& AFormat, const uint8_t* AData, size_t ASize, Images& AImages)
{
    bool loaded = false;
    try {
        loaded = AFormat.LoadFromMemory(AData, int64_t(ASize), AImages.List);
    } catch (const EImagingError&) {
        Check(AImages.List.empty(), "a failed load left images");
        return false;
    }
    if (!loaded) Check(AImages.List.empty(), "a refused file left images");
    return loaded;
}

} // namespace korvane::fuzz
