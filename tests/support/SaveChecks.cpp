#include "SaveChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OtherUser.h"
#include "TestHelpers.h"

namespace korvane::test {

namespace fs = std::filesystem;

TPipeReader::TPipeReader(const std::string& APath)
{
    if (::mkfifo(APath.c_str(), 0666) != 0) {
        FError = "mkfifo: " + std::string(std::strerror(errno));
        return;
    }
    // Opened without waiting for a writer; read as it comes.
    FHandle = ::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FStop = ::eventfd(0, EFD_CLOEXEC);
    if (FHandle < 0 || FStop < 0) {
        FError = "open: " + std::string(std::strerror(errno));
        return;
    }
    FThread = std::thread([this] { Run(); });
}

TPipeReader::~TPipeReader()
{
    Finish();
    if (FHandle >= 0) ::close(FHandle);
    if (FStop >= 0) ::close(FStop);
}

bool TPipeReader::Drain()
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(FHandle, chunk, sizeof(chunk));
        if (n > 0) {
            FBytes.append(chunk, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // No data and no writer: the end, once a writer came (before one
        // comes, a pipe without writers reads as empty too).
        return n == 0 && FSawWriter;
    }
}

void TPipeReader::Run()
{
    for (;;) {
        pollfd fds[2] = {{FHandle, POLLIN, 0}, {FStop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Data, or the hang-up of a writer that came and went.
        if (fds[0].revents & (POLLIN | POLLHUP)) FSawWriter = true;
        if (FSawWriter && Drain()) {
            FClosed = true;
            return;
        }
        if (fds[1].revents & POLLIN) return;
    }
}

std::string TPipeReader::Finish()
{
    if (FThread.joinable()) {
        const uint64_t one = 1;
        if (::write(FStop, &one, sizeof(one)) != ssize_t(sizeof(one))) std::abort();
        FThread.join();
        // What came between the thread's last look and the stop.
        if (!FClosed && FHandle >= 0) {
            pollfd fd{FHandle, POLLIN, 0};
            if (::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLIN | POLLHUP))) FSawWriter = true;
            FClosed = FSawWriter && Drain();
        }
    }
    FFinished = true;
    return FBytes;
}

namespace {

std::string FileText(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ASaver's name as a part of a file name.
std::string Slug(const TSaver& ASaver)
{
    std::string slug;
    for (const char c : ASaver.Name) slug += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return slug;
}

// What the save raised ("" when nothing).
std::string Raised(const std::function<void()>& ASave)
{
    try {
        ASave();
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

std::string SaveIntoPipeProblem(const std::string& AFolder, const TSaver& ASaver)
{
    const std::string slug = Slug(ASaver);
    const std::string regular = AFolder + "/" + slug + "-file" + ASaver.Extension;
    if (const std::string raised = Raised([&] { ASaver.Save(regular); }); !raised.empty())
        return "a save to a regular file raised: " + raised;
    const std::string expected = FileText(regular);
    if (expected.empty()) return "a save to a regular file wrote nothing";
    for (const bool throughLink : {false, true}) {
        const std::string how = throughLink ? "through a link" : "directly";
        const std::string pipe = AFolder + "/" + slug + "-pipe-" + (throughLink ? "linked" : "named") + ASaver.Extension;
        const std::string link = AFolder + "/" + slug + "-link" + ASaver.Extension;
        TPipeReader reader(pipe);
        if (!reader.Error().empty()) return "the pipe cannot be made: " + reader.Error();
        if (throughLink) fs::create_symlink(fs::path(pipe).filename(), link);
        const std::string raised = Raised([&] { ASaver.Save(throughLink ? link : pipe); });
        const std::string got = reader.Finish();
        if (!raised.empty()) return how + ": the save raised: " + raised;
        struct stat st {};
        if (::lstat(pipe.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return how + ": the pipe was replaced";
        if (throughLink && !fs::is_symlink(link)) return how + ": the link was replaced";
        if (!reader.WriterClosed()) return how + ": nothing was written into the pipe";
        if (got != expected)
            return how + ": the pipe got " + std::to_string(got.size()) + " bytes unlike the " +
                   std::to_string(expected.size()) + " of the file";
    }
    for (const auto& entry : fs::directory_iterator(AFolder))
        if (entry.path().filename().string().find(".saving") != std::string::npos)
            return "left behind: " + entry.path().string();
    return "";
}

void ExpectSavesKeepTheGroup(const std::vector<TSaver>& ASavers)
{
    const auto fileOf = [](const std::string& AFolder, const TSaver& ASaver) {
        return AFolder + "/shared/" + Slug(ASaver) + ASaver.Extension;
    };
    const auto check = [&](const std::string& AFolder) {
        for (const TSaver& saver : ASavers) {
            SCOPED_TRACE(saver.Name);
            const std::string path = fileOf(AFolder, saver);
            struct stat before {};
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
            ASSERT_NE(before.st_gid, ::getegid()) << "the file's group is the saver's own";
            const std::string raised = Raised([&] { saver.Save(path); });
            EXPECT_EQ(raised, "");
            struct stat after {};
            ASSERT_EQ(::lstat(path.c_str(), &after), 0);
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(after.st_gid, before.st_gid) << "the group was lost";
            EXPECT_EQ(after.st_mode & 07777, mode_t(0664));
        }
    };
    if (const std::string handed = OtherUserFolder(); !handed.empty()) {
        check(handed);
        return;
    }
    const bool root = ::geteuid() == 0;
    gid_t group = 2;
    if (!root) {
        // A group of the user's besides its own.
        std::vector<gid_t> groups(size_t(std::max(::getgroups(0, nullptr), 0)));
        groups.resize(size_t(std::max(::getgroups(int(groups.size()), groups.data()), 0)));
        const auto other = std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != ::getegid(); });
        if (other == groups.end()) GTEST_SKIP() << "the user belongs to no group besides its own";
        group = *other;
    }
    TempFolder folder;
    const std::string shared = folder.Path("shared");
    fs::create_directories(shared);
    for (const TSaver& saver : ASavers) {
        const std::string path = fileOf(folder.Folder().string(), saver);
        const std::string raised = Raised([&] { saver.Save(path); });
        ASSERT_EQ(raised, "") << saver.Name;
        ASSERT_EQ(::chown(path.c_str(), root ? uid_t(2) : uid_t(-1), group), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    }
    if (root) {
        // The folder is the group's to write in, as a shared folder is.
        ASSERT_EQ(::chown(shared.c_str(), 0, group), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);
    }
    RunAsOtherUser(folder.Folder().string(), [&] { check(folder.Folder().string()); }, {group});
}

} // namespace korvane::test
