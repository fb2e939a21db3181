/*
 * Implements the blur pass, its material source and its material. The pass registers its published
 * properties and owns a TBlurMaterialSource that creates a TBlurMaterial. Before each iteration
 * the pass writes the iteration number into the source, and in ping-pong mode it also swaps the
 * material's input texture and target. The material builds five pixel programs from GLSL fragments
 * at initialisation. On each apply it picks one by kernel and direction, binds the resolved input
 * and writes its uniforms.
 */
#include "Korvane.Controller.Passes.CustomBlur.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Controls.h"
#include "Platform.SysUtils.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TBlurMaterial, "Korvane.Controller.Passes.CustomBlur")
KORVANE_IMPLEMENT_CLASS(TBlurMaterialSource, "Korvane.Controller.Passes.CustomBlur")
TClass TKorvaneRenderPassBlur::StaticClass()
{
    using T = TKorvaneRenderPassBlur;
    // The class information is a function-local static, built once on the first call. Its defaults
    // are a post pass drawn rectangle-to-FBO, the radial kernel with amount 3, horizontal mode,
    // exposure 1 and ping-pong on.
    static const TPassClassInfo<T> info("Korvane.Controller.Passes.CustomBlur", [](auto& c) {
        DeclarePassDefaults(c, {TRenderPassType::Post, TRenderPassMethod::RectToFBO});
        DeclareBlurDefaults(c, TPassBlurType::RadialBlur, 3.0f);
        c.Property("BlurMode", &T::BlurMode, &T::SetBlurMode, TValue::From(TPassBlurMode::Horizontal));
        c.Property("Exposure", &T::Exposure, &T::SetExposure, TValue::From(1.0f));
        c.Property("PingPongMode", &T::PingPongMode, &T::SetPingPongMode, TValue::From(true));
    });
    return &info;
}

// Nine falling weights on either side of the centre, mirrored. They sum to 1
// and their centroid is the centre texel, so a blur moves nothing.
const float TFastBlurKernel::Weights[TapCount] = {
    0.0388725400f, 0.0431734808f, 0.0473619401f, 0.0513192490f, 0.0549249202f, 0.0580626540f, 0.0606265292f,
    0.0625268966f, 0.0636955872f, 0.0388725400f, 0.0636955872f, 0.0625268966f, 0.0606265292f, 0.0580626540f,
    0.0549249202f, 0.0513192490f, 0.0473619401f, 0.0431734808f, 0.0388725400f};

// Example: for a texture 256 texels wide, l_Half.x = 0.5 / 256, so u is held within 0.00195 ..
// 0.99805. The max with 1 keeps a zero size from dividing by zero.
const char* const TFastBlurKernel::EdgeSampling = R"(
vec4 texEdge(sampler2D s, vec2 uv)
{
    vec2 l_Half = 0.5 / vec2(max(textureSize(s, 0), ivec2(1)));
    return texture(s, clamp(uv, l_Half, 1.0 - l_Half));
}
)";

std::string TFastBlurKernel::GLSLTaps(bool AVertical)
{
    std::string text;
    char line[200];
    for (int i = 0; i < TapCount; ++i) {
        const int k = FirstTap + i;
        // Tap i = 0 has k = -9. Horizontally it reads texEdge(_Input, TEX0.xy + vec2(-9.0 /
        // _Width, 0.0)) times Weights[0]; vertically the offset is vec2(0.0, -9.0 / _Width).
        std::snprintf(line, sizeof line,
                      "    l_Sum += texEdge(_Input, TEX0.xy + vec2(%s%d.0 / _Width%s)) * %.10f;\n",
                      AVertical ? "0.0, " : "", k, AVertical ? "" : ", 0.0", double(Weights[i]));
        text += line;
    }
    return text;
}

namespace {

const char* const RadialDeclarations = R"(
uniform vec2 _Radius;
uniform float _Exposure;
in vec4 v_Position;
)";

const char* const LinearDeclarations = R"(
uniform float _Width;
in vec4 v_Position;
)";

// toneMap multiplies by the exposure, applies the Narkowicz curve clamped to 0 .. 1 and raises the
// result to 1 / 2.2; the radial program calls it on its averaged colour.
const char* const ToneMapping = R"(
const float GAMMA = 2.2;
const float INV_GAMMA = 1.0 / GAMMA;

