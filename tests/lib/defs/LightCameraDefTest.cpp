/*
 * Tests light and camera definitions. It covers the defaults a model applies when it reads them,
 * the text forms of light type and direction, JSON output that repeats "Owner" or "Type",
 * component names, owner resolution in a model's late pass, a whole-model round trip from a seed
 * file, and refusal of numbers past the float range. The helpers count or gather every pair of a
 * given name, because these JSON objects can hold one name more than once. Model tests use the
 * LightCameraModel fixture, and single definitions live in test::Owned holders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Korvane.DefTypes.Light.h"
#include "ModelStandIn.h"
#include "TestHelpers.h"

using namespace korvane;
using korvane::test::TTestModel;

namespace {

// Each call parses a fresh object from the text.
std::unique_ptr<TJSONObject> LightCameraObj(std::string_view text) { return TJSONObject::ParseJSONObject(text); }

// Adds the bool result, 0 or 1, for every pair whose name matches, so duplicates are counted.
int CountPairs(const TJSONObject& obj, const char* name)
{
    int count = 0;
    for (const TJSONPair& pair : obj) count += pair.Name() == name;
    return count;
}

// Collects the values of all pairs with the name, in the order they appear.
std::vector<std::string> ValuesOf(const TJSONObject& obj, const char* name)
{
    std::vector<std::string> values;
    for (const TJSONPair& pair : obj)
        if (pair.Name() == name) values.push_back(pair.JsonValue()->Value());
    return values;
}

class LightCameraModel : public test::ModelFixture {};

} // namespace

// Read through a model's Lights and Cameras arrays, each definition gets the model as owner plus
// the non-zero defaults checked below. Compare the children read later, which start from zeros.
TEST_F(LightCameraModel, ReadLightsAndCamerasJoinTheModel)
{
    auto model = MakeOwned<TTestModel>();
    model->Read(*LightCameraObj(R"({"Id": "Model_1", "Lights": [{"Type": "Korvane.DefTypes.TLightDef", "Id": "Sun"}],
                         "Cameras": [{"Type": "Korvane.DefTypes.TCameraDef", "Id": "Cam"}]})"));
    ASSERT_EQ(model->Lights.size(), 1u);
    ASSERT_EQ(model->Cameras.size(), 1u);
    const TLightDef& light = *model->Lights[0];
    EXPECT_EQ(light.Id(), "Sun");
    EXPECT_EQ(light.Owner(), model.get());
    EXPECT_EQ(light.GetModel(), model->AsModelDef());
    EXPECT_EQ(light.LightType, TLightType::Point);
    EXPECT_EQ(light.Direction, TPoint3D(0, 1, 0));
    EXPECT_EQ(light.Diffuse, TAlphaColorF(1, 1, 1, 1));
    EXPECT_EQ(light.Ambient, TAlphaColorF(0, 0, 0, 1));
    EXPECT_EQ(light.Intensity, 100);
    EXPECT_EQ(light.ConstantAttenuation, 1);
    EXPECT_EQ(light.ScatteringExposure, 0.0034f);
    EXPECT_EQ(light.ScatteringDensity, 0.84f);
    EXPECT_EQ(light.SpotCutOff, 180);
    const TCameraDef& camera = *model->Cameras[0];
    // The camera object has no "Owner" pair, so the model stays its owner.
    EXPECT_EQ(camera.Owner(), model.get()) << "no \"Owner\" read: the camera keeps its model";
    EXPECT_EQ(camera._Type, TCameraType::PerspectiveCamera);
    EXPECT_EQ(camera.FOV, 45);
    EXPECT_EQ(camera.AspectRatio, 1.777778f);
    EXPECT_EQ(camera.NearPlane, 1);
    EXPECT_EQ(camera.FarPlane, 1000);
}

// "Spot" matches, but "spot" does not. Like an absent type, it resets to Point rather than keeping
// the preset. Direction takes spaces or commas. Missing components become 0, a fourth is dropped,
// and an empty text gives (0,1,0).
TEST(LightDef, LightTypeAndDirectionTexts)
{
    struct Case {
        const char* Json;
        TLightType Type;
        TPoint3D Direction;
    };
    const Case cases[] = {
        {R"({"LightType": "Spot"})", TLightType::Spot, {0, 1, 0}},
        {R"({"LightType": "spot"})", TLightType::Point, {0, 1, 0}},
        {R"({"LightType": "Directional", "Direction": "1 2"})", TLightType::Directional, {1, 2, 0}},
        {R"({"Direction": "1,2,3"})", TLightType::Point, {1, 2, 3}},
        {R"({"Direction": "1 2 3 4"})", TLightType::Point, {1, 2, 3}},
        {R"({"Direction": ""})", TLightType::Point, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        test::Owned<TLightDef> light(new TLightDef(nullptr));
        // Preset to Directional, so every case expecting Point proves the read reset the field.
        light->LightType = TLightType::Directional;
        light->FromJSON(nullptr, *LightCameraObj(c.Json));
        EXPECT_EQ(light->LightType, c.Type) << c.Json;
        EXPECT_EQ(light->Direction, c.Direction) << c.Json;
    }
}

// A light writes "Owner" twice, both holding the parent's Id. It still writes two "Owner" pairs
// when it has no owner. A camera writes "Type" twice, the class name and then the projection name,
// and writes "Owner" as "null" and then "".
TEST(LightDef, JSONHoldsTwoOwnerPairsAndCamerasTwoTypePairs)
{
    TTransformDef parent(nullptr);
    parent.SetId("Arm");
    test::Owned<TLightDef> light(new TLightDef(&parent));
    light->Intensity = 0.35f;
    auto json = light->ToJSON();
    EXPECT_EQ(ValuesOf(*json, "Owner"), (std::vector<std::string>{"Arm", "Arm"}));
    // 0.35f is written widened to double, so the text is the float's stored value, not 0.35.
    EXPECT_EQ(json->GetValue("Intensity")->Value(), "0.349999994039536");
    EXPECT_EQ(CountPairs(*test::Owned<TLightDef>(new TLightDef(nullptr))->ToJSON(), "Owner"), 2);

    for (const TCameraType type : {TCameraType::PerspectiveCamera, TCameraType::OrthographicCamera}) {
        test::Owned<TCameraDef> camera(new TCameraDef(nullptr));
        camera->_Type = type;
        camera->Target = "Chair";
        camera->FOV = 60;
        json = camera->ToJSON();
        const bool ortho = type == TCameraType::OrthographicCamera;
        EXPECT_EQ(ValuesOf(*json, "Type"),
                  (std::vector<std::string>{"Korvane.DefTypes.TCameraDef", ortho ? "Orthographic" : "Perspective"}));
        EXPECT_EQ(ValuesOf(*json, "Owner"), (std::vector<std::string>{"null", ""}));
        // Read back through the camera's own second "Type".
        test::Owned<TCameraDef> back(new TCameraDef(nullptr));
        back->FromJSON(nullptr, *json);
        EXPECT_EQ(back->_Type, type);
        EXPECT_EQ(back->Target, "Chair");
        EXPECT_EQ(back->FOV, 60);
        // Reading back must keep the projection, target and field of view, and write identical
        // text.
        EXPECT_EQ(back->ToJSON()->ToJSON(), json->ToJSON());
    }
    // A camera object with a single "Type" pair is read from that one.
    test::Owned<TCameraDef> single(new TCameraDef(nullptr));
    single->FromJSON(nullptr, *LightCameraObj(R"({"Type": "Orthographic"})"));
    EXPECT_EQ(single->_Type, TCameraType::OrthographicCamera);
}

// A non-empty Id keeps its letters. A space becomes an underscore and a leading digit gets an
// underscore in front. An empty Id falls back to a type prefix plus the object's address.
TEST(LightDef, ComponentNames)
{
    struct Case {
        const char* Id;
        std::string Light, Camera;
    };
    const Case cases[] = {
        {"Sun", "Sun", "Sun"},
        {"1 lamp", "_1_lamp", "_1_lamp"},
        {"", "Light_", "Camera_"},
    };
    for (const Case& c : cases) {
        test::Owned<TLightDef> light(new TLightDef(nullptr));
        test::Owned<TCameraDef> camera(new TCameraDef(nullptr));
        light->SetId(c.Id);
        camera->SetId(c.Id);
        const std::string lightName = light->GetQualifiedComponentName();
        const std::string cameraName = camera->GetQualifiedComponentName();
        // A non-empty Id: its name is fixed text. The empty-Id branch below depends on the live
        // object's address.
        if (*c.Id) {
            EXPECT_EQ(lightName, c.Light);
            EXPECT_EQ(cameraName, c.Camera);
            continue;
        }
        // The prefix and the object's own address in decimal: different for two live definitions.
        EXPECT_EQ(lightName, "Light_" + std::to_string(reinterpret_cast<intptr_t>(light.get())));
        EXPECT_EQ(cameraName, "Camera_" + std::to_string(reinterpret_cast<intptr_t>(camera.get())));
        test::Owned<TLightDef> other(new TLightDef(nullptr));
        EXPECT_NE(other->GetQualifiedComponentName(), lightName);
    }
}

// "#rig" resolves to the transform whose Id is "RIG". An owner naming nothing stays null but keeps
// its id text. A light read from the Lights array ignores its "Owner" pair.
TEST_F(LightCameraModel, CameraOwnerLaterInTheModelResolvesInTheLatePass)
{
    auto model = MakeOwned<TTestModel>();
    // The cameras are read after the tree in the model reader; the owner is
    // still left to the late pass, and one that names nothing stays unset.
    model->Read(*LightCameraObj(R"({"Id": "Model_1",
        "Cameras": [{"Id": "Cam", "Owner": "#rig", "Type": "Korvane.DefTypes.TCameraDef", "Type": "Orthographic"},
                    {"Id": "Lost", "Owner": "Nowhere"}],
        "Lights": [{"Id": "Lamp", "Owner": "Cam"}],
        "Children": [{"Type": "Korvane.DefTypes.TTransformDef", "Id": "RIG",
                      "Children": [{"Type": "Korvane.DefTypes.TLightDef", "Id": "Child", "Owner": "RIG"},
                                   {"Type": "Korvane.DefTypes.TCameraDef", "Id": "ChildCam", "Owner": "RIG"}]}]})"));
    // The camera and light read through "Children" sit only in the tree.
    ASSERT_EQ(model->Cameras.size(), 2u) << "children do not join the model's lists";
    ASSERT_EQ(model->Lights.size(), 1u);
    TTransformDef* rig = model->FindChildById("RIG", true);
    const TCameraDef& cam = *model->Cameras[0];
    EXPECT_EQ(cam.Owner(), rig);
    EXPECT_EQ(cam.OwnerId(), "#rig") << "the id stays the one read";
    EXPECT_EQ(cam._Type, TCameraType::OrthographicCamera);
    EXPECT_EQ(model->Cameras[1]->Owner(), nullptr);
    EXPECT_EQ(model->Cameras[1]->OwnerId(), "Nowhere");
    EXPECT_EQ(model->Lights[0]->Owner(), model.get()) << "a light keeps the owner it was made with";

    // Children start from zero and keep their parent.
    auto* child = dynamic_cast<TLightDef*>(model->FindChildById("Child", true));
    auto* childCam = dynamic_cast<TCameraDef*>(model->FindChildById("ChildCam", true));
    ASSERT_TRUE(child && childCam);
    EXPECT_EQ(child->Owner(), rig);
    EXPECT_EQ(childCam->Owner(), rig);
    EXPECT_EQ(child->LightType, TLightType::Point) << "a missing light type reads as Point";
    EXPECT_EQ(child->Intensity, 0);
    EXPECT_EQ(child->Diffuse, TAlphaColorF(0, 0, 0, 0));
    EXPECT_EQ(childCam->FOV, 0);
}

// The seed is read, checked member by member, written, read into a second model and written again.
// The two texts must match.
TEST_F(LightCameraModel, ModelJSONReadsWritesAndReadsBackEqual)
{
    // The seed of the definitions' fuzz target: materials (one layered with two
    // sub-materials), a behaviour, lights, cameras, a group and metadata.
    const std::filesystem::path seed = std::filesystem::path(KORVANE_SOURCE_DIR) / "../fuzz/corpus/Definitions/model.json";
    std::ifstream file(seed);
    ASSERT_TRUE(file) << seed;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The seed names the asset layer's texture asset; this program's texture
    // assets are the double's.
    const std::string assetType = "Korvane.AssetsManager.TKorvaneTextureAsset";
    // Only the first occurrence is replaced. If the name is absent the test stops, instead of
    // reading an asset type this program cannot make.
    const size_t at = text.find(assetType);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, assetType.size(), test::TTextureAssetDouble::TypeName);

    auto first = MakeOwned<TTestModel>();
    first->Read(*LightCameraObj(text));
    // Four entries: the seed's materials plus the two sub-materials of the layered one.
    ASSERT_EQ(first->Materials.size(), 4u) << "sub-materials are in the model's table too";
    const TMaterialDef& layers = *first->Materials.at("Layers");
    ASSERT_NE(layers.LayeredMaterials(), nullptr);
    EXPECT_EQ(layers.LayeredMaterials()->size(), 2u);
    EXPECT_EQ(first->Materials.at("Layer1")->ParentMaterial(), &layers);
    const TMaterialDef& wood = *first->Materials.at("Wood");
    EXPECT_EQ(wood.GetMaterialBehaviourRefByDisplayName("Wave")->Reference(), first->Behaviours[0].get());
    EXPECT_EQ(wood.GetTexture(TColorChannelDef::Normal)->AssetRef(), first->TextureAssets.at(0));
    EXPECT_EQ(first->Lights.size(), 1u);
    EXPECT_EQ(first->Cameras.at(0)->Owner(), first->FindChildById("Rig", true));
    EXPECT_EQ(first->Cameras.at(0)->_Type, TCameraType::OrthographicCamera);
    EXPECT_EQ(first->Group->Author, "Ann");
    EXPECT_EQ(first->MetaData->Title(), "Chair");

    // Comparing text written from a re-read model shows that no pair is lost or reordered by a
    // read.
    const std::string written = first->Write()->ToJSON();
    auto second = MakeOwned<TTestModel>();
    second->Read(*LightCameraObj(written));
    EXPECT_EQ(second->Write()->ToJSON(), written);
    EXPECT_EQ(second->Materials.size(), 4u);
    EXPECT_EQ(TimestampToString(second->Group->Timestamp), "2024-03-05 14:07:09");
}

// A number past the float range would narrow to infinity, which no writer can
// store again: reading refuses it and names the pair, while the largest float
// itself still reads.
TEST(LightDef, SinglePairsRefuseNumbersBeyondTheFloatRange)
{
    // 1e39 and -1e300 fail, while the largest finite float, 3.4028234e38, still reads.
    struct Case {
        const char* Json;
        bool Fails;
    };
    const Case cases[] = {
        {R"({"Intensity": 1e39})", true},
        {R"({"SpotCutOff": -1e300})", true},
        {R"({"Intensity": 3.4028234e38})", false},
    };
    for (const Case& c : cases) {
        test::Owned<TLightDef> light(new TLightDef(nullptr));
        // The inner try checks the message names the pair and then rethrows, so EXPECT_THROW still
        // sees EConvertError.
        if (c.Fails)
            EXPECT_THROW(
                try { light->FromJSON(nullptr, *LightCameraObj(c.Json)); } catch (const EConvertError& e) {
                    EXPECT_NE(e.Message().find("outside the range of Single in pair"), std::string::npos) << e.Message();
                    throw;
                },
                EConvertError)
                << c.Json;
        else
            EXPECT_NO_THROW(light->FromJSON(nullptr, *LightCameraObj(c.Json))) << c.Json;
    }
    // Cameras apply the same range check to their own fields.
    test::Owned<TCameraDef> camera(new TCameraDef(nullptr));
    EXPECT_THROW(camera->FromJSON(nullptr, *LightCameraObj(R"({"FOV": 1e39})")), EConvertError);
}
