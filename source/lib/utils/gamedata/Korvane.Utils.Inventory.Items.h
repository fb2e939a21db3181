#pragma once
// The inventory's maps and items: names and parameters, the item templates,
// collected items and groups with their collections, the ingredient lists of
// recipes and dependencies, and the visual items with their image lists.
// Korvane.Utils.Inventory.h holds the inventory itself and describes the whole.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "Korvane.Utils.Language.h"
#include "Korvane.Utils.Parameters.h"
#include "Platform.Bitmaps.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Classes.h"
#include "Platform.Math3D.h"
#include "Platform.Rtti.h"
#include "Platform.Threads.h"

namespace korvane {

class TStream;
class TTimer;
class TMz_XmlElement;
class TKorvaneInventory;
class TKorvaneInventoryGroup;
class TKorvaneInventoryItemTemplate;
class TKorvaneInventoryCollectable;
class TKorvaneInventoryManufacturer;
class TKorvaneInventoryManufacturingProcess;
class TKorvaneInventoryLoadingCache;
class TKorvaneInventoryVisualItem;
class TKorvaneInventoryCustomCollection;

// What happened to a collected item.
enum TCollectionNotification : uint8_t { cnAdded, cnExtracted, cnRemoved };

enum class TKorvaneInventoryCollectState : uint8_t {
    None,
    Allowed,
    Collected,
    QuantityExceeded,
    Disabled,
    NotFound,
    Missing
};

enum class TManufacturingProcessKind : uint8_t { NewItem, Upgrading, Downgrading };
KORVANE_ENUM_NAMES(TManufacturingProcessKind, "NewItem", "Upgrading", "Downgrading");

enum TManufacturingNotificationType : uint8_t { mntStarted, mntPaused, mntAborted, mntCompleted, mntProcessing };

using TOnInventoryItemNotify =
    std::function<void(TKorvaneInventory* AInventory, TKorvaneInventoryCollectable* AItem,
                       TCollectionNotification AAction)>;
using TOnInventoryAddManufacturing =
    std::function<void(TKorvaneInventory* AInventory, TKorvaneInventoryManufacturingProcess* AProcess)>;
using TOnManufacturingNotify =
    std::function<void(TKorvaneInventoryManufacturer* AManufacturer, TKorvaneInventoryManufacturingProcess* AProcess,
                       TManufacturingNotificationType AType)>;
using TOnManufacturingProduced =
    std::function<void(TKorvaneInventoryManufacturer* AManufacturer, TKorvaneInventoryManufacturingProcess* AProcess,
                       TKorvaneInventoryCollectable* AItem)>;

using TOnInventoryLoadResource =
    std::function<void(TKorvaneInventory* AInventory, int AResIdx, const std::string& AResource,
                       TKorvaneInventoryVisualItem* AItem, TBitmap* ADestBitmap)>;

// The events as components publish them: a form binds each to a method of
// the same signature.
using TInventoryItemNotifyEvent = TEvent<TKorvaneInventory*, TKorvaneInventoryCollectable*, TCollectionNotification>;
using TInventoryAddManufacturingEvent = TEvent<TKorvaneInventory*, TKorvaneInventoryManufacturingProcess*>;
using TInventoryLoadResourceEvent =
    TEvent<TKorvaneInventory*, int, const std::string&, TKorvaneInventoryVisualItem*, TBitmap*>;
using TManufacturingNotifyEvent =
    TEvent<TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess*, TManufacturingNotificationType>;
using TManufacturingProducedEvent =
    TEvent<TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess*, TKorvaneInventoryCollectable*>;

// The items of groups and templates that went while references pointed to
// them, with the ids they had: a reference into one of them is dropped and
// keeps that id. Keyed by the item's address, compared and never followed.
using TInventoryFreedItems = std::unordered_map<const void*, std::string>;

// ---------------------------------------------------------------- maps

// Names of inventory objects; their XML form hangs the "lang" elements
// directly under the item's "name" element.
class TKorvaneInventoryLanguageMap : public TKorvaneLanguageMap {
    KORVANE_CLASS(TKorvaneInventoryLanguageMap, TKorvaneLanguageMap)
    TKorvaneInventoryLanguageMap() = default;
    using TKorvaneLanguageMap::ToXml;
    void FromXml(const TMz_XmlElement* ANode) override;
    virtual TMz_XmlElement* ToXml(TMz_XmlElement* AParent);
};

// Parameters of inventory items; in XML one "param" element per pair, its
// "id" the name and its text the value's display text. Reading types the
// text again, so integers, floats and Booleans come back typed and records
// come back as text.
class TKorvaneInventoryParameters : public TKorvaneParametersMap {
    KORVANE_CLASS(TKorvaneInventoryParameters, TKorvaneParametersMap)
    TKorvaneInventoryParameters() = default;
    virtual void ToXml(TMz_XmlElement* AParent) const;
    virtual void FromXml(const TMz_XmlElement* ANode);
};

// ---------------------------------------------------------------- base classes

class TKorvaneInventoryCustomItem : public TCollectionItem {
    KORVANE_CLASS(TKorvaneInventoryCustomItem, TCollectionItem)
    explicit TKorvaneInventoryCustomItem(TCollection* ACollection);

