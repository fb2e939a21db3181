// A walk over every registered class that may compile shaders or make GL
// objects: the scene's nodes (the sky box among them), the 2D controls and
// their text, the materials, the render passes, and every registered filter.
// Each is made, drawn and freed a few times in one reused form; after the
// first time (which may fill what the whole run shares: the filters'
// programs, the font atlas) it leaves the shader registry, the program cache
// and OpenGL's objects as it found them.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <functional>
#include <string>
#include <vector>

#include "GpuObjectCounts.h"
#include "HeadlessApplication.h"
#include "Korvane.Camera.h"
#include "Korvane.Controller.h"
#include "Korvane.Cube.h"
#include "Korvane.Filter.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Viewport.h"
#include "PassSceneSupport.h"
#include "Platform.Bitmaps.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Controls3D.h"
#include "Platform.Forms.h"
#include "Korvane.Context.Texturing.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

// Rounds after the first, counted: one that leaves anything behind shows.
constexpr int WalkRounds = 1;

class GpuObjectWalk : public ::testing::Test {
protected:
    static constexpr int Width = 48, Height = 40;

    void SetUp() override
    {
        Vp = test::NewForwardViewport(Form, Width, Height, 0xFF000000);
        Vp->SetBounds(0, 0, Width, Height);
        auto* camera = new TKorvaneCamera(Form);
        camera->SetParent(Vp);
        camera->Position().SetPoint({0, 0, -5});
        Vp->SetCamera(camera);
        Vp->SetUsingDesignCamera(false);
        test::AddPointLight(Form, Vp, {0, -3, -3});
        Cube = new TKorvaneCube(Form);
        Cube->SetParent(Vp);
        Cube->SetMaterialSource(test::NewWhiteMaterial(Form, 0xFFC08040));
        camera->SetTarget(Cube);
        Vp->ForceResize();
        Draw();
    }
    void TearDown() override { test::EndHeadlessApplication(true); }

    // A frame of the viewport, and the form painted as its window would be.
    void Draw()
    {
        Vp->RenderManual();
        TBitmap shot;
        Form->PaintToBitmap(shot);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }

    // Runs AOnce (make, draw, free) once, then WalkRounds times more, and
    // checks that those left the counts as they found them.
    void Walk(const std::string& AName, const std::function<void()>& AOnce)
    {
        SCOPED_TRACE(AName);
        AOnce();
        const test::TGpuObjectCounts before = test::CountGpuObjects();
        for (int round = 0; round < WalkRounds; ++round) AOnce();
        EXPECT_EQ(test::CountGpuObjects(), before) << AName << " left GPU objects behind";
    }

    TForm* Form = nullptr;
    TKorvaneViewport* Vp = nullptr;
    TKorvaneCube* Cube = nullptr;
};

// Whether the class can be made with an owner alone (a program that places it makes it so).
bool MakeableWithOwner(TClass AClass, TComponent* AOwner)
{
    try {
        TComponent* made = AClass->CreateComponent(AOwner);
        made->Free();
        return true;
    } catch (const EInvalidOperation&) {
        return false;
    }
}

TEST_F(GpuObjectWalk, EveryClassMadeDrawnAndFreedLeavesTheCountsAsTheyWere)
{
    // Each kind of class, the owner it is made with and where it is put to be drawn.
    struct TKind {
        const char* Name;
        TClass Base;
        TComponent* Owner;
        std::function<void(TComponent*)> Place;
        int Walked = 0;
    };
    TKind kinds[] = {
        {"scene node", TControl3D::StaticClass(), Form,
         [&](TComponent* AMade) { static_cast<TControl3D*>(AMade)->SetParent(Vp); }},
        {"control", TControl::StaticClass(), Form,
         [&](TComponent* AMade) {
             auto* control = static_cast<TControl*>(AMade);
             control->SetParent(Form);
             control->SetBounds(0, 0, 40, 20);
         }},
        {"material", TMaterialSource::StaticClass(), Form,
         [&](TComponent* AMade) { Cube->SetMaterialSource(static_cast<TMaterialSource*>(AMade)); }},
        {"render pass", TKorvaneRenderPassController::StaticClass(), Vp,
         [&](TComponent* AMade) { Vp->AddRenderPass(static_cast<TKorvaneRenderPassController*>(AMade)); }},
    };
    TMaterialSource* material = Cube->MaterialSource();
    for (TClass cls : RegisteredClasses()) {
        // Forms are windows of their own, not parts of one.
        if (cls->InheritsFrom(TForm::StaticClass())) continue;
        TKind* kind = nullptr;
        for (TKind& k : kinds)
            if (!kind && cls->InheritsFrom(k.Base)) kind = &k;
        if (!kind || !MakeableWithOwner(cls, kind->Owner)) continue;
        Walk(cls->ClassName(), [&] {
            TComponent* made = cls->CreateComponent(kind->Owner);
            kind->Place(made);
            Draw();
            made->Free();
            // A material freed leaves the cube without one.
            Cube->SetMaterialSource(material);
        });
        ++kind->Walked;
    }
    for (const TKind& kind : kinds)
        EXPECT_GE(kind.Walked, 3) << "too few " << kind.Name << " classes walked: is the registry filled?";

    // Every filter, on a texture of its own; its bitmap values read the same one.
    test::Owned<TKorvaneTexture> input(TKorvaneTexture::Create());
    input->Components = TPixelFormatEx::RGBA8;
    input->SetFormat(TPixelFormatEx::RGBA);
    input->DataType = TKorvaneTextureDataType::dtUnsignedByte;
    input->SetSize(16, 16);
    input->Initialize();
    int filters = 0;
    for (const std::string& category : TFilterManager::FilterCategories())
        for (const TFilterClass* cls : TFilterManager::FilterClassesByCategory(category)) {
            const std::string name = cls->FilterAttr().Name;
            Walk("filter " + name, [&] {
                test::Owned<TFilter> filter(TFilterManager::FilterByName(name));
                ASSERT_NE(filter, nullptr);
                for (const TFilterValueRec& value : filter->Values())
                    if (value.ValueType == TFilterValueType::Bitmap) filter->SetValuesAsTexture(value.Name, input.get());
                filter->SetInput(input.get());
                EXPECT_NE(filter->Output(), nullptr);
            });
            ++filters;
        }
    EXPECT_GE(filters, 8);
}

} // namespace
} // namespace korvane
