// Render passes set up from form resources: every setting a pass publishes
// survives writing and reading its form, and a scene of passes read from a
// form renders as the same scene built in code.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <cstdlib>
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
#include "RenderingTestSupport.h"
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
        // The table reaches every setting the class publishes, but the one a
        // voxelize pass puts back on with every voxel size (its viewport is
        // the voxel grid): that stays at its default.
        const bool voxels = dynamic_cast<TKorvaneRenderPassVoxelize*>(pass) != nullptr;
        for (const TPropertyInfo* p : pass->ClassType()->Properties()) {
            if (voxels && p->Name() == "OverwriteViewportSize") {
                EXPECT_TRUE(p->IsDefault(pass));
                continue;
            }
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

// The scene both ways. The floor (y = 0, up is -Y) mirrors a red box that
// floats above it and takes the shadow of a sun that shines down at a
// slant; a water plane shows by refraction what lies under it, a green
// slab; a white cube shows its surroundings through an environment map;
// global illumination runs at detail 1 (a volume of 32 voxels a side). The
// camera looks down at the floor from in front, at a dummy.
const char* const SceneForm = R"(object PassForm1: TPassForm
  object Viewport1: TKorvaneViewport
    UseFixedFrameRate = False
    Color = $FF203040
    GlobalIllumDetail = 1
    Camera = Camera1
    UsingDesignCamera = False
    object Camera1: TKorvaneCamera
      Position.Y = -4
      Position.Z = -7
      Target = Aim1
    end
    object Aim1: TDummy
      Position.Z = 0.5
    end
    object Sun1: TKorvaneLight
      LightType = Directional
      Position.Y = -6
      RotationAngle.X = -60
      RotationAngle.Y = 30
      Intensity = 1
    end
    object Floor1: TKorvanePlane
      RotationAngle.X = 90
      Width = 12
      Height = 12
    end
    object Box1: TKorvaneCube
      Position.X = -1.5
      Position.Y = -1.5
    end
    object Shiny1: TKorvaneCube
      Position.X = 1.5
      Position.Y = -1.5
      Position.Z = 1.5
    end
    object Water1: TKorvanePlane
      Position.X = 1.5
      Position.Y = -0.5
      Position.Z = -1.5
      RotationAngle.X = 90
      Width = 2
      Height = 2
    end
    object Slab1: TKorvaneCube
      Position.X = 1.5
      Position.Y = -0.2
      Position.Z = -1.5
      Width = 1.6
      Height = 0.3
      Depth = 1.6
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
        end>
    end
    object Refraction1: TKorvaneRenderPassRefraction
      Id = 'water'
      SurfacePosition.Y = -0.5
      IgnoredControls = <
        item
          Control = Water1
        end>
    end
    object Env1: TKorvaneRenderPassEnvironment
      Id = 'env'
      Target = Shiny1
      PositionPoint = '(1.5,-1.5,1.5)'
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
    const auto node = [&](auto* ANode, const char* AName, const TPoint3D& APosition) {
        ANode->SetName(AName);
        ANode->SetParent(vp);
        ANode->Position().SetPoint(APosition);
        return ANode;
    };
    const auto box = [&](const char* AName, const TPoint3D& APosition, float AWidth, float AHeight, float ADepth) {
        auto* cube = node(new TKorvaneCube(AForm), AName, APosition);
        cube->SetWidth(AWidth);
        cube->SetHeight(AHeight);
        cube->SetDepth(ADepth);
        return cube;
    };
    const auto plane = [&](const char* AName, const TPoint3D& APosition, float ASize) {
        auto* p = node(new TKorvanePlane(AForm), AName, APosition);
        p->RotationAngle().SetX(90);
        p->SetWidth(ASize);
        p->SetHeight(ASize);
        return p;
    };
    auto* camera = node(new TKorvaneCamera(AForm), "Camera1", {0, -4, -7});
    camera->SetTarget(node(new TDummy(AForm), "Aim1", {0, 0, 0.5f}));
    vp->SetCamera(camera);
    vp->SetUsingDesignCamera(false);
    auto* sun = node(new TKorvaneLight(AForm), "Sun1", {0, -6, 0});
    sun->SetLightType(TLightType::Directional);
    sun->RotationAngle().SetX(-60);
    sun->RotationAngle().SetY(30);
    sun->SetIntensity(1);
    auto* floor = plane("Floor1", {0, 0, 0}, 12);
    box("Box1", {-1.5f, -1.5f, 0}, 1, 1, 1);
    auto* shiny = box("Shiny1", {1.5f, -1.5f, 1.5f}, 1, 1, 1);
    auto* water = plane("Water1", {1.5f, -0.5f, -1.5f}, 2);
    box("Slab1", {1.5f, -0.2f, -1.5f}, 1.6f, 0.3f, 1.6f);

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
    refraction->IgnoreControl(water);
    auto* env = NewPass<TKorvaneRenderPassEnvironment>(AForm, "Env1");
    env->SetId("env");
    env->SetTarget(shiny);
    env->SetPosition({1.5f, -1.5f, 1.5f});
    env->SetViewportWidth(32);
    auto* voxels = NewPass<TKorvaneRenderPassVoxelize>(AForm, "Voxels1");
    voxels->SetId("voxels");
    voxels->SetVoxelSize(32);
    voxels->SetFocalLength(5);
}

