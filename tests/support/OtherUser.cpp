#include "OtherUser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <unistd.h>

#include "ChildProcess.h"

namespace korvane::test {

namespace {

constexpr const char* OtherUserFolderVariable = "KORVANE_OTHER_USER_FOLDER";

// setpriv's arguments that make the rest of the command run as the user
// AUser (of the group of the same number), a member of AGroups besides.
std::vector<std::string> SetprivArgsAsOtherUser(std::vector<std::string> ACommand, const std::vector<gid_t>& AGroups,
                                                uid_t AUser)
{
    std::vector<std::string> args = {"--reuid=" + std::to_string(AUser), "--regid=" + std::to_string(AUser)};
    if (AGroups.empty()) args.push_back("--clear-groups");
    else {
        std::string groups = "--groups=";
        for (size_t i = 0; i < AGroups.size(); ++i) groups += (i ? "," : "") + std::to_string(AGroups[i]);
        args.push_back(groups);
    }
    args.insert(args.end(), ACommand.begin(), ACommand.end());
    return args;
}

// What the child's environment loses: it runs one test, wherever the
// parent's share of the tests is, and writes no report of its own where it
// may not.
std::vector<std::string> ChildUnset()
{
    return {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE", "GTEST_OUTPUT", "XML_OUTPUT_FILE"};
}

std::vector<std::string> ChildSet(const std::string& AFolder)
{
    return {std::string(OtherUserFolderVariable) + "=" + AFolder};
}

// Runs the current test again in the child AStart makes of this test program
// (given its file and the filter of the test); fails the test with the
// child's output when the child failed or did not run the test. AWho says
// which child in messages.
void RunTestInChild(
    const std::string& AWho,
    const std::function<std::unique_ptr<TChildProcess>(const std::string&, const std::string&)>& AStart)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    ASSERT_FALSE(error) << "the test program's own file: " << error.message();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_NE(info, nullptr);
    const std::string test = std::string(info->test_suite_name()) + "." + info->name();
    const std::unique_ptr<TChildProcess> child = AStart(program.string(), "--gtest_filter=" + test);
    ASSERT_TRUE(child->WaitForExit()) << "the child " << AWho << " did not end";
    EXPECT_EQ(child->Status, 0) << AWho << ":\n" << child->Out << child->Err;
    EXPECT_NE(child->Out.find("[  PASSED  ] 1 test."), std::string::npos)
        << "the child " << AWho << " did not run " << test << ":\n"
        << child->Out << child->Err;
    // Its notes are the test's.
    for (size_t at = child->Out.find("[ NOTE     ]"); at != std::string::npos;
         at = child->Out.find("[ NOTE     ]", at + 1))
        std::printf("%s\n", child->Out.substr(at, child->Out.find('\n', at) - at).c_str());
}

} // namespace

std::string OtherUserFolder()
{
    const char* folder = std::getenv(OtherUserFolderVariable);
    return folder ? std::string(folder) : std::string();
}

void RunAsOtherUser(const std::string& AFolder, const std::function<void()>& ACheck,
                    const std::vector<gid_t>& AGroups, uid_t AUser)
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
        TChildProcess probe("setpriv", SetprivArgsAsOtherUser({"true"}, AGroups, AUser));
        if (!probe.WaitForExit() || probe.Status != 0) GTEST_SKIP() << "setpriv cannot switch users: " << probe.Err;
    }
    RunTestInChild("as another user", [&](const std::string& AProgram, const std::string& AFilter) {
        return std::make_unique<TChildProcess>("setpriv", SetprivArgsAsOtherUser({AProgram, AFilter}, AGroups, AUser),
                                               ChildUnset(), ChildSet(AFolder));
    });
}

void RunInFreshProcess(const std::string& AFolder)
{
    RunTestInChild("in a fresh process", [&](const std::string& AProgram, const std::string& AFilter) {
        return std::make_unique<TChildProcess>(AProgram, std::vector<std::string>{AFilter}, ChildUnset(),
                                               ChildSet(AFolder));
    });
}

} // namespace korvane::test
