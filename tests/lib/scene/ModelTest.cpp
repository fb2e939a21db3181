// The model node built from a model definition, its clips and their manager:
// frame counts, playing, cycling, the baked frame number, and clips that stop
// cleanly with the model.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "Korvane.Camera.h"
#include "Korvane.DefTypes.Animation.h"
#include "Korvane.DefTypes.Light.h"
#include "Korvane.DefTypes.Material.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.Light.h"
#include "Korvane.Material.Default.h"
#include "Korvane.Model.h"
#include "Korvane.SceneLines.h"
#include "Korvane.Utils.Duplication.h"
#include "LogCapture.h"
#include "Platform.FormResources.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::MessageOf;
using test::Owned;

TMeshDef* AddTriangle(TModelDef* AModel, const std::string& AId)
{
    auto* def = new TMeshDef(AModel);
    def->SetId(AId);
    def->AddPolygon(T3DPolygon{TPoint3D(0, 0, 0), TPoint3D(1, 0, 0), TPoint3D(0, 1, 0)});
    AModel->AddMesh(def);
    return def;
}

// An animation of AModel with one stage on ATarget (nil: no reference) holding
// one track of type D with keys AFrom at 0 and ATo at 1.
template <class D, typename T>
D* AddTrack(TModelDef* AModel, const std::string& AId, float ASeconds, TCustomDef* ATarget, const T& AFrom,
            const T& ATo, const std::string& APath = {})
{
    auto* animation = new TAnimationDef(AModel);
    animation->SetId(AId);
    auto* stage = new TAnimationStageDef(animation);
    stage->SetId(AId + "_stage");
    stage->SetReference(ATarget);
    auto* track = new D(stage);
    track->SetId(AId + "_track");
    track->SetDuration(ASeconds);
    track->SetPath(APath);
    track->AddKey(0, AFrom, TInterpolationType::Linear);
    track->AddKey(1, ATo, TInterpolationType::Linear);
    stage->AddInterpolator(track);
    animation->AddStage(stage);
    AModel->AddAnimation(animation);
    return track;
}

// A model of two triangles "a" and "b", a camera, a light and the clips
// "walk" (1.5 s, moves "a" from the origin to (4, 8, 0)) and "run" (1.51 s).
TModelDef* MakeModelDef()
{
    auto* model = new TModelDef();
    model->SetId("robot");
    TMeshDef* a = AddTriangle(model, "a");
    AddTriangle(model, "b");
    auto* camera = new TCameraDef(model);
    camera->SetId("cam");
    auto* light = new TLightDef(model);
    light->SetId("sun");
    AddTrack<TPoint3DInterpolatorDef>(model, "walk", 1.5f, a, TPoint3D(0, 0, 0), TPoint3D(4, 8, 0));
    AddTrack<TPoint3DInterpolatorDef>(model, "run", 1.51f, a, TPoint3D(0, 0, 0), TPoint3D(0, 0, 2));
    return model;
}

TEST(Model, LoadsTheDefinitionsMeshesCamerasLightsAndClips)
{
    Owned<TKorvaneModel> node(new TKorvaneModel(nullptr));
    node->LoadFromDefinition(MakeModelDef());
    EXPECT_EQ(node->QualifiedName(), "robot");
    ASSERT_EQ(node->Meshes().size(), 2u);
    EXPECT_NE(node->FindControlByDeepSearch("a"), nullptr);
    EXPECT_NE(node->FindControlByDeepSearch("b"), nullptr);
    int cameras = 0, lights = 0;
    for (TTreeObject* child : node->ChildList()) {
        cameras += dynamic_cast<TKorvaneCamera*>(child) != nullptr;
        lights += dynamic_cast<TKorvaneLight*>(child) != nullptr;
    }
    EXPECT_EQ(cameras, 1);
    EXPECT_EQ(lights, 1);
    // Building the nodes added no definitions of their own to the model.
    EXPECT_EQ(node->ModelDef()->Cameras()->size(), 1u);
    EXPECT_EQ(node->ModelDef()->Lights()->size(), 1u);

    TKorvaneAnimationManager* manager = node->AnimationManager();
    ASSERT_EQ(manager->Animations().size(), 2u);
    struct Case {
        const char* Id;
        int Frames;
    };
    for (const Case& c : {Case{"walk", 90}, Case{"run", 91}}) {
        TKorvaneAnimation* clip = manager->GetAnimation(c.Id);
        ASSERT_NE(clip, nullptr) << c.Id;
        EXPECT_EQ(clip->FrameCount(), c.Frames) << c.Id;
        EXPECT_EQ(clip->FrameRate(), 60);
        EXPECT_FALSE(clip->IsRunning());
        EXPECT_EQ(clip->Skeleton()->Interpolators().size(), 1u);
    }
    // Loading nothing changes nothing.
    node->LoadFromDefinition(nullptr);
    EXPECT_EQ(node->Meshes().size(), 2u);
}

