/*
 * Tests the BSON writers and TBsonReader. TKorvaneBSONWriter turns JSON object models into exact
 * bytes, TBsonWriter writes tokens one by one, and TBsonReader reads bytes back as JSON tokens.
 * Hex and HexOf convert between hex text and bytes, Describe turns the current token and its value
 * into one text, and ReadAll drains a reader into those texts and notes whether the data ended
 * inside the document. The tests cover every element type and dates cut to whole seconds, code
 * with scope, corpus cases and round trips, writer refusals, flushing and closing, and cut or
 * malformed input with the offset of the fault.
 */
#include <gtest/gtest.h>

#include "FailingInput.h"
#include "TestHelpers.h"

#include <bit>
#include <charconv>
#include <limits>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>

#include "Korvane.BSON.Writer.h"
#include "Korvane.JSON.BSON.h"
#include "Platform.JSON.h"
#include "Platform.Streams.h"

using namespace korvane;
using namespace korvane::test;
using Bytes = std::vector<uint8_t>;

namespace {

// Turns each pair of hex digits into one byte. Spaces between pairs are optional, so "10 00" and
// "1000" give the same two bytes, and empty text gives no bytes.
Bytes Hex(std::string_view text)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size() + 1;) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) break;
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// Uppercase two-digit bytes separated by single spaces, with no trailing space; an empty span
// gives "". The buffer holds two digits, a space and the terminator.
std::string HexOf(std::span<const uint8_t> bytes)
{
    std::string text;
    char digits[4];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof(digits), "%02X ", b);
        text += digits;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

// Parses the JSON text into an object model and writes it with TKorvaneBSONWriter. Numbers written
// this way come back as Float tokens, even whole ones.
Bytes WriteJsonText(std::string_view json)
{
    auto object = TJSONObject::ParseJSONObject(json);
    TBytesStream stream;
    TKorvaneBSONWriter writer(&stream);
    writer.WriteJsonObject(object.get());
    return stream.Bytes();
}

// The writer is destroyed before Bytes() is taken, so containers it closes on destruction are part
// of the result.
Bytes WriteBsonTokens(const std::function<void(TBsonWriter&)>& write)
{
    TBytesStream stream;
    {
        TBsonWriter writer(&stream);
        write(writer);
    }
    return stream.Bytes();
}

// The current token with its value, as one text.
std::string Describe(const TJsonReader& r)
{
    // Tokens that carry no value, such as StartObject, Null or MinKey, fall to the default branch
    // and give only their name.
    const std::string name = JsonTokenName(r.TokenType());
    switch (r.TokenType()) {
    case TJsonToken::PropertyName:
    case TJsonToken::String: return name + " " + std::string(r.AsString());
    case TJsonToken::Integer: return name + " " + std::to_string(r.AsInteger());
    case TJsonToken::Float: {
        char text[32];
        // std::to_chars gives the shortest text that reads back as the same double, so 1.0 prints
        // as "1", -0.0 as "-0" and NaN as "nan".
        auto end = std::to_chars(text, text + sizeof(text), r.AsFloat()).ptr;
        return name + " " + std::string(text, end);
    }
    case TJsonToken::Boolean: return name + (r.AsBoolean() ? " true" : " false");
    // Prints the count of the time point's duration; the tests expect milliseconds, for example
    // 86400 seconds read as 86400000.
    case TJsonToken::Date: return name + " " + std::to_string(r.AsDateTime().time_since_epoch().count());
    case TJsonToken::Bytes:
        // The binary subtype as a decimal number, a colon, then the bytes; empty data gives "Bytes
        // 0:".
        return name + " " + std::to_string(static_cast<int>(r.BinaryType())) + ":" + HexOf(r.AsBytes());
    case TJsonToken::Oid: return name + " " + HexOf(r.AsOid().Bytes);
    case TJsonToken::RegEx: return name + " /" + r.AsRegEx().Expression + "/" + r.AsRegEx().Options;
    case TJsonToken::DBRef: return name + " " + r.AsDBRef().Ref + " " + HexOf(r.AsDBRef().Id.Bytes);
    case TJsonToken::CodeWScope: {
        std::string text = name + " " + r.AsCodeWScope().Code;
        // Scope pairs are appended in their stored order as name=value.
        for (const auto& [n, v] : r.AsCodeWScope().Scope) text += " " + n + "=" + v;
        return text;
    }
    default: return name;
    }
}

// The token texts of one read, plus whether the data ended inside the document.
struct TReadResult {
    std::vector<std::string> Tokens;
    bool Incomplete = false;
};

// Reads until Read returns false. The reader must then stand on None. The stream is left where the
// reader stopped, so a caller can check the position or read a following document.
TReadResult ReadAll(TStream& stream, bool asArray = false)
{
    TBsonReader reader(&stream, asArray);
    TReadResult result;
    while (reader.Read()) result.Tokens.push_back(Describe(reader));
    EXPECT_EQ(reader.TokenType(), TJsonToken::None);
    result.Incomplete = reader.Incomplete();
    return result;
}

TReadResult ReadAll(const Bytes& bytes, bool asArray = false)
{
    TBytesStream stream(bytes);
    return ReadAll(stream, asArray);
}

using Tokens = std::vector<std::string>;

} // namespace

// JSON numbers are written as doubles (type 0x01), even whole ones. {"a": 1} takes 16 bytes: the
// four-byte length, the type byte, "a" with its terminator, the eight-byte double and the closing
// zero.
TEST(BSONWriter, ObjectModelGivesTheExactBytes)
{
    struct Case {
        const char* json;
        const char* bytes;
    } cases[] = {
        {R"({"a": 1})", "10 00 00 00 01 61 00 00 00 00 00 00 00 F0 3F 00"},
        {R"({"b": [true, null]})", "14 00 00 00 04 62 00 0C 00 00 00 08 30 00 01 0A 31 00 00 00"},
        {"{}", "05 00 00 00 00"},
        // A two-byte character: length 3 (two bytes and the terminator).
        {"{\"s\": \"\xC3\xA9\"}", "0F 00 00 00 02 73 00 03 00 00 00 C3 A9 00 00"},
        {R"({"o": {"f": false}, "x": "", "n": -2.5E1})",
         "24 00 00 00 03 6F 00 09 00 00 00 08 66 00 00 00 02 78 00 01 00 00 00 00 01 6E 00 00 00 00 00 00 00 39 C0 00"},
    };
    // Each JSON text must give exactly the listed bytes, compared as hex text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(HexOf(WriteJsonText(c.json)), c.bytes);
    }
}

