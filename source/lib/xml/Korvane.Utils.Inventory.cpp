/*
 * Keeps a game inventory of groups, item templates, manufacturers, collected items and visual
 * items, each in a collection owned by one TKorvaneInventory, through which items find their
 * inventory. LoadFromStream reads the XML sections in order. References to templates not yet read
 * are queued in a loading cache that Resolve fills at the end, while ids set through form data are
 * queued for Loaded. Collecting checks template and group limits and dependencies. Manufacturing
 * verifies the offered items, moves the consumed ones into a timed process and, on completion,
 * builds the results through their templates. Processes and timers released during a tick are
 * parked until no tick runs.
 */
#include "Korvane.Utils.Inventory.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

#include "Korvane.Xml.Document.h"
#include "Korvane.Xml.Node.h"
#include "Platform.Bitmaps.h"
#include "Platform.Canvas.h"
#include "Platform.ClassRegistry.h"
#include "Platform.JSON.h"
#include "Platform.Log.h"
#include "Platform.Controls.h"
#include "Platform.Streams.h"
#include "Platform.SysUtils.h"

namespace korvane {

namespace {

// Unit name under which each class of this file is registered with its class info.
const char* const UnitName = "Korvane.Utils.Inventory";

// Number format set on every document this file reads or writes; null before InventoryInitialize
// and after InventoryFinalize, when documents keep the format they start with.
TFormatSettings* GNumberFormat = nullptr;

// Timers of finished processes, and processes finished inside their own
// tick. A process may complete or be aborted by a handler while its timer's
// tick runs; the timer and the process must outlive that tick. They are
// switched off here and freed once no tick runs.
struct TRetired {
    // Processes handed over by Release while their own tick ran; they stay owned here until
    // FreeRetired runs with no tick in progress.
    std::vector<TOwned<TKorvaneInventoryManufacturingProcess>> Processes;
    // Timers taken from processes by RetireTimer, switched off first so they fire no more; one of
    // them may be the timer whose tick is still running.
    std::vector<TOwned<TTimer>> Timers;
};
// Null before InventoryInitialize and after InventoryFinalize; then Release keeps no process and
// RetireTimer destroys a timer at once instead of parking it.
TRetired* GRetired = nullptr;
// Number of ticks running at this moment, over all processes; raised and lowered by the scope
// object inside Tick.
int GTickDepth = 0;

void FreeRetired()
{
    // Nothing is freed while any tick runs, since that tick's own timer or process may be among
    // the parked ones.
    if (!GRetired || GTickDepth != 0) return;
    // The processes move to a local vector before they are destroyed, so their destructors run
    // while the parked list is empty, and any process they park there is kept for a later call
    // rather than cleared with them.
    auto processes = std::move(GRetired->Processes);
    GRetired->Processes.clear();
    processes.clear();
    GRetired->Timers.clear();
}

// Quantities are 32-bit in the file; sums and growth stay within that range
// instead of wrapping.
int32_t ClampQuantity(int64_t AValue)
{
    // Example: a stack of 2147483000 that gains 1000 becomes 2147483647 rather than wrapping to a
    // negative number; only the int32 range is enforced, so 3 minus 5 still gives -2.
    return int32_t(std::clamp<int64_t>(AValue, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

TMz_XmlElement* AddElement(TMz_XmlElement* AParent, const std::string& AName)
{
    return new TMz_XmlElement(AParent->document(), AParent, "", AName);
}

const TMz_XmlElement* FirstChild(const TMz_XmlElement* ANode, std::string_view AName)
{
    // Only element nodes match, so CDATA sections and other node kinds are passed over; a null
    // node or one without children gives null, and of two children with the same name the first
    // wins.
    if (ANode && ANode->nodes())
        for (const TMz_XmlElement* child : *ANode->nodes())
            if (child->kind() == mzDefault && child->name() == AName) return child;
    return nullptr;
}

// Ids, names and references are texts as the file holds them: "007" and
// "true" stay what they are.
bool ReadText(const TMz_XmlElement* ANode, std::string_view AName, std::string& AText)
{
    // The raw attribute text is taken without typing; when the attribute is absent AText is left
    // untouched, so callers that reuse one string must not rely on it being cleared.
    const TMz_XmlAttribute* a = ANode->attributes().Find(AName);
    if (!a) return false;
    AText = std::string(a->getRawValue());
    return true;
}

// Typed through the document's own value reading; ADefault only when the attribute is absent.
bool ReadBoolean(const TMz_XmlElement* ANode, std::string_view AName, bool ADefault)
{
    TMz_XmlValue v;
    return ANode->getAttribute(AName, v) ? v.AsBoolean() : ADefault;
}

// Same as ReadBoolean, for 32-bit integers.
int32_t ReadInteger(const TMz_XmlElement* ANode, std::string_view AName, int32_t ADefault)
{
    TMz_XmlValue v;
    return ANode->getAttribute(AName, v) ? v.AsInteger() : ADefault;
}

// A number that a Single holds; beyond that range the file is refused.
float ReadSingle(const TMz_XmlElement* ANode, std::string_view AName, float ADefault)
{
    TMz_XmlValue v;
    // An absent attribute gives ADefault without any range check.
    if (!ANode->getAttribute(AName, v)) return ADefault;
    const double d = v.AsDouble();
    // Above this a Single would round to infinity.
    constexpr double Limit = 3.4028235677973366e38;
    // NaN, infinities and anything at or past the rounding limit throw EConvertError, which
    // escapes FromXml and stops the whole load.
    if (!std::isfinite(d) || std::fabs(d) >= Limit)
        throw EConvertError(Format("\"%s\" is out of the range of a single-precision number",
                                   std::string(AName).c_str()));
    // Values between FLT_MAX and the limit still round to FLT_MAX as a Single, so they are clamped
    // to it rather than refused; smaller values pass unchanged.
    return float(std::clamp(d, -double(FLT_MAX), double(FLT_MAX)));
}

// The display text of a parameter: integers in decimal, "True"/"False",
// floats in the general form, texts unchanged.
std::string ParameterText(const TValue& AValue)
{
    // An empty value writes an empty element text.
    if (AValue.IsEmpty()) return std::string();
    // Booleans are tested before the kind switch, so they always come out as the typed value's
    // display text rather than through any other case.
    if (AValue.IsType<bool>()) return TMz_XmlValue::FromBoolean(AValue.AsBoolean()).DisplayText();
    switch (AValue.Kind()) {
    case tkInteger:
    // Both integer widths are read as 64-bit, so a 32-bit value prints the same; -7 gives "-7".
    case tkInt64: return IntToStr(AValue.AsInt64());
    case tkFloat: return TMz_XmlValue::FromDouble(AValue.AsExtended()).DisplayText();
    case tkString: return AValue.AsString();
    // Records and other kinds use their own string form.
    default: return AValue.ToString();
    }
}

// The reverse of ParameterText, as far as the document types the text: integers, Doubles, Booleans
// and texts keep their kind; any other kind, such as no value, gives an empty TValue.
TValue ParameterValue(const TMz_XmlValue& AValue)
{
    switch (AValue.Kind()) {
    case TMz_XmlValue::vkInteger: return TValue::From(AValue.AsInteger());
    case TMz_XmlValue::vkDouble: return TValue::From(AValue.AsDouble());
    case TMz_XmlValue::vkBoolean: return TValue::From(AValue.AsBoolean());
    case TMz_XmlValue::vkString: return TValue::From(AValue.AsString());
    default: return TValue();
    }
}

TKorvaneInventoryItemTemplate* FindTemplateIn(const TKorvaneInventory* AInventory, const std::string& AId)
{
    // Without an inventory nothing can be found, so an item that is not yet in an inventory's
    // collection resolves no id.
    return AInventory ? AInventory->FindItemTemplate(AId) : nullptr;
}

int64_t HeldQuantity(const TKorvaneInventory* AInventory, const TKorvaneInventoryItemTemplate* ATemplate)
{
    // Sums every collected item of ATemplate in 64 bits, so two stacks of 2147483647 give
    // 4294967294 instead of overflowing; a template held by nothing gives 0.
    int64_t held = 0;
    for (const TKorvaneInventoryCollectable* item : AInventory->FindCollectedItems(ATemplate))
        held += item->Quantity();
    return held;
}

// Every entry of ADependency is held in AInventory.
bool DependenciesHeld(const TKorvaneInventory* AInventory, const TKorvaneInventoryCustomIngredientList& ADependency)
{
    // The dependency list stays locked for the whole check; the first entry held in too small an
    // amount ends it with false, and an empty list passes.
    std::lock_guard lock(ADependency.Lock());
    for (const auto& entry : ADependency)
        if (HeldQuantity(AInventory, entry->Template) < entry->Quantity) return false;
    return true;
}

// Needed (or offered) amounts per template id.
using TAmounts = std::map<std::string, int64_t>;

// Entries without a template are left out, and entries of one id add up: (ore, 2) and (ore, 3)
// give ore 5. Keying by id rather than by template also merges templates that share an id.
TAmounts NeededAmounts(const TKorvaneInventoryCustomIngredientList& AIngredients)
{
    TAmounts needed;
    std::lock_guard lock(AIngredients.Lock());
    for (const auto& entry : AIngredients)
        if (entry->Template) needed[entry->Template->Id()] += entry->Quantity;
    return needed;
}

// Example: entries plank 2 and nail 4 give "plank(2) + nail(4)"; an entry without a template shows
// only its quantity, as "(2)".
std::string EntriesText(const TKorvaneInventoryCustomIngredientList& AList)
{
    std::string text;
    for (const auto& entry : AList) {
        if (!text.empty()) text += " + ";
        text += (entry->Template ? entry->Template->Id() : std::string()) + "(" + IntToStr(entry->Quantity) + ")";
    }
    return text;
}

// A (template, quantity) entry by id; nothing when the id names no template.
void AddEntry(TKorvaneInventoryCustomIngredientList& AList, TKorvaneInventoryItemTemplate* ATemplate,
              int32_t AQuantity)
{
    // Quantities of zero or below are dropped as well, as is a null template.
    if (ATemplate && AQuantity > 0) AList.Add(ATemplate, AQuantity);
}

} // namespace

// ---------------------------------------------------------------- maps

KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryLanguageMap, UnitName)
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryParameters, UnitName)

void TKorvaneInventoryLanguageMap::FromXml(const TMz_XmlElement* ANode) { inherited::FromXml(ANode); }

TMz_XmlElement* TKorvaneInventoryLanguageMap::ToXml(TMz_XmlElement* AParent) { return ToXml("", false, AParent); }

// Each pair becomes a param element with the name as its raw id and the value's display text as
// its raw text; FromXml types that text again as the document does, so the kind comes back only as
// far as the text shows it.
void TKorvaneInventoryParameters::ToXml(TMz_XmlElement* AParent) const
{
    std::lock_guard lock(Lock());
    for (const auto& [name, value] : Pairs()) {
        TMz_XmlElement* param = AddElement(AParent, "param");
        param->setAttribute_raw("id", name);
        param->setRawValue(ParameterText(value));
    }
}

void TKorvaneInventoryParameters::FromXml(const TMz_XmlElement* ANode)
{
    std::lock_guard lock(Lock());
    // Cleared first, so a null node or one without children leaves the map empty.
    Clear();
    if (!ANode || !ANode->nodes()) return;
    for (const TMz_XmlElement* child : *ANode->nodes()) {
        std::string name;
        // Non-element nodes, other tags and params without an id are skipped; a repeated id keeps
        // the value read last.
        if (child->kind() != mzDefault || child->name() != "param" || !ReadText(child, "id", name)) continue;
        AddOrSetValue(name, ParameterValue(child->value()));
    }
}

// ---------------------------------------------------------------- base classes

TClass TKorvaneInventoryCustomItem::StaticClass()
{
    using T = TKorvaneInventoryCustomItem;
    // The class info is built once, on the first call. Enabled defaults to true here, while
    // FromXml reads a missing enabled attribute as false; NameMap passes a predicate that holds
    // only while the name map has entries.
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        c.Property("Id", &T::Id, &T::SetId);
        c.Property("Enabled", &T::Enabled, &T::SetEnabled, TValue::From(true));
        c.Property("NameMap", &T::NameMapText, &T::SetNameMapText, TValue(),
                   [](const T& AItem) { return AItem.Name()->Count() > 0; });
    });
    return &info;
}
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryCustomCollection, UnitName)

