/*
 * Implements the inventory component: its collections of groups, item templates, manufacturers,
 * collected items and visual items, the collecting and dropping of items, the starting of
 * manufacturing runs, image lists per level of detail, and the XML form. Public methods mostly
 * either take FLock directly or hold a TInventoryTurn for the whole call, so an inventory a
 * handler frees mid-call goes only after the call; such methods check turn.Freeing() after
 * handlers and then answer nil or return. Removed templates, groups, manufacturers and collected
 * items are retired rather than freed: unindexed, detached and kept in FRetired. References to
 * freed items are recorded by ItemFreeing and dropped by DropFreedReferences. Loading clears the
 * inventory, reads each section through a loading cache, and resolves template ids only after
 * every section is read.
 */
#include "Korvane.Utils.Inventory.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

#include "Korvane.Utils.Inventory.Internal.h"
#include "Korvane.Xml.Document.h"
#include "Korvane.Xml.Node.h"
#include "Platform.Bitmaps.h"
#include "Platform.Canvas.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Controls.h"
#include "Platform.FileSaving.h"
#include "Platform.JSON.h"
#include "Platform.Log.h"
#include "Platform.Streams.h"
#include "Platform.SysUtils.h"

namespace korvane {

using namespace inventory;

namespace {
// Number formatting applied to each XML document read or written here; made by InventoryInitialize
// and freed by InventoryFinalize, so before initialization the documents keep their own format.
TFormatSettings* GNumberFormat = nullptr;
} // namespace

// ---------------------------------------------------------------- loading cache

TKorvaneInventoryItemTemplate* TKorvaneInventoryLoadingCache::FindTemplate(const std::string& AId) const
{
    // Both look-ups answer nil when the cache has no inventory; they go to the collection's index
    // of ids without taking the inventory's lock, which the load using the cache already holds.
    return FInventory ? static_cast<TKorvaneInventoryItemTemplate*>(FInventory->ItemTemplates()->FindById(AId))
                      : nullptr;
}

TKorvaneInventoryGroup* TKorvaneInventoryLoadingCache::FindGroup(const std::string& AId) const
{
    return FInventory ? static_cast<TKorvaneInventoryGroup*>(FInventory->Groups()->FindById(AId)) : nullptr;
}

void TKorvaneInventoryLoadingCache::Resolve()
{
    // Runs once every section is read, so a reference may name a template that appears later in
    // the file. A referrer is either a collected item, which gets its template through
    // SetTemplate, or an ingredient, whose Template field is set; an id that names no template
    // leaves the referrer unchanged.
    for (auto& [referrer, id] : FReferences) {
        TKorvaneInventoryItemTemplate* t = FindTemplate(id);
        if (!t) continue;
        if (auto* const* item = std::get_if<TKorvaneInventoryCollectable*>(&referrer)) (*item)->SetTemplate(t);
        else std::get<TKorvaneInventoryIngredient*>(referrer)->Template = t;
    }
    // Upgrade and downgrade targets resolve the same way: an unknown id leaves the owner's target
    // unchanged.
    for (auto& [owner, id] : FUpgrade)
        if (TKorvaneInventoryItemTemplate* t = FindTemplate(id)) owner->SetUpgradeItem(t);
    for (auto& [owner, id] : FDowngrade)
        if (TKorvaneInventoryItemTemplate* t = FindTemplate(id)) owner->SetDowngradeItem(t);
}

// ---------------------------------------------------------------- inventory

TClass TKorvaneInventory::StaticClass()
{
    using T = TKorvaneInventory;
    // Publishes the properties and events to the class registry, with Language defaulting to 0;
    // the info is a function-local static, built on the first call.
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        c.Property("Language", &T::Language, &T::SetLanguage, TValue::From(int32_t(0)));
        c.Property("Groups", &T::Groups);
        c.Property("ItemTemplates", &T::ItemTemplates);
        c.Property("Manufacturers", &T::Manufacturers);
        c.Property("CollectedItems", &T::CollectedItems);
        c.Property("VisualItems", &T::VisualItems);
        c.Event("OnItemNotify", &T::OnItemNotify);
        c.Event("OnAddManufacturing", &T::OnAddManufacturing);
        c.Event("OnLoadResource", &T::OnLoadResource);
    });
    return &info;
}

template <class F>
void TKorvaneInventory::ForEachReferrer(F AVisit)
{
    // Only templates, collected items and manufacturers are visited, plus the retired custom
    // items; groups and visual items are not. A collection already freed, nil after
    // BeforeDestruction, is skipped.
    for (TKorvaneInventoryCustomCollection* c : {static_cast<TKorvaneInventoryCustomCollection*>(FItemTemplates.get()),
                                                  static_cast<TKorvaneInventoryCustomCollection*>(FCollectedItems.get()),
                                                  static_cast<TKorvaneInventoryCustomCollection*>(FManufacturers.get())})
        if (c)
            for (int i = 0; i < c->Count(); ++i) AVisit(c->Item(i));
    // Retired items still live in FRetired and may still hold references, so they are visited too.
    for (const auto& item : FRetired)
        if (auto* custom = dynamic_cast<TKorvaneInventoryCustomItem*>(item.get())) AVisit(custom);
}

