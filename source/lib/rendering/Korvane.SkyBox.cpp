/*
 * Implements a sky box drawn as a cube, its material and material source, and its saved
 * configuration. TSkyBoxShaderData is the shader parameter block: it is reset to defaults, clamped
 * to each parameter's range and round-tripped through JSON. The material registers five GLSL
 * shaders under names unique to the instance and, on each apply, picks a shader pair by mode,
 * fills the block with matrices, fog and time, and pushes it to the current program. A face image
 * goes through SetTexture, which marks the cube map dirty; the next Render rebuilds the source's
 * cube map, and the source hands the texture to the material. Configuration loads go through
 * FromJSON, then ClampParameters, then SetConfiguration, which writes into the material's block.
 */
#include "Korvane.SkyBox.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "Korvane.Context.Shader.h"
#include "Korvane.Context.h"
#include "Korvane.Utils.Duplication.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Controls.h"
#include "Platform.FileSaving.h"
#include "Platform.Log.h"
#include "Platform.SysUtils.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneSkyBoxMaterial, "Korvane.SkyBox")
KORVANE_IMPLEMENT_CLASS(TKorvaneSkyBoxMaterialSource, "Korvane.SkyBox")

namespace {

// Unlike std::clamp this has no Low <= High precondition. It is max first, then min: ClampTo(7, 0,
// 5) gives max(0, 7) = 7, then min(5, 7) = 5. A NaN input comes out as ALow, because max(ALow,
// NaN) returns ALow.
float ClampTo(float AValue, float ALow, float AHigh)
{
    return std::min(AHigh, std::max(ALow, AValue));
}

// A JSON number for a single-precision field, held to the finite float range:
// a text like 1e999 must not become an infinity that no JSON writer can write back.
bool ReadNumber(const TJSONValue* AValue, double& AResult)
{
    // A missing key (null) or a value of another kind returns false, and the caller's field keeps
    // its current value.
    if (!AValue || AValue->Kind() != TJSONValue::TKind::Number) return false;
    double d = 0;
    // A number the JSON value cannot convert counts as absent, not as an error.
    try {
        d = static_cast<const TJSONNumber*>(AValue)->AsDouble();
    } catch (const EConvertError&) {
        return false;
    }
    // NaN is refused here because clamping it would give no defined value; an infinity does reach
    // the clamp and becomes ±FLT_MAX.
    if (std::isnan(d)) return false;
    AResult = std::clamp(d, -double(FLT_MAX), double(FLT_MAX));
    return true;
}

// Negative zero (also a tiny negative number rounded to single precision) is
// written as 0: it is stored as 0, so that a read survives a write.
float ToSingle(double AValue)
{
    const float f = float(AValue);
    return f == 0 ? 0.0f : f;
}

// The field is left untouched when the key is absent, is not a number or is NaN.
void ReadFloat(const TJSONObject* AJson, std::string_view AName, float& AField)
{
    double d = 0;
    if (ReadNumber(AJson->GetValue(AName), d)) AField = ToSingle(d);
}

// Element i of the array sets component i when it is a number.
void ReadComponents(const TJSONObject* AJson, std::string_view AName, float* AComponents, int ACount)
{
    const TJSONValue* value = AJson->GetValue(AName);
    if (!value || value->Kind() != TJSONValue::TKind::Array) return;
    const auto* array = static_cast<const TJSONArray*>(value);
    // Extra array elements are ignored, and a short array leaves the trailing components as they
    // were. For example, [0.5] for Diffuse sets only R, so G, B and A keep their defaults.
    const int n = std::min(array->Count(), ACount);
    for (int i = 0; i < n; ++i) {
        double d = 0;
        // A non-number element skips only its own component.
        if (ReadNumber(array->Items(i), d)) AComponents[i] = ToSingle(d);
    }
}

std::unique_ptr<TJSONArray> NumberArray(std::initializer_list<float> AValues)
{
    auto array = std::make_unique<TJSONArray>();
    for (float v : AValues) array->Add(std::make_unique<TJSONNumber>(v));
    return array;
}

// The order R, G, B, A must match FromJSON, which writes component i through &C.R + i.
std::unique_ptr<TJSONArray> ColorArray(const TAlphaColorF& C)
{
    return NumberArray({C.R, C.G, C.B, C.A});
}

} // namespace

// ---------------------------------------------------------------------------
// TSkyBoxShaderData

TSkyBoxShaderData TSkyBoxShaderData::Create(int APreset)
{
    TSkyBoxShaderData result;
    result.Reset(APreset);
    return result;
}

void TSkyBoxShaderData::Reset(int APreset)
{
    // Zeroes every field, including those not named below (matrices, fog, resolution, time, eye
    // position, settings). DoApply fills those each frame.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    Diffuse = TAlphaColorF(1, 1, 1, 1);
    Emissive = TAlphaColorF(0.2f, 0.2f, 1, 0);
    CrescentOfs = TPointF(-0.5f, 0);
    CrescentMoon = 0.03f;
    MoonSurface = 0.5f;
    DepolarizationFactor = 0.01f;
    Luminance = 1.1735f;
    MieCoefficient = 0.0191f;
    MieDirectionalG = 0.793f;
    MieV = 4.042f;
    MieZenithLength = 1600;
    MieKCoefficient = TVector3D(0.686f, 0.678f, 0.666f, 1);
    Primaries = TPoint3D(4.5e-7f, 5.5e-7f, 6.8e-7f);
    NumMolecules = 2.542e25f;
    Rayleigh = 6.77f;
    RayleighZenithLength = 1425;
    RefractiveIndex = 1.000633f;
    // The preset changes only the sun's diameter: 0 gives 0.1 and any other value gives 0.05.
    SunAngularDiameterDegrees = APreset == 0 ? 0.1f : 0.05f;
    SunIntensityFactor = 2069;
    SunIntensityFalloffSteepness = 2.26f;
    TonemapWeighting = 10;
    Turbidity = 4.75f;
    Inclination = 0.4f;
    Azimuth = 0.22f;
    StarDensity = 100;
    StarProbe = 32;
    StarSize = 120;
    StarSpark = 0.2f;
    StarBrightness = 3;
    StarColor = TAlphaColorF(1, 1, 1, 1);
    CloudColor = TAlphaColorF(1, 1, 1, 1);
    CloudIterations = 4;
    CloudFrequency = 0.02f;
    CloudAmplitude = 4;
}

