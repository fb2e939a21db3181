/*
 * Checks the order of streamed JSON tokens and builds the JSON object model from them. TJsonWriter
 * keeps a stack of open containers and a state that together decide which token may come next. A
 * token that does not fit raises EJsonWriterException before anything changes. TJsonReader's
 * accessors check the current token's kind before returning the value fields that a subclass's
 * Read fills in. TJsonObjectWriter runs each base step and then attaches the new value to the
 * innermost open container, or makes it the root.
 */
#include "Platform.JSON.Tokens.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvane {

namespace {

// Listed in the order of TJsonToken, so the enum value is the index: StartObject (1) gives
// "StartObject".
const char* const TokenNames[] = {
    "None", "StartObject", "StartArray", "StartConstructor", "PropertyName", "Comment", "Raw", "Integer",
    "Float", "String", "Boolean", "Null", "Undefined", "EndObject", "EndArray", "EndConstructor", "Date",
    "Bytes", "Oid", "RegEx", "DBRef", "CodeWScope", "MinKey", "MaxKey"};

const char* StateName(TJsonWriter::TState AState)
{
    // Listed in the order of TJsonWriter::TState, so the cast state indexes its own name.
    static const char* const names[] = {"Start", "Property", "ObjectStart", "Object", "ArrayStart",
                                        "Array", "ConstructorStart", "Constructor", "Closed", "Error"};
    return names[static_cast<int>(AState)];
}

} // namespace

const char* JsonTokenName(TJsonToken AToken)
{
    const auto i = static_cast<size_t>(AToken);
    // A value outside the 24 names, such as a cast from a stray byte, yields "Unknown" instead of
    // reading past the array.
    return i < std::size(TokenNames) ? TokenNames[i] : "Unknown";
}

// ---- TJsonWriter ----

void TJsonWriter::RaiseInvalid(TJsonToken AToken) const
{
    // Callers raise before they touch FState or FStack, so the message names the state the token
    // was refused in and the writer stays as it was.
    throw EJsonWriterException(korvane::Format("Token %s in state %s would result in an invalid JSON object",
                                               JsonTokenName(AToken), StateName(FState)));
}

void TJsonWriter::AfterValue()
{
    // With no open container a finished value ends a top-level document, so the base writer goes
    // back to Start and would take another top-level value.
    if (FStack.empty()) {
        FState = TState::Start;
        return;
    }
    switch (FStack.back()) {
    case TContainer::Object: FState = TState::Object; break;
    case TContainer::Array: FState = TState::Array; break;
    case TContainer::Constructor: FState = TState::Constructor; break;
    }
}

void TJsonWriter::InternalWriteStart(TContainer AContainer)
{
    // Inside an object a value or container needs a property name first, so ObjectStart and Object
    // are refused here, as are Closed and Error.
    switch (FState) {
    case TState::Start:
    case TState::Property:
    case TState::ArrayStart:
    case TState::Array:
    case TState::ConstructorStart:
    case TState::Constructor: break;
    default:
        RaiseInvalid(AContainer == TContainer::Object  ? TJsonToken::StartObject
                     : AContainer == TContainer::Array ? TJsonToken::StartArray
                                                       : TJsonToken::StartConstructor);
    }
    FStack.push_back(AContainer);
    FState = AContainer == TContainer::Object  ? TState::ObjectStart
             : AContainer == TContainer::Array ? TState::ArrayStart
                                               : TState::ConstructorStart;
}

void TJsonWriter::InternalWriteEnd(TContainer AContainer)
{
    const TJsonToken token = AContainer == TContainer::Object  ? TJsonToken::EndObject
                             : AContainer == TContainer::Array ? TJsonToken::EndArray
                                                               : TJsonToken::EndConstructor;
    // Ends must match the innermost open container: StartArray followed by WriteEndObject raises,
    // and so does any end with nothing open.
    if (FStack.empty() || FStack.back() != AContainer) RaiseInvalid(token);
    // A name without a value gets a null, as a document needs one there.
    if (FState == TState::Property) WriteNull();
    FStack.pop_back();
    AfterValue();
}

