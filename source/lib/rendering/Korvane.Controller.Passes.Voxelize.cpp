/*
 * Builds the voxelize pass, its material and its material source, which together fill a 3D RGBA8
 * volume with lit scene colour. Each frame the pass runs eight iterations. BeginSetup picks the
 * level's scene scale and its slab offset, then sets up the matrices. DoApply binds the three GLSL
 * stages, centres the volume in front of the camera, gathers the lights and binds the voxel
 * texture as a writable image. EndRenderPassRendering issues the memory barriers that make those
 * image stores visible. The volume is made in CreateTargetTexture whenever the renderer is made,
 * and SetVoxelSize remakes that renderer.
 */
#include "Korvane.Controller.Passes.Voxelize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "Korvane.Context.Shader.h"
#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Log.h"
#include "Platform.SysUtils.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TVoxelizeMaterial, "Korvane.Controller.Passes.Voxelize")
KORVANE_IMPLEMENT_CLASS(TVoxelizeMaterialSource, "Korvane.Controller.Passes.Voxelize")
TClass TKorvaneRenderPassVoxelize::StaticClass()
{
    using T = TKorvaneRenderPassVoxelize;
    // Published properties: VoxelSize (default 128) goes through SetVoxelSize, so a streamed value
    // is clamped and remakes the renderer. FocalLength (default 10) goes through SetFocalLength
    // into the material.
    static const TPassClassInfo<T> info("Korvane.Controller.Passes.Voxelize", [](auto& c) {
        // The constructor sizes the viewport to the voxel grid and overrides it.
        DeclarePassDefaults(c, {TRenderPassType::Pre, TRenderPassMethod::RenderListToFBO,
                                TRenderPassRenderingProc::ListRendering, Levels, 128, 128, true});
        c.Property("VoxelSize", &T::VoxelSize, &T::SetVoxelSize, TValue::From(int32_t(128)));
        c.Property("FocalLength", &T::FocalLength, &T::SetFocalLength, TValue::From(10.0f));
    });
    return &info;
}
KORVANE_IMPLEMENT_PASS_CLASS(TKorvaneRenderPassEmbeddedVoxelize, "Korvane.Controller.Passes.Voxelize")

namespace {

// Every stage is prefixed with this header; image load/store from a geometry-shader pipeline needs
// GLSL 4.30 here.
const char* const VoxelizeVersionHeader = "#version 430\n\n\n";

// The kind of a 3D image the shader stores into: the context binds it to the
// image unit of the variable's texture unit (and that unit's 3D texture).
constexpr auto ShaderVariableKindImage = static_cast<TContextShaderVariableKind>(9);

// Positions are moved into the level's cube: world position minus the volume centre, divided by
// the level's half-size. For example, a point 3 units from the centre at scale 2 lands at 1.5,
// outside the clip cube, so it is dropped for that level.
const char* const VoxelizeVertexBody = R"(
in vec3 a_Position;
in vec3 a_Normal;
in mat4 a_ModelMatrix;

uniform mat4 _ModelViewProjectionMatrix;
uniform float _SceneScale;
uniform vec3 _VoxelCenter;

out vec3 v_WorldPositionGeom;
out vec3 v_NormalGeom;

void main()
{
    vec4 l_Position = vec4(a_Position, 1.0);
    v_WorldPositionGeom = ((a_ModelMatrix * l_Position).xyz - _VoxelCenter) / _SceneScale;
    v_NormalGeom = mat3(transpose(inverse(a_ModelMatrix))) * a_Normal;
    gl_Position = _ModelViewProjectionMatrix * l_Position;
}
)";

// Each triangle is projected along the axis its face normal follows most, so
// that it covers the most voxels; the level's cube [-1, 1] is the clip volume.
const char* const VoxelizeGeometryBody = R"(
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

in vec3 v_WorldPositionGeom[];
in vec3 v_NormalGeom[];

out vec3 v_WorldPositionFrag;
out vec3 v_NormalFrag;

