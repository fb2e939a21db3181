#include "Platform.JSON.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Platform.JSON.Builder.h"

namespace korvane {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The longest string, name or number text a value holds (32-bit sizes).
constexpr size_t MaxTextSize = 0xFFFFFFFFu;

constexpr uint64_t EveryByte = 0x0101010101010101ull;
constexpr uint64_t HighBits = 0x8080808080808080ull;

// Whether one of eight string bytes needs a closer look: a control character,
// a quote, a backslash or a byte of a multi-byte UTF-8 sequence.
inline bool NeedsCare(uint64_t w)
{
    const uint64_t quote = w ^ (EveryByte * '"'), backslash = w ^ (EveryByte * '\\');
    return (((w - EveryByte * 0x20) & ~w) | ((quote - EveryByte) & ~quote) | ((backslash - EveryByte) & ~backslash) | w) &
           HighBits;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline bool Continues(const char* p) { return (static_cast<uint8_t>(*p) & 0xC0) == 0x80; }

} // namespace

// Reads a text in place in the document's copy of it (ended by a zero byte past
// its size, so that looking one byte ahead never leaves the copy) and builds
// the document as it goes: strings, names and number texts stay pieces of
// that copy, strings unescaped where they stand, since an escape is never
// shorter than what it stands for. Any fault raises an EJSONParseException at the offset where it is found.
class TJSONTextReader {
public:
    TJSONTextReader(TJSONDocumentBuilder& ADocument, char* AText, size_t ASize)
        : FDocument(ADocument), FText(AText), FEnd(AText + ASize)
    {
    }

    void Read()
    {
        char* p = SkipSpace(FText);
        if (p == FEnd) Fail(p, "The text holds no value.");
        for (;;) {
            // A value starts at p.
            bool complete = true;
            switch (*p) {
            case '{':
                Open(p, true);
                p = SkipSpace(p + 1);
                if (*p == '}') {
                    Close(p++);
                } else {
                    p = ReadName(p);
                    complete = false;
                }
                break;
            case '[':
                Open(p, false);
                p = SkipSpace(p + 1);
                if (*p == ']') Close(p++);
                else complete = false;
                break;
            case '"': {
                char* start = p + 1;
                uint32_t size = 0;
                p = ReadString(start, size);
                FDocument.String(start, size);
                break;
            }
            case 't':
                p = Literal(p, "true", 4);
                FDocument.True();
                break;
            case 'f':
                p = Literal(p, "false", 5);
                FDocument.False();
                break;
            case 'n':
                p = Literal(p, "null", 4);
                FDocument.Null();
                break;
            default: {
                if (*p != '-' && !IsDigit(*p)) Unexpected(p, "a value");
                char* start = p;
                double value;
                const bool exact = ReadNumber(p, value);
                const auto size = static_cast<uint32_t>(p - start);
                if (exact) FDocument.Number(start, size, value);
                else FDocument.Number(start, size);
                break;
            }
            }
            if (!complete) continue;
            // After a value: the next entry of its container, the container's
            // end, or the end of the text.
            for (;;) {
                p = SkipSpace(p);
                if (FDocument.Depth() == 0) {
                    if (p != FEnd) Unexpected(p, "the end of the text after the root value");
                    return;
                }
                if (*p == ',') {
                    p = SkipSpace(p + 1);
                    if (FDocument.InObject()) p = ReadName(p);
                    break;
                }
                if (*p == (FDocument.InObject() ? '}' : ']')) {
                    Close(p++);
                    continue;
                }
                Unexpected(p, FDocument.InObject() ? "',' or '}'" : "',' or ']'");
            }
        }
    }

private:
    [[noreturn]] void Fail(const char* p, const char* AMessage) const
    {
        const auto offset = static_cast<size_t>(p - FText);
        throw EJSONParseException(
            korvane::Format("Invalid JSON at offset %d: %s", static_cast<int64_t>(offset), AMessage), offset);
    }

