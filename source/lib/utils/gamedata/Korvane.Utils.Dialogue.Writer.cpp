/*
 * Serializes a dialogue system to XML. A TWriting walker builds the element tree from the system
 * down through dialogues, characters, nested items and events, and SaveToStream then saves the
 * document. Optional attributes are left out when they hold default or empty values, and groups
 * with no children are not written at all. Every attribute value goes in as raw text. SaveToFile
 * routes the same work through SaveFileReplacing.
 */
#include "Korvane.Utils.Dialogue.Writer.h"

#include "Korvane.Utils.Dialogue.System.h"
#include "Korvane.Utils.XmlValues.h"
#include "Korvane.Xml.Document.h"
#include "Korvane.Xml.Node.h"
#include "Platform.FileSaving.h"
#include "Platform.Streams.h"

namespace korvane {

namespace {

// Creates the new element under AParent, in the same document as AParent.
TMz_XmlElement* AddDialogueElement(TMz_XmlElement* AParent, const std::string& AName)
{
    return new TMz_XmlElement(AParent->document(), AParent, "", AName);
}

// Attribute values go in as they are: an identifier such as "007" or "true"
// must come back as the same text.
void SetText(TMz_XmlElement* AElement, const std::string& AName, const std::string& AValue)
{
    AElement->setAttribute_raw(AName, AValue);
}

class TWriting {
public:
    explicit TWriting(TMz_XmlDocument* ADocument) : FDocument(ADocument) {}

    void System(TKorvaneDialogueSystem* ASystem)
    {
        // The root is the "xml" declaration node itself, marked mzDocument; version, encoding and
        // standalone are its attributes, and "dialogues" hangs beneath it.
        auto* declaration = new TMz_XmlElement(FDocument, nullptr, "", "xml");
        declaration->setKind(mzDocument);
        FDocument->setRoot(declaration);
        SetText(declaration, "version", "1.0");
        SetText(declaration, "encoding", "UTF-8");
        SetText(declaration, "standalone", "yes");
        TMz_XmlElement* root = AddDialogueElement(declaration, "dialogues");
        SetText(root, "id", ASystem->Id());
        SetText(root, "default-lang", LanguageIdToCode(ASystem->Language()));
        // Dialogues are written in list order, each as its own subtree under root.
        for (int i = 0; i < ASystem->Dialogues()->Count(); ++i) Dialogue(root, ASystem->Dialogues()->Items(i));
        if (!root->nodes()) {
            // The reader refuses a "dialogues" tag without child nodes, and
            // skips comments: an empty system's file holds one, so that it
            // reads back.
            auto* comment = new TMz_XmlElement(FDocument, root, "", "COMMENT");
            comment->setKind(mzComment);
            comment->setRawValue(" no dialogues ");
        }
    }

private:
    void Common(TMz_XmlElement* AElement, const TKorvaneDialogueCustomItem* AItem)
    {
        // Position is always written, as the "x;y" text; enabled appears only when false, so a
        // missing attribute means enabled.
        SetText(AElement, "position", DialoguePositionText(AItem->Position().X, AItem->Position().Y));
        if (!AItem->Enabled()) SetText(AElement, "enabled", "false");
    }

    void Params(TMz_XmlElement* AParent, const TKorvaneDialogueParameterizedItem* AItem)
    {
        // An item without parameters gets no params element at all.
        if (AItem->Parameters()->Count() == 0) return;
        TMz_XmlElement* params = AddDialogueElement(AParent, "params");
        // Each param carries its name as an attribute and its value through the XmlValues
        // conversion, in the map's iteration order.
        for (const auto& [name, value] : AItem->Parameters()->Pairs()) {
            TMz_XmlElement* param = AddDialogueElement(params, "param");
            SetText(param, "name", name);
            SetXmlElementValue(param, XmlValueOfValue(value));
        }
    }

    void Dialogue(TMz_XmlElement* AParent, TKorvaneDialogue* ADialogue)
    {
        TMz_XmlElement* e = AddDialogueElement(AParent, "dialogue");
        SetText(e, "id", ADialogue->Ident());
        Common(e, ADialogue);
        // The characters group appears only when at least one character exists.
        if (ADialogue->Characters()->Count() > 0) {
            TMz_XmlElement* characters = AddDialogueElement(e, "characters");
            for (int i = 0; i < ADialogue->Characters()->Count(); ++i) {
                TKorvaneDialogueCharacter* c = ADialogue->Characters()->Items(i);
                TMz_XmlElement* ce = AddDialogueElement(characters, "character");
                SetText(ce, "id", c->Ident());
                Common(ce, c);
                SetText(ce, "name", c->Name());
                Params(ce, c);
            }
        }
        // Items come after characters within each dialogue.
        Items(e, ADialogue);
    }

