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
// running; they must not destroy a manufacturer or the inventory while one of
// its events runs.
//
// Objects taken out of a collection (dropped items, removed templates,
// groups and manufacturers) stay valid until the inventory goes: the caller
// and event handlers that received them may keep using them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Korvane.Utils.Language.h"
#include "Korvane.Utils.Parameters.h"
#include "Platform.Bitmaps.h"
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
    void SetId(const std::string& AValue) { FId = AValue; }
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

    // The element name of the item's kind in the file.
    virtual std::string GetIdentifier() const = 0;
    // The name in the inventory's language, "" when none.
    virtual std::string GetCurrentName() const;
    // Writes the item's element under AParent and answers it.
    virtual TMz_XmlElement* ToXml(TMz_XmlElement* AParent) const;
    virtual void FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache);
    void Assign(const TPersistent* ASource) override;

    TMonitor& Lock() const { return FLock; }

    // Form data: the name map's JSON text; setting it empties the map and parses the text.
    std::string NameMapText() const;
    void SetNameMapText(const std::string& AText);

private:
    std::string FId;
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
    TKorvaneInventory* Inventory() const;
    TKorvaneInventoryCustomItem* Item(int AIndex) const
    {
        return static_cast<TKorvaneInventoryCustomItem*>(TCollection::Items(AIndex));
    }
    // One element per item under AParent, in order.
    virtual void ToXml(TMz_XmlElement* AParent) const;
    // Empties the collection, then reads one item per child element of ANode.
    virtual void FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache);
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

    TKorvaneInventoryItemTemplate* Template = nullptr;
    int32_t Quantity = 1;
};

class TKorvaneInventoryCustomIngredientList {
public:
    TKorvaneInventoryCustomIngredientList() = default;
    TKorvaneInventoryCustomIngredientList(const TKorvaneInventoryCustomIngredientList&) = delete;
    TKorvaneInventoryCustomIngredientList& operator=(const TKorvaneInventoryCustomIngredientList&) = delete;
    virtual ~TKorvaneInventoryCustomIngredientList() = default;

    int Count() const { return int(FItems.size()); }
    TKorvaneInventoryIngredient* operator[](int AIndex) const { return FItems.at(size_t(AIndex)).get(); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    TKorvaneInventoryIngredient* Add(TKorvaneInventoryItemTemplate* ATemplate, int32_t AQuantity);
    // Removes every entry of ATemplate.
    void Remove(const TKorvaneInventoryItemTemplate* ATemplate);
    void Clear() { FItems.clear(); }

    // Empties the list, then adds copies of ASource's entries.
    virtual void Assign(const TKorvaneInventoryCustomIngredientList* ASource);
    // One "in" element per entry under AParent.
    virtual void ToXml(TMz_XmlElement* AParent) const;
    // Appends one entry per child element of ANode.
    virtual void FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache);

    TMonitor& Lock() const { return FLock; }

private:
    std::vector<std::unique_ptr<TKorvaneInventoryIngredient>> FItems;
    mutable TMonitor FLock;
};

class TKorvaneInventoryIngredientList : public TKorvaneInventoryCustomIngredientList {};
class TKorvaneInventoryDependencyList : public TKorvaneInventoryCustomIngredientList {};
class TKorvaneInventoryResultItemList : public TKorvaneInventoryCustomIngredientList {};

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

    virtual TKorvaneInventoryGroup* Group() const { return FGroup; }
    virtual void SetGroup(TKorvaneInventoryGroup* AValue) { FGroup = AValue; }
    virtual TKorvaneInventoryItemTemplate* UpgradeItem() const { return FUpgradeItem; }
    virtual void SetUpgradeItem(TKorvaneInventoryItemTemplate* AValue) { FUpgradeItem = AValue; }
    virtual TKorvaneInventoryItemTemplate* DowngradeItem() const { return FDowngradeItem; }
    virtual void SetDowngradeItem(TKorvaneInventoryItemTemplate* AValue) { FDowngradeItem = AValue; }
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

    // Form data: the ids of the referenced objects, resolved when the form has been read.
    std::string GroupID() const;
    void SetGroupID(const std::string& AId);
    std::string UpgradeItemID() const;
    void SetUpgradeItemID(const std::string& AId);
    std::string DowngradeItemID() const;
    void SetDowngradeItemID(const std::string& AId);

private:
    TKorvaneInventoryGroup* FGroup = nullptr;
    int32_t FMaxQuantity = 10;
    float FWeight = 0.5f;
    float FMaxWeight = 5.0f;
    bool FIsPooled = true;
    std::unique_ptr<TKorvaneInventoryDependencyList> FDependency;
    TKorvaneInventoryItemTemplate* FUpgradeItem = nullptr;
    TKorvaneInventoryItemTemplate* FDowngradeItem = nullptr;
    int32_t FImageIndex = -1;
};

