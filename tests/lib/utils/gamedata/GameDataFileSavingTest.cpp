// Saving the game-data files: texts with markup characters, blanks at their
// ends, "]]>" or several lines read back as written, and a save that fails
// leaves the file that was there as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Korvane.Utils.Dialogue.System.h"
#include "Korvane.Utils.Inventory.h"
#include "Korvane.Utils.Inventory.Items.h"
#include "Korvane.Utils.SkillSystem.h"
#include "Korvane.Utils.XmlValues.h"
#include "Korvane.Xml.Document.h"
#include "Platform.Streams.h"
#include "Platform.Threads.h"
#include "SaveChecks.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::MessageOf;
using test::Owned;

// Texts that plain element text cannot carry, or that look like markup.
const std::vector<std::string> SpecialTexts = {
    std::string("nul\0inside", 10),
    "a < b",          "x > y",          "<tag attr=\"1\">", "salt & pepper", "&amp; stays",  "  leading",
    "trailing  ",     " both ",         "end ]]> more",     "]]>",           "]]]]>>]]>",    "one\ntwo",
    "one\r\ntwo\r\n", "\ttabbed\t",     "\n",               "it's",           "say \"hi\"",
};

std::string FileBytes(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One component's file: make one holding a text, save it, load it into a
// new one and read the text back from each place it was put.
using TComponentPtr = std::unique_ptr<TComponent, void (*)(TComponent*)>;

struct TComponentFile {
    const char* Name;
    std::function<TComponentPtr(const std::string& AText)> Make;
    std::function<void(TComponent*, TStream*)> Save;
    std::function<void(TComponent*, const std::string&)> SaveToFile;
    std::function<TComponentPtr(TStream*)> Load;
    // The texts read back from the places Make put AText in.
    std::function<std::vector<std::string>(TComponent*)> Texts;
    // One holding a text that no form of its file can carry.
    std::function<TComponentPtr()> MakeUnwritable;
    // How many of the first places are names the file format trims of
    // blanks and control characters when it reads them.
    size_t TrimmedPlaces = 0;
    // The typed values (parameters, data) Make put AText in.
    std::function<std::vector<TValue>(TComponent*)> Values;
    // One holding a text in its names and the given value in each place
    // that Values reads.
    std::function<TComponentPtr(const TValue&)> MakeHolding;
};

// What the format's trimmed names read back as.
std::string Trimmed(const std::string& AText)
{
    size_t a = 0, b = AText.size();
    while (a < b && static_cast<unsigned char>(AText[a]) <= ' ') ++a;
    while (b > a && static_cast<unsigned char>(AText[b - 1]) <= ' ') --b;
    return AText.substr(a, b - a);
}

void FreeComponent(TComponent* AComponent) { AComponent->Free(); }
TComponentPtr Hold(TComponent* AComponent) { return TComponentPtr(AComponent, FreeComponent); }

// A dialogue system with AText in its names and texts and AValue in every
// parameter.
TComponentPtr DialoguesHolding(const std::string& AText, const TValue& AValue)
{
    auto* system = new TKorvaneDialogueSystem(nullptr);
    system->SetId("talk");
    TKorvaneDialogue* dialogue = system->Dialogues()->Add();
    dialogue->SetIdent("d");
    TKorvaneDialogueCharacter* who = dialogue->Characters()->Add();
    who->SetIdent("who");
    who->SetName(AText);
    who->AddParameter("said", AValue);
    TKorvaneDialogueItem* item = dialogue->Items()->Add();
    item->SetIdent("i");
    item->SetDisplayName(AText);
    item->AddParameter("note", AValue);
    item->Text()->AddOrSetValue("en-us", AText);
    TKorvaneDialogueItemEvent* event = item->Events()->Add();
    event->SetIdent("e");
    event->Data()->AddOrSetValue("*", AText);
    event->AddParameter("arg", AValue);
    return Hold(system);
}

TComponentPtr MakeDialogues(const std::string& AText) { return DialoguesHolding(AText, TValue::From(AText)); }

std::vector<std::string> DialogueTexts(TComponent* AComponent)
{
    auto* system = static_cast<TKorvaneDialogueSystem*>(AComponent);
    TKorvaneDialogue* dialogue = system->FindDialogue("d");
    if (!dialogue || dialogue->Characters()->Count() != 1) return {};
    auto* item = static_cast<TKorvaneDialogueItem*>(dialogue->FindItem("i"));
    if (!item || item->Events()->Count() != 1) return {};
    TKorvaneDialogueCharacter* who = dialogue->Characters()->Items(0);
    TKorvaneDialogueItemEvent* event = item->Events()->Items(0);
    std::string text, data;
    item->Text()->TryGetValue("en-us", text);
    event->Data()->TryGetValue("*", data);
    return {who->Name(),
            item->GetDisplayNameField(),
            who->GetParameter("said").ToString(),
            item->GetParameter("note").ToString(),
            text,
            data,
            event->GetParameter("arg").ToString()};
}

TComponentPtr InventoryHolding(const std::string& AText, const TValue& AValue)
{
    auto* inventory = new TKorvaneInventory(nullptr);
    TKorvaneInventoryItemTemplate* t = inventory->AddItemTemplate("ore");
    t->Name()->AddOrSetValue("en-us", AText);
    t->Parameters()->AddOrSetValue("note", AValue);
    inventory->AddVisualItem(-1, "view", AText, "b.png", "c.png", AText);
    return Hold(inventory);
}

TComponentPtr MakeInventory(const std::string& AText) { return InventoryHolding(AText, TValue::From(AText)); }

std::vector<std::string> InventoryTexts(TComponent* AComponent)
{
    auto* inventory = static_cast<TKorvaneInventory*>(AComponent);
    TKorvaneInventoryItemTemplate* t = inventory->FindItemTemplate("ore");
    TKorvaneInventoryVisualItem* view = inventory->GetVisualItemByName("view");
    if (!t || !view) return {};
    std::string name;
    t->Name()->TryGetValue("en-us", name);
    return {name, t->Parameters()->GetValue("note").ToString(), view->ImageLOD0(), view->ModelFile()};
}

TComponentPtr SkillsHolding(const std::string& AText, const TValue& AValue)
{
    auto* system = new TKorvaneSkillSystem(nullptr);
    system->SetName("Skills");
    TKorvaneSkillGroup* group = system->AddGroup();
    group->SetNames("en-us", AText);
    TKorvaneSkill* skill = group->AddSkill();
    skill->SetNames("de-de", AText);
    // What the skill's "Data" property stores for a tagged value.
    skill->SetData(XmlValueOfValue(AValue));
    return Hold(system);
}

TComponentPtr MakeSkills(const std::string& AText) { return SkillsHolding(AText, TValue::From(AText)); }

std::vector<std::string> SkillTexts(TComponent* AComponent)
{
    auto* system = static_cast<TKorvaneSkillSystem*>(AComponent);
    if (system->Groups()->Count() != 1 || system->Groups()->Items(0)->Skills()->Count() != 1) return {};
    TKorvaneSkillGroup* group = system->Groups()->Items(0);
    TKorvaneSkill* skill = group->Skills()->Items(0);
    if (skill->Data().Kind() != TMz_XmlValue::vkString) return {};
    return {group->GetNames("en-us"), skill->GetNames("de-de"), skill->Data().AsString()};
}

// A language code is an attribute of the file: one with both quote
// characters cannot be written.
const std::string BothQuotes = "x'\"y";

TComponentPtr UnwritableDialogues()
{
    TComponentPtr system = MakeDialogues("text");
    auto* d = static_cast<TKorvaneDialogueSystem*>(system.get());
    static_cast<TKorvaneDialogueItem*>(d->FindDialogue("d")->FindItem("i"))->Text()->AddOrSetValue(BothQuotes, "t");
    return system;
}

TComponentPtr UnwritableInventory()
{
    TComponentPtr inventory = MakeInventory("text");
    static_cast<TKorvaneInventory*>(inventory.get())->FindItemTemplate("ore")->Name()->AddOrSetValue(BothQuotes, "t");
    return inventory;
}

TComponentPtr UnwritableSkills()
{
    TComponentPtr system = MakeSkills("text");
    static_cast<TKorvaneSkillSystem*>(system.get())->Groups()->Items(0)->SetNames(BothQuotes, "t");
    return system;
}

std::vector<TValue> DialogueValues(TComponent* AComponent)
{
    TKorvaneDialogue* dialogue = static_cast<TKorvaneDialogueSystem*>(AComponent)->FindDialogue("d");
    if (!dialogue || dialogue->Characters()->Count() != 1) return {};
    auto* item = static_cast<TKorvaneDialogueItem*>(dialogue->FindItem("i"));
    if (!item || item->Events()->Count() != 1) return {};
    return {dialogue->Characters()->Items(0)->GetParameter("said"), item->GetParameter("note"),
            item->Events()->Items(0)->GetParameter("arg")};
}

std::vector<TValue> InventoryValues(TComponent* AComponent)
{
    TKorvaneInventoryItemTemplate* t = static_cast<TKorvaneInventory*>(AComponent)->FindItemTemplate("ore");
    if (!t) return {};
    return {t->Parameters()->GetValue("note")};
}

std::vector<TValue> SkillValues(TComponent* AComponent)
{
    auto* system = static_cast<TKorvaneSkillSystem*>(AComponent);
    if (system->Groups()->Count() != 1 || system->Groups()->Items(0)->Skills()->Count() != 1) return {};
    return {ValueOfXmlValue(system->Groups()->Items(0)->Skills()->Items(0)->Data())};
}

template <class T>
TComponentFile FileOf(const char* AName, TComponentPtr (*AMake)(const std::string&),
                      std::vector<std::string> (*ATexts)(TComponent*), TComponentPtr (*AUnwritable)(),
                      std::vector<TValue> (*AValues)(TComponent*),
                      TComponentPtr (*AHolding)(const std::string&, const TValue&), size_t ATrimmedPlaces = 0)
{
    return {AName,
            AMake,
            [](TComponent* C, TStream* S) { static_cast<T*>(C)->SaveToStream(S); },
            [](TComponent* C, const std::string& F) { static_cast<T*>(C)->SaveToFile(F); },
            [](TStream* S) {
                TComponentPtr c = Hold(new T(nullptr));
                static_cast<T*>(c.get())->LoadFromStream(S);
                return c;
            },
            ATexts,
            AUnwritable,
            ATrimmedPlaces,
            AValues,
            [AHolding](const TValue& AValue) { return AHolding("text", AValue); }};
}

const TComponentFile Files[] = {
    // A character's name and an item's display name are attributes that the
    // dialogue file trims when it reads them.
    FileOf<TKorvaneDialogueSystem>("dialogue", MakeDialogues, DialogueTexts, UnwritableDialogues, DialogueValues,
                                   DialoguesHolding, 2),
    FileOf<TKorvaneInventory>("inventory", MakeInventory, InventoryTexts, UnwritableInventory, InventoryValues,
                              InventoryHolding),
    FileOf<TKorvaneSkillSystem>("skill system", MakeSkills, SkillTexts, UnwritableSkills, SkillValues, SkillsHolding),
};

class GameDataFileSaving : public ::testing::Test {
protected:
    static std::string Save(const TComponentFile& AFile, TComponent* AComponent)
    {
        Owned<TStringStream> stream(new TStringStream());
        AFile.Save(AComponent, stream.get());
        return stream->DataString();
    }

    TManualClock Clock{1000 * TClock::TicksPerMillisecond};
    TDefaultClockScope ClockScope{&Clock};
};

TEST_F(GameDataFileSaving, SpecialTextsReadBackAsWritten)
{
    for (const TComponentFile& file : Files) {
        for (const std::string& text : SpecialTexts) {
            SCOPED_TRACE(std::string(file.Name) + ": \"" + text + "\"");
            TComponentPtr source = file.Make(text);
            const std::vector<std::string> expected = file.Texts(source.get());
            ASSERT_GT(expected.size(), file.TrimmedPlaces);
            for (const std::string& t : expected) ASSERT_EQ(t, text) << "the fixture puts the text everywhere";
            std::string written;
            ASSERT_NO_THROW(written = Save(file, source.get()));
            Owned<TStringStream> input(new TStringStream(written));
            TComponentPtr loaded = file.Load(input.get());
            std::vector<std::string> readBack = expected;
            for (size_t i = 0; i < file.TrimmedPlaces; ++i) readBack[i] = Trimmed(text);
            EXPECT_EQ(file.Texts(loaded.get()), readBack) << written;
            // What was read writes the same file again (once trimmed names are trimmed).
            const std::string again = Save(file, loaded.get());
            if (file.TrimmedPlaces == 0 || Trimmed(text) == text) {
                EXPECT_EQ(again, written);
            }
            Owned<TStringStream> second(new TStringStream(again));
            EXPECT_EQ(Save(file, file.Load(second.get()).get()), again);
        }
    }
}

TEST_F(GameDataFileSaving, TextValuesReadBackAsTextsEvenWhenTheyLookEmptyOrTyped)
{
    // Texts that plain element text would read back as no value, a number or a Boolean.
    for (const TComponentFile& file : Files) {
        for (const std::string text : {"", "12", "-3", "1.5", "true", "False", "plain"}) {
            SCOPED_TRACE(std::string(file.Name) + ": \"" + text + "\"");
            TComponentPtr source = file.Make(text);
            const std::vector<TValue> values = file.Values(source.get());
            ASSERT_FALSE(values.empty());
            for (const TValue& v : values) ASSERT_EQ(v.Kind(), tkString) << "the fixture puts a text everywhere";
            const std::string written = Save(file, source.get());
            Owned<TStringStream> input(new TStringStream(written));
            TComponentPtr loaded = file.Load(input.get());
            const std::vector<TValue> readBack = file.Values(loaded.get());
            ASSERT_EQ(readBack.size(), values.size()) << written;
            for (const TValue& v : readBack) {
                EXPECT_FALSE(v.IsEmpty()) << written;
                EXPECT_EQ(v.Kind(), tkString) << v.ToString() << "\n" << written;
                if (v.Kind() == tkString) {
                    EXPECT_EQ(v.AsString(), text);
                }
            }
            // What was read writes the same file again.
            EXPECT_EQ(Save(file, loaded.get()), written);
        }
    }
}

TEST_F(GameDataFileSaving, IntegersOfEveryKindReadBackAsIntegersWhereTheyFit32Bits)
{
    // Every integer kind a tagged value holds (bytes and 16-bit integers are
    // held widened), at the edges of its own range and of 32 bits. One that
    // fits 32 bits reads back as an integer of the same value; a wider one is
    // written in decimal and reads back as that text.
    struct Case {
        const char* Kind;
        TValue Value;
        std::string Decimal;
    };
    const Case cases[] = {
        {"byte", TValue::From(uint8_t(7)), "7"},
        {"byte", TValue::From(uint8_t(255)), "255"},
        {"shortint", TValue::From(int8_t(-128)), "-128"},
        {"smallint", TValue::From(int16_t(-32768)), "-32768"},
        {"word", TValue::From(uint16_t(65535)), "65535"},
        {"integer", TValue::From(int32_t(INT32_MIN)), "-2147483648"},
        {"integer", TValue::From(int32_t(7)), "7"},
        {"cardinal", TValue::From(uint32_t(7)), "7"},
        {"cardinal", TValue::From(uint32_t(INT32_MAX)), "2147483647"},
        {"cardinal", TValue::From(uint32_t(INT32_MAX) + 1), "2147483648"},
        {"cardinal", TValue::From(UINT32_MAX), "4294967295"},
        {"int64", TValue::From(int64_t(0)), "0"},
        {"int64", TValue::From(int64_t(-7)), "-7"},
        {"int64", TValue::From(int64_t(INT32_MIN)), "-2147483648"},
        {"int64", TValue::From(int64_t(INT32_MIN) - 1), "-2147483649"},
        {"int64", TValue::From(int64_t(INT32_MAX) + 1), "2147483648"},
        {"int64", TValue::From(INT64_MIN), "-9223372036854775808"},
        {"int64", TValue::From(INT64_MAX), "9223372036854775807"},
        {"uint64", TValue::From(uint64_t(7)), "7"},
        {"uint64", TValue::From(uint64_t(INT32_MAX)), "2147483647"},
        {"uint64", TValue::From(uint64_t(1) << 32), "4294967296"},
        {"uint64", TValue::From(UINT64_MAX), "18446744073709551615"},
    };
    for (const TComponentFile& file : Files) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(file.Name) + ": " + c.Kind + " " + c.Decimal);
            ASSERT_EQ(c.Value.ToString(), c.Decimal) << "the table's decimal text";
            TComponentPtr source = file.MakeHolding(c.Value);
            std::string written;
            ASSERT_NO_THROW(written = Save(file, source.get()));
            EXPECT_NE(written.find(">" + c.Decimal + "<"), std::string::npos) << "written in decimal\n" << written;
            Owned<TStringStream> input(new TStringStream(written));
            TComponentPtr loaded = file.Load(input.get());
            const std::vector<TValue> readBack = file.Values(loaded.get());
            ASSERT_FALSE(readBack.empty()) << written;
            ASSERT_EQ(readBack.size(), file.Values(source.get()).size());
            const bool fits = c.Decimal.size() < 12 && std::in_range<int32_t>(std::stoll(c.Decimal));
            for (const TValue& v : readBack) {
                if (fits) {
                    ASSERT_TRUE(v.IsType<int32_t>()) << v.TypeName() << " " << v.ToString() << "\n" << written;
                    EXPECT_EQ(v.AsInt64(), std::stoll(c.Decimal));
                } else {
                    ASSERT_EQ(v.Kind(), tkString) << v.TypeName() << "\n" << written;
                    EXPECT_EQ(v.AsString(), c.Decimal);
                }
            }
            // What was read writes the same file again.
            EXPECT_EQ(Save(file, loaded.get()), written);
        }
    }
}

