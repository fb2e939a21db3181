/*
 * Holds texts by language code as a keyed map of strings, and reads and writes them in the
 * game-data XML form as one "lang" element per code. JSON values are plain strings. The file also
 * maps language codes to ids through a fixed table. Once LanguageInitialize has built GCodeTable,
 * lookups go through that hash table; before start-up and after shut-down they scan the table
 * linearly.
 */
#include "Korvane.Utils.Language.h"

#include <mutex>
#include <unordered_map>

#include "Korvane.Utils.XmlValues.h"
#include "Korvane.Xml.Node.h"
#include "Platform.ClassRegistry.h"
#include "Platform.JSON.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneLanguageMap, "Korvane.Utils.Language")

namespace {

struct TLanguageCode {
    const char* Code;
    int Id;
};
constexpr TLanguageCode LanguageCodes[] = {
    {"en-us", 0}, {"en-uk", 1}, {"de-de", 2}, {"de-at", 3}, {"de-ch", 4},
};

// Built at start-up, released at shut-down.
std::unordered_map<std::string, int>* GCodeTable = nullptr;

} // namespace

int LanguageCodeToId(std::string_view ACode)
{
    // Both paths give the same ids; the hash table only replaces the scan while it exists. For
    // example, "de-at" gives 3, while "DE-AT" gives 0 because the comparison keeps letter case.
    if (GCodeTable) {
        const auto it = GCodeTable->find(std::string(ACode));
        return it == GCodeTable->end() ? 0 : it->second;
    }
    for (const TLanguageCode& c : LanguageCodes)
        if (ACode == c.Code) return c.Id;
    return 0;
}

std::string LanguageIdToCode(int AId)
{
    for (const TLanguageCode& c : LanguageCodes)
        if (c.Id == AId) return c.Code;
    // Ids outside the table fall back to the first code rather than failing.
    return "en-us";
}

bool TKorvaneLanguageMap::TryGetValue(std::string_view ACode, std::string& AText) const
{
    const std::string* text = Find(ACode);
    if (!text) return false;
    AText = *text;
    return true;
}

void TKorvaneLanguageMap::FromXml(const TMz_XmlElement* ANode)
{
    if (!ANode) return;
    // The lock is held for the whole read because each branch below changes FPairs.
    std::lock_guard lock(Lock());
    // A multilingual element without children is an empty map written out.
    std::string type;
    // A childless element marked multilingual is what ToXml writes for an empty map, so it clears
    // the texts held instead of falling into the older form below.
    if (!ANode->nodes() && ANode->getAttribute("type", type) && type == "multilingual") {
        FPairs.clear();
        return;
    }
    if (!ANode->nodes()) {
        // The older form: one text, its language in an attribute of its own.
        std::string code;
        // The older form adds one text to those already held without clearing them; "id" is tried
        // before "lang".
        if (ANode->getAttribute("id", code) || ANode->getAttribute("lang", code))
            FPairs[code] = std::string(ANode->getRawValue());
        return;
    }
    // The child form replaces the whole map. Children that are not "lang", or have no "id", are
    // skipped.
    FPairs.clear();
    for (const TMz_XmlElement* child : *ANode->nodes()) {
        if (child->name() != "lang") continue;
        std::string code;
        if (!child->getAttribute("id", code)) continue;
        // Plain text, or CDATA sections (several where the text holds "]]>");
        // other children without a section carry no text.
        if (child->nodes() && !HasXmlCData(child)) continue;
        FPairs[code] = XmlText(child);
    }
}

TMz_XmlElement* TKorvaneLanguageMap::ToXml(const std::string& ATagName, bool ACreateTag, TMz_XmlElement* AParent)
{
    std::lock_guard lock(Lock());
    TMz_XmlElement* receiver = AParent;
    if (ACreateTag) {
        // With ACreateTag, the new element hangs under AParent, with no document when AParent is
        // nil. Without it, the texts go straight under AParent, which must then be non-null
        // because its document is asked for below.
        receiver = new TMz_XmlElement(AParent ? AParent->document() : nullptr, AParent, "", ATagName);
        receiver->setAttribute("type", "multilingual");
    }
    for (const auto& [code, text] : FPairs) {
        auto* lang = new TMz_XmlElement(receiver->document(), receiver, "", "lang");
        lang->setAttribute("id", code);
        // CDATA keeps markup characters in a text as they are.
        AddXmlCData(lang, text);
    }
    return receiver;
}

std::unique_ptr<TJSONValue> TKorvaneLanguageMap::ValueToJSON(const std::string& AText) const
{
    return std::make_unique<TJSONString>(AText);
}

bool TKorvaneLanguageMap::ValueFromJSON(const TJSONValue& AJSON, std::string& AText) const
{
    // A value that is not a string is refused, so FromJSON skips its pair.
    if (AJSON.Kind() != TJSONValue::TKind::String) return false;
    AText = AJSON.Value();
    return true;
}

namespace units {
void LanguageInitialize()
{
    // LanguageFinalize must come after this, and no lookup may run while the table is being built
    // or deleted.
    GCodeTable = new std::unordered_map<std::string, int>();
    for (const TLanguageCode& c : LanguageCodes) GCodeTable->emplace(c.Code, c.Id);
}
void LanguageFinalize()
{
    delete GCodeTable;
    GCodeTable = nullptr;
}
} // namespace units

} // namespace korvane
