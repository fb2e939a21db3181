// The README's examples: the README shows each example program verbatim, and
// each one, built as a program of its own, does what the README says when run
// (writing a rendered scene; on the model shipped with the examples and on one
// exported here; on a saved package).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Korvane.AssetsManager.h"
#include "Korvane.DefTypes.Material.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.KVR.Exporter.h"
#include "Korvane.KVR.Types.h"
#include "Platform.Bitmaps.h"
#include "SkinnedModelDefs.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

std::string ReadText(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bodies of the README's fenced blocks marked ```cpp, each with its last newline.
std::vector<std::string> CppBlocks(const std::string& AMarkdown)
{
    std::vector<std::string> blocks;
    const std::string open = "\n```cpp\n", close = "\n```\n";
    for (size_t at = AMarkdown.find(open); at != std::string::npos; at = AMarkdown.find(open, at)) {
        const size_t from = at + open.size();
        const size_t to = AMarkdown.find(close, from);
        if (to == std::string::npos) break;
        blocks.push_back(AMarkdown.substr(from, to + 1 - from));
        at = to + close.size() - 1;
    }
    return blocks;
}

TOwned<TBitmap> LoadPicture(const std::string& APath)
{
    const std::string bytes = ReadText(APath);
    TOwned<TBitmap> picture = MakeOwned<TBitmap>();
    picture->LoadFromMemory(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return picture;
}

uint32_t PixelAt(const TBitmap& ABitmap, int AX, int AY)
{
    const std::vector<uint8_t> rgba = ABitmap.ToRGBA();
    const size_t i = (size_t(AY) * size_t(ABitmap.Width()) + size_t(AX)) * 4;
    return 0xFF000000u | uint32_t(rgba[i]) << 16 | uint32_t(rgba[i + 1]) << 8 | uint32_t(rgba[i + 2]);
}

// Runs an example to its end.
struct TExampleRun : TChildProcess {
    TExampleRun(const std::string& AProgram, const std::vector<std::string>& AArgs)
        : TChildProcess(AProgram, AArgs, {"KORVANE_LOG"})
    {
        Ended = WaitForExit();
    }
    bool Ended = false;
};

// Runs an example that must end well, quietly, having printed AOut.
void ExpectQuietSuccess(const std::string& AProgram, const std::vector<std::string>& AArgs, const std::string& AOut)
{
    TExampleRun run(AProgram, AArgs);
    ASSERT_TRUE(run.Ended);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out, AOut);
}

TEST(Examples, TheReadmeShowsEveryExampleVerbatimAndNoOtherCode)
{
    const std::vector<std::string> blocks = CppBlocks(ReadText(KORVANE_README));
    std::set<std::string> shown(blocks.begin(), blocks.end());
    int examples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KORVANE_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".cpp") continue;
        ++examples;
        const std::string code = ReadText(entry.path().string());
        ASSERT_FALSE(code.empty()) << entry.path();
        EXPECT_EQ(shown.erase(code), 1u) << entry.path().filename().string()
                                         << " is not in the README as a ```cpp block, or not as it stands";
    }
    EXPECT_EQ(examples, 3);
    // Every C++ block of the README is an example that is built and run.
    for (const std::string& stale : shown) ADD_FAILURE() << "a ```cpp block of the README is no example:\n" << stale;
}

// The README keeps up with the tree: it names every script and every area of
// the framework and the platform by its folder.
TEST(Examples, TheReadmeNamesEveryScriptAndEveryArea)
{
    const std::string readme = ReadText(KORVANE_README);
    const std::filesystem::path root = std::filesystem::path(KORVANE_README).parent_path();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root / "scripts"))
        names.push_back("`scripts/" + entry.path().filename().string());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "source" / "lib"))
        if (entry.is_directory())
            names.push_back("`" + std::filesystem::relative(entry.path(), root).string() + "/`");
    for (const auto& entry : std::filesystem::directory_iterator(root / "source" / "platform"))
        if (entry.is_directory()) names.push_back("`" + entry.path().filename().string() + "/`");
    EXPECT_GT(names.size(), 20u);
    for (const std::string& name : names) EXPECT_NE(readme.find(name), std::string::npos) << name;
}

