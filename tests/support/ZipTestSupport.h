#pragma once
// Raw zip archives built byte by byte, so that tests can write what no
// well-behaved writer would: duplicate names, names that climb out of the
// archive, sizes that lie, a central directory cut short.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestHelpers.h"

namespace korvane::test {

struct TRawZipEntry {
    std::string Name;
    std::vector<uint8_t> Data; // as stored (deflated when Method is 8)
    uint16_t Method = 0;
    uint32_t Crc = 0;
    uint64_t Size = 0; // the uncompressed size the headers declare
    // The extra fields of its local header and of its directory record, and
    // its comment.
    std::vector<uint8_t> LocalExtra, CentralExtra, Comment;
    // Where the directory says its local header is, when that header is
    // already in the file (of another entry, or in a comment): none is
    // written for it.
    int64_t At = -1;
};

inline TRawZipEntry StoredEntry(const std::string& AName, const std::string& AText)
{
    TRawZipEntry e;
    e.Name = AName;
    e.Data.assign(AText.begin(), AText.end());
    e.Crc = uint32_t(crc32(0, e.Data.data(), uInt(e.Data.size())));
    e.Size = e.Data.size();
    return e;
}

// The CRC-32 of a name as stored.
inline uint32_t NameCrc(const std::string& AName)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(AName.data()), uInt(AName.size())));
}

// The Unicode Path field (0x7075), which writers on Windows add to a name
// stored in a code page: its UTF-8 form AName, of version AVersion, for the
// stored name whose CRC-32 is ACrc.
inline std::vector<uint8_t> UnicodePathField(uint8_t AVersion, uint32_t ACrc, const std::string& AName)
{
    std::vector<uint8_t> field = {0x75, 0x70, uint8_t((5 + AName.size()) & 0xFF), uint8_t((5 + AName.size()) >> 8),
                                  AVersion};
    for (int i = 0; i < 4; ++i) field.push_back(uint8_t(ACrc >> (8 * i)));
    field.insert(field.end(), AName.begin(), AName.end());
    return field;
}

