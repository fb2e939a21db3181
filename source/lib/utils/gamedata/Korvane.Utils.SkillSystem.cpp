/*
 * Holds a tree of skills. A skill system component owns a collection of groups, each group owns a
 * collection of skills, and every skill is itself a group with sub-skills, so the tree nests
 * through TKorvaneSkillGroup. Each entity reads and writes its own XML element: attributes for
 * GUID, id, state and position, and child elements for names and skill values. The system wraps
 * the tree and the pending leveling processes in one "skillsystem" document. Leveling runs on a
 * TKorvaneSkillProcessThread: each pass starts new processes and collects the elapsed ones under a
 * list lock, then applies them on the main thread through Synchronize. Skills and the thread share
 * a TKorvaneSkillLevelingLink, so a skill that is destroyed can pull its processes out of a thread
 * that may already be gone.
 */
#include "Korvane.Utils.SkillSystem.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>

#include "Korvane.Utils.XmlValues.h"
#include "Korvane.Xml.Document.h"
#include "Platform.ClassRegistry.h"
#include "Platform.FileSaving.h"
#include "Platform.Streams.h"

namespace korvane {

namespace {

// Positions are written and read in the "en-US" format whatever the
// document's format is; the unit's start-up makes it.
TFormatSettings* GSkillNumberFormat = nullptr;

// Enters GUID -> skill for every skill of AGroup at any depth, depth first
// in order; a GUID already entered keeps its skill.
void IndexSkills(const TKorvaneSkillGroup* AGroup, std::map<std::string, TKorvaneSkill*>& AIndex)
{
    // Depth-first walk with an explicit stack of collections and of the next index in each, so no
    // recursion is needed however deep the skills nest.
    std::vector<const TKorvaneSkillCollection*> work{AGroup->Skills()};
    std::vector<int> next{0};
    while (!work.empty()) {
        const TKorvaneSkillCollection* skills = work.back();
        // The index is taken and advanced before the check, so a collection is popped on the pass
        // after its last item.
        const int i = next.back()++;
        if (i >= skills->Count()) {
            work.pop_back();
            next.pop_back();
            continue;
        }
        TKorvaneSkill* skill = skills->Items(i);
        AIndex.emplace(GUIDToString(skill->GUID()), skill);
        // The skill is entered before its sub-skills are pushed, which gives pre-order: a parent
        // comes before its children.
        work.push_back(skill->Skills());
        next.push_back(0);
    }
}

const TFormatSettings& NumberFormat()
{
    static const TFormatSettings fallback;
    // Before SkillSystemInitialize or after SkillSystemFinalize, positions use a
    // default-constructed TFormatSettings.
    return GSkillNumberFormat ? *GSkillNumberFormat : fallback;
}

int RandomBelow(int ALimit)
{
    // There is one engine per thread, seeded once. ALimit must be at least 1 for the range
    // 0..ALimit-1 to exist.
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, ALimit - 1)(engine);
}

std::string GeneratedName(const char* APrefix, char ASeparator)
{
    // For example, prefix "Skill" with '-' gives names such as "Skill-427", with a number from 0
    // to 9999.
    return std::string(APrefix) + ASeparator + std::to_string(RandomBelow(10000));
}

// Doubles beyond the float range become its largest value of that sign, so
// that every value stored is finite and written as a number that reads back.
float ClampToFloat(double AValue)
{
    // NaN has no order for clamp to use, so it becomes 0.
    if (std::isnan(AValue)) return 0.0f;
    // For example, 1e300 becomes FLT_MAX and -1e300 becomes -FLT_MAX; infinities are clamped the
    // same way.
    return float(std::clamp(AValue, -double(FLT_MAX), double(FLT_MAX)));
}

// Keeps a 64-bit time difference within the 32-bit "progress" attribute.
int32_t ClampToInt32(int64_t AValue) { return int32_t(std::clamp<int64_t>(AValue, INT32_MIN, INT32_MAX)); }

std::string PositionText(const TPointF& APosition)
{
    // For example, (1.5, -2) is written as "1.5;-2", with a point as the decimal separator.
    return FloatToStr(double(APosition.X), NumberFormat()) + ";" + FloatToStr(double(APosition.Y), NumberFormat());
}

// "x;y"; anything but two parts gives (0, 0), a part that does not parse 0.
TPointF ParsePosition(std::string_view AText)
{
    const size_t split = AText.find(';');
    // For example, "12" and "1;2;3" both give (0, 0), while "abc;4" gives (0, 4).
    if (split == std::string_view::npos || AText.find(';', split + 1) != std::string_view::npos) return {};
    auto part = [](std::string_view s) {
        double v = 0;
        return TryStrToFloat(s, v, NumberFormat()) ? ClampToFloat(v) : 0.0f;
    };
    return {part(AText.substr(0, split)), part(AText.substr(split + 1))};
}

bool HasAttribute(const TMz_XmlElement* ANode, std::string_view AName)
{
    return ANode->attributes().Find(AName) != nullptr;
}

TMz_XmlElement* AddSkillElement(TMz_XmlElement* AParent, std::string_view AName)
{
    return new TMz_XmlElement(AParent->document(), AParent, "", AName);
}

TMz_XmlElement* AddValueElement(TMz_XmlElement* AParent, std::string_view AName, const TMz_XmlValue& AValue)
{
    TMz_XmlElement* e = AddSkillElement(AParent, AName);
    SetXmlElementValue(e, AValue);
    return e;
}

// The names as a "name" element marked multilingual: one "lang" element per
// code holding the text in CDATA sections.
void WriteNames(const std::map<std::string, std::string>& ANames, TMz_XmlElement* AParent)
{
    TMz_XmlElement* names = AddSkillElement(AParent, "name");
    names->setAttribute_raw("type", "multilingual");
    for (const auto& [code, text] : ANames) {
        TMz_XmlElement* lang = AddSkillElement(names, "lang");
        lang->setAttribute_raw("id", code);
        AddXmlCData(lang, text);
    }
}

// Reads both forms of a "name" element: "lang" children (CDATA sections or
// plain text each), or the older form of one text with an "id" or "lang"
// attribute naming its language. A multilingual element without children
// is the names written empty, and reads as empty.
void ReadNames(const TMz_XmlElement* ANode, std::map<std::string, std::string>& ANames)
{
    // The older form further down adds to the names held; only this marked empty form and the
    // child form clear them.
    if (!ANode->nodes() && HasAttribute(ANode, "type") && ANode->attribute_raw("type") == "multilingual") {
        ANames.clear();
        return;
    }
    if (!ANode->nodes()) {
        const std::string text(ANode->getRawValue());
        if (HasAttribute(ANode, "id")) ANames[ANode->attribute_raw("id")] = text;
        else if (HasAttribute(ANode, "lang")) ANames[ANode->attribute_raw("lang")] = text;
        return;
    }
    ANames.clear();
    for (const TMz_XmlElement* lang : *ANode->nodes()) {
        // Only nodes of kind mzDefault named "lang" and carrying an "id" count; every other node
        // is passed over.
        if (lang->kind() != mzDefault || lang->name() != "lang" || !HasAttribute(lang, "id")) continue;
        const std::string code = lang->attribute_raw("id");
        if (lang->nodes() && !HasXmlCData(lang)) continue;
        ANames[code] = XmlText(lang);
    }
}

std::string LowerName(const TMz_XmlElement* ANode) { return LowerCase(std::string(ANode->name())); }

int32_t IntegerOf(const TMz_XmlElement* ANode) { return ANode->value().AsInteger(); }
// A float written with an exponent and no decimal point ("1E20") reads as
// text in the document model: it is parsed here, so that every value written reads back.
float FloatOf(const TMz_XmlElement* ANode)
{
    const TMz_XmlValue value = ANode->value();
    // A value the document model has already typed as a number goes through ClampToFloat, so a
    // double beyond float range is stored as ±FLT_MAX.
    if (value.Kind() != TMz_XmlValue::vkString) return ClampToFloat(value.AsDouble());
    double parsed = 0;
    if (!TryStrToFloat(value.AsString(), parsed, NumberFormat()))
        throw EConvertError("invalid number \"" + value.AsString() + "\" in \"" + std::string(ANode->name()) + "\"");
    return ClampToFloat(parsed);
}

} // namespace

