#include "Platform.JSON.Builder.h"

#include <algorithm>
#include <cstring>

namespace korvane {

TJSONDocumentBuilder::TJSONDocumentBuilder(size_t AInputSize) : FArena(std::make_unique<TJSONArena>())
{
    // Room for the entries of large containers from the start, reserved
    // but not touched, so that growing the stack does not copy it.
    FStack.reserve(std::min<size_t>(AInputSize / 8, size_t(1) << 22) + 256);
    AdviseLargePages(FStack.data(), FStack.capacity() * sizeof(TJSONPair));
    FOpen.reserve(64);
}

// The root, should it be there, does not own the arena before Root hands it over.
TJSONDocumentBuilder::~TJSONDocumentBuilder() = default;

bool TJSONDocumentBuilder::Close()
{
    const TLevel level = FOpen.back();
    const size_t count = FStack.size() - level.Start;
    if (count > JSONMaxEntries) return false;
    FOpen.pop_back();
    const TJSONPair* entries = FStack.data() + level.Start;
    if (level.IsObject) {
        auto* object = static_cast<TJSONObject*>(level.Container);
        if (count > 0) {
            object->FPairs = static_cast<TJSONPair*>(FArena->Allocate(count * sizeof(TJSONPair)));
            std::memcpy(static_cast<void*>(object->FPairs), entries, count * sizeof(TJSONPair));
        }
        object->FSize = object->FCapacity = static_cast<uint32_t>(count);
    } else {
        auto* array = static_cast<TJSONArray*>(level.Container);
        if (count > 0) {
            auto* items = static_cast<TJSONElement*>(FArena->Allocate(count * sizeof(TJSONElement)));
            for (size_t i = 0; i < count; ++i) items[i].FValue = entries[i].FValue;
            array->FItems = items;
        }
        array->FSize = array->FCapacity = static_cast<uint32_t>(count);
    }
    FStack.erase(FStack.begin() + static_cast<std::ptrdiff_t>(level.Start), FStack.end());
    return true;
}

std::unique_ptr<TJSONValue> TJSONDocumentBuilder::Root()
{
    if (FRoot) {
        FRoot->FArena = FArena.release();
        FRoot->FFlags |= TJSONContainer::OwnsArena;
        return std::move(FRoot);
    }
    // A single scalar: a value of its own, not tied to the arena.
    switch (FScalar->Kind()) {
    case TJSONValue::TKind::Null: return std::make_unique<TJSONNull>();
    case TJSONValue::TKind::True: return TJSONBool::Create(true);
    case TJSONValue::TKind::False: return TJSONBool::Create(false);
    case TJSONValue::TKind::Number:
        return std::unique_ptr<TJSONNumber>(
            new TJSONNumber(TJSONNumber::FromTextTag{}, static_cast<TJSONNumber*>(FScalar)->Text()));
    default: return std::make_unique<TJSONString>(static_cast<TJSONString*>(FScalar)->Text());
    }
}

} // namespace korvane