    const std::string& Id() const { return FId; }
    // Also re-files the item in its collection's index of ids.
    void SetId(const std::string& AValue);
    TKorvaneInventoryLanguageMap* Name() const { return FName.get(); }
    void SetName(const TKorvaneInventoryLanguageMap* AValue) { FName->Assign(AValue); }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    // For the application's own use; not saved.
    const TValue& Data() const { return FData; }
    void SetData(const TValue& AValue) { FData = AValue; }

    std::string DisplayName() const override { return FId; }
    // The inventory whose collection holds the item, nil when none.
    TKorvaneInventory* Inventory() const;
    // The inventory the item belongs to: the one whose collection holds it,
    // or the one that took it out and keeps it; nil when none. An item's
    // references point only to items of its own inventory.
    TKorvaneInventory* HomeInventory() const;

    // The element name of the item's kind in the file.
    virtual std::string GetIdentifier() const = 0;
    // The name in the inventory's language, "" when none.
    virtual std::string GetCurrentName() const;
    // Writes the item's element under AParent and answers it.
    virtual TMz_XmlElement* ToXml(TMz_XmlElement* AParent) const;
    virtual void FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache);
    void Assign(const TPersistent* ASource) override;

    TMonitor& Lock() const { return FLock; }

    // References the item holds into other items of the inventory: those into
    // AFreed items are dropped and keep the id they had; then those whose id
    // names an item of AInventory now point to it. The inventory calls both
    // under its lock.
    virtual void DropReferences(const TInventoryFreedItems& AFreed);
    virtual void ResolveReferences(const TKorvaneInventory* AInventory);
    // References into items of another inventory than AHome are kept by id alone.
    virtual void KeepReferencesWithin(const TKorvaneInventory* AHome);
    // Moves the item into another collection of its inventory (a run's
    // consumed items), its references as they are.
    void MoveWithinInventory(TCollection* ATo);

    // Form data: the name map's JSON text; setting it empties the map and parses the text.
    std::string NameMapText() const;
    void SetNameMapText(const std::string& AText);

protected:
    // Leaves the index of ids before the item leaves its collection.
    void BeforeDestruction() override;

private:
    friend class TKorvaneInventoryCustomCollection;
    friend class TKorvaneInventory;
    // Takes the item out of the index of ids it is filed in.
    void Unindex();

    std::string FId;
    // The collection whose index of ids holds the item (nil when none).
    TKorvaneInventoryCustomCollection* FIndexedIn = nullptr;
    // The inventory that took the item out of its collection and keeps it.
    TKorvaneInventory* FRetiredBy = nullptr;
    bool FMovingWithin = false;
    TOwned<TKorvaneInventoryLanguageMap> FName;
    bool FEnabled = true;
    TValue FData;
    mutable TMonitor FLock;
};

