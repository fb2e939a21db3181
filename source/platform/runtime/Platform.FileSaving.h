#pragma once
// Saving a file so that a failed save loses nothing and a save that succeeds
// keeps what the old file was. The whole text is made first, written to a
// new file beside the file the name stands for (through any symbolic links:
// the link stays a link, its target gets the new text), flushed to the disk,
// given the old file's mode and, where the system lets it, its owner and its
// group (each on its own: a member of the file's group keeps the group even
// where only a privileged process may keep the owner), and only then put in
// the old one's place (a rename within one folder, which replaces it in one
// step). A save that fails at any point leaves the file that was there as it
// was, byte for byte, and removes the new one.
//
// Only a regular file is replaced. A name that stands for a pipe or a
// character device (a terminal, /dev/null) is written into as it is, in
// place, as any program writes to it: opening a pipe waits for its reader. A
// name that stands for anything else (a folder, a socket, a block device) is
// refused, naming what it is; none of them is ever replaced by a regular file.

#include <cstddef>
#include <functional>
#include <string>

namespace korvane {

class TStream;

// Replaces the file AFileName with ASize bytes at AData. Raises EFCreateError
// "Cannot create file ..." when the new file cannot be made, EWriteError
// "Cannot write file ..." when it cannot be written or flushed (a full disk,
// a file-size limit, a pipe whose reader went away), EFCreateError "Cannot
// replace file ..." when it cannot take the old one's place or the name
// stands for what a save neither replaces nor writes into, and EFOpenError
// "Cannot open file ..." when a pipe or a device cannot be opened for
// writing; each names the file and the system's reason.
void SaveFileReplacing(const std::string& AFileName, const void* AData, size_t ASize);

// Calls AWrite with a memory stream, then replaces AFileName with what it
// wrote as above. Raises what AWrite raises (the file untouched then).
void SaveFileReplacing(const std::string& AFileName, const std::function<void(TStream*)>& AWrite);

} // namespace korvane
