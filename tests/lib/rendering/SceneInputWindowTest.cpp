// Scene nodes and 2D controls in real windows (under Xvfb when there is no
// display of one's own) driven by the window system's own pointer and
// keyboard: on a bare X server, then framed by a window manager. Skipped, not
// failed, when no X server can be had.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeInput.h"
#include "HangWatchdog.h"
#include "Platform.Finally.h"
#include "Platform.FormResources.h"
#include "Platform.StdCtrls.h"
#include "SceneInputForm.h"
#include "TestHelpers.h"
#include "WindowManager.h"
#include "WindowTestHelpers.h"

namespace korvane {
namespace {

using test::TSceneInputForm;

class SceneInputWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = test::OpenTestDisplay({"xdotool", "xwininfo"}); !why.empty()) GTEST_SKIP() << why;
        Application().Reset();
        TSceneInputForm::Register();
    }
    void TearDown() override
    {
        Application().DestroyComponents();
        Application().Reset();
        Application().SetHeadless(true);
        Application().Initialize();
    }

    // Shows the form and serves the application until its window can take
    // input: mapped (input sent before would land on the root), and framed
    // and active under a window manager. Answers the window's id; 0 when it
    // never came.
    static unsigned long ShowWindow(TForm& AForm)
    {
        // The pointer waits in the screen's far corner, away from where the
        // window opens: a window mapped under it would be entered at once.
        int width = 0, height = 0;
        if (std::sscanf(test::RunCommand("xdotool getdisplaygeometry").c_str(), "%d %d", &width, &height) == 2)
            test::RunCommand("xdotool mousemove " + std::to_string(width - 1) + " " + std::to_string(height - 1));
        AForm.Show();
        if (!AForm.Window()) return 0;
        const unsigned long id = AForm.Window()->NativeId();
        const bool ready = test::WindowManagerRunning() ? test::WaitUntilFramedAndActive(AForm)
                                                        : test::ServeUntil([&] { return test::WindowViewable(id); });
        return ready ? id : 0;
    }
    // The scene form in its window, its scene drawn once (picking needs the frame).
    TSceneInputForm* ShowSceneForm()
    {
        auto* form = new TSceneInputForm(&Application());
        ReadComponentResource(form, TSceneInputForm::Text(320, 240));
        FSceneId = ShowWindow(*form);
        form->Viewport()->RenderManual();
        form->Events.clear();
        return form;
    }
    // A form of one button (and a second one below it, "Second", when asked)
    // that logs its keys, presses and clicks (the second's with its name).
    TButton* ShowButtonForm(bool ASecond = false)
    {
        auto* form = new TForm(&Application());
        form->SetBounds(0, 0, 240, ASecond ? 180 : 120);
        form->Position = TFormPosition::ScreenCenter;
        for (int i = 0; i < (ASecond ? 2 : 1); ++i) {
            auto* button = new TButton(form);
            button->SetParentComponent(form);
            button->SetBounds(20, 20 + 80 * float(i), 200, 60);
            const std::string prefix = i ? "Second " : "";
            button->OnKeyDown = [this, prefix](TObject*, TVirtualKey& K, char32_t& C, TShiftState S) {
                FButtonLog.push_back(prefix + TSceneInputForm::KeyText("KeyDown", K, C, S));
            };
            button->OnKeyUp = [this, prefix](TObject*, TVirtualKey& K, char32_t& C, TShiftState S) {
                FButtonLog.push_back(prefix + TSceneInputForm::KeyText("KeyUp", K, C, S));
            };
            button->OnMouseMove = [this, prefix](TObject*, TShiftState, float, float) {
                FButtonLog.push_back(prefix + "MouseMove");
            };
            button->OnMouseUp = [this, prefix](TObject*, TMouseButton, TShiftState, float, float) {
                FButtonLog.push_back(prefix + "MouseUp");
            };
            button->OnClick = [this, prefix](TObject*) { FButtonLog.push_back(prefix + "Click"); };
        }
        FButtonId = ShowWindow(*form);
        return static_cast<TButton*>(form->Controls(0));
    }
    // A dialog of one button that answers it, shown modally; the user clicks
    // the button once it is there. AOnShow runs when it shows.
    static void RunDialogTheUserAnswers(const std::function<void()>& AOnShow = {})
    {
        auto* d = new TForm(&Application());
        d->SetCaption("dialog");
        d->SetBounds(0, 0, 200, 100);
        d->BorderStyle = TFormBorderStyle::Dialog;
        d->Position = TFormPosition::ScreenCenter;
        auto* ok = new TButton(d);
        ok->SetParentComponent(d);
        ok->SetAlign(TAlignLayout::Client);
        ok->ModalResult = mrOk;
        std::thread user;
        d->OnShow = [&](TObject*) {
            if (AOnShow) AOnShow();
            const unsigned long id = d->Window()->NativeId();
            user = std::thread([id] {
                const auto until = std::chrono::steady_clock::now() + test::FailingWaitLimit;
                while (!test::WindowViewable(id) && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                test::RunCommand(MoveTo(id, 100, 50) + " click 1 2>&1");
            });
        };
        d->ShowModal();
        if (user.joinable()) user.join();
        d->Release();
    }

    // Runs the user's xdotool commands on a thread of their own, serving the
    // application meanwhile, until they are done and AUntil holds.
    static bool User(const std::string& ACommands, const std::function<bool()>& AUntil = [] { return true; },
                     std::chrono::milliseconds ALimit = test::FailingWaitLimit)
    {
        std::atomic<bool> done{false};
        std::thread user([&] {
            test::RunCommand(ACommands + " 2>&1");
            done = true;
        });
        const bool came = test::ServeUntil([&] { return done && AUntil(); }, ALimit);
        user.join();
        return came;
    }
    // "xdotool mousemove" to AX, AY of window AId.
    static std::string MoveTo(unsigned long AId, float AX, float AY)
    {
        return "xdotool mousemove --window " + std::to_string(AId) + " " + std::to_string(int(AX)) + " " +
               std::to_string(int(AY));
    }
    // Keys go to the window with the input focus.
    static bool Focused(unsigned long AId)
    {
        return test::ServeUntil(
            [&] { return test::RunCommand("xdotool getwindowfocus").find(std::to_string(AId)) == 0; });
    }
    static size_t Count(const std::vector<std::string>& AEvents, const std::string& AEvent)
    {
        return size_t(std::count(AEvents.begin(), AEvents.end(), AEvent));
    }
    // The events other than moves and frames (their numbers are the window system's).
    static std::vector<std::string> Input(const std::vector<std::string>& AEvents, size_t AFrom = 0)
    {
        std::vector<std::string> events;
        for (size_t i = AFrom; i < AEvents.size(); ++i)
            if (AEvents[i].find(" Render") == std::string::npos && AEvents[i].find(" MouseMove") == std::string::npos)
                events.push_back(AEvents[i]);
        return events;
    }
    static std::vector<std::string> KeysOf(const std::vector<std::string>& AEvents)
    {
        std::vector<std::string> keys;
        for (const std::string& e : AEvents)
            if (e.find("Key") != std::string::npos) keys.push_back(e);
        return keys;
    }

    // A form of one edit, which the layout walks type into; not shown yet.
    struct TEditForm {
        TForm* Form;
        TEdit* Edit;
    };
    static TEditForm NewEditForm()
    {
        auto* form = new TForm(&Application());
        form->SetBounds(0, 0, 300, 80);
        form->Position = TFormPosition::ScreenCenter;
        auto* edit = new TEdit(form);
        edit->SetParentComponent(form);
        edit->SetBounds(10, 10, 280, 40);
        return {form, edit};
    }

    void AClickReachesTheNodeUnderThePointer();
    void EveryKeyComesAsAPairWithTheModifiersHeld();
    void AHeldKeyActivatesEachKindOfControlAsOftenAsItShould();
    void ASpacePressThatEndedStaysEndedUntilTheKeyGoesUp();
    void AKeyReleasedWhereTheWindowCouldNotSeeItIsPressedAnewAfter();
    void AWalkOfKeysThroughKeyboardGrabsEndsEveryPressOnce();
    void KeysComeByTheServersKeyboardLayout();
    void ShortcutsComeByEveryGroupOfTheServersLayouts();
    void InputWaitingInBulkKeepsEachEventsOwnState();
    void AClickCarriesTheModifiersHeldAndGivesItsFormTheKeyboard();
    void ADoubleClickIsTimedAsTheServerTimedItsPresses();
    void APointerLeavingTheWindowLeavesTheNodeAndTheControlUnderIt();
    void ADialogOpenedFromAPressEndsIt();
    void ADragReleasedOverANodeThatRefusedItLeavesIt();
    void AKeysReleaseGoesToWhatTookItsPress();
    void APressThatShowsAWindowEndsAtItsRealRelease();
    void TheKeyboardComesBackWhenAModalWindowCloses();
    void ARightClickDuringADragNeitherDropsNorEndsIt();
    void ThePointerLeavingAndComingStraightBackOverANode();

    unsigned long FSceneId = 0, FButtonId = 0;
    std::vector<std::string> FButtonLog;
};

// The same input framed by a window manager.
class FramedSceneInputWindow : public SceneInputWindow {
protected:
    void SetUp() override
    {
        // Before the display opens: the toolkit asks then what the window manager supports.
        if (!test::SharedWindowManager().Problem().empty()) GTEST_SKIP() << test::SharedWindowManager().Problem();
        SceneInputWindow::SetUp();
    }
};

void SceneInputWindow::AClickReachesTheNodeUnderThePointer()
{
    TSceneInputForm* form = ShowSceneForm();
    ASSERT_NE(FSceneId, 0u) << "the window never took input";
    const TPointF right = form->At("Right");
    ASSERT_TRUE(User(MoveTo(FSceneId, right.X, right.Y) + " click 1",
                     [&] { return Count(form->Events, "Right Click") == 1; }));
    // The pointer came over the node (moves may come in several steps), then
    // the press, the release and the click; the other node heard nothing.
    std::vector<std::string> events;
    for (const std::string& e : form->Events)
        if (e.find(" Render") == std::string::npos) events.push_back(e);
    ASSERT_GE(events.size(), 5u) << ::testing::PrintToString(events);
    EXPECT_EQ(events.front(), "Right MouseEnter");
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"Right MouseDown", "Right MouseUp", "Right Click"}));
    for (size_t i = 1; i + 3 < events.size(); ++i) EXPECT_EQ(events[i], "Right MouseMove");
}