// The architecture notes name the layers as the build makes them: every layer
// of their table is a layer of this build and every layer of the build is in
// the table, and every file or folder their walks name exists.
TEST(Examples, TheArchitectureNotesNameTheLayersOfTheBuildAndFilesThatExist)
{
    const std::filesystem::path root = std::filesystem::path(KORVANE_README).parent_path();
    const std::string notes = ReadText((root / "docs" / "architecture.md").string());
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(ReadText(KORVANE_README).find("(docs/architecture.md)"), std::string::npos)
        << "the README's Layout links the architecture notes";

    // The build's layers, as CMake lists them (korvane_<name>), without the
    // start-up lists and bundles that only gather them.
    std::set<std::string> built;
    const std::string targets = KORVANE_LAYER_TARGET_NAMES;
    for (size_t at = 0; at <= targets.size();) {
        size_t end = targets.find(',', at);
        if (end == std::string::npos) end = targets.size();
        std::string name = targets.substr(at, end - at);
        at = end + 1;
        if (name.rfind("korvane_", 0) != 0) continue;
        name = name.substr(8);
        if (name == "units" || name == "units_headless" || name == "headless") continue;
        built.insert(name);
    }
    ASSERT_GT(built.size(), 10u);

    // The layers' table: rows of the section "## Layers" whose first cell is a `name`.
    const size_t from = notes.find("\n## Layers");
    ASSERT_NE(from, std::string::npos);
    const size_t to = notes.find("\n## ", from + 1);
    std::set<std::string> named;
    std::istringstream section(notes.substr(from, to == std::string::npos ? std::string::npos : to - from));
    for (std::string line; std::getline(section, line);) {
        if (line.rfind("| `", 0) != 0) continue;
        const size_t close = line.find('`', 3);
        ASSERT_NE(close, std::string::npos) << line;
        named.insert(line.substr(3, close - 3));
    }
    for (const std::string& layer : named) EXPECT_EQ(built.count(layer), 1u) << "no layer " << layer << " in the build";
    for (const std::string& layer : built) EXPECT_EQ(named.count(layer), 1u) << "layer " << layer << " is not in the notes";

    // Every `path` the notes name is in the tree: a path from the top or from
    // source/lib/, or a file name found under the folders of code.
    std::set<std::string> fileNames;
    for (const char* folder : {"source", "tests", "fuzz", "bench", "cmake"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder))
            if (entry.is_regular_file()) fileNames.insert(entry.path().filename().string());
    int paths = 0;
    for (size_t at = notes.find('`'); at != std::string::npos; at = notes.find('`', at)) {
        const size_t close = notes.find('`', at + 1);
        if (close == std::string::npos) break;
        std::string token = notes.substr(at + 1, close - at - 1);
        at = close + 1;
        const bool isFile = token.size() > 4 && (token.ends_with(".h") || token.ends_with(".cpp") ||
                                                 token.ends_with(".cmake") || token.ends_with(".txt"));
        const bool isFolder = token.find('/') != std::string::npos && token.find(' ') == std::string::npos &&
                              token.find('<') == std::string::npos && token.find('*') == std::string::npos;
        if (!isFile && !isFolder) continue;
        if (token.find('<') != std::string::npos || token.find('*') != std::string::npos) continue;
        ++paths;
        const bool found = token.find('/') != std::string::npos
                               ? std::filesystem::exists(root / token) ||
                                     std::filesystem::exists(root / "source" / "lib" / token)
                               : fileNames.count(token) == 1;
        EXPECT_TRUE(found) << "the notes name " << token << ", which is not in the tree";
    }
    EXPECT_GT(paths, 10);
}