    [[noreturn]] void Unexpected(const char* p, const char* AExpected) const
    {
        if (p == FEnd) Fail(p, korvane::Format("The text ends where %s was expected.", AExpected).c_str());
        if (*p == '\0') Fail(p, korvane::Format("A zero byte stands where %s was expected.", AExpected).c_str());
        Fail(p, korvane::Format("Expected %s.", AExpected).c_str());
    }

    static char* SkipSpace(char* p)
    {
        while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') ++p;
        return p;
    }

    // The literal AWord at p, refused at its first byte that differs.
    char* Literal(char* p, const char* AWord, size_t ASize) const
    {
        for (size_t i = 0; i < ASize; ++i)
            if (p[i] != AWord[i]) Fail(p + i, korvane::Format("Expected the literal '%s'.", AWord).c_str());
        return p + ASize;
    }

    // A pair's name and its colon, from the name's opening quote at p to the
    // start of its value.
    char* ReadName(char* p)
    {
        if (*p != '"') Unexpected(p, "a name in double quotes");
        char* start = p + 1;
        uint32_t size = 0;
        p = SkipSpace(ReadString(start, size));
        if (*p != ':') Unexpected(p, "':' after a name");
        FDocument.Name(start, size);
        return SkipSpace(p + 1);
    }

    // The number at p, checked by the JSON grammar and kept as its text;
    // moves p past it. A number of at most 19 digits whose mantissa and
    // power of ten are exact doubles (most data) has its value in AValue,
    // correctly rounded by one multiplication or division: returns true then.
    bool ReadNumber(char*& AAt, double& AValue) const
    {
        char* p = AAt;
        char* start = p;
        if (*p == '-') ++p;
        const char* intStart = p;
        if (*p == '0') {
            ++p;
        } else if (IsDigit(*p)) {
            while (IsDigit(*p)) ++p;
        } else {
            Unexpected(p, "a digit");
        }
        const char* intEnd = p;
        const char* fracStart = p;
        if (*p == '.') {
            fracStart = ++p;
            if (!IsDigit(*p)) Unexpected(p, "a digit after the decimal point");
            while (IsDigit(*p)) ++p;
        }
        const char* fracEnd = p;
        int64_t exponent = 0;
        if (*p == 'e' || *p == 'E') {
            ++p;
            bool negative = false;
            if (*p == '+' || *p == '-') negative = *p++ == '-';
            if (!IsDigit(*p)) Unexpected(p, "a digit in the exponent");
            while (IsDigit(*p)) {
                // Past any text size the exponent alone decides.
                if (exponent < (int64_t(1) << 48)) exponent = exponent * 10 + (*p - '0');
                ++p;
            }
            if (negative) exponent = -exponent;
        }
        if (static_cast<size_t>(p - start) > MaxTextSize) Fail(start, "The number is too long.");
        // Refused as too big: an integer part of more digits than any double
        // has, or an exponent beyond the double range by more than the
        // fraction's digits can take back. Texts past the range short of that
        // are kept; converting them is the caller's to refuse.
        double value = 0;
        if (intEnd - intStart > 309 || exponent > 308 + (fracEnd - fracStart) ||
            (intEnd - intStart == 309 && std::from_chars(intStart, intEnd, value).ec == std::errc::result_out_of_range))
            Fail(start, "The number is too big for a double.");
        AAt = p;
        const int64_t digitCount = (intEnd - intStart) + (fracEnd - fracStart);
        const int64_t scale = exponent - (fracEnd - fracStart);
        if (digitCount > 19 || scale < -22 || scale > 22) return false;
        const uint64_t mantissa = DigitsValue(fracStart, fracEnd, DigitsValue(intStart, intEnd, 0));
        if (mantissa > (uint64_t(1) << 53)) return false;
        static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const auto m = static_cast<double>(mantissa);
        const double magnitude = scale < 0 ? m / powers[-scale] : m * powers[scale];
        AValue = *start == '-' ? -magnitude : magnitude;
        return true;
    }

