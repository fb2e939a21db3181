/*
 * Defines the PBR material and source, each built on the parallax-occlusion (POM) pair. The
 * material starts from the POM setup, then switches to the PBR shading model with a dark ambient
 * and halved displacement. It also turns on the albedo, metallic, roughness and AO texture
 * switches. Its builders add the normal-map defines and the PBR defines on top of the POM ones.
 * The source adds five more pool bitmaps, gives named accessors for them, and saves or loads its
 * switches and map presence under the definition extension named PBR.
 */
#include "Korvane.Material.PBR.h"

#include "Korvane.Utils.Duplication.h"

#include "Korvane.Material.NormalMap.h"
#include "Platform.ClassRegistry.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvanePBRMaterial, "Korvane.Material.PBR")
TClass TKorvanePBRMaterialSource::StaticClass()
{
    using T = TKorvanePBRMaterialSource;
    // Publishes the seven switches as named properties; the info is created once on the first call
    // and kept for the whole run.
    static const auto& info = *new TMaterialSourceClassInfo<T>("Korvane.Material.PBR", [](auto& c) {
        c.Property("UseParallaxOcclusion", &T::UseParallaxOcclusion, &T::SetUseParallaxOcclusion);
        c.Property("UsePBRAlbedoTexture", &T::UsePBRAlbedoTexture, &T::SetUsePBRAlbedoTexture);
        c.Property("UsePBRMetallicTexture", &T::UsePBRMetallicTexture, &T::SetUsePBRMetallicTexture);
        c.Property("UsePBRRoughnessTexture", &T::UsePBRRoughnessTexture, &T::SetUsePBRRoughnessTexture);
        c.Property("UsePBRAOTexture", &T::UsePBRAOTexture, &T::SetUsePBRAOTexture);
        c.Property("UsePBREmissiveTexture", &T::UsePBREmissiveTexture, &T::SetUsePBREmissiveTexture);
        c.Property("UsePBRSpecularTexture", &T::UsePBRSpecularTexture, &T::SetUsePBRSpecularTexture);
    });
    return &info;
}

void TKorvanePBRMaterial::AfterConstruction()
{
    TKorvanePOMMaterial::AfterConstruction();
    // Stored straight in the block: the switches below rebuild the sources anyway.
    FShaderData.Material._Ambient = TAlphaColorF(0.03f, 0.03f, 0.03f, 1.0f);
    // All four components are halved, W included; e.g. (0.2, 0.4, 0, 1) becomes (0.1, 0.2, 0,
    // 0.5).
    TVector3D& displacement = FShaderData.Material._Displacement;
    displacement = TVector3D(displacement.X * 0.5f, displacement.Y * 0.5f, displacement.Z * 0.5f,
                             displacement.W * 0.5f);
    FShaderData.ShadingModel = static_cast<int32_t>(TKorvaneShadingModel::smPBR);
    SetNormalIntensity(0.1f);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
    // Only these four PBR texture switches are set here; the emissive and specular switches are
    // not touched.
    SetUsePBRAlbedoTexture(true);
    SetUsePBRMetallicTexture(true);
    SetUsePBRRoughnessTexture(true);
    SetUsePBRAOTexture(true);
}

void TKorvanePBRMaterial::DoCreateVertexShaderBuilder()
{
    TKorvanePOMMaterial::DoCreateVertexShaderBuilder();
    AddNormalMapDefines(FVSNode.get());
    FVSNode->AddDefine("PBR");
}

void TKorvanePBRMaterial::DoCreateFragmentShaderBuilder()
{
    TKorvanePOMMaterial::DoCreateFragmentShaderBuilder();
    AddNormalMapDefines(FFSNode.get());
    // Only the fragment builder gets the PBR_TEX defines; the vertex builder gets PBR alone.
    for (const char* define : {"PBR", "PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS",
                               "PBR_TEX_AO"})
        FFSNode->AddDefine(define);
}

TMaterial* TKorvanePBRMaterialSource::CreateMaterial()
{
    return TKorvaneDefaultMaterial::Create<TKorvanePBRMaterial>(this);
}

void TKorvanePBRMaterialSource::DoCreateDefaultBitmaps()
{
    // Without a default material nothing is added, not even the POM or default entries, since the
    // base call is skipped too.
    if (!DefaultMaterial()) return;
    TKorvanePOMMaterialSource::DoCreateDefaultBitmaps();
    // These five entries come after the ones added by the POM base call; each is a 2D pixel-shader
    // texture stored as RGBA8 from BGRA bytes.
    for (const char* name : {"MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture",
                             "SpecularMapTexture"})
        AddBitmap(name, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TKorvaneTextureDataType::dtUnsignedByte, false,
                  true, false, TContextShaderKind::PixelShader, TKorvaneTextureKind::Texture2D);
}

