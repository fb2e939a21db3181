// Shaders, programs and the other GPU objects of the render passes go with
// what made them: viewports made, drawn and freed over and over, and one
// viewport resized over and over, leave the shader registry, the program
// cache and OpenGL's objects where the live viewports keep them, and a second
// viewport whose passes read alike compiles and links nothing of its own.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "GpuObjectCounts.h"
#include "Korvane.Camera.h"
#include "Korvane.Controller.Passes.CustomDepth.h"
#include "Korvane.Controller.Passes.SMStoreDepth.h"
#include "Korvane.Controller.Passes.VSMBlur.h"
#include "Korvane.Controller.Passes.VSMStoreDepth.h"
#include "Korvane.Cube.h"
#include "Korvane.Light.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Viewport.h"
#include "PassSceneSupport.h"
#include "Platform.Forms.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

constexpr int LifetimeRounds = 60;
constexpr int SceneWidth = 48, SceneHeight = 40;

// A form with a lit cube seen by a camera, and what the case adds. The
// cube's material is the test's, shared by every scene: a material's own
// shaders go with it (its tests show that), and the scenes here differ in
// their viewports alone.
struct TLifetimeScene {
    TForm* Form = nullptr;
    TKorvaneViewport* Vp = nullptr;
};

struct TLifetimeCase {
    const char* Name;
    // Sets the viewport's effects and adds the case's passes.
    std::function<void(TLifetimeScene&, TKorvaneLight*)> Build;
};

template <class T>
T* AddScenePass(TLifetimeScene& AScene, const char* AId)
{
    auto* pass = TKorvaneRenderPassController::Create<T>(AScene.Vp, AId);
    AScene.Vp->AddRenderPass(pass);
    return pass;
}

const TLifetimeCase LifetimeCases[] = {
    // The renderer's own passes: the deferred composite, the emissive blur,
    // voxelizing and global illumination with their blur, and FXAA.
    {"composite renderer",
     [](TLifetimeScene& S, TKorvaneLight*) {
         S.Vp->SetGlobalIllumDetail(1);
         S.Vp->SetEmissiveBlur(2);
         S.Vp->SetFXAA(1);
     }},
    // One custom depth pass per depth method (each has its own program).
    {"custom depth",
     [](TLifetimeScene& S, TKorvaneLight*) {
         AddScenePass<TKorvaneRenderPassCustomDepth>(S, "window")->SetDepthMethod(TDepthMethod::dmDefault);
         AddScenePass<TKorvaneRenderPassCustomDepth>(S, "clip")->SetDepthMethod(TDepthMethod::dmMVPPosZ);
         AddScenePass<TKorvaneRenderPassCustomDepth>(S, "view")->SetDepthMethod(TDepthMethod::dmModelViewPosZ);
     }},
    // Shadow maps of the light, plain and of variance with its blur, all at
    // the size of the small scene (the blur of a 1024 x 1024 map, its
    // default, would cost a second of the software rasterizer each frame).
    {"shadow maps",
     [](TLifetimeScene& S, TKorvaneLight* ALight) {
         auto* depth = AddScenePass<TKorvaneRenderPassSMStoreDepth>(S, "shadow");
         depth->SetLight(ALight);
         depth->SetMapSize(TPoint(64, 64));
         auto* moments = AddScenePass<TKorvaneRenderPassVSMStoreDepth>(S, "moments");
         moments->SetLight(ALight);
         moments->SetMapSize(TPoint(64, 64));
         auto* blur = AddScenePass<TKorvaneRenderPassVSMBlur>(S, "blur");
         blur->SetVSMStoreDepth(moments);
         blur->SetViewportSize(TPoint(64, 64));
     }},
};

TLifetimeScene NewLifetimeScene(const TLifetimeCase& ACase, TMaterialSource* AMaterial)
{
    TLifetimeScene scene;
    scene.Form = Application().CreateForm<TForm>();
    scene.Form->SetClientWidth(SceneWidth);
    scene.Form->SetClientHeight(SceneHeight);
    scene.Vp = new TKorvaneViewport(scene.Form);
    scene.Vp->SetColor(0xFF000000);
    scene.Vp->SetUseFixedFrameRate(false);
    scene.Vp->SetAlign(TAlignLayout::None);
    scene.Vp->SetBounds(0, 0, SceneWidth, SceneHeight);
    auto* camera = new TKorvaneCamera(scene.Form);
    camera->SetParent(scene.Vp);
    camera->Position().SetPoint({0, 0, -5});
    scene.Vp->SetCamera(camera);
    scene.Vp->SetUsingDesignCamera(false);
    TKorvaneLight* light = test::AddPointLight(scene.Form, scene.Vp, {0, -3, -3});
    auto* cube = new TKorvaneCube(scene.Form);
    cube->SetParent(scene.Vp);
    cube->SetMaterialSource(AMaterial);
    camera->SetTarget(cube);
    ACase.Build(scene, light);
    scene.Vp->ForceResize();
    scene.Vp->RenderManual();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << ACase.Name;
    return scene;
}

