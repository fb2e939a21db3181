// Scenes as a user builds them, written to form text and read back: a model
// of a package with nodes under it, components without names, references
// inside the form, into another form and from collection items, a pass that
// ignores a model, placements mirrored and moved between parents. What is
// written reads back to the same tree, text and picture, or is refused by
// name; nothing is lost with success reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "HeadlessApplication.h"
#include "ImageCompare.h"
#include "KVRTestSupport.h"
#include "Korvane.AssetsManager.h"
#include "Korvane.Camera.h"
#include "Korvane.Controller.Passes.Reflection.h"
#include "Korvane.Cube.h"
#include "Korvane.KVR.Exporter.h"
#include "Korvane.Light.h"
#include "Korvane.Loader.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Material.NormalMap.h"
#include "Korvane.Material.PBR.h"
#include "Korvane.Material.Phong.h"
#include "Korvane.Model.h"
#include "Korvane.Plane.h"
#include "Korvane.Viewport.h"
#include "Platform.FormResources.h"
#include "Platform.Forms.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::MessageOf;
using test::Owned;
using test::TempFolder;

// The top-level components forms name others through ("AssetsModule.Manager",
// "Other.Cube").
std::vector<TComponent*> GGlobals;
TComponent* FindGlobal(std::string_view AName)
{
    for (TComponent* c : GGlobals)
        if (SameText(c->Name(), AName)) return c;
    return nullptr;
}

class SceneForms : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::StartHeadlessApplication();
        RegisterFindGlobalComponentProc(&FindGlobal);
        FModule.reset(new TComponent(nullptr));
        FModule->SetName("AssetsModule");
        FManager = new TKorvaneAssetsManager(FModule.get());
        FManager->SetName("Manager");
        AddPackage();
        GGlobals = {FModule.get()};
    }
    void TearDown() override
    {
        GGlobals.clear();
        UnregisterFindGlobalComponentProc(&FindGlobal);
        test::EndHeadlessApplication(true);
        FModule.reset();
    }

    // The package "Robots" whose model group holds the sample model as "robot.kvr".
    void AddPackage()
    {
        TKorvaneAssetsPackage* package = FManager->AddEmptyPackage("Robots");
        const std::string path = FFolder.Path("robot.kvr");
        TKorvaneKVRExporter::SaveModelDefToFile(test::SampleModel().get(), path, TKorvaneKVRFormat::JSONFormat, {});
        TKorvaneLoader::LoadUndefinedModelDefFromFile(package, path);
    }

    static TForm* NewForm(const std::string& AName = {})
    {
        TForm* form = Application().CreateForm<TForm>();
        if (!AName.empty()) form->SetName(AName);
        form->SetClientWidth(64);
        form->SetClientHeight(64);
        return form;
    }

    static TKorvaneViewport* NewViewport(TForm* AForm, const std::string& AName = {})
    {
        auto* vp = new TKorvaneViewport(AForm);
        if (!AName.empty()) vp->SetName(AName);
        vp->SetParent(AForm);
        vp->SetAlign(TAlignLayout::Client);
        vp->SetColor(0xFF203040);
        vp->SetUseFixedFrameRate(false);
        return vp;
    }

    TKorvaneModel* NewRobot(TForm* AForm, TTreeObject* AParent, const std::string& AName = "Robot")
    {
        auto* model = new TKorvaneModel(AForm);
        model->SetParent(AParent);
        model->SetName(AName);
        model->SetPackageName("Robots");
        model->SetSource("robot.kvr");
        model->SetAssetsManager(FManager);
        return model;
    }

    // A form of the text, as a program reads its window's resource.
    static TForm* ReadForm(const std::string& AText)
    {
        TForm* form = Application().CreateForm<TForm>();
        ReadComponentResource(form, AText);
        return form;
    }

    // The first viewport of AForm, drawn once.
    static test::RgbaImage Picture(TForm* AForm)
    {
        for (int i = 0; i < AForm->ComponentCount(); ++i)
            if (auto* vp = dynamic_cast<TKorvaneViewport*>(AForm->Components(i))) {
                vp->RenderManual();
                TBitmap* b = vp->FrameBitmap();
                return test::RgbaImage(b->Width(), b->Height(), b->ToRGBA());
            }
        return {};
    }

    TempFolder FFolder;
    Owned<TComponent> FModule;
    TKorvaneAssetsManager* FManager = nullptr;
};

