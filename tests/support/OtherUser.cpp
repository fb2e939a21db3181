#include "OtherUser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "ChildProcess.h"

namespace korvane::test {

namespace {

constexpr const char* OtherUserFolderVariable = "KORVANE_OTHER_USER_FOLDER";

// setpriv's arguments that make the rest of the command run as the user
// 65534, a member of AGroups besides its own group.
std::vector<std::string> SetprivArgsAsOtherUser(std::vector<std::string> ACommand,
                                                const std::vector<gid_t>& AGroups = {})
{
    std::vector<std::string> args = {"--reuid=65534", "--regid=65534"};
    if (AGroups.empty()) args.push_back("--clear-groups");
    else {
        std::string groups = "--groups=";
        for (size_t i = 0; i < AGroups.size(); ++i) groups += (i ? "," : "") + std::to_string(AGroups[i]);
        args.push_back(groups);
    }
    args.insert(args.end(), ACommand.begin(), ACommand.end());
    return args;
}

} // namespace

std::string OtherUserFolder()
{
    const char* folder = std::getenv(OtherUserFolderVariable);
    return folder ? std::string(folder) : std::string();
}

void RunAsOtherUser(const std::string& AFolder, const std::function<void()>& ACheck,
                    const std::vector<gid_t>& AGroups)
{
    if (::geteuid() != 0) {
        ACheck();
        return;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    fs::permissions(AFolder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec,
                    error);
    // Whether a child can take the other user at all.
    {
        TChildProcess probe("setpriv", SetprivArgsAsOtherUser({"true"}, AGroups));
        if (!probe.WaitForExit() || probe.Status != 0) GTEST_SKIP() << "setpriv cannot switch users: " << probe.Err;
    }
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    ASSERT_FALSE(error) << "the test program's own file: " << error.message();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_NE(info, nullptr);
    const std::string test = std::string(info->test_suite_name()) + "." + info->name();
    // The child runs this one test, wherever the parent's share of the tests
    // is, and writes no report of its own where it may not.
    TChildProcess child("setpriv", SetprivArgsAsOtherUser({program.string(), "--gtest_filter=" + test}, AGroups),
                        {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE", "GTEST_OUTPUT",
                         "XML_OUTPUT_FILE"},
                        {std::string(OtherUserFolderVariable) + "=" + AFolder});
    ASSERT_TRUE(child.WaitForExit()) << "the child as another user did not end";
    EXPECT_EQ(child.Status, 0) << "as another user:\n" << child.Out << child.Err;
    EXPECT_NE(child.Out.find("[  PASSED  ] 1 test."), std::string::npos)
        << "the child as another user did not run " << test << ":\n"
        << child.Out << child.Err;
}

} // namespace korvane::test
