/*
 * Converts between JSON writer and reader calls and BSON bytes. TBsonWriter builds a whole
 * document in a realloc-grown buffer. Each container starts with a zeroed 4-byte length whose
 * offset is pushed on FOpen. Each element gets a header of type byte, name and zero, where the
 * name is the pending property name or the array index. Ending a container writes its terminator
 * and patches its length. When the root ends, the buffer is flushed to the stream from FDirtyFrom
 * on, and the writer resets for the next document. TBsonReader loads the document once and steps
 * through it as a state machine, keeping each open container's terminator offset on FStack. Data
 * that stops early marks the reader incomplete. Malformed data raises EJsonReaderException at an
 * absolute stream offset.
 */
#include "Korvane.JSON.BSON.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace korvane {

using bson::LoadLE;
using bson::StoreLE;

namespace {

// BSON element type codes; the reader and writer share them to tag and recognize elements.
enum : uint8_t {
    btDouble = 0x01, btString = 0x02, btDocument = 0x03, btArray = 0x04, btBinary = 0x05, btUndefined = 0x06,
    btObjectId = 0x07, btBoolean = 0x08, btDateTime = 0x09, btNull = 0x0A, btRegEx = 0x0B, btDBPointer = 0x0C,
    btCode = 0x0D, btSymbol = 0x0E, btCodeWScope = 0x0F, btInt32 = 0x10, btTimestamp = 0x11, btInt64 = 0x12,
    btMaxKey = 0x7F, btMinKey = 0xFF
};

// The element types the reader supports: 0x01 to 0x12, max key and min key.
constexpr bool IsSupportedType(uint8_t AType) { return (AType >= 0x01 && AType <= 0x12) || AType == 0x7F || AType == 0xFF; }

// Every BSON length field is a signed 32-bit number; this is the bound all size checks use.
constexpr int64_t MaxInt32 = std::numeric_limits<int32_t>::max();

// Names and regular-expression parts are stored zero-terminated, so an inner zero would cut them
// short.
void CheckCString(std::string_view AText, const char* AWhat)
{
    if (std::memchr(AText.data(), 0, AText.size()))
        throw EJsonWriterException(korvane::Format("A BSON %s cannot hold a zero character", AWhat));
}

// A string body takes its length plus 5 bytes: a 4-byte length field and a terminator. The bound
// keeps that total within MaxInt32; a size of MaxInt32-5 gives exactly MaxInt32 bytes.
void CheckStringSize(size_t ASize)
{
    if (ASize > static_cast<size_t>(MaxInt32 - 5)) throw EJsonWriterException("String too long for BSON");
}

} // namespace

// ---- TBsonWriter ----

TBsonWriter::TBsonWriter(TStream* AStream) : FStream(AStream)
{
    // All later stream positions are offsets from FStreamStart, the place where this document
    // begins.
    if (!FStream) throw EArgumentException("TBsonWriter needs a stream");
    FStreamStart = FStream->Position();
}

TBsonWriter::~TBsonWriter()
{
    try {
        // A writer destroyed with a document still open is closed first.
        if (State() != TState::Closed) Close();
    } catch (...) {
        // Destructors never throw; a writer that cannot complete its document leaves it as it is.
    }
    // The buffer comes from realloc, so it is released with free after closing.
    std::free(FData);
}

// Returns room for ACount bytes at FSize without counting them; the caller writes, then Advances.
// A later Reserve may move the buffer, so no pointer from here may be kept across another call.
// That is why patched lengths are addressed as FData plus an offset.
uint8_t* TBsonWriter::Reserve(size_t ACount)
{
    // Every size in a document is a signed 32-bit number.
    if (ACount > static_cast<size_t>(MaxInt32) - FSize) throw EJsonWriterException("BSON document too large");
    // Growth starts at 256 bytes and doubles until the request fits. For example, FSize 200 with
    // capacity 256 and a 100-byte request grows the buffer to 512.
    if (FCapacity - FSize < ACount) {
        size_t capacity = FCapacity ? FCapacity : 256;
        while (capacity - FSize < ACount) capacity *= 2;
        auto* data = static_cast<uint8_t*>(std::realloc(FData, capacity));
        if (!data) throw std::bad_alloc();
        FData = data;
        FCapacity = capacity;
    }
    return FData + FSize;
}

// Writes an element's type byte, name and zero, and counts only those bytes. Room for AValueSize
// more is reserved, so the caller fills the value through the returned pointer and Advances by its
// size. Array elements are named by their decimal index; the third element is named 2. Object
// elements take the last property name.
uint8_t* TBsonWriter::Header(uint8_t AType, size_t AValueSize)
{
    // A BSON document is itself an object, so a value can only stand inside an open container.
    if (FOpen.empty()) throw EJsonWriterException("A BSON value needs an object or an array around it");
    TOpenContainer& c = FOpen.back();
    char digits[16];
    const char* name;
    size_t length;
    if (c.IsArray) {
        const auto result = std::to_chars(digits, digits + sizeof(digits), c.Index++);
        name = digits;
        length = static_cast<size_t>(result.ptr - digits);
    } else {
        name = FPropertyName.data();
        length = FPropertyName.size();
    }
    // The 2 covers the type byte and the name's terminator.
    uint8_t* p = Reserve(length + 2 + AValueSize);
    p[0] = AType;
    std::memcpy(p + 1, name, length);
    p[1 + length] = 0;
    FSize += length + 2;
    return p + length + 2;
}

