// A package's archive from a worker thread and the main thread at once, as a
// program that streams an asset's bytes on a worker while its main thread
// adds assets to the package and opens and closes another package of the same
// file: every archive operation holds the reference's monitor, the manager's
// table of references holds its own, and the counts change atomically.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "Korvane.AssetsManager.h"
#include "Platform.Classes.h"
#include "Platform.Streams.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

std::string Text(const std::vector<uint8_t>& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

TEST(ArchiveThreads, AWorkerReadsWhileTheMainThreadAddsAssetsAndSharesTheArchive)
{
    constexpr int Added = 40;
    test::TempFolder folder;
    const std::string path = folder.Path("shared.zip");
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("shared");
    package->SetFilename(path);
    TStringStream first("the first note");
    TKorvaneAsset* note = package->GetAssetFromStream(4, "first.txt", &first);
    ASSERT_NE(note, nullptr);
    const std::string notePath = note->GetArchivePath() + "/first.txt";
    TKorvaneArchiveReference* archive = package->Archive();

    std::latch start(2);
    std::atomic<bool> done{false};
    int reads = 0;
    size_t mostNames = 0;
    std::string failure;
    std::thread reader([&] {
        start.arrive_and_wait();
        try {
            while (!done) {
                if (Text(archive->ReadBytes(notePath)) != "the first note") failure = "the note read back differs";
                const size_t names = archive->FileNames().size();
                if (names < mostNames) failure = "entries went missing while assets were added";
                mostNames = names;
                ++reads;
            }
        } catch (const Exception& e) {
            failure = e.Message();
        }
    });
    start.arrive_and_wait();
    for (int i = 0; i < Added; ++i) {
        TStringStream text(Format("note %d", i));
        ASSERT_NE(package->GetAssetFromStream(4, Format("n%d.txt", i), &text), nullptr);
        if (i % 8 == 0) {
            // A second package of the same file shares the reference while the worker reads.
            TKorvaneAssetsPackage* twin = manager->LoadPackageFromFile(path);
            EXPECT_EQ(twin->Archive(), archive);
            EXPECT_EQ(archive->RefCount(), 2);
            manager->RemovePackage(twin->GUID());
        }
    }
    done = true;
    reader.join();

    EXPECT_EQ(failure, "");
    EXPECT_GE(reads, 1);
    EXPECT_EQ(archive->OpenCount(), 0);
    EXPECT_EQ(archive->RefCount(), 1);
    EXPECT_EQ(package->GetGroup(4)->Count(), Added + 1);
    // Every asset was written whole: another manager reads them all.
    auto other = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* again = other->LoadPackageFromFile(path);
    EXPECT_EQ(again->GetGroup(4)->Count(), Added + 1);
}

TEST(ArchiveThreads, WorkersTakeAndGiveBackReferencesOfTheTableWhileTheMainThreadDoes)
{
    constexpr int Workers = 3, Rounds = 50;
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneArchiveReferences& table = manager->Archives();
    TKorvaneArchiveReference* kept = table.CreateArchiveInMemory("kept");
    std::latch start(Workers + 1);
    std::vector<std::thread> workers;
    for (int w = 0; w < Workers; ++w)
        workers.emplace_back([&, w] {
            start.arrive_and_wait();
            for (int i = 0; i < Rounds; ++i) {
                TKorvaneArchiveReference* shared = table.CreateArchiveInMemory("kept");
                shared->AddBytes(Format("w%d/%d.txt", w, i), std::vector<uint8_t>{uint8_t(i)});
                shared->DecRef();
                TKorvaneArchiveReference* own = table.CreateArchiveInMemory(Format("own%d", w));
                own->DecRef();
            }
        });
    start.arrive_and_wait();
    for (int i = 0; i < Rounds; ++i) {
        TKorvaneArchiveReference* shared = table.CreateArchiveInMemory("kept");
        EXPECT_EQ(shared, kept);
        shared->FileExists("w0/0.txt");
        shared->DecRef();
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(table.Count(), 1) << "references given back by all their holders are freed";
    EXPECT_EQ(kept->RefCount(), 1);
    EXPECT_EQ(kept->FileNames().size(), size_t(Workers * Rounds));
    kept->DecRef();
    EXPECT_EQ(table.Count(), 0);
}

} // namespace
} // namespace korvane