vec3 linearTosRGB(vec3 color) { return pow(color, vec3(INV_GAMMA)); }
vec3 sRGBToLinear(vec3 srgbIn) { return pow(srgbIn, vec3(GAMMA)); }
vec4 sRGBToLinear(vec4 srgbIn) { return vec4(sRGBToLinear(srgbIn.xyz), srgbIn.w); }
float sFloatToLinear(float value) { return pow(value, GAMMA); }

vec3 toneMapACES_Narkowicz(vec3 color)
{
    const float A = 2.51;
    const float B = 0.03;
    const float C = 2.43;
    const float D = 0.59;
    const float E = 0.14;
    return clamp((color * (A * color + B)) / (color * (C * color + D) + E), 0.0, 1.0);
}

const mat3 ACESInputMat = mat3(
    0.59719, 0.07600, 0.02840,
    0.35458, 0.90834, 0.13383,
    0.04823, 0.01566, 0.83777);

const mat3 ACESOutputMat = mat3(
    1.60475, -0.10208, -0.00327,
    -0.53108, 1.10813, -0.07276,
    -0.07367, -0.00605, 1.07602);

vec3 RRTAndODTFit(vec3 color)
{
    vec3 a = color * (color + 0.0245786) - 0.000090537;
    vec3 b = color * (0.983729 * color + 0.4329510) + 0.238081;
    return a / b;
}

vec3 toneMapACES_Hill(vec3 color)
{
    color = ACESInputMat * color;
    color = RRTAndODTFit(color);
    color = ACESOutputMat * color;
    return clamp(color, 0.0, 1.0);
}

vec3 toneMap(vec3 color, float exposure)
{
    color *= exposure;
    color = toneMapACES_Narkowicz(color);
    return linearTosRGB(color);
}
)";

// Adds the centre sample, then for each of l_Directions angles around the turn samples at the
// fractions 0.125 .. 1 of _Radius along that direction; it then divides the sum and tone maps the
// colour.
const char* const RadialMain = R"(
void main()
{
    const float Pi = 6.28318530718;
    const float l_Directions = 32.0;
    const float l_Quality = 8.0;
    vec4 l_Color = texEdge(_Input, TEX0.xy);
    for (float d = 0.0; d < Pi; d += Pi / l_Directions)
        for (float i = 1.0 / l_Quality; i <= 1.0; i += 1.0 / l_Quality)
            l_Color += texEdge(_Input, TEX0.xy + vec2(cos(d), sin(d)) * _Radius * i);
    l_Color /= l_Quality * l_Directions - 15.0;
    l_Color.rgb = toneMap(l_Color.rgb, _Exposure);
    o_FragColor = l_Color;
}
)";

// The fast kernel along one axis.
std::string FastMain(bool AVertical)
{
    // GLSLTaps adds into l_Sum, so main declares it first and writes it out after the taps.
    return "\nvoid main()\n{\n    vec4 l_Sum = vec4(0.0);\n" + TFastBlurKernel::GLSLTaps(AVertical) +
           "    o_FragColor = l_Sum;\n}\n";
}

// 35 taps from -17 to 17 texel steps, each weighted gauss(i) + gauss(i + 1). Dividing by the
// weight sum cancels the constant factor, so the effective weights sum to 1.
const char* const GaussianFunctions = R"(
const float PI = 3.14159265;
#define KERNEL_SIZE 35

float gauss(float x, float sigma)
{
    return 1.0 / (2.0 * PI * sigma * sigma) * exp(-(x * x) / (2.0 * sigma * sigma));
}

struct pixel_info {
    vec2 uv;
    vec2 texelSize;
};

vec4 GaussianBlur(sampler2D tex, pixel_info pinfo, float sigma, vec2 dir)
{
    vec4 l_Sum = vec4(0.0);
    float l_Weights = 0.0;
    for (int i = -KERNEL_SIZE / 2; i <= KERNEL_SIZE / 2; ++i) {
        float l_Step = float(i);
        float weight = gauss(l_Step, sigma) + gauss(l_Step + 1.0, sigma);
        l_Sum += texEdge(tex, pinfo.uv + l_Step * pinfo.texelSize * dir) * weight;
        l_Weights += weight;
    }
    return l_Sum / l_Weights;
}
)";

