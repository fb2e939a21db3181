// Model nodes and assets packages: a node names a manager and a package and
// takes its model from the package's model asset, also when read back from a
// form; the loads into new nodes; the node's tree in the debug log.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "KVRTestSupport.h"
#include "Korvane.AssetsManager.h"
#include "Korvane.DefTypes.Meta.h"
#include "Korvane.DefTypes.Utils.h"
#include "Korvane.Loader.h"
#include "Korvane.Model.h"
#include "LogCapture.h"
#include "Platform.FormResources.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::MessageOf;
using test::Owned;
using test::TempFolder;

// The top-level component forms name the manager through ("AssetsModule.Manager").
TComponent* GAssetsModule = nullptr;
TComponent* FindAssetsModule(std::string_view AName)
{
    return GAssetsModule && SameText(GAssetsModule->Name(), AName) ? GAssetsModule : nullptr;
}

// A top-level component holding an assets manager with the package "Robots",
// whose model group holds the sample model as "robot.kvr" (read from a file
// that is gone afterwards, so only the package can give it).
class ModelPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakePackage();
        RegisterFindGlobalComponentProc(&FindAssetsModule);
    }
    void TearDown() override
    {
        UnregisterFindGlobalComponentProc(&FindAssetsModule);
        GAssetsModule = nullptr;
    }

    // A fresh module, manager and package in place of the ones before.
    void MakePackage()
    {
        FModule.reset(new TComponent(nullptr));
        FModule->SetName("AssetsModule");
        FManager = new TKorvaneAssetsManager(FModule.get());
        FManager->SetName("Manager");
        FPackage = FManager->AddEmptyPackage("Robots");
        FModels = FPackage->GetGroup(TKorvaneAssetsPackage::ModelGroup);
        const std::string path = FFolder.Path("robot.kvr");
        TKorvaneKVRExporter::SaveModelDefToFile(test::SampleModel().get(), path, TKorvaneKVRFormat::JSONFormat, {});
        TKorvaneLoader::LoadUndefinedModelDefFromFile(FPackage, path);
        std::filesystem::remove(path);
        ASSERT_EQ(FModels->Count(), 1);
        FAsset = dynamic_cast<TKorvaneModelAsset*>(FModels->Items(0));
        ASSERT_NE(FAsset, nullptr);
        ASSERT_NE(FAsset->Model(), nullptr);
        GAssetsModule = FModule.get();
    }

    // A node on AForm showing "robot.kvr" of the package.
    TKorvaneModel* AddPackagedNode(TDummy* AForm, const std::string& AName = "Robot")
    {
        auto* node = new TKorvaneModel(AForm);
        node->SetParent(AForm);
        node->SetName(AName);
        node->SetPackageName("Robots");
        node->SetSource("robot.kvr");
        node->SetAssetsManager(FManager);
        return node;
    }

    static void ExpectSample(TKorvaneModel& ANode)
    {
        EXPECT_EQ(ANode.QualifiedName(), "Sample");
        EXPECT_EQ(ANode.Meshes().size(), 2u);
        EXPECT_NE(ANode.FindControlByDeepSearch("Mesh_1"), nullptr);
        EXPECT_NE(ANode.AnimationManager()->GetAnimation("Walk"), nullptr);
    }

    TempFolder FFolder;
    Owned<TComponent> FModule;
    TKorvaneAssetsManager* FManager = nullptr;
    TKorvaneAssetsPackage* FPackage = nullptr;
    TKorvaneAssetsGroup* FModels = nullptr;
    TKorvaneModelAsset* FAsset = nullptr;
};

