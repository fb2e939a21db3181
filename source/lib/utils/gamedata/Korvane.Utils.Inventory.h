#pragma once
// A game inventory: item templates (what may exist, with limits), groups of
// templates, the items the player collected, manufacturers that turn
// collected items into new ones on a 100 ms main-thread timer, and visual
// items naming images and a model per template.
//
// Collecting asks IsCollectable: the template and its group must be enabled,
// the amount held must be below the smaller non-zero limit of template and
// group, and every dependency must be held. A pooled template keeps one
// stacked item; any other gets one item per collect. Weights are data for the
// application and take part in no decision.
//
// The whole state but running processes is saved as one XML document (root
// "inventory") and loaded back; ids are texts throughout, so an id such as
// "007" or "true" comes back as written. References between objects are ids
// in the file; those that name an object later in the file are resolved once
// the whole file has been read.
//
// Manufacturing runs on 100 ms timers of the main thread. Handlers of its
// events may pause, abort or remove processes, also the one whose tick is
// running, free the manufacturer or free the inventory, which then goes once
// the outermost call returned.
//
// Every operation (of the inventory, its manufacturers and processes) holds
// the inventory's monitor for the whole operation and calls its handlers
// under it: other threads may collect, drop and look up meanwhile, and no
// handler of one inventory runs on two threads at once.
//
// Objects taken out of a collection (dropped items, removed templates,
// groups and manufacturers) stay valid until the inventory goes: the caller
// and event handlers that received them may keep using them.
//
// Every reference of an item points to an item of its own inventory, so that
// nothing another inventory frees is held. Copies between inventories (the
// collections' Assign and the setters that copy collections or ingredient
// lists) link each reference by id among the copy's inventory's items; an
// operation given an item of another inventory (or of none) raises
// EInvalidOperation naming the operation and the item.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Korvane.Utils.Inventory.Items.h"
#include "Korvane.Utils.Inventory.Manufacturing.h"
#include "Platform.Bitmaps.h"
#include "Platform.Classes.h"
#include "Platform.Threads.h"

namespace korvane {

// ---------------------------------------------------------------- loading

// References read before the objects they name: resolved after the whole
// file was read.
class TKorvaneInventoryLoadingCache {
public:
    using TReferrer = std::variant<TKorvaneInventoryCollectable*, TKorvaneInventoryIngredient*>;

    explicit TKorvaneInventoryLoadingCache(TKorvaneInventory* AInventory) : FInventory(AInventory) {}
    virtual ~TKorvaneInventoryLoadingCache() = default;

    TKorvaneInventory* Inventory() const { return FInventory; }
    std::vector<std::pair<TReferrer, std::string>>& References() { return FReferences; }
    std::vector<std::pair<TKorvaneInventoryItemTemplate*, std::string>>& Upgrade() { return FUpgrade; }
    std::vector<std::pair<TKorvaneInventoryItemTemplate*, std::string>>& Downgrade() { return FDowngrade; }

    // Fills every reference whose id now names a template; the others stay empty.
    virtual void Resolve();
    // Look-ups of the load in the inventory's indexes of ids, without taking
    // its lock (the load holds it); nil when none or without an inventory.
    TKorvaneInventoryItemTemplate* FindTemplate(const std::string& AId) const;
    TKorvaneInventoryGroup* FindGroup(const std::string& AId) const;

private:
    TKorvaneInventory* FInventory;
    std::vector<std::pair<TReferrer, std::string>> FReferences;
    std::vector<std::pair<TKorvaneInventoryItemTemplate*, std::string>> FUpgrade;
    std::vector<std::pair<TKorvaneInventoryItemTemplate*, std::string>> FDowngrade;
};

// ---------------------------------------------------------------- inventory

class TKorvaneInventory : public TComponent {
    KORVANE_CLASS(TKorvaneInventory, TComponent)
    using TCollectables = std::vector<TKorvaneInventoryCollectable*>;

    explicit TKorvaneInventory(TComponent* AOwner);