// What neither way sets: the materials, each sampling what the scene's
// passes give (a scene without a pass leaves its effect off).
void Dress(TPassForm* AForm)
{
    const auto pass = [&](const char* AName) { return dynamic_cast<PassRef*>(AForm->FindComponent(AName)); };
    const auto mesh = [&](const char* AName) { return dynamic_cast<TKorvaneMesh*>(AForm->FindComponent(AName)); };
    auto* floor = test::NewWhiteMaterial(AForm, 0xFFC0C0C0);
    if (PassRef* shadow = pass("Shadow1")) {
        floor->SetShadows(true);
        floor->SetShadowMapPass(0, shadow);
    }
    if (PassRef* mirror = pass("Mirror1")) {
        floor->SetReflections(true);
        floor->SetReflectionPower(0.7f);
        floor->SetReflectionPass(mirror);
    }
    auto* water = test::NewWhiteMaterial(AForm, 0xFF4080FF);
    if (PassRef* refraction = pass("Refraction1")) {
        water->SetRefractions(true);
        water->SetRefractionPower(1);
        water->SetRefractionPass(refraction);
    }
    auto* shiny = test::NewWhiteMaterial(AForm, 0xFFFFFFFF);
    if (PassRef* env = pass("Env1")) {
        shiny->SetEnvironment(true);
        shiny->SetReflectionPower(1);
        shiny->SetEnvironmentPass(env);
    }
    mesh("Floor1")->SetMaterialSource(floor);
    mesh("Water1")->SetMaterialSource(water);
    mesh("Shiny1")->SetMaterialSource(shiny);
    mesh("Box1")->SetMaterialSource(test::NewWhiteMaterial(AForm, 0xFFFF2020));
    mesh("Slab1")->SetMaterialSource(test::NewWhiteMaterial(AForm, 0xFF20FF20));
}

// A scene's frame and where a world point falls on it.
struct SceneFrame {
    test::RgbaImage Image;
    TMatrix3D ViewProjection;

    // The pixel of a world point (column, row; rows top first).
    std::pair<int, int> PixelOf(const TPoint3D& AWorld) const
    {
        const TVector3D clip = TVector3D(AWorld, 1) * ViewProjection;
        return {int(std::lround((clip.X / clip.W * 0.5 + 0.5) * Image.Width)),
                int(std::lround((0.5 - clip.Y / clip.W * 0.5) * Image.Height))};
    }
};

constexpr int FrameSize = 96;

// The frame after two frames (the static passes and the volume settle in
// the first).
SceneFrame Frame(TPassForm* AForm)
{
    AForm->SetClientWidth(FrameSize);
    AForm->SetClientHeight(FrameSize);
    auto* vp = static_cast<TKorvaneViewport*>(AForm->FindComponent("Viewport1"));
    vp->SetAlign(TAlignLayout::Client);
    vp->ForceResize();
    vp->RenderManual();
    vp->RenderManual();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const TBitmap* bitmap = vp->FrameBitmap();
    const auto* camera = static_cast<TKorvaneCamera*>(AForm->FindComponent("Camera1"));
    return {test::RgbaImage(bitmap->Width(), bitmap->Height(), bitmap->ToRGBA()),
            camera->CameraMatrix() * vp->MainPassRenderer()->SharedContext()->CurrentProjectionMatrix()};
}