std::string SkillLanguageIdToCode(int32_t AId)
{
    static const char* const codes[] = {"en-us", "en-uk", "de-de", "de-at", "de-ch"};
    // The same five codes, in the same order and with the same fallback as LanguageIdToCode, but
    // found by index with a bounds check.
    return AId >= 0 && AId < int32_t(std::size(codes)) ? codes[AId] : "en-us";
}

// ---------------------------------------------------------------- TKorvaneCustomSkillEntity

TClass TKorvaneCustomSkillEntity::StaticClass()
{
    using T = TKorvaneCustomSkillEntity;
    // These are the properties the class registry streams for every entity, with their defaults.
    // GUID, id and names are not among them.
    static const TClassInfo<T> info("Korvane.Utils.SkillSystem", [](auto& c) {
        c.Property("Enabled", &T::Enabled, &T::SetEnabled, TValue::From(true));
        c.Property("Icon", &T::Icon, &T::SetIcon, TValue::From(int32_t(-1)));
        c.Property("Position", &T::Position, &T::SetPosition, TValue::From(TPointF()));
    });
    return &info;
}

// Every new entity gets a fresh GUID; FromXml or Assign may replace it later.
TKorvaneCustomSkillEntity::TKorvaneCustomSkillEntity(TCollection* ACollection)
    : TCollectionItem(ACollection), FGUID(CreateGUID())
{
}

std::string TKorvaneCustomSkillEntity::CurrentLanguage() const
{
    const TKorvaneSkillSystem* system = GetSkillSystem();
    // An entity with no system, for example one not placed in a tree, keeps its names under
    // "en-us".
    return system ? system->GetCurrentLanguageId() : SkillLanguageIdToCode(0);
}

std::string TKorvaneCustomSkillEntity::GetName() const { return GetNames(CurrentLanguage()); }

void TKorvaneCustomSkillEntity::SetName(const std::string& AValue) { SetNames(CurrentLanguage(), AValue); }

std::string TKorvaneCustomSkillEntity::GetNames(const std::string& ALanguage) const
{
    const auto it = FNames.find(ALanguage);
    return it == FNames.end() ? std::string() : it->second;
}

void TKorvaneCustomSkillEntity::SetNames(const std::string& ALanguage, const std::string& AValue)
{
    // An empty name removes the language, so the map holds only non-empty names and an absent name
    // reads as empty.
    if (AValue.empty()) FNames.erase(ALanguage);
    else FNames[ALanguage] = AValue;
}

TKorvaneSkillSystem* TKorvaneCustomSkillEntity::GetSkillSystem() const
{
    // The system is found by climbing: the collection asks its owner, which is either the system
    // or a parent entity that climbs further.
    const auto* collection = dynamic_cast<const TKorvaneCustomSkillCollection*>(Collection());
    return collection ? collection->GetSkillSystem() : nullptr;
}

void TKorvaneCustomSkillEntity::FromXml(const TMz_XmlElement* ANode)
{
    // An attribute missing from the node leaves its field as it is, so a freshly added entity
    // keeps its generated GUID and id.
    if (HasAttribute(ANode, "guid")) FGUID = StringToGUID(ANode->attribute_raw("guid"));
    if (HasAttribute(ANode, "id")) FId = ANode->attribute_raw("id");
    ANode->getAttribute("enabled", FEnabled);
    ANode->getAttribute("icon", FIcon);
    if (HasAttribute(ANode, "position")) FPosition = ParsePosition(ANode->attribute_raw("position"));
    // Each child of kind mzDefault goes to ReadElement, which each subclass extends for the
    // elements it knows.
    if (ANode->nodes())
        for (const TMz_XmlElement* child : *ANode->nodes())
            if (child->kind() == mzDefault) ReadElement(child);
}

void TKorvaneCustomSkillEntity::ReadElement(const TMz_XmlElement* ANode)
{
    if (LowerName(ANode) == "name") ReadNames(ANode, FNames);
}

TMz_XmlElement* TKorvaneCustomSkillEntity::ToXml(TMz_XmlElement* AParent) const
{
    TMz_XmlElement* e = AddSkillElement(AParent, GetIdentifier());
    e->setAttribute_raw("guid", GUIDToString(FGUID));
    e->setAttribute_raw("id", FId);
    e->addAttribute("enabled", FEnabled);
    e->addAttribute("icon", FIcon);
    e->setAttribute_raw("position", PositionText(FPosition));
    WriteNames(FNames, e);
    return e;
}

