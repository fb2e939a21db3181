// Model files into model nodes: the node's tree follows the file's
// definition, its clip plays, and formats without loader are refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KVRTestSupport.h"
#include "Korvane.AssetsManager.AssetKinds.h"
#include "Korvane.Camera.h"
#include "Korvane.DefTypes.Animation.h"
#include "Korvane.DefTypes.Mesh.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.Light.h"
#include "Korvane.Loader.h"
#include "Korvane.Mesh.h"
#include "Korvane.Model.h"
#include "LogCapture.h"
#include "Platform.FormResources.h"
#include "TestHelpers.h"

#include <filesystem>
#include <sstream>

namespace korvane {
namespace {

using test::MessageOf;
using test::Owned;
using test::TempFolder;

// Checks a node against the sample definition: both meshes found by deep search, one camera and
// one light, and the single clip Walk with its 90 frames. An ASSERT that fails here returns from
// this helper only, so the calling test goes on with its own checks.
void ExpectSampleTree(TKorvaneModel& ANode)
{
    EXPECT_EQ(ANode.QualifiedName(), "Sample");
    ASSERT_EQ(ANode.Meshes().size(), 2u);
    auto* mesh0 = dynamic_cast<TKorvaneMesh*>(ANode.FindControlByDeepSearch("Mesh_0"));
    auto* mesh1 = dynamic_cast<TKorvaneMesh*>(ANode.FindControlByDeepSearch("Mesh_1"));
    ASSERT_NE(mesh0, nullptr);
    ASSERT_NE(mesh1, nullptr);
    EXPECT_GT(mesh0->MeshData().VertexBuffer().Length(), 0);
    int cameras = 0, lights = 0;
    // Only direct children are counted, so a camera or light nested under a mesh would not count
    // toward the one of each expected below.
    for (TTreeObject* child : ANode.ChildList()) {
        cameras += dynamic_cast<TKorvaneCamera*>(child) != nullptr;
        lights += dynamic_cast<TKorvaneLight*>(child) != nullptr;
    }
    EXPECT_EQ(lights, 1);
    EXPECT_EQ(cameras, 1);
    TKorvaneAnimation* walk = ANode.AnimationManager()->GetAnimation("Walk");
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(ANode.AnimationManager()->Animations().size(), 1u);
    EXPECT_EQ(walk->FrameCount(), 90);
}

// Takes the sample through a zipped BSON file and the loader's entry points into new and existing
// nodes, then plays its clip to a known point.
TEST(ModelLoad, AnExportedFileBecomesANodeWhoseTreeAndClipFollowTheDefinition)
{
    TempFolder folder;
    TOwned<TModelDef> sample = test::SampleModel();
    const std::string path = folder.Path("robot.kvr");
    // The binary, zipped form is written here, so the load below must recognise that form from the
    // file alone.
    TKorvaneKVRExporter::SaveModelDefToFile(sample.get(), path, TKorvaneKVRFormat::BSONFormat,
                                            {TKorvaneKVROption::Zipped});

    Owned<TComponent> owner(new TComponent(nullptr));
    // The owner passed in becomes the new node's owner, and the owner's reset at the end of the
    // test frees the node.
    TKorvaneModel* node =
        TKorvaneLoader::LoadUndefinedModelFromFile(owner.get(), TKorvaneLoadOptions::Create(path, nullptr, nullptr));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Owner(), owner.get());
    ExpectSampleTree(*node);

    // The clip moves Mesh_0 from (0, 1, 0) to (2, -1, 0.5) in 1.5 s.
    TManualClock clock;
    // While the scope lives, the manual clock is the default one, so time passes for the animator
    // only through Advance below.
    TDefaultClockScope scope(&clock);
    ASSERT_NE(node->AnimationManager()->PlayAnimation("Walk"), nullptr);
    // 45 steps of 1/60 s make 0.75 s, half the clip's 1.5 s, so a linear move from (0, 1, 0) to
    // (2, -1, 0.5) sits at (1, 0, 0.25).
    for (int frame = 0; frame < 45; ++frame) {
        clock.Advance(TClock::TicksPerSecond / 60);
        TAnimator::Step();
    }
    auto* mesh0 = dynamic_cast<TKorvaneControl*>(node->FindControlByDeepSearch("Mesh_0"));
    EXPECT_NEAR(mesh0->Position().Point().X, 1, 1e-3);
    EXPECT_NEAR(mesh0->Position().Point().Y, 0, 1e-3);
    EXPECT_NEAR(mesh0->Position().Point().Z, 0.25, 1e-3);

