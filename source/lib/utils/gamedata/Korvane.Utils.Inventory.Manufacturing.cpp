#include "Korvane.Utils.Inventory.Manufacturing.h"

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
#include "Platform.JSON.h"
#include "Platform.Log.h"
#include "Platform.Controls.h"
#include "Platform.Streams.h"
#include "Platform.SysUtils.h"

namespace korvane {

using namespace inventory;

namespace {

// Needed (or offered) amounts per template id.
using TAmounts = std::map<std::string, int64_t>;

TAmounts NeededAmounts(const TKorvaneInventoryCustomIngredientList& AIngredients)
{
    TAmounts needed;
    std::lock_guard lock(AIngredients.Lock());
    for (const auto& entry : AIngredients)
        if (entry->Template) needed[entry->Template->Id()] += entry->Quantity;
    return needed;
}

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
    if (ATemplate && AQuantity > 0) AList.Add(ATemplate, AQuantity);
}

} // namespace

// ---------------------------------------------------------------- processes

// What the calling thread let go of inside its operations (tOperationDepth):
// each thread keeps its own, so the inventories of two threads share nothing
// here.
struct TKorvaneInventoryManufacturingProcess::TLetGo {
    std::vector<TOwned<TKorvaneInventoryManufacturingProcess>> Processes;
};

TKorvaneInventoryManufacturingProcess::TLetGo& TKorvaneInventoryManufacturingProcess::LetGo()
{
    thread_local TLetGo letGo;
    return letGo;
}

void TKorvaneInventoryManufacturingProcess::FreeLetGo() noexcept
{
    TLetGo& letGo = LetGo();
    if (letGo.Processes.empty()) return;
    std::vector<TOwned<TKorvaneInventoryManufacturingProcess>> processes = std::move(letGo.Processes);
    letGo.Processes.clear();
    for (TOwned<TKorvaneInventoryManufacturingProcess>& process : processes) DisposeNow(std::move(process));
}

void TKorvaneInventoryManufacturingProcess::Dispose(TOwned<TKorvaneInventoryManufacturingProcess> AProcess)
{
    if (tOperationDepth > 0) LetGo().Processes.push_back(std::move(AProcess));
    else DisposeNow(std::move(AProcess));
}

void TKorvaneInventoryManufacturingProcess::DisposeNow(TOwned<TKorvaneInventoryManufacturingProcess> AProcess) noexcept
{
    // The consumed items go now, under the lock of the operation that let
    // the process go, while their inventory is surely there.
    AProcess->FCollectables.reset();
    if (!TThread::CurrentThreadIsMain()) {
        // A timer pass of the main thread may be about to fire its timer, or
        // its tick may wait for the lock this thread holds: both find it
        // taken away, and it goes on that thread, after them.
        TKorvaneInventoryManufacturingProcess* process = AProcess.release();
        ++process->FPosts;
        // A main thread that serves its queue no more (the program ends)
        // fires no timer either: the process then stays.
        Guarded(process, "Release", [process] {
            TThread::Queue([process] {
                --process->FPosts;
                Dispose(TOwned<TKorvaneInventoryManufacturingProcess>(process));
            });
        });
        return;
    }
    // Timer changes another thread posted for it are still to run; the last
    // of them frees it.
    if (AProcess->FPosts > 0) {
        LetGo().Processes.push_back(std::move(AProcess));
        return;
    }
    AProcess.reset();
}

TKorvaneInventoryManufacturingProcess::TKorvaneInventoryManufacturingProcess(
    TKorvaneInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind)
    : FManufacturer(AManufacturer), FHome(AManufacturer->HomeInventory()), FKind(AKind),
      FCollectables(new TKorvaneInventoryCollectablesCollection(AManufacturer->Inventory()))
{
}

int32_t TKorvaneInventoryManufacturingProcess::Progress() const
{
    std::lock_guard lock(FLock);
    return FManufacturingProgress > 0 ? FManufacturer->TimeNeeded() - FManufacturingProgress : 0;
}

bool TKorvaneInventoryManufacturingProcess::Running() const
{
    std::lock_guard lock(FLock);
    return FTicking;
}

void TKorvaneInventoryManufacturingProcess::Notify(TManufacturingNotificationType AType)
{
    // A manufacturer that goes reports the abort of each process it had.
    if (!FOrphaned) FManufacturer->OnNotify.CallWhileFreeing(FManufacturer, this, AType);
}