void TBsonWriter::WriteBytes(const void* AData, size_t ACount)
{
    // Appends raw bytes with no element header; used for parts of composite values and for raw
    // values.
    std::memcpy(Reserve(ACount), AData, ACount);
    Advance(ACount);
}

// Writes a string body without a header. The length field counts the terminator, so "ab" is stored
// as length 3 followed by a, b and a zero: 7 bytes in all.
void TBsonWriter::WriteStringBytes(std::string_view AValue)
{
    CheckStringSize(AValue.size());
    uint8_t* p = Reserve(AValue.size() + 5);
    StoreLE<int32_t>(p, static_cast<int32_t>(AValue.size() + 1));
    std::memcpy(p + 4, AValue.data(), AValue.size());
    p[4 + AValue.size()] = 0;
    Advance(AValue.size() + 5);
}

// Empties the buffer logically while keeping its capacity. The next document starts wherever the
// stream now stands.
void TBsonWriter::Reset()
{
    FSize = 0;
    FDirtyFrom = 0;
    FOpen.clear();
    FPropertyName.clear();
    FStreamStart = FStream->Position();
}

void TBsonWriter::Rewind()
{
    TJsonWriter::Rewind();
    Reset();
}

void TBsonWriter::Close()
{
    TJsonWriter::Close();
    Reset();
}

// Writes the bytes changed since the last flush to their places in the stream. With containers
// still open, it then appends a provisional tail: a null element for a pending object name, then
// one zero per open container. It also writes sizes that fit that tail, so the stream holds a
// well-formed document. For example, with FSize 10, an outer container at 0 and an inner one at 5,
// the tail is two zeros and end is 12. The outer size is 12 and the inner size is 6, with its
// terminator at offset 10.
void TBsonWriter::Flush()
{
    if (FSize == 0) return;
    FStream->SetPosition(FStreamStart + static_cast<int64_t>(FDirtyFrom));
    FStream->WriteBuffer(FData + FDirtyFrom, static_cast<int64_t>(FSize - FDirtyFrom));
    // The buffer's own length fields still hold zero, so EndContainer lowers FDirtyFrom again to
    // rewrite the real value.
    FDirtyFrom = FSize;
    if (FOpen.empty()) return;
    // The provisional end: a null for a pending name, then each open
    // container's terminator, innermost first; the sizes follow from that.
    std::vector<uint8_t> tail;
    if (State() == TState::Property && !FOpen.back().IsArray) {
        tail.push_back(btNull);
        tail.insert(tail.end(), FPropertyName.begin(), FPropertyName.end());
        tail.push_back(0);
    }
    tail.insert(tail.end(), FOpen.size(), 0);
    FStream->WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
    const size_t end = FSize + tail.size();
    for (size_t i = 0; i < FOpen.size(); ++i) {
        const size_t containerEnd = end - i; // the outermost ends last
        const size_t size = containerEnd - FOpen[i].Start;
        if (size > static_cast<size_t>(MaxInt32)) throw EJsonWriterException("BSON document too large");
        uint8_t field[4];
        StoreLE<int32_t>(field, static_cast<int32_t>(size));
        FStream->SetPosition(FStreamStart + static_cast<int64_t>(FOpen[i].Start));
        FStream->WriteBuffer(field, 4);
    }
    // The stream is left at the end of the real data, so the next flush writes over the
    // provisional tail.
    FStream->SetPosition(FStreamStart + static_cast<int64_t>(FSize));
}

// The root has no header, only its 4-byte length; a nested container gets a typed header first.
// The length stays zero until EndContainer. FOpen records the length field's offset, taken before
// Advance.
void TBsonWriter::StartContainer(bool AIsArray)
{
    if (FOpen.size() >= static_cast<size_t>(BsonMaxDepth))
        throw EJsonWriterException(korvane::Format("BSON nesting deeper than %d levels", BsonMaxDepth));
    if (AIsArray) TJsonWriter::WriteStartArray();
    else TJsonWriter::WriteStartObject();
    uint8_t* p = FOpen.empty() ? Reserve(4) : Header(AIsArray ? btArray : btDocument, 4);
    std::memset(p, 0, 4);
    FOpen.push_back({FSize, 0, AIsArray});
    Advance(4);
}

// Writes the terminator and patches the length, counting from the length field through the
// terminator. An empty object is therefore 5 bytes long.
void TBsonWriter::EndContainer()
{
    *Reserve(1) = 0;
    Advance(1);
    const TOpenContainer c = FOpen.back();
    FOpen.pop_back();
    StoreLE<int32_t>(FData + c.Start, static_cast<int32_t>(FSize - c.Start));
    // The patched length may lie in bytes already flushed, so the dirty range is moved back to
    // cover it.
    if (c.Start < FDirtyFrom) FDirtyFrom = c.Start;
    // Closing the root flushes the finished document and resets, so a following document is
    // written right after it in the stream.
    if (FOpen.empty()) {
        Flush();
        Reset();
    }
}

