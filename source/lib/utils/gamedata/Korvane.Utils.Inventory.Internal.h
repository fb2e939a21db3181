#pragma once
// What the inventory's parts share: reading and writing their XML elements,
// parameter texts, and the questions about held quantities and ingredient
// lists that both collecting and manufacturing ask. Only the inventory's own
// sources include it.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Korvane.Utils.Inventory.h"
#include "Korvane.Xml.Node.h"
#include "Platform.SysUtils.h"

namespace korvane::inventory {

// Every class of the inventory's parts is registered under the unit's one
// name, so that stored forms and class lookups name them as before.
inline constexpr const char* UnitName = "Korvane.Utils.Inventory";

// Quantities are 32-bit in the file; sums and growth stay within that range
// instead of wrapping.
inline int32_t ClampQuantity(int64_t AValue)
{
    return int32_t(std::clamp<int64_t>(AValue, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

// How deep the calling thread is in operations of inventories (their turns
// below, which their manufacturers and processes take too, ticks included).
// Each thread has its own: what a thread lets go of inside them goes at the
// end of its outermost one, and an operation that called a handler asks
// whether what it works on was taken away before it touches it again.
inline thread_local int tOperationDepth = 0;

// One whole operation on an inventory, or on a manufacturer or process of
// it: the inventory's monitor, held until the operation returns, with every
// handler it calls run under it, so that no other thread sees the item list
// half changed and no event of the inventory runs on two threads at once.
// A handler may free the inventory (or what it frees along): the hold lets
// that free wait until the lock is let go and the outermost such call
// returns; Freeing() tells the operation to call no more handlers and to
// answer nil. AInventory nil (a manufacturer of no inventory): only the
// deferred frees. AHandlers false: the operation calls no handler, and holds
// nothing beyond the lock. One whose free was asked for already (a free that
// waits, or its destruction, in which its processes abort): only its lock,
// as whatever made that free wait holds it. Processes the operation takes
// away go at the end of the thread's outermost operation, under its lock.
class TInventoryTurn {
public:
    explicit TInventoryTurn(TKorvaneInventory* AInventory, bool AHandlers = true) : FLocked(AInventory)
    {
        if (AHandlers && !(AInventory && AInventory->Destroying())) FHold.emplace(AInventory);
        if (FLocked) FLocked->Lock().Enter();
        ++tOperationDepth;
    }
    ~TInventoryTurn()
    {
        if (tOperationDepth == 1) TKorvaneInventoryManufacturingProcess::FreeLetGo();
        --tOperationDepth;
        // The lock goes first: a free that waited goes with the hold after it.
        if (FLocked) FLocked->Lock().Exit();
    }
    TInventoryTurn(const TInventoryTurn&) = delete;
    TInventoryTurn& operator=(const TInventoryTurn&) = delete;

    bool Freeing() const { return FHold ? FHold->Freeing() : FLocked && FLocked->Freeing(); }

private:
    std::optional<TFreeHold> FHold;
    TKorvaneInventory* const FLocked;
};

// AItem is still one of AInventory's collected items (compared by address:
// a handler told of it may have freed it, or read the inventory again).
inline bool StillCollected(const TKorvaneInventory* AInventory, const TKorvaneInventoryCollectable* AItem)
{
    if (!AInventory) return false;
    const TKorvaneInventoryCollectablesCollection* items = AInventory->CollectedItems();
    for (int i = 0; i < items->Count(); ++i)
        if (items->Items(i) == AItem) return true;
    return false;
}

// AItem is still in ACollection (compared by address: it may have gone).
inline bool StillListed(const TCollection* ACollection, const TCollectionItem* AItem)
{
    for (int i = 0; i < ACollection->Count(); ++i)
        if (ACollection->Items(i) == AItem) return true;
    return false;
}

inline TMz_XmlElement* AddElement(TMz_XmlElement* AParent, const std::string& AName)
{
    return new TMz_XmlElement(AParent->document(), AParent, "", AName);
}

inline const TMz_XmlElement* FirstChild(const TMz_XmlElement* ANode, std::string_view AName)
{
    if (ANode && ANode->nodes())
        for (const TMz_XmlElement* child : *ANode->nodes())
            if (child->kind() == mzDefault && child->name() == AName) return child;
    return nullptr;
}

// Ids, names and references are texts as the file holds them: "007" and
// "true" stay what they are.
inline bool ReadText(const TMz_XmlElement* ANode, std::string_view AName, std::string& AText)
{
    const TMz_XmlAttribute* a = ANode->attributes().Find(AName);
    if (!a) return false;
    AText = std::string(a->getRawValue());
    return true;
}

inline bool ReadBoolean(const TMz_XmlElement* ANode, std::string_view AName, bool ADefault)
{
    TMz_XmlValue v;
    return ANode->getAttribute(AName, v) ? v.AsBoolean() : ADefault;
}

inline int32_t ReadInteger(const TMz_XmlElement* ANode, std::string_view AName, int32_t ADefault)
{
    TMz_XmlValue v;
    return ANode->getAttribute(AName, v) ? v.AsInteger() : ADefault;
}

// A number that a Single holds; beyond that range the file is refused.
inline float ReadSingle(const TMz_XmlElement* ANode, std::string_view AName, float ADefault)
{
    TMz_XmlValue v;
    if (!ANode->getAttribute(AName, v)) return ADefault;
    double d = 0;
    if (v.Kind() == TMz_XmlValue::vkString) {
        // A whole number beyond 32 bits is still a number: a large weight is
        // written so ("32832405504"), and the XML value keeps it as text.
        if (!ANode->getAttribute(AName, d)) throw EInvalidCast();
    } else {
        d = v.AsDouble();
    }
    // Above this a Single would round to infinity.
    constexpr double Limit = 3.4028235677973366e38;
    if (!std::isfinite(d) || std::fabs(d) >= Limit)
        throw EConvertError(Format("\"%s\" is out of the range of a single-precision number",
                                   std::string(AName).c_str()));
    return float(std::clamp(d, -double(FLT_MAX), double(FLT_MAX)));
}

// An operation given an item names its inventory's items only: AItem (when
// given) must belong to AHome, else EInvalidOperation names the operation,
// the item and where it belongs.
void CheckItemOf(const TKorvaneInventory* AHome, const TKorvaneInventoryCustomItem* AItem, const char* AOperation);

inline TKorvaneInventoryItemTemplate* FindTemplateIn(const TKorvaneInventory* AInventory, const std::string& AId)
{
    return AInventory ? AInventory->FindItemTemplate(AId) : nullptr;
}

inline int64_t HeldQuantity(const TKorvaneInventory* AInventory, const TKorvaneInventoryItemTemplate* ATemplate)
{
    int64_t held = 0;
    for (const TKorvaneInventoryCollectable* item : AInventory->FindCollectedItems(ATemplate))
        held += item->Quantity();
    return held;
}

// Every entry of ADependency is held in AInventory.
inline bool DependenciesHeld(const TKorvaneInventory* AInventory,
                             const TKorvaneInventoryCustomIngredientList& ADependency)
{
    std::lock_guard lock(ADependency.Lock());
    for (const auto& entry : ADependency)
        if (HeldQuantity(AInventory, entry->Template) < entry->Quantity) return false;
    return true;
}

} // namespace korvane::inventory
