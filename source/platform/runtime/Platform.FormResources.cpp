#include "Platform.FormResources.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform.Bitmaps.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Streams.h"
#include "Platform.Math3D.h"
#include "Platform.Rtti.h"
#include "Platform.SysUtils.h"

namespace korvane {

EFormReadError::EFormReadError(const std::string& AMessage, int ALine)
    : EFilerError(Format("%s (line %d)", AMessage, ALine)), FLine(ALine)
{
}

namespace {

// The smallest magnitude that rounds to an infinite single: the largest
// single plus half its last unit (a tie, which rounds to even: up).
constexpr double SingleOverflow = double(std::numeric_limits<float>::max()) + 0x1p103;
static_assert(SingleOverflow == 0x1p128 - 0x1p103);

// A record of numbers, which a form names field by field ("Position.X =
// 1.5"): its type name, its fields, and each field's value as a number.
struct TRecordFields {
    std::string TypeName;
    std::vector<std::string> Fields;
    // Whether the fields are 32-bit integers (else single-precision numbers).
    bool Integers = false;
    std::function<double(const TValue& ARecord, size_t AField)> Get;
    // The record with one field changed.
    std::function<TValue(const TValue& ARecord, size_t AField, double AValue)> Set;
};

template <class R, class F>
TRecordFields RecordFields(std::initializer_list<std::pair<const char*, F R::*>> AFields)
{
    static_assert(std::is_same_v<F, float> || std::is_same_v<F, int32_t>);
    TRecordFields r;
    r.TypeName = TypeNameOf<R>();
    r.Integers = std::is_same_v<F, int32_t>;
    std::vector<F R::*> members;
    for (const auto& [name, member] : AFields) {
        r.Fields.emplace_back(name);
        members.push_back(member);
    }
    r.Get = [members](const TValue& ARecord, size_t AField) { return double(ARecord.AsType<R>().*members[AField]); };
    r.Set = [members](const TValue& ARecord, size_t AField, double AValue) {
        R record = ARecord.AsType<R>();
        record.*members[AField] = F(AValue);
        return TValue::From(record);
    };
    return r;
}

// A matrix, named by its sixteen entries m11 .. m44.
TRecordFields MatrixFields()
{
    TRecordFields r;
    r.TypeName = TypeNameOf<TMatrix3D>();
    for (int row = 1; row <= 4; ++row)
        for (int col = 1; col <= 4; ++col) {
            const char name[] = {'m', char('0' + row), char('0' + col), '\0'};
            r.Fields.emplace_back(name);
        }
    r.Get = [](const TValue& ARecord, size_t AField) {
        return double(ARecord.AsType<TMatrix3D>().M[AField / 4][AField % 4]);
    };
    r.Set = [](const TValue& ARecord, size_t AField, double AValue) {
        TMatrix3D m = ARecord.AsType<TMatrix3D>();
        m.M[AField / 4][AField % 4] = float(AValue);
        return TValue::From(m);
    };
    return r;
}

// The records of numbers that published properties hold; nil for another type.
const TRecordFields* FindRecordFields(const std::string& ATypeName)
{
    static const std::vector<TRecordFields> records = {
        MatrixFields(),
        RecordFields<TPointF, float>({{"X", &TPointF::X}, {"Y", &TPointF::Y}}),
        RecordFields<TSizeF, float>({{"Width", &TSizeF::Width}, {"Height", &TSizeF::Height}}),
        RecordFields<TRectF, float>(
            {{"Left", &TRectF::Left}, {"Top", &TRectF::Top}, {"Right", &TRectF::Right}, {"Bottom", &TRectF::Bottom}}),
        RecordFields<TPoint3D, float>({{"X", &TPoint3D::X}, {"Y", &TPoint3D::Y}, {"Z", &TPoint3D::Z}}),
        RecordFields<TVector3D, float>(
            {{"X", &TVector3D::X}, {"Y", &TVector3D::Y}, {"Z", &TVector3D::Z}, {"W", &TVector3D::W}}),
        RecordFields<TAlphaColorF, float>(
            {{"R", &TAlphaColorF::R}, {"G", &TAlphaColorF::G}, {"B", &TAlphaColorF::B}, {"A", &TAlphaColorF::A}}),
        RecordFields<TPoint, int32_t>({{"X", &TPoint::X}, {"Y", &TPoint::Y}}),
        RecordFields<TSize, int32_t>({{"Width", &TSize::Width}, {"Height", &TSize::Height}}),
        RecordFields<TRect, int32_t>(
            {{"Left", &TRect::Left}, {"Top", &TRect::Top}, {"Right", &TRect::Right}, {"Bottom", &TRect::Bottom}}),
    };
    for (const TRecordFields& r : records)
        if (r.TypeName == ATypeName) return &r;
    return nullptr;
}

// ---------------------------------------------------------------- syntax tree

struct TItemNode;

struct TValueNode {
    enum TKind { Int, Float, String, Ident, Set, List, Collection, Binary, File } Kind = Int;
    int64_t I = 0;
    double F = 0;
    std::string S;                  // strings, identifiers, file names
    std::vector<std::string> Items; // set elements, list strings
    std::vector<TItemNode> CollectionItems;
    std::vector<uint8_t> Bytes;
    // A whole number beyond 64-bit integers (held in F).
    bool TooWide = false;
    int Line = 0;
};

struct TPropNode {
    std::string Name;
    TValueNode Value;
    int Line = 0;
};

struct TItemNode {
    std::vector<TPropNode> Props;
};

struct TObjectNode {
    std::string Name, ClassName;
    std::vector<TPropNode> Props;
    std::vector<TObjectNode> Children;
    int Line = 0;
};

// ---------------------------------------------------------------- parser

class TParser {
public:
    explicit TParser(std::string_view AText) : FText(AText) {}

    TObjectNode ParseRoot()
    {
        Skip();
        TObjectNode root = ParseObject(0);
        Skip();
        if (FPos < FText.size()) Fail("unexpected text after the last \"end\"");
        return root;
    }

private:
    [[noreturn]] void Fail(const std::string& AWhat) const { throw EFormReadError(AWhat, FLine); }

    void Skip()
    {
        while (FPos < FText.size()) {
            const char c = FText[FPos];
            if (c == '\n') {
                ++FLine;
                ++FPos;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++FPos;
            } else if (c == '/' && FPos + 1 < FText.size() && FText[FPos + 1] == '/') {
                while (FPos < FText.size() && FText[FPos] != '\n') ++FPos;
            } else {
                break;
            }
        }
    }
    bool AtEnd() const { return FPos >= FText.size(); }
    char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }
    static bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
    static bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

    std::string Ident(bool ADotted)
    {
        Skip();
        if (!IdentStart(Peek())) Fail("identifier expected");
        const size_t start = FPos;
        while (!AtEnd() && (IdentChar(Peek()) || (ADotted && Peek() == '.' && FPos + 1 < FText.size() &&
                                                  IdentStart(FText[FPos + 1]))))
            ++FPos;
        return std::string(FText.substr(start, FPos - start));
    }
    bool Keyword(std::string_view AWord)
    {
        Skip();
        const size_t n = AWord.size();
        if (FText.size() - FPos < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(FText[FPos + i])) != AWord[i]) return false;
        if (FPos + n < FText.size() && IdentChar(FText[FPos + n])) return false;
        FPos += n;
        return true;
    }
    void Expect(char c)
    {
        Skip();
        if (Peek() != c) Fail(std::string("\"") + c + "\" expected");
        ++FPos;
    }

