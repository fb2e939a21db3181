#include "SaveChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <climits>
#include <cstddef>
#include <iterator>
#include <sstream>
#include <tuple>
#include <random>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "OtherUser.h"
#include "Platform.SaveTurns.h"
#include "TestHelpers.h"

namespace korvane::test {

namespace fs = std::filesystem;

TPipeReader::TPipeReader(const std::string& APath)
{
    if (::mkfifo(APath.c_str(), 0666) != 0) {
        FError = "mkfifo: " + std::string(std::strerror(errno));
        return;
    }
    // Opened without waiting for a writer; read as it comes.
    FHandle = ::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FStop = ::eventfd(0, EFD_CLOEXEC);
    if (FHandle < 0 || FStop < 0) {
        FError = "open: " + std::string(std::strerror(errno));
        return;
    }
    FThread = std::thread([this] { Run(); });
}

TPipeReader::~TPipeReader()
{
    Finish();
    if (FHandle >= 0) ::close(FHandle);
    if (FStop >= 0) ::close(FStop);
}

bool TPipeReader::Drain()
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(FHandle, chunk, sizeof(chunk));
        if (n > 0) {
            FBytes.append(chunk, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // No data and no writer: the end, once a writer came (before one
        // comes, a pipe without writers reads as empty too).
        return n == 0 && FSawWriter;
    }
}

void TPipeReader::Run()
{
    for (;;) {
        pollfd fds[2] = {{FHandle, POLLIN, 0}, {FStop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Data, or the hang-up of a writer that came and went.
        if (fds[0].revents & (POLLIN | POLLHUP)) FSawWriter = true;
        if (FSawWriter && Drain()) {
            FClosed = true;
            return;
        }
        if (fds[1].revents & POLLIN) return;
    }
}

std::string TPipeReader::Finish()
{
    if (FThread.joinable()) {
        const uint64_t one = 1;
        if (::write(FStop, &one, sizeof(one)) != ssize_t(sizeof(one))) std::abort();
        FThread.join();
        // What came between the thread's last look and the stop.
        if (!FClosed && FHandle >= 0) {
            pollfd fd{FHandle, POLLIN, 0};
            if (::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLIN | POLLHUP))) FSawWriter = true;
            FClosed = FSawWriter && Drain();
        }
    }
    FFinished = true;
    return FBytes;
}

namespace {

std::string FileText(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// ASaver's name as a part of a file name.
std::string Slug(const TSaver& ASaver)
{
    std::string slug;
    for (const char c : ASaver.Name) slug += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return slug;
}

// What the save raised ("" when nothing).
std::string Raised(const std::function<void()>& ASave)
{
    try {
        ASave();
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

std::string SaveIntoPipeProblem(const std::string& AFolder, const TSaver& ASaver)
{
    const std::string slug = Slug(ASaver);
    const std::string regular = AFolder + "/" + slug + "-file" + ASaver.Extension;
    if (const std::string raised = Raised([&] { ASaver.Save(regular); }); !raised.empty())
        return "a save to a regular file raised: " + raised;
    const std::string expected = FileText(regular);
    if (expected.empty()) return "a save to a regular file wrote nothing";
    for (const bool throughLink : {false, true}) {
        const std::string how = throughLink ? "through a link" : "directly";
        const std::string pipe = AFolder + "/" + slug + "-pipe-" + (throughLink ? "linked" : "named") + ASaver.Extension;
        const std::string link = AFolder + "/" + slug + "-link" + ASaver.Extension;
        TPipeReader reader(pipe);
        if (!reader.Error().empty()) return "the pipe cannot be made: " + reader.Error();
        if (throughLink) fs::create_symlink(fs::path(pipe).filename(), link);
        const std::string raised = Raised([&] { ASaver.Save(throughLink ? link : pipe); });
        const std::string got = reader.Finish();
        if (!raised.empty()) return how + ": the save raised: " + raised;
        struct stat st {};
        if (::lstat(pipe.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return how + ": the pipe was replaced";
        if (throughLink && !fs::is_symlink(link)) return how + ": the link was replaced";
        if (!reader.WriterClosed()) return how + ": nothing was written into the pipe";
        if (got != expected)
            return how + ": the pipe got " + std::to_string(got.size()) + " bytes unlike the " +
                   std::to_string(expected.size()) + " of the file";
    }
    // A pipe of the process's own, by the names the shell gives it: those
    // name no format, so a writer that takes its format from the name's
    // extension refuses them as it refuses any file without one.
    const std::string bare = AFolder + "/" + slug + "-bare";
    const bool formatFromName = !Raised([&] { ASaver.Save(bare); }).empty();
    for (const int standard : {-1, STDOUT_FILENO, STDERR_FILENO}) {
        if (formatFromName) break;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return "no pipe: " + std::string(std::strerror(errno));
        std::string got;
        std::thread reader([&] {
            char chunk[65536];
            for (ssize_t n; (n = ::read(ends[0], chunk, sizeof(chunk))) != 0;) {
                if (n < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                got.append(chunk, size_t(n));
            }
        });
        std::string name = "/dev/fd/" + std::to_string(ends[1]), raised;
        if (standard >= 0) {
            std::fflush(nullptr);
            const int kept = ::dup(standard);
            ::dup2(ends[1], standard);
            name = standard == STDOUT_FILENO ? "/dev/stdout" : "/dev/stderr";
            raised = Raised([&] { ASaver.Save(name); });
            ::dup2(kept, standard);
            ::close(kept);
        } else raised = Raised([&] { ASaver.Save(name); });
        ::close(ends[1]);
        reader.join();
        ::close(ends[0]);
        if (!raised.empty()) return name + ": the save raised: " + raised;
        if (got != expected)
            return name + ": the pipe got " + std::to_string(got.size()) + " bytes unlike the " +
                   std::to_string(expected.size()) + " of the file";
    }
    for (const auto& entry : fs::directory_iterator(AFolder))
        if (MadeBySave(entry.path().filename().string())) return "left behind: " + entry.path().string();
    return "";
}

bool MadeBySave(const std::string& AName)
{
    return AName.find(".saving") != std::string::npos || AName.find(".before-save~") != std::string::npos;
}

namespace {

// The system calls that change what a file or a folder holds: between two
// of them a kill leaves the files as it would at the next one.
const std::vector<long>& ChangingCalls()
{
    static const std::vector<long> calls = {
        SYS_write,  SYS_pwrite64,  SYS_writev,   SYS_pwritev, SYS_pwritev2, SYS_ftruncate, SYS_fallocate,
        SYS_fsync,  SYS_fdatasync, SYS_linkat,   SYS_renameat, SYS_renameat2, SYS_unlinkat, SYS_openat,
        SYS_close,  SYS_fchown,    SYS_fchmod,   SYS_fsetxattr, SYS_fremovexattr,
#ifdef SYS_open
        SYS_open,   SYS_creat,     SYS_link,     SYS_rename,  SYS_unlink,
#endif
    };
    return calls;
}

// Makes the calling process stop for its tracer as it enters each of
// ChangingCalls(), and run every other system call as it is.
bool StopAtChangingCalls()
{
    const std::vector<long>& calls = ChangingCalls();
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    for (size_t i = 0; i < calls.size(); ++i)
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(calls[i]), uint8_t(calls.size() - i), 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

long RunTraced(const std::function<void()>& ASave, const std::function<bool(long)>& AAtCall, bool& AKilled,
               int& AExitCode);

// Runs ASave in a child process that stops as it enters each system call
// that changes a file (ChangingCalls), and kills it with SIGKILL as it
// enters the one numbered AStop (from 0) among them, if it gets that far.
// How many of them it entered (-1 when it could not be traced); AKilled
// whether it was killed, AExitCode its exit code when it ended on its own (2
// when the save raised).
long RunKilledAt(const std::function<void()>& ASave, long AStop, bool& AKilled, int& AExitCode)
{
    return RunTraced(ASave, [&](long AEntered) { return AEntered != AStop; }, AKilled, AExitCode);
}

long RunTraced(const std::function<void()>& ASave, const std::function<bool(long)>& AAtCall, bool& AKilled,
               int& AExitCode)
{
    AKilled = false;
    AExitCode = -1;
    // What the save raised, if it did: handed back through shared memory,
    // since a write of the child's is one of the calls it stops at.
    constexpr size_t SaidBytes = 4096;
    void* const said = ::mmap(nullptr, SaidBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (said == MAP_FAILED) return -1;
    std::memset(said, 0, SaidBytes);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::munmap(said, SaidBytes);
        return -1;
    }
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
        ::raise(SIGSTOP);
        if (!StopAtChangingCalls()) ::_exit(4);
        int code = 0;
        try {
            ASave();
        } catch (const std::exception& AError) {
            std::strncpy(static_cast<char*>(said), AError.what(), SaidBytes - 1);
            code = 2;
        } catch (...) {
            code = 2;
        }
        ::_exit(code);
    }
    const auto end = [&](long AResult) {
        ::kill(pid, SIGKILL);
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        ::munmap(said, SaidBytes);
        return AResult;
    };
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return end(-1);
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL) != 0) return end(-1);
    long entered = 0;
    long deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(deliver)) != 0) return end(-1);
        deliver = 0;
        if (::waitpid(pid, &status, 0) != pid) return end(-1);
        if (WIFEXITED(status)) {
            AExitCode = WEXITSTATUS(status);
            // A walk that ends where a save is refused shows why.
            if (AExitCode == 2 && *static_cast<const char*>(said))
                std::fprintf(stderr, "[ NOTE     ] the traced save raised: %s\n", static_cast<const char*>(said));
            ::munmap(said, SaidBytes);
            return AExitCode == 4 ? -1 : entered;
        }
        if (WIFSIGNALED(status)) {
            ::munmap(said, SaidBytes);
            return entered;
        }
        if (!WIFSTOPPED(status)) continue;
        if ((status >> 8) != (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
            // A signal of its own: delivered as it would have been.
            deliver = WSTOPSIG(status);
            continue;
        }
        if (!AAtCall(entered)) {
            AKilled = true;
            return end(entered);
        }
        ++entered;
    }
}

// Writes ABytes over APath as it is (its links, its mount, its owner kept).
void PutInPlace(const std::string& APath, const std::string& ABytes)
{
    const int handle = ::open(APath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(handle, 0) << APath << ": " << std::strerror(errno);
    const ssize_t n = ::write(handle, ABytes.data(), ABytes.size());
    ::close(handle);
    ASSERT_EQ(n, ssize_t(ABytes.size()));
}

std::vector<std::string> NamesIn(const std::string& AFolder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(AFolder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the kills left.
struct TKillCounts {
    long Kills = 0, Old = 0, New = 0, TornKept = 0, Torn = 0, NewBeside = 0, Left = 0;
};

// Kills ASaver's saves over APath (a file it writes over in place, the
// names in its folder besides its own those of the case) at each system
// call that changes a file (AEvery: for the first of AOlds; for every one in
// a deep run) or at a few seeded ones, for each of AOlds, and
// checks what each kill and the next save leave (see
// ExpectKilledSavesLeaveAWholeFile).
void KillSavesOver(const TSaver& ASaver, const std::string& APath, const std::vector<std::string>& AOlds, bool AEvery,
                   uint32_t ASeed, const std::string& AScratch, TKillCounts& ACounts)
{
    const fs::path path(APath);
    const std::string folder = path.parent_path().string();
    const std::string kept = (path.parent_path() / (path.filename().string() + ".before-save~")).string();
    const std::string named = path.filename().string() + ".saving~";
    const std::string plain = AScratch + "/plain-" + Slug(ASaver) + ASaver.Extension;
    const std::vector<std::string> around = NamesIn(folder);
    const auto save = [&] { ASaver.Save(APath); };
    const TOwnTurnFolder turns;
    std::mt19937 random(ASeed);
    for (const std::string& old : AOlds) {
        // What the save writes over the old bytes, saved over them in a file
        // of its own (a saver may read them).
        std::ofstream(plain, std::ios::binary | std::ios::trunc) << old;
        ASSERT_EQ(Raised([&] { ASaver.Save(plain); }), "");
        const std::string fresh = FileText(plain);
        SCOPED_TRACE("old bytes: " + std::to_string(old.size()) + ", new: " + std::to_string(fresh.size()));
        ASSERT_NE(old, fresh);
        PutInPlace(APath, old);
        bool killed = false;
        int code = -1;
        const long calls = RunKilledAt(save, LONG_MAX, killed, code);
        ASSERT_GT(calls, 0) << "the save cannot be traced";
        ASSERT_EQ(code, 0) << "the save did not finish";
        ASSERT_TRUE(FileText(APath) == fresh) << "the save wrote other bytes";
        ASSERT_EQ(NamesIn(folder), around);
        // Each system call that changes a file (every moment a kill can make
        // a difference), or a few seeded ones.
        std::vector<long> stops;
        if (AEvery && (&old == &AOlds.front() || DeepTestRun())) {
            for (long i = 0; i < calls; ++i) stops.push_back(i);
        } else {
            for (int i = 0; i < 2; ++i) stops.push_back(long(random() % uint32_t(calls)));
        }
        for (const long stop : stops) {
            SCOPED_TRACE("killed at system call " + std::to_string(stop) + " of " + std::to_string(calls));
            PutInPlace(APath, old);
            RunKilledAt(save, stop, killed, code);
            ++ACounts.Kills;
            const std::string now = FileText(APath);
            std::error_code missing;
            const bool hasKept = fs::exists(kept, missing);
            if (hasKept) {
                EXPECT_TRUE(FileText(kept) == old) << "the copy beside the file holds other bytes than its old ones";
                // Whoever may read the file may read the copy a crash left.
                struct stat file {}, copy {};
                if (::stat(APath.c_str(), &file) == 0 && ::stat(kept.c_str(), &copy) == 0) {
                    EXPECT_EQ(copy.st_gid, file.st_gid) << "the copy is not in the file's group";
                    EXPECT_EQ(copy.st_mode & 07777, file.st_mode & 0777) << "the copy's mode is not the file's";
                }
            }
            if (now == old) ++ACounts.Old;
            else if (now == fresh) ++ACounts.New;
            else if (hasKept && FileText(kept) == old) ++ACounts.TornKept;
            else {
                ++ACounts.Torn;
                ADD_FAILURE() << "the file is torn (" << now.size() << " bytes) and its old bytes are nowhere whole";
            }
            for (const std::string& name : NamesIn(folder)) {
                if (std::find(around.begin(), around.end(), name) != around.end() ||
                    name == fs::path(kept).filename().string())
                    continue;
                // A new file is named only once it is whole, just before it
                // takes the file's place.
                if (name == named && FileText(folder + "/" + named) == fresh) {
                    ++ACounts.NewBeside;
                    continue;
                }
                ++ACounts.Left;
                ADD_FAILURE() << "left behind: " << name;
            }
            // The next save finishes what the killed one did not.
            EXPECT_EQ(Raised(save), "");
            EXPECT_TRUE(FileText(APath) == fresh) << "the next save wrote other bytes";
            EXPECT_EQ(NamesIn(folder), around) << "the next save left something beside the file";
        }
    }
}

} // namespace

int TraceSave(const std::function<void()>& ASave, const std::function<bool(long)>& AAtCall)
{
    bool killed = false;
    int code = -1;
    if (RunTraced(ASave, AAtCall, killed, code) < 0) return -1;
    return killed ? 128 + SIGKILL : code;
}

TOwnTurnFolder::TOwnTurnFolder()
{
    std::string folder = (fs::temp_directory_path() / "korvane-turns-XXXXXX").string();
    if (!::mkdtemp(folder.data()) || ::chmod(folder.c_str(), 01777) != 0) {
        ADD_FAILURE() << "no folder for the turns of a walk's saves: " << std::strerror(errno);
        return;
    }
    FFolder = folder;
    FBefore = SetTurnFolders({FFolder});
}

TOwnTurnFolder::~TOwnTurnFolder()
{
    if (FFolder.empty()) return;
    SetTurnFolders(FBefore);
    std::error_code ignored;
    fs::remove_all(FFolder, ignored);
}

bool KillSaveWhen(const std::function<void()>& ASave, const std::function<bool()>& ALeft)
{
    const TOwnTurnFolder turns;
    for (long stop = 0;; ++stop) {
        bool killed = false;
        int code = -1;
        if (RunKilledAt(ASave, stop, killed, code) < 0 || !killed) return false;
        if (ALeft()) return true;
    }
}

void ExpectKilledSavesLeaveAWholeFile(const std::vector<TSaver>& ASavers, const std::vector<std::string>& AOlds,
                                      bool AEveryMoment)
{
    // Each reason's files: the folder of the reason, a folder of each
    // saver's in it with its file.
    const auto fileOf = [](const std::string& AReason, const TSaver& ASaver) {
        return AReason + "/" + Slug(ASaver) + "/file" + ASaver.Extension;
    };
    TempFolder folder;
    if (const std::string handed = OtherUserFolder(); !handed.empty()) {
        // The kills run here, in a process of their own: each fork copies
        // the memory map of a process, small here. Under a mask that keeps
        // new files to their maker, as a careful member's is.
        ::umask(077);
        const std::string scratch = folder.Path("scratch");
        fs::create_directories(scratch);
        // Every moment for the first saver where the way through the save
        // writes in place and differs (a mount takes the way of a second
        // link); a few seeded ones of a save that replaces the file.
        const std::tuple<const char*, const char*, bool> reasons[] = {{"replaced", "a file replaced", false},
                                                                      {"linked", "a second hard link", true},
                                                                      {"mounted", "a file mounted on it", false},
                                                                      {"group", "a colleague's file", true}};
        for (const auto& [reason, said, every] : reasons) {
            const std::string reasonFolder = handed + "/" + reason;
            std::error_code missing;
            if (!fs::exists(reasonFolder, missing)) continue;
            SCOPED_TRACE(said);
            TKillCounts counts;
            uint32_t seed = 0x5eed;
            for (size_t i = 0; i < ASavers.size(); ++i) {
                SCOPED_TRACE(ASavers[i].Name);
                KillSavesOver(ASavers[i], fileOf(reasonFolder, ASavers[i]), AOlds,
                              (AEveryMoment && every && i == 0) || DeepTestRun(), seed++,
                              scratch, counts);
            }
            std::printf("[ NOTE     ] %s: %ld kills: %ld left the old file, %ld the new one, %ld a torn file with its "
                        "old bytes kept beside it, %ld a torn one without; %ld a whole new file named beside the "
                        "file, %ld other files left behind\n",
                        said, counts.Kills, counts.Old, counts.New, counts.TornKept, counts.Torn, counts.NewBeside,
                        counts.Left);
        }
        return;
    }
    const bool root = ::geteuid() == 0;
    const auto make = [&](const std::string& AReason, const TSaver& ASaver) {
        const std::string path = fileOf(AReason, ASaver);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path).flush();
        return path;
    };
    // The saver's own files: one with a second hard link, one with a file
    // mounted on it where the test may mount.
    const std::string own = folder.Path("own");
    std::vector<std::string> mounted;
    for (const TSaver& saver : ASavers) {
        make(own + "/replaced", saver);
        const std::string linked = make(own + "/linked", saver);
        fs::create_hard_link(linked, fs::path(linked).parent_path() / "other");
        if (!root) continue;
        const std::string path = make(own + "/mounted", saver);
        const std::string source = (fs::path(path).parent_path() / "source").string();
        std::ofstream(source).flush();
        if (::mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0) mounted.push_back(path);
    }
    if (mounted.size() != (root ? ASavers.size() : 0) || !root) {
        std::printf("[ NOTE     ] a file cannot be mounted here: not tried\n");
        for (const std::string& path : mounted) ::umount2(path.c_str(), MNT_DETACH);
        mounted.clear();
        fs::remove_all(own + "/mounted");
    }
    RunInFreshProcess(own);
    for (const std::string& path : mounted) ::umount2(path.c_str(), MNT_DETACH);
    if (!root) {
        std::printf("[ NOTE     ] only the superuser makes a colleague's file: not tried\n");
        return;
    }
    // The user 2's files (660) in a folder of the group 2 whose new files
    // take its group (2775), saved by the user 65534 in that group.
    const std::string colleague = folder.Path("colleague");
    for (const TSaver& saver : ASavers) {
        const std::string path = make(colleague + "/group", saver);
        ASSERT_EQ(::chown(path.c_str(), 2, 2), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
        const std::string savers = fs::path(path).parent_path().string();
        ASSERT_EQ(::chown(savers.c_str(), 0, 2), 0);
        ASSERT_EQ(::chmod(savers.c_str(), 02775), 0);
    }
    ASSERT_EQ(::chmod((colleague + "/group").c_str(), 0755), 0);
    RunAsOtherUser(colleague, [] {}, {2});
}

std::string AccessListBytes(int AOwner, int AGroup, int AOthers, const std::vector<std::pair<uid_t, int>>& AUsers)
{
    // The form the kernel keeps: a version, then (tag, permissions, id) per
    // entry, little-endian, ordered by tag and id.
    std::string bytes;
    const auto put = [&](uint64_t AValue, int AWidth) {
        for (int i = 0; i < AWidth; ++i) bytes += char((AValue >> (8 * i)) & 0xFF);
    };
    const auto entry = [&](int ATag, int APermissions, uint32_t AId) {
        put(uint64_t(ATag), 2);
        put(uint64_t(APermissions), 2);
        put(AId, 4);
    };
    constexpr uint32_t NoId = 0xFFFFFFFFu;
    put(2, 4);
    entry(0x01, AOwner, NoId);
    int mask = AGroup;
    for (const auto& [user, permissions] : AUsers) {
        entry(0x02, permissions, user);
        mask |= permissions;
    }
    entry(0x04, AGroup, NoId);
    if (!AUsers.empty()) entry(0x10, mask, NoId);
    entry(0x20, AOthers, NoId);
    return bytes;
}

std::optional<bool> ReadableBy(const std::string& APath, uid_t AUser, gid_t AGroup, const std::vector<gid_t>& AGroups)
{
    if (::geteuid() != 0) return std::nullopt;
    // The user's read, through setpriv as every check of another user here.
    std::string groups;
    for (const gid_t group : AGroups) groups += (groups.empty() ? "" : ",") + std::to_string(group);
    const std::string user = std::to_string(AUser), group = std::to_string(AGroup);
    std::vector<std::string> args = {"setpriv", "--reuid=" + user, "--regid=" + group};
    if (groups.empty()) args.push_back("--clear-groups");
    else args.push_back("--groups=" + groups);
    for (const char* arg : {"--", "sh", "-c", "cat -- \"$1\" > /dev/null 2>&1 && exit 10 || exit 11", "sh"})
        args.push_back(arg);
    args.push_back(APath);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::execvp("setpriv", argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 10 && WEXITSTATUS(status) != 11)) return std::nullopt;
    return WEXITSTATUS(status) == 10;
}

namespace {

// What a file carries besides its bytes.
struct TCarried {
    mode_t Mode = 0;
    uid_t Owner = 0;
    gid_t Group = 0;
    nlink_t Links = 0;
    dev_t Special = 0;
    std::vector<std::pair<std::string, std::string>> Attributes;

    bool operator==(const TCarried&) const = default;
};

std::string Describe(const TCarried& A)
{
    char text[200];
    std::snprintf(text, sizeof(text), "mode %o owner %u group %u links %u device %llu, attributes:", unsigned(A.Mode),
                  unsigned(A.Owner), unsigned(A.Group), unsigned(A.Links), static_cast<unsigned long long>(A.Special));
    std::string result = text;
    for (const auto& [name, value] : A.Attributes) result += " " + name + "(" + std::to_string(value.size()) + ")";
    return result;
}

TCarried CarriedBy(const std::string& APath)
{
    TCarried carried;
    struct stat st {};
    if (::lstat(APath.c_str(), &st) != 0) return carried;
    carried.Mode = st.st_mode;
    carried.Owner = st.st_uid;
    carried.Group = st.st_gid;
    carried.Links = st.st_nlink;
    carried.Special = st.st_rdev;
    char names[4096];
    const ssize_t size = ::llistxattr(APath.c_str(), names, sizeof(names));
    for (ssize_t at = 0; at < size;) {
        const std::string name(names + at);
        at += ssize_t(name.size()) + 1;
        char value[4096];
        const ssize_t length = ::lgetxattr(APath.c_str(), name.c_str(), value, sizeof(value));
        carried.Attributes.emplace_back(name, std::string(value, size_t(std::max<ssize_t>(length, 0))));
    }
    std::sort(carried.Attributes.begin(), carried.Attributes.end());
    return carried;
}

// Who may read a file: the users a case asks about, each true or false.
using TReaders = std::vector<std::optional<bool>>;

// A user a case asks about: its id, group and supplementary groups.
struct TReader {
    uid_t User;
    gid_t Group;
    std::vector<gid_t> Groups;
};

} // namespace

void ExpectSavesKeepWhatTheFileCarries(const std::vector<TSaver>& ASavers, const TOldFile& AOld)
{
    const auto content = [&](const std::string& APath) { return AOld.Content ? AOld.Content(APath) : FileText(APath); };
    const auto putOld = [&](const std::string& APath) {
        std::ofstream out(APath, std::ios::binary | std::ios::trunc);
        out << AOld.Bytes;
        return bool(out.flush());
    };
    const bool root = ::geteuid() == 0;
    // The user the access list names, and a member of the file's group.
    const TReader named{65534, 65534, {}}, member{65533, 65533, {100}};
    struct Case {
        const char* Name;
        // Makes what the file carries on the file APath (which holds the
        // old bytes, 0600) in the folder AFolder; "" or why it cannot be made.
        std::function<std::string(const std::string& APath, const std::string& AFolder)> Make;
        // The users asked whether they may read it, before and after.
        std::vector<TReader> Readers;
        // Undoes what Make did beyond the folder (a mount).
        std::function<void(const std::string& APath)> Undo;
        bool Special = false; // the bytes go where no read gets them back
        bool LongName = false;
    };
    const auto error = [](const char* AWhat) { return std::string(AWhat) + ": " + std::strerror(errno); };
    const std::vector<Case> cases = {
        {"a mode with odd bits",
         [&](const std::string& APath, const std::string&) {
             return ::chmod(APath.c_str(), root ? 02751 : 0604) == 0 ? "" : error("chmod");
         },
         {},
         {}},
        {"another owner",
         [&](const std::string& APath, const std::string&) {
             if (!root) return std::string("only the superuser gives a file away");
             return ::chown(APath.c_str(), named.User, uid_t(-1)) == 0 ? "" : error("chown");
         },
         {named, member},
         {}},
        {"another group",
         [&](const std::string& APath, const std::string&) {
             if (!root) return std::string("only the superuser gives a file to any group");
             if (::chown(APath.c_str(), uid_t(-1), 100) != 0) return error("chown");
             return ::chmod(APath.c_str(), 0640) == 0 ? "" : error("chmod");
         },
         {named, member},
         {}},
        {"an access list shared with one user",
         [&](const std::string& APath, const std::string&) {
             if (root && ::chown(APath.c_str(), uid_t(-1), 100) != 0) return error("chown");
             const std::string list = AccessListBytes(6, 0, 0, {{named.User, 4}});
             return ::setxattr(APath.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) == 0
                        ? ""
                        : error("setxattr");
         },
         {named, member},
         {}},
        {"a default access list of its folder",
         [&](const std::string&, const std::string& AFolder) {
             const std::string list = AccessListBytes(7, 5, 0, {{named.User, 6}});
             return ::setxattr(AFolder.c_str(), "system.posix_acl_default", list.data(), list.size(), 0) == 0
                        ? ""
                        : error("setxattr");
         },
         {named},
         {}},
        {"extended attributes",
         [&](const std::string& APath, const std::string&) {
             if (::setxattr(APath.c_str(), "user.origin", "kept", 4, 0) != 0) return error("setxattr");
             return ::setxattr(APath.c_str(), "user.empty", "", 0, 0) == 0 ? "" : error("setxattr");
         },
         {},
         {}},
        {"a second hard link",
         [&](const std::string& APath, const std::string&) {
             const std::string other = fs::path(APath).parent_path() / "other";
             return ::link(APath.c_str(), other.c_str()) == 0 ? "" : error("link");
         },
         {},
         {}},
        {"a file mounted on it",
         [&](const std::string& APath, const std::string&) {
             const std::string source = fs::path(APath).parent_path() / "source";
             if (!putOld(source)) return error("write");
             return ::mount(source.c_str(), APath.c_str(), nullptr, MS_BIND, nullptr) == 0 ? "" : error("mount");
         },
         {},
         [](const std::string& APath) { ::umount2(APath.c_str(), MNT_DETACH); }},
        {"a device node",
         [&](const std::string& APath, const std::string&) {
             if (!root) return std::string("only the superuser makes a device node");
             ::unlink(APath.c_str());
             return ::mknod(APath.c_str(), S_IFCHR | 0620, makedev(1, 3)) == 0 ? "" : error("mknod");
         },
         {},
         {},
         true},
        {"a name as long as the file system allows", [](const std::string&, const std::string&) { return ""; }, {},
         {}, false, true},
    };
    TempFolder folder;
    // Open to every user asked who may read a file in it.
    ASSERT_EQ(::chmod(folder.Folder().c_str(), 0755), 0);
    // Mixes of what a file carries: a few in every run, more on asking.
    const char* more = std::getenv("KORVANE_SAVE_MIXES");
    const int mixCount = more ? std::max(0, std::atoi(more)) : test::QuickOrDeep(3, 40);
    const bool askReaders = ReadableBy(folder.Folder().string(), named.User, named.Group, {}).has_value();
    if (!askReaders)
        std::printf("[ NOTE     ] %s: who may read a file is not asked\n",
                    root ? "setpriv cannot take another user here" : "only the superuser takes another user");
    int number = 0;
    for (const TSaver& saver : ASavers) {
        SCOPED_TRACE(saver.Name);
        // What the saver makes of a plain file.
        const std::string plain = folder.Path(Slug(saver) + "-plain" + saver.Extension);
        ASSERT_TRUE(putOld(plain));
        ASSERT_EQ(Raised([&] { saver.Save(plain); }), "");
        const std::string expected = content(plain);
        // What the file carries: each case alone, then a few seeded mixes of
        // those that go together (not a device node, which is no file, nor a
        // mount, on which a link cannot be made).
        std::vector<std::vector<const Case*>> mixes;
        for (const Case& c : cases) mixes.push_back({&c});
        uint32_t seed = 0x5A17E + uint32_t(mixes.size());
        // The mixes try the save's mechanism, which every writer shares: the
        // first writer takes them.
        for (int i = 0; i < mixCount && &saver == &ASavers.front(); ++i) {
            std::vector<const Case*> mix;
            while (mix.size() < 2) {
                mix.clear();
                for (const Case& c : cases) {
                    seed = seed * 1664525u + 1013904223u;
                    if (!c.Special && !c.Undo && (seed >> 16) % 2 == 1) mix.push_back(&c);
                }
            }
            mixes.push_back(mix);
        }
        for (const std::vector<const Case*>& mix : mixes) {
            std::string mixName, why;
            bool longName = false, special = false;
            std::vector<TReader> readers;
            for (const Case* c : mix) {
                mixName += (mixName.empty() ? "" : " + ") + std::string(c->Name);
                longName = longName || c->LongName;
                special = special || c->Special;
                for (const TReader& reader : c->Readers)
                    if (std::none_of(readers.begin(), readers.end(),
                                     [&](const TReader& A) { return A.User == reader.User; }))
                        readers.push_back(reader);
            }
            SCOPED_TRACE(mixName);
            const std::string caseFolder = folder.Path("case-" + std::to_string(++number));
            fs::create_directory(caseFolder);
            std::string name = Slug(saver) + saver.Extension;
            if (longName) {
                const long limit = ::pathconf(caseFolder.c_str(), _PC_NAME_MAX);
                name = std::string(size_t(limit > 0 ? limit : 255) - name.size(), 'n') + name;
            }
            const std::string path = caseFolder + "/" + name;
            ASSERT_TRUE(putOld(path));
            ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
            const auto undo = [&] {
                for (const Case* c : mix)
                    if (c->Undo) c->Undo(path);
            };
            for (const Case* c : mix)
                if (why.empty()) why = c->Make(path, caseFolder);
            if (!why.empty()) {
                undo();
                std::printf("[ NOTE     ] %s: %s; not tried\n", mixName.c_str(), why.c_str());
                continue;
            }
            const TCarried before = CarriedBy(path);
            TReaders readersBefore;
            if (askReaders)
                for (const TReader& reader : readers)
                    readersBefore.push_back(ReadableBy(path, reader.User, reader.Group, reader.Groups));
            const std::string raised = Raised([&] { saver.Save(path); });
            EXPECT_EQ(raised, "");
            const TCarried after = CarriedBy(path);
            EXPECT_TRUE(after == before) << "before: " << Describe(before) << "\nafter:  " << Describe(after);
            for (size_t i = 0; i < readersBefore.size(); ++i)
                EXPECT_EQ(ReadableBy(path, readers[i].User, readers[i].Group, readers[i].Groups), readersBefore[i])
                    << "who may read it changed: user " << readers[i].User;
            if (!special) {
                EXPECT_TRUE(content(path) == expected) << "the file holds other bytes than the save wrote";
            }
            std::error_code missing;
            if (const std::string other = caseFolder + "/other"; fs::exists(other, missing)) {
                EXPECT_TRUE(content(other) == expected) << "the other link holds other bytes";
            }
            if (std::any_of(mix.begin(), mix.end(), [](const Case* c) { return bool(c->Undo); })) {
                undo();
                // What was mounted got the bytes: the mount's source.
                EXPECT_TRUE(content(caseFolder + "/source") == expected) << "the mounted file holds other bytes";
            }
            for (const auto& entry : fs::directory_iterator(caseFolder))
                EXPECT_FALSE(MadeBySave(entry.path().filename().string())) << "left behind: " << entry.path().filename();
        }
    }
}

void ExpectSavesKeepTheGroup(const std::vector<TSaver>& ASavers)
{
    const auto fileOf = [](const std::string& AFolder, const TSaver& ASaver) {
        return AFolder + "/shared/" + Slug(ASaver) + ASaver.Extension;
    };
    const auto check = [&](const std::string& AFolder) {
        for (const TSaver& saver : ASavers) {
            SCOPED_TRACE(saver.Name);
            const std::string path = fileOf(AFolder, saver);
            struct stat before {};
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
            ASSERT_NE(before.st_gid, ::getegid()) << "the file's group is the saver's own";
            const std::string raised = Raised([&] { saver.Save(path); });
            EXPECT_EQ(raised, "");
            struct stat after {};
            ASSERT_EQ(::lstat(path.c_str(), &after), 0);
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(after.st_gid, before.st_gid) << "the group was lost";
            EXPECT_EQ(after.st_mode & 07777, mode_t(0664));
        }
    };
    if (const std::string handed = OtherUserFolder(); !handed.empty()) {
        check(handed);
        return;
    }
    const bool root = ::geteuid() == 0;
    gid_t group = 2;
    if (!root) {
        // A group of the user's besides its own.
        std::vector<gid_t> groups(size_t(std::max(::getgroups(0, nullptr), 0)));
        groups.resize(size_t(std::max(::getgroups(int(groups.size()), groups.data()), 0)));
        const auto other = std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != ::getegid(); });
        if (other == groups.end()) GTEST_SKIP() << "the user belongs to no group besides its own";
        group = *other;
    }
    TempFolder folder;
    const std::string shared = folder.Path("shared");
    fs::create_directories(shared);
    for (const TSaver& saver : ASavers) {
        const std::string path = fileOf(folder.Folder().string(), saver);
        const std::string raised = Raised([&] { saver.Save(path); });
        ASSERT_EQ(raised, "") << saver.Name;
        ASSERT_EQ(::chown(path.c_str(), root ? uid_t(2) : uid_t(-1), group), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    }
    if (root) {
        // The folder is the group's to write in, as a shared folder is.
        ASSERT_EQ(::chown(shared.c_str(), 0, group), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);
    }
    RunAsOtherUser(folder.Folder().string(), [&] { check(folder.Folder().string()); }, {group});
}

} // namespace korvane::test
