/*
 * Tests the loader and exporter registries, the dispatch from a path, options or a model's file
 * name to a loader, loading read-only model files, texture size limits and mesh building from a
 * vertex cache. Several tests touch process-wide state: the registries, the static Freed counter
 * that TCountingExporter bumps on each free, and the static mesh split settings that SplitScope
 * sets and resets. TRecordingCache logs the loader's hook calls in order, so tests can compare the
 * exact sequence. SampleFile supplies fresh JSON-format KVR bytes of the sample model.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "KVRTestSupport.h"
#include "Korvane.DefTypes.Material.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.Exporter.h"
#include "Korvane.KVR.Exporter.h"
#include "Korvane.KVR.Loader.h"
#include "Korvane.Loader.h"
#include "Korvane.Model.h"
#include "Platform.Bitmaps.h"
#include "OtherUser.h"
#include "Platform.MeshBuffers.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace korvane::test {

// An exporter that counts the instances freed.
class TCountingExporter : public TKorvaneExporter {
    // Gives the class the StaticClass that the exporter registry test registers it by; its save
    // methods write nothing, since only freeing is observed.
    KORVANE_CLASS(TCountingExporter, TKorvaneExporter)
    static inline int Freed = 0;
    void SaveToFile(TModelDef*, const std::string&) override {}
    void SaveToStream(TModelDef*, TStream*) override {}

protected:
    // Counts before the base teardown runs, so every freed instance is seen.
    void BeforeDestruction() override
    {
        ++Freed;
        TKorvaneExporter::BeforeDestruction();
    }
};

KORVANE_IMPLEMENT_CLASS(TCountingExporter, "LoaderTest")

} // namespace korvane::test

namespace {

// Loader lookups ignore case but need the leading dot; an extension with no loader gives nullptr.
TEST(LoaderRegistry, ExtensionsAreLookedUpLowerCased)
{
    TKorvaneLoader* loader = TKorvaneLoader::GetLoaderByExtension(".kvr");
    ASSERT_NE(loader, nullptr);
    EXPECT_NE(dynamic_cast<TKorvaneLoaderKVR*>(loader), nullptr);
    EXPECT_EQ(TKorvaneLoader::GetLoaderByExtension(".KVR"), loader);
    EXPECT_EQ(TKorvaneLoader::GetLoaderByExtension(".Kvr"), loader);
    EXPECT_EQ(TKorvaneLoader::GetLoaderByExtension("kvr"), nullptr);
    EXPECT_EQ(TKorvaneLoader::GetLoaderByExtension(".fbx"), nullptr);
}

TEST(LoaderRegistry, SecondLoaderForAnExtensionIsRefused)
{
    TKorvaneLoader* registered = TKorvaneLoader::GetLoaderByExtension(".kvr");
    // A local loader whose registration under a taken extension must throw and leave the first
    // loader in place.
    TKorvaneLoaderKVR second;
    EXPECT_EQ(MessageOf<EListError>([&] { TKorvaneLoader::RegisterLoader(".kvr", &second); }),
              "Duplicates not allowed");
    EXPECT_EQ(TKorvaneLoader::GetLoaderByExtension(".kvr"), registered);

    // Another extension takes it, and unregistering leaves the loader to its owner.
    TKorvaneLoader::RegisterLoader(".kvr2", &second);
    // The lookup is upper case but finds the lower-case registration.
    EXPECT_EQ(TKorvaneLoader::GetLoaderByExtension(".KVR2"), &second);
    TKorvaneLoader::UnregisterLoader(".kvr2");
    EXPECT_EQ(TKorvaneLoader::GetLoaderByExtension(".kvr2"), nullptr);
}

TEST(ExporterRegistry, KeysAreExactAndTheRegistryOwnsItsExporters)
{
    // Unlike loader lookups, exporter keys are case-sensitive: ".KVR" finds nothing.
    EXPECT_NE(dynamic_cast<TKorvaneKVRExporter*>(TKorvaneExporter::GetExporter(".kvr")), nullptr);
    EXPECT_EQ(TKorvaneExporter::GetExporter(".KVR"), nullptr);

    // Freed is static and persists across tests, so it is reset before counting.
    TCountingExporter::Freed = 0;
    // Registering by class makes the registry create an instance of it.
    TKorvaneExporter::RegisterExporter(".test", TCountingExporter::StaticClass());
    TKorvaneExporter* first = TKorvaneExporter::GetExporter(".test");
    ASSERT_NE(dynamic_cast<TCountingExporter*>(first), nullptr);
    // Replacing frees the first; the class form made a new instance.
    TKorvaneExporter::RegisterExporter(".test", MakeOwned<TCountingExporter>());
    EXPECT_EQ(TCountingExporter::Freed, 1);
    EXPECT_NE(TKorvaneExporter::GetExporter(".test"), nullptr);
    // Unregistering frees whatever class the entry holds.
    TKorvaneExporter::UnregisterExporter(".test", TKorvaneKVRExporter::StaticClass());
    EXPECT_EQ(TCountingExporter::Freed, 2);
    EXPECT_EQ(TKorvaneExporter::GetExporter(".test"), nullptr);

    // A class that is not an exporter throws EArgumentException and leaves no entry behind.
    EXPECT_EQ(MessageOf<EArgumentException>([] { TKorvaneExporter::RegisterExporter(".x", TModelDef::StaticClass()); }),
              "RegisterExporter: the class given for \".x\" is no exporter");
    EXPECT_EQ(TKorvaneExporter::GetExporter(".x"), nullptr);
}

Bytes SampleFile()
{
    TOwned<TModelDef> model = SampleModel();
    return WriteKVR(*model, TKorvaneKVRFormat::JSONFormat, {});
}

TEST(LoaderDispatch, UnknownExtensionsNameTheModel)
{
    TBytesStream stream(SampleFile());
    // The hint embeds the extension without its dot: ".fbx" gives "Korvane.fbx.Loader".
    EXPECT_EQ(MessageOf<EKorvaneLoaderException>(
                  [&] { TKorvaneLoader::LoadUndefinedModelDefFromStream(&stream, nullptr, "dir/model.fbx", ""); }),
              "model format not supported: dir/model.fbx - check if unit is included \"Korvane.fbx.Loader");
    // From a file the file is opened first, then the stream's text applies.
    TempFolder folder;
    const std::string path = folder.Path("model.fbx");
    TBytesStream(SampleFile()).SaveToFile(path);
    EXPECT_EQ(MessageOf<EKorvaneLoaderException>([&] { TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, path); }),
              "model format not supported: " + path + " - check if unit is included \"Korvane.fbx.Loader");

    TModelDef model;
    // The animation forms give no unit hint in their message.
    EXPECT_EQ(MessageOf<EKorvaneLoaderException>(
                  [&] { TKorvaneLoader::LoadUndefinedAnimationDefFromFile(&model, "walk.fbx"); }),
              "model format not supported: walk.fbx");
    // From a stream the model's own file name decides, not the stream's name.
    model.SetFilename("rig.obj");
    EXPECT_EQ(MessageOf<EKorvaneLoaderException>(
                  [&] { TKorvaneLoader::LoadUndefinedAnimationDefFromStream(&model, &stream, "walk.kvr"); }),
              "model format not supported: rig.obj");
    model.SetFilename("rig.kvr");
    // With "rig.kvr" a loader is found, so no exception is thrown and the result is nullptr,
    // although the stream's name says ".fbx".
    EXPECT_EQ(TKorvaneLoader::LoadUndefinedAnimationDefFromStream(&model, &stream, "walk.fbx"), nullptr);
}

// Loading only reads: a model file of mode 444, or another user's, loads
// through every form that opens the file, and stays as it was.
TEST(LoaderDispatch, AModelFileThatMayOnlyBeReadLoads)
{
    // Runs every load form against AFolder's model.kvr and checks that the bytes are identical
    // before and after.
    auto check = [](const std::string& AFolder) {
        const std::string path = AFolder + "/model.kvr";
        auto bytes = [&] {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        const std::string before = bytes();
        // An empty or missing file would let the unchanged-bytes check pass trivially.
        ASSERT_FALSE(before.empty());
        const TKorvaneLoadOptions options = TKorvaneLoadOptions::Create(path, nullptr, nullptr);
        // The node-creating forms get this component as their owner.
        TOwned<TComponent> owner(new TComponent(nullptr));
        // Each form gives the id of the model it read.
        const struct {
            const char* Name;
            std::function<std::string()> Load;
        } cases[] = {
            {"the definition by options",
             [&] { return TKorvaneLoader::LoadUndefinedModelDefFromFile(options)->Id(); }},
            {"the definition by name", [&] { return TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, path)->Id(); }},
            {"the loader's definition",
             [&] { return TKorvaneLoader::GetLoaderByExtension(".kvr")->LoadModelDefFromFile(options)->Id(); }},
            {"a new node by options",
             [&] { return TKorvaneLoader::LoadUndefinedModelFromFile(owner.get(), options)->ModelDef()->Id(); }},
            {"a new node by name",
             [&] {
                 return TKorvaneLoader::LoadUndefinedModelFromFile(owner.get(), nullptr, path, {})->ModelDef()->Id();
             }},
            {"an existing node",
             [&] {
                 auto* node = new TKorvaneModel(owner.get());
                 TKorvaneLoader::LoadUndefinedExistingModelFromFile(node, options);
                 return node->ModelDef()->Id();
             }},
        };
        // EXPECT_NO_THROW lets a failing form report and the loop go on; id then stays empty, so
        // the id check fails too.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            std::string id;
            EXPECT_NO_THROW(id = c.Load());
            EXPECT_EQ(id, "Sample");
        }
        EXPECT_EQ(bytes(), before) << "the file changed";
    };
    // When OtherUserFolder names a folder, that folder's file is checked as it stands and nothing
    // is created here.
    if (const std::string handed = OtherUserFolder(); !handed.empty()) {
        check(handed);
        return;
    }
    TempFolder folder;
    const std::string path = folder.Path("model.kvr");
    TBytesStream(SampleFile()).SaveToFile(path);
    namespace fs = std::filesystem;
    // Mode 444: read-only for owner, group and others.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    RunAsOtherUser(folder.Folder().string(), [&] { check(folder.Folder().string()); });
}

TEST(LoaderDispatch, OptionsExtensionOverridesThePath)
{
    TBytesStream stream(SampleFile());
    // The options extension ".KVR" picks the loader even though the path ends in ".bin", and its
    // case is ignored.
    TOwned<TModelDef> read = TKorvaneLoader::LoadUndefinedModelDefFromStream(&stream, nullptr, "model.bin", ".KVR");
    EXPECT_EQ(read->Id(), "Sample");
}

TEST(LoaderDispatch, OpenFormatDecidesWhatTheLoaderReads)
{
    TempFolder folder;
    const std::string path = folder.Path("model.kvr");
    TBytesStream(SampleFile()).SaveToFile(path);
    TKorvaneLoadOptions options = TKorvaneLoadOptions::Create(path, nullptr, nullptr);
    EXPECT_EQ(TKorvaneLoader::LoadUndefinedModelDefFromFile(options)->Id(), "Sample");
    TKorvaneLoader* loader = TKorvaneLoader::GetLoaderByExtension(".kvr");
    EXPECT_EQ(loader->LoadModelDefFromFile(nullptr, path)->Id(), "Sample");

    // A download hands the loader an empty stream.
    options.FileInfo.OpenFormat = TKorvaneFileOpenFormat::fofDownload;
    // The loader expects a 32-byte header and gets 0 bytes from the empty stream.
    EXPECT_EQ(MessageOf([&] { loader->LoadModelDefFromFile(options); }), "KVR header truncated: 0 of 32 bytes");

    // An open format the loaders don't handle; each entry point names itself in its message.
    options.FileInfo.OpenFormat = static_cast<TKorvaneFileOpenFormat>(7);
    EXPECT_EQ(MessageOf([&] { TKorvaneLoader::LoadUndefinedModelDefFromFile(options); }),
              "TKorvaneLoader.LoadUndefinedModelDefFromFile : open format not supported");
    EXPECT_EQ(MessageOf([&] { loader->LoadModelDefFromFile(options); }),
              "TKorvaneLoader.LoadModelDefFromFile : open format not supported");

    options.FileInfo.OpenFormat = TKorvaneFileOpenFormat::fofLocal;
    options.FileInfo.PathOrUID = folder.Path("missing.kvr");
    // A missing local file fails on opening with EFOpenError, not with a loader exception.
    EXPECT_THROW(TKorvaneLoader::LoadUndefinedModelDefFromFile(options), EFOpenError);
}

TEST(LimitTextureSize, OneLimitPerCallKeepingTheAspectRatio)
{
    struct Case {
        int Width, Height;
        TPoint Limits;
        bool Changed;
        int NewWidth, NewHeight;
    };
    // Width is checked first and wins: 2048x1024 at 512 gives 512 by 1024*512/2048=256; 1024x4096
    // gives 512 by 2048, height left over. Height applies only when width fits: 300x3000 gives
    // 3000 to 512 and 300*512/3000=51.2, truncated to 51. Equal sizes stay, so only a side above
    // its limit counts. At {0,64}, 4096*64/100=2621.44 gives 2621, and 4000x1 at 100 gives 0.025
    // height, kept at 1.
    const Case cases[] = {
        {2048, 1024, {512, 512}, true, 512, 256},
        {100, 4000, {512, 512}, true, 12, 512},
        {256, 256, {512, 512}, false, 256, 256},
        {512, 512, {512, 512}, false, 512, 512},
        // After the width limit the height may still exceed its own.
        {1024, 4096, {512, 512}, true, 512, 2048},
        {1000, 3000, {512, 512}, true, 512, 1536},
        {300, 3000, {512, 512}, true, 51, 512},
        // A zero limit leaves its side free.
        {4096, 100, {0, 0}, false, 4096, 100},
        {4096, 100, {0, 64}, true, 2621, 64},
        // A side never shrinks to nothing.
        {4000, 1, {100, 100}, true, 100, 1},
    };
    for (const Case& c : cases) {
        TBitmap bitmap(c.Width, c.Height);
        // A uniform fill means the centre pixel after any scaling must still be this colour.
        bitmap.Clear(0xFF336699);
        EXPECT_EQ(TKorvaneLoader::LimitTextureSize(&bitmap, c.Limits), c.Changed) << c.Width << "x" << c.Height;
        EXPECT_EQ(bitmap.Width(), c.NewWidth) << c.Width << "x" << c.Height;
        EXPECT_EQ(bitmap.Height(), c.NewHeight) << c.Width << "x" << c.Height;
        TBitmapData data;
        ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
        // The picture is scaled, not cleared (filtering may round by one step).
        const TAlphaColor pixel = data.GetPixel(c.NewWidth / 2, c.NewHeight / 2);
        for (int shift : {0, 8, 16, 24})
            EXPECT_NEAR(int((pixel >> shift) & 0xFF), int((0xFF336699u >> shift) & 0xFF), 1) << c.Width << "x" << c.Height;
        bitmap.Unmap(data);
    }
    // A null bitmap reports no change rather than failing.
    EXPECT_FALSE(TKorvaneLoader::LimitTextureSize(static_cast<TBitmap*>(nullptr), {16, 16}));
}

TEST(LimitTextureSize, FilesAreRewrittenOnlyWhenTheyChange)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.Folder() / "sub");
    TBitmap big(64, 32), small(8, 8);
    big.Clear(0xFF00FF00);
    small.Clear(0xFF0000FF);
    // Upper-case ".PNG" in a subfolder is still found, and 64x32 at 16 becomes 16x8.
    big.SaveToFile(folder.Path("sub/big.PNG"));
    small.SaveToFile(folder.Path("small.png"));
    big.SaveToFile(folder.Path("other.bmp"));
    // The time stamp shows small.png, already within the limit, is not rewritten.
    const auto smallTime = std::filesystem::last_write_time(folder.Path("small.png"));

    TKorvaneLoader::LimitTextureSizes(folder.Folder().string(), {16, 16});
    // Decodes the saved file to measure what was actually written to disk.
    auto sizeOf = [](const std::string& APath) {
        TMemoryStream file;
        file.LoadFromFile(APath);
        TBitmap bitmap;
        bitmap.LoadFromMemory({file.Memory(), size_t(file.Size())});
        return TPoint(bitmap.Width(), bitmap.Height());
    };
    EXPECT_EQ(sizeOf(folder.Path("sub/big.PNG")), TPoint(16, 8));
    EXPECT_EQ(sizeOf(folder.Path("small.png")), TPoint(8, 8));
    EXPECT_EQ(std::filesystem::last_write_time(folder.Path("small.png")), smallTime);
    // Only the masks' extensions are touched.
    EXPECT_EQ(sizeOf(folder.Path("other.bmp")), TPoint(64, 32));
    // A second pass over an already limited file reports no change.
    EXPECT_FALSE(TKorvaneLoader::LimitTextureSize(folder.Path("sub/big.PNG"), {16, 16}));
}

// A cache that records the loader's calls of its hooks.
class TRecordingCache : public TVertexCache {
public:
    // Returned as every default material, so the reference hook can tell it apart; the reference
    // hook itself returns nullptr.
    TMaterialDef Material{nullptr};
    std::vector<std::string> Calls;
    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh) override
    {
        Calls.push_back("material " + AMesh->Id());
        return &Material;
    }
    void DoOnCreateSubMesh(TMeshDef* AMesh, TMeshDef* ASubMesh) override
    {
        Calls.push_back("sub-mesh " + AMesh->Id() + " " + ASubMesh->Id());
    }
    TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) override
    {
        Calls.push_back("reference " + AMesh->Id() + (AMaterial == &Material ? " default" : " other"));
        return nullptr;
    }
};

// The unit square in the z=0 plane, with each texture coordinate equal to the corner's X and Y.
std::vector<TVertexData> Quad()
{
    std::vector<TVertexData> vertices(4);
    const TPoint3D corners[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        vertices[i].Position = corners[i];
        vertices[i].TexCoords = {{corners[i].X, corners[i].Y}};
    }
    return vertices;
}

TEST(LoaderMeshBuilding, AutoCalculateFillsWhatTheCacheLacks)
{
    struct Case {
        bool Normals, Tangents, TexCoords;
    };
    for (const Case c : {Case{false, false, false}, Case{true, true, true}, Case{true, false, true}}) {
        TMeshDef mesh(nullptr);
        TVertexCache cache;
        cache.NormalsAvailable = c.Normals;
        cache.TangentsAvailable = c.Tangents;
        cache.TexCoordsAvailable = c.TexCoords;
        std::vector<TVertexData> vertices = Quad();
        // Shifting X by 5 marks the file's coordinates.
        for (auto& v : vertices) v.TexCoords[0].X += 5;
        mesh.AddVertices(vertices, 0, 4);
        mesh.AddIndices(std::vector<TTriangleIndex>{{0, 1, 2}, {0, 2, 3}}, 0, 2, 0);
        TKorvaneLoader::AutoCalculateVertexData(&mesh, &cache);
        const TVertexBuffer& vb = *mesh.VertexSource();
        // Normals become non-zero exactly when the cache lacks them; tangents follow the same
        // rule.
        EXPECT_EQ(vb.Normals(0) != TPoint3D(0, 0, 0), !c.Normals);
        EXPECT_EQ(vb.Tangents(0) != TPoint3D(0, 0, 0), !c.Tangents);
        // Computed coordinates replace the file's (which all lie beyond 5 in X).
        EXPECT_EQ(vb.TexCoord0(1).X < 5, !c.TexCoords);
    }
    // Without vertices nothing changes, whatever the cache says.
    TMeshDef empty(nullptr);
    TVertexCache cache;
    TKorvaneLoader::AutoCalculateVertexData(&empty, &cache);
    EXPECT_EQ(empty.VertexSource() == nullptr || empty.VertexSource()->Length() == 0, true);
    // A null mesh or a null cache must return without effect.
    TKorvaneLoader::AutoCalculateVertexData(nullptr, &cache);
    TKorvaneLoader::AutoCalculateVertexData(&empty, nullptr);
}

TEST(LoaderMeshBuilding, LoadDefFromDataTakesTheCacheIndicesOfItsKind)
{
    TMeshDef mesh(nullptr);
    mesh.SetId("Quad");
    TRecordingCache cache;
    cache.NormalsAvailable = cache.TangentsAvailable = cache.TexCoordsAvailable = true;
    cache.Vertices = Quad();
    cache.Indices = {{0, 1, 2}, {0, 2, 3}};
    cache.PointIndices = {3, 2};
    TKorvaneLoader::LoadDefFromData(&mesh, &cache);
    EXPECT_EQ(mesh.VertexSource()->Length(), 4);
    ASSERT_EQ(mesh.IndexSource()->Length(), 6);
    // Triangle indices are taken by default: six of them, the last being the second triangle's 3.
    EXPECT_EQ(mesh.IndexSource()->Indices(5), 3u);
    EXPECT_EQ(cache.Calls, (std::vector<std::string>{"material Quad", "reference Quad default"}));

    // The point kind switches to PointIndices {3,2}; the mesh's index source is replaced, ending
    // with 2 entries rather than 8.
    cache.IndexKind = TCacheIndexKind::ikPointIndex;
    TKorvaneLoader::LoadDefFromData(&mesh, &cache);
    ASSERT_EQ(mesh.IndexSource()->Length(), 2);
    EXPECT_EQ(mesh.IndexSource()->Indices(0), 3u);

    // No vertices: nothing at all, not even the hooks.
    cache.Calls.clear();
    // Empty vertices with indices still make no hook call.
    TKorvaneLoader::LoadDefFromData(&mesh, &cache, {}, std::vector<uint32_t>{0, 1});
    EXPECT_TRUE(cache.Calls.empty());
}

// Switches mesh splitting on for its lifetime.
struct SplitScope {
    explicit SplitScope(int ASize)
    {
        TKorvaneLoader::MeshSplitEnabled = true;
        TKorvaneLoader::MeshSplitSize = ASize;
    }
    ~SplitScope()
    {
        TKorvaneLoader::MeshSplitEnabled = false;
        TKorvaneLoader::MeshSplitSize = 0;
    }
};

TEST(LoaderMeshBuilding, SplitMeshesKeepTheirShareOfVerticesAndIndices)
{
    const SplitScope split(3);
    TMeshDef mesh(nullptr);
    mesh.SetId("Strip");
    TRecordingCache cache;
    cache.NormalsAvailable = cache.TangentsAvailable = cache.TexCoordsAvailable = true;
    std::vector<TVertexData> vertices = Quad();
    const std::vector<TVertexData> more = Quad();
    vertices.insert(vertices.end(), more.begin(), more.begin() + 2);
    // Six vertices, the quad plus two more, and the triangles {0,1,2} and {3,5,4} with parts of
    // three give two parts. The second holds vertices 3 to 5, so 3,5,4 become 0,2,1.
    TKorvaneLoader::LoadDefFromData(&mesh, &cache, vertices, std::vector<TTriangleIndex>{{0, 1, 2}, {3, 5, 4}});
    ASSERT_NE(mesh.Meshes(), nullptr);
    ASSERT_EQ(mesh.Meshes()->Count(), 2);
    auto* second = dynamic_cast<TMeshDef*>(mesh.Meshes()->Items(1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Id(), "Strip_1");
    EXPECT_EQ(second->VertexSource()->Length(), 3);
    // The part's indices count from its own first vertex.
    EXPECT_EQ(second->IndexSource()->Indices(1), 2u);
    // The default material is asked for once for the parent, then each part gets its sub-mesh hook
    // followed by its reference hook.
    EXPECT_EQ(cache.Calls, (std::vector<std::string>{"material Strip", "sub-mesh Strip Strip_0",
                                                      "reference Strip_0 default", "sub-mesh Strip Strip_1",
                                                      "reference Strip_1 default"}));

    // A part that finds no vertices of its own fails the split.
    TMeshDef broken(nullptr);
    const std::string message = MessageOf([&] {
        TKorvaneLoader::LoadDefFromData(&broken, &cache, Quad(), std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 0, 1});
    });
    // Only the message's prefix is checked, since detail follows it.
    EXPECT_EQ(message.rfind("failed to split up mesh into multiple meshes - ", 0), 0u) << message;
}

} // namespace
