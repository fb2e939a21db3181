/*
 * Variance shadow-map depth pass: it reuses the shadow-map pass's light view but writes two
 * moments per pixel instead of a single depth. The material compiles a clip-position vertex shader
 * and a pixel shader that outputs depth and depth squared plus a slope term. It binds both in
 * DoApply and requires a Korvane context for the depth-write state. Each BeginSetup forces the
 * light view to be recomputed, then turns depth test and writes on and loads the matrices.
 * EndSetup turns them off before the base teardown.
 */
#include "Korvane.Controller.Passes.VSMStoreDepth.h"

#include "Korvane.Context.h"
#include "Platform.ClassRegistry.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TVSMStoreDepthMaterial, "Korvane.Controller.Passes.VSMStoreDepth")
KORVANE_IMPLEMENT_CLASS(TVSMStoreDepthMaterialSource, "Korvane.Controller.Passes.VSMStoreDepth")
KORVANE_IMPLEMENT_PASS_CLASS(TKorvaneRenderPassVSMStoreDepth, "Korvane.Controller.Passes.VSMStoreDepth")

namespace {

// The second moment gets the depth's spread over the pixel, so that a
// surface at a slant does not shadow itself.
const char* const MomentsPixelBody = R"(
in vec4 v_Position;
layout(location = 0) out vec2 o_FragColor;

void main()
{
    float depth = v_Position.z / v_Position.w;
    depth = depth * 0.5 + 0.5;
    float moment1 = depth;
    float moment2 = depth * depth;
    float dx = dFdx(depth);
    float dy = dFdy(depth);
    moment2 += 0.25 * (dx * dx + dy * dy);
    o_FragColor = vec2(moment1, moment2);
}
)";

} // namespace

void TVSMStoreDepthMaterial::DoInitialize()
{
    FVertexShader = HoldClipPositionVertexShader("VSMStoreDepth");
    // NDC depth is mapped to [0, 1]: z/w = -0.2 gives depth 0.4, moment1 0.4 and moment2 0.16 plus
    // a quarter of the squared screen derivatives.
    FPixelShader = HoldDepthShader("VSMStoreDepth", ".fps", TContextShaderKind::PixelShader, MomentsPixelBody, {});
}

void TVSMStoreDepthMaterial::DoApply(TContext3D* AContext)
{
    AContext->SetShaders(FVertexShader, FPixelShader);
    auto* context = TKorvaneContext::Cast(AContext);
    // The shaders are already bound when the cast fails, so a non-Korvane context throws after
    // SetShaders.
    if (!context) throw EInvalidCast();
    ApplyDepthWrite(context);
}

TMaterial* TVSMStoreDepthMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return new TVSMStoreDepthMaterial(this);
}

void TKorvaneRenderPassVSMStoreDepth::InitDefaults()
{
    TKorvaneRenderPassSMStoreDepth::InitDefaults();
    Method = TRenderPassMethod::RenderListToFBO;
    FRendererFlags = AllRendererFlags;
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassVSMStoreDepth::CreateShader()
{
    if (!FDepthSource) FDepthSource.reset(new TVSMStoreDepthMaterialSource(this));
    return FDepthSource.get();
}

void TKorvaneRenderPassVSMStoreDepth::BeginSetup(int ACount, TRenderPass* APass)
{
    TKorvaneRenderPassSMStoreDepth::BeginSetup(ACount, APass);
    // Set after the base setup, so the light's view matrix is rebuilt on every run, following a
    // moving light or camera.
    FRecalcViewMatrix = true;
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    if (!context) return;
    context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csColorWriteOn,
                               TContextState::csFrontFace});
    SetupMatrices(context);
}

void TKorvaneRenderPassVSMStoreDepth::EndSetup(int ACount, TRenderPass* APass)
{
    // Depth test and writes are switched off before the base teardown, reversing BeginSetup's
    // order.
    if (TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr)
        context->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csFrontFace});
    TKorvaneRenderPassSMStoreDepth::EndSetup(ACount, APass);
}

namespace units {

void VSMStoreDepthInitialize() { RegisterClass<TKorvaneRenderPassVSMStoreDepth>(); }

void VSMStoreDepthFinalize() { UnRegisterClass(TKorvaneRenderPassVSMStoreDepth::StaticClass()); }

} // namespace units

} // namespace korvane
