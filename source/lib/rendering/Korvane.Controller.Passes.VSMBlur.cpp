/*
 * Blurs a variance shadow map: the moments written by the input depth pass are run through a
 * one-dimensional Gaussian, twice with ping-pong targets, into a half-float map. At the start of
 * each run, BeginSetup hands the input pass's current output to the blur material before the base
 * blur setup. The material prefers the texture it was given and falls back to the input pass's
 * output. RenderToContext sizes the quad to this pass's own context. Notification drops the input
 * pass when that component is removed.
 */
#include "Korvane.Controller.Passes.VSMBlur.h"

#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Platform.ClassRegistry.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TVSMBlurMaterial, "Korvane.Controller.Passes.VSMBlur")
KORVANE_IMPLEMENT_CLASS(TVSMBlurMaterialSource, "Korvane.Controller.Passes.VSMBlur")
TClass TKorvaneRenderPassVSMBlur::StaticClass()
{
    using T = TKorvaneRenderPassVSMBlur;
    static const TPassClassInfo<T> info("Korvane.Controller.Passes.VSMBlur", [](auto& c) {
        // Declared defaults match InitDefaults: a pre pass drawing a rectangle into a 1024 × 1024
        // framebuffer, two iterations, Gaussian blur of amount 5.
        DeclarePassDefaults(c, {TRenderPassType::Pre, TRenderPassMethod::RectToFBO,
                                TRenderPassRenderingProc::DefaultRendering, 2, 1024, 1024, true});
        DeclareBlurDefaults(c, TPassBlurType::GaussianBlur, 5.0f);
        c.Property("VSMStoreDepth", &T::VSMStoreDepth, &T::SetVSMStoreDepth);
    });
    return &info;
}

TTexture* TVSMBlurMaterial::ResolveInputTexture(TContext3D*)
{
    // An explicitly set texture wins; with neither a texture nor a source or input pass, the
    // result is nullptr.
    if (FInputTexture) return FInputTexture;
    TKorvaneRenderPassController* input = FSource ? FSource->InputPass() : nullptr;
    return input ? input->GetOutputTexture() : nullptr;
}

TMaterial* TVSMBlurMaterialSource::CreateMaterial() { return new TVSMBlurMaterial(this); }

void TKorvaneRenderPassVSMBlur::InitDefaults()
{
    TKorvaneRenderPassBlur::InitDefaults();
    FType = TRenderPassType::Pre;
    Method = TRenderPassMethod::RectToFBO;
    FViewportSize = TPoint(1024, 1024);
    OverwriteViewportSize = true;
    // A one-dimensional kernel in both directions: the radial kernel tone-maps
    // what it blurs, which would bend the moments.
    BlurMaterial()->SetBlurType(TPassBlurType::GaussianBlur);
    // Two iterations with ping-pong give the horizontal and then the vertical direction, each
    // reading the other's target.
    Iterations = 2;
    FPingPongMode = true;
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassVSMBlur::CreateShader()
{
    if (!FSource) FSource.reset(new TVSMBlurMaterialSource(this));
    return FSource.get();
}

void TKorvaneRenderPassVSMBlur::CreateTargetTexture(TRenderer*, const TPoint& ASize, float AScale,
                                                    TKorvaneTextureBitmap*& ATexture)
{
    // The filters stay linear: the moments are meant to be interpolated.
    ATexture = CreateHalfFloatTarget(ASize, AScale, true);
}

void TKorvaneRenderPassVSMBlur::BeginSetup(int ACount, TRenderPass* APass)
{
    // Each run starts from the moments the depth pass wrote this frame.
    if (ACount == 0 && FSource) {
        // Only on the first iteration (ACount 0) is the base texture cleared and the input reset;
        // later iterations keep what the base blur chained.
        FBaseTexture = nullptr;
        TKorvaneRenderPassController* input = GetInputPass();
        BlurMaterial()->SetInputTexture(input ? input->GetOutputTexture() : nullptr);
    }
    TKorvaneRenderPassBlur::BeginSetup(ACount, APass);
}

void TKorvaneRenderPassVSMBlur::RenderToContext(TKorvaneContext* AContext, TTexture* ATexture, const TRect& ARect,
                                                const TPoint& ADstPos)
{
    TContext3D* own = FRenderer ? FRenderer->SharedContext() : nullptr;
    // With a 1024 × 1024 shared context the rectangle is (0, 0, 1024, 1024) whatever ARect is;
    // without one, ARect is passed through.
    const TRect rect = own ? TRect(0, 0, own->Width(), own->Height()) : ARect;
    TKorvaneRenderPassBlur::RenderToContext(AContext, ATexture, rect, ADstPos);
}

void TKorvaneRenderPassVSMBlur::Notification(TComponent* AComponent, TOperation Operation)
{
    // The input pass is cleared before the base notification runs, and only when a shader source
    // exists.
    if (Operation == opRemove && AComponent && FSource && AComponent == GetInputPass()) SetInputPass(nullptr);
    TKorvaneRenderPassBlur::Notification(AComponent, Operation);
}

namespace units {

void VSMBlurInitialize() { RegisterClass<TKorvaneRenderPassVSMBlur>(); }

void VSMBlurFinalize() { UnRegisterClass(TKorvaneRenderPassVSMBlur::StaticClass()); }

} // namespace units

} // namespace korvane