void TBsonWriter::WriteStartObject() { StartContainer(false); }
void TBsonWriter::WriteStartArray() { StartContainer(true); }

void TBsonWriter::WriteEndObject()
{
    TJsonWriter::WriteEndObject();
    EndContainer();
}

void TBsonWriter::WriteEndArray()
{
    TJsonWriter::WriteEndArray();
    EndContainer();
}

// The name is checked before anything is recorded, then kept for the header of the next value.
void TBsonWriter::WritePropertyName(const std::string& AName)
{
    CheckCString(AName, "name");
    TJsonWriter::WritePropertyName(AName);
    FPropertyName = AName;
}

// Constructors, comments and raw JSON text have no BSON element, so each of these four methods
// always raises.
void TBsonWriter::WriteStartConstructor(const std::string&)
{
    throw EJsonWriterException("JSON-Konstruktor kann nicht als BSON geschrieben werden");
}

void TBsonWriter::WriteComment(const std::string&)
{
    throw EJsonWriterException("JSON-Kommentar kann nicht als BSON geschrieben werden");
}

void TBsonWriter::WriteRaw(const std::string&)
{
    throw EJsonWriterException("Roh-JSON kann nicht als BSON geschrieben werden");
}

void TBsonWriter::WriteRawValue(const std::string&)
{
    throw EJsonWriterException("Roh-JSON kann nicht als BSON geschrieben werden");
}

void TBsonWriter::WriteNull()
{
    TJsonWriter::WriteNull();
    // Null, undefined, min key and max key are a header alone, with no value bytes.
    Header(btNull, 0);
}

void TBsonWriter::WriteUndefined()
{
    TJsonWriter::WriteUndefined();
    Header(btUndefined, 0);
}

void TBsonWriter::WriteMinKey()
{
    TJsonWriter::WriteMinKey();
    Header(btMinKey, 0);
}

void TBsonWriter::WriteMaxKey()
{
    TJsonWriter::WriteMaxKey();
    Header(btMaxKey, 0);
}

// Shared by plain strings and code: a typed header followed by a string body.
void TBsonWriter::WriteString(uint8_t AType, std::string_view AValue)
{
    CheckStringSize(AValue.size());
    uint8_t* p = Header(AType, AValue.size() + 5);
    StoreLE<int32_t>(p, static_cast<int32_t>(AValue.size() + 1));
    std::memcpy(p + 4, AValue.data(), AValue.size());
    p[4 + AValue.size()] = 0;
    Advance(AValue.size() + 5);
}

void TBsonWriter::WriteCode(const std::string& ACode)
{
    TJsonWriter::WriteCode(ACode);
    WriteString(btCode, ACode);
}

void TBsonWriter::WriteValue(std::string_view AValue)
{
    TJsonWriter::WriteValue(AValue);
    // When empty values are to be written as null, an empty string leaves no element in the bytes
    // at all.
    if (AValue.empty() && EmptyValueHandling() == TJsonEmptyValueHandling::Null) return;
    WriteString(btString, AValue);
}

void TBsonWriter::WriteValue(bool AValue)
{
    TJsonWriter::WriteValue(AValue);
    // A boolean is a single byte, 1 or 0.
    WriteFixed<uint8_t>(btBoolean, AValue ? 1 : 0);
}

void TBsonWriter::WriteValue(int32_t AValue)
{
    TJsonWriter::WriteValue(AValue);
    WriteFixed<int32_t>(btInt32, AValue);
}

void TBsonWriter::WriteValue(uint32_t AValue)
{
    TJsonWriter::WriteValue(AValue);
    WriteFixed<uint32_t>(btInt32, AValue);
}

void TBsonWriter::WriteValue(int64_t AValue)
{
    TJsonWriter::WriteValue(AValue);
    WriteFixed<int64_t>(btInt64, AValue);
}

void TBsonWriter::WriteValue(uint64_t AValue)
{
    TJsonWriter::WriteValue(AValue);
    WriteFixed<uint64_t>(btInt64, AValue);
}

void TBsonWriter::WriteValue(double AValue)
{
    TJsonWriter::WriteValue(AValue);
    // A double is stored as its 8-byte bit pattern in little-endian order.
    WriteFixed<uint64_t>(btDouble, std::bit_cast<uint64_t>(AValue));
}

void TBsonWriter::WriteValue(TJsonDateTime AValue)
{
    TJsonWriter::WriteValue(AValue);
    // Whole seconds, toward zero also before 1970, as the reader takes them.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(AValue.time_since_epoch());
    // duration_cast truncates toward zero, so 1.5 seconds before the epoch is stored as -1000
    // milliseconds.
    WriteFixed<int64_t>(btDateTime, std::chrono::milliseconds(seconds).count());
}

