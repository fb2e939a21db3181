/*
 * Turns a BSON document into the JSON object model. Both entry points first hand the bytes to a
 * TJSONDocumentBuilder: a vector is moved in, a span is copied. They then run Read, which pulls
 * tokens from a TBsonReader over those kept bytes and makes one builder call per token. Names and
 * strings are passed as pointers into the kept bytes, so the builder must hold them before the
 * reader starts. The result always reports how many bytes were consumed. It carries a root only
 * when the data did not end early and the builder reports the document complete.
 */
#include "Korvane.BSON.Reader.h"

#include <charconv>
#include <cmath>
#include <span>

#include "Korvane.JSON.BSON.h"
#include "Platform.JSON.Builder.h"
#include "Platform.JSON.Tokens.h"

namespace korvane {

namespace {

// Used for tokens that have no object-model value, such as dates, binary data or object ids; the
// message names the token.
[[noreturn]] void RaiseNoValue(TJsonToken AToken)
{
    throw EJsonWriterException(
        korvane::Format("The JSON object model has no value for a token %s", JsonTokenName(AToken)));
}

// The narrowing cast cannot cut a reader string, since BSON stores each string's length in a
// signed 32-bit field.
uint32_t TextSize(std::string_view AText) { return static_cast<uint32_t>(AText.size()); }

// Builds ADocument from the BSON bytes it keeps at AData.
TKorvaneBSONDocument Read(TJSONDocumentBuilder& ADocument, const uint8_t* AData, size_t ASize, bool AAsArray);

} // namespace

TKorvaneBSONDocument ReadBSONObjectModel(std::vector<uint8_t> ABytes, bool AReadRootValueAsArray)
{
    TJSONDocumentBuilder document(ABytes.size());
    // The count is taken before the move, because a moved-from vector's size cannot be relied on.
    const size_t size = ABytes.size();
    // From here the reader's views point into bytes the document owns, so they stay valid as long
    // as the document does.
    const uint8_t* data = document.KeepBytes(std::move(ABytes));
    return Read(document, data, size, AReadRootValueAsArray);
}

TKorvaneBSONDocument ReadBSONObjectModel(std::span<const uint8_t> ABytes, bool AReadRootValueAsArray)
{
    TJSONDocumentBuilder document(ABytes.size());
    // A span is not owned, so its bytes are copied into the builder; the casts only adapt between
    // char and byte pointers.
    const char* data = document.CopyText({reinterpret_cast<const char*>(ABytes.data()), ABytes.size()});
    return Read(document, reinterpret_cast<const uint8_t*>(data), ABytes.size(), AReadRootValueAsArray);
}

namespace {

TKorvaneBSONDocument Read(TJSONDocumentBuilder& document, const uint8_t* data, size_t size, bool AReadRootValueAsArray)
{
    // A BSON string or name fits 32 bits; the texts stay where the bytes are.
    TBsonReader reader(std::span<const uint8_t>(data, size), AReadRootValueAsArray);
    // One buffer, sized for the longest number text, serves both the integer case and the float
    // case.
    char text[TJSONNumber::ValueCharsMax];
    while (reader.Read()) {
        const TJsonToken token = reader.TokenType();
        switch (token) {
        case TJsonToken::StartObject:
        case TJsonToken::StartArray:
            // The depth is tested before a container is opened, so the container that would pass
            // the limit raises and is never opened.
            if (document.Depth() >= static_cast<size_t>(JSONMaxDepth))
                throw EJsonWriterException(korvane::Format("JSON nesting deeper than %d levels", JSONMaxDepth));
            if (token == TJsonToken::StartObject) document.OpenObject();
            else document.OpenArray();
            break;
        case TJsonToken::EndObject:
        case TJsonToken::EndArray:
            // Close reports false when the array or object being closed is too large for the
            // builder.
            if (!document.Close()) throw EJsonWriterException("JSON array or object too large");
            break;
        case TJsonToken::PropertyName: {
            const std::string_view name = reader.AsString();
            document.Name(name.data(), TextSize(name));
            break;
        }
        case TJsonToken::String: {
            const std::string_view value = reader.AsString();
            document.String(value.data(), TextSize(value));
            break;
        }
        case TJsonToken::Integer: {
            // Every integer of 64 bits converts to the double its decimal text reads as.
            const int64_t value = reader.AsInteger();
            // The builder gets the decimal text and the double. For example, 2^53+1 keeps the text
            // 9007199254740993 with the double 9007199254740992.
            document.NumberOfText(text, TJSONNumber::TextOf(value, text), static_cast<double>(value));
            break;
        }
        case TJsonToken::Float: {
            const double value = reader.AsFloat();
            // NaN and infinities have no JSON number text, so they stop the read.
            if (!std::isfinite(value)) throw EJsonWriterException("NaN and infinite values have no JSON number form");
            // The shortest text that reads back as the same double; a
            // subnormal one keeps only its text, as its conversion is the
            // text's to refuse or not.
            const auto size = static_cast<size_t>(std::to_chars(text, text + sizeof(text), value).ptr - text);
            if (std::fpclassify(value) == FP_SUBNORMAL) document.NumberOfText(text, size);
            else document.NumberOfText(text, size, value);
            break;
        }
        case TJsonToken::Boolean:
            if (reader.AsBoolean()) document.True();
            else document.False();
            break;
        case TJsonToken::Null: document.Null(); break;
        default: RaiseNoValue(token);
        }
    }
    TKorvaneBSONDocument result;
    // Size is set even when the data ended early, so a caller can see how far the reader got.
    result.Size = reader.BytesRead();
    // A truncated document, or one the builder still holds open, leaves Root as nullptr.
    if (!reader.Incomplete() && document.Complete()) result.Root = document.Root();
    return result;
}

} // namespace

} // namespace korvane
