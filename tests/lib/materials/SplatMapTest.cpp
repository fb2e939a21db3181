/*
 * Tests the splat-map material by drawing one quad through TMaterialDrawFixture and reading pixels
 * back. The fixture builds an unlit source with four solid 1 x 1 splat textures and a 2 x 2
 * control map, and sets nearest filtering on the first five pool entries, so each quadrant of the
 * quad reads exactly one control texel. The tests check the per-quadrant blend weights, the
 * black-as-transparent switch, repainting the control map, the tiling of the splat textures and of
 * the control map, wrapping at a coordinate of exactly one, and the generated fragment text with
 * and without the SPLATMAP define.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "Korvane.Material.SplatMap.h"
#include "MaterialTestSupport.h"

using namespace korvane;
using namespace korvane::test;

namespace {

using TRGBA = std::array<uint8_t, 4>;

// The four solid terrain colours (ARGB) and what they read as.
constexpr TAlphaColor Terrain[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};

// The splat map painted in four quadrants (2 x 2 texels, rows top first):
// red, green 128 / blue, black.
constexpr TAlphaColor Quadrants[4] = {0xFFFF0000, 0xFF008000, 0xFF0000FF, 0xFF000000};

// Writes AColors row by row (index y * AWidth + x), so AColors must hold AWidth * AHeight entries;
// the size is set before mapping so the mapped data covers the new size.
void PaintSplat(TBitmap& ABitmap, int AWidth, int AHeight, const TAlphaColor* AColors)
{
    ABitmap.SetSize(AWidth, AHeight);
    TBitmapData data;
    // A failed Map returns from this helper only, as ASSERT does in a void function; the calling
    // test goes on with an unpainted bitmap.
    ASSERT_TRUE(ABitmap.Map(TMapAccess::Write, data));
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) data.SetPixel(x, y, AColors[y * AWidth + x]);
    ABitmap.Unmap(data);
}

// Formats a read-back pixel as "(r, g, b, a)", index 0 first, for the failure messages.
std::string Show(const TRGBA& APixel)
{
    return "(" + std::to_string(APixel[0]) + ", " + std::to_string(APixel[1]) + ", " + std::to_string(APixel[2]) +
           ", " + std::to_string(APixel[3]) + ")";
}

class SplatMap : public TMaterialDrawFixture {
protected:
    void SetUp() override
    {
        TMaterialDrawFixture::SetUp();
        FSource.reset(TKorvaneDefaultMaterialSource::Create<TKorvaneSplatMapMaterialSource>(nullptr));
        // Unlit, so that the blend itself reaches the pixels.
        FSource->SetUseLighting(false);
        // Black emissive, ambient and specular with a white diffuse, so the expected values below
        // are the splat blend colours alone.
        FSource->SetEmissiveF(TAlphaColorF(0, 0, 0, 1));
        FSource->SetAmbientF(TAlphaColorF(0, 0, 0, 1));
        FSource->SetSpecularF(TAlphaColorF(0, 0, 0, 1));
        FSource->SetDiffuseF(TAlphaColorF(1, 1, 1, 1));
        // Nearest on all five entries keeps each 2 x 2 control texel as a flat quadrant instead of
        // blending at the seams; position 4 is the control map, as the tiling test uses it.
        for (int i = 0; i < 5; ++i)
            FSource->Bitmaps()->Items(i)->SetTextureMinMagFilter(TTextureFilter::Nearest, TTextureFilter::Nearest);
        // solid is destroyed at the end of each pass, so only what SetSplatTexture took from it
        // remains.
        for (int i = 0; i < 4; ++i) {
            TBitmap solid(1, 1);
            solid.Clear(Terrain[i]);
            FSource->SetSplatTexture(i, &solid);
        }
        // Row-major, top row first: (0, 0) red, (1, 0) green 128, (0, 1) blue, (1, 1) black.
        PaintSplat(FControl, 2, 2, Quadrants);
        FSource->SetTexture(&FControl);
    }
    void TearDown() override
    {
        // The source is released first, before the base fixture's own teardown runs.
        FSource.reset();
        TMaterialDrawFixture::TearDown();
    }

    // ABackground: transparent black lets a translucent result read the same
    // whether or not the context blends it over the background.
    void Frame(TAlphaColor ABackground = 0xFF0000FF)
    {
        // The default background is opaque blue, with depth cleared to 1.
        FContext->Clear({TClearTarget::Color, TClearTarget::Depth}, ABackground, 1.0f, 0);
        DrawQuad(FSource->Material());
    }

    // The quad covers pixels 8 to 23; one pixel inside each quadrant.
    TRGBA Quadrant(int AX, int AY) { return Pixel(AX == 0 ? 11 : 20, AY == 0 ? 11 : 20); }

    Owned<TKorvaneSplatMapMaterialSource> FSource;
    // Kept as a member so tests can repaint the same image and assign it again.
    TBitmap FControl;
};

} // namespace

// The red, green and blue control channels weight terrains 0, 1 and 2, and what they leave weights
// terrain 3: green 128 gives 0.502 * (0, 255, 0) + 0.498 * (255, 255, 255) = (127, 255, 127).
TEST_F(SplatMap, EachQuadrantReadsTheTerrainItsColourWeights)
{
    Frame();
    // green 128 = 0.502: 0.502 of terrain 1 (green) plus 0.498 of terrain 3 (white).
    struct TCase {
        int X, Y;
        TRGBA Expected;
        const char* What;
    };
    const TCase cases[] = {
        {0, 0, {255, 0, 0, 255}, "red reads terrain 0"},
        {1, 0, {127, 255, 127, 255}, "green 128 reads half terrain 1 plus half terrain 3"},
        {0, 1, {0, 0, 255, 255}, "blue reads terrain 2"},
        {1, 1, {255, 255, 255, 255}, "black reads terrain 3"},
    };
    for (const TCase& c : cases)
        EXPECT_TRUE(NearColor(Quadrant(c.X, c.Y), c.Expected, 3)) << c.What << ": " << Show(Quadrant(c.X, c.Y));
    // Pixel (2, 2) lies outside the quad's 8..23 span and keeps the clear colour.
    EXPECT_TRUE(NearColor(Pixel(2, 2), {0, 0, 255, 255})) << "outside the quad";
}

TEST_F(SplatMap, BlackAsTransparentTakesEffectAtTheNextFrameWithoutANewProgram)
{
    Frame();
    ASSERT_FALSE(FSource->DefaultMaterial()->ShaderProgramOutdated());
    // Recorded after the first frame so that the frame after the switch can be checked against the
    // same program.
    const TShaderProgram* program = TKorvaneContext::GetCurrentProgram();

    // The switch changes a uniform, not a define, so the program is not marked outdated.
    FSource->SetUseBlackAsTransparent(true);
    EXPECT_FALSE(FSource->DefaultMaterial()->ShaderProgramOutdated()) << "no rebuild";
    // With a transparent-black background, black drops to (0, 0, 0, 0) and the green-128 quadrant
    // keeps only its 0.502 green share, alpha included: (0, 128, 0, 128).
    Frame(0x00000000);
    EXPECT_EQ(TKorvaneContext::GetCurrentProgram(), program);
    EXPECT_TRUE(NearColor(Quadrant(1, 1), {0, 0, 0, 0}, 2)) << "black: " << Show(Quadrant(1, 1));
    EXPECT_TRUE(NearColor(Quadrant(1, 0), {0, 128, 0, 128}, 3)) << "green 128 alone: " << Show(Quadrant(1, 0));
    EXPECT_TRUE(NearColor(Quadrant(0, 0), {255, 0, 0, 255}, 3)) << "red unchanged: " << Show(Quadrant(0, 0));

    FSource->SetUseBlackAsTransparent(false);
    Frame();
    EXPECT_TRUE(NearColor(Quadrant(1, 1), {255, 255, 255, 255}, 3)) << Show(Quadrant(1, 1));
}

TEST_F(SplatMap, PaintingAgainChangesTheNextFrame)
{
    Frame();
    ASSERT_TRUE(NearColor(Quadrant(0, 0), {255, 0, 0, 255}, 3));
    // The demo paints into its own image and assigns it after every stroke.
    const TAlphaColor allBlue[4] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
    PaintSplat(FControl, 2, 2, allBlue);
    FSource->SetTexture(&FControl);
    // Reassigning the control map raises the outdated flag; the test only requires that the next
    // frame shows the new map.
    EXPECT_TRUE(FSource->DefaultMaterial()->ShaderProgramOutdated());
    Frame();
    // q % 2 is the X quadrant and q / 2 the Y quadrant, so q from 0 to 3 visits all four.
    for (int q = 0; q < 4; ++q)
        EXPECT_TRUE(NearColor(Quadrant(q % 2, q / 2), {0, 0, 255, 255}, 3))
            << "quadrant " << q << ": " << Show(Quadrant(q % 2, q / 2));
}

TEST_F(SplatMap, ATilingOfFourShowsFourPeriodsOfAStripedTerrain)
{
    // Terrain 0 striped: a white column then a black one; the splat map all red.
    const TAlphaColor stripes[2] = {0xFFFFFFFF, 0xFF000000};
    TBitmap striped;
    PaintSplat(striped, 2, 1, stripes);
    FSource->SetSplatTexture(0, &striped);
    const TAlphaColor allRed[4] = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000};
    PaintSplat(FControl, 2, 2, allRed);
    FSource->SetTexture(&FControl);

    // Counts white runs along row 16 over the quad's 16 pixels: each step from not-white to white
    // (green above 128) is one period, and because previousWhite starts false, a white first pixel
    // counts.
    auto periodsAcross = [&] {
        Frame();
        int periods = 0;
        bool previousWhite = false;
        for (int x = 8; x < 24; ++x) {
            const bool white = Pixel(x, 16)[1] > 128;
            if (white && !previousWhite) ++periods;
            previousWhite = white;
        }
        return periods;
    };
    // Tiling 1: white then black across the quad, one period of 16 pixels.
    EXPECT_EQ(periodsAcross(), 1);
    FSource->SetSplatTextureTiling(0, TPointF(4, 4));
    // Tiling 4 on terrain 0: four periods of 4 pixels each.
    EXPECT_EQ(periodsAcross(), 4);
    // The splat map's own tiling (pool position 4) repeats the whole pattern.
    FSource->SetTextureTiling(4, TPointF(2, 2));
    // Control-map tiling 2 doubles that again: eight periods, one white and one black pixel each.
    EXPECT_EQ(periodsAcross(), 8);
}

TEST_F(SplatMap, ATextureCoordinateOfExactlyOneWrapsToZero)
{
    // A quad whose every vertex has the coordinate (1, 1): it reads the
    // splat map at (0, 0), the red texel, not at the far corner (black).
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 4);
    const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (int i = 0; i < 4; ++i) {
        vertices.SetVertices(i, TPoint3D(corners[i][0], corners[i][1], 0));
        vertices.SetNormals(i, TPoint3D(0, 0, 1));
        // Every vertex has the same coordinate, so the whole quad samples a single point of the
        // control map.
        vertices.SetTexCoord0(i, TPointF(1.0f, 1.0f));
    }
    TIndexBuffer indices(6);
    const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) indices.SetIndices(i, order[i]);
    // Drawn directly, as two triangles 0-1-2 and 0-2-3, rather than through DrawQuad, so that the
    // coordinates can be set by hand.
    FContext->DrawPrimitives(TPrimitivesKind::Triangles, &vertices, &indices, FSource->Material(), 1.0f);
    EXPECT_TRUE(NearColor(Pixel(16, 16), {255, 0, 0, 255}, 3)) << Show(Pixel(16, 16));
}

// A plain TEST without a draw: it only inspects the fragment builder's text.
TEST(SplatMapShader, WithoutItsDefineTheDefaultBaseColourComesBack)
{
    Owned<TKorvaneSplatMapMaterialSource> source(
        TKorvaneDefaultMaterialSource::Create<TKorvaneSplatMapMaterialSource>(nullptr));
    TKorvaneGLSLFragmentShader* fs = source->DefaultMaterial()->FragmentShaderNode();
    const std::string with = fs->ToString();
    EXPECT_NE(with.find("vec4 SplatMapSurf(inout vec2 p_TexCoord, in Material p_Material"), std::string::npos);
    // The expected call ends in "\r\n", the line ending of the generated text.
    EXPECT_NE(with.find("  LOCALS.BaseColor = SplatMapSurf(LOCALS.TexCoord0, _Material[0], _UseBlackAsTransparent, "
                        "_Texture0, _SplatTexture0, _SplatTexture1, _SplatTexture2, _SplatTexture3);\r\n"),
              std::string::npos);
    EXPECT_NE(with.find("uniform int _UseBlackAsTransparent;"), std::string::npos);
    EXPECT_NE(with.find("  vec2 l_Tiling0 = vec2(1.0, 1.0);\r\n"), std::string::npos);
    // Coordinate 0 keeps the constant l_Tiling0 above and reads no tiling from the material.
    EXPECT_EQ(with.find("_Material[0]._Texture[0]._Tiling;"), std::string::npos) << "no tiling of coordinate 0";

    // ToString builds the text again from the current defines, so removing SPLATMAP brings back
    // the default base-colour line.
    fs->RemoveDefine("SPLATMAP");
    const std::string without = fs->ToString();
    EXPECT_EQ(without.find("SplatMapSurf"), std::string::npos);
    EXPECT_NE(without.find("LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0);"), std::string::npos);
}
