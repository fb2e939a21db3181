/*
 * Implements the inventory's items, their collections and the maps, ingredient lists, visual items
 * and image lists they carry, each read from and written to XML elements. Every custom item is
 * filed by id in its collection's index, which keeps the first item of an id in FById and any
 * later ones in FMoreById; SetId, Unindex, ItemAdded and ItemRemoved keep that index in step as
 * items change ids or collections. A reference to another item holds a target and an id: it falls
 * back to the id when the target is freed or is not of the same inventory (DropReferences,
 * KeepReferencesWithin), and it is linked again by id through ResolveReferences. Loading through a
 * TKorvaneInventoryLoadingCache looks ids up in the cache and records the ids it cannot find yet,
 * so that they can be linked once every item is read.
 */
#include "Korvane.Utils.Inventory.Items.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

#include "Korvane.Utils.Inventory.Internal.h"
#include "Korvane.Utils.XmlValues.h"
#include "Korvane.Xml.Document.h"
#include "Korvane.Xml.Node.h"
#include "Platform.Bitmaps.h"
#include "Platform.Canvas.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Log.h"
#include "Platform.Controls.h"
#include "Platform.Streams.h"
#include "Platform.SysUtils.h"

namespace korvane {

using namespace inventory;

// ---------------------------------------------------------------- maps

KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryLanguageMap, UnitName)
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryParameters, UnitName)

void TKorvaneInventoryLanguageMap::FromXml(const TMz_XmlElement* ANode) { inherited::FromXml(ANode); }

TMz_XmlElement* TKorvaneInventoryLanguageMap::ToXml(TMz_XmlElement* AParent) { return ToXml("", false, AParent); }

// Each pair becomes one "param" element whose "id" is the pair's name, written as the map's pairs
// come. The map's lock is held for the whole walk, so no other thread changes the pairs mid-write.
void TKorvaneInventoryParameters::ToXml(TMz_XmlElement* AParent) const
{
    std::lock_guard lock(Lock());
    for (const auto& [name, value] : Pairs()) {
        TMz_XmlElement* param = AddElement(AParent, "param");
        param->setAttribute_raw("id", name);
        // A text keeps its kind: one that plain text would type otherwise
        // goes in a CDATA section.
        SetXmlElementValue(param, XmlValueOfValue(value));
    }
}

// Clears first, so a nil node or one without children leaves the map empty. A child that is not a
// plain element, is not named "param" or has no "id" is skipped. Two params of one id go through
// AddOrSetValue, so the later one wins.
void TKorvaneInventoryParameters::FromXml(const TMz_XmlElement* ANode)
{
    std::lock_guard lock(Lock());
    Clear();
    if (!ANode || !ANode->nodes()) return;
    for (const TMz_XmlElement* child : *ANode->nodes()) {
        std::string name;
        if (child->kind() != mzDefault || child->name() != "param" || !ReadText(child, "id", name)) continue;
        // A text in CDATA sections is text, whatever it looks like.
        AddOrSetValue(name, HasXmlCData(child) ? TValue::From(XmlText(child)) : ValueOfXmlValue(child->value()));
    }
}

// ---------------------------------------------------------------- base classes

TClass TKorvaneInventoryCustomItem::StaticClass()
{
    using T = TKorvaneInventoryCustomItem;
    // Registers the item's stored properties under the unit's name. NameMap is given a test that
    // holds only when the name map has at least one entry.
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        c.Property("Id", &T::Id, &T::SetId);
        c.Property("Enabled", &T::Enabled, &T::SetEnabled, TValue::From(true));
        c.Property("NameMap", &T::NameMapText, &T::SetNameMapText, TValue(),
                   [](const T& AItem) { return AItem.Name()->Count() > 0; });
        // The application's own value: a number, a text or a switch.
        c.Property("Data", &T::Data, &T::SetData);
    });
    return &info;
}
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryCustomCollection, UnitName)

TKorvaneInventoryCustomItem::TKorvaneInventoryCustomItem(TCollection* ACollection)
    : TCollectionItem(ACollection), FName(new TKorvaneInventoryLanguageMap())
{
    // Files the new item in its collection's index. It is done here because ItemAdded runs while
    // the item is not yet a custom item; FId is still empty, so the item goes in under "" until
    // SetId moves it.
    if (auto* collection = dynamic_cast<TKorvaneInventoryCustomCollection*>(ACollection)) collection->IndexAdd(this);
}

// Groups and templates tell the inventory they are going, so that items referring to them can keep
// their ids. This is skipped when the whole collection is being freed, and any other kind of item
// never asks for its inventory.
void TKorvaneInventoryCustomItem::BeforeDestruction()
{
    // What other items hold into a group or template is dropped once it is
    // out of its collection. Only those are asked for their inventory: a
    // process's consumed items may outlive it.
    if (dynamic_cast<TKorvaneInventoryGroup*>(this) || dynamic_cast<TKorvaneInventoryItemTemplate*>(this))
        if (auto* collection = dynamic_cast<TKorvaneInventoryCustomCollection*>(Collection());
            collection && !collection->Freeing())
            if (TKorvaneInventory* inventory = collection->Inventory()) inventory->ItemFreeing(this);
    // Taken out of the index before the base class goes on, so that FindById never returns an item
    // that is being destroyed.
    Unindex();
    inherited::BeforeDestruction();
}

// Items that hold no references to other items have nothing to drop, link or keep; templates and
// collectables override these three.
void TKorvaneInventoryCustomItem::DropReferences(const TInventoryFreedItems&) {}

void TKorvaneInventoryCustomItem::ResolveReferences(const TKorvaneInventory*) {}

void TKorvaneInventoryCustomItem::KeepReferencesWithin(const TKorvaneInventory*) {}

// While FMovingWithin is set, ItemAdded and ItemRemoved skip all reference work and only refile
// the item. The guard clears the flag even when SetCollection raises.
void TKorvaneInventoryCustomItem::MoveWithinInventory(TCollection* ATo)
{
    FMovingWithin = true;
    TScopeGuard done([this] { FMovingWithin = false; });
    SetCollection(ATo);
}

// Does nothing for an item that is not filed anywhere, for example after its collection's index
// was dropped.
void TKorvaneInventoryCustomItem::Unindex()
{
    if (FIndexedIn) FIndexedIn->IndexRemove(this, FId);
}

