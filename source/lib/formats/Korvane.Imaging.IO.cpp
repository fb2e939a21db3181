/*
 * Puts a write-back buffer of BufferSize bytes in front of a stream and builds three I/O sets:
 * files through that buffer, plain streams, and memory records. Each set is a table of open,
 * close, end test, seek, tell, read and write functions. GIO holds the active set, FileIO at
 * start, and the helpers at the end call through it, so they work with whichever set is installed.
 * A file handle owns its file and buffer and must be closed with the file set's close, which
 * writes back pending data.
 */
#include "Korvane.Imaging.IO.h"

#include <algorithm>
#include <cstring>

#include "Korvane.Imaging.h"

namespace korvane {

// ---- TBufferedStream ---------------------------------------------------------

TBufferedStream::TBufferedStream(TStream* AStream)
    : FBuffer(new uint8_t[BufferSize]()), FSize(AStream->Size()), FStream(AStream)
{
}

// Also moves the underlying stream to the buffered position, so the stream continues where the
// buffered reads and writes stopped.
TBufferedStream::~TBufferedStream()
{
    try {
        Commit();
        FStream->Seek(Position(), soBeginning);
    } catch (...) {
        // Destructors never throw; the file's Close commits first and reports.
    }
}

void TBufferedStream::ReadBuffer()
{
    // Loads the window starting at FBufStart. A read of no bytes throws, so callers load only
    // windows that reach into the stream.
    if (FStream->Seek(FBufStart, soBeginning) == -1) throw Exception("TBufferedStream.ReadBuffer: seek failed");
    const int64_t read = FStream->Read(FBuffer.get(), BufferSize);
    if (read <= 0) throw Exception("TBufferedStream.ReadBuffer: read failed");
    FBytesInBuf = int32_t(read);
    // Bytes past the stream's end read as zeros, should a write leave a gap.
    std::memset(FBuffer.get() + FBytesInBuf, 0, size_t(BufferSize - FBytesInBuf));
}

void TBufferedStream::WriteBuffer()
{
    if (FStream->Seek(FBufStart, soBeginning) == -1) throw Exception("TBufferedStream.WriteBuffer: seek failed");
    // Writes back only the FBytesInBuf valid bytes of the window, never its zero tail.
    if (FStream->Write(FBuffer.get(), FBytesInBuf) != FBytesInBuf)
        throw Exception("TBufferedStream.WriteBuffer: write failed");
}

void TBufferedStream::Commit()
{
    if (FDirty) {
        WriteBuffer();
        FDirty = false;
    }
}

int64_t TBufferedStream::Read(void* ABuffer, int64_t ACount)
{
    // Clamped to the bytes before FSize. The window is loaded lazily, since Seek only moves it.
    const int64_t count = std::min(ACount, FSize - Position());
    if (count <= 0) return 0;
    if (FBytesInBuf == 0) ReadBuffer();
    uint8_t* dst = static_cast<uint8_t*>(ABuffer);
    int64_t remaining = count;
    while (remaining > 0) {
        const int64_t n = std::min<int64_t>(FBytesInBuf - FBufPos, remaining);
        if (n <= 0) break; // the stream is shorter than it was when the buffer was made
        std::memcpy(dst, FBuffer.get() + FBufPos, size_t(n));
        dst += n;
        FBufPos += int32_t(n);
        remaining -= n;
        // At the window's end, dirty data is written back, and the next window is loaded only if
        // more bytes are wanted.
        if (FBufPos == BufferSize) {
            Commit();
            FBufStart += BufferSize;
            FBufPos = 0;
            FBytesInBuf = 0;
            std::memset(FBuffer.get(), 0, BufferSize);
            if (remaining > 0) ReadBuffer();
        }
    }
    return count - remaining;
}

int64_t TBufferedStream::Write(const void* ABuffer, int64_t ACount)
{
    if (ACount <= 0) return 0;
    // A window that overlaps existing data is loaded first: WriteBuffer writes the window back
    // whole from its start, and would otherwise overwrite the bytes around the new ones with
    // zeros.
    if (FBytesInBuf == 0 && FBufStart < FSize) ReadBuffer();
    const uint8_t* src = static_cast<const uint8_t*>(ABuffer);
    int64_t remaining = ACount;
    while (remaining > 0) {
        const int64_t n = std::min<int64_t>(BufferSize - FBufPos, remaining);
        std::memcpy(FBuffer.get() + FBufPos, src, size_t(n));
        src += n;
        FBufPos += int32_t(n);
        remaining -= n;
        FDirty = true;
        // The window's valid length and the stream size grow to cover what was written; Read
        // clamps to this FSize.
        FBytesInBuf = std::max(FBytesInBuf, FBufPos);
        FSize = std::max(FSize, FBufStart + FBytesInBuf);
        if (FBufPos == BufferSize) {
            Commit();
            FBufStart += BufferSize;
            FBufPos = 0;
            FBytesInBuf = 0;
            std::memset(FBuffer.get(), 0, BufferSize);
            if (remaining > 0 && FBufStart < FSize) ReadBuffer();
        }
    }
    // Always reports the full count; failures surface as exceptions from WriteBuffer.
    return ACount;
}

int64_t TBufferedStream::Seek(int64_t AOffset, int32_t AOrigin)
{
    int64_t offset;
    switch (AOrigin) {
    case smFromBeginning: offset = AOffset; break;
    case smFromCurrent: offset = Position() + AOffset; break;
    case smFromEnd: offset = FSize + AOffset; break;
    default: throw Exception("TBufferedStream.Seek: invalid origin");
    }
    if (offset < 0) throw Exception("TBufferedStream.Seek: invalid offset");
    // Splits the offset into a window start aligned to BufferSize and an index inside it. Moving
    // to another window writes back the old one and leaves the new one unloaded until the next
    // Read or Write; offsets past the end are allowed.
    const int64_t start = offset / BufferSize * BufferSize;
    if (start != FBufStart) {
        Commit();
        FBytesInBuf = 0;
        std::memset(FBuffer.get(), 0, BufferSize);
        FBufStart = start;
    }
    FBufPos = int32_t(offset - start);
    return offset;
}

// ---- The I/O sets ------------------------------------------------------------------

namespace {

// Maps the library's origin codes to the stream's own; TBufferedStream takes the codes directly.
TSeekOrigin StreamOrigin(int32_t AOrigin)
{
    switch (AOrigin) {
    case smFromBeginning: return soBeginning;
    case smFromCurrent: return soCurrent;
    case smFromEnd: return soEnd;
    default: throw Exception("Invalid seek origin");
    }
}

// A file handle: the file and the buffer in front of it.
struct TFileHandle {
    // Declared before Buffer, so Buffer is destroyed first and its destructor still has a live
    // file to write to.
    std::unique_ptr<TFileStream> File;
    std::unique_ptr<TBufferedStream> Buffer;
};

TImageHandle OpenFile(void* ASource, uint16_t AMode)
{
    auto handle = std::make_unique<TFileHandle>();
    // ASource points to the path string. The handle is released to the caller and reclaimed by
    // CloseFile.
    handle->File = std::make_unique<TFileStream>(*static_cast<const std::string*>(ASource), AMode);
    handle->Buffer = std::make_unique<TBufferedStream>(handle->File.get());
    return handle.release();
}

TBufferedStream& FileBuffer(TImageHandle AHandle) { return *static_cast<TFileHandle*>(AHandle)->Buffer; }

void CloseFile(TImageHandle AHandle)
{
    // Takes ownership so that the file and buffer are freed even if the commit throws; the later
    // destructor then finds nothing dirty.
    std::unique_ptr<TFileHandle> handle(static_cast<TFileHandle*>(AHandle));
    // Committed here, so that a failed write reaches the caller.
    handle->Buffer->Commit();
}

TStream& StreamOf(TImageHandle AHandle) { return *static_cast<TStream*>(AHandle); }

TMemoryIORecord& MemoryOf(TImageHandle AHandle) { return *static_cast<TMemoryIORecord*>(AHandle); }

// The bytes a memory handle can move from its position.
int64_t MemoryRoom(const TMemoryIORecord& ARecord, int64_t ACount)
{
    // A position outside 0..Size or a non-positive count gives 0; otherwise the count is clamped
    // to the bytes left: Size 100, Position 90, count 20 gives 10.
    if (ARecord.Position < 0 || ARecord.Position > ARecord.Size || ACount <= 0) return 0;
    return std::min(ACount, ARecord.Size - ARecord.Position);
}

} // namespace

// The entries follow the order open for reading, open for writing, close, end test, seek, tell,
// read, write.
const TImageIOFunctions FileIO = {
    [](void* ASource) { return OpenFile(ASource, fmOpenRead | fmShareDenyWrite); },
    [](void* ASource) { return OpenFile(ASource, fmCreate | fmShareDenyWrite); },
    CloseFile,
    [](TImageHandle AHandle) { return FileBuffer(AHandle).Position() == FileBuffer(AHandle).Size(); },
    [](TImageHandle AHandle, int64_t AOffset, int32_t AOrigin) { return FileBuffer(AHandle).Seek(AOffset, AOrigin); },
    [](TImageHandle AHandle) { return FileBuffer(AHandle).Position(); },
    [](TImageHandle AHandle, void* ABuffer, int64_t ACount) { return FileBuffer(AHandle).Read(ABuffer, ACount); },
    [](TImageHandle AHandle, const void* ABuffer, int64_t ACount) {
        return FileBuffer(AHandle).Write(ABuffer, ACount);
    },
};

// Stream and memory handles are the caller's own object, so close does nothing and the caller
// keeps ownership.
const TImageIOFunctions StreamIO = {
    [](void* ASource) { return TImageHandle(ASource); },
    [](void* ASource) { return TImageHandle(ASource); },
    [](TImageHandle) {},
    [](TImageHandle AHandle) { return StreamOf(AHandle).Position() == StreamOf(AHandle).Size(); },
    [](TImageHandle AHandle, int64_t AOffset, int32_t AOrigin) {
        return StreamOf(AHandle).Seek(AOffset, StreamOrigin(AOrigin));
    },
    [](TImageHandle AHandle) { return StreamOf(AHandle).Position(); },
    [](TImageHandle AHandle, void* ABuffer, int64_t ACount) { return StreamOf(AHandle).Read(ABuffer, ACount); },
    [](TImageHandle AHandle, const void* ABuffer, int64_t ACount) {
        return StreamOf(AHandle).Write(ABuffer, ACount);
    },
};

const TImageIOFunctions MemoryIO = {
    [](void* ASource) { return TImageHandle(ASource); },
    [](void* ASource) { return TImageHandle(ASource); },
    [](TImageHandle) {},
    [](TImageHandle AHandle) { return MemoryOf(AHandle).Position == MemoryOf(AHandle).Size; },
    [](TImageHandle AHandle, int64_t AOffset, int32_t AOrigin) {
        TMemoryIORecord& record = MemoryOf(AHandle);
        // Seek moves the position without bounds checks, and an unknown origin leaves it
        // unchanged; reads and writes clamp through MemoryRoom.
        switch (AOrigin) {
        case smFromBeginning: record.Position = AOffset; break;
        case smFromCurrent: record.Position += AOffset; break;
        case smFromEnd: record.Position = record.Size + AOffset; break;
        default: break;
        }
        return record.Position;
    },
    [](TImageHandle AHandle) { return MemoryOf(AHandle).Position; },
    [](TImageHandle AHandle, void* ABuffer, int64_t ACount) {
        TMemoryIORecord& record = MemoryOf(AHandle);
        const int64_t n = MemoryRoom(record, ACount);
        if (n > 0) std::memcpy(ABuffer, record.Data + record.Position, size_t(n));
        record.Position += n;
        return n;
    },
    [](TImageHandle AHandle, const void* ABuffer, int64_t ACount) {
        TMemoryIORecord& record = MemoryOf(AHandle);
        const int64_t n = MemoryRoom(record, ACount);
        // Writes cannot grow the record past Size; the returned count tells how many bytes went
        // in.
        if (n > 0) std::memcpy(record.Data + record.Position, ABuffer, size_t(n));
        record.Position += n;
        return n;
    },
};

// The active I/O set; replacing it redirects the helpers below.
TImageIOFunctions GIO = FileIO;

int64_t RemainingBytes(TImageHandle AHandle)
{
    // Finds the end by seeking there, then restores the position; a position past the end gives 0.
    const int64_t position = GIO.Tell(AHandle);
    const int64_t end = GIO.Seek(AHandle, 0, smFromEnd);
    GIO.Seek(AHandle, position, smFromBeginning);
    return std::max<int64_t>(end - position, 0);
}

void ReadExact(TImageHandle AHandle, void* ABuffer, int64_t ACount, const char* AWhat)
{
    if (ACount <= 0) return;
    const int64_t read = GIO.Read(AHandle, ABuffer, ACount);
    // A short read raises an error that names AWhat and gives both counts.
    if (read != ACount)
        RaiseImagingError(Format("The file ends inside %s: %d of %d bytes could be read.", AWhat, read, ACount));
}

bool PeekExact(TImageHandle AHandle, void* ABuffer, int64_t ACount)
{
    // A zero count succeeds without I/O, and a negative one fails.
    if (ACount <= 0) return ACount == 0;
    const int64_t read = GIO.Read(AHandle, ABuffer, ACount);
    // Seeks back by what was read, so the position is unchanged even after a short read.
    if (read > 0) GIO.Seek(AHandle, -read, smFromCurrent);
    return read == ACount;
}

void WriteExact(TImageHandle AHandle, const void* ABuffer, int64_t ACount)
{
    if (ACount <= 0) return;
    // Raises when the set reports fewer bytes written; for a memory record that means it ran out
    // of room.
    const int64_t written = GIO.Write(AHandle, ABuffer, ACount);
    if (written != ACount)
        RaiseImagingError(Format("Only %d of %d bytes could be written.", written, ACount));
}

} // namespace korvane
