/*
 * Tests of number formatting and parsing, GUID text, UTF-8 validation and scope guards. Format and
 * StrToFloat are checked under a comma-decimal process locale to show that they keep to a point.
 * FloatToStrGeneral is compared with GeneralFromPrintf, a reference built from the C library's
 * correctly rounded %e digits, on fixed edge values and on a seeded random sweep. The remaining
 * tests check parsing through explicit TFormatSettings and check which failure a TScopeGuard
 * reports when its cleanup step throws.
 */
#include <gtest/gtest.h>

#include "TestHelpers.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <random>

#include "Platform.SysUtils.h"

using namespace korvane;
using namespace korvane::test;

TEST(Format, NumbersIgnoreTheProcessLocale)
{
    CommaDecimalLocale german;
    ASSERT_TRUE(german.Active()) << "the de_DE.UTF-8 locale is not installed";
    // The probe shows that the locale change reached the C library; without it, a locale that
    // failed to apply would let the Format checks pass even if Format followed the locale.
    char probe[32];
    std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the comma-decimal locale is not in effect";

    EXPECT_EQ(Format("%.3f", 1.5), "1.500");
    EXPECT_EQ(Format("%g", 0.25), "0.25");
    // %n groups thousands with commas and shows two decimals: 1234567.891 becomes 1,234,567.89.
    EXPECT_EQ(Format("%n", 1234567.891), "1,234,567.89");
    EXPECT_DOUBLE_EQ(StrToFloat("2.75"), 2.75);
}

