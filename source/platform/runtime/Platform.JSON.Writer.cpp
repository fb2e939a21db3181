#include "Platform.JSON.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane {

namespace {

void CheckDepth(int depth)
{
    if (depth >= JSONMaxDepth) throw EJSONException(korvane::Format("JSON nesting deeper than %d levels", JSONMaxDepth));
}

// The text in two passes over the tree: the first checks what the writer
// refuses (nesting, invalid UTF-8) and adds up the exact size of the text,
// the second writes it into memory of that size that the caller gives. A
// large document is written once into memory touched once, with no growing
// buffer and no final copy. Compact, or indented by AIndent blanks per level: each entry on a
// line of its own, a blank after a pair's colon, and the closing bracket of a
// container with entries on a line of its own.
class TJSONTextWriter {
public:
    static void Write(const TJSONValue& AValue, size_t AIndent, const std::function<char*(size_t)>& AAllocate)
    {
        const size_t size = Measure(AValue, 0, AIndent);
        char* out = AAllocate(size);
        char* end = AIndent == 0 ? Put<false>(out, AValue, 0, 0) : Put<true>(out, AValue, 0, AIndent);
        // The two passes agree by construction; a difference is a fault here.
        if (static_cast<size_t>(end - out) != size) throw EJSONException("Writing JSON failed");
    }

private:
    // The length of the escape byte C needs in a string, 0 for none.
    static uint8_t EscapeSize(uint8_t c)
    {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
        return c < 0x20 ? 6 : 0;
    }