void TSkyBoxShaderData::ClampParameters()
{
    // The sign is set aside so the listed range applies to the magnitude, then put back. For
    // example, -0.03 is clamped as 0.03 and restored to -0.03.
    const bool otherSide = CrescentMoon < 0;
    CrescentMoon = std::abs(CrescentMoon);
// Each (name, low, high) entry of the parameter list expands to one clamp statement. The component
// list does the same for one member of a vector field.
#define KORVANE_SKYBOX_CLAMP_FLOAT(N, L, H) N = ClampTo(N, L, H);
    KORVANE_SKYBOX_FLOAT_PARAMETERS(KORVANE_SKYBOX_CLAMP_FLOAT)
#undef KORVANE_SKYBOX_CLAMP_FLOAT
#define KORVANE_SKYBOX_CLAMP_COMPONENT(N, F, C, L, H) F.C = ClampTo(F.C, L, H);
    KORVANE_SKYBOX_COMPONENT_PARAMETERS(KORVANE_SKYBOX_CLAMP_COMPONENT)
#undef KORVANE_SKYBOX_CLAMP_COMPONENT
    if (otherSide) CrescentMoon = -CrescentMoon;
    // The integer field is not in the float lists, so it is held to [0, SkyBoxMaxCloudIterations]
    // on its own line.
    CloudIterations = std::clamp(CloudIterations, 0, SkyBoxMaxCloudIterations);
}

// Writes only the user-set parameters, under the same keys FromJSON reads. The per-frame fields
// that DoApply overwrites are left out.
std::unique_ptr<TJSONObject> TSkyBoxShaderData::ToJSON() const
{
    auto json = std::make_unique<TJSONObject>();
    auto number = [](float v) { return std::make_unique<TJSONNumber>(v); };
    json->AddPair("Diffuse", ColorArray(Diffuse));
    json->AddPair("Emissive", ColorArray(Emissive));
    json->AddPair("CrescentMoon", number(CrescentMoon));
    json->AddPair("MoonSurface", number(MoonSurface));
    json->AddPair("CrescentOfs", NumberArray({CrescentOfs.X, CrescentOfs.Y}));
    json->AddPair("DepolarizationFactor", number(DepolarizationFactor));
    json->AddPair("Luminance", number(Luminance));
    json->AddPair("MieCoefficient", number(MieCoefficient));
    json->AddPair("MieDirectionalG", number(MieDirectionalG));
    json->AddPair("MieV", number(MieV));
    json->AddPair("MieZenithLength", number(MieZenithLength));
    json->AddPair("MieKCoefficient",
                  NumberArray({MieKCoefficient.X, MieKCoefficient.Y, MieKCoefficient.Z, MieKCoefficient.W}));
    json->AddPair("Primaries", NumberArray({Primaries.X, Primaries.Y, Primaries.Z}));
    json->AddPair("NumMolecules", number(NumMolecules));
    json->AddPair("Rayleigh", number(Rayleigh));
    json->AddPair("RayleighZenithLength", number(RayleighZenithLength));
    json->AddPair("RefractiveIndex", number(RefractiveIndex));
    json->AddPair("SunAngularDiameterDegrees", number(SunAngularDiameterDegrees));
    json->AddPair("SunIntensityFactor", number(SunIntensityFactor));
    json->AddPair("SunIntensityFalloffSteepness", number(SunIntensityFalloffSteepness));
    json->AddPair("TonemapWeighting", number(TonemapWeighting));
    json->AddPair("Turbidity", number(Turbidity));
    json->AddPair("Inclination", number(Inclination));
    json->AddPair("Azimuth", number(Azimuth));
    json->AddPair("StarDensity", number(StarDensity));
    json->AddPair("StarProbe", number(StarProbe));
    json->AddPair("StarSize", number(StarSize));
    json->AddPair("StarSpark", number(StarSpark));
    json->AddPair("StarBrightness", number(StarBrightness));
    json->AddPair("StarColor", ColorArray(StarColor));
    json->AddPair("CloudColor", ColorArray(CloudColor));
    // Passed as an int, not through the float lambda, so the iteration count is written as an
    // integer number.
    json->AddPair("CloudIterations", std::make_unique<TJSONNumber>(CloudIterations));
    json->AddPair("CloudFrequency", number(CloudFrequency));
    json->AddPair("CloudAmplitude", number(CloudAmplitude));
    return json;
}

