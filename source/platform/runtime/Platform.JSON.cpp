/*
 * Validates number texts, stores string texts, renders numbers from values and manages the element
 * and pair lists of arrays and objects. A container's lists and every value added to it by code
 * live in one arena, which the container creates on first use and frees when it goes. Lists grow
 * by doubling, and an old block stays in the arena until the arena is freed. A name lookup scans
 * the pairs in order and answers the first match. Bad input, oversize strings and full lists raise
 * EJSONException.
 */
#include "Platform.JSON.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Platform.JSON.Arena.h"

namespace korvane {

namespace {

// The JSON number grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool IsJSONNumberText(std::string_view s)
{
    size_t i = 0;
    const size_t n = s.size();
    auto digits = [&]() {
        const size_t start = i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
        return i > start;
    };
    if (i < n && s[i] == '-') ++i;
    // A leading zero is taken alone, so "01" stops after the 0 and fails the final i == n check.
    // "-0.5e+3" passes: the minus, 0, then .5, then e+3, ending at n.
    if (i < n && s[i] == '0') ++i;
    else if (!digits()) return false;
    if (i < n && s[i] == '.') {
        ++i;
        // A dot or exponent with no digit after it ("1." or "1e") is rejected.
        if (!digits()) return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

void CheckStringSize(size_t size)
{
    // The writer counts string lengths in 32 bits.
    if (size > 0xFFFFFFFFu) throw EJSONException("JSON string too long");
}

} // namespace


// ---- TJSONValue ----

void TJSONValue::RaiseConversion(const char* target) const
{
    throw EJSONException(korvane::Format("Conversion from %s to %s is not supported", ClassName(), target));
}

// ---- TJSONString / TJSONNumber ----

void TJSONString::Assign(std::string_view value)
{
    CheckStringSize(value.size());
    FSize = static_cast<uint32_t>(value.size());
    // Texts of up to InlineSize (16) bytes go into FInline and need no allocation. FInline shares
    // its memory with FView, so only the InlineText flag tells Text which member to read.
    if (value.size() <= sizeof(FInline)) {
        FFlags |= InlineText;
        if (!value.empty()) std::memcpy(FInline, value.data(), value.size());
        return;
    }
    char* data = new char[value.size()];
    std::memcpy(data, value.data(), value.size());
    FView.Data = data;
    // OwnsText tells the destructor that this copy is the value's own.
    FFlags |= OwnsText;
}

TJSONString::~TJSONString()
{
    // Inline texts, and texts referring into a document, are not freed here.
    if (FFlags & OwnsText) delete[] FView.Data;
}

size_t TJSONNumber::FloatChars(double value, char* AOut)
{
    static_assert(ValueCharsMax >= FloatCharsMax && ValueCharsMax > 20);
    if (!std::isfinite(value)) throw EJSONException("NaN and infinite values have no JSON number form");
    const size_t size = FloatToCharsGeneral(AOut, value, 15);
    // Next to the largest doubles 15 digits round up past the double range
    // and would not read back; 17 digits always give the value itself. Below
    // 1E308 rounding to 15 digits stays far inside the range: no need to read
    // the text back.
    if (std::fabs(value) < 1E308) return size;
    // Only texts of magnitude 1E308 and above are read back. If the 15-digit text does not parse
    // or reads back as infinity, the value is rewritten with 17 digits.
    double back = 0;
    if (!TryStrToFloat(std::string_view(AOut, size), back) || !std::isfinite(back))
        return FloatToCharsGeneral(AOut, value, 17);
    return size;
}

size_t TJSONNumber::IntegerChars(int64_t value, char* AOut)
{
    // ValueCharsMax (48) is more than the 20 characters a 64-bit integer can need, as the
    // static_assert at the top of FloatChars checks.
    return static_cast<size_t>(std::to_chars(AOut, AOut + ValueCharsMax, value).ptr - AOut);
}

size_t TJSONNumber::IntegerChars(uint64_t value, char* AOut)
{
    return static_cast<size_t>(std::to_chars(AOut, AOut + ValueCharsMax, value).ptr - AOut);
}

std::unique_ptr<TJSONNumber> TJSONNumber::FromText(std::string_view text)
{
    if (!IsJSONNumberText(text)) throw EJSONException(korvane::Format("'%s' is not a JSON number", std::string(text)));
    return std::unique_ptr<TJSONNumber>(new TJSONNumber(FromTextTag{}, text));
}

double TJSONNumber::TextAsDouble() const { return StrToFloat(Text()); }
int TJSONNumber::AsInt() const { return StrToInt(Text()); }
int64_t TJSONNumber::AsInt64() const { return StrToInt64(Text()); }

// ---- TJSONBool ----

std::unique_ptr<TJSONBool> TJSONBool::Create(bool value)
{
    if (value) return std::make_unique<TJSONTrue>();
    return std::make_unique<TJSONFalse>();
}

// ---- TJSONContainer ----

TJSONContainer::~TJSONContainer()
{
    // Only an arena that Arena() created carries OwnsArena. An arena set without that flag is not
    // deleted here.
    if (FFlags & OwnsArena) delete FArena;
}

TJSONArena& TJSONContainer::Arena()
{
    // The arena is made lazily, so an empty container built by code allocates nothing.
    if (!FArena) {
        FArena = new TJSONArena();
        FFlags |= OwnsArena;
    }
    return *FArena;
}

void TJSONContainer::Adopt(std::unique_ptr<TJSONValue> AValue) { Arena().Adopt(std::move(AValue)); }

void* TJSONContainer::Grow(void* AItems, size_t AEntrySize)
{
    if (FSize < FCapacity) return AItems;
    if (FSize >= JSONMaxEntries) throw EJSONException("JSON array or object too large");
    // The capacity goes from 0 to 4, then 4 to 8, 8 to 16, and so on, never past JSONMaxEntries.
    // Once FSize reaches that cap, the check above raises.
    return Reserve(AItems, AEntrySize, static_cast<int>(std::min<size_t>(JSONMaxEntries, std::max<size_t>(4, 2 * size_t(FCapacity)))));
}

void* TJSONContainer::Reserve(void* AItems, size_t AEntrySize, int ACount)
{
    // Reserve never shrinks. A count of zero or less, or one no larger than the capacity, keeps
    // the current block.
    if (ACount <= 0 || static_cast<uint32_t>(ACount) <= FCapacity) return AItems;
    // The old block stays in the arena until the arena goes: lists grow by doubling.
    void* block = Arena().Allocate(static_cast<size_t>(ACount) * AEntrySize);
    if (FSize > 0) std::memcpy(block, AItems, FSize * AEntrySize);
    FCapacity = static_cast<uint32_t>(ACount);
    return block;
}

// ---- TJSONArray ----

TJSONValue* TJSONArray::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw EJSONException(korvane::Format("JSON array index %d out of bounds (%d)", index, Count()));
    return FItems[static_cast<size_t>(index)].get();
}

TJSONArray& TJSONArray::AddElement(std::unique_ptr<TJSONValue> value)
{
    if (!value) throw EJSONException("A JSON array element cannot be nil");
    // The list grows before the value is adopted. If growth raises, the value is still held by its
    // unique_ptr and is freed with it.
    FItems = static_cast<TJSONElement*>(Grow(FItems, sizeof(TJSONElement)));
    // The raw pointer is taken before the move, which empties value.
    TJSONValue* raw = value.get();
    Adopt(std::move(value));
    FItems[FSize++].FValue = raw;
    return *this;
}

TJSONArray& TJSONArray::AddNumberText(const char* AText, size_t ASize)
{
    FItems = static_cast<TJSONElement*>(Grow(FItems, sizeof(TJSONElement)));
    // The number and its text are made in the arena, with no allocation of their own.
    FItems[FSize].FValue = Arena().NewNumber(AText, ASize);
    ++FSize;
    return *this;
}

void TJSONArray::Reserve(int ACount)
{
    FItems = static_cast<TJSONElement*>(TJSONContainer::Reserve(FItems, sizeof(TJSONElement), ACount));
}

TJSONArray& TJSONArray::Add(std::string_view value) { return AddElement(std::make_unique<TJSONString>(value)); }

// ---- TJSONObject ----


const TJSONPair& TJSONObject::Pairs(int index) const
{
    if (index < 0 || index >= Count())
        throw EJSONException(korvane::Format("JSON pair index %d out of bounds (%d)", index, Count()));
    return FPairs[static_cast<size_t>(index)];
}

const TJSONPair* TJSONObject::Get(std::string_view Name) const
{
    // Readers look up many names in objects of many pairs: the size and the
    // first byte settle most comparisons without a call.
    if (Name.empty()) {
        // Empty names are searched apart because the first-byte test below reads FName[0].
        for (const TJSONPair& pair : *this)
            if (pair.FNameSize == 0) return &pair;
        return nullptr;
    }
    for (const TJSONPair& pair : *this)
        if (pair.FNameSize == Name.size() && pair.FName[0] == Name[0] &&
            std::memcmp(pair.FName, Name.data(), Name.size()) == 0)
            return &pair;
    return nullptr;
}

TJSONValue* TJSONObject::GetValue(std::string_view Name) const
{
    const TJSONPair* pair = Get(Name);
    return pair ? pair->JsonValue() : nullptr;
}

TJSONObject& TJSONObject::AddPair(std::string_view Name, std::unique_ptr<TJSONValue> Value)
{
    if (!Value) throw EJSONException("A JSON pair value cannot be nil");
    CheckStringSize(Name.size());
    FPairs = static_cast<TJSONPair*>(Grow(FPairs, sizeof(TJSONPair)));
    // The name is copied into the arena, so the caller's text may go away after the call.
    const char* name = Arena().Copy(Name);
    TJSONValue* raw = Value.get();
    Adopt(std::move(Value));
    // A repeated name is appended, not replaced, and Get keeps answering the earlier pair.
    FPairs[FSize++] = TJSONPair(name, static_cast<uint32_t>(Name.size()), raw);
    return *this;
}

TJSONObject& TJSONObject::AddPair(std::string_view Name, std::string_view Value)
{
    return AddPair(Name, std::make_unique<TJSONString>(Value));
}

} // namespace korvane