void TJsonWriter::InternalWritePropertyName()
{
    // A name is allowed only directly inside an object, so two names in a row raise because the
    // state is already Property.
    if (FState != TState::ObjectStart && FState != TState::Object) RaiseInvalid(TJsonToken::PropertyName);
    FState = TState::Property;
}

void TJsonWriter::InternalWriteValue(TJsonToken AToken)
{
    // Accepts the same states as a container start, then moves to the state of the enclosing
    // container, or back to Start at top level.
    switch (FState) {
    case TState::Start:
    case TState::Property:
    case TState::ArrayStart:
    case TState::Array:
    case TState::ConstructorStart:
    case TState::Constructor: AfterValue(); break;
    default: RaiseInvalid(AToken);
    }
}

void TJsonWriter::Close()
{
    // Each end goes through the virtual Write* method, so a subclass closes its own output as
    // well; every iteration pops one entry, which ends the loop.
    while (!FStack.empty()) {
        switch (FStack.back()) {
        case TContainer::Object: WriteEndObject(); break;
        case TContainer::Array: WriteEndArray(); break;
        case TContainer::Constructor: WriteEndConstructor(); break;
        }
    }
    FState = TState::Closed;
}

void TJsonWriter::Rewind()
{
    // Only the token position is reset; the empty-value setting stays as it was.
    FStack.clear();
    FState = TState::Start;
}

void TJsonWriter::WriteStartObject() { InternalWriteStart(TContainer::Object); }
void TJsonWriter::WriteEndObject() { InternalWriteEnd(TContainer::Object); }
void TJsonWriter::WriteStartArray() { InternalWriteStart(TContainer::Array); }
void TJsonWriter::WriteEndArray() { InternalWriteEnd(TContainer::Array); }
void TJsonWriter::WriteStartConstructor(const std::string&) { InternalWriteStart(TContainer::Constructor); }
void TJsonWriter::WriteEndConstructor() { InternalWriteEnd(TContainer::Constructor); }
void TJsonWriter::WritePropertyName(const std::string&) { InternalWritePropertyName(); }
// Comments and raw text skip the state check, so they are taken in any state and leave it
// unchanged.
void TJsonWriter::WriteComment(const std::string&) {}
void TJsonWriter::WriteRaw(const std::string&) {}
void TJsonWriter::WriteRawValue(const std::string&) { InternalWriteValue(TJsonToken::Raw); }
void TJsonWriter::WriteNull() { InternalWriteValue(TJsonToken::Null); }
void TJsonWriter::WriteUndefined() { InternalWriteValue(TJsonToken::Undefined); }
void TJsonWriter::WriteMinKey() { InternalWriteValue(TJsonToken::MinKey); }
void TJsonWriter::WriteMaxKey() { InternalWriteValue(TJsonToken::MaxKey); }
void TJsonWriter::WriteCode(const std::string&) { InternalWriteValue(TJsonToken::String); }
void TJsonWriter::WriteValue(std::string_view) { InternalWriteValue(TJsonToken::String); }
void TJsonWriter::WriteValue(bool) { InternalWriteValue(TJsonToken::Boolean); }
void TJsonWriter::WriteValue(int32_t) { InternalWriteValue(TJsonToken::Integer); }
void TJsonWriter::WriteValue(uint32_t) { InternalWriteValue(TJsonToken::Integer); }
void TJsonWriter::WriteValue(int64_t) { InternalWriteValue(TJsonToken::Integer); }
void TJsonWriter::WriteValue(uint64_t) { InternalWriteValue(TJsonToken::Integer); }
void TJsonWriter::WriteValue(double) { InternalWriteValue(TJsonToken::Float); }
void TJsonWriter::WriteValue(TJsonDateTime) { InternalWriteValue(TJsonToken::Date); }
void TJsonWriter::WriteValue(std::span<const uint8_t>, TJsonBinaryType) { InternalWriteValue(TJsonToken::Bytes); }
void TJsonWriter::WriteValue(const TJsonOid&) { InternalWriteValue(TJsonToken::Oid); }
void TJsonWriter::WriteValue(const TJsonRegEx&) { InternalWriteValue(TJsonToken::RegEx); }
void TJsonWriter::WriteValue(const TJsonDBRef&) { InternalWriteValue(TJsonToken::DBRef); }
void TJsonWriter::WriteValue(const TJsonCodeWScope&) { InternalWriteValue(TJsonToken::CodeWScope); }

