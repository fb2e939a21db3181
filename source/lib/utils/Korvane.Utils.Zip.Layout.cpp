#include "Korvane.Utils.Zip.Layout.h"

#include <algorithm>
#include <cstring>

#include "Platform.SysUtils.h"

namespace korvane {

namespace {

constexpr uint32_t LocalSignature = 0x04034b50;
constexpr uint32_t CentralSignature = 0x02014b50;
constexpr uint32_t EndSignature = 0x06054b50;
constexpr uint32_t Zip64EndSignature = 0x06064b50;
constexpr uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr size_t LocalSize = 30, CentralSize = 46, EndSize = 22, Zip64EndSize = 56, Zip64LocatorSize = 20;
// The end record's comment is at most this long.
constexpr size_t MaxComment = 65535;
// The largest central directory read: 65536 entries of the longest names an
// archive may hold, with a kilobyte of fields and comment each, fit it.
constexpr uint64_t MaxDirectoryBytes = uint64_t(192) << 20;
constexpr uint16_t Zip64FieldId = 0x0001;
// A data descriptor follows the data: the local header's sizes may be 0.
constexpr uint16_t DescriptorFlag = 0x0008;
// The entry's name (and comment) are UTF-8.
constexpr uint16_t UTF8Flag = 0x0800;

uint64_t Little(const uint8_t* AAt, int ABytes)
{
    uint64_t value = 0;
    for (int i = ABytes - 1; i >= 0; --i) value = (value << 8) | AAt[i];
    return value;
}

// The zip64 extended field among the extra fields of a header, if any
// (empty: none). Fields that run past the extra bytes end the walk: what
// comes before them still counts.
std::string_view Zip64Field(const uint8_t* AExtra, size_t ALength)
{
    size_t at = 0;
    while (at + 4 <= ALength) {
        const uint16_t id = uint16_t(Little(AExtra + at, 2));
        const size_t size = size_t(Little(AExtra + at + 2, 2));
        if (at + 4 + size > ALength) break;
        if (id == Zip64FieldId) return std::string_view(reinterpret_cast<const char*>(AExtra + at + 4), size);
        at += 4 + size;
    }
    return {};
}

// The fields of a header that may stand in its zip64 field: each one that
// is all ones in the header is taken, in order, from the zip64 field. False
// when the field holds fewer of them than the header calls for.
bool TakeZip64(std::string_view AField, std::initializer_list<std::pair<uint64_t*, int>> AValues)
{
    size_t at = 0;
    for (const auto& [value, width] : AValues) {
        const uint64_t allOnes = width == 4 ? 0xFFFFFFFFu : 0xFFFFu;
        if (*value != allOnes) continue;
        const size_t bytes = width == 4 ? 8 : 4;
        if (at + bytes > AField.size()) return false;
        *value = Little(reinterpret_cast<const uint8_t*>(AField.data()) + at, int(bytes));
        at += bytes;
    }
    return true;
}

struct TEntry {
    std::string Name;
    uint64_t Offset = 0, Packed = 0, Size = 0;
    uint16_t Method = 0;
    uint16_t Flags = 0;
    // Where its header starts and its data ends.
    uint64_t End = 0;
};

std::string Named(const std::string& AName, const std::string& AProblem)
{
    return Format("entry \"%s\": %s", AName, AProblem);
}

// The end record: where the directory is and how many entries it holds.
struct TEnd {
    uint64_t Count = 0, DirectorySize = 0, DirectoryOffset = 0;
    // Where the records after the directory start: the directory ends there.
    uint64_t After = 0;
};

// Reads the end record at AAt (and its zip64 form); "" when it is one.
std::string ReadEnd(uint64_t ASize, const TZipBytesAt& ABytesAt, uint64_t AAt, const uint8_t* ARecord, TEnd& AEnd)
{
    AEnd.Count = Little(ARecord + 10, 2);
    AEnd.DirectorySize = Little(ARecord + 12, 4);
    AEnd.DirectoryOffset = Little(ARecord + 16, 4);
    AEnd.After = AAt;
    uint8_t locator[Zip64LocatorSize];
    if (AAt < Zip64LocatorSize || !ABytesAt(AAt - Zip64LocatorSize, locator, Zip64LocatorSize) ||
        Little(locator, 4) != Zip64LocatorSignature)
        return "";
    // A zip64 end record: its values stand, and the end record's must be
    // them or all ones.
    const uint64_t at = Little(locator + 8, 8);
    uint8_t record[Zip64EndSize];
    if (at > ASize || ASize - at < Zip64EndSize || at + Zip64EndSize > AAt - Zip64LocatorSize ||
        !ABytesAt(at, record, Zip64EndSize) || Little(record, 4) != Zip64EndSignature)
        return Format("no zip64 end record at offset %d, where its locator says", at);
    const uint64_t count = Little(record + 32, 8), size = Little(record + 40, 8), offset = Little(record + 48, 8);
    if ((AEnd.Count != 0xFFFF && AEnd.Count != count) ||
        (AEnd.DirectorySize != 0xFFFFFFFFu && AEnd.DirectorySize != size) ||
        (AEnd.DirectoryOffset != 0xFFFFFFFFu && AEnd.DirectoryOffset != offset))
        return "the end record and the zip64 end record disagree on the central directory";
    AEnd.Count = count;
    AEnd.DirectorySize = size;
    AEnd.DirectoryOffset = offset;
    AEnd.After = at;
    return "";
}

// The entries of the central directory AEnd gives, into AEntries; "" when
// the directory is one (where it lies, its size, its records), else what is
// wrong with it. With ANames, the records must name the entries so.
std::string ReadDirectory(const TEnd& AEnd, const TZipBytesAt& ABytesAt, const std::vector<std::string>* ANames,
                          std::vector<TEntry>& AEntries)
{
    AEntries.clear();
    if (AEnd.DirectoryOffset > AEnd.After || AEnd.After - AEnd.DirectoryOffset < AEnd.DirectorySize)
        return Format("the central directory (%d bytes at offset %d) runs past the end record at %d",
                      AEnd.DirectorySize, AEnd.DirectoryOffset, AEnd.After);
    if (AEnd.DirectorySize > MaxDirectoryBytes)
        return Format("the central directory of %d bytes is larger than a reader takes (%d)", AEnd.DirectorySize,
                      MaxDirectoryBytes);
    if (AEnd.Count > AEnd.DirectorySize / CentralSize)
        return Format("the central directory of %d bytes cannot hold the %d entries it is said to",
                      AEnd.DirectorySize, AEnd.Count);
    std::vector<uint8_t> directory(static_cast<size_t>(AEnd.DirectorySize));
    if (!ABytesAt(AEnd.DirectoryOffset, directory.data(), directory.size()))
        return "the central directory cannot be read";
    AEntries.reserve(size_t(AEnd.Count));
    size_t at = 0;
    for (size_t i = 0; i < AEnd.Count; ++i) {
        const uint8_t* record = directory.data() + at;
        if (directory.size() - at < CentralSize || Little(record, 4) != CentralSignature)
            return Format("the central directory ends before its record %d", int64_t(i));
        const size_t nameLength = size_t(Little(record + 28, 2)), extraLength = size_t(Little(record + 30, 2)),
                     commentLength = size_t(Little(record + 32, 2));
        const size_t length = CentralSize + nameLength + extraLength + commentLength;
        if (directory.size() - at < length)
            return Format("the central directory ends inside its record %d", int64_t(i));
        TEntry entry;
        entry.Name.assign(reinterpret_cast<const char*>(record + CentralSize), nameLength);
        if (ANames && entry.Name != (*ANames)[i])
            return Format("the central directory's record %d names \"%s\", not \"%s\"", int64_t(i), entry.Name,
                          (*ANames)[i]);
        entry.Method = uint16_t(Little(record + 10, 2));
        entry.Flags = uint16_t(Little(record + 8, 2));
        entry.Packed = Little(record + 20, 4);
        entry.Size = Little(record + 24, 4);
        entry.Offset = Little(record + 42, 4);
        uint64_t disk = Little(record + 34, 2);
        if (!TakeZip64(Zip64Field(record + CentralSize + nameLength, extraLength),
                       {{&entry.Size, 4}, {&entry.Packed, 4}, {&entry.Offset, 4}, {&disk, 2}}))
            return Named(entry.Name, "its directory record lacks the zip64 field its sizes or offset call for");
        AEntries.push_back(std::move(entry));
        at += length;
    }
    return "";
}

} // namespace

std::string ZipLayoutProblem(uint64_t ASize, const TZipBytesAt& ABytesAt, const std::vector<std::string>* ANames)
{
    if (ASize < EndSize) return ANames ? "no end record" : "";
    // Every end record in the archive's tail that gives a central directory
    // is a way to read the archive. Readers do not agree on which one they
    // take (the first, the last, the one that checks out): an archive that
    // can be read two ways reads as different entries in different tools,
    // and is refused.
    const uint64_t tailSize = std::min<uint64_t>(ASize, EndSize + MaxComment);
    std::vector<uint8_t> tail(static_cast<size_t>(tailSize));
    if (!ABytesAt(ASize - tailSize, tail.data(), tail.size())) return "its end cannot be read";
    std::vector<TEnd> readings;
    std::vector<TEntry> entries;
    // What is wrong with the last end record (and, apart, with the directory
    // of the last one read), for an archive no end record of which gives one.
    std::string endProblem, directoryProblem;
    for (size_t i = tail.size() - EndSize + 1; i-- > 0;) {
        if (Little(&tail[i], 4) != EndSignature) continue;
        TEnd end;
        if (std::string problem = ReadEnd(ASize, ABytesAt, ASize - tailSize + i, &tail[i], end); !problem.empty()) {
            if (endProblem.empty()) endProblem = std::move(problem);
            continue;
        }
        if (std::string problem = ReadDirectory(end, ABytesAt, nullptr, entries); !problem.empty()) {
            if (directoryProblem.empty()) directoryProblem = std::move(problem);
            continue;
        }
        const bool known = std::any_of(readings.begin(), readings.end(), [&](const TEnd& A) {
            return A.Count == end.Count && A.DirectorySize == end.DirectorySize &&
                   A.DirectoryOffset == end.DirectoryOffset;
        });
        if (!known) readings.push_back(end);
    }
    if (readings.size() > 1)
        return Format("it can be read two ways: the end record at offset %d gives %d entries in a central directory "
                      "at offset %d, the one at offset %d gives %d entries at offset %d",
                      readings[1].After, readings[1].Count, readings[1].DirectoryOffset, readings[0].After,
                      readings[0].Count, readings[0].DirectoryOffset);
    // Without the library's entries (an archive it refused, to tell what is
    // wrong with it), an end record that cannot be read has nothing more to
    // tell than the library tells.
    if (readings.empty())
        return !directoryProblem.empty() ? directoryProblem
               : !ANames                 ? std::string()
               : !endProblem.empty()     ? endProblem
                                         : "no end record";
    const TEnd& end = readings.front();
    if (ANames && end.Count != ANames->size())
        return Format("the central directory lists %d entries, the archive was read as %d", end.Count,
                      int64_t(ANames->size()));
    if (const std::string directoryProblem = ReadDirectory(end, ABytesAt, ANames, entries); !directoryProblem.empty())
        return directoryProblem;

    // Each entry's local header and data, before the directory.
    const uint64_t limit = end.DirectoryOffset;
    for (TEntry& entry : entries) {
        uint8_t header[LocalSize];
        if (entry.Offset > limit || limit - entry.Offset < LocalSize)
            return Named(entry.Name, Format("its local header at offset %d lies past the entries' part of the "
                                            "archive (%d bytes)",
                                            entry.Offset, limit));
        if (!ABytesAt(entry.Offset, header, LocalSize) || Little(header, 4) != LocalSignature)
            return Named(entry.Name, Format("no local header at offset %d, where the central directory says",
                                            entry.Offset));
        const uint64_t nameLength = Little(header + 26, 2), extraLength = Little(header + 28, 2);
        const uint64_t dataStart = entry.Offset + LocalSize + nameLength + extraLength;
        if (dataStart > limit)
            return Named(entry.Name, "its local header runs into the central directory");
        std::vector<uint8_t> fields(static_cast<size_t>(nameLength + extraLength));
        if (!ABytesAt(entry.Offset + LocalSize, fields.data(), fields.size()))
            return Named(entry.Name, "its local header cannot be read");
        const std::string localName(reinterpret_cast<const char*>(fields.data()), size_t(nameLength));
        if (localName != entry.Name) return Named(entry.Name, Format("its local header names \"%s\"", localName));
        const uint16_t method = uint16_t(Little(header + 8, 2));
        if (method != entry.Method)
            return Named(entry.Name, Format("its local header gives compression method %d, the central directory %d",
                                            int(method), int(entry.Method)));
        if (!(Little(header + 6, 2) & DescriptorFlag)) {
            uint64_t packed = Little(header + 18, 4), size = Little(header + 22, 4);
            if (!TakeZip64(Zip64Field(fields.data() + nameLength, size_t(extraLength)), {{&size, 4}, {&packed, 4}}))
                return Named(entry.Name, "its local header lacks the zip64 field its sizes call for");
            if (packed != entry.Packed || size != entry.Size)
                return Named(entry.Name, Format("its local header declares %d bytes packed into %d, the central "
                                                "directory %d bytes packed into %d",
                                                size, packed, entry.Size, entry.Packed));
        }
        if (limit - dataStart < entry.Packed)
            return Named(entry.Name, Format("its %d packed bytes at offset %d run into the central directory",
                                            entry.Packed, dataStart));
        entry.End = dataStart + entry.Packed;
    }

    // No two entries share bytes.
    std::vector<const TEntry*> byOffset;
    byOffset.reserve(entries.size());
    for (const TEntry& entry : entries) byOffset.push_back(&entry);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const TEntry* A, const TEntry* B) { return A->Offset < B->Offset; });
    for (size_t i = 1; i < byOffset.size(); ++i)
        if (byOffset[i]->Offset < byOffset[i - 1]->End)
            return Named(byOffset[i - 1]->Name, Format("it overlaps entry \"%s\"", byOffset[i]->Name));
    return "";
}