class TKorvaneInventoryCustomCollection : public TOwnedCollection {
    KORVANE_CLASS(TKorvaneInventoryCustomCollection, TOwnedCollection)
    TKorvaneInventoryCustomCollection(TPersistent* AOwner, TClass AItemClass) : TOwnedCollection(AOwner, AItemClass)
    {
    }
    ~TKorvaneInventoryCustomCollection() override;
    TKorvaneInventory* Inventory() const;
    // Copies ASource's items; their references are linked by id among this
    // inventory's items once all are copied.
    void Assign(const TPersistent* ASource) override;
    // The first item in collection order with the id, nil when none: a
    // look-up in the index of ids that the collection keeps with its list
    // (ids are not unique; several items of one id are ordered on demand).
    // Takes no lock: the inventory's callers hold its lock.
    TKorvaneInventoryCustomItem* FindById(const std::string& AId) const;
    // Empties the collection; the index goes at once rather than item by item.
    void Clear();
    TKorvaneInventoryCustomItem* Item(int AIndex) const
    {
        return static_cast<TKorvaneInventoryCustomItem*>(TCollection::Items(AIndex));
    }
    // One element per item under AParent, in order.
    virtual void ToXml(TMz_XmlElement* AParent) const;
    // Empties the collection, then reads one item per child element of ANode.
    virtual void FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache);
    // The templates' dependency lists and the manufacturers' recipes, which
    // the form data does not carry, by template id, and the manufacturers'
    // running processes with the items they consumed: a refused form read
    // gives them back to the items read again, each found by its place and id.
    std::function<void()> KeepBeyondFormData() override;

protected:
    // After items went (one, or a whole clearing), the inventory drops what
    // its items held into them.
    void Update(TCollectionItem* AItem) override;
    // An item moved in from elsewhere links its references by id among this
    // inventory's items. One moved or taken out (not kept by the inventory)
    // holds its references by id alone, ends its running processes, and the
    // inventory drops what its items held into it.
    void ItemAdded(TCollectionItem* AItem) override;
    void ItemRemoved(TCollectionItem* AItem) override;

private:
    friend class TKorvaneInventoryCustomItem;
    void IndexAdd(TKorvaneInventoryCustomItem* AItem);
    void IndexRemove(TKorvaneInventoryCustomItem* AItem, const std::string& AId);
    // Empties the index; every item in it is filed nowhere afterwards.
    void DropIndex();

    // Every item that entered through Add or Insert, by id: one item per id,
    // the others of an id that several items share in FMoreById.
    std::unordered_map<std::string, TKorvaneInventoryCustomItem*> FById;
    std::unordered_multimap<std::string, TKorvaneInventoryCustomItem*> FMoreById;
};

// ---------------------------------------------------------------- ingredients

// A (template, quantity) entry of a recipe or a dependency list.
class TKorvaneInventoryIngredient {
public:
    TKorvaneInventoryIngredient() = default;
    TKorvaneInventoryIngredient(TKorvaneInventoryItemTemplate* ATemplate, int32_t AQuantity)
        : Template(ATemplate), Quantity(AQuantity)
    {
    }
    virtual ~TKorvaneInventoryIngredient() = default;

    // An "in" element under AParent; "template" only when set.
    virtual void ToXml(TMz_XmlElement* AParent) const;
    virtual void FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache);

    // The template's id: of Template when set, else of a template that went.
    std::string TemplateID() const;

    TKorvaneInventoryItemTemplate* Template = nullptr;
    int32_t Quantity = 1;
    // The id of a template that went while this entry named it.
    std::string DroppedTemplateID;
};

// An entry names a template of the inventory of the item that owns the list
// (a list of no item may name any).
class TKorvaneInventoryCustomIngredientList {
public:
    explicit TKorvaneInventoryCustomIngredientList(const TKorvaneInventoryCustomItem* AOwner = nullptr)
        : FOwner(AOwner)
    {
    }
    TKorvaneInventoryCustomIngredientList(const TKorvaneInventoryCustomIngredientList&) = delete;
    TKorvaneInventoryCustomIngredientList& operator=(const TKorvaneInventoryCustomIngredientList&) = delete;
    virtual ~TKorvaneInventoryCustomIngredientList() = default;

