/*
 * Tests the JSON object model: reading text into TJSONValue trees, building trees in code, and
 * writing them back compactly with ToJSON or indented with Format. Most tests round-trip. They
 * parse or build a tree, write it, parse the output again and compare texts or values, so the
 * reader and the writer are checked against each other. Refusals go through RefusedAt, which
 * catches the EJSONParseException raised by ParseJSONValue and compares its Offset and message
 * with what the case expects. Numbers are checked for keeping their source text and for converting
 * to the same double that std::strtod gives.
 */
#include <gtest/gtest.h>

#include "FailingInput.h"
#include "TestHelpers.h"

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <locale>
#include <random>

#include "Platform.JSON.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// Wrapper so each test can read a root object in one call.
std::unique_ptr<TJSONObject> ParseObject(std::string_view text) { return TJSONObject::ParseJSONObject(text); }

// How a text is refused: a syntax error's message starts by naming the offset
// ("Invalid JSON at offset N: ") and then says what is wrong; a bound's
// message names the offset where it says.
enum class TRefusal { Syntax, Bound };

// The text is refused with a parse error at AOffset, its message of the kind
// AKind; with AWhat, what a syntax error says is exactly that.
::testing::AssertionResult RefusedAt(const std::string& AText, size_t AOffset, std::string_view AWhat = {},
                                     TRefusal AKind = TRefusal::Syntax)
{
    // The parsed result is thrown away, since only the exception matters here; an empty e means
    // the text was accepted.
    const auto e = RaisedBy<EJSONParseException>([&] { TJSONValue::ParseJSONValue(AText); });
    if (!e) return ::testing::AssertionFailure() << "accepted";
    const std::string& message = e->Message();
    // For an offset of 12 this builds the prefix "Invalid JSON at offset 12: ".
    const std::string prefix = Format("Invalid JSON at offset %d: ", static_cast<int64_t>(AOffset));
    // A syntax refusal needs the prefix plus at least one byte of explanation, and when AWhat is
    // given that explanation must match it exactly. A bound refusal has a message of another form,
    // such as "JSON nesting deeper than 1000 levels at offset 1000", so it only has to mention
    // "offset N" somewhere.
    const bool named = AKind == TRefusal::Syntax
                           ? message.starts_with(prefix) && message.size() > prefix.size() &&
                                 (AWhat.empty() || message.substr(prefix.size()) == AWhat)
                           : message.find("offset " + std::to_string(AOffset)) != std::string::npos;
    // The exception's Offset and its message must both agree with AOffset; the failure text shows
    // the real offset and message.
    if (e->Offset() != AOffset || !named)
        return ::testing::AssertionFailure() << "refused at offset " << e->Offset() << ": " << message;
    return ::testing::AssertionSuccess();
}

} // namespace

// Duplicate names stay as separate pairs in input order. GetValue compares letter case and returns
// the first match, and ToJSON reproduces the input byte for byte, so pairs are never merged or
// reordered.
TEST(JSONObjectModel, RepeatedNamesKeepOrderAndFirstMatchWins)
{
    const std::string text = R"({"Type":"a","Id":"x","Type":"b"})";
    auto obj = ParseObject(text);
    ASSERT_EQ(obj->Count(), 3);
    EXPECT_EQ(obj->Pairs(0).Name(), "Type");
    EXPECT_EQ(obj->Pairs(0).JsonValue()->Value(), "a");
    EXPECT_EQ(obj->Pairs(1).Name(), "Id");
    EXPECT_EQ(obj->Pairs(2).Name(), "Type");
    EXPECT_EQ(obj->Pairs(2).JsonValue()->Value(), "b");
    ASSERT_NE(obj->GetValue("Type"), nullptr);
    EXPECT_EQ(obj->GetValue("Type")->Value(), "a");
    EXPECT_EQ(obj->GetValue("type"), nullptr) << "lookups compare letter case";
    EXPECT_EQ(obj->GetValue("Missing"), nullptr);
    EXPECT_EQ(obj->ToJSON(), text);

    // Pairs added by code repeat the same way.
    TJSONObject built;
    // AddPair returns the object, so calls chain. A tree built in code must give the same text as
    // the parsed one, repeated name included.
    built.AddPair("Type", "a").AddPair("Id", "x").AddPair("Type", "b");
    EXPECT_EQ(built.ToJSON(), text);
}

TEST(JSONObjectModel, ValuesAddedToAReadDocumentBelongToIt)
{
    auto doc = ParseObject(R"({"a":[1,{"b":"x"}],"c":"y"})");
    auto& array = doc->GetValue("a")->As<TJSONArray>();
    auto& inner = array.Items(1)->As<TJSONObject>();

    // Adds to the root, to a nested object and to a nested array, whose read
    // lists are exactly full, with texts past the short-text size.
    doc->AddPair("a", "a second a, longer than sixteen bytes");
    inner.AddPair("name longer than sixteen bytes", std::make_unique<TJSONNumber>(2.5));
    auto built = std::make_unique<TJSONObject>();
    built->AddPair("k", "v");
    array.Add(std::move(built));
    for (int i = 0; i < 40; ++i) array.Add(std::make_unique<TJSONNumber>(i));

    // Two read items, one built object and 40 numbers make 43, so the last item, at index 42, is
    // the number 39.
    ASSERT_EQ(array.Count(), 43);
    EXPECT_EQ(array.Items(42)->Value(), "39");
    EXPECT_EQ(doc->GetValue("a"), &array) << "the read pair still comes first";
    // The appended pair is at index 2, after the two read pairs "a" and "c".
    EXPECT_EQ(doc->Pairs(2).JsonValue()->Value(), "a second a, longer than sixteen bytes");
    std::string numbers;
    for (int i = 0; i < 40; ++i) numbers += "," + std::to_string(i);
    // The added name and number land inside the inner object. The built object and the numbers
    // follow it in the array, and the new pair comes last in the root.
    const std::string expected = R"({"a":[1,{"b":"x","name longer than sixteen bytes":2.5},{"k":"v"})" + numbers +
                                 R"(],"c":"y","a":"a second a, longer than sixteen bytes"})";
    EXPECT_EQ(doc->ToJSON(), expected);

    // A read document added to a built container goes on living inside it.
    TJSONArray outer;
    outer.Add(std::move(doc));
    // A second freshly parsed tree goes in straight from ParseJSONValue's result, so two read
    // documents share one built root.
    outer.Add(TJSONValue::ParseJSONValue("[true]"));
    EXPECT_EQ(outer.ToJSON(), "[" + expected + ",[true]]");
}

