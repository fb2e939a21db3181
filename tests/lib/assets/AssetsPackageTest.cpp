/*
 * Exercises assets packages kept in zip archives, mostly through TPackageOnFile, which ties one
 * package of a new manager to a file. Adding assets writes group.json, asset.json and data
 * entries, which read back after the package is moved, saved in memory or stored with names from
 * other tools. Archive references are shared and counted between packages and threads. Loading
 * refuses unsafe names, duplicates, too many groups and inflation past TKorvaneZipLimits, and
 * leaves the package empty and its file unchanged. Other checks cover placeholders in package file
 * names and writes of package files on read-only or full media, pipes and links.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Korvane.AssetsManager.h"
#include "Korvane.DefTypes.Material.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.Utils.Dialogue.System.h"
#include "Korvane.Utils.Inventory.h"
#include "Korvane.Utils.SkillSystem.h"
#include "LogCapture.h"
#include "ModelDefText.h"
#include "OtherUser.h"
#include "Platform.FormResources.h"
#include "SampleImageFiles.h"
#include "SaveChecks.h"
#include "TestHelpers.h"
#include "ZipTestSupport.h"

using namespace korvane;
using korvane::test::MessageOf;

namespace {

namespace fs = std::filesystem;

// Writes ABytes as the whole file at APath, truncating any file already there.
void WriteFile(const std::string& APath, const std::vector<uint8_t>& ABytes)
{
    std::ofstream out(APath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ABytes.data()), std::streamsize(ABytes.size()));
}

// Encodes an AWidth x AHeight picture filled with AColor as PNG bytes, for files that assets are
// imported from.
std::vector<uint8_t> PNG(int AWidth, int AHeight, uint32_t AColor)
{
    TBitmap picture(AWidth, AHeight);
    picture.Clear(AColor);
    return picture.SaveToPNGMemory();
}

uint32_t Pixel(TBitmap* ABitmap, int X, int Y)
{
    TBitmapData data;
    // A failed mapping returns 0, so the caller's comparison fails on the value instead of reading
    // unmapped data.
    if (!ABitmap->Map(TMapAccess::Read, data)) return 0;
    const uint32_t pixel = data.GetPixel(X, Y);
    ABitmap->Unmap(data);
    return pixel;
}

std::string PackageText(const std::vector<uint8_t>& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

// The exit status of a shell command, its output dropped.
int Shell(const std::string& ACommand) { return std::system((ACommand + " >/dev/null 2>&1").c_str()); }

// A manager with one package on the archive file APath.
struct TPackageOnFile {
    // Must stay declared before Package: members are initialised in declaration order, and
    // Package's initialiser calls AddEmptyPackage on Manager. The package is valid only while
    // Manager lives.
    TOwned<TKorvaneAssetsManager> Manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* Package;

    explicit TPackageOnFile(const std::string& APath, const TKorvaneZipLimits& ALimits = {})
        : Package(Manager->AddEmptyPackage("pkg"))
    {
        // The limits are set before SetFilename, because setting the file name opens the archive,
        // and its reading is held to them.
        Manager->PackageLimits = ALimits;
        Package->SetFilename(APath);
    }
};

// The one texture asset of APackage; nil (and a failure) when it holds another number.
TKorvaneTextureAsset* OnlyTexture(TKorvaneAssetsPackage* APackage)
{
    TKorvaneAssetsGroup* textures = APackage->GetGroup(TKorvaneAssetsPackage::TextureGroup);
    // EXPECT_EQ records a wrong count without stopping the test; returning nullptr then lets the
    // caller's ASSERT_NE end it.
    EXPECT_EQ(textures->Count(), 1);
    return textures->Count() == 1 ? dynamic_cast<TKorvaneTextureAsset*>(textures->Items(0)) : nullptr;
}

} // namespace

TEST(AssetsPackage, AddingAPNGFileWritesTheGroupTheAssetAndThePicture)
{
    test::TempFolder folder;
    // An upper-case extension still selects the texture group.
    const std::string picture = folder.Path("Stone.PNG");
    WriteFile(picture, PNG(4, 3, 0xFF336699));
    const std::string path = folder.Path("pkg.zip");
    std::string id;
    {
        TPackageOnFile on(path);
        // The file does not exist yet; setting the name alone gives the package an archive.
        ASSERT_TRUE(on.Package->HasArchive());
        EXPECT_EQ(on.Package->GroupCount(), 10);
        auto* asset = dynamic_cast<TKorvaneTextureAsset*>(on.Package->AddAssetFromFile(picture));
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->Group(), on.Package->GetGroup(TKorvaneAssetsPackage::TextureGroup));
        EXPECT_EQ(asset->Filename(), "Stone.PNG");
        EXPECT_EQ(asset->OriginalFilename(), picture);
        // Importing the same file again finds the asset by its file name instead of adding a
        // second one.
        EXPECT_EQ(on.Package->AddAssetFromFile(picture), asset) << "found again by its file name";
        id = GUIDToString(asset->Id());
        // An asset's entries lie under "<group description>/<asset id>/", with its description in
        // asset.json beside its data file.
        EXPECT_EQ(on.Package->FindAssetByArchivePath("TEXTURE/" + id + "/asset.json"), asset);
    }
    {
        auto zip = TKorvaneZipFile::OpenFile(path, true);
        // Exactly three entries. Only the texture group, which holds an asset, has a group.json;
        // the nine empty standard groups write nothing.
        EXPECT_EQ(zip->FileNames(), (std::vector<std::string>{"TEXTURE/group.json", "TEXTURE/" + id + "/asset.json",
                                                              "TEXTURE/" + id + "/Stone.PNG"}));
        const std::vector<uint8_t> stored = zip->Read("TEXTURE/" + id + "/Stone.PNG");
        ASSERT_GT(stored.size(), 8u);
        EXPECT_EQ(std::memcmp(stored.data(), "\x89PNG", 4), 0);
        // asset.json names its class by unit and class name, and records its own archive path
        // under "path".
        const std::vector<uint8_t> json = zip->Read("TEXTURE/" + id + "/asset.json");
        const auto asset = TJSONObject::ParseJSONObject(std::string(json.begin(), json.end()));
        EXPECT_EQ(asset->GetValue("Type")->Value(), "Korvane.AssetsManager.TKorvaneTextureAsset");
        EXPECT_EQ(asset->GetValue("OriginalFilename")->Value(), "Stone.PNG")
            << "the file name alone: the author's folders stay on the author's machine";
        EXPECT_EQ(asset->GetValue("path")->Value(), "TEXTURE/" + id + "/asset.json");
    }
    // An independent reader finds a sound archive of JSON that parses.
    const std::string check = "python3 -c \"import zipfile,json,sys; z=zipfile.ZipFile(sys.argv[1]); "
                              "assert z.testzip() is None; "
                              "assert all(i.compress_type == 8 for i in z.infolist()); "
                              "[json.loads(z.read(n)) for n in z.namelist() if n.endswith('.json')]\" ";
    // Shell hands back the system() status. A failed Python assertion, or a missing python3 or
    // unzip, therefore fails these expectations; the Python check needs testzip to find no bad
    // entry, every compress_type to be 8 and every .json entry to parse.
    EXPECT_EQ(Shell(check + path), 0);
    EXPECT_EQ(Shell("unzip -t " + path), 0);

    // Read back without the original file: the picture comes from the archive.
    fs::remove(picture);
    TPackageOnFile again(path);
    TKorvaneTextureAsset* read = OnlyTexture(again.Package);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(GUIDToString(read->Id()), id);
    EXPECT_EQ(read->OriginalFilename(), "Stone.PNG");
    // The bitmap is decoded from the stored PNG: 4 pixels wide, with the fill value at the
    // bottom-right pixel (3, 2).
    TBitmap* bitmap = read->GetBitmap();
    ASSERT_EQ(bitmap->Width(), 4);
    EXPECT_EQ(Pixel(bitmap, 3, 2), 0xFF336699u);
}

TEST(AssetsPackage, APackageMadeInOneFolderLayoutOpensInAnother)
{
    // The author's layout: the picture under art/, the package under work/.
    test::TempFolder folder;
    const std::string author = folder.Path("author");
    fs::create_directories(author + "/art/stones");
    fs::create_directories(author + "/work");
    const std::string picture = author + "/art/stones/Stone 1.png";
    WriteFile(picture, PNG(2, 2, 0xFF00FF00));
    const std::string made = author + "/work/pkg.zip";
    {
        TPackageOnFile on(made);
        auto* asset = dynamic_cast<TKorvaneTextureAsset*>(on.Package->AddAssetFromFile(picture));
        ASSERT_NE(asset, nullptr);
        // Held in memory, and in a model's definition, the import path stays whole.
        EXPECT_EQ(asset->OriginalFilename(), picture);
        // The in-memory JSON keeps the full path, URL-encoded; only what goes into the archive is
        // cut to the file name.
        EXPECT_EQ(asset->ToJSON()->GetValue("OriginalFilename")->Value(), URLEncode(picture));
    }
    // Every asset.json of the archive names the file alone.
    {
        auto zip = TKorvaneZipFile::OpenFile(made, true);
        int assets = 0;
        for (const std::string& name : zip->FileNames()) {
            // Keeps names that end in "/asset.json", comparing the last 11 characters. Shorter
            // names are skipped first, since compare throws when its start lies past the end of
            // the string.
            if (name.size() < 11 || name.compare(name.size() - 11, 11, "/asset.json") != 0) continue;
            ++assets;
            const std::vector<uint8_t> json = zip->Read(name);
            const auto asset = TJSONObject::ParseJSONObject(std::string(json.begin(), json.end()));
            EXPECT_EQ(URLDecode(asset->GetValue("OriginalFilename")->Value()), "Stone 1.png") << name;
            // The raw JSON text must not contain the author's folder anywhere, not just in
            // OriginalFilename.
            EXPECT_EQ(std::string(json.begin(), json.end()).find(author), std::string::npos)
                << name << " names the author's folder";
        }
        EXPECT_EQ(assets, 1);
    }

    // Another machine: the package alone, somewhere else, the author's folders gone.
    fs::create_directories(folder.Path("elsewhere/games/data"));
    const std::string moved = folder.Path("elsewhere/games/data/pkg.zip");
    fs::copy_file(made, moved);
    // With the author's tree removed, nothing outside the moved archive can supply the picture.
    fs::remove_all(author);
    TPackageOnFile again(moved);
    TKorvaneTextureAsset* read = OnlyTexture(again.Package);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Filename(), "Stone 1.png");
    // Both names come back as the bare file name, since the archive holds no path.
    EXPECT_EQ(read->OriginalFilename(), "Stone 1.png");
    TBitmap* bitmap = read->GetBitmap();
    ASSERT_EQ(bitmap->Width(), 2);
    EXPECT_EQ(Pixel(bitmap, 1, 1), 0xFF00FF00u);
}

TEST(AssetsPackage, TextureAssetsDecodePNGDDSAndTGAFiles)
{
    test::TempFolder folder;
    const std::vector<uint8_t> tga = test::TinyTGA();
    const std::vector<uint8_t> dds = test::TinyRedDDS();
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int Width;
        uint32_t Pixel;
    } cases[] = {{"a.png", PNG(3, 2, 0xFF0000FF), 3, 0xFF0000FF},
                 {"b.TGA", tga, 2, 0xFF102030},
                 {"c.dds", dds, 4, 0xFFFF0000}};
    // One package takes the three assets in turn, and each file is written just before it is
    // added.
    TPackageOnFile on(folder.Path("pictures.zip"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(folder.Path(c.Name), c.Bytes);
        auto* asset = dynamic_cast<TKorvaneTextureAsset*>(on.Package->AddAssetFromFile(folder.Path(c.Name)));
        ASSERT_NE(asset, nullptr);
        TBitmap* bitmap = asset->GetBitmap();
        ASSERT_EQ(bitmap->Width(), c.Width);
        EXPECT_EQ(Pixel(bitmap, 0, 0), c.Pixel);
    }
    // Extensions that say nothing, or name no picture format.
    const struct {
        const char* Name;
        const char* Message;
    } bad[] = {{"a", "AssetsManager.TextureAsset exception - missing file extension ``"},
               {"a.", "AssetsManager.TextureAsset exception - invalid file extension `.`"},
               {"a.webp", "AssetsManager.TextureAsset - unsupported file format \".webp\""}};
    for (const auto& c : bad) {
        // a.webp gets real PNG bytes, so its failure comes from the extension alone; the others
        // get a single byte.
        WriteFile(folder.Path(c.Name), c.Name == std::string("a.webp") ? PNG(1, 1, 0) : std::vector<uint8_t>{1});
        TKorvaneTextureAsset asset(nullptr);
        asset.ImportFromStream(folder.Path(c.Name));
        // Without a stream, ImportFromStream records only the name. Emptying the stored extension
        // makes GetBitmap report the extension as taken from the file name: none, a bare dot, or
        // an unsupported one.
        asset.SetExtension("");
        EXPECT_EQ(MessageOf<EKorvaneAssetsException>([&] { asset.GetBitmap(); }), c.Message) << c.Name;
    }
}

TEST(AssetsPackage, DeletingAnAssetsEntriesKeepsTheOthers)
{
    test::TempFolder folder;
    const std::string path = folder.Path("three.zip");
    TPackageOnFile on(path);
    // Index 4 is the MISC group of the standard ten.
    TKorvaneAssetsGroup* misc = on.Package->GetGroup(4);
    ASSERT_NE(misc, nullptr);
    std::vector<TKorvaneAsset*> assets;
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        TStringStream text(std::string("text of ") + name);
        assets.push_back(misc->GetAssetFromStream(name, &text, false));
    }
    TKorvaneArchiveReference* archive = on.Package->Archive();
    const std::string first = assets[0]->GetArchivePath();
    // The first asset's data and description are deleted through the archive itself, bypassing the
    // group, and the archive must stay sound for unzip -t.
    archive->DeleteFile(first + "/one.txt");
    archive->DeleteFile(TKorvaneAsset::GetAssetJsonPath(first));
    EXPECT_EQ(Shell("unzip -t " + path), 0);

    TPackageOnFile again(path);
    TKorvaneAssetsGroup* read = again.Package->GetGroup(4);
    // Reopened, the package keeps no trace of the first asset, and the other two keep their bytes:
    // "text of " plus the name, e.g. 8 + 7 = 15 bytes for "two.txt".
    ASSERT_EQ(read->Count(), 2);
    for (const char* name : {"two.txt", "three.txt"}) {
        auto* asset = dynamic_cast<TKorvaneMiscAsset*>(read->FindAssetByFilename(name, true));
        ASSERT_NE(asset, nullptr) << name;
        EXPECT_EQ(asset->Stream()->Size(), int64_t(std::strlen("text of ") + std::strlen(name)));
    }
}

// A package written on Windows, whose asset's file name is stored in a code
// page with its UTF-8 form in the Unicode Path field of its directory record
// (and in its local header as well, or not, or left there from another
// name, or with a wrong checksum), its entry first among the package's or
// last: it opens from a file and from a stream with the asset under its
// UTF-8 name and with its bytes, and, changed (an asset added) and saved
// over itself, opens again alike, and unzip -t and Python's zipfile pass
// the saved file and read the UTF-8 name.
TEST(AssetsPackage, AFileNameOfTheUnicodePathFieldIsTheAssetsName)
{
    // Id 4 and the MISC description match the standard group that the asset is looked up in.
    const std::string group = R"({"Id":4,"Descr":"MISC","Version":"1.3","AssetClass":"Korvane.AssetsManager.TKorvaneMiscAsset"})";
    const std::string guid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    const std::string cafe = "caf\xC3\xA9.txt";
    const std::string asset = R"({"Type":"Korvane.AssetsManager.TKorvaneMiscAsset","Id":")" + guid +
                              R"(","Filename":")" + cafe + R"(","Extension":".txt"})";
    // As stored in code page 437.
    const std::string stored = "MISC/" + guid + "/caf\x82.txt", utf8 = "MISC/" + guid + "/" + cafe;
    // A Unicode Path extra field of version 1, holding the CRC of the stored name and the UTF-8
    // name. By the zip format, a reader may use the UTF-8 name only while that CRC matches the
    // name in the header.
    const std::vector<uint8_t> field = test::UnicodePathField(1, test::NameCrc(stored), utf8);
    struct Case {
        const char* Name;
        std::vector<uint8_t> LocalField;
        bool First;
    };
    // Each case puts the correct field in the central directory and varies only the local header
    // and the entry's place, so the directory's field is what must name the asset.
    const std::vector<Case> cases = {
        {"the field in both headers, the entry last", field, false},
        {"the field in both headers, the entry first", field, true},
        {"the field in the directory only, the entry first", {}, true},
        {"a stale field in the local header, the entry first",
         test::UnicodePathField(1, test::NameCrc("MISC/old.txt"), "MISC/old.txt"), true},
        {"a wrong checksum in the local header, the entry first",
         test::UnicodePathField(1, test::NameCrc(stored) ^ 1, utf8), true},
    };
    const auto expectCafe = [&](TKorvaneAssetsPackage* APackage) {
        auto* found = dynamic_cast<TKorvaneMiscAsset*>(APackage->GetGroup(4)->FindAssetByFilename(cafe, true));
        ASSERT_NE(found, nullptr);
        // The asset's stream is compared byte for byte with the content stored in the entry.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(found->Stream()->Memory()), size_t(found->Stream()->Size())),
                  "the caf\xC3\xA9's bytes");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TRawZipEntry data = test::StoredEntry(stored, "the caf\xC3\xA9's bytes");
        data.CentralExtra = field;
        data.LocalExtra = c.LocalField;
        std::vector<test::TRawZipEntry> entries = {test::StoredEntry("MISC/group.json", group),
                                                   test::StoredEntry("MISC/" + guid + "/asset.json", asset)};
        // The data entry goes first or last, so both orders of the entries get read.
        entries.insert(c.First ? entries.begin() : entries.end(), data);
        const std::vector<uint8_t> bytes = test::BuildZip(entries);
        {
            auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
            TKorvaneAssetsPackage* package = manager->AddEmptyPackage("stream");
            TBytesStream stream(bytes);
            package->LoadFromStream(&stream);
            expectCafe(package);
        }
        test::TempFolder folder;
        const std::string path = folder.Path("windows.zip");
        WriteFile(path, bytes);
        // unzip -t runs only where unzip is installed.
        const bool unzip = Shell("command -v unzip") == 0;
        {
            TPackageOnFile on(path);
            expectCafe(on.Package);
            TStringStream text("another");
            ASSERT_NE(on.Package->GetGroup(4)->GetAssetFromStream("another.txt", &text, false), nullptr);
            // Saved over the file it was opened from, after an asset was added, so the rewritten
            // archive must still carry the UTF-8 name.
            on.Package->SaveToFile(path);
        }
        TPackageOnFile again(path);
        expectCafe(again.Package);
        EXPECT_NE(again.Package->GetGroup(4)->FindAssetByFilename("another.txt", true), nullptr);
        if (unzip) {
            EXPECT_EQ(Shell("unzip -t " + path), 0) << "unzip -t warns of the package saved";
        }
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto others = test::ReadByPythonZipfile({saved});
        // An empty result from ReadByPythonZipfile skips the Python checks for this case.
        if (!others) continue;
        ASSERT_TRUE(others->front().Read) << others->front().Refusal;
        const std::vector<std::string>& names = others->front().ReadNames;
        // Python's zipfile must list the entry under its UTF-8 name in the saved file.
        EXPECT_NE(std::find(names.begin(), names.end(), utf8), names.end());
    }
}

TEST(AssetsPackage, ArchiveReferencesAreSharedAndCounted)
{
    test::TempFolder folder;
    const std::string path = folder.Path("shared.zip");
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* first = manager->AddEmptyPackage("first");
    TKorvaneAssetsPackage* second = manager->AddEmptyPackage("second");
    first->SetFilename(path);
    second->SetFilename(path);
    // Two packages on one path share a single table entry, each holding one reference to it.
    TKorvaneArchiveReferences& table = manager->Archives();
    ASSERT_EQ(table.Count(), 1);
    TKorvaneArchiveReference* shared = table.GetArchive(path);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(first->Archive(), shared);
    EXPECT_EQ(second->Archive(), shared);
    EXPECT_EQ(shared->RefCount(), 2);

    first->Close();
    // The second Close does nothing: the count drops from 2 to 1, not to 0.
    first->Close();
    EXPECT_EQ(shared->RefCount(), 1) << "a package gives its reference back once";
    TStringStream text("kept");
    EXPECT_NE(second->GetGroup(4)->GetAssetFromStream("note.txt", &text, false), nullptr);
    // Three entries: the MISC group.json, the note's asset.json and note.txt.
    EXPECT_EQ(shared->FileNames().size(), 3u) << "the other package still works";
    second->Close();
    // The last reference given back removes the archive from the table.
    EXPECT_FALSE(table.ArchiveExists(path));
    EXPECT_EQ(table.Count(), 0);

    // Open and close counts stay balanced; a close too many is refused.
    TKorvaneArchiveReference* memory = table.CreateArchiveInMemory("mem");
    // Open and Close are counted apart from references. A Close with no Open before it raises, and
    // the count stays at 0.
    EXPECT_EQ(MessageOf<EKorvaneAssetsException>([&] { memory->Close(); }),
              "archive \"mem\" closed more often than opened");
    EXPECT_EQ(memory->OpenCount(), 0);
    memory->Open();
    memory->Open();
    memory->Close();
    // Two opens and one close leave the archive open; the second close ends it.
    EXPECT_TRUE(memory->IsOpened());
    memory->Close();
    EXPECT_FALSE(memory->IsOpened());
    EXPECT_EQ(memory->OpenCount(), 0);
    // DecRef gives back the reference that CreateArchiveInMemory handed out, which removes the
    // archive from the table.
    memory->DecRef();
    EXPECT_FALSE(table.ArchiveExists("mem"));

    // An archive outside any table. Its count may go back to 0, but not below.
    TKorvaneInMemoryArchiveReference loose(nullptr, "loose");
    loose.IncRef();
    loose.DecRef();
    EXPECT_THROW(loose.DecRef(), EKorvaneAssetsException) << "a count below zero is refused";
    EXPECT_EQ(loose.RefCount(), 0);
}

TEST(AssetsPackage, InMemoryPackagesSaveAndLoadThroughStreams)
{
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("mem");
    TStringStream text("hello");
    TKorvaneAsset* note = package->GetAssetFromStream(4, "note.txt", &text);
    ASSERT_NE(note, nullptr);
    TMemoryStream saved;
    package->SaveToStream(&saved);
    ASSERT_GT(saved.Size(), 0);

    auto other = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* loaded = other->AddEmptyPackage("copy");
    saved.SetPosition(0);
    loaded->LoadFromStream(&saved);
    auto* read = dynamic_cast<TKorvaneMiscAsset*>(loaded->GetGroup(4)->FindAsset(note->Id()));
    ASSERT_NE(read, nullptr);
    // 5 is the length of "hello".
    EXPECT_EQ(read->Stream()->Size(), 5);
    // The loaded package's first ten groups carry the standard descriptions, in the order of
    // KorvaneAssetClasses.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(loaded->GetGroup(i)->DisplayName(), KorvaneAssetClasses()[size_t(i)].GroupDescr);

    // A second package of the same description gets the loaded archive, not the new stream.
    TKorvaneAssetsPackage* twin = other->AddEmptyPackage("copy");
    TStringStream junk("junk");
    // The table already holds an archive for "copy", so twin shares it and the junk stream is not
    // taken as its archive.
    twin->LoadFromStream(&junk);
    EXPECT_EQ(twin->Archive(), loaded->Archive());
    EXPECT_NE(twin->GetGroup(4)->FindAsset(note->Id()), nullptr);
}

TEST(AssetsPackage, AssetsAddedOneByOneToAPackageInMemoryReadBackBeforeAndAfterSaving)
{
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("mem");
    std::vector<TKorvaneAsset*> notes;
    for (int i = 0; i < 40; ++i) {
        TStringStream text(Format("note %d", i));
        // Forty assets are added to group 4 one by one, each a separate write into the archive in
        // memory.
        notes.push_back(package->GetAssetFromStream(4, Format("note%d.txt", i), &text));
        ASSERT_NE(notes.back(), nullptr);
    }
    // Read from the archive before anything was saved.
    TKorvaneArchiveReference* archive = package->Archive();
    const std::string folder = notes[7]->GetArchivePath();
    EXPECT_EQ(PackageText(archive->ReadBytes(folder + "/note7.txt")), "note 7");
    TMemoryStream stream;
    archive->ReadToStream(folder + "/note7.txt", &stream);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size())), "note 7");
    // ReadToStream leaves the stream at position 0, ready to be read.
    EXPECT_EQ(stream.Position(), 0);

    TMemoryStream saved;
    package->SaveToStream(&saved);
    // More added after a save land in the next one.
    TStringStream late("late");
    TKorvaneAsset* lateNote = package->GetAssetFromStream(4, "late.txt", &late);
    TMemoryStream savedAgain;
    package->SaveToStream(&savedAgain);

    for (TMemoryStream* bytes : {&saved, &savedAgain}) {
        auto other = MakeOwned<TKorvaneAssetsManager>(nullptr);
        TKorvaneAssetsPackage* loaded = other->AddEmptyPackage("copy");
        bytes->SetPosition(0);
        loaded->LoadFromStream(bytes);
        const bool again = bytes == &savedAgain;
        // The first save holds the forty notes; the second also holds the late one, 41 in all.
        EXPECT_EQ(loaded->GetGroup(4)->Count(), again ? 41 : 40);
        for (int i = 0; i < 40; ++i) {
            auto* read = dynamic_cast<TKorvaneMiscAsset*>(loaded->GetGroup(4)->FindAsset(notes[size_t(i)]->Id()));
            ASSERT_NE(read, nullptr) << i;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->Stream()->Memory()), size_t(read->Stream()->Size())),
                      Format("note %d", i));
        }
        EXPECT_EQ(loaded->GetGroup(4)->FindAsset(lateNote->Id()) != nullptr, again);
    }
}

TEST(AssetsPackage, HostilePackagesAreRefusedAndLeaveThePackageEmpty)
{
    using test::BuildZip;
    using test::StoredEntry;
    const std::string group = R"({"Id":0,"Descr":"MISC","Version":"1.3","AssetClass":"Korvane.AssetsManager.TKorvaneMiscAsset"})";
    const std::string guid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    const std::string asset = R"({"Type":"Korvane.AssetsManager.TKorvaneMiscAsset","Id":")" + guid +
                              R"(","Filename":"a.txt","Extension":".txt"})";
    std::vector<uint8_t> cut = BuildZip({StoredEntry("MISC/group.json", group)});
    // Dropping the last 25 bytes cuts into the end of the archive, where the record closing the
    // central directory lies.
    cut.erase(cut.end() - 25, cut.end());
    // A name that climbs to a parent folder, an absolute name, an entry one byte over
    // MaxEntryBytes, a cut archive and a repeated name: each must be refused as a whole.
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } cases[] = {
        {"parent folder in a name", BuildZip({StoredEntry("MISC/group.json", group), StoredEntry("../x.txt", "x")})},
        {"absolute name", BuildZip({StoredEntry("/etc/x.txt", "x")})},
        {"zip bomb", BuildZip({test::DeflatedZeros("MISC/" + guid + "/a.txt",
                                                   uint64_t(TKorvaneZipFile::MaxEntryBytes) + 1)})},
        {"truncated central directory", cut},
        {"duplicate names", BuildZip({StoredEntry("MISC/group.json", group), StoredEntry("MISC/group.json", group)})},
    };
    test::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
        TKorvaneAssetsPackage* package = manager->AddEmptyPackage(c.Name);
        TBytesStream stream(c.Bytes);
        // Each refusal raises EKorvaneZipException and leaves no archive, no groups (not even the
        // standard ten) and no entry in the table.
        EXPECT_THROW(package->LoadFromStream(&stream), EKorvaneZipException);
        EXPECT_FALSE(package->HasArchive());
        EXPECT_EQ(package->GroupCount(), 0);
        EXPECT_EQ(manager->Archives().Count(), 0) << "the broken archive is let go";

        const std::string path = folder.Path("hostile.zip");
        WriteFile(path, c.Bytes);
        // Loaded from a file, the refused archive adds no package; the count stays at the one made
        // above.
        EXPECT_THROW(manager->LoadPackageFromFile(path), EKorvaneZipException);
        EXPECT_EQ(manager->PackageCount(), 1);
        std::vector<uint8_t> after(fs::file_size(path));
        std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(after.data()), std::streamsize(after.size()));
        // The refused file keeps its exact bytes.
        EXPECT_EQ(after, c.Bytes) << "a refused package file is not rewritten";
    }
    // Only hostile.zip is in the folder, so no temporary or partial file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Folder()), fs::directory_iterator()), 1)
        << "nothing was written beside the package";

    // Sound archives whose JSON is not ours: those groups and assets are left out.
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } odd[] = {
        {"group JSON no object", BuildZip({StoredEntry("MISC/group.json", "[1,2]")})},
        {"unknown asset class", BuildZip({StoredEntry("X/group.json", R"({"Id":1,"Descr":"X","AssetClass":"TNo"})")})},
        {"asset type unknown", BuildZip({StoredEntry("MISC/group.json", group),
                                         StoredEntry("MISC/" + guid + "/asset.json", R"({"Type":"TNo","Id":")" + guid + "\"}")})},
        {"data file missing", BuildZip({StoredEntry("MISC/group.json", group), StoredEntry("MISC/" + guid + "/asset.json", asset)})},
    };
    // These are sound zips, so loading raises nothing. Groups and assets it cannot use are
    // skipped, and the ten standard groups remain.
    for (const auto& c : odd) {
        SCOPED_TRACE(c.Name);
        auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
        TKorvaneAssetsPackage* package = manager->AddEmptyPackage(c.Name);
        TBytesStream stream(c.Bytes);
        package->LoadFromStream(&stream);
        EXPECT_EQ(package->GroupCount(), 10);
        // With its data file missing, the asset still loads from its asset.json. It lands in group
        // 4 although its group.json says Id 0, so loading joins the group by its description.
        EXPECT_EQ(package->GetGroup(4)->Count(), c.Name == std::string("data file missing") ? 1 : 0);
    }
}

TEST(AssetsPackage, PathPlaceholders)
{
    // Fixed folders, so the expansions below do not depend on the machine.
    TKorvanePathFolders f;
    f.Home = "/home/u/";
    f.Docs = "/home/u/Dokumente/";
    f.Lib = "/opt/app/bin/";
    f.Public = "/usr/local/share/";
    f.Downloads = "/home/u/Downloads/";
    f.SharedDocs = "/home/u/Public/";
    f.SharedDownloads = "/home/u/Public/";
    // Tokens match in any letter case, and {ASSETS} is Home plus "assets/". Expansion only
    // substitutes and turns backslashes into slashes. Resolving also joins a relative name to Lib,
    // collapses "//" and ".." steps, and refuses a ".." that leaves the token's folder:
    // "{ASSETS}sub/../pkg.zip" stays inside and resolves, while in "{DOCS}a/../../x.zip" the
    // second ".." goes past Dokumente and is refused.
    const struct {
        const char* Name;
        const char* Expanded;
        const char* Resolved; // nullptr: refused
    } cases[] = {
        {"{ASSETS}pkg.zip", "/home/u/assets/pkg.zip", "/home/u/assets/pkg.zip"},
        {"{docs}x.zip", "/home/u/Dokumente/x.zip", "/home/u/Dokumente/x.zip"},
        {"{assets}/pkg.zip", "/home/u/assets//pkg.zip", "/home/u/assets/pkg.zip"},
        {"{HOME}a\\b.zip", "/home/u/a/b.zip", "/home/u/a/b.zip"},
        {"{LIB}p.zip", "/opt/app/bin/p.zip", "/opt/app/bin/p.zip"},
        {"{PUBLIC}p.zip", "/usr/local/share/p.zip", "/usr/local/share/p.zip"},
        {"{DOWNLOADS}p.zip", "/home/u/Downloads/p.zip", "/home/u/Downloads/p.zip"},
        {"{Shared_Docs}p.zip", "/home/u/Public/p.zip", "/home/u/Public/p.zip"},
        {"{SHARED_DOWNLOADS}p.zip", "/home/u/Public/p.zip", "/home/u/Public/p.zip"},
        {"{FOO}\\x.zip", "{FOO}/x.zip", "/opt/app/bin/{FOO}/x.zip"},
        {"a{b.zip", "a{b.zip", "/opt/app/bin/a{b.zip"},
        {"{HOME}x{HOME}.zip", "/home/u/x/home/u/.zip", "/home/u/x/home/u/.zip"},
        {"data\\pkg.zip", "data/pkg.zip", "/opt/app/bin/data/pkg.zip"},
        {"pkg.zip", "pkg.zip", "/opt/app/bin/pkg.zip"},
        {"/srv/pkg.zip", "/srv/pkg.zip", "/srv/pkg.zip"},
        {"{ASSETS}sub/../pkg.zip", "/home/u/assets/sub/../pkg.zip", "/home/u/assets/pkg.zip"},
        {"{ASSETS}../pkg.zip", "/home/u/assets/../pkg.zip", nullptr},
        {"{LIB}..\\..\\etc\\pkg.zip", "/opt/app/bin/../../etc/pkg.zip", nullptr},
        {"{DOCS}a/../../x.zip", "/home/u/Dokumente/a/../../x.zip", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ExpandPathPlaceholders(c.Name, f), c.Expanded);
        if (c.Resolved) {
            EXPECT_EQ(ResolvePackageFilename(c.Name, f), c.Resolved);
        } else {
            EXPECT_NE(MessageOf<EKorvaneAssetsException>([&] { ResolvePackageFilename(c.Name, f); })
                          .find("leaves the folder"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(ExpandPathPlaceholder("{foo}", f), "{foo}") << "an unknown token keeps its letter case";
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("p");
    // A name that resolves outside its folder is refused by SetFilename, which then keeps no name
    // and opens no archive.
    EXPECT_THROW(package->SetFilename("{HOME}../../etc/pkg.zip"), EKorvaneAssetsException);
    EXPECT_EQ(package->Filename(), "") << "a refused name is not kept";
    EXPECT_FALSE(package->HasArchive());

    // The system's folders come from the XDG user folders.
    test::TempFolder home;
    fs::create_directories(home.Folder() / "cfg");
    // $HOME in an entry expands to the home folder and an absolute entry is taken as written. A
    // folder with no entry falls back to its English default under home.
    std::ofstream(home.Path("cfg/user-dirs.dirs")) << "# written by xdg-user-dirs\n"
                                                   << "XDG_DOCUMENTS_DIR=\"$HOME/Texte\"\n"
                                                   << "XDG_DOWNLOAD_DIR=\"/data/dl\"\n";
    // The environment is set just for the call to System(): HOME is restored from the saved value,
    // and XDG_CONFIG_HOME is removed straight after.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.Folder().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.Path("cfg").c_str(), 1);
    const TKorvanePathFolders system = TKorvanePathFolders::System();
    setenv("HOME", savedHome.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(system.Home, home.Folder().string() + "/");
    EXPECT_EQ(system.Docs, home.Path("Texte") + "/");
    EXPECT_EQ(system.Downloads, "/data/dl/");
    EXPECT_EQ(system.SharedDocs, home.Path("Public") + "/") << "the English default without an entry";
    EXPECT_FALSE(system.Lib.empty());
}

TEST(AssetsPackage, FileNamesInFoldersWithoutWriteAccess)
{
    // The superuser passes folder permission checks, so none of the refusals below would happen.
    if (geteuid() == 0) GTEST_SKIP() << "the superuser writes in every folder";
    test::TempFolder folder;
    const std::string path = folder.Path("locked/pkg.zip");
    fs::create_directories(folder.Path("locked"));
    {
        TPackageOnFile on(path);
        TStringStream text("kept");
        on.Package->GetGroup(4)->GetAssetFromStream("note.txt", &text, false);
    }
    // The folder keeps read and search rights only. The package file is untouched, but no file can
    // be created beside it.
    fs::permissions(folder.Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    // Gives the folder its rights back when the test ends, so the temporary folder can be removed.
    TScopeGuard unlock([&] { fs::permissions(folder.Path("locked"), fs::perms::owner_all); });
    // An existing package is read; changes to it are refused.
    TPackageOnFile on(path);
    EXPECT_EQ(on.Package->GetGroup(4)->Count(), 1);
    // The package opens read-only because its folder refuses writes, and adding an asset then
    // raises EKorvaneZipException.
    EXPECT_TRUE(on.Package->Archive()->ReadOnly());
    TStringStream more("more");
    EXPECT_THROW(on.Package->GetGroup(4)->GetAssetFromStream("more.txt", &more, false), EKorvaneZipException);
    // Refusing such a package outright would fail every form that names a
    // package shipped in a read-only folder: the form reads, its package too.
    {
        test::Owned<TComponent> form(new TComponent(nullptr));
        form->SetName("Form1");
        auto* shipped = new TKorvaneAssetsManager(form.get());
        shipped->SetName("Assets");
        shipped->AddEmptyPackage("shipped")->SetFilename(path);
        const std::string text = WriteComponentResource(form.get());
        test::Owned<TComponent> again(new TComponent(nullptr));
        ASSERT_NO_THROW(ReadComponentResource(again.get(), text)) << text;
        auto* read = dynamic_cast<TKorvaneAssetsManager*>(again->FindComponent("Assets"));
        ASSERT_NE(read, nullptr);
        // The form text names the package; reading the form opens the read-only package and finds
        // the note stored earlier.
        EXPECT_EQ(read->GetPackage("shipped")->GetGroup(4)->Count(), 1);
    }
    // A new one cannot be made there.
    TKorvaneAssetsPackage* fresh = on.Manager->AddEmptyPackage("fresh");
    // A new package needs write access to its folder. The message names that folder, and the name
    // is not kept.
    EXPECT_EQ(MessageOf([&] { fresh->SetFilename(folder.Path("locked/new.zip")); }),
              "Failed to read/write package - missing write-access in folder: " + folder.Path("locked"));
    EXPECT_EQ(fresh->Filename(), "");
}

TEST(AssetsPackage, GroupNumbersCheckTheirDescriptions)
{
    // GetGroup(1) checks the description of the group at index 1 against TEXTURE, also accepting
    // TEXTURES. On a mismatch it logs and looks for a group of either name elsewhere; IMAGES with
    // no such group gives nullptr.
    const struct {
        const char* Descr; // of the group at index 1
        bool Logged;
        const char* Found; // the description of the group GetGroup(1) gives; nullptr: none
        const char* Also;  // another group of the package, or nullptr
    } cases[] = {
        {"TEXTURE", false, "TEXTURE", nullptr},
        {"TEXTURES", false, "TEXTURES", nullptr},
        {"IMAGES", true, "TEXTURE", "TEXTURE"},
        {"IMAGES", true, "TEXTURES", "TEXTURES"},
        {"IMAGES", true, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Descr) + " / " + (c.Also ? c.Also : "-"));
        // Each case builds its own package: the model group at 0, the described group at 1, and an
        // optional third.
        TKorvaneAssetsPackage package;
        package.Clear(false);
        package.AddGroup(TKorvaneModelAsset::CreateInGroup);
        package.AddGroup(nullptr)->SetDisplayName(c.Descr);
        if (c.Also) package.AddGroup(nullptr)->SetDisplayName(c.Also);
        test::LogCapture log;
        TKorvaneAssetsGroup* group = package.GetGroup(1);
        EXPECT_EQ(group ? group->DisplayName() : "-", c.Found ? c.Found : "-");
        EXPECT_EQ(log.Contains("invalid group id <> name correlation found for \"TEXTURE\""), c.Logged);
    }
    TKorvaneAssetsPackage package;
    package.Clear(false);
    for (int i = 0; i < 12; ++i) package.AddGroup(nullptr)->SetDisplayName(Format("G%d", i));
    // With twelve groups of made-up names, GetGroup(11) returns G11 without a check.
    EXPECT_EQ(package.GetGroup(11)->DisplayName(), "G11") << "groups past the ten are not checked";
}

TEST(AssetsPackage, ClearingAGroupInTheArchiveRemovesItsEntries)
{
    test::TempFolder folder;
    const std::string path = folder.Path("clear.zip");
    TPackageOnFile on(path);
    TStringStream one("one"), two("two");
    on.Package->GetAssetFromStream(4, "a.txt", &one);
    on.Package->GetAssetFromStream(2, "b.wav", &two);
    // Clear(true) removes the group's entries from the archive as well as its assets.
    on.Package->GetGroup(4)->Clear(true);
    EXPECT_EQ(on.Package->GetGroup(4)->Count(), 0);
    std::vector<std::string> names = on.Package->Archive()->FileNames();
    for (const std::string& name : names) EXPECT_NE(name.rfind("MISC/", 0), 0u) << name;
    // What remains is the audio group: its group.json, the asset's asset.json and b.wav.
    EXPECT_EQ(names.size(), 3u) << "the audio group and its asset stay";
    EXPECT_EQ(Shell("unzip -t " + path), 0);

    // Delete drops all groups and leaves the archive with no entries.
    on.Package->Delete();
    EXPECT_EQ(on.Package->GroupCount(), 0);
    EXPECT_TRUE(on.Package->Archive()->FileNames().empty());
}

TEST(AssetsPackage, ArchiveOperationsFromSeveralThreadsTakeTurns)
{
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneArchiveReference* archive = manager->Archives().CreateArchiveInMemory("shared");
    // Each thread writes to its own folder "T<t>/", so all 4 x 25 = 100 names differ, and the
    // count below shows no write was lost.
    constexpr int Threads = 4, Entries = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([archive, t] {
            for (int i = 0; i < Entries; ++i) {
                const std::string text = Format("%d-%d", t, i);
                archive->AddBytes(Format("T%d/%d.txt", t, i),
                                  std::vector<uint8_t>(text.begin(), text.end()));
            }
        });
    for (std::thread& worker : workers) worker.join();
    // The open count is back at 0, so each AddBytes closed what it opened, even when the calls
    // overlapped.
    EXPECT_EQ(archive->OpenCount(), 0);
    ASSERT_EQ(archive->FileNames().size(), size_t(Threads * Entries));
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < Entries; i += 6) {
            // Every sixth entry of each thread is read back: 0, 6, 12, 18 and 24.
            const std::vector<uint8_t> bytes = archive->ReadBytes(Format("T%d/%d.txt", t, i));
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Format("%d-%d", t, i));
        }
    // Gives back the reference that CreateArchiveInMemory handed out.
    archive->DecRef();
}

TEST(AssetsPackage, EventsNameTheChangeAndItsItem)
{
    // Indexed by int(TKorvanePackageEvent), so this order must follow the enumeration's.
    static const char* const Names[] = {"PackageModified", "PackageInitialize", "PackageClear", "PackageName",
                                        "PackageLoad",     "PackageAssign",     "GroupsModified", "GroupAssign",
                                        "GroupAdd",        "GroupRemove",       "GroupClear",     "AssetsModified",
                                        "AssetAdd",        "AssetRemove",       "AssetClear"};
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("events");
    std::vector<std::string> seen;
    const auto record = [&seen](const char* AWhen) {
        // Records "<when> <sender class> <event> <item class or ->" for each call.
        return [&seen, AWhen](TObject* ASender, TKorvanePackageEvent AEvent, TObject* AItem) {
            seen.push_back(Format("%s %s %s %s", AWhen, ASender->ClassName(), Names[int(AEvent)],
                                  AItem ? AItem->ClassName() : std::string("-")));
        };
    };
    package->OnModifyBefore = record("before");
    package->OnModifyAfter = record("after");

    TStringStream text("x");
    package->GetAssetFromStream(4, "n.txt", &text);
    package->GetGroup(4)->Clear(false);
    package->SetDisplayName("renamed");
    const std::string P = "TKorvaneAssetsPackage";
    // Clearing nests: GroupClear wraps AssetClear, which wraps an AssetRemove for each asset. An
    // added asset is the item only after it exists, and a removed one only before it goes. The
    // sender is the package in all ten, including the group's changes.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "before " + P + " AssetAdd -",
                        "after " + P + " AssetAdd TKorvaneMiscAsset",
                        "before " + P + " GroupClear TKorvaneAssetsGroup",
                        "before " + P + " AssetClear TKorvaneAssetsGroup",
                        "before " + P + " AssetRemove TKorvaneMiscAsset",
                        "after " + P + " AssetRemove -",
                        "after " + P + " AssetClear TKorvaneAssetsGroup",
                        "after " + P + " GroupClear TKorvaneAssetsGroup",
                        "before " + P + " PackageName " + P,
                        "after " + P + " PackageName " + P,
                    }));
}

TEST(AssetsPackage, APackageOfTooManyGroupsIsRefused)
{
    std::vector<test::TRawZipEntry> entries;
    // i runs from 0 to MaxGroups inclusive, one group past the limit, each group with its own
    // description.
    for (int i = 0; i <= TKorvaneAssetsGroup::MaxGroups; ++i) {
        const std::string descr = Format("G%d", i);
        entries.push_back(test::StoredEntry(
            descr + "/group.json",
            R"({"Id":1,"Descr":")" + descr + R"(","AssetClass":"Korvane.AssetsManager.TKorvaneMiscAsset"})"));
    }
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("many");
    TBytesStream stream(test::BuildZip(entries));
    // The refusal names the limit of 256 groups and leaves the package with no groups.
    EXPECT_NE(MessageOf<EKorvaneAssetsException>([&] { package->LoadFromStream(&stream); }).find("more than 256 groups"),
              std::string::npos);
    EXPECT_EQ(package->GroupCount(), 0);
}

namespace {

const std::string MiscGroupJson =
    R"({"Id":0,"Descr":"MISC","Version":"1.3","AssetClass":"Korvane.AssetsManager.TKorvaneMiscAsset"})";

// The archive entries of a misc asset of that id holding "<name>.txt".
std::string MiscAssetJson(const std::string& AGuid, const std::string& AName)
{
    // The Extension is ".txt" whatever AName is; the Id and Filename come from the arguments.
    return R"({"Type":"Korvane.AssetsManager.TKorvaneMiscAsset","Id":")" + AGuid + R"(","Filename":")" + AName +
           R"(","Extension":".txt"})";
}

std::string NumberedGuid(int ANumber)
{
    char text[40];
    // Puts ANumber, zero-padded to 12 decimal digits, in the last part of the GUID: 7 gives
    // "{0A1B2C3D-4E5F-6071-8293-000000000007}". Decimal digits are hex digits, so the text stays a
    // valid GUID.
    std::snprintf(text, sizeof(text), "{0A1B2C3D-4E5F-6071-8293-%012d}", ANumber);
    return text;
}

} // namespace

TEST(AssetsPackage, APackageThatWouldInflateBeyondItsLimitsIsRefusedBeforeReading)
{
    // Ten entries of 200 MB of zeros: about 2 MB of archive.
    const test::TRawZipEntry zeros = test::DeflatedZeros("x", uint64_t(200) << 20);
    std::vector<test::TRawZipEntry> entries = {test::StoredEntry("MISC/group.json", MiscGroupJson)};
    for (int i = 0; i < 10; ++i) {
        const std::string guid = NumberedGuid(i);
        entries.push_back(test::StoredEntry("MISC/" + guid + "/asset.json", MiscAssetJson(guid, "zeros.txt")));
        // The same deflated data of 200 MiB of zeros is reused under each name.
        test::TRawZipEntry data = zeros;
        data.Name = "MISC/" + guid + "/zeros.txt";
        entries.push_back(std::move(data));
    }
    const std::vector<uint8_t> bomb = test::BuildZip(entries);
    // The archive must stay under 3 MiB while its entries declare 2000 MiB.
    ASSERT_LT(bomb.size(), size_t(3) << 20);
    test::TempFolder folder;
    const std::string path = folder.Path("bomb.zip");
    WriteFile(path, bomb);

    // With the default ratio, the first data entry is refused on its own. With a ratio of 2000
    // each entry passes, but ten of 200 MiB make 2000 MiB, past the 1073741824 bytes of
    // MaxTotalBytes.
    const struct {
        const char* Name;
        int64_t MaxEntryRatio;
        const char* Message;
    } cases[] = {
        {"the ratio of an entry", TKorvaneZipLimits().MaxEntryRatio,
         "entry \"MISC/{0A1B2C3D-4E5F-6071-8293-000000000000}/zeros.txt\" inflates "},
        {"the total, once a program allows the ratio", 2000,
         "the entries inflate to more than the package limit MaxTotalBytes (1073741824 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
        // The ratio is set before the package is added and loaded, so both loads are held to it.
        manager->PackageLimits.MaxEntryRatio = c.MaxEntryRatio;
        TKorvaneAssetsPackage* package = manager->AddEmptyPackage("bomb");
        TBytesStream stream(bomb);
        const std::string fromStream = MessageOf<EKorvaneZipException>([&] { package->LoadFromStream(&stream); });
        EXPECT_NE(fromStream.find(c.Message), std::string::npos) << fromStream;
        // Refused from the stream before any entry is read, the package keeps no archive and no
        // groups.
        EXPECT_FALSE(package->HasArchive());
        EXPECT_EQ(package->GroupCount(), 0);
        const std::string fromFile =
            MessageOf<EKorvaneZipException>([&] { manager->LoadPackageFromFile(path); });
        EXPECT_NE(fromFile.find(c.Message), std::string::npos) << fromFile;
        // Refused from the file too, with the same message and no archive left in the table.
        EXPECT_EQ(manager->Archives().Count(), 0);
    }
}

TEST(AssetsPackage, ManySmallHonestEntriesStillOpen)
{
    // Small files deflate far past the ratio and stay under its floor; all
    // together they stay far under the total.
    constexpr int Assets = 1500;
    std::vector<test::TRawZipEntry> entries = {test::StoredEntry("MISC/group.json", MiscGroupJson)};
    for (int i = 0; i < Assets; ++i) {
        const std::string guid = NumberedGuid(i);
        entries.push_back(test::StoredEntry("MISC/" + guid + "/asset.json", MiscAssetJson(guid, "n.txt")));
        // Each data entry is 4096 + i zeros, so sizes differ and a mix-up between entries shows.
        test::TRawZipEntry data = test::DeflatedZeros("MISC/" + guid + "/n.txt", 4096 + uint64_t(i));
        entries.push_back(std::move(data));
    }
    const std::vector<uint8_t> bytes = test::BuildZip(entries);
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("many");
    TBytesStream stream(bytes);
    package->LoadFromStream(&stream);
    TKorvaneAssetsGroup* misc = package->GetGroup(4);
    ASSERT_EQ(misc->Count(), Assets);
    // Checks i = 0, 499, 998 and 1497, each of size 4096 + i.
    for (int i = 0; i < Assets; i += 499) {
        auto* asset = dynamic_cast<TKorvaneMiscAsset*>(misc->FindAsset(StringToGUID(NumberedGuid(i))));
        ASSERT_NE(asset, nullptr) << i;
        EXPECT_EQ(asset->Stream()->Size(), 4096 + i);
    }
}

TEST(AssetsPackage, AnEmptyStreamIsNoPackageAsAnEmptyFileIsNone)
{
    test::TempFolder folder;
    const std::string path = folder.Path("empty.zip");
    WriteFile(path, {});
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    const std::string fromFile = MessageOf<EKorvaneZipException>([&] { manager->LoadPackageFromFile(path); });
    // An empty file is named in the message by its path, an empty stream by the package's
    // description.
    EXPECT_EQ(fromFile, "zip archive \"" + path + "\": Not a zip archive");

    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("nothing");
    TBytesStream empty;
    EXPECT_EQ(MessageOf<EKorvaneZipException>([&] { package->LoadFromStream(&empty); }),
              "zip archive \"nothing\": Not a zip archive");
    EXPECT_FALSE(package->HasArchive());
    EXPECT_EQ(package->GroupCount(), 0);
    EXPECT_EQ(manager->Archives().Count(), 0);

    // A package of no archive yet still starts one in memory, and a package
    // whose every entry was deleted still has its (empty) archive.
    TKorvaneAssetsPackage* fresh = manager->AddEmptyPackage("fresh");
    TStringStream note("a note");
    // A package with no file and no stream gets an archive in memory on its first asset.
    ASSERT_NE(fresh->GetAssetFromStream(4, "note.txt", &note), nullptr);
    TBytesStream saved;
    fresh->SaveToStream(&saved);
    auto other = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* loaded = other->AddEmptyPackage("loaded");
    saved.SetPosition(0);
    loaded->LoadFromStream(&saved);
    EXPECT_EQ(loaded->GetGroup(4)->Count(), 1);
    // Clear(true) deletes every entry, but the package keeps its archive.
    loaded->Clear(true);
    EXPECT_TRUE(loaded->Archive()->FileNames().empty());
}

TEST(AssetsPackage, ADuplicateEntryNameIsRefusedNamingTheEntry)
{
    const std::vector<uint8_t> twice = test::BuildZip(
        {test::StoredEntry("MISC/group.json", MiscGroupJson), test::StoredEntry("MISC/group.json", MiscGroupJson)});
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("twice");
    TBytesStream stream(twice);
    EXPECT_EQ(MessageOf<EKorvaneZipException>([&] { package->LoadFromStream(&stream); }),
              "zip archive \"twice\": entry name \"MISC/group.json\" occurs twice");
    EXPECT_FALSE(package->HasArchive());
}

namespace {

std::vector<uint8_t> FileBytes(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A package file holding the model "House", whose wall names the texture
// "bark.png" by an asset the package does not hold (its picture was never
// stored with the package), and whose other materials name the textures
// AMoreTextures so.
void WriteHouseNamingAMissingTexture(const std::string& APath, const std::vector<std::string>& AMoreTextures = {})
{
    // Makes a texture asset from the name alone, with no file behind it, and embeds its JSON as
    // the material's texture. That asset is not added to the package.
    const auto material = [](const std::string& AId, const std::string& ATexture) {
        TKorvaneTextureAsset lone(nullptr);
        lone.ImportFromStream(ATexture);
        return R"({"Type": "Default", "Id": ")" + AId + R"(", "Kind": 2, "Textures": [{"Asset": )" +
               lone.ToJSON()->ToJSON() + "}]}";
    };
    std::string materials = material("Wall", "bark.png");
    // Each extra texture gets a material of its own, named "Of <texture>".
    for (const std::string& texture : AMoreTextures) materials += ", " + material("Of " + texture, texture);
    const std::string text =
        R"({"Type": "Korvane.DefTypes.TModelDef", "Id": "House", "Filename": "house.kvr", "Materials": [)" +
        materials + "]}";
    TPackageOnFile on(APath);
    auto* asset = dynamic_cast<TKorvaneModelAsset*>(
        on.Package->GetGroup(TKorvaneAssetsPackage::ModelGroup)->AddEmptyAsset("house.kvr", false));
    ASSERT_NE(asset, nullptr);
    // The model is stored through the package on APath, which stays open until the function
    // returns.
    asset->SetModel(test::SettledModel(text));
}

// What is wrong with the model the package shows ("" when it shows its
// model with its wall's texture asset); a text, so that a child process can
// tell it too.
std::string HouseShownProblem(TKorvaneAssetsPackage* APackage)
{
    TKorvaneAssetsGroup* models = APackage->GetGroup(TKorvaneAssetsPackage::ModelGroup);
    // Returns the first problem found, in the order of these checks, as text that a child process
    // can report too.
    if (models->Count() != 1) return Format("%d models", int64_t(models->Count()));
    auto* asset = dynamic_cast<TKorvaneModelAsset*>(models->Items(0));
    if (!asset || !asset->Model()) return "no model";
    if (asset->Model()->Id() != "House") return "the model is " + asset->Model()->Id();
    TMaterialDef* wall = asset->Model()->GetMaterial("Wall");
    if (!wall || !wall->GetTexture(TColorChannelDef::Diffuse)) return "no wall texture";
    const ITextureAsset* texture = wall->GetTexture(TColorChannelDef::Diffuse)->AssetRef();
    if (!texture) return "no texture asset";
    if (texture->Filename() != "bark.png") return "the texture is " + texture->Filename();
    return "";
}

void ExpectHouseShown(TKorvaneAssetsPackage* APackage) { EXPECT_EQ(HouseShownProblem(APackage), ""); }

// Read-only media: the file of mode 444, and the file in a folder nobody may
// write to. As the superuser's the files are another user's in the child.
const struct {
    // Paths are relative to the folder the test makes, or to the folder handed to the other user's
    // run.
    const char* Name;
    const char* File; // below the test's folder
} ReadOnlyPackages[] = {
    {"a file of mode 444", "file-444/house.zip"},
    {"a folder without write access", "folder-555/house.zip"},
};

} // namespace

// Opening a package makes texture assets for the textures its model names;
// on writable media they are stored into the package, on read-only media the
// package opens without them stored and stays as it was, byte for byte.
TEST(AssetsPackage, APackageOnReadOnlyMediaShowsItsModelAndIsNotChanged)
{
    // For each read-only package: it must open read-only, show the house with its wall texture,
    // log exactly one line naming the path, and keep its bytes afterwards.
    auto check = [](const std::string& AFolder) {
        for (const auto& c : ReadOnlyPackages) {
            SCOPED_TRACE(c.Name);
            const std::string path = AFolder + "/" + c.File;
            const std::vector<uint8_t> before = FileBytes(path);
            ASSERT_FALSE(before.empty());
            {
                test::LogCapture log;
                TPackageOnFile on(path);
                ASSERT_TRUE(on.Package->Archive()->ReadOnly());
                ExpectHouseShown(on.Package);
                const std::vector<std::string> lines = log.Lines();
                EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& ALine) {
                                            return ALine.find("package \"" + path +
                                                              "\" is read without the assets its reading made: it "
                                                              "is open for reading only") != std::string::npos;
                                        }),
                          1);
            }
            EXPECT_EQ(FileBytes(path), before) << "the package changed";
        }
    };
    // When OtherUserFolder names a folder, this run only checks the packages prepared there and
    // returns. Otherwise the test prepares them and hands the folder to RunAsOtherUser.
    if (const std::string handed = test::OtherUserFolder(); !handed.empty()) {
        check(handed);
        return;
    }
    test::TempFolder folder;
    // On writable media the texture the model names is stored as it opens.
    const std::string writable = folder.Path("writable/house.zip");
    fs::create_directories(folder.Path("writable"));
    WriteHouseNamingAMissingTexture(writable);
    {
        TPackageOnFile on(writable);
        ASSERT_FALSE(on.Package->Archive()->ReadOnly());
        ExpectHouseShown(on.Package);
        const std::vector<std::string> names = on.Package->Archive()->FileNames();
        // The stored texture shows as an entry whose name contains "/TEXTURE/{": a TEXTURE folder
        // with an id below another folder.
        EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                                [](const std::string& AName) { return AName.find("/TEXTURE/{") != std::string::npos; }))
            << "the texture of the model was not stored";
    }
    for (const auto& c : ReadOnlyPackages) {
        const fs::path file = folder.Folder() / c.File;
        fs::create_directories(file.parent_path());
        WriteHouseNamingAMissingTexture(file.string());
    }
    const fs::perms readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms searchable = readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // Mode 444 for the file, and read and search rights for all on the folder, so its file can be
    // read but nothing written beside it.
    fs::permissions(folder.Path(ReadOnlyPackages[0].File), readable);
    fs::permissions(folder.Path("folder-555"), searchable);
    // Restores the folder's rights when the test ends, so the temporary folder can be removed.
    TScopeGuard unlock([&] { fs::permissions(folder.Path("folder-555"), fs::perms::owner_all); });
    test::RunAsOtherUser(folder.Folder().string(), [&] { check(folder.Folder().string()); });
}

namespace {

// What is wrong with opening the package APath whose reading cannot store
// what it makes ("" when it opens writable, shows its model, logs one line
// and stays as it was, nothing of a write left beside it).
std::string OpensUnchangedProblem(const std::string& APath, const TKorvaneZipLimits& ALimits = {})
{
    // Read before opening, so the comparison afterwards detects any rewrite.
    const std::vector<uint8_t> before = FileBytes(APath);
    if (before.empty()) return "no package";
    size_t logged = 0;
    {
        test::LogCapture log;
        TPackageOnFile on(APath, ALimits);
        // Unlike the read-only cases, these packages must open writable; their trouble comes only
        // when the reading's stores are written.
        if (on.Package->Archive()->ReadOnly()) return "opened for reading only";
        if (const std::string problem = HouseShownProblem(on.Package); !problem.empty()) return problem;
        // Counts the log lines that both report the missing stores and name this package's path.
        for (const std::string& line : log.Lines())
            if (line.find("is read without the assets its reading made") != std::string::npos &&
                line.find(APath) != std::string::npos)
                ++logged;
    }
    if (logged != 1) return Format("%d lines logged", int64_t(logged));
    if (FileBytes(APath) != before) return "the package changed";
    // A file with ".saving" in its name, left in the package's folder, counts as a failure.
    for (const auto& entry : fs::directory_iterator(fs::path(APath).parent_path()))
        if (entry.path().filename().string().find(".saving") != std::string::npos)
            return "left behind: " + entry.path().string();
    return "";
}

} // namespace

// A package whose reading stores texture assets it cannot write (a file-size
// limit, the package's own limit, a full disk, a folder that refuses the
// rename) opens all the same,
// shows its model, says so in one line and stays as it was.
// A writable package of another user in a sticky folder, which a new file
// may be made beside but not renamed over (nor could it keep the owner), is
// written in place, staying its owner's.
TEST(AssetsPackage, APackageThatCannotTakeWhatItsReadingMadeOpensUnchanged)
{
    const std::string sticky = "sticky/house.zip";
    if (const std::string handed = test::OtherUserFolder(); !handed.empty()) {
        // The sticky case in the run handed the folder. Opening stores the texture, and the file
        // must keep owner 0 and mode 0666, with no other file left in the folder.
        const std::string path = handed + "/" + sticky;
        {
            TPackageOnFile on(path);
            EXPECT_FALSE(on.Package->Archive()->ReadOnly());
            EXPECT_EQ(HouseShownProblem(on.Package), "");
        }
        const auto stored = TKorvaneZipFile::OpenFile(path, true)->FileNames();
        EXPECT_TRUE(std::any_of(stored.begin(), stored.end(),
                                [](const std::string& AName) { return AName.find("/TEXTURE/{") != std::string::npos; }))
            << "the texture of the model was not stored";
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uid_t(0));
        EXPECT_EQ(st.st_mode & 07777, mode_t(0666));
        for (const auto& entry : fs::directory_iterator(handed + "/sticky"))
            EXPECT_EQ(entry.path().filename().string(), "house.zip") << "left behind";
        return;
    }
    test::TempFolder folder;
    {
        SCOPED_TRACE("a file-size limit");
        const std::string path = folder.Path("limited/house.zip");
        fs::create_directories(folder.Path("limited"));
        WriteHouseNamingAMissingTexture(path);
        // The file-size limit is the file's current size, so any write that grows the file fails.
        // "(none)" means the block raised nothing under that limit.
        const uint64_t size = fs::file_size(path);
        EXPECT_EQ(test::MessageUnderFileSizeLimit(
                      [&] {
                          if (const std::string problem = OpensUnchangedProblem(path); !problem.empty())
                              throw Exception(problem);
                      },
                      size),
                  "(none)");
    }
    {
        SCOPED_TRACE("the package's limit on its entries' total");
        const std::string path = folder.Path("full/house.zip");
        fs::create_directories(folder.Path("full"));
        WriteHouseNamingAMissingTexture(path);
        TKorvaneZipLimits limits;
        // A MaxTotalBytes equal to what the archive already holds leaves no room for anything the
        // reading stores.
        limits.MaxTotalBytes = TKorvaneZipFile::OpenFile(path, true)->TotalBytes();
        EXPECT_EQ(OpensUnchangedProblem(path, limits), "");
    }
    {
        // All of a reading's stores or none: a limit with room for some of
        // them leaves the package as it was, as one with room for none.
        SCOPED_TRACE("the package's limit with room for some of what its reading makes");
        const std::vector<std::string> more = {"tile.png", "door.png", "glass.png"};
        fs::create_directories(folder.Path("room/all"));
        const std::string path = folder.Path("room/house.zip"), roomy = folder.Path("room/all/house.zip");
        WriteHouseNamingAMissingTexture(path, more);
        fs::copy_file(path, roomy);
        const int64_t before = TKorvaneZipFile::OpenFile(path, true)->TotalBytes();
        const size_t entriesBefore = TKorvaneZipFile::OpenFile(path, true)->FileNames().size();
        // With room for all, the reading stores all: a description for each
        // of the four textures.
        { TPackageOnFile on(roomy); }
        const auto stored = TKorvaneZipFile::OpenFile(roomy, true);
        // The copy with room for all has four more entries, one per texture.
        ASSERT_EQ(stored->FileNames().size(), entriesBefore + 4);
        TKorvaneZipLimits limits;
        // Room for half of what the reading would add: with B bytes before and A after, the limit
        // is B + (A - B) / 2, enough for some stores but not all.
        limits.MaxTotalBytes = before + (stored->TotalBytes() - before) / 2;
        EXPECT_EQ(OpensUnchangedProblem(path, limits), "");
    }
    {
        SCOPED_TRACE("a full disk");
        const std::string disk = folder.Path("disk");
        fs::create_directories(disk);
        // This case needs the superuser to mount a 256 KiB tmpfs; elsewhere it is skipped with a
        // note.
        if (::geteuid() != 0 || Shell("mount -t tmpfs -o size=256k tmpfs " + disk) != 0) {
            std::printf("[ NOTE     ] the full-disk case needs a tmpfs mount (as the superuser): not run here\n");
        } else {
            TScopeGuard unmount([&] { Shell("umount " + disk); });
            const std::string path = disk + "/house.zip";
            WriteHouseNamingAMissingTexture(path);
            // The rest of the disk filled up.
            {
                std::ofstream filler(disk + "/filler", std::ios::binary);
                const std::vector<char> block(4096, 'f');
                // Writes 4 KiB blocks until a write or flush fails, leaving the disk full.
                while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
                }
            }
            EXPECT_EQ(OpensUnchangedProblem(path), "");
            fs::remove(disk + "/filler");
        }
    }
    // Only the superuser can give the other user a file to open there.
    if (::geteuid() != 0) {
        std::printf("[ NOTE     ] the sticky-folder case needs the superuser: not run here\n");
        return;
    }
    fs::create_directories(folder.Path("sticky"));
    WriteHouseNamingAMissingTexture(folder.Path(sticky));
    const fs::perms readWrite = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
    // Mode 0666 on the file and 1777 on the folder: the other user may write the file and create
    // files beside it, but the sticky bit keeps them from renaming over it.
    fs::permissions(folder.Path(sticky), readWrite);
    fs::permissions(folder.Path("sticky"), fs::perms::all | fs::perms::sticky_bit);
    // The empty callback leaves the checks to the run that receives the folder, the
    // OtherUserFolder branch above.
    test::RunAsOtherUser(folder.Folder().string(), [] {});
}

// Every write of a package file, an asset added in place or the package saved
// as another file, keeps what the file was: its mode, owner and group, and the
// link it is reached through.
TEST(AssetsPackage, EveryWriteOfAPackageFileKeepsItsModeOwnerAndLink)
{
    test::TempFolder folder;
    const bool root = ::geteuid() == 0;
    const std::string target = folder.Path("real.zip"), link = folder.Path("link.zip");
    const std::string copyTarget = folder.Path("copy-real.zip"), copyLink = folder.Path("copy.zip");
    {
        TPackageOnFile on(target);
        TStringStream first("first");
        on.Package->GetAssetFromStream(4, "first.txt", &first);
        // The package is also saved as copy-real.zip, so two files hold the first note.
        on.Package->SaveToFile(copyTarget);
    }
    for (const std::string& file : {target, copyTarget}) {
        // Mode 0640, and for the superuser owner 65534 and group 100, are set so each later write
        // can be checked to keep them.
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        // A package of "nobody:users" written by the superuser stays theirs.
        if (root) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 100), 0);
        }
    }
    // Relative link targets, resolved from the links' own folder.
    fs::create_symlink("real.zip", link);
    fs::create_symlink("copy-real.zip", copyLink);
    {
        TPackageOnFile on(link);
        TStringStream second("second");
        on.Package->GetAssetFromStream(4, "second.txt", &second);
        // Opened through link.zip, the package gets an asset added in place, then is saved as
        // copy.zip, another link.
        on.Package->SaveToFile(copyLink);
    }
    for (const auto& [name, file] : {std::pair{link, target}, std::pair{copyLink, copyTarget}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_symlink(name)) << "the link stays a link";
        struct stat st {};
        // lstat on the target: it must still be a regular file, with its mode kept.
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
        if (root) {
            EXPECT_EQ(st.st_uid, uid_t(65534));
            EXPECT_EQ(st.st_gid, gid_t(100));
        }
        TPackageOnFile on(file);
        // Both files hold first.txt and second.txt, since the copy was saved from the package
        // holding both.
        EXPECT_EQ(on.Package->GetGroup(4)->Count(), 2) << "the package holds both assets";
    }
}

namespace {

// A package saved as a file: one held in memory, holding a note and a
// picture (made once, so that every save writes the same archive).
test::TSaver PackageSavedAsAFile()
{
    // The manager is held by a shared_ptr that the saver's callback captures, so the package stays
    // alive for each call of the returned saver.
    auto manager = std::make_shared<TOwned<TKorvaneAssetsManager>>(MakeOwned<TKorvaneAssetsManager>(nullptr));
    TKorvaneAssetsPackage* package = (*manager)->AddEmptyPackage("kept");
    // A 100000-byte note and a 64 x 64 picture, so each save writes an archive of some size.
    TStringStream note(std::string(100000, 'n'));
    package->GetAssetFromStream(4, "note.txt", &note);
    TBitmap picture(64, 64);
    picture.Clear(TAlphaColor(0xFF336699));
    const std::vector<uint8_t> png = picture.SaveToPNGMemory();
    TBytesStream pictureStream(png);
    package->GetAssetFromStream(TKorvaneAssetsPackage::TextureGroup, "picture.png", &pictureStream);
    return {"package saved as a file", ".zip", [manager, package](const std::string& APath) { package->SaveToFile(APath); }};
}

} // namespace

namespace {

// What a package file holds, for comparing what two saves made of it: its
// entries' names (the ids a save makes anew taken out) and sizes.
std::string PackageContent(const std::string& APath)
{
    std::vector<std::string> entries;
    try {
        const auto zip = TKorvaneZipFile::OpenFile(APath, true);
        for (std::string name : zip->FileNames()) {
            const int64_t size = zip->EntryBytes(name);
            // Replaces each "{...}" with "(id)", up to the end of the name when no "}" follows.
            // Each pass removes one "{", so the loop ends.
            for (size_t open; (open = name.find('{')) != std::string::npos;) {
                const size_t close = name.find('}', open);
                name.replace(open, close == std::string::npos ? std::string::npos : close - open + 1, "(id)");
            }
            entries.push_back(name + " " + std::to_string(size));
        }
    } catch (const Exception& e) {
        // A file that does not open is described by its error, so the comparison still shows what
        // the file held.
        return "no package: " + e.Message();
    }
    // Sorted, so the entry order of the two saves does not matter.
    std::sort(entries.begin(), entries.end());
    std::string content;
    for (const std::string& entry : entries) content += entry + "\n";
    return content;
}

std::string PackageBytes(const std::function<void(const std::string&)>& AWrite)
{
    test::TempFolder folder;
    const std::string path = folder.Path("made.zip");
    // The file lives only inside this call; its bytes come back as a string.
    AWrite(path);
    const std::vector<uint8_t> bytes = FileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// Every write of a package file changes its bytes and nothing else it
// carries: the package saved as the file, an asset added to it in place, and
// the textures its reading stores as it opens.
TEST(AssetsPackage, EveryWriteOfAPackageFileKeepsWhatTheFileCarries)
{
    {
        SCOPED_TRACE("saved as the file");
        test::ExpectSavesKeepWhatTheFileCarries({PackageSavedAsAFile()}, {"old", PackageContent});
    }
    {
        SCOPED_TRACE("changed in place");
        // A package with one seeded note, whose bytes are handed on as the file each in-place
        // change starts from.
        const std::string seeded = PackageBytes([](const std::string& APath) {
            TPackageOnFile on(APath);
            TStringStream seed("seed");
            on.Package->GetAssetFromStream(4, "seed.txt", &seed);
        });
        const test::TSaver inPlace{"package changed in place", ".zip", [](const std::string& APath) {
                                       TPackageOnFile on(APath);
                                       TStringStream note(std::string(5000, 'n'));
                                       on.Package->GetAssetFromStream(4, "note.txt", &note);
                                   }};
        test::ExpectSavesKeepWhatTheFileCarries({inPlace}, {seeded, PackageContent});
    }
    {
        SCOPED_TRACE("stored as it opens");
        const std::string house =
            PackageBytes([](const std::string& APath) { WriteHouseNamingAMissingTexture(APath); });
        // Opening alone writes here: the reading stores the textures that the model names.
        const test::TSaver opened{"package whose reading stores textures", ".zip", [](const std::string& APath) {
                                      TPackageOnFile on(APath);
                                  }};
        test::ExpectSavesKeepWhatTheFileCarries({opened}, {house, PackageContent});
    }
}

// A package saved as a file, killed while it writes the file in place,
// leaves a whole file, or the old bytes whole beside it.
TEST(AssetsPackage, AKilledWriteOfAPackageFileLeavesAWholeFile)
{
    test::ExpectKilledSavesLeaveAWholeFile({PackageSavedAsAFile()}, {std::string(300000, 'o')}, false);
}

// A package changed in place whose name stands for a pipe (a process's
// /dev/fd/N) holds no archive to read: it is written into the pipe as a new
// package.
TEST(AssetsPackage, APackageChangedInPlaceOnAPipeIsWrittenIntoIt)
{
    int ends[2];
    // O_CLOEXEC keeps both ends out of any child process, so the reader's end of file depends only
    // on the ends closed here.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::string got;
    // Drains the pipe while the package writes; without a reader, a write larger than the pipe's
    // buffer would block.
    std::thread reader([&] {
        char chunk[65536];
        for (ssize_t n; (n = ::read(ends[0], chunk, sizeof(chunk))) != 0;) {
            // A read interrupted by a signal is retried; any other error ends the loop.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            got.append(chunk, size_t(n));
        }
    });
    const std::string message = test::MessageOf([&] {
        // /dev/fd/N names the pipe's write end. Opening it finds no archive, and adding the note
        // writes a new package into it.
        TPackageOnFile on("/dev/fd/" + std::to_string(ends[1]));
        TStringStream note("a note");
        on.Package->GetAssetFromStream(4, "note.txt", &note);
    });
    ::close(ends[1]);
    // The write end was closed just before, which gives the reader its end of file, so the join
    // returns.
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(message, "(no exception)");
    std::vector<uint8_t> bytes(got.begin(), got.end());
    // The bytes read from the pipe must form an archive that holds the note.
    const auto zip = TKorvaneZipFile::OpenMemory(bytes, "piped", true);
    const std::vector<std::string> names = zip->FileNames();
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [](const std::string& AName) { return AName.find("note.txt") != std::string::npos; }))
        << "the package written into the pipe lacks the note";
}

// A package saved onto a pipe, named directly or through a link, is written
// into the pipe; the pipe stays.
TEST(AssetsPackage, APackageSavedOntoAPipeIsWrittenIntoIt)
{
    test::TempFolder folder;
    // An empty result means saving into the pipe, directly and through a link, succeeded and the
    // pipe remained.
    EXPECT_EQ(test::SaveIntoPipeProblem(folder.Folder().string(), PackageSavedAsAFile()), "");
}

// Every write of a package file by a member of the file's group keeps the
// group: an asset added to the package in place, and a package saved over it.
TEST(AssetsPackage, APackageWrittenByAMemberOfItsGroupKeepsTheGroup)
{
    const test::TSaver inPlace{"package changed in place", ".zip", [](const std::string& APath) {
                                   TPackageOnFile on(APath);
                                   // Another note each time: a package that holds it already is not written.
                                   TStringStream note(GUIDToString(CreateGUID()));
                                   // A fresh file name as well, so the note is not found as an
                                   // existing asset.
                                   on.Package->GetAssetFromStream(4, GUIDToString(CreateGUID()) + ".txt", &note);
                               }};
    test::ExpectSavesKeepTheGroup({inPlace, PackageSavedAsAFile()});
}

// The writer holds a package to the limit on its entries' total that a
// reader holds it to: an asset that would take it past is refused before the
// package changes, and the package opens again.
TEST(AssetsPackage, AnAssetPastTheTotalLimitIsRefusedAndThePackageStillOpens)
{
    constexpr int64_t Limit = 4096;
    // Pixels that do not deflate: a picture of more than the limit however stored.
    TBitmap noise(48, 48);
    {
        TBitmapData data;
        ASSERT_TRUE(noise.Map(TMapAccess::Write, data));
        // A linear congruential sequence gives pixels with little repetition: the top byte is set,
        // and the low 24 bits come from the sequence.
        uint32_t seed = 12345;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                seed = seed * 1664525u + 1013904223u;
                data.SetPixel(x, y, 0xFF000000u | (seed >> 8));
            }
        noise.Unmap(data);
    }
    const std::vector<uint8_t> noisePNG = noise.SaveToPNGMemory();
    // The PNG is larger than 4096 bytes, so the picture alone passes the limit.
    ASSERT_GT(int64_t(noisePNG.size()), Limit);
    // A title of 4096 characters makes the model's stored form pass the limit.
    const std::string longTitle(Limit, 'x');
    const struct {
        const char* Name;
        const char* File; // the file of the asset that is refused
        std::function<void(TKorvaneAssetsPackage*)> Add;
    } cases[] = {
        {"a note", "big.txt",
         [&](TKorvaneAssetsPackage* APackage) {
             TStringStream text(std::string(Limit, 'n'));
             APackage->GetGroup(4)->GetAssetFromStream("big.txt", &text, false);
         }},
        {"a picture", "noise.png",
         [&](TKorvaneAssetsPackage* APackage) {
             TBytesStream png(noisePNG);
             APackage->GetGroup(TKorvaneAssetsPackage::TextureGroup)->GetAssetFromStream("noise.png", &png, false);
         }},
        {"a model", "big.kvr",
         [&](TKorvaneAssetsPackage* APackage) {
             TKorvaneAssetsGroup* models = APackage->GetGroup(TKorvaneAssetsPackage::ModelGroup);
             auto* asset = dynamic_cast<TKorvaneModelAsset*>(models->AddEmptyAsset("big.kvr", false));
             ASSERT_NE(asset, nullptr);
             asset->SetModel(test::SettledModel(
                 R"({"Type": "Korvane.DefTypes.TModelDef", "Id": "Big", "Filename": "big.kvr", "MetaData": {"Title": ")" +
                 longTitle + R"("}})"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempFolder folder;
        const std::string path = folder.Path("small.zip");
        // The limit is set before each load, so reading and writing in every session are held to
        // 4096 bytes.
        auto open = [&](TKorvaneAssetsManager& AManager) {
            AManager.PackageLimits.MaxTotalBytes = Limit;
            return AManager.LoadPackageFromFile(path);
        };
        auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
        TKorvaneAssetsPackage* package = open(*manager);
        TStringStream small("a small note");
        ASSERT_NE(package->GetGroup(4)->GetAssetFromStream("small.txt", &small, false), nullptr);
        // Resetting the manager ends the first session, so before is read once the small note is
        // in the file.
        manager.reset();
        const std::vector<uint8_t> before = FileBytes(path);
        ASSERT_FALSE(before.empty());

        manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
        package = open(*manager);
        // Each case's add must be refused with EKorvaneZipException.
        const std::string message = MessageOf<EKorvaneZipException>([&] { c.Add(package); });
        EXPECT_NE(message.find("past the package limit MaxTotalBytes (4096 bytes)"), std::string::npos) << message;
        // The asset and the file that would pass the limit are named.
        EXPECT_NE(message.find(std::string(" of file \"") + c.File + "\""), std::string::npos) << message;
        // The message names the entry that holds the file's data, not the asset's asset.json.
        EXPECT_NE(message.find(std::string("/") + c.File + "\" of "), std::string::npos)
            << "the entry of the file: " << message;
        EXPECT_EQ(message.find("/asset.json\" of "), std::string::npos) << message;
        manager.reset();
        // The refusal comes before the package changes, so the file keeps its bytes.
        EXPECT_EQ(FileBytes(path), before) << "the package changed";

        manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
        package = nullptr;
        // The package opens again and holds just the small note.
        ASSERT_NO_THROW(package = open(*manager));
        EXPECT_EQ(package->GetGroup(4)->Count(), 1);
        EXPECT_EQ(package->GetGroup(TKorvaneAssetsPackage::TextureGroup)->Count(), 0);
        EXPECT_EQ(package->GetGroup(TKorvaneAssetsPackage::ModelGroup)->Count(), 0);
    }
}

// A save that stores an asset grown past the limit since it was added names
// that asset and its file, not whichever small entry the save wrote last.
TEST(AssetsPackage, ASaveRefusedPastTheTotalLimitNamesTheAssetThatGrew)
{
    constexpr int64_t Limit = 4096;
    test::TempFolder folder;
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    manager->PackageLimits.MaxTotalBytes = Limit;
    // The file does not exist yet; loading it makes an empty package on that path.
    TKorvaneAssetsPackage* package = manager->LoadPackageFromFile(folder.Path("small.zip"));
    TStringStream note("a small note");
    ASSERT_NE(package->GetGroup(4)->GetAssetFromStream("note.txt", &note, false), nullptr);
    TKorvaneAssetsGroup* models = package->GetGroup(TKorvaneAssetsPackage::ModelGroup);
    auto* asset = dynamic_cast<TKorvaneModelAsset*>(models->AddEmptyAsset("grown.kvr", false));
    ASSERT_NE(asset, nullptr);
    // The title grows only after the asset was added, so the size passes the limit first when the
    // save stores the model again.
    asset->SetModel(
        test::SettledModel(R"({"Type": "Korvane.DefTypes.TModelDef", "Id": "Grown", "Filename": "grown.kvr"})"));
    // The model grows in memory; the save stores it again.
    asset->Model()->MetaData()->SetTitle(std::string(Limit, 't'));
    const std::string copy = folder.Path("copy.zip");
    const std::string message = MessageOf<EKorvaneZipException>([&] { package->SaveToFile(copy); });
    EXPECT_NE(message.find("past the package limit MaxTotalBytes (4096 bytes)"), std::string::npos) << message;
    // The message names the grown asset by its id and file, and its data entry, not the small
    // note's entries.
    EXPECT_NE(message.find("asset " + GUIDToString(asset->Id()) + " of file \"grown.kvr\""), std::string::npos)
        << message;
    EXPECT_NE(message.find("/grown.kvr\" of "), std::string::npos) << message;
    // A refused save leaves no copy.zip behind.
    EXPECT_FALSE(fs::exists(copy)) << "nothing is saved";
}
