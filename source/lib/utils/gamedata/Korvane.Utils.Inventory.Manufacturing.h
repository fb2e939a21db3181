#pragma once
// Manufacturing of the inventory: manufacturers (recipes of ingredients,
// dependencies and result items with a duration) and the processes they
// start, which count down on 100 ms timers of the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Korvane.Utils.Inventory.Items.h"
#include "Platform.Classes.h"
#include "Platform.Threads.h"

namespace korvane {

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

    // Destroys a process taken out of its manufacturer: it reports its abort
    // at once and is taken away, so that a tick or handler of it that is
    // under way, or waits for the inventory's lock on another thread, does
    // nothing more with it. The items it consumed go at the end of the
    // calling thread's outermost operation (no tick or handler of it runs
    // then); the process and its timer go on the main thread, whose timers
    // fire it.
    static void Release(TOwned<TKorvaneInventoryManufacturingProcess> AProcess);
    // Frees what the calling thread let go of in the operation it ends (the
    // outermost one of inventories and processes on the thread), and on the
    // main thread what waited for work posted to it.
    static void FreeLetGo() noexcept;

protected:
    void BeforeDestruction() override;

private:
    friend class TKorvaneInventoryManufacturer;
    struct TLetGo;
    // The processes the calling thread let go of inside its operations.
    static TLetGo& LetGo();
    // Frees what no operation on the calling thread uses any more: at once
    // outside them, else at the end of the outermost.
    static void Dispose(TOwned<TKorvaneInventoryManufacturingProcess> AProcess);
    static void DisposeNow(TOwned<TKorvaneInventoryManufacturingProcess> AProcess) noexcept;
    void Consume(const std::vector<TKorvaneInventoryCollectable*>& AItemList);
    void Tick();
    // Ends the count down.
    void Stop();
    // The timer follows the count down: at once on the main thread, else
    // posted there (timers are made, switched and freed only there).
    void TimerChanged();
    void ApplyTimer();
    void Notify(TManufacturingNotificationType AType);
    // The inventory whose lock the process's operations take; nil once the
    // process was taken from its manufacturer.
    TKorvaneInventory* Home() const { return FOrphaned ? nullptr : FHome; }

    TKorvaneInventoryManufacturer* FManufacturer;
    // The manufacturer's inventory when the process was made: a process whose
    // manufacturer moves to another inventory ends, so it stays the one, and
    // a tick waiting for its lock never asks the manufacturer.
    TKorvaneInventory* const FHome;
    TManufacturingProcessKind FKind;
    bool FIsInTimer = false; // main thread
    // Taken from its manufacturer: nothing of it runs any more.
    std::atomic<bool> FOrphaned{false};
    // Timer changes posted to the main thread and not run yet.
    std::atomic<int> FPosts{0};
    // Under FLock: whether it counts down (a timer wanted), whether the
    // count down runs, and how often it was set running.
    bool FCountdown = false;
    bool FTicking = false;
    uint32_t FStarts = 0;
    int32_t FManufacturingProgress = 0;
    // Main thread only: the timer, and the start it keeps the rhythm of.
    TOwned<TTimer> FManufacturingTimer;
    uint32_t FTimerStarts = 0;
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

    TManufacturingNotifyEvent OnNotify;
    TManufacturingProducedEvent OnProduced;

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
    // Starts a new process on AItemList without verifying it; answers the
    // process, or nil when a handler of its start took it away (freed this
    // manufacturer or read the inventory again): it reported its abort.
    virtual TKorvaneInventoryManufacturingProcess* Start(const std::vector<TKorvaneInventoryCollectable*>& AItemList);
    // "forge: iron(2) + coal(1) => (sword(1))".
    virtual std::string GetDescriptionString() const;
    // The processes counting down (paused ones too) with copies of the items
    // they consumed, which hold their templates by id: a form read keeps them
    // so that, refused, it calls the answer with the manufacturer read back in
    // this one's place, which then runs such processes on from where these
    // were (without reporting a start again). Empty when none counts down.
    std::function<void(TKorvaneInventoryManufacturer*)> KeepRuns() const;

    // The recipe's entries and the items its processes consumed.
    void DropReferences(const TInventoryFreedItems& AFreed) override;
    void ResolveReferences(const TKorvaneInventory* AInventory) override;
    // The recipe's entries; the running processes end (their consumed items
    // belong to the inventory they were started in).
    void KeepReferencesWithin(const TKorvaneInventory* AHome) override;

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

} // namespace korvane
