#pragma once
// The sky box: a large cube around the scene whose inside a material of its
// own paints in one of three modes: a cube map made of six face images, a
// procedural sky (sunlight scattered in air, a sun or a moon, twinkling stars,
// noise clouds) or one flat colour. The viewport draws sky boxes first and
// never culls them.
//
// TSkyBoxShaderData is at once the std140 uniform block "SkyBoxShaderData"
// the sky shaders read and the sky configuration saved and loaded as JSON.
// The GLSL of the five sky shaders lives in Korvane.SkyBox.GLSL.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Korvane.Context.Texturing.h"
#include "Korvane.Cube.h"
#include "Platform.JSON.h"
#include "Platform.Materials3D.h"
#include "Platform.Math3D.h"
#include "Platform.Rtti.h"
#include "Platform.Streams.h"
#include "Platform.Threads.h"

namespace korvane {

class TShaderProgram;

enum class TKorvaneSkyBoxMode : uint8_t { CubeMapSkyBox, ProceduralSkyBox, Blank };
KORVANE_ENUM_NAMES(TKorvaneSkyBoxMode, "CubeMapSkyBox", "ProceduralSkyBox", "Blank");

// The 576-byte uniform block, byte for byte as the GPU reads it.
struct TSkyBoxShaderData {
    TMatrix3D ModelViewProjMatrix;
    TMatrix3D ModelMatrix;
    TMatrix3D ViewMatrix;
    TMatrix3D ProjMatrix;
    TVector3D TimeInfo;
    TVector3D EyePos;
    TAlphaColorF Diffuse;
    TAlphaColorF Emissive;
    TVector3D Resolution;
    TPointF CrescentOfs;
    float CrescentMoon;
    float MoonSurface;
    float DepolarizationFactor;
    float Luminance;
    float MieCoefficient;
    float MieDirectionalG;
    float MieV;
    float MieZenithLength;
    float Reserve1[2];
    TVector3D MieKCoefficient;
    TPoint3D Primaries;
    float NumMolecules;
    float Rayleigh;
    float RayleighZenithLength;
    float RefractiveIndex;
    float SunAngularDiameterDegrees;
    float SunIntensityFactor;
    float SunIntensityFalloffSteepness;
    float TonemapWeighting;
    float Turbidity;
    float Inclination;
    float Azimuth;
    float StarDensity;
    float StarProbe;
    float StarSize;
    float StarSpark;
    float StarBrightness;
    float Reserve2;
    TAlphaColorF StarColor;
    TAlphaColorF CloudColor;
    int32_t CloudIterations;
    float CloudFrequency;
    float CloudAmplitude;
    int32_t FogMode;
    float FogDensity;
    float FogStart;
    float FogEnd;
    float Reserve3;
    TAlphaColorF FogColor;
    TVector3D Settings;

    // Reset(APreset), then the record.
    static TSkyBoxShaderData Create(int APreset);
    // All bytes zero, then the defaults of the sky parameters; the sun's disc
    // is 0.1 for preset 0 and 0.05 for any other preset.
    void Reset(int APreset);
    // Every sky parameter brought into the range its property setter allows.
    // CrescentMoon keeps its sign (the sign picks the lit side of the moon):
    // its magnitude is held to 0 .. 1.
    void ClampParameters();

    // The 34 sky parameters as one JSON object (the caller owns it).
    std::unique_ptr<TJSONObject> ToJSON() const;
    // Reset(0), then every parameter found with the right JSON kind; array
    // elements set their component by position, other elements are skipped.
    // The values are then clamped as the setters clamp: a configuration
    // file must not stall the GPU (CloudIterations is a per-pixel loop
    // count) or divide by zero (NumMolecules, Primaries).
    void FromJSON(const TJSONObject* AJson);
    // The JSON text of a configuration file, decoded: one JSON object, at most
    // MaxConfigurationBytes. Raises EJSONParseException for text that is not
    // JSON, EInvalidCast for a value that is not an object, EReadError for too
    // much text; the record is then unchanged.
    void FromJSONText(std::string_view AText);

