// The dialogue file: what a save writes, what a load reads back, and the
// reader's answers to files that are not dialogue files.

#include <gtest/gtest.h>

#include <string>

#include "Korvane.Utils.Dialogue.Reader.h"
#include "Korvane.Utils.Dialogue.System.h"
#include "Korvane.Utils.Dialogue.Writer.h"
#include "Korvane.Xml.Document.h"
#include "Platform.Math3D.h"
#include "Platform.Streams.h"
#include "TestHelpers.h"
#include "XmlTestSupport.h"

namespace korvane::test {
namespace {

using Kind = TKorvaneDialogueItemKind;
using Trigger = TKorvaneDialogueEventTrigger;
using EventKind = TKorvaneDialogueEventKind;
using TSystem = Owned<TKorvaneDialogueSystem>;

// Writes the system through its own SaveToStream into an in-memory stream and hands back the whole
// text, so tests can compare saved files as strings, byte for byte.
std::string Save(TKorvaneDialogueSystem* ASystem)
{
    TStringStream stream;
    ASystem->SaveToStream(&stream);
    return stream.DataString();
}

// Reads the text with a new reader and takes ownership of the system it returns. A reader
// exception passes straight out of here, which the error tests rely on.
TSystem Load(const std::string& AText)
{
    TStringStream stream(AText);
    TKorvaneDialogueReader reader;
    return TSystem(reader.LoadFromStream(&stream));
}

// The declaration the writer puts first, ending in a carriage return and line feed like every
// written line. Hand-written files are prefixed with it so that they start the way saved ones do.
const std::string Header = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

// A system with one of everything the file keeps.
TSystem Sample()
{
    // The system has no owner; Owned frees it. Character parameters cover an integer, a double, a
    // boolean, a string and a point, because each comes back in its own way (a point only as
    // text).
    TSystem s(new TKorvaneDialogueSystem(nullptr));
    s->SetId("quest-7");
    s->SetLanguage(LanguageCodeToId("de-ch"));
    TKorvaneDialogue* d = s->Dialogues()->Add();
    d->SetIdent("intro");
    d->SetPosition(TPointF(10.5f, -3));
    // A parameter on the dialogue itself is set only so the round trip can show it is dropped: the
    // loaded dialogue has none.
    d->AddParameter("lost", TValue::From(1));
    TKorvaneDialogueCharacter* hero = d->Characters()->Add();
    hero->SetIdent("c1");
    hero->SetName("Hero");
    hero->SetEnabled(false);
    hero->AddParameter("hp", TValue::From(12));
    hero->AddParameter("speed", TValue::From(2.5));
    hero->AddParameter("brave", TValue::From(true));
    hero->AddParameter("title", TValue::From(std::string("Sir")));
    hero->AddParameter("home", TValue::From(TPointF(1, 2)));

    TKorvaneDialogueItem* q = d->Items()->Add();
    q->SetIdent("q1");
    q->SetKind(Kind::Question);
    // Links the question to the character by its ident "c1". After loading, the question must
    // resolve to the loaded character object, not to this one.
    q->SetCharacter("c1");
    q->SetDisplayTime(1500);
    q->SetPosition(TPointF(0.1f, 200));
    q->Text()->AddOrSetValue("en-us", "Who goes there?");
    q->Text()->AddOrSetValue("de-de", "Wer da?");
    q->AddParameter("mood", TValue::From(-3));
    TKorvaneDialogueItemEvent* e = q->Events()->Add();
    e->SetIdent("e1");
    e->SetOwnerEvent("parent-event");
    e->SetKind(EventKind::ObjProperty);
    e->SetTrigger(Trigger::OnTimeout);
    e->SetScope("hero");
    e->SetIterations(3);
    e->SetEnabled(false);
    e->SetPosition(TPointF(4, 5));
    // Data is kept under the "*" key rather than a language code. The round trip reads it back
    // under the same key.
    e->Data()->AddOrSetValue("*", "data text");
    e->AddParameter("Visible", TValue::From(false));

    // The answer sits under the question and the reference under the answer, so the file has to
    // keep nesting three levels deep. FindItem on the dialogue still finds each of them.
    TKorvaneDialogueItem* a = q->Items()->Add();
    a->SetIdent("a1");
    a->SetKind(Kind::Answer);
    a->SetDisplayName("Me");
    TKorvaneDialogueItem* r = a->Items()->Add();
    r->SetIdent("r1");
    r->SetKind(Kind::Reference);
    r->SetReference("q1");
    // An item of kind None is saved as well, so that the reader's answer to it can be checked.
    TKorvaneDialogueItem* none = d->Items()->Add();
    none->SetIdent("n1");
    none->SetKind(Kind::None);
    return s;
}

TEST(DialogueFile, SaveThenLoadKeepsTheSystem)
{
    TSystem original = Sample();
    const std::string text = Save(original.get());
    // Everything below is checked on the loaded copy, never on the original.
    TSystem s = Load(text);

    EXPECT_EQ(s->Id(), "quest-7");
    EXPECT_EQ(s->LanguageName(), "de-ch");
    ASSERT_EQ(s->Dialogues()->Count(), 1);
    TKorvaneDialogue* d = s->Dialogues()->Items(0);
    EXPECT_EQ(d->Ident(), "intro");
    EXPECT_EQ(d->Position(), TPointF(10.5f, -3));
    EXPECT_EQ(d->Parameters()->Count(), 0) << "a dialogue's own parameters are not part of the file";

    ASSERT_EQ(d->Characters()->Count(), 1);
    TKorvaneDialogueCharacter* hero = d->Characters()->Items(0);
    EXPECT_EQ(hero->Ident(), "c1");
    EXPECT_EQ(hero->Name(), "Hero");
    EXPECT_FALSE(hero->Enabled());
    EXPECT_TRUE(hero->GetParameter("hp").IsType<int32_t>());
    EXPECT_EQ(hero->GetParameter("hp").AsInteger(), 12);
    EXPECT_TRUE(hero->GetParameter("speed").IsType<double>());
    EXPECT_EQ(hero->GetParameter("speed").AsExtended(), 2.5);
    EXPECT_TRUE(hero->GetParameter("brave").IsType<bool>());
    EXPECT_TRUE(hero->GetParameter("brave").AsBoolean());
    EXPECT_EQ(hero->GetParameter("title").AsString(), "Sir");
    // A point parameter is read back as a string, not as a point. Integer, double and boolean
    // parameters keep their types.
    EXPECT_TRUE(hero->GetParameter("home").IsType<std::string>()) << "records come back as text";

    TKorvaneDialogueItem* q = d->FindItem("q1");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->Kind(), Kind::Question);
    // Compared with the loaded hero pointer: the reference is resolved inside the loaded dialogue.
    EXPECT_EQ(q->GetCharacterRef(), hero);
    EXPECT_EQ(q->DisplayTime(), 1500);
    EXPECT_EQ(q->Position(), TPointF(0.1f, 200));
    // The text keeps both language entries, compared pair for pair against the original item's
    // text.
    EXPECT_EQ(q->Text()->Pairs(), original->Dialogues()->Items(0)->FindItem("q1")->Text()->Pairs());
    EXPECT_EQ(q->GetParameter("mood").AsInteger(), -3);
    ASSERT_EQ(q->Events()->Count(), 1);
    TKorvaneDialogueItemEvent* e = q->Events()->Items(0);
    EXPECT_EQ(e->Ident(), "e1");
    EXPECT_EQ(e->OwnerEvent(), "parent-event");
    EXPECT_EQ(e->Kind(), EventKind::ObjProperty);
    EXPECT_EQ(e->Trigger(), Trigger::OnTimeout);
    EXPECT_EQ(e->Scope(), "hero");
    EXPECT_EQ(e->Iterations(), 3);
    EXPECT_FALSE(e->Enabled());
    EXPECT_EQ(e->Position(), TPointF(4, 5));
    EXPECT_EQ(e->Data()->Pairs().at("*"), "data text");
    EXPECT_FALSE(e->GetParameter("Visible").AsBoolean());

