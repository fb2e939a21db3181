/*
 * Builds and feeds the full-screen global-illumination pass over the G-buffer.
 * TKorvaneRenderPassGlobalIllum owns one TGlobalIllumMaterialSource, created lazily by
 * CreateShader, and its material assembles the pixel shader from the GLSL fragments below. Each
 * frame, BeginSetup sets screen-pass states, and the material's DoApply fills the uniform block
 * from the context, the enabled lights and the linked voxelize pass before pushing it. The
 * voxelize pass is held through a free notification, so that freeing it clears the link.
 */
#include "Korvane.Controller.Passes.GlobalIllumination.h"

#include <algorithm>

#include "Korvane.Context.Shader.h"
#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Korvane.Controller.Passes.Voxelize.h"
#include "Platform.ClassRegistry.h"
#include "Platform.SysUtils.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TGlobalIllumMaterial, "Korvane.Controller.Passes.GlobalIllumination")
KORVANE_IMPLEMENT_CLASS(TGlobalIllumMaterialSource, "Korvane.Controller.Passes.GlobalIllumination")
TClass TKorvaneRenderPassGlobalIllum::StaticClass()
{
    using T = TKorvaneRenderPassGlobalIllum;
    // The class info is a function-local static, so it is built once, on the first call, and every
    // later call returns the same pointer.
    static const TPassClassInfo<T> info("Korvane.Controller.Passes.GlobalIllumination", [](auto& c) {
        // A post pass that draws a screen rectangle into its frame buffer.
        DeclarePassDefaults(c, {TRenderPassType::Post, TRenderPassMethod::RectToFBO});
        // The getter widens the stored voxelize pointer to the controller type the property
        // declares; the setter takes any controller and keeps it only if it is a voxelize pass.
        c.Property(
            "VoxelGeometry", [](const T& o) -> TKorvaneRenderPassController* { return o.VoxelGeometry(); },
            &T::SetVoxelGeometry);
        // The G-buffer's targets: handed over at run time, never stored.
        const auto never = [](const T&) { return false; };
        c.Property("Position", &T::PositionTexture, &T::SetPositionTexture, TValue(), never);
        c.Property("Normals", &T::NormalsTexture, &T::SetNormalsTexture, TValue(), never);
        // Matches the 0.4 the material's constructor sets, so a value left at its default is not
        // streamed.
        c.Property("ShadowStrength", &T::ShadowStrength, &T::SetShadowStrength, TValue::From(0.4f));
        // At 0 the shader traces no reflection cone at all; it needs more than 0.0001.
        c.Property("ReflectionStrength", &T::ReflectionStrength, &T::SetReflectionStrength, TValue::From(0.0f));
    });
    return &info;
}
KORVANE_IMPLEMENT_PASS_CLASS(TKorvaneRenderPassEmbeddedGlobalIllum, "Korvane.Controller.Passes.GlobalIllumination")

namespace {

// The sampler order is the texture-unit order; the volume comes third.
enum : size_t { GIPositionSlot, GINormalsSlot };

// Member order and types must match TGlobalIllumShaderData, whose static_asserts pin the offsets.
// The int _GlobalIllum fills the fourth slot after the vec3 _VoxelCenter (144 + 12 = 156).
// MAX_LIGHTS and the Light struct come from the declarations DoInitialize puts in front.
const char* const GlobalIllumBlock = R"(
layout(binding = 0, std140) uniform GlobalIllumShaderData {
    mat4 _ViewMatrix;
    mat4 _ProjMatrix;
    vec4 _CanvasSize;
    vec3 _VoxelCenter;
    int _GlobalIllum;
    int _VoxelSize;
    float _ShadowStrength;
    float _Reflection;
    int _NumberOfLights;
    Light _Lights[MAX_LIGHTS];
};

uniform sampler3D _VoxelGeometry;
)";

// The eight levels of the volume, as the voxelize pass writes them: level i
// covers the cube of half-size SCALINGS[i] around the voxel centre and lies
// in the i-th eighth of the texture's depth.
const char* const VoxelFunctions = R"(
const int VOXEL_LEVEL_HARDCAP = 7;
const vec3 VOXEL_SIZE = vec3(1.0, 1.0, 1.0 / 8.0);
const float SCALINGS[8] = float[8](2.0, 4.0, 8.0, 16.0, 32.0, 48.0, 64.0, 128.0);