// An entry of ACount zero bytes, deflated raw as zip stores it.
inline TRawZipEntry DeflatedZeros(const std::string& AName, uint64_t ACount)
{
    TRawZipEntry e;
    e.Name = AName;
    e.Method = 8;
    e.Size = ACount;
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::vector<uint8_t> zeros(1 << 20, 0);
    uint8_t out[1 << 16];
    uLong crc = crc32(0, nullptr, 0);
    uint64_t left = ACount;
    int flush = Z_NO_FLUSH;
    do {
        const uInt piece = uInt(std::min<uint64_t>(left, zeros.size()));
        crc = crc32(crc, zeros.data(), piece);
        left -= piece;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = zeros.data();
        z.avail_in = piece;
        do {
            z.next_out = out;
            z.avail_out = sizeof(out);
            deflate(&z, flush);
            e.Data.insert(e.Data.end(), out, out + (sizeof(out) - z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    e.Crc = uint32_t(crc);
    return e;
}

// The archive of AEntries, as it lies at offset ABase of a file (its
// offsets count from there), its end record followed by AComment, whose
// length the end record gives as ACommentLength (by default its size).
inline std::vector<uint8_t> BuildZip(const std::vector<TRawZipEntry>& AEntries, uint64_t ABase = 0,
                                     const std::vector<uint8_t>& AComment = {}, int64_t ACommentLength = -1)
{
    std::vector<uint8_t> out, central;
    const auto put = [](std::vector<uint8_t>& v, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(value >> (8 * i)));
    };
    const auto append = [](std::vector<uint8_t>& v, const auto& AFrom) { v.insert(v.end(), AFrom.begin(), AFrom.end()); };
    for (const TRawZipEntry& e : AEntries) {
        const uint64_t offset = e.At >= 0 ? uint64_t(e.At) : ABase + out.size();
        if (e.At < 0) {
            put(out, 0x04034b50, 4);
            put(out, 20, 2);
            put(out, 0, 2);
            put(out, e.Method, 2);
            put(out, 0, 4); // time, date
            put(out, e.Crc, 4);
            put(out, e.Data.size(), 4);
            put(out, e.Size, 4);
            put(out, e.Name.size(), 2);
            put(out, e.LocalExtra.size(), 2);
            append(out, e.Name);
            append(out, e.LocalExtra);
            append(out, e.Data);
        }

        put(central, 0x02014b50, 4);
        put(central, 20, 2);
        put(central, 20, 2);
        put(central, 0, 2);
        put(central, e.Method, 2);
        put(central, 0, 4);
        put(central, e.Crc, 4);
        put(central, e.Data.size(), 4);
        put(central, e.Size, 4);
        put(central, e.Name.size(), 2);
        put(central, e.CentralExtra.size(), 2);
        put(central, e.Comment.size(), 2);
        put(central, 0, 2); // disk
        put(central, 0, 2); // internal attributes
        put(central, 0, 4); // external attributes
        put(central, offset, 4);
        append(central, e.Name);
        append(central, e.CentralExtra);
        append(central, e.Comment);
    }
    const uint64_t centralOffset = ABase + out.size();
    append(out, central);
    put(out, 0x06054b50, 4);
    put(out, 0, 4);
    put(out, AEntries.size(), 2);
    put(out, AEntries.size(), 2);
    put(out, central.size(), 4);
    put(out, centralOffset, 4);
    put(out, ACommentLength >= 0 ? uint64_t(ACommentLength) : AComment.size(), 2);
    append(out, AComment);
    return out;
}

// How another reader, Python's zipfile, reads an archive: its entries
// (names as stored, then bytes), or why it refuses the archive. ReadNames:
// each entry's name as a reader that takes the Unicode Path field (the
// UTF-8 name beside a name stored in a code page) reads it: the field's
// name where its version is 1, its checksum that of the name as stored and
// its name UTF-8; else the name zipfile decoded.
struct TOtherReading {
    bool Read = false;
    std::string Refusal;
    std::vector<std::pair<std::string, std::string>> Entries;
    std::vector<std::string> ReadNames;
};

// Each of AArchives as Python's zipfile reads it, all in one run of
// python3; nothing when python3 cannot be run.
inline std::optional<std::vector<TOtherReading>> ReadByPythonZipfile(const std::vector<std::vector<uint8_t>>& AArchives)
{
    TempFolder folder;
    for (size_t i = 0; i < AArchives.size(); ++i) {
        std::ofstream out(folder.Path(std::to_string(i) + ".zip"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(AArchives[i].data()), std::streamsize(AArchives[i].size()));
    }
    // One line per archive: "read" and, per entry, its name and bytes in
    // hex; or "refused" and the error. Names go back to their stored bytes
    // (UTF-8 when flagged, else code page 437, as zipfile decoded them).
    std::ofstream(folder.Path("read.py")) << R"(
import sys, zipfile, zlib
def unicode_path(info, stored):
    extra, at = info.extra, 0
    while at + 4 <= len(extra):
        kind, size = int.from_bytes(extra[at:at + 2], "little"), int.from_bytes(extra[at + 2:at + 4], "little")
        field = extra[at + 4:at + 4 + size]
        if kind == 0x7075:
            if len(field) > 5 and field[0] == 1 and int.from_bytes(field[1:5], "little") == zlib.crc32(stored):
                try:
                    return field[5:].decode("utf-8")
                except UnicodeDecodeError:
                    pass
            break
        at += 4 + size
    return info.filename
for i in range(int(sys.argv[2])):
    try:
        with zipfile.ZipFile("%s/%d.zip" % (sys.argv[1], i)) as z:
            parts = ["read"]
            for info in z.infolist():
                name = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
                parts += [name.hex(), z.read(info).hex(), unicode_path(info, name).encode("utf-8").hex()]
    except Exception as e:
        parts = ["refused", (type(e).__name__ + ": " + str(e)).replace("\n", " ")]
    print(" ".join(p if p else "-" for p in parts))
)";
    const std::string command =
        "python3 " + folder.Path("read.py") + " " + folder.Folder().string() + " " + std::to_string(AArchives.size());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;) output.append(chunk, got);
    if (::pclose(pipe) != 0) return std::nullopt;
    const auto unhex = [](const std::string& AHex) {
        std::string bytes;
        if (AHex == "-") return bytes;
        const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        bytes.reserve(AHex.size() / 2);
        for (size_t i = 0; i + 1 < AHex.size(); i += 2) bytes += char(digit(AHex[i]) << 4 | digit(AHex[i + 1]));
        return bytes;
    };
    std::vector<TOtherReading> readings;
    size_t at = 0;
    while (at < output.size()) {
        const size_t end = std::min(output.find('\n', at), output.size());
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        TOtherReading& reading = readings.emplace_back();
        if (line.rfind("refused ", 0) == 0) {
            reading.Refusal = line.substr(8);
            continue;
        }
        reading.Read = true;
        std::vector<std::string> words;
        for (size_t from = 5; from < line.size();) {
            const size_t space = std::min(line.find(' ', from), line.size());
            words.push_back(line.substr(from, space - from));
            from = space + 1;
        }
        for (size_t i = 0; i + 2 < words.size(); i += 3) {
            reading.Entries.push_back({unhex(words[i]), unhex(words[i + 1])});
            reading.ReadNames.push_back(unhex(words[i + 2]));
        }
    }
    if (readings.size() != AArchives.size()) return std::nullopt;
    return readings;
}

} // namespace korvane::test
