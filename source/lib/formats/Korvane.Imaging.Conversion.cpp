/*
 * Converts runs of pixels between formats. It first dispatches on the source's class, then, inside
 * one routine per source class, on the destination's class. Each routine walks both buffers in
 * step and either takes a byte-level shortcut for a common pair of formats or passes through a
 * wide intermediate value. That value is one of three kinds: 16-bit channels, a 64-bit gray value
 * with the level in its top 16 bits, or float channels. Float and channel sources going to an
 * indexed format are reduced to a palette by ReduceColors in one call; block-compressed formats
 * are not handled here.
 */
#include "Korvane.Imaging.Conversion.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Korvane.Imaging.ColorReduction.h"
#include "Korvane.Imaging.Formats.h"
#include "Korvane.Imaging.h"
#include "Korvane.Imaging.Utility.h"

namespace korvane {

// ---- Conversion ------------------------------------------------------------------

namespace {

enum class TFormatClass { Indexed, Gray, Float, Channel };

// The class is decided in this order: indexed, then gray, then float; anything else is a channel
// format.
TFormatClass ClassOf(const TImageFormatDescriptor& AInfo)
{
    if (AInfo.IsIndexed) return TFormatClass::Indexed;
    if (AInfo.IsGray) return TFormatClass::Gray;
    if (AInfo.IsFloat) return TFormatClass::Float;
    return TFormatClass::Channel;
}

// 3- and 4-byte channel formats: R8G8B8, A8R8G8B8, X8R8G8B8.
bool IsByteChannelFormat(const TImageFormatDescriptor& AInfo)
{
    return !AInfo.HasBitFields && (AInfo.BytesPerPixel == 3 || AInfo.BytesPerPixel == 4);
}

// Floor of the base-2 logarithm: 256 gives 8, 300 gives 8, and values up to 1 give 0.
int32_t Log2Int(int32_t AValue)
{
    int32_t result = 0;
    while (AValue > 1) {
        AValue >>= 1;
        ++result;
    }
    return result;
}

// Calls AFunc(src, dst) for each of ACount pixel pairs.
template <typename F>
void ForEachPixel(int64_t ACount, const void* ASrc, void* ADst, int32_t ASrcBpp, int32_t ADstBpp, F&& AFunc)
{
    const uint8_t* src = static_cast<const uint8_t*>(ASrc);
    uint8_t* dst = static_cast<uint8_t*>(ADst);
    // The pointers advance by each format's own pixel size, so a 3-byte source and a 4-byte
    // destination stay in step pixel for pixel.
    for (int64_t i = 0; i < ACount; ++i, src += ASrcBpp, dst += ADstBpp) AFunc(src, dst);
}

void IndexToOther(int64_t ACount, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatDescriptor& ASrcInfo,
                  const TImageFormatDescriptor& ADstInfo, const TColor32Rec* ASrcPalette, TColor32Rec* ADstPalette)
{
    const int32_t sb = ASrcInfo.BytesPerPixel, db = ADstInfo.BytesPerPixel;
    auto entry = [&](const uint8_t* s) { return PaletteEntry(ASrcPalette, ASrcInfo, IndexGetSrcPixel(s, sb)); };
    switch (ClassOf(ADstInfo)) {
    case TFormatClass::Indexed: {
        ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
            IndexSetDstPixel(d, db, IndexGetSrcPixel(s, sb));
        });
        // Indices are copied unchanged, and only as many palette entries as both formats hold are
        // copied, and only when both palettes are given.
        const int32_t entries = std::min(ASrcInfo.PaletteSize, ADstInfo.PaletteSize);
        if (ASrcPalette && ADstPalette && entries > 0)
            std::memcpy(ADstPalette, ASrcPalette, size_t(entries) * sizeof(TColor32Rec));
        break;
    }
    case TFormatClass::Gray:
        // Index8 to Gray8 writes the rounded luma of the palette entry straight into the byte,
        // held to 0..255.
        if (ASrcInfo.FormatId == ifIndex8 && ADstInfo.FormatId == ifGray8) {
            ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
                const TColor32Rec e = entry(s);
                d[0] = uint8_t(ClampInt(RoundInt(Luma(e.R, e.G, e.B)), 0, 255));
            });
        } else {
            ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
                const TColor32Rec e = entry(s);
                // The 8-bit luma is spread over 16 bits, so 255 gives 65535 and 128 gives 32896,
                // and placed in the top of the 64-bit gray value; alpha is widened by a shift, so
                // 255 becomes 65280.
                const uint32_t gray16 = uint32_t(ClampInt(RoundInt(Luma(e.R, e.G, e.B)), 0, 255)) * 65535 / 255;
                GraySetDstPixel(d, ADstInfo, uint64_t(gray16) << 48, uint16_t(e.A << 8));
            });
        }
        break;
    case TFormatClass::Float:
        ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
            const TColor32Rec e = entry(s);
            // Float channels are passed in B, G, R, A order, each byte scaled to 0..1.
            FloatSetDstPixel(d, ADstInfo, {e.B * Inv255, e.G * Inv255, e.R * Inv255, e.A * Inv255});
        });
        break;
    case TFormatClass::Channel:
        if (ASrcInfo.FormatId == ifIndex8 &&
            (ADstInfo.FormatId == ifR8G8B8 || ADstInfo.FormatId == ifA8R8G8B8)) {
            // The palette entry's first 3 or 4 bytes are copied as they lie in memory, so this
            // shortcut relies on the entry sharing the destination's byte order.
            const size_t bytes = size_t(db);
            ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
                const TColor32Rec e = entry(s);
                std::memcpy(d, &e, bytes);
            });
        } else {
            ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
                const TColor32Rec e = entry(s);
                ChannelSetDstPixel(d, ADstInfo,
                                   {uint16_t(e.B << 8), uint16_t(e.G << 8), uint16_t(e.R << 8), uint16_t(e.A << 8)});
            });
        }
        break;
    }
}