// The meshes of the model that it made (not those placed under it).
size_t OwnMeshes(const TKorvaneModel* AModel)
{
    return size_t(std::count_if(AModel->Meshes().begin(), AModel->Meshes().end(),
                                [&](const TKorvaneMesh* m) { return m->Owner() == AModel; }));
}

// The names of a node's children that are not the model's own.
std::vector<std::string> FormChildren(const TTreeObject* AParent, const TComponent* AForm)
{
    std::vector<std::string> names;
    for (const TTreeObject* child : AParent->ChildList())
        if (child->Owner() == AForm) names.push_back(child->Name());
    return names;
}

// A light placed under a model of a package stays there when the form is
// read again: with the package, under the model's meshes again; without it,
// under a model without meshes.
TEST_F(SceneForms, APackageModelWithANodeUnderItReopensWithTheNode)
{
    TForm* form = NewForm("Scene");
    TKorvaneViewport* vp = NewViewport(form, "View");
    TKorvaneModel* robot = NewRobot(form, vp);
    ASSERT_EQ(robot->Meshes().size(), 2u);
    auto* lamp = new TKorvaneLight(form);
    lamp->SetName("Lamp");
    lamp->SetParent(robot);
    lamp->Position().SetX(2);
    auto* cube = new TKorvaneCube(form); // no name
    cube->SetParent(robot);
    const std::string text = WriteComponentResource(form);
    form->Free();

    TForm* back = ReadForm(text);
    auto* model = dynamic_cast<TKorvaneModel*>(back->FindComponent("Robot"));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(OwnMeshes(model), 2u);
    EXPECT_EQ(FormChildren(model, back), (std::vector<std::string>{"Lamp", ""}));
    EXPECT_EQ(WriteComponentResource(back), text);
    back->Free();

    // Without the package: the model shows nothing, the nodes stay.
    FManager->RemovePackage("Robots");
    TForm* bare = ReadForm(text);
    model = dynamic_cast<TKorvaneModel*>(bare->FindComponent("Robot"));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(OwnMeshes(model), 0u);
    EXPECT_EQ(FormChildren(model, bare), (std::vector<std::string>{"Lamp", ""}));
    Picture(bare);
}

// A pass's collection given twice in a hand-edited form reads as the last
// one; the references of the first are not set into its freed items.
TEST_F(SceneForms, ACollectionGivenTwiceReadsAsTheLastOne)
{
    const std::string text = R"(object Scene: TForm
  object View: TKorvaneViewport
    object A: TKorvaneCube
    end
    object B: TKorvaneCube
    end
    object Mirror: TKorvaneRenderPassReflection
      Id = 'mirror'
      IgnoredControls = <
        item
          Control = A
        end
        item
          Control = B
        end>
      IgnoredControls = <
        item
          Control = B
        end>
      AllowedControls = <
        item
          Control = A
        end>
      AllowedControls = <>
    end
  end
end
)";
    TForm* form = ReadForm(text);
    auto* mirror = dynamic_cast<TKorvaneRenderPassReflection*>(form->FindComponent("Mirror"));
    ASSERT_NE(mirror, nullptr);
    ASSERT_EQ(mirror->IgnoredControls()->Count(), 1);
    EXPECT_EQ(mirror->IgnoredControls()->Item(0)->Control(), form->FindComponent("B"));
    EXPECT_EQ(mirror->AllowedControls()->Count(), 0);
}

