#pragma once
// Zip archives of asset packages, over libzip: an archive file on disk or a
// byte buffer in memory. Every archive is hostile input until checked: on
// opening, the entry count, every entry's name (no absolute path, no drive, no
// "." or ".." part), its declared size and its compression method are checked,
// names must be unique, and the archive's records must agree with each other
// where a reader relies on them (ZipLayoutProblem: any writer's archive whose
// records agree opens); reading an entry stops at its declared size, which
// is bounded. A failed check raises EKorvaneZipException naming the archive
// and what is wrong with it, and leaves nothing open.
//
// Entries are written deflated, each deflated once when it is added. Changes
// reach the file or the buffer when the archive is closed; an archive freed
// without Close drops them. What Close writes is read first as an archive
// is read on opening: bytes the reader would refuse replace nothing. An archive file is written as every save of the
// system writes a file (SaveFileReplacing): its content changes and nothing
// else it carries, through symbolic links; a write that fails leaves the old
// file whole. A writable archive whose name stands for a pipe or a device
// holds nothing to read: it opens as a new archive, written into it. An entry added
// since the archive was opened reads back from the bytes given to Add.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform.SysUtils.h"

struct zip;
struct zip_source;
struct z_stream_s;

namespace korvane {

class EKorvaneZipException : public Exception {
public:
    using Exception::Exception;
};

// What the entries of an archive may inflate to, checked on opening against
// the sizes its directory declares (a read stops at the declared size, so the
// declared sizes bound what reading can make). A program may set its own.
struct TKorvaneZipLimits {
    // The most bytes all entries together inflate to.
    int64_t MaxTotalBytes = int64_t(1) << 30;
    // The most times its compressed size an entry inflates to; entries that
    // inflate to at most RatioFloorBytes are not held to it.
    int64_t MaxEntryRatio = 200;
    int64_t RatioFloorBytes = int64_t(1) << 20;
};

class TKorvaneZipFile {
public:
    // Limits on what an archive may hold.
    static constexpr int64_t MaxEntries = 65536;
    static constexpr int64_t MaxEntryBytes = int64_t(256) << 20;
    static constexpr size_t MaxNameLength = 1024;
    // The largest archive held in memory.
    static constexpr int64_t MaxArchiveBytes = int64_t(1) << 31;

    // Opens the archive file AFilename. A file that does not exist is a new,
    // empty archive (written on Close) unless AReadOnly; read-only archives
    // refuse every change. An empty file is no archive.
    static std::unique_ptr<TKorvaneZipFile> OpenFile(const std::string& AFilename, bool AReadOnly,
                                                    const TKorvaneZipLimits& ALimits = {});
    // Opens the archive held in ABytes (empty: a new archive, unless
    // AEmptyIsNew is false: then, as an empty file, no archive); Close writes
    // the changed archive back into ABytes, which must outlive the archive.
    // AName names the archive in messages.
    static std::unique_ptr<TKorvaneZipFile> OpenMemory(std::vector<uint8_t>& ABytes, const std::string& AName,
                                                      bool AReadOnly, const TKorvaneZipLimits& ALimits = {},
                                                      bool AEmptyIsNew = true);
    ~TKorvaneZipFile();
    TKorvaneZipFile(const TKorvaneZipFile&) = delete;
    TKorvaneZipFile& operator=(const TKorvaneZipFile&) = delete;

    bool ReadOnly() const { return FReadOnly; }
    bool Changed() const { return FChanged; }
    const std::string& Name() const { return FName; }

    // Every entry name, in the archive's order.
    std::vector<std::string> FileNames() const;
    bool FileExists(std::string_view AName) const;
    // The entry's bytes; a missing entry, a damaged one (checksum, size) or
    // one larger than it declares raises EKorvaneZipException.
    std::vector<uint8_t> Read(std::string_view AName) const;
    // The same into memory of the caller's: AResize(n) makes the caller's
    // buffer n bytes long, keeping its first bytes, and returns its start.
    // The buffer grows with what arrives (never past the declared size) and
    // ends at the entry's size.
    using TResize = std::function<uint8_t*(size_t)>;
    void Read(std::string_view AName, const TResize& AResize) const;
    // Adds the entry deflated (stored as it is when it deflates further than
    // the archive's limits let a reader take), replacing one of the same
    // name; nothing changes when the entry of that name holds these bytes
    // already. Raises for a name the reader would refuse, for an entry that
    // would take the archive past its limits (CheckRoom) and on a read-only
    // archive.
    void Add(std::string_view AName, std::span<const uint8_t> ABytes);
    // Removes the entry; nothing when there is none.
    void Delete(std::string_view AName);

