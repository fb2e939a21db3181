#include "Platform.SaveTurns.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// The byte of a file its turn is taken on: far past the end of any file, so
// that of another program's locks only one that reaches it (of the whole
// file, or from some byte to the end) covers it.
constexpr off_t TurnByte = off_t(1) << 62;
// The holder of a turn shows itself by a lock of the byte IdentityBase +
// its process's id times ThreadIds + its thread's id (ids are below 2^22), a
// lock of its own open file, which no other handle's close lets go.
constexpr off_t IdentityBase = TurnByte + 1;
constexpr off_t ThreadIds = off_t(1) << 22;
constexpr off_t IdentitySpan = ThreadIds * ThreadIds;
// The shared folders where saves meet when none are set.
const char* const SystemTurnFolders[] = {"/dev/shm", "/run/lock", "/tmp"};
// How often at most a process looks for turn files that killed saves left.
constexpr std::chrono::seconds SweepEvery{60};

std::string TurnReason(int AError) { return std::strerror(AError); }

using TTurnHandle = TFileHandle;

pid_t ThisThread() { return ::gettid(); }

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

// Keeps AHandle, whose lock of the turn the process holds now (a process
// forked from this one closes it), and shows the thread AThread as its
// holder.
void KeepLockHandle(int AHandle, pid_t AThread)
{
    TProcessTurns& turns = ProcessTurns();
    const std::lock_guard lock(turns.Mutex);
    turns.LockHandles.push_back(AHandle);
    if (AThread >= 0) LockByte(AHandle, F_OFD_SETLK, F_RDLCK, IdentityAt(AThread));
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
// false where it is not there or cannot be seen.
bool LookAtThread(const TThreadId& AId, TThreadSeen& AOut)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/task/%d/status", int(AId.first), int(AId.second));
    TTurnHandle handle(OpenAtRetrying(AT_FDCWD, path, O_RDONLY));
    if (!handle.Valid()) return false;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(handle.Get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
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
// TurnStallSeconds. How fast they write does not count.
class TRunWatch {
public:
    void Look(const std::vector<TThreadId>& AHolders)
    {
        std::vector<TThreadSeen> seen;
        bool runs = false;
        for (const TThreadId& holder : AHolders) {
            TThreadSeen thread;
            if (!LookAtThread(holder, thread)) continue;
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

// The locks the system lists on the file ADev, AInode: whether one is a
// save's turn (its byte alone), and the threads that show themselves as
// holding a turn. Listed: the list could be read and holds a lock of the
// file (a file system whose device numbers differ from the list's lists
// none).
struct TLocksOfFile {
    bool Listed = false;
    bool TurnHeld = false;
    // Another program's lock covers the turn's byte.
    bool OthersCover = false;
    // The programs holding a flock of the file.
    std::vector<pid_t> FlockHolders;
    // The threads that show themselves as holding a turn of any file.
    std::vector<TThreadId> AllHolders;
    std::vector<TThreadId> Holders;
};

TLocksOfFile LocksOfFile(dev_t ADev, ino_t AInode)
{
    TLocksOfFile result;
    TTurnHandle handle(OpenAtRetrying(AT_FDCWD, "/proc/locks", O_RDONLY));
    if (!handle.Valid()) return result;
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(handle.Get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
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
        const bool identity = from == to && from >= IdentityBase && from < IdentityBase + IdentitySpan;
        if (identity)
            result.AllHolders.emplace_back(pid_t((from - IdentityBase) / ThreadIds),
                                           pid_t((from - IdentityBase) % ThreadIds));
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3 || major != ::major(ADev) ||
            minor != ::minor(ADev) || inode != (unsigned long long)AInode)
            continue;
        result.Listed = true;
        if (kind == "FLOCK") result.FlockHolders.push_back(pid_t(std::atoi(pid.c_str())));
        if (kind != "POSIX" && kind != "OFDLCK") continue;
        if (from == TurnByte && to == TurnByte) result.TurnHeld = true;
        else if (from <= TurnByte && to >= TurnByte) result.OthersCover = true;
        if (identity) result.Holders.push_back(result.AllHolders.back());
    }
    return result;
}

// The threads that show themselves as holding the turn on the file AHandle
// (ADev, AInode): asked of the locks of the file first, then of the
// system's list (where a lock of another program's covers the bytes).
std::vector<TThreadId> TurnHolders(int AHandle, dev_t ADev, ino_t AInode)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = IdentityBase;
    probe.l_len = IdentitySpan;
    if (::fcntl(AHandle, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_len == 1 &&
        probe.l_start >= IdentityBase && probe.l_start < IdentityBase + IdentitySpan)
        return {TThreadId(pid_t((probe.l_start - IdentityBase) / ThreadIds),
                          pid_t((probe.l_start - IdentityBase) % ThreadIds))};
    return LocksOfFile(ADev, AInode).Holders;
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

// The turn file AName of AFolder, open for reading and writing: the one
// there, or one made open to every saver (without a name first where the
// folder can, so that it is open from the moment it has one). A file
// removed as it was opened is opened again. Never anything else: what is
// under the name otherwise is said in AWhyNot, and no handle returned.
TTurnHandle OpenTurnFile(int AFolder, const char* AName, bool& AMade, std::string& AWhyNot)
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

} // namespace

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
        TakeTurnFile(AFileName, whyNot);
        TakeFileLock(AFileName, AHandle, whyNot);
    } catch (...) {
        Release();
        throw;
    }
}

TSaveTurn::~TSaveTurn() { Release(); }

void TSaveTurn::TakeTurnFile(const std::string& AFileName, std::string& AWhyNot)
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
        for (;;) {
            if (!handle.Valid()) {
                std::string why;
                handle = OpenTurnFile(folder.Get(), name, made, why);
                if (!handle.Valid()) {
                    note(turnPath, why);
                    break;
                }
            }
            const int error = LockByte(handle.Get(), F_OFD_SETLK, F_WRLCK, TurnByte);
            if (error == EAGAIN || error == EACCES) {
                struct stat st {};
                ::fstat(handle.Get(), &st);
                watch.Look(TurnHolders(handle.Get(), st.st_dev, st.st_ino));
                if (watch.Stalled()) {
                    if (watch.SawHolder()) RefuseStalled(AFileName);
                    // Held by what never shows itself as a save: no turn file.
                    note(turnPath, "a lock of what is no save holds it");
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
        if (FTurnFile >= 0) return;
        RefuseTurn(AFileName, Format("Its turn cannot be taken: %s; nor a lock of the file: %s", AWhyNoTurnFile,
                                     TurnReason(errno)));
    }
    const bool turnFile = FTurnFile >= 0;
    TRunWatch watch;
    TTurnPause pause;
    const TTurnClock::time_point started = TTurnClock::now();
    for (;;) {
        const int error = LockByte(handle.Get(), F_OFD_SETLK, F_WRLCK, TurnByte);
        if (error == 0) {
            FFileLock = handle.Release();
            KeepLockHandle(FFileLock, FThread);
            return;
        }
        if (error != EAGAIN && error != EACCES) {
            // A file system without such locks: the turn file serves.
            if (turnFile) return;
            RefuseTurn(AFileName, Format("Its turn cannot be taken: %s; and the file takes no lock: %s",
                                         AWhyNoTurnFile, TurnReason(error)));
        }
        // Whose lock covers the byte: another save's (waited for as long
        // as it runs), or only other programs' (a lock of the whole file),
        // under which the turn file serves alone.
        // Neither any more (let go since): again at once.
        const TLocksOfFile locks = LocksOfFile(st.st_dev, st.st_ino);
        bool saves = locks.TurnHeld, others = locks.OthersCover;
        if (!locks.Listed) {
            struct flock probe {};
            probe.l_type = F_WRLCK;
            probe.l_whence = SEEK_SET;
            probe.l_start = TurnByte;
            probe.l_len = 1;
            if (::fcntl(handle.Get(), F_OFD_GETLK, &probe) != 0) saves = true;
            else if (probe.l_type == F_UNLCK) continue;
            else if (probe.l_start == TurnByte && probe.l_len == 1) saves = true;
            else others = true;
        } else if (!saves && !others) {
            // Not seen: as a save that does not show itself.
            watch.Look({});
            if (watch.Stalled()) RefuseStalled(AFileName);
            pause.Sleep();
            continue;
        }
        if (!saves) {
            if (turnFile) {
                TakeFlock(AFileName, handle.Release(), st);
                return;
            }
            if (TTurnClock::now() - started >= std::chrono::seconds(TurnStallSeconds))
                RefuseTurn(AFileName, Format("Its turn cannot be taken: %s; and another program holds a lock of the "
                                             "whole file for %d seconds",
                                             AWhyNoTurnFile, int64_t(TurnStallSeconds)));
        } else {
            watch.Look(locks.Listed ? locks.Holders : TurnHolders(handle.Get(), st.st_dev, st.st_ino));
            if (watch.Stalled()) RefuseStalled(AFileName);
        }
        pause.Sleep();
    }
}

void TSaveTurn::TakeFlock(const std::string& AFileName, int AHandle, const struct stat& AFile)
{
    // Under a lock of another program's that covers the turn's byte, the
    // saves that hold a turn file take a flock of the file besides (a lock
    // of another kind, which that lock does not meet): saves whose turn
    // files differ (one removed under a save holding it) still take turns.
    // A flock of another program's (no save shows itself in it) leaves the
    // turn file alone.
    TRunWatch watch;
    TTurnPause pause;
    int unlisted = 0;
    for (;;) {
        int result;
        do {
            result = ::flock(AHandle, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            FFlock = AHandle;
            KeepLockHandle(FFlock, -1);
            return;
        }
        if (errno != EWOULDBLOCK) break;
        const TLocksOfFile locks = LocksOfFile(AFile.st_dev, AFile.st_ino);
        // Let go since: again at once; where no flock is ever listed (a
        // file system that makes flocks locks of another kind), as another
        // program's.
        if (locks.FlockHolders.empty() && ++unlisted < 3) continue;
        if (!locks.FlockHolders.empty()) unlisted = 0;
        std::vector<TThreadId> saves;
        for (const TThreadId& holder : locks.AllHolders)
            if (std::find(locks.FlockHolders.begin(), locks.FlockHolders.end(), holder.first) !=
                locks.FlockHolders.end())
                saves.push_back(holder);
        if (saves.empty()) break;
        watch.Look(saves);
        if (watch.Stalled()) RefuseStalled(AFileName);
        pause.Sleep();
    }
    ::close(AHandle);
}

void TSaveTurn::Release()
{
    const off_t identity = IdentityAt(FThread);
    if (FFlock >= 0) {
        ::flock(FFlock, LOCK_UN);
        DropLockHandle(FFlock);
        ::close(FFlock);
        FFlock = -1;
    }
    if (FFileLock >= 0) {
        LockByte(FFileLock, F_OFD_SETLK, F_UNLCK, identity);
        LockByte(FFileLock, F_OFD_SETLK, F_UNLCK, TurnByte);
        DropLockHandle(FFileLock);
        ::close(FFileLock);
        FFileLock = -1;
    }
    if (FTurnFile >= 0) {
        LockByte(FTurnFile, F_OFD_SETLK, F_UNLCK, identity);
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