// The entry is removed under the old id before FId changes, since IndexRemove looks the item up by
// the id it is given. For example, going from "a" to "b" takes the item out from under "a" and
// files it under "b"; setting the same id returns at once.
void TKorvaneInventoryCustomItem::SetId(const std::string& AValue)
{
    if (AValue == FId) return;
    TKorvaneInventoryCustomCollection* index = FIndexedIn;
    if (index) index->IndexRemove(this, FId);
    FId = AValue;
    if (index) index->IndexAdd(this);
}

// Nil when the item is in no collection, or in a collection that is not a custom one, or in one
// whose owner is not an inventory.
TKorvaneInventory* TKorvaneInventoryCustomItem::Inventory() const
{
    const auto* collection = dynamic_cast<const TKorvaneInventoryCustomCollection*>(Collection());
    return collection ? collection->Inventory() : nullptr;
}

// An item in no collection answers the inventory that retired it, if any. An item in a collection
// that has no inventory answers nil, even when FRetiredBy is set.
TKorvaneInventory* TKorvaneInventoryCustomItem::HomeInventory() const
{
    if (TKorvaneInventory* inventory = Inventory()) return inventory;
    return Collection() ? nullptr : FRetiredBy;
}

// A nil item always passes. A mismatch raises a message such as "SetGroup: <identifier> \"g1\"
// belongs to another inventory", or "... belongs to no inventory" when the item has no home.
void inventory::CheckItemOf(const TKorvaneInventory* AHome, const TKorvaneInventoryCustomItem* AItem,
                            const char* AOperation)
{
    if (!AItem) return;
    const TKorvaneInventory* home = AItem->HomeInventory();
    if (home == AHome) return;
    throw EInvalidOperation(Format("%s: %s \"%s\" belongs to %s", AOperation, AItem->GetIdentifier().c_str(),
                                   AItem->Id().c_str(), home ? "another inventory" : "no inventory"));
}

// Looks the name up under the inventory's current language. With no inventory it uses the code of
// language id 0. The text starts empty, so a language with no entry gives "".
std::string TKorvaneInventoryCustomItem::GetCurrentName() const
{
    const TKorvaneInventory* inventory = Inventory();
    std::string text;
    FName->TryGetValue(inventory ? inventory->GetCurrentLanguageName() : LanguageIdToCode(0), text);
    return text;
}

// The element is named by GetIdentifier, so each subclass writes under its own tag. The id is
// written raw, so "007" stays "007". The item's lock is held while its own fields are read.
TMz_XmlElement* TKorvaneInventoryCustomItem::ToXml(TMz_XmlElement* AParent) const
{
    std::lock_guard lock(FLock);
    TMz_XmlElement* e = AddElement(AParent, GetIdentifier());
    e->setAttribute_raw("id", FId);
    e->addAttribute("enabled", FEnabled);
    FName->ToXml(AddElement(e, "name"));
    return e;
}

// A missing "id" gives the empty id, which SetId files under "". A missing "enabled" reads as
// false. A missing "name" element leaves the name map as it was.
void TKorvaneInventoryCustomItem::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache*)
{
    std::lock_guard lock(FLock);
    std::string id;
    ReadText(ANode, "id", id);
    SetId(id);
    FEnabled = ReadBoolean(ANode, "enabled", false);
    if (const TMz_XmlElement* name = FirstChild(ANode, "name")) FName->FromXml(name);
}

// A source that is not a custom item goes to the base class. The id is copied through SetId so
// that the index follows it. Only this item's lock is held, not the source's.
void TKorvaneInventoryCustomItem::Assign(const TPersistent* ASource)
{
    const auto* source = dynamic_cast<const TKorvaneInventoryCustomItem*>(ASource);
    if (!source) {
        inherited::Assign(ASource);
        return;
    }
    std::lock_guard lock(FLock);
    SetId(source->FId);
    FName->Assign(source->FName.get());
    FEnabled = source->FEnabled;
    FData = source->FData;
}

// Nil when the collection's owner is not an inventory.
TKorvaneInventory* TKorvaneInventoryCustomCollection::Inventory() const
{
    return dynamic_cast<TKorvaneInventory*>(GetOwner());
}

// Collections without an inventory copy plainly. Otherwise the copy runs under the inventory's
// lock, and references are resolved only after every item is copied, so an item can refer to one
// that is copied after it.
void TKorvaneInventoryCustomCollection::Assign(const TPersistent* ASource)
{
    TKorvaneInventory* inventory = Inventory();
    if (!inventory) {
        inherited::Assign(ASource);
        return;
    }
    std::lock_guard lock(inventory->Lock());
    inherited::Assign(ASource);
    // A reference copied as an id to an item copied after it.
    inventory->ResolvePendingReferences();
}

// The index is dropped first, so items the base destructor frees find FIndexedIn nil and do not
// call back into maps that are going.
TKorvaneInventoryCustomCollection::~TKorvaneInventoryCustomCollection()
{
    // Items that outlive the index (the base class frees what is left) must not reach it.
    DropIndex();
}

// Clears each filed item's back pointer before emptying both maps, so that a later Unindex of such
// an item does nothing.
void TKorvaneInventoryCustomCollection::DropIndex()
{
    for (auto& [id, item] : FById) item->FIndexedIn = nullptr;
    for (auto& [id, item] : FMoreById) item->FIndexedIn = nullptr;
    FById.clear();
    FMoreById.clear();
}

// The index is dropped before the items go, so each freed item skips IndexRemove. If the base
// Clear raises, the guard files again every item still in the collection; on success it is
// dismissed.
void TKorvaneInventoryCustomCollection::Clear()
{
    DropIndex();
    // Items that a failed clear leaves behind are filed again.
    TScopeGuard refile([this] {
        for (int i = 0; i < Count(); ++i) IndexAdd(Item(i));
    });
    TCollection::Clear();
    refile.Dismiss();
}

// The first item of an id goes in FById; any further one of the same id goes in the multimap
// FMoreById. For example, two items both with id "x": the first sits in FById["x"] and the second
// in FMoreById.
void TKorvaneInventoryCustomCollection::IndexAdd(TKorvaneInventoryCustomItem* AItem)
{
    if (!FById.try_emplace(AItem->FId, AItem).second) FMoreById.emplace(AItem->FId, AItem);
    AItem->FIndexedIn = this;
}

