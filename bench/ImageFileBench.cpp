// Loading 4096 x 4096 image files from memory. TGA (raw and run-length, 32-bit
// pixels, of a smooth picture and of a noisy one) is loaded by our reader and
// by stb_image's (asked for 4 channels, its fastest path for these files);
// the noisy picture is also written run-length encoded, by our writer and by
// stb_image_write's stbi_write_tga_to_func (run-length on, its default), each
// from the picture in its own pixel order (ours BGRA, stb RGBA, prepared
// once) into memory reserved once; a DXT5 DDS with its 13 mip levels is loaded
// by our reader, loaded and decoded to 32-bit pixels, and, as the reference,
// its blocks are decoded by the plain block decoder straight from memory into
// images allocated once. Every rate counts decoded pixel bytes (4 per pixel,
// all mip levels for DDS) per second of wall time. Every benchmark is
// repeated and the repetitions are interleaved at random; the ratios are
// printed from the medians with the range the repetitions allow.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <random>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "BenchSpread.h"
#include "Korvane.Imaging.DDS.h"
#include "Korvane.Imaging.Blocks.h"
#include "Korvane.Imaging.Formats.h"
#include "Korvane.Imaging.TGA.h"
#include "Korvane.Units.h"

using namespace korvane;

namespace {

constexpr int32_t Side = 4096;

struct Images {
    TDynImageDataArray List;
    ~Images() { FreeImageDataArray(List); }
};

// A picture with smooth gradients and runs of equal pixels, as textures have.
void Paint(TImageData& AImage)
{
    auto* pixels = static_cast<uint32_t*>(AImage.Bits);
    for (int32_t y = 0; y < AImage.Height; ++y)
        for (int32_t x = 0; x < AImage.Width; ++x)
            pixels[size_t(y) * size_t(AImage.Width) + size_t(x)] =
                0xFF000000u | uint32_t((x / 8) & 0xFF) << 16 | uint32_t((y / 4) & 0xFF) << 8 | uint32_t((x ^ y) & 0xC0);
}

// A noisy picture: random colours, one pixel in four repeating its left
// neighbour, so that a run-length writer meets short runs among raw pixels.
void PaintNoise(TImageData& AImage)
{
    auto* pixels = static_cast<uint32_t*>(AImage.Bits);
    std::mt19937 random(5);
    for (size_t i = 0; i < size_t(AImage.Width) * size_t(AImage.Height); ++i)
        pixels[i] = i > 0 && random() % 4 == 0 ? pixels[i - 1] : uint32_t(random());
}

std::vector<uint8_t> SaveToBytes(TImageFileFormat& AFormat, const TDynImageDataArray& AImages, int64_t ACapacity)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(ACapacity));
    int64_t size = ACapacity;
    if (!AFormat.SaveToMemory(bytes.data(), size, AImages)) std::abort();
    bytes.resize(size_t(size));
    return bytes;
}

// The pictures of the TGA benchmarks: 0 smooth, 1 noisy.
const TImageData& TGAPicture(int APicture)
{
    static Images pictures[2];
    Images& p = pictures[APicture];
    if (p.List.empty()) {
        p.List.resize(1);
        CreateImageData(Side, Side, ifA8R8G8B8, p.List[0]);
        if (APicture == 0) Paint(p.List[0]);
        else PaintNoise(p.List[0]);
    }
    return p.List[0];
}

// The picture in stb's pixel order, RGBA bytes.
const std::vector<uint8_t>& RGBAPicture(int APicture)
{
    static std::vector<uint8_t> rgba[2];
    std::vector<uint8_t>& r = rgba[APicture];
    if (r.empty()) {
        const TImageData& image = TGAPicture(APicture);
        const auto* words = static_cast<const uint32_t*>(image.Bits);
        for (size_t i = 0; i < size_t(Side) * Side; ++i) {
            const uint32_t w = words[i];
            const uint8_t px[4] = {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(w >> 24)};
            r.insert(r.end(), px, px + 4);
        }
    }
    return r;
}

constexpr int64_t TGACapacity = int64_t(Side) * Side * 5 + 1024;

// The picture APicture saved as TGA, raw or run-length encoded.
const std::vector<uint8_t>& TGAFile(bool ARLE, int APicture = 0)
{
    static std::vector<uint8_t> files[2][2];
    std::vector<uint8_t>& file = files[APicture][ARLE];
    if (file.empty()) {
        Images images;
        images.List.resize(1);
        CloneImageData(TGAPicture(APicture), images.List[0]);
        TTargaFileFormat format;
        format.FUseRLE = ARLE ? -1 : 0;
        file = SaveToBytes(format, images.List, TGACapacity);
    }
    return file;
}