    TObjectNode ParseObject(int ADepth)
    {
        if (ADepth > MaxFormNesting) Fail("objects nested too deeply");
        TObjectNode node;
        node.Line = FLine;
        if (!Keyword("object") && !Keyword("inherited")) Fail("\"object\" expected");
        node.Name = Ident(false);
        Skip();
        // A component without a name is written by its class alone.
        if (Peek() != ':') {
            node.ClassName = std::move(node.Name);
            node.Name.clear();
        } else {
            ++FPos;
            node.ClassName = Ident(false);
        }
        while (true) {
            Skip();
            if (AtEnd()) Fail(Format("object %s not closed: \"end\" expected", node.Name));
            if (Keyword("end")) break;
            const size_t save = FPos;
            const int line = FLine;
            if (Keyword("object") || Keyword("inherited")) {
                FPos = save;
                FLine = line;
                node.Children.push_back(ParseObject(ADepth + 1));
                continue;
            }
            node.Props.push_back(ParseProperty(ADepth));
        }
        return node;
    }

    TPropNode ParseProperty(int ADepth)
    {
        TPropNode p;
        p.Line = FLine;
        p.Name = Ident(true);
        Expect('=');
        p.Value = ParseValue(ADepth);
        return p;
    }

    TValueNode ParseValue(int ADepth)
    {
        Skip();
        TValueNode v;
        v.Line = FLine;
        const char c = Peek();
        if (c == '\'' || c == '#') {
            v.Kind = TValueNode::String;
            v.S = ParseString();
        } else if (c == '-' || c == '+' || c == '$' || std::isdigit(static_cast<unsigned char>(c))) {
            ParseNumber(v);
        } else if (c == '[') {
            ++FPos;
            v.Kind = TValueNode::Set;
            Skip();
            if (Peek() != ']') {
                while (true) {
                    v.Items.push_back(Ident(false));
                    Skip();
                    if (Peek() == ',') {
                        ++FPos;
                        continue;
                    }
                    break;
                }
            }
            Expect(']');
        } else if (c == '(') {
            ++FPos;
            v.Kind = TValueNode::List;
            while (true) {
                Skip();
                if (AtEnd()) Fail("\")\" expected");
                if (Peek() == ')') {
                    ++FPos;
                    break;
                }
                if (Peek() == '\'' || Peek() == '#') v.Items.push_back(ParseString());
                else Fail("string expected in list");
            }
        } else if (c == '<') {
            ++FPos;
            v.Kind = TValueNode::Collection;
            if (ADepth > MaxFormNesting) Fail("collections nested too deeply");
            while (true) {
                Skip();
                if (AtEnd()) Fail("\">\" expected");
                if (Peek() == '>') {
                    ++FPos;
                    break;
                }
                if (!Keyword("item")) Fail("\"item\" expected");
                TItemNode item;
                while (true) {
                    Skip();
                    if (AtEnd()) Fail("\"end\" expected");
                    if (Keyword("end")) break;
                    item.Props.push_back(ParseProperty(ADepth + 1));
                }
                v.CollectionItems.push_back(std::move(item));
            }
        } else if (c == '{') {
            ++FPos;
            v.Kind = TValueNode::Binary;
            int high = -1;
            while (true) {
                Skip();
                if (AtEnd()) Fail("\"}\" expected");
                const char h = Peek();
                if (h == '}') {
                    ++FPos;
                    break;
                }
                int digit = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                            : (h >= 'a' && h <= 'f')                   ? h - 'a' + 10
                            : (h >= 'A' && h <= 'F')                   ? h - 'A' + 10
                                                                       : -1;
                if (digit < 0) Fail("hexadecimal digit expected in binary data");
                ++FPos;
                if (high < 0) high = digit;
                else {
                    v.Bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
                    high = -1;
                }
            }
            if (high >= 0) Fail("binary data of an odd number of digits");
        } else if (IdentStart(c)) {
            if (Keyword("file")) {
                v.Kind = TValueNode::File;
                Skip();
                v.S = ParseString();
            } else {
                v.Kind = TValueNode::Ident;
                v.S = Ident(true);
            }
        } else {
            Fail("value expected");
        }
        return v;
    }

    std::string ParseString()
    {
        std::string out;
        while (true) {
            Skip();
            if (Peek() == '\'') {
                ++FPos;
                while (true) {
                    if (AtEnd() || Peek() == '\n') Fail("unterminated string");
                    if (Peek() == '\'') {
                        if (FPos + 1 < FText.size() && FText[FPos + 1] == '\'') {
                            out += '\'';
                            FPos += 2;
                            continue;
                        }
                        ++FPos;
                        break;
                    }
                    out += FText[FPos++];
                }
            } else if (Peek() == '#') {
                ++FPos;
                const size_t start = FPos;
                while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) ++FPos;
                unsigned code = 0;
                auto [p, ec] = std::from_chars(FText.data() + start, FText.data() + FPos, code);
                if (ec != std::errc() || start == FPos || code > 0x10FFFF) Fail("invalid character code");
                (void)p;
                AppendUTF8(out, code);
            } else {
                break;
            }
            // Parts join directly ('a'#13'b') or with "+" (also across lines).
            if (Peek() == '\'' || Peek() == '#') continue;
            const size_t save = FPos;
            const int line = FLine;
            Skip();
            if (Peek() != '+') {
                FPos = save;
                FLine = line;
                break;
            }
            ++FPos;
            Skip();
            if (Peek() != '\'' && Peek() != '#') Fail("string expected after \"+\"");
        }
        return out;
    }

    static void AppendUTF8(std::string& AOut, unsigned ACode)
    {
        if (ACode < 0x80) AOut += char(ACode);
        else if (ACode < 0x800) {
            AOut += char(0xC0 | (ACode >> 6));
            AOut += char(0x80 | (ACode & 0x3F));
        } else if (ACode < 0x10000) {
            AOut += char(0xE0 | (ACode >> 12));
            AOut += char(0x80 | ((ACode >> 6) & 0x3F));
            AOut += char(0x80 | (ACode & 0x3F));
        } else {
            AOut += char(0xF0 | (ACode >> 18));
            AOut += char(0x80 | ((ACode >> 12) & 0x3F));
            AOut += char(0x80 | ((ACode >> 6) & 0x3F));
            AOut += char(0x80 | (ACode & 0x3F));
        }
    }

    void ParseNumber(TValueNode& v)
    {
        bool negative = false;
        if (Peek() == '-' || Peek() == '+') {
            negative = Peek() == '-';
            ++FPos;
        }
        if (Peek() == '$') {
            ++FPos;
            const size_t start = FPos;
            while (!AtEnd() && std::isxdigit(static_cast<unsigned char>(Peek()))) ++FPos;
            if (start == FPos) Fail("invalid hexadecimal number");
            Whole(v, FText.substr(start, FPos - start), 16, negative);
            return;
        }
        const size_t start = FPos;
        bool isFloat = false;
        while (!AtEnd()) {
            const char c = Peek();
            if (std::isdigit(static_cast<unsigned char>(c))) ++FPos;
            else if (c == '.' || c == 'e' || c == 'E') {
                isFloat = true;
                ++FPos;
                if ((c == 'e' || c == 'E') && (Peek() == '-' || Peek() == '+')) ++FPos;
            } else
                break;
        }
        const std::string_view text = FText.substr(start, FPos - start);
        if (text.empty()) Fail("number expected");
        if (!isFloat) {
            Whole(v, text, 10, negative);
            return;
        }
        double d = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(d))
            Fail(Format("invalid number %s", std::string(text)));
        v.Kind = TValueNode::Float;
        v.F = negative ? -d : d;
    }

    // A whole number of digits in ABase. One that no 64-bit integer holds
    // stays a number (a floating-point property may take it) marked whole, so
    // that an integer property refuses it by name rather than taking it
    // wrapped around.
    void Whole(TValueNode& v, std::string_view ADigits, int ABase, bool ANegative)
    {
        uint64_t u = 0;
        auto [p, ec] = std::from_chars(ADigits.data(), ADigits.data() + ADigits.size(), u, ABase);
        if (ec == std::errc() && p == ADigits.data() + ADigits.size() &&
            u <= uint64_t(std::numeric_limits<int64_t>::max()) + (ANegative ? 1 : 0)) {
            v.Kind = TValueNode::Int;
            // Two's complement: the magnitude 2^63 negated is the smallest integer.
            v.I = ANegative ? int64_t(~u + 1) : int64_t(u);
            return;
        }
        if (ec != std::errc() && ec != std::errc::result_out_of_range)
            Fail(Format("invalid number %s", std::string(ADigits)));
        double d = 0;
        for (const char c : ADigits)
            d = d * ABase + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
        v.Kind = TValueNode::Float;
        v.F = ANegative ? -d : d;
        v.TooWide = true;
    }

    std::string_view FText;
    size_t FPos = 0;
    int FLine = 1;
};

