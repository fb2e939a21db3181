/*
 * Tests the model definition: its fresh state and JSON layout, URL-encoded file names, reading
 * armatures and controllers with their references, lookups by id across the model's lists,
 * animation baking through an installable caching factory, texture-asset registration and
 * bitmap-cache exchange, normals, size accounting, failures while reading, and lifetime rules when
 * a worker bakes or queues main-thread work. Most tests read JSON text through ReadModel and
 * compare written text or looked-up pointers. Baking tests swap the process-wide
 * TModelDef::AnimationCachingFactory for test doubles and put the saved factory back afterwards.
 * CompleteModelJSON is shared by several tests so that one text exercises every cross-reference a
 * model can hold.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Korvane.DefTypes.Model.h"
#include "LogCapture.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"
#include "TextureAssetDouble.h"

using namespace korvane;
using korvane::test::MessageOf;

namespace {

// Parses model text into an owned JSON object that callers dereference directly.
std::unique_ptr<TJSONObject> ModelObj(std::string_view text) { return TJSONObject::ParseJSONObject(text); }

// Any exception thrown by FromJSON passes through to the caller, which lets tests check failure
// messages through this helper.
TOwned<TModelDef> ReadModel(std::string_view AText)
{
    auto model = MakeOwned<TModelDef>();
    model->FromJSON(*ModelObj(AText));
    return model;
}

// Collects pair names in the object's order, so tests can compare key order without looking at
// values.
std::vector<std::string> KeysOf(const TJSONObject& AObject)
{
    std::vector<std::string> keys;
    for (const TJSONPair& pair : AObject) keys.emplace_back(pair.Name());
    return keys;
}

// A model with everything a model file holds. Meshes name materials that
// come later in the text; the layered material holds two layers; the camera
// belongs to a joint of the armature read after the cameras; the skin's controller is named by the
// armature before the controllers are read; two animations move a joint and
// a mesh.
constexpr const char* CompleteModelJSON = R"({"Type": "Korvane.DefTypes.TModelDef", "Id": "Robot",
  "Filename": "C%3A%5Cmodels%5Crobot+one.kvr",
  "Children": [
    {"Type": "Korvane.DefTypes.TMeshDef", "Id": "Body", "Material": "Layered",
     "VertexFormat": "Vertex", "VertexCount": 3, "VerticesDataType": "Values",
     "Vertices": {"Positions": [0, 0, 0, 1, 0, 0, 0, 1, 0]},
     "IndexFormat": 1, "IndexCount": 3, "IndicesDataType": "Values", "Indices": [0, 1, 2],
     "Meshes": [{"Type": "Korvane.DefTypes.TMeshDef", "Id": "Visor", "Material": "Glass"}]},
    {"Type": "Korvane.DefTypes.TMeshDef", "Id": "Arm", "Material": "Steel"},
    {"Type": "Korvane.DefTypes.TTransformDef", "Id": "Mount"}],
  "Behaviours": [{"Type": "TMaterialBehaviourDef", "Id": "Glow1", "PrefabClass": "TGlowPrefab",
                  "Properties": [{"Name": "Speed", "Value": 2}]}],
  "Materials": [
    {"Type": "Korvane.Material.Layered", "Id": "Layered", "Kind": 7, "Materials": [
      {"Type": "Korvane.Material.Default", "Id": "Rust", "Kind": 0, "Diffuse": "1 0.5 0 1"},
      {"Type": "Korvane.Material.Default", "Id": "Paint", "Kind": 2}]},
    {"Type": "Korvane.Material.Default", "Id": "Steel", "Kind": 3,
     "BehaviourRefs": [{"Type": "Korvane.DefTypes.TBehaviourRefDef", "Id": "Glow1", "Name": "Glow"}],
     "Textures": [{"Type": "Korvane.DefTypes.TTextureDef", "Id": "T1", "Channel": 0,
       "Asset": {"Type": "Tests.TTextureAssetDouble",
                 "Id": "{9A1D1E5B-0C1F-4D7A-8E55-2B3C4D5E6F70}", "Version": "1.3",
                 "Filename": "steel.png", "Extension": ".png", "OriginalFilename": "steel.png"}}]},
    {"Type": "Korvane.Material.Default", "Id": "Glass", "Kind": 0, "UseOpacity": true, "Opacity": 0.25,
     "Textures": [{"Type": "Korvane.DefTypes.TTextureDef", "Id": "T2", "Channel": 0,
       "Asset": {"Type": "Tests.TTextureAssetDouble",
                 "Id": "{9A1D1E5B-0C1F-4D7A-8E55-2B3C4D5E6F71}", "Version": "1.3",
                 "Filename": "steel.png", "Extension": ".png", "OriginalFilename": "steel.png"}}]}],
  "Lights": [{"Type": "Korvane.DefTypes.TLightDef", "Id": "Lamp", "Owner": "Eye", "LightType": "Spot",
              "Intensity": 40}],
  "Cameras": [{"Type": "Korvane.DefTypes.TCameraDef", "Id": "Eye", "Owner": "Head", "Type": "Perspective",
               "FOV": 60}],
  "Armatures": [{"Type": "Korvane.DefTypes.TArmatureDef", "Id": "Rig",
    "Root": {"Type": "Korvane.DefTypes.TJointDef", "Id": "Hips",
      "Joints": [{"Id": "Spine", "Joints": [{"Id": "Head"}]}, {"Id": "Leg"}]},
    "Controllers": ["Skin1"]}],
  "Controllers": [{"Type": "Korvane.DefTypes.TControllerDef", "Id": "Skin1", "Target": "Body",
    "Skin": {"Id": "BodySkin",
      "LinkedJoints": [{"Joint": "Hips", "Weights": "0.75 1", "Indices": "0 1"},
                       {"Joint": "Head", "Weights": "0.25", "Indices": "2"}],
      "Skeletons": ["Hips"], "BindPoses": ["1 0 0 0 0 1 0 0 0 0 1 0 0 1 0 1", ""]}}],
  "Animations": [
    {"Type": "Korvane.DefTypes.TAnimationDef", "Id": "Nod", "Stages": [
      {"Id": "HeadStage", "Reference": "Head", "Interpolators": [
        {"Type": "Korvane.DefTypes.TPoint3DInterpolatorDef", "Id": "Move", "Path": "Position.Point", "Duration": 1,
         "Keys": [{"Key": 0, "Interpolation": 0, "Value": "0 0 0"}, {"Key": 1, "Interpolation": 1, "Value": "0 1 0"}]}]}]},
    {"Type": "Korvane.DefTypes.TAnimationDef", "Id": "Wave", "Stages": [
      {"Id": "ArmStage", "Reference": "Arm", "Interpolators": [
        {"Type": "TTransformationInterpolatorDef", "Id": "Whole", "Path": "",
         "Keys": [{"Key": 0.5, "Interpolation": 1, "Value": "1 0 0 0 0 1 0 0 0 0 1 0 3 0 0 1"}]}]}]}],
  "MetaData": {"Type": "Korvane.DefTypes.TModelMetaDef", "Id": "", "Title": "Robot", "Polygons": 1200}})";

// The tree search is called with its throwing flag set; the result is the material the mesh's
// material link points at, or null when the node is not a mesh or has no material link.
TMaterialDef* MaterialOf(TModelDef& AModel, const std::string& AMesh)
{
    auto* mesh = dynamic_cast<TMeshDef*>(AModel.FindChildById(AMesh, true));
    return mesh && mesh->Material() ? mesh->Material()->Reference() : nullptr;
}

} // namespace

TEST(ModelDef, NewModelHasItsIdMetadataAndOnlyTheListsItStartsWith)
{
    auto model = MakeOwned<TModelDef>();
    auto other = MakeOwned<TModelDef>();
    const std::string& id = model->Id();
    // The id must be "Model_" followed by at least one character, all of them digits.
    EXPECT_TRUE(id.size() > 6 && id.rfind("Model_", 0) == 0 &&
                id.find_first_not_of("0123456789", 6) == std::string::npos)
        << id;
    EXPECT_NE(model->Id(), other->Id()) << "unique among live models";
    EXPECT_TRUE(model->Materials().empty());
    EXPECT_TRUE(model->Behaviours().empty());
    ASSERT_NE(model->MetaData(), nullptr);
    ASSERT_NE(model->TextureAssets(), nullptr);
    // These five lists stay null until something creates them, unlike Materials and Behaviours,
    // which start as empty lists.
    EXPECT_EQ(model->Lights(), nullptr);
    EXPECT_EQ(model->Cameras(), nullptr);
    EXPECT_EQ(model->Armatures(), nullptr);
    EXPECT_EQ(model->Controllers(), nullptr);
    EXPECT_EQ(model->Animations(), nullptr);

    // The mesh part's pairs, then the model's own.
    auto json = model->ToJSON();
    // The expected keys are those an empty TMeshDef writes, in its order, followed by the model's
    // four keys, so the model appends its pairs after the mesh part.
    std::vector<std::string> expected = KeysOf(*MakeOwned<TMeshDef>(nullptr)->ToJSON());
    for (const char* key : {"Filename", "Behaviours", "Materials", "MetaData"}) expected.push_back(key);
    EXPECT_EQ(KeysOf(*json), expected);
    EXPECT_EQ(json->GetValue("Type")->Value(), "Korvane.DefTypes.TModelDef");
    EXPECT_EQ(json->GetValue("Filename")->Value(), "");
    EXPECT_EQ(json->GetValue("Behaviours")->ToJSON(), "[]");
    EXPECT_EQ(json->GetValue("Materials")->ToJSON(), "[]");

    // A list that comes into being is written.
    model->AddEmptyAnimation("Idle");
    // AddEmptyAnimation creates the animation list, so Animations is written now while the
    // still-null Lights is not.
    EXPECT_NE(model->ToJSON()->GetValue("Animations"), nullptr);
    EXPECT_EQ(model->ToJSON()->GetValue("Lights"), nullptr);
}

TEST(ModelDef, FilenameIsURLEncodedInJSON)
{
    struct Case {
        std::string name, encoded;
    };
    // Space becomes '+', ':' and '\\' are percent-encoded, the punctuation in the second row is
    // left as is, each UTF-8 byte is encoded on its own, '/', '+' and '%' are encoded, and an
    // empty name stays empty; reading decodes each back exactly.
    const Case cases[] = {
        {"C:\\my model.kvr", "C%3A%5Cmy+model.kvr"},
        {"a@b!$'()*-._Z9", "a@b!$'()*-._Z9"},
        {"d/\xC3\xA4+%.kvr", "d%2F%C3%A4%2B%25.kvr"},
        {"", ""},
    };
    for (const Case& c : cases) {
        auto model = MakeOwned<TModelDef>();
        model->SetFilename(c.name);
        auto json = model->ToJSON();
        EXPECT_EQ(json->GetValue("Filename")->Value(), c.encoded) << c.name;
        auto back = MakeOwned<TModelDef>();
        back->FromJSON(*json);
        EXPECT_EQ(back->Filename(), c.name);
    }
    // "%4" is an escape with a single hex digit; reading it throws EConvertError.
    EXPECT_THROW(ReadModel(R"({"Filename": "bad%4"})"), EConvertError);
}

TEST(ModelDef, ArmaturesAreReadFromHumanoidsOnlyWithoutArmatures)
{
    struct Case {
        const char* json;
        std::vector<std::string> ids;
    };
    // Humanoids are read only when Armatures is missing or not an array (the third row has an
    // object there); an empty Armatures array still blocks them and gives no armatures.
    const Case cases[] = {
        {R"({"Humanoids": [{"Id": "H1"}, {"Id": "H2"}]})", {"H1", "H2"}},
        {R"({"Armatures": [{"Id": "A"}], "Humanoids": [{"Id": "H"}]})", {"A"}},
        {R"({"Armatures": {"Id": "A"}, "Humanoids": [{"Id": "H"}]})", {"H"}},
        {R"({"Armatures": []})", {}},
    };
    for (const Case& c : cases) {
        auto model = ReadModel(c.json);
        std::vector<std::string> ids;
        // Armatures() may be null when nothing was read, so it is checked before iterating.
        if (model->Armatures())
            for (const auto& armature : *model->Armatures()) ids.push_back(armature->Id());
        EXPECT_EQ(ids, c.ids) << c.json;
        // Humanoids() and Armatures() return the same pointer whichever key the armatures came
        // from.
        EXPECT_EQ(model->Humanoids(), model->Armatures());
        auto written = model->ToJSON();
        EXPECT_EQ(written->GetValue("Humanoids"), nullptr) << "never written";
    }
}

TEST(ModelDef, ControllersFindTheirTargetInTheTree)
{
    constexpr const char* tree = R"("Children": [{"Type": "Korvane.DefTypes.TTransformDef", "Id": "Node",
        "Children": [{"Type": "Korvane.DefTypes.TMeshDef", "Id": "Deep"}]}])";
    struct Case {
        std::string controller, target, error;
    };
    // A non-empty Target wins; an empty or missing Target falls back to Mesh, which may carry '#'
    // and another case; with neither set reading throws "mesh id not set", and a Target naming no
    // node throws the tree lookup's message.
    const Case cases[] = {
        {R"({"Id": "C", "Target": "", "Mesh": "Deep"})", "Deep", ""},
        {R"({"Id": "C", "Mesh": "#deep"})", "Deep", ""},
        {R"({"Id": "C", "Target": "Node", "Mesh": "Deep"})", "Node", ""},
        {R"({"Id": "C", "Target": "", "Mesh": ""})", "", "failed to load controller C - mesh id not set"},
        {R"({"Id": "C"})", "", "failed to load controller C - mesh id not set"},
        {R"({"Id": "C", "Target": "Missing"})", "", "transform with id \"Missing\" not found"},
    };
    for (const Case& c : cases) {
        const std::string json = "{" + std::string(tree) + R"(, "Controllers": [)" + c.controller + "]}";
        auto model = MakeOwned<TModelDef>();
        if (!c.error.empty()) {
            EXPECT_EQ(MessageOf([&] { model->FromJSON(*ModelObj(json)); }), c.error) << c.controller;
            continue;
        }
        model->FromJSON(*ModelObj(json));
        ASSERT_NE(model->Controllers(), nullptr);
        const TControllerDef& controller = *(*model->Controllers())[0];
        EXPECT_EQ(controller.Target(), model->FindChildById(c.target, true)) << c.controller;
        // Index is the controller's position in the model's Controllers list, 0 for the only one
        // here.
        EXPECT_EQ(controller.Index(), 0);
    }
}

TEST(ModelDef, ControllerReferencesResolveLikeTheLookupsTheyStandFor)
{
    // Two nodes named Twin: the controller gets the one the tree search gives;
    // the armature names its controller with "#" and another case.
    auto model = ReadModel(R"({"Children": [{"Type": "Korvane.DefTypes.TTransformDef", "Id": "Twin",
          "Children": [{"Type": "Korvane.DefTypes.TMeshDef", "Id": "twin"}]}],
        "Armatures": [{"Id": "Rig", "Controllers": ["#SKIN1", "Skin2"]}],
        "Controllers": [{"Id": "Skin1", "Target": "TWIN"}, {"Id": "Skin2", "Target": "#twin"}]})");
    const auto& controllers = *model->Controllers();
    // Each target equals what the non-throwing tree search returns for the very same text, so the
    // controller follows that search's rules for case and '#'.
    EXPECT_EQ(controllers[0]->Target(), model->FindChildById("TWIN", false));
    EXPECT_EQ(controllers[1]->Target(), model->FindChildById("#twin", false));
    // The armature's controller names resolve in the order given, "#SKIN1" reaching Skin1 despite
    // the prefix and case.
    EXPECT_EQ(model->FindArmatureById("Rig")->Controllers(),
              (std::vector<TControllerDef*>{controllers[0].get(), controllers[1].get()}));
}

TEST(ModelDef, ControllerLookups)
{
    auto model = ReadModel(R"({"Children": [{"Type": "Korvane.DefTypes.TMeshDef", "Id": "A"},
                                             {"Type": "Korvane.DefTypes.TMeshDef", "Id": "B"}],
                               "Controllers": [{"Id": "skin1", "Target": "A"}, {"Id": "Skin2", "Target": "A"}]})");
    TControllerDef* first = (*model->Controllers())[0].get();
    EXPECT_EQ((*model->Controllers())[1]->Index(), 1);
    struct Case {
        const char* name;
        TControllerDef* found;
    };
    // Matching ignores case and strips a single leading '#'; "##skin1" keeps one '#' and so finds
    // nothing, and an empty name finds nothing.
    const Case cases[] = {{"#Skin1", first}, {"SKIN1", first}, {"skin1", first}, {"##skin1", nullptr}, {"", nullptr}};
    for (const Case& c : cases) EXPECT_EQ(model->FindControllerById(c.name, false), c.found) << c.name;
    // With the throwing flag set, a miss throws with the id quoted in the message.
    EXPECT_EQ(MessageOf([&] { model->FindControllerById("Nope", true); }), "controller with id \"Nope\" not found");

    TTransformDef* a = model->FindChildById("A", true);
    TTransformDef* b = model->FindChildById("B", true);
    // Both controllers target A; the lookup by transform returns the first one in list order.
    EXPECT_EQ(model->FindControllerByTransform(a, true), first);
    EXPECT_EQ(model->FindControllerByTransform(b, false), nullptr);
    // In a model that has controllers, the miss message says "mesh"; the model without controllers
    // below reports "transform" instead.
    EXPECT_EQ(MessageOf([&] { model->FindControllerByTransform(b, true); }), "controller for mesh \"B\" not found");
    auto bare = ReadModel(R"({"Children": [{"Type": "Korvane.DefTypes.TMeshDef", "Id": "B"}]})");
    EXPECT_EQ(MessageOf([&] { bare->FindControllerByTransform(bare->FindChildById("B", true), true); }),
              "controller for transform \"B\" not found");
    // The message repeats the id as given, '#' included.
    EXPECT_EQ(MessageOf([&] { bare->FindControllerById("#Skin1", true); }), "controller with id \"#Skin1\" not found");
}

TEST(ModelDef, FindDefByIdSearchesInItsOrder)
{
    // "Shared" is a mesh and a light; "Lamp" a light and a camera; "Clip" an
    // animation and a controller; "Rig" a controller and an armature.
    auto model = ReadModel(R"({"Id": "M",
        "Children": [{"Type": "Korvane.DefTypes.TMeshDef", "Id": "Shared"},
                     {"Type": "Korvane.DefTypes.TMeshDef", "Id": "Body"}],
        "Lights": [{"Id": "Shared"}, {"Id": "Lamp"}],
        "Cameras": [{"Id": "Lamp"}, {"Id": "Cam"}],
        "Armatures": [{"Id": "Rig", "Root": {"Id": "Hips", "Joints": [{"Id": "Knee"}]}}],
        "Controllers": [{"Id": "Clip", "Target": "Body"}, {"Id": "Rig", "Target": "Body"}],
        "Animations": [{"Id": "Clip"}]})");
    struct Case {
        const char* id;
        TCustomDef* found;
    };
    // Shows the search order through the cases: the model's own Id, then the tree ("#shared"
    // resolves there), then lights before cameras, animations before controllers, and controllers
    // before armatures, with joints also found; "m" finds nothing, so the model's own Id is
    // compared with case.
    const Case cases[] = {
        {"M", model.get()},
        {"Shared", model->FindChildById("Shared", true)},
        {"#shared", model->FindChildById("Shared", true)},
        {"Lamp", model->FindLightById("Lamp")},
        {"Cam", model->FindCameraById("Cam")},
        {"Clip", model->FindAnimationById("Clip")},
        {"Rig", (*model->Controllers())[1].get()},
        {"Knee", model->FindJointById("Knee")},
        {"Hips", model->FindJointById("Hips")},
        {"Nothing", nullptr},
        {"m", nullptr},
    };
    for (const Case& c : cases) {
        // Makes sure every expected pointer except the two misses is non-null, so no row can pass
        // by comparing two nulls.
        EXPECT_NE(std::string(c.id) == "Nothing" || std::string(c.id) == "m", c.found != nullptr) << c.id;
        EXPECT_EQ(model->FindDefById(c.id), c.found) << c.id;
    }
    EXPECT_EQ(model->FindArmatureById("Rig"), (*model->Armatures())[0].get());
    EXPECT_EQ(model->FindArmatureById(""), nullptr);
    // GetArmatureBySkeleton finds the armature holding a joint below its root; a null joint gives
    // null.
    EXPECT_EQ(model->GetArmatureBySkeleton(model->FindJointById("Knee")), model->FindArmatureById("Rig"));
    EXPECT_EQ(model->GetArmatureBySkeleton(nullptr), nullptr);
    EXPECT_EQ(model->GetLight(1), model->FindLightById("Lamp"));
    // The model has two cameras, so -1 and 2 are both out of range and give null rather than
    // throwing.
    for (int index : {-1, 2}) EXPECT_EQ(model->GetCamera(index), nullptr) << index;
}

namespace {

// A baking double: records the animations it executes and advances the
// installed clock by 250 ms for each, so the logged time is known.
struct BakeRecord {
    // Ids of the animations Execute was called for, in call order, including one that then throws.
    std::vector<std::string> Executed;
    // Made and Freed count the caching objects created and destroyed, so tests can check that each
    // run frees its object.
    int Made = 0;
    int Freed = 0;
    // The component and flags from the latest factory call.
    TComponent* Component = nullptr;
    TAnimationCachingFlags Flags;
    // Execute throws when it reaches the animation with this id.
    std::string FailOn;
};

class TModelRecordingCaching : public TAnimationCaching {
public:
    TModelRecordingCaching(BakeRecord& ARecord, TManualClock* AClock, TAnimationCachingFlags AFlags)
        : FRecord(ARecord), FClock(AClock), FFlags(AFlags)
    {
        ++FRecord.Made;
    }
    ~TModelRecordingCaching() override { ++FRecord.Freed; }
    TAnimationCachingFlags Flags() const override { return FFlags; }
    // The id is recorded before the failure check, so the animation that throws appears in
    // Executed; FinalizeCaching leaves it Ready, and 250 ms per animation makes the logged time
    // 250 × the number baked.
    void Execute(TAnimationDef* AAnimDef) override
    {
        FRecord.Executed.push_back(AAnimDef->Id());
        if (AAnimDef->Id() == FRecord.FailOn) throw Exception("bake failed");
        AAnimDef->FinalizeCaching();
        if (FClock) FClock->AdvanceMilliseconds(250);
    }

private:
    BakeRecord& FRecord;
    TManualClock* FClock;
    TAnimationCachingFlags FFlags;
};

class ModelBaking : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory is process-wide, so it is saved here and put back in TearDown.
        FSaved = TModelDef::AnimationCachingFactory();
        // Each factory call records its arguments and returns a new recording double sharing
        // Record and the manual clock.
        TModelDef::AnimationCachingFactory() = [this](TModelDef*, TAnimationCachingFlags AFlags, TComponent* AModel) {
            Record.Component = AModel;
            Record.Flags = AFlags;
            return TOwned<TAnimationCaching>(new TModelRecordingCaching(Record, &Clock, AFlags));
        };
        // Three empty animations, in this list order: Walk, Run, Jump.
        for (const char* id : {"Walk", "Run", "Jump"}) Model->AddEmptyAnimation(id);
    }
    void TearDown() override { TModelDef::AnimationCachingFactory() = FSaved; }

    // "Ready" or "None" per animation in list order, for comparing all states in one check.
    std::vector<std::string> States() const
    {
        std::vector<std::string> states;
        for (const auto& animation : *Model->Animations())
            states.push_back(animation->BufferingState() == TAnimationBufferingState::Ready ? "Ready" : "None");
        return states;
    }

    // Members are destroyed in reverse order, so Model goes before ClockScope and Clock while the
    // manual clock is still installed; ClockScope takes Clock's address, so Clock must be declared
    // first.
    TManualClock Clock{1'000'000};
    TDefaultClockScope ClockScope{&Clock};
    BakeRecord Record;
    TOwned<TModelDef> Model = MakeOwned<TModelDef>();
    TAnimationCachingFactory FSaved;
};

} // namespace

TEST_F(ModelBaking, CachesTheSelectedAnimationsThatAreNotBakedYet)
{
    constexpr TAnimationCachingFlags flags{TAnimationCachingFlag::Compressed};
    struct Case {
        std::vector<TValue> selected;
        std::vector<std::string> executed;
        std::string log;
    };
    // Each row runs on the state the rows before left.
    const Case cases[] = {
        {{TValue::From(std::string("Run"))}, {"Run"}, "Caching 1 animations: elapsed time 250.00 ms"},
        {{TValue::From(7), TValue::From(std::string("walk"))}, {}, "Caching 0 animations: elapsed time 0.00 ms"},
        {{}, {"Walk", "Jump"}, "Caching 2 animations: elapsed time 500.00 ms"},
        {{}, {}, "Caching 0 animations: elapsed time 0.00 ms"},
    };
    for (const Case& c : cases) {
        Record.Executed.clear();
        test::LogCapture log;
        Model->CacheAnimations(c.selected, flags, nullptr);
        EXPECT_EQ(Record.Executed, c.executed) << c.log;
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.log});
        // Made equals Freed after every run, so each caching object is destroyed before
        // CacheAnimations returns.
        EXPECT_EQ(Record.Made, Record.Freed) << "the caching object goes after every run";
    }
    EXPECT_EQ(Record.Flags, flags);
    EXPECT_EQ(States(), (std::vector<std::string>{"Ready", "Ready", "Ready"}));
    // The flags given to CacheAnimations are stored on each baked animation.
    EXPECT_TRUE((*Model->Animations())[0]->CachingFlags().Contains(TAnimationCachingFlag::Compressed));
}

TEST_F(ModelBaking, ModelWithoutAnimationsLogsNothingAndAFailedBakeFreesTheCaching)
{
    // With no animations the factory is never called (Made stays 0) and no line is logged.
    auto empty = MakeOwned<TModelDef>();
    {
        test::LogCapture log;
        empty->CacheAnimations({}, {}, nullptr);
        EXPECT_TRUE(log.Lines().empty());
        EXPECT_EQ(Record.Made, 0);
    }
    Record.FailOn = "Run";
    test::LogCapture log;
    EXPECT_EQ(MessageOf([&] { Model->CacheAnimations({}, {}, nullptr); }), "bake failed");
    // Walk is baked, Run throws, and Jump is never reached; the one caching object is still freed
    // and the failed run logs nothing.
    EXPECT_EQ(Record.Executed, (std::vector<std::string>{"Walk", "Run"}));
    EXPECT_EQ(Record.Made, 1);
    EXPECT_EQ(Record.Freed, 1);
    EXPECT_TRUE(log.Lines().empty());

    // With no factory installed, CacheAnimations throws this message instead of baking.
    TModelDef::AnimationCachingFactory() = nullptr;
    EXPECT_EQ(MessageOf([&] { Model->CacheAnimations({}, {}, nullptr); }),
              "failed to cache model animations - no animation caching installed");
}

TEST(ModelDefAssets, RegistrationKeepsOneAssetPerFile)
{
    auto model = MakeOwned<TModelDef>();
    // An asset of that original file name and file name (by default its name part).
    const auto asset = [](const std::string& AOriginal, const std::string& AFilename, bool AStandalone = true) {
        auto* result = new test::TTextureAssetDouble();
        TJSONObject json;
        json.AddPair("Id", GUIDToString(CreateGUID()));
        json.AddPair("Filename", URLEncode(AFilename.empty() ? ExtractAssetFileName(AOriginal) : AFilename));
        json.AddPair("OriginalFilename", URLEncode(AOriginal));
        result->FromJSON(json);
        result->SetIsStandalone(AStandalone);
        return result;
    };
    test::TTextureAssetDouble* wood = asset("C:\\tex\\wood.png", "");
    model->RegisterTextureAsset(wood);
    // Registering the same pointer twice keeps one entry.
    model->RegisterTextureAsset(wood);
    EXPECT_EQ(model->TextureAssets()->size(), 1u) << "the same asset twice";
    TOwned<test::TTextureAssetDouble> sameName(asset("C:\\tex\\wood.png", "other.png"));
    EXPECT_TRUE(model->TextureAssetExists(sameName.get()));
    model->RegisterTextureAsset(sameName.get());
    // A different asset with the same original file name is not added.
    EXPECT_EQ(model->TextureAssets()->size(), 1u) << "another asset of the same original file name";
    TOwned<test::TTextureAssetDouble> sameFile(asset("D:\\elsewhere\\x.png", "wood.png"));
    // TextureAssetExists also matches by stored file name, not only by original path.
    EXPECT_TRUE(model->TextureAssetExists(sameFile.get())) << "the same file name";

    // Lookups normalise the paths and compare file-name parts.
    test::TTextureAssetDouble* stone = asset("C:/tex//stone.png", "");
    model->RegisterTextureAsset(stone);
    ASSERT_EQ(model->TextureAssets()->size(), 2u);
    struct Case {
        std::string original, filename;
        ITextureAsset* found;
    };
    // Each row probes with an unregistered asset; the expected result shows which pairs of
    // original path and stored file name reach a registered asset, the fifth row matching wood
    // through the name part of its stored file name.
    const Case cases[] = {
        {"C:\\tex\\stone.png", "", stone},
        {"C:\\\\tex\\\\stone.png", "zzz.png", stone},
        {"C:\\\\tex\\\\\\\\stone.png", "zzz.png", nullptr},
        {"Q:\\other\\stone.png", "", stone},
        {"Q:\\other\\wood.png", "D:\\maps\\wood.png", wood},
        {"Q:\\other\\brick.png", "", nullptr},
    };
    for (const Case& c : cases) {
        TOwned<test::TTextureAssetDouble> probe(asset(c.original, c.filename));
        EXPECT_EQ(model->TryGetTextureAsset(probe.get()), c.found) << c.original << " / " << c.filename;
    }
    TOwned<TObject> plain = MakeOwned<TObject>();
    // An object that is not a texture asset gives false and null rather than throwing.
    EXPECT_FALSE(model->TextureAssetExists(plain.get())) << "not a texture asset";
    EXPECT_EQ(model->TryGetTextureAsset(plain.get()), nullptr);
    // A registered asset looks up to itself.
    EXPECT_EQ(model->TryGetTextureAsset(wood), wood);

    // Only stand-alone assets are the model's to free (ASan checks both ways).
    TOwned<test::TTextureAssetDouble> lent(asset("C:\\lent.png", "", false));
    model->RegisterTextureAsset(lent.get());
    model->ClearTextureAssets();
    EXPECT_EQ(model->TextureAssets(), nullptr);
    // Reading the lent asset's name after ClearTextureAssets shows it is still alive; the list
    // itself is null again.
    EXPECT_EQ(lent->OriginalFilename(), "C:\\lent.png");
}

TEST(ModelDefAssets, TexturesOfOneFileShareOneAssetWhenRead)
{
    auto model = ReadModel(CompleteModelJSON);
    // Steel's and Glass's textures carry different asset ids but the same file, and reading keeps
    // one shared asset for both.
    ASSERT_EQ(model->TextureAssets()->size(), 1u);
    ITextureAsset* asset = (*model->TextureAssets())[0];
    EXPECT_EQ(asset->OriginalFilename(), "C:\\models\\steel.png") << "next to the model file";
    EXPECT_EQ(model->FindMaterialById("Steel")->GetTexture(TColorChannelDef::Diffuse)->AssetRef(), asset);
    EXPECT_EQ(model->FindMaterialById("Glass")->GetTexture(TColorChannelDef::Diffuse)->AssetRef(), asset);
}

// A texture asset's original file name is the model's key for it; its stored
// file name, a name safe to write a file under, drops everything up to the
// last colon. Written and read back, a name beside the model comes back
// exactly, colon and all, and keeps coming back the same.
TEST(ModelDefAssets, OriginalFileNamesRoundTripThroughTheModel)
{
    struct Case {
        std::string model, original, readBack, filename;
    };
    const Case cases[] = {
        {"C:\\models\\robot.kvr", "C:\\models\\steel.png", "C:\\models\\steel.png", "steel.png"},
        {"C:\\models\\robot.kvr", "C:\\models\\scan:01.png", "C:\\models\\scan:01.png", "01.png"},
        {"/data/robot.kvr", "/data/scan:01.png", "/data/scan:01.png", "01.png"},
        {"/data/robot.kvr", "/data/a:b:c.png", "/data/a:b:c.png", "c.png"},
        {"/data/robot.kvr", "/data/x:y.png", "/data/x:y.png", "y.png"}, // not a drive mark
        {"", "scan:01.png", "scan:01.png", "01.png"},
        {"", "C:wood.png", "wood.png", "wood.png"}, // a drive mark
        // From another folder the asset is found beside the model.
        {"C:\\models\\robot.kvr", "D:\\maps\\scan:01.png", "C:\\models\\scan:01.png", "01.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + " / " + c.original);
        // The text embeds the model file name and the asset names URL-encoded, with Filename
        // derived by ExtractAssetFileName, just as a written model holds them.
        const std::string text =
            R"({"Type": "Korvane.DefTypes.TModelDef", "Id": "Robot", "Filename": ")" + URLEncode(c.model) +
            R"(", "Materials": [{"Type": "Korvane.Material.Default", "Id": "Steel", "Kind": 0, "Textures": [)"
            R"({"Type": "Korvane.DefTypes.TTextureDef", "Id": "T1", "Channel": 0, "Asset": {)"
            R"("Type": "Tests.TTextureAssetDouble", "Id": "{9A1D1E5B-0C1F-4D7A-8E55-2B3C4D5E6F70}",)"
            R"( "Version": "1.3", "Filename": ")" +
            URLEncode(ExtractAssetFileName(c.original)) + R"(", "Extension": ".png", "OriginalFilename": ")" +
            URLEncode(c.original) + R"("}}]}]})";
        auto model = ReadModel(text);
        ASSERT_NE(model->TextureAssets(), nullptr);
        ASSERT_EQ(model->TextureAssets()->size(), 1u);
        const ITextureAsset* asset = (*model->TextureAssets())[0];
        EXPECT_EQ(asset->OriginalFilename(), c.readBack);
        EXPECT_EQ(asset->Filename(), c.filename);

        // Written and read back twice (the first reading adds tags to the
        // metadata only): the names stay, and so does the whole text.
        auto again = ReadModel(model->ToJSON()->ToJSON());
        ASSERT_EQ(again->TextureAssets()->size(), 1u);
        EXPECT_EQ((*again->TextureAssets())[0]->OriginalFilename(), c.readBack);
        EXPECT_EQ((*again->TextureAssets())[0]->Filename(), c.filename);
        const std::string written = again->ToJSON()->ToJSON();
        // The third read-and-write gives exactly the text of the second, so the model text is
        // stable after the first round.
        EXPECT_EQ(ReadModel(written)->ToJSON()->ToJSON(), written);
    }
}

TEST(ModelDefAssets, BitmapCacheExchange)
{
    auto model = MakeOwned<TModelDef>();
    TKorvaneBitmapCache cache(nullptr);
    // Null caches are accepted by both calls and change nothing.
    model->RequestBitmapCache(nullptr);
    model->ApplyBitmapCache(nullptr);

    // Two entries with bitmaps of their own, one that only borrows its bitmap.
    TBitmap borrowed(3, 3);
    // SetBitmap copies into a bitmap the entry owns, since picture is destroyed at the end of each
    // pass; the loop after it records those owned bitmap pointers.
    for (const char* name : {"a.png", "C:\\maps\\b.png"}) {
        TKorvaneBitmapCacheEntry* entry = cache.Add();
        entry->SetFilename(name);
        TBitmap picture(2, 1);
        entry->SetBitmap(&picture);
    }
    cache.Add()->SetBitmapReference("lent.png", &borrowed);
    std::vector<TBitmap*> bitmaps;
    for (int i = 0; i < cache.Count(); ++i) bitmaps.push_back(cache.Items(i)->Bitmap());

    // Each entry becomes one asset in cache order; afterwards every entry only refers to its
    // asset's bitmap, owning entries hand their bitmap pointer over, and the borrowed one is
    // copied.
    model->ApplyBitmapCache(&cache);
    ASSERT_EQ(model->TextureAssets()->size(), 3u);
    for (int i = 0; i < 3; ++i) {
        ITextureAsset* asset = (*model->TextureAssets())[size_t(i)];
        EXPECT_TRUE(cache.Items(i)->IsOnlyRef()) << i;
        EXPECT_EQ(asset->OriginalFilename(), cache.Items(i)->Filename());
        EXPECT_TRUE(asset->IsStandalone());
        EXPECT_TRUE(asset->Cached());
        EXPECT_NE(dynamic_cast<test::TTextureAssetDouble*>(asset->AsObject()), nullptr) << "made by the installed service";
        if (i < 2) EXPECT_EQ(asset->GetBitmap(), bitmaps[size_t(i)]) << "the entry's own bitmap is handed over";
        else EXPECT_TRUE(asset->GetBitmap() != &borrowed && asset->GetBitmap()->SharesImageWith(borrowed))
                 << "a borrowed bitmap is copied, not taken";
    }
    // The asset's stored file name is the name part of the entry's path.
    EXPECT_EQ((*model->TextureAssets())[1]->Filename(), "b.png");

    // Requesting gives one entry per asset, each lending the asset's bitmap.
    TKorvaneBitmapCache requested(nullptr);
    requested.Add()->SetFilename("stale.png");
    // Requesting first empties the cache ("stale.png" goes, leaving three entries), then adds one
    // lending entry per asset in asset order.
    model->RequestBitmapCache(&requested);
    ASSERT_EQ(requested.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        ITextureAsset* asset = (*model->TextureAssets())[size_t(i)];
        EXPECT_EQ(requested.Items(i)->Filename(), asset->OriginalFilename());
        EXPECT_EQ(requested.Items(i)->Bitmap(), asset->GetBitmap());
        EXPECT_TRUE(requested.Items(i)->IsOnlyRef());
    }
    // The entries of the first cache refer to bitmaps the model frees: they go first.
    cache.Clear();
    requested.Clear();
}

TEST(ModelDef, NormalsAreComputedForTheChildMeshesOnly)
{
    auto model = MakeOwned<TModelDef>();
    const T3DPolygon triangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const TPoint3D marker{9, 9, 9};
    // Adds a triangle in the z = 0 plane and overwrites its normals with the sentinel (9, 9, 9),
    // so untouched normals are easy to spot.
    const auto mark = [&](TMeshDef& AMesh) {
        AMesh.AddPolygon(triangle);
        for (int i = 0; i < 3; ++i) AMesh.VertexSource()->SetNormals(i, marker);
    };
    mark(*model);
    auto* child = new TMeshDef(model.get());
    model->AddMesh(child);
    mark(*child);
    auto* grandchild = new TMeshDef(child);
    child->AddMesh(grandchild);
    mark(*grandchild);

    using Op = std::function<void(TModelDef&)>;
    const std::pair<const char*, Op> ops[] = {
        {"smooth", [](TModelDef& M) { M.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmDefault, 0.001f); }},
        {"face", [](TModelDef& M) { M.CalcFaceNormals(true); }},
    };
    // Normals are reset to the sentinel before each operation, so the second is not judged on the
    // first's results; a triangle in z = 0 has normal ±Z, and fabs ignores the winding's sign.
    for (const auto& [name, op] : ops) {
        for (TMeshDef* mesh : {static_cast<TMeshDef*>(model.get()), child, grandchild})
            for (int i = 0; i < 3; ++i) mesh->VertexSource()->SetNormals(i, marker);
        op(*model);
        for (TMeshDef* mesh : {child, grandchild}) {
            const TPoint3D n = mesh->VertexSource()->Normals(0);
            EXPECT_NEAR(std::fabs(n.Z), 1.0f, 1e-5f) << name << " " << (mesh == child ? "child" : "grandchild");
        }
        EXPECT_EQ(model->VertexSource()->Normals(0), marker) << name << ": the model's own vertices stay";
    }
}

TEST(ModelDef, CompleteModelReadsWithEveryReferenceResolved)
{
    auto model = ReadModel(CompleteModelJSON);
    EXPECT_EQ(model->Id(), "Robot");
    EXPECT_EQ(model->Filename(), "C:\\models\\robot one.kvr");

    // Materials: the layered one with its layers, all in the table.
    ASSERT_EQ(model->Materials().size(), 5u);
    TMaterialDef* layered = model->FindMaterialById("Layered");
    ASSERT_NE(layered, nullptr);
    ASSERT_NE(layered->LayeredMaterials(), nullptr);
    ASSERT_EQ(layered->LayeredMaterials()->size(), 2u);
    EXPECT_EQ((*layered->LayeredMaterials())[0], model->FindMaterialById("Rust"));
    EXPECT_EQ((*layered->LayeredMaterials())[1], model->FindMaterialById("Paint"));
    EXPECT_EQ(MaterialOf(*model, "Body"), layered);
    EXPECT_EQ(MaterialOf(*model, "Visor"), model->FindMaterialById("Glass"));
    EXPECT_EQ(MaterialOf(*model, "Arm"), model->FindMaterialById("Steel"));
    ASSERT_NE(model->FindMaterialById("Steel")->BehaviourRefs(), nullptr);
    EXPECT_EQ((*model->FindMaterialById("Steel")->BehaviourRefs())[0]->Reference(), model->FindBehaviourById("Glow1"));
    EXPECT_EQ(model->FindBehaviourById("Glow1")->PrefabClass, "TGlowPrefab");

    // Lights and cameras with owners read after them.
    TLightDef* lamp = model->FindLightById("Lamp");
    TCameraDef* eye = model->FindCameraById("Eye");
    ASSERT_TRUE(lamp && eye);
    EXPECT_EQ(lamp->LightType, TLightType::Spot);
    EXPECT_EQ(lamp->GetOwnerRef(), model.get()) << "a light keeps the owner it was made with";
    // The camera's owner Head resolves although the armature holding it is read after the cameras.
    EXPECT_EQ(eye->GetOwnerRef(), model->FindJointById("Head"));
    EXPECT_EQ(eye->FOV, 60);

    // The rig, its skin and controller.
    TArmatureDef* rig = model->FindArmatureById("Rig");
    ASSERT_NE(rig, nullptr);
    TControllerDef* skin1 = model->FindControllerById("Skin1", true);
    // The armature lists Skin1 although controllers are read after armatures.
    EXPECT_EQ(rig->Controllers(), std::vector<TControllerDef*>{skin1});
    EXPECT_EQ(skin1->Target(), model->FindChildById("Body", true));
    ASSERT_NE(skin1->Skin(), nullptr);
    ASSERT_EQ(skin1->Skin()->LinkedJoints().size(), 2u);
    // The second linked joint resolves to the Head joint, which knows its armature.
    EXPECT_EQ(skin1->Skin()->LinkedJoints()[1]->Joint(), model->FindJointById("Head"));
    EXPECT_EQ(model->FindJointById("Head")->Armature(), rig);

    // The animations reach a joint and a mesh.
    ASSERT_EQ(model->Animations()->size(), 2u);
    // One animation stage reaches a joint, the other a mesh, and each animation points back at its
    // model.
    EXPECT_EQ(model->FindAnimationById("Nod")->Stages()[0]->Reference(), model->FindJointById("Head"));
    EXPECT_EQ(model->FindAnimationById("Wave")->Stages()[0]->Reference(), model->FindChildById("Arm", true));
    EXPECT_EQ(model->FindAnimationById("Nod")->Model(), model.get());

    EXPECT_EQ(model->MetaData()->Title(), "Robot");
    EXPECT_EQ(model->MetaData()->Polygons(), 1200);
    EXPECT_EQ(model->FindChildById("Body", true)->GetModel(), model.get());
}

TEST(ModelDef, CompleteModelWritesAndReadsBackEqual)
{
    auto model = ReadModel(CompleteModelJSON);
    const auto written = model->ToJSON();
    // Layers are written inside their layered material only.
    EXPECT_EQ(written->GetValue("Materials")->As<TJSONArray>().Count(), 3);
    auto back = MakeOwned<TModelDef>();
    back->FromJSON(*written);
    EXPECT_EQ(back->ToJSON()->ToJSON(), written->ToJSON());
    // GetSize matches too, so the read-back model holds the same accounted data.
    EXPECT_EQ(back->GetSize(), model->GetSize());
    EXPECT_EQ(MaterialOf(*back, "Body"), back->FindMaterialById("Layered"));

    // The same text read twice gives equal models.
    auto again = ReadModel(CompleteModelJSON);
    // Reading the same text twice gives identical output, so nothing in the written text depends
    // on read-time state such as a generated id.
    EXPECT_EQ(again->ToJSON()->ToJSON(), written->ToJSON());
}

TEST(ModelDef, SizeCountsMaterialsArmaturesControllersAndAnimationsOnly)
{
    auto model = MakeOwned<TModelDef>();
    model->SetId("M");
    // Baseline for a model whose Id is set to "M".
    const int64_t empty = model->GetSize();
    model->SetFilename("abcd");
    // The 4-character file name adds 8, two per character.
    EXPECT_EQ(model->GetSize(), empty + 8);
    new TLightDef(model.get());
    model->AddNewMaterialBehaviour();
    // Neither a new light nor a new behaviour changes the size.
    EXPECT_EQ(model->GetSize(), empty + 8) << "lights and behaviours are not counted";
    auto* material = new TMaterialDef(model.get(), "Mat");
    // A material named "Mat" adds 6 for its 3-character name plus the material's own size.
    EXPECT_EQ(model->GetSize(), empty + 8 + 6 + material->GetSize());
    TAnimationDef* animation = model->AddEmptyAnimation("A");
    // The first animation adds the size of the list that now holds it plus the animation's own
    // size.
    EXPECT_EQ(model->GetSize(),
              empty + 8 + 6 + material->GetSize() + int64_t(sizeof(std::vector<TOwned<TAnimationDef>>)) +
                  animation->GetSize());
}

TEST(ModelDef, ReadingFailuresReportAndKeepWhatWasRead)
{
    struct Case {
        const char* json;
        std::string error;
    };
    // Only TMaterialBehaviourDef behaviours are accepted, duplicate material ids fail with a list
    // error, an array item that is not an object fails conversion, and an unresolved stage or
    // armature controller reference names the missing id.
    const Case cases[] = {
        {R"({"Behaviours": [{"Type": "TOtherBehaviourDef"}]})",
         "reading model data failed - unsupported behaviour class \"TOtherBehaviourDef\" found"},
        {R"({"Materials": [{"Id": "A"}, {"Id": "A"}]})", "Duplicates not allowed"},
        {R"({"Lights": [3]})", "Conversion from TJSONNumber to TJSONObject is not supported"},
        {R"({"Animations": [{"Id": "A", "Stages": [{"Id": "S", "Reference": "Nowhere"}]}]})",
         "failed to load animation stage S - transform with id \"Nowhere\" not found"},
        {R"({"Armatures": [{"Id": "R", "Controllers": ["Missing"]}]})", "controller with id \"Missing\" not found"},
    };
    for (const Case& c : cases) {
        auto model = MakeOwned<TModelDef>();
        EXPECT_EQ(MessageOf([&] { model->FromJSON(*ModelObj(c.json)); }), c.error) << c.json;
    }
    // What was read before the failure stays; the model can read again.
    auto model = MakeOwned<TModelDef>();
    // Duplicate ids throw EListError, yet the first "A" stays in the model.
    EXPECT_THROW(model->FromJSON(*ModelObj(R"({"Materials": [{"Id": "A"}, {"Id": "A"}]})")), EListError);
    EXPECT_NE(model->FindMaterialById("A"), nullptr);
    // The same model reads again after the failure, and the new mesh links to the new material.
    model->FromJSON(*ModelObj(R"({"Materials": [{"Id": "B"}], "Children": [{"Id": "M", "Material": "B"}]})"));
    EXPECT_EQ(MaterialOf(*model, "M"), model->FindMaterialById("B"));
    // A material without an Id is in no table; the model still frees it.
    model->FromJSON(*ModelObj(R"({"Materials": [{"Kind": 1}]})"));
    // Two: A and B; reading adds to the earlier materials, and the id-less one is not in this
    // list.
    EXPECT_EQ(model->Materials().size(), 2u);
}

namespace {

// Bakes on a worker until the animation refuses further frames, telling the
// test once it has started.
class TEndlessCaching : public TAnimationCaching {
public:
    // Keeps the model so Execute can pass it to InitializeCaching.
    explicit TEndlessCaching(TModelDef* AModel) : FModel(AModel) {}
    // Set on destruction so the test thread can see when the model freed its caching object.
    ~TEndlessCaching() override { Freed.store(true); }
    TAnimationCachingFlags Flags() const override
    {
        return {TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition};
    }
    // Prepares and initialises caching for the model, then caches frames for the first mesh's
    // buffer until StartCaching returns null.
    void Execute(TAnimationDef* AAnimDef) override
    {
        AAnimDef->PrepareAnimationData();
        AAnimDef->InitializeCaching(FModel);
        TMeshDef* mesh = AAnimDef->Buffers()->begin()->first;
        // Buffers of three empty vertices and indices handed to each frame; their contents play no
        // part.
        TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex}, 3);
        TIndexBuffer indices(3, TIndexFormat::UInt16);
        // Set just before the loop, so the test frees the model only while frames are being
        // cached.
        Started.store(true);
        // Frames wrap around: without a cancel this bake never ends.
        while (TAnimationBuffer* buffer = AAnimDef->StartCaching(mesh)) {
            AAnimDef->CacheFrame(buffer, &vertices, &indices, Flags());
            // Once the animation reaches Cached, the frame count is set to zero and an empty frame
            // list is refilled to the full count, so the loop starts over instead of finishing.
            if (AAnimDef->BufferingState() == TAnimationBufferingState::Cached) buffer->SetFrameCount(0);
            if (buffer->Frames().empty()) buffer->SetFrameCount(AAnimDef->FrameCount());
            ++Frames;
        }
        // The model is being freed now: it waits for this bake, which needs
        // the main thread on its way out (as freeing GPU frames does).
        if (SynchronizeOnCancel) TThread::Synchronize([] { SynchronizedOn = std::this_thread::get_id(); });
        // Runs after the cancel too, so the animation is finalised before Execute returns.
        AAnimDef->FinalizeCaching();
    }

    // Shared between the test thread and the worker, and reset before each pass; SynchronizedOn is
    // written inside the synchronized call and read only after join.
    static inline std::atomic<bool> SynchronizeOnCancel{false};
    static inline std::thread::id SynchronizedOn;
    static inline std::atomic<bool> Started{false};
    static inline std::atomic<bool> Freed{false};
    static inline std::atomic<int> Frames{0};

private:
    TModelDef* FModel;
};

} // namespace

TEST(ModelDefLifetime, FreeingAModelWhileAWorkerBakesItWaitsForTheBakeToStop)
{
    TAnimationCachingFactory saved = TModelDef::AnimationCachingFactory();
    TModelDef::AnimationCachingFactory() = [](TModelDef* ADef, TAnimationCachingFlags, TComponent*) {
        return TOwned<TAnimationCaching>(new TEndlessCaching(ADef));
    };
    // Restores the factory and the flag on any exit, including an assertion that leaves the test
    // early.
    TScopeGuard restore([&] {
        TModelDef::AnimationCachingFactory() = saved;
        TEndlessCaching::SynchronizeOnCancel = false;
    });
    // One pass where the bake leaves on its own and one where it needs the main thread while the
    // model is being freed.
    for (const bool synchronizes : {false, true}) {
        SCOPED_TRACE(synchronizes ? "the bake calls the main thread once the model is being freed"
                                  : "the bake leaves on its own");
        TEndlessCaching::SynchronizeOnCancel = synchronizes;
        TEndlessCaching::SynchronizedOn = {};
        TEndlessCaching::Started = false;
        TEndlessCaching::Freed = false;
        TEndlessCaching::Frames = 0;
        auto model = ReadModel(CompleteModelJSON);
        test::LogCapture log;
        // CacheAnimations creates a TEndlessCaching through the installed factory and runs it on
        // this worker.
        std::thread worker([&] { model->CacheAnimations({}, {}, nullptr); });
        while (!TEndlessCaching::Started) std::this_thread::yield();
        EXPECT_FALSE(TEndlessCaching::Freed);
        // The free waits for the bake, serving what the bake posts to the main thread.
        model.reset();
        // The bake frees its caching object and logs before it leaves the model.
        EXPECT_TRUE(TEndlessCaching::Freed) << "the model waited for the bake to leave";
        // Exactly one log line, written by the caching run before the model's free returned.
        EXPECT_EQ(log.Lines().size(), 1u);
        worker.join();
        // At least one frame was cached, so the loop really ran.
        EXPECT_GT(TEndlessCaching::Frames.load(), 0);
        // Equals this thread's id only when Synchronize ran, which shows the model's free served
        // the bake's call on the main thread while waiting; otherwise it stays the default id.
        EXPECT_EQ(TEndlessCaching::SynchronizedOn,
                  synchronizes ? std::this_thread::get_id() : std::thread::id());
    }
}

TEST(ModelDefLifetime, QueuedWorkAndBakedFramesGoWithTheModel)
{
    // Meshes made static on a worker queue their builds for the main thread;
    // the bake's buffers hold frames of every mesh.
    TAnimationCachingFactory saved = TModelDef::AnimationCachingFactory();
    TModelDef::AnimationCachingFactory() = [](TModelDef* ADef, TAnimationCachingFlags, TComponent*) {
        // Caches exactly one frame for each mesh that has both a vertex and an index source, then
        // finalises.
        struct TOneFrame : TAnimationCaching {
            TModelDef* Model;
            explicit TOneFrame(TModelDef* AModel) : Model(AModel) {}
            TAnimationCachingFlags Flags() const override { return {TAnimationCachingFlag::Compressed}; }
            void Execute(TAnimationDef* AAnimDef) override
            {
                AAnimDef->PrepareAnimationData();
                AAnimDef->InitializeCaching(Model);
                for (const auto& [mesh, buffer] : *AAnimDef->Buffers())
                    if (mesh->VertexSource() && mesh->IndexSource())
                        AAnimDef->CacheFrame(buffer.get(), mesh->VertexSource(), mesh->IndexSource(), Flags());
                AAnimDef->FinalizeCaching();
            }
        };
        return TOwned<TAnimationCaching>(new TOneFrame(ADef));
    };
    auto model = ReadModel(CompleteModelJSON);
    // Joined before any check, so all baking is done and only the main-thread work it queued is
    // left.
    std::thread worker([&] { model->CacheAnimations({}, {}, nullptr); });
    worker.join();
    TAnimationDef* nod = model->FindAnimationById("Nod");
    auto* body = dynamic_cast<TMeshDef*>(model->FindChildById("Body", true));
    ASSERT_EQ(nod->BufferingState(), TAnimationBufferingState::Ready);
    // Body has both sources, so its buffer holds the one frame.
    EXPECT_EQ(nod->Buffers()->at(body)->BufferedFrames(), 1);
    // Buffers for the meshes under the model (and theirs), none for the model.
    EXPECT_FALSE(nod->Buffers()->count(model.get()));
    EXPECT_TRUE(nod->Buffers()->count(dynamic_cast<TMeshDef*>(model->FindChildById("Visor", true))));
    // Three: Body, Visor and Arm, the meshes under the model; the transform Mount gets none.
    EXPECT_EQ(nod->Buffers()->size(), 3u);
    EXPECT_TRUE(body->IsStatic());
    EXPECT_EQ(body->BufferObject(), nullptr) << "its build waits in the main-thread queue";
    // The model is freed with static builds still queued and baked frames held by its animations.
    model.reset();
    // The queued builds find their meshes gone (ASan watches the frames and meshes).
    int drained = 0;
    while (CheckSynchronize()) ++drained;
    // At least one queued call ran after the free, so the builds really were pending when the
    // model went.
    EXPECT_GT(drained, 0);
    TModelDef::AnimationCachingFactory() = saved;
}
