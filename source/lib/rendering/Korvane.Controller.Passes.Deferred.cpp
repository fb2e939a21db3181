/*
 * Combines G-buffer textures into one opaque colour per pixel in a full-screen rectangle pass. The
 * pass owns a TDeferredCompositeMaterialSource, which creates the TDeferredCompositeMaterial. The
 * pass's setters forward textures, saturation and emissive blur to that material. On each apply,
 * the material fills the std140 block "CompositeShaderData" with the enabled lights and the
 * global-illumination state, binds the textures in slot order and pushes the block. The optional
 * global-illumination pass is watched through free notification, so the pass drops it when that
 * component is destroyed.
 */
#include "Korvane.Controller.Passes.Deferred.h"

#include <algorithm>

#include "Korvane.Context.Shader.h"
#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Korvane.Controller.Passes.GlobalIllumBlur.h"
#include "Korvane.Controller.Passes.Voxelize.h"
#include "Platform.ClassRegistry.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TDeferredCompositeMaterial, "Korvane.Controller.Passes.Deferred")
KORVANE_IMPLEMENT_CLASS(TDeferredCompositeMaterialSource, "Korvane.Controller.Passes.Deferred")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassDeferredComposite, "Korvane.Controller.Passes.Deferred")

namespace {

// The sampler order is the texture-unit order.
enum : size_t { AlbedoSlot, TranslucentAlbedoSlot, AlphaSlot, PositionSlot, NormalsSlot, EmissiveSlot, GISlot };

// The block comes after the light structure the passes share (PassLightStruct).
const char* const CompositeBlock = R"(
#define MAX_LIGHTS 8

layout(std140, binding = 0) uniform CompositeShaderData {
    vec3 _VoxelCenter;
    int _GlobalIllum;
    vec3 _Saturation;
    int _EmissiveBlur;
    int _VoxelSize;
    float _ShadowLimit;
    float _Reflection;
    int _NumberOfLights;
    Light _Lights[MAX_LIGHTS];
};
)";

// W is a luminance weighting; saturate mixes between grey and the colour, so s = 0 gives grey and
// s = 1 leaves the colour unchanged. A saturation at or below 0.001 skips the mix, which keeps the
// colour rather than turning it grey.
const char* const CompositeFunctions = R"(
const vec3 W = vec3(0.2125, 0.7154, 0.0721);

vec3 saturate(vec3 c, vec3 w, float s)
{
    return mix(vec3(dot(c, w)), c, s);
}

vec3 mergeRenderingChannels(vec2 uv)
{
    vec4 l_Accum = tex2D(_TranslucentAlbedoTexture, uv);
    float l_Weight = l_Accum.a;
    vec3 l_ColorNT = tex2D(_AlbedoTexture, uv).rgb;
    if (_Saturation.x > 0.001)
        l_ColorNT = saturate(l_ColorNT, W, _Saturation.x);
    if (l_Weight <= 0.00000001)
        return l_ColorNT;
    float l_Alpha = tex2D(_AlphaTexture, uv).r;
    vec3 l_Color = l_Accum.rgb / l_Weight;
    if (_Saturation.y > 0.001)
        l_Color = saturate(l_Color, W, _Saturation.y);
    l_ColorNT = l_ColorNT * (1.0 - l_Alpha) + l_Color * l_Alpha;
    if (_Saturation.z > 0.001)
        l_ColorNT = saturate(l_ColorNT, W, _Saturation.z);
    return l_ColorNT;
}
)";

// The translucent colour is the accumulated rgb divided by the accumulated weight. For example, an
// accumulation of (0.6, 0.3, 0, 2) gives (0.3, 0.15, 0); with alpha 0.5 over a white opaque albedo
// the merge is (0.65, 0.575, 0.5). Global-illumination occlusion a scales the result by 1 - a, but
// never below _ShadowLimit.
const char* const CompositeMain = R"(
void main()
{
    vec3 l_Merged = mergeRenderingChannels(TEX0.xy);
    if (_EmissiveBlur > 0)
        l_Merged += tex2D(_EmissiveTexture, TEX0.xy).rgb;
    if (_GlobalIllum > 0) {
        vec4 l_GIClr = tex2D(_GlobalIllumination, TEX0.xy);
        l_Merged += l_GIClr.rgb * _Reflection;
        l_Merged *= clamp(1.0 - l_GIClr.a, _ShadowLimit, 1.0);
    }
    o_FragColor = vec4(l_Merged, 1.0);
}
)";

} // namespace

