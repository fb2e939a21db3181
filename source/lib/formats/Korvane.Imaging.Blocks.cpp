#include "Korvane.Imaging.Blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "Korvane.Imaging.Resampling.h"
#include "Korvane.Imaging.Formats.h"
#include "Korvane.Imaging.h"
#include "Korvane.Imaging.Utility.h"
#include "Platform.SysUtils.h"

namespace korvane {

// ---- Block-compressed formats --------------------------------------------------------

namespace {

// 5- and 6-bit endpoint channels widened as v x 255 div 31 and v x 255 div 63.
struct TExpandTables {
    uint8_t Five[32];
    uint8_t Six[64];
    constexpr TExpandTables() : Five(), Six()
    {
        for (int v = 0; v < 32; ++v) Five[v] = uint8_t(v * 255 / 31);
        for (int v = 0; v < 64; ++v) Six[v] = uint8_t(v * 255 / 63);
    }
};
constexpr TExpandTables Expand;

struct TRGB {
    int32_t R, G, B;
};

inline TRGB Expand565(uint32_t AColor)
{
    return {Expand.Five[(AColor >> 11) & 31], Expand.Six[(AColor >> 5) & 63], Expand.Five[AColor & 31]};
}

// The four ARGB palette entries of a colour block.
inline void ColorPalette(uint32_t AC0, uint32_t AC1, bool AThreeColorMode, uint32_t AEntries[4])
{
    const TRGB a = Expand565(AC0), b = Expand565(AC1);
    AEntries[0] = MakeColor32(255, a.R, a.G, a.B);
    AEntries[1] = MakeColor32(255, b.R, b.G, b.B);
    if (AThreeColorMode) {
        AEntries[2] = MakeColor32(255, (a.R + b.R) >> 1, (a.G + b.G) >> 1, (a.B + b.B) >> 1);
        AEntries[3] = MakeColor32(0, (a.R + 2 * b.R + 1) / 3, (a.G + 2 * b.G + 1) / 3, (a.B + 2 * b.B + 1) / 3);
    } else {
        AEntries[2] = MakeColor32(255, (2 * a.R + b.R + 1) / 3, (2 * a.G + b.G + 1) / 3, (2 * a.B + b.B + 1) / 3);
        AEntries[3] = MakeColor32(255, (a.R + 2 * b.R + 1) / 3, (a.G + 2 * b.G + 1) / 3, (a.B + 2 * b.B + 1) / 3);
    }
}

// The eight-entry ramp of an interpolated alpha (or single channel) block.
inline void AlphaRamp(uint32_t AA0, uint32_t AA1, uint8_t ARamp[8])
{
    ARamp[0] = uint8_t(AA0);
    ARamp[1] = uint8_t(AA1);
    if (AA0 > AA1) {
        for (uint32_t i = 1; i < 7; ++i) ARamp[i + 1] = uint8_t(((7 - i) * AA0 + i * AA1 + 3) / 7);
    } else {
        for (uint32_t i = 1; i < 5; ++i) ARamp[i + 1] = uint8_t(((5 - i) * AA0 + i * AA1 + 2) / 5);
        ARamp[6] = 0;
        ARamp[7] = 255;
    }
}

// The 16 values of an interpolated block (2 bytes of ramp ends, 6 bytes of 3-bit indices).
inline void DecodeAlphaBlock(const uint8_t* ABlock, uint8_t AValues[16])
{
    uint8_t ramp[8];
    AlphaRamp(ABlock[0], ABlock[1], ramp);
    uint64_t bits = 0;
    std::memcpy(&bits, ABlock + 2, 6);
    for (int j = 0; j < 16; ++j, bits >>= 3) AValues[j] = ramp[bits & 7];
}

// The four palette entries of a colour block.
inline void ColorEntries(const uint8_t* ABlock, bool ADXT1, uint32_t AEntries[4])
{
    const uint32_t c0 = Load<uint16_t>(ABlock), c1 = Load<uint16_t>(ABlock + 2);
    ColorPalette(c0, c1, ADXT1 && c0 <= c1, AEntries);
}

struct TBlockFormat {
    int32_t BlockBytes;
    int32_t PixelBytes; // of the decoded format
};

constexpr TBlockFormat BlockFormatOf(TImageFormat AFormat)
{
    switch (AFormat) {
    case ifDXT1: return {8, 4};
    case ifDXT3: return {16, 4};
    case ifDXT5: return {16, 4};
    case ifBTC: return {4, 1};
    case ifATI1N: return {8, 1};
    case ifATI2N: return {16, 4};
    default: return {0, 0};
    }
}

// Decodes one block of format F into 16 pixels of the decoded format: 32-bit
// ARGB words, or for the gray formats the first 16 bytes.
template <TImageFormat F>
inline void DecodeBlock(const uint8_t* ABlock, uint32_t* APixels)
{
    if constexpr (F == ifDXT1) {
        uint32_t entries[4];
        ColorEntries(ABlock, true, entries);
        uint32_t indices = Load<uint32_t>(ABlock + 4);
        for (int j = 0; j < 16; ++j, indices >>= 2) APixels[j] = entries[indices & 3];
    } else if constexpr (F == ifDXT3) {
        uint32_t entries[4];
        ColorEntries(ABlock + 8, false, entries);
        uint32_t indices = Load<uint32_t>(ABlock + 12);
        uint64_t alphas = Load<uint64_t>(ABlock);
        for (int j = 0; j < 16; ++j, indices >>= 2, alphas >>= 4)
            APixels[j] = (entries[indices & 3] & 0x00FFFFFFu) | ((uint32_t(alphas & 0xF) * 17) << 24);
    } else if constexpr (F == ifDXT5) {
        uint8_t ramp[8];
        AlphaRamp(ABlock[0], ABlock[1], ramp);
        uint32_t alpha[8];
        for (int k = 0; k < 8; ++k) alpha[k] = uint32_t(ramp[k]) << 24;
        uint32_t entries[4];
        ColorEntries(ABlock + 8, false, entries);
        for (uint32_t& e : entries) e &= 0x00FFFFFFu;
        uint64_t alphaBits = 0;
        std::memcpy(&alphaBits, ABlock + 2, 6);
        uint32_t indices = Load<uint32_t>(ABlock + 12);
        for (int j = 0; j < 16; ++j, indices >>= 2, alphaBits >>= 3)
            APixels[j] = entries[indices & 3] | alpha[alphaBits & 7];
    } else if constexpr (F == ifBTC) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(APixels);
        const uint32_t mask = Load<uint16_t>(ABlock + 2);
        for (int j = 0; j < 16; ++j) bytes[j] = (mask >> j) & 1 ? ABlock[1] : ABlock[0];
    } else if constexpr (F == ifATI1N) {
        DecodeAlphaBlock(ABlock, reinterpret_cast<uint8_t*>(APixels));
    } else if constexpr (F == ifATI2N) {
        uint8_t red[16], green[16];
        DecodeAlphaBlock(ABlock, red);
        DecodeAlphaBlock(ABlock + 8, green);
        for (int j = 0; j < 16; ++j) APixels[j] = MakeColor32(255, red[j], green[j], 0);
    }
}

// Decodes every block of AImage into ATarget (same dimensions, checked by the caller).
template <TImageFormat F>
void DecodeBlocks(const TImageData& AImage, TImageData& ATarget)
{
    constexpr TBlockFormat block = BlockFormatOf(F);
    constexpr size_t bpp = size_t(block.PixelBytes);
    const int32_t width = ATarget.Width, height = ATarget.Height;
    const int32_t blocksX = int32_t((int64_t(width) + 3) / 4), blocksY = int32_t((int64_t(height) + 3) / 4);
    const size_t rowBytes = size_t(width) * bpp;
    const uint8_t* src = static_cast<const uint8_t*>(AImage.Bits);
    uint32_t pixels[16];
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pixels);
    for (int32_t by = 0; by < blocksY; ++by) {
        const int32_t rows = std::min(4, height - by * 4);
        uint8_t* dstRow = static_cast<uint8_t*>(ATarget.Bits) + size_t(by) * 4 * rowBytes;
        for (int32_t bx = 0; bx < blocksX; ++bx, src += block.BlockBytes) {
            DecodeBlock<F>(src, pixels);
            const int32_t cols = std::min(4, width - bx * 4);
            uint8_t* dst = dstRow + size_t(bx) * 4 * bpp;
            if (cols == 4 && rows == 4) {
                for (size_t y = 0; y < 4; ++y, dst += rowBytes) std::memcpy(dst, bytes + y * 4 * bpp, 4 * bpp);
            } else {
                // A block on the right or bottom edge: only the pixels inside the image.
                for (int32_t y = 0; y < rows; ++y, dst += rowBytes)
                    std::memcpy(dst, bytes + size_t(y) * 4 * bpp, size_t(cols) * bpp);
            }
        }
    }
}