void TBsonWriter::WriteValue(std::span<const uint8_t> AValue, TJsonBinaryType ABinaryType)
{
    TJsonWriter::WriteValue(AValue, ABinaryType);
    // An empty value is omitted under the same rule as empty strings.
    if (AValue.empty() && EmptyValueHandling() == TJsonEmptyValueHandling::Null) return;
    // The old binary subtype repeats the length inside the value.
    const bool old = ABinaryType == TJsonBinaryType::BinaryOld;
    // The value is laid out as a length, a subtype byte, for the old subtype an inner length, then
    // the bytes. With 3 bytes and the old subtype, the outer length is 7, the inner length 3, and
    // the value 12 bytes.
    const size_t inner = old ? 4 : 0;
    // The limit keeps 9 bytes of framing plus the data within 32 bits.
    if (AValue.size() > static_cast<size_t>(MaxInt32 - 9)) throw EJsonWriterException("Binary value too long for BSON");
    uint8_t* p = Header(btBinary, 5 + inner + AValue.size());
    StoreLE<int32_t>(p, static_cast<int32_t>(AValue.size() + inner));
    p[4] = static_cast<uint8_t>(ABinaryType);
    if (old) StoreLE<int32_t>(p + 5, static_cast<int32_t>(AValue.size()));
    if (!AValue.empty()) std::memcpy(p + 5 + inner, AValue.data(), AValue.size());
    Advance(5 + inner + AValue.size());
}

void TBsonWriter::WriteValue(const TJsonOid& AValue)
{
    TJsonWriter::WriteValue(AValue);
    std::memcpy(Header(btObjectId, 12), AValue.Bytes, 12);
    Advance(12);
}

// The checks run before anything is written, so a refused expression leaves no partial element.
// Copying size()+1 bytes takes the std::string's own terminator.
void TBsonWriter::WriteValue(const TJsonRegEx& AValue)
{
    CheckCString(AValue.Expression, "regular expression");
    CheckCString(AValue.Options, "regular expression");
    CheckStringSize(AValue.Expression.size() + AValue.Options.size());
    TJsonWriter::WriteValue(AValue);
    const size_t size = AValue.Expression.size() + AValue.Options.size() + 2;
    uint8_t* p = Header(btRegEx, size);
    std::memcpy(p, AValue.Expression.data(), AValue.Expression.size() + 1);
    std::memcpy(p + AValue.Expression.size() + 1, AValue.Options.data(), AValue.Options.size() + 1);
    Advance(size);
}

void TBsonWriter::WriteValue(const TJsonDBRef& AValue)
{
    CheckStringSize(AValue.Ref.size());
    TJsonWriter::WriteValue(AValue);
    // The header reserves nothing, because the string body and the 12-byte id are each appended
    // with their own reservation.
    Header(btDBPointer, 0);
    WriteStringBytes(AValue.Ref);
    WriteBytes(AValue.Id.Bytes, 12);
}

void TBsonWriter::WriteValue(const TJsonCodeWScope& AValue)
{
    // The whole size is worked out before any byte is written: 4 for the total, the code string
    // (4, the text, 1), the scope's empty-document frame (5), and per entry a type byte, the name,
    // a zero and a string body. Code "f" with no scope gives 4+1+5+5 = 15.
    size_t total = 4 + AValue.Code.size() + 5 + 5;
    for (const auto& [name, value] : AValue.Scope) {
        CheckCString(name, "name");
        total += 2 + name.size() + 5 + value.size();
    }
    if (total > static_cast<size_t>(MaxInt32)) throw EJsonWriterException("Code with scope too long for BSON");
    TJsonWriter::WriteValue(AValue);
    Header(btCodeWScope, 0);
    // Offsets, not pointers, are kept for the two lengths, because the appends below may move the
    // buffer.
    const size_t start = FSize;
    WriteBytes("\0\0\0\0", 4);
    WriteStringBytes(AValue.Code);
    const size_t scope = FSize;
    WriteBytes("\0\0\0\0", 4);
    for (const auto& [name, value] : AValue.Scope) {
        // Every scope value is written as a string element.
        uint8_t type = btString;
        WriteBytes(&type, 1);
        WriteBytes(name.c_str(), name.size() + 1);
        WriteStringBytes(value);
    }
    WriteBytes("", 1);
    // The scope length is patched first, then the total, once both spans are known.
    StoreLE<int32_t>(FData + scope, static_cast<int32_t>(FSize - scope));
    StoreLE<int32_t>(FData + start, static_cast<int32_t>(FSize - start));
}

// ---- TBsonReader ----

namespace {

// The token an element type reads as, for messages.
TJsonToken TokenOfType(uint8_t AType)
{
    // Maps an element type to the token it reads as. Code and symbols read as strings; timestamps,
    // Int32 and Int64 read as integers.
    switch (AType) {
    case btDouble: return TJsonToken::Float;
    case btString:
    case btCode:
    case btSymbol: return TJsonToken::String;
    case btDocument: return TJsonToken::StartObject;
    case btArray: return TJsonToken::StartArray;
    case btBinary: return TJsonToken::Bytes;
    case btUndefined: return TJsonToken::Undefined;
    case btObjectId: return TJsonToken::Oid;
    case btBoolean: return TJsonToken::Boolean;
    case btDateTime: return TJsonToken::Date;
    case btNull: return TJsonToken::Null;
    case btRegEx: return TJsonToken::RegEx;
    case btDBPointer: return TJsonToken::DBRef;
    case btCodeWScope: return TJsonToken::CodeWScope;
    case btInt32:
    case btTimestamp:
    case btInt64: return TJsonToken::Integer;
    case btMaxKey: return TJsonToken::MaxKey;
    case btMinKey: return TJsonToken::MinKey;
    default: return TJsonToken::None;
    }
}

// Whole seconds in milliseconds: the milliseconds are dropped, toward zero
// also before 1970, as the writer does.
int64_t WholeSecondsOf(int64_t AMilliseconds) { return AMilliseconds / 1000 * 1000; }

// Reads until Count bytes are in or the stream has no more; the number read.
int64_t ReadFully(TStream* AStream, uint8_t* ABuffer, int64_t ACount)
{
    // Short reads are repeated; a read of zero or less ends the loop, so the result can be below
    // ACount.
    int64_t done = 0;
    while (done < ACount) {
        const int64_t n = AStream->Read(ABuffer + done, ACount - done);
        if (n <= 0) break;
        done += n;
    }
    return done;
}

} // namespace

