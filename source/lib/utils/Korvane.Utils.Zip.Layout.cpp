#include "Korvane.Utils.Zip.Layout.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include "Platform.SysUtils.h"

namespace korvane {

namespace {

constexpr uint32_t LocalSignature = 0x04034b50;
constexpr uint32_t CentralSignature = 0x02014b50;
constexpr uint32_t EndSignature = 0x06054b50;
constexpr uint32_t Zip64EndSignature = 0x06064b50;
constexpr uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr uint32_t DescriptorSignature = 0x08074b50;
constexpr size_t LocalSize = 30, CentralSize = 46, EndSize = 22, Zip64EndSize = 56, Zip64LocatorSize = 20;
// The end record's comment is at most this long.
constexpr size_t MaxComment = 65535;
// The largest central directory read: 65536 entries of the longest names an
// archive may hold, with a kilobyte of fields and comment each, fit it.
constexpr uint64_t MaxDirectoryBytes = uint64_t(192) << 20;
constexpr uint16_t Zip64FieldId = 0x0001;
// The Unicode Path field: the entry's name in UTF-8, beside a stored name in
// a code page.
constexpr uint16_t UnicodePathFieldId = 0x7075;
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

// The first extra field AId among the extra fields of a header, if any
// (nullopt: none). Fields that run past the extra bytes end the walk: what
// comes before them still counts.
std::optional<std::string_view> ExtraField(const uint8_t* AExtra, size_t ALength, uint16_t AId)
{
    size_t at = 0;
    while (at + 4 <= ALength) {
        const uint16_t id = uint16_t(Little(AExtra + at, 2));
        const size_t size = size_t(Little(AExtra + at + 2, 2));
        if (at + 4 + size > ALength) break;
        if (id == AId) return std::string_view(reinterpret_cast<const char*>(AExtra + at + 4), size);
        at += 4 + size;
    }
    return std::nullopt;
}

// The zip64 extended field of a header (empty: none).
std::string_view Zip64Field(const uint8_t* AExtra, size_t ALength)
{
    return ExtraField(AExtra, ALength, Zip64FieldId).value_or(std::string_view());
}

// Whether AText is UTF-8 as the zip library tells it: printable ASCII, tabs
// and line ends, and sequences of two to four bytes of the right form.
bool ZipLibraryUTF8(std::string_view AText)
{
    for (size_t i = 0; i < AText.size(); ++i) {
        const uint8_t c = uint8_t(AText[i]);
        if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t') continue;
        size_t following = 0;
        if ((c & 0xE0) == 0xC0) following = 1;
        else if ((c & 0xF0) == 0xE0) following = 2;
        else if ((c & 0xF8) == 0xF0) following = 3;
        else return false;
        if (i + following >= AText.size()) return false;
        for (size_t j = 1; j <= following; ++j)
            if ((uint8_t(AText[i + j]) & 0xC0) != 0x80) return false;
        i += following;
    }
    return true;
}

// The name a header gives its entry, as the zip library reads it: the UTF-8
// name of its Unicode Path field (which writers add to a name stored in a
// code page) when the field is of version 1, names the entry at all, is
// UTF-8, and carries the checksum of the name as stored (so that it was
// written for this name and not left from another); the name as stored
// otherwise.
std::string HeaderName(std::string ARaw, const uint8_t* AExtra, size_t ALength)
{
    const std::optional<std::string_view> field = ExtraField(AExtra, ALength, UnicodePathFieldId);
    if (!field || field->size() <= 5 || uint8_t((*field)[0]) != 1) return ARaw;
    const auto* bytes = reinterpret_cast<const uint8_t*>(field->data());
    const uint32_t crc = uint32_t(Little(bytes + 1, 4));
    if (crc32_z(0, reinterpret_cast<const uint8_t*>(ARaw.data()), ARaw.size()) != crc) return ARaw;
    const std::string_view name = field->substr(5);
    return ZipLibraryUTF8(name) ? std::string(name) : ARaw;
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
    // Its name as the zip library reads it, and as stored.
    std::string Name, StoredName;
    uint64_t Offset = 0, Packed = 0, Size = 0;
    uint32_t Crc = 0;
    uint16_t Method = 0;
    uint16_t Flags = 0;
    // The version needed to extract it, and its time and date (as stored).
    uint16_t Needed = 0, Time = 0, Date = 0;
    // Where its data ends, and where the bytes it holds end (its data
    // descriptor after its data, if any).
    uint64_t End = 0, HeldEnd = 0;
    // Where its directory record is.
    uint64_t RecordAt = 0;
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
    // Where the end record itself is, and how long its comment says it is.
    uint64_t At = 0, CommentLength = 0;
};

// Reads the end record at AAt (and its zip64 form); "" when it is one.
std::string ReadEnd(uint64_t ASize, const TZipBytesAt& ABytesAt, uint64_t AAt, const uint8_t* ARecord, TEnd& AEnd)
{
    AEnd.Count = Little(ARecord + 10, 2);
    AEnd.DirectorySize = Little(ARecord + 12, 4);
    AEnd.DirectoryOffset = Little(ARecord + 16, 4);
    AEnd.CommentLength = Little(ARecord + 20, 2);
    AEnd.After = AAt;
    AEnd.At = AAt;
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
// wrong with it.
std::string ReadDirectory(const TEnd& AEnd, const TZipBytesAt& ABytesAt, std::vector<TEntry>& AEntries)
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
        entry.StoredName.assign(reinterpret_cast<const char*>(record + CentralSize), nameLength);
        entry.Name = HeaderName(entry.StoredName, record + CentralSize + nameLength, extraLength);
        entry.Method = uint16_t(Little(record + 10, 2));
        entry.Flags = uint16_t(Little(record + 8, 2));
        entry.Needed = uint16_t(Little(record + 6, 2));
        entry.Time = uint16_t(Little(record + 12, 2));
        entry.Date = uint16_t(Little(record + 14, 2));
        entry.Crc = uint32_t(Little(record + 16, 4));
        entry.Packed = Little(record + 20, 4);
        entry.Size = Little(record + 24, 4);
        entry.Offset = Little(record + 42, 4);
        entry.RecordAt = AEnd.DirectoryOffset + at;
        uint64_t disk = Little(record + 34, 2);
        if (!TakeZip64(Zip64Field(record + CentralSize + nameLength, extraLength),
                       {{&entry.Size, 4}, {&entry.Packed, 4}, {&entry.Offset, 4}, {&disk, 2}}))
            return Named(entry.Name, "its directory record lacks the zip64 field its sizes or offset call for");
        AEntries.push_back(std::move(entry));
        at += length;
    }
    return "";
}

// A way to read the archive: the entries of a directory, and the end
// records that give them (the first in the archive, which the zip library
// takes among them, in End; every one in Ends).
struct TReading {
    TEnd End;
    std::vector<TEnd> Ends;
    std::vector<TEntry> Entries;
};

bool SameEntries(const std::vector<TEntry>& A, const std::vector<TEntry>& B)
{
    return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](const TEntry& X, const TEntry& Y) {
        return X.Name == Y.Name && X.Offset == Y.Offset && X.Packed == Y.Packed && X.Size == Y.Size &&
               X.Crc == Y.Crc && X.Method == Y.Method && X.Flags == Y.Flags;
    });
}