// A reference into another form, from a pass's item or a camera, is dropped
// when that form goes, as one set in code is.
// A model node takes the assets manager its definition names for itself:
// the scene's own one of that name, else the first one below the scene. One
// the form finds by name again is written and read back; one kept where the
// form cannot name it (in a component of the scene, which the form does not
// hold) is left out, so the form is still written, and the node read back has
// none. A manager the program set there is refused by name, as before.
TEST_F(SceneForms, AManagerAModelFoundForItsDefinitionIsWrittenOnlyWhereTheFormNamesIt)
{
    struct Case {
        const char* Name;
        bool Nested;      // the manager sits in a component of the scene
        bool SetByProgram; // set on the node instead of found
        const char* Line; // the node's line for it ("" for none); nullptr: refused
    };
    const Case cases[] = {
        {"the scene's own manager", false, false, "AssetsManager = Library"},
        {"a manager inside a component of the scene", true, false, ""},
        {"that manager set by the program", true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Owned<TDummy> scene(new TDummy(nullptr));
        scene->SetName("Scene");
        TComponent* holder = scene.get();
        if (c.Nested) {
            holder = new TDummy(scene.get());
            holder->SetName("Data");
        }
        auto* manager = new TKorvaneAssetsManager(holder);
        manager->SetName("Library");
        auto* model = new TKorvaneModel(scene.get());
        model->SetName("Robot");
        if (c.SetByProgram) {
            model->SetAssetsManager(manager);
        } else {
            Owned<TModelDef> def(new TModelDef());
            def->Properties().AddOrSetValue("AssetsManager", TValue::From(std::string("Library")));
            model->LoadPropertiesFromDefinition(def.get());
        }
        ASSERT_EQ(model->AssetsManager(), manager);
        if (!c.Line) {
            EXPECT_NE(MessageOf<EFilerError>([&] { WriteComponentResource(scene.get()); }).find("(Data.Library)"),
                      std::string::npos);
            continue;
        }
        std::string text;
        ASSERT_NO_THROW(text = WriteComponentResource(scene.get()));
        EXPECT_EQ(text.find(*c.Line ? c.Line : "AssetsManager = ") != std::string::npos, *c.Line != 0) << text;
        // Read back, the node has the manager the form names; one the form
        // left out (with the manager it does not hold) it has not.
        scene.reset();
        Owned<TDummy> back(new TDummy(nullptr));
        ReadComponentResource(back.get(), text);
        auto* read = dynamic_cast<TKorvaneModel*>(back->FindComponent("Robot"));
        ASSERT_NE(read, nullptr);
        if (*c.Line) {
            ASSERT_NE(read->AssetsManager(), nullptr);
            EXPECT_EQ(read->AssetsManager()->Name(), "Library");
        } else {
            EXPECT_EQ(read->AssetsManager(), nullptr);
        }
        EXPECT_EQ(WriteComponentResource(back.get()), text);
    }
}

TEST_F(SceneForms, AReferenceIntoAnotherFormIsDroppedWhenThatFormGoes)
{
    TForm* other = NewForm("Other");
    auto* far = new TKorvaneCube(other);
    far->SetName("Far");
    GGlobals.push_back(other);
    const std::string text = R"(object Scene: TForm
  object View: TKorvaneViewport
    object Cam: TKorvaneCamera
      Target = Other.Far
    end
    object Mirror: TKorvaneRenderPassReflection
      Id = 'mirror'
      IgnoredControls = <
        item
          Control = Other.Far
        end>
    end
  end
end
)";
    TForm* form = ReadForm(text);
    auto* mirror = dynamic_cast<TKorvaneRenderPassReflection*>(form->FindComponent("Mirror"));
    auto* cam = dynamic_cast<TKorvaneCamera*>(form->FindComponent("Cam"));
    ASSERT_NE(mirror, nullptr);
    ASSERT_EQ(mirror->IgnoredControls()->Item(0)->Control(), far);
    ASSERT_EQ(cam->Target(), far);
    std::erase(GGlobals, other);
    other->Free();
    EXPECT_EQ(mirror->IgnoredControls()->Item(0)->Control(), nullptr);
    EXPECT_EQ(cam->Target(), nullptr);
    EXPECT_NO_THROW(WriteComponentResource(form));
}

