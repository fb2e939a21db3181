/*
 * Checks the table of asset classes and the asset kinds built on it. Most checks save a package
 * and read it into a package of a second manager through Reloaded, so results come from stored
 * archive bytes. The table must list ten classes with group ids 0 to 9, each claiming an
 * extension. A model asset stores its model as a KVR file with its own sub groups and texture
 * links; a model store that throws succeeds on a later StoreToArchive; game data assets build
 * their component once.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Korvane.AssetsManager.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.KVR.Types.h"
#include "Korvane.Utils.Dialogue.System.h"
#include "Korvane.Utils.Inventory.h"
#include "Korvane.Utils.SkillSystem.h"
#include "ModelDefText.h"
#include "TestHelpers.h"

using namespace korvane;
using korvane::test::MessageOf;

namespace {

// A model of materials (the wall textured with ATexture), a light and
// metadata, in the form it writes back.
TOwned<TModelDef> HouseModel(const std::string& ATexture)
{
    // ATexture is spliced in unquoted, so it must itself be JSON text. The test passes an asset's
    // own JSON object so that the texture link can be resolved on reload.
    const std::string text =
        R"({"Type": "Korvane.DefTypes.TModelDef", "Id": "House", "Filename": "house.dae",)"
        R"("Materials": [{"Type": "Default", "Id": "Wall", "Kind": 2, "Diffuse": "1 0.5 0.25 1",)"
        R"("Textures": [{"Asset": )" + ATexture + "}]}],"
        R"("Lights": [{"Id": "Sun", "LightType": "Spot", "Intensity": 40, "SpotCutOff": 0.35}],)"
        R"("MetaData": {"Title": "H\u00e4uschen", "Polygons": 4}})";
    return test::SettledModel(text);
}

using test::ModelText;

// APackage saved to a stream and loaded into a new package of AManager.
TKorvaneAssetsPackage* Reloaded(TKorvaneAssetsPackage& APackage, TKorvaneAssetsManager& AManager)
{
    // The package is written to memory and read into a package of AManager, so the copy knows only
    // what was stored.
    TMemoryStream saved;
    APackage.SaveToStream(&saved);
    TKorvaneAssetsPackage* loaded = AManager.AddEmptyPackage("loaded");
    // The stream is rewound after saving; otherwise the load would start at the end of the written
    // bytes.
    saved.SetPosition(0);
    loaded->LoadFromStream(&saved);
    return loaded;
}

} // namespace

TEST(AssetClasses, TheTenClassesTheirGroupsAndExtensions)
{
    const std::span<const TKorvaneAssetClassInfo> classes = KorvaneAssetClasses();
    ASSERT_EQ(classes.size(), 10u);
    const char* const descrs[] = {"MODEL", "TEXTURE", "AUDIO", "VIDEO", "MISC",
                                  "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"};
    for (size_t i = 0; i < classes.size(); ++i) {
        // The table is ordered by group id, so entry i is group i; for example, entry 5 must be
        // DIALOGUE with GroupId 5.
        EXPECT_EQ(classes[i].GroupId, int(i));
        EXPECT_STREQ(classes[i].GroupDescr, descrs[i]);
        EXPECT_EQ(FindAssetClassByName(classes[i].QualifiedName()), &classes[i]);
        EXPECT_EQ(FindAssetClassByName(classes[i].ClassName), &classes[i]);
        // The class the factory makes is the class the table names.
        TOwned<TKorvaneAsset> made(classes[i].Factory(nullptr));
        EXPECT_EQ(made->ClassName(), classes[i].ClassName);
        // AssetClass() returns the factory that made the object, so an asset can be traced back to
        // its table entry by comparing factories.
        EXPECT_EQ(made->AssetClass(), classes[i].Factory);
        EXPECT_NE(GetClass(classes[i].QualifiedName()), nullptr) << "registered for streaming by name";
    }
    const struct {
        const char* Ext;
        const char* Class; // nullptr: none
    } cases[] = {{".kvr", "TKorvaneModelAsset"},   {".tga", "TKorvaneTextureAsset"}, {".mp3", "TKorvaneAudioAsset"},
                 {".mpeg", "TKorvaneVideoAsset"},  {".xml", "TKorvaneMiscAsset"},    {".dlg", "TKorvaneDialogueAsset"},
                 {".iff", "TKorvaneInventoryAsset"}, {".pas", "TKorvaneScriptAsset"}, {".prefabz", "TKorvanePrefabAsset"},
                 {".ssf", "TKorvaneSkillsAsset"},  {".PNG", nullptr},                {".webp", nullptr}};
    for (const auto& c : cases) {
        const TKorvaneAssetClassInfo* info = GetSupportedAssetClass(c.Ext);
        // A null result becomes "-" on both sides, so a missing class and a wrong class both
        // compare as text, and the failure names the extension.
        EXPECT_EQ(std::string(info ? info->ClassName : "-"), std::string(c.Class ? c.Class : "-")) << c.Ext;
    }
}

TEST(AssetClasses, ModelAssetRoundTripsAsKVRWithItsSubGroups)
{
    TOwned<TKorvaneAssetsManager> manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("models");
    TKorvaneAssetsGroup* models = package->GetGroup(TKorvaneAssetsPackage::ModelGroup);
    // The asset is added under a full Windows path, but only the file name house.dae is kept, as
    // the reload checks.
    auto* asset = dynamic_cast<TKorvaneModelAsset*>(models->AddEmptyAsset("C:\\models\\house.dae", false));
    ASSERT_NE(asset, nullptr);
    // A model asset carries ten sub groups, as many as there are classes in the table.
    ASSERT_EQ(asset->SubGroupCount(), 10);
    // A texture of the model lives in the model's own texture group.
    TBitmap picture(2, 2);
    picture.Clear(0xFF00FF00);
    // The 2x2 bitmap is encoded to PNG in memory and fed in as a stream, so the texture is
    // imported like a file named roof.png.
    TBytesStream png(picture.SaveToPNGMemory());
    // The texture goes into the model's own texture sub group, and the package's texture group
    // stays empty, as the last check asserts.
    TKorvaneAsset* texture = asset->GetSubAssetFromStream(TKorvaneAssetsPackage::TextureGroup, "roof.png", &png);
    ASSERT_NE(texture, nullptr);

    const std::string textureJSON = texture->ToJSON()->ToJSON();
    // The expected text comes from a second HouseModel because the first one is moved into the
    // asset and cannot be printed afterwards.
    const std::string expected = ModelText(*HouseModel(textureJSON));
    {
        TOwned<TModelDef> model = HouseModel(textureJSON);
        // Setting the model also stores it: the data file and asset.json are read from the archive
        // right after, with no explicit store call.
        asset->SetModel(std::move(model));
    }
    // Although it was added as house.dae, the asset now reports .kvr, while its stored file keeps
    // the name house.dae.
    EXPECT_EQ(asset->Extension(), ".kvr");
    EXPECT_EQ(asset->Model()->Asset(), asset);

    TKorvaneArchiveReference* archive = package->Archive();
    const std::string folder = asset->GetArchivePath();
    const std::vector<uint8_t> data = archive->ReadBytes(folder + "/house.dae");
    // A KVR file is a fixed-size header followed by the model. It must be longer than the header,
    // and its first ten bytes must equal the tag.
    ASSERT_GT(data.size(), size_t(TKorvaneKVRHeader::Size));
    EXPECT_EQ(std::string(data.begin(), data.begin() + 10), TKorvaneKVRHeader::Tag);
    const std::string payload(data.begin() + TKorvaneKVRHeader::Size, data.end());
    EXPECT_EQ(payload.front(), '{') << "JSON, neither compressed nor indented";
    EXPECT_EQ(payload.find('\n'), std::string::npos);
    const std::vector<uint8_t> json = archive->ReadBytes(TKorvaneAsset::GetAssetJsonPath(folder));
    EXPECT_EQ(TJSONObject::ParseJSONObject(std::string(json.begin(), json.end()))->GetValue("Extension")->Value(),
              ".kvr");
    // Each sub group is a folder named by its group's description, here TEXTURE, and holds
    // group.json. The texture asset's own asset.json sits under its archive path.
    EXPECT_TRUE(archive->FileExists(folder + "/TEXTURE/group.json"));
    EXPECT_TRUE(archive->FileExists(texture->GetArchivePath() + "/asset.json"));

    TOwned<TKorvaneAssetsManager> other = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* loaded = Reloaded(*package, *other);
    // Ids survive the save, so the copy is found by the original asset's Id.
    auto* read = dynamic_cast<TKorvaneModelAsset*>(loaded->GetAssetFromId(TKorvaneAssetsPackage::ModelGroup, asset->Id()));
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->Model(), nullptr);
    EXPECT_EQ(ModelText(*read->Model()), expected);
    EXPECT_EQ(read->Model()->Package(), loaded);
    EXPECT_EQ(read->Filename(), "house.dae");
    ASSERT_EQ(read->SubGroupCount(), 10);
    auto* readTexture =
        dynamic_cast<TKorvaneTextureAsset*>(read->GetSubAssetFromId(TKorvaneAssetsPackage::TextureGroup, texture->Id()));
    ASSERT_NE(readTexture, nullptr);
    EXPECT_EQ(readTexture->GetBitmap()->Width(), 2);
    // Lookup by archive path also reaches sub assets, using the path recorded on the original
    // texture.
    EXPECT_EQ(loaded->FindAssetByArchivePath(texture->GetArchivePath()), readTexture);
    // The model's texture is the asset of the model's own texture group.
    TMaterialDef* wall = read->Model()->GetMaterial("Wall");
    ASSERT_NE(wall, nullptr);
    ASSERT_NE(wall->GetTexture(TColorChannelDef::Diffuse), nullptr);
    // The material's texture resolves to the reloaded model's own sub asset object, compared by
    // address, and not to a copy.
    EXPECT_EQ(wall->GetTexture(TColorChannelDef::Diffuse)->AssetRef(), readTexture);
    EXPECT_EQ(read->GetSubGroup(TKorvaneAssetsPackage::TextureGroup)->Count(), 1);
    EXPECT_EQ(loaded->GetGroup(TKorvaneAssetsPackage::TextureGroup)->Count(), 0) << "no stray texture in the package";
}

TEST(AssetClasses, AModelAssetWhoseStoreFailedIsStoredByTheNextStore)
{
    // The installed codec, but writing fails while Fail is set.
    struct TFailingCodec : IKorvaneModelAssetCodec {
        // Real is read when the wrapper is constructed, before it is installed, so it holds the
        // codec that was already in place. Every call except a failing save is passed on to it.
        IKorvaneModelAssetCodec* Real = ModelAssetCodec();
        bool Fail = true;
        TOwned<TModelDef> LoadModelDef(TStream* AStream, const TKorvaneLoadOptions& AOptions) override
        {
            return Real->LoadModelDef(AStream, AOptions);
        }
        void SaveModelDef(TModelDef* AModel, TStream* AStream) override
        {
            if (Fail) throw Exception("no room left");
            Real->SaveModelDef(AModel, AStream);
        }
        TPoint CurrentTextureLimits() override { return Real->CurrentTextureLimits(); }
        bool LimitTextureSize(TBitmap* ABitmap, TPoint ALimits) override
        {
            return Real->LimitTextureSize(ABitmap, ALimits);
        }
    } codec;
    ASSERT_NE(codec.Real, nullptr);
    InstallModelAssetCodec(&codec);
    // The guard reinstalls the previous codec on every way out of the test, including the early
    // return of a failed ASSERT, so later tests do not reach this local object.
    TScopeGuard restore([&] { InstallModelAssetCodec(codec.Real); });

    TOwned<TKorvaneAssetsManager> manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("models");
    TKorvaneAssetsGroup* models = package->GetGroup(TKorvaneAssetsPackage::ModelGroup);
    auto* asset = dynamic_cast<TKorvaneModelAsset*>(models->AddEmptyAsset("house.kvr", false));
    ASSERT_NE(asset, nullptr);
    TOwned<TModelDef> model =
        test::SettledModel(R"({"Type": "Korvane.DefTypes.TModelDef", "Id": "House", "Filename": "house.kvr"})");
    // SetModel stores at once, and the codec's exception comes out of SetModel with its message
    // unchanged.
    EXPECT_EQ(MessageOf([&] { asset->SetModel(std::move(model)); }), "no room left");
    TKorvaneArchiveReference* archive = package->Archive();
    const std::string data = asset->GetArchivePath() + "/house.kvr";
    // The failed store leaves no data file behind.
    EXPECT_FALSE(archive->FileExists(data));

    codec.Fail = false;
    // Storing again under the group's archive path writes the file now that the codec succeeds,
    // and the asset is marked as stored.
    asset->StoreToArchive(archive, models->GetArchivePath());
    EXPECT_TRUE(archive->FileExists(data));
    EXPECT_EQ(asset->State(), asStored);
}

TEST(AssetClasses, GameDataAssetsBuildTheirComponents)
{
    TOwned<TKorvaneAssetsManager> manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("game");

    // Each component is saved into a memory stream and rewound, giving the bytes that an imported
    // file would hold.
    TOwned<TKorvaneDialogueSystem> dialogues = MakeOwned<TKorvaneDialogueSystem>(nullptr);
    dialogues->SetId("quest-7");
    dialogues->Dialogues()->Add()->SetIdent("intro");
    TMemoryStream dialogueFile;
    dialogues->SaveToStream(&dialogueFile);
    dialogueFile.SetPosition(0);

    TOwned<TKorvaneInventory> inventory = MakeOwned<TKorvaneInventory>(nullptr);
    inventory->AddGroup("weapons");
    TMemoryStream inventoryFile;
    inventory->SaveToStream(&inventoryFile);
    inventoryFile.SetPosition(0);

    TOwned<TKorvaneSkillSystem> skills = MakeOwned<TKorvaneSkillSystem>(nullptr);
    skills->AddGroup()->SetId("magic");
    TMemoryStream skillFile;
    skills->SaveToStream(&skillFile);
    skillFile.SetPosition(0);

    // Group ids 5, 6 and 9 are DIALOGUE, INVENTORY and SKILLS in the class table. The dynamic_cast
    // gives null if the extension led to another class.
    auto* dialogue = dynamic_cast<TKorvaneDialogueAsset*>(package->GetAssetFromStream(5, "quest.dlg", &dialogueFile));
    auto* inv = dynamic_cast<TKorvaneInventoryAsset*>(package->GetAssetFromStream(6, "bag.iff", &inventoryFile));
    auto* skill = dynamic_cast<TKorvaneSkillsAsset*>(package->GetAssetFromStream(9, "hero.ssf", &skillFile));
    ASSERT_TRUE(dialogue && inv && skill);

    // Read back through the archive, so the components come from stored bytes.
    TOwned<TKorvaneAssetsManager> other = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* loaded = Reloaded(*package, *other);
    auto* readDialogue = dynamic_cast<TKorvaneDialogueAsset*>(loaded->GetAssetFromId(5, dialogue->Id()));
    auto* readInventory = dynamic_cast<TKorvaneInventoryAsset*>(loaded->GetAssetFromId(6, inv->Id()));
    auto* readSkills = dynamic_cast<TKorvaneSkillsAsset*>(loaded->GetAssetFromId(9, skill->Id()));
    ASSERT_TRUE(readDialogue && readInventory && readSkills);

    // DialogueSystem() gives the component built from the stored bytes, and repeated calls return
    // the same object, as the check below shows.
    TKorvaneDialogueSystem* system = readDialogue->DialogueSystem();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->Id(), "quest-7");
    ASSERT_EQ(system->Dialogues()->Count(), 1);
    EXPECT_EQ(readDialogue->DialogueSystem(), system) << "built once";
    TKorvaneInventory* bag = readInventory->Inventory();
    ASSERT_NE(bag, nullptr);
    EXPECT_NE(bag->FindGroup("weapons"), nullptr);
    EXPECT_EQ(readInventory->Inventory(), bag);
    TKorvaneSkillSystem* hero = readSkills->SkillSystem();
    ASSERT_NE(hero, nullptr);
    ASSERT_EQ(hero->Groups()->Count(), 1);
    EXPECT_EQ(readSkills->SkillSystem(), hero);

    // Empty assets have no component; stream assets check their extension.
    TKorvaneDialogueAsset empty(nullptr);
    // An asset with no data yields null rather than an empty component.
    EXPECT_EQ(empty.DialogueSystem(), nullptr);
    TKorvaneInventoryAsset emptyInventory(nullptr);
    EXPECT_EQ(emptyInventory.Inventory(), nullptr);
    TKorvaneVideoAsset video(nullptr);
    TStringStream bytes("x");
    // An extension the class does not list, an empty name and a name ending in a dot each raise
    // EKorvaneAssetsException with its own message.
    EXPECT_EQ(MessageOf<EKorvaneAssetsException>([&] { video.ImportFromStream("song.mp3", &bytes); }),
              "AssetsManager.AudioAsset - unsupported file format \".mp3\"");
    EXPECT_EQ(MessageOf<EKorvaneAssetsException>([&] { video.ImportFromStream("", &bytes); }),
              "AssetsManager.AudioAsset - filename empty");
    EXPECT_EQ(MessageOf<EKorvaneAssetsException>([&] { video.ImportFromStream("clip.", &bytes); }),
              "AssetsManager.AudioAsset exception - invalid file extension");
}