    static constexpr int64_t MaxConfigurationBytes = int64_t(1) << 20;
};

static_assert(sizeof(TSkyBoxShaderData) == 576);
static_assert(offsetof(TSkyBoxShaderData, ModelMatrix) == 64);
static_assert(offsetof(TSkyBoxShaderData, ViewMatrix) == 128);
static_assert(offsetof(TSkyBoxShaderData, ProjMatrix) == 192);
static_assert(offsetof(TSkyBoxShaderData, TimeInfo) == 256);
static_assert(offsetof(TSkyBoxShaderData, EyePos) == 272);
static_assert(offsetof(TSkyBoxShaderData, Diffuse) == 288);
static_assert(offsetof(TSkyBoxShaderData, Emissive) == 304);
static_assert(offsetof(TSkyBoxShaderData, Resolution) == 320);
static_assert(offsetof(TSkyBoxShaderData, CrescentOfs) == 336);
static_assert(offsetof(TSkyBoxShaderData, MieKCoefficient) == 384);
static_assert(offsetof(TSkyBoxShaderData, Primaries) == 400);
static_assert(offsetof(TSkyBoxShaderData, NumMolecules) == 412);
static_assert(offsetof(TSkyBoxShaderData, StarColor) == 480);
static_assert(offsetof(TSkyBoxShaderData, CloudColor) == 496);
static_assert(offsetof(TSkyBoxShaderData, CloudIterations) == 512);
static_assert(offsetof(TSkyBoxShaderData, FogMode) == 524);
static_assert(offsetof(TSkyBoxShaderData, FogColor) == 544);
static_assert(offsetof(TSkyBoxShaderData, Settings) == 560);

// The five sky shaders.
enum class TSkyBoxShader : uint8_t { CubeMapVertex, ProceduralVertex, CubeMapPixel, ProceduralPixel, BlankPixel };

// The GLSL text of a sky shader, joined from its fragments.
std::string SkyBoxShaderText(TSkyBoxShader AShader);

// The single-float sky parameters with their setters' ranges (X-macro: name, low, high).
#define KORVANE_SKYBOX_FLOAT_PARAMETERS(M)                                                                      \
    M(CrescentMoon, 0.0f, 1.0f)                                                                                \
    M(MoonSurface, 0.0f, 1.0f)                                                                                 \
    M(DepolarizationFactor, 0.0f, 1.0f)                                                                        \
    M(Luminance, 0.0f, 10.0f)                                                                                  \
    M(MieCoefficient, 0.0f, 1.0f)                                                                              \
    M(MieDirectionalG, 0.0f, 2.0f)                                                                             \
    M(MieV, 0.0f, 10.0f)                                                                                       \
    M(MieZenithLength, 0.0f, 10000.0f)                                                                         \
    M(NumMolecules, 100000.0f, 3.4028235e38f)                                                                  \
    M(Rayleigh, 0.0f, 100.0f)                                                                                  \
    M(RayleighZenithLength, 0.0f, 10000.0f)                                                                    \
    M(RefractiveIndex, 0.0f, 2.0f)                                                                             \
    M(SunAngularDiameterDegrees, 0.0f, 1.0f)                                                                   \
    M(SunIntensityFactor, 0.0f, 10000.0f)                                                                      \
    M(SunIntensityFalloffSteepness, 0.0f, 10.0f)                                                               \
    M(TonemapWeighting, 0.0f, 100.0f)                                                                          \
    M(Turbidity, 0.0f, 100.0f)                                                                                 \
    M(Inclination, -1.0f, 1.0f)                                                                                \
    M(Azimuth, -1.0f, 1.0f)                                                                                    \
    M(StarDensity, 0.0f, 1000.0f)                                                                              \
    M(StarProbe, 0.0f, 100.0f)                                                                                 \
    M(StarSize, 0.0f, 1000.0f)                                                                                 \
    M(StarSpark, 0.0f, 1.0f)                                                                                   \
    M(StarBrightness, 0.0f, 10.0f)                                                                             \
    M(CloudFrequency, 0.0f, 1.0f)                                                                              \
    M(CloudAmplitude, -10.0f, 10.0f)

// One component of a vector parameter: property name, field, component, low, high.
#define KORVANE_SKYBOX_COMPONENT_PARAMETERS(M)                                                                  \
    M(CrescentOfsX, CrescentOfs, X, -3.4028235e38f, 3.4028235e38f)                                             \
    M(CrescentOfsY, CrescentOfs, Y, -3.4028235e38f, 3.4028235e38f)                                             \
    M(MieKCoefficientX, MieKCoefficient, X, 0.0f, 1.0f)                                                        \
    M(MieKCoefficientY, MieKCoefficient, Y, 0.0f, 1.0f)                                                        \
    M(MieKCoefficientZ, MieKCoefficient, Z, 0.0f, 1.0f)                                                        \
    M(MieKCoefficientW, MieKCoefficient, W, 0.0f, 1.0f)                                                        \
    M(PrimariesA, Primaries, X, 1e-9f, 1.0f)                                                                   \
    M(PrimariesB, Primaries, Y, 1e-9f, 1.0f)                                                                   \
    M(PrimariesC, Primaries, Z, 1e-9f, 1.0f)

#define KORVANE_SKYBOX_COLOR_PARAMETERS(M) M(Diffuse) M(Emissive) M(StarColor) M(CloudColor)

inline constexpr int SkyBoxMaxCloudIterations = 16;

class TKorvaneSkyBoxMaterialSource;

// Builds the sky shaders, chooses a pair by mode and uploads the block at every draw.
class TKorvaneSkyBoxMaterial : public TCustomMaterial {
    KORVANE_CLASS(TKorvaneSkyBoxMaterial, TCustomMaterial)