TKorvaneInventoryCustomItem::TKorvaneInventoryCustomItem(TCollection* ACollection)
    : TCollectionItem(ACollection), FName(new TKorvaneInventoryLanguageMap())
{
}

TKorvaneInventory* TKorvaneInventoryCustomItem::Inventory() const
{
    // An item outside a custom collection, or in one whose owner is no inventory, has none. A
    // process's collection is made with the inventory as owner too, so consumed items still find
    // it.
    const auto* collection = dynamic_cast<const TKorvaneInventoryCustomCollection*>(Collection());
    return collection ? collection->Inventory() : nullptr;
}

std::string TKorvaneInventoryCustomItem::GetCurrentName() const
{
    const TKorvaneInventory* inventory = Inventory();
    std::string text;
    // The language comes from the inventory, or language id 0 when the item is in none; the text
    // stays empty when the map has no entry for it.
    FName->TryGetValue(inventory ? inventory->GetCurrentLanguageName() : LanguageIdToCode(0), text);
    return text;
}

TMz_XmlElement* TKorvaneInventoryCustomItem::ToXml(TMz_XmlElement* AParent) const
{
    std::lock_guard lock(FLock);
    // The tag comes from GetIdentifier, so each subclass writes its own element name; id is
    // written raw and read back raw by ReadText.
    TMz_XmlElement* e = AddElement(AParent, GetIdentifier());
    e->setAttribute_raw("id", FId);
    e->addAttribute("enabled", FEnabled);
    FName->ToXml(AddElement(e, "name"));
    return e;
}

void TKorvaneInventoryCustomItem::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache*)
{
    std::lock_guard lock(FLock);
    // Cleared first because ReadText leaves it alone when the attribute is missing; an item
    // without id then has an empty one rather than a stale id.
    FId.clear();
    ReadText(ANode, "id", FId);
    // A missing enabled attribute reads as false.
    FEnabled = ReadBoolean(ANode, "enabled", false);
    // The name map is read only when a name child exists; otherwise it keeps its current entries.
    if (const TMz_XmlElement* name = FirstChild(ANode, "name")) FName->FromXml(name);
}

void TKorvaneInventoryCustomItem::Assign(const TPersistent* ASource)
{
    // Only another custom item is copied field by field, under this item's lock; any other source
    // goes to the inherited Assign.
    const auto* source = dynamic_cast<const TKorvaneInventoryCustomItem*>(ASource);
    if (!source) {
        inherited::Assign(ASource);
        return;
    }
    std::lock_guard lock(FLock);
    FId = source->FId;
    FName->Assign(source->FName.get());
    FEnabled = source->FEnabled;
    FData = source->FData;
}

TKorvaneInventory* TKorvaneInventoryCustomCollection::Inventory() const
{
    return dynamic_cast<TKorvaneInventory*>(GetOwner());
}

void TKorvaneInventoryCustomCollection::ToXml(TMz_XmlElement* AParent) const
{
    // Items are written in index order, the order FromXml recreates them in.
    for (int i = 0; i < Count(); ++i) Item(i)->ToXml(AParent);
}

void TKorvaneInventoryCustomCollection::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache)
{
    // Existing items are cleared first. Every element child becomes one new item of the class the
    // collection was made with, whatever its tag, so a section must hold only its own kind of
    // element.
    Clear();
    if (!ANode || !ANode->nodes()) return;
    for (const TMz_XmlElement* child : *ANode->nodes())
        if (child->kind() == mzDefault) static_cast<TKorvaneInventoryCustomItem*>(Add())->FromXml(child, ACache);
}

// ---------------------------------------------------------------- ingredients

void TKorvaneInventoryIngredient::ToXml(TMz_XmlElement* AParent) const
{
    // Written as an in element; an entry without a template gets no template attribute and reads
    // back with a null template and its quantity.
    TMz_XmlElement* e = AddElement(AParent, "in");
    if (Template) e->setAttribute_raw("template", Template->Id());
    e->addAttribute("quantity", Quantity);
}

void TKorvaneInventoryIngredient::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache)
{
    std::string id;
    // The id is looked up only when a cache is given; without one Template keeps its earlier
    // value. An id not found yet is queued in the cache's References, so Resolve can set it once
    // every section is read, as with a template dependency naming a template later in the file.
    if (ReadText(ANode, "template", id) && ACache) {
        Template = FindTemplateIn(ACache->Inventory(), id);
        if (!Template) ACache->References().emplace_back(this, id);
    }
    // A missing quantity reads as 1.
    Quantity = ReadInteger(ANode, "quantity", 1);
}

TKorvaneInventoryIngredient* TKorvaneInventoryCustomIngredientList::Add(TKorvaneInventoryItemTemplate* ATemplate,
                                                                        int32_t AQuantity)
{
    std::lock_guard lock(FLock);
    // The entry is owned by the list; the returned pointer stays valid until Remove, Assign or
    // Clear takes that entry or the list goes. The template may be null and the quantity is not
    // checked.
    FItems.push_back(std::make_unique<TKorvaneInventoryIngredient>(ATemplate, AQuantity));
    return FItems.back().get();
}

void TKorvaneInventoryCustomIngredientList::Remove(const TKorvaneInventoryItemTemplate* ATemplate)
{
    std::lock_guard lock(FLock);
    // Every entry with ATemplate goes, so duplicates of one template are all removed.
    std::erase_if(FItems, [&](const auto& entry) { return entry->Template == ATemplate; });
}

void TKorvaneInventoryCustomIngredientList::Assign(const TKorvaneInventoryCustomIngredientList* ASource)
{
    // Assigning a list to itself returns here: otherwise the list would be cleared before copying
    // from itself and its lock taken twice.
    if (ASource == this) return;
    std::lock_guard lock(FLock);
    FItems.clear();
    // A null source leaves the list empty. New entries are made from the source's templates and
    // quantities, so the two lists share no entry.
    if (!ASource) return;
    std::lock_guard sourceLock(ASource->FLock);
    for (const auto& entry : ASource->FItems)
        FItems.push_back(std::make_unique<TKorvaneInventoryIngredient>(entry->Template, entry->Quantity));
}

void TKorvaneInventoryCustomIngredientList::ToXml(TMz_XmlElement* AParent) const
{
    std::lock_guard lock(FLock);
    for (const auto& entry : FItems) entry->ToXml(AParent);
}

void TKorvaneInventoryCustomIngredientList::FromXml(const TMz_XmlElement* ANode,
                                                    TKorvaneInventoryLoadingCache* ACache)
{
    // Entries are appended to those already held, not replacing them; a null node or one without
    // children leaves the list as it is. Each element child is read as one entry whatever its tag.
    if (!ANode || !ANode->nodes()) return;
    std::lock_guard lock(FLock);
    for (const TMz_XmlElement* child : *ANode->nodes()) {
        if (child->kind() != mzDefault) continue;
        auto entry = std::make_unique<TKorvaneInventoryIngredient>();
        entry->FromXml(child, ACache);
        FItems.push_back(std::move(entry));
    }
}

// ---------------------------------------------------------------- items

TClass TKorvaneInventoryItem::StaticClass()
{
    using T = TKorvaneInventoryItem;
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        // ParameterMap passes a predicate that holds only while the item has parameters.
        c.Property("ParameterMap", &T::ParameterMapText, &T::SetParameterMapText, TValue(),
                   [](const T& AItem) { return AItem.Parameters()->Count() > 0; });
    });
    return &info;
}

TKorvaneInventoryItem::TKorvaneInventoryItem(TCollection* ACollection)
    : TKorvaneInventoryCustomItem(ACollection), FParameters(new TKorvaneInventoryParameters())
{
}

void TKorvaneInventoryItem::SetParameters(const TKorvaneParametersMap* AValue)
{
    // Setting the item's own map does nothing; a null map empties the parameters, and any other is
    // copied pair by pair under the target map's lock.
    if (AValue == FParameters.get()) return;
    std::lock_guard lock(FParameters->Lock());
    FParameters->Clear();
    if (AValue)
        for (const auto& [name, value] : AValue->Pairs()) FParameters->AddOrSetValue(name, value);
}

TMz_XmlElement* TKorvaneInventoryItem::ToXml(TMz_XmlElement* AParent) const
{
    TMz_XmlElement* e = inherited::ToXml(AParent);
    // The params element is written even when there are no parameters.
    FParameters->ToXml(AddElement(e, "params"));
    return e;
}

void TKorvaneInventoryItem::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache)
{
    inherited::FromXml(ANode, ACache);
    // Cleared here so an item without a params child ends with none.
    FParameters->Clear();
    if (const TMz_XmlElement* params = FirstChild(ANode, "params")) FParameters->FromXml(params);
}

void TKorvaneInventoryItem::Assign(const TPersistent* ASource)
{
    // Parameters are copied only from another item; the inherited Assign then copies id, names,
    // enabled state and data.
    if (const auto* source = dynamic_cast<const TKorvaneInventoryItem*>(ASource))
        FParameters->Assign(source->FParameters.get());
    inherited::Assign(ASource);
}

TClass TKorvaneInventoryItemTemplate::StaticClass()
{
    using T = TKorvaneInventoryItemTemplate;
    // These defaults are the form data's: MaxQuantity 10, Weight 0.5, MaxWeight 5, pooled, image
    // index -1. FromXml has its own for missing attributes, reading max-quantity, weight and
    // max-weight as 0.
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        c.Property("GroupID", &T::GroupID, &T::SetGroupID, TValue(), [](const T& t) { return t.Group() != nullptr; });
        c.Property("MaxQuantity", &T::MaxQuantity, &T::SetMaxQuantity, TValue::From(int32_t(10)));
        c.Property("Weight", &T::Weight, &T::SetWeight, TValue::From(0.5f));
        c.Property("MaxWeight", &T::MaxWeight, &T::SetMaxWeight, TValue::From(5.0f));
        c.Property("IsPooled", &T::IsPooled, &T::SetIsPooled, TValue::From(true));
        c.Property("UpgradeItemID", &T::UpgradeItemID, &T::SetUpgradeItemID, TValue(),
                   [](const T& t) { return t.UpgradeItem() != nullptr; });
        c.Property("DowngradeItemID", &T::DowngradeItemID, &T::SetDowngradeItemID, TValue(),
                   [](const T& t) { return t.DowngradeItem() != nullptr; });
        c.Property("ImageIndex", &T::ImageIndex, &T::SetImageIndex, TValue::From(int32_t(-1)));
    });
    return &info;
}

TKorvaneInventoryItemTemplate::TKorvaneInventoryItemTemplate(TCollection* ACollection)
    : TKorvaneInventoryItem(ACollection), FDependency(new TKorvaneInventoryDependencyList())
{
}

// Collects one unit of this template into its inventory and returns the collected item, or null
// when the template is in no inventory or IsCollectable refuses it (disabled, over its limit,
// missing dependency). For a pooled template with a stack already held, the result is that stack,
// one larger.
TKorvaneInventoryCollectable* TKorvaneInventoryItemTemplate::Build()
{
    TKorvaneInventory* inventory = Inventory();
    if (!inventory) return nullptr;
    TKorvaneInventoryCollectState state;
    TKorvaneInventoryCollectable* item = inventory->Collect(this, 1, state);
    return state == TKorvaneInventoryCollectState::Collected ? item : nullptr;
}