TEST(Examples, RenderSceneWritesThePictureOfTheLitCube)
{
    TempFolder folder;
    const std::string file = folder.Path("cube.png");
    ExpectQuietSuccess(KORVANE_EXAMPLE_RenderScene, {file}, file + ": 320 x 240\n");
    TOwned<TBitmap> picture = LoadPicture(file);
    ASSERT_EQ(picture->Width(), 320);
    ASSERT_EQ(picture->Height(), 240);
    // The background in the corners; the cube in the middle, orange, its
    // faces lit differently (shading, not one flat colour).
    for (auto [x, y] : {std::pair{2, 2}, {317, 2}, {2, 237}, {317, 237}})
        EXPECT_EQ(PixelAt(*picture, x, y), 0xFF203040u) << x << "," << y;
    int samples = 0, orange = 0, darkest = 255, brightest = 0;
    for (int y = 90; y < 160; y += 2)
        for (int x = 125; x < 195; x += 2, ++samples) {
            const uint32_t c = PixelAt(*picture, x, y);
            const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
            if (r < 48 || r <= g || g <= b) continue;
            ++orange;
            darkest = std::min(darkest, r);
            brightest = std::max(brightest, r);
        }
    EXPECT_GT(orange * 2, samples) << "the middle of the picture is not the orange cube";
    EXPECT_GT(brightest - darkest, 40) << "the cube is one flat colour: no lighting";
}

// A model of two meshes sharing a material and a one-second clip that moves
// the second, exported as a zipped native file.
void WriteModelFile(const std::string& APath)
{
    TOwned<TModelDef> model = MakeOwned<TModelDef>();
    model->SetId("Blocks");
    auto* material = new TMaterialDef();
    material->SetId("Stone");
    model->AddMaterial("Stone", material);
    TMeshDef* meshes[2] = {};
    const char* names[2] = {"Base", "Lid"};
    for (int i = 0; i < 2; ++i) {
        auto* mesh = new TMeshDef(model.get());
        mesh->SetId(names[i]);
        const float z = float(i);
        mesh->AddPolygon(T3DPolygon{TPoint3D(0, 0, z), TPoint3D(1, 0, z), TPoint3D(1, 1, z), TPoint3D(0, 1, z)});
        TOwned<TMaterialRefDef> ref = MakeOwned<TMaterialRefDef>();
        ref->SetId("Stone");
        ref->SetReference(material);
        mesh->SetMaterial(std::move(ref));
        model->AddMesh(mesh);
        meshes[i] = mesh;
    }
    AddTransformClip(model.get(), "Open", meshes[1], 1,
                     {{0, TMatrix3D::Identity()}, {1, TMatrix3D::CreateTranslation({0, -1, 0})}}, false);
    TKorvaneKVRExporter::SaveModelDefToFile(model.get(), APath, TKorvaneKVRFormat::BSONFormat,
                                            {TKorvaneKVROption::Zipped});
}

// The model shipped with the examples, which the model example loads
// when it is given no file.
const std::string ShippedModel = std::string(KORVANE_EXAMPLES_DIR) + "/blocks.kvr";

// The shipped model is the one WriteModelFile makes: the same header (but
// for the time of writing) and the same model bytes. Run with
// KORVANE_WRITE_EXAMPLE_MODEL=1 this test writes it anew instead.
TEST(Examples, TheShippedModelIsTheOneTheWriterMakes)
{
    if (std::getenv("KORVANE_WRITE_EXAMPLE_MODEL")) WriteModelFile(ShippedModel);
    TempFolder folder;
    const std::string made = folder.Path("blocks.kvr");
    WriteModelFile(made);
    const std::string shipped = ReadText(ShippedModel), fresh = ReadText(made);
    ASSERT_GT(shipped.size(), size_t(TKorvaneKVRHeader::Size)) << ShippedModel;
    ASSERT_GT(fresh.size(), size_t(TKorvaneKVRHeader::Size));
    EXPECT_LT(shipped.size(), size_t(8192)) << "a small file, as the README says";
    const auto header = [](const std::string& AFile) {
        return TKorvaneKVRHeader::FromBytes(reinterpret_cast<const uint8_t*>(AFile.data()));
    };
    const TKorvaneKVRHeader a = header(shipped), b = header(fresh);
    EXPECT_EQ(a.Exporter, b.Exporter);
    EXPECT_EQ(a.Version, b.Version);
    EXPECT_EQ(a.Format, b.Format);
    EXPECT_EQ(a.Options, b.Options);
    EXPECT_TRUE(shipped.compare(TKorvaneKVRHeader::Size, std::string::npos, fresh, TKorvaneKVRHeader::Size) == 0)
        << "the shipped model differs from what the writer makes: regenerate it (KORVANE_WRITE_EXAMPLE_MODEL=1)";
}