    explicit TKorvaneSkyBoxMaterial(TKorvaneSkyBoxMaterialSource* ASource);
    ~TKorvaneSkyBoxMaterial() override;

    TKorvaneSkyBoxMaterialSource* Source() const { return FSource; }
    TKorvaneSkyBoxMode Mode() const { return FMode; }
    void SetMode(TKorvaneSkyBoxMode AValue) { FMode = AValue; }
    bool AllowFog() const { return FAllowFog; }
    void SetAllowFog(bool AValue) { FAllowFog = AValue; }
    bool StarsEnabled() const { return FStarsEnabled; }
    void SetStarsEnabled(bool AValue) { FStarsEnabled = AValue; }
    bool CloudsEnabled() const { return FCloudsEnabled; }
    void SetCloudsEnabled(bool AValue) { FCloudsEnabled = AValue; }
    TTexture* CubeMap() const { return FCubeMap; }
    // Stores a different texture; tells the source of a change in any case.
    void SetCubeMap(TTexture* AValue);

    // The whole record; the next apply uploads what was written.
    const TSkyBoxShaderData& ShaderData() const { return FShaderData; }
    TSkyBoxShaderData& ShaderData() { return FShaderData; }

#define KORVANE_SKYBOX_DECLARE_FLOAT(N, L, H)                                                                   \
    float N() const { return FShaderData.N; }                                                                  \
    void Set##N(float AValue);
    KORVANE_SKYBOX_FLOAT_PARAMETERS(KORVANE_SKYBOX_DECLARE_FLOAT)
#undef KORVANE_SKYBOX_DECLARE_FLOAT
#define KORVANE_SKYBOX_DECLARE_COMPONENT(N, F, C, L, H)                                                        \
    float N() const { return FShaderData.F.C; }                                                                \
    void Set##N(float AValue);
    KORVANE_SKYBOX_COMPONENT_PARAMETERS(KORVANE_SKYBOX_DECLARE_COMPONENT)
#undef KORVANE_SKYBOX_DECLARE_COMPONENT
#define KORVANE_SKYBOX_DECLARE_COLOR(N)                                                                         \
    const TAlphaColorF& N() const { return FShaderData.N; }                                                    \
    void Set##N(const TAlphaColorF& AValue) { FShaderData.N = AValue; }
    KORVANE_SKYBOX_COLOR_PARAMETERS(KORVANE_SKYBOX_DECLARE_COLOR)
#undef KORVANE_SKYBOX_DECLARE_COLOR

    // Unclamped: the offset of the moon's shadow.
    void SetCrescentOfs(const TPointF& AValue) { FShaderData.CrescentOfs = AValue; }
    // True while CrescentMoon is above 0; setting it keeps the magnitude and sets the sign.
    bool Crescent() const { return FShaderData.CrescentMoon > 0; }
    void SetCrescent(bool AValue);
    int32_t CloudIterations() const { return FShaderData.CloudIterations; }
    void SetCloudIterations(int32_t AValue);

