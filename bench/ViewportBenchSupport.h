#pragma once
// What the benchmarks of whole viewport frames share: a headless form holding
// a forward-rendered viewport, the camera and light that look at its scene,
// and the check that the viewport took its size. Apart from BenchSupport.h so
// that the benchmarks without a viewport do not include the scene headers.

#include <string>

#include "BenchSupport.h"
#include "Korvane.Camera.h"
#include "Korvane.Light.h"
#include "Korvane.Material.SplatMap.h"
#include "Korvane.Plane.h"
#include "Korvane.Viewport.h"
#include "Platform.Forms.h"

namespace korvane::bench {

// A form of AWidth x AHeight (AForm), headless unless AHeadless is false,
// holding a new viewport: the forward renderer with FXAA 1, frames rendered
// only when asked for.
inline TKorvaneViewport* NewForwardViewport(TForm*& AForm, int AWidth, int AHeight, bool AHeadless = true)
{
    Application().SetHeadless(AHeadless);
    Application().Initialize();
    if (!AHeadless && Application().Headless())
        throw Exception("no display for a window: " + Application().DisplayProblem());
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

// The terrain material of the demo's scene: four 256 x 256 terrain images
// and a splat map, of patterns that differ per image.
inline TKorvaneSplatMapMaterialSource* NewTerrainMaterial()
{
    constexpr int side = 256;
    auto* source = TKorvaneDefaultMaterialSource::Create<TKorvaneSplatMapMaterialSource>(nullptr);
    for (int i = 0; i < 5; ++i) {
        TBitmap image(side, side);
        TBitmapData data;
        image.Map(TMapAccess::Write, data);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                data.SetPixel(x, y, 0xFF000000u | uint32_t((x * (i + 1)) & 255) << 16 | uint32_t((y * 3 + i * 40) & 255)
                                                     << 8 | uint32_t((x ^ y) & 255));
        image.Unmap(data);
        if (i < 4) source->SetSplatTexture(i, &image);
        else source->SetTexture(&image);
    }
    return source;
}

// The demo's scene through a forward viewport: a camera, a point light and a
// terrain plane with the splat-map material, and its first frame.
struct TTerrainScene {
    TForm* Form = nullptr;
    TKorvaneViewport* Viewport = nullptr;
    TKorvanePlane* Plane = nullptr;
    TKorvaneSplatMapMaterialSource* Material = nullptr;
    // Why the scene cannot be measured; empty when it can.
    std::string Failure;

    void Build(bool AHeadless, int AWidth, int AHeight)
    {
        try {
            Viewport = NewForwardViewport(Form, AWidth, AHeight, AHeadless);
            Material = NewTerrainMaterial();
            Plane = new TKorvanePlane(Form);
            Plane->SetParent(Viewport);
            Plane->SetWidth(20);
            Plane->SetHeight(20);
            Plane->RotationAngle().SetX(-70);
            Plane->SetMaterialSource(Material);
            AddCameraAndLight(Form, Viewport, Plane, {0, -6, -14}, {2, -8, -6});
            CheckViewportSize(Viewport, AWidth);
            if (!AHeadless) Form->Show();
            // The first frame builds programs and buffers; a failure here is the
            // benchmark's error, never a quiet switch to another renderer.
            Viewport->RenderManual();
        } catch (const Exception& e) {
            Failure = e.Message();
        }
    }
};

} // namespace korvane::bench
