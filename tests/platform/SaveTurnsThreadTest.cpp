// Turns of saves that write over one file among the threads of one program,
// which serves its main thread's queue meanwhile as a program's loop does:
// never two in their turn at once, and a thread waits for the one ahead as
// long as that one runs, however long it holds its turn.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Platform.FileSaving.h"
#include "Platform.SaveTurns.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"
#include "WaitLimit.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string ContentOf(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The saves of these tests flush through this: it counts the saves in their
// turn and holds one where asked until it is let go.
std::atomic<int> Inside{0}, Overlaps{0}, HoldNext{0}, Holding{0}, LetGo{0};

int WatchedFlush(int)
{
    if (Inside.fetch_add(1) != 0) Overlaps.fetch_add(1);
    if (HoldNext.exchange(0) != 0) {
        Holding = 1;
        while (LetGo.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
        std::this_thread::yield();
    }
    Inside.fetch_sub(1);
    return 0;
}

class SaveTurnThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        Inside = Overlaps = HoldNext = Holding = LetGo = 0;
        FBefore = SetFileFlush(&WatchedFlush);
        FPath = FFolder.Path("doc.dat");
        std::ofstream(FPath) << "first";
        fs::create_hard_link(FPath, FFolder.Path("link.dat"));
    }
    void TearDown() override { SetFileFlush(FBefore); }

    // Starts ACount threads saving ATexts (one each, AEach times), each
    // telling the main thread through its queue what its saves raised; serves
    // the queue until all have told, calling AServe at each pass. The
    // messages, "(no exception)" for a thread none of whose saves raised.
    std::vector<std::string> SaveOnThreads(const std::vector<std::string>& ATexts, int AEach,
                                           const std::function<void()>& AServe = {})
    {
        std::vector<std::string> messages(ATexts.size());
        size_t told = 0;
        std::vector<std::thread> threads;
        for (size_t i = 0; i < ATexts.size(); ++i)
            threads.emplace_back([&, i] {
                std::string message = "(no exception)";
                for (int n = 0; n < AEach && message == "(no exception)"; ++n)
                    message = test::MessageOf<Exception>(
                        [&] { SaveFileReplacing(FPath, ATexts[i].data(), ATexts[i].size()); });
                TThread::Synchronize([&, i, message] {
                    messages[i] = message;
                    ++told;
                });
            });
        const auto limit = std::chrono::steady_clock::now() + test::FailingWaitLimit;
        while (told < ATexts.size() && std::chrono::steady_clock::now() < limit) {
            CheckSynchronize(10);
            if (AServe) AServe();
        }
        if (told < ATexts.size()) LetGo = 1;
        for (std::thread& thread : threads) thread.join();
        CheckSynchronize();
        return messages;
    }

    test::TempFolder FFolder;
    TFileFlush FBefore = nullptr;
    std::string FPath;
};

std::vector<std::string> ThreadTexts(int ACount)
{
    std::vector<std::string> texts;
    for (int i = 0; i < ACount; ++i) texts.push_back(std::string(size_t(100000 >> i) + 13, char('a' + i)));
    return texts;
}

// Six threads save one file again and again: none is refused, no two are in
// their turn at once, the file holds one whole text and nothing is beside it.
TEST_F(SaveTurnThreads, ThreadsSavingOneFileTakeTurns)
{
    const std::vector<std::string> texts = ThreadTexts(6);
    const int rounds = test::QuickOrDeep(3, 20);
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& message : SaveOnThreads(texts, 5)) EXPECT_EQ(message, "(no exception)");
        EXPECT_EQ(Overlaps.load(), 0) << "two saves were in their turn at once";
        const std::string now = ContentOf(FPath);
        ASSERT_NE(std::find(texts.begin(), texts.end(), now), texts.end()) << "a torn text of " << now.size();
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(FFolder.Folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"doc.dat", "link.dat"}));
    }
}

