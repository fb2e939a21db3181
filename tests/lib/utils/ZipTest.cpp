#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include "FailingInput.h"
#include "Korvane.Utils.Zip.h"
#include "Korvane.Utils.Zip.Layout.h"
#include "TestHelpers.h"
#include "ZipTestSupport.h"

using namespace korvane;
using korvane::test::MessageOf;
using korvane::test::Raises;

namespace {

std::string Text(const std::vector<uint8_t>& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

std::vector<uint8_t> Bytes(const std::string& AText) { return std::vector<uint8_t>(AText.begin(), AText.end()); }

std::vector<std::string> NamesIn(const std::filesystem::path& AFolder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(AFolder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> FileBytes(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// AArchive (of one disk, no comment) with the modification time and date of
// every local header and directory record zeroed, and the data of their
// extended timestamp fields: two writes of the same change a second apart
// differ in those alone.
std::vector<uint8_t> WithoutTimes(std::vector<uint8_t> AArchive)
{
    const auto little = [&](size_t AAt, int AWidth) {
        size_t value = 0;
        for (int i = AWidth - 1; i >= 0; --i) value = value << 8 | AArchive.at(AAt + size_t(i));
        return value;
    };
    // Zeroes the data of each extended timestamp field among the ALength
    // bytes of extra fields at AAt.
    const auto blankStamps = [&](size_t AAt, size_t ALength) {
        for (size_t at = AAt; at + 4 <= AAt + ALength;) {
            const size_t size = little(at + 2, 2);
            if (little(at, 2) == 0x5455)
                std::fill_n(AArchive.begin() + ptrdiff_t(at + 4), std::min(size, AAt + ALength - at - 4), 0);
            at += 4 + size;
        }
    };
    if (AArchive.size() < 22) return AArchive;
    const size_t endAt = AArchive.size() - 22;
    if (little(endAt, 4) != 0x06054b50u) return AArchive;
    size_t record = little(endAt + 16, 4);
    for (size_t i = 0, n = little(endAt + 10, 2); i < n && little(record, 4) == 0x02014b50u; ++i) {
        const size_t header = little(record + 42, 4);
        const size_t nameLength = little(record + 28, 2), extraLength = little(record + 30, 2);
        std::fill_n(AArchive.begin() + ptrdiff_t(record + 12), 4, 0);
        blankStamps(record + 46 + nameLength, extraLength);
        if (little(header, 4) == 0x04034b50u) {
            std::fill_n(AArchive.begin() + ptrdiff_t(header + 10), 4, 0);
            blankStamps(header + 30 + little(header + 26, 2), little(header + 28, 2));
        }
        record += 46 + nameLength + extraLength + little(record + 32, 2);
    }
    return AArchive;
}

// An archive file of one entry, "first.txt".
void WriteArchive(const std::string& APath)
{
    auto zip = TKorvaneZipFile::OpenFile(APath, false);
    zip->Add("first.txt", Bytes("1"));
    zip->Close();
}


// The exit status of a shell command, its output dropped.
int Shell(const std::string& ACommand) { return std::system((ACommand + " >/dev/null 2>&1").c_str()); }

} // namespace

TEST(Zip, EntriesRoundTripThroughFileAndMemory)
{
    test::TempFolder folder;
    const std::string path = folder.Path("pack.zip");
    std::vector<uint8_t> memory;
    for (bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "memory" : "file");
        const auto open = [&](bool AReadOnly) {
            return inMemory ? TKorvaneZipFile::OpenMemory(memory, "mem", AReadOnly)
                            : TKorvaneZipFile::OpenFile(path, AReadOnly);
        };
        {
            auto zip = open(false);
            EXPECT_TRUE(zip->FileNames().empty());
            zip->Add("A/group.json", Bytes("{\"Id\":1}"));
            zip->Add("A/{X}/data.bin", std::vector<uint8_t>(100000, 7));
            zip->Add("A/{X}/data.bin", Bytes("replaced"));
            zip->Add("empty.txt", {});
            zip->Close();
        }
        auto zip = open(true);
        EXPECT_EQ(zip->FileNames(), (std::vector<std::string>{"A/group.json", "A/{X}/data.bin", "empty.txt"}));
        EXPECT_EQ(Text(zip->Read("A/group.json")), "{\"Id\":1}");
        EXPECT_EQ(Text(zip->Read("A/{X}/data.bin")), "replaced");
        EXPECT_TRUE(zip->Read("empty.txt").empty());
        EXPECT_FALSE(zip->FileExists("a/group.json")) << "names compare exactly";
        EXPECT_THROW(zip->Read("missing"), EKorvaneZipException);
        EXPECT_NE(MessageOf<EKorvaneZipException>([&] { zip->Add("b.txt", Bytes("x")); }).find("reading only"),
                  std::string::npos);
    }
    EXPECT_EQ(Shell("unzip -t " + path), 0);
}

TEST(Zip, DeletingTheFirstOfThreeEntriesKeepsTheOthers)
{
    test::TempFolder folder;
    const std::string path = folder.Path("three.zip");
    {
        auto zip = TKorvaneZipFile::OpenFile(path, false);
        zip->Add("one.txt", Bytes(std::string(5000, '1')));
        zip->Add("two.txt", Bytes("second"));
        zip->Add("three.txt", Bytes("third"));
        zip->Close();
    }
    const auto before = std::filesystem::file_size(path);
    {
        auto zip = TKorvaneZipFile::OpenFile(path, false);
        DeleteZipEntry(*zip, "one.txt");
        DeleteZipEntry(*zip, "not there");
        zip->Close();
    }
    EXPECT_LT(std::filesystem::file_size(path), before) << "the deleted entry's data is gone from the file";
    auto zip = TKorvaneZipFile::OpenFile(path, true);
    EXPECT_EQ(zip->FileNames(), (std::vector<std::string>{"two.txt", "three.txt"}));
    EXPECT_EQ(Text(zip->Read("two.txt")), "second");
    EXPECT_EQ(Text(zip->Read("three.txt")), "third");
    EXPECT_EQ(Shell("unzip -t " + path), 0);
}

TEST(Zip, EntryNames)
{
    for (const char* good : {"a", "TEXTURE/group.json", "MODEL/{G}/TEXTURE/{H}/a b.png", "folder/", "x.y/z..w"})
        EXPECT_TRUE(IsSafeZipEntryName(good)) << good;
    for (const char* bad : {"", "../a", "a/../../b", "a/..", "/etc/passwd", "\\x", "C:\\x", "c:x", "a//b", "./a",
                            "a\\..\\b", "a\nb", "a/./b"})
        EXPECT_FALSE(IsSafeZipEntryName(bad)) << bad;
    EXPECT_FALSE(IsSafeZipEntryName(std::string(TKorvaneZipFile::MaxNameLength + 1, 'a')));

    std::vector<uint8_t> memory;
    auto zip = TKorvaneZipFile::OpenMemory(memory, "mem", false);
    EXPECT_NE(MessageOf<EKorvaneZipException>([&] { zip->Add("../up.txt", Bytes("x")); }).find("plain relative name"),
              std::string::npos)
        << "the writer refuses what the reader would refuse";
}

TEST(Zip, HostileArchivesAreRefusedOnOpening)
{
    using test::BuildZip;
    using test::StoredEntry;
    const std::vector<uint8_t> good = BuildZip({StoredEntry("a.txt", "alpha"), StoredEntry("b.txt", "beta")});
    {
        std::vector<uint8_t> copy = good;
        auto zip = TKorvaneZipFile::OpenMemory(copy, "good", true);
        EXPECT_EQ(Text(zip->Read("b.txt")), "beta") << "the hand-built archive itself is sound";
    }
    test::TRawZipEntry bzip2 = StoredEntry("c.txt", "gamma");
    bzip2.Method = 12;
    std::vector<uint8_t> cut = good;
    cut.resize(good.size() - 30); // into the central directory, the end record gone
    std::vector<uint8_t> short_directory = good;
    short_directory[short_directory.size() - 12] += 40; // the end record claims a larger directory

    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Message; // a part of the message; nullptr: any zip error
    } cases[] = {
        {"parent folder", BuildZip({StoredEntry("../evil.txt", "x")}), "not a plain relative name"},
        {"nested parent", BuildZip({StoredEntry("TEXTURE/../../evil.txt", "x")}), "not a plain relative name"},
        {"absolute path", BuildZip({StoredEntry("/tmp/evil.txt", "x")}), "not a plain relative name"},
        {"drive", BuildZip({StoredEntry("C:\\evil.txt", "x")}), "not a plain relative name"},
        {"duplicate names", BuildZip({StoredEntry("a.txt", "one"), StoredEntry("a.txt", "two")}), nullptr},
        {"zip bomb", BuildZip({test::DeflatedZeros("bomb.bin", uint64_t(TKorvaneZipFile::MaxEntryBytes) + 1)}),
         "declares more than"},
        {"unknown compression", BuildZip({bzip2}), "compression method 12"},
        {"truncated central directory", cut, nullptr},
        {"central directory shorter than declared", short_directory, nullptr},
        {"not a zip", Bytes("PK but nothing else"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = c.Bytes;
        EXPECT_TRUE(Raises<EKorvaneZipException>([&] { TKorvaneZipFile::OpenMemory(bytes, "hostile", false); },
                                                 c.Message ? c.Message : "", "zip archive \"hostile\": "));
        EXPECT_EQ(bytes, c.Bytes) << "a refused archive is left as it was";
    }
}

TEST(Zip, AnEntryThatInflatesBeyondItsDeclaredSizeStopsThere)
{
    test::TRawZipEntry liar = test::DeflatedZeros("liar.bin", 4 << 20);
    liar.Size = 1000; // declares 1000 bytes, inflates to 4 MiB
    std::vector<uint8_t> bytes = test::BuildZip({liar, test::StoredEntry("ok.txt", "fine")});
    auto zip = TKorvaneZipFile::OpenMemory(bytes, "liar", true);
    EXPECT_THROW(zip->Read("liar.bin"), EKorvaneZipException);
    EXPECT_EQ(Text(zip->Read("ok.txt")), "fine") << "the other entries stay readable";

    test::TRawZipEntry damaged = test::StoredEntry("crc.txt", "payload");
    damaged.Crc ^= 1;
    std::vector<uint8_t> crc = test::BuildZip({damaged});
    auto checked = TKorvaneZipFile::OpenMemory(crc, "crc", true);
    EXPECT_NE(MessageOf<EKorvaneZipException>([&] { checked->Read("crc.txt"); }).find("damaged"), std::string::npos);
}

TEST(Zip, WhatEntriesInflateToIsBoundedOnOpening)
{
    using test::BuildZip;
    using test::DeflatedZeros;
    using test::StoredEntry;
    const TKorvaneZipLimits defaults;
    // Zeros deflate about a thousand times: past the ratio above the floor.
    const test::TRawZipEntry bomb = DeflatedZeros("bomb.bin", uint64_t(defaults.RatioFloorBytes) * 2);
    const test::TRawZipEntry small = DeflatedZeros("small.bin", uint64_t(defaults.RatioFloorBytes));
    const std::string kilo(1000, 'k');
    TKorvaneZipLimits tight;
    tight.MaxTotalBytes = 2500;
    TKorvaneZipLimits lowRatio;
    lowRatio.RatioFloorBytes = 100;
    lowRatio.MaxEntryRatio = 10;
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        TKorvaneZipLimits Limits;
        const char* Message; // nullptr: the archive opens
    } cases[] = {
        {"an entry past the ratio", BuildZip({StoredEntry("a.txt", "a"), bomb}), defaults, "MaxEntryRatio (200 times)"},
        {"the same ratio at the floor is not held to it", BuildZip({small}), defaults, nullptr},
        {"entries past the total", BuildZip({StoredEntry("a", kilo), StoredEntry("b", kilo), StoredEntry("c", kilo)}),
         tight, "MaxTotalBytes (2500 bytes)"},
        {"entries up to the total", BuildZip({StoredEntry("a", kilo), StoredEntry("b", kilo)}), tight, nullptr},
        {"a program's own ratio", BuildZip({DeflatedZeros("z.bin", 1000)}), lowRatio, "MaxEntryRatio (10 times)"},
        {"stored entries inflate once", BuildZip({StoredEntry("k.txt", kilo)}), lowRatio, nullptr},
    };
    test::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = folder.Path("limits.zip");
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.Bytes.data()), std::streamsize(c.Bytes.size()));
        }
        std::vector<uint8_t> bytes = c.Bytes;
        const auto inMemory = [&] { TKorvaneZipFile::OpenMemory(bytes, "limits", true, c.Limits); };
        const auto onDisk = [&] { TKorvaneZipFile::OpenFile(path, true, c.Limits); };
        if (!c.Message) {
            EXPECT_NO_THROW(inMemory());
            EXPECT_NO_THROW(onDisk());
            continue;
        }
        for (const std::string& message :
             {MessageOf<EKorvaneZipException>(inMemory), MessageOf<EKorvaneZipException>(onDisk)})
            EXPECT_NE(message.find(c.Message), std::string::npos) << message;
    }
}