// After EndObject, Read returns false and the token is None. A second Read stays false and
// Incomplete stays false. Position 16 is the document's length, so nothing beyond it is consumed.
TEST(BSONReader, DeliversTokensAndEndsWithFalse)
{
    TBytesStream stream(Hex("10 00 00 00 01 61 00 00 00 00 00 00 00 F0 3F 00"));
    TBsonReader reader(&stream);
    std::vector<std::string> tokens;
    while (reader.Read()) tokens.push_back(Describe(reader));
    EXPECT_EQ(tokens, (Tokens{"StartObject", "PropertyName a", "Float 1", "EndObject"}));
    EXPECT_EQ(reader.TokenType(), TJsonToken::None);
    EXPECT_FALSE(reader.Read()) << "stays at the end";
    EXPECT_FALSE(reader.Incomplete());
    EXPECT_EQ(stream.Position(), 16);
}

// Read as an array, the object root arrives as StartArray and its PropertyName tokens are not
// delivered. The nested array is read as it is.
TEST(BSONReader, RootAsArrayDropsTheNames)
{
    const TReadResult r = ReadAll(Hex("14 00 00 00 04 62 00 0C 00 00 00 08 30 00 01 0A 31 00 00 00"), true);
    EXPECT_EQ(r.Tokens, (Tokens{"StartArray", "StartArray", "Boolean true", "Null", "EndArray", "EndArray"}));
    EXPECT_FALSE(r.Incomplete);
}

// An int64 written through the token writer reads as Integer, but the same number written from the
// object model becomes a double and reads as Float.
TEST(BSONReader, IntegersKeepTheirKindOnlyThroughTheTokenWriter)
{
    const Bytes tokens = WriteBsonTokens([](TBsonWriter& w) {
        w.WriteStartObject();
        w.WritePropertyName("n");
        w.WriteValue(int64_t(7));
        w.WriteEndObject();
    });
    EXPECT_EQ(ReadAll(tokens).Tokens, (Tokens{"StartObject", "PropertyName n", "Integer 7", "EndObject"}));
    EXPECT_EQ(ReadAll(WriteJsonText(R"({"n": 7})")).Tokens,
              (Tokens{"StartObject", "PropertyName n", "Float 7", "EndObject"}));
}

