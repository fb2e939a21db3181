#pragma once
// Helpers of the material tests: default materials owned by the test, texture
// pool entries for every sampler the generated shaders may read, and a texture
// context over an offscreen frame buffer that draws through the framework's
// own path (the context's draw entry, its program cache and attribute table).

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GLTestHarness.h"
#include "GLTextureContextFixture.h"
#include "Korvane.Context.h"
#include "Korvane.Material.Default.h"
#include "ShaderTestSupport.h"
#include "TestHelpers.h"

namespace korvane::test {

inline Owned<TKorvaneDefaultMaterial> NewMaterial()
{
    return Owned<TKorvaneDefaultMaterial>(TKorvaneDefaultMaterial::Create(nullptr));
}

// A light as the scene's light component hands a default one to the context:
// an enabled white point light at the origin facing +Z, unattenuated, of
// intensity 1.
inline TKorvaneShaderLight DefaultPointLight()
{
    TKorvaneShaderLight light = TKorvaneShaderLight::Create(TLightDescription::Create(
        true, TAlphaColors::White, TLightType::Point, 180, 0, TPoint3D(0, 0, 0), TPoint3D(0, 0, 1)));
    light.Ambient = TAlphaColorF{0, 0, 0, 1};
    light.Specular = TAlphaColorF{1, 1, 1, 1};
    light.ConstantAttenuation = 1;
    light.LinearAttenuation = 0;
    light.QuadraticAttenuation = 0;
    light.Intensity = 1;
    light.Scattering = TVector3D{0.1f, 0.0034f, 1.0f, 0.84f};
    return light;
}

// Appends a texture-pool entry named AName for the stage AKind.
inline TKorvaneTexturePoolEntry* AddPoolEntry(TKorvaneDefaultMaterial& AMaterial, const std::string& AName,
                                              TContextShaderKind AKind = TContextShaderKind::PixelShader,
                                              TKorvaneTextureKind ATextureKind = TKorvaneTextureKind::Texture2D)
{
    TKorvaneTexturePoolEntry* entry = AMaterial.Textures()->Add();
    entry->SetDisplayName(AName);
    entry->SetShaderKind(AKind);
    entry->SetPixelFormat(ATextureKind, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
                          TKorvaneTextureDataType::dtUnsignedByte);
    return entry;
}

// Declares every sampler the generated shaders may read (as a source whose
// user added every texture would), then regenerates the shader texts.
inline void AddEverySampler(TKorvaneDefaultMaterial& AMaterial)
{
    using K = TKorvaneTextureKind;
    for (const char* name : {"Texture0", "NormalMapTexture", "DepthTexture", "ReflectionTexture", "RefractionTexture",
                             "SpecularMapTexture", "EmissiveTexture", "POMTexture", "MetalnessTexture",
                             "RoughnessTexture", "AmbientOcclusionTexture"})
        AddPoolEntry(AMaterial, name);
    AddPoolEntry(AMaterial, "EnvironmentTexture", TContextShaderKind::PixelShader, K::CubeMap);
    for (int i = 0; i < 8; ++i) AddPoolEntry(AMaterial, "ShadowMapTexture" + std::to_string(i));
    AddPoolEntry(AMaterial, "DisplacementMapTexture", TContextShaderKind::VertexShader);
    AMaterial.UpdateShaderProgram();
}

// A texture context over an offscreen frame buffer, cleared to opaque blue,
// with no depth test and an identity camera and projection so that positions
// are clip coordinates.
class TMaterialDrawFixture : public GLTextureContextFixture {
protected:
    static constexpr int Size = 32;
    TMaterialDrawFixture() : GLTextureContextFixture(Size) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GLTextureContextFixture::SetUp());
        FContext->SetContextState(TContextState::csZTestOff);
        FContext->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF0000FF, 1.0f, 0); // opaque blue
        FContext->SetProjectionMatrix(TMatrix3D::Identity());
    }

    void TearDown() override
    {
        GLTextureContextFixture::TearDown();
        DesignTimeMode = false;
    }

    // A quad over the middle half of the frame (x and y from -0.5 to 0.5),
    // facing +z, with texture coordinates 0..1 and tangents along x; with
    // AVertexColor every vertex also carries that colour.
    void DrawQuad(TMaterial* AMaterial, std::optional<TAlphaColor> AVertexColor = std::nullopt)
    {
        TVertexFormats formats = {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                  TVertexFormat::Tangent};
        if (AVertexColor) formats.Include(TVertexFormat::Color0);
        TVertexBuffer vertices(formats, 4);
        const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        for (int i = 0; i < 4; ++i) {
            vertices.SetVertices(i, TPoint3D(corners[i][0], corners[i][1], 0));
            vertices.SetNormals(i, TPoint3D(0, 0, 1));
            vertices.SetTexCoord0(i, TPointF(corners[i][0] + 0.5f, corners[i][1] + 0.5f));
            vertices.SetTangents(i, TPoint3D(1, 0, 0));
            if (AVertexColor) vertices.SetColor(0, i, *AVertexColor);
        }
        TIndexBuffer indices(6);
        const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) indices.SetIndices(i, order[i]);
        FContext->DrawPrimitives(TPrimitivesKind::Triangles, &vertices, &indices, AMaterial, 1.0f);
    }
};

} // namespace korvane::test