    TKorvaneDialogueItem* a = d->FindItem("a1");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Kind(), Kind::Answer);
    EXPECT_EQ(a->GetDisplayName(), "Me");
    TKorvaneDialogueItem* r = d->FindItem("r1");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Kind(), Kind::Reference);
    EXPECT_EQ(r->Reference(), "q1");
    EXPECT_EQ(d->FindItem("n1")->Kind(), Kind::None);

    // Loading and saving again gives the same bytes, so the file is stable under a round trip.
    EXPECT_EQ(Save(s.get()), text) << "writing what was read gives the same file";
}

TEST(DialogueFile, WrittenForm)
{
    TSystem s(new TKorvaneDialogueSystem(nullptr));
    // "007" keeps its leading zeros when read back (checked below), so identifiers are stored as
    // text, not as numbers.
    s->SetId("007");
    TKorvaneDialogue* d = s->Dialogues()->Add();
    d->SetIdent("d");
    TKorvaneDialogueItem* i = d->Items()->Add();
    i->SetIdent("i");
    i->SetPosition(TPointF(1.5f, 2));
    i->Text()->AddOrSetValue("en-us", "Hi");
    i->AddParameter("p", TValue::From(2.5));
    // Shows the defaults the writer fills in: default-lang "en-us" when no language is set,
    // position "0;0" for a dialogue whose position was never set, and kind "flow" for a new item.
    // It also shows the ";" between coordinates, tab indentation, params written before text, and
    // each language's text in a CDATA section.
    const std::string expected = Header +
                                 "<dialogues id=\"007\" default-lang=\"en-us\">\r\n"
                                 "\t<dialogue id=\"d\" position=\"0;0\">\r\n"
                                 "\t\t<items>\r\n"
                                 "\t\t\t<item id=\"i\" kind=\"flow\" position=\"1.5;2\" "
                                 "display-name=\"TKorvaneDialogueItem\">\r\n"
                                 "\t\t\t\t<params>\r\n"
                                 "\t\t\t\t\t<param name=\"p\">2.5</param>\r\n"
                                 "\t\t\t\t</params>\r\n"
                                 "\t\t\t\t<text type=\"multilingual\">\r\n"
                                 "\t\t\t\t\t<lang id=\"en-us\">\r\n"
                                 "\t\t\t\t\t\t<![CDATA[Hi]]>\r\n"
                                 "\t\t\t\t\t</lang>\r\n"
                                 "\t\t\t\t</text>\r\n"
                                 "\t\t\t</item>\r\n"
                                 "\t\t</items>\r\n"
                                 "\t</dialogue>\r\n"
                                 "</dialogues>\r\n";
    EXPECT_EQ(Save(s.get()), expected);

    // Without a display name or a character the class name is written, and read back.
    TSystem back = Load(expected);
    EXPECT_EQ(back->Id(), "007") << "identifiers keep their text";
    // GetDisplayNameField is the stored field, not the computed display name, so this proves the
    // class name came back from the file.
    EXPECT_EQ(back->Dialogues()->Items(0)->FindItem("i")->GetDisplayNameField(), "TKorvaneDialogueItem");
}

