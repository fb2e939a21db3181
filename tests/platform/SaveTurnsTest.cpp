// Turns of saves that write over one file, between programs and users: never
// two in their turn at once, whatever is in the way of the turn file; a save
// waits for the one ahead as long as that one runs, and is refused, saying
// why, only where it is stopped or no turn can be had.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Platform.FileSaving.h"
#include "Platform.SaveTurns.h"
#include "Platform.SysUtils.h"
#include "TestHelpers.h"

// Built with the sanitizers, whose checks take open files of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANE_SANITIZED 1
#endif
#endif

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string BytesOf(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& APath, const std::string& ABytes)
{
    std::ofstream(APath, std::ios::binary | std::ios::trunc) << ABytes;
}

std::vector<std::string> EntriesOf(const fs::path& AFolder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(AFolder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the programs of a test share: how many saves are in their turn now,
// how often two were at once, and a save held in its turn until let go.
struct TShared {
    std::atomic<int> Inside{0};
    std::atomic<int> Overlaps{0};
    std::atomic<int> Hold{0};    // the next flush holds its save: 1 asleep, 2 computing
    std::atomic<int> Holding{0}; // a save is held now
    std::atomic<int> LetGo{0};
    // Refusals whose message does not name the file saved, and the last
    // message of a refusal.
    std::atomic<int> Unnamed{0};
    char Refusal[1024] = {};
};
TShared* Shared = nullptr;

// The flush every save of these tests makes in its turn (of the copy of the
// old bytes and of the file): it counts the saves in their turn, and holds
// one where asked, asleep (a long flush) or computing (a busy machine).
int CountingFlush(int)
{
    if (Shared->Inside.fetch_add(1) != 0) Shared->Overlaps.fetch_add(1);
    const int hold = Shared->Hold.exchange(0);
    if (hold != 0) {
        Shared->Holding = 1;
        volatile unsigned long long spin = 0;
        while (Shared->LetGo.load() == 0) {
            if (hold == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                for (int i = 0; i < 100000; ++i) spin = spin + 1;
        }
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Shared->Inside.fetch_sub(1);
    return 0;
}

// What may be in the way of a save's turn file: another user's file (open
// to reading only, or to nobody), a symbolic link, a pipe, a folder under
// its name; the turn file removed again and again as saves open it; the
// shared folder read-only, full, or not there at all.
struct TObstacle {
    const char* Name;
    bool SuperuserOnly;
    // Leaves no turn file to be had in the shared folder.
    bool NoTurnFile;
    // Puts it in the way; false where the machine cannot.
    std::function<bool(const std::string& ATurnFile)> Plant;
};

// Starts a program that takes hold of something (AHold: whether it could)
// and holds it until it is killed: its pid, or -1 where it could not.
pid_t StartHolder(const std::function<bool()>& AHold)
{
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const char said = AHold() ? 'y' : 'n';
        if (::write(ready[1], &said, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    char said = 'n';
    if (child > 0 && ::read(ready[0], &said, 1) != 1) said = 'n';
    ::close(ready[0]);
    ::close(ready[1]);
    if (said == 'y') return child;
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return -1;
}

// Where saves lock the file saved and their turn files (past any file's end),
// as one who read the code would plant there: the turn's byte, and the byte
// that names the thread 1 of the program 1 (always running) as its holder.
constexpr off_t PlantedTurnByte = off_t(1) << 62;
constexpr off_t PlantedIdentity = PlantedTurnByte + 1 + (off_t(1) << 22) + 1;

// A lock another program may hold on the file saved.
enum class TOthersLock { None, SharedFlock, ExclusiveFlock, FirstBytes, WholeFileRead, OpenFileWholeRead, WholeFileWrite };

// A folder standing for the machine's shared folder (root's or the runner's,
// sticky, open to all) where the saves of a test take their turns, the
// counting flush, and a file with a second link (written over in place) in
// a folder of a group every saver is a member of.
class SaveTurns : public ::testing::Test {
protected:
    static constexpr gid_t Group = 100;
    static constexpr uid_t OtherSaver = 65534, Planter = 65533;

    void SetUp() override
    {
        FMask = ::umask(002);
        void* memory = ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        Shared = new (memory) TShared;
        FFlushBefore = SetFileFlush(&CountingFlush);
        FRoot = ::geteuid() == 0;
        ASSERT_EQ(::chmod(FFolder.Folder().c_str(), 0755), 0);
        FShared = FFolder.Path("shm");
        fs::create_directory(FShared);
        ASSERT_EQ(::chmod(FShared.c_str(), 01777), 0);
        FFoldersBefore = SetTurnFolders({FShared});
        FGroupFolder = FFolder.Path("group");
        fs::create_directory(FGroupFolder);
        FPath = FGroupFolder + "/doc.dat";
        Put(FPath, "first");
        fs::create_hard_link(FPath, FGroupFolder + "/link.dat");
        if (FRoot) {
            ASSERT_EQ(::chown(FGroupFolder.c_str(), 0, Group), 0);
            ASSERT_EQ(::chown(FPath.c_str(), 0, Group), 0);
        }
        ASSERT_EQ(::chmod(FGroupFolder.c_str(), 02775), 0);
        ASSERT_EQ(::chmod(FPath.c_str(), 0664), 0);
        struct stat st {};
        ASSERT_EQ(::stat(FPath.c_str(), &st), 0);
        char name[96];
        std::snprintf(name, sizeof(name), "/korvane-save-%llx-%llx.lock", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        FTurnName = name;
    }
    void TearDown() override
    {
        for (const std::string& mounted : FMounts) ::umount2(mounted.c_str(), MNT_DETACH);
        SetTurnFolders(FFoldersBefore);
        SetFileFlush(FFlushBefore);
        ::munmap(Shared, sizeof(TShared));
        Shared = nullptr;
        ::umask(FMask);
    }

    // The turn file's name in the folder AFolder.
    std::string TurnFileIn(const std::string& AFolder) const { return AFolder + FTurnName; }

    // Mounts a small file system of AOptions on AFolder (the superuser's
    // only): false where it cannot.
    bool MountSmall(const std::string& AFolder, const std::string& AOptions)
    {
        if (!FRoot || ::mount("tmpfs", AFolder.c_str(), "tmpfs", 0, AOptions.c_str()) != 0) return false;
        FMounts.push_back(AFolder);
        return true;
    }

    // Whatever may be in the way of the turn file (AVictim: the file a
    // planted link leads to), put there by the user Planter where the test
    // runs as the superuser.
    std::vector<TObstacle> Obstacles(const std::string& AVictim)
    {
        return {
            {"nothing", false, false, [](const std::string&) { return true; }},
            {"the turn file removed as saves open it", false, false, [](const std::string&) { return true; }},
            {"another user's file open to reading only", true, true,
             [this](const std::string& ATurn) {
                 Put(ATurn, "");
                 return ::chmod(ATurn.c_str(), 0644) == 0 && Planted(ATurn);
             }},
            {"another user's file open to nobody", true, true,
             [this](const std::string& ATurn) {
                 Put(ATurn, "");
                 return ::chmod(ATurn.c_str(), 0600) == 0 && Planted(ATurn);
             }},
            {"a symbolic link", false, true,
             [this, AVictim](const std::string& ATurn) { return ::symlink(AVictim.c_str(), ATurn.c_str()) == 0 && Planted(ATurn); }},
            {"a pipe", false, true, [this](const std::string& ATurn) { return ::mkfifo(ATurn.c_str(), 0666) == 0 && Planted(ATurn); }},
            {"a folder", false, true,
             [this](const std::string& ATurn) { return ::mkdir(ATurn.c_str(), 0777) == 0 && Planted(ATurn); }},
            {"a read-only shared folder", true, true,
             [this](const std::string&) { return MountSmall(FShared, "ro,mode=1777"); }},
            {"a full shared folder", true, true,
             [this](const std::string&) {
                 if (!MountSmall(FShared, "size=64k,nr_inodes=2,mode=1777")) return false;
                 Put(FShared + "/filler", "");
                 return fs::exists(FShared + "/filler");
             }},
            {"no shared folder", false, true,
             [this](const std::string&) {
                 SetTurnFolders({FFolder.Path("not-there")});
                 return true;
             }},
        };
    }

    // Gives APath to the user Planter (as the superuser).
    bool Planted(const std::string& APath) const
    {
        return !FRoot || ::lchown(APath.c_str(), Planter, Planter) == 0;
    }

    // Starts a program that saves ASaves times the text ATexts[AText]; as the
    // user OtherSaver (a member of Group) where AOtherUser and the test runs
    // as the superuser. Its exit code: how many of its saves were refused
    // (each message on its error output).
    pid_t StartSaver(int ASaves, const std::string& AText, bool AOtherUser)
    {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child != 0) return child;
        if (AOtherUser && FRoot) {
            const gid_t groups[] = {Group};
            if (::setgroups(1, groups) != 0 || ::setresgid(OtherSaver, OtherSaver, OtherSaver) != 0 ||
                ::setresuid(OtherSaver, OtherSaver, OtherSaver) != 0)
                ::_exit(100);
        }
        ::_exit(Save(ASaves, AText));
    }

    // Saves ASaves times the text AText: how many of the saves were refused
    // (each message on the error output and the last in Shared->Refusal).
    int Save(int ASaves, const std::string& AText) const
    {
        int refused = 0;
        for (int i = 0; i < ASaves; ++i) {
            try {
                SaveFileReplacing(FPath, AText.data(), AText.size());
            } catch (const Exception& e) {
                std::fprintf(stderr, "a save was refused: %s\n", e.Message().c_str());
                std::snprintf(Shared->Refusal, sizeof(Shared->Refusal), "%s", e.Message().c_str());
                if (e.Message().rfind("Cannot write file \"" + FPath + "\". ", 0) != 0) Shared->Unnamed.fetch_add(1);
                ++refused;
            }
        }
        return std::min(refused, 99);
    }

    // Starts a program of the user Planter (as the superuser) that holds, until
    // it is killed, what a user who may not write the file can: where
    // ATurnFile, the file's turn file, made by it in the shared folder, with
    // its turn held; where ATurnByte, a read lock of the file's own turn byte
    // (where it may read the file); each with a lock naming a running
    // program as the holder where AIdentity; where AFlock, an exclusive flock
    // of the file (where it may read it). Its pid, or -1 where it could not.
    pid_t Plant(bool ATurnFile, bool ATurnByte, bool AIdentity, bool AFlock = false) const
    {
        return StartHolder([&] {
            const auto lock = [](int AHandle, short AType, off_t AAt) {
                struct flock byte {};
                byte.l_type = AType;
                byte.l_whence = SEEK_SET;
                byte.l_start = AAt;
                byte.l_len = 1;
                return AHandle >= 0 && ::fcntl(AHandle, F_OFD_SETLK, &byte) == 0;
            };
            bool done = ::setgroups(0, nullptr) == 0 && ::setresgid(Planter, Planter, Planter) == 0 &&
                        ::setresuid(Planter, Planter, Planter) == 0;
            if (done && ATurnFile) {
                const int file = ::open(TurnFileIn(FShared).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
                done = file >= 0 && ::fchmod(file, 0666) == 0 && lock(file, F_WRLCK, PlantedTurnByte) &&
                       (!AIdentity || lock(file, F_WRLCK, PlantedIdentity));
            }
            if (done && ATurnByte) {
                const int file = ::open(FPath.c_str(), O_RDONLY);
                done = lock(file, F_RDLCK, PlantedTurnByte) && (!AIdentity || lock(file, F_RDLCK, PlantedIdentity));
            }
            if (done && AFlock) done = ::flock(::open(FPath.c_str(), O_RDONLY), LOCK_EX) == 0;
            return done;
        });
    }

    // Whether this machine lets a test make a container: a pid namespace and
    // a mount namespace of its own (the superuser's only).
    bool ContainersCanBeMade() const
    {
        if (!FRoot) return false;
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) ::_exit(::unshare(CLONE_NEWPID | CLONE_NEWNS) == 0 ? 0 : 1);
        return child > 0 && WaitFor(child) == 0;
    }

    // Starts a program in a container, as a program that shares the file's
    // folder with the machine sees it: the first of a pid namespace of its
    // own, with a /proc of its own, and shared folders (/dev/shm, /run/lock
    // and the test's) that are fresh file systems of its own. It runs AWork
    // there; its exit code is AWork's.
    pid_t StartInContainer(const std::function<int()>& AWork) const
    {
        std::fflush(nullptr);
        const pid_t outer = ::fork();
        if (outer != 0) return outer;
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", FShared.c_str(), "tmpfs", 0, "mode=1777") != 0)
            ::_exit(101);
        for (const char* folder : {"/dev/shm", "/run/lock"}) ::mount("tmpfs", folder, "tmpfs", 0, "mode=1777");
        const pid_t first = ::fork();
        if (first == 0) {
            if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) ::_exit(102);
            ::_exit(AWork());
        }
        ::_exit(first > 0 ? WaitFor(first) : 103);
    }

    // Starts a program that saves AText once, with AFolder as its shared
    // folder, as the user OtherSaver, in a mount namespace whose /proc
    // shows no program of another user (the superuser's only).
    pid_t StartHiddenSaver(const std::string& AFolder, const std::string& AText) const
    {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child != 0) return child;
        const gid_t groups[] = {Group};
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=invisible") != 0 ||
            ::setgroups(1, groups) != 0 || ::setresgid(OtherSaver, OtherSaver, OtherSaver) != 0 ||
            ::setresuid(OtherSaver, OtherSaver, OtherSaver) != 0)
            ::_exit(101);
        SetTurnFolders({AFolder});
        ::_exit(Save(1, AText));
    }

    // Waits until a save of the program AChild is held in its turn: false
    // when the program ended first.
    static bool HeldInItsTurn(pid_t AChild)
    {
        while (Shared->Holding.load() == 0) {
            int status = 0;
            if (::waitpid(AChild, &status, WNOHANG) == AChild) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The exit code of the program AChild (128 + the signal that ended it).
    static int WaitFor(pid_t AChild)
    {
        int status = 0;
        while (::waitpid(AChild, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // A second shared folder (sticky, open to all), for saves that meet
    // none of the others' turn files.
    std::string SecondSharedFolder()
    {
        const std::string second = FFolder.Path("shm2");
        fs::create_directory(second);
        EXPECT_EQ(::chmod(second.c_str(), 01777), 0);
        return second;
    }

    // Starts a program whose save of AText is held in its turn (its flush)
    // until Shared->LetGo, with nothing counted yet.
    pid_t StartHeldSave(const std::string& AText)
    {
        Shared->LetGo = 0;
        Shared->Holding = 0;
        Shared->Overlaps = 0;
        Shared->Refusal[0] = 0;
        Shared->Hold = 1;
        return StartSaver(1, AText, false);
    }

    // Two saves of the file, one held in its turn and one started beside it:
    // where each runs and with which shared folder.
    struct TSaveBeside {
        const char* Name;
        bool HeldInContainer, OtherInContainer;
        std::string HeldFolder, OtherFolder;
        // The other save by another user, whose /proc hides the programs of
        // other users.
        bool OtherHidden = false;
        // The held save held past the time a save that cannot be looked at is
        // given: the other waits as long as it runs.
        bool HeldLong = false;
    };
    void SaveBesideAHeldOne(const TSaveBeside& ASides, TOthersLock ALock, bool ALetGo);

    test::TempFolder FFolder;
    mode_t FMask = 0;
    TFileFlush FFlushBefore = nullptr;
    std::vector<std::string> FFoldersBefore, FMounts;
    bool FRoot = false;
    std::string FShared, FGroupFolder, FPath, FTurnName;
};

// Texts of different lengths, each telling which save it is at every byte:
// a torn file shows.
std::vector<std::string> Texts(int ACount)
{
    std::vector<std::string> texts;
    for (int i = 0; i < ACount; ++i) texts.push_back(std::string(size_t(200000 >> i) + 11, char('a' + i)));
    return texts;
}

// Several programs save one file at once, again and again, half of them as
// another user of the file's group, with each obstacle in the way of their
// turn file: no two are ever in their turn at once, none is refused, the
// file holds one whole text afterwards and nothing is left beside it; what
// was planted stays as it was, and a file a planted link leads to is never
// written.
TEST_F(SaveTurns, SavesOfOneFileNeverRunTogetherWhateverIsInTheWayOfTheirTurnFile)
{
    const std::string victim = FFolder.Path("victim.txt");
    const std::vector<TObstacle> obstacles = Obstacles(victim);
    const std::vector<std::string> texts = Texts(4);
    const int rounds = test::QuickOrDeep(2, 10), saves = test::QuickOrDeep(10, 60);
    for (const TObstacle& obstacle : obstacles) {
        SCOPED_TRACE(std::string("in the way: ") + obstacle.Name);
        if (obstacle.SuperuserOnly && !FRoot) {
            std::printf("[ NOTE     ] %s: made by the superuser only, not tried\n", obstacle.Name);
            continue;
        }
        Put(victim, "the victim's text");
        const std::string turn = TurnFileIn(FShared);
        if (!obstacle.Plant(turn)) {
            std::printf("[ NOTE     ] %s cannot be made here: %s\n", obstacle.Name, std::strerror(errno));
            continue;
        }
        const std::vector<std::string> planted = EntriesOf(FShared);
        const bool removing = obstacle.Name == std::string("the turn file removed as saves open it");
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            Shared->Overlaps = 0;
            std::vector<pid_t> savers;
            for (int p = 0; p < 4; ++p) savers.push_back(StartSaver(saves, texts[size_t(p)], p % 2 == 1));
            std::atomic<bool> done{false};
            std::thread remover;
            if (removing)
                remover = std::thread([&] {
                    while (!done) {
                        ::unlink(turn.c_str());
                        std::this_thread::yield();
                    }
                });
            for (const pid_t saver : savers) EXPECT_EQ(WaitFor(saver), 0) << "saves refused (their messages above)";
            done = true;
            if (remover.joinable()) remover.join();
            EXPECT_EQ(Shared->Overlaps.load(), 0) << "two saves were in their turn at once";
            const std::string now = BytesOf(FPath);
            EXPECT_NE(std::find(texts.begin(), texts.end(), now), texts.end()) << "a torn text of " << now.size();
            EXPECT_EQ(EntriesOf(FGroupFolder), (std::vector<std::string>{"doc.dat", "link.dat"}));
            if (!removing) {
                EXPECT_EQ(EntriesOf(FShared), planted) << "the shared folder changed";
            }
        }
        EXPECT_EQ(BytesOf(victim), "the victim's text");
        for (const std::string& mounted : FMounts) ::umount2(mounted.c_str(), MNT_DETACH);
        FMounts.clear();
        SetTurnFolders({FShared});
        fs::remove_all(turn);
    }
}

// Holds the lock AKind of the file APath, by a program of its own that holds
// it until it is killed.
pid_t HoldLock(const std::string& APath, TOthersLock AKind)
{
    return StartHolder([&] {
        const int handle = ::open(APath.c_str(), O_RDWR);
        if (handle < 0) return false;
        if (AKind == TOthersLock::SharedFlock || AKind == TOthersLock::ExclusiveFlock)
            return ::flock(handle, AKind == TOthersLock::SharedFlock ? LOCK_SH : LOCK_EX) == 0;
        struct flock lock {};
        lock.l_type = AKind == TOthersLock::FirstBytes || AKind == TOthersLock::WholeFileWrite ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        if (AKind == TOthersLock::FirstBytes) lock.l_len = 4;
        return ::fcntl(handle, AKind == TOthersLock::OpenFileWholeRead ? F_OFD_SETLK : F_SETLK, &lock) == 0;
    });
}

// Seeded mixes of what is in the way of the turn file, a lock another
// program holds on the file, what a user who may not write the file plants
// (a read lock of its turn byte, a turn file of theirs held, naming a running
// program or not, an exclusive flock of the file; no lock covering the turn
// beside a flock, which leaves no way), whether the other program's lock is
// let go while the saves run, how many programs save and of which users,
// one of them in a container (a pid namespace and shared folders of its
// own) or not, how often and how much: no two saves are ever in their turn at once, none is
// refused (but a container's save or one beside it, which cannot look at
// each other: those name the file and why), the file holds one whole text
// afterwards. A few seeds in the normal run, all in a deep run.
TEST_F(SaveTurns, SeededMixesOfObstaclesLocksAndUsersNeverRunTwoSavesTogether)
{
    const std::string victim = FFolder.Path("victim.txt");
    const std::vector<TObstacle> obstacles = Obstacles(victim);
    const int seeds = test::QuickOrDeep(3, 40);
    const bool containers = ContainersCanBeMade();
    for (int seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(unsigned(seed) * 7919u);
        const TObstacle& obstacle = obstacles[random() % obstacles.size()];
        const TOthersLock lock = TOthersLock(random() % 7);
        const int programs = 2 + int(random() % 5), saves = 3 + int(random() % 10);
        std::vector<std::string> texts;
        for (int p = 0; p < programs; ++p)
            texts.push_back(std::string(size_t(1 + random() % 300000), char('a' + p)));
        const unsigned users = unsigned(random()), planted = unsigned(random());
        const bool flock = lock == TOthersLock::SharedFlock || lock == TOthersLock::ExclusiveFlock;
        const bool covering = lock == TOthersLock::WholeFileRead || lock == TOthersLock::OpenFileWholeRead ||
                              lock == TOthersLock::WholeFileWrite;
        const bool plantedByte = FRoot && (planted & 1) != 0 && !flock && lock != TOthersLock::WholeFileWrite,
                   identity = (planted & 2) != 0,
                   plantedTurnFile = FRoot && (planted & 4) != 0 && !obstacle.NoTurnFile,
                   container = (planted & 8) != 0 && containers,
                   plantedFlock = FRoot && (planted & 16) != 0 && !flock && !covering && !plantedByte;
        // The other program's lock let go while the saves run, after so many
        // milliseconds (none: held throughout).
        const int letGoAfter = random() % 2 == 0 ? int(random() % 300) : -1;
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + obstacle.Name + ", lock " +
                     std::to_string(int(lock)) + ", " + std::to_string(programs) + " programs of " +
                     std::to_string(saves) + " saves" + (plantedByte ? ", a reader's lock of the turn byte" : "") +
                     (plantedTurnFile ? ", a stranger's turn file" : "") +
                     (identity && (plantedByte || plantedTurnFile) ? " naming a running program" : "") +
                     (plantedFlock ? ", a reader's exclusive flock" : "") +
                     (letGoAfter >= 0 ? ", the lock let go after " + std::to_string(letGoAfter) + " ms" : "") +
                     (container ? ", one in a container" : ""));
        if (obstacle.SuperuserOnly && !FRoot) continue;
        Put(victim, "the victim's text");
        const std::string turn = TurnFileIn(FShared);
        if (!obstacle.Plant(turn)) continue;
        const pid_t holder = lock == TOthersLock::None ? 0 : HoldLock(FPath, lock);
        ASSERT_GE(holder, 0) << "the lock cannot be held";
        const pid_t planter = plantedByte || plantedTurnFile || plantedFlock
                                  ? Plant(plantedTurnFile, plantedByte, identity, plantedFlock)
                                  : 0;
        ASSERT_GE(planter, 0) << "the planter could not plant it";
        Shared->Overlaps = 0;
        Shared->Unnamed = 0;
        const std::string before = BytesOf(FPath);
        std::vector<pid_t> savers;
        for (int p = 0; p < programs; ++p) {
            const std::string& text = texts[size_t(p)];
            savers.push_back(p == 0 && container ? StartInContainer([&] { return Save(saves, text); })
                                                 : StartSaver(saves, text, ((users >> p) & 1) != 0));
        }
        std::atomic<bool> done{false};
        std::thread remover, letGo;
        if (obstacle.Name == std::string("the turn file removed as saves open it"))
            remover = std::thread([&] {
                while (!done) {
                    ::unlink(turn.c_str());
                    std::this_thread::yield();
                }
            });
        if (holder > 0 && letGoAfter >= 0)
            letGo = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(letGoAfter));
                ::kill(holder, SIGKILL);
            });
        for (const pid_t saver : savers) {
            if (container) EXPECT_LE(WaitFor(saver), saves);
            else EXPECT_EQ(WaitFor(saver), 0) << "saves refused (their messages above)";
        }
        EXPECT_EQ(Shared->Unnamed.load(), 0) << "a refusal did not name the file: " << Shared->Refusal;
        done = true;
        if (remover.joinable()) remover.join();
        if (letGo.joinable()) letGo.join();
        for (const pid_t other : {holder, planter})
            if (other > 0) {
                ::kill(other, SIGKILL);
                WaitFor(other);
            }
        EXPECT_EQ(Shared->Overlaps.load(), 0) << "two saves were in their turn at once";
        const std::string now = BytesOf(FPath);
        EXPECT_TRUE(std::find(texts.begin(), texts.end(), now) != texts.end() || (container && now == before))
            << "a torn text of " << now.size();
        EXPECT_EQ(EntriesOf(FGroupFolder), (std::vector<std::string>{"doc.dat", "link.dat"}));
        EXPECT_EQ(BytesOf(victim), "the victim's text");
        for (const std::string& mounted : FMounts) ::umount2(mounted.c_str(), MNT_DETACH);
        FMounts.clear();
        SetTurnFolders({FShared});
        fs::remove_all(turn);
    }
}

// A save waits for the one ahead as long as that one runs, however long it
// takes (its flush held far longer than a stopped save is given), asleep in
// a long flush or computing on a busy machine: a program and threads of
// this one wait behind it and all save, one after the other.
TEST_F(SaveTurns, ASaveWaitsAsLongAsTheSaveAheadRuns)
{
    const std::vector<std::string> texts = Texts(4);
    for (const int hold : {1, 2}) {
        SCOPED_TRACE(hold == 1 ? "held asleep in its flush" : "held computing");
        Shared->LetGo = 0;
        Shared->Holding = 0;
        Shared->Overlaps = 0;
        Shared->Hold = hold;
        const pid_t holder = StartSaver(1, texts[0], false);
        ASSERT_TRUE(HeldInItsTurn(holder)) << "the save ended before its turn";
        const pid_t waiter = StartSaver(1, texts[1], true);
        std::vector<std::thread> threads;
        std::string messages[2];
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                messages[i] = test::MessageOf<Exception>(
                    [&] { SaveFileReplacing(FPath, texts[size_t(2 + i)].data(), texts[size_t(2 + i)].size()); });
            });
        // Held past the time a stopped save is given, then let go.
        std::this_thread::sleep_for(std::chrono::seconds(TurnStallSeconds + 2));
        EXPECT_EQ(BytesOf(FPath), "first") << "a save went on while the one ahead held its turn";
        Shared->LetGo = 1;
        EXPECT_EQ(WaitFor(holder), 0);
        EXPECT_EQ(WaitFor(waiter), 0);
        for (std::thread& thread : threads) thread.join();
        for (const std::string& message : messages) EXPECT_EQ(message, "(no exception)");
        EXPECT_EQ(Shared->Overlaps.load(), 0);
        EXPECT_NE(BytesOf(FPath), texts[0]) << "the saves behind did not save after it";
        Put(FPath, "first");
    }
}

// A save ahead that its program stopped (SIGSTOP) in the middle of it
// refuses the save waiting for it once it has not run for the time given,
// naming the file and why, whether the turn is taken on the turn file or,
// where there is no shared folder, on the file itself; the stopped save goes
// on when its program does, and saves.
TEST_F(SaveTurns, AStoppedSaveAheadRefusesTheOneWaitingAndSavesOnceItGoesOn)
{
    const std::vector<std::string> texts = Texts(2);
    for (const bool sharedFolder : {true, false}) {
        SCOPED_TRACE(sharedFolder ? "turn file" : "no shared folder");
        SetTurnFolders({sharedFolder ? FShared : FFolder.Path("not-there")});
        Shared->LetGo = 0;
        Shared->Holding = 0;
        Shared->Hold = 1;
        const pid_t holder = StartSaver(1, texts[0], false);
        ASSERT_TRUE(HeldInItsTurn(holder)) << "the save ended before its turn";
        ASSERT_EQ(::kill(holder, SIGSTOP), 0);
        const std::string message = test::MessageOf<Exception>(
            [&] { SaveFileReplacing(FPath, texts[1].data(), texts[1].size()); });
        EXPECT_EQ(message, "Cannot write file \"" + FPath +
                               "\". Another save of it holds its turn and has not run for " +
                               std::to_string(TurnStallSeconds) +
                               " seconds (a program stopped or hung in the middle of it)");
        EXPECT_EQ(BytesOf(FPath), "first");
        Shared->LetGo = 1;
        ASSERT_EQ(::kill(holder, SIGCONT), 0);
        EXPECT_EQ(WaitFor(holder), 0);
        EXPECT_EQ(BytesOf(FPath), texts[0]);
        EXPECT_EQ(EntriesOf(FGroupFolder), (std::vector<std::string>{"doc.dat", "link.dat"}));
        EXPECT_TRUE(EntriesOf(FShared).empty()) << "the turn file stayed";
        Put(FPath, "first");
    }
}

// Under another program's lock of the whole file a save takes a flock of the
// file for its turn, with or without a turn file (something else under its
// name) and saves. Where another program holds a flock of the file as well,
// no way is left: the save is refused naming each, the file untouched.
TEST_F(SaveTurns, ASaveWithNoWayLeftToItsTurnIsRefusedNamingWhy)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t locker = ::fork();
    ASSERT_GE(locker, 0);
    if (locker == 0) {
        const int handle = ::open(FPath.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const char held = handle >= 0 && ::fcntl(handle, F_SETLK, &lock) == 0 ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char held = 'n';
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    EXPECT_EQ(test::MessageOf<Exception>([&] { SaveFileReplacing(FPath, "with a turn file", 16); }),
              "(no exception)");
    const std::string turn = TurnFileIn(FShared);
    ASSERT_EQ(::mkfifo(turn.c_str(), 0666), 0);
    EXPECT_EQ(test::MessageOf<Exception>([&] { SaveFileReplacing(FPath, "without one", 11); }), "(no exception)");
    EXPECT_EQ(BytesOf(FPath), "without one");
    const pid_t flocker = HoldLock(FPath, TOthersLock::ExclusiveFlock);
    ASSERT_GT(flocker, 0);
    EXPECT_EQ(test::MessageOf<Exception>([&] { SaveFileReplacing(FPath, "without", 7); }),
              "Cannot write file \"" + FPath + "\". Its turn cannot be taken: its turn file \"" + turn +
                  "\" cannot be had: a pipe is under its name; another program's lock covers its turn (a lock of the "
                  "whole file, or a reader's), and a flock of the file is held by what cannot be told from another "
                  "save of it (a program in another pid namespace, or one that shows itself as no save) for " +
                  std::to_string(TurnStallSeconds) + " seconds");
    EXPECT_EQ(BytesOf(FPath), "without one");
    for (const pid_t holder : {locker, flocker}) {
        ::kill(holder, SIGKILL);
        WaitFor(holder);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(test::MessageOf<Exception>([&] { SaveFileReplacing(FPath, "new", 3); }), "(no exception)");
    EXPECT_EQ(BytesOf(FPath), "new");
}

// A save killed in its turn leaves its turn file; once the file saved is
// deleted no save of it comes to remove it, and a later save of another file
// (in another program) does.
TEST_F(SaveTurns, ATurnFileAKilledSaveLeftGoesWithALaterSaveOfAnotherFile)
{
    Shared->LetGo = 0;
    Shared->Holding = 0;
    Shared->Hold = 1;
    const pid_t holder = StartSaver(1, "killed", false);
    ASSERT_TRUE(HeldInItsTurn(holder)) << "the save ended before its turn";
    ::kill(holder, SIGKILL);
    EXPECT_EQ(WaitFor(holder), 128 + SIGKILL);
    const std::string left = TurnFileIn(FShared);
    ASSERT_TRUE(fs::exists(left)) << "the killed save left no turn file";
    fs::remove(FPath);
    fs::remove(FGroupFolder + "/link.dat");
    const std::string other = FFolder.Path("other.dat");
    Put(other, "old");
    fs::create_hard_link(other, FFolder.Path("other-link.dat"));
    std::fflush(nullptr);
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
        int code = 0;
        try {
            SaveFileReplacing(other, "new", 3);
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    EXPECT_EQ(WaitFor(saver), 0);
    EXPECT_EQ(BytesOf(other), "new");
    EXPECT_TRUE(EntriesOf(FShared).empty()) << "a turn file stayed";
}

// A program in a container (a pid namespace and shared folders of its own)
// and one here save one file in place while a third program holds a read
// lock of the whole file. Whichever of the two is held in its save, the other
// never writes beside it: it is refused naming the file and why (it cannot
// look at a program of another pid namespace), and the held one saves. Then
// both sides save again and again at once: no two saves at once, every save
// saved or refused naming the file, the file one whole text.
TEST_F(SaveTurns, ASaveInAContainerAndOneHereNeverWriteTogetherUnderAnotherProgramsLock)
{
    if (!ContainersCanBeMade()) GTEST_SKIP() << "no pid and mount namespaces can be made here (the superuser's only)";
    const pid_t locker = HoldLock(FPath, TOthersLock::WholeFileRead);
    ASSERT_GT(locker, 0) << "the lock cannot be held";
    const std::vector<std::string> texts = Texts(3);
    for (const bool containerHeld : {true, false}) {
        SCOPED_TRACE(containerHeld ? "the container's save held" : "the save here held");
        Shared->LetGo = 0;
        Shared->Holding = 0;
        Shared->Overlaps = 0;
        Shared->Refusal[0] = 0;
        Shared->Hold = 1;
        const auto saveIn = [&](bool AContainer, const std::string& AText) {
            return AContainer ? StartInContainer([&] { return Save(1, AText); }) : StartSaver(1, AText, false);
        };
        const pid_t held = saveIn(containerHeld, texts[0]);
        ASSERT_TRUE(HeldInItsTurn(held)) << "the save ended before its turn (exit " << WaitFor(held) << ")";
        EXPECT_EQ(WaitFor(saveIn(!containerHeld, texts[1])), 1) << "the save beside the held one was not refused";
        EXPECT_EQ(Shared->Overlaps.load(), 0) << "a save wrote beside the held one";
        EXPECT_EQ(std::string(Shared->Refusal),
                  "Cannot write file \"" + FPath +
                      "\". Another program's lock covers its turn (a lock of the whole file, or a reader's), and a "
                      "flock of the file is held by what cannot be told from another save of it (a program in another "
                      "pid namespace, or one that shows itself as no save) for " +
                      std::to_string(TurnStallSeconds) + " seconds");
        Shared->LetGo = 1;
        EXPECT_EQ(WaitFor(held), 0);
        EXPECT_EQ(BytesOf(FPath), texts[0]);
    }
    Shared->Unnamed = 0;
    Shared->Overlaps = 0;
    const int rounds = test::QuickOrDeep(2, 8), saves = test::QuickOrDeep(8, 30);
    for (int round = 0; round < rounds; ++round) {
        const pid_t inside = StartInContainer([&] { return Save(saves, texts[0]); });
        const pid_t here = StartSaver(saves, texts[1], false), member = StartSaver(saves, texts[2], true);
        for (const pid_t saver : {inside, here, member}) EXPECT_LE(WaitFor(saver), saves);
        EXPECT_EQ(Shared->Overlaps.load(), 0) << "two saves were in their turn at once";
        EXPECT_EQ(Shared->Unnamed.load(), 0) << "a refusal did not name the file: " << Shared->Refusal;
        const std::string now = BytesOf(FPath);
        EXPECT_NE(std::find(texts.begin(), texts.end(), now), texts.end()) << "a torn text of " << now.size();
        EXPECT_EQ(EntriesOf(FGroupFolder), (std::vector<std::string>{"doc.dat", "link.dat"}));
    }
    ::kill(locker, SIGKILL);
    WaitFor(locker);
}

// A save held in its turn under another program's lock ALock (let go once it
// is held, where ALetGo) and another started beside it (ASides): the other
// never writes beside the held one. Where the two can look at each other it
// waits and saves after it; where not (a container's and one here, or one
// that /proc hides the held one from) it is refused, naming the file and
// why, and the held one saves.
void SaveTurns::SaveBesideAHeldOne(const TSaveBeside& ASides, TOthersLock ALock, bool ALetGo)
{
    const std::vector<std::string> texts = Texts(2);
    const pid_t locker = HoldLock(FPath, ALock);
    ASSERT_GT(locker, 0) << "the lock cannot be held";
    Shared->LetGo = 0;
    Shared->Holding = 0;
    Shared->Overlaps = 0;
    Shared->Refusal[0] = 0;
    Shared->Hold = 1;
    const auto saveIn = [&](bool AContainer, const std::string& AFolder, const std::string& AText) {
        SetTurnFolders({AFolder});
        const pid_t saver = AContainer ? StartInContainer([&] { return Save(1, AText); }) : StartSaver(1, AText, false);
        SetTurnFolders({FShared});
        return saver;
    };
    const pid_t held = saveIn(ASides.HeldInContainer, ASides.HeldFolder, texts[0]);
    ASSERT_TRUE(HeldInItsTurn(held)) << "the save ended before its turn (exit " << WaitFor(held) << ")";
    if (ALetGo) {
        ::kill(locker, SIGKILL);
        WaitFor(locker);
    }
    const pid_t other = ASides.OtherHidden ? StartHiddenSaver(ASides.OtherFolder, texts[1])
                                           : saveIn(ASides.OtherInContainer, ASides.OtherFolder, texts[1]);
    const bool apart = ASides.HeldInContainer != ASides.OtherInContainer || ASides.OtherHidden;
    if (apart) {
        EXPECT_EQ(WaitFor(other), 1) << "the save beside the held one was not refused";
        EXPECT_EQ(std::string(Shared->Refusal),
                  "Cannot write file \"" + FPath + "\". " +
                      (ALetGo ? "A flock of the file is held by what cannot be told from another save of it (a "
                                "program in another pid namespace, one this user cannot look at, or a file system "
                                "whose locks cannot be read back) for "
                              : "Another program's lock covers its turn (a lock of the whole file, or a reader's), "
                                "and a flock of the file is held by what cannot be told from another save of it (a "
                                "program in another pid namespace, or one that shows itself as no save) for ") +
                      std::to_string(TurnStallSeconds) + " seconds");
    } else {
        // Given the time to write beside it, had it not waited, or to be
        // refused, had it not borne the held one out as a save that runs.
        std::this_thread::sleep_for(ASides.HeldLong ? std::chrono::milliseconds(1000 * TurnStallSeconds + 2000)
                                                    : std::chrono::milliseconds(300));
    }
    EXPECT_EQ(Shared->Overlaps.load(), 0) << "a save wrote beside the held one";
    Shared->LetGo = 1;
    EXPECT_EQ(WaitFor(held), 0);
    if (!apart) {
        EXPECT_EQ(WaitFor(other), 0) << "refused: " << Shared->Refusal;
    }
    EXPECT_EQ(Shared->Overlaps.load(), 0) << "a save wrote beside the held one";
    const std::string now = BytesOf(FPath);
    EXPECT_TRUE(now == texts[apart ? 0 : 1]) << "a torn or lost text of " << now.size() << " bytes";
    if (!ALetGo) {
        ::kill(locker, SIGKILL);
        WaitFor(locker);
    }
}

// A save made under another program's lock of the whole file for writing
// (beside which no lock of the file can be placed: its flock is its turn)
// goes on writing once that lock is let go. A save started then finds the
// file's own turn free, yet never writes beside it: in the same pid
// namespace (one turn file, two in different shared folders, or the held
// save with none at all) it waits for it as long as it runs and saves
// after it; across a
// container's, or where /proc hides the held save from it, it is refused
// naming the file and why.
TEST_F(SaveTurns, ASaveStartedAfterAnotherProgramsWriteLockIsLetGoNeverWritesBesideOneMadeUnderIt)
{
    const bool containers = ContainersCanBeMade();
    const std::string second = SecondSharedFolder(), none = FFolder.Path("not-there");
    const TSaveBeside sides[] = {
        {"both here, one shared folder", false, false, FShared, FShared},
        {"both here, shared folders apart", false, false, FShared, second, false, true},
        {"both here, the held save with no turn file", false, false, none, FShared, false, true},
        {"both here, neither with a turn file", false, false, none, none, false, true},
        {"the held save in a container", true, false, FShared, FShared},
        {"the held save here, the other in a container", false, true, FShared, FShared},
        {"the other by a user /proc hides the held one from", false, false, FShared, second, true},
    };
    for (const TSaveBeside& side : sides) {
        SCOPED_TRACE(side.Name);
        if ((side.HeldInContainer || side.OtherInContainer || side.OtherHidden) && !containers) {
            std::printf("[ NOTE     ] %s: no namespaces can be made here, not tried\n", side.Name);
            continue;
        }
        SaveBesideAHeldOne(side, TOthersLock::WholeFileWrite, true);
        EXPECT_TRUE(EntriesOf(FShared).empty() && EntriesOf(second).empty()) << "a turn file stayed";
    }
}

// On btrfs, whose list of locks names a file by another device than the
// file's own, a save still tells the flocks of the file apart: its own
// program's and a reader's exclusive flock stop no save, and a save under
// another program's lock of the whole file (held throughout, or let go
// while the save runs) is waited for by one started beside it with
// another shared folder, which saves after it.
TEST_F(SaveTurns, OnBtrfsSavesTellTheFlocksOfTheFileApart)
{
    if (!FRoot) GTEST_SKIP() << "mounting a file system needs the superuser";
    const std::string image = FFolder.Path("btrfs.img"), mounted = FFolder.Path("btrfs");
    fs::create_directory(mounted);
    if (std::system(("truncate -s 160M '" + image + "' && mkfs.btrfs -q '" + image + "' >/dev/null 2>&1 && mount -o loop '" +
                     image + "' '" + mounted + "'")
                        .c_str()) != 0)
        GTEST_SKIP() << "no btrfs can be made and mounted here (mkfs.btrfs, loop devices)";
    FMounts.push_back(mounted);
    const std::string folder = mounted + "/group";
    fs::create_directory(folder);
    FPath = folder + "/doc.dat";
    Put(FPath, "first");
    fs::create_hard_link(FPath, folder + "/link.dat");
    ASSERT_EQ(::chown(folder.c_str(), 0, Group), 0);
    ASSERT_EQ(::chown(FPath.c_str(), 0, Group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    ASSERT_EQ(::chmod(FPath.c_str(), 0664), 0);

    {
        SCOPED_TRACE("an exclusive flock of this program's own");
        const int own = ::open(FPath.c_str(), O_RDONLY);
        ASSERT_EQ(::flock(own, LOCK_EX), 0);
        EXPECT_EQ(test::MessageOf<Exception>([&] { SaveFileReplacing(FPath, "own", 3); }), "(no exception)");
        ::close(own);
        EXPECT_EQ(BytesOf(FPath), "own");
    }
    {
        SCOPED_TRACE("a reader's exclusive flock");
        const pid_t planter = Plant(false, false, false, true);
        ASSERT_GT(planter, 0) << "the planter could not plant it";
        EXPECT_EQ(WaitFor(StartSaver(1, "by a member", true)), 0) << "refused: " << Shared->Refusal;
        EXPECT_EQ(BytesOf(FPath), "by a member");
        ::kill(planter, SIGKILL);
        WaitFor(planter);
    }
    const std::string second = SecondSharedFolder();
    const TSaveBeside apart{"shared folders apart", false, false, FShared, second, false, true};
    for (const bool letGo : {false, true}) {
        SCOPED_TRACE(letGo ? "under a lock of writing the whole file, let go" : "under a lock of reading the whole file");
        SaveBesideAHeldOne(apart, letGo ? TOthersLock::WholeFileWrite : TOthersLock::WholeFileRead, letGo);
    }
}

// On a file system that takes no byte lock (an NFS mount with no lock
// daemon), a save's turn file alone lines up only the saves of its shared
// folder: a save there beside one held in its turn, with another shared
// folder, is refused naming the file and why, and never writes beside it.
TEST_F(SaveTurns, ASaveOfAFileThatTakesNoLockNeverWritesBesideOneHeldInItsTurn)
{
    const std::string second = SecondSharedFolder();
    const pid_t held = StartHeldSave("held");
    ASSERT_TRUE(HeldInItsTurn(held)) << "the save ended before its turn";
    SetTurnFolders({second});
    const bool before = SetFilesTakeNoLock(true);
    const pid_t beside = StartSaver(1, "beside", false);
    SetFilesTakeNoLock(before);
    SetTurnFolders({FShared});
    EXPECT_EQ(WaitFor(beside), 1) << "the save beside the held one was not refused";
    EXPECT_EQ(std::string(Shared->Refusal),
              "Cannot write file \"" + FPath + "\". The file takes no lock for its turn: " + std::strerror(ENOLCK));
    EXPECT_EQ(Shared->Overlaps.load(), 0) << "a save wrote beside the held one";
    Shared->LetGo = 1;
    EXPECT_EQ(WaitFor(held), 0);
    EXPECT_EQ(BytesOf(FPath), "held");
}

// A save short of handles (each limit of open files a program may have, from
// too few to open the file up to enough for all a save holds) beside one
// held in its turn, with another shared folder: it never writes beside the
// held one. It is refused naming the file, or waits for the held one (and is
// stopped waiting here); it never goes on with only part of its turn.
TEST_F(SaveTurns, ASaveShortOfHandlesNeverWritesBesideOneHeldInItsTurn)
{
#if defined(KORVANE_SANITIZED)
    GTEST_SKIP() << "the sanitizers' checks need open files of their own (they report what they cannot check "
                    "without them); the optimized threaded runs walk the limits";
#endif
    const std::string second = SecondSharedFolder();
    const pid_t held = StartHeldSave("held");
    ASSERT_TRUE(HeldInItsTurn(held)) << "the save ended before its turn";
    SetTurnFolders({second});
    int refused = 0, waiting = 0;
    for (rlim_t limit = 3; limit <= 40; ++limit) {
        SCOPED_TRACE("at most " + std::to_string(limit) + " open files");
        std::fflush(nullptr);
        const pid_t saver = ::fork();
        ASSERT_GE(saver, 0);
        if (saver == 0) {
            const struct rlimit few = {limit, limit};
            if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(100);
            try {
                SaveFileReplacing(FPath, "beside", 6);
            } catch (const Exception& e) {
                std::snprintf(Shared->Refusal, sizeof(Shared->Refusal), "%s", e.Message().c_str());
                ::_exit(e.Message().find("\"" + FPath + "\"") == std::string::npos ? 2 : 1);
            }
            ::_exit(0);
        }
        // A save that was to write beside the held one does so well within
        // this time; one still waiting then is stopped.
        int status = 0;
        bool ended = false;
        for (int look = 0; look < 60 && !ended; ++look) {
            ended = ::waitpid(saver, &status, WNOHANG) == saver;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!ended) {
            ::kill(saver, SIGKILL);
            WaitFor(saver);
            ++waiting;
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << "the save ended by signal " << WTERMSIG(status);
        EXPECT_NE(WEXITSTATUS(status), 0) << "a save wrote while another held its turn";
        EXPECT_NE(WEXITSTATUS(status), 2) << "a refusal did not name the file: " << Shared->Refusal;
        if (WEXITSTATUS(status) == 1) ++refused;
    }
    SetTurnFolders({FShared});
    EXPECT_EQ(Shared->Overlaps.load(), 0) << "a save wrote beside the held one";
    EXPECT_GT(refused, 0) << "no limit was too low for a save";
    EXPECT_GT(waiting, 0) << "no limit let a save wait for the held one";
    Shared->LetGo = 1;
    EXPECT_EQ(WaitFor(held), 0);
    EXPECT_EQ(BytesOf(FPath), "held");
}

// What a user who may not write the file (a stranger who may not even read
// it, or one who may only read it) can make or lock, planted in a program of
// theirs that holds it all the while: the file's turn file in the shared
// folder (open to all) with its turn held, a read lock of the file's own
// turn byte, both, an exclusive flock of the file, with its turn file or
// not; each with and without a lock that names a running program as the
// holder. It never stops a save of the file, by its owner or
// by a member of its group: each saves, in bounded time.
TEST_F(SaveTurns, WhatAUserWhoMayNotWriteTheFileLocksOrPlantsNeverStopsItsSave)
{
    if (!FRoot) GTEST_SKIP() << "planting as another user needs the superuser";
    struct TPlanted {
        const char* Name;
        mode_t FileMode; // 0660: the planter may not read it; 0664: only read it
        bool TurnFile, TurnByte, Flock;
    };
    const TPlanted cases[] = {
        {"a stranger's turn file, held", 0660, true, false, false},
        {"a reader's lock of the file's turn byte", 0664, false, true, false},
        {"a reader's turn file, held, and lock of the turn byte", 0664, true, true, false},
        {"a reader's exclusive flock of the file", 0664, false, false, true},
        {"a reader's turn file, held, and exclusive flock", 0664, true, false, true},
    };
    const std::string turn = TurnFileIn(FShared);
    for (const TPlanted& planted : cases)
        for (const bool identity : {false, true}) {
            SCOPED_TRACE(std::string(planted.Name) + (identity ? ", naming a running program" : ""));
            ASSERT_EQ(::chmod(FPath.c_str(), planted.FileMode), 0);
            const pid_t planter = Plant(planted.TurnFile, planted.TurnByte, identity, planted.Flock);
            ASSERT_GT(planter, 0) << "the planter could not plant it";
            for (const bool member : {false, true}) {
                SCOPED_TRACE(member ? "saved by a member of its group" : "saved by its owner");
                const std::string text = member ? "by a member" : "by the owner";
                const pid_t saver = StartSaver(1, text, member);
                const auto limit = std::chrono::steady_clock::now() + test::FailingWaitLimit;
                int status = 0;
                while (::waitpid(saver, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (::kill(saver, 0) == 0 && ::waitpid(saver, &status, WNOHANG) == 0) {
                    ADD_FAILURE() << "the save waited without end";
                    ::kill(saver, SIGKILL);
                    ::waitpid(saver, &status, 0);
                    continue;
                }
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "refused: " << Shared->Refusal;
                EXPECT_EQ(BytesOf(FPath), text);
            }
            ::kill(planter, SIGKILL);
            WaitFor(planter);
            ::unlink(turn.c_str());
        }
}

} // namespace
} // namespace korvane