void TKorvaneInventoryManufacturingProcess::Start(const std::vector<TKorvaneInventoryCollectable*>& AItemList)
{
    // The whole start under the inventory's lock. A handler that reads the
    // inventory's form or frees the manufacturer releases the process
    // meanwhile; one that frees the inventory ends the start.
    const TInventoryTurn turn(Home());
    for (const TKorvaneInventoryCollectable* item : AItemList)
        CheckItemOf(FManufacturer->HomeInventory(), item, "Start");
    const bool atOnce = FManufacturer->TimeNeeded() <= 0;
    if (!atOnce) {
        std::lock_guard lock(FLock);
        if (FTicking) return;
        FManufacturingProgress = FManufacturer->TimeNeeded();
        FCountdown = true;
    }
    Consume(AItemList);
    if (FOrphaned || turn.Freeing()) return;
    if (atOnce) {
        Complete();
        return;
    }
    {
        // Unless a handler aborted it meanwhile.
        std::lock_guard lock(FLock);
        if (FCountdown && !FTicking) {
            FTicking = true;
            ++FStarts;
        }
    }
    TimerChanged();
    Notify(mntStarted);
}

void TKorvaneInventoryManufacturingProcess::TimerChanged()
{
    if (TThread::CurrentThreadIsMain()) {
        ApplyTimer();
        return;
    }
    // One taken away goes on the main thread with its timer.
    if (FOrphaned) return;
    ++FPosts;
    TThread::Queue([this] {
        ApplyTimer();
        --FPosts;
        if (tOperationDepth == 0) FreeLetGo();
    });
}

void TKorvaneInventoryManufacturingProcess::ApplyTimer()
{
    bool wanted, ticking;
    uint32_t starts;
    {
        std::lock_guard lock(FLock);
        wanted = FCountdown && !FOrphaned;
        ticking = FTicking;
        starts = FStarts;
    }
    if (!wanted) {
        // Inside its own firing the free waits until the firing returns.
        FManufacturingTimer.reset();
        return;
    }
    if (!FManufacturingTimer) {
        FManufacturingTimer.reset(new TTimer(nullptr));
        FManufacturingTimer->SetEnabled(false);
        FManufacturingTimer->SetInterval(TickInterval);
        FManufacturingTimer->OnTimer = [this](TObject*) { Tick(); };
    }
    // A count down set running again since the timer was last set (paused
    // and resumed on another thread) keeps the rhythm of its new start.
    if (ticking && starts != FTimerStarts) FManufacturingTimer->SetEnabled(false);
    FTimerStarts = starts;
    FManufacturingTimer->SetEnabled(ticking);
}

void TKorvaneInventoryManufacturingProcess::Consume(const std::vector<TKorvaneInventoryCollectable*>& AItemList)
{
    // Under the start's turn of the inventory.
    TKorvaneInventory* inventory = FManufacturer->Inventory();
    TAmounts needed = NeededAmounts(*FManufacturer->Ingredients());
    // Whether a handler was told of an item: what it was told may be gone.
    bool notified = false;
    const bool handled = inventory && inventory->OnItemNotify;
    for (TKorvaneInventoryCollectable* item : AItemList) {
        // A handler told of an item may have read the inventory again, freed
        // the manufacturer (releasing this process) or the inventory, or
        // dropped the next items.
        if (FOrphaned || (notified && inventory && inventory->Freeing())) return;
        if (notified && !StillCollected(inventory, item)) continue;
        if (!item || !item->Template()) continue;
        const auto need = needed.find(item->Template()->Id());
        if (need == needed.end() || need->second <= 0) continue;
        if (item->Template()->IsPooled()) {
            const int64_t q = item->Quantity();
            if (need->second < q) {
                item->SetQuantity(ClampQuantity(q - need->second));
                need->second = 0;
                if (inventory) inventory->NotifyItem(item, cnExtracted);
                notified = handled;
                continue;
            }
            need->second -= q;
        } else {
            need->second -= 1;
        }
        if (inventory) inventory->NotifyItem(item, cnRemoved);
        notified = handled;
        if (FOrphaned || (notified && inventory && inventory->Freeing())) return;
        if (!notified || StillCollected(inventory, item)) item->MoveWithinInventory(FCollectables.get());
    }
}