void main()
{
    vec3 l_P1 = v_WorldPositionGeom[1] - v_WorldPositionGeom[0];
    vec3 l_P2 = v_WorldPositionGeom[2] - v_WorldPositionGeom[0];
    vec3 l_Normal = abs(cross(l_P1, l_P2));
    for (int i = 0; i < 3; ++i) {
        vec3 l_Pos = v_WorldPositionGeom[i];
        v_WorldPositionFrag = l_Pos;
        v_NormalFrag = v_NormalGeom[i];
        if (l_Normal.x >= l_Normal.y && l_Normal.x >= l_Normal.z)
            gl_Position = vec4(l_Pos.zyx, 1.0);
        else if (l_Normal.y >= l_Normal.z)
            gl_Position = vec4(l_Pos.xzy, 1.0);
        else
            gl_Position = vec4(l_Pos.xyz, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
)";

// Only MAX_LIGHTS is read by the code shown; it must match TVoxelizeShaderData::MaxLights (8) so
// that the std140 block layouts agree.
const char* const VoxelizeDefines = R"(
#define MAX_LIGHTS 8
#define DIST_FACTOR 1.1f
#define CONSTANT 1.0f
#define LINEAR 0.0f
#define QUADRATIC 1.0f
)";

} // namespace

// Shared with the global-illumination pass. Its member order and types must keep the std140 layout
// of TKorvaneShaderLight, which is packed into both uniform blocks.
const char* const PassLightStruct = R"(
struct Light {
    int _LightType;
    vec4 _Position;
    vec4 _Direction;
    vec4 _Ambient;
    vec4 _Diffuse;
    vec4 _Specular;
    vec4 _Scattering;
    float _SpotCutOff;
    float _SpotCosCutoff;
    float _SpotExponent;
    float _ConstantAttenuation;
    float _LinearAttenuation;
    float _QuadraticAttenuation;
    float _Intensity;
    int _Enabled;
};
)";

// A light without any attenuation factor would divide by zero: the divisor
// is kept above a small bound.
const char* const PassLightFunctions = R"(
float GetLightDir(Light light, vec3 position, out vec4 dir, out vec3 halfDir)
{
    vec3 l_ToLight = light._Position.xyz - position;
    float l_Distance = length(l_ToLight);
    if (light._LightType == 0) {
        dir = -light._Direction;
        halfDir = vec3(0.0);
    } else if (light._LightType == 1) {
        dir = vec4(normalize(l_ToLight), 0.0);
        halfDir = normalize(l_ToLight - position);
    } else {
        dir = -light._Direction;
        halfDir = normalize(l_ToLight);
    }
    return l_Distance;
}

float getAttenuation(Light light, float d, vec3 halfDir)
{
    float l_Divisor = light._ConstantAttenuation + light._LinearAttenuation * d + light._QuadraticAttenuation * d * d;
    float l_Attenuation = 1.0 / max(l_Divisor, 0.0001);
    if (light._LightType == 2) {
        float l_Cos = dot(-halfDir, normalize(light._Direction.xyz));
        l_Attenuation *= l_Cos < light._SpotCosCutoff ? 0.0 : pow(l_Cos, light._SpotExponent);
    }
    return l_Attenuation;
}
)";

namespace {

// The block must match TVoxelizeShaderData byte for byte: the material takes 48 bytes,
// TextureOffset sits at 48, NumberOfLights at 60 and the lights start at 64, as the header's
// static_asserts check.
const char* const VoxelizePixelDeclarations = R"(
struct TVoxelMaterial {
    vec4 _DiffuseColor;
    vec4 _SpecularColor;
    float _DiffuseReflectivity;
    float _SpecularReflectivity;
    float _Emissivity;
    float _Transparency;
};

layout(binding = 0, std140) uniform VoxelizeShaderData {
    TVoxelMaterial _Material;
    vec3 _TextureOffset;
    int _NumberOfLights;
    Light _Lights[MAX_LIGHTS];
};

layout(rgba8) writeonly restrict uniform image3D _Texture3D;

in vec3 v_WorldPositionFrag;
in vec3 v_NormalFrag;
)";