// The scene read from AText and dressed, framed; the form stays for the caller.
SceneFrame FrameOfForm(const std::string& AText, TPassForm*& AForm)
{
    AForm = Application().CreateForm<TPassForm>();
    ReadComponentResource(AForm, AText);
    Dress(AForm);
    return Frame(AForm);
}

TEST_F(PassForms, ASceneOfPassesReadFromAFormRendersAsTheSameSceneMadeInCode)
{
    auto* made = Application().CreateForm<TPassForm>();
    BuildScene(made);
    Dress(made);
    const SceneFrame expected = Frame(made);
    made->Free();

    TPassForm* read = nullptr;
    const SceneFrame actual = FrameOfForm(SceneForm, read);
    EXPECT_TRUE(test::ImagesMatch(actual.Image, expected.Image, {2, 0.05}, "form-scene"));
    auto* vp = static_cast<TKorvaneViewport*>(read->FindComponent("Viewport1"));
    auto* context = dynamic_cast<TKorvaneContext*>(vp->Context());
    ASSERT_NE(context, nullptr);
    for (const char* name : {"shadow", "mirror1", "water", "env", "voxels"})
        EXPECT_TRUE(context->RenderPasses()->ContainsKey(name)) << name << " runs in the viewport's pass table";
    auto* renderer = dynamic_cast<TCompositeRenderer*>(vp->MainPassRenderer());
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->VoxelizeCtrl()->VoxelSize(), 32) << "the frame's illumination at detail 1";
    auto* voxels = static_cast<TKorvaneRenderPassVoxelize*>(read->FindComponent("Voxels1"));
    EXPECT_EQ(voxels->VoxelSize(), 32);
    EXPECT_GT(voxels->FrameCount(), 0u);
}