// A collected item. Assigning one copies the item fields only (not template,
// quantity and weight).
class TKorvaneInventoryCollectable : public TKorvaneInventoryItem {
    KORVANE_CLASS(TKorvaneInventoryCollectable, TKorvaneInventoryItem)
    explicit TKorvaneInventoryCollectable(TCollection* ACollection);

    TKorvaneInventoryItemTemplate* Template() const { return FTemplate; }
    void SetTemplate(TKorvaneInventoryItemTemplate* AValue) { FTemplate = AValue; }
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

    // Form data: the template's id, resolved when the form has been read.
    std::string TemplateID() const;
    void SetTemplateID(const std::string& AId);

private:
    TKorvaneInventoryItemTemplate* FTemplate = nullptr;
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

// ---------------------------------------------------------------- manufacturing

class TKorvaneInventoryManufacturingProcess : public TObject {
public:
    TKorvaneInventoryManufacturingProcess(TKorvaneInventoryManufacturer* AManufacturer,
                                          TManufacturingProcessKind AKind);
    std::string ClassName() const override { return "TKorvaneInventoryManufacturingProcess"; }

    static constexpr int TickInterval = 100; // milliseconds

    TKorvaneInventoryManufacturer* Manufacturer() const { return FManufacturer; }
    TManufacturingProcessKind Kind() const { return FKind; }
    // The consumed items.
    TKorvaneInventoryCollectablesCollection* Collectables() const { return FCollectables.get(); }
    // The elapsed milliseconds while time remains, else 0.
    int32_t Progress() const;
    bool Running() const;

    // Consumes the ingredients from AItemList and starts counting down; a
    // duration of 0 or less completes at once.
    void Start(const std::vector<TKorvaneInventoryCollectable*>& AItemList);
    // Switches the timer off, or on again when it is off; reports mntPaused.
    virtual void Pause();
    // Stops the timer and reports mntAborted; the consumed items are not
    // given back. ADestroyOnFinish: the manufacturer then destroys the process.
    virtual void Abort(bool ADestroyOnFinish);
    // Stops the timer, produces the result items, reports mntCompleted, then
    // OnProduced per item.
    virtual void Complete();

    // Destroys a process taken out of its manufacturer; one whose tick is
    // running reports its abort at once and is destroyed after the tick.
    static void Release(TOwned<TKorvaneInventoryManufacturingProcess> AProcess);

protected:
    void BeforeDestruction() override;

private:
    void Consume(const std::vector<TKorvaneInventoryCollectable*>& AItemList);
    void Tick();
    void RetireTimer();
    void Notify(TManufacturingNotificationType AType);

    TKorvaneInventoryManufacturer* FManufacturer;
    TManufacturingProcessKind FKind;
    bool FIsInTimer = false;
    bool FOrphaned = false; // taken from its manufacturer during its tick
    int32_t FManufacturingProgress = 0;
    TOwned<TTimer> FManufacturingTimer;
    TOwned<TKorvaneInventoryCollectablesCollection> FCollectables;
    mutable TMonitor FLock;
};

class TKorvaneInventoryManufacturer : public TKorvaneInventoryCustomItem {
    KORVANE_CLASS(TKorvaneInventoryManufacturer, TKorvaneInventoryCustomItem)
    explicit TKorvaneInventoryManufacturer(TCollection* ACollection);

    TKorvaneInventoryIngredientList* Ingredients() const { return FIngredients.get(); }
    virtual void SetIngredients(const TKorvaneInventoryIngredientList* AValue) { FIngredients->Assign(AValue); }
    TKorvaneInventoryDependencyList* Dependency() const { return FDependency.get(); }
    virtual void SetDependency(const TKorvaneInventoryDependencyList* AValue) { FDependency->Assign(AValue); }
    TKorvaneInventoryResultItemList* ResultItems() const { return FResultItems.get(); }
    virtual void SetResultItems(const TKorvaneInventoryResultItemList* AValue) { FResultItems->Assign(AValue); }
    TManufacturingProcessKind Kind() const { return FKind; }
    void SetKind(TManufacturingProcessKind AValue) { FKind = AValue; }
    // Milliseconds.
    int32_t TimeNeeded() const { return FTimeNeeded; }
    void SetTimeNeeded(int32_t AValue) { FTimeNeeded = AValue; }
    // The processes started and not finished, in order.
    int ProcessCount() const { return int(FProcesses.size()); }
    TKorvaneInventoryManufacturingProcess* Process(int AIndex) const { return FProcesses.at(size_t(AIndex)).get(); }

    TOnManufacturingNotify OnNotify;
    TOnManufacturingProduced OnProduced;