void TSkyBoxShaderData::FromJSON(const TJSONObject* AJson)
{
    // Starts from preset-0 defaults, so a key missing from the JSON takes its default, not the
    // previous value. A null object yields plain defaults.
    Reset(0);
    if (!AJson) return;
    // Reads four components starting at R, so a color array is [R, G, B, A].
    auto color = [&](std::string_view AName, TAlphaColorF& C) { ReadComponents(AJson, AName, &C.R, 4); };
    color("Diffuse", Diffuse);
    color("Emissive", Emissive);
    ReadFloat(AJson, "CrescentMoon", CrescentMoon);
    ReadFloat(AJson, "MoonSurface", MoonSurface);
    ReadComponents(AJson, "CrescentOfs", &CrescentOfs.X, 2);
    ReadFloat(AJson, "DepolarizationFactor", DepolarizationFactor);
    ReadFloat(AJson, "Luminance", Luminance);
    ReadFloat(AJson, "MieCoefficient", MieCoefficient);
    ReadFloat(AJson, "MieDirectionalG", MieDirectionalG);
    ReadFloat(AJson, "MieV", MieV);
    ReadFloat(AJson, "MieZenithLength", MieZenithLength);
    ReadComponents(AJson, "MieKCoefficient", &MieKCoefficient.X, 4);
    ReadComponents(AJson, "Primaries", &Primaries.X, 3);
    ReadFloat(AJson, "NumMolecules", NumMolecules);
    ReadFloat(AJson, "Rayleigh", Rayleigh);
    ReadFloat(AJson, "RayleighZenithLength", RayleighZenithLength);
    ReadFloat(AJson, "RefractiveIndex", RefractiveIndex);
    ReadFloat(AJson, "SunAngularDiameterDegrees", SunAngularDiameterDegrees);
    ReadFloat(AJson, "SunIntensityFactor", SunIntensityFactor);
    ReadFloat(AJson, "SunIntensityFalloffSteepness", SunIntensityFalloffSteepness);
    ReadFloat(AJson, "TonemapWeighting", TonemapWeighting);
    ReadFloat(AJson, "Turbidity", Turbidity);
    ReadFloat(AJson, "Inclination", Inclination);
    ReadFloat(AJson, "Azimuth", Azimuth);
    ReadFloat(AJson, "StarDensity", StarDensity);
    ReadFloat(AJson, "StarProbe", StarProbe);
    ReadFloat(AJson, "StarSize", StarSize);
    ReadFloat(AJson, "StarSpark", StarSpark);
    ReadFloat(AJson, "StarBrightness", StarBrightness);
    color("StarColor", StarColor);
    color("CloudColor", CloudColor);
    // Read wide and held to the loop's range before it becomes an integer.
    double iterations = 0;
    // Clamped while still a double, so a huge value cannot overflow the int conversion; the
    // fraction is then truncated. For example, 3.7 gives 3, -2 gives 0, and 1e9 gives
    // SkyBoxMaxCloudIterations.
    if (ReadNumber(AJson->GetValue("CloudIterations"), iterations))
        CloudIterations = int32_t(std::clamp(iterations, 0.0, double(SkyBoxMaxCloudIterations)));
    ReadFloat(AJson, "CloudFrequency", CloudFrequency);
    ReadFloat(AJson, "CloudAmplitude", CloudAmplitude);
    // Runs last, so every value read above ends up in its range whatever the file held.
    ClampParameters();
}

void TSkyBoxShaderData::FromJSONText(std::string_view AText)
{
    // The size is checked before any parsing, so oversized text is refused without being read into
    // a JSON tree.
    if (int64_t(AText.size()) > MaxConfigurationBytes)
        throw EReadError(Format("Sky box configuration too large (%d bytes, at most %d)", int64_t(AText.size()),
                                MaxConfigurationBytes));
    std::unique_ptr<TJSONValue> value = TJSONValue::ParseJSONValue(AText);
    const auto* object = value ? value->TryAs<TJSONObject>() : nullptr;
    // A null parse result, or a top-level value that is not an object, throws EInvalidCast.
    if (!object) throw EInvalidCast();
    // Reads into a copy and assigns only after FromJSON returns, so an exception leaves *this as
    // it was.
    TSkyBoxShaderData read = *this;
    read.FromJSON(object);
    *this = read;
}

// ---------------------------------------------------------------------------
// TKorvaneSkyBoxMaterial

TKorvaneSkyBoxMaterial::TKorvaneSkyBoxMaterial(TKorvaneSkyBoxMaterialSource* ASource)
    : FSource(ASource), FStopWatch(TStopwatch::StartNew()), FShaderData(TSkyBoxShaderData::Create(0))
{
}

// Unregisters all five shader names built by ShaderName. They embed this object's address, so a
// later material at the same address can register them again.
TKorvaneSkyBoxMaterial::~TKorvaneSkyBoxMaterial()
{
    // The shaders carry this material's identity: their GL stages and
    // programs (which point at this material's block) go with it.
    try {
        for (TSkyBoxShader s : {TSkyBoxShader::CubeMapVertex, TSkyBoxShader::ProceduralVertex,
                                TSkyBoxShader::CubeMapPixel, TSkyBoxShader::ProceduralPixel, TSkyBoxShader::BlankPixel})
            TShaderManager::UnregisterShader(ShaderName(s));
    } catch (const Exception& e) {
        // The error is logged rather than rethrown: an exception escaping a destructor would
        // terminate the program.
        Log::d("<ERROR> TKorvaneSkyBoxMaterial.Destroy: %s", e.Message());
    }
}

// The id is the object's address in decimal, so each material's shaders have their own registry
// names. For example, an address of 140234 gives "SkyBoxProc-140234.fps" for the procedural pixel
// shader. The empty return is reached only for a value outside the enum.
std::string TKorvaneSkyBoxMaterial::ShaderName(TSkyBoxShader AShader) const
{
    const std::string id = std::to_string(reinterpret_cast<intptr_t>(this));
    switch (AShader) {
    case TSkyBoxShader::CubeMapVertex: return "SkyBox-" + id + ".fvs";
    case TSkyBoxShader::ProceduralVertex: return "SkyBoxProc-" + id + ".fvs";
    case TSkyBoxShader::CubeMapPixel: return "SkyBox-" + id + ".fps";
    case TSkyBoxShader::ProceduralPixel: return "SkyBoxProc-" + id + ".fps";
    case TSkyBoxShader::BlankPixel: return "SkyBoxBlank-" + id + ".fps";
    }
    return {};
}

// Each pointer stays null until DoInitialize has run.
TContextShader* TKorvaneSkyBoxMaterial::Shader(TSkyBoxShader AShader) const
{
    switch (AShader) {
    case TSkyBoxShader::CubeMapVertex: return FVertexShader;
    case TSkyBoxShader::ProceduralVertex: return FVertexShader2;
    case TSkyBoxShader::CubeMapPixel: return FPixelShader;
    case TSkyBoxShader::ProceduralPixel: return FPixelShader2;
    case TSkyBoxShader::BlankPixel: return FPixelShader3;
    }
    return nullptr;
}