// Nothing is read here: the data is loaded on the first Read, starting at the stream's current
// position.
TBsonReader::TBsonReader(TStream* AStream, bool AReadRootValueAsArray)
    : FStream(AStream), FReadRootValueAsArray(AReadRootValueAsArray)
{
    if (!FStream) throw EArgumentException("TBsonReader needs a stream");
    FStreamStart = FStream->Position();
}

// The bytes are not copied; every view the reader hands out points into them, so they must outlive
// the reader's tokens.
TBsonReader::TBsonReader(std::span<const uint8_t> ABytes, bool AReadRootValueAsArray)
    : FStream(nullptr), FStreamStart(0), FInput(ABytes), FReadRootValueAsArray(AReadRootValueAsArray)
{
}

TBsonReader::~TBsonReader()
{
    try {
        // Puts the stream back just after the bytes actually consumed.
        GiveBackStream();
    } catch (...) {
        // Destructors never throw.
    }
}

void TBsonReader::GiveBackStream()
{
    // Until data is loaded the stream has not moved, so there is nothing to give back.
    if (FLoaded && FStream) FStream->SetPosition(FStreamStart + FPos);
}

// Finds the bytes to read. A span is used as it is. A memory stream's buffer is read in place from
// the start position on. Any other stream is copied into FOwnedData: the length field first, then
// the rest of the document as far as the stream holds it. A short stream simply gives a smaller
// FLimit, which later shows as DataEnded. It always returns true.
bool TBsonReader::Load()
{
    FLoaded = true;
    if (!FStream) {
        FLimit = static_cast<int64_t>(FInput.size());
        FData = FInput.empty() ? nullptr : FInput.data();
        return true;
    }
    if (auto* memory = dynamic_cast<TMemoryStream*>(FStream)) {
        const int64_t size = memory->Size();
        FLimit = size > FStreamStart ? size - FStreamStart : 0;
        FData = FLimit > 0 ? memory->Memory() + FStreamStart : nullptr;
        return true;
    }
    // Another stream: the length, then the rest of the document as far as the stream holds it.
    FOwnedData.resize(4);
    // The vector shrinks to the bytes really read, so fewer than 4 leaves the reader to find the
    // data ended.
    FOwnedData.resize(static_cast<size_t>(ReadFully(FStream, FOwnedData.data(), 4)));
    if (FOwnedData.size() == 4) {
        const int32_t length = LoadLE<int32_t>(FOwnedData.data());
        // With a length of 4 or less only the length is loaded, and PushContainer then raises for
        // a length below 5.
        if (length > 4) {
            // A length of 100 with only 30 bytes left in the stream loads 34 bytes.
            const int64_t wanted = std::min<int64_t>(length - 4, FStream->Remaining());
            FOwnedData.resize(static_cast<size_t>(4 + wanted));
            FOwnedData.resize(static_cast<size_t>(4 + ReadFully(FStream, FOwnedData.data() + 4, wanted)));
        }
    }
    FData = FOwnedData.data();
    FLimit = static_cast<int64_t>(FOwnedData.size());
    return true;
}

void TBsonReader::Raise(const std::string& AMessage, int64_t AOffset)
{
    // A reader that met a fault reads no further.
    FState = TState::Error;
    FTokenType = TJsonToken::None;
    FStack.clear();
    // Offsets in messages are stream positions, not positions in the loaded data.
    const int64_t offset = FStreamStart + AOffset;
    throw EJsonReaderException(korvane::Format("%s (offset %d)", AMessage, offset), offset);
}

void TBsonReader::RaisePastContainer(int64_t AOffset)
{
    Raise(korvane::Format("BSON value of type 0x%.2x runs past the end of its container", FCurrentElementType),
          AOffset);
}

// Marks the data as ending before its document does: the reader finishes with Incomplete set, and
// Read returns false instead of raising.
bool TBsonReader::DataEnded()
{
    FTokenType = TJsonToken::None;
    FIncomplete = true;
    FState = TState::Finished;
    FStack.clear();
    return false;
}

// Scans for the terminator up to the nearer of the container end and the data end. No terminator
// before a container end that lies within the data is a fault. No terminator before the data end
// only means the data ended. UTF-8 is checked only when some byte has its high bit set.
bool TBsonReader::ReadCStringAt(int64_t AEnd, std::string_view& AValue)
{
    // Names are short: one pass finds the terminator and whether any byte is beyond ASCII.
    const uint8_t* start = FData + FPos;
    const uint8_t* limit = FData + std::max(FPos, std::min(AEnd, FLimit));
    const uint8_t* q = start;
    uint8_t high = 0;
    while (q < limit && *q) high |= *q++;
    if (q == limit) {
        if (AEnd <= FLimit) Raise("BSON text without terminator", FPos);
        return false;
    }
    AValue = std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(q - start));
    if ((high & 0x80) && !IsValidUTF8(AValue)) Raise("Invalid UTF-8 in a BSON text", FPos);
    FPos += static_cast<int64_t>(AValue.size()) + 1;
    return true;
}

