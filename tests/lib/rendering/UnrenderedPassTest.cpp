// Passes that never rendered, on a real viewport: a material that names a
// shadow, mirror or refraction pass disabled from the start draws as the same
// material naming none, and one whose pass is freed draws cleanly.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "GLTestHarness.h"
#include "Korvane.Controller.Passes.Reflection.h"
#include "Korvane.Controller.Passes.Refraction.h"
#include "Korvane.Controller.Passes.SMStoreDepth.h"
#include "Korvane.Controller.Passes.VSMBlur.h"
#include "Korvane.Controller.Passes.VSMStoreDepth.h"
#include "Korvane.Cube.h"
#include "Korvane.Light.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Plane.h"
#include "PassSceneSupport.h"
#include "RenderingTestSupport.h"

namespace korvane {
namespace {

using test::PassScene;

// The largest difference of one channel between two frames of one size.
int LargestChannelDifference(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B)
{
    EXPECT_EQ(A.size(), B.size());
    int largest = 0;
    for (size_t i = 0; i < std::min(A.size(), B.size()); ++i) largest = std::max(largest, std::abs(A[i] - B[i]));
    return largest;
}

class UnrenderedPass : public PassScene {
protected:
    // A lit grey plane facing the camera, with a red cube in front of it,
    // under a directional sun and a point light.
    void BuildScene()
    {
        Surface = NewMaterial(0xFF808080);
        SurfaceNode = AddPlane<TKorvanePlane>({0, 0, 0}, 8, Surface);
        AddPlane<TKorvaneCube>({0, 0, -1}, 1, NewMaterial(0xFFFF0000));
        AddSun();
        AddLight({2, -2, -4});
        Camera->Position().SetPoint({3, 0, -6});
        Camera->SetTarget(SurfaceNode);
        Vp->ForceResize();
    }

    // A long lit grey wall seen from the side, from z = -6 (behind its light)
    // to z = 10, far beyond z = 1, with a red cube in front of it.
    void BuildDeepScene()
    {
        Surface = NewMaterial(0xFF808080);
        SurfaceNode = AddPlane<TKorvaneCube>({0, 0, 2}, 1, Surface);
        SurfaceNode->SetWidth(0.5f);
        SurfaceNode->SetHeight(4);
        SurfaceNode->SetDepth(16);
        AddPlane<TKorvaneCube>({1, 0, 6}, 1, NewMaterial(0xFFFF0000));
        // One light, the one the shadow map is drawn from: the shadows of
        // several lights add up, and one halved would not show.
        Sun = AddLight({6, -1, -3});
        Sun->SetIntensity(0.6f);
        Camera->Position().SetPoint({20, 0, 2});
        Camera->SetTarget(SurfaceNode);
        Vp->ForceResize();
    }

    void AddSun()
    {
        Sun = new TKorvaneLight(Form);
        Sun->SetParent(Vp);
        Sun->SetLightType(TLightType::Directional);
        Sun->Position().SetPoint({0, 0, -3});
        Sun->SetIntensity(1);
    }

    std::vector<uint8_t> Frame()
    {
        Render();
        return Vp->FrameBitmap()->ToRGBA();
    }

