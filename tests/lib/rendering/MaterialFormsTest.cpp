// What a user sets on materials, meshes and the viewport's design camera
// survives writing a form and reading it into a new one: every material
// source's settings, the passes and behaviours they refer to, every setting
// of the texture slots (under the source's names or the user's own), a mesh's
// instances and where the design camera stands. Read back, each scene draws
// the picture it drew before, and the pictures show that what came back
// matters: without it they differ.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HeadlessApplication.h"
#include "ImageCompare.h"
#include "Korvane.Camera.h"
#include "Korvane.Controller.Passes.CustomDepth.h"
#include "Korvane.Controller.Passes.Environment.h"
#include "Korvane.Controller.Passes.Reflection.h"
#include "Korvane.Controller.Passes.Refraction.h"
#include "Korvane.Controller.Passes.VSMStoreDepth.h"
#include "Korvane.Cube.h"
#include "Korvane.Light.h"
#include "Korvane.Material.Behaviour.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Plane.h"
#include "Korvane.Viewport.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Controls3D.h"
#include "Platform.FormResources.h"
#include "Platform.Forms.h"
#include "TestHelpers.h"

namespace korvane {

// A behaviour that adds nothing to the shaders, known to forms by its class.
class TFormBehaviour : public TKorvaneMaterialBehaviour {
    KORVANE_CLASS(TFormBehaviour, TKorvaneMaterialBehaviour)
    explicit TFormBehaviour(TComponent* AOwner) : TKorvaneMaterialBehaviour(AOwner) {}
    void DoOnCreateShader(TKorvaneNodeBuilder*, TContextShaderKind) override {}
    void DoOnUpdateShader(TKorvaneNodeBuilder*, TContextShaderKind) override {}
    void DoOnRemoveShader(TKorvaneNodeBuilder*, TContextShaderKind) override {}
    bool DoOnRegisterUniformBuffer(std::string&, std::unique_ptr<uint8_t[]>&, int32_t&) override { return false; }
    void DoOnInitializeUniformBuffer(TMaterial*, bool& AInitialized) override { AInitialized = true; }
    void Apply(TMaterial*, TContext3D*, TKorvaneMaterialBehaviourItem*) override {}
};

KORVANE_IMPLEMENT_CLASS(TFormBehaviour, "MaterialFormsTest")

namespace {

using PassRef = TKorvaneRenderPassController;

class MaterialForms : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::StartHeadlessApplication();
        RegisterClass(TFormBehaviour::StaticClass());
    }
    void TearDown() override
    {
        UnRegisterClass(TFormBehaviour::StaticClass());
        test::EndHeadlessApplication(true);
    }

    static TForm* NewForm()
    {
        TForm* form = Application().CreateForm<TForm>();
        form->SetName("Scene");
        form->SetClientWidth(64);
        form->SetClientHeight(64);
        return form;
    }

    static TKorvaneViewport* NewViewport(TForm* AForm)
    {
        auto* vp = new TKorvaneViewport(AForm);
        vp->SetName("View");
        vp->SetParent(AForm);
        vp->SetAlign(TAlignLayout::Client);
        vp->SetColor(0xFF203040);
        vp->SetUseFixedFrameRate(false);
        return vp;
    }

    // A camera looking at the origin from the front, used instead of the design camera.
    static void LookFromTheFront(TForm* AForm, TKorvaneViewport* AViewport)
    {
        auto* camera = new TKorvaneCamera(AForm);
        camera->SetName("Cam");
        camera->SetParent(AViewport);
        camera->Position().SetPoint({0, 0, -6});
        auto* aim = new TDummy(AForm);
        aim->SetName("Aim");
        aim->SetParent(AViewport);
        camera->SetTarget(aim);
        AViewport->SetCamera(camera);
        AViewport->SetUsingDesignCamera(false);
    }

    // The text of AForm read into a new form, which writes the same text.
    static TForm* ReadBack(TForm* AForm, std::string& AText)
    {
        AText = WriteComponentResource(AForm);
        // The copy takes the name the text gives.
        AForm->SetName("Written");
        TForm* back = Application().CreateForm<TForm>();
        ReadComponentResource(back, AText);
        EXPECT_EQ(WriteComponentResource(back), AText);
        return back;
    }