    // Takes the process out of the list and destroys it.
    virtual void RemoveProcess(TKorvaneInventoryManufacturingProcess* AProcess);
    // Every dependency is held in the inventory (an empty list holds).
    virtual bool CheckDependency() const;
    // The dependencies are held and AItemList offers every ingredient.
    virtual bool Verify(const std::vector<TKorvaneInventoryCollectable*>& AItemList) const;
    // By id: nothing when the id names no template. By template: nothing
    // without a template or with a quantity of 0 or less.
    virtual void AddIngredient(const std::string& ATemplateId, int32_t AQuantity);
    virtual void AddIngredient(TKorvaneInventoryItemTemplate* ATemplate, int32_t AQuantity);
    virtual void RemoveIngredient(const std::string& ATemplateId);
    virtual void RemoveIngredient(const TKorvaneInventoryItemTemplate* ATemplate);
    virtual void AddDependency(const std::string& ATemplateId, int32_t AQuantity);
    virtual void AddDependency(TKorvaneInventoryItemTemplate* ATemplate, int32_t AQuantity);
    virtual void RemoveDependency(const std::string& ATemplateId);
    virtual void RemoveDependency(const TKorvaneInventoryItemTemplate* ATemplate);
    virtual void AddResultItem(const std::string& ATemplateId, int32_t AQuantity);
    virtual void AddResultItem(TKorvaneInventoryItemTemplate* ATemplate, int32_t AQuantity);
    virtual void RemoveResultItem(const std::string& ATemplateId);
    virtual void RemoveResultItem(const TKorvaneInventoryItemTemplate* ATemplate);
    virtual void ClearIngredients() { FIngredients->Clear(); }
    virtual void ClearDependencies() { FDependency->Clear(); }
    virtual void ClearResultItems() { FResultItems->Clear(); }
    // Collects the result items; entries that cannot be collected give nothing.
    virtual std::vector<TKorvaneInventoryCollectable*> Produce();
    // Starts a new process on AItemList without verifying it; answers the process.
    virtual TKorvaneInventoryManufacturingProcess* Start(const std::vector<TKorvaneInventoryCollectable*>& AItemList);
    // "forge: iron(2) + coal(1) => (sword(1))".
    virtual std::string GetDescriptionString() const;

    std::string GetIdentifier() const override { return "manufacturer"; }
    TMz_XmlElement* ToXml(TMz_XmlElement* AParent) const override;
    void FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) override;
    void Assign(const TPersistent* ASource) override;

protected:
    void BeforeDestruction() override;

private:
    TKorvaneInventoryItemTemplate* FindTemplate(const std::string& AId) const;

    std::unique_ptr<TKorvaneInventoryIngredientList> FIngredients;
    std::unique_ptr<TKorvaneInventoryDependencyList> FDependency;
    std::unique_ptr<TKorvaneInventoryResultItemList> FResultItems;
    TManufacturingProcessKind FKind = TManufacturingProcessKind::NewItem;
    int32_t FTimeNeeded = 3000;
    std::vector<TOwned<TKorvaneInventoryManufacturingProcess>> FProcesses;
};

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

private:
    TKorvaneInventory* FInventory;
    std::vector<std::pair<TReferrer, std::string>> FReferences;
    std::vector<std::pair<TKorvaneInventoryItemTemplate*, std::string>> FUpgrade;
    std::vector<std::pair<TKorvaneInventoryItemTemplate*, std::string>> FDowngrade;
};

// A reference read from form data, filled once the whole form is there.
struct TLateResolve {
    TClass _Class; // TKorvaneInventoryGroup or TKorvaneInventoryItemTemplate
    std::string ID;
    void* Addr; // the reference field to fill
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

    TOnInventoryItemNotify OnItemNotify;
    TOnInventoryAddManufacturing OnAddManufacturing;
    // Fills a visual item's bitmap of a level; without it the images are read from their files.
    TOnInventoryLoadResource OnLoadResource;

    // The images of level AIndex (0 to 2), built again when the visual items
    // changed since; nil for another level. An image that cannot be found or
    // read leaves its bitmap transparent and a warning in the debug log.
    virtual TKorvaneInventoryImageList* GetImageList(int AIndex);

    virtual std::string GetCurrentLanguageName() const;
    // Starts AManufacturer on a non-empty AItemList; nil otherwise.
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

    virtual void SaveToFile(const std::string& AFilename);
    virtual void SaveToStream(TStream* AStream);
    virtual void LoadFromFile(const std::string& AFilename);
    virtual void LoadFromStream(TStream* AStream);

    TMonitor& Lock() const { return FLock; }

    // For the items: reports a change of a collected item.
    void NotifyItem(TKorvaneInventoryCollectable* AItem, TCollectionNotification AAction);
    // Takes AItem out of its collection; it stays valid until the inventory goes.
    void Retire(TCollectionItem* AItem);
    // For the items: a reference of form data, filled by Loaded.
    void AddLateResolve(TClass AClass, const std::string& AId, void* AAddr);

protected:
    void BeforeDestruction() override;
    // Fills the references read from form data whose ids name an object.
    void Loaded() override;

private:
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
    std::vector<TLateResolve> FLateResolveList;
    mutable TMonitor FLock;
};

namespace units {
void InventoryInitialize();
void InventoryFinalize();
} // namespace units

} // namespace korvane
