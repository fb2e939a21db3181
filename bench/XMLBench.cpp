// Parsing a 10 MB game-data XML document into our document model, next to
// pugixml on the same bytes, in two modes: load_buffer (default options),
// which copies the bytes as our parse does, and load_buffer_inplace, its
// fastest documented mode, which parses inside the caller's buffer and
// changes it (the buffer is refilled outside the timed region before every
// parse). Each builds a fresh tree per iteration and frees it again. All
// benchmarks are repeated and interleaved at random; prints our speed as a
// ratio of each of pugixml's from the medians with the range the repetitions
// allow, and whether parsing time grows linearly with long values.
// Our documents take node memory from blocks that freed documents left for
// reuse (up to 64 MiB), so warm runs pay no page faults for nodes; pugixml
// takes its pages from the C allocator each time. On a machine where page
// faults are dear, this favours us beyond the parsing work itself.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "BenchSpread.h"

#include "Korvane.Xml.Document.h"
#include "Platform.SysUtils.h"

using namespace korvane;

namespace {

// A dialogue file as the game writes it: dialogues of items with typed
// attributes, multilingual texts in CDATA sections, parameters as text.
std::vector<uint8_t> DialogueDocument(size_t ASize)
{
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<dialogues version=\"3\">\r\n";
    const char* lines[] = {
        "Well met, traveller. The road to the northern pass is closed since the storm took the bridge.",
        "If you bring me three bundles of oak wood, I can see the bridge mended before the next moon.",
        "Gut, dann sehen wir uns am Tor. Nimm die Laterne mit, die Nacht wird lang und kalt.",
    };
    for (int d = 0; t.size() < ASize; ++d) {
        t += Format("\t<dialogue id=\"%d\" name=\"Dialogue_%d\" start=\"item_0\">\r\n", d, d);
        for (int i = 0; i < 6; ++i) {
            t += Format("\t\t<item id=\"item_%d\" type=\"text\" duration=\"%g\" speaker=\"npc_%d\" auto=\"True\">\r\n",
                        i, 1.5 + i * 0.25, d % 17);
            t += "\t\t\t<text type=\"multilingual\">\r\n";
            t += Format("\t\t\t\t<lang id=\"en-us\">\r\n\t\t\t\t\t<![CDATA[%s]]>\r\n\t\t\t\t</lang>\r\n", lines[i % 2]);
            t += Format("\t\t\t\t<lang id=\"de-de\">\r\n\t\t\t\t\t<![CDATA[%s]]>\r\n\t\t\t\t</lang>\r\n", lines[2]);
            t += "\t\t\t</text>\r\n";
            t += Format("\t\t\t<param id=\"reward\">%d</param>\r\n\t\t\t<param id=\"mood\">friendly</param>\r\n",
                        d * 10 + i);
            t += "\t\t</item>\r\n";
        }
        t += "\t</dialogue>\r\n";
    }
    t += "</dialogues>\r\n";
    return std::vector<uint8_t>(t.begin(), t.end());
}

// Few elements with long attribute values and long text: the per-byte paths.
std::vector<uint8_t> LongValueDocument(size_t ASize)
{
    std::string t = "<?xml version=\"1.0\"?>\r\n<data>\r\n";
    const std::string value(64 * 1024, 'v');
    const std::string text(192 * 1024, 't');
    while (t.size() < ASize) t += "\t<blob key=\"" + value + "\">" + text + "</blob>\r\n";
    t += "</data>\r\n";
    return std::vector<uint8_t>(t.begin(), t.end());
}

// One element whose text 200,000 empty children split into runs of 50
// characters (10.8 MB): the text is joined from all the runs.
std::vector<uint8_t> SplitTextDocument()
{
    std::string t = "<?xml version=\"1.0\"?>\r\n<a>";
    const std::string run(50, 'x');
    for (int i = 0; i < 200000; ++i) t += run + "<b/>";
    t += "</a>\r\n";
    return std::vector<uint8_t>(t.begin(), t.end());
}

const std::vector<uint8_t>& SplitText()
{
    static const std::vector<uint8_t> bytes = SplitTextDocument();
    return bytes;
}

const std::vector<uint8_t>& Dialogues()
{
    static const std::vector<uint8_t> bytes = DialogueDocument(10'000'000);
    return bytes;
}

const std::vector<uint8_t>& LongValues(int AMegabytes)
{
    static const std::vector<uint8_t> one = LongValueDocument(1'000'000);
    static const std::vector<uint8_t> ten = LongValueDocument(10'000'000);
    return AMegabytes == 1 ? one : ten;
}

void ParseOurs(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    for (auto _ : state) {
        TOwned<TMz_XmlDocument> doc(new TMz_XmlDocument());
        doc->loadFromBytes(bytes);
        if (!doc->root()) state.SkipWithError("no root");
        benchmark::DoNotOptimize(doc.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void OurParse(benchmark::State& state) { ParseOurs(state, Dialogues()); }

void PugixmlParse(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = Dialogues();
    for (auto _ : state) {
        pugi::xml_document doc;
        const pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size());
        if (!r) state.SkipWithError("pugixml parse failed");
        benchmark::DoNotOptimize(&doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void PugixmlParseInPlace(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = Dialogues();
    std::vector<uint8_t> buffer(bytes.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
        state.ResumeTiming();
        pugi::xml_document doc;
        const pugi::xml_parse_result r = doc.load_buffer_inplace(buffer.data(), buffer.size());
        if (!r) state.SkipWithError("pugixml parse failed");
        benchmark::DoNotOptimize(&doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void OurParseSplitText(benchmark::State& state) { ParseOurs(state, SplitText()); }

void OurParseLong1MB(benchmark::State& state) { ParseOurs(state, LongValues(1)); }
void OurParseLong10MB(benchmark::State& state) { ParseOurs(state, LongValues(10)); }

} // namespace

// A second or more each, repeated and interleaved, so that both are
// measured with warm memory rather than on the page faults of a first run.
// Rates are on wall time.
constexpr int kRepetitions = 7;
BENCHMARK(OurParse)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(PugixmlParse)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(PugixmlParseInPlace)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(OurParseSplitText)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(OurParseLong1MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(OurParseLong10MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    Dialogues();
    LongValues(1);
    LongValues(10);
    SplitText();
    korvane::bench::TSpreadReporter reporter("bytes_per_second");
    korvane::bench::TInterleavedArgs args(argc, argv);
    return korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        std::printf("\ndialogue XML: %.1f MB; MB/s of wall time, the median of %d interleaved repetitions, the\n"
                    "slowest and fastest in brackets (the target is ours/pugixml load_buffer at least 1.00)\n",
                    double(Dialogues().size()) / 1e6, kRepetitions);
        korvane::bench::PrintRateRatio(reporter, "OurParse", "PugixmlParse",
                                       "parse into a tree, pugixml copying (load_buffer)", 1e-6, "MB/s");
        korvane::bench::PrintRateRatio(reporter, "OurParse", "PugixmlParseInPlace",
                                       "parse into a tree, pugixml in place (load_buffer_inplace)", 1e-6, "MB/s");
        korvane::bench::PrintRateRatio(reporter, "OurParseLong10MB", "OurParseLong1MB",
                                       "long values, 10 MB against 1 MB (about 1.00 = time grows linearly with the "
                                       "size)",
                                       1e-6, "MB/s");
        const auto split = korvane::bench::SpreadOf(reporter.Runs("OurParseSplitText"));
        if (split.Count > 0) {
            const double mb = double(SplitText().size());
            std::printf("text split by 200,000 children (%.1f MB): one parse takes %.3f s (runs %.3f..%.3f; the "
                        "target is under 1 s)\n",
                        mb / 1e6, mb / split.Median, mb / split.Max, mb / split.Min);
        }
    });
}
