/*
 * Converts between numbers, GUIDs and text, and formats arguments printf-style. FormatV parses
 * each %[index:][-][width][.prec]type spec and hands floating values to FloatToStrFixed,
 * WithThousands, Scientific or FloatToStrGeneral. FloatToStrGeneral gets its digits from
 * SignificantDigits, which first tries an exact 128-bit integer method (ScaledDigits) and
 * otherwise falls back to std::to_chars. Each throwing Str* converter wraps its Try* counterpart
 * and raises EConvertError where that one answers false. The only shared state is the compile-time
 * PowersOfTen table and the per-thread random engine in CreateGUID.
 */
#include "Platform.SysUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace korvane {

namespace {

std::string ToCharsFixed(double value, int digits)
{
    // The caller clamps digits to 0..30, so even the largest finite double fits here: 309 integer
    // digits plus a sign, a point and 30 decimals.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, digits);
    if (r.ec != std::errc()) {
        // Values too wide for the buffer: fall back to the scientific form.
        r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific, 15);
    }
    // r.ptr marks the end of what to_chars wrote; no terminator is written or needed.
    return std::string(buf, r.ptr);
}

// Splits a value into its decimal digits (`precision` significant, rounded) and exponent.
void DecimalDigits(double value, int precision, std::string& digits, int& exponent)
{
    char buf[64];
    // precision - 1 decimals after the point give `precision` significant digits, e.g. 1234.5 with
    // precision 3 gives "1.23e+03".
    auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific, precision - 1);
    std::string s(buf, r.ptr);
    const auto e = s.find('e');
    std::string mant = s.substr(0, e);
    // The text after 'e' carries its sign, e.g. "+03" parses to 3.
    exponent = std::stoi(s.substr(e + 1));
    digits.clear();
    // Keeping only digits drops the point, so "1.23" becomes "123".
    for (char c : mant)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
}

std::string NonFinite(double value)
{
    // Only called with non-finite values, so anything that is not NaN is an infinity, and its sign
    // decides the text.
    if (std::isnan(value)) return "NAN";
    return value > 0 ? "INF" : "-INF";
}

