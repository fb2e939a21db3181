// The reflection and refraction pre passes on a real viewport: a mirror under
// a red cube shows the cube where its reflection falls, a water surface shows
// what lies under it, and the passes' matrices, angles and form fields.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cmath>
#include <string>
#include <vector>

#include "GLTestHarness.h"
#include "Korvane.Controller.Passes.CustomDepth.h"
#include "Korvane.Controller.Passes.Reflection.h"
#include "Korvane.Controller.Passes.Refraction.h"
#include "Korvane.Cube.h"
#include "Korvane.Plane.h"
#include "LogCapture.h"
#include "PassSceneSupport.h"
#include "Platform.FormResources.h"
#include "RenderingTestSupport.h"

namespace korvane {
namespace {

using test::Dominant;
using test::PassScene;

TEST(MirrorCamera, MirrorsTheEyeAtThePlaneAndFailsForAnEyeThatDoesNotFaceIt)
{
    // A floor mirror through the origin, facing up (-Y).
    const TPoint3D normal{0, -1, 0}, origin{0, 0, 0};
    const TMirrorCamera seen = ComputeMirrorCamera({0, -3, -4}, {0, 3, 4}, origin, normal, 10);
    ASSERT_TRUE(seen.Valid);
    EXPECT_NEAR(seen.Distance, 5.0f, 1e-5);
    EXPECT_NEAR(seen.Eye.X, 0.0f, 1e-5);
    EXPECT_NEAR(seen.Eye.Y, 3.0f, 1e-5) << "the eye's mirror image under the floor";
    EXPECT_NEAR(seen.Eye.Z, -4.0f, 1e-5);
    EXPECT_NEAR(seen.AngleOfView, 2 * std::atan(5.0 / 5.0) * 180 / 3.14159265358979, 1e-3) << "degrees";
    EXPECT_EQ(seen.View, TMatrix3D::CreateLookAtRH(seen.Eye, origin, {0, 1, 0}));

    struct Case {
        const char* What;
        TPoint3D Eye, Direction;
    };
    const Case failing[] = {
        {"eye in the mirror plane", {-2, 0, 0}, {1, 0, 0}},
        {"eye behind the mirror", {0, 2, -3}, {0, -2, 3}},
    };
    for (const Case& c : failing)
        EXPECT_FALSE(ComputeMirrorCamera(c.Eye, c.Direction, origin, normal, 10).Valid) << c.What;
    // A view ray that misses the plane aims at the mirror's point.
    const TMirrorCamera away = ComputeMirrorCamera({0, -2, 0}, {0, -1, 0}, {1, 0, 0}, normal, 10);
    ASSERT_TRUE(away.Valid);
    EXPECT_EQ(away.Target, TPoint3D(1, 0, 0));
}

class Mirror : public PassScene {
protected:
    void SetUp() override
    {
        PassScene::SetUp();
        Vp->SetColor(0xFF00A000);
        AddLight({0, -6, -3});
    }
};

TEST_F(Mirror, AMirrorUnderARedCubeShowsRedWhereTheReflectionFalls)
{
    // The floor lies in y = 0 (a plane turned about X), the cube stands on
    // it; the camera looks down at the floor from in front.
    auto* floorMaterial = NewFlatMaterial(0xFFFFFFFF);
    auto* mirror = AddPlane<TKorvanePlane>({0, 0, 0}, 10, floorMaterial);
    mirror->RotationAngle().SetX(90);
    AddPlane<TKorvaneCube>({0, -1.5f, 0}, 1, NewMaterial(0xFFFF0000));
    auto* target = AddPlane<TKorvaneCube>({0, 0, 2}, 0.01f, nullptr);
    Camera->Position().SetPoint({0, -3, -6});
    Camera->SetTarget(target);

    auto* pass = AddPass<TKorvaneRenderPassReflection>("mirror");
    pass->IgnoreControl(mirror);
    pass->IgnoreControl(target);
    floorMaterial->SetReflections(true);
    floorMaterial->SetReflectionPower(1);
    floorMaterial->SetReflectionPass(pass);
    Render();

    // The cube's image under the floor, (0, 1.5, 0), is seen through the
    // floor point (0, 0, -2); a floor point to the side reflects the sky.
    const std::array<int, 4> reflection = FramePixelAt({0, 0, -2});
    EXPECT_TRUE(Dominant(reflection, 0)) << reflection[0] << "," << reflection[1] << "," << reflection[2];
    const std::array<int, 4> beside = FramePixelAt({3, 0, 1});
    EXPECT_TRUE(Dominant(beside, 1)) << beside[0] << "," << beside[1] << "," << beside[2];

    // The mirrored camera's angle of view: 2 atan(5 / d) degrees for the
    // default mirror size 10, d the eye's distance to the floor point it
    // looks at. The pass drew with it: the projection of its texture matrix
    // is the one that placed the red above where the cube's image falls.
    const double d = std::sqrt(3.0 * 3 + 8.0 * 8);
    const double expected = 2 * std::atan(5 / d) * 180 / 3.14159265358979;
    EXPECT_NEAR(pass->AngleOfView(), expected, 1e-3);
    EXPECT_NEAR(pass->GetProjectionMatrix().m22, 1 / std::tan(expected / 2 * 3.14159265358979 / 180), 1e-3);
    EXPECT_EQ(pass->GetTextureMatrix(true), pass->GetTextureMatrix(false) * pass->BiasMatrix());
}

// A cube that notes, each time it is drawn, which pass draws it and which
// camera the viewport holds then; it fails in the pass named FailIn.
class TCameraWitness : public TKorvaneCube {
public:
    using TKorvaneCube::TKorvaneCube;
    struct TSeen {
        std::string Pass;
        TCamera* Camera;
    };
    TKorvaneViewport* Viewport = nullptr;
    std::string FailIn;
    std::vector<TSeen> Seen;