TEST(Zip, ADuplicateNameIsRefusedNamingTheEntryAndNoBytesAreNoArchive)
{
    test::TempFolder folder;
    const std::vector<uint8_t> twice =
        test::BuildZip({test::StoredEntry("A/b.txt", "one"), test::StoredEntry("A/b.txt", "two")});
    const std::string path = folder.Path("twice.zip");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(twice.data()), std::streamsize(twice.size()));
    }
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "read-write");
        std::vector<uint8_t> bytes = twice;
        EXPECT_EQ(MessageOf<EKorvaneZipException>([&] { TKorvaneZipFile::OpenMemory(bytes, "twice", readOnly); }),
                  "zip archive \"twice\": entry name \"A/b.txt\" occurs twice");
        EXPECT_EQ(MessageOf<EKorvaneZipException>([&] { TKorvaneZipFile::OpenFile(path, readOnly); }),
                  "zip archive \"" + path + "\": entry name \"A/b.txt\" occurs twice");
        EXPECT_EQ(bytes, twice);
    }

    // No bytes at all: a new archive where asked for, else what an empty file is.
    const std::string empty = folder.Path("empty.zip");
    std::ofstream(empty, std::ios::binary).close();
    const std::string fileMessage =
        MessageOf<EKorvaneZipException>([&] { TKorvaneZipFile::OpenFile(empty, false); });
    EXPECT_EQ(fileMessage, "zip archive \"" + empty + "\": Not a zip archive");
    std::vector<uint8_t> none;
    EXPECT_EQ(MessageOf<EKorvaneZipException>([&] { TKorvaneZipFile::OpenMemory(none, "none", false, {}, false); }),
              "zip archive \"none\": Not a zip archive");
    EXPECT_TRUE(TKorvaneZipFile::OpenMemory(none, "none", false)->FileNames().empty());
}

TEST(Zip, DataThatWouldDeflatePastTheRatioIsWrittenSoThatItReadsBack)
{
    const TKorvaneZipLimits limits;
    const std::vector<uint8_t> zeros(size_t(limits.RatioFloorBytes) * 3, 0);
    std::vector<uint8_t> text;
    for (int i = 0; text.size() < size_t(limits.RatioFloorBytes) * 2; ++i) {
        const std::string line = Format("line %d of a text that deflates well but not past the ratio\n", i);
        text.insert(text.end(), line.begin(), line.end());
    }
    std::vector<uint8_t> bytes;
    {
        auto zip = TKorvaneZipFile::OpenMemory(bytes, "written", false);
        zip->Add("zeros.bin", zeros);
        zip->Add("text.txt", text);
        zip->Close();
    }
    EXPECT_LT(bytes.size(), zeros.size() + text.size()) << "the text is still deflated";
    auto again = TKorvaneZipFile::OpenMemory(bytes, "written", true, limits);
    EXPECT_EQ(again->Read("zeros.bin"), zeros);
    EXPECT_EQ(again->Read("text.txt"), text);
}

