// Loads arbitrary bytes as a TGA file. Only EImagingError may leave the load,
// and a failed load leaves no image. What loads is saved raw and with
// run-length packets, and both must load back into the same colours.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ImageFuzzSupport.h"
#include "Korvane.Imaging.TGA.h"
#include "Korvane.Units.h"

using namespace korvane;

namespace {

// The image's colours as A8R8G8B8 words; colour-mapped images opaque, since
// the file keeps no alpha in its colour map.
std::vector<uint32_t> Colours(const TImageData& AImage)
{
    TImageData argb;
    CloneImageData(AImage, argb);
    ConvertImageData(argb, ifA8R8G8B8);
    std::vector<uint32_t> out(size_t(argb.Width) * size_t(argb.Height));
    std::memcpy(out.data(), argb.Bits, out.size() * 4);
    FreeImageData(argb);
    if (AImage.Format == ifIndex8)
        for (uint32_t& c : out) c |= 0xFF000000u;
    return out;
}

// Equal but for a difference of one in any channel.
bool Close(const std::vector<uint32_t>& A, const std::vector<uint32_t>& B)
{
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8) {
            const int a = int((A[i] >> shift) & 0xFF), b = int((B[i] >> shift) & 0xFF);
            if (a - b > 1 || b - a > 1) return false;
        }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    TTargaFileFormat format;
    fuzz::Images images;
    if (!fuzz::LoadImages(format, AData, ASize, images)) return 0;
    fuzz::Check(images.List.size() == 1 && AreImagesValid(images.List), "a load gave no valid image");
    const TImageData& image = images.List[0];
    const std::vector<uint32_t> colours = Colours(image);
    for (const int32_t rle : {0, -1}) {
        format.FUseRLE = rle;
        // 32-bit pixels, a colour map, and at worst a packet header per pixel.
        std::vector<uint8_t> buffer(18 + 768 + size_t(image.Width) * size_t(image.Height) * 5);
        int64_t size = int64_t(buffer.size());
        fuzz::Check(format.SaveToMemory(buffer.data(), size, images.List), "what loaded did not save");
        fuzz::Images again;
        fuzz::Check(format.LoadFromMemory(buffer.data(), size, again.List), "what was saved did not load");
        // Bit-field formats the file cannot hold are saved as A1R5G5B5, whose
        // widened alpha bit reads as 254 where an absent alpha reads as 255.
        fuzz::Check(Close(Colours(again.List[0]), colours), "the colours changed on their way through a save");
    }
    return 0;
}