    int Count() const { return int(FItems.size()); }
    TKorvaneInventoryIngredient* operator[](int AIndex) const { return FItems.at(size_t(AIndex)).get(); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    // Raises EInvalidOperation for a template of another inventory than the owner's.
    TKorvaneInventoryIngredient* Add(TKorvaneInventoryItemTemplate* ATemplate, int32_t AQuantity);
    // Removes every entry of ATemplate.
    void Remove(const TKorvaneInventoryItemTemplate* ATemplate);
    void Clear() { FItems.clear(); }

    // Empties the list, then adds copies of ASource's entries. An entry whose
    // template belongs to another inventory than the owner's names the
    // owner's template of that id (by id alone while none is there).
    virtual void Assign(const TKorvaneInventoryCustomIngredientList* ASource);
    // One "in" element per entry under AParent.
    virtual void ToXml(TMz_XmlElement* AParent) const;
    // Appends one entry per child element of ANode.
    virtual void FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache);
    // As an item's references (TKorvaneInventoryCustomItem::DropReferences).
    void DropReferences(const TInventoryFreedItems& AFreed);
    void ResolveReferences(const TKorvaneInventory* AInventory);
    void KeepReferencesWithin(const TKorvaneInventory* AHome);

    TMonitor& Lock() const { return FLock; }

private:
    const TKorvaneInventoryCustomItem* const FOwner;
    std::vector<std::unique_ptr<TKorvaneInventoryIngredient>> FItems;
    mutable TMonitor FLock;
};

class TKorvaneInventoryIngredientList : public TKorvaneInventoryCustomIngredientList {
public:
    using TKorvaneInventoryCustomIngredientList::TKorvaneInventoryCustomIngredientList;
};
class TKorvaneInventoryDependencyList : public TKorvaneInventoryCustomIngredientList {
public:
    using TKorvaneInventoryCustomIngredientList::TKorvaneInventoryCustomIngredientList;
};
class TKorvaneInventoryResultItemList : public TKorvaneInventoryCustomIngredientList {
public:
    using TKorvaneInventoryCustomIngredientList::TKorvaneInventoryCustomIngredientList;
};

// ---------------------------------------------------------------- references

// A reference from one item to another of the inventory: the item, or the id
// of one that is not there (yet, or no longer). Only the inventory's own
// walks change it while a form is read: an id given then is resolved once
// the whole form is there.
template <class T>
struct TKorvaneInventoryItemReference {
    T* Target = nullptr;
    std::string PendingID;

    std::string ID() const { return Target ? Target->Id() : PendingID; }
    void Set(T* AValue)
    {
        Target = AValue;
        PendingID.clear();
    }
    // Into a freed item: dropped, keeping its id.
    void Drop(const TInventoryFreedItems& AFreed)
    {
        if (!Target) return;
        const auto it = AFreed.find(static_cast<const void*>(Target));
        if (it == AFreed.end()) return;
        Target = nullptr;
        PendingID = it->second;
    }
    // An id waiting for its item: filled when AFound names one.
    void Resolve(T* AFound)
    {
        if (!Target && !PendingID.empty() && AFound) Set(AFound);
    }
    // Into an item of another inventory than AHome: kept by id alone.
    void KeepWithin(const TKorvaneInventory* AHome)
    {
        if (!Target || Target->HomeInventory() == AHome) return;
        PendingID = Target->Id();
        Target = nullptr;
    }
};

// ---------------------------------------------------------------- items

class TKorvaneInventoryItem : public TKorvaneInventoryCustomItem {
    KORVANE_CLASS(TKorvaneInventoryItem, TKorvaneInventoryCustomItem)
    explicit TKorvaneInventoryItem(TCollection* ACollection);

    TKorvaneInventoryParameters* Parameters() const { return FParameters.get(); }
    // Empties the map and adds every pair of AValue.
    void SetParameters(const TKorvaneParametersMap* AValue);

