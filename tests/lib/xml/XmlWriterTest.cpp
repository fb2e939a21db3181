// The document model and the writer: exact bytes of saved documents, typed
// attribute values, values the plain form cannot carry, and ownership.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "Korvane.Xml.Document.h"
#include "Korvane.Xml.Node.h"
#include "Platform.Streams.h"
#include "XmlTestSupport.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// A document whose root is the declaration "xml" with no attributes.
struct TBuiltDoc {
    // Doc owns every node built through the helpers below. The tests create nodes with new and
    // never delete them; the deep-tree test relies on the document's destructor freeing them.
    TXmlDoc Doc = NewXmlDoc();
    TMz_XmlElement* Decl;
    TBuiltDoc()
    {
        // The declaration has no parent and an empty prefix. The mzDocument kind is what makes it
        // come out as the "<?xml ... ?>" line rather than as an element, and setRoot makes it the
        // node that saving starts from.
        Decl = new TMz_XmlElement(Doc.get(), nullptr, "", "xml");
        Decl->setKind(mzDocument);
        Doc->setRoot(Decl);
    }
    // Passing AParent to the constructor is enough to attach the node: later tests find it in the
    // parent's nodes() with no add call. AKind selects an element (mzDefault), a CDATA section
    // (mzData), a comment (mzComment) or a doctype (mzDocType).
    TMz_XmlElement* Add(TMz_XmlNode* AParent, const std::string& AName, TMz_XmlNodeKind AKind = mzDefault)
    {
        auto* e = new TMz_XmlElement(Doc.get(), AParent, "", AName);
        e->setKind(AKind);
        return e;
    }
};

// With beautifying on, the writer emits this line for a bare "xml" root. Version 1.0, UTF-8 and
// standalone yes are all filled in although the root has no attributes, and the line ends in CRLF.
const std::string Header = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

} // namespace

