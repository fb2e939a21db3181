/*
 * Checks that ReadBSONObjectModel, which reads a whole BSON document into the JSON object model in
 * one call, gives the same result as the token path, where TBsonReader tokens feed a
 * TJsonObjectWriter. Documents are built with TBsonWriter through WriteTokens. Both paths run
 * inside Outcome, and Dump flattens each model into one text, so a single string comparison covers
 * values, number texts and their double bits, the bytes consumed, or the exception class and
 * message. The first test runs a table of whole, cut, corrupt and non-JSON documents through both
 * paths. The second shows that the returned root stays usable after its source vector is gone.
 */
#include <gtest/gtest.h>

#include "TestHelpers.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Korvane.BSON.Reader.h"
#include "Korvane.JSON.BSON.h"
#include "Platform.JSON.Tokens.h"
#include "Platform.Streams.h"

using namespace korvane;
using namespace korvane::test;
using Bytes = std::vector<uint8_t>;

namespace {

// Runs the callback against a TBsonWriter on a fresh memory stream. The inner scope destroys the
// writer before Bytes() is taken, so anything the writer completes on destruction is already in
// the result.
Bytes WriteTokens(const std::function<void(TBsonWriter&)>& write)
{
    TBytesStream stream;
    {
        TBsonWriter writer(&stream);
        write(writer);
    }
    return stream.Bytes();
}

// Every value of the model with its kind, every number with its text and
// what AsDouble makes of it, as one text.
void Dump(const TJSONValue& AValue, std::string& AOut)
{
    using K = TJSONValue::TKind;
    switch (AValue.Kind()) {
    case K::Null: AOut += "null"; break;
    case K::True: AOut += "true"; break;
    case K::False: AOut += "false"; break;
    // A number records both its text and the raw bit pattern of AsDouble. This keeps 0.0 and -0.0
    // apart, and a conversion that raises is written into the text instead of ending the test.
    case K::Number: {
        const auto& number = static_cast<const TJSONNumber&>(AValue);
        AOut += "n(" + std::string(number.Text()) + " ";
        try {
            AOut += std::to_string(std::bit_cast<uint64_t>(number.AsDouble()));
        } catch (const Exception& e) {
            AOut += "raises " + e.Message();
        }
        AOut += ")";
        break;
    }
    case K::String: AOut += "s(" + static_cast<const TJSONString&>(AValue).Value() + ")"; break;
    case K::Array:
        AOut += "[";
        // Every item is followed by a comma, the last one included, so "[]" and "[x,]" keep an
        // empty array apart from an array of one item.
        for (const auto& item : static_cast<const TJSONArray&>(AValue)) {
            Dump(*item, AOut);
            AOut += ",";
        }
        AOut += "]";
        break;
    case K::Object:
        AOut += "{";
        // Pairs are dumped in their stored order with their names, so a repeated name shows up
        // twice and a change of order shows up as a difference.
        for (const TJSONPair& pair : static_cast<const TJSONObject&>(AValue)) {
            AOut += std::string(pair.Name()) + ":";
            Dump(*pair.JsonValue(), AOut);
            AOut += ",";
        }
        AOut += "}";
        break;
    }
}

// What a read gives: the model and the bytes it took, "incomplete", or the
// class and message of the exception.
template <typename F>
std::string Outcome(F&& ARead)
{
    // Only the reader and writer exception classes are turned into text, and each gets its own
    // prefix so the class is visible. Any other exception escapes and fails the test.
    try {
        return ARead();
    } catch (const EJsonReaderException& e) {
        return "reader fault: " + e.Message();
    } catch (const EJsonWriterException& e) {
        return "no model: " + e.Message();
    }
}

// The token path: every token written to the object-model token writer.
std::string ThroughTokens(const Bytes& ABytes, bool AAsArray)
{
    return Outcome([&] {
        TBytesStream stream(ABytes);
        TBsonReader reader(&stream, AAsArray);
        TJsonObjectWriter builder;
        while (reader.Read()) builder.WriteToken(reader);
        // If the reader reports that the data ended inside the document, or the builder has not
        // closed its root, the result is "incomplete", the same text ThroughDocument gives for a
        // null root.
        if (reader.Incomplete() || !builder.Complete()) return std::string("incomplete");
        std::string text;
        Dump(*builder.Root(), text);
        // The stream position is the number of bytes consumed. With trailing bytes it must stop at
        // the document's end, not at the end of the data.
        return text + " took " + std::to_string(stream.Position());
    });
}

// Reads the model in one call. A null Root stands for incomplete data and Size for the bytes
// consumed, so the text lines up with the one ThroughTokens builds.
std::string ThroughDocument(const Bytes& ABytes, bool AAsArray)
{
    return Outcome([&] {
        const TKorvaneBSONDocument document = ReadBSONObjectModel(ABytes, AAsArray);
        if (!document.Root) return std::string("incomplete");
        std::string text;
        Dump(*document.Root, text);
        return text + " took " + std::to_string(document.Size);
    });
}

} // namespace

