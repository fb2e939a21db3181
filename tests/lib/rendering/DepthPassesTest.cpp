// The depth pre passes on a real viewport: the custom depth pass with its
// three depth methods, the shadow-map pass whose map darkens a plane under a
// cube, the variance pass's two moments, and the light's view.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "GLTestHarness.h"
#include "PassSceneSupport.h"
#include "RenderingTestSupport.h"
#include "Korvane.Camera.h"
#include "Korvane.Context.h"
#include "Korvane.Controller.Passes.CustomDepth.h"
#include "Korvane.Controller.Passes.SMStoreDepth.h"
#include "Korvane.Controller.Passes.VSMBlur.h"
#include "Korvane.Controller.Passes.VSMStoreDepth.h"
#include "Korvane.Cube.h"
#include "Korvane.Light.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Plane.h"
#include "Korvane.Viewport.h"
#include "Platform.Forms.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::PassScene;


// ---------------------------------------------------------------------------
// Custom depth

class CustomDepth : public PassScene {};

TEST_F(CustomDepth, EachMethodWritesItsDepthWhereGeometryIsAndZeroElsewhere)
{
    // A unit plane facing the camera two units away: every covered pixel has
    // the same view-space z, -2.
    auto* plane = AddPlane<TKorvanePlane>({0, 0, 0}, 1, NewMaterial(0xFFFFFFFF));
    Camera->Position().SetPoint({0, 0, -2});
    Camera->SetTarget(plane);
    auto* pass = AddPass<TKorvaneRenderPassCustomDepth>("depth");
    ASSERT_NE(pass->OutputTexture(), nullptr);
    EXPECT_EQ(pass->MapSize(), TPoint(Width, Height));

    struct Case {
        TDepthMethod Method;
        // The expected value from the plane point's clip coordinates and view z.
        float (*Expected)(const TVector3D& AClip, float AViewZ);
    };
    const Case cases[] = {
        {TDepthMethod::dmDefault, [](const TVector3D& c, float) { return c.Z / c.W * 0.5f + 0.5f; }},
        {TDepthMethod::dmMVPPosZ, [](const TVector3D& c, float) { return c.Z; }},
        {TDepthMethod::dmModelViewPosZ, [](const TVector3D&, float z) { return z; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Method));
        pass->SetDepthMethod(c.Method);
        ASSERT_EQ(pass->DepthMethod(), c.Method);
        Render();
        TTexture* output = pass->OutputTexture();
        ASSERT_EQ(output->Width(), Width);
        const std::vector<float> depth = RedChannel(output);
        const TMatrix3D view = pass->GetViewMatrix();
        const TMatrix3D projection = pass->Renderer()->SharedContext()->CurrentProjectionMatrix();
        const TVector3D eyeSpace = TVector3D(TPoint3D{0, 0, 0}, 1) * view;
        EXPECT_NEAR(eyeSpace.Z, -2.0f, 1e-4) << "a right-handed camera looks down its -Z";
        const TVector3D clip = eyeSpace * projection;
        const float centre = depth[size_t(Height / 2) * Width + Width / 2];
        EXPECT_NEAR(centre, c.Expected(clip, eyeSpace.Z), 1e-3);
        EXPECT_EQ(depth[0], 0.0f) << "uncovered: the clear colour's red, not the cleared depth";
        EXPECT_EQ(depth[depth.size() - 1], 0.0f);
    }
}

// A mesh without a material draws nothing of its own, but a pass that brings
// its own shader still draws it.
TEST_F(CustomDepth, AMeshWithoutMaterialReachesThePassButNotTheFrame)
{
    Vp->SetColor(0xFF00A000);
    auto* plane = AddPlane<TKorvanePlane>({0, 0, 0}, 1, nullptr);
    Camera->Position().SetPoint({0, 0, -2});
    Camera->SetTarget(plane);
    auto* pass = AddPass<TKorvaneRenderPassCustomDepth>("depth");
    pass->SetDepthMethod(TDepthMethod::dmModelViewPosZ);
    Render();
    const std::vector<float> depth = RedChannel(pass->OutputTexture());
    EXPECT_NEAR(depth[size_t(Height / 2) * Width + Width / 2], -2.0f, 1e-3) << "the pass drew the plane";
    const std::array<int, 4> middle = FramePixelAt({0, 0, 0});
    EXPECT_EQ(middle, (std::array<int, 4>{0, 0xA0, 0, 0xFF})) << "the frame shows the background";
}

