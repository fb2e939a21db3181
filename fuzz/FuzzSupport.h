#pragma once
// Shared by the fuzz targets: a check that stops the run with a report, so
// that a broken property counts as a crash the fuzzer keeps.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform.Streams.h"

namespace korvane::fuzz {

[[noreturn]] inline void Fail(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
    std::abort();
}

inline void Check(bool condition, const char* what, const std::string& detail = {})
{
    if (!condition) Fail(what, detail);
}

// A stream over bytes in memory that hands out at most APerRead bytes per
// Read, as a pipe or a decompressor may, so that readers are fuzzed through
// their own buffering. It is no memory stream: readers cannot take its bytes
// in one piece.
class TShortReadStream : public TStream {
public:
    TShortReadStream(std::vector<uint8_t> ABytes, int64_t APerRead)
        : FData(std::move(ABytes)), FPerRead(std::max<int64_t>(APerRead, 1))
    {
    }
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t size = int64_t(FData.size());
        const int64_t n = std::clamp<int64_t>(std::min(Count, FPerRead), 0, size - std::min(FPosition, size));
        if (n > 0) std::memcpy(Buffer, FData.data() + FPosition, size_t(n));
        FPosition += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        return FPosition = NewPosition(Offset, Origin, FPosition, Size());
    }
    int64_t Size() const override { return int64_t(FData.size()); }
    void SetSize(int64_t) override {}
    int64_t Position() const override { return FPosition; }

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
    int64_t FPerRead;
};

} // namespace korvane::fuzz