void GrayToOther(int64_t ACount, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatDescriptor& ASrcInfo,
                 const TImageFormatDescriptor& ADstInfo, TColor32Rec* ADstPalette)
{
    const int32_t sb = ASrcInfo.BytesPerPixel, db = ADstInfo.BytesPerPixel;
    // The gray level comes back in the top 16 bits of the 64-bit value, which every branch below
    // takes with a shift by 48.
    auto read = [&](const uint8_t* s, uint16_t& alpha) {
        uint64_t gray;
        GrayGetSrcPixel(s, ASrcInfo, gray, alpha);
        return gray;
    };
    switch (ClassOf(ADstInfo)) {
    case TFormatClass::Indexed: {
        if (ADstPalette) FillGrayscalePalette(ADstPalette, ADstInfo.PaletteSize);
        if (ASrcInfo.FormatId == ifGray8 && ADstInfo.FormatId == ifIndex8) {
            // Gray8 and Index8 both use one byte per pixel, so the run is copied as it is and read
            // against the grayscale palette filled above.
            std::memcpy(ADst, ASrc, size_t(ACount));
            break;
        }
        // The 16-bit level is cut to the palette's index width: a 256-entry palette gives shift 8,
        // so 0xABCD becomes index 0xAB; a 16-entry palette gives shift 12 and index 0xA.
        const int32_t shift = 16 - Log2Int(ADstInfo.PaletteSize);
        ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
            uint16_t alpha;
            IndexSetDstPixel(d, db, uint32_t(read(s, alpha) >> 48) >> shift);
        });
        break;
    }
    case TFormatClass::Gray:
        if (ASrcInfo.FormatId == ifGray8 && ADstInfo.FormatId == ifGray16) {
            // These shifts keep only the high byte, so 0xFF widens to 0xFF00 and 0xABCD narrows to
            // 0xAB.
            ForEachPixel(ACount, ASrc, ADst, sb, db,
                         [](const uint8_t* s, uint8_t* d) { Store<uint16_t>(d, uint16_t(s[0] << 8)); });
        } else if (ASrcInfo.FormatId == ifGray16 && ADstInfo.FormatId == ifGray8) {
            ForEachPixel(ACount, ASrc, ADst, sb, db,
                         [](const uint8_t* s, uint8_t* d) { d[0] = uint8_t(Load<uint16_t>(s) >> 8); });
        } else {
            ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
                uint16_t alpha;
                const uint64_t gray = read(s, alpha);
                GraySetDstPixel(d, ADstInfo, gray, alpha);
            });
        }
        break;
    case TFormatClass::Float:
        ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
            uint16_t alpha;
            const float g = float(read(s, alpha) >> 48) * Inv65535;
            FloatSetDstPixel(d, ADstInfo, {g, g, g, float(alpha) * Inv65535});
        });
        break;
    case TFormatClass::Channel:
        // For Gray8 into a 3- or 4-byte format, the level fills the first three bytes, and the
        // fourth byte is set to opaque only when the format has alpha.
        if (ASrcInfo.FormatId == ifGray8 && IsByteChannelFormat(ADstInfo)) {
            const bool alpha = ADstInfo.HasAlpha;
            ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
                d[0] = d[1] = d[2] = s[0];
                if (alpha) d[3] = 255;
            });
        } else {
            ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
                uint16_t alpha;
                const uint16_t g = uint16_t(read(s, alpha) >> 48);
                ChannelSetDstPixel(d, ADstInfo, {g, g, g, alpha});
            });
        }
        break;
    }
}