// Lengths 0, 1, 15, 16 and 17 sit around the sixteen-byte mark named in the other tests, and 100
// is well past it.
TEST(JSONObjectModel, TextsBuiltByCodeKeepEveryByteAtEveryLength)
{
    for (size_t length : {0, 1, 15, 16, 17, 100}) {
        std::string text;
        // Every byte with i % 3 == 1 is a zero byte and the rest follow the alphabet, so length 4
        // gives "a\0cd".
        for (size_t i = 0; i < length; ++i) text += static_cast<char>(i % 3 == 1 ? '\0' : 'a' + i % 26);
        const TJSONString string(text);
        EXPECT_EQ(string.Text(), text) << length;
        TJSONObject obj;
        // The same text is used as name and as value so both paths are covered. The reader refuses
        // a raw zero byte in a string, so reading the output back only works if writing escaped
        // the zero bytes.
        obj.AddPair(text, text);
        auto back = ParseObject(obj.ToJSON());
        EXPECT_EQ(back->Pairs(0).Name(), text) << length;
        EXPECT_EQ(back->Pairs(0).JsonValue()->Value(), text) << length;
    }
    // These number texts, including seventeen significant digits and a tiny exponent, must come
    // back unchanged from FromText and from parsing. A fifteen-digit general text of the double
    // would differ for some of them.
    for (const char* number : {"1", "1234567890.123456", "1234567890.1234567", "-1.23456789012345678E-300"}) {
        EXPECT_EQ(TJSONNumber::FromText(number)->Text(), number);
        EXPECT_EQ(TJSONValue::ParseJSONValue(number)->Value(), number);
    }
}

// A root may be any scalar, not only an object or an array, and blanks around it are skipped.
TEST(JSONObjectModel, AScalarReadAloneIsAValueOfItsOwn)
{
    struct Case {
        const char* text;
        TJSONValue::TKind kind;
        const char* value;
    };
    const Case cases[] = {
        {R"( "a string longer than sixteen bytes" )", TJSONValue::TKind::String, "a string longer than sixteen bytes"},
        {"12.50", TJSONValue::TKind::Number, "12.50"},
        {"true", TJSONValue::TKind::True, "true"},
        {"false", TJSONValue::TKind::False, "false"},
        {" null ", TJSONValue::TKind::Null, "null"},
    };
    for (const auto& c : cases) {
        auto value = TJSONValue::ParseJSONValue(c.text);
        EXPECT_EQ(value->Kind(), c.kind) << c.text;
        EXPECT_EQ(value->Value(), c.value) << c.text;
        // Writing the lone scalar and reading it again checks that ToJSON of a scalar is itself a
        // valid root.
        EXPECT_EQ(TJSONValue::ParseJSONValue(value->ToJSON())->Value(), c.value) << c.text;
    }
}

// Number texts stay as written: exponent case and sign, trailing zeros, negative zero and more
// digits than a double holds all survive Value and ToJSON.
TEST(JSONObjectModel, NumbersKeepTheirText)
{
    for (const char* number : {"1E5", "1e+05", "1.50", "-0", "0.000", "-12.5E-3", "12345678901234567890123",
                               "0.349999994039536"}) {
        // Each number is wrapped in an array, so the written array text must equal the input
        // exactly.
        const std::string text = std::string("[") + number + "]";
        auto value = TJSONValue::ParseJSONValue(text);
        auto& array = value->As<TJSONArray>();
        ASSERT_EQ(array.Count(), 1);
        EXPECT_EQ(array.Items(0)->Value(), number);
        EXPECT_EQ(value->ToJSON(), text);
    }
}

