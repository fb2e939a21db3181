/*
 * Provides byte streams whose data lives in memory or in a file, with errors raised as exceptions
 * that name the file and the system's reason. TStream builds whole-buffer reads and writes,
 * copying and seek arithmetic on top of the Read, Write, Seek and Size of each stream kind.
 * TMemoryStream keeps its bytes in a vector with its own position, and TBytesStream and
 * TStringStream start from a ready buffer. TFileStream works on a descriptor whose position the
 * kernel keeps. Saving a memory stream to a file goes through SaveFileReplacing, not through
 * TFileStream.
 */
#include "Platform.Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "Platform.FileSaving.h"

namespace korvane {

namespace {

[[noreturn]] void ReadError() { throw EReadError("Stream read error"); }
[[noreturn]] void WriteError() { throw EWriteError("Stream write error"); }
[[noreturn]] void SeekError() { throw EStreamError("Stream seek error"); }

// Bounds the buffer of a copy: copying 200 KiB takes steps of 64, 64, 64 and 8 KiB through one 64
// KiB buffer.
constexpr int64_t CopyChunk = 64 * 1024;

} // namespace

// ---------------------------------------------------------------- TStream

int64_t TStream::NewPosition(int64_t Offset, TSeekOrigin Origin, int64_t Current, int64_t End)
{
    int64_t base = 0;
    switch (Origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = Current; break;
    case soEnd: base = End; break;
    // Reached only by an Origin value outside the three known ones.
    default: SeekError();
    }
    int64_t result = 0;
    // An overflowing sum is refused rather than wrapped, and so is a result below zero: with End
    // 100, soEnd and Offset -30 give 70, while Offset -101 is refused. A position past the end is
    // allowed.
    if (__builtin_add_overflow(base, Offset, &result) || result < 0) SeekError();
    return result;
}

int64_t TStream::Remaining() const
{
    // A seek may leave the position past the end, so the difference is clamped at zero.
    return std::max<int64_t>(0, Size() - Position());
}

void TStream::ReadBuffer(void* Buffer, int64_t Count)
{
    if (Count < 0) ReadError();
    auto* p = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        const int64_t n = Read(p + done, Count - done);
        // Read may return fewer bytes than asked, so the loop goes on. A return of 0 before Count
        // is reached means the data ran out, and that is an error, not a short result.
        if (n <= 0) ReadError();
        done += n;
    }
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count)
{
    if (Count < 0) WriteError();
    const auto* p = static_cast<const uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        const int64_t n = Write(p + done, Count - done);
        // A zero-byte write would otherwise loop for ever, so it is refused.
        if (n <= 0) WriteError();
        done += n;
    }
}