    // AValue followed by the decimal digits [ABegin, AEnd), of which there
    // are few enough not to overflow; eight at a time where there are eight.
    static uint64_t DigitsValue(const char* ABegin, const char* AEnd, uint64_t AValue)
    {
        const char* p = ABegin;
        for (; AEnd - p >= 8; p += 8) {
            uint64_t chunk;
            std::memcpy(&chunk, p, 8);
            if constexpr (std::endian::native == std::endian::little) {
                // Pairs, then quads, then the eight digits, each step in every lane at once.
                chunk -= 0x3030303030303030ull;
                chunk = (chunk * 10 + (chunk >> 8)) & 0x00FF00FF00FF00FFull;
                chunk = (chunk * 100 + (chunk >> 16)) & 0x0000FFFF0000FFFFull;
                chunk = (chunk * 10000 + (chunk >> 32)) & 0xFFFFFFFFull;
                AValue = AValue * 100000000 + chunk;
            } else {
                for (int k = 0; k < 8; ++k) AValue = AValue * 10 + uint64_t(p[k] - '0');
            }
        }
        for (; p < AEnd; ++p) AValue = AValue * 10 + uint64_t(*p - '0');
        return AValue;
    }

    // The length of the valid UTF-8 sequence of two to four bytes at p; a
    // fault at p otherwise. Overlong forms, encoded surrogates and code
    // points past U+10FFFF are refused. The zero byte after the text is no
    // continuation byte, so the checks stop there.
    size_t SequenceSize(const char* p) const
    {
        const auto lead = static_cast<uint8_t>(p[0]);
        const auto second = static_cast<uint8_t>(p[1]);
        size_t size = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            size = (second & 0xC0) == 0x80 ? 2 : 0;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
            size = second >= low && second <= high && Continues(p + 2) ? 3 : 0;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            const uint8_t low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
            size = second >= low && second <= high && Continues(p + 2) && Continues(p + 3) ? 4 : 0;
        }
        if (size == 0) Fail(p, "Invalid UTF-8 in string.");
        return size;
    }

    // The code unit of the four hex digits at p, or -1.
    static int Hex4(const char* p)
    {
        int unit = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = HexDigit(p[k]);
            if (d < 0) return -1;
            unit = unit * 16 + d;
        }
        return unit;
    }

    // Unescapes the escape at p ('\\') to w; returns the end of the escape
    // and moves w past what it wrote.
    char* Unescape(char* p, char*& w) const
    {
        switch (p[1]) {
        case '"': *w++ = '"'; return p + 2;
        case '\\': *w++ = '\\'; return p + 2;
        case '/': *w++ = '/'; return p + 2;
        case 'b': *w++ = '\b'; return p + 2;
        case 'f': *w++ = '\f'; return p + 2;
        case 'n': *w++ = '\n'; return p + 2;
        case 'r': *w++ = '\r'; return p + 2;
        case 't': *w++ = '\t'; return p + 2;
        case 'u': break;
        default:
            if (p + 1 == FEnd) BadStringByte(p + 1);
            Fail(p, "Invalid escape character in string.");
        }
        int unit = Hex4(p + 2);
        if (unit < 0) Fail(p, "Incorrect hex digit after \\u escape in string.");
        char* next = p + 6;
        uint32_t code = static_cast<uint32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A high surrogate followed at once by the escape of a low one.
            const int low = unit <= 0xDBFF && next[0] == '\\' && next[1] == 'u' ? Hex4(next + 2) : -1;
            if (low < 0xDC00 || low > 0xDFFF) Fail(p, "The surrogate pair in string is invalid.");
            code = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
            next += 6;
        }
        if (code < 0x80) {
            *w++ = static_cast<char>(code);
        } else if (code < 0x800) {
            *w++ = static_cast<char>(0xC0 | (code >> 6));
            *w++ = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *w++ = static_cast<char>(0xE0 | (code >> 12));
            *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *w++ = static_cast<char>(0xF0 | (code >> 18));
            *w++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (code & 0x3F));
        }
        return next;
    }

    // A byte no string holds raw, at p.
    [[noreturn]] void BadStringByte(const char* p) const
    {
        if (p == FEnd) Fail(p, "The text ends inside a string.");
        if (*p == '\0') Fail(p, "A zero byte stands inside a string.");
        Fail(p, "A control character stands unescaped in a string.");
    }

    // The first byte from p on that needs a closer look (see NeedsCare), or
    // a position less than 16 bytes before the end of the text.
    char* SkipPlain(char* p) const
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
        const __m128i last = _mm_set1_epi8(0x1F), zero = _mm_setzero_si128();
        while (FEnd - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Control bytes (v - 0x1F saturates to zero), quotes, backslashes
            // and, by their sign bits, bytes of multi-byte sequences.
            const __m128i care = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                              _mm_cmpeq_epi8(_mm_subs_epu8(v, last), zero));
            const int mask = _mm_movemask_epi8(care) | _mm_movemask_epi8(v);
            if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
            p += 16;
        }