    // The viewport's frame, drawn twice (the passes settle in the first).
    static test::RgbaImage Picture(TForm* AForm)
    {
        auto* vp = static_cast<TKorvaneViewport*>(AForm->FindComponent("View"));
        vp->ForceResize();
        vp->RenderManual();
        vp->RenderManual();
        TBitmap* b = vp->FrameBitmap();
        return test::RgbaImage(b->Width(), b->Height(), b->ToRGBA());
    }

    static bool Differ(const test::RgbaImage& A, const test::RgbaImage& B)
    {
        for (int y = 0; y < A.Height; ++y)
            for (int x = 0; x < A.Width; ++x)
                for (int c = 0; c < 3; ++c)
                    if (std::abs(int(A.Pixel(x, y)[c]) - int(B.Pixel(x, y)[c])) > 8) return true;
        return false;
    }

    // An unlit Lambert material showing a 2 x 2 checker of red and blue.
    static TKorvaneLambertMaterialSource* CheckerMaterial(TForm* AForm)
    {
        auto* material = TKorvaneDefaultMaterialSource::Create<TKorvaneLambertMaterialSource>(AForm);
        material->SetName("Checker");
        material->SetUseLighting(false);
        material->SetAmbient(0xFF000000);
        material->SetEmissive(0x00000000);
        material->SetDiffuse(0xFFFFFFFF);
        TBitmap checker(2, 2);
        checker.Clear(0xFFFF0000);
        TBitmapData data;
        if (checker.Map(TMapAccess::Write, data)) {
            data.SetPixel(1, 0, 0xFF0000FF);
            data.SetPixel(0, 1, 0xFF0000FF);
            checker.Unmap(data);
        }
        material->SetTexture(&checker);
        return material;
    }
};

// A pass of class T under the viewport, named AName.
template <class T>
T* PassUnder(TForm* AForm, TKorvaneViewport* AViewport, const char* AName)
{
    auto* pass = PassRef::Create<T>(AForm, AName);
    pass->SetName(AName);
    pass->SetParent(AViewport);
    pass->SetViewport(AViewport);
    return pass;
}

// The value of a property (the name of a component it refers to).
std::string Shown(const TObject* AObject, const TPropertyInfo* P)
{
    const TValue v = P->GetValue(AObject);
    if (P->Kind() == tkClass) {
        const auto* c = dynamic_cast<const TComponent*>(v.AsObject());
        return c ? "-> " + c->Name() : "nil";
    }
    return v.ToString();
}

