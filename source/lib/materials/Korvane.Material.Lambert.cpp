/*
 * Defines a Lambert material and the source that creates it. The material first runs the default
 * material's setup, then stores the Lambert shading model and switches lighting, texturing and
 * texture 0 on and specular off. The source builds its material through the default material's
 * factory. The unit functions register the source class for creation and duplication, and undo
 * both on finalize.
 */
#include "Korvane.Material.Lambert.h"

#include "Korvane.Utils.Duplication.h"

#include "Platform.ClassRegistry.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneLambertMaterial, "Korvane.Material.Lambert")
KORVANE_IMPLEMENT_MATERIAL_SOURCE_CLASS(TKorvaneLambertMaterialSource, "Korvane.Material.Lambert")

void TKorvaneLambertMaterial::AfterConstruction()
{
    // The base setup runs first so that the fields and switches set below override its defaults.
    TKorvaneDefaultMaterial::AfterConstruction();
    // Stored straight in the block: the switches below rebuild the sources anyway.
    FShaderData.ShadingModel = static_cast<int32_t>(TKorvaneShadingModel::smLambert);
    SetUseLighting(true);
    SetUseSpecular(false);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

TMaterial* TKorvaneLambertMaterialSource::CreateMaterial()
{
    return TKorvaneDefaultMaterial::Create<TKorvaneLambertMaterial>(this);
}

} // namespace korvane

namespace korvane::units {

void MaterialLambertInitialize()
{
    RegisterClass<TKorvaneLambertMaterialSource>();
    // Its state is its properties.
    RegisterDuplication(TKorvaneLambertMaterialSource::StaticClass());
}
void MaterialLambertFinalize()
{
    UnregisterDuplication(TKorvaneLambertMaterialSource::StaticClass());
    // Unregistration runs in the reverse order of registration in MaterialLambertInitialize.
    UnRegisterClass(TKorvaneLambertMaterialSource::StaticClass());
}

} // namespace korvane::units