    // Registers the block with AProgram once per shader pair.
    void RegisterShaderData(TContext3D* AContext, TShaderProgram* AProgram);
    bool ShaderDataRegistered() const { return FShaderDataRegistered; }
    // The registered name of a sky shader of this material.
    std::string ShaderName(TSkyBoxShader AShader) const;
    TContextShader* Shader(TSkyBoxShader AShader) const;

protected:
    void DoInitialize() override;
    void DoApply(TContext3D* AContext) override;

private:
    TKorvaneSkyBoxMaterialSource* FSource;
    TKorvaneSkyBoxMode FMode = TKorvaneSkyBoxMode::ProceduralSkyBox;
    TTexture* FCubeMap = nullptr;
    bool FAllowFog = true;
    bool FStarsEnabled = true;
    bool FCloudsEnabled = true;
    TStopwatch FStopWatch;
    TSkyBoxShaderData FShaderData;
    bool FShaderDataRegistered = false;
    TContextShader* FPrevVS = nullptr;
    TContextShader* FPrevFS = nullptr;
    TContextShader* FVertexShader2 = nullptr;
    TContextShader* FPixelShader2 = nullptr;
    TContextShader* FPixelShader3 = nullptr;
};

// Owns the cube-map bitmap and makes the material.
class TKorvaneSkyBoxMaterialSource : public TMaterialSource {
    KORVANE_CLASS(TKorvaneSkyBoxMaterialSource, TMaterialSource)

    explicit TKorvaneSkyBoxMaterialSource(TComponent* AOwner);

    TKorvaneSkyBoxMaterial* SkyMaterial() { return static_cast<TKorvaneSkyBoxMaterial*>(Material()); }
    TKorvaneTextureBitmap* CubeMap() const { return FCubeMap.get(); }
    // Copies ABitmap into the cube-map bitmap.
    void SetCubeMap(TBitmap* ABitmap);
    // Hands the material the cube map's texture, or none while the cube map is empty.
    void CubeMapChanged(TObject* ASender);

    TKorvaneSkyBoxMode Mode() { return SkyMaterial()->Mode(); }
    void SetMode(TKorvaneSkyBoxMode AValue) { SkyMaterial()->SetMode(AValue); }
    bool AllowFog() { return SkyMaterial()->AllowFog(); }
    void SetAllowFog(bool AValue) { SkyMaterial()->SetAllowFog(AValue); }
    TAlphaColorF Diffuse() { return SkyMaterial()->Diffuse(); }
    void SetDiffuse(const TAlphaColorF& AValue) { SkyMaterial()->SetDiffuse(AValue); }
    TAlphaColorF Emissive() { return SkyMaterial()->Emissive(); }
    void SetEmissive(const TAlphaColorF& AValue) { SkyMaterial()->SetEmissive(AValue); }

protected:
    TMaterial* CreateMaterial() override;
    void BeforeDestruction() override;

private:
    TOwned<TKorvaneTextureBitmap> FCubeMap;
    int FContextResetOvrId = 0;
};

// The scene node.
class TKorvaneSkyBox : public TKorvaneCube {
    KORVANE_CLASS(TKorvaneSkyBox, TKorvaneCube)

    // 500 on every side, mirrored in Y, not hit-testable, never culled, procedural.
    explicit TKorvaneSkyBox(TComponent* AOwner);

    TKorvaneSkyBoxMaterialSource* SkyMaterialSource() const { return FMaterial; }
    TKorvaneSkyBoxMaterial* SkyMaterial() const { return FMaterial->SkyMaterial(); }
    bool DoUpdateCubeMap() const { return FDoUpdateCubeMap; }

    virtual void CreateFaceBitmaps();
    virtual void FreeFaceBitmaps();
    // Copies the changed faces into the cube map; see the unit's messages.
    virtual void UpdateCubeMap();
    void Render() override;