// Saving a package stores each of its entries again: an entry given the
// bytes it holds already is neither deflated nor written again, whether it
// came with the archive or was added since; other bytes replace it.
TEST(Zip, AddingTheBytesAnEntryHoldsChangesNothing)
{
    test::TempFolder folder;
    const std::string path = folder.Path("same.zip");
    const std::vector<uint8_t> text = Bytes(std::string(5000, 't') + "end");
    {
        auto zip = TKorvaneZipFile::OpenFile(path, false);
        zip->Add("a.txt", text);
        zip->Add("a.txt", text);
        zip->Add("b.txt", Bytes("b"));
        zip->Close();
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::vector<uint8_t> bytes = FileBytes(path);
    {
        auto zip = TKorvaneZipFile::OpenFile(path, false);
        zip->Add("a.txt", text);
        zip->Add("b.txt", Bytes("b"));
        EXPECT_FALSE(zip->Changed());
        zip->Close();
    }
    struct stat unchanged {};
    ASSERT_EQ(::stat(path.c_str(), &unchanged), 0);
    EXPECT_EQ(unchanged.st_ino, before.st_ino) << "an archive without changes is not written again";
    EXPECT_EQ(FileBytes(path), bytes);
    // Other bytes of the same size replace the entry.
    std::vector<uint8_t> other = text;
    other[0] = 'u';
    {
        auto zip = TKorvaneZipFile::OpenFile(path, false);
        zip->Add("a.txt", other);
        EXPECT_TRUE(zip->Changed());
        zip->Close();
    }
    auto written = TKorvaneZipFile::OpenFile(path, true);
    EXPECT_EQ(written->Read("a.txt"), other);
    EXPECT_EQ(Text(written->Read("b.txt")), "b");
}

TEST(Zip, EntriesAddedSinceOpeningReadBackBeforeTheArchiveIsWritten)
{
    std::vector<uint8_t> memory;
    auto zip = TKorvaneZipFile::OpenMemory(memory, "mem", false);
    zip->Add("a.txt", Bytes("first"));
    zip->Add("b.txt", Bytes("second"));
    zip->Add("a.txt", Bytes("replaced"));
    zip->Add("gone.txt", Bytes("deleted"));
    zip->Delete("gone.txt");
    EXPECT_EQ(Text(zip->Read("a.txt")), "replaced");
    EXPECT_EQ(Text(zip->Read("b.txt")), "second");
    EXPECT_THROW(zip->Read("gone.txt"), EKorvaneZipException);
    zip->Close();
    auto back = TKorvaneZipFile::OpenMemory(memory, "mem", true);
    EXPECT_EQ(back->FileNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(Text(back->Read("a.txt")), "replaced");
}

TEST(Zip, AnEntryReadsIntoTheCallersMemoryAsIntoAVector)
{
    // Deflates far (limits that allow it), so that the caller's buffer
    // starts small and grows several times on the way.
    TKorvaneZipLimits limits;
    limits.MaxEntryRatio = 100000;
    std::vector<uint8_t> data(6 << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t("korvane "[i % 8] + (i >> 20));
    std::vector<uint8_t> memory;
    {
        auto zip = TKorvaneZipFile::OpenMemory(memory, "mem", false, limits);
        zip->Add("big.bin", data);
        zip->Add("empty.bin", {});
        zip->Close();
    }
    auto zip = TKorvaneZipFile::OpenMemory(memory, "mem", true, limits);
    for (const char* name : {"big.bin", "empty.bin"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> mine;
        size_t grows = 0;
        zip->Read(name, [&](size_t ASize) {
            ++grows;
            mine.resize(ASize);
            return mine.data();
        });
        const std::vector<uint8_t> expected = std::string(name) == "big.bin" ? data : std::vector<uint8_t>{};
        EXPECT_EQ(mine, expected);
        EXPECT_EQ(zip->Read(name), expected);
        if (!expected.empty()) {
            EXPECT_GT(grows, 2u) << "the buffer starts small and grows with what arrives";
        }
    }
}

// A writer that let entries add up past MaxTotalBytes would write archives a
// reader refuses: what the entries inflate to together is kept within the
// limit, counted from the archive as opened, replaced and deleted entries
// giving their bytes back.
TEST(Zip, TheWriterKeepsTheEntriesWithinTheTotalLimit)
{
    TKorvaneZipLimits limits;
    limits.MaxTotalBytes = 100;
    const std::string refused = "past the package limit MaxTotalBytes (100 bytes)";
    auto bytesOf = [](size_t ACount) { return std::vector<uint8_t>(ACount, 'x'); };
    std::vector<uint8_t> memory;
    {
        auto zip = TKorvaneZipFile::OpenMemory(memory, "mem", false, limits);
        zip->Add("a.txt", bytesOf(60));
        EXPECT_EQ(zip->TotalBytes(), 60);
        const std::string message = MessageOf<EKorvaneZipException>([&] { zip->Add("b.txt", bytesOf(41)); });
        EXPECT_NE(message.find(refused), std::string::npos) << message;
        EXPECT_FALSE(zip->FileExists("b.txt")) << "a refused entry is not added";
        EXPECT_EQ(zip->TotalBytes(), 60);
        zip->Add("b.txt", bytesOf(40));
        EXPECT_EQ(zip->TotalBytes(), 100) << "up to the limit itself";
        // A replacement counts its own bytes, not the entry's it replaces as well.
        zip->Add("a.txt", bytesOf(55));
        EXPECT_EQ(zip->TotalBytes(), 95);
        zip->Delete("b.txt");
        EXPECT_EQ(zip->TotalBytes(), 55);
        zip->Add("b.txt", bytesOf(45));
        zip->Close();
    }
    // Reopened, the archive's own entries count.
    auto again = TKorvaneZipFile::OpenMemory(memory, "mem", false, limits);
    EXPECT_EQ(again->TotalBytes(), 100);
    EXPECT_EQ(again->EntryBytes("a.txt"), 55);
    EXPECT_EQ(again->EntryBytes("none.txt"), 0);
    EXPECT_NE(MessageOf<EKorvaneZipException>([&] { again->Add("c.txt", bytesOf(1)); }).find(refused),
              std::string::npos);
    // Several entries checked at once, each replacing the one of its name.
    using TEntries = std::vector<TKorvaneZipFile::TEntrySize>;
    EXPECT_NO_THROW(again->CheckRoom(TEntries{{"a.txt", 50}, {"b.txt", 50}}));
    EXPECT_THROW(again->CheckRoom(TEntries{{"b.txt", 45}, {"c.txt", 1}}), EKorvaneZipException);
    EXPECT_THROW(again->CheckRoom(TEntries{{"a.txt", 56}}), EKorvaneZipException);
    EXPECT_NO_THROW(again->CheckRoom(TEntries{{"a.txt", 90}, {"a.txt", 55}})) << "a name given twice is written once";
    EXPECT_EQ(again->TotalBytes(), 100) << "a check changes nothing";
}


// A change to an archive file replaces it as every saved file is replaced: the
// file it stands for (through symbolic links, a dangling one too) gets the new
// archive with its mode, owner and group, the link stays a link, and nothing
// of the write is left beside it.
TEST(Zip, AnArchiveFileIsWrittenAsEverySavedFileIs)
{
    namespace fs = std::filesystem;
    test::TempFolder folder;
    fs::create_directories(folder.Path("far"));
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* Name;
        std::string Opened;  // the name the archive is opened by
        std::string Target;  // the file it stands for
        const char* Link;    // what Opened links to, or nullptr
        bool Exists;         // the target holds an archive before
    };
    const Case cases[] = {
        {"a file", folder.Path("plain.zip"), folder.Path("plain.zip"), nullptr, true},
        {"a link to a file", folder.Path("link.zip"), folder.Path("far/target.zip"), "far/target.zip", true},
        {"a dangling link", folder.Path("dangling.zip"), folder.Path("far/made.zip"), "far/made.zip", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Exists) {
            WriteArchive(c.Target);
            ASSERT_EQ(::chmod(c.Target.c_str(), 0640), 0);
            // A package of "nobody:users" written by the superuser stays theirs.
            if (root) {
                ASSERT_EQ(::chown(c.Target.c_str(), 65534, 100), 0);
            }
        }
        if (c.Link) fs::create_symlink(c.Link, c.Opened);
        {
            auto zip = TKorvaneZipFile::OpenFile(c.Opened, false);
            zip->Add("second.txt", Bytes("2"));
            zip->Close();
        }
        if (c.Link) {
            EXPECT_TRUE(fs::is_symlink(c.Opened)) << "the link stays a link";
            EXPECT_EQ(fs::read_symlink(c.Opened).string(), c.Link);
        }
        auto written = TKorvaneZipFile::OpenFile(c.Target, true);
        EXPECT_EQ(written->FileExists("first.txt"), c.Exists);
        EXPECT_TRUE(written->FileExists("second.txt")) << "the target holds what was written";
        struct stat st {};
        ASSERT_EQ(::lstat(c.Target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        if (c.Exists) {
            EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
            if (root) {
                EXPECT_EQ(st.st_uid, uid_t(65534));
                EXPECT_EQ(st.st_gid, gid_t(100));
            }
        }
    }
    for (const char* sub : {"", "far"}) {
        for (const std::string& name : NamesIn(folder.Folder() / sub)) {
            EXPECT_EQ(name.find(".saving"), std::string::npos) << name;
        }
    }
    EXPECT_EQ(Shell("unzip -t " + folder.Path("far/made.zip")), 0);
}

// A write that fails (here a file-size limit) names the archive and the cause
// and leaves the old archive whole; the archive reads as before.
TEST(Zip, AnArchiveFileThatCannotBeWrittenStaysWhole)
{
    test::TempFolder folder;
    const std::string path = folder.Path("limited.zip");
    WriteArchive(path);
    const std::vector<uint8_t> before = FileBytes(path);
    // Bytes that do not deflate: the new archive is larger than the limit.
    std::vector<uint8_t> noise(64 * 1024);
    uint32_t seed = 7;
    for (uint8_t& b : noise) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    const std::string message = test::MessageUnderFileSizeLimit(
        [&] {
            auto zip = TKorvaneZipFile::OpenFile(path, false);
            zip->Add("noise.bin", noise);
            zip->Close();
        },
        16 * 1024);
    EXPECT_NE(message.find("zip archive \"" + path + "\": cannot be written: Cannot write file \"" + path + "\""),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    EXPECT_EQ(FileBytes(path), before);
    EXPECT_EQ(NamesIn(folder.Folder()), std::vector<std::string>{"limited.zip"}) << "the new file is removed";
    // Within the limit the same write goes through.
    EXPECT_EQ(test::MessageUnderFileSizeLimit(
                  [&] {
                      auto zip = TKorvaneZipFile::OpenFile(path, false);
                      zip->Add("noise.bin", noise);
                      zip->Close();
                  },
                  1024 * 1024),
              "(none)");
    EXPECT_EQ(TKorvaneZipFile::OpenFile(path, true)->Read("noise.bin"), noise);
}

// An archive written through a symbolic link changes the link's target and
// keeps the link, and the target keeps its mode.
TEST(Zip, AnArchiveWrittenThroughALinkChangesItsTargetAndKeepsItsMode)
{
    test::TempFolder folder;
    const std::string target = folder.Path("real.zip"), link = folder.Path("link.zip");
    {
        auto zip = TKorvaneZipFile::OpenFile(target, false);
        zip->Add("first.txt", std::vector<uint8_t>{'1'});
        zip->Close();
    }
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    std::filesystem::create_symlink("real.zip", link);
    {
        auto zip = TKorvaneZipFile::OpenFile(link, false);
        zip->Add("second.txt", std::vector<uint8_t>{'2'});
        zip->Close();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays a link";
    auto written = TKorvaneZipFile::OpenFile(target, true);
    EXPECT_TRUE(written->FileExists("first.txt"));
    EXPECT_TRUE(written->FileExists("second.txt")) << "the target holds what was written through the link";
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
}

namespace {

// The entries of the archives other writers make: a seeded generator's files
// of every kind of content (none, one byte, text that deflates, noise that
// does not, more than a deflate block holds), some in folders.
std::vector<std::pair<std::string, std::string>> GeneratedEntries(uint32_t ASeed)
{
    uint32_t seed = ASeed;
    const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    std::vector<std::pair<std::string, std::string>> entries = {{"empty.txt", ""}, {"one.txt", "1"}};
    for (int i = 0; i < 10; ++i) {
        const uint32_t size = next() % (i < 7 ? 4000u : 300000u);
        std::string bytes;
        const bool noise = next() % 2 == 0;
        for (uint32_t k = 0; k < size; ++k) bytes += noise ? char(next()) : "korvane archive\n"[k % 16];
        const std::string folder = next() % 3 == 0 ? "" : "part" + std::to_string(next() % 3) + "/";
        entries.push_back({folder + "entry" + std::to_string(i) + (noise ? ".bin" : ".txt"), bytes});
    }
    return entries;
}

// Writes an archive of the files below the current folder in one of Python's
// modes: stored, deflated, zip64 records forced on every entry, or to a
// stream it cannot seek back in (data descriptors); "-" writes to stdout.
constexpr const char* PythonArchiveWriter = R"(
import os, sys, zipfile
mode, out = sys.argv[1], sys.argv[2]
method = zipfile.ZIP_STORED if mode == "stored" else zipfile.ZIP_DEFLATED
target = sys.stdout.buffer if out == "-" else out
names = sorted(os.path.join(d, f)[2:] for d, _, fs in os.walk(".") for f in fs)
with zipfile.ZipFile(target, "w", compression=method, compresslevel=9 if mode == "level 9" else None) as z:
    z.writestr("folder/", b"")
    for name in names:
        data = open(name, "rb").read()
        if mode == "zip64":
            with z.open(zipfile.ZipInfo(name), "w", force_zip64=True) as f:
                f.write(data)
        else:
            z.write(name, name)
    z.comment = b"written by zipfile"
)";

} // namespace

// Archives that Info-ZIP, Python's zipfile and Java's jar write in each of
// their documented modes (stored, deflated, data descriptors, zip64 records,
// written to a pipe, every name flagged as UTF-8), and that unzip -t accepts, open: every entry reads back
// as it was written, and an entry added to each is written with the others.
TEST(Zip, EveryArchiveThatOtherWritersWriteOpens)
{
    if (Shell("command -v zip") != 0 || Shell("command -v python3") != 0)
        GTEST_SKIP() << "zip or python3 is not there";
    test::TempFolder folder;
    const std::string source = folder.Path("source");
    std::filesystem::create_directories(source);
    const auto entries = GeneratedEntries(93);
    for (const auto& [name, bytes] : entries) {
        std::filesystem::create_directories(std::filesystem::path(source + "/" + name).parent_path());
        std::ofstream(source + "/" + name, std::ios::binary) << bytes;
    }
    {
        std::ofstream(folder.Path("writer.py")) << PythonArchiveWriter;
    }
    const std::string python = "python3 " + folder.Path("writer.py");
    const struct {
        const char* Name;
        std::string Command; // run in the source folder; writes OUT
    } writers[] = {
        {"Info-ZIP stored", "zip -q -r -0 OUT ."},
        {"Info-ZIP deflated", "zip -q -r -9 OUT ."},
        {"Info-ZIP without folder entries", "zip -q -r -D OUT ."},
        {"Info-ZIP data descriptors", "zip -q -r -fd OUT ."},
        {"Info-ZIP zip64", "zip -q -r -fz OUT ."},
        {"Info-ZIP zip64 and data descriptors", "zip -q -r -fz -fd OUT ."},
        {"Info-ZIP stored with data descriptors", "zip -q -r -0 -fd OUT ."},
        {"Info-ZIP written to a pipe", "zip -q -r - . | cat > OUT"},
        {"Info-ZIP from standard input", "cat " + entries[2].first + " | zip -q OUT -"},
        {"zipfile stored", python + " stored OUT"},
        {"zipfile deflated", python + " deflated OUT"},
        {"zipfile deflated at level 9", python + " 'level 9' OUT"},
        {"zipfile zip64", python + " zip64 OUT"},
        {"zipfile written to a pipe", python + " deflated - | cat > OUT"},
        {"zipfile zip64 written to a pipe", python + " zip64 - | cat > OUT"},
        {"jar", "jar cf OUT ."},
        {"jar stored without a manifest", "jar cf0M OUT ."},
    };
    const bool jar = Shell("command -v jar > /dev/null") == 0;
    int number = 0;
    for (const auto& writer : writers) {
        if (!jar && std::string(writer.Command).rfind("jar ", 0) == 0) {
            std::printf("[ NOTE     ] %s: no jar tool here; an archive built with its flags stands in\n",
                        writer.Name);
            continue;
        }
        SCOPED_TRACE(writer.Name);
        const std::string out = folder.Path("archive" + std::to_string(++number) + ".zip");
        std::string command = writer.Command;
        for (size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, out);
        ASSERT_EQ(Shell("(cd " + source + " && " + command + ")"), 0) << command;
        std::vector<uint8_t> bytes = FileBytes(out);
        if (Shell("unzip -t " + out) != 0) {
            // An archive unzip -t refuses (Info-ZIP's zip64 with data
            // descriptors, of entries that do not deflate, ends with a
            // record that places its directory nowhere) is refused, saying
            // which record is wrong.
            for (const std::string& message :
                 {MessageOf<EKorvaneZipException>([&] { TKorvaneZipFile::OpenMemory(bytes, "archive", true); }),
                  MessageOf<EKorvaneZipException>([&] { TKorvaneZipFile::OpenFile(out, true); })})
                EXPECT_TRUE(message.find("\": entry \"") != std::string::npos ||
                            message.find("\": the central directory") != std::string::npos)
                    << message;
            std::printf("[ NOTE     ] %s: unzip -t refuses the archive, as does the reader\n", writer.Name);
            continue;
        }
        for (const bool inMemory : {false, true}) {
            SCOPED_TRACE(inMemory ? "in memory" : "a file");
            std::unique_ptr<TKorvaneZipFile> zip;
            const std::string message = MessageOf<EKorvaneZipException>([&] {
                zip = inMemory ? TKorvaneZipFile::OpenMemory(bytes, "archive", true)
                               : TKorvaneZipFile::OpenFile(out, true);
            });
            if (!zip) {
                ADD_FAILURE() << message;
                continue;
            }
            const std::vector<std::string> names = zip->FileNames();
            int found = 0;
            for (const auto& [name, content] : entries) {
                if (!zip->FileExists(name)) continue;
                ++found;
                EXPECT_EQ(Text(zip->Read(name)), content) << name;
            }
            // From standard input only the one entry, named "-".
            if (std::string(writer.Name).find("standard input") != std::string::npos) {
                EXPECT_EQ(names, std::vector<std::string>{"-"});
                EXPECT_EQ(Text(zip->Read("-")), entries[2].second);
            } else {
                EXPECT_EQ(found, int(entries.size()));
            }
        }
        // An entry added is written with all the others.
        std::vector<std::string> before;
        const std::string added = MessageOf<EKorvaneZipException>([&] {
            auto zip = TKorvaneZipFile::OpenFile(out, false);
            before = zip->FileNames();
            zip->Add("added.txt", Bytes("added"));
            zip->Close();
        });
        if (added != "(no exception)") {
            ADD_FAILURE() << added;
            continue;
        }
        auto written = TKorvaneZipFile::OpenFile(out, true);
        before.push_back("added.txt");
        EXPECT_EQ(written->FileNames(), before);
        EXPECT_EQ(Text(written->Read("added.txt")), "added");
        for (const auto& [name, content] : entries) {
            if (written->FileExists(name)) {
                EXPECT_EQ(Text(written->Read(name)), content) << name;
            }
        }
        EXPECT_EQ(Shell("unzip -t " + out), 0);
    }
}

// An archive whose every name is flagged as UTF-8, ASCII or not, in its
// local headers and its directory alike (as Java's jar writes them): after
// an entry is added, the headers and the directory still agree, and unzip -t
// finds nothing to warn of.
TEST(Zip, NamesFlaggedAsUTF8StayFlaggedAlikeAfterAnAdd)
{
    if (Shell("command -v unzip > /dev/null") != 0) GTEST_SKIP() << "unzip is not there";
    using test::StoredEntry;
    const std::vector<std::string> names = {"META-INF/MANIFEST.MF", "a.txt", "d/b.txt", "d/\xC3\xA9t\xC3\xA9.txt"};
    std::vector<test::TRawZipEntry> entries;
    // Entries of some length: the zip library copies the headers of short
    // ones anew.
    const auto bytesOf = [](const std::string& AName) {
        std::string bytes;
        for (int i = 0; i < 10; ++i) bytes += "bytes of " + AName + "\n";
        return bytes;
    };
    for (const std::string& name : names) entries.push_back(StoredEntry(name, bytesOf(name)));
    std::vector<uint8_t> bytes = test::BuildZip(entries);
    // The flag set in each local header and directory record.
    const auto little = [&](size_t AAt, int AWidth) {
        size_t value = 0;
        for (int i = AWidth - 1; i >= 0; --i) value = value << 8 | bytes[AAt + size_t(i)];
        return value;
    };
    for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
        const size_t signature = little(at, 4);
        if (signature == 0x04034b50) bytes[at + 7] |= 0x08;
        if (signature == 0x02014b50) bytes[at + 9] |= 0x08;
    }
    test::TempFolder folder;
    const std::string path = folder.Path("flagged.zip");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ASSERT_EQ(Shell("unzip -tq " + path + " > /dev/null"), 0) << "the archive built is sound";
    {
        auto zip = TKorvaneZipFile::OpenFile(path, false);
        zip->Add("added.txt", Bytes("added"));
        zip->Close();
    }
    EXPECT_EQ(Shell("unzip -t " + path), 0) << "unzip -t warns";
    auto written = TKorvaneZipFile::OpenFile(path, true);
    for (const std::string& name : names) EXPECT_EQ(Text(written->Read(name)), bytesOf(name)) << name;
}

namespace {

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> AParts)
{
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& part : AParts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// What opening AArchive, from memory and from a file, says: "" when it
// opens, its entries (names, then bytes) into AEntries; else the message
// after the archive's name. The two ways must agree.
std::string Opened(const std::vector<uint8_t>& AArchive, std::vector<std::pair<std::string, std::string>>* AEntries)
{
    test::TempFolder folder;
    const std::string path = folder.Path("archive.zip");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(AArchive.data()), std::streamsize(AArchive.size()));
    }
    std::string said[2];
    std::vector<std::pair<std::string, std::string>> read[2];
    for (const int file : {0, 1}) {
        std::vector<uint8_t> bytes = AArchive;
        const std::string message = MessageOf<EKorvaneZipException>([&] {
            auto zip = file ? TKorvaneZipFile::OpenFile(path, true) : TKorvaneZipFile::OpenMemory(bytes, path, true);
            for (const std::string& name : zip->FileNames()) read[file].push_back({name, Text(zip->Read(name))});
        });
        said[file] = message == "(no exception)" ? ""
                     : message.rfind("zip archive \"" + path + "\": ", 0) == 0
                         ? message.substr(path.size() + 16)
                         : "(another message) " + message;
    }
    EXPECT_EQ(said[0], said[1]) << "memory and file disagree";
    EXPECT_EQ(read[0], read[1]) << "memory and file disagree";
    if (AEntries) *AEntries = read[0];
    return said[0];
}

} // namespace

// The entry limit counts the entries a change leaves: at the limit, an
// entry deleted makes room for one added (whether the deleted one was there
// before or added in the same change), and the archive written holds them;
// one more is refused, by an add and by the check of a planned write.
TEST(Zip, TheEntryLimitCountsWhatAChangeLeaves)
{
    // So many entries take the zip64 end record, which Python's zipfile writes.
    if (Shell("command -v python3") != 0) GTEST_SKIP() << "python3 is not there";
    test::TempFolder folder;
    const std::string path = folder.Path("full.zip");
    ASSERT_EQ(Shell("python3 -c \"import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n    "
                    "for i in range(" + std::to_string(TKorvaneZipFile::MaxEntries) +
                    "): z.writestr('e%d' % i, '')\" " + path),
              0);
    std::vector<uint8_t> bytes = FileBytes(path);
    const std::string limit = "more than " + std::to_string(TKorvaneZipFile::MaxEntries) + " entries";
    {
        auto zip = TKorvaneZipFile::OpenMemory(bytes, "full.zip", false);
        EXPECT_NE(MessageOf<EKorvaneZipException>([&] { zip->Add("new0", Bytes("0")); }).find(limit),
                  std::string::npos);
        zip->Delete("e0");
        zip->Add("new0", Bytes("0"));
        // One added in this change and deleted again makes room as well.
        zip->Delete("new0");
        zip->Add("new1", Bytes("1"));
        const TKorvaneZipFile::TEntrySize planned{"new2", 1};
        EXPECT_NE(MessageOf<EKorvaneZipException>([&] { zip->CheckRoom({&planned, 1}); }).find(limit),
                  std::string::npos);
        EXPECT_NE(MessageOf<EKorvaneZipException>([&] { zip->Add("new2", Bytes("2")); }).find(limit),
                  std::string::npos);
        const TKorvaneZipFile::TEntrySize kept{"e1", 1};
        EXPECT_EQ(MessageOf<EKorvaneZipException>([&] { zip->CheckRoom({&kept, 1}); }), "(no exception)");
        zip->Close();
    }
    auto written = TKorvaneZipFile::OpenMemory(bytes, "full.zip", true);
    const std::vector<std::string> names = written->FileNames();
    EXPECT_EQ(int64_t(names.size()), TKorvaneZipFile::MaxEntries);
    EXPECT_FALSE(written->FileExists("e0"));
    EXPECT_FALSE(written->FileExists("new0"));
    EXPECT_EQ(Text(written->Read("new1")), "1");
}

// Names stored in a code page with their UTF-8 form in the Unicode Path
// field, as writers on Windows store them: an entry opens, lists and reads
// under the field's name when the field is of version 1, carries the
// checksum of the stored name and a UTF-8 name; else the field is left
// aside and the stored name read as a name in code page 437 (as the zip
// library and Python's zipfile read one without the UTF-8 flag). From a
// file and from memory alike, as Python's zipfile reads the same bytes; and
// the archive saved back after an add and a delete (from a file and from
// memory) lists the same names, to both readers.
TEST(Zip, NamesOfTheUnicodePathFieldAreTheEntriesNames)
{
    struct Case {
        const char* Name;
        std::string Stored;
        std::vector<uint8_t> Field; // in both headers
        bool CentralOnly;
        std::string Expected;
    };
    const std::string cafe = "caf\x82.txt", privet = "\x8f\xe0\xa8\xa2\xa5\xe2.txt";
    const std::vector<Case> cases = {
        {"code page 437", cafe, test::UnicodePathField(1, test::NameCrc(cafe), "caf\xC3\xA9.txt"), false, "caf\xC3\xA9.txt"},
        {"code page 866, which reads otherwise in 437", privet,
         test::UnicodePathField(1, test::NameCrc(privet), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt"), false,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt"},
        {"in a folder, the field in the directory only", "d/na\x8bve.txt",
         test::UnicodePathField(1, test::NameCrc("d/na\x8bve.txt"), "d/na\xC3\xAFve.txt"), true, "d/na\xC3\xAFve.txt"},
        {"the checksum of another name", "r\x82sum\x82.txt", test::UnicodePathField(1, test::NameCrc("other"), "wrong.txt"), false,
         "r\xC3\xA9sum\xC3\xA9.txt"},
        {"a version of its own", "x\x82.txt", test::UnicodePathField(2, test::NameCrc("x\x82.txt"), "version2.txt"), false,
         "x\xC3\xA9.txt"},
        {"a name that is no UTF-8", "y\x82.txt", test::UnicodePathField(1, test::NameCrc("y\x82.txt"), "y\xFF.txt"), false,
         "y\xC3\xA9.txt"},
        {"no name", "z\x82.txt", test::UnicodePathField(1, test::NameCrc("z\x82.txt"), ""), false, "z\xC3\xA9.txt"},
        {"none", "plain.txt", {}, false, "plain.txt"},
    };
    std::vector<test::TRawZipEntry> entries;
    std::vector<std::pair<std::string, std::string>> expected;
    for (const Case& c : cases) {
        test::TRawZipEntry entry = test::StoredEntry(c.Stored, std::string("bytes of ") + c.Name);
        entry.CentralExtra = c.Field;
        if (!c.CentralOnly) entry.LocalExtra = c.Field;
        entries.push_back(entry);
        expected.push_back({c.Expected, std::string("bytes of ") + c.Name});
    }
    const std::vector<uint8_t> archive = test::BuildZip(entries);
    std::vector<std::pair<std::string, std::string>> read;
    ASSERT_EQ(Opened(archive, &read), "");
    EXPECT_EQ(read, expected);

    // Saved back: the first entry deleted, one added.
    auto changed = expected;
    changed.erase(changed.begin());
    changed.push_back({"added.txt", "added"});
    const auto change = [&](TKorvaneZipFile& AZip) {
        AZip.Delete(cases[0].Expected);
        AZip.Add("added.txt", Bytes("added"));
        AZip.Close();
    };
    test::TempFolder folder;
    const std::string path = folder.Path("saved.zip");
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()),
                                                    std::streamsize(archive.size()));
    }
    change(*TKorvaneZipFile::OpenFile(path, false));
    std::vector<uint8_t> inMemory = archive;
    change(*TKorvaneZipFile::OpenMemory(inMemory, "memory.zip", false));
    const std::vector<uint8_t> savedFile = FileBytes(path);
    EXPECT_EQ(WithoutTimes(savedFile), WithoutTimes(inMemory)) << "a file and memory are written alike";
    ASSERT_EQ(Opened(savedFile, &read), "");
    EXPECT_EQ(read, changed);

    const auto others = test::ReadByPythonZipfile({archive, savedFile});
    if (!others) GTEST_SKIP() << "python3 cannot be run";
    for (size_t i = 0; i < others->size(); ++i) {
        SCOPED_TRACE(i == 0 ? "as written on Windows" : "saved back");
        const test::TOtherReading& other = (*others)[i];
        ASSERT_TRUE(other.Read) << other.Refusal;
        const auto& want = i == 0 ? expected : changed;
        ASSERT_EQ(other.ReadNames.size(), want.size());
        for (size_t j = 0; j < want.size(); ++j) {
            EXPECT_EQ(other.ReadNames[j], want[j].first);
            EXPECT_EQ(other.Entries[j].second, want[j].second);
        }
    }
}


// Names stored in a code page (or in UTF-8 without the flag that says so)
// with their UTF-8 form in a Unicode Path field of the directory record,
// whatever the local header carries (no field, one
// left from another name, one with a wrong checksum, or the record's own):
// saved after an entry is added (the zip library keeps the local headers of
// all of them as they were, the first and one further on) or after the
// entry between them is replaced (it writes them anew), the archive opens
// again with the UTF-8 names and the bytes. Each local header names its entry as the directory does,
// with the same UTF-8 flag and name bytes (Python's zipfile compares the
// names, unzip -t the flag too), and unzip -t passes the saved archive,
// whether it passed the archive built (the field in both headers) or warned
// of its local names. Saved to a file and in memory alike.
TEST(Zip, ASavedArchiveNamesItsEntriesInTheLocalHeadersAsInTheDirectory)
{
    struct Case {
        const char* Name;
        // The local header's field for an entry stored as the first name,
        // whose UTF-8 name is the second.
        std::vector<uint8_t> (*Local)(const std::string&, const std::string&);
        // Whether unzip -t passes the archive built: it reads the name of a
        // local header without the field (or with one it refuses) as stored,
        // and warns that it differs from the directory's.
        bool UnzipPasses;
    };
    const std::vector<Case> cases = {
        {"the field in the directory only", [](const std::string&, const std::string&) { return std::vector<uint8_t>(); },
         false},
        {"a stale field in the local header",
         [](const std::string&, const std::string&) { return test::UnicodePathField(1, test::NameCrc("old.txt"), "old.txt"); },
         false},
        {"a wrong checksum in the local header",
         [](const std::string& AStored, const std::string& AUTF8) {
             return test::UnicodePathField(1, test::NameCrc(AStored) ^ 1, AUTF8);
         },
         false},
        {"the field in both headers",
         [](const std::string& AStored, const std::string& AUTF8) {
             return test::UnicodePathField(1, test::NameCrc(AStored), AUTF8);
         },
         true},
    };
    // Each entry's name as stored and in UTF-8, and whether the field gives
    // it: the first in code page 866, which reads otherwise in code page 437
    // (as Python's zipfile reads a name without the flag); the third in 437;
    // the last in UTF-8 but without the flag, which the field tells.
    struct Named {
        std::string Stored, UTF8;
        bool Field;
    };
    const std::vector<Named> named = {
        {"\x8f\xe0\xa8\xa2\xa5\xe2.txt", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", true},
        {"middle.txt", "middle.txt", false},
        {"d/caf\x82.txt", "d/caf\xC3\xA9.txt", true},
        {"\xC3\xBC" "ber.txt", "\xC3\xBC" "ber.txt", true},
    };
    // Entries long enough that the zip library keeps their bytes (it writes
    // short ones anew).
    const auto bytesOf = [](const std::string& AName) {
        std::string bytes;
        for (int i = 0; i < 64; ++i) bytes += "bytes of " + AName + "\n";
        return bytes;
    };
    // The change: an entry added after them (the zip library keeps the
    // bytes of all three as they were), or the one between them replaced.
    const std::vector<std::pair<const char*, std::string>> changes = {{"added", "added.txt"}, {"replaced", "middle.txt"}};
    const bool unzip = Shell("command -v unzip") == 0;
    for (const auto& [changeName, changedName] : changes)
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + ", an entry " + changeName);
        const std::string changed = changedName;
        std::vector<test::TRawZipEntry> entries;
        std::vector<std::pair<std::string, std::string>> expected;
        for (const Named& name : named) {
            test::TRawZipEntry& entry = entries.emplace_back(test::StoredEntry(name.Stored, bytesOf(name.UTF8)));
            if (name.Field) {
                entry.CentralExtra = test::UnicodePathField(1, test::NameCrc(name.Stored), name.UTF8);
                entry.LocalExtra = c.Local(name.Stored, name.UTF8);
            }
            expected.push_back({name.UTF8, name.UTF8 == changed ? "changed" : bytesOf(name.UTF8)});
        }
        if (changed == "added.txt") expected.push_back({changed, "changed"});
        const std::vector<uint8_t> archive = test::BuildZip(entries);
        test::TempFolder folder;
        const std::string original = folder.Path("original.zip"), path = folder.Path("saved.zip");
        for (const std::string& file : {original, path})
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
        const auto change = [&](TKorvaneZipFile& AZip) {
            AZip.Add(changed, Bytes("changed"));
            AZip.Close();
        };
        change(*TKorvaneZipFile::OpenFile(path, false));
        std::vector<uint8_t> inMemory = archive;
        change(*TKorvaneZipFile::OpenMemory(inMemory, "memory.zip", false));
        // Saved to a file and in memory (at times a second apart, which the
        // entry changed records). The files are checked before Opened,
        // whose folder (of the same name) goes with it.
        const std::string savedInMemory = folder.Path("memory.zip");
        std::ofstream(savedInMemory, std::ios::binary)
            .write(reinterpret_cast<const char*>(inMemory.data()), std::streamsize(inMemory.size()));
        if (unzip) {
            EXPECT_EQ(Shell("unzip -t " + original) == 0, c.UnzipPasses) << "the archive built";
            EXPECT_EQ(Shell("unzip -t " + path), 0) << "unzip -t warns of the archive saved to a file";
            EXPECT_EQ(Shell("unzip -t " + savedInMemory), 0) << "unzip -t warns of the archive saved in memory";
        }
        const std::vector<std::pair<const char*, std::vector<uint8_t>>> outputs = {{"to a file", FileBytes(path)},
                                                                                   {"in memory", inMemory}};
        for (const auto& output : outputs) {
            SCOPED_TRACE(output.first);
            const std::vector<uint8_t>& saved = output.second;
            std::vector<std::pair<std::string, std::string>> read;
            ASSERT_EQ(Opened(saved, &read), "");
            EXPECT_EQ(read, expected);

            // Each local header against its directory record: the name's
            // bytes and the UTF-8 flag.
            const auto little = [&](size_t AAt, int AWidth) {
                size_t value = 0;
                for (int i = AWidth - 1; i >= 0; --i) value = value << 8 | saved.at(AAt + size_t(i));
                return value;
            };
            const size_t endAt = saved.size() - 22;
            ASSERT_EQ(little(endAt, 4), 0x06054b50u);
            size_t record = little(endAt + 16, 4);
            for (size_t i = 0; i < little(endAt + 10, 2); ++i) {
                ASSERT_EQ(little(record, 4), 0x02014b50u);
                const size_t header = little(record + 42, 4), nameLength = little(record + 28, 2);
                ASSERT_EQ(little(header, 4), 0x04034b50u);
                const std::string recordName(saved.begin() + ptrdiff_t(record + 46),
                                             saved.begin() + ptrdiff_t(record + 46 + nameLength));
                const std::string localName(saved.begin() + ptrdiff_t(header + 30),
                                            saved.begin() + ptrdiff_t(header + 30 + little(header + 26, 2)));
                EXPECT_EQ(localName, recordName) << "entry " << i;
                EXPECT_EQ(little(header + 6, 2) & 0x800, little(record + 8, 2) & 0x800) << "entry " << i;
                record += 46 + nameLength + little(record + 30, 2) + little(record + 32, 2);
            }

            const auto others = test::ReadByPythonZipfile({saved});
            if (!others) continue;
            const test::TOtherReading& other = others->front();
            ASSERT_TRUE(other.Read) << other.Refusal;
            ASSERT_EQ(other.ReadNames.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(other.ReadNames[i], expected[i].first);
                EXPECT_EQ(other.Entries[i].second, expected[i].second);
            }
        }
    }
}

