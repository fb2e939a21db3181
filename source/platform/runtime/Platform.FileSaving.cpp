#include "Platform.FileSaving.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <random>

#include "Platform.Classes.h"
#include "Platform.Streams.h"
#include "Platform.SysUtils.h"

namespace korvane {

namespace {

namespace fs = std::filesystem;

// More links in a row than the system itself follows: a loop.
constexpr int MaxSavedLinkDepth = 40;

std::string SystemReason(int AError) { return std::strerror(AError); }

// The file AFileName stands for: its symbolic links followed to the name
// they end at (which need not exist yet: a save through a link to a file not
// there makes that file).
std::string SavedTarget(const std::string& AFileName)
{
    fs::path name(AFileName);
    for (int depth = 0;; ++depth) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name.string();
        if (depth == MaxSavedLinkDepth)
            throw EFCreateError(Format("Cannot create file \"%s\". %s", AFileName, SystemReason(ELOOP)));
        std::error_code error;
        const fs::path link = fs::read_symlink(name, error);
        if (error)
            throw EFCreateError(Format("Cannot create file \"%s\". %s", AFileName, error.message()));
        name = link.is_absolute() ? link : name.parent_path() / link;
    }
}

// A name beside ATarget that no other save picks at the same time.
std::string SavingNameBeside(const std::string& ATarget)
{
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return ATarget + "." + std::to_string(engine()) + ".saving";
}

// The new file until it has taken the old one's place: closed and removed
// when the save goes wrong.
class TSavingFile {
public:
    explicit TSavingFile(std::string AName) : FName(std::move(AName)) {}
    ~TSavingFile()
    {
        if (FHandle >= 0) ::close(FHandle);
        if (!FPlaced) ::unlink(FName.c_str());
    }
    TSavingFile(const TSavingFile&) = delete;
    TSavingFile& operator=(const TSavingFile&) = delete;