    // Into an existing node from a stream, and from a definition.
    Owned<TKorvaneModel> existing(new TKorvaneModel(nullptr));
    // The stream is opened with no share denial and read by the loader from its start.
    TFileStream stream(path, fmOpenRead | fmShareDenyNone);
    // Fills a node made beforehand rather than creating one; the tree check shows it ends up the
    // same as a node the loader created.
    TKorvaneLoader::LoadUndefinedExistingModelFromStream(existing.get(), &stream,
                                                          TKorvaneLoadOptions::Create(path, nullptr, nullptr));
    ExpectSampleTree(*existing);
    // The definition is handed over as an owned pointer, so no file or stream is read at all.
    Owned<TKorvaneModel> fromDef(TKorvaneLoader::LoadModelFromDef(nullptr, test::SampleModel(), TAnimationCachingFlags()));
    ExpectSampleTree(*fromDef);
    // A null definition gives no node rather than an empty one.
    EXPECT_EQ(TKorvaneLoader::LoadModelFromDef(nullptr, nullptr, TAnimationCachingFlags()), nullptr);
}

// A file whose extension has no registered loader is refused by both the new-node and the
// existing-node entry points with the same message, which ends with the path.
TEST(ModelLoad, FormatsWithoutLoaderAreRefused)
{
    TempFolder folder;
    const std::string path = folder.Path("robot.obj");
    // The file is written empty, so it exists and the refusal the test expects comes from its
    // extension.
    TMemoryStream().SaveToFile(path);
    Owned<TKorvaneModel> node(new TKorvaneModel(nullptr));
    const auto options = TKorvaneLoadOptions::Create(path, nullptr, nullptr);
    EXPECT_EQ(MessageOf<EKorvaneLoaderException>([&] { TKorvaneLoader::LoadUndefinedModelFromFile(nullptr, options); }),
              "model format not supported: " + path);
    EXPECT_EQ(MessageOf<EKorvaneLoaderException>(
                  [&] { TKorvaneLoader::LoadUndefinedExistingModelFromFile(node.get(), options); }),
              "model format not supported: " + path);
    // The existing node is left without a definition after the refusal.
    EXPECT_EQ(node->Def(), nullptr);
}

// A model file of the sample in a folder, and a package with the standard groups.
struct TPackageFixture {
    // Members are initialised in declaration order: Folder must stay declared before Path, which
    // is built from it.
    TempFolder Folder;
    std::string Path = Folder.Path("robot.kvr");
    Owned<TKorvaneAssetsPackage> Package = MakeOwned<TKorvaneAssetsPackage>();
    TKorvaneAssetsGroup* Models = nullptr;
    TPackageFixture()
    {
        TOwned<TModelDef> sample = test::SampleModel();
        TKorvaneKVRExporter::SaveModelDefToFile(sample.get(), Path, TKorvaneKVRFormat::JSONFormat, {});
        // Initialize has to run before GetGroup, so the model group can be found at all.
        Package->Initialize();
        Models = Package->GetGroup(TKorvaneAssetsPackage::ModelGroup);
    }
};

// The first load through a package reads the file and records the model in one asset of the model
// group; every later load with that package is served from that asset.
TEST(ModelLoad, AModelLoadedWithAPackageIsReadOnceAndThenComesFromTheModelAsset)
{
    TPackageFixture fixture;
    TKorvaneAssetsPackage* package = fixture.Package.get();
    Owned<TKorvaneModel> first(TKorvaneLoader::LoadUndefinedModelFromFile(nullptr, package, fixture.Path, {}));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(fixture.Models->Count(), 1);
    auto* asset = dynamic_cast<TKorvaneModelAsset*>(fixture.Models->Items(0));
    ASSERT_NE(asset, nullptr);
    // The asset holds the file's name without its folder.
    EXPECT_EQ(asset->Filename(), "robot.kvr");
    EXPECT_EQ(asset->Model(), first->ModelDef());
    EXPECT_EQ(first->ModelDef()->Package(), package);
    EXPECT_EQ(first->ModelDef()->Asset(), asset);

    // The file is gone: each load below succeeds only through the asset.
    std::filesystem::rename(fixture.Path, fixture.Folder.Path("elsewhere.kvr"));
    // Loaded through the package, the second node shares the asset's definition instead of reading
    // a copy of its own.
    Owned<TKorvaneModel> second(TKorvaneLoader::LoadUndefinedModelFromFile(nullptr, package, fixture.Path, {}));
    EXPECT_EQ(second->ModelDef(), asset->Model());
    ExpectSampleTree(*second);
    Owned<TKorvaneModel> existing(new TKorvaneModel(nullptr));
    TKorvaneLoader::LoadUndefinedExistingModelFromFile(existing.get(), package, fixture.Path, {});
    EXPECT_EQ(existing->ModelDef(), asset->Model());
    // A stream is not touched: its bytes are no model and its position stays.
    TMemoryStream noModel;
    // The text is exactly 40 bytes, more than the 32 of a header, so it cannot be turned away
    // merely for being too short to read.
    noModel.WriteBuffer("not a model at all, longer than a header", 40);
    // Position 7 is set so the check below shows the package path leaves the stream where it was.
    noModel.SetPosition(7);
    // The stream's bytes would fail as a model; the same definition as the asset's coming back
    // shows they were not read.
    TOwned<TModelDef> def = TKorvaneLoader::LoadUndefinedModelDefFromStream(&noModel, package, fixture.Path, "");
    EXPECT_EQ(def.get(), asset->Model());
    // Calling the registered loader directly with a package in its options also resolves through
    // the asset.
    TOwned<TModelDef> direct = TKorvaneLoader::GetLoaderByExtension(".kvr")->LoadModelDefFromStream(
        &noModel, TKorvaneLoadOptions::Create(fixture.Path, package, nullptr));
    EXPECT_EQ(direct.get(), asset->Model());
    EXPECT_EQ(noModel.Position(), 7);
    // Four loads through the package still leave exactly one asset.
    EXPECT_EQ(fixture.Models->Count(), 1);

    // Without the package the file is needed, and missing.
    EXPECT_THROW(TKorvaneLoader::LoadUndefinedModelFromFile(nullptr, nullptr, fixture.Path, {}), Exception);
}

// Run under LeakSanitizer: a definition held by no one shows as a leak when
// the program ends.
TEST(ModelLoad, TenLoadsWithAPackageKeepOneModelAssetAndLeaveNothingBehind)
{
    // Each pass makes three loads through the package; none may add an asset or keep a definition
    // beyond the asset's.
    TPackageFixture fixture;
    TKorvaneAssetsPackage* package = fixture.Package.get();
    // An asset of the name added beforehand is the one that gets the model.
    TKorvaneAsset* added = fixture.Models->AddEmptyAsset("robot.kvr", false);
    for (int i = 0; i < 10; ++i) {
        // A fresh owner each pass frees the node at the end of the pass, so only the asset should
        // still hold the definition afterwards.
        Owned<TComponent> owner(new TComponent(nullptr));
        TKorvaneModel* node = TKorvaneLoader::LoadUndefinedModelFromFile(owner.get(), package, fixture.Path, {});
        ASSERT_NE(node, nullptr);
        // Loading the definition alone gives the very definition the node got, not a second one.
        TOwned<TModelDef> def = TKorvaneLoader::LoadUndefinedModelDefFromFile(package, fixture.Path);
        EXPECT_EQ(def.get(), node->ModelDef());
        Owned<TKorvaneModel> existing(new TKorvaneModel(nullptr));
        TFileStream stream(fixture.Path, fmOpenRead | fmShareDenyNone);
        // Reading from a stream with the package also ends at the shared definition.
        TKorvaneLoader::LoadUndefinedExistingModelFromStream(existing.get(), package, &stream, fixture.Path, {});
        EXPECT_EQ(existing->ModelDef(), node->ModelDef());
    }
    // Ten passes of three loads each leave the group with its one asset, the one added beforehand,
    // which now holds a model.
    ASSERT_EQ(fixture.Models->Count(), 1);
    EXPECT_EQ(fixture.Models->Items(0), added);
    EXPECT_NE(dynamic_cast<TKorvaneModelAsset*>(added)->Model(), nullptr);
}

// A format of separate animation files: one line "<id> <target> <seconds>
// <x> <y> <z>" moves the target mesh from where it is to (x, y, z).
class TMovesLoader : public TKorvaneLoader {
public:
    // Reads through this loader give animations only; any model read through it fails.
    TOwned<TModelDef> LoadModelDefFromStream(TStream*, const TKorvaneLoadOptions&) override
    {
        throw Exception("no models in move files");
    }
    // Reads the stream's remaining text as six space-separated fields and builds one animation
    // with a single stage on the target mesh and one linear position track of two keys.
    TOwned<TAnimationDef> LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                     const std::string&) override
    {
        TMemoryStream text;
        // Only the bytes from the stream's current position to its end are copied, so a caller's
        // read position is honoured.
        text.CopyFrom(AStream, AStream->Size() - AStream->Position());
        std::istringstream in(std::string(reinterpret_cast<const char*>(text.Memory()), size_t(text.Size())));
        std::string id, target;
        float seconds = 0;
        TPoint3D to;
        // Fails when any of the six fields is missing or not a number, before anything is built.
        if (!(in >> id >> target >> seconds >> to.X >> to.Y >> to.Z)) throw Exception("bad move file");
        // For an unknown target the test below expects an exception whose message names the
        // target, and no clip added.
        TMeshDef* mesh = AModel->FindMeshById(target, true);
        TOwned<TAnimationDef> animation = MakeOwned<TAnimationDef>(AModel);
        animation->SetId(id);
        // The stage, the track and the ids derived from the animation's id each take their parent
        // definition when built; the id Jump gives Jump_Stage and Jump_Track.
        auto* stage = new TAnimationStageDef(animation.get());
        stage->SetId(id + "_Stage");
        stage->SetReference(mesh);
        auto* track = new TPoint3DInterpolatorDef(stage);
        track->SetId(id + "_Track");
        track->SetDuration(seconds);
        // The test below finds the mesh halfway after a quarter of 0.5 s, so the two keys span the
        // whole duration.
        track->AddKey(0, TPoint3D(0, 0, 0), TInterpolationType::Linear);
        track->AddKey(1, to, TInterpolationType::Linear);
        stage->AddInterpolator(track);
        animation->AddStage(stage);
        return animation;
    }
};