// A fragment exactly on the cube's far face would land in the next level's
// slab: the voxel is kept inside its own slab.
const char* const VoxelizePixelMain = R"(
vec3 calculateLight(int i)
{
    vec4 l_Dir;
    vec3 l_Half;
    float l_Distance = GetLightDir(_Lights[i], v_WorldPositionFrag, l_Dir, l_Half);
    float l_Attenuation = getAttenuation(_Lights[i], l_Distance, l_Half);
    vec3 l_Normal = length(v_NormalFrag) > 0.0 ? normalize(v_NormalFrag) : vec3(0.0);
    return max(dot(l_Normal, l_Dir.xyz), 0.0) * l_Attenuation * _Lights[i]._Diffuse.rgb;
}

void main()
{
    vec3 l_Light = vec3(0.0);
    int l_Count = min(_NumberOfLights, MAX_LIGHTS);
    for (int i = 0; i < l_Count; ++i)
        l_Light += calculateLight(i);
    vec3 l_Color = (_Material._DiffuseReflectivity * _Material._DiffuseColor.rgb +
                    _Material._SpecularReflectivity * _Material._SpecularColor.rgb) * l_Light +
                   clamp(_Material._Emissivity, 0.0, 1.0) * _Material._DiffuseColor.rgb;
    ivec3 l_Size = imageSize(_Texture3D);
    l_Size.z = l_Size.x;
    ivec3 l_Voxel = clamp(ivec3(0.5 * (v_WorldPositionFrag + 1.0) * vec3(l_Size)), ivec3(0), l_Size - 1);
    imageStore(_Texture3D, l_Voxel + ivec3(_TextureOffset), vec4(l_Color, 1.0));
}
)";

// Half-sizes of the eight nested cubes, indexed by iteration. Level 0 covers [-2, 2] around the
// centre and level 7 covers [-128, 128]; the count must equal Levels.
const float LevelScales[TKorvaneRenderPassVoxelize::Levels] = {2, 4, 8, 16, 32, 48, 64, 128};

} // namespace

// ---------------------------------------------------------------------------
// TVoxelizeMaterial

TVoxelizeMaterial::TVoxelizeMaterial(TKorvaneRenderPassMaterialSource* ASource) : TKorvaneRenderPassMaterial(ASource)
{
}

// Compiles the three stages once. The vertex and pixel stages declare their variables with slot
// indices; the geometry stage declares none.
void TVoxelizeMaterial::DoInitialize()
{
    // Only the vertex stage's uniforms are declared here; the pixel stage's block is bound by name
    // through RegisterPassBlock in DoApply.
    const std::string vertex = std::string(VoxelizeVersionHeader) + VoxelizeVertexBody;
    FVertexShader = HoldPassShader(
        "Voxelize", ".fvs", TContextShaderKind::VertexShader,
        {TContextShaderSource(
            TContextShaderArch::GLSL, vertex,
            {TContextShaderVariable::Create("ModelViewProjectionMatrix", TContextShaderVariableKind::Matrix, 0, 4),
             TContextShaderVariable::Create("SceneScale", TContextShaderVariableKind::Float, 1, 1),
             TContextShaderVariable::Create("VoxelCenter", TContextShaderVariableKind::Float3, 2, 1)})});

    // Geometry shaders are outside the base shader-kind enumeration, so the extended kind is cast
    // into it.
    const std::string geometry = std::string(VoxelizeVersionHeader) + VoxelizeGeometryBody;
    FGeometryShader = HoldPassShader(
        "Voxelize", ".fgs", static_cast<TContextShaderKind>(TContextShaderKindEx::GeometryShader),
        {TContextShaderSource(TContextShaderArch::GLSL, geometry, {})});

    // The image is bound to image unit 0, the unit the variable names.
    TContextShaderVariable image = TContextShaderVariable::Create("Texture3D", ShaderVariableKindImage, 1, 0);
    image.TextureUnit = 0;
    // Order matters: the defines must come before the light struct (MAX_LIGHTS sizes the block's
    // array), and the struct must come before the block and the functions that use it.
    const std::string pixel = std::string(VoxelizeVersionHeader) + VoxelizeDefines + PassLightStruct +
                              VoxelizePixelDeclarations + PassLightFunctions + VoxelizePixelMain;
    FPixelShader = HoldPassShader(
        "Voxelize", ".fps", TContextShaderKind::PixelShader,
        {TContextShaderSource(TContextShaderArch::GLSL, pixel, {image})});
}