// ---------------------------------------------------------------- colour names

struct TColorName {
    const char* Name;
    uint32_t Value;
};
const TColorName ColorNames[] = {
    {"claNull", 0x00000000},  {"claBlack", 0xFF000000}, {"claWhite", 0xFFFFFFFF}, {"claRed", 0xFFFF0000},
    {"claGreen", 0xFF008000}, {"claBlue", 0xFF0000FF},  {"claGray", 0xFF808080},  {"claGrey", 0xFF808080},
    {"claYellow", 0xFFFFFF00}, {"claLime", 0xFF00FF00}, {"claSilver", 0xFFC0C0C0},
};

// ---------------------------------------------------------------- reading

struct TFixup {
    TObject* Instance;
    const TPropertyInfo* Property;
    std::string Name;
    int Line;
    // The component whose block the line is in, and the collections (outermost
    // first) whose items hold Instance: a collection given again frees them.
    TComponent* Component;
    std::vector<const TCollection*> Within;
    // Given again by a later line, or its item freed: not resolved.
    bool Dropped = false;
};

// The component a reference of a form names, as reading resolves it: "Name"
// is the root or a component of the root, "Form.Name" a component of another
// form (a global component). The text's own name for the root (ARootName,
// which reading may have given another) names the root, also before a dot.
// Nil when there is none.
TComponent* FindReferencedComponent(const TComponent* ARoot, const std::string& AName,
                                    const std::string& ARootName = {})
{
    const auto isRoot = [&](std::string_view AText) {
        return SameText(AText, ARoot->Name()) || (!ARootName.empty() && SameText(AText, ARootName));
    };
    if (isRoot(AName)) return const_cast<TComponent*>(ARoot);
    const size_t dot = AName.find('.');
    if (dot == std::string::npos) return ARoot->FindComponent(AName);
    if (isRoot(std::string_view(AName).substr(0, dot))) return ARoot->FindComponent(AName.substr(dot + 1));
    TComponent* owner = FindGlobalComponent(AName.substr(0, dot));
    return owner ? owner->FindComponent(AName.substr(dot + 1)) : nullptr;
}

// The lines that give ACollection as the property AName of ARoot, as the
// writer writes them (nothing for an empty collection).
std::string CollectionLines(const TComponent* ARoot, const std::string& AName, const TCollection* ACollection);

class TReader {
public:
    explicit TReader(TComponent* ARoot) : FRoot(ARoot) {}

    void Read(const TObjectNode& ANode)
    {
        const TClass rootClass = FRoot->ClassType();
        if (!SameText(rootClass->ClassName(), ANode.ClassName))
            throw EFormReadError(Format("Form resource of class %s cannot be read into a %s", ANode.ClassName,
                                        rootClass->ClassName()),
                                 ANode.Line);
        FRoot->SetLoading(true);
        {
            // What was read is taken out again, so a failed read leaves no
            // half-made tree, and the root its name and the values it had.
            const std::string rootName = FRoot->Name();
            TScopeGuard undo([this, &rootName] {
                FindGone();
                for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it)
                    if (!Gone(*it)) (*it)->Free();
                Restore(rootName);
                FRoot->SetLoading(false);
                // Items given back to the root's collections finish loading as
                // those of a reading do (their references among each other).
                if (!FRootCollections.empty()) {
                    try {
                        FRoot->Loaded();
                    } catch (...) {
                    }
                }
            });
            // The text's name for the root, which its references use.
            FRootName = ANode.Name;
            if (!ANode.Name.empty() && !SameText(FRoot->Name(), ANode.Name)) FRoot->SetName(FreeRootName(ANode.Name));
            const int owned = FRoot->ComponentCount();
            const uint64_t waited = WaitingFreeCount();
            ApplyObject(FRoot, nullptr, ANode);
            if (FRoot->ComponentCount() < owned + int(FCreated.size()) || WaitingFreeCount() != waited) FindGone();
            for (const TFixup& f : FFixups)
                if (!f.Dropped && !Gone(f.Component)) Resolve(f);
            undo.Dismiss();
        }
        // Every component finishes loading even when one fails (a model whose
        // package cannot give it), so the form stays whole; the first failure
        // is raised after.
        std::exception_ptr failure;
        for (TComponent* c : FCreated) {
            if (Gone(c)) continue;
            const int before = FRoot->ComponentCount();
            const uint64_t waited = WaitingFreeCount();
            try {
                c->Loaded();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
            if (FRoot->ComponentCount() < before || WaitingFreeCount() != waited) FindGone();
        }
        FRoot->Loaded();
        if (failure) std::rethrow_exception(failure);
        // A component of the text that is gone would be a silent loss.
        for (size_t i = 0; i < FCreated.size() && !FGone.empty(); ++i)
            if (Gone(FCreated[i]))
                throw EFormReadError(Format("component %s: %s was freed while the form was read",
                                            FCreatedNodes[i]->Name, FCreatedNodes[i]->ClassName),
                                     FCreatedNodes[i]->Line);
    }

private:
    // ANameTaken when no other component of the root's owner, nor a global
    // component, has it; else the first "ANameTaken_N" free, as a second form
    // of a class is named.
    std::string FreeRootName(const std::string& AName) const
    {
        const auto taken = [this](const std::string& ACandidate) {
            const TComponent* owner = FRoot->Owner();
            const TComponent* found = owner ? owner->FindComponent(ACandidate) : nullptr;
            if (found && found != FRoot) return true;
            found = FindGlobalComponent(ACandidate);
            return found && found != FRoot;
        };
        if (!taken(AName)) return AName;
        for (int i = 1;; ++i)
            if (const std::string candidate = AName + "_" + std::to_string(i); !taken(candidate)) return candidate;
    }

    bool Gone(TComponent* AComponent) const { return !FGone.empty() && FGone.count(AComponent) > 0; }

    // A refused reading puts back what it changed on the root: the values of
    // its properties (last changed first) and its name. Nothing raises here:
    // the reading's own failure is the one reported.
    void Restore(const std::string& ARootName) noexcept
    {
        // The collections the root had, read again from their own lines,
        // with the references their items hold.
        const size_t fixups = FFixups.size();
        FRestoring = true;
        for (auto it = FRootCollections.rbegin(); it != FRootCollections.rend(); ++it) {
            try {
                FComponent = FRoot;
                FWithin.clear();
                if (it->Lines.empty()) {
                    it->Collection->Clear();
                    continue;
                }
                const TObjectNode node = TParser("object Root: TComponent\n" + it->Lines + "end\n").ParseRoot();
                AssignObject(it->Instance, it->Property, it->Name, node.Props.at(0).Value, node.Props.at(0).Line);
                if (it->GiveBack) it->GiveBack();
            } catch (...) {
            }
        }
        for (size_t i = fixups; i < FFixups.size(); ++i) {
            try {
                if (!FFixups[i].Dropped) Resolve(FFixups[i]);
            } catch (...) {
            }
        }
        for (auto it = FRootBitmaps.rbegin(); it != FRootBitmaps.rend(); ++it) {
            try {
                // Only into the bitmap the property still holds: a value put
                // back below may be another.
                if (it->Property->GetValue(it->Instance).AsObject() == it->Bitmap) it->Bitmap->Assign(it->Before.get());
            } catch (...) {
            }
        }
        for (auto it = FRootValues.rbegin(); it != FRootValues.rend(); ++it) {
            try {
                it->Property->SetValue(it->Instance, it->Value);
            } catch (...) {
            }
        }
        try {
            if (FRoot->Name() != ARootName) FRoot->SetName(ARootName);
        } catch (...) {
        }
    }

