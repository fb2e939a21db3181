/*
 * Defines the normal-map material and its source. The material turns on Blinn-Phong shading with
 * lighting, specular and the first texture. After the default material's vertex and fragment
 * builder steps, it adds the same six normal-map defines to each builder. The source creates this
 * material and exposes the four components of its Displacement vector one at a time. Initialize
 * registers the source class and its duplication, and Finalize removes them in reverse order.
 */
#include "Korvane.Material.NormalMap.h"

#include "Korvane.Utils.Duplication.h"

#include "Platform.ClassRegistry.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneNormalMapMaterial, "Korvane.Material.NormalMap")
TClass TKorvaneNormalMapMaterialSource::StaticClass()
{
    // Built on the first call and never freed, so the returned class pointer stays usable for the
    // rest of the run; DisplacementComponentProperties adds the property list.
    static const auto& info = *new TMaterialSourceClassInfo<TKorvaneNormalMapMaterialSource>(
        "Korvane.Material.NormalMap", [](auto& c) { DisplacementComponentProperties(c); });
    return &info;
}

void AddNormalMapDefines(TKorvaneNodeBuilder* ABuilder)
{
    for (const char* define : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"})
        ABuilder->AddDefine(define);
}

float DisplacementComponent(const TVector3D& AVector, int AIndex)
{
    switch (AIndex) {
    case 0: return AVector.X;
    case 1: return AVector.Y;
    case 2: return AVector.Z;
    // Index 3 and any out-of-range index, such as -1 or 7, both land on W.
    default: return AVector.W;
    }
}

void SetDisplacementComponent(TVector3D& AVector, int AIndex, float AValue)
{
    switch (AIndex) {
    case 0: AVector.X = AValue; break;
    case 1: AVector.Y = AValue; break;
    case 2: AVector.Z = AValue; break;
    default: AVector.W = AValue; break;
    }
}

void TKorvaneNormalMapMaterial::AfterConstruction()
{
    TKorvaneDefaultMaterial::AfterConstruction();
    SetShadingModel(TKorvaneShadingModel::smBlinnPhong);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TKorvaneNormalMapMaterial::DoCreateVertexShaderBuilder()
{
    TKorvaneDefaultMaterial::DoCreateVertexShaderBuilder();
    AddNormalMapDefines(FVSNode.get());
}

void TKorvaneNormalMapMaterial::DoCreateFragmentShaderBuilder()
{
    TKorvaneDefaultMaterial::DoCreateFragmentShaderBuilder();
    AddNormalMapDefines(FFSNode.get());
}

TMaterial* TKorvaneNormalMapMaterialSource::CreateMaterial()
{
    return TKorvaneDefaultMaterial::Create<TKorvaneNormalMapMaterial>(this);
}

float TKorvaneNormalMapMaterialSource::GetDisplacementComponent(int AIndex) const
{
    return DisplacementComponent(Displacement(), AIndex);
}

void TKorvaneNormalMapMaterialSource::SetDisplacementComponent(int AIndex, float AValue)
{
    // Displacement is read whole, so the other three components keep their values; e.g. setting
    // index 1 to 0.5 on (1, 2, 3, 4) stores (1, 0.5, 3, 4).
    TVector3D value = Displacement();
    korvane::SetDisplacementComponent(value, AIndex, AValue);
    SetDisplacement(value);
}

} // namespace korvane

namespace korvane::units {

void MaterialNormalMapInitialize()
{
    RegisterClass<TKorvaneNormalMapMaterialSource>();
    // Its state is its properties.
    RegisterDuplication(TKorvaneNormalMapMaterialSource::StaticClass());
}
void MaterialNormalMapFinalize()
{
    // Reverse of Initialize: the duplication entry is removed before the class itself is
    // unregistered.
    UnregisterDuplication(TKorvaneNormalMapMaterialSource::StaticClass());
    UnRegisterClass(TKorvaneNormalMapMaterialSource::StaticClass());
}

} // namespace korvane::units
