#include "Korvane.Imaging.Blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
//
// The colour encoder takes the two pixels farthest apart (the first pair in
// order on a tie) as the ends of the line and gives each pixel the nearest
// entry of the palette (the first on a tie); the interpolated encoder takes
// the largest and the smallest value as the ends of the ramp. With SSE2 the
// same choices are made on four or sixteen lanes at once: every distance is
// exact in 32-bit lanes, and the place of a pair or an entry rides in the low
// bits of the value compared, so that a maximum or minimum picks the first
// of equals as the one-at-a-time loops do.

inline uint32_t To565(uint32_t AColor)
{
    const TColor32Rec c{.Color = AColor};
    return (uint32_t(c.R / 8) << 11) | (uint32_t(c.G / 4) << 5) | (uint32_t(c.B) >> 3);
}

// The 16 2-bit (or, with ABits 3, 3-bit) values of 16 index bytes packed
// together, the first in the lowest bits.
template <int ABits>
inline uint64_t PackIndices(const uint8_t AIndices[16])
{
    uint64_t half[2];
    std::memcpy(half, AIndices, 16);
    for (uint64_t& x : half) {
        // Neighbouring bytes, then pairs, then quadruples, moved together.
        x = (x | x >> (8 - ABits)) & (ABits == 2 ? 0x000F000F000F000Full : 0x003F003F003F003Full);
        x = (x | x >> (16 - 2 * ABits)) & (ABits == 2 ? 0x000000FF000000FFull : 0x00000FFF00000FFFull);
        x = (x | x >> (32 - 4 * ABits)) & (ABits == 2 ? 0xFFFFull : 0xFFFFFFull);
    }
    return half[0] | half[1] << (8 * ABits);
}

// The ramp an interpolated block is encoded against: the ends, then six
// steps from the first to the second.
inline void EncoderRamp(uint32_t AA0, uint32_t AA1, uint8_t ARamp[8])
{
    ARamp[0] = uint8_t(AA0);
    ARamp[1] = uint8_t(AA1);
    for (uint32_t i = 1; i < 7; ++i) ARamp[i + 1] = uint8_t(((7 - i) * AA0 + i * AA1 + 3) / 7);
}

inline void StoreAlphaBlock(uint32_t AA0, uint32_t AA1, const uint8_t AIndices[16], uint8_t* ABlock)
{
    const uint64_t bits = PackIndices<3>(AIndices);
    ABlock[0] = uint8_t(AA0);
    ABlock[1] = uint8_t(AA1);
    std::memcpy(ABlock + 2, &bits, 6);
}

inline void StoreColorBlock(uint32_t AC0, uint32_t AC1, const uint8_t AIndices[16], uint8_t* ABlock)
{
    Store<uint16_t>(ABlock, uint16_t(AC0));
    Store<uint16_t>(ABlock + 2, uint16_t(AC1));
    Store<uint32_t>(ABlock + 4, uint32_t(PackIndices<2>(AIndices)));
}

#if defined(__SSE2__)

// Per lane (a, b) > (c, d) picks: the larger signed 32-bit value.
inline __m128i MaxEpi32(__m128i A, __m128i B)
{
    const __m128i greater = _mm_cmpgt_epi32(A, B);
    return _mm_or_si128(_mm_and_si128(greater, A), _mm_andnot_si128(greater, B));
}

inline __m128i MinEpi32(__m128i A, __m128i B)
{
    const __m128i greater = _mm_cmpgt_epi32(A, B);
    return _mm_or_si128(_mm_and_si128(greater, B), _mm_andnot_si128(greater, A));
}

// Pixels split for the squared distance of their colours: per 32-bit lane,
// (B, R) as two 16-bit values in Lo and G in Hi, so that two multiply-adds of
// the differences give dB^2 + dR^2 and dG^2; alpha takes no part.
struct TColorLanes {
    __m128i Lo, Hi;
};

inline TColorLanes SplitColors(__m128i APixels)
{
    return {_mm_and_si128(APixels, _mm_set1_epi32(0x00FF00FF)),
            _mm_and_si128(_mm_srli_epi32(APixels, 8), _mm_set1_epi32(0xFF))};
}

inline __m128i ColorDistances(const TColorLanes& AA, const TColorLanes& AB)
{
    const __m128i lo = _mm_sub_epi16(AA.Lo, AB.Lo), hi = _mm_sub_epi16(AA.Hi, AB.Hi);
    return _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
}