TKorvaneInventoryIngredient* TKorvaneInventoryItemTemplate::AddDependency(const std::string& ATemplateId,
                                                                          int32_t AQuantity)
{
    // The id is found through the inventory; an unknown id or no inventory adds nothing and gives
    // null. The quantity is taken as given.
    TKorvaneInventoryItemTemplate* t = FindTemplateIn(Inventory(), ATemplateId);
    return t ? AddDependency(t, AQuantity) : nullptr;
}

TKorvaneInventoryIngredient* TKorvaneInventoryItemTemplate::AddDependency(TKorvaneInventoryItemTemplate* ATemplate,
                                                                          int32_t AQuantity)
{
    return FDependency->Add(ATemplate, AQuantity);
}

void TKorvaneInventoryItemTemplate::RemoveDependency(const std::string& ATemplateId)
{
    // An unknown id removes nothing.
    if (TKorvaneInventoryItemTemplate* t = FindTemplateIn(Inventory(), ATemplateId)) RemoveDependency(t);
}

void TKorvaneInventoryItemTemplate::RemoveDependency(const TKorvaneInventoryItemTemplate* ATemplate)
{
    // Removes every entry of ATemplate from the dependency list.
    FDependency->Remove(ATemplate);
}

void TKorvaneInventoryItemTemplate::ClearDependencies() { FDependency->Clear(); }

TMz_XmlElement* TKorvaneInventoryItemTemplate::ToXml(TMz_XmlElement* AParent) const
{
    // Group, upgrade and downgrade are written by id and only when set; the other attributes are
    // written in every case. The dependencies element is written even when empty.
    TMz_XmlElement* e = inherited::ToXml(AParent);
    if (FGroup) e->setAttribute_raw("group", FGroup->Id());
    e->addAttribute("max-quantity", FMaxQuantity);
    e->addAttribute("weight", FWeight);
    e->addAttribute("max-weight", FMaxWeight);
    e->addAttribute("is-pooled", FIsPooled);
    FDependency->ToXml(AddElement(e, "dependencies"));
    if (FUpgradeItem) e->setAttribute_raw("upgrade-item", FUpgradeItem->Id());
    if (FDowngradeItem) e->setAttribute_raw("downgrade-item", FDowngradeItem->Id());
    e->addAttribute("image-index", FImageIndex);
    return e;
}

void TKorvaneInventoryItemTemplate::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache)
{
    inherited::FromXml(ANode, ACache);
    // While loading, the cache's inventory is used; outside a load, the template's own.
    TKorvaneInventory* inventory = ACache ? ACache->Inventory() : Inventory();
    std::string id;
    // Groups are read before templates, so the group is found as it is read; an unknown group id
    // sets FGroup to null, and an empty or missing attribute leaves FGroup as it was.
    if (ReadText(ANode, "group", id) && !id.empty()) FGroup = inventory ? inventory->FindGroup(id) : nullptr;
    FImageIndex = ReadInteger(ANode, "image-index", -1);
    FMaxQuantity = ReadInteger(ANode, "max-quantity", 0);
    FIsPooled = ReadBoolean(ANode, "is-pooled", true);
    // ReadSingle throws for values beyond a Single, ending the load.
    FMaxWeight = ReadSingle(ANode, "max-weight", 0);
    FWeight = ReadSingle(ANode, "weight", 0);
    if (const TMz_XmlElement* dependencies = FirstChild(ANode, "dependencies"))
        FDependency->FromXml(dependencies, ACache);
    if (ReadText(ANode, "upgrade-item", id)) {
        // Upgrade and downgrade may name templates later in the same section; those are queued in
        // the cache and set through SetUpgradeItem or SetDowngradeItem by Resolve. The shared id
        // string is read only after ReadText succeeded, so an earlier value does not stand in for
        // a missing attribute.
        FUpgradeItem = FindTemplateIn(inventory, id);
        if (!FUpgradeItem && ACache) ACache->Upgrade().emplace_back(this, id);
    }
    if (ReadText(ANode, "downgrade-item", id)) {
        FDowngradeItem = FindTemplateIn(inventory, id);
        if (!FDowngradeItem && ACache) ACache->Downgrade().emplace_back(this, id);
    }
}

void TKorvaneInventoryItemTemplate::Assign(const TPersistent* ASource)
{
    if (const auto* source = dynamic_cast<const TKorvaneInventoryItemTemplate*>(ASource)) {
        // Group, upgrade and downgrade are copied as pointers, so they keep pointing at the
        // source's objects, also when the source lives in another inventory.
        FGroup = source->FGroup;
        FMaxQuantity = source->FMaxQuantity;
        FWeight = source->FWeight;
        FMaxWeight = source->FMaxWeight;
        FIsPooled = source->FIsPooled;
        FDependency->Assign(source->FDependency.get());
        FUpgradeItem = source->FUpgradeItem;
        FDowngradeItem = source->FDowngradeItem;
        FImageIndex = source->FImageIndex;
    }
    inherited::Assign(ASource);
}

TClass TKorvaneInventoryCollectable::StaticClass()
{
    using T = TKorvaneInventoryCollectable;
    // TemplateID passes a predicate that holds only while a template is set; Quantity defaults to
    // 1 and Weight to 0.
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        c.Property("TemplateID", &T::TemplateID, &T::SetTemplateID, TValue(),
                   [](const T& AItem) { return AItem.Template() != nullptr; });
        c.Property("Quantity", &T::Quantity, &T::SetQuantity, TValue::From(int32_t(1)));
        c.Property("Weight", &T::Weight, &T::SetWeight, TValue::From(0.0f));
    });
    return &info;
}

TKorvaneInventoryCollectable::TKorvaneInventoryCollectable(TCollection* ACollection)
    : TKorvaneInventoryItem(ACollection)
{
}

std::string TKorvaneInventoryCollectable::GetCurrentName() const
{
    std::string name = inherited::GetCurrentName();
    // A collected item without a name of its own in the current language shows its template's
    // name.
    if (name.empty() && FTemplate) name = FTemplate->GetCurrentName();
    return name;
}

bool TKorvaneInventoryCollectable::IsUpgradable() const
{
    // Needs a template whose upgrade template is set and enabled; the item's own enabled state is
    // not part of the test.
    return FTemplate && FTemplate->UpgradeItem() && FTemplate->UpgradeItem()->Enabled();
}

bool TKorvaneInventoryCollectable::IsDowngradable() const
{
    return FTemplate && FTemplate->DowngradeItem() && FTemplate->DowngradeItem()->Enabled();
}

TMz_XmlElement* TKorvaneInventoryCollectable::ToXml(TMz_XmlElement* AParent) const
{
    TMz_XmlElement* e = inherited::ToXml(AParent);
    // The template is written by id and only when set.
    if (FTemplate) e->setAttribute_raw("template", FTemplate->Id());
    e->addAttribute("quantity", FQuantity);
    e->addAttribute("weight", FWeight);
    return e;
}

void TKorvaneInventoryCollectable::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache)
{
    inherited::FromXml(ANode, ACache);
    std::string id;
    if (ReadText(ANode, "template", id)) {
        // Collected items are read last, so their templates are usually found at once; an id not
        // found is queued in References for Resolve. quantity defaults to 1 and weight to 0, and
        // an out-of-range weight throws.
        FTemplate = FindTemplateIn(ACache ? ACache->Inventory() : Inventory(), id);
        if (!FTemplate && ACache) ACache->References().emplace_back(this, id);
    }
    FQuantity = ReadInteger(ANode, "quantity", 1);
    FWeight = ReadSingle(ANode, "weight", 0);
}

TClass TKorvaneInventoryGroup::StaticClass()
{
    using T = TKorvaneInventoryGroup;
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        c.Property("MaxQuantity", &T::MaxQuantity, &T::SetMaxQuantity, TValue::From(int32_t(0)));
        c.Property("MaxWeight", &T::MaxWeight, &T::SetMaxWeight, TValue::From(0.0f));
    });
    return &info;
}

// Counts collected entries, not quantities: a pooled stack of 40 counts once. Items without a
// template, and items whose template is in another group, are not counted; no inventory gives 0.
int TKorvaneInventoryGroup::CountCollectables() const
{
    const TKorvaneInventory* inventory = Inventory();
    if (!inventory) return 0;
    int count = 0;
    const TKorvaneInventoryCollectablesCollection* items = inventory->CollectedItems();
    for (int i = 0; i < items->Count(); ++i)
        if (items->Items(i)->Template() && items->Items(i)->Template()->Group() == this) ++count;
    return count;
}

TMz_XmlElement* TKorvaneInventoryGroup::ToXml(TMz_XmlElement* AParent) const
{
    TMz_XmlElement* e = inherited::ToXml(AParent);
    e->addAttribute("max-quantity", FMaxQuantity);
    // Always two decimals, with a decimal point whatever the locale.
    e->setAttribute_raw("max-weight", FloatToStrFixed(FMaxWeight, 2));
    return e;
}

void TKorvaneInventoryGroup::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache)
{
    inherited::FromXml(ANode, ACache);
    // Missing values read as 0; IsCollectable treats a group max-quantity of 0 as no group limit.
    FMaxQuantity = ReadInteger(ANode, "max-quantity", 0);
    FMaxWeight = ReadSingle(ANode, "max-weight", 0);
}

void TKorvaneInventoryGroup::Assign(const TPersistent* ASource)
{
    if (const auto* source = dynamic_cast<const TKorvaneInventoryGroup*>(ASource)) {
        FMaxQuantity = source->FMaxQuantity;
        FMaxWeight = source->FMaxWeight;
    }
    inherited::Assign(ASource);
}

// ---------------------------------------------------------------- form data

std::string TKorvaneInventoryCustomItem::NameMapText() const { return FName->ToJSON()->ToJSON(); }

void TKorvaneInventoryCustomItem::SetNameMapText(const std::string& AText)
{
    // The names are cleared before parsing, so text that yields no entries leaves the item without
    // names.
    FName->Clear();
    const std::unique_ptr<TJSONObject> json = TJSONObject::ParseJSONObject(AText);
    FName->FromJSON(json.get());
}

std::string TKorvaneInventoryItem::ParameterMapText() const { return FParameters->ToJSON()->ToJSON(); }

void TKorvaneInventoryItem::SetParameterMapText(const std::string& AText)
{
    FParameters->Clear();
    const std::unique_ptr<TJSONObject> json = TJSONObject::ParseJSONObject(AText);
    FParameters->FromJSON(json.get());
}

namespace {

// A missing reference gives an empty id, which LateResolve ignores when the form is read back.
std::string IdOf(const TKorvaneInventoryCustomItem* AItem) { return AItem ? AItem->Id() : std::string(); }

// A reference of form data: filled when the form's reading ends.
void LateResolve(TKorvaneInventoryCustomItem* AItem, TClass AClass, const std::string& AId, void* AAddr)
{
    // An empty id changes nothing, and neither does an item outside an inventory. Otherwise the
    // field's address is queued and Loaded writes the object found into it; AAddr must point to a
    // group pointer when AClass is the group class and to a template pointer otherwise, since
    // Loaded casts by that test.
    if (AId.empty()) return;
    if (TKorvaneInventory* inventory = AItem->Inventory()) inventory->AddLateResolve(AClass, AId, AAddr);
}

} // namespace