// The lines of the object AName in a form's text, to its "end".
std::string ObjectLines(const std::string& AText, const std::string& AName)
{
    const size_t begin = AText.find("object " + AName + ": ");
    if (begin == std::string::npos) return {};
    const size_t lineStart = AText.rfind('\n', begin) + 1;
    const std::string close = "\n" + AText.substr(lineStart, begin - lineStart) + "end\n";
    const size_t end = AText.find(close, begin);
    return AText.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// How many pixels of a pass's output are clearly red.
int RedPixels(PassRef* APass)
{
    int red = 0;
    for (const auto& p : test::TexturePixels(APass->OutputTexture())) red += p[0] > p[1] + 40 && p[0] > p[2] + 40;
    return red;
}

// The mirror of the scene takes the viewport's camera at its first frame:
// the design camera, which no form can name, or the form's own camera. The
// form is written after frames all the same, without the camera taken, and
// read back the mirror takes its viewport's camera again and shows the red
// box as before. A camera set on the mirror is written, and comes back.
TEST_F(PassForms, AMirrorsCameraTakenFromItsViewportIsLeftOutOfItsFormAndTakenAgain)
{
    struct Case {
        const char* Name;
        bool DesignCamera;   // the viewport shows its design camera, else Camera1
        bool SetOnMirror;    // Camera1 set on the mirror
        bool SwitchToCamera; // after the frames the viewport goes to Camera1
    };
    const Case cases[] = {
        {"design camera", true, false, false},
        {"design camera, then the form's camera", true, false, true},
        {"the form's camera", false, false, false},
        {"the form's camera set on the mirror", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* made = Application().CreateForm<TPassForm>();
        BuildScene(made);
        Dress(made);
        auto* vp = static_cast<TKorvaneViewport*>(made->FindComponent("Viewport1"));
        auto* camera = static_cast<TCamera*>(made->FindComponent("Camera1"));
        auto* mirror = static_cast<TKorvaneRenderPassReflection*>(made->FindComponent("Mirror1"));
        vp->SetUsingDesignCamera(c.DesignCamera);
        if (c.SetOnMirror) mirror->SetCamera(camera);
        const SceneFrame expected = Frame(made);
        EXPECT_EQ(mirror->Camera(), c.SetOnMirror || !c.DesignCamera ? camera : vp->GetDesignCamera());
        EXPECT_GT(RedPixels(mirror), 20) << "the mirror shows the red box";
        if (c.SwitchToCamera) vp->SetUsingDesignCamera(false);

        std::string text;
        ASSERT_NO_THROW(text = WriteComponentResource(made));
        const std::string lines = ObjectLines(text, "Mirror1");
        ASSERT_FALSE(lines.empty()) << text;
        EXPECT_EQ(lines.find("Camera = Camera1") != std::string::npos, c.SetOnMirror) << lines;
        made->Free();

        auto* read = Application().CreateForm<TPassForm>();
        ReadComponentResource(read, text);
        auto* back = static_cast<TKorvaneRenderPassReflection*>(read->FindComponent("Mirror1"));
        auto* readVp = static_cast<TKorvaneViewport*>(read->FindComponent("Viewport1"));
        auto* readCamera = static_cast<TCamera*>(read->FindComponent("Camera1"));
        EXPECT_EQ(back->Camera(), c.SetOnMirror ? readCamera : nullptr);
        const SceneFrame actual = Frame(read);
        const bool design = c.DesignCamera && !c.SwitchToCamera && !c.SetOnMirror;
        EXPECT_EQ(back->Camera(), design ? readVp->GetDesignCamera() : readCamera);
        EXPECT_GT(RedPixels(back), 20) << "the mirror read back shows the red box";
        if (!c.SwitchToCamera) {
            EXPECT_TRUE(test::ImagesMatch(actual.Image, expected.Image, {2, 0.05}, "taken-camera"));
        }
        // Written again after its frames, the mirror's form is the same text.
        EXPECT_EQ(WriteComponentResource(read), text);
        read->Free();
    }
}

// The mean colour of a square of side 2 ARadius + 1 around a pixel, or of
// the whole image for a negative radius.
std::array<double, 3> MeanColour(const test::RgbaImage& AImage, std::pair<int, int> APixel, int ARadius)
{
    const int x0 = ARadius < 0 ? 0 : APixel.first - ARadius, x1 = ARadius < 0 ? AImage.Width - 1 : APixel.first + ARadius;
    const int y0 = ARadius < 0 ? 0 : APixel.second - ARadius, y1 = ARadius < 0 ? AImage.Height - 1 : APixel.second + ARadius;
    std::array<double, 3> sum{};
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            for (int c = 0; c < 3; ++c) sum[size_t(c)] += AImage.Pixel(x, y)[c];
    const double count = double(x1 - x0 + 1) * (y1 - y0 + 1);
    for (double& v : sum) v /= count;
    return sum;
}

// The mean difference of the colour channels of two images over the same
// square (or the whole images).
double MeanDifference(const test::RgbaImage& AOne, const test::RgbaImage& AOther, std::pair<int, int> APixel,
                      int ARadius)
{
    const int x0 = ARadius < 0 ? 0 : APixel.first - ARadius, x1 = ARadius < 0 ? AOne.Width - 1 : APixel.first + ARadius;
    const int y0 = ARadius < 0 ? 0 : APixel.second - ARadius, y1 = ARadius < 0 ? AOne.Height - 1 : APixel.second + ARadius;
    double total = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            for (int c = 0; c < 3; ++c) total += std::abs(int(AOne.Pixel(x, y)[c]) - int(AOther.Pixel(x, y)[c]));
    return total / (double(x1 - x0 + 1) * (y1 - y0 + 1) * 3);
}

double Brightness(const std::array<double, 3>& AColour) { return AColour[0] + AColour[1] + AColour[2]; }

// The scene's materials, given in its form with the passes they sample (the
// shadow map also as a variance map, with the variance method), come back
// referring to the passes of the form read: it draws the frame of the scene
// dressed in code, which the other shadow method would not.
TEST_F(PassForms, MaterialsComeBackFromTheFormWithThePassesTheySampleAndTheirFrame)
{
    for (const bool variance : {false, true}) {
        SCOPED_TRACE(variance ? "variance" : "plain");
        auto* made = Application().CreateForm<TPassForm>();
        BuildScene(made);
        if (variance) {
            made->FindComponent("Shadow1")->Free();
            auto* moments = NewPass<TKorvaneRenderPassVSMStoreDepth>(made, "Shadow1");
            moments->SetId("shadow");
            moments->SetLight(static_cast<TKorvaneLight*>(made->FindComponent("Sun1")));
        }
        Dress(made);
        const auto floorOf = [](TForm* AForm) {
            return dynamic_cast<TKorvaneDefaultMaterialSource*>(
                static_cast<TKorvaneMesh*>(AForm->FindComponent("Floor1"))->MaterialSource());
        };
        if (variance) floorOf(made)->SetShadowMethod(TKorvaneShadowMethod::VarianceShadowMapping);
        const SceneFrame expected = Frame(made);
        const std::string text = WriteComponentResource(made);
        made->Free();

        auto* read = Application().CreateForm<TPassForm>();
        ReadComponentResource(read, text);
        const SceneFrame actual = Frame(read);
        EXPECT_TRUE(test::ImagesMatch(actual.Image, expected.Image, {2, 0.05}, variance ? "variance" : "plain"))
            << text;
        TKorvaneDefaultMaterialSource* floor = floorOf(read);
        ASSERT_NE(floor, nullptr);
        EXPECT_EQ(floor->ShadowMethod(),
                  variance ? TKorvaneShadowMethod::VarianceShadowMapping : TKorvaneShadowMethod::ShadowMapping);
        ASSERT_NE(floor->MainShadowMapPass(), nullptr) << text;
        EXPECT_EQ(floor->MainShadowMapPass()->PassComponent(), read->FindComponent("Shadow1"));
        ASSERT_NE(floor->ReflectionPass(), nullptr) << text;
        EXPECT_EQ(floor->ReflectionPass()->PassComponent(), read->FindComponent("Mirror1"));
        EXPECT_FLOAT_EQ(floor->ReflectionPower(), 0.7f);
        // The method is in the picture: the other one draws another frame.
        floor->SetShadowMethod(variance ? TKorvaneShadowMethod::ShadowMapping
                                        : TKorvaneShadowMethod::VarianceShadowMapping);
        EXPECT_GT(MeanDifference(Frame(read).Image, expected.Image, {0, 0}, -1), 0.5);
        read->Free();
    }
}


// Each pass of the form's scene shows where its effect falls: the form
// without it renders that spot clearly differently, and the way the pass
// would change it. A pass the form lost would fail here, though the form's
// and the code's frames would still match each other.
TEST_F(PassForms, EachPassOfTheFormsSceneShowsInItsFrame)
{
    const std::string form = SceneForm;
    // The form without the object AName.
    const auto without = [&](const std::string& AName) {
        const std::string last = "\n    end\n";
        const size_t begin = form.find("    object " + AName + ": ");
        const size_t end = form.find(last, begin);
        EXPECT_NE(end, std::string::npos) << AName;
        return form.substr(0, begin) + form.substr(end + last.size());
    };
    std::string withoutIllumination = form;
    const std::string detail = "GlobalIllumDetail = 1";
    withoutIllumination.replace(withoutIllumination.find(detail), detail.size(), "GlobalIllumDetail = 0");

    TPassForm* full = nullptr;
    const SceneFrame frame = FrameOfForm(form, full);
    const auto at = [&](const char* AName) {
        return static_cast<TControl3D*>(full->FindComponent(AName))->AbsolutePosition();
    };
    // The spots below are world points placed on the frame: the red box
    // lands on red pixels.
    const std::array<double, 3> red = MeanColour(frame.Image, frame.PixelOf(at("Box1")), 1);
    ASSERT_TRUE(red[0] > red[1] + 40 && red[0] > red[2] + 40) << red[0] << "," << red[1] << "," << red[2];
    // Where the camera sees the red box's mirror image through the floor.
    const TPoint3D eye = at("Camera1"), image{at("Box1").X, -at("Box1").Y, at("Box1").Z};
    const float t = eye.Y / (eye.Y - image.Y);
    const TPoint3D mirrored{eye.X + (image.X - eye.X) * t, 0, eye.Z + (image.Z - eye.Z) * t};
    // Where the sun casts the white cube's centre on the floor.
    const TVector3D sunward = static_cast<TKorvaneLight*>(full->FindComponent("Sun1"))->LightDescriptionEx().Direction;
    ASSERT_GT(sunward.Y, 0.3f) << "the sun shines down";
    const TPoint3D shiny = at("Shiny1");
    const float s = -shiny.Y / sunward.Y;
    const TPoint3D shadowed{shiny.X + sunward.X * s, 0, shiny.Z + sunward.Z * s};
    // The middle of the water, and of the white cube's face to the camera.
    const TPoint3D water = at("Water1"), shinyFace = shiny - TPoint3D(0, 0, 0.5f);
    // The refraction saw the green slab under the water.
    int green = 0;
    for (const auto& p : test::TexturePixels(
             static_cast<TKorvaneRenderPassRefraction*>(full->FindComponent("Refraction1"))->OutputTexture()))
        green += p[1] > p[0] + 40 && p[1] > p[2] + 40;
    EXPECT_GT(green, 20) << "the slab's pixels in the refracted image";
    // Two forms of one name cannot live side by side.
    full->Free();

    using Colour = std::array<double, 3>;
    struct PassCase {
        const char* Name;
        std::string Form; // the scene without the pass
        TPoint3D Spot;    // where its effect shows
        int Radius;       // of the square around the spot; the whole frame if negative
        // Whether the colours with and without the pass differ the way it
        // changes them.
        std::function<bool(const Colour&, const Colour&)> Effect;
    };
    const PassCase cases[] = {
        // The shadow darkens the floor; the mirror shows the red box on it;
        // the illumination brightens the whole frame.
        {"shadow map", without("Shadow1"), shadowed, 2,
         [](const Colour& AWith, const Colour& AWithout) { return Brightness(AWith) < 0.85 * Brightness(AWithout); }},
        {"mirror", without("Mirror1"), mirrored, 2,
         [](const Colour& AWith, const Colour& AWithout) {
             return AWith[0] - AWith[1] > AWithout[0] - AWithout[1] + 20;
         }},
        // The water's own blue gives way to what lies under it.
        {"refraction", without("Refraction1"), water, 2,
         [](const Colour& AWith, const Colour& AWithout) {
             return AWith[2] - AWith[0] < AWithout[2] - AWithout[0] - 40;
         }},
        // The white cube's lit face gives way to the dim floor and sky it mirrors.
        {"environment", without("Env1"), shinyFace, 2,
         [](const Colour& AWith, const Colour& AWithout) { return Brightness(AWith) < Brightness(AWithout) - 60; }},
        {"global illumination", withoutIllumination, {0, 0, 0}, -1,
         [](const Colour& AWith, const Colour& AWithout) { return Brightness(AWith) > 1.2 * Brightness(AWithout); }},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPassForm* lacking = nullptr;
        const SceneFrame other = FrameOfForm(c.Form, lacking);
        lacking->Free();
        const std::pair<int, int> pixel = frame.PixelOf(c.Spot);
        ASSERT_TRUE(c.Radius < 0 || (pixel.first >= c.Radius && pixel.first < FrameSize - c.Radius &&
                                     pixel.second >= c.Radius && pixel.second < FrameSize - c.Radius))
            << pixel.first << "," << pixel.second;
        const Colour with = MeanColour(frame.Image, pixel, c.Radius), lack = MeanColour(other.Image, pixel, c.Radius);
        const double difference = MeanDifference(frame.Image, other.Image, pixel, c.Radius);
        const bool differs = difference >= 20, asExpected = c.Effect(with, lack);
        if (!differs || !asExpected)
            ADD_FAILURE() << "around pixel " << pixel.first << "," << pixel.second << " the colour is " << with[0]
                          << "," << with[1] << "," << with[2] << " with the pass and " << lack[0] << "," << lack[1]
                          << "," << lack[2] << " without (a mean difference of " << difference << ")\n"
                          << test::ImagesMatch(other.Image, frame.Image, {0, 0}, c.Name).message();
    }
}

} // namespace
} // namespace korvane