void TKorvaneInventoryManufacturingProcess::Tick()
{
    // On the main thread, from the process's timer. A process and its timer
    // go only on this thread, so both stay while the tick waits for the
    // inventory's lock, whatever another thread does meanwhile.
    if (FIsInTimer || FOrphaned) return;
    // The whole tick under the inventory's lock, its handlers too.
    const TInventoryTurn turn(FHome);
    // Taken away, aborted or paused by another thread while the tick waited:
    // nothing more.
    if (FOrphaned) return;
    {
        std::lock_guard lock(FLock);
        if (!FTicking) return;
    }
    bool completed = false;
    {
        // Marks the tick as running for as long as it runs, however it ends.
        struct TTickScope {
            bool& Flag;
            explicit TTickScope(bool& AFlag) : Flag(AFlag) { Flag = true; }
            ~TTickScope() { Flag = false; }
        } scope(FIsInTimer);
        bool processing;
        {
            std::lock_guard lock(FLock);
            processing = FManufacturingProgress > 0;
        }
        if (processing) {
            Notify(mntProcessing);
        } else {
            Complete();
            completed = true;
        }
        std::lock_guard lock(FLock);
        FManufacturingProgress -= TickInterval;
    }
    // The last use of the process: the manufacturer destroys it (unless a
    // handler did so already, or freed the inventory, which takes it along).
    if (completed && !FOrphaned && !turn.Freeing()) FManufacturer->RemoveProcess(this);
}

void TKorvaneInventoryManufacturingProcess::Release(TOwned<TKorvaneInventoryManufacturingProcess> AProcess)
{
    if (!AProcess) return;
    const TInventoryTurn turn(AProcess->Home(), false);
    if (!AProcess->FOrphaned) {
        // It reports its end now; whatever still runs or waits to run it
        // finds it taken away.
        TKorvaneInventoryManufacturingProcess* process = AProcess.get();
        Guarded(process, "Release", [process] { process->Abort(false); });
        AProcess->FOrphaned = true;
    }
    Dispose(std::move(AProcess));
}

void TKorvaneInventoryManufacturingProcess::Stop()
{
    bool counting;
    {
        std::lock_guard lock(FLock);
        counting = FCountdown;
        FCountdown = false;
        FTicking = false;
        FManufacturingProgress = 0;
    }
    if (counting) TimerChanged();
}

void TKorvaneInventoryManufacturingProcess::Pause()
{
    const TInventoryTurn turn(Home());
    bool counting;
    {
        std::lock_guard lock(FLock);
        counting = FCountdown;
        if (counting) {
            FTicking = !FTicking;
            if (FTicking) ++FStarts;
        }
    }
    if (counting) TimerChanged();
    Notify(mntPaused);
}

void TKorvaneInventoryManufacturingProcess::Abort(bool ADestroyOnFinish)
{
    const TInventoryTurn turn(Home());
    Stop();
    Notify(mntAborted);
    if (ADestroyOnFinish && !FOrphaned && !turn.Freeing()) FManufacturer->RemoveProcess(this);
}

void TKorvaneInventoryManufacturingProcess::Complete()
{
    const TInventoryTurn turn(Home());
    Stop();
    // Collecting the results tells the inventory's handlers of each.
    const std::vector<TKorvaneInventoryCollectable*> produced = FManufacturer->Produce();
    if (FOrphaned || turn.Freeing()) return;
    Notify(mntCompleted);
    for (TKorvaneInventoryCollectable* item : produced) {
        if (FOrphaned || turn.Freeing() || !FManufacturer->OnProduced) break;
        // An earlier handler may have dropped it, or read the inventory again.
        if (!StillCollected(FManufacturer->Inventory(), item)) continue;
        FManufacturer->OnProduced(FManufacturer, this, item);
    }
}

void TKorvaneInventoryManufacturingProcess::BeforeDestruction()
{
    if (!FOrphaned) Guarded(this, "BeforeDestruction", [&] { Abort(false); });
    FCollectables.reset();
    FManufacturingTimer.reset();
    TObject::BeforeDestruction();
}

// ---------------------------------------------------------------- manufacturers