TEST(DialogueFile, AnEmptySystemReadsBackFromItsFile)
{
    // The reader refuses a "dialogues" tag without child nodes; an empty
    // system must still read back from what it writes.
    TSystem s(new TKorvaneDialogueSystem(nullptr));
    s->SetId("empty");
    // The saved empty system has no dialogue. It still has to read back without error.
    const std::string text = Save(s.get());
    TSystem read = Load(text);
    EXPECT_EQ(read->Id(), "empty");
    EXPECT_EQ(read->Dialogues()->Count(), 0);
    EXPECT_EQ(Save(read.get()), text);
    // A hand-written dialogues tag with no child nodes is refused, even though the saved empty
    // system above, which also holds no dialogue, loads.
    EXPECT_THROW(Load(Header + "<dialogues id=\"x\"/>"), EKorvaneDialogueReaderException);
}

TEST(DialogueFile, NumbersIgnoreTheProcessLocale)
{
    // Per the skip message, the helper needs the de_DE.UTF-8 locale, where the decimal separator
    // is a comma. When that locale is not available the test is skipped, not failed.
    CommaDecimalLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    TSystem s = Sample();
    const std::string text = Save(s.get());
    // The point and the double must still be written with a dot, "10.5;-3" and "2.5", however the
    // process locale formats numbers.
    EXPECT_NE(text.find("position=\"10.5;-3\""), std::string::npos);
    EXPECT_NE(text.find(">2.5</param>"), std::string::npos);
    TSystem back = Load(text);
    // Reading also parses the dot form under that locale; the speed comes back as 2.5.
    EXPECT_EQ(back->Dialogues()->Items(0)->Characters()->Items(0)->GetParameter("speed").AsExtended(), 2.5);
}