// The DXT5 file and its images.
struct TDDSData {
    std::vector<uint8_t> File;
    Images Blocks;
    int64_t DecodedBytes = 0;
};

TDDSData& DDSData()
{
    static TDDSData data;
    if (data.File.empty()) {
        const int32_t levels = GetMipMapLevelCount(Side, Side);
        data.Blocks.List.resize(size_t(levels));
        int64_t capacity = 128;
        for (int32_t i = 0, side = Side; i < levels; ++i, side = std::max(side / 2, 1)) {
            TImageData& level = data.Blocks.List[size_t(i)];
            CreateImageData(side, side, ifA8R8G8B8, level);
            Paint(level);
            ConvertImageData(level, ifDXT5);
            capacity += level.Size;
            data.DecodedBytes += int64_t(level.Width) * level.Height * 4;
        }
        TDDSFileFormat format;
        data.File = SaveToBytes(format, data.Blocks.List, capacity);
    }
    return data;
}

void SetRate(benchmark::State& AState, int64_t ABytes)
{
    AState.counters["bytes_per_second"] =
        benchmark::Counter(double(AState.iterations()) * double(ABytes), benchmark::Counter::kIsRate);
}

void OurTGA(benchmark::State& AState, bool ARLE, int APicture = 0)
{
    const std::vector<uint8_t>& file = TGAFile(ARLE, APicture);
    TTargaFileFormat format;
    for (auto _ : AState) {
        Images images;
        if (!format.LoadFromMemory(file.data(), int64_t(file.size()), images.List)) AState.SkipWithError("load");
        benchmark::DoNotOptimize(images.List[0].Bits);
    }
    SetRate(AState, int64_t(Side) * Side * 4);
}

void StbTGA(benchmark::State& AState, bool ARLE, int APicture = 0)
{
    const std::vector<uint8_t>& file = TGAFile(ARLE, APicture);
    for (auto _ : AState) {
        int w, h, n;
        stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4);
        if (!pixels || w != Side) AState.SkipWithError("stb_image load");
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    SetRate(AState, int64_t(Side) * Side * 4);
}

// Our writer, run-length on, saving the noisy picture into memory reserved once.
void OurTGAWriteRLE(benchmark::State& AState)
{
    TDynImageDataArray images(1);
    images[0] = TGAPicture(1);  // borrowed: not freed here
    std::vector<uint8_t> bytes(static_cast<size_t>(TGACapacity));
    TTargaFileFormat format;
    format.FUseRLE = -1;
    int64_t written = 0;
    for (auto _ : AState) {
        written = TGACapacity;
        if (!format.SaveToMemory(bytes.data(), written, images)) AState.SkipWithError("save");
        benchmark::DoNotOptimize(bytes.data());
    }
    AState.counters["file_bytes"] = double(written);
    SetRate(AState, int64_t(Side) * Side * 4);
}

void AppendBytes(void* AContext, void* AData, int ASize)
{
    auto* out = static_cast<std::vector<uint8_t>*>(AContext);
    out->insert(out->end(), static_cast<const uint8_t*>(AData), static_cast<const uint8_t*>(AData) + ASize);
}

// stb_image_write's TGA writer (run-length on, its default) into a vector
// whose memory is reserved once.
void StbTGAWriteRLE(benchmark::State& AState)
{
    const std::vector<uint8_t>& rgba = RGBAPicture(1);
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(TGACapacity));
    stbi_write_tga_with_rle = 1;
    for (auto _ : AState) {
        bytes.clear();
        if (!stbi_write_tga_to_func(AppendBytes, &bytes, Side, Side, 4, rgba.data()))
            AState.SkipWithError("stb_image_write save");
        benchmark::DoNotOptimize(bytes.data());
    }
    AState.counters["file_bytes"] = double(bytes.size());
    SetRate(AState, int64_t(Side) * Side * 4);
}

void OurDDSLoad(benchmark::State& AState)
{
    TDDSData& data = DDSData();
    TDDSFileFormat format;
    for (auto _ : AState) {
        Images images;
        if (!format.LoadFromMemory(data.File.data(), int64_t(data.File.size()), images.List))
            AState.SkipWithError("load");
        benchmark::DoNotOptimize(images.List[0].Bits);
    }
    SetRate(AState, data.DecodedBytes);
}