// Uses the id it is given, not FId, because SetId calls it with the old id. When AItem is the one
// in FById, the first of FMoreById's items for that id takes its place; otherwise AItem is looked
// for and erased among the extra ones. An unknown id does nothing beyond clearing the back
// pointer.
void TKorvaneInventoryCustomCollection::IndexRemove(TKorvaneInventoryCustomItem* AItem, const std::string& AId)
{
    AItem->FIndexedIn = nullptr;
    const auto it = FById.find(AId);
    if (it == FById.end()) return;
    auto [from, to] = FMoreById.equal_range(AId);
    if (it->second == AItem) {
        // Another item of the id, if any, takes the place.
        if (from == to) {
            FById.erase(it);
        } else {
            it->second = from->second;
            FMoreById.erase(from);
        }
        return;
    }
    for (; from != to; ++from)
        if (from->second == AItem) {
            FMoreById.erase(from);
            return;
        }
}

// An id not in FById gives nil at once. Items of the id whose Collection is another one are passed
// over.
TKorvaneInventoryCustomItem* TKorvaneInventoryCustomCollection::FindById(const std::string& AId) const
{
    const auto it = FById.find(AId);
    if (it == FById.end()) return nullptr;
    // An item moved to another collection without leaving the index is no longer ours.
    auto ours = [this](const TKorvaneInventoryCustomItem* AItem) { return AItem->Collection() == this; };
    TKorvaneInventoryCustomItem* first = ours(it->second) ? it->second : nullptr;
    if (FMoreById.empty()) return first;
    auto [from, to] = FMoreById.equal_range(AId);
    if (from == to) return first;
    // Items that share the id: the first in collection order.
    int firstIndex = first ? first->Index() : 0;
    for (; from != to; ++from) {
        if (!ours(from->second)) continue;
        const int index = from->second->Index();
        if (!first || index < firstIndex) first = from->second, firstIndex = index;
    }
    return first;
}

// After the base update, the inventory drops references to items freed meanwhile. This is skipped
// while the collection itself is being freed.
void TKorvaneInventoryCustomCollection::Update(TCollectionItem* AItem)
{
    inherited::Update(AItem);
    if (Freeing()) return;
    if (TKorvaneInventory* inventory = Inventory()) inventory->DropFreedReferences();
}

namespace {

// The ingredient lists an item holds beyond its form data.
std::vector<TKorvaneInventoryCustomIngredientList*> ListsBeyondFormData(const TKorvaneInventoryCustomItem* AItem)
{
    // The lists are in a fixed order per kind: a template has its dependency list; a manufacturer
    // has ingredients, dependency and result items, in that order. KeepBeyondFormData restores
    // them by that position, so the order here must stay as it is.
    if (const auto* t = dynamic_cast<const TKorvaneInventoryItemTemplate*>(AItem)) return {t->Dependency()};
    if (const auto* m = dynamic_cast<const TKorvaneInventoryManufacturer*>(AItem))
        return {m->Ingredients(), m->Dependency(), m->ResultItems()};
    return {};
}

} // namespace

// Snapshots, for every item, its id, each extra list as template ids with quantities, and a
// manufacturer's runs. An empty function comes back when no item has any of these. The closure
// captures this, so it must run while the collection lives.
std::function<void()> TKorvaneInventoryCustomCollection::KeepBeyondFormData()
{
    using TEntries = std::vector<std::pair<std::string, int32_t>>;
    struct TKept {
        std::string Id;
        std::vector<TEntries> Lists;
        // A manufacturer's runs.
        std::function<void(TKorvaneInventoryManufacturer*)> Runs;
    };
    std::vector<TKept> kept;
    bool any = false;
    for (int i = 0; i < Count(); ++i) {
        TKept& item = kept.emplace_back(TKept{Item(i)->Id(), {}, {}});
        if (const auto* m = dynamic_cast<const TKorvaneInventoryManufacturer*>(Item(i))) {
            item.Runs = m->KeepRuns();
            // A std::function tests true only when KeepRuns returned something to call.
            any = any || item.Runs;
        }
        for (const TKorvaneInventoryCustomIngredientList* list : ListsBeyondFormData(Item(i))) {
            std::lock_guard lock(list->Lock());
            TEntries& entries = item.Lists.emplace_back();
            for (const auto& entry : *list) entries.emplace_back(entry->TemplateID(), entry->Quantity);
            any = any || !entries.empty();
        }
    }
    if (!any) return {};
    // The entries name their templates by id: the inventory's Loaded after
    // the refused read links them to the templates then there.
    return [this, kept = std::move(kept)] {
        // Restores an item only when it sits at the same index with the same id as when kept.
        // Items beyond the snapshot, or at an index whose id changed, get nothing.
        for (int i = 0; i < Count() && i < int(kept.size()); ++i) {
            if (Item(i)->Id() != kept[size_t(i)].Id) continue;
            const std::vector<TKorvaneInventoryCustomIngredientList*> lists = ListsBeyondFormData(Item(i));
            for (size_t l = 0; l < lists.size() && l < kept[size_t(i)].Lists.size(); ++l) {
                // Entries come back with no template and the kept id as DroppedTemplateID, to be
                // linked when references are resolved.
                lists[l]->Clear();
                for (const auto& [id, quantity] : kept[size_t(i)].Lists[l])
                    lists[l]->Add(nullptr, quantity)->DroppedTemplateID = id;
            }
            if (kept[size_t(i)].Runs)
                if (auto* m = dynamic_cast<TKorvaneInventoryManufacturer*>(Item(i))) kept[size_t(i)].Runs(m);
        }
    };
}

// An item that was retired is handed back to the inventory that retired it, and FRetiredBy is
// cleared. An item filed elsewhere is moved into this index.
void TKorvaneInventoryCustomCollection::ItemAdded(TCollectionItem* AItem)
{
    inherited::ItemAdded(AItem);
    // One made here is not a custom item yet: its constructor files it.
    auto* item = dynamic_cast<TKorvaneInventoryCustomItem*>(AItem);
    if (!item) return;
    if (TKorvaneInventory* keeper = std::exchange(item->FRetiredBy, nullptr)) keeper->Unretire(item);
    if (item->FIndexedIn != this) {
        item->Unindex();
        IndexAdd(item);
    }
    TKorvaneInventory* inventory = Inventory();
    // A move within the inventory has been refiled above and skips the rest. Any other arrival
    // turns references to other inventories' items into ids, then links pending ids against this
    // inventory.
    if (item->FMovingWithin) return;
    item->KeepReferencesWithin(inventory);
    if (inventory) inventory->ResolvePendingReferences();
}

