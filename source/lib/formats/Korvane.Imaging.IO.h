#pragma once
// The input and output of image files: one interface of eight routines over a
// handle (TImageIOFunctions) with three sets behind it (files, streams and
// memory blocks), the set the current load or save uses, and the 16 KiB
// buffering object that file handles read and write through.

#include <cstdint>
#include <memory>
#include <string>

#include "Platform.Streams.h"

namespace korvane {

using TImageHandle = void*;

// Origins of Seek: 0 start, 1 current position, 2 end.
constexpr int32_t smFromBeginning = 0;
constexpr int32_t smFromCurrent = 1;
constexpr int32_t smFromEnd = 2;

struct TImageIOFunctions {
    // ASource: a std::string file name, a TStream or a TMemoryIORecord, by set.
    TImageHandle (*OpenRead)(void* ASource) = nullptr;
    TImageHandle (*OpenWrite)(void* ASource) = nullptr;
    void (*Close)(TImageHandle AHandle) = nullptr;
    bool (*AtEnd)(TImageHandle AHandle) = nullptr;
    // The new position.
    int64_t (*Seek)(TImageHandle AHandle, int64_t AOffset, int32_t AOrigin) = nullptr;
    int64_t (*Tell)(TImageHandle AHandle) = nullptr;
    // The bytes moved.
    int64_t (*Read)(TImageHandle AHandle, void* ABuffer, int64_t ACount) = nullptr;
    int64_t (*Write)(TImageHandle AHandle, const void* ABuffer, int64_t ACount) = nullptr;
};

// A block of memory read or written as a file; it never grows. A position
// outside 0..Size (a seek may put it there) moves no bytes.
struct TMemoryIORecord {
    uint8_t* Data = nullptr;
    int64_t Position = 0;
    int64_t Size = 0;
};

extern const TImageIOFunctions FileIO;
extern const TImageIOFunctions StreamIO;
extern const TImageIOFunctions MemoryIO;
// The set of the load or save in progress; the formats do their I/O through it.
extern TImageIOFunctions GIO;

// The bytes from the handle's position to its end (0 when beyond it); the
// position is kept.
int64_t RemainingBytes(TImageHandle AHandle);
// Reads exactly ACount bytes or raises EImagingError naming AWhat ("the header").
void ReadExact(TImageHandle AHandle, void* ABuffer, int64_t ACount, const char* AWhat);
// Reads up to ACount bytes and puts the position back where it was, whatever
// the read did (a failed read moves it nowhere); true when all ACount bytes
// were there. What a format's test looks at before it says yes.
bool PeekExact(TImageHandle AHandle, void* ABuffer, int64_t ACount);
// Writes exactly ACount bytes or raises EImagingError.
void WriteExact(TImageHandle AHandle, const void* ABuffer, int64_t ACount);

// Buffers reads and writes of a stream in aligned blocks of 16 KiB. Creating
// it takes the stream's size; freeing it writes what is pending and leaves the
// stream at the buffered position. The stream is not owned.
class TBufferedStream {
public:
    static constexpr int32_t BufferSize = 16384;

    explicit TBufferedStream(TStream* AStream);
    // Commits; a failure to write is lost here (commit first to see it).
    ~TBufferedStream();
    TBufferedStream(const TBufferedStream&) = delete;
    TBufferedStream& operator=(const TBufferedStream&) = delete;

    int64_t Read(void* ABuffer, int64_t ACount);
    int64_t Write(const void* ABuffer, int64_t ACount);
    // Origin 0, 1 or 2; raises Exception "TBufferedStream.Seek: invalid origin" otherwise.
    int64_t Seek(int64_t AOffset, int32_t AOrigin);
    // Writes a dirty buffer to the stream.
    void Commit();

    int64_t Position() const { return FBufStart + FBufPos; }
    int64_t Size() const { return FSize; }
    int64_t BufStart() const { return FBufStart; }
    int32_t BufPos() const { return FBufPos; }
    int32_t BytesInBuf() const { return FBytesInBuf; }

private:
    void ReadBuffer();
    void WriteBuffer();

    std::unique_ptr<uint8_t[]> FBuffer;
    int64_t FBufStart = 0;
    int32_t FBufPos = 0;
    int32_t FBytesInBuf = 0;
    int64_t FSize = 0;
    bool FDirty = false;
    TStream* FStream;
};

} // namespace korvane