// Expands to a getter that looks up pool entry Entry through NamedBitmap, passing Message along,
// and a setter that copies AValue into that bitmap only when the getter returns one; otherwise the
// setter does nothing.
#define KORVANE_PBR_MAP(Getter, Entry, Message)                                                                       \
    TKorvaneTextureBitmap* TKorvanePBRMaterialSource::Getter() const { return NamedBitmap(Entry, Message); }          \
    void TKorvanePBRMaterialSource::Set##Getter(const TBitmap* AValue)                                               \
    {                                                                                                                \
        if (TKorvaneTextureBitmap* bitmap = Getter()) bitmap->Assign(AValue);                                        \
    }
KORVANE_PBR_MAP(MetalnessTexture, "MetalnessTexture", "TKorvanePBRMaterialSource.MetalnessTexture not activated in material")
KORVANE_PBR_MAP(RoughnessTexture, "RoughnessTexture", "TKorvanePBRMaterialSource.RoughnessTexture not activated in material")
KORVANE_PBR_MAP(AmbientOcclusionTexture, "AmbientOcclusionTexture",
                "TKorvanePBRMaterialSource.AmbientOcclusionTexture not activated in material")
KORVANE_PBR_MAP(EmissiveTexture, "EmissiveTexture", "TKorvanePBRMaterialSource.EmissiveTexture not activated in material")
KORVANE_PBR_MAP(SpecularMap, "SpecularMapTexture", "TKorvanePBRMaterialSource.GetSpecularMap not activated in material")
#undef KORVANE_PBR_MAP

namespace {

// Presence keys of extension "PBR" and the pool entries they tell about.
constexpr std::pair<const char*, const char*> PBRMaps[] = {
    {"NormalMap", "NormalMapTexture"},         {"SpecularMap", "SpecularMapTexture"},
    {"MetalnessTexture", "MetalnessTexture"},  {"RoughnessTexture", "RoughnessTexture"},
    {"AmbientOcclusionTexture", "AmbientOcclusionTexture"}, {"EmissiveTexture", "EmissiveTexture"},
};

} // namespace

void TKorvanePBRMaterialSource::LoadFromDefinition(TCustomDef* ADef)
{
    // One change of the sources for the whole definition.
    DefaultMaterial()->BeginUpdate();
    // The guard calls EndUpdate on every exit, including the early return for a non-material
    // definition and an exception from the POM load, whose own update pair runs nested inside this
    // one.
    TScopeGuard update([this] { DefaultMaterial()->EndUpdate(); });
    TKorvanePOMMaterialSource::LoadFromDefinition(ADef);
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (!def) return;
    TValue value;
    // A switch is set only when its key is present in the PBR extension, so absent keys keep the
    // current values.
    for (const TMaterialSwitchDef& s : MaterialPBRSwitches())
        if (ReadMaterialExtension(*def, "PBR", s.Key, value)) (this->*s.Set)(value.AsBoolean());
}

void TKorvanePBRMaterialSource::StoreToDefinition(TCustomDef* ADef)
{
    TKorvanePOMMaterialSource::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (!def) return;
    TProperties& pbr = TakeMaterialExtension(*def, "PBR").Properties();
    for (const TMaterialSwitchDef& s : MaterialPBRSwitches()) pbr.AddOrSetValue(s.Key, TValue::From((this->*s.Get)()));
    // A map is recorded as true when its pool entry holds an image and false when it is empty; an
    // entry missing from the pool writes no key, so any value already under that key stays.
    for (const auto& [key, entry] : PBRMaps)
        if (const TKorvaneTextureBitmap* map = FindBitmapByName(entry))
            pbr.AddOrSetValue(key, TValue::From(!map->IsEmpty()));
}

} // namespace korvane

namespace korvane::units {

void MaterialPBRInitialize()
{
    RegisterClass<TKorvanePBRMaterialSource>();
    // Its state is its properties.
    RegisterDuplication(TKorvanePBRMaterialSource::StaticClass());
}
void MaterialPBRFinalize()
{
    UnregisterDuplication(TKorvanePBRMaterialSource::StaticClass());
    UnRegisterClass(TKorvanePBRMaterialSource::StaticClass());
}

} // namespace korvane::units
