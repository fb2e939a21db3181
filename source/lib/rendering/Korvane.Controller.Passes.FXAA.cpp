/*
 * Builds the FXAA full-screen pass from three parts: a material whose shader finds an edge
 * direction from the luminance of four diagonal neighbours and blends samples along it, a material
 * source that re-fetches its input after a context reset, and a pass controller that runs the
 * material over several ping-pong iterations. Each iteration flows from BeginSetup, which picks
 * the input and the target, to DoApply, which resolves the input and binds it. The pass owns the
 * source and the source creates the material. FBaseTexture keeps the first iteration's input
 * across runs until SetCompositeInputTexture clears it.
 */
#include "Korvane.Controller.Passes.FXAA.h"

#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Controls.h"
#include "Platform.SysUtils.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TFXAAMaterial, "Korvane.Controller.Passes.FXAA")
KORVANE_IMPLEMENT_CLASS(TFXAAMaterialSource, "Korvane.Controller.Passes.FXAA")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassFXAA, "Korvane.Controller.Passes.FXAA")

namespace {

// The vertex body used is PassVertexBodyWithPosition, which goes with this v_Position input.
const char* const FXAADeclarations = "in vec4 v_Position;\n";

// The gradient dir is scaled by the inverse of its smaller component plus dirReduce, clamped to
// FXAA_SPAN_MAX texels and then converted to UV. For example, a scaled dir of (20, 3) becomes (8,
// 3) texels. rgbA averages two samples at -1/6 and +1/6 of dir. rgbB also mixes in the endpoints
// at -1/2 and +1/2. If rgbB's luma falls outside the 3x3 corner min/max, the wider blend crossed
// an edge, so rgbA is used instead.
const char* const FXAAFunctions = R"(
#define FXAA_REDUCE_MIN (1.0 / 128.0)
#define FXAA_REDUCE_MUL (1.0 / 8.0)
#define FXAA_SPAN_MAX 8.0

vec4 fxaa(sampler2D tex, vec2 uv)
{
    vec2 resolution = vec2(textureSize(tex, 0));
    vec2 inverseVP = vec2(1.0 / resolution.x, 1.0 / resolution.y);
    float val = 1.0;
    vec3 rgbNW = tex2D(tex, uv + vec2(-val, -val) * inverseVP).xyz;
    vec3 rgbNE = tex2D(tex, uv + vec2(val, -val) * inverseVP).xyz;
    vec3 rgbSW = tex2D(tex, uv + vec2(-val, val) * inverseVP).xyz;
    vec3 rgbSE = tex2D(tex, uv + vec2(val, val) * inverseVP).xyz;
    vec4 rgbaM = tex2D(tex, uv);
    vec3 luma = vec3(0.299, 0.587, 0.114);
    float lumaNW = dot(rgbNW, luma);
    float lumaNE = dot(rgbNE, luma);
    float lumaSW = dot(rgbSW, luma);
    float lumaSE = dot(rgbSE, luma);
    float lumaM = dot(rgbaM.xyz, luma);
    float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));
    float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));

    vec2 dir;
    dir.x = -((lumaNW + lumaNE) - (lumaSW + lumaSE));
    dir.y = ((lumaNW + lumaSW) - (lumaNE + lumaSE));

    float dirReduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * (0.25 * FXAA_REDUCE_MUL), FXAA_REDUCE_MIN);
    float rcpDirMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + dirReduce);
    dir = clamp(dir * rcpDirMin, vec2(-FXAA_SPAN_MAX), vec2(FXAA_SPAN_MAX)) * inverseVP;

    vec4 rgbA = 0.5 * (tex2D(tex, uv + dir * (1.0 / 3.0 - 0.5)) + tex2D(tex, uv + dir * (2.0 / 3.0 - 0.5)));
    vec4 rgbB = rgbA * 0.5 + 0.25 * (tex2D(tex, uv + dir * (0.0 / 3.0 - 0.5)) + tex2D(tex, uv + dir * (3.0 / 3.0 - 0.5)));
    float lumaB = dot(rgbB.xyz, luma);
    if ((lumaB < lumaMin) || (lumaB > lumaMax))
        return rgbA;
    return rgbB;
}
)";