inline TColorLanes Broadcast(const TColorLanes (&ALanes)[4], int AIndex)
{
    alignas(16) uint32_t lo[4], hi[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lo), ALanes[AIndex >> 2].Lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(hi), ALanes[AIndex >> 2].Hi);
    return {_mm_set1_epi32(int(lo[AIndex & 3])), _mm_set1_epi32(int(hi[AIndex & 3]))};
}

inline int32_t HorizontalMax(__m128i A)
{
    A = MaxEpi32(A, _mm_shuffle_epi32(A, _MM_SHUFFLE(1, 0, 3, 2)));
    A = MaxEpi32(A, _mm_shuffle_epi32(A, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(A);
}

// A colour block of 16 ARGB pixels. AAllowTransparent: a block with a pixel of
// alpha below 128 goes to the 3-colour mode (DXT1 only).
void EncodeColorBlock(const uint32_t APixels[16], bool AAllowTransparent, uint8_t* ABlock)
{
    __m128i px[4];
    TColorLanes lanes[4];
    for (int v = 0; v < 4; ++v) {
        px[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(APixels) + v);
        lanes[v] = SplitColors(px[v]);
    }
    // Alpha below 128: the top bit of the word is clear.
    __m128i clear[4];
    bool transparent = false;
    if (AAllowTransparent) {
        for (int v = 0; v < 4; ++v) clear[v] = _mm_cmpgt_epi32(px[v], _mm_set1_epi32(-1));
        const __m128i any = _mm_or_si128(_mm_or_si128(clear[0], clear[1]), _mm_or_si128(clear[2], clear[3]));
        transparent = _mm_movemask_epi8(any) != 0;
    }
    // Pair (i, j), i < j, as distance x 256 + 255 - (16 i + j): the largest
    // is the farthest pair, the first in order of equals. Lanes j <= i of a
    // row only repeat pairs that rank before them, or give the zero distance
    // of a pixel to itself, which matters only when all colours are equal.
    __m128i best = _mm_setzero_si128();
    for (int i = 0; i < 15; ++i) {
        const TColorLanes pixel = Broadcast(lanes, i);
        const __m128i place = _mm_sub_epi32(_mm_set_epi32(252, 253, 254, 255), _mm_set1_epi32(16 * i));
        for (int v = i >> 2; v < 4; ++v) {
            const __m128i d = ColorDistances(lanes[v], pixel);
            best = MaxEpi32(best, _mm_add_epi32(_mm_slli_epi32(d, 8), _mm_sub_epi32(place, _mm_set1_epi32(4 * v))));
        }
    }
    const int32_t pair = 255 - (HorizontalMax(best) & 255);
    uint32_t c0 = To565(APixels[pair >> 4]), c1 = To565(APixels[pair & 15]);
    if (transparent ? c0 > c1 : c0 < c1) std::swap(c0, c1);
    uint32_t entries[4];
    ColorPalette(c0, c1, transparent, entries);
    // Entry k of a pixel as distance x 4 + k: the smallest is the nearest,
    // the first of equals.
    const int candidates = transparent ? 3 : 4;
    __m128i nearest[4];
    for (int k = 0; k < candidates; ++k) {
        const TColorLanes entry = SplitColors(_mm_set1_epi32(int(entries[k])));
        for (int v = 0; v < 4; ++v) {
            const __m128i key = _mm_or_si128(_mm_slli_epi32(ColorDistances(lanes[v], entry), 2), _mm_set1_epi32(k));
            nearest[v] = k == 0 ? key : MinEpi32(nearest[v], key);
        }
    }
    const __m128i three = _mm_set1_epi32(3);
    for (int v = 0; v < 4; ++v) {
        nearest[v] = _mm_and_si128(nearest[v], three);
        // A pixel of the 3-colour mode that is transparent takes entry 3.
        if (transparent) nearest[v] = _mm_or_si128(nearest[v], _mm_and_si128(clear[v], three));
    }
    alignas(16) uint8_t indices[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(indices),
                    _mm_packs_epi16(_mm_packs_epi32(nearest[0], nearest[1]), _mm_packs_epi32(nearest[2], nearest[3])));
    StoreColorBlock(c0, c1, indices, ABlock);
}

// An interpolated block of 16 values: the largest and smallest value as the
// ends of the eight-entry ramp, each value the index of its nearest entry.
void EncodeAlphaBlock(__m128i AValues, uint8_t* ABlock)
{
    __m128i hi = _mm_max_epu8(AValues, _mm_srli_si128(AValues, 8));
    __m128i lo = _mm_min_epu8(AValues, _mm_srli_si128(AValues, 8));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 4));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 4));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 2));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 2));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 1));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 1));
    const uint32_t a0 = uint32_t(_mm_cvtsi128_si32(hi) & 0xFF), a1 = uint32_t(_mm_cvtsi128_si32(lo) & 0xFF);
    uint8_t ramp[8];
    EncoderRamp(a0, a1, ramp);
    // Distances compared as signed bytes after moving them down by 128.
    const __m128i bias = _mm_set1_epi8(char(0x80));
    auto distance = [&](int k) {
        const __m128i r = _mm_set1_epi8(char(ramp[k]));
        return _mm_xor_si128(_mm_or_si128(_mm_subs_epu8(AValues, r), _mm_subs_epu8(r, AValues)), bias);
    };
    __m128i best = distance(0), index = _mm_setzero_si128();
    for (int k = 1; k < 8; ++k) {
        const __m128i d = distance(k), closer = _mm_cmpgt_epi8(best, d);
        index = _mm_or_si128(_mm_and_si128(closer, _mm_set1_epi8(char(k))), _mm_andnot_si128(closer, index));
        best = _mm_or_si128(_mm_and_si128(closer, d), _mm_andnot_si128(closer, best));
    }
    alignas(16) uint8_t indices[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(indices), index);
    StoreAlphaBlock(a0, a1, indices, ABlock);
}