    // Before a collection of the root is given, its items are kept as the
    // lines that give them again, once.
    void KeepRootCollection(TObject* AInstance, const TPropertyInfo* P, const std::string& AName,
                            TCollection* ACollection)
    {
        if (FRestoring || FComponent != FRoot || !FWithin.empty()) return;
        for (const TRootCollection& kept : FRootCollections)
            if (kept.Collection == ACollection) return;
        try {
            FRootCollections.push_back({AInstance, P, AName, ACollection, CollectionLines(FRoot, AName, ACollection),
                                        ACollection->KeepBeyondFormData()});
        } catch (const Exception&) {
            // Items the writer refuses cannot be given back either.
        }
    }

    // Before a bitmap of the root takes a picture of the text in place, a
    // copy of the picture it had is kept once.
    void KeepRootBitmap(TObject* AInstance, const TPropertyInfo* P, TBitmap* ABitmap)
    {
        if (FRestoring || FComponent != FRoot || !FWithin.empty() || !FRootKept.insert({AInstance, P}).second) return;
        try {
            TOwned<TBitmap> before = MakeOwned<TBitmap>();
            before->Assign(ABitmap);
            FRootBitmaps.push_back({AInstance, P, ABitmap, std::move(before)});
        } catch (const Exception&) {
            // A picture that cannot be copied cannot be put back either.
        }
    }

    // Before the root (or an object of its own, such as its font) takes a
    // value of the text, the value it had is kept once.
    void KeepRootValue(TObject* AInstance, const TPropertyInfo* P)
    {
        if (FRestoring || FComponent != FRoot || !FWithin.empty() || !FRootKept.insert({AInstance, P}).second) return;
        try {
            FRootValues.push_back({AInstance, P, P->GetValue(AInstance)});
        } catch (const Exception&) {
            // A value that cannot be read back cannot be put back either.
        }
    }

    // Whatever the reading made that the root no longer owns is gone (a
    // freed component leaves its owner; it is compared, never touched), and
    // so is what the root still owns while its free waits for the end of the
    // call it was asked in (Freeing()). Asked when the root owns fewer
    // components than a step should leave it, or a step let a free wait.
    void FindGone()
    {
        std::unordered_set<const TComponent*> owned;
        for (int i = 0; i < FRoot->ComponentCount(); ++i) owned.insert(FRoot->Components(i));
        for (TComponent* c : FCreated)
            if (!owned.count(c) || c->Freeing()) FGone.insert(c);
    }

    void ApplyObject(TComponent* AComponent, TComponent* AParent, const TObjectNode& ANode)
    {
        if (AParent) {
            try {
                AComponent->SetParentComponent(AParent);
            } catch (const EFormReadError&) {
                throw;
            } catch (const Exception& e) {
                throw EFormReadError(e.what(), ANode.Line);
            }
        }
        FComponent = AComponent;
        for (const TPropNode& p : ANode.Props) SetProperty(AComponent, p.Name, p.Value, p.Line);
        for (const TObjectNode& child : ANode.Children) {
            const TClass cls = GetClass(child.ClassName);
            if (!cls) throw EFormReadError(Format("Class %s not found", child.ClassName), child.Line);
            if (!child.Name.empty() && FRoot->FindComponent(child.Name))
                throw EFormReadError(Format("A component named %s already exists", child.Name), child.Line);
            TComponent* c = nullptr;
            try {
                c = cls->CreateComponent(FRoot);
            } catch (const Exception& e) {
                throw EFormReadError(e.what(), child.Line);
            }
            FCreated.push_back(c);
            FCreatedNodes.push_back(&child);
            c->SetLoading(true);
            try {
                c->SetName(child.Name);
            } catch (const Exception& e) {
                throw EFormReadError(e.what(), child.Line);
            }
            ApplyObject(c, AComponent, child);
        }
    }

    [[noreturn]] void Fail(const TObject* AInstance, const std::string& AName, const std::string& AWhy, int ALine)
    {
        throw EFormReadError(Format("Error reading %s.%s: %s", AInstance->ClassName(), AName, AWhy), ALine);
    }

    void SetProperty(TObject* AInstance, const std::string& AName, const TValueNode& AValue, int ALine)
    {
        const TClass cls = AInstance->ClassType();
        if (const TPropertyInfo* p = cls->FindProperty(AName)) {
            // The object line named the component already: its name again
            // would be a change (which some components answer by renaming).
            if (AName == "Name" && AValue.Kind == TValueNode::String)
                if (const auto* c = dynamic_cast<const TComponent*>(AInstance)) {
                    // The root keeps the name reading gave it (another form may have the text's).
                    if (c->Name() == AValue.S || (c == FRoot && !FRootName.empty() && SameText(AValue.S, FRootName)))
                        return;
                    // A nested component takes its name from its object line alone.
                    if (AValue.S.empty() && c != FRoot) Fail(AInstance, AName, "a nested component needs a name", ALine);
                }
            Assign(AInstance, p, AName, AValue, ALine);
            return;
        }
        if (const TEventInfo* e = cls->FindEvent(AName)) {
            if (AValue.Kind != TValueNode::Ident) Fail(AInstance, AName, "method name expected", ALine);
            const TMethodInfo* m = FRoot->ClassType()->FindMethod(AValue.S);
            if (!m) throw EFormReadError(Format("Method %s not found in %s", AValue.S, FRoot->ClassName()), ALine);
            if (m->Signature != e->Signature)
                throw EFormReadError(Format("Method %s does not match event %s", AValue.S, AName), ALine);
            e->Bind(*AInstance, m->Bind(*FRoot), m->Name);
            return;
        }
        const size_t dot = AName.find('.');
        if (dot != std::string::npos) {
            const std::string head = AName.substr(0, dot), rest = AName.substr(dot + 1);
            if (const TPropertyInfo* p = cls->FindProperty(head)) {
                // "Items.Strings": the string list itself.
                if (SameText(rest, "Strings") && p->Kind() == tkRecord) {
                    Assign(AInstance, p, head, AValue, ALine);
                    return;
                }
                // "Position.X": one number of a record.
                if (p->Kind() == tkRecord)
                    if (const TRecordFields* record = FindRecordFields(p->TypeName())) {
                        AssignRecordField(AInstance, p, AName, *record, rest, AValue, ALine);
                        return;
                    }
                if (p->Kind() == tkClass) {
                    TObject* sub = p->GetValue(AInstance).AsObject();
                    if (!sub || dynamic_cast<TComponent*>(sub))
                        Fail(AInstance, AName, Format("%s is not a sub-object", head), ALine);
                    SetProperty(sub, rest, AValue, ALine);
                    return;
                }
            }
        }
        throw EFormReadError(Format("Property %s does not exist in %s", AName, AInstance->ClassName()), ALine);
    }

