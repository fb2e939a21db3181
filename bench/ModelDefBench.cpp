// Reading a whole model of about 50 MB of JSON text, next to its reference in
// the same run: the JSON object model's own read (parse) of the same text.
// The model's reading is that same parse plus TModelDef::FromJSON: meshes
// with vertex data and materials, lights, cameras, an armature with a joint
// tree, skinned controllers and animations, all references resolved.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "BenchSpread.h"
#include "ModelSample.h"

#include "Korvane.DefTypes.Model.h"
#include "Platform.JSON.h"
#include "Platform.SysUtils.h"

using namespace korvane;
using korvane::bench::BigModelText;

namespace {

void ModelDefRead(benchmark::State& state)
{
    const std::string& text = BigModelText();
    for (auto _ : state) {
        TModelDef model;
        // The text's object model lives only while the model reads it.
        model.FromJSON(*TJSONObject::ParseJSONObject(text));
        benchmark::DoNotOptimize(model.Controllers());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void ObjectModelRead(benchmark::State& state)
{
    const std::string& text = BigModelText();
    for (auto _ : state) {
        auto json = TJSONObject::ParseJSONObject(text);
        benchmark::DoNotOptimize(json.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(ModelDefRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(ObjectModelRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

} // namespace

// Prints each run (wall time), then the model's reading time as a multiple of
// the object model's parse of the same text (from the throughput; 1.0 = as
// fast), from the medians of interleaved repetitions, with the range they allow.
int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    korvane::bench::TSpreadReporter bytes("bytes_per_second");
    korvane::bench::TInterleavedArgs args(argc, argv);
    return korvane::bench::RunBenchmarks(args.Count(), args.Values(), bytes, [&] {
        std::printf("\nmodel JSON: %.1f MB\n", double(BigModelText().size()) / 1e6);
        const auto ours = korvane::bench::SpreadOf(bytes.Runs("ModelDefRead")),
                   reference = korvane::bench::SpreadOf(bytes.Runs("ObjectModelRead"));
        if (ours.Count && reference.Count)
            std::printf("model definition read (parse + FromJSON) takes %.2fx the time of the JSON object model's "
                        "own parse of the same text (bound: 2x); range %.2f..%.2f over %zu + %zu interleaved runs "
                        "(wall time)\n",
                        reference.Median / ours.Median, reference.Min / ours.Max, reference.Max / ours.Min, ours.Count,
                        reference.Count);
    });
}