    std::string GetIdentifier() const override { return "item"; }
    TMz_XmlElement* ToXml(TMz_XmlElement* AParent) const override;
    void FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) override;
    void Assign(const TPersistent* ASource) override;

    // Form data: the parameter map's JSON text.
    std::string ParameterMapText() const;
    void SetParameterMapText(const std::string& AText);

private:
    TOwned<TKorvaneInventoryParameters> FParameters;
};

class TKorvaneInventoryItemTemplate : public TKorvaneInventoryItem {
    KORVANE_CLASS(TKorvaneInventoryItemTemplate, TKorvaneInventoryItem)
    explicit TKorvaneInventoryItemTemplate(TCollection* ACollection);

    // The setters of references raise EInvalidOperation for an item of
    // another inventory than this template's.
    virtual TKorvaneInventoryGroup* Group() const { return FGroup.Target; }
    virtual void SetGroup(TKorvaneInventoryGroup* AValue);
    virtual TKorvaneInventoryItemTemplate* UpgradeItem() const { return FUpgradeItem.Target; }
    virtual void SetUpgradeItem(TKorvaneInventoryItemTemplate* AValue);
    virtual TKorvaneInventoryItemTemplate* DowngradeItem() const { return FDowngradeItem.Target; }
    virtual void SetDowngradeItem(TKorvaneInventoryItemTemplate* AValue);
    TKorvaneInventoryDependencyList* Dependency() const { return FDependency.get(); }
    virtual void SetDependency(const TKorvaneInventoryDependencyList* AValue) { FDependency->Assign(AValue); }
    int32_t MaxQuantity() const { return FMaxQuantity; }
    void SetMaxQuantity(int32_t AValue) { FMaxQuantity = AValue; }
    float Weight() const { return FWeight; }
    void SetWeight(float AValue) { FWeight = AValue; }
    float MaxWeight() const { return FMaxWeight; }
    void SetMaxWeight(float AValue) { FMaxWeight = AValue; }
    bool IsPooled() const { return FIsPooled; }
    void SetIsPooled(bool AValue) { FIsPooled = AValue; }
    int32_t ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int32_t AValue) { FImageIndex = AValue; }

    // Collects one item of this template: the item when it was collected, else nil.
    virtual TKorvaneInventoryCollectable* Build();
    // Nil when the id names no template of the inventory.
    virtual TKorvaneInventoryIngredient* AddDependency(const std::string& ATemplateId, int32_t AQuantity);
    virtual TKorvaneInventoryIngredient* AddDependency(TKorvaneInventoryItemTemplate* ATemplate, int32_t AQuantity);
    virtual void RemoveDependency(const std::string& ATemplateId);
    virtual void RemoveDependency(const TKorvaneInventoryItemTemplate* ATemplate);
    virtual void ClearDependencies();

    std::string GetIdentifier() const override { return "template"; }
    TMz_XmlElement* ToXml(TMz_XmlElement* AParent) const override;
    void FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) override;
    void Assign(const TPersistent* ASource) override;

    void DropReferences(const TInventoryFreedItems& AFreed) override;
    void ResolveReferences(const TKorvaneInventory* AInventory) override;
    void KeepReferencesWithin(const TKorvaneInventory* AHome) override;

    // Form data: the ids of the referenced objects. Set at run time, an id
    // takes effect at once when it names an object of the inventory; while a
    // form is read, once the whole form is there. An id that names nothing is
    // kept (and written) until it does.
    std::string GroupID() const { return FGroup.ID(); }
    void SetGroupID(const std::string& AId);
    std::string UpgradeItemID() const { return FUpgradeItem.ID(); }
    void SetUpgradeItemID(const std::string& AId);
    std::string DowngradeItemID() const { return FDowngradeItem.ID(); }
    void SetDowngradeItemID(const std::string& AId);

