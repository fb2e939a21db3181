// Models read on worker threads while the main thread reads its own, as a
// program that loads its scene in the background: each thread's loader and
// load options are its own while it reads (texture assets made during the
// read take their limits from them) and stay its own afterwards.

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KVRTestSupport.h"
#include "Korvane.Loader.h"
#include "Platform.Streams.h"

namespace korvane {
namespace {

// What one thread saw after each of its reads.
struct TThreadReads {
    std::vector<std::string> Ids;
    int OwnOptionsAfterRead = 0;
    int LoaderLeftCurrent = 0;
    std::string Failure;
};

void ReadModels(int AThread, int ACount, const test::Bytes& AFile, TThreadReads& AReads)
{
    TKorvaneLoader* loader = TKorvaneLoader::GetLoaderByExtension(".kvr");
    try {
        for (int i = 0; i < ACount; ++i) {
            TKorvaneLoadOptions options =
                TKorvaneLoadOptions::Create("thread" + std::to_string(AThread) + ".kvr", nullptr, nullptr);
            options.TextureLimits = {16 * (AThread + 1), 8 * (AThread + 1) + i};
            TBytesStream stream(AFile);
            TOwned<TModelDef> model = loader->LoadModelDefFromStream(&stream, options);
            AReads.Ids.push_back(model->Id());
            const TKorvaneLoaderThreadInfo info = TKorvaneLoader::GetCurrentLoaderThreadInfo();
            AReads.LoaderLeftCurrent += info.Loader != nullptr;
            AReads.OwnOptionsAfterRead += info.Options.FileInfo.PathOrUID == options.FileInfo.PathOrUID &&
                                          info.Options.TextureLimits == options.TextureLimits;
        }
    } catch (const Exception& e) {
        AReads.Failure = e.Message();
    }
}

TEST(LoaderThreads, EachThreadReadsWithItsOwnLoaderAndOptions)
{
    constexpr int Workers = 3, Reads = 20;
    // A file without an id: every read numbers its model anew.
    const test::Bytes file = test::KVRFile(1, 0, {'{', '}'});
    std::vector<TThreadReads> reads(Workers + 1);
    std::latch start(Workers + 1);
    std::vector<std::thread> workers;
    for (int w = 1; w <= Workers; ++w)
        workers.emplace_back([&, w] {
            start.arrive_and_wait();
            ReadModels(w, Reads, file, reads[size_t(w)]);
        });
    start.arrive_and_wait();
    ReadModels(0, Reads, file, reads[0]);
    for (std::thread& worker : workers) worker.join();

    std::set<std::string> ids;
    for (size_t t = 0; t < reads.size(); ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(reads[t].Failure, "");
        EXPECT_EQ(reads[t].OwnOptionsAfterRead, Reads);
        EXPECT_EQ(reads[t].LoaderLeftCurrent, 0);
        ids.insert(reads[t].Ids.begin(), reads[t].Ids.end());
    }
    EXPECT_EQ(ids.size(), size_t((Workers + 1) * Reads)) << "no two reads gave their models the same number";
}

} // namespace
} // namespace korvane
