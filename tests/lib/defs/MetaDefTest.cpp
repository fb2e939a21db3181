/*
 * Tests metadata definitions: typed tags and their JSON on model metadata, how reading a JSON
 * object turns each pair into a typed tag, the fixed time-stamp text of group definitions, segment
 * references resolved while a model is read, the braced id and JSON of behaviour definitions, and
 * name lookup and bitmap ownership in the bitmap cache. Each test builds its objects directly or
 * reads them from text parsed by MetaObj. It then checks the written JSON text, what reading it
 * back gives, or looked-up pointers. MessageOf compares the exact text of thrown exceptions, so a
 * change in any message wording fails these tests.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "Korvane.DefTypes.Meta.h"
#include "ModelStandIn.h"
#include "TestHelpers.h"

using namespace korvane;
using korvane::test::MessageOf;
using korvane::test::TTestModel;

namespace {

// Parses text into an owned JSON object; callers dereference the result directly and pass it to
// FromJSON or Read.
std::unique_ptr<TJSONObject> MetaObj(std::string_view text) { return TJSONObject::ParseJSONObject(text); }

// Compared in full against the thrown message, so the wording and the list of allowed kinds must
// stay exactly as written here.
const char* const InvalidTag = "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed";

// Adds nothing to test::ModelFixture; it only gives the segment test a fixture name of its own.
class MetaModel : public test::ModelFixture {};

// An enumeration other than bool, used only as a tag value that SetTag must refuse.
enum class TColour : uint8_t { Red, Green };

} // namespace

// A fresh metadata object writes just Type and Id; after three setters, the tags are written after
// Id in alphabetical order (MobileSuitable, Polygons, Title), not in the order they were set.
TEST(MetaDef, ModelMetadataTagsAndTheirJSON)
{
    TModelMetaDef meta;
    EXPECT_EQ(meta.ToJSON()->ToJSON(), R"({"Type":"Korvane.DefTypes.TModelMetaDef","Id":""})");
    EXPECT_EQ(meta.Title(), "");
    EXPECT_EQ(meta.Polygons(), 0);
    EXPECT_FALSE(meta.MobileSuitable());

    meta.SetTitle("Chair");
    meta.SetPolygons(1200);
    meta.SetMobileSuitable(true);
    // The dictionary's order, after "Type" and "Id".
    EXPECT_EQ(meta.ToJSON()->ToJSON(),
              R"({"Type":"Korvane.DefTypes.TModelMetaDef","Id":"","MobileSuitable":true,"Polygons":1200,"Title":"Chair"})");

    // The three refused values are an empty TValue, a non-bool enumeration and a 3D point; each
    // must throw the exact InvalidTag message.
    const TValue rejected[] = {TValue(), TValue::From(TColour::Green), TValue::From(TPoint3D(1, 2, 3))};
    for (const TValue& value : rejected) {
        EXPECT_EQ(MessageOf([&] { meta.SetTag("Bad", value); }), InvalidTag) << value.TypeName();
        EXPECT_EQ(meta.GetTag("Bad").Kind(), tkUnknown) << "the tags stay as they were";
    }
    // Still only the three tags set above: a refused SetTag adds no entry.
    EXPECT_EQ(meta.Tags().size(), 3u);
}

// FromJSON replaces every earlier tag, so "Stale" is gone afterwards, and it turns each scalar
// pair, including Type and Id, into a tag.
TEST(MetaDef, ReadingTagKindsNamesAndRepeats)
{
    TMetaDef meta;
    meta.SetTagAsString("Stale", "gone after reading");
    // Name handling shown by the cases below: " Spaced " is trimmed to "Spaced", a quoted name
    // followed by more text keeps only the quoted part ("Size"), a leading quote that never closes
    // stays in the name, and a repeated name keeps its last value.
    meta.FromJSON(nullptr, *MetaObj(R"({"Type": "Korvane.DefTypes.TModelMetaDef", "Id": "m", "Title": "Chair",
        "Polygons": 1200, "Scale": 2.5, "Ratio": 1.5e3, "Big": 1e5, "Huge": 12345678901, "Flag": true,
        "Note": null, "List": [1], "Sub": {}, " Spaced ": "s", "\"Size\" ignored": 3, "\"Open": "o",
        "Twice": 1, "Twice": "later"})"));
    EXPECT_EQ(meta.Id(), "m");
    struct Case {
        const char* Name;
        TTypeKind Kind;
        std::string Text;
    };
    // Expected kind and text per tag: 1.5e3 reads as a float printed "1500", 12345678901 stays an
    // exact 64-bit integer, and true becomes an enumeration whose text is "True".
    const Case cases[] = {
        {"Type", tkString, "Korvane.DefTypes.TModelMetaDef"},
        {"Id", tkString, "m"},
        {"Title", tkString, "Chair"},
        {"Polygons", tkInt64, "1200"},
        {"Scale", tkFloat, "2.5"},
        {"Ratio", tkFloat, "1500"},
        {"Big", tkInt64, "0"},
        {"Huge", tkInt64, "12345678901"},
        {"Flag", tkEnumeration, "True"},
        {"Spaced", tkString, "s"},
        {"Size", tkInt64, "3"},
        {"\"Open", tkString, "o"},
        {"Twice", tkString, "later"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(meta.GetTag(c.Name).Kind(), c.Kind) << c.Name;
        EXPECT_EQ(meta.TagAsString(c.Name), c.Text) << c.Name;
    }
    EXPECT_EQ(meta.Tags().size(), std::size(cases)) << "null, arrays and objects give no tag; older tags are gone";
    // 12345678901 lies beyond the 32-bit range, so TagAsInt has to return the full 64-bit value
    // for this to match.
    EXPECT_EQ(meta.TagAsInt("Huge"), 12345678901);
    EXPECT_EQ(meta.TagAsFloat("Ratio"), 1500.0);

    // Written again: "Type" and "Id" twice, and reading that gives the same tags and text.
    const std::string text = meta.ToJSON()->ToJSON();
    // rfind(..., 0) == 0 is a prefix test: the text opens with the def's own class name and Id,
    // and the "Type" tag read earlier is written again further on as an ordinary tag.
    EXPECT_EQ(text.rfind(R"({"Type":"Korvane.DefTypes.TMetaDef","Id":"m",)", 0), 0u) << text;
    EXPECT_NE(text.find(R"("Type":"Korvane.DefTypes.TModelMetaDef")"), std::string::npos);
    // The name "\"Open" is written with its quote doubled and wrapped in quotes, then
    // JSON-escaped; reading that back (checked below) restores the single leading quote.
    EXPECT_NE(text.find(R"("\"\"\"Open\"":"o")"), std::string::npos) << "a name with a leading quote is written quoted";
    TMetaDef again;
    again.FromJSON(nullptr, *MetaObj(text));
    // Writing what was read gives the identical string, so the round trip is stable even with Type
    // and Id present twice.
    EXPECT_EQ(again.ToJSON()->ToJSON(), text);
    EXPECT_EQ(again.TagAsString("\"Open"), "o");
    EXPECT_EQ(again.TagAsString("Type"), "Korvane.DefTypes.TModelMetaDef");

    // A float tag whose text has an exponent reads back as a float.
    TMetaDef floats;
    // 1e20 is written with an exponent; exact equality after reading shows no precision is lost on
    // the way.
    floats.SetTagAsFloat("Far", 1e20);
    TMetaDef floatsBack;
    floatsBack.FromJSON(nullptr, *MetaObj(floats.ToJSON()->ToJSON()));
    EXPECT_EQ(floatsBack.TagAsFloat("Far"), 1e20);
}

// Unset Author and Timestamp are left out of the JSON; once set they are written in a fixed text
// form, read back locale-independently, and any malformed text resets the time.
TEST(MetaDef, GroupTimeStampIsTheFixedForm)
{
    test::Owned<TGroupDef> group(new TGroupDef(nullptr));
    auto json = group->ToJSON();
    EXPECT_EQ(json->GetValue("Author"), nullptr);
    EXPECT_EQ(json->GetValue("Timestamp"), nullptr);

    TDateTime stamp = 0;
    ASSERT_TRUE(TryStringToTimestamp("2024-03-05 14:07:09", stamp));
    // The integer part counts whole days from the TDateTime epoch and the fraction is the time of
    // day: 14:07:09 is 50829 s, so 50829 / 86400 ≈ 0.5883.
    EXPECT_NEAR(stamp, 45356 + (14 * 3600 + 7 * 60 + 9) / 86400.0, 1e-9) << "days from 1899-12-30";
    group->Timestamp = stamp;
    group->Author = "Ann";
    group->Link = "https://example.org/a b";
    {
        // The user's locale has no say in the written or the read text.
        test::CommaDecimalLocale locale;
        json = group->ToJSON();
        // Under a comma-decimal locale the text still uses dashes, colons and a space, the same as
        // without the locale.
        EXPECT_EQ(json->GetValue("Timestamp")->Value(), "2024-03-05 14:07:09");
        test::Owned<TGroupDef> read(new TGroupDef(nullptr));
        read->FromJSON(nullptr, *json);
        EXPECT_EQ(read->ToJSON()->ToJSON(), json->ToJSON());
        EXPECT_NEAR(read->Timestamp, stamp, 1e-9);
    }
    // 45356.999999999 is under a millisecond before midnight; rounding to milliseconds first
    // carries into the next day, so the text shows 00:00:00 of that day instead of 23:59:59.
    EXPECT_EQ(TimestampToString(45356.999999999), "2024-03-06 00:00:00") << "rounded to milliseconds first";

    struct Case {
        const char* Json;
        double Expected; // -1: keeps the previous time stamp
    };
    // A missing key resets to 0 and an empty string keeps the old value; words, an impossible day,
    // hour 24, day-first dotted order and a trailing space are all rejected and give 0, while a
    // valid leap day gives its whole day number.
    const Case cases[] = {
        {"{}", 0},
        {R"({"Timestamp": ""})", -1},
        {R"({"Timestamp": "yesterday"})", 0},
        {R"({"Timestamp": "2024-02-30 10:00:00"})", 0},
        {R"({"Timestamp": "2024-03-05 24:00:00"})", 0},
        {R"({"Timestamp": "05.03.2024 14:07:09"})", 0},
        {R"({"Timestamp": "2024-03-05 14:07:09 "})", 0},
        {R"({"Timestamp": "2024-02-29 00:00:00"})", 45351},
    };
    for (const Case& c : cases) {
        test::Owned<TGroupDef> read(new TGroupDef(nullptr));
        // Preset values show, per case, whether reading overwrites the time stamp and the author
        // or keeps them.
        read->Timestamp = 7;
        read->Author = "old";
        read->FromJSON(nullptr, *MetaObj(c.Json));
        EXPECT_EQ(read->Timestamp, c.Expected < 0 ? 7 : c.Expected) << c.Json;
        EXPECT_EQ(read->Author, "") << "a missing author empties it";
    }
    // 1e12 days lies outside the range TimestampToString formats; it throws EConvertError whose
    // message starts with "Invalid time stamp".
    EXPECT_EQ(MessageOf<EConvertError>([] { TimestampToString(1e12); }).rfind("Invalid time stamp", 0), 0u);
}

// A segment's Reference is resolved only against nodes read before it: "#box" finds BOX despite
// the '#' and the other case, "Later" stays unresolved but keeps its id text, and a segment
// without one writes an empty string.
TEST_F(MetaModel, SegmentReferencesOnlyNodesReadBefore)
{
    auto model = MakeOwned<TTestModel>();
    model->Read(*MetaObj(R"({"Children": [
        {"Type": "Korvane.DefTypes.TTransformDef", "Id": "BOX"},
        {"Type": "Korvane.DefTypes.TSegmentDef", "Id": "s1", "Reference": "#box"},
        {"Type": "Korvane.DefTypes.TSegmentDef", "Id": "s2", "Reference": "Later"},
        {"Type": "Korvane.DefTypes.TSegmentDef", "Id": "s3"},
        {"Type": "Korvane.DefTypes.TTransformDef", "Id": "Later"}]})"));
    auto* s1 = dynamic_cast<TSegmentDef*>(model->FindChildById("s1", true));
    auto* s2 = dynamic_cast<TSegmentDef*>(model->FindChildById("s2", true));
    auto* s3 = dynamic_cast<TSegmentDef*>(model->FindChildById("s3", true));
    ASSERT_TRUE(s1 && s2 && s3);
    EXPECT_EQ(s1->Reference(), model->FindChildById("BOX", true));
    EXPECT_EQ(s2->Reference(), nullptr) << "written later in the file";
    EXPECT_EQ(s2->ReferenceId(), "Later");
    EXPECT_EQ(s3->Reference(), nullptr);
    EXPECT_EQ(s3->ToJSON()->GetValue("Reference")->ToJSON(), R"("")");
}

TEST(MetaDef, BehaviourDefinitionJSON)
{
    TMaterialBehaviourDef behaviour;
    // {8-4-4-4-12 upper-case hexadecimal digits}
    const std::string& id = behaviour.Id();
    // 38 characters: two braces, 32 hex digits in groups of 8-4-4-4-12 and four dashes, which puts
    // the dashes at positions 9, 14, 19 and 24.
    ASSERT_EQ(id.size(), 38u);
    for (size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 0) EXPECT_EQ(c, '{');
        else if (i == 37) EXPECT_EQ(c, '}');
        else if (i == 9 || i == 14 || i == 19 || i == 24) EXPECT_EQ(c, '-') << id;
        else EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(static_cast<unsigned char>(c))) << id;
    }
    // Each new behaviour makes a fresh id, so two instances never share one.
    EXPECT_NE(TMaterialBehaviourDef().Id(), behaviour.Id());
    // The Type is written without the namespace prefix the other defs carry, and an empty
    // PrefabClass and empty Properties are still written.
    EXPECT_EQ(behaviour.ToJSON()->ToJSON(),
              R"({"Type":"TMaterialBehaviourDef","Id":")" + behaviour.Id() + R"(","PrefabClass":"","Properties":[]})");

    behaviour.PrefabClass = "TWaveBehaviour";
    behaviour.Properties().Add("Speed", TValue::From(2.5));
    TMaterialBehaviourDef read;
    // Reading its own JSON keeps the stored Id instead of making a new one, and restores the
    // prefab class and the float property.
    read.FromJSON(nullptr, *behaviour.ToJSON());
    EXPECT_EQ(read.Id(), behaviour.Id());
    EXPECT_EQ(read.PrefabClass, "TWaveBehaviour");
    EXPECT_EQ(read.Properties().Items("Speed").AsExtended(), 2.5);
}

TEST(MetaDef, BitmapCacheLookupAndOwnership)
{
    TKorvaneBitmapCache cache(nullptr);
    const char* const names[] = {"D:\\other\\wood.png", "textures/wood.png", "C:\\tex\\wood.png", "stone.png"};
    for (const char* name : names) cache.Add()->SetFilename(name);
    struct Case {
        const char* Find;
        int Expected; // index into names, -1 for none
    };
    // FindBitmap tries an exact full-name match first, then the first entry whose part after the
    // last backslash or colon is equal; entries 0 and 2 both end in wood.png, so list order picks
    // 0.
    const Case cases[] = {
        {"C:\\tex\\wood.png", 2},   // an exact match wherever it stands
        {"E:\\wood.png", 0},        // else the first with the same file-name part
        {"X:wood.png", 0},          // a colon separates too
        {"Wood.png", -1},           // letter case counts
        {"wood.png", 0},
        {"textures/wood.png", 1},   // exact
        {"other/stone.png", -1},    // a forward slash does not separate
        {"stone.png", 3},
    };
    for (const Case& c : cases) {
        TKorvaneBitmapCacheEntry* found = cache.FindBitmap(c.Find);
        EXPECT_EQ(found, c.Expected < 0 ? nullptr : cache.Items(c.Expected)) << c.Find;
    }

    // A referenced bitmap outlives its entry; SetBitmap does not touch it.
    auto lent = MakeOwned<TBitmap>(4, 2);
    auto* entry = cache.Items(3);
    entry->SetBitmapReference("lent.png", lent.get());
    EXPECT_TRUE(entry->IsOnlyRef());
    EXPECT_EQ(entry->Filename(), "lent.png");
    TBitmap other(8, 8);
    entry->SetBitmap(&other);
    EXPECT_EQ(lent->Width(), 4);
    // Assigning into a lending entry gives it a bitmap of its own.
    cache.Items(0)->SetBitmap(&other);
    // Entry 0 now owns an 8x8 bitmap; Assign copies it into a new bitmap owned by entry 3, which
    // leaves the lent 4-wide bitmap as it was.
    entry->Assign(cache.Items(0));
    EXPECT_FALSE(entry->IsOnlyRef());
    EXPECT_NE(entry->Bitmap(), lent.get());
    EXPECT_EQ(entry->Bitmap()->Width(), 8);
    EXPECT_EQ(lent->Width(), 4);
    cache.Items(1)->SetBitmapReference("lent.png", lent.get());
    // Entry 1 still refers to the lent bitmap when the cache is cleared; the width check
    // afterwards shows the bitmap was not freed.
    cache.Clear();
    EXPECT_EQ(lent->Width(), 4) << "the lent bitmap is alive";
    // Assign from a TBitmap, which is not a cache entry, throws EConvertError.
    EXPECT_THROW(cache.Add()->Assign(&other), EConvertError);
}
