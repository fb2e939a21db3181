#include "Platform.SaveTurns.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "Platform.Classes.h"
#include "Platform.FileHandle.h"
#include "Platform.Streams.h"
#include "Platform.SysUtils.h"

namespace korvane {

namespace {

using TTurnClock = std::chrono::steady_clock;

// The byte of a file its turn is taken on, with a write lock (which only a
// handle open for writing can take: no reader's lock is a save's turn): far
// past the end of any file, so that of another program's locks only one that
// reaches it (of the whole file, or from some byte to the end) covers it.
constexpr off_t TurnByte = off_t(1) << 62;
// The holder of a turn shows itself by write locks of two more bytes, of its
// own open file (which no other handle's close lets go): IdentityBase + its
// process's id times ThreadIds + its thread's id (ids are below 2^22), and
// SpaceBase + the number of its pid namespace (the ids mean something only
// to a save in the same one). On the file saved only a writer of it can take
// them; on a turn file anybody can, so there they count only where the file
// saved or the system's list of locks bears them out.
constexpr off_t IdentityBase = TurnByte + 1;
constexpr off_t ThreadIds = off_t(1) << 22;
constexpr off_t IdentitySpan = ThreadIds * ThreadIds;
constexpr off_t SpaceBase = IdentityBase + IdentitySpan;
constexpr off_t SpaceSpan = off_t(1) << 32;
// How long a save waits on a turn file whose holder it cannot bear out as a
// save before it passes it by: a save holds a turn file alone only for the
// moment between taking it and the lock of the file.
constexpr std::chrono::milliseconds UnprovenTurnFileWait{500};
// How long at most the flock of a file passing from program to program
// (none of them borne out as a save) counts as saves that go on.
constexpr int FlockPassingSeconds = 60;
// The shared folders where saves meet when none are set.
const char* const SystemTurnFolders[] = {"/dev/shm", "/run/lock", "/tmp"};
// How often at most a process looks for turn files that killed saves left.
constexpr std::chrono::seconds SweepEvery{60};

std::string TurnReason(int AError) { return std::strerror(AError); }

using TTurnHandle = TFileHandle;

pid_t ThisThread() { return ::gettid(); }

// Whether the thread AThread of this process is there (asked of the system,
// not of /proc, which may be missing).
bool OwnThreadThere(pid_t AThread)
{
    return ::syscall(SYS_tgkill, ::getpid(), AThread, 0) == 0 || errno == EPERM;
}

// The whole of a small file of the system's (under /proc); false where it
// cannot be read.
bool ReadSystemFile(const char* APath, std::string& AText)
{
    TFileHandle handle(OpenAtRetrying(AT_FDCWD, APath, O_RDONLY));
    if (!handle.Valid()) return false;
    AText.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(handle.Get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        AText.append(buffer, size_t(n));
    }
}

// 0, or errno: ACommand (F_OFD_SETLK) with AType on the byte AAt.
int LockByte(int AHandle, int ACommand, short AType, off_t AAt)
{
    struct flock lock {};
    lock.l_type = AType;
    lock.l_whence = SEEK_SET;
    lock.l_start = AAt;
    lock.l_len = 1;
    int result;
    do {
        result = ::fcntl(AHandle, ACommand, &lock);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// Whether the entry AName of AFolder is still the file AHandle.
bool StillTheEntry(int AFolder, const char* AName, int AHandle)
{
    struct stat held {}, named {};
    return ::fstat(AHandle, &held) == 0 && ::fstatat(AFolder, AName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(held, named);
}

// The process's turns among its threads, by file (device and inode): whether
// a thread holds it and which, and how many hold it or wait for it; and the
// handles of the locks it holds among programs, which a process forked from
// it closes (a lock of an open file would stay with the copy of the handle).
struct TThreadTurn {
    bool Held = false;
    pid_t Holder = 0;
    int Users = 0;
};
struct TProcessTurns {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::map<std::pair<dev_t, ino_t>, TThreadTurn> Entries;
    std::vector<int> LockHandles;
    TTurnClock::time_point LastSweep{};
    bool Swept = false;
    // The number of the process's pid namespace where /proc shows this
    // process's own (0 where it shows none, or another namespace's), once
    // looked at.
    bool SpaceKnown = false;
    off_t Space = 0;
};

// Never freed: a save may run while the program's statics go. A process
// forked while a thread of its parent held a turn starts with turns of its
// own (that thread is not there to give it back).
std::atomic<TProcessTurns*> ProcessTurnsOf{nullptr};

TProcessTurns& ProcessTurns()
{
    static const bool made = [] {
        ProcessTurnsOf.store(new TProcessTurns);
        ::pthread_atfork([] { ProcessTurnsOf.load()->Mutex.lock(); }, [] { ProcessTurnsOf.load()->Mutex.unlock(); },
                         [] {
                             for (const int handle : ProcessTurnsOf.load()->LockHandles) ::close(handle);
                             ProcessTurnsOf.store(new TProcessTurns);
                         });
        return true;
    }();
    (void)made;
    return *ProcessTurnsOf.load();
}

// The byte whose lock shows the thread AThread of this process.
off_t IdentityAt(pid_t AThread) { return IdentityBase + off_t(::getpid()) * ThreadIds + off_t(AThread); }

// The number of this process's pid namespace, where /proc is this
// namespace's (its "self" is this process); 0 where not: then the ids /proc
// shows are not this process's to judge.
off_t OwnSpaceLocked(TProcessTurns& ATurns)
{
    if (!ATurns.SpaceKnown) {
        ATurns.SpaceKnown = true;
        char self[32] = {};
        struct stat space {};
        if (::readlink("/proc/self", self, sizeof(self) - 1) > 0 && std::atoll(self) == ::getpid() &&
            ::stat("/proc/self/ns/pid", &space) == 0)
            ATurns.Space = off_t(space.st_ino % SpaceSpan);
    }
    return ATurns.Space;
}

off_t OwnSpace()
{
    TProcessTurns& turns = ProcessTurns();
    const std::lock_guard lock(turns.Mutex);
    return OwnSpaceLocked(turns);
}

// Keeps AHandle, whose lock of the turn the process holds now (a process
// forked from this one closes it), and shows the thread AThread as its
// holder (not where negative).
void KeepLockHandle(int AHandle, pid_t AThread)
{
    TProcessTurns& turns = ProcessTurns();
    const std::lock_guard lock(turns.Mutex);
    turns.LockHandles.push_back(AHandle);
    if (AThread < 0) return;
    LockByte(AHandle, F_OFD_SETLK, F_WRLCK, IdentityAt(AThread));
    if (const off_t space = OwnSpaceLocked(turns)) LockByte(AHandle, F_OFD_SETLK, F_WRLCK, SpaceBase + space);
}

// Lets go of what KeepLockHandle showed on AHandle (of its locks past the
// turn's byte, which are those alone).
void UnshowHolder(int AHandle)
{
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = IdentityBase;
    lock.l_len = SpaceBase + SpaceSpan - IdentityBase;
    ::fcntl(AHandle, F_OFD_SETLK, &lock);
}

void DropLockHandle(int AHandle)
{
    TProcessTurns& turns = ProcessTurns();
    const std::lock_guard lock(turns.Mutex);
    auto& handles = turns.LockHandles;
    handles.erase(std::remove(handles.begin(), handles.end(), AHandle), handles.end());
}

std::mutex FoldersMutex;
std::vector<std::string> SetFolders;
std::atomic<bool> FilesTakeNoLock{false};

std::vector<std::string> TurnFolderList()
{
    {
        const std::lock_guard lock(FoldersMutex);
        if (!SetFolders.empty()) return SetFolders;
    }
    return {std::begin(SystemTurnFolders), std::end(SystemTurnFolders)};
}

// A thread (of a process) that holds a turn, as the system shows it.
using TThreadId = std::pair<pid_t, pid_t>;
struct TThreadSeen {
    TThreadId Id;
    char State = 0;
    unsigned long long Switches = 0;
    bool operator==(const TThreadSeen&) const = default;
};

// The state of the thread AId and how often it was switched to or from;
// false where it is not there or cannot be seen (no /proc, or one of another
// pid namespace's, where the ids name other threads).
bool LookAtThread(const TThreadId& AId, TThreadSeen& AOut)
{
    if (OwnSpace() == 0) return false;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/task/%d/status", int(AId.first), int(AId.second));
    std::string text;
    if (!ReadSystemFile(path, text)) return false;
    AOut = TThreadSeen{AId};
    bool stated = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("State:", 0) == 0) {
            const size_t at = line.find_first_not_of(" \t", 6);
            if (at != std::string::npos) {
                AOut.State = line[at];
                stated = true;
            }
        } else if (line.find("ctxt_switches:") != std::string::npos) {
            AOut.Switches += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
    }
    return stated;
}

// Whether the system runs the thread it shows in this state: not stopped by
// a signal or a debugger, not ended.
bool Runs(char AState) { return AState != 0 && std::strchr("TtZX", AState) == nullptr; }

// Watches the saves ahead of one that waits: stalled once none of them has
// been seen to run (or to have run since the look before) for
// TurnStallSeconds. How fast they write does not count. A thread of this
// process that /proc does not show runs while it is there: a stop of the
// process would stop the one looking too.
class TRunWatch {
public:
    void Look(const std::vector<TThreadId>& AHolders)
    {
        std::vector<TThreadSeen> seen;
        bool runs = false;
        for (const TThreadId& holder : AHolders) {
            TThreadSeen thread;
            if (!LookAtThread(holder, thread)) {
                if (holder.first != ::getpid() || !OwnThreadThere(holder.second)) continue;
                thread = TThreadSeen{holder, 'R'};
            }
            runs = runs || Runs(thread.State);
            seen.push_back(thread);
        }
        if (!seen.empty()) FSawHolder = true;
        // Switched to since (a debugger let it go a step) or another holder.
        if (seen != FSeen) {
            runs = true;
            FSeen = std::move(seen);
        }
        if (runs) FLast = TTurnClock::now();
    }
    bool Stalled() const { return TTurnClock::now() - FLast >= std::chrono::seconds(TurnStallSeconds); }
    // Whether a holder was ever seen: one never seen is no save.
    bool SawHolder() const { return FSawHolder; }

private:
    std::vector<TThreadSeen> FSeen;
    TTurnClock::time_point FLast = TTurnClock::now();
    bool FSawHolder = false;
};

using TTurnPause = TSavePause;

// What the system lists of the locks (of its own pid namespace's programs)
// on the file AFile (AHandle): the programs holding a flock of it, and the
// threads that show themselves as holding a turn of any file.
struct TLocksOfFile {
    std::vector<pid_t> FlockHolders;
    std::vector<TThreadId> AllHolders;
};

// The system's list of locks as it stood at one moment: the system hands it
// out a page at a time, each read on its own, so a line can slip out of
// view between two pages as the list changes; only two reads in a row that
// agree are taken for it. False where none do (or none can be read).
bool ReadListOfLocks(std::string& AText)
{
    std::string before;
    if (!ReadSystemFile("/proc/locks", before)) return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (!ReadSystemFile("/proc/locks", AText)) return false;
        if (AText == before) return true;
        before.swap(AText);
    }
    return false;
}

// The device of the file system the file AHandle is mounted from, where it
// can be told (this process's mounts, by the mount's id): the one the
// system's list of locks names its files by. A btrfs file's own device is
// its subvolume's, which the list does not use.
std::optional<dev_t> MountDevice(int AHandle)
{
    struct statx file {};
    if (::statx(AHandle, "", AT_EMPTY_PATH, STATX_MNT_ID, &file) != 0 || (file.stx_mask & STATX_MNT_ID) == 0)
        return std::nullopt;
    std::string text;
    if (!ReadSystemFile("/proc/self/mountinfo", text)) return std::nullopt;
    // "36 35 98:0 /root /mnt rw ...": the mount's id, its parent's, the
    // device.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long id = 0, parent = 0;
        unsigned major = 0, minor = 0;
        if (std::sscanf(line.c_str(), "%llu %llu %u:%u", &id, &parent, &major, &minor) == 4 &&
            id == file.stx_mnt_id)
            return ::makedev(major, minor);
    }
    return std::nullopt;
}

TLocksOfFile LocksOfFile(int AHandle, const struct stat& AFile)
{
    TLocksOfFile result;
    std::string text;
    if (OwnSpace() == 0 || !ReadListOfLocks(text)) return result;
    // Named by the file's own device, or its mount's where they differ.
    const dev_t device = AFile.st_dev, mounted = MountDevice(AHandle).value_or(AFile.st_dev);
    const auto isTheFile = [&](unsigned AMajor, unsigned AMinor, unsigned long long AInode) {
        return AInode == (unsigned long long)AFile.st_ino &&
               ((AMajor == ::major(device) && AMinor == ::minor(device)) ||
                (AMajor == ::major(mounted) && AMinor == ::minor(mounted)));
    };
    // "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a lock waited for
    // has "->" after the number.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string number, kind, mode, type, pid, file, start, end;
        words >> number >> kind;
        if (kind == "->") continue;
        words >> mode >> type >> pid >> file >> start >> end;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        const long long from = std::atoll(start.c_str());
        const long long to = end == "EOF" ? std::numeric_limits<long long>::max() : std::atoll(end.c_str());
        if (type == "WRITE" && from == to && from >= IdentityBase && from < IdentityBase + IdentitySpan)
            result.AllHolders.emplace_back(pid_t((from - IdentityBase) / ThreadIds),
                                           pid_t((from - IdentityBase) % ThreadIds));
        if (kind == "FLOCK" && std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) == 3 &&
            isTheFile(major, minor, inode))
            result.FlockHolders.push_back(pid_t(std::atoi(pid.c_str())));
    }
    return result;
}