void TJsonWriter::WriteValue(const TGUID& AValue)
{
    uint8_t bytes[16];
    // D1, D2 and D3 are stored low byte first: D1 = 0x11223344 gives bytes 44 33 22 11, and the
    // eight D4 bytes follow as they are.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(AValue.D1 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<uint8_t>(AValue.D2 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<uint8_t>(AValue.D3 >> (8 * i));
    std::memcpy(bytes + 8, AValue.D4, 8);
    WriteValue(std::span<const uint8_t>(bytes), TJsonBinaryType::UUID);
}

void TJsonWriter::WriteToken(const TJsonReader& AReader)
{
    switch (AReader.TokenType()) {
    case TJsonToken::None: break;
    case TJsonToken::StartObject: WriteStartObject(); break;
    case TJsonToken::StartArray: WriteStartArray(); break;
    case TJsonToken::StartConstructor: WriteStartConstructor(std::string(AReader.AsString())); break;
    case TJsonToken::PropertyName: WritePropertyName(std::string(AReader.AsString())); break;
    case TJsonToken::Comment: WriteComment(std::string(AReader.AsString())); break;
    case TJsonToken::Raw: WriteRawValue(std::string(AReader.AsString())); break;
    // A reader's integer is always int64_t; values that fit go to the int32_t overload, so 5 uses
    // WriteValue(int32_t) while 5000000000 uses WriteValue(int64_t).
    case TJsonToken::Integer: {
        const int64_t v = AReader.AsInteger();
        if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
            WriteValue(static_cast<int32_t>(v));
        else
            WriteValue(v);
        break;
    }
    case TJsonToken::Float: WriteValue(AReader.AsFloat()); break;
    // The view is passed on without a copy, so the writer must use it before the reader's next
    // Read.
    case TJsonToken::String: WriteValue(AReader.AsString()); break;
    case TJsonToken::Boolean: WriteValue(AReader.AsBoolean()); break;
    case TJsonToken::Null: WriteNull(); break;
    case TJsonToken::Undefined: WriteUndefined(); break;
    case TJsonToken::EndObject: WriteEndObject(); break;
    case TJsonToken::EndArray: WriteEndArray(); break;
    case TJsonToken::EndConstructor: WriteEndConstructor(); break;
    case TJsonToken::Date: WriteValue(AReader.AsDateTime()); break;
    case TJsonToken::Bytes: WriteValue(AReader.AsBytes(), AReader.BinaryType()); break;
    case TJsonToken::Oid: WriteValue(AReader.AsOid()); break;
    case TJsonToken::RegEx: WriteValue(AReader.AsRegEx()); break;
    case TJsonToken::DBRef: WriteValue(AReader.AsDBRef()); break;
    case TJsonToken::CodeWScope: WriteValue(AReader.AsCodeWScope()); break;
    case TJsonToken::MinKey: WriteMinKey(); break;
    case TJsonToken::MaxKey: WriteMaxKey(); break;
    }
}

// ---- TJsonReader ----

void TJsonReader::Check(TJsonToken AToken) const
{
    // ErrorOffset comes from the subclass; the base returns 0.
    if (FTokenType != AToken)
        throw EJsonReaderException(korvane::Format("The token %s holds no %s value", JsonTokenName(FTokenType),
                                                   JsonTokenName(AToken)),
                                   ErrorOffset());
}

std::string_view TJsonReader::AsString() const
{
    // A property name and a string both keep their text in FText, so either token kind is
    // accepted.
    if (FTokenType != TJsonToken::PropertyName) Check(TJsonToken::String);
    return FText;
}

int64_t TJsonReader::AsInteger() const
{
    Check(TJsonToken::Integer);
    return FInteger;
}