// Each case builds onto a fresh document and compares the beautified output byte for byte,
// including the CRLF line ends and the tab indentation.
TEST(XmlWriter, WritesEachConstructAsTheFileFormatShowsIt)
{
    struct TCase {
        const char* Name;
        std::function<void(TBuiltDoc&)> Build;
        std::string Expected;
    };
    const TCase cases[] = {
        {"empty element", [](TBuiltDoc& b) { b.Add(b.Decl, "tag"); }, Header + "<tag />\r\n"},
        {"element with text", [](TBuiltDoc& b) { b.Add(b.Decl, "tag")->setRawValue("a"); },
         Header + "<tag>a</tag>\r\n"},
        {"children removed, text kept: closing tag on its own indented line",
         [](TBuiltDoc& b) {
             auto* outer = b.Add(b.Decl, "outer");
             auto* tag = b.Add(outer, "tag");
             tag->setRawValue("a");
             // Add attaches "gone" under tag first, so remove has a child to detach. Afterwards
             // the element keeps the multi-line form: the text follows the open tag, and the
             // closing tag goes on its own line at the tag's own indentation.
             tag->remove(b.Add(tag, "gone"));
         },
         Header + "<outer>\r\n\t<tag>a\r\n\t</tag>\r\n</outer>\r\n"},
        {"children removed, no text", [](TBuiltDoc& b) {
             auto* tag = b.Add(b.Decl, "tag");
             // With no text as well, an element whose children were all removed falls back to the
             // self-closing form.
             tag->clear();
             tag->remove(b.Add(tag, "gone"));
         },
         Header + "<tag />\r\n"},
        {"declaration keeps its own version and encoding, adds standalone",
         [](TBuiltDoc& b) {
             // Values equal to the defaults come out unchanged, so the output is exactly Header.
             b.Decl->setAttribute_raw("version", "1.0");
             b.Decl->setAttribute_raw("encoding", "UTF-8");
         },
         Header},
        {"declaration writes only its three attributes, in order",
         [](TBuiltDoc& b) {
             // The writer reorders these attributes to version, encoding, standalone. It supplies
             // the missing encoding and drops "other".
             b.Decl->setAttribute_raw("standalone", "no");
             b.Decl->setAttribute_raw("other", "x");
             b.Decl->setAttribute_raw("version", "1.1");
         },
         "<?xml version=\"1.1\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n"},
        {"nesting, attributes, text with children, CDATA and comment",
         [](TBuiltDoc& b) {
             auto* inv = b.Add(b.Decl, "inventory");
             inv->addAttribute("count", int32_t(2));
             auto* item = b.Add(inv, "item");
             item->setRawValue("sword");
             // The expected output keeps "<" and "&" literal inside the double quotes: attribute
             // values are not entity-escaped.
             item->addAttribute("id", "a<b&c");
             // An unnamed mzData node becomes a CDATA section. Its inner CRLF is kept verbatim,
             // and the section sits one tab deeper than item's open tag.
             b.Add(item, "", mzData)->setRawValue("line 1\r\nline 2");
             // The comment text keeps its leading and trailing spaces inside "<!--" and "-->".
             b.Add(inv, "", mzComment)->setRawValue(" note ");
         },
         Header +
             "<inventory count=\"2\">\r\n\t<item id=\"a<b&c\">sword\r\n\t\t<![CDATA[line 1\r\nline 2]]>\r\n\t</item>\r\n"
             "\t<!-- note -->\r\n</inventory>\r\n"},
        {"stylesheet root writes every attribute",
         [](TBuiltDoc& b) {
             b.Decl->setName("xml-stylesheet");
             // Unlike the declaration, a stylesheet root writes all of its attributes and gets no
             // version, encoding or standalone added.
             b.Decl->setKind(mzStylesheet);
             b.Decl->setAttribute_raw("href", "s.css");
         },
         "<?xml-stylesheet href=\"s.css\"?>\r\n"},
    };
    for (const TCase& c : cases) {
        TBuiltDoc b;
        c.Build(b);
        // Passing true selects the beautified form with line breaks and tabs.
        EXPECT_EQ(b.Doc->saveToString(true), c.Expected) << c.Name;
    }
}

TEST(XmlWriter, WithoutBeautifyingEverythingIsOnOneLine)
{
    TBuiltDoc b;
    auto* a = b.Add(b.Decl, "a");
    b.Add(a, "b")->setRawValue("x");
    b.Add(a, "c");
    // Passing false drops every CRLF and tab, even after the declaration, but the empty element
    // still keeps the space before "/>".
    EXPECT_EQ(b.Doc->saveToString(false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a><b>x</b><c /></a>");
}

TEST(XmlWriter, NothingIsWrittenWithoutRootOrStream)
{
    TXmlDoc d = NewXmlDoc();
    TStringStream s("old");
    // With no root, saveToStream leaves the stream's previous content in place and saveToString
    // returns an empty string. With a root, a null stream is accepted without throwing.
    d->saveToStream(&s, true);
    EXPECT_EQ(s.DataString(), "old");
    EXPECT_EQ(d->saveToString(true), "");
    TBuiltDoc b;
    EXPECT_NO_THROW(b.Doc->saveToStream(nullptr, true));
}

TEST(XmlWriter, SavingOverLongerDataEndsWhereTheDocumentEnds)
{
    TBuiltDoc b;
    b.Add(b.Decl, "a");
    const std::string expected = Header + "<a />\r\n";

    // The stream is filled with 4000 bytes, more than the document. The result must equal the
    // document exactly, so the writer truncates rather than overwriting only a prefix.
    TStringStream s(std::string(4000, 'Z'));
    b.Doc->saveToStream(&s, true);
    EXPECT_EQ(s.DataString(), expected);

    TempFolder folder;
    const std::string file = folder.Path("doc.xml");
    {
        // The temporary ofstream closes at the end of this statement, so the long content is on
        // disk before the save.
        std::ofstream(file, std::ios::binary) << std::string(4000, 'Z');
    }
    b.Doc->saveToFile(file, true);
    std::ifstream in(file, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), expected);
    // saveToFile records the path it was given as the document's filename.
    EXPECT_EQ(b.Doc->filename(), file);
    // saveToBytes returns the same bytes that were written to the file.
    EXPECT_EQ(b.Doc->saveToBytes(true), std::vector<uint8_t>(expected.begin(), expected.end()));
}

TEST(XmlWriter, ADocumentThatCannotBeStoredLeavesTheFileAlone)
{
    TempFolder folder;
    const std::string file = folder.Path("keep.xml");
    {
        std::ofstream(file, std::ios::binary) << "previous";
    }
    TBuiltDoc b;
    b.Add(b.Decl, "a")->setRawValue("1 < 2");
    // The text check fails before the file is opened for writing, so "previous" survives the
    // throw.
    EXPECT_THROW(b.Doc->saveToFile(file, true), EMz_XmlStoringError);
    std::ifstream in(file, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), "previous");
}

