// The parser: trees read from text, exact error texts with their UTF-16
// positions, encodings, the node-factory hook, round trips and hostile input.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Korvane.Xml.Document.h"
#include "Korvane.Xml.Node.h"
#include "Korvane.Xml.Parser.h"
#include "Platform.Streams.h"
#include "ShortReadStream.h"
#include "XmlTestSupport.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// Positions in the error tests below are offsets past this prefix: in Decl + "</xml>" the failure
// is reported at 23, the "/" after the 21 declaration characters and the "<".
const std::string Decl = "<?xml version=\"1.0\"?>"; // 21 characters

// Returns null rather than failing when the node is not an element, has no child list, or the
// index is at or past the count. A check can then go on and report a plain mismatch.
TMz_XmlElement* Child(const TMz_XmlNode* ANode, int AIndex)
{
    const auto* e = dynamic_cast<const TMz_XmlElement*>(ANode);
    if (!e || !e->nodes() || AIndex >= e->nodes()->Count()) return nullptr;
    return (*e->nodes())[AIndex];
}

// Gives 0 both for a node that is not an element and for an element whose child list was never
// made, so callers need not tell the two apart.
int ChildCount(const TMz_XmlNode* ANode)
{
    const auto* e = dynamic_cast<const TMz_XmlElement*>(ANode);
    return e && e->nodes() ? e->nodes()->Count() : 0;
}

