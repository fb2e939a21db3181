/*
 * Registers the emissive blur material, its source and the pass, and lets the pass set the blur
 * material's input texture directly. The pass makes its material source on the first CreateShader
 * call and keeps it.
 */
#include "Korvane.Controller.Passes.EmissiveBlur.h"

#include "Platform.ClassRegistry.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TEmissiveBlurMaterial, "Korvane.Controller.Passes.EmissiveBlur")
KORVANE_IMPLEMENT_CLASS(TEmissiveBlurMaterialSource, "Korvane.Controller.Passes.EmissiveBlur")
KORVANE_IMPLEMENT_PASS_CLASS(TKorvaneRenderPassEmissiveBlur, "Korvane.Controller.Passes.EmissiveBlur")

TMaterial* TEmissiveBlurMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return new TEmissiveBlurMaterial(this);
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassEmissiveBlur::CreateShader()
{
    // Lazy and idempotent: repeated calls return the same source instead of making a new one.
    if (!FSource) FSource.reset(new TEmissiveBlurMaterialSource(this));
    return FSource.get();
}

void TKorvaneRenderPassEmissiveBlur::SetEmissiveTexture(TTexture* AValue)
{
    // Without a source there is no material to take the texture, so the call is dropped, not
    // deferred.
    if (!FSource) return;
    // The remembered base texture is cleared together with the new input being set.
    FBaseTexture = nullptr;
    BlurMaterial()->SetInputTexture(AValue);
}

} // namespace korvane