// Two sibling meshes of a model that refer to one material definition share
// one source; a mesh referring to another definition, and the same meshes in
// another model node, get sources of their own.
TEST(Model, SiblingMeshesReferringToOneMaterialShareOneSource)
{
    auto makeDef = [] {
        TModelDef* model = MakeModelDef();
        auto* shared = new TMaterialDef(model, "shared"); // the model keeps it
        shared->Kind = TMaterialDefKind::mkColor;
        auto* other = new TMaterialDef(model, "other");
        other->Kind = TMaterialDefKind::mkColor;
        TMeshDef* c = AddTriangle(model, "c");
        for (TTransformDef* child : *model->Children())
            if (auto* mesh = dynamic_cast<TMeshDef*>(child)) mesh->SetMaterialReference(mesh == c ? other : shared);
        return model;
    };
    Owned<TKorvaneModel> node(new TKorvaneModel(nullptr));
    node->LoadFromDefinition(makeDef());
    auto* a = dynamic_cast<TKorvaneMesh*>(node->FindControlByDeepSearch("a"));
    auto* b = dynamic_cast<TKorvaneMesh*>(node->FindControlByDeepSearch("b"));
    auto* c = dynamic_cast<TKorvaneMesh*>(node->FindControlByDeepSearch("c"));
    ASSERT_TRUE(a && b && c);
    ASSERT_EQ(a->GetModel(), node.get());
    ASSERT_NE(a->MaterialSource(), nullptr);
    EXPECT_EQ(b->MaterialSource(), a->MaterialSource());
    ASSERT_NE(c->MaterialSource(), nullptr);
    EXPECT_NE(c->MaterialSource(), a->MaterialSource());
    int sources = 0;
    std::function<void(TComponent*)> count = [&](TComponent* AComponent) {
        for (int i = 0; i < AComponent->ComponentCount(); ++i) {
            sources += dynamic_cast<TMaterialSource*>(AComponent->Components(i)) != nullptr;
            count(AComponent->Components(i));
        }
    };
    count(node.get());
    EXPECT_EQ(sources, 2) << "one source for each definition";

    Owned<TKorvaneModel> second(new TKorvaneModel(nullptr));
    second->LoadFromDefinition(makeDef());
    auto* secondA = dynamic_cast<TKorvaneMesh*>(second->FindControlByDeepSearch("a"));
    ASSERT_NE(secondA, nullptr);
    EXPECT_NE(secondA->MaterialSource(), a->MaterialSource()) << "another model makes its own";
}

TEST(Model, AClipUnderTheAnimationTimerMovesItsTargetToTheMidpoint)
{
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    Owned<TKorvaneModel> node(new TKorvaneModel(nullptr));
    node->LoadFromDefinition(MakeModelDef());
    auto* a = dynamic_cast<TKorvaneControl*>(node->FindControlByDeepSearch("a"));
    ASSERT_NE(a, nullptr);
    TKorvaneAnimation* walk = node->AnimationManager()->PlayAnimation("walk");
    ASSERT_NE(walk, nullptr);
    EXPECT_TRUE(walk->IsRunning());
    for (int frame = 0; frame < 45; ++frame) { // 0.75 s of 60 Hz frames: half the clip
        clock.Advance(TClock::TicksPerSecond / 60);
        TAnimator::Step();
    }
    EXPECT_NEAR(a->Position().Point().X, 2, 1e-3);
    EXPECT_NEAR(a->Position().Point().Y, 4, 1e-3);
    EXPECT_EQ(walk->CurrentFrameNumber(), 45);

    // Freeing the model while the clip plays stops it: nothing of it stays on the timer.
    node.reset();
    EXPECT_TRUE(TAnimator::Animations().empty());
    clock.Advance(TClock::TicksPerSecond / 60);
    TAnimator::Step();
}