// A local header whose Unicode Path field is not its record's, in an archive
// just written whose directory is found through the zip64 end record and
// gives the next entry's offset in its zip64 field: the header is named
// anew without the field, and the directory, the zip64 end record, its
// locator and the offset in the zip64 field move along with the bytes
// after it, so that the archive opens with every entry's bytes. (The zip
// library writes such records for archives past 65,535 entries or 4 GB.)
TEST(Zip, AHeaderNamedAnewMovesTheZip64RecordsAlong)
{
    const std::string stored = "caf\x82.txt", utf8 = "caf\xC3\xA9.txt";
    test::TRawZipEntry first = test::StoredEntry(stored, std::string(300, 'a'));
    first.LocalExtra = test::UnicodePathField(1, test::NameCrc(stored), utf8);
    test::TRawZipEntry second = test::StoredEntry("second.txt", std::string(200, 'b'));
    const uint64_t secondAt = 30 + stored.size() + first.LocalExtra.size() + first.Data.size();
    second.CentralExtra = {0x01, 0x00, 8, 0};
    for (int i = 0; i < 8; ++i) second.CentralExtra.push_back(uint8_t(secondAt >> (8 * i)));
    std::vector<uint8_t> archive = test::BuildZip({first, second, test::StoredEntry("third.txt", "third")});
    const auto little = [&](size_t AAt, int AWidth) {
        uint64_t value = 0;
        for (int i = AWidth - 1; i >= 0; --i) value = value << 8 | archive.at(AAt + size_t(i));
        return value;
    };
    // The second record's offset given by its zip64 field alone.
    const size_t endAt = archive.size() - 22, directory = size_t(little(endAt + 16, 4));
    const size_t secondRecord = directory + 46 + stored.size();
    ASSERT_EQ(little(secondRecord, 4), 0x02014b50u);
    for (int i = 0; i < 4; ++i) archive[secondRecord + 42 + size_t(i)] = 0xFF;
    // The zip64 end record, its locator and the end record, which leaves the
    // place of the directory to the zip64 end record.
    const uint64_t directorySize = little(endAt + 12, 4);
    archive.resize(endAt);
    const std::vector<std::pair<uint64_t, int>> tail = {
        {0x06064b50, 4}, {44, 8}, {45, 2}, {45, 2}, {0, 4}, {0, 4}, {3, 8}, {3, 8}, {directorySize, 8}, {directory, 8},
        {0x07064b50, 4}, {0, 4}, {endAt, 8}, {1, 4},
        {0x06054b50, 4}, {0, 4}, {3, 2}, {3, 2}, {directorySize, 4}, {0xFFFFFFFFu, 4}, {0, 2}};
    for (const auto& [value, width] : tail)
        for (int i = 0; i < width; ++i) archive.push_back(uint8_t(value >> (8 * i)));
    std::vector<std::pair<std::string, std::string>> read;
    ASSERT_EQ(Opened(archive, &read), "") << "the archive built is sound";

    MatchLocalHeaders(archive, {stored, "second.txt", "third.txt"});
    EXPECT_EQ(little(28, 2), 0u) << "the header keeps a field its record lacks";
    EXPECT_EQ(std::string(archive.begin() + 30, archive.begin() + 30 + ptrdiff_t(little(26, 2))), stored);
    EXPECT_EQ(Opened(archive, &read), "");
    // (The name stored reads the same in code page 437.)
    EXPECT_EQ(read, (std::vector<std::pair<std::string, std::string>>{
                        {utf8, std::string(300, 'a')}, {"second.txt", std::string(200, 'b')},
                        {"third.txt", "third"}}));
}