TEST_F(CustomDepth, EveryInstanceSharesThePositionProgramAndTheMethodNeedsAShader)
{
    auto* first = AddPass<TKorvaneRenderPassCustomDepth>("first");
    auto* second = AddPass<TKorvaneRenderPassCustomDepth>("second");
    auto* a = first->DepthSource()->DepthMaterial();
    auto* b = second->DepthSource()->DepthMaterial();
    a->Initialize();
    b->Initialize();
    ASSERT_NE(a->PixelShaderZ(), nullptr);
    EXPECT_EQ(a->PixelShaderZ(), b->PixelShaderZ());
    const std::string name = a->PixelShaderZ()->Name();
    EXPECT_EQ(name.rfind("CustomDepthZ-", 0), 0u) << name;
    EXPECT_TRUE(name.ends_with(".fps")) << name;
    // The shaders read alike, so the materials share every one of them.
    EXPECT_EQ(a->VertexShaderMVZ(), b->VertexShaderMVZ());
    EXPECT_EQ(a->VertexShaderMVPZ(), b->VertexShaderMVPZ());
    EXPECT_EQ(a->VertexShader(), b->VertexShader());
    EXPECT_EQ(a->PixelShader(), b->PixelShader());
    EXPECT_NE(a->VertexShaderMVZ(), a->VertexShaderMVPZ()) << "each method has its own vertex shader";

    // A pass still under construction has no shader yet.
    test::Owned<TKorvaneRenderPassCustomDepth> bare(new TKorvaneRenderPassCustomDepth(nullptr));
    bare->SetDepthMethod(TDepthMethod::dmModelViewPosZ);
    EXPECT_EQ(bare->DepthMethod(), TDepthMethod::dmDefault);

    // Writing the map size writes the viewport size.
    first->SetMapSize(TPoint(40, 30));
    EXPECT_EQ(first->ViewportSize(), TPoint(40, 30));
}

// ---------------------------------------------------------------------------
// Shadow maps

TEST(LightView, LooksFromTheLightWithUpMinusYAndStartsWhereTheRayEntersTheFrustum)
{
    TLightDescription point;
    point.LightType = TLightType::Point;
    point.Position = {3, -4, -5};
    const TLightView free = ComputeLightView(point, nullptr);
    EXPECT_EQ(free.View, TMatrix3D::CreateLookAtRH({3, -4, -5}, {0, 0, 0}, {0, -1, 0}));

    TLightDescription sun;
    sun.LightType = TLightType::Directional;
    sun.Position = {0, 0, -10};
    sun.Direction = {0, 0, 1};
    EXPECT_EQ(ComputeLightView(sun, nullptr).View,
              TMatrix3D::CreateLookAtDirRH({0, 0, -10}, {0, 0, 1}, {0, -1, 0}));

    // A box: the six planes of |x|, |y| <= 1 and -2 <= z <= 2 (normals inwards).
    TKorvaneFrustumType box{TPlaneF::Create(0, 1, 0, 1),  TPlaneF::Create(0, -1, 0, 1),
                            TPlaneF::Create(1, 0, 0, 1),  TPlaneF::Create(-1, 0, 0, 1),
                            TPlaneF::Create(0, 0, 1, 2), TPlaneF::Create(0, 0, -1, 2)};
    // Outside the near plane only: the eye moves along +Z to z = -2.
    const TLightView clipped = ComputeLightView(sun, &box);
    EXPECT_NEAR(clipped.Eye.Z, -2.0f, 1e-5);
    EXPECT_EQ(clipped.View, TMatrix3D::CreateLookAtDirRH({0, 0, -2}, {0, 0, 1}, {0, -1, 0}));
    // Inside: nothing moves.
    sun.Position = {0.5f, 0, 0};
    EXPECT_EQ(ComputeLightView(sun, &box).Eye, TPoint3D(0.5f, 0, 0));
    // Exactly on a plane counts as outside: the intersection step runs (and
    // finds the light's own position on that plane).
    sun.Position = {0, 0, 2};
    sun.Direction = {0, 0, -1};
    const TLightView onPlane = ComputeLightView(sun, &box);
    EXPECT_EQ(onPlane.Eye, TPoint3D(0, 0, 2));
    EXPECT_EQ(onPlane.Direction, TPoint3D(0, 0, -1));
    // Beyond the far plane, shining back into the box: the eye moves onto it;
    // shining away from it, the ray never meets it and the eye stays.
    sun.Position = {0, 0, 5};
    EXPECT_NEAR(ComputeLightView(sun, &box).Eye.Z, 2.0f, 1e-5);
    sun.Direction = {0, 0, 1};
    EXPECT_EQ(ComputeLightView(sun, &box).Eye, TPoint3D(0, 0, 5));

    // A light straight above the origin still gives a usable view.
    point.Position = {0, -6, 0};
    const TLightView above = ComputeLightView(point, nullptr);
    for (float v : {above.View.m11, above.View.m22, above.View.m33, above.View.m42}) EXPECT_TRUE(std::isfinite(v));
}

