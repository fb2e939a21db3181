// Replacing a file by a save: what the old file was (its mode, its owner, the
// link it was reached through) stays, and a save that fails says which file
// and why, and leaves the old file byte for byte.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform.Bitmaps.h"
#include "Platform.FileSaving.h"
#include "Platform.Streams.h"
#include "ChildProcess.h"
#include "OtherUser.h"
#include "SaveChecks.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string SavedBytes(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void PutBytes(const std::string& APath, const std::string& ABytes)
{
    std::ofstream(APath, std::ios::binary | std::ios::trunc) << ABytes;
}

void Save(const std::string& APath, const std::string& ABytes) { SaveFileReplacing(APath, ABytes.data(), ABytes.size()); }

std::vector<std::string> NamesIn(const fs::path& AFolder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(AFolder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The mask every file of these tests is made under, whatever the runner's is.
class FileSaving : public ::testing::Test {
protected:
    void SetUp() override { FMask = ::umask(022); }
    void TearDown() override { ::umask(FMask); }

    test::TempFolder FFolder;
    mode_t FMask = 0;
};

TEST_F(FileSaving, TheOldFilesModeIsKept)
{
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755), mode_t(0444), mode_t(0666), mode_t(0604)}) {
        SCOPED_TRACE(mode);
        const std::string path = FFolder.Path("kept-" + std::to_string(mode));
        PutBytes(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        Save(path, "new text");
        EXPECT_EQ(SavedBytes(path), "new text");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    // A file made by the save takes the mask's mode, as any new file.
    const std::string fresh = FFolder.Path("fresh");
    Save(fresh, "made");
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0644));
}

TEST_F(FileSaving, TheOldFilesOwnerIsKeptWhereTheProcessMayGiveItAway)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process gives a file to another owner";
    const std::string path = FFolder.Path("theirs");
    PutBytes(path, "old");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    Save(path, "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_t(65534));
    EXPECT_EQ(st.st_gid, gid_t(65534));
    EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
    EXPECT_EQ(SavedBytes(path), "new");
}

TEST_F(FileSaving, ASaveThroughASymbolicLinkWritesItsTargetAndKeepsTheLink)
{
    const fs::path folder = FFolder.Folder();
    const fs::path other = folder / "elsewhere";
    fs::create_directory(other);
    struct Case {
        const char* Name;
        std::string Link;   // what the saved name links to
        fs::path Target;    // the file that gets the text
        bool TargetExists;
    };
    const std::vector<Case> cases = {
        {"relative link in the folder", "plain.txt", folder / "plain.txt", true},
        {"absolute link to another folder", (other / "far.txt").string(), other / "far.txt", true},
        {"relative link to another folder", "elsewhere/near.txt", other / "near.txt", true},
        {"link to a link", "hop.lnk", other / "end.txt", true},
        {"link to a file not there yet", "elsewhere/new.txt", other / "new.txt", false},
    };
    fs::create_symlink("elsewhere/end.txt", folder / "hop.lnk");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.TargetExists) {
            PutBytes(c.Target.string(), "old target");
            ASSERT_EQ(::chmod(c.Target.c_str(), 0600), 0);
        }
        const fs::path link = folder / (std::string(c.Name) + ".lnk");
        fs::create_symlink(c.Link, link);
        Save(link.string(), std::string("saved: ") + c.Name);

        EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
        EXPECT_EQ(fs::read_symlink(link).string(), c.Link);
        EXPECT_EQ(SavedBytes(c.Target.string()), std::string("saved: ") + c.Name);
        struct stat st {};
        ASSERT_EQ(::lstat(c.Target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.TargetExists ? mode_t(0600) : mode_t(0644));
    }
    // Nothing of a save is left in either folder.
    for (const fs::path& f : {folder, other})
        for (const std::string& name : NamesIn(f)) EXPECT_FALSE(test::MadeBySave(name)) << name;
}