// The write lock of one byte in AFrom .. AFrom + ASpan - 1 that another
// handle holds on the file AHandle (read locks, which anybody who may read
// it can take, are not asked for); -1 where none.
off_t WriteLockedByte(int AHandle, off_t AFrom, off_t ASpan)
{
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = AFrom;
    probe.l_len = ASpan;
    if (::fcntl(AHandle, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_WRLCK || probe.l_len != 1 ||
        probe.l_start < AFrom || probe.l_start >= AFrom + ASpan)
        return -1;
    return probe.l_start;
}

// The thread that shows itself on AHandle as holding a turn, where it does.
std::optional<TThreadId> ShownHolder(int AHandle)
{
    const off_t at = WriteLockedByte(AHandle, IdentityBase, IdentitySpan);
    if (at < 0) return std::nullopt;
    return TThreadId(pid_t((at - IdentityBase) / ThreadIds), pid_t((at - IdentityBase) % ThreadIds));
}

// Whether the turn of the file AHandle is held by a save (a write lock of
// exactly its byte, which only a writer of the file can take).
bool SaveHoldsTheFile(int AHandle) { return WriteLockedByte(AHandle, TurnByte, 1) == TurnByte; }

// The save holding the turn of the file AHandle, where it shows itself there
// (only a writer of the file can) as a thread of this pid namespace, which
// this process can look at; else none.
std::vector<TThreadId> FileTurnHolder(int AHandle)
{
    const off_t space = OwnSpace();
    const std::optional<TThreadId> holder = ShownHolder(AHandle);
    if (space == 0 || !holder || WriteLockedByte(AHandle, SpaceBase, SpaceSpan) != SpaceBase + space) return {};
    return {*holder};
}

// What this pid namespace's /proc shows of the program APid: whether it may
// write the file AFile, by its users and groups, and whether it is of this
// pid namespace (not of one inside it, whose ids for itself differ from the
// ones here). Seen is false where it shows nothing (the program is gone,
// or hidden from this user).
struct TProgramSeen {
    bool Seen = false;
    bool MayWrite = false;
    bool OfThisSpace = false;
};

TProgramSeen LookAtProgram(pid_t APid, const struct stat& AFile)
{
    char path[48];
    std::snprintf(path, sizeof(path), "/proc/%d/status", int(APid));
    std::string text;
    if (!ReadSystemFile(path, text)) return {};
    long long uid = -1, gid = -1;
    std::vector<long long> groups;
    int spaces = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        long long value = 0, last = -1;
        if (key == "Uid:" || key == "Gid:") {
            while (words >> value) last = value; // the file-system id, the last
            (key == "Uid:" ? uid : gid) = last;
        } else if (key == "Groups:") {
            while (words >> value) groups.push_back(value);
        } else if (key == "NSpid:") {
            // Its id here, then in each pid namespace inside this one.
            while (words >> value) ++spaces;
        }
    }
    if (uid < 0 || gid < 0) return {};
    TProgramSeen seen;
    seen.Seen = true;
    seen.OfThisSpace = spaces == 1;
    if (uid == 0)
        seen.MayWrite = true;
    else if (uid == (long long)AFile.st_uid)
        seen.MayWrite = (AFile.st_mode & S_IWUSR) != 0;
    else if (gid == (long long)AFile.st_gid ||
             std::find(groups.begin(), groups.end(), (long long)AFile.st_gid) != groups.end())
        seen.MayWrite = (AFile.st_mode & S_IWGRP) != 0;
    else
        seen.MayWrite = (AFile.st_mode & S_IWOTH) != 0;
    return seen;
}

