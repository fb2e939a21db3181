// Asset packages against bare libzip doing the same work, in one run.
//
// Writing: N assets of 1 KB added one by one to a package in memory, then the
// package saved to a stream; the reference is libzip writing the very entries
// that package holds (the same names and bytes, deflated) into a buffer and
// handing the archive back. Run at 250, 1,000 and 4,000 assets: the time per
// asset shows whether adding stays linear. The 1,000-asset write also runs
// with TZ set to UTC: libzip turns entry times into local time, and without TZ
// the C library looks at /etc/localtime again each time.
//
// Writing big assets: ten 4 MB text assets added one by one to a package in
// memory, then the package saved to a stream; the reference is libzip
// writing the very entries that package holds (the same names and bytes) at
// its default compression level into a buffer. Deflating is the work there:
// the figure shows whether a package deflates each entry once, as libzip does.
//
// Reading: a package of ten 4 MB entries (text-like bytes that deflate to
// about a third) loaded from its bytes, every entry into its asset's stream;
// the reference opens the same bytes with libzip and reads each entry with
// zip_fread into a buffer of the entry's size.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchSpread.h"

#include "Korvane.AssetsManager.h"
#include "Korvane.Utils.Zip.h"
#include "Platform.Streams.h"

using namespace korvane;

namespace {

// The misc group: any file is welcome there, stored as it is.
constexpr int MiscGroup = 4;
constexpr int AssetBytes = 1024;
constexpr int BigEntries = 10;
constexpr int BigEntryBytes = 4 << 20;

// Text-like bytes: words of a small alphabet, so that deflate has work to do.
std::vector<uint8_t> TextBytes(size_t ASize, uint32_t ASeed)
{
    std::mt19937 random(ASeed);
    std::vector<uint8_t> bytes(ASize);
    for (auto& b : bytes) b = uint8_t(random() % 7 == 0 ? ' ' : 'a' + random() % 20);
    return bytes;
}

// The data and file name of each small asset, made before any timing.
struct TSmallAsset {
    std::string Name;
    std::vector<uint8_t> Data;
};

const std::vector<TSmallAsset>& SmallAssets()
{
    static const std::vector<TSmallAsset> assets = [] {
        std::vector<TSmallAsset> made(4000);
        for (size_t i = 0; i < made.size(); ++i) {
            made[i].Name = Format("asset%d.txt", int64_t(i));
            made[i].Data = TextBytes(AssetBytes, uint32_t(i));
        }
        return made;
    }();
    return assets;
}

// A package of the first AAssets small assets, added one by one, saved.
std::vector<uint8_t> OurWrite(int AAssets)
{
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("bench");
    for (int i = 0; i < AAssets; ++i) {
        TBytesStream data(SmallAssets()[size_t(i)].Data);
        package->GetAssetFromStream(MiscGroup, SmallAssets()[size_t(i)].Name, &data);
    }
    TBytesStream saved;
    package->SaveToStream(&saved);
    return saved.Bytes();
}

using TEntries = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Every entry of an archive, in its order.
TEntries EntriesOf(std::vector<uint8_t> ABytes)
{
    auto zip = TKorvaneZipFile::OpenMemory(ABytes, "bench", true);
    TEntries entries;
    for (const std::string& name : zip->FileNames()) entries.emplace_back(name, zip->Read(name));
    return entries;
}

// The entries of our package of AAssets assets, made once per size.
const TEntries& PackageEntries(int AAssets)
{
    static std::map<int, TEntries> made;
    auto it = made.find(AAssets);
    if (it == made.end()) it = made.emplace(AAssets, EntriesOf(OurWrite(AAssets))).first;
    return it->second;
}

// libzip writing AEntries deflated into a buffer; the archive's bytes.
std::vector<uint8_t> LibzipWrite(const TEntries& AEntries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& [name, bytes] : AEntries) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
    }
    zip_close(archive);
    std::vector<uint8_t> result;
    zip_stat_t st;
    zip_stat_init(&st);
    zip_source_stat(buffer, &st);
    result.resize(size_t(st.size));
    zip_source_open(buffer);
    zip_source_read(buffer, result.data(), result.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return result;
}