// An archive whose end records give two readings, neither held within the
// other: readers differ in the one they take (the zip library the one whose
// entries span furthest, the first of those; unzip and Python's zipfile the
// last), so it is refused as one that can be read two ways. So is one whose
// comment holds an end record (an archive, a directory, a record of no
// entries, a bare signature, one begun by the end record's own comment
// length), or whose bytes after the comment do: readers that search back
// from the end take that one first, and read the archive otherwise, as
// Python's zipfile shows, or not at all. With a fault in the reading the
// zip library takes, the check checks that reading, so the fault is found.
TEST(Zip, AnArchiveThatCanBeReadTwoWaysIsRefused)
{
    using test::StoredEntry;
    const std::string shown = "the bytes every tool shows";
    const test::TRawZipEntry real = StoredEntry("a.txt", shown);
    const uint64_t realData = 30 + 5 + shown.size();
    // The real archive with AComment (and a comment length of its own).
    const auto withComment = [&](const std::vector<uint8_t>& AComment, int64_t ALength = -1) {
        return test::BuildZip({real}, 0, AComment, ALength);
    };
    const std::vector<uint8_t> plain = test::BuildZip({real});
    // Where the real archive's end record and comment start.
    const uint64_t base = plain.size(), end = base - 22;
    test::TRawZipEntry renamed = StoredEntry("b.txt", shown);
    renamed.At = 0;
    test::TRawZipEntry again = real;
    again.At = 0;
    // An entry whose data holds another's header and data.
    test::TRawZipEntry outer = StoredEntry("outer.txt", "");
    const std::vector<uint8_t> innerBytes = test::BuildZip({StoredEntry("inner.txt", "inside")});
    outer.Data.assign(innerBytes.begin(), innerBytes.begin() + 30 + 9 + 6);
    outer.Crc = uint32_t(crc32(0, outer.Data.data(), uInt(outer.Data.size())));
    outer.Size = outer.Data.size();
    test::TRawZipEntry inner = StoredEntry("inner.txt", "inside");
    inner.At = 30 + 9;
    const std::vector<uint8_t> overlapping = test::BuildZip({outer, inner});
    // A signature that gives no directory, and one of no entries.
    const std::vector<uint8_t> bare = {'P', 'K', 5, 6, 0, 0, 0, 0, 9, 0, 9, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    const std::vector<uint8_t> noEntries = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A comment of 0x4B50 bytes that starts 05 06: its length, as the end
    // record gives it, and its first bytes spell a signature.
    std::vector<uint8_t> spelled(0x4B50, ' ');
    spelled[0] = 5;
    spelled[1] = 6;
    const std::string taken = ", which zip readers that search back from the archive's end take for its own";
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        std::string Problem;
        // Whether what is refused lies after the end record read, where
        // readers that search back from the end meet it first.
        bool After = false;
    } cases[] = {
        {"a second archive in the comment, as long as the first",
         withComment(test::BuildZip({StoredEntry("a.txt", "bytes only one tool shows!")}, base)),
         "its comment holds an end record at offset " + std::to_string(base + base - 22) + taken, true},
        {"a second directory in the comment, naming the entry's header under another name",
         withComment(test::BuildZip({renamed}, base)),
         "its comment holds an end record at offset " + std::to_string(base + 46 + 5) + taken, true},
        {"an end record's signature in the comment, giving no directory", withComment(bare),
         "its comment holds an end record at offset " + std::to_string(base) + taken, true},
        {"an end record of the same directory in the comment, then one of no entries",
         withComment(Concat({std::vector<uint8_t>(plain.end() - 22, plain.end()), Bytes("note"), noEntries})),
         "its comment holds an end record at offset " + std::to_string(base + 22 + 4) + taken, true},
        {"an end record of the same directory as the comment",
         withComment(std::vector<uint8_t>(plain.end() - 22, plain.end())),
         "its comment holds an end record at offset " + std::to_string(base) + taken, true},
        {"the end record's comment length and the comment's first bytes spelling a signature", withComment(spelled),
         "its end record at offset " + std::to_string(end) + ", followed by a comment, spells the signature of "
             "another at offset " + std::to_string(end + 20) + taken,
         true},
        {"an end record's signature after the comment, giving no directory",
         withComment(Concat({Bytes("note"), bare}), 4),
         "the bytes after its comment hold an end record at offset " + std::to_string(base + 4) + taken, true},
        {"a second archive in the comment whose entry spans further, which the zip library takes",
         withComment(test::BuildZip({StoredEntry("a.txt", "bytes only one tool shows, the zip library too")}, base)),
         "it can be read two ways: the end record at offset " + std::to_string(end) + " gives 1 entries"},
        {"a second archive after the comment",
         withComment(Concat({Bytes("note"), test::BuildZip({StoredEntry("a.txt", "after")}, base + 4)}), 4),
         "it can be read two ways: the end record at offset " + std::to_string(end) + " gives 1 entries", true},
        {"a second archive between the entries and the directory",
         Concat({std::vector<uint8_t>(plain.begin(), plain.begin() + std::ptrdiff_t(realData)),
                 test::BuildZip({StoredEntry("b.txt", "x")}, realData),
                 test::BuildZip({again}, realData + test::BuildZip({StoredEntry("b.txt", "x")}).size())}),
         "it can be read two ways: the end record at offset "},
        {"a second directory in the comment listing the same entry elsewhere",
         withComment(test::BuildZip({real}, base)),
         "it can be read two ways: the end records at offsets " + std::to_string(end) + " and " +
             std::to_string(base + realData + 46 + 5) + " give central directories at offsets " +
             std::to_string(realData) + " and " + std::to_string(base + realData) +
             " that list the same entries at different places"},
        {"overlapping entries, with a second archive in the comment",
         test::BuildZip({outer, inner}, 0, test::BuildZip({StoredEntry("a.txt", "b")}, overlapping.size())),
         "entry \"outer.txt\": it overlaps entry \"inner.txt\""},
    };
    std::vector<std::vector<uint8_t>> after;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string problem = Opened(c.Bytes, nullptr);
        EXPECT_EQ(problem.rfind(c.Problem, 0), 0u) << problem;
        if (c.After) after.push_back(c.Bytes);
    }
    // The same archive without what lies after its end record opens, and
    // Python's zipfile reads it alike; with it, Python's zipfile reads
    // other entries or refuses the archive.
    std::vector<std::pair<std::string, std::string>> entries;
    EXPECT_EQ(Opened(plain, &entries), "");
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"a.txt", shown}}));
    after.insert(after.begin(), plain);
    const auto others = test::ReadByPythonZipfile(after);
    if (!others) GTEST_SKIP() << "python3 cannot be run";
    EXPECT_TRUE((*others)[0].Read && (*others)[0].Entries == entries) << (*others)[0].Refusal;
    for (size_t i = 1, k = 0; i < others->size(); ++i, ++k) {
        while (!cases[k].After) ++k;
        SCOPED_TRACE(cases[k].Name);
        const test::TOtherReading& other = (*others)[i];
        EXPECT_FALSE(other.Read && other.Entries == entries) << "Python's zipfile reads it as the zip library does";
    }
}