    const std::string& Name() const { return FName; }
    int Handle() const { return FHandle; }
    // errno when the file could not be made.
    int Create(mode_t AMode)
    {
        do {
            FHandle = ::open(FName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, AMode);
        } while (FHandle < 0 && errno == EINTR);
        return FHandle < 0 ? errno : 0;
    }
    // errno when closing reported a failure of the writes before.
    int Close()
    {
        const int handle = FHandle;
        FHandle = -1;
        return ::close(handle) != 0 && errno != EINTR ? errno : 0;
    }
    void Placed() { FPlaced = true; }

private:
    std::string FName;
    int FHandle = -1;
    bool FPlaced = false;
};

// 0, or errno of the write that failed.
int WriteAll(int AHandle, const void* AData, size_t ASize)
{
    const auto* p = static_cast<const uint8_t*>(AData);
    size_t done = 0;
    while (done < ASize) {
        const ssize_t n = ::write(AHandle, p + done, std::min<size_t>(ASize - done, INT_MAX));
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

// Files written into in place: a pipe, a terminal or another character
// device has no folder entry of its own worth replacing, and whoever made it
// meant it to be written to.
bool WrittenInPlace(mode_t AMode) { return S_ISFIFO(AMode) || S_ISCHR(AMode); }

// While held, a write of this thread into a pipe whose reader went away
// fails with EPIPE instead of ending the process with SIGPIPE; the signal
// that write raised is taken back, one that was pending before is left.
class TBrokenPipeHeld {
public:
    TBrokenPipeHeld()
    {
        sigemptyset(&FPipe);
        sigaddset(&FPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &FPipe, &FOld);
        sigset_t pending;
        sigemptyset(&pending);
        FWasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    }
    ~TBrokenPipeHeld()
    {
        if (FBroken && !FWasPending) {
            const timespec now{};
            while (sigtimedwait(&FPipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    TBrokenPipeHeld(const TBrokenPipeHeld&) = delete;
    TBrokenPipeHeld& operator=(const TBrokenPipeHeld&) = delete;
    // A write failed with AError.
    void Failed(int AError) { FBroken = FBroken || AError == EPIPE; }

private:
    sigset_t FPipe, FOld;
    bool FWasPending = false;
    bool FBroken = false;
};

// Writes the bytes into the pipe or device ATarget stands for, as it is.
void SaveInPlace(const std::string& AFileName, const std::string& ATarget, const void* AData, size_t ASize)
{
    int handle;
    do {
        handle = ::open(ATarget.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) throw EFOpenError(Format("Cannot open file \"%s\". %s", AFileName, SystemReason(errno)));
    struct stat st {};
    // What was opened is what was looked at: a regular file put there since
    // would be written over without being replaced.
    if (::fstat(handle, &st) != 0 || !WrittenInPlace(st.st_mode)) {
        ::close(handle);
        throw EFCreateError(Format("Cannot replace file \"%s\". It changed while it was saved", AFileName));
    }
    int error = 0;
    {
        TBrokenPipeHeld held;
        error = WriteAll(handle, AData, ASize);
        held.Failed(error);
    }
    // A pipe or a device is not flushed: what it takes has gone where it goes.
    if (::close(handle) != 0 && errno != EINTR && !error) error = errno;
    if (error) throw EWriteError(Format("Cannot write file \"%s\". %s", AFileName, SystemReason(error)));
}

// Flushes the folder's entries, so that the rename itself outlasts a crash.
// Some file systems cannot flush a folder; the new file is in place then all
// the same, so nothing is raised.
void FlushFolder(const fs::path& AFolder)
{
    const int handle = ::open(AFolder.empty() ? "." : AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return;
    ::fsync(handle);
    ::close(handle);
}

} // namespace

void SaveFileReplacing(const std::string& AFileName, const void* AData, size_t ASize)
{
    const std::string target = SavedTarget(AFileName);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && WrittenInPlace(old.st_mode)) {
        SaveInPlace(AFileName, target, AData, ASize);
        return;
    }
    if (exists && !S_ISREG(old.st_mode))
        throw EFCreateError(Format("Cannot replace file \"%s\". %s is %s, which a save does not replace",
                                   AFileName, target == AFileName ? std::string("It") : "\"" + target + "\"",
                                   KindOfFile(old.st_mode)));
    const bool replacing = exists;

    TSavingFile file(SavingNameBeside(target));
    if (const int error = file.Create(replacing ? (old.st_mode & 07777) : 0666))
        throw EFCreateError(Format("Cannot create file \"%s\". %s", AFileName, SystemReason(error)));
    if (replacing) {
        // The owner and group first: changing them clears the set-id bits
        // the mode then puts back. Each is set on its own: only a privileged
        // process may give a file away (a file of another owner that the
        // user may write becomes the user's), but a member of the file's
        // group may give the new file that group.
        struct stat made {};
        if (::fstat(file.Handle(), &made) == 0) {
            if (made.st_uid != old.st_uid) (void)::fchown(file.Handle(), old.st_uid, gid_t(-1));
            if (made.st_gid != old.st_gid) (void)::fchown(file.Handle(), uid_t(-1), old.st_gid);
        }
        // The mode exactly, whatever the process's mask took away at creation.
        if (::fchmod(file.Handle(), old.st_mode & 07777) != 0)
            throw EFCreateError(Format("Cannot create file \"%s\". %s", AFileName, SystemReason(errno)));
    }
    int error = WriteAll(file.Handle(), AData, ASize);
    if (!error && ::fsync(file.Handle()) != 0) error = errno;
    if (!error) error = file.Close();
    if (error) throw EWriteError(Format("Cannot write file \"%s\". %s", AFileName, SystemReason(error)));

    if (::rename(file.Name().c_str(), target.c_str()) != 0)
        throw EFCreateError(Format("Cannot replace file \"%s\". %s", AFileName, SystemReason(errno)));
    file.Placed();
    FlushFolder(fs::path(target).parent_path());
}

void SaveFileReplacing(const std::string& AFileName, const std::function<void(TStream*)>& AWrite)
{
    TOwned<TMemoryStream> text(new TMemoryStream());
    AWrite(text.get());
    SaveFileReplacing(AFileName, text->Memory(), size_t(text->Size()));
}

} // namespace korvane
