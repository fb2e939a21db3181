#pragma once
// Free-form typed parameters of game-data items: a map from name to typed
// value, with a JSON form that also carries points, vectors, quaternions,
// matrices and float colours.
//
// Names compare with their letter case; pairs come out in the order of their
// names. Numbers in the JSON form are locale-independent.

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

class TKorvaneParametersMap : public TPersistent {
    KORVANE_CLASS(TKorvaneParametersMap, TPersistent)
    using TPairs = std::map<std::string, TValue, std::less<>>;

    TKorvaneParametersMap() = default;

    // Empties the map, then copies every pair of ASource (nil: stays empty).
    void Assign(const TPersistent* ASource) override;

    // {"Values": [{"Key": name, "Value": v}, ...]}: integers (32-bit), floats,
    // Booleans, texts and enumeration ordinals as JSON values; the records as
    // {"Class": name, "FloatArrayValue": [...]}; anything else as null.
    std::unique_ptr<TJSONObject> ToJSON() const;
    // Empties the map and reads the JSON form. A "FloatArrayValue" element
    // that is no number raises EInvalidCast; one beyond the range of a
    // single-precision float (or of an integer, for "TPoint") raises
    // EConvertError.
    void FromJSON(const TJSONObject* AData);
    // The JSON form as text (how forms store the map), and the map read from
    // such a text (emptied first; a text that is no JSON object raises
    // EJSONParseException and leaves the map empty).
    std::string JSONText() const;
    void SetJSONText(std::string_view AText);

    const TPairs& Pairs() const { return FPairs; }
    int Count() const { return int(FPairs.size()); }
    bool Contains(std::string_view AName) const { return FPairs.find(AName) != FPairs.end(); }
    // The value, or the empty value.
    TValue GetValue(std::string_view AName) const;
    void AddOrSetValue(const std::string& AName, const TValue& AValue) { FPairs[AName] = AValue; }
    void Remove(std::string_view AName);
    void Clear() { FPairs.clear(); }

    TMonitor& Lock() const { return FLock; }

private:
    TPairs FPairs;
    mutable TMonitor FLock;
};

// The typed value of one JSON value of the parameter form (see FromJSON).
TValue ParameterValueFromJSON(const TJSONValue* AValue);
// The JSON value of a typed value (see ToJSON).
std::unique_ptr<TJSONValue> ParameterValueToJSON(const TValue& AValue);

} // namespace korvane