double TJsonReader::AsFloat() const
{
    Check(TJsonToken::Float);
    return FFloat;
}

bool TJsonReader::AsBoolean() const
{
    Check(TJsonToken::Boolean);
    return FBoolean;
}

TJsonDateTime TJsonReader::AsDateTime() const
{
    Check(TJsonToken::Date);
    // FInteger is read as milliseconds from the system clock epoch: 1000 is one second after it.
    return TJsonDateTime(std::chrono::milliseconds(FInteger));
}

std::span<const uint8_t> TJsonReader::AsBytes() const
{
    Check(TJsonToken::Bytes);
    return FBytes;
}

TJsonBinaryType TJsonReader::BinaryType() const
{
    Check(TJsonToken::Bytes);
    return FBinaryType;
}

const TJsonOid& TJsonReader::AsOid() const
{
    // A DB pointer keeps its id in FOid, so AsOid also serves DBRef tokens.
    if (FTokenType != TJsonToken::DBRef) Check(TJsonToken::Oid);
    return FOid;
}

TJsonRegEx TJsonReader::AsRegEx() const
{
    Check(TJsonToken::RegEx);
    // Both views are copied into strings, so the result stays valid after the next Read, unlike
    // AsString.
    return TJsonRegEx{std::string(FText), std::string(FText2)};
}

TJsonDBRef TJsonReader::AsDBRef() const
{
    Check(TJsonToken::DBRef);
    return TJsonDBRef{std::string(FText), FOid};
}

const TJsonCodeWScope& TJsonReader::AsCodeWScope() const
{
    Check(TJsonToken::CodeWScope);
    return FCodeWScope;
}

void TJsonReader::Skip()
{
    // For a property name this steps to its value first, so the value is skipped along with the
    // name.
    if (FTokenType == TJsonToken::PropertyName) Read();
    if (FTokenType == TJsonToken::StartObject || FTokenType == TJsonToken::StartArray ||
        FTokenType == TJsonToken::StartConstructor) {
        // The loop stops at the first token where Depth falls below the recorded depth, which is
        // the matching end token, or when Read reports the end of the data.
        const int depth = Depth();
        while (Read() && Depth() >= depth) {
        }
    }
}

void TJsonReader::Close()
{
    // Only the state and token kind are reset; the value fields keep whatever the last Read left.
    FState = TState::Closed;
    FTokenType = TJsonToken::None;
}

void TJsonReader::Rewind()
{
    FState = TState::Start;
    FTokenType = TJsonToken::None;
}

// ---- TJsonObjectWriter ----

void TJsonObjectWriter::NoValue(TJsonToken AToken) const
{
    throw EJsonWriterException(
        korvane::Format("The JSON object model has no value for a token %s", JsonTokenName(AToken)));
}

void TJsonObjectWriter::Rewind()
{
    // The base reset comes first, then the tree; FOpen only points into FRoot's tree, so it is
    // cleared along with it.
    TJsonWriter::Rewind();
    FRoot.reset();
    FOpen.clear();
    FName.clear();
    FDone = false;
}

void TJsonObjectWriter::Add(std::unique_ptr<TJSONValue> AValue)
{
    if (FOpen.empty()) {
        // A second top-level value raises, because the object model holds exactly one root.
        if (FRoot) throw EJsonWriterException("The JSON object model holds one root value");
        FRoot = std::move(AValue);
        // A scalar root is complete at once; an object or array root becomes complete only when
        // CloseContainer empties FOpen.
        FDone = FRoot->Kind() != TJSONValue::TKind::Object && FRoot->Kind() != TJSONValue::TKind::Array;
    } else if (FOpen.back()->Kind() == TJSONValue::TKind::Array) {
        static_cast<TJSONArray*>(FOpen.back())->AddElement(std::move(AValue));
    } else {
        // The pending name is moved into the pair and then cleared, so the next pair needs a new
        // WritePropertyName.
        static_cast<TJSONObject*>(FOpen.back())->AddPair(std::move(FName), std::move(AValue));
        FName.clear();
    }
}