    void AssignRecordField(TObject* AInstance, const TPropertyInfo* P, const std::string& AName,
                           const TRecordFields& ARecord, const std::string& AField, const TValueNode& V, int ALine)
    {
        const auto it = std::find_if(ARecord.Fields.begin(), ARecord.Fields.end(),
                                     [&](const std::string& f) { return SameText(f, AField); });
        if (it == ARecord.Fields.end())
            throw EFormReadError(Format("Property %s does not exist in %s", AName, AInstance->ClassName()), ALine);
        if (V.TooWide) Fail(AInstance, AName, "number out of range", ALine);
        if (V.Kind != TValueNode::Int && (ARecord.Integers || V.Kind != TValueNode::Float))
            Fail(AInstance, AName, ARecord.Integers ? "integer expected" : "number expected", ALine);
        const double value = V.Kind == TValueNode::Int ? double(V.I) : V.F;
        if (ARecord.Integers ? (V.I < INT32_MIN || V.I > INT32_MAX) : std::fabs(value) >= SingleOverflow)
            Fail(AInstance, AName, "number out of range", ALine);
        TValue record;
        try {
            record = ARecord.Set(P->GetValue(AInstance), size_t(it - ARecord.Fields.begin()), value);
        } catch (const Exception& e) {
            Fail(AInstance, AName, e.what(), ALine);
        }
        Store(AInstance, P, AName, record, ALine);
    }

    TAlphaColor ColorOf(const TObject* AInstance, const std::string& AName, const TValueNode& V, int ALine)
    {
        if (V.Kind == TValueNode::Int || V.TooWide) {
            if (V.TooWide || V.I < 0 || V.I > int64_t(UINT32_MAX)) Fail(AInstance, AName, "colour out of range", ALine);
            return TAlphaColor(uint32_t(V.I));
        }
        if (V.Kind == TValueNode::Ident) {
            for (const auto& c : ColorNames)
                if (SameText(c.Name, V.S)) return TAlphaColor(c.Value);
            // "xAARRGGBB", as colours are often written.
            if (V.S.size() == 9 && (V.S[0] == 'x' || V.S[0] == 'X')) {
                uint32_t u = 0;
                auto [p, ec] = std::from_chars(V.S.data() + 1, V.S.data() + 9, u, 16);
                if (ec == std::errc() && p == V.S.data() + 9) return TAlphaColor(u);
            }
            Fail(AInstance, AName, Format("Invalid property value %s", V.S), ALine);
        }
        Fail(AInstance, AName, "colour expected", ALine);
    }

    // A tagged value takes the type of what the text holds: a whole number
    // that fits 32 bits an Integer, a wider one an Int64, other numbers a
    // Double, quoted text a string, True and False a Boolean.
    TValue VariantOf(const TObject* AInstance, const std::string& AName, const TValueNode& V, int ALine)
    {
        switch (V.Kind) {
        case TValueNode::Int:
            if (V.I >= INT32_MIN && V.I <= INT32_MAX) return TValue::From(int32_t(V.I));
            return TValue::From(V.I);
        case TValueNode::Float:
            if (V.TooWide) Fail(AInstance, AName, "number out of range", ALine);
            return TValue::From(V.F);
        case TValueNode::String: return TValue::From(V.S);
        case TValueNode::Ident:
            if (SameText(V.S, "True")) return TValue::From(true);
            if (SameText(V.S, "False")) return TValue::From(false);
            break;
        default: break;
        }
        Fail(AInstance, AName, "number, string or Boolean expected", ALine);
    }

    void Store(TObject* AInstance, const TPropertyInfo* P, const std::string& AName, const TValue& AValue, int ALine,
               bool AOrdinal = false)
    {
        if (P->IsReadOnly()) Fail(AInstance, AName, "property is read-only", ALine);
        KeepRootValue(AInstance, P);
        try {
            if (AOrdinal) P->SetOrdinal(AInstance, AValue.AsInt64());
            else P->SetValue(AInstance, AValue);
        } catch (const EFormReadError&) {
            throw;
        } catch (const Exception& e) {
            Fail(AInstance, AName, e.what(), ALine);
        }
    }

    void Assign(TObject* AInstance, const TPropertyInfo* P, const std::string& AName, const TValueNode& V, int ALine)
    {
        using K = TValueNode;
        switch (P->Kind()) {
        case tkClass: AssignObject(AInstance, P, AName, V, ALine); return;
        case tkString:
            if (V.Kind != K::String) Fail(AInstance, AName, "string expected", ALine);
            Store(AInstance, P, AName, TValue::From(V.S), ALine);
            return;
        case tkInteger:
        case tkInt64:
            if (V.TooWide) Fail(AInstance, AName, "number out of range", ALine);
            if (V.Kind != K::Int) Fail(AInstance, AName, "integer expected", ALine);
            // A 32-bit property would take a wider number cut to its low bits.
            if ((P->TypeName() == "Integer" && (V.I < INT32_MIN || V.I > INT32_MAX)) ||
                (P->TypeName() == "Cardinal" && (V.I < 0 || V.I > int64_t(UINT32_MAX))))
                Fail(AInstance, AName, "number out of range", ALine);
            Store(AInstance, P, AName, TValue::From(V.I), ALine);
            return;
        case tkFloat: {
            if (V.Kind != K::Int && V.Kind != K::Float) Fail(AInstance, AName, "number expected", ALine);
            const double value = V.Kind == K::Int ? double(V.I) : V.F;
            // A single-precision property cannot hold every double: beyond its
            // range it would turn infinite, which writes as no number. What
            // rounds to the largest single is kept: the text written for that
            // single rounds up past it.
            if ((P->TypeName() == "Single" && std::fabs(value) >= SingleOverflow) || !std::isfinite(value))
                Fail(AInstance, AName, "number out of range", ALine);
            Store(AInstance, P, AName, TValue::From(value), ALine);
            return;
        }
        case tkEnumeration: {
            if (V.Kind != K::Ident) Fail(AInstance, AName, "identifier expected", ALine);
            if (P->TypeName() == "Boolean") {
                if (SameText(V.S, "True")) Store(AInstance, P, AName, TValue::From(true), ALine);
                else if (SameText(V.S, "False")) Store(AInstance, P, AName, TValue::From(false), ALine);
                else Fail(AInstance, AName, Format("Invalid property value %s", V.S), ALine);
                return;
            }
            const auto names = P->EnumNames();
            const auto it = std::find_if(names.begin(), names.end(), [&](const char* n) { return SameText(n, V.S); });
            if (it == names.end()) Fail(AInstance, AName, Format("Invalid property value %s", V.S), ALine);
            Store(AInstance, P, AName, TValue::From(int64_t(it - names.begin())), ALine, true);
            return;
        }
        case tkRecord:
        default: break;
        }
        if (P->IsSet()) {
            if (V.Kind != K::Set) Fail(AInstance, AName, "set expected", ALine);
            const auto names = P->EnumNames();
            uint64_t bits = 0;
            for (const std::string& item : V.Items) {
                const auto it = std::find_if(names.begin(), names.end(), [&](const char* n) { return SameText(n, item); });
                if (it == names.end() || it - names.begin() >= 64)
                    Fail(AInstance, AName, Format("Invalid property value %s", item), ALine);
                bits |= uint64_t(1) << (it - names.begin());
            }
            Store(AInstance, P, AName, TValue::From(int64_t(bits)), ALine, true);
            return;
        }
        if (P->TypeName() == "TValue") {
            Store(AInstance, P, AName, VariantOf(AInstance, AName, V, ALine), ALine);
            return;
        }
        if (P->TypeName() == "TAlphaColor") {
            Store(AInstance, P, AName, TValue::From(ColorOf(AInstance, AName, V, ALine)), ALine);
            return;
        }
        if (V.Kind == K::List) {
            Store(AInstance, P, AName, TValue::From(V.Items), ALine);
            return;
        }
        Fail(AInstance, AName, Format("values of type %s cannot be read", P->TypeName()), ALine);
    }

