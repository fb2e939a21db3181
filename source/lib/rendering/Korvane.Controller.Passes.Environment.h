#pragma once
// The environment pass: renders the scene around a point into a cube map, one
// face per iteration, through a camera with a 90-degree angle of view that it
// turns towards each face. Materials that name it as their environment pass
// sample the cube map as "EnvironmentTexture". A dynamic map is rendered every
// frame; a static one once after each invalidation, after which the pass
// switches itself off. An embedded point light goes into the scene's lights
// while the pass renders.

#include <array>
#include <string>

#include "Korvane.Context.Texturing.h"
#include "Korvane.Controller.h"

namespace korvane {

class TKorvaneCamera;
class TKorvaneLight;

class TKorvaneRenderPassEnvironment : public TKorvaneRenderPassController {
    KORVANE_CLASS(TKorvaneRenderPassEnvironment, TKorvaneRenderPassController)

    explicit TKorvaneRenderPassEnvironment(TComponent* AOwner);

    TRenderPassKind PassKind() const override { return TRenderPassKind::Environment; }

    // The face an iteration renders, the camera's turn for it and the axis
    // along which its centre offset moves the camera.
    struct TFace {
        TKorvaneCubeMapFace Face;
        TPoint3D Rotation;
        TPoint3D OffsetAxis;
    };
    static const std::array<TFace, 6> Faces;

    TKorvaneCamera* Camera() const { return FCamera; }
    TKorvaneLight* EmbeddedLight() const { return FLight; }
    int LightIndex() const { return FLightIndex; }
    bool UseEmbeddedLight() const { return FUseEmbeddedLight; }
    void SetUseEmbeddedLight(bool AValue) { FUseEmbeddedLight = AValue; }
    bool IsDynamic() const { return FIsDynamic; }
    void SetIsDynamic(bool AValue) { FIsDynamic = AValue; }
    int MapSize() const { return FMapSize; }
    // Raised to the next power of two; the viewport size follows.
    void SetMapSize(int AValue);
    TKorvaneTextureBitmap* CubeMap() const { return FCubeMap; }
    // The camera's absolute position; writing it invalidates a static map.
    TPoint3D Position() const;
    void SetPosition(const TPoint3D& AValue);
    std::string PositionPoint() const;
    void SetPositionPoint(const std::string& AText);
    TControl3D* Target() const { return FTarget; }
    // The target is left out of its own environment.
    void SetTarget(TControl3D* AValue);
    float CenterOffset(int AFace) const { return FCenterOffset[size_t(AFace)]; }
    void SetCenterOffset(int AFace, float AValue) { FCenterOffset[size_t(AFace)] = AValue; }
    void SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight, float ATop, float ABottom);
    void SetCenterOffsets(float AOffset);
    // A disabled pass with a renderer and a viewport renders once more.
    void InvalidateEnvironment();

    // The larger side, raised to a power of two, becomes both sides.
    void SetViewportSize(const TPoint& AValue) override;
    void SetViewportWidth(int AValue) override { SetViewportSize(TPoint(AValue, AValue)); }
    void SetViewportHeight(int AValue) override { SetViewportSize(TPoint(AValue, AValue)); }

    void CreateRenderer() override;
    void ResizeRenderer(const TPoint& ASize, float AScale) override;
    // A cube map of nine mip-map levels.
    void CreateTargetTexture(TRenderer* ASender, const TPoint& ASize, float AScale,
                             TKorvaneTextureBitmap*& ATexture) override;
    void BeginRenderPassRendering(TKorvaneContext* AContext, TAlphaColor AFill, float ADepth,
                                  uint32_t AStencil) override;
    void EndRenderPassRendering(TKorvaneContext* AContext) override;
    void BeginSetup(int ACount, TRenderPass* APass) override;
    void EndSetup(int ACount, TRenderPass* APass) override;
    TTexture* GetOutputTexture() override;
    using TKorvaneRenderPassController::GetViewMatrix;
    using TKorvaneRenderPassController::GetProjectionMatrix;
    TMatrix3D GetViewMatrix(TContext3D* AContext) override;
    TMatrix3D GetProjectionMatrix(TContext3D* AContext) override;
    virtual void SetupMatrices(TContext3D* AContext);
    void Notification(TComponent* AComponent, TOperation Operation) override;

protected:
    void InitDefaults() override;
    void BeforeDestruction() override;

    TKorvaneCamera* FCamera = nullptr;
    TKorvaneLight* FLight = nullptr;
    int FLightIndex = -1;
    bool FUseEmbeddedLight = true;
    int FMapSize = 128;
    TKorvaneTextureBitmap* FCubeMap = nullptr;
    bool FIsDynamic = true;
    TPoint3D FStoredCameraPos;
    TPoint3D FStoredTargetPos;
    std::array<float, 6> FCenterOffset{};
    TControl3D* FTarget = nullptr;
};

} // namespace korvane