    // The offset of the first byte from AFrom on that needs an escape, or a
    // byte of 0x80 and above when AHigh; ASize when there is none.
    static size_t NextSpecial(const char* AText, size_t AFrom, size_t ASize, bool AHigh)
    {
        size_t i = AFrom;
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
        const __m128i last = _mm_set1_epi8(0x1F), zero = _mm_setzero_si128();
        const int high = AHigh ? 0xFFFF : 0;
        for (; i + 16 <= ASize; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AText + i));
            // A control byte (below 0x20) is one whose saturating difference v - 0x1F is zero.
            const __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(v, last), zero);
            const __m128i special =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
            // The sign bits are the bytes of 0x80 and above.
            const int mask = _mm_movemask_epi8(special) | (_mm_movemask_epi8(v) & high);
            if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
#endif
        for (; i < ASize; ++i) {
            const auto c = static_cast<uint8_t>(AText[i]);
            if (EscapeSize(c) != 0 || (AHigh && c >= 0x80)) return i;
        }
        return ASize;
    }

    // The quoted, escaped size of AText; raises AUTF8Message for invalid UTF-8.
    static size_t QuotedSize(std::string_view AText, const char* AUTF8Message)
    {
        size_t size = AText.size() + 2;
        bool ascii = true;
        for (size_t i = NextSpecial(AText.data(), 0, AText.size(), true); i < AText.size();
             i = NextSpecial(AText.data(), i + 1, AText.size(), ascii)) {
            const auto c = static_cast<uint8_t>(AText[i]);
            if (c >= 0x80) {
                ascii = false;
                continue;
            }
            size += EscapeSize(c) - 1;
        }
        if (!ascii && !IsValidUTF8(AText)) throw EJSONException(AUTF8Message);
        return size;
    }

    static size_t Measure(const TJSONValue& v, int depth, size_t AIndent)
    {
        using K = TJSONValue::TKind;
        switch (v.Kind()) {
        case K::Null: return 4;
        case K::True: return 4;
        case K::False: return 5;
        case K::Number: return static_cast<const TJSONNumber&>(v).Text().size();
        case K::String: return QuotedSize(static_cast<const TJSONString&>(v).Text(), "Invalid UTF-8 in a JSON string");
        case K::Array: {
            CheckDepth(depth);
            const auto& array = static_cast<const TJSONArray&>(v);
            size_t size = 2 + (array.Count() > 0 ? size_t(array.Count()) - 1 : 0) +
                          LinesSize(size_t(array.Count()), depth, AIndent);
            for (const auto& item : array) size += Measure(*item, depth + 1, AIndent);
            return size;
        }
        case K::Object: {
            CheckDepth(depth);
            const auto& object = static_cast<const TJSONObject&>(v);
            size_t size = 2 + (object.Count() > 0 ? size_t(object.Count()) - 1 : 0) +
                          LinesSize(size_t(object.Count()), depth, AIndent);
            // Indented, a blank follows each colon.
            if (AIndent > 0) size += size_t(object.Count());
            for (const auto& pair : object) {
                size += QuotedSize(pair.Name(), "Invalid UTF-8 in a JSON pair name") + 1;
                size += Measure(*pair.JsonValue(), depth + 1, AIndent);
            }
            return size;
        }
        }
        return 0;
    }

    // What indenting adds to a container of ACount entries at ADepth: a line
    // for each entry and one for the closing bracket after any entry.
    static size_t LinesSize(size_t ACount, int ADepth, size_t AIndent)
    {
        if (AIndent == 0 || ACount == 0) return 0;
        return ACount * (1 + AIndent * size_t(ADepth + 1)) + 1 + AIndent * size_t(ADepth);
    }

    static char* NewLine(char* p, size_t ABlanks)
    {
        *p++ = '\n';
        std::memset(p, ' ', ABlanks);
        return p + ABlanks;
    }

    static char* Copy(char* p, std::string_view AText)
    {
        if (!AText.empty()) std::memcpy(p, AText.data(), AText.size());
        return p + AText.size();
    }

    static char* Quoted(char* p, std::string_view AText)
    {
        static const char hex[] = "0123456789ABCDEF";
        *p++ = '"';
        size_t from = 0;
        for (;;) {
            const size_t i = NextSpecial(AText.data(), from, AText.size(), false);
            p = Copy(p, AText.substr(from, i - from));
            if (i == AText.size()) break;
            const auto c = static_cast<uint8_t>(AText[i]);
            *p++ = '\\';
            switch (c) {
            case '"': *p++ = '"'; break;
            case '\\': *p++ = '\\'; break;
            case '\b': *p++ = 'b'; break;
            case '\f': *p++ = 'f'; break;
            case '\n': *p++ = 'n'; break;
            case '\r': *p++ = 'r'; break;
            case '\t': *p++ = 't'; break;
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = hex[c >> 4];
                *p++ = hex[c & 15];
                break;
            }
            from = i + 1;
        }
        *p++ = '"';
        return p;
    }

    template <bool Indented>
    static char* Put(char* p, const TJSONValue& v, int depth, size_t AIndent)
    {
        using K = TJSONValue::TKind;
        switch (v.Kind()) {
        case K::Null: return Copy(p, "null");
        case K::True: return Copy(p, "true");
        case K::False: return Copy(p, "false");
        case K::Number: return Copy(p, static_cast<const TJSONNumber&>(v).Text());
        case K::String: return Quoted(p, static_cast<const TJSONString&>(v).Text());
        case K::Array: {
            *p++ = '[';
            bool first = true;
            for (const auto& item : static_cast<const TJSONArray&>(v)) {
                if (!first) *p++ = ',';
                first = false;
                if constexpr (Indented) p = NewLine(p, AIndent * size_t(depth + 1));
                p = Put<Indented>(p, *item, depth + 1, AIndent);
            }
            if constexpr (Indented)
                if (!first) p = NewLine(p, AIndent * size_t(depth));
            *p++ = ']';
            return p;
        }
        case K::Object: {
            *p++ = '{';
            bool first = true;
            for (const auto& pair : static_cast<const TJSONObject&>(v)) {
                if (!first) *p++ = ',';
                first = false;
                if constexpr (Indented) p = NewLine(p, AIndent * size_t(depth + 1));
                p = Quoted(p, pair.Name());
                *p++ = ':';
                if constexpr (Indented) *p++ = ' ';
                p = Put<Indented>(p, *pair.JsonValue(), depth + 1, AIndent);
            }
            if constexpr (Indented)
                if (!first) p = NewLine(p, AIndent * size_t(depth));
            *p++ = '}';
            return p;
        }
        }
        return p;
    }
};

} // namespace

void TJSONValue::WriteJSON(const std::function<char*(size_t)>& AAllocate, int Indentation) const
{
    TJSONTextWriter::Write(*this, Indentation <= 0 ? 0 : static_cast<size_t>(Indentation), AAllocate);
}

std::string TJSONValue::ToJSON() const { return Format(0); }

std::string TJSONValue::Format(int Indentation) const
{
    std::string out;
    WriteJSON(
        [&](size_t ASize) {
            // Reserved first, so that the advice comes before the first touch.
            out.reserve(ASize);
            AdviseLargePages(out.data(), ASize);
            out.resize(ASize);
            return out.data();
        },
        Indentation);
    return out;
}

} // namespace korvane