// Numbers built from C++ values must be written with a point as the decimal separator even while
// CommaDecimalLocale switches the process locale to a comma.
TEST(JSONObjectModel, NumbersFromValuesUseTheGeneralFormatWhateverTheLocale)
{
    CommaDecimalLocale locale;
    // The test fails rather than passing when the locale cannot be set, because without it the
    // check would prove nothing.
    ASSERT_TRUE(locale.Active()) << "the de_DE.UTF-8 locale is not installed";
    struct Case {
        std::unique_ptr<TJSONNumber> number;
        const char* text;
    };
    // The float 0.35f is widened to double and written with fifteen significant digits, giving
    // 0.349999994039536. 123456789012345678.0 rounds to fifteen digits with an exponent,
    // 1.23456789012346E17. Whole values such as 1.0 and 1e20 have no point, and integer types are
    // written exactly, down to INT64_MIN.
    Case cases[] = {
        {std::make_unique<TJSONNumber>(0.35f), "0.349999994039536"},
        {std::make_unique<TJSONNumber>(1.0), "1"},
        {std::make_unique<TJSONNumber>(1.0f), "1"},
        {std::make_unique<TJSONNumber>(-2.5), "-2.5"},
        {std::make_unique<TJSONNumber>(0.1), "0.1"},
        {std::make_unique<TJSONNumber>(1e20), "1E20"},
        {std::make_unique<TJSONNumber>(123456789012345678.0), "1.23456789012346E17"},
        {std::make_unique<TJSONNumber>(-7), "-7"},
        {std::make_unique<TJSONNumber>(4294967295u), "4294967295"},
        {std::make_unique<TJSONNumber>(INT64_MIN), "-9223372036854775808"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.number->Value(), c.text);
        // Every text a value produces is a JSON number the reader takes back.
        auto back = TJSONValue::ParseJSONValue(c.number->ToJSON());
        EXPECT_EQ(back->Value(), c.text);
    }
    // 0.25 is exact in binary, so AsDouble must return the value the number was built from.
    EXPECT_DOUBLE_EQ(TJSONNumber(0.25).AsDouble(), 0.25);
}

TEST(JSONObjectModel, NumbersAddedByValueMatchNumbersBuiltApart)
{
    // Texts shorter and longer than a value holds itself, integers of every
    // width, and the range ends where the float text changes form.
    TJSONArray byValue, apart;
    // The generic lambda adds each value twice, once through AddNumber and once as a separately
    // made TJSONNumber, so the two arrays can be compared index by index.
    const auto add = [&](auto value) {
        byValue.AddNumber(value);
        apart.Add(std::make_unique<TJSONNumber>(value));
    };
    add(0.35f);
    add(-0.0799999982118607);
    add(1.0);
    add(-2.5f);
    add(1e20);
    add(0.00001);
    add(std::numeric_limits<double>::max());
    add(std::numeric_limits<double>::denorm_min());
    add(-7);
    add(uint8_t(200));
    add(4294967295u);
    add(INT64_MIN);
    add(UINT64_MAX);
    ASSERT_EQ(byValue.Count(), apart.Count());
    for (int i = 0; i < apart.Count(); ++i) {
        // TryAs gives null instead of raising when the item is not a number, so a wrong kind fails
        // this ASSERT rather than throwing.
        const TJSONNumber* number = byValue.Items(i)->TryAs<TJSONNumber>();
        ASSERT_NE(number, nullptr) << i;
        EXPECT_EQ(number->Text(), apart.Items(i)->As<TJSONNumber>().Text()) << i;
    }
    EXPECT_EQ(byValue.ToJSON(), apart.ToJSON());
    // Reading the AddNumber output and writing it again must not change it, so every produced text
    // is valid JSON that keeps its digits.
    EXPECT_EQ(TJSONValue::ParseJSONValue(byValue.ToJSON())->ToJSON(), apart.ToJSON());

    // A value with no number form adds nothing.
    EXPECT_THROW(byValue.AddNumber(std::numeric_limits<float>::quiet_NaN()), EJSONException);
    EXPECT_EQ(byValue.Count(), apart.Count());

    // Added to a read document's array, numbers live as long as the document;
    // many of them outgrow the blocks the array started with.
    auto doc = ParseObject(R"({"a":[1]})");
    auto& array = doc->GetValue("a")->As<TJSONArray>();
    std::string expected = "[1";
    // 5000 additions to an array read with one item; the expected text uses FloatToStrGeneral, the
    // same general format, for whole and fractional values alike.
    for (int i = 0; i < 5000; ++i) {
        array.AddNumber(i * 0.25);
        expected += "," + FloatToStrGeneral(i * 0.25);
    }
    EXPECT_EQ(array.ToJSON(), expected + "]");
}

