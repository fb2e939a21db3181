/*
 * Checks how TCustomDef reads typed values from a parsed JSON object, each reader falling back to
 * a default, and how it tests keys and value classes. It also checks the base definition's own
 * JSON form and the codec that turns a TValue into JSON and back, records included. Last, it
 * checks that TProperties, a keyed bag of such values, survives a trip through text. Many cases go
 * through ThroughText, so the parser, not the writer's object, decides what kind each value comes
 * back as.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Korvane.DefTypes.h"
#include "TestHelpers.h"

using namespace korvane;

namespace {

// Parses the text into a fresh owned object, so each test reads from its own document.
std::unique_ptr<TJSONObject> DefTypesObj(std::string_view text) { return TJSONObject::ParseJSONObject(text); }

using test::MessageOf;

// A value written by the codec, turned into text, read back and decoded.
TValue ThroughText(const TValue& v)
{
    // Writing and then parsing the text, rather than decoding the written object directly, shows
    // what a reader of a stored file actually gets.
    const std::string text = TCustomDef::RttiValueToJSON(v)->ToJSON();
    return TCustomDef::JSONToRttiValue(*TJSONValue::ParseJSONValue(text));
}

// A small enum used to show that enum values are written by name.
enum class TShade : uint8_t { Light, Dark };

} // namespace

namespace korvane {
// Gives TShade the names the codec writes, such as "Dark" in the OtherKinds cases.
KORVANE_ENUM_NAMES(TShade, "Light", "Dark");
}

TEST(ReadWithDefault, Integers)
{
    // Numbers with a decimal mark are rounded half to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives
    // -2, 0.5 gives 0 and 1.5 gives 2.
    auto o = DefTypesObj(R"({"a":2.5,"b":3.5,"c":-2.5,"d":"7","e":1E5,"f":2147483648,"g":-7,"h":true,"i":null,
                     "j":0.5,"k":1.5,"l":2147483647.4,"m":1.0e10,"dup":1,"dup":2})");
    struct Case {
        const char* name;
        int32_t expected;
    };
    // The reader is queried with the default 99, so 99 marks each input it turns down: a string, a
    // boolean, null or a missing key.
    const Case cases[] = {
        {"a", 2},  {"b", 4},         {"c", -2},         {"d", 99} /* a string is not accepted */,
        {"g", -7}, {"h", 99},        {"i", 99},         {"missing", 99},
        {"j", 0},  {"k", 2},         {"l", INT32_MAX},  {"dup", 1} /* the first pair counts */,
    };
    for (const auto& c : cases) EXPECT_EQ(TCustomDef::JSONGetInteger(*o, c.name, 99), c.expected) << c.name;
    // Texts without a decimal mark must be 32-bit decimal integers.
    EXPECT_THROW(TCustomDef::JSONGetInteger(*o, "e", 99), EConvertError);
    // 2147483648 is one past INT32_MAX and has no decimal mark, so it fails instead of being
    // rounded like 2147483647.4.
    EXPECT_THROW(TCustomDef::JSONGetInteger(*o, "f", 99), EConvertError);
    // A rounded value beyond 32 bits fails as well, rather than wrapping.
    EXPECT_THROW(TCustomDef::JSONGetInteger(*o, "m", 99), EConvertError);
}