// Puts a body between the declaration and a dialogues root with id "s". The body needs at least
// one child node, or the reader refuses the file.
std::string File(const std::string& ABody) { return Header + "<dialogues id=\"s\">" + ABody + "</dialogues>"; }

TEST(DialogueFile, ReaderErrors)
{
    struct Case {
        std::string Text;
        std::string Message;
    };
    // There are two messages. The first is for a missing or differently named root; the second is
    // for a root that is present but empty.
    const std::string expected = "invalid xml structure - \"dialogues\" tag expected";
    const std::string empty = "invalid xml structure - no child nodes inside of \"dialogues\" tag";
    // Empty text, a declaration only, a "dialogue" root and a processing instruction before the
    // root all give the first message. Three forms of an empty root give the second, the last one
    // without a declaration.
    const Case cases[] = {
        {"", expected},
        {Header, expected},
        {Header + "<dialogue id=\"d\"/>", expected},
        {"<?xml-stylesheet href=\"x\"?><dialogues><dialogue/></dialogues>", expected},
        {Header + "<dialogues id=\"s\"/>", empty},
        {Header + "<dialogues id=\"s\"></dialogues>", empty},
        {"<dialogues/>", empty},
    };
    // MessageOf runs the lambda and returns the text of the reader exception it throws. The whole
    // message is compared, and the case text is printed when it fails.
    for (const Case& c : cases)
        EXPECT_EQ(MessageOf<EKorvaneDialogueReaderException>([&] { Load(c.Text); }), c.Message) << c.Text;

    // Broken XML with an unclosed tag fails in the XML parser with its own exception type, before
    // the reader checks the structure.
    EXPECT_THROW(Load(Header + "<dialogues><dialogue></dialogues>"), EMz_XmlParseError);
}

TEST(DialogueFile, ElementReadersCheckTheirParent)
{
    TXmlDoc doc = ParseXml(Header + "<x><character id=\"ch\"/><item id=\"it\"/></x>");
    // x is the first child of the document root, and its two children are the character and item
    // elements.
    const TMz_XmlElement* x = (*doc->root()->AsElement()->nodes())[0];
    TSystem s(new TKorvaneDialogueSystem(nullptr));
    TKorvaneDialogue* d = s->Dialogues()->Add();
    TKorvaneDialogueItem* item = d->Items()->Add();
    TKorvaneDialogueCharacter* character = d->Characters()->Add();
    TKorvaneDialogueReader reader;
    // ReadCharacter refuses an item as parent; its message names the element's id "ch". ReadItem
    // likewise refuses a character and names "it".
    EXPECT_EQ(MessageOf<EKorvaneDialogueReaderException>([&] { reader.ReadCharacter((*x->nodes())[0], item); }),
              "failed to read dialogue file - invalid parent component in dialog character ch");
    EXPECT_EQ(MessageOf<EKorvaneDialogueReaderException>([&] { reader.ReadItem((*x->nodes())[1], character); }),
              "failed to read dialogue file - invalid parent component in dialog item it");
    // The refused ReadItem added nothing to the item. Reading the same element with an item as
    // parent then puts it first among that item's children.
    EXPECT_EQ(item->Items()->Count(), 0);
    reader.ReadItem((*x->nodes())[1], item);
    EXPECT_EQ(item->FindItemIndex("it"), 0);
}