// The saves among the programs holding a flock of the file AFile: the ones
// of this pid namespace that show themselves as holding a turn (on a turn
// file of theirs, or a file of their own, which anybody could lock: what
// bears it out is that the system names the same program as the flock's
// holder, and that it may write the file). Never this program: its own
// saves of the file take turns inside it, and the one asking holds that.
std::vector<TThreadId> FlockSaves(const struct stat& AFile, const TLocksOfFile& ALocks)
{
    const TLocksOfFile& locks = ALocks;
    std::vector<TThreadId> saves;
    for (const TThreadId& holder : locks.AllHolders)
        if (holder.first != ::getpid() &&
            std::find(locks.FlockHolders.begin(), locks.FlockHolders.end(), holder.first) !=
                locks.FlockHolders.end() &&
            LookAtProgram(holder.first, AFile).MayWrite)
            saves.push_back(holder);
    return saves;
}

// Whether the system bears out that no program holding a flock of the file
// AFile is a save of it: each is this program, or one of this pid
// namespace that may not write the file, or that shows no turn held (a save
// shows its turn before it takes a flock). False where the system names no
// holder (one of another pid namespace, which it does not show, or a file
// system whose locks it lists under another device) or one it cannot look
// at.
bool NoSaveHoldsFlock(const struct stat& AFile, const TLocksOfFile& ALocks)
{
    if (ALocks.FlockHolders.empty() || !FlockSaves(AFile, ALocks).empty()) return false;
    return std::all_of(ALocks.FlockHolders.begin(), ALocks.FlockHolders.end(), [&](pid_t AHolder) {
        if (AHolder == ::getpid()) return true;
        const TProgramSeen seen = LookAtProgram(AHolder, AFile);
        return seen.Seen && (!seen.MayWrite || seen.OfThisSpace);
    });
}

