/*
 * Builds dialogue objects from a dialogue XML file. AddFromStream finds the "dialogues" element
 * and sets the system's id and default language from it. For each "dialogue" child it adds a
 * dialogue, then that dialogue's characters and items. ReadItem recurses into nested items, events
 * and params. Attributes are taken as raw text, and unknown elements are skipped. LoadFromStream
 * and LoadFromFile make a new system and fill it, while the AddFrom methods add to a system the
 * caller already holds.
 */
#include "Korvane.Utils.Dialogue.Reader.h"

#include <cfloat>
#include <cmath>

#include "Korvane.Utils.Dialogue.System.h"
#include "Korvane.Utils.XmlValues.h"
#include "Korvane.Xml.Document.h"
#include "Korvane.Xml.Node.h"
#include "Platform.Streams.h"

namespace korvane {

namespace {

// The attribute's text as the file holds it; false when it is missing.
bool RawAttribute(const TMz_XmlElement* ANode, std::string_view AName, std::string& AText)
{
    const TMz_XmlAttribute* a = ANode->attributes().Find(AName);
    // A missing attribute leaves AText as it was, so callers can tell a missing attribute from an
    // empty one.
    if (!a) return false;
    AText = std::string(a->getRawValue());
    return true;
}

std::string RawAttribute(const TMz_XmlElement* ANode, std::string_view AName)
{
    // Here a missing attribute and an empty one both give "".
    std::string text;
    RawAttribute(ANode, AName, text);
    return text;
}

// Trimmed of blanks and control characters; empty when missing.
std::string TrimmedAttribute(const TMz_XmlElement* ANode, std::string_view AName)
{
    return Trim(RawAttribute(ANode, AName));
}

const TMz_XmlElement* FirstDialogueChild(const TMz_XmlElement* ANode, std::string_view AName)
{
    // Only element children of kind mzDefault are matched, and the first one in document order
    // wins.
    if (ANode->nodes())
        for (const TMz_XmlElement* child : *ANode->nodes())
            if (child->kind() == mzDefault && child->name() == AName) return child;
    return nullptr;
}

template <typename F>
void EachChild(const TMz_XmlElement* ANode, std::string_view AName, F&& AVisit)
{
    // ANode may be null, because FirstDialogueChild returns nullptr when a dialogue has no
    // "characters" or "items" element; then nothing is visited.
    if (!ANode || !ANode->nodes()) return;
    for (const TMz_XmlElement* child : *ANode->nodes())
        if (child->kind() == mzDefault && child->name() == AName) AVisit(child);
}

// A coordinate of a position: a part that is no finite single-precision number gives 0.
float Coordinate(std::string_view AText)
{
    double d = 0;
    // A value such as "1e40" parses as a finite double but overflows a float, so it gives 0 here
    // rather than an infinite coordinate.
    if (!TryStrToFloat(AText, d, TFormatSettings()) || !std::isfinite(d) || std::fabs(d) > double(FLT_MAX)) return 0;
    return float(d);
}

void ReadCommon(const TMz_XmlElement* ANode, TKorvaneDialogueCustomItem* AItem)
{
    std::string text;
    // The flag changes only when the attribute is present. "True" or "TRUE" enables the item, and
    // any other text disables it.
    if (RawAttribute(ANode, "enabled", text)) AItem->SetEnabled(LowerCase(text) == "true");
    if (RawAttribute(ANode, "position", text)) {
        const size_t split = text.find(';');
        // Exactly one ';' is needed: "3.5;-2" sets (3.5, -2). Text such as "1;2;3" or "12" leaves
        // the position untouched.
        if (split != std::string::npos && text.find(';', split + 1) == std::string::npos)
            AItem->SetPosition(TPointF(Coordinate(std::string_view(text).substr(0, split)),
                                       Coordinate(std::string_view(text).substr(split + 1))));
    }
}

TValue ParameterValue(const TMz_XmlElement* ANode)
{
    // A text in CDATA sections is text, whatever it looks like.
    if (HasXmlCData(ANode)) return TValue::From(XmlText(ANode));
    // The owning document's conversion is used when there is one; otherwise the default format
    // settings apply.
    const TMz_XmlValue v = ANode->document() ? ANode->document()->StringToValue(ANode->getRawValue())
                                             : MzStringToValue(ANode->getRawValue(), TFormatSettings());
    return ValueOfXmlValue(v);
}

void ReadParams(const TMz_XmlElement* ANode, TKorvaneDialogueParameterizedItem* AItem)
{
    EachChild(ANode, "param", [&](const TMz_XmlElement* param) {
        std::string name;
        // A param without a name attribute is skipped and its value is never read.
        if (RawAttribute(param, "name", name)) AItem->AddParameter(name, ParameterValue(param));
    });
}

void ReadEvent(const TMz_XmlElement* ANode, TKorvaneDialogueItem* AItem)
{
    TKorvaneDialogueItemEvent* e = AItem->Events()->Add();
    e->SetIdent(RawAttribute(ANode, "id"));
    const std::string owner = RawAttribute(ANode, "owner");
    // An owner that is missing or empty leaves the event's owner event unset.
    if (!owner.empty()) e->SetOwnerEvent(owner);
    e->SetKind(StrToDialogueEventKind(RawAttribute(ANode, "kind")));
    ReadCommon(ANode, e);
    e->SetTrigger(StrToDialogueEventTrigger(RawAttribute(ANode, "trigger")));
    e->SetScope(RawAttribute(ANode, "scope"));
    int iterations = 0;
    // Iterations stay at the event's own value unless the text parses as an integer.
    if (TryStrToInt(RawAttribute(ANode, "iterations"), iterations)) e->SetIterations(iterations);
    if (!ANode->nodes()) return;
    for (const TMz_XmlElement* child : *ANode->nodes()) {
        if (child->kind() != mzDefault) continue;
        // The order of "data" and "params" children does not matter; each one found is applied.
        if (child->name() == "data") e->Data()->FromXml(child);
        else if (child->name() == "params") ReadParams(child, e);
    }
}

const TMz_XmlElement* FindRoot(const TMz_XmlDocument* ADocument)
{
    const TMz_XmlNode* root = ADocument->root();
    // With a declaration, the document root is the "xml" node and "dialogues" must be its child;
    // only the first such child is used.
    if (root && root->name() == "xml") return FirstDialogueChild(root->AsElement(), "dialogues");
    // A file without a declaration: its elements hang under no root.
    for (int i = 0; i < ADocument->detachedCount(); ++i) {
        const TMz_XmlElement* e = ADocument->detached(i)->AsElement();
        if (e && e->kind() == mzDefault && e->name() == "dialogues") return e;
    }
    return nullptr;
}

} // namespace

void TKorvaneDialogueReader::ReadCharacter(const TMz_XmlElement* ANode, TPersistent* AParent)
{
    // Characters may hang only under a dialogue; any other parent raises an exception naming the
    // character's id.
    auto* dialogue = dynamic_cast<TKorvaneDialogue*>(AParent);
    if (!dialogue)
        throw EKorvaneDialogueReaderException(
            "failed to read dialogue file - invalid parent component in dialog character " + RawAttribute(ANode, "id"));
    TKorvaneDialogueCharacter* c = dialogue->Characters()->Add();
    c->SetIdent(RawAttribute(ANode, "id"));
    ReadCommon(ANode, c);
    const std::string name = TrimmedAttribute(ANode, "name");
    if (!name.empty()) c->SetName(name);
    EachChild(ANode, "params", [&](const TMz_XmlElement* params) { ReadParams(params, c); });
}

void TKorvaneDialogueReader::ReadItem(const TMz_XmlElement* ANode, TPersistent* AParent)
{
    auto* parent = dynamic_cast<TKorvaneDialogueParentItem*>(AParent);
    // The parent must be a dialogue or an item, even when it is some other kind of
    // TKorvaneDialogueParentItem.
    if (!dynamic_cast<TKorvaneDialogue*>(AParent) && !dynamic_cast<TKorvaneDialogueItem*>(AParent))
        parent = nullptr;
    if (!parent)
        throw EKorvaneDialogueReaderException(
            "failed to read dialogue file - invalid parent component in dialog item " + RawAttribute(ANode, "id"));
    TKorvaneDialogueItem* item = parent->Items()->Add();
    item->SetIdent(RawAttribute(ANode, "id"));
    item->SetKind(StrToDialogueItemKind(RawAttribute(ANode, "kind")));
    ReadCommon(ANode, item);
    const std::string character = TrimmedAttribute(ANode, "character");
    if (!character.empty()) item->SetCharacter(character);
    const std::string displayName = TrimmedAttribute(ANode, "display-name");
    if (!displayName.empty()) item->SetDisplayName(displayName);
    // Kind is set before this check, so "ref" is read only for Reference items and ignored on any
    // other kind.
    if (item->Kind() == TKorvaneDialogueItemKind::Reference) {
        const std::string reference = TrimmedAttribute(ANode, "ref");
        if (!reference.empty()) item->SetReference(reference);
    }
    int displayTime = 0;
    // Display time changes only when the attribute parses as an integer.
    if (TryStrToInt(RawAttribute(ANode, "display-time"), displayTime)) item->SetDisplayTime(displayTime);
    if (!ANode->nodes()) return;
    for (const TMz_XmlElement* child : *ANode->nodes()) {
        if (child->kind() != mzDefault) continue;
        const std::string_view name = child->name();
        if (name == "text") item->Text()->FromXml(child);
        else if (name == "params") ReadParams(child, item);
        else if (name == "events") EachChild(child, "event", [&](const TMz_XmlElement* e) { ReadEvent(e, item); });
        else if (name == "items") EachChild(child, "item", [&](const TMz_XmlElement* e) { ReadItem(e, item); });
    }
}

void TKorvaneDialogueReader::AddFromStream(TStream* AStream, TKorvaneDialogueSystem* ASystem)
{
    if (!AStream) throw EArgumentException("AStream");
    if (!ASystem) throw EArgumentException("ASystem");
    // The document is owned here and freed when this method leaves, including when an exception is
    // thrown.
    TOwned<TMz_XmlDocument> document(new TMz_XmlDocument());
    document->loadFromStream(AStream);
    const TMz_XmlElement* root = FindRoot(document.get());
    // The "dialogues" element may not be found either as the child of the "xml" root or among the
    // detached top-level elements; then this exception is raised.
    if (!root) throw EKorvaneDialogueReaderException("invalid xml structure - \"dialogues\" tag expected");
    ASystem->SetId(RawAttribute(root, "id"));
    ASystem->SetLanguage(LanguageCodeToId(RawAttribute(root, "default-lang")));
    // A root with children but no "dialogue" element passes this check and adds nothing.
    if (!root->nodes())
        throw EKorvaneDialogueReaderException("invalid xml structure - no child nodes inside of \"dialogues\" tag");
    EachChild(root, "dialogue", [&](const TMz_XmlElement* node) {
        // Dialogues are appended, so reading two files into one system keeps both files'
        // dialogues. Id and language are overwritten by the later file.
        TKorvaneDialogue* dialogue = ASystem->Dialogues()->Add();
        dialogue->SetIdent(RawAttribute(node, "id"));
        ReadCommon(node, dialogue);
        EachChild(FirstDialogueChild(node, "characters"), "character",
                  [&](const TMz_XmlElement* c) { ReadCharacter(c, dialogue); });
        EachChild(FirstDialogueChild(node, "items"), "item", [&](const TMz_XmlElement* i) { ReadItem(i, dialogue); });
    });
}

void TKorvaneDialogueReader::AddFromFile(const std::string& AFileName, TKorvaneDialogueSystem* ASystem)
{
    TFileStream stream(AFileName, fmOpenRead);
    AddFromStream(&stream, ASystem);
}

TKorvaneDialogueSystem* TKorvaneDialogueReader::LoadFromStream(TStream* AStream)
{
    // The system is created with no owner and filled by AddFromStream through InitializeObject.
    return InitializeObject(new TKorvaneDialogueSystem(nullptr), [&](auto* s) { AddFromStream(AStream, s); });
}

TKorvaneDialogueSystem* TKorvaneDialogueReader::LoadFromFile(const std::string& AFileName)
{
    // The stream lives only for this call, so the whole file is read before it closes.
    TFileStream stream(AFileName, fmOpenRead);
    return LoadFromStream(&stream);
}

} // namespace korvane