TEST(DialogueFile, AttributeForms)
{
    struct Case {
        const char* Attributes;
        Kind ItemKind;
        TPointF Position;
        bool Enabled;
        int DisplayTime;
    };
    // Kind ignores case, and unknown or missing kinds give None. A position needs exactly two
    // numbers: "1,5;2" gives (0, 2), so each part is parsed on its own and a bad part becomes 0;
    // one part or three parts give (0, 0), and so does "x;1e40". Enabled accepts "TRUE", reads
    // "no" as false and defaults to true. A display time that is not a number gives 0; a negative
    // one is kept.
    const Case cases[] = {
        {"kind=\"ANSWER\" position=\"1.5;2\"", Kind::Answer, {1.5f, 2}, true, 0},
        {"kind=\"Question\" position=\"1,5;2\" enabled=\"TRUE\"", Kind::Question, {0, 2}, true, 0},
        {"kind=\"reference\" position=\"1.5\" enabled=\"no\"", Kind::Reference, {0, 0}, false, 0},
        {"kind=\"bogus\" position=\"1;2;3\" display-time=\"250\"", Kind::None, {0, 0}, true, 250},
        {"position=\"x;1e40\" display-time=\"soon\"", Kind::None, {0, 0}, true, 0},
        {"kind=\"flow\" position=\"3;-4.25\" enabled=\"false\" display-time=\"-5\"", Kind::Flow, {3, -4.25f},
         false, -5},
    };
    for (const Case& c : cases) {
        TSystem s = Load(File(std::string("<dialogue id=\"d\"><items><item id=\"i\" ") + c.Attributes +
                              "/></items></dialogue>"));
        TKorvaneDialogueItem* i = s->Dialogues()->Items(0)->FindItem("i");
        ASSERT_NE(i, nullptr) << c.Attributes;
        EXPECT_EQ(i->Kind(), c.ItemKind) << c.Attributes;
        EXPECT_EQ(i->Position(), c.Position) << c.Attributes;
        EXPECT_EQ(i->Enabled(), c.Enabled) << c.Attributes;
        EXPECT_EQ(i->DisplayTime(), c.DisplayTime) << c.Attributes;
    }
}

TEST(DialogueFile, EventWordsIgnoreLetterCase)
{
    struct Case {
        const char* KindText;
        const char* TriggerText;
        EventKind ExpectedKind;
        TKorvaneDialogueEventTrigger ExpectedTrigger;
    };
    // "PROPERTY" in any case gives ObjProperty, but "objproperty" gives Misc, so the file word is
    // "property" and not the enum's name. Unknown kinds give Misc, unknown or empty triggers give
    // Undefined, and a non-numeric iterations attribute gives 0.
    const Case cases[] = {
        {"PROPERTY", "ONEND", EventKind::ObjProperty, Trigger::OnEnd},
        {"Method", "onTimeout", EventKind::Method, Trigger::OnTimeout},
        {"redirect", "onbegin", EventKind::Redirect, Trigger::OnBegin},
        {"misc", "later", EventKind::Misc, Trigger::Undefined},
        {"objproperty", "", EventKind::Misc, Trigger::Undefined},
    };
    for (const Case& c : cases) {
        TSystem s = Load(File(std::string("<dialogue><items><item id=\"i\"><events><event id=\"e\" kind=\"") +
                              c.KindText + "\" trigger=\"" + c.TriggerText + "\" iterations=\"x\"/></events></item></items>"
                              "</dialogue>"));
        TKorvaneDialogueItemEvent* e = s->Dialogues()->Items(0)->FindItem("i")->FindEventById("e");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Kind(), c.ExpectedKind) << c.KindText;
        EXPECT_EQ(e->Trigger(), c.ExpectedTrigger) << c.TriggerText;
        EXPECT_EQ(e->Iterations(), 0);
    }
    // Each kind from 0 through Misc, and each trigger from 0 through OnTimeout, survives being
    // turned into its word and parsed back.
    for (int k = 0; k <= int(EventKind::Misc); ++k)
        EXPECT_EQ(StrToDialogueEventKind(DialogueEventKindToStr(EventKind(k))), EventKind(k)) << k;
    for (int t = 0; t <= int(Trigger::OnTimeout); ++t)
        EXPECT_EQ(StrToDialogueEventTrigger(DialogueEventTriggerToStr(Trigger(t))), Trigger(t)) << t;
}