// Every end record in the archive's tail (the last first) that gives a
// central directory, into AReadings: end records that give the same entries
// are one reading. For an archive no end record of which gives one: what is
// wrong with the last end record and, apart, with the directory of the last
// one read.
std::string FindReadings(uint64_t ASize, const TZipBytesAt& ABytesAt, std::vector<TReading>& AReadings,
                         std::string& AEndProblem, std::string& ADirectoryProblem)
{
    const uint64_t tailSize = std::min<uint64_t>(ASize, EndSize + MaxComment);
    std::vector<uint8_t> tail(static_cast<size_t>(tailSize));
    if (!ABytesAt(ASize - tailSize, tail.data(), tail.size())) return "its end cannot be read";
    for (size_t i = tail.size() - EndSize + 1; i-- > 0;) {
        if (Little(&tail[i], 4) != EndSignature) continue;
        TReading reading;
        if (std::string problem = ReadEnd(ASize, ABytesAt, ASize - tailSize + i, &tail[i], reading.End);
            !problem.empty()) {
            if (AEndProblem.empty()) AEndProblem = std::move(problem);
            continue;
        }
        if (std::string problem = ReadDirectory(reading.End, ABytesAt, reading.Entries); !problem.empty()) {
            if (ADirectoryProblem.empty()) ADirectoryProblem = std::move(problem);
            continue;
        }
        const auto known = std::find_if(AReadings.begin(), AReadings.end(),
                                        [&](const TReading& A) { return SameEntries(A.Entries, reading.Entries); });
        if (known != AReadings.end()) {
            known->End = reading.End;
            known->Ends.push_back(reading.End);
        } else {
            reading.Ends.push_back(reading.End);
            AReadings.push_back(std::move(reading));
        }
    }
    return "";
}