TEST(AnimationManager, PlayNextAndPreviousFollowTheIdOrder)
{
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    Owned<TKorvaneModel> node(new TKorvaneModel(nullptr));
    node->LoadFromDefinition(MakeModelDef());
    TKorvaneAnimationManager* m = node->AnimationManager();
    TKorvaneAnimation* run = m->GetAnimation("run");
    TKorvaneAnimation* walk = m->GetAnimation("walk");

    // Reading Current makes the first clip current without starting it.
    EXPECT_EQ(m->Current(), run);
    EXPECT_FALSE(run->IsRunning());
    EXPECT_EQ(m->CurrentAnimationName(), "run");

    // The current clip stopped: playing it restarts it.
    EXPECT_EQ(m->PlayAnimation("run"), run);
    EXPECT_TRUE(run->IsRunning());
    // Running: playing it again changes nothing (its time goes on).
    clock.Advance(TClock::TicksPerSecond / 2);
    TAnimator::Step();
    const float before = run->Skeleton()->CurrentTime();
    EXPECT_EQ(m->PlayAnimation("run"), run);
    EXPECT_FLOAT_EQ(run->Skeleton()->CurrentTime(), before);

    // Another clip becomes current, the previous one stops.
    EXPECT_EQ(m->PlayNextAnimation(), walk);
    EXPECT_TRUE(walk->IsRunning());
    EXPECT_FALSE(run->IsRunning());
    // After the last comes the first; before the first the last.
    EXPECT_EQ(m->PlayNextAnimation(), run);
    EXPECT_EQ(m->PlayPreviousAnimation(), walk);
    EXPECT_EQ(m->PlayPreviousAnimation(), run);
    EXPECT_EQ(m->PlayAnimation("nowhere"), nullptr);
    EXPECT_EQ(m->PlayAnimation(static_cast<TKorvaneAnimation*>(nullptr)), nullptr);

    // Without a current clip, next plays the first.
    m->SetCurrent(nullptr);
    EXPECT_EQ(m->PlayNextAnimation(), run);

    // A clip freed by itself leaves the manager.
    walk->Free();
    EXPECT_EQ(m->GetAnimation("walk"), nullptr);
    EXPECT_EQ(m->Animations().size(), 1u);
    m->Clear();
    EXPECT_TRUE(m->Animations().empty());
    EXPECT_TRUE(TAnimator::Animations().empty());
}

TEST(AnimationManager, TheBakedFrameNumberRoundsHalvesToEvenAndPinsWithinTheClip)
{
    auto* def = new TModelDef();
    def->SetId("m");
    TMeshDef* a = AddTriangle(def, "a");
    AddTrack<TPoint3DInterpolatorDef>(def, "hop", 0.125f, a, TPoint3D(0, 0, 0), TPoint3D(1, 0, 0));
    Owned<TKorvaneModel> node(new TKorvaneModel(nullptr));
    node->LoadFromDefinition(def);
    TKorvaneAnimation* clip = node->AnimationManager()->GetAnimation("hop");
    ASSERT_EQ(clip->FrameCount(), 8); // ceil(0.125 x 60) = ceil(7.5)

    struct Case {
        float Time; // seconds into the clip
        int Frame;
    };
    const Case cases[] = {
        {0.0390625f, 2}, // 8 x 0.3125 = 2.5 -> 2
        {0.0546875f, 4}, // 8 x 0.4375 = 3.5 -> 4
        {0.0625f, 4},
        {0.125f, 8}, // the frame count itself (the definition falls back to the first frame)
    };
    for (const Case& c : cases) {
        clip->Skeleton()->SetTiming(0, 0, c.Time);
        clip->Skeleton()->ApplyFrame();
        EXPECT_EQ(clip->CurrentFrameNumber(), c.Frame) << c.Time;
    }
    clip->SetFixedCacheFrame(3);
    EXPECT_EQ(clip->CurrentFrameNumber(), 3); // whatever the time
    clip->SetFixedCacheFrame(8);
    EXPECT_EQ(clip->CurrentFrameNumber(), 0);
    clip->UnsetFixedCacheFrame();
    EXPECT_EQ(clip->CurrentFrameNumber(), 8);
    // Not running: no baked frame.
    EXPECT_EQ(clip->GetCurrentCachedFrame(a), nullptr);
}