// ---- Encoders ----

inline uint32_t To565(uint32_t AColor)
{
    const TColor32Rec c{.Color = AColor};
    return (uint32_t(c.R / 8) << 11) | (uint32_t(c.G / 4) << 5) | (uint32_t(c.B) >> 3);
}

inline int32_t ColorDistance(uint32_t AA, uint32_t AB)
{
    const TColor32Rec a{.Color = AA}, b{.Color = AB};
    const int32_t dr = a.R - b.R, dg = a.G - b.G, db = a.B - b.B;
    return dr * dr + dg * dg + db * db;
}

// A colour block of 16 ARGB pixels. AAllowTransparent: a block with a pixel of
// alpha below 128 goes to the 3-colour mode (DXT1 only).
void EncodeColorBlock(const uint32_t APixels[16], bool AAllowTransparent, uint8_t* ABlock)
{
    bool transparent = false;
    if (AAllowTransparent)
        for (int j = 0; j < 16; ++j) transparent |= (APixels[j] >> 24) < 128;
    int32_t best = -1, bi = 0, bj = 1;
    for (int i = 0; i < 16; ++i)
        for (int j = i + 1; j < 16; ++j) {
            const int32_t d = ColorDistance(APixels[i], APixels[j]);
            if (d > best) {
                best = d;
                bi = i;
                bj = j;
            }
        }
    uint32_t c0 = To565(APixels[bi]), c1 = To565(APixels[bj]);
    if (transparent ? c0 > c1 : c0 < c1) std::swap(c0, c1);
    uint32_t entries[4];
    ColorPalette(c0, c1, transparent, entries);
    uint32_t indices = 0;
    for (int j = 0; j < 16; ++j) {
        uint32_t index = 3;
        if (!transparent || (APixels[j] >> 24) >= 128) {
            // An opaque pixel never takes the transparent entry of the 3-colour mode.
            const int candidates = transparent ? 3 : 4;
            int32_t nearest = INT32_MAX;
            for (int k = 0; k < candidates; ++k) {
                const int32_t d = ColorDistance(APixels[j], entries[k]);
                if (d < nearest) {
                    nearest = d;
                    index = uint32_t(k);
                }
            }
        }
        indices |= index << (2 * j);
    }
    Store<uint16_t>(ABlock, uint16_t(c0));
    Store<uint16_t>(ABlock + 2, uint16_t(c1));
    Store<uint32_t>(ABlock + 4, indices);
}