void TKorvaneCustomSkillEntity::Assign(const TPersistent* Source)
{
    const auto* src = dynamic_cast<const TKorvaneCustomSkillEntity*>(Source);
    // A source of another class goes to TCollectionItem::Assign.
    if (!src) {
        TCollectionItem::Assign(Source);
        return;
    }
    // The GUID is copied as well, so after Assign two entities can carry the same GUID, and
    // lookups by GUID then answer the first one found.
    FGUID = src->FGUID;
    FId = src->FId;
    FEnabled = src->FEnabled;
    FNames = src->FNames;
    FIcon = src->FIcon;
    FPosition = src->FPosition;
}

// ---------------------------------------------------------------- collections

KORVANE_IMPLEMENT_CLASS(TKorvaneCustomSkillCollection, "Korvane.Utils.SkillSystem")
KORVANE_IMPLEMENT_CLASS(TKorvaneSkillCollection, "Korvane.Utils.SkillSystem")
KORVANE_IMPLEMENT_CLASS(TKorvaneSkillGroupCollection, "Korvane.Utils.SkillSystem")

TKorvaneSkillSystem* TKorvaneCustomSkillCollection::GetSkillSystem() const
{
    TPersistent* owner = GetOwner();
    if (auto* system = dynamic_cast<TKorvaneSkillSystem*>(owner)) return system;
    // A parent entity climbs on through its own collection, until a collection owned by the system
    // is reached.
    if (auto* entity = dynamic_cast<TKorvaneCustomSkillEntity*>(owner)) return entity->GetSkillSystem();
    return nullptr;
}

TKorvaneCustomSkillEntity* TKorvaneCustomSkillCollection::Entity(int AIndex) const
{
    return static_cast<TKorvaneCustomSkillEntity*>(TCollection::Items(AIndex));
}

void TKorvaneCustomSkillCollection::FromXml(const TMz_XmlElement* ANode)
{
    if (!ANode->nodes()) return;
    for (const TMz_XmlElement* child : *ANode->nodes())
        if (child->kind() == mzDefault) static_cast<TKorvaneCustomSkillEntity*>(Add())->FromXml(child);
}

TMz_XmlElement* TKorvaneCustomSkillCollection::ToXml(const std::string& ATagName, TMz_XmlElement* AParent) const
{
    TMz_XmlElement* e = AddSkillElement(AParent, ATagName);
    for (int i = 0; i < Count(); ++i) Entity(i)->ToXml(e);
    return e;
}

namespace {

// The entities of ACollection and of their skills, depth first in order.
void EntitiesOf(const TKorvaneCustomSkillCollection* ACollection, std::vector<TKorvaneCustomSkillEntity*>& AEntities)
{
    for (int i = 0; i < ACollection->Count(); ++i) {
        TKorvaneCustomSkillEntity* entity = ACollection->Entity(i);
        AEntities.push_back(entity);
        // Skills derive from groups, so this cast succeeds for both groups and skills and takes in
        // every sub-skill.
        if (const auto* group = dynamic_cast<const TKorvaneSkillGroup*>(entity)) EntitiesOf(group->Skills(), AEntities);
    }
}

int SkillCount(const TKorvaneCustomSkillEntity* AEntity)
{
    const auto* group = dynamic_cast<const TKorvaneSkillGroup*>(AEntity);
    return group ? group->Skills()->Count() : 0;
}

} // namespace

// Snapshots what the streamed properties do not carry: each entity's GUID, id and names, and the
// system's leveling processes. Entities are recorded by their place in depth-first order. The
// answer is a callable that writes all of this back after the tree has been read again. An empty
// tree answers an empty function.
std::function<void()> TKorvaneCustomSkillCollection::KeepBeyondFormData()
{
    struct TEntity {
        TGUID GUID;
        std::string Id;
        std::map<std::string, std::string> Names;
        int Skills; // how many skills it has, to check the places given back
    };
    struct TProcess {
        size_t Skill;
        std::optional<size_t> Destination;
        int32_t TotalTime, ToLevel;
        float NewValue;
        bool Started;
        int64_t StartTime;
    };
    std::vector<TKorvaneCustomSkillEntity*> entities;
    EntitiesOf(this, entities);
    if (entities.empty()) return {};
    std::vector<TEntity> kept;
    std::map<const TKorvaneCustomSkillEntity*, size_t> place;
    for (const TKorvaneCustomSkillEntity* e : entities) {
        place.emplace(e, kept.size());
        // An entity's index in kept is its depth-first place; processes are reattached through
        // these places.
        kept.push_back({e->FGUID, e->FId, e->FNames, SkillCount(e)});
    }
    std::vector<TProcess> processes;
    TKorvaneSkillSystem* system = GetSkillSystem();
    if (system && system->Leveling())
        system->Leveling()->ForEachProcess([&](const TKorvaneSkillProcess& AProcess) {
            const auto skill = place.find(AProcess.Skill());
            const auto destination = place.find(AProcess.Destination());
            // A process whose skill, or whose destination, lies outside this collection's tree is
            // not kept.
            if (skill == place.end() || (AProcess.Destination() && destination == place.end())) return;
            processes.push_back({skill->second,
                                 AProcess.Destination() ? std::optional<size_t>(destination->second) : std::nullopt,
                                 AProcess.TotalTime(), AProcess.ToLevel(), AProcess.NewValue(), AProcess.IsStarted(),
                                 AProcess.StartTime()});
        });
    // The callable captures this, so it must run while the collection still exists.
    return [this, kept = std::move(kept), processes = std::move(processes)] {
        std::vector<TKorvaneCustomSkillEntity*> now;
        EntitiesOf(this, now);
        // Items read back in other places get nothing.
        if (now.size() != kept.size()) return;
        // A differing sub-skill count anywhere also means the shape has changed, and then nothing
        // is restored.
        for (size_t i = 0; i < now.size(); ++i)
            if (SkillCount(now[i]) != kept[i].Skills) return;
        for (size_t i = 0; i < now.size(); ++i) {
            now[i]->FGUID = kept[i].GUID;
            now[i]->FId = kept[i].Id;
            now[i]->FNames = kept[i].Names;
        }
        TKorvaneSkillSystem* system = GetSkillSystem();
        if (!system || !system->Leveling()) return;
        for (const TProcess& p : processes) {
            // A place that now holds a group rather than a skill drops that process.
            auto* skill = dynamic_cast<TKorvaneSkill*>(now[p.Skill]);
            auto* destination = p.Destination ? dynamic_cast<TKorvaneSkill*>(now[*p.Destination]) : nullptr;
            if (!skill || (p.Destination && !destination)) continue;
            TOwned<TKorvaneSkillProcess> process(
                new TKorvaneSkillProcess(skill, destination, p.TotalTime, p.ToLevel, p.NewValue));
            // A started process keeps its original start time, so the time already spent carries
            // over into the new process.
            if (p.Started) process->Start(p.StartTime);
            // The thread takes ownership, and release keeps TOwned from freeing the process as
            // well.
            system->Leveling()->AddProcess(process.release());
        }
    };
}