    TKorvaneSkyBoxMode Mode() const { return SkyMaterial()->Mode(); }
    // Also rebuilds the mesh.
    void SetMode(TKorvaneSkyBoxMode AValue);
    bool AllowFog() const { return SkyMaterial()->AllowFog(); }
    void SetAllowFog(bool AValue) { SkyMaterial()->SetAllowFog(AValue); }
    bool StarsEnabled() const { return SkyMaterial()->StarsEnabled(); }
    void SetStarsEnabled(bool AValue) { SkyMaterial()->SetStarsEnabled(AValue); }
    bool CloudsEnabled() const { return SkyMaterial()->CloudsEnabled(); }
    void SetCloudsEnabled(bool AValue) { SkyMaterial()->SetCloudsEnabled(AValue); }
    bool Crescent() const { return SkyMaterial()->Crescent(); }
    void SetCrescent(bool AValue) { SkyMaterial()->SetCrescent(AValue); }
    int32_t CloudIterations() const { return SkyMaterial()->CloudIterations(); }
    void SetCloudIterations(int32_t AValue) { SkyMaterial()->SetCloudIterations(AValue); }

#define KORVANE_SKYBOX_FORWARD_FLOAT(N, ...)                                                                    \
    float N() const { return SkyMaterial()->N(); }                                                             \
    void Set##N(float AValue) { SkyMaterial()->Set##N(AValue); }
    KORVANE_SKYBOX_FLOAT_PARAMETERS(KORVANE_SKYBOX_FORWARD_FLOAT)
    KORVANE_SKYBOX_COMPONENT_PARAMETERS(KORVANE_SKYBOX_FORWARD_FLOAT)
#undef KORVANE_SKYBOX_FORWARD_FLOAT
    // Packed ARGB on the node, float colours on the material.
#define KORVANE_SKYBOX_FORWARD_COLOR(N)                                                                         \
    TAlphaColor N() const { return SkyMaterial()->N().ToAlphaColor(); }                                        \
    void Set##N(TAlphaColor AValue) { SkyMaterial()->Set##N(TAlphaColorF::Create(AValue)); }
    KORVANE_SKYBOX_COLOR_PARAMETERS(KORVANE_SKYBOX_FORWARD_COLOR)
#undef KORVANE_SKYBOX_FORWARD_COLOR

    TPoint3D Size() const { return TPoint3D(Width(), Height(), Depth()); }
    void SetSize(const TPoint3D& AValue);
    TPointF CrescentOfs() const { return SkyMaterial()->ShaderData().CrescentOfs; }
    void SetCrescentOfs(const TPointF& AValue) { SkyMaterial()->SetCrescentOfs(AValue); }

    // The face bitmaps (the image last accepted for each face).
    TBitmap* GetTexture(TKorvaneCubeMapFace AIndex) const;
    // Accepts a square image whose side is a power of two (1 included);
    // anything else raises and leaves the face as it was.
    void SetTexture(TKorvaneCubeMapFace AIndex, TBitmap* AValue);
    // Loads the faces from APath + part + AFileExt, "negz", "posz", "posy",
    // "negy", "negx", "posx" in that order; a failure stops the sequence and
    // the faces set before keep their images.
    void LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt);

    // A copy of the material's record. Setting it clamps the sky parameters
    // as their setters do.
    TSkyBoxShaderData GetConfiguration() const { return SkyMaterial()->ShaderData(); }
    void SetConfiguration(const TSkyBoxShaderData& AProps);
    std::unique_ptr<TJSONObject> ToJSON() const { return SkyMaterial()->ShaderData().ToJSON(); }
    void FromJSON(const TJSONObject* AJson);
    // The configuration as compact UTF-8 JSON text without a byte-order mark.
    void SaveToStream(TStream* AStream) const;
    void SaveToFile(const std::string& AFileName) const;
    // Reads from the stream's position to its end; a text that is not a JSON
    // object raises and leaves the configuration as it was.
    void LoadFromStream(TStream* AStream);
    void LoadFromFile(const std::string& AFileName);

    void RebuildMesh(bool AIsStatic) override;

    // The bitmap of a face's published property: form reading loads images
    // into it, and only an image the face accepts stays there.
    TBitmap* PublishedTexture(TKorvaneCubeMapFace AIndex) const;

protected:
    void BeforeDestruction() override;

private:
    void FaceChanged(TObject*) { FDoUpdateCubeMap = true; }
    void PublishedChanged(size_t AIndex);

    bool FDoUpdateCubeMap = false;
    std::array<TOwned<TKorvaneTextureBitmap>, 6> FTextures;
    std::array<TOwned<TBitmap>, 6> FPublished;
    bool FSyncingPublished = false;
    TKorvaneSkyBoxMaterialSource* FMaterial = nullptr;
};

} // namespace korvane