// Here an item leaves without being destroyed. The item is taken out of the index, every reference
// is kept only if its target has no home, and a group or template is reported as going so that
// others keep its id.
void TKorvaneInventoryCustomCollection::ItemRemoved(TCollectionItem* AItem)
{
    inherited::ItemRemoved(AItem);
    // A going item has done its part in its BeforeDestruction.
    auto* item = dynamic_cast<TKorvaneInventoryCustomItem*>(AItem);
    // A destroyed item did all this in BeforeDestruction, and a move within needs none of it.
    if (!item || item->Destroying() || item->FMovingWithin) return;
    TKorvaneInventory* inventory = Inventory();
    // Nothing is done when there is no inventory, or when this inventory retired the item.
    if (!inventory || item->FRetiredBy == inventory) return;
    if (item->FIndexedIn == this) item->Unindex();
    item->KeepReferencesWithin(nullptr);
    if (dynamic_cast<TKorvaneInventoryGroup*>(item) || dynamic_cast<TKorvaneInventoryItemTemplate*>(item))
        inventory->ItemFreeing(item);
}

// Items are written in collection order, each under its own tag.
void TKorvaneInventoryCustomCollection::ToXml(TMz_XmlElement* AParent) const
{
    for (int i = 0; i < Count(); ++i) Item(i)->ToXml(AParent);
}

// Clears first, then adds one item per plain child whatever the child's name. The static_cast
// holds because Add creates the collection's item class, which is a custom item.
void TKorvaneInventoryCustomCollection::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache)
{
    Clear();
    if (!ANode || !ANode->nodes()) return;
    for (const TMz_XmlElement* child : *ANode->nodes())
        if (child->kind() == mzDefault) static_cast<TKorvaneInventoryCustomItem*>(Add())->FromXml(child, ACache);
}

namespace {

// While the inventory's form is read, an id waits for the whole form.
bool ReadingForm(const TKorvaneInventory* AInventory)
{
    // True only while the inventory's component state contains csLoading.
    return AInventory && AInventory->ComponentState().Contains(csLoading);
}

// Clears the target and keeps the id as pending. The lookup runs at once only for a non-empty id,
// with an inventory, and while its form is not being read; otherwise the id waits for a later
// resolve.
template <class T>
void SetReferenceID(TKorvaneInventoryItemReference<T>& AReference, const std::string& AId,
                    const TKorvaneInventory* AInventory, T* (TKorvaneInventory::*AFind)(const std::string&) const)
{
    AReference.Set(nullptr);
    AReference.PendingID = AId;
    if (!AId.empty() && AInventory && !ReadingForm(AInventory)) AReference.Resolve((AInventory->*AFind)(AId));
}

// A copied reference: the source's item when it belongs to AHome (the
// inventory of the copy), else its id alone, looked up in AHome.
template <class T>
void CopyReference(TKorvaneInventoryItemReference<T>& ATo, const TKorvaneInventoryItemReference<T>& AFrom,
                   const TKorvaneInventory* AHome, T* (TKorvaneInventory::*AFind)(const std::string&) const)
{
    // A nil target or a target of the same home is copied whole. Otherwise only the id goes across
    // and is looked up in AHome.
    if (!AFrom.Target || AFrom.Target->HomeInventory() == AHome) ATo = AFrom;
    else SetReferenceID(ATo, AFrom.ID(), AHome, AFind);
}

// An empty id answers nil without a lookup.
TKorvaneInventoryItemTemplate* FindTemplateById(const TKorvaneInventory* AInventory, const std::string& AId)
{
    return AId.empty() ? nullptr
                       : static_cast<TKorvaneInventoryItemTemplate*>(AInventory->ItemTemplates()->FindById(AId));
}

} // namespace

// ---------------------------------------------------------------- ingredients

void TKorvaneInventoryIngredient::ToXml(TMz_XmlElement* AParent) const
{
    // The "template" attribute is written only for a non-empty id, which is the template's id or
    // the dropped one. The quantity is always written.
    TMz_XmlElement* e = AddElement(AParent, "in");
    if (const std::string id = TemplateID(); !id.empty()) e->setAttribute_raw("template", id);
    e->addAttribute("quantity", Quantity);
}

// The template is looked up only through the cache, and an id the cache does not know is recorded
// for later linking. Without a cache the attribute is ignored. The quantity defaults to 1.
void TKorvaneInventoryIngredient::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache)
{
    std::string id;
    if (ReadText(ANode, "template", id) && ACache) {
        Template = ACache->FindTemplate(id);
        if (!Template) ACache->References().emplace_back(this, id);
    }
    Quantity = ReadInteger(ANode, "quantity", 1);
}

// A linked template gives its current id; an unlinked entry gives the id it kept.
std::string TKorvaneInventoryIngredient::TemplateID() const
{
    return Template ? Template->Id() : DroppedTemplateID;
}

// AFreed maps a freed item's address to its id. An entry whose template is among them is unlinked
// and keeps that id.
void TKorvaneInventoryCustomIngredientList::DropReferences(const TInventoryFreedItems& AFreed)
{
    std::lock_guard lock(FLock);
    for (const auto& entry : FItems) {
        if (!entry->Template) continue;
        const auto it = AFreed.find(static_cast<const void*>(entry->Template));
        if (it == AFreed.end()) continue;
        entry->Template = nullptr;
        entry->DroppedTemplateID = it->second;
    }
}

// Templates whose home is not AHome are unlinked, keeping their ids. With AHome nil, only
// templates that have no home stay linked.
void TKorvaneInventoryCustomIngredientList::KeepReferencesWithin(const TKorvaneInventory* AHome)
{
    std::lock_guard lock(FLock);
    for (const auto& entry : FItems)
        if (entry->Template && entry->Template->HomeInventory() != AHome) {
            entry->DroppedTemplateID = entry->Template->Id();
            entry->Template = nullptr;
        }
}

// Only entries with no template and a kept id are looked up. A found template is linked and the
// kept id cleared; ids not found stay as they are.
void TKorvaneInventoryCustomIngredientList::ResolveReferences(const TKorvaneInventory* AInventory)
{
    std::lock_guard lock(FLock);
    for (const auto& entry : FItems)
        if (!entry->Template && !entry->DroppedTemplateID.empty())
            if (auto* t = static_cast<TKorvaneInventoryItemTemplate*>(
                    AInventory->ItemTemplates()->FindById(entry->DroppedTemplateID))) {
                entry->Template = t;
                entry->DroppedTemplateID.clear();
            }
}

// The check runs only for a list with an owner, before the lock is taken. A nil template always
// passes, which gives an entry with no template.
TKorvaneInventoryIngredient* TKorvaneInventoryCustomIngredientList::Add(TKorvaneInventoryItemTemplate* ATemplate,
                                                                        int32_t AQuantity)
{
    if (FOwner) CheckItemOf(FOwner->HomeInventory(), ATemplate, "Add");
    std::lock_guard lock(FLock);
    FItems.push_back(std::make_unique<TKorvaneInventoryIngredient>(ATemplate, AQuantity));
    return FItems.back().get();
}