// Copies each char as one byte, including embedded NULs held in the string's length, so test text
// can go to the byte-loading entry points unchanged.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// UTF-16 bytes of ASCII-or-BMP text given as code points, with the mark of the byte order.
std::vector<uint8_t> Utf16(const std::u16string& s, bool bigEndian)
{
    // The mark goes first in the byte order it announces, so the parser sees it before any
    // character.
    std::vector<uint8_t> out = bigEndian ? std::vector<uint8_t>{0xFE, 0xFF} : std::vector<uint8_t>{0xFF, 0xFE};
    // Each UTF-16 code unit becomes two bytes. For example, 'a' (0x0061) becomes 61 00 in
    // little-endian order and 00 61 in big-endian order.
    for (char16_t c : s) {
        const uint8_t hi = uint8_t(c >> 8), lo = uint8_t(c & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
    return out;
}

} // namespace

TEST(XmlParser, ReadsTheTreesOfWellFormedInput)
{
    // One table row is a label for SCOPED_TRACE, the input text, and a callback that checks the
    // parsed document.
    struct TCase {
        const char* Name;
        std::string Text;
        std::function<void(const TMz_XmlDocument&)> Check;
    };
    const TCase cases[] = {
        {"declaration as root, attributes without a blank between them",
         "<?xml version=\"1.0\"?><a b=\"1\"c='2'/>",
         [](const TMz_XmlDocument& d) {
             ASSERT_NE(d.root(), nullptr);
             // With a declaration present, the declaration node itself is the document root, named
             // "xml", and top-level elements hang under it.
             EXPECT_EQ(d.root()->kind(), mzDocument);
             EXPECT_EQ(d.root()->name(), "xml");
             EXPECT_EQ(ChildCount(d.root()), 1);
             const TMz_XmlElement* a = Child(d.root(), 0);
             EXPECT_EQ(a->name(), "a");
             EXPECT_EQ(a->attribute_raw("b"), "1");
             EXPECT_EQ(a->attribute_raw("c"), "2");
             // A self-closing tag counts as closed, just like a tag with a matching end tag.
             EXPECT_TRUE(a->closed());
             EXPECT_EQ(a->attributes().Count(), 2);
         }},
        {"no declaration leaves the root empty", "<a><b/></a>",
         [](const TMz_XmlDocument& d) { EXPECT_EQ(d.root(), nullptr); }},
        {"text around a child is joined", Decl + "<a>x<b/>y</a>",
         [](const TMz_XmlDocument& d) {
             const TMz_XmlElement* a = Child(d.root(), 0);
             // Text on both sides of a child element goes into the parent's one raw value, joined
             // with no separator, and the child still counts once.
             EXPECT_EQ(a->getRawValue(), "xy");
             EXPECT_EQ(ChildCount(a), 1);
             EXPECT_EQ(Child(a, 0)->name(), "b");
         }},
        {"text is trimmed", Decl + "<a>  x  </a><b>\r\n\t\x01 two words\x02\t\r\n</b>",
         [](const TMz_XmlDocument& d) {
             // Trimming removes tab, CR and LF from both ends, and also the control bytes \x01 and
             // \x02 shown in the second element, while the blank inside "two words" stays.
             EXPECT_EQ(Child(d.root(), 0)->getRawValue(), "x");
             EXPECT_EQ(Child(d.root(), 1)->getRawValue(), "two words");
         }},
        {"references are not decoded", Decl + "<a v=\"&amp;&#65;\">&amp;&lt;</a>",
         [](const TMz_XmlDocument& d) {
             EXPECT_EQ(Child(d.root(), 0)->getRawValue(), "&amp;&lt;");
             EXPECT_EQ(Child(d.root(), 0)->attribute_raw("v"), "&amp;&#65;");
         }},
        {"a comment keeps its text untrimmed", Decl + "<a><!-- a -- b --></a>",
         [](const TMz_XmlDocument& d) {
             const TMz_XmlElement* c = Child(Child(d.root(), 0), 0);
             ASSERT_NE(c, nullptr);
             EXPECT_EQ(c->kind(), mzComment);
             EXPECT_EQ(c->name(), "COMMENT");
             // The comment's blanks at both ends and its inner "--" are kept as they are, unlike
             // element text.
             EXPECT_EQ(c->getRawValue(), " a -- b ");
             EXPECT_TRUE(c->closed());
         }},
        {"CDATA keeps everything up to its end", Decl + "<a><![CDATA[<x> & ]] ]>]]></a>",
         [](const TMz_XmlDocument& d) {
             const TMz_XmlElement* c = Child(Child(d.root(), 0), 0);
             EXPECT_EQ(c->kind(), mzData);
             EXPECT_EQ(c->name(), "CDATA");
             // Only "]]>" ends the section, so "]]" followed by a blank, and the "]>" after it,
             // stay in the value.
             EXPECT_EQ(c->getRawValue(), "<x> & ]] ]>");
         }},
        {"a simple DOCTYPE", Decl + "<!doctype html><r/>",
         [](const TMz_XmlDocument& d) {
             EXPECT_EQ(Child(d.root(), 0)->kind(), mzDocType);
             // The lowercase keyword is accepted, and the raw value keeps the blank that follows
             // the keyword.
             EXPECT_EQ(Child(d.root(), 0)->getRawValue(), " html");
             EXPECT_EQ(Child(d.root(), 1)->name(), "r");
         }},
        {"quoted values keep line breaks, markup and the other quote", Decl + "<a v='x\r\n<\"y\">'/>",
         [](const TMz_XmlDocument& d) { EXPECT_EQ(Child(d.root(), 0)->attribute_raw("v"), "x\r\n<\"y\">"); }},
        {"an attribute without a value before \"/\" or \">\"", Decl + "<a b/><c d >t</c>",
         [](const TMz_XmlDocument& d) {
             // A valueless attribute is still created, so Find sees it, and its raw value is
             // empty.
             EXPECT_NE(Child(d.root(), 0)->attributes().Find("b"), nullptr);
             EXPECT_EQ(Child(d.root(), 0)->attribute_raw("b"), "");
             EXPECT_NE(Child(d.root(), 1)->attributes().Find("d"), nullptr);
             EXPECT_EQ(Child(d.root(), 1)->getRawValue(), "t");
         }},
        {"a repeated attribute keeps the last value", Decl + "<a b=\"1\" b=\"2\"/>",
         [](const TMz_XmlDocument& d) {
             // A repeated name replaces the earlier attribute rather than adding a second one, so
             // the count stays 1.
             EXPECT_EQ(Child(d.root(), 0)->attribute_raw("b"), "2");
             EXPECT_EQ(Child(d.root(), 0)->attributes().Count(), 1);
         }},
        {"namespaces declared on the element or an ancestor",
         Decl + "<x:a xmlns:x=\"urn:x\" x:v=\"1\"><x:b/><c xmlns:y='urn:y'><y:d/></c></x:a>",
         [](const TMz_XmlDocument& d) {
             const TMz_XmlElement* a = Child(d.root(), 0);
             // Without an argument namespace_() gives the element's prefix; with a prefix it gives
             // the declaring xmlns node, whose raw value is the URI.
             EXPECT_EQ(a->namespace_(), "x");
             EXPECT_EQ(a->name(), "a");
             ASSERT_NE(a->namespace_("x"), nullptr);
             EXPECT_EQ(a->namespace_("x")->getRawValue(), "urn:x");
             EXPECT_EQ(a->attributes().Find("x:v")->getRawValue(), "1");
             EXPECT_EQ(Child(a, 0)->getQualifiedName(), "x:b");
             // The prefix y is declared on c, not on d, so resolution has to walk up through the
             // ancestors.
             EXPECT_EQ(Child(Child(a, 1), 0)->getQualifiedName(), "y:d");
         }},
        {"blanks after the prefix's colon", Decl + "<x: a xmlns:x=\"u\" x: v=\"1\"/>",
         [](const TMz_XmlDocument& d) {
             const TMz_XmlElement* a = Child(d.root(), 0);
             EXPECT_EQ(a->namespace_(), "x");
             EXPECT_EQ(a->name(), "a");
             ASSERT_NE(a->attributes().Find("x:v"), nullptr);
             // Blanks after the colon are skipped. The attribute is found under its qualified key
             // "x:v", while name() holds only the local part.
             EXPECT_EQ(a->attributes().Find("x:v")->name(), "v");
             EXPECT_EQ(a->attribute_raw("x:v"), "1");
         }},
        {"a plain xmlns attribute is an ordinary attribute", Decl + "<a xmlns=\"urn:d\"/>",
         [](const TMz_XmlDocument& d) { EXPECT_EQ(Child(d.root(), 0)->attribute_raw("xmlns"), "urn:d"); }},
        {"an end tag may hold blanks before its name", Decl + "<a></ a>",
         [](const TMz_XmlDocument& d) { EXPECT_TRUE(Child(d.root(), 0)->closed()); }},
        {"a character dropped after \"<!\" is dropped whole", Decl + "<a><!\xC3\xA4x</a>",
         [](const TMz_XmlDocument& d) { EXPECT_EQ(Child(d.root(), 0)->getRawValue(), "x"); }},
        {"several top-level elements hang under the declaration", Decl + "\r\n<a/>\r\n<b/>\r\n",
         [](const TMz_XmlDocument& d) { EXPECT_EQ(ChildCount(d.root()), 2); }},
    };
    // Each case gets a fresh document, so a case cannot see what an earlier one loaded.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TXmlDoc d = NewXmlDoc();
        ASSERT_NO_THROW(d->loadFromString(c.Text));
        c.Check(*d);
    }
}