// Each shader is registered under its instance name from the GLSL text for that kind.
void TKorvaneSkyBoxMaterial::DoInitialize()
{
    auto build = [this](TSkyBoxShader AShader, TContextShaderKind AKind,
                        std::vector<TContextShaderVariable> AVariables = {}) {
        return TShaderManager::RegisterShaderFromData(
            ShaderName(AShader), AKind, "",
            {TContextShaderSource(TContextShaderArch::GLSL, SkyBoxShaderText(AShader), std::move(AVariables))});
    };
    FVertexShader = build(TSkyBoxShader::CubeMapVertex, TContextShaderKind::VertexShader);
    // Only the cube-map pixel shader declares the "CubeMap" texture variable at slot 0, which
    // DoApply binds in cube-map mode.
    FPixelShader = build(TSkyBoxShader::CubeMapPixel, TContextShaderKind::PixelShader,
                         {TContextShaderVariable::Create("CubeMap", TContextShaderVariableKind::Texture, 0, 0)});
    // The procedural vertex shader serves both procedural and blank modes; DoApply pairs it with
    // either pixel shader.
    FVertexShader2 = build(TSkyBoxShader::ProceduralVertex, TContextShaderKind::VertexShader);
    FPixelShader2 = build(TSkyBoxShader::ProceduralPixel, TContextShaderKind::PixelShader);
    FPixelShader3 = build(TSkyBoxShader::BlankPixel, TContextShaderKind::PixelShader);
}

void TKorvaneSkyBoxMaterial::SetCubeMap(TTexture* AValue)
{
    if (FCubeMap != AValue) FCubeMap = AValue;
    // DoChange runs on every call, so setting the same texture again still reports a change.
    DoChange();
}

// Each list entry generates a setter that clamps to that entry's bounds. The setters write
// FShaderData directly, and the value reaches the shader when DoApply next pushes the block.
#define KORVANE_SKYBOX_DEFINE_FLOAT(N, L, H)                                                                    \
    void TKorvaneSkyBoxMaterial::Set##N(float AValue) { FShaderData.N = ClampTo(AValue, L, H); }
KORVANE_SKYBOX_FLOAT_PARAMETERS(KORVANE_SKYBOX_DEFINE_FLOAT)
#undef KORVANE_SKYBOX_DEFINE_FLOAT
#define KORVANE_SKYBOX_DEFINE_COMPONENT(N, F, C, L, H)                                                         \
    void TKorvaneSkyBoxMaterial::Set##N(float AValue) { FShaderData.F.C = ClampTo(AValue, L, H); }
KORVANE_SKYBOX_COMPONENT_PARAMETERS(KORVANE_SKYBOX_DEFINE_COMPONENT)
#undef KORVANE_SKYBOX_DEFINE_COMPONENT

void TKorvaneSkyBoxMaterial::SetCrescent(bool AValue)
{
    // Keeps the magnitude and sets only the sign. With 0.03 and false it stores -0.03. At zero it
    // stores -0.0f, so the "other side" survives a zero-sized moon through signbit.
    FShaderData.CrescentMoon = std::abs(FShaderData.CrescentMoon) * (AValue ? 1.0f : -1.0f);
}

void TKorvaneSkyBoxMaterial::SetCloudIterations(int32_t AValue)
{
    FShaderData.CloudIterations = std::clamp(AValue, 0, SkyBoxMaxCloudIterations);
}

void TKorvaneSkyBoxMaterial::RegisterShaderData(TContext3D*, TShaderProgram* AProgram)
{
    // The program is given the address of FShaderData, not a copy, so later writes to the struct
    // are what PushUniformBuffers sends. The flag limits this to one registration per program.
    if (FShaderDataRegistered || !AProgram) return;
    AProgram->RegisterUniformBuffer("SkyBoxShaderData", &FShaderData, sizeof(FShaderData));
    FShaderDataRegistered = true;
}

void TKorvaneSkyBoxMaterial::DoApply(TContext3D* AContext)
{
    TContextShader* vs = FVertexShader;
    TContextShader* fs = FPixelShader;
    // Cube map uses the first vertex/pixel pair, procedural uses the second pair, and blank uses
    // the procedural vertex shader with the blank pixel shader.
    if (FMode == TKorvaneSkyBoxMode::ProceduralSkyBox) {
        vs = FVertexShader2;
        fs = FPixelShader2;
    } else if (FMode == TKorvaneSkyBoxMode::Blank) {
        vs = FVertexShader2;
        fs = FPixelShader3;
    }
    auto* context = TKorvaneContext::Cast(AContext);
    // When the pair changes, the block registered on the previous program is cleared from it and
    // the flag reset, so the block is registered anew on the new program.
    if (vs != FPrevVS || fs != FPrevFS) {
        if (context)
            if (TShaderProgram* previous = TKorvaneContext::GetCurrentProgram()) previous->ClearUniformBuffers();
        FShaderDataRegistered = false;
        FPrevVS = vs;
        FPrevFS = fs;
    }
    // The current program is fetched below, only after SetShaders, so it belongs to the pair just
    // chosen.
    if (AContext) AContext->SetShaders(vs, fs);
    // Without a Korvane context the shaders are set but no uniform values are filled or pushed.
    if (!context) return;

    FShaderData.ModelViewProjMatrix = context->CurrentModelViewProjectionMatrix();
    FShaderData.ModelMatrix = context->CurrentMatrix();
    FShaderData.ViewMatrix = context->CurrentCameraMatrix();
    FShaderData.ProjMatrix = context->CurrentProjectionMatrix();
    FShaderData.Resolution = TVector3D(float(context->Width()), float(context->Height()), 0, 0);
    // Seconds since the material was made, e.g. 2500 ms gives 2.5.
    FShaderData.TimeInfo = TVector3D(float(double(FStopWatch.ElapsedMilliseconds()) / 1000.0), 0, 0, 0);
    // The texture is bound only in cube-map mode. It is null when the source's cube map is empty.
    if (FMode == TKorvaneSkyBoxMode::CubeMapSkyBox) context->SetShaderVariable("CubeMap", FCubeMap);
    FShaderData.EyePos = TVector3D(context->CurrentCameraMatrix().EyePosition(), 1);

    const TKorvaneFogSettings& fog = context->Fog();
    // Bit 0 is "enabled", ORed with the fog mode's integer value. With AllowFog off the value is 0
    // whatever the context's fog says.
    FShaderData.FogMode = FAllowFog ? ((fog.Enabled ? 1 : 0) | int32_t(fog.Mode)) : 0;
    FShaderData.FogDensity = fog.Density;
    // Start is held to [0.01, 1000] and end to [1, 100000]; a fog end of 0, for example, becomes
    // 1.
    FShaderData.FogStart = ClampTo(fog.FogStart, 0.01f, 1000.0f);
    FShaderData.FogEnd = ClampTo(fog.FogEnd, 1.0f, 100000.0f);
    FShaderData.FogColor = fog.Color;
    // X and Y carry the stars and clouds switches as 1 or 0.
    FShaderData.Settings.X = FStarsEnabled ? 1.0f : 0.0f;
    FShaderData.Settings.Y = FCloudsEnabled ? 1.0f : 0.0f;
    FShaderData.Settings.Z = 0;

    TShaderProgram* program = TKorvaneContext::GetCurrentProgram();
    if (!program) return;
    // A program made anew (the cache may have dropped the old one) has no block yet.
    if (FShaderDataRegistered && program->IndexOfUniformBuffer("SkyBoxShaderData") < 0) FShaderDataRegistered = false;
    if (!FShaderDataRegistered) RegisterShaderData(AContext, program);
    // Sends the block on every apply, since the matrices, time and fog above change from frame to
    // frame.
    program->PushUniformBuffers();
}