bool isInsideOfVoxel(vec3 p)
{
    return abs(p.x) < 1.0 && abs(p.y) < 1.0 && abs(p.z) < 1.0;
}

vec3 scaleAndBias(vec3 location, int level)
{
    return (location / SCALINGS[level] + vec3(1.0)) * 0.5;
}

int getLevelOfDetail(vec3 p)
{
    float d = length(p);
    if (d > 64.0) return 7;
    if (d > 48.0) return 6;
    if (d > 32.0) return 5;
    if (d > 16.0) return 4;
    if (d > 8.0) return 3;
    if (d > 4.0) return 2;
    if (d > 2.0) return 1;
    return 0;
}

vec4 getVoxelDiffuse(int level, vec3 location)
{
    return texture(_VoxelGeometry, location * VOXEL_SIZE + vec3(0.0, 0.0, VOXEL_SIZE.z * float(level)));
}

float getVoxel(int level, vec3 location)
{
    return getVoxelDiffuse(level, location).a;
}

// Half a voxel of the level, at least AMinimum.
float voxelStep(int level, float AMinimum)
{
    return max(AMinimum, SCALINGS[level] / float(max(_VoxelSize, 1)));
}

// The level and the volume coordinates of the sample at dist along a cone
// (origin relative to the voxel centre); false once it has left the volume.
bool locateConeSample(vec3 origin, vec3 direction, float dist, out int level, out vec3 voxel)
{
    vec3 l_Pos = origin + direction * dist;
    level = getLevelOfDetail(l_Pos);
    voxel = scaleAndBias(l_Pos, level);
    return isInsideOfVoxel(voxel);
}

float traceShadowCone(vec3 origin, vec3 direction, float maxDistance)
{
    direction = normalize(direction);
    const float SHADOW_FACTOR = 8.0;
    float l_Occlusion = 0.0;
    float l_Distance = 0.1;
    float l_MaxDistance = min(SCALINGS[VOXEL_LEVEL_HARDCAP], maxDistance);
    origin -= _VoxelCenter;
    float l_Diameter = tan(0.75 * 0.5);
    while (l_Distance < l_MaxDistance && l_Occlusion < 0.95) {
        int l_Level;
        vec3 l_Voxel;
        if (!locateConeSample(origin, direction, l_Distance, l_Level, l_Voxel))
            break;
        float l_Alpha = getVoxel(l_Level, l_Voxel) * smoothstep(0.0, l_MaxDistance, sqrt(l_Distance) * SHADOW_FACTOR);
        l_Occlusion += (1.0 - l_Occlusion) * l_Alpha;
        float l_Step = voxelStep(l_Level, 0.015);
        l_Distance += max(l_Step, l_Step * l_Distance * l_Diameter);
    }
    return l_Occlusion * _ShadowStrength;
}

vec3 traceReflectionCone(vec3 origin, vec3 direction)
{
    direction = normalize(direction);
    const float REFLECTION_FACTOR = 4.0;
    float l_MaxDistance = SCALINGS[VOXEL_LEVEL_HARDCAP];
    vec3 l_Color = vec3(0.0);
    float l_Alpha = 0.0;
    float l_Distance = 0.1;
    origin -= _VoxelCenter;
    float l_Diameter = tan(0.65 * 0.5);
    while (l_Distance < l_MaxDistance && l_Alpha < 1.0) {
        int l_Level;
        vec3 l_Voxel;
        if (!locateConeSample(origin, direction, l_Distance, l_Level, l_Voxel))
            break;
        vec4 l_Sample = getVoxelDiffuse(l_Level, l_Voxel) *
                        smoothstep(0.0, l_MaxDistance, sqrt(l_Distance) * REFLECTION_FACTOR);
        l_Color += l_Sample.rgb;
        l_Alpha += l_Sample.a;
        float l_Step = voxelStep(l_Level, 0.025);
        l_Distance += max(l_Step, l_Step * 0.5 * l_Distance * l_Diameter);
    }
    return clamp(l_Color, 0.0, 1.0);
}
)";