// Every material source the program registers, each setting a user may give
// its material (the switches that fix the variants' shaders included) set
// away from what a new source holds, with every pass kind and a behaviour
// referred to: read into a new form, the source holds the same settings and
// refers to the passes and the behaviour of that form.
TEST_F(MaterialForms, EverySettingOfEveryMaterialSourceComesBackWithWhatItRefersTo)
{
    std::vector<TClass> sources;
    for (TClass c : RegisteredClasses())
        if (c->InheritsFrom(TKorvaneDefaultMaterialSource::StaticClass())) sources.push_back(c);
    ASSERT_GE(sources.size(), 10u) << "the default source, its eight variants and the splat map";
    // The settings the sources were missing in forms, and what each is set to
    // (a switch is turned over).
    const std::vector<std::pair<const char*, TValue>> settings = {
        {"MeasureTime", TValue::From(true)},
        {"InverseNormalMapping", TValue::From(true)},
        {"Shadows", TValue::From(true)},
        {"ShadowMethod", TValue::From(TKorvaneShadowMethod::VarianceShadowMapping)},
        {"Reflections", TValue::From(true)},
        {"ReflectionPower", TValue::From(0.3f)},
        {"RefractionPower", TValue::From(0.625f)},
        {"DisplacementX", TValue::From(0.25f)},
        {"DisplacementY", TValue::From(-0.5f)},
        {"DisplacementZ", TValue::From(0.75f)},
        {"DisplacementDir", TValue::From(0.125f)},
        {"ParallaxDiscardEdges", TValue()},
        {"UseParallaxOcclusion", TValue()},
        {"UsePBRAlbedoTexture", TValue()},
        {"UsePBRMetallicTexture", TValue()},
        {"UsePBRRoughnessTexture", TValue()},
        {"UsePBRAOTexture", TValue()},
        {"UsePBREmissiveTexture", TValue()},
        {"UsePBRSpecularTexture", TValue()},
    };
    const std::vector<std::pair<const char*, const char*>> passes = {
        {"MainShadowMapPass", "Moments"}, {"DepthPass", "Depth"},  {"ReflectionPass", "Mirror"},
        {"RefractionPass", "Water"},      {"EnvironmentPass", "Env"},
    };
    for (TClass cls : sources) {
        SCOPED_TRACE(cls->ClassName());
        TForm* form = NewForm();
        TKorvaneViewport* vp = NewViewport(form);
        auto* sun = new TKorvaneLight(form);
        sun->SetName("Sun");
        sun->SetParent(vp);
        PassUnder<TKorvaneRenderPassVSMStoreDepth>(form, vp, "Moments")->SetLight(sun);
        PassUnder<TKorvaneRenderPassCustomDepth>(form, vp, "Depth");
        PassUnder<TKorvaneRenderPassReflection>(form, vp, "Mirror");
        PassUnder<TKorvaneRenderPassRefraction>(form, vp, "Water");
        PassUnder<TKorvaneRenderPassEnvironment>(form, vp, "Env");
        auto* glow = new TFormBehaviour(form);
        glow->SetName("Glow");
        auto* source = static_cast<TKorvaneDefaultMaterialSource*>(cls->CreateComponent(form));
        source->SetName("Source");
        const TClass sourceClass = source->ClassType();
        std::vector<const TPropertyInfo*> checked;
        for (const auto& [name, value] : settings) {
            const TPropertyInfo* p = sourceClass->FindProperty(name);
            if (!p) continue;
            const TValue before = p->GetValue(source);
            p->SetValue(source, value.IsEmpty() ? TValue::From(!before.AsBoolean()) : value);
            EXPECT_NE(p->GetValue(source), before) << name << " keeps its value";
            checked.push_back(p);
        }
        for (const auto& [name, pass] : passes) {
            const TPropertyInfo* p = sourceClass->FindProperty(name);
            ASSERT_NE(p, nullptr) << name;
            EXPECT_EQ(p->TypeName(), "TKorvaneRenderPassController") << name;
            p->SetValue(source, TValue::From<TObject*>(form->FindComponent(pass)));
            checked.push_back(p);
        }
        source->AttachMaterialBehaviour(glow);
        ASSERT_EQ(source->Behaviours()->Count(), 1);
        // Its slots as a form's reading leaves them.
        source->UpdateDefaultBitmaps();

        std::string text;
        TForm* back = ReadBack(form, text);
        auto* read = dynamic_cast<TKorvaneDefaultMaterialSource*>(back->FindComponent("Source"));
        ASSERT_NE(read, nullptr) << text;
        for (const TPropertyInfo* p : checked)
            EXPECT_EQ(Shown(read, p), Shown(source, p)) << p->Name() << "\n" << text;
        // The passes are the read form's own, and so is the behaviour.
        ASSERT_NE(read->MainShadowMapPass(), nullptr);
        EXPECT_EQ(read->MainShadowMapPass()->PassComponent()->Owner(), back);
        EXPECT_TRUE(read->DefaultMaterial()->DepthMapping()) << "a depth pass switches depth mapping on";
        ASSERT_EQ(read->Behaviours()->Count(), 1) << text;
        EXPECT_EQ(read->Behaviours()->Items(0)->Behaviour(), back->FindComponent("Glow"));
        EXPECT_EQ(read->Behaviours()->Items(0)->DisplayName(), source->Behaviours()->Items(0)->DisplayName());
        // A pass freed later is let go as one set in code is.
        back->FindComponent("Mirror")->Free();
        EXPECT_EQ(read->ReflectionPass(), nullptr);
        back->Free();
        form->Free();
    }
}