// Removes every entry of that template. With nil it removes every unlinked entry, including those
// that kept an id.
void TKorvaneInventoryCustomIngredientList::Remove(const TKorvaneInventoryItemTemplate* ATemplate)
{
    std::lock_guard lock(FLock);
    std::erase_if(FItems, [&](const auto& entry) { return entry->Template == ATemplate; });
}

// Copying onto itself does nothing. Otherwise the list is emptied first, so a nil source leaves it
// empty. Its own lock is taken before the source's.
void TKorvaneInventoryCustomIngredientList::Assign(const TKorvaneInventoryCustomIngredientList* ASource)
{
    if (ASource == this) return;
    std::lock_guard lock(FLock);
    FItems.clear();
    if (!ASource) return;
    std::lock_guard sourceLock(ASource->FLock);
    const TKorvaneInventory* home = FOwner ? FOwner->HomeInventory() : nullptr;
    for (const auto& entry : ASource->FItems) {
        FItems.push_back(std::make_unique<TKorvaneInventoryIngredient>(entry->Template, entry->Quantity));
        TKorvaneInventoryIngredient& copy = *FItems.back();
        copy.DroppedTemplateID = entry->DroppedTemplateID;
        // An entry is kept as copied when the list has no owner, the entry has no template, or the
        // template is of the owner's home.
        if (!FOwner || !copy.Template || copy.Template->HomeInventory() == home) continue;
        // Another inventory's template: this inventory's of the same id.
        copy.DroppedTemplateID = copy.Template->Id();
        copy.Template = nullptr;
        // The id is looked up in the owner's home unless that home's form is being read; if not
        // found, the entry keeps the id only.
        if (home && !ReadingForm(home))
            if (auto* t = static_cast<TKorvaneInventoryItemTemplate*>(
                    home->ItemTemplates()->FindById(copy.DroppedTemplateID))) {
                copy.Template = t;
                copy.DroppedTemplateID.clear();
            }
    }
}

// One "in" element per entry, in list order, under the list's lock.
void TKorvaneInventoryCustomIngredientList::ToXml(TMz_XmlElement* AParent) const
{
    std::lock_guard lock(FLock);
    for (const auto& entry : FItems) entry->ToXml(AParent);
}

// Appends to what the list holds and does not clear it. A nil node or one without children adds
// nothing.
void TKorvaneInventoryCustomIngredientList::FromXml(const TMz_XmlElement* ANode,
                                                    TKorvaneInventoryLoadingCache* ACache)
{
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
    // ParameterMap is given a test that holds only when the item has parameters.
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        c.Property("ParameterMap", &T::ParameterMapText, &T::SetParameterMapText, TValue(),
                   [](const T& AItem) { return AItem.Parameters()->Count() > 0; });
    });
    return &info;
}

TKorvaneInventoryItem::TKorvaneInventoryItem(TCollection* ACollection)
    : TKorvaneInventoryCustomItem(ACollection), FParameters(new TKorvaneInventoryParameters())
{
}

// Passing the item's own map does nothing. A nil map leaves the parameters empty.
void TKorvaneInventoryItem::SetParameters(const TKorvaneParametersMap* AValue)
{
    if (AValue == FParameters.get()) return;
    std::lock_guard lock(FParameters->Lock());
    FParameters->Clear();
    if (AValue)
        for (const auto& [name, value] : AValue->Pairs()) FParameters->AddOrSetValue(name, value);
}

// The parameters go in a "params" child after what the base class writes.
TMz_XmlElement* TKorvaneInventoryItem::ToXml(TMz_XmlElement* AParent) const
{
    TMz_XmlElement* e = inherited::ToXml(AParent);
    FParameters->ToXml(AddElement(e, "params"));
    return e;
}

// Parameters are cleared first, so an element without "params" leaves none.
void TKorvaneInventoryItem::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache)
{
    inherited::FromXml(ANode, ACache);
    FParameters->Clear();
    if (const TMz_XmlElement* params = FirstChild(ANode, "params")) FParameters->FromXml(params);
}

// The parameters are copied before the base class copies id, name, enabled and data.
void TKorvaneInventoryItem::Assign(const TPersistent* ASource)
{
    if (const auto* source = dynamic_cast<const TKorvaneInventoryItem*>(ASource))
        FParameters->Assign(source->FParameters.get());
    inherited::Assign(ASource);
}

TClass TKorvaneInventoryItemTemplate::StaticClass()
{
    using T = TKorvaneInventoryItemTemplate;
    // GroupID, UpgradeItemID and DowngradeItemID are given tests that hold only for a non-empty
    // id.
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        c.Property("GroupID", &T::GroupID, &T::SetGroupID, TValue(), [](const T& t) { return !t.GroupID().empty(); });
        c.Property("MaxQuantity", &T::MaxQuantity, &T::SetMaxQuantity, TValue::From(int32_t(10)));
        c.Property("Weight", &T::Weight, &T::SetWeight, TValue::From(0.5f));
        c.Property("MaxWeight", &T::MaxWeight, &T::SetMaxWeight, TValue::From(5.0f));
        c.Property("IsPooled", &T::IsPooled, &T::SetIsPooled, TValue::From(true));
        c.Property("UpgradeItemID", &T::UpgradeItemID, &T::SetUpgradeItemID, TValue(),
                   [](const T& t) { return !t.UpgradeItemID().empty(); });
        c.Property("DowngradeItemID", &T::DowngradeItemID, &T::SetDowngradeItemID, TValue(),
                   [](const T& t) { return !t.DowngradeItemID().empty(); });
        c.Property("ImageIndex", &T::ImageIndex, &T::SetImageIndex, TValue::From(int32_t(-1)));
    });
    return &info;
}

// The dependency list is owned by this template, so its Add checks templates against this
// template's home.
TKorvaneInventoryItemTemplate::TKorvaneInventoryItemTemplate(TCollection* ACollection)
    : TKorvaneInventoryItem(ACollection), FDependency(new TKorvaneInventoryDependencyList(this))
{
}

// Collects one of this template into its inventory. Nil when there is no inventory or when the
// collect state is not Collected.
TKorvaneInventoryCollectable* TKorvaneInventoryItemTemplate::Build()
{
    TKorvaneInventory* inventory = Inventory();
    if (!inventory) return nullptr;
    TKorvaneInventoryCollectState state;
    TKorvaneInventoryCollectable* item = inventory->Collect(this, 1, state);
    return state == TKorvaneInventoryCollectState::Collected ? item : nullptr;
}