TEST(XmlWriter, SavingThroughALinkWritesItsTargetAndKeepsTheModeAndTheLink)
{
    TempFolder folder;
    const std::string target = folder.Path("target.xml"), link = folder.Path("link.xml");
    {
        std::ofstream(target, std::ios::binary) << "previous";
    }
    // The mode is set to 0600 so the test can check afterwards that saving kept it.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // The relative target resolves against the link's own folder.
    std::filesystem::create_symlink("target.xml", link);
    TBuiltDoc b;
    b.Add(b.Decl, "a");
    b.Doc->saveToFile(link, true);
    // The link must still be a symlink, not a regular file that replaced it.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    std::ifstream in(target, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), Header + "<a />\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // Masking with 07777 keeps only the permission and special bits, dropping the file-type bits
    // of st_mode.
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
}

// Values the plain form cannot carry: another form that reads back the same,
// or a storing error naming the node.
TEST(XmlWriter, ValuesThePlainFormCannotCarry)
{
    struct TCase {
        const char* Name;
        std::function<void(TBuiltDoc&)> Build;
        std::string Written; // the element line, or the error message
        // Raises selects how Written is read: as the exact exception message, or as the element
        // line that follows Header.
        bool Raises;
    };
    const TCase cases[] = {
        {"double quote in a value: single quotes",
         [](TBuiltDoc& b) { b.Add(b.Decl, "a")->setAttribute_raw("v", "say \"hi\""); }, "<a v='say \"hi\"' />\r\n",
         false},
        {"both quotes in a value",
         [](TBuiltDoc& b) { b.Add(b.Decl, "a")->setAttribute_raw("v", "it's \"x\""); },
         "value of attribute \"v\" in element \"a\" holds both quote characters [\"\" at 0]", true},
        {"\"<\" in element text", [](TBuiltDoc& b) { b.Add(b.Decl, "a")->setRawValue("1 < 2"); },
         "text of element \"a\" cannot be read back: it holds \"<\", \">\" or NUL, or starts or ends with a blank or "
         "control character [\"\" at 0]",
         true},
        {"blank at the end of element text", [](TBuiltDoc& b) { b.Add(b.Decl, "a")->setRawValue("x "); },
         "text of element \"a\" cannot be read back: it holds \"<\", \">\" or NUL, or starts or ends with a blank or "
         "control character [\"\" at 0]",
         true},
        {"\"]]>\" in CDATA",
         [](TBuiltDoc& b) { b.Add(b.Add(b.Decl, "a"), "", mzData)->setRawValue("x]]>y"); },
         "CDATA section in element \"a\" holds \"]]>\" [\"\" at 0]", true},
        {"\"-->\" in a comment",
         [](TBuiltDoc& b) { b.Add(b.Add(b.Decl, "a"), "", mzComment)->setRawValue("x-->y"); },
         "comment in element \"a\" holds \"-->\" [\"\" at 0]", true},
        {"DOCTYPE node", [](TBuiltDoc& b) { b.Add(b.Decl, "DOCTYPE", mzDocType); },
         "invalid node kind [\"\" at 0]", true},
        {"name with a blank", [](TBuiltDoc& b) { b.Add(b.Decl, "a b"); },
         "invalid tag name \"a b\" [\"\" at 0]", true},
        {"undeclared prefix", [](TBuiltDoc& b) { b.Add(b.Decl, "a")->addAttribute("x:y", int32_t(1)); },
         "namespace \"x\" not defined for attribute \"x:y\" [\"\" at 0]", true},
    };
    for (const TCase& c : cases) {
        TBuiltDoc b;
        c.Build(b);
        if (c.Raises) {
            // Every message ends in a bracket with the document's filename (empty here) and 0 as
            // the position.
            EXPECT_EQ(MessageOf<EMz_XmlStoringError>([&] { b.Doc->saveToString(true); }), c.Written) << c.Name;
        } else {
            const std::string text = b.Doc->saveToString(true);
            EXPECT_EQ(text, Header + c.Written) << c.Name;
            // The written text is parsed back, and the first child of each root is compared. An
            // empty difference means the alternative form, such as single quotes, reads back as
            // the same tree.
            TXmlDoc back = ParseXml(text);
            // The parsed root is cast to TMz_XmlElement because nodes() is reached through an
            // element.
            EXPECT_EQ(XmlTreeDifference((*b.Decl->nodes())[0], (*dynamic_cast<TMz_XmlElement*>(back->root())->nodes())[0]), "") << c.Name;
        }
    }
}

