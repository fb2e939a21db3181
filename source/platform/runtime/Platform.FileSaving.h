#pragma once
// Saving a file so that a failed save loses nothing and a save that succeeds
// changes the file's content and nothing else. The whole text is made first.
// The file the name stands for is found part by part through its folders,
// following symbolic links (the link stays a link, its target gets the new
// text; a link to a file not there makes that file) except one the kernel's
// rule for shared folders refuses, whatever the machine's setting of it: a
// link in a sticky folder everybody may write in, neither the saver's nor
// the folder owner's. A link only the kernel can follow (a process's open
// pipe: /dev/stdout, /dev/fd/N) is followed by the kernel. By the same rule
// for the files themselves, a save never writes into a file or a pipe in
// such a folder that is neither the saver's nor the folder owner's: it is
// refused, the file untouched.
//
// A regular file is replaced: a new file beside it (made without a name
// where the file system can), written and given what the old one carries
// (owner, group, mode, access list and the other extended attributes),
// flushed to the disk, named after the file with ".saving~" after it (cut
// to make room in a name as long as the system allows) and only then put in
// the old one's place (a rename within one folder, which replaces it in one
// step); where another save of the file at work holds that name, the name
// with a number after it. One a crash left under such a name goes with the
// next save. Where the new file cannot carry all of it (the
// process may not give a file to the old one's owner, a file system keeps an
// attribute of its own) or a rename cannot replace the file without losing
// what it is (a second hard link, a file mounted on it), the old file is
// written over in place instead, once a copy of its bytes is kept, in memory
// and beside it under its own name with ".before-save~" after it (made whole
// under no name, flushed, then named): a failed write puts the bytes back,
// and a crash in the middle of the write leaves them whole in that copy,
// which the next save of the file that succeeds removes (and keeps until
// then, instead of making a new one). The copy has the file's group and
// mode (its access list, its owner) where the saver may give it them, so
// that whoever may read the file may read the copy; in a folder without the
// sticky bit a copy of any member's is taken for one. The copy takes that
// access before its first byte, whatever access list its folder's default
// list gave it. Saves that write over one file take turns (TSaveTurn,
// Platform.SaveTurns.h): never two of them at once, between threads,
// programs or users, whatever is in the way of a turn; one waits as long as
// the system runs the save before it, and is refused, naming the file and
// why, when that save has not run for 5 seconds or no turn can be had.
// Where other saves of the file hold every name a new file named from the
// start may take, a save waits for one to be let go as long as they go on.
// Where no such copy can be made (a full disk), the save is refused before
// the file is touched; where the folder takes no new file (a file mounted
// into a folder of somebody else's, a second link in a folder the saver may
// not write in), the file is written over with the copy in memory alone. A
// save that fails at any point leaves the file that was there as it was,
// byte for byte, and removes what it made; one that succeeds leaves nothing
// beside the file, nor anything earlier saves of it left.
//
// A name that stands for a pipe or a character device (a terminal,
// /dev/null) is written into as it is, in place, as any program writes to it:
// opening a pipe waits for its reader. A name that stands for anything else
// (a folder, a socket, a block device) is refused, naming what it is; none of
// them is ever replaced by a regular file. A write past the file-size limit
// or into a pipe whose reader went away fails the save; it does not end the
// process.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace korvane {

class TStream;

// Replaces the file AFileName with ASize bytes at AData. Raises EFCreateError
// "Cannot create file ..." when the new file cannot be made, EWriteError
// "Cannot write file ..." when it cannot be written or flushed (a full disk,
// a file-size limit, a pipe whose reader went away, a file to write over
// whose turn another save holds without progress), EFCreateError "Cannot
// replace file ..." when it cannot take the old one's place or the name
// stands for what a save neither replaces nor writes into, EFCreateError
// "Cannot create file ..." too for a link the rule for shared folders
// refuses, and EFOpenError "Cannot open file ..." when a pipe, a device or a
// file written in place cannot be opened for writing; each names the file
// and the system's reason.
void SaveFileReplacing(const std::string& AFileName, const void* AData, size_t ASize);

// Calls AWrite with a memory stream, then replaces AFileName with what it
// wrote as above. Raises what AWrite raises (the file untouched then).
void SaveFileReplacing(const std::string& AFileName, const std::function<void(TStream*)>& AWrite);

// Removes the regular file AFileName stands for, found as a save finds it
// (through symbolic links, the link staying; never through a link that the
// rule for shared folders refuses); nothing when there is none, or when it
// is no regular file. Raises EFCreateError "Cannot create file ..." for a
// link not followed and EWriteError "Cannot remove file ..." when it cannot
// be removed, each with the reason.
void RemoveSavedFile(const std::string& AFileName);

// The longest name, in bytes, that the file system of the folder AFolder (a
// handle of it) reports it takes; 0 or less when it reports none. A save cuts
// the names it gives its own files against the smaller of that and 255 (the
// most a name may have whatever the file system reports: vfat and exFAT
// report 1530).
using TNameLimitQuery = long (*)(int AFolder);

// Puts AQuery in place of the query saves ask (nullptr: the system's,
// statfs) and returns the one before: a stand-in for a file system a test
// cannot mount.
TNameLimitQuery SetNameLimitQuery(TNameLimitQuery AQuery);

// Makes a file without a name in the folder AFolder (a handle of it), open
// with AFlags (O_RDWR) and of the mode AMode: its handle, or -1 with errno
// set (EOPNOTSUPP where the file system makes none: FUSE, NFS, vfat; a save
// names its files from the start there).
using TUnnamedFileMaker = int (*)(int AFolder, int AFlags, mode_t AMode);

// Puts AMaker in place of the maker saves use (nullptr: the system's,
// O_TMPFILE) and returns the one before: a stand-in for a file system a
// test cannot mount.
TUnnamedFileMaker SetUnnamedFileMaker(TUnnamedFileMaker AMaker);

// Flushes the file AHandle to the disk: 0, or errno.
using TFileFlush = int (*)(int AHandle);

// Puts AFlush in place of the flush saves use (nullptr: the system's, fsync)
// and returns the one before: a stand-in for a slow disk or a file system
// whose flush takes long.
TFileFlush SetFileFlush(TFileFlush AFlush);

} // namespace korvane