// Screen-space light shafts: from the pixel, 100 samples step towards the light, each weighted by
// decay raised to the sample index (decay 0.9 leaves about 0.35 after ten samples). The sum is
// greyed and inverted against the exposure. Intensity below 0.0001 skips the march. A point light
// behind the clip plane's w of zero gives the pixel's own UV, and so a zero step.
const char* const ScatteringFunctions = R"(
vec3 desaturate(vec3 color, float factor)
{
    vec3 l_Grey = vec3(dot(vec3(0.299, 0.587, 0.114), color));
    return mix(color, l_Grey, factor);
}

vec2 computeScreenPos(vec3 worldPos)
{
    vec4 l_Clip = _ProjMatrix * _ViewMatrix * vec4(worldPos, 1.0);
    if (abs(l_Clip.w) < 0.000001)
        return TEX0.xy;
    vec3 l_Ndc = l_Clip.xyz / l_Clip.w;
    return clamp(l_Ndc.xy * 0.5 + 0.5, 0.0, 1.0);
}

vec2 computeLightScreenDir(Light light, vec4 fragDir)
{
    if (light._LightType == 1)
        return TEX0.xy - computeScreenPos(light._Position.xyz);
    return (_ProjMatrix * _ViewMatrix * vec4(-fragDir.xyz, 0.0)).xy;
}

vec3 lightScattering(Light light, vec4 dir, float dist, float attenuation)
{
    const int NUM_SAMPLES = 100;
    const float WEIGHT = 5.56;
    float l_Intensity = light._Scattering.x;
    float l_Exposure = light._Scattering.y;
    float l_Decay = light._Scattering.z;
    float l_Density = light._Scattering.w;
    if (l_Intensity < 0.0001)
        return vec3(0.0);
    vec2 l_Step = computeLightScreenDir(light, dir) * (1.0 / float(NUM_SAMPLES) * l_Density);
    vec2 l_Uv = TEX0.xy;
    float l_CurrentDecay = 1.0;
    vec3 l_Sum = vec3(0.0);
    for (int i = 0; i < NUM_SAMPLES; ++i) {
        l_Uv -= l_Step;
        l_Sum += abs(tex2D(_NormalsTexture, l_Uv).rgb) * l_CurrentDecay * WEIGHT;
        l_CurrentDecay *= l_Decay;
    }
    vec3 l_Out = vec3(1.0) - desaturate(l_Sum, 1.0) * l_Exposure;
    return l_Out * light._Diffuse.rgb * light._Intensity * attenuation * l_Intensity;
}
)";

// Cones are traced only from pixels that hold a surface (a normal) and only
// while a voxel volume is bound: without one the sampler reads nothing
// meaningful.
const char* const GlobalIllumMain = R"(
void main()
{
    vec4 l_Color = vec4(0.0);
    vec3 l_Position = tex2D(_PositionTexture, TEX0.xy).xyz;
    vec3 l_Normal = tex2D(_NormalsTexture, TEX0.xy).xyz;
    bool l_Trace = _GlobalIllum > 0 && dot(l_Normal, l_Normal) > 0.0;
    if (l_Trace && _Reflection > 0.0001)
        l_Color.rgb += traceReflectionCone(l_Position, l_Normal) * _Reflection;
    float l_Shadow = 0.0;
    vec3 l_Scattering = vec3(0.0);
    int l_Count = min(_NumberOfLights, MAX_LIGHTS);
    for (int i = 0; i < l_Count; ++i) {
        vec4 l_Dir;
        vec3 l_Half;
        float l_Distance = GetLightDir(_Lights[i], l_Position, l_Dir, l_Half);
        float l_Attenuation = getAttenuation(_Lights[i], l_Distance, l_Half);
        if (l_Trace)
            l_Shadow += traceShadowCone(l_Position, l_Dir.xyz, l_Distance);
        l_Scattering += lightScattering(_Lights[i], l_Dir, l_Distance, l_Attenuation);
    }
    l_Color.rgb += l_Scattering;
    l_Color.a = clamp(l_Shadow * 0.4, 0.0, 1.0);
    o_FragColor = l_Color;
}
)";

} // namespace

// ---------------------------------------------------------------------------
// TGlobalIllumMaterial

