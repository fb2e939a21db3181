// Model files into model nodes: the node's tree follows the file's
// definition, its clip plays, and formats without loader are refused.

#include <gtest/gtest.h>

#include <string>

#include "KVRTestSupport.h"
#include "Korvane.Camera.h"
#include "Korvane.Light.h"
#include "Korvane.Loader.h"
#include "Korvane.Model.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::MessageOf;
using test::Owned;
using test::TempFolder;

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

TEST(ModelLoad, AnExportedFileBecomesANodeWhoseTreeAndClipFollowTheDefinition)
{
    TempFolder folder;
    TOwned<TModelDef> sample = test::SampleModel();
    const std::string path = folder.Path("robot.kvr");
    TKorvaneKVRExporter::SaveModelDefToFile(sample.get(), path, TKorvaneKVRFormat::BSONFormat,
                                            {TKorvaneKVROption::Zipped});

    Owned<TComponent> owner(new TComponent(nullptr));
    TKorvaneModel* node =
        TKorvaneLoader::LoadUndefinedModelFromFile(owner.get(), TKorvaneLoadOptions::Create(path, nullptr, nullptr));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Owner(), owner.get());
    ExpectSampleTree(*node);

    // The clip moves Mesh_0 from (0, 1, 0) to (2, -1, 0.5) in 1.5 s.
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    ASSERT_NE(node->AnimationManager()->PlayAnimation("Walk"), nullptr);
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
    TFileStream stream(path, fmOpenRead | fmShareDenyNone);
    TKorvaneLoader::LoadUndefinedExistingModelFromStream(existing.get(), &stream,
                                                          TKorvaneLoadOptions::Create(path, nullptr, nullptr));
    ExpectSampleTree(*existing);
    Owned<TKorvaneModel> fromDef(TKorvaneLoader::LoadModelFromDef(nullptr, test::SampleModel(), {}));
    ExpectSampleTree(*fromDef);
    EXPECT_EQ(TKorvaneLoader::LoadModelFromDef(nullptr, nullptr, {}), nullptr);
}

TEST(ModelLoad, FormatsWithoutLoaderAreRefused)
{
    TempFolder folder;
    const std::string path = folder.Path("robot.obj");
    TMemoryStream().SaveToFile(path);
    Owned<TKorvaneModel> node(new TKorvaneModel(nullptr));
    const auto options = TKorvaneLoadOptions::Create(path, nullptr, nullptr);
    EXPECT_EQ(MessageOf<EKorvaneLoaderException>([&] { TKorvaneLoader::LoadUndefinedModelFromFile(nullptr, options); }),
              "model format not supported: " + path);
    EXPECT_EQ(MessageOf<EKorvaneLoaderException>(
                  [&] { TKorvaneLoader::LoadUndefinedExistingModelFromFile(node.get(), options); }),
              "model format not supported: " + path);
    EXPECT_EQ(node->Def(), nullptr);
}

} // namespace
} // namespace korvane