TEST(BSONReader, DateTimesKeepWholeSeconds)
{
    using namespace std::chrono;
    // 1'700'000'000'500 ms; the writer stores 1'700'000'000'000 and drops the 500.
    const TJsonDateTime when{milliseconds(1'700'000'000'500)};
    const Bytes bytes = WriteBsonTokens([&](TBsonWriter& w) {
        w.WriteStartArray();
        w.WriteValue(when);
        // -1500 ms is stored as -1000, cut toward zero rather than down to -2000.
        w.WriteValue(TJsonDateTime{milliseconds(-1'500)});
        w.WriteEndArray();
    });
    // Stored as whole seconds in milliseconds; read back without the 500 ms.
    EXPECT_EQ(HexOf(std::span(bytes).subspan(7, 8)), "00 68 E5 CF 8B 01 00 00");
    // Before 1970 the milliseconds are dropped toward zero too.
    EXPECT_EQ(HexOf(std::span(bytes).subspan(18, 8)), "18 FC FF FF FF FF FF FF");
    // The token reads back the stored whole seconds, in milliseconds.
    EXPECT_EQ(ReadAll(bytes, true).Tokens,
              (Tokens{"StartArray", "Date 1700000000000", "Date -1000", "EndArray"}));
    // A stored value with milliseconds also reads as whole seconds, toward zero.
    struct Case {
        const char* stored;
        const char* read;
    } cases[] = {
        {"F4 01 00 00 00 00 00 00", "Date 0"},                    // 500
        {"0C FE FF FF FF FF FF FF", "Date 0"},                    // -500
        {"24 FA FF FF FF FF FF FF", "Date -1000"},                // -1500
        {"18 FC FF FF FF FF FF FF", "Date -1000"},                // -1000
        {"00 00 00 00 00 00 00 80", "Date -9223372036854775000"}, // the earliest count there is
        {"FF FF FF FF FF FF FF 7F", "Date 9223372036854775000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Wraps the stored value as element "0" of type 0x09 in a 16-byte document read as an
        // array.
        EXPECT_EQ(ReadAll(Hex(std::string("10 00 00 00 09 30 00 ") + c.stored + " 00"), true).Tokens,
                  (Tokens{"StartArray", c.read, "EndArray"}));
    }
}

// Every element type the writer writes reads back as the value written.
TEST(BSONReader, EveryElementTypeReadsBackWhatWasWritten)
{
    TJsonOid oid;
    // Object id bytes A0 to AB, so each of the twelve positions can be seen in the text.
    for (int i = 0; i < 12; ++i) oid.Bytes[i] = static_cast<uint8_t>(0xA0 + i);
    const Bytes blob{0x00, 0xFF, 0x10};
    TGUID guid;
    // The GUID reads back as subtype 4 with D1, D2 and D3 in little-endian byte order (04 03 02
    // 01, 06 05, 08 07) and D4 as given.
    guid.D1 = 0x01020304;
    guid.D2 = 0x0506;
    guid.D3 = 0x0708;
    for (int i = 0; i < 8; ++i) guid.D4[i] = static_cast<uint8_t>(0x09 + i);

    struct Case {
        const char* name;
        std::function<void(TBsonWriter&)> write;
        std::string read;
        uint8_t type;
    } cases[] = {
        {"double", [](TBsonWriter& w) { w.WriteValue(-0.125); }, "Float -0.125", 0x01},
        {"single", [](TBsonWriter& w) { w.WriteValue(0.5f); }, "Float 0.5", 0x01},
        {"string", [](TBsonWriter& w) { w.WriteValue(std::string("h\0i", 3)); }, std::string("String h\0i", 10), 0x02},
        {"character", [](TBsonWriter& w) { w.WriteValue('c'); }, "String c", 0x02},
        {"binary", [&](TBsonWriter& w) { w.WriteValue(blob, TJsonBinaryType::Generic); }, "Bytes 0:00 FF 10", 0x05},
        {"user binary", [&](TBsonWriter& w) { w.WriteValue(blob, TJsonBinaryType::UserDefined); },
         "Bytes 128:00 FF 10", 0x05},
        {"old binary", [&](TBsonWriter& w) { w.WriteValue(blob, TJsonBinaryType::BinaryOld); },
         "Bytes 2:00 FF 10", 0x05},
        {"guid", [&](TBsonWriter& w) { w.WriteValue(guid); },
         "Bytes 4:04 03 02 01 06 05 08 07 09 0A 0B 0C 0D 0E 0F 10", 0x05},
        {"undefined", [](TBsonWriter& w) { w.WriteUndefined(); }, "Undefined", 0x06},
        {"object id", [&](TBsonWriter& w) { w.WriteValue(oid); }, "Oid A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB", 0x07},
        {"true", [](TBsonWriter& w) { w.WriteValue(true); }, "Boolean true", 0x08},
        {"false", [](TBsonWriter& w) { w.WriteValue(false); }, "Boolean false", 0x08},
        {"date", [](TBsonWriter& w) { w.WriteValue(TJsonDateTime{std::chrono::seconds(86400)}); }, "Date 86400000",
         0x09},
        {"null", [](TBsonWriter& w) { w.WriteNull(); }, "Null", 0x0A},
        {"regex", [](TBsonWriter& w) { w.WriteValue(TJsonRegEx{"^a+$", "im"}); }, "RegEx /^a+$/im", 0x0B},
        {"db pointer", [&](TBsonWriter& w) { w.WriteValue(TJsonDBRef{"coll", oid}); },
         "DBRef coll A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB", 0x0C},
        {"code", [](TBsonWriter& w) { w.WriteCode("f()"); }, "String f()", 0x0D},
        {"code with scope", [](TBsonWriter& w) { w.WriteValue(TJsonCodeWScope{"x+y", {{"x", "1"}, {"y", "two"}}}); },
         "CodeWScope x+y x=1 y=two", 0x0F},
        {"empty scope", [](TBsonWriter& w) { w.WriteValue(TJsonCodeWScope{"", {}}); }, "CodeWScope ", 0x0F},
        {"int32", [](TBsonWriter& w) { w.WriteValue(int32_t(-5)); }, "Integer -5", 0x10},
        {"byte", [](TBsonWriter& w) { w.WriteValue(uint8_t(200)); }, "Integer 200", 0x10},
        {"cardinal", [](TBsonWriter& w) { w.WriteValue(uint32_t(0xFFFFFFFE)); }, "Integer -2", 0x10},
        {"int64", [](TBsonWriter& w) { w.WriteValue(int64_t(-1) << 40); }, "Integer -1099511627776", 0x12},
        {"uint64", [](TBsonWriter& w) { w.WriteValue(uint64_t(1) << 63); }, "Integer -9223372036854775808", 0x12},
        {"max key", [](TBsonWriter& w) { w.WriteMaxKey(); }, "MaxKey", 0x7F},
        {"min key", [](TBsonWriter& w) { w.WriteMinKey(); }, "MinKey", 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The value is followed by another element, so a reader that takes too many or too few
        // bytes for it misreads "after".
        const Bytes bytes = WriteBsonTokens([&](TBsonWriter& w) {
            w.WriteStartObject();
            w.WritePropertyName("v");
            c.write(w);
            w.WritePropertyName("after");
            w.WriteValue(int32_t(1));
            w.WriteEndObject();
        });
        ASSERT_GT(bytes.size(), 5u);
        // bytes[4] is the type byte of the first element, right after the four-byte length.
        EXPECT_EQ(bytes[4], c.type);
        EXPECT_EQ(ReadAll(bytes).Tokens,
                  (Tokens{"StartObject", "PropertyName v", c.read, "PropertyName after", "Integer 1", "EndObject"}));
    }
}

TEST(BSONReader, SymbolsAndTimestampsReadAsStringsAndIntegers)
{
    // A symbol (0x0E) followed by a timestamp (0x11). The timestamp's low word 1 and high word 2
    // read as one little-endian int64: 2 * 2^32 + 1 = 8589934593.
    const TReadResult r =
        ReadAll(Hex("1A 00 00 00 0E 73 00 03 00 00 00 61 62 00 11 74 00 01 00 00 00 02 00 00 00 00"));
    EXPECT_EQ(r.Tokens, (Tokens{"StartObject", "PropertyName s", "String ab", "PropertyName t", "Integer 8589934593",
                                "EndObject"}));
}

TEST(BSONReader, NestedContainersAndSkip)
{
    const Bytes bytes = WriteJsonText(R"({"a": {"x": [1, {"y": "z"}], "s": "long text"}, "b": true, "c": "str"})");
    EXPECT_EQ(ReadAll(bytes).Tokens,
              (Tokens{"StartObject", "PropertyName a", "StartObject", "PropertyName x", "StartArray", "Float 1",
                      "StartObject", "PropertyName y", "String z", "EndObject", "EndArray", "PropertyName s",
                      "String long text", "EndObject", "PropertyName b", "Boolean true", "PropertyName c",
                      "String str", "EndObject"}));

    TBytesStream stream(bytes);
    TBsonReader reader(&stream);
    ASSERT_TRUE(reader.Read());
    ASSERT_TRUE(reader.Read());
    ASSERT_EQ(Describe(reader), "PropertyName a");
    // Skip on a name whose value is a container moves to that container's EndObject, so the depth
    // is back to the root's.
    reader.Skip();
    EXPECT_EQ(reader.TokenType(), TJsonToken::EndObject);
    EXPECT_EQ(reader.Depth(), 1);
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(Describe(reader), "PropertyName b");
    // Skip on a name whose value is a single value stops on that value, not past it.
    reader.Skip();
    EXPECT_EQ(Describe(reader), "Boolean true");
    ASSERT_TRUE(reader.Read());
    reader.Skip();
    EXPECT_EQ(Describe(reader), "String str");
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(reader.TokenType(), TJsonToken::EndObject);
    // After the root's EndObject no further token is read.
    EXPECT_FALSE(reader.Read());
}

namespace {

// Compares by double value, so different texts of the same double count as equal, and so do 0 and
// -0.
bool SameNumber(const TJSONValue& a, const TJSONValue& b)
{
    return a.As<TJSONNumber>().AsDouble() == b.As<TJSONNumber>().AsDouble();
}

// The first difference between two values, or "" when they are equal (numbers as values).
std::string Difference(const TJSONValue& a, const TJSONValue& b, const std::string& path)
{
    if (a.Kind() != b.Kind()) return path + ": " + a.ClassName() + " vs " + b.ClassName();
    switch (a.Kind()) {
    case TJSONValue::TKind::Number: return SameNumber(a, b) ? "" : path + ": " + a.Value() + " vs " + b.Value();
    case TJSONValue::TKind::String: return a.Value() == b.Value() ? "" : path + ": " + a.Value() + " vs " + b.Value();
    case TJSONValue::TKind::Array: {
        const auto& x = a.As<TJSONArray>();
        const auto& y = b.As<TJSONArray>();
        if (x.Count() != y.Count()) return path + ": array sizes differ";
        for (int i = 0; i < x.Count(); ++i)
            if (auto d = Difference(*x.Items(i), *y.Items(i), path + "[" + std::to_string(i) + "]"); !d.empty())
                return d;
        return "";
    }
    case TJSONValue::TKind::Object: {
        const auto& x = a.As<TJSONObject>();
        const auto& y = b.As<TJSONObject>();
        if (x.Count() != y.Count()) return path + ": object sizes differ";
        for (int i = 0; i < x.Count(); ++i) {
            if (x.Pairs(i).Name() != y.Pairs(i).Name()) return path + ": name " + std::string(x.Pairs(i).Name());
            if (auto d = Difference(*x.Pairs(i).JsonValue(), *y.Pairs(i).JsonValue(), path + "." + std::string(x.Pairs(i).Name()));
                !d.empty())
                return d;
        }
        return "";
    }
    default: return "";
    }
}

// Builds the model through the token path and expects the whole document to be read and the root
// closed.
std::unique_ptr<TJSONValue> ReadObjectModel(const Bytes& bytes)
{
    TBytesStream stream(bytes);
    TBsonReader reader(&stream);
    TJsonObjectWriter builder;
    while (reader.Read()) builder.WriteToken(reader);
    EXPECT_FALSE(reader.Incomplete());
    EXPECT_TRUE(builder.Complete());
    return builder.ExtractRoot();
}

} // namespace

TEST(BSONWriter, ObjectModelOfEveryKindReadsBackEqual)
{
    // Numbers are compared as doubles, so -0 against 0, or 9007199254740993 rounded to a double on
    // both sides, still counts as equal.
    const std::string json = R"({
        "null": null, "true": true, "false": false,
        "numbers": [0, -0, 1, -17, 2147483648, 9007199254740993, 0.1, 1.5e-7, -2.25E+300, 123456789.123456789],
        "strings": ["", "plain", "tab\tand \"quotes\"", "nul\u0000inside", "\u00e9\u4e2d\ud83d\ude00"],
        "empty object": {}, "empty array": [],
        "nested": {"deeper": [[{"a": [null]}]], "Type": "x", "Type": "repeated name"},
        "": "empty name"
    })";
    const auto original = TJSONObject::ParseJSONObject(json);
    TBytesStream stream;
    {
        TKorvaneBSONWriter writer(&stream);
        writer.WriteJsonObject(original.get());
    }
    const auto copy = ReadObjectModel(stream.Bytes());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Difference(*original, *copy, "$"), "");
    // Doubles come back in their shortest exact text.
    EXPECT_EQ(copy->As<TJSONObject>().GetValue("numbers")->As<TJSONArray>().Items(6)->Value(), "0.1");
}

TEST(BSONWriter, NumberTextsThatReadAsNothingRaise)
{
    TBytesStream stream;
    TKorvaneBSONWriter writer(&stream);
    TJSONObject object;
    // The text 1e400 is beyond the largest double, so writing it raises.
    object.AddPair("n", TJSONNumber::FromText("1e400"));
    EXPECT_EQ(MessageOf([&] { writer.WriteJsonObject(&object); }), "failed to read number value");
    // A null value is refused with its own message.
    EXPECT_EQ(MessageOf([&] { writer.WriteJsonValue(nullptr); }), "unexpected json value type \"nil\" found");
}

TEST(BSONWriter, EveryNumberTheJSONReaderTakesWritesAsTheDoubleItReadsAs)
{
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0.000001e-999999", 0.0},
        {"-0", -0.0},
        {"-0.0e5", -0.0},
        {"0", 0.0},
        {"4.9e-324", std::numeric_limits<double>::denorm_min()},
        {"-2.4703282292062328e-324", -std::numeric_limits<double>::denorm_min()},
        {"2.4703282292062327e-324", 0.0}, // just below half the smallest: rounds to zero
        {"2.2250738585072009e-308", 2.2250738585072009e-308},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"-1.7976931348623158e308", -std::numeric_limits<double>::max()},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"0.1", 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string json = std::string(R"({"n": )") + c.text + "}";
        ASSERT_NO_THROW(TJSONObject::ParseJSONObject(json));
        const Bytes bytes = WriteJsonText(json);
        // {"n": x} is always 16 bytes: length, type 0x01, "n" and its terminator, the double, and
        // the terminator.
        ASSERT_EQ(bytes.size(), 16u);
        EXPECT_EQ(bytes[4], 0x01);
        uint64_t bits = 0;
        // The double's eight bytes start at offset 7 and must match the expected value bit for
        // bit, so a sign of zero counts.
        std::memcpy(&bits, bytes.data() + 7, 8);
        EXPECT_EQ(bits, std::bit_cast<uint64_t>(c.value)) << std::bit_cast<double>(bits);
    }
    // Beyond the largest double: the JSON reader refuses what no fraction
    // can bring back; what it keeps, the writer refuses.
    EXPECT_THROW(TJSONObject::ParseJSONObject(R"({"n": 1e400})"), EJSONException);
    // These texts parse but exceed the largest double, so the writer refuses them.
    for (const char* text : {"9e308", "-1.8e308", "17976931348623159e292"}) {
        SCOPED_TRACE(text);
        const std::string json = std::string(R"({"n": )") + text + "}";
        ASSERT_NO_THROW(TJSONObject::ParseJSONObject(json));
        EXPECT_EQ(MessageOf([&] { WriteJsonText(json); }), "failed to read number value");
    }
}