    // What the entries inflate to together, and what the entry of that name
    // inflates to (0 when there is none).
    int64_t TotalBytes() const { return FTotalBytes; }
    int64_t EntryBytes(std::string_view AName) const;
    // An entry to be written: its name and how many bytes it holds.
    struct TEntrySize {
        std::string Name;
        int64_t Bytes = 0;
    };
    // Raises, changing nothing, when writing these entries (each replacing
    // the entry of its name) would take the archive past the limit
    // MaxTotalBytes or past MaxEntries entries, which a reader would then
    // refuse: what is written must open again. The message names the largest entry written. Add checks its
    // one entry so.
    void CheckRoom(std::span<const TEntrySize> AEntries) const;
    // Writes the changes (to the file, or back into the buffer) and closes;
    // raises "cannot be written: ..." with the reason when they cannot be
    // written, the file left as it was. The archive is closed either way.
    void Close();

private:
    TKorvaneZipFile(std::string AName, bool AReadOnly) : FName(std::move(AName)), FReadOnly(AReadOnly) {}
    // The checks every archive passes on opening.
    void Validate(const TKorvaneZipLimits& ALimits);
    // Opens the archive in ABytes through a buffer source of its own (of
    // the bytes themselves unless ACopy, for an archive read while they last).
    void OpenBuffer(const std::vector<uint8_t>& ABytes, int AFlags, bool ACopy = true);
    // What the reader would refuse in the archive ABytes just written, as
    // opening it checks it under this archive's limits; "" when it opens.
    std::string WrittenProblem(const std::vector<uint8_t>& ABytes) const;
    // What is wrong with the records of the archive ("" when they agree,
    // ZipLayoutProblem), from its bytes or its file: of the archive just
    // opened, or (none open) of one libzip refused.
    std::string LayoutProblem(uint64_t ASize, const std::function<bool(uint64_t, void*, size_t)>& ABytesAt) const;
    std::string LayoutProblem(const std::vector<uint8_t>& ABytes) const;
    std::string FileLayoutProblem(const std::string& AFilename) const;
    // Raises AProblem, if any.
    void CheckLayout(const std::string& AProblem) const;
    // A writable archive file is read from the file until its first change;
    // then it is taken into memory, where the changes are made until Close
    // writes it.
    void TakeIntoMemory();
    // Whether the entry AName holds ABytes already (whose CRC-32 is ACrc).
    bool Holds(const std::string& AName, std::span<const uint8_t> ABytes, uint32_t ACrc) const;
    int64_t IndexOf(std::string_view AName) const;
    // The entries the archive holds now: those deleted since it was opened
    // are not among them.
    int64_t EntryCount() const;
    // The bytes of an entry added since opening, or nullptr.
    const std::vector<uint8_t>* Added(std::string_view AName) const;
    void CheckWritable() const;
    [[noreturn]] void Fail(const std::string& AWhat) const;

    std::string FName;
    bool FReadOnly;
    bool FChanged = false;
    TKorvaneZipLimits FLimits;
    // What the entries inflate to together, as opened and changed since.
    int64_t FTotalBytes = 0;
    zip* FZip = nullptr;
    // Entries deleted since FZip was opened (the library still counts them).
    int64_t FDeleted = 0;
    // For an archive in memory: the buffer source (kept across the close) and the bytes.
    zip_source* FSource = nullptr;
    std::vector<uint8_t>* FBytes = nullptr;
    // A writable archive file: its name, and the bytes of the archive Close
    // writes to it.
    std::string FFileName;
    std::vector<uint8_t> FFileBytes;
    // An entry added since opening: its bytes, and what deflate made of them
    // (PackedSize bytes at Packed; none when the bytes are stored as they are).
    struct TAddedEntry {
        std::vector<uint8_t> Bytes;
        std::unique_ptr<uint8_t[]> Packed;
        size_t PackedSize = 0;
        uint32_t Crc = 0;
        int64_t Time = 0;
        // What is written of the entry.
        std::span<const uint8_t> Written() const
        {
            return Packed ? std::span<const uint8_t>(Packed.get(), PackedSize) : std::span<const uint8_t>(Bytes);
        }
    };
    // The entries added since opening, by name; libzip's sources of them
    // share them until the archive is written.
    std::unordered_map<std::string, std::shared_ptr<const TAddedEntry>> FAdded;
    // The deflate stream of the entries added, made on the first and reset
    // for each after it.
    std::unique_ptr<z_stream_s, void (*)(z_stream_s*)> FDeflate{nullptr, nullptr};
    static zip_source* AddedSource(zip* AArchive, std::shared_ptr<const TAddedEntry> AEntry);
};

// Whether an archive may hold an entry of this name: 1 to MaxNameLength bytes,
// no control character, no ":", no leading "/" or "\", and no empty, "." or
// ".." part between separators (a trailing "/" marks a folder entry).
bool IsSafeZipEntryName(std::string_view AName);

// Removes the entry AName from the open archive; nothing when there is none.
void DeleteZipEntry(TKorvaneZipFile& AZip, std::string_view AName);

} // namespace korvane