// A thread holds its turn (its flush held) past the time a stopped save is
// given; the threads behind it wait as long as it runs and all save after it.
TEST_F(SaveTurnThreads, ThreadsWaitAsLongAsTheThreadAheadRuns)
{
    const std::vector<std::string> texts = ThreadTexts(4);
    HoldNext = 1;
    std::chrono::steady_clock::time_point held{};
    bool wasHeld = false;
    const std::vector<std::string> messages = SaveOnThreads(texts, 1, [&] {
        if (!wasHeld && Holding.load() != 0) {
            wasHeld = true;
            held = std::chrono::steady_clock::now();
        }
        // Let go once the others waited past that time.
        if (wasHeld && LetGo.load() == 0 &&
            std::chrono::steady_clock::now() - held > std::chrono::seconds(TurnStallSeconds + 1)) {
            EXPECT_EQ(ContentOf(FPath), "first") << "a save went on while the one ahead held its turn";
            LetGo = 1;
        }
    });
    EXPECT_TRUE(wasHeld);
    for (const std::string& message : messages) EXPECT_EQ(message, "(no exception)");
    EXPECT_EQ(Overlaps.load(), 0);
    const std::string now = ContentOf(FPath);
    EXPECT_NE(std::find(texts.begin(), texts.end(), now), texts.end());
}

// The same in a program with no /proc (a chroot, a small container: here a
// process of a mount namespace of its own, an empty file system on /proc,
// and shared folders of its own): a thread holds its turn past the time a
// stopped save is given, and the thread behind it waits as long as it is
// there and saves after it. The program knows its own threads without /proc.
TEST_F(SaveTurnThreads, ThreadsWaitForTheThreadAheadWithNoProc)
{
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs the superuser";
    const std::vector<std::string> texts = ThreadTexts(2);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Its exit code: 10 where /proc cannot be taken away, 20 + what
        // went wrong otherwise, 0 where both saved one after the other.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/proc", "tmpfs", 0, "mode=755") != 0)
            ::_exit(10);
        for (const char* folder : {"/dev/shm", "/run/lock"}) ::mount("tmpfs", folder, "tmpfs", 0, "mode=1777");
        if (::access("/proc/self/status", F_OK) == 0) ::_exit(11);
        std::string messages[2];
        HoldNext = 1;
        std::thread ahead([&] {
            messages[0] = test::MessageOf<Exception>([&] { SaveFileReplacing(FPath, texts[0].data(), texts[0].size()); });
        });
        while (Holding.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::thread behind([&] {
            messages[1] = test::MessageOf<Exception>([&] { SaveFileReplacing(FPath, texts[1].data(), texts[1].size()); });
        });
        // Held past the time a stopped save is given, then let go.
        std::this_thread::sleep_for(std::chrono::seconds(TurnStallSeconds + 2));
        const bool untouched = ContentOf(FPath) == "first";
        LetGo = 1;
        ahead.join();
        behind.join();
        for (const std::string& message : messages)
            if (message != "(no exception)") std::fprintf(stderr, "refused: %s\n", message.c_str());
        ::_exit(!untouched                          ? 21
                : messages[0] != "(no exception)"   ? 22
                : messages[1] != "(no exception)"   ? 23
                : Overlaps.load() != 0              ? 24
                : ContentOf(FPath) != texts[1]      ? 25
                                                    : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the program ended by a signal";
    if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "/proc cannot be taken away here";
    EXPECT_NE(WEXITSTATUS(status), 11) << "/proc was still there";
    EXPECT_NE(WEXITSTATUS(status), 21) << "a save went on while the one ahead held its turn";
    EXPECT_NE(WEXITSTATUS(status), 22) << "the save ahead was refused";
    EXPECT_NE(WEXITSTATUS(status), 23) << "the save behind was refused (its message above)";
    EXPECT_NE(WEXITSTATUS(status), 24) << "two saves were in their turn at once";
    EXPECT_NE(WEXITSTATUS(status), 25) << "the save behind did not save after the one ahead";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace korvane