TEST(XmlParser, CountsEveryMarkupOpening)
{
    TXmlDoc d = ParseXml(Decl + "<a><!--c--><![CDATA[x]]><b/></a>");
    EXPECT_EQ(d->node_count(), 6); // declaration, <a>, comment, CDATA, <b/>, </a>
}

TEST(XmlParser, ReportsErrorsWithTheirPositions)
{
    // Each pair is an input and its exact message. The bracket holds the file name, empty for
    // string input, and a 1-based UTF-16 character position. For example, in "<a></a >" the blank
    // after the end tag's name is character 7.
    const std::pair<std::string, std::string> cases[] = {
        {"<a></a >", "invalid character in closing tag a [\"\" at 7]"},
        {"<a></A>", "failed to close tag \"a\" - closing tag \"A\" found instead [\"\" at 6]"},
        {"<x:a xmlns:x='u'></a>", "failed to close tag \"a\" - closing tag \"a\" found instead [\"\" at 20]"},
        {"<\xC3\xA4/>", "invalid character for token [\"\" at 2]"},
        {"<a::b/>", "invalid character for token [\"\" at 4]"},
        {"<a b=\"1/>", "tag \"a\" not closed [\"\" at 9]"},
        // Reading the end of the data moves the position past it.
        {"<a>text", "tag \"a\" not closed [\"\" at 8]"},
        {std::string("<a>\0</a>", 8), "tag \"a\" not closed [\"\" at 4]"},
        {"<a>>", "invalid character \">\" found [\"\" at 4]"},
        {"hello", "node values only allowed for element nodes [\"\" at 1]"},
        {"</a>", "parent node is not a xml element [\"\" at 2]"},
        {Decl + "</xml>", "parent node is not a xml element [\"\" at 23]"},
        {Decl + "<?xml-stylesheet href=\"a\"?>", "xml header already exist [\"\" at 37]"},
        {"<?php echo?>", "xml header expected [\"\" at 5]"},
        {"<?x:xml?>", "namespace declaration not allowed for xml core node [\"\" at 3]"},
        {Decl + "<!DOCTYPE r [<!ENTITY x \"y\">]><r/>", "invalid character \">\" found [\"\" at 51]"},
        {"<a b c=\"1\"/>", "invalid character while parsing attribute \"b\" [\"\" at 6]"},
        {"<a xmlns:p x/>", "invalid character while parsing namespace \"p\" [\"\" at 12]"},
        {"<a b=1/>", "invalid character [\"\" at 6]"},
        {"<a x:b=\"1\"/>", "namespace \"x\" not defined for attribute \"b\" [\"\" at 10]"},
        {"<x:a/>", "namespace \"x\" not defined for tag \"a\" [\"\" at 6]"},
        {"<a x:", "incomplete namespace declaration \"x\" for attribute name [\"\" at 5]"},
        {"<x:", "incomplete namespace declaration \"x\" for tag name [\"\" at 3]"},
        {"< ", "invalid char in tag name [\"\" at 2]"},
        {"<a/ >", "\">\" expected behind \"/\" [\"\" at 4]"},
        {"<a ?>", "invalid charater \"?\" - only allowed for xml header tag [\"\" at 4]"},
        {"<?xml ?x", "invalid charater - \">\" expected behind \"?\" [\"\" at 8]"},
        {std::string("<a \0/>", 6), "unexpected end of data (#0) [\"\" at 4]"},
        {"<a b", "tag \"a\" not closed [\"\" at 4]"},
        {"<!- x -->", "\"<!--\" expected for valid comment, but \"<!-\" found [\"\" at 4]"},
        {"<!-- x", "invalid character found - \"-\" expected [\"\" at 7]"},
        {"<!-- x --", "invalid character found - \"-\" expected [\"\" at 10]"},
        // Other "<!" markup is dropped: "/" is then text of a, and ">" fails.
        {"<a><!x/></a>", "invalid character \">\" found [\"\" at 8]"},
        {"<![CDATX[", "invalid character - \"CDATA[\" expected behind \"<![\" [\"\" at 8]"},
        {"<![CDATA x", "invalid character - \"[\" expected behind \"<![CDATA\" [\"\" at 9]"},
        {"<![CDATA[x]]", "invalid character found - \"]\" expected [\"\" at 13]"},
        {"<!DOCTIPE x>", "\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found [\"\" at 9]"},
        {"<!DOCTYPE x", "invalid character found - \">\" expected [\"\" at 12]"},
        {Decl + "<?xml version=\"1.0\"?>", "xml header already exist [\"\" at 26]"},
        {"<?xml version=\"1.0\"/>x", "invalid character found [\"\" at 22]"},
        {"<?xml xmlns:p=\"u\"?>", "failed to define namespace in none element node \"xml\" [\"\" at 13]"},
    };
    // A document that throws is dropped and a new one is made for the next case.
    for (const auto& [text, message] : cases) {
        TXmlDoc d = NewXmlDoc();
        const std::string& source = text;
        EXPECT_EQ(MessageOf<EMz_XmlParseError>([&] { d->loadFromString(source); }), message) << text;
    }
}

