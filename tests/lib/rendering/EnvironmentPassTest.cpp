// The environment pre pass on a real viewport: six coloured cubes around a
// point land on the faces of the cube map that look at them, and a cube with
// an environment-mapped material shows them; the map's sizes, its static
// mode and the embedded light.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <vector>

#include "GLTestHarness.h"
#include "Korvane.Controller.Passes.Environment.h"
#include "Korvane.Cube.h"
#include "PassSceneSupport.h"
#include "RenderingTestSupport.h"

namespace korvane {
namespace {

using test::Dominant;
using test::PassScene;

class Environment : public PassScene {
protected:
    // One coloured cube five units out along each axis.
    struct TMarker {
        TPoint3D Position;
        TAlphaColor Color;
        // The cube-map layer (+X, -X, +Y, -Y, +Z, -Z) that looks at it.
        int Layer;
    };
    static constexpr std::array<TMarker, 6> Markers{{
        {{5, 0, 0}, 0xFFFF0000, 0},
        {{-5, 0, 0}, 0xFF00FF00, 1},
        {{0, 5, 0}, 0xFF0000FF, 2},
        {{0, -5, 0}, 0xFFFFFF00, 3},
        {{0, 0, 5}, 0xFFFF00FF, 4},
        {{0, 0, -5}, 0xFF00FFFF, 5},
    }};

    void AddMarkers()
    {
        for (const TMarker& m : Markers) AddPlane<TKorvaneCube>(m.Position, 4, NewMaterial(m.Color));
    }

    // The RGBA bytes of one layer of the cube map at mip level 0.
    static std::vector<uint8_t> Layer(TTexture* ACubeMap, int ALayer)
    {
        const int side = ACubeMap->Width();
        std::vector<uint8_t> bytes(size_t(side) * side * 4);
        glGetTextureSubImage(GLuint(ACubeMap->Handle()), 0, 0, 0, ALayer, side, side, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                             GLsizei(bytes.size()), bytes.data());
        return bytes;
    }
};

TEST_F(Environment, EachFaceOfTheCubeMapSeesTheCubeInItsDirection)
{
    AddMarkers();
    Camera->Position().SetPoint({0, 0, -2});
    auto* pass = AddPass<TKorvaneRenderPassEnvironment>("environment");
    EXPECT_EQ(pass->Iterations, 6);
    Render();
    TTexture* cube = pass->OutputTexture();
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->Width(), 128);
    EXPECT_EQ(pass->CubeMap()->MipMapLevels, 9);
    EXPECT_EQ(pass->Camera()->AngleOfView(), 90.0f);
    for (const TMarker& m : Markers) {
        SCOPED_TRACE(m.Layer);
        const std::vector<uint8_t> layer = Layer(cube, m.Layer);
        const size_t centre = (size_t(64) * 128 + 64) * 4;
        const std::array<int, 4> pixel{layer[centre], layer[centre + 1], layer[centre + 2], layer[centre + 3]};
        for (int c = 0; c < 3; ++c) {
            const int want = int((m.Color >> (16 - 8 * c)) & 0xFF);
            if (want == 0) EXPECT_LT(pixel[size_t(c)], 60) << c;
            else EXPECT_GT(pixel[size_t(c)], 60) << c;
        }
    }
    // The embedded light was part of the scene only while the pass ran.
    EXPECT_EQ(pass->LightIndex(), -1);
    EXPECT_FALSE(pass->EmbeddedLight()->Enabled());
    EXPECT_EQ(pass->Camera()->Position().Point(), TPoint3D(0, 0, 0)) << "the camera goes back";
}

TEST_F(Environment, AnEnvironmentMappedCubeShowsTheColourItFaces)
{
    AddMarkers();
    auto* shinyMaterial = NewFlatMaterial(0xFFFFFFFF);
    auto* shiny = AddPlane<TKorvaneCube>({0, 0, 0}, 1, shinyMaterial);
    Camera->SetTarget(shiny);
    auto* pass = AddPass<TKorvaneRenderPassEnvironment>("environment");
    pass->SetTarget(shiny);
    shinyMaterial->SetEnvironment(true);
    shinyMaterial->SetReflectionPower(1);
    shinyMaterial->SetEnvironmentPass(pass);
    // The face towards the camera mirrors what lies behind the camera, not
    // the marker behind the mirrored cube (which the reflected ray's opposite
    // sign would show).
    struct Case {
        TPoint3D Eye, Face;
        int Channel; // of the marker behind the eye: 0 red, 1 green, 2 blue
        bool TwoChannels; // cyan: green and blue
    } cases[] = {
        {{0, 0, -2.5f}, {0, 0, -0.5f}, 1, true}, // the cyan cube at -Z
        {{2.5f, 0, 0}, {0.5f, 0, 0}, 0, false},  // the red cube at +X
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "eye " << c.Eye.X << "," << c.Eye.Z);
        Camera->Position().SetPoint(c.Eye);
        Render();
        const std::array<int, 4> px = FramePixelAt(c.Face);
        const int others[2] = {(c.Channel + 1) % 3, (c.Channel + 2) % 3};
        if (c.TwoChannels) {
            // Cyan: green and blue above red.
            EXPECT_GT(px[1], px[0] + 40) << px[0] << "," << px[1] << "," << px[2];
            EXPECT_GT(px[2], px[0] + 40) << px[0] << "," << px[1] << "," << px[2];
        } else {
            for (int o : others)
                EXPECT_GT(px[size_t(c.Channel)], px[size_t(o)] + 40) << px[0] << "," << px[1] << "," << px[2];
        }
    }
}

TEST_F(Environment, SizesArePowersOfTwoAndAStaticMapRendersOnce)
{
    auto* pass = AddPass<TKorvaneRenderPassEnvironment>("environment");
    const std::pair<int, int> sizes[] = {{100, 128}, {128, 128}, {129, 256}};
    for (auto [asked, got] : sizes) {
        pass->SetMapSize(asked);
        EXPECT_EQ(pass->MapSize(), got) << asked;
        EXPECT_EQ(pass->ViewportSize(), TPoint(got, got)) << asked;
    }
    pass->SetViewportSize(TPoint(300, 200));
    EXPECT_EQ(pass->ViewportSize(), TPoint(512, 512));
    pass->SetMapSize(16);

    pass->SetIsDynamic(false);
    Render();
    EXPECT_FALSE(pass->Enabled()) << "a static map turns itself off after face 5";
    EXPECT_EQ(TKorvaneContext::CurrentContext(), nullptr) << "and its frame ended nonetheless";
    const uint64_t frames = pass->FrameCount();
    Render();
    EXPECT_EQ(pass->FrameCount(), frames) << "and stays off";
    pass->SetPosition({0, 1, 0});
    EXPECT_TRUE(pass->Enabled()) << "a new position renders it once more";
    Render();
    EXPECT_FALSE(pass->Enabled());
    EXPECT_EQ(pass->Position(), TPoint3D(0, 1, 0));
}

} // namespace
} // namespace korvane