namespace {

// A record that looks like an end record, as a writer may find one in what
// it stores: noise after the signature; an archive of no entries; the
// archive's own directory; an archive of its own (a header, a directory, an
// end record); a directory naming the archive's first entry; a record whose
// comment runs past the end of the file.
enum class TDecoy { Noise, NoEntries, OwnDirectory, OwnArchive, FirstEntry, CommentPastTheEnd };
constexpr TDecoy Decoys[] = {TDecoy::Noise,     TDecoy::NoEntries,  TDecoy::OwnDirectory,
                             TDecoy::OwnArchive, TDecoy::FirstEntry, TDecoy::CommentPastTheEnd};
constexpr const char* DecoyNames[] = {"noise", "no entries", "the archive's own directory", "an archive of its own",
                                      "a directory naming the first entry", "a comment past the end"};

// Where a decoy lies: the stored data of an entry, the extra field of its
// local header or directory record, its comment (each a piece of what the
// archive holds), or the archive's comment (after the archive's end record).
enum class TPlace { Data, LocalExtra, CentralExtra, EntryComment, ArchiveComment };
constexpr TPlace ContentPlaces[] = {TPlace::Data, TPlace::LocalExtra, TPlace::CentralExtra, TPlace::EntryComment};
constexpr const char* PlaceNames[] = {"entry data", "local extra field", "directory extra field", "entry comment",
                                      "archive comment"};

// What decoys refer to in the archive they lie in.
struct TDecoyTarget {
    uint64_t DirectoryOffset = 0, DirectorySize = 0, Count = 0;
    test::TRawZipEntry First; // at offset 0
};

// The bytes of a decoy at offset AAt of its archive; its length depends on
// its kind (and the first entry's name) only.
std::vector<uint8_t> DecoyBytes(TDecoy AKind, uint64_t AAt, const TDecoyTarget& ATarget, uint32_t ANoise)
{
    std::vector<uint8_t> out;
    const auto put = [&](uint64_t AValue, int ABytes) {
        for (int i = 0; i < ABytes; ++i) out.push_back(uint8_t(AValue >> (8 * i)));
    };
    const auto end = [&](uint64_t AOnDisk, uint64_t ACount, uint64_t ASize, uint64_t AOffset, uint64_t AComment) {
        put(0x06054b50, 4);
        put(0, 4);
        put(AOnDisk, 2);
        put(ACount, 2);
        put(ASize, 4);
        put(AOffset, 4);
        put(AComment, 2);
        return out;
    };
    switch (AKind) {
    case TDecoy::Noise:
        put(0x06054b50, 4);
        for (int i = 0; i < 18; ++i) out.push_back(uint8_t((ANoise = ANoise * 1664525u + 1013904223u) >> 24));
        return out;
    case TDecoy::NoEntries: return end(0, 0, 0, 0, 0);
    case TDecoy::OwnDirectory:
        return end(ATarget.Count, ATarget.Count, ATarget.DirectorySize, ATarget.DirectoryOffset, 0);
    case TDecoy::OwnArchive: return test::BuildZip({test::StoredEntry("decoy.txt", "abc")}, AAt);
    case TDecoy::FirstEntry: {
        test::TRawZipEntry first = ATarget.First;
        first.At = 0;
        return test::BuildZip({first}, AAt);
    }
    case TDecoy::CommentPastTheEnd: return end(0xF801, 0, 55, 195, 0xFFFF);
    }
    return out;
}

// A decoy to place: where, of which kind, in which entry (of 1 up), how far
// into what is there.
struct TPlacedDecoy {
    TPlace Place;
    TDecoy Kind;
    size_t Entry;
    size_t Within;
};

// An archive another writer wrote: "first.txt" (at offset 0), then entries
// of AData (stored), the decoys placed in them, their fields and comments
// and the archive's comment, each referring to the archive as it is. Where
// the (last) end record's signature of each decoy lies goes into
// ASignatures.
std::vector<uint8_t> ArchiveWithDecoys(const std::vector<std::string>& AData,
                                       const std::vector<TPlacedDecoy>& ADecoys,
                                       std::vector<std::pair<std::string, std::string>>& AEntries,
                                       std::vector<uint64_t>* ASignatures = nullptr)
{
    std::vector<test::TRawZipEntry> entries = {test::StoredEntry("first.txt", "the first entry")};
    for (size_t i = 0; i < AData.size(); ++i) {
        entries.push_back(test::StoredEntry("entry" + std::to_string(i + 1) + ".bin", AData[i]));
        // An extra field of its own kind, and a comment, to hold decoys.
        const std::vector<uint8_t> field = {0x76, 0x6B, 0, 0};
        entries.back().LocalExtra = entries.back().CentralExtra = field;
        entries.back().Comment = Bytes("comment");
    }
    std::vector<uint8_t> comment = Bytes("an archive comment");
    const auto holder = [&](const TPlacedDecoy& ADecoy) -> std::vector<uint8_t>& {
        test::TRawZipEntry& entry = entries[ADecoy.Entry];
        switch (ADecoy.Place) {
        case TPlace::Data: return entry.Data;
        case TPlace::LocalExtra: return entry.LocalExtra;
        case TPlace::CentralExtra: return entry.CentralExtra;
        case TPlace::EntryComment: return entry.Comment;
        case TPlace::ArchiveComment: return comment;
        }
        return comment;
    };
    const auto build = [&] {
        for (test::TRawZipEntry& entry : entries) {
            entry.Crc = uint32_t(crc32(0, entry.Data.data(), uInt(entry.Data.size())));
            entry.Size = entry.Data.size();
            for (std::vector<uint8_t>* field : {&entry.LocalExtra, &entry.CentralExtra})
                if (!field->empty()) {
                    (*field)[2] = uint8_t(field->size() - 4);
                    (*field)[3] = uint8_t((field->size() - 4) >> 8);
                }
        }
        return test::BuildZip(entries, 0, comment);
    };
    // First with markers of each decoy's length, to find where each lies;
    // then with the decoys, which refer to where they and the directory lie.
    TDecoyTarget target;
    target.First = entries[0];
    const auto marker = [](size_t AIndex, size_t ALength) {
        std::vector<uint8_t> bytes(ALength, 0xEE);
        bytes[1] = 0xD0;
        bytes[2] = uint8_t(AIndex);
        bytes[3] = uint8_t(AIndex >> 8);
        return bytes;
    };
    std::vector<std::pair<size_t, size_t>> where; // of each decoy: in its holder, its length
    for (size_t i = 0; i < ADecoys.size(); ++i) {
        std::vector<uint8_t>& into = holder(ADecoys[i]);
        // In a field, after its id and length.
        const size_t least = ADecoys[i].Place == TPlace::LocalExtra || ADecoys[i].Place == TPlace::CentralExtra;
        size_t at = std::max<size_t>(least * 4, ADecoys[i].Within % (into.size() + 1));
        // Not inside a decoy placed before.
        for (size_t k = 0; k < i; ++k) {
            const std::vector<uint8_t> before = marker(k, where[k].second);
            const auto found = std::search(into.begin(), into.end(), before.begin(), before.end());
            const size_t start = size_t(found - into.begin());
            if (found != into.end() && at > start && at < start + before.size()) at = start + before.size();
        }
        const size_t length = DecoyBytes(ADecoys[i].Kind, 0, target, 0).size();
        // Markers placed before move: where each lies is found in the end.
        const std::vector<uint8_t> bytes = marker(i, length);
        into.insert(into.begin() + std::ptrdiff_t(at), bytes.begin(), bytes.end());
        where.push_back({at, length});
    }
    const std::vector<uint8_t> sketch = build();
    const size_t endAt = sketch.size() - 22 - comment.size();
    if (ASignatures) ASignatures->clear();
    target.Count = entries.size();
    target.DirectorySize = uint32_t(sketch[endAt + 12]) | uint32_t(sketch[endAt + 13]) << 8;
    target.DirectoryOffset = uint32_t(sketch[endAt + 16]) | uint32_t(sketch[endAt + 17]) << 8;
    for (size_t i = 0; i < ADecoys.size(); ++i) {
        const std::vector<uint8_t> bytes = marker(i, where[i].second);
        const auto inArchive = std::search(sketch.begin(), sketch.end(), bytes.begin(), bytes.end());
        std::vector<uint8_t>& into = holder(ADecoys[i]);
        const auto inHolder = std::search(into.begin(), into.end(), bytes.begin(), bytes.end());
        EXPECT_TRUE(inArchive != sketch.end() && inHolder != into.end());
        if (inArchive == sketch.end() || inHolder == into.end()) return {};
        const std::vector<uint8_t> decoy =
            DecoyBytes(ADecoys[i].Kind, uint64_t(inArchive - sketch.begin()), target, uint32_t(i + 1));
        std::copy(decoy.begin(), decoy.end(), inHolder);
        // Each decoy is an end record, or an archive that ends with one.
        if (ASignatures) ASignatures->push_back(uint64_t(inArchive - sketch.begin()) + decoy.size() - 22);
    }
    const std::vector<uint8_t> archive = build();
    EXPECT_EQ(archive.size(), sketch.size());
    AEntries.clear();
    for (const test::TRawZipEntry& entry : entries)
        AEntries.push_back({entry.Name, std::string(entry.Data.begin(), entry.Data.end())});
    return archive;
}

size_t EndSignatures(const std::vector<uint8_t>& ABytes)
{
    size_t count = 0;
    for (size_t i = 0; i + 4 <= ABytes.size(); ++i)
        count += ABytes[i] == 'P' && ABytes[i + 1] == 'K' && ABytes[i + 2] == 5 && ABytes[i + 3] == 6;
    return count;
}

// An archive checked against another reader: what it holds as written, and
// whether it opens (then Python's zipfile must read the same) or is refused
// (then it must not: it reads otherwise in readers that search back from
// the end, or not at all).
struct TReadByOthers {
    std::string Name;
    std::vector<uint8_t> Bytes;
    std::vector<std::pair<std::string, std::string>> Entries;
    bool Opens = true;
};

// Reads each of AArchives with Python's zipfile, in one run.
void ExpectPythonReadsWhatOpens(const std::vector<TReadByOthers>& AArchives)
{
    std::vector<std::vector<uint8_t>> bytes;
    for (const TReadByOthers& archive : AArchives) bytes.push_back(archive.Bytes);
    const auto others = test::ReadByPythonZipfile(bytes);
    if (!others) {
        std::printf("[ NOTE     ] python3 cannot be run: the archives are not read by Python's zipfile\n");
        return;
    }
    size_t opened = 0;
    for (size_t i = 0; i < AArchives.size(); ++i) {
        SCOPED_TRACE(AArchives[i].Name);
        const test::TOtherReading& other = (*others)[i];
        const bool alike = other.Read && other.Entries == AArchives[i].Entries;
        if (AArchives[i].Opens) {
            ++opened;
            EXPECT_TRUE(alike) << (other.Read ? "Python's zipfile reads other entries" : other.Refusal);
        } else {
            EXPECT_FALSE(alike) << "Python's zipfile reads the refused archive as it was written";
        }
    }
    EXPECT_GT(opened, 0u);
}

// Opens AArchive (the entries it holds: AEntries) as a file, adds to it
// entries of noise holding decoys (and deletes the last entry, if ADelete),
// saves it, and checks that the saved archive opens holding every entry as
// written. The decoys of the added entries that the saved file holds as they
// are (data that deflates no further is stored) are counted into ALiteral.
// The archive and the one saved go into AOthers, named AName.
void SaveWithDecoysAndReadBack(const std::vector<uint8_t>& AArchive,
                               std::vector<std::pair<std::string, std::string>> AEntries, uint32_t ASeed,
                               bool ADelete, size_t& ALiteral, const std::string& AName,
                               std::vector<TReadByOthers>& AOthers)
{
    ASSERT_EQ(Opened(AArchive, nullptr), "") << "the archive as another writer wrote it";
    AOthers.push_back({AName, AArchive, AEntries});
    test::TempFolder folder;
    const std::string path = folder.Path("saved.zip");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(AArchive.data()), std::streamsize(AArchive.size()));
    }
    uint32_t seed = ASeed;
    const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    TDecoyTarget stale;
    stale.Count = AEntries.size();
    stale.DirectoryOffset = next() % AArchive.size();
    stale.DirectorySize = 46 * stale.Count + 40;
    stale.First = test::StoredEntry(AEntries[0].first, AEntries[0].second);
    std::vector<std::vector<uint8_t>> decoys;
    {
        auto zip = TKorvaneZipFile::OpenFile(path, false);
        if (ADelete) {
            zip->Delete(AEntries.back().first);
            AEntries.pop_back();
        }
        for (int i = 0; i < 2; ++i) {
            std::string data;
            for (uint32_t k = 0, n = 200 + next() % 3000; k < n; ++k) data += char(next());
            const TDecoy kind = Decoys[next() % std::size(Decoys)];
            const std::vector<uint8_t> decoy = DecoyBytes(kind, next() % AArchive.size(), stale, next());
            data.insert(next() % (data.size() + 1), std::string(decoy.begin(), decoy.end()));
            decoys.push_back(decoy);
            const std::string name = "added" + std::to_string(i) + ".bin";
            zip->Add(name, Bytes(data));
            AEntries.push_back({name, data});
        }
        zip->Close();
    }
    const std::vector<uint8_t> saved = FileBytes(path);
    for (const std::vector<uint8_t>& decoy : decoys)
        ALiteral += std::search(saved.begin(), saved.end(), decoy.begin(), decoy.end()) != saved.end();
    std::vector<std::pair<std::string, std::string>> read;
    const std::string problem = Opened(saved, &read);
    EXPECT_EQ(problem, "") << "the archive as saved";
    AOthers.push_back({AName + ", saved", saved, AEntries});
    // Entry by entry, naming the one that differs (the bytes are noise).
    ASSERT_EQ(read.size(), AEntries.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].first, AEntries[i].first);
        EXPECT_TRUE(read[i].second == AEntries[i].second) << AEntries[i].first << " reads back otherwise";
    }
    // The decoys the archive held before are there still (the entries
    // kept, their comments and fields are written as they were), with its
    // new end record in place of the old.
    if (!ADelete) {
        EXPECT_GE(EndSignatures(saved), EndSignatures(AArchive));
    }
}

} // namespace