// An unknown id, or no inventory, adds nothing and answers nil.
TKorvaneInventoryIngredient* TKorvaneInventoryItemTemplate::AddDependency(const std::string& ATemplateId,
                                                                          int32_t AQuantity)
{
    TKorvaneInventoryItemTemplate* t = FindTemplateIn(Inventory(), ATemplateId);
    return t ? AddDependency(t, AQuantity) : nullptr;
}

// A template of another inventory raises before the list is touched.
TKorvaneInventoryIngredient* TKorvaneInventoryItemTemplate::AddDependency(TKorvaneInventoryItemTemplate* ATemplate,
                                                                          int32_t AQuantity)
{
    CheckItemOf(HomeInventory(), ATemplate, "AddDependency");
    return FDependency->Add(ATemplate, AQuantity);
}

// An unknown id, or no inventory, removes nothing.
void TKorvaneInventoryItemTemplate::RemoveDependency(const std::string& ATemplateId)
{
    if (TKorvaneInventoryItemTemplate* t = FindTemplateIn(Inventory(), ATemplateId)) RemoveDependency(t);
}

// Removes every dependency entry of that template; a nil template removes every unlinked entry.
void TKorvaneInventoryItemTemplate::RemoveDependency(const TKorvaneInventoryItemTemplate* ATemplate)
{
    CheckItemOf(HomeInventory(), ATemplate, "RemoveDependency");
    FDependency->Remove(ATemplate);
}

void TKorvaneInventoryItemTemplate::ClearDependencies() { FDependency->Clear(); }

// The group, upgrade and downgrade attributes are written only for non-empty ids; the numbers and
// the dependencies child are always written.
TMz_XmlElement* TKorvaneInventoryItemTemplate::ToXml(TMz_XmlElement* AParent) const
{
    TMz_XmlElement* e = inherited::ToXml(AParent);
    if (const std::string id = GroupID(); !id.empty()) e->setAttribute_raw("group", id);
    e->addAttribute("max-quantity", FMaxQuantity);
    e->addAttribute("weight", FWeight);
    e->addAttribute("max-weight", FMaxWeight);
    e->addAttribute("is-pooled", FIsPooled);
    FDependency->ToXml(AddElement(e, "dependencies"));
    if (const std::string id = UpgradeItemID(); !id.empty()) e->setAttribute_raw("upgrade-item", id);
    if (const std::string id = DowngradeItemID(); !id.empty()) e->setAttribute_raw("downgrade-item", id);
    e->addAttribute("image-index", FImageIndex);
    return e;
}

// During a load the inventory and every lookup come from the cache; outside one, from the item's
// own inventory.
void TKorvaneInventoryItemTemplate::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache)
{
    inherited::FromXml(ANode, ACache);
    TKorvaneInventory* inventory = ACache ? ACache->Inventory() : Inventory();
    // A load holds the inventory's lock and looks up through its cache.
    auto findTemplate = [&](const std::string& AId) {
        return ACache ? ACache->FindTemplate(AId) : FindTemplateIn(inventory, AId);
    };
    std::string id;
    // A group is set only for a non-empty id. A group not found is left unset, and it is not
    // recorded in the cache.
    if (ReadText(ANode, "group", id) && !id.empty())
        FGroup.Set(ACache ? ACache->FindGroup(id) : inventory ? inventory->FindGroup(id) : nullptr);
    // Missing attributes read as: image index -1, max quantity 0, pooled true, both weights 0.
    FImageIndex = ReadInteger(ANode, "image-index", -1);
    FMaxQuantity = ReadInteger(ANode, "max-quantity", 0);
    FIsPooled = ReadBoolean(ANode, "is-pooled", true);
    // ReadSingle raises for a weight beyond a Single's range, so such a file is refused here.
    FMaxWeight = ReadSingle(ANode, "max-weight", 0);
    FWeight = ReadSingle(ANode, "weight", 0);
    if (const TMz_XmlElement* dependencies = FirstChild(ANode, "dependencies"))
        FDependency->FromXml(dependencies, ACache);
    // An upgrade or downgrade not found during a load is recorded in the cache to be linked later.
    if (ReadText(ANode, "upgrade-item", id)) {
        FUpgradeItem.Set(findTemplate(id));
        if (!FUpgradeItem.Target && ACache) ACache->Upgrade().emplace_back(this, id);
    }
    if (ReadText(ANode, "downgrade-item", id)) {
        FDowngradeItem.Set(findTemplate(id));
        if (!FDowngradeItem.Target && ACache) ACache->Downgrade().emplace_back(this, id);
    }
}

// References are copied against this template's home, so one of another inventory becomes this
// inventory's item of the same id.
void TKorvaneInventoryItemTemplate::Assign(const TPersistent* ASource)
{
    if (const auto* source = dynamic_cast<const TKorvaneInventoryItemTemplate*>(ASource)) {
        const TKorvaneInventory* home = HomeInventory();
        CopyReference(FGroup, source->FGroup, home, &TKorvaneInventory::FindGroup);
        FMaxQuantity = source->FMaxQuantity;
        FWeight = source->FWeight;
        FMaxWeight = source->FMaxWeight;
        FIsPooled = source->FIsPooled;
        FDependency->Assign(source->FDependency.get());
        CopyReference(FUpgradeItem, source->FUpgradeItem, home, &TKorvaneInventory::FindItemTemplate);
        CopyReference(FDowngradeItem, source->FDowngradeItem, home, &TKorvaneInventory::FindItemTemplate);
        FImageIndex = source->FImageIndex;
    }
    inherited::Assign(ASource);
}

// A group of another inventory raises; nil clears the group.
void TKorvaneInventoryItemTemplate::SetGroup(TKorvaneInventoryGroup* AValue)
{
    CheckItemOf(HomeInventory(), AValue, "SetGroup");
    FGroup.Set(AValue);
}

void TKorvaneInventoryItemTemplate::SetUpgradeItem(TKorvaneInventoryItemTemplate* AValue)
{
    CheckItemOf(HomeInventory(), AValue, "SetUpgradeItem");
    FUpgradeItem.Set(AValue);
}

void TKorvaneInventoryItemTemplate::SetDowngradeItem(TKorvaneInventoryItemTemplate* AValue)
{
    CheckItemOf(HomeInventory(), AValue, "SetDowngradeItem");
    FDowngradeItem.Set(AValue);
}