    void AssignObject(TObject* AInstance, const TPropertyInfo* P, const std::string& AName, const TValueNode& V,
                      int ALine)
    {
        using K = TValueNode;
        if (V.Kind == K::Ident) {
            // The last line that gives the property wins, resolved or not.
            if (const auto earlier = FFixupOf.find({AInstance, P}); earlier != FFixupOf.end()) {
                FFixups[earlier->second].Dropped = true;
                FFixupOf.erase(earlier);
            }
            if (SameText(V.S, "nil")) {
                Store(AInstance, P, AName, TValue::From<TObject*>(nullptr), ALine);
            } else {
                FFixupOf.emplace(std::make_pair(AInstance, P), FFixups.size());
                FFixups.push_back({AInstance, P, V.S, ALine, FComponent, FWithin});
            }
            return;
        }
        TObject* current = P->GetValue(AInstance).AsObject();
        if (V.Kind == K::Binary || V.Kind == K::File) {
            std::span<const uint8_t> bytes = V.Bytes;
            if (V.Kind == K::File) {
                try {
                    bytes = FindResource(V.S);
                } catch (const Exception& e) {
                    Fail(AInstance, AName, e.what(), ALine);
                }
            }
            // A memory-stream property takes the bytes as they are.
            if (dynamic_cast<TMemoryStream*>(current) || P->TypeName() == "TMemoryStream") {
                if (P->IsReadOnly()) Fail(AInstance, AName, "binary data needs a writable stream property", ALine);
                TMemoryStream stream;
                stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
                stream.SetPosition(0);
                Store(AInstance, P, AName, TValue::From<TObject*>(&stream), ALine);
                return;
            }
            auto* bitmap = dynamic_cast<TBitmap*>(current);
            TOwned<TBitmap> fresh;
            if (!bitmap) {
                if (P->IsReadOnly()) Fail(AInstance, AName, "binary data needs a bitmap property", ALine);
                fresh = MakeOwned<TBitmap>();
                bitmap = fresh.get();
            }
            if (!fresh) KeepRootBitmap(AInstance, P, bitmap);
            try {
                bitmap->LoadFromMemory(bytes);
            } catch (const Exception& e) {
                Fail(AInstance, AName, e.what(), ALine);
            }
            if (fresh) Store(AInstance, P, AName, TValue::From<TObject*>(fresh.get()), ALine);
            return;
        }
        if (V.Kind == K::Collection) {
            auto* collection = dynamic_cast<TCollection*>(current);
            if (!collection) Fail(AInstance, AName, "not a collection", ALine);
            // A collection given again frees the items the references of its
            // first giving are waiting to be set in.
            KeepRootCollection(AInstance, P, AName, collection);
            if (!FCollectionsGiven.insert(collection).second)
                for (TFixup& f : FFixups)
                    if (std::find(f.Within.begin(), f.Within.end(), collection) != f.Within.end()) f.Dropped = true;
            collection->Clear();
            FWithin.push_back(collection);
            TScopeGuard leave([this] { FWithin.pop_back(); });
            for (const TItemNode& item : V.CollectionItems) {
                TCollectionItem* added = collection->Add();
                for (const TPropNode& p : item.Props) SetProperty(added, p.Name, p.Value, p.Line);
            }
            return;
        }
        Fail(AInstance, AName, "component reference expected", ALine);
    }

    void Resolve(const TFixup& F)
    {
        // The line's place, for what the root keeps.
        FComponent = F.Component;
        FWithin = F.Within;
        // "Name" is a component of the root (or the root); "Form.Name" one of another form.
        TComponent* target = FindReferencedComponent(FRoot, F.Name, FRootName);
        if (!target)
            throw EFormReadError(Format("Error reading %s.%s: component %s not found", F.Instance->ClassName(),
                                        F.Property->Name(), F.Name),
                                 F.Line);
        Store(F.Instance, F.Property, F.Property->Name(), TValue::From<TObject*>(target), F.Line);
    }

    TComponent* FRoot;
    std::string FRootName;
    std::vector<TComponent*> FCreated;
    // The block of each component made, for a failure after it is gone.
    std::vector<const TObjectNode*> FCreatedNodes;
    std::vector<TFixup> FFixups;
    // The fixup of each property given by a reference, and the collections given.
    std::map<std::pair<const TObject*, const TPropertyInfo*>, size_t> FFixupOf;
    std::unordered_set<const TCollection*> FCollectionsGiven;
    // The root's values before the reading changed them, each once.
    struct TRootValue {
        TObject* Instance;
        const TPropertyInfo* Property;
        TValue Value;
    };
    std::vector<TRootValue> FRootValues;
    struct TRootBitmap {
        TObject* Instance;
        const TPropertyInfo* Property;
        TBitmap* Bitmap;
        TOwned<TBitmap> Before;
    };
    std::vector<TRootBitmap> FRootBitmaps;
    struct TRootCollection {
        TObject* Instance;
        const TPropertyInfo* Property;
        std::string Name;
        TCollection* Collection;
        std::string Lines;
        std::function<void()> GiveBack;
    };
    std::vector<TRootCollection> FRootCollections;
    // Giving back what a refused reading changed: nothing is kept then.
    bool FRestoring = false;
    std::set<std::pair<const TObject*, const TPropertyInfo*>> FRootKept;
    // The components made that went while the form was read (a Loaded that
    // reloads a model frees what it made before).
    std::unordered_set<TComponent*> FGone;
    // The component whose block is being read, and the collections whose
    // items are.
    TComponent* FComponent = nullptr;
    std::vector<const TCollection*> FWithin;
};

// ---------------------------------------------------------------- writing

std::string Quoted(const std::string& S)
{
    std::string out;
    bool open = false;
    for (unsigned char c : S) {
        if (c < 32) {
            if (open) out += '\'';
            open = false;
            out += '#' + std::to_string(c);
        } else {
            if (!open) out += '\'';
            open = true;
            if (c == '\'') out += "''";
            else out += char(c);
        }
    }
    if (open) out += '\'';
    if (out.empty()) out = "''";
    return out;
}

// The most room a writer makes for its text before it knows its size.
constexpr size_t MaxFormTextReserve = size_t(64) << 20;

class TWriter {
public:
    explicit TWriter(const TComponent* ARoot) : FRoot(ARoot) {}

    std::string CollectionLines(const std::string& AName, const TCollection* C)
    {
        FComponent = FRoot;
        FNamed = FRoot;
        FDepth = 1;
        WriteCollection(AName, C, 1);
        return FOut;
    }

