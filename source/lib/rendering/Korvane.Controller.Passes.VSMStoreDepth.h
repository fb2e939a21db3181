#pragma once
// The variance shadow-map depth pass: like the shadow-map pass, from the
// light, but it stores the two moments of the depth (mean and mean square) in
// a two-channel half-float map, which a blur then softens.

#include "Korvane.Controller.Passes.SMStoreDepth.h"

namespace korvane {

class TVSMStoreDepthMaterial : public TCustomDepthMaterial {
    KORVANE_CLASS(TVSMStoreDepthMaterial, TCustomDepthMaterial)

    using TCustomDepthMaterial::TCustomDepthMaterial;

protected:
    void DoInitialize() override;
    // Raises EInvalidCast in a context that is not a framework context.
    void DoApply(TContext3D* AContext) override;
};

class TVSMStoreDepthMaterialSource : public TSMStoreDepthMaterialSource {
    KORVANE_CLASS(TVSMStoreDepthMaterialSource, TSMStoreDepthMaterialSource)

    using TSMStoreDepthMaterialSource::TSMStoreDepthMaterialSource;

protected:
    TMaterial* CreateMaterial() override;
};

class TKorvaneRenderPassVSMStoreDepth : public TKorvaneRenderPassSMStoreDepth {
    KORVANE_CLASS(TKorvaneRenderPassVSMStoreDepth, TKorvaneRenderPassSMStoreDepth)

    explicit TKorvaneRenderPassVSMStoreDepth(TComponent* AOwner) : TKorvaneRenderPassSMStoreDepth(AOwner) {}

    TRenderPassKind PassKind() const override { return TRenderPassKind::VSMStoreDepth; }

    void BeginSetup(int ACount, TRenderPass* APass) override;
    void EndSetup(int ACount, TRenderPass* APass) override;

protected:
    void InitDefaults() override;
    TKorvaneRenderPassMaterialSource* CreateShader() override;
    bool TwoChannelTarget() const override { return true; }
};

} // namespace korvane