TKorvaneSkillCollection::TKorvaneSkillCollection(TKorvaneSkillGroup* AOwner)
    : TKorvaneCustomSkillCollection(AOwner, TKorvaneSkill::StaticClass())
{
}

TKorvaneSkill* TKorvaneSkillCollection::Items(int AIndex) const
{
    return static_cast<TKorvaneSkill*>(TCollection::Items(AIndex));
}

TKorvaneSkillGroup* TKorvaneSkillCollection::GetGroup() const
{
    return dynamic_cast<TKorvaneSkillGroup*>(GetOwner());
}

TKorvaneSkillGroupCollection::TKorvaneSkillGroupCollection(TKorvaneSkillSystem* AOwner)
    : TKorvaneCustomSkillCollection(AOwner, TKorvaneSkillGroup::StaticClass())
{
}

TKorvaneSkillGroup* TKorvaneSkillGroupCollection::Items(int AIndex) const
{
    return static_cast<TKorvaneSkillGroup*>(TCollection::Items(AIndex));
}

// ---------------------------------------------------------------- TKorvaneSkillGroup

TClass TKorvaneSkillGroup::StaticClass()
{
    using T = TKorvaneSkillGroup;
    // A group streams only its collection of skills; its entity properties come from the
    // registration above.
    static const TClassInfo<T> info("Korvane.Utils.SkillSystem", [](auto& c) { c.Property("Skills", &T::Skills); });
    return &info;
}

TKorvaneSkillGroup::TKorvaneSkillGroup(TCollection* ACollection) : TKorvaneSkillGroup(ACollection, "Group") {}

TKorvaneSkillGroup::TKorvaneSkillGroup(TCollection* ACollection, const char* ANamePrefix)
    : TKorvaneCustomSkillEntity(ACollection), FSkills(new TKorvaneSkillCollection(this))
{
    // The id and name start out equal, for example "Group-17"; the name is stored under
    // CurrentLanguage().
    const std::string name = GeneratedName(ANamePrefix, '-');
    SetId(name);
    SetName(name);
}

TKorvaneSkill* TKorvaneSkillGroup::AddSkill() { return static_cast<TKorvaneSkill*>(FSkills->Add()); }

TKorvaneSkill* TKorvaneSkillGroup::FindSkillByName(const std::string& ASkillName) const
{
    // Only direct sub-skills are searched, by id with letter case kept; the first match wins.
    for (int i = 0; i < FSkills->Count(); ++i)
        if (FSkills->Items(i)->Id() == ASkillName) return FSkills->Items(i);
    return nullptr;
}

TKorvaneSkill* TKorvaneSkillGroup::FindSkillByGUID(const TGUID& AGUID) const
{
    // Only direct sub-skills are searched here; the system's lookup builds on this.
    for (int i = 0; i < FSkills->Count(); ++i)
        if (FSkills->Items(i)->GUID() == AGUID) return FSkills->Items(i);
    return nullptr;
}

void TKorvaneSkillGroup::GetActivatedSkills(std::map<std::string, TKorvaneSkill*>& AMap) const
{
    // Only direct skills are collected, and a later skill with the same id replaces an earlier one
    // in AMap.
    for (int i = 0; i < FSkills->Count(); ++i)
        if (TKorvaneSkill* s = FSkills->Items(i); s->Activated()) AMap[s->Id()] = s;
}

void TKorvaneSkillGroup::ReadElement(const TMz_XmlElement* ANode)
{
    if (LowerName(ANode) == "skills") {
        // The depth counts this skill and the skills above it. A group gives 0, a skill directly
        // in a group gives 1, and a sub-skill of that skill gives 2.
        int depth = 0;
        for (const TKorvaneSkill* s = dynamic_cast<const TKorvaneSkill*>(this); s;
             s = dynamic_cast<const TKorvaneSkill*>(s->GetGroup()))
            ++depth;
        // Only a non-empty "skills" element at MaxNesting raises, so an empty list still reads at
        // the limit. This check bounds how deep the recursive read can go.
        if (depth >= MaxNesting && ANode->nodes() && ANode->nodes()->Count() > 0)
            throw Exception(Format("skills nested deeper than %d levels", MaxNesting));
        FSkills->FromXml(ANode);
    }
    else TKorvaneCustomSkillEntity::ReadElement(ANode);
}

TMz_XmlElement* TKorvaneSkillGroup::ToXml(TMz_XmlElement* AParent) const
{
    TMz_XmlElement* e = TKorvaneCustomSkillEntity::ToXml(AParent);
    FSkills->ToXml("skills", e);
    return e;
}

void TKorvaneSkillGroup::Assign(const TPersistent* Source)
{
    TKorvaneCustomSkillEntity::Assign(Source);
    // The sub-skills are copied through the collection's Assign, after the entity fields have been
    // copied.
    if (const auto* src = dynamic_cast<const TKorvaneSkillGroup*>(Source)) FSkills->Assign(src->FSkills.get());
}

// ---------------------------------------------------------------- TKorvaneSkill