TEST(DialogueFile, StructureRules)
{
    // Without a declaration the file reads the same; other children are
    // skipped, a "character" under an item's "items" is ignored, characters
    // are read before items whatever their place.
    const std::string body =
        "<!-- note --><other/><dialogue id=\"d\"><items><item id=\"i\" character=\" Hero \">"
        "<items><character id=\"stray\"/><item id=\"j\"/></items></item></items>"
        "<characters><character id=\"c\" name=\"  Hero\t\"/></characters></dialogue>";
    // The same body is read once with the declaration and once without; both give the same result.
    for (const std::string& text : {File(body), "<dialogues id=\"s\">" + body + "</dialogues>"}) {
        TSystem s = Load(text);
        ASSERT_EQ(s->Dialogues()->Count(), 1) << text;
        TKorvaneDialogue* d = s->Dialogues()->Items(0);
        ASSERT_EQ(d->Characters()->Count(), 1);
        // The name attribute has spaces and a tab around it; it is read back trimmed to "Hero".
        EXPECT_EQ(d->Characters()->Items(0)->Name(), "Hero");
        TKorvaneDialogueItem* i = d->FindItem("i");
        ASSERT_NE(i, nullptr);
        // The item's character attribute " Hero " has spaces around it, yet it resolves to the
        // character by its trimmed name. The characters element comes after the items here, which
        // is why characters must be read first.
        EXPECT_EQ(i->GetCharacterRef(), d->Characters()->Items(0));
        // The stray character inside the item's items is skipped, so only "j" becomes a child.
        EXPECT_EQ(i->Items()->Count(), 1);
    }

    // A root whose children are only comments or other elements loads no dialogue.
    EXPECT_EQ(Load(File("<!-- only a comment -->"))->Dialogues()->Count(), 0);
}

TEST(DialogueFile, LoadingAppendsDialoguesAndReplacesIdAndLanguage)
{
    TSystem s = Sample();
    TSystem other(new TKorvaneDialogueSystem(nullptr));
    other->SetId("other");
    other->Dialogues()->Add()->SetIdent("first");
    TStringStream stream(Save(s.get()));
    // Loads into a system that already holds a dialogue and has its own id.
    other->LoadFromStream(&stream);
    EXPECT_EQ(other->Id(), "quest-7");
    EXPECT_EQ(other->LanguageName(), "de-ch");
    ASSERT_EQ(other->Dialogues()->Count(), 2);
    // The existing dialogue stays first and the loaded one is appended after it, while the id and
    // language are replaced by the file's.
    EXPECT_EQ(other->Dialogues()->Items(0)->Ident(), "first");
    EXPECT_EQ(other->Dialogues()->Items(1)->Ident(), "intro");
}

TEST(DialogueFile, FilesThroughTheComponent)
{
    // TempFolder gives a scratch directory, and Path joins a file name onto it.
    TempFolder folder;
    TSystem s = Sample();
    const std::string name = folder.Path("quest.dlg");
    s->SaveToFile(name);
    s->SaveToFile(name); // a second save replaces the file
    TSystem back(new TKorvaneDialogueSystem(nullptr));
    back->LoadFromFile(name);
    // The file read back saves to the same text as the original, so the file route keeps what the
    // stream route keeps.
    EXPECT_EQ(Save(back.get()), Save(s.get()));
    // Loading a file that does not exist throws EFOpenError and does not return an empty system.
    EXPECT_THROW(back->LoadFromFile(folder.Path("missing.dlg")), EFOpenError);
}

} // namespace
} // namespace korvane::test