// Runs for each draw of the list. It binds the stages, then sets render states, the per-instance
// model matrix, the uniforms, the light block and the image, and pushes the uniform buffers last,
// after every field of FVoxelizeParams is written.
void TVoxelizeMaterial::DoApply(TContext3D* AContext)
{
    auto* context = TKorvaneContext::Cast(AContext);
    if (!context) throw EInvalidCast();
    context->SetShaders(FVertexShader, FGeometryShader, FTessEvalShader, nullptr, FPixelShader);
    // Registers the CPU copy of the uniform block. Lights and counts written below reach the GPU
    // only through PushUniformBuffers at the end; without a program nothing is pushed.
    TShaderProgram* program = RegisterPassBlock(BlockName, &FVoxelizeParams, sizeof(FVoxelizeParams));

    // Depth test is off so that no fragment is discarded before its image store. Both faces are
    // drawn because the dominant-axis projection can flip a triangle's winding.
    context->SetContextStates({TContextState::csZTestOff, TContextState::csAlphaBlendOff,
                               TContextState::csColorWriteOff, TContextState::csAllFace});
    // The vertex stage reads the model matrix per instance: a plain draw is one instance.
    if (context->InstanceCount() <= 0) {
        const TMatrix3D model = context->CurrentMatrix();
        context->SetInstances(1, &model);
    }
    context->SetShaderVariable("ModelViewProjectionMatrix", context->CurrentModelViewProjectionMatrix(), true);

    const TKorvaneFrustum& frustum = context->GetFrustum();
    const TPoint3D eye = frustum.FPos;
    // The centre lies along the view direction, at the smaller of the focal length and the eye's
    // distance from the origin. For example, an eye 4 units from the origin with focal length 10
    // gives a centre 4 units ahead.
    FVoxelCenter = eye + frustum.FDir * std::min(FFocalLength, eye.Length());
    context->SetShaderVariable("VoxelCenter", {TVector3D(FVoxelCenter, 1)});
    // Only the x component of the vector is read, as the float _SceneScale.
    context->SetShaderVariable("SceneScale", {TVector3D(FSceneScale, 0, 0, 0)});

    // The pixel shader also clamps with min(_NumberOfLights, MAX_LIGHTS), so the count and the
    // array bound agree on both sides.
    FVoxelizeParams.NumberOfLights =
        CollectEnabledLights(context, FVoxelizeParams.Lights, TVoxelizeShaderData::MaxLights);

    TKorvaneRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    // The image flag is cleared while the shader writes the texture; EndRenderPassRendering sets
    // it again after the barriers.
    if (auto* voxels = dynamic_cast<TKorvaneTexture*>(pass ? pass->GetOutputTexture() : nullptr)) {
        voxels->ImageAccessable = false;
        context->SetShaderVariable("Texture3D", voxels);
    }
    if (program) program->PushUniformBuffers();
}

// ---------------------------------------------------------------------------
// TVoxelizeMaterialSource

