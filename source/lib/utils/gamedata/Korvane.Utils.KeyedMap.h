#pragma once
// A map from names to values of one kind, with a lock of its own: what the
// language map (codes to texts) and the parameters map (names to typed values)
// share.
//
// Names compare with their letter case; pairs come out in the order of their
// names. The JSON form is {"Values": [{"Key": name, "Value": v}, ...]}; how one
// value becomes JSON and comes back is the deriving map's.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "Platform.Classes.h"
#include "Platform.Rtti.h"
#include "Platform.Threads.h"

namespace korvane {

class TJSONObject;
class TJSONValue;

template <typename V>
class TKorvaneKeyedMap : public TPersistent {
public:
    using TPairs = std::map<std::string, V, std::less<>>;

    // Empties the map, then copies every pair of ASource (nil: stays empty);
    // a source that is no map of this kind goes to TPersistent.
    void Assign(const TPersistent* ASource) override;

    // The JSON form; the caller owns it.
    std::unique_ptr<TJSONObject> ToJSON() const;
    // Empties the map and reads the JSON form: elements that are no object,
    // have no text "Key" or a "Value" the map does not take are skipped; a nil
    // object leaves the map empty.
    void FromJSON(const TJSONObject* AData);
    // The JSON form as text (how forms store the map), and the map read from
    // such a text (emptied first; a text that is no JSON object raises
    // EJSONParseException and leaves the map empty).
    std::string JSONText() const;
    void SetJSONText(std::string_view AText);

    const TPairs& Pairs() const { return FPairs; }
    int Count() const { return int(FPairs.size()); }
    void AddOrSetValue(const std::string& AName, const V& AValue) { FPairs[AName] = AValue; }
    void Remove(std::string_view AName);
    void Clear() { FPairs.clear(); }

    TMonitor& Lock() const { return FLock; }

protected:
    TKorvaneKeyedMap() = default;

    // The value of AName, or nil.
    const V* Find(std::string_view AName) const;

    // The JSON value of one value, and one value of a JSON value (false: the
    // pair is skipped).
    virtual std::unique_ptr<TJSONValue> ValueToJSON(const V& AValue) const = 0;
    virtual bool ValueFromJSON(const TJSONValue& AJSON, V& AValue) const = 0;

    TPairs FPairs;

private:
    mutable TMonitor FLock;
};

extern template class TKorvaneKeyedMap<std::string>;
extern template class TKorvaneKeyedMap<TValue>;

} // namespace korvane