TEST(ReadWithDefault, TextsFloatsAndBooleans)
{
    // The path value mixes escaped backslash, quote and newline, so both text readers must return
    // the unescaped string.
    auto o = DefTypesObj(R"({"str":"abc","num":5,"t":true,"f":false,"n":null,"a":[1],"o":{"x":1},"st":"true",
                     "e":1E5,"path":"C:\\dir/file \"q\"\n","huge":123456789012345678901234567890e300})");
    struct TextCase {
        const char* name;
        const char* text;   // JSONGetText
        const char* string; // JSONGetString
    };
    // JSONGetText turns booleans and null into their text and arrays or objects into an empty
    // string; JSONGetString accepts only strings and numbers and gives the default for everything
    // else.
    const TextCase texts[] = {
        {"str", "abc", "abc"}, {"num", "5", "5"},  {"t", "true", "dflt"}, {"f", "false", "dflt"},
        {"n", "null", "dflt"}, {"a", "", "dflt"},  {"o", "", "dflt"},     {"missing", "dflt", "dflt"},
        {"path", "C:\\dir/file \"q\"\n", "C:\\dir/file \"q\"\n"},
    };
    for (const auto& c : texts) {
        EXPECT_EQ(TCustomDef::JSONGetText(*o, c.name, "dflt"), c.text) << c.name;
        EXPECT_EQ(TCustomDef::JSONGetString(*o, c.name, "dflt"), c.string) << c.name;
    }

    EXPECT_EQ(TCustomDef::JSONGetFloat(*o, "num", -1), 5.0);
    EXPECT_EQ(TCustomDef::JSONGetFloat(*o, "e", -1), 100000.0);
    // A string is not read as a number even when its key exists, so the default -1 comes back.
    EXPECT_EQ(TCustomDef::JSONGetFloat(*o, "str", -1), -1.0);
    EXPECT_EQ(TCustomDef::JSONGetFloat(*o, "t", -1), -1.0);
    // The literal parses as JSON but is far beyond the largest double, so the reader raises rather
    // than giving infinity.
    EXPECT_THROW(TCustomDef::JSONGetFloat(*o, "huge", -1), EConvertError) << "beyond the range of a double";

    EXPECT_TRUE(TCustomDef::JSONGetBoolean(*o, "t", false));
    EXPECT_FALSE(TCustomDef::JSONGetBoolean(*o, "f", true));
    // Both defaults are tried, so the string "true" clearly gives back whatever default is passed,
    // not a parsed value.
    EXPECT_TRUE(TCustomDef::JSONGetBoolean(*o, "st", true)) << "the string \"true\" gives the default";
    EXPECT_FALSE(TCustomDef::JSONGetBoolean(*o, "st", false)) << "the string \"true\" gives the default";
    EXPECT_FALSE(TCustomDef::JSONGetBoolean(*o, "num", false)) << "a number gives the default";
    EXPECT_TRUE(TCustomDef::JSONGetBoolean(*o, "missing", true));
}

TEST(ReadWithDefault, ValuesInTextForm)
{
    // Point, matrix, colour and GUID values are stored as space-separated text; "m" lists sixteen
    // numbers for a 4x4 matrix.
    auto o = DefTypesObj(R"({"p":"1 2 3","empty":"","a":[1,2,3],"n":null,"m":"2 0 0 0 0 2 0 0 0 0 2 0 1 2 3 1",
                     "c":"1 0.5 0","g":"{01234567-89AB-CDEF-0123-456789ABCDEF}","bad":"{0123}","num":7})");
    const TPoint3D def(9, 9, 9);
    EXPECT_EQ(TCustomDef::JSONGetPoint3D(*o, "p", def), TPoint3D(1, 2, 3));
    // An empty text gives the default, while a non-empty text that does not read as numbers gives
    // zeros, as the null case shows.
    EXPECT_EQ(TCustomDef::JSONGetPoint3D(*o, "empty", def), def);
    EXPECT_EQ(TCustomDef::JSONGetPoint3D(*o, "a", def), def);
    EXPECT_EQ(TCustomDef::JSONGetPoint3D(*o, "missing", def), def);
    EXPECT_EQ(TCustomDef::JSONGetPoint3D(*o, "n", def), TPoint3D(0, 0, 0)) << "null reads as the text 'null'";
    // The number 7 read as the text "7" fills only the first component; the missing ones become 0.
    EXPECT_EQ(TCustomDef::JSONGetPoint3D(*o, "num", def), TPoint3D(7, 0, 0)) << "a number reads as its text";

    const TMatrix3D m = TCustomDef::JSONGetMatrix3D(*o, "m", TMatrix3D::Identity());
    EXPECT_EQ(m, TMatrix3D(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1));
    EXPECT_EQ(TCustomDef::JSONGetMatrix3D(*o, "empty", m), m);

    const TAlphaColorF cdef(0.1f, 0.2f, 0.3f, 0.4f);
    // Only three parts are given, so alpha is 0 and not taken from the default.
    EXPECT_EQ(TCustomDef::JSONGetColorF(*o, "c", cdef), TAlphaColorF(1, 0.5f, 0, 0));
    EXPECT_EQ(TCustomDef::JSONGetColorF(*o, "o", cdef), cdef);

    const TGUID g = TCustomDef::JSONGetGUID(*o, "g", TGUID::Empty());
    EXPECT_EQ(GUIDToString(g), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    // An empty text gives the default GUID, which here is the empty one.
    EXPECT_TRUE(TCustomDef::JSONGetGUID(*o, "empty", TGUID::Empty()).IsEmpty());
    // A braced text too short to be a GUID raises instead of falling back to the default.
    EXPECT_THROW(TCustomDef::JSONGetGUID(*o, "bad", TGUID::Empty()), EConvertError);
}