    std::string Write()
    {
        // Each component's nested components, in the root's order, gathered
        // once: looking them up per component would take time growing with
        // the square of their number.
        size_t filed = 0;
        for (int i = 0; i < FRoot->ComponentCount(); ++i) {
            const TComponent* child = FRoot->Components(i);
            if (child == FRoot || !Stored(child) || Going(child)) continue;
            const TComponent* parent = child->GetParentComponent();
            FNested[parent ? parent : FRoot].push_back(child);
            ++filed;
        }
        // Children come back in the order their parent keeps them, which
        // decides their drawing: those of the list take its order among the
        // places they hold (the others, nested without an order, keep theirs).
        std::vector<const TComponent*> order;
        std::unordered_map<const TComponent*, size_t> rank;
        for (auto& [parent, nested] : FNested) {
            order.clear();
            parent->ListChildComponents(order);
            if (order.empty()) continue;
            rank.clear();
            for (size_t i = 0; i < order.size(); ++i) rank.emplace(order[i], i);
            std::vector<size_t> places;
            std::vector<const TComponent*> children;
            for (size_t i = 0; i < nested.size(); ++i)
                if (rank.count(nested[i])) {
                    places.push_back(i);
                    children.push_back(nested[i]);
                }
            std::sort(children.begin(), children.end(),
                      [&](const TComponent* a, const TComponent* b) { return rank[a] < rank[b]; });
            for (size_t i = 0; i < places.size(); ++i) nested[places[i]] = children[i];
        }
        // The text grows in place: room for a few lines of each component
        // at once, so a large form is not copied into ever larger buffers.
        FOut.reserve(std::min<size_t>(size_t(filed + 1) * 96, MaxFormTextReserve));
        WriteObject(FRoot, 0);
        // A component nested in one the text does not hold would be left out.
        if (FWritten != filed) RefuseUnwritten();
        if (FNamesGiven.empty()) return FOut;
        // Components without a name that references point to are written
        // with the names given them.
        std::string out;
        out.reserve(FOut.size() + FNamesGiven.size() * 24);
        size_t from = 0;
        for (const auto& [at, component] : FUnnamedLines) {
            const auto given = FNamesGiven.find(component);
            if (given == FNamesGiven.end()) continue;
            out.append(FOut, from, at - from);
            out += given->second + ": ";
            from = at;
        }
        out.append(FOut, from, std::string::npos);
        CheckSize(out.size(), FRoot);
        return out;
    }

private:
    // Names a component filed under one that is not written (nested in a
    // component not stored, or outside the form).
    [[noreturn]] void RefuseUnwritten() const
    {
        std::unordered_set<const TComponent*> written;
        std::vector<const TComponent*> next = {FRoot};
        while (!next.empty()) {
            const TComponent* c = next.back();
            next.pop_back();
            written.insert(c);
            if (const auto it = FNested.find(c); it != FNested.end())
                next.insert(next.end(), it->second.begin(), it->second.end());
        }
        for (int i = 0; i < FRoot->ComponentCount(); ++i) {
            const TComponent* child = FRoot->Components(i);
            const TComponent* parent = child->GetParentComponent();
            if (parent && !written.count(parent) && Stored(child) && !Going(child))
                throw EFilerError(Format("Cannot write %s: it sits in %s, which is not written with the form",
                                         Described(child), Described(parent)));
        }
        throw EFilerError("Cannot write the form: a component sits where the form is not written");
    }

    static std::string Described(const TComponent* C)
    {
        return C->Name().empty() ? "a " + C->ClassName() + " without a name" : C->Name() + " (" + C->ClassName() + ")";
    }

    // A text the reader would refuse as too big is not written.
    static void CheckSize(size_t ASize, const TComponent* C, const std::string& AWhat = {})
    {
        if (ASize > MaxFormResourceBytes)
            throw EFilerError(Format("Cannot write %s%s: the form text would exceed %d MB, the most a form is read with",
                                     Described(C), AWhat, int(MaxFormResourceBytes >> 20)));
    }

    void Line(int AIndent, const std::string& AText)
    {
        FOut.append(size_t(AIndent) * 2, ' ');
        FOut += AText;
        FOut += '\n';
        CheckSize(FOut.size(), FComponent);
    }

    void WriteObject(const TComponent* C, int AIndent)
    {
        // Reading makes each nested component by its registered class.
        if (C != FRoot && GetClass(C->ClassName()) != C->ClassType())
            throw EFilerError(Format("Cannot write %s: the class %s is not registered",
                                     C->Name().empty() ? Described(C) : C->Name(), C->ClassName()));
        // Nor does reading go deeper than its limit.
        if (AIndent > MaxFormNesting)
            throw EFilerError(Format("Cannot write %s: it is nested %d deep, deeper than a form is read (%d)",
                                     Described(C), AIndent, MaxFormNesting));
        FComponent = C;
        FDepth = AIndent;
        if (C != FRoot) ++FWritten;
        if (C->Name().empty() && C != FRoot) FUnnamedLines.emplace_back(FOut.size() + size_t(AIndent) * 2 + 7, C);
        Line(AIndent, "object " + (C->Name().empty() ? "" : C->Name() + ": ") + C->ClassName());
        WriteProperties(C, "", AIndent + 1);
        WriteEvents(C, AIndent + 1);
        const auto nested = FNested.find(C);
        if (nested != FNested.end())
            for (const TComponent* child : nested->second) WriteObject(child, AIndent + 1);
        FComponent = C;
        Line(AIndent, "end");
    }

    // The events bound to a method of the form, as reading binds them (an
    // item of a collection has its own).
    void WriteEvents(const TObject* O, int AIndent)
    {
        for (const TEventInfo* e : O->ClassType()->Events()) {
            const std::string method = e->MethodName(*O);
            if (!method.empty()) Line(AIndent, e->Name + " = " + method);
        }
    }

    // A component whose free was asked for is gone for the text, though it
    // is there until the call that freed it returns (a handler that frees a
    // component, makes its successor under the same name and saves the
    // form): neither it nor a reference to it is written. A root that is
    // going itself is written whole.
    bool Going(const TComponent* C) const { return C != FRoot && C->Freeing() && !FRoot->Freeing(); }

    // A component whose class has a "Stored" property answering false is made
    // again at run time and left out.
    static bool Stored(const TObject* C)
    {
        const TPropertyInfo* stored = C->ClassType()->FindProperty("Stored");
        return !stored || stored->Kind() != tkEnumeration || stored->GetValue(C).AsBoolean();
    }

    void WriteProperties(const TObject* O, const std::string& APrefix, int AIndent)
    {
        // Refusals name the component or collection item the line belongs
        // to, with the path of the property ("TKorvaneCube.Position.X").
        const TObject* outer = FNamed;
        if (APrefix.empty()) FNamed = O;
        TScopeGuard restore([this, outer] { FNamed = outer; });
        const TObject* named = FNamed;
        // A component's name is its object line's.
        const bool component = APrefix.empty() && dynamic_cast<const TComponent*>(O);
        for (const TPropertyInfo* p : O->ClassType()->Properties()) {
            if (!p->IsStored(O)) continue;
            const std::string name = APrefix + p->Name();
            const TValue v = p->GetValue(O);
            if (p->Kind() == tkClass) {
                TObject* sub = v.AsObject();
                if (!sub) continue;
                if (const auto* c = dynamic_cast<const TComponent*>(sub)) {
                    if (!p->IsReadOnly() && !Going(c)) Line(AIndent, name + " = " + ReferenceName(named, name, c));
                } else if (const auto* b = dynamic_cast<const TBitmap*>(sub)) {
                    if (!b->IsEmpty()) WriteBinary(name, b->SaveToPNGMemory(), AIndent);
                } else if (const auto* m = dynamic_cast<const TMemoryStream*>(sub)) {
                    WriteBinary(name, std::vector<uint8_t>(m->Memory(), m->Memory() + m->Size()), AIndent);
                } else if (const auto* coll = dynamic_cast<const TCollection*>(sub)) {
                    WriteCollection(name, coll, AIndent);
                } else {
                    WriteProperties(sub, name + ".", AIndent);
                }
                continue;
            }
            // An empty tagged value has nothing to write; nor has a
            // component's name, which its object line gives (or, without
            // one, leaves out).
            if (p->IsReadOnly() || p->IsDefault(O) || v.IsEmpty()) continue;
            if (component && p->Name() == "Name") continue;
            if (p->IsSet()) {
                if (p->EnumNames().empty()) Unwritable(named, name, p->TypeName());
                const uint64_t bits = p->GetSetBits(O);
                const auto names = p->EnumNames();
                std::string text;
                for (size_t i = 0; i < names.size() && i < 64; ++i)
                    if (bits & (uint64_t(1) << i)) text += (text.empty() ? "" : ", ") + std::string(names[i]);
                Line(AIndent, name + " = [" + text + "]");
                continue;
            }
            std::vector<std::string> list;
            TAlphaColor color;
            switch (v.Kind()) {
            case tkString: Line(AIndent, name + " = " + Quoted(v.AsString())); break;
            case tkInteger:
            case tkInt64: Line(AIndent, name + " = " + std::to_string(v.AsInt64())); break;
            case tkFloat: Line(AIndent, name + " = " + Number(named, name, v.AsExtended())); break;
            case tkEnumeration:
                // A value the reader cannot name again is not written as a number.
                if (!v.IsType<bool>() && p->EnumNames().empty()) Unwritable(named, name, p->TypeName());
                Line(AIndent, name + " = " + v.ToString());
                break;
            default:
                if (v.TryAsType(color)) {
                    Line(AIndent, name + " = " + Format("$%.8X", color.Value));
                } else if (v.TryAsType(list)) {
                    Line(AIndent, name + ".Strings = (");
                    for (const std::string& s : list) Line(AIndent + 1, Quoted(s));
                    Line(AIndent + 1, ")");
                } else if (const TRecordFields* record = FindRecordFields(p->TypeName())) {
                    for (size_t i = 0; i < record->Fields.size(); ++i) {
                        const double field = record->Get(v, i);
                        Line(AIndent, name + "." + record->Fields[i] + " = " +
                                          (record->Integers ? std::to_string(int64_t(field))
                                                           : Number(named, name + "." + record->Fields[i], field)));
                    }
                } else {
                    Unwritable(named, name, p->TypeName() == "TValue" ? v.TypeName() : p->TypeName());
                }
                break;
            }
        }
    }

