/*
 * Provides the Blinn-Phong preset of the default material and the material source that creates it.
 * At start-up the unit registers the source class and its duplication, and at shutdown it removes
 * both in reverse order.
 */
#include "Korvane.Material.Blinn.h"

#include "Korvane.Utils.Duplication.h"

#include "Platform.ClassRegistry.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneBlinnMaterial, "Korvane.Material.Blinn")
KORVANE_IMPLEMENT_MATERIAL_SOURCE_CLASS(TKorvaneBlinnMaterialSource, "Korvane.Material.Blinn")

void TKorvaneBlinnMaterial::AfterConstruction()
{
    // The base runs first, so that its defaults are in place before the preset settings below
    // override them.
    TKorvaneDefaultMaterial::AfterConstruction();
    // Stored straight in the block: the switches below rebuild the sources anyway.
    FShaderData.ShadingModel = static_cast<int32_t>(TKorvaneShadingModel::smBlinnPhong);
    // A shininess of 50 with lighting, specular, texturing and texture 0 switched on is the state
    // every new Blinn material starts in.
    SetShininess(50);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

TMaterial* TKorvaneBlinnMaterialSource::CreateMaterial()
{
    return TKorvaneDefaultMaterial::Create<TKorvaneBlinnMaterial>(this);
}

} // namespace korvane

namespace korvane::units {

void MaterialBlinnInitialize()
{
    RegisterClass<TKorvaneBlinnMaterialSource>();
    // Its state is its properties.
    RegisterDuplication(TKorvaneBlinnMaterialSource::StaticClass());
}
void MaterialBlinnFinalize()
{
    UnregisterDuplication(TKorvaneBlinnMaterialSource::StaticClass());
    // Unregistered in the reverse order of registration.
    UnRegisterClass(TKorvaneBlinnMaterialSource::StaticClass());
}

} // namespace korvane::units