// The message for an archive whose comment holds an end record's
// signature at offset AAt (the last there).
std::string CommentHolds(uint64_t AAt)
{
    return "its comment holds an end record at offset " + std::to_string(AAt) +
           ", which zip readers that search back from the archive's end take for its own";
}

// Records that look like end records (valid ones, giving directories of the
// archive's or their own) in what an archive holds, each kind in each
// place: in the data of an entry, an extra field of its local header or its
// directory record, or its comment. Each is a piece of what the archive
// holds, not a second way to read it: the archive opens holding every entry
// as written, and so does the archive saved after entries holding more such
// records are added (and one deleted); Python's zipfile reads each alike.
// In the archive's comment, each kind is what readers that search back from
// the end take for the archive's end record: the archive is refused, naming
// where it lies, and Python's zipfile does read it otherwise or not at all.
TEST(Zip, EndRecordsWithinWhatAnArchiveHoldsAreItsContent)
{
    size_t literal = 0;
    uint32_t seed = 1;
    std::vector<TReadByOthers> others;
    const std::vector<std::string> data = {"entry data of some length", std::string(90, 'x')};
    for (const TPlace place : ContentPlaces)
        for (const TDecoy kind : Decoys) {
            const std::string name = std::string(DecoyNames[size_t(kind)]) + " in the " + PlaceNames[size_t(place)];
            SCOPED_TRACE(name);
            std::vector<std::pair<std::string, std::string>> entries;
            const std::vector<uint8_t> archive = ArchiveWithDecoys(data, {{place, kind, 1, 10}}, entries);
            ASSERT_FALSE(archive.empty());
            SaveWithDecoysAndReadBack(archive, entries, seed++, place == TPlace::Data, literal, name, others);
        }
    EXPECT_GT(literal, 0u) << "no decoy written in an entry's data was found in the saved archives";
    for (const TDecoy kind : Decoys) {
        const std::string name = std::string(DecoyNames[size_t(kind)]) + " in the archive comment";
        SCOPED_TRACE(name);
        std::vector<std::pair<std::string, std::string>> entries;
        std::vector<uint64_t> signatures;
        const std::vector<uint8_t> archive =
            ArchiveWithDecoys(data, {{TPlace::ArchiveComment, kind, 1, 10}}, entries, &signatures);
        ASSERT_EQ(signatures.size(), 1u);
        EXPECT_EQ(Opened(archive, nullptr), CommentHolds(signatures[0]));
        others.push_back({name, archive, entries, false});
    }
    ExpectPythonReadsWhatOpens(others);
}

// The same, generated: archives of a few entries of noise, each holding
// decoys of random kinds in random places of what they hold, saved with
// entries that hold more; and each with more decoys in its comment, which
// is refused naming the last. A few seeds in every run, more in a deep run.
TEST(Zip, GeneratedArchivesWithEndRecordsInTheirContentOpenAndSave)
{
    size_t literal = 0;
    std::vector<TReadByOthers> others;
    const uint32_t seeds = uint32_t(test::QuickOrDeep(6, 300));
    for (uint32_t s = 1; s <= seeds; ++s) {
        const std::string name = "seed " + std::to_string(s);
        SCOPED_TRACE(name);
        uint32_t seed = s * 2654435761u;
        const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
        std::vector<std::string> data(1 + next() % 4);
        for (std::string& bytes : data)
            for (uint32_t k = 0, n = next() % 400; k < n; ++k) bytes += char(next());
        std::vector<TPlacedDecoy> decoys(1 + next() % 6);
        for (TPlacedDecoy& decoy : decoys)
            decoy = {ContentPlaces[next() % std::size(ContentPlaces)], Decoys[next() % std::size(Decoys)],
                     1 + next() % data.size(), size_t(next())};
        std::vector<std::pair<std::string, std::string>> entries;
        const std::vector<uint8_t> archive = ArchiveWithDecoys(data, decoys, entries);
        ASSERT_FALSE(archive.empty());
        SaveWithDecoysAndReadBack(archive, entries, next(), next() % 2 == 0, literal, name, others);
        if (HasFatalFailure()) return;
        // The same with decoys in its comment too.
        const size_t inContent = decoys.size();
        for (uint32_t i = 0, n = 1 + next() % 2; i < n; ++i)
            decoys.push_back({TPlace::ArchiveComment, Decoys[next() % std::size(Decoys)], 1, size_t(next())});
        std::vector<uint64_t> signatures;
        const std::vector<uint8_t> commented = ArchiveWithDecoys(data, decoys, entries, &signatures);
        ASSERT_EQ(signatures.size(), decoys.size());
        const uint64_t last = *std::max_element(signatures.begin() + std::ptrdiff_t(inContent), signatures.end());
        EXPECT_EQ(Opened(commented, nullptr), CommentHolds(last));
        others.push_back({name + ", with decoys in its comment", commented, entries, false});
    }
    EXPECT_GT(literal, 0u) << "no decoy written in an entry's data was found in the saved archives";
    ExpectPythonReadsWhatOpens(others);
}

// An archive whose headers hold a date of 0, which the zip library cannot
// store as it read it, and a local checksum unlike the directory's: saved
// with an entry whose data holds an end record of no entries, the headers
// the library kept as they were agree with the directory it wrote anew, so
// it still reads the archive's own directory rather than the empty one (it
// takes the reading whose headers agree), and every entry reads back.
TEST(Zip, HeadersKeptOnASaveAgreeWithTheDirectoryWritten)
{
    // Entries of some length: the zip library writes the headers of short
    // ones anew.
    std::string alpha, beta;
    for (int i = 0; i < 10; ++i) alpha += "alpha line " + std::to_string(i) + "\n", beta += "beta line\n";
    std::vector<uint8_t> archive =
        test::BuildZip({test::StoredEntry("a.txt", alpha), test::StoredEntry("b.txt", beta)});
    // A checksum in a's local header that disagrees with the directory's
    // (no reader relies on it: the directory's is checked).
    archive[14] ^= 1;
    ASSERT_EQ(Opened(archive, nullptr), "");
    test::TempFolder folder;
    const std::string path = folder.Path("headers.zip");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
    }
    uint32_t seed = 7;
    std::string noise;
    for (int i = 0; i < 3000; ++i) noise += char((seed = seed * 1664525u + 1013904223u) >> 24);
    const std::string empty = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    noise.insert(1000, empty);
    {
        auto zip = TKorvaneZipFile::OpenFile(path, false);
        zip->Add("added.bin", Bytes(noise));
        zip->Close();
    }
    const std::vector<uint8_t> saved = FileBytes(path);
    ASSERT_NE(std::search(saved.begin(), saved.end(), empty.begin(), empty.end()), saved.end())
        << "the end record of no entries is in the saved archive as it was added";
    std::vector<std::pair<std::string, std::string>> read;
    EXPECT_EQ(Opened(saved, &read), "");
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0], (std::pair<std::string, std::string>{"a.txt", alpha}));
    EXPECT_EQ(read[1], (std::pair<std::string, std::string>{"b.txt", beta}));
    EXPECT_TRUE(read[2].first == "added.bin" && read[2].second == noise);
}