class ShadowMap : public PassScene {
protected:
    void BuildScene(bool AVariance)
    {
        // The plane faces -Z at z = 0; a sun at z = -3 shines along its
        // direction, +Z, onto it, and a cube halfway casts its shadow around
        // the origin. The camera looks from the side, so that the cube does
        // not hide its own shadow.
        Ground = NewMaterial(0xFF404040);
        Ground->SetShadowMethod(AVariance ? TKorvaneShadowMethod::VarianceShadowMapping
                                          : TKorvaneShadowMethod::ShadowMapping);
        auto* plane = AddPlane<TKorvanePlane>({0, 0, 0}, 8, Ground);
        AddPlane<TKorvaneCube>({0, 0, -1}, 1, NewMaterial(0xFF808080));
        Sun = new TKorvaneLight(Form);
        Sun->SetParent(Vp);
        Sun->SetLightType(TLightType::Directional);
        Sun->Position().SetPoint({0, 0, -3});
        Sun->SetIntensity(1);
        Camera->Position().SetPoint({10, 0, -3});
        Camera->SetTarget(plane);
        Vp->ForceResize();
    }

    TKorvaneLambertMaterialSource* Ground = nullptr;
    TKorvaneLight* Sun = nullptr;
};

TEST_F(ShadowMap, ThePlaneIsDarkerUnderTheCubeAndEvenWithShadowsOff)
{
    BuildScene(false);
    auto* pass = AddPass<TKorvaneRenderPassSMStoreDepth>("shadow");
    pass->SetLight(Sun);
    EXPECT_EQ(pass->ViewportSize(), TPoint(1024, 1024));
    Ground->SetShadowMapPass(0, pass);

    const TPoint3D under{-0.6f, 0, 0}, beside{2.5f, 0, 0};
    Ground->SetShadows(false);
    Render();
    const std::array<int, 4> litUnder = FramePixelAt(under), litBeside = FramePixelAt(beside);
    // A sun lights a flat plane evenly.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(litUnder[c], litBeside[c], 2) << c;
    ASSERT_GT(litBeside[0], 60) << "the plane is lit";

    Ground->SetShadows(true);
    Render();
    const std::array<int, 4> shadowed = FramePixelAt(under), lit = FramePixelAt(beside);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(lit[c], litBeside[c], 2) << "beside the cube nothing changes";
    // A shadowed point keeps half its light (the material's shadow floor);
    // two 8-bit roundings allow 2 levels more.
    for (int c = 0; c < 3; ++c) EXPECT_LE(shadowed[c], lit[c] / 2 + 2) << c << ": " << shadowed[c] << " of " << lit[c];
}

// A slanting sun: its light travels along its direction, towards the plane
// and towards +X, so the cube's shadow falls on the plane's +X side and the
// -X side, towards the light, stays lit, as does the +X side beside the
// shadow. The map's camera must look the way the light travels: looking back
// at the light, it would see nothing of the scene, which would then lie
// behind it, beyond any depth the map holds, and all of it in shadow.
class SlantingLight : public ShadowMap, public testing::WithParamInterface<bool> {};

TEST_P(SlantingLight, CastsTheShadowAwayFromItselfAndLeavesItsOwnSideLit)
{
    const bool variance = GetParam();
    BuildScene(variance);
    Sun->Position().SetPoint({-3, 0, -3});
    Sun->RotationAngle().SetPoint({0, 45, 0});
    const TPoint3D direction = Sun->LightDescription().Direction;
    ASSERT_NEAR(direction.X, std::sqrt(0.5f), 1e-4) << "the light travels towards +X";
    ASSERT_NEAR(direction.Z, std::sqrt(0.5f), 1e-4) << "and towards the plane";
    // From +Y, clear of the cube, the camera sees both sides of it.
    Camera->Position().SetPoint({0, 12, -4});
    TKorvaneRenderPassController* pass = nullptr;
    if (variance) {
        auto* moments = AddPass<TKorvaneRenderPassVSMStoreDepth>("moments");
        moments->SetLight(Sun);
        pass = moments;
    } else {
        auto* depth = AddPass<TKorvaneRenderPassSMStoreDepth>("shadow");
        depth->SetLight(Sun);
        pass = depth;
    }
    Ground->SetShadowMapPass(0, pass);

    // The light's side of the cube, the side away from it, and a point
    // beside the shadow on that side (all inside the map).
    const TPoint3D towards{-1, 0, 0}, away{2, 0, 0}, aside{1, -1.6f, 0};
    Ground->SetShadows(false);
    Render();
    const std::array<int, 4> unshadowed = FramePixelAt(towards);
    ASSERT_GT(unshadowed[0], 30) << "the plane is lit (at 45 degrees)";
    for (const TPoint3D& p : {away, aside})
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(FramePixelAt(p)[size_t(c)], unshadowed[size_t(c)], 2) << c;

    Ground->SetShadows(true);
    Render();
    for (const TPoint3D& p : {towards, aside}) {
        const std::array<int, 4> lit = FramePixelAt(p);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(lit[size_t(c)], unshadowed[size_t(c)], 2)
                << "lit at " << p.X << "," << p.Y << ", channel " << c;
    }
    const std::array<int, 4> shadowed = FramePixelAt(away);
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(shadowed[size_t(c)], unshadowed[size_t(c)] * 2 / 3) << "shadowed, channel " << c;
}