TGlobalIllumMaterial::TGlobalIllumMaterial(TKorvaneRenderPassMaterialSource* ASource)
    : TKorvaneRenderPassMaterial(ASource)
{
    // Kept equal to the property default of 0.4 declared in StaticClass.
    FShaderData.ShadowStrength = 0.4f;
    // The order fixes the slots: GIPositionSlot is 0 and GINormalsSlot is 1, which is how DoApply
    // indexes them.
    FTextures = {{"PositionTexture"}, {"NormalsTexture"}};
}

// DoChange tells the material's listener; the texture is not owned and is only bound in DoApply.
void TGlobalIllumMaterial::SetPositionTexture(TTexture* AValue)
{
    FPositionTexture = AValue;
    DoChange();
}

void TGlobalIllumMaterial::SetNormalsTexture(TTexture* AValue)
{
    FNormalsTexture = AValue;
    DoChange();
}

// The textures are borrowed, so the pointers are only dropped, before the base class tears down.
void TGlobalIllumMaterial::BeforeDestruction()
{
    FPositionTexture = nullptr;
    FNormalsTexture = nullptr;
    TKorvaneRenderPassMaterial::BeforeDestruction();
}

// The order of the pieces matters: MAX_LIGHTS must be defined before PassLightStruct and the block
// use it. PassLightFunctions, which supplies GetLightDir and getAttenuation for main, comes before
// the voxel and scattering code. The volume is declared as an extra texture variable so DoApply
// can bind it by the name "VoxelGeometry".
void TGlobalIllumMaterial::DoInitialize()
{
    BuildPassVertexShader("global.illum");
    const std::string declarations = std::string("\n#define MAX_LIGHTS 8\n") + PassLightStruct + GlobalIllumBlock;
    const std::string functions = std::string(PassLightFunctions) + VoxelFunctions + ScatteringFunctions;
    FPixelShader =
        BuildPassPixelShader("global.illum", declarations, functions, GlobalIllumMain,
                             {TContextShaderVariable::Create("VoxelGeometry", TContextShaderVariableKind::Texture, 3, 0)});
}

// The uniform block is registered by pointer and pushed at the end, so the fields filled after the
// registration still reach the shader.
void TGlobalIllumMaterial::DoApply(TContext3D* AContext)
{
    auto* context = TKorvaneContext::Cast(AContext);
    // Only a framework context can take SetShaderVariable and the pass block.
    if (!context) throw EInvalidCast();
    TCustomMaterial::DoApply(AContext);
    TShaderProgram* program = RegisterPassBlock(BlockName, &FShaderData, sizeof(FShaderData));
    TKorvaneRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    // Without an owner pass the block is registered but neither filled nor pushed.
    if (!pass) return;

    // The count is capped at MaxLights; the shader caps again with min(_NumberOfLights,
    // MAX_LIGHTS).
    FShaderData.NumberOfLights =
        CollectEnabledLights(context, FShaderData.Lights, TGlobalIllumShaderData::MaxLights);

    FShaderData.CanvasSize = TVector3D(float(context->Width()), float(context->Height()), 0, 0);
    // The textures are assigned before ApplyPassVariables so that it binds the current G-buffer
    // targets.
    FTextures[GIPositionSlot].Texture = FPositionTexture;
    FTextures[GINormalsSlot].Texture = FNormalsTexture;
    ApplyPassVariables(AContext);

    // dynamic_cast also accepts TKorvaneRenderPassEmbeddedGlobalIllum. Any other owner yields no
    // voxelize pass, so there is no tracing.
    auto* gi = dynamic_cast<TKorvaneRenderPassGlobalIllum*>(pass);
    TKorvaneRenderPassVoxelize* voxelize = gi ? gi->VoxelGeometry() : nullptr;
    TTexture* volume = voxelize ? voxelize->GetTexture3D() : nullptr;
    // A linked voxelize pass that has no 3D texture yet is treated as no volume.
    if (voxelize && volume) {
        FShaderData.GlobalIllum = 1;
        context->SetShaderVariable("VoxelGeometry", volume);
        FShaderData.VoxelCenter = voxelize->VoxelCenter();
        FShaderData.VoxelSize = voxelize->VoxelSize();
        // In this case the view matrix is the voxelize pass's, and the scattering code projects
        // light positions with it.
        FShaderData.ViewMatrix = voxelize->GetViewMatrix();
        FShaderData.ProjMatrix = context->CurrentProjectionMatrix();
    } else {
        // With 0, main traces no cones. VoxelSize keeps its last value, which only the tracing
        // code reads.
        FShaderData.GlobalIllum = 0;
        FShaderData.ViewMatrix = context->CurrentCameraMatrix();
        FShaderData.ProjMatrix = context->CurrentProjectionMatrix();
        FShaderData.VoxelCenter = TPoint3D(0, 0, 0);
    }
    // A null program from RegisterPassBlock skips the push.
    if (program) program->PushUniformBuffers();
}