// The keys of a standard keyboard as xdotool presses them, and what each
// gives: a character key its character; with Ctrl or Alt (which type
// nothing) its virtual key with the modifier in the shift state; every other
// key its virtual key, the modifiers alone too. xdotool lets the modifiers of
// a combination go before the key. (Print Screen is left out: window managers
// take it for themselves.)
std::vector<std::pair<std::string, std::vector<std::string>>> KeyboardWalk()
{
    const auto pair = [](TVirtualKey AKey, char32_t AChar, const std::string& AShift = "") {
        const std::string code = std::to_string(AKey) + " " + std::to_string(uint32_t(AChar));
        return std::vector<std::string>{"KeyDown " + code + AShift, "KeyUp " + code};
    };
    // A modifier (its key and its name in the shift state) held over a key.
    const auto with = [](TVirtualKey AModifier, const std::string& AName, TVirtualKey AKey, char32_t AChar) {
        const std::string code = std::to_string(AKey) + " " + std::to_string(uint32_t(AChar));
        return std::vector<std::string>{"KeyDown " + std::to_string(AModifier) + " 0 " + AName,
                                        "KeyDown " + code + " " + AName,
                                        "KeyUp " + std::to_string(AModifier) + " 0", "KeyUp " + code};
    };
    std::vector<std::pair<std::string, std::vector<std::string>>> walk = {
        {"a", pair(0, U'a')},
        {"z", pair(0, U'z')},
        {"shift+a", with(vkShift, "shift", 0, U'A')},
        {"ctrl+s", with(vkControl, "ctrl", vkS, 0)},
        {"ctrl+z", with(vkControl, "ctrl", vkZ, 0)},
        {"alt+x", with(vkMenu, "alt", vkX, 0)},
        {"1", pair(0, U'1')},
        {"ctrl+1", with(vkControl, "ctrl", vk1, 0)},
        {"space", pair(0, U' ')},
        {"ctrl+space", with(vkControl, "ctrl", vkSpace, 0)},
        {"ctrl+F5", with(vkControl, "ctrl", vkF5, 0)},
        // (xdotool presses a right-hand modifier with the left one held.)
        {"Shift_L", pair(vkShift, 0, " shift")},
        {"Control_L", pair(vkControl, 0, " ctrl")},
        {"Alt_L", pair(vkMenu, 0, " alt")},
        {"Insert", pair(vkInsert, 0)},
        {"Delete", pair(vkDelete, 0)},
        {"Home", pair(vkHome, 0)},
        {"End", pair(vkEnd, 0)},
        {"Prior", pair(vkPrior, 0)},
        {"Next", pair(vkNext, 0)},
        {"Left", pair(vkLeft, 0)},
        {"Up", pair(vkUp, 0)},
        {"Right", pair(vkRight, 0)},
        {"Down", pair(vkDown, 0)},
        {"BackSpace", pair(vkBack, 0)},
        {"Tab", pair(vkTab, 0)},
        {"Escape", pair(vkEscape, 0)},
        {"Pause", pair(vkPause, 0)},
        {"Menu", pair(vkApps, 0)},
        {"KP_Enter", pair(vkReturn, 0)},
    };
    for (int i = 0; i < 12; ++i) walk.push_back({"F" + std::to_string(i + 1), pair(TVirtualKey(vkF1 + i), 0)});
    for (const char* name : {"minus", "equal", "bracketleft", "bracketright", "backslash", "semicolon", "apostrophe",
                             "grave", "comma", "period", "slash"}) {
        static const std::map<std::string, std::pair<TVirtualKey, char32_t>> keys = {
            {"minus", {vkMinus, U'-'}},         {"equal", {vkEqual, U'='}},
            {"bracketleft", {vkLeftBracket, U'['}}, {"bracketright", {vkRightBracket, U']'}},
            {"backslash", {vkBackslash, U'\\'}}, {"semicolon", {vkSemicolon, U';'}},
            {"apostrophe", {vkQuote, U'\''}},    {"grave", {vkTilde, U'`'}},
            {"comma", {vkComma, U','}},         {"period", {vkPeriod, U'.'}},
            {"slash", {vkSlash, U'/'}}};
        const auto [key, c] = keys.at(name);
        walk.push_back({name, pair(0, c)});
        walk.push_back({std::string("ctrl+") + name, with(vkControl, "ctrl", key, 0)});
    }
    // The keypad (pressed by the symbols of its first level, so that xdotool
    // adds no Shift), Num Lock off as the server starts: the keys printed
    // beside the digits; Num Lock on: the digits and the point, with Ctrl
    // their keypad codes. Num Lock ends off again.
    const std::pair<const char*, TVirtualKey> keypad[] = {
        {"KP_Home", vkHome},  {"KP_Up", vkUp},       {"KP_Prior", vkPrior},   {"KP_Left", vkLeft},
        {"KP_Begin", vkClear}, {"KP_Right", vkRight}, {"KP_End", vkEnd},       {"KP_Down", vkDown},
        {"KP_Next", vkNext},  {"KP_Insert", vkInsert}, {"KP_Delete", vkDelete}};
    const char32_t printed[] = {U'7', U'8', U'9', U'4', U'5', U'6', U'1', U'2', U'3', U'0', U'.'};
    for (const auto& [name, key] : keypad) walk.push_back({name, pair(key, 0)});
    walk.push_back({"ctrl+KP_Home", with(vkControl, "ctrl", vkHome, 0)});
    walk.push_back({"Num_Lock", pair(vkNumLock, 0)});
    for (size_t i = 0; i < std::size(keypad); ++i) walk.push_back({keypad[i].first, pair(0, printed[i])});
    walk.push_back({"ctrl+KP_Home", with(vkControl, "ctrl", vkNumpad7, 0)});
    walk.push_back({"ctrl+KP_Delete", with(vkControl, "ctrl", vkDecimal, 0)});
    walk.push_back({"Num_Lock", pair(vkNumLock, 0)});
    return walk;
}

// Where two long lists of events part: empty when they are equal.
std::string FirstDifference(const std::vector<std::string>& AActual, const std::vector<std::string>& AExpected)
{
    for (size_t i = 0; i < std::max(AActual.size(), AExpected.size()); ++i) {
        const std::string a = i < AActual.size() ? AActual[i] : "(nothing)";
        const std::string e = i < AExpected.size() ? AExpected[i] : "(nothing)";
        if (a != e) return "event " + std::to_string(i) + ": " + a + ", expected " + e;
    }
    return {};
}

// Every key of the walk on a node with the focus, on the form's own key
// events and on a focused button: each press gives one key-down and one
// key-up with the same key code, with the modifiers held; a key held gives
// the key-downs the server repeats and one key-up.
void SceneInputWindow::EveryKeyComesAsAPairWithTheModifiersHeld()
{
    std::string keys;
    std::vector<std::string> expected;
    for (const auto& [name, events] : KeyboardWalk()) {
        keys += " " + name;
        expected.insert(expected.end(), events.begin(), events.end());
    }
    const std::string typed = "xdotool key --delay 20" + keys;
    const auto prefixed = [](const std::string& APrefix, const std::vector<std::string>& AEvents) {
        std::vector<std::string> v;
        for (const std::string& e : AEvents) v.push_back(APrefix + e);
        return v;
    };
    const auto ofWhom = [](const std::string& APrefix, const std::vector<std::string>& AEvents) {
        std::vector<std::string> v;
        for (const std::string& e : AEvents)
            if (e.starts_with(APrefix) && e.find("Key") != std::string::npos) v.push_back(e);
        return v;
    };
    {
        TSceneInputForm* form = ShowSceneForm();
        ASSERT_NE(FSceneId, 0u) << "the window never took input";
        ASSERT_TRUE(Focused(FSceneId));
        form->OnKeyDown = [form](TObject*, TVirtualKey& K, char32_t& C, TShiftState S) {
            form->Events.push_back("Form " + TSceneInputForm::KeyText("KeyDown", K, C, S));
        };
        form->OnKeyUp = [form](TObject*, TVirtualKey& K, char32_t& C, TShiftState S) {
            form->Events.push_back("Form " + TSceneInputForm::KeyText("KeyUp", K, C, S));
        };
        // A press gives the node the focus.
        const TPointF left = form->At("Left");
        ASSERT_TRUE(User(MoveTo(FSceneId, left.X, left.Y) + " click 1",
                         [&] { return Count(form->Events, "Left Click") == 1; }));
        form->Events.clear();
        ASSERT_TRUE(User(typed, [&] { return ofWhom("Form ", form->Events).size() >= expected.size(); }))
            << FirstDifference(ofWhom("Left ", form->Events), prefixed("Left ", expected));
        EXPECT_EQ(FirstDifference(ofWhom("Left ", form->Events), prefixed("Left ", expected)), "");
        EXPECT_EQ(FirstDifference(ofWhom("Form ", form->Events), prefixed("Form ", expected)), "");
        EXPECT_EQ(ofWhom("Right ", form->Events), std::vector<std::string>());

        // Held: the server repeats the key; released, one key-up. The key
        // after it shows that no second key-up was on its way.
        form->Events.clear();
        ASSERT_TRUE(User("xdotool keydown w", [&] { return Count(form->Events, "Left KeyDown 0 119") >= 3; }))
            << "the server never repeated a held key";
        ASSERT_TRUE(User("xdotool keyup w key x", [&] { return Count(form->Events, "Left KeyUp 0 120") == 1; }));
        const std::vector<std::string> held = ofWhom("Left ", form->Events);
        EXPECT_EQ(Count(held, "Left KeyUp 0 119"), 1u) << ::testing::PrintToString(held);
        const auto up = std::find(held.begin(), held.end(), "Left KeyUp 0 119");
        EXPECT_EQ(size_t(std::count(held.begin(), up, "Left KeyDown 0 119")), size_t(up - held.begin()))
            << "only the repeats come before the release";
        form->Free();
    }
    TButton* button = ShowButtonForm();
    ASSERT_NE(FButtonId, 0u) << "the window never took input";
    ASSERT_TRUE(Focused(FButtonId));
    ASSERT_TRUE(button->SetFocus());
    FButtonLog.clear();
    ASSERT_TRUE(User(typed, [&] { return KeysOf(FButtonLog).size() >= expected.size(); }));
    EXPECT_EQ(FirstDifference(KeysOf(FButtonLog), expected), "");
}

// The pointer leaves the window straight from a node and from a button: both
// are left at once; back over the node, it is entered again. With a button
// held the pressed node keeps the mouse outside and has its release there.
void SceneInputWindow::APointerLeavingTheWindowLeavesTheNodeAndTheControlUnderIt()
{
    TSceneInputForm* form = ShowSceneForm();
    ASSERT_NE(FSceneId, 0u) << "the window never took input";
    const TPointF right = form->At("Right");
    const std::string over = MoveTo(FSceneId, right.X, right.Y), outside = MoveTo(FSceneId, 400, 300);
    ASSERT_TRUE(User(over, [&] { return Count(form->Events, "Right MouseEnter") == 1; }));
    EXPECT_TRUE(User(outside, [&] { return Count(form->Events, "Right MouseLeave") == 1; }))
        << ::testing::PrintToString(Input(form->Events));
    EXPECT_TRUE(User(over, [&] { return Count(form->Events, "Right MouseEnter") == 2; }))
        << ::testing::PrintToString(Input(form->Events));

    const size_t from = form->Events.size();
    EXPECT_TRUE(User("xdotool mousedown 1 && " + outside + " && xdotool mouseup 1",
                     [&] { return Count(form->Events, "Right MouseUp") == 1; }))
        << ::testing::PrintToString(Input(form->Events));
    // The move off the node leaves it (the scene follows the pointer), once.
    EXPECT_EQ(Input(form->Events, from), (std::vector<std::string>{"Right MouseDown", "Right MouseLeave",
                                                                    "Right MouseUp"}));
    EXPECT_EQ(form->Viewport()->MouseOver3D(), nullptr);
    form->Free();

    TButton* button = ShowButtonForm();
    ASSERT_NE(FButtonId, 0u) << "the window never took input";
    ASSERT_TRUE(User(MoveTo(FButtonId, 100, 50), [&] { return button->IsMouseOver(); }));
    EXPECT_TRUE(User(MoveTo(FButtonId, 300, 200), [&] { return !button->IsMouseOver(); }));
}

