#pragma once
// The voxelize pass: renders the scene's list into a 3D voxel texture that the
// global-illumination pass cone-traces. Each of its eight iterations draws the
// list around one centre in front of the camera at a larger scale (a cube of
// half-size 2 up to 128) and stores the lit colour of every fragment into its
// own slab of an N x N x 8N RGBA8 texture (N = VoxelSize). A geometry shader
// projects each triangle along its dominant axis, so that every triangle
// covers as many voxels as it can, and the fragment shader writes the voxel
// with an image store (colour writes are off; the frame buffer only sizes the
// rasterisation).
// TKorvaneRenderPassEmbeddedVoxelize is the one a composite renderer makes for
// itself (an internal pass).

#include <cstddef>
#include <cstdint>

#include "Korvane.Context.Types.h"
#include "Korvane.Controller.h"
#include "Korvane.PassMaterial.h"

namespace korvane {

class TKorvaneRenderPassVoxelize;

// GLSL that the voxelize and the global-illumination pass share: the light
// record of the uniform blocks (std140), GetLightDir and getAttenuation.
extern const char* const PassLightStruct;
extern const char* const PassLightFunctions;

// The surface every voxel is lit with (std140).
struct TVoxelMaterial {
    TVector3D DiffuseColor{1, 1, 1, 1};
    TVector3D SpecularColor{0.5f, 0.5f, 0.5f, 1};
    float DiffuseReflectivity = 0.75f;
    float SpecularReflectivity = 0.5f;
    float Emissivity = 0.1f;
    float Transparency = 0.0f;
};
static_assert(sizeof(TVoxelMaterial) == 48);

// The uniform block "VoxelizeShaderData" (std140, binding 0).
struct TVoxelizeShaderData {
    static constexpr int MaxLights = 8;

    TVoxelMaterial Material;
    TPoint3D TextureOffset{0, 0, 0}; // the slab of the current level, in voxels
    int32_t NumberOfLights = 0;
    TKorvaneShaderLight Lights[MaxLights]{};
};
static_assert(sizeof(TVoxelizeShaderData) == 1216);
static_assert(offsetof(TVoxelizeShaderData, TextureOffset) == 48);
static_assert(offsetof(TVoxelizeShaderData, NumberOfLights) == 60);
static_assert(offsetof(TVoxelizeShaderData, Lights) == 64);

class TVoxelizeMaterial : public TKorvaneRenderPassMaterial {
    KORVANE_CLASS(TVoxelizeMaterial, TKorvaneRenderPassMaterial)

    static constexpr const char* BlockName = "VoxelizeShaderData";

    explicit TVoxelizeMaterial(TKorvaneRenderPassMaterialSource* ASource);

    // Half the edge of the cube the current level covers.
    float SceneScale() const { return FSceneScale; }
    void SetSceneScale(float AValue) { FSceneScale = AValue; }
    // The centre of the volume, recomputed at every apply.
    const TPoint3D& VoxelCenter() const { return FVoxelCenter; }
    // How far in front of the camera the centre lies at most.
    float FocalLength() const { return FFocalLength; }
    void SetFocalLength(float AValue) { FFocalLength = AValue; }
    const TPoint3D& TextureOffset() const { return FVoxelizeParams.TextureOffset; }
    void SetTextureOffset(const TPoint3D& AValue) { FVoxelizeParams.TextureOffset = AValue; }
    // The block as it was last filled.
    const TVoxelizeShaderData& ShaderData() const { return FVoxelizeParams; }
    TContextShader* GeometryShader() const { return FGeometryShader; }

protected:
    void DoInitialize() override;
    // Raises EInvalidCast outside a framework context.
    void DoApply(TContext3D* AContext) override;

private:
    TContextShader* FGeometryShader = nullptr;
    // Handed over as the tessellation-evaluation stage; nothing sets it.
    TContextShader* FTessEvalShader = nullptr;
    float FSceneScale = 64.0f;
    TPoint3D FVoxelCenter{0, 0, 0};
    float FFocalLength = 10.0f;
    TVoxelizeShaderData FVoxelizeParams{};
};

class TVoxelizeMaterialSource : public TKorvaneRenderPassMaterialSource {
    KORVANE_CLASS(TVoxelizeMaterialSource, TKorvaneRenderPassMaterialSource)

    explicit TVoxelizeMaterialSource(TKorvaneRenderPassController* AOwnerPass)
        : TKorvaneRenderPassMaterialSource(AOwnerPass)
    {
    }