TClass TKorvaneSkill::StaticClass()
{
    using T = TKorvaneSkill;
    static const TClassInfo<T> info("Korvane.Utils.SkillSystem", [](auto& c) {
        c.Property("Activated", &T::Activated, &T::SetActivated, TValue::From(false));
        c.Property("Value", &T::Value, &T::SetValue, TValue::From(1.0f));
        c.Property("Factor", &T::Factor, &T::SetFactor, TValue::From(1.0f));
        c.Property("Interpolation", &T::Interpolation, &T::SetInterpolation,
                   TValue::From(TKorvaneSkillLevelInterpolation::LinearInterpolation));
        c.Property("Level", &T::Level, &T::SetLevel, TValue::From(int32_t(0)));
        c.Property("MaxLevel", &T::MaxLevel, &T::SetMaxLevel, TValue::From(int32_t(0)));
        c.Property("LevelingTime", &T::LevelingTime, &T::SetLevelingTime, TValue::From(int32_t(1000)));
        // Data is exposed to streaming through conversions between the XML value and TValue.
        c.Property("Data", [](const T& ASkill) { return ValueOfXmlValue(ASkill.Data()); },
                   [](T& ASkill, const TValue& AValue) { ASkill.SetData(XmlValueOfValue(AValue)); });
    });
    return &info;
}

TKorvaneSkill::TKorvaneSkill(TCollection* ACollection) : TKorvaneSkillGroup(ACollection, "Skill") {}

TKorvaneSkill::~TKorvaneSkill()
{
    // Not through the system: a skill freed with its group or parent skill
    // has left the tree before, and one moved elsewhere may have processes
    // in a system it no longer belongs to.
    for (const std::weak_ptr<TKorvaneSkillLevelingLink>& weak : FLevelingLinks)
        if (const std::shared_ptr<TKorvaneSkillLevelingLink> link = weak.lock()) {
            // The lock keeps the thread from clearing Thread between the check and DropSkill; the
            // thread's destructor clears Thread under this same lock.
            std::lock_guard lock(link->Lock);
            if (link->Thread) link->Thread->DropSkill(this);
        }
}

TKorvaneSkillGroup* TKorvaneSkill::GetGroup() const
{
    const auto* collection = dynamic_cast<const TKorvaneSkillCollection*>(Collection());
    return collection ? collection->GetGroup() : nullptr;
}

bool TKorvaneSkill::IsMaxedOut(const TKorvaneSkill* ADestination) const
{
    // MaxLevel 0 counts as reached at once, and MaxLevel 5 counts as reached from level 5 on; a
    // negative MaxLevel is never reached. Even when the level is reached, the skill is maxed out
    // only if it has an enabled destination to hand over to.
    const bool levelReached = FMaxLevel == 0 || (FMaxLevel > 0 && FLevel >= FMaxLevel);
    return levelReached && ADestination && ADestination->Enabled();
}

bool TKorvaneSkill::ApplyLevel(int32_t ALevel, float AValue, TKorvaneSkill* ADestination)
{
    FValue = AValue;
    FLevel = ALevel;
    const bool maxedOut = IsMaxedOut(ADestination);
    if (maxedOut) {
        FActivated = false;
        // Activation moves from this skill to the destination.
        ADestination->SetActivated(true);
    }
    return maxedOut;
}

void TKorvaneSkill::FinishLeveling(const TKorvaneSkillProcess* AProcess)
{
    // With no destination, or a destination dropped by DropSkill, only the level and value change.
    ApplyLevel(AProcess->ToLevel(), AProcess->NewValue(), AProcess->Destination());
}

float TKorvaneSkill::InterpolateSkillValue(int32_t ALevel, float AValue, float AFactor) const
{
    // For example, level 3 and factor 2 give x = 6: linear gives value + 6, logarithmic about
    // 2.585, exponential about 403.4, and exponential minus 1 about 402.4.
    const double x = double(ALevel) * double(AFactor);
    switch (FInterpolation) {
    // The log of zero or a negative number has no finite value, so such levels give 0.
    case TKorvaneSkillLevelInterpolation::LogarithmicInterpolation: return x > 0 ? ClampToFloat(std::log2(x)) : 0.0f;
    case TKorvaneSkillLevelInterpolation::ExponentialInterpolation: return ClampToFloat(std::exp(x));
    case TKorvaneSkillLevelInterpolation::ExponentialMinus1Interpolation: return ClampToFloat(std::exp(x) - 1.0);
    default: return ClampToFloat(double(AValue) + x);
    }
}

TKorvaneSkillProcess* TKorvaneSkill::StartLevelingUp()
{
    // The first direct sub-skill, if any, becomes the destination.
    return StartLevelingUp(Skills()->Count() > 0 ? Skills()->Items(0) : nullptr);
}

TKorvaneSkillProcess* TKorvaneSkill::StartLevelingUp(TKorvaneSkill* ADest)
{
    // A maxed-out skill starts nothing. It applies its current level again so that activation
    // passes to ADest, and answers nil.
    if (IsMaxedOut(ADest)) {
        ApplyLevel(FLevel, FValue, ADest);
        return nullptr;
    }
    TKorvaneSkillSystem* system = GetSkillSystem();
    if (!system || !system->Leveling())
        throw EInvalidOperation("skill \"" + Id() + "\" belongs to no skill system");
    if (ADest && ADest->GetSkillSystem() != system)
        throw EInvalidOperation("skill \"" + ADest->Id() + "\" is not a skill of the system of \"" + Id() + "\"");
    // At INT32_MAX the level stays the same rather than overflowing.
    const int32_t toLevel = FLevel < INT32_MAX ? FLevel + 1 : FLevel;
    auto* process = new TKorvaneSkillProcess(this, ADest, FLevelingTime, toLevel,
                                             InterpolateSkillValue(FLevel, FValue, FFactor));
    system->Leveling()->AddProcess(process);
    // The process now belongs to the thread, which frees it once it finishes, is dropped or is
    // cleared.
    return process;
}

void TKorvaneSkill::ReadElement(const TMz_XmlElement* ANode)
{
    const std::string name = LowerName(ANode);
    // Element names are compared in lower case, so "Level" and "level" both match.
    if (name == "activated") FActivated = ANode->value().AsBoolean();
    else if (name == "value") FValue = FloatOf(ANode);
    else if (name == "factor") FFactor = FloatOf(ANode);
    else if (name == "interpolation") {
        const std::string text = ANode->value().DisplayText();
        // An unknown interpolation name raises rather than keeping the old setting.
        if (!TryGetEnumValue(text, FInterpolation))
            throw EConvertError("invalid skill interpolation \"" + text + "\"");
    } else if (name == "level") FLevel = IntegerOf(ANode);
    else if (name == "max-level") FMaxLevel = IntegerOf(ANode);
    else if (name == "leveling-time") FLevelingTime = IntegerOf(ANode);
    else if (name == "data") FData = XmlElementValue(ANode);
    else TKorvaneSkillGroup::ReadElement(ANode);
}

