#pragma once
// The records of a zip archive checked against each other where a reader
// relies on them: the end record (and its zip64 form), the central directory
// and each entry's local header. An archive whose records agree opens
// whatever writer made it and however (stored or deflated entries, data
// descriptors, zip64 records, written to a pipe); one whose records disagree
// is named with the entry and what is wrong with it:
// - the end: one end record gives the archive's one central directory;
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

// "" when the records of the archive of ASize bytes agree; else what is
// wrong, naming the entry. Every end record in the archive's tail that gives
// a central directory is a way to read it: an archive that can be read two
// ways (a second end record and directory in the comment, say) is refused,
// as readers differ in the one they take. ANames are the names of the
// entries, in directory order, as the zip library reads them (their bytes as
// stored): the one directory must be the one the library read. Without them
// (an archive the library refused, to tell what is wrong with it) an
// archive without a readable end record gives "".
std::string ZipLayoutProblem(uint64_t ASize, const TZipBytesAt& ABytesAt,
                             const std::vector<std::string>* ANames);

// Makes the flag that says an entry's name is UTF-8 in each entry's local
// header what the central directory says, for the entries whose names are
// ASCII (which read the same either way), in the archive AArchive just
// written. The zip library writes the directory's flag anew but copies the
// local headers of the entries it kept as they were, and a writer that flags
// every name (Java's jar) would leave headers that disagree with the
// directory, which checking tools warn of. An archive whose records cannot
// be read is left as it is.
void MatchLocalNameFlags(std::vector<uint8_t>& AArchive);

} // namespace korvane
