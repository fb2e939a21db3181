/*
 * Converts the dialogue enums to and from the words of the dialogue file. It keeps the table that
 * maps names to objects. It also holds a per-class registry of the properties and methods that
 * dialogue events may set or call. The registry is one heap map: DialogueTypesInitialize creates
 * it and DialogueTypesFinalize deletes it. Registering outside that window raises
 * EInvalidOperation, while lookups and unregistering then just find nothing. SetObjectProperty and
 * CallObjectMethod look up the lower-cased name on the object's class and then its ancestors, and
 * raise when no class in that chain registered it.
 */
#include "Korvane.Utils.Dialogue.Types.h"

#include <memory>

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueVariables, "Korvane.Utils.Dialogue.Types")

namespace {

// The order of each table follows its enum, so a word's index is the enum's number; note that the
// event table says "property" where the enum says ObjProperty.
constexpr const char* ItemKindWords[] = {"none", "question", "answer", "flow", "reference"};
constexpr const char* EventKindWords[] = {"text",     "image",    "audio", "video", "animation",
                                          "method",   "property", "redirect", "timer", "misc"};
constexpr const char* TriggerWords[] = {"undefined", "onBegin", "onEnd", "onTimeout"};

// The index of the word that equals the lower-cased text, in [AFirst, ALast); else ADefault.
template <size_t N>
int WordIndex(std::string_view AText, const char* const (&AWords)[N], int AFirst, int ALast, int ADefault)
{
    // Table words are lower-cased as well, so "onBegin" matches "ONBEGIN" and "onbegin" alike.
    const std::string lower = LowerCase(AText);
    // The i < N bound keeps the search inside the table even when ALast exceeds its size.
    for (int i = AFirst; i < ALast && i < int(N); ++i)
        if (lower == LowerCase(AWords[i])) return i;
    return ADefault;
}

// The members registered for dialogue use, per class.
struct TDialogueMembers {
    std::map<std::string, bool> Properties; // lower-cased names
    std::map<std::string, TKorvaneDialogueMethod> Methods;
};
// Null outside the Initialize/Finalize window. Each class's entry holds only what was registered
// for that class itself.
std::map<TClass, TDialogueMembers>* GMembers = nullptr;

// Only the registering functions use this, so registering out of order raises instead of creating
// the map.
std::map<TClass, TDialogueMembers>& Members()
{
    if (!GMembers) throw EInvalidOperation("the dialogue units are not initialized");
    return *GMembers;
}

// The members of AClass or of its nearest ancestor that registered the name.
template <typename F>
auto FindMember(const TObject* AObject, F&& ALookup) -> decltype(ALookup(std::declval<TDialogueMembers&>()))
{
    if (!AObject || !GMembers) return nullptr;
    // Walks from the object's own class through ClassParent until null, skipping classes without
    // an entry; the first class that has the name wins, so a descendant's registration shadows an
    // ancestor's.
    for (TClass c = AObject->ClassType(); c; c = c->ClassParent()) {
        const auto it = GMembers->find(c);
        if (it == GMembers->end()) continue;
        if (auto found = ALookup(it->second)) return found;
    }
    return nullptr;
}

} // namespace

TKorvaneDialogueItemKind StrToDialogueItemKind(std::string_view AText)
{
    // The search starts at 1, so "none" never matches; it and any unknown word both fall to None
    // (0). For example, "Answer" gives 2.
    return TKorvaneDialogueItemKind(WordIndex(AText, ItemKindWords, 1, 5, 0));
}

std::string DialogueItemKindToStr(TKorvaneDialogueItemKind AKind)
{
    const auto i = size_t(AKind);
    // A value outside the table writes "none" instead of indexing past it.
    return i < std::size(ItemKindWords) ? ItemKindWords[i] : "none";
}

TKorvaneDialogueEventKind StrToDialogueEventKind(std::string_view AText)
{
    // The search covers 0..8 and defaults to 9, so "misc" arrives through the default; "Property"
    // gives 6, ObjProperty.
    return TKorvaneDialogueEventKind(WordIndex(AText, EventKindWords, 0, 9, 9));
}

std::string DialogueEventKindToStr(TKorvaneDialogueEventKind AKind)
{
    const auto i = size_t(AKind);
    return i < std::size(EventKindWords) ? EventKindWords[i] : "misc";
}

TKorvaneDialogueEventTrigger StrToDialogueEventTrigger(std::string_view AText)
{
    // As with item kinds, "undefined" comes only from the default; "OnTimeout" gives 3.
    return TKorvaneDialogueEventTrigger(WordIndex(AText, TriggerWords, 1, 4, 0));
}

std::string DialogueEventTriggerToStr(TKorvaneDialogueEventTrigger ATrigger)
{
    const auto i = size_t(ATrigger);
    return i < std::size(TriggerWords) ? TriggerWords[i] : "undefined";
}