// The first scene of the README: nothing in it has a name. Written and read
// back it has the same components and draws the same picture; the components
// references point to are written with names of their own.
TEST_F(SceneForms, TheReadmesFirstSceneComesBackWithItsPicture)
{
    TForm* form = NewForm();
    auto* viewport = new TKorvaneViewport(form);
    viewport->SetAlign(TAlignLayout::Client);
    viewport->SetColor(0xFF203040);
    viewport->SetUseFixedFrameRate(false);
    auto* material = TKorvaneDefaultMaterialSource::Create<TKorvanePhongMaterialSource>(form);
    material->SetDiffuse(0xFFE08020);
    auto* cube = new TKorvaneCube(form);
    cube->SetParent(viewport);
    cube->SetMaterialSource(material);
    cube->RotationAngle().SetPoint({30, 45, 0});
    auto* camera = new TKorvaneCamera(form);
    camera->SetParent(viewport);
    camera->Position().SetPoint({0, -1.5f, -4});
    camera->SetTarget(cube);
    auto* light = new TKorvaneLight(form);
    light->SetParent(viewport);
    light->Position().SetPoint({2, -3, -5});
    viewport->SetCamera(camera);
    viewport->SetUsingDesignCamera(false);
    viewport->SetParent(form);
    const test::RgbaImage picture = Picture(form);

    const std::string text = WriteComponentResource(form);
    TForm* back = ReadForm(text);
    const auto classes = [](const TForm* AForm) {
        std::vector<std::string> names;
        for (int i = 0; i < AForm->ComponentCount(); ++i) names.push_back(AForm->Components(i)->ClassName());
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(classes(back), classes(form)) << text;
    EXPECT_TRUE(test::ImagesMatch(Picture(back), picture, {}));
    EXPECT_EQ(WriteComponentResource(back), text);
}

// A model ignored (or allowed) by a pass: the form lists the model alone,
// and read back the pass leaves out (or draws) its meshes as before.
TEST_F(SceneForms, AModelAPassIgnoresSavesAndReadsBackIgnoredMeshesIncluded)
{
    for (const bool ignore : {true, false}) {
        SCOPED_TRACE(ignore ? "ignored" : "allowed");
        TForm* form = NewForm("Scene");
        TKorvaneViewport* vp = NewViewport(form, "View");
        TKorvaneModel* robot = NewRobot(form, vp);
        auto* mirror = TKorvaneRenderPassController::Create<TKorvaneRenderPassReflection>(form, "mirror");
        mirror->SetName("Mirror");
        mirror->SetParent(vp);
        mirror->SetViewport(vp);
        if (ignore) mirror->IgnoreControl(robot);
        else mirror->AllowControl(robot);
        const auto listed = [&](TKorvaneRenderPassReflection* APass) {
            return ignore ? APass->IgnoredControls() : APass->AllowedControls();
        };
        ASSERT_GT(listed(mirror)->Count(), 1) << "the model's meshes are listed with it";
        const std::string text = WriteComponentResource(form);
        form->Free();

        TForm* back = ReadForm(text);
        auto* pass = dynamic_cast<TKorvaneRenderPassReflection*>(back->FindComponent("Mirror"));
        auto* model = dynamic_cast<TKorvaneModel*>(back->FindComponent("Robot"));
        ASSERT_NE(pass, nullptr);
        ASSERT_EQ(OwnMeshes(model), 2u);
        for (TKorvaneMesh* mesh : model->Meshes()) EXPECT_EQ(pass->IsControlIgnored(mesh), ignore) << mesh->Name();
        EXPECT_EQ(pass->IsControlIgnored(model), ignore);
        EXPECT_EQ(WriteComponentResource(back), text);
        back->Free();
    }
}

// A position set to infinity is refused under the property that was set.
TEST_F(SceneForms, AnInfinitePositionIsRefusedUnderPosition)
{
    TForm* form = NewForm("Scene");
    auto* cube = new TKorvaneCube(form);
    cube->SetName("Cube");
    cube->SetParent(NewViewport(form, "View"));
    cube->Position().SetX(std::numeric_limits<float>::infinity());
    EXPECT_EQ(MessageOf<EFilerError>([&] { WriteComponentResource(form); }),
              "Cannot write TKorvaneCube.Position.X: INF is not a finite number");
}

// ---------------------------------------------------------------- generated scenes

// A scene of the seed: nodes nested to a few levels under a viewport, some
// without names, mirrored and turned, moved between parents, meshes drawn
// as instances too; materials the meshes refer to, of several kinds, with
// their shadow method, powers, switches and displacement, sampling the
// scene's pass; a camera aiming across the tree or the viewport's design
// camera placed and turned, a model of the package with nodes under it, a
// pass whose items name nodes and the model.
class TSceneMaker {
public:
    // APictures: materials may carry pictures (each a shader of its own to build).
    TSceneMaker(unsigned ASeed, TKorvaneAssetsManager* AManager, bool APictures)
        : FRandom(ASeed), FManager(AManager), FPictures(APictures)
    {
    }

    TForm* Make()
    {
        FForm = Application().CreateForm<TForm>();
        FForm->SetName("Scene");
        FForm->SetClientWidth(48);
        FForm->SetClientHeight(48);
        auto* vp = new TKorvaneViewport(FForm);
        Name(vp, "View");
        vp->SetParent(FForm);
        vp->SetAlign(TAlignLayout::Client);
        vp->SetColor(0xFF102030);
        vp->SetUseFixedFrameRate(false);
        FParents = {vp};
        std::vector<TMaterialSource*> materials;
        std::vector<TKorvaneDefaultMaterialSource*> sources;
        for (int i = Int(0, 2); i > 0; --i) {
            TKorvaneDefaultMaterialSource* m = nullptr;
            switch (Int(0, 5)) {
            case 0: m = TKorvaneDefaultMaterialSource::Create<TKorvaneNormalMapMaterialSource>(FForm); break;
            case 1: m = TKorvaneDefaultMaterialSource::Create<TKorvanePBRMaterialSource>(FForm); break;
            case 2:
            case 3: m = TKorvaneDefaultMaterialSource::Create<TKorvaneLambertMaterialSource>(FForm); break;
            default: m = TKorvaneDefaultMaterialSource::Create<TKorvanePhongMaterialSource>(FForm); break;
            }
            m->SetDiffuse(0xFF000000u | uint32_t(FRandom() & 0xFFFFFF));
            Configure(m);
            sources.push_back(m);
            // A picture in the material's bitmaps.
            if (FPictures && Chance(0.4)) {
                TBitmap picture;
                picture.SetSize(Int(1, 4), Int(1, 4));
                picture.Clear(0xFF000000u | uint32_t(FRandom() & 0xFFFFFF));
                m->SetTexture(&picture);
            }
            Name(m, "Mat");
            materials.push_back(m);
        }
        for (int i = Int(2, 9); i > 0; --i) {
            TControl3D* node = nullptr;
            switch (Int(0, 3)) {
            case 0: node = new TDummy(FForm); break;
            case 1: node = new TKorvanePlane(FForm); break;
            default: node = new TKorvaneCube(FForm); break;
            }
            Name(node, "Node");
            node->SetParent(FParents[size_t(Int(0, int(FParents.size()) - 1))]);
            Place(node);
            if (auto* mesh = dynamic_cast<TKorvaneMesh*>(node); mesh && Chance(0.3))
                for (int k = Int(1, 3); k > 0; --k) {
                    TKorvaneMeshInstance* instance = mesh->AddInstanceItem(Chance(0.5) ? "copy" + std::to_string(k) : "");
                    instance->Position().SetPoint({Half(-2, 2), Half(-2, 2), Half(-1, 1)});
                    if (Chance(0.4)) instance->Scale().SetPoint({Half(1, 2), 0.5f, 1});
                    // Turned once, as a whole: the turns a form gives are those of its angles.
                    if (Chance(0.4)) instance->RotationAngle().SetPoint({float(Int(0, 3) * 30), float(Int(0, 2) * 45), 0});
                    if (Chance(0.2)) instance->RotationCenter().SetPoint({0.5f, 0, 0});
                }
            if (auto* mesh = dynamic_cast<TKorvaneMesh*>(node); mesh && !materials.empty() && Chance(0.7))
                mesh->SetMaterialSource(materials[size_t(Int(0, int(materials.size()) - 1))]);
            FParents.push_back(node);
        }
        TKorvaneModel* model = nullptr;
        if (Chance(0.5)) {
            model = new TKorvaneModel(FForm);
            model->SetName("Robot");
            model->SetParent(FParents[size_t(Int(0, int(FParents.size()) - 1))]);
            model->SetPackageName("Robots");
            model->SetSource("robot.kvr");
            model->SetAssetsManager(FManager);
            Place(model);
            for (int i = Int(0, 2); i > 0; --i) {
                auto* under = Chance(0.5) ? static_cast<TControl3D*>(new TKorvaneCube(FForm))
                                          : static_cast<TControl3D*>(new TKorvaneLight(FForm));
                Name(under, "Under");
                under->SetParent(model);
                Place(under);
            }
        }
        // Moves between parents change the children's order.
        for (int i = Int(0, 3); i > 0; --i) {
            TTreeObject* node = FParents[size_t(Int(1, int(FParents.size()) - 1))];
            TTreeObject* to = FParents[size_t(Int(0, int(FParents.size()) - 1))];
            if (to != node && !Below(to, node)) node->SetParent(to);
        }
        auto* camera = new TKorvaneCamera(FForm);
        Name(camera, "Cam");
        camera->SetParent(FParents[size_t(Int(0, int(FParents.size()) - 1))]);
        camera->Position().SetPoint({0, -2, -6});
        if (FParents.size() > 1 && Chance(0.7))
            camera->SetTarget(static_cast<TControl3D*>(FParents[size_t(Int(1, int(FParents.size()) - 1))]));
        vp->SetCamera(camera);
        if (Chance(0.7)) {
            vp->SetUsingDesignCamera(false);
        } else {
            // The design camera, as a new viewport has it, placed and turned.
            vp->DesignPosition().SetPoint({Half(-1, 1), Half(-1, 1), Half(-1, 1)});
            vp->DesignRotationAngle().SetPoint({float(Int(-1, 1) * 20), float(Int(0, 3) * 30), 0});
        }
        auto* light = new TKorvaneLight(FForm);
        Name(light, "Sun");
        light->SetParent(vp);
        light->Position().SetPoint({2, -4, -5});
        if (Chance(0.5)) {
            auto* mirror = TKorvaneRenderPassController::Create<TKorvaneRenderPassReflection>(FForm, "mirror");
            Name(mirror, "Mirror");
            mirror->SetParent(vp);
            mirror->SetViewport(vp);
            for (int i = Int(0, 2); i > 0; --i)
                mirror->IgnoreControl(static_cast<TControl3D*>(FParents[size_t(Int(1, int(FParents.size()) - 1))]));
            if (model && Chance(0.5)) mirror->IgnoreControl(model);
            for (TKorvaneDefaultMaterialSource* m : sources)
                if (Chance(0.5)) {
                    m->SetReflections(true);
                    m->SetReflectionPass(mirror);
                }
        }
        return FForm;
    }

private:
    int Int(int ALow, int AHigh) { return std::uniform_int_distribution<int>(ALow, AHigh)(FRandom); }
    bool Chance(double AP) { return std::bernoulli_distribution(AP)(FRandom); }
    float Half(int ALow, int AHigh) { return float(Int(ALow * 2, AHigh * 2)) / 2; }

    // The settings of a material beyond its colours, each now and then.
    void Configure(TKorvaneDefaultMaterialSource* M)
    {
        if (Chance(0.3)) {
            M->SetShadowMethod(Chance(0.5) ? TKorvaneShadowMethod::VarianceShadowMapping
                                           : TKorvaneShadowMethod::ShadowMapping);
            M->SetShadows(Chance(0.5));
        }
        if (Chance(0.3)) M->SetReflectionPower(Half(0, 2) / 2);
        if (Chance(0.3)) M->SetRefractionPower(Half(0, 2) / 2);
        if (Chance(0.2)) M->SetMeasureTime(true);
        if (Chance(0.2)) M->SetInverseNormalMapping(true);
        if (auto* normal = dynamic_cast<TKorvaneNormalMapMaterialSource*>(M); normal && Chance(0.5)) {
            normal->SetDisplacementX(Half(0, 1) / 4);
            normal->SetDisplacementDir(Half(-1, 1) / 2);
        }
        if (auto* pbr = dynamic_cast<TKorvanePBRMaterialSource*>(M)) {
            if (Chance(0.5)) pbr->SetDisplacementComponent(2, Half(0, 1) / 4);
            if (Chance(0.5)) pbr->SetParallaxDiscardEdges(false);
            if (Chance(0.5)) pbr->SetUseParallaxOcclusion(!pbr->UseParallaxOcclusion());
            if (Chance(0.5)) pbr->SetUsePBRRoughnessTexture(false);
        }
    }

    // Some components go without a name.
    void Name(TComponent* C, const std::string& ABase)
    {
        if (Chance(0.6)) C->SetName(ABase + std::to_string(++FNumber));
    }
    void Place(TControl3D* ANode)
    {
        ANode->Position().SetPoint({Half(-2, 2), Half(-2, 2), Half(-2, 2)});
        if (Chance(0.3)) ANode->Scale().SetPoint({Chance(0.5) ? -1.0f : 1.0f, 1, Chance(0.5) ? -0.5f : 1.0f});
        if (Chance(0.4)) ANode->RotationAngle().SetPoint({float(Int(0, 3) * 30), float(Int(0, 3) * 45), 0});
    }
    static bool Below(const TTreeObject* ANode, const TTreeObject* AAncestor)
    {
        for (const TTreeObject* p = ANode; p; p = p->Parent())
            if (p == AAncestor) return true;
        return false;
    }

    std::mt19937 FRandom;
    TKorvaneAssetsManager* FManager;
    bool FPictures;
    TForm* FForm = nullptr;
    std::vector<TTreeObject*> FParents;
    int FNumber = 0;
};

// AText with every outermost collection block given twice, the same items
// each time.
std::string EveryCollectionGivenTwice(const std::string& AText)
{
    std::string out;
    size_t at = 0;
    while (at < AText.size()) {
        size_t end = AText.find('\n', at);
        end = end == std::string::npos ? AText.size() : end + 1;
        const std::string line = AText.substr(at, end - at);
        if (line.size() > 5 && line.compare(line.size() - 5, 5, " = <\n") == 0) {
            const std::string indent = line.substr(0, line.find_first_not_of(' '));
            const size_t close = AText.find("\n" + indent + ">\n", at);
            if (close != std::string::npos) {
                const size_t after = close + indent.size() + 3;
                out += AText.substr(at, after - at);
                out += AText.substr(at, after - at);
                at = after;
                continue;
            }
        }
        out += line;
        at = end;
    }
    return out;
}

// Each generated scene is written, read and written again: the texts are
// equal, the read form has as many components, and it draws the same picture.
// The scenes come in blocks of seeds, each a test of its own: the first
// seeds of each block in the suite's run, the whole block in a deep run.
// Every tenth scene (every one in a deep run) has pictures in its materials
// and is also read from its text with each collection given twice.
class GeneratedScenes : public SceneForms, public ::testing::WithParamInterface<unsigned> {};

constexpr unsigned ScenesPerBlock = 50;

TEST_P(GeneratedScenes, ComeBackTheSameInTextAndPicture)
{
    const unsigned first = GetParam() * ScenesPerBlock + 1;
    const unsigned count = unsigned(test::QuickOrDeep(15, int(ScenesPerBlock)));
    for (unsigned seed = first; seed < first + count; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const bool given2 = seed % (test::DeepTestRun() ? 1 : 10) == 0;
        TForm* form = TSceneMaker(seed, FManager, given2).Make();
        const std::string text = WriteComponentResource(form);
        const test::RgbaImage picture = Picture(form);
        const int components = form->ComponentCount();
        // Gone before the copy is read, which then takes the form's name.
        form->Free();
        TForm* back = nullptr;
        ASSERT_NO_THROW(back = ReadForm(text)) << text;
        EXPECT_EQ(back->ComponentCount(), components) << text;
        const std::string again = WriteComponentResource(back);
        EXPECT_EQ(again, text);
        EXPECT_TRUE(test::ImagesMatch(Picture(back), picture, {}, "seed" + std::to_string(seed))) << text;
        back->Free();
        if (given2) {
            const std::string doubled = EveryCollectionGivenTwice(text);
            TForm* twice = nullptr;
            ASSERT_NO_THROW(twice = ReadForm(doubled)) << doubled;
            EXPECT_EQ(WriteComponentResource(twice), text) << doubled;
            EXPECT_TRUE(test::ImagesMatch(Picture(twice), picture, {}, "twice" + std::to_string(seed))) << doubled;
            twice->Free();
        }
        if (HasFailure()) break;
    }
}

// Six blocks: 90 scenes in the suite's run, 300 in a deep run.
INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedScenes, ::testing::Range(0u, 6u));