// ---------------------------------------------------------------------------
// TKorvaneSkyBoxMaterialSource

TKorvaneSkyBoxMaterialSource::TKorvaneSkyBoxMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner)
{
    Material();
    FCubeMap.reset(TKorvaneTextureBitmap::Create());
    // The kind is set inside a setup bracket, and OnChange is attached only after EndSetup, so the
    // setup itself does not call CubeMapChanged.
    FCubeMap->BeginSetup();
    FCubeMap->SetKind(TKorvaneTextureKind::CubeMap);
    FCubeMap->EndSetup();
    FCubeMap->OnChange = [this](TObject* S) { CubeMapChanged(S); };
    // A context reset also reruns CubeMapChanged, so the material is handed the cube map's texture
    // again.
    FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
        [this](TObject* S, const TMessageBase&) { CubeMapChanged(S); });
}

// Unsubscribes before the cube map is freed, so a reset message cannot reach a source without one.
// Zeroing the id stops a second call from unsubscribing twice.
void TKorvaneSkyBoxMaterialSource::BeforeDestruction()
{
    if (FContextResetOvrId) TMessageManager::DefaultManager().Unsubscribe(FContextResetOvrId);
    FContextResetOvrId = 0;
    FCubeMap.reset();
    TMaterialSource::BeforeDestruction();
}

TMaterial* TKorvaneSkyBoxMaterialSource::CreateMaterial()
{
    return new TKorvaneSkyBoxMaterial(this);
}

void TKorvaneSkyBoxMaterialSource::SetCubeMap(TBitmap* ABitmap)
{
    // The bitmap is copied into the owned cube map, whose OnChange then passes the texture on to
    // the material.
    FCubeMap->Assign(ABitmap);
}

void TKorvaneSkyBoxMaterialSource::CubeMapChanged(TObject*)
{
    TKorvaneSkyBoxMaterial* material = SkyMaterial();
    if (!material || !FCubeMap) return;
    // An empty cube map gives the material null rather than an empty texture.
    material->SetCubeMap(FCubeMap->IsEmpty() ? nullptr : FCubeMap->Texture());
}

// ---------------------------------------------------------------------------
// TKorvaneSkyBox

namespace {

using TSky = TKorvaneSkyBox;

// The faces as the published properties name them.
struct TFaceProperty {
    const char* Name;
    TKorvaneCubeMapFace Face;
};
// Maps the published property names to cube faces; FrontSide, for example, is the negative Z face.
const TFaceProperty FaceProperties[] = {
    {"FrontSide", TKorvaneCubeMapFace::NegativeZ}, {"BackSide", TKorvaneCubeMapFace::PositiveZ},
    {"TopSide", TKorvaneCubeMapFace::PositiveY},   {"BottomSide", TKorvaneCubeMapFace::NegativeY},
    {"LeftSide", TKorvaneCubeMapFace::NegativeX},  {"RightSide", TKorvaneCubeMapFace::PositiveX},
};

// The order faces are loaded from files, with their file-name parts.
struct TFaceFile {
    const char* Part;
    TKorvaneCubeMapFace Face;
};
// Same face order as FaceProperties. With path "sky/" and extension ".png", "sky/negz.png" is
// loaded first.
const TFaceFile FaceFiles[] = {
    {"negz", TKorvaneCubeMapFace::NegativeZ}, {"posz", TKorvaneCubeMapFace::PositiveZ},
    {"posy", TKorvaneCubeMapFace::PositiveY}, {"negy", TKorvaneCubeMapFace::NegativeY},
    {"negx", TKorvaneCubeMapFace::NegativeX}, {"posx", TKorvaneCubeMapFace::PositiveX},
};

} // namespace