// A template of another inventory raises before the reference is changed.
void TKorvaneInventoryCollectable::SetTemplate(TKorvaneInventoryItemTemplate* AValue)
{
    CheckItemOf(HomeInventory(), AValue, "SetTemplate");
    FTemplate.Set(AValue);
}

TClass TKorvaneInventoryCollectable::StaticClass()
{
    using T = TKorvaneInventoryCollectable;
    // TemplateID is given a test that holds only for a non-empty id.
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        c.Property("TemplateID", &T::TemplateID, &T::SetTemplateID, TValue(),
                   [](const T& AItem) { return !AItem.TemplateID().empty(); });
        c.Property("Quantity", &T::Quantity, &T::SetQuantity, TValue::From(int32_t(1)));
        c.Property("Weight", &T::Weight, &T::SetWeight, TValue::From(0.0f));
    });
    return &info;
}

TKorvaneInventoryCollectable::TKorvaneInventoryCollectable(TCollection* ACollection)
    : TKorvaneInventoryItem(ACollection)
{
}

// With no name of its own in the current language, a collectable answers its template's name.
std::string TKorvaneInventoryCollectable::GetCurrentName() const
{
    std::string name = inherited::GetCurrentName();
    if (name.empty() && FTemplate.Target) name = FTemplate.Target->GetCurrentName();
    return name;
}

// True only when the template has an upgrade item and that item is enabled.
bool TKorvaneInventoryCollectable::IsUpgradable() const
{
    const TKorvaneInventoryItemTemplate* t = FTemplate.Target;
    return t && t->UpgradeItem() && t->UpgradeItem()->Enabled();
}

// True only when the template has a downgrade item and that item is enabled.
bool TKorvaneInventoryCollectable::IsDowngradable() const
{
    const TKorvaneInventoryItemTemplate* t = FTemplate.Target;
    return t && t->DowngradeItem() && t->DowngradeItem()->Enabled();
}

// The template attribute is written only for a non-empty id; quantity and weight are always
// written.
TMz_XmlElement* TKorvaneInventoryCollectable::ToXml(TMz_XmlElement* AParent) const
{
    TMz_XmlElement* e = inherited::ToXml(AParent);
    if (const std::string id = TemplateID(); !id.empty()) e->setAttribute_raw("template", id);
    e->addAttribute("quantity", FQuantity);
    e->addAttribute("weight", FWeight);
    return e;
}

// Without a cache the template is looked up in the item's inventory, and an id not found there is
// not recorded. The quantity defaults to 1 and the weight to 0.
void TKorvaneInventoryCollectable::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache)
{
    inherited::FromXml(ANode, ACache);
    std::string id;
    if (ReadText(ANode, "template", id)) {
        FTemplate.Set(ACache ? ACache->FindTemplate(id) : FindTemplateIn(Inventory(), id));
        if (!FTemplate.Target && ACache) ACache->References().emplace_back(this, id);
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

// Counts the collected items whose template belongs to this group. It answers 0 without an
// inventory, and items with no template are not counted.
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

// Missing attributes read as 0; a max weight beyond a Single's range raises.
void TKorvaneInventoryGroup::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache)
{
    inherited::FromXml(ANode, ACache);
    FMaxQuantity = ReadInteger(ANode, "max-quantity", 0);
    FMaxWeight = ReadSingle(ANode, "max-weight", 0);
}

// A source that is not a group copies only what the base classes copy.
void TKorvaneInventoryGroup::Assign(const TPersistent* ASource)
{
    if (const auto* source = dynamic_cast<const TKorvaneInventoryGroup*>(ASource)) {
        FMaxQuantity = source->FMaxQuantity;
        FMaxWeight = source->FMaxWeight;
    }
    inherited::Assign(ASource);
}

// ---------------------------------------------------------------- form data

std::string TKorvaneInventoryCustomItem::NameMapText() const { return FName->JSONText(); }

void TKorvaneInventoryCustomItem::SetNameMapText(const std::string& AText) { FName->SetJSONText(AText); }

std::string TKorvaneInventoryItem::ParameterMapText() const { return FParameters->JSONText(); }

void TKorvaneInventoryItem::SetParameterMapText(const std::string& AText) { FParameters->SetJSONText(AText); }


// The id is looked up in the item's Inventory(), so a retired template only keeps the id as
// pending.
void TKorvaneInventoryItemTemplate::SetGroupID(const std::string& AId)
{
    SetReferenceID(FGroup, AId, Inventory(), &TKorvaneInventory::FindGroup);
}

void TKorvaneInventoryItemTemplate::SetUpgradeItemID(const std::string& AId)
{
    SetReferenceID(FUpgradeItem, AId, Inventory(), &TKorvaneInventory::FindItemTemplate);
}

void TKorvaneInventoryItemTemplate::SetDowngradeItemID(const std::string& AId)
{
    SetReferenceID(FDowngradeItem, AId, Inventory(), &TKorvaneInventory::FindItemTemplate);
}

void TKorvaneInventoryCollectable::SetTemplateID(const std::string& AId)
{
    SetReferenceID(FTemplate, AId, Inventory(), &TKorvaneInventory::FindItemTemplate);
}

// Each reference and every dependency entry pointing at a freed item falls back to the freed
// item's id.
void TKorvaneInventoryItemTemplate::DropReferences(const TInventoryFreedItems& AFreed)
{
    FGroup.Drop(AFreed);
    FUpgradeItem.Drop(AFreed);
    FDowngradeItem.Drop(AFreed);
    FDependency->DropReferences(AFreed);
}

// The group is looked up only when it is unset and has a pending id. Upgrade and downgrade pass
// FindTemplateById's answer, which is nil for an empty pending id.
void TKorvaneInventoryItemTemplate::ResolveReferences(const TKorvaneInventory* AInventory)
{
    if (!FGroup.Target && !FGroup.PendingID.empty())
        FGroup.Resolve(static_cast<TKorvaneInventoryGroup*>(AInventory->Groups()->FindById(FGroup.PendingID)));
    FUpgradeItem.Resolve(FindTemplateById(AInventory, FUpgradeItem.PendingID));
    FDowngradeItem.Resolve(FindTemplateById(AInventory, FDowngradeItem.PendingID));
    FDependency->ResolveReferences(AInventory);
}

// A freed template leaves the collectable with the template's id only.
void TKorvaneInventoryCollectable::DropReferences(const TInventoryFreedItems& AFreed) { FTemplate.Drop(AFreed); }

// A template whose home is not AHome leaves the collectable with the template's id only.
void TKorvaneInventoryCollectable::KeepReferencesWithin(const TKorvaneInventory* AHome) { FTemplate.KeepWithin(AHome); }

// Group, upgrade, downgrade and dependency entries whose target is not of AHome fall back to their
// ids.
void TKorvaneInventoryItemTemplate::KeepReferencesWithin(const TKorvaneInventory* AHome)
{
    FGroup.KeepWithin(AHome);
    FUpgradeItem.KeepWithin(AHome);
    FDowngradeItem.KeepWithin(AHome);
    FDependency->KeepReferencesWithin(AHome);
}

// FindTemplateById answers nil for an empty pending id.
void TKorvaneInventoryCollectable::ResolveReferences(const TKorvaneInventory* AInventory)
{
    FTemplate.Resolve(FindTemplateById(AInventory, FTemplate.PendingID));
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

// Copies the item pointers in collection order; the vector owns none of them.
std::vector<TKorvaneInventoryCollectable*> TKorvaneInventoryCollectablesCollection::ToArray() const
{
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
    // Holds because the collection's item class is the manufacturer.
    return static_cast<TKorvaneInventoryManufacturer*>(TCollection::Items(AIndex));
}

// ---------------------------------------------------------------- visual items

TClass TKorvaneInventoryVisualItem::StaticClass()
{
    using T = TKorvaneInventoryVisualItem;
    // ImageLOD0 to ImageLOD2 are resource slots 0 to 2 and ModelFile is slot 3; the setters go
    // through SetResource.
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        c.Property("DisplayName", &T::DisplayName, &T::SetDisplayName);
        c.Property("ImageLOD0", &T::ImageLOD0, [](T& v, const std::string& s) { v.SetResource(0, s); });
        c.Property("ImageLOD1", &T::ImageLOD1, [](T& v, const std::string& s) { v.SetResource(1, s); });
        c.Property("ImageLOD2", &T::ImageLOD2, [](T& v, const std::string& s) { v.SetResource(2, s); });
        c.Property("ModelFile", &T::ModelFile, [](T& v, const std::string& s) { v.SetResource(3, s); });
    });
    return &info;
}
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryVisualItemCollection, UnitName)

