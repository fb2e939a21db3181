#pragma once
// The blur of a variance shadow map: a pre pass that softens the two moments
// its variance depth pass (VSMStoreDepth) wrote, horizontally and then
// vertically, into a two-channel half-float map of its own. Materials take
// the depth pass's matrix and this pass's output.

#include "Korvane.Controller.Passes.CustomBlur.h"

namespace korvane {

class TVSMBlurMaterial : public TBlurMaterial {
    KORVANE_CLASS(TVSMBlurMaterial, TBlurMaterial)

    explicit TVSMBlurMaterial(TKorvaneRenderPassMaterialSource* ASource) : TBlurMaterial(ASource)
    {
        FBlurAmount = 5.0f;
    }
    // The texture the iteration was given (the moments, or the first
    // direction's result), else the depth pass's output.
    TTexture* ResolveInputTexture(TContext3D* AContext) override;
};

class TVSMBlurMaterialSource : public TBlurMaterialSource {
    KORVANE_CLASS(TVSMBlurMaterialSource, TBlurMaterialSource)
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    TMaterial* CreateMaterial() override;
};

class TKorvaneRenderPassVSMBlur : public TKorvaneRenderPassBlur {
    KORVANE_CLASS(TKorvaneRenderPassVSMBlur, TKorvaneRenderPassBlur)

    explicit TKorvaneRenderPassVSMBlur(TComponent* AOwner) : TKorvaneRenderPassBlur(AOwner) {}

    TRenderPassKind PassKind() const override { return TRenderPassKind::VSMBlur; }
    // Until the pass first renders, moments (1, 1): a map that lights fully.
    bool NeutralOutput(TAlphaColorF& AColor) const override
    {
        AColor = TAlphaColorF{1, 1, 1, 1};
        return true;
    }

    // The variance depth pass whose moments are blurred: the shader's input pass.
    TKorvaneRenderPassController* VSMStoreDepth() const { return GetInputPass(); }
    void SetVSMStoreDepth(TKorvaneRenderPassController* AValue) { SetInputPass(AValue); }

    // Two half-float channels, as the moments came.
    void CreateTargetTexture(TRenderer* ASender, const TPoint& ASize, float AScale,
                             TKorvaneTextureBitmap*& ATexture) override;
    void BeginSetup(int ACount, TRenderPass* APass) override;
    // The quad covers the pass's own map, whatever size the calling context has.
    void RenderToContext(TKorvaneContext* AContext, TTexture* ATexture, const TRect& ARect,
                         const TPoint& ADstPos) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

protected:
    void InitDefaults() override;
    TKorvaneRenderPassMaterialSource* CreateShader() override;
};

} // namespace korvane