std::string Scientific(double value, int precision)
{
    // Delphi %e: "-d.ddd...E+ddd" with `precision` significant digits and a 3-digit exponent.
    if (!std::isfinite(value)) return NonFinite(value);
    // Outside 1..18, precision is pinned to the nearer end.
    precision = std::clamp(precision, 1, 18);
    std::string digits;
    int exponent = 0;
    DecimalDigits(std::fabs(value), precision, digits, exponent);
    if (value == 0) exponent = 0;
    // signbit with the value != 0 check means a negative zero prints without a minus.
    std::string out = std::signbit(value) && value != 0 ? "-" : "";
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    char eb[16];
    // The exponent always has at least three digits and a sign: -1234.5 at precision 3 gives
    // digits "123", exponent 3, and then "-1.23E+003".
    std::snprintf(eb, sizeof(eb), "E%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + eb;
}

// Expects plain fixed text such as FloatToStrFixed returns; "-1234567.89" becomes "-1,234,567.89",
// with the sign and fraction kept outside the grouping.
std::string WithThousands(const std::string& fixed)
{
    std::string intPart = fixed, frac;
    const bool negative = !intPart.empty() && intPart[0] == '-';
    if (negative) intPart.erase(0, 1);
    const auto dot = intPart.find('.');
    if (dot != std::string::npos) {
        frac = intPart.substr(dot);
        intPart.erase(dot);
    }
    // Digits are gathered right to left with a separator every three, then reversed.
    std::string grouped;
    grouped.reserve(intPart.size() + intPart.size() / 3);
    int count = 0;
    for (auto it = intPart.rbegin(); it != intPart.rend(); ++it) {
        // A comma goes in before every digit whose count from the right is a nonzero multiple of
        // three: "1234567" reversed is "7654321", grouped as "765,432,1", then reversed to
        // "1,234,567".
        if (count > 0 && count % 3 == 0) grouped.push_back(',');
        grouped.push_back(*it);
        ++count;
    }
    std::reverse(grouped.begin(), grouped.end());
    return (negative ? std::string("-") : std::string()) + grouped + frac;
}

// The text without the white space around it (numbers may carry blanks).
std::string_view StripSpaces(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

[[noreturn]] void FormatError(std::string_view fmt)
{
    // Declared [[noreturn]], so callers such as asDouble in FormatV may end without a return after
    // calling it.
    throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

[[noreturn]] void FormatBoundError(std::string_view fmt)
{
    // Raised for a width, precision or index that exceeds FormatMaxWidth, before any oversized
    // padding is built.
    throw EConvertError("Format '" + std::string(fmt) + "' has a width, precision or index beyond " +
                        std::to_string(FormatMaxWidth));
}

} // namespace

namespace {

// Powers of ten up to 10^38 and how many bits each takes.
struct TPowersOfTen {
    // Value[i] is 10^i for i 0..38; 10^38 is still below 2^128, so every entry fits.
    unsigned __int128 Value[39];
    // Bits[i] is the bit length of 10^i, e.g. 10 for 1000; ScaledDigits uses it to bound a product
    // before multiplying.
    int Bits[39];
    constexpr TPowersOfTen() : Value(), Bits()
    {
        unsigned __int128 v = 1;
        for (int i = 0; i < 39; ++i, v *= 10) {
            Value[i] = v;
            int bits = 0;
            // Counts bits by shifting until nothing is left; at compile time this replaces
            // BitLength.
            for (unsigned __int128 w = v; w != 0; w >>= 1) ++bits;
            Bits[i] = bits;
        }
    }
};
// Being constexpr, the table is filled during compilation rather than at start-up.
constexpr TPowersOfTen PowersOfTen;

int BitLength(unsigned __int128 v)
{
    const auto high = static_cast<uint64_t>(v >> 64), low = static_cast<uint64_t>(v);
    // clz of zero is undefined, so each half is tested before it is counted; zero has length 0.
    if (high) return 128 - __builtin_clzll(high);
    return low ? 64 - __builtin_clzll(low) : 0;
}

// The APrecision (at most 17) significant digits of AValue (positive,
// finite), rounded to nearest with ties to even, as an integer of exactly
// APrecision digits, with the decimal exponent of its first digit. Exact
// integer arithmetic in 128 bits: the value m * 2^e scaled by 10^s, split
// into quotient and remainder. Answers false where the product would not fit
// (very large or small exponents, subnormals), which the caller converts the
// slow way.
bool ScaledDigits(double AValue, int APrecision, uint64_t& ADigits, int& AExponent)
{
    uint64_t bits;
    std::memcpy(&bits, &AValue, sizeof(bits));
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    // Biased exponent 0 (zero and subnormals) and 0x7FF (infinities, NaN) take the slow path.
    if (biased == 0 || biased == 0x7FF) return false;
    // Restores the implicit leading 1, so the value is exactly m * 2^e with e = biased - 1075.
    uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    int e = biased - 1075;
    // Shifting the trailing zero bits out of m makes it odd and keeps later products small; 1.0
    // becomes m = 1, e = 0.
    const int zeros = __builtin_ctzll(m);
    m >>= zeros;
    e += zeros;
    const int mantissaBits = 64 - __builtin_clzll(m);
    // 2^b <= value < 2^(b + 1): about b log10 2 is the decimal exponent.
    const int b = mantissaBits - 1 + e;
    // 78913 / 2^18 is close to log10 2, so this estimates the decimal exponent from the binary
    // one, possibly one too low. For 1234.5 = 2469 * 2^-1, b = 10 and the estimate is 3.
    int exponent = (b * 78913) >> 18;
    const uint64_t top = static_cast<uint64_t>(PowersOfTen.Value[APrecision]);
    // A wrong estimate is off by one, and the range checks below correct it on the next turn;
    // three turns are allowed.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // s is the power of ten that brings the value to exactly APrecision integer digits. For
        // 1234.5 at precision 5, s = 1: 24690 >> 1 gives 12345 with no remainder.
        const int s = APrecision - 1 - exponent;
        unsigned __int128 quotient, remainder, half;
        if (s >= 0) {
            // The bit lengths of the factors bound the product's length, so an overflowing
            // multiply is never attempted.
            if (s > 38 || mantissaBits + PowersOfTen.Bits[s] > 128) return false;
            const unsigned __int128 scaled = static_cast<unsigned __int128>(m) * PowersOfTen.Value[s];
            if (e >= 0) {
                if (BitLength(scaled) + e > 127) return false;
                quotient = scaled << e;
                // A left shift is exact: with no remainder and half at 1, no rounding happens.
                remainder = 0;
                half = 1;
            } else {
                const int k = -e;
                if (k >= 128) return false;
                quotient = scaled >> k;
                // The bits shifted out are the remainder against the divisor 2^k, and half is
                // 2^(k-1).
                remainder = scaled & ((static_cast<unsigned __int128>(1) << k) - 1);
                half = static_cast<unsigned __int128>(1) << (k - 1);
            }
        } else {
            // Dividing by 10^-s needs an integer value (e >= 0); fractional values with s < 0 go
            // the slow way.
            if (e < 0 || -s > 38 || mantissaBits + e > 127) return false;
            const unsigned __int128 value = static_cast<unsigned __int128>(m) << e;
            const unsigned __int128 divisor = PowersOfTen.Value[-s];
            quotient = value / divisor;
            remainder = value % divisor;
            // Compared as 2 * remainder against the divisor, which is even.
            half = divisor / 2;
        }
        // An estimate one off takes one more turn.
        if (quotient >= top) {
            ++exponent;
            continue;
        }
        if (quotient < top / 10) {
            --exponent;
            continue;
        }
        auto digits = static_cast<uint64_t>(quotient);
        // Rounds to nearest, and on an exact tie only an odd result goes up. For 1234.5 at
        // precision 4 the quotient is 1234 with remainder 1 == half, and 1234 is even, so it stays
        // 1234.
        if (remainder > half || (remainder == half && remainder != 0 && (digits & 1))) ++digits;
        // Rounding up can carry into one extra digit: 99999 + 1 at precision 5 becomes 10000 with
        // the exponent one higher.
        if (digits == top) {
            digits = top / 10;
            ++exponent;
        }
        ADigits = digits;
        AExponent = exponent;
        return true;
    }
    return false;
}

// ACount decimal digits of AValue (fewer than 10^ACount), zeros in front.
void DecimalPairs(char* AOut, uint32_t AValue, int ACount)
{
    // Two characters per number 0..99, found at offset 2n, so each step writes two digits at once.
    static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                    "8081828384858687888990919293949596979899";
    int i = ACount;
    // Digits are written from the right, two per step; value 1234 with count 5 writes "34", then
    // "12", then a leading '0', giving "01234".
    for (; i >= 2; i -= 2) {
        const uint32_t q = AValue / 100;
        std::memcpy(AOut + i - 2, pairs + 2 * (AValue - q * 100), 2);
        AValue = q;
    }
    if (i == 1) AOut[0] = static_cast<char>('0' + AValue);
}

// The significant digits of AValue (positive, finite) into ADigits, trailing
// zeros removed, and the decimal exponent of the first; returns their count.
int SignificantDigits(double AValue, int APrecision, char* ADigits, int& AExponent)
{
    uint64_t scaled;
    int count = 0;
    // The exact path is tried only up to 17 digits; precision 18 always goes through to_chars.
    if (APrecision <= 17 && ScaledDigits(AValue, APrecision, scaled, AExponent)) {
        // Two halves of at most eight digits each, two digits a step: short chains of 32-bit divisions.
        if (APrecision <= 8) {
            // Up to eight digits fit a 32-bit value below 10^8.
            DecimalPairs(ADigits, static_cast<uint32_t>(scaled), APrecision);
        } else {
            // The low eight digits fill the end of the buffer and the remaining high digits go in
            // front of them.
            DecimalPairs(ADigits + APrecision - 8, static_cast<uint32_t>(scaled % 100000000), 8);
            DecimalPairs(ADigits, static_cast<uint32_t>(scaled / 100000000), APrecision - 8);
        }
        count = APrecision;
    } else {
        char sci[64];
        // Same significant-digit rounding as the fast path, read back from the "d.ddde+XX" text.
        const auto r =
            std::to_chars(sci, sci + sizeof(sci), AValue, std::chars_format::scientific, APrecision - 1);
        const char* e = std::find(sci, r.ptr, 'e');
        for (const char* p = sci; p < e; ++p)
            if (*p >= '0' && *p <= '9') ADigits[count++] = *p;
        int exponent = 0;
        const bool negativeExponent = e + 1 < r.ptr && e[1] == '-';
        // The exponent digits start two places after 'e', after the sign that to_chars always
        // writes there.
        for (const char* p = e + 2; p < r.ptr; ++p) exponent = exponent * 10 + (*p - '0');
        AExponent = negativeExponent ? -exponent : exponent;
    }
    while (count > 1 && ADigits[count - 1] == '0') --count;
    return count;
}

} // namespace

// Writes the shortest general form into AOut without a terminator and returns its length;
// FloatToStrGeneral passes a FloatCharsMax buffer.
size_t FloatToCharsGeneral(char* AOut, double value, int precision)
{
    if (!std::isfinite(value)) {
        const std::string text = NonFinite(value);
        std::memcpy(AOut, text.data(), text.size());
        return text.size();
    }
    precision = std::clamp(precision, 1, 18);
    // Both zeros print as "0", with no sign.
    if (value == 0) {
        AOut[0] = '0';
        return 1;
    }
    // Digits are copied 18 at a time, whatever their count: one fixed-size
    // move instead of a call, with room behind for the bytes it writes past.
    constexpr size_t copied = 18;
    // Zero-filled, so copying 18 bytes from any offset stays inside the buffer.
    char digits[2 * copied] = {};
    int exponent = 0;
    const int count = SignificantDigits(std::fabs(value), precision, digits, exponent);

    char* out = AOut;
    if (value < 0) *out++ = '-';
    // Each put copies a fixed 18 bytes but advances only by length, so the bytes past the end are
    // overwritten by later writes or lie beyond the returned length.
    const auto put = [&](const char* from, int length) {
        std::memcpy(out, from, copied);
        out += length;
    };
    // Exponent form is used when the integer part would need more than `precision` digits or when
    // the value is below 0.0001: 1234.5 at precision 3 gives "1.23E3".
    if (exponent >= precision || exponent < -4) {
        *out++ = digits[0];
        if (count > 1) {
            *out++ = '.';
            put(digits + 1, count - 1);
        }
        *out++ = 'E';
        // The exponent is plain, with no '+' or padding, e.g. "E-5".
        out = std::to_chars(out, AOut + FloatCharsMax, exponent).ptr;
    } else if (exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        // Supplies the zeros between the point and the first digit: 0.00123 has exponent -3, so
        // two zeros follow "0." before "123".
        for (int i = 0; i < -exponent - 1; ++i) *out++ = '0';
        put(digits, count);
    } else {
        const int intDigits = exponent + 1;
        // All significant digits sit in the integer part; 1200 has digits "12", so two zeros are
        // appended.
        if (count <= intDigits) {
            put(digits, count);
            for (int i = count; i < intDigits; ++i) *out++ = '0';
        } else {
            // 1234.5 has digits "12345" and exponent 3: four digits, the point, then "5".
            put(digits, intDigits);
            *out++ = '.';
            put(digits + intDigits, count - intDigits);
        }
    }
    return static_cast<size_t>(out - AOut);
}

std::string FloatToStrGeneral(double value, int precision)
{
    char text[FloatCharsMax];
    return std::string(text, FloatToCharsGeneral(text, value, precision));
}

std::string FloatToStrFixed(double value, int digits)
{
    if (!std::isfinite(value)) return NonFinite(value);
    // The decimal count is pinned to 0..30, which keeps the text inside ToCharsFixed's buffer.
    std::string s = ToCharsFixed(value, std::clamp(digits, 0, 30));
    // "-0.00" reads as zero in the "en-US" settings.
    if (!s.empty() && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

std::string FormatV(std::string_view fmt, const std::vector<FormatArg>& args)
{
    std::string out;
    // next is the index of the argument to consume; an explicit index, '*' and each conversion all
    // move it.
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        const char c = fmt[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // A '%' at the very end of fmt is an error.
        if (++i >= fmt.size()) FormatError(fmt);
        if (fmt[i] == '%') {
            out += '%';
            continue;
        }
        // Digits from fmt[i] on as a number no larger than FormatMaxWidth; the
        // position after them in `end`.
        auto boundedNumber = [&](size_t& end) {
            int64_t value = 0;
            for (end = i; end < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[end])); ++end) {
                value = value * 10 + (fmt[end] - '0');
                // Checked after each digit, so long digit runs raise before the value can
                // overflow.
                if (value > FormatMaxWidth) FormatBoundError(fmt);
            }
            return static_cast<int>(value);
        };
        // [index:]
        size_t j = i;
        while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) ++j;
        // Digits count as an index only when a ':' follows them; otherwise they are read again
        // below as the width.
        if (j < fmt.size() && fmt[j] == ':' && j > i) {
            // An index resets the sequence: in "%1:s %s" the second spec takes argument 2.
            next = static_cast<size_t>(boundedNumber(j));
            i = j + 1;
        }
        bool left = false;
        if (i < fmt.size() && fmt[i] == '-') {
            left = true;
            ++i;
        }
        int width = -1, prec = -1;
        auto readNumber = [&](int& target) {
            // '*' takes the width or precision from the next argument, which must be an int64_t
            // within +/-FormatMaxWidth.
            if (i < fmt.size() && fmt[i] == '*') {
                if (next >= args.size()) FormatError(fmt);
                const auto* v = std::get_if<int64_t>(&args[next++].Value);
                if (!v) FormatError(fmt);
                if (*v > FormatMaxWidth || *v < -FormatMaxWidth) FormatBoundError(fmt);
                target = static_cast<int>(*v);
                ++i;
                return;
            }
            size_t k = i;
            const int value = boundedNumber(k);
            // Without digits the target keeps its value: -1 for an absent width, 0 after a bare
            // '.'.
            if (k > i) target = value;
            i = k;
        };
        readNumber(width);
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            // A '.' with no digits means precision 0, so "%.s" prints an empty string.
            prec = 0;
            readNumber(prec);
        }
        if (i >= fmt.size()) FormatError(fmt);
        // Type letters are matched in either case.
        const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[i])));
        if (next >= args.size()) FormatError(fmt);
        const auto& arg = args[next++].Value;

        std::string text;
        auto asDouble = [&]() -> double {
            // Only double arguments are accepted; integer arguments for f, n, m, e or g raise.
            if (const auto* d = std::get_if<double>(&arg)) return *d;
            FormatError(fmt);
        };
        switch (type) {
        case 'd':
        case 'u': {
            std::string digits;
            bool neg = false;
            if (const auto* v = std::get_if<int64_t>(&arg)) {
                // 'u' keeps only the low 32 bits of a signed argument: -1 prints as 4294967295.
                if (type == 'u') digits = std::to_string(static_cast<uint32_t>(*v));
                else {
                    neg = *v < 0;
                    digits = std::to_string(*v);
                    // The minus is set aside so precision pads only the digits: "%.5d" of -42
                    // gives "-00042".
                    if (neg) digits.erase(0, 1);
                }
            } else if (const auto* u = std::get_if<uint64_t>(&arg)) {
                digits = std::to_string(*u);
            } else FormatError(fmt);
            if (prec > 0 && static_cast<int>(digits.size()) < prec)
                digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
            text = (neg ? "-" : "") + digits;
            break;
        }
        case 'x': {
            uint64_t v = 0;
            if (const auto* s = std::get_if<int64_t>(&arg)) v = static_cast<uint64_t>(*s);
            else if (const auto* u = std::get_if<uint64_t>(&arg)) v = *u;
            else FormatError(fmt);
            char buf[32];
            // Signed arguments are shown as their 64-bit two's complement in upper case: -1 gives
            // FFFFFFFFFFFFFFFF.
            std::snprintf(buf, sizeof(buf), "%llX", static_cast<unsigned long long>(v));
            text = buf;
            if (prec > 0 && static_cast<int>(text.size()) < prec)
                text.insert(0, static_cast<size_t>(prec) - text.size(), '0');
            break;
        }
        case 'f':
            text = FloatToStrFixed(asDouble(), prec < 0 ? 2 : prec);
            break;
        case 'n':
        case 'm':
            text = WithThousands(FloatToStrFixed(asDouble(), prec < 0 ? 2 : prec));
            // The "$" goes before any sign: -5 becomes "$-5.00".
            if (type == 'm') text = "$" + text;
            break;
        case 'e':
            text = Scientific(asDouble(), prec < 0 ? 15 : prec);
            break;
        case 'g':
            text = FloatToStrGeneral(asDouble(), prec < 0 ? 15 : prec);
            break;
        case 's':
            if (const auto* s = std::get_if<std::string>(&arg)) text = *s;
            else FormatError(fmt);
            // Precision truncates a string to that many bytes.
            if (prec >= 0 && static_cast<int>(text.size()) > prec) text.resize(static_cast<size_t>(prec));
            break;
        case 'p': {
            const void* p = nullptr;
            if (const auto* pp = std::get_if<const void*>(&arg)) p = *pp;
            else FormatError(fmt);
            char buf[32];
            std::snprintf(buf, sizeof(buf), "%016llX",
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
            text = buf;
            break;
        }
        default:
            FormatError(fmt);
        }
        // Width only pads; longer text is never cut. Negative '*' widths fail the width > 0 test.
        // "%-5s" of "ab" gives "ab   ".
        if (width > 0 && static_cast<int>(text.size()) < width) {
            const std::string pad(static_cast<size_t>(width) - text.size(), ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

bool TryStrToFloat(std::string_view text, double& value)
{
    // Surrounding white space is ignored, and text that is empty after stripping fails.
    std::string_view s = StripSpaces(text);
    if (s.empty()) return false;
    // A number starts with a digit or the point after its one sign: no
    // infinities, no NaN, no second sign.
    size_t body = 0;
    // from_chars accepts no '+', so it is removed; a '-' stays and the check moves to the
    // character after it.
    if (s.front() == '+') s.remove_prefix(1);
    else if (s.front() == '-') body = 1;
    // Rejects "inf", "nan", a bare sign and a doubled sign such as "+-1".
    if (s.size() <= body || !(std::isdigit(static_cast<unsigned char>(s[body])) || s[body] == '.')) return false;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // The whole text must be consumed, so trailing characters fail; an out-of-range value fails
    // through ec. value changes only on success.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    value = v;
    return true;
}

double StrToFloat(std::string_view text)
{
    double v = 0;
    if (!TryStrToFloat(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return v;
}

std::string FloatToStr(double value, const TFormatSettings& settings)
{
    // Fifteen significant digits, with the point swapped for the settings' separator: 1234.5 with
    // ',' gives "1234,5".
    std::string text = FloatToStrGeneral(value, 15);
    if (settings.DecimalSeparator != '.') std::replace(text.begin(), text.end(), '.', settings.DecimalSeparator);
    return text;
}

// Rewrites the text into the plain '.' form from_chars reads; unlike the overload above, white
// space is not stripped and '.' is accepted only when it is the separator.
bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings)
{
    const char sep = settings.DecimalSeparator;
    size_t i = 0;
    const size_t n = text.size();
    auto digit = [&](size_t k) { return k < n && text[k] >= '0' && text[k] <= '9'; };
    std::string plain;
    plain.reserve(n);
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        // A '+' is dropped because from_chars rejects it.
        if (text[i] == '-') plain.push_back('-');
        ++i;
    }
    size_t mantissaDigits = 0;
    while (digit(i)) {
        plain.push_back(text[i++]);
        ++mantissaDigits;
    }
    if (i < n && text[i] == sep) {
        plain.push_back('.');
        ++i;
        while (digit(i)) {
            plain.push_back(text[i++]);
            ++mantissaDigits;
        }
    }
    // At least one mantissa digit on either side of the separator is needed: ",5" passes, while
    // "," and "e5" fail.
    if (mantissaDigits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        plain.push_back('e');
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) plain.push_back(text[i++]);
        // An 'e' with no digits after it, or after its sign, fails.
        if (!digit(i)) return false;
        while (digit(i)) plain.push_back(text[i++]);
    }
    // "-1,5e3" with ',' becomes "-1.5e3", which gives -1500; anything left over fails.
    if (i != n) return false;
    double v = 0;
    const auto r = std::from_chars(plain.data(), plain.data() + plain.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != plain.data() + plain.size()) return false;
    value = v;
    return true;
}

bool TryStrToInt64(std::string_view text, int64_t& value)
{
    std::string_view s = StripSpaces(text);
    if (s.empty()) return false;
    bool neg = false;
    if (s.front() == '+' || s.front() == '-') {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // '$' or "0x" switches to hexadecimal after the sign: "-$FF" gives -255.
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    uint64_t u = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), u, base);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    if (neg) {
        // A negative magnitude may reach 2^63, so INT64_MIN parses.
        if (u > uint64_t(INT64_MAX) + 1) return false;
        // Unsigned negation wraps to the two's-complement value.
        value = static_cast<int64_t>(0 - u);
    } else {
        if (u > uint64_t(INT64_MAX)) return false;
        value = static_cast<int64_t>(u);
    }
    return true;
}

int64_t StrToInt64(std::string_view text)
{
    int64_t v = 0;
    if (!TryStrToInt64(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return v;
}

bool TryStrToInt(std::string_view text, int& value)
{
    int64_t v = 0;
    // Values outside 32 bits fail rather than wrap.
    if (!TryStrToInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

int StrToInt(std::string_view text)
{
    int v = 0;
    if (!TryStrToInt(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return v;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStringToGUID(std::string_view text, TGUID& guid)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters, hyphens at fixed places.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    uint8_t bytes[16];
    size_t pos = 1;
    for (int i = 0; i < 16; ++i) {
        if (pos == 9 || pos == 14 || pos == 19 || pos == 24) {
            if (text[pos] != '-') return false;
            ++pos;
        }
        int value = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = text[pos++];
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else return false;
            value = value * 16 + digit;
        }
        bytes[i] = static_cast<uint8_t>(value);
    }
    // After sixteen bytes the last digit ends at 36, just before the closing brace.
    if (pos != 37) return false;
    // The first eight bytes become D1, D2 and D3 in text order, most significant first; the last
    // eight go to D4 unchanged.
    guid.D1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    guid.D2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.D3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) guid.D4[i] = bytes[8 + i];
    return true;
}

TGUID StringToGUID(std::string_view text)
{
    TGUID guid;
    if (!TryStringToGUID(text, guid)) throw EConvertError("'" + std::string(text) + "' is not a valid GUID value");
    return guid;
}

std::string GUIDToString(const TGUID& guid)
{
    char buf[40];
    // Upper-case hex in the braced form TryStringToGUID reads, 38 characters plus the terminator.
    std::snprintf(buf, sizeof(buf), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.D1, guid.D2, guid.D3,
                  guid.D4[0], guid.D4[1], guid.D4[2], guid.D4[3], guid.D4[4], guid.D4[5], guid.D4[6], guid.D4[7]);
    return buf;
}

std::string UpperCase(std::string_view s)
{
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string LowerCase(std::string_view s)
{
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

bool SameText(std::string_view a, std::string_view b)
{
    // Texts of unequal length never match; otherwise bytes are compared case-insensitively, one at
    // a time.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Trim(std::string_view s)
{
    // Every byte at or below ' ', control bytes included, counts as blank here, unlike
    // StripSpaces.
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

bool IsValidUTF8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // Eight ASCII bytes at a time: most text is ASCII.
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            // Any byte with its high bit set ends the fast scan, and that word is checked byte by
            // byte.
            if (word & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        unsigned lo = 0x80, hi = 0xBF;
        // C0 and C1 are rejected because they could only encode characters below 0x80 in two
        // bytes.
        if (c >= 0xC2 && c <= 0xDF) extra = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            // After E0 the second byte must be at least A0, which excludes overlong forms; after
            // ED it may be at most 9F, which excludes surrogates.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            // After F0 the second byte must be at least 90; after F4 it may be at most 8F, which
            // caps code points at 0x10FFFF.
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else return false;
        // The lead byte plus `extra` continuation bytes must all lie before end.
        if (end - p <= extra) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int i = 2; i <= extra; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += extra + 1;
    }
    return true;
}

TGUID CreateGUID()
{
    // Each thread seeds its own engine once, on its first call, from two random_device draws.
    thread_local std::mt19937_64 engine{[] {
        std::random_device rd;
        return (uint64_t(rd()) << 32) ^ rd();
    }()};
    const uint64_t a = engine(), b = engine();
    TGUID g;
    g.D1 = uint32_t(a >> 32);
    g.D2 = uint16_t(a >> 16);
    // Sets the version nibble of D3 to 4.
    g.D3 = uint16_t((uint16_t(a) & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i) g.D4[i] = uint8_t(b >> (8 * i));
    // The top two bits of D4[0] become 10, the variant field.
    g.D4[0] = uint8_t((g.D4[0] & 0x3F) | 0x80);
    return g;
}

void AdviseLargePages(const void* APointer, size_t ASize)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Large pages of 2 MiB; ranges shorter than two of them are skipped.
    constexpr uintptr_t large = uintptr_t(2) << 20;
    if (!APointer || ASize < 2 * large) return;
    // Only whole aligned large pages are advised: pointer 1 MiB with size 5 MiB gives 2 MiB to 6
    // MiB. The madvise result is ignored.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(APointer) + large - 1) & ~(large - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(APointer) + ASize) & ~(large - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)APointer;
    (void)ASize;
#endif
}

} // namespace korvane