void TKorvaneInventory::ItemFreeing(const TKorvaneInventoryCustomItem* AItem)
{
    // A going inventory keeps no references.
    if (Freeing()) return;
    // Keyed by the most derived object's address (dynamic_cast to const void*), so the key matches
    // however the item is reached; emplace leaves an existing key alone.
    std::lock_guard lock(FLock);
    // The first item freed at an address is the one references may hold: no
    // reference is made to an item while the form is read.
    FFreedItems.emplace(dynamic_cast<const void*>(AItem), AItem->Id());
}

void TKorvaneInventory::DropFreedReferences()
{
    std::lock_guard lock(FLock);
    if (FFreedItems.empty() || Freeing()) return;
    // The set is moved out and the member cleared, since a moved-from map is in an unspecified
    // state; items freed during the walk then gather in a fresh set for the next call.
    const TInventoryFreedItems freed = std::move(FFreedItems);
    FFreedItems.clear();
    // While a form is being read the references are only dropped; resolving waits for Loaded, when
    // every item exists.
    const bool reading = ComponentState().Contains(csLoading);
    ForEachReferrer([&](TKorvaneInventoryCustomItem* AItem) {
        AItem->DropReferences(freed);
        if (!reading) AItem->ResolveReferences(this);
    });
}

void TKorvaneInventory::ResolvePendingReferences()
{
    // Nothing resolves while the form is read or the inventory is going; Loaded does the full pass
    // afterwards.
    std::lock_guard lock(FLock);
    if (ComponentState().Contains(csLoading) || Freeing()) return;
    ForEachReferrer([this](TKorvaneInventoryCustomItem* AItem) { AItem->ResolveReferences(this); });
}

void TKorvaneInventory::Loaded()
{
    // DropFreedReferences and the walk run under this one guard; DropFreedReferences takes FLock
    // again, so the lock has to be re-entrant.
    inherited::Loaded();
    // One lock for the whole walk; the look-ups go to the indexes directly.
    std::lock_guard lock(FLock);
    DropFreedReferences();
    ForEachReferrer([this](TKorvaneInventoryCustomItem* AItem) { AItem->ResolveReferences(this); });
}

TKorvaneInventory::TKorvaneInventory(TComponent* AOwner) : TComponent(AOwner)
{
    // Each collection gets the inventory as its owner and lives until BeforeDestruction frees it.
    FGroups.reset(new TKorvaneInventoryGroupCollection(this));
    FItemTemplates.reset(new TKorvaneInventoryItemCollection(this));
    FManufacturers.reset(new TKorvaneInventoryManufacturerCollection(this));
    FCollectedItems.reset(new TKorvaneInventoryCollectablesCollection(this));
    FVisualItems.reset(new TKorvaneInventoryVisualItemCollection(this));
}