TClass TKorvaneInventoryManufacturer::StaticClass()
{
    using T = TKorvaneInventoryManufacturer;
    static const TClassInfo<T> info(UnitName, [](auto& c) {
        c.Property("Kind", &T::Kind, &T::SetKind, TValue::From(TManufacturingProcessKind::NewItem));
        c.Property("TimeNeeded", &T::TimeNeeded, &T::SetTimeNeeded, TValue::From(int32_t(3000)));
        c.Event("OnNotify", &T::OnNotify);
        c.Event("OnProduced", &T::OnProduced);
    });
    return &info;
}

TKorvaneInventoryManufacturer::TKorvaneInventoryManufacturer(TCollection* ACollection)
    : TKorvaneInventoryCustomItem(ACollection), FIngredients(new TKorvaneInventoryIngredientList(this)),
      FDependency(new TKorvaneInventoryDependencyList(this)), FResultItems(new TKorvaneInventoryResultItemList(this))
{
}

void TKorvaneInventoryManufacturer::BeforeDestruction()
{
    // Each process reports its abort as it goes.
    while (!FProcesses.empty()) {
        TOwned<TKorvaneInventoryManufacturingProcess> process = std::move(FProcesses.back());
        FProcesses.pop_back();
        TKorvaneInventoryManufacturingProcess::Release(std::move(process));
    }
    FResultItems.reset();
    FDependency.reset();
    FIngredients.reset();
    inherited::BeforeDestruction();
}

void TKorvaneInventoryManufacturer::DropReferences(const TInventoryFreedItems& AFreed)
{
    FIngredients->DropReferences(AFreed);
    FDependency->DropReferences(AFreed);
    FResultItems->DropReferences(AFreed);
    for (const auto& process : FProcesses)
        for (int i = 0; i < process->Collectables()->Count(); ++i)
            process->Collectables()->Items(i)->DropReferences(AFreed);
}

void TKorvaneInventoryManufacturer::ResolveReferences(const TKorvaneInventory* AInventory)
{
    FIngredients->ResolveReferences(AInventory);
    FDependency->ResolveReferences(AInventory);
    FResultItems->ResolveReferences(AInventory);
    for (const auto& process : FProcesses)
        for (int i = 0; i < process->Collectables()->Count(); ++i)
            process->Collectables()->Items(i)->ResolveReferences(AInventory);
}

void TKorvaneInventoryManufacturer::KeepReferencesWithin(const TKorvaneInventory* AHome)
{
    FIngredients->KeepReferencesWithin(AHome);
    FDependency->KeepReferencesWithin(AHome);
    FResultItems->KeepReferencesWithin(AHome);
    while (!FProcesses.empty()) RemoveProcess(FProcesses.back().get());
}

TKorvaneInventoryItemTemplate* TKorvaneInventoryManufacturer::FindTemplate(const std::string& AId) const
{
    return FindTemplateIn(Inventory(), AId);
}