// TZ set to UTC for the life of the holder, unset again after.
struct TZoneSet {
    explicit TZoneSet(bool ASet) : Set(ASet)
    {
        if (Set) setenv("TZ", "UTC", 1);
        tzset();
    }
    ~TZoneSet()
    {
        if (Set) unsetenv("TZ");
        tzset();
    }
    bool Set;
};

void AddAndSave(benchmark::State& state)
{
    const int assets = int(state.range(0));
    const TZoneSet zone(state.range(1) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(OurWrite(assets).size());
    state.counters["rate"] = benchmark::Counter(double(state.iterations()) * assets, benchmark::Counter::kIsRate);
}

void LibzipAddAndSave(benchmark::State& state)
{
    const int assets = int(state.range(0));
    const TZoneSet zone(state.range(1) != 0);
    const TEntries& entries = PackageEntries(assets);
    for (auto _ : state) benchmark::DoNotOptimize(LibzipWrite(entries).size());
    state.counters["rate"] = benchmark::Counter(double(state.iterations()) * assets, benchmark::Counter::kIsRate);
}

// The data of the big assets, made before any timing.
const std::vector<std::vector<uint8_t>>& BigAssets()
{
    static const std::vector<std::vector<uint8_t>> assets = [] {
        std::vector<std::vector<uint8_t>> made;
        for (int i = 0; i < BigEntries; ++i) made.push_back(TextBytes(BigEntryBytes, uint32_t(1000 + i)));
        return made;
    }();
    return assets;
}

// A package of the big assets, added one by one, saved.
std::vector<uint8_t> OurBigWrite()
{
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("big");
    for (int i = 0; i < BigEntries; ++i) {
        TBytesStream data(BigAssets()[size_t(i)]);
        package->GetAssetFromStream(MiscGroup, Format("big%d.txt", int64_t(i)), &data);
    }
    TBytesStream saved;
    package->SaveToStream(&saved);
    return saved.Bytes();
}

const std::vector<uint8_t>& BigPackage()
{
    static const std::vector<uint8_t> bytes = OurBigWrite();
    return bytes;
}

const TEntries& BigPackageEntries()
{
    static const TEntries entries = EntriesOf(BigPackage());
    return entries;
}

void BigAddAndSave(benchmark::State& state)
{
    size_t written = 0;
    for (auto _ : state) benchmark::DoNotOptimize(written = OurBigWrite().size());
    if (written >= BigPackage().size() + 1024 * 1024 || written + 1024 * 1024 <= BigPackage().size())
        state.SkipWithError("the package is not the one the reference writes");
    state.counters["rate"] =
        benchmark::Counter(double(state.iterations()) * BigEntries * BigEntryBytes, benchmark::Counter::kIsRate);
}

void LibzipBigAddAndSave(benchmark::State& state)
{
    const TEntries& entries = BigPackageEntries();
    for (auto _ : state) benchmark::DoNotOptimize(LibzipWrite(entries).size());
    state.counters["rate"] =
        benchmark::Counter(double(state.iterations()) * BigEntries * BigEntryBytes, benchmark::Counter::kIsRate);
}

void ReadEntries(benchmark::State& state)
{
    int64_t read = 0;
    for (auto _ : state) {
        auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
        TKorvaneAssetsPackage* package = manager->AddEmptyPackage("big");
        TBytesStream stream(BigPackage());
        package->LoadFromStream(&stream);
        TKorvaneAssetsGroup* misc = package->GetGroup(MiscGroup);
        read = 0;
        for (int i = 0; i < misc->Count(); ++i)
            read += static_cast<TKorvaneMiscAsset*>(misc->Items(i))->Stream()->Size();
        benchmark::DoNotOptimize(read);
    }
    if (read != int64_t(BigEntries) * BigEntryBytes) state.SkipWithError("the package did not read whole");
    state.counters["rate"] =
        benchmark::Counter(double(state.iterations()) * BigEntries * BigEntryBytes, benchmark::Counter::kIsRate);
}

void LibzipReadEntries(benchmark::State& state)
{
    int64_t read = 0;
    for (auto _ : state) {
        // The same start as ours: the package's bytes in a buffer of their own.
        std::vector<uint8_t> bytes = BigPackage();
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        read = 0;
        for (zip_int64_t i = 0, n = zip_get_num_entries(archive, 0); i < n; ++i) {
            zip_stat_t st;
            zip_stat_index(archive, zip_uint64_t(i), 0, &st);
            std::unique_ptr<uint8_t[]> data(new uint8_t[st.size + 1]);
            zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
            const zip_int64_t got = zip_fread(file, data.get(), st.size);
            zip_fclose(file);
            if (st.size >= zip_uint64_t(BigEntryBytes)) read += got;
            benchmark::DoNotOptimize(data.get());
        }
        zip_discard(archive);
        zip_error_fini(&error);
    }
    if (read != int64_t(BigEntries) * BigEntryBytes) state.SkipWithError("libzip did not read whole");
    state.counters["rate"] =
        benchmark::Counter(double(state.iterations()) * BigEntries * BigEntryBytes, benchmark::Counter::kIsRate);
}

constexpr int kRepetitions = 7;
BENCHMARK(AddAndSave)
    ->ArgsProduct({{250, 1000, 4000}, {0}})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(LibzipAddAndSave)
    ->ArgsProduct({{250, 1000, 4000}, {0}})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(BigAddAndSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(LibzipBigAddAndSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(ReadEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(LibzipReadEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

} // namespace

// Prints each run, then from the medians of interleaved repetitions (slowest
// and fastest in brackets): the time per asset at each size, the largest
// against the smallest, ours against libzip, and the reads.
int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    SmallAssets();
    for (int n : {250, 1000, 4000}) PackageEntries(n);
    BigPackageEntries();
    // "rate" is assets per second for the writes, bytes per second for the reads.
    korvane::bench::TSpreadReporter rates("rate");
    korvane::bench::TInterleavedArgs args(argc, argv);
    return korvane::bench::RunBenchmarks(args.Count(), args.Values(), rates, [&] {
        using korvane::bench::SpreadOf;
        std::printf("\nmedians of %d interleaved repetitions of wall time, the slowest and fastest in brackets\n",
                    kRepetitions);
        std::printf("adding N assets of %d bytes one by one and saving, time per asset (us):\n", AssetBytes);
        for (const char* name : {"AddAndSave", "LibzipAddAndSave"})
            for (int n : {250, 1000, 4000}) {
                const auto s = SpreadOf(rates.Runs(Format("%s/%d/0", name, n)));
                if (s.Count == 0) continue;
                std::printf("  %-16s N=%4d  %7.2f us (%.2f..%.2f)\n", name, n, 1e6 / s.Median, 1e6 / s.Max,
                            1e6 / s.Min);
            }
        // Rates: a ratio below 1 means slower. The time per asset grows by the inverse.
        korvane::bench::PrintRateRatio(rates, "AddAndSave/250/0", "AddAndSave/4000/0",
                                       "ours at 250 assets against ours at 4,000 (per-asset time 4,000 / 250)", 1,
                                       "assets/s");
        for (int n : {250, 1000, 4000}) {
            const std::string arg = Format("/%d/0", n);
            const std::string label =
                Format("write of %d assets, ours against libzip writing the same entries (time ours/theirs is "
                       "the inverse)", n);
            korvane::bench::PrintRateRatio(rates, "AddAndSave" + arg, "LibzipAddAndSave" + arg, label.c_str(), 1,
                                           "assets/s");
        }
        korvane::bench::PrintRateRatio(rates, "AddAndSave/1000/1", "AddAndSave/1000/0",
                                       "1,000 assets with TZ=UTC against TZ unset", 1, "assets/s");
        korvane::bench::PrintRateRatio(rates, "BigAddAndSave", "LibzipBigAddAndSave",
                                       "adding 10 text assets of 4 MB and saving, ours against libzip writing the "
                                       "same entries at its default level (time ours/theirs is the inverse; "
                                       "0.67 or more is within 1.5 times libzip's time)",
                                       1e-6, "MB/s");
        korvane::bench::PrintRateRatio(rates, "ReadEntries", "LibzipReadEntries",
                                       "loading a package of 10 entries of 4 MB, ours against libzip zip_fread of "
                                       "the same entries (time ours/theirs is the inverse)",
                                       1e-6, "MB/s");
    });
}