    TKorvaneLambertMaterialSource* Surface = nullptr;
    TControl3D* SurfaceNode = nullptr;
    TKorvaneLight* Sun = nullptr;
};

// The passes a case adds: the one the material names, and the one that
// never renders (the same pass, or the variance depth pass a blur reads).
struct TLinkedPasses {
    TKorvaneRenderPassController* Named;
    TKorvaneRenderPassController* NeverRuns;
};

// How one kind of pass is set up: the material's switches that sample it
// (also in the frame without it) and the passes, added and named by the material.
struct TPassCase {
    const char* Name;
    std::function<void(TKorvaneLambertMaterialSource*)> Switches;
    // Whether the frame without the pass has them on too: a mirror or a
    // refraction mixes the colour towards what it samples, which no colour
    // leaves unchanged, so the frame to match samples nothing; a shadow map
    // that shadows nothing matches shadows off.
    bool SwitchesWithout;
    std::function<TLinkedPasses(UnrenderedPass&)> AddAndLink;
};

// The scenes the cases are drawn in: near the origin, or reaching far beyond
// z = 1 and behind the sun.
enum class TSceneDepth { Near, Deep };

class UnrenderedPassCases : public UnrenderedPass,
                            public testing::WithParamInterface<std::tuple<TPassCase, TSceneDepth>> {
public:
    // Added disabled, before any frame: the pass never renders.
    template <class T>
    T* AddDisabled(const char* AId)
    {
        T* pass = AddPass<T>(AId);
        pass->SetEnabled(false);
        return pass;
    }
    TKorvaneLambertMaterialSource* Material() const { return Surface; }
    TKorvaneLight* Light() const { return Sun; }
    // A mirror or refraction pass leaves out the surface that samples it.
    void LeaveOutSurface(TKorvaneRenderPassController* APass) const { APass->IgnoreControl(SurfaceNode); }

protected:
    const TPassCase& Case() const { return std::get<0>(GetParam()); }
    void Build()
    {
        if (std::get<1>(GetParam()) == TSceneDepth::Near) {
            BuildScene();
            return;
        }
        BuildDeepScene();
        // The wall is drawn, lit, from behind the sun to far beyond z = 1.
        Render();
        for (const float z : {-5.0f, 0.0f, 4.0f, 9.0f}) {
            const std::array<int, 4> pixel = FramePixelAt({0.25f, 0, z});
            EXPECT_GT(pixel[0] + pixel[1] + pixel[2], 60) << "the wall at z = " << z;
        }
    }
};

void Shadows(TKorvaneLambertMaterialSource* AMaterial, TKorvaneShadowMethod AMethod)
{
    AMaterial->SetShadowMethod(AMethod);
    AMaterial->SetShadows(true);
}

void VarianceShadows(TKorvaneLambertMaterialSource* AMaterial)
{
    Shadows(AMaterial, TKorvaneShadowMethod::VarianceShadowMapping);
}

// A variance depth pass from the sun and its blur, named by the material;
// either may be disabled from the start.
TLinkedPasses AddVarianceBlur(UnrenderedPass& AScene, bool AMomentsRun, bool ABlurRuns)
{
    auto& scene = static_cast<UnrenderedPassCases&>(AScene);
    auto* moments = scene.AddDisabled<TKorvaneRenderPassVSMStoreDepth>("moments");
    moments->SetEnabled(AMomentsRun);
    moments->SetLight(scene.Light());
    auto* blur = scene.AddDisabled<TKorvaneRenderPassVSMBlur>("blur");
    blur->SetEnabled(ABlurRuns);
    blur->SetVSMStoreDepth(moments);
    scene.Material()->SetMainShadowMapPass(blur);
    if (ABlurRuns) return {blur, moments};
    return {blur, blur};
}

const TPassCase ShadowCases[] = {
    {"ShadowMap", [](TKorvaneLambertMaterialSource* m) { Shadows(m, TKorvaneShadowMethod::ShadowMapping); }, false,
     [](UnrenderedPass& AScene) -> TLinkedPasses {
         auto& scene = static_cast<UnrenderedPassCases&>(AScene);
         auto* pass = scene.AddDisabled<TKorvaneRenderPassSMStoreDepth>("shadow");
         pass->SetLight(scene.Light());
         scene.Material()->SetMainShadowMapPass(pass);
         return {pass, pass};
     }},
    {"VarianceMoments", VarianceShadows, false,
     [](UnrenderedPass& AScene) -> TLinkedPasses {
         auto& scene = static_cast<UnrenderedPassCases&>(AScene);
         auto* pass = scene.AddDisabled<TKorvaneRenderPassVSMStoreDepth>("moments");
         pass->SetLight(scene.Light());
         scene.Material()->SetMainShadowMapPass(pass);
         return {pass, pass};
     }},
    {"VarianceBlur", VarianceShadows, false,
     [](UnrenderedPass& AScene) { return AddVarianceBlur(AScene, false, false); }},
    // The moments render; the blurred map the material samples never does.
    {"VarianceBlurOfRenderedMoments", VarianceShadows, false,
     [](UnrenderedPass& AScene) { return AddVarianceBlur(AScene, true, false); }},
    // The blur renders, from moments that never did.
    {"RunningBlurOfUnrenderedMoments", VarianceShadows, false,
     [](UnrenderedPass& AScene) { return AddVarianceBlur(AScene, false, true); }},
};

// Passes whose output a surface samples by its own position or coordinates.
const TPassCase SurfaceCases[] = {
    {"Mirror",
     [](TKorvaneLambertMaterialSource* m) {
         m->SetReflections(true);
         m->SetReflectionPower(0.5f);
     },
     true,
     [](UnrenderedPass& AScene) -> TLinkedPasses {
         auto& scene = static_cast<UnrenderedPassCases&>(AScene);
         auto* pass = scene.AddDisabled<TKorvaneRenderPassReflection>("mirror");
         scene.LeaveOutSurface(pass);
         scene.Material()->SetReflectionPass(pass);
         return {pass, pass};
     }},
    {"Refraction",
     [](TKorvaneLambertMaterialSource* m) {
         m->SetRefractions(true);
         m->SetRefractionPower(0.5f);
     },
     true,
     [](UnrenderedPass& AScene) -> TLinkedPasses {
         auto& scene = static_cast<UnrenderedPassCases&>(AScene);
         auto* pass = scene.AddDisabled<TKorvaneRenderPassRefraction>("water");
         scene.LeaveOutSurface(pass);
         scene.Material()->SetRefractionPass(pass);
         return {pass, pass};
     }},
};

TEST_P(UnrenderedPassCases, APassDisabledFromTheStartLeavesTheFrameAsWithoutIt)
{
    Build();
    if (Case().SwitchesWithout) Case().Switches(Surface);
    const std::vector<uint8_t> without = Frame();

    Case().Switches(Surface);
    const TLinkedPasses passes = Case().AddAndLink(*this);
    ASSERT_FALSE(passes.NeverRuns->Enabled());
    ASSERT_NE(passes.Named->OutputTexture(), nullptr) << "the material samples the pass's texture";
    const std::vector<uint8_t> with = Frame();
    EXPECT_FALSE(passes.NeverRuns->OutputRendered());
    EXPECT_LE(LargestChannelDifference(without, with), 1);
}

// A freed pass: the material forgets it (no dangling input), samples no
// deleted texture and draws as without it.
TEST_P(UnrenderedPassCases, AMaterialWhosePassIsFreedDrawsAsWithoutIt)
{
    Build();
    if (Case().SwitchesWithout) Case().Switches(Surface);
    const std::vector<uint8_t> without = Frame();

    Case().Switches(Surface);
    TKorvaneRenderPassController* pass = Case().AddAndLink(*this).Named;
    pass->SetEnabled(true);
    Render();
    EXPECT_TRUE(pass->OutputRendered());
    // The variance blur's depth pass goes with the scene; the blur is what
    // the material names.
    pass->Free();
    for (const auto& [name, input] : Surface->Inputs()) EXPECT_EQ(input, nullptr) << name;
    const std::vector<uint8_t> after = Frame();
    EXPECT_LE(LargestChannelDifference(without, after), 1);
}

std::string CaseName(const testing::TestParamInfo<std::tuple<TPassCase, TSceneDepth>>& AInfo)
{
    return std::string(std::get<0>(AInfo.param).Name) +
           (std::get<1>(AInfo.param) == TSceneDepth::Near ? "Near" : "ReachingBeyondZOne");
}

INSTANTIATE_TEST_SUITE_P(Shadows, UnrenderedPassCases,
                         testing::Combine(testing::ValuesIn(ShadowCases),
                                          testing::Values(TSceneDepth::Near, TSceneDepth::Deep)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Surfaces, UnrenderedPassCases,
                         testing::Combine(testing::ValuesIn(SurfaceCases), testing::Values(TSceneDepth::Near)),
                         CaseName);

// A pass disabled after it rendered keeps its last picture: its output is
// filled only when made, never on disabling.
TEST_F(UnrenderedPass, AMirrorDisabledAfterItRenderedKeepsItsPicture)
{
    BuildScene();
    Surface->SetReflections(true);
    Surface->SetReflectionPower(1);
    auto* pass = AddPass<TKorvaneRenderPassReflection>("mirror");
    pass->IgnoreControl(SurfaceNode);
    Surface->SetReflectionPass(pass);
    Render();
    const std::vector<std::array<uint8_t, 4>> rendered = test::TexturePixels(pass->OutputTexture());
    const bool allWhite = std::all_of(rendered.begin(), rendered.end(), [](const std::array<uint8_t, 4>& APixel) {
        return APixel[0] == 255 && APixel[1] == 255 && APixel[2] == 255;
    });
    ASSERT_FALSE(allWhite) << "the mirror rendered the scene";

    pass->SetEnabled(false);
    Render();
    EXPECT_EQ(test::TexturePixels(pass->OutputTexture()), rendered);
}

} // namespace
} // namespace korvane