// An interpolated block of 16 values: the largest and smallest value as the
// ends of the eight-entry ramp, each value the index of its nearest entry.
void EncodeAlphaBlock(const uint8_t AValues[16], uint8_t* ABlock)
{
    uint32_t a0 = 0, a1 = 255;
    for (int j = 0; j < 16; ++j) {
        a0 = std::max<uint32_t>(a0, AValues[j]);
        a1 = std::min<uint32_t>(a1, AValues[j]);
    }
    uint8_t ramp[8] = {uint8_t(a0), uint8_t(a1)};
    for (uint32_t i = 1; i < 7; ++i) ramp[i + 1] = uint8_t(((7 - i) * a0 + i * a1 + 3) / 7);
    uint64_t bits = 0;
    for (int j = 0; j < 16; ++j) {
        uint64_t index = 0;
        int32_t nearest = INT32_MAX;
        for (int k = 0; k < 8; ++k) {
            const int32_t d = std::abs(int32_t(AValues[j]) - ramp[k]);
            if (d < nearest) {
                nearest = d;
                index = uint64_t(k);
            }
        }
        bits |= index << (3 * j);
    }
    ABlock[0] = uint8_t(a0);
    ABlock[1] = uint8_t(a1);
    std::memcpy(ABlock + 2, &bits, 6);
}

// Encodes 16 pixels laid out as DecodeBlock leaves them.
void EncodeBlock(TImageFormat AFormat, const uint32_t* APixels, uint8_t* ABlock)
{
    const uint32_t* px = APixels;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(APixels);
    switch (AFormat) {
    case ifDXT1: EncodeColorBlock(px, true, ABlock); break;
    case ifDXT3:
        for (int k = 0; k < 8; ++k)
            ABlock[k] = uint8_t((px[2 * k] >> 28) | ((px[2 * k + 1] >> 28) << 4));
        EncodeColorBlock(px, false, ABlock + 8);
        break;
    case ifDXT5: {
        uint8_t alpha[16];
        for (int j = 0; j < 16; ++j) alpha[j] = uint8_t(px[j] >> 24);
        EncodeAlphaBlock(alpha, ABlock);
        EncodeColorBlock(px, false, ABlock + 8);
        break;
    }
    case ifBTC: {
        uint32_t sum = 0;
        for (int j = 0; j < 16; ++j) sum += bytes[j];
        const uint32_t mean = sum / 16;
        uint32_t mask = 0, highSum = 0, highCount = 0, lowSum = 0;
        for (int j = 0; j < 16; ++j) {
            if (bytes[j] > mean) {
                mask |= 1u << j;
                highSum += bytes[j];
                ++highCount;
            } else {
                lowSum += bytes[j];
            }
        }
        ABlock[0] = uint8_t(std::min<uint32_t>(lowSum / (16 - highCount), 255));
        ABlock[1] = uint8_t(highCount ? std::min<uint32_t>(highSum / highCount, 255) : 0);
        Store<uint16_t>(ABlock + 2, uint16_t(mask));
        break;
    }
    case ifATI1N: EncodeAlphaBlock(bytes, ABlock); break;
    case ifATI2N: {
        uint8_t red[16], green[16];
        for (int j = 0; j < 16; ++j) {
            red[j] = uint8_t(px[j] >> 16);
            green[j] = uint8_t(px[j] >> 8);
        }
        EncodeAlphaBlock(red, ABlock);
        EncodeAlphaBlock(green, ABlock + 8);
        break;
    }
    default: break;
    }
}