void TKorvaneInventoryManufacturer::RemoveProcess(TKorvaneInventoryManufacturingProcess* AProcess)
{
    TOwned<TKorvaneInventoryManufacturingProcess> taken;
    {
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
    if (!inventory) return FDependency->Count() == 0;
    // The inventory's lock before the list's, in the order its own walks take them.
    std::lock_guard lock(inventory->Lock());
    return DependenciesHeld(inventory, *FDependency);
}

bool TKorvaneInventoryManufacturer::Verify(const std::vector<TKorvaneInventoryCollectable*>& AItemList) const
{
    // The inventory's lock before the manufacturer's, as every operation of
    // the inventory takes them; the items' quantities are the inventory's.
    const TInventoryTurn turn(HomeInventory(), false);
    std::lock_guard lock(Lock());
    for (const TKorvaneInventoryCollectable* item : AItemList) CheckItemOf(HomeInventory(), item, "Verify");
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
    AddEntry(*FIngredients, FindTemplate(ATemplateId), AQuantity);
}

void TKorvaneInventoryManufacturer::AddIngredient(TKorvaneInventoryItemTemplate* ATemplate, int32_t AQuantity)
{
    CheckItemOf(HomeInventory(), ATemplate, "AddIngredient");
    AddEntry(*FIngredients, ATemplate, AQuantity);
}

void TKorvaneInventoryManufacturer::RemoveIngredient(const std::string& ATemplateId)
{
    if (TKorvaneInventoryItemTemplate* t = FindTemplate(ATemplateId)) FIngredients->Remove(t);
}

void TKorvaneInventoryManufacturer::RemoveIngredient(const TKorvaneInventoryItemTemplate* ATemplate)
{
    CheckItemOf(HomeInventory(), ATemplate, "RemoveIngredient");
    FIngredients->Remove(ATemplate);
}

void TKorvaneInventoryManufacturer::AddDependency(const std::string& ATemplateId, int32_t AQuantity)
{
    AddEntry(*FDependency, FindTemplate(ATemplateId), AQuantity);
}

void TKorvaneInventoryManufacturer::AddDependency(TKorvaneInventoryItemTemplate* ATemplate, int32_t AQuantity)
{
    CheckItemOf(HomeInventory(), ATemplate, "AddDependency");
    AddEntry(*FDependency, ATemplate, AQuantity);
}

void TKorvaneInventoryManufacturer::RemoveDependency(const std::string& ATemplateId)
{
    if (TKorvaneInventoryItemTemplate* t = FindTemplate(ATemplateId)) FDependency->Remove(t);
}

void TKorvaneInventoryManufacturer::RemoveDependency(const TKorvaneInventoryItemTemplate* ATemplate)
{
    CheckItemOf(HomeInventory(), ATemplate, "RemoveDependency");
    FDependency->Remove(ATemplate);
}

void TKorvaneInventoryManufacturer::AddResultItem(const std::string& ATemplateId, int32_t AQuantity)
{
    AddEntry(*FResultItems, FindTemplate(ATemplateId), AQuantity);
}

void TKorvaneInventoryManufacturer::AddResultItem(TKorvaneInventoryItemTemplate* ATemplate, int32_t AQuantity)
{
    CheckItemOf(HomeInventory(), ATemplate, "AddResultItem");
    AddEntry(*FResultItems, ATemplate, AQuantity);
}

void TKorvaneInventoryManufacturer::RemoveResultItem(const std::string& ATemplateId)
{
    if (TKorvaneInventoryItemTemplate* t = FindTemplate(ATemplateId)) FResultItems->Remove(t);
}

void TKorvaneInventoryManufacturer::RemoveResultItem(const TKorvaneInventoryItemTemplate* ATemplate)
{
    CheckItemOf(HomeInventory(), ATemplate, "RemoveResultItem");
    FResultItems->Remove(ATemplate);
}

std::vector<TKorvaneInventoryCollectable*> TKorvaneInventoryManufacturer::Produce()
{
    std::vector<TKorvaneInventoryCollectable*> produced;
    TKorvaneInventory* inventory = Inventory();
    if (!inventory) return produced;
    const TInventoryTurn turn(inventory);
    // The entries by id: building runs the inventory's handlers, which may
    // change the list, read the inventory again or free this manufacturer.
    std::vector<std::pair<std::string, int32_t>> entries;
    {
        std::lock_guard lock(Lock());
        for (const auto& entry : *FResultItems)
            if (entry->Template) entries.emplace_back(entry->Template->Id(), entry->Quantity);
    }
    for (const auto& [id, quantity] : entries) {
        if (turn.Freeing()) break;
        TKorvaneInventoryItemTemplate* t = inventory->FindItemTemplate(id);
        if (!t) continue;
        TKorvaneInventoryCollectable* item = t->Build();
        if (!item) continue;
        if (quantity > 1) item->SetQuantity(ClampQuantity(int64_t(item->Quantity()) + quantity - 1));
        produced.push_back(item);
    }
    return produced;
}

TKorvaneInventoryManufacturingProcess*
TKorvaneInventoryManufacturer::Start(const std::vector<TKorvaneInventoryCollectable*>& AItemList)
{
    // The run takes the items out of their collection into its own, the
    // whole start under the inventory's lock.
    const TInventoryTurn turn(HomeInventory());
    for (const TKorvaneInventoryCollectable* item : AItemList) CheckItemOf(HomeInventory(), item, "Start");
    TKorvaneInventoryManufacturingProcess* process;
    {
        std::lock_guard lock(Lock());
        FProcesses.emplace_back(new TKorvaneInventoryManufacturingProcess(this, FKind));
        process = FProcesses.back().get();
    }
    // The handlers may read the inventory again or free this manufacturer:
    // the process, released meanwhile, goes after them (at the end of the
    // turn) and is not answered.
    TKorvaneInventory* inventory = Inventory();
    if (inventory && inventory->OnAddManufacturing) {
        inventory->OnAddManufacturing(inventory, process);
        if (process->FOrphaned || turn.Freeing()) return nullptr;
        // It consumes what the handler left of the items.
        std::vector<TKorvaneInventoryCollectable*> left;
        for (TKorvaneInventoryCollectable* item : AItemList)
            if (StillCollected(inventory, item)) left.push_back(item);
        process->Start(left);
    } else {
        process->Start(AItemList);
    }
    return process->FOrphaned || turn.Freeing() ? nullptr : process;
}

std::function<void(TKorvaneInventoryManufacturer*)> TKorvaneInventoryManufacturer::KeepRuns() const
{
    struct TRun {
        TManufacturingProcessKind Kind;
        int32_t Remaining;
        bool Running;
        TOwned<TKorvaneInventoryCollectablesCollection> Consumed;
    };
    auto runs = std::make_shared<std::vector<TRun>>();
    {
        std::lock_guard lock(Lock());
        for (const auto& process : FProcesses) {
            std::lock_guard processLock(process->FLock);
            // Aborted and finished processes count down no more.
            if (!process->FCountdown) continue;
            // Outside any inventory, the copies hold their templates by id.
            TOwned<TKorvaneInventoryCollectablesCollection> consumed(new TKorvaneInventoryCollectablesCollection(nullptr));
            const TKorvaneInventoryCollectablesCollection* from = process->Collectables();
            for (int i = 0; i < from->Count(); ++i) {
                const TKorvaneInventoryCollectable* item = from->Items(i);
                auto* copy = static_cast<TKorvaneInventoryCollectable*>(consumed->Add());
                copy->Assign(item);
                copy->SetTemplateID(item->TemplateID());
                copy->SetQuantity(item->Quantity());
                copy->SetWeight(item->Weight());
            }
            runs->push_back({process->FKind, process->FManufacturingProgress, process->FTicking, std::move(consumed)});
        }
    }
    if (runs->empty()) return {};
    return [runs](TKorvaneInventoryManufacturer* AManufacturer) {
        for (TRun& run : *runs) {
            TKorvaneInventoryManufacturingProcess* process;
            {
                std::lock_guard lock(AManufacturer->Lock());
                AManufacturer->FProcesses.emplace_back(new TKorvaneInventoryManufacturingProcess(AManufacturer, run.Kind));
                process = AManufacturer->FProcesses.back().get();
            }
            // Moved in, the items link their templates by id in the inventory.
            while (run.Consumed->Count() > 0) run.Consumed->Items(0)->SetCollection(process->Collectables());
            {
                std::lock_guard lock(process->FLock);
                process->FManufacturingProgress = run.Remaining;
                process->FCountdown = true;
                process->FTicking = run.Running;
                ++process->FStarts;
            }
            process->TimerChanged();
        }
    };
}

std::string TKorvaneInventoryManufacturer::GetDescriptionString() const
{
    std::lock_guard lock(Lock());
    return Id() + ": " + EntriesText(*FIngredients) + " => (" + EntriesText(*FResultItems) + ")";
}

TMz_XmlElement* TKorvaneInventoryManufacturer::ToXml(TMz_XmlElement* AParent) const
{
    TMz_XmlElement* e = inherited::ToXml(AParent);
    e->addAttribute("time-needed", FTimeNeeded);
    FResultItems->ToXml(AddElement(e, "results"));
    FDependency->ToXml(AddElement(e, "dependencies"));
    FIngredients->ToXml(AddElement(e, "ingredients"));
    return e;
}

void TKorvaneInventoryManufacturer::FromXml(const TMz_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache)
{
    inherited::FromXml(ANode, ACache);
    FTimeNeeded = ReadInteger(ANode, "time-needed", 3000);
    // The older form: one result, its entry in the "result" element's own attributes.
    if (const TMz_XmlElement* result = FirstChild(ANode, "result"); result && FirstChild(result, "in"))
        FResultItems->Add(nullptr, 1)->FromXml(result, ACache);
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
        OnNotify = source->OnNotify;
        OnProduced = source->OnProduced;
        while (!FProcesses.empty()) RemoveProcess(FProcesses.back().get());
    }
    inherited::Assign(ASource);
}

// ---------------------------------------------------------------- start-up

namespace units {

void InventoryManufacturingFinalize()
{
    // What the main thread let go of and still kept for work posted to it.
    TKorvaneInventoryManufacturingProcess::FreeLetGo();
}

} // namespace units

} // namespace korvane
