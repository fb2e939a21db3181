#pragma once
// Checks that every kind of save (game data, model exports, packages, image
// files, bitmaps) passes, each test program with the savers of its layer: a
// save onto a pipe writes into the pipe, and a save by a member of the file's
// group keeps the group, and a save changes a file's bytes and nothing else
// it carries.

#include <functional>
#include <optional>
#include <sys/types.h>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace korvane::test {

// A pipe (FIFO) made at APath, read from its creation on by a thread of its
// own, so that a writer that opens it finds a reader and never waits for one.
class TPipeReader {
public:
    explicit TPipeReader(const std::string& APath);
    // Stops the reading thread.
    ~TPipeReader();
    TPipeReader(const TPipeReader&) = delete;
    TPipeReader& operator=(const TPipeReader&) = delete;

    // The pipe was made and opened; else why not.
    const std::string& Error() const { return FError; }
    // Stops reading (after the writer returned: what it wrote is in the pipe
    // or read already) and returns what was read.
    std::string Finish();
    // After Finish: a writer came and closed the pipe again.
    bool WriterClosed() const { return FClosed; }

private:
    void Run();
    // Reads what the pipe holds; true when a writer came and went.
    bool Drain();

    std::string FError;
    int FHandle = -1;
    int FStop = -1;
    std::thread FThread;
    std::string FBytes;
    bool FSawWriter = false;
    bool FClosed = false;
    bool FFinished = false;
};

// A save to a file name, as the writer of one kind makes it.
struct TSaver {
    std::string Name;      // for messages and file names
    std::string Extension; // of the files it saves to
    std::function<void(const std::string&)> Save;
};

// What is wrong ("" when nothing) with ASaver's saves onto a pipe made in
// AFolder, named directly and through a symbolic link: each writes into the
// pipe what it writes into a regular file, and the pipe stays a pipe, the
// link a link, with nothing of the save left beside them.
// The same through the names the shell gives a pipe of the process's own:
// /dev/fd/N, /dev/stdout and /dev/stderr.
std::string SaveIntoPipeProblem(const std::string& AFolder, const TSaver& ASaver);

// Each saver saves a file of mode 664 that belongs to a group the saver is a
// member of but not its own group; the file keeps its group and its mode.
// As the superuser: the files are made the user 2's and group 2's, in a
// folder of group 2, and the saves run in a child process as the user 65534
// with the supplementary group 2 (RunAsOtherUser); the test calls this first.
// Another user: its files in a supplementary group of its own (skipped when
// it has none).
void ExpectSavesKeepTheGroup(const std::vector<TSaver>& ASavers);

// Each saver saves over a file that carries, besides its bytes, one of: a
// mode with odd bits, another owner, another group, an access list that
// shares it with one user only, a folder's default access list it does not
// have itself, extended attributes, a second hard link, a file mounted on
// it, a device node, a name as long as the file system allows. After the
// save the file holds the saver's bytes and carries all it carried before;
// as the superuser, who may read it is checked as those users, before and
// after. Then, for the first saver (the mechanism is shared), a few seeded
// mixes of those cases (KORVANE_SAVE_MIXES sets how many; 3 by default, 40 in a deep run). A case the machine cannot make (mounting needs
// the privilege) is noted and left out.
// AOld: what the file holds before the save (the saver may read it: a
// package changed in place), and what of a file is compared with what the
// saver makes of a plain file holding the same (its bytes by default).
struct TOldFile {
    std::string Bytes = "old";
    std::function<std::string(const std::string&)> Content;
};
void ExpectSavesKeepWhatTheFileCarries(const std::vector<TSaver>& ASavers, const TOldFile& AOld = {});

// Whether a file named AName is one a save makes beside the file it saves
// (its new file before the rename, the copy of the old bytes it keeps while
// it writes in place): a save that finished leaves none.
bool MadeBySave(const std::string& AName);

// Each saver saves over a file it must write over in place (a second hard
// link; a file mounted on it, where the machine lets a test mount; a file of
// another user's in a folder of their shared group, through a child as
// another user, RunAsOtherUser), and over one it replaces, in a child
// process (of a test program started afresh) that is killed with
// SIGKILL as it enters one of its system calls: each one that changes a file
// for the first saver (unless not AEveryMoment: a program whose savers all
// share the way of the platform's), a few seeded ones of those for the
// others, each one for every saver in a deep run. After each kill the file holds its whole old bytes (each of AOlds in
// turn) or the whole new ones, or its old bytes are whole in the copy beside
// it (the file's name with ".before-save~"), and nothing else is left beside
// it but, where a kill came between naming the whole new file and putting it
// in place, that new file (the file's name with ".saving~"); the next save
// leaves the new bytes and nothing beside them. The copy has the file's
// group and mode, though the saves run under a mask that keeps new files to
// their maker. Prints how many kills left
// the old file, the new one, a torn one with its copy, and anything else.
void ExpectKilledSavesLeaveAWholeFile(const std::vector<TSaver>& ASavers, const std::vector<std::string>& AOlds,
                                      bool AEveryMoment = true);

// While it lives, the saves of this process (and of the processes it forks)
// take their turns in a shared folder of their own, made for it, instead of
// the system's. A walk that kills a save at each of its calls in turn needs
// the same calls from save to save; in the system's folder, a save that makes
// its turn file sweeps the turn files other programs left there, as many
// calls as there are such files, and other programs' sweeps remove the turn
// file a killed save left, so that the next save makes it and sweeps again.
class TOwnTurnFolder {
public:
    TOwnTurnFolder();
    ~TOwnTurnFolder();
    TOwnTurnFolder(const TOwnTurnFolder&) = delete;
    TOwnTurnFolder& operator=(const TOwnTurnFolder&) = delete;

private:
    std::string FFolder;
    std::vector<std::string> FBefore;
};

// Runs ASave in child processes, each killed with SIGKILL as it enters one
// more of the system calls that change a file than the one before (from the
// first), until a kill leaves ALeft() true: whether one did (none does when
// the save finishes first, or cannot be traced).
bool KillSaveWhen(const std::function<void()>& ASave, const std::function<bool()>& ALeft);

// Runs ASave in a child process that stops as it enters each system call
// that changes a file, and calls AAtCall with its number (from 0) there, in
// this process, before it lets the child go on; one that returns false kills
// the child. The child's exit code (2 when the save raised, 128 + 9 when it
// was killed), or -1 when it cannot be traced.
int TraceSave(const std::function<void()>& ASave, const std::function<bool(long)>& AAtCall);

// The bytes of an access list (its extended attribute) giving the owner
// AOwner, the group AGroup, others AOthers and each user of AUsers (id,
// permissions) their permissions, the mask the union of the named ones'.
std::string AccessListBytes(int AOwner, int AGroup, int AOthers, const std::vector<std::pair<uid_t, int>>& AUsers);

// Whether the user AUser (with the group AGroup and the supplementary groups
// AGroups) may read APath: asked of a child process that takes that user
// through setpriv, so only the superuser can ask; else (or where setpriv
// cannot run) nullopt.
std::optional<bool> ReadableBy(const std::string& APath, uid_t AUser, gid_t AGroup, const std::vector<gid_t>& AGroups);

} // namespace korvane::test
