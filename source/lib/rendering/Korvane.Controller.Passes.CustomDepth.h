#pragma once
// The custom depth pass: renders the viewport's rendering list once more,
// before the main pass, into a one-channel half-float target holding a depth
// value per pixel. Materials that name it as their depth pass sample its
// output as "DepthTexture"; the shadow-map depth passes derive from it.
//
// Three depth methods: the window depth in [0, 1] (gl_FragCoord.z), the
// clip-space z before the perspective division, and the view-space z (negative
// in front of a right-handed camera; the half-float target keeps the sign).

#include <cstdint>

#include "Korvane.Controller.h"
#include "Korvane.PassMaterial.h"
#include "Platform.Rtti.h"

namespace korvane {

enum class TDepthMethod : uint8_t { dmDefault, dmMVPPosZ, dmModelViewPosZ };
KORVANE_ENUM_NAMES(TDepthMethod, "dmDefault", "dmMVPPosZ", "dmModelViewPosZ");

class TCustomDepthMaterial : public TKorvaneRenderPassMaterial {
    KORVANE_CLASS(TCustomDepthMaterial, TKorvaneRenderPassMaterial)

    explicit TCustomDepthMaterial(TKorvaneRenderPassMaterialSource* ASource);

    TDepthMethod DepthMethod() const { return FDepthMethod; }
    void SetDepthMethod(TDepthMethod AValue) { FDepthMethod = AValue; }

    TContextShader* VertexShaderMVZ() const { return FVertexShaderMVZ; }
    TContextShader* VertexShaderMVPZ() const { return FVertexShaderMVPZ; }
    // The pixel shader of the two methods that write a position's z; every
    // custom depth material holds the same one.
    TContextShader* PixelShaderZ() const { return FPixelShaderZ; }

protected:
    void DoInitialize() override;
    void DoApply(TContext3D* AContext) override;

    // A vertex shader that hands the clip-space position on as v_Position, for
    // pixel shaders that derive their value from the position's z.
    TContextShader* HoldClipPositionVertexShader(const std::string& AShaderName);
    // Holds a depth shader made of ABody under the common GLSL header (see HoldPassShader).
    TContextShader* HoldDepthShader(const std::string& AShaderName, const char* AExtension, TContextShaderKind AKind,
                                    const char* ABody, const std::vector<TContextShaderVariable>& AVariables);
    // Writes depth as it is, with the owner pass's model-view-projection matrix.
    void ApplyDepthWrite(TKorvaneContext* AContext);

    TDepthMethod FDepthMethod = TDepthMethod::dmDefault;
    TContextShader* FVertexShaderMVZ = nullptr;
    TContextShader* FVertexShaderMVPZ = nullptr;
    TContextShader* FPixelShaderZ = nullptr;
};

class TCustomDepthMaterialSource : public TKorvaneRenderPassMaterialSource {
    KORVANE_CLASS(TCustomDepthMaterialSource, TKorvaneRenderPassMaterialSource)

    explicit TCustomDepthMaterialSource(TKorvaneRenderPassController* AOwnerPass)
        : TKorvaneRenderPassMaterialSource(AOwnerPass)
    {
    }

    TCustomDepthMaterial* DepthMaterial() { return static_cast<TCustomDepthMaterial*>(Material()); }
    TDepthMethod DepthMethod() { return DepthMaterial()->DepthMethod(); }
    void SetDepthMethod(TDepthMethod AValue) { DepthMaterial()->SetDepthMethod(AValue); }

protected:
    TMaterial* CreateMaterial() override;
    void DoPassesChanged() override {}
};

class TKorvaneRenderPassCustomDepth : public TKorvaneRenderPassController {
    KORVANE_CLASS(TKorvaneRenderPassCustomDepth, TKorvaneRenderPassController)

    explicit TKorvaneRenderPassCustomDepth(TComponent* AOwner) : TKorvaneRenderPassController(AOwner) {}

    TRenderPassKind PassKind() const override { return TRenderPassKind::CustomDepth; }

    // dmDefault without a shader; writing without one does nothing.
    TDepthMethod DepthMethod() const;
    void SetDepthMethod(TDepthMethod AValue);
    // The viewport size of the pass; writing it also marks the projection for recalculation.
    TPoint MapSize() const { return ViewportSize(); }
    void SetMapSize(const TPoint& AValue);
    float DefaultDepth() const { return FDefaultDepth; }
    void SetDefaultDepth(float AValue) { FDefaultDepth = AValue; }
    TAlphaColor DefaultColor() const { return FDefaultColor; }
    TCustomDepthMaterialSource* DepthSource() const { return static_cast<TCustomDepthMaterialSource*>(FShader); }

    // The renderer draws into colour 0 only.
    void CreateRenderer() override;
    // A half-float one-channel target (two channels for the variance pass),
    // linear, clamped to a white border.
    void CreateTargetTexture(TRenderer* ASender, const TPoint& ASize, float AScale,
                             TKorvaneTextureBitmap*& ATexture) override;
    void BeginSetup(int ACount, TRenderPass* APass) override;
    // View and projection of the pass; the texture matrix becomes their
    // product and the context takes the view as its camera.
    virtual void SetupMatrices(TContext3D* AContext);

protected:
    void InitDefaults() override;
    TKorvaneRenderPassMaterialSource* CreateShader() override;
    void BeforeDestruction() override;
    // The components of the target: one half-float channel here.
    virtual bool TwoChannelTarget() const { return false; }

    TAlphaColor FDefaultColor = 0xFF000000;
    float FDefaultDepth = 1.0f;
    TOwned<TCustomDepthMaterialSource> FDepthSource;
};

} // namespace korvane
