#pragma once
// The refraction pass: renders the scene from the viewport's camera, clipped
// at a surface plane (everything under a water surface, say), into its own
// target. Materials that name it as their refraction pass read its output as
// "RefractionTexture"; its G-buffer's position target is its depth output.

#include <set>
#include <string>

#include "Korvane.Controller.h"

namespace korvane {

class TKorvaneRenderPassRefraction : public TKorvaneRenderPassController {
    KORVANE_CLASS(TKorvaneRenderPassRefraction, TKorvaneRenderPassController)

    explicit TKorvaneRenderPassRefraction(TComponent* AOwner);

    TRenderPassKind PassKind() const override { return TRenderPassKind::Refraction; }
    // Until the pass first renders, opaque white: what the material samples
    // where no texture is bound (it mixes towards the sample by its
    // refraction power, which no colour leaves unchanged).
    bool NeutralOutput(TAlphaColorF& AColor) const override
    {
        AColor = TAlphaColorF{1, 1, 1, 1};
        return true;
    }

    bool ClippingEnabled() const { return FClippingEnabled; }
    void SetClippingEnabled(bool AValue) { FClippingEnabled = AValue; }
    TPosition3D& SurfacePosition() const { return *FSurfacePosition; }
    void SetSurfacePosition(const TPoint3D& AValue) { FSurfacePosition->SetPoint(AValue); }
    TPosition3D& SurfaceNormal() const { return *FSurfaceNormal; }
    // Stored normalised.
    void SetSurfaceNormal(const TPoint3D& AValue) { FSurfaceNormal->SetPoint(AValue.Normalize()); }
    // Added to the plane's distance.
    float SurfaceCutOff() const { return FSurfaceCutOff; }
    void SetSurfaceCutOff(float AValue) { FSurfaceCutOff = AValue; }

    // The position target of the pass's composite renderer; nil without a
    // renderer; EInvalidCast for a renderer of another kind.
    virtual TTexture* GetOutputDepthTexture();
    TTexture* OutputDepthTexture() { return GetOutputDepthTexture(); }

    // Form fields read from older streams: "(x, y, z)" texts into the positions.
    std::string SurfacePositionPoint() const;
    void SetSurfacePositionPoint(const std::string& AText);
    std::string SurfaceNormalVector() const;
    void SetSurfaceNormalVector(const std::string& AText);

    void BeginSetup(int ACount, TRenderPass* APass) override;
    void EndSetup(int ACount, TRenderPass* APass) override;
    using TKorvaneRenderPassController::GetTextureMatrix;
    // Always the bias matrix alone, whatever AUseBias says.
    TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias) const override;
    virtual void SetupMatrices(TContext3D* AContext);

    // The failure messages logged so far, each once.
    const std::set<std::string>& ReportedFailures() const { return FReportedFailures; }

protected:
    void InitDefaults() override;

    bool FClippingEnabled = true;
    TOwned<TPosition3D> FSurfacePosition;
    TOwned<TPosition3D> FSurfaceNormal;
    float FSurfaceCutOff = 0;
    std::set<std::string> FReportedFailures;
};

} // namespace korvane
