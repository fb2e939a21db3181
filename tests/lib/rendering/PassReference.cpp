/*
 * Computes on the CPU, in double precision, what the full-frame passes should output for a given
 * input. TexelImage stores texels with the bottom row first. Sample blends the four texel centres
 * around a normalised point and resolves indices outside the image by the wrap mode. Each
 * reference filter reads its input only through Sample and writes one output texel per input texel
 * through At. Quantized rounds a result to 8-bit steps so it can feed the next pass, and ToImage
 * turns it into a top-row-first RgbaImage for comparison.
 */
#include "PassReference.h"

#include <algorithm>
#include <cmath>

namespace korvane::test {

namespace {

using Texel = std::array<double, 4>;

Texel Add(const Texel& a, const Texel& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}; }
Texel Scale(const Texel& a, double s) { return {a[0] * s, a[1] * s, a[2] * s, a[3] * s}; }
double Luma(const Texel& t) { return t[0] * 0.299 + t[1] * 0.587 + t[2] * 0.114; }

int WrapIndex(int i, int n, TexelImage::TWrap AWrap)
{
    // Repeat takes i modulo n, adding n first so that negative indices wrap forwards: i = -1 with
    // n = 4 gives (-1 + 4) % 4 = 3. Otherwise the index is held to 0..n-1, so -1 gives 0 and 5
    // gives 3.
    if (AWrap == TexelImage::TWrap::Repeat) return ((i % n) + n) % n;
    return std::clamp(i, 0, n - 1);
}

} // namespace

TexelImage::TexelImage(int AWidth, int AHeight, TWrap AWrap)
    : Width(AWidth), Height(AHeight), Texels(size_t(AWidth) * AHeight), Wrap(AWrap)
{
}

TexelImage TexelImage::FromBytes(int AWidth, int AHeight, const std::vector<std::array<uint8_t, 4>>& APixels,
                                 TWrap AWrap)
{
    TexelImage image(AWidth, AHeight, AWrap);
    // The constructor's texels start at zero, so if APixels is short the remaining texels stay
    // transparent black. Extra pixels are ignored.
    for (size_t i = 0; i < image.Texels.size() && i < APixels.size(); ++i)
        for (int c = 0; c < 4; ++c) image.Texels[i][c] = APixels[i][c] / 255.0;
    return image;
}

Texel TexelImage::Sample(double u, double v) const
{
    // Texel centres sit at half steps: the four around (u, v) and how far along.
    const double x = u * Width - 0.5, y = v * Height - 0.5;
    // Example with Width 4: u = 0.5 gives x = 1.5, so texels 1 and 2 weigh 0.5 each. u = 0 gives x
    // = -0.5 and fx = -1, which ClampToEdge turns into texel 0 twice and Repeat into texels 3 and
    // 0. At a texel centre ax is 0 and the texel comes back unchanged.
    const double fx = std::floor(x), fy = std::floor(y);
    const double ax = x - fx, ay = y - fy;
    const int x0 = int(fx), y0 = int(fy);
    const auto at = [&](int i, int j) { return At(WrapIndex(i, Width, Wrap), WrapIndex(j, Height, Wrap)); };
    // Row y0 is the lower row because rows are stored bottom first. Each row is blended along x,
    // then the two rows by ay.
    const Texel bottom = Add(Scale(at(x0, y0), 1 - ax), Scale(at(x0 + 1, y0), ax));
    const Texel top = Add(Scale(at(x0, y0 + 1), 1 - ax), Scale(at(x0 + 1, y0 + 1), ax));
    return Add(Scale(bottom, 1 - ay), Scale(top, ay));
}

RgbaImage TexelImage::ToImage() const
{
    // Row y goes to Height - 1 - y, which turns bottom-first storage into a top-first image.
    // Channels are clamped to 0..1 before rounding, so 0.5 * 255 = 127.5 becomes 128.
    RgbaImage image(Width, Height, std::vector<uint8_t>(size_t(Width) * Height * 4));
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            for (int c = 0; c < 4; ++c)
                image.Pixel(x, Height - 1 - y)[c] = uint8_t(std::lround(std::clamp(At(x, y)[c], 0.0, 1.0) * 255));
    return image;
}

TexelImage TexelImage::Quantized() const
{
    // Uses the same rounding as ToImage but keeps doubles and the storage order, so 0.5 becomes
    // 128 / 255.
    TexelImage out = *this;
    for (Texel& t : out.Texels)
        for (double& c : t) c = std::lround(std::clamp(c, 0.0, 1.0) * 255) / 255.0;
    return out;
}

RgbaImage ImageOfTexels(int AWidth, int AHeight, const std::vector<std::array<uint8_t, 4>>& APixels)
{
    // APixels must hold at least AWidth x AHeight entries. Rows are flipped as in ToImage.
    RgbaImage image(AWidth, AHeight, std::vector<uint8_t>(size_t(AWidth) * AHeight * 4));
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            for (int c = 0; c < 4; ++c) image.Pixel(x, AHeight - 1 - y)[c] = APixels[size_t(y) * AWidth + x][c];
    return image;
}

