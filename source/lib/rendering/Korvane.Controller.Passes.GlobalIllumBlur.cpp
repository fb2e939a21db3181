/*
 * Registers the global-illumination blur material and its source, declares the pass class with
 * radial-blur defaults, and feeds the blur material the output texture of a linked
 * global-illumination pass. The linked pass is watched through free notification, so removing it
 * clears the pointer. A pending update flagged in FDoUpdateTexture is applied at the start of the
 * next iteration's setup.
 */
#include "Korvane.Controller.Passes.GlobalIllumBlur.h"

#include "Platform.ClassRegistry.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TGlobalIllumBlurMaterial, "Korvane.Controller.Passes.GlobalIllumBlur")
KORVANE_IMPLEMENT_CLASS(TGlobalIllumBlurMaterialSource, "Korvane.Controller.Passes.GlobalIllumBlur")
TClass TKorvaneRenderPassGlobalIllumBlur::StaticClass()
{
    // Function-local static: the class info is built on the first call, and every call returns the
    // same pointer.
    static const TPassClassInfo<TKorvaneRenderPassGlobalIllumBlur> info(
        "Korvane.Controller.Passes.GlobalIllumBlur",
        [](auto& c) { DeclareBlurDefaults(c, TPassBlurType::RadialBlur, 1.0f); });
    return &info;
}

TMaterial* TGlobalIllumBlurMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return new TGlobalIllumBlurMaterial(this);
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassGlobalIllumBlur::CreateShader()
{
    if (!FSource) FSource.reset(new TGlobalIllumBlurMaterialSource(this));
    return FSource.get();
}

void TKorvaneRenderPassGlobalIllumBlur::SetGlobalIllumPass(TKorvaneRenderPassController* AValue)
{
    // Notifications are swapped only when the pass actually changes, so setting the same pass
    // again leaves the subscription alone.
    if (FGlobalIllumPass != AValue) {
        if (FGlobalIllumPass) FGlobalIllumPass->RemoveFreeNotification(this);
        FGlobalIllumPass = AValue;
        if (FGlobalIllumPass) FGlobalIllumPass->FreeNotification(this);
    }
    // This runs even when the pass is unchanged, so setting the same pass re-reads its current
    // output.
    ApplyGlobalIllumTexture();
}

void TKorvaneRenderPassGlobalIllumBlur::ApplyGlobalIllumTexture()
{
    // The flag is cleared before the checks, so an update requested while there is no source or
    // pass is dropped rather than retried.
    FDoUpdateTexture = false;
    if (!FSource || !FGlobalIllumPass) return;
    FBaseTexture = nullptr;
    BlurMaterial()->SetInputTexture(FGlobalIllumPass->GetOutputTexture());
}

void TKorvaneRenderPassGlobalIllumBlur::BeginSetup(int ACount, TRenderPass* APass)
{
    // Taken before the iteration chooses its input, so that this very
    // iteration starts from the new texture.
    if (FDoUpdateTexture) ApplyGlobalIllumTexture();
    TKorvaneRenderPassBlur::BeginSetup(ACount, APass);
}

void TKorvaneRenderPassGlobalIllumBlur::Notification(TComponent* AComponent, TOperation Operation)
{
    TKorvaneRenderPassBlur::Notification(AComponent, Operation);
    // Only the pointer is cleared. The blur material keeps the last input texture it was given.
    if (Operation == opRemove && AComponent && AComponent == FGlobalIllumPass) FGlobalIllumPass = nullptr;
}

} // namespace korvane
