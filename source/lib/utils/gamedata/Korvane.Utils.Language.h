#pragma once
// Texts in several languages, and the table of the language codes the game
// data knows.
//
// A language map holds one text per language code; codes compare with their
// letter case. Its pairs come out in the order of their codes, so the XML and
// JSON forms of a map are the same text from run to run.

#include <memory>
#include <string>
#include <string_view>

#include "Korvane.Utils.KeyedMap.h"

namespace korvane {

class TJSONValue;
class TMz_XmlElement;

// The id of a code of the table ("en-us" 0 ... "de-ch" 4); 0 for any other code.
int LanguageCodeToId(std::string_view ACode);
// The code of an id of the table; "en-us" for any other id.
std::string LanguageIdToCode(int AId);

class TKorvaneLanguageMap : public TKorvaneKeyedMap<std::string> {
    // The keyed map is shared code, not a class of the registry.
    KORVANE_CLASS(TKorvaneLanguageMap, TPersistent)
    TKorvaneLanguageMap() = default;

    // The texts from the XML form under ANode: either one "lang" child per
    // language (CDATA or plain text), or ANode's own text for its "id" or
    // "lang" attribute (added to the texts held). Under the map's lock.
    virtual void FromXml(const TMz_XmlElement* ANode);
    // Writes one "lang" element per text, each holding its text as CDATA,
    // under a new element ATagName of type "multilingual" (ACreateTag) or
    // directly under AParent; answers the element that holds them.
    virtual TMz_XmlElement* ToXml(const std::string& ATagName, bool ACreateTag, TMz_XmlElement* AParent);

    // The JSON form (see TKorvaneKeyedMap) holds texts; pairs whose value is
    // no text are skipped when read.

    // The text of ACode; false when there is none.
    bool TryGetValue(std::string_view ACode, std::string& AText) const;

protected:
    std::unique_ptr<TJSONValue> ValueToJSON(const std::string& AText) const override;
    bool ValueFromJSON(const TJSONValue& AJSON, std::string& AText) const override;
};

} // namespace korvane
