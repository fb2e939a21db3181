/*
 * Defines the Phong material and its source. The material starts from the default setup with the
 * Phong shading model, shininess 50, and lighting, specular and the first texture on, and the
 * source only creates it. Initialize and Finalize register and unregister the source class and its
 * duplication.
 */
#include "Korvane.Material.Phong.h"

#include "Korvane.Utils.Duplication.h"

#include "Platform.ClassRegistry.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvanePhongMaterial, "Korvane.Material.Phong")
KORVANE_IMPLEMENT_MATERIAL_SOURCE_CLASS(TKorvanePhongMaterialSource, "Korvane.Material.Phong")

void TKorvanePhongMaterial::AfterConstruction()
{
    TKorvaneDefaultMaterial::AfterConstruction();
    // Stored straight in the block: the switches below rebuild the sources anyway.
    FShaderData.ShadingModel = static_cast<int32_t>(TKorvaneShadingModel::smPhong);
    SetShininess(50);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

TMaterial* TKorvanePhongMaterialSource::CreateMaterial()
{
    return TKorvaneDefaultMaterial::Create<TKorvanePhongMaterial>(this);
}

} // namespace korvane

namespace korvane::units {

void MaterialPhongInitialize()
{
    RegisterClass<TKorvanePhongMaterialSource>();
    // Its state is its properties.
    RegisterDuplication(TKorvanePhongMaterialSource::StaticClass());
}
void MaterialPhongFinalize()
{
    UnregisterDuplication(TKorvanePhongMaterialSource::StaticClass());
    // The class goes last, after its duplication entry is removed.
    UnRegisterClass(TKorvanePhongMaterialSource::StaticClass());
}

} // namespace korvane::units