    // A value the text form has no way to hold: refused rather than left out,
    // so that what was written always reads back to the same component.
    [[noreturn]] static void Unwritable(const TObject* O, const std::string& AName, const std::string& ATypeName)
    {
        throw EFilerError(
            Format("Cannot write %s.%s: values of type %s cannot be written", O->ClassName(), AName, ATypeName));
    }

    // Not-a-number and infinities have no text the reader takes as a number.
    static std::string Number(const TObject* O, const std::string& AName, double AValue)
    {
        if (!std::isfinite(AValue))
            throw EFilerError(Format("Cannot write %s.%s: %s is not a finite number", O->ClassName(), AName,
                                     FloatToStr(AValue)));
        return FloatToStr(AValue);
    }

    void WriteCollection(const std::string& AName, const TCollection* C, int AIndent)
    {
        if (C->Count() == 0) return;
        if (FDepth > MaxFormNesting)
            throw EFilerError(Format("Cannot write %s.%s: its collection is nested %d deep, deeper than a form is read (%d)",
                                     FNamed->ClassName(), AName, FDepth, MaxFormNesting));
        ++FDepth;
        TScopeGuard leave([this] { --FDepth; });
        Line(AIndent, AName + " = <");
        for (int i = 0; i < C->Count(); ++i) {
            // An item made again at run time, as a component is.
            if (!Stored(C->Items(i))) continue;
            Line(AIndent + 1, "item");
            WriteProperties(C->Items(i), "", AIndent + 2);
            WriteEvents(C->Items(i), AIndent + 2);
            Line(AIndent + 1, "end");
        }
        Line(AIndent, ">");
    }

    void WriteBinary(const std::string& AName, const std::vector<uint8_t>& ABytes, int AIndent)
    {
        // Two digits a byte: refused before the text is built.
        CheckSize(FOut.size() + ABytes.size() * 2, FComponent, "." + AName);
        static const char digits[] = "0123456789ABCDEF";
        Line(AIndent, AName + " = {");
        for (size_t i = 0; i < ABytes.size(); i += 32) {
            std::string row;
            for (size_t k = i; k < std::min(ABytes.size(), i + 32); ++k) {
                row += digits[ABytes[k] >> 4];
                row += digits[ABytes[k] & 15];
            }
            Line(AIndent + 1, row);
        }
        Line(AIndent + 1, "}");
    }

    // The name reading resolves to C. A component without a name, or owned
    // where reading does not look (by a component that is no global form),
    // has none: refused, as a value the text cannot hold is.
    std::string ReferenceName(const TObject* O, const std::string& AProperty, const TComponent* C)
    {
        // One the form writes takes a name there, which reading gives it.
        if (C->Name().empty() && C != FRoot && C->Owner() == FRoot && Stored(C)) return GivenName(C);
        std::string name = C->Name();
        if (C != FRoot && C->Owner() != FRoot && C->Owner()) name = C->Owner()->Name() + "." + name;
        if (C->Name().empty() || FindReferencedComponent(FRoot, name) != C)
            throw EFilerError(Format("Cannot write %s.%s: the %s it refers to %s", O->ClassName(), AProperty,
                                     C->ClassName(),
                                     C->Name().empty() ? std::string("has no name")
                                                       : "(" + name + ") is owned outside the form's reach"));
        return name;
    }

    // A name no component of the root has, made of the class name (without
    // its "T") and a number. Each class goes on from the number it gave last:
    // a name found taken stays taken while the form is written, so every
    // number is tried once and naming N components costs N tries.
    std::string GivenName(const TComponent* C)
    {
        const auto known = FNamesGiven.find(C);
        if (known != FNamesGiven.end()) return known->second;
        std::string base = C->ClassName();
        if (base.size() > 1 && (base[0] == 'T' || base[0] == 't')) base.erase(0, 1);
        int& last = FLastNumber[LowerCase(base)];
        std::string name;
        while (true) {
            name = base + std::to_string(++last);
            if (FRoot->FindComponent(name) || SameText(name, FRoot->Name())) continue;
            // Another class's base may end in digits ("Light2" + "1" against "Light" + "21").
            if (!FTakenNames.insert(LowerCase(name)).second) continue;
            return FNamesGiven[C] = name;
        }
    }

    const TComponent* FRoot;
    const TObject* FNamed = nullptr;
    std::string FOut;
    std::unordered_map<const TComponent*, std::vector<const TComponent*>> FNested;
    // The component being written, and its depth (collection items count one
    // more, as reading counts them).
    const TComponent* FComponent = nullptr;
    int FDepth = 0;
    size_t FWritten = 0;
    // Where each object line without a name has its name written, and the
    // names given to those that references point to.
    std::vector<std::pair<size_t, const TComponent*>> FUnnamedLines;
    std::unordered_map<const TComponent*, std::string> FNamesGiven;
    std::unordered_set<std::string> FTakenNames;
    // The number each class (by its lower-case base) gave last.
    std::unordered_map<std::string, int> FLastNumber;
};

// ---------------------------------------------------------------- embedded files

struct TResources {
    std::mutex Lock;
    std::map<std::string, std::span<const uint8_t>> Files;
};
TResources& Resources()
{
    static TResources r;
    return r;
}

} // namespace

void ReadComponentResource(TComponent* ARoot, std::string_view AText)
{
    if (!ARoot) throw EFormReadError("no root component to read into", 0);
    if (AText.size() > MaxFormResourceBytes) throw EFormReadError("form resource too big", 0);
    const TObjectNode root = TParser(AText).ParseRoot();
    TReader(ARoot).Read(root);
}

std::string WriteComponentResource(const TComponent* ARoot) { return TWriter(ARoot).Write(); }

namespace {
std::string CollectionLines(const TComponent* ARoot, const std::string& AName, const TCollection* ACollection)
{
    return TWriter(ARoot).CollectionLines(AName, ACollection);
}
} // namespace

void RegisterResource(const std::string& AName, std::span<const uint8_t> AData)
{
    auto& r = Resources();
    std::lock_guard lock(r.Lock);
    r.Files[LowerCase(AName)] = AData;
}

std::span<const uint8_t> FindResource(std::string_view AName)
{
    auto& r = Resources();
    std::lock_guard lock(r.Lock);
    const auto it = r.Files.find(LowerCase(std::string(AName)));
    if (it == r.Files.end()) throw EResNotFound(Format("Resource %s not found", std::string(AName)));
    return it->second;
}

bool HasResource(std::string_view AName)
{
    auto& r = Resources();
    std::lock_guard lock(r.Lock);
    return r.Files.count(LowerCase(std::string(AName))) > 0;
}

std::string_view FormResourceFor(std::string_view AClassName)
{
    const std::string name = std::string(AClassName) + ".form";
    if (!HasResource(name)) return {};
    const auto data = FindResource(name);
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

} // namespace korvane