TEST_F(ModelPackage, ANodeWithAPackageNameOnAFormReadsBackWithItsPackage)
{
    Owned<TDummy> form(new TDummy(nullptr));
    form->SetName("Form1");
    TKorvaneModel* node = AddPackagedNode(form.get());
    EXPECT_EQ(node->Package(), FPackage);
    EXPECT_EQ(node->ModelDef(), FAsset->Model()) << "the package's definition, not a copy";
    ExpectSample(*node);
    // A model of a package is not stored in the form: the package has it.
    EXPECT_EQ(node->BinaryData(), nullptr);

    const std::string text = WriteComponentResource(form.get());
    EXPECT_NE(text.find("AssetsManager = AssetsModule.Manager"), std::string::npos) << text;
    EXPECT_NE(text.find("PackageName = 'Robots'"), std::string::npos) << text;
    EXPECT_NE(text.find("Source = 'robot.kvr'"), std::string::npos) << text;
    EXPECT_EQ(text.find("BinaryData"), std::string::npos) << text;
    form.reset();
    EXPECT_NE(FAsset->Model(), nullptr) << "the node let go of the package's definition without freeing it";

    Owned<TDummy> read(new TDummy(nullptr));
    ReadComponentResource(read.get(), text);
    auto* back = dynamic_cast<TKorvaneModel*>(read->FindComponent("Robot"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->AssetsManager(), FManager);
    EXPECT_EQ(back->PackageName(), "Robots");
    EXPECT_EQ(back->Source(), "robot.kvr");
    EXPECT_EQ(back->Package(), FPackage);
    EXPECT_EQ(back->ModelDef(), FAsset->Model());
    ExpectSample(*back);
    EXPECT_EQ(FModels->Count(), 1);
}

TEST_F(ModelPackage, ANodeLetsGoOfItsModelWhenThePackageOrTheManagerGoes)
{
    Owned<TDummy> form(new TDummy(nullptr));
    TKorvaneModel* node = AddPackagedNode(form.get());
    ASSERT_NE(node->ModelDef(), nullptr);

    // Without a package name the model goes; with it again the model is back.
    node->SetPackageName("");
    EXPECT_EQ(node->ModelDef(), nullptr);
    EXPECT_EQ(node->Package(), nullptr);
    node->SetPackageName("Robots");
    EXPECT_EQ(node->ModelDef(), FAsset->Model());

    // A name the manager has no package of: nothing to show.
    node->SetPackageName("Cars");
    EXPECT_EQ(node->ModelDef(), nullptr);
    node->SetPackageName("Robots");

    // No manager: no model and no package name.
    node->SetAssetsManager(nullptr);
    EXPECT_EQ(node->ModelDef(), nullptr);
    EXPECT_EQ(node->PackageName(), "");
    EXPECT_EQ(node->Meshes().size(), 0u);

    // The manager freed: the same.
    TKorvaneModel* other = AddPackagedNode(form.get(), "Other");
    ASSERT_EQ(other->ModelDef(), FAsset->Model());
    FModule.reset();
    EXPECT_EQ(other->AssetsManager(), nullptr);
    EXPECT_EQ(other->PackageName(), "");
    EXPECT_EQ(other->ModelDef(), nullptr);
}

// A package's model freed while nodes show it: with its package, its asset,
// or replaced by another. Every node showing it (one named after the package,
// its copy, one loaded through the package) is left empty, and reading, drawing
// state of and freeing the nodes reads nothing freed (the sanitizer build).
TEST_F(ModelPackage, NodesLetGoOfAPackagesModelThatGoesWhileTheyShowIt)
{
    const struct {
        const char* Name;
        std::function<void()> TakeAway;
        bool PackageGone;
    } cases[] = {
        {"the package removed", [this] { FManager->RemovePackage("Robots"); }, true},
        {"the manager's packages cleared", [this] { FManager->ClearPackages(); }, true},
        {"the model group cleared", [this] { FModels->Clear(false); }, false},
        {"the asset given another model", [this] { FAsset->SetModel(test::SampleModel()); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakePackage();
        Owned<TDummy> form(new TDummy(nullptr));
        TKorvaneModel* named = AddPackagedNode(form.get());
        auto* copy = dynamic_cast<TKorvaneModel*>(named->Duplicate(form.get(), false));
        ASSERT_NE(copy, nullptr);
        auto* loaded = new TKorvaneModel(form.get());
        loaded->LoadFromFile(FPackage, "robot.kvr");
        for (TKorvaneModel* node : {named, copy, loaded}) ASSERT_EQ(node->ModelDef(), FAsset->Model());
        ASSERT_EQ(named->Package(), FPackage);

        c.TakeAway();
        for (TKorvaneModel* node : {named, copy, loaded}) {
            EXPECT_EQ(node->ModelDef(), nullptr);
            EXPECT_EQ(node->MetaData(), nullptr);
            EXPECT_TRUE(node->Meshes().empty());
            EXPECT_EQ(node->FindControlByDeepSearch("Mesh_1"), nullptr);
            EXPECT_TRUE(node->AnimationManager()->Animations().empty());
            if (c.PackageGone) {
                EXPECT_EQ(node->Package(), nullptr);
            }
        }
        // Still a node: it takes a model again.
        loaded->LoadFromDefinition(test::SampleModel().release());
        ExpectSample(*loaded);
    }
}

// A definition that lives on while the package it names goes (one the
// program keeps, naming the package; its texture taken from the package's
// texture group): however the package goes, or only its textures, the
// definition, its texture and a node showing it refer to nothing freed. The
// node's package, a save of the definition, a copy of the node and a reload
// of its source read nothing freed (the sanitizer build).
TEST_F(ModelPackage, ADefinitionForgetsThePackageAndTexturesThatGoBeforeIt)
{
    const struct {
        const char* Name;
        bool AloneInPackage; // a package of no manager, freed by the program
        std::function<void(TKorvaneAssetsPackage*)> TakeAway;
        bool PackageGone;
    } cases[] = {
        {"the package removed", false, [this](TKorvaneAssetsPackage*) { FManager->RemovePackage("Robots"); }, true},
        {"the manager's packages cleared", false, [this](TKorvaneAssetsPackage*) { FManager->ClearPackages(); },
         true},
        {"the manager freed", false,
         [this](TKorvaneAssetsPackage*) {
             GAssetsModule = nullptr;
             FModule.reset();
         },
         true},
        {"a package of no manager freed", true, [](TKorvaneAssetsPackage* APackage) { APackage->Free(); }, true},
        {"the texture group cleared", false,
         [](TKorvaneAssetsPackage* APackage) {
             APackage->ClearGroup(TKorvaneAssetsPackage::TextureGroup, false);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakePackage();
        TKorvaneAssetsPackage* package = c.AloneInPackage ? new TKorvaneAssetsPackage(nullptr) : FPackage;
        TOwned<TModelDef> def = test::SampleModel();
        def->SetIsStandalone(true);
        def->SetPackage(package);
        auto* texture = dynamic_cast<ITextureAsset*>(
            package->GetGroup(TKorvaneAssetsPackage::TextureGroup)->AddEmptyAsset("wood.png", false));
        ASSERT_NE(texture, nullptr);
        auto picture = MakeOwned<TBitmap>(2, 2);
        picture->Clear(0xFF102030);
        texture->ImportFromCachedBitmap("wood.png", std::move(picture));
        ASSERT_FALSE(def->Materials().empty());
        TTextureDef* slot = def->Materials().front().second->AddTexture(TColorChannelDef::Diffuse, texture, false);
        ASSERT_EQ(slot->AssetRef(), texture);
        ASSERT_TRUE(def->TextureAssetExists(texture->AsObject()));
        Owned<TDummy> form(new TDummy(nullptr));
        auto* node = new TKorvaneModel(form.get());
        node->SetParent(form.get());
        node->LoadFromDefinition(def.get());
        ASSERT_EQ(node->Package(), package);

        c.TakeAway(package);
        EXPECT_EQ(slot->AssetRef(), nullptr);
        ASSERT_NE(def->TextureAssets(), nullptr);
        EXPECT_TRUE(def->TextureAssets()->empty());
        if (c.PackageGone) {
            EXPECT_EQ(def->Package(), nullptr);
            EXPECT_EQ(node->Package(), nullptr);
        } else {
            EXPECT_EQ(node->Package(), package);
        }
        EXPECT_EQ(node->ModelDef(), def.get()) << "the program's definition stays shown";

        const std::string path = FFolder.Path("kept.kvr");
        TKorvaneKVRExporter::SaveModelDefToFile(def.get(), path, TKorvaneKVRFormat::JSONFormat, {});
        TOwned<TModelDef> back = TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, path);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->Materials().size(), def->Materials().size());
        auto* copy = dynamic_cast<TKorvaneModel*>(node->Duplicate(form.get(), false));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->PackageName(), c.PackageGone ? "" : "Robots");
        node->SetSource(path);
        ExpectSample(*node);
        form.reset();
        if (c.AloneInPackage && !c.PackageGone) package->Free();
    }
}

// A definition a loader reads for an asset belongs to that asset's package,
// also when the load was given another package: that package going leaves
// the definition with its own.
TEST_F(ModelPackage, ADefinitionHeldByAnAssetNamesTheAssetsPackage)
{
    TKorvaneAssetsPackage* other = FManager->AddEmptyPackage("Cars");
    auto* asset = dynamic_cast<TKorvaneModelAsset*>(FModels->AddEmptyAsset("other.kvr", false));
    ASSERT_NE(asset, nullptr);
    const std::string path = FFolder.Path("other.kvr");
    TKorvaneKVRExporter::SaveModelDefToFile(test::SampleModel().get(), path, TKorvaneKVRFormat::JSONFormat, {});
    TFileStream stream(path, fmOpenRead | fmShareDenyNone);
    TOwned<TModelDef> def = TKorvaneLoader::LoadUndefinedModelDefFromStream(
        &stream, TKorvaneLoadOptions::Create(path, other, asset));
    ASSERT_EQ(asset->Model(), def.get());
    EXPECT_EQ(def->Package(), FPackage);
    // Load options the package keeps for its models keep no other package.
    FPackage->SetUserLoadOptions(TKorvaneLoadOptions::Create("", other, FAsset));
    EXPECT_EQ(FPackage->UserLoadOptions().Package, nullptr);
    EXPECT_EQ(FPackage->UserLoadOptions().Asset, nullptr);
    FManager->RemovePackage("Cars");
    ASSERT_EQ(asset->Model(), def.get());
    EXPECT_EQ(def->Package(), FPackage);
    // The package saved and read back reads its models with those options.
    TMemoryStream saved;
    FPackage->SaveToStream(&saved);
    ASSERT_GT(saved.Size(), 0);
    def.reset();
    saved.SetPosition(0);
    FPackage->LoadFromStream(&saved);
    TKorvaneAssetsGroup* models = FPackage->GetGroup(TKorvaneAssetsPackage::ModelGroup);
    ASSERT_EQ(models->Count(), 2);
    for (int i = 0; i < models->Count(); ++i) {
        auto* read = dynamic_cast<TKorvaneModelAsset*>(models->Items(i));
        ASSERT_NE(read, nullptr);
        ASSERT_NE(read->Model(), nullptr);
        EXPECT_EQ(read->Model()->Package(), FPackage);
    }
}

// A loader hands the caller the definition the package's model asset holds
// (read before, or read by this very load): the caller's pointer and the
// asset hold it both. Whichever lets go first, the other's definition stays
// whole; model nodes showing the package's model let go of it with the
// asset, and a node that goes first leaves the asset's model alone. Nothing
// freed is read or freed twice (the sanitizer build).
TEST_F(ModelPackage, ADefinitionHandedOutByALoaderLivesAsLongAsItsLastHolder)
{
    using TLoad = std::function<TOwned<TModelDef>()>;
    const std::string fresh = FFolder.Path("fresh.kvr");
    TKorvaneKVRExporter::SaveModelDefToFile(test::SampleModel().get(), fresh, TKorvaneKVRFormat::JSONFormat, {});
    const struct {
        const char* Name;
        TLoad Load;
    } loads[] = {
        {"held, from a file name",
         [this] { return TKorvaneLoader::LoadUndefinedModelDefFromFile(FPackage, "robot.kvr"); }},
        {"held, from a stream",
         [this] {
             TMemoryStream none;
             return TKorvaneLoader::LoadUndefinedModelDefFromStream(&none, FPackage, "robot.kvr", ".kvr");
         }},
        {"read for the package by the load, from a stream",
         [this, &fresh] {
             TFileStream stream(fresh, fmOpenRead | fmShareDenyNone);
             return TKorvaneLoader::LoadUndefinedModelDefFromStream(&stream, FPackage, fresh, ".kvr");
         }},
        {"read for the package by the load, from a file name",
         [this, &fresh] { return TKorvaneLoader::LoadUndefinedModelDefFromFile(FPackage, fresh); }},
    };
    const struct {
        const char* Name;
        std::function<void()> TakeAway; // nil: the caller lets go first
    } goes[] = {
        {"the caller lets go first", nullptr},
        {"the package removed", [this] { FManager->RemovePackage("Robots"); }},
        {"the manager's packages cleared", [this] { FManager->ClearPackages(); }},
        {"the manager freed",
         [this] {
             GAssetsModule = nullptr;
             FModule.reset();
         }},
    };
    for (const auto& load : loads) {
        for (const auto& go : goes) {
            SCOPED_TRACE(std::string(load.Name) + ", " + go.Name);
            MakePackage();
            TOwned<TModelDef> def = load.Load();
            ASSERT_NE(def, nullptr);
            TModelDef* const shared = def.get();
            auto* asset = dynamic_cast<TKorvaneModelAsset*>(shared->Asset());
            ASSERT_NE(asset, nullptr);
            EXPECT_EQ(asset->Model(), shared) << "the asset's definition, not another read";
            EXPECT_EQ(shared->Package(), FPackage);
            // A node showing the package's model, and one the program's node
            // takes from the caller's pointer.
            Owned<TDummy> form(new TDummy(nullptr));
            auto* shown = new TKorvaneModel(form.get());
            shown->LoadFromDefinition(shared);
            auto* taken = TKorvaneLoader::LoadModelFromDef(form.get(), load.Load(), TAnimationCachingFlags{});
            ASSERT_NE(taken, nullptr);
            EXPECT_EQ(taken->ModelDef(), shared);

            if (!go.TakeAway) {
                def.reset();
                taken->Free();
                ASSERT_EQ(asset->Model(), shared) << "the asset keeps its definition";
                EXPECT_EQ(shared->Materials().size(), test::SampleModel()->Materials().size());
                ExpectSample(*shown);
                continue;
            }
            go.TakeAway();
            // The caller's definition is whole and names nothing gone.
            EXPECT_EQ(def.get(), shared);
            EXPECT_EQ(def->Package(), nullptr);
            EXPECT_EQ(def->Asset(), nullptr);
            EXPECT_EQ(def->Materials().size(), test::SampleModel()->Materials().size());
            const std::string path = FFolder.Path("kept.kvr");
            TKorvaneKVRExporter::SaveModelDefToFile(def.get(), path, TKorvaneKVRFormat::JSONFormat, {});
            ASSERT_NE(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, path), nullptr);
            // Nodes showing the package's model let go of it with the package.
            EXPECT_EQ(shown->ModelDef(), nullptr);
            EXPECT_EQ(taken->ModelDef(), nullptr);
            // The caller shows its definition in a node of its own, which
            // frees it as the last holder.
            auto* kept = TKorvaneLoader::LoadModelFromDef(form.get(), std::move(def), TAnimationCachingFlags{});
            ASSERT_NE(kept, nullptr);
            ExpectSample(*kept);
            form.reset();
        }
    }
}

TEST_F(ModelPackage, OnlyAnAssetsManagerIsTakenAsTheManager)
{
    Owned<TDummy> form(new TDummy(nullptr));
    auto* node = new TKorvaneModel(form.get());
    auto* notAManager = new TComponent(FModule.get());
    notAManager->SetName("Other");
    EXPECT_THROW(node->SetAssetsManager(notAManager), EInvalidCast);
    EXPECT_EQ(node->AssetsManager(), nullptr);
    // A form naming a component that is no manager is refused as it is read.
    const std::string text = "object Form1: TDummy\n"
                             "  object Robot: TKorvaneModel\n"
                             "    AssetsManager = AssetsModule.Other\n"
                             "  end\n"
                             "end\n";
    Owned<TDummy> read(new TDummy(nullptr));
    EXPECT_THROW(ReadComponentResource(read.get(), text), EFormReadError);
    EXPECT_EQ(read->ComponentCount(), 0) << "nothing of the failed read is left";
}

// Run under LeakSanitizer: every node lets go of the package's definition
// and the package keeps one asset.
TEST_F(ModelPackage, TenNodesOfThePackagesModelShareOneAssetAndLeaveNothingBehind)
{
    for (int i = 0; i < 10; ++i) {
        Owned<TDummy> form(new TDummy(nullptr));
        TKorvaneModel* node = AddPackagedNode(form.get());
        EXPECT_EQ(node->ModelDef(), FAsset->Model());
        Owned<TKorvaneModel> loaded(new TKorvaneModel(nullptr));
        loaded->LoadFromFile(FPackage, "robot.kvr");
        EXPECT_EQ(loaded->ModelDef(), FAsset->Model());
    }
    EXPECT_EQ(FModels->Count(), 1);
}

TEST_F(ModelPackage, NewNodesComeFromFilesStreamsDefinitionsAndPackages)
{
    const std::string path = FFolder.Path("other.kvr");
    TKorvaneKVRExporter::SaveModelDefToFile(test::SampleModel().get(), path, TKorvaneKVRFormat::BSONFormat,
                                            {TKorvaneKVROption::Zipped});
    Owned<TComponent> owner(new TComponent(nullptr));

    TKorvaneModel* fromFile = TKorvaneModel::LoadNewModelFromFile(owner.get(), nullptr, path);
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(fromFile->Owner(), owner.get());
    ExpectSample(*fromFile);
    ASSERT_NE(fromFile->MetaData(), nullptr);
    EXPECT_EQ(fromFile->MetaData()->Polygons(), 4);

    TFileStream stream(path, fmOpenRead | fmShareDenyNone);
    TKorvaneModel* fromStream =
        TKorvaneModel::LoadNewModelFromStream(owner.get(), &stream, TKorvaneLoadOptions::Create(path, nullptr, nullptr));
    ASSERT_NE(fromStream, nullptr);
    ExpectSample(*fromStream);

    TKorvaneModel* fromDef = TKorvaneModel::LoadNewModelFromDef(owner.get(), test::SampleModel());
    ASSERT_NE(fromDef, nullptr);
    ExpectSample(*fromDef);
    EXPECT_EQ(TKorvaneModel::LoadNewModelFromDef(owner.get(), nullptr), nullptr);

    // With the package, the name finds the package's model: no file is read.
    TKorvaneModel* fromPackage = TKorvaneModel::LoadNewModelFromFile(owner.get(), FPackage, "robot.kvr");
    ASSERT_NE(fromPackage, nullptr);
    EXPECT_EQ(fromPackage->ModelDef(), FAsset->Model());
    EXPECT_EQ(fromPackage->Package(), FPackage) << "the definition's package";
    TMemoryStream noModel;
    noModel.WriteBuffer("no model here", 13);
    noModel.SetPosition(0);
    TKorvaneModel* fromPackageStream =
        TKorvaneModel::LoadNewModelFromStream(owner.get(), FPackage, &noModel, "robot.kvr");
    EXPECT_EQ(fromPackageStream->ModelDef(), FAsset->Model());
    Owned<TKorvaneModel> existing(new TKorvaneModel(nullptr));
    existing->LoadFromStream(FPackage, &noModel, "robot.kvr");
    EXPECT_EQ(existing->ModelDef(), FAsset->Model());

    // Without the package the file is needed, and missing.
    EXPECT_THROW(TKorvaneModel::LoadNewModelFromFile(owner.get(), nullptr, "robot.kvr"), Exception);
    // No model definition, no metadata.
    EXPECT_EQ(Owned<TKorvaneModel>(new TKorvaneModel(nullptr))->MetaData(), nullptr);
}

// Every dispatching load, given the package, asks the package first: its
// model asset holds the definition, so no file is opened (the model's file is
// gone) and no stream is read.
TEST_F(ModelPackage, EveryDispatchingLoadAsksThePackageBeforeTheFileOrStream)
{
    ASSERT_FALSE(std::filesystem::exists(FFolder.Path("robot.kvr")));
    TMemoryStream noModel;
    noModel.WriteBuffer("no model here", 13);
    const TKorvaneLoadOptions options = TKorvaneLoadOptions::Create("robot.kvr", FPackage, nullptr);
    Owned<TComponent> owner(new TComponent(nullptr));
    auto existing = [&] { return new TKorvaneModel(owner.get()); };
    const TAnimationCachingFlags caching;
    // Each form gives the definition it loaded.
    const struct {
        const char* Name;
        std::function<TModelDef*()> Load;
    } cases[] = {
        {"definition from a file by name",
         [&] { return TKorvaneLoader::LoadUndefinedModelDefFromFile(FPackage, "robot.kvr").release(); }},
        {"definition from a file by options", [&] { return TKorvaneLoader::LoadUndefinedModelDefFromFile(options).release(); }},
        {"definition from a stream by name",
         [&] { return TKorvaneLoader::LoadUndefinedModelDefFromStream(&noModel, FPackage, "robot.kvr", "").release(); }},
        {"definition from a stream by options",
         [&] { return TKorvaneLoader::LoadUndefinedModelDefFromStream(&noModel, options).release(); }},
        {"new node from a file by name",
         [&] {
             return TKorvaneLoader::LoadUndefinedModelFromFile(owner.get(), FPackage, "robot.kvr", caching)->ModelDef();
         }},
        {"new node from a file by options",
         [&] { return TKorvaneLoader::LoadUndefinedModelFromFile(owner.get(), options)->ModelDef(); }},
        {"existing node from a file by name",
         [&] {
             TKorvaneModel* node = existing();
             TKorvaneLoader::LoadUndefinedExistingModelFromFile(node, FPackage, "robot.kvr", caching);
             return node->ModelDef();
         }},
        {"existing node from a file by options",
         [&] {
             TKorvaneModel* node = existing();
             TKorvaneLoader::LoadUndefinedExistingModelFromFile(node, options);
             return node->ModelDef();
         }},
        {"new node from a stream by name",
         [&] {
             return TKorvaneLoader::LoadUndefinedModelFromStream(owner.get(), FPackage, &noModel, "robot.kvr", caching)
                 ->ModelDef();
         }},
        {"new node from a stream by options",
         [&] { return TKorvaneLoader::LoadUndefinedModelFromStream(owner.get(), &noModel, options)->ModelDef(); }},
        {"existing node from a stream by name",
         [&] {
             TKorvaneModel* node = existing();
             TKorvaneLoader::LoadUndefinedExistingModelFromStream(node, FPackage, &noModel, "robot.kvr", caching);
             return node->ModelDef();
         }},
        {"existing node from a stream by options",
         [&] {
             TKorvaneModel* node = existing();
             TKorvaneLoader::LoadUndefinedExistingModelFromStream(node, &noModel, options);
             return node->ModelDef();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        noModel.SetPosition(0);
        TModelDef* loaded = nullptr;
        EXPECT_NO_THROW(loaded = c.Load());
        EXPECT_EQ(loaded, FAsset->Model()) << "not the package's definition";
        EXPECT_EQ(noModel.Position(), 0) << "the stream was read";
        EXPECT_EQ(FModels->Count(), 1);
    }
    // Without the package the file is needed, and missing.
    EXPECT_THROW(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, "robot.kvr"), EFOpenError);
}

TEST_F(ModelPackage, DebugOutWritesTheNodesTreeToTheLog)
{
    Owned<TDummy> form(new TDummy(nullptr));
    TKorvaneModel* node = AddPackagedNode(form.get());
    auto* mesh0 = dynamic_cast<TKorvaneControl*>(node->FindControlByDeepSearch("Mesh_0"));
    ASSERT_NE(mesh0, nullptr);
    auto address = [](const TComponent* C) { return "[" + std::to_string(reinterpret_cast<uintptr_t>(C)) + "]"; };

    {
        test::LogCapture log;
        node->DebugOut(false);
        const std::vector<std::string> lines = log.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind(address(node) + "Robot (TKorvaneModel) [", 0), 0u) << lines[0];
        // A child one level down, with its absolute matrix.
        const std::string child = "    " + address(mesh0) + mesh0->Name() + " (" + mesh0->ClassName() + ") [" +
                                  Matrix3DToString(mesh0->AbsoluteMatrix()) + "]";
        EXPECT_TRUE(log.Contains(child)) << child;
        size_t expected = 0;
        std::function<void(const TTreeObject*)> count = [&](const TTreeObject* AObject) {
            ++expected;
            for (const TTreeObject* c : AObject->ChildList()) count(c);
        };
        count(node);
        EXPECT_EQ(lines.size(), expected) << "one line per object of the tree";
    }
    {
        test::LogCapture log;
        node->DebugOut(true);
        const std::vector<std::string> lines = log.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], address(node) + "Robot (TKorvaneModel)");
        const TComponent* manager = node->AnimationManager();
        EXPECT_TRUE(log.Contains("    " + address(manager) + manager->Name() + " (" + manager->ClassName() + ")"));
    }
}

} // namespace
} // namespace korvane