// A mesh loaded from a model's definition takes the source the definition's
// material makes: a source made again at run time, which no form holds. Its
// form leaves that reference out (the definition makes it again) and is
// written; a source the program set on the mesh instead is written by name.
TEST(Model, ASourceMadeForADefinitionsMaterialIsLeftOutOfTheMeshsForm)
{
    Owned<TModelDef> model(MakeModelDef());
    auto* paint = new TMaterialDef(model.get(), "paint");
    paint->Kind = TMaterialDefKind::mkColor;
    TMeshDef* def = model->FindMeshById("a", true);
    def->SetMaterialReference(paint);
    Owned<TComponent> form(new TComponent(nullptr));
    form->SetName("Scene");
    auto* mesh = new TKorvaneMesh(form.get());
    mesh->LoadFromDefinition(def);
    ASSERT_NE(mesh->MaterialSource(), nullptr) << "the mesh took the material's source";
    std::string text;
    ASSERT_NO_THROW(text = WriteComponentResource(form.get()));
    EXPECT_NE(text.find("object a: TKorvaneMesh"), std::string::npos) << text;
    EXPECT_EQ(text.find("MaterialSource"), std::string::npos) << text;

    auto* own = TKorvaneDefaultMaterialSource::Create<TKorvaneDefaultMaterialSource>(form.get());
    own->SetName("Own");
    mesh->SetMaterialSource(own);
    ASSERT_NO_THROW(text = WriteComponentResource(form.get()));
    EXPECT_NE(text.find("MaterialSource = Own"), std::string::npos) << text;
    form.reset();
}

TEST(Model, ClipTargetsThatCannotBeFoundAreReported)
{
    struct Case {
        const char* Name;
        std::function<void(TModelDef*, TMeshDef*, TMeshDef*)> Add; // model, "a", a mesh outside the model
        const char* Message; // empty: loads (and only logs)
    };
    const Case cases[] = {
        {"point without reference",
         [](TModelDef* m, TMeshDef*, TMeshDef*) {
             AddTrack<TPoint3DInterpolatorDef>(m, "x", 1, nullptr, TPoint3D(), TPoint3D());
         },
         "point3d interpolator definition x_stage reference not set"},
        {"quaternion without reference",
         [](TModelDef* m, TMeshDef*, TMeshDef*) {
             AddTrack<TQuaternion3DInterpolatorDef>(m, "x", 1, nullptr, TQuaternion3D(), TQuaternion3D());
         },
         "Quaternion3D interpolator definition x_stage reference not set"},
        {"point target outside the model",
         [](TModelDef* m, TMeshDef*, TMeshDef* stray) {
             AddTrack<TPoint3DInterpolatorDef>(m, "x", 1, stray, TPoint3D(), TPoint3D());
         },
         "position interpolator - target stray not found"},
        {"vector target outside the model",
         [](TModelDef* m, TMeshDef*, TMeshDef* stray) {
             AddTrack<TVector3DInterpolatorDef>(m, "x", 1, stray, TVector3D(), TVector3D());
         },
         "orientation interpolator - target stray not found"},
        {"path naming nothing",
         [](TModelDef* m, TMeshDef* a, TMeshDef*) {
             AddTrack<TPoint3DInterpolatorDef>(m, "x", 1, a, TPoint3D(), TPoint3D(), "Position.Nowhere");
         },
         "property path \"Position.Nowhere\" names no property of a"},
        {"transformation target outside the model",
         [](TModelDef* m, TMeshDef*, TMeshDef* stray) {
             AddTrack<TTransformationInterpolatorDef>(m, "x", 1, stray, TMatrix3D::Identity(),
                                                      TMatrix3D::Identity());
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* def = new TModelDef();
        def->SetId("m");
        TMeshDef* a = AddTriangle(def, "a");
        Owned<TMeshDef> stray(new TMeshDef(nullptr));
        stray->SetId("stray");
        c.Add(def, a, stray.get());
        Owned<TKorvaneModel> node(new TKorvaneModel(nullptr));
        test::LogCapture log;
        const std::string message = MessageOf([&] { node->LoadFromDefinition(def); });
        if (*c.Message) {
            EXPECT_NE(message.find(c.Message), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, "(no exception)");
            EXPECT_TRUE(log.Contains("interpolator - target stray not found"));
        }
    }
}

TEST(Model, InterpolatorsAreKeptByNameOnce)
{
    Owned<TKorvaneModel> node(new TKorvaneModel(nullptr));
    node->SetQualifiedName("robot");
    auto* inter = new TPoint3DKeyAnimation(node.get());
    node->AddInterpolator("hips", inter);
    EXPECT_EQ(node->FindInterpolator("hips"), inter);
    EXPECT_EQ(node->FindControlByDeepSearch("hips"), inter);
    EXPECT_EQ(MessageOf([&] { node->AddInterpolator("hips", inter); }), "interpolator hips already exists in robot");
    TComponentMatches matches;
    node->FindControlsByDeepSearch("hips", &matches);
    EXPECT_EQ(matches.size(), 1u);
    EXPECT_EQ(MessageOf([&] { node->FindControlsByDeepSearch("hips", nullptr); }), "result list not assigned");
    inter->Free();
    EXPECT_EQ(node->FindInterpolator("hips"), nullptr);
}

} // namespace
} // namespace korvane

