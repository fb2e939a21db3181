#pragma once
// Models compared by their JSON text, for the tests of what stores and
// loads model definitions.

#include <string>

#include "Korvane.DefTypes.Model.h"
#include "Platform.JSON.h"

namespace korvane::test {

// The model read from AText in the form it writes back. Metadata keeps every
// pair it reads as a tag, so a second reading is the form that stays the same.
inline TOwned<TModelDef> SettledModel(const std::string& AText)
{
    TOwned<TModelDef> first = MakeOwned<TModelDef>();
    first->FromJSON(*TJSONObject::ParseJSONObject(AText));
    TOwned<TModelDef> model = MakeOwned<TModelDef>();
    model->FromJSON(*first->ToJSON());
    return model;
}

// The model's JSON text: what two models must share to be equal.
inline std::string ModelText(const TModelDef& AModel) { return AModel.ToJSON()->ToJSON(); }

} // namespace korvane::test