// ---------------------------------------------------------------------------
// TDeferredCompositeMaterial

TDeferredCompositeMaterial::TDeferredCompositeMaterial(TKorvaneRenderPassMaterialSource* ASource)
    : TKorvaneRenderPassMaterial(ASource)
{
    // With this default, a fully occluded pixel (a = 1) keeps 10% of its colour, and indirect
    // light is added at full weight.
    FShaderData.ShadowLimit = 0.1f;
    FShaderData.Reflection = 1.0f;
    // Sampler names in the same order as the slot enum; the Texture members are filled on each
    // apply.
    FTextures = {{"AlbedoTexture"},  {"TranslucentAlbedoTexture"}, {"AlphaTexture"},      {"PositionTexture"},
                 {"NormalsTexture"}, {"EmissiveTexture"},          {"GlobalIllumination"}};
}

void TDeferredCompositeMaterial::SetAlbedoTexture(TTexture* AValue)
{
    FAlbedoTexture = AValue;
    // Each setter notifies the material's change listener after storing the texture.
    DoChange();
}

void TDeferredCompositeMaterial::SetTranslucentAlbedoTexture(TTexture* AValue)
{
    FTranslucentAlbedoTexture = AValue;
    DoChange();
}

void TDeferredCompositeMaterial::SetAlphaTexture(TTexture* AValue)
{
    FAlphaTexture = AValue;
    DoChange();
}

void TDeferredCompositeMaterial::SetPositionTexture(TTexture* AValue)
{
    FPositionTexture = AValue;
    DoChange();
}

void TDeferredCompositeMaterial::SetNormalsTexture(TTexture* AValue)
{
    FNormalsTexture = AValue;
    DoChange();
}

void TDeferredCompositeMaterial::SetEmissiveTexture(TTexture* AValue)
{
    FEmissiveTexture = AValue;
    DoChange();
}

void TDeferredCompositeMaterial::DoInitialize()
{
    // The block text follows PassLightStruct because the block's Light array needs that structure
    // declared first.
    BuildPassShaders("deferred.composite", std::string(PassLightStruct) + CompositeBlock, CompositeFunctions,
                     CompositeMain);
}

void TDeferredCompositeMaterial::DoApply(TContext3D* AContext)
{
    auto* context = TKorvaneContext::Cast(AContext);
    // The base apply runs first; a context that is not a Korvane context stops here, with nothing
    // of this block filled.
    TCustomMaterial::DoApply(AContext);
    if (!context) return;
    // The program gets the block's address before the fields are written; the buffers are pushed
    // only at the end, so the push carries this frame's values.
    TShaderProgram* program = RegisterPassBlock(BlockName, &FShaderData, sizeof(FShaderData));
    TKorvaneRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    // Without an owner pass, the lights and textures are not updated and the block is not pushed.
    if (!pass) return;

    // At most MaxLights (8) enabled lights are copied; NumberOfLights holds the count actually
    // copied.
    FShaderData.NumberOfLights = CollectEnabledLights(context, FShaderData.Lights, TCompositeShaderData::MaxLights);

    FTextures[AlbedoSlot].Texture = FAlbedoTexture;
    FTextures[TranslucentAlbedoSlot].Texture = FTranslucentAlbedoTexture;
    FTextures[AlphaSlot].Texture = FAlphaTexture;
    FTextures[PositionSlot].Texture = FPositionTexture;
    FTextures[NormalsSlot].Texture = FNormalsTexture;
    FTextures[EmissiveSlot].Texture = FEmissiveTexture;
    // Cleared each time, so a global-illumination pass that was removed leaves no stale texture.
    FTextures[GISlot].Texture = nullptr;
    auto* composite = dynamic_cast<TKorvaneRenderPassDeferredComposite*>(pass);
    if (TKorvaneRenderPassController* gi = composite ? composite->GlobalIllumPass() : nullptr) {
        FShaderData.GlobalIllum = 1;
        auto* blur = dynamic_cast<TKorvaneRenderPassGlobalIllumBlur*>(gi);
        // A blur pass supplies its final blurred output; any other pass supplies its plain output
        // texture.
        FTextures[GISlot].Texture = blur ? blur->GetFinalOutputTexture() : gi->GetOutputTexture();
    } else {
        // VoxelCenter is reset only on this branch; while global illumination runs, it keeps
        // whatever was stored before.
        FShaderData.VoxelCenter = TPoint3D(0, 0, 0);
        FShaderData.GlobalIllum = 0;
    }
    ApplyPassVariables(AContext);
    // The block is pushed only if RegisterPassBlock returned a program.
    if (program) program->PushUniformBuffers();
}

