#pragma once
// The global-illumination pass: a full-screen pass over the G-buffer that
// cone-traces the voxel volume of a voxelize pass from every pixel's position
// (a reflection along the normal and a shadow towards every light) and adds
// screen-space light scattering. Its output holds the added light in rgb and
// the shadow in alpha; the global-illumination blur softens it and the
// deferred composite applies it. TKorvaneRenderPassEmbeddedGlobalIllum is the
// one a composite renderer makes for itself; both are internal passes.

#include <cstddef>
#include <cstdint>

#include "Korvane.Context.Types.h"
#include "Korvane.Controller.h"
#include "Korvane.PassMaterial.h"

namespace korvane {

class TKorvaneRenderPassVoxelize;

// The uniform block "GlobalIllumShaderData" (std140, binding 0).
struct TGlobalIllumShaderData {
    static constexpr int MaxLights = 8;

    TMatrix3D ViewMatrix;
    TMatrix3D ProjMatrix;
    TVector3D CanvasSize;      // width, height, 0, 0
    TPoint3D VoxelCenter;
    int32_t GlobalIllum;       // 1 with a voxel volume, else 0
    int32_t VoxelSize;
    float ShadowStrength;
    float Reflection;          // reflection strength; no cone is traced at 0
    int32_t NumberOfLights;
    TKorvaneShaderLight Lights[MaxLights];
};
static_assert(sizeof(TGlobalIllumShaderData) == 1328);
static_assert(offsetof(TGlobalIllumShaderData, ProjMatrix) == 64);
static_assert(offsetof(TGlobalIllumShaderData, CanvasSize) == 128);
static_assert(offsetof(TGlobalIllumShaderData, VoxelCenter) == 144);
static_assert(offsetof(TGlobalIllumShaderData, GlobalIllum) == 156);
static_assert(offsetof(TGlobalIllumShaderData, VoxelSize) == 160);
static_assert(offsetof(TGlobalIllumShaderData, ShadowStrength) == 164);
static_assert(offsetof(TGlobalIllumShaderData, Reflection) == 168);
static_assert(offsetof(TGlobalIllumShaderData, NumberOfLights) == 172);
static_assert(offsetof(TGlobalIllumShaderData, Lights) == 176);

class TGlobalIllumMaterial : public TKorvaneRenderPassMaterial {
    KORVANE_CLASS(TGlobalIllumMaterial, TKorvaneRenderPassMaterial)

    static constexpr const char* BlockName = "GlobalIllumShaderData";

    explicit TGlobalIllumMaterial(TKorvaneRenderPassMaterialSource* ASource);

    TTexture* PositionTexture() const { return FPositionTexture; }
    TTexture* NormalsTexture() const { return FNormalsTexture; }
    // Each stores the texture and tells the material's listener.
    void SetPositionTexture(TTexture* AValue);
    void SetNormalsTexture(TTexture* AValue);
    float ShadowStrength() const { return FShaderData.ShadowStrength; }
    void SetShadowStrength(float AValue) { FShaderData.ShadowStrength = AValue; }
    float ReflectionStrength() const { return FShaderData.Reflection; }
    void SetReflectionStrength(float AValue) { FShaderData.Reflection = AValue; }
    // The block as it was last filled.
    const TGlobalIllumShaderData& ShaderData() const { return FShaderData; }

protected:
    void DoInitialize() override;
    // Raises EInvalidCast outside a framework context.
    void DoApply(TContext3D* AContext) override;
    void BeforeDestruction() override;

private:
    TTexture* FPositionTexture = nullptr;
    TTexture* FNormalsTexture = nullptr;
    TGlobalIllumShaderData FShaderData{};
};

class TGlobalIllumMaterialSource : public TKorvaneRenderPassMaterialSource {
    KORVANE_CLASS(TGlobalIllumMaterialSource, TKorvaneRenderPassMaterialSource)

    explicit TGlobalIllumMaterialSource(TKorvaneRenderPassController* AOwnerPass)
        : TKorvaneRenderPassMaterialSource(AOwnerPass)
    {
    }

    TGlobalIllumMaterial* GlobalIllumMaterial() { return static_cast<TGlobalIllumMaterial*>(Material()); }

protected:
    TMaterial* CreateMaterial() override;
    void DoPassesChanged() override {}
};

class TKorvaneRenderPassGlobalIllum : public TKorvaneRenderPassController {
    KORVANE_CLASS(TKorvaneRenderPassGlobalIllum, TKorvaneRenderPassController)

    explicit TKorvaneRenderPassGlobalIllum(TComponent* AOwner) : TKorvaneRenderPassController(AOwner) {}

    TGlobalIllumMaterial* GlobalIllumMaterial() const;
    // The G-buffer's world positions and normals.
    TTexture* PositionTexture() const { return GlobalIllumMaterial()->PositionTexture(); }
    void SetPositionTexture(TTexture* AValue) { GlobalIllumMaterial()->SetPositionTexture(AValue); }
    TTexture* NormalsTexture() const { return GlobalIllumMaterial()->NormalsTexture(); }
    void SetNormalsTexture(TTexture* AValue) { GlobalIllumMaterial()->SetNormalsTexture(AValue); }
    // The voxelize pass whose voxels are traced; any other pass is stored as nil.
    TKorvaneRenderPassVoxelize* VoxelGeometry() const { return FVoxelGeometryPass; }
    void SetVoxelGeometry(TKorvaneRenderPassController* AValue);
    // Stored as they are, without clamping.
    float ShadowStrength() const { return GlobalIllumMaterial()->ShadowStrength(); }
    void SetShadowStrength(float AValue) { GlobalIllumMaterial()->SetShadowStrength(AValue); }
    float ReflectionStrength() const { return GlobalIllumMaterial()->ReflectionStrength(); }
    void SetReflectionStrength(float AValue) { GlobalIllumMaterial()->SetReflectionStrength(AValue); }

    void CreateRenderer() override;
    bool IsInternalRenderPass() const override { return true; }
    // Screen-pass states, colour 0 and depth cleared, the camera reset.
    void BeginSetup(int ACount, TRenderPass* APass) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

protected:
    void InitDefaults() override;
    TKorvaneRenderPassMaterialSource* CreateShader() override;
    void BeforeDestruction() override;

private:
    TOwned<TGlobalIllumMaterialSource> FSource;
    TKorvaneRenderPassVoxelize* FVoxelGeometryPass = nullptr;
};

class TKorvaneRenderPassEmbeddedGlobalIllum : public TKorvaneRenderPassGlobalIllum {
    KORVANE_CLASS(TKorvaneRenderPassEmbeddedGlobalIllum, TKorvaneRenderPassGlobalIllum)

    explicit TKorvaneRenderPassEmbeddedGlobalIllum(TComponent* AOwner) : TKorvaneRenderPassGlobalIllum(AOwner) {}
};

} // namespace korvane