private:
    TKorvaneInventoryItemReference<TKorvaneInventoryGroup> FGroup;
    int32_t FMaxQuantity = 10;
    float FWeight = 0.5f;
    float FMaxWeight = 5.0f;
    bool FIsPooled = true;
    std::unique_ptr<TKorvaneInventoryDependencyList> FDependency;
    TKorvaneInventoryItemReference<TKorvaneInventoryItemTemplate> FUpgradeItem;
    TKorvaneInventoryItemReference<TKorvaneInventoryItemTemplate> FDowngradeItem;
    int32_t FImageIndex = -1;
};

// A collected item. Assigning one copies the item fields only (not template,
// quantity and weight).
class TKorvaneInventoryCollectable : public TKorvaneInventoryItem {
    KORVANE_CLASS(TKorvaneInventoryCollectable, TKorvaneInventoryItem)
    explicit TKorvaneInventoryCollectable(TCollection* ACollection);

    TKorvaneInventoryItemTemplate* Template() const { return FTemplate.Target; }
    // Raises EInvalidOperation for a template of another inventory than this item's.
    void SetTemplate(TKorvaneInventoryItemTemplate* AValue);
    int32_t Quantity() const { return FQuantity; }
    void SetQuantity(int32_t AValue) { FQuantity = AValue; }
    float Weight() const { return FWeight; }
    void SetWeight(float AValue) { FWeight = AValue; }

    // Its own name when not empty, else its template's.
    std::string GetCurrentName() const override;
    // Its template has an enabled upgrade (downgrade) template.
    virtual bool IsUpgradable() const;
    virtual bool IsDowngradable() const;

    std::string GetIdentifier() const override { return "collectable"; }
    TMz_XmlElement* ToXml(TMz_XmlElement* AParent) const override;
    void FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) override;

    void DropReferences(const TInventoryFreedItems& AFreed) override;
    void ResolveReferences(const TKorvaneInventory* AInventory) override;
    void KeepReferencesWithin(const TKorvaneInventory* AHome) override;

    // Form data: the template's id, set as a template's ids are.
    std::string TemplateID() const { return FTemplate.ID(); }
    void SetTemplateID(const std::string& AId);

private:
    TKorvaneInventoryItemReference<TKorvaneInventoryItemTemplate> FTemplate;
    int32_t FQuantity = 1;
    float FWeight = 0;
};

class TKorvaneInventoryGroup : public TKorvaneInventoryCustomItem {
    KORVANE_CLASS(TKorvaneInventoryGroup, TKorvaneInventoryCustomItem)
    explicit TKorvaneInventoryGroup(TCollection* ACollection) : TKorvaneInventoryCustomItem(ACollection) {}

    int32_t MaxQuantity() const { return FMaxQuantity; }
    void SetMaxQuantity(int32_t AValue) { FMaxQuantity = AValue; }
    float MaxWeight() const { return FMaxWeight; }
    void SetMaxWeight(float AValue) { FMaxWeight = AValue; }

    // The number of collected items whose template belongs to the group.
    virtual int CountCollectables() const;

    std::string GetIdentifier() const override { return "group"; }
    TMz_XmlElement* ToXml(TMz_XmlElement* AParent) const override;
    void FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) override;
    void Assign(const TPersistent* ASource) override;

private:
    int32_t FMaxQuantity = 0;
    float FMaxWeight = 0;
};

class TKorvaneInventoryItemCollection : public TKorvaneInventoryCustomCollection {
    KORVANE_CLASS(TKorvaneInventoryItemCollection, TKorvaneInventoryCustomCollection)
    explicit TKorvaneInventoryItemCollection(TKorvaneInventory* AOwner);
    TKorvaneInventoryItemTemplate* Items(int AIndex) const
    {
        return static_cast<TKorvaneInventoryItemTemplate*>(TCollection::Items(AIndex));
    }
};

class TKorvaneInventoryCollectablesCollection : public TKorvaneInventoryCustomCollection {
    KORVANE_CLASS(TKorvaneInventoryCollectablesCollection, TKorvaneInventoryCustomCollection)
    explicit TKorvaneInventoryCollectablesCollection(TKorvaneInventory* AOwner);
    TKorvaneInventoryCollectable* Items(int AIndex) const
    {
        return static_cast<TKorvaneInventoryCollectable*>(TCollection::Items(AIndex));
    }
    // The items in collection order.
    std::vector<TKorvaneInventoryCollectable*> ToArray() const;
};