TClass TKorvaneSkyBox::StaticClass()
{
    // Built once, on first call, and shared by every call after that.
    static const TClassInfo<TKorvaneSkyBox> info("Korvane.SkyBox", [](auto& c) {
        c.Property("Mode", &TSky::Mode, &TSky::SetMode, TValue::From(TKorvaneSkyBoxMode::ProceduralSkyBox));
        c.Property("AllowFog", &TSky::AllowFog, &TSky::SetAllowFog, TValue::From(true));
        // A sky box starts locked, out of hit tests, never culled and 500 on
        // every side: those are its defaults, so a form writes the values a user changed them to.
        c.Property("HitTest", &TSky::HitTest, &TSky::SetHitTest, TValue::From(false));
        c.Property("Locked", &TSky::Locked, &TSky::SetLocked, TValue::From(true));
        c.Property("FrustumCullingCheck", &TSky::FrustumCullingCheck, &TSky::SetFrustumCullingCheck,
                   TValue::From(false));
        c.Property("Width", &TSky::Width, &TSky::SetWidth, TValue::From(500.0f));
        c.Property("Height", &TSky::Height, &TSky::SetHeight, TValue::From(500.0f));
        c.Property("Depth", &TSky::Depth, &TSky::SetDepth, TValue::From(500.0f));
        // Its own source is made by the constructor, not read from a form;
        // another source the user gives it is the form's.
        c.Property("MaterialSource", &TSky::MaterialSource, &TSky::SetMaterialSource, TValue(),
                   [](const TSky& s) { return s.MaterialSource() != s.SkyMaterialSource(); });
        // The face is copied into each lambda so every property keeps its own face. The setter
        // goes through SetTexture, so a form image gets the same size checks as code.
        for (const TFaceProperty& f : FaceProperties) {
            const TKorvaneCubeMapFace face = f.Face;
            c.Property(
                f.Name, [face](const TSky& s) { return s.PublishedTexture(face); },
                [face](TSky& s, TBitmap* b) { s.SetTexture(face, b); });
        }
        // The moon's size and its lit side are two properties: CrescentMoon is
        // the magnitude (the setter never stores a negative) and Crescent the
        // sign, so a form brings back a moon lit from the other side.
        c.Property(
            "CrescentMoon", [](const TSky& s) { return std::abs(s.CrescentMoon()); },
            [](TSky& s, float v) {
                // The sign is read before the setter, which stores only the magnitude. For
                // example, with -0.03 current, a form value of 0.05 is stored as 0.05 and then
                // flipped to -0.05.
                const bool otherSide = std::signbit(s.CrescentMoon());
                s.SetCrescentMoon(v);
                if (otherSide) s.SetCrescent(false);
            },
            TValue::From(0.03f));
        c.Property("Crescent", &TSky::Crescent, &TSky::SetCrescent, TValue::From(true));
        c.Property("CrescentOfsX", &TSky::CrescentOfsX, &TSky::SetCrescentOfsX, TValue::From(-0.5f));
        c.Property("CrescentOfsY", &TSky::CrescentOfsY, &TSky::SetCrescentOfsY, TValue::From(0.0f));
        c.Property("MoonSurface", &TSky::MoonSurface, &TSky::SetMoonSurface, TValue::From(0.5f));
        c.Property("DepolarizationFactor", &TSky::DepolarizationFactor, &TSky::SetDepolarizationFactor);
        c.Property("Diffuse", &TSky::Diffuse, &TSky::SetDiffuse);
        c.Property("Emissive", &TSky::Emissive, &TSky::SetEmissive);
        c.Property("Luminance", &TSky::Luminance, &TSky::SetLuminance);
        c.Property("MieCoefficient", &TSky::MieCoefficient, &TSky::SetMieCoefficient);
        c.Property("MieDirectionalG", &TSky::MieDirectionalG, &TSky::SetMieDirectionalG);
        c.Property("MieV", &TSky::MieV, &TSky::SetMieV);
        c.Property("MieZenithLength", &TSky::MieZenithLength, &TSky::SetMieZenithLength);
        c.Property("MieKCoefficientX", &TSky::MieKCoefficientX, &TSky::SetMieKCoefficientX);
        c.Property("MieKCoefficientY", &TSky::MieKCoefficientY, &TSky::SetMieKCoefficientY);
        c.Property("MieKCoefficientZ", &TSky::MieKCoefficientZ, &TSky::SetMieKCoefficientZ);
        c.Property("MieKCoefficientW", &TSky::MieKCoefficientW, &TSky::SetMieKCoefficientW);
        c.Property("PrimariesA", &TSky::PrimariesA, &TSky::SetPrimariesA);
        c.Property("PrimariesB", &TSky::PrimariesB, &TSky::SetPrimariesB);
        c.Property("PrimariesC", &TSky::PrimariesC, &TSky::SetPrimariesC);
        c.Property("NumMolecules", &TSky::NumMolecules, &TSky::SetNumMolecules);
        c.Property("Rayleigh", &TSky::Rayleigh, &TSky::SetRayleigh);
        c.Property("RayleighZenithLength", &TSky::RayleighZenithLength, &TSky::SetRayleighZenithLength);
        c.Property("RefractiveIndex", &TSky::RefractiveIndex, &TSky::SetRefractiveIndex);
        c.Property("SunAngularDiameterDegrees", &TSky::SunAngularDiameterDegrees, &TSky::SetSunAngularDiameterDegrees);
        c.Property("SunIntensityFactor", &TSky::SunIntensityFactor, &TSky::SetSunIntensityFactor);
        c.Property("SunIntensityFalloffSteepness", &TSky::SunIntensityFalloffSteepness,
                   &TSky::SetSunIntensityFalloffSteepness);
        c.Property("TonemapWeighting", &TSky::TonemapWeighting, &TSky::SetTonemapWeighting);
        c.Property("Turbidity", &TSky::Turbidity, &TSky::SetTurbidity);
        c.Property("Inclination", &TSky::Inclination, &TSky::SetInclination);
        c.Property("Azimuth", &TSky::Azimuth, &TSky::SetAzimuth);
        c.Property("StarsEnabled", &TSky::StarsEnabled, &TSky::SetStarsEnabled, TValue::From(true));
        c.Property("StarDensity", &TSky::StarDensity, &TSky::SetStarDensity);
        c.Property("StarProbe", &TSky::StarProbe, &TSky::SetStarProbe);
        c.Property("StarSize", &TSky::StarSize, &TSky::SetStarSize);
        c.Property("StarSpark", &TSky::StarSpark, &TSky::SetStarSpark);
        c.Property("StarBrightness", &TSky::StarBrightness, &TSky::SetStarBrightness);
        c.Property("StarColor", &TSky::StarColor, &TSky::SetStarColor);
        c.Property("CloudsEnabled", &TSky::CloudsEnabled, &TSky::SetCloudsEnabled, TValue::From(true));
        c.Property("CloudColor", &TSky::CloudColor, &TSky::SetCloudColor);
        // Matches the value Reset gives, so an unchanged count is not written.
        c.Property("CloudIterations", &TSky::CloudIterations, &TSky::SetCloudIterations, TValue::From(int32_t(4)));
        c.Property("CloudFrequency", &TSky::CloudFrequency, &TSky::SetCloudFrequency);
        c.Property("CloudAmplitude", &TSky::CloudAmplitude, &TSky::SetCloudAmplitude);
    });
    return &info;
}