int64_t TStream::CopyFrom(TStream* Source, int64_t Count)
{
    if (!Source) throw EArgumentException("CopyFrom: no source stream");
    if (Count < 0) throw EArgumentException(Format("CopyFrom: invalid count %d", Count));
    // A Count of 0 means the whole source from its start, not nothing, and the size actually
    // copied is returned.
    if (Count == 0) {
        Source->SetPosition(0);
        Count = Source->Size();
    }
    // Sized to the copy, so a small copy does not allocate a full chunk. An empty whole-source
    // copy allocates nothing and skips the loop.
    std::vector<uint8_t> buffer(size_t(std::min(Count, CopyChunk)));
    for (int64_t left = Count; left > 0;) {
        const int64_t n = std::min(left, CopyChunk);
        Source->ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return Count;
}

// ---------------------------------------------------------------- TMemoryStream

int64_t TMemoryStream::Read(void* Buffer, int64_t Count)
{
    const int64_t size = Size();
    // At or past the end this returns 0, which ReadBuffer turns into an error.
    if (Count <= 0 || FPosition >= size) return 0;
    const int64_t n = std::min(Count, size - FPosition);
    std::memcpy(Buffer, FData.data() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count)
{
    if (Count <= 0) return 0;
    int64_t end = 0;
    if (__builtin_add_overflow(FPosition, Count, &end) || end > MaxSize) WriteError();
    if (end > Size()) {
        // resize fills any gap with zeros: writing 3 bytes at position 10 of a 4-byte stream makes
        // it 13 long, with bytes 4 to 9 zero.
        const int64_t position = FPosition;
        SetSize(end);
        FPosition = position;
    }
    std::memcpy(FData.data() + FPosition, Buffer, size_t(Count));
    FPosition = end;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    FPosition = NewPosition(Offset, Origin, FPosition, Size());
    return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize)
{
    if (NewSize < 0) throw EStreamError(Format("Invalid stream size %d", NewSize));
    if (NewSize > MaxSize) throw EStreamError("Out of memory while expanding memory stream");
    try {
        // Capacity doubles at least: with capacity 1000, a new size of 1200 reserves 2000.
        if (size_t(NewSize) > FData.capacity()) {
            // Growing by doubling keeps a stream written piece by piece
            // linear; a large block asks for large pages before its new part
            // is first touched.
            FData.reserve(std::max(size_t(NewSize), 2 * FData.capacity()));
            AdviseLargePages(FData.data(), FData.capacity());
        }
        FData.resize(size_t(NewSize));
    } catch (const std::bad_alloc&) {
        throw EStreamError("Out of memory while expanding memory stream");
    } catch (const std::length_error&) {
        throw EStreamError("Out of memory while expanding memory stream");
    }
    // Shrinking pulls a position that was past the new end back to that end.
    if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear()
{
    FData.clear();
    // clear keeps the block, so shrink_to_fit asks for it to be given back.
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream)
{
    if (!Stream) throw EArgumentException("LoadFromStream: no stream");
    // The whole source is read from its start, whatever its position, and this stream's position
    // ends at 0.
    Stream->SetPosition(0);
    const int64_t size = Stream->Size();
    SetSize(size);
    FPosition = 0;
    // An empty source skips the read, so the data pointer is never used for it.
    if (size > 0) Stream->ReadBuffer(FData.data(), size);
}

void TMemoryStream::SaveToStream(TStream* Stream) const
{
    if (!Stream) throw EArgumentException("SaveToStream: no stream");
    if (!FData.empty()) Stream->WriteBuffer(FData.data(), Size());
}

void TMemoryStream::LoadFromFile(const std::string& FileName)
{
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(&file);
}

void TMemoryStream::SaveToFile(const std::string& FileName) const
{
    SaveFileReplacing(FileName, FData.data(), FData.size());
}

// ---------------------------------------------------------------- TBytesStream, TStringStream

TBytesStream::TBytesStream(std::vector<uint8_t> Bytes)
{
    // Checked before taking the bytes, so an oversized buffer leaves the stream empty.
    if (int64_t(Bytes.size()) > MaxSize) throw EStreamError("Out of memory while expanding memory stream");
    FData = std::move(Bytes);
}

TStringStream::TStringStream(const std::string& Text) : TBytesStream(std::vector<uint8_t>(Text.begin(), Text.end())) {}

std::string TStringStream::ReadString(int64_t Count)
{
    // A negative Count gives an empty string, and a Count of 100 with 30 bytes left gives those
    // 30.
    const int64_t n = std::clamp<int64_t>(Count, 0, Remaining());
    std::string s(size_t(n), '\0');
    if (n > 0) ReadBuffer(s.data(), n);
    return s;
}

// ---------------------------------------------------------------- TFileStream

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : FFileName(FileName)
{
    // Every bit of fmCreate must be set. Creating opens the file for reading and writing and cuts
    // it to zero.
    const bool create = (Mode & fmCreate) == fmCreate;
    int flags = O_CLOEXEC;
    if (create) flags |= O_RDWR | O_CREAT | O_TRUNC;
    else {
        switch (Mode & 3) {
        case fmOpenRead: flags |= O_RDONLY; break;
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: throw EFOpenError(Format("Cannot open file \"%s\". %s", FileName, "Invalid file mode"));
        }
    }
    auto fail = [&](int error) {
        const std::string reason = std::strerror(error);
        if (create) throw EFCreateError(Format("Cannot create file \"%s\". %s", FileName, reason));
        throw EFOpenError(Format("Cannot open file \"%s\". %s", FileName, reason));
    };
    // A call cut short by a signal is retried, not reported.
    do {
        FHandle = ::open(FileName.c_str(), flags, 0666);
    } while (FHandle < 0 && errno == EINTR);
    if (FHandle < 0) fail(errno);
    struct stat st {};
    // Opening a directory for reading can succeed, so fstat sorts it out. If fstat itself fails,
    // st stays zeroed and its errno is the reason. The reason is taken before close, which may
    // change errno.
    if (::fstat(FHandle, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(FHandle);
        FHandle = -1;
        fail(error);
    }
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count)
{
    auto* p = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        // Each call asks for at most INT_MAX bytes, so a huge Count goes in several calls.
        const size_t chunk = size_t(std::min<int64_t>(Count - done, INT_MAX));
        const ssize_t n = ::read(FHandle, p + done, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EReadError(Format("Cannot read file \"%s\". %s", FFileName, std::strerror(errno)));
        }
        // End of file gives a short count, which ReadBuffer then refuses.
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count)
{
    const auto* p = static_cast<const uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        const size_t chunk = size_t(std::min<int64_t>(Count - done, INT_MAX));
        const ssize_t n = ::write(FHandle, p + done, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A full disk or a file-size limit: which file, and why.
            throw EWriteError(Format("Cannot write file \"%s\". %s", FFileName, std::strerror(errno)));
        }
        // A write that takes nothing ends the loop with a short count, which WriteBuffer refuses.
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    // The target is worked out here, with soEnd using the fstat size, and then set as an absolute
    // offset.
    const int64_t target = NewPosition(Offset, Origin, Position(), Size());
    const off_t r = ::lseek(FHandle, off_t(target), SEEK_SET);
    if (r < 0) SeekError();
    return int64_t(r);
}

int64_t TFileStream::Size() const
{
    struct stat st {};
    if (::fstat(FHandle, &st) != 0) throw EStreamError(Format("Cannot get the size of \"%s\"", FFileName));
    return int64_t(st.st_size);
}

void TFileStream::SetSize(int64_t NewSize)
{
    if (NewSize < 0) throw EStreamError(Format("Invalid stream size %d", NewSize));
    const int64_t position = Position();
    if (::ftruncate(FHandle, off_t(NewSize)) != 0)
        throw EStreamError(Format("Cannot set the size of \"%s\". %s", FFileName, std::strerror(errno)));
    // Cutting the file below the current position moves the position to the new end. Growing the
    // file leaves the position where it was.
    if (position > NewSize) Seek(NewSize, soBeginning);
}

int64_t TFileStream::Position() const
{
    const off_t r = ::lseek(FHandle, 0, SEEK_CUR);
    if (r < 0) SeekError();
    return int64_t(r);
}

} // namespace korvane
