// Render passes set up from form resources: every setting a pass publishes
// survives writing and reading its form, and a scene of passes read from a
// form renders as the same scene built in code.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <functional>
#include <string>
#include <vector>

#include "GLTestHarness.h"
#include "HeadlessApplication.h"
#include "ImageCompare.h"
#include "Korvane.Camera.h"
#include "Korvane.Context.h"
#include "Korvane.Controller.Passes.CustomBlur.h"
#include "Korvane.Controller.Passes.CustomDepth.h"
#include "Korvane.Controller.Passes.EmissiveBlur.h"
#include "Korvane.Controller.Passes.Environment.h"
#include "Korvane.Controller.Passes.GlobalIllumBlur.h"
#include "Korvane.Controller.Passes.GlobalIllumination.h"
#include "Korvane.Controller.Passes.Reflection.h"
#include "Korvane.Controller.Passes.Refraction.h"
#include "Korvane.Controller.Passes.SMStoreDepth.h"
#include "Korvane.Controller.Passes.VSMBlur.h"
#include "Korvane.Controller.Passes.VSMStoreDepth.h"
#include "Korvane.Controller.Passes.Voxelize.h"
#include "Korvane.Cube.h"
#include "Korvane.Light.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Plane.h"
#include "Korvane.Viewport.h"
#include "PassSceneSupport.h"
#include "Platform.ClassRegistry.h"
#include "Platform.FormResources.h"
#include "Platform.Forms.h"
#include "TestHelpers.h"

namespace korvane {

// A form whose one method the passes' events are bound to.
class TPassForm : public TForm {
    KORVANE_CLASS(TPassForm, TForm)
    explicit TPassForm(TComponent* AOwner) : TForm(AOwner) {}
    void PassEvent(TObject*, TContext3D*, int, TRenderPass*) { ++Events; }
    int Events = 0;
};

TClass TPassForm::StaticClass()
{
    static const TClassInfo<TPassForm> info("PassFormsTest",
                                            [](auto& c) { c.Method("PassEvent", &TPassForm::PassEvent); });
    return &info;
}

namespace {

using PassRef = TKorvaneRenderPassController;

// The passes the composite renderer makes for itself are not registered for
// forms; the round trip registers them while it runs.
class TemporaryRegistration {
public:
    explicit TemporaryRegistration(std::initializer_list<TClass> AClasses)
    {
        for (TClass c : AClasses)
            if (!GetClass(c->ClassName())) {
                RegisterClass(c);
                FAdded.push_back(c);
            }
    }
    ~TemporaryRegistration()
    {
        for (TClass c : FAdded) UnRegisterClass(c);
    }

private:
    std::vector<TClass> FAdded;
};

// The name of a component a property refers to ("" for nil).
std::string NameOf(const TObject* AObject)
{
    const auto* component = dynamic_cast<const TComponent*>(AObject);
    return component ? component->Name() : std::string();
}

// Every property a form stores, compared: component references by name,
// collections item by item, sub-objects property by property.
void ExpectSameProperties(const TObject* AWritten, const TObject* ARead, const std::string& APath)
{
    for (const TPropertyInfo* p : AWritten->ClassType()->Properties()) {
        if (!p->IsStored(AWritten)) continue;
        const std::string path = APath + "." + p->Name();
        const TValue written = p->GetValue(AWritten), read = p->GetValue(ARead);
        if (p->Kind() == tkClass) {
            const TObject *a = written.AsObject(), *b = read.AsObject();
            if (dynamic_cast<const TComponent*>(a) || dynamic_cast<const TComponent*>(b)) {
                EXPECT_EQ(NameOf(a), NameOf(b)) << path;
            } else if (const auto* ca = dynamic_cast<const TCollection*>(a)) {
                const auto* cb = dynamic_cast<const TCollection*>(b);
                ASSERT_NE(cb, nullptr) << path;
                ASSERT_EQ(ca->Count(), cb->Count()) << path;
                for (int i = 0; i < ca->Count(); ++i)
                    ExpectSameProperties(ca->Items(i), cb->Items(i), path + "[" + std::to_string(i) + "]");
            } else if (a && b) {
                ExpectSameProperties(a, b, path);
            }
            continue;
        }
        if (p->IsReadOnly()) continue;
        EXPECT_TRUE(written == read) << path << ": " << written.ToString() << " written, " << read.ToString()
                                     << " read";
    }
}

// One pass class, and the settings of its own it gets besides the
// controller's (AForm holds Viewport1, Light1, Camera1, Cube1 and Cube2).
struct PassCase {
    const char* Name;
    std::function<PassRef*(TPassForm*)> Make;
    std::function<void(PassRef*, TPassForm*)> SetOwn;
};

// A pass of the form, under its viewport, as a form reader makes it.
template <class T>
T* NewPass(TPassForm* AForm, const std::string& AName)
{
    T* pass = PassRef::Create<T>(AForm, AName);
    pass->SetName(AName);
    auto* viewport = static_cast<TKorvaneViewport*>(AForm->FindComponent("Viewport1"));
    pass->SetParent(viewport);
    pass->SetViewport(viewport);
    return pass;
}

template <class T>
std::function<PassRef*(TPassForm*)> Maker()
{
    return [](TPassForm* AForm) -> PassRef* {
        return NewPass<T>(AForm, std::string(T::StaticClassName()).substr(std::string("TKorvaneRenderPass").size()));
    };
}

template <class T>
T* As(PassRef* APass)
{
    return static_cast<T*>(APass);
}

TComponent* Named(TPassForm* AForm, const char* AName) { return AForm->FindComponent(AName); }

class PassForms : public ::testing::Test {
protected:
    void SetUp() override { test::StartHeadlessApplication(); }
    void TearDown() override { test::EndHeadlessApplication(true); }

