#pragma once
// Checks of what another user may do with files (a read-only model, a package
// of somebody else's). The superuser passes every permission check, so a test
// run as root (as CI runs) runs its check again in a child process as the
// unprivileged user 65534 (through setpriv), on files the parent made; a test
// run by another user already runs as one the permissions hold for, and runs
// its check in its own process.

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace korvane::test {

// In the child started by RunAsOtherUser or RunInFreshProcess: the folder the
// parent handed over;
// empty in every other run.
std::string OtherUserFolder();

// Runs ACheck as a user other than the superuser, on the files of AFolder
// (made readable and searchable for everyone). As the superuser: starts this
// test program again as the user 65534, running only the current test, with
// OtherUserFolder() giving AFolder there, and fails the test with the child's
// output when the child's run failed or did not run the test; the test is
// skipped where no child can take another user (setpriv missing or refused).
// The test itself calls ACheck when OtherUserFolder() is set. The child's
// only groups are AGroups (none when empty) besides its own, 65534. AUser
// takes another user's place (its group the same number) where one test
// asks several users in turn.
void RunAsOtherUser(const std::string& AFolder, const std::function<void()>& ACheck,
                    const std::vector<gid_t>& AGroups = {}, uid_t AUser = 65534);

// Runs the current test again in a new process of this test program as the
// same user, with OtherUserFolder() giving AFolder there, and fails the test
// as RunAsOtherUser does; the test itself does its work when
// OtherUserFolder() is set. A process of its own is small: one that forks
// many children (each copying the parent's memory map) runs them there.
void RunInFreshProcess(const std::string& AFolder);

} // namespace korvane::test