TEST_F(GameDataFileSaving, PlainTextsStayPlainAndOthersGoInSectionsSplitAtTheirEnd)
{
    Owned<TMz_XmlDocument> document(new TMz_XmlDocument());
    auto* root = new TMz_XmlElement(document.get(), nullptr, "", "root");
    document->setRoot(root);
    const struct {
        std::string Text;
        bool Plain;
        std::vector<std::string> Sections;
    } cases[] = {
        {"plain words", true, {}},
        {"a & b", true, {}},
        {"", true, {}},
        {"a < b", false, {"a < b"}},
        {" blank", false, {" blank"}},
        {"x]]>y", false, {"x]]", ">y"}},
        {"]]>]]>", false, {"]]", ">]]", ">"}},
        {std::string("a\0b", 3), false, {std::string("a\0b", 3)}},
    };
    for (const auto& c : cases) {
        const std::string& text = c.Text;
        SCOPED_TRACE(text);
        EXPECT_EQ(IsPlainXmlText(text), c.Plain);
        auto* e = new TMz_XmlElement(document.get(), root, "", "e");
        SetXmlText(e, text);
        std::vector<std::string> sections;
        if (e->nodes())
            for (const TMz_XmlElement* child : *e->nodes())
                if (child->kind() == mzData) sections.emplace_back(child->getRawValue());
        EXPECT_EQ(sections, c.Sections);
        EXPECT_EQ(XmlText(e), text);
    }
}

