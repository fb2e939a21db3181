// Reading and writing JSON with our object model, next to RapidJSON in its
// fastest documented modes on the same texts, in one run:
// - read a 10 MB definition text: ours TJSONValue::ParseJSONValue (which
//   copies the text), RapidJSON Document::ParseInsitu on a fresh copy of the
//   text made inside the timed loop (built with RAPIDJSON_SSE42), and, for
//   scale, simdjson's DOM parser (reused between runs, copying the text into
//   its padded buffer);
// - write that tree, and the tree of a mesh definition of 1,000,000 vertices
//   (about 150 MB of text), to compact text in a std::string: ours
//   TJSONValue::ToJSON, RapidJSON Writer<StringBuffer> over Document::Accept
//   and the copy of its buffer into a std::string.
// Our documents ask the system to back their large blocks (the text copy,
// value blocks, the written text) with 2 MB pages; RapidJSON gets the same
// advice here: its in-situ copy is advised, its documents take their memory
// in 4 MB chunks of an allocator that advises every block of 4 MB or more,
// and its string buffer grows through that allocator. simdjson's parser
// keeps its own buffers and gets no advice.
// Each benchmark is repeated, the repetitions interleaved at random; rates
// are taken on wall time. The program ends with ours as a ratio of the
// reference for each operation, with the range over the repetitions.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>


#define RAPIDJSON_SSE42
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <simdjson.h>

#include "BenchSpread.h"
#include "ModelSample.h"
#include "DefinitionSample.h"

#include "Korvane.DefTypes.Mesh.h"
#include "Platform.JSON.h"
#include "Platform.SysUtils.h"

using namespace korvane;

namespace {

constexpr int kRepetitions = 9;

// RapidJSON's C allocator with the large-page advice our documents give
// their blocks (the library's own routine) on every block.
class TAdvisingAllocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(size_t ASize)
    {
        if (!ASize) return nullptr;
        void* p = std::malloc(ASize);
        AdviseLargePages(p, ASize);
        return p;
    }
    void* Realloc(void* APointer, size_t, size_t ANewSize)
    {
        if (ANewSize == 0) {
            std::free(APointer);
            return nullptr;
        }
        void* p = std::realloc(APointer, ANewSize);
        AdviseLargePages(p, ANewSize);
        return p;
    }
    static void Free(void* APointer) { std::free(APointer); }
};

using TPoolAllocator = rapidjson::MemoryPoolAllocator<TAdvisingAllocator>;
using TAdvisedDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, TPoolAllocator, TAdvisingAllocator>;
constexpr size_t kPoolChunk = size_t(4) << 20;

const std::string& DefinitionText()
{
    static const std::string text =
        bench::MakeDefinition(10'000'000, [](const TJSONValue& node) { return node.ToJSON().size() + 1; })->ToJSON();
    return text;
}

// A mesh definition of 1,000,000 vertices (position, normal, texture
// coordinate) and as many indices, as its JSON text.
const std::string& MeshText()
{
    static const std::string text = bench::BigMeshText(1'000'000);
    return text;
}

const std::string& Text(int AWhich) { return AWhich == 0 ? DefinitionText() : MeshText(); }

void SetBytes(benchmark::State& state, const std::string& AText)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(AText.size()));
}

void OurRead(benchmark::State& state)
{
    const std::string& text = DefinitionText();
    for (auto _ : state) {
        auto value = TJSONValue::ParseJSONValue(text);
        benchmark::DoNotOptimize(value.get());
    }
    SetBytes(state, text);
}

void RapidJSONInsituRead(benchmark::State& state)
{
    const std::string& text = DefinitionText();
    for (auto _ : state) {
        // The copy that in-place parsing writes into, as ours makes one.
        std::unique_ptr<char[]> copy(new char[text.size() + 1]);
        AdviseLargePages(copy.get(), text.size() + 1);
        std::memcpy(copy.get(), text.data(), text.size() + 1);
        TAdvisingAllocator base;
        TPoolAllocator pool(kPoolChunk, &base);
        TAdvisedDocument doc(&pool);
        doc.ParseInsitu(copy.get());
        if (doc.HasParseError()) state.SkipWithError("RapidJSON parse failed");
        benchmark::DoNotOptimize(&doc);
    }
    SetBytes(state, text);
}

void SimdjsonRead(benchmark::State& state)
{
    const std::string& text = DefinitionText();
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS)
            state.SkipWithError("simdjson parse failed");
        benchmark::DoNotOptimize(root);
    }
    SetBytes(state, text);
}

void OurWrite(benchmark::State& state)
{
    const std::string& text = Text(int(state.range(0)));
    auto value = TJSONValue::ParseJSONValue(text);
    for (auto _ : state) {
        std::string out = value->ToJSON();
        if (out.size() != text.size()) state.SkipWithError("the text written differs in size");
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state, text);
}

void RapidJSONWrite(benchmark::State& state)
{
    const std::string& text = Text(int(state.range(0)));
    TAdvisingAllocator base;
    TPoolAllocator pool(kPoolChunk, &base);
    TAdvisedDocument doc(&pool);
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError()) state.SkipWithError("RapidJSON parse failed");
    using TBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, TAdvisingAllocator>;
    for (auto _ : state) {
        TBuffer buffer;
        rapidjson::Writer<TBuffer> writer(buffer);
        doc.Accept(writer);
        std::string out(buffer.GetString(), buffer.GetSize());
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state, text);
}

BENCHMARK(OurRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(RapidJSONInsituRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(SimdjsonRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(OurWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(RapidJSONWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

} // namespace

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    korvane::bench::TSpreadReporter reporter("bytes_per_second");
    korvane::bench::TInterleavedArgs args(argc, argv);
    return korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        std::printf("\nTexts: definition %.1f MB (/0), mesh definition of 1,000,000 vertices %.1f MB (/1)\n",
                    static_cast<double>(DefinitionText().size()) / 1e6, static_cast<double>(MeshText().size()) / 1e6);
        std::printf("Rates are MB of the text per second of wall time; the median of %d interleaved repetitions,\n"
                    "the slowest and fastest repetition in brackets. A ratio above 1 means ours is faster; its\n"
                    "range divides our slowest by their fastest repetition and our fastest by their slowest.\n",
                    kRepetitions);
        std::printf("Read:  text to a whole tree and freeing it again (ours ParseJSONValue, RapidJSON ParseInsitu\n"
                    "       with SSE4.2 on a copy made in the loop, simdjson dom::parser::parse)\n"
                    "Large pages: ours and RapidJSON's blocks get the same 2 MB page advice; simdjson's none.\n"
                    "Write: the tree to compact text in a std::string (ours ToJSON, RapidJSON Writer<StringBuffer>)\n\n");
        using korvane::bench::PrintRateRatio;
        PrintRateRatio(reporter, "OurRead", "RapidJSONInsituRead", "Read 10 MB definition    ", 1e-6, "MB/s");
        PrintRateRatio(reporter, "OurRead", "SimdjsonRead", "Read 10 MB definition    ", 1e-6, "MB/s");
        PrintRateRatio(reporter, "OurWrite/0", "RapidJSONWrite/0", "Write 10 MB definition   ", 1e-6, "MB/s");
        PrintRateRatio(reporter, "OurWrite/1", "RapidJSONWrite/1", "Write 150 MB mesh        ", 1e-6, "MB/s");
    });
}