TEST(JSONObjectModel, ReadNumbersConvertLikeTheirTexts)
{
    // Around every limit of the quick conversion while reading: digit
    // counts by eights, mantissas next to 2^53, powers of ten next to 10^22,
    // exponents that cancel the fraction, signs and zeros.
    const char* texts[] = {
        "0", "-0", "7", "-0.5", "0.0799999982118607", "12345678", "123456789", "1234567890123456",
        "0.12345678901234567", "1234567890123456789", "12345678901234567890", "9007199254740992",
        "9007199254740993", "-9007199254740993.5", "1e22", "1e23", "1.5e-22", "15e-23", "1.25E+3",
        "2.5e-1", "123.456e-5", "0.000000000000000000001", "4.9e-324", "1.7976931348623157e308",
        "100000000000000000000000", "3.14159265358979323846",
    };
    std::string array = "[";
    // array.size() > 1 is false only before the first item, when the string is just "[", so no
    // comma leads the list.
    for (const char* t : texts) array += std::string(array.size() > 1 ? "," : "") + t;
    const auto doc = TJSONValue::ParseJSONValue(array + "]");
    const auto& read = doc->As<TJSONArray>();
    ASSERT_EQ(read.Count(), int(std::size(texts)));
    for (int i = 0; i < read.Count(); ++i) {
        const auto& number = read.Items(i)->As<TJSONNumber>();
        EXPECT_EQ(number.Text(), texts[i]);
        // strtod is the reference for the correctly rounded double. signbit is checked separately
        // because -0.0 == 0.0, so == alone cannot tell whether "-0" kept its sign.
        const double expected = std::strtod(texts[i], nullptr);
        const double value = number.AsDouble();
        EXPECT_EQ(value, expected) << texts[i];
        EXPECT_EQ(std::signbit(value), std::signbit(expected)) << texts[i];
    }

    // Random decimals of 1 to 20 digits, the point anywhere, exponents
    // around the quick conversion's limits: the value read with the text is
    // the correctly rounded one, bit for bit.
    std::mt19937_64 random(2203);
    std::vector<std::string> randomTexts;
    std::string randomArray = "[";
    for (int i = 0; i < 20000; ++i) {
        // count is 1 to 20 digits, and point runs from 0 to count, so the integer part may be
        // empty and the fraction may be missing.
        const int count = 1 + int(random() % 20);
        std::string digits;
        for (int k = 0; k < count; ++k) digits += char('0' + random() % 10);
        const size_t point = size_t(random() % size_t(count + 1));
        std::string integer = digits.substr(0, point);
        // Leading zeros are stripped but at least one digit is kept, because JSON forbids leading
        // zeros: "007" becomes "7" and "000" becomes "0". An empty integer part stays empty and is
        // replaced by "0" on the next line.
        integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - 1));
        std::string text = (random() % 2 ? "-" : "") + (integer.empty() ? "0" : integer);
        // A fraction is added only when digits remain after the point, so a text like "1." is
        // never produced.
        if (point < digits.size()) text += "." + digits.substr(point);
        // random() % 61 - 30 gives exponents from -30 to 30 on about half the texts.
        if (random() % 2) text += "e" + std::to_string(int(random() % 61) - 30);
        randomArray += (i ? "," : "") + text;
        randomTexts.push_back(std::move(text));
    }
    const auto randomDoc = TJSONValue::ParseJSONValue(randomArray + "]");
    const auto& randomRead = randomDoc->As<TJSONArray>();
    ASSERT_EQ(randomRead.Count(), int(randomTexts.size()));
    int mismatches = 0;
    // The loop stops after ten mismatches, so a broken conversion does not report thousands of
    // failures.
    for (int i = 0; i < randomRead.Count() && mismatches < 10; ++i) {
        const double value = randomRead.Items(i)->As<TJSONNumber>().AsDouble();
        const double expected = std::strtod(randomTexts[size_t(i)].c_str(), nullptr);
        // memcmp and bit_cast compare exact bits, so a difference in the last bit or in the sign
        // of zero is counted.
        if (std::memcmp(&value, &expected, sizeof(value)) != 0) ++mismatches;
        EXPECT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(expected)) << randomTexts[size_t(i)];
    }
}

TEST(JSONObjectModel, NonFiniteValuesHaveNoNumberForm)
{
    // NaN and both infinities, from double and from float, make the TJSONNumber constructor raise
    // EJSONException, since JSON has no text for them.
    EXPECT_THROW(TJSONNumber{std::numeric_limits<double>::quiet_NaN()}, EJSONException);
    EXPECT_THROW(TJSONNumber{std::numeric_limits<float>::infinity()}, EJSONException);
    EXPECT_THROW(TJSONNumber(-std::numeric_limits<double>::infinity()), EJSONException);
}

TEST(JSONObjectModel, NumberTextsAreCheckedAndConverted)
{
    EXPECT_EQ(TJSONNumber::FromText("-0.5E+3")->AsDouble(), -500.0);
    // FromText applies the number grammar strictly. The empty text, a leading zero, a point with
    // no digit on one side, a plus sign, hex, a comma, a leading blank and the non-finite names
    // all raise.
    for (const char* bad : {"", "01", "1.", ".5", "+1", "1e", "0x10", "1,5", " 1", "NaN", "Infinity", "--1"})
        EXPECT_THROW(TJSONNumber::FromText(bad), EJSONException) << bad;

    // Conversions check both form and range. AsInt takes only integer texts within int32, so "1E5"
    // raises although its value fits. AsInt64 keeps 9007199254740993, which a double would round
    // to 9007199254740992. AsDouble raises on 1e400, which overflows.
    auto n = [](const char* text) { return TJSONNumber::FromText(text); };
    EXPECT_EQ(n("2147483647")->AsInt(), 2147483647);
    EXPECT_EQ(n("-2147483648")->AsInt(), INT32_MIN);
    EXPECT_EQ(n("1E5")->AsDouble(), 100000.0);
    EXPECT_EQ(n("9007199254740993")->AsInt64(), 9007199254740993LL);
    // Texts that do not fit the type asked for.
    EXPECT_THROW(n("1E5")->AsInt(), EConvertError);
    EXPECT_THROW(n("2147483648")->AsInt(), EConvertError);
    EXPECT_THROW(n("1.5")->AsInt(), EConvertError);
    EXPECT_THROW(n("9223372036854775808")->AsInt64(), EConvertError);
    EXPECT_THROW(n("1e400")->AsDouble(), EConvertError);
    EXPECT_THROW(n(std::string(400, '9').c_str())->AsInt64(), EConvertError);
}