TEST_F(FileSaving, EverySaveOfThePlatformKeepsTheModeAndTheLink)
{
    struct Saver {
        const char* Name;
        const char* Extension;
        std::function<void(const std::string&)> Save;
    };
    const std::vector<Saver> savers = {
        {"bytes", ".dat", [](const std::string& APath) { Save(APath, "new bytes"); }},
        {"memory stream", ".dat", [](const std::string& APath) { TStringStream("new stream").SaveToFile(APath); }},
        {"bitmap", ".png",
         [](const std::string& APath) {
             test::Owned<TBitmap> bitmap(new TBitmap(3, 2));
             bitmap->SaveToFile(APath);
         }},
    };
    for (const Saver& s : savers) {
        SCOPED_TRACE(s.Name);
        const std::string target = FFolder.Path(std::string(s.Name) + "-target" + s.Extension);
        const std::string link = FFolder.Path(std::string(s.Name) + "-link" + s.Extension);
        PutBytes(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        fs::create_symlink(fs::path(target).filename(), link);
        s.Save(link);
        EXPECT_TRUE(fs::is_symlink(link));
        const std::string saved = SavedBytes(target);
        EXPECT_NE(saved, "old");
        EXPECT_FALSE(saved.empty());
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
    }
    for (const std::string& name : NamesIn(FFolder.Folder())) EXPECT_FALSE(test::MadeBySave(name)) << name;
}

TEST_F(FileSaving, AWriteThatFailsNamesTheFileAndTheCauseAndLeavesTheOldFile)
{
    const std::string reason = std::strerror(EFBIG);
    const std::string path = FFolder.Path("limited.dat");
    const std::string old(1000, 'o');
    PutBytes(path, old);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const std::string big(64 * 1024, 'n');

    const std::string message = test::MessageUnderFileSizeLimit([&] { Save(path, big); }, 4096);
    EXPECT_NE(message.find("Cannot write file \"" + path + "\""), std::string::npos) << message;
    EXPECT_NE(message.find(reason), std::string::npos) << message;
    EXPECT_EQ(SavedBytes(path), old);
    EXPECT_EQ(NamesIn(FFolder.Folder()), std::vector<std::string>{"limited.dat"}) << "the new file is removed";

    // Within the limit the same save goes through.
    EXPECT_EQ(test::MessageUnderFileSizeLimit([&] { Save(path, std::string(2000, 'n')); }, 4096), "(none)");
    EXPECT_EQ(SavedBytes(path), std::string(2000, 'n'));

    // A file written in place says as much: which file, and why.
    const std::string direct = FFolder.Path("direct.dat");
    const std::string streamMessage = test::MessageUnderFileSizeLimit(
        [&] {
            TFileStream file(direct, fmCreate);
            file.WriteBuffer(big.data(), int64_t(big.size()));
        },
        4096);
    EXPECT_NE(streamMessage.find("Cannot write file \"" + direct + "\""), std::string::npos) << streamMessage;
    EXPECT_NE(streamMessage.find(reason), std::string::npos) << streamMessage;
}

TEST_F(FileSaving, ASaveThatCannotBeMadeOrPlacedNamesTheFileAndLeavesWhatWasThere)
{
    const std::string folderInTheWay = FFolder.Path("folder");
    fs::create_directories(folderInTheWay + "/inside");
    const std::string loop = FFolder.Path("loop");
    fs::create_symlink("loop", loop);
    struct Case {
        std::string Path, Expected;
    };
    for (const Case& c : {Case{FFolder.Path("missing/file"), "Cannot create file"},
                          Case{folderInTheWay, "Cannot replace file"}, Case{loop, "Cannot create file"}}) {
        SCOPED_TRACE(c.Path);
        const std::string message = test::MessageOf<EFCreateError>([&] { Save(c.Path, "text"); });
        EXPECT_EQ(message.find(c.Expected + " \"" + c.Path + "\". "), 0u) << message;
        EXPECT_GT(message.size(), c.Expected.size() + c.Path.size() + 5) << "a reason follows";
    }
    EXPECT_TRUE(fs::is_directory(folderInTheWay + "/inside"));
    EXPECT_TRUE(fs::is_symlink(loop));
    EXPECT_EQ(NamesIn(FFolder.Folder()), (std::vector<std::string>{"folder", "loop"}));
}

// The saves of the platform: bytes, a memory stream, a bitmap.
std::vector<test::TSaver> PlatformSavers()
{
    return {
        {"bytes", ".dat", [](const std::string& APath) { Save(APath, std::string(100000, 'b') + "end"); }},
        {"memory stream", ".dat", [](const std::string& APath) { TStringStream("new stream").SaveToFile(APath); }},
        {"bitmap", ".png",
         [](const std::string& APath) {
             test::Owned<TBitmap> bitmap(new TBitmap(300, 200));
             bitmap->Clear(TAlphaColor(0xFF3366CC));
             TBitmapData data;
             if (bitmap->Map(TMapAccess::Write, data)) {
                 for (int i = 0; i < 200; ++i) data.SetPixel(i, i, TAlphaColor(0xFF000000u + uint32_t(i) * 977u));
                 bitmap->Unmap(data);
             }
             bitmap->SaveToFile(APath);
         }},
    };
}

// A name that stands for what is not a regular file, of every kind a test
// can make: a pipe or a character device is written into as it is; anything
// else is refused, the message naming the file and what it is. Named directly
// or through a symbolic link, none is ever replaced by a regular file.
TEST_F(FileSaving, ASaveOntoWhatIsNoRegularFileWritesIntoItOrSaysWhatItIs)
{
    const bool root = ::geteuid() == 0;
    // A device node of the test's own where it may make one; else the
    // system's (which only a privileged process could replace).
    const auto device = [root](const char* ASystem, unsigned AMinor) {
        return [=](const std::string& APath) -> std::string {
            if (!root) return ASystem;
            return ::mknod(APath.c_str(), S_IFCHR | 0666, makedev(1, AMinor)) == 0 ? APath : "";
        };
    };
    struct Kind {
        const char* Name;
        // Makes the file at APath (or finds one); the file's name, "" when
        // it cannot be had here.
        std::function<std::string(const std::string&)> Make;
        mode_t Type;
        std::string Expected; // "": written into; else the end of the message
    };
    const std::vector<Kind> kinds = {
        {"a pipe", [](const std::string& APath) { return APath; }, S_IFIFO, ""},
        {"a device that takes every byte", device("/dev/null", 3), S_IFCHR, ""},
        {"a device that takes none", device("/dev/full", 7), S_IFCHR, std::strerror(ENOSPC)},
        {"a socket",
         [](const std::string& APath) {
             return ::mknod(APath.c_str(), S_IFSOCK | 0666, 0) == 0 ? APath : std::string();
         },
         S_IFSOCK, "is a socket, which a save does not replace"},
        {"a block device",
         [root](const std::string& APath) {
             return root && ::mknod(APath.c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0 ? APath : std::string();
         },
         S_IFBLK, "is a block device, which a save does not replace"},
        {"a folder",
         [](const std::string& APath) { return fs::create_directory(APath) ? APath : std::string(); },
         S_IFDIR, "is a folder, which a save does not replace"},
    };
    const std::string bytes = std::string(200000, 'p') + "the end";
    int number = 0;
    for (const Kind& kind : kinds) {
        for (const bool throughLink : {false, true}) {
            SCOPED_TRACE(std::string(kind.Name) + (throughLink ? " through a link" : " named directly"));
            const std::string made = FFolder.Path("special-" + std::to_string(++number));
            std::unique_ptr<test::TPipeReader> reader;
            std::string target;
            if (kind.Type == S_IFIFO) {
                reader = std::make_unique<test::TPipeReader>(made);
                ASSERT_EQ(reader->Error(), "");
                target = made;
            } else target = kind.Make(made);
            if (target.empty()) {
                std::printf("[ NOTE     ] %s cannot be made here: not tried\n", kind.Name);
                continue;
            }
            const std::string link = FFolder.Path("link-" + std::to_string(number));
            if (throughLink) fs::create_symlink(target, link);
            const std::string name = throughLink ? link : target;
            const std::string message = test::MessageOf([&] { Save(name, bytes); });
            if (reader) {
                const std::string got = reader->Finish();
                EXPECT_TRUE(reader->WriterClosed());
                EXPECT_TRUE(got == bytes) << "the pipe got " << got.size() << " bytes of " << bytes.size();
            }
            if (kind.Expected.empty()) {
                EXPECT_EQ(message, "(no exception)");
            } else {
                EXPECT_EQ(message.find("\"" + name + "\". "), message.find('"')) << message;
                EXPECT_NE(message.find(kind.Expected), std::string::npos) << message;
                EXPECT_EQ(message.find("Cannot"), 0u) << message;
            }
            struct stat st {};
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, kind.Type) << "it was replaced";
            if (throughLink) {
                EXPECT_TRUE(fs::is_symlink(link));
            }
        }
    }
    for (const std::string& name : NamesIn(FFolder.Folder())) EXPECT_FALSE(test::MadeBySave(name)) << name;
}

// A pipe whose reader goes away before taking everything: the save fails
// naming the file and the cause, and the process lives on.
TEST_F(FileSaving, APipeWhoseReaderWentAwayFailsTheSave)
{
    const std::string path = FFolder.Path("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The reader opens the pipe (which waits for the writer) and closes it
    // again without reading: more than a pipe holds cannot be written then.
    std::thread reader([&] {
        const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (handle >= 0) ::close(handle);
    });
    const std::string message =
        test::MessageOf<EWriteError>([&] { Save(path, std::string(4 << 20, 'x')); });
    reader.join();
    EXPECT_EQ(message, "Cannot write file \"" + path + "\". " + std::strerror(EPIPE));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FileSaving, EverySaveOfThePlatformWritesIntoAPipe)
{
    for (const test::TSaver& saver : PlatformSavers()) {
        SCOPED_TRACE(saver.Name);
        EXPECT_EQ(test::SaveIntoPipeProblem(FFolder.Folder().string(), saver), "");
    }
}

TEST_F(FileSaving, EverySaveOfThePlatformKeepsTheFilesGroup) { test::ExpectSavesKeepTheGroup(PlatformSavers()); }

TEST_F(FileSaving, WhatTheWriterRaisesLeavesTheFileUntouched)
{
    const std::string path = FFolder.Path("data");
    PutBytes(path, "before");
    const std::string message = test::MessageOf<EWriteError>([&] {
        SaveFileReplacing(path, [](TStream* AStream) {
            AStream->WriteBuffer("part", 4);
            throw EWriteError("the writer gave up");
        });
    });
    EXPECT_EQ(message, "the writer gave up");
    EXPECT_EQ(SavedBytes(path), "before");
    SaveFileReplacing(path, [](TStream* AStream) { AStream->WriteBuffer("after", 5); });
    EXPECT_EQ(SavedBytes(path), "after");
    EXPECT_EQ(NamesIn(FFolder.Folder()), std::vector<std::string>{"data"});
}

TEST_F(FileSaving, EverySaveOfThePlatformKeepsWhatTheFileCarries)
{
    test::ExpectSavesKeepWhatTheFileCarries(PlatformSavers());
}

// A case of the rules for shared folders: the folder's mode and owner, the
// owner of the link or file in it, and whether a save goes through it.
struct TSharedFolderCase {
    const char* Name;
    mode_t FolderMode;
    uid_t FolderOwner, Owner;
    bool Allowed;
};

// A link in a folder everybody may write in and only owners delete from (a
// shared temporary folder) is followed only where the kernel's rule for such
// folders lets it be, whatever the machine's setting of that rule: for its
// owner, or when it is the folder owner's. Links elsewhere are followed.
TEST_F(FileSaving, ALinkInASharedFolderIsFollowedOnlyWhereTheSharedFolderRuleLetsIt)
{
    if (::geteuid() != 0) GTEST_SKIP() << "links of other users are made by the superuser only";
    const uid_t saver = ::geteuid(), other = 65534;
    using Case = TSharedFolderCase;
    const std::vector<Case> cases = {
        {"another user's link in a shared folder", 01777, 2, other, false},
        {"another user's link in the saver's shared folder", 01777, saver, other, false},
        {"the saver's own link in a shared folder", 01777, 2, saver, true},
        {"the folder owner's link in a shared folder", 01777, other, other, true},
        {"another user's link in a world-writable folder that is not sticky", 0777, 2, other, true},
        {"another user's link in a sticky folder that is not world-writable", 01775, 2, other, true},
    };
    for (const bool secondHop : {false, true}) {
        int number = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (secondHop ? ", reached through a link of the saver's" : ""));
            const fs::path shared = FFolder.Folder() / ("shared-" + std::to_string(secondHop) + "-" +
                                                        std::to_string(++number));
            fs::create_directory(shared);
            ASSERT_EQ(::chown(shared.c_str(), c.FolderOwner, 0), 0);
            ASSERT_EQ(::chmod(shared.c_str(), c.FolderMode), 0);
            const std::string target = FFolder.Path("mine-" + std::to_string(secondHop) + "-" + std::to_string(number));
            PutBytes(target, "the saver's own file");
            const fs::path planted = shared / "report.xml";
            fs::create_symlink(target, planted);
            ASSERT_EQ(::lchown(planted.c_str(), c.Owner, gid_t(-1)), 0);
            std::string name = planted.string();
            if (secondHop) {
                name = FFolder.Path("hop-" + std::to_string(number));
                fs::create_symlink(planted, name);
            }
            const std::string message = test::MessageOf([&] { Save(name, "saved"); });
            if (c.Allowed) {
                EXPECT_EQ(message, "(no exception)");
                EXPECT_EQ(SavedBytes(target), "saved");
            } else {
                EXPECT_EQ(message.find("Cannot create file \"" + name + "\". The link \"report.xml\" lies in a shared "
                                       "folder"),
                          0u)
                    << message;
                EXPECT_EQ(SavedBytes(target), "the saver's own file");
            }
            EXPECT_TRUE(fs::is_symlink(planted));
            for (const std::string& left : NamesIn(shared)) EXPECT_EQ(left, "report.xml");
        }
    }
}