// ---------------------------------------------------------------------------
// TGlobalIllumMaterialSource

TMaterial* TGlobalIllumMaterialSource::CreateMaterial()
{
    // The flag records that the source has handed out a material.
    FHasMaterial = true;
    return new TGlobalIllumMaterial(this);
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassGlobalIllum

void TKorvaneRenderPassGlobalIllum::InitDefaults()
{
    // The base and rect-pass defaults come first, so the blending cleared next and the shader
    // source override them.
    TKorvaneRenderPassController::InitDefaults();
    InitRectPassDefaults();
    // The illumination replaces, it does not add: blending stays off everywhere.
    Blendings = {};
    FShader = CreateShader();
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassGlobalIllum::CreateShader()
{
    // Lazy, so a pass has at most one source, however often CreateShader is called.
    if (!FSource) FSource.reset(new TGlobalIllumMaterialSource(this));
    return FSource.get();
}

void TKorvaneRenderPassGlobalIllum::BeforeDestruction()
{
    // Passing nullptr drops the free notification on the voxelize pass before the base teardown.
    SetVoxelGeometry(nullptr);
    TKorvaneRenderPassController::BeforeDestruction();
    FShader = nullptr;
    FSource.reset();
}

TGlobalIllumMaterial* TKorvaneRenderPassGlobalIllum::GlobalIllumMaterial() const
{
    // Assumes FSource exists, which CreateShader, called from InitDefaults, guarantees; every
    // texture and strength accessor goes through this.
    return FSource->GlobalIllumMaterial();
}

void TKorvaneRenderPassGlobalIllum::SetVoxelGeometry(TKorvaneRenderPassController* AValue)
{
    // A controller that is not a voxelize pass casts to nullptr and so unlinks the current one.
    auto* voxelize = dynamic_cast<TKorvaneRenderPassVoxelize*>(AValue);
    // Re-setting the same pass returns here, so the notification is never registered twice.
    if (voxelize == FVoxelGeometryPass) return;
    if (FVoxelGeometryPass) FVoxelGeometryPass->RemoveFreeNotification(this);
    FVoxelGeometryPass = voxelize;
    if (FVoxelGeometryPass) FVoxelGeometryPass->FreeNotification(this);
}

void TKorvaneRenderPassGlobalIllum::Notification(TComponent* AComponent, TOperation Operation)
{
    TKorvaneRenderPassController::Notification(AComponent, Operation);
    // The voxelize pass is being freed, so the link is cleared without calling
    // RemoveFreeNotification on it.
    if (Operation == opRemove && AComponent && AComponent == FVoxelGeometryPass) FVoxelGeometryPass = nullptr;
}

void TKorvaneRenderPassGlobalIllum::CreateRenderer()
{
    // The flags must be set before the base creates the renderer.
    FRendererFlags = AllRendererFlags;
    TKorvaneRenderPassController::CreateRenderer();
}

void TKorvaneRenderPassGlobalIllum::BeginSetup(int ACount, TRenderPass* APass)
{
    TKorvaneRenderPassController::BeginSetup(ACount, APass);
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    // Without a renderer or a framework context, nothing beyond the base setup happens.
    if (!context) return;
    context->SetContextStates({TContextState::cs2DScene, TContextState::csZTestOff, TContextState::csZWriteOff,
                               TContextState::csAlphaBlendOff, TContextState::csStencilOff,
                               TContextState::csScissorOff, TContextState::csFrontFace});
    // After the states, so the frame starts with them in place.
    BeginRectPassFrame(context);
}

} // namespace korvane