TEST(JSONObjectModel, ValueTextAndClassesOfEveryKind)
{
    auto array = TJSONValue::ParseJSONValue(R"(["s", 5, true, false, null, [1], {"a":1}])");
    auto& a = array->As<TJSONArray>();
    ASSERT_EQ(a.Count(), 7);
    // Containers have an empty Value, while scalars give their text.
    const char* values[] = {"s", "5", "true", "false", "null", "", ""};
    const char* classes[] = {"TJSONString", "TJSONNumber", "TJSONTrue", "TJSONFalse",
                             "TJSONNull",   "TJSONArray",  "TJSONObject"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(a.Items(i)->Value(), values[i]) << i;
        EXPECT_STREQ(a.Items(i)->ClassName(), classes[i]);
    }
    // A number counts as a string, true and false count as booleans.
    EXPECT_NE(a.Items(1)->TryAs<TJSONString>(), nullptr);
    // The relation goes one way only: a string does not answer as a number.
    EXPECT_EQ(a.Items(0)->TryAs<TJSONNumber>(), nullptr);
    EXPECT_TRUE(a.Items(2)->As<TJSONBool>().AsBoolean());
    EXPECT_FALSE(a.Items(3)->As<TJSONBool>().AsBoolean());
    // As raises EJSONException with a message naming both classes, where TryAs would give null.
    try {
        a.Items(0)->As<TJSONNumber>();
        FAIL() << "a string is not a number";
    } catch (const EJSONException& e) {
        EXPECT_EQ(e.Message(), "Conversion from TJSONString to TJSONNumber is not supported");
    }
    // Items checks its index: 7 is one past the last of seven items, and -1 is below zero.
    EXPECT_THROW(a.Items(7), EJSONException);
    EXPECT_THROW(a.Items(-1), EJSONException);
}

TEST(JSONObjectModel, StringsRoundTripWithEscapes)
{
    // Backslashes, quotes, a slash, control bytes and non-ASCII bytes go in one value.
    const std::string nasty = "C:\\Models\\box \"1\".kvr / line1\nline2\t\x01 \xC3\xA9 \xF0\x9F\x98\x80";
    TJSONObject obj;
    // std::string(ptr, n) keeps the embedded zero byte, which the plain char* constructor would
    // treat as the end of the text.
    obj.AddPair("Path", nasty).AddPair(std::string("zero\0byte", 9), std::string("a\0b", 3));
    const std::string text = obj.ToJSON();
    auto back = ParseObject(text);
    EXPECT_EQ(back->GetValue("Path")->Value(), nasty);
    EXPECT_EQ(back->Pairs(1).Name(), std::string("zero\0byte", 9));
    EXPECT_EQ(back->Pairs(1).JsonValue()->Value(), std::string("a\0b", 3));
    // Escapes and surrogate pairs in the input become UTF-8.
    EXPECT_EQ(TJSONValue::ParseJSONValue(R"("\u00e9\ud83d\ude00\/")")->Value(), "\xC3\xA9\xF0\x9F\x98\x80/");
}

// ToJSON and Format must escape a lone string the same way, since Format only adds layout between
// tokens and a single string has none.
TEST(JSONObjectModel, CompactAndIndentedTextsEscapeAlike)
{
    // Every ASCII byte, runs longer than eight plain bytes on both sides of
    // each escape, and UTF-8 that stays as it is.
    std::string all;
    // All 128 ASCII bytes, including the zero byte and every control byte.
    for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
    const std::string texts[] = {all, "plain text of some length\"more plain text\\and the end",
                                 "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \x7F", ""};
    for (const std::string& text : texts) {
        const TJSONString value(text);
        EXPECT_EQ(value.ToJSON(), value.Format()) << text;
        EXPECT_EQ(TJSONValue::ParseJSONValue(value.ToJSON())->Value(), text);
    }
    EXPECT_EQ(TJSONString("\"\\/\b\f\n\r\t\x01\x1F").ToJSON(), R"("\"\\/\b\f\n\r\t\u0001\u001F")");
    // Empty containers, an array nested in an object and a number with an exponent must be written
    // back exactly.
    auto nested = ParseObject(R"({"a":[],"b":{},"c":[{"d":[null,true,false,-1.50E3]}],"e":""})");
    EXPECT_EQ(nested->ToJSON(), R"({"a":[],"b":{},"c":[{"d":[null,true,false,-1.50E3]}],"e":""})");
}

TEST(JSONObjectModel, ReaderTakesEveryFormOfTheGrammar)
{
    struct Case {
        std::string text;
        std::string value; // of the root, or of its only item
    };
    const Case cases[] = {
        // Every escape, upper and lower case hex, an escaped zero byte, and
        // escapes after and before runs longer than eight plain bytes.
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00C9\u00e9\u0000\u007F")", std::string("\xC3\x89\xC3\xA9\0\x7F", 6)},
        {R"("0123456789\n0123456789\u20AC0123456789")", "0123456789\n0123456789\xE2\x82\xAC" "0123456789"},
        {R"("\ud800\udc00\uDBFF\uDFFF")", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        // Raw UTF-8 at the edges of each sequence length, past plain runs.
        {"[\"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"]",
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"[\"plain run \xC3\xA9 plain run \\\" \xF0\x9F\x98\x80 plain run\"]",
         "plain run \xC3\xA9 plain run \" \xF0\x9F\x98\x80 plain run"},
        // Numbers keep their text, up to the edge of the double range.
        {"-0", "-0"},
        {"[1e5]", "1e5"},
        {"[1E+2]", "1E+2"},
        {"[0e0]", "0e0"},
        {"[-0.0E-0]", "-0.0E-0"},
        {"[1.7976931348623157e308]", "1.7976931348623157e308"},
        {"[0.00001e313]", "0.00001e313"},
        {"[123456789012345678901234567890e300]", "123456789012345678901234567890e300"},
        {"[1" + std::string(308, '0') + "]", "1" + std::string(308, '0')},
        {"[1e-400]", "1e-400"},
        // The four kinds of blank around every token.
        {" \t\r\n[ \t\r\n\"x\" \t\r\n] \t\r\n", "x"},
    };
    // An array root must hold exactly one item, whose Value is compared; a scalar root is compared
    // directly.
    for (const auto& c : cases) {
        auto value = TJSONValue::ParseJSONValue(c.text);
        const TJSONValue* item = value.get();
        if (value->Kind() == TJSONValue::TKind::Array) {
            ASSERT_EQ(value->As<TJSONArray>().Count(), 1) << c.text;
            item = value->As<TJSONArray>().Items(0);
        }
        EXPECT_EQ(item->Value(), c.value) << c.text;
    }
}

