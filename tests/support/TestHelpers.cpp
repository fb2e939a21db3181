/*
 * Helpers for tests: a per-test scratch folder that is cleared on creation and removed along with
 * the save lock files of its files; a forked child that runs work under a file-size limit and
 * sends back its exception message through a pipe; a scoped comma-decimal locale; and small
 * readers of the environment, shell output and text.
 */
#include "TestHelpers.h"

#include <clocale>
#include <filesystem>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace korvane::test {

TempFolder::TempFolder()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps parallel test programs apart; outside a running test the suite part is
    // empty and the name part is "none".
    FFolder = std::filesystem::temp_directory_path() /
              ("korvane-" + std::to_string(::getpid()) + "-" + (info ? info->test_suite_name() : "") + "-" +
               (info ? info->name() : "none"));
    // Clearing first drops whatever an earlier process with the same id and test left, so each
    // test starts empty.
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder);
}

std::string MessageUnderFileSizeLimit(const std::function<void()>& AWork, uint64_t ALimit, bool AKeepSignal)
{
    int pipe[2];
    if (::pipe(pipe) != 0) return "(no pipe)";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        std::signal(SIGXFSZ, AKeepSignal ? SIG_DFL : SIG_IGN);
        const rlimit limit{rlim_t(ALimit), rlim_t(ALimit)};
        std::string message = "(none)";
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) message = "(no limit)";
        else {
            try {
                AWork();
            } catch (const Exception& e) {
                message = e.Message();
            }
        }
        // A short write makes the child exit with 1, which the parent reports as "(child failed)"
        // rather than a cut message.
        const ssize_t written = ::write(pipe[1], message.data(), message.size());
        ::_exit(written == ssize_t(message.size()) ? 0 : 1);
    }
    ::close(pipe[1]);
    // The parent closes its write end first, or the read would never see end of file, and it reads
    // everything before waitpid so a long message cannot stall the child on a full pipe.
    std::string message;
    char chunk[512];
    for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof(chunk))) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        message.append(chunk, size_t(n));
    }
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "(ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(child failed)";
    return message;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // The turn files saves of its files may have left in the shared folder
    // (a save killed on its way leaves its own; see the README on saves that
    // write over one file) go with them.
    for (auto it = std::filesystem::recursive_directory_iterator(
             FFolder, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        struct stat st {};
        // lstat leaves symbolic links out; lock names come from device and inode, so they are
        // unlinked before remove_all frees those inodes.
        if (ignored || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        char name[96];
        std::snprintf(name, sizeof(name), "/dev/shm/korvane-save-%llx-%llx.lock",
                      static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
        ::unlink(name);
    }
    std::filesystem::remove_all(FFolder, ignored);
}

CommaDecimalLocale::CommaDecimalLocale()
{
    // The name is copied into a string because the pointer setlocale returns may be overwritten by
    // its next call.
    FOld = std::setlocale(LC_ALL, nullptr);
    FActive = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (FActive) std::locale::global(std::locale("de_DE.UTF-8"));
}

CommaDecimalLocale::~CommaDecimalLocale()
{
    std::setlocale(LC_ALL, FOld.c_str());
    std::locale::global(std::locale::classic());
}

bool DeepTestRun()
{
    const char* value = std::getenv("KORVANE_DEEP_TESTS");
    return value && *value && std::string(value) != "0";
}

std::string RunCommand(const std::string& ACommand)
{
    std::string out;
    if (FILE* p = popen(ACommand.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof(buffer), p)) out += buffer;
        pclose(p);
    }
    return out;
}

int NumberAfter(const std::string& AText, const std::string& ALabel)
{
    const size_t at = AText.find(ALabel);
    // atoi reads the digits right after the label, so "Width: 640" gives 640, and a label followed
    // by no digits gives 0, not -1.
    return at == std::string::npos ? -1 : std::atoi(AText.c_str() + at + ALabel.size());
}

::testing::AssertionResult NearPoint(const TPoint3D& A, const TPoint3D& B, float Tol)
{
    // Each axis is checked alone: points off by Tol on all three axes pass, though they lie Tol·√3
    // apart.
    if (std::fabs(A.X - B.X) > Tol || std::fabs(A.Y - B.Y) > Tol || std::fabs(A.Z - B.Z) > Tol)
        return ::testing::AssertionFailure()
               << "(" << A.X << ", " << A.Y << ", " << A.Z << ") vs (" << B.X << ", " << B.Y << ", " << B.Z << ")";
    return ::testing::AssertionSuccess();
}

} // namespace korvane::test