    TKorvaneInventoryItemCollection* ItemTemplates() const { return FItemTemplates.get(); }
    void SetItemTemplates(const TKorvaneInventoryItemCollection* AValue) { FItemTemplates->Assign(AValue); }
    TKorvaneInventoryGroupCollection* Groups() const { return FGroups.get(); }
    void SetGroups(const TKorvaneInventoryGroupCollection* AValue) { FGroups->Assign(AValue); }
    TKorvaneInventoryManufacturerCollection* Manufacturers() const { return FManufacturers.get(); }
    void SetManufacturers(const TKorvaneInventoryManufacturerCollection* AValue) { FManufacturers->Assign(AValue); }
    TKorvaneInventoryCollectablesCollection* CollectedItems() const { return FCollectedItems.get(); }
    void SetCollectedItems(const TKorvaneInventoryCollectablesCollection* AValue)
    {
        FCollectedItems->Assign(AValue);
    }
    TKorvaneInventoryVisualItemCollection* VisualItems() const { return FVisualItems.get(); }
    void SetVisualItems(const TKorvaneInventoryVisualItemCollection* AValue);
    // The folder or file the inventory was loaded from.
    const std::string& FileName() const { return FFileName; }
    int32_t Language() const { return FLanguage; }
    void SetLanguage(int32_t AValue) { FLanguage = AValue; }
    // Whether the images of level AIndex (0 to 2) must be built again.
    bool ImageListModified(int AIndex) const { return FImageListsModified[AIndex]; }
    TKorvaneInventoryImageList* ImageListLOD0() { return GetImageList(0); }
    TKorvaneInventoryImageList* ImageListLOD1() { return GetImageList(1); }
    TKorvaneInventoryImageList* ImageListLOD2() { return GetImageList(2); }

    TInventoryItemNotifyEvent OnItemNotify;
    TInventoryAddManufacturingEvent OnAddManufacturing;
    // Fills a visual item's bitmap of a level; without it the images are read from their files.
    TInventoryLoadResourceEvent OnLoadResource;

    // The images of level AIndex (0 to 2), built again when the visual items
    // changed since; nil for another level, and when OnLoadResource freed the
    // inventory. An image that cannot be found or read leaves its bitmap
    // transparent and a warning in the debug log.
    virtual TKorvaneInventoryImageList* GetImageList(int AIndex);

    virtual std::string GetCurrentLanguageName() const;
    // Starts AManufacturer on a non-empty AItemList; nil otherwise, and when
    // a handler of the start took the process away (freed the manufacturer,
    // read the inventory again) or freed the inventory (which goes after the
    // call). Manufacture, Upgrade and Downgrade answer likewise.
    virtual TKorvaneInventoryManufacturingProcess* DoManufacture(TKorvaneInventoryManufacturer* AManufacturer,
                                                                 const TCollectables& AItemList);
    // A new inventory with the same owner and the same contents (through the file form).
    virtual TKorvaneInventory* Clone();
    // Empties manufacturers, collected items, templates, groups and visual items.
    virtual void Clear();

    TKorvaneInventoryVisualItem* AddVisualItem(int AIndex, const std::string& AName, const std::string& ALOD0,
                                               const std::string& ALOD1, const std::string& ALOD2,
                                               const std::string& AModelFile);
    virtual void RemoveVisualItem(const std::string& AName);
    virtual void ClearVisualItems();
    virtual TKorvaneInventoryVisualItem* GetVisualItemByName(const std::string& AName) const;

    // Ids are not tested for uniqueness.
    virtual TKorvaneInventoryItemTemplate* AddItemTemplate(const std::string& ATemplateId);
    TKorvaneInventoryGroup* AddGroup(const std::string& AGroupId);
    TKorvaneInventoryManufacturer* AddManufacturer(const std::string& AManId);
    virtual void RemoveItemTemplate(const std::string& ATemplateId);
    virtual void RemoveItemTemplate(TKorvaneInventoryItemTemplate* ATemplate);
    virtual TKorvaneInventoryItemTemplate* FindItemTemplate(const std::string& ATemplateId) const;
    TKorvaneInventoryGroup* FindGroup(const std::string& AGroupId) const;
    TKorvaneInventoryManufacturer* FindManufacturer(const std::string& AId) const;
    virtual TCollectables FindCollectedItems(const std::string& AId) const;
    virtual TCollectables FindCollectedItems(const TKorvaneInventoryItemTemplate* ATemplate) const;
    virtual TKorvaneInventoryCollectable* FindFirstCollectedItem(const std::string& AId) const;
    virtual TKorvaneInventoryCollectable* FindFirstCollectedItem(const TKorvaneInventoryItemTemplate* ATemplate) const;
    virtual void RemoveGroup(const std::string& AGroupId);
    virtual void RemoveGroup(TKorvaneInventoryGroup* AGroup);
    virtual void RemoveManufacturer(const std::string& AId);
    virtual void RemoveManufacturer(TKorvaneInventoryManufacturer* AMan);

