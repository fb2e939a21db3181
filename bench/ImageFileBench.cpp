// Loading 4096 x 4096 image files from memory. TGA (raw and run-length, 32-bit
// pixels) is loaded by our reader and by stb_image's (asked for 4 channels, its
// fastest path for these files); a DXT5 DDS with its 13 mip levels is loaded
// by our reader, loaded and decoded to 32-bit pixels, and, as the reference,
// its blocks are decoded by the plain block decoder straight from memory into
// images allocated once. Every rate counts decoded pixel bytes (4 per pixel,
// all mip levels for DDS) per second of wall time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "BenchSupport.h"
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

std::vector<uint8_t> SaveToBytes(TImageFileFormat& AFormat, const TDynImageDataArray& AImages, int64_t ACapacity)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(ACapacity));
    int64_t size = ACapacity;
    if (!AFormat.SaveToMemory(bytes.data(), size, AImages)) std::abort();
    bytes.resize(size_t(size));
    return bytes;
}

const std::vector<uint8_t>& TGAFile(bool ARLE)
{
    static std::vector<uint8_t> raw, rle;
    std::vector<uint8_t>& file = ARLE ? rle : raw;
    if (file.empty()) {
        Images images;
        images.List.resize(1);
        CreateImageData(Side, Side, ifA8R8G8B8, images.List[0]);
        Paint(images.List[0]);
        TTargaFileFormat format;
        format.FUseRLE = ARLE ? -1 : 0;
        file = SaveToBytes(format, images.List, int64_t(Side) * Side * 5 + 1024);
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

void OurTGA(benchmark::State& AState, bool ARLE)
{
    const std::vector<uint8_t>& file = TGAFile(ARLE);
    TTargaFileFormat format;
    for (auto _ : AState) {
        Images images;
        if (!format.LoadFromMemory(file.data(), int64_t(file.size()), images.List)) AState.SkipWithError("load");
        benchmark::DoNotOptimize(images.List[0].Bits);
    }
    SetRate(AState, int64_t(Side) * Side * 4);
}

void StbTGA(benchmark::State& AState, bool ARLE)
{
    const std::vector<uint8_t>& file = TGAFile(ARLE);
    for (auto _ : AState) {
        int w, h, n;
        stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4);
        if (!pixels || w != Side) AState.SkipWithError("stb_image load");
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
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

BENCHMARK(OurTGARaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StbTGARaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OurTGARLE)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StbTGARLE)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OurDDSLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OurDDSLoadAndDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainBlockDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    korvane::bench::TRateReporter reporter("bytes_per_second");
    return korvane::bench::RunBenchmarks(argc, argv, reporter, [&] {
        const auto rate = [&](const char* AName) { return reporter.Rate(AName) / 1e6; };
        std::printf("\n%dx%d images loaded from memory; MB/s = decoded 32-bit pixel bytes (10^6) per second of wall\n"
                    "time (medians when repeated). TGA file sizes: raw %zu bytes, RLE %zu bytes; DDS DXT5 with mip\n"
                    "maps %zu bytes decoding to %lld bytes.\n",
                    Side, Side, TGAFile(false).size(), TGAFile(true).size(), DDSData().File.size(),
                    static_cast<long long>(DDSData().DecodedBytes));
        for (const char* kind : {"Raw", "RLE"}) {
            const double ours = rate((std::string("OurTGA") + kind).c_str());
            const double stb = rate((std::string("StbTGA") + kind).c_str());
            if (ours > 0 && stb > 0)
                std::printf("TGA %s: ours %8.1f MB/s, stb_image %8.1f MB/s, ours / stb_image = %.2f\n", kind, ours,
                            stb, ours / stb);
        }
        const double load = rate("OurDDSLoad"), both = rate("OurDDSLoadAndDecode"), plain = rate("PlainBlockDecode");
        if (plain > 0) {
            std::printf("DDS DXT5: plain block decode %8.1f MB/s\n", plain);
            if (load > 0) std::printf("DDS DXT5: our load (blocks kept) %8.1f MB/s, %.2f x the plain decode\n", load,
                                      load / plain);
            if (both > 0)
                std::printf("DDS DXT5: our load and decode %8.1f MB/s, ours / plain decode = %.2f\n", both,
                            both / plain);
        }
    });
}