// The save holding the turn file ATurnFile of the file AFile (AHandle), as
// far as it can be borne out: the one the file itself shows, or one of its
// flock's; else none (a lock of a stranger's, who may take any lock of a
// turn file, or of a save this process cannot look at).
std::vector<TThreadId> TurnFileHolder(int ATurnFile, int AHandle, const struct stat& AFile)
{
    const std::optional<TThreadId> shown = ShownHolder(ATurnFile);
    if (!shown) return {};
    const std::vector<TThreadId> onFile = FileTurnHolder(AHandle);
    if (!onFile.empty()) return onFile.front() == *shown ? onFile : std::vector<TThreadId>{};
    const std::vector<TThreadId> flocks = FlockSaves(AFile, LocksOfFile(AHandle, AFile));
    if (std::find(flocks.begin(), flocks.end(), *shown) != flocks.end()) return {*shown};
    return {};
}

// What is under the turn file's name that is no turn file, for messages.
std::string WhatIsInTheWay(mode_t AMode)
{
    if (S_ISDIR(AMode)) return "a folder";
    if (S_ISLNK(AMode)) return "a symbolic link";
    if (S_ISFIFO(AMode)) return "a pipe";
    if (S_ISSOCK(AMode)) return "a socket";
    if (S_ISREG(AMode)) return "a file with other links";
    return "a device";
}

