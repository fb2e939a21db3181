// Turns of saves that write over one file among the threads of one program,
// which serves its main thread's queue meanwhile as a program's loop does:
// never two in their turn at once, and a thread waits for the one ahead as
// long as that one runs, however long it holds its turn.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

} // namespace
} // namespace korvane