// A program opens a dialog from a node's double click or press (and from a
// button's press); the release of that press comes while the dialog is up.
// Once it is answered, moving the pointer drags nothing and the next click is
// a click of its own.
void SceneInputWindow::ADialogOpenedFromAPressEndsIt()
{
    bool answered = false;
    const auto dialog = [&answered] {
        RunDialogTheUserAnswers();
        answered = true;
    };
    struct Case {
        const char* Handler;
        const char* Clicks;
    };
    for (const Case& c : {Case{"DblClick", "click --repeat 2 --delay 80 1"}, Case{"MouseDown", "click 1"}}) {
        SCOPED_TRACE(c.Handler);
        answered = false;
        TSceneInputForm* form = ShowSceneForm();
        ASSERT_NE(FSceneId, 0u) << "the window never took input";
        form->DialogOn = c.Handler;
        form->Dialog = dialog;
        const TPointF left = form->At("Left"), right = form->At("Right");
        ASSERT_TRUE(User(MoveTo(FSceneId, left.X, left.Y) + " " + c.Clicks, [&] { return answered; }));
        const size_t from = form->Events.size();
        // "Left" drags itself: a press still held would drag it over "Right" and drop it there.
        ASSERT_TRUE(User(MoveTo(FSceneId, right.X, right.Y) + " click 1",
                         [&] { return Count(form->Events, "Right Click") == 1; }));
        std::vector<std::string> after;
        for (const std::string& e : Input(form->Events, from))
            if (e.find("Enter") == std::string::npos && e.find("Leave") == std::string::npos) after.push_back(e);
        EXPECT_EQ(after, (std::vector<std::string>{"Right MouseDown", "Right MouseUp", "Right Click"}))
            << ::testing::PrintToString(Input(form->Events));
        EXPECT_EQ(Count(form->Events, "Left " + std::string(c.Handler)), 1u);
        form->Free();
    }

    TButton* button = ShowButtonForm();
    ASSERT_NE(FButtonId, 0u) << "the window never took input";
    answered = false;
    button->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float, float) {
        button->OnMouseDown = nullptr;
        dialog();
    };
    ASSERT_TRUE(User(MoveTo(FButtonId, 100, 50) + " click 1", [&] { return answered; }));
    EXPECT_FALSE(button->IsPressed());
    EXPECT_EQ(Count(FButtonLog, "Click"), 0u);
    ASSERT_TRUE(User(MoveTo(FButtonId, 100, 50) + " click 1", [&] { return Count(FButtonLog, "Click") == 1; }));
}

// A drag of "Left" released over "Right", which refuses it: "Right" is left
// as a drag passing over it would leave it, and the drag ends.
void SceneInputWindow::ADragReleasedOverANodeThatRefusedItLeavesIt()
{
    TSceneInputForm* form = ShowSceneForm();
    ASSERT_NE(FSceneId, 0u) << "the window never took input";
    form->RightRefuses = true;
    const TPointF left = form->At("Left"), right = form->At("Right");
    ASSERT_TRUE(User(MoveTo(FSceneId, left.X, left.Y) + " mousedown 1 && " + MoveTo(FSceneId, right.X, right.Y) +
                         " && xdotool mouseup 1",
                     [&] { return Count(form->Events, "Left DragEnd") == 1; }));
    const std::vector<std::string> events = Input(form->Events);
    ASSERT_GE(events.size(), 4u) << ::testing::PrintToString(events);
    EXPECT_EQ(Count(events, "Right DragEnter from Left"), 1u) << ::testing::PrintToString(events);
    EXPECT_EQ(Count(events, "Right DragDrop from Left"), 0u);
    EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
              (std::vector<std::string>{"Right DragLeave", "Left DragEnd"}));
}

// A key held while the focus moves on (a click on the other node, Tab from
// one button to the other) is released to what took its press, and the
// control the focus went to hears nothing of it.
void SceneInputWindow::AKeysReleaseGoesToWhatTookItsPress()
{
    {
        TSceneInputForm* form = ShowSceneForm();
        ASSERT_NE(FSceneId, 0u) << "the window never took input";
        ASSERT_TRUE(Focused(FSceneId));
        const TPointF left = form->At("Left"), right = form->At("Right");
        ASSERT_TRUE(User(MoveTo(FSceneId, left.X, left.Y) + " click 1",
                         [&] { return Count(form->Events, "Left Click") == 1; }));
        ASSERT_TRUE(User("xdotool keydown w", [&] { return Count(form->Events, "Left KeyDown 0 119") >= 1; }));
        ASSERT_TRUE(User(MoveTo(FSceneId, right.X, right.Y) + " click 1",
                         [&] { return Count(form->Events, "Right Click") == 1; }));
        ASSERT_TRUE(User("xdotool keyup w key x", [&] { return Count(form->Events, "Right KeyUp 0 120") == 1; }));
        const std::vector<std::string> keys = KeysOf(form->Events);
        EXPECT_EQ(Count(keys, "Left KeyUp 0 119"), 1u) << ::testing::PrintToString(keys);
        EXPECT_EQ(Count(keys, "Right KeyDown 0 119") + Count(keys, "Right KeyUp 0 119"), 0u)
            << ::testing::PrintToString(keys);
        form->Free();
    }
    TButton* first = ShowButtonForm(true);
    ASSERT_NE(FButtonId, 0u) << "the window never took input";
    ASSERT_TRUE(Focused(FButtonId));
    ASSERT_TRUE(first->SetFocus());
    FButtonLog.clear();
    ASSERT_TRUE(User("xdotool keydown w", [&] { return Count(FButtonLog, "KeyDown 0 119") >= 1; }));
    ASSERT_TRUE(User("xdotool key Tab", [&] { return Count(FButtonLog, "KeyUp 9 0") == 1; }));
    EXPECT_TRUE(first->Root()->Controls(1)->IsFocused());
    ASSERT_TRUE(User("xdotool keyup w key x", [&] { return Count(FButtonLog, "Second KeyUp 0 120") == 1; }));
    const std::vector<std::string> keys = KeysOf(FButtonLog);
    EXPECT_EQ(Count(keys, "KeyUp 0 119"), 1u) << ::testing::PrintToString(keys);
    EXPECT_EQ(Count(keys, "KeyDown 9 0"), 1u) << ::testing::PrintToString(keys);
    EXPECT_EQ(Count(keys, "Second KeyDown 0 119") + Count(keys, "Second KeyUp 0 119") +
                  Count(keys, "Second KeyUp 9 0"),
              0u)
        << ::testing::PrintToString(keys);
}

// A press whose handler shows another window, which takes the focus: the
// window system reports the button released as the focus goes, but the
// press lasts until the user lets go, then ends with one release and one
// click; on a button and on a node.
void SceneInputWindow::APressThatShowsAWindowEndsAtItsRealRelease()
{
    TForm* other = nullptr;
    const auto showOther = [&other] {
        other = new TForm(&Application());
        other->SetCaption("other");
        other->SetBounds(0, 0, 160, 100);
        other->Show();
    };
    // Serves until the other window has the focus.
    const auto otherFocused = [&other] {
        return other && other->Window() &&
               test::RunCommand("xdotool getwindowfocus").find(std::to_string(other->Window()->NativeId())) == 0;
    };
    {
        TButton* button = ShowButtonForm();
        ASSERT_NE(FButtonId, 0u) << "the window never took input";
        button->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float, float) {
            button->OnMouseDown = nullptr;
            showOther();
        };
        FButtonLog.clear();
        ASSERT_TRUE(User(MoveTo(FButtonId, 100, 50) + " mousedown 1", otherFocused));
        // A move after the focus went: the button, still pressed, follows the pointer.
        ASSERT_TRUE(User("xdotool mousemove_relative 2 0", [&] { return Count(FButtonLog, "MouseMove") >= 1; }));
        EXPECT_EQ(Count(FButtonLog, "MouseUp") + Count(FButtonLog, "Click"), 0u)
            << ::testing::PrintToString(FButtonLog);
        EXPECT_TRUE(button->IsPressed());
        ASSERT_TRUE(User("xdotool mouseup 1", [&] { return Count(FButtonLog, "Click") == 1; }));
        EXPECT_EQ(Count(FButtonLog, "MouseUp"), 1u) << ::testing::PrintToString(FButtonLog);
        other->Free();
        other = nullptr;
        button->Root()->Free();
    }
    TSceneInputForm* form = ShowSceneForm();
    ASSERT_NE(FSceneId, 0u) << "the window never took input";
    form->DialogOn = "MouseDown";
    form->Dialog = showOther;
    const TPointF right = form->At("Right");
    ASSERT_TRUE(User(MoveTo(FSceneId, right.X, right.Y) + " mousedown 1", otherFocused));
    const size_t moves = Count(form->Events, "Right MouseMove");
    ASSERT_TRUE(User("xdotool mousemove_relative 2 0",
                     [&] { return Count(form->Events, "Right MouseMove") > moves; }));
    EXPECT_EQ(Count(form->Events, "Right MouseUp") + Count(form->Events, "Right Click"), 0u)
        << ::testing::PrintToString(Input(form->Events));
    ASSERT_TRUE(User("xdotool mouseup 1", [&] { return Count(form->Events, "Right Click") == 1; }));
    EXPECT_EQ(Count(form->Events, "Right MouseUp"), 1u) << ::testing::PrintToString(Input(form->Events));
    other->Free();
}

// After a modal window closes, the keyboard is again the form's that showed
// it, with or without a window manager: a key typed then reaches its focused
// button, and a key held when the next modal window opens gets its one
// key-up as its window loses the focus.
void SceneInputWindow::TheKeyboardComesBackWhenAModalWindowCloses()
{
    TButton* button = ShowButtonForm();
    ASSERT_NE(FButtonId, 0u) << "the window never took input";
    ASSERT_TRUE(Focused(FButtonId));
    ASSERT_TRUE(button->SetFocus());
    int dialogs = 0;
    button->Root()->OnKeyDown = [&](TObject*, TVirtualKey& K, char32_t&, TShiftState) {
        if (K != vkF2) return;
        RunDialogTheUserAnswers([this] { FButtonLog.push_back("Dialog"); });
        ++dialogs;
    };
    ASSERT_TRUE(User("xdotool key F2", [&] { return dialogs == 1; }));
    EXPECT_TRUE(Focused(FButtonId)) << "the keyboard stayed elsewhere";
    FButtonLog.clear();
    ASSERT_TRUE(User("xdotool key x", [&] { return Count(FButtonLog, "KeyUp 0 120") == 1; }));

    ASSERT_TRUE(User("xdotool keydown w", [&] { return Count(FButtonLog, "KeyDown 0 119") >= 1; }));
    ASSERT_TRUE(User("xdotool key F2", [&] { return dialogs == 2; }));
    ASSERT_TRUE(User("xdotool keyup w key x", [&] { return Count(FButtonLog, "KeyUp 0 120") == 2; }));
    EXPECT_EQ(Count(FButtonLog, "KeyUp 0 119"), 1u) << ::testing::PrintToString(FButtonLog);
    const auto shown = std::find(FButtonLog.begin(), FButtonLog.end(), "Dialog");
    EXPECT_NE(std::find(shown, FButtonLog.end(), "KeyUp 0 119"), FButtonLog.end())
        << "the held key is released as the dialog takes the focus: " << ::testing::PrintToString(FButtonLog);
}

