/*
 * The shared body of the keyed maps: lookup and removal over the ordered pair map, copying between
 * maps, and the JSON round trip. Each value goes to and from JSON through the deriving class's
 * ValueToJSON and ValueFromJSON, while this code builds and walks the {"Values": [...]} frame
 * around them. The explicit instantiations at the end are the only value kinds whose code is
 * compiled here.
 */
#include "Korvane.Utils.KeyedMap.h"

#include <mutex>

#include "Platform.JSON.h"

namespace korvane {

template <typename V>
void TKorvaneKeyedMap<V>::Assign(const TPersistent* ASource)
{
    const auto* source = dynamic_cast<const TKorvaneKeyedMap*>(ASource);
    // A non-null source of another kind goes to TPersistent. A null source passes on, and the map
    // ends up empty below.
    if (ASource && !source) {
        TPersistent::Assign(ASource);
        return;
    }
    // Without this return, clearing the pairs would also empty the source before it is copied.
    if (source == this) return;
    std::lock_guard lock(FLock);
    FPairs.clear();
    if (source) FPairs = source->FPairs;
}

template <typename V>
const V* TKorvaneKeyedMap<V>::Find(std::string_view AName) const
{
    const auto it = FPairs.find(AName);
    return it == FPairs.end() ? nullptr : &it->second;
}

template <typename V>
void TKorvaneKeyedMap<V>::Remove(std::string_view AName)
{
    const auto it = FPairs.find(AName);
    if (it != FPairs.end()) FPairs.erase(it);
}

template <typename V>
std::unique_ptr<TJSONObject> TKorvaneKeyedMap<V>::ToJSON() const
{
    auto values = std::make_unique<TJSONArray>();
    for (const auto& [name, value] : FPairs) {
        auto pair = std::make_unique<TJSONObject>();
        pair->AddPair("Key", name);
        pair->AddPair("Value", ValueToJSON(value));
        values->AddElement(std::move(pair));
    }
    auto result = std::make_unique<TJSONObject>();
    result->AddPair("Values", std::move(values));
    return result;
}

template <typename V>
void TKorvaneKeyedMap<V>::FromJSON(const TJSONObject* AData)
{
    // The map is emptied before any check, so every early return below leaves it empty rather than
    // holding its old pairs.
    FPairs.clear();
    if (!AData) return;
    const TJSONValue* values = AData->GetValue("Values");
    if (!values || values->Kind() != TJSONValue::TKind::Array) return;
    for (const TJSONElement& element : values->As<TJSONArray>()) {
        const auto* pair = element->TryAs<TJSONObject>();
        if (!pair) continue;
        const TJSONValue* key = pair->GetValue("Key");
        const TJSONValue* value = pair->GetValue("Value");
        if (!key || key->Kind() != TJSONValue::TKind::String || !value) continue;
        V read{};
        // Pairs whose value ValueFromJSON refuses are skipped. A key that appears twice keeps the
        // last value it reads.
        if (ValueFromJSON(*value, read)) FPairs[key->Value()] = std::move(read);
    }
}

template <typename V>
std::string TKorvaneKeyedMap<V>::JSONText() const
{
    return ToJSON()->ToJSON();
}

template <typename V>
void TKorvaneKeyedMap<V>::SetJSONText(std::string_view AText)
{
    // Emptying first means that if the parse throws, the map stays empty and does not keep its old
    // pairs.
    FromJSON(nullptr);
    const std::unique_ptr<TJSONObject> json = TJSONObject::ParseJSONObject(AText);
    FromJSON(json.get());
}

// Only these two value kinds get code from this file; any other V would find no definitions of
// these members.
template class TKorvaneKeyedMap<std::string>;
template class TKorvaneKeyedMap<TValue>;

} // namespace korvane
