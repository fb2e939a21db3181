// The keyboard layouts of the world through a real X server: one server
// started for each layout, and the layout walk of the scene input window
// tests (SceneInputWindow.KeysComeByTheServersKeyboardLayout) run on it by
// this program, as a process of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

// An X server of its own for each keyboard layout (this Xvfb takes no
// layout once started: it compiles its keymap at start from the rules of
// its keymap folder, here one that names the layout), and this program run
// on it for the layout walk, on the bare server or under a window manager.
// A few cases by default; a deep run (KORVANE_DEEP_TESTS=1) walks every layout both ways.
TEST(KeyboardLayouts, KeysComeByTheLayoutTheServerHas)
{
    if (std::getenv("KORVANE_TEST_LAYOUT")) GTEST_SKIP() << "the walk itself runs here";
    for (const char* tool : {"Xvfb", "xkbcomp", "xdotool"})
        if (test::RunCommand(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " is not there";
    const std::filesystem::path data = "/usr/share/X11/xkb";
    if (!std::filesystem::exists(data / "symbols" / "de")) GTEST_SKIP() << "no keymap data (xkb-data)";
    struct Case {
        const char* Layout;
        const char* Keycodes; // the aliases of the layout's letter places
        bool Framed;
    };
    std::vector<Case> cases = {{"de", "qwertz", false}, {"fr", "azerty", true}};
    if (test::DeepTestRun())
        cases = {{"us", "qwerty", false}, {"us", "qwerty", true}, {"de", "qwertz", false},
                 {"de", "qwertz", true},  {"fr", "azerty", false}, {"fr", "azerty", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Layout) + (c.Framed ? " under a window manager" : " on a bare server"));
        test::TempFolder folder;
        const std::filesystem::path keymaps = folder.Folder() / "xkb";
        std::filesystem::create_directories(keymaps / "rules");
        for (const char* part : {"keycodes", "types", "compat", "symbols", "geometry"})
            std::filesystem::create_directory_symlink(data / part, keymaps / part);
        std::ofstream(keymaps / "rules" / "evdev")
            << "! model = keycodes\n  * = evdev+aliases(" << c.Keycodes << ")\n"
            << "! model = types\n  * = complete\n! model = compat\n  * = complete\n"
            << "! model = symbols\n  * = pc+" << c.Layout << "+inet(evdev)\n"
            << "! model = geometry\n  * = pc(pc105)\n";
        test::TChildProcess server("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-xkbdir", keymaps.string(),
                                            "-screen", "0", "1024x768x24"});
        ASSERT_TRUE(server.WaitForOut("\n")) << server.Err;
        const std::string display = ":" + std::to_string(std::atoi(server.Out.c_str()));
        const std::string suite = c.Framed ? "FramedSceneInputWindow" : "SceneInputWindow";
        // The walk alone (not a share of it), in a user's locale: dead keys compose in it.
        test::TChildProcess walk("/proc/self/exe", {"--gtest_filter=" + suite + ".KeysComeByTheServersKeyboardLayout"},
                                 {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"},
                                 {"DISPLAY=" + display, "KORVANE_TEST_LAYOUT=" + std::string(c.Layout),
                                  "LC_ALL=C.UTF-8"});
        ASSERT_TRUE(walk.WaitForExit()) << walk.Out << walk.Err;
        EXPECT_EQ(walk.Status, 0) << walk.Out << walk.Err;
        EXPECT_NE(walk.Out.find("[  PASSED  ] 1 test"), std::string::npos) << walk.Out;
        EXPECT_EQ(walk.Out.find("SKIPPED"), std::string::npos) << walk.Out;
    }
}

} // namespace
} // namespace korvane
