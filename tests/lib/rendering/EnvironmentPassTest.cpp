// The environment pre pass on a real viewport: six coloured cubes around a
// point land on the faces of the cube map that look at them, unturned and
// unmirrored as the GL samples them, each centre offset moves the camera
// towards its own face, and a cube with an environment-mapped material shows
// them; the map's sizes, its static mode and the embedded light.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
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

    // Smaller unlit markers farther out (the colours of Markers), each with
    // white cubes beside it on the positive side of the two axes across it:
    // a face turned, upside down or mirrored shows white on the other side.
    static constexpr float Out = 6, Aside = 3.5f;
    static std::array<TPoint3D, 2> Across(const TPoint3D& AAxis)
    {
        const bool x = AAxis.X != 0, y = AAxis.Y != 0;
        return {x ? TPoint3D{0, 1, 0} : TPoint3D{1, 0, 0}, x || y ? TPoint3D{0, 0, 1} : TPoint3D{0, 1, 0}};
    }
    void AddSidedMarkers()
    {
        auto* white = NewFlatMaterial(0xFFFFFFFF);
        for (const TMarker& m : Markers) {
            const TPoint3D axis = m.Position.Normalize();
            AddPlane<TKorvaneCube>(axis * Out, 2, NewFlatMaterial(m.Color));
            for (const TPoint3D& side : Across(axis)) AddPlane<TKorvaneCube>(axis * Out + side * Aside, 1.5f, white);
        }
    }

    // The six layers of a cube map, sampled the way the GL samples it with
    // a direction (which materials do): the largest component picks the
    // layer, the other two the texel (the GL's table of faces).
    class TCubeTexels {
    public:
        explicit TCubeTexels(TTexture* ACubeMap) : FSide(ACubeMap->Width())
        {
            for (int l = 0; l < 6; ++l) FLayers[size_t(l)] = Layer(ACubeMap, l);
        }
        std::array<int, 4> Sample(const TPoint3D& D) const
        {
            const float ax = std::fabs(D.X), ay = std::fabs(D.Y), az = std::fabs(D.Z);
            int layer;
            float sc, tc, ma;
            if (ax >= ay && ax >= az) {
                layer = D.X > 0 ? 0 : 1;
                sc = D.X > 0 ? -D.Z : D.Z;
                tc = -D.Y;
                ma = ax;
            } else if (ay >= az) {
                layer = D.Y > 0 ? 2 : 3;
                sc = D.X;
                tc = D.Y > 0 ? D.Z : -D.Z;
                ma = ay;
            } else {
                layer = D.Z > 0 ? 4 : 5;
                sc = D.Z > 0 ? D.X : -D.X;
                tc = -D.Y;
                ma = az;
            }
            const int x = std::clamp(int((sc / ma + 1) / 2 * FSide), 0, FSide - 1);
            const int y = std::clamp(int((tc / ma + 1) / 2 * FSide), 0, FSide - 1);
            const uint8_t* p = &FLayers[size_t(layer)][(size_t(y) * FSide + x) * 4];
            return {p[0], p[1], p[2], p[3]};
        }

    private:
        int FSide;
        std::array<std::vector<uint8_t>, 6> FLayers;
    };

    // Whether APixel is AColour within 40 levels in each of red, green, blue.
    static bool Near(const std::array<int, 4>& APixel, TAlphaColor AColour)
    {
        for (int c = 0; c < 3; ++c)
            if (std::abs(APixel[size_t(c)] - int((AColour >> (16 - 8 * c)) & 0xFF)) > 40) return false;
        return true;
    }
    static testing::Message Text(const std::array<int, 4>& APixel)
    {
        return testing::Message() << APixel[0] << "," << APixel[1] << "," << APixel[2];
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

// Sampled with a direction, the map must give what lies that way from its
// centre: the marker on each axis, the white cube on its side of the axis,
// and nothing on the other side.
TEST_F(Environment, EveryDirectionSampledFromTheCubeMapFindsWhatLiesThatWay)
{
    AddSidedMarkers();
    auto* pass = AddPass<TKorvaneRenderPassEnvironment>("environment");
    pass->SetUseEmbeddedLight(false);
    Render();
    ASSERT_NE(pass->OutputTexture(), nullptr);
    const TCubeTexels cube(pass->OutputTexture());
    for (const TMarker& m : Markers) {
        const TPoint3D axis = m.Position.Normalize();
        SCOPED_TRACE(testing::Message() << "axis " << axis.X << "," << axis.Y << "," << axis.Z);
        const std::array<int, 4> centre = cube.Sample(axis);
        EXPECT_TRUE(Near(centre, m.Color)) << Text(centre);
        for (const TPoint3D& side : Across(axis)) {
            SCOPED_TRACE(testing::Message() << "across " << side.X << "," << side.Y << "," << side.Z);
            const std::array<int, 4> towards = cube.Sample(axis * Out + side * Aside);
            const std::array<int, 4> opposite = cube.Sample(axis * Out - side * Aside);
            EXPECT_TRUE(Near(towards, 0xFFFFFFFF)) << "the white cube's way: " << Text(towards);
            EXPECT_TRUE(Near(opposite, 0xFF000000)) << "the other side is empty: " << Text(opposite);
        }
    }
}

// The offsets are named after the faces front (-Z), back, left (-X), right,
// top (-Y, the world's up) and bottom. An offset of 4.5 brings the camera
// half a unit from its face's marker, which then fills that face to its
// corners; the other faces, rendered from the centre, keep black corners.
TEST_F(Environment, EachCentreOffsetMovesTheCameraTowardsItsOwnFace)
{
    AddSidedMarkers();
    auto* pass = AddPass<TKorvaneRenderPassEnvironment>("environment");
    pass->SetUseEmbeddedLight(false);
    const TPoint3D towards[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        pass->SetCenterOffsets(0);
        pass->SetCenterOffset(i, 4.5f);
        Render();
        const TCubeTexels cube(pass->OutputTexture());
        for (const TMarker& m : Markers) {
            const TPoint3D axis = m.Position.Normalize();
            SCOPED_TRACE(testing::Message() << "axis " << axis.X << "," << axis.Y << "," << axis.Z);
            // Nearly a corner of the face: 39 degrees off the axis both ways.
            const std::array<TPoint3D, 2> across = Across(axis);
            const std::array<int, 4> pixel = cube.Sample(axis + (across[0] + across[1]) * -0.8f);
            if (axis == towards[i]) EXPECT_TRUE(Near(pixel, m.Color)) << "the near face: " << Text(pixel);
            else EXPECT_TRUE(Near(pixel, 0xFF000000)) << Text(pixel);
        }
    }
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

// With no environment pass at all the material samples the program's cube
// map, opaque black (the README says so): its colour mixes towards black by
// the reflection and refraction powers, black at power 1.
TEST_F(Environment, WithoutAPassTheColourMixesTowardsBlackByItsPowers)
{
    AddMarkers();
    auto* shinyMaterial = NewFlatMaterial(0xFFFFFFFF);
    auto* shiny = AddPlane<TKorvaneCube>({0, 0, 0}, 1, shinyMaterial);
    Camera->SetTarget(shiny);
    Camera->Position().SetPoint({0, 0, -2.5f});
    shinyMaterial->SetEnvironment(true);
    ASSERT_EQ(shinyMaterial->EnvironmentPass(), nullptr);
    struct {
        float Reflection, Refraction;
        int Grey;
    } const cases[] = {{1, 0, 0}, {0.5f, 0, 128}, {0.25f, 0, 191}, {0, 0.5f, 128}, {0, 0, 255}};
    for (const auto& [reflection, refraction, grey] : cases) {
        SCOPED_TRACE(testing::Message() << "reflection " << reflection << ", refraction " << refraction);
        shinyMaterial->SetReflectionPower(reflection);
        shinyMaterial->SetRefractionPower(refraction);
        Render();
        const std::array<int, 4> px = FramePixelAt({0, 0, -0.5f});
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[size_t(c)], grey, 2) << "channel " << c;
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
