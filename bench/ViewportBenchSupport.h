#pragma once
// What the benchmarks of whole viewport frames share: a headless form holding
// a forward-rendered viewport, the camera and light that look at its scene,
// and the check that the viewport took its size. Apart from BenchSupport.h so
// that the benchmarks without a viewport do not include the scene headers.

#include <string>

#include "BenchSupport.h"
#include "Korvane.Camera.h"
#include "Korvane.Light.h"
#include "Korvane.Viewport.h"
#include "Platform.Forms.h"

namespace korvane::bench {

// A headless form of AWidth x AHeight (AForm) holding a new viewport: the
// forward renderer with FXAA 1, frames rendered only when asked for.
inline TKorvaneViewport* NewForwardViewport(TForm*& AForm, int AWidth, int AHeight)
{
    Application().SetHeadless(true);
    Application().Initialize();
    AForm = Application().CreateForm<TForm>();
    AForm->SetClientWidth(AWidth);
    AForm->SetClientHeight(AHeight);
    auto* viewport = new TKorvaneViewport(AForm);
    viewport->SetUseFixedFrameRate(false);
    viewport->SetRendererType(TRendererType::ForwardRenderer);
    viewport->SetFXAA(1);
    viewport->ForceResize();
    return viewport;
}

// The viewport's camera, at ACamera looking at ATarget, and a point light at
// ALight, which is returned for its settings.
inline TKorvaneLight* AddCameraAndLight(TForm* AForm, TKorvaneViewport* AViewport, TControl3D* ATarget,
                                        const TPoint3D& ACamera, const TPoint3D& ALight)
{
    auto* camera = new TKorvaneCamera(AForm);
    camera->SetParent(AViewport);
    camera->Position().SetPoint(ACamera);
    camera->SetTarget(ATarget);
    auto* light = new TKorvaneLight(AForm);
    light->SetParent(AViewport);
    light->Position().SetPoint(ALight);
    AViewport->SetCamera(camera);
    AViewport->SetUsingDesignCamera(false);
    return light;
}

// Throws unless the viewport has a renderer and the width AWidth: a scene
// measured at another size would give figures that mean nothing.
inline void CheckViewportSize(TKorvaneViewport* AViewport, int AWidth)
{
    if (!AViewport->MainPassRenderer() || AViewport->FrameBitmap()->Width() != AWidth)
        throw Exception("the viewport did not take its size");
}

} // namespace korvane::bench
