#pragma once
// The block encoder of DXT1, DXT3 and DXT5 written the plain way, one pixel
// pair and one palette entry at a time: the oracle that the library's encoder
// must match bit for bit. The colour ends are the two pixels farthest apart
// (the first pair in order on a tie), each pixel takes its nearest palette
// entry (the first on a tie); alpha runs from the largest to the smallest
// value in eight steps. Header-only: the tests and the block benchmark use it.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "Korvane.Imaging.Types.h"

namespace korvane::oracle {

inline int32_t ColorDistance(uint32_t A, uint32_t B)
{
    int32_t sum = 0;
    for (int shift : {0, 8, 16}) {
        const int32_t d = int32_t((A >> shift) & 0xFF) - int32_t((B >> shift) & 0xFF);
        sum += d * d;
    }
    return sum;
}

inline uint32_t To565(uint32_t C)
{
    return (((C >> 16) & 0xFF) / 8) << 11 | (((C >> 8) & 0xFF) / 4) << 5 | (C & 0xFF) >> 3;
}

inline uint32_t Widen565(uint32_t C)
{
    const uint32_t r = ((C >> 11) & 31) * 255 / 31, g = ((C >> 5) & 63) * 255 / 63, b = (C & 31) * 255 / 31;
    return r << 16 | g << 8 | b;
}

// (x A + y B + round) / d per channel, alpha AAlpha.
inline uint32_t Mix(uint32_t A, uint32_t B, int x, int y, int d, int round, uint32_t AAlpha)
{
    uint32_t c = AAlpha << 24;
    for (int shift : {0, 8, 16}) {
        const int a = int((A >> shift) & 0xFF), b = int((B >> shift) & 0xFF);
        c |= uint32_t((x * a + y * b + round) / d) << shift;
    }
    return c;
}

inline void EncodeColor(const uint32_t* P, bool AAllowTransparent, uint8_t* ABlock)
{
    bool transparent = false;
    for (int j = 0; j < 16 && AAllowTransparent; ++j) transparent |= (P[j] >> 24) < 128;
    int32_t best = -1;
    int bi = 0, bj = 1;
    for (int i = 0; i < 16; ++i)
        for (int j = i + 1; j < 16; ++j)
            if (ColorDistance(P[i], P[j]) > best) {
                best = ColorDistance(P[i], P[j]);
                bi = i;
                bj = j;
            }
    uint32_t c0 = To565(P[bi]), c1 = To565(P[bj]);
    if (transparent ? c0 > c1 : c0 < c1) std::swap(c0, c1);
    const uint32_t a = Widen565(c0), b = Widen565(c1);
    uint32_t e[4] = {a | 0xFF000000u, b | 0xFF000000u, 0, 0};
    if (transparent) {
        e[2] = Mix(a, b, 1, 1, 2, 0, 255);
        e[3] = Mix(a, b, 1, 2, 3, 1, 0);
    } else {
        e[2] = Mix(a, b, 2, 1, 3, 1, 255);
        e[3] = Mix(a, b, 1, 2, 3, 1, 255);
    }
    uint32_t indices = 0;
    for (int j = 0; j < 16; ++j) {
        uint32_t index = 3;
        if (!transparent || (P[j] >> 24) >= 128) {
            int32_t nearest = INT32_MAX;
            for (uint32_t k = 0; k < (transparent ? 3u : 4u); ++k)
                if (ColorDistance(P[j], e[k]) < nearest) {
                    nearest = ColorDistance(P[j], e[k]);
                    index = k;
                }
        }
        indices |= index << (2 * j);
    }
    const uint16_t ends[2] = {uint16_t(c0), uint16_t(c1)};
    std::memcpy(ABlock, ends, 4);
    std::memcpy(ABlock + 4, &indices, 4);
}

inline void EncodeAlpha(const uint8_t* V, uint8_t* ABlock)
{
    const uint32_t a0 = *std::max_element(V, V + 16), a1 = *std::min_element(V, V + 16);
    uint32_t ramp[8] = {a0, a1};
    for (uint32_t i = 1; i < 7; ++i) ramp[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
    uint64_t bits = 0;
    for (int j = 0; j < 16; ++j) {
        uint64_t index = 0;
        int32_t nearest = INT32_MAX;
        for (int k = 0; k < 8; ++k)
            if (std::abs(int32_t(V[j]) - int32_t(ramp[k])) < nearest) {
                nearest = std::abs(int32_t(V[j]) - int32_t(ramp[k]));
                index = uint64_t(k);
            }
        bits |= index << (3 * j);
    }
    ABlock[0] = uint8_t(a0);
    ABlock[1] = uint8_t(a1);
    std::memcpy(ABlock + 2, &bits, 6);
}

// One block of 16 ARGB pixels (row by row) in DXT1, DXT3 or DXT5.
inline void EncodeBlock(TImageFormat AFormat, const uint32_t* P, uint8_t* ABlock)
{
    if (AFormat == ifDXT1) return EncodeColor(P, true, ABlock);
    if (AFormat == ifDXT3)
        for (int k = 0; k < 8; ++k) ABlock[k] = uint8_t((P[2 * k] >> 28) | ((P[2 * k + 1] >> 28) << 4));
    else {
        uint8_t alpha[16];
        for (int j = 0; j < 16; ++j) alpha[j] = uint8_t(P[j] >> 24);
        EncodeAlpha(alpha, ABlock);
    }
    EncodeColor(P, false, ABlock + 8);
}

// The blocks of an ARGB image of AWidth x AHeight pixels, the edge pixels
// repeated past the edges.
inline std::vector<uint8_t> EncodeImage(TImageFormat AFormat, const uint32_t* APixels, int32_t AWidth,
                                        int32_t AHeight)
{
    const size_t blockBytes = AFormat == ifDXT1 ? 8 : 16;
    std::vector<uint8_t> out;
    for (int32_t by = 0; by < (AHeight + 3) / 4; ++by)
        for (int32_t bx = 0; bx < (AWidth + 3) / 4; ++bx) {
            uint32_t p[16];
            for (int j = 0; j < 16; ++j)
                p[j] = APixels[size_t(std::min(by * 4 + j / 4, AHeight - 1)) * size_t(AWidth) +
                               size_t(std::min(bx * 4 + j % 4, AWidth - 1))];
            out.resize(out.size() + blockBytes);
            EncodeBlock(AFormat, p, out.data() + out.size() - blockBytes);
        }
    return out;
}

} // namespace korvane::oracle