// Form data carries references as ids; null references give empty ids.
std::string TKorvaneInventoryItemTemplate::GroupID() const { return IdOf(FGroup); }
std::string TKorvaneInventoryItemTemplate::UpgradeItemID() const { return IdOf(FUpgradeItem); }
std::string TKorvaneInventoryItemTemplate::DowngradeItemID() const { return IdOf(FDowngradeItem); }
std::string TKorvaneInventoryCollectable::TemplateID() const { return IdOf(FTemplate); }

void TKorvaneInventoryItemTemplate::SetGroupID(const std::string& AId)
{
    // The group is not set now: it is filled when Loaded runs, and stays as it was when the id
    // names no group then.
    LateResolve(this, TKorvaneInventoryGroup::StaticClass(), AId, &FGroup);
}

void TKorvaneInventoryItemTemplate::SetUpgradeItemID(const std::string& AId)
{
    // Filled by Loaded, like the group.
    LateResolve(this, TKorvaneInventoryItemTemplate::StaticClass(), AId, &FUpgradeItem);
}

void TKorvaneInventoryItemTemplate::SetDowngradeItemID(const std::string& AId)
{
    LateResolve(this, TKorvaneInventoryItemTemplate::StaticClass(), AId, &FDowngradeItem);
}

void TKorvaneInventoryCollectable::SetTemplateID(const std::string& AId)
{
    LateResolve(this, TKorvaneInventoryItemTemplate::StaticClass(), AId, &FTemplate);
}

// ---------------------------------------------------------------- collections

KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryItemCollection, UnitName)
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryCollectablesCollection, UnitName)
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryGroupCollection, UnitName)
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryManufacturerCollection, UnitName)

TKorvaneInventoryItemCollection::TKorvaneInventoryItemCollection(TKorvaneInventory* AOwner)
    : TKorvaneInventoryCustomCollection(AOwner, TKorvaneInventoryItemTemplate::StaticClass())
{
}

TKorvaneInventoryCollectablesCollection::TKorvaneInventoryCollectablesCollection(TKorvaneInventory* AOwner)
    : TKorvaneInventoryCustomCollection(AOwner, TKorvaneInventoryCollectable::StaticClass())
{
}

std::vector<TKorvaneInventoryCollectable*> TKorvaneInventoryCollectablesCollection::ToArray() const
{
    // A snapshot in index order; later changes to the collection do not change it.
    std::vector<TKorvaneInventoryCollectable*> items;
    for (int i = 0; i < Count(); ++i) items.push_back(Items(i));
    return items;
}

TKorvaneInventoryGroupCollection::TKorvaneInventoryGroupCollection(TKorvaneInventory* AOwner)
    : TKorvaneInventoryCustomCollection(AOwner, TKorvaneInventoryGroup::StaticClass())
{
}

TKorvaneInventoryManufacturerCollection::TKorvaneInventoryManufacturerCollection(TKorvaneInventory* AOwner)
    : TKorvaneInventoryCustomCollection(AOwner, TKorvaneInventoryManufacturer::StaticClass())
{
}

TKorvaneInventoryManufacturer* TKorvaneInventoryManufacturerCollection::Items(int AIndex) const
{
    // The collection is made with the manufacturer class, so Add creates manufacturers, which this
    // cast relies on.
    return static_cast<TKorvaneInventoryManufacturer*>(TCollection::Items(AIndex));
}

// ---------------------------------------------------------------- visual items

TClass TKorvaneInventoryVisualItem::StaticClass()
{
    using T = TKorvaneInventoryVisualItem;
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        c.Property("DisplayName", &T::DisplayName, &T::SetDisplayName);
        // The three images and the model file go through SetResource with indexes 0 to 3, the
        // order of ResourceTags and of the LOD index GetImageList passes to GetResource.
        c.Property("ImageLOD0", &T::ImageLOD0, [](T& v, const std::string& s) { v.SetResource(0, s); });
        c.Property("ImageLOD1", &T::ImageLOD1, [](T& v, const std::string& s) { v.SetResource(1, s); });
        c.Property("ImageLOD2", &T::ImageLOD2, [](T& v, const std::string& s) { v.SetResource(2, s); });
        c.Property("ModelFile", &T::ModelFile, [](T& v, const std::string& s) { v.SetResource(3, s); });
    });
    return &info;
}
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryVisualItemCollection, UnitName)

namespace {
// Element names of the resources in FResources order; indexes 0 to 2 are the image LODs and 3 the
// model file.
const char* const ResourceTags[4] = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
} // namespace

std::string TKorvaneInventoryVisualItem::GetResource(int AIndex) const
{
    // An index outside 0 to 3 gives empty text, and SetResource ignores it.
    return AIndex >= 0 && AIndex < 4 ? FResources[AIndex] : std::string();
}

void TKorvaneInventoryVisualItem::SetResource(int AIndex, const std::string& AValue)
{
    if (AIndex >= 0 && AIndex < 4) FResources[AIndex] = AValue;
}

TMz_XmlElement* TKorvaneInventoryVisualItem::ToXml(TMz_XmlElement* AParent) const
{
    TMz_XmlElement* e = AddElement(AParent, "view");
    e->setAttribute_raw("id", FName);
    // Every resource gets its element, empty ones included, so each view holds all four tags.
    for (int i = 0; i < 4; ++i) AddElement(e, ResourceTags[i])->setRawValue(FResources[i]);
    return e;
}

void TKorvaneInventoryVisualItem::FromXml(const TMz_XmlElement* ANode)
{
    // The name is cleared first, so a view without id ends with an empty one; a resource whose tag
    // is missing keeps its earlier value.
    FName.clear();
    ReadText(ANode, "id", FName);
    for (int i = 0; i < 4; ++i)
        if (const TMz_XmlElement* child = FirstChild(ANode, ResourceTags[i]))
            FResources[i] = std::string(child->getRawValue());
}

void TKorvaneInventoryVisualItem::Assign(const TPersistent* ASource)
{
    const auto* source = dynamic_cast<const TKorvaneInventoryVisualItem*>(ASource);
    if (!source) {
        inherited::Assign(ASource);
        return;
    }
    FName = source->FName;
    for (int i = 0; i < 4; ++i) FResources[i] = source->FResources[i];
}

TKorvaneInventoryVisualItemCollection::TKorvaneInventoryVisualItemCollection(TKorvaneInventory* AOwner)
    : TOwnedCollection(AOwner, TKorvaneInventoryVisualItem::StaticClass())
{
}

TPoint TKorvaneInventoryVisualItemCollection::GetImageLODSize(int AIndex)
{
    // Sizes are filled lazily: while the first is (0, 0) all three are set to 24, 64 and 128. So
    // setting LOD 0 to (0, 0) resets the other two on the next call. Index 3, the model file, and
    // any other index give (0, 0).
    if (FImageLODSizes[0].X == 0 && FImageLODSizes[0].Y == 0) {
        FImageLODSizes[0] = TPoint(24, 24);
        FImageLODSizes[1] = TPoint(64, 64);
        FImageLODSizes[2] = TPoint(128, 128);
    }
    return AIndex >= 0 && AIndex < 3 ? FImageLODSizes[AIndex] : TPoint();
}

void TKorvaneInventoryVisualItemCollection::SetImageLODSize(int AIndex, const TPoint& AValue)
{
    if (AIndex >= 0 && AIndex < 3) FImageLODSizes[AIndex] = AValue;
}

void TKorvaneInventoryVisualItemCollection::Exchange(int AIdx1, int AIdx2)
{
    // Moving the first item shifts the rest, and moving the second then closes the gap: with A B C
    // D, exchanging 0 and 3 moves A to 3 (B C D A), then D to 0 (D B C A). Both items are taken
    // before either moves.
    TCollectionItem* first = TCollection::Items(AIdx1);
    TCollectionItem* second = TCollection::Items(AIdx2);
    first->SetIndex(AIdx2);
    second->SetIndex(AIdx1);
}

void TKorvaneInventoryVisualItemCollection::ToXml(TMz_XmlElement* AParent) const
{
    for (int i = 0; i < Count(); ++i) Items(i)->ToXml(AParent);
}

void TKorvaneInventoryVisualItemCollection::FromXml(const TMz_XmlElement* ANode)
{
    Clear();
    if (!ANode || !ANode->nodes()) return;
    // Cleared first; each element child becomes a visual item whatever its tag.
    for (const TMz_XmlElement* child : *ANode->nodes())
        if (child->kind() == mzDefault) static_cast<TKorvaneInventoryVisualItem*>(Add())->FromXml(child);
}

// ---------------------------------------------------------------- image lists

int TKorvaneInventoryImageList::IndexOf(const std::string& AName) const
{
    // Linear search; the first entry with the name wins, and -1 means none.
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Name == AName) return int(i);
    return -1;
}

TKorvaneInventoryImageList::TEntry& TKorvaneInventoryImageList::Add(const std::string& AName, const TPoint& ASize)
{
    TEntry entry;
    entry.Name = AName;
    entry.Bitmap.reset(new TBitmap(ASize.X, ASize.Y));
    entry.SourceRect = TRectF(0, 0, float(ASize.X), float(ASize.Y));
    // The returned reference is into FEntries and becomes invalid at the next Add, which may move
    // the entries. The source rectangle spans the whole new bitmap.
    FEntries.push_back(std::move(entry));
    return FEntries.back();
}

// ---------------------------------------------------------------- processes

TKorvaneInventoryManufacturingProcess::TKorvaneInventoryManufacturingProcess(
    TKorvaneInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind)
    : FManufacturer(AManufacturer), FKind(AKind),
      FCollectables(new TKorvaneInventoryCollectablesCollection(AManufacturer->Inventory()))
{
}

int32_t TKorvaneInventoryManufacturingProcess::Progress() const
{
    std::lock_guard lock(FLock);
    // FManufacturingProgress counts down from TimeNeeded, so the elapsed time is their difference:
    // with TimeNeeded 3000 and 1000 left, Progress is 2000. A process not started, finished or
    // aborted has no positive time left and reports 0.
    return FManufacturingProgress > 0 ? FManufacturer->TimeNeeded() - FManufacturingProgress : 0;
}

bool TKorvaneInventoryManufacturingProcess::Running() const
{
    std::lock_guard lock(FLock);
    // A paused process has its timer off and reports false.
    return FManufacturingTimer && FManufacturingTimer->Enabled();
}

void TKorvaneInventoryManufacturingProcess::Notify(TManufacturingNotificationType AType)
{
    // Released processes are orphaned and report nothing more; a manufacturer without a handler
    // gets no notices.
    if (!FOrphaned && FManufacturer->OnNotify) FManufacturer->OnNotify(FManufacturer, this, AType);
}

void TKorvaneInventoryManufacturingProcess::Start(const std::vector<TKorvaneInventoryCollectable*>& AItemList)
{
    std::lock_guard lock(FLock);
    // Processes and timers parked during earlier ticks are freed first, if no tick runs.
    FreeRetired();
    // A manufacturer whose time is 0 or below completes at once: ingredients are consumed and
    // results produced in this call, without a timer and without a started notice.
    if (FManufacturer->TimeNeeded() <= 0) {
        Consume(AItemList);
        Complete();
        return;
    }
    // A second start while running does nothing and consumes no items again.
    if (FManufacturingTimer && FManufacturingTimer->Enabled()) return;
    FManufacturingProgress = FManufacturer->TimeNeeded();
    // The timer is made once and reused; its handler captures the process, which is why a retired
    // timer is switched off before being parked.
    if (!FManufacturingTimer) {
        FManufacturingTimer.reset(new TTimer(nullptr));
        FManufacturingTimer->SetEnabled(false);
        FManufacturingTimer->SetInterval(TickInterval);
        FManufacturingTimer->OnTimer = [this](TObject*) { Tick(); };
    }
    // Ingredients are taken before the timer runs, so the inventory no longer holds them while the
    // process runs.
    Consume(AItemList);
    FManufacturingTimer->SetEnabled(true);
    Notify(mntStarted);
}

