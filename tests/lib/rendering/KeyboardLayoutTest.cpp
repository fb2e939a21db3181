// The keyboard layouts of the world through a real X server: one server
// started for each layout (or pair of layouts), and the layout walks of the
// scene input window tests (SceneInputWindow.KeysComeByTheServersKeyboardLayout,
// and for a pair ShortcutsComeByEveryGroupOfTheServersLayouts and
// InputWaitingInBulkKeepsEachEventsOwnState) run on it by this program, as a
// process of its own.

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

// An X server of its own for each keyboard layout, or pair of layouts (this
// Xvfb takes no layout once started: it compiles its keymap at start from the
// rules of its keymap folder, here one that names the layouts), and this
// program run on it for the layout walks, on the bare server or under a
// window manager: one layout's keys and typing; with two, the shortcuts in
// either group, and on the bare server input that waits in bulk while the
// program is busy. A few
// cases by default; a deep run (KORVANE_DEEP_TESTS=1) walks every layout and
// pair both ways.
TEST(KeyboardLayouts, KeysComeByTheLayoutTheServerHas)
{
    if (std::getenv("KORVANE_TEST_LAYOUT")) GTEST_SKIP() << "the walk itself runs here";
    for (const char* tool : {"Xvfb", "xkbcomp", "xdotool"})
        if (test::RunCommand(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " is not there";
    const std::filesystem::path data = "/usr/share/X11/xkb";
    for (const char* layout : {"de", "fr", "ru", "bg", "gr"})
        if (!std::filesystem::exists(data / "symbols" / layout)) GTEST_SKIP() << "no keymap data (xkb-data)";
    struct Case {
        const char* Layouts; // one, or two separated by a comma
        const char* Keycodes; // the aliases of the first layout's letter places
        bool Framed;
    };
    std::vector<Case> cases = {{"de", "qwertz", false}, {"fr", "azerty", true}, {"us,ru", "qwerty", true},
                               {"fr,us", "azerty", false}};
    if (test::DeepTestRun()) {
        cases.clear();
        for (const Case& c : {Case{"us", "qwerty", false}, Case{"de", "qwertz", false}, Case{"fr", "azerty", false},
                              Case{"us,ru", "qwerty", false}, Case{"ru,us", "qwerty", false},
                              Case{"us,bg", "qwerty", false}, Case{"us,gr", "qwerty", false},
                              Case{"fr,us", "azerty", false}, Case{"de,us", "qwertz", false}})
            for (bool framed : {false, true}) cases.push_back({c.Layouts, c.Keycodes, framed});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Layouts) + (c.Framed ? " under a window manager" : " on a bare server"));
        std::string symbols = "pc";
        const std::string layouts = c.Layouts;
        const size_t comma = layouts.find(',');
        if (comma == std::string::npos) symbols += "+" + layouts;
        else
            symbols += "+" + layouts.substr(0, comma) + "+" + layouts.substr(comma + 1) + ":2";
        test::TempFolder folder;
        const std::filesystem::path keymaps = folder.Folder() / "xkb";
        std::filesystem::create_directories(keymaps / "rules");
        for (const char* part : {"keycodes", "types", "compat", "symbols", "geometry"})
            std::filesystem::create_directory_symlink(data / part, keymaps / part);
        std::ofstream(keymaps / "rules" / "evdev")
            << "! model = keycodes\n  * = evdev+aliases(" << c.Keycodes << ")\n"
            << "! model = types\n  * = complete\n! model = compat\n  * = complete\n"
            << "! model = symbols\n  * = " << symbols << "+inet(evdev)\n"
            << "! model = geometry\n  * = pc(pc105)\n";
        // (-noreset: a server that resets when its last client leaves refuses
        // whoever connects meanwhile, such as the walk's window manager.)
        test::TChildProcess server("Xvfb", {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-xkbdir",
                                            keymaps.string(), "-screen", "0", "1024x768x24"});
        ASSERT_TRUE(server.WaitForOut("\n")) << server.Err;
        const std::string display = ":" + std::to_string(std::atoi(server.Out.c_str()));
        const std::string suite = c.Framed ? "FramedSceneInputWindow" : "SceneInputWindow";
        std::vector<std::string> walks = {comma == std::string::npos ? "KeysComeByTheServersKeyboardLayout"
                                                                      : "ShortcutsComeByEveryGroupOfTheServersLayouts"};
        // (A window manager's grab of the buttons holds a press back while
        // the keys go on: the order of events across the two is its own.)
        if (comma != std::string::npos && !c.Framed) walks.push_back("InputWaitingInBulkKeepsEachEventsOwnState");
        std::string filter = "--gtest_filter=";
        for (const std::string& w : walks) filter += suite + "." + w + ":";
        // The walks alone (not a share of them), in a user's locale: dead keys compose in it.
        test::TChildProcess walk("/proc/self/exe", {filter}, {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"},
                                 {"DISPLAY=" + display, "KORVANE_TEST_LAYOUT=" + layouts, "LC_ALL=C.UTF-8"});
        ASSERT_TRUE(walk.WaitForExit()) << walk.Out << walk.Err;
        EXPECT_EQ(walk.Status, 0) << walk.Out << walk.Err;
        const std::string passed =
            "[  PASSED  ] " + std::to_string(walks.size()) + (walks.size() == 1 ? " test" : " tests");
        EXPECT_NE(walk.Out.find(passed), std::string::npos) << walk.Out;
        EXPECT_EQ(walk.Out.find("SKIPPED"), std::string::npos) << walk.Out;
    }
}

} // namespace
} // namespace korvane