TEST(XmlParser, PositionsCountUtf16CharactersWithoutTheMark)
{
    // "é" is one UTF-16 character, the emoji two; the mark is not counted.
    const std::string text = "\xEF\xBB\xBF<a>\xC3\xA9\xF0\x9F\x98\x80</b>";
    // The byte-order mark is not counted, "<a>" is 3, the two-byte character "é" is 1 and the
    // emoji is 2, making 6. Then "<", "/", "b" reach 9.
    TXmlDoc d = NewXmlDoc();
    EXPECT_EQ(MessageOf<EMz_XmlParseError>([&] { d->loadFromBytes(Bytes(text)); }),
              "failed to close tag \"a\" - closing tag \"b\" found instead [\"\" at 9]");

    // Invalid UTF-8 becomes one replacement character per bad sequence.
    TXmlDoc bad = NewXmlDoc();
    // The two invalid bytes each become one replacement character: 3 for "<a>", plus 2, then "</b"
    // ends at 8.
    EXPECT_EQ(MessageOf<EMz_XmlParseError>([&] { bad->loadFromBytes(Bytes("<a>\xFF\xC3</b>")); }),
              "failed to close tag \"a\" - closing tag \"b\" found instead [\"\" at 8]");
}

TEST(XmlParser, Utf16FilesWithTheirMarksReadTheSameAsUtf8)
{
    const std::u16string text = u"<?xml version=\"1.0\"?><a v=\"\u00e9\u4e2d\">\u00fcber<b/></a>";
    const std::string utf8 = "<?xml version=\"1.0\"?><a v=\"\xC3\xA9\xE4\xB8\xAD\">\xC3\xBC" "ber<b/></a>";
    // The same text parsed from UTF-8 serves as the reference that both UTF-16 byte orders must
    // match.
    TXmlDoc reference = ParseXml(utf8);
    for (bool bigEndian : {false, true}) {
        TXmlDoc d = NewXmlDoc();
        TBytesStream stream(Utf16(text, bigEndian));
        // The stream starts away from its beginning; the load has to give the same tree as the
        // reference anyway.
        stream.SetPosition(5); // loading reads from the start
        d->loadFromStream(&stream);
        // XmlTreeDifference returns an empty string when the trees agree, so any text printed here
        // describes the first difference.
        EXPECT_EQ(XmlTreeDifference(reference->root(), d->root()), "") << bigEndian;

        TXmlDoc broken = NewXmlDoc();
        // In UTF-16 the mark is skipped as in UTF-8: "<a>" 3, one character, then "</b" gives 7.
        EXPECT_EQ(MessageOf<EMz_XmlParseError>([&] { broken->loadFromBytes(Utf16(u"<a>\u00e9</b>", bigEndian)); }),
                  "failed to close tag \"a\" - closing tag \"b\" found instead [\"\" at 7]");
    }
    // With the UTF-8 mark too.
    TXmlDoc marked = NewXmlDoc();
    marked->loadFromBytes(Bytes("\xEF\xBB\xBF" + utf8));
    EXPECT_EQ(XmlTreeDifference(reference->root(), marked->root()), "");
}

TEST(XmlParser, StreamsThatHandOutFewBytesPerReadGiveTheWholeTree)
{
    // With 2000 items, each holding a multi-byte character, the document is large enough to need
    // many refills of whatever buffer the reader uses.
    std::string big = Decl + "<list>";
    for (int i = 0; i < 2000; ++i) big += "<item n=\"" + std::to_string(i) + "\">v\xC3\xA9</item>";
    big += "</list>";
    const std::vector<std::vector<uint8_t>> documents = {
        Bytes(Decl + "<a b=\"1\"><c>text</c><d/></a>"),
        // Multi-byte characters that any short read cuts in two.
        Bytes(Decl + "<a v=\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\">\xC3\xBC" "ber</a>"),
        Bytes("\xEF\xBB\xBF" + Decl + "<a/>"),
        Utf16(u"<?xml version=\"1.0\"?><a v=\"\u00e9\">x<b/></a>", false),
        Utf16(u"<?xml version=\"1.0\"?><a v=\"\u00e9\">x<b/></a>", true),
        Bytes(big),
    };
    for (size_t k = 0; k < documents.size(); ++k) {
        TXmlDoc reference = NewXmlDoc();
        reference->loadFromBytes(documents[k]);
        ASSERT_NE(reference->root(), nullptr) << k;
        // Reads of 1, 3 or 5 bytes split multi-byte UTF-8 sequences and UTF-16 code units at many
        // offsets, so decoding has to carry partial characters across reads.
        for (int64_t perRead : {1, 3, 5}) {
            TShortReadStream stream(documents[k], perRead);
            TXmlDoc d = NewXmlDoc();
            d->loadFromStream(&stream);
            EXPECT_EQ(XmlTreeDifference(reference->root(), d->root()), "") << k << " at " << perRead << " per read";
            EXPECT_EQ(d->node_count(), reference->node_count()) << k << " at " << perRead;
            // Broken documents fail the same way whatever the reads.
            std::vector<uint8_t> cut(documents[k].begin(), documents[k].end() - 3);
            // Cutting the last 3 bytes breaks every document. The streamed load and the one-shot
            // load must then throw the same message, position included.
            TXmlDoc a = NewXmlDoc(), b = NewXmlDoc();
            TShortReadStream cutStream(cut, perRead);
            EXPECT_EQ(MessageOf<EMz_XmlParseError>([&] { a->loadFromStream(&cutStream); }),
                      MessageOf<EMz_XmlParseError>([&] { b->loadFromBytes(cut); }))
                << k << " at " << perRead;
        }
    }
}

