/*
 * Gives each test an off-screen viewport of a fixed size, scale and color whose 3D context is
 * created over a render-target texture that the viewport owns. It records what the renderer calls
 * on it: the main and current renderers, how often light settings are applied, and which pass
 * controllers are registered. Adding a controller re-runs the update of every registered pass. Two
 * free helpers read a texture's level 0 back through GL direct-state-access queries, so tests can
 * check its pixels and level parameters.
 */
#pragma once
// A stand-in viewport for the renderer and pass tests: a texture context of
// its own, a list of render-pass controllers, a main and a current renderer.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <vector>

#include "Korvane.Context.GLES.Windows.h"
#include "Korvane.Context.Texturing.h"
#include "Korvane.Controller.h"
#include "Korvane.Renderer.h"
#include "TestHelpers.h"

namespace korvane::test {

class TTestViewport : public TTreeObject, public IKorvaneViewport {
public:
    TTestViewport(int AWidth, int AHeight, float AScale = 1.0f)
        : TTreeObject(nullptr), FWidth(AWidth), FHeight(AHeight), FScale(AScale)
    {
        // The shared context is reset only when no context is available, so a context left by an
        // earlier test is reused.
        if (!TKorvaneContext::IsContextAvailable()) TCustomContextWindows::ResetSharedContextForTesting();
        // The texture needs its size and RenderTarget style before the context is created over it.
        FTexture.SetSize(AWidth, AHeight);
        FTexture.SetStyle({TTextureStyle::RenderTarget});
        FContext.reset(TContextManager::CreateFromTexture(&FTexture, TMultisample::None, true));
    }

    std::vector<TKorvaneRenderPassController*> Passes;
    TRenderer* MainRenderer = nullptr;
    TRenderer* Current = nullptr;
    TAlphaColor Color = TAlphaColors::Black;
    int LightSettings = 0;

    TKorvaneContext* Context() const { return static_cast<TKorvaneContext*>(FContext.get()); }

    TComponent* GetViewportComponent() override { return this; }
    TContext3D* GetViewportContext() override { return FContext.get(); }
    float GetViewportWidth() override { return float(FWidth); }
    float GetViewportHeight() override { return float(FHeight); }
    float GetViewportScale() override { return FScale; }
    TAlphaColor GetViewportColor() override { return Color; }
    TRenderer* GetMainRenderer() override { return MainRenderer; }
    // While Current is null, the main renderer counts as the current one.
    TRenderer* GetCurrentRenderer() override { return Current ? Current : MainRenderer; }
    void SetCurrentRenderer(TRenderer* ARenderer) override { Current = ARenderer; }
    TCamera* GetViewportCurrentCamera() override { return nullptr; }
    TCamera* SwitchViewportCamera(TCamera*) override { return nullptr; }
    void ApplyLightSettings(TKorvaneContext*) override { ++LightSettings; }
    void AddRenderPass(TKorvaneRenderPassController* AController) override
    {
        // A controller already in the list is not added twice, but every pass is still updated.
        if (std::find(Passes.begin(), Passes.end(), AController) == Passes.end()) Passes.push_back(AController);
        UpdateRenderPasses();
    }
    // std::erase removes every copy of the controller, and unlike AddRenderPass it updates no
    // pass.
    void RemoveRenderPass(TKorvaneRenderPassController* AController) override { std::erase(Passes, AController); }
    void UpdateRenderPasses() override
    {
        // The loop walks a copy, so a pass that adds or removes controllers in UpdateRenderPass
        // cannot invalidate it, and passes added meanwhile wait for the next update.
        for (TKorvaneRenderPassController* pass : std::vector<TKorvaneRenderPassController*>(Passes))
            pass->UpdateRenderPass();
    }

private:
    int FWidth, FHeight;
    float FScale;
    // FTexture is declared before FContext, so members are destroyed in reverse order and the
    // context goes before the texture it was created over.
    TTexture FTexture;
    TOwned<TContext3D> FContext;
};

// The pixels of a 2D texture as RGBA bytes, rows bottom first.
inline std::vector<std::array<uint8_t, 4>> TexturePixels(const TTexture* ATexture)
{
    // The product is taken in size_t so large sizes do not overflow int; a 160 x 120 texture needs
    // 76800 bytes.
    std::vector<uint8_t> bytes(size_t(ATexture->Width()) * ATexture->Height() * 4);
    // Passing the buffer's size lets GL check that level 0 fits rather than write past it.
    glGetTextureImage(GLuint(ATexture->Handle()), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(bytes.size()), bytes.data());
    std::vector<std::array<uint8_t, 4>> pixels(bytes.size() / 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = {bytes[i * 4], bytes[i * 4 + 1], bytes[i * 4 + 2], bytes[i * 4 + 3]};
    return pixels;
}

inline GLint TextureLevelParameter(const TTexture* ATexture, GLenum AWhat)
{
    // Starts at 0 so a query that writes nothing still returns a defined value.
    GLint value = 0;
    glGetTextureLevelParameteriv(GLuint(ATexture->Handle()), 0, AWhat, &value);
    return value;
}

} // namespace korvane::test