// The length prefix counts the terminator, so it is at least 1; length 3 means 2 text bytes and a
// zero. A string overrunning its container raises, while one overrunning only the data returns
// false. UTF-8 is always checked.
bool TBsonReader::ReadStringAt(int64_t AEnd, std::string_view& AValue)
{
    if (AEnd - FPos < 4) RaisePastContainer(FPos);
    if (FPos + 4 > FLimit) return false;
    const int32_t length = LoadLE<int32_t>(FData + FPos);
    if (length < 1) Raise(korvane::Format("Invalid BSON string length %d", length), FPos);
    if (length > AEnd - FPos - 4) Raise(korvane::Format("BSON string length %d runs past its container", length), FPos);
    const int64_t text = FPos + 4;
    if (text + length > FLimit) return false;
    if (FData[text + length - 1] != 0) Raise("BSON string without terminator", text + length - 1);
    AValue = std::string_view(reinterpret_cast<const char*>(FData + text), static_cast<size_t>(length - 1));
    if (!IsValidUTF8(AValue)) Raise("Invalid UTF-8 in a BSON string", text);
    FPos = text + length;
    return true;
}

// Stores End as the offset of the container's terminator. An empty document at 0 with length 5
// gets End 4, and after the 4-byte length FPos equals End, so the end token comes next.
bool TBsonReader::PushContainer(uint8_t AType)
{
    // The root may claim more than the data holds (the data then ends early);
    // a nested container must fit the one around it.
    const bool nested = !FStack.empty();
    const int64_t end = nested ? FStack.back().End : 0;
    // A nested container must leave room for its own length field inside the one around it.
    if (nested && end - FPos < 4) RaisePastContainer(FPos);
    if (FPos + 4 > FLimit) return DataEnded();
    const int32_t length = LoadLE<int32_t>(FData + FPos);
    if (length < 5 || (nested && length > end - FPos))
        Raise(korvane::Format("BSON %s length %d does not fit its container", AType == btArray ? "array" : "document",
                              length),
              FPos);
    if (FStack.size() >= static_cast<size_t>(BsonMaxDepth))
        Raise(korvane::Format("BSON nesting deeper than %d levels", BsonMaxDepth), FPos);
    FStack.push_back({AType, FPos, FPos + length - 1});
    FPos += 4;
    if (AType == btArray) {
        FTokenType = TJsonToken::StartArray;
        FState = TState::ArrayStart;
    } else {
        FTokenType = TJsonToken::StartObject;
        FState = TState::ObjectStart;
    }
    return true;
}

bool TBsonReader::Read()
{
    switch (FState) {
    case TState::Start:
        // Data is loaded once; a rewound reader reads the same bytes again from offset 0.
        if (!FLoaded) Load();
        FPos = 0;
        return PushContainer(FReadRootValueAsArray ? btArray : btDocument);
    case TState::Property: return ReadValue();
    case TState::ObjectStart:
    case TState::ArrayStart:
    case TState::PostValue: return ReadElement();
    case TState::Object:
    case TState::Array: Raise("The BSON reader is in a state it never takes", FPos);
    default: FTokenType = TJsonToken::None; return false;
    }
}

// Takes one of three paths. Before the container's end, the next element's type and name are read.
// At the end, the terminator is read and the container closed. Past the end is a fault.
bool TBsonReader::ReadElement()
{
    if (FStack.empty()) {
        FTokenType = TJsonToken::None;
        FState = TState::Finished;
        return false;
    }
    const TContainerContext& context = FStack.back();
    if (FPos < context.End) {
        if (FPos >= FLimit) return DataEnded();
        const uint8_t type = FData[FPos];
        // An element the reader cannot read would leave it without its place.
        if (!IsSupportedType(type)) Raise(korvane::Format("Unsupported BSON element type 0x%.2x", type), FPos);
        FCurrentElementType = type;
        ++FPos;
        std::string_view name;
        if (!ReadCStringAt(context.End, name)) return DataEnded();
        // Array element names are read and dropped, and the value follows at once, so arrays yield
        // no PropertyName tokens.
        if (context.Type == btArray) return ReadValue();
        FText = name;
        FTokenType = TJsonToken::PropertyName;
        FState = TState::Property;
        return true;
    }
    if (FPos == context.End) {
        if (FPos >= FLimit) return DataEnded();
        // The byte at End must be the zero terminator.
        if (FData[FPos] != 0) Raise("Unerwartetes Ende des Objekt-Byte-Wertes", FPos);
        ++FPos;
        FTokenType = context.Type == btArray ? TJsonToken::EndArray : TJsonToken::EndObject;
        FState = TState::PostValue;
        FStack.pop_back();
        // Once the root is closed, the stream is moved to just after the document.
        if (FStack.empty()) GiveBackStream();
        return true;
    }
    Raise("Nach Ende des aktuellen Container-Kontexts gelesen", FPos);
}