// By the same rule a file or a pipe in such a folder that is neither the
// saver's nor the folder owner's is never written into, whatever the
// machine's setting of the kernel's rules for them: somebody who planted it
// would read what was saved, and could change it afterwards. Another user's
// file in the saver's own shared folder, or outside a shared folder, is
// saved as always. The superuser saves, and the user 65534 through a child
// process.
TEST_F(FileSaving, AFileInASharedFolderIsWrittenOnlyWhereTheSharedFolderRuleLetsIt)
{
    const uid_t saver = ::geteuid(), other = 65534;
    using Case = TSharedFolderCase;
    const auto cases = [&](uid_t ASaver) {
        return std::vector<Case>{
            {"another user's file in a shared folder", 01777, 2, 3, false},
            {"another user's file in a shared folder of the saver's", 01777, ASaver, 3, false},
            {"the saver's own file in a shared folder", 01777, 2, ASaver, true},
            {"the folder owner's file in a shared folder", 01777, 3, 3, true},
            {"another user's file in a world-writable folder that is not sticky", 0777, 2, 3, true},
            {"another user's file in a sticky folder that is not world-writable", 01775, 2, 3, true},
        };
    };
    // Each case's folder holds a file and a pipe of the case's owner, mode 666.
    const auto folderOf = [](const std::string& ARoot, size_t AIndex) {
        return ARoot + "/shared-" + std::to_string(AIndex);
    };
    const auto check = [&](const std::string& ARoot) {
        const std::vector<Case> all = cases(::geteuid());
        for (size_t i = 0; i < all.size(); ++i) {
            const Case& c = all[i];
            SCOPED_TRACE(c.Name);
            const std::string file = folderOf(ARoot, i) + "/report.xml", pipe = folderOf(ARoot, i) + "/pipe";
            const std::string message = test::MessageOf([&] { Save(file, "the saver's text"); });
            if (c.Allowed) {
                EXPECT_EQ(message, "(no exception)");
                EXPECT_EQ(SavedBytes(file), "the saver's text");
            } else {
                EXPECT_EQ(message, "Cannot replace file \"" + file + "\". It lies in a shared folder and is neither "
                                   "the saver's nor the folder owner's: a save does not write into it");
                EXPECT_EQ(SavedBytes(file), "planted");
                struct stat st {};
                ASSERT_EQ(::stat(file.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, c.Owner);
                // A pipe would wait for its reader: only the refusal is tried.
                const std::string pipeMessage = test::MessageOf([&] { Save(pipe, "the saver's text"); });
                EXPECT_EQ(pipeMessage.find("Cannot replace file \"" + pipe + "\". It lies in a shared folder"), 0u)
                    << pipeMessage;
            }
            for (const std::string& name : NamesIn(folderOf(ARoot, i))) EXPECT_FALSE(test::MadeBySave(name)) << name;
        }
    };
    if (const std::string handed = test::OtherUserFolder(); !handed.empty()) {
        check(handed);
        return;
    }
    if (saver != 0) GTEST_SKIP() << "files of other users are made by the superuser only";
    std::printf("[ NOTE     ] the kernel's rules here: protected_regular %s, protected_fifos %s\n",
                SavedBytes("/proc/sys/fs/protected_regular").substr(0, 1).c_str(),
                SavedBytes("/proc/sys/fs/protected_fifos").substr(0, 1).c_str());
    for (const uid_t as : {saver, other}) {
        SCOPED_TRACE(as == saver ? "saved by the superuser" : "saved by another user");
        const std::string root = FFolder.Path(as == saver ? "as-root" : "as-other");
        fs::create_directory(root);
        const std::vector<Case> all = cases(as);
        for (size_t i = 0; i < all.size(); ++i) {
            const Case& c = all[i];
            const std::string folder = folderOf(root, i);
            fs::create_directory(folder);
            const std::string file = folder + "/report.xml", pipe = folder + "/pipe";
            PutBytes(file, "planted");
            ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
            for (const std::string& made : {file, pipe}) {
                ASSERT_EQ(::chown(made.c_str(), c.Owner, c.Owner), 0);
                ASSERT_EQ(::chmod(made.c_str(), 0666), 0);
            }
            // The other user may write in it through its group.
            ASSERT_EQ(::chown(folder.c_str(), c.FolderOwner, other), 0);
            ASSERT_EQ(::chmod(folder.c_str(), c.FolderMode), 0);
        }
        if (as == saver) check(root);
        else {
            ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
            test::RunAsOtherUser(root, [&] { check(root); });
        }
    }
}

// A save that writes over a file in place (a second link, a mount, another
// user's file it may not give a new file to), killed at any of its system
// calls, leaves the old file whole, or the new one, or the old bytes whole
// in the copy beside it that the next save removes; nothing else.
TEST_F(FileSaving, AKilledSaveThatWritesInPlaceLeavesAWholeFile)
{
    std::string longer(300000, 0), shorter = "a few old bytes";
    for (size_t i = 0; i < longer.size(); ++i) longer[i] = char('A' + i % 23);
    test::ExpectKilledSavesLeaveAWholeFile(PlatformSavers(), {longer, shorter});
}

// A save past the file-size limit fails naming the file and the cause, the
// program lives on whether or not it handles the limit's signal, the file
// keeps its old bytes, and nothing of the save is left: a file replaced and
// one written over (it has a second link).
TEST_F(FileSaving, ASavePastTheFileSizeLimitFailsAndTheProgramLives)
{
    const std::string old(1000, 'o');
    const std::string big(64 * 1024, 'n');
    for (const bool linked : {false, true}) {
        for (const bool keepSignal : {false, true}) {
            SCOPED_TRACE(std::string(linked ? "written over" : "replaced") +
                         (keepSignal ? ", the signal left as it starts" : ", the signal ignored"));
            const fs::path folder = FFolder.Folder() / ("limit-" + std::to_string(linked) + std::to_string(keepSignal));
            fs::create_directory(folder);
            const std::string path = (folder / "limited.dat").string();
            PutBytes(path, old);
            if (linked) fs::create_hard_link(path, folder / "second.dat");
            const std::string message =
                test::MessageUnderFileSizeLimit([&] { Save(path, big); }, 4096, keepSignal);
            EXPECT_EQ(message, "Cannot write file \"" + path + "\". " + std::strerror(EFBIG));
            EXPECT_EQ(SavedBytes(path), old);
            EXPECT_EQ(NamesIn(folder), linked ? (std::vector<std::string>{"limited.dat", "second.dat"})
                                              : std::vector<std::string>{"limited.dat"});
        }
    }
}

// A name as long as the file system takes saves every time, whether it is
// made or replaced.
TEST_F(FileSaving, ANameAsLongAsTheFileSystemTakesSavesEveryTime)
{
    const long limit = ::pathconf(FFolder.Folder().c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 20);
    for (const size_t length : {size_t(limit) - 27, size_t(limit) - 1, size_t(limit)}) {
        SCOPED_TRACE(length);
        const std::string path = FFolder.Path(std::string(length, 'l'));
        for (int round = 0; round < 8; ++round) {
            Save(path, "round " + std::to_string(round));
            EXPECT_EQ(SavedBytes(path), "round " + std::to_string(round));
        }
        fs::remove(path);
    }
    EXPECT_TRUE(NamesIn(FFolder.Folder()).empty());
}

// A lock on a file held while saves write over it, of every kind programs
// take: by another open file of the test's own process, or by a process
// forked to hold it (it takes the lock, says so, and holds it until it is
// let go). Whole-file locks of a process (fcntl, lockf; every flock on NFS
// becomes one) and of an open file cover every byte of the file.
enum class TLockKind { SharedFlock, ExclusiveFlock, WholeFileRead, WholeFileWrite, RangeWrite, OpenFileWholeRead };

class THeldLock {
public:
    THeldLock(const std::string& APath, TLockKind AKind, bool AOtherProcess)
    {
        if (!AOtherProcess) {
            FHandle = Take(APath, AKind);
            FHeld = FHandle >= 0;
            return;
        }
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        FChild = ::fork();
        if (FChild == 0) {
            // Its own ends of the pipes go, or it would never see the end
            // of the one it waits on.
            ::close(ready[0]);
            ::close(release[1]);
            const char held = Take(APath, AKind) >= 0 ? 'y' : 'n';
            if (::write(ready[1], &held, 1) != 1) ::_exit(1);
            char ignored;
            while (::read(release[0], &ignored, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        FRelease = release[1];
        char held = 'n';
        while (FChild > 0 && ::read(ready[0], &held, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        FHeld = held == 'y';
    }
    ~THeldLock()
    {
        if (FHandle >= 0) ::close(FHandle);
        if (FRelease >= 0) ::close(FRelease);
        int status = 0;
        while (FChild > 0 && ::waitpid(FChild, &status, 0) < 0 && errno == EINTR) {
        }
    }
    THeldLock(const THeldLock&) = delete;
    THeldLock& operator=(const THeldLock&) = delete;

    bool Held() const { return FHeld; }

private:
    // A handle of APath holding the lock; -1 when it cannot be had.
    static int Take(const std::string& APath, TLockKind AKind)
    {
        const int handle = ::open(APath.c_str(), O_RDWR | O_CLOEXEC);
        if (handle < 0) return -1;
        bool taken = false;
        if (AKind == TLockKind::SharedFlock || AKind == TLockKind::ExclusiveFlock) {
            taken = ::flock(handle, AKind == TLockKind::SharedFlock ? LOCK_SH : LOCK_EX) == 0;
        } else {
            struct flock lock {};
            lock.l_type = AKind == TLockKind::WholeFileWrite || AKind == TLockKind::RangeWrite ? F_WRLCK : F_RDLCK;
            lock.l_whence = SEEK_SET;
            if (AKind == TLockKind::RangeWrite) lock.l_len = 4;
            taken = ::fcntl(handle, AKind == TLockKind::OpenFileWholeRead ? F_OFD_SETLK : F_SETLK, &lock) == 0;
        }
        if (taken) return handle;
        ::close(handle);
        return -1;
    }

    int FHandle = -1, FRelease = -1;
    pid_t FChild = -1;
    bool FHeld = false;
};

// Every kind of lock another program may hold on a file saved.
struct TLockCase {
    const char* Name;
    TLockKind Kind;
};
const std::vector<TLockCase>& OtherProgramsLocks()
{
    static const std::vector<TLockCase> cases = {
        {"a shared flock", TLockKind::SharedFlock},
        {"an exclusive flock", TLockKind::ExclusiveFlock},
        {"a shared lock of the whole file (lockf, fcntl)", TLockKind::WholeFileRead},
        {"a write lock of the whole file", TLockKind::WholeFileWrite},
        {"a write lock of its first bytes", TLockKind::RangeWrite},
        {"a shared lock of the whole file of an open file", TLockKind::OpenFileWholeRead},
    };
    return cases;
}

// A save that writes over a file in place never waits on a lock it does not
// hold: under any program's lock (a reader's, the saving program's own on the
// document it has open; a flock, a lock of its bytes or of the whole file,
// shared or not) it saves at once, as it did before it took a lock at all.
// The saver's own file with a second link, and, through a child as another
// user, a colleague's file in a folder of their group.
TEST_F(FileSaving, ASaveThatWritesOverAFileWaitsOnNoLockItDoesNotHold)
{
    // Each case's file in AFolder, written over in place.
    const auto check = [&](const std::string& AFolder) {
        int number = 0;
        for (const TLockCase& c : OtherProgramsLocks())
            for (const bool otherProcess : {true, false}) {
                SCOPED_TRACE(std::string(c.Name) + (otherProcess ? " of another process" : " of the program's own"));
                const std::string path = AFolder + "/doc-" + std::to_string(number++) + ".xml";
                PutBytes(path, "old text");
                const std::vector<std::string> around = NamesIn(AFolder);
                const THeldLock lock(path, c.Kind, otherProcess);
                ASSERT_TRUE(lock.Held());
                EXPECT_EQ(test::MessageOf<Exception>([&] { Save(path, "new text"); }), "(no exception)");
                EXPECT_EQ(SavedBytes(path), "new text");
                EXPECT_EQ(NamesIn(AFolder), around) << "something of the save is left beside the file";
            }
    };
    const size_t files = OtherProgramsLocks().size() * 2;
    if (const std::string handed = test::OtherUserFolder(); !handed.empty()) {
        check(handed + "/group");
        return;
    }
    const std::string own = FFolder.Path("own");
    fs::create_directory(own);
    for (size_t i = 0; i < files; ++i) {
        const std::string path = own + "/doc-" + std::to_string(i) + ".xml";
        PutBytes(path, "");
        fs::create_hard_link(path, own + "/link-" + std::to_string(i) + ".xml");
    }
    check(own);
    if (::geteuid() != 0) {
        std::printf("[ NOTE     ] only the superuser makes a colleague's file: not tried\n");
        return;
    }
    // The user 2's files (660) in a folder of the group 2 (2775), saved by
    // the user 65534, a member of that group.
    const std::string handed = FFolder.Path("colleague"), group = handed + "/group";
    fs::create_directories(group);
    ASSERT_EQ(::chown(group.c_str(), 0, 2), 0);
    ASSERT_EQ(::chmod(group.c_str(), 02775), 0);
    for (size_t i = 0; i < files; ++i) {
        const std::string path = group + "/doc-" + std::to_string(i) + ".xml";
        PutBytes(path, "");
        ASSERT_EQ(::chown(path.c_str(), 2, 2), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
    }
    test::RunAsOtherUser(handed, [] {}, {2});
}

// Texts of different lengths, the longest over several pieces of a save's
// write, each telling which save it is at every byte: a torn file shows.
std::vector<std::string> TurnTexts(int ACount)
{
    std::vector<std::string> texts;
    for (int i = 0; i < ACount; ++i) texts.push_back(std::string(size_t(300000 >> i) + 7, char('a' + i)));
    return texts;
}

// Saves that write over one file take turns, whatever lock another program
// holds on it: three threads at once, again and again, always leave one
// whole text of theirs and nothing beside the file; then two programs and a
// thread at once. Every save saves: none takes another's copy of the old
// bytes for one a crash left.
TEST_F(FileSaving, SavesThatWriteOverOneFileTakeTurns)
{
    const std::string path = FFolder.Path("shared.dat");
    PutBytes(path, "first");
    fs::create_hard_link(path, FFolder.Path("second.dat"));
    const std::vector<std::string> around = {"second.dat", "shared.dat"};
    const std::vector<std::string> texts = TurnTexts(5);
    const auto whole = [&](const std::string& AText) {
        return std::find(texts.begin(), texts.end(), AText) != texts.end();
    };
    const int rounds = test::QuickOrDeep(6, 200), programSaves = test::QuickOrDeep(8, 150);
    std::vector<TLockCase> cases = {{"no lock", TLockKind::SharedFlock}};
    cases.insert(cases.end(), OtherProgramsLocks().begin(), OtherProgramsLocks().end());
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(std::string("another program holding ") + cases[c].Name);
        std::optional<THeldLock> lock;
        if (c > 0) {
            lock.emplace(path, cases[c].Kind, true);
            ASSERT_TRUE(lock->Held());
        }
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::latch start(3);
            std::string messages[3];
            std::vector<std::thread> savers;
            for (int i = 0; i < 3; ++i)
                savers.emplace_back([&, i] {
                    start.arrive_and_wait();
                    messages[i] = test::MessageOf<Exception>([&] { Save(path, texts[size_t(i + round) % 3]); });
                });
            for (std::thread& saver : savers) saver.join();
            for (const std::string& message : messages) EXPECT_EQ(message, "(no exception)");
            const std::string now = SavedBytes(path);
            ASSERT_TRUE(whole(now)) << "a torn text of " << now.size() << " bytes";
            ASSERT_EQ(NamesIn(FFolder.Folder()), around);
        }
        // Two programs (forked before any thread starts) and a thread.
        std::fflush(nullptr);
        std::vector<pid_t> programs;
        for (int p = 0; p < 2; ++p) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int failed = 0;
                for (int i = 0; i < programSaves; ++i) {
                    try {
                        Save(path, texts[size_t(3 + p)]);
                    } catch (...) {
                        ++failed;
                    }
                }
                ::_exit(failed > 100 ? 100 : failed);
            }
            programs.push_back(child);
        }
        for (int i = 0; i < programSaves; ++i)
            EXPECT_EQ(test::MessageOf<Exception>([&] { Save(path, texts[size_t(i) % 3]); }), "(no exception)");
        for (const pid_t child : programs) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "a program's saves refused: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        const std::string now = SavedBytes(path);
        ASSERT_TRUE(whole(now)) << "a torn text of " << now.size() << " bytes";
        ASSERT_EQ(NamesIn(FFolder.Folder()), around);
    }
}

// A save waits for another save of the file as long as that one runs,
// however long it takes: a save in another program stepped by a debugger,
// held a moment at each call that changes a file (longer in all than the
// time given a save that is stopped), and threads of this program saving at
// once behind it; all of them save. A save whose program stays stopped in the
// middle of it (held at one call) refuses the one waiting for it once that
// time is over, naming the file and why, the file untouched; the stopped
// save goes on afterwards and saves.
TEST_F(FileSaving, SavesWaitForAnotherSaveOfTheFileAsLongAsItGoesOn)
{
    const std::string path = FFolder.Path("big.pak"), copy = path + ".before-save~";
    const std::string old(24 << 20, 'o'), slow(24 << 20, 's');
    PutBytes(path, old);
    fs::create_hard_link(path, FFolder.Path("other.pak"));
    const std::vector<std::string> texts = TurnTexts(4);
    const auto whole = [&](const std::string& AText) {
        return AText == slow || std::find(texts.begin(), texts.end(), AText) != texts.end();
    };
    // Held back from the moment it keeps its copy (it holds its turn then).
    {
        std::vector<std::thread> savers;
        std::string messages[4];
        std::chrono::steady_clock::time_point started;
        const int code = test::TraceSave([&] { Save(path, slow); },
                                         [&](long) {
                                             if (savers.empty() && fs::exists(copy)) {
                                                 started = std::chrono::steady_clock::now();
                                                 for (int i = 0; i < 4; ++i)
                                                     savers.emplace_back([&, i] {
                                                         messages[i] = test::MessageOf<Exception>(
                                                             [&] { Save(path, texts[size_t(i)]); });
                                                     });
                                             }
                                             if (!savers.empty())
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(500));
                                             return true;
                                         });
        const auto slowEnded = std::chrono::steady_clock::now();
        for (std::thread& saver : savers) saver.join();
        ASSERT_FALSE(savers.empty()) << "the slow save kept no copy";
        EXPECT_EQ(code, 0) << "the slow save did not save";
        for (const std::string& message : messages) EXPECT_EQ(message, "(no exception)");
        const double held = std::chrono::duration<double>(slowEnded - started).count();
        std::printf("[ NOTE     ] the slow save held its turn %.1f s while the others waited\n", held);
        EXPECT_GT(held, 5.0) << "the slow save did not outlast the time given a save that is stopped";
        EXPECT_TRUE(whole(SavedBytes(path)));
        EXPECT_EQ(NamesIn(FFolder.Folder()), (std::vector<std::string>{"big.pak", "other.pak"}));
    }
    // Stopped with its copy kept: the save waiting is refused.
    PutBytes(path, old);
    std::string message;
    const int code = test::TraceSave([&] { Save(path, slow); },
                                     [&](long) {
                                         if (message.empty() && fs::exists(copy)) {
                                             message = test::MessageOf<Exception>([&] { Save(path, texts[0]); });
                                             EXPECT_EQ(SavedBytes(path), old);
                                         }
                                         return true;
                                     });
    EXPECT_EQ(message, "Cannot write file \"" + path +
                           "\". Another save of it holds its turn and has not run for 5 seconds (a program "
                           "stopped or hung in the middle of it)");
    EXPECT_EQ(code, 0) << "the stopped save did not save once it went on";
    EXPECT_EQ(SavedBytes(path), slow);
    EXPECT_EQ(NamesIn(FFolder.Folder()), (std::vector<std::string>{"big.pak", "other.pak"}));
}

// Whatever a save that did not finish left beside the file (its new file
// under the file's name, or under that name with a number where another
// save held it; the copy of the old bytes, or that copy while it was
// written) goes with the next save that finishes, one that replaces the file
// or one that writes over it in place.
TEST_F(FileSaving, TheNextSaveRemovesWhatEarlierSavesLeftBesideTheFile)
{
    const std::vector<std::string> leftovers = {".saving~", ".saving~1", ".saving~8", ".before-save~",
                                                ".before-save~.part"};
    int number = 0;
    for (const bool linked : {false, true}) {
        for (const std::string& leftover : leftovers) {
            SCOPED_TRACE(std::string(linked ? "written over" : "replaced") + ", left: doc.xml" + leftover);
            const fs::path folder = FFolder.Folder() / ("case-" + std::to_string(++number));
            fs::create_directory(folder);
            const std::string path = (folder / "doc.xml").string();
            PutBytes(path, "old");
            if (linked) fs::create_hard_link(path, folder / "other.xml");
            PutBytes(path + leftover, "left by a save killed on its way");
            ASSERT_EQ(::chmod((path + leftover).c_str(), 0600), 0);
            Save(path, "new");
            EXPECT_EQ(SavedBytes(path), "new");
            EXPECT_EQ(NamesIn(folder), linked ? (std::vector<std::string>{"doc.xml", "other.xml"})
                                              : std::vector<std::string>{"doc.xml"});
        }
    }
}

// A save whose new file's name is held by another save at work names its
// own after it with a number; killed with that name given, it leaves it
// there, and the next save removes it.
TEST_F(FileSaving, ASaveKilledWhileAnotherHoldsTheNewFilesNameLeavesWhatTheNextSaveRemoves)
{
    const std::string path = FFolder.Path("doc.xml"), held = path + ".saving~";
    PutBytes(path, "old");
    // Another save at work holds a lock on its new file.
    PutBytes(held, "the other save's text");
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const std::vector<std::string> around = {"doc.xml", "doc.xml.saving~"};
    const bool left = test::KillSaveWhen([&] { Save(path, "new"); }, [&] { return NamesIn(FFolder.Folder()) != around; });
    ::close(holder);
    ASSERT_TRUE(left) << "no kill left anything beside the file";
    const std::vector<std::string> names = NamesIn(FFolder.Folder());
    EXPECT_EQ(names, (std::vector<std::string>{"doc.xml", "doc.xml.saving~", "doc.xml.saving~1"}));
    // The other save ends: its new file took the file's place.
    ASSERT_EQ(::rename(held.c_str(), path.c_str()), 0);
    Save(path, "newer");
    EXPECT_EQ(SavedBytes(path), "newer");
    EXPECT_EQ(NamesIn(FFolder.Folder()), std::vector<std::string>{"doc.xml"});
}

// A kill during a save by one member of a colleague's file in their group's
// folder (2775; the member's mask keeps new files to themselves) leaves the
// copy of the old bytes in the file's group and mode: the file's owner reads
// it, an outsider does not, another member's save is not stopped by it and
// removes it, and so does the owner's own save.
TEST_F(FileSaving, ACopyACrashLeftOfAColleaguesFileIsTheirsToReadAndAnyMembersToRemove)
{
    constexpr gid_t Group = 100;
    constexpr uid_t Owner = 2, Member = 65534, OtherMember = 65533;
    const auto fileIn = [](const fs::path& AHanded) { return (AHanded.parent_path() / "group" / "doc.xml").string(); };
    if (const std::string handed = test::OtherUserFolder(); !handed.empty()) {
        // Which user this child is, by the folder it was handed.
        const std::string path = fileIn(handed), role = fs::path(handed).filename().string();
        const auto save = [&] { Save(path, std::string(200000, 'n') + " the new text"); };
        if (role == "killed") {
            ::umask(077);
            EXPECT_TRUE(test::KillSaveWhen(save, [&] { return fs::exists(path + ".before-save~"); }));
            return;
        }
        EXPECT_EQ(test::MessageOf<Exception>(save), "(no exception)");
        EXPECT_EQ(SavedBytes(path), std::string(200000, 'n') + " the new text");
        EXPECT_EQ(NamesIn(fs::path(path).parent_path()), std::vector<std::string>{"doc.xml"});
        return;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser makes a colleague's file";
    const std::string group = FFolder.Path("group"), path = group + "/doc.xml", copy = path + ".before-save~";
    ASSERT_EQ(::chmod(FFolder.Folder().c_str(), 0755), 0);
    fs::create_directory(group);
    ASSERT_EQ(::chown(group.c_str(), 0, Group), 0);
    ASSERT_EQ(::chmod(group.c_str(), 02775), 0);
    const std::string old = "the colleague's old text";
    for (const auto& [next, nextUser] : {std::pair{"another member", OtherMember}, std::pair{"the owner", Owner}}) {
        SCOPED_TRACE(std::string("saved next by ") + next);
        PutBytes(path, old);
        ASSERT_EQ(::chown(path.c_str(), Owner, Group), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
        fs::create_directory(FFolder.Path("killed"));
        test::RunAsOtherUser(FFolder.Path("killed"), [] {}, {Group}, Member);
        if (HasFatalFailure() || IsSkipped()) return;
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0) << "no copy was left";
        EXPECT_EQ(SavedBytes(copy), old);
        EXPECT_EQ(st.st_gid, Group);
        EXPECT_EQ(st.st_mode & 07777, mode_t(0660));
        EXPECT_EQ(test::ReadableBy(copy, Owner, Owner, {Group}), std::optional<bool>(true)) << "the owner reads it";
        EXPECT_EQ(test::ReadableBy(copy, OtherMember, OtherMember, {}), std::optional<bool>(false))
            << "an outsider reads it";
        const std::string role = nextUser == Owner ? "owner" : "member";
        fs::create_directory(FFolder.Path(role));
        test::RunAsOtherUser(FFolder.Path(role), [] {}, {Group}, nextUser);
    }
}

// A file written over in place (a second link, a file mounted on it) in a
// folder that takes no new file from the saver saves, with the copy of its
// old bytes in memory alone, as it did before the copy was kept beside it.
TEST_F(FileSaving, AFileWrittenOverInAFolderThatTakesNoNewFileSaves)
{
    const auto check = [](const std::string& AFolder) {
        for (const char* name : {"linked.conf", "mounted.conf"}) {
            SCOPED_TRACE(name);
            const std::string path = AFolder + "/" + name;
            if (!fs::exists(path)) continue;
            const std::vector<std::string> around = NamesIn(AFolder);
            EXPECT_EQ(test::MessageOf<Exception>([&] { Save(path, "new settings"); }), "(no exception)");
            EXPECT_EQ(SavedBytes(path), "new settings");
            EXPECT_EQ(NamesIn(AFolder), around);
        }
    };
    if (const std::string handed = test::OtherUserFolder(); !handed.empty()) {
        check(handed + "/closed");
        return;
    }
    const bool root = ::geteuid() == 0;
    const std::string closed = FFolder.Path("closed"), source = FFolder.Path("source.conf");
    fs::create_directory(closed);
    PutBytes(closed + "/linked.conf", "old settings");
    fs::create_hard_link(closed + "/linked.conf", closed + "/other.conf");
    PutBytes(source, "old settings");
    PutBytes(closed + "/mounted.conf", "");
    bool mounted = root && ::mount(source.c_str(), (closed + "/mounted.conf").c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted) {
        std::printf("[ NOTE     ] a file cannot be mounted here: not tried\n");
        fs::remove(closed + "/mounted.conf");
    }
    if (root) {
        // The saver's files in the superuser's folder.
        for (const std::string& file : {closed + "/linked.conf", source}) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        }
        ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
        test::RunAsOtherUser(FFolder.Folder().string(), [] {});
    } else {
        ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
        check(closed);
        ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
    }
    if (mounted) {
        ::umount2((closed + "/mounted.conf").c_str(), MNT_DETACH);
        EXPECT_EQ(SavedBytes(source), "new settings");
    }
}

// What somebody else put under the name of a file's turn file in the shared
// folder (README: /dev/shm/korvane-save-DEVICE-INODE.lock) is never followed,
// waited on without end, or written: a link to a file of the saver's, a pipe,
// a second link of a file of the saver's. The save saves, the files stay.
TEST_F(FileSaving, WhatIsPutUnderAFilesTurnFileNameIsNeverFollowedNorWritten)
{
    struct stat shared {};
    if (::stat("/dev/shm", &shared) != 0 || shared.st_uid != 0 || (shared.st_mode & 01777) != 01777)
        GTEST_SKIP() << "no shared folder /dev/shm here";
    // The file a planted link leads to: beside it, where a second link can be.
    const std::string path = FFolder.Path("doc.xml"),
                      victim = "/dev/shm/korvane-test-victim-" + std::to_string(::getpid()) + ".txt";
    PutBytes(path, "old");
    fs::create_hard_link(path, FFolder.Path("other.xml"));
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    char name[96];
    std::snprintf(name, sizeof(name), "/dev/shm/korvane-save-%llx-%llx.lock",
                  static_cast<unsigned long long>(file.st_dev), static_cast<unsigned long long>(file.st_ino));
    const std::vector<std::pair<const char*, std::function<int()>>> planted = {
        {"a symbolic link", [&] { return ::symlink(victim.c_str(), name); }},
        {"a pipe", [&] { return ::mkfifo(name, 0666); }},
        {"a second link", [&] { return ::link(victim.c_str(), name); }},
    };
    for (const auto& entry : planted) {
        const std::string what = entry.first;
        SCOPED_TRACE(what);
        PutBytes(victim, "the victim's text");
        ::unlink(name);
        if (entry.second() != 0) {
            std::printf("[ NOTE     ] %s cannot be put in /dev/shm here: %s\n", what.c_str(), std::strerror(errno));
            continue;
        }
        EXPECT_EQ(test::MessageOf<Exception>([&] { Save(path, "new, " + what); }), "(no exception)");
        EXPECT_EQ(SavedBytes(path), "new, " + what);
        EXPECT_EQ(SavedBytes(victim), "the victim's text");
        ::unlink(name);
    }
    ::unlink(victim.c_str());
}

// A process forked while a thread of its parent holds the turn of saves of a
// file (held up here as it makes its copy of the old bytes) saves that file
// once the parent's save is done: it waits for it as for any other
// program's, not for the thread, which is not in it to give the turn back.
TEST_F(FileSaving, AProcessForkedWhileAThreadHoldsATurnSavesTheFile)
{
    const std::string path = FFolder.Path("doc.xml");
    PutBytes(path, "old");
    fs::create_hard_link(path, FFolder.Path("other.xml"));
    // The maker the saves use holds the first save up until it is let go.
    static std::atomic<int> state{0}; // 0 before, 1 held up, 2 let go
    state = 0;
    struct THeldUp {
        TUnnamedFileMaker Before = SetUnnamedFileMaker([](int AFolder, int AFlags, mode_t AMode) {
            int expected = 0;
            if (state.compare_exchange_strong(expected, 1)) state.wait(1);
            return ::openat(AFolder, ".", O_TMPFILE | AFlags | O_CLOEXEC, AMode);
        });
        ~THeldUp() { SetUnnamedFileMaker(Before); }
    } heldUp;
    std::string message;
    std::thread holder([&] { message = test::MessageOf<Exception>([&] { Save(path, "the thread's text"); }); });
    while (state.load() != 1) std::this_thread::yield();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        try {
            Save(path, "the child's text");
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    state = 2;
    state.notify_all();
    holder.join();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's save was refused";
    EXPECT_EQ(message, "(no exception)");
    EXPECT_EQ(SavedBytes(path), "the child's text");
    EXPECT_EQ(NamesIn(FFolder.Folder()), (std::vector<std::string>{"doc.xml", "other.xml"}));
}

// A stand-in for a file system that makes no file without a name (FUSE,
// NFS, vfat): saves name their files from the start, while it lives.
struct TNoUnnamedFiles {
    TUnnamedFileMaker Before = SetUnnamedFileMaker([](int, int, mode_t) {
        errno = EOPNOTSUPP;
        return -1;
    });
    ~TNoUnnamedFiles() { SetUnnamedFileMaker(Before); }
};

// The copy of the old bytes of a file written over in place, made without a
// name or named ".before-save~.part" while it is written, carries exactly
// the file's access from before its first byte: in a folder whose default access list
// grants a user everything, a file of mode 0640 without a list of its own,
// and one whose list grants another user reading. Checked at each system
// call of a save that changes a file (the save killed there), a user the
// file does not allow reading the copy a kill left, and trying to read it
// all through ordinary saves.
TEST_F(FileSaving, TheCopyOfTheOldBytesCarriesExactlyTheFilesAccess)
{
    constexpr uid_t Granted = 65533, Reader = 65532;
    const std::string folder = FFolder.Path("shared"), path = folder + "/doc.xml";
    fs::create_directory(folder);
    const std::string defaults = test::AccessListBytes(7, 5, 0, {{Granted, 7}});
    if (::setxattr(folder.c_str(), "system.posix_acl_default", defaults.data(), defaults.size(), 0) != 0)
        GTEST_SKIP() << "the file system keeps no access lists: " << std::strerror(errno);
    const std::string own = test::AccessListBytes(6, 4, 0, {{Reader, 4}});
    // The access of APath: its mode and its access list ("" for none).
    const auto accessOf = [](const std::string& APath) {
        struct stat st {};
        if (::stat(APath.c_str(), &st) != 0) return std::string("gone");
        std::string list(4096, '\0');
        const ssize_t n = ::getxattr(APath.c_str(), "system.posix_acl_access", list.data(), list.size());
        list.resize(n < 0 ? 0 : size_t(n));
        return std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_uid) + ":" +
               std::to_string(st.st_gid) + " [" + list + "]";
    };
    for (const bool unnamed : {true, false})
        for (const bool withList : {false, true}) {
            SCOPED_TRACE(std::string(unnamed ? "made without a name" : "named while it is written") +
                         (withList ? ", a file with an access list" : ", a file with its mode alone"));
            std::optional<TNoUnnamedFiles> noUnnamed;
            if (!unnamed) noUnnamed.emplace();
            const std::string old = std::string(100000, 'o') + " the old text";
            const auto reset = [&] {
                for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
                PutBytes(path, old);
                ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
                ::removexattr(path.c_str(), "system.posix_acl_access");
                if (withList) {
                    ASSERT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", own.data(), own.size(), 0), 0);
                }
                fs::create_hard_link(path, folder + "/other.xml");
            };
            reset();
            const std::string access = accessOf(path);
            const std::vector<std::string> copies = {path + ".before-save~", path + ".before-save~.part"};
            int seen = 0;
            bool readChecked = false;
            // Where the walk ended, and how: said when no kill left a copy.
            std::string ended;
            {
                // The walk's saves make the same calls from kill to kill.
                const test::TOwnTurnFolder turns;
                for (long stop = 0;; ++stop) {
                    bool left = false;
                    const int code = test::TraceSave([&] { Save(path, "the new text"); },
                                                     [&](long ACall) { return ACall != stop; });
                    ASSERT_GE(code, 0) << "the save cannot be traced";
                    for (const std::string& copy : copies) {
                        if (!fs::exists(copy)) continue;
                        left = true;
                        ++seen;
                        // Named while it is written, it takes the folder's list as it is made, for
                        // a moment: under a mode that gives nobody but its maker anything.
                        struct stat st {};
                        if (::stat(copy.c_str(), &st) == 0 && st.st_size == 0 && (st.st_mode & 077) == 0) continue;
                        EXPECT_EQ(accessOf(copy), access) << copy << " killed at call " << stop;
                        if (!readChecked && SavedBytes(copy) == old) {
                            readChecked = true;
                            EXPECT_NE(test::ReadableBy(copy, Granted, Granted, {}), std::optional<bool>(true))
                                << "the user the folder's list grants reads the copy";
                        }
                    }
                    // Past the copy's making once the file is written (every moment in a deep run).
                    if (code != 128 + SIGKILL || (SavedBytes(path) != old && !test::DeepTestRun())) {
                        ended = "at call " + std::to_string(stop) + ", " +
                                (code == 128 + SIGKILL ? "the file written"
                                                       : "the save ended with " + std::to_string(code));
                        break;
                    }
                    if (left || SavedBytes(path) != old) reset();
                }
            }
            EXPECT_GT(seen, 0) << "no kill left a copy; the walk ended " << ended;
            EXPECT_EQ(test::MessageOf<Exception>([&] { Save(path, "the new text"); }), "(no exception)");
            EXPECT_EQ(SavedBytes(path), "the new text");
            EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"doc.xml", "other.xml"}));
            if (::geteuid() != 0) continue;
            // A reader as the granted user, all through ordinary saves.
            reset();
            const std::string stop = FFolder.Path("stop");
            test::TChildProcess reader("setpriv", {"--reuid=" + std::to_string(Granted),
                                                   "--regid=" + std::to_string(Granted), "--clear-groups", "sh", "-c",
                                                   "n=0; echo started; while [ ! -e \"$1\" ]; do cat \"$2\" "
                                                   ">/dev/null 2>&1 && n=$((n+1)); done; echo read $n",
                                                   "sh", stop, copies[0]});
            ASSERT_TRUE(reader.WaitForOut("started"));
            for (int i = 0; i < 12; ++i) Save(path, i % 2 ? old : std::string(200000, 'n'));
            PutBytes(stop, "");
            ASSERT_TRUE(reader.WaitForExit());
            EXPECT_NE(reader.Out.find("read 0"), std::string::npos) << reader.Out << reader.Err;
            fs::remove(stop);
        }
}

