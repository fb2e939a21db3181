/*
 * Defines the parallax-occlusion material and its source. The material enables lighting, specular
 * and the first texture with normal intensity 0.1. Both of its shader builders get the normal-map
 * defines plus POM and POM_DISCARD, so edge discarding starts on. The source adds a POMTexture
 * pool entry and exposes Displacement component by component and that bitmap by name. It saves or
 * loads the parallax settings under the ParallaxOcclusionMapping extension.
 */
#include "Korvane.Material.POM.h"

#include "Korvane.Utils.Duplication.h"

#include "Korvane.Material.NormalMap.h"
#include "Platform.ClassRegistry.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvanePOMMaterial, "Korvane.Material.POM")
TClass TKorvanePOMMaterialSource::StaticClass()
{
    using T = TKorvanePOMMaterialSource;
    // Publishes ParallaxDiscardEdges together with the four displacement-component properties.
    static const auto& info = *new TMaterialSourceClassInfo<T>("Korvane.Material.POM", [](auto& c) {
        c.Property("ParallaxDiscardEdges", &T::ParallaxDiscardEdges, &T::SetParallaxDiscardEdges);
        DisplacementComponentProperties(c);
    });
    return &info;
}

namespace {

void AddPOMDefines(TKorvaneNodeBuilder* ABuilder)
{
    AddNormalMapDefines(ABuilder);
    ABuilder->AddDefine("POM");
    ABuilder->AddDefine("POM_DISCARD");
}

} // namespace

void TKorvanePOMMaterial::AfterConstruction()
{
    TKorvaneDefaultMaterial::AfterConstruction();
    SetNormalIntensity(0.1f);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TKorvanePOMMaterial::DoCreateVertexShaderBuilder()
{
    TKorvaneDefaultMaterial::DoCreateVertexShaderBuilder();
    AddPOMDefines(FVSNode.get());
}

void TKorvanePOMMaterial::DoCreateFragmentShaderBuilder()
{
    TKorvaneDefaultMaterial::DoCreateFragmentShaderBuilder();
    AddPOMDefines(FFSNode.get());
}

// Reads the fragment builder's defines only.
bool TKorvanePOMMaterial::ParallaxDiscardEdges() const { return DefinedFragment("POM_DISCARD"); }

void TKorvanePOMMaterial::SetParallaxDiscardEdges(bool AValue)
{
    // The define is changed first, so DoChange runs with the new define already in place.
    SetBoth("POM_DISCARD", AValue);
    DoChange();
}

TMaterial* TKorvanePOMMaterialSource::CreateMaterial()
{
    return TKorvaneDefaultMaterial::Create<TKorvanePOMMaterial>(this);
}

void TKorvanePOMMaterialSource::DoCreateDefaultBitmaps()
{
    // With no default material the base entries are not created either.
    if (!DefaultMaterial()) return;
    TKorvaneDefaultMaterialSource::DoCreateDefaultBitmaps();
    // Unlike the PBR maps, this entry is given RGBA rather than BGRA as its source format.
    AddBitmap("POMTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TKorvaneTextureDataType::dtUnsignedByte,
              false, true, true, TContextShaderKind::PixelShader, TKorvaneTextureKind::Texture2D);
}

float TKorvanePOMMaterialSource::GetDisplacementComponent(int AIndex) const
{
    return DisplacementComponent(Displacement(), AIndex);
}

void TKorvanePOMMaterialSource::SetDisplacementComponent(int AIndex, float AValue)
{
    // The whole vector is read, one slot replaced, then stored back, so the other components keep
    // their values.
    TVector3D value = Displacement();
    korvane::SetDisplacementComponent(value, AIndex, AValue);
    SetDisplacement(value);
}

TKorvaneTextureBitmap* TKorvanePOMMaterialSource::ParallaxOcclusionMap() const
{
    return NamedBitmap("POMTexture", "TKorvanePOMMaterialSource.ParallaxOcclusionMap not activated in material");
}

void TKorvanePOMMaterialSource::SetParallaxOcclusionMap(const TBitmap* AValue)
{
    // Nothing is copied when POMTexture is not in the pool.
    if (TKorvaneTextureBitmap* bitmap = ParallaxOcclusionMap()) bitmap->Assign(AValue);
}

void TKorvanePOMMaterialSource::LoadFromDefinition(TCustomDef* ADef)
{
    // One change of the sources for the whole definition.
    DefaultMaterial()->BeginUpdate();
    // EndUpdate runs on every exit, the early return and exceptions included.
    TScopeGuard update([this] { DefaultMaterial()->EndUpdate(); });
    TKorvaneDefaultMaterialSource::LoadFromDefinition(ADef);
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (!def) return;
    TValue value;
    // Each setting changes only when its key is present; ParallaxLevels is applied before
    // UseParallaxOcclusion.
    if (ReadMaterialExtension(*def, "ParallaxOcclusionMapping", "ParallaxLevels", value))
        SetParallaxLevels(value.AsInteger());
    if (ReadMaterialExtension(*def, "ParallaxOcclusionMapping", "UseParallaxOcclusion", value))
        SetUseParallaxOcclusion(value.AsBoolean());
}

void TKorvanePOMMaterialSource::StoreToDefinition(TCustomDef* ADef)
{
    TKorvaneDefaultMaterialSource::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (!def) return;
    TProperties& pom = TakeMaterialExtension(*def, "ParallaxOcclusionMapping").Properties();
    pom.AddOrSetValue("UseParallaxOcclusion", TValue::From(UseParallaxOcclusion()));
    // Stored as a 32-bit integer whatever type ParallaxLevels() returns.
    pom.AddOrSetValue("ParallaxLevels", TValue::From(int32_t(ParallaxLevels())));
    // A missing POMTexture entry leaves out the ParallaxOcclusionMap flag; an empty one stores
    // false.
    if (const TKorvaneTextureBitmap* map = FindBitmapByName("POMTexture"))
        pom.AddOrSetValue("ParallaxOcclusionMap", TValue::From(!map->IsEmpty()));
}

} // namespace korvane

namespace korvane::units {

void MaterialPOMInitialize()
{
    RegisterClass<TKorvanePOMMaterialSource>();
    // Its state is its properties.
    RegisterDuplication(TKorvanePOMMaterialSource::StaticClass());
}
void MaterialPOMFinalize()
{
    UnregisterDuplication(TKorvanePOMMaterialSource::StaticClass());
    UnRegisterClass(TKorvanePOMMaterialSource::StaticClass());
}

} // namespace korvane::units