// Reads the value of the element whose type ReadElement stored, then waits for the next element.
bool TBsonReader::ReadValue()
{
    const int64_t end = FStack.back().End;
    // Whether n more bytes are at hand; raises when the container has no room for them.
    auto have = [&](int64_t n) {
        if (end - FPos < n) RaisePastContainer(FPos);
        return FPos + n <= FLimit;
    };
    const uint8_t* p = FData + FPos;
    switch (FCurrentElementType) {
    case btDouble:
        if (!have(8)) return DataEnded();
        FFloat = std::bit_cast<double>(LoadLE<uint64_t>(p));
        FPos += 8;
        FTokenType = TJsonToken::Float;
        break;
    case btString:
    case btCode:
    case btSymbol:
        if (!ReadStringAt(end, FText)) return DataEnded();
        FTokenType = TJsonToken::String;
        break;
    case btDocument:
    case btArray: return PushContainer(FCurrentElementType);
    case btBinary: {
        if (!have(5)) return DataEnded();
        const int32_t length = LoadLE<int32_t>(p);
        const uint8_t subtype = p[4];
        // The declared length is checked against the container before asking whether the data
        // holds it.
        if (length < 0 || length > end - FPos - 5)
            Raise(korvane::Format("BSON binary length %d does not fit its container", length), FPos);
        if (!have(5 + length)) return DataEnded();
        // Old-subtype binary repeats the length inside. Outer length 7 needs inner length 3, and
        // the 3 data bytes start after that inner length.
        if (subtype == static_cast<uint8_t>(TJsonBinaryType::BinaryOld)) {
            if (length < 4) Raise(korvane::Format("BSON binary length %d leaves no room for its inner length", length), FPos);
            const int32_t inner = LoadLE<int32_t>(p + 5);
            if (inner != length - 4)
                Raise(korvane::Format("BSON binary length %d disagrees with its inner length %d", length, inner), FPos);
            FBytes = std::span<const uint8_t>(p + 9, static_cast<size_t>(inner));
        } else {
            FBytes = std::span<const uint8_t>(p + 5, static_cast<size_t>(length));
        }
        FBinaryType = static_cast<TJsonBinaryType>(subtype);
        FPos += 5 + length;
        FTokenType = TJsonToken::Bytes;
        break;
    }
    case btUndefined: FTokenType = TJsonToken::Undefined; break;
    case btNull: FTokenType = TJsonToken::Null; break;
    case btMinKey: FTokenType = TJsonToken::MinKey; break;
    case btMaxKey: FTokenType = TJsonToken::MaxKey; break;
    case btObjectId:
        if (!have(12)) return DataEnded();
        std::memcpy(FOid.Bytes, p, 12);
        FPos += 12;
        FTokenType = TJsonToken::Oid;
        break;
    case btBoolean:
        if (!have(1)) return DataEnded();
        FBoolean = *p != 0;
        FPos += 1;
        FTokenType = TJsonToken::Boolean;
        break;
    case btDateTime: {
        if (!have(8)) return DataEnded();
        // Milliseconds are cut to whole seconds toward zero: 1999 becomes 1000 and -1500 becomes
        // -1000.
        FInteger = WholeSecondsOf(LoadLE<int64_t>(p));
        FPos += 8;
        FTokenType = TJsonToken::Date;
        break;
    }
    case btRegEx:
        if (!ReadCStringAt(end, FText) || !ReadCStringAt(end, FText2)) return DataEnded();
        FTokenType = TJsonToken::RegEx;
        break;
    case btDBPointer:
        // Reading the id through FData+FPos matters, because p was taken before the string moved
        // FPos.
        if (!ReadStringAt(end, FText) || !have(12)) return DataEnded();
        std::memcpy(FOid.Bytes, FData + FPos, 12);
        FPos += 12;
        FTokenType = TJsonToken::DBRef;
        break;
    case btCodeWScope:
        if (!ReadCodeWScope(end)) return DataEnded();
        break;
    case btInt32:
        if (!have(4)) return DataEnded();
        FInteger = LoadLE<int32_t>(p);
        FPos += 4;
        FTokenType = TJsonToken::Integer;
        break;
    case btTimestamp:
    case btInt64:
        if (!have(8)) return DataEnded();
        FInteger = LoadLE<int64_t>(p);
        FPos += 8;
        FTokenType = TJsonToken::Integer;
        break;
    default: Raise(korvane::Format("Unsupported BSON element type 0x%.2x", FCurrentElementType), FPos);
    }
    FState = TState::PostValue;
    return true;
}

