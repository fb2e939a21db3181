#pragma once
// Turns among the saves that write over one file in place, so that no two of
// them ever write it at the same time: threads of one process, other
// programs, other users, other pid namespaces (containers).
//
// Threads of a process wait for each other on the process's own turns. The
// one whose turn it is then takes the turn among programs, on two locks that
// every save of the file takes, in this order, wherever it can:
// - a write lock of a turn file of its own in the first shared folder
//   (everybody may make files in it, only owners remove them: /dev/shm,
//   /run/lock, /tmp) where one can be had, named after the file's device and
//   inode (korvane-save-DEVICE-INODE.lock), made by a user who may write the
//   file;
// - a write lock of one byte of the saved file itself, far past any file's
//   end, where no other program's lock covers it: only a handle open for
//   writing can take it, so no reader's lock is a save's turn.
// The lock of the file is what keeps two saves apart; the turn file lines
// up the saves that meet in one folder. No lock of another program's on the
// file that leaves that byte free (a flock, a lock of its first bytes)
// meets either; under one that covers it (a lock of the whole file, a
// reader's lock of the byte) a flock of the file is the turn, which every
// save under it takes (saves whose turn files differ, in another container's
// shared folder, or none, or one removed under a save holding it, still take
// turns), with a read lock of the byte, so that no save takes the file's own
// lock while it holds the flock; it shows its turn before it takes the flock
// (on its turn file, or a file of its own where it has none). Under a lock
// of writing nothing goes beside the flock: a save that takes the file's own
// lock once that one is let go waits while a save holds the flock. What is
// in the way of the turn file
// (another user's file, a link, a pipe or a folder under its name, a
// read-only or full shared folder, none at all) leaves the lock of the file
// alone. A save is refused, naming why, only where neither can be had.
//
// A save waits for the save ahead of it as long as the system runs that save
// (its program is there and neither stopped nor frozen), however slowly it
// writes and however long it flushes; one that the system has not run for 5
// seconds (a program stopped by a signal or a debugger in the middle of a
// save) refuses the save waiting, naming the file and why. Each save shows
// which thread of which program of which pid namespace holds its turn (locks
// of more bytes, at offsets telling them), so that the one waiting can look
// at it. It waits without end only behind what it can bear out as a running
// save of the file: shown on the file itself (only a writer can lock it so),
// or as the holder of its flock by the system's list of locks and a program
// that may write it; anything else (a lock anybody may take of a turn file,
// a program of another pid namespace or one /proc hides, a process with no
// /proc to look at it)
// is waited for 5 seconds at most, then passed by (a turn file) or the save
// refused. A thread of the same process is waited for while it is there,
// /proc or none.
//
// The turn file goes with the save that holds it last; one a killed save left
// goes with a later save of any file (of the same user) that finds it free.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace korvane {

class TSaveTurn {
public:
    // Waits for the turn of saves that write over the regular file AHandle
    // stands for (open for reading and writing), AFileName in messages.
    // Raises EWriteError "Cannot write file ..." naming why where the save
    // ahead has not run for 5 seconds, or no turn can be had at all.
    TSaveTurn(const std::string& AFileName, int AHandle);
    ~TSaveTurn();
    TSaveTurn(const TSaveTurn&) = delete;
    TSaveTurn& operator=(const TSaveTurn&) = delete;

private:
    void TakeTurnFile(const std::string& AFileName, int AHandle, const struct stat& AFile, std::string& AWhyNot);
    void TakeFileLock(const std::string& AFileName, int AHandle, const std::string& AWhyNoTurnFile);
    // False where a save took the file's own turn meanwhile.
    bool TakeFlock(const std::string& AFileName, int AHandle, const struct stat& AFile,
                   const std::string& AWhyNoTurnFile);
    void Release();

    std::pair<dev_t, ino_t> FKey;
    int FTurnFile = -1, FTurnFolder = -1, FFileLock = -1, FFlock = -1, FShown = -1;
    std::string FTurnName;
    dev_t FTurnDev = 0;
    ino_t FTurnIno = 0;
    pid_t FThread = 0;
};

// Puts AFolders in place of the shared folders where programs' saves meet to
// take turns (empty: the system's, /dev/shm, /run/lock and /tmp) and returns
// the ones before: a stand-in for a machine whose shared folder is read-only,
// full or missing. A folder is taken only where everybody may make files in
// it and only owners remove them.
std::vector<std::string> SetTurnFolders(const std::vector<std::string>& AFolders);

// Makes the saved files' own locks fail as on a file system that takes no
// byte lock (AFails) and returns the setting before: a stand-in for a mount
// such as NFS with no lock daemon.
bool SetFilesTakeNoLock(bool AFails);

// How long a waiting save gives a save ahead that the system does not run.
constexpr int TurnStallSeconds = 5;

} // namespace korvane
