/*
 * Holds the ten filter kernels in two tables that ImagingResamplingInitialize fills, builds
 * per-destination clusters of weighted source positions, and applies them in two stretches.
 * StretchNearest steps through the source in 16.16 fixed point and copies whole pixels with a copy
 * routine chosen by pixel size. StretchResample builds a column table and a row table. For each
 * destination row it sums the weighted source rows over the span of columns that any cluster
 * touches, then sums those row sums over each column cluster. Until the initialiser runs, the
 * kernel lookups give null and 0 and StretchResample does nothing.
 */
#include "Korvane.Imaging.Resampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "Korvane.Imaging.Formats.h"
#include "Korvane.Imaging.h"
#include "Korvane.Imaging.Utility.h"

namespace korvane {

// ---- Resampling --------------------------------------------------------------------

namespace {

// The normalised sinc, sin(pi x)/(pi x); 0 is answered directly because the formula would divide 0
// by 0 there.
double Sinc(double AValue)
{
    if (AValue == 0) return 1;
    const double x = std::numbers::pi * AValue;
    return std::sin(x) / x;
}

// Half-open on (-0.5, 0.5]: of two samples exactly one apart, at -0.5 and 0.5, only the second
// gets weight 1.
float FilterBox(float AValue)
{
    const double x = AValue;
    return (x > -0.5 && x <= 0.5) ? 1.0f : 0.0f;
}

// Linear falloff 1 - |x|, zero from |x| = 1; for example 0.25 gives 0.75.
float FilterTriangle(float AValue)
{
    const double x = std::fabs(double(AValue));
    return x < 1 ? float(1 - x) : 0.0f;
}

// Raised cosine: 1 at 0, 0 at |x| = 1; x = 0.5 gives (cos(pi/2) + 1) / 2 = 0.5.
float FilterCosine(float AValue)
{
    const double x = AValue;
    return std::fabs(x) < 1 ? float((std::cos(std::numbers::pi * x) + 1) / 2) : 0.0f;
}

// The cubic 2|x|^3 - 3|x|^2 + 1; x = 0.5 gives (1 - 3) * 0.25 + 1 = 0.5.
float FilterHermite(float AValue)
{
    const double x = std::fabs(double(AValue));
    return x < 1 ? float((2 * x - 3) * x * x + 1) : 0.0f;
}

// The two pieces meet at 0.5: 0.75 - 0.25 and 0.5 * 1 * 1 both give 0.5.
float FilterQuadratic(float AValue)
{
    const double x = std::fabs(double(AValue));
    if (x < 0.5) return float(0.75 - x * x);
    if (x < 1.5) return float(0.5 * (x - 1.5) * (x - 1.5));
    return 0.0f;
}

// Never zero (sqrt(2/pi), about 0.798, at 0), so its weights end only where BuildMappingTable's
// loop bounds end, not at the radius 1.25.
float FilterGaussian(float AValue)
{
    const double x = AValue;
    return float(std::exp(-2 * x * x) * std::sqrt(2 / std::numbers::pi));
}

// The cubic B-spline: 2/3 at 0, and both pieces give 1/6 at 1.
float FilterBSpline(float AValue)
{
    const double x = std::fabs(double(AValue));
    if (x < 1) return float(0.5 * x * x * x - x * x + 2.0 / 3.0);
    if (x < 2) return float((2 - x) * (2 - x) * (2 - x) / 6);
    return 0.0f;
}

// Lanczos with three lobes, sinc(x) * sinc(x/3), zero from |x| = 3.
float FilterLanczos(float AValue)
{
    const double x = AValue;
    return std::fabs(x) < 3 ? float(Sinc(x) * Sinc(x / 3)) : 0.0f;
}

// 8/9 at 0; both pieces give 1/18 at 1, so the kernel is continuous there.
float FilterMitchell(float AValue)
{
    const double x = std::fabs(double(AValue));
    if (x < 1) return float((7 * x * x * x - 12 * x * x + 16.0 / 3.0) / 6);
    if (x < 2) return float((-7.0 / 3.0 * x * x * x + 12 * x * x - 20 * x + 32.0 / 3.0) / 6);
    return 0.0f;
}

// 1 at 0 and 0 at 1 from both pieces, so at scale 1 it reproduces the source samples; its negative
// lobe can push weighted sums out of range.
float FilterCatmullRom(float AValue)
{
    const double x = std::fabs(double(AValue));
    if (x < 1) return float(0.5 * (x * x * (3 * x - 5) + 2));
    if (x < 2) return float(0.5 * (x * (x * (5 - x) - 8) + 4));
    return 0.0f;
}

// Index-parallel to TFilterKernel; null and 0 until ImagingResamplingInitialize fills them, and
// again after ImagingResamplingFinalize.
TFilterFunction GFilterFunctions[FilterKernelCount];
float GFilterRadii[FilterKernelCount];

} // namespace

TFilterFunction FilterKernelFunction(int32_t AKernel)
{
    return AKernel >= 0 && AKernel < FilterKernelCount ? GFilterFunctions[AKernel] : nullptr;
}

float FilterKernelRadius(int32_t AKernel)
{
    return AKernel >= 0 && AKernel < FilterKernelCount ? GFilterRadii[AKernel] : 0.0f;
}

// When shrinking (scale below 1) the kernel is widened by 1/scale and its values are multiplied by
// scale. Example: 4 source to 2 destination pixels with the triangle, radius 1: scale 0.5, half
// width 2; for i = 0 the centre is 0.5, p runs -2..3, and the weights are 0.125 at p = -1 (clamped
// to 0), 0.375 at 0, 0.375 at 1 and 0.125 at 2, summing to 1.
TMappingTable BuildMappingTable(int32_t ADstStart, int32_t ADstEnd, int32_t ASrcStart, int32_t ASrcEnd,
                                TFilterFunction AKernel, float ARadius)
{
    const int32_t dstCount = ADstEnd - ADstStart;
    const int32_t srcCount = ASrcEnd - ASrcStart;
    TMappingTable table;
    // An empty range on either side gives an empty table, which makes StretchResample return.
    if (dstCount <= 0 || srcCount <= 0) return table;
    table.resize(size_t(dstCount));
    // A single source pixel gives every destination that pixel at weight 1.
    if (srcCount == 1) {
        for (TCluster& cluster : table) cluster.push_back({ASrcStart, 1.0f});
        return table;
    }
    const float scale = float(dstCount) / float(srcCount);
    const bool down = scale < 1.0f;
    const double halfWidth = down ? double(ARadius) / scale : double(ARadius);
    for (int32_t i = 0; i < dstCount; ++i) {
        TCluster& cluster = table[size_t(i)];
        // Pixel centres are aligned: destination centre i + 0.5 maps to source coordinate (i +
        // 0.5) / scale - 0.5. When doubling 2 pixels to 4, i = 0 gives -0.25.
        const double centre = double(ASrcStart) - 0.5 + (double(i) + 0.5) / scale;
        const int64_t left = int64_t(std::floor(centre - halfWidth));
        const int64_t right = int64_t(std::ceil(centre + halfWidth));
        for (int64_t p = left; p <= right; ++p) {
            const float weight = down ? AKernel(float((centre - double(p)) * scale)) * scale
                                      : AKernel(float(centre - double(p)));
            if (weight == 0.0f) continue;
            // Positions past the source edges are clamped to the edge pixels, so an edge pixel can
            // appear more than once in a cluster.
            cluster.push_back({int32_t(std::clamp<int64_t>(p, ASrcStart, ASrcEnd - 1)), weight});
        }
        if (!cluster.empty()) {
            float sum = 0;
            for (const TPointRec& e : cluster) sum += e.Weight;
            // The difference from 1 is taken from the middle entry alone, so each non-empty
            // cluster sums to 1 (up to float rounding) and a flat area keeps its value.
            if (sum != 1.0f) cluster[(cluster.size() - 1) / 2].Weight -= sum - 1.0f;
        } else if (down) {
            cluster.push_back(
                {int32_t(std::clamp<int64_t>(int64_t(std::floor(centre)), ASrcStart, ASrcEnd - 1)), 1.0f});
        }
    }
    return table;
}

namespace {

// N is a template argument, so each copy has a constant size.
template <size_t N>
void CopyPixels(uint8_t* ADst, const uint8_t* ASrc)
{
    std::memcpy(ADst, ASrc, N);
}

using TPixelCopy = void (*)(uint8_t*, const uint8_t*);

// Null for any other pixel size, which makes StretchNearest return without drawing.
TPixelCopy PixelCopyFor(int32_t ABytes)
{
    switch (ABytes) {
    case 1: return CopyPixels<1>;
    case 2: return CopyPixels<2>;
    case 3: return CopyPixels<3>;
    case 4: return CopyPixels<4>;
    case 6: return CopyPixels<6>;
    case 8: return CopyPixels<8>;
    case 16: return CopyPixels<16>;
    default: return nullptr;
    }
}


} // namespace

// The bytes per pixel come from the source format and are used for both images. With 3 source
// columns to 2, xStep is (3 << 16) / 2 = 98304, that is 1.5, and the columns taken are 0 and 1.
void StretchNearest(const TImageData& ASrc, int32_t ASrcX, int32_t ASrcY, int32_t ASrcWidth, int32_t ASrcHeight,
                    TImageData& ADst, int32_t ADstX, int32_t ADstY, int32_t ADstWidth, int32_t ADstHeight)
{
    const TImageFormatDescriptor* info = FindPixelFormatInfo(ASrc.Format);
    if (!info || ADstWidth <= 0 || ADstHeight <= 0 || ASrcWidth <= 0 || ASrcHeight <= 0) return;
    const TPixelCopy copy = PixelCopyFor(info->BytesPerPixel);
    if (!copy) return;
    const int32_t bpp = info->BytesPerPixel;
    // Steps in 16.16 fixed point, computed in 64 bits so that wide images do not wrap.
    const int64_t xStep = (int64_t(ASrcWidth) << 16) / ADstWidth;
    const int64_t yStep = (int64_t(ASrcHeight) << 16) / ADstHeight;
    int64_t y = 0;
    for (int32_t j = 0; j < ADstHeight; ++j, y += yStep) {
        // The source row is located once per destination row; only the column offset changes in
        // the inner loop.
        const uint8_t* srcRow = PixelAt(ASrc, ASrcX, ASrcY + int32_t(y >> 16), bpp);
        uint8_t* dst = PixelAt(ADst, ADstX, ADstY + j, bpp);
        int64_t x = 0;
        for (int32_t i = 0; i < ADstWidth; ++i, x += xStep, dst += bpp) copy(dst, srcRow + (x >> 16) * bpp);
    }
}

void StretchResample(const TImageData& ASrc, int32_t ASrcX, int32_t ASrcY, int32_t ASrcWidth, int32_t ASrcHeight,
                     TImageData& ADst, int32_t ADstX, int32_t ADstY, int32_t ADstWidth, int32_t ADstHeight,
                     int32_t AKernel)
{
    const TImageFormatDescriptor* info = FindPixelFormatInfo(ASrc.Format);
    const TFilterFunction kernel = FilterKernelFunction(AKernel);
    if (!info || !kernel || info->IsIndexed || info->IsBlockCompressed) return;
    const float radius = FilterKernelRadius(AKernel);
    const TMappingTable columns = BuildMappingTable(ADstX, ADstX + ADstWidth, ASrcX, ASrcX + ASrcWidth, kernel, radius);
    const TMappingTable rows = BuildMappingTable(ADstY, ADstY + ADstHeight, ASrcY, ASrcY + ASrcHeight, kernel, radius);
    if (columns.empty() || rows.empty()) return;
    // The narrowest range of source columns used by any column cluster; the row sums are kept only
    // for that span.
    int32_t first = INT32_MAX, last = INT32_MIN;
    for (const TCluster& c : columns)
        for (const TPointRec& e : c) {
            first = std::min(first, e.Pos);
            last = std::max(last, e.Pos);
        }
    // Every column cluster was empty.
    if (first > last) return;
    const int32_t bpp = info->BytesPerPixel;
    const size_t span = size_t(last - first + 1);

    // One byte per channel and no bit fields: the bytes are the channels, so they can be summed
    // directly.
    if (bpp / info->ChannelCount == 1 && !info->HasBitFields) {
        // Integer path: weights in 1/256 steps, channel sums in 16.16 fixed point.
        auto w256 = [](float w) { return int64_t(RoundInt(w * 256)); };
        // Four slots per source column, one per byte of the pixel.
        std::vector<int64_t> rowSums(span * 4);
        for (int32_t j = 0; j < ADstHeight; ++j) {
            // Cleared for each destination row, since each row has its own cluster.
            std::fill(rowSums.begin(), rowSums.end(), 0);
            for (const TPointRec& r : rows[size_t(j)]) {
                const int64_t w = w256(r.Weight);
                const uint8_t* src = PixelAt(ASrc, first, r.Pos, bpp);
                for (size_t x = 0; x < span; ++x, src += bpp)
                    for (int32_t k = 0; k < bpp; ++k) rowSums[x * 4 + size_t(k)] += src[k] * w;
            }
            uint8_t* dst = PixelAt(ADst, ADstX, ADstY + j, bpp);
            for (int32_t i = 0; i < ADstWidth; ++i, dst += bpp) {
                int64_t sums[4] = {};
                for (const TPointRec& c : columns[size_t(i)]) {
                    const int64_t w = w256(c.Weight);
                    const int64_t* s = &rowSums[size_t(c.Pos - first) * 4];
                    for (int32_t k = 0; k < bpp; ++k) sums[k] += s[k] * w;
                }
                // Negative kernel lobes can take sums below 0 or past 255 * 65536; the clamp keeps
                // the channel in 0..255.
                for (int32_t k = 0; k < bpp; ++k) dst[k] = uint8_t(std::clamp<int64_t>(sums[k], 0, 0xFF0000) >> 16);
            }
        }
        return;
    }

    // Float path through the format's own routines.
    std::vector<TColorFPRec> rowSums(span);
    const TColor32Rec* palette = ASrc.Palette;
    // Float path: each pixel of the span is decoded through the format's read routine once for
    // every entry of the row cluster.
    for (int32_t j = 0; j < ADstHeight; ++j) {
        std::fill(rowSums.begin(), rowSums.end(), TColorFPRec{});
        for (const TPointRec& r : rows[size_t(j)]) {
            const uint8_t* src = PixelAt(ASrc, first, r.Pos, bpp);
            for (size_t x = 0; x < span; ++x, src += bpp) {
                const TColorFPRec c = info->ReadPixelFPFunc(src, info, palette);
                TColorFPRec& s = rowSums[x];
                s.B += c.B * r.Weight;
                s.G += c.G * r.Weight;
                s.R += c.R * r.Weight;
                s.A += c.A * r.Weight;
            }
        }
        uint8_t* dst = PixelAt(ADst, ADstX, ADstY + j, bpp);
        for (int32_t i = 0; i < ADstWidth; ++i, dst += bpp) {
            TColorFPRec sum;
            for (const TPointRec& c : columns[size_t(i)]) {
                const TColorFPRec& s = rowSums[size_t(c.Pos - first)];
                sum.B += s.B * c.Weight;
                sum.G += s.G * c.Weight;
                sum.R += s.R * c.Weight;
                sum.A += s.A * c.Weight;
            }
            // Converted back through the format's own write routine, with the destination's
            // palette.
            info->WritePixelFPFunc(dst, info, ADst.Palette, sum);
        }
    }
}

namespace units {

// Entry order follows TFilterKernel; for example fkQuadratic gets radius 1.5 and fkGaussian 1.25.
void ImagingResamplingInitialize()
{
    const TFilterFunction functions[FilterKernelCount] = {
        FilterBox,     FilterTriangle, FilterCosine,  FilterHermite,  FilterQuadratic,
        FilterGaussian, FilterBSpline, FilterLanczos, FilterMitchell, FilterCatmullRom};
    const float radii[FilterKernelCount] = {1.0f, 1.0f, 1.0f, 1.0f, 1.5f, 1.25f, 2.0f, 3.0f, 2.0f, 2.0f};
    for (int32_t i = 0; i < FilterKernelCount; ++i) {
        GFilterFunctions[i] = functions[i];
        GFilterRadii[i] = radii[i];
    }
}

// After this the lookups answer as for an unknown index, so StretchResample returns without
// drawing.
void ImagingResamplingFinalize()
{
    std::fill(std::begin(GFilterFunctions), std::end(GFilterFunctions), nullptr);
    std::fill(std::begin(GFilterRadii), std::end(GFilterRadii), 0.0f);
}

} // namespace units

} // namespace korvane
