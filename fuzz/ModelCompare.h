#pragma once
// Model texts compared the way the model fuzz targets need: a model's first
// written metadata may gain "Type" and "Id" tags when read back, and a texture
// asset's original file name follows the model's folder, so callers can leave
// a top-level pair out and asset file names are never compared.

#include <string>

#include "Platform.JSON.h"

namespace korvane::fuzz {

// AValue as text, without the pairs named ASkip at the top and without the
// "OriginalFilename" of any "Asset" object.
inline std::string Comparable(const TJSONValue& AValue, const char* ASkip, bool AInAsset = false)
{
    if (const auto* array = AValue.TryAs<TJSONArray>()) {
        std::string result = "[";
        for (const auto& element : *array) result += Comparable(*element, "", false) + ",";
        return result + "]";
    }
    const auto* object = AValue.TryAs<TJSONObject>();
    if (!object) return AValue.ToJSON();
    std::string result = "{";
    for (const TJSONPair& pair : *object) {
        if (pair.Name() == ASkip || (AInAsset && pair.Name() == "OriginalFilename")) continue;
        result += std::string(pair.Name()) + ":" + Comparable(*pair.JsonValue(), "", pair.Name() == "Asset") + ",";
    }
    return result + "}";
}

inline std::string Comparable(const std::string& AText, const char* ASkip)
{
    return Comparable(*TJSONObject::ParseJSONObject(AText), ASkip);
}

} // namespace korvane::fuzz