// "" when AReading's entries are those the zip library listed, else the
// first that is not.
std::string UnlikeListing(const TReading& AReading, const std::vector<TZipListedEntry>& AListing)
{
    if (AReading.Entries.size() != AListing.size())
        return Format("the central directory lists %d entries, the archive was read as %d",
                      int64_t(AReading.Entries.size()), int64_t(AListing.size()));
    for (size_t i = 0; i < AListing.size(); ++i) {
        const TEntry& entry = AReading.Entries[i];
        const TZipListedEntry& listed = AListing[i];
        if (entry.Name != listed.Name)
            return Format("the central directory's record %d names \"%s\", not \"%s\"", int64_t(i), entry.Name,
                          listed.Name);
        if (listed.Described && (entry.Size != listed.Size || entry.Packed != listed.Packed ||
                                 entry.Crc != listed.Crc || entry.Method != listed.Method))
            return Named(entry.Name, Format("the central directory gives %d bytes packed into %d (method %d), the "
                                            "archive was read as %d bytes packed into %d (method %d)",
                                            entry.Size, entry.Packed, int(entry.Method), listed.Size, listed.Packed,
                                            int(listed.Method)));
    }
    return "";
}

// The reading the zip library took, from AReadings (the one whose entries
// it listed), into AChosen; "" when there is one. A reader that cannot
// tell which directory the library read cannot check it.
std::string ChooseReading(const std::vector<TReading>& AReadings, const std::vector<TZipListedEntry>& AListing,
                          size_t& AChosen)
{
    std::vector<size_t> listed;
    for (size_t i = 0; i < AReadings.size(); ++i)
        if (UnlikeListing(AReadings[i], AListing).empty()) listed.push_back(i);
    if (listed.size() > 1) {
        // The readings are found the last first.
        const TEnd &a = AReadings[listed.back()].End, &b = AReadings[listed.front()].End;
        return Format("it can be read two ways: the end records at offsets %d and %d give central directories at "
                      "offsets %d and %d that list the same entries at different places",
                      a.At, b.At, a.DirectoryOffset, b.DirectoryOffset);
    }
    if (listed.empty()) {
        // What differs in the reading closest to the library's: of as many
        // entries, if any.
        const auto same = std::find_if(AReadings.begin(), AReadings.end(), [&](const TReading& A) {
            return A.Entries.size() == AListing.size();
        });
        return UnlikeListing(same != AReadings.end() ? *same : AReadings.front(), AListing);
    }
    AChosen = listed.front();
    return "";
}