void TJsonObjectWriter::Open(std::unique_ptr<TJSONValue> AContainer)
{
    // The pointer is taken before ownership moves into the tree; the tree keeps the container
    // alive, so the entry pushed on FOpen stays valid.
    TJSONValue* raw = AContainer.get();
    Add(std::move(AContainer));
    FOpen.push_back(raw);
}

void TJsonObjectWriter::CheckOpen() const
{
    // Runs before the base step, so a refused open leaves both the token state and the tree
    // unchanged.
    if (FOpen.size() >= static_cast<size_t>(JSONMaxDepth))
        throw EJsonWriterException(korvane::Format("JSON nesting deeper than %d levels", JSONMaxDepth));
    if (FOpen.empty() && FRoot) throw EJsonWriterException("The JSON object model holds one root value");
}

void TJsonObjectWriter::CloseContainer()
{
    FOpen.pop_back();
    // Closing the outermost container completes the root.
    if (FOpen.empty()) FDone = true;
}

void TJsonObjectWriter::WriteStartObject()
{
    CheckOpen();
    // The base step checks the token before the object is created and attached.
    TJsonWriter::WriteStartObject();
    Open(std::make_unique<TJSONObject>());
}

void TJsonObjectWriter::WriteStartArray()
{
    CheckOpen();
    TJsonWriter::WriteStartArray();
    Open(std::make_unique<TJSONArray>());
}

void TJsonObjectWriter::WriteEndObject()
{
    // The base step may add a null for a pending name through the virtual WriteNull; that runs
    // before CloseContainer pops, so the null goes into this object.
    TJsonWriter::WriteEndObject();
    CloseContainer();
}

void TJsonObjectWriter::WriteEndArray()
{
    TJsonWriter::WriteEndArray();
    CloseContainer();
}

void TJsonObjectWriter::WritePropertyName(const std::string& AName)
{
    TJsonWriter::WritePropertyName(AName);
    // The name is kept only after the base step accepts it; Add uses it for the next value.
    FName = AName;
}

void TJsonObjectWriter::WriteNull()
{
    // The value is built first; if construction throws, the base state has not moved yet, and if
    // the base step throws, the value is dropped without being added.
    auto value = std::make_unique<TJSONNull>();
    TJsonWriter::WriteNull();
    Add(std::move(value));
}

void TJsonObjectWriter::WriteValue(std::string_view AValue)
{
    auto value = std::make_unique<TJSONString>(std::string(AValue));
    TJsonWriter::WriteValue(AValue);
    Add(std::move(value));
}

void TJsonObjectWriter::WriteValue(bool AValue)
{
    auto value = TJSONBool::Create(AValue);
    TJsonWriter::WriteValue(AValue);
    Add(std::move(value));
}

// Every uint32_t fits in int64_t, e.g. 4294967295, so both 32-bit kinds are stored the way int64_t
// values are.
void TJsonObjectWriter::WriteValue(int32_t AValue) { WriteValue(static_cast<int64_t>(AValue)); }
void TJsonObjectWriter::WriteValue(uint32_t AValue) { WriteValue(static_cast<int64_t>(AValue)); }

void TJsonObjectWriter::WriteValue(int64_t AValue)
{
    auto value = std::make_unique<TJSONNumber>(AValue);
    TJsonWriter::WriteValue(AValue);
    Add(std::move(value));
}

void TJsonObjectWriter::WriteValue(uint64_t AValue)
{
    auto value = std::make_unique<TJSONNumber>(AValue);
    TJsonWriter::WriteValue(AValue);
    Add(std::move(value));
}

void TJsonObjectWriter::WriteValue(double AValue)
{
    // Refused before the base step, so a NaN leaves the writer in the same state.
    if (!std::isfinite(AValue)) throw EJsonWriterException("NaN and infinite values have no JSON number form");
    // The shortest text that reads back as the same double.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), AValue);
    auto value = TJSONNumber::FromText(std::string_view(text, static_cast<size_t>(result.ptr - text)));
    TJsonWriter::WriteValue(AValue);
    Add(std::move(value));
}

} // namespace korvane