// ---------------------------------------------------------------- variables

void TKorvaneDialogueVariables::Assign(const TPersistent* ASource)
{
    const auto* source = dynamic_cast<const TKorvaneDialogueVariables*>(ASource);
    // A source of another TPersistent kind goes to the base class; a null source falls through and
    // leaves the table empty.
    if (ASource && !source) {
        inherited::Assign(ASource);
        return;
    }
    // Returning before the clear matters, because clearing would first empty the very map being
    // copied.
    if (source == this) return;
    FPairs.clear();
    if (source) FPairs = source->FPairs;
}

void TKorvaneDialogueVariables::Add(const std::string& AName, TObject* AObject)
{
    // emplace leaves an existing entry untouched and reports false, which becomes the duplicate
    // error; AddOrSetValue overwrites instead.
    if (!FPairs.emplace(AName, AObject).second) throw EListError("Duplicates not allowed");
}

void TKorvaneDialogueVariables::Remove(std::string_view AName)
{
    // The std::less<> comparator lets a string_view find a key without building a std::string; an
    // absent name is ignored.
    const auto it = FPairs.find(AName);
    if (it != FPairs.end()) FPairs.erase(it);
}

TObject* TKorvaneDialogueVariables::Find(std::string_view AName) const
{
    const auto it = FPairs.find(AName);
    return it == FPairs.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- members for dialogue use

void RegisterDialogueProperty(TClass AClass, const std::string& AName)
{
    if (!AClass) throw EArgumentException("AClass");
    // Existence and writability are checked at registration, so SetObjectProperty later only needs
    // the registry check.
    const TPropertyInfo* info = AClass->FindProperty(AName);
    if (!info || info->IsReadOnly())
        throw EArgumentException(Format("%s has no writable property \"%s\"", AClass->ClassName(), AName));
    // Keys are lower-cased so that lookups in any letter case match; registering the same name
    // again changes nothing.
    Members()[AClass].Properties[LowerCase(AName)] = true;
}

void RegisterDialogueMethod(TClass AClass, const std::string& AName, TKorvaneDialogueMethod AMethod)
{
    if (!AClass) throw EArgumentException("AClass");
    if (!AMethod) throw EArgumentException("AMethod");
    // A second registration under the same class and name replaces the earlier method.
    Members()[AClass].Methods[LowerCase(AName)] = std::move(AMethod);
}

void UnregisterDialogueMembers(TClass AClass)
{
    // Only AClass's own entry is dropped; descendants keep theirs. Before initialization or after
    // finalization this does nothing.
    if (GMembers) GMembers->erase(AClass);
}

bool IsDialogueProperty(const TObject* AObject, std::string_view AName)
{
    const std::string key = LowerCase(AName);
    // The stored bool is never read; a non-null pointer only signals that the name was found.
    return FindMember(AObject, [&](TDialogueMembers& m) -> const bool* {
               const auto it = m.Properties.find(key);
               return it == m.Properties.end() ? nullptr : &it->second;
           }) != nullptr;
}

const TKorvaneDialogueMethod* FindDialogueMethod(const TObject* AObject, std::string_view AName)
{
    const std::string key = LowerCase(AName);
    // The pointer points into the registry map, so it stays valid only until that class's entry is
    // unregistered or the units are finalized.
    return FindMember(AObject, [&](TDialogueMembers& m) -> const TKorvaneDialogueMethod* {
        const auto it = m.Methods.find(key);
        return it == m.Methods.end() ? nullptr : &it->second;
    });
}

void SetObjectProperty(TObject* AObject, std::string_view AName, const TValue& AValue)
{
    if (!AObject) return;
    if (!IsDialogueProperty(AObject, AName))
        throw Exception(Format("property \"%s\" of %s is not registered for dialogue use", std::string(AName),
                               AObject->ClassName()));
    // The registry may match through an ancestor, while FindProperty runs on the object's own
    // class; when it returns null, nothing is set.
    if (const TPropertyInfo* info = AObject->ClassType()->FindProperty(AName)) info->SetValue(AObject, AValue);
}

void CallObjectMethod(TObject* AObject, std::string_view AName, const std::vector<TValue>& AArguments)
{
    if (!AObject) return;
    // Arguments pass through unchanged; checking their count or types is left to the registered
    // method.
    const TKorvaneDialogueMethod* method = FindDialogueMethod(AObject, AName);
    if (!method)
        throw Exception(Format("method \"%s\" of %s is not registered for dialogue use", std::string(AName),
                               AObject->ClassName()));
    (*method)(*AObject, AArguments);
}

namespace units {
// Must run before any Register call.
void DialogueTypesInitialize() { GMembers = new std::map<TClass, TDialogueMembers>(); }
void DialogueTypesFinalize()
{
    // Drops every registration at once.
    delete GMembers;
    GMembers = nullptr;
}
} // namespace units

} // namespace korvane