TEST(BSONReader, CodeWithScopeKeepsEveryPrimitiveScopeValueAsText)
{
    struct Case {
        const char* name;
        uint8_t type;
        const char* value; // the value's bytes
        const char* text;
    } cases[] = {
        {"double", 0x01, "00 00 00 00 00 00 F8 BF", "-1.5"},
        {"string", 0x02, "03 00 00 00 C3 A9 00", "\xC3\xA9"},
        {"code", 0x0D, "02 00 00 00 66 00", "f"},
        {"symbol", 0x0E, "02 00 00 00 73 00", "s"},
        {"binary", 0x05, "03 00 00 00 80 00 FF 10", "00ff10"},
        {"undefined", 0x06, "", "undefined"},
        {"true", 0x08, "01", "true"},
        {"false", 0x08, "00", "false"},
        {"date", 0x09, "24 FA FF FF FF FF FF FF", "-1000"},
        {"null", 0x0A, "", "null"},
        {"int32", 0x10, "FE FF FF FF", "-2"},
        {"timestamp", 0x11, "01 00 00 00 02 00 00 00", "8589934593"},
        {"int64", 0x12, "00 00 00 00 00 00 00 80", "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // { "c": code "x" with scope { "k": value, "s": "t" } }
        const Bytes value = Hex(c.value);
        // Scope document: a length placeholder, the element type and the name "k", then the
        // value's bytes.
        Bytes scope = {0, 0, 0, 0, c.type, 'k', 0};
        scope.insert(scope.end(), value.begin(), value.end());
        // Then a string element "s" with value "t", and the scope's terminator, before the scope
        // length is patched into its first four bytes.
        for (uint8_t b : Hex("02 73 00 02 00 00 00 74 00 00")) scope.push_back(b);
        const int32_t scopeSize = int32_t(scope.size());
        std::memcpy(scope.data(), &scopeSize, 4);
        // Code-with-scope value: a total-length placeholder, the code "x" with its string length
        // 2, then the scope document.
        Bytes code = {0, 0, 0, 0, 2, 0, 0, 0, 'x', 0};
        code.insert(code.end(), scope.begin(), scope.end());
        const int32_t codeSize = int32_t(code.size());
        std::memcpy(code.data(), &codeSize, 4);
        // Outer document: a length placeholder, type 0x0F and the name "c", then the code value
        // and the document terminator.
        Bytes doc = {0, 0, 0, 0, 0x0F, 'c', 0};
        doc.insert(doc.end(), code.begin(), code.end());
        doc.push_back(0);
        const int32_t docSize = int32_t(doc.size());
        std::memcpy(doc.data(), &docSize, 4);

        // Scope values arrive as text. The binary case is expected as "00ff10", the bytes in
        // lowercase hex without their subtype, and the timestamp as its whole int64.
        const Tokens expected{"StartObject", "PropertyName c", std::string("CodeWScope x k=") + c.text + " s=t",
                              "EndObject"};
        EXPECT_EQ(ReadAll(doc).Tokens, expected);
        // Written back through the token writer, it reads the same.
        TBytesStream in(doc), out;
        {
            TBsonReader reader(&in);
            TBsonWriter writer(&out);
            while (reader.Read()) writer.WriteToken(reader);
        }
        // Writing the tokens back and reading them again must give the same texts, so the writer
        // rebuilds a scope that the reader accepts.
        EXPECT_EQ(ReadAll(out.Bytes()).Tokens, expected);
    }
}

// Valid cases of the public BSON test corpus for the element types the
// reader supports, with the tokens they read as.
TEST(BSONReader, CorpusValidCasesDecode)
{
    struct Case {
        const char* description;
        const char* bson;
        Tokens tokens; // between StartObject and EndObject
    } cases[] = {
        {"double +1.0", "10000000016400000000000000F03F00", {"PropertyName d", "Float 1"}},
        {"double -1.0", "10000000016400000000000000F0BF00", {"PropertyName d", "Float -1"}},
        {"double +1.0001220703125", "10000000016400000000008000F03F00", {"PropertyName d", "Float 1.0001220703125"}},
        {"double 1.2345678921232E+18", "100000000164002a1bf5f41022b14300",
         {"PropertyName d", "Float 1234567892123200000"}},
        {"double -0.0", "10000000016400000000000000008000", {"PropertyName d", "Float -0"}},
        {"double NaN", "10000000016400000000000000F87F00", {"PropertyName d", "Float nan"}},
        {"double -Inf", "10000000016400000000000000F0FF00", {"PropertyName d", "Float -inf"}},
        {"string empty", "0D000000026100010000000000", {"PropertyName a", "String "}},
        {"string multi-character", "190000000261000D0000006162616261626162616261620000",
         {"PropertyName a", "String abababababab"}},
        {"string two-byte UTF-8", "190000000261000D000000C3A9C3A9C3A9C3A9C3A9C3A90000",
         {"PropertyName a", "String \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}},
        {"string embedded nulls", "190000000261000D0000006162006261620062616261620000",
         {"PropertyName a", std::string("String ab\0bab\0babab", 19)}},
        {"document empty", "0D000000037800050000000000", {"PropertyName x", "StartObject", "EndObject"}},
        {"document empty-string key", "150000000378000D00000002000200000062000000",
         {"PropertyName x", "StartObject", "PropertyName ", "String b", "EndObject"}},
        {"array single element", "140000000461000C0000001030000A0000000000",
         {"PropertyName a", "StartArray", "Integer 10", "EndArray"}},
        {"binary subtype 0x00", "0F0000000578000200000000FFFF00", {"PropertyName x", "Bytes 0:FF FF"}},
        {"binary subtype 0x02", "13000000056100060000000202000000FFFF00", {"PropertyName a", "Bytes 2:FF FF"}},
        {"binary subtype 0x80", "0F0000000578000200000080FFFF00", {"PropertyName x", "Bytes 128:FF FF"}},
        {"undefined", "0800000006610000", {"PropertyName a", "Undefined"}},
        {"oid random", "1400000007610056E1FC72E0C917E9C471416100",
         {"PropertyName a", "Oid 56 E1 FC 72 E0 C9 17 E9 C4 71 41 61"}},
        {"boolean true", "090000000862000100", {"PropertyName b", "Boolean true"}},
        {"boolean false", "090000000862000000", {"PropertyName b", "Boolean false"}},
        {"datetime epoch", "10000000096100000000000000000000", {"PropertyName a", "Date 0"}},
        {"datetime positive ms", "10000000096100C5D8D6CC3B01000000", {"PropertyName a", "Date 1356351330000"}},
        {"datetime negative", "10000000096100C33CE7B9BDFFFFFF00", {"PropertyName a", "Date -284643869000"}},
        {"datetime Y10K", "1000000009610000DC1FD277E6000000", {"PropertyName a", "Date 253402300800000"}},
        {"null", "080000000A610000", {"PropertyName a", "Null"}},
        {"regex with options", "0F0000000B610061626300696D0000", {"PropertyName a", "RegEx /abc/im"}},
        {"dbpointer", "1A0000000C610002000000620056E1FC72E0C917E9C471416100",
         {"PropertyName a", "DBRef b 56 E1 FC 72 E0 C9 17 E9 C4 71 41 61"}},
        {"code empty", "0D0000000D6100010000000000", {"PropertyName a", "String "}},
        {"symbol", "0E0000000E610002000000620000", {"PropertyName a", "String b"}},
        {"code with scope, empty", "160000000F61000E0000000100000000050000000000",
         {"PropertyName a", "CodeWScope "}},
        {"code with scope, int32 in scope", "210000000F6100190000000500000061626364000C000000107800010000000000",
         {"PropertyName a", "CodeWScope abcd x=1"}},
        {"code with scope, unicode and embedded null", "1A0000000F61001200000005000000C3A9006400050000000000",
         {"PropertyName a", std::string("CodeWScope \xC3\xA9\0d", 15)}},
        {"int32 min", "0C0000001069000000008000", {"PropertyName i", "Integer -2147483648"}},
        {"int32 max", "0C000000106900FFFFFF7F00", {"PropertyName i", "Integer 2147483647"}},
        {"timestamp", "100000001161002A00000015CD5B0700", {"PropertyName a", "Integer 530242871224172586"}},
        {"int64 min", "10000000126100000000000000008000", {"PropertyName a", "Integer -9223372036854775808"}},
        {"int64 max", "10000000126100FFFFFFFFFFFFFF7F00", {"PropertyName a", "Integer 9223372036854775807"}},
        {"minkey", "08000000FF610000", {"PropertyName a", "MinKey"}},
        {"maxkey", "080000007F610000", {"PropertyName a", "MaxKey"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // The corpus lists only the tokens inside the root, so the root's start and end are added
        // around them.
        Tokens expected{"StartObject"};
        expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
        expected.push_back("EndObject");
        const Bytes bytes = Hex(c.bson);
        const TReadResult r = ReadAll(bytes);
        EXPECT_EQ(r.Tokens, expected);
        EXPECT_FALSE(r.Incomplete);
        // Written back through the token writer, it reads the same.
        TBytesStream in(bytes), out;
        {
            TBsonReader reader(&in);
            TBsonWriter writer(&out);
            while (reader.Read()) writer.WriteToken(reader);
        }
        // The bytes written back through the token writer need not equal the corpus bytes; they
        // only have to read as the same tokens.
        EXPECT_EQ(ReadAll(out.Bytes()).Tokens, expected);
    }
}

// WriteRawJsonValue writes a value's bytes with no type or name. 2 gives an eight-byte double,
// true 01, false 00, null nothing, and "ab" a length-prefixed string: 4 + 8 + 1 + 1 + 7 + 1 = 22
// bytes, 0x16.
TEST(BSONWriter, RawValuesWriteOnlyTheirBytes)
{
    TJSONArray values;
    values.Add(TJSONNumber::FromText("2"));
    values.Add(std::make_unique<TJSONTrue>());
    values.Add(std::make_unique<TJSONFalse>());
    values.Add(std::make_unique<TJSONNull>());
    values.Add("ab");
    TBytesStream stream;
    {
        TKorvaneBSONWriter writer(&stream);
        writer.WriteStartObject();
        for (const auto& v : values) writer.WriteRawJsonValue(v.get());
        // Arrays and objects are refused, and nothing of them reaches the stream, since the byte
        // count above still adds up.
        EXPECT_EQ(MessageOf([&] { writer.WriteRawJsonValue(&values); }), "raw bson for json-array not supported");
        TJSONObject object;
        EXPECT_EQ(MessageOf([&] { writer.WriteRawJsonValue(&object); }), "raw bson for json-object not supported");
        writer.WriteEndObject();
    }
    EXPECT_EQ(HexOf(stream.Bytes()), "16 00 00 00 00 00 00 00 00 00 00 40 01 00 03 00 00 00 61 62 00 00");
}

TEST(BSONWriter, EmptyValuesAreLeftOutWhenAskedTo)
{
    // With Empty, empty values stay. With Null, the empty string and empty binary are left out,
    // and "x" becomes element "0", so names count only the elements written.
    for (auto handling : {TJsonEmptyValueHandling::Empty, TJsonEmptyValueHandling::Null}) {
        const Bytes bytes = WriteBsonTokens([&](TBsonWriter& w) {
            w.SetEmptyValueHandling(handling);
            w.WriteStartArray();
            w.WriteValue("");
            w.WriteValue(std::span<const uint8_t>(), TJsonBinaryType::Generic);
            w.WriteValue("x");
            w.WriteEndArray();
        });
        if (handling == TJsonEmptyValueHandling::Empty)
            EXPECT_EQ(ReadAll(bytes, true).Tokens, (Tokens{"StartArray", "String ", "Bytes 0:", "String x", "EndArray"}));
        else
            EXPECT_EQ(HexOf(bytes), "0E 00 00 00 02 30 00 02 00 00 00 78 00 00");
    }
}

TEST(BSONWriter, RefusesWhatBSONCannotHold)
{
    struct Case {
        const char* name;
        std::function<void(TBsonWriter&)> write;
        const char* message;
    } cases[] = {
        {"comment", [](TBsonWriter& w) { w.WriteComment("c"); }, "JSON-Kommentar kann nicht als BSON geschrieben werden"},
        {"constructor", [](TBsonWriter& w) { w.WriteStartConstructor("Date"); },
         "JSON-Konstruktor kann nicht als BSON geschrieben werden"},
        {"raw", [](TBsonWriter& w) { w.WriteRaw("1"); }, "Roh-JSON kann nicht als BSON geschrieben werden"},
        {"raw value", [](TBsonWriter& w) { w.WriteRawValue("1"); }, "Roh-JSON kann nicht als BSON geschrieben werden"},
        {"name with a zero", [](TBsonWriter& w) { w.WritePropertyName(std::string("a\0b", 3)); },
         "A BSON name cannot hold a zero character"},
        {"regex with a zero", [](TBsonWriter& w) { w.WritePropertyName("r"); w.WriteValue(TJsonRegEx{std::string("a\0", 2), ""}); },
         "A BSON regular expression cannot hold a zero character"},
        {"value without a name", [](TBsonWriter& w) { w.WriteValue(1.0); },
         "Token Float in state ObjectStart would result in an invalid JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBytesStream stream;
        TBsonWriter writer(&stream);
        writer.WriteStartObject();
        // The writer has a root object open, so each refusal is about the value or name itself,
        // not a missing container.
        EXPECT_EQ(MessageOf<EJsonWriterException>([&] { c.write(writer); }), c.message);
    }
    TBytesStream stream;
    TBsonWriter writer(&stream);
    // A value with no container around it is refused before any byte reaches the stream.
    EXPECT_EQ(MessageOf<EJsonWriterException>([&] { writer.WriteValue(1.0); }),
              "A BSON value needs an object or an array around it");
    EXPECT_EQ(stream.Size(), 0);
}

TEST(BSONWriter, NestingBeyondTheBoundRaises)
{
    TBytesStream stream;
    TBsonWriter writer(&stream);
    // BsonMaxDepth open arrays, the root included, are accepted; the next one raises.
    for (int i = 0; i < BsonMaxDepth; ++i) writer.WriteStartArray();
    EXPECT_EQ(MessageOf<EJsonWriterException>([&] { writer.WriteStartArray(); }), "BSON nesting deeper than 1000 levels");
}

TEST(BSONWriter, FlushCompletesTheDocumentSoFarAndWritingGoesOn)
{
    TBytesStream stream;
    TBsonWriter writer(&stream);
    writer.WriteStartObject();
    writer.WritePropertyName("a");
    writer.WriteStartObject();
    writer.WritePropertyName("b");
    writer.WriteValue(int32_t(1));
    writer.WritePropertyName("c");
    // Flush writes the document closed so far and gives the pending name "c" a Null. The writing
    // that follows replaces those provisional bytes.
    writer.Flush();
    EXPECT_EQ(ReadAll(stream.Bytes()).Tokens,
              (Tokens{"StartObject", "PropertyName a", "StartObject", "PropertyName b", "Integer 1", "PropertyName c",
                      "Null", "EndObject", "EndObject"}));
    writer.WriteValue("text");
    writer.WriteEndObject();
    writer.WritePropertyName("d");
    writer.WriteValue(false);
    writer.WriteEndObject();
    const TReadResult r = ReadAll(stream.Bytes());
    EXPECT_EQ(r.Tokens, (Tokens{"StartObject", "PropertyName a", "StartObject", "PropertyName b", "Integer 1",
                                "PropertyName c", "String text", "EndObject", "PropertyName d", "Boolean false",
                                "EndObject"}));
    // The length prefix must equal the stream's size, so a single document remains with no flushed
    // leftovers.
    EXPECT_EQ(stream.Size(), stream.Bytes()[0]) << "no provisional bytes are left behind";
}

TEST(BSONWriter, DestructionEndsOpenContainers)
{
    // The writer is destroyed with two containers open and a name pending; reading shows the name
    // given Null and every container closed.
    const Bytes bytes = WriteBsonTokens([](TBsonWriter& w) {
        w.WriteStartObject();
        w.WritePropertyName("list");
        w.WriteStartArray();
        w.WriteValue(int32_t(3));
        w.WriteStartObject();
        w.WritePropertyName("pending");
    });
    EXPECT_EQ(ReadAll(bytes).Tokens,
              (Tokens{"StartObject", "PropertyName list", "StartArray", "Integer 3", "StartObject",
                      "PropertyName pending", "Null", "EndObject", "EndArray", "EndObject"}));
}

TEST(BSONReader, DocumentsFollowingEachOtherInAFile)
{
    TempFolder folder;
    const std::string file = folder.Path("two.bson");
    {
        TFileStream stream(file, fmCreate);
        TKorvaneBSONWriter writer(&stream);
        auto first = TJSONObject::ParseJSONObject(R"({"a": "one"})");
        auto second = TJSONObject::ParseJSONObject(R"({"b": [2]})");
        writer.WriteJsonObject(first.get());
        writer.WriteJsonObject(second.get());
    }
    TFileStream stream(file, fmOpenRead);
    EXPECT_EQ(ReadAll(stream).Tokens, (Tokens{"StartObject", "PropertyName a", "String one", "EndObject"}));
    // {"a": "one"} takes 16 bytes, so the reader stops exactly there and the same stream reads the
    // second document next.
    EXPECT_EQ(stream.Position(), 16) << "the stream stands after the first document";
    EXPECT_EQ(ReadAll(stream).Tokens,
              (Tokens{"StartObject", "PropertyName b", "StartArray", "Float 2", "EndArray", "EndObject"}));
    EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(BSONReader, DataEndingInsideTheDocumentReturnsFalse)
{
    const Bytes blob{1, 2, 3};
    const Bytes whole = WriteBsonTokens([&](TBsonWriter& w) {
        w.WriteStartObject();
        w.WritePropertyName("a");
        w.WriteValue(1.0);
        w.WritePropertyName("s");
        w.WriteValue("text");
        w.WritePropertyName("o");
        w.WriteStartObject();
        w.WritePropertyName("b");
        w.WriteValue(blob, TJsonBinaryType::BinaryOld);
        w.WritePropertyName("c");
        w.WriteValue(TJsonCodeWScope{"c", {{"k", "v"}}});
        w.WritePropertyName("r");
        w.WriteValue(TJsonRegEx{"p", "o"});
        w.WriteEndObject();
        w.WriteEndObject();
    });
    // Cut after the first element: the document never ends.
    const TReadResult cut = ReadAll(Bytes(whole.begin(), whole.begin() + 16));
    EXPECT_EQ(cut.Tokens, (Tokens{"StartObject", "PropertyName a", "Float 1"}));
    EXPECT_TRUE(cut.Incomplete);

    // Every shorter prefix ends the same way: no fault, no end token for the root.
    const Tokens all = ReadAll(whole).Tokens;
    // Every prefix length from 0 up to one byte short of the whole document.
    for (size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        // An exact-size copy, so that reading past it is caught.
        TBytesStream stream(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size)));
        TReadResult r;
        ASSERT_NO_THROW(r = ReadAll(stream));
        EXPECT_TRUE(r.Incomplete);
        ASSERT_LT(r.Tokens.size(), all.size());
        // A prefix gives a leading part of the full read's tokens, with no token the whole read
        // lacks.
        EXPECT_TRUE(std::equal(r.Tokens.begin(), r.Tokens.end(), all.begin()));
    }
}

namespace {

// Containers nested Count deep (the root included), each the element "0" of the one around it.
Bytes NestedArrays(int count)
{
    // The innermost document is empty, 5 bytes. Each level around it adds its length, type 0x04,
    // the name "0" and its terminator, and a closing zero.
    Bytes inner = Hex("05 00 00 00 00");
    for (int i = 1; i < count; ++i) {
        Bytes outer(4);
        outer.insert(outer.end(), {0x04, '0', 0});
        outer.insert(outer.end(), inner.begin(), inner.end());
        outer.push_back(0);
        // The outer length is known only once the inner document is inside, so it is stored
        // afterwards into the four placeholder bytes.
        bson::StoreLE<int32_t>(outer.data(), static_cast<int32_t>(outer.size()));
        inner = std::move(outer);
    }
    return inner;
}

// Reading on to the end is refused with a reader error at AOffset whose
// message is AMessage (any, when empty) followed by that offset.
::testing::AssertionResult RefusedAt(TBsonReader& AReader, int64_t AOffset, std::string_view AMessage = {})
{
    // Reads until Read returns false or raises; reaching the end with no exception is a failure.
    const auto e = RaisedBy<EJsonReaderException>([&] {
        while (AReader.Read()) {
        }
    });
    if (!e) return ::testing::AssertionFailure() << "read to the end";
    const std::string suffix = " (offset " + std::to_string(AOffset) + ")";
    // The offset must match and the message must end with " (offset N)". The full message is
    // compared only when one is given.
    if (e->Offset() != AOffset || !e->Message().ends_with(suffix) ||
        (!AMessage.empty() && e->Message() != std::string(AMessage) + suffix))
        return ::testing::AssertionFailure() << "refused at " << e->Offset() << ": " << e->Message();
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(BSONReader, HostileInputRaisesNamingTheOffset)
{
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
        int64_t offset;
    } cases[] = {
        {"terminator not zero", Hex("10 00 00 00 01 61 00 00 00 00 00 00 00 F0 3F 01"),
         "Unerwartetes Ende des Objekt-Byte-Wertes", 15},
        {"string length 0", Hex("0E 00 00 00 02 73 00 00 00 00 00 61 00 00"), "Invalid BSON string length 0", 7},
        {"string length negative", Hex("0E 00 00 00 02 73 00 FF FF FF FF 61 00 00"), "Invalid BSON string length -1", 7},
        {"string beyond its container", Hex("0E 00 00 00 02 73 00 03 00 00 00 61 00 00"),
         "BSON string length 3 runs past its container", 7},
        {"string without terminator", Hex("0E 00 00 00 02 73 00 02 00 00 00 61 62 00"), "BSON string without terminator",
         12},
        {"string not UTF-8", Hex("0E 00 00 00 02 73 00 02 00 00 00 FF 00 00"), "Invalid UTF-8 in a BSON string", 11},
        {"name without terminator", Hex("09 00 00 00 0A 61 62 63 00"), "BSON text without terminator", 5},
        {"name not UTF-8", Hex("08 00 00 00 0A C0 00 00"), "Invalid UTF-8 in a BSON text", 5},
        {"root length too small", Hex("04 00 00 00"), "BSON document length 4 does not fit its container", 0},
        {"root length short of its content", Hex("0C 00 00 00 01 61 00 00 00 00 00 00 00 F0 3F 00"),
         "BSON value of type 0x01 runs past the end of its container", 7},
        {"nested length beyond its container", Hex("0D 00 00 00 03 6F 00 06 00 00 00 00 00"),
         "BSON document length 6 does not fit its container", 7},
        {"nested length beyond its content", Hex("0E 00 00 00 04 6F 00 06 00 00 00 00 00 00"),
         "Unsupported BSON element type 0x00", 11},
        {"unsupported type", Hex("08 00 00 00 13 61 00 00"), "Unsupported BSON element type 0x13", 4},
        {"binary length negative", Hex("0D 00 00 00 05 62 00 FF FF FF FF 00 00"),
         "BSON binary length -1 does not fit its container", 7},
        {"old binary lengths disagree", Hex("15 00 00 00 05 62 00 08 00 00 00 02 03 00 00 00 01 02 03 04 00"),
         "BSON binary length 8 disagrees with its inner length 3", 7},
        {"old binary without its inner length", Hex("10 00 00 00 05 62 00 03 00 00 00 02 FF FF FF 00"),
         "BSON binary length 3 leaves no room for its inner length", 7},
        {"code with scope holding a document",
         Hex("1F 00 00 00 0F 63 00 17 00 00 00 02 00 00 00 78 00 0D 00 00 00 03 6B 00 05 00 00 00 00 00 00"),
         "Fehler beim Lesen von Code mit Gültigkeitsbereich. Unerwartetes Token: StartObject", 21},
        {"code with scope holding a number past its end",
         Hex("1E 00 00 00 0F 63 00 16 00 00 00 02 00 00 00 78 00 0C 00 00 00 01 6B 00 00 00 00 00 00 00"),
         "BSON value of type 0x01 runs past the end of its container", 24},
        {"code with scope lengths disagree",
         Hex("1B 00 00 00 0F 63 00 13 00 00 00 02 00 00 00 78 00 06 00 00 00 00 00 00 00 00 00"),
         "BSON code with scope length 19 disagrees with its scope length 6", 17},
        {"nesting deeper than the bound", NestedArrays(BsonMaxDepth + 1), "BSON nesting deeper than 1000 levels",
         7 * BsonMaxDepth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBytesStream stream(c.bytes);
        TBsonReader reader(&stream);
        EXPECT_TRUE(RefusedAt(reader, c.offset, c.message));
        // After a fault, Read keeps returning false.
        EXPECT_FALSE(reader.Read()) << "a reader that met a fault reads no further";
    }
    // A bound deep is still read.
    const TReadResult deepest = ReadAll(NestedArrays(BsonMaxDepth), true);
    // Each level gives one start and one end token.
    EXPECT_EQ(deepest.Tokens.size(), 2u * BsonMaxDepth);
    EXPECT_FALSE(deepest.Incomplete);
}

TEST(BSONReader, OffsetsCountFromTheStreamStart)
{
    Bytes bytes = Hex("AA BB CC 10 00 00 00 01 61 00 00 00 00 00 00 00 F0 3F 01");
    TBytesStream stream(bytes);
    stream.SetPosition(3);
    TBsonReader reader(&stream);
    // The reader starts at stream position 3, and the bad terminator is at document offset 15, so
    // it is reported at 3 + 15 = 18.
    EXPECT_TRUE(RefusedAt(reader, 18));
}

TEST(BSONReader, ALengthBeyondTheFileReadsWhatIsThere)
{
    TempFolder folder;
    const std::string file = folder.Path("claims.bson");
    {
        TFileStream stream(file, fmCreate);
        // The length claims 0x7FFFFFF0 bytes while the file holds 15. The reader delivers what is
        // there and reports the document as incomplete instead of raising.
        const Bytes bytes = Hex("F0 FF FF 7F 01 61 00 00 00 00 00 00 00 F0 3F");
        stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    TFileStream stream(file, fmOpenRead);
    const TReadResult r = ReadAll(stream);
    EXPECT_EQ(r.Tokens, (Tokens{"StartObject", "PropertyName a", "Float 1"}));
    EXPECT_TRUE(r.Incomplete);
}

namespace {

// A stream that is not a memory stream, noting the largest read asked of it.
class TCountingStream : public TStream {
public:
    explicit TCountingStream(Bytes bytes) : FBytes(std::move(bytes)) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        LargestRead = std::max(LargestRead, Count);
        // Copies no more than what remains after the position, and nothing once the position is at
        // or past the end.
        const int64_t n = std::clamp<int64_t>(Size() - FPosition, 0, Count);
        if (n > 0) std::memcpy(Buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        // The new position comes from NewPosition with the current position and size.
        return FPosition = NewPosition(Offset, Origin, FPosition, Size());
    }
    int64_t Size() const override { return static_cast<int64_t>(FBytes.size()); }
    void SetSize(int64_t) override {}
    int64_t Position() const override { return FPosition; }

    int64_t LargestRead = 0;

private:
    Bytes FBytes;
    int64_t FPosition = 0;
};

} // namespace

TEST(BSONReader, AsksNoMoreOfAStreamThanItHolds)
{
    // The length claims almost 2 GiB; the stream holds 15 bytes.
    TCountingStream stream(Hex("F0 FF FF 7F 01 61 00 00 00 00 00 00 00 F0 3F"));
    const TReadResult r = ReadAll(stream);
    EXPECT_EQ(r.Tokens, (Tokens{"StartObject", "PropertyName a", "Float 1"}));
    EXPECT_TRUE(r.Incomplete);
    // No single read may ask for more than the stream's 15 bytes, however large the declared
    // length.
    EXPECT_LE(stream.LargestRead, stream.Size());
}
