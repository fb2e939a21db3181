// Reads the input as a BSON document. Whatever reads without error is written
// back through the token writer and must read again as the same tokens. The
// same bytes read through a stream that hands out a few bytes at a time give
// the same tokens and the same outcome; a rewound reader reads them again;
// skipping a value leaves the reader where the value ends; and a document
// that an object model can hold, written by the object-model writer, reads
// back to an equal model. The object model read at once from the bytes is
// the one the token path builds, text for text, and both refuse alike.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "FuzzSupport.h"
#include "Korvane.BSON.Reader.h"
#include "Korvane.BSON.Writer.h"
#include "Korvane.JSON.BSON.h"
#include "Platform.JSON.Tokens.h"
#include "Platform.JSON.h"
#include "Platform.Streams.h"

using korvane::fuzz::Check;
using korvane::fuzz::Fail;
using korvane::fuzz::TShortReadStream;

using namespace korvane;

namespace {

// One token with its value, comparable.
struct TToken {
    TJsonToken Type;
    std::string Value;
    bool operator==(const TToken&) const = default;
};

std::string Text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TToken Capture(const TJsonReader& r)
{
    TToken t{r.TokenType(), {}};
    switch (r.TokenType()) {
    case TJsonToken::PropertyName:
    case TJsonToken::String: t.Value = std::string(r.AsString()); break;
    case TJsonToken::Integer: t.Value = std::to_string(r.AsInteger()); break;
    case TJsonToken::Float: {
        const double v = r.AsFloat();
        t.Value.assign(reinterpret_cast<const char*>(&v), sizeof(v));
        break;
    }
    case TJsonToken::Boolean: t.Value = r.AsBoolean() ? "1" : "0"; break;
    case TJsonToken::Date: t.Value = std::to_string(r.AsDateTime().time_since_epoch().count()); break;
    case TJsonToken::Bytes: t.Value = std::to_string(static_cast<int>(r.BinaryType())) + ":" + Text(r.AsBytes()); break;
    case TJsonToken::Oid: t.Value = Text(r.AsOid().Bytes); break;
    case TJsonToken::RegEx: t.Value = r.AsRegEx().Expression + '\0' + r.AsRegEx().Options; break;
    case TJsonToken::DBRef: t.Value = r.AsDBRef().Ref + '\0' + Text(r.AsDBRef().Id.Bytes); break;
    case TJsonToken::CodeWScope:
        t.Value = r.AsCodeWScope().Code;
        for (const auto& [name, value] : r.AsCodeWScope().Scope) t.Value += '\0' + name + '\0' + value;
        break;
    default: break;
    }
    return t;
}

// All tokens of a document; false when the reader raised or the data ended
// early (AError then holds the message, empty for data that ended).
bool ReadTokens(TStream& stream, bool asArray, std::vector<TToken>& tokens, TJsonWriter* copy,
                std::string* AError = nullptr)
{
    try {
        TBsonReader reader(&stream, asArray);
        while (reader.Read()) {
            tokens.push_back(Capture(reader));
            if (copy) copy->WriteToken(reader);
        }
        return !reader.Incomplete();
    } catch (const EJsonReaderException& e) {
        if (AError) *AError = e.Message();
        return false;
    }
}

// Reading again after Rewind gives the same tokens.
void CheckRewind(const std::vector<uint8_t>& ABytes, bool asArray, const std::vector<TToken>& AFirst)
{
    TBytesStream stream(ABytes);
    TBsonReader reader(&stream, asArray);
    std::vector<TToken> once, twice;
    while (reader.Read()) once.push_back(Capture(reader));
    reader.Rewind();
    while (reader.Read()) twice.push_back(Capture(reader));
    if (once != AFirst || twice != AFirst) Fail("a rewound reader reads other tokens");
}

// Skip on a property name leaves the reader on the value's last token, at
// the depth of the name; skipping every other name, the document still ends.
void CheckSkip(const std::vector<uint8_t>& ABytes, bool asArray, bool AEveryName)
{
    TBytesStream stream(ABytes);
    TBsonReader reader(&stream, asArray);
    try {
        bool skip = true;
        while (reader.Read()) {
            if (reader.TokenType() != TJsonToken::PropertyName) continue;
            skip = AEveryName || !skip;
            if (!skip) continue;
            const int depth = reader.Depth();
            reader.Skip();
            switch (reader.TokenType()) {
            case TJsonToken::None: return; // the data ended inside the value
            case TJsonToken::StartObject:
            case TJsonToken::StartArray:
            case TJsonToken::PropertyName: Fail("Skip stopped inside the value");
            default: break;
            }
            if (reader.Depth() != depth) Fail("Skip left the reader at another depth");
        }
    } catch (const EJsonReaderException&) {
        // The skipped part is not checked; what follows may still be refused.
    }
}

bool SameDouble(std::string_view a, std::string_view b)
{
    double x = 0, y = 0;
    const auto rx = std::from_chars(a.data(), a.data() + a.size(), x);
    const auto ry = std::from_chars(b.data(), b.data() + b.size(), y);
    return rx.ec == std::errc() && ry.ec == std::errc() && x == y;
}

// What a number converts to, or the message it raises with.
std::string ConversionOf(const TJSONNumber& ANumber)
{
    try {
        char text[32];
        return std::string(text, std::to_chars(text, text + sizeof(text), ANumber.AsDouble()).ptr);
    } catch (const Exception& e) {
        return e.Message();
    }
}

// Equal models: numbers by their value, as the object-model writer writes
// every number as a double, or with AExact by their texts and what they
// convert to.
bool SameModel(const TJSONValue& a, const TJSONValue& b, bool AExact = false)
{
    if (a.Kind() != b.Kind()) return false;
    switch (a.Kind()) {
    case TJSONValue::TKind::Number:
        if (!AExact) return SameDouble(a.Value(), b.Value());
        return a.Value() == b.Value() &&
               ConversionOf(static_cast<const TJSONNumber&>(a)) == ConversionOf(static_cast<const TJSONNumber&>(b));
    case TJSONValue::TKind::String: return a.Value() == b.Value();
    case TJSONValue::TKind::Array: {
        const auto& x = a.As<TJSONArray>();
        const auto& y = b.As<TJSONArray>();
        if (x.Count() != y.Count()) return false;
        for (int i = 0; i < x.Count(); ++i)
            if (!SameModel(*x.Items(i), *y.Items(i), AExact)) return false;
        return true;
    }
    case TJSONValue::TKind::Object: {
        const auto& x = a.As<TJSONObject>();
        const auto& y = b.As<TJSONObject>();
        if (x.Count() != y.Count()) return false;
        for (int i = 0; i < x.Count(); ++i)
            if (x.Pairs(i).Name() != y.Pairs(i).Name() ||
                !SameModel(*x.Pairs(i).JsonValue(), *y.Pairs(i).JsonValue(), AExact))
                return false;
        return true;
    }
    default: return true;
    }
}

// The document as an object model; nullptr when a model cannot hold it (a
// value only BSON has, a number JSON has no text for).
std::unique_ptr<TJSONValue> ReadModel(const std::vector<uint8_t>& ABytes, bool asArray)
{
    TBytesStream stream(ABytes);
    TBsonReader reader(&stream, asArray);
    TJsonObjectWriter builder;
    try {
        while (reader.Read()) builder.WriteToken(reader);
    } catch (const Exception&) {
        return nullptr;
    }
    if (!builder.Complete()) return nullptr;
    return builder.ExtractRoot();
}

// The object-model writer writes the model so that it reads back equal.
void CheckModelWriter(const std::vector<uint8_t>& ABytes, bool asArray)
{
    const std::unique_ptr<TJSONValue> model = ReadModel(ABytes, asArray);
    if (!model) return;
    TBytesStream written;
    try {
        TKorvaneBSONWriter writer(&written);
        writer.WriteJsonValue(model.get());
    } catch (const Exception& e) {
        Fail("the object-model writer refused a model read from BSON", e.Message());
    }
    const std::unique_ptr<TJSONValue> again = ReadModel(written.Bytes(), asArray);
    if (!again) Fail("what the object-model writer wrote does not read as a model");
    if (!SameModel(*model, *again)) Fail("what the object-model writer wrote reads as another model");
}

// The object model read at once agrees with the token path's: the same
// model and size, or the same refusal.
void CheckDocumentReader(const std::vector<uint8_t>& ABytes, bool asArray)
{
    std::unique_ptr<TJSONValue> tokens;
    std::string tokensError;
    int64_t tokensSize = 0;
    try {
        TBytesStream stream(ABytes);
        TBsonReader reader(&stream, asArray);
        TJsonObjectWriter builder;
        while (reader.Read()) builder.WriteToken(reader);
        if (!reader.Incomplete() && builder.Complete()) tokens = builder.ExtractRoot();
        tokensSize = stream.Position();
    } catch (const Exception& e) {
        tokensError = std::string(typeid(e).name()) + ": " + e.Message();
    }
    TKorvaneBSONDocument document;
    std::string documentError;
    try {
        document = ReadBSONObjectModel(ABytes, asArray);
    } catch (const Exception& e) {
        documentError = std::string(typeid(e).name()) + ": " + e.Message();
    }
    Check(documentError == tokensError, "the object model reader refuses otherwise than the token path",
          documentError + " / " + tokensError);
    if (!tokensError.empty()) return;
    Check(!document.Root == !tokens, "the object model reader completes otherwise than the token path");
    if (!tokens) return;
    Check(document.Size == tokensSize, "the object model reader takes other bytes than the token path");
    Check(SameModel(*document.Root, *tokens, true), "the object model reader reads another model than the token path");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte chooses how the root is read (bit 0), how many bytes the
    // stream hands out per read (bits 1 to 3) and which names are skipped
    // (bit 4); the rest is the document.
    if (size < 1) return 0;
    const bool asArray = data[0] & 1;
    const int64_t perRead = 1 + ((data[0] >> 1) & 7);
    const bool skipEveryName = data[0] & 16;
    const std::vector<uint8_t> bytes(data + 1, data + size);

    TBytesStream input(bytes);
    std::vector<TToken> first;
    std::string firstError;
    TBytesStream output;
    bool complete;
    {
        TBsonWriter writer(&output);
        complete = ReadTokens(input, asArray, first, &writer, &firstError);
        if (complete && writer.Top() != 0) Fail("a complete read left containers open");
    }

    // Short reads change nothing of what is read.
    TShortReadStream trickle(bytes, perRead);
    std::vector<TToken> trickled;
    std::string trickledError;
    const bool trickledComplete = ReadTokens(trickle, asArray, trickled, nullptr, &trickledError);
    Check(trickledComplete == complete && trickled == first && trickledError == firstError,
          "short reads give other tokens", firstError + " / " + trickledError);

    CheckSkip(bytes, asArray, skipEveryName);
    CheckDocumentReader(bytes, asArray);
    if (!complete) return 0;
    CheckRewind(bytes, asArray, first);
    CheckModelWriter(bytes, asArray);

    output.SetPosition(0);
    std::vector<TToken> second;
    if (!ReadTokens(output, asArray, second, nullptr)) Fail("what was written does not read");
    if (first != second) Fail("what was written reads differently");
    return 0;
}
