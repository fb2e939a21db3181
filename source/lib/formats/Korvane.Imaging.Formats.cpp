/*
 * Builds a table of descriptors for 33 pixel formats from the constant FormatRows, then answers
 * lookups, names and image-record validity from it. Each descriptor carries flags, sizes, an
 * optional bit-field layout and function pointers. The size and size-adjust routines are chosen by
 * whether the format is block-compressed; for all other rows, pixel readers and writers are chosen
 * by the row's access kind. The general readers and writers test the descriptor's flags and call
 * the class routines at the end of the file: channel, gray and float. Those routines move pixels
 * as 16-bit channels, left-aligned gray or float colors. InitPixelFormatTable must run before any
 * lookup, since the table is null until then.
 */
#include "Korvane.Imaging.Formats.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Korvane.Imaging.h"
#include "Korvane.Imaging.Utility.h"

namespace korvane {

namespace {

// ---- The table -----------------------------------------------------------------

TBitFieldLayout GBitFields[7];
// One descriptor per FormatRows entry, at the same index; GFormatTable points into this array, so
// it must keep its place and size.
TImageFormatDescriptor GDescriptors[33];
// Indexed by format id. Ids without a row stay null, which is how FindPixelFormatInfo reports an
// unknown format; as a namespace-scope array it starts all null before InitPixelFormatTable runs.
const TImageFormatDescriptor* GFormatTable[MaxImageFormatId + 1];

// Packs the fields from the top down as A, R, G, B, with B in the lowest bits. For R5G6B5
// (0,5,6,5): RMask = 31 << 11 = 0xF800, GMask = 63 << 5 = 0x07E0, BMask = 0x1F, and the alpha mask
// is 0 with shift 16.
TBitFieldLayout MakeBitFields(int AA, int AR, int AG, int AB)
{
    TBitFieldLayout l;
    l.ABits = uint8_t(AA);
    l.RBits = uint8_t(AR);
    l.GBits = uint8_t(AG);
    l.BBits = uint8_t(AB);
    l.AMask = ((1u << AA) - 1) << (AR + AG + AB);
    l.RMask = ((1u << AR) - 1) << (AG + AB);
    l.GMask = ((1u << AG) - 1) << AB;
    l.BMask = (1u << AB) - 1;
    l.AShift = uint8_t(AR + AG + AB);
    l.RShift = uint8_t(AG + AB);
    l.GShift = uint8_t(AB);
    l.BShift = 0;
    // A field of zero bits gets a maximum of 1 rather than 0, so the reader's division by the
    // maximum stays defined; its masked value is always 0.
    auto max = [](int bits) { return uint8_t(bits == 0 ? 1 : (1 << bits) - 1); };
    l.AMax = max(AA);
    l.RMax = max(AR);
    l.GMax = max(AG);
    l.BMax = max(AB);
    return l;
}

int64_t PlainDataSize(TImageFormat AFormat, int32_t AWidth, int32_t AHeight)
{
    const TImageFormatDescriptor* info = FindPixelFormatInfo(AFormat);
    if (!info || AWidth < 0 || AHeight < 0) return -1;
    // At most 2^62 pixels of at most 16 bytes: checked, not assumed.
    int64_t size;
    // Width times height of two non-negative 32-bit values fits in 64 bits; only the multiply by
    // the pixel size can overflow, and that returns -1.
    if (__builtin_mul_overflow(int64_t(AWidth) * AHeight, int64_t(info->BytesPerPixel), &size)) return -1;
    return size;
}

// Uncompressed formats accept any dimensions, so nothing is changed.
void PlainAdjustSize(TImageFormat, int32_t&, int32_t&) {}

// Rounds a non-negative value up to a multiple of 4 in 64 bits, so INT32_MAX gives 2147483648
// without overflow.
int64_t RoundUp4(int32_t AValue) { return (int64_t(AValue) + 3) / 4 * 4; }

int64_t BlockDataSize(TImageFormat AFormat, int32_t AWidth, int32_t AHeight)
{
    if (AWidth < 0 || AHeight < 0) return -1;
    // Counts 4x4 blocks, with a partial block counting whole: 5x3 gives 2 x 1 = 2 blocks, so 16
    // bytes in DXT1 and 32 in DXT5. A zero dimension gives 0 bytes.
    const int64_t blocks = RoundUp4(AWidth) / 4 * (RoundUp4(AHeight) / 4);
    switch (AFormat) {
    case ifDXT1:
    case ifATI1N: return blocks * 8;
    case ifDXT3:
    case ifDXT5:
    case ifATI2N: return blocks * 16;
    case ifBTC: return blocks * 4;
    default: return -1;
    }
}

// Makes both dimensions whole multiples of the block size: 5x3 becomes 8x4.
void BlockAdjustSize(TImageFormat, int32_t& AWidth, int32_t& AHeight)
{
    // Rounded up in 64 bits and kept at the largest multiple of 4 that fits.
    AWidth = int32_t(std::min<int64_t>(RoundUp4(AWidth), INT32_MAX - 3));
    AHeight = int32_t(std::min<int64_t>(RoundUp4(AHeight), INT32_MAX - 3));
}

// With no palette, or when FindPaletteColor returns a negative value, the index is 0.
inline uint32_t NearestPaletteIndex(const TColor32Rec* APalette, const TImageFormatDescriptor& AInfo, uint32_t AColor)
{
    if (!APalette) return 0;
    return uint32_t(std::max(0, FindPaletteColor(APalette, AInfo.PaletteSize, AColor)));
}

// ---- Pixel routines: the general family ----------------------------------------

uint32_t GeneralRead32(const uint8_t* APixel, const TImageFormatDescriptor* AInfo, const TColor32Rec* APalette)
{
    // Serves every non-compressed format by testing the descriptor: first the two 8-bit RGB
    // layouts by id, then indexed, gray and float, and finally the channel formats, all reduced to
    // 8 bits per channel.
    const TImageFormatDescriptor& info = *AInfo;
    if (info.FormatId == ifA8R8G8B8) return Load<uint32_t>(APixel);
    // R8G8B8 stores B, G, R in byte order and has no alpha, so alpha is set to 255.
    if (info.FormatId == ifR8G8B8) return MakeColor32(255, APixel[2], APixel[1], APixel[0]);
    if (info.IsIndexed) return PaletteEntry(APalette, info, IndexGetSrcPixel(APixel, info.BytesPerPixel)).Color;
    if (info.IsGray) {
        uint64_t gray;
        uint16_t alpha;
        GrayGetSrcPixel(APixel, info, gray, alpha);
        // Only the top 16 bits of the left-aligned gray value are narrowed, so the lower bits of
        // Gray32 and Gray64 are dropped.
        const uint32_t g = Narrow16(uint32_t(gray >> 48));
        return MakeColor32(Narrow16(alpha), g, g, g);
    }
    if (info.IsFloat) {
        const TColorFPRec c = FloatGetSrcPixel(APixel, info);
        // Float channels are taken as 0..1, scaled to 0..255 and clamped, so values outside that
        // range saturate.
        return MakeColor32(ClampToByte(c.A * 255), ClampToByte(c.R * 255), ClampToByte(c.G * 255),
                           ClampToByte(c.B * 255));
    }
    const TColor64Rec c = ChannelGetSrcPixel(APixel, info);
    return MakeColor32(Narrow16(c.A), Narrow16(c.R), Narrow16(c.G), Narrow16(c.B));
}

TColorFPRec GeneralReadFP(const uint8_t* APixel, const TImageFormatDescriptor* AInfo, const TColor32Rec* APalette)
{
    // Mirrors GeneralRead32 but yields floats in 0..1; the braced lists fill B, G, R, A in that
    // order.
    const TImageFormatDescriptor& info = *AInfo;
    if (info.IsFloat) return FloatGetSrcPixel(APixel, info);
    if (info.IsGray) {
        uint64_t gray;
        uint16_t alpha;
        GrayGetSrcPixel(APixel, info, gray, alpha);
        // Only the top 16 bits of the gray value count, divided by 65535.
        const float g = float(gray >> 48) * Inv65535;
        return {g, g, g, float(alpha) * Inv65535};
    }
    if (info.IsIndexed) {
        const TColor32Rec e = PaletteEntry(APalette, info, IndexGetSrcPixel(APixel, info.BytesPerPixel));
        return {e.B * Inv255, e.G * Inv255, e.R * Inv255, e.A * Inv255};
    }
    const TColor64Rec c = ChannelGetSrcPixel(APixel, info);
    return {c.B * Inv65535, c.G * Inv65535, c.R * Inv65535, c.A * Inv65535};
}

void GeneralWrite32(uint8_t* APixel, const TImageFormatDescriptor* AInfo, const TColor32Rec* APalette,
                    uint32_t AColor)
{
    const TImageFormatDescriptor& info = *AInfo;
    // The 32-bit color is viewed as its separate channel bytes through TColor32Rec.
    const TColor32Rec c{.Color = AColor};
    if (info.FormatId == ifA8R8G8B8) {
        Store<uint32_t>(APixel, AColor);
    } else if (info.FormatId == ifR8G8B8) {
        // Copies the record's first three bytes, the same B, G, R order that Channel8Read32 reads
        // back.
        std::memcpy(APixel, &c, 3);
    } else if (info.IsFloat) {
        FloatSetDstPixel(APixel, info, {c.B * Inv255, c.G * Inv255, c.R * Inv255, c.A * Inv255});
    } else if (info.IsGray) {
        // Gray is the rounded luma of R, G, B clamped to 0..255, then widened by 65535/255 = 257:
        // 200 becomes 51400, stored in the top 16 bits.
        const uint32_t gray8 = uint32_t(ClampInt(RoundInt(Luma(c.R, c.G, c.B)), 0, 255));
        GraySetDstPixel(APixel, info, uint64_t(gray8 * 65535 / 255) << 48, uint16_t(c.A * 65535 / 255));
    } else if (info.IsIndexed) {
        IndexSetDstPixel(APixel, info.BytesPerPixel, NearestPaletteIndex(APalette, info, AColor));
    } else {
        // Each 8-bit channel is widened to 16 bits before the channel writer packs it.
        ChannelSetDstPixel(APixel, info, {Widen8(c.B), Widen8(c.G), Widen8(c.R), Widen8(c.A)});
    }
}

void GeneralWriteFP(uint8_t* APixel, const TImageFormatDescriptor* AInfo, const TColor32Rec* APalette,
                    const TColorFPRec& AColor)
{
    const TImageFormatDescriptor& info = *AInfo;
    if (info.IsFloat) {
        FloatSetDstPixel(APixel, info, AColor);
    } else if (info.IsGray) {
        // Luma and alpha are scaled to 0..65535 and clamped; gray is placed in the top 16 bits as
        // GraySetDstPixel expects.
        GraySetDstPixel(APixel, info, uint64_t(ClampToWord(Luma(AColor.R, AColor.G, AColor.B) * 65535)) << 48,
                        ClampToWord(AColor.A * 65535));
    } else if (info.IsIndexed) {
        // Indexed output goes through an 8-bit color, so the palette search sees the same kind of
        // value as in GeneralWrite32.
        const uint32_t color = MakeColor32(ClampToByte(AColor.A * 255), ClampToByte(AColor.R * 255),
                                           ClampToByte(AColor.G * 255), ClampToByte(AColor.B * 255));
        IndexSetDstPixel(APixel, info.BytesPerPixel, NearestPaletteIndex(APalette, info, color));
    } else {
        ChannelSetDstPixel(APixel, info,
                           {ClampToWord(AColor.B * 65535), ClampToWord(AColor.G * 65535), ClampToWord(AColor.R * 65535),
                            ClampToWord(AColor.A * 65535)});
    }
}

// ---- Pixel routines: A8R8G8B8 ------------------------------------------------------

uint32_t ARGB8Read32(const uint8_t* APixel, const TImageFormatDescriptor*, const TColor32Rec*)
{
    // A8R8G8B8 is four bytes B, G, R, A, loaded as one 32-bit color with no conversion.
    return Load<uint32_t>(APixel);
}

TColorFPRec ARGB8ReadFP(const uint8_t* APixel, const TImageFormatDescriptor*, const TColor32Rec*)
{
    return {APixel[0] * Inv255, APixel[1] * Inv255, APixel[2] * Inv255, APixel[3] * Inv255};
}

void ARGB8Write32(uint8_t* APixel, const TImageFormatDescriptor*, const TColor32Rec*, uint32_t AColor)
{
    Store<uint32_t>(APixel, AColor);
}

void ARGB8WriteFP(uint8_t* APixel, const TImageFormatDescriptor*, const TColor32Rec*, const TColorFPRec& AColor)
{
    // Each channel is scaled by 255 and clamped, so out-of-range floats saturate at 0 or 255.
    APixel[0] = ClampToByte(AColor.B * 255);
    APixel[1] = ClampToByte(AColor.G * 255);
    APixel[2] = ClampToByte(AColor.R * 255);
    APixel[3] = ClampToByte(AColor.A * 255);
}

// ---- Pixel routines: 8-bit channels (Gray8, A8Gray8, R8G8B8, X8R8G8B8) --------------

uint32_t Channel8Read32(const uint8_t* APixel, const TImageFormatDescriptor* AInfo, const TColor32Rec*)
{
    // Gray replicates its byte into B, G and R by multiplying by 0x010101: 0x40 becomes 0x404040.
    // With no alpha byte, alpha is 255, giving 0xFF404040.
    if (AInfo->IsGray) return ((AInfo->HasAlpha ? uint32_t(APixel[1]) : 255u) << 24) + APixel[0] * 0x010101u;
    // X8R8G8B8 also comes here; its fourth byte is ignored and alpha is forced to 255.
    return 0xFF000000u | MakeColor32(0, APixel[2], APixel[1], APixel[0]);
}

TColorFPRec Channel8ReadFP(const uint8_t* APixel, const TImageFormatDescriptor* AInfo, const TColor32Rec*)
{
    if (AInfo->IsGray) {
        const float g = APixel[0] * Inv255;
        return {g, g, g, AInfo->HasAlpha ? APixel[1] * Inv255 : 1.0f};
    }
    return {APixel[0] * Inv255, APixel[1] * Inv255, APixel[2] * Inv255, 1.0f};
}

void Channel8Write32(uint8_t* APixel, const TImageFormatDescriptor* AInfo, const TColor32Rec*, uint32_t AColor)
{
    const TColor32Rec c{.Color = AColor};
    if (AInfo->IsGray) {
        if (AInfo->HasAlpha) APixel[1] = c.A;
        APixel[0] = uint8_t(ClampInt(RoundInt(Luma(c.R, c.G, c.B)), 0, 255));
    } else {
        // Only three bytes are written, so the fourth byte of X8R8G8B8 keeps what it held.
        std::memcpy(APixel, &c, 3);
    }
}

void Channel8WriteFP(uint8_t* APixel, const TImageFormatDescriptor* AInfo, const TColor32Rec*,
                     const TColorFPRec& AColor)
{
    if (AInfo->IsGray) {
        // A8Gray8 keeps alpha in the second byte and gray in the first.
        if (AInfo->HasAlpha) APixel[1] = ClampToByte(AColor.A * 255);
        APixel[0] = ClampToByte(Luma(AColor.R, AColor.G, AColor.B) * 255);
    } else {
        APixel[0] = ClampToByte(AColor.B * 255);
        APixel[1] = ClampToByte(AColor.G * 255);
        APixel[2] = ClampToByte(AColor.R * 255);
    }
}

// ---- Pixel routines: 32-bit floats -------------------------------------------------

TColorFPRec Float32ReadFP(const uint8_t* APixel, const TImageFormatDescriptor* AInfo, const TColor32Rec*)
{
    // Used for R32F and both 128-bit float layouts, which go straight to the float class reader.
    return FloatGetSrcPixel(APixel, *AInfo);
}

void Float32WriteFP(uint8_t* APixel, const TImageFormatDescriptor* AInfo, const TColor32Rec*,
                    const TColorFPRec& AColor)
{
    FloatSetDstPixel(APixel, *AInfo, AColor);
}

// Chooses which family of pixel routines a row gets. None, used by the block-compressed rows,
// leaves the routines as the value-initialized descriptor has them.
enum class TAccess { General, Channel8, ARGB8, Float32, None };

// Flags of the format table.
enum : uint32_t { fG = 1, fA = 2, fF = 4, fB = 8, fS = 16, fI = 32, fC = 64 };

// One row per format, copied into a descriptor by InitPixelFormatTable. Partner is the format with
// R and B swapped, or 0 when there is none; Decoded is the format that block data decodes to.
struct TFormatRow {
    TImageFormat Id;
    const char* Name;
    int32_t Bpp;
    int32_t Channels;
    int32_t Palette;
    // Combines the bits above as InitPixelFormatTable maps them: fG gray, fA alpha, fF float, fB
    // bit fields, fS swapped red and blue, fI indexed, fC block-compressed.
    uint32_t Flags;
    TImageFormat Partner;
    TImageFormat Decoded;
    TAccess Access;
    int BitFields; // index into GBitFields or -1
};

// Bit-field layouts in their order of construction.
enum { bfR3G3B2, bfX5R1G1B1, bfR5G6B5, bfA1R5G5B5, bfA4R4G4B4, bfX1R5G5B5, bfX4R4G4B4 };

// Bpp is 0 for block-compressed rows, whose size comes from BlockDataSize instead. The row count
// must match GDescriptors and the loop in InitPixelFormatTable.
constexpr TFormatRow FormatRows[33] = {
    {ifIndex8, "Index8", 1, 1, 256, fA | fI, 0, 0, TAccess::General, -1},
    {ifGray8, "Gray8", 1, 1, 0, fG, 0, 0, TAccess::Channel8, -1},
    {ifA8Gray8, "A8Gray8", 2, 2, 0, fG | fA, 0, 0, TAccess::Channel8, -1},
    {ifGray16, "Gray16", 2, 1, 0, fG, 0, 0, TAccess::General, -1},
    {ifGray32, "Gray32", 4, 1, 0, fG, 0, 0, TAccess::General, -1},
    {ifGray64, "Gray64", 8, 1, 0, fG, 0, 0, TAccess::General, -1},
    {ifA16Gray16, "A16Gray16", 4, 2, 0, fG | fA, 0, 0, TAccess::General, -1},
    {ifX5R1G1B1, "X5R1G1B1", 1, 3, 0, fB, 0, 0, TAccess::General, bfX5R1G1B1},
    {ifR3G3B2, "R3G3B2", 1, 3, 0, fB, 0, 0, TAccess::General, bfR3G3B2},
    {ifR5G6B5, "R5G6B5", 2, 3, 0, fB, 0, 0, TAccess::General, bfR5G6B5},
    {ifA1R5G5B5, "A1R5G5B5", 2, 4, 0, fA | fB, 0, 0, TAccess::General, bfA1R5G5B5},
    {ifA4R4G4B4, "A4R4G4B4", 2, 4, 0, fA | fB, 0, 0, TAccess::General, bfA4R4G4B4},
    {ifX1R5G5B5, "X1R5G5B5", 2, 3, 0, fB, 0, 0, TAccess::General, bfX1R5G5B5},
    {ifX4R4G4B4, "X4R4G4B4", 2, 3, 0, fB, 0, 0, TAccess::General, bfX4R4G4B4},
    {ifR8G8B8, "R8G8B8", 3, 3, 0, 0, 0, 0, TAccess::Channel8, -1},
    {ifA8R8G8B8, "A8R8G8B8", 4, 4, 0, fA, 0, 0, TAccess::ARGB8, -1},
    {ifX8R8G8B8, "X8R8G8B8", 4, 3, 0, 0, 0, 0, TAccess::Channel8, -1},
    {ifR16G16B16, "R16G16B16", 6, 3, 0, 0, ifB16G16R16, 0, TAccess::General, -1},
    {ifA16R16G16B16, "A16R16G16B16", 8, 4, 0, fA, ifA16B16G16R16, 0, TAccess::General, -1},
    {ifB16G16R16, "B16G16R16", 6, 3, 0, fS, ifR16G16B16, 0, TAccess::General, -1},
    {ifA16B16G16R16, "A16B16G16R16", 8, 4, 0, fA | fS, ifA16R16G16B16, 0, TAccess::General, -1},
    {ifR32F, "R32F", 4, 1, 0, fF, 0, 0, TAccess::Float32, -1},
    {ifA32R32G32B32F, "A32R32G32B32F", 16, 4, 0, fA | fF, ifA32B32G32R32F, 0, TAccess::Float32, -1},
    {ifA32B32G32R32F, "A32B32G32R32F", 16, 4, 0, fA | fF | fS, ifA32R32G32B32F, 0, TAccess::Float32, -1},
    {ifR16F, "R16F", 2, 1, 0, fF, 0, 0, TAccess::General, -1},
    {ifA16R16G16B16F, "A16R16G16B16F", 8, 4, 0, fA | fF, ifA16B16G16R16F, 0, TAccess::General, -1},
    {ifA16B16G16R16F, "A16B16G16R16F", 8, 4, 0, fA | fF | fS, ifA16R16G16B16F, 0, TAccess::General, -1},
    {ifDXT1, "DXT1", 0, 4, 0, fA | fC, 0, ifA8R8G8B8, TAccess::None, -1},
    {ifDXT3, "DXT3", 0, 4, 0, fA | fC, 0, ifA8R8G8B8, TAccess::None, -1},
    {ifDXT5, "DXT5", 0, 4, 0, fA | fC, 0, ifA8R8G8B8, TAccess::None, -1},
    {ifBTC, "BTC", 0, 1, 0, fC, 0, ifGray8, TAccess::None, -1},
    {ifATI1N, "ATI1N", 0, 1, 0, fC, 0, ifGray8, TAccess::None, -1},
    {ifATI2N, "ATI2N", 0, 2, 0, fC, 0, ifA8R8G8B8, TAccess::None, -1},
};

} // namespace

// Must run before any lookup; running it again rebuilds the same table. The bit-field layouts are
// built first because descriptors keep pointers to them.
void InitPixelFormatTable()
{
    GBitFields[bfR3G3B2] = MakeBitFields(0, 3, 3, 2);
    GBitFields[bfX5R1G1B1] = MakeBitFields(0, 1, 1, 1);
    GBitFields[bfR5G6B5] = MakeBitFields(0, 5, 6, 5);
    GBitFields[bfA1R5G5B5] = MakeBitFields(1, 5, 5, 5);
    GBitFields[bfA4R4G4B4] = MakeBitFields(4, 4, 4, 4);
    GBitFields[bfX1R5G5B5] = MakeBitFields(0, 5, 5, 5);
    GBitFields[bfX4R4G4B4] = MakeBitFields(0, 4, 4, 4);

    // Cleared first so that ids without a row read as null.
    std::fill(std::begin(GFormatTable), std::end(GFormatTable), nullptr);
    for (int i = 0; i < 33; ++i) {
        const TFormatRow& row = FormatRows[i];
        TImageFormatDescriptor& d = GDescriptors[i];
        // Reset so that fields a row leaves unset, such as the pixel routines of block formats,
        // carry nothing from an earlier run.
        d = TImageFormatDescriptor{};
        d.FormatId = row.Id;
        d.Name = row.Name;
        d.BytesPerPixel = row.Bpp;
        d.ChannelCount = row.Channels;
        d.PaletteSize = row.Palette;
        d.IsGray = row.Flags & fG;
        d.HasAlpha = row.Flags & fA;
        d.IsFloat = row.Flags & fF;
        d.HasBitFields = row.Flags & fB;
        d.IsSwappedRB = row.Flags & fS;
        d.SwapPartner = row.Partner;
        d.IsIndexed = row.Flags & fI;
        d.IsBlockCompressed = row.Flags & fC;
        // Points into GBitFields, which lives as long as the program.
        d.BitFields = row.BitFields >= 0 ? &GBitFields[row.BitFields] : nullptr;
        d.DecodedFormat = row.Decoded;
        // Block-compressed formats count 4x4 blocks and round dimensions up; all others size by
        // bytes per pixel.
        if (d.IsBlockCompressed) {
            d.DataSizeFunc = BlockDataSize;
            d.AdjustSizeFunc = BlockAdjustSize;
        } else {
            d.DataSizeFunc = PlainDataSize;
            d.AdjustSizeFunc = PlainAdjustSize;
        }
        switch (row.Access) {
        case TAccess::General:
            d.ReadPixel32Func = GeneralRead32;
            d.ReadPixelFPFunc = GeneralReadFP;
            d.WritePixel32Func = GeneralWrite32;
            d.WritePixelFPFunc = GeneralWriteFP;
            break;
        case TAccess::Channel8:
            d.ReadPixel32Func = Channel8Read32;
            d.ReadPixelFPFunc = Channel8ReadFP;
            d.WritePixel32Func = Channel8Write32;
            d.WritePixelFPFunc = Channel8WriteFP;
            break;
        case TAccess::ARGB8:
            d.ReadPixel32Func = ARGB8Read32;
            d.ReadPixelFPFunc = ARGB8ReadFP;
            d.WritePixel32Func = ARGB8Write32;
            d.WritePixelFPFunc = ARGB8WriteFP;
            break;
        // 32-bit float formats get direct float routines for FP access but reuse the general 8-bit
        // routines, which branch on IsFloat.
        case TAccess::Float32:
            d.ReadPixel32Func = GeneralRead32;
            d.ReadPixelFPFunc = Float32ReadFP;
            d.WritePixel32Func = GeneralWrite32;
            d.WritePixelFPFunc = Float32WriteFP;
            break;
        case TAccess::None: break;
        }
        GFormatTable[row.Id] = &d;
    }
    // ifDefault shares the A8R8G8B8 descriptor, so its FormatId reads as ifA8R8G8B8.
    GFormatTable[ifDefault] = GFormatTable[ifA8R8G8B8];
}

const TImageFormatDescriptor* FindPixelFormatInfo(TImageFormat AFormat)
{
    // The range check keeps the array index in bounds.
    if (AFormat < 0 || AFormat > MaxImageFormatId) return nullptr;
    return GFormatTable[AFormat];
}

bool GetPixelFormatInfo(TImageFormat AFormat, TImageFormatDescriptor& AInfo)
{
    const TImageFormatDescriptor* info = FindPixelFormatInfo(AFormat);
    // An unknown id copies a value-initialized descriptor with a null name.
    AInfo = info ? *info : TImageFormatDescriptor{.Name = nullptr};
    return info != nullptr;
}

std::string GetPixelFormatName(TImageFormat AFormat)
{
    const TImageFormatDescriptor* info = FindPixelFormatInfo(AFormat);
    return info ? std::string(info->Name) : std::string("Unknown and unsupported format");
}

bool IsImageFormatValid(TImageFormat AFormat) { return FindPixelFormatInfo(AFormat) != nullptr; }

bool IsImageDataValid(const TImageData& AImage)
{
    const TImageFormatDescriptor* info = FindPixelFormatInfo(AImage.Format);
    // Negative dimensions or size fail before the size routine is called.
    if (!info || AImage.Width < 0 || AImage.Height < 0 || AImage.Size < 0) return false;
    const int64_t size = info->DataSizeFunc(AImage.Format, AImage.Width, AImage.Height);
    // Size must match exactly: a 5x3 DXT1 image needs Size 16, and a 4x4 A8R8G8B8 image needs 64.
    if (size < 0 || size != AImage.Size) return false;
    // The size alone does not make the memory: without it every operation would
    // read through a null pointer.
    if (AImage.Size > 0 && !AImage.Bits) return false;
    // Formats with a palette, in the rows here only Index8, also need a palette pointer.
    if (info->PaletteSize > 0 && !AImage.Palette) return false;
    return true;
}

// ---- Class readers and writers ---------------------------------------------------

TColor64Rec ChannelGetSrcPixel(const uint8_t* APixel, const TImageFormatDescriptor& AInfo)
{
    TColor64Rec c;
    if (AInfo.HasBitFields) {
        // Bit-field pixels are one or two bytes, read as a single value before the masks apply.
        const uint32_t px = AInfo.BytesPerPixel == 1 ? APixel[0] : Load<uint16_t>(APixel);
        const TBitFieldLayout& l = *AInfo.BitFields;
        // Each field is scaled to 0..255 by its maximum, then moved into the top byte: in R5G6B5,
        // red 31 gives 31 * 255 / 31 = 255, so 0xFF00. An alpha field of zero bits reads as 0, and
        // the check below then replaces it.
        c.A = uint16_t((((px & l.AMask) >> l.AShift) * 255 / l.AMax) << 8);
        c.R = uint16_t((((px & l.RMask) >> l.RShift) * 255 / l.RMax) << 8);
        c.G = uint16_t((((px & l.GMask) >> l.GShift) * 255 / l.GMax) << 8);
        c.B = uint16_t((((px & l.BMask) >> l.BShift) * 255 / l.BMax) << 8);
    } else {
        switch (AInfo.BytesPerPixel) {
        case 3:
        case 4:
            c.B = Widen8(APixel[0]);
            c.G = Widen8(APixel[1]);
            c.R = Widen8(APixel[2]);
            if (AInfo.BytesPerPixel == 4) c.A = Widen8(APixel[3]);
            break;
        case 6:
        // Six- and eight-byte formats already hold 16-bit channels, so they are copied as they
        // are; the swapped layouts are corrected below.
        case 8: std::memcpy(&c, APixel, size_t(AInfo.BytesPerPixel)); break;
        default: break;
        }
    }
    // Formats without alpha read as opaque, whatever the pixel held.
    if (!AInfo.HasAlpha) c.A = 65535;
    // Swapped layouts hold R where B would be, so swapping after the read gives callers a single
    // channel order.
    if (AInfo.IsSwappedRB) std::swap(c.R, c.B);
    return c;
}

void ChannelSetDstPixel(uint8_t* APixel, const TImageFormatDescriptor& AInfo, TColor64Rec AColor)
{
    // Swapped before packing, mirroring the reader.
    if (AInfo.IsSwappedRB) std::swap(AColor.R, AColor.B);
    if (AInfo.HasBitFields) {
        const TBitFieldLayout& l = *AInfo.BitFields;
        // Takes the top byte and keeps as many of its top bits as the field has: red 0xFFFF into 5
        // bits gives 255 << 5 >> 8 = 31, shifted to 11. A field of 0 bits always yields 0, so the
        // X formats store no alpha.
        auto field = [](uint16_t c16, uint8_t bits, uint8_t shift) {
            return (((uint32_t(c16 >> 8)) << bits) >> 8) << shift;
        };
        const uint32_t px = field(AColor.A, l.ABits, l.AShift) | field(AColor.R, l.RBits, l.RShift) |
                            field(AColor.G, l.GBits, l.GShift) | field(AColor.B, l.BBits, l.BShift);
        if (AInfo.BytesPerPixel == 1) APixel[0] = uint8_t(px);
        else Store<uint16_t>(APixel, uint16_t(px));
        return;
    }
    switch (AInfo.BytesPerPixel) {
    case 3:
    case 4:
        APixel[0] = Narrow16(AColor.B);
        APixel[1] = Narrow16(AColor.G);
        APixel[2] = Narrow16(AColor.R);
        if (AInfo.BytesPerPixel == 4) APixel[3] = Narrow16(AColor.A);
        break;
    case 6:
    case 8: std::memcpy(APixel, &AColor, size_t(AInfo.BytesPerPixel)); break;
    default: break;
    }
}

void GrayGetSrcPixel(const uint8_t* APixel, const TImageFormatDescriptor& AInfo, uint64_t& AGray, uint16_t& AAlpha)
{
    // Gray is returned left-aligned in 64 bits so that every depth shares one scale: Gray16 fills
    // the top 16 bits, Gray32 the top 32, and Gray64 all of them. Alpha defaults to opaque.
    AAlpha = 65535;
    switch (AInfo.BytesPerPixel) {
    case 1: AGray = uint64_t(Widen8(APixel[0])) << 48; break;
    case 2:
        if (AInfo.HasAlpha) {
            AGray = uint64_t(Widen8(APixel[0])) << 48;
            AAlpha = Widen8(APixel[1]);
        } else {
            AGray = uint64_t(Load<uint16_t>(APixel)) << 48;
        }
        break;
    case 4:
        if (AInfo.HasAlpha) {
            AGray = uint64_t(Load<uint16_t>(APixel)) << 48;
            AAlpha = Load<uint16_t>(APixel + 2);
        } else {
            AGray = uint64_t(Load<uint32_t>(APixel)) << 32;
        }
        break;
    case 8: AGray = Load<uint64_t>(APixel); break;
    default: AGray = 0; break;
    }
    if (!AInfo.HasAlpha) AAlpha = 65535;
}

void GraySetDstPixel(uint8_t* APixel, const TImageFormatDescriptor& AInfo, uint64_t AGray, uint16_t AAlpha)
{
    // Keeps as many top bits as the format holds: 16 for the 8- and 16-bit forms (narrowed for
    // 8-bit), 32 for Gray32, and all 64 for Gray64.
    const uint16_t gray16 = uint16_t(AGray >> 48);
    switch (AInfo.BytesPerPixel) {
    case 1: APixel[0] = Narrow16(gray16); break;
    case 2:
        if (AInfo.HasAlpha) {
            APixel[0] = Narrow16(gray16);
            APixel[1] = Narrow16(AAlpha);
        } else {
            Store<uint16_t>(APixel, gray16);
        }
        break;
    case 4:
        if (AInfo.HasAlpha) {
            Store<uint16_t>(APixel, gray16);
            Store<uint16_t>(APixel + 2, AAlpha);
        } else {
            Store<uint32_t>(APixel, uint32_t(AGray >> 32));
        }
        break;
    case 8: Store<uint64_t>(APixel, AGray); break;
    default: break;
    }
}

TColorFPRec FloatGetSrcPixel(const uint8_t* APixel, const TImageFormatDescriptor& AInfo)
{
    TColorFPRec c;
    // Dispatches on pixel size: 4 is one float into R, 16 is four floats in B, G, R, A order, 2 is
    // one half into R, and 8 is four halves in B, G, R, A order.
    switch (AInfo.BytesPerPixel) {
    case 4: c.R = Load<float>(APixel); break;
    case 16: std::memcpy(&c, APixel, 16); break;
    case 2: c.R = HalfToFloat(Load<uint16_t>(APixel)); break;
    case 8:
        c.B = HalfToFloat(Load<uint16_t>(APixel));
        c.G = HalfToFloat(Load<uint16_t>(APixel + 2));
        c.R = HalfToFloat(Load<uint16_t>(APixel + 4));
        c.A = HalfToFloat(Load<uint16_t>(APixel + 6));
        break;
    default: break;
    }
    // Single-channel and alpha-less float formats read as opaque.
    if (!AInfo.HasAlpha) c.A = 1.0f;
    if (AInfo.IsSwappedRB) std::swap(c.R, c.B);
    return c;
}

void FloatSetDstPixel(uint8_t* APixel, const TImageFormatDescriptor& AInfo, TColorFPRec AColor)
{
    if (AInfo.IsSwappedRB) std::swap(AColor.R, AColor.B);
    switch (AInfo.BytesPerPixel) {
    case 4: Store<float>(APixel, AColor.R); break;
    case 16: std::memcpy(APixel, &AColor, 16); break;
    case 2: Store<uint16_t>(APixel, FloatToHalf(AColor.R)); break;
    case 8:
        Store<uint16_t>(APixel, FloatToHalf(AColor.B));
        Store<uint16_t>(APixel + 2, FloatToHalf(AColor.G));
        Store<uint16_t>(APixel + 4, FloatToHalf(AColor.R));
        Store<uint16_t>(APixel + 6, FloatToHalf(AColor.A));
        break;
    default: break;
    }
}

} // namespace korvane
