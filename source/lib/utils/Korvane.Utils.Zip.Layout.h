#pragma once
// The records of a zip archive checked against each other where a reader
// relies on them: the end record (and its zip64 form), the central directory
// and each entry's local header. An archive whose records agree opens
// whatever writer made it and however (stored or deflated entries, data
// descriptors, zip64 records, written to a pipe); one whose records disagree
// is named with the entry and what is wrong with it:
// - the end: the end record the zip library reads gives the archive's one
//   central directory, any other end record that gives one lies within the
//   bytes of the one read (an entry's data, a field or comment of its
//   records), and no end record's signature follows the one read (in the
//   archive's comment or after it), where readers that search back from the
//   end would take it;
// - the end records: the central directory lies between the entries and the
//   end record, and the end record and its zip64 form agree on the
//   directory's entries, size and place;
// - each entry's directory record: within the directory, with the zip64
//   fields its sizes and offset call for;
// - each entry's local header: where the directory says, before the
//   directory, naming the entry as the directory does, with its compression
//   method, and, unless a data descriptor follows the data, its sizes;
// - each entry's data: within the part of the archive before the directory,
//   and no entry's header and data overlapping another's.
// What a reader does not rely on (times, versions, checksums in the local
// headers, the data descriptors themselves) is not compared: the entry's
// checksum is checked against the directory's as it is read.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane {

// Reads ACount bytes at AOffset of the archive into AOut; false when they
// cannot be read.
using TZipBytesAt = std::function<bool(uint64_t AOffset, void* AOut, size_t ACount)>;

// An entry as the zip library lists it: its name as stored and, when
// Described, what its directory record says of its data.
struct TZipListedEntry {
    std::string Name;
    bool Described = false;
    uint64_t Size = 0, Packed = 0;
    uint32_t Crc = 0;
    uint16_t Method = 0;
};

// "" when the records of the archive of ASize bytes agree; else what is
// wrong, naming the entry. Every end record in the archive's tail that gives
// a central directory is a way to read it. The one checked is the one the
// zip library read: the one that lists AListing (the library's entries, in
// directory order). Any other is a second way to read the archive (readers
// differ in the end record they take), and the archive is refused as one
// that can be read two ways, unless that other end record lies within the
// bytes the one read holds: an entry's data, or a field or comment of its
// records. An end record's signature after the one read (in the archive's
// comment, or past it) is refused, naming its offset, whether it gives a
// directory or not: readers that search back from the archive's end take it
// first (unless the end record read ends the archive with no comment, when
// they take that one as it is). So are two directories that list the same entries at different places,
// which leave it untold which one the library read. Without AListing (an
// archive the library refused, to tell what is wrong with it) an archive
// without a readable end record gives "", and one with two readings is
// refused as read two ways.
std::string ZipLayoutProblem(uint64_t ASize, const TZipBytesAt& ABytesAt,
                             const std::vector<TZipListedEntry>* AListing);

// "" when the archive AArchive just written, which ends with its end
// record and a comment of ACommentLength bytes, holds no end record's
// signature after its end record; else what is wrong (see
// ZipLayoutProblem). The comment kept from an archive that opened holds
// none, but the end record's own fields are written anew and may spell one
// before it.
std::string ZipWrittenEndProblem(const std::vector<uint8_t>& AArchive, uint64_t ACommentLength);

// Makes each entry's local header agree with its directory record in the
// archive AArchive just written, whose entries are ANames (in directory
// order; the directory is the one that lists them): the version needed to
// extract it, its time and date, its checksum (unless a data descriptor
// gives it), and the flag that says its name is UTF-8. A local header
// whose name or Unicode Path field is not its record's takes the record's
// name, its UTF-8 flag and its Unicode Path field (or none), and the bytes after it move along
// (with every offset that points past it). The zip library writes the
// directory's records anew but copies the local headers of the entries it
// kept as they were: a time it cannot store as it was read (a date of 0),
// a version it reckons otherwise, a checksum that disagreed already, a
// writer that flags every name (Java's jar), a UTF-8 name without the flag
// but with a Unicode Path field (which it flags), or a name in a code page
// whose record it writes with the UTF-8 name of its Unicode Path field
// leaves headers that disagree with the directory. Checking tools warn of them, and the
// zip library itself, when an end record's signature stands in an entry's
// data, takes the reading whose headers agree with its directory: one of no
// entries, if need be. An archive whose records cannot be read, or whose
// directory cannot be told apart, is left as it is.
void MatchLocalHeaders(std::vector<uint8_t>& AArchive, const std::vector<std::string>& ANames);

} // namespace korvane