void OurDDSLoadAndDecode(benchmark::State& AState)
{
    TDDSData& data = DDSData();
    TDDSFileFormat format;
    for (auto _ : AState) {
        Images images;
        if (!format.LoadFromMemory(data.File.data(), int64_t(data.File.size()), images.List))
            AState.SkipWithError("load");
        for (TImageData& image : images.List) ConvertImageData(image, ifA8R8G8B8);
        benchmark::DoNotOptimize(images.List[0].Bits);
    }
    SetRate(AState, data.DecodedBytes);
}

void PlainBlockDecode(benchmark::State& AState)
{
    TDDSData& data = DDSData();
    Images targets;
    for (const TImageData& level : data.Blocks.List) {
        targets.List.emplace_back();
        CreateImageData(level.Width, level.Height, ifA8R8G8B8, targets.List.back());
    }
    for (auto _ : AState) {
        for (size_t i = 0; i < targets.List.size(); ++i) DecompressImage(data.Blocks.List[i], targets.List[i]);
        benchmark::DoNotOptimize(targets.List[0].Bits);
        benchmark::ClobberMemory();
    }
    SetRate(AState, data.DecodedBytes);
}

void OurTGARaw(benchmark::State& s) { OurTGA(s, false); }
void StbTGARaw(benchmark::State& s) { StbTGA(s, false); }
void OurTGARLE(benchmark::State& s) { OurTGA(s, true); }
void StbTGARLE(benchmark::State& s) { StbTGA(s, true); }
void OurTGARLENoisy(benchmark::State& s) { OurTGA(s, true, 1); }
void StbTGARLENoisy(benchmark::State& s) { StbTGA(s, true, 1); }

constexpr int kRepetitions = 9;
#define KORVANE_IMAGE_BENCH(Name_) \
    BENCHMARK(Name_)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions)
KORVANE_IMAGE_BENCH(OurTGARaw);
KORVANE_IMAGE_BENCH(StbTGARaw);
KORVANE_IMAGE_BENCH(OurTGARLE);
KORVANE_IMAGE_BENCH(StbTGARLE);
KORVANE_IMAGE_BENCH(OurTGARLENoisy);
KORVANE_IMAGE_BENCH(StbTGARLENoisy);
KORVANE_IMAGE_BENCH(OurTGAWriteRLE);
KORVANE_IMAGE_BENCH(StbTGAWriteRLE);
KORVANE_IMAGE_BENCH(OurDDSLoad);
KORVANE_IMAGE_BENCH(OurDDSLoadAndDecode);
KORVANE_IMAGE_BENCH(PlainBlockDecode);

} // namespace

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    for (const bool rle : {false, true}) TGAFile(rle);
    TGAFile(true, 1);
    RGBAPicture(1);
    DDSData();
    korvane::bench::TSpreadReporter reporter("bytes_per_second");
    korvane::bench::TInterleavedArgs args(argc, argv);
    const int result = korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        using korvane::bench::PrintRateRatio;
        std::printf("\n%dx%d images from and to memory; MB/s = 32-bit pixel bytes (10^6) per second of wall time:\n"
                    "the median of %d interleaved repetitions, the slowest and fastest in brackets; ours/theirs\n"
                    "above 1 means ours is faster, its range divides our slowest by their fastest repetition and\n"
                    "back. TGA file sizes: smooth raw %zu bytes, smooth RLE %zu bytes, noisy RLE %zu bytes; DDS\n"
                    "DXT5 with mip maps %zu bytes decoding to %lld bytes.\n",
                    Side, Side, kRepetitions, TGAFile(false).size(), TGAFile(true).size(), TGAFile(true, 1).size(),
                    DDSData().File.size(), static_cast<long long>(DDSData().DecodedBytes));
        PrintRateRatio(reporter, "OurTGARaw", "StbTGARaw", "TGA read, smooth, raw (stb_image)", 1e-6, "MB/s");
        PrintRateRatio(reporter, "OurTGARLE", "StbTGARLE", "TGA read, smooth, RLE (stb_image)", 1e-6, "MB/s");
        PrintRateRatio(reporter, "OurTGARLENoisy", "StbTGARLENoisy", "TGA read, noisy, RLE (stb_image)", 1e-6,
                       "MB/s");
        PrintRateRatio(reporter, "OurTGAWriteRLE", "StbTGAWriteRLE", "TGA write, noisy, RLE (stb_image_write)", 1e-6,
                       "MB/s");
        PrintRateRatio(reporter, "OurDDSLoad", "PlainBlockDecode", "DDS DXT5 load, blocks kept, against the plain "
                       "block decode", 1e-6, "MB/s");
        PrintRateRatio(reporter, "OurDDSLoadAndDecode", "PlainBlockDecode", "DDS DXT5 load and decode, against the "
                       "plain block decode", 1e-6, "MB/s");
    });
    return result;
}
