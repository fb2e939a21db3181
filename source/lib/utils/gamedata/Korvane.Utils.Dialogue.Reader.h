#pragma once
// Reads XML dialogue files into dialogue systems. The input is hostile: a
// file that is not a dialogue file raises EKorvaneDialogueReaderException
// (or the XML parser's error), never a silent partial system; values that do
// not parse (positions, display times, iterations) are ignored as the format
// allows. What was read before a failure stays in the system.

#include <string>

#include "Platform.Classes.h"
#include "Platform.SysUtils.h"

namespace korvane {

class TStream;
class TKorvaneDialogueSystem;
class TMz_XmlElement;

class EKorvaneDialogueReaderException : public Exception { using Exception::Exception; };

class TKorvaneDialogueReader : public TObject {
public:
    TKorvaneDialogueReader() = default;
    std::string ClassName() const override { return "TKorvaneDialogueReader"; }
    // Parses the stream and appends its dialogues to ASystem; Id and Language
    // are replaced.
    void AddFromStream(TStream* AStream, TKorvaneDialogueSystem* ASystem);
    void AddFromFile(const std::string& AFileName, TKorvaneDialogueSystem* ASystem);
    // A new system without owner, filled from the stream; the caller owns it.
    TKorvaneDialogueSystem* LoadFromStream(TStream* AStream);
    TKorvaneDialogueSystem* LoadFromFile(const std::string& AFileName);

    // The element readers the walk uses, for callers that walk a tree
    // themselves. A character's parent must be a dialogue, an item's a
    // dialogue or an item; another parent raises.
    void ReadCharacter(const TMz_XmlElement* ANode, TPersistent* AParent);
    void ReadItem(const TMz_XmlElement* ANode, TPersistent* AParent);
};

} // namespace korvane
