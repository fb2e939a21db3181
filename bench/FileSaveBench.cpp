// Saving a file over an existing one: the system's save (a new file beside
// it, given what the old file carries, flushed, renamed into place) against
// the plain replacing write a program makes when it keeps nothing but the
// mode (open a new file, write, fsync, fchmod, rename, flush the folder),
// on the same folder, files and sizes. Wall time; the flushes to the disk
// dominate both, and what the save adds (finding the file through its
// folder, reading and comparing its attributes) shows as the ratio.
// Then a file with a second link, which the save writes over in place
// (reading the old bytes, keeping them whole and flushed in a copy beside
// the file, writing, flushing, removing the copy) against the plain write
// over it (write, truncate, fsync): the ratio shows what keeping the copy
// costs.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSpread.h"
#include "Korvane.Units.h"
#include "Platform.FileSaving.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Folder()
{
    static const fs::path folder = [] {
        fs::path made = fs::temp_directory_path() / ("korvane-file-save-bench-" + std::to_string(::getpid()));
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

std::vector<uint8_t> Text(size_t ASize)
{
    std::vector<uint8_t> bytes(ASize);
    for (size_t i = 0; i < ASize; ++i) bytes[i] = uint8_t("saved text\n"[i % 11]);
    return bytes;
}

// The plain replacing write: the same steps a save must take at the least.
bool PlainReplace(const std::string& AName, const std::vector<uint8_t>& ABytes)
{
    const std::string temporary = AName + ".new";
    const int handle = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (handle < 0) return false;
    bool ok = ::write(handle, ABytes.data(), ABytes.size()) == ssize_t(ABytes.size());
    ok = ok && ::fchmod(handle, 0640) == 0 && ::fsync(handle) == 0;
    ok = ::close(handle) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), AName.c_str()) == 0;
    const int folder = ::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return ok;
}

void Ours(benchmark::State& AState)
{
    const std::vector<uint8_t> bytes = Text(size_t(AState.range(0)));
    const std::string name = (Folder() / "ours.dat").string();
    korvane::SaveFileReplacing(name, bytes.data(), bytes.size());
    ::chmod(name.c_str(), 0640);
    for (auto _ : AState) korvane::SaveFileReplacing(name, bytes.data(), bytes.size());
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(bytes.size()));
}

void Plain(benchmark::State& AState)
{
    const std::vector<uint8_t> bytes = Text(size_t(AState.range(0)));
    const std::string name = (Folder() / "plain.dat").string();
    for (auto _ : AState)
        if (!PlainReplace(name, bytes)) AState.SkipWithError("the plain write failed");
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(bytes.size()));
}

// The plain write over a file in place: the same steps a save in place
// must take at the least.
bool PlainWriteOver(const std::string& AName, const std::vector<uint8_t>& ABytes)
{
    const int handle = ::open(AName.c_str(), O_WRONLY | O_CLOEXEC);
    if (handle < 0) return false;
    bool ok = ::pwrite(handle, ABytes.data(), ABytes.size(), 0) == ssize_t(ABytes.size());
    ok = ok && ::ftruncate(handle, off_t(ABytes.size())) == 0 && ::fsync(handle) == 0;
    return ::close(handle) == 0 && ok;
}

// A file of the folder with a second link beside it, holding ABytes.
std::string LinkedFile(const char* AName, const std::vector<uint8_t>& ABytes)
{
    const std::string name = (Folder() / AName).string();
    korvane::SaveFileReplacing(name, ABytes.data(), ABytes.size());
    std::error_code ignored;
    fs::create_hard_link(name, name + ".link", ignored);
    return name;
}

void OursLinked(benchmark::State& AState)
{
    const std::vector<uint8_t> bytes = Text(size_t(AState.range(0)));
    const std::string name = LinkedFile("ours-linked.dat", bytes);
    for (auto _ : AState) korvane::SaveFileReplacing(name, bytes.data(), bytes.size());
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(bytes.size()));
}

void PlainLinked(benchmark::State& AState)
{
    const std::vector<uint8_t> bytes = Text(size_t(AState.range(0)));
    const std::string name = LinkedFile("plain-linked.dat", bytes);
    for (auto _ : AState)
        if (!PlainWriteOver(name, bytes)) AState.SkipWithError("the plain write over the file failed");
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(bytes.size()));
}

constexpr int kRepetitions = 15;
constexpr int64_t kLinkedSize = 4 << 20;
constexpr int64_t kSizes[] = {4 << 10, 4 << 20};

} // namespace

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    using TRun = void (*)(benchmark::State&);
    const auto add = [](const char* AName, TRun ARun, int64_t ASize) {
        benchmark::RegisterBenchmark(AName, ARun)
            ->Arg(ASize)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.3)
            ->Repetitions(kRepetitions);
    };
    for (const int64_t size : kSizes) {
        add("Ours", &Ours, size);
        add("Plain", &Plain, size);
    }
    add("OursLinked", &OursLinked, kLinkedSize);
    add("PlainLinked", &PlainLinked, kLinkedSize);
    korvane::bench::TSpreadReporter reporter("bytes_per_second");
    korvane::bench::TInterleavedArgs args(argc, argv);
    const int result = korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        std::printf("\nsaving a file over an existing one, wall time, the median of %d interleaved repetitions "
                    "(slowest..fastest in brackets).\nours/plain: the rate of the system's save over that of a "
                    "plain new-file, write, fsync, fchmod, rename and folder flush (higher is faster; 1.00 is the "
                    "same speed).\n",
                    kRepetitions);
        for (const int64_t size : kSizes) {
            const std::string number = std::to_string(size);
            std::string ours = "Ours/", plain = "Plain/";
            ours.append(number);
            plain.append(number);
            korvane::bench::PrintRateRatio(reporter, ours, plain,
                                           size < (1 << 20) ? "4 KB file" : "4 MB file", 1.0 / (1 << 20), "MB/s");
        }
        std::printf("ours/plain for a file with a second link: the save written over in place, its copy kept and "
                    "removed, over a plain write, truncate and fsync of the file.\n");
        const std::string size = std::to_string(kLinkedSize);
        korvane::bench::PrintRateRatio(reporter, "OursLinked/" + size, "PlainLinked/" + size,
                                       "4 MB file with a second link", 1.0 / (1 << 20), "MB/s");
    });
    std::error_code ignored;
    fs::remove_all(Folder(), ignored);
    return result;
}