TKorvaneSkyBox::TKorvaneSkyBox(TComponent* AOwner) : TKorvaneCube(AOwner)
{
    SetLocked(true);
    SetHitTest(false);
    SetOpaque(true);
    SetTwoSide(false);
    SetWidth(500);
    SetHeight(500);
    SetDepth(500);
    // A Y scale of -1 inverts the cube vertically. Making it the default keeps a form from storing
    // it as a change.
    Scale().SetPoint(TPoint3D(1, -1, 1));
    Scale().SetDefaultValue(Scale().Point());
    SetFrustumCullingCheck(false);
    // The face bitmaps must exist before the published ones, because PublishedChanged reads
    // FTextures for the same index.
    CreateFaceBitmaps();
    for (size_t i = 0; i < FPublished.size(); ++i) {
        FPublished[i] = MakeOwned<TBitmap>();
        // Index i serves FPublished, FTextures and the face enum alike, so both arrays are ordered
        // by face value.
        FPublished[i]->OnChange = [this, i](TObject*) { PublishedChanged(i); };
    }
    // The sky box makes its own material source again whenever it is made:
    // a form keeps neither the source nor the reference to it.
    FMaterial = new TKorvaneSkyBoxMaterialSource(this);
    // Not stored, so a form never writes this source; the constructor makes it each time.
    FMaterial->SetStored(false);
    SetMaterialSource(FMaterial);
}

void TKorvaneSkyBox::BeforeDestruction()
{
    // Faces go first so no face change can reach FaceChanged during teardown. The source is
    // detached from the cube before it is freed.
    FreeFaceBitmaps();
    SetMaterialSource(nullptr);
    if (FMaterial) FMaterial->Free();
    FMaterial = nullptr;
    TKorvaneCube::BeforeDestruction();
}

// A face that already exists is kept, so a repeated call does not discard loaded images.
void TKorvaneSkyBox::CreateFaceBitmaps()
{
    for (TOwned<TKorvaneTextureBitmap>& face : FTextures) {
        if (face) continue;
        face.reset(TKorvaneTextureBitmap::Create());
        face->OnChange = [this](TObject* S) { FaceChanged(S); };
    }
}

void TKorvaneSkyBox::FreeFaceBitmaps()
{
    for (TOwned<TKorvaneTextureBitmap>& face : FTextures) face.reset();
}

TBitmap* TKorvaneSkyBox::GetTexture(TKorvaneCubeMapFace AIndex) const
{
    const size_t i = size_t(AIndex);
    // An index outside the array gives null rather than throwing.
    return i < FTextures.size() ? FTextures[i].get() : nullptr;
}

void TKorvaneSkyBox::SetTexture(TKorvaneCubeMapFace AIndex, TBitmap* AValue)
{
    const size_t i = size_t(AIndex);
    if (i >= FTextures.size() || !FTextures[i]) throw EArgumentException("TKorvaneSkyBox.SetTexture(): no such face");
    const int width = AValue ? AValue->Width() : 0;
    const int height = AValue ? AValue->Height() : 0;
    // A face must be square with a positive power-of-two side. 512×512 passes (512 & 511 is 0);
    // 500×500 fails (500 & 499 is 496); 512×256 fails; a null bitmap has width 0 and fails. A
    // rejected image leaves the face unchanged.
    if (width <= 0 || width != height || (width & (width - 1)) != 0)
        throw Exception("Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power "
                        "of 2 (2^x).");
    FTextures[i]->Assign(AValue);
    // The cube map is rebuilt only at the next Render, so setting six faces costs one upload.
    FDoUpdateCubeMap = true;
    // Mirrors the image into the published bitmap. The flag makes the resulting PublishedChanged
    // return at once instead of calling SetTexture again.
    if (!FSyncingPublished && FPublished[i]) {
        FSyncingPublished = true;
        FPublished[i]->Assign(AValue);
        FSyncingPublished = false;
    }
}

TBitmap* TKorvaneSkyBox::PublishedTexture(TKorvaneCubeMapFace AIndex) const
{
    const size_t i = size_t(AIndex);
    return i < FPublished.size() ? FPublished[i].get() : nullptr;
}

void TKorvaneSkyBox::PublishedChanged(size_t AIndex)
{
    if (FSyncingPublished) return;
    // An empty image on a face that has none changes nothing (a copy of a sky
    // box whose faces were never set assigns them so).
    if (FPublished[AIndex]->IsEmpty() && FTextures[AIndex] && FTextures[AIndex]->IsEmpty()) return;
    FSyncingPublished = true;
    TScopeGuard done([this] { FSyncingPublished = false; });
    // On failure the published bitmap shows the face's image again, the one the face kept.
    TScopeGuard restore([this, AIndex] { FPublished[AIndex]->Assign(FTextures[AIndex].get()); });
    SetTexture(TKorvaneCubeMapFace(AIndex), FPublished[AIndex].get());
    restore.Dismiss();
}

