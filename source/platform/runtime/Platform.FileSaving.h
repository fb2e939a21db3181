#pragma once
// Saving a file so that a failed save loses nothing and a save that succeeds
// keeps what the old file was. The whole text is made first, written to a
// new file beside the file the name stands for (through any symbolic links:
// the link stays a link, its target gets the new text), flushed to the disk,
// given the old file's mode and, where the system lets it, its owner, and
// only then put in the old one's place (a rename within one folder, which
// replaces it in one step). A save that fails at any point leaves the file
// that was there as it was, byte for byte, and removes the new one.

#include <cstddef>
#include <functional>
#include <string>

namespace korvane {

class TStream;

// Replaces the file AFileName with ASize bytes at AData. Raises EFCreateError
// "Cannot create file ..." when the new file cannot be made, EWriteError
// "Cannot write file ..." when it cannot be written or flushed (a full disk,
// a file-size limit), and EFCreateError "Cannot replace file ..." when it
// cannot take the old one's place; each names the file and the system's
// reason.
void SaveFileReplacing(const std::string& AFileName, const void* AData, size_t ASize);

// Calls AWrite with a memory stream, then replaces AFileName with what it
// wrote as above. Raises what AWrite raises (the file untouched then).
void SaveFileReplacing(const std::string& AFileName, const std::function<void(TStream*)>& AWrite);

} // namespace korvane