// Registers the move loader under ".moves" for each test and removes it afterwards, so the
// registration does not outlast the test that made it.
class ModelAnimations : public ::testing::Test {
protected:
    void SetUp() override { TKorvaneLoader::RegisterLoader(".moves", &Loader); }
    void TearDown() override { TKorvaneLoader::UnregisterLoader(".moves"); }
    TMovesLoader Loader;
    TempFolder Folder;
};

TEST_F(ModelAnimations, AnAnimationFileBecomesAClipOfTheModel)
{
    // The file is written inside its own block, so its stream is closed before the model reads it.
    const std::string path = Folder.Path("jump.moves");
    {
        TStringStream text("Jump Mesh_1 0.5 0 4 0");
        text.SaveToFile(path);
    }
    // Built from a definition with no file name, so the model's format is not the move format.
    Owned<TKorvaneModel> model(TKorvaneLoader::LoadModelFromDef(nullptr, test::SampleModel(), TAnimationCachingFlags()));
    TKorvaneAnimation* jump = model->AddAnimationFromFile(path);
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(model->AnimationManager()->GetAnimation("Jump"), jump);
    EXPECT_EQ(model->AnimationManager()->Animations().size(), 2u);
    // 0.5 s gives 30 frames, matching 90 frames for the sample's 1.5 s clip.
    EXPECT_EQ(jump->FrameCount(), 30);
    // The animation is also added to the model's definition, not only to the node's manager.
    ASSERT_NE(model->ModelDef()->FindAnimationById("Jump"), nullptr);
    EXPECT_EQ(jump->Def(), model->ModelDef()->FindAnimationById("Jump"));

    // It plays like a clip of the file: halfway after a quarter second.
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    ASSERT_EQ(model->AnimationManager()->PlayAnimation("Jump"), jump);
    // 15 steps of 1/60 s are 0.25 s, half of 0.5 s, so Mesh_1 is halfway from Y 0 to Y 4, that is
    // Y 2.
    for (int frame = 0; frame < 15; ++frame) {
        clock.Advance(TClock::TicksPerSecond / 60);
        TAnimator::Step();
    }
    auto* mesh1 = dynamic_cast<TKorvaneControl*>(model->FindControlByDeepSearch("Mesh_1"));
    EXPECT_NEAR(mesh1->Position().Point().Y, 2, 1e-3);

    // The same animation again is refused; the model keeps the first.
    EXPECT_EQ(MessageOf([&] { model->AddAnimationFromFile(path); }), "animation Jump already exists in Sample");
    EXPECT_EQ(model->AnimationManager()->Animations().size(), 2u);

    // From a stream the model's own format decides: the native format has
    // no animation files, so no clip.
    TStringStream other("Hop Mesh_0 1 1 1 1");
    // With no file name ending in .moves, the model's format has no loader for animation files,
    // and the call gives no clip.
    EXPECT_EQ(model->AddAnimationFromStream(&other, "hop.moves"), nullptr);
    // Once the model's file name carries the move extension, the stream is read by the move
    // loader.
    model->ModelDef()->SetFilename("robot.moves");
    // Rewinds so the read starts at the first byte, whatever the refused call did with the
    // position.
    other.SetPosition(0);
    TKorvaneAnimation* hop = model->AddAnimationFromStream(&other, "hop.moves");
    ASSERT_NE(hop, nullptr);
    // 1 s gives 60 frames, following the same rate as 0.5 s giving 30.
    EXPECT_EQ(hop->FrameCount(), 60);

    // A target the model does not have names it.
    TStringStream lost("Fly Wing 1 0 0 0");
    EXPECT_NE(MessageOf([&] { model->AddAnimationFromStream(&lost, "fly.moves"); }).find("Wing"), std::string::npos);
    // The failed read adds nothing: the count stays at the three of Walk, Jump and Hop.
    EXPECT_EQ(model->AnimationManager()->Animations().size(), 3u);

    // Without a model there is nothing to add to.
    Owned<TKorvaneModel> empty(new TKorvaneModel(nullptr));
    // A node with no definition has nothing to add the clip to and gives no clip.
    EXPECT_EQ(empty->AddAnimationFromFile(path), nullptr);
}