    void Render() override
    {
        auto* context = dynamic_cast<TKorvaneContext*>(Context());
        TRenderPass* pass = context ? context->CurrentPass() : nullptr;
        Seen.push_back({pass ? pass->Id : std::string(), Viewport->Camera()});
        if (pass && pass->Id == FailIn) throw Exception("the witness fails");
        TKorvaneCube::Render();
    }
};

// A reflection pass whose matrices cannot be set up, after it switched the camera.
class TFailingReflection : public TKorvaneRenderPassReflection {
public:
    using TKorvaneRenderPassReflection::TKorvaneRenderPassReflection;
    void SetupMatrices(TContext3D*) override { throw Exception("no matrices"); }
};

class MirrorCameraSwitch : public Mirror {
protected:
    // A floor mirror, a witness cube above it and the camera looking down at the mirror.
    TCameraWitness* AddMirrorAndWitness()
    {
        auto* mirror = AddPlane<TKorvanePlane>({0, 0, 0}, 10, NewFlatMaterial(0xFFFFFFFF));
        mirror->RotationAngle().SetX(90);
        auto* witness = AddPlane<TCameraWitness>({0, -1.5f, 0}, 1, NewMaterial(0xFFFF0000));
        witness->Viewport = Vp;
        Camera->Position().SetPoint({0, -3, -6});
        Camera->SetTarget(mirror);
        return witness;
    }
};

TEST_F(MirrorCameraSwitch, WhileThePassRendersTheViewportHoldsThePassCameraAndAfterwardsItsOwn)
{
    TCameraWitness* witness = AddMirrorAndWitness();
    auto* pass = AddPass<TKorvaneRenderPassReflection>("mirror");
    Render();
    ASSERT_EQ(witness->Seen.size(), 2u) << "drawn by the pass and by the frame";
    EXPECT_EQ(witness->Seen[0].Pass, "mirror");
    EXPECT_EQ(witness->Seen[0].Camera, pass->PassCamera());
    EXPECT_EQ(witness->Seen[1].Pass, "");
    EXPECT_EQ(witness->Seen[1].Camera, Camera);
    EXPECT_EQ(Vp->Camera(), Camera);
    EXPECT_EQ(pass->Camera(), Camera) << "the mirrored camera is the viewport's own";
}

TEST_F(MirrorCameraSwitch, TheViewportsCameraComesBackWhenThePassFails)
{
    TCameraWitness* witness = AddMirrorAndWitness();

    // The setup fails after the switch; a draw fails while the pass renders.
    auto* failingSetup = AddPass<TFailingReflection>("setup");
    try {
        Vp->RenderManual();
    } catch (const Exception&) { // NOLINT(bugprone-empty-catch): what counts is the camera afterwards
    }
    EXPECT_EQ(Vp->Camera(), Camera) << "after a failed setup";
    Vp->RemoveRenderPass(failingSetup);
    failingSetup->Free();

    AddPass<TKorvaneRenderPassReflection>("drawing");
    witness->FailIn = "drawing";
    witness->Seen.clear();
    try {
        Vp->RenderManual();
    } catch (const Exception&) { // NOLINT(bugprone-empty-catch): what counts is the camera afterwards
    }
    ASSERT_FALSE(witness->Seen.empty());
    EXPECT_EQ(witness->Seen[0].Pass, "drawing") << "the draw failed inside the pass";
    EXPECT_EQ(Vp->Camera(), Camera) << "after a failed draw";
}

class Refraction : public PassScene {
protected:
    void SetUp() override
    {
        PassScene::SetUp();
        Vp->SetColor(0xFF000000);
        AddLight({0, -6, -3});
    }
};

TEST_F(Refraction, AWaterSurfaceShowsWhatLiesUnderItAndNothingAboveIt)
{
    auto* waterMaterial = NewFlatMaterial(0xFFFFFFFF);
    auto* water = AddPlane<TKorvanePlane>({0, 0, 0}, 4, waterMaterial);
    water->RotationAngle().SetX(90);
    // Under the water (+Y is down) a red cube, above it a blue one.
    AddPlane<TKorvaneCube>({0, 1.5f, 0}, 1, NewMaterial(0xFFFF0000));
    AddPlane<TKorvaneCube>({2.5f, -1.0f, 0}, 1, NewMaterial(0xFF0000FF));
    Camera->Position().SetPoint({0, -8, -0.5f});
    Camera->SetTarget(water);

    auto* pass = AddPass<TKorvaneRenderPassRefraction>("water");
    pass->IgnoreControl(water);
    waterMaterial->SetRefractions(true);
    waterMaterial->SetRefractionPower(1);
    waterMaterial->SetRefractionPass(pass);
    Render();

    // The pass saw the red cube and clipped the blue one.
    const std::vector<std::array<uint8_t, 4>> seen = test::TexturePixels(pass->OutputTexture());
    int red = 0, blue = 0;
    for (const auto& p : seen) {
        if (p[0] > p[1] + 40 && p[0] > p[2] + 40) ++red;
        if (p[2] > p[0] + 40 && p[2] > p[1] + 40) ++blue;
    }
    EXPECT_GT(red, 20);
    EXPECT_EQ(blue, 0);
    // The water's middle shows the middle of the refracted image: the cube under it.
    const std::array<int, 4> middle = FramePixelAt({0, 0, 0});
    EXPECT_TRUE(Dominant(middle, 0)) << middle[0] << "," << middle[1] << "," << middle[2];

    // Clipping off: the plane stays off before and after the rendering.
    pass->SetClippingEnabled(false);
    Render();
    EXPECT_FALSE(pass->Renderer()->KorvaneContext()->IsClippingPlaneActive(0));
    EXPECT_EQ(pass->GetTextureMatrix(false), KorvaneBiasMatrix()) << "the bias matrix, with or without bias";
    EXPECT_EQ(pass->GetTextureMatrix(true), KorvaneBiasMatrix());
}

// The generated GLSL samples no depth texture for refraction (its refraction
// reads "RefractionTexture" alone): "DepthTexture" stays the custom depth
// pass's output, and the refraction pass's position target is sampled by no
// draw of the surface.
TEST_F(Refraction, TheDepthTextureIsTheCustomDepthPassesAndNeverTheRefractionDepth)
{
    auto* waterMaterial = NewFlatMaterial(0xFFFFFFFF);
    auto* water = AddPlane<TKorvanePlane>({0, 0, 0}, 4, waterMaterial);
    water->RotationAngle().SetX(90);
    AddPlane<TKorvaneCube>({0, 1.5f, 0}, 1, NewMaterial(0xFFFF0000));
    Camera->Position().SetPoint({0, -8, -0.5f});
    Camera->SetTarget(water);
    auto* refraction = AddPass<TKorvaneRenderPassRefraction>("water");
    refraction->IgnoreControl(water);
    auto* depth = AddPass<TKorvaneRenderPassCustomDepth>("depth");
    waterMaterial->SetRefractions(true);
    waterMaterial->SetRefractionPower(1);
    waterMaterial->SetRefractionPass(refraction);
    waterMaterial->SetDepthPass(depth);

    test::TDrawWatch watch;
    Vp->RenderManual();
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const GLuint refracted = GLuint(refraction->OutputTexture()->Handle());
    const GLuint positions = GLuint(refraction->OutputDepthTexture()->Handle());
    int surfaceDraws = 0;
    for (const test::TDrawRecord& draw : watch.Draws) {
        if (!draw.Sampled.count(refracted)) continue;
        ++surfaceDraws;
        EXPECT_EQ(draw.Sampled.count(positions), 0u);
    }
    EXPECT_GT(surfaceDraws, 0) << "the water sampled its refraction";
    // Bound or not, the text of the water's fragment shader never samples a depth texture.
    auto* material = dynamic_cast<TKorvaneDefaultMaterial*>(waterMaterial->Material());
    ASSERT_NE(material, nullptr);
    const std::string text = material->FragmentShaderNode()->ToString();
    EXPECT_NE(text.find("_RefractionTexture,"), std::string::npos);
    EXPECT_EQ(text.find("(_DepthTexture"), std::string::npos);
}

// A refraction pass whose matrices cannot be set up.
class TFailingRefraction : public TKorvaneRenderPassRefraction {
public:
    using TKorvaneRenderPassRefraction::TKorvaneRenderPassRefraction;
    void SetupMatrices(TContext3D*) override { throw Exception("no matrices"); }
};

TEST_F(Refraction, ASetupFailureIsLoggedOnceAndTheFramesGoOn)
{
    AddPlane<TKorvaneCube>({0, 1.5f, 0}, 1, NewMaterial(0xFFFF0000));
    Camera->Position().SetPoint({0, -8, -0.5f});
    auto* pass = AddPass<TFailingRefraction>("failing");
    test::LogCapture log;
    Render();
    Render();
    EXPECT_EQ(pass->FrameCount(), 2u) << "both frames ran the pass";
    int reported = 0;
    for (const std::string& line : log.Lines())
        if (line.find("TKorvaneRenderPassRefraction.DoOnRenderPass: no matrices") != std::string::npos) ++reported;
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(pass->ReportedFailures().size(), 1u);
}

// The point fields of older forms load into the positions; a form written
// again carries the positions themselves and not the point fields.
TEST(MirrorPassForms, PointFieldsLoadAndAreNotWrittenAgain)
{
    test::Owned<TKorvaneRenderPassReflection> reflection(new TKorvaneRenderPassReflection(nullptr));
    ReadComponentResource(reflection.get(), "object Mirror: TKorvaneRenderPassReflection\n"
                                            "  MirrorPositionPoint = '(1, 2, 3)'\n"
                                            "  MirrorNormalVector = '(0, 0, -2)'\n"
                                            "end\n");
    EXPECT_EQ(reflection->MirrorPosition().Point(), TPoint3D(1, 2, 3));
    EXPECT_EQ(reflection->MirrorNormal().Point(), TPoint3D(0, 0, -1)) << "normalised";
    const std::string mirrorText = WriteComponentResource(reflection.get());
    EXPECT_NE(mirrorText.find("MirrorPosition.X = 1"), std::string::npos) << mirrorText;
    EXPECT_EQ(mirrorText.find("MirrorPositionPoint"), std::string::npos) << mirrorText;
    EXPECT_EQ(mirrorText.find("MirrorNormalVector"), std::string::npos) << mirrorText;

    test::Owned<TKorvaneRenderPassRefraction> refraction(new TKorvaneRenderPassRefraction(nullptr));
    ReadComponentResource(refraction.get(), "object Water: TKorvaneRenderPassRefraction\n"
                                            "  SurfacePositionPoint = '(4, 5, 6)'\n"
                                            "  SurfaceNormalVector = '(3, 0, 0)'\n"
                                            "end\n");
    EXPECT_EQ(refraction->SurfacePosition().Point(), TPoint3D(4, 5, 6));
    EXPECT_EQ(refraction->SurfaceNormal().Point(), TPoint3D(1, 0, 0));
    const std::string waterText = WriteComponentResource(refraction.get());
    EXPECT_NE(waterText.find("SurfacePosition.Z = 6"), std::string::npos) << waterText;
    EXPECT_EQ(waterText.find("SurfacePositionPoint"), std::string::npos) << waterText;
}

} // namespace
} // namespace korvane
