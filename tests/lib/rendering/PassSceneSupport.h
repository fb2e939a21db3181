#pragma once
// A headless form with a real viewport, its camera and lit materials, for the
// pre-pass tests: passes are made under the viewport and run by its frames.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "Korvane.Camera.h"
#include "Korvane.Context.h"
#include "Korvane.Controller.h"
#include "Korvane.Light.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Viewport.h"
#include "DrawWatch.h"
#include "HeadlessApplication.h"
#include "Platform.Forms.h"
#include "TestHelpers.h"

namespace korvane::test {

// A fresh headless application with one form of AWidth x AHeight (AForm)
// holding a viewport: the forward renderer on AColor, frames only on demand.
// The caller finishes its settings and sizes it.
inline TKorvaneViewport* NewForwardViewport(TForm*& AForm, int AWidth, int AHeight, TAlphaColor AColor)
{
    StartHeadlessApplication();
    AForm = Application().CreateForm<TForm>();
    AForm->SetClientWidth(AWidth);
    AForm->SetClientHeight(AHeight);
    auto* viewport = new TKorvaneViewport(AForm);
    viewport->SetColor(AColor);
    viewport->SetUseFixedFrameRate(false);
    viewport->SetRendererType(TRendererType::ForwardRenderer);
    return viewport;
}

// A point light of full intensity at APosition in AViewport, its constant
// attenuation 1.
inline TKorvaneLight* AddPointLight(TForm* AForm, TKorvaneViewport* AViewport, const TPoint3D& APosition)
{
    auto* light = new TKorvaneLight(AForm);
    light->SetParent(AViewport);
    light->Position().SetPoint(APosition);
    light->SetIntensity(1);
    light->SetConstantAttenuation(1);
    return light;
}

// A lit material of the colour AColor: its texture is white, so what it draws
// is the colour alone.
inline TKorvaneLambertMaterialSource* NewWhiteMaterial(TComponent* AOwner, TAlphaColor AColor)
{
    auto* material = TKorvaneDefaultMaterialSource::Create<TKorvaneLambertMaterialSource>(AOwner);
    material->SetDiffuse(AColor);
    TBitmap white(4, 4);
    white.Clear(TAlphaColors::White);
    material->SetTexture(&white);
    return material;
}

// A headless form with a viewport, a camera and a white-textured material.
class PassScene : public ::testing::Test {
protected:
    static constexpr int Width = 96, Height = 96;

    void SetUp() override
    {
        Vp = NewForwardViewport(Form, Width, Height, 0xFF000000);
        Vp->ForceResize();
        Camera = new TKorvaneCamera(Form);
        Camera->SetParent(Vp);
        Vp->SetCamera(Camera);
        Vp->SetUsingDesignCamera(false);
    }
    void TearDown() override { EndHeadlessApplication(true); }

    TKorvaneLambertMaterialSource* NewMaterial(TAlphaColor AColor) { return NewWhiteMaterial(Form, AColor); }

    // Unlit: what it draws is its texture (white) times the colour alone.
    TKorvaneLambertMaterialSource* NewFlatMaterial(TAlphaColor AColor)
    {
        TKorvaneLambertMaterialSource* material = NewMaterial(AColor);
        material->SetUseLighting(false);
        material->SetAmbient(0xFF000000);
        material->SetSpecular(0xFF000000);
        material->SetEmissive(0x00000000);
        return material;
    }

    template <class T>
    T* AddPlane(const TPoint3D& APosition, float ASize, TMaterialSource* AMaterial)
    {
        auto* node = new T(Form);
        node->SetParent(Vp);
        node->Position().SetPoint(APosition);
        node->SetWidth(ASize);
        node->SetHeight(ASize);
        node->SetDepth(ASize);
        node->SetMaterialSource(AMaterial);
        return node;
    }

    TKorvaneLight* AddLight(const TPoint3D& APosition) { return AddPointLight(Form, Vp, APosition); }

    // One frame, watched: no draw samples the texture it renders into, and
    // no GL error is left behind.
    void Render()
    {
        TDrawWatch watch;
        ASSERT_TRUE(watch.Available());
        Vp->RenderManual();
        EXPECT_FALSE(watch.Draws.empty());
        ExpectNoDrawWritesWhatItSamples(watch.Draws);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }

    template <class T>
    T* AddPass(const char* AId)
    {
        auto* pass = TKorvaneRenderPassController::Create<T>(Vp, AId);
        Vp->AddRenderPass(pass);
        return pass;
    }

    // The red channel of a float texture, rows bottom first.
    static std::vector<float> RedChannel(TTexture* ATexture, int AChannels = 1)
    {
        std::vector<float> values(size_t(ATexture->Width()) * ATexture->Height() * AChannels);
        glGetTextureImage(GLuint(ATexture->Handle()), 0, AChannels == 1 ? GL_RED : GL_RG, GL_FLOAT,
                          GLsizei(values.size() * sizeof(float)), values.data());
        return values;
    }

    // The frame bitmap's pixel at a world point, as RGBA.
    std::array<int, 4> FramePixelAt(const TPoint3D& AWorld)
    {
        TContext3D* context = Vp->MainPassRenderer()->SharedContext();
        const TMatrix3D viewProj = Camera->CameraMatrix() * context->CurrentProjectionMatrix();
        const TVector3D clip = TVector3D(AWorld, 1) * viewProj;
        const int x = int(std::lround((clip.X / clip.W * 0.5 + 0.5) * Width));
        const int y = int(std::lround((0.5 - clip.Y / clip.W * 0.5) * Height));
        EXPECT_TRUE(x >= 0 && x < Width && y >= 0 && y < Height) << x << "," << y;
        const std::vector<uint8_t> rgba = Vp->FrameBitmap()->ToRGBA();
        const size_t i = (size_t(std::clamp(y, 0, Height - 1)) * Width + size_t(std::clamp(x, 0, Width - 1))) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }

    TForm* Form = nullptr;
    TKorvaneViewport* Vp = nullptr;
    TKorvaneCamera* Camera = nullptr;
};

// Whether one channel outweighs the other two clearly.
inline bool Dominant(const std::array<int, 4>& APixel, int AChannel, int AMargin = 40)
{
    for (int c = 0; c < 3; ++c)
        if (c != AChannel && APixel[size_t(AChannel)] < APixel[size_t(c)] + AMargin) return false;
    return true;
}

} // namespace korvane::test