// Requires the whole element to be in the loaded data before parsing it. The inner reads can
// therefore meet faults but never the data's end, which is why their results go unchecked. The
// total must be at least 14: its own 4 bytes, a string of at least 5 and a scope document of at
// least 5. Each scope entry must be a primitive and is kept as text.
bool TBsonReader::ReadCodeWScope(int64_t AEnd)
{
    if (AEnd - FPos < 4) RaisePastContainer(FPos);
    if (FPos + 4 > FLimit) return false;
    const int32_t total = LoadLE<int32_t>(FData + FPos);
    // The length, a string of at least 5 bytes and a document of at least 5.
    if (total < 14 || total > AEnd - FPos)
        Raise(korvane::Format("BSON code with scope length %d does not fit its container", total), FPos);
    if (FPos + total > FLimit) return false;
    const int64_t stop = FPos + total;
    FPos += 4;
    std::string_view code;
    // The bound stop - 5 keeps room for the scope document behind the code.
    ReadStringAt(stop - 5, code);
    const int64_t scope = FPos;
    const int32_t length = LoadLE<int32_t>(FData + scope);
    // The scope must fill exactly the rest of the element.
    if (length != stop - scope)
        Raise(korvane::Format("BSON code with scope length %d disagrees with its scope length %d", total, length), scope);
    const int64_t scopeEnd = stop - 1;
    FPos = scope + 4;
    FCodeWScope.Code.assign(code);
    FCodeWScope.Scope.clear();
    while (FPos < scopeEnd) {
        const uint8_t type = FData[FPos];
        const TJsonToken token = IsSupportedType(type) ? TokenOfType(type) : TJsonToken::None;
        // Any primitive value may stand in a scope; it is kept as its text.
        switch (token) {
        case TJsonToken::Integer:
        case TJsonToken::Float:
        case TJsonToken::String:
        case TJsonToken::Boolean:
        case TJsonToken::Null:
        case TJsonToken::Undefined:
        case TJsonToken::Date:
        case TJsonToken::Bytes: break;
        default:
            Raise(korvane::Format("Fehler beim Lesen von Code mit Gültigkeitsbereich. Unerwartetes Token: %s",
                                  JsonTokenName(token)),
                  FPos);
        }
        FCurrentElementType = type;
        ++FPos;
        std::string_view name;
        ReadCStringAt(scopeEnd, name);
        FCodeWScope.Scope.emplace_back(std::string(name), ScopeValueText(type, scopeEnd));
    }
    // The loop set FCurrentElementType to each scope entry's type, so it is set back for later
    // messages.
    FCurrentElementType = btCodeWScope;
    if (FData[scopeEnd] != 0) Raise("Unerwartetes Ende des Objekt-Byte-Wertes", scopeEnd);
    FPos = stop;
    FTokenType = TJsonToken::CodeWScope;
    return true;
}

// Turns one scope value into text. Bounds are checked against AEnd only, since ReadCodeWScope has
// already ensured that the whole element is loaded. Doubles get their shortest text. Binary data
// becomes lowercase hex, with the subtype ignored, so bytes 0x0f 0xa0 give 0fa0. The default
// branch serves Int64 and timestamps, the only allowed types left.
std::string TBsonReader::ScopeValueText(uint8_t AType, int64_t AEnd)
{
    auto take = [&](int64_t n) {
        if (AEnd - FPos < n) RaisePastContainer(FPos);
        const uint8_t* p = FData + FPos;
        FPos += n;
        return p;
    };
    switch (AType) {
    case btDouble: {
        const double v = std::bit_cast<double>(LoadLE<uint64_t>(take(8)));
        char text[32];
        return std::string(text, std::to_chars(text, text + sizeof(text), v).ptr);
    }
    case btString:
    case btCode:
    case btSymbol: {
        std::string_view value;
        ReadStringAt(AEnd, value);
        return std::string(value);
    }
    case btBinary: {
        const int32_t length = LoadLE<int32_t>(take(5));
        if (length < 0 || length > AEnd - FPos)
            Raise(korvane::Format("BSON binary length %d does not fit its container", length), FPos - 5);
        // Bytes as hexadecimal digits: a scope's texts are stored as strings.
        static const char digits[] = "0123456789abcdef";
        std::string text;
        text.reserve(size_t(length) * 2);
        for (const uint8_t* p = take(length); p < FData + FPos; ++p) {
            text.push_back(digits[*p >> 4]);
            text.push_back(digits[*p & 15]);
        }
        return text;
    }
    case btUndefined: return "undefined";
    case btNull: return "null";
    case btBoolean: return *take(1) ? "true" : "false";
    case btDateTime: return std::to_string(WholeSecondsOf(LoadLE<int64_t>(take(8))));
    case btInt32: return std::to_string(LoadLE<int32_t>(take(4)));
    default: return std::to_string(LoadLE<int64_t>(take(8)));
    }
}

// From a property name, the value is read first. A container start is then skipped by jumping to
// its terminator and reading the end token. The skipped body's elements are not checked.
void TBsonReader::Skip()
{
    if (FTokenType == TJsonToken::PropertyName) Read();
    if ((FTokenType == TJsonToken::StartObject || FTokenType == TJsonToken::StartArray) && !FStack.empty()) {
        // The body was checked to fit its container; the end is read as usual.
        FPos = FStack.back().End;
        Read();
    }
}

void TBsonReader::Close()
{
    // Clearing the stack means no later position is taken as open, and the stream is given back at
    // the current position.
    TJsonReader::Close();
    FStack.clear();
    GiveBackStream();
}

// The loaded data is kept, so a rewound stream reader does not read its stream again.
void TBsonReader::Rewind()
{
    TJsonReader::Rewind();
    FStack.clear();
    FPos = 0;
    FIncomplete = false;
}

} // namespace korvane
