#include "Platform.FileSaving.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Platform.Classes.h"
#include "Platform.FileHandle.h"
#include "Platform.SaveTurns.h"
#include "Platform.Streams.h"
#include "Platform.SysUtils.h"

namespace korvane {

namespace {

// More links in one name than the system itself follows: a loop.
constexpr int MaxSavedLinks = 40;
// The file system of the process tables, whose links (an open file of a
// process, /proc/self) only the kernel can follow: their text names no path.
constexpr long ProcessTablesMagic = 0x9fa0;
// The largest extended attribute list and value a save carries over.
constexpr size_t MaxAttributeBytes = size_t(1) << 20;

std::string SystemReason(int AError) { return std::strerror(AError); }

using THandle = TFileHandle;

// The name through which the kernel reaches what AHandle stands for.
std::string HandleName(int AHandle) { return "/proc/self/fd/" + std::to_string(AHandle); }

[[noreturn]] void CannotCreate(const std::string& AFileName, const std::string& AReason)
{
    throw EFCreateError(Format("Cannot create file \"%s\". %s", AFileName, AReason));
}

// Where a save goes: the entry ALeaf of the folder AFolder (which need not
// exist yet), or, reached through a link only the kernel follows (a
// process's open pipe, /dev/stdout), the thing AObject stands for.
struct TSaveTarget {
    THandle Folder;
    std::string Leaf;
    THandle Object;
};

void PushParts(std::vector<std::string>& AParts, const std::string& APath)
{
    // Kept in reverse: the next part is the last one.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= APath.size()) {
        size_t end = APath.find('/', start);
        if (end == std::string::npos) end = APath.size();
        if (end > start) parts.push_back(APath.substr(start, end - start));
        start = end + 1;
    }
    // A name that ends in "/" stands for a folder.
    if (!APath.empty() && APath.back() == '/') parts.push_back(".");
    AParts.insert(AParts.end(), parts.rbegin(), parts.rend());
}

// Whether the kernel's rules for shared folders refuse AEntry, found in
// AFolder, to this process: in a folder that everybody may write in and only
// owners may delete from (a shared temporary folder), a link is followed, and
// a file or a pipe opened for writing, only for its owner or when it is the
// folder owner's. Held whatever the machine's settings of those rules: a save
// must not be sent onto a file of the saver's by a link somebody else
// planted, nor write its bytes into a file somebody else planted, who could
// read them and change them afterwards.
bool SharedFolderRefuses(const struct stat& AEntry, const struct stat& AFolder)
{
    constexpr mode_t Shared = S_ISVTX | S_IWOTH;
    return (AFolder.st_mode & Shared) == Shared && AEntry.st_uid != ::geteuid() && AEntry.st_uid != AFolder.st_uid;
}

// The file AFileName stands for, each part of its name taken from the folder
// before it, so that what is checked is what is written: symbolic links are
// followed (a link to a file not there yet makes that file), except one that
// the rule for shared folders refuses.
TSaveTarget FindTarget(const std::string& AFileName)
{
    if (AFileName.empty()) CannotCreate(AFileName, SystemReason(ENOENT));
    std::vector<std::string> parts;
    PushParts(parts, AFileName);
    TSaveTarget target;
    target.Folder.Reset(OpenAtRetrying(AT_FDCWD, AFileName[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY));
    if (!target.Folder.Valid()) CannotCreate(AFileName, SystemReason(errno));
    if (parts.empty()) parts.push_back(".");
    int links = 0;
    while (!parts.empty()) {
        const std::string part = std::move(parts.back());
        parts.pop_back();
        const bool last = parts.empty();
        const int folder = target.Folder.Get();
        if (part == "." || part == "..") {
            THandle next(OpenAtRetrying(folder, part.c_str(), O_PATH | O_DIRECTORY));
            if (!next.Valid()) CannotCreate(AFileName, SystemReason(errno));
            if (last) {
                // The name stands for a folder.
                target.Object = std::move(next);
                return target;
            }
            target.Folder = std::move(next);
            continue;
        }
        struct stat st {};
        if (::fstatat(folder, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && last) {
                target.Leaf = part;
                return target;
            }
            CannotCreate(AFileName, SystemReason(errno));
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > MaxSavedLinks) CannotCreate(AFileName, SystemReason(ELOOP));
            struct stat folderStat {};
            if (::fstat(folder, &folderStat) != 0) CannotCreate(AFileName, SystemReason(errno));
            if (SharedFolderRefuses(st, folderStat))
                CannotCreate(AFileName, Format("The link \"%s\" lies in a shared folder and is neither the saver's "
                                               "nor the folder owner's: a save does not follow it",
                                               part));
            struct statfs fsStat {};
            if (::fstatfs(folder, &fsStat) == 0 && long(fsStat.f_type) == ProcessTablesMagic) {
                // Only the kernel knows where it leads.
                THandle next(OpenAtRetrying(folder, part.c_str(), O_PATH));
                if (!next.Valid()) CannotCreate(AFileName, SystemReason(errno));
                struct stat nextStat {};
                if (::fstat(next.Get(), &nextStat) != 0) CannotCreate(AFileName, SystemReason(errno));
                if (S_ISDIR(nextStat.st_mode) && !last) {
                    target.Folder = std::move(next);
                    continue;
                }
                if (!last) CannotCreate(AFileName, SystemReason(ENOTDIR));
                target.Object = std::move(next);
                return target;
            }
            std::vector<char> text(size_t(st.st_size > 0 && st.st_size < PATH_MAX ? st.st_size : PATH_MAX) + 1);
            const ssize_t n = ::readlinkat(folder, part.c_str(), text.data(), text.size());
            if (n < 0) CannotCreate(AFileName, SystemReason(errno));
            if (size_t(n) >= text.size()) CannotCreate(AFileName, SystemReason(ENAMETOOLONG));
            const std::string link(text.data(), size_t(n));
            if (link.empty()) CannotCreate(AFileName, SystemReason(ENOENT));
            if (link[0] == '/') {
                target.Folder.Reset(OpenAtRetrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
                if (!target.Folder.Valid()) CannotCreate(AFileName, SystemReason(errno));
            }
            PushParts(parts, link);
            if (parts.empty()) parts.push_back(".");
            continue;
        }
        if (last) {
            target.Leaf = part;
            return target;
        }
        if (!S_ISDIR(st.st_mode)) CannotCreate(AFileName, SystemReason(ENOTDIR));
        THandle next(OpenAtRetrying(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
        if (!next.Valid()) CannotCreate(AFileName, SystemReason(errno));
        target.Folder = std::move(next);
    }
    return target;
}

// The names a save gives what it makes beside the file ALeaf of AFolder:
// the new file before it takes the file's place, the copy of the old bytes
// kept while the file is written over, and that copy while it is written.
// Each is the file's own name with a suffix, so that whoever finds one a
// crash left knows whose it is (as an editor's "name~"), and the next save
// of the file removes it. A name too long to take the suffixes is cut (where
// a character starts), with a number of the whole name after it, so that
// two long names alike in their start keep apart.
struct TSaveNames {
    std::string Saving, Kept, Part;
    // The new file's name where Saving is another save's at work: Saving
    // with ANumber (from 1) after it.
    std::string OtherSaving(int ANumber) const { return Saving + std::to_string(ANumber); }
};
// How many saves of one file may name their new files at the same time.
constexpr int OtherSavingNames = 8;
constexpr char SavingSuffix[] = ".saving~";
constexpr char KeptSuffix[] = ".before-save~";
constexpr char PartSuffix[] = ".before-save~.part";

// The name limit as the file system of a folder reports it.
long SystemNameLimit(int AFolder)
{
    struct statfs fsStat {};
    return ::fstatfs(AFolder, &fsStat) == 0 ? long(fsStat.f_namelen) : 0;
}

std::atomic<TNameLimitQuery> NameLimitQuery{&SystemNameLimit};

TSaveNames SaveNames(int AFolder, const std::string& ALeaf)
{
    constexpr size_t Longest = sizeof(PartSuffix) - 1;
    std::string stem = ALeaf;
    // Every file system takes names of 255 bytes but a few.
    if (stem.size() + Longest > 200) {
        // No name passes NAME_MAX bytes, whatever a file system reports (vfat
        // and exFAT report 1530: 255 characters of UTF-16 as bytes).
        const long reported = NameLimitQuery.load()(AFolder);
        const size_t nameMax = reported > 0 ? std::min(size_t(reported), size_t(NAME_MAX)) : size_t(NAME_MAX);
        if (stem.size() + Longest > nameMax) {
            // FNV-1a of the whole name.
            uint64_t hash = 0xcbf29ce484222325ull;
            for (const char c : ALeaf) hash = (hash ^ uint8_t(c)) * 0x100000001b3ull;
            char number[24];
            std::snprintf(number, sizeof(number), "~%016llx", static_cast<unsigned long long>(hash));
            size_t keep = nameMax > Longest + 17 + 1 ? nameMax - Longest - 17 : 1;
            while (keep > 1 && (uint8_t(ALeaf[keep]) & 0xC0) == 0x80) --keep;
            stem = ALeaf.substr(0, keep) + number;
        }
    }
    return {stem + SavingSuffix, stem + KeptSuffix, stem + PartSuffix};
}

// Whether the entry AName of AFolder is a file a save of a file of the user
// AOwner made: a regular file of one link, the saver's or the file's
// owner's, or in a folder without the sticky bit anybody's (every member of
// a group folder who saves the file leaves their own, and whoever may write
// in such a folder may remove what is in it anyway); AThere whether there is
// anything under that name. In a sticky folder a file of somebody else's is
// never taken for one.
bool IsSaveFile(int AFolder, const std::string& AName, uid_t AOwner, bool& AThere)
{
    struct stat st {};
    AThere = ::fstatat(AFolder, AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    if (!AThere || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
    if (st.st_uid == ::geteuid() || st.st_uid == AOwner) return true;
    struct stat folder {};
    return ::fstat(AFolder, &folder) == 0 && (folder.st_mode & S_ISVTX) == 0;
}

// How long a save waits on other saves of the same file that make no
// progress (a program stopped or hung in the middle of one): it is refused
// then, saying why. One that goes on is waited for however long it takes.
constexpr int StallSeconds = 5;
using TSaveClock = std::chrono::steady_clock;

using TPause = TSavePause;

// Whether the entry AName of AFolder is still the file AHandle: a file a save
// made under a name and then locked may have been taken, before the lock,
// for one a save that did not finish left, and removed.
bool StillNamed(int AFolder, const char* AName, int AHandle)
{
    struct stat held {}, named {};
    return ::fstat(AHandle, &held) == 0 && ::fstatat(AFolder, AName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Removes the file AName of AFolder that a save which did not finish left
// (a save holds a lock on each file it makes while it runs); true when there
// is none now. AHeld: set when a save at work holds it, or may (one the saver
// may not open to look at its lock). AUnreadableGoes: one
// the saver may not open to look at its lock (a copy of the old bytes that
// has a colleague's file's mode) goes all the same.
bool RemoveLeftFile(int AFolder, const std::string& AName, uid_t AOwner, bool* AHeld = nullptr,
                    bool AUnreadableGoes = false)
{
    bool there = false;
    if (!IsSaveFile(AFolder, AName, AOwner, there)) return !there;
    THandle handle(OpenAtRetrying(AFolder, AName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!handle.Valid()) {
        if (errno == ENOENT) return true;
        if (errno != EACCES) return false;
        // Another member's new file, which may be at work: its lock cannot be seen.
        if (!AUnreadableGoes) {
            if (AHeld) *AHeld = true;
            return false;
        }
    } else if (::flock(handle.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (AHeld && errno == EWOULDBLOCK) *AHeld = true;
        return false;
    } else if (!StillNamed(AFolder, AName.c_str(), handle.Get())) {
        // The file opened was a save's that has since taken its target's
        // place and let its lock go; the name is another save's new file
        // now, held or about to be: removing it by name would take that.
        struct stat named {};
        if (::fstatat(AFolder, AName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return true;
        if (AHeld) *AHeld = true;
        return false;
    }
    return ::unlinkat(AFolder, AName.c_str(), 0) == 0 || errno == ENOENT;
}

// What a file system makes a file without a name with (TUnnamedFileMaker).
int SystemUnnamedFile(int AFolder, int AFlags, mode_t AMode)
{
    return OpenAtRetrying(AFolder, ".", O_TMPFILE | AFlags, AMode);
}

std::atomic<TUnnamedFileMaker> UnnamedFileMaker{&SystemUnnamedFile};

// A file of the save's own beside the target until it has taken the
// target's place: closed and removed when the save goes wrong. It is made
// without a name where the file system can, and named (after the file,
// SaveNames) only once it is whole, so that a save killed while it writes
// leaves nothing; while the save holds it, it holds a lock on it, which
// tells it from one a save that did not finish left.
class TSavingFile {
public:
    TSavingFile(int AFolder, const std::string& AName, uid_t AOwner) : FFolder(AFolder), FTheName(AName), FOwner(AOwner)
    {
    }
    ~TSavingFile()
    {
        FHandle.Reset();
        if (!FName.empty() && !FKept) ::unlinkat(FFolder, FName.c_str(), 0);
    }
    TSavingFile(const TSavingFile&) = delete;
    TSavingFile& operator=(const TSavingFile&) = delete;

    const std::string& Name() const { return FName; }
    int Handle() const { return FHandle.Get(); }
    // errno when the file could not be made; AllNamesHeld() tells when
    // other saves of the file at work held every name it may take.
    int Create(mode_t AMode)
    {
        // A file without a name is named through the process tables.
        static const bool nameable = ::access("/proc/self/fd", X_OK) == 0;
        if (nameable) FHandle.Reset(UnnamedFileMaker.load()(FFolder, O_RDWR, AMode));
        if (FHandle.Valid()) {
            ::flock(FHandle.Get(), LOCK_EX);
            return 0;
        }
        // Named from the start where no file can be made without a name.
        return Claim([&](const char* AName) {
            FHandle.Reset(OpenAtRetrying(FFolder, AName, O_RDWR | O_CREAT | O_EXCL, AMode));
            if (!FHandle.Valid()) return errno;
            ::flock(FHandle.Get(), LOCK_EX);
            if (StillNamed(FFolder, AName, FHandle.Get())) return 0;
            FHandle.Reset();
            return EEXIST;
        });
    }
    // errno when the file, whole now, could not be given a name (one is
    // given once).
    int GiveName()
    {
        if (!FName.empty()) return 0;
        const std::string handle = HandleName(FHandle.Valid() ? FHandle.Get() : FLock.Get());
        return Claim([&](const char* AName) {
            return ::linkat(AT_FDCWD, handle.c_str(), FFolder, AName, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        });
    }
    // Why Create or GiveName failed with EEXIST: the names the new file may
    // take, all held by other saves of the file at work that made no
    // progress for StallSeconds (true), or taken by files no save made.
    bool AllNamesHeld() const { return FAllHeld; }
    // The names the new file may take, for messages.
    std::string NamesSaid() const
    {
        return Format("\"%s\" and that with 1 to %d after it", SaveNames(FFolder, FTheName).Saving,
                      int64_t(OtherSavingNames));
    }
    // errno when closing reported a failure of the writes before. The lock
    // stays until the file is kept or removed.
    int Close()
    {
        FLock.Reset(::fcntl(FHandle.Get(), F_DUPFD_CLOEXEC, 0));
        const int handle = FHandle.Release();
        return handle >= 0 && ::close(handle) != 0 && errno != EINTR ? errno : 0;
    }
    // The file is no longer the save's to remove: it took the target's place,
    // or it holds what a failed save could not put back.
    void Keep()
    {
        FKept = true;
        FLock.Reset();
    }

private:
    // Gives the file its name through AMake (0, or errno): the file's name
    // with ".saving~" after it where that is free or a save that did not
    // finish left it, else that with a number after it; never a name the
    // next save of the file would not know to remove. Where other saves of
    // the file at work hold them all, it waits for one to let go, as long as
    // they go on (a name let go or taken again, a file held growing).
    template <typename F>
    int Claim(F AMake)
    {
        const TSaveNames names = SaveNames(FFolder, FTheName);
        std::vector<long long> seen;
        TSaveClock::time_point last = TSaveClock::now();
        TPause pause;
        for (;;) {
            bool held = false;
            std::vector<long long> holders;
            for (int number = 0; number <= OtherSavingNames; ++number) {
                const std::string name = number == 0 ? names.Saving : names.OtherSaving(number);
                int error = AMake(name.c_str());
                if (error == EEXIST && RemoveLeftFile(FFolder, name, FOwner, &held)) error = AMake(name.c_str());
                if (error == 0) FName = name;
                if (error != EEXIST) return error;
                struct stat st {};
                if (::fstatat(FFolder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    holders.insert(holders.end(), {(long long)st.st_ino, (long long)st.st_size,
                                                   (long long)st.st_blocks, (long long)st.st_mtim.tv_nsec});
            }
            // Taken by files no save at work holds: nothing to wait for.
            if (!held) return EEXIST;
            const TSaveClock::time_point now = TSaveClock::now();
            if (holders != seen) {
                seen = std::move(holders);
                last = now;
            } else if (now - last >= std::chrono::seconds(StallSeconds)) {
                FAllHeld = true;
                return EEXIST;
            }
            pause.Sleep();
        }
    }

    int FFolder;
    std::string FTheName;
    uid_t FOwner;
    std::string FName;
    THandle FHandle, FLock;
    bool FKept = false, FAllHeld = false;
};

// The most a save reads or writes of a file in one call.
constexpr size_t ProgressPiece = size_t(8) << 20;

// 0, or errno of the write that failed; at AOffset when it is not negative.
int WriteAll(int AHandle, const void* AData, size_t ASize, off_t AOffset = -1)
{
    const auto* p = static_cast<const uint8_t*>(AData);
    size_t done = 0;
    while (done < ASize) {
        const size_t piece = std::min(ASize - done, ProgressPiece);
        const ssize_t n = AOffset < 0 ? ::write(AHandle, p + done, piece)
                                      : ::pwrite(AHandle, p + done, piece, AOffset + off_t(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that takes nothing would take nothing again.
        if (n == 0) return EIO;
        done += size_t(n);
    }
    return 0;
}

// 0, or errno: the whole of the file AHandle (ASize bytes) into AOut.
int ReadAll(int AHandle, size_t ASize, std::vector<uint8_t>& AOut)
{
    AOut.resize(ASize);
    size_t done = 0;
    while (done < ASize) {
        const ssize_t n = ::pread(AHandle, AOut.data() + done, std::min(ASize - done, ProgressPiece), off_t(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Shorter than it was a moment ago: changed by somebody else.
        if (n == 0) return EIO;
        done += size_t(n);
    }
    return 0;
}

// What flushes a file to the disk (TFileFlush).
int SystemFileFlush(int AHandle) { return ::fsync(AHandle) == 0 ? 0 : errno; }

std::atomic<TFileFlush> FileFlush{&SystemFileFlush};

// 0, or errno: flushes the file AHandle to the disk.
int FlushFile(int AHandle) { return FileFlush.load()(AHandle); }

// What a file that a save neither replaces nor writes into is, for messages.
const char* KindOfFile(mode_t AMode)
{
    if (S_ISDIR(AMode)) return "a folder";
    if (S_ISSOCK(AMode)) return "a socket";
    if (S_ISBLK(AMode)) return "a block device";
    if (S_ISFIFO(AMode)) return "a pipe";
    if (S_ISCHR(AMode)) return "a character device";
    return "not a regular file";
}

// Files written into as they are: a pipe, a terminal or another character
// device has no folder entry of its own worth replacing, and whoever made it
// meant it to be written to.
bool WrittenInPlace(mode_t AMode) { return S_ISFIFO(AMode) || S_ISCHR(AMode); }

// While held, a write of this thread into a pipe whose reader went away
// fails with EPIPE, and one past the file-size limit with EFBIG, instead of
// ending the process with SIGPIPE or SIGXFSZ; a signal those writes raised
// is taken back, one that was pending before is left.
class TWriteSignalsHeld {
public:
    TWriteSignalsHeld()
    {
        sigemptyset(&FHeld);
        for (const int signal : Signals) sigaddset(&FHeld, signal);
        pthread_sigmask(SIG_BLOCK, &FHeld, &FOld);
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) != 0) sigfillset(&pending);
        for (size_t i = 0; i < std::size(Signals); ++i) FWasPending[i] = sigismember(&pending, Signals[i]) == 1;
    }
    ~TWriteSignalsHeld()
    {
        for (size_t i = 0; i < std::size(Signals); ++i) {
            if (FWasPending[i]) continue;
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, Signals[i]);
            const timespec now{};
            while (sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    TWriteSignalsHeld(const TWriteSignalsHeld&) = delete;
    TWriteSignalsHeld& operator=(const TWriteSignalsHeld&) = delete;

private:
    static constexpr int Signals[] = {SIGPIPE, SIGXFSZ};
    sigset_t FHeld, FOld;
    bool FWasPending[std::size(Signals)] = {};
};

// Writes the bytes into the pipe or device AHandle stands for, as it is.
void WriteIntoDevice(const std::string& AFileName, int AHandle, const void* AData, size_t ASize)
{
    int error = 0;
    {
        TWriteSignalsHeld held;
        error = WriteAll(AHandle, AData, ASize);
    }
    if (error) throw EWriteError(Format("Cannot write file \"%s\". %s", AFileName, SystemReason(error)));
}

// Flushes the folder's entries, so that the rename itself outlasts a crash.
// Some file systems cannot flush a folder; the new file is in place then all
// the same, so nothing is raised.
void FlushFolder(int AFolder)
{
    const int handle = OpenAtRetrying(AFolder, ".", O_RDONLY | O_DIRECTORY);
    if (handle < 0) return;
    ::fsync(handle);
    ::close(handle);
}

// The extended attributes of a file (its access list among them), by name.
using TAttributes = std::vector<std::pair<std::string, std::string>>;

// Those of the file AHandle (opened for reading or writing), or, for a
// handle that only names the file (O_PATH), of the file its name in the
// process tables reaches; false when they cannot be read (a file system
// without them has none).
bool ReadAttributes(int AHandle, bool AOnlyNames, TAttributes& AOut)
{
    const std::string name = HandleName(AHandle);
    const auto list = [&](char* AList, size_t ASize) {
        return AOnlyNames ? ::listxattr(name.c_str(), AList, ASize) : ::flistxattr(AHandle, AList, ASize);
    };
    const auto get = [&](const char* AKey, void* AValue, size_t ASize) {
        return AOnlyNames ? ::getxattr(name.c_str(), AKey, AValue, ASize) : ::fgetxattr(AHandle, AKey, AValue, ASize);
    };
    AOut.clear();
    ssize_t size = list(nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::vector<char> names;
    for (;;) {
        if (size_t(size) > MaxAttributeBytes) return false;
        names.resize(size_t(size) + 1);
        size = list(names.data(), names.size());
        if (size >= 0) break;
        if (errno != ERANGE) return false;
        size = list(nullptr, 0);
        if (size < 0) return false;
    }
    for (size_t at = 0; at < size_t(size);) {
        const std::string key(names.data() + at);
        at += key.size() + 1;
        if (key.empty()) continue;
        ssize_t length = get(key.c_str(), nullptr, 0);
        std::string value;
        for (;;) {
            if (length < 0 || size_t(length) > MaxAttributeBytes) return false;
            value.resize(size_t(length));
            length = get(key.c_str(), value.data(), value.size());
            if (length >= 0) {
                value.resize(size_t(length));
                break;
            }
            if (errno != ERANGE) return false;
            length = get(key.c_str(), nullptr, 0);
        }
        AOut.emplace_back(key, std::move(value));
    }
    std::sort(AOut.begin(), AOut.end());
    return true;
}

// Gives the new file AHandle what the old file (AOld, with the attributes
// AOldAttributes) carries besides its bytes: owner, group, mode, access
// list and the other extended attributes. False when the new file does not
// carry all of it afterwards (the process may not give a file away, the
// file system keeps an attribute of its own).
bool CarryOver(int AHandle, const struct stat& AOld, const TAttributes& AOldAttributes)
{
    // The owner and group first: changing them clears the set-id bits and
    // the capabilities that the mode and the attributes then put back.
    struct stat made {};
    if (::fstat(AHandle, &made) != 0) return false;
    if (made.st_uid != AOld.st_uid && ::fchown(AHandle, AOld.st_uid, gid_t(-1)) != 0) return false;
    if (made.st_gid != AOld.st_gid && ::fchown(AHandle, uid_t(-1), AOld.st_gid) != 0) return false;
    // The mode exactly, whatever the process's mask took away at creation;
    // with an access list its group bits are the list's mask, which the
    // list put back below holds as well.
    if (::fchmod(AHandle, AOld.st_mode & 07777) != 0) return false;
    TAttributes madeAttributes;
    if (!ReadAttributes(AHandle, false, madeAttributes)) return false;
    // What the new file got of its own (an access list from its folder's
    // default list) and the old one lacks goes.
    for (const auto& attribute : madeAttributes) {
        const std::string& key = attribute.first;
        if (std::none_of(AOldAttributes.begin(), AOldAttributes.end(), [&](const auto& A) { return A.first == key; }) &&
            ::fremovexattr(AHandle, key.c_str()) != 0)
            return false;
    }
    for (const auto& [key, value] : AOldAttributes)
        if (::fsetxattr(AHandle, key.c_str(), value.data(), value.size(), 0) != 0) return false;
    // What holds now is what the old file carried, or the new file will not do.
    struct stat now {};
    if (::fstat(AHandle, &now) != 0 || now.st_uid != AOld.st_uid || now.st_gid != AOld.st_gid ||
        (now.st_mode & 07777) != (AOld.st_mode & 07777))
        return false;
    TAttributes nowAttributes;
    return ReadAttributes(AHandle, false, nowAttributes) && nowAttributes == AOldAttributes;
}

// Whether the entry ALeaf of AFolder is where something is mounted (a bind
// mount of a single file): renaming onto it cannot replace it.
bool MountedOn(int AFolder, const std::string& ALeaf)
{
    struct statx entry {}, folder {};
    if (::statx(AFolder, ALeaf.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &entry) != 0) return false;
    if ((entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return true;
    if (::statx(AFolder, "", AT_EMPTY_PATH, STATX_MNT_ID, &folder) != 0) return false;
    return (entry.stx_mask & folder.stx_mask & STATX_MNT_ID) && entry.stx_mnt_id != folder.stx_mnt_id;
}

// Removes the files an earlier save of the file ALeaf (of the user AOwner)
// that did not finish left beside it, once the file holds a whole text again.
void RemoveLeftFiles(int AFolder, const std::string& ALeaf, uid_t AOwner)
{
    const TSaveNames names = SaveNames(AFolder, ALeaf);
    for (const std::string* name : {&names.Kept, &names.Part}) RemoveLeftFile(AFolder, *name, AOwner, nullptr, true);
    RemoveLeftFile(AFolder, names.Saving, AOwner);
    for (int number = 1; number <= OtherSavingNames; ++number)
        RemoveLeftFile(AFolder, names.OtherSaving(number), AOwner);
}

// The copy of a file's old bytes kept beside it while it is written over:
// made whole before it takes its name, and removed when the save finishes
// (a copy an earlier save that did not finish left is kept until then
// instead of a new one: its bytes are whole, the file's may not be). It is
// shared as the file is, so that whoever a crash leaves it for may read it.
class TKeptCopy {
public:
    // AFile: the file written over (AHandle, open for reading), as it is now.
    TKeptCopy(const std::string& AFileName, int AFolder, const std::string& ALeaf, int AHandle,
              const struct stat& AFile)
        : FFileName(AFileName), FFolder(AFolder), FHandle(AHandle), FFile(AFile)
    {
        const TSaveNames names = SaveNames(AFolder, ALeaf);
        FName = names.Kept;
        FPart = names.Part;
    }
    ~TKeptCopy()
    {
        if (FMade && !FKeep) ::unlinkat(FFolder, FName.c_str(), 0);
    }
    TKeptCopy(const TKeptCopy&) = delete;
    TKeptCopy& operator=(const TKeptCopy&) = delete;

    const std::string& Name() const { return FName; }
    // Keeps AOld under the copy's name, flushed to the disk with the
    // folder's entry, before the file is touched; raises when it cannot,
    // unless AOptional (a file the process holds open already, whose folder
    // it may not write in) or the folder takes no new file (a file mounted
    // into a folder of somebody else's, a second link in a folder the saver
    // may not write in, a read-only file system): written over as before
    // then, with the copy in memory.
    void Make(const std::vector<uint8_t>& AOld, bool AOptional)
    {
        bool there = false;
        if (IsSaveFile(FFolder, FName, FFile.st_uid, there)) {
            FLeft = true;
        } else if (there) {
            if (AOptional) return;
            Refuse(Format("\"%s\" is in the way of the copy of its old bytes that is kept beside it while it is "
                          "written over",
                          FName));
        } else {
            if (const int error = Write(AOld)) {
                if (AOptional || error == EACCES || error == EPERM || error == EROFS) return;
                Refuse(Format("Its old bytes cannot be kept beside it: %s", SystemReason(error)));
            }
            FMade = true;
        }
        FlushFolder(FFolder);
    }
    // The file holds the whole new text: the copy this save made goes while
    // it still holds it (a process forked meanwhile may hold its lock too);
    // one an earlier save left goes with the rest of what those left
    // (RemoveLeftFiles).
    void Finished()
    {
        if (FMade && FCopy.Valid() && StillNamed(FFolder, FName.c_str(), FCopy.Get()))
            ::unlinkat(FFolder, FName.c_str(), 0);
        FMade = false;
        FCopy.Reset();
    }
    // The file could not be put back: the copy stays, holding its bytes.
    void Keep() { FKeep = true; }

private:
    [[noreturn]] void Refuse(const std::string& AReason) const
    {
        throw EWriteError(Format("Cannot write file \"%s\". %s", FFileName, AReason));
    }
    // Gives the copy ACopy (the saver's, 0600, as made, with whatever access
    // list it took from its folder's default list) exactly the file's
    // access, before any byte of it is written: the file's owner where the
    // process may give a file away, its group where the saver is a member,
    // and its access list where it has one, or its mode alone (the list the
    // folder gave goes: a mode set over a list sets its mask, which would
    // open the list's entries). The group's bits only with the group. What
    // cannot be set leaves the copy the saver's alone.
    void GiveTheFilesAccess(int ACopy) const
    {
        if (::fchown(ACopy, FFile.st_uid, FFile.st_gid) != 0) ::fchown(ACopy, uid_t(-1), FFile.st_gid);
        constexpr char AccessList[] = "system.posix_acl_access";
        struct stat made {};
        if (::fstat(ACopy, &made) != 0) return;
        const bool group = made.st_gid == FFile.st_gid;
        std::string list(1024, '\0');
        ssize_t length = ::fgetxattr(FHandle, AccessList, list.data(), list.size());
        if (length < 0 && errno == ERANGE) {
            length = ::fgetxattr(FHandle, AccessList, nullptr, 0);
            if (length >= 0 && size_t(length) <= MaxAttributeBytes) {
                list.resize(size_t(length));
                length = ::fgetxattr(FHandle, AccessList, list.data(), list.size());
            } else length = -1;
        }
        if (length >= 0 && group && ::fsetxattr(ACopy, AccessList, list.data(), size_t(length), 0) == 0) return;
        // The mode alone: without a list, the mode's group bits are the group's.
        if (::fremovexattr(ACopy, AccessList) != 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP)
            return;
        ::fchmod(ACopy, length >= 0 ? 0600 : FFile.st_mode & (group ? 0777 : 0707));
    }
    // 0, or errno: writes the copy without a name, flushes it, then names it.
    // The save holds a lock on it while it runs, which tells it from one a
    // save that did not finish left.
    int Write(const std::vector<uint8_t>& AOld)
    {
        THandle handle(UnnamedFileMaker.load()(FFolder, O_RDWR, 0600));
        if (handle.Valid()) {
            ::flock(handle.Get(), LOCK_EX);
            GiveTheFilesAccess(handle.Get());
            int error = WriteAll(handle.Get(), AOld.data(), AOld.size());
            if (!error) error = FlushFile(handle.Get());
            if (error) return error;
            if (::linkat(AT_FDCWD, HandleName(handle.Get()).c_str(), FFolder, FName.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                FCopy = std::move(handle);
                return 0;
            }
            if (errno == EEXIST || errno == ENOSPC || errno == EDQUOT) return errno;
            // No process tables to name it through: as below.
        }
        // Under a name of its own first, which one that did not finish left
        // goes.
        bool there = false;
        if (!RemoveLeftFile(FFolder, FPart, FFile.st_uid, nullptr, true)) {
            IsSaveFile(FFolder, FPart, FFile.st_uid, there);
            if (there) return EEXIST;
        }
        handle.Reset(OpenAtRetrying(FFolder, FPart.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
        if (!handle.Valid()) return errno;
        ::flock(handle.Get(), LOCK_EX);
        if (!StillNamed(FFolder, FPart.c_str(), handle.Get())) return EEXIST;
        GiveTheFilesAccess(handle.Get());
        int error = WriteAll(handle.Get(), AOld.data(), AOld.size());
        if (!error) error = FlushFile(handle.Get());
        if (!error && ::renameat(FFolder, FPart.c_str(), FFolder, FName.c_str()) != 0) error = errno;
        if (error) ::unlinkat(FFolder, FPart.c_str(), 0);
        else FCopy = std::move(handle);
        return error;
    }

    std::string FFileName;
    int FFolder;
    int FHandle;
    struct stat FFile;
    std::string FName, FPart;
    // The copy made, held (its lock) until the save finishes.
    THandle FCopy;
    bool FMade = false, FLeft = false, FKeep = false;
};

// Writes the bytes over the regular file AHandle (opened for reading and
// writing) where replacing it would lose what it carries (its other links,
// a mount on it, an attribute the process cannot set again). A copy of the
// old bytes is kept first, in memory and beside the file (ALeaf of AFolder,
// when it is known): a write that fails puts the old bytes back, and a crash
// in the middle of it leaves them whole in the copy. Saves of one file take
// turns (TSaveTurn); the one that finishes removes what earlier ones left.
void WriteOver(const std::string& AFileName, int AFolder, const std::string& ALeaf, int AHandle, const void* AData,
               size_t ASize, bool ACopyOptional = false)
{
    struct stat st {};
    if (::fstat(AHandle, &st) != 0)
        throw EFOpenError(Format("Cannot open file \"%s\". %s", AFileName, SystemReason(errno)));
    const TSaveTurn turn(AFileName, AHandle);
    if (::fstat(AHandle, &st) != 0)
        throw EFOpenError(Format("Cannot open file \"%s\". %s", AFileName, SystemReason(errno)));
    std::vector<uint8_t> old;
    if (const int error = ReadAll(AHandle, size_t(st.st_size), old))
        throw EFOpenError(Format("Cannot open file \"%s\". Its bytes cannot be kept before it is written over: %s",
                                 AFileName, SystemReason(error)));
    // The copy's write may pass the file-size limit too.
    TWriteSignalsHeld held;
    std::optional<TKeptCopy> copy;
    if (AFolder >= 0) {
        copy.emplace(AFileName, AFolder, ALeaf, AHandle, st);
        copy->Make(old, ACopyOptional);
    }
    int error = WriteAll(AHandle, AData, ASize, 0);
    if (!error && ::ftruncate(AHandle, off_t(ASize)) != 0) error = errno;
    if (!error) error = FlushFile(AHandle);
    if (!error) {
        if (copy) {
            copy->Finished();
            RemoveLeftFiles(AFolder, ALeaf, st.st_uid);
        }
        return;
    }
    const bool restored = WriteAll(AHandle, old.data(), old.size(), 0) == 0 &&
                          ::ftruncate(AHandle, off_t(old.size())) == 0 && ::fsync(AHandle) == 0;
    if (!restored && copy) {
        copy->Keep();
        throw EWriteError(Format("Cannot write file \"%s\". %s; its old bytes are kept in \"%s\"", AFileName,
                                 SystemReason(error), copy->Name()));
    }
    throw EWriteError(Format("Cannot write file \"%s\". %s", AFileName, SystemReason(error)));
}

// Opens what a save writes into as it is, checking that what was opened is
// what was looked at: a regular file put there since would be written over
// without the care a regular file gets.
THandle OpenInPlace(const std::string& AFileName, int AFolder, const char* AName, int AFlags, bool ARegular)
{
    THandle handle(OpenAtRetrying(AFolder, AName, AFlags | O_NOCTTY));
    if (!handle.Valid()) throw EFOpenError(Format("Cannot open file \"%s\". %s", AFileName, SystemReason(errno)));
    struct stat st {};
    if (::fstat(handle.Get(), &st) != 0 || (ARegular ? !S_ISREG(st.st_mode) : !WrittenInPlace(st.st_mode)))
        throw EFCreateError(Format("Cannot replace file \"%s\". It changed while it was saved", AFileName));
    return handle;
}

// The folder of the regular file AHandle (opened through a link only the
// kernel follows, such as /dev/stdout), and its name there in ALeaf, where
// the kernel's name of it still leads to it; no handle otherwise.
THandle FolderOfOpenFile(int AHandle, std::string& ALeaf)
{
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t n = ::readlink(HandleName(AHandle).c_str(), text.data(), text.size());
    if (n <= 0 || size_t(n) >= text.size() || text[0] != '/') return THandle();
    const std::string path(text.data(), size_t(n));
    const size_t slash = path.rfind('/');
    ALeaf = path.substr(slash + 1);
    if (ALeaf.empty() || ALeaf == "." || ALeaf == "..") return THandle();
    THandle folder(OpenAtRetrying(AT_FDCWD, slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY));
    struct stat file {}, entry {};
    if (!folder.Valid() || ::fstat(AHandle, &file) != 0 ||
        ::fstatat(folder.Get(), ALeaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_dev != file.st_dev ||
        entry.st_ino != file.st_ino)
        return THandle();
    return folder;
}

[[noreturn]] void RefuseKind(const std::string& AFileName, mode_t AMode)
{
    throw EFCreateError(Format("Cannot replace file \"%s\". It is %s, which a save does not replace", AFileName,
                               KindOfFile(AMode)));
}

} // namespace

void SaveFileReplacing(const std::string& AFileName, const void* AData, size_t ASize)
{
    TSaveTarget target = FindTarget(AFileName);
    if (target.Object.Valid()) {
        // Reached through a link only the kernel follows: written into as
        // it is, through the kernel's name of it.
        struct stat st {};
        if (::fstat(target.Object.Get(), &st) != 0)
            throw EFOpenError(Format("Cannot open file \"%s\". %s", AFileName, SystemReason(errno)));
        const std::string name = HandleName(target.Object.Get());
        if (WrittenInPlace(st.st_mode)) {
            const THandle handle = OpenInPlace(AFileName, AT_FDCWD, name.c_str(), O_WRONLY, false);
            WriteIntoDevice(AFileName, handle.Get(), AData, ASize);
            return;
        }
        if (!S_ISREG(st.st_mode)) RefuseKind(AFileName, st.st_mode);
        const THandle handle = OpenInPlace(AFileName, AT_FDCWD, name.c_str(), O_RDWR, true);
        std::string leaf;
        const THandle folder = FolderOfOpenFile(handle.Get(), leaf);
        WriteOver(AFileName, folder.Valid() ? folder.Get() : -1, leaf, handle.Get(), AData, ASize, true);
        return;
    }
    const int folder = target.Folder.Get();
    const char* leaf = target.Leaf.c_str();
    struct stat old {};
    const bool exists = ::fstatat(folder, leaf, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && (S_ISREG(old.st_mode) || S_ISFIFO(old.st_mode))) {
        struct stat folderStat {};
        if (::fstat(folder, &folderStat) != 0) CannotCreate(AFileName, SystemReason(errno));
        if (SharedFolderRefuses(old, folderStat))
            throw EFCreateError(Format("Cannot replace file \"%s\". It lies in a shared folder and is neither the "
                                       "saver's nor the folder owner's: a save does not write into it",
                                       AFileName));
    }
    if (exists && WrittenInPlace(old.st_mode)) {
        const THandle handle = OpenInPlace(AFileName, folder, leaf, O_WRONLY | O_NOFOLLOW, false);
        WriteIntoDevice(AFileName, handle.Get(), AData, ASize);
        return;
    }
    if (exists && !S_ISREG(old.st_mode)) RefuseKind(AFileName, old.st_mode);

    // What the old file carries, read through a handle of it, so that its
    // status and its attributes are of the same file.
    THandle oldHandle;
    TAttributes attributes;
    bool replace = true;
    if (exists) {
        // Opened for reading where the process may (a handle that only
        // names it otherwise): nothing is read of it.
        bool onlyNames = false;
        oldHandle.Reset(OpenAtRetrying(folder, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (!oldHandle.Valid() && errno == EACCES) {
            onlyNames = true;
            oldHandle.Reset(OpenAtRetrying(folder, leaf, O_PATH | O_NOFOLLOW));
        }
        if (!oldHandle.Valid() || ::fstat(oldHandle.Get(), &old) != 0 || !S_ISREG(old.st_mode))
            throw EFCreateError(Format("Cannot replace file \"%s\". It changed while it was saved", AFileName));
        replace = old.st_nlink <= 1 && !MountedOn(folder, target.Leaf) &&
                  ReadAttributes(oldHandle.Get(), onlyNames, attributes);
        oldHandle.Reset();
    }
    if (replace) {
        TSavingFile file(folder, target.Leaf, exists ? old.st_uid : ::geteuid());
        // Why the new file could not be made or named: where its names are
        // all taken, by what, never the file saved.
        const auto cannotName = [&](int AError) {
            if (AError != EEXIST) CannotCreate(AFileName, SystemReason(AError));
            if (file.AllNamesHeld())
                CannotCreate(AFileName, Format("Other saves of it under way hold every name its new file may take "
                                               "(%s) and made no progress for %d seconds",
                                               file.NamesSaid(), int64_t(StallSeconds)));
            CannotCreate(AFileName, Format("Every name its new file may take (%s) is taken by a file no save of it "
                                           "made",
                                           file.NamesSaid()));
        };
        // Private until it carries what the old file carried.
        if (const int error = file.Create(exists ? 0600 : 0666)) cannotName(error);
        int error = 0;
        {
            TWriteSignalsHeld held;
            error = WriteAll(file.Handle(), AData, ASize);
        }
        if (error) throw EWriteError(Format("Cannot write file \"%s\". %s", AFileName, SystemReason(error)));
        // After the bytes: a write clears set-id bits and capabilities.
        if (!exists || CarryOver(file.Handle(), old, attributes)) {
            error = FlushFile(file.Handle());
            if (!error) error = file.Close();
            if (error) throw EWriteError(Format("Cannot write file \"%s\". %s", AFileName, SystemReason(error)));
            if (const int nameError = file.GiveName()) cannotName(nameError);
            if (::renameat(folder, file.Name().c_str(), folder, leaf) == 0) {
                file.Keep();
                RemoveLeftFiles(folder, target.Leaf, exists ? old.st_uid : ::geteuid());
                FlushFolder(folder);
                return;
            }
            // Something mounted on it that the look before missed is written over.
            if (!exists || errno != EBUSY)
                throw EFCreateError(Format("Cannot replace file \"%s\". %s", AFileName, SystemReason(errno)));
        }
    }
    const THandle handle = OpenInPlace(AFileName, folder, leaf, O_RDWR | O_NOFOLLOW, true);
    WriteOver(AFileName, folder, target.Leaf, handle.Get(), AData, ASize);
}

void RemoveSavedFile(const std::string& AFileName)
{
    TSaveTarget target = FindTarget(AFileName);
    if (target.Object.Valid()) return;
    struct stat st {};
    if (::fstatat(target.Folder.Get(), target.Leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return;
    if (::unlinkat(target.Folder.Get(), target.Leaf.c_str(), 0) != 0 && errno != ENOENT)
        throw EWriteError(Format("Cannot remove file \"%s\". %s", AFileName, SystemReason(errno)));
    FlushFolder(target.Folder.Get());
}

TNameLimitQuery SetNameLimitQuery(TNameLimitQuery AQuery)
{
    return NameLimitQuery.exchange(AQuery ? AQuery : &SystemNameLimit);
}

TUnnamedFileMaker SetUnnamedFileMaker(TUnnamedFileMaker AMaker)
{
    return UnnamedFileMaker.exchange(AMaker ? AMaker : &SystemUnnamedFile);
}

TFileFlush SetFileFlush(TFileFlush AFlush) { return FileFlush.exchange(AFlush ? AFlush : &SystemFileFlush); }

void SaveFileReplacing(const std::string& AFileName, const std::function<void(TStream*)>& AWrite)
{
    TOwned<TMemoryStream> text(new TMemoryStream());
    AWrite(text.get());
    SaveFileReplacing(AFileName, text->Memory(), size_t(text->Size()));
}

} // namespace korvane