// A model node that can lose its animation manager.
struct TModelWithoutManager : TKorvaneModel {
    using TKorvaneModel::TKorvaneModel;
    // Exposes FreeAnimationManager to the test so it can build a model node that has no manager.
    void DropManager() { FreeAnimationManager(); }
};

// A clip given a Source finds its file in the folder of the model's file, loads it and takes the
// animation's id as its Source; every failure is logged, not raised.
TEST_F(ModelAnimations, AClipWithASourceLoadsItsAnimationFromTheModelsFolder)
{
    {
        TStringStream text("Jump Mesh_1 0.5 0 4 0");
        text.SaveToFile(Folder.Path("jump.moves"));
    }
    Owned<TKorvaneModel> model(TKorvaneLoader::LoadModelFromDef(nullptr, test::SampleModel(), TAnimationCachingFlags()));
    // Only the folder of this file name is used; robot.kvr itself is never written.
    model->ModelDef()->SetFilename(Folder.Path("robot.kvr"));
    auto* clip = new TKorvaneAnimation(model.get());
    clip->SetParent(model.get());
    test::LogCapture log;
    // jump.moves is resolved against the folder of robot.kvr and found beside it.
    clip->SetSource("jump.moves");
    ASSERT_NE(clip->Def(), nullptr);
    // After loading, Source holds the animation's id, Jump, while the manager still lists the clip
    // under the file name it was given.
    EXPECT_EQ(clip->Source(), "Jump");
    EXPECT_EQ(clip->Manager(), model->AnimationManager());
    EXPECT_EQ(model->AnimationManager()->GetAnimation("jump.moves"), clip);
    EXPECT_EQ(model->ModelDef()->FindAnimationById("Jump"), clip->Def());
    EXPECT_EQ(clip->FrameCount(), 30);
    // A successful load logs nothing at all.
    EXPECT_TRUE(log.Lines().empty());

    TManualClock clock;
    TDefaultClockScope scope(&clock);
    ASSERT_EQ(model->AnimationManager()->PlayAnimation(clip), clip);
    // 15 steps of 1/60 s are 0.25 s, half of Jump's 0.5 s, so Mesh_1 is at Y 2.
    for (int frame = 0; frame < 15; ++frame) {
        clock.Advance(TClock::TicksPerSecond / 60);
        TAnimator::Step();
    }
    auto* mesh1 = dynamic_cast<TKorvaneControl*>(model->FindControlByDeepSearch("Mesh_1"));
    EXPECT_NEAR(mesh1->Position().Point().Y, 2, 1e-3);

    // Each problem is logged, never raised, and leaves the clip as it was.
    Owned<TDummy> plain(new TDummy(nullptr));
    Owned<TModelWithoutManager> bare(new TModelWithoutManager(nullptr));
    bare->DropManager();
    Owned<TKorvaneModel> empty(new TKorvaneModel(nullptr));
    // Each case names the parent of a new clip, or none to reuse the clip above, the Source to
    // set, and the one log line expected.
    const struct {
        const char* Name;
        TTreeObject* Parent;
        const char* Source;
        std::string Line;
    } cases[] = {
        {"clip with a definition", nullptr, "walk.moves",
         "<WARNING> Existing TKorvaneAnimation \"Jump\" cannot be replaced with \"walk.moves\""},
        {"parent no model", plain.get(), "walk.moves",
         "<WARNING> Owner of TKorvaneAnimation \"walk.moves\" not a TKorvaneModel"},
        {"model without manager", bare.get(), "walk.moves",
         "<WARNING> Missing AnimationManager in TKorvaneModel \"walk.moves\""},
        {"name taken", model.get(), "jump.moves", "<WARNING> Animation \"jump.moves\" already exists in TKorvaneModel"},
        {"model without definition", empty.get(), "walk.moves",
         "<WARNING> TKorvaneModel definition of animation \"walk.moves\" not assigned"},
        {"file missing", model.get(), "walk.moves",
         "<ERROR> failed to auto-load TKorvaneAnimation \"walk.moves\" from \"" + Folder.Path("walk.moves") + "\""},
    };
    // Every case must log exactly one line, throw nothing, and leave a newly made clip without a
    // definition.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::LogCapture caught;
        // With no parent given, the case targets the clip that already has a definition.
        TKorvaneAnimation* target = clip;
        if (c.Parent) {
            target = new TKorvaneAnimation(c.Parent);
            target->SetParent(c.Parent);
        }
        EXPECT_NO_THROW(target->SetSource(c.Source));
        EXPECT_TRUE(caught.Contains(c.Line)) << ::testing::PrintToString(caught.Lines());
        EXPECT_EQ(caught.Lines().size(), 1u);
        if (c.Parent) {
            EXPECT_EQ(target->Def(), nullptr);
        }
    }
    // The warning for the clip with a definition did not change its Source.
    EXPECT_EQ(clip->Source(), "Jump");
    // A clip whose file was missing still holds its name in the manager.
    EXPECT_EQ(model->AnimationManager()->Animations().size(), 3u);
}