void MatchLocalNameFlags(std::vector<uint8_t>& AArchive)
{
    const auto bytesAt = [&](uint64_t AOffset, void* AOut, size_t ACount) {
        if (AOffset > AArchive.size() || AArchive.size() - AOffset < ACount) return false;
        if (ACount > 0) std::memcpy(AOut, AArchive.data() + AOffset, ACount);
        return true;
    };
    if (AArchive.size() < EndSize) return;
    // The one end record a writer writes: the last.
    const size_t tailSize = std::min<size_t>(AArchive.size(), EndSize + MaxComment);
    const size_t tailStart = AArchive.size() - tailSize;
    for (size_t i = tailSize - EndSize + 1; i-- > 0;) {
        const uint8_t* record = AArchive.data() + tailStart + i;
        if (Little(record, 4) != EndSignature) continue;
        TEnd end;
        std::vector<TEntry> entries;
        if (!ReadEnd(AArchive.size(), bytesAt, tailStart + i, record, end).empty() ||
            !ReadDirectory(end, bytesAt, nullptr, entries).empty())
            return;
        for (const TEntry& entry : entries) {
            const bool ascii = std::all_of(entry.Name.begin(), entry.Name.end(),
                                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            if (!ascii || entry.Offset > AArchive.size() || AArchive.size() - entry.Offset < LocalSize ||
                Little(AArchive.data() + entry.Offset, 4) != LocalSignature)
                continue;
            uint8_t* flags = AArchive.data() + entry.Offset + 6;
            const uint16_t local = uint16_t(Little(flags, 2));
            const uint16_t matched = uint16_t((local & ~UTF8Flag) | (entry.Flags & UTF8Flag));
            flags[0] = uint8_t(matched);
            flags[1] = uint8_t(matched >> 8);
        }
        return;
    }
}

} // namespace korvane