TEST(ReadWithDefault, KeysAndValueClasses)
{
    auto o = DefTypesObj(R"({"n":null,"num":1,"s":"x","t":true,"f":false,"a":[],"o":{}})");
    EXPECT_TRUE(TCustomDef::JSONHasKey(*o, "n"));
    // Key lookup is case-sensitive.
    EXPECT_FALSE(TCustomDef::JSONHasKey(*o, "N"));
    EXPECT_TRUE(TCustomDef::JSONHasKeyOfClass<TJSONNull>(*o, "n"));
    EXPECT_TRUE(TCustomDef::JSONHasKeyOfClass<TJSONNumber>(*o, "num"));
    // A number passes the string check, matching the text readers, which accept numbers as
    // strings.
    EXPECT_TRUE(TCustomDef::JSONHasKeyOfClass<TJSONString>(*o, "num")) << "a number counts as a string";
    EXPECT_FALSE(TCustomDef::JSONHasKeyOfClass<TJSONNumber>(*o, "s"));
    EXPECT_TRUE(TCustomDef::JSONHasKeyOfClass<TJSONBool>(*o, "t"));
    EXPECT_TRUE(TCustomDef::JSONHasKeyOfClass<TJSONBool>(*o, "f"));
    EXPECT_TRUE(TCustomDef::JSONHasKeyOfClass<TJSONTrue>(*o, "t"));
    // TJSONTrue matches only a true value, while TJSONBool matches both.
    EXPECT_FALSE(TCustomDef::JSONHasKeyOfClass<TJSONTrue>(*o, "f"));
    EXPECT_TRUE(TCustomDef::JSONHasKeyOfClass<TJSONArray>(*o, "a"));
    EXPECT_FALSE(TCustomDef::JSONHasKeyOfClass<TJSONObject>(*o, "a"));
    EXPECT_TRUE(TCustomDef::JSONHasKeyOfClass<TJSONObject>(*o, "o"));
    EXPECT_FALSE(TCustomDef::JSONHasKeyOfClass<TJSONObject>(*o, "missing"));
}

TEST(CustomDef, JSONAndContract)
{
    TCustomDef def;
    // A default definition writes its type name and an empty Id.
    EXPECT_EQ(def.ToJSON()->ToJSON(), R"({"Type":"Korvane.DefTypes.TCustomDef","Id":""})");
    EXPECT_EQ(def.GetSize(), static_cast<int64_t>(sizeof(TCustomDef)));
    def.SetId("Mesh\xC3\xA9");
    // The reported size grows with the Id's length, so it depends on the characters the id holds.
    EXPECT_EQ(def.GetSize(), static_cast<int64_t>(sizeof(TCustomDef)) + 10);
    // The base class raises on GetAssetsPackage, so each concrete definition has to override it.
    EXPECT_EQ(MessageOf<Exception>([&] { def.GetAssetsPackage(); }),
              "TODO: override TCustomDef.GetAssetsPackage() in TCustomDef");
    // The base late resolve asks for nothing and reports success, even with no resolver.
    EXPECT_TRUE(def.LateResolveFromJSON(nullptr, *DefTypesObj("{}")));

    struct Case {
        const char* json;
        const char* id;
    };
    // One reader is reused, so each expected Id depends on the case before it: a missing Id, true
    // or null keeps the previous value, the number 5 becomes "5", and with duplicates the first
    // pair, "", wins.
    const Case cases[] = {
        {R"({"Id":"Mat1"})", "Mat1"}, {R"({})", "Mat1"},   {R"({"Id":5})", "5"},
        {R"({"Id":true})", "5"},      {R"({"Id":null})", "5"}, {R"({"Id":"","Id":"x"})", ""},
    };
    TCustomDef reader;
    for (const auto& c : cases) {
        reader.FromJSON(nullptr, *DefTypesObj(c.json));
        EXPECT_EQ(reader.Id(), c.id) << c.json;
    }
}