void TKorvaneInventory::BeforeDestruction()
{
    {
        // Freed under the lock with the manufacturers first, since their recipes refer to
        // templates, and the retired items at the end; afterwards the collection pointers are nil,
        // which ForEachReferrer skips.
        std::lock_guard lock(FLock);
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
    // Assign replaces the visual items, so every level's cached image list is marked for
    // GetImageList to rebuild.
    FVisualItems->Assign(AValue);
    MarkImageListsModified();
}

void TKorvaneInventory::MarkImageListsModified()
{
    // Flags all three levels at once; GetImageList rebuilds a list on its next call when its flag
    // is set.
    for (bool& modified : FImageListsModified) modified = true;
}

void TKorvaneInventory::NotifyItem(TKorvaneInventoryCollectable* AItem, TCollectionNotification AAction)
{
    // Without a handler no turn is taken at all; with one, the turn keeps an inventory the handler
    // frees in place until the call ends.
    if (!OnItemNotify) return;
    const TInventoryTurn turn(this);
    TellItem(AItem, AAction);
}

void TKorvaneInventory::TellItem(TKorvaneInventoryCollectable* AItem, TCollectionNotification AAction)
{
    // Calls the handler without a turn of its own: callers hold one and check turn.Freeing()
    // afterwards.
    if (OnItemNotify) OnItemNotify(this, AItem, AAction);
}

void TKorvaneInventory::Retire(TCollectionItem* AItem)
{
    // Retiring does not free the item: it leaves the id index, so FindById no longer finds it, is
    // detached from its collection and is kept in FRetired, owned by the inventory until Unretire
    // or BeforeDestruction; pointers to it stay valid meanwhile.
    std::lock_guard lock(FLock);
    if (auto* item = dynamic_cast<TKorvaneInventoryCustomItem*>(AItem)) {
        item->Unindex();
        item->FRetiredBy = this;
    }
    AItem->SetCollection(nullptr);
    FRetired.emplace_back(AItem);
}

void TKorvaneInventory::Unretire(TKorvaneInventoryCustomItem* AItem)
{
    std::lock_guard lock(FLock);
    // Only an item this inventory retired is taken back; any other is ignored.
    const auto it = std::find_if(FRetired.begin(), FRetired.end(), [&](const auto& p) { return p.get() == AItem; });
    if (it == FRetired.end()) return;
    // release gives up ownership without freeing the item, before the emptied entry is erased.
    it->release();
    FRetired.erase(it);
    // A group or template taken back is recorded as freed, so the following DropFreedReferences
    // drops references to it.
    if (dynamic_cast<TKorvaneInventoryGroup*>(AItem) || dynamic_cast<TKorvaneInventoryItemTemplate*>(AItem))
        ItemFreeing(AItem);
    DropFreedReferences();
}

std::string TKorvaneInventory::GetCurrentLanguageName() const { return LanguageIdToCode(FLanguage); }

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::DoManufacture(TKorvaneInventoryManufacturer* AManufacturer,
                                                                        const TCollectables& AItemList)
{
    // The turn spans the start and its handlers; a handler that frees the inventory makes the call
    // answer nil.
    const TInventoryTurn turn(this);
    CheckItemOf(this, AManufacturer, "DoManufacture");
    // A nil manufacturer or an empty list starts nothing. The list is not verified here: both
    // Manufacture overloads verify before calling.
    if (!AManufacturer || AItemList.empty()) return nullptr;
    TKorvaneInventoryManufacturingProcess* process = AManufacturer->Start(AItemList);
    return turn.Freeing() ? nullptr : process;
}

TKorvaneInventory* TKorvaneInventory::Clone()
{
    // The copy is made by a round trip through the XML form, so nothing SaveToStream leaves out is
    // copied. The path attribute carries only the folder of FFileName: with a file name of
    // "data/inv.xml" the copy's file name becomes "data/".
    TOwned<TStringStream> stream(new TStringStream());
    SaveToStream(stream.get());
    // The copy has the same owner; held by TOwned, it is freed if loading throws, and release
    // hands it to the caller.
    TOwned<TKorvaneInventory> copy(new TKorvaneInventory(Owner()));
    stream->SetPosition(0);
    copy->LoadFromStream(stream.get());
    return copy.release();
}

void TKorvaneInventory::Clear()
{
    // The running processes report their abort as they go.
    const TInventoryTurn turn(this);
    // Manufacturers are cleared first, while the collected items and templates are still there;
    // the image lists are marked before the visual items go.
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
    // Resources 0 to 2 are the three levels of detail and 3 the model file.
    item->SetResource(0, ALOD0);
    item->SetResource(1, ALOD1);
    item->SetResource(2, ALOD2);
    item->SetResource(3, AModelFile);
    // A negative AIndex leaves the new item at the end of the collection.
    if (AIndex >= 0) item->SetIndex(AIndex);
    return item;
}

void TKorvaneInventory::RemoveVisualItem(const std::string& AName)
{
    std::lock_guard lock(FLock);
    MarkImageListsModified();
    // Only the first visual item with that display name is freed; the image lists are marked even
    // when none matches.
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
    // A linear scan by display name; the first match wins.
    for (int i = 0; i < FVisualItems->Count(); ++i)
        if (FVisualItems->Items(i)->DisplayName() == AName) return FVisualItems->Items(i);
    return nullptr;
}

TKorvaneInventoryItemTemplate* TKorvaneInventory::AddItemTemplate(const std::string& ATemplateId)
{
    std::lock_guard lock(FLock);
    // The id is set after Add; nothing here checks that it is unused.
    auto* t = static_cast<TKorvaneInventoryItemTemplate*>(FItemTemplates->Add());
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
    const TInventoryTurn turn(this);
    // The turn is taken before the look-up so that the look-up, the removal and its handlers share
    // one turn.
    if (TKorvaneInventoryItemTemplate* t = FindItemTemplate(ATemplateId)) RemoveItemTemplate(t);
}

void TKorvaneInventory::RemoveItemTemplate(TKorvaneInventoryItemTemplate* ATemplate)
{
    if (!ATemplate) return;
    // Dropping its items tells the handler of each, which may free the inventory.
    const TInventoryTurn turn(this);
    CheckItemOf(this, ATemplate, "RemoveItemTemplate");
    // The template's collected items are dropped first, telling the handler of each; if one freed
    // the inventory nothing more is touched.
    DropCollectedItem(ATemplate, true);
    if (turn.Freeing()) return;
    // The template is then struck from every manufacturer's ingredient, result and dependency
    // lists and from the dependencies of every template, so no recipe names it once it is retired.
    for (int i = 0; i < FManufacturers->Count(); ++i) {
        TKorvaneInventoryManufacturer* m = FManufacturers->Items(i);
        m->RemoveIngredient(ATemplate);
        m->RemoveResultItem(ATemplate);
        m->RemoveDependency(ATemplate);
    }
    for (int i = 0; i < FItemTemplates->Count(); ++i) FItemTemplates->Items(i)->RemoveDependency(ATemplate);
    // Retired only while still in the template collection: a handler may already have removed or
    // moved it.
    if (ATemplate->Collection() == FItemTemplates.get()) Retire(ATemplate);
}

TKorvaneInventoryItemTemplate* TKorvaneInventory::FindItemTemplate(const std::string& ATemplateId) const
{
    std::lock_guard lock(FLock);
    return static_cast<TKorvaneInventoryItemTemplate*>(FItemTemplates->FindById(ATemplateId));
}

TKorvaneInventoryGroup* TKorvaneInventory::FindGroup(const std::string& AGroupId) const
{
    std::lock_guard lock(FLock);
    return static_cast<TKorvaneInventoryGroup*>(FGroups->FindById(AGroupId));
}

TKorvaneInventoryManufacturer* TKorvaneInventory::FindManufacturer(const std::string& AId) const
{
    std::lock_guard lock(FLock);
    return static_cast<TKorvaneInventoryManufacturer*>(FManufacturers->FindById(AId));
}

TKorvaneInventory::TCollectables TKorvaneInventory::FindCollectedItems(const std::string& AId) const
{
    std::lock_guard lock(FLock);
    // Matches the items' own ids, which Collect copies from the template's id; the result keeps
    // collection order.
    TCollectables found;
    for (int i = 0; i < FCollectedItems->Count(); ++i)
        if (FCollectedItems->Items(i)->Id() == AId) found.push_back(FCollectedItems->Items(i));
    return found;
}

TKorvaneInventory::TCollectables
TKorvaneInventory::FindCollectedItems(const TKorvaneInventoryItemTemplate* ATemplate) const
{
    std::lock_guard lock(FLock);
    // Matching is by template pointer, after CheckItemOf has been given the template.
    CheckItemOf(this, ATemplate, "FindCollectedItems");
    TCollectables found;
    for (int i = 0; i < FCollectedItems->Count(); ++i)
        if (FCollectedItems->Items(i)->Template() == ATemplate) found.push_back(FCollectedItems->Items(i));
    return found;
}

TKorvaneInventoryCollectable* TKorvaneInventory::FindFirstCollectedItem(const std::string& AId) const
{
    // Builds the whole list and takes its first entry; nil when none matches.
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
    // The guard spans both the look-up and the removal; FindGroup and the other overload take the
    // re-entrant lock again.
    if (TKorvaneInventoryGroup* g = FindGroup(AGroupId)) RemoveGroup(g);
}

void TKorvaneInventory::RemoveGroup(TKorvaneInventoryGroup* AGroup)
{
    if (!AGroup) return;
    std::lock_guard lock(FLock);
    CheckItemOf(this, AGroup, "RemoveGroup");
    // Templates in the group get a nil group before the group is retired.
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
    // Only a manufacturer still in this collection is retired; a nil one or one already removed is
    // left alone.
    CheckItemOf(this, AMan, "RemoveManufacturer");
    if (AMan && AMan->Collection() == FManufacturers.get()) Retire(AMan);
}

TKorvaneInventoryCollectState TKorvaneInventory::IsCollectable(const std::string& ATemplateId, int32_t ACount) const
{
    std::lock_guard lock(FLock);
    // An id naming no template reaches the other overload as nil and gives NotFound.
    return IsCollectable(FindItemTemplate(ATemplateId), ACount);
}

TKorvaneInventoryCollectState TKorvaneInventory::IsCollectable(const TKorvaneInventoryItemTemplate* ATemplate,
                                                               int32_t) const
{
    using S = TKorvaneInventoryCollectState;
    std::lock_guard lock(FLock);
    // Checks in order: NotFound, Disabled (template or its group off), QuantityExceeded, Missing
    // dependencies, else Allowed. The count parameter is not used.
    if (!ATemplate) return S::NotFound;
    CheckItemOf(this, ATemplate, "IsCollectable");
    const TKorvaneInventoryGroup* group = ATemplate->Group();
    if (!ATemplate->Enabled() || (group && !group->Enabled())) return S::Disabled;
    int32_t limit = ATemplate->MaxQuantity();
    // A non-zero group limit lowers the template's: template max 10 with group max 4 gives 4. A
    // limit of 0 or less counts as no limit at the check below.
    if (group && group->MaxQuantity() != 0) limit = std::min(limit, group->MaxQuantity());
    int64_t held = 0;
    // A pooled template keeps one item whose quantity is the amount held; otherwise the held
    // amount comes from HeldQuantity.
    if (ATemplate->IsPooled()) {
        if (const TKorvaneInventoryCollectable* first = FindFirstCollectedItem(ATemplate)) held = first->Quantity();
    } else {
        held = HeldQuantity(this, ATemplate);
    }
    // With limit 4, holding 4 gives QuantityExceeded and holding 3 passes on to the dependency
    // check.
    if (limit > 0 && held >= limit) return S::QuantityExceeded;
    if (!DependenciesHeld(this, *ATemplate->Dependency())) return S::Missing;
    return S::Allowed;
}

TKorvaneInventoryCollectable* TKorvaneInventory::Collect(const std::string& ATemplateId)
{
    // The turn is taken with the handler flag; this overload collects a count of 1 and drops the
    // resulting state.
    const TInventoryTurn turn(this, bool(OnItemNotify));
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
    // The handler told of a new item runs under the lock; the inventory freed
    // by it goes after this call.
    const TInventoryTurn turn(this, bool(OnItemNotify));
    AState = S::None;
    if (!ATemplate) {
        AState = S::NotFound;
        return nullptr;
    }
    CheckItemOf(this, ATemplate, "Collect");
    AState = IsCollectable(ATemplate, ACount);
    if (AState != S::Allowed) return nullptr;
    TKorvaneInventoryCollectable* item = nullptr;
    // A pooled template adds to its first existing item instead of making a new one: quantity 5
    // plus 3 gives 8, summed in 64 bits and clamped, and no handler is told.
    if (ATemplate->IsPooled()) item = FindFirstCollectedItem(ATemplate);
    AState = S::Collected;
    if (item) {
        item->SetQuantity(ClampQuantity(int64_t(item->Quantity()) + ACount));
        return item;
    }
    // A new item takes its template, id, quantity and weight from the template; the handler hears
    // cnAdded only for new items.
    item = static_cast<TKorvaneInventoryCollectable*>(FCollectedItems->Add());
    item->SetTemplate(ATemplate);
    item->SetId(ATemplate->Id());
    item->SetQuantity(ACount);
    item->SetWeight(ATemplate->Weight());
    if (!OnItemNotify) return item;
    TellItem(item, cnAdded);
    // The handler may have dropped the item, read the inventory again or freed it.
    return !turn.Freeing() && StillCollected(this, item) ? item : nullptr;
}

void TKorvaneInventory::DropCollectedItem(TKorvaneInventoryCollectable* AItem, int32_t ACount)
{
    if (!AItem) return;
    // The handlers run under the lock; the inventory freed by one goes after
    // this call.
    const TInventoryTurn turn(this, bool(OnItemNotify));
    CheckItemOf(this, AItem, "DropCollectedItem");
    // Only pooled items are reduced by ACount; -1 drops the whole item, and for other items ACount
    // is ignored. Quantity 5 less 2 leaves 3 and reports cnExtracted; 5 less 5 leaves 0 and falls
    // through to removal.
    if (AItem->Template() && AItem->Template()->IsPooled() && ACount != -1) {
        AItem->SetQuantity(ClampQuantity(int64_t(AItem->Quantity()) - ACount));
        if (AItem->Quantity() > 0) {
            // Told last of an extraction, the handler may free what it likes.
            TellItem(AItem, cnExtracted);
            return;
        }
    }
    // Without a handler the item is retired at once, provided it is still in the collected items.
    if (!OnItemNotify) {
        if (AItem->Collection() == FCollectedItems.get()) Retire(AItem);
        return;
    }
    // The handler hears cnRemoved before the item is retired, so it can still read it.
    TellItem(AItem, cnRemoved);
    if (turn.Freeing()) return;
    // The handler may have dropped it already, or read the inventory again.
    if (StillCollected(this, AItem)) Retire(AItem);
}

void TKorvaneInventory::DropCollectedItem(const TKorvaneInventoryItemTemplate* ATemplate, bool ADropAll)
{
    const TInventoryTurn turn(this, bool(OnItemNotify));
    CheckItemOf(this, ATemplate, "DropCollectedItem");
    // Iterates a snapshot of the matching items, so removals during the loop do not disturb it;
    // whether a handler is set is read anew each pass. Without ADropAll the loop stops after the
    // first item it drops; items skipped as gone do not count.
    for (TKorvaneInventoryCollectable* item : FindCollectedItems(ATemplate)) {
        // A handler may have dropped the next ones, read the inventory again or freed it.
        const bool told = bool(OnItemNotify);
        if (told && (turn.Freeing() || !StillCollected(this, item))) continue;
        TellItem(item, cnRemoved);
        if (told && turn.Freeing()) return;
        if (!told || StillCollected(this, item)) Retire(item);
        if (!ADropAll) break;
    }
}

void TKorvaneInventory::DropCollectedItem(const std::string& AItem, bool ADropAll)
{
    const TInventoryTurn turn(this, bool(OnItemNotify));
    // An id naming no template drops nothing.
    if (const TKorvaneInventoryItemTemplate* t = FindItemTemplate(AItem)) DropCollectedItem(t, ADropAll);
}

TKorvaneInventoryManufacturer* TKorvaneInventory::GetSuitableManufacturer(const TCollectables& AItemList) const
{
    std::lock_guard lock(FLock);
    // Every item in the list goes through CheckItemOf before any manufacturer is tried.
    for (const TKorvaneInventoryCollectable* item : AItemList) CheckItemOf(this, item, "GetSuitableManufacturer");
    // The first enabled manufacturer in collection order whose Verify accepts the list is
    // answered.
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
    for (const TKorvaneInventoryCollectable* item : AItemList) CheckItemOf(this, item, "GetSuitableManufacturers");
    auto suitable = std::make_unique<std::vector<TKorvaneInventoryManufacturer*>>();
    for (int i = 0; i < FManufacturers->Count(); ++i) {
        TKorvaneInventoryManufacturer* m = FManufacturers->Items(i);
        if (m->Enabled() && m->Verify(AItemList)) suitable->push_back(m);
    }
    // No match answers nil rather than an empty vector.
    if (suitable->empty()) suitable.reset();
    return suitable;
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::Manufacture(const TCollectables& AItemList)
{
    // The whole run under the lock, its handlers too; the inventory freed by
    // one goes after this call, which then answers nil.
    const TInventoryTurn turn(this);
    // The list is verified by GetSuitableManufacturer; an empty list or no suitable manufacturer
    // answers nil.
    for (const TKorvaneInventoryCollectable* item : AItemList) CheckItemOf(this, item, "Manufacture");
    TKorvaneInventoryManufacturer* m = GetSuitableManufacturer(AItemList);
    TKorvaneInventoryManufacturingProcess* process = m ? DoManufacture(m, AItemList) : nullptr;
    return turn.Freeing() ? nullptr : process;
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::Manufacture(TKorvaneInventoryManufacturer* AManufacturer,
                                                                      const TCollectables& AItemList)
{
    const TInventoryTurn turn(this);
    CheckItemOf(this, AManufacturer, "Manufacture");
    for (const TKorvaneInventoryCollectable* item : AItemList) CheckItemOf(this, item, "Manufacture");
    // Verified here because the manufacturer's Start does not verify; a disabled manufacturer is
    // refused too.
    if (!AManufacturer || AItemList.empty() || !AManufacturer->Enabled() || !AManufacturer->Verify(AItemList))
        return nullptr;
    TKorvaneInventoryManufacturingProcess* process = DoManufacture(AManufacturer, AItemList);
    return turn.Freeing() ? nullptr : process;
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::Recipe(TKorvaneInventoryCollectable* AItem,
                                                                 TKorvaneInventoryItemTemplate* AResult,
                                                                 const char* ASuffix, TManufacturingProcessKind AKind)
{
    // The caller holds the turn.
    TKorvaneInventoryItemTemplate* source = AItem->Template();
    // The manufacturer is found or made by id: template "sword" with "-Upgrade" gives
    // "sword-Upgrade". It is made once, with one unit of the source template as ingredient and one
    // of AResult as result, and enabled; later calls reuse it as it stands.
    const std::string id = source->Id() + ASuffix;
    TKorvaneInventoryManufacturer* m = FindManufacturer(id);
    if (!m) {
        m = AddManufacturer(id);
        m->SetKind(AKind);
        m->AddIngredient(source, 1);
        m->AddResultItem(AResult, 1);
        m->SetEnabled(true);
    }
    // Started on the single item, without Verify.
    return m->Start({AItem});
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::Upgrade(TKorvaneInventoryCollectable* AItem)
{
    // The start's handlers may free the inventory: it goes after this call,
    // which then answers nil.
    const TInventoryTurn turn(this);
    CheckItemOf(this, AItem, "Upgrade");
    // Nothing is started for a nil item or one that is not upgradable.
    if (!AItem || !AItem->IsUpgradable()) return nullptr;
    TKorvaneInventoryManufacturingProcess* process =
        Recipe(AItem, AItem->Template()->UpgradeItem(), "-Upgrade", TManufacturingProcessKind::Upgrading);
    return turn.Freeing() ? nullptr : process;
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::Downgrade(TKorvaneInventoryCollectable* AItem)
{
    const TInventoryTurn turn(this);
    CheckItemOf(this, AItem, "Downgrade");
    // Nothing is started for a nil item or one that is not downgradable.
    if (!AItem || !AItem->IsDowngradable()) return nullptr;
    TKorvaneInventoryManufacturingProcess* process =
        Recipe(AItem, AItem->Template()->DowngradeItem(), "-Downgrade", TManufacturingProcessKind::Downgrading);
    return turn.Freeing() ? nullptr : process;
}

bool TKorvaneInventory::LoadImage(const std::string& AFile, TBitmap* ABitmap) const
{
    std::error_code error;
    // The error_code overload of is_regular_file does not throw; an empty name, a missing path or
    // a directory answers false.
    if (AFile.empty() || !std::filesystem::is_regular_file(AFile, error)) return false;
    TOwned<TMemoryStream> bytes(new TMemoryStream());
    bytes->LoadFromFile(AFile);
    TOwned<TBitmap> image(new TBitmap());
    image->LoadFromMemory(std::span<const uint8_t>(bytes->Memory(), size_t(bytes->Size())));
    TCanvas* canvas = ABitmap->Canvas();
    // The picture is drawn scaled over the whole target bitmap after clearing it to 0; when the
    // scene cannot begin the bitmap is left as it was, yet true is answered.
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
    // Only levels 0 to 2 have image lists; any other index answers nil without taking a turn.
    if (AIndex < 0 || AIndex > 2) return nullptr;
    // The handler runs under the lock, on a list of its own until it is done:
    // it may read the inventory again, change or free its visual items, or
    // free the inventory (which then goes after this call).
    const TInventoryTurn turn(this);
    // A cached list is answered while no change has marked it; otherwise a new list is built from
    // scratch.
    if (FImageLists[AIndex] && !FImageListsModified[AIndex]) return FImageLists[AIndex].get();
    TOwned<TKorvaneInventoryImageList> list(new TKorvaneInventoryImageList());
    struct TLoad {
        TKorvaneInventoryVisualItem* Item;
        std::string File;
        TBitmap* Bitmap;
    };
    std::vector<TLoad> loads;
    std::string folder;
    const bool named = !FFileName.empty();
    {
        // A change while the pictures load marks the list again.
        FImageListsModified[AIndex] = false;
        // Each visual item gets an entry of the level's size, in collection order, and a load
        // naming its resource for that level and the entry's bitmap, which the list owns.
        const TPoint size = FVisualItems->GetImageLODSize(AIndex);
        const size_t slash = FFileName.find_last_of("/\\");
        // The folder keeps its trailing separator: "levels/a.xml" gives "levels/", and a name
        // without a separator gives an empty folder.
        folder = slash == std::string::npos ? std::string() : FFileName.substr(0, slash + 1);
        for (int i = 0; i < FVisualItems->Count(); ++i) {
            TKorvaneInventoryVisualItem* item = FVisualItems->Items(i);
            loads.push_back({item, item->GetResource(AIndex), list->Add(item->DisplayName(), size).Bitmap.get()});
        }
    }
    bool told = false;
    for (size_t i = 0; i < loads.size(); ++i) {
        const TLoad& load = loads[i];
        // With a handler set, the handler does all the loading and no file is tried here.
        if (OnLoadResource) {
            if (turn.Freeing()) break;
            // An earlier handler may have freed or moved the item.
            if (told && !StillListed(FVisualItems.get(), load.Item)) continue;
            told = true;
            OnLoadResource(this, AIndex, load.File, load.Item, load.Bitmap);
            continue;
        }
        // The name is tried as given, then, when the inventory has a file name, relative to its
        // folder: "img/x.png" with "levels/" gives "levels/img/x.png". A miss or an exception is
        // only logged, and the entry stays as added.
        std::string tried = load.File;
        try {
            if (LoadImage(load.File, load.Bitmap)) continue;
            if (named) {
                tried = folder + load.File;
                if (LoadImage(tried, load.Bitmap)) continue;
            }
            Log::d(Format("<WARNING> [LOD #%d] visual item #%d - image not found: %s", AIndex, int(i), tried.c_str()));
        } catch (const Exception& e) {
            Log::d(Format("<WARNING> [LOD #%d] visual item #%d - image not read: %s (%s)", AIndex, int(i),
                          tried.c_str(), e.Message().c_str()));
        }
    }
    // An inventory a handler freed answers no list: it goes with it.
    if (turn.Freeing()) return nullptr;
    // The new list replaces the cached one, freeing the old.
    FImageLists[AIndex] = std::move(list);
    return FImageLists[AIndex].get();
}

// ---------------------------------------------------------------- the file

void TKorvaneInventory::SaveToStream(TStream* AStream)
{
    // The whole document is built and written under the lock.
    std::lock_guard lock(FLock);
    TOwned<TMz_XmlDocument> doc(new TMz_XmlDocument());
    if (GNumberFormat) doc->setFormat(*GNumberFormat);
    // The declaration element is the document root and the inventory element hangs under it, where
    // LoadFromStream looks for it.
    auto* declaration = new TMz_XmlElement(doc.get(), nullptr, "", "xml");
    declaration->setKind(mzDocument);
    doc->setRoot(declaration);
    declaration->setAttribute_raw("version", "1.0");
    declaration->setAttribute_raw("encoding", "UTF-8");
    TMz_XmlElement* root = AddElement(declaration, "inventory");
    const size_t slash = FFileName.find_last_of("/\\");
    // Only the folder of FFileName is written, with its separator, or empty when it has none.
    root->setAttribute_raw("path", slash == std::string::npos ? std::string() : FFileName.substr(0, slash + 1));
    // Sections are written in a fixed order; loading finds each by name.
    FVisualItems->ToXml(AddElement(root, "visual_items"));
    FGroups->ToXml(AddElement(root, "groups"));
    FItemTemplates->ToXml(AddElement(root, "templates"));
    FManufacturers->ToXml(AddElement(root, "manufacturers"));
    FCollectedItems->ToXml(AddElement(root, "items"));
    // Writing starts at position 0 of the stream.
    AStream->SetPosition(0);
    doc->saveToStream(AStream, true);
}

void TKorvaneInventory::SaveToFile(const std::string& AFilename)
{
    // SaveToStream does the writing, passed to SaveFileReplacing as a callback.
    SaveFileReplacing(AFilename, [this](TStream* AStream) { SaveToStream(AStream); });
}

void TKorvaneInventory::LoadFromFile(const std::string& AFilename)
{
    // Opened read-only without denying others access, and freed by TOwned on return or exception;
    // the file name is set before loading, and a non-empty path attribute in the file overrides
    // it.
    TOwned<TFileStream> stream(new TFileStream(AFilename, fmOpenRead | fmShareDenyNone));
    FFileName = AFilename;
    LoadFromStream(stream.get());
}

void TKorvaneInventory::LoadFromStream(TStream* AStream)
{
    // The lock is taken once for the whole load: the references read go to
    // the collections' indexes of ids through the loading cache, unlocked.
    // Clearing ends the running processes, whose handlers may free the
    // inventory: it then goes after this call, and nothing is read.
    const TInventoryTurn turn(this);
    // Everything is cleared before reading, so a read that throws leaves the inventory empty or
    // partly filled.
    Clear();
    if (turn.Freeing()) return;
    TKorvaneInventoryLoadingCache cache(this);
    {
        TOwned<TMz_XmlDocument> doc(new TMz_XmlDocument());
        if (GNumberFormat) doc->setFormat(*GNumberFormat);
        doc->loadFromStream(AStream);
        // The inventory element is looked for among the children of the document root, the
        // declaration element SaveToStream writes.
        const TMz_XmlElement* top = doc->root() ? doc->root()->AsElement() : nullptr;
        const TMz_XmlElement* root = top ? FirstChild(top, "inventory") : nullptr;
        if (!root) throw Exception("missing \"inventory\" tag in xml");
        std::string path;
        // A non-empty path attribute becomes FFileName, so GetImageList resolves relative image
        // names against that folder.
        if (ReadText(root, "path", path) && !path.empty()) FFileName = path;
        // Visual items are read without the loading cache; the image lists are marked afterwards
        // so each is rebuilt.
        FVisualItems->FromXml(FirstChild(root, "visual_items"));
        MarkImageListsModified();
        // Groups come before templates, and templates before manufacturers and collected items;
        // the ids read are recorded in the cache.
        FGroups->FromXml(FirstChild(root, "groups"), &cache);
        FItemTemplates->FromXml(FirstChild(root, "templates"), &cache);
        FManufacturers->FromXml(FirstChild(root, "manufacturers"), &cache);
        FCollectedItems->FromXml(FirstChild(root, "items"), &cache);
    }
    // The document is freed before resolving; Resolve works only from the ids recorded in the
    // cache.
    cache.Resolve();
}

// ---------------------------------------------------------------- start-up

namespace units {

void InventoryInitialize()
{
    // Repeated calls keep the one format object, while the class is registered on each call.
    if (!GNumberFormat) GNumberFormat = new TFormatSettings();
    RegisterClass<TKorvaneInventory>();
}

void InventoryFinalize()
{
    UnRegisterClass(TKorvaneInventory::StaticClass());
    // The pointer is reset, so a later InventoryInitialize makes a new format and no document gets
    // the freed one.
    delete GNumberFormat;
    GNumberFormat = nullptr;
}

} // namespace units

} // namespace korvane