// The descriptors of a compressed image and its decoded partner, checked.
void CheckBlockPair(const TImageData& ACompressed, const TImageData& APlain, const char* AOperation)
{
    const TImageFormatDescriptor* info = FindPixelFormatInfo(ACompressed.Format);
    if (!IsImageDataValid(ACompressed) || !info->IsBlockCompressed)
        RaiseImagingError(Format("%s: the compressed image is invalid or not block-compressed.", AOperation));
    if (!IsImageDataValid(APlain) || APlain.Format != info->DecodedFormat || APlain.Width != ACompressed.Width ||
        APlain.Height != ACompressed.Height)
        RaiseImagingError(Format("%s: the decoded image must be a valid %s image of %dx%d pixels.", AOperation,
                                 GetPixelFormatName(info->DecodedFormat), ACompressed.Width, ACompressed.Height));
}

} // namespace

void DecompressImage(const TImageData& AImage, TImageData& ATarget)
{
    CheckBlockPair(AImage, ATarget, "DecompressImage");
    switch (AImage.Format) {
    case ifDXT1: DecodeBlocks<ifDXT1>(AImage, ATarget); break;
    case ifDXT3: DecodeBlocks<ifDXT3>(AImage, ATarget); break;
    case ifDXT5: DecodeBlocks<ifDXT5>(AImage, ATarget); break;
    case ifBTC: DecodeBlocks<ifBTC>(AImage, ATarget); break;
    case ifATI1N: DecodeBlocks<ifATI1N>(AImage, ATarget); break;
    case ifATI2N: DecodeBlocks<ifATI2N>(AImage, ATarget); break;
    default: break;
    }
}

void CompressImage(const TImageData& ASource, TImageData& AImage)
{
    CheckBlockPair(AImage, ASource, "CompressImage");
    const TBlockFormat block = BlockFormatOf(AImage.Format);
    const int32_t width = ASource.Width, height = ASource.Height, bpp = block.PixelBytes;
    const int32_t blocksX = int32_t((int64_t(width) + 3) / 4), blocksY = int32_t((int64_t(height) + 3) / 4);
    uint8_t* dst = static_cast<uint8_t*>(AImage.Bits);
    uint32_t block16[16];
    uint8_t* pixels = reinterpret_cast<uint8_t*>(block16);
    for (int32_t by = 0; by < blocksY; ++by)
        for (int32_t bx = 0; bx < blocksX; ++bx, dst += block.BlockBytes) {
            // Pixels beyond the image edge repeat the edge.
            for (int32_t j = 0; j < 16; ++j) {
                const int32_t x = std::min(bx * 4 + (j & 3), width - 1);
                const int32_t y = std::min(by * 4 + (j >> 2), height - 1);
                std::memcpy(pixels + j * bpp, PixelAt(ASource, x, y, bpp), size_t(bpp));
            }
            EncodeBlock(AImage.Format, block16, dst);
        }
}

void ConvertSpecialImage(TImageData& AImage, const TImageFormatDescriptor& ASrcInfo,
                         const TImageFormatDescriptor& ADstInfo)
{
    TImageData temp;
    TScopeGuard release([&temp] { FreeImageData(temp); });
    if (ASrcInfo.IsBlockCompressed) {
        CreateImageData(AImage.Width, AImage.Height, ASrcInfo.DecodedFormat, temp);
        DecompressImage(AImage, temp);
        FreeImageData(AImage);
        if (!ADstInfo.IsBlockCompressed) {
            ConvertImageData(temp, ADstInfo.FormatId);
            AImage = temp;
            release.Dismiss(); // the image holds the pixels now
            return;
        }
    } else {
        // The temporary takes over the image's pixels.
        temp = AImage;
        InitImageData(AImage);
    }
    if (temp.Format != ADstInfo.DecodedFormat) ConvertImageData(temp, ADstInfo.DecodedFormat);
    int32_t width = temp.Width, height = temp.Height;
    ADstInfo.AdjustSizeFunc(ADstInfo.FormatId, width, height);
    ResizeImageData(temp, width, height, rmNearest);
    CreateImageData(width, height, ADstInfo.FormatId, AImage);
    CompressImage(temp, AImage);
}


} // namespace korvane
