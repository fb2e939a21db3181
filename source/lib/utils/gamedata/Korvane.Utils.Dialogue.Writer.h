#pragma once
// Writes a dialogue system as an XML dialogue file: root "dialogues", one
// "dialogue" per dialogue with its characters and its nested items, texts,
// events and parameters; indented, positions and numbers in the "en-US" form.

#include <string>

#include "Platform.Classes.h"
#include "Platform.SysUtils.h"

namespace korvane {

class TStream;
class TKorvaneDialogueSystem;

class TKorvaneDialogueWriter : public TObject {
public:
    TKorvaneDialogueWriter();
    std::string ClassName() const override { return "TKorvaneDialogueWriter"; }
    // Nothing when either is nil.
    void SaveToStream(TKorvaneDialogueSystem* ASystem, TStream* AStream);
    // Creates or replaces the file once the whole text is made (a failed
    // save leaves it as it was); nothing for a nil system.
    void SaveToFile(TKorvaneDialogueSystem* ASystem, const std::string& AFileName);

private:
    TFormatSettings FFormat;
};

// A position's text in the file: x and y joined by ";".
std::string DialoguePositionText(float AX, float AY);

} // namespace korvane