// Whether the user AUser may be one who writes the file AFile, by its mode
// (a member of its group or not: that is not known of another user here).
bool UserMayWrite(uid_t AUser, const struct stat& AFile)
{
    if (AUser == 0) return true;
    if (AUser == AFile.st_uid) return (AFile.st_mode & S_IWUSR) != 0;
    return (AFile.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The turn file AName of AFolder for the file AFile, open for reading and
// writing: the one there, or one made open to every saver (without a name
// first where the folder can, so that it is open from the moment it has
// one). A file removed as it was opened is opened again. Never anything
// else: what is under the name otherwise (a file of a user who may not
// write AFile among them) is said in AWhyNot, and no handle returned.
TTurnHandle OpenTurnFile(int AFolder, const char* AName, const struct stat& AFile, bool& AMade, std::string& AWhyNot)
{
    constexpr int Flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    AMade = false;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        TTurnHandle handle(OpenAtRetrying(AFolder, AName, Flags));
        if (!handle.Valid() && errno == ENOENT) {
            TTurnHandle made(OpenAtRetrying(AFolder, ".", O_TMPFILE | O_RDWR, 0600));
            if (made.Valid()) {
                const std::string name = "/proc/self/fd/" + std::to_string(made.Get());
                if (::fchmod(made.Get(), 0666) == 0 &&
                    ::linkat(AT_FDCWD, name.c_str(), AFolder, AName, AT_SYMLINK_FOLLOW) == 0) {
                    handle.Reset(made.Release());
                    AMade = true;
                } else if (errno == EEXIST) {
                    continue;
                } else if (errno != ENOENT && errno != EPERM) {
                    AWhyNot = TurnReason(errno);
                    return {};
                }
            }
            if (!handle.Valid()) {
                handle.Reset(OpenAtRetrying(AFolder, AName, Flags | O_CREAT | O_EXCL, 0666));
                if (!handle.Valid() && errno == EEXIST) continue;
                if (!handle.Valid()) {
                    AWhyNot = TurnReason(errno);
                    return {};
                }
                ::fchmod(handle.Get(), 0666);
                AMade = true;
            }
        }
        if (!handle.Valid()) {
            const int error = errno;
            struct stat there {};
            if (::fstatat(AFolder, AName, &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode))
                AWhyNot = WhatIsInTheWay(there.st_mode) + " is under its name";
            else if (error == EACCES)
                AWhyNot = "a file not open to the saver is under its name";
            else
                AWhyNot = TurnReason(error);
            return {};
        }
        struct stat st {};
        if (::fstat(handle.Get(), &st) != 0) {
            AWhyNot = TurnReason(errno);
            return {};
        }
        if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
            AWhyNot = WhatIsInTheWay(st.st_mode) + " is under its name";
            return {};
        }
        // Only a file open to every saver is one: a file of another mode is
        // nobody's turn file, even to the superuser, who may open anything.
        if ((st.st_mode & 07777) != 0666) {
            AWhyNot = "a file not open to every saver is under its name";
            return {};
        }
        if (st.st_uid != ::geteuid() && !UserMayWrite(st.st_uid, AFile)) {
            AWhyNot = "a file of a user who may not write it is under its name";
            return {};
        }
        // Removed as it was opened: the one there now.
        if (st.st_nlink == 0) continue;
        return handle;
    }
    AWhyNot = "it is made and removed again without end";
    return {};
}

// Removes the turn files of the folder AFolder that killed saves left (of
// files since deleted, too): those of the saver's own that no save holds
// (another user's, even one the superuser could remove, are theirs).
// A save about to take one finds it gone once it holds it, and opens the one
// there then.
void SweepLeftTurnFiles(int AFolder)
{
    {
        TProcessTurns& turns = ProcessTurns();
        const std::lock_guard lock(turns.Mutex);
        const TTurnClock::time_point now = TTurnClock::now();
        if (turns.Swept && now - turns.LastSweep < SweepEvery) return;
        turns.Swept = true;
        turns.LastSweep = now;
    }
    const int listing = OpenAtRetrying(AFolder, ".", O_RDONLY | O_DIRECTORY);
    if (listing < 0) return;
    DIR* folder = ::fdopendir(listing);
    if (!folder) {
        ::close(listing);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.rfind("korvane-save-", 0) == 0 && name.size() > 5 &&
            name.compare(name.size() - 5, 5, ".lock") == 0)
            names.push_back(name);
    }
    ::closedir(folder);
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(AFolder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_nlink != 1 || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0666)
            continue;
        TTurnHandle handle(OpenAtRetrying(AFolder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (!handle.Valid() || LockByte(handle.Get(), F_OFD_SETLK, F_WRLCK, TurnByte) != 0) continue;
        if (StillTheEntry(AFolder, name.c_str(), handle.Get())) ::unlinkat(AFolder, name.c_str(), 0);
    }
}

[[noreturn]] void RefuseTurn(const std::string& AFileName, const std::string& AReason)
{
    throw EWriteError(Format("Cannot write file \"%s\". %s", AFileName, AReason));
}

[[noreturn]] void RefuseStalled(const std::string& AFileName)
{
    RefuseTurn(AFileName, Format("Another save of it holds its turn and has not run for %d seconds (a program "
                                 "stopped or hung in the middle of it)",
                                 int64_t(TurnStallSeconds)));
}

// What a save ahead that it has watched tells once it has not been seen to
// run for the time given: stopped where it was seen, else one that cannot
// be seen (in another pid namespace, or with no /proc of this one's).
[[noreturn]] void RefuseWaited(const std::string& AFileName, const TRunWatch& AWatch)
{
    if (AWatch.SawHolder()) RefuseStalled(AFileName);
    RefuseTurn(AFileName, Format("Another save of it holds its turn in a program this one cannot look at (in "
                                 "another pid namespace, or with no /proc of its own), for %d seconds",
                                 int64_t(TurnStallSeconds)));
}

