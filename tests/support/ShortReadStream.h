#pragma once
// A stream over bytes in memory that hands out at most a few bytes per Read,
// as a pipe, a socket or a decompressor may: readers must keep asking until a
// read brings nothing, not stop at the first short one. It is no memory
// stream, so readers cannot take its bytes in one piece.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform.Streams.h"

namespace korvane::test {

class TShortReadStream : public TStream {
public:
    TShortReadStream(std::vector<uint8_t> ABytes, int64_t APerRead)
        : FData(std::move(ABytes)), FPerRead(std::max<int64_t>(APerRead, 1))
    {
    }
    int64_t Read(void* Buffer, int64_t Count) override
    {
        ++FReads;
        FLargestAsk = std::max(FLargestAsk, Count);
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

    int Reads() const { return FReads; }
    // The most bytes any one Read asked for.
    int64_t LargestAsk() const { return FLargestAsk; }

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
    int64_t FPerRead;
    int FReads = 0;
    int64_t FLargestAsk = 0;
};

} // namespace korvane::test