// A right click while the left button drags a node: no drop and no end of
// the drag; the node under the pointer has the right press and its release.
// The left button's release drops the node.
void SceneInputWindow::ARightClickDuringADragNeitherDropsNorEndsIt()
{
    TSceneInputForm* form = ShowSceneForm();
    ASSERT_NE(FSceneId, 0u) << "the window never took input";
    const TPointF left = form->At("Left"), right = form->At("Right");
    ASSERT_TRUE(User(MoveTo(FSceneId, left.X, left.Y) + " mousedown 1 && " + MoveTo(FSceneId, right.X, right.Y),
                     [&] { return Count(form->Events, "Right DragEnter from Left") == 1; }));
    ASSERT_TRUE(User("xdotool click 3", [&] { return Count(form->Events, "Right MouseUp right") == 1; }));
    EXPECT_EQ(Count(form->Events, "Right MouseDown right"), 1u);
    EXPECT_EQ(Count(form->Events, "Right DragDrop from Left") + Count(form->Events, "Left DragEnd"), 0u)
        << ::testing::PrintToString(Input(form->Events));
    ASSERT_TRUE(User("xdotool mouseup 1", [&] { return Count(form->Events, "Left DragEnd") == 1; }));
    EXPECT_EQ(Count(form->Events, "Right DragDrop from Left"), 1u) << ::testing::PrintToString(Input(form->Events));
}

// The pointer leaves the window from a node and comes straight back over it,
// again and again, as fast as the server takes it: the node is left and
// entered each time, and nothing it was told outlives it.
void SceneInputWindow::ThePointerLeavingAndComingStraightBackOverANode()
{
    TSceneInputForm* form = ShowSceneForm();
    ASSERT_NE(FSceneId, 0u) << "the window never took input";
    const TPointF right = form->At("Right");
    const std::string id = std::to_string(FSceneId), back = std::to_string(int(right.X)) + " " +
                                                            std::to_string(int(right.Y));
    constexpr int Rounds = 40;
    std::string moves = MoveTo(FSceneId, right.X, right.Y);
    for (int i = 0; i < Rounds; ++i) moves += " mousemove --window " + id + " 400 300 mousemove --window " + id + " " + back;
    // Out and over the other node at the end: what the server sent before has come by then.
    const TPointF left = form->At("Left");
    ASSERT_TRUE(User(moves + " mousemove --window " + id + " 400 300 && " + MoveTo(FSceneId, left.X, left.Y),
                     [&] { return Count(form->Events, "Left MouseEnter") == 1; }));
    EXPECT_EQ(Count(form->Events, "Right MouseEnter"), size_t(Rounds + 1)) << ::testing::PrintToString(Input(form->Events));
    EXPECT_EQ(Count(form->Events, "Right MouseLeave"), size_t(Rounds + 1));
    EXPECT_EQ(form->Viewport()->MouseOver3D(), form->Cube("Left"));
    form->Free();
}

// A key held on each kind of control that takes the focus, the server
// repeating it: the space bar clicks a button or a check box once, at its
// release; Enter clicks a button at each key-down; typing and moving through
// a list go on with each repeat; a node hears each key-down and one key-up
// and is never clicked by a key.
void SceneInputWindow::AHeldKeyActivatesEachKindOfControlAsOftenAsItShould()
{
    auto* form = new TForm(&Application());
    form->SetBounds(0, 0, 320, 260);
    form->Position = TFormPosition::ScreenCenter;
    auto* button = new TButton(form);
    auto* check = new TCheckBox(form);
    auto* edit = new TEdit(form);
    auto* list = new TListBox(form);
    std::vector<std::string> items(200, "row");
    list->SetItems(items);
    list->SetItemIndex(0);
    size_t downs = 0, ups = 0, activations = 0;
    float y = 10;
    for (TControl* c : std::initializer_list<TControl*>{button, check, edit, list}) {
        c->SetParentComponent(form);
        c->SetBounds(10, y, 300, 40);
        y += 50;
        c->OnKeyDown = [&](TObject*, TVirtualKey&, char32_t&, TShiftState) { ++downs; };
        c->OnKeyUp = [&](TObject*, TVirtualKey&, char32_t&, TShiftState) { ++ups; };
    }
    button->OnClick = [&](TObject*) { ++activations; };
    check->OnClick = [&](TObject*) { ++activations; };
    edit->OnChangeTracking = [&](TObject*) { ++activations; };
    list->OnChange = [&](TObject*) { ++activations; };
    const unsigned long id = ShowWindow(*form);
    ASSERT_NE(id, 0u) << "the window never took input";
    ASSERT_TRUE(Focused(id));

    enum class TTimes { OnceAtTheRelease, EachKeyDown, Never };
    struct Case {
        const char* Name;
        TControl* Control;
        const char* Key;
        TTimes Times;
    };
    const auto hold = [&](const Case& c, const std::function<size_t()>& AActivations) {
        SCOPED_TRACE(c.Name);
        downs = ups = activations = 0;
        ASSERT_TRUE(User(std::string("xdotool keydown ") + c.Key, [&] { return downs >= 3; }))
            << "the server never repeated a held key";
        if (c.Times != TTimes::EachKeyDown) {
            EXPECT_EQ(AActivations(), 0u) << "while the key is held";
        }
        ASSERT_TRUE(User(std::string("xdotool keyup ") + c.Key, [&] { return ups == 1; }));
        EXPECT_EQ(ups, 1u);
        const size_t expected = c.Times == TTimes::OnceAtTheRelease ? 1 : c.Times == TTimes::EachKeyDown ? downs : 0;
        EXPECT_EQ(AActivations(), expected) << downs << " key-downs";
    };
    for (const Case& c : {Case{"button, space", button, "space", TTimes::OnceAtTheRelease},
                          Case{"button, Enter", button, "Return", TTimes::EachKeyDown},
                          Case{"check box, space", check, "space", TTimes::OnceAtTheRelease},
                          Case{"edit, a character", edit, "space", TTimes::EachKeyDown},
                          Case{"list, the down arrow", list, "Down", TTimes::EachKeyDown}}) {
        ASSERT_TRUE(c.Control->SetFocus()) << c.Name;
        hold(c, [&] { return activations; });
    }
    EXPECT_EQ(edit->Text(), std::string(edit->Text().size(), ' '));
    // A window that takes the keyboard while the space bar is held on the
    // button: the window system releases the key here then, and that is no click.
    ASSERT_TRUE(button->SetFocus());
    downs = ups = activations = 0;
    ASSERT_TRUE(User("xdotool keydown space", [&] { return downs >= 3; }));
    auto* other = new TForm(&Application());
    other->SetBounds(0, 0, 160, 80);
    ASSERT_NE(ShowWindow(*other), 0u);
    EXPECT_TRUE(test::ServeUntil([&] { return ups == 1; })) << "the key was never released here";
    EXPECT_TRUE(User("xdotool keyup space"));
    EXPECT_EQ(activations, 0u);
    other->Free();
    // A click into the edit while the space bar is held on the button or the
    // check box: the server goes on repeating the key, and the repeats (which
    // still go to the control that took the press) start no press again.
    const TRectF e = edit->AbsoluteRect();
    const std::string intoEdit = MoveTo(id, e.Left + 20, e.Top + 10) + " click 1";
    // (The click gives the form the keyboard back, with or without a window manager.)
    ASSERT_TRUE(User(intoEdit, [&] { return edit->IsFocused(); }));
    ASSERT_TRUE(Focused(id));
    const std::string text = edit->Text();
    for (TControl* control : std::initializer_list<TControl*>{button, check}) {
        SCOPED_TRACE(control->ClassName() + ", the focus clicked away");
        ASSERT_TRUE(control->SetFocus());
        downs = ups = activations = 0;
        ASSERT_TRUE(User("xdotool keydown space", [&] { return downs >= 2; }))
            << "the server never repeated a held key";
        ASSERT_TRUE(User(intoEdit, [&] { return edit->IsFocused(); }));
        const size_t before = downs;
        ASSERT_TRUE(User("true", [&] { return downs >= before + 3; })) << "the repeats stopped";
        ASSERT_TRUE(User("xdotool keyup space", [&] { return ups == 1; }));
        EXPECT_EQ(activations, 0u);
        EXPECT_EQ(edit->Text(), text) << "the repeats went to the control that took the press";
    }
    form->Free();

    // A node of the viewport.
    TSceneInputForm* scene = ShowSceneForm();
    ASSERT_NE(FSceneId, 0u) << "the window never took input";
    ASSERT_TRUE(Focused(FSceneId));
    const TPointF left = scene->At("Left");
    ASSERT_TRUE(User(MoveTo(FSceneId, left.X, left.Y) + " click 1",
                     [&] { return Count(scene->Events, "Left Click") == 1; }));
    scene->OnKeyDown = [&](TObject*, TVirtualKey&, char32_t&, TShiftState) { ++downs; };
    scene->OnKeyUp = [&](TObject*, TVirtualKey&, char32_t&, TShiftState) { ++ups; };
    for (const char* key : {"space", "Return"}) {
        scene->Events.clear();
        hold(Case{key, nullptr, key, TTimes::Never}, [&] { return Count(scene->Events, "Left Click"); });
        const bool space = std::string(key) == "space";
        const std::string up = "Left KeyUp " + std::to_string(space ? 0 : vkReturn) + " " + std::to_string(space ? 32 : 0);
        EXPECT_EQ(Count(KeysOf(scene->Events), up), 1u) << ::testing::PrintToString(KeysOf(scene->Events));
    }
    scene->Free();
}

// The space bar held on a button or a check box, and its press ended while it
// is held: a modal form opens and closes by itself, another window takes the
// keyboard and this one gets it back, or the control is disabled and enabled
// again. The server goes on repeating the key here (the first repeat after
// the keyboard came back looks like a press to the window toolkit, which
// released the key as the focus went): the release clicks nothing, and a
// press after it clicks once.
void SceneInputWindow::ASpacePressThatEndedStaysEndedUntilTheKeyGoesUp()
{
    auto* form = new TForm(&Application());
    form->SetBounds(0, 0, 320, 200);
    form->Position = TFormPosition::ScreenCenter;
    auto* button = new TButton(form);
    auto* check = new TCheckBox(form);
    size_t downs = 0, ups = 0, clicks = 0;
    float y = 10;
    for (TControl* c : std::initializer_list<TControl*>{button, check}) {
        c->SetParentComponent(form);
        c->SetBounds(10, y, 300, 40);
        y += 50;
        c->OnKeyDown = [&](TObject*, TVirtualKey&, char32_t&, TShiftState) { ++downs; };
        // A modal form closes once it has the keyboard: the key's release,
        // which the toolkit reports here as the focus goes, has come by then.
        c->OnKeyUp = [&](TObject*, TVirtualKey&, char32_t&, TShiftState) {
            ++ups;
            if (TForm* modal = Application().ModalForm()) modal->SetModalResult(mrOk);
        };
        c->OnClick = [&](TObject*) { ++clicks; };
    }
    const unsigned long id = ShowWindow(*form);
    ASSERT_NE(id, 0u) << "the window never took input";
    ASSERT_TRUE(Focused(id));
    // A click on the form where no control is gives it the keyboard (with or
    // without a window manager) and leaves the focus where it was.
    const std::string intoForm = MoveTo(id, 160, 170) + " click 1";

    struct Case {
        const char* Name;
        // Ends the press while the key is held, and gives the keyboard back
        // when it took it; answers how many key-ups the control had by then.
        std::function<size_t(TControl*)> EndPress;
    };
    const Case cases[] = {
        {"a modal form opens and closes by itself",
         [&](TControl*) {
             auto* dialog = new TForm(&Application());
             dialog->SetBounds(0, 0, 160, 80);
             const test::THangWatchdog watchdog("a modal form waiting for the window below to lose the keyboard");
             dialog->ShowModal();
             dialog->Free();
             EXPECT_TRUE(Focused(id)) << "the keyboard never came back";
             return size_t(1);
         }},
        {"another window takes the keyboard and gives it back",
         [&](TControl*) {
             auto* other = new TForm(&Application());
             other->SetBounds(0, 0, 160, 80);
             EXPECT_NE(ShowWindow(*other), 0u);
             EXPECT_TRUE(test::ServeUntil([&] { return ups == 1; })) << "the key was never released here";
             EXPECT_TRUE(User(intoForm, [&] { return Focused(id); })) << "the keyboard never came back";
             other->Free();
             return size_t(1);
         }},
        {"disabled and enabled again",
         [&](TControl* AControl) {
             AControl->SetEnabled(false);
             const size_t before = downs;
             EXPECT_TRUE(test::ServeUntil([&] { return downs >= before + 2; })) << "the repeats stopped";
             AControl->SetEnabled(true);
             return size_t(0);
         }},
    };
    for (TControl* control : std::initializer_list<TControl*>{button, check})
        for (const Case& c : cases) {
            SCOPED_TRACE(control->ClassName() + ": " + c.Name);
            ASSERT_TRUE(control->SetFocus());
            downs = ups = clicks = 0;
            const bool checked = check->IsChecked();
            ASSERT_TRUE(User("xdotool keydown space", [&] { return downs >= 3; }))
                << "the server never repeated a held key";
            const size_t upsMeanwhile = c.EndPress(control);
            EXPECT_EQ(ups, upsMeanwhile);
            // The key, still held, repeats here again before it goes up.
            const size_t before = downs;
            ASSERT_TRUE(User("true", [&] { return downs >= before + 3; })) << "the repeats never came back";
            ASSERT_TRUE(User("xdotool keyup space", [&] { return ups == upsMeanwhile + 1; }));
            EXPECT_EQ(clicks, 0u);
            EXPECT_EQ(check->IsChecked(), checked);
            ASSERT_TRUE(User("xdotool key space", [&] { return ups == upsMeanwhile + 2; }));
            EXPECT_EQ(clicks, 1u) << "a new press after the release";
            EXPECT_EQ(check->IsChecked(), control == check ? !checked : checked);
        }
    form->Free();
}