// Whether the file AHandle is on a file system that carries a flock to its
// server as a lock of the whole file (network file systems): there a save
// holding a flock holds a lock that covers the turn's byte as well, and a
// flock of the save's own handle would change the lock of its turn.
bool FlocksLockTheWholeFile(int AHandle)
{
    struct statfs system {};
    if (::fstatfs(AHandle, &system) != 0) return false;
    switch (static_cast<unsigned long>(system.f_type) & 0xFFFFFFFFul) {
    case 0x6969ul:     // NFS
    case 0x517Bul:     // SMB
    case 0xFF534D42ul: // CIFS
    case 0xFE534D42ul: // SMB2
    case 0x01021997ul: // 9P
        return true;
    default:
        return false;
    }
}

// Waits, for a save that has just taken the file's own turn (AHandle, of
// the file AFile), until no save made under another program's lock of the
// turn holds the file's flock: such a save took only the flock, as nothing
// else could be placed beside that lock, and writes on once the lock is let
// go, when the turn's byte is free to take. No new one starts while this
// save holds the byte (its flock is given back at once, unused, where it
// finds the byte held), so once the flock is free once, none is left. Its
// holder is waited for as long as it can be borne out as a save that runs;
// one the system bears out as no save (a reader, this program, one that
// shows no turn) lets the save go on; anything else refuses the save in the
// end, never lets it write beside one.
void WaitForSavesUnderFlock(const std::string& AFileName, int AHandle, const struct stat& AFile)
{
    if (FlocksLockTheWholeFile(AHandle)) return;
    TRunWatch watch;
    TTurnPause pause;
    for (;;) {
        int result;
        do {
            result = ::flock(AHandle, LOCK_SH | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            ::flock(AHandle, LOCK_UN);
            return;
        }
        // A file system without flocks: no save can hold one there either.
        if (errno != EWOULDBLOCK) return;
        const TLocksOfFile locks = LocksOfFile(AHandle, AFile);
        if (NoSaveHoldsFlock(AFile, locks)) return;
        watch.Look(FlockSaves(AFile, locks));
        if (watch.Stalled()) {
            if (watch.SawHolder()) RefuseStalled(AFileName);
            RefuseTurn(AFileName, Format("A flock of the file is held by what cannot be told from another save of it "
                                         "(a program in another pid namespace, one this user cannot look at, or a "
                                         "file system whose locks cannot be read back) for %d seconds",
                                         int64_t(TurnStallSeconds)));
        }
        pause.Sleep();
    }
}

} // namespace

bool SetFilesTakeNoLock(bool AFails) { return FilesTakeNoLock.exchange(AFails); }

std::vector<std::string> SetTurnFolders(const std::vector<std::string>& AFolders)
{
    const std::lock_guard lock(FoldersMutex);
    std::vector<std::string> before = SetFolders;
    SetFolders = AFolders;
    return before;
}

TSaveTurn::TSaveTurn(const std::string& AFileName, int AHandle)
{
    struct stat st {};
    if (::fstat(AHandle, &st) != 0)
        throw EFOpenError(Format("Cannot open file \"%s\". %s", AFileName, TurnReason(errno)));
    FKey = {st.st_dev, st.st_ino};
    // Among the threads of this process: as long as the thread ahead runs.
    TProcessTurns& turns = ProcessTurns();
    {
        std::unique_lock lock(turns.Mutex);
        TThreadTurn& entry = turns.Entries[FKey];
        ++entry.Users;
        TRunWatch watch;
        while (entry.Held) {
            turns.Changed.wait_for(lock, std::chrono::milliseconds(50));
            if (!entry.Held) break;
            const TThreadId holder(::getpid(), entry.Holder);
            lock.unlock();
            watch.Look({holder});
            lock.lock();
            if (entry.Held && watch.Stalled()) {
                if (--entry.Users == 0) turns.Entries.erase(FKey);
                RefuseStalled(AFileName);
            }
        }
        entry.Held = true;
        entry.Holder = FThread = ThisThread();
    }
    // Among programs: the turn file where one can be had, then the lock of
    // the file itself.
    try {
        std::string whyNot;
        TakeTurnFile(AFileName, AHandle, st, whyNot);
        TakeFileLock(AFileName, AHandle, whyNot);
    } catch (...) {
        Release();
        throw;
    }
}

TSaveTurn::~TSaveTurn() { Release(); }

