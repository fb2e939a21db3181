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
        Plane = AddPlane<TKorvanePlane>({0, 0, 0}, 8, Surface);
        AddPlane<TKorvaneCube>({0, 0, -1}, 1, NewMaterial(0xFFFF0000));
        Sun = new TKorvaneLight(Form);
        Sun->SetParent(Vp);
        Sun->SetLightType(TLightType::Directional);
        Sun->Position().SetPoint({0, 0, -3});
        Sun->SetIntensity(1);
        AddLight({2, -2, -4});
        Camera->Position().SetPoint({3, 0, -6});
        Camera->SetTarget(Plane);
        Vp->ForceResize();
    }

    std::vector<uint8_t> Frame()
    {
        Render();
        return Vp->FrameBitmap()->ToRGBA();
    }

    TKorvaneLambertMaterialSource* Surface = nullptr;
    TKorvanePlane* Plane = nullptr;
    TKorvaneLight* Sun = nullptr;
};

// How one kind of pass is set up: the material's switches that sample it
// (also in the frame without it) and the pass, added and named by the material.
struct TPassCase {
    const char* Name;
    std::function<void(TKorvaneLambertMaterialSource*)> Switches;
    // Whether the frame without the pass has them on too: a mirror or a
    // refraction mixes the colour towards what it samples, which no colour
    // leaves unchanged, so the frame to match samples nothing; a shadow map
    // that shadows nothing matches shadows off.
    bool SwitchesWithout;
    std::function<TKorvaneRenderPassController*(UnrenderedPass&)> AddAndLink;
};

class UnrenderedPassCases : public UnrenderedPass, public testing::WithParamInterface<TPassCase> {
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
    void LeaveOutSurface(TKorvaneRenderPassController* APass) const { APass->IgnoreControl(Plane); }
};

void Shadows(TKorvaneLambertMaterialSource* AMaterial, TKorvaneShadowMethod AMethod)
{
    AMaterial->SetShadowMethod(AMethod);
    AMaterial->SetShadows(true);
}

const TPassCase PassCases[] = {
    {"ShadowMap", [](TKorvaneLambertMaterialSource* m) { Shadows(m, TKorvaneShadowMethod::ShadowMapping); }, false,
     [](UnrenderedPass& AScene) -> TKorvaneRenderPassController* {
         auto& scene = static_cast<UnrenderedPassCases&>(AScene);
         auto* pass = scene.AddDisabled<TKorvaneRenderPassSMStoreDepth>("shadow");
         pass->SetLight(scene.Light());
         scene.Material()->SetMainShadowMapPass(pass);
         return pass;
     }},
    {"VarianceMoments",
     [](TKorvaneLambertMaterialSource* m) { Shadows(m, TKorvaneShadowMethod::VarianceShadowMapping); }, false,
     [](UnrenderedPass& AScene) -> TKorvaneRenderPassController* {
         auto& scene = static_cast<UnrenderedPassCases&>(AScene);
         auto* pass = scene.AddDisabled<TKorvaneRenderPassVSMStoreDepth>("moments");
         pass->SetLight(scene.Light());
         scene.Material()->SetMainShadowMapPass(pass);
         return pass;
     }},
    {"VarianceBlur",
     [](TKorvaneLambertMaterialSource* m) { Shadows(m, TKorvaneShadowMethod::VarianceShadowMapping); }, false,
     [](UnrenderedPass& AScene) -> TKorvaneRenderPassController* {
         auto& scene = static_cast<UnrenderedPassCases&>(AScene);
         auto* moments = scene.AddDisabled<TKorvaneRenderPassVSMStoreDepth>("moments");
         moments->SetLight(scene.Light());
         auto* blur = scene.AddDisabled<TKorvaneRenderPassVSMBlur>("blur");
         blur->SetVSMStoreDepth(moments);
         scene.Material()->SetMainShadowMapPass(blur);
         return blur;
     }},
    {"Mirror",
     [](TKorvaneLambertMaterialSource* m) {
         m->SetReflections(true);
         m->SetReflectionPower(0.5f);
     },
     true,
     [](UnrenderedPass& AScene) -> TKorvaneRenderPassController* {
         auto& scene = static_cast<UnrenderedPassCases&>(AScene);
         auto* pass = scene.AddDisabled<TKorvaneRenderPassReflection>("mirror");
         scene.LeaveOutSurface(pass);
         scene.Material()->SetReflectionPass(pass);
         return pass;
     }},
    {"Refraction",
     [](TKorvaneLambertMaterialSource* m) {
         m->SetRefractions(true);
         m->SetRefractionPower(0.5f);
     },
     true,
     [](UnrenderedPass& AScene) -> TKorvaneRenderPassController* {
         auto& scene = static_cast<UnrenderedPassCases&>(AScene);
         auto* pass = scene.AddDisabled<TKorvaneRenderPassRefraction>("water");
         scene.LeaveOutSurface(pass);
         scene.Material()->SetRefractionPass(pass);
         return pass;
     }},
};

TEST_P(UnrenderedPassCases, APassDisabledFromTheStartLeavesTheFrameAsWithoutIt)
{
    BuildScene();
    if (GetParam().SwitchesWithout) GetParam().Switches(Surface);
    const std::vector<uint8_t> without = Frame();

    GetParam().Switches(Surface);
    TKorvaneRenderPassController* pass = GetParam().AddAndLink(*this);
    ASSERT_FALSE(pass->Enabled());
    ASSERT_NE(pass->OutputTexture(), nullptr) << "the material samples the pass's texture";
    const std::vector<uint8_t> with = Frame();
    EXPECT_LE(LargestChannelDifference(without, with), 1);
}

// A freed pass: the material forgets it (no dangling input), samples no
// deleted texture and draws as without it.
TEST_P(UnrenderedPassCases, AMaterialWhosePassIsFreedDrawsAsWithoutIt)
{
    BuildScene();
    if (GetParam().SwitchesWithout) GetParam().Switches(Surface);
    const std::vector<uint8_t> without = Frame();

    GetParam().Switches(Surface);
    TKorvaneRenderPassController* pass = GetParam().AddAndLink(*this);
    pass->SetEnabled(true);
    Render();
    // The variance blur's depth pass goes with the scene; the blur is what
    // the material names.
    pass->Free();
    for (const auto& [name, input] : Surface->Inputs()) EXPECT_EQ(input, nullptr) << name;
    const std::vector<uint8_t> after = Frame();
    EXPECT_LE(LargestChannelDifference(without, after), 1);
}

INSTANTIATE_TEST_SUITE_P(Passes, UnrenderedPassCases, testing::ValuesIn(PassCases),
                         [](const testing::TestParamInfo<TPassCase>& AInfo) { return std::string(AInfo.param.Name); });

// A pass disabled after it rendered keeps its last picture: its output is
// filled only when made, never on disabling.
TEST_F(UnrenderedPass, AMirrorDisabledAfterItRenderedKeepsItsPicture)
{
    BuildScene();
    Surface->SetReflections(true);
    Surface->SetReflectionPower(1);
    auto* pass = AddPass<TKorvaneRenderPassReflection>("mirror");
    pass->IgnoreControl(Plane);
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