    // The form every case starts from: a viewport with a light, a camera
    // and two cubes.
    TPassForm* NewForm()
    {
        auto* form = Application().CreateForm<TPassForm>();
        form->SetName("PassForm1");
        auto* viewport = new TKorvaneViewport(form);
        viewport->SetName("Viewport1");
        viewport->SetParent(form);
        viewport->SetUseFixedFrameRate(false);
        const char* names[] = {"Light1", "Camera1", "Cube1", "Cube2"};
        for (const char* name : names) {
            TControl3D* node = nullptr;
            if (name[0] == 'L') node = new TKorvaneLight(form);
            else if (name[1] == 'a') node = new TKorvaneCamera(form);
            else node = new TKorvaneCube(form);
            node->SetName(name);
            node->SetParent(viewport);
        }
        return form;
    }
};

// The controller's settings, each away from what a new pass of the class
// holds; the blur's kernel comes later, so its iterations follow it.
void SetControllerSettings(PassRef* APass, TPassForm* AForm)
{
    using Type = TRenderPassType;
    using Method = TRenderPassMethod;
    using Proc = TRenderPassRenderingProc;
    APass->SetId(APass->Name() + "_id");
    APass->SetTag(7);
    APass->SetEnabled(false);
    APass->Set_Type(APass->_Type() == Type::Pre ? Type::Post : Type::Pre);
    APass->Method = APass->Method == Method::RectToFBO ? Method::RenderListToFBO : Method::RectToFBO;
    APass->RenderProc = APass->RenderProc == Proc::ListRendering ? Proc::DefaultRendering : Proc::ListRendering;
    APass->SetIterations(APass->Iterations + 1);
    APass->SetViewportWidth(40);
    APass->SetViewportHeight(24);
    APass->OverwriteViewportSize = !APass->OverwriteViewportSize;
    APass->ScaleViewportSize = true;
    APass->ViewportScale = 2;
    APass->SetOverwriteColor(true);
    APass->SetBackgroundColor(0xFF102030);
    APass->AllowControl(static_cast<TControl3D*>(Named(AForm, "Cube1")));
    APass->IgnoreControl(static_cast<TControl3D*>(Named(AForm, "Cube2")));
    for (const TEventInfo* e : APass->ClassType()->Events()) {
        const TMethodInfo* m = AForm->ClassType()->FindMethod("PassEvent");
        e->Bind(*APass, m->Bind(*AForm), m->Name);
    }
}

TEST_F(PassForms, EveryPublishedSettingOfEveryPassComesBackFromItsForm)
{
    const TemporaryRegistration internal{
        TKorvaneRenderPassBlur::StaticClass(), TKorvaneRenderPassGlobalIllumBlur::StaticClass(),
        TKorvaneRenderPassEmissiveBlur::StaticClass(), TKorvaneRenderPassGlobalIllum::StaticClass(),
        TKorvaneRenderPassEmbeddedVoxelize::StaticClass()};
    const auto light = [](TPassForm* f) { return static_cast<TLight*>(Named(f, "Light1")); };
    const auto cube = [](TPassForm* f) { return static_cast<TControl3D*>(Named(f, "Cube1")); };
    const PassCase cases[] = {
        {"blur", Maker<TKorvaneRenderPassBlur>(),
         [](PassRef* p, TPassForm*) {
             auto* blur = As<TKorvaneRenderPassBlur>(p);
             blur->SetBlurType(TPassBlurType::FastBlur);
             blur->SetIterations(5);
             blur->SetBlurMode(TPassBlurMode::Vertical);
             blur->SetBlurAmount(7.5f);
             blur->SetExposure(0.25f);
             blur->SetPingPongMode(false);
         }},
        {"global-illumination blur", Maker<TKorvaneRenderPassGlobalIllumBlur>(),
         [](PassRef* p, TPassForm*) {
             auto* blur = As<TKorvaneRenderPassBlur>(p);
             blur->SetBlurType(TPassBlurType::GaussianBlur);
             blur->SetBlurAmount(2.5f);
             blur->SetBlurMode(TPassBlurMode::Vertical);
             blur->SetExposure(3);
             blur->SetPingPongMode(false);
         }},
        {"emissive blur", Maker<TKorvaneRenderPassEmissiveBlur>(),
         [](PassRef* p, TPassForm*) {
             auto* blur = As<TKorvaneRenderPassBlur>(p);
             blur->SetBlurType(TPassBlurType::GaussianBlur);
             blur->SetBlurAmount(9);
             blur->SetBlurMode(TPassBlurMode::Vertical);
             blur->SetExposure(2);
             blur->SetPingPongMode(false);
         }},
        {"variance blur", Maker<TKorvaneRenderPassVSMBlur>(),
         [](PassRef* p, TPassForm* f) {
             auto* blur = As<TKorvaneRenderPassVSMBlur>(p);
             auto* moments = NewPass<TKorvaneRenderPassVSMStoreDepth>(f, "Moments1");
             blur->SetVSMStoreDepth(moments);
             blur->SetBlurType(TPassBlurType::FastBlur);
             blur->SetIterations(4);
             blur->SetBlurAmount(1.5f);
             blur->SetBlurMode(TPassBlurMode::Vertical);
             blur->SetExposure(2);
             blur->SetPingPongMode(false);
         }},
        {"voxelize", Maker<TKorvaneRenderPassVoxelize>(),
         [](PassRef* p, TPassForm*) {
             As<TKorvaneRenderPassVoxelize>(p)->SetVoxelSize(64);
             As<TKorvaneRenderPassVoxelize>(p)->SetFocalLength(20);
         }},
        {"global illumination", Maker<TKorvaneRenderPassGlobalIllum>(),
         [](PassRef* p, TPassForm* f) {
             auto* gi = As<TKorvaneRenderPassGlobalIllum>(p);
             auto* voxels = NewPass<TKorvaneRenderPassVoxelize>(f, "Voxels1");
             gi->SetVoxelGeometry(voxels);
             gi->SetShadowStrength(0.75f);
             gi->SetReflectionStrength(0.5f);
         }},
        {"custom depth", Maker<TKorvaneRenderPassCustomDepth>(),
         [](PassRef* p, TPassForm*) { As<TKorvaneRenderPassCustomDepth>(p)->SetDepthMethod(TDepthMethod::dmMVPPosZ); }},
        {"shadow-map depth", Maker<TKorvaneRenderPassSMStoreDepth>(),
         [light](PassRef* p, TPassForm* f) {
             As<TKorvaneRenderPassSMStoreDepth>(p)->SetLight(light(f));
             As<TKorvaneRenderPassSMStoreDepth>(p)->SetDepthMethod(TDepthMethod::dmModelViewPosZ);
         }},
        {"variance shadow-map depth", Maker<TKorvaneRenderPassVSMStoreDepth>(),
         [light](PassRef* p, TPassForm* f) {
             As<TKorvaneRenderPassVSMStoreDepth>(p)->SetLight(light(f));
             As<TKorvaneRenderPassVSMStoreDepth>(p)->SetDepthMethod(TDepthMethod::dmMVPPosZ);
         }},
        {"reflection", Maker<TKorvaneRenderPassReflection>(),
         [cube](PassRef* p, TPassForm* f) {
             auto* mirror = As<TKorvaneRenderPassReflection>(p);
             mirror->SetCamera(static_cast<TCamera*>(Named(f, "Camera1")));
             mirror->SetTarget(cube(f));
             mirror->SetMirrorPosition({1, 2, 3});
             mirror->SetMirrorNormal({0, 0, -1});
             mirror->SetMirrorSize(4);
         }},
        {"refraction", Maker<TKorvaneRenderPassRefraction>(),
         [](PassRef* p, TPassForm*) {
             auto* water = As<TKorvaneRenderPassRefraction>(p);
             water->SetClippingEnabled(false);
             water->SetSurfacePosition({0, 1.5f, 0});
             water->SetSurfaceNormal({0, -1, 0});
             water->SetSurfaceCutOff(0.25f);
         }},
        {"environment", Maker<TKorvaneRenderPassEnvironment>(),
         [cube](PassRef* p, TPassForm* f) {
             auto* env = As<TKorvaneRenderPassEnvironment>(p);
             env->SetUseEmbeddedLight(false);
             env->SetIsDynamic(false);
             env->SetTarget(cube(f));
             env->SetPosition({2, -1, 0.5f});
             env->SetCenterOffsets(0.5f, 1, 1.5f, 2, 2.5f, 3);
         }},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPassForm* form = NewForm();
        auto* viewport = static_cast<TKorvaneViewport*>(Named(form, "Viewport1"));
        viewport->SetBounds(0, 0, 64, 48);
        PassRef* pass = c.Make(form);
        SetControllerSettings(pass, form);
        c.SetOwn(pass, form);
        // A static environment turns itself on when it moves: off again.
        pass->SetEnabled(false);
        // The table reaches every setting the class publishes.
        for (const TPropertyInfo* p : pass->ClassType()->Properties()) {
            if (!p->IsReadOnly() && p->IsStored(pass) && !p->Default().IsEmpty()) {
                EXPECT_FALSE(p->IsDefault(pass)) << p->Name() << " keeps its default";
            }
        }

        const std::string text = WriteComponentResource(form);
        auto* again = new TPassForm(nullptr);
        test::Owned<TPassForm> owned(again);
        ASSERT_NO_THROW(ReadComponentResource(again, text)) << text;
        auto* read = dynamic_cast<PassRef*>(again->FindComponent(pass->Name()));
        ASSERT_NE(read, nullptr) << text;
        EXPECT_EQ(read->ClassType(), pass->ClassType());
        ExpectSameProperties(pass, read, pass->Name());
        EXPECT_EQ(read->Viewport(), dynamic_cast<IKorvaneViewport*>(again->FindComponent("Viewport1")));
        for (const TEventInfo* e : pass->ClassType()->Events())
            EXPECT_EQ(e->MethodName(*read), "PassEvent") << e->Name;
        EXPECT_EQ(WriteComponentResource(again), text) << "written again to the same text";
        owned.reset();
        form->Free();
    }
}

TEST_F(PassForms, AFormNamesWhatIsWrongWithAPassSetting)
{
    struct Case {
        const char* Lines;
        const char* Message;
    } cases[] = {
        {"    _Type = Sideways\n", "Error reading TKorvaneRenderPassReflection._Type: Invalid property value Sideways"},
        {"    Viewport = Cube1\n", "Error reading TKorvaneRenderPassReflection.Viewport: Cube1 is not a viewport"},
        {"    Iterations = 'many'\n", "Error reading TKorvaneRenderPassReflection.Iterations: integer expected"},
        {"    OnBeginSetup = NoSuchMethod\n", "Method NoSuchMethod not found in TPassForm"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("object PassForm1: TPassForm\n"
                                             "  object Viewport1: TKorvaneViewport\n"
                                             "    object Cube1: TKorvaneCube\n"
                                             "    end\n"
                                             "  end\n"
                                             "  object Mirror1: TKorvaneRenderPassReflection\n") +
                                 c.Lines + "  end\nend\n";
        test::Owned<TPassForm> form(new TPassForm(nullptr));
        const std::string message = test::MessageOf<EFormReadError>([&] { ReadComponentResource(form.get(), text); });
        EXPECT_NE(message.find(c.Message), std::string::npos) << message;
        EXPECT_EQ(form->ComponentCount(), 0) << "nothing of a failed read stays";
    }
}

// The scene both ways: a sun with a shadow map over a mirror floor, a water
// plane with refraction, a cube with an environment map, global
// illumination at detail 1 (a volume of 32 voxels a side).
const char* const SceneForm = R"(object PassForm1: TPassForm
  object Viewport1: TKorvaneViewport
    UseFixedFrameRate = False
    Color = $FF203040
    GlobalIllumDetail = 1
    Camera = Camera1
    UsingDesignCamera = False
    object Camera1: TKorvaneCamera
      Position.Y = -3
      Position.Z = -6
      Target = Aim1
    end
    object Aim1: TKorvaneCube
      Position.Z = 2
      Width = 0.01
      Height = 0.01
      Depth = 0.01
    end
    object Sun1: TKorvaneLight
      LightType = Directional
      Position.Y = -6
      Position.Z = -3
      Intensity = 1
    end
    object Floor1: TKorvanePlane
      RotationAngle.X = 90
      Width = 10
      Height = 10
    end
    object Water1: TKorvanePlane
      Position.X = 2.5
      Position.Y = -0.5
      RotationAngle.X = 90
      Width = 2
      Height = 2
    end
    object Box1: TKorvaneCube
      Position.Y = -1
    end
    object Shadow1: TKorvaneRenderPassSMStoreDepth
      Id = 'shadow'
      Light = Sun1
    end
    object Mirror1: TKorvaneRenderPassReflection
      Id = 'mirror1'
      MirrorSize = 12
      IgnoredControls = <
        item
          Control = Floor1
        end
      >
    end
    object Refraction1: TKorvaneRenderPassRefraction
      Id = 'water'
      SurfacePosition.Y = -0.5
      SurfaceNormal.Y = -1
    end
    object Env1: TKorvaneRenderPassEnvironment
      Id = 'env'
      Target = Box1
      PositionPoint = '(0,-1,0)'
      ViewportWidth = 32
    end
    object Voxels1: TKorvaneRenderPassVoxelize
      Id = 'voxels'
      VoxelSize = 32
      FocalLength = 5
    end
  end
end
)";

// The same scene, made in code.
void BuildScene(TPassForm* AForm)
{
    AForm->SetName("PassForm1");
    auto* vp = new TKorvaneViewport(AForm);
    vp->SetName("Viewport1");
    vp->SetParent(AForm);
    vp->SetUseFixedFrameRate(false);
    vp->SetColor(0xFF203040);
    vp->SetGlobalIllumDetail(1);
    const auto node = [&](TControl3D* ANode, const char* AName, const TPoint3D& APosition) {
        ANode->SetName(AName);
        ANode->SetParent(vp);
        ANode->Position().SetPoint(APosition);
        return ANode;
    };
    auto* camera = static_cast<TKorvaneCamera*>(node(new TKorvaneCamera(AForm), "Camera1", {0, -3, -6}));
    auto* aim = node(new TKorvaneCube(AForm), "Aim1", {0, 0, 2});
    aim->SetWidth(0.01f);
    aim->SetHeight(0.01f);
    aim->SetDepth(0.01f);
    camera->SetTarget(aim);
    vp->SetCamera(camera);
    vp->SetUsingDesignCamera(false);
    auto* sun = static_cast<TKorvaneLight*>(node(new TKorvaneLight(AForm), "Sun1", {0, -6, -3}));
    sun->SetLightType(TLightType::Directional);
    sun->SetIntensity(1);
    auto* floor = node(new TKorvanePlane(AForm), "Floor1", {0, 0, 0});
    floor->RotationAngle().SetX(90);
    floor->SetWidth(10);
    floor->SetHeight(10);
    auto* water = node(new TKorvanePlane(AForm), "Water1", {2.5f, -0.5f, 0});
    water->RotationAngle().SetX(90);
    water->SetWidth(2);
    water->SetHeight(2);
    auto* box = node(new TKorvaneCube(AForm), "Box1", {0, -1, 0});

    auto* shadow = NewPass<TKorvaneRenderPassSMStoreDepth>(AForm, "Shadow1");
    shadow->SetId("shadow");
    shadow->SetLight(sun);
    auto* mirror = NewPass<TKorvaneRenderPassReflection>(AForm, "Mirror1");
    mirror->SetId("mirror1");
    mirror->SetMirrorSize(12);
    mirror->IgnoreControl(floor);
    auto* refraction = NewPass<TKorvaneRenderPassRefraction>(AForm, "Refraction1");
    refraction->SetId("water");
    refraction->SetSurfacePosition({0, -0.5f, 0});
    refraction->SetSurfaceNormal({0, -1, 0});
    auto* env = NewPass<TKorvaneRenderPassEnvironment>(AForm, "Env1");
    env->SetId("env");
    env->SetTarget(box);
    env->SetPosition({0, -1, 0});
    env->SetViewportWidth(32);
    auto* voxels = NewPass<TKorvaneRenderPassVoxelize>(AForm, "Voxels1");
    voxels->SetId("voxels");
    voxels->SetVoxelSize(32);
    voxels->SetFocalLength(5);
}

// What neither way sets: the materials and the passes they sample.
void Dress(TPassForm* AForm)
{
    const auto pass = [&](const char* AName) { return dynamic_cast<PassRef*>(AForm->FindComponent(AName)); };
    const auto mesh = [&](const char* AName) { return dynamic_cast<TControl3D*>(AForm->FindComponent(AName)); };
    auto* floor = test::NewWhiteMaterial(AForm, 0xFFC0C0C0);
    floor->SetShadows(true);
    floor->SetShadowMapPass(0, pass("Shadow1"));
    floor->SetReflections(true);
    floor->SetReflectionPower(1);
    floor->SetReflectionPass(pass("Mirror1"));
    auto* water = test::NewWhiteMaterial(AForm, 0xFF4080FF);
    water->SetRefractions(true);
    water->SetRefractionPass(pass("Refraction1"));
    auto* shiny = test::NewWhiteMaterial(AForm, 0xFFFF4020);
    shiny->SetEnvironment(true);
    shiny->SetEnvironmentPass(pass("Env1"));
    static_cast<TKorvanePlane*>(mesh("Floor1"))->SetMaterialSource(floor);
    static_cast<TKorvanePlane*>(mesh("Water1"))->SetMaterialSource(water);
    static_cast<TKorvaneCube*>(mesh("Box1"))->SetMaterialSource(shiny);
}

// The frame of a scene of 64 x 64 pixels, after two frames (the static
// passes and the volume settle in the first).
test::RgbaImage Frame(TPassForm* AForm)
{
    AForm->SetClientWidth(64);
    AForm->SetClientHeight(64);
    auto* vp = static_cast<TKorvaneViewport*>(AForm->FindComponent("Viewport1"));
    vp->SetAlign(TAlignLayout::Client);
    vp->ForceResize();
    vp->RenderManual();
    vp->RenderManual();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return test::RgbaImage(vp->FrameBitmap()->Width(), vp->FrameBitmap()->Height(), vp->FrameBitmap()->ToRGBA());
}

TEST_F(PassForms, ASceneOfPassesReadFromAFormRendersAsTheSameSceneMadeInCode)
{
    auto* made = Application().CreateForm<TPassForm>();
    BuildScene(made);
    Dress(made);
    const test::RgbaImage expected = Frame(made);
    made->Free();

    auto* read = Application().CreateForm<TPassForm>();
    ReadComponentResource(read, SceneForm);
    Dress(read);
    const test::RgbaImage actual = Frame(read);
    EXPECT_TRUE(test::ImagesMatch(actual, expected, {2, 0.05}, "form-scene"));
    for (const char* name : {"shadow", "mirror1", "water", "env", "voxels"}) {
        auto* context = dynamic_cast<TKorvaneContext*>(
            static_cast<TKorvaneViewport*>(read->FindComponent("Viewport1"))->Context());
        ASSERT_NE(context, nullptr);
        EXPECT_TRUE(context->RenderPasses()->ContainsKey(name)) << name << " runs in the viewport's pass table";
    }

}

} // namespace
} // namespace korvane