TEST(JSONObjectModel, ReaderFaultsAreReportedWhereTheyStand)
{
    struct Case {
        std::string text;
        size_t offset;
        const char* why;
    };
    // The expected offset is the first byte that breaks the form, as in "[01]" at 2, the digit
    // after the zero. Numbers past the double range are reported at 1, where the number starts.
    // UTF-8 faults are reported at the lead byte of the sequence, bad escapes at their backslash,
    // and texts cut short at their length.
    const Case cases[] = {
        {"-", 1, "a minus sign alone"},
        {"[-]", 2, "a minus sign without digits"},
        {"[01]", 2, "a leading zero"},
        {"[-01]", 3, "a leading zero after the sign"},
        {"[1.]", 3, "no digit after the point"},
        {"[1e]", 3, "no digit in the exponent"},
        {"[1e+]", 4, "no digit after the exponent's sign"},
        {"[.5]", 1, "no digit before the point"},
        {"[+1]", 1, "a plus sign"},
        {"[1e309]", 1, "past the double range by the exponent"},
        {"[-0.1e310]", 1, "past the double range below zero"},
        {"[" + std::string(309, '9') + "]", 1, "past the double range by the digits"},
        {"[\"\xED\xA0\x80\"]", 2, "a surrogate encoded in UTF-8"},
        {"[\"ab\xED\xBF\xBF\"]", 4, "a low surrogate encoded in UTF-8"},
        {"[\"\xC0\xAF\"]", 2, "a two-byte overlong"},
        {"[\"\xC1\xBF\"]", 2, "the last two-byte overlong"},
        {"[\"\xE0\x9F\xBF\"]", 2, "a three-byte overlong"},
        {"[\"\xF0\x8F\xBF\xBF\"]", 2, "a four-byte overlong"},
        {"[\"\xF4\x90\x80\x80\"]", 2, "past U+10FFFF"},
        {"[\"\xF5\x80\x80\x80\"]", 2, "a lead byte past U+10FFFF"},
        {"[\"0123456789\x80\"]", 12, "a continuation byte alone after a plain run"},
        {"[\"ab\xC3\"]", 4, "a sequence cut by the closing quote"},
        {"\"ab\xE2\x82", 3, "a sequence cut by the end of the text"},
        {"[\"a\x01\"]", 3, "a raw control character"},
        {"[\"0123456789\t\"]", 12, "a raw tab"},
        {std::string("[\"01234567\\n\0\"]", 14), 12, "a zero byte after an escape"},
        {std::string("[1,\0 2]", 7), 3, "a zero byte between values"},
        {"[\"abc\\", 6, "the text ends in an escape"},
        {"[\"abc", 5, "the text ends in a string"},
        {R"(["\a"])", 2, "an unknown escape"},
        {R"(["\u12G4"])", 2, "a bad hex digit"},
        {R"(["\u12"])", 2, "a short escape of a code unit"},
        {"[1] x", 4, "text after the root"},
        {"[1]]", 3, "a second closing bracket"},
        {"1 2", 2, "two roots"},
        {"tru", 3, "a cut literal"},
        {"[nul]", 4, "a wrong literal"},
        {"[trUe]", 3, "a literal with a capital"},
        {"[truex]", 5, "a literal running on"},
        {"True", 0, "a literal in capitals"},
        {R"({"a" 1})", 5, "no colon"},
        {R"({"a":1,})", 7, "a comma before the closing brace"},
        {R"({1:2})", 1, "a name that is no string"},
        {R"({"a":1])", 6, "an object closed by a bracket"},
        {R"([1})", 2, "an array closed by a brace"},
    };
    // No AWhat is passed, so only the offset and the presence of an explanation are checked.
    for (const auto& c : cases) EXPECT_TRUE(RefusedAt(c.text, c.offset)) << c.why;

    // Nested objects meet the same depth bound as arrays, reported at the
    // opening brace one level too deep.
    std::string deep;
    // Each opening {"a": is five bytes long, so the opening at index JSONMaxDepth, the first one
    // past the limit, starts at offset 5 * JSONMaxDepth.
    for (int i = 0; i <= JSONMaxDepth; ++i) deep += "{\"a\":";
    EXPECT_TRUE(RefusedAt(deep + "1" + std::string(JSONMaxDepth + 1, '}'), 5 * JSONMaxDepth, {}, TRefusal::Bound))
        << "one object too deep";
    // Cutting the text to 5 * JSONMaxDepth drops that last opening, which leaves exactly
    // JSONMaxDepth levels; these must be read and written back unchanged.
    deep.resize(5 * JSONMaxDepth);
    EXPECT_EQ(TJSONValue::ParseJSONValue(deep + "1" + std::string(JSONMaxDepth, '}'))->ToJSON(),
              deep + "1" + std::string(JSONMaxDepth, '}'));
}