// Takes from AItemList what the ingredients need, in list order. A pooled stack larger than the
// remaining need shrinks by it and stays in the inventory; otherwise the whole stack is taken and
// counts its quantity, and each non-pooled item counts 1. Example: need ore 5, pooled stacks of 3
// and 4: the 3 is taken (need 2), the 4 becomes 2 and stays. Items no longer needed, or without a
// template, are left alone.
void TKorvaneInventoryManufacturingProcess::Consume(const std::vector<TKorvaneInventoryCollectable*>& AItemList)
{
    TKorvaneInventory* inventory = FManufacturer->Inventory();
    TAmounts needed = NeededAmounts(*FManufacturer->Ingredients());
    for (TKorvaneInventoryCollectable* item : AItemList) {
        if (!item || !item->Template()) continue;
        const auto need = needed.find(item->Template()->Id());
        if (need == needed.end() || need->second <= 0) continue;
        if (item->Template()->IsPooled()) {
            const int64_t q = item->Quantity();
            if (need->second < q) {
                item->SetQuantity(ClampQuantity(q - need->second));
                need->second = 0;
                if (inventory) inventory->NotifyItem(item, cnExtracted);
                continue;
            }
            need->second -= q;
        } else {
            need->second -= 1;
        }
        if (inventory) inventory->NotifyItem(item, cnRemoved);
        // A taken item moves into the process's own collection, leaving the inventory's collected
        // items; it goes with that collection when the process is destroyed.
        item->SetCollection(FCollectables.get());
    }
}

void TKorvaneInventoryManufacturingProcess::Tick()
{
    // A tick starting while this process's tick still runs, or after the process was released,
    // does nothing.
    if (FIsInTimer || FOrphaned) return;
    // Called before the depth is raised, so this tick can free what earlier ticks parked.
    FreeRetired();
    bool completed = false;
    {
        std::lock_guard lock(FLock);
        // Marks the tick as running for as long as it runs, however it ends.
        struct TTickScope {
            bool& Flag;
            explicit TTickScope(bool& AFlag) : Flag(AFlag)
            {
                Flag = true;
                ++GTickDepth;
            }
            // The destructor undoes both marks even when a handler throws, so FreeRetired is not
            // blocked for good.
            ~TTickScope()
            {
                Flag = false;
                --GTickDepth;
            }
        } scope(FIsInTimer);
        // Example with TimeNeeded 3000 and a TickInterval of 1000: ticks see 3000, 2000 and 1000
        // left and report processing, the fourth sees 0 and completes, so completion comes one
        // tick after the time has run out.
        if (FManufacturingProgress > 0) {
            Notify(mntProcessing);
        } else {
            Complete();
            completed = true;
        }
        // Also subtracted after completion, leaving the count below 0; Progress reports 0 for it.
        FManufacturingProgress -= TickInterval;
    }
    // The last use of the process: the manufacturer destroys it (unless a
    // handler did so already).
    if (completed && !FOrphaned) FManufacturer->RemoveProcess(this);
}

void TKorvaneInventoryManufacturingProcess::Release(TOwned<TKorvaneInventoryManufacturingProcess> AProcess)
{
    // Only a process whose own tick still runs is kept: it reports its abort, is orphaned so Tick,
    // Notify, Complete and Abort do no more, and is parked until FreeRetired. Otherwise ownership
    // ends with AProcess when this returns.
    if (AProcess && AProcess->FIsInTimer && GRetired) {
        // Its tick still runs: it reports its end now and goes after the tick.
        AProcess->Abort(false);
        AProcess->FOrphaned = true;
        GRetired->Processes.push_back(std::move(AProcess));
    }
}

void TKorvaneInventoryManufacturingProcess::RetireTimer()
{
    if (!FManufacturingTimer) return;
    // Switched off first so it fires no more; parked rather than destroyed, as its tick may be the
    // one running now.
    FManufacturingTimer->SetEnabled(false);
    if (GRetired) GRetired->Timers.push_back(std::move(FManufacturingTimer));
    // Without GRetired the timer was not moved and this destroys it at once; with it, the pointer
    // is already empty.
    FManufacturingTimer.reset();
}

void TKorvaneInventoryManufacturingProcess::Pause()
{
    std::lock_guard lock(FLock);
    // Toggles: a second call resumes. The paused notice is sent either way, and also when there is
    // no timer, as after completion.
    if (FManufacturingTimer) FManufacturingTimer->SetEnabled(!FManufacturingTimer->Enabled());
    Notify(mntPaused);
}

// Stops the timer and zeroes the time left, then reports. With ADestroyOnFinish the manufacturer
// removes and releases the process, which may destroy it, so the caller must not touch it
// afterwards; the lock is let go before that since it belongs to the process.
void TKorvaneInventoryManufacturingProcess::Abort(bool ADestroyOnFinish)
{
    {
        std::lock_guard lock(FLock);
        RetireTimer();
        FManufacturingProgress = 0;
        Notify(mntAborted);
    }
    if (ADestroyOnFinish && !FOrphaned) FManufacturer->RemoveProcess(this);
}

void TKorvaneInventoryManufacturingProcess::Complete()
{
    std::lock_guard lock(FLock);
    RetireTimer();
    FManufacturingProgress = 0;
    // Results are built before the completed notice, so handlers find the items already in the
    // inventory; each is then handed to OnProduced.
    const std::vector<TKorvaneInventoryCollectable*> produced = FManufacturer->Produce();
    Notify(mntCompleted);
    for (TKorvaneInventoryCollectable* item : produced) {
        // The loop stops if a handler released the process or cleared OnProduced.
        if (FOrphaned || !FManufacturer->OnProduced) break;
        FManufacturer->OnProduced(FManufacturer, this, item);
    }
}

void TKorvaneInventoryManufacturingProcess::BeforeDestruction()
{
    // A process not yet orphaned reports its abort here; an orphaned one already did so in
    // Release. The consumed items go with FCollectables.
    if (!FOrphaned) Guarded(this, "BeforeDestruction", [&] { Abort(false); });
    FCollectables.reset();
    TObject::BeforeDestruction();
}

// ---------------------------------------------------------------- manufacturers

TClass TKorvaneInventoryManufacturer::StaticClass()
{
    using T = TKorvaneInventoryManufacturer;
    // Defaults for form data: a new-item kind, and 3000 for TimeNeeded, the same as FromXml's
    // default.
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        c.Property("Kind", &T::Kind, &T::SetKind, TValue::From(TManufacturingProcessKind::NewItem));
        c.Property("TimeNeeded", &T::TimeNeeded, &T::SetTimeNeeded, TValue::From(int32_t(3000)));
    });
    return &info;
}

TKorvaneInventoryManufacturer::TKorvaneInventoryManufacturer(TCollection* ACollection)
    : TKorvaneInventoryCustomItem(ACollection), FIngredients(new TKorvaneInventoryIngredientList()),
      FDependency(new TKorvaneInventoryDependencyList()), FResultItems(new TKorvaneInventoryResultItemList())
{
}

void TKorvaneInventoryManufacturer::BeforeDestruction()
{
    // Each process reports its abort as it goes.
    while (!FProcesses.empty()) {
        // Processes are taken from the back one at a time and released; one whose tick runs is
        // aborted and parked, the others end with their handle and report their abort from
        // BeforeDestruction.
        TOwned<TKorvaneInventoryManufacturingProcess> process = std::move(FProcesses.back());
        FProcesses.pop_back();
        TKorvaneInventoryManufacturingProcess::Release(std::move(process));
    }
    FResultItems.reset();
    FDependency.reset();
    FIngredients.reset();
    inherited::BeforeDestruction();
}

TKorvaneInventoryItemTemplate* TKorvaneInventoryManufacturer::FindTemplate(const std::string& AId) const
{
    return FindTemplateIn(Inventory(), AId);
}

void TKorvaneInventoryManufacturer::RemoveProcess(TKorvaneInventoryManufacturingProcess* AProcess)
{
    TOwned<TKorvaneInventoryManufacturingProcess> taken;
    {
        // The process is taken out under the manufacturer's lock and released outside it, since
        // releasing may destroy it and run handlers. A process not held, such as one already
        // removed, is ignored, so a second removal does nothing.
        std::lock_guard lock(Lock());
        const auto it = std::find_if(FProcesses.begin(), FProcesses.end(),
                                     [&](const auto& p) { return p.get() == AProcess; });
        if (it == FProcesses.end()) return;
        taken = std::move(*it);
        FProcesses.erase(it);
    }
    TKorvaneInventoryManufacturingProcess::Release(std::move(taken));
}

bool TKorvaneInventoryManufacturer::CheckDependency() const
{
    const TKorvaneInventory* inventory = Inventory();
    // Without an inventory nothing is held, so only an empty dependency list passes.
    if (!inventory) return FDependency->Count() == 0;
    return DependenciesHeld(inventory, *FDependency);
}

bool TKorvaneInventoryManufacturer::Verify(const std::vector<TKorvaneInventoryCollectable*>& AItemList) const
{
    std::lock_guard lock(Lock());
    // Fails when dependencies are not held, when the ingredient list is empty, or when no offered
    // item has a template. Offered quantities add up per id and every needed id must be covered;
    // extra items are allowed. Example: needing plank 2 and nail 4, an offer of plank 3, nail 2
    // and nail 2 passes.
    if (!CheckDependency()) return false;
    const TAmounts needed = NeededAmounts(*FIngredients);
    if (needed.empty()) return false;
    TAmounts offered;
    for (const TKorvaneInventoryCollectable* item : AItemList)
        if (item && item->Template()) offered[item->Template()->Id()] += item->Quantity();
    if (offered.empty()) return false;
    for (const auto& [id, amount] : needed) {
        const auto it = offered.find(id);
        if (it == offered.end() || it->second < amount) return false;
    }
    return true;
}

void TKorvaneInventoryManufacturer::AddIngredient(const std::string& ATemplateId, int32_t AQuantity)
{
    // An unknown id, a null template or a quantity below 1 adds nothing; the same holds for the
    // dependency and result overloads.
    AddEntry(*FIngredients, FindTemplate(ATemplateId), AQuantity);
}

void TKorvaneInventoryManufacturer::AddIngredient(TKorvaneInventoryItemTemplate* ATemplate, int32_t AQuantity)
{
    AddEntry(*FIngredients, ATemplate, AQuantity);
}

void TKorvaneInventoryManufacturer::RemoveIngredient(const std::string& ATemplateId)
{
    // An unknown id removes nothing; a known one removes every entry of its template.
    if (TKorvaneInventoryItemTemplate* t = FindTemplate(ATemplateId)) FIngredients->Remove(t);
}

void TKorvaneInventoryManufacturer::RemoveIngredient(const TKorvaneInventoryItemTemplate* ATemplate)
{
    FIngredients->Remove(ATemplate);
}

void TKorvaneInventoryManufacturer::AddDependency(const std::string& ATemplateId, int32_t AQuantity)
{
    AddEntry(*FDependency, FindTemplate(ATemplateId), AQuantity);
}

void TKorvaneInventoryManufacturer::AddDependency(TKorvaneInventoryItemTemplate* ATemplate, int32_t AQuantity)
{
    AddEntry(*FDependency, ATemplate, AQuantity);
}

void TKorvaneInventoryManufacturer::RemoveDependency(const std::string& ATemplateId)
{
    if (TKorvaneInventoryItemTemplate* t = FindTemplate(ATemplateId)) FDependency->Remove(t);
}