void FloatToOther(int64_t ACount, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatDescriptor& ASrcInfo,
                  const TImageFormatDescriptor& ADstInfo, TColor32Rec* ADstPalette)
{
    const int32_t sb = ASrcInfo.BytesPerPixel, db = ADstInfo.BytesPerPixel;
    // Values are held to 0..1 before scaling; a NaN fails the first test and becomes 0.
    auto clamp01 = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    switch (ClassOf(ADstInfo)) {
    case TFormatClass::Indexed:
        // ReduceColors runs all its steps in one call, so colours counted earlier on this thread
        // are cleared, and the palette gets the destination's palette size.
        ReduceColors(ACount, ASrc, ADst, ASrcInfo, ADstInfo, ADstInfo.PaletteSize, uint8_t(GColorReductionMask),
                     ADstPalette, raAllActions);
        break;
    case TFormatClass::Gray:
        ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
            const TColorFPRec c = FloatGetSrcPixel(s, ASrcInfo);
            // The luma of the clamped channels is scaled to 16 bits and stored in the top of the
            // 64-bit gray value.
            const uint16_t gray16 = ClampToWord(Luma(clamp01(c.R), clamp01(c.G), clamp01(c.B)) * 65535);
            GraySetDstPixel(d, ADstInfo, uint64_t(gray16) << 48, ClampToWord(clamp01(c.A) * 65535));
        });
        break;
    case TFormatClass::Float:
        ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
            FloatSetDstPixel(d, ADstInfo, FloatGetSrcPixel(s, ASrcInfo));
        });
        break;
    case TFormatClass::Channel:
        ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
            const TColorFPRec c = FloatGetSrcPixel(s, ASrcInfo);
            ChannelSetDstPixel(d, ADstInfo,
                               {ClampToWord(clamp01(c.B) * 65535), ClampToWord(clamp01(c.G) * 65535),
                                ClampToWord(clamp01(c.R) * 65535), ClampToWord(clamp01(c.A) * 65535)});
        });
        break;
    }
}