INSTANTIATE_TEST_SUITE_P(ShadowMap, SlantingLight, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& AInfo) { return AInfo.param ? "Variance" : "Plain"; });

TEST_F(ShadowMap, TheVariancePassStoresTheMeanDepthAndItsSquare)
{
    BuildScene(true);
    auto* pass = AddPass<TKorvaneRenderPassVSMStoreDepth>("moments");
    pass->SetLight(Sun);
    Render();
    TTexture* output = pass->OutputTexture();
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(test::TextureLevelParameter(output, GL_TEXTURE_INTERNAL_FORMAT), GLint(GL_RG16F));
    const std::vector<float> moments = RedChannel(output, 2);
    // The map's corner sees the plane three units ahead, flat to the light.
    const TMatrix3D lightViewProj = pass->GetTextureMatrix(false);
    const TVector3D clip = TVector3D(TPoint3D{1, 1, 0}, 1) * lightViewProj;
    const float depth = clip.Z / clip.W * 0.5f + 0.5f;
    const float mean = moments[0], square = moments[1];
    EXPECT_NEAR(mean, depth, 2e-3);
    EXPECT_NEAR(square, mean * mean, 2e-3);
}

TEST_F(ShadowMap, TheVarianceBlurSoftensTheMomentsAndKeepsThemHalfFloat)
{
    BuildScene(true);
    auto* moments = AddPass<TKorvaneRenderPassVSMStoreDepth>("moments");
    moments->SetLight(Sun);
    auto* blur = AddPass<TKorvaneRenderPassVSMBlur>("blur");
    blur->SetVSMStoreDepth(moments);
    EXPECT_EQ(blur->VSMStoreDepth(), moments);
    EXPECT_EQ(blur->Iterations, 2);
    // A one-dimensional kernel: the radial one tone-maps what it blurs, and a
    // flat map would not keep its moments (checked below).
    EXPECT_EQ(blur->BlurType(), TPassBlurType::GaussianBlur);
    Ground->SetShadowMapPass(0, blur);
    Ground->SetShadows(true);
    Render();
    TTexture* sharp = moments->OutputTexture();
    TTexture* soft = blur->GetFinalOutputTexture();
    ASSERT_NE(soft, nullptr);
    ASSERT_EQ(soft->Width(), sharp->Width());
    EXPECT_EQ(test::TextureLevelParameter(soft, GL_TEXTURE_INTERNAL_FORMAT), GLint(GL_RG16F));
    const std::vector<float> before = RedChannel(sharp, 2), after = RedChannel(soft, 2);
    const int side = sharp->Width();
    auto at = [side](const std::vector<float>& AValues, int AX, int AY, int AChannel) {
        return AValues[(size_t(AY) * side + AX) * 2 + AChannel];
    };
    // Where the map is flat the blur keeps the moments: the middle of the
    // cube's face, hundreds of texels from its outline (near texels 100 and
    // 920), out of reach of even the widest kernel. The plane's band between
    // the outline and the border is too narrow for that.
    const int middle = side / 2;
    EXPECT_NEAR(at(after, middle, middle, 0), at(before, middle, middle, 0), 2e-3);
    EXPECT_NEAR(at(after, middle, middle, 1), at(before, middle, middle, 1), 2e-3);
    // Across the outline (cube in the middle, plane outside) the step is
    // spread: somewhere along the middle row a blurred value lies strictly
    // between the two sides, where the sharp map has only the two depths.
    const float inside = at(before, side / 2, side / 2, 0), outside = at(before, 50, side / 2, 0);
    ASSERT_GT(outside - inside, 0.01f);
    int between = 0, sharpBetween = 0;
    for (int x = 50; x < side / 2; ++x) {
        const float lo = inside + 0.1f * (outside - inside), hi = outside - 0.1f * (outside - inside);
        if (at(after, x, side / 2, 0) > lo && at(after, x, side / 2, 0) < hi) ++between;
        if (at(before, x, side / 2, 0) > lo && at(before, x, side / 2, 0) < hi) ++sharpBetween;
    }
    EXPECT_GT(between, 2);
    EXPECT_LE(sharpBetween, 1);
    // The material takes the depth pass's matrix with the blurred map.
    EXPECT_EQ(moments->GetTextureMatrix(true), moments->GetTextureMatrix(false) * moments->BiasMatrix());
}

} // namespace
} // namespace korvane
