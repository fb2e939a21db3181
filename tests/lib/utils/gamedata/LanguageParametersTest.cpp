// Language codes, language maps and parameter maps: their XML and JSON forms.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Korvane.Utils.Language.h"
#include "Korvane.Utils.Parameters.h"
#include "Korvane.Xml.Document.h"
#include "Korvane.Xml.Node.h"
#include "Platform.JSON.h"
#include "Platform.Math3D.h"
#include "TestHelpers.h"
#include "XmlTestSupport.h"

namespace korvane::test {
namespace {

TMz_XmlElement* FirstElement(TMz_XmlDocument* ADoc)
{
    return (*ADoc->root()->AsElement()->nodes())[0];
}

std::string Decl(const std::string& ABody) { return "<?xml version=\"1.0\"?>" + ABody; }

// The table knows exactly five lowercase codes, with ids 0 to 4. Any other spelling maps to 0, the
// id of "en-us": a different case, an unknown code or the empty string.
TEST(LanguageCodes, TableIsCaseSensitiveAndFallsBackToEnglish)
{
    struct Case {
        const char* Code;
        int Id;
    };
    for (const Case& c : {Case{"en-us", 0}, Case{"en-uk", 1}, Case{"de-de", 2}, Case{"de-at", 3}, Case{"de-ch", 4},
                          Case{"EN-US", 0}, Case{"De-De", 0}, Case{"fr-fr", 0}, Case{"", 0}}) {
        EXPECT_EQ(LanguageCodeToId(c.Code), c.Id) << c.Code;
    }
    // In the other direction, ids 2 and 4 give their codes back. Any id outside 0 to 4, above or
    // negative, gives "en-us", so both directions fall back to the same language.
    EXPECT_EQ(LanguageIdToCode(2), "de-de");
    EXPECT_EQ(LanguageIdToCode(4), "de-ch");
    EXPECT_EQ(LanguageIdToCode(9), "en-us");
    EXPECT_EQ(LanguageIdToCode(-1), "en-us");
}

// There are two list forms, lang children with an id attribute holding plain text or CDATA. There
// are two single forms, one element whose own id or lang attribute names the language. Each case
// must yield exactly one entry.
TEST(LanguageMap, ReadsEveryXmlForm)
{
    struct Case {
        const char* Xml;
        const char* Code;
        const char* Text;
    };
    const Case cases[] = {
        {"<name><lang id=\"de-de\"><![CDATA[Schwert]]></lang></name>", "de-de", "Schwert"},
        {"<name><lang id=\"en-us\">Sword</lang></name>", "en-us", "Sword"},
        {"<name id=\"en-us\">Sword</name>", "en-us", "Sword"},
        {"<name lang=\"de-at\">Schwert</name>", "de-at", "Schwert"},
        // CDATA keeps markup characters and leading blanks as they are.
        {"<name><lang id=\"en-us\"><![CDATA[ <b>&amp;</b>]]></lang></name>", "en-us", " <b>&amp;</b>"},
    };
    for (const Case& c : cases) {
        // Decl adds the declaration, so FirstElement returns the name element itself.
        TXmlDoc doc = ParseXml(Decl(c.Xml));
        TKorvaneLanguageMap map;
        map.FromXml(FirstElement(doc.get()));
        // The single form with id="en-us" must not add a second entry for the attribute beside its
        // text.
        ASSERT_EQ(map.Count(), 1) << c.Xml;
        std::string text;
        ASSERT_TRUE(map.TryGetValue(c.Code, text)) << c.Xml;
        EXPECT_EQ(text, c.Text) << c.Xml;
    }
}

TEST(LanguageMap, XmlListReplacesButSingleTextAdds)
{
    TKorvaneLanguageMap map;
    // The map already holds de-de before the read, so the test can see whether reading adds to or
    // replaces what is held.
    map.AddOrSetValue("de-de", "Schwert");
    TXmlDoc single = ParseXml(Decl("<name lang=\"en-us\">Sword</name>"));
    map.FromXml(FirstElement(single.get()));
    // Trace: de-de stays and en-us is added, giving 2.
    EXPECT_EQ(map.Count(), 2) << "the single-language form adds to the texts held";

    // A list empties the map; a child without CDATA grandchild or without id adds nothing;
    // a later id replaces an earlier one.
    TXmlDoc list = ParseXml(Decl("<name><lang id=\"a\"><x/></lang><lang>no id</lang>"
                                 "<lang id=\"b\">first</lang><lang id=\"b\">second</lang><other id=\"c\">x</other>"
                                 "</name>"));
    // Trace: "a" has an element rather than text and is skipped, the child with no id is skipped,
    // b is set to "first" then to "second", and "other" is not a lang child. That leaves {b:
    // second}.
    map.FromXml(FirstElement(list.get()));
    ASSERT_EQ(map.Count(), 1);
    EXPECT_EQ(map.Pairs().at("b"), "second");

    // An empty map as it is written: no texts, not the ones held before.
    TXmlDoc empty = ParseXml(Decl("<name type=\"multilingual\" />"));
    // With a type attribute and no children the element reads as the list form, so it empties the
    // map. The single form would have added an entry instead.
    map.FromXml(FirstElement(empty.get()));
    EXPECT_EQ(map.Count(), 0);
}

TEST(LanguageMap, NumericIdIsAnInvalidCast)
{
    // An id made only of digits is not taken as a language code.
    TXmlDoc doc = ParseXml(Decl("<name><lang id=\"12\">x</lang></name>"));
    TKorvaneLanguageMap map;
    // FromXml throws EInvalidCast rather than skipping the entry; the map's contents after the
    // throw are not checked.
    EXPECT_THROW(map.FromXml(FirstElement(doc.get())), EInvalidCast);
}

TEST(LanguageMap, XmlRoundTripWritesCdataUnderTypedElement)
{
    TKorvaneLanguageMap map;
    map.AddOrSetValue("en-us", "A \"quoted\" / <text>");
    map.AddOrSetValue("de-de", "Zeile 1\r\nZeile 2");
    TXmlDoc doc = NewXmlDoc();
    // A root of kind mzDocument is built by hand to stand where a parsed document's root stands.
    // item hangs under it, just as FirstElement expects after parsing.
    auto* decl = new TMz_XmlElement(doc.get(), nullptr, "", "xml");
    decl->setKind(mzDocument);
    doc->setRoot(decl);
    auto* holder = new TMz_XmlElement(doc.get(), decl, "", "item");
    // With true, ToXml creates a child named by the tag under holder, marks it type="multilingual"
    // and returns it. Each language becomes a child of that element.
    TMz_XmlElement* text = map.ToXml("text", true, holder);
    EXPECT_EQ(text->name(), "text");
    EXPECT_EQ(text->attribute_raw("type"), "multilingual");
    ASSERT_EQ(text->nodes()->Count(), 2);
    // Each language child holds its text as a data node. Quotes, the slash, angle brackets and the
    // CRLF are written as CDATA and come back unchanged.
    EXPECT_EQ((*(*text->nodes())[0]->nodes())[0]->kind(), mzData);

    const std::string written = doc->saveToString(true);
    TXmlDoc again = ParseXml(written);
    TKorvaneLanguageMap back;
    // After parsing, FirstElement is item and its first child is the text element written above.
    back.FromXml((*FirstElement(again.get())->nodes())[0]);
    EXPECT_EQ(back.Pairs(), map.Pairs()) << written;

    // Without a tag of its own the languages go straight under the parent.
    TMz_XmlElement* direct = map.ToXml("ignored", false, holder);
    EXPECT_EQ(direct, holder);
    EXPECT_EQ(holder->nodes()->Count(), 3);
}

TEST(LanguageMap, JsonRoundTripAndSkipsOtherShapes)
{
    TKorvaneLanguageMap map;
    // Quote, backslash, slash and a two-byte UTF-8 character all go through JSON escaping and must
    // return byte for byte.
    map.AddOrSetValue("en-us", "a/b \"c\" \\ \xC3\xA4");
    // A "*" key with an empty text checks that odd keys and empty values survive.
    map.AddOrSetValue("*", "");
    std::unique_ptr<TJSONObject> json = map.ToJSON();
    TKorvaneLanguageMap back;
    // The entry "old" must be gone afterwards, which shows that FromJSON replaces the contents
    // rather than adding to them.
    back.AddOrSetValue("old", "goes");
    back.FromJSON(TJSONObject::ParseJSONObject(json->ToJSON()).get());
    EXPECT_EQ(back.Pairs(), map.Pairs()) << json->ToJSON();

    // Only the last element has both a string Key and a string Value. A bare number, a missing
    // Value, a numeric Key and a numeric Value are each skipped without an error, and the map is
    // still emptied first.
    auto odd = TJSONObject::ParseJSONObject(
        R"({"Values": [1, {"Key": "x"}, {"Key": 2, "Value": "y"}, {"Key": "k", "Value": 3}, {"Key": "ok", "Value": "v"}]})");
    back.FromJSON(odd.get());
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.Pairs().at("ok"), "v");