TEST(XmlParser, ASmallStreamIsReadWithASmallBuffer)
{
    // A short document asks for room near its own size, not a megabyte.
    const std::vector<uint8_t> small = Bytes(Decl + "<a/>");
    // The stream would hand out up to 1 << 30 bytes per read, so the size of each request comes
    // from the reader alone.
    TShortReadStream stream(small, 1 << 30);
    TXmlDoc d = NewXmlDoc();
    d->loadFromStream(&stream);
    ASSERT_NE(Child(d->root(), 0), nullptr);
    // LargestAsk records the biggest count the reader asked for. A 25-byte document must not lead
    // to requests above 64 KiB.
    EXPECT_LE(stream.LargestAsk(), 64 * 1024);
    // A stream that claims nothing still gives all it holds.
    std::string text = Decl + "<a>";
    for (int i = 0; i < 20000; ++i) text += "<b/>";
    text += "</a>";
    // Size() reports 0 while the data is 21 + 3 + 20000 * 4 + 4 = 80028 bytes. The reader must
    // keep reading in 7000-byte pieces until the stream is empty, not stop at the claimed size.
    class TSizelessStream : public TShortReadStream {
    public:
        using TShortReadStream::TShortReadStream;
        int64_t Size() const override { return 0; }
    } sizeless(Bytes(text), 7000);
    TXmlDoc many = NewXmlDoc();
    many->loadFromStream(&sizeless);
    EXPECT_EQ(ChildCount(Child(many->root(), 0)), 20000);
}

