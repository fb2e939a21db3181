/*
 * Checks the renderers against a 32 x 16 test viewport. It covers the G-buffer textures with their
 * formats and frame-buffer attachments, and clearing with the opaque-then-translucent sequence. It
 * also covers drawing straight into the composite texture when every flag is set, and what a
 * resize rebuilds. The last checks are the clamping of settings, the internal passes a composite
 * renderer builds, and the messages of failures. Each test gets a fresh viewport from the fixture,
 * builds renderers through Make or TRenderer::Create, and calls Apply before reading textures
 * back.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Korvane.Controller.Passes.Deferred.h"
#include "Korvane.Controller.Passes.EmissiveBlur.h"
#include "Korvane.Controller.Passes.FXAA.h"
#include "Korvane.Controller.Passes.GlobalIllumBlur.h"
#include "Korvane.Controller.Passes.GlobalIllumination.h"
#include "ImageCompare.h"
#include "Korvane.Controller.Passes.Voxelize.h"
#include "PassReference.h"
#include "RenderingTestSupport.h"

using namespace korvane;
using test::Owned;
using test::TTestViewport;

namespace {

// The whole of a texture is AColor, exactly.
::testing::AssertionResult AllOfOneColour(const TTexture* ATexture, const std::array<uint8_t, 4>& AColor)
{
    const int w = ATexture->Width(), h = ATexture->Height();
    // Reads the texture back with rows bottom first, flips it into an image and compares it with
    // an image filled with AColor.
    return test::ImagesMatch(test::ImageOfTexels(w, h, test::TexturePixels(ATexture)),
                             test::RgbaImage::Filled(w, h, AColor), {0, 0.0});
}

class Renderers : public ::testing::Test {
protected:
    // Each test gets a new viewport, which TearDown releases, so no renderer state carries over
    // between tests.
    void SetUp() override { Viewport.reset(new TTestViewport(32, 16)); }
    void TearDown() override { Viewport.reset(); }

    template <class T>
    Owned<T> Make(TRendererFlags AFlags, const std::string& AId = "main")
    {
        // The id defaults to "main", the prefix against which IsInternalPassId later checks the
        // internal pass ids.
        return Owned<T>(TRenderer::Create<T>(AId, Viewport.get(), AFlags));
    }

    Owned<TTestViewport> Viewport;
};

// "<renderer id>_<kind>_<number>" with one of the internal kinds.
bool IsInternalPassId(const std::string& AId, const std::string& ARendererId)
{
    for (const char* kind : {"DeferredComposite", "EmissiveBlur", "Voxelize", "GlobalIllum", "GlobalIllumBlur", "FXAA"}) {
        const std::string prefix = ARendererId + "_" + kind + "_";
        // Skips kinds whose prefix AId does not start with, and ids that are nothing but the
        // prefix. For example, main_GlobalIllumBlur_1 fails the prefix main_GlobalIllum_ but
        // matches the GlobalIllumBlur prefix.
        if (AId.rfind(prefix, 0) != 0 || AId.size() == prefix.size()) continue;
        bool digits = true;
        // isdigit takes an unsigned char value, hence the cast. Any non-digit after the prefix, as
        // in main_FXAA_2a, rejects that kind.
        for (size_t i = prefix.size(); i < AId.size(); ++i) digits = digits && std::isdigit(uint8_t(AId[i]));
        if (digits) return true;
    }
    return false;
}

// These flags are used by the tests that expect the renderer to build no internal passes.
const TRendererFlags NoInternalPasses{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum,
                                      TRendererFlag::IgnoreCompositeCtrl};

TEST_F(Renderers, TheForwardGBufferHasItsSixFormatsAttachedToBothFrameBuffers)
{
    auto renderer = Make<TForwardRenderer>(NoInternalPasses);
    EXPECT_EQ(renderer->Size(), TPoint(32, 16));
    renderer->Apply();
    struct Row {
        TKorvaneTexture* Texture;
        GLint Format;
        bool OnDefault, OnTranslucent;
        TRenderTarget Target;
    };
    // Each row gives a texture's internal format, whether the default and the translucent frame
    // buffers hold it, and at which target. Albedo and translucent albedo share Color_0, each on
    // only one buffer.
    const Row rows[] = {
        {renderer->AlbedoTexture(), GL_RGBA8, true, false, TRenderTarget::Color_0},
        {renderer->TranslucentAlbedoTexture(), GL_RGBA16F, false, true, TRenderTarget::Color_0},
        {renderer->AlphaTexture(), GL_R16F, true, true, TRenderTarget::Color_1},
        {renderer->PositionTexture(), GL_RGBA16F, true, true, TRenderTarget::Color_2},
        {renderer->NormalsTexture(), GL_RGB16F, true, true, TRenderTarget::Color_3},
        {renderer->EmissiveTexture(), GL_RGB8, true, true, TRenderTarget::Color_4},
    };
    for (const Row& row : rows) {
        ASSERT_NE(row.Texture, nullptr);
        SCOPED_TRACE(static_cast<int>(row.Target));
        EXPECT_EQ(test::TextureLevelParameter(row.Texture, GL_TEXTURE_INTERNAL_FORMAT), row.Format);
        // Every attachment covers the whole frame, or GL would clip the G-buffer to the smallest.
        EXPECT_EQ(test::TextureLevelParameter(row.Texture, GL_TEXTURE_WIDTH), 32);
        EXPECT_EQ(test::TextureLevelParameter(row.Texture, GL_TEXTURE_HEIGHT), 16);
        // Compares pointers, so the check fails both when the texture is missing from the target
        // and when it sits on the wrong buffer.
        EXPECT_EQ(renderer->DefaultFrameBuf()->GetTextureByRenderTarget(row.Target) == row.Texture, row.OnDefault);
        EXPECT_EQ(renderer->TranslucentBuf()->GetTextureByRenderTarget(row.Target) == row.Texture,
                  row.OnTranslucent);
    }
    // The emissive texture is expected at quarter scale while albedo stays at full scale.
    EXPECT_FLOAT_EQ(renderer->EmissiveTexture()->TextureScale(), 0.25f);
    EXPECT_FLOAT_EQ(renderer->AlbedoTexture()->TextureScale(), 1.0f);
    EXPECT_EQ(renderer->PositionTexture()->WrapS, TKorvaneTextureWrap::ClampToEdge);
}

TEST_F(Renderers, TheLegacyRendererClearsToItsColourAndEndsTheTranslucentHalf)
{
    auto renderer = Make<TLegacyRenderer>({});
    // Only Color_0 is a render target, so the cleared colour lands straight in the composite
    // texture.
    EXPECT_EQ(renderer->RenderTargets(), TRenderTargets{TRenderTarget::Color_0});
    renderer->SetColor(TAlphaColorF(0, 1, 0, 1));
    renderer->Apply();
    ASSERT_TRUE(renderer->BeginOpaqueRendering());
    renderer->EndOpaqueRendering();
    EXPECT_TRUE(AllOfOneColour(renderer->CompositeTexture()->Texture(), {0, 255, 0, 255}));

    ASSERT_TRUE(renderer->BeginTranslucentRendering());
    // The context reports translucent rendering only between the begin and end calls.
    EXPECT_TRUE(renderer->KorvaneContext()->TranslucentRendering());
    renderer->EndTranslucentRendering();
    EXPECT_FALSE(renderer->KorvaneContext()->TranslucentRendering());
}

TEST_F(Renderers, WithoutRenderTargetsAndCompositeTheRendererDrawsIntoItsCompositeTexture)
{
    // With every flag set, no G-buffer texture or composite controller is made, and both frame
    // buffers draw into the composite texture at Color_0.
    auto renderer = Make<TForwardRenderer>(AllRendererFlags);
    renderer->Apply();
    for (TKorvaneTexture* texture : {renderer->AlbedoTexture(), renderer->TranslucentAlbedoTexture(),
                                     renderer->AlphaTexture(), renderer->PositionTexture(), renderer->NormalsTexture(),
                                     renderer->EmissiveTexture()})
        EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(renderer->DeferredCompositeCtrl(), nullptr);
    TTexture* composite = renderer->CompositeTexture()->Texture();
    EXPECT_EQ(renderer->DefaultFrameBuf()->GetTextureByRenderTarget(TRenderTarget::Color_0), composite);
    EXPECT_EQ(renderer->TranslucentBuf()->GetTextureByRenderTarget(TRenderTarget::Color_0), composite);

    renderer->SetColor(TAlphaColorF(1, 0, 0, 1));
    ASSERT_TRUE(renderer->BeginOpaqueRendering());
    renderer->EndOpaqueRendering();
    // The translucent half shares the texture: beginning it must keep the opaque result.
    ASSERT_TRUE(renderer->BeginTranslucentRendering());
    renderer->EndTranslucentRendering();
    EXPECT_TRUE(AllOfOneColour(composite, {255, 0, 0, 255}));
}

TEST_F(Renderers, ResizingRecreatesOnlyWhatChanged)
{
    auto renderer = Make<TForwardRenderer>(NoInternalPasses);
    renderer->Apply();
    TContext3D* context = renderer->SharedContext();
    TKorvaneTexture* albedo = renderer->AlbedoTexture();
    // Resizing, sizing and scaling to the current values must keep the same context and albedo
    // texture pointers.
    renderer->Resize(TPoint(32, 16), 1.0f);
    renderer->SetSize(TPoint(32, 16));
    renderer->SetScale(1.0f);
    EXPECT_EQ(renderer->SharedContext(), context);
    EXPECT_EQ(renderer->AlbedoTexture(), albedo);

    renderer->SetScale(2.0f);
    ASSERT_NE(renderer->SharedContext(), nullptr);
    // After a scale-only change the context still reports 32 x 16, with scale 2.
    EXPECT_EQ(renderer->SharedContext()->Width(), 32);
    EXPECT_EQ(renderer->SharedContext()->Height(), 16);
    EXPECT_FLOAT_EQ(renderer->SharedContext()->Scale(), 2.0f);

    // A new size reaches the context, the default frame buffer and the albedo texture. The albedo
    // texture's level width is expected to be 40 even at scale 2.
    renderer->Resize(TPoint(40, 24), 2.0f);
    EXPECT_EQ(renderer->SharedContext()->Width(), 40);
    EXPECT_EQ(renderer->DefaultFrameBuf()->Size(), TSize(40, 24));
    ASSERT_NE(renderer->AlbedoTexture(), nullptr);
    EXPECT_EQ(test::TextureLevelParameter(renderer->AlbedoTexture(), GL_TEXTURE_WIDTH), 40);
}

// The largest 3D texture is whatever the test says.
class TSmallVolumeRenderer : public TForwardRenderer {
public:
    using TForwardRenderer::TForwardRenderer;
    // This default is large, so only the case that sets Max3D to 2048 limits the detail.
    int Max3D = 1 << 20;

protected:
    int MaxTexture3DSize() const override { return Max3D; }
};

TEST_F(Renderers, SettingsAreClampedAndTheVoxelDetailFitsTheGPU)
{
    struct Case {
        const char* Name;
        std::function<void(TSmallVolumeRenderer&)> Set;
        std::function<double(TSmallVolumeRenderer&)> Get;
        double Expected;
    };
    // Each case sets one value out of range and reads back the clamped value. The translucent
    // distance is held between 1 and 10000, with the upper bound read through the context. Detail
    // is held to 0..7, emissive blur to at most 15, softness to at most 5, shadow strength to at
    // least 0 and FXAA to at most 8. With a 2048 limit, detail 7 becomes 5.
    const Case cases[] = {
        {"distance 0", [](auto& r) { r.SetTranslucentDistance(0); }, [](auto& r) { return r.TranslucentDistance(); }, 1},
        {"distance 20000", [](auto& r) { r.SetTranslucentDistance(20000); },
         [](auto& r) { return r.KorvaneContext()->TranslucentDistance(); }, 10000},
        {"detail 9", [](auto& r) { r.SetGlobalIllumDetail(9); }, [](auto& r) { return r.GlobalIllumDetail(); }, 7},
        {"detail 7 on 2048", [](auto& r) { r.Max3D = 2048; r.SetGlobalIllumDetail(7); },
         [](auto& r) { return r.GlobalIllumDetail(); }, 5},
        {"detail -1", [](auto& r) { r.SetGlobalIllumDetail(-1); }, [](auto& r) { return r.GlobalIllumDetail(); }, 0},
        {"emissive blur 20", [](auto& r) { r.SetEmissiveBlur(20); }, [](auto& r) { return r.EmissiveBlur(); }, 15},
        {"softness 6", [](auto& r) { r.SetGlobalIllumSoftness(6); },
         [](auto& r) { return r.GlobalIllumSoftness(); }, 5},
        {"shadow -1", [](auto& r) { r.SetShadowStrength(-1); }, [](auto& r) { return r.ShadowStrength(); }, 0},
        {"fxaa 9", [](auto& r) { r.SetFXAA(9); }, [](auto& r) { return r.FXAA(); }, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh renderer is built for each case, so one setting cannot affect the next.
        Owned<TSmallVolumeRenderer> renderer(
            TRenderer::Create<TSmallVolumeRenderer>("r", Viewport.get(), NoInternalPasses));
        c.Set(*renderer);
        EXPECT_DOUBLE_EQ(c.Get(*renderer), c.Expected);
    }
}

TEST_F(Renderers, TheCompositeRendererBuildsItsInternalPassesOutsideThePassTable)
{
    // Empty flags, so the renderer builds all of its internal passes.
    Owned<TSmallVolumeRenderer> renderer(TRenderer::Create<TSmallVolumeRenderer>("main", Viewport.get(), {}));
    renderer->SetGlobalIllumDetail(3);
    renderer->SetFXAA(2);
    renderer->Apply();
    ASSERT_NE(renderer->DeferredCompositeCtrl(), nullptr);
    ASSERT_NE(renderer->FXAACtrl(), nullptr);
    // The FXAA pass runs the set number of iterations on the composite pass's output. The
    // illumination passes are chained from voxelize to illumination to blur.
    EXPECT_EQ(renderer->FXAACtrl()->Iterations, 2);
    EXPECT_EQ(renderer->FXAACtrl()->GetInputPass(), renderer->DeferredCompositeCtrl());
    EXPECT_EQ(renderer->DeferredCompositeCtrl()->Renderer(), renderer.get());
    ASSERT_NE(renderer->VoxelizeCtrl(), nullptr);
    EXPECT_TRUE(renderer->VoxelizeCtrl()->Enabled());
    // Detail 3 is expected to give a voxel volume of 128.
    EXPECT_EQ(renderer->VoxelizeCtrl()->VoxelSize(), 128);
    EXPECT_EQ(renderer->GlobalIllumCtrl()->VoxelGeometry(), renderer->VoxelizeCtrl());
    EXPECT_EQ(renderer->GlobalIllumBlurCtrl()->GlobalIllumPass(), renderer->GlobalIllumCtrl());

    TKorvaneRenderPassController* internal[] = {renderer->DeferredCompositeCtrl(), renderer->EmissiveBlurCtrl(),
                                                renderer->VoxelizeCtrl(),          renderer->GlobalIllumCtrl(),
                                                renderer->GlobalIllumBlurCtrl(),   renderer->FXAACtrl()};
    // Each internal pass must have an id of the form IsInternalPassId accepts and belong to the
    // viewport. It must also update without being registered, which the empty pass table below
    // confirms.
    for (TKorvaneRenderPassController* ctrl : internal) {
        ASSERT_NE(ctrl, nullptr);
        EXPECT_TRUE(IsInternalPassId(ctrl->Id(), "main")) << ctrl->Id();
        EXPECT_TRUE(ctrl->IsInternalRenderPass());
        EXPECT_EQ(ctrl->Owner(), Viewport.get());
        ctrl->UpdateRenderPass();
    }
    EXPECT_EQ(Viewport->Context()->RenderPasses()->Count(), 0);

    // Detail 0 switches the three illumination passes off.
    renderer->SetGlobalIllumDetail(0);
    EXPECT_FALSE(renderer->VoxelizeCtrl()->Enabled());
    EXPECT_FALSE(renderer->GlobalIllumCtrl()->Enabled());
    EXPECT_FALSE(renderer->GlobalIllumBlurCtrl()->Enabled());

    // A resize builds them anew; the old ones are gone from the viewport.
    const int before = Viewport->ComponentCount();
    renderer->Resize(TPoint(24, 24), 1.0f);
    // An unchanged component count means the rebuilt passes replaced the old ones rather than
    // adding to them.
    EXPECT_EQ(Viewport->ComponentCount(), before);
}

TEST_F(Renderers, FailuresNameTheirStep)
{
    auto renderer = Make<TForwardRenderer>(NoInternalPasses);
    TRenderContext context;
    // Composite fails with this message when the renderer has no composite pass, as under
    // NoInternalPasses.
    EXPECT_EQ(test::MessageOf([&] { renderer->Composite(&context); }), "renderer do not contain composite render-pass");

    // A composite texture that cannot be a render target.
    auto failing = [](TRenderer*, const TPoint&, float, TKorvaneTextureBitmap*& ATexture) {
        // The creator hands back a 0 x 0 bitmap as the composite texture.
        ATexture = TKorvaneTextureBitmap::Create(0, 0);
    };
    Owned<TLegacyRenderer> broken(new TLegacyRenderer("broken", nullptr, {}, failing));
    const std::string message = test::MessageOf([&] { broken->CreateContext(); });
    // rfind from position 0 checks only that the message starts with the prefix; the rest of the
    // message is not compared.
    EXPECT_EQ(message.rfind("Failed to create renderer context - ", 0), 0u) << message;
}

} // namespace