    // ACount does not enter the decision.
    TKorvaneInventoryCollectState IsCollectable(const std::string& ATemplateId, int32_t ACount = 1) const;
    TKorvaneInventoryCollectState IsCollectable(const TKorvaneInventoryItemTemplate* ATemplate,
                                                int32_t ACount = 1) const;
    virtual TKorvaneInventoryCollectable* Collect(const std::string& ATemplateId);
    virtual TKorvaneInventoryCollectable* Collect(TKorvaneInventoryItemTemplate* ATemplate,
                                                  TKorvaneInventoryCollectState& AState);
    virtual TKorvaneInventoryCollectable* Collect(TKorvaneInventoryItemTemplate* ATemplate, int32_t ACount,
                                                  TKorvaneInventoryCollectState& AState);
    // ACount -1: the whole item.
    virtual void DropCollectedItem(TKorvaneInventoryCollectable* AItem, int32_t ACount);
    virtual void DropCollectedItem(const TKorvaneInventoryItemTemplate* ATemplate, bool ADropAll);
    virtual void DropCollectedItem(const std::string& AItem, bool ADropAll);

    virtual TKorvaneInventoryManufacturer* GetSuitableManufacturer(const TCollectables& AItemList) const;
    // Nil when none suits.
    virtual std::unique_ptr<std::vector<TKorvaneInventoryManufacturer*>>
    GetSuitableManufacturers(const TCollectables& AItemList) const;
    virtual TKorvaneInventoryManufacturingProcess* Manufacture(const TCollectables& AItemList);
    virtual TKorvaneInventoryManufacturingProcess* Manufacture(TKorvaneInventoryManufacturer* AManufacturer,
                                                               const TCollectables& AItemList);
    virtual TKorvaneInventoryManufacturingProcess* Upgrade(TKorvaneInventoryCollectable* AItem);
    virtual TKorvaneInventoryManufacturingProcess* Downgrade(TKorvaneInventoryCollectable* AItem);

    // Replaces the file only once the whole text is made (a failed save leaves it as it was).
    virtual void SaveToFile(const std::string& AFilename);
    virtual void SaveToStream(TStream* AStream);
    virtual void LoadFromFile(const std::string& AFilename);
    virtual void LoadFromStream(TStream* AStream);

    TMonitor& Lock() const { return FLock; }

    // For the items: reports a change of a collected item.
    void NotifyItem(TKorvaneInventoryCollectable* AItem, TCollectionNotification AAction);
    // Takes AItem out of its collection; it stays valid until the inventory goes.
    void Retire(TCollectionItem* AItem);
    // For the collections: an item taken out earlier went into a collection
    // (of this inventory or another); the inventory keeps it no longer, and
    // drops what its items held into it.
    void Unretire(TKorvaneInventoryCustomItem* AItem);
    // For the items: a group or template of the collections is being freed.
    void ItemFreeing(const TKorvaneInventoryCustomItem* AItem);
    // For the collections: what the items hold into the freed ones is
    // dropped, keeping their ids; outside a form's reading those ids are
    // looked up again at once.
    void DropFreedReferences();
    // Outside a form's reading: every reference held as an id alone that
    // names an item now points to it.
    void ResolvePendingReferences();

protected:
    void BeforeDestruction() override;
    // Fills the references whose ids name an object now: those a form gave
    // and those into items its reading freed.
    void Loaded() override;

private:
    // NotifyItem for the inventory's own operations, which hold its turn already.
    void TellItem(TKorvaneInventoryCollectable* AItem, TCollectionNotification AAction);
    TKorvaneInventoryManufacturingProcess* Recipe(TKorvaneInventoryCollectable* AItem,
                                                  TKorvaneInventoryItemTemplate* AResult, const char* ASuffix,
                                                  TManufacturingProcessKind AKind);
    void MarkImageListsModified();
    // Reads AFile into ABitmap, scaled to its size; false when there is no such file.
    bool LoadImage(const std::string& AFile, TBitmap* ABitmap) const;

    TOwned<TKorvaneInventoryGroupCollection> FGroups;
    TOwned<TKorvaneInventoryItemCollection> FItemTemplates;
    TOwned<TKorvaneInventoryManufacturerCollection> FManufacturers;
    TOwned<TKorvaneInventoryCollectablesCollection> FCollectedItems;
    TOwned<TKorvaneInventoryVisualItemCollection> FVisualItems;
    std::string FFileName;
    int32_t FLanguage = 0;
    bool FImageListsModified[3] = {true, true, true};
    TOwned<TKorvaneInventoryImageList> FImageLists[3];
    std::vector<TOwned<TCollectionItem>> FRetired;
    // Every item whose references are walked: the collections' and the retired.
    template <class F>
    void ForEachReferrer(F AVisit);

    TInventoryFreedItems FFreedItems;
    mutable TMonitor FLock;
};

} // namespace korvane
