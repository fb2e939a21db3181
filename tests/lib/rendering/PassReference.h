#pragma once
// What the full-frame passes compute, worked out on the CPU from the texels of
// their input: the reference images their GPU results are compared with. The
// sampling follows OpenGL's rules for a LINEAR-filtered texture (texel centres
// at half steps, the wrap mode outside), in double precision.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ImageCompare.h"

namespace korvane::test {

// Texels of 0..1 per channel, rows bottom first (as GL stores a texture).
struct TexelImage {
    enum class TWrap { ClampToEdge, Repeat };

    int Width = 0, Height = 0;
    std::vector<std::array<double, 4>> Texels;
    TWrap Wrap = TWrap::ClampToEdge;

    TexelImage() = default;
    TexelImage(int AWidth, int AHeight, TWrap AWrap = TWrap::ClampToEdge);
    // From 8-bit RGBA texels, rows bottom first.
    static TexelImage FromBytes(int AWidth, int AHeight, const std::vector<std::array<uint8_t, 4>>& APixels,
                                TWrap AWrap = TWrap::ClampToEdge);

    std::array<double, 4>& At(int x, int y) { return Texels[size_t(y) * Width + x]; }
    const std::array<double, 4>& At(int x, int y) const { return Texels[size_t(y) * Width + x]; }
    // The filtered value at the normalised coordinates (u, v).
    std::array<double, 4> Sample(double u, double v) const;
    // As an 8-bit render target stores it (rounded to the nearest step), top row first.
    RgbaImage ToImage() const;
    // Each channel rounded to the nearest 8-bit step, as a pass between two
    // passes keeps it in an 8-bit texture.
    TexelImage Quantized() const;
};

// 8-bit RGBA texels of a texture (rows bottom first) as an image, top row first.
RgbaImage ImageOfTexels(int AWidth, int AHeight, const std::vector<std::array<uint8_t, 4>>& APixels);

// The FXAA pass: the diagonal neighbours' lumas give an edge direction; two
// and four samples along it are averaged, the four kept unless their luma
// leaves the neighbourhood's range.
TexelImage FXAAReference(const TexelImage& AInput);

// A one-dimensional kernel: AWeights.size() taps from AFirstTap on, AStep
// texels apart along x or y around each texel, their coordinates clamped to
// the texture; the weighted sum of every channel.
TexelImage TapFilterReference(const TexelImage& AInput, bool AVertical, double AStep, std::span<const double> AWeights,
                              int AFirstTap);

// The fast blur: 19 taps one texel apart (AStep texels with a blur amount)
// centred on the texel, their coordinates clamped to the texture, along x or y.
TexelImage FastBlurReference(const TexelImage& AInput, bool AVertical, double AStep = 1.0);

// The gaussian blur: 35 taps one texel apart along x or y, each weighted by
// the normal density (sigma 7) at its step and the next, normalised.
TexelImage GaussianBlurReference(const TexelImage& AInput, bool AVertical);

} // namespace korvane::test