TEST_F(GameDataFileSaving, AFailedSaveLeavesTheFileAsItWas)
{
    for (const TComponentFile& file : Files) {
        SCOPED_TRACE(file.Name);
        test::TempFolder folder;
        const std::string path = folder.Path("data.xml");
        TComponentPtr good = file.Make("kept");
        file.SaveToFile(good.get(), path);
        const std::string before = FileBytes(path);
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(before, Save(file, good.get()));

        // No form of the file carries an attribute with both quote
        // characters (the parser decodes no references): the save is refused
        // before the file is touched.
        TComponentPtr bad = file.MakeUnwritable();
        const std::string message = MessageOf([&] { file.SaveToFile(bad.get(), path); });
        EXPECT_NE(message.find("holds both quote characters"), std::string::npos) << message;
        EXPECT_EQ(FileBytes(path), before);

        // A file that cannot take the name's place (a folder is there) is
        // not left behind.
        const std::string taken = folder.Path("taken");
        std::filesystem::create_directory(taken);
        std::filesystem::create_directory(taken + "/inside");
        EXPECT_NE(MessageOf([&] { file.SaveToFile(good.get(), taken); }).find("Cannot replace file"),
                  std::string::npos);
        EXPECT_TRUE(std::filesystem::is_directory(taken + "/inside"));

        // A save that succeeds replaces the file.
        TComponentPtr other = file.Make("new text");
        file.SaveToFile(other.get(), path);
        EXPECT_EQ(FileBytes(path), Save(file, other.get()));
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"data.xml", "taken"})) << "no file of a save is left behind";
    }
}