TMaterial* TVoxelizeMaterialSource::CreateMaterial()
{
    // The flag is set before the material exists, so the source reports a material from this call
    // on.
    FHasMaterial = true;
    return new TVoxelizeMaterial(this);
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassVoxelize

int TKorvaneRenderPassVoxelize::GetVoxelSizeFromDetail(int ADetail)
{
    // Detail levels map to edge lengths in voxels; each size is a multiple of 32, which
    // ClampVoxelSize also enforces.
    switch (ADetail) {
    case 1: return 32;
    case 2: return 64;
    case 3: return 128;
    case 4: return 192;
    case 5: return 256;
    case 6: return 384;
    case 7: return 512;
    default: return 64;
    }
}

// Walks the detail down until eight slabs fit in one texture depth. For example, a maximum of 2048
// with detail 7 tries 512 (4096 deep), then 384 (3072), then 256 (2048), which fits: it returns
// 256 and ADetail becomes 5.
int TKorvaneRenderPassVoxelize::GetVoxelSizeForMaxSize(int AMaxTexture3DSize, int& ADetail)
{
    if (ADetail <= 0) return GetVoxelSizeFromDetail(ADetail);
    while (ADetail > 0) {
        const int size = GetVoxelSizeFromDetail(ADetail);
        if (int64_t(size) * Levels <= AMaxTexture3DSize) return size;
        --ADetail;
    }
    // Reached only after ADetail has counted down to 0; the caller sees detail 0 and gets 32, even
    // if 32 times 8 does not fit.
    return GetVoxelSizeFromDetail(1);
}

int TKorvaneRenderPassVoxelize::GetVoxelSizeFromDetail(TContext3D* AContext, int& ADetail)
{
    // The context only decides whether the GL limit is asked; the limit itself comes from the
    // static MaxTexture3DSize.
    if (!AContext) return GetVoxelSizeFromDetail(ADetail);
    return GetVoxelSizeForMaxSize(TKorvaneContext::MaxTexture3DSize(), ADetail);
}

float TKorvaneRenderPassVoxelize::LevelSceneScale(int ALevel)
{
    // For example, level -1 gives 2 and level 9 gives 128.
    return LevelScales[std::clamp(ALevel, 0, Levels - 1)];
}

// The size is set before the base defaults run, so a renderer made later has it. The base defaults
// also find the viewport; the overrides after them replace its single iteration and default
// rendering procedure.
void TKorvaneRenderPassVoxelize::InitDefaults()
{
    FVoxelSize = 128;
    TKorvaneRenderPassController::InitDefaults();
    Iterations = Levels;
    FType = TRenderPassType::Pre;
    Method = TRenderPassMethod::RenderListToFBO;
    RenderProc = TRenderPassRenderingProc::ListRendering;
    MarkMatricesDirty();
    // FShader is a non-owning pointer to FSource, which owns the source.
    FShader = CreateShader();
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassVoxelize::CreateShader()
{
    // Made only once, so repeated InitDefaults or CreateShader calls keep the same material and
    // its settings.
    if (!FSource) FSource.reset(new TVoxelizeMaterialSource(this));
    return FSource.get();
}

// The base is called first: it frees the renderer, whose target callback reaches FVoxels. FShader
// is cleared before FSource is reset, so no pointer to the freed source remains.
void TKorvaneRenderPassVoxelize::BeforeDestruction()
{
    TKorvaneRenderPassController::BeforeDestruction();
    FShader = nullptr;
    FSource.reset();
    FVoxels.reset();
}

TVoxelizeMaterial* TKorvaneRenderPassVoxelize::VoxelizeMaterial() const
{
    return FSource ? FSource->VoxelizeMaterial() : nullptr;
}

float TKorvaneRenderPassVoxelize::FocalLength() const
{
    TVoxelizeMaterial* material = VoxelizeMaterial();
    return material ? material->FocalLength() : 0.0f;
}

void TKorvaneRenderPassVoxelize::SetFocalLength(float AValue)
{
    // The value is dropped when no material exists yet; for example, 0 is stored as 1 and 80 as
    // 50.
    if (TVoxelizeMaterial* material = VoxelizeMaterial()) material->SetFocalLength(std::clamp(AValue, 1.0f, 50.0f));
}

TPoint3D TKorvaneRenderPassVoxelize::VoxelCenter() const
{
    TVoxelizeMaterial* material = VoxelizeMaterial();
    return material ? material->VoxelCenter() : TPoint3D(0, 0, 0);
}

// For example, AValue 300 against a maximum of 2048 gives min(288, 512, 256) = 256. AValue 20
// gives 0. A negative AValue stays 0 or below, because C++ % keeps the sign of the dividend.
int TKorvaneRenderPassVoxelize::ClampVoxelSize(int AValue, int AMaxTexture3DSize)
{
    const int fits = AMaxTexture3DSize / Levels;
    return std::min({AValue - AValue % 32, MaxVoxelSize, fits - fits % 32});
}

void TKorvaneRenderPassVoxelize::SetVoxelSize(int AValue)
{
    // A volume deeper than the GPU's largest 3D texture cannot be made.
    const int maxSize = TKorvaneContext::IsContextAvailable() ? TKorvaneContext::MaxTexture3DSize() : INT32_MAX;
    // Without a context, INT32_MAX / 8 puts no practical limit on the value, so only the multiple
    // of 32 and the 512 cap apply.
    const int value = ClampVoxelSize(AValue, maxSize);
    if (value <= 0) {
        Log::d("<WARNING> %s - voxel size %d refused, it stays %d", ClassName(), AValue, FVoxelSize);
        return;
    }
    // With no renderer yet, an unchanged size still goes on to create one.
    if (value == FVoxelSize && FRenderer) return;
    FVoxelSize = value;
    MarkMatricesDirty();
    CreateRenderer();
}

// OverwriteViewportSize makes ComputeRenderingSize and the base projection use FViewportSize, the
// N x N square, instead of the viewport's size.
void TKorvaneRenderPassVoxelize::CreateRenderer()
{
    FViewportSize = TPoint(FVoxelSize, FVoxelSize);
    OverwriteViewportSize = true;
    FRendererFlags = AllRendererFlags;
    TKorvaneRenderPassController::CreateRenderer();
    // Only colour target 0 is used; colour writes are off during the draws anyway.
    if (FRenderer) FRenderer->SetRenderTargets({TRenderTarget::Color_0});
}

void TKorvaneRenderPassVoxelize::CreateTargetTexture(TRenderer*, const TPoint&, float AScale,
                                                     TKorvaneTextureBitmap*& ATexture)
{
    // The renderer keeps its own composite texture: it only sizes the
    // rasterisation, since the voxels are stored as images.
    ATexture = nullptr;
    // The old volume is released before the new one is created, so two large volumes are never
    // held at once.
    FVoxels.reset();
    TKorvaneTextureBitmap* voxels = TKorvaneTextureBitmap::Create();
    FVoxels.reset(voxels);
    voxels->BeginSetup();
    {
        // The guard calls EndSetup even if one of the setters throws, so the bitmap never stays in
        // setup mode.
        TScopeGuard endSetup([voxels] { voxels->EndSetup(); });
        voxels->SetKind(TKorvaneTextureKind::ImageTexture3D);
        voxels->Style = {};
        // All eight levels are stacked along z: slab L spans depth L*N to (L+1)*N - 1. The pixel
        // shader writes that slab through _TextureOffset.
        voxels->Set3DSize(FVoxelSize, FVoxelSize, FVoxelSize * Levels);
        voxels->SetBitmapScale(AScale);
        voxels->SetDataType(TKorvaneTextureDataType::dtUnsignedByte);
        voxels->SetComponents(TPixelFormatEx::RGBA8);
        voxels->SetFormat(TPixelFormatEx::RGBA);
        voxels->MinFilter = TTextureFilter::Linear;
        voxels->MagFilter = TTextureFilter::Linear;
        voxels->WrapS = TKorvaneTextureWrap::ClampToBorder;
        voxels->WrapT = TKorvaneTextureWrap::ClampToBorder;
        voxels->WrapR = TKorvaneTextureWrap::ClampToBorder;
    }
    // Kept so GetTexture3D can give every texture it hands out the bitmap's scale.
    FVoxelsScale = AScale;
}

TTexture* TKorvaneRenderPassVoxelize::GetTexture3D() const
{
    // The GPU volume is made on first use: a large one costs time and memory
    // that a renderer made and remade while it is set up should not spend.
    TTexture* texture = FVoxels ? FVoxels->Texture() : nullptr;
    if (texture) texture->TextureAccess().SetTextureScale(FVoxelsScale);
    return texture;
}

TTexture* TKorvaneRenderPassVoxelize::GetOutputTexture()
{
    if (!FViewport) return nullptr;
    TTexture* texture = GetTexture3D();
    if (!texture) Log::d("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked", ClassName());
    return texture;
}

TMatrix3D TKorvaneRenderPassVoxelize::GetProjectionMatrix(TContext3D*)
{
    const float half = float(FVoxelSize) / 2;
    // The volume's square is mapped orthographically onto the N x N rasterisation. The flag is
    // cleared, but this override recomputes the matrix on every call.
    FProjMatrix = TMatrix3D::CreateOrthoOffCenterRH(-half, half, half, -half, 0.1f, 1000.0f);
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

void TKorvaneRenderPassVoxelize::SetupMatrices(TContext3D* AContext)
{
    const TMatrix3D projection = GetProjectionMatrix(AContext);
    const TMatrix3D view = GetViewMatrix(AContext);
    if (AContext) {
        AContext->SetCameraMatrix(view);
        if (TCamera* camera = FViewport ? FViewport->GetViewportCurrentCamera() : nullptr)
            AContext->SetCameraAngleOfView(camera->AngleOfView());
    }
    // The texture matrix is view times projection; the base GetTextureMatrix adds the bias on
    // request.
    FTextureMatrix = view * projection;
}

void TKorvaneRenderPassVoxelize::BeginSetup(int ACount, TRenderPass* APass)
{
    // The base saves the camera and projection matrices and fires OnBeginSetup first; its EndSetup
    // later restores the camera.
    TKorvaneRenderPassController::BeginSetup(ACount, APass);
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    if (!context) return;
    if (ACount == 0)
        if (auto* voxels = dynamic_cast<TKorvaneTexture*>(GetTexture3D())) voxels->Clear();
    if (TVoxelizeMaterial* material = VoxelizeMaterial()) {
        const int level = std::clamp(ACount, 0, Levels - 1);
        material->SetSceneScale(LevelSceneScale(level));
        // For example, N = 128 at level 3 puts the slab at depth 384, so the shader stores into z
        // 384..511.
        material->SetTextureOffset(TPoint3D(0, 0, float(FVoxelSize * level)));
    }
    SetupMatrices(context);
}

void TKorvaneRenderPassVoxelize::EndRenderPassRendering(TKorvaneContext* AContext)
{
    TKorvaneRenderPassController::EndRenderPassRendering(AContext);
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    if (!context) return;
    // Colour writes were turned off in DoApply; later passes sharing the context expect them back
    // on.
    context->SetContextStates({TContextState::csColorWriteOn});
    // Samplers and read-backs that follow must see the image stores.
    context->SetMemoryBarrierBits({TMemoryBarrierFlag::ShaderImageAccessBarrierBit,
                                   TMemoryBarrierFlag::TextureFetchBarrierBit,
                                   TMemoryBarrierFlag::TextureUpdateBarrierBit});
    if (auto* voxels = dynamic_cast<TKorvaneTexture*>(GetTexture3D())) voxels->ImageAccessable = true;
    // At design time, frames whose count is not a multiple of 30 ask for the rendering to be
    // skipped, so the volume refreshes on one frame in thirty.
    if (IsDesigning() && FrameCount() % 30 != 0) SkipRendering();
}

namespace units {

void VoxelizeInitialize() { RegisterClass<TKorvaneRenderPassVoxelize>(); }

void VoxelizeFinalize() { UnRegisterClass(TKorvaneRenderPassVoxelize::StaticClass()); }

} // namespace units

} // namespace korvane
