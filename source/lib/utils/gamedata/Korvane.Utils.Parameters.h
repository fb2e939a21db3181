#pragma once
// Free-form typed parameters of game-data items: a map from name to typed
// value, with a JSON form that also carries points, vectors, quaternions,
// matrices and float colours.
//
// Names compare with their letter case; pairs come out in the order of their
// names. Numbers in the JSON form are locale-independent.

#include <memory>
#include <string_view>

#include "Korvane.Utils.KeyedMap.h"
#include "Platform.Rtti.h"

namespace korvane {

class TJSONValue;

class TKorvaneParametersMap : public TKorvaneKeyedMap<TValue> {
    // The keyed map is shared code, not a class of the registry.
    KORVANE_CLASS(TKorvaneParametersMap, TPersistent)
    TKorvaneParametersMap() = default;

    // The JSON form (see TKorvaneKeyedMap) writes integers (32-bit), floats,
    // Booleans, texts and enumeration ordinals as JSON values; the records as
    // {"Class": name, "FloatArrayValue": [...]}; anything else as null. When it
    // is read, a "FloatArrayValue" element that is no number raises
    // EInvalidCast; one beyond the range of a single-precision float (or of an
    // integer, for "TPoint") raises EConvertError.

    bool Contains(std::string_view AName) const { return Find(AName) != nullptr; }
    // The value, or the empty value.
    TValue GetValue(std::string_view AName) const;

protected:
    std::unique_ptr<TJSONValue> ValueToJSON(const TValue& AValue) const override;
    bool ValueFromJSON(const TJSONValue& AJSON, TValue& AValue) const override;
};

// The typed value of one JSON value of the parameter form (see FromJSON).
TValue ParameterValueFromJSON(const TJSONValue* AValue);
// The JSON value of a typed value (see ToJSON).
std::unique_ptr<TJSONValue> ParameterValueToJSON(const TValue& AValue);

} // namespace korvane
