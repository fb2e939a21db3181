// Reading and writing a 10 MB model definition as BSON, next to libbson on the
// same document. Reading: our token reader delivering every token with its
// value, against bson_init_static and a bson_iter walk that visits every
// element of every nested document and array and takes its value. Writing:
// our object-model writer, against bson_append_* called for the same object
// model (number texts read with the same parser). Prints our speed as a ratio
// of libbson's.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <bson/bson.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSpread.h"
#include "DefinitionSample.h"

#include "Korvane.BSON.Writer.h"
#include "Korvane.JSON.BSON.h"
#include "Platform.JSON.h"
#include "Platform.Streams.h"

using namespace korvane;

namespace {

// Serializes an object model to BSON through our writer into a memory stream and returns the
// stream's bytes. It is used both to size nodes while the sample is built and to produce the
// document that every benchmark reads or measures against.
std::vector<uint8_t> ToBSON(const TJSONObject& object)
{
    TBytesStream stream;
    TKorvaneBSONWriter writer(&stream);
    writer.WriteJsonObject(&object);
    return stream.Bytes();
}

const TJSONObject& Definition()
{
    // The static local is built once, on the first call. The callback sizes each node by
    // serializing it with ToBSON and adding 4, and MakeDefinition is given a target of 10,000,000.
    static const auto definition = bench::MakeDefinition(10'000'000, [](const TJSONValue& node) {
        return ToBSON(node.As<TJSONObject>()).size() + 4;
    });
    return *definition;
}

const std::vector<uint8_t>& DefinitionBSON()
{
    // The document is cached so that every benchmark's byte count and LibbsonWrite's length check
    // refer to the same bytes.
    static const std::vector<uint8_t> bytes = ToBSON(Definition());
    return bytes;
}

// What a reader's consumer takes from each value, so that nothing is skipped.
struct TSink {
    // Text totals the lengths of names and strings. Sum adds every number as a double. Count adds
    // each true boolean and one for each other token or element.
    size_t Text = 0;
    double Sum = 0;
    int64_t Count = 0;
};

void OurRead(benchmark::State& state)
{
    // The stream is set up outside the timed loop. Each pass rewinds it to 0 and starts a fresh
    // reader, so reader setup is part of the time.
    TBytesStream stream(DefinitionBSON());
    for (auto _ : state) {
        stream.SetPosition(0);
        TBsonReader reader(&stream);
        TSink sink;
        while (reader.Read()) {
            switch (reader.TokenType()) {
            case TJsonToken::PropertyName:
            // Property names share the string branch, so keys count toward Text the way Walk adds
            // every key length.
            case TJsonToken::String: sink.Text += reader.AsString().size(); break;
            case TJsonToken::Float: sink.Sum += reader.AsFloat(); break;
            case TJsonToken::Integer: sink.Sum += static_cast<double>(reader.AsInteger()); break;
            // A boolean adds 0 or 1.
            case TJsonToken::Boolean: sink.Count += reader.AsBoolean(); break;
            default: ++sink.Count; break;
            }
        }
        if (reader.Incomplete()) state.SkipWithError("the document did not read whole");
        // Keeps the sink observable so the compiler cannot drop the value reads.
        benchmark::DoNotOptimize(sink);
    }
    // Throughput is iterations times document size. For example, 50 passes over a 10,000,000-byte
    // document report 500,000,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(DefinitionBSON().size()));
}

// Walks one level with a libbson iterator and recurses into documents and arrays with a child
// iterator. It returns false as soon as any level cannot recurse or stops with an error offset.
// Array elements also add their key length, the length of the decimal index text.
bool Walk(bson_iter_t& iter, TSink& sink)
{
    while (bson_iter_next(&iter)) {
        sink.Text += bson_iter_key_len(&iter);
        switch (bson_iter_type(&iter)) {
        case BSON_TYPE_UTF8: {
            uint32_t length = 0;
            bson_iter_utf8(&iter, &length);
            sink.Text += length;
            break;
        }
        case BSON_TYPE_DOUBLE: sink.Sum += bson_iter_double(&iter); break;
        case BSON_TYPE_INT32: sink.Sum += bson_iter_int32(&iter); break;
        case BSON_TYPE_INT64: sink.Sum += static_cast<double>(bson_iter_int64(&iter)); break;
        case BSON_TYPE_BOOL: sink.Count += bson_iter_bool(&iter); break;
        case BSON_TYPE_DOCUMENT:
        case BSON_TYPE_ARRAY: {
            bson_iter_t child;
            // The short-circuit runs Walk only on a child that bson_iter_recurse set up.
            if (!bson_iter_recurse(&iter, &child) || !Walk(child, sink)) return false;
            // A container is counted once, after its contents.
            ++sink.Count;
            break;
        }
        default: ++sink.Count; break;
        }
    }
    // A walk that stopped on a fault leaves the iterator with an error offset.
    return iter.err_off == 0;
}

void LibbsonRead(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = DefinitionBSON();
    for (auto _ : state) {
        bson_t document;
        bson_iter_t iter;
        TSink sink;
        // bson_init_static wraps the existing buffer in place, so each pass allocates and frees
        // nothing for the document. It fails when the length header does not match the size given.
        if (!bson_init_static(&document, bytes.data(), bytes.size()) || !bson_iter_init(&iter, &document) ||
            !Walk(iter, sink))
            state.SkipWithError("libbson did not read the document");
        benchmark::DoNotOptimize(sink);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void OurWrite(benchmark::State& state)
{
    const TJSONObject& definition = Definition();
    for (auto _ : state) {
        // A fresh stream each pass puts the stream's buffer growth inside the timed write.
        TBytesStream stream;
        TKorvaneBSONWriter writer(&stream);
        writer.WriteJsonObject(&definition);
        benchmark::DoNotOptimize(stream.Memory());
    }
    // This counts the same bytes per pass as the readers, so the four MB/s figures compare
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(DefinitionBSON().size()));
}

// Declared ahead because Append and AppendMembers call each other for nested values.
void Append(bson_t* parent, const char* key, int keyLength, const TJSONValue& value);

void AppendMembers(bson_t* document, const TJSONValue& value)
{
    // Objects use their member names as keys. Any other value is taken as an array, whose BSON
    // keys are the decimal indices 0, 1, 2 and so on.
    if (const auto* object = value.TryAs<TJSONObject>()) {
        for (const TJSONPair& pair : *object)
            Append(document, pair.Name().data(), static_cast<int>(pair.Name().size()), *pair.JsonValue());
    } else {
        uint32_t index = 0;
        char buffer[16];
        for (const auto& item : value.As<TJSONArray>()) {
            const char* key;
            // This either points key at text libbson already holds or writes the digits into
            // buffer, and returns their length. Sixteen bytes hold any uint32, which has at most
            // 10 digits.
            const size_t length = bson_uint32_to_string(index++, &key, buffer, sizeof(buffer));
            Append(document, key, static_cast<int>(length), *item);
        }
    }
}

void Append(bson_t* parent, const char* key, int keyLength, const TJSONValue& value)
{
    switch (value.Kind()) {
    case TJSONValue::TKind::Object:
    case TJSONValue::TKind::Array: {
        bson_t child;
        const bool isObject = value.Kind() == TJSONValue::TKind::Object;
        // Nothing is appended to parent between begin and the matching end. The end call closes
        // child and folds it into parent.
        if (isObject) bson_append_document_begin(parent, key, keyLength, &child);
        else bson_append_array_begin(parent, key, keyLength, &child);
        AppendMembers(&child, value);
        if (isObject) bson_append_document_end(parent, &child);
        else bson_append_array_end(parent, &child);
        break;
    }
    case TJSONValue::TKind::Null: bson_append_null(parent, key, keyLength); break;
    case TJSONValue::TKind::True: bson_append_bool(parent, key, keyLength, true); break;
    case TJSONValue::TKind::False: bson_append_bool(parent, key, keyLength, false); break;
    case TJSONValue::TKind::Number: {
        const std::string_view text = static_cast<const TJSONNumber&>(value).Text();
        double number = 0;
        // Every number, integer or not, is appended as a double. If from_chars cannot parse the
        // text, number keeps its 0.
        std::from_chars(text.data(), text.data() + text.size(), number);
        bson_append_double(parent, key, keyLength, number);
        break;
    }
    case TJSONValue::TKind::String: {
        const std::string_view text = static_cast<const TJSONString&>(value).Text();
        // The length is passed explicitly because the string_view text is not assumed to be
        // null-terminated.
        bson_append_utf8(parent, key, keyLength, text.data(), static_cast<int>(text.size()));
        break;
    }
    }
}

void LibbsonWrite(benchmark::State& state)
{
    const TJSONObject& definition = Definition();
    for (auto _ : state) {
        bson_t* document = bson_new();
        AppendMembers(document, definition);
        // Only the total lengths are compared, not the bytes.
        if (document->len != DefinitionBSON().size()) state.SkipWithError("libbson wrote another document");
        benchmark::DoNotOptimize(bson_get_data(document));
        // Each pass frees its own document after DoNotOptimize has seen its data.
        bson_destroy(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(DefinitionBSON().size()));
}

// Each benchmark repeats nine times, and main's summary reports the medians of these repetitions.
constexpr int kRepetitions = 9;
BENCHMARK(OurRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(LibbsonRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(OurWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(LibbsonWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

} // namespace

// Prints each run's throughput, then ours as a ratio of libbson's: medians of
// interleaved repetitions with their spread.
int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    // Builds the sample and its BSON before any benchmark runs, so that cost falls outside every
    // timed loop.
    DefinitionBSON();
    // The reporter collects bytes_per_second from each repetition for the medians and ratios
    // printed below.
    korvane::bench::TSpreadReporter reporter("bytes_per_second");
    korvane::bench::TInterleavedArgs args(argc, argv);
    return korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        // The size is printed in millions of bytes, so 10,000,000 bytes prints as 10.0.
        std::printf("\nmodel definition as BSON: %.1f MB; MB/s of wall time, the median of %d interleaved "
                    "repetitions,\nthe slowest and fastest in brackets; ours/theirs 1.00 is as fast, the aim is at "
                    "least 0.80.\n",
                    static_cast<double>(DefinitionBSON().size()) / 1e6, kRepetitions);
        // The 1e-6 scale turns bytes per second into the MB/s shown, and each pair is printed as
        // ours over libbson's.
        korvane::bench::PrintRateRatio(reporter, "OurRead", "LibbsonRead", "Read", 1e-6, "MB/s");
        korvane::bench::PrintRateRatio(reporter, "OurWrite", "LibbsonWrite", "Write", 1e-6, "MB/s");
        std::printf("Read: every token and its value, against a bson_iter walk taking every value "
                    "(our reader also checks UTF-8 and string terminators).\n"
                    "Write: the object model to a BSON document in a memory stream, against bson_append_* "
                    "for the same object model into a bson_t.\n");
    });
}