TMz_XmlElement* TKorvaneSkill::ToXml(TMz_XmlElement* AParent) const
{
    // The base classes write the entity attributes, the names and the sub-skills; the skill's
    // values are appended after them.
    TMz_XmlElement* e = TKorvaneSkillGroup::ToXml(AParent);
    AddValueElement(e, "activated", TMz_XmlValue::FromBoolean(FActivated));
    AddValueElement(e, "value", TMz_XmlValue::FromSingle(FValue));
    AddValueElement(e, "factor", TMz_XmlValue::FromSingle(FFactor));
    AddValueElement(e, "interpolation", TMz_XmlValue::FromString(GetEnumName(FInterpolation)));
    AddValueElement(e, "level", TMz_XmlValue::FromInteger(FLevel));
    AddValueElement(e, "max-level", TMz_XmlValue::FromInteger(FMaxLevel));
    AddValueElement(e, "leveling-time", TMz_XmlValue::FromInteger(FLevelingTime));
    AddValueElement(e, "data", FData);
    return e;
}

void TKorvaneSkill::Assign(const TPersistent* Source)
{
    // The group part copies the sub-skills before the skill's own fields are copied.
    TKorvaneSkillGroup::Assign(Source);
    const auto* src = dynamic_cast<const TKorvaneSkill*>(Source);
    if (!src) return;
    FActivated = src->FActivated;
    FValue = src->FValue;
    FFactor = src->FFactor;
    FInterpolation = src->FInterpolation;
    FLevel = src->FLevel;
    FMaxLevel = src->FMaxLevel;
    FLevelingTime = src->FLevelingTime;
    FData = src->FData;
}

// ---------------------------------------------------------------- TKorvaneSkillProcess

TKorvaneSkillProcess::TKorvaneSkillProcess(TKorvaneSkill* ASkill, TKorvaneSkill* ADestination, int32_t ATotalTime,
                                           int32_t AToLevel, float ANewValue)
    : FSkill(ASkill), FDestination(ADestination), FToLevel(AToLevel), FNewValue(ANewValue), FTotalTime(ATotalTime)
{
}

void TKorvaneSkillProcess::Start(int64_t ANow)
{
    // A second Start keeps the first start time.
    if (IsStarted()) return;
    FStartTime.store(ANow, std::memory_order_relaxed);
    // The flag is stored with release after the time, so a reader that sees it set with acquire
    // also sees the time.
    FStarted.store(true, std::memory_order_release);
}

void TKorvaneSkillProcess::FromXml(TKorvaneSkillSystem* ASkillSystem, const TMz_XmlElement* ANode, int64_t ANow)
{
    FromXml([ASkillSystem](const TGUID& AGUID) { return ASkillSystem->FindSkillByGUID(AGUID); }, ANode, ANow);
}

void TKorvaneSkillProcess::FromXml(const std::function<TKorvaneSkill*(const TGUID&)>& AFind,
                                   const TMz_XmlElement* ANode, int64_t ANow)
{
    // A missing or malformed GUID finds no skill either.
    auto find = [&](const char* AName) -> TKorvaneSkill* {
        TGUID guid;
        if (!HasAttribute(ANode, AName) || !TryStringToGUID(ANode->attribute_raw(AName), guid)) return nullptr;
        return AFind(guid);
    };
    FSkill = find("skill");
    // A process needs its skill, but "dest" is optional. A "dest" that is present but cannot be
    // resolved raises rather than silently dropping the hand-over.
    if (!FSkill) throw Exception("failed to load leveling process - skill not found");
    if (HasAttribute(ANode, "dest")) {
        FDestination = find("dest");
        if (!FDestination) throw Exception("failed to load leveling process - destination not found");
    }
    // Missing attributes keep the values the process already has.
    ANode->getAttribute("to-level", FToLevel);
    double value = 0;
    if (ANode->getAttribute("new-value", value)) FNewValue = ClampToFloat(value);
    ANode->getAttribute("total-time", FTotalTime);
    int32_t progress = 0;
    // A saved progress p restarts the process as if it had started p before ANow: ANow 10000 with
    // progress 2500 gives start 7500. Without "progress", the process stays unstarted until the
    // thread's next pass.
    if (ANode->getAttribute("progress", progress)) {
        // Time already spent cannot be negative.
        FStartTime.store(ANow - std::max(progress, 0), std::memory_order_relaxed);
        FStarted.store(true, std::memory_order_release);
    }
}

TMz_XmlElement* TKorvaneSkillProcess::ToXml(TMz_XmlElement* AParent, int64_t ANow) const
{
    TMz_XmlElement* e = AddSkillElement(AParent, "process");
    e->setAttribute_raw("skill", GUIDToString(FSkill->GUID()));
    if (FDestination) e->setAttribute_raw("dest", GUIDToString(FDestination->GUID()));
    e->addAttribute("to-level", FToLevel);
    e->addAttribute("new-value", FNewValue);
    e->addAttribute("total-time", FTotalTime);
    // A process not started yet has spent no time; it starts again when read.
    e->addAttribute("progress", IsStarted() ? ClampToInt32(ANow - StartTime()) : int32_t(0));
    return e;
}

// ---------------------------------------------------------------- TKorvaneSkillProcessThread

TKorvaneSkillProcessThread::TKorvaneSkillProcessThread(bool ASuspended, TClock* AClock) : FClock(AClock)
{
    // The link points back to this thread, and skills hold it weakly so that they can reach the
    // thread while it exists.
    FLink->Thread = this;
    SetStopsWhenAbandoned(); // Execute leaves at once when freed from a completion
    if (!ASuspended) Start();
}

TKorvaneSkillProcessThread::~TKorvaneSkillProcessThread()
{
    *FAlive = false;
    std::lock_guard lock(FLink->Lock);
    FLink->Thread = nullptr;
}