// A key held on a button goes up where its window cannot see it: while
// another program grabs the keyboard (a password prompt, a screenshot tool),
// or over another program's window with the focus following the pointer (a
// bare server's way). The window toolkit never saw it go up; the server's key
// map, when the keyboard or the pointer comes back, says it did. Pressed
// again, the key is a new press: the old one ends undone (its key-up comes,
// nothing clicks), the new one fires its shortcut and clicks once at its
// release. Held through the grab instead, the key goes on as repeats of the
// press it was, which clicks at its release.
void SceneInputWindow::AKeyReleasedWhereTheWindowCouldNotSeeItIsPressedAnewAfter()
{
    test::TFakeInput input;
    ASSERT_EQ(input.Problem(), "");
    test::TOtherClient other;
    ASSERT_EQ(other.Problem(), "");
    auto* form = new TForm(&Application());
    form->SetBounds(0, 0, 240, 120);
    form->Position = TFormPosition::ScreenCenter;
    auto* button = new TButton(form);
    button->SetParentComponent(form);
    button->SetBounds(20, 20, 200, 60);
    // Each key by its code and character: "down" its press, "repeat" the
    // server's repeat, "up" its release.
    std::vector<std::string> log;
    const auto name = [](TVirtualKey K, char32_t C) { return std::to_string(K) + " " + std::to_string(uint32_t(C)); };
    button->OnKeyDown = [&](TObject*, TVirtualKey& K, char32_t& C, TShiftState) {
        log.push_back(name(K, C) + (form->KeyRepeat() ? " repeat" : " down"));
    };
    button->OnKeyUp = [&](TObject*, TVirtualKey& K, char32_t& C, TShiftState) { log.push_back(name(K, C) + " up"); };
    button->OnClick = [&](TObject*) { log.push_back("click"); };
    // Ctrl+S saves at its press, as a program's shortcut does.
    size_t saves = 0;
    form->OnKeyDown = [&](TObject*, TVirtualKey& K, char32_t&, TShiftState S) {
        if (K == vkS && S.Contains(ssCtrl) && !form->KeyRepeat()) ++saves;
    };
    const unsigned long id = ShowWindow(*form);
    ASSERT_NE(id, 0u) << "the window never took input";
    ASSERT_TRUE(Focused(id));
    int ox = 0, oy = 0;
    ASSERT_TRUE(input.WindowOrigin(id, ox, oy));
    // Each key's events: a press, its repeats, its release, again and again;
    // how many presses.
    const auto presses = [&](const std::string& AKey) {
        size_t n = 0;
        bool down = false;
        for (const std::string& e : log) {
            if (e == AKey + " down") {
                EXPECT_FALSE(down) << "a press before the last one's release: " << ::testing::PrintToString(log);
                down = true;
                ++n;
            } else if (e == AKey + " repeat") {
                EXPECT_TRUE(down) << "a repeat of no press: " << ::testing::PrintToString(log);
            } else if (e == AKey + " up") {
                EXPECT_TRUE(down) << "a release of no press: " << ::testing::PrintToString(log);
                down = false;
            }
        }
        EXPECT_FALSE(down) << "a press with no release: " << ::testing::PrintToString(log);
        return n;
    };
    // A key the server has taken and the window has handled: what came before it has come.
    // (Each press of a key comes in a later millisecond of the server's than
    // the key's last one: the toolkit takes one in the same millisecond for
    // an input method's copy.)
    const unsigned marker = input.KeyCode("FK12");
    const auto handled = [&] {
        const size_t before = Count(log, name(vkF12, 0) + " up");
        input.Pause(2);
        input.Tap(marker);
        input.Sync();
        return test::ServeUntil([&] { return Count(log, name(vkF12, 0) + " up") > before; });
    };

    struct TChord {
        const char* Name;
        std::vector<unsigned> Codes; // pressed in this order, released in the other
        std::vector<std::string> Keys;
        bool Space;
    };
    const TChord chords[] = {
        {"space", {input.KeyCode("SPCE")}, {name(0, U' ')}, true},
        {"ctrl+s", {input.KeyCode("LCTL"), input.KeyCode("AC02")}, {name(vkControl, 0), name(vkS, 0)}, false},
    };
    const auto press = [&](const TChord& AChord, bool ADown) {
        if (ADown) {
            input.Pause(2);
            for (unsigned code : AChord.Codes) input.Key(code, true);
        } else {
            for (auto code = AChord.Codes.rbegin(); code != AChord.Codes.rend(); ++code) input.Key(*code, false);
        }
        input.Sync();
    };
    enum class THidden { DuringAGrab, OverAnotherWindow, HeldThroughAGrab };
    struct TCase {
        const char* Name;
        THidden How;
    };
    const bool bare = !test::WindowManagerRunning();
    // (Last: the focus follows the pointer from then on.)
    const TCase cases[] = {{"released during another program's keyboard grab", THidden::DuringAGrab},
                           {"held through another program's keyboard grab", THidden::HeldThroughAGrab},
                           {"released over another program's window, the focus following the pointer",
                            THidden::OverAnotherWindow}};
    unsigned long otherWindow = 0;
    for (const TCase& c : cases) {
        // A window manager keeps the focus where it gave it.
        if (c.How == THidden::OverAnotherWindow && !bare) continue;
        for (const TChord& chord : chords) {
            SCOPED_TRACE(std::string(chord.Name) + ", " + c.Name);
            ASSERT_TRUE(button->SetFocus());
            if (c.How == THidden::OverAnotherWindow) {
                if (!otherWindow) otherWindow = other.ShowWindow(0, 0, 100, 100);
                ASSERT_NE(otherWindow, 0u);
                other.FocusFollowsPointer();
            }
            input.MoveTo(ox + 10, oy + 100);
            ASSERT_TRUE(handled()) << "the window never took the keyboard";
            log.clear();
            saves = 0;
            const std::string last = chord.Keys.back();
            press(chord, true);
            ASSERT_TRUE(test::ServeUntil([&] { return Count(log, last + " repeat") >= 2; }))
                << "the server never repeated a held key";
            switch (c.How) {
            case THidden::DuringAGrab:
                ASSERT_TRUE(other.GrabKeyboard());
                press(chord, false);
                other.UngrabKeyboard();
                break;
            case THidden::OverAnotherWindow:
                input.MoveTo(50, 50);
                press(chord, false);
                input.MoveTo(ox + 10, oy + 100);
                break;
            case THidden::HeldThroughAGrab: {
                ASSERT_TRUE(other.GrabKeyboard());
                other.UngrabKeyboard();
                const size_t before = Count(log, last + " repeat");
                ASSERT_TRUE(test::ServeUntil([&] { return Count(log, last + " repeat") >= before + 2; }))
                    << "the repeats never came back";
                press(chord, false);
                break;
            }
            }
            const bool again = c.How != THidden::HeldThroughAGrab;
            if (again) {
                press(chord, true);
                press(chord, false);
            }
            ASSERT_TRUE(handled());
            std::erase_if(log, [&](const std::string& e) { return e.starts_with(name(vkF12, 0)); });
            for (const std::string& key : chord.Keys) {
                EXPECT_EQ(presses(key), again ? 2u : 1u) << key;
            }
            EXPECT_EQ(Count(log, "click"), chord.Space ? 1u : 0u) << ::testing::PrintToString(log);
            EXPECT_EQ(saves, chord.Space ? 0u : again ? 2u : 1u);
            if (chord.Space) {
                EXPECT_EQ(log.back(), "click") << "the last release clicks";
            }
        }
    }
    form->Free();
}

