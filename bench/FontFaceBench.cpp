// The check of a font face against what the rasteriser does with it. A
// family's face is checked when a form first paints with it, on the thread
// that paints: the check's time is the delay it adds to that paint.
//
// Two benchmarks in one run, on the embedded DejaVu Sans (6253 glyphs):
// - CheckFace: CheckFontData on it.
// - ReadEveryOutline: the reference: the rasteriser opening the face and
//   making the outline of every glyph once (what drawing each glyph once
//   reads of the face, before any pixel is filled).
// The ratio says how many such readings of the face the check costs.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "BenchSpread.h"
#include "Platform.FontFiles.h"
#include "Platform.Fonts.h"
#include "Platform.Stb.h"

using namespace korvane;

namespace {

const std::vector<uint8_t>& Face()
{
    static const std::vector<uint8_t> face = [] {
        const auto data = DefaultFontData();
        return std::vector<uint8_t>(data.begin(), data.end());
    }();
    return face;
}

void SetRate(benchmark::State& AState)
{
    AState.counters["faces/s"] = benchmark::Counter(double(AState.iterations()), benchmark::Counter::kIsRate);
}

void CheckFace(benchmark::State& AState)
{
    if (const std::string why = CheckFontData(Face()); !why.empty()) {
        AState.SkipWithError(("the embedded face is refused: " + why).c_str());
        return;
    }
    for (auto _ : AState) benchmark::DoNotOptimize(CheckFontData(Face()));
    SetRate(AState);
}

void ReadEveryOutline(benchmark::State& AState)
{
    for (auto _ : AState) {
        stbtt_fontinfo info{};
        if (!stbtt_InitFont(&info, Face().data(), 0)) {
            AState.SkipWithError("the rasteriser does not open the embedded face");
            return;
        }
        int vertices = 0;
        for (int g = 0; g < info.numGlyphs; ++g) {
            stbtt_vertex* shape = nullptr;
            vertices += stbtt_GetGlyphShape(&info, g, &shape);
            stbtt_FreeShape(&info, shape);
        }
        benchmark::DoNotOptimize(vertices);
    }
    SetRate(AState);
}

constexpr int kRepetitions = 15;
BENCHMARK(CheckFace)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(ReadEveryOutline)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

} // namespace

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    Face();
    korvane::bench::TSpreadReporter reporter("faces/s");
    korvane::bench::TInterleavedArgs args(argc, argv);
    return korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        std::printf("\nThe embedded DejaVu Sans (%zu bytes); faces/s = faces per second of wall time: the median of %d\n"
                    "interleaved repetitions, the slowest and fastest in brackets. ours/theirs above 1 means the\n"
                    "check is faster than the rasteriser reading every outline of the face once; its range divides\n"
                    "our slowest by their fastest repetition and back.\n",
                    Face().size(), kRepetitions);
        korvane::bench::PrintRateRatio(reporter, "CheckFace", "ReadEveryOutline",
                                       "Face check, against reading every outline", 1, "faces/s");
    });
}