class TKorvaneInventoryGroupCollection : public TKorvaneInventoryCustomCollection {
    KORVANE_CLASS(TKorvaneInventoryGroupCollection, TKorvaneInventoryCustomCollection)
    explicit TKorvaneInventoryGroupCollection(TKorvaneInventory* AOwner);
    TKorvaneInventoryGroup* Items(int AIndex) const
    {
        return static_cast<TKorvaneInventoryGroup*>(TCollection::Items(AIndex));
    }
};

class TKorvaneInventoryManufacturerCollection : public TKorvaneInventoryCustomCollection {
    KORVANE_CLASS(TKorvaneInventoryManufacturerCollection, TKorvaneInventoryCustomCollection)
    explicit TKorvaneInventoryManufacturerCollection(TKorvaneInventory* AOwner);
    TKorvaneInventoryManufacturer* Items(int AIndex) const;
};

// ---------------------------------------------------------------- visual items

class TKorvaneInventoryVisualItem : public TCollectionItem {
    KORVANE_CLASS(TKorvaneInventoryVisualItem, TCollectionItem)
    explicit TKorvaneInventoryVisualItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override { FName = AValue; }
    // 0 to 2: the image files of the levels of detail; 3: the model file.
    virtual std::string GetResource(int AIndex) const;
    virtual void SetResource(int AIndex, const std::string& AValue);
    std::string ImageLOD0() const { return GetResource(0); }
    std::string ImageLOD1() const { return GetResource(1); }
    std::string ImageLOD2() const { return GetResource(2); }
    std::string ModelFile() const { return GetResource(3); }

    virtual TMz_XmlElement* ToXml(TMz_XmlElement* AParent) const;
    virtual void FromXml(const TMz_XmlElement* ANode);
    void Assign(const TPersistent* ASource) override;

private:
    std::string FName;
    std::string FResources[4];
};

class TKorvaneInventoryVisualItemCollection : public TOwnedCollection {
    KORVANE_CLASS(TKorvaneInventoryVisualItemCollection, TOwnedCollection)
    explicit TKorvaneInventoryVisualItemCollection(TKorvaneInventory* AOwner);
    TKorvaneInventoryVisualItem* Items(int AIndex) const
    {
        return static_cast<TKorvaneInventoryVisualItem*>(TCollection::Items(AIndex));
    }

    // The (width, height) of a level; a collection whose first size is
    // (0, 0) takes (24, 24), (64, 64) and (128, 128) when read.
    virtual TPoint GetImageLODSize(int AIndex);
    virtual void SetImageLODSize(int AIndex, const TPoint& AValue);
    void Exchange(int AIdx1, int AIdx2);
    virtual void ToXml(TMz_XmlElement* AParent) const;
    // Empties the collection, then reads one item per child element.
    virtual void FromXml(const TMz_XmlElement* ANode);

private:
    TPoint FImageLODSizes[3] = {};
};

// The images of one level of detail: one entry per visual item, named by
// its display name, each with a bitmap of the level's size.
class TKorvaneInventoryImageList : public TObject {
public:
    struct TEntry {
        std::string Name;
        TOwned<TBitmap> Bitmap;
        TRectF SourceRect; // the level's width and height
    };
    std::string ClassName() const override { return "TKorvaneInventoryImageList"; }

    int Count() const { return int(FEntries.size()); }
    const TEntry& Items(int AIndex) const { return FEntries.at(size_t(AIndex)); }
    // The first entry of that name, -1 when none.
    int IndexOf(const std::string& AName) const;
    // A new entry with a transparent bitmap of ASize.
    TEntry& Add(const std::string& AName, const TPoint& ASize);

private:
    std::vector<TEntry> FEntries;
};

} // namespace korvane