TEST(JSONObjectModel, IndentedOutputUsesFourBlanks)
{
    auto obj = ParseObject(R"({"a":[1,{"b":null}],"c":{},"d":[]})");
    // By default Format puts four blanks per level, one item or pair per line, and ": " after
    // names. Empty containers stay on one line as {} or [].
    EXPECT_EQ(obj->Format(), "{\n"
                             "    \"a\": [\n"
                             "        1,\n"
                             "        {\n"
                             "            \"b\": null\n"
                             "        }\n"
                             "    ],\n"
                             "    \"c\": {},\n"
                             "    \"d\": []\n"
                             "}");
    // The indented text reads back to the same compact text, so Format adds nothing but blanks and
    // newlines.
    EXPECT_EQ(ParseObject(obj->Format())->ToJSON(), obj->ToJSON());
    // Any other width indents every level by that many blanks.
    EXPECT_EQ(TJSONValue::ParseJSONValue(R"([[1,[]],{"k":{"j":[true]}}])")->Format(2), "[\n"
                                                                                     "  [\n"
                                                                                     "    1,\n"
                                                                                     "    []\n"
                                                                                     "  ],\n"
                                                                                     "  {\n"
                                                                                     "    \"k\": {\n"
                                                                                     "      \"j\": [\n"
                                                                                     "        true\n"
                                                                                     "      ]\n"
                                                                                     "    }\n"
                                                                                     "  }\n"
                                                                                     "]");
}

// Each bad input must raise EJSONParseException with a non-empty message. The exact offset is not
// fixed here; the offset the exception reports must agree with its message and lie within the
// text, or at its end for faults at the end.
TEST(JSONObjectModel, BadInputRaisesAClearError)
{
    struct Case {
        std::string text;
        const char* why;
        TRefusal kind = TRefusal::Syntax;
    };
    // nestedObjects(n) builds n levels of {"a": around a 1 and closes them with n braces.
    const auto nestedObjects = [](int ADepth) {
        std::string s;
        for (int i = 0; i < ADepth; ++i) s += "{\"a\":";
        return s + "1" + std::string(ADepth, '}');
    };
    const Case cases[] = {
        {R"({"a":[1,2)", "truncated"},
        {R"({"a":"unterminated)", "truncated string"},
        {R"({"a":})", "missing value"},
        {"", "empty"},
        {"   ", "blanks only"},
        {R"({} x)", "trailing text"},
        {std::string("{}\0x", 4), "zero byte after the value"},
        {std::string("[\"a\0b\"]", 7), "zero byte in a string"},
        {"[\"\xFF\"]", "invalid UTF-8 byte"},
        {"[\"\xC0\xAF\"]", "overlong UTF-8 encoding"},
        {"[\"\xE2\x82\"]", "truncated UTF-8 sequence"},
        {"[\"\xED\xA0\x80\"]", "encoded surrogate"},
        {R"(["\ud800"])", "lone surrogate escape"},
        {R"(["\x41"])", "invalid escape"},
        {R"([01])", "leading zero"},
        {R"([NaN])", "NaN"},
        {R"([1e99999])", "exponent beyond any number type"},
        {R"({'a':1})", "single quotes"},
        {R"([1,])", "trailing comma"},
        {std::string(100000, '[') + std::string(100000, ']'), "100,000 nested arrays", TRefusal::Bound},
        {std::string(100000, '['), "100,000 unclosed arrays", TRefusal::Bound},
        {nestedObjects(50000), "50,000 nested objects", TRefusal::Bound},
    };
    for (const auto& c : cases) {
        const auto e = RaisedBy<EJSONParseException>([&] { TJSONValue::ParseJSONValue(c.text); });
        EXPECT_TRUE(e) << "accepted: " << c.why;
        if (!e) continue;
        EXPECT_FALSE(e->Message().empty()) << c.why;
        // RefusedAt is given the offset the exception reported, so it checks that message and
        // offset agree in the form expected for the kind.
        EXPECT_TRUE(RefusedAt(c.text, e->Offset(), {}, c.kind)) << c.why;
        EXPECT_LE(e->Offset(), c.text.size()) << c.why;
    }
    // ParseJSONObject refuses a well-formed root that is not an object.
    EXPECT_THROW(TJSONObject::ParseJSONObject("[1]"), EJSONParseException);
}

TEST(JSONObjectModel, NestingLimitIsExact)
{
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto deepest = TJSONValue::ParseJSONValue(nested(JSONMaxDepth));
    EXPECT_EQ(deepest->ToJSON(), nested(JSONMaxDepth));
    try {
        TJSONValue::ParseJSONValue(nested(JSONMaxDepth + 1));
        FAIL() << "one level too deep was accepted";
    } catch (const EJSONParseException& e) {
        // The message names the limit and offset 1000, the index of the first bracket past the
        // limit.
        EXPECT_EQ(e.Message(), "JSON nesting deeper than 1000 levels at offset 1000");
    }

    // A tree built by code deeper than the reader allows is not written either.
    auto root = std::make_unique<TJSONArray>();
    TJSONArray* level = root.get();
    // Add returns the added array, so level walks down the tree. After the loop root has
    // JSONMaxDepth + 1 levels counting itself, one more than the reader accepts, and ToJSON
    // raises.
    for (int i = 0; i < JSONMaxDepth; ++i) level = level->Add(std::make_unique<TJSONArray>());
    EXPECT_THROW(root->ToJSON(), EJSONException);
}

TEST(JSONObjectModel, WritingInvalidUTF8Raises)
{
    TJSONObject obj;
    // Writing checks UTF-8 in both names and values and raises EJSONException on a stray byte or a
    // cut sequence; Format checks it as ToJSON does.
    obj.AddPair("Name", std::string("bad \xFF byte"));
    EXPECT_THROW(obj.ToJSON(), EJSONException);
    TJSONObject badName;
    badName.AddPair(std::string("\xC3"), "v");
    EXPECT_THROW(badName.Format(), EJSONException);
    EXPECT_THROW(badName.ToJSON(), EJSONException);
    // Past the first sixteen bytes, after valid multi-byte text, in a name.
    TJSONObject late;
    late.AddPair(std::string(40, 'a') + "\xC3\xA9" + std::string(20, 'b') + "\xE2\x82", "v");
    EXPECT_THROW(late.ToJSON(), EJSONException);
    TJSONArray lateValue;
    lateValue.Add(std::string(33, 'x') + "\xF5\x80\x80\x80");
    EXPECT_THROW(lateValue.ToJSON(), EJSONException);
}