void TKorvaneInventoryManufacturer::RemoveDependency(const TKorvaneInventoryItemTemplate* ATemplate)
{
    FDependency->Remove(ATemplate);
}

void TKorvaneInventoryManufacturer::AddResultItem(const std::string& ATemplateId, int32_t AQuantity)
{
    AddEntry(*FResultItems, FindTemplate(ATemplateId), AQuantity);
}

void TKorvaneInventoryManufacturer::AddResultItem(TKorvaneInventoryItemTemplate* ATemplate, int32_t AQuantity)
{
    AddEntry(*FResultItems, ATemplate, AQuantity);
}

void TKorvaneInventoryManufacturer::RemoveResultItem(const std::string& ATemplateId)
{
    if (TKorvaneInventoryItemTemplate* t = FindTemplate(ATemplateId)) FResultItems->Remove(t);
}

void TKorvaneInventoryManufacturer::RemoveResultItem(const TKorvaneInventoryItemTemplate* ATemplate)
{
    FResultItems->Remove(ATemplate);
}

std::vector<TKorvaneInventoryCollectable*> TKorvaneInventoryManufacturer::Produce()
{
    std::lock_guard lock(Lock());
    std::vector<TKorvaneInventoryCollectable*> produced;
    // A copy of the entries: building may run handlers that change the list.
    std::vector<std::pair<TKorvaneInventoryItemTemplate*, int32_t>> entries;
    for (const auto& entry : *FResultItems) entries.emplace_back(entry->Template, entry->Quantity);
    // Entries without a template are skipped, and so is each result whose Build is refused.
    for (const auto& [t, quantity] : entries) {
        if (!t) continue;
        TKorvaneInventoryCollectable* item = t->Build();
        if (!item) continue;
        // Build adds one unit; the rest of the quantity goes onto that item directly, without
        // another IsCollectable check. Example: a result of 3 with a pooled stack of 5 held: Build
        // makes it 6, then it becomes 8.
        if (quantity > 1) item->SetQuantity(ClampQuantity(int64_t(item->Quantity()) + quantity - 1));
        produced.push_back(item);
    }
    return produced;
}

TKorvaneInventoryManufacturingProcess*
TKorvaneInventoryManufacturer::Start(const std::vector<TKorvaneInventoryCollectable*>& AItemList)
{
    TKorvaneInventoryManufacturingProcess* process;
    {
        std::lock_guard lock(Lock());
        // The manufacturer owns the process; the returned pointer stays valid only until the
        // process is removed.
        FProcesses.emplace_back(new TKorvaneInventoryManufacturingProcess(this, FKind));
        process = FProcesses.back().get();
    }
    TKorvaneInventory* inventory = Inventory();
    // The inventory hears of the process before it starts, so a handler can be in place for its
    // started notice.
    if (inventory && inventory->OnAddManufacturing) inventory->OnAddManufacturing(inventory, process);
    process->Start(AItemList);
    return process;
}

std::string TKorvaneInventoryManufacturer::GetDescriptionString() const
{
    std::lock_guard lock(Lock());
    // Example: "saw: plank(2) + nail(4) => (chair(1))".
    return Id() + ": " + EntriesText(*FIngredients) + " => (" + EntriesText(*FResultItems) + ")";
}

TMz_XmlElement* TKorvaneInventoryManufacturer::ToXml(TMz_XmlElement* AParent) const
{
    TMz_XmlElement* e = inherited::ToXml(AParent);
    // Results, dependencies and ingredients each get an element, empty or not.
    e->addAttribute("time-needed", FTimeNeeded);
    FResultItems->ToXml(AddElement(e, "results"));
    FDependency->ToXml(AddElement(e, "dependencies"));
    FIngredients->ToXml(AddElement(e, "ingredients"));
    return e;
}

void TKorvaneInventoryManufacturer::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache)
{
    inherited::FromXml(ANode, ACache);
    // A missing time-needed reads as 3000.
    FTimeNeeded = ReadInteger(ANode, "time-needed", 3000);
    // The older form: one result, its entry in the "result" element's own attributes.
    if (const TMz_XmlElement* result = FirstChild(ANode, "result"); result && FirstChild(result, "in"))
        FResultItems->Add(nullptr, 1)->FromXml(result, ACache);
    // Results from both forms are appended to the same list, which a freshly added manufacturer
    // holds empty; dependencies and ingredients likewise append.
    if (const TMz_XmlElement* results = FirstChild(ANode, "results")) FResultItems->FromXml(results, ACache);
    if (const TMz_XmlElement* dependencies = FirstChild(ANode, "dependencies"))
        FDependency->FromXml(dependencies, ACache);
    if (const TMz_XmlElement* ingredients = FirstChild(ANode, "ingredients"))
        FIngredients->FromXml(ingredients, ACache);
}

void TKorvaneInventoryManufacturer::Assign(const TPersistent* ASource)
{
    if (const auto* source = dynamic_cast<const TKorvaneInventoryManufacturer*>(ASource)) {
        FIngredients->Assign(source->FIngredients.get());
        FDependency->Assign(source->FDependency.get());
        FResultItems->Assign(source->FResultItems.get());
        FKind = source->FKind;
        FTimeNeeded = source->FTimeNeeded;
        // Handlers are copied too; after that every process of this manufacturer is removed and
        // released, from the last one back.
        OnNotify = source->OnNotify;
        OnProduced = source->OnProduced;
        while (!FProcesses.empty()) RemoveProcess(FProcesses.back().get());
    }
    inherited::Assign(ASource);
}

// ---------------------------------------------------------------- loading cache

void TKorvaneInventoryLoadingCache::Resolve()
{
    // Runs after every section is read. References hold either a collected item or an ingredient;
    // upgrade and downgrade entries go through the template setters. Ids still unknown leave their
    // fields null.
    for (auto& [referrer, id] : FReferences) {
        TKorvaneInventoryItemTemplate* t = FindTemplateIn(FInventory, id);
        if (!t) continue;
        if (auto* const* item = std::get_if<TKorvaneInventoryCollectable*>(&referrer)) (*item)->SetTemplate(t);
        else std::get<TKorvaneInventoryIngredient*>(referrer)->Template = t;
    }
    for (auto& [owner, id] : FUpgrade)
        if (TKorvaneInventoryItemTemplate* t = FindTemplateIn(FInventory, id)) owner->SetUpgradeItem(t);
    for (auto& [owner, id] : FDowngrade)
        if (TKorvaneInventoryItemTemplate* t = FindTemplateIn(FInventory, id)) owner->SetDowngradeItem(t);
}

// ---------------------------------------------------------------- inventory

TClass TKorvaneInventory::StaticClass()
{
    using T = TKorvaneInventory;
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        // Language defaults to 0; the five collections are published as properties.
        c.Property("Language", &T::Language, &T::SetLanguage, TValue::From(int32_t(0)));
        c.Property("Groups", &T::Groups);
        c.Property("ItemTemplates", &T::ItemTemplates);
        c.Property("Manufacturers", &T::Manufacturers);
        c.Property("CollectedItems", &T::CollectedItems);
        c.Property("VisualItems", &T::VisualItems);
    });
    return &info;
}

void TKorvaneInventory::AddLateResolve(TClass AClass, const std::string& AId, void* AAddr)
{
    std::lock_guard lock(FLock);
    // Queued until Loaded; nothing checks here that the id exists.
    FLateResolveList.push_back({AClass, AId, AAddr});
}

void TKorvaneInventory::Loaded()
{
    // Runs after form data is read: group entries are looked up among groups, every other class
    // among templates, and a found object is written through the stored address; an id found
    // nowhere leaves its field as it was.
    inherited::Loaded();
    std::lock_guard lock(FLock);
    for (const TLateResolve& r : FLateResolveList) {
        if (r._Class == TKorvaneInventoryGroup::StaticClass()) {
            if (TKorvaneInventoryGroup* g = FindGroup(r.ID)) *static_cast<TKorvaneInventoryGroup**>(r.Addr) = g;
        } else if (TKorvaneInventoryItemTemplate* t = FindItemTemplate(r.ID)) {
            *static_cast<TKorvaneInventoryItemTemplate**>(r.Addr) = t;
        }
    }
    // The addresses belong to the items read by this form; a later read must
    // not write through them.
    FLateResolveList.clear();
}

TKorvaneInventory::TKorvaneInventory(TComponent* AOwner) : TComponent(AOwner)
{
    // The inventory owns each collection and is its owner, through which items and processes find
    // it.
    FGroups.reset(new TKorvaneInventoryGroupCollection(this));
    FItemTemplates.reset(new TKorvaneInventoryItemCollection(this));
    FManufacturers.reset(new TKorvaneInventoryManufacturerCollection(this));
    FCollectedItems.reset(new TKorvaneInventoryCollectablesCollection(this));
    FVisualItems.reset(new TKorvaneInventoryVisualItemCollection(this));
}

void TKorvaneInventory::BeforeDestruction()
{
    {
        std::lock_guard lock(FLock);
        // Manufacturers go first, and with them their processes, while the collected items and
        // templates still exist; retired items are freed last.
        FManufacturers.reset();
        FCollectedItems.reset();
        FItemTemplates.reset();
        FGroups.reset();
        FVisualItems.reset();
        for (auto& list : FImageLists) list.reset();
        FRetired.clear();
    }
    inherited::BeforeDestruction();
}

void TKorvaneInventory::SetVisualItems(const TKorvaneInventoryVisualItemCollection* AValue)
{
    std::lock_guard lock(FLock);
    // Copies the given items and marks every image list for rebuilding.
    FVisualItems->Assign(AValue);
    MarkImageListsModified();
}

void TKorvaneInventory::MarkImageListsModified()
{
    // All three LOD lists rebuild on their next GetImageList.
    for (bool& modified : FImageListsModified) modified = true;
}

void TKorvaneInventory::NotifyItem(TKorvaneInventoryCollectable* AItem, TCollectionNotification AAction)
{
    if (OnItemNotify) OnItemNotify(this, AItem, AAction);
}

void TKorvaneInventory::Retire(TCollectionItem* AItem)
{
    std::lock_guard lock(FLock);
    // The item leaves its collection but is not freed: FRetired keeps it until the inventory is
    // destroyed, so pointers to it held by callers or handlers stay valid until then.
    AItem->SetCollection(nullptr);
    FRetired.emplace_back(AItem);
}

std::string TKorvaneInventory::GetCurrentLanguageName() const { return LanguageIdToCode(FLanguage); }

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::DoManufacture(TKorvaneInventoryManufacturer* AManufacturer,
                                                                        const TCollectables& AItemList)
{
    // Neither enabled state nor Verify is checked here; both Manufacture overloads do that first.
    if (!AManufacturer || AItemList.empty()) return nullptr;
    return AManufacturer->Start(AItemList);
}

TKorvaneInventory* TKorvaneInventory::Clone()
{
    TOwned<TStringStream> stream(new TStringStream());
    SaveToStream(stream.get());
    TOwned<TKorvaneInventory> copy(new TKorvaneInventory(Owner()));
    stream->SetPosition(0);
    copy->LoadFromStream(stream.get());
    return copy.release();
}

void TKorvaneInventory::Clear()
{
    std::lock_guard lock(FLock);
    // Items are cleared, not retired; manufacturers go before the templates and groups they refer
    // to.
    FManufacturers->Clear();
    FCollectedItems->Clear();
    FItemTemplates->Clear();
    FGroups->Clear();
    MarkImageListsModified();
    FVisualItems->Clear();
}