void TKorvaneSkillProcessThread::AddProcess(TKorvaneSkillProcess* AProcess)
{
    // The process is held in TOwned so that it is freed if the link bookkeeping below throws.
    TOwned<TKorvaneSkillProcess> owned(AProcess);
    // The skill and the destination both get the link, so destroying either one can reach this
    // thread.
    for (TKorvaneSkill* skill : {AProcess->FSkill, AProcess->FDestination}) {
        if (!skill) continue;
        auto& links = skill->FLevelingLinks;
        // Expired links (threads gone) make room; each thread is noted once.
        std::erase_if(links, [](const std::weak_ptr<TKorvaneSkillLevelingLink>& l) { return l.expired(); });
        if (std::none_of(links.begin(), links.end(), [this](const auto& l) { return l.lock() == FLink; }))
            links.push_back(FLink);
    }
    std::lock_guard lock(FListLock);
    // Serials only grow, and they name processes across the gap between Pass and Finish, when the
    // lock is not held.
    owned->FSerial = FNextSerial++;
    FProcesses.push_back(std::move(owned));
}

void TKorvaneSkillProcessThread::ClearProcesses()
{
    // gone is declared before the lock, so the processes are freed after the lock has been
    // released.
    std::vector<TOwned<TKorvaneSkillProcess>> gone;
    std::lock_guard lock(FListLock);
    gone.swap(FProcesses);
}

int TKorvaneSkillProcessThread::ProcessCount() const
{
    std::lock_guard lock(FListLock);
    return int(FProcesses.size());
}

void TKorvaneSkillProcessThread::DropSkill(const TKorvaneSkill* ASkill)
{
    std::lock_guard lock(FListLock);
    // The processes of ASkill are removed. Processes that only level toward it lose their
    // destination and finish without handing over activation.
    std::erase_if(FProcesses, [ASkill](const TOwned<TKorvaneSkillProcess>& p) { return p->FSkill == ASkill; });
    for (const auto& p : FProcesses)
        if (p->FDestination == ASkill) p->FDestination = nullptr;
}

std::vector<uint64_t> TKorvaneSkillProcessThread::Pass()
{
    std::vector<uint64_t> elapsed;
    const int64_t now = Now();
    std::lock_guard lock(FListLock);
    for (const auto& p : FProcesses) {
        // A process is started on the first pass that sees it, and is checked for elapsing only
        // from the next pass on.
        if (!p->IsStarted()) p->Start(now);
        else if (p->IsElapsed(now)) elapsed.push_back(p->FSerial);
    }
    // Only serials leave the lock, never pointers to processes that another call might free.
    return elapsed;
}

void TKorvaneSkillProcessThread::Finish(const std::vector<uint64_t>& ASerials)
{
    // One process at a time: a skill's FinishLeveling may free other skills,
    // whose processes leave the list then, or the whole system with this
    // thread, and then the rest is not applied.
    const std::shared_ptr<std::atomic<bool>> alive = FAlive;
    // alive is a copy of the shared flag, so it can still be read after this thread has been
    // destroyed by a completion.
    for (uint64_t serial : ASerials) {
        if (!*alive) break;
        TOwned<TKorvaneSkillProcess> finished;
        {
            std::lock_guard lock(FListLock);
            const auto it = std::find_if(FProcesses.begin(), FProcesses.end(),
                                         [serial](const auto& p) { return p->FSerial == serial; });
            if (it == FProcesses.end()) continue; // cleared or dropped meanwhile
            finished = std::move(*it);
            FProcesses.erase(it);
        }
        // This call is made outside the list lock, because FinishLeveling can free skills whose
        // destructors call DropSkill, and DropSkill takes FListLock.
        finished->FSkill->FinishLeveling(finished.get());
    }
}

void TKorvaneSkillProcessThread::Execute()
{
    while (!Terminated()) {
        const std::vector<uint64_t> elapsed = Pass();
        if (!elapsed.empty()) {
            // Finish runs on the main thread while this thread waits for it.
            TThread::Synchronize([this, &elapsed] { Finish(elapsed); });
            if (CurrentThreadAbandoned()) return; // freed by a completion: nothing of it is left
        }
        std::unique_lock lock(FWaitLock);
        // The wait ends early when the thread is terminated, through TerminatedSet's notification.
        FClock->WaitFor(lock, FWaitCond, PassInterval, [this] { return Terminated(); });
    }
}

void TKorvaneSkillProcessThread::TerminatedSet()
{
    { std::lock_guard lock(FWaitLock); }
    FWaitCond.notify_all();
}

// ---------------------------------------------------------------- TKorvaneSkillSystem

TClass TKorvaneSkillSystem::StaticClass()
{
    using T = TKorvaneSkillSystem;
    static const TClassInfo<T> info("Korvane.Utils.SkillSystem", [](auto& c) {
        c.Property("Language", &T::Language, &T::SetLanguage, TValue::From(int32_t(0)));
        c.Property("Groups", &T::Groups);
    });
    return &info;
}

TKorvaneSkillSystem::TKorvaneSkillSystem(TComponent* AOwner)
    : TComponent(AOwner), FGroups(new TKorvaneSkillGroupCollection(this)),
      FLeveling(new TKorvaneSkillProcessThread(false, GetDefaultClock()))
{
    // The name is, for example, "SkillSystem_1234".
    SetName(GeneratedName("SkillSystem", '_'));
}

void TKorvaneSkillSystem::BeforeDestruction()
{
    if (FLeveling) {
        // Ends after its current wait at the latest; processes it posted run
        // meanwhile. Freed from one of its completions, it ends on its own.
        FLeveling.reset();
    }
    // The groups are freed after the thread, so the skills' destructors find no thread through
    // their links.
    FGroups.reset();
    TComponent::BeforeDestruction();
}

TKorvaneSkillGroup* TKorvaneSkillSystem::AddGroup() { return static_cast<TKorvaneSkillGroup*>(FGroups->Add()); }

void TKorvaneSkillSystem::RemoveGroup(TKorvaneSkillGroup* AGroup)
{
    // Only a group held by this system is removed.
    if (!AGroup || AGroup->Collection() != FGroups.get()) return;
    // The processes of the group's skills, at any depth, could outlive them in the caller's hands.
    std::vector<const TKorvaneSkillGroup*> work{AGroup};
    while (!work.empty()) {
        const TKorvaneSkillGroup* g = work.back();
        work.pop_back();
        for (int i = 0; i < g->Skills()->Count(); ++i) {
            TKorvaneSkill* s = g->Skills()->Items(i);
            // Each sub-skill's processes are dropped at every depth before the group is detached.
            FLeveling->DropSkill(s);
            work.push_back(s);
        }
    }
    // Detaching does not free the group; from here on the caller holds it.
    AGroup->SetCollection(nullptr);
}

