#pragma once
// Texts in several languages, and the table of the language codes the game
// data knows.
//
// A language map holds one text per language code; codes compare with their
// letter case. Its pairs come out in the order of their codes, so the XML and
// JSON forms of a map are the same text from run to run.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "Platform.Classes.h"
#include "Platform.Threads.h"

namespace korvane {

class TJSONObject;
class TMz_XmlElement;

// The id of a code of the table ("en-us" 0 ... "de-ch" 4); 0 for any other code.
int LanguageCodeToId(std::string_view ACode);
// The code of an id of the table; "en-us" for any other id.
std::string LanguageIdToCode(int AId);

class TKorvaneLanguageMap : public TPersistent {
    KORVANE_CLASS(TKorvaneLanguageMap, TPersistent)
    using TPairs = std::map<std::string, std::string, std::less<>>;

    TKorvaneLanguageMap() = default;

    // The texts from the XML form under ANode: either one "lang" child per
    // language (CDATA or plain text), or ANode's own text for its "id" or
    // "lang" attribute (added to the texts held). Under the map's lock.
    virtual void FromXml(const TMz_XmlElement* ANode);
    // Writes one "lang" element per text, each holding its text as CDATA,
    // under a new element ATagName of type "multilingual" (ACreateTag) or
    // directly under AParent; answers the element that holds them.
    virtual TMz_XmlElement* ToXml(const std::string& ATagName, bool ACreateTag, TMz_XmlElement* AParent);
    // Empties the map, then copies every pair of ASource (nil: stays empty).
    void Assign(const TPersistent* ASource) override;

    // {"Values": [{"Key": code, "Value": text}, ...]}; the caller owns it.
    std::unique_ptr<TJSONObject> ToJSON() const;
    // Empties the map and reads the JSON form; elements of other shapes are
    // skipped, a nil object leaves the map empty.
    void FromJSON(const TJSONObject* AData);
    // The JSON form as text (how forms store the map), and the map read from
    // such a text (emptied first; a text that is no JSON object raises
    // EJSONParseException and leaves the map empty).
    std::string JSONText() const;
    void SetJSONText(std::string_view AText);

    const TPairs& Pairs() const { return FPairs; }
    int Count() const { return int(FPairs.size()); }
    // The text of ACode; false when there is none.
    bool TryGetValue(std::string_view ACode, std::string& AText) const;
    void AddOrSetValue(const std::string& ACode, const std::string& AText) { FPairs[ACode] = AText; }
    void Remove(std::string_view ACode);
    void Clear() { FPairs.clear(); }

    TMonitor& Lock() const { return FLock; }

private:
    TPairs FPairs;
    mutable TMonitor FLock;
};

namespace units {
void LanguageInitialize();
void LanguageFinalize();
} // namespace units

} // namespace korvane
