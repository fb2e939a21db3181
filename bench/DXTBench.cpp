// Block compression, both ways, beside a reference in the same run:
// - encoding 1024 x 1024 pictures (a smooth one and a noisy one) to DXT1 and
//   DXT5 with our CompressImage, next to stb_dxt's stb_compress_dxt_block
//   (Debian's libstb) in its normal mode (STB_DXT_NORMAL, its default
//   quality; its slower high-quality mode is not run). Each side reads the picture in its own
//   pixel order (ours BGRA words, stb_dxt RGBA bytes, prepared once) and
//   writes every block into an image allocated once. Before any timing, our
//   blocks are checked to be bit for bit those of the plain one-pair-at-a-
//   time encoder, and the error of each side's blocks is printed (RMSE per
//   channel over the decoded picture: RGB for DXT1, RGBA for DXT5);
// - decoding a 2048 x 2048 DXT1 and DXT5 image of random blocks with our
//   DecompressImage, next to libsquish's DecompressImage on the same blocks
//   (on its default OpenMP threads, and on one thread like ours).
// Every benchmark is repeated and the repetitions are interleaved at random,
// so that the load of a shared machine falls on both sides alike; ratios are
// printed from the medians with the range the repetitions allow.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <omp.h>
#include <squish.h>

#include <stb/stb_dxt.h>

#include "../tests/support/BlockEncoderOracle.h"
#include "BenchSpread.h"

#include "Korvane.Imaging.Blocks.h"
#include "Korvane.Imaging.Formats.h"
#include "Korvane.Imaging.h"

using namespace korvane;