TEST(Format, Specifiers)
{
    struct Case {
        std::string got, expected;
    };
    // Every Format call runs while the array is built, so a throw from any case ends the whole
    // test before any comparison. %x is uppercase, %f with no precision gives two decimals, %e
    // gives 15 significant digits and a signed three-digit exponent, %.3e counts significant
    // digits (-0.00012 becomes -1.20E-004), %1:s picks arguments by index, and %u reads -1 as
    // 2^32-1.
    const Case cases[] = {
        {Format("%d items", 42), "42 items"},
        {Format("%5d|%-5d|", 7, 7), "    7|7    |"},
        {Format("%.4d", 7), "0007"},
        {Format("%x", 255), "FF"},
        {Format("%s - %s", "a", std::string("b")), "a - b"},
        {Format("%.2f", -0.001), "0.00"},
        {Format("%f", 2.0), "2.00"},
        {Format("%e", 12345.678), "1.23456780000000E+004"},
        {Format("%.3e", -0.00012), "-1.20E-004"},
        {Format("%g", 100000.0), "100000"},
        {Format("%g", 1e20), "1E20"},
        {Format("%g", 1.5e-7), "1.5E-7"},
        {Format("%1:s%0:s", "x", "y"), "yx"},
        {Format("100%%"), "100%"},
        {Format("%u", -1), "4294967295"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Format, MismatchedArgumentsRaise)
{
    EXPECT_THROW(Format("%d", "text"), EConvertError);
    EXPECT_THROW(Format("%s %s", "one"), EConvertError);
    // An int given to %f raises, so no int-to-float conversion takes place.
    EXPECT_THROW(Format("%f", 3), EConvertError);
    EXPECT_THROW(Format("%q", 1), EConvertError);
}

TEST(Format, WidthsPrecisionsAndIndexesAreBounded)
{
    // At the bound the text is made; one past it, or far past any integer
    // type, raises a clear EConvertError instead of allocating or escaping
    // with a standard exception.
    EXPECT_EQ(Format("%1000000d", 7).size(), 1000000u);
    // On %d the precision pads with leading zeros up to that many digits.
    EXPECT_EQ(Format("%.1000000d", 7).size(), 1000000u);
    // The width comes from the argument through *. At FormatMaxWidth the text is 1000000
    // characters long, the same as the literal bound above.
    EXPECT_EQ(Format("%*s", int64_t(FormatMaxWidth), "x").size(), 1000000u);
    struct Case {
        std::string text;
        const char* why;
    };
    // The first case builds its format with Format itself: "%%%dd" with FormatMaxWidth + 1 gives
    // "%1000001d".
    const Case cases[] = {
        {Format("%%%dd", FormatMaxWidth + 1), "width one past the bound"},
        {"%9999999999d", "width beyond 32 bits"},
        {"%2000000000s", "width of 2 GB"},
        {"%.9999999999d", "precision beyond 32 bits"},
        {"%.2000000000s", "precision of 2 GB"},
        {"%-99999999999999999999999s", "width beyond 64 bits"},
        {"%99999999999999999999:d", "index beyond 64 bits"},
        {"%1000001:d", "index one past the bound"},
    };
    // Even numbers too large for 64 bits must produce the message that names the bound, such as
    // "beyond 1000000", and not some other error.
    const std::string bound = "beyond " + std::to_string(FormatMaxWidth);
    for (const auto& c : cases) {
        const std::string message = MessageOf<EConvertError>([&] { Format(c.text, 7); });
        EXPECT_NE(message.find(bound), std::string::npos) << c.why << ": " << message;
    }
    // Widths and precisions taken from the arguments are held to the same bound.
    for (int64_t width : {FormatMaxWidth + 1, int64_t(2000000000), int64_t(9999999999), -FormatMaxWidth - 1,
                          INT64_MIN}) {
        // Negative widths are checked as well, including INT64_MIN, whose magnitude has no int64_t
        // value.
        EXPECT_NE(MessageOf<EConvertError>([&] { Format("%*d", width, 7); }).find(bound), std::string::npos)
            << width;
        EXPECT_NE(MessageOf<EConvertError>([&] { Format("%.*s", width, "x"); }).find(bound), std::string::npos)
            << width;
    }
}

TEST(FloatToStr, GeneralFormat)
{
    struct Case {
        double value;
        int precision;
        const char* expected;
    };
    // At 15 digits 0.35f shows the error of the float it came from. The exponent form begins at
    // 1e15 and below 1e-4 (0.00001 gives 1E-5), and the exponent is never padded.
    const Case cases[] = {
        {1.0, 15, "1"},
        {0.35f, 15, "0.349999994039536"},
        {-2.5, 15, "-2.5"},
        {1e15, 15, "1E15"},
        {123456789012345.0, 15, "123456789012345"},
        {0.0001, 15, "0.0001"},
        {0.00001, 15, "1E-5"},
        {0.0, 15, "0"},
        {3.14159, 3, "3.14"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStrGeneral(c.value, c.precision), c.expected) << c.value;
}

namespace {

// The general format built from the C library's exactly rounded digits.
std::string GeneralFromPrintf(double value, int precision)
{
    // Returns "0" for both +0.0 and -0.0, since both compare equal to 0.
    if (value == 0) return "0";
    char sci[64];
    // A precision of precision - 1 after the point gives exactly precision significant digits. The
    // sign is dropped here and added back to out.
    std::snprintf(sci, sizeof(sci), "%.*e", precision - 1, std::fabs(value));
    const char* e = std::strchr(sci, 'e');
    std::string digits;
    // Collects the mantissa digits and skips the decimal point.
    for (const char* p = sci; p < e; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int exponent = std::atoi(e + 1);
    const int count = int(digits.size());
    std::string out = value < 0 ? "-" : "";
    // The exponent form is used when the exponent is at least precision or below -4. For example,
    // 1e15 at 15 digits gives "1E15".
    if (exponent >= precision || exponent < -4) {
        out += digits.substr(0, 1);
        if (count > 1) out += "." + digits.substr(1);
        return out + "E" + std::to_string(exponent);
    }
    // For example, 0.0001 gives digits "1" and exponent -4, so the result is "0." + "000" + "1".
    if (exponent < 0) return out + "0." + std::string(size_t(-exponent - 1), '0') + digits;
    // An integer that needs zeros after its digits: 100000 gives digits "1" and exponent 5, so
    // five zeros are appended.
    if (count <= exponent + 1) return out + digits + std::string(size_t(exponent + 1 - count), '0');
    // Otherwise the point goes after exponent + 1 digits: 3.14 at precision 3 gives "3" + "." +
    // "14".
    return out + digits.substr(0, size_t(exponent + 1)) + "." + digits.substr(size_t(exponent + 1));
}

} // namespace

TEST(FloatToStr, GeneralDigitsAreExactlyRoundedEverywhere)
{
    // Halfway cases round to even; nines carry into a new leading digit;
    // values at the ends of the double range and floats widened to double.
    const std::pair<double, int> edges[] = {
        {2.5, 1},       {3.5, 1},     {0.125, 2},    {0.375, 2},   {9.5, 1},     {99.95, 3},
        {999999999999999.5, 15}, {9.9999999999999995, 15}, {0.00009999999999999999, 15},
        {1e-5, 15},     {1e15, 15},   {1e16, 17},    {123456789012345678.0, 15}, {5e-324, 17},
        {2.2250738585072014e-308, 15}, {1.7976931348623157e308, 17}, {double(0.1f), 18}, {0.1, 17},
        {4503599627370495.5, 16}, {9007199254740993.0, 16}, {1e22, 15}, {1e23, 17},
        // Subnormals and the smallest normal, powers of ten across the range,
        // neighbours of 2^53 and 19-digit integers, at the widths where the
        // exact integer arithmetic ends and the slow way takes over.
        {4.9406564584124654e-324, 1}, {2.2250738585072009e-308, 17}, {1e-300, 15}, {1e-22, 17},
        {1e-7, 15}, {1e21, 15}, {1e38, 17}, {1e39, 17}, {1e300, 15}, {9007199254740991.0, 17},
        {9007199254740992.0, 16}, {9007199254740994.0, 17}, {1234567890123456789.0, 18},
        {9999999999999999999.0, 17}, {123456789012345680.0, 18}, {0.5, 1}, {1.5, 1}, {0.25, 1},
    };
    // Each edge value is also checked negated, which exercises the sign handling on both sides.
    for (const auto& [value, precision] : edges) {
        EXPECT_EQ(FloatToStrGeneral(value, precision), GeneralFromPrintf(value, precision)) << value;
        EXPECT_EQ(FloatToStrGeneral(-value, precision), GeneralFromPrintf(-value, precision)) << value;
    }
    // The fixed seed makes any failure repeat from run to run.
    std::mt19937_64 random(53);
    int mismatches = 0;
    // The sweep stops after ten mismatches so that a broken formatter reports a few values and not
    // thousands.
    for (int i = 0; i < 20000 && mismatches < 10; ++i) {
        // Precisions run from 1 to 18.
        const int precision = 1 + int(random() % 18);
        // Raw 64-bit patterns reach every double, including subnormals, infinities and NaNs. Those
        // that are not finite are skipped below.
        const uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof(any));
        const auto floatBits = uint32_t(random());
        float single;
        std::memcpy(&single, &floatBits, sizeof(single));
        // Values of everyday size: a mantissa scaled by a power of two.
        const double everyday = std::ldexp(double(random() >> 11), -int(random() % 90));
        // Multiples of 1/8, many of them halfway at a few digits.
        const double eighths = double(random() % 100000) / 8;
        for (double value : {any, double(single), everyday, eighths}) {
            if (!std::isfinite(value)) continue;
            // Each value is checked at its random precision and again at 15.
            for (int p : {precision, 15}) {
                const std::string ours = FloatToStrGeneral(value, p), expected = GeneralFromPrintf(value, p);
                if (ours != expected) ++mismatches;
                EXPECT_EQ(ours, expected) << std::hexfloat << value << " with " << p << " digits";
            }
        }
    }
}

TEST(StrToNumber, RejectsMalformedText)
{
    const char* badFloats[] = {"",    "1,5",  "abc", "1.5x", "--1",      "+",   "+-1", "-+1",
                               "inf", "-INF", "nan", "-nan", "Infinity", "1e400", "."};
    for (const char* s : badFloats) EXPECT_THROW(StrToFloat(s), EConvertError) << s;
    const char* badInts[] = {"", "1.0", "99999999999999999999", "12a", "-"};
    for (const char* s : badInts) EXPECT_THROW(StrToInt64(s), EConvertError) << s;
    // StrToFloat accepts surrounding spaces and a bare fractional part, while TryStrToFloat below
    // rejects " 1.5".
    EXPECT_EQ(StrToFloat(" -.5e1 "), -5.0);
    EXPECT_EQ(StrToFloat("+1.5"), 1.5);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
    // The $ prefix marks hexadecimal: 1F is 31.
    EXPECT_EQ(StrToInt("$1F"), 31);
    // StrToInt raises for 2^32.
    EXPECT_THROW(StrToInt("4294967296"), EConvertError);
}

TEST(FormatSettings, SeparatorDecidesNumberTextBothWays)
{
    // Default settings use a point as the decimal separator.
    const TFormatSettings enUS;
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    EXPECT_EQ(FloatToStr(2.5, enUS), "2.5");
    EXPECT_EQ(FloatToStr(2.5, comma), "2,5");
    // The exponent form has no separator, so the comma does not appear in it.
    EXPECT_EQ(FloatToStr(1e-7, comma), "1E-7");
    struct Case {
        const char* text;
        bool withComma;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"1.5", false, true, 1.5},   {"-.5", false, true, -0.5},  {"+2.", false, true, 2},
        {"1e3", false, true, 1000},  {"1.5E-2", false, true, 0.015}, {"1,5", false, false, 0},
        {"1,5", true, true, 1.5},    {"1.5", true, false, 0},     {" 1.5", false, false, 0},
        {"1.5 ", false, false, 0},   {"+-1", false, false, 0},    {".", false, false, 0},
        {"inf", false, false, 0},    {"nan", false, false, 0},    {"1e", false, false, 0},
        {"1e999", false, false, 0},  {"", false, false, 0},       {"1,000.5", false, false, 0},
    };
    for (const Case& c : cases) {
        // v starts at -99, so a failed parse is shown to leave the output untouched.
        double v = -99;
        EXPECT_EQ(TryStrToFloat(c.text, v, c.withComma ? comma : enUS), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
    }
}

TEST(GUID, RegistryFormRoundTripsAndBadTextRaises)
{
    // Mixed-case hex is accepted on input, and GUIDToString writes it back in uppercase.
    const std::string text = "{0123ABCD-4567-89EF-a0B1-C2D3E4F5A6B7}";
    const TGUID g = StringToGUID(text);
    EXPECT_EQ(g.D1, 0x0123ABCDu);
    EXPECT_EQ(g.D2, 0x4567u);
    EXPECT_EQ(g.D3, 0x89EFu);
    EXPECT_EQ(g.D4[0], 0xA0u);
    EXPECT_EQ(g.D4[7], 0xB7u);
    EXPECT_EQ(GUIDToString(g), "{0123ABCD-4567-89EF-A0B1-C2D3E4F5A6B7}");
    EXPECT_EQ(StringToGUID(GUIDToString(g)), g);
    EXPECT_TRUE(TGUID::Empty().IsEmpty());
    // In turn: empty text, missing braces, a short last group, a non-hex digit, a wrong separator,
    // a shifted group boundary and a leading space.
    for (const char* bad : {"", "0123ABCD-4567-89EF-A0B1-C2D3E4F5A6B7", "{0123ABCD-4567-89EF-A0B1-C2D3E4F5A6B}",
                            "{0123ABCD-4567-89EF-A0B1-C2D3E4F5A6BG}", "{0123ABCD_4567-89EF-A0B1-C2D3E4F5A6B7}",
                            "{0123ABCD-4567-89EF-A0B1C-2D3E4F5A6B7}", " {0123ABCD-4567-89EF-A0B1-C2D3E4F5A6B7}"}) {
        TGUID out;
        EXPECT_FALSE(TryStringToGUID(bad, out)) << bad;
    }
    try {
        StringToGUID("{x}");
        FAIL();
    } catch (const EConvertError& e) {
        // The message quotes the rejected text.
        EXPECT_EQ(e.Message(), "'{x}' is not a valid GUID value");
    }
}

TEST(UTF8, ValidationFindsFaultsAfterLongASCIIRuns)
{
    const std::string ascii(19, 'a'); // more than two whole eight-byte steps
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {ascii, true},
        {ascii + "\xC3\xA9" + ascii + "\xF0\x9F\x98\x80", true},
        {ascii + "\xFF", false},
        {ascii + "\xC0\xAF" + ascii, false},        // overlong
        {ascii + "\xED\xA0\x80" + ascii, false},    // surrogate
        {ascii + "\xF4\x90\x80\x80", false},        // beyond U+10FFFF
        {ascii + "\xE2\x82", false},                // cut short
        {std::string(8, 'b') + "\x80" + ascii, false}, // stray continuation after one whole step
    };
    // Only the size is printed, because the text itself may hold invalid bytes.
    for (const auto& c : cases) EXPECT_EQ(IsValidUTF8(c.text), c.valid) << c.text.size();
}

TEST(ScopeGuard, RunsItsStepOnceOnEveryExitUnlessDismissed)
{
    struct Case {
        const char* name;
        bool raise;
        bool dismiss;
        int expectedRuns;
    } cases[] = {
        {"normal exit", false, false, 1},
        {"exception", true, false, 1},
        {"dismissed, normal exit", false, true, 0},
        {"dismissed, exception", true, true, 0},
    };
    for (const Case& c : cases) {
        int runs = 0;
        try {
            // The step must run exactly once when the scope is left, whether by a normal exit or
            // by the throw. Dismiss cancels the step on both paths.
            TScopeGuard guard([&runs] { ++runs; });
            if (c.dismiss) guard.Dismiss();
            if (c.raise) throw EInvalidOperation("work failed");
        } catch (const EInvalidOperation&) {
        }
        EXPECT_EQ(runs, c.expectedRuns) << c.name;
    }
}

TEST(ScopeGuard, TheFailureThatStartedTheUnwindReachesTheCaller)
{
    // A cleanup step that fails while another exception is on its way must
    // neither end the program nor hide the first failure.
    try {
        // The guard's own throw happens during the unwind caused by the EReadError, and that
        // EReadError must still be the one caught.
        TScopeGuard guard([] { throw EWriteError("cleanup failed"); });
        throw EReadError("work failed");
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "work failed");
    }
    // On a normal exit the cleanup's own failure is the one reported.
    try {
        {
            TScopeGuard guard([] { throw EWriteError("cleanup failed"); });
        }
        FAIL() << "the cleanup's failure was lost";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), "cleanup failed");
    }
}

TEST(ScopeGuard, AGuardMadeDuringAnUnwindReportsItsOwnScopesFailure)
{
    // Cleanup code running in a destructor while an exception unwinds may use
    // a guard of its own: that guard's scope ends normally, so its step's
    // failure must reach the destructor's handler instead of being dropped.
    bool reported = false;
    struct TProbe {
        bool& Reported;
        ~TProbe()
        {
            try {
                // This guard's scope ends normally even though another exception is unwinding
                // outside the destructor, so its EWriteError must reach the handler just below.
                TScopeGuard guard([] { throw EWriteError("cleanup failed"); });
            } catch (const EWriteError&) {
                Reported = true;
            }
        }
    };
    try {
        TProbe probe{reported};
        throw EReadError("work failed");
    } catch (const EReadError&) {
    }
    EXPECT_TRUE(reported);
}
