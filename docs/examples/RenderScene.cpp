// A lit cube with a Phong material, rendered without a display into a PNG.
//   render-scene [FILE.png]
#include <cstdio>
#include <string>

#include "Korvane.Camera.h"
#include "Korvane.Cube.h"
#include "Korvane.Light.h"
#include "Korvane.Material.Phong.h"
#include "Korvane.Units.h"
#include "Korvane.Viewport.h"
#include "Platform.Bitmaps.h"
#include "Platform.Forms.h"

using namespace korvane;

int main(int argc, char** argv)
{
    const std::string file = argc > 1 ? argv[1] : "scene.png";
    TUnitsScope units;                   // the framework's start-up, once per program
    Application().SetHeadless(true);     // forms render offscreen: no display needed
    Application().Initialize();

    TForm* form = Application().CreateForm<TForm>();
    form->SetClientWidth(320);
    form->SetClientHeight(240);
    auto* viewport = new TKorvaneViewport(form);
    viewport->SetAlign(TAlignLayout::Client);
    viewport->SetColor(0xFF203040);      // the background, ARGB
    viewport->SetUseFixedFrameRate(false);

    // Material sources are made through Create, which completes them once whole.
    auto* material = TKorvaneDefaultMaterialSource::Create<TKorvanePhongMaterialSource>(form);
    material->SetDiffuse(0xFFE08020);     // orange, ARGB

    auto* cube = new TKorvaneCube(form);
    cube->SetParent(viewport);
    cube->SetMaterialSource(material);
    cube->RotationAngle().SetPoint({30, 45, 0});

    auto* camera = new TKorvaneCamera(form);
    camera->SetParent(viewport);
    camera->Position().SetPoint({0, -1.5f, -4});   // the world's up is -Y
    camera->SetTarget(cube);
    auto* light = new TKorvaneLight(form);
    light->SetParent(viewport);
    light->Position().SetPoint({2, -3, -5});
    viewport->SetCamera(camera);
    viewport->SetUsingDesignCamera(false);

    viewport->RenderManual();            // one frame, into the viewport's bitmap
    viewport->FrameBitmap()->SaveToFile(file);
    std::printf("%s: %d x %d\n", file.c_str(), viewport->FrameBitmap()->Width(), viewport->FrameBitmap()->Height());
    Application().DestroyComponents();   // the form and everything it owns
}