    // A Values that is an object rather than an array leaves the map empty. So does a null JSON
    // object.
    back.FromJSON(TJSONObject::ParseJSONObject(R"({"Values": {}})").get());
    EXPECT_EQ(back.Count(), 0);
    back.AddOrSetValue("x", "y");
    back.FromJSON(nullptr);
    EXPECT_EQ(back.Count(), 0);
}

TEST(LanguageMap, AssignCopiesAndEmpties)
{
    TKorvaneLanguageMap a, b;
    a.AddOrSetValue("en-us", "A");
    b.AddOrSetValue("de-de", "B");
    // Assign replaces b's own entry with a copy of a's pairs.
    b.Assign(&a);
    EXPECT_EQ(b.Pairs(), a.Pairs());
    // Assigning b to itself must keep its pair rather than clear it before copying.
    b.Assign(&b);
    EXPECT_EQ(b.Count(), 1) << "assigning a map to itself keeps it";
    // A null source empties the map.
    b.Assign(nullptr);
    EXPECT_EQ(b.Count(), 0);
}

// ---------------------------------------------------------------- parameters

std::unique_ptr<TKorvaneParametersMap> RoundTrip(const TKorvaneParametersMap& AMap)
{
    // The map is serialised to JSON text and that text is parsed into a fresh map. Every check
    // using this helper therefore passes through both the writer and the reader.
    auto back = std::make_unique<TKorvaneParametersMap>();
    back->FromJSON(TJSONObject::ParseJSONObject(AMap.ToJSON()->ToJSON()).get());
    return back;
}

TEST(ParametersMap, ScalarsKeepTheirKinds)
{
    TKorvaneParametersMap map;
    map.AddOrSetValue("float", TValue::From(2.5));
    map.AddOrSetValue("single", TValue::From(0.25f));
    map.AddOrSetValue("int", TValue::From(3));
    // 2.0 has no fraction, so it is written as the integer text "2" and reads back as int32. The
    // kind of a number is decided by its text, as NumberTextDecidesTheKind shows.
    map.AddOrSetValue("integral", TValue::From(2.0));
    // 0x100000005 is 2^32 + 5. Only the low 32 bits, that is 5, come back.
    map.AddOrSetValue("wide", TValue::From(int64_t(0x100000005)));
    map.AddOrSetValue("bool", TValue::From(true));
    map.AddOrSetValue("text", TValue::From(std::string("a/\"b\"")));
    map.AddOrSetValue("empty", TValue());
    // The object pointer is written without a value. The key survives, but what it holds reads
    // back empty.
    map.AddOrSetValue("object", TValue::From(static_cast<TObject*>(&map)));
    const auto back = RoundTrip(map);

    EXPECT_TRUE(back->GetValue("float").IsType<double>());
    EXPECT_EQ(back->GetValue("float").AsExtended(), 2.5);
    EXPECT_EQ(back->GetValue("single").AsExtended(), 0.25);
    EXPECT_TRUE(back->GetValue("int").IsType<int32_t>());
    EXPECT_EQ(back->GetValue("int").AsInteger(), 3);
    EXPECT_TRUE(back->GetValue("integral").IsType<int32_t>()) << "2.0 is written as the number 2";
    EXPECT_EQ(back->GetValue("wide").AsInteger(), 5) << "a 64-bit value keeps its low 32 bits";
    EXPECT_TRUE(back->GetValue("bool").IsType<bool>());
    EXPECT_TRUE(back->GetValue("bool").AsBoolean());
    EXPECT_EQ(back->GetValue("text").AsString(), "a/\"b\"");
    EXPECT_TRUE(back->Contains("empty"));
    EXPECT_TRUE(back->GetValue("empty").IsEmpty());
    EXPECT_TRUE(back->GetValue("object").IsEmpty()) << "an object has no JSON form";
}

TEST(ParametersMap, NumberTextDecidesTheKind)
{
    struct Case {
        const char* Json;
        bool Float;
        double Value;
    };
    // A decimal point or an exponent makes the value a double. Plain digits make an int32, unless
    // they do not fit in one: 4294967296 is 2^32, which exceeds the int32 range, so it becomes a
    // double.
    for (const Case& c : {Case{"3.0", true, 3}, Case{"3", false, 3}, Case{"-7", false, -7}, Case{"1e3", true, 1000},
                          Case{"2.5E-1", true, 0.25}, Case{"4294967296", true, 4294967296.0}}) {
        auto json = TJSONObject::ParseJSONObject(std::string(R"({"Values": [{"Key": "n", "Value": )") + c.Json + "}]}");
        TKorvaneParametersMap map;
        map.FromJSON(json.get());
        const TValue v = map.GetValue("n");
        EXPECT_EQ(v.IsType<double>(), c.Float) << c.Json;
        EXPECT_EQ(v.AsExtended(), c.Value) << c.Json;
    }
}

TEST(ParametersMap, EveryRecordClassRoundTrips)
{
    TKorvaneParametersMap map;
    // TMatrix takes nine components. The last one, 9.5, is not a whole number, so a writer that
    // truncated to integers would be caught.
    const TMatrix m(1, 2, 3, 4, 5, 6, 7, 8, 9.5f);
    TMatrix3D m3;
    // The 16 floats of the 4x4 matrix are filled with i + 0.5 through one flat pointer, which
    // gives every cell a distinct value.
    for (int i = 0; i < 16; ++i) (&m3.M[0][0])[i] = float(i) + 0.5f;
    map.AddOrSetValue("TPoint", TValue::From(TPoint(-3, 7)));
    map.AddOrSetValue("TPointF", TValue::From(TPointF(1.5f, -2.25f)));
    map.AddOrSetValue("TPoint3D", TValue::From(TPoint3D(1, 2, 3.125f)));
    map.AddOrSetValue("TVector3D", TValue::From(TVector3D(1, 2, 3, 0.5f)));
    map.AddOrSetValue("TQuaternion3D", TValue::From(TQuaternion3D(TPoint3D(0.1f, 0.2f, 0.3f), 0.9f)));
    map.AddOrSetValue("TMatrix", TValue::From(m));
    map.AddOrSetValue("TMatrix3D", TValue::From(m3));
    map.AddOrSetValue("TAlphaColorF", TValue::From(TAlphaColorF(0.1f, 0.2f, 0.3f, 0.4f)));

    const std::string json = map.ToJSON()->ToJSON();
    // Each record is written as an object whose Class names its type, with FloatArrayValue
    // following immediately after. The search relies on that key order.
    for (const auto& [name, value] : map.Pairs())
        EXPECT_NE(json.find("{\"Class\":\"" + name + "\",\"FloatArrayValue\":["), std::string::npos) << name;
    // Components are written in the documented order: the quaternion's real part last.
    EXPECT_NE(json.find("\"TQuaternion3D\",\"FloatArrayValue\":[0.100000001490116,0.200000002980232,"
                        "0.300000011920929,0.899999976158142]"),
              std::string::npos)
        << json;

    const auto back = RoundTrip(map);
    EXPECT_EQ(back->GetValue("TPoint").AsType<TPoint>(), TPoint(-3, 7));
    EXPECT_EQ(back->GetValue("TPointF").AsType<TPointF>(), TPointF(1.5f, -2.25f));
    EXPECT_EQ(back->GetValue("TPoint3D").AsType<TPoint3D>(), TPoint3D(1, 2, 3.125f));
    const TVector3D v = back->GetValue("TVector3D").AsType<TVector3D>();
    EXPECT_EQ(v.W, 0.5f);
    const TQuaternion3D q = back->GetValue("TQuaternion3D").AsType<TQuaternion3D>();
    EXPECT_EQ(q.ImagPart.X, 0.1f);
    EXPECT_EQ(q.RealPart, 0.9f);
    EXPECT_TRUE(back->GetValue("TMatrix").AsType<TMatrix>() == m);
    const TMatrix3D b3 = back->GetValue("TMatrix3D").AsType<TMatrix3D>();
    // All 16 cells must match exactly, so each float survives the trip through its double text.
    for (int i = 0; i < 16; ++i) EXPECT_EQ((&b3.M[0][0])[i], (&m3.M[0][0])[i]) << i;
    const TAlphaColorF c = back->GetValue("TAlphaColorF").AsType<TAlphaColorF>();
    EXPECT_EQ(c.A, 0.4f);
}

TEST(ParametersMap, RecordReadingRules)
{
    // The helper puts a single hand-written Value under key "r" and returns whatever FromJSON
    // stored for it.
    auto read = [](const std::string& AValue) {
        TKorvaneParametersMap map;
        map.FromJSON(TJSONObject::ParseJSONObject(R"({"Values": [{"Key": "r", "Value": )" + AValue + "}]}").get());
        return map.GetValue("r");
    };
    // "TPoint" rounds to the nearest integer, ties to even.
    EXPECT_EQ(read(R"({"Class": "TPoint", "FloatArrayValue": [2.5, 3.5]})").AsType<TPoint>(), TPoint(2, 4));
    EXPECT_EQ(read(R"({"Class": "TPoint", "FloatArrayValue": [-2.5, 2.6]})").AsType<TPoint>(), TPoint(-2, 3));
    // A wrong shape never throws; it stores an empty value. That covers a class name in another
    // case, an unknown class, a missing array, a bare array and null.
    EXPECT_TRUE(read(R"({"Class": "tpoint", "FloatArrayValue": [1, 2]})").IsEmpty()) << "class names are case-sensitive";
    EXPECT_TRUE(read(R"({"Class": "TRect", "FloatArrayValue": [1, 2]})").IsEmpty());
    EXPECT_TRUE(read(R"({"Class": "TPoint"})").IsEmpty());
    EXPECT_TRUE(read(R"([1, 2])").IsEmpty());
    EXPECT_TRUE(read("null").IsEmpty());
    // A short array leaves the missing components at 0.
    EXPECT_EQ(read(R"({"Class": "TPoint3D", "FloatArrayValue": [4]})").AsType<TPoint3D>(), TPoint3D(4, 0, 0));
    // A string element throws EInvalidCast. A component beyond the float range (1e300), or beyond
    // the int32 range for TPoint (3e9), throws EConvertError.
    EXPECT_THROW(read(R"({"Class": "TPointF", "FloatArrayValue": [1, "2"]})"), EInvalidCast);
    EXPECT_THROW(read(R"({"Class": "TPointF", "FloatArrayValue": [1, 1e300]})"), EConvertError);
    EXPECT_THROW(read(R"({"Class": "TPoint", "FloatArrayValue": [1, 3e9]})"), EConvertError);
}

TEST(ParametersMap, NumbersIgnoreTheProcessLocale)
{
    // CommaDecimalLocale switches the process to a locale whose decimal separator is a comma.
    // Active reports whether that worked.
    CommaDecimalLocale locale;
    // The test is skipped rather than failed on machines without that locale.
    if (!locale.Active()) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    TKorvaneParametersMap map;
    map.AddOrSetValue("f", TValue::From(2.5));
    map.AddOrSetValue("p", TValue::From(TPointF(0.5f, 1.5f)));
    const std::string json = map.ToJSON()->ToJSON();
    // The writer must emit a dot whatever the process locale is, and the reader must accept the
    // dot back.
    EXPECT_NE(json.find("2.5"), std::string::npos) << json;
    EXPECT_EQ(json.find("2,5"), std::string::npos) << json;
    const auto back = RoundTrip(map);
    EXPECT_EQ(back->GetValue("f").AsExtended(), 2.5);
    EXPECT_EQ(back->GetValue("p").AsType<TPointF>(), TPointF(0.5f, 1.5f));
}

TEST(ParametersMap, AssignAndSkippedElements)
{
    TKorvaneParametersMap a, b;
    a.AddOrSetValue("x", TValue::From(1));
    b.AddOrSetValue("y", TValue::From(2));
    // As with language maps, Assign replaces b's entry y with a copy of x.
    b.Assign(&a);
    EXPECT_EQ(b.Count(), 1);
    EXPECT_EQ(b.GetValue("x").AsInteger(), 1);
    b.Assign(nullptr);
    EXPECT_EQ(b.Count(), 0);

    // The value-less entry, the key-less entry, the numeric Key and the bare string are all
    // skipped. Only "k" is kept, with null as its value, though only its presence is checked here.
    b.FromJSON(TJSONObject::ParseJSONObject(
                   R"({"Values": [{"Key": "no value"}, {"Value": 1}, {"Key": 5, "Value": 1}, "x", {"Key": "k", "Value": null}]})")
                   .get());
    ASSERT_EQ(b.Count(), 1);
    EXPECT_TRUE(b.Contains("k"));
}

} // namespace
} // namespace korvane::test