// The text of AText with the collection block that opens with AOpening (a
// line "<indent>Name = <") given twice, the first giving changed by AFirst.
std::string GivenTwice(const std::string& AText, const std::string& AOpening,
                       const std::function<std::string(std::string)>& AFirst)
{
    const size_t begin = AText.find(AOpening);
    const std::string indent = AOpening.substr(0, AOpening.find_first_not_of(' '));
    const size_t end = AText.find("\n" + indent + ">\n", begin) + indent.size() + 3;
    const std::string block = AText.substr(begin, end - begin);
    return AText.substr(0, begin) + AFirst(block) + AText.substr(begin);
}

// The manager's packages given again, by its own text read into it or by a
// text that gives them twice: a model node whose model came from a package
// that went holds nothing of it, and finds its package in the last giving.
TEST_F(SceneForms, PackagesGivenAgainLeaveNoModelNodeInTheFreedOnes)
{
    const std::string path = FFolder.Path("robots.zip");
    FManager->Packages(0)->SaveToFile(path);
    FManager->Packages(0)->SetFilename(path);
    const std::string own = WriteComponentResource(FManager);
    const std::string twice = GivenTwice(own, "  Packages = <\n", [](std::string ABlock) {
        return ABlock.replace(ABlock.find("DisplayName = 'Robots'"), 22, "DisplayName = 'Spare'");
    });
    ASSERT_NE(twice.find("'Spare'"), std::string::npos) << twice;
    for (const std::string& text : {own, twice}) {
        SCOPED_TRACE(text == own ? "its own text" : "given twice");
        TForm* form = NewForm("Scene");
        TKorvaneModel* robot = NewRobot(form, NewViewport(form, "View"));
        ASSERT_EQ(OwnMeshes(robot), 2u);
        ReadComponentResource(FManager, text);
        ASSERT_EQ(FManager->PackageCount(), 1);
        TKorvaneAssetsPackage* last = FManager->Packages(0);
        EXPECT_EQ(last->DisplayName(), "Robots");
        // The model of the package that went went with it.
        EXPECT_EQ(robot->Def(), nullptr);
        EXPECT_EQ(OwnMeshes(robot), 0u);
        EXPECT_EQ(robot->GetPackage(), last);
        // Shown again from the package read.
        robot->SetSource("robot.kvr");
        ASSERT_EQ(OwnMeshes(robot), 2u);
        ASSERT_NE(robot->ModelDef(), nullptr);
        EXPECT_EQ(robot->ModelDef()->Package(), last);
        Picture(form);
        form->Free();
    }
}