// The comment kept on a save is written after the new end record as it
// was. An archive that opened has none that holds an end record, but the
// end record written anew may spell one's signature with its own fields:
// with 0x4B50 entries and a directory of a size that ends in 0x0605, its
// entry count and directory size read "PK\5\6" ten bytes in. Before a
// comment, readers that search back from the end take that for the end
// record, so the save fails saying so and leaves the archive as it was, in
// memory and in a file. Without a comment those readers take the last 22
// bytes as they are: the same archive is written, opens, and Python's
// zipfile reads it alike.
TEST(Zip, ASaveWhoseEndRecordWouldSpellAnotherBeforeItsCommentWritesNothing)
{
    const test::TRawZipEntry first = test::StoredEntry("a.txt", "alpha");
    const size_t added = 0x4B50 - 1;
    // The names added, ALonger bytes longer in all than the shortest.
    const auto names = [&](size_t ALonger) {
        std::vector<std::string> out;
        for (size_t i = 0; i < added; ++i) {
            std::string name = "e" + std::to_string(100000 + i);
            name.append(ALonger / added + (i < ALonger % added ? 1 : 0), 'x');
            out.push_back(name);
        }
        return out;
    };
    // AArchive saved in memory with each of ANames added (its name as its
    // bytes): the bytes after the save, and what it raised into AMessage.
    const auto save = [](std::vector<uint8_t> AArchive, const std::vector<std::string>& ANames,
                         std::string& AMessage) {
        AMessage = MessageOf<EKorvaneZipException>([&] {
            auto zip = TKorvaneZipFile::OpenMemory(AArchive, "archive", false);
            for (const std::string& name : ANames) zip->Add(name, Bytes(name));
            zip->Close();
        });
        return AArchive;
    };
    const auto little = [](const std::vector<uint8_t>& ABytes, size_t AAt, int AWidth) {
        size_t value = 0;
        for (int i = AWidth - 1; i >= 0; --i) value = value << 8 | ABytes[AAt + size_t(i)];
        return value;
    };
    const std::vector<uint8_t> comment = Bytes("a comment kept");
    const std::vector<uint8_t> commented = test::BuildZip({first}, 0, comment);
    // A first save tells the size of the directory the zip library writes;
    // each byte more in the names adds one to it (and two before it: the
    // local header names the entry, whose bytes are its name).
    std::string message;
    const std::vector<uint8_t> trial = save(commented, names(0), message);
    ASSERT_EQ(message, "(no exception)");
    const size_t trialEnd = trial.size() - 22 - comment.size();
    ASSERT_EQ(little(trial, trialEnd + 10, 2), 0x4B50u);
    const size_t longer = (0x0605 - little(trial, trialEnd + 12, 2)) & 0xFFFF;
    ASSERT_NE(longer, 0u) << "the first save spelled the signature already";
    const std::vector<std::string> spelling = names(longer);
    const size_t endAt = trialEnd + 3 * longer;
    const std::string refused = "cannot be written: its end record at offset " + std::to_string(endAt) +
                                ", followed by a comment, spells the signature of another at offset " +
                                std::to_string(endAt + 10);

    EXPECT_EQ(save(commented, spelling, message), commented) << "the archive in memory changed";
    EXPECT_NE(message.find(refused), std::string::npos) << message;
    test::TempFolder folder;
    const std::string path = folder.Path("commented.zip");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(commented.data()), std::streamsize(commented.size()));
    }
    message = MessageOf<EKorvaneZipException>([&] {
        auto zip = TKorvaneZipFile::OpenFile(path, false);
        for (const std::string& name : spelling) zip->Add(name, Bytes(name));
        zip->Close();
    });
    EXPECT_NE(message.find(refused), std::string::npos) << message;
    EXPECT_EQ(FileBytes(path), commented) << "the archive file changed";

    const std::vector<uint8_t> written = save(test::BuildZip({first}), spelling, message);
    ASSERT_EQ(message, "(no exception)");
    ASSERT_EQ(little(written, written.size() - 12, 4), 0x06054B50u) << "the end record spells no signature";
    std::vector<std::pair<std::string, std::string>> expected = {{"a.txt", "alpha"}};
    std::vector<std::string> expectedNames = {"a.txt"};
    for (const std::string& name : spelling) {
        expected.push_back({name, name});
        expectedNames.push_back(name);
    }
    std::vector<uint8_t> opened = written;
    auto zip = TKorvaneZipFile::OpenMemory(opened, "written", true);
    EXPECT_TRUE(zip->FileNames() == expectedNames) << "the archive written lists other entries";
    // Python's zipfile reads every entry; some are read here.
    for (const size_t i : {size_t(0), size_t(1), expected.size() / 2, expected.size() - 1})
        EXPECT_EQ(Text(zip->Read(expected[i].first)), expected[i].second);
    ExpectPythonReadsWhatOpens({{"the archive without a comment", written, expected}});
}

// Second readings outside the one the zip library takes, generated: another
// archive after the archive's comment, between its entries and its
// directory, in its comment with entries spanning further than the
// archive's own, or a directory in its comment listing its entries at other
// places. Each is refused as an archive that can be read two ways.
TEST(Zip, GeneratedSecondReadingsOutsideTheOneReadAreRefused)
{
    const char* const kinds[] = {"after the comment", "between the entries and the directory",
                                 "in the comment, spanning further", "the same entries listed elsewhere"};
    const uint32_t seeds = uint32_t(test::QuickOrDeep(4, 200));
    for (uint32_t s = 1; s <= seeds; ++s)
        for (size_t kind = 0; kind < std::size(kinds); ++kind) {
            SCOPED_TRACE("seed " + std::to_string(s) + ", " + kinds[kind]);
            uint32_t seed = s * 2246822519u + uint32_t(kind);
            const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
            std::vector<test::TRawZipEntry> entries;
            for (uint32_t i = 0, n = 1 + next() % 4; i < n; ++i) {
                std::string bytes;
                for (uint32_t k = 0, length = 1 + next() % 300; k < length; ++k) bytes += char('a' + next() % 26);
                entries.push_back(test::StoredEntry("entry" + std::to_string(i) + ".txt", bytes));
            }
            const std::vector<uint8_t> plain = test::BuildZip(entries);
            // Where the entries end: the directory starts there.
            const uint64_t data = uint32_t(plain[plain.size() - 6]) | uint32_t(plain[plain.size() - 5]) << 8;
            const test::TRawZipEntry other = test::StoredEntry("other.txt", std::string(1 + next() % 40, 'o'));
            std::vector<uint8_t> archive;
            if (kind == 0) {
                const std::vector<uint8_t> note = Bytes("a note");
                archive = Concat({test::BuildZip(entries, 0, note),
                                  test::BuildZip({other}, plain.size() + note.size())});
            } else if (kind == 1) {
                const std::vector<uint8_t> between = test::BuildZip({other}, data);
                std::vector<test::TRawZipEntry> listed = entries;
                for (uint64_t i = 0, at = 0; i < listed.size(); ++i) {
                    listed[i].At = int64_t(at);
                    at += 30 + listed[i].Name.size() + listed[i].Data.size();
                }
                archive = Concat({std::vector<uint8_t>(plain.begin(), plain.begin() + std::ptrdiff_t(data)), between,
                                  test::BuildZip(listed, data + between.size())});
            } else if (kind == 2) {
                const test::TRawZipEntry further = test::StoredEntry("further.txt", std::string(data + 1, 'f'));
                archive = test::BuildZip(entries, 0, test::BuildZip({further}, plain.size()));
            } else {
                archive = test::BuildZip(entries, 0, test::BuildZip(entries, plain.size()));
            }
            const std::string problem = Opened(archive, nullptr);
            EXPECT_EQ(problem.rfind("it can be read two ways: the end record", 0), 0u) << problem;
        }
}

// Archives whose records disagree where a reader relies on them are refused,
// the message naming the entry and what is wrong with it, from memory and
// from a file alike.
TEST(Zip, AnArchiveWhoseRecordsDisagreeIsRefusedNamingTheEntryAndTheProblem)
{
    using test::StoredEntry;
    const std::string alpha = "alpha bytes", beta = "beta";
    const std::vector<uint8_t> good = test::BuildZip({StoredEntry("a.txt", alpha), StoredEntry("b.txt", beta)});
    // Where the records are: a's local header at 0, b's after a's data, the
    // directory's record of a, then of b.
    const size_t localB = 30 + 5 + alpha.size();
    const size_t directory = localB + 30 + 5 + beta.size();
    const size_t centralA = directory, centralB = directory + 46 + 5;
    const auto patched = [&](std::initializer_list<std::tuple<size_t, uint32_t, int>> APatches) {
        std::vector<uint8_t> bytes = good;
        for (const auto& [at, value, width] : APatches)
            for (int i = 0; i < width; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
        return bytes;
    };
    const uint32_t longerA = uint32_t(alpha.size() + 20), longerB = uint32_t(beta.size() + 100);
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        std::string Message; // what follows the archive's name
    } cases[] = {
        {"a local header naming another entry", patched({{30, 'x', 1}}),
         "entry \"a.txt\": its local header names \"x.txt\""},
        {"no local header where the directory says", patched({{centralA + 42, 1, 4}}),
         "entry \"a.txt\": no local header at offset 1, where the central directory says"},
        {"a local header past the entries", patched({{centralB + 42, uint32_t(directory + 10), 4}}),
         "entry \"b.txt\": its local header at offset " + std::to_string(directory + 10) +
             " lies past the entries' part of the archive"},
        {"local sizes unlike the directory's", patched({{18, 3, 4}, {22, 3, 4}}),
         "entry \"a.txt\": its local header declares 3 bytes packed into 3, the central directory 11 bytes "
         "packed into 11"},
        {"a local compression method unlike the directory's", patched({{8, 8, 2}}),
         "entry \"a.txt\": its local header gives compression method 8, the central directory 0"},
        {"an entry whose data runs into the next",
         patched({{18, longerA, 4}, {22, longerA, 4}, {centralA + 20, longerA, 4}, {centralA + 24, longerA, 4}}),
         "entry \"a.txt\": it overlaps entry \"b.txt\""},
        {"two entries of one local header",
         patched({{localB + 30, 'a', 1}, {centralB + 46, 'c', 1}, {centralB + 42, 0, 4}, {centralB + 16, 0, 4}}),
         "entry \"c.txt\": its local header names \"a.txt\""},
        {"data that runs into the directory",
         patched({{localB + 18, longerB, 4}, {localB + 22, longerB, 4}, {centralB + 20, longerB, 4},
                  {centralB + 24, longerB, 4}}),
         "entry \"b.txt\": its 104 packed bytes at offset " + std::to_string(localB + 35) +
             " run into the central directory"},
        {"a zip64 size without its zip64 field", patched({{centralA + 20, 0xFFFFFFFFu, 4}}),
         "entry \"a.txt\": its directory record lacks the zip64 field its sizes or offset call for"},
        {"a directory shorter than its records", patched({{good.size() - 10, 46 + 5 + 40, 4}}),
         "the central directory of 91 bytes cannot hold the 2 entries it is said to"},
        {"a directory that ends inside a record", patched({{good.size() - 10, 46 + 5 + 46 + 4, 4}}),
         "the central directory ends inside its record 1"},
    };
    test::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = folder.Path("disagreeing.zip");
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.Bytes.data()), std::streamsize(c.Bytes.size()));
        }
        std::vector<uint8_t> bytes = c.Bytes;
        for (const auto& [name, message] :
             {std::pair{std::string("mem"), MessageOf<EKorvaneZipException>(
                                                [&] { TKorvaneZipFile::OpenMemory(bytes, "mem", true); })},
              std::pair{path, MessageOf<EKorvaneZipException>([&] { TKorvaneZipFile::OpenFile(path, true); })}})
            EXPECT_EQ(message.find("zip archive \"" + name + "\": " + c.Message), 0u) << message;
        EXPECT_EQ(bytes, c.Bytes);
    }
}