namespace {
// The element names of resource slots 0 to 3, in slot order; ToXml and FromXml both index them by
// slot.
const char* const ResourceTags[4] = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
} // namespace

std::string TKorvaneInventoryVisualItem::GetResource(int AIndex) const
{
    // An index outside 0 to 3 answers the empty text.
    return AIndex >= 0 && AIndex < 4 ? FResources[AIndex] : std::string();
}

void TKorvaneInventoryVisualItem::SetResource(int AIndex, const std::string& AValue)
{
    // An index outside 0 to 3 is ignored.
    if (AIndex >= 0 && AIndex < 4) FResources[AIndex] = AValue;
}

TMz_XmlElement* TKorvaneInventoryVisualItem::ToXml(TMz_XmlElement* AParent) const
{
    TMz_XmlElement* e = AddElement(AParent, "view");
    e->setAttribute_raw("id", FName);
    // One child per slot is written, even for an empty resource.
    for (int i = 0; i < 4; ++i) SetXmlText(AddElement(e, ResourceTags[i]), FResources[i]);
    return e;
}

// The name is cleared first, so a missing "id" leaves it empty. A slot whose element is missing
// keeps the value it had.
void TKorvaneInventoryVisualItem::FromXml(const TMz_XmlElement* ANode)
{
    FName.clear();
    ReadText(ANode, "id", FName);
    for (int i = 0; i < 4; ++i)
        if (const TMz_XmlElement* child = FirstChild(ANode, ResourceTags[i]))
            FResources[i] = XmlText(child);
}

// A source that is not a visual item goes to the base class; otherwise the name and all four slots
// are copied.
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
    // A (0,0) first size stands for not yet set, and all three slots are then filled with 24, 64
    // and 128 square. So setting slot 0 to (0,0) brings all three defaults back on the next read.
    if (FImageLODSizes[0].X == 0 && FImageLODSizes[0].Y == 0) {
        FImageLODSizes[0] = TPoint(24, 24);
        FImageLODSizes[1] = TPoint(64, 64);
        FImageLODSizes[2] = TPoint(128, 128);
    }
    // An index outside 0 to 2 answers an empty point.
    return AIndex >= 0 && AIndex < 3 ? FImageLODSizes[AIndex] : TPoint();
}

void TKorvaneInventoryVisualItemCollection::SetImageLODSize(int AIndex, const TPoint& AValue)
{
    // An index outside 0 to 2 is ignored.
    if (AIndex >= 0 && AIndex < 3) FImageLODSizes[AIndex] = AValue;
}

// Both items are taken before either moves. For example, with A, B, C, exchanging 0 and 2 moves A
// to 2, giving B, C, A, and then C to 0, giving C, B, A.
void TKorvaneInventoryVisualItemCollection::Exchange(int AIdx1, int AIdx2)
{
    TCollectionItem* first = TCollection::Items(AIdx1);
    TCollectionItem* second = TCollection::Items(AIdx2);
    first->SetIndex(AIdx2);
    second->SetIndex(AIdx1);
}

void TKorvaneInventoryVisualItemCollection::ToXml(TMz_XmlElement* AParent) const
{
    for (int i = 0; i < Count(); ++i) Items(i)->ToXml(AParent);
}

// Clears first, then adds one visual item per plain child whatever the child's name.
void TKorvaneInventoryVisualItemCollection::FromXml(const TMz_XmlElement* ANode)
{
    Clear();
    if (!ANode || !ANode->nodes()) return;
    for (const TMz_XmlElement* child : *ANode->nodes())
        if (child->kind() == mzDefault) static_cast<TKorvaneInventoryVisualItem*>(Add())->FromXml(child);
}

// ---------------------------------------------------------------- image lists

int TKorvaneInventoryImageList::IndexOf(const std::string& AName) const
{
    // Answers the first entry of that name, or -1 when there is none.
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Name == AName) return int(i);
    return -1;
}

// Does not check for a name already present, so IndexOf finds the earlier entry. The bitmap takes
// ASize and the source rectangle covers it whole, from (0,0) to the size.
TKorvaneInventoryImageList::TEntry& TKorvaneInventoryImageList::Add(const std::string& AName, const TPoint& ASize)
{
    TEntry entry;
    entry.Name = AName;
    entry.Bitmap.reset(new TBitmap(ASize.X, ASize.Y));
    entry.SourceRect = TRectF(0, 0, float(ASize.X), float(ASize.Y));
    FEntries.push_back(std::move(entry));
    return FEntries.back();
}

} // namespace korvane