// Only each group's direct skills are searched; a sub-skill is not found here.
TKorvaneSkill* TKorvaneSkillSystem::FindSkillByGUID(const TGUID& AGUID) const
{
    for (int i = 0; i < FGroups->Count(); ++i)
        if (TKorvaneSkill* s = FGroups->Items(i)->FindSkillByGUID(AGUID)) return s;
    return nullptr;
}

void TKorvaneSkillSystem::SaveToStream(TStream* AStream)
{
    TOwned<TMz_XmlDocument> doc(new TMz_XmlDocument());
    // The XML declaration element, of kind mzDocument, is the root, and "skillsystem" sits under
    // it; LoadFromStream looks for it there.
    auto* declaration = new TMz_XmlElement(doc.get(), nullptr, "", "xml");
    declaration->setKind(mzDocument);
    doc->setRoot(declaration);
    declaration->setAttribute_raw("version", "1.0");
    declaration->setAttribute_raw("encoding", "UTF-8");
    declaration->setAttribute_raw("standalone", "yes");

    TMz_XmlElement* root = AddSkillElement(declaration, "skillsystem");
    root->setAttribute_raw("id", Name());
    // The language is written as a child element and the position as an attribute, which is how
    // LoadFromStream reads them back.
    AddValueElement(root, "language", TMz_XmlValue::FromInteger(FLanguage));
    root->setAttribute_raw("position", PositionText(FPosition));
    FGroups->ToXml("groups", root);
    TMz_XmlElement* processes = AddSkillElement(root, "processes");
    // One reading of the clock serves every process, so all progress values are measured from the
    // same moment.
    const int64_t now = FLeveling->Now();
    FLeveling->ForEachProcess([&](const TKorvaneSkillProcess& p) { p.ToXml(processes, now); });
    doc->saveToStream(AStream, true);
}

void TKorvaneSkillSystem::SaveToFile(const std::string& AFilename)
{
    SaveFileReplacing(AFilename, [this](TStream* AStream) { SaveToStream(AStream); });
}

void TKorvaneSkillSystem::LoadFromStream(TStream* AStream)
{
    TOwned<TMz_XmlDocument> doc(new TMz_XmlDocument());
    doc->loadFromStream(AStream);
    const TMz_XmlElement* root = nullptr;
    // "skillsystem" is looked for only as a direct child of the top node.
    if (const TMz_XmlElement* top = doc->root() ? doc->root()->AsElement() : nullptr; top && top->nodes())
        for (const TMz_XmlElement* child : *top->nodes())
            if (child->kind() == mzDefault && child->name() == "skillsystem") {
                root = child;
                break;
            }
    if (!root) throw Exception("root node \"skillsystem\" not found!");

    // The groups and processes held stay; the file's are added.
    const int held = FGroups->Count();
    if (HasAttribute(root, "id")) SetName(root->attribute_raw("id"));
    if (HasAttribute(root, "position")) FPosition = ParsePosition(root->attribute_raw("position"));
    // An empty "skillsystem" raises after its id and position have already been taken.
    if (!root->nodes()) throw Exception("skill groups not found!");
    // Processes find their skills at any depth (a level-up's destination is
    // a sub-skill), among the groups this file added first: a file loaded
    // twice holds its GUIDs twice, and each copy's processes keep to its own
    // skills. Within one search the first skill of a GUID wins. The index
    // is made on the first process and again after more groups were read.
    std::map<std::string, TKorvaneSkill*> index;
    bool indexed = false;
    auto find = [&](const TGUID& AGUID) -> TKorvaneSkill* {
        if (!indexed) {
            index.clear();
            for (int g = held; g < FGroups->Count(); ++g) IndexSkills(FGroups->Items(g), index);
            // The order of these two loops gives the file's new groups precedence under the
            // first-entry-wins rule.
            for (int g = 0; g < held; ++g) IndexSkills(FGroups->Items(g), index);
            indexed = true;
        }
        const auto it = index.find(GUIDToString(AGUID));
        return it == index.end() ? nullptr : it->second;
    };
    for (const TMz_XmlElement* child : *root->nodes()) {
        if (child->kind() != mzDefault) continue;
        if (child->name() == "language") FLanguage = IntegerOf(child);
        else if (child->name() == "groups") {
            FGroups->FromXml(child);
            // The index is rebuilt on the next process, so that it includes the groups just read.
            indexed = false;
        } else if (child->name() == "processes" && child->nodes())
            for (const TMz_XmlElement* node : *child->nodes()) {
                if (node->kind() != mzDefault || node->name() != "process") continue;
                // A blank process is filled in by FromXml and held in TOwned, so it is freed if
                // the read throws.
                TOwned<TKorvaneSkillProcess> process(new TKorvaneSkillProcess(nullptr, nullptr, 0, 0, 0.0f));
                // A skill that cannot be found throws and stops the load; the groups and processes
                // read so far stay.
                process->FromXml(find, node, FLeveling->Now());
                FLeveling->AddProcess(process.release());
            }
    }
}

void TKorvaneSkillSystem::LoadFromFile(const std::string& AFilename)
{
    std::error_code error;
    // A missing file, or a failed check for it, loads nothing and raises nothing.
    if (!std::filesystem::exists(AFilename, error)) return;
    TOwned<TFileStream> stream(new TFileStream(AFilename, fmOpenRead | fmShareDenyNone));
    LoadFromStream(stream.get());
}

// ---------------------------------------------------------------- start-up

namespace units {
// The number format of positions, and the class for form streaming.
void SkillSystemInitialize()
{
    // Calling this again keeps the existing format.
    if (!GSkillNumberFormat) GSkillNumberFormat = new TFormatSettings();
    RegisterClass<TKorvaneSkillSystem>();
}

void SkillSystemFinalize()
{
    UnRegisterClass(TKorvaneSkillSystem::StaticClass());
    // Positions written after this use a default-constructed TFormatSettings.
    delete GSkillNumberFormat;
    GSkillNumberFormat = nullptr;
}
} // namespace units

} // namespace korvane