    TVoxelizeMaterial* VoxelizeMaterial() { return static_cast<TVoxelizeMaterial*>(Material()); }

protected:
    TMaterial* CreateMaterial() override;
    void DoPassesChanged() override {}
};

class TKorvaneRenderPassVoxelize : public TKorvaneRenderPassController {
    KORVANE_CLASS(TKorvaneRenderPassVoxelize, TKorvaneRenderPassController)

    static constexpr int Levels = 8;
    static constexpr int MaxVoxelSize = 512;

    explicit TKorvaneRenderPassVoxelize(TComponent* AOwner) : TKorvaneRenderPassController(AOwner) {}

    // Detail 1 gives 32, 2 gives 64, 3 gives 128, 4 gives 192, 5 gives 256,
    // 6 gives 384, 7 gives 512, anything else 64.
    static int GetVoxelSizeFromDetail(int ADetail);
    // The same, lowered until the volume (8 N deep) fits the largest 3D
    // texture of the program's GL context (no context: the table value). The
    // lowered detail is written back; stepping down to 0 gives 32. A detail of
    // 0 or below gives 64 and stays.
    static int GetVoxelSizeFromDetail(TContext3D* AContext, int& ADetail);
    // The same against a given largest 3D texture size.
    static int GetVoxelSizeForMaxSize(int AMaxTexture3DSize, int& ADetail);
    // The half-size of the cube level ALevel covers (levels above 7 as 7).
    static float LevelSceneScale(int ALevel);

    // AValue rounded down to a multiple of 32, at most 512, and at most what
    // a 3D texture of AMaxTexture3DSize holds eight times deep; 0 or less
    // when nothing is left.
    static int ClampVoxelSize(int AValue, int AMaxTexture3DSize);

    int VoxelSize() const { return FVoxelSize; }
    // ClampVoxelSize against the GL context's largest 3D texture (none
    // without a context); the renderer and the voxel texture are made anew.
    // A value that leaves nothing would make an empty texture: it is refused
    // and the size stays.
    void SetVoxelSize(int AValue);
    // Kept within [1, 50].
    float FocalLength() const;
    void SetFocalLength(float AValue);
    TPoint3D VoxelCenter() const;
    TVoxelizeMaterial* VoxelizeMaterial() const;

    // The voxel volume (nil before the renderer was made).
    TKorvaneTextureBitmap* Voxels() const { return FVoxels.get(); }
    // Its texture, made on the first request.
    TTexture* GetTexture3D() const;

    // A square renderer of VoxelSize without G-buffer or internal passes.
    void CreateRenderer() override;
    // Triangles only: points and lines make no surface.
    bool IsPrimitivesKindSupported(TPrimitivesKind AKind) const override
    {
        return AKind == TPrimitivesKind::Triangles;
    }
    // The voxel texture; nil (with a warning in the debug log) while the
    // pass has none, nil without a viewport.
    TTexture* GetOutputTexture() override;
    // An orthographic projection of N x N, near 0.1, far 1000.
    using TKorvaneRenderPassController::GetProjectionMatrix;
    TMatrix3D GetProjectionMatrix(TContext3D* AContext) override;
    // Projection, view, the context's camera and the texture matrix.
    virtual void SetupMatrices(TContext3D* AContext);
    // The level's scale and slab, then the matrices; level 0 clears the volume.
    void BeginSetup(int ACount, TRenderPass* APass) override;
    // Colour writes back on and the image stores made visible to samplers.
    void EndRenderPassRendering(TKorvaneContext* AContext) override;
    void CreateTargetTexture(TRenderer* ASender, const TPoint& ASize, float AScale,
                             TKorvaneTextureBitmap*& ATexture) override;

protected:
    void InitDefaults() override;
    TKorvaneRenderPassMaterialSource* CreateShader() override;
    void BeforeDestruction() override;

    int FVoxelSize = 128;

private:
    TOwned<TVoxelizeMaterialSource> FSource;
    TOwned<TKorvaneTextureBitmap> FVoxels;
    float FVoxelsScale = 1.0f;
};

class TKorvaneRenderPassEmbeddedVoxelize : public TKorvaneRenderPassVoxelize {
    KORVANE_CLASS(TKorvaneRenderPassEmbeddedVoxelize, TKorvaneRenderPassVoxelize)

    explicit TKorvaneRenderPassEmbeddedVoxelize(TComponent* AOwner) : TKorvaneRenderPassVoxelize(AOwner) {}

    bool IsInternalRenderPass() const override { return true; }
};

} // namespace korvane
