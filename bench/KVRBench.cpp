// Writing and reading the 50 MB model of ModelSample.h as a native model file,
// once per payload kind: BSON, JSON text, and each of them zlib-compressed.
// Every figure is in MB of the model's JSON text per second, so the kinds
// compare directly. The references in the same run: zlib's own inflate of the
// zipped payload followed by the parse alone (the JSON object model's parse of
// the text, or the BSON reader building the object model), and the same plus
// the model's FromJSON, which is all a read has to do besides. The plain
// BSON payload's read into the object model is compared with the plain JSON
// payload's, alone and as whole file reads. The writes' references are the
// model's own JSON object model and compact text, and for the indented text
// RapidJSON's PrettyWriter over the same object model.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <zlib.h>

#include "BenchSpread.h"
#include "ModelSample.h"

#include "Korvane.DefTypes.Model.h"
#include "Korvane.BSON.Reader.h"
#include "Korvane.KVR.Exporter.h"
#include "Korvane.KVR.Loader.h"
#include "Platform.Streams.h"

using namespace korvane;
using korvane::bench::BigModelText;

namespace {

struct TKind {
    const char* Name;
    TKorvaneKVRFormat Format;
    TKorvaneKVROptions Options;
};

const TKind Kinds[] = {
    {"BSON", TKorvaneKVRFormat::BSONFormat, {}},
    {"JSON", TKorvaneKVRFormat::JSONFormat, {}},
    {"ZippedBSON", TKorvaneKVRFormat::BSONFormat, {TKorvaneKVROption::Zipped}},
    {"ZippedJSON", TKorvaneKVRFormat::JSONFormat, {TKorvaneKVROption::Zipped}},
    {"IndentedJSON", TKorvaneKVRFormat::JSONFormat, {TKorvaneKVROption::Beautified}},
};

TModelDef& BigModel()
{
    static const TOwned<TModelDef> model = [] {
        TOwned<TModelDef> m = MakeOwned<TModelDef>();
        m->FromJSON(*TJSONObject::ParseJSONObject(BigModelText()));
        return m;
    }();
    return *model;
}

// The file of AKind written into AStream.
void Write(const TKind& AKind, TBytesStream& AStream)
{
    TOwned<TKorvaneKVRExporter> exporter = MakeOwned<TKorvaneKVRExporter>();
    exporter->SetFormat(AKind.Format);
    exporter->SetOptions(AKind.Options);
    exporter->SaveToStream(&BigModel(), &AStream);
}

std::vector<uint8_t> Write(const TKind& AKind)
{
    TBytesStream stream;
    Write(AKind, stream);
    return stream.Bytes();
}

// Each kind's file, written once.
const std::vector<uint8_t>& File(int AKind)
{
    static std::map<int, std::vector<uint8_t>> files;
    auto it = files.find(AKind);
    if (it == files.end()) it = files.emplace(AKind, Write(Kinds[AKind])).first;
    return it->second;
}

int64_t ModelBytes(benchmark::State& state) { return int64_t(state.iterations()) * int64_t(BigModelText().size()); }

void KVRWrite(benchmark::State& state)
{
    const TKind& kind = Kinds[state.range(0)];
    // A new memory stream each time, as the reference makes a new string.
    for (auto _ : state) {
        TBytesStream stream;
        Write(kind, stream);
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.SetBytesProcessed(ModelBytes(state));
    state.SetLabel(kind.Name);
}

void KVRRead(benchmark::State& state)
{
    const std::vector<uint8_t>& file = File(int(state.range(0)));
    TKorvaneLoader* loader = TKorvaneLoader::GetLoaderByExtension(".kvr");
    // One stream for all runs, rewound each time: the references do not copy
    // the file either.
    TBytesStream stream(file);
    for (auto _ : state) {
        stream.SetPosition(0);
        TOwned<TModelDef> model = loader->LoadModelDefFromStream(&stream, nullptr, "big.kvr");
        benchmark::DoNotOptimize(model.get());
    }
    state.SetBytesProcessed(ModelBytes(state));
    state.SetLabel(Kinds[state.range(0)].Name);
}

// zlib's inflate of the whole payload into a buffer of the known size.
std::vector<uint8_t> InflatePayload(const std::vector<uint8_t>& AFile, size_t APlainSize)
{
    std::vector<uint8_t> plain(APlainSize);
    uLongf size = uLongf(plain.size());
    if (uncompress(plain.data(), &size, AFile.data() + 32, uLong(AFile.size() - 32)) != Z_OK)
        throw Exception("inflate failed");
    plain.resize(size);
    return plain;
}

std::unique_ptr<TJSONObject> ToObject(std::unique_ptr<TJSONValue> AValue)
{
    if (!AValue || AValue->Kind() != TJSONValue::TKind::Object) throw Exception("not a BSON document");
    return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(AValue.release()));
}

std::unique_ptr<TJSONObject> Parse(TKorvaneKVRFormat AFormat, std::vector<uint8_t> APlain)
{
    if (AFormat == TKorvaneKVRFormat::JSONFormat)
        return TJSONObject::ParseJSONObject({reinterpret_cast<const char*>(APlain.data()), APlain.size()});
    return ToObject(ReadBSONObjectModel(std::move(APlain)).Root);
}

// The plain payload of a kind (0 BSON, 1 JSON) read into the object model
// alone: what the format asks of a read. Each reader is shown the payload
// and copies it into the document it makes.
void PayloadParse(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const std::vector<uint8_t>& file = File(kind);
    const std::vector<uint8_t> plain(file.begin() + 32, file.end());
    for (auto _ : state) {
        const std::unique_ptr<TJSONObject> object =
            kind == 0 ? ToObject(ReadBSONObjectModel(std::span<const uint8_t>(plain)).Root)
                      : TJSONObject::ParseJSONObject({reinterpret_cast<const char*>(plain.data()), plain.size()});
        benchmark::DoNotOptimize(object.get());
    }
    state.SetBytesProcessed(ModelBytes(state));
    state.SetLabel(Kinds[kind].Name);
}

// The reference of a zipped kind: inflate and parse, with AFromJSON also the model's reading.
void Reference(benchmark::State& state, bool AFromJSON)
{
    const int zipped = int(state.range(0));
    const std::vector<uint8_t>& file = File(zipped);
    const size_t plainSize = File(zipped - 2).size() - 32;
    for (auto _ : state) {
        const std::unique_ptr<TJSONObject> object = Parse(Kinds[zipped].Format, InflatePayload(file, plainSize));
        if (AFromJSON) {
            TModelDef model;
            model.FromJSON(*object);
            benchmark::DoNotOptimize(model.Controllers());
        }
        benchmark::DoNotOptimize(object.get());
    }
    state.SetBytesProcessed(ModelBytes(state));
    state.SetLabel(Kinds[zipped].Name);
}

// The write's reference: the model's JSON object model and its compact text,
// which the JSON kind writes behind its header.
void ModelToJSONText(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(BigModel().ToJSON()->ToJSON().size());
    state.SetBytesProcessed(ModelBytes(state));
}

// The indented write's reference: the model's JSON object model written by
// RapidJSON's PrettyWriter (four blanks a level), numbers as the text they hold.
template <typename W>
void Pretty(W& AWriter, const TJSONValue& AValue)
{
    switch (AValue.Kind()) {
    case TJSONValue::TKind::Null: AWriter.Null(); break;
    case TJSONValue::TKind::True: AWriter.Bool(true); break;
    case TJSONValue::TKind::False: AWriter.Bool(false); break;
    case TJSONValue::TKind::Number: {
        const std::string_view text = static_cast<const TJSONNumber&>(AValue).Text();
        AWriter.RawValue(text.data(), text.size(), rapidjson::kNumberType);
        break;
    }
    case TJSONValue::TKind::String: {
        const std::string_view text = static_cast<const TJSONString&>(AValue).Text();
        AWriter.String(text.data(), rapidjson::SizeType(text.size()));
        break;
    }
    case TJSONValue::TKind::Array:
        AWriter.StartArray();
        for (const auto& item : static_cast<const TJSONArray&>(AValue)) Pretty(AWriter, *item);
        AWriter.EndArray();
        break;
    case TJSONValue::TKind::Object:
        AWriter.StartObject();
        for (const TJSONPair& pair : static_cast<const TJSONObject&>(AValue)) {
            AWriter.Key(pair.Name().data(), rapidjson::SizeType(pair.Name().size()));
            Pretty(AWriter, *pair.JsonValue());
        }
        AWriter.EndObject();
        break;
    }
}

void RapidJSONPrettyWrite(benchmark::State& state)
{
    for (auto _ : state) {
        const std::unique_ptr<TJSONObject> object = BigModel().ToJSON();
        rapidjson::StringBuffer text;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
        writer.SetIndent(' ', 4);
        Pretty(writer, *object);
        benchmark::DoNotOptimize(text.GetSize());
    }
    state.SetBytesProcessed(ModelBytes(state));
}

void InflateParse(benchmark::State& state) { Reference(state, false); }
void InflateParseFromJSON(benchmark::State& state) { Reference(state, true); }

constexpr int kRepetitions = 5;
BENCHMARK(ModelToJSONText)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(RapidJSONPrettyWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(KVRWrite)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(KVRRead)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(PayloadParse)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(InflateParse)->DenseRange(2, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(InflateParseFromJSON)
    ->DenseRange(2, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);

} // namespace

// Prints each run (wall time, MB of model JSON per second), then each kind's
// file size and speeds, and the zipped reads against their references, as
// medians of interleaved repetitions with their spread. The model and every
// kind's file are made before any timing.
int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    BigModel();
    for (int k = 0; k < 5; ++k) File(k);
    korvane::bench::TSpreadReporter rates("bytes_per_second");
    korvane::bench::TInterleavedArgs args(argc, argv);
    return korvane::bench::RunBenchmarks(args.Count(), args.Values(), rates, [&] {
        using korvane::bench::SpreadOf;
        const double mb = 1e6;
        std::printf("\nmodel JSON text: %.1f MB; rates are MB of that text per second of wall time: the median of\n"
                    "%d interleaved repetitions, the slowest and fastest in brackets\n",
                    double(BigModelText().size()) / mb, kRepetitions);
        for (int k = 0; k < 5; ++k) {
            const std::string arg = std::to_string(k);
            const auto write = SpreadOf(rates.Runs("KVRWrite/" + arg)), read = SpreadOf(rates.Runs("KVRRead/" + arg));
            std::printf("%-11s file %7.1f MB  write %7.1f MB/s (%.1f..%.1f)  read %7.1f MB/s (%.1f..%.1f)\n",
                        Kinds[k].Name, double(File(k).size()) / mb, write.Median / mb, write.Min / mb,
                        write.Max / mb, read.Median / mb, read.Min / mb, read.Max / mb);
        }
        std::printf("ours/theirs is a ratio of rates: 0.77 means ours takes 1.3x as long, 0.83 1.2x.\n");
        korvane::bench::PrintRateRatio(rates, "KVRRead/0", "KVRRead/1",
                                       "BSON read against the compact JSON read of the same model", 1 / mb, "MB/s");
        korvane::bench::PrintRateRatio(rates, "PayloadParse/0", "PayloadParse/1",
                                       "BSON payload to object model against the JSON payload's", 1 / mb, "MB/s");
        korvane::bench::PrintRateRatio(rates, "KVRWrite/1", "ModelToJSONText", "JSON write against the model's own "
                                       "ToJSON and compact text alone", 1 / mb, "MB/s");
        korvane::bench::PrintRateRatio(rates, "KVRWrite/4", "KVRWrite/1",
                                       "indented JSON write against the compact one", 1 / mb, "MB/s");
        korvane::bench::PrintRateRatio(rates, "KVRWrite/4", "RapidJSONPrettyWrite",
                                       "indented JSON write against ToJSON + RapidJSON PrettyWriter", 1 / mb, "MB/s");
        for (int k = 2; k < 4; ++k) {
            const std::string arg = std::to_string(k);
            korvane::bench::PrintRateRatio(rates, "KVRRead/" + arg, "InflateParse/" + arg,
                                           (std::string(Kinds[k].Name) + " read against zlib inflate + parse").c_str(),
                                           1 / mb, "MB/s");
            korvane::bench::PrintRateRatio(
                rates, "KVRRead/" + arg, "InflateParseFromJSON/" + arg,
                (std::string(Kinds[k].Name) + " read against inflate + parse + FromJSON").c_str(), 1 / mb, "MB/s");
        }
    });
}