// A seeded walk of the space bar, Ctrl and S pressed and released, with
// another program grabbing the keyboard and letting it go between: the
// window sees only what comes while no grab is on, and the server's key map
// when the grab ends. What comes is checked against a model of what the
// window can know: each key's events are a press (or, for a key pressed
// during a grab and still held, the server's repeats), then its one release;
// a press comes for each press the window saw, and the old press of its key
// has ended before it; Ctrl+S saves at each seen press of S with Ctrl down;
// the space bar clicks at a seen release of a press the window saw, unless
// the window learned meanwhile (at a press) that the key had gone up.
void SceneInputWindow::AWalkOfKeysThroughKeyboardGrabsEndsEveryPressOnce()
{
    test::TFakeInput input;
    ASSERT_EQ(input.Problem(), "");
    test::TOtherClient other;
    ASSERT_EQ(other.Problem(), "");
    auto* form = new TForm(&Application());
    form->SetBounds(0, 0, 240, 120);
    form->Position = TFormPosition::ScreenCenter;
    auto* button = new TButton(form);
    button->SetParentComponent(form);
    button->SetBounds(20, 20, 200, 60);
    std::vector<std::pair<std::string, std::string>> log; // the key as it went out, and what came
    size_t clicks = 0, saves = 0, markers = 0;
    const auto name = [](TVirtualKey K, char32_t C) { return std::to_string(K) + " " + std::to_string(uint32_t(C)); };
    button->OnKeyDown = [&](TObject*, TVirtualKey& K, char32_t& C, TShiftState) {
        if (K != vkF12) log.push_back({name(K, C), form->KeyRepeat() ? "repeat" : "down"});
    };
    button->OnKeyUp = [&](TObject*, TVirtualKey& K, char32_t& C, TShiftState) {
        if (K == vkF12) ++markers;
        else log.push_back({name(K, C), "up"});
    };
    button->OnClick = [&](TObject*) { ++clicks; };
    form->OnKeyDown = [&](TObject*, TVirtualKey& K, char32_t&, TShiftState S) {
        if (K == vkS && S.Contains(ssCtrl) && !form->KeyRepeat()) ++saves;
    };
    const unsigned long id = ShowWindow(*form);
    ASSERT_NE(id, 0u) << "the window never took input";
    ASSERT_TRUE(Focused(id));
    ASSERT_TRUE(button->SetFocus());
    const unsigned marker = input.KeyCode("FK12");
    enum { Space, Ctrl, S, KeyCount };
    const unsigned codes[KeyCount] = {input.KeyCode("SPCE"), input.KeyCode("LCTL"), input.KeyCode("AC02")};

    const std::vector<unsigned> seeds = test::DeepTestRun() ? std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8}
                                                            : std::vector<unsigned>{11, 12};
    for (unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        log.clear();
        clicks = saves = 0;
        // The model: the keys down at the server, the grab, the presses the
        // window has open, and whether the space bar's would click.
        bool down[KeyCount] = {}, open[KeyCount] = {}, grabbed = false, armed = false;
        size_t presses = 0, expectedSaves = 0, expectedClicks = 0;
        std::string steps;
        const auto press = [&](int AKey) {
            // In a later millisecond of the server's than the key's last press.
            input.Pause(2);
            input.Key(codes[AKey], true);
            if (!grabbed) {
                // The window learns of the keys gone up while it could not see them.
                for (int k = 0; k < KeyCount; ++k)
                    if (open[k] && !down[k]) {
                        open[k] = false;
                        if (k == Space) armed = false;
                    }
                open[AKey] = true;
                ++presses;
                if (AKey == S && down[Ctrl]) ++expectedSaves;
                if (AKey == Space) armed = true;
            }
            down[AKey] = true;
        };
        const auto release = [&](int AKey) {
            input.Key(codes[AKey], false);
            down[AKey] = false;
            if (grabbed || !open[AKey]) return;
            open[AKey] = false;
            if (AKey != Space) return;
            if (armed) ++expectedClicks;
            armed = false;
        };
        for (int step = 0; step < 30; ++step) {
            const int what = std::uniform_int_distribution<int>(0, KeyCount)(random);
            if (what == KeyCount) {
                steps += grabbed ? " ungrab" : " grab";
                input.Sync();
                if (grabbed) other.UngrabKeyboard();
                else ASSERT_TRUE(other.GrabKeyboard());
                grabbed = !grabbed;
            } else {
                steps += std::string(down[what] ? " -" : " +") + "SCs"[what];
                if (down[what]) release(what);
                else press(what);
            }
        }
        SCOPED_TRACE("steps:" + steps);
        input.Sync();
        if (grabbed) other.UngrabKeyboard();
        grabbed = false;
        for (int k = 0; k < KeyCount; ++k)
            if (down[k]) release(k);
        // The marker's press ends what the window learns went up, and its release shows all came.
        const size_t before = markers;
        input.Pause(2);
        input.Tap(marker);
        input.Sync();
        ASSERT_TRUE(test::ServeUntil([&] { return markers > before; }));
        std::map<std::string, bool> held;
        size_t downs = 0;
        for (const auto& [key, what] : log) {
            bool& h = held[key];
            if (what == "down") {
                EXPECT_FALSE(h) << key << ": a press before the last one's release";
                ++downs;
            } else if (what == "up") {
                EXPECT_TRUE(h) << key << ": a release of no press";
            }
            h = what != "up";
        }
        for (const auto& [key, h] : held) EXPECT_FALSE(h) << key << ": a press with no release";
        EXPECT_EQ(downs, presses);
        EXPECT_EQ(saves, expectedSaves);
        EXPECT_EQ(clicks, expectedClicks);
    }
    form->Free();
}