TEST(RttiCodec, RecordKindsRoundTrip)
{
    TMatrix m3;
    TMatrix3D m4;
    // Every cell gets a distinct value: m3 runs from -1 to 3 in steps of 0.5, m4 from 0.1 upward
    // in steps of 0.25.
    for (int i = 0; i < 9; ++i) m3.M[i / 3][i % 3] = 0.5f * static_cast<float>(i) - 1;
    for (int i = 0; i < 16; ++i) m4.M[i / 4][i % 4] = 0.25f * static_cast<float>(i) + 0.1f;
    const TValue values[] = {
        TValue::From(TPoint(3, -4)),
        TValue::From(TPointF(0.35f, -1.25f)),
        TValue::From(TPoint3D(1, -2.5f, 1e-3f)),
        TValue::From(TVector3D(1, 2, 3, 0.1f)),
        TValue::From(m3),
        TValue::From(m4),
        TValue::From<TAlphaColor>(0xFF0080C0),
        TValue::From(TAlphaColorF(0.1f, 0.2f, 0.3f, 1)),
        TValue::From(TUBOUniformDef{"uLights", 5126, 2, 8, "0 0 \"1\" \\"}),
    };
    for (const auto& v : values) {
        const auto json = TCustomDef::RttiValueToJSON(v);
        // Every record kind is written as an object whose first pair names the record type, which
        // the reader uses to pick a decoder.
        ASSERT_EQ(json->Kind(), TJSONValue::TKind::Object) << v.ToString();
        EXPECT_EQ(json->As<TJSONObject>().Pairs(0).Name(), "RecordType");
        const TValue back = ThroughText(v);
        EXPECT_EQ(back.TypeName(), v.TypeName());
        // Records compare equal after the trip through text, so any float written must parse back
        // to the same single-precision value.
        EXPECT_TRUE(back == v) << json->ToJSON();
    }
    // The wire forms of the table.
    EXPECT_EQ(TCustomDef::RttiValueToJSON(TValue::From<TAlphaColor>(0xFF0080C0))->ToJSON(),
              R"({"RecordType":"TAlphaColor","Value":[0,128,192,255]})");
    // A plain unsigned 32-bit number is a number, not a colour.
    EXPECT_EQ(TCustomDef::RttiValueToJSON(TValue::From<uint32_t>(0xFF0080C0u))->ToJSON(), "-16744256");
    // Unsigned 32-bit numbers are written as signed 32-bit values, so 0xFF0080C0 above becomes
    // -16744256 and small ones stay as they are.
    EXPECT_EQ(TCustomDef::RttiValueToJSON(TValue::From<uint32_t>(7u))->ToJSON(), "7");
    // 0.35f widened to a double is written with 15 significant digits, giving 0.349999994039536.
    EXPECT_EQ(TCustomDef::RttiValueToJSON(TValue::From(TPointF(0.35f, 1)))->ToJSON(),
              R"({"RecordType":"TPointF","Value":[0.349999994039536,1]})");
    EXPECT_EQ(TCustomDef::RttiValueToJSON(TValue::From(TPoint(3, -4)))->ToJSON(),
              R"({"RecordType":"TPoint","Value":[3,-4]})");
    EXPECT_EQ(TCustomDef::RttiValueToJSON(TValue::From(TUBOUniformDef{"u", 1, 2, 3, "v"}))->ToJSON(),
              R"({"RecordType":"TUBOUniformDef","Name":"u","DataType":1,"Layout":2,"ArrayLength":3,"ValueAsString":"v"})");
    EXPECT_EQ(TCustomDef::RttiValueToJSON(TValue::From(TMatrix::Identity()))->ToJSON(),
              R"({"RecordType":"TMatrix","Value":[1,0,0,0,1,0,0,0,1]})");
}