namespace korvane {
namespace {

TEST(Model, ACopyKeepsOneAnimationManagerOfItsOwn)
{
    Owned<TComponent> owner(new TComponent(nullptr));
    Owned<TKorvaneModel> node(new TKorvaneModel(nullptr));
    node->SetWireframe(true);
    auto* copy = dynamic_cast<TKorvaneModel*>(node->Duplicate(owner.get(), false));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->Wireframe());
    int managers = 0;
    for (int i = 0; i < copy->ComponentCount(); ++i)
        managers += dynamic_cast<TKorvaneAnimationManager*>(copy->Components(i)) != nullptr;
    EXPECT_EQ(managers, 1);
    EXPECT_NE(copy->AnimationManager(), nullptr);
    EXPECT_NE(copy->AnimationManager(), node->AnimationManager());
    EXPECT_EQ(copy->AnimationManager()->Owner(), copy);

}

TEST(Model, ACopyPlaysItsOwnClipsOnItsOwnNodesAndBothFreeTheSharedDefinitionOnce)
{
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    Owned<TComponent> owner(new TComponent(nullptr));
    Owned<TKorvaneModel> node(new TKorvaneModel(nullptr));
    // A Source whose file cannot be read (no model file layer here): the copy
    // must not try to load it again.
    node->SetSource("robot.kvr");
    node->LoadFromDefinition(MakeModelDef());
    node->AnimationManager()->GetAnimation("run")->SetUseTransform(true);
    ASSERT_NE(node->AnimationManager()->PlayAnimation("walk"), nullptr);

    Owned<TKorvaneModel> copy(dynamic_cast<TKorvaneModel*>(node->Duplicate(owner.get(), false)));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Source(), "robot.kvr");
    EXPECT_EQ(copy->ModelDef(), node->ModelDef());
    TKorvaneAnimationManager* manager = copy->AnimationManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_NE(manager, node->AnimationManager());
    int managers = 0;
    for (int i = 0; i < copy->ComponentCount(); ++i)
        managers += dynamic_cast<TKorvaneAnimationManager*>(copy->Components(i)) != nullptr;
    EXPECT_EQ(managers, 1);
    ASSERT_EQ(manager->Animations().size(), 2u);
    TKorvaneAnimation* walk = manager->GetAnimation("walk");
    ASSERT_NE(walk, nullptr);
    EXPECT_NE(walk, node->AnimationManager()->GetAnimation("walk"));
    EXPECT_EQ(walk->Manager(), manager);
    EXPECT_EQ(walk->FrameCount(), 90);
    EXPECT_TRUE(manager->GetAnimation("run")->UseTransform());
    // The source's clip was playing: so is the copy's.
    EXPECT_EQ(manager->CurrentClip(), walk);
    EXPECT_TRUE(walk->IsRunning());

    // Each clip moves its own model's node.
    auto* mine = dynamic_cast<TKorvaneControl*>(copy->FindControlByDeepSearch("a"));
    auto* theirs = dynamic_cast<TKorvaneControl*>(node->FindControlByDeepSearch("a"));
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(mine, theirs);
    node->AnimationManager()->GetAnimation("walk")->Stop();
    theirs->Position().SetPoint({9, 9, 9});
    for (int frame = 0; frame < 45; ++frame) {
        clock.Advance(TClock::TicksPerSecond / 60);
        TAnimator::Step();
    }
    EXPECT_NEAR(mine->Position().Point().X, 2, 1e-3);
    EXPECT_NEAR(mine->Position().Point().Y, 4, 1e-3);
    EXPECT_EQ(theirs->Position().Point(), TPoint3D(9, 9, 9));