std::string GaussianMain(bool AVertical)
{
    // texelSize is 1 / _Width, so one tap step is 1 / _Width of the texture. Sigma is fixed at 7
    // steps, and only the direction vector differs between the two programs.
    return std::string(R"(
void main()
{
    pixel_info l_Info;
    l_Info.uv = TEX0.xy;
    l_Info.texelSize = 1.0 / vec2(_Width);
    float l_Sigma = 7.0;
    o_FragColor = GaussianBlur(_Input, l_Info, l_Sigma, )") +
           (AVertical ? "vec2(0.0, 1.0)" : "vec2(1.0, 0.0)") + ");\n}\n";
}

bool Designing(TKorvaneRenderPassMaterialSource* ASource)
{
    // True in design mode, where DoApply tolerates a missing input texture instead of throwing.
    TKorvaneRenderPassController* pass = ASource ? ASource->OwnerPass() : nullptr;
    return (pass && pass->IsDesigning()) || TKorvaneContext::IsInDesignTime();
}

} // namespace

// ---------------------------------------------------------------------------
// TBlurMaterial

TBlurMaterial::TBlurMaterial(TKorvaneRenderPassMaterialSource* ASource) : TKorvaneRenderPassMaterial(ASource)
{
    FTextures = {{"Input"}};
}

void TBlurMaterial::SetBlurAmount(float AValue) { FBlurAmount = std::clamp(AValue, 0.0f, 15.0f); }

void TBlurMaterial::SetInputTexture(TTexture* AValue)
{
    FInputTexture = AValue;
    DoChange();
}

TTexture* TBlurMaterial::ResolveInputTexture(TContext3D* AContext)
{
    // An input pass takes precedence over a set texture, and its output is stored in FInputTexture
    // on each call, so InputTexture then returns it.
    if (TKorvaneRenderPassController* input = FSource ? FSource->InputPass() : nullptr) {
        FInputTexture = input->GetOutputTexture();
        return FInputTexture;
    }
    if (FInputTexture) return FInputTexture;
    return AContext ? AContext->Texture() : nullptr;
}

void TBlurMaterial::DoInitialize()
{
    using K = TContextShaderVariableKind;
    const std::vector<TContextShaderVariable> radial = {TContextShaderVariable::Create("Radius", K::Float2, 1, 1),
                                                        TContextShaderVariable::Create("Exposure", K::Float, 2, 1)};
    const std::vector<TContextShaderVariable> linear = {TContextShaderVariable::Create("Width", K::Float, 1, 1)};
    BuildPassVertexShader("CustomBlur", PassVertexBodyWithPosition);
    const std::string edge = TFastBlurKernel::EdgeSampling;
    // texEdge is put in front of every program because all kernels sample through it; FPixelShader
    // is the radial program.
    FPixelShader = BuildPassPixelShader("CustomRadialBlurH", RadialDeclarations, edge + ToneMapping, RadialMain, radial);
    FFastBlurH = BuildPassPixelShader("CustomFastBlurH", LinearDeclarations, edge, FastMain(false), linear);
    FFastBlurV = BuildPassPixelShader("CustomFastBlurV", LinearDeclarations, edge, FastMain(true), linear);
    FGaussBlurH = BuildPassPixelShader("CustomGaussBlurH", LinearDeclarations, edge + GaussianFunctions,
                                       GaussianMain(false), linear);
    FGaussBlurV = BuildPassPixelShader("CustomGaussBlurV", LinearDeclarations, edge + GaussianFunctions,
                                       GaussianMain(true), linear);
}

TContextShader* TBlurMaterial::ChoosePixelShader() const
{
    if (FBlurType == TPassBlurType::RadialBlur) return FPixelShader;
    // Outside ping-pong mode BlurMode chooses the direction; in ping-pong mode the iteration does:
    // 0 horizontal, 1 vertical, 2 horizontal, and so on. A source of another class gives
    // horizontal.
    bool vertical = FBlurMode == TPassBlurMode::Vertical;
    auto* pass = dynamic_cast<TKorvaneRenderPassBlur*>(FSource ? FSource->OwnerPass() : nullptr);
    if (pass && pass->PingPongMode()) {
        auto* source = dynamic_cast<TBlurMaterialSource*>(FSource);
        vertical = source && source->Iteration() % 2 != 0;
    }
    if (FBlurType == TPassBlurType::FastBlur) return vertical ? FFastBlurV : FFastBlurH;
    return vertical ? FGaussBlurV : FGaussBlurH;
}

float TBlurMaterial::KernelWidth(const TTexture* ATexture) const
{
    // Example: a texture 1024 texels wide with amount 3 gives 341.33, so one tap step is 3 texels;
    // amount 0 or no texture gives 32.
    if (!ATexture || FBlurAmount <= 0) return 32.0f;
    const int size = FBlurMode == TPassBlurMode::Vertical ? ATexture->Height() : ATexture->Width();
    return float(size) / FBlurAmount;
}

void TBlurMaterial::DoApply(TContext3D* AContext)
{
    // The programs are set before the cast, so a context of another class gets the shaders but
    // none of the variables below.
    AContext->SetShaders(FVertexShader, ChoosePixelShader());
    auto* context = TKorvaneContext::Cast(AContext);
    if (!context) return;
    TTexture* texture = ResolveInputTexture(AContext);
    // Outside design mode a missing input throws; in design mode slot 0 receives null.
    if (!texture && !Designing(FSource)) throw Exception("blur pass - input texture empty");
    FTextures[0].Texture = texture;
    ApplyPassVariables(AContext);
    context->SetShaderVariable("Exposure", {TVector3D(FExposure, 0, 0, 0)});
    if (FBlurType == TPassBlurType::RadialBlur) {
        // The radius is four times the amount in texels, turned into texture units. Example:
        // amount 3 on a 1200 x 600 texture gives r = 12 and Radius (0.01, 0.02). A zero size gives
        // 0 rather than dividing.
        const float r = FBlurAmount * 4;
        const bool ownSize = texture && FBlurAmount > 0;
        const float w = float(ownSize ? texture->Width() : AContext->Width());
        const float h = float(ownSize ? texture->Height() : AContext->Height());
        context->SetShaderVariable("Radius", {TVector3D(w > 0 ? r / w : 0, h > 0 ? r / h : 0, 0, 0)});
    } else {
        context->SetShaderVariable("Width", {TVector3D(KernelWidth(texture), 0, 0, 0)});
    }
}

// ---------------------------------------------------------------------------
// TBlurMaterialSource

TBlurMaterialSource::TBlurMaterialSource(TKorvaneRenderPassController* AOwnerPass)
    : TKorvaneRenderPassMaterialSource(AOwnerPass)
{
    // The lambda captures this, so the id is kept for BeforeDestruction to unsubscribe before the
    // source is destroyed.
    FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
        [this](TObject*, const TMessageBase&) { DoPassesChanged(); });
}