class ShaderLifetime : public ::testing::TestWithParam<TLifetimeCase> {
protected:
    void SetUp() override
    {
        test::StartHeadlessApplication();
        Material.reset(test::NewWhiteMaterial(nullptr, 0xFFC08040));
        // What the first scene makes for the whole run (the filters' context,
        // neutral textures) and the material's own shaders are made before counting.
        NewLifetimeScene(GetParam(), Material.get()).Form->Free();
        Empty = test::CountGpuObjects();
        Keeper = NewLifetimeScene(GetParam(), Material.get());
        Kept = test::CountGpuObjects();
    }
    void TearDown() override
    {
        test::EndHeadlessApplication(true);
        Material.reset();
    }

    test::Owned<TKorvaneLambertMaterialSource> Material;
    test::TGpuObjectCounts Empty, Kept;
    TLifetimeScene Keeper;
};

TEST_P(ShaderLifetime, ViewportsMadeDrawnAndFreedLeaveWhatTheLiveOneUses)
{
    const TLifetimeCase& c = GetParam();
    ASSERT_GT(Kept.Registered, Empty.Registered) << c.Name << ": the scene compiled no shader";
    ASSERT_GT(Kept.Programs, Empty.Programs) << c.Name << ": the scene linked no program";

    const int64_t links = ShaderProgramLinks.load();
    const int rounds = LifetimeRounds;
    for (int round = 1; round <= rounds; ++round) {
        TLifetimeScene scene = NewLifetimeScene(c, Material.get());
        if (round == 1) {
            const test::TGpuObjectCounts both = test::CountGpuObjects();
            EXPECT_EQ(both.Registered, Kept.Registered) << c.Name << ": a second viewport registered shaders of its own";
            EXPECT_EQ(both.Shaders, Kept.Shaders) << c.Name << ": a second viewport compiled shaders of its own";
            EXPECT_EQ(both.Cached, Kept.Cached) << c.Name << ": a second viewport cached programs of its own";
        }
        scene.Form->Free();
        if (round % 10 == 0 || round == 1 || round == rounds) {
            ASSERT_EQ(test::CountGpuObjects(), Kept) << c.Name << ", round " << round;
        }
    }
    EXPECT_EQ(ShaderProgramLinks.load(), links) << c.Name << ": viewports linked programs the live one has";

    // What the passes made goes with the last viewport that used it.
    Keeper.Form->Free();
    EXPECT_EQ(test::CountGpuObjects(), Empty) << c.Name;
}

// Each size change remakes the viewport's passes. With another viewport of
// the same passes alive the shaders stay compiled, and nothing is linked
// anew; alone, the viewport's last passes take their shaders with them and
// the next ones compile them again, to the same counts.
TEST_P(ShaderLifetime, AViewportResizedAgainAndAgainKeepsWhatOneSizeUses)
{
    const TLifetimeCase& c = GetParam();
    auto resize = [&](int ARound) {
        const int w = SceneWidth + 8 * (ARound % 3 + 1), h = SceneHeight + 4 * (ARound % 2);
        Keeper.Vp->SetBounds(0, 0, float(w), float(h));
        Keeper.Vp->RenderManual();
        ASSERT_EQ(Keeper.Vp->MainPassRenderer()->SharedContext()->Width(), w) << c.Name << ": the viewport was not resized";
    };
    TLifetimeScene other = NewLifetimeScene(c, Material.get());
    const test::TGpuObjectCounts both = test::CountGpuObjects();
    const int64_t links = ShaderProgramLinks.load();
    for (int round = 1; round <= LifetimeRounds; ++round) {
        resize(round);
        if (round % 10 == 0) {
            ASSERT_EQ(test::CountGpuObjects(), both) << c.Name << ", round " << round;
        }
    }
    EXPECT_EQ(ShaderProgramLinks.load(), links) << c.Name << ": a resize linked programs the other viewport has";
    other.Form->Free();
    for (int round = 1; round <= 2; ++round) {
        resize(round);
        ASSERT_EQ(test::CountGpuObjects(), Kept) << c.Name << ", alone, round " << round;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Passes, ShaderLifetime, ::testing::ValuesIn(LifetimeCases),
                         [](const ::testing::TestParamInfo<TLifetimeCase>& AInfo) {
                             std::string name = AInfo.param.Name;
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

} // namespace
} // namespace korvane