TEST(XmlRoundTrip, AUtf16DocumentIsWrittenUnderADeclarationOtherReadersAccept)
{
    const std::u16string text =
        u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a v=\"\u00e9\u4e2d\"><b>\u00fcber</b><c/></a>";
    TXmlDoc d = NewXmlDoc();
    // The input is little-endian UTF-16 whose declaration names UTF-16.
    d->loadFromBytes(Utf16(text, false));
    TempFolder folder;
    const std::string file = folder.Path("written.xml");
    // The file is written with the flag set to true. The checks below expect the bytes to be
    // UTF-8, with the declaration's encoding changed to match.
    d->saveToFile(file, true);

    std::ifstream in(file, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(written.find("encoding=\"UTF-8\""), std::string::npos) << written;
    // The old encoding name must be gone from the whole file, not only from the declaration.
    EXPECT_EQ(written.find("UTF-16"), std::string::npos) << written;

    TXmlDoc again = NewXmlDoc();
    again->loadFromFile(file);
    EXPECT_EQ(XmlTreeDifference(Child(d->root(), 0), Child(again->root(), 0)), "");
    // Saving the reloaded document with the same flag must reproduce the file byte for byte.
    EXPECT_EQ(again->saveToString(true), written);
    // A declaration that already names UTF-8 keeps its own spelling.
    TXmlDoc lower = ParseXml("<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>");
    // Only a declaration that names another encoding is rewritten. The lowercase "utf-8" stays as
    // written.
    EXPECT_NE(lower->saveToString(false).find("encoding=\"utf-8\""), std::string::npos);

    // The outside check runs only where xmllint is installed at that path. A zero from std::system
    // means it exited without complaint.
    if (std::filesystem::exists("/usr/bin/xmllint")) {
        const std::string command = "/usr/bin/xmllint --noout '" + file + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << written;
    }
}

TEST(XmlParser, FileErrorsNameTheFile)
{
    TempFolder folder;
    const std::string file = folder.Path("broken.xml");
    {
        // The temporary stream is flushed and closed at the end of this statement, before the
        // parser opens the file.
        std::ofstream(file, std::ios::binary) << "<?xml version=\"1.0\"?>\r\n<a>";
    }
    TXmlDoc d = NewXmlDoc();
    // The file holds 21 + 2 + 3 = 26 characters, and reaching the end moves the position one past
    // it, to 27. The bracket now carries the file's path.
    EXPECT_EQ(MessageOf<EMz_XmlParseError>([&] { d->loadFromFile(file); }),
              "tag \"a\" not closed [\"" + file + "\" at 27]");
    // The document keeps the file name even though the load failed.
    EXPECT_EQ(d->filename(), file);
    // A missing file throws the open error, not a parse error.
    EXPECT_THROW(NewXmlDoc()->loadFromFile(folder.Path("missing.xml")), EFOpenError);
}

TEST(XmlParser, TheHookMakesTheNodesItWants)
{
    struct TItem : TMz_XmlElement {
        using TMz_XmlElement::TMz_XmlElement;
    };
    TXmlDoc d = NewXmlDoc();
    std::vector<std::string> seen;
    // The hook runs before each node is made. Setting node supplies the node to use; leaving it
    // untouched leaves the choice to the parser.
    d->setOnCreateNode([&](TMz_XmlDocument* doc, TMz_StreamReader* reader, TMz_XmlNode* parent,
                           const std::string& ns, const std::string& name, TMz_XmlNodeKind kind, TMz_XmlNode*& node) {
        EXPECT_EQ(doc, d.get());
        EXPECT_NE(reader, nullptr);
        // Each entry records the kind as a number, the prefix, the name and the parent's name, so
        // the list below fixes both the order of creation and the parentage.
        seen.push_back(std::to_string(int(kind)) + ":" + ns + ":" + name + (parent ? "<" + std::string(parent->name()) : ""));
        if (name == "item") {
            // An element made here must still end up in the tree as a TItem, which the
            // dynamic_cast later checks.
            node = new TItem(doc, parent, ns, name);
        } else if (kind == mzAttribute && name == "fixed") {
            // A node from the hook reads its own value from the reader.
            auto* a = new TMz_XmlAttribute(doc, parent, ns, name);
            // The hook consumes the attribute's text itself: it skips to the opening quote, then
            // collects characters up to the closing quote or the end of data. Parsing goes on
            // after the closing quote.
            while (reader->Read() != '"') {
            }
            std::string v;
            for (int c = reader->Read(); c != '"' && c != TMz_StreamReader::EndOfData; c = reader->Read())
                v.push_back(char(c));
            a->setRawValue("hook:" + v);
            node = a;
        }
    });
    d->loadFromString("<?xml version=\"1.0\"?><list xmlns:p=\"u\"><item fixed=\"x\" p:n=\"1\"/><!--c--></list>");
    // xmlns:p has no entry, so namespace declarations do not pass through the hook, while the
    // prefixed p:n does and carries its prefix.
    const std::vector<std::string> expected = {"1::xml",        "6::version<xml",   "0::list<xml", "0::item<list",
                                               "6::fixed<item", "6:p:n<item",       "5::COMMENT<list"};
    EXPECT_EQ(seen, expected);
    const TMz_XmlElement* item = Child(Child(d->root(), 0), 0);
    ASSERT_NE(dynamic_cast<const TItem*>(item), nullptr);
    EXPECT_EQ(item->attribute_raw("fixed"), "hook:x");
    // An attribute the hook leaves alone is read by the parser as usual.
    EXPECT_EQ(item->attribute_raw("p:n"), "1");
}

TEST(XmlParser, LoadingAddsToTheDocument)
{
    TXmlDoc d = ParseXml(Decl + "<a/>");
    // Loading again adds to the same document, so a second declaration meets the first and fails
    // once "<?xml" has been read, at position 5.
    EXPECT_EQ(MessageOf<EMz_XmlParseError>([&] { d->loadFromString(Decl); }),
              "xml header already exist [\"\" at 5]");
    // Elements read before any declaration are built and checked, and a later
    // declaration still becomes the root.
    TXmlDoc late = ParseXml("<early/>" + Decl + "<b/>");
    ASSERT_NE(late->root(), nullptr);
    EXPECT_EQ(ChildCount(late->root()), 1);
    EXPECT_EQ(Child(late->root(), 0)->name(), "b");
}

TEST(XmlParser, ParsedTextOutlivesTheBytesAndMovesWithItsNodes)
{
    const std::string text = Decl + "<list xmlns:p=\"urn:p\"><p:item id=\"7\">sword<![CDATA[c]]></p:item><z k=\"v\"/></list>";
    TXmlDoc source = NewXmlDoc();
    {
        std::vector<uint8_t> bytes = Bytes(text);
        source->loadFromBytes(bytes);
        // Overwriting the caller's buffer after the load shows that the document kept copies of
        // the text it parsed.
        std::fill(bytes.begin(), bytes.end(), uint8_t('#')); // the document must not read the caller's bytes
    }
    TMz_XmlElement* list = Child(source->root(), 0);
    TMz_XmlElement* item = Child(list, 0);
    TMz_XmlElement* z = Child(list, 1);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(item->getQualifiedName(), "p:item");
    EXPECT_EQ(item->getRawValue(), "sword");

    // An element and an attribute taken into another document keep their
    // text after the document they were read into is gone.
    TXmlDoc target = ParseXml(Decl + "<box xmlns:p=\"urn:p\"/>");
    TMz_XmlElement* box = Child(target->root(), 0);
    // add moves item, with its attributes and CDATA child, into box. addAttribute does the same
    // for z's attribute.
    box->add(item);
    box->addAttribute(z->attributes().Find("k"));
    // Freeing the source document must not take the moved nodes or their text with it.
    source.reset();
    ASSERT_EQ(ChildCount(box), 1);
    EXPECT_EQ(Child(box, 0)->getQualifiedName(), "p:item");
    EXPECT_EQ(Child(box, 0)->attribute_raw("id"), "7");
    EXPECT_EQ(Child(Child(box, 0), 0)->getRawValue(), "c");
    EXPECT_EQ(box->attribute_raw("k"), "v");
    // Saving fills in the declaration's default encoding and standalone attributes. p:item keeps
    // its prefix, which box declares itself.
    EXPECT_EQ(target->saveToString(false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><box xmlns:p=\"urn:p\" k=\"v\">"
              "<p:item id=\"7\">sword<![CDATA[c]]></p:item></box>");
}

TEST(XmlParser, ChangedParsedTreesAreFreedWhole)
{
    // Each change leaves the tree holding memory of its own or nodes from
    // elsewhere; the document must free all of it (the sanitizers check) and
    // write what was changed.
    struct TCase {
        const char* Name;
        std::function<void(TMz_XmlDocument&, TMz_XmlElement&)> Change;
        // This is the expected output after the declaration, saved without beautifying. It shows
        // empty elements written as "<b />", with a blank.
        const char* Written;
    };
    const TCase cases[] = {
        {"new value", [](TMz_XmlDocument&, TMz_XmlElement& a) { a.setRawValue("changed text"); },
         "<a k=\"1\">changed text<b /></a>"},
        {"new name and prefix", [](TMz_XmlDocument&, TMz_XmlElement& a) { Child(&a, 0)->setName("renamed"); },
         "<a k=\"1\">t<renamed /></a>"},
        {"text appended to parsed text",
         [](TMz_XmlDocument& d, TMz_XmlElement&) { d.loadFromString("<late>more</late>"); },
         "<a k=\"1\">t<b /></a>"},
        {"attribute set through its text", [](TMz_XmlDocument&, TMz_XmlElement& a) { a.setAttribute("k", "007"); },
         "<a k=\"7\">t<b /></a>"},
        {"attribute of the program", [](TMz_XmlDocument&, TMz_XmlElement& a) { a.addAttribute("n", 2); },
         "<a k=\"1\" n=\"2\">t<b /></a>"},
        {"child of the program",
         [](TMz_XmlDocument& d, TMz_XmlElement& a) { new TMz_XmlElement(&d, &a, "", "c"); },
         "<a k=\"1\">t<b /><c /></a>"},
        {"child freed on its own", [](TMz_XmlDocument&, TMz_XmlElement& a) { Child(&a, 0)->Free(); },
         "<a k=\"1\">t</a>"},
        {"children cleared", [](TMz_XmlDocument&, TMz_XmlElement& a) { a.clear(); }, "<a k=\"1\">t</a>"},
        {"attribute replaced, the old one kept",
         [](TMz_XmlDocument& d, TMz_XmlElement& a) { a.addAttribute(new TMz_XmlAttribute(&d, nullptr, "", "k")); },
         "<a k=\"\">t<b /></a>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TXmlDoc d = ParseXml(Decl + "<a k=\"1\">t<b/></a>");
        TMz_XmlElement* a = Child(d->root(), 0);
        c.Change(*d, *a);
        const std::string written = d->saveToString(false);
        // The declaration is cut off at "?>" so that each row compares only the element it
        // changed.
        EXPECT_EQ(written.substr(written.find("?>") + 2), c.Written);
    }    // A failed load leaves a node whose name is its own outside any tree.
    TXmlDoc failed = NewXmlDoc();
    // The failed load leaves a node that was built before the error. The document must free it,
    // and the position, 7, is the tag's closing ">".
    EXPECT_EQ(MessageOf<EMz_XmlParseError>([&] { failed->loadFromString("<x: a/>"); }),
              "namespace \"x\" not defined for tag \"a\" [\"\" at 7]");
}

TEST(XmlParser, ReaderReadsLinesAndMovesByBytes)
{
    const std::string text = "one\r\ntwo\nthree";
    TMz_StreamReader r(std::string_view(text), meUTF8, true, false);
    // ReadLine accepts both CRLF and LF endings and returns the line without them.
    EXPECT_EQ(r.ReadLine(), "one");
    EXPECT_EQ(r.Read(), 't');
    // After Read has returned 't', Current gives the character at the position, 'w', without
    // moving. Peek gives the one after it, 'o', also without moving.
    EXPECT_EQ(r.Current(), 'w');
    EXPECT_EQ(r.Peek(), 'o');
    // Stepping back one puts the reader on 't' again, so the next line reads whole as "two".
    r.revert(1);
    EXPECT_EQ(r.ReadLine(), "two");
    EXPECT_EQ(r.ReadToEnd(), "three");
    EXPECT_TRUE(r.eod());
    EXPECT_EQ(r.Read(), TMz_StreamReader::EndOfData);
    // Moving back past the start throws instead of clamping at 0.
    EXPECT_THROW(r.revert(100), Exception);
    // At the end of data, Peek throws, while Read returns EndOfData.
    EXPECT_THROW(r.Peek(), ERangeError);
    r.setPosition(4);
    EXPECT_EQ(r.index(), 4);

    // An empty view is at its end from the start, with position 0.
    TMz_StreamReader empty(std::string_view(), meUTF8, true, false);
    EXPECT_TRUE(empty.EndOfStream());
    EXPECT_EQ(empty.Read(), TMz_StreamReader::EndOfData);
    EXPECT_EQ(empty.position(), 0);
    // Building a reader on a null stream is refused right away.
    EXPECT_THROW(TMz_StreamReader(static_cast<TStream*>(nullptr)), EArgumentException);
}

TEST(XmlRoundTrip, WrittenDocumentsReadBackTheSame)
{
    const std::string cases[] = {
        Decl + "<a/>",
        Decl + "<a b=\"1\" c=\"two words\"><d>text</d><e/></a>",
        Decl + "<a v=\"1 < 2 & 3 > 0\">x &amp; y</a>",
        Decl + "<a v='say \"hi\"' w=\"it's\"/>",
        Decl + "<a>before<b/>after<c>deep<d>er</d></c></a>",
        Decl + "<a><![CDATA[<raw> & \r\n stuff]]><!-- note -- here --></a>",
        Decl + "<x:a xmlns:x=\"urn:x\" x:v=\"1\"><x:b xmlns:y=\"urn:y\" y:w=\"2\"/></x:a>",
        Decl + "<a v=\"line\r\nbreak\tand tab\"/>",
        Decl + "<a>\xC3\xBC\xE4\xB8\xAD\xF0\x9F\x98\x80</a>",
        Decl + "top text<a/>",
        "<?xml-stylesheet href=\"s.xsl\" type=\"text/xsl\"?><a/>",
        Decl + "<a><![CDATA[]]><!----></a>",
        Decl + "<a v=\"\"/><b v=''/>",
    };
    for (const std::string& text : cases) {
        // Each input is written both beautified and compact, and each output must read back into
        // the same tree.
        TXmlDoc first = ParseXml(text);
        for (bool beautify : {true, false}) {
            const std::string written = first->saveToString(beautify);
            TXmlDoc second = NewXmlDoc();
            ASSERT_NO_THROW(second->loadFromString(written)) << written;
            // The declaration gains its default attributes when written.
            const std::string diff = XmlTreeDifference(Child(first->root(), 0), Child(second->root(), 0));
            EXPECT_EQ(diff, "") << text << "\n" << written;
            // The declaration's raw value, such as "top text" in one case, must survive the round
            // trip too.
            EXPECT_EQ(first->root()->getRawValue(), second->root()->getRawValue());
            // Writing the reloaded document must give the same text again, so output is stable
            // after one round.
            EXPECT_EQ(second->saveToString(beautify), written);
        }
    }
}

TEST(XmlHostileInput, DeepNestingFailsWithAClearError)
{
    std::string text = Decl;
    // 100000 open tags, far past the limit, and never closed.
    for (int i = 0; i < 100000; ++i) text += "<a>";
    TXmlDoc d = NewXmlDoc();
    // The 257th element fails at its name: 21 declaration characters, plus 256 * 3 for "<a>", plus
    // "<a", gives 791.
    EXPECT_EQ(MessageOf<EMz_XmlParseError>([&] { d->loadFromString(text); }),
              "nesting too deep - more than 256 levels of elements [\"\" at " + std::to_string(21 + 256 * 3 + 2) +
                  "]");
    // What was read stays in the document and goes with it.
    EXPECT_EQ(ChildCount(d->root()), 1);
}

TEST(XmlHostileInput, LongValuesAndTextParseWhole)
{
    // A 4 MiB attribute value and two 5 MiB text runs, each far larger than a small read buffer.
    const std::string value(4 << 20, 'v');
    const std::string body(5 << 20, 't');
    std::string text = Decl + "<a long=\"" + value + "\">" + body + "<b/>" + body + "</a>";
    TXmlDoc d = ParseXml(text);
    const TMz_XmlElement* a = Child(d->root(), 0);
    EXPECT_EQ(a->attribute_raw("long").size(), value.size());
    // The text runs on both sides of b join into one value of twice the body's length.
    EXPECT_EQ(a->getRawValue().size(), 2 * body.size());
}

TEST(XmlHostileInput, TextSplitByManyChildrenIsJoinedWholeAndInOrder)
{
    // Runs of growing and shrinking lengths, so that the joined text grows
    // across many sizes; each run is trimmed before it is joined.
    std::string text = Decl + "<a>";
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        // Run i is the decimal i followed by i % 97 copies of one letter. For example, i = 2 gives
        // "2cc". The blank before it and the tab after it are trimmed away.
        const std::string run = std::to_string(i) + std::string(size_t(i % 97), char('a' + i % 26));
        text += " " + run + "\t<b/>";
        expected += run;
    }
    text += "</a>";
    TXmlDoc d = ParseXml(text);
    const TMz_XmlElement* a = Child(d->root(), 0);
    EXPECT_EQ(ChildCount(a), 5000);
    // The joined value must equal every trimmed run concatenated in document order, so no run may
    // be lost, repeated or reordered.
    EXPECT_EQ(a->getRawValue(), expected);
}

TEST(XmlHostileInput, ManyAttributesAndSiblingsStayFast)
{
    // Hashing past a few attributes keeps a wide element linear.
    std::string text = Decl + "<a";
    // 100000 attributes named k0 to k99999, each valued with its own index.
    for (int i = 0; i < 100000; ++i) text += " k" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    text += ">";
    for (int i = 0; i < 100000; ++i) text += "<c/>";
    text += "</a>";
    TXmlDoc d = ParseXml(text);
    const TMz_XmlElement* a = Child(d->root(), 0);
    EXPECT_EQ(a->attributes().Count(), 100000);
    // A lookup deep into the attribute list must still find the right value.
    EXPECT_EQ(a->attribute_raw("k77777"), "77777");
    // 100000 empty siblings hang under the same element.
    EXPECT_EQ(ChildCount(a), 100000);
}