TEST(XmlWriter, StoringErrorsNameTheDocumentFile)
{
    TBuiltDoc b;
    // The mzDocType kind alone triggers the error, whatever the node is named.
    b.Add(b.Decl, "a", mzDocType);
    b.Doc->setFilename("items.xml");
    // The filename set with setFilename replaces the empty string in the bracket.
    EXPECT_EQ(MessageOf<EMz_XmlStoringError>([&] { b.Doc->saveToString(true); }),
              "invalid node kind [\"items.xml\" at 0]");
}

TEST(XmlValue, TextSetThroughTheTypedValueIsNormalised)
{
    // Text that parses as a number or a boolean is stored in one canonical form: "007" becomes
    // "7", "0x1F" becomes "31", ".5" becomes "0.5", "1." becomes "1" and "true" becomes "True".
    // Text such as "1,5", "1e5", "5 ", "-" and "99999999999" is stored as given.
    const std::pair<const char*, const char*> cases[] = {
        {"007", "7"},   {"1.50", "1.5"}, {"1,5", "1,5"},  {"abc", "abc"}, {"true", "True"}, {"FALSE", "False"},
        {"-3", "-3"},   {".5", "0.5"},   {"0x1F", "31"},  {"+4", "4"},    {"1e5", "1e5"},    {"5 ", "5 "},
        {"", ""},       {"Tom", "Tom"},  {"99999999999", "99999999999"}, {"1.", "1"}, {"-", "-"},
    };
    TBuiltDoc b;
    auto* a = b.Add(b.Decl, "a");
    for (const auto& [in, stored] : cases) {
        a->setAttribute("n", in); // a new attribute
        EXPECT_EQ(a->attribute_raw("n"), stored) << in;
        a->setAttribute("n", in); // the existing one
        EXPECT_EQ(a->attribute_raw("n"), stored) << in;
    }
    // setAttribute_raw skips normalising, but attribute() applies it on read, so the stored "007"
    // reads as "7". A missing attribute reads as an empty string.
    a->setAttribute_raw("raw", "007");
    EXPECT_EQ(a->attribute_raw("raw"), "007");
    EXPECT_EQ(a->attribute("raw"), "7");
    EXPECT_EQ(a->attribute("missing"), "");
}