TEST(JSONObjectModel, EscapesAtEveryPlaceOfLongStringsBothWays)
{
    // Each character that needs an escape, at every offset of a string long
    // enough to be scanned in blocks, beside multi-byte text.
    const std::string specials[] = {"\"", "\\", "\b", "\f", "\n", "\r", "\t", std::string(1, '\x01'),
                                    std::string(1, '\x1F')};
    // escaped[k] is the written form of specials[k], index for index.
    const std::string escaped[] = {"\\\"", "\\\\", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0001", "\\u001F"};
    for (size_t k = 0; k < std::size(specials); ++k)
        for (size_t at = 0; at < 40; at += 3) {
            // before is at letters followed by a two-byte sequence. after is 37 - at % 17 letters,
            // so 21 to 37 bytes, which moves the escape through many positions against the blocks.
            const std::string before = std::string(at, 'a') + "\xC3\xA9", after(37 - at % 17, 'z');
            TJSONObject obj;
            // The name holds the special once and the value holds it twice, so two escapes side by
            // side are covered too.
            obj.AddPair(before + specials[k] + after, before + specials[k] + specials[k] + after);
            const std::string text = obj.ToJSON();
            EXPECT_EQ(text, "{\"" + before + escaped[k] + after + "\":\"" + before + escaped[k] + escaped[k] + after +
                                "\"}")
                << k << " at " << at;
            EXPECT_EQ(obj.Format(), "{\n    \"" + before + escaped[k] + after + "\": \"" + before + escaped[k] +
                                        escaped[k] + after + "\"\n}")
                << k << " at " << at;
            // And read back, the reader scanning the same blocks.
            const auto back = TJSONObject::ParseJSONObject(text);
            ASSERT_EQ(back->Count(), 1);
            EXPECT_EQ(back->Pairs(0).Name(), before + specials[k] + after) << k << " at " << at;
            EXPECT_EQ(back->Pairs(0).JsonValue()->Value(), before + specials[k] + specials[k] + after) << k << " at " << at;
            // A raw control byte or a broken sequence there is refused at its offset.
            const std::string raw = "[\"" + before + std::string(1, '\x02') + after + "\"]";
            // The opening bracket and quote take two bytes, so the raw byte stands at offset 2 +
            // before.size().
            EXPECT_TRUE(RefusedAt(raw, 2 + before.size())) << "a raw control byte at " << at;
        }
}

TEST(JSONObjectModel, LoneSurrogateEscapesAreRefusedAtTheirOffset)
{
    struct Case {
        std::string text;
        size_t offset;
    };
    const Case cases[] = {
        {R"(["\udc00"])", 2},
        {R"(["\uDFFF"])", 2},
        {R"(["ab\udc00cd"])", 4},
        {R"(["\ud800"])", 2},
        {R"(["\ud800x"])", 2},
        {R"(["\ud800\u0041"])", 2},
        {R"(["\udc00\ud800"])", 2},
        {R"(["\ud83d\ude00\ude00"])", 14},
        {R"(["\\udc00", "\\", "\"\udc00"])", 21},
        {R"({"\udc00":1})", 2},
        {R"({"ok":"\u00e9","k\udc01":1})", 17},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(RefusedAt(c.text, c.offset, "The surrogate pair in string is invalid.")) << c.text;
    // Escaped backslashes before "u" and well-formed pairs stay text.
    EXPECT_EQ(TJSONValue::ParseJSONValue(R"(["\\udc00"])")->ToJSON(), R"(["\\udc00"])");
    EXPECT_EQ(TJSONValue::ParseJSONValue(R"("\udbff\udfff")")->Value(), "\xF4\x8F\xBF\xBF");
}

TEST(JSONObjectModel, EveryFiniteDoubleIsWrittenAsTextThatReadsBack)
{
    const double max = std::numeric_limits<double>::max();
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        // Fifteen digits would round past the double range.
        {max, "1.7976931348623157E308"},
        {-max, "-1.7976931348623157E308"},
        {std::nextafter(max, 0.0), "1.7976931348623155E308"},
        // Everywhere else the fifteen-digit text stays.
        {1.79769313486231e308, "1.79769313486231E308"},
        {std::numeric_limits<double>::min(), "2.2250738585072E-308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        {double(std::numeric_limits<float>::max()), "3.40282346638529E38"},
        {0.1, "0.1"},
    };
    for (const auto& c : cases) {
        // Each finite double is written with fifteen significant digits, except at the top of the
        // range, where seventeen digits keep the text within the double range.
        const TJSONNumber number(c.value);
        EXPECT_EQ(number.Text(), c.text);
        // Reading each text back must give a finite, nonzero double, which rules out overflow to
        // infinity at the top and underflow to zero at denorm_min.
        const double back = TJSONValue::ParseJSONValue(number.ToJSON())->As<TJSONNumber>().AsDouble();
        EXPECT_TRUE(std::isfinite(back)) << c.text;
        EXPECT_NE(back, 0.0) << c.text;
    }
    // The number built from max gives max back exactly through AsDouble.
    EXPECT_EQ(TJSONNumber(max).AsDouble(), max);
}
