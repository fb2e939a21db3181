#pragma once
// What the dialogue system's units share: the kinds of items and events, the
// triggers of events and their text forms, the variable table, and the
// members that events of a dialogue file may call or set.
//
// A dialogue file is data: its method and property events name members of
// the objects they act on, so only members registered here for dialogue use
// are reached. Registering is the host's decision, class by class; a member
// registered for a class serves its descendants too. Names compare without
// letter case, like the class registry's.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Korvane.Utils.Parameters.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Classes.h"
#include "Platform.Rtti.h"

namespace korvane {

enum class TKorvaneDialogueItemKind : uint8_t { None, Question, Answer, Flow, Reference };
enum class TKorvaneDialogueEventKind : uint8_t {
    Text,
    Image,
    Audio,
    Video,
    Animation,
    Method,
    ObjProperty,
    Redirect,
    Timer,
    Misc
};
enum class TKorvaneDialogueEventTrigger : uint8_t { Undefined, OnBegin, OnEnd, OnTimeout };

KORVANE_ENUM_NAMES(TKorvaneDialogueItemKind, "None", "Question", "Answer", "Flow", "Reference");
KORVANE_ENUM_NAMES(TKorvaneDialogueEventKind, "Text", "Image", "Audio", "Video", "Animation", "Method",
                   "ObjProperty", "Redirect", "Timer", "Misc");
KORVANE_ENUM_NAMES(TKorvaneDialogueEventTrigger, "Undefined", "OnBegin", "OnEnd", "OnTimeout");

// The text forms of the dialogue file; reading ignores letter case and maps
// any other word to None, Misc and Undefined.
TKorvaneDialogueItemKind StrToDialogueItemKind(std::string_view AText);
std::string DialogueItemKindToStr(TKorvaneDialogueItemKind AKind);
TKorvaneDialogueEventKind StrToDialogueEventKind(std::string_view AText);
std::string DialogueEventKindToStr(TKorvaneDialogueEventKind AKind);
TKorvaneDialogueEventTrigger StrToDialogueEventTrigger(std::string_view AText);
std::string DialogueEventTriggerToStr(TKorvaneDialogueEventTrigger ATrigger);

// The objects a dialogue's events may name as their scope; not owned.
class TKorvaneDialogueVariables : public TPersistent {
    KORVANE_CLASS(TKorvaneDialogueVariables, TPersistent)
    using TPairs = std::map<std::string, TObject*, std::less<>>;

    TKorvaneDialogueVariables() = default;
    // Clears, then adds every pair of ASource (nil: stays empty).
    void Assign(const TPersistent* ASource) override;

    void AddOrSetValue(const std::string& AName, TObject* AObject) { FPairs[AName] = AObject; }
    // Raises EListError "Duplicates not allowed" for a name already present.
    void Add(const std::string& AName, TObject* AObject);
    void Remove(std::string_view AName);
    // The object, or nil.
    TObject* Find(std::string_view AName) const;
    void Clear() { FPairs.clear(); }
    int Count() const { return int(FPairs.size()); }
    const TPairs& Pairs() const { return FPairs; }

private:
    TPairs FPairs;
};

using TKorvaneDialogueParameters = TKorvaneParametersMap;

// A method a dialogue's events may call: it gets the event's parameter values
// as its arguments, in the order of their names.
using TKorvaneDialogueMethod = std::function<void(TObject& AInstance, const std::vector<TValue>& AArguments)>;

// Lets dialogue events set the property AName of AClass (and its
// descendants). Raises EArgumentException when the class has no writable
// property of that name.
void RegisterDialogueProperty(TClass AClass, const std::string& AName);
// Lets dialogue events call AMethod under AName on AClass (and its descendants).
void RegisterDialogueMethod(TClass AClass, const std::string& AName, TKorvaneDialogueMethod AMethod);
// Takes back everything registered for AClass itself.
void UnregisterDialogueMembers(TClass AClass);

// Whether the property AName of AObject's class is registered for dialogue use.
bool IsDialogueProperty(const TObject* AObject, std::string_view AName);
// The method AName registered for AObject's class, or nil.
const TKorvaneDialogueMethod* FindDialogueMethod(const TObject* AObject, std::string_view AName);

// Sets the property AName of AObject to AValue when it is registered for
// dialogue use; raises Exception "property \"%s\" of %s is not registered for
// dialogue use" otherwise. A value the property cannot take raises the
// platform's conversion error.
void SetObjectProperty(TObject* AObject, std::string_view AName, const TValue& AValue);
// Calls the method AName of AObject with AArguments when it is registered for
// dialogue use; raises Exception "method \"%s\" of %s is not registered for
// dialogue use" otherwise.
void CallObjectMethod(TObject* AObject, std::string_view AName, const std::vector<TValue>& AArguments);

} // namespace korvane