// The object model read at once is the one the token path builds, value for
// value, number texts and their conversions included; and it refuses what
// the token path refuses, with the same exception.
TEST(BSONObjectModel, ReadsAndRefusesAsTheTokenPathDoes)
{
    struct Case {
        const char* Name;
        Bytes Document;
        bool AsArray = false;
    };
    // The smallest positive subnormal double; its shortest text "5e-324" is checked after the
    // table.
    const double subnormal = std::numeric_limits<double>::denorm_min();
    const Bytes nested = WriteTokens([&](TBsonWriter& w) {
        w.WriteStartObject();
        w.WritePropertyName("null");
        w.WriteNull();
        w.WritePropertyName("flags");
        w.WriteStartArray();
        w.WriteValue(true);
        w.WriteValue(false);
        w.WriteEndArray();
        w.WritePropertyName("integers");
        w.WriteStartArray();
        // Covers the int32 bounds, 2^53+1 (which a double cannot hold exactly) and the int64
        // minimum, so both paths must give the same text and conversion where the double is
        // inexact. The int32 value 42 that follows is a different element type.
        for (int64_t v : {int64_t(0), int64_t(-17), int64_t(2147483647), int64_t(-2147483648),
                          int64_t(9007199254740993), std::numeric_limits<int64_t>::min()})
            w.WriteValue(v);
        w.WriteValue(int32_t(42));
        w.WriteEndArray();
        w.WritePropertyName("doubles");
        w.WriteStartArray();
        // Signed zeros, values that need many digits, the largest and smallest normal doubles and
        // both signs of the smallest subnormal.
        for (double v : {0.0, -0.0, 0.1, 1.0, -2.25e300, 1.5e-7, 0.349999994039536, 1e21, 123456789.123456789,
                         std::numeric_limits<double>::max(), std::numeric_limits<double>::min(), subnormal, -subnormal})
            w.WriteValue(v);
        w.WriteEndArray();
        w.WritePropertyName("strings");
        w.WriteStartArray();
        for (const char* s : {"", "plain", "tab\tand \"quotes\"", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"})
            w.WriteValue(std::string_view(s));
        // A ten-byte string with a zero inside, which only a length-prefixed read keeps whole.
        w.WriteValue(std::string_view("nul\0inside", 10));
        w.WriteCode("function() {}");
        w.WriteEndArray();
        // An object under the empty name holds a repeated name and empty containers, so order,
        // duplicates and empty members are all compared.
        w.WritePropertyName("");
        w.WriteStartObject();
        w.WritePropertyName("Type");
        w.WriteValue("x");
        w.WritePropertyName("Type");
        w.WriteValue("repeated name");
        w.WritePropertyName("empty object");
        w.WriteStartObject();
        w.WriteEndObject();
        w.WritePropertyName("empty array");
        w.WriteStartArray();
        w.WriteEndArray();
        w.WriteEndObject();
        w.WriteEndObject();
    });
    // Wraps one value as the single element "v" of an object.
    auto one = [](const std::function<void(TBsonWriter&)>& AValue) {
        return WriteTokens([&](TBsonWriter& w) {
            w.WriteStartObject();
            w.WritePropertyName("v");
            AValue(w);
            w.WriteEndObject();
        });
    };
    // ALevels nested arrays, the root included, with nothing inside the innermost.
    auto deep = [](int ALevels) {
        return WriteTokens([&](TBsonWriter& w) {
            for (int i = 0; i < ALevels; ++i) w.WriteStartArray();
            for (int i = 0; i < ALevels; ++i) w.WriteEndArray();
        });
    };
    // Three bytes after a complete document; the reader should stop at the document's end and
    // leave them alone.
    Bytes trailing = nested;
    trailing.insert(trailing.end(), {1, 2, 3});
    // Only the first half of the document, so the data ends inside it.
    Bytes truncated(nested.begin(), nested.begin() + static_cast<std::ptrdiff_t>(nested.size() / 2));
    Bytes badLength = nested;
    // Sets the low byte of the little-endian length prefix to 0xFF, so the declared length no
    // longer fits the data.
    badLength[0] = 0xFF;
    Bytes badType = one([](TBsonWriter& w) { w.WriteNull(); });
    // Offset 4 is the type byte of the first element, right after the four-byte length; it is
    // replaced with a value that is not an element type.
    badType[4] = 0x42;
    Bytes badUTF8 = one([](TBsonWriter& w) { w.WriteValue("ab"); });
    // The document ends with 'a', 'b', the string terminator and the document terminator, so
    // size-3 is 'b'. It becomes 0xC3, a UTF-8 lead byte followed by a zero instead of a
    // continuation byte.
    badUTF8[badUTF8.size() - 3] = 0xC3;
    // NaN and infinities have no JSON number form; the message for NaN is checked after the table.
    const Bytes nan = one([](TBsonWriter& w) { w.WriteValue(std::numeric_limits<double>::quiet_NaN()); });
    const Bytes infinity = one([](TBsonWriter& w) { w.WriteValue(-std::numeric_limits<double>::infinity()); });

    const Case cases[] = {
        {"every value the model holds", nested},
        {"root read as an array", nested, true},
        {"bytes after the document", trailing},
        {"the data ends inside the document", truncated},
        {"no bytes", {}},
        {"a length past the data", badLength},
        {"an unknown element type", badType},
        {"invalid UTF-8", badUTF8},
        {"NaN", nan},
        {"an infinity", infinity},
        {"a date", one([](TBsonWriter& w) { w.WriteValue(TJsonDateTime(std::chrono::milliseconds(5000))); })},
        {"binary data", one([&](TBsonWriter& w) { w.WriteValue(std::span<const uint8_t>(nested.data(), 3), TJsonBinaryType::Generic); })},
        {"an object id", one([](TBsonWriter& w) { w.WriteValue(TJsonOid{}); })},
        {"a regular expression", one([](TBsonWriter& w) { w.WriteValue(TJsonRegEx{"a+", "i"}); })},
        {"undefined", one([](TBsonWriter& w) { w.WriteUndefined(); })},
        {"a min key", one([](TBsonWriter& w) { w.WriteMinKey(); })},
        {"code with scope", one([](TBsonWriter& w) { w.WriteValue(TJsonCodeWScope{"f()", {{"a", "1"}}}); })},
        {"nesting at the bound", deep(BsonMaxDepth)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The token path is the reference. The whole texts are compared, so the dumped model, the
        // byte count and any exception class and message must all match.
        const std::string expected = ThroughTokens(c.Document, c.AsArray);
        EXPECT_EQ(ThroughDocument(c.Document, c.AsArray), expected);
    }
    // The table covers both ends: whole models and refusals of each kind.
    EXPECT_NE(ThroughDocument(nested, false).find("n(5e-324 "), std::string::npos);
    // The document consumes exactly nested.size() bytes even when three more follow.
    EXPECT_NE(ThroughDocument(trailing, false).find(" took " + std::to_string(nested.size())), std::string::npos);
    // Cut data gives "incomplete", not an exception.
    EXPECT_EQ(ThroughDocument(truncated, false), "incomplete");
    EXPECT_EQ(ThroughDocument(nan, false), "no model: NaN and infinite values have no JSON number form");
}

// The document keeps the bytes its texts refer to: it outlives the vector it
// was read from, and values added by code join it.
TEST(BSONObjectModel, TheDocumentKeepsWhatItsTextsReferTo)
{
    // Declared outside the block so that it outlives both the byte vector and the document it
    // comes from.
    std::unique_ptr<TJSONValue> root;
    {
        Bytes bytes = WriteTokens([](TBsonWriter& w) {
            w.WriteStartObject();
            w.WritePropertyName("a name longer than any inline text");
            w.WriteValue("a string longer than any inline text");
            w.WritePropertyName("n");
            w.WriteValue(0.25);
            w.WriteEndObject();
        });
        // The bytes are moved in, and both the vector and the temporary document are gone by the
        // end of the block. Everything read into the root, including texts that point into the
        // read data, must therefore stay alive with the root alone.
        root = ReadBSONObjectModel(std::move(bytes)).Root;
    }
    ASSERT_NE(root, nullptr);
    auto& object = root->As<TJSONObject>();
    // A pair added by code sits beside pairs that were read from bytes.
    object.AddPair("added", "by code");
    EXPECT_EQ(object.ToJSON(), R"({"a name longer than any inline text":"a string longer than any inline text",)"
                               R"("n":0.25,"added":"by code"})");
    // The number read from the bytes still converts after its source is gone.
    EXPECT_EQ(object.GetValue("n")->As<TJSONNumber>().AsDouble(), 0.25);
}