// Many saves of one file at once where no file can be made without a name
// all save, each new file named from the start after the file: with a
// number where other saves hold the name, waiting for one to be let go where
// they hold them all. Where saves under way hold every name and make no
// progress, or files no save made take them all, the save is refused saying
// so, never that the file saved is in the way.
TEST_F(FileSaving, ManySavesOfOneFileAtOnceSaveWhereNoFileIsMadeWithoutAName)
{
    const TNoUnnamedFiles noUnnamed;
    const std::string path = FFolder.Path("a.txt");
    PutBytes(path, "old");
    const std::vector<std::string> texts = TurnTexts(12);
    const int rounds = test::QuickOrDeep(5, 40);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::latch start(12);
        std::string messages[12];
        std::vector<std::thread> savers;
        for (int i = 0; i < 12; ++i)
            savers.emplace_back([&, i] {
                start.arrive_and_wait();
                messages[i] = test::MessageOf<Exception>([&] { Save(path, texts[size_t(i)]); });
            });
        for (std::thread& saver : savers) saver.join();
        for (const std::string& message : messages) EXPECT_EQ(message, "(no exception)");
        const std::string now = SavedBytes(path);
        ASSERT_NE(std::find(texts.begin(), texts.end(), now), texts.end()) << "a torn text";
        ASSERT_EQ(NamesIn(FFolder.Folder()), std::vector<std::string>{"a.txt"});
    }
    const std::string names = "(\"a.txt.saving~\" and that with 1 to 8 after it)";
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held by saves that make no progress" : "taken by folders");
        std::vector<int> holders;
        for (int number = 0; number <= 8; ++number) {
            const std::string name = path + ".saving~" + (number ? std::to_string(number) : "");
            if (!held) {
                fs::create_directory(name);
                continue;
            }
            PutBytes(name, "another save's text");
            holders.push_back(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_GE(holders.back(), 0);
            ASSERT_EQ(::flock(holders.back(), LOCK_EX), 0);
        }
        EXPECT_EQ(test::MessageOf<Exception>([&] { Save(path, "new"); }),
                  "Cannot create file \"" + path + "\". " +
                      (held ? "Other saves of it under way hold every name its new file may take " + names +
                                  " and made no progress for 5 seconds"
                            : "Every name its new file may take " + names + " is taken by a file no save of it made"));
        EXPECT_NE(SavedBytes(path), "new");
        for (const int holder : holders) ::close(holder);
        for (int number = 0; number <= 8; ++number)
            fs::remove_all(path + ".saving~" + (number ? std::to_string(number) : ""));
    }
}