// A material source's bitmaps given again: the source draws with the
// pictures of the last giving, and a picture set in code before its own text
// is read into it is the one read back.
TEST_F(SceneForms, MaterialBitmapsGivenAgainAreTheLastGiving)
{
    TForm* form = NewForm("Scene");
    auto* cube = new TKorvaneCube(form);
    cube->SetName("Box");
    cube->SetParent(NewViewport(form, "View"));
    cube->SetWidth(3);
    cube->SetHeight(3);
    auto* paint = static_cast<TKorvaneDefaultMaterialSource*>(
        TKorvaneLambertMaterialSource::StaticClass()->CreateComponent(form));
    paint->SetName("Paint");
    paint->SetUseLighting(false);
    cube->SetMaterialSource(paint);
    TBitmap picture;
    picture.SetSize(4, 4);
    picture.Clear(0xFFFF0000);
    paint->SetTexture(&picture);
    Picture(form);
    const std::string own = WriteComponentResource(paint);
    const std::string twice = GivenTwice(own, "  Bitmaps = <\n", [](std::string ABlock) {
        // The first giving's entries are flagged otherwise.
        for (size_t at = ABlock.find("IgnoreInArray = True"); at != std::string::npos;
             at = ABlock.find("IgnoreInArray = True", at))
            ABlock.replace(at, 20, "IgnoreInArray = False");
        return ABlock;
    });
    ASSERT_NE(twice.find("IgnoreInArray = False"), std::string::npos) << twice;
    for (const std::string& text : {own, twice}) {
        SCOPED_TRACE(text == own ? "its own text" : "given twice");
        ReadComponentResource(paint, text);
        TKorvaneBitmapPoolEntry* entry = paint->FindBitmapEntryByName("Texture0");
        ASSERT_NE(entry, nullptr) << text;
        EXPECT_EQ(entry->Bitmap()->Width(), 4);
        EXPECT_TRUE(entry->IgnoreInArray());
        EXPECT_EQ(WriteComponentResource(paint), own);
        const test::RgbaImage shown = Picture(form);
        ASSERT_GT(shown.Width, 0);
        const uint8_t* centre = shown.Pixel(shown.Width / 2, shown.Height / 2);
        EXPECT_GT(centre[0], 200);
        EXPECT_LT(centre[1], 60);
    }
}

} // namespace
} // namespace korvane
