// A rendered frame asks the driver for no GL state: the context's state record
// answers every question, and what it holds is what GL holds. The scene has
// passes of every kind a frame runs: a variance shadow map and its blur, the
// forward renderer's composite and FXAA.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <string>
#include <vector>

#include "GLTestHarness.h"
#include "Korvane.Context.GLES.StateRecord.h"
#include "Korvane.Controller.Passes.VSMBlur.h"
#include "Korvane.Controller.Passes.VSMStoreDepth.h"
#include "Korvane.Cube.h"
#include "Korvane.Light.h"
#include "Korvane.Plane.h"
#include "PassSceneSupport.h"
#include "Platform.OpenGL.h"
#include "StateQueryWatch.h"

namespace korvane {
namespace {

std::string Joined(const std::vector<std::string>& AItems)
{
    std::string text;
    for (const std::string& item : AItems) text += (text.empty() ? "" : ", ") + item;
    return text;
}

class StateQueries : public test::PassScene {
protected:
    void SetUp() override
    {
        PassScene::SetUp();
        Vp->SetFXAA(1);
        auto* ground = NewMaterial(0xFF606060);
        ground->SetShadowMethod(TKorvaneShadowMethod::VarianceShadowMapping);
        ground->SetShadows(true);
        auto* plane = AddPlane<TKorvanePlane>({0, 0, 0}, 8, ground);
        AddPlane<TKorvaneCube>({0, 0, -1}, 1, NewMaterial(0xFF808080));
        auto* sun = new TKorvaneLight(Form);
        sun->SetParent(Vp);
        sun->SetLightType(TLightType::Directional);
        sun->Position().SetPoint({0, 0, -3});
        sun->SetIntensity(1);
        Camera->Position().SetPoint({10, 0, -3});
        Camera->SetTarget(plane);
        Vp->ForceResize();
        auto* moments = AddPass<TKorvaneRenderPassVSMStoreDepth>("moments");
        moments->SetLight(sun);
        auto* blur = AddPass<TKorvaneRenderPassVSMBlur>("blur");
        blur->SetVSMStoreDepth(moments);
        ground->SetShadowMapPass(0, blur);
        // The first frame makes the passes' targets and programs.
        Render();
    }
};

TEST_F(StateQueries, TheWatchSeesEveryKindOfQuery)
{
    // Without this the empty list below would prove nothing.
    test::TStateQueryWatch watch;
    ASSERT_TRUE(watch.Available());
    GLint viewport[4];
    GLboolean mask = GL_FALSE;
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    (void)glIsEnabled(GL_BLEND);
    (void)glIsEnabledi(GL_BLEND, 0);
    EXPECT_EQ(watch.Queries, (std::vector<std::string>{"glGetIntegerv(0x0BA2)", "glGetBooleanv(0x0B72)",
                                                       "glIsEnabled(0x0BE2)", "glIsEnabledi(0x0BE2)"}));
}

TEST_F(StateQueries, AFrameWithPassesAsksTheDriverForNoState)
{
    std::vector<std::string> queries;
    {
        test::TStateQueryWatch watch;
        ASSERT_TRUE(watch.Available());
        Vp->RenderManual();
        queries = watch.Queries;
    }
    EXPECT_TRUE(queries.empty()) << queries.size() << " state queries: " << Joined(queries);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(StateQueries, AfterAFrameTheRecordHoldsWhatGLHolds)
{
    Vp->RenderManual();
    TGLStateRecord& record = GLState();
    GLint program = 0, active = 0, depthFunc = 0, viewport[4] = {};
    GLboolean depthMask = GL_FALSE;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_EQ(record.Program(), GLuint(program));
    EXPECT_EQ(record.ActiveUnit(), GLuint(active) - GL_TEXTURE0);
    EXPECT_EQ(record.DepthFunc(), GLuint(depthFunc));
    EXPECT_EQ(record.DepthMask(), depthMask == GL_TRUE);
    EXPECT_EQ(record.Viewport(), (TGLViewport{viewport[0], viewport[1], viewport[2], viewport[3]}));
    const struct {
        TGLCapability Capability;
        GLenum Name;
    } capabilities[] = {{TGLCapability::Blend, GL_BLEND},
                        {TGLCapability::DepthTest, GL_DEPTH_TEST},
                        {TGLCapability::CullFace, GL_CULL_FACE},
                        {TGLCapability::ScissorTest, GL_SCISSOR_TEST},
                        {TGLCapability::StencilTest, GL_STENCIL_TEST},
                        {TGLCapability::PolygonOffsetFill, GL_POLYGON_OFFSET_FILL}};
    for (const auto& c : capabilities)
        EXPECT_EQ(record.Capability(c.Capability), glIsEnabled(c.Name) == GL_TRUE) << std::hex << c.Name;
    // Every unit the frame's programs sample, for the targets they sample.
    for (GLuint unit = 0; unit < 16; ++unit)
        for (auto [target, binding] : {std::pair<GLenum, GLenum>{GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D},
                                       {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP},
                                       {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D}}) {
            glActiveTexture(GL_TEXTURE0 + unit);
            GLint bound = 0;
            glGetIntegerv(binding, &bound);
            EXPECT_EQ(record.BoundTexture(unit, target), GLuint(bound)) << "unit " << unit << " target " << target;
        }
    glActiveTexture(GLenum(active));
}

TEST_F(StateQueries, GLWorkBehindTheRecordIsReadAnewOnceItIsReported)
{
    TGLStateRecord& record = GLState();
    record.SetCapability(TGLCapability::DepthTest, true);
    record.SetViewport({0, 0, 16, 16});
    // Someone else's GL: the record cannot know until told.
    glDisable(GL_DEPTH_TEST);
    glViewport(1, 2, 3, 4);
    EXPECT_TRUE(record.Capability(TGLCapability::DepthTest));
    NotifyGLStateChangedElsewhere();
    {
        test::TStateQueryWatch watch;
        EXPECT_FALSE(record.Capability(TGLCapability::DepthTest));
        EXPECT_EQ(record.Viewport(), (TGLViewport{1, 2, 3, 4}));
        // Asked once; known from then on.
        EXPECT_FALSE(record.Capability(TGLCapability::DepthTest));
        EXPECT_EQ(watch.Queries.size(), 2u) << Joined(watch.Queries);
    }
    // After a reported change a frame renders as before, and the next asks nothing again.
    Render();
    test::TStateQueryWatch watch;
    Vp->RenderManual();
    EXPECT_TRUE(watch.Queries.empty()) << Joined(watch.Queries);
}

TEST_F(StateQueries, ADeletedTextureLeavesEveryUnitItWasBoundTo)
{
    TGLStateRecord& record = GLState();
    TGLName texture = TGLName::Create(TGLObjectKind::Texture, "StateQueries.Texture", GL_TEXTURE_2D);
    const GLuint name = texture.Get();
    const GLuint active = record.ActiveUnit();
    record.BindTextureOnUnit(3, GL_TEXTURE_2D, name);
    record.BindTextureOnUnit(5, GL_TEXTURE_2D, name);
    record.SetActiveUnit(active);
    ASSERT_EQ(record.BoundTexture(3, GL_TEXTURE_2D), name);
    texture.Reset();
    EXPECT_EQ(record.BoundTexture(3, GL_TEXTURE_2D), 0u);
    EXPECT_EQ(record.BoundTexture(5, GL_TEXTURE_2D), 0u);
    // GL agrees: the name is free to come back as another texture, which a
    // stale record would take for bound already.
    GLint bound = -1;
    glActiveTexture(GL_TEXTURE0 + 5);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glActiveTexture(GL_TEXTURE0 + active);
    EXPECT_EQ(bound, 0);
}

} // namespace
} // namespace korvane
