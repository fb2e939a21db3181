#pragma once
// The shadow-map depth pass: renders the scene from a light into a one-channel
// depth map (the window depth, as the custom depth pass does by default).
// Materials list it as a "ShadowMapTexture<n>" input: the biased texture
// matrix (light view x projection x bias) places a world point in the map.
//
// The camera sits at the light. A light outside the viewport camera's frustum
// renders from where its ray enters the frustum, keeping the map's depth range
// near the visible scene.

#include "Korvane.Context.Frustum.h"
#include "Korvane.Controller.Passes.CustomDepth.h"

namespace korvane {

// Where the view of a light's shadow map looks from and along.
struct TLightView {
    TPoint3D Eye;
    TPoint3D Direction;
    TMatrix3D View;
};

// The light's view for a shadow map: from its absolute position along the
// direction of its description (directional and spot lights), or
// towards the origin (every other light); right-handed, up (0, -1, 0). With
// AFrustum, a position not strictly inside all six planes (on a plane counts
// as outside) moves along the ray to where it meets the first plane it fails;
// a ray that misses that plane keeps the position.
TLightView ComputeLightView(const TLightDescription& ALight, const TKorvaneFrustumType* AFrustum);

class TSMStoreDepthMaterial : public TCustomDepthMaterial {
    KORVANE_CLASS(TSMStoreDepthMaterial, TCustomDepthMaterial)

    using TCustomDepthMaterial::TCustomDepthMaterial;
};

class TSMStoreDepthMaterialSource : public TCustomDepthMaterialSource {
    KORVANE_CLASS(TSMStoreDepthMaterialSource, TCustomDepthMaterialSource)

    using TCustomDepthMaterialSource::TCustomDepthMaterialSource;

    TLight* Light() const { return FLight; }
    void SetLight(TLight* AValue) { FLight = AValue; }

protected:
    TMaterial* CreateMaterial() override;

    TLight* FLight = nullptr;
};

class TKorvaneRenderPassSMStoreDepth : public TKorvaneRenderPassCustomDepth {
    KORVANE_CLASS(TKorvaneRenderPassSMStoreDepth, TKorvaneRenderPassCustomDepth)

    explicit TKorvaneRenderPassSMStoreDepth(TComponent* AOwner) : TKorvaneRenderPassCustomDepth(AOwner) {}

    TRenderPassKind PassKind() const override { return TRenderPassKind::SMStoreDepth; }
    // Until the pass first renders, its map shadows nothing: every depth at
    // the far end, and for the variance pass moments (1, 1), which light fully.
    bool NeutralOutput(TAlphaColorF& AColor) const override
    {
        AColor = TAlphaColorF{1, 1, 1, 1};
        return true;
    }

    // Nil without a shader; assigning without one is dropped.
    TLight* Light() const;
    void SetLight(TLight* AValue);
    // The passes take no input pass.
    void SetInputPass(TKorvaneRenderPassController*) override {}
    using TKorvaneRenderPassController::GetViewMatrix;
    TMatrix3D GetViewMatrix(TContext3D* AContext) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

protected:
    void InitDefaults() override;
    TKorvaneRenderPassMaterialSource* CreateShader() override;
    // The frustum of the viewport's camera, seen through the main renderer's projection.
    bool ViewportFrustum(TKorvaneFrustumType& AFrustum);
    // The view of the light, shared by both shadow-map passes.
    TMatrix3D LightViewMatrix(TContext3D* AContext);
};

} // namespace korvane