void ChannelToOther(int64_t ACount, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatDescriptor& ASrcInfo,
                    const TImageFormatDescriptor& ADstInfo, TColor32Rec* ADstPalette)
{
    const int32_t sb = ASrcInfo.BytesPerPixel, db = ADstInfo.BytesPerPixel;
    switch (ClassOf(ADstInfo)) {
    case TFormatClass::Indexed:
        ReduceColors(ACount, ASrc, ADst, ASrcInfo, ADstInfo, ADstInfo.PaletteSize, uint8_t(GColorReductionMask),
                     ADstPalette, raAllActions);
        break;
    case TFormatClass::Gray:
        if (IsByteChannelFormat(ASrcInfo) && ADstInfo.FormatId == ifGray8) {
            ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
                // The bytes are passed so that s[2] is used as red and s[0] as blue, matching a
                // layout with blue in the first byte.
                d[0] = uint8_t(ClampInt(RoundInt(Luma(s[2], s[1], s[0])), 0, 255));
            });
        } else {
            ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
                const TColor64Rec c = ChannelGetSrcPixel(s, ASrcInfo);
                // The luma of the 16-bit channels is rounded and held to 0..65535, while the
                // source's 16-bit alpha passes through.
                const uint16_t gray16 = uint16_t(ClampInt(RoundInt(Luma(c.R, c.G, c.B)), 0, 65535));
                GraySetDstPixel(d, ADstInfo, uint64_t(gray16) << 48, c.A);
            });
        }
        break;
    case TFormatClass::Float:
        ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
            const TColor64Rec c = ChannelGetSrcPixel(s, ASrcInfo);
            FloatSetDstPixel(d, ADstInfo, {c.B * Inv65535, c.G * Inv65535, c.R * Inv65535, c.A * Inv65535});
        });
        break;
    case TFormatClass::Channel:
        // R8G8B8 into a 4-byte byte format copies the three colour bytes and sets the fourth to
        // 255 only when the format has alpha.
        if (ASrcInfo.FormatId == ifR8G8B8 && IsByteChannelFormat(ADstInfo) && db == 4) {
            const bool alpha = ADstInfo.HasAlpha;
            ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
                std::memcpy(d, s, 3);
                if (alpha) d[3] = 255;
            });
        } else if (IsByteChannelFormat(ASrcInfo) && sb == 4 && ADstInfo.FormatId == ifR8G8B8) {
            ForEachPixel(ACount, ASrc, ADst, sb, db, [](const uint8_t* s, uint8_t* d) { std::memcpy(d, s, 3); });
        } else {
            // Any other pair goes through 16-bit channels.
            ForEachPixel(ACount, ASrc, ADst, sb, db, [&](const uint8_t* s, uint8_t* d) {
                ChannelSetDstPixel(d, ADstInfo, ChannelGetSrcPixel(s, ASrcInfo));
            });
        }
        break;
    }
}

} // namespace

void ConvertPixels(int64_t ACount, const void* ASrc, void* ADst, const TImageFormatDescriptor& ASrcInfo,
                   const TImageFormatDescriptor& ADstInfo, const TColor32Rec* ASrcPalette, TColor32Rec* ADstPalette)
{
    // A count of zero or below, or a block-compressed format on either side, returns without
    // writing anything.
    if (ACount <= 0 || ASrcInfo.IsBlockCompressed || ADstInfo.IsBlockCompressed) return;
    const uint8_t* src = static_cast<const uint8_t*>(ASrc);
    uint8_t* dst = static_cast<uint8_t*>(ADst);
    switch (ClassOf(ASrcInfo)) {
    case TFormatClass::Indexed: IndexToOther(ACount, src, dst, ASrcInfo, ADstInfo, ASrcPalette, ADstPalette); break;
    case TFormatClass::Gray: GrayToOther(ACount, src, dst, ASrcInfo, ADstInfo, ADstPalette); break;
    case TFormatClass::Float: FloatToOther(ACount, src, dst, ASrcInfo, ADstInfo, ADstPalette); break;
    case TFormatClass::Channel: ChannelToOther(ACount, src, dst, ASrcInfo, ADstInfo, ADstPalette); break;
    }
}


} // namespace korvane