void TSaveTurn::TakeTurnFile(const std::string& AFileName, int AHandle, const struct stat& AFile,
                             std::string& AWhyNot)
{
    char name[64];
    std::snprintf(name, sizeof(name), "korvane-save-%llx-%llx.lock", static_cast<unsigned long long>(FKey.first),
                  static_cast<unsigned long long>(FKey.second));
    const auto note = [&](const std::string& APath, const std::string& AWhy) {
        AWhyNot += (AWhyNot.empty() ? "" : "; ") + Format("its turn file \"%s\" cannot be had: %s", APath, AWhy);
    };
    const std::vector<std::string> folders = TurnFolderList();
    for (const std::string& path : folders) {
        const std::string turnPath = path + "/" + name;
        TTurnHandle folder(OpenAtRetrying(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY));
        struct stat folderStat {};
        if (!folder.Valid() || ::fstat(folder.Get(), &folderStat) != 0) {
            note(turnPath, TurnReason(errno));
            continue;
        }
        // Every saver must find the same folder: only one every user may
        // make files in, and that nobody but its owner (the superuser, or
        // the saver) may empty.
        if ((folderStat.st_mode & 01777) != 01777 || (folderStat.st_uid != 0 && folderStat.st_uid != ::geteuid())) {
            note(turnPath, "its folder is no shared folder");
            continue;
        }
        TRunWatch watch;
        TTurnPause pause;
        TTurnHandle handle;
        bool made = false;
        const TTurnClock::time_point firstLook = TTurnClock::now();
        for (;;) {
            if (!handle.Valid()) {
                std::string why;
                handle = OpenTurnFile(folder.Get(), name, AFile, made, why);
                if (!handle.Valid()) {
                    note(turnPath, why);
                    break;
                }
            }
            const int error = LockByte(handle.Get(), F_OFD_SETLK, F_WRLCK, TurnByte);
            if (error == EAGAIN || error == EACCES) {
                // Waited for only as long as a save that can be borne out
                // holds it and runs: anybody may lock a turn file.
                const std::vector<TThreadId> holder = TurnFileHolder(handle.Get(), AHandle, AFile);
                watch.Look(holder);
                if (watch.Stalled() || (holder.empty() && !watch.SawHolder() &&
                                        TTurnClock::now() - firstLook >= UnprovenTurnFileWait)) {
                    if (watch.SawHolder()) RefuseStalled(AFileName);
                    // What is no save (or none to be seen) holds it: the
                    // lock of the file, or its flock, is the turn then.
                    note(turnPath, "a lock of what shows itself as no save of it holds it");
                    handle.Reset();
                    break;
                }
                pause.Sleep();
                continue;
            }
            if (error) {
                note(turnPath, "it takes no lock: " + TurnReason(error));
                handle.Reset();
                break;
            }
            // Removed by the save before (which let go) or a sweep: then
            // again, on the one there now.
            if (!StillTheEntry(folder.Get(), name, handle.Get())) {
                handle.Reset();
                continue;
            }
            struct stat held {};
            ::fstat(handle.Get(), &held);
            FTurnDev = held.st_dev;
            FTurnIno = held.st_ino;
            FTurnName = name;
            FTurnFile = handle.Release();
            KeepLockHandle(FTurnFile, FThread);
            FTurnFolder = folder.Release();
            if (made) SweepLeftTurnFiles(FTurnFolder);
            return;
        }
    }
    if (folders.empty()) AWhyNot = "there is no shared folder for its turn file";
}