TexelImage FXAAReference(const TexelImage& AInput)
{
    constexpr double ReduceMin = 1.0 / 128, ReduceMul = 1.0 / 8, SpanMax = 8;
    TexelImage out(AInput.Width, AInput.Height, AInput.Wrap);
    const double sx = 1.0 / AInput.Width, sy = 1.0 / AInput.Height;
    for (int y = 0; y < AInput.Height; ++y)
        for (int x = 0; x < AInput.Width; ++x) {
            // u, v is the texel centre and sx, sy are one texel, so the five lumas read this texel
            // and its four diagonal neighbours exactly, without filtering.
            const double u = (x + 0.5) * sx, v = (y + 0.5) * sy;
            const double nw = Luma(AInput.Sample(u - sx, v - sy)), ne = Luma(AInput.Sample(u + sx, v - sy));
            const double sw = Luma(AInput.Sample(u - sx, v + sy)), se = Luma(AInput.Sample(u + sx, v + sy));
            const double m = Luma(AInput.Sample(u, v));
            const double lumaMin = std::min({m, nw, ne, sw, se}), lumaMax = std::max({m, nw, ne, sw, se});
            double dx = -((nw + ne) - (sw + se)), dy = (nw + sw) - (ne + se);
            // Example: nw = ne = 1 and sw = se = 0 give dx = -2 and dy = 0. Then reduce = max(2 *
            // 0.25 / 8, 1/128) = 0.0625 and rcpDirMin = 16, so dx becomes -32, is clamped to -8
            // texels, and dy stays 0.
            const double reduce = std::max((nw + ne + sw + se) * (0.25 * ReduceMul), ReduceMin);
            const double rcpDirMin = 1.0 / (std::min(std::abs(dx), std::abs(dy)) + reduce);
            dx = std::clamp(dx * rcpDirMin, -SpanMax, SpanMax) * sx;
            dy = std::clamp(dy * rcpDirMin, -SpanMax, SpanMax) * sy;
            // along(t) samples t times the direction away from the centre. a averages the points
            // at plus and minus 1/6; b mixes half of a with a quarter each of the points at plus
            // and minus 1/2.
            const auto along = [&](double t) { return AInput.Sample(u + dx * t, v + dy * t); };
            const Texel a = Scale(Add(along(1.0 / 3 - 0.5), along(2.0 / 3 - 0.5)), 0.5);
            const Texel b = Add(Scale(a, 0.5), Scale(Add(along(-0.5), along(0.5)), 0.25));
            const double lumaB = Luma(b);
            // b is kept unless its luma falls outside the five-sample range, in which case the
            // narrower average a is used.
            out.At(x, y) = lumaB < lumaMin || lumaB > lumaMax ? a : b;
        }
    return out;
}

TexelImage TapFilterReference(const TexelImage& AInput, bool AVertical, double AStep, std::span<const double> AWeights,
                              int AFirstTap)
{
    TexelImage out(AInput.Width, AInput.Height, AInput.Wrap);
    // AStep is given in texels; dividing it by the size along the filtered axis turns it into a
    // normalised step.
    const double step = AStep / (AVertical ? AInput.Height : AInput.Width);
    for (int y = 0; y < AInput.Height; ++y)
        for (int x = 0; x < AInput.Width; ++x) {
            const double u = (x + 0.5) / AInput.Width, v = (y + 0.5) / AInput.Height;
            Texel sum{};
            for (size_t i = 0; i < AWeights.size(); ++i) {
                const double offset = (AFirstTap + int(i)) * step;
                // Tap coordinates are clamped to 0..1, so under ClampToEdge a tap past the border
                // reads the edge texel. The weights are summed as given and are not normalised.
                const double tu = std::clamp(AVertical ? u : u + offset, 0.0, 1.0);
                const double tv = std::clamp(AVertical ? v + offset : v, 0.0, 1.0);
                sum = Add(sum, Scale(AInput.Sample(tu, tv), AWeights[i]));
            }
            out.At(x, y) = sum;
        }
    return out;
}

TexelImage FastBlurReference(const TexelImage& AInput, bool AVertical, double AStep)
{
    // Nine falling weights either side of the centre, mirrored, the centre's
    // the same as the outermost.
    static constexpr double Weights[19] = {
        0.0388725400, 0.0431734808, 0.0473619401, 0.0513192490, 0.0549249202, 0.0580626540, 0.0606265292,
        0.0625268966, 0.0636955872, 0.0388725400, 0.0636955872, 0.0625268966, 0.0606265292, 0.0580626540,
        0.0549249202, 0.0513192490, 0.0473619401, 0.0431734808, 0.0388725400};
    // The taps run from -9 to +9, so Weights[9] is the tap at offset 0.
    return TapFilterReference(AInput, AVertical, AStep, Weights, -9);
}

TexelImage GaussianBlurReference(const TexelImage& AInput, bool AVertical)
{
    constexpr double Sigma = 7, Pi = 3.14159265;
    // The density's constant factor cancels when the sum is divided by total.
    const auto gauss = [](double x) { return 1 / (2 * Pi * Sigma * Sigma) * std::exp(-(x * x) / (2 * Sigma * Sigma)); };
    TexelImage out(AInput.Width, AInput.Height, AInput.Wrap);
    const double su = 1.0 / AInput.Width, sv = 1.0 / AInput.Height;
    for (int y = 0; y < AInput.Height; ++y)
        for (int x = 0; x < AInput.Width; ++x) {
            const double u = (x + 0.5) * su, v = (y + 0.5) * sv;
            Texel sum{};
            double total = 0;
            for (int s = -17; s <= 17; ++s) {
                // Each tap lands on a texel centre, so Sample returns that texel exactly.
                // Coordinates are not clamped, so the wrap mode decides what taps past the border
                // read. s = 0 and s = -1 get the same weight, gauss(0) + gauss(1).
                const double w = gauss(s) + gauss(s + 1);
                sum = Add(sum, Scale(AInput.Sample(AVertical ? u : u + s * su, AVertical ? v + s * sv : v), w));
                total += w;
            }
            out.At(x, y) = Scale(sum, 1 / total);
        }
    return out;
}

} // namespace korvane::test