TEST(XmlValue, TypedReadsFollowTheKindOfTheText)
{
    TBuiltDoc b;
    auto* a = b.Add(b.Decl, "a");
    a->setAttribute_raw("int", "12");
    a->setAttribute_raw("comma", "2,5");
    a->setAttribute_raw("float", "1.25");
    a->setAttribute_raw("bool", "TRUE");
    a->setAttribute_raw("text", "abc");
    a->setAttribute_raw("empty", "");

    std::string s = "unchanged";
    // Reading numeric text into a string throws EInvalidCast instead of returning false. A missing
    // attribute returns false and clears the target to "".
    EXPECT_THROW(a->getAttribute("int", s), EInvalidCast);
    EXPECT_THROW(a->getAttribute("float", s), EInvalidCast);
    EXPECT_TRUE(a->getAttribute("text", s));
    EXPECT_EQ(s, "abc");
    EXPECT_TRUE(a->getAttribute("empty", s));
    EXPECT_EQ(s, "");
    EXPECT_FALSE(a->getAttribute("missing", s));
    EXPECT_EQ(s, "");

    double d = -1;
    EXPECT_TRUE(a->getAttribute("int", d));
    EXPECT_EQ(d, 12);
    // A double accepts integers and both "," and "." as the decimal separator under the default
    // format. Text, booleans, empty values and missing attributes return false without throwing,
    // and the last of these calls leaves d at 0.
    EXPECT_TRUE(a->getAttribute("comma", d));
    EXPECT_EQ(d, 2.5);
    EXPECT_TRUE(a->getAttribute("float", d));
    EXPECT_EQ(d, 1.25);
    EXPECT_FALSE(a->getAttribute("text", d));
    EXPECT_FALSE(a->getAttribute("bool", d));
    EXPECT_FALSE(a->getAttribute("empty", d));
    EXPECT_FALSE(a->getAttribute("missing", d));
    EXPECT_EQ(d, 0);

    int32_t i = -1;
    EXPECT_TRUE(a->getAttribute("int", i));
    EXPECT_EQ(i, 12);
    // An int32 reads empty text as 0 and returns true, but float text and plain text throw.
    EXPECT_TRUE(a->getAttribute("empty", i));
    EXPECT_EQ(i, 0);
    EXPECT_THROW(a->getAttribute("float", i), EInvalidCast);
    EXPECT_THROW(a->getAttribute("text", i), EInvalidCast);

    bool flag = false;
    EXPECT_TRUE(a->getAttribute("bool", flag));
    EXPECT_TRUE(flag);
    // "TRUE" reads as true into a bool, but numeric text throws.
    EXPECT_THROW(a->getAttribute("int", flag), EInvalidCast);

    float f = -1;
    EXPECT_TRUE(a->getAttribute("float", f));
    EXPECT_EQ(f, 1.25f);
    EXPECT_TRUE(a->getAttribute("int", f));
    EXPECT_EQ(f, 12.0f);
    // Unlike a double, a float throws on text and on booleans instead of returning false.
    EXPECT_THROW(a->getAttribute("text", f), EInvalidCast);
    EXPECT_THROW(a->getAttribute("bool", f), EInvalidCast);

    TMz_XmlValue v;
    // TMz_XmlValue takes any kind of text: "TRUE" compares equal to FromBoolean(true), and
    // attribute() shows it in canonical form as "True".
    EXPECT_TRUE(a->getAttribute("bool", v));
    EXPECT_EQ(v, TMz_XmlValue::FromBoolean(true));
    EXPECT_EQ(a->attribute("bool"), "True");
    EXPECT_EQ(a->attribute("float"), "1.25");
}