// Checks each entry of AReading against its local header and the others:
// "" when they agree. Sets each entry's End and HeldEnd.
std::string CheckEntries(TReading& AReading, const TZipBytesAt& ABytesAt)
{
    std::vector<TEntry>& entries = AReading.Entries;
    // Each entry's local header and data, before the directory.
    const uint64_t limit = AReading.End.DirectoryOffset;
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
        // Named alike as stored, or as the library reads each.
        const std::string localName(reinterpret_cast<const char*>(fields.data()), size_t(nameLength));
        if (localName != entry.StoredName) {
            const std::string readName = HeaderName(localName, fields.data() + nameLength, size_t(extraLength));
            if (readName != entry.Name) return Named(entry.Name, Format("its local header names \"%s\"", readName));
        }
        const uint16_t method = uint16_t(Little(header + 8, 2));
        if (method != entry.Method)
            return Named(entry.Name, Format("its local header gives compression method %d, the central directory %d",
                                            int(method), int(entry.Method)));
        const bool described = Little(header + 6, 2) & DescriptorFlag;
        if (!described) {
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
        entry.HeldEnd = entry.End;
        if (described) {
            // The descriptor: checksum and sizes (of 8 bytes each in a zip64
            // entry), after a signature if there is one.
            const bool zip64 = entry.Packed >= 0xFFFFFFFFu || entry.Size >= 0xFFFFFFFFu;
            uint8_t signature[4];
            const bool marked = limit - entry.End >= 4 && ABytesAt(entry.End, signature, 4) &&
                                 Little(signature, 4) == DescriptorSignature;
            entry.HeldEnd = std::min(limit, entry.End + (marked ? 4 : 0) + (zip64 ? 20 : 12));
        }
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

// The bytes AReading holds, as runs from their start to their end, in
// order: each entry's header, data (with the names, fields and comments of
// its records) and descriptor, the directory and the end records. An end
// record within them is a piece of the reading's own content (an entry's
// bytes, a field or comment of its records), not a second way to read the
// archive: every reader meets the archive's own end record first, whether
// it takes the first it reads or searches back from the end. The archive's
// comment is not among them (see EndRecordAfter). AReading's entries are
// checked.
std::vector<std::pair<uint64_t, uint64_t>> HeldBytes(const TReading& AReading)
{
    std::vector<std::pair<uint64_t, uint64_t>> held;
    held.reserve(AReading.Entries.size() + 3 * AReading.Ends.size());
    for (const TEntry& entry : AReading.Entries) held.emplace_back(entry.Offset, entry.HeldEnd);
    // Each end record that gives these entries, with its directory and
    // comment.
    for (const TEnd& end : AReading.Ends) {
        held.emplace_back(end.DirectoryOffset, end.DirectoryOffset + end.DirectorySize);
        const uint64_t endEnd = end.At + EndSize;
        held.emplace_back(end.After, endEnd);
    }
    std::sort(held.begin(), held.end());
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    for (const auto& [from, to] : held) {
        if (!runs.empty() && from <= runs.back().second) {
            runs.back().second = std::max(runs.back().second, to);
        } else {
            runs.emplace_back(from, to);
        }
    }
    return runs;
}

// Whether the end record of AOther lies within one of the runs AHeld.
bool Holds(const std::vector<std::pair<uint64_t, uint64_t>>& AHeld, const TReading& AOther)
{
    const uint64_t at = AOther.End.At;
    // The last run that starts at or before the record.
    const auto after = std::upper_bound(AHeld.begin(), AHeld.end(), at,
                                        [](uint64_t A, const std::pair<uint64_t, uint64_t>& B) { return A < B.first; });
    return after != AHeld.begin() && std::prev(after)->second >= at + EndSize;
}

// What is wrong with the bytes after AEnd, the end record read, in an
// archive of ASize bytes: "" when no end record's signature starts there.
// Zip readers that search back from the archive's end for its end record
// (unzip, Python's zipfile) take the last signature they meet, and read
// another directory than this reader, or none. The one exception: an end
// record that ends the archive with no comment, which those readers take as
// it is, whatever its fields spell. AInComment tells whether the signature
// found (the last) lies within the end record or its comment, rather than
// in bytes after the comment.
std::string EndRecordAfter(const TEnd& AEnd, uint64_t ASize, const TZipBytesAt& ABytesAt, bool& AInComment)
{
    AInComment = false;
    const uint64_t from = AEnd.At + 1;
    if (ASize - AEnd.At == EndSize && AEnd.CommentLength == 0) return "";
    if (ASize - from < 4) return "";
    // At most the longest comment and the end record: the end record read
    // lies within the archive's tail.
    std::vector<uint8_t> after(static_cast<size_t>(ASize - from));
    if (!ABytesAt(from, after.data(), after.size())) return "its end cannot be read";
    for (size_t i = after.size() - 4 + 1; i-- > 0;) {
        if (Little(&after[i], 4) != EndSignature) continue;
        const uint64_t at = from + i;
        const uint64_t commentEnd = AEnd.At + EndSize + AEnd.CommentLength;
        const char* const taken = "which zip readers that search back from the archive's end take for its own";
        if (at >= commentEnd)
            return Format("the bytes after its comment hold an end record at offset %d, %s", at, taken);
        AInComment = true;
        if (at >= AEnd.At + EndSize)
            return Format("its comment holds an end record at offset %d, %s", at, taken);
        return Format("its end record at offset %d, followed by a comment, spells the signature of another at "
                      "offset %d, %s",
                      AEnd.At, at, taken);
    }
    return "";
}

std::string TwoWays(const TReading& AOne, const TReading& AOther)
{
    return Format("it can be read two ways: the end record at offset %d gives %d entries in a central directory "
                  "at offset %d, the one at offset %d gives %d entries at offset %d",
                  AOne.End.At, int64_t(AOne.Entries.size()), AOne.End.DirectoryOffset, AOther.End.At,
                  int64_t(AOther.Entries.size()), AOther.End.DirectoryOffset);
}

// A kept local header named anew: the bytes [From, To) of the archive (its
// name and extra fields) become Fields.
struct TLocalRename {
    const TEntry* Entry = nullptr;
    uint64_t From = 0, To = 0;
    std::vector<uint8_t> Fields;
};

void PutLittle(uint8_t* AAt, uint64_t AValue, int ABytes)
{
    for (int i = 0; i < ABytes; ++i) AAt[i] = uint8_t(AValue >> (8 * i));
}

// The extra fields AExtra without their Unicode Path fields, followed by
// AField (a whole field, header and all; empty: none). A field that runs
// past the extra bytes ends the walk, and the bytes from it on are kept as
// they are.
std::vector<uint8_t> WithUnicodePath(const uint8_t* AExtra, size_t ALength, std::string_view AField)
{
    std::vector<uint8_t> fields;
    fields.reserve(ALength + AField.size());
    size_t at = 0;
    while (at + 4 <= ALength) {
        const size_t size = size_t(Little(AExtra + at + 2, 2));
        if (at + 4 + size > ALength) break;
        if (Little(AExtra + at, 2) != UnicodePathFieldId)
            fields.insert(fields.end(), AExtra + at, AExtra + at + 4 + size);
        at += 4 + size;
    }
    fields.insert(fields.end(), AExtra + at, AExtra + ALength);
    fields.insert(fields.end(), AField.begin(), AField.end());
    return fields;
}

// Names each kept local header of AReading, read from AArchive, whose name
// or Unicode Path field is not its directory record's with the record's
// name, its UTF-8 flag and its Unicode Path field (or none), and moves the
// bytes after it and every offset that points past it along. The zip
// library writes a directory record anew with the name it read, which for a
// name with its UTF-8 form in a Unicode Path field is the UTF-8 one,
// flagged, with no field; the local header it keeps still holds the name as
// stored, with the field or without, or with a field left from another
// name. Readers that check local headers against the directory (Info-ZIP's
// unzip, Python's zipfile, this one) then read another name there, or
// refuse the entry; unzip reads a header's field even beside the flag.
// Left as it is (false) when an offset would no longer fit its field.
bool RenameLocalHeaders(std::vector<uint8_t>& AArchive, const TReading& AReading)
{
    const uint64_t directory = AReading.End.DirectoryOffset;
    std::vector<TLocalRename> renames;
    for (const TEntry& entry : AReading.Entries) {
        if (entry.Offset > directory || directory - entry.Offset < LocalSize) continue;
        const uint8_t* header = AArchive.data() + entry.Offset;
        const uint64_t nameLength = Little(header + 26, 2), extraLength = Little(header + 28, 2);
        if (Little(header, 4) != LocalSignature || directory - entry.Offset - LocalSize < nameLength + extraLength)
            continue;
        // The name and Unicode Path field of the header and of the record.
        const std::string_view localName(reinterpret_cast<const char*>(header + LocalSize), size_t(nameLength));
        const std::optional<std::string_view> localField =
            ExtraField(header + LocalSize + nameLength, size_t(extraLength), UnicodePathFieldId);
        const uint8_t* record = AArchive.data() + entry.RecordAt;
        const uint8_t* recordExtra = record + CentralSize + entry.StoredName.size();
        const std::optional<std::string_view> field =
            ExtraField(recordExtra, size_t(Little(record + 30, 2)), UnicodePathFieldId);
        if (localName == entry.StoredName && localField == field) continue;
        const std::string_view wholeField =
            field ? std::string_view(field->data() - 4, field->size() + 4) : std::string_view();
        TLocalRename& rename = renames.emplace_back();
        rename.Entry = &entry;
        rename.From = entry.Offset + LocalSize;
        rename.To = rename.From + nameLength + extraLength;
        rename.Fields.assign(entry.StoredName.begin(), entry.StoredName.end());
        const std::vector<uint8_t> extra =
            WithUnicodePath(header + LocalSize + nameLength, size_t(extraLength), wholeField);
        if (extra.size() > 0xFFFF) return false;
        rename.Fields.insert(rename.Fields.end(), extra.begin(), extra.end());
    }
    if (renames.empty()) return true;
    std::sort(renames.begin(), renames.end(),
              [](const TLocalRename& A, const TLocalRename& B) { return A.From < B.From; });
    // Where a byte at AOffset of the archive goes: past every rename before
    // it. (An entry's own header starts before its rename.)
    std::vector<uint64_t> starts;
    std::vector<int64_t> shifts;
    int64_t shift = 0;
    for (const TLocalRename& rename : renames) {
        starts.push_back(rename.From);
        shift += int64_t(rename.Fields.size()) - int64_t(rename.To - rename.From);
        shifts.push_back(shift);
    }
    const auto moved = [&](uint64_t AOffset) {
        const size_t before = size_t(std::lower_bound(starts.begin(), starts.end(), AOffset) - starts.begin());
        return before == 0 ? AOffset : uint64_t(int64_t(AOffset) + shifts[before - 1]);
    };
    // The end record written (the archive's last that gives these entries:
    // others stand in entries' data) and the zip64 records before it.
    const TEnd* end = &AReading.End;
    for (const TEnd& other : AReading.Ends)
        if (other.At > end->At) end = &other;
    const bool zip64 = end->After != end->At;
    // Each offset field that points past a rename, where it lies in the
    // archive as it is and the width it has there.
    struct TOffsetField {
        uint64_t At;
        int Width;
    };
    std::vector<TOffsetField> offsets;
    offsets.reserve(AReading.Entries.size() + 3);
    for (const TEntry& entry : AReading.Entries) {
        const uint8_t* record = AArchive.data() + entry.RecordAt;
        if (Little(record + 42, 4) != 0xFFFFFFFFu) {
            offsets.push_back({entry.RecordAt + 42, 4});
            continue;
        }
        // In the zip64 field, after the sizes that stand there.
        const size_t nameLength = size_t(Little(record + 28, 2));
        const std::string_view field = Zip64Field(record + CentralSize + nameLength, size_t(Little(record + 30, 2)));
        const size_t at = (Little(record + 24, 4) == 0xFFFFFFFFu ? 8 : 0) +
                          (Little(record + 20, 4) == 0xFFFFFFFFu ? 8 : 0);
        if (field.size() < at + 8) return false;
        offsets.push_back({uint64_t(reinterpret_cast<const uint8_t*>(field.data()) + at - AArchive.data()), 8});
    }
    if (Little(AArchive.data() + end->At + 16, 4) != 0xFFFFFFFFu) offsets.push_back({end->At + 16, 4});
    if (zip64) {
        offsets.push_back({end->After + 48, 8});
        offsets.push_back({end->At - Zip64LocatorSize + 8, 8});
    }
    for (const TOffsetField& field : offsets)
        if (field.Width == 4 && moved(Little(AArchive.data() + field.At, 4)) >= 0xFFFFFFFFu) return false;

    std::vector<uint8_t> archive;
    archive.reserve(size_t(int64_t(AArchive.size()) + shift));
    uint64_t copied = 0;
    for (const TLocalRename& rename : renames) {
        archive.insert(archive.end(), AArchive.begin() + ptrdiff_t(copied), AArchive.begin() + ptrdiff_t(rename.From));
        archive.insert(archive.end(), rename.Fields.begin(), rename.Fields.end());
        copied = rename.To;
    }
    archive.insert(archive.end(), AArchive.begin() + ptrdiff_t(copied), AArchive.end());
    for (const TOffsetField& field : offsets)
        PutLittle(archive.data() + moved(field.At), moved(Little(AArchive.data() + field.At, field.Width)),
                  field.Width);
    // Each renamed header: the lengths of its name and fields, and the flag
    // that says whether its name is UTF-8, as its record has them.
    for (const TLocalRename& rename : renames) {
        uint8_t* header = archive.data() + moved(rename.Entry->Offset);
        const size_t nameLength = rename.Entry->StoredName.size();
        PutLittle(header + 26, nameLength, 2);
        PutLittle(header + 28, rename.Fields.size() - nameLength, 2);
        PutLittle(header + 6, (Little(header + 6, 2) & ~uint64_t(UTF8Flag)) | (rename.Entry->Flags & UTF8Flag), 2);
    }
    AArchive = std::move(archive);
    return true;
}

} // namespace

std::string ZipLayoutProblem(uint64_t ASize, const TZipBytesAt& ABytesAt,
                             const std::vector<TZipListedEntry>* AListing)
{
    if (ASize < EndSize) return AListing ? "no end record" : "";
    // Every end record in the archive's tail that gives a central directory
    // is a way to read the archive.
    std::vector<TReading> readings;
    std::string endProblem, directoryProblem;
    if (std::string problem = FindReadings(ASize, ABytesAt, readings, endProblem, directoryProblem);
        !problem.empty())
        return problem;
    // Without the library's entries (an archive it refused, to tell what is
    // wrong with it), an end record that cannot be read has nothing more to
    // tell than the library tells.
    if (readings.empty())
        return !directoryProblem.empty() ? directoryProblem
               : !AListing               ? std::string()
               : !endProblem.empty()     ? endProblem
                                         : "no end record";
    // The reading checked is the one the library took, told by the entries
    // it listed. (Which one it takes: of the end records it reads, scanning
    // the tail from its start, the first, unless there are more: then each
    // is scored by the span of its entries, from the first local header to
    // the furthest end of data, or -1 when a local header disagrees with
    // its directory record on the version needed, time, date, method,
    // checksum or sizes; the first of the highest score wins. So one of no
    // entries wins over the archive's own directory whose headers
    // disagree.) Without the library's entries there is no reading to
    // prefer.
    size_t chosen = 0;
    if (AListing) {
        if (std::string problem = ChooseReading(readings, *AListing, chosen); !problem.empty()) return problem;
    } else if (readings.size() > 1) {
        return TwoWays(readings[1], readings[0]);
    }
    TReading& reading = readings[chosen];
    if (std::string problem = CheckEntries(reading, ABytesAt); !problem.empty()) return problem;
    // An end record after the one read, in its comment or past it, is the
    // one readers that search back from the end take: the archive reads
    // otherwise in them, or not at all.
    bool inComment = false;
    const std::string after = EndRecordAfter(reading.End, ASize, ABytesAt, inComment);
    if (inComment) return after;
    // Any other reading is a second way to read the archive (readers differ
    // in the end record they take: the first, the last, the one that checks
    // out), unless its end record is a piece of what this one holds: bytes
    // of an entry's data, or a field or comment of its records.
    const std::vector<std::pair<uint64_t, uint64_t>> held = HeldBytes(reading);
    for (size_t i = 0; i < readings.size(); ++i)
        if (i != chosen && !Holds(held, readings[i]))
            return readings[i].End.At < reading.End.At ? TwoWays(readings[i], reading)
                                                        : TwoWays(reading, readings[i]);
    return after;
}

std::string ZipWrittenEndProblem(const std::vector<uint8_t>& AArchive, uint64_t ACommentLength)
{
    if (AArchive.empty()) return "";
    TEnd end;
    if (AArchive.size() < EndSize || AArchive.size() - EndSize < ACommentLength)
        return "the archive written is shorter than its end record and comment";
    end.At = AArchive.size() - EndSize - ACommentLength;
    end.CommentLength = Little(AArchive.data() + end.At + 20, 2);
    if (Little(AArchive.data() + end.At, 4) != EndSignature || end.CommentLength != ACommentLength)
        return "the archive written does not end with its end record and comment";
    bool inComment = false;
    return EndRecordAfter(end, AArchive.size(),
                          [&](uint64_t AOffset, void* AOut, size_t ACount) {
                              if (AOffset > AArchive.size() || AArchive.size() - AOffset < ACount) return false;
                              if (ACount > 0) std::memcpy(AOut, AArchive.data() + AOffset, ACount);
                              return true;
                          },
                          inComment);
}

void MatchLocalHeaders(std::vector<uint8_t>& AArchive, const std::vector<std::string>& ANames)
{
    const auto bytesAt = [&](uint64_t AOffset, void* AOut, size_t ACount) {
        if (AOffset > AArchive.size() || AArchive.size() - AOffset < ACount) return false;
        if (ACount > 0) std::memcpy(AOut, AArchive.data() + AOffset, ACount);
        return true;
    };
    if (AArchive.size() < EndSize) return;
    // The directory the writer wrote: the one reading that lists the
    // entries written (an end record's signature may stand in an entry's
    // data or in the archive's comment, and give a directory of its own).
    std::vector<TReading> readings;
    std::string endProblem, directoryProblem;
    if (!FindReadings(AArchive.size(), bytesAt, readings, endProblem, directoryProblem).empty()) return;
    std::vector<TZipListedEntry> listing(ANames.size());
    for (size_t i = 0; i < ANames.size(); ++i) listing[i].Name = ANames[i];
    size_t chosen = 0;
    if (readings.empty() || !ChooseReading(readings, listing, chosen).empty()) return;
    const auto set = [](uint8_t* AAt, uint16_t AValue) {
        AAt[0] = uint8_t(AValue);
        AAt[1] = uint8_t(AValue >> 8);
    };
    for (const TEntry& entry : readings[chosen].Entries) {
        if (entry.Offset > AArchive.size() || AArchive.size() - entry.Offset < LocalSize ||
            Little(AArchive.data() + entry.Offset, 4) != LocalSignature)
            continue;
        uint8_t* header = AArchive.data() + entry.Offset;
        set(header + 4, entry.Needed);
        set(header + 10, entry.Time);
        set(header + 12, entry.Date);
        // The checksum, unless a data descriptor after the data gives it.
        if (!(Little(header + 6, 2) & DescriptorFlag)) {
            set(header + 14, uint16_t(entry.Crc));
            set(header + 16, uint16_t(entry.Crc >> 16));
        }
        // The flag that says the name is UTF-8, where the header's name is
        // the record's (the others are named anew, flag and all, below): the
        // zip library flags the record of a name it read as UTF-8, from the
        // flag or from a Unicode Path field, and of no other.
        const size_t nameLength = size_t(Little(header + 26, 2));
        const bool sameName = nameLength == entry.StoredName.size() &&
                              AArchive.size() - entry.Offset - LocalSize >= nameLength &&
                              std::memcmp(header + LocalSize, entry.StoredName.data(), nameLength) == 0;
        if (sameName) set(header + 6, uint16_t((Little(header + 6, 2) & ~UTF8Flag) | (entry.Flags & UTF8Flag)));
    }
    RenameLocalHeaders(AArchive, readings[chosen]);
}

} // namespace korvane