void TBlurMaterialSource::BeforeDestruction()
{
    if (FContextResetOvrId) TMessageManager::DefaultManager().Unsubscribe(FContextResetOvrId);
    FContextResetOvrId = 0;
    TKorvaneRenderPassMaterialSource::BeforeDestruction();
}

TMaterial* TBlurMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return new TBlurMaterial(this);
}

void TBlurMaterialSource::DoPassesChanged()
{
    if (FInputPass) BlurMaterial()->SetInputTexture(FInputPass->GetOutputTexture());
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassBlur

void TKorvaneRenderPassBlur::InitDefaults()
{
    // The source is created here because every kernel accessor goes through FSource. One iteration
    // matches the radial kernel declared as default.
    TKorvaneRenderPassController::InitDefaults();
    InitRectPassDefaults();
    FShader = CreateShader();
    Iterations = 1;
    FPingPongMode = true;
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassBlur::CreateShader()
{
    if (!FSource) FSource.reset(new TBlurMaterialSource(this));
    return FSource.get();
}

void TKorvaneRenderPassBlur::BeforeDestruction()
{
    TKorvaneRenderPassController::BeforeDestruction();
    // FShader points to the source, so it is cleared before the source is freed.
    FShader = nullptr;
    FSource.reset();
}

void TKorvaneRenderPassBlur::CreateRenderer()
{
    FRendererFlags = AllRendererFlags;
    TKorvaneRenderPassController::CreateRenderer();
}

void TKorvaneRenderPassBlur::SetBlurType(TPassBlurType AValue)
{
    BlurMaterial()->SetBlurType(AValue);
    // While loading, iterations already read stay: a form storing Iterations 4 before BlurType
    // FastBlur keeps 4. Otherwise FastBlur and GaussianBlur get 2 and RadialBlur gets 1.
    if (ComponentState().Contains(csLoading) && FIterationsRead) return;
    Iterations = AValue == TPassBlurType::RadialBlur ? 1 : 2;
}

void TKorvaneRenderPassBlur::SetIterations(int AValue)
{
    // While a form is read the kernel may still follow: Loaded applies the rule.
    if (ComponentState().Contains(csLoading)) {
        Iterations = AValue;
        FIterationsRead = true;
        return;
    }
    // Example: SetIterations(5) with the radial kernel gives 1; with FastBlur it gives 5.
    Iterations = BlurType() == TPassBlurType::RadialBlur ? 1 : AValue;
}

void TKorvaneRenderPassBlur::Loaded()
{
    // Cleared first so that kernel changes after loading set the iterations again. A radial kernel
    // read during loading is then held to one iteration.
    FIterationsRead = false;
    TKorvaneRenderPassController::Loaded();
    if (FSource && BlurType() == TPassBlurType::RadialBlur) Iterations = 1;
}

TTexture* TKorvaneRenderPassBlur::GetFinalOutputTexture()
{
    if (FPingPongMode && FRenderer) {
        TKorvaneTextureBitmap* bitmap = FRenderer->CompositeTexture();
        return bitmap ? bitmap->Texture() : nullptr;
    }
    return GetOutputTexture();
}

void TKorvaneRenderPassBlur::BeginSetup(int ACount, TRenderPass* APass)
{
    TKorvaneRenderPassController::BeginSetup(ACount, APass);
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    if (!context || !FSource) return;
    context->SetMemoryBarrierBits(AllMemoryBarrierFlags());
    context->SetContextStates(
        {TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csColorWriteOn, TContextState::csFrontFace});
    if (TCamera* camera = FViewport ? FViewport->GetViewportCurrentCamera() : nullptr) {
        context->SetCameraMatrix(camera->CameraMatrix());
        context->SetCameraAngleOfView(camera->AngleOfView());
    }
    // Written before the ping-pong handling and the draw, so ChoosePixelShader sees this
    // iteration's parity.
    FSource->SetIteration(ACount);
    if (!FPingPongMode) return;
    TBlurMaterial* material = BlurMaterial();
    // An even iteration blurs the base input, the odd one after it blurs that
    // result again (the other direction). The even one draws into a scratch
    // target that the odd one reads, so that no draw samples its own target;
    // every odd iteration, and an even one that ends the run, draws into the
    // composite texture.
    if (ACount % 2 != 0) {
        material->SetInputTexture(PingPongTexture());
        AttachIterationTarget(true);
        return;
    }
    // The first even iteration remembers the material's input as the base; later even ones restore
    // it after odd ones replaced it. Example with three iterations: 0 blurs the base into the
    // scratch target, 1 blurs that into the composite, and 2, being last, blurs the base into the
    // composite.
    if (FBaseTexture) material->SetInputTexture(FBaseTexture);
    else FBaseTexture = material->InputTexture();
    AttachIterationTarget(ACount == RunIterations() - 1);
    if (TFrameBufferObject* fbo = FRenderer->DefaultFrameBuf())
        fbo->Clear(TRenderTarget::Color_0, TAlphaColorF(0, 0, 0, 0), 1.0f, 0, true);
}

void TKorvaneRenderPassBlur::EndSetup(int ACount, TRenderPass* APass)
{
    // The states set in BeginSetup are replaced by a set without the colour-write state before the
    // base EndSetup runs.
    if (TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr)
        context->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csFrontFace});
    TKorvaneRenderPassController::EndSetup(ACount, APass);
}

} // namespace korvane