    // Shared by dialogues and items, so items nest to any depth: Item ends by calling this for its
    // own children.
    void Items(TMz_XmlElement* AParent, TKorvaneDialogueParentItem* AOwner)
    {
        if (AOwner->Items()->Count() == 0) return;
        TMz_XmlElement* items = AddDialogueElement(AParent, "items");
        for (int i = 0; i < AOwner->Items()->Count(); ++i) Item(items, AOwner->Items()->Items(i));
    }

    void Item(TMz_XmlElement* AParent, TKorvaneDialogueItem* AItem)
    {
        TMz_XmlElement* e = AddDialogueElement(AParent, "item");
        SetText(e, "id", AItem->Ident());
        // The lower-case word from DialogueItemKindToStr is one that StrToDialogueItemKind reads
        // back to the same kind.
        SetText(e, "kind", DialogueItemKindToStr(AItem->Kind()));
        Common(e, AItem);
        const std::string displayName = AItem->GetDisplayName();
        if (!displayName.empty()) SetText(e, "display-name", displayName);
        if (!AItem->GetCharacter().empty()) SetText(e, "character", AItem->GetCharacter());
        // ref is written only for Reference items, whatever another kind may hold.
        if (AItem->Kind() == TKorvaneDialogueItemKind::Reference) SetText(e, "ref", AItem->Reference());
        // A display time of zero or less is omitted.
        if (AItem->DisplayTime() > 0) SetText(e, "display-time", IntToStr(AItem->DisplayTime()));
        Params(e, AItem);
        if (AItem->Text()->Count() > 0) AItem->Text()->ToXml("text", true, e);
        if (AItem->Events()->Count() > 0) {
            TMz_XmlElement* events = AddDialogueElement(e, "events");
            for (int i = 0; i < AItem->Events()->Count(); ++i) Event(events, AItem->Events()->Items(i));
        }
        Items(e, AItem);
    }

    void Event(TMz_XmlElement* AParent, TKorvaneDialogueItemEvent* AEvent)
    {
        TMz_XmlElement* e = AddDialogueElement(AParent, "event");
        SetText(e, "id", AEvent->Ident());
        if (!AEvent->OwnerEvent().empty()) SetText(e, "owner", AEvent->OwnerEvent());
        SetText(e, "kind", DialogueEventKindToStr(AEvent->Kind()));
        Common(e, AEvent);
        // trigger is always written, so Undefined appears as "undefined".
        SetText(e, "trigger", DialogueEventTriggerToStr(AEvent->Trigger()));
        if (!AEvent->Scope().empty()) SetText(e, "scope", AEvent->Scope());
        // iterations appears only when positive.
        if (AEvent->Iterations() > 0) SetText(e, "iterations", IntToStr(AEvent->Iterations()));
        Params(e, AEvent);
        if (AEvent->Data()->Count() > 0) AEvent->Data()->ToXml("data", true, e);
    }

    TMz_XmlDocument* FDocument;
};

} // namespace

std::string DialoguePositionText(float AX, float AY)
{
    // Default settings use "." for decimals whatever the locale, so X 12.5 and Y -3.25 give
    // "12.5;-3.25".
    const TFormatSettings format; // "en-US": "." separates the decimals
    return FloatToStr(double(AX), format) + ";" + FloatToStr(double(AY), format);
}

TKorvaneDialogueWriter::TKorvaneDialogueWriter() = default;

void TKorvaneDialogueWriter::SaveToStream(TKorvaneDialogueSystem* ASystem, TStream* AStream)
{
    // A null system or stream writes nothing and raises nothing.
    if (!ASystem || !AStream) return;
    TOwned<TMz_XmlDocument> document(new TMz_XmlDocument());
    document->setFormat(FFormat);
    TWriting(document.get()).System(ASystem);
    document->saveToStream(AStream, true);
}

void TKorvaneDialogueWriter::SaveToFile(TKorvaneDialogueSystem* ASystem, const std::string& AFileName)
{
    if (!ASystem) return;
    // A null system returns before SaveFileReplacing is called, so no file is touched.
    SaveFileReplacing(AFileName, [&](TStream* AStream) { SaveToStream(ASystem, AStream); });
}

} // namespace korvane