void EncodeAlphaBlock(const uint8_t AValues[16], uint8_t* ABlock)
{
    EncodeAlphaBlock(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AValues)), ABlock);
}

// The alpha bytes of 16 ARGB pixels.
inline __m128i AlphaOf(const uint32_t APixels[16])
{
    __m128i a[4];
    for (int v = 0; v < 4; ++v) a[v] = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(APixels) + v), 24);
    return _mm_packus_epi16(_mm_packs_epi32(a[0], a[1]), _mm_packs_epi32(a[2], a[3]));
}

void EncodeAlphaOfPixels(const uint32_t APixels[16], uint8_t* ABlock) { EncodeAlphaBlock(AlphaOf(APixels), ABlock); }

#else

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
    uint8_t indices[16];
    for (int j = 0; j < 16; ++j) {
        uint8_t index = 3;
        if (!transparent || (APixels[j] >> 24) >= 128) {
            // An opaque pixel never takes the transparent entry of the 3-colour mode.
            const int candidates = transparent ? 3 : 4;
            int32_t nearest = INT32_MAX;
            for (int k = 0; k < candidates; ++k) {
                const int32_t d = ColorDistance(APixels[j], entries[k]);
                if (d < nearest) {
                    nearest = d;
                    index = uint8_t(k);
                }
            }
        }
        indices[j] = index;
    }
    StoreColorBlock(c0, c1, indices, ABlock);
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
    uint8_t ramp[8];
    EncoderRamp(a0, a1, ramp);
    uint8_t indices[16];
    for (int j = 0; j < 16; ++j) {
        int32_t nearest = INT32_MAX;
        for (int k = 0; k < 8; ++k) {
            const int32_t d = std::abs(int32_t(AValues[j]) - ramp[k]);
            if (d < nearest) {
                nearest = d;
                indices[j] = uint8_t(k);
            }
        }
    }
    StoreAlphaBlock(a0, a1, indices, ABlock);
}

void EncodeAlphaOfPixels(const uint32_t APixels[16], uint8_t* ABlock)
{
    uint8_t alpha[16];
    for (int j = 0; j < 16; ++j) alpha[j] = uint8_t(APixels[j] >> 24);
    EncodeAlphaBlock(alpha, ABlock);
}

#endif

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
    case ifDXT5:
        EncodeAlphaOfPixels(px, ABlock);
        EncodeColorBlock(px, false, ABlock + 8);
        break;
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
            if (bx * 4 + 4 <= width && by * 4 + 4 <= height) {
                // A block inside the image: its four rows as they lie.
                const size_t rowBytes = size_t(width) * size_t(bpp);
                const uint8_t* src = PixelAt(ASource, bx * 4, by * 4, bpp);
                for (int32_t y = 0; y < 4; ++y) std::memcpy(pixels + y * 4 * bpp, src + size_t(y) * rowBytes, size_t(4 * bpp));
                EncodeBlock(AImage.Format, block16, dst);
                continue;
            }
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