// The saves of the three components' files, each of one component holding a
// text (made once: a component made anew may hold other ids).
std::vector<test::TSaver> GameDataSavers()
{
    std::vector<test::TSaver> savers;
    for (const TComponentFile& file : Files) {
        std::shared_ptr<TComponent> component = file.Make("saved text");
        savers.push_back({file.Name, ".xml", [&file, component](const std::string& APath) {
                              file.SaveToFile(component.get(), APath);
                          }});
    }
    return savers;
}

// A game-data file named by a pipe, directly or through a link, is written
// into the pipe; the pipe stays.
TEST_F(GameDataFileSaving, ASaveOntoAPipeWritesIntoIt)
{
    test::TempFolder folder;
    for (const test::TSaver& saver : GameDataSavers()) {
        SCOPED_TRACE(saver.Name);
        EXPECT_EQ(test::SaveIntoPipeProblem(folder.Folder().string(), saver), "");
    }
}

TEST_F(GameDataFileSaving, ASaveByAMemberOfTheFilesGroupKeepsTheGroup)
{
    test::ExpectSavesKeepTheGroup(GameDataSavers());
}

TEST_F(GameDataFileSaving, ASaveKeepsWhatTheFileCarries) { test::ExpectSavesKeepWhatTheFileCarries(GameDataSavers()); }

// A save killed while it writes a file in place leaves a whole file, or the
// old bytes whole beside it.
TEST_F(GameDataFileSaving, AKilledSaveLeavesAWholeFile)
{
    test::ExpectKilledSavesLeaveAWholeFile(GameDataSavers(), {std::string(200000, 'o')}, false);
}

} // namespace
} // namespace korvane