TEST(XmlValue, NumbersAreWrittenInTheGeneralFormOfTheDocumentFormat)
{
    TBuiltDoc b;
    auto* a = b.Add(b.Decl, "a");
    struct TCase {
        std::function<void()> Set;
        const char* Stored;
    };
    const TCase cases[] = {
        {[&] { a->addAttribute("n", 0.5f); }, "0.5"},
        {[&] { a->addAttribute("n", 0.1f); }, "0.100000001490116"},
        {[&] { a->addAttribute("n", 0.1); }, "0.1"},
        {[&] { a->addAttribute("n", 0.000001); }, "1E-6"},
        {[&] { a->addAttribute("n", 1e16); }, "1E16"},
        {[&] { a->addAttribute("n", 123456.75); }, "123456.75"},
        {[&] { a->addAttribute("n", int32_t(-42)); }, "-42"},
        {[&] { a->addAttribute("n", true); }, "True"},
        {[&] { a->addAttribute("n", "text"); }, "text"},
        {[&] { a->addAttribute("n", TMz_XmlValue()); }, ""},
    };
    // Every case reuses the name "n", and attribute_raw returns the value of the latest add.
    for (const TCase& c : cases) {
        c.Set();
        EXPECT_EQ(a->attribute_raw("n"), c.Stored);
    }
    // A document with another decimal separator writes and reads with it.
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    // The document's format applies both ways: writing 2.5 gives "2,5", and reading "3,25" gives
    // 3.25.
    b.Doc->setFormat(comma);
    a->addAttribute("n", 2.5);
    EXPECT_EQ(a->attribute_raw("n"), "2,5");
    double d = 0;
    a->setAttribute_raw("n", "3,25");
    EXPECT_TRUE(a->getAttribute("n", d));
    EXPECT_EQ(d, 3.25);
}

TEST(XmlModel, AttributeNamesWithAColonSplitIntoPrefixAndName)
{
    TBuiltDoc b;
    auto* a = b.Add(b.Decl, "a");
    // The name splits at the first colon into prefix "x" and local name "y", and the attribute is
    // found under "x:y".
    a->setAttribute_raw("x:y:z", "1");
    const TMz_XmlAttribute* attr = a->attributes().Find("x:y");
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(attr->namespace_(), "x");
    EXPECT_EQ(attr->name(), "y");
    // An empty local name after the colon raises a parse error, not a storing error.
    EXPECT_EQ(MessageOf<EMz_XmlParseError>([&] { a->setAttribute("p:", "1"); }),
              "invalid attribute name - incomplete namespace declaration [\"\" at 0]");
    // addAttribute does not split: the whole text is the local name.
    a->addAttribute("q:r", int32_t(5));
    EXPECT_EQ(a->attributes().Find("q:r")->namespace_(), "");
    EXPECT_EQ(a->attributes().Find("q:r")->name(), "q:r");
}