// A reference to a component that renders no pass is refused by name when
// the form is read.
TEST_F(MaterialForms, APassReferenceToAnotherKindOfComponentIsRefused)
{
    const std::string text = "object Scene: TForm\n"
                             "  object Sun: TKorvaneLight\n"
                             "  end\n"
                             "  object Source: TKorvaneLambertMaterialSource\n"
                             "    ReflectionPass = Sun\n"
                             "  end\n"
                             "end\n";
    TForm* form = Application().CreateForm<TForm>();
    const std::string message = test::MessageOf([&] { ReadComponentResource(form, text); });
    EXPECT_NE(message.find("ReflectionPass"), std::string::npos) << message;
    EXPECT_NE(message.find("Sun is no render pass"), std::string::npos) << message;
}

// Every setting of a texture slot comes back, also for a slot under a name
// of the user's own; the source's slot keeps its wraps, filters and tiling,
// and the plane it covers draws the same picture, which the default wraps
// and filters would not.
TEST_F(MaterialForms, EverySettingOfATextureSlotComesBackAndDrawsTheSamePicture)
{
    TForm* form = NewForm();
    TKorvaneViewport* vp = NewViewport(form);
    LookFromTheFront(form, vp);
    TKorvaneLambertMaterialSource* material = CheckerMaterial(form);
    auto* plane = new TKorvanePlane(form);
    plane->SetName("Floor");
    plane->SetParent(vp);
    plane->SetWidth(4);
    plane->SetHeight(4);
    plane->SetMaterialSource(material);
    TKorvaneBitmapPoolEntry* slot = material->FindBitmapEntryByName("Texture0");
    ASSERT_NE(slot, nullptr);
    slot->SetTilingX(2.5f);
    slot->SetTilingY(1.5f);
    slot->SetWrapS(TKorvaneTextureWrap::Repeated);
    slot->SetWrapT(TKorvaneTextureWrap::MirroredRepeat);
    slot->SetMinFilter(TTextureFilter::Nearest);
    slot->SetMagFilter(TTextureFilter::Nearest);
    slot->SetBorderColor(0xFF10C020);
    TKorvaneBitmapPoolEntry* own =
        material->AddBitmap("DetailMap", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TKorvaneTextureDataType::dtUnsignedByte,
                            true, false, false, TContextShaderKind::VertexShader, TKorvaneTextureKind::Texture2D);
    own->SetWrapR(TKorvaneTextureWrap::ClampToBorder);
    own->SetMagFilter(TTextureFilter::Nearest);
    own->SetProtectFormatSettings(true);
    const test::RgbaImage picture = Picture(form);

    std::string text;
    TForm* back = ReadBack(form, text);
    auto* read = dynamic_cast<TKorvaneLambertMaterialSource*>(back->FindComponent("Checker"));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->Bitmaps()->Count(), material->Bitmaps()->Count()) << text;
    for (int i = 0; i < material->Bitmaps()->Count(); ++i) {
        TKorvaneBitmapPoolEntry* a = material->Bitmaps()->Items(i);
        TKorvaneBitmapPoolEntry* b = read->Bitmaps()->Items(i);
        SCOPED_TRACE(a->Name());
        for (const TPropertyInfo* p : a->ClassType()->Properties())
            if (p->Kind() != tkClass) EXPECT_EQ(Shown(b, p), Shown(a, p)) << p->Name() << "\n" << text;
    }
    const test::RgbaImage again = Picture(back);
    EXPECT_TRUE(test::ImagesMatch(again, picture, {}, "slot"));

    // The wraps, filters and tiling are what the picture shows.
    TKorvaneBitmapPoolEntry* readSlot = read->FindBitmapEntryByName("Texture0");
    readSlot->SetWrapS(TKorvaneTextureWrap::Clamp);
    readSlot->SetWrapT(TKorvaneTextureWrap::Clamp);
    readSlot->SetMinFilter(TTextureFilter::Linear);
    readSlot->SetMagFilter(TTextureFilter::Linear);
    EXPECT_TRUE(Differ(Picture(back), picture));
    back->Free();
    form->Free();
}