namespace {

constexpr int32_t Side = 2048;
constexpr int32_t PictureSide = 1024;
constexpr int kRepetitions = 9;

// ---------------------------------------------------------------- encoding

enum TPicture { pkSmooth, pkNoisy };
const char* const kPictureNames[2] = {"smooth", "noisy"};

// A picture in both pixel orders: BGRA words for ours, RGBA bytes for stb_dxt.
struct TPictureData {
    TImageData Ours;
    std::vector<uint8_t> Rgba;
};

TPictureData& Picture(TPicture AKind, bool AOpaque)
{
    static TPictureData pictures[2][2];
    TPictureData& p = pictures[AKind][AOpaque];
    if (!p.Ours.Bits) {
        CreateImageData(PictureSide, PictureSide, ifA8R8G8B8, p.Ours);
        auto* words = static_cast<uint32_t*>(p.Ours.Bits);
        std::mt19937 random(17);
        for (int32_t y = 0; y < PictureSide; ++y)
            for (int32_t x = 0; x < PictureSide; ++x) {
                uint32_t a, r, g, b;
                if (AKind == pkSmooth) {
                    // Gradients with a slow ripple, as painted textures have.
                    const double fx = x / double(PictureSide), fy = y / double(PictureSide);
                    r = uint32_t(127.5 + 127.5 * std::sin(6.0 * fx + 2.0 * fy));
                    g = uint32_t(255 * fy);
                    b = uint32_t(127.5 + 127.5 * std::cos(4.0 * fy - 3.0 * fx));
                    a = uint32_t(255 * (0.5 + 0.5 * std::sin(5.0 * fx * fy)));
                } else {
                    const uint32_t v = random();
                    r = v & 0xFF, g = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF, a = v >> 24;
                }
                if (AOpaque) a = 255;
                words[size_t(y) * PictureSide + size_t(x)] = a << 24 | r << 16 | g << 8 | b;
                const uint8_t rgba[4] = {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
                p.Rgba.insert(p.Rgba.end(), rgba, rgba + 4);
            }
    }
    return p;
}

// Our CompressImage over the whole picture.
void OurEncode(const TPictureData& APicture, TImageData& ATarget) { CompressImage(APicture.Ours, ATarget); }

// stb_dxt over the whole picture: each block's 16 RGBA pixels gathered, then
// compressed in its normal mode.
void StbEncode(const TPictureData& APicture, uint8_t* ABlocks, bool AAlpha)
{
    const uint8_t* rgba = APicture.Rgba.data();
    const size_t row = size_t(PictureSide) * 4;
    uint8_t block[64];
    for (int32_t by = 0; by < PictureSide / 4; ++by)
        for (int32_t bx = 0; bx < PictureSide / 4; ++bx) {
            for (int y = 0; y < 4; ++y) std::memcpy(block + 16 * y, rgba + (size_t(by) * 4 + size_t(y)) * row + size_t(bx) * 16, 16);
            stb_compress_dxt_block(ABlocks, block, AAlpha ? 1 : 0, STB_DXT_NORMAL);
            ABlocks += AAlpha ? 16 : 8;
        }
}

// Per channel RMSE of blocks against the picture, decoded by our decoder.
double BlockRMSE(TImageFormat AFormat, const uint8_t* ABlocks, const TPictureData& APicture)
{
    TImageData blocks, decoded;
    CreateImageData(PictureSide, PictureSide, AFormat, blocks);
    std::memcpy(blocks.Bits, ABlocks, size_t(blocks.Size));
    CreateImageData(PictureSide, PictureSide, ifA8R8G8B8, decoded);
    DecompressImage(blocks, decoded);
    const auto* a = static_cast<const uint32_t*>(APicture.Ours.Bits);
    const auto* b = static_cast<const uint32_t*>(decoded.Bits);
    const int channels = AFormat == ifDXT1 ? 3 : 4;
    double sum = 0;
    for (size_t i = 0; i < size_t(PictureSide) * PictureSide; ++i)
        for (int c = 0; c < channels; ++c) {
            const double d = double((a[i] >> (8 * c)) & 0xFF) - double((b[i] >> (8 * c)) & 0xFF);
            sum += d * d;
        }
    FreeImageData(blocks);
    FreeImageData(decoded);
    return std::sqrt(sum / (double(PictureSide) * PictureSide * channels));
}

// Checks our blocks against the plain encoder's and prints both sides' error.
void CheckEncoders()
{
    for (const TImageFormat format : {ifDXT1, ifDXT5})
        for (const TPicture kind : {pkSmooth, pkNoisy}) {
            const TPictureData& picture = Picture(kind, format == ifDXT1);
            TImageData ours;
            CreateImageData(PictureSide, PictureSide, format, ours);
            OurEncode(picture, ours);
            const std::vector<uint8_t> plain = oracle::EncodeImage(
                format, static_cast<const uint32_t*>(picture.Ours.Bits), PictureSide, PictureSide);
            if (plain.size() != size_t(ours.Size) || std::memcmp(plain.data(), ours.Bits, plain.size()) != 0) {
                std::fprintf(stderr, "DXTBench: our %s blocks of the %s picture differ from the plain encoder's\n",
                             GetPixelFormatName(format).c_str(), kPictureNames[kind]);
                std::exit(1);
            }
            std::vector<uint8_t> stb(plain.size());
            StbEncode(picture, stb.data(), format == ifDXT5);
            std::printf("%s %-6s picture: our blocks identical to the plain encoder's: yes; RMSE ours %.2f, "
                        "stb_dxt %.2f\n",
                        GetPixelFormatName(format).c_str(), kPictureNames[kind],
                        BlockRMSE(format, static_cast<const uint8_t*>(ours.Bits), picture),
                        BlockRMSE(format, stb.data(), picture));
            FreeImageData(ours);
        }
    std::fflush(stdout);
}

void SetPixelRate(benchmark::State& AState, int32_t ASide)
{
    AState.counters["pixels_per_second"] =
        benchmark::Counter(double(AState.iterations()) * ASide * ASide, benchmark::Counter::kIsRate);
}

// Times AWork(target) into an image of ASide x ASide pixels in AFormat,
// allocated once outside the timed loop.
template <typename Work>
void TimeIntoImage(benchmark::State& AState, int32_t ASide, TImageFormat AFormat, Work&& AWork)
{
    TImageData target;
    CreateImageData(ASide, ASide, AFormat, target);
    for (auto _ : AState) {
        AWork(target);
        benchmark::DoNotOptimize(target.Bits);
        benchmark::ClobberMemory();
    }
    SetPixelRate(AState, ASide);
    FreeImageData(target);
}

void BM_OurEncode(benchmark::State& AState, TImageFormat AFormat, TPicture AKind)
{
    const TPictureData& picture = Picture(AKind, AFormat == ifDXT1);
    TimeIntoImage(AState, PictureSide, AFormat, [&](TImageData& ATarget) { OurEncode(picture, ATarget); });
}

void BM_StbEncode(benchmark::State& AState, TImageFormat AFormat, TPicture AKind)
{
    const TPictureData& picture = Picture(AKind, AFormat == ifDXT1);
    std::vector<uint8_t> blocks(size_t(PictureSide) * PictureSide / (AFormat == ifDXT1 ? 2 : 1));
    for (auto _ : AState) {
        StbEncode(picture, blocks.data(), AFormat == ifDXT5);
        benchmark::DoNotOptimize(blocks.data());
        benchmark::ClobberMemory();
    }
    SetPixelRate(AState, PictureSide);
}

#define KORVANE_ENCODE_BENCH(Side_, Format_, Kind_)                                                              \
    BENCHMARK_CAPTURE(BM_##Side_##Encode, Format_##_##Kind_, if##Format_, pk##Kind_)                            \
        ->Unit(benchmark::kMillisecond)                                                                          \
        ->UseRealTime()                                                                                          \
        ->Repetitions(kRepetitions)
KORVANE_ENCODE_BENCH(Our, DXT1, Smooth);
KORVANE_ENCODE_BENCH(Stb, DXT1, Smooth);
KORVANE_ENCODE_BENCH(Our, DXT1, Noisy);
KORVANE_ENCODE_BENCH(Stb, DXT1, Noisy);
KORVANE_ENCODE_BENCH(Our, DXT5, Smooth);
KORVANE_ENCODE_BENCH(Stb, DXT5, Smooth);
KORVANE_ENCODE_BENCH(Our, DXT5, Noisy);
KORVANE_ENCODE_BENCH(Stb, DXT5, Noisy);

// ---------------------------------------------------------------- decoding

// A compressed image of random blocks (the same for both decoders, made once).
TImageData& Compressed(TImageFormat AFormat)
{
    static TImageData dxt1, dxt5;
    TImageData& image = AFormat == ifDXT1 ? dxt1 : dxt5;
    if (!image.Bits) {
        CreateImageData(Side, Side, AFormat, image);
        std::mt19937 random(AFormat);
        auto* bytes = static_cast<uint8_t*>(image.Bits);
        for (int32_t i = 0; i < image.Size; ++i) bytes[i] = uint8_t(random());
    }
    return image;
}

void BM_OurDecode(benchmark::State& AState, TImageFormat AFormat)
{
    const TImageData& image = Compressed(AFormat);
    TimeIntoImage(AState, Side, ifA8R8G8B8, [&](TImageData& ATarget) { DecompressImage(image, ATarget); });
}

// libsquish decodes with OpenMP threads on every core by default; AThreads
// 1 measures it on one core, like ours.
void BM_SquishDecode(benchmark::State& AState, TImageFormat AFormat, int AThreads)
{
    const int threads = omp_get_max_threads();
    if (AThreads > 0) omp_set_num_threads(AThreads);
    const TImageData& image = Compressed(AFormat);
    std::vector<uint8_t> rgba(size_t(Side) * Side * 4);
    const int flags = AFormat == ifDXT1 ? squish::kDxt1 : squish::kDxt5;
    for (auto _ : AState) {
        squish::DecompressImage(rgba.data(), Side, Side, image.Bits, flags);
        benchmark::DoNotOptimize(rgba.data());
        benchmark::ClobberMemory();
    }
    SetPixelRate(AState, Side);
    omp_set_num_threads(threads);
}

#define KORVANE_DECODE_BENCH(Name_, ...)                                                                         \
    BENCHMARK_CAPTURE(Name_, __VA_ARGS__)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions)
KORVANE_DECODE_BENCH(BM_OurDecode, DXT1, ifDXT1);
KORVANE_DECODE_BENCH(BM_SquishDecode, DXT1, ifDXT1, 0);
KORVANE_DECODE_BENCH(BM_SquishDecode, DXT1_one_thread, ifDXT1, 1);
KORVANE_DECODE_BENCH(BM_OurDecode, DXT5, ifDXT5);
KORVANE_DECODE_BENCH(BM_SquishDecode, DXT5, ifDXT5, 0);
KORVANE_DECODE_BENCH(BM_SquishDecode, DXT5_one_thread, ifDXT5, 1);

} // namespace

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    CheckEncoders();
    korvane::bench::TSpreadReporter reporter("pixels_per_second");
    korvane::bench::TInterleavedArgs args(argc, argv);
    const int result = korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        std::printf("\nRates in Mpixel/s of wall time: the median of %d interleaved repetitions, the slowest and\n"
                    "fastest in brackets; ours/theirs above 1 means ours is faster, its range divides our slowest\n"
                    "by their fastest and our fastest by their slowest repetition.\n",
                    kRepetitions);
        std::printf("Encoding %dx%d pictures, stb_dxt in its normal mode:\n", PictureSide, PictureSide);
        for (const char* format : {"DXT1", "DXT5"})
            for (const char* kind : {"Smooth", "Noisy"}) {
                const std::string arg = std::string("/") + format + "_" + kind;
                korvane::bench::PrintRateRatio(reporter, "BM_OurEncode" + arg, "BM_StbEncode" + arg,
                                               (std::string(format) + " encode, " + kind).c_str(), 1e-6,
                                               "Mpixel/s");
            }
        std::printf("Decoding a %dx%d image of random blocks (libsquish by default on %d OpenMP threads):\n", Side,
                    Side, omp_get_max_threads());
        for (const char* format : {"DXT1", "DXT5"})
            for (const char* variant : {"", "_one_thread"})
                korvane::bench::PrintRateRatio(reporter, std::string("BM_OurDecode/") + format,
                                               std::string("BM_SquishDecode/") + format + variant,
                                               (std::string(format) + " decode").c_str(), 1e-6, "Mpixel/s");
    });
    for (const TImageFormat format : {ifDXT1, ifDXT5}) FreeImageData(Compressed(format));
    for (const TPicture kind : {pkSmooth, pkNoisy})
        for (const bool opaque : {false, true}) FreeImageData(Picture(kind, opaque).Ours);
    return result;
}