    // The source goes first; the copy still holds the definition, then frees it
    // (the leak checker and the address checker see the rest).
    node.reset();
    EXPECT_EQ(copy->ModelDef()->Id(), "robot");
    copy.reset();
}

TEST(Model, TheWireframeMaterialAndThePackageSettingsGoThroughTheDefinition)
{
    Owned<TComponent> form(new TComponent(nullptr));
    auto* source = new TKorvaneModel(form.get());
    // Yellow from the start, kept by a clear.
    EXPECT_EQ(source->WireframeColor(), 0xFFFFFF00u);
    source->Clear();
    ASSERT_NE(dynamic_cast<TColorMaterialSource*>(source->WireframeMaterial()), nullptr);
    source->SetWireframe(true);
    source->SetWireframeColor(0xFF3366CC);
    // Without a manager the names are only taken.
    source->SetPackageName("Robots");
    source->SetSource("robot.kvr");
    EXPECT_EQ(source->Def(), nullptr);

    Owned<TModelDef> def(new TModelDef());
    source->StoreToDefinition(def.get());
    TProperties& keys = def->Properties();
    TValue v;
    ASSERT_TRUE(keys.TryGetValue("WireframeMaterial", v));
    EXPECT_EQ(v.AsString(), "Color");
    ASSERT_TRUE(keys.TryGetValue("WireframeColor", v));
    EXPECT_EQ(v.AsType<TAlphaColorF>().ToAlphaColor(), 0xFF3366CCu);
    ASSERT_TRUE(keys.TryGetValue("PackageName", v));
    EXPECT_EQ(v.AsString(), "Robots");
    ASSERT_TRUE(keys.TryGetValue("Source", v));
    EXPECT_EQ(v.AsString(), "robot.kvr");
    EXPECT_FALSE(keys.TryGetValue("AssetsManager", v)) << "no manager, no key";

    struct TCase {
        const char* Name;
        bool Wireframe;
        const char* Kind;
        bool Colour, Standard;
    };
    const TCase cases[] = {
        {"colour material", true, "Color", true, false},
        {"default material source", true, "Default", false, true},
        {"unknown kind: none", true, "Shiny", false, false},
        {"no wireframe: none", false, "Color", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        keys.AddOrSetValue("Wireframe", TValue::From(c.Wireframe));
        keys.AddOrSetValue("WireframeMaterial", TValue::From(std::string(c.Kind)));
        auto* read = new TKorvaneModel(form.get());
        read->LoadPropertiesFromDefinition(def.get());
        EXPECT_EQ(read->Wireframe(), c.Wireframe);
        EXPECT_EQ(read->PackageName(), "Robots");
        EXPECT_EQ(read->Source(), "robot.kvr");
        EXPECT_EQ(dynamic_cast<TColorMaterialSource*>(read->WireframeMaterial()) != nullptr, c.Colour);
        auto* standard = dynamic_cast<TKorvaneDefaultMaterialSource*>(read->WireframeMaterial());
        EXPECT_EQ(standard != nullptr, c.Standard);
        if (c.Colour || c.Standard) {
            EXPECT_EQ(read->WireframeColor(), 0xFF3366CCu);
        }
        if (c.Standard) {
            EXPECT_EQ(standard->Owner(), read) << "goes with the node";
            Owned<TModelDef> again(new TModelDef());
            read->StoreToDefinition(again.get());
            ASSERT_TRUE(again->Properties().TryGetValue("WireframeMaterial", v));
            EXPECT_EQ(v.AsString(), "Default");
            ASSERT_TRUE(again->Properties().TryGetValue("WireframeColor", v));
            EXPECT_EQ(v.AsType<TAlphaColorF>().ToAlphaColor(), 0xFF3366CCu);
        }
        if (!c.Colour && !c.Standard) {
            EXPECT_EQ(read->WireframeMaterial(), nullptr);
        }
    }
}

} // namespace
} // namespace korvane