// Each fragment writes the anti-aliased colour of the input texture at its first texture
// coordinate.
const char* const FXAAMain = R"(
void main()
{
    o_FragColor = fxaa(_Input, TEX0.xy);
}
)";

} // namespace

// ---------------------------------------------------------------------------
// TFXAAMaterial

TFXAAMaterial::TFXAAMaterial(TKorvaneRenderPassMaterialSource* ASource) : TKorvaneRenderPassMaterial(ASource)
{
    // This is the one texture slot, and DoApply fills it at index 0 on every apply.
    FTextures = {{"Input"}};
}

void TFXAAMaterial::SetInputTexture(TTexture* AValue)
{
    FInputTexture = AValue;
    // Listeners are notified even when the value has not changed.
    DoChange();
}

TTexture* TFXAAMaterial::ResolveInputTexture(TContext3D* AContext)
{
    // Resolution runs only while nothing is stored, and the result is cached. A later change in
    // the input pass's output is not seen until SetInputTexture replaces it, as DoPassesChanged
    // does after a context reset.
    if (!FInputTexture) {
        if (TKorvaneRenderPassController* input = FSource ? FSource->InputPass() : nullptr)
            FInputTexture = input->GetOutputTexture();
        else if (AContext)
            FInputTexture = AContext->Texture();
    }
    return FInputTexture;
}

void TFXAAMaterial::DoInitialize()
{
    BuildPassShaders("FXAA", FXAADeclarations, FXAAFunctions, FXAAMain, PassVertexBodyWithPosition);
}

void TFXAAMaterial::DoApply(TContext3D* AContext)
{
    TCustomMaterial::DoApply(AContext);
    if (!TKorvaneContext::Cast(AContext)) return;
    TTexture* input = ResolveInputTexture(AContext);
    TKorvaneRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    // An empty input is tolerated only while the pass or the context is in design time. At run
    // time it is an error.
    if (!input && !(pass && pass->IsDesigning()) && !TKorvaneContext::IsInDesignTime())
        throw Exception("fxaa pass - input texture empty");
    // The slot is bound before ApplyPassVariables so that the variables go out with the current
    // input.
    FTextures[0].Texture = input;
    ApplyPassVariables(AContext);
}

// ---------------------------------------------------------------------------
// TFXAAMaterialSource

TFXAAMaterialSource::TFXAAMaterialSource(TKorvaneRenderPassController* AOwnerPass)
    : TKorvaneRenderPassMaterialSource(AOwnerPass)
{
    // The handler captures this. The subscription id is kept so that BeforeDestruction can
    // unsubscribe before the source goes away.
    FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
        [this](TObject*, const TMessageBase&) { DoPassesChanged(); });
}

void TFXAAMaterialSource::BeforeDestruction()
{
    // Unsubscribes before the inherited teardown so a reset arriving during destruction cannot
    // call into a half-destroyed source.
    if (FContextResetOvrId) TMessageManager::DefaultManager().Unsubscribe(FContextResetOvrId);
    FContextResetOvrId = 0;
    TKorvaneRenderPassMaterialSource::BeforeDestruction();
}

TMaterial* TFXAAMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return new TFXAAMaterial(this);
}