// Ctrl pressed while another form had the keyboard (this form's window never
// saw it go down): a click and a turn of the wheel on this form carry it all
// the same, as the server tells it with each event. The click gives this
// form the keyboard, also with no window manager to do it.
void SceneInputWindow::AClickCarriesTheModifiersHeldAndGivesItsFormTheKeyboard()
{
    std::vector<std::string> log;
    const auto modifiers = [](TShiftState S) {
        std::string text;
        for (const auto& [item, name] : {std::pair{ssShift, " shift"}, {ssCtrl, " ctrl"}, {ssAlt, " alt"}})
            if (S.Contains(item)) text += name;
        return text;
    };
    auto* form = new TForm(&Application());
    form->SetBounds(0, 0, 240, 120);
    form->Position = TFormPosition::ScreenCenter;
    auto* button = new TButton(form);
    button->SetParentComponent(form);
    button->SetBounds(20, 20, 200, 60);
    button->OnMouseDown = [&](TObject*, TMouseButton, TShiftState S, float, float) {
        log.push_back("MouseDown" + modifiers(S));
    };
    button->OnMouseWheel = [&](TObject*, TShiftState S, int, bool&) { log.push_back("MouseWheel" + modifiers(S)); };
    button->OnKeyDown = [&](TObject*, TVirtualKey& K, char32_t& C, TShiftState S) {
        log.push_back(TSceneInputForm::KeyText("KeyDown", K, C, S));
    };
    const unsigned long id = ShowWindow(*form);
    ASSERT_NE(id, 0u) << "the window never took input";
    // A second form, away from the first, takes the keyboard as it shows.
    auto* other = new TForm(&Application());
    other->SetBounds(0, 0, 160, 80);
    other->OnKeyDown = [&](TObject*, TVirtualKey& K, char32_t& C, TShiftState S) {
        log.push_back("Other " + TSceneInputForm::KeyText("KeyDown", K, C, S));
    };
    const unsigned long otherId = ShowWindow(*other);
    ASSERT_NE(otherId, 0u) << "the second window never took input";
    ASSERT_TRUE(Focused(otherId));
    ASSERT_TRUE(button->SetFocus());
    const auto has = [&](const std::string& AEvent) { return std::find(log.begin(), log.end(), AEvent) != log.end(); };
    EXPECT_TRUE(User("xdotool keydown ctrl && " + MoveTo(id, 100, 50) + " click 1 click 4 keyup ctrl",
                     [&] { return has("MouseDown ctrl") && has("MouseWheel ctrl"); }))
        << ::testing::PrintToString(log);
    // (A window manager may keep the keyboard where it was on a click with Ctrl.)
    log.clear();
    ASSERT_TRUE(User(MoveTo(id, 100, 50) + " click 1", [&] { return has("MouseDown"); }));
    ASSERT_TRUE(Focused(id)) << "the click never gave its form the keyboard";
    log.clear();
    ASSERT_TRUE(User("xdotool key x", [&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{"KeyDown 0 120"});
    other->Free();
    form->Free();
}

// Two presses the server timed 1.2 s apart, taken together by a program
// busy meanwhile, are two clicks; two presses 80 ms apart taken late are
// still a double click.
void SceneInputWindow::ADoubleClickIsTimedAsTheServerTimedItsPresses()
{
    TSceneInputForm* form = ShowSceneForm();
    ASSERT_NE(FSceneId, 0u) << "the window never took input";
    struct Case {
        const char* Node;
        int DelayMs;
        size_t Doubles;
    };
    for (const Case& c : {Case{"Left", 1200, 0}, Case{"Right", 80, 1}}) {
        SCOPED_TRACE(c.Node);
        const TPointF at = form->At(c.Node);
        // The program is busy (it serves nothing) while the user clicks.
        test::RunCommand(MoveTo(FSceneId, at.X, at.Y) + " click --repeat 2 --delay " + std::to_string(c.DelayMs) +
                         " 1 2>&1");
        const std::string click = std::string(c.Node) + " Click";
        EXPECT_TRUE(test::ServeUntil([&] { return Count(form->Events, click) == 2; }))
            << ::testing::PrintToString(Input(form->Events));
        EXPECT_EQ(Count(form->Events, std::string(c.Node) + " DblClick"), c.Doubles)
            << ::testing::PrintToString(Input(form->Events));
    }
    form->Free();
}

// The layout the server was started with (the variable the layout walk
// sets for the process it runs on that server); empty for any other run.
std::string ServersLayout()
{
    const char* layout = std::getenv("KORVANE_TEST_LAYOUT");
    return layout ? layout : "";
}

// What each layout's keys give. Ctrl and Alt with every letter and digit:
// the code of the character on the key (pressed by the symbol on its first
// level, so that xdotool adds no Shift), wherever the layout puts it; keys
// without a letter: the code of their place. Typed: umlauts, characters
// with AltGr (ISO_Level3_Shift) and dead keys reach an edit as characters.
struct TLayoutKeys {
    std::vector<std::pair<std::string, TVirtualKey>> Keys;
    std::string Typed, Text;
};

TLayoutKeys LayoutKeys(const std::string& ALayout)
{
    TLayoutKeys k;
    for (char c = 'a'; c <= 'z'; ++c) k.Keys.push_back({std::string(1, c), TVirtualKey(vkA + (c - 'a'))});
    std::vector<std::string> digits = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
    if (ALayout == "fr")
        digits = {"ampersand", "eacute", "quotedbl", "apostrophe", "parenleft",
                  "minus", "egrave", "underscore", "ccedilla", "agrave"};
    for (size_t i = 0; i < digits.size(); ++i) k.Keys.push_back({digits[i], TVirtualKey(i < 9 ? vk1 + i : vk0)});
    k.Keys.push_back({"F5", vkF5});
    k.Keys.push_back({"Home", vkHome});
    if (ALayout == "us") {
        k.Keys.push_back({"comma", vkComma});
        k.Typed = "q w y z";
        k.Text = "qwyz";
    } else if (ALayout == "de") {
        // ß at the place of a US minus, ö at the semicolon's.
        k.Keys.push_back({"ssharp", vkMinus});
        k.Keys.push_back({"odiaeresis", vkSemicolon});
        k.Typed = "y z adiaeresis odiaeresis udiaeresis ssharp ISO_Level3_Shift+q ISO_Level3_Shift+e dead_circumflex "
                  "e dead_acute e";
        k.Text = "yzäöüß@€êé";
    } else if (ALayout == "fr") {
        // The comma at the place of a US M carries no letter: its own code, not M's.
        k.Keys.push_back({"comma", vkComma});
        k.Keys.push_back({"ugrave", vkQuote});
        k.Typed = "a q z w m eacute egrave ccedilla agrave ugrave ISO_Level3_Shift+agrave ISO_Level3_Shift+e "
                  "dead_circumflex e dead_diaeresis e";
        k.Text = "aqzwméèçàù@€êë";
    }
    return k;
}

// On a server started with a keyboard layout of its own (see
// KeyboardLayoutTest.cpp): Ctrl and Alt with each key of the layout's walk
// come as its code with the modifier, into a focused edit; then the typed
// keys reach the edit as their characters.
void SceneInputWindow::KeysComeByTheServersKeyboardLayout()
{
    const std::string layout = ServersLayout();
    if (layout.empty() || layout.find(',') != std::string::npos)
        GTEST_SKIP() << "runs on a server of its own layout (KeyboardLayouts)";
    const TLayoutKeys keys = LayoutKeys(layout);
    ASSERT_FALSE(keys.Text.empty()) << "no walk for layout " << layout;
    const TEditForm made = NewEditForm();
    TForm* form = made.Form;
    TEdit* edit = made.Edit;
    std::vector<std::string> downs;
    edit->OnKeyDown = [&](TObject*, TVirtualKey& K, char32_t& C, TShiftState S) {
        if (K != vkControl && K != vkMenu && K != vkShift)
            downs.push_back(TSceneInputForm::KeyText("KeyDown", K, C, S));
    };
    const unsigned long id = ShowWindow(*form);
    ASSERT_NE(id, 0u) << "the window never took input";
    ASSERT_TRUE(Focused(id));
    ASSERT_TRUE(edit->SetFocus());
    // One xdotool for each key: it leaves once the server has taken the key,
    // so the next one comes in a later millisecond of the server's clock
    // however busy the machine is (the toolkit takes a press of a key in the
    // same millisecond as the key's last one for an input method's copy).
    // The waits end within half the limit of the run that started this one,
    // so that what came is told.
    const auto oneByOne = [](const std::string& AKeys) {
        std::istringstream keys(AKeys);
        std::string commands = "true";
        for (std::string key; keys >> key;) commands += " && xdotool key " + key;
        return commands;
    };
    std::string combos;
    std::vector<std::string> expected;
    for (const char* modifier : {"ctrl", "alt"})
        for (const auto& [name, key] : keys.Keys) {
            combos += std::string(" ") + modifier + "+" + name;
            expected.push_back("KeyDown " + std::to_string(key) + " 0 " + modifier);
        }
    ASSERT_TRUE(User(oneByOne(combos), [&] { return downs.size() >= expected.size(); }, test::FailingWaitLimit / 2))
        << FirstDifference(downs, expected);
    EXPECT_EQ(FirstDifference(downs, expected), "");
    edit->SetText("");
    EXPECT_TRUE(User(oneByOne(keys.Typed), [&] { return edit->Text() == keys.Text; },
                     test::FailingWaitLimit / 2))
        << "typed " << edit->Text() << ", expected " << keys.Text;
    form->Free();
}

// The keymap's name of place AIndex (from 1) of a row ("AD" 1: "AD01").
std::string KeyName(const char* ARow, size_t AIndex)
{
    return std::string(ARow) + (AIndex < 10 ? "0" : "") + std::to_string(AIndex);
}

// The places of a keyboard's main block, by the keymap's key names, with
// the code of each place on a US keyboard.
std::vector<std::pair<std::string, TVirtualKey>> MainBlock()
{
    std::vector<std::pair<std::string, TVirtualKey>> places = {{"TLDE", vkTilde}};
    const auto row = [&](const char* ARow, const std::string& ALetters) {
        for (size_t i = 0; i < ALetters.size(); ++i)
            places.push_back({KeyName(ARow, i + 1), TVirtualKey(vkA + (ALetters[i] - 'a'))});
    };
    for (size_t i = 1; i <= 10; ++i) places.push_back({KeyName("AE", i), TVirtualKey(i < 10 ? vk0 + i : vk0)});
    places.push_back({"AE11", vkMinus});
    places.push_back({"AE12", vkEqual});
    row("AD", "qwertyuiop");
    places.push_back({"AD11", vkLeftBracket});
    places.push_back({"AD12", vkRightBracket});
    places.push_back({"BKSL", vkBackslash});
    row("AC", "asdfghjkl");
    places.push_back({"AC10", vkSemicolon});
    places.push_back({"AC11", vkQuote});
    row("AB", "zxcvbnm");
    places.push_back({"AB08", vkComma});
    places.push_back({"AB09", vkPeriod});
    places.push_back({"AB10", vkSlash});
    return places;
}

// The Latin letters a layout puts on the main block's places (none for a
// layout of another script), and the places of US letters where it puts none.
struct TLatinLayout {
    std::map<std::string, char> Letters;
    std::map<std::string, TVirtualKey> NoLetter;
};

TLatinLayout LatinLayout(const std::string& ALayout)
{
    TLatinLayout l;
    const auto row = [&](const char* ARow, const std::string& ALetters) {
        for (size_t i = 0; i < ALetters.size(); ++i) l.Letters[KeyName(ARow, i + 1)] = ALetters[i];
    };
    if (ALayout == "us") {
        row("AD", "qwertyuiop");
        row("AC", "asdfghjkl");
        row("AB", "zxcvbnm");
    } else if (ALayout == "de") {
        row("AD", "qwertzuiop");
        row("AC", "asdfghjkl");
        row("AB", "yxcvbnm");
    } else if (ALayout == "fr") {
        row("AD", "azertyuiop");
        row("AC", "qsdfghjklm");
        row("AB", "wxcvbn");
        // The comma where a US keyboard has M.
        l.NoLetter["AB07"] = vkComma;
    }
    return l;
}

// What Ctrl or Alt with each place of the main block gives with the layout
// AActive in use and AOther loaded beside it: a digit's place its digit; a
// letter the active layout's, or the other's when the active one has no
// Latin letters; a punctuation key the code of its place, never a letter's.
std::vector<std::pair<std::string, TVirtualKey>> ShortcutsOf(const std::string& AActive, const std::string& AOther)
{
    TLatinLayout latin = LatinLayout(AActive);
    if (latin.Letters.empty()) latin = LatinLayout(AOther);
    std::vector<std::pair<std::string, TVirtualKey>> keys;
    for (const auto& [name, place] : MainBlock()) {
        TVirtualKey key = place;
        if (const auto it = latin.Letters.find(name); it != latin.Letters.end())
            key = TVirtualKey(vkA + (it->second - 'a'));
        else if (const auto none = latin.NoLetter.find(name); none != latin.NoLetter.end())
            key = none->second;
        else if (place >= vkA && place <= vkZ)
            ADD_FAILURE() << "no expectation for " << name << " in " << AActive;
        keys.push_back({name, key});
    }
    return keys;
}

// The two layouts of the server's keymap ("us,ru": US the first group).
std::vector<std::string> ServersLayouts()
{
    std::vector<std::string> layouts;
    const std::string all = ServersLayout();
    for (size_t from = 0; from <= all.size();) {
        const size_t comma = std::min(all.find(',', from), all.size());
        layouts.push_back(all.substr(from, comma - from));
        from = comma + 1;
    }
    return layouts;
}

// On a server whose keymap holds two layouts (see KeyboardLayoutTest.cpp),
// each group in use in turn as a layout indicator switches them: Ctrl and
// Alt with every key of the main block, pressed by its place, come as one
// key-down and one key-up of the code the layout in use gives the key
// (ShortcutsOf); keys a layout leaves as the other has them (the digits of
// most layouts) too.
void SceneInputWindow::ShortcutsComeByEveryGroupOfTheServersLayouts()
{
    const std::vector<std::string> layouts = ServersLayouts();
    if (layouts.size() != 2) GTEST_SKIP() << "runs on a server of two layouts (KeyboardLayouts)";
    test::TFakeInput input;
    ASSERT_EQ(input.Problem(), "");
    ASSERT_EQ(input.Groups(), 2);
    const TEditForm made = NewEditForm();
    TForm* form = made.Form;
    TEdit* edit = made.Edit;
    std::vector<std::string> keys;
    const auto modifier = [](TVirtualKey K) { return K == vkControl || K == vkMenu || K == vkShift; };
    edit->OnKeyDown = [&](TObject*, TVirtualKey& K, char32_t& C, TShiftState S) {
        if (!modifier(K)) keys.push_back(TSceneInputForm::KeyText("KeyDown", K, C, S));
    };
    edit->OnKeyUp = [&](TObject*, TVirtualKey& K, char32_t& C, TShiftState) {
        if (!modifier(K)) keys.push_back(TSceneInputForm::KeyText("KeyUp", K, C, {}));
    };
    const unsigned long id = ShowWindow(*form);
    ASSERT_NE(id, 0u) << "the window never took input";
    ASSERT_TRUE(Focused(id));
    ASSERT_TRUE(edit->SetFocus());
    std::vector<std::string> expected;
    for (int group = 0; group < 2; ++group) {
        // The server stamps the group on each key event that follows.
        input.LockGroup(group);
        const std::vector<std::pair<std::string, TVirtualKey>> shortcuts =
            ShortcutsOf(layouts[size_t(group)], layouts[size_t(1 - group)]);
        for (const auto& [modifierName, place] : {std::pair{"ctrl", "LCTL"}, std::pair{"alt", "LALT"}}) {
            // Each key once a pass, the passes a moment apart: the toolkit
            // takes a key pressed again within the same millisecond of the
            // server's clock for an input method's copy of the last press.
            input.Pause(2);
            for (const auto& [name, key] : shortcuts) {
                const unsigned code = input.KeyCode(name), held = input.KeyCode(place);
                ASSERT_NE(code, 0u) << name;
                ASSERT_NE(held, 0u) << place;
                input.Tap(code, held);
                const std::string c = std::to_string(key) + " 0";
                expected.push_back("KeyDown " + c + " " + modifierName + "  (" + layouts[size_t(group)] + " " +
                                   name + ")");
                expected.push_back("KeyUp " + c + "  (" + layouts[size_t(group)] + " " + name + ")");
            }
        }
    }
    input.LockGroup(0);
    // (Within half the limit of the run that started this one, so that a
    // failure is told here.)
    const bool came = test::ServeUntil([&] { return keys.size() >= expected.size(); }, test::FailingWaitLimit / 2);
    EXPECT_TRUE(came) << keys.size() << " of " << expected.size() << " key events came";
    // The expectation names the layout and the place; the event does not.
    std::vector<std::string> bare;
    for (const std::string& e : expected) bare.push_back(e.substr(0, e.find("  (")));
    const std::string difference = FirstDifference(keys, bare);
    EXPECT_EQ(difference, "");
    if (!difference.empty()) {
        const size_t at = size_t(std::stoul(difference.substr(6)));
        if (at < expected.size()) ADD_FAILURE() << "first wrong: " << expected[at];
    }
    form->Free();
}

// Moves, presses and keys that wait in bulk while the program is busy (more
// than Xlib reads at once): each callback carries the state of its own
// event. Pointer moves with their buttons and modifiers, presses with their
// modifiers and their times (two presses a moment apart make a double
// click, two taken together that the server timed apart do not), keys with
// the keyboard group they were typed in, each checked against what was
// sent. A few seeds; a deep run walks more.
void SceneInputWindow::InputWaitingInBulkKeepsEachEventsOwnState()
{
    const std::vector<std::string> layouts = ServersLayouts();
    if (layouts.size() != 2) GTEST_SKIP() << "runs on a server of two layouts (KeyboardLayouts)";
    test::TFakeInput input;
    ASSERT_EQ(input.Problem(), "");
    // A key whose shortcut differs between the two layouts, if one does.
    std::string differing;
    const auto first = ShortcutsOf(layouts[0], layouts[1]), second = ShortcutsOf(layouts[1], layouts[0]);
    for (size_t i = 0; i < first.size() && differing.empty(); ++i)
        if (first[i].second != second[i].second) differing = first[i].first;
    const std::map<std::string, TVirtualKey> byGroup[2] = {{first.begin(), first.end()},
                                                           {second.begin(), second.end()}};

    auto* form = new TForm(&Application());
    form->SetBounds(0, 0, 400, 300);
    form->Position = TFormPosition::ScreenCenter;
    auto* pad = new TPanel(form);
    pad->SetParentComponent(form);
    pad->SetAlign(TAlignLayout::Client);
    std::vector<std::string> log;
    const auto mods = [](TShiftState S) {
        std::string text;
        for (const auto& [item, name] : {std::pair{ssShift, " shift"}, {ssCtrl, " ctrl"}, {ssAlt, " alt"},
                                         {ssLeft, " left"}, {ssDouble, " double"}})
            if (S.Contains(item)) text += name;
        return text;
    };
    pad->OnMouseMove = [&](TObject*, TShiftState S, float X, float Y) {
        log.push_back("Move " + std::to_string(int(X)) + " " + std::to_string(int(Y)) + mods(S));
    };
    pad->OnMouseDown = [&](TObject*, TMouseButton, TShiftState S, float, float) { log.push_back("Down" + mods(S)); };
    pad->OnMouseUp = [&](TObject*, TMouseButton, TShiftState S, float, float) { log.push_back("Up" + mods(S)); };
    form->OnKeyDown = [&](TObject*, TVirtualKey& K, char32_t&, TShiftState) {
        if (K != vkControl) log.push_back("Key " + std::to_string(K));
    };
    const unsigned long id = ShowWindow(*form);
    ASSERT_NE(id, 0u) << "the window never took input";
    ASSERT_TRUE(Focused(id));
    int ox = 0, oy = 0;
    ASSERT_TRUE(input.WindowOrigin(id, ox, oy));
    const unsigned ctrl = input.KeyCode("LCTL"), key = differing.empty() ? 0 : input.KeyCode(differing);
    ASSERT_NE(ctrl, 0u);

    const std::vector<unsigned> seeds = test::DeepTestRun() ? std::vector<unsigned>{1, 2, 3, 4, 5, 6}
                                                            : std::vector<unsigned>{7};
    for (unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto pick = [&](int AFrom, int ATo) { return std::uniform_int_distribution<int>(AFrom, ATo)(random); };
        // Where the last move went (the first goes inside the window and is left out).
        int x = 200, y = 150;
        input.MoveTo(ox + x, oy + y);
        input.Sync();
        ASSERT_TRUE(test::ServeUntil([&] { return !log.empty(); }));
        log.clear();
        std::vector<std::string> expected;
        bool held = false;
        int events = 0, pauses = 0;
        // Where the last press was: a press near it and soon after would make a double click.
        int pressX = -100, pressY = -100;
        const auto press = [&](bool ADouble) {
            input.Button(1, true);
            input.Button(1, false);
            expected.push_back(std::string("Down") + (held ? " ctrl" : "") + " left" + (ADouble ? " double" : ""));
            expected.push_back(std::string("Up") + (held ? " ctrl" : ""));
            events += 2;
        };
        while (events < 2000) {
            const int what = pick(0, 9);
            const bool nearLastPress = std::abs(x - pressX) <= 10 && std::abs(y - pressY) <= 10;
            if (what < 6 || (what < 8 && nearLastPress)) {
                // A move somewhere else in the window (a move to where the pointer is is no move).
                int nx = x, ny = y;
                while (nx == x && ny == y) {
                    nx = pick(20, 380);
                    ny = pick(20, 280);
                }
                x = nx;
                y = ny;
                input.MoveTo(ox + x, oy + y);
                expected.push_back("Move " + std::to_string(x) + " " + std::to_string(y) + (held ? " ctrl" : ""));
                ++events;
            } else if (what == 6) {
                // A drag: moves with the button held.
                const int from = x;
                input.Button(1, true);
                expected.push_back(std::string("Down") + (held ? " ctrl" : "") + " left");
                for (int i = pick(1, 3); i > 0; --i) {
                    x = x < 300 ? x + 17 : x - 53;
                    input.MoveTo(ox + x, oy + y);
                    expected.push_back("Move " + std::to_string(x) + " " + std::to_string(y) + (held ? " ctrl" : "") +
                                       " left");
                    ++events;
                }
                input.Button(1, false);
                expected.push_back(std::string("Up") + (held ? " ctrl" : ""));
                events += 2;
                pressX = from;
                pressY = y;
            } else if (what == 7) {
                // Two clicks at one place: a double click, unless the
                // second came a moment after the first (a few times a walk).
                press(false);
                const bool apart = pauses < 3 && pick(0, 5) == 0;
                if (apart) {
                    input.Pause(int(TForm::DoubleClickMs) + 100);
                    ++pauses;
                }
                press(!apart);
                pressX = x;
                pressY = y;
            } else if (what == 8) {
                held = !held;
                input.Key(ctrl, held);
                ++events;
            } else if (key) {
                // A key in the group switched to just before (Ctrl held, so
                // that it types nothing). A key pressed again within the same
                // millisecond of the server's clock is taken by the toolkit
                // for an input method's copy of the last: no hand types that fast.
                const int group = pick(0, 1);
                input.Pause(2);
                input.LockGroup(group);
                if (!held) input.Key(ctrl, true);
                input.Tap(key);
                if (!held) input.Key(ctrl, false);
                expected.push_back("Key " + std::to_string(byGroup[group].at(differing)));
                events += held ? 2 : 4;
            }
        }
        if (held) input.Key(ctrl, false);
        input.LockGroup(0);
        // All sent and taken by the server before the program looks.
        input.Sync();
        const bool came =
            test::ServeUntil([&] { return log.size() >= expected.size(); }, test::FailingWaitLimit / 2);
        EXPECT_EQ(FirstDifference(log, expected), "");
        ASSERT_TRUE(came) << log.size() << " of " << expected.size() << " events came";
        log.clear();
    }
    form->Free();
}

TEST_F(SceneInputWindow, AClickOfTheWindowSystemReachesTheNodeUnderThePointer) { AClickReachesTheNodeUnderThePointer(); }
TEST_F(SceneInputWindow, EveryKeyComesAsAPairWithTheModifiersHeld) { EveryKeyComesAsAPairWithTheModifiersHeld(); }
TEST_F(SceneInputWindow, APointerLeavingTheWindowLeavesTheNodeAndTheControlUnderIt)
{
    APointerLeavingTheWindowLeavesTheNodeAndTheControlUnderIt();
}
TEST_F(SceneInputWindow, ADialogOpenedFromAPressEndsIt) { ADialogOpenedFromAPressEndsIt(); }
TEST_F(SceneInputWindow, ADragReleasedOverANodeThatRefusedItLeavesIt) { ADragReleasedOverANodeThatRefusedItLeavesIt(); }

TEST_F(FramedSceneInputWindow, AClickOfTheWindowSystemReachesTheNodeUnderThePointer)
{
    AClickReachesTheNodeUnderThePointer();
}
TEST_F(FramedSceneInputWindow, EveryKeyComesAsAPairWithTheModifiersHeld)
{
    EveryKeyComesAsAPairWithTheModifiersHeld();
}
TEST_F(FramedSceneInputWindow, APointerLeavingTheWindowLeavesTheNodeAndTheControlUnderIt)
{
    APointerLeavingTheWindowLeavesTheNodeAndTheControlUnderIt();
}
TEST_F(FramedSceneInputWindow, ADialogOpenedFromAPressEndsIt) { ADialogOpenedFromAPressEndsIt(); }
TEST_F(FramedSceneInputWindow, ADragReleasedOverANodeThatRefusedItLeavesIt)
{
    ADragReleasedOverANodeThatRefusedItLeavesIt();
}

TEST_F(SceneInputWindow, AKeysReleaseGoesToWhatTookItsPress) { AKeysReleaseGoesToWhatTookItsPress(); }
TEST_F(SceneInputWindow, APressThatShowsAWindowEndsAtItsRealRelease) { APressThatShowsAWindowEndsAtItsRealRelease(); }
TEST_F(SceneInputWindow, TheKeyboardComesBackWhenAModalWindowCloses) { TheKeyboardComesBackWhenAModalWindowCloses(); }
TEST_F(SceneInputWindow, ARightClickDuringADragNeitherDropsNorEndsIt) { ARightClickDuringADragNeitherDropsNorEndsIt(); }
TEST_F(SceneInputWindow, ThePointerLeavingAndComingStraightBackOverANode)
{
    ThePointerLeavingAndComingStraightBackOverANode();
}
TEST_F(FramedSceneInputWindow, AKeysReleaseGoesToWhatTookItsPress) { AKeysReleaseGoesToWhatTookItsPress(); }
TEST_F(FramedSceneInputWindow, APressThatShowsAWindowEndsAtItsRealRelease)
{
    APressThatShowsAWindowEndsAtItsRealRelease();
}
TEST_F(FramedSceneInputWindow, TheKeyboardComesBackWhenAModalWindowCloses)
{
    TheKeyboardComesBackWhenAModalWindowCloses();
}
TEST_F(FramedSceneInputWindow, ARightClickDuringADragNeitherDropsNorEndsIt)
{
    ARightClickDuringADragNeitherDropsNorEndsIt();
}
TEST_F(FramedSceneInputWindow, ThePointerLeavingAndComingStraightBackOverANode)
{
    ThePointerLeavingAndComingStraightBackOverANode();
}

TEST_F(SceneInputWindow, AHeldKeyActivatesEachKindOfControlAsOftenAsItShould)
{
    AHeldKeyActivatesEachKindOfControlAsOftenAsItShould();
}
TEST_F(FramedSceneInputWindow, AHeldKeyActivatesEachKindOfControlAsOftenAsItShould)
{
    AHeldKeyActivatesEachKindOfControlAsOftenAsItShould();
}
TEST_F(SceneInputWindow, ASpacePressThatEndedStaysEndedUntilTheKeyGoesUp)
{
    ASpacePressThatEndedStaysEndedUntilTheKeyGoesUp();
}
TEST_F(FramedSceneInputWindow, ASpacePressThatEndedStaysEndedUntilTheKeyGoesUp)
{
    ASpacePressThatEndedStaysEndedUntilTheKeyGoesUp();
}
TEST_F(SceneInputWindow, AKeyReleasedWhereTheWindowCouldNotSeeItIsPressedAnewAfter)
{
    AKeyReleasedWhereTheWindowCouldNotSeeItIsPressedAnewAfter();
}
TEST_F(FramedSceneInputWindow, AKeyReleasedWhereTheWindowCouldNotSeeItIsPressedAnewAfter)
{
    AKeyReleasedWhereTheWindowCouldNotSeeItIsPressedAnewAfter();
}
TEST_F(SceneInputWindow, AWalkOfKeysThroughKeyboardGrabsEndsEveryPressOnce)
{
    AWalkOfKeysThroughKeyboardGrabsEndsEveryPressOnce();
}
TEST_F(FramedSceneInputWindow, AWalkOfKeysThroughKeyboardGrabsEndsEveryPressOnce)
{
    AWalkOfKeysThroughKeyboardGrabsEndsEveryPressOnce();
}
TEST_F(SceneInputWindow, AClickCarriesTheModifiersHeldAndGivesItsFormTheKeyboard)
{
    AClickCarriesTheModifiersHeldAndGivesItsFormTheKeyboard();
}
TEST_F(FramedSceneInputWindow, AClickCarriesTheModifiersHeldAndGivesItsFormTheKeyboard)
{
    AClickCarriesTheModifiersHeldAndGivesItsFormTheKeyboard();
}
TEST_F(SceneInputWindow, ADoubleClickIsTimedAsTheServerTimedItsPresses)
{
    ADoubleClickIsTimedAsTheServerTimedItsPresses();
}
TEST_F(FramedSceneInputWindow, ADoubleClickIsTimedAsTheServerTimedItsPresses)
{
    ADoubleClickIsTimedAsTheServerTimedItsPresses();
}
TEST_F(SceneInputWindow, KeysComeByTheServersKeyboardLayout) { KeysComeByTheServersKeyboardLayout(); }
TEST_F(SceneInputWindow, ShortcutsComeByEveryGroupOfTheServersLayouts)
{
    ShortcutsComeByEveryGroupOfTheServersLayouts();
}
TEST_F(FramedSceneInputWindow, ShortcutsComeByEveryGroupOfTheServersLayouts)
{
    ShortcutsComeByEveryGroupOfTheServersLayouts();
}
TEST_F(SceneInputWindow, InputWaitingInBulkKeepsEachEventsOwnState) { InputWaitingInBulkKeepsEachEventsOwnState(); }
TEST_F(FramedSceneInputWindow, KeysComeByTheServersKeyboardLayout) { KeysComeByTheServersKeyboardLayout(); }

} // namespace
} // namespace korvane