// ---------------------------------------------------------------------------
// TDeferredCompositeMaterialSource

TMaterial* TDeferredCompositeMaterialSource::CreateMaterial()
{
    // The flag is set before the material is built, so the source records that it holds one.
    FHasMaterial = true;
    return new TDeferredCompositeMaterial(this);
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassDeferredComposite

void TKorvaneRenderPassDeferredComposite::InitDefaults()
{
    TKorvaneRenderPassController::InitDefaults();
    InitRectPassDefaults();
    // Builds the material source after the base and rectangle defaults, which makes
    // CompositeMaterial usable.
    FShader = CreateShader();
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassDeferredComposite::CreateShader()
{
    if (!FSource) FSource.reset(new TDeferredCompositeMaterialSource(this));
    return FSource.get();
}

void TKorvaneRenderPassDeferredComposite::BeforeDestruction()
{
    TKorvaneRenderPassController::BeforeDestruction();
    // FShader points into FSource, so it is cleared before the source is freed.
    FShader = nullptr;
    FSource.reset();
}

TDeferredCompositeMaterial* TKorvaneRenderPassDeferredComposite::CompositeMaterial() const
{
    return FSource->CompositeMaterial();
}

void TKorvaneRenderPassDeferredComposite::SetEmissiveBlur(int AValue)
{
    // Clamps out-of-range values, so 20 becomes 15 and -3 becomes 0.
    CompositeMaterial()->SetEmissiveBlur(std::clamp(AValue, 0, 15));
}

void TKorvaneRenderPassDeferredComposite::SetGlobalIllumPass(TKorvaneRenderPassController* AValue)
{
    // Returning early on the same pass avoids removing and re-adding the same notification.
    if (AValue == FGlobalIllumPass) return;
    // Unhooks the old pass, so its later destruction no longer notifies this one.
    if (FGlobalIllumPass) FGlobalIllumPass->RemoveFreeNotification(this);
    FGlobalIllumPass = AValue;
    if (FGlobalIllumPass) FGlobalIllumPass->FreeNotification(this);
}

void TKorvaneRenderPassDeferredComposite::Notification(TComponent* AComponent, TOperation Operation)
{
    TKorvaneRenderPassController::Notification(AComponent, Operation);
    // Drops the pointer when the watched pass is removed, so DoApply never reads a freed pass.
    if (Operation == opRemove && AComponent && AComponent == FGlobalIllumPass) FGlobalIllumPass = nullptr;
}

// Creates no renderer and marks the pass as not owning one.
void TKorvaneRenderPassDeferredComposite::CreateRenderer() { FOwnsRenderer = false; }

void TKorvaneRenderPassDeferredComposite::BeginSetup(int ACount, TRenderPass* APass)
{
    TKorvaneRenderPassController::BeginSetup(ACount, APass);
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    if (!context) return;
    // Only runs when the renderer supplies a Korvane context.
    BeginRectPassFrame(context);
}

} // namespace korvane
