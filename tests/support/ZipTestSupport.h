#pragma once
// Raw zip archives built byte by byte, so that tests can write what no
// well-behaved writer would: duplicate names, names that climb out of the
// archive, sizes that lie, a central directory cut short.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

} // namespace korvane::test