void TSaveTurn::TakeFileLock(const std::string& AFileName, int AHandle, const std::string& AWhyNoTurnFile)
{
    // A handle of its own: its lock is the save's alone.
    TTurnHandle handle(
        OpenAtRetrying(AT_FDCWD, ("/proc/self/fd/" + std::to_string(AHandle)).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    struct stat st {}, file {};
    if (!handle.Valid() || ::fstat(handle.Get(), &st) != 0 || ::fstat(AHandle, &file) != 0 || !SameFile(st, file))
        handle.Reset(::fcntl(AHandle, F_DUPFD_CLOEXEC, 0));
    if (!handle.Valid() || ::fstat(handle.Get(), &st) != 0) {
        // The turn file alone lines up only the saves that meet in its
        // folder (not a container's, with a shared folder of its own).
        if (FTurnFile >= 0)
            RefuseTurn(AFileName, Format("A lock of the file for its turn cannot be taken: %s", TurnReason(errno)));
        RefuseTurn(AFileName, Format("Its turn cannot be taken: %s; nor a lock of the file: %s", AWhyNoTurnFile,
                                     TurnReason(errno)));
    }
    const bool turnFile = FTurnFile >= 0;
    TRunWatch watch;
    TTurnPause pause;
    for (;;) {
        const int error = FilesTakeNoLock.load() ? ENOLCK : LockByte(handle.Get(), F_OFD_SETLK, F_WRLCK, TurnByte);
        if (error == 0) {
            FFileLock = handle.Release();
            KeepLockHandle(FFileLock, FThread);
            WaitForSavesUnderFlock(AFileName, FFileLock, st);
            return;
        }
        if (error != EAGAIN && error != EACCES) {
            // A file system without such locks: the turn file alone lines up
            // only the saves that meet in its folder (not a container's).
            if (turnFile) RefuseTurn(AFileName, Format("The file takes no lock for its turn: %s", TurnReason(error)));
            RefuseTurn(AFileName, Format("Its turn cannot be taken: %s; and the file takes no lock: %s",
                                         AWhyNoTurnFile, TurnReason(error)));
        }
        // Whose lock covers the byte: another save's (a write lock of it
        // alone, which only a writer takes: waited for as long as it runs,
        // where it can be looked at), or another program's (a reader's of
        // the byte, or one of the whole file), under which a flock of the
        // file is the turn.
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = TurnByte;
        probe.l_len = 1;
        if (::fcntl(handle.Get(), F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK) continue; // let go since
        if (SaveHoldsTheFile(handle.Get())) {
            watch.Look(FileTurnHolder(handle.Get()));
            if (watch.Stalled()) RefuseWaited(AFileName, watch);
            pause.Sleep();
            continue;
        }
        if (TakeFlock(AFileName, handle.Get(), st, AWhyNoTurnFile)) return;
        // A save took the file's turn meanwhile.
    }
}

bool TSaveTurn::TakeFlock(const std::string& AFileName, int AHandle, const struct stat& AFile,
                          const std::string& AWhyNoTurnFile)
{
    // Under a lock of another program's that covers the turn's byte, every
    // save takes a flock of the file, besides its turn file where it has
    // one (a lock of another kind, which that lock does not meet, and the
    // same for saves whose turn files differ: none, one removed under a save
    // holding it, or in another container's shared folder). Its holder is
    // waited for as long as it can be borne out as a save that runs; anybody
    // who may read the file may take a flock, so what cannot be refuses the
    // save in the end. A save shows its turn before it takes the flock, so
    // that one finding the flock held can tell it from what is no save: on
    // its turn file, or where it has none, on a file of its own.
    const std::string why = AWhyNoTurnFile.empty() ? "" : "Its turn cannot be taken: " + AWhyNoTurnFile + "; ";
    const std::string covered = std::string(why.empty() ? "A" : "a") +
                                "nother program's lock covers its turn (a lock of the whole file, or a reader's)";
    if (FTurnFile < 0 && FShown < 0) {
        const int shown = ::memfd_create("korvane-save-turn", MFD_CLOEXEC);
        if (shown < 0)
            RefuseTurn(AFileName, Format("%s%s, and nothing can show which save holds its flock: %s", why, covered,
                                         TurnReason(errno)));
        FShown = shown;
        KeepLockHandle(FShown, FThread);
    }
    TTurnHandle handle(::fcntl(AHandle, F_DUPFD_CLOEXEC, 0));
    TRunWatch watch;
    TTurnPause pause;
    // Saves of another pid namespace show nothing that bears them out here;
    // that the flock goes from program to program tells that they go on, for
    // a while.
    const TTurnClock::time_point started = TTurnClock::now();
    std::vector<pid_t> holders;
    for (;;) {
        int result;
        do {
            result = ::flock(handle.Get(), LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            // A read lock of the turn's byte beside it (where the lock
            // covering it is one of reading too), so that no save takes the
            // file's own turn while this one holds its flock, once that lock
            // is let go.
            if (SaveHoldsTheFile(handle.Get())) {
                ::flock(handle.Get(), LOCK_UN);
                return false;
            }
            if (LockByte(handle.Get(), F_OFD_SETLK, F_RDLCK, TurnByte) != 0 && SaveHoldsTheFile(handle.Get())) {
                ::flock(handle.Get(), LOCK_UN);
                return false;
            }
            FFlock = handle.Release();
            KeepLockHandle(FFlock, -1);
            return true;
        }
        const int error = handle.Valid() ? errno : EBADF;
        if (error != EWOULDBLOCK)
            RefuseTurn(AFileName, Format("%s%s, and the file takes no flock: %s", why, covered, TurnReason(error)));
        if (SaveHoldsTheFile(handle.Get())) return false;
        const TLocksOfFile locks = LocksOfFile(AHandle, AFile);
        if (locks.FlockHolders != holders &&
            TTurnClock::now() - started < std::chrono::seconds(FlockPassingSeconds)) {
            holders = locks.FlockHolders;
            watch = TRunWatch();
        }
        watch.Look(FlockSaves(AFile, locks));
        if (watch.Stalled()) {
            if (watch.SawHolder()) RefuseStalled(AFileName);
            RefuseTurn(AFileName, Format("%s%s, and a flock of the file is held by what cannot be told from another "
                                         "save of it (a program in another pid namespace, or one that shows itself "
                                         "as no save) for %d seconds",
                                         why, covered, int64_t(TurnStallSeconds)));
        }
        pause.Sleep();
    }
}

void TSaveTurn::Release()
{
    if (FFlock >= 0) {
        LockByte(FFlock, F_OFD_SETLK, F_UNLCK, TurnByte);
        ::flock(FFlock, LOCK_UN);
        DropLockHandle(FFlock);
        ::close(FFlock);
        FFlock = -1;
    }
    if (FShown >= 0) {
        UnshowHolder(FShown);
        DropLockHandle(FShown);
        ::close(FShown);
        FShown = -1;
    }
    if (FFileLock >= 0) {
        UnshowHolder(FFileLock);
        LockByte(FFileLock, F_OFD_SETLK, F_UNLCK, TurnByte);
        DropLockHandle(FFileLock);
        ::close(FFileLock);
        FFileLock = -1;
    }
    if (FTurnFile >= 0) {
        UnshowHolder(FTurnFile);
        // The turn file goes with the last save, while it still holds it: a
        // save that opened it before finds it gone once it locks it, and
        // opens the one there then.
        struct stat named {};
        if (::fstatat(FTurnFolder, FTurnName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == FTurnDev && named.st_ino == FTurnIno)
            ::unlinkat(FTurnFolder, FTurnName.c_str(), 0);
        LockByte(FTurnFile, F_OFD_SETLK, F_UNLCK, TurnByte);
        DropLockHandle(FTurnFile);
        ::close(FTurnFile);
        ::close(FTurnFolder);
        FTurnFile = FTurnFolder = -1;
    }
    TProcessTurns& turns = ProcessTurns();
    {
        const std::lock_guard lock(turns.Mutex);
        const auto it = turns.Entries.find(FKey);
        if (it != turns.Entries.end() && it->second.Held) {
            it->second.Held = false;
            if (--it->second.Users == 0) turns.Entries.erase(it);
        }
    }
    turns.Changed.notify_all();
}

} // namespace korvane