TEST(RttiCodec, OtherKinds)
{
    struct Case {
        TValue value;
        const char* json;
        TValue readBack;
    };
    // readBack is what the parser gives back, which can differ from the value written: an empty
    // value returns as the string "null", an int16 as a plain int, an enum as its name and an
    // integral float as an integer.
    const Case cases[] = {
        {TValue(), "null", TValue::From(std::string("null"))},
        {TValue::From(-5), "-5", TValue::From(-5)},
        {TValue::From(int16_t(7)), "7", TValue::From(7)},
        {TValue::From(true), "true", TValue::From(true)},
        {TValue::From(false), "false", TValue::From(false)},
        {TValue::From(std::string("a/b\\c\"d\n")), R"("a/b\\c\"d\n")", TValue::From(std::string("a/b\\c\"d\n"))},
        {TValue::From(1.5), "1.5", TValue::From(1.5)},
        {TValue::From(0.35f), "0.349999994039536", TValue::From(0.349999994039536)},
        {TValue::From(1.0f), "1", TValue::From(1)}, // integral floats come back as integers
        {TValue::From(TShade::Dark), R"("Dark")", TValue::From(std::string("Dark"))},
        // Beyond the 32-bit range and with an exponent the values still read back.
        {TValue::From(int64_t(1) << 40), "1099511627776", TValue::From(int64_t(1) << 40)},
        {TValue::From(1e-7), "1E-7", TValue::From(1e-7)},
        {TValue::From(1e20f), "1.00000002004088E20", TValue::From(1.00000002004088e20)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TCustomDef::RttiValueToJSON(c.value)->ToJSON(), c.json);
        const TValue back = ThroughText(c.value);
        EXPECT_TRUE(back == c.readBack) << c.json << " read back as " << back.ToString() << " " << back.TypeName();
        EXPECT_EQ(back.TypeName(), c.readBack.TypeName()) << c.json;
    }
    // Objects and records without a JSON form travel as their text form.
    TCustomDef def;
    // An object pointer and a record with no JSON form are written as JSON strings of their text
    // form.
    EXPECT_EQ(TCustomDef::RttiValueToJSON(TValue::From(&def))->Kind(), TJSONValue::TKind::String);
    EXPECT_EQ(TCustomDef::RttiValueToJSON(TValue::From(TSize(1, 2)))->Kind(), TJSONValue::TKind::String);
}

TEST(RttiCodec, ReadingRecordObjects)
{
    // Each call parses its own text and decodes it, with no writer involved.
    auto read = [](std::string_view text) { return TCustomDef::JSONToRttiValue(*TJSONValue::ParseJSONValue(text)); };
    EXPECT_EQ(read(R"({"RecordType":"TPoint3D","Value":[1,2,3]})").AsType<TPoint3D>(), TPoint3D(1, 2, 3));
    // Record integers are rounded half to even: 1.6 gives 2, 2.5 gives 2 and -3.5 gives -4.
    EXPECT_EQ(read(R"({"RecordType":"TPoint","Value":[1.6,2]})").AsType<TPoint>(), TPoint(2, 2));
    EXPECT_EQ(read(R"({"RecordType":"TPoint","Value":[2.5,-3.5]})").AsType<TPoint>(), TPoint(2, -4));
    // Colour elements keep only their low byte, in R, G, B, A order: 257 gives 0x01 and -1 gives
    // 0xFF, so [257,2,3,-1] becomes 0xFF010203.
    EXPECT_EQ(read(R"({"RecordType":"TAlphaColor","Value":[257,2,3,-1]})").AsType<TAlphaColor>(), 0xFF010203u);
    // Pair order is free and unknown keys are ignored.
    EXPECT_EQ(read(R"({"Value":[1,2,3],"RecordType":"TPoint3D","x":1})").AsType<TPoint3D>(), TPoint3D(1, 2, 3));
    // Fields of the wrong kind are ignored.
    EXPECT_TRUE(read(R"({"RecordType":"TUBOUniformDef","Name":5,"DataType":"1","Layout":2.6,"Other":1})") ==
                TValue::From(TUBOUniformDef{"", 0, 3, 0, ""}));
    // Objects without a string "RecordType" (the first pair counts) are texts.
    for (const char* text : {R"({"RecordType":5})", R"({"RecordType":1,"RecordType":"TPoint","Value":[1,2]})",
                             R"({"a":[1,{}]})", R"([1,"x",null])"})
        EXPECT_TRUE(read(text) == TValue::From(std::string(text))) << text;

    struct Failure {
        const char* json;
        const char* message;
    };
    // Each failure message names the problem: wrong element count or kind, a record type the
    // reader does not know (case-sensitive), a missing "Value" key (also case-sensitive), or an
    // element that is not a number.
    const Failure failures[] = {
        {R"({"RecordType":"TPoint3D","Value":[1,2]})",
         R"(Unexpected value type in RecordType "TPoint3D" found in JSONToRttiValue of TCustomDef)"},
        {R"({"RecordType":"TMatrix3D","Value":"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"})",
         R"(Unexpected value type in RecordType "TMatrix3D" found in JSONToRttiValue of TCustomDef)"},
        {R"({"RecordType":"TQuaternion3D","Value":[0,0,0,1]})",
         R"(Unsupported RecordType "TQuaternion3D" found in JSONToRttiValue of TCustomDef)"},
        {R"({"RecordType":"tpoint3d","Value":[1,2,3]})",
         R"(Unsupported RecordType "tpoint3d" found in JSONToRttiValue of TCustomDef)"},
        {R"({"RecordType":"TQuaternion3D"})",
         R"(Missing value in RecordType "TQuaternion3D" in JSONToRttiValue of TCustomDef)"},
        {R"({"RecordType":"TPoint","value":[1,2]})",
         R"(Missing value in RecordType "TPoint" in JSONToRttiValue of TCustomDef)"},
        {R"({"RecordType":"TPoint","Value":[1,"x"]})",
         R"(TCustomDef.JSONToRttiValue(TPoint) - unexpected value found "[1,"x"]")"},
        {R"({"RecordType":"TAlphaColor","Value":[1,2,3,null]})",
         R"(TCustomDef.JSONToRttiValue(TAlphaColor) - unexpected value found "[1,2,3,null]")"},
    };
    for (const auto& f : failures) EXPECT_EQ(MessageOf<Exception>([&] { read(f.json); }), f.message) << f.json;
    // Elements of the single-precision records fail with the JSON layer's type error.
    EXPECT_EQ(MessageOf<EJSONException>([&] { read(R"({"RecordType":"TPointF","Value":[1,"x"]})"); }),
              "Conversion from TJSONString to TJSONNumber is not supported");
    // The integer rule: an exponent does not convert.
    EXPECT_THROW(read(R"({"RecordType":"TPoint","Value":[1E5,2]})"), EConvertError);
}