#endif
        return p;
    }

    // The string whose text starts at AStart (after its opening quote): its
    // unescaped size in ASize; returns the position after its closing quote.
    char* ReadString(char* AStart, uint32_t& ASize) const
    {
        char* p = AStart;
        // Until the first escape the text stays where it is.
        for (;;) {
            p = SkipPlain(p);
            uint64_t word;
            while (FEnd - p >= 8 && (std::memcpy(&word, p, 8), !NeedsCare(word))) p += 8;
            const auto c = static_cast<uint8_t>(*p);
            if (c == '"') return Finish(AStart, p, p, ASize);
            if (c == '\\') break;
            if (c < 0x20) BadStringByte(p);
            p += c < 0x80 ? 1 : SequenceSize(p);
        }
        // From there on each piece moves up to the end of what is written.
        char* w = p;
        for (;;) {
            uint64_t word;
            while (FEnd - p >= 8 && (std::memcpy(&word, p, 8), !NeedsCare(word))) {
                std::memcpy(w, &word, 8);
                p += 8;
                w += 8;
            }
            const auto c = static_cast<uint8_t>(*p);
            if (c == '"') return Finish(AStart, w, p, ASize);
            if (c == '\\') {
                p = Unescape(p, w);
            } else if (c < 0x20) {
                BadStringByte(p);
            } else if (c < 0x80) {
                *w++ = *p++;
            } else {
                const size_t n = SequenceSize(p);
                std::memmove(w, p, n);
                w += n;
                p += n;
            }
        }
    }

    char* Finish(const char* AStart, const char* AWritten, char* AQuote, uint32_t& ASize) const
    {
        if (static_cast<size_t>(AWritten - AStart) > MaxTextSize) Fail(AStart - 1, "The string is too long.");
        ASize = static_cast<uint32_t>(AWritten - AStart);
        return AQuote + 1;
    }

    void Open(const char* p, bool AObject)
    {
        if (FDocument.Depth() >= static_cast<size_t>(JSONMaxDepth)) {
            const auto offset = static_cast<size_t>(p - FText);
            throw EJSONParseException(korvane::Format("JSON nesting deeper than %d levels at offset %d", JSONMaxDepth,
                                                      static_cast<int64_t>(offset)),
                                      offset);
        }
        if (AObject) FDocument.OpenObject();
        else FDocument.OpenArray();
    }

    // Ends the innermost container at p (its closing bracket).
    void Close(const char* p)
    {
        if (!FDocument.Close()) Fail(p, "An array or object holds too many entries.");
    }

    TJSONDocumentBuilder& FDocument;
    char* FText;
    const char* FEnd;
};

std::unique_ptr<TJSONValue> TJSONValue::ParseJSONValue(std::string_view Text)
{
    TJSONDocumentBuilder document(Text.size());
    char* text = document.CopyText(Text);
    TJSONTextReader(document, text, Text.size()).Read();
    return document.Root();
}

std::unique_ptr<TJSONObject> TJSONObject::ParseJSONObject(std::string_view Text)
{
    auto value = ParseJSONValue(Text);
    if (value->Kind() != TKind::Object) throw EJSONParseException("The JSON text does not hold an object", 0);
    return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(value.release()));
}

} // namespace korvane