// A file system that reports a name limit past 255 bytes (vfat and exFAT
// report 1530) still takes no name longer: names up to 255 bytes save there,
// replaced or written over, the save's own names cut at 255.
TEST_F(FileSaving, NamesUpTo255BytesSaveWhereTheFileSystemReportsALongerLimit)
{
    struct TReported {
        TNameLimitQuery Before = SetNameLimitQuery([](int) { return 1530L; });
        ~TReported() { SetNameLimitQuery(Before); }
    } reported;
    // Names of two-byte characters, the cut falling inside one or between two.
    std::string wide;
    while (wide.size() < 254) wide += "\xC3\xA9"; // é
    int number = 0;
    for (const std::string& name : {std::string(248, 'f'), std::string(250, 'f'), std::string(254, 'f'),
                                    std::string(255, 'f'), "x" + wide, wide + "x", wide.substr(0, 248) + ".xml"}) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(std::to_string(name.size()) + " bytes, " + (linked ? "written over" : "replaced"));
            const fs::path folder = FFolder.Folder() / ("case-" + std::to_string(++number));
            fs::create_directory(folder);
            const std::string path = (folder / name).string();
            PutBytes(path, "old");
            if (linked) fs::create_hard_link(path, folder / "other");
            for (int round = 0; round < 2; ++round) {
                const std::string text = "round " + std::to_string(round);
                EXPECT_EQ(test::MessageOf<Exception>([&] { Save(path, text); }), "(no exception)");
                EXPECT_EQ(SavedBytes(path), text);
            }
            EXPECT_EQ(NamesIn(folder).size(), linked ? 2u : 1u);
        }
    }
}

} // namespace
} // namespace korvane
