/*
 * Defines the bump-map material, which is the normal-map material with the SPECULARMAP define
 * added to both shader stages. Its source adds a specular-map texture to the default bitmaps and
 * exposes that texture as SpecularMap. The source class and its duplication are registered at
 * start-up and removed at shutdown, in reverse order.
 */
#include "Korvane.Material.BumpMap.h"

#include "Korvane.Utils.Duplication.h"

#include "Platform.ClassRegistry.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneBumpMapMaterial, "Korvane.Material.BumpMap")
KORVANE_IMPLEMENT_MATERIAL_SOURCE_CLASS(TKorvaneBumpMapMaterialSource, "Korvane.Material.BumpMap")

void TKorvaneBumpMapMaterial::DoCreateVertexShaderBuilder()
{
    TKorvaneNormalMapMaterial::DoCreateVertexShaderBuilder();
    // The define is added after the base has built the vertex builder, so the builder it goes into
    // exists.
    FVSNode->AddDefine("SPECULARMAP");
}

void TKorvaneBumpMapMaterial::DoCreateFragmentShaderBuilder()
{
    TKorvaneNormalMapMaterial::DoCreateFragmentShaderBuilder();
    FFSNode->AddDefine("SPECULARMAP");
}

TMaterial* TKorvaneBumpMapMaterialSource::CreateMaterial()
{
    return TKorvaneDefaultMaterial::Create<TKorvaneBumpMapMaterial>(this);
}

void TKorvaneBumpMapMaterialSource::DoCreateDefaultBitmaps()
{
    // Without a default material no bitmaps are made: neither this one nor the normal map's, since
    // the base call below is skipped too.
    if (!DefaultMaterial()) return;
    // The specular-map entry is added before the base class's entries.
    AddBitmap("SpecularMapTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
              TKorvaneTextureDataType::dtUnsignedByte, false, true, true, TContextShaderKind::PixelShader,
              TKorvaneTextureKind::Texture2D);
    TKorvaneNormalMapMaterialSource::DoCreateDefaultBitmaps();
}

TKorvaneTextureBitmap* TKorvaneBumpMapMaterialSource::SpecularMap() const
{
    return NamedBitmap("SpecularMapTexture", "TKorvaneBumpMapMaterialSource.GetSpecularMap not activated in material");
}

void TKorvaneBumpMapMaterialSource::SetSpecularMap(const TBitmap* AValue)
{
    // Does nothing when no specular-map entry is found; otherwise the picture is copied into the
    // pool's own bitmap.
    if (TKorvaneTextureBitmap* bitmap = SpecularMap()) bitmap->Assign(AValue);
}

} // namespace korvane

namespace korvane::units {

void MaterialBumpMapInitialize()
{
    RegisterClass<TKorvaneBumpMapMaterialSource>();
    // Its state is its properties.
    RegisterDuplication(TKorvaneBumpMapMaterialSource::StaticClass());
}
void MaterialBumpMapFinalize()
{
    UnregisterDuplication(TKorvaneBumpMapMaterialSource::StaticClass());
    // Unregistered in the reverse order of registration.
    UnRegisterClass(TKorvaneBumpMapMaterialSource::StaticClass());
}

} // namespace korvane::units