TEST(RttiCodec, SingleRecordsOutsideTheSingleRangeFail)
{
    auto read = [](std::string_view text) { return TCustomDef::JSONToRttiValue(*TJSONValue::ParseJSONValue(text)); };
    struct Case {
        const char* json;
        const char* number;
        const char* recordType;
    };
    // Any element of a single-precision record, matrices included, that lies beyond the single
    // range fails with a message naming the element's text and the record type.
    const Case cases[] = {
        {R"({"RecordType":"TPoint3D","Value":[1,1e300,3]})", "1e300", "TPoint3D"},
        {R"({"RecordType":"TPointF","Value":[-1E39,0]})", "-1E39", "TPointF"},
        {R"({"RecordType":"TVector3D","Value":[0,0,0,3.4028236e38]})", "3.4028236e38", "TVector3D"},
        {R"({"RecordType":"TAlphaColorF","Value":[1.7976931348623157E308,0,0,1]})", "1.7976931348623157E308",
         "TAlphaColorF"},
        {R"({"RecordType":"TMatrix","Value":[0,0,0,0,0,0,0,0,-1e39]})", "-1e39", "TMatrix"},
        {R"({"RecordType":"TMatrix3D","Value":[1e40,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})", "1e40", "TMatrix3D"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageOf<EConvertError>([&] { read(c.json); }),
                  Format("'%s' is outside the range of Single in RecordType \"%s\"", c.number, c.recordType))
            << c.json;

    // The largest single as the writer spells it lies just above that single
    // as a double, and reads back as it; so do texts that round to it.
    const float max = std::numeric_limits<float>::max();
    const TValue written = TValue::From(TPoint3D(max, -max, 1));
    EXPECT_TRUE(ThroughText(written) == written);
    // 3.4028235e38 and -3.40282356e38 both round to the largest single, whereas 3.4028236e38 in
    // the cases above lies beyond it and fails.
    EXPECT_EQ(read(R"({"RecordType":"TPointF","Value":[3.4028235e38,-3.40282356e38]})").AsType<TPointF>(),
              TPointF(max, -max));
}

TEST(Properties, RoundTripThroughText)
{
    TProperties props;
    props.Add("Count", TValue::From(3));
    props.Add("Name", TValue::From(std::string("Box \"1\"")));
    props.Add("Scale", TValue::From(2.5));
    props.Add("Visible", TValue::From(true));
    props.Add("Center", TValue::From(TPoint3D(1, 2, 3)));
    props.Add("Tint", TValue::From<TAlphaColor>(0x80FF0000));
    // "count" and "Count" are separate keys; adding "Count" again raises EListError.
    props.Add("count", TValue::From(4)); // keys keep their letter case
    EXPECT_THROW(props.Add("Count", TValue::From(1)), EListError);

    TJSONObject json;
    props.ToJSON(json);
    TProperties back;
    // The JSON is turned into text and parsed again, so every value comes back as the parser reads
    // it.
    back.FromJSON(*TJSONObject::ParseJSONObject(json.ToJSON()));
    ASSERT_EQ(back.Count(), props.Count());
    for (const auto& [key, value] : props) {
        ASSERT_TRUE(back.ContainsKey(key)) << key;
        EXPECT_TRUE(back.Items(key) == value) << key;
    }
    // Seven entries at 44 each add 308 to the bag's own size.
    EXPECT_EQ(back.GetSize(), static_cast<int64_t>(sizeof(TProperties)) + 44 * 7);

    TJSONObject empty;
    TProperties().ToJSON(empty);
    // An empty bag still writes a "Properties" key, holding an empty array.
    EXPECT_EQ(empty.ToJSON(), R"({"Properties":[]})");
}

TEST(Properties, ReadingEdgeCases)
{
    TProperties props;
    props.Add("Old", TValue::From(1));
    // Only entries with a string Name and a Value are read, and names are trimmed, so " Size "
    // becomes "Size"; the stray string, the array and the entries without a name or value are
    // skipped.
    props.FromJSON(*DefTypesObj(R"({"Properties":[
        {"Name":" Size ","Value":1.5},
        {"Name":"Two","Value":2},
        {"Name":"One","Value":1},
        {"Name":"Null","Value":null},
        {"Name":"NoValue"},
        {"Name":5,"Value":1},
        {"Value":1},
        "stray",
        [1],
        {"Name":"Arr","Value":[1,2]}
    ]})"));
    EXPECT_FALSE(props.ContainsKey("Old")) << "reading replaces the content";
    // Size, Two, One, Null and Arr are the five kept entries.
    EXPECT_EQ(props.Count(), 5);
    EXPECT_TRUE(props.Items("Size") == TValue::From(1.5));
    EXPECT_TRUE(props.Items("Two").IsType<int32_t>());
    EXPECT_TRUE(props.Items("One") == TValue::From(1));
    EXPECT_TRUE(props.Items("Null") == TValue::From(std::string("null")));
    // An array value becomes its JSON text.
    EXPECT_TRUE(props.Items("Arr") == TValue::From(std::string("[1,2]")));
    EXPECT_FALSE(props.ContainsKey("NoValue"));

    // A float 1.0 is written 1 and reads back as the integer 1.
    TProperties f;
    f.Add("F", TValue::From(1.0));
    TJSONObject json;
    f.ToJSON(json);
    EXPECT_EQ(json.ToJSON(), R"({"Properties":[{"Name":"F","Value":1}]})");
    // Reading back the written object turns the float 1.0 into the integer 1, since it was written
    // as 1.
    f.FromJSON(json);
    EXPECT_TRUE(f.Items("F") == TValue::From(1));

    // "Properties" that is not an array leaves the bag empty.
    props.FromJSON(*DefTypesObj(R"({"Properties":{"Name":"A","Value":1}})"));
    EXPECT_EQ(props.Count(), 0);

    // A repeated key (after trimming) fails; what was read before stays.
    EXPECT_THROW(props.FromJSON(*DefTypesObj(R"({"Properties":[{"Name":"A","Value":1},{"Name":"A ","Value":2},
                                                        {"Name":"B","Value":3}]})")),
                 EListError);
    EXPECT_EQ(props.Count(), 1);
    EXPECT_TRUE(props.Items("A") == TValue::From(1));
    // Looking up a missing key raises rather than returning an empty value.
    EXPECT_THROW(props.Items("B"), EListError);
}