TEST(XmlModel, FindAndSearchUpwards)
{
    TBuiltDoc b;
    auto* a = b.Add(b.Decl, "a");
    auto* mid = new TMz_XmlElement(b.Doc.get(), a, "p", "mid");
    auto* leaf = b.Add(mid, "leaf");
    b.Add(mid, "leaf2");
    // find looks only at direct children, so "leaf" under mid is not found from a. Given a class,
    // find returns the first child of that class.
    EXPECT_EQ(a->find("mid"), mid);
    EXPECT_EQ(a->find("leaf"), nullptr);
    EXPECT_EQ(mid->find(TMz_XmlElement::StaticClass()), leaf);
    // searchUpwardsForNode starts at the parent, so leaf never finds itself. By class, it returns
    // the nearest element ancestor, which is mid.
    EXPECT_EQ(leaf->searchUpwardsForNode("a"), a);
    EXPECT_EQ(leaf->searchUpwardsForNode("leaf"), nullptr);
    EXPECT_EQ(leaf->searchUpwardsForNode(TMz_XmlElement::StaticClass()), mid);
    // The qualified name joins prefix and name with a colon, and equals compares both parts.
    EXPECT_EQ(mid->getQualifiedName(), "p:mid");
    EXPECT_TRUE(mid->equals("p", "mid"));
    EXPECT_FALSE(mid->equals("", "mid"));

    // A namespace node under a is written as the attribute xmlns:p on a.
    auto* ns = new TMz_XmlNamespace(b.Doc.get(), a, "", "p");
    ns->setRawValue("urn:p");
    EXPECT_EQ(a->namespace_("p"), ns);
    EXPECT_EQ(mid->namespace_("p"), nullptr); // ancestors are not searched
    EXPECT_TRUE(leaf->defined("p"));          // but declarations are inherited
    EXPECT_FALSE(a->defined("q"));
    EXPECT_EQ(b.Doc->saveToString(false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a xmlns:p=\"urn:p\"><p:mid><leaf />"
              "<leaf2 /></p:mid></a>");
}

TEST(XmlModel, NodesLeaveTheirParentAndStayValidWhileOwned)
{
    TBuiltDoc b;
    auto* a = b.Add(b.Decl, "a");
    // Because a new TMz_XmlAttribute with the same name replaces the entry in the map, the first
    // one can only be reached through this pointer.
    auto* first = a->addAttribute("v", int32_t(1));
    auto* second = new TMz_XmlAttribute(b.Doc.get(), a, "", "v"); // replaces the first in the map
    second->setRawValue("2");
    EXPECT_EQ(a->attributes().Find("v"), second);
    EXPECT_EQ(first->getRawValue(), "1"); // still alive: the element keeps it
    // removeAttribute takes the entry out of the map but leaves the attribute object readable.
    a->removeAttribute(second);
    EXPECT_EQ(a->attributes().Count(), 0);
    EXPECT_EQ(second->getRawValue(), "2");

    auto* child = b.Add(a, "child");
    auto* other = b.Add(a, "other");
    // Free detaches the child from a's node list before it is destroyed.
    child->Free(); // detaches itself
    ASSERT_EQ(a->nodes()->Count(), 1);
    EXPECT_EQ((*a->nodes())[0], other);

    auto* target = b.Add(b.Decl, "target");
    // add on a node that already has a parent takes it out of its old parent.
    target->add(other); // moves
    EXPECT_EQ(a->nodes()->Count(), 0);
    EXPECT_EQ(other->parent(), target);
    // Adding an ancestor or the node itself throws EInvalidOperation and leaves the tree as it
    // was, as the saved text confirms.
    EXPECT_THROW(other->add(target), EInvalidOperation);
    EXPECT_THROW(other->add(other), EInvalidOperation);
    EXPECT_EQ(b.Doc->saveToString(false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a /><target><other /></target>");
}

TEST(XmlModel, ADeepProgramTreeIsFreedAndRefusedByTheWriter)
{
    TBuiltDoc b;
    TMz_XmlNode* at = b.Decl;
    // Each new element is a child of the one before, giving a chain 100000 levels deep.
    for (int i = 0; i < 100000; ++i) at = b.Add(at, "n");
    EXPECT_EQ(MessageOf<EMz_XmlStoringError>([&] { b.Doc->saveToString(true); }),
              "element \"n\" nested deeper than 256 levels [\"\" at 0]");
    // The document's destructor frees the 100000 levels without recursing per level.
}

TEST(XmlModel, MaxDepthIsExactlyWhatBothSidesAccept)
{
    auto repeat = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    // Parser and writer both accept exactly MaxDepth levels, and the writer emits the innermost
    // element in self-closing form.
    const int n = TMz_XmlDocument::MaxDepth;
    TXmlDoc d = ParseXml("<?xml version=\"1.0\"?>" + repeat("<n>", n) + repeat("</n>", n));
    EXPECT_EQ(d->saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" +
                                          repeat("<n>", n - 1) + "<n />" + repeat("</n>", n - 1));
}
