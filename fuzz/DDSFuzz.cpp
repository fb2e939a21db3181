// Loads arbitrary bytes as a DDS file. Only EImagingError may leave the load,
// and a failed load leaves no image. What loads is saved again with the same
// layout (mip chain, cube map or volume) and must load back bit for bit.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ImageFuzzSupport.h"
#include "Korvane.Imaging.DDS.h"
#include "Korvane.Units.h"

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    TDDSFileFormat format;
    fuzz::Images images;
    if (!fuzz::LoadImages(format, AData, ASize, images)) return 0;
    fuzz::Check(AreImagesValid(images.List), "a load gave invalid images");

    format.FSaveCubeMap = format.FLoadedCubeMap;
    format.FSaveVolume = format.FLoadedVolume;
    format.FSaveMipMapCount = format.FLoadedMipMapCount;
    format.FSaveDepth = format.FLoadedDepth;
    int64_t total = 128;
    for (const TImageData& image : images.List) total += image.Size;
    std::vector<uint8_t> buffer(static_cast<size_t>(total));
    int64_t size = total;
    fuzz::Check(format.SaveToMemory(buffer.data(), size, images.List), "what loaded did not save");
    fuzz::Images again;
    fuzz::Check(format.LoadFromMemory(buffer.data(), size, again.List), "what was saved did not load");
    fuzz::Check(again.List.size() == images.List.size(), "the image count changed");
    for (size_t i = 0; i < images.List.size(); ++i) {
        const TImageData& a = images.List[i];
        const TImageData& b = again.List[i];
        fuzz::Check(a.Format == b.Format && a.Width == b.Width && a.Height == b.Height &&
                        std::memcmp(a.Bits, b.Bits, size_t(a.Size)) == 0,
                    "an image changed on its way through a save");
    }
    return 0;
}