// A model node under ARoot, named AName, loaded from the file APath.
TKorvaneModel* AddModel(TDummy* ARoot, const std::string& AName, const std::string& APath)
{
    // The node is placed and named before its Source is set; setting the Source loads the file at
    // once, as the tests show by checking the tree right after.
    auto* model = new TKorvaneModel(ARoot);
    model->SetParent(ARoot);
    model->SetName(AName);
    model->SetSource(APath);
    return model;
}

// A node keeps a binary, compressed copy of its model in the form; with the source file deleted,
// reading the form back still rebuilds the whole tree and its texture picture.
TEST(ModelStorage, AFormRebuildsItsModelFromTheStoredCopyAloneAfterTheFileIsGone)
{
    TempFolder folder;
    const std::string path = folder.Path("robot.kvr");
    // The file is written in JSON form; the stored copy checked below is BSON all the same.
    TKorvaneKVRExporter::SaveModelDefToFile(test::SampleModel().get(), path, TKorvaneKVRFormat::JSONFormat, {});

    Owned<TDummy> root(new TDummy(nullptr));
    root->SetName("Scene");
    TKorvaneModel* model = AddModel(root.get(), "Robot", path);
    ExpectSampleTree(*model);
    // The stored copy is the native file in its binary form, compressed,
    // whatever form the source file had.
    ASSERT_NE(model->BinaryData(), nullptr);
    // The copy must be longer than a header for the header to be parsed from its bytes.
    ASSERT_GT(model->BinaryData()->Size(), TKorvaneKVRHeader::Size);
    const TKorvaneKVRHeader header = TKorvaneKVRHeader::FromBytes(model->BinaryData()->Memory());
    EXPECT_EQ(header.Format, TKorvaneKVRFormat::BSONFormat);
    EXPECT_EQ(model->BinaryData()->Memory()[28], 0x02);
    ASSERT_NE(model->TextureCache(), nullptr);

    // A texture picture kept with the copy goes into the form before it.
    {
        TBitmap picture(2, 2);
        picture.Clear(0xFF00FF00);
        // An entry added to the node's texture cache is written with the form; the 2 by 2 picture
        // is four pixels of four bytes, giving the 16 bytes compared later.
        TKorvaneBitmapCacheEntry* entry = model->TextureCache()->Add();
        entry->SetFilename("skin.png");
        entry->SetBitmap(&picture);
    }

    const std::string form = WriteComponentResource(root.get());
    EXPECT_NE(form.find("Source = '" + path + "'"), std::string::npos) << form;
    ASSERT_NE(form.find("TextureCache"), std::string::npos);
    // TextureCache comes before BinaryData in the form's text, so the picture is read back before
    // the copy.
    EXPECT_LT(form.find("TextureCache"), form.find("BinaryData"));
    // Deleting the file forces the read below to rebuild from the stored copy alone.
    std::filesystem::remove(path);
    // Names of scene nodes are unique in the program: the first scene goes
    // before the form is read again.
    const int64_t stored = model->BinaryData()->Size();
    root.reset();

    Owned<TDummy> copy(new TDummy(nullptr));
    ReadComponentResource(copy.get(), form);
    auto* rebuilt = dynamic_cast<TKorvaneModel*>(copy->FindComponent("Robot"));
    // On failure, prints how many components the read made and the first one's name.
    ASSERT_NE(rebuilt, nullptr) << copy->ComponentCount() << " " << (copy->ComponentCount() ? copy->Components(0)->Name() : std::string());
    ExpectSampleTree(*rebuilt);
    EXPECT_EQ(rebuilt->Source(), path);
    ASSERT_NE(rebuilt->TextureCache(), nullptr);
    ASSERT_EQ(rebuilt->TextureCache()->Count(), 1);
    TKorvaneBitmapCacheEntry* entry = rebuilt->TextureCache()->Items(0);
    EXPECT_EQ(entry->Filename(), "skin.png");
    ASSERT_NE(entry->Bitmap(), nullptr);
    ASSERT_EQ(entry->Bitmap()->Width(), 2);
    const std::vector<uint8_t> green{0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    EXPECT_EQ(entry->Bitmap()->ToRGBA(), green);
    ASSERT_NE(rebuilt->BinaryData(), nullptr);
    EXPECT_EQ(rebuilt->BinaryData()->Size(), stored);

    // The same Source again: rebuilt from the copy, which stays, with its picture.
    rebuilt->SetSource(path);
    ExpectSampleTree(*rebuilt);
    ASSERT_NE(rebuilt->BinaryData(), nullptr);
    EXPECT_EQ(rebuilt->BinaryData()->Size(), stored);
    ASSERT_EQ(rebuilt->TextureCache()->Count(), 1);
    ASSERT_NE(rebuilt->TextureCache()->Items(0)->Bitmap(), nullptr);
    EXPECT_EQ(rebuilt->TextureCache()->Items(0)->Bitmap()->ToRGBA(), green);

    // Another Source drops the copy; a file that is not there loads nothing,
    // stores nothing and says so.
    test::LogCapture log;
    // A different path drops the stored copy and the texture cache before loading, so a failed
    // load leaves the node empty.
    rebuilt->SetSource(folder.Path("missing.kvr"));
    EXPECT_EQ(rebuilt->BinaryData(), nullptr);
    EXPECT_EQ(rebuilt->TextureCache(), nullptr);
    EXPECT_EQ(rebuilt->Def(), nullptr);
    EXPECT_TRUE(rebuilt->Meshes().empty());
    bool reported = false;
    for (const std::string& line : log.Lines()) reported |= line.find("Failed to load model data: ") != std::string::npos;
    EXPECT_TRUE(reported);
}

// Coordinates a program sets on a loaded model's mesh come back with the
// form: the stored copy takes them (and not the file's), while the model's
// definition keeps its own; set again after a writing, the next writing
// takes the new ones. A copy of the node made before the form is written
// stores them too.
TEST(ModelStorage, CoordinatesSetOnAModelsMeshComeBackWithItsForm)
{
    TempFolder folder;
    const std::string path = folder.Path("robot.kvr");
    TKorvaneKVRExporter::SaveModelDefToFile(test::SampleModel().get(), path, TKorvaneKVRFormat::JSONFormat, {});
    const auto meshOf = [](TComponent* ARoot, const char* AModel, const char* AMesh) {
        auto* model = dynamic_cast<TKorvaneModel*>(ARoot->FindComponent(AModel));
        return model ? dynamic_cast<TKorvaneMesh*>(model->FindControlByDeepSearch(AMesh)) : nullptr;
    };

    Owned<TDummy> root(new TDummy(nullptr));
    root->SetName("Scene");
    TKorvaneModel* model = AddModel(root.get(), "Robot", path);
    TKorvaneMesh* mesh = meshOf(root.get(), "Robot", "Mesh_0");
    ASSERT_NE(mesh, nullptr);
    // Mesh_1's coordinates are kept as well, to show later that only the changed mesh differs from
    // the file.
    const std::vector<TPoint3D> file = mesh->GetCoordinates();
    const std::vector<TPoint3D> other = meshOf(root.get(), "Robot", "Mesh_1")->GetCoordinates();
    ASSERT_GE(file.size(), 4u);
    // The file's first vertex is at the origin, so the new value set on it below is sure to
    // differ.
    ASSERT_EQ(file[0], TPoint3D(0, 0, 0));
    std::vector<TPoint3D> set = file;
    set[0] = {0.25f, -0.75f, 0.125f};
    set[3] = {-2, 4, 8};
    mesh->SetCoordinates(set);
    ASSERT_EQ(mesh->GetCoordinates(), set);
    // The duplicate is made after the coordinates are set and before the form is written, so it
    // must store them too.
    auto* copy = dynamic_cast<TKorvaneModel*>(model->Duplicate(root.get(), false));
    ASSERT_NE(copy, nullptr);
    copy->SetName("RobotCopy");

    // The mesh and its definition are checked after the writing, showing that writing changed
    // neither.
    const std::string text = WriteComponentResource(root.get());
    // The definition the nodes share keeps the file's vertices.
    EXPECT_EQ(mesh->MeshDef()->VertexSource()->Vertices(0), TPoint3D(0, 0, 0));
    EXPECT_EQ(mesh->GetCoordinates(), set);
    // A second writing with no change in between gives byte for byte the same text.
    EXPECT_EQ(WriteComponentResource(root.get()), text) << "nothing set since: the same copy";

    // Names of scene nodes are unique in the program: each scene goes
    // before its form is read.
    root.reset();
    Owned<TDummy> back(new TDummy(nullptr));
    ReadComponentResource(back.get(), text);
    for (const char* name : {"Robot", "RobotCopy"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(meshOf(back.get(), name, "Mesh_0"), nullptr);
        ASSERT_NE(meshOf(back.get(), name, "Mesh_1"), nullptr);
        EXPECT_EQ(meshOf(back.get(), name, "Mesh_0")->GetCoordinates(), set);
        EXPECT_EQ(meshOf(back.get(), name, "Mesh_1")->GetCoordinates(), other) << "the other mesh is the file's";
    }

    std::vector<TPoint3D> moved = set;
    moved[0] = {1, 2, 3};
    // Only Robot's Mesh_0 is changed; RobotCopy keeps the coordinates it had before.
    meshOf(back.get(), "Robot", "Mesh_0")->SetCoordinates(moved);
    const std::string again = WriteComponentResource(back.get());
    // The writing after the change differs from the first, so the new coordinates were stored.
    EXPECT_TRUE(again != text) << "the copy stored again";
    back.reset();
    Owned<TDummy> twice(new TDummy(nullptr));
    ReadComponentResource(twice.get(), again);
    ASSERT_NE(meshOf(twice.get(), "Robot", "Mesh_0"), nullptr);
    ASSERT_NE(meshOf(twice.get(), "RobotCopy", "Mesh_0"), nullptr);
    EXPECT_EQ(meshOf(twice.get(), "Robot", "Mesh_0")->GetCoordinates(), moved);
    EXPECT_EQ(meshOf(twice.get(), "RobotCopy", "Mesh_0")->GetCoordinates(), set);
}

// A vertex group shows its parent mesh's vertices: coordinates set on it
// come back with the form, on it and on its parent, as those set on a mesh do.
TEST(ModelStorage, CoordinatesSetOnAVertexGroupComeBackWithItsForm)
{
    // Adds a vertex group to Mesh_0 of the sample before saving, and shows that coordinates set on
    // the group survive a form round trip on both the group and its parent mesh.
    TempFolder folder;
    const std::string path = folder.Path("grouped.kvr");
    {
        TOwned<TModelDef> def = test::SampleModel();
        TMeshDef* mesh0 = nullptr;
        // Only the definition's direct children are searched; Mesh_0 is one of them in the sample.
        for (TTransformDef* child : *def->Children())
            if (child->Id() == "Mesh_0") mesh0 = dynamic_cast<TMeshDef*>(child);
        ASSERT_NE(mesh0, nullptr);
        auto* group = new TVertexGroupDef(mesh0);
        group->SetId("Group");
        group->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
        mesh0->AddMesh(group);
        TKorvaneKVRExporter::SaveModelDefToFile(def.get(), path, TKorvaneKVRFormat::BSONFormat, {});
    }
    // Finds the first vertex group among Robot's Mesh_0 sub-meshes, or null when the model, the
    // mesh or a group is missing.
    const auto groupOf = [](TComponent* ARoot) -> TKorvaneMesh* {
        auto* model = dynamic_cast<TKorvaneModel*>(ARoot->FindComponent("Robot"));
        auto* mesh = model ? dynamic_cast<TKorvaneMesh*>(model->FindControlByDeepSearch("Mesh_0")) : nullptr;
        if (!mesh) return nullptr;
        for (TKorvaneMesh* m : mesh->Meshes())
            if (dynamic_cast<TKorvaneVertexGroup*>(m)) return m;
        return nullptr;
    };
    Owned<TDummy> root(new TDummy(nullptr));
    root->SetName("Scene");
    AddModel(root.get(), "Robot", path);
    TKorvaneMesh* group = groupOf(root.get());
    ASSERT_NE(group, nullptr);
    std::vector<TPoint3D> set = group->GetCoordinates();
    ASSERT_GE(set.size(), 3u);
    // Changes only the second vertex, leaving the rest as the file has them.
    set[1] = {5, -6, 7};
    group->SetCoordinates(set);
    const std::string text = WriteComponentResource(root.get());
    root.reset();

    Owned<TDummy> back(new TDummy(nullptr));
    ReadComponentResource(back.get(), text);
    TKorvaneMesh* read = groupOf(back.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetCoordinates(), set);
    auto* parent = dynamic_cast<TKorvaneMesh*>(read->Parent());
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->GetCoordinates(), set) << "the group shows its parent's vertices";
    // Writing the read-back scene gives the same text as the first writing.
    EXPECT_EQ(WriteComponentResource(back.get()), text) << "one text through two round trips";
}

// A form whose stored copy is not a model file fails the whole form read, with an error naming the
// property and the form line.
TEST(ModelStorage, AFormWithAStoredCopyThatIsNoModelFailsToRead)
{
    // A hostile form: the stored bytes are no model file.
    const std::string form = "object Scene: TDummy\n"
                             "  object Robot: TKorvaneModel\n"
                             "    Source = 'robot.kvr'\n"
                             "    BinaryData = {\n"
                             "      00112233445566778899\n"
                             "    }\n"
                             "  end\n"
                             "end\n";
    // The 20 hex digits make 10 bytes, fewer than the 32 a header needs, so the read stops at the
    // header.
    Owned<TDummy> root(new TDummy(nullptr));
    EXPECT_EQ(MessageOf([&] { ReadComponentResource(root.get(), form); }),
              "Error reading TKorvaneModel.BinaryData: KVR header truncated: 10 of 32 bytes (line 4)");
}

} // namespace
} // namespace korvane