void TFXAAMaterialSource::DoPassesChanged()
{
    // Without an input pass there is no output to re-fetch, and the material keeps its input.
    if (!FInputPass) return;
    // Through the pass, which also forgets the first iteration's remembered
    // input: it may be the texture the reset took away.
    if (auto* pass = dynamic_cast<TKorvaneRenderPassFXAA*>(FOwnerPass))
        pass->SetCompositeInputTexture(FInputPass->GetOutputTexture());
    else
        FXAAMaterial()->SetInputTexture(FInputPass->GetOutputTexture());
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassFXAA

void TKorvaneRenderPassFXAA::InitDefaults()
{
    // The rect-pass defaults are applied after the inherited ones, and then any existing source is
    // replaced with a fresh one.
    TKorvaneRenderPassController::InitDefaults();
    InitRectPassDefaults();
    // FShader is cleared before the source is freed so that it never points at a deleted source
    // while CreateShader builds the new one.
    FShader = nullptr;
    FSource.reset();
    FShader = CreateShader();
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassFXAA::CreateShader()
{
    // Lazy: the source is made only when none exists, and later calls return it unchanged.
    if (!FSource) FSource.reset(new TFXAAMaterialSource(this));
    return FSource.get();
}

void TKorvaneRenderPassFXAA::BeforeDestruction()
{
    TKorvaneRenderPassController::BeforeDestruction();
    // FShader is dropped before the source it points to is freed.
    FShader = nullptr;
    FSource.reset();
}

void TKorvaneRenderPassFXAA::CreateRenderer()
{
    FRendererFlags = AllRendererFlags;
    TKorvaneRenderPassController::CreateRenderer();
}

TTexture* TKorvaneRenderPassFXAA::GetFinalOutputTexture()
{
    // Without a renderer there is no composite texture, so the plain output texture is returned.
    if (!FRenderer) return GetOutputTexture();
    TKorvaneTextureBitmap* bitmap = FRenderer->CompositeTexture();
    return bitmap ? bitmap->Texture() : nullptr;
}

void TKorvaneRenderPassFXAA::SetCompositeInputTexture(TTexture* ATexture)
{
    if (!FSource) return;
    // The new texture becomes the material's stored input. With the base cleared, the next first
    // iteration resolves to this texture and remembers it as the new base.
    FBaseTexture = nullptr;
    FSource->FXAAMaterial()->SetInputTexture(ATexture);
}

void TKorvaneRenderPassFXAA::BeginSetup(int ACount, TRenderPass* APass)
{
    TKorvaneRenderPassController::BeginSetup(ACount, APass);
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    if (!context || !FSource) return;
    // Depth test and depth write are off for a full-screen quad, and colour write is on for the
    // iteration's target.
    context->SetContextStates(
        {TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csColorWriteOn, TContextState::csFrontFace});
    if (TCamera* camera = FViewport ? FViewport->GetViewportCurrentCamera() : nullptr) {
        context->SetCameraMatrix(camera->CameraMatrix());
        context->SetCameraAngleOfView(camera->AngleOfView());
    }
    TFXAAMaterial* material = FSource->FXAAMaterial();
    // Each iteration smooths the previous one's result. The targets alternate
    // so that no iteration samples the texture it draws into, and the last
    // one of the run draws into the composite texture.
    const bool toComposite = (RunIterations() - 1 - ACount) % 2 == 0;
    // With 3 iterations, ACount 0, 1 and 2 give toComposite true, false and true. With 2
    // iterations they give false and true. Either way the last iteration lands in the composite
    // texture.
    if (ACount > 0) {
        TKorvaneTextureBitmap* bitmap = FBOTexture();
        material->SetInputTexture(toComposite ? PingPongTexture() : (bitmap ? bitmap->Texture() : nullptr));
        AttachIterationTarget(toComposite);
        return;
    }
    // The later iterations replace the input; the first one starts again
    // from the remembered base.
    if (FBaseTexture) material->SetInputTexture(FBaseTexture);
    else FBaseTexture = material->ResolveInputTexture(context);
    // Only the first iteration clears colour 0 of the default frame buffer to transparent black
    // after attaching. Later iterations return before this point and draw over their target
    // without clearing.
    AttachIterationTarget(toComposite);
    if (TFrameBufferObject* fbo = FRenderer->DefaultFrameBuf())
        fbo->Clear(TRenderTarget::Color_0, TAlphaColorF(0, 0, 0, 0), 1.0f, 0, true);
}

void TKorvaneRenderPassFXAA::EndSetup(int ACount, TRenderPass* APass)
{
    // The states are reset before the inherited EndSetup, keeping depth test and depth write off
    // but no longer asserting colour write.
    if (TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr)
        context->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csFrontFace});
    TKorvaneRenderPassController::EndSetup(ACount, APass);
}

} // namespace korvane