void TKorvaneSkyBox::UpdateCubeMap()
{
    // The flag is cleared before the work, so after a size-mismatch throw later renders do not
    // retry until a face is set again.
    if (!FDoUpdateCubeMap || !FMaterial) return;
    FDoUpdateCubeMap = false;
    TKorvaneTextureBitmap* cubeMap = FMaterial->CubeMap();
    int refWidth = 0, refHeight = 0;
    for (size_t i = 0; i < FTextures.size(); ++i) {
        TKorvaneTextureBitmap* face = FTextures[i].get();
        if (!face) continue;
        // The reference is the last non-empty face, and empty faces are neither checked nor used
        // as the reference. Faces of 512, empty and 256 throw at the third, after the first two
        // have been uploaded.
        if (refWidth != 0 && face->Width() != 0 && (face->Width() != refWidth || face->Height() != refHeight))
            throw Exception(Format("All cubemap textures must have equal dimensions! (width %d <> %d or height %d <> %d)",
                                   refWidth, face->Width(), refHeight, face->Height()));
        cubeMap->UpdateCubeMapFace(TKorvaneCubeMapFace(i), face);
        if (face->Width() > 0) {
            refWidth = face->Width();
            refHeight = face->Height();
        }
    }
    // Hands the updated texture to the material, or null when the cube map is empty.
    FMaterial->CubeMapChanged(cubeMap);
}

void TKorvaneSkyBox::Render()
{
    // Runs before the cube draws, so the material holds the current cube map for this frame.
    UpdateCubeMap();
    TKorvaneCube::Render();
}

void TKorvaneSkyBox::RebuildMesh(bool AIsStatic)
{
    TKorvaneCube::RebuildMesh(AIsStatic);
}

void TKorvaneSkyBox::SetMode(TKorvaneSkyBoxMode AValue)
{
    // The mode lives on the material. The mesh is then rebuilt as static.
    SkyMaterial()->SetMode(AValue);
    RebuildMesh(true);
}

void TKorvaneSkyBox::SetSize(const TPoint3D& AValue)
{
    SetWidth(AValue.X);
    SetHeight(AValue.Y);
    SetDepth(AValue.Z);
}

void TKorvaneSkyBox::LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt)
{
    TBitmap bitmap;
    for (const TFaceFile& f : FaceFiles) {
        // No separator is inserted, so APath must end with one if the parts name files in a
        // folder.
        const std::string name = APath + f.Part + AFileExt;
        std::vector<uint8_t> bytes;
        {
            TFileStream stream(name, fmOpenRead | fmShareDenyNone);
            const int64_t size = stream.Size();
            // A face is an image file; anything beyond what a bitmap can hold is refused unread.
            if (size < 0 || size > MaxBitmapBytes) throw EReadError(Format("Sky box face \"%s\" is too large", name));
            bytes.resize(size_t(size));
            stream.ReadBuffer(bytes.data(), size);
        }
        bitmap.LoadFromMemory(bytes);
        // Each face goes through SetTexture; a bad file throws, keeping earlier faces and leaving
        // later ones unloaded. One bitmap is reused for all six faces.
        SetTexture(f.Face, &bitmap);
    }
}

void TKorvaneSkyBox::SetConfiguration(const TSkyBoxShaderData& AProps)
{
    // Writes straight into the material's block. Per-frame fields copied from AProps are
    // overwritten at the next DoApply.
    TSkyBoxShaderData& data = SkyMaterial()->ShaderData();
    data = AProps;
    data.ClampParameters();
}

void TKorvaneSkyBox::FromJSON(const TJSONObject* AJson)
{
    // Keys missing from the JSON take defaults, not the sky box's current values.
    TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
    data.FromJSON(AJson);
    SetConfiguration(data);
}

void TKorvaneSkyBox::SaveToStream(TStream* AStream) const
{
    const std::string text = ToJSON()->ToJSON();
    // Writes the JSON text alone, with no length prefix or terminator.
    AStream->WriteBuffer(text.data(), int64_t(text.size()));
}

void TKorvaneSkyBox::SaveToFile(const std::string& AFileName) const
{
    SaveFileReplacing(AFileName, [this](TStream* AStream) { SaveToStream(AStream); });
}

void TKorvaneSkyBox::LoadFromStream(TStream* AStream)
{
    // Reads from the current position to the end, so a configuration can follow other data in a
    // stream.
    const int64_t count = AStream->Size() - AStream->Position();
    if (count > TSkyBoxShaderData::MaxConfigurationBytes)
        throw EReadError(Format("Sky box configuration too large (%d bytes, at most %d)", count,
                                TSkyBoxShaderData::MaxConfigurationBytes));
    // A negative count, where the position lies past the end, is read as empty text.
    std::string text(size_t(std::max<int64_t>(count, 0)), '\0');
    if (count > 0) AStream->ReadBuffer(text.data(), count);
    TSkyBoxShaderData data = GetConfiguration();
    // Any size or parse failure throws before SetConfiguration, so the sky keeps its
    // configuration.
    data.FromJSONText(text);
    SetConfiguration(data);
}

void TKorvaneSkyBox::LoadFromFile(const std::string& AFileName)
{
    TFileStream stream(AFileName, fmOpenRead | fmShareDenyNone);
    LoadFromStream(&stream);
}

// ---------------------------------------------------------------------------
// Start-up

namespace {

// A sky box makes its own material source, which holds the configuration: the
// copy's own source stands for the original's rather than a second one.
void DuplicateSkyBox(const TKorvaneSkyBox& ASource, TKorvaneSkyBox& ACopy, TKorvaneDuplicator& ADuplicator)
{
    // The original's own source is mapped to the copy's, so references to it in the duplicate
    // resolve to the copy's source and no second one is made.
    ADuplicator.AddObjectMap(ASource.SkyMaterialSource(), ACopy.SkyMaterialSource());
    ACopy.SetConfiguration(ASource.GetConfiguration());
}

} // namespace

namespace units {

// Registers the class and both duplication handlers; SkyBoxFinalize removes them again.
void SkyBoxInitialize()
{
    RegisterClass<TKorvaneSkyBox>();
    RegisterDuplication<TKorvaneSkyBox>(&DuplicateSkyBox);
    RegisterDuplication(TKorvaneSkyBoxMaterialSource::StaticClass());
}

void SkyBoxFinalize()
{
    UnregisterDuplication(TKorvaneSkyBoxMaterialSource::StaticClass());
    UnregisterDuplication(TKorvaneSkyBox::StaticClass());
    UnRegisterClass(TKorvaneSkyBox::StaticClass());
}

} // namespace units

} // namespace korvane