TKorvaneInventoryVisualItem* TKorvaneInventory::AddVisualItem(int AIndex, const std::string& AName,
                                                              const std::string& ALOD0, const std::string& ALOD1,
                                                              const std::string& ALOD2, const std::string& AModelFile)
{
    std::lock_guard lock(FLock);
    MarkImageListsModified();
    auto* item = static_cast<TKorvaneInventoryVisualItem*>(FVisualItems->Add());
    item->SetDisplayName(AName);
    item->SetResource(0, ALOD0);
    item->SetResource(1, ALOD1);
    item->SetResource(2, ALOD2);
    item->SetResource(3, AModelFile);
    // A negative index leaves the item at the end.
    if (AIndex >= 0) item->SetIndex(AIndex);
    return item;
}

void TKorvaneInventory::RemoveVisualItem(const std::string& AName)
{
    std::lock_guard lock(FLock);
    MarkImageListsModified();
    // Only the first item with that display name goes; the image lists are marked even when none
    // matches.
    if (TKorvaneInventoryVisualItem* item = GetVisualItemByName(AName)) item->Free();
}

void TKorvaneInventory::ClearVisualItems()
{
    std::lock_guard lock(FLock);
    MarkImageListsModified();
    FVisualItems->Clear();
}

TKorvaneInventoryVisualItem* TKorvaneInventory::GetVisualItemByName(const std::string& AName) const
{
    std::lock_guard lock(FLock);
    for (int i = 0; i < FVisualItems->Count(); ++i)
        if (FVisualItems->Items(i)->DisplayName() == AName) return FVisualItems->Items(i);
    return nullptr;
}

TKorvaneInventoryItemTemplate* TKorvaneInventory::AddItemTemplate(const std::string& ATemplateId)
{
    std::lock_guard lock(FLock);
    auto* t = static_cast<TKorvaneInventoryItemTemplate*>(FItemTemplates->Add());
    // Ids are not checked for duplicates; lookups by id find the first template with it.
    t->SetId(ATemplateId);
    return t;
}

TKorvaneInventoryGroup* TKorvaneInventory::AddGroup(const std::string& AGroupId)
{
    std::lock_guard lock(FLock);
    auto* g = static_cast<TKorvaneInventoryGroup*>(FGroups->Add());
    g->SetId(AGroupId);
    return g;
}

TKorvaneInventoryManufacturer* TKorvaneInventory::AddManufacturer(const std::string& AManId)
{
    std::lock_guard lock(FLock);
    auto* m = static_cast<TKorvaneInventoryManufacturer*>(FManufacturers->Add());
    m->SetId(AManId);
    return m;
}

void TKorvaneInventory::RemoveItemTemplate(const std::string& ATemplateId)
{
    std::lock_guard lock(FLock);
    if (TKorvaneInventoryItemTemplate* t = FindItemTemplate(ATemplateId)) RemoveItemTemplate(t);
}

void TKorvaneInventory::RemoveItemTemplate(TKorvaneInventoryItemTemplate* ATemplate)
{
    if (!ATemplate) return;
    std::lock_guard lock(FLock);
    // Drops every collected item of the template, takes it out of each manufacturer's lists and
    // each template's dependencies, and retires it only when it belongs to this inventory.
    DropCollectedItem(ATemplate, true);
    for (int i = 0; i < FManufacturers->Count(); ++i) {
        TKorvaneInventoryManufacturer* m = FManufacturers->Items(i);
        m->RemoveIngredient(ATemplate);
        m->RemoveResultItem(ATemplate);
        m->RemoveDependency(ATemplate);
    }
    for (int i = 0; i < FItemTemplates->Count(); ++i) FItemTemplates->Items(i)->RemoveDependency(ATemplate);
    if (ATemplate->Collection() == FItemTemplates.get()) Retire(ATemplate);
}

TKorvaneInventoryItemTemplate* TKorvaneInventory::FindItemTemplate(const std::string& ATemplateId) const
{
    std::lock_guard lock(FLock);
    for (int i = 0; i < FItemTemplates->Count(); ++i)
        if (FItemTemplates->Items(i)->Id() == ATemplateId) return FItemTemplates->Items(i);
    return nullptr;
}

TKorvaneInventoryGroup* TKorvaneInventory::FindGroup(const std::string& AGroupId) const
{
    std::lock_guard lock(FLock);
    for (int i = 0; i < FGroups->Count(); ++i)
        if (FGroups->Items(i)->Id() == AGroupId) return FGroups->Items(i);
    return nullptr;
}

TKorvaneInventoryManufacturer* TKorvaneInventory::FindManufacturer(const std::string& AId) const
{
    std::lock_guard lock(FLock);
    for (int i = 0; i < FManufacturers->Count(); ++i)
        if (FManufacturers->Items(i)->Id() == AId) return FManufacturers->Items(i);
    return nullptr;
}

TKorvaneInventory::TCollectables TKorvaneInventory::FindCollectedItems(const std::string& AId) const
{
    std::lock_guard lock(FLock);
    TCollectables found;
    for (int i = 0; i < FCollectedItems->Count(); ++i)
        if (FCollectedItems->Items(i)->Id() == AId) found.push_back(FCollectedItems->Items(i));
    return found;
}

TKorvaneInventory::TCollectables
TKorvaneInventory::FindCollectedItems(const TKorvaneInventoryItemTemplate* ATemplate) const
{
    std::lock_guard lock(FLock);
    TCollectables found;
    for (int i = 0; i < FCollectedItems->Count(); ++i)
        if (FCollectedItems->Items(i)->Template() == ATemplate) found.push_back(FCollectedItems->Items(i));
    return found;
}

TKorvaneInventoryCollectable* TKorvaneInventory::FindFirstCollectedItem(const std::string& AId) const
{
    const TCollectables found = FindCollectedItems(AId);
    return found.empty() ? nullptr : found.front();
}

TKorvaneInventoryCollectable* TKorvaneInventory::FindFirstCollectedItem(
    const TKorvaneInventoryItemTemplate* ATemplate) const
{
    const TCollectables found = FindCollectedItems(ATemplate);
    return found.empty() ? nullptr : found.front();
}

void TKorvaneInventory::RemoveGroup(const std::string& AGroupId)
{
    std::lock_guard lock(FLock);
    if (TKorvaneInventoryGroup* g = FindGroup(AGroupId)) RemoveGroup(g);
}

void TKorvaneInventory::RemoveGroup(TKorvaneInventoryGroup* AGroup)
{
    if (!AGroup) return;
    std::lock_guard lock(FLock);
    // Templates in the group are unlinked before the group is retired.
    for (int i = 0; i < FItemTemplates->Count(); ++i)
        if (FItemTemplates->Items(i)->Group() == AGroup) FItemTemplates->Items(i)->SetGroup(nullptr);
    if (AGroup->Collection() == FGroups.get()) Retire(AGroup);
}

void TKorvaneInventory::RemoveManufacturer(const std::string& AId)
{
    std::lock_guard lock(FLock);
    if (TKorvaneInventoryManufacturer* m = FindManufacturer(AId)) RemoveManufacturer(m);
}

void TKorvaneInventory::RemoveManufacturer(TKorvaneInventoryManufacturer* AMan)
{
    std::lock_guard lock(FLock);
    // A manufacturer of another inventory, or null, is left alone.
    if (AMan && AMan->Collection() == FManufacturers.get()) Retire(AMan);
}

TKorvaneInventoryCollectState TKorvaneInventory::IsCollectable(const std::string& ATemplateId, int32_t ACount) const
{
    std::lock_guard lock(FLock);
    // An unknown id reaches the test as null and gives NotFound.
    return IsCollectable(FindItemTemplate(ATemplateId), ACount);
}

TKorvaneInventoryCollectState TKorvaneInventory::IsCollectable(const TKorvaneInventoryItemTemplate* ATemplate,
                                                               int32_t) const
{
    using S = TKorvaneInventoryCollectState;
    std::lock_guard lock(FLock);
    if (!ATemplate) return S::NotFound;
    const TKorvaneInventoryGroup* group = ATemplate->Group();
    // Checks run in order: not found, disabled template or group, quantity limit, dependencies.
    if (!ATemplate->Enabled() || (group && !group->Enabled())) return S::Disabled;
    int32_t limit = ATemplate->MaxQuantity();
    // The group's max lowers the template's only when it is not 0: template 10 and group 4 give 4.
    // A limit of 0 or below means no quantity limit.
    if (group && group->MaxQuantity() != 0) limit = std::min(limit, group->MaxQuantity());
    int64_t held = 0;
    // Pooled templates count the first stack's quantity, others the sum over every item. Example:
    // limit 4 and a pooled stack of 4 gives QuantityExceeded; the count asked for is not part of
    // this test.
    if (ATemplate->IsPooled()) {
        if (const TKorvaneInventoryCollectable* first = FindFirstCollectedItem(ATemplate)) held = first->Quantity();
    } else {
        held = HeldQuantity(this, ATemplate);
    }
    if (limit > 0 && held >= limit) return S::QuantityExceeded;
    if (!DependenciesHeld(this, *ATemplate->Dependency())) return S::Missing;
    return S::Allowed;
}

TKorvaneInventoryCollectable* TKorvaneInventory::Collect(const std::string& ATemplateId)
{
    std::lock_guard lock(FLock);
    TKorvaneInventoryCollectState state;
    return Collect(FindItemTemplate(ATemplateId), 1, state);
}

TKorvaneInventoryCollectable* TKorvaneInventory::Collect(TKorvaneInventoryItemTemplate* ATemplate,
                                                         TKorvaneInventoryCollectState& AState)
{
    return Collect(ATemplate, 1, AState);
}

TKorvaneInventoryCollectable* TKorvaneInventory::Collect(TKorvaneInventoryItemTemplate* ATemplate, int32_t ACount,
                                                         TKorvaneInventoryCollectState& AState)
{
    using S = TKorvaneInventoryCollectState;
    std::lock_guard lock(FLock);
    AState = S::None;
    if (!ATemplate) {
        AState = S::NotFound;
        return nullptr;
    }
    AState = IsCollectable(ATemplate, ACount);
    if (AState != S::Allowed) return nullptr;
    TKorvaneInventoryCollectable* item = nullptr;
    // A pooled template grows its first stack, clamped to the int32 range, without a notice;
    // otherwise a new item is added with the template's id and weight and an added notice.
    if (ATemplate->IsPooled()) item = FindFirstCollectedItem(ATemplate);
    if (item) {
        item->SetQuantity(ClampQuantity(int64_t(item->Quantity()) + ACount));
    } else {
        item = static_cast<TKorvaneInventoryCollectable*>(FCollectedItems->Add());
        item->SetTemplate(ATemplate);
        item->SetId(ATemplate->Id());
        item->SetQuantity(ACount);
        item->SetWeight(ATemplate->Weight());
        NotifyItem(item, cnAdded);
    }
    AState = S::Collected;
    return item;
}

void TKorvaneInventory::DropCollectedItem(TKorvaneInventoryCollectable* AItem, int32_t ACount)
{
    if (!AItem) return;
    std::lock_guard lock(FLock);
    // A pooled item loses ACount and stays while its quantity is above 0, with an extracted
    // notice: a stack of 5 dropped by 2 keeps 3. Dropped by 5, or with ACount -1, or when not
    // pooled, the item is removed and retired.
    if (AItem->Template() && AItem->Template()->IsPooled() && ACount != -1) {
        AItem->SetQuantity(ClampQuantity(int64_t(AItem->Quantity()) - ACount));
        if (AItem->Quantity() > 0) {
            NotifyItem(AItem, cnExtracted);
            return;
        }
    }
    NotifyItem(AItem, cnRemoved);
    if (AItem->Collection() == FCollectedItems.get()) Retire(AItem);
}