// A cube drawn as three instances besides itself comes back with the three,
// each where it stood, and draws the same picture, which one cube alone does not.
TEST_F(MaterialForms, ACubesInstancesComeBackAndDrawTheSamePicture)
{
    TForm* form = NewForm();
    TKorvaneViewport* vp = NewViewport(form);
    LookFromTheFront(form, vp);
    auto* cube = new TKorvaneCube(form);
    cube->SetName("Box");
    cube->SetParent(vp);
    cube->SetMaterialSource(CheckerMaterial(form));
    cube->Position().SetX(-1.5f);
    TKorvaneMeshInstance* right = cube->AddInstanceItem("right");
    right->Position().SetPoint({3, 0, 0});
    TKorvaneMeshInstance* up = cube->AddInstanceItem("up");
    up->Position().SetPoint({1.5f, -1.5f, 0});
    up->Scale().SetPoint({0.5f, 0.5f, 2});
    TKorvaneMeshInstance* turned = cube->AddInstanceItem("turned");
    turned->Position().SetPoint({1.5f, 1.5f, 0.5f});
    turned->RotationAngle().SetPoint({30, 45, 0});
    turned->RotationCenter().SetPoint({0.5f, 0, 0});
    const test::RgbaImage picture = Picture(form);

    std::string text;
    TForm* back = ReadBack(form, text);
    auto* read = dynamic_cast<TKorvaneCube*>(back->FindComponent("Box"));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->Instances()->Count(), 3) << text;
    for (int i = 0; i < 3; ++i) {
        const auto* a = static_cast<TKorvaneMeshInstance*>(cube->Instances()->Items(i));
        const auto* b = static_cast<TKorvaneMeshInstance*>(read->Instances()->Items(i));
        EXPECT_EQ(b->DisplayName(), a->DisplayName());
        EXPECT_EQ(b->RotationCenter().Point(), a->RotationCenter().Point());
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(b->Transform().M[r][c], a->Transform().M[r][c], 1e-5f) << a->DisplayName();
    }
    EXPECT_TRUE(test::ImagesMatch(Picture(back), picture, {}, "instances"));
    read->Instances()->Clear();
    EXPECT_TRUE(Differ(Picture(back), picture)) << "the instances are in the picture";
    back->Free();
    form->Free();
}

// A viewport that looks through its design camera (as a new one does)
// reopens looking from where the form placed it and turned as it was.
TEST_F(MaterialForms, TheDesignCameraReopensWhereItStoodAndDrawsTheSamePicture)
{
    TForm* form = NewForm();
    TKorvaneViewport* vp = NewViewport(form);
    ASSERT_TRUE(vp->UsingDesignCamera());
    auto* cube = new TKorvaneCube(form);
    cube->SetName("Box");
    cube->SetParent(vp);
    cube->SetMaterialSource(CheckerMaterial(form));
    cube->Position().SetPoint({1, 0, 0});
    vp->DesignPosition().SetPoint({0.5f, -0.25f, 0});
    vp->DesignRotationAngle().SetPoint({20, 35, 0});
    const test::RgbaImage picture = Picture(form);

    std::string text;
    TForm* back = ReadBack(form, text);
    auto* read = static_cast<TKorvaneViewport*>(back->FindComponent("View"));
    EXPECT_EQ(read->DesignPosition().Point(), vp->DesignPosition().Point()) << text;
    EXPECT_EQ(read->DesignRotationAngle().Point(), vp->DesignRotationAngle().Point()) << text;
    EXPECT_TRUE(test::ImagesMatch(Picture(back), picture, {}, "design-camera"));
    read->DesignRotationAngle().SetPoint({0, 0, 0});
    read->DesignPosition().SetPoint({0, 0, 0});
    EXPECT_TRUE(Differ(Picture(back), picture)) << "the place of the design camera is in the picture";
    back->Free();
    form->Free();
}

} // namespace
} // namespace korvane
