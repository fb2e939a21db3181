// A scene node clicked in a real window (under Xvfb when there is no display
// of one's own) by the window system's own pointer. Skipped, not failed,
// when no X server can be had.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Platform.Finally.h"
#include "Platform.FormResources.h"
#include "SceneInputForm.h"
#include "TestHelpers.h"
#include "WindowManager.h"
#include "WindowTestHelpers.h"

namespace korvane {
namespace {

using test::TSceneInputForm;

TEST(SceneInputWindow, AClickOfTheWindowSystemReachesTheNodeUnderThePointer)
{
    if (const std::string why = test::OpenTestDisplay({"xdotool"}); !why.empty()) GTEST_SKIP() << why;
    TScopeGuard reset([] {
        Application().DestroyComponents();
        Application().Reset();
        Application().SetHeadless(true);
        Application().Initialize();
    });
    Application().Reset();
    TSceneInputForm::Register();
    auto* form = new TSceneInputForm(&Application());
    ReadComponentResource(form, TSceneInputForm::Text(320, 240));
    form->Show();
    ASSERT_NE(form->Window(), nullptr);
    const unsigned long id = form->Window()->NativeId();
    // A click sent before the server maps the window would land on the root.
    ASSERT_TRUE(test::ServeUntil([&] { return test::WindowViewable(id); })) << "the window is never mapped";
    form->Viewport()->RenderManual();
    form->Events.clear();

    const TPointF right = form->At("Right");
    std::atomic<bool> done{false};
    std::thread user([&] {
        test::RunCommand("xdotool mousemove --window " + std::to_string(id) + " " + std::to_string(int(right.X)) +
                         " " + std::to_string(int(right.Y)) + " click 1 2>&1");
        done = true;
    });
    const auto clicked = [&] {
        return std::find(form->Events.begin(), form->Events.end(), "Right Click") != form->Events.end();
    };
    test::ServeUntil([&] { return done && clicked(); });
    user.join();
    // The pointer came over the node (moves may come in several steps), then
    // the press, the release and the click; the other node heard nothing.
    // The window draws frames meanwhile; their render events are not the input's.
    std::vector<std::string> events;
    for (const std::string& e : form->Events)
        if (e.find(" Render") == std::string::npos) events.push_back(e);
    ASSERT_GE(events.size(), 5u) << ::testing::PrintToString(events);
    EXPECT_EQ(events.front(), "Right MouseEnter");
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"Right MouseDown", "Right MouseUp", "Right Click"}));
    for (size_t i = 1; i + 3 < events.size(); ++i) EXPECT_EQ(events[i], "Right MouseMove");
}

} // namespace
} // namespace korvane
