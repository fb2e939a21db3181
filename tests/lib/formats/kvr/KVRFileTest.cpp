/*
 * Checks the KVR model file: a 32-byte header followed by a payload that is JSON text (compact or
 * indented) or a BSON document, either of them optionally zlib-compressed. Most tests save a
 * sample model through the exporter, then either inspect the header bytes and the inflated or
 * parsed payload directly, or read the file back through the loader and compare the model's text.
 * Small helpers at the top cut off the header, inflate with zlib and read little-endian words.
 * Later helpers build BSON documents, a repeating zlib stream of zeros, and savers that are handed
 * to the shared save checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <rapidjson/document.h>
#include <zlib.h>

#include "FailingInput.h"
#include "KVRTestSupport.h"
#include "Korvane.BSON.Writer.h"
#include "Korvane.JSON.BSON.h"
#include "Korvane.KVR.Exporter.h"
#include "Korvane.KVR.Loader.h"
#include "Korvane.KVR.Types.h"
#include "Platform.JSON.h"
#include "SaveChecks.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

using Opt = TKorvaneKVROption;

// Copies the bytes from AFrom to the end into a string. AFrom must not exceed the size. Passing 32
// skips the header and leaves only the payload text.
std::string Text(const Bytes& ABytes, size_t AFrom = 0)
{
    return std::string(ABytes.begin() + std::ptrdiff_t(AFrom), ABytes.end());
}

// Everything after the fixed-size header. The file must hold at least a whole header.
Bytes Payload(const Bytes& AFile) { return Bytes(AFile.begin() + TKorvaneKVRHeader::Size, AFile.end()); }

// Window bits of 32 + 15 let zlib detect a zlib or a gzip wrapper by itself. One Z_FINISH call
// into a fixed 64 MiB buffer inflates everything; larger data ends with a status other than
// Z_STREAM_END, and the expectation below fails.
Bytes Inflate(const Bytes& ABytes)
{
    z_stream z{};
    inflateInit2(&z, 32 + 15);
    Bytes out(64 << 20);
    z.next_in = const_cast<Bytef*>(ABytes.data());
    z.avail_in = uInt(ABytes.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int status = inflate(&z, Z_FINISH);
    // Drops the unused tail of the buffer. For example, 1000 inflated bytes leave avail_out at 64
    // MiB − 1000, so exactly that many bytes are erased.
    out.erase(out.end() - std::ptrdiff_t(z.avail_out), out.end());
    inflateEnd(&z);
    EXPECT_EQ(status, Z_STREAM_END);
    return out;
}

uint32_t U32(const Bytes& ABytes, size_t AAt) { return bson::LoadLE<uint32_t>(ABytes.data() + AAt); }

// Header layout as this test reads it: bytes 0–11 hold the tag, 12–15 the version, 16–23 a double
// timestamp, 24–27 the format, 28 the option bits and 29–31 zeros. The stamp is bracketed by the
// exporter's construction rather than by the save.
TEST(KVRHeader, NewExporterWritesIndentedJSONBehindItsHeader)
{
    TOwned<TModelDef> model = SampleModel();
    const double before = KVRNow();
    TOwned<TKorvaneKVRExporter> exporter = MakeOwned<TKorvaneKVRExporter>();
    const double after = KVRNow();
    TBytesStream stream;
    exporter->SaveToStream(model.get(), &stream);
    const Bytes& file = stream.Bytes();

    // Stops the test before any indexing into a file shorter than the header.
    ASSERT_GT(file.size(), 32u);
    const uint8_t tag[] = {'K', 'o', 'r', 'v', 'a', 'n', 'e', '3', 'D', ' ', 0, 0};
    for (size_t i = 0; i < sizeof(tag); ++i) EXPECT_EQ(file[i], tag[i]) << "tag byte " << i;
    const uint8_t version[] = {4, 0, 0, 0};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(file[12 + i], version[i]) << "version byte " << i;
    double stamp;
    std::memcpy(&stamp, file.data() + 16, 8);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // Days since 1899-12-30: any moment of this century lies between these.
    EXPECT_GT(stamp, 36526.0);
    EXPECT_LT(stamp, 73051.0);
    const uint8_t format[] = {1, 0, 0, 0};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(file[24 + i], format[i]) << "format byte " << i;
    // Only the Beautified bit (0x04) is set, because a default exporter writes unzipped, indented
    // JSON.
    EXPECT_EQ(file[28], 0x04);
    for (size_t i = 29; i < 32; ++i) EXPECT_EQ(file[i], 0) << "reserved byte " << i;
    // Indented JSON text, not compressed.
    EXPECT_EQ(Text(file, 32), FormatJSONIndented(*model->ToJSON()));
    EXPECT_EQ(Text(file, 32).substr(0, 6), "{\n    ");
}

TEST(KVRHeader, EveryStreamOfAnExporterCarriesTheMomentItWasCreated)
{
    TOwned<TModelDef> model = SampleModel();
    TOwned<TKorvaneKVRExporter> exporter = MakeOwned<TKorvaneKVRExporter>();
    TBytesStream first, second;
    exporter->SaveToStream(model.get(), &first);
    exporter->SaveToStream(model.get(), &second);
    // Two saves share their first 32 bytes, the stamp included, because the stamp is fixed when
    // the exporter is made.
    EXPECT_TRUE(std::equal(first.Bytes().begin(), first.Bytes().begin() + 32, second.Bytes().begin()));
}

TEST(KVRHeader, ReservedBytesAreWrittenAsZerosWhateverTheRecordWasReadFrom)
{
    // A header read from bytes that are all set: the record takes the fields,
    // and writing it gives zeros wherever nothing is defined.
    Bytes ones(32, 0xFF);
    const TKorvaneKVRHeader header = TKorvaneKVRHeader::FromBytes(ones.data());
    const auto written = header.ToBytes();
    // Bytes 10 and 11 end the tag and bytes 29–31 are reserved; none of them is taken from the
    // source bytes.
    for (int i : {10, 11, 29, 30, 31}) EXPECT_EQ(written[i], 0) << "byte " << i;
    // The option byte keeps the five defined bits only.
    EXPECT_EQ(written[28], 0x1F);
    // The format field keeps the full 32-bit value it was read with; writing does not check it.
    EXPECT_EQ(U32(Bytes(written.begin(), written.end()), 24), 0xFFFFFFFFu);

    // A header made for an unzipped file holds no options at all.
    const auto plain = TKorvaneKVRHeader::Create(false, TKorvaneKVRFormat::BSONFormat).ToBytes();
    EXPECT_EQ(plain[28], 0);
    // With zipping on and no other option, the option byte is the zipped bit 0x02 alone.
    EXPECT_EQ(TKorvaneKVRHeader::Create(true, TKorvaneKVRFormat::BSONFormat).ToBytes()[28], 0x02);
}

TEST(KVRHeader, StoredModelIsZippedBSONWithADoubleForEveryNumber)
{
    TOwned<TModelDef> model = SampleModel();
    const Bytes file = WriteKVR(*model, TKorvaneKVRFormat::BSONFormat, {Opt::Zipped});
    // Format value 0 at offset 24 marks BSON; format 1 marks JSON in the other tests.
    EXPECT_EQ(U32(file, 24), 0u);
    EXPECT_EQ(file[28], 0x02);
    const Bytes payload = Payload(file);
    ASSERT_FALSE(payload.empty());
    // 0x78 is the first byte of a zlib stream with a 32 KiB window, so the payload is zlib-wrapped
    // rather than gzip.
    EXPECT_EQ(payload[0], 0x78);
    const Bytes document = Inflate(payload);
    ASSERT_GE(document.size(), 5u);
    // A BSON document starts with its own total length, so equality means that inflating produced
    // exactly one document and nothing after it.
    EXPECT_EQ(U32(document, 0), document.size());

    // Every number of the model's JSON is a BSON double (type 1), never an integer.
    TBytesStream stream(document);
    TBsonReader reader(&stream);
    int numbers = 0;
    while (reader.Read()) {
        EXPECT_NE(reader.TokenType(), TJsonToken::Integer);
        if (reader.TokenType() == TJsonToken::Float) {
            EXPECT_EQ(reader.CurrentElementType(), 0x01);
            ++numbers;
        }
    }
    // Requiring at least one number keeps the loop's checks from passing vacuously.
    EXPECT_GT(numbers, 0);
}

TEST(KVRHeader, CompressionLevelFollowsTheOptions)
{
    // The second byte of a zlib header tells the level class: 0x01 fastest,
    // 0x9C default, 0xDA maximum.
    struct Case {
        TKorvaneKVROptions Options;
        int Level;
        uint8_t Flags;
    };
    // The fourth case shows that FastestCompression wins when both level options are set.
    const Case cases[] = {
        {{Opt::Zipped}, Z_DEFAULT_COMPRESSION, 0x9C},
        {{Opt::Zipped, Opt::FastestCompression}, 1, 0x01},
        {{Opt::Zipped, Opt::MaxCompression}, 9, 0xDA},
        {{Opt::Zipped, Opt::FastestCompression, Opt::MaxCompression}, 1, 0x01},
    };
    TOwned<TModelDef> model = SampleModel();
    for (const Case& c : cases) {
        EXPECT_EQ(TKorvaneKVRExporter::CompressionLevel(c.Options), c.Level);
        const Bytes file = WriteKVR(*model, TKorvaneKVRFormat::JSONFormat, c.Options);
        EXPECT_EQ(file[28], KVROptionsToByte(c.Options));
        // Byte 32 is the first zlib header byte, so byte 33 carries the level class named above.
        EXPECT_EQ(file[33], c.Flags) << "options " << int(file[28]);
    }
}

TEST(KVRFile, EveryPayloadKindReadsBackAsTheSameModel)
{
    struct Case {
        const char* Name;
        TKorvaneKVRFormat Format;
        TKorvaneKVROptions Options;
    };
    const Case cases[] = {
        {"BSON", TKorvaneKVRFormat::BSONFormat, {}},
        {"JSON", TKorvaneKVRFormat::JSONFormat, {}},
        {"indented JSON", TKorvaneKVRFormat::JSONFormat, {Opt::Beautified}},
        {"zipped BSON", TKorvaneKVRFormat::BSONFormat, {Opt::Zipped}},
        {"zipped JSON", TKorvaneKVRFormat::JSONFormat, {Opt::Zipped}},
        {"zipped indented JSON, fastest", TKorvaneKVRFormat::JSONFormat,
         {Opt::Zipped, Opt::Beautified, Opt::FastestCompression}},
        {"zipped BSON, maximum", TKorvaneKVRFormat::BSONFormat, {Opt::Zipped, Opt::MaxCompression}},
    };
    TOwned<TModelDef> model = SampleModel();
    const std::string expected = ModelText(*model);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TOwned<TModelDef> read = ReadKVR(WriteKVR(*model, c.Format, c.Options), "folder/sample.kvr");
        EXPECT_EQ(ModelText(*read), expected);
        EXPECT_EQ(read->Id(), "Sample");
        // The document's own file name replaces the path it was read from.
        EXPECT_EQ(read->Filename(), "sample model.kvr");
        ASSERT_NE(read->Lights(), nullptr);
        EXPECT_EQ(read->Lights()->size(), 1u);
    }
}

// The payload is exactly the definition's own text (compact or indented by
// four) or its BSON document, plain or behind zlib, whatever stream it goes
// to: a new memory stream, one with bytes before the position, one whose
// bytes after the written ones stay, or a file.
TEST(KVRFile, PayloadIsTheDefinitionsTextOrDocumentExactly)
{
    TOwned<TModelDef> model = SampleModel();
    // Three reference payloads: the definition as compact text, as text indented by four, and as
    // the bytes of the BSON writer.
    const std::unique_ptr<TJSONObject> definition = model->ToJSON();
    const std::string compact = definition->ToJSON(), indented = definition->Format(4);
    TBytesStream bsonStream;
    TKorvaneBSONWriter(&bsonStream).WriteJsonObject(definition.get());
    const std::string bson = Text(bsonStream.Bytes());
    // If the two texts were equal, the indented cases would not tell the options apart.
    ASSERT_NE(compact, indented);
    struct Case {
        const char* Name;
        TKorvaneKVRFormat Format;
        TKorvaneKVROptions Options;
        // A reference to the strings above, which outlive the cases array.
        const std::string& Payload;
    };
    const Case cases[] = {
        {"JSON", TKorvaneKVRFormat::JSONFormat, {}, compact},
        {"indented JSON", TKorvaneKVRFormat::JSONFormat, {Opt::Beautified}, indented},
        {"BSON", TKorvaneKVRFormat::BSONFormat, {}, bson},
        {"zipped JSON", TKorvaneKVRFormat::JSONFormat, {Opt::Zipped}, compact},
        {"zipped indented JSON", TKorvaneKVRFormat::JSONFormat, {Opt::Zipped, Opt::Beautified}, indented},
        {"zipped BSON", TKorvaneKVRFormat::BSONFormat, {Opt::Zipped}, bson},
    };
    // The tail is long enough that a whole save written after "before" ends inside it, as the
    // ASSERT_LT below requires.
    const std::string before = "before", after(200000, 'a');
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TOwned<TKorvaneKVRExporter> exporter = MakeOwned<TKorvaneKVRExporter>();
        exporter->SetFormat(c.Format);
        exporter->SetOptions(c.Options);
        // The exporter's own header record must match the first bytes of every file it writes.
        const auto header = exporter->Header().ToBytes();
        auto check = [&](const Bytes& AFile) {
            ASSERT_GT(AFile.size(), header.size());
            EXPECT_TRUE(std::equal(header.begin(), header.end(), AFile.begin()));
            const Bytes payload = Payload(AFile);
            // Zipped() reports the exporter's option, so the same check serves plain and
            // compressed cases.
            const std::string text = Text(exporter->Zipped() ? Inflate(payload) : payload);
            EXPECT_EQ(text.size(), c.Payload.size());
            EXPECT_TRUE(text == c.Payload);
        };
        TBytesStream fresh;
        exporter->SaveToStream(model.get(), &fresh);
        // After a save into a fresh stream, the position is left at its end.
        EXPECT_EQ(fresh.Position(), fresh.Size());
        check(fresh.Bytes());

        // A stream with six bytes already in it and the position after them: the save appends and
        // leaves the prefix as it was.
        TStringStream appended(before);
        appended.SetPosition(int64_t(before.size()));
        exporter->SaveToStream(model.get(), &appended);
        EXPECT_EQ(appended.DataString().substr(0, before.size()), before);
        check(Bytes(appended.Bytes().begin() + std::ptrdiff_t(before.size()), appended.Bytes().end()));

        // Saving in the middle of a longer stream overwrites in place. The size stays the same,
        // and the bytes after the written part are not truncated.
        TStringStream overwritten(before + after);
        overwritten.SetPosition(int64_t(before.size()));
        exporter->SaveToStream(model.get(), &overwritten);
        const int64_t written = overwritten.Position() - int64_t(before.size());
        ASSERT_LT(written, int64_t(after.size()));
        EXPECT_EQ(overwritten.Size(), int64_t(before.size() + after.size()));
        // The rest of the stream matches the tail of "after" past the written bytes.
        EXPECT_EQ(overwritten.DataString().substr(size_t(overwritten.Position())), after.substr(size_t(written)));
        const Bytes& all = overwritten.Bytes();
        check(Bytes(all.begin() + std::ptrdiff_t(before.size()), all.begin() + overwritten.Position()));

        const std::string path = folder.Path("model.kvr");
        // The same path is reused for every case, so each save replaces the previous file.
        exporter->SaveToFile(model.get(), path);
        TMemoryStream file;
        file.LoadFromFile(path);
        check(Bytes(file.Memory(), file.Memory() + file.Size()));
    }
}

TEST(KVRFile, GzipPayloadIsReadToo)
{
    TOwned<TModelDef> model = SampleModel();
    const Bytes plain = Payload(WriteKVR(*model, TKorvaneKVRFormat::BSONFormat, {}));
    // Window bits of 16 + 15 make a gzip stream, whose magic bytes are 0x1F 0x8B.
    const Bytes gzip = Deflate(plain, 16 + 15);
    ASSERT_EQ(gzip[0], 0x1F);
    ASSERT_EQ(gzip[1], 0x8B);
    // Format 0 (BSON) with the zipped bit, carrying a gzip payload in place of a zlib one.
    TOwned<TModelDef> read = ReadKVR(KVRFile(0, 0x02, gzip));
    EXPECT_EQ(ModelText(*read), ModelText(*model));
}

TEST(KVRFile, TagVersionAndBeautifiedBitPlayNoPartInReading)
{
    TOwned<TModelDef> model = SampleModel();
    Bytes file = WriteKVR(*model, TKorvaneKVRFormat::JSONFormat, {});
    // Overwrites the twelve tag bytes with other text and the first version byte with 99.
    std::memcpy(file.data(), "Other tool  ", 12);
    file[12] = 99;
    file[28] |= 0x04; // compact text marked as indented
    file[30] = 0x55;  // a reserved byte set by some other writer
    EXPECT_EQ(ModelText(*ReadKVR(file)), ModelText(*model));
}

// Whether a RapidJSON value and one of ours hold the same JSON: members in
// the same order, numbers by value.
::testing::AssertionResult SameJSON(const rapidjson::Value& A, const TJSONValue& B, const std::string& APath = "$")
{
    // Prefixes each failure with the JSON path walked so far, such as $.Lights[0].
    auto fail = [&](const std::string& AWhat) { return ::testing::AssertionFailure() << APath << ": " << AWhat; };
    switch (B.Kind()) {
    case TJSONValue::TKind::Null: return A.IsNull() ? ::testing::AssertionSuccess() : fail("not null");
    case TJSONValue::TKind::True: return A.IsTrue() ? ::testing::AssertionSuccess() : fail("not true");
    case TJSONValue::TKind::False: return A.IsFalse() ? ::testing::AssertionSuccess() : fail("not false");
    case TJSONValue::TKind::Number:
        if (!A.IsNumber()) return fail("not a number");
        // Numbers are compared as doubles exactly, so precision lost on either side shows up as a
        // difference.
        return A.GetDouble() == B.As<TJSONNumber>().AsDouble() ? ::testing::AssertionSuccess() : fail("number differs");
    case TJSONValue::TKind::String:
        if (!A.IsString()) return fail("not a string");
        return std::string(A.GetString(), A.GetStringLength()) == B.Value() ? ::testing::AssertionSuccess()
                                                                             : fail("string differs");
    case TJSONValue::TKind::Array: {
        const auto& array = B.As<TJSONArray>();
        if (!A.IsArray() || A.Size() != rapidjson::SizeType(array.Count())) return fail("array differs in size");
        for (int i = 0; i < array.Count(); ++i)
            if (auto r = SameJSON(A[rapidjson::SizeType(i)], *array.Items(i), APath + "[" + std::to_string(i) + "]"); !r)
                return r;
        return ::testing::AssertionSuccess();
    }
    case TJSONValue::TKind::Object: {
        const auto& object = B.As<TJSONObject>();
        // Sizes are compared first, so the member iterator below never runs past A's members.
        if (!A.IsObject() || A.MemberCount() != rapidjson::SizeType(object.Count()))
            return fail("object differs in size");
        auto member = A.MemberBegin();
        // A's members are walked in step with B's pairs, so a different member order fails even if
        // the content is equal.
        for (const TJSONPair& pair : object) {
            const std::string name(member->name.GetString(), member->name.GetStringLength());
            if (name != pair.Name()) return fail("member " + name + " where " + std::string(pair.Name()) + " was");
            if (auto r = SameJSON(member->value, *pair.JsonValue(), APath + "." + name); !r) return r;
            ++member;
        }
        return ::testing::AssertionSuccess();
    }
    }
    // Reached only if Kind() returns a value outside the cases handled above.
    return fail("unknown kind");
}

TEST(KVRFile, WrittenJSONIsReadTheSameByAnIndependentParser)
{
    TOwned<TModelDef> model = SampleModel();
    for (TKorvaneKVROptions options : {TKorvaneKVROptions{}, TKorvaneKVROptions{Opt::Beautified}}) {
        const Bytes file = WriteKVR(*model, TKorvaneKVRFormat::JSONFormat, options);
        const std::string text = Text(file, 32);
        rapidjson::Document document;
        // The full-precision flag keeps RapidJSON from rounding numbers, which the exact double
        // comparison needs.
        document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
        ASSERT_FALSE(document.HasParseError()) << "RapidJSON error " << document.GetParseError() << " at "
                                               << document.GetErrorOffset();
        TOwned<TModelDef> read = ReadKVR(file);
        EXPECT_TRUE(SameJSON(document, *read->ToJSON())) << "options " << int(KVROptionsToByte(options));
    }
}

TEST(KVRFile, ModelsWithoutIdAreNumberedInReadingOrder)
{
    // JSON format with an empty object as payload, so the document has no Id.
    const Bytes file = KVRFile(1, 0, {'{', '}'});
    std::vector<int> numbers;
    for (int i = 0; i < 3; ++i) {
        TOwned<TModelDef> read = ReadKVR(file);
        // rfind with position 0 tests for the prefix; substr(8) then takes what follows its eight
        // characters.
        ASSERT_EQ(read->Id().rfind("KVRModel", 0), 0u) << read->Id();
        numbers.push_back(std::stoi(read->Id().substr(8)));
    }
    // Only consecutive numbers from at least 1 are required, not a fixed starting value.
    EXPECT_GE(numbers[0], 1);
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_EQ(numbers[2], numbers[0] + 2);
    const std::string named = R"({"Id": "Named"})";
    EXPECT_EQ(ReadKVR(KVRFile(1, 0, Bytes(named.begin(), named.end())))->Id(), "Named");
}

TEST(KVRFile, ReadingMakesTheLoaderCurrentOnlyWhileItReads)
{
    const TKorvaneLoadOptions unrelated = TKorvaneLoadOptions::Create("before.kvr", nullptr, nullptr);
    TKorvaneLoader* loader = TKorvaneLoader::GetLoaderByExtension(".kvr");
    // A valid JSON file and an unknown format 2, so the state is checked after a successful read
    // and after a failed one.
    for (const Bytes& file : {KVRFile(1, 0, {'{', '}'}), KVRFile(2, 0, {})}) {
        TKorvaneLoader::SetCurrentThreadLoader(loader, unrelated);
        TBytesStream stream(file);
        TKorvaneLoadOptions options = TKorvaneLoadOptions::Create("during.kvr", nullptr, nullptr);
        options.TextureLimits = {512, 256};
        // The error of the format 2 read is swallowed so the thread state can still be checked
        // afterwards.
        try {
            loader->LoadModelDefFromStream(&stream, options);
        } catch (const Exception&) {
        }
        const TKorvaneLoaderThreadInfo info = TKorvaneLoader::GetCurrentLoaderThreadInfo();
        // The loader is no longer current once the read ends, although it was set before the read.
        EXPECT_EQ(info.Loader, nullptr);
        // The options of the read stay until the next one.
        EXPECT_EQ(info.Options.FileInfo.PathOrUID, "during.kvr");
        EXPECT_EQ(info.Options.TextureLimits, TPoint(512, 256));
    }
}

// The BSON document of a JSON text.
Bytes BSONDocument(const std::string& AJson)
{
    TBytesStream stream;
    TKorvaneBSONWriter writer(&stream);
    // Parses the text into an object and writes it with the BSON writer, giving its exact bytes.
    writer.WriteJsonObject(TJSONObject::ParseJSONObject(AJson).get());
    return stream.Bytes();
}

TEST(KVRFile, DamagedFilesAreRefusedWithTheirReason)
{
    TOwned<TModelDef> model = SampleModel();
    const Bytes zipped = WriteKVR(*model, TKorvaneKVRFormat::BSONFormat, {Opt::Zipped});
    Bytes corrupt = zipped;
    // Flips twenty bytes just past the header and the zlib stream header, which damages the
    // compressed data.
    for (size_t i = 40; i < 60; ++i) corrupt[i] ^= 0x5A;
    const Bytes cut(zipped.begin(), zipped.begin() + std::ptrdiff_t(zipped.size() / 2));
    Bytes zipTail = zipped;
    zipTail.insert(zipTail.end(), {1, 2, 3});
    const Bytes document = BSONDocument(R"({"Id": "X"})");
    Bytes longer = document;
    // Raising the low byte of the leading length makes the length four bytes too large.
    longer[0] += 4; // the document claims four bytes more than the payload holds
    const Bytes shorter(document.begin(), document.end() - 3);
    Bytes bsonTail = document;
    bsonTail.push_back(0);
    const std::string broken = R"({"Id": )";
    const std::string array = R"([{"Id": "X"}])";

    struct Case {
        const char* Name;
        Bytes File;
        std::string Message;
    };
    const Case cases[] = {
        {"format 2", KVRFile(2, 0, Bytes(document)), "invalid KVR format set"},
        {"empty BSON payload", KVRFile(0, 0, {}), "failed to read bson data"},
        {"empty zipped BSON payload", KVRFile(0, 0x02, Deflate({})), "failed to read bson data"},
        {"truncated header", Bytes(zipped.begin(), zipped.begin() + 20), "KVR header truncated: 20 of 32 bytes"},
        {"empty stream", {}, "KVR header truncated: 0 of 32 bytes"},
        {"BSON document cut short", KVRFile(0, 0, shorter), "failed to read bson data"},
        {"BSON document longer than the payload", KVRFile(0, 0, longer), "Unsupported BSON element type 0x00"},
        {"bytes after the BSON document", KVRFile(0, 0, bsonTail), "KVR payload holds 1 bytes after its BSON document"},
        {"bytes after the zlib stream", zipTail, "KVR payload holds 3 bytes after its compressed data"},
        {"zlib stream cut short", cut, "failed to decompress KVR payload - the compressed data ends early"},
        {"corrupt zlib stream", corrupt, "failed to decompress KVR payload - corrupt data"},
        {"zipped flag on plain data", KVRFile(0, 0x02, document), "failed to decompress KVR payload - corrupt data"},
        {"empty JSON payload", KVRFile(1, 0, {}), "failed to read json data"},
        {"JSON syntax error", KVRFile(1, 0, Bytes(broken.begin(), broken.end())), "failed to read json data"},
        {"JSON not UTF-8", KVRFile(1, 0, {'{', '"', 0xC3, '"', ':', '1', '}'}), "failed to read json data"},
        {"JSON array", KVRFile(1, 0, Bytes(array.begin(), array.end())),
         "Conversion from TJSONArray to TJSONObject is not supported"},
    };
    // Each damaged file must fail with exactly the message paired with it.
    for (const Case& c : cases) EXPECT_TRUE(Raises([&] { ReadKVR(c.File); }, "", c.Message)) << c.Name;
}

// A zlib stream of ATotal zero bytes made of one compressed block repeated:
// a few kilobytes per gigabyte, so a small file can claim any size.
Bytes ZeroBomb(int64_t ATotal)
{
    // Zeros are fed in 1 MiB chunks at level 9.
    constexpr size_t Chunk = 1 << 20;
    const Bytes zeros(Chunk, 0);
    z_stream z{};
    // The stream is never finished with Z_FINISH, so it has no end marker; the loader's bound has
    // to stop reading before the data runs out.
    deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    auto flush = [&]() {
        Bytes out(Chunk);
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = uInt(Chunk);
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FULL_FLUSH);
        out.erase(out.end() - std::ptrdiff_t(z.avail_out), out.end());
        return out;
    };
    // The first flush also emits the zlib header, so it starts the stream and stands for the first
    // mebibyte.
    Bytes stream = flush();
    // A full flush resets the compressor's history: every further chunk of
    // zeros compresses to the same bytes.
    const Bytes block = flush();
    // A third flush equal to the second confirms that the block repeats.
    EXPECT_EQ(flush(), block);
    deflateEnd(&z);
    // Starts at one chunk because the first flush already covers it. For 10 GiB, 10239 more blocks
    // are appended.
    for (int64_t done = Chunk; done < ATotal; done += Chunk) stream.insert(stream.end(), block.begin(), block.end());
    return stream;
}

TEST(KVRFile, PayloadThatInflatesPastTheBoundIsRefused)
{
    // Ten gigabytes claimed by a file of a few megabytes; the loader's bound
    // stops it at 1 MiB, and so it allocates no more than that.
    const Bytes bomb = ZeroBomb(int64_t(10) << 30);
    EXPECT_LT(bomb.size(), 16u << 20);
    TKorvaneLoaderKVR loader;
    loader.SetMaxPayloadSize(1 << 20);
    // Both BSON (0) and JSON (1) payloads behind zlib hit the bound before they are parsed.
    for (uint32_t format : {0u, 1u}) {
        TBytesStream stream(KVRFile(format, 0x02, bomb));
        EXPECT_EQ(MessageOf([&] { loader.LoadModelDefFromStream(&stream, nullptr, "bomb.kvr"); }),
                  "KVR payload larger than 1048576 bytes");
    }
    // The same bound holds for a plain payload.
    TBytesStream plain(KVRFile(1, 0, Bytes((1 << 20) + 1, ' ')));
    EXPECT_EQ(MessageOf([&] { loader.LoadModelDefFromStream(&plain, nullptr, "big.kvr"); }),
              "KVR payload larger than 1048576 bytes");
    // At the bound itself a payload is read, one byte more is refused; the
    // stored (level 0) stream spans several input blocks of the reader.
    const std::string text = "{\"Id\": \"Edge\", \"Filename\": \"" + std::string(3 << 20, 'a') + "\"}";
    const Bytes edge(text.begin(), text.end());
    const Bytes file = KVRFile(1, 0x02, Deflate(edge, 15, 0));
    ASSERT_GT(file.size(), edge.size());
    // A bound equal to the inflated size is accepted; one byte less is refused, and the message
    // names that bound.
    loader.SetMaxPayloadSize(int64_t(edge.size()));
    TBytesStream fits(file);
    EXPECT_EQ(loader.LoadModelDefFromStream(&fits, nullptr, "edge.kvr")->Id(), "Edge");
    loader.SetMaxPayloadSize(int64_t(edge.size()) - 1);
    TBytesStream over(file);
    EXPECT_EQ(MessageOf([&] { loader.LoadModelDefFromStream(&over, nullptr, "edge.kvr"); }),
              "KVR payload larger than " + std::to_string(edge.size() - 1) + " bytes");
}

TEST(KVRFile, SaveToFileAndTheRegisteredLoaderRoundTrip)
{
    TempFolder folder;
    TOwned<TModelDef> model = SampleModel();
    // An upper-case extension, which the registered loader below still finds and reads.
    const std::string path = folder.Path("model.KVR");
    TKorvaneKVRExporter::SaveModelDefToFile(model.get(), path, TKorvaneKVRFormat::BSONFormat, {Opt::Zipped});
    TOwned<TModelDef> read = TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, path);
    EXPECT_EQ(ModelText(*read), ModelText(*model));
    // Writing again replaces the file.
    TKorvaneKVRExporter::SaveModelDefToFile(model.get(), path, TKorvaneKVRFormat::JSONFormat, {});
    TMemoryStream file;
    file.LoadFromFile(path);
    // Format 1 at offset 24 and a '{' at offset 32 show that the rewrite is plain JSON.
    EXPECT_EQ(file.Memory()[24], 1);
    EXPECT_EQ(file.Memory()[32], '{');
}

// Model exports in each format. Each saver keeps one exporter: its files
// carry the moment it was made, the same in every file it writes.
std::vector<TSaver> ModelExportSavers()
{
    std::vector<TSaver> savers;
    for (const auto& [name, format, options] :
         {std::tuple{"BSON zipped", TKorvaneKVRFormat::BSONFormat, TKorvaneKVROptions{Opt::Zipped}},
          std::tuple{"JSON", TKorvaneKVRFormat::JSONFormat, TKorvaneKVROptions{}}}) {
        // A shared_ptr so that every copy of the saver's lambda uses the same exporter, and so the
        // same stamp.
        auto exporter = std::make_shared<TOwned<TKorvaneKVRExporter>>(MakeOwned<TKorvaneKVRExporter>());
        (*exporter)->SetFormat(format);
        (*exporter)->SetOptions(options);
        savers.push_back({std::string("model export as ") + name, ".kvr", [exporter](const std::string& APath) {
                              TOwned<TModelDef> model = SampleModel();
                              (*exporter)->SaveToFile(model.get(), APath);
                          }});
    }
    return savers;
}

TEST(KVRFile, AnExportOntoAPipeWritesIntoIt)
{
    TempFolder folder;
    for (const TSaver& saver : ModelExportSavers()) {
        SCOPED_TRACE(saver.Name);
        EXPECT_EQ(SaveIntoPipeProblem(folder.Folder().string(), saver), "");
    }
}

TEST(KVRFile, AnExportByAMemberOfTheFilesGroupKeepsTheGroup) { ExpectSavesKeepTheGroup(ModelExportSavers()); }

TEST(KVRFile, AnExportKeepsWhatTheFileCarries) { ExpectSavesKeepWhatTheFileCarries(ModelExportSavers()); }

// An export killed while it writes a file in place leaves a whole file, or
// the old bytes whole beside it.
TEST(KVRFile, AKilledExportLeavesAWholeFile)
{
    // Each saver is checked against an old file of 200000 'o' bytes.
    ExpectKilledSavesLeaveAWholeFile(ModelExportSavers(), {std::string(200000, 'o')}, false);
}

TEST(KVRLargeStringBuilder, GrowsByWholeBlocksAndKeepsItsText)
{
    TLargeStringBuilder builder;
    builder.Append("abc");
    EXPECT_EQ(builder.Position(), 3);
    // The first append allocates one whole 4096-byte block for three bytes.
    EXPECT_EQ(builder.Capacity(), 4096);
    const std::string big(5000, 'x');
    builder.Append(big);
    // Capacity grows by the needed size rounded up to whole blocks.
    EXPECT_EQ(builder.Position(), 5003);
    // Adding 5000 bytes rounds up to two blocks of 4096, so the capacity becomes 4096 + 8192 =
    // 12288.
    EXPECT_EQ(builder.Capacity(), 4096 + 8192);
    EXPECT_EQ(builder.ToString(), "abc" + big);
    builder.Append("\xC3\xA9");
    // The position counts bytes: "é" adds two UTF-8 bytes, taking 5003 to 5005.
    EXPECT_EQ(builder.Position(), 5005);
    builder.Clear();
    EXPECT_EQ(builder.Position(), 0);
    // Clear releases the storage as well as resetting the position.
    EXPECT_EQ(builder.Capacity(), 0);
    EXPECT_EQ(builder.ToString(), "");
}

} // namespace