TEST(Examples, LoadModelListsTheNodesAndClipsOfTheShippedModel)
{
    const std::string listed = "model Blocks: 2 meshes\n  mesh Base\n  mesh Lid\n  clip Open: 60 frames\n";
    ExpectQuietSuccess(KORVANE_EXAMPLE_LoadModel, {ShippedModel}, listed);
    // Without a file, as the README runs it from the repository's top folder.
    const std::string root = std::filesystem::path(KORVANE_README).parent_path().string();
    ExpectQuietSuccess("sh", {"-c", "cd \"$1\" && exec \"$2\"", "sh", root, KORVANE_EXAMPLE_LoadModel}, listed);
    // A file written here, of another name, loads the same.
    TempFolder folder;
    const std::string file = folder.Path("copy.kvr");
    WriteModelFile(file);
    ExpectQuietSuccess(KORVANE_EXAMPLE_LoadModel, {file}, listed);
}

TEST(Examples, OpenPackageListsTheGroupsAssetsAndPictures)
{
    TempFolder folder;
    const std::string picture = folder.Path("Moss.png");
    {
        TOwned<TBitmap> bitmap = MakeOwned<TBitmap>(6, 4);
        bitmap->Clear(0xFF336633);
        bitmap->SaveToFile(picture);
    }
    const std::string file = folder.Path("garden.zip");
    {
        TOwned<TKorvaneAssetsManager> manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
        TKorvaneAssetsPackage* package = manager->AddEmptyPackage("garden");
        package->SetFilename(file);
        ASSERT_NE(package->AddAssetFromFile(picture), nullptr);
    }
    // The package is named after its file; the picture is in the texture group.
    ExpectQuietSuccess(KORVANE_EXAMPLE_OpenPackage, {file}, "package garden.zip\n  TEXTURE: 1\n    Moss.png (6 x 4)\n");
}

// What goes wrong says so on standard error, with the status the examples
// use: 2 for a bad command line, 1 for a file they cannot read.
TEST(Examples, BadCommandLinesAndFilesAreReportedWithTheirStatus)
{
    TempFolder folder;
    std::ofstream(folder.Path("broken.kvr"), std::ios::binary) << "not a model";
    std::ofstream(folder.Path("broken.zip"), std::ios::binary) << "PK not a zip";
    struct TCase {
        const char* Program;
        std::vector<std::string> Args;
        int Status;
        std::string Out, Err;
    };
    const TCase cases[] = {
        {KORVANE_EXAMPLE_LoadModel, {"a.kvr", "b.kvr"}, 2, "", "usage: load-model [FILE.kvr]\n"},
        {KORVANE_EXAMPLE_LoadModel, {folder.Path("broken.kvr")}, 1, "",
         "load-model: KVR header truncated: 11 of 32 bytes\n"},
        {KORVANE_EXAMPLE_LoadModel, {folder.Path("missing.kvr")}, 1, "",
         "load-model: Cannot open file \"" + folder.Path("missing.kvr") + "\". No such file or directory\n"},
        {KORVANE_EXAMPLE_OpenPackage, {}, 2, "", "usage: open-package FILE.zip\n"},
        {KORVANE_EXAMPLE_OpenPackage, {folder.Path("broken.zip")}, 1, "",
         "open-package: zip archive \"" + folder.Path("broken.zip") + "\": Not a zip archive\n"},
        // A package file that is not there is a new package, with nothing in it.
        {KORVANE_EXAMPLE_OpenPackage, {folder.Path("new.zip")}, 0, "package new.zip\n", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Program) + (c.Args.empty() ? "" : " " + c.Args[0]));
        TExampleRun run(c.Program, c.Args);
        ASSERT_TRUE(run.Ended);
        EXPECT_EQ(run.Status, c.Status);
        EXPECT_EQ(run.Err, c.Err);
        EXPECT_EQ(run.Out, c.Out);
    }
}

} // namespace