void TKorvaneInventory::DropCollectedItem(const TKorvaneInventoryItemTemplate* ATemplate, bool ADropAll)
{
    std::lock_guard lock(FLock);
    // Every item of the template, or only the first when ADropAll is false; each is reported
    // removed.
    for (TKorvaneInventoryCollectable* item : FindCollectedItems(ATemplate)) {
        NotifyItem(item, cnRemoved);
        if (item->Collection() == FCollectedItems.get()) Retire(item);
        if (!ADropAll) break;
    }
}

void TKorvaneInventory::DropCollectedItem(const std::string& AItem, bool ADropAll)
{
    std::lock_guard lock(FLock);
    if (const TKorvaneInventoryItemTemplate* t = FindItemTemplate(AItem)) DropCollectedItem(t, ADropAll);
}

TKorvaneInventoryManufacturer* TKorvaneInventory::GetSuitableManufacturer(const TCollectables& AItemList) const
{
    std::lock_guard lock(FLock);
    // The first enabled manufacturer, in collection order, whose Verify passes.
    for (int i = 0; i < FManufacturers->Count(); ++i) {
        TKorvaneInventoryManufacturer* m = FManufacturers->Items(i);
        if (m->Enabled() && m->Verify(AItemList)) return m;
    }
    return nullptr;
}

std::unique_ptr<std::vector<TKorvaneInventoryManufacturer*>>
TKorvaneInventory::GetSuitableManufacturers(const TCollectables& AItemList) const
{
    std::lock_guard lock(FLock);
    auto suitable = std::make_unique<std::vector<TKorvaneInventoryManufacturer*>>();
    for (int i = 0; i < FManufacturers->Count(); ++i) {
        TKorvaneInventoryManufacturer* m = FManufacturers->Items(i);
        if (m->Enabled() && m->Verify(AItemList)) suitable->push_back(m);
    }
    // Null, not an empty vector, when none suits.
    if (suitable->empty()) suitable.reset();
    return suitable;
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::Manufacture(const TCollectables& AItemList)
{
    std::lock_guard lock(FLock);
    TKorvaneInventoryManufacturer* m = GetSuitableManufacturer(AItemList);
    return m ? DoManufacture(m, AItemList) : nullptr;
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::Manufacture(TKorvaneInventoryManufacturer* AManufacturer,
                                                                      const TCollectables& AItemList)
{
    std::lock_guard lock(FLock);
    // The given manufacturer is checked the same way as in the search: enabled and verified.
    if (!AManufacturer || AItemList.empty() || !AManufacturer->Enabled() || !AManufacturer->Verify(AItemList))
        return nullptr;
    return DoManufacture(AManufacturer, AItemList);
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::Recipe(TKorvaneInventoryCollectable* AItem,
                                                                 TKorvaneInventoryItemTemplate* AResult,
                                                                 const char* ASuffix, TManufacturingProcessKind AKind)
{
    // Finds or makes a manufacturer named by the source template's id and ASuffix, e.g.
    // "sword-Upgrade", taking one of the source and giving one of AResult. A manufacturer made
    // once is reused with its current settings. The process starts without Verify or an enabled
    // check and consumes AItem.
    std::lock_guard lock(FLock);
    TKorvaneInventoryItemTemplate* source = AItem->Template();
    const std::string id = source->Id() + ASuffix;
    TKorvaneInventoryManufacturer* m = FindManufacturer(id);
    if (!m) {
        m = AddManufacturer(id);
        m->SetKind(AKind);
        m->AddIngredient(source, 1);
        m->AddResultItem(AResult, 1);
        m->SetEnabled(true);
    }
    return m->Start({AItem});
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::Upgrade(TKorvaneInventoryCollectable* AItem)
{
    // Needs an item with a template whose upgrade template is set and enabled.
    if (!AItem || !AItem->IsUpgradable()) return nullptr;
    return Recipe(AItem, AItem->Template()->UpgradeItem(), "-Upgrade", TManufacturingProcessKind::Upgrading);
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::Downgrade(TKorvaneInventoryCollectable* AItem)
{
    if (!AItem || !AItem->IsDowngradable()) return nullptr;
    return Recipe(AItem, AItem->Template()->DowngradeItem(), "-Downgrade", TManufacturingProcessKind::Downgrading);
}

bool TKorvaneInventory::LoadImage(const std::string& AFile, TBitmap* ABitmap) const
{
    std::error_code error;
    // An empty name or a path that is not a regular file gives false; filesystem errors go to the
    // error code instead of throwing.
    if (AFile.empty() || !std::filesystem::is_regular_file(AFile, error)) return false;
    TOwned<TMemoryStream> bytes(new TMemoryStream());
    bytes->LoadFromFile(AFile);
    TOwned<TBitmap> image(new TBitmap());
    image->LoadFromMemory(std::span<const uint8_t>(bytes->Memory(), size_t(bytes->Size())));
    TCanvas* canvas = ABitmap->Canvas();
    // The decoded image is drawn scaled over the whole target after clearing it; true is returned
    // even when the scene does not begin. Errors from reading or decoding reach the caller.
    if (canvas->BeginScene()) {
        canvas->Clear(0);
        canvas->DrawBitmap(*image, TRectF(0, 0, float(image->Width()), float(image->Height())),
                           TRectF(0, 0, float(ABitmap->Width()), float(ABitmap->Height())), 1);
        canvas->EndScene();
    }
    return true;
}

TKorvaneInventoryImageList* TKorvaneInventory::GetImageList(int AIndex)
{
    // Only LOD indexes 0 to 2 have lists; the model file has none.
    if (AIndex < 0 || AIndex > 2) return nullptr;
    std::lock_guard lock(FLock);
    // A built list is reused until marked modified; rebuilding destroys the old list, so pointers
    // to it from earlier calls must not be kept.
    if (FImageLists[AIndex] && !FImageListsModified[AIndex]) return FImageLists[AIndex].get();
    FImageLists[AIndex].reset(new TKorvaneInventoryImageList());
    const TPoint size = FVisualItems->GetImageLODSize(AIndex);
    const size_t slash = FFileName.find_last_of("/\\");
    // Folder of FFileName with its trailing separator, or empty when it has none.
    const std::string folder = slash == std::string::npos ? std::string() : FFileName.substr(0, slash + 1);
    for (int i = 0; i < FVisualItems->Count(); ++i) {
        TKorvaneInventoryVisualItem* item = FVisualItems->Items(i);
        TBitmap* bitmap = FImageLists[AIndex]->Add(item->DisplayName(), size).Bitmap.get();
        const std::string file = item->GetResource(AIndex);
        // A load handler takes over each bitmap completely; the file lookups below are then
        // skipped.
        if (OnLoadResource) {
            OnLoadResource(this, AIndex, file, item, bitmap);
            continue;
        }
        // The file is tried as given, then under the inventory's folder: with FFileName
        // "data/inv.xml" and "img/a.png", it tries "img/a.png" then "data/img/a.png". Failures are
        // logged and the entry keeps its blank bitmap.
        std::string tried = file;
        try {
            if (LoadImage(file, bitmap)) continue;
            if (!FFileName.empty()) {
                tried = folder + file;
                if (LoadImage(tried, bitmap)) continue;
            }
            Log::d(Format("<WARNING> [LOD #%d] visual item #%d - image not found: %s", AIndex, i, tried.c_str()));
        } catch (const Exception& e) {
            Log::d(Format("<WARNING> [LOD #%d] visual item #%d - image not read: %s (%s)", AIndex, i, tried.c_str(),
                          e.Message().c_str()));
        }
    }
    // Cleared only after the whole list is built.
    FImageListsModified[AIndex] = false;
    return FImageLists[AIndex].get();
}

// ---------------------------------------------------------------- the file

void TKorvaneInventory::SaveToStream(TStream* AStream)
{
    // Builds the whole document under the lock: a declaration as root, then an inventory element
    // whose path attribute is FFileName's folder. Sections are written in the order LoadFromStream
    // reads them, so groups and templates come before what refers to them.
    std::lock_guard lock(FLock);
    TOwned<TMz_XmlDocument> doc(new TMz_XmlDocument());
    if (GNumberFormat) doc->setFormat(*GNumberFormat);
    auto* declaration = new TMz_XmlElement(doc.get(), nullptr, "", "xml");
    declaration->setKind(mzDocument);
    doc->setRoot(declaration);
    declaration->setAttribute_raw("version", "1.0");
    declaration->setAttribute_raw("encoding", "UTF-8");
    TMz_XmlElement* root = AddElement(declaration, "inventory");
    const size_t slash = FFileName.find_last_of("/\\");
    root->setAttribute_raw("path", slash == std::string::npos ? std::string() : FFileName.substr(0, slash + 1));
    FVisualItems->ToXml(AddElement(root, "visual_items"));
    FGroups->ToXml(AddElement(root, "groups"));
    FItemTemplates->ToXml(AddElement(root, "templates"));
    FManufacturers->ToXml(AddElement(root, "manufacturers"));
    FCollectedItems->ToXml(AddElement(root, "items"));
    // Written from the start of the stream.
    AStream->SetPosition(0);
    doc->saveToStream(AStream, true);
}

void TKorvaneInventory::SaveToFile(const std::string& AFilename)
{
    TOwned<TFileStream> stream(new TFileStream(AFilename, fmCreate));
    SaveToStream(stream.get());
}

void TKorvaneInventory::LoadFromFile(const std::string& AFilename)
{
    TOwned<TFileStream> stream(new TFileStream(AFilename, fmOpenRead | fmShareDenyNone));
    // Set before loading so a file without a path attribute keeps its own name for image lookups.
    FFileName = AFilename;
    LoadFromStream(stream.get());
}

void TKorvaneInventory::LoadFromStream(TStream* AStream)
{
    // Clear takes the lock itself and runs first. The cache collects references not found as read;
    // a throw leaves what was read so far in place.
    Clear();
    std::lock_guard lock(FLock);
    TKorvaneInventoryLoadingCache cache(this);
    {
        TOwned<TMz_XmlDocument> doc(new TMz_XmlDocument());
        if (GNumberFormat) doc->setFormat(*GNumberFormat);
        doc->loadFromStream(AStream);
        const TMz_XmlElement* top = doc->root() ? doc->root()->AsElement() : nullptr;
        const TMz_XmlElement* root = top ? FirstChild(top, "inventory") : nullptr;
        // A document without an inventory element under its root throws.
        if (!root) throw Exception("missing \"inventory\" tag in xml");
        std::string path;
        // A non-empty path attribute replaces the name, and it holds only a folder: saved from
        // "data/inv.xml" it is "data/", and GetImageList then takes "data/" as its folder.
        if (ReadText(root, "path", path) && !path.empty()) FFileName = path;
        FVisualItems->FromXml(FirstChild(root, "visual_items"));
        MarkImageListsModified();
        // Groups, templates, manufacturers, then collected items, so most references already
        // resolve as they are read.
        FGroups->FromXml(FirstChild(root, "groups"), &cache);
        FItemTemplates->FromXml(FirstChild(root, "templates"), &cache);
        FManufacturers->FromXml(FirstChild(root, "manufacturers"), &cache);
        FCollectedItems->FromXml(FirstChild(root, "items"), &cache);
    }
    // The document is gone by now; Resolve needs only the ids queued in the cache.
    cache.Resolve();
}

// ---------------------------------------------------------------- start-up

namespace units {

void InventoryInitialize()
{
    // Calling it again keeps what exists. Until it runs, processes released in a tick are not
    // parked and retired timers are destroyed at once.
    if (!GNumberFormat) GNumberFormat = new TFormatSettings();
    if (!GRetired) GRetired = new TRetired();
}

void InventoryFinalize()
{
    // Frees every parked process and timer, whether or not a tick runs, and drops the shared
    // number format.
    delete GRetired;
    GRetired = nullptr;
    delete GNumberFormat;
    GNumberFormat = nullptr;
}

} // namespace units

} // namespace korvane
