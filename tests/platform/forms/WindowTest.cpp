// A form in a real window (under Xvfb when there is no display of one's own):
// its client size, what it presents and clicks from the window system.
// Skipped, not failed, when no X server can be had.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <cmath>
#include <future>
#include <string>
#include <vector>
#include <thread>

#include <unistd.h>

#include "FormsTestSupport.h"
#include "HeadlessApplication.h"
#include "Platform.EGL.h"
#include "Platform.StdCtrls.h"
#include "Platform.WindowHints.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"
#include "WindowManager.h"
#include "WindowTestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// A bitmap the GL context renders: a green frame buffer read back.
void RenderGreen(TBitmap& ABitmap, int AWidth, int AHeight)
{
    GLuint fbo = 0, rb = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, AWidth, AHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, AWidth, AHeight);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ABitmap.SetSize(AWidth, AHeight);
    TBitmapData d;
    if (ABitmap.Map(TMapAccess::Write, d)) {
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, AWidth, AHeight, GL_BGRA, GL_UNSIGNED_BYTE, d.Data);
        ABitmap.Unmap(d);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &rb);
    glDeleteFramebuffers(1, &fbo);
}

TEST(Window, AFormShowsInAWindowPresentsGLAndTakesClicks)
{
    RegisterFormsTestClasses();
    if (const std::string why = OpenTestDisplay(); !why.empty()) GTEST_SKIP() << why;

    auto* f = Application().CreateForm<TTestPanelForm>();
    // Closing hides the form: the application frees it, so that the next
    // test (in any order) can make its own.
    TScopeGuard freeForms([] { Application().DestroyComponents(); });
    test::Owned<TBitmap> green(new TBitmap());
    f->Find<TControl>("Area")->OnPaint = [&](TControl*, TControlPainter& P, const TRectF& R) {
        if (green->IsEmpty()) RenderGreen(*green, int(R.Width()), int(R.Height()));
        P.DrawBitmap(R, *green);
    };
    if (RunCommand("command -v xwininfo").empty()) GTEST_SKIP() << "xwininfo is not there";
    if (RunCommand("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not there";
    f->Show();
    ASSERT_NE(f->Window(), nullptr);
    const unsigned long id = f->Window()->NativeId();
    // A click sent before the server maps the window would land on the root.
    ASSERT_TRUE(ServeUntil([&] { return WindowViewable(id); })) << "the window is never mapped";
    f->PaintNow();

    const std::string info = RunCommand("xwininfo -id " + std::to_string(id));
    EXPECT_EQ(NumberAfter(info, "Width: "), 1024) << info;
    EXPECT_EQ(NumberAfter(info, "Height: "), 640) << info;

    test::Owned<TBitmap> shot(new TBitmap());
    f->Window()->Screenshot(*shot);
    ASSERT_EQ(shot->Width(), 1024);
    TBitmapData d;
    ASSERT_TRUE(shot->Map(TMapAccess::Read, d));
    EXPECT_EQ(d.GetPixel(2, 80).Value, 0xFF2B2B2Bu);  // the panel
    EXPECT_EQ(d.GetPixel(700, 300).Value, 0xFF00FF00u); // the GL-rendered area
    shot->Unmap(d);

    // A click from the window system on the button.
    std::atomic<bool> done{false};
    std::thread clicker([&] {
        RunCommand("xdotool mousemove --window " + std::to_string(id) + " 160 620 click 1 2>&1");
        done = true;
    });
    ServeUntil([&] { return done && f->Clicks > 0; });
    clicker.join();
    EXPECT_EQ(f->Clicks, 1);
    f->Close();
    EXPECT_EQ(f->Window(), nullptr);
}

// A "Quit" button: its OnClick, run from the window system's click, frees the
// form and with it the window the click came through. The loop goes on
// serving, and the window is gone from the server.
TEST(Window, AClickFromTheWindowSystemMayFreeTheButtonsForm)
{
    RegisterFormsTestClasses();
    if (const std::string why = OpenTestDisplay(); !why.empty()) GTEST_SKIP() << why;
    if (RunCommand("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not there";
    auto* f = Application().CreateForm<TTestPanelForm>();
    TScopeGuard freeForms([] { Application().DestroyComponents(); });
    bool freed = false;
    f->Find<TButton>("Button1")->OnClick = [&](TObject*) {
        f->Free();
        freed = true;
    };
    f->Show();
    ASSERT_NE(f->Window(), nullptr);
    const unsigned long id = f->Window()->NativeId();
    ASSERT_TRUE(ServeUntil([&] { return WindowViewable(id); })) << "the window is never mapped";
    std::atomic<bool> done{false};
    std::thread clicker([&] {
        RunCommand("xdotool mousemove --window " + std::to_string(id) + " 160 620 click 1 2>&1");
        done = true;
    });
    ServeUntil([&] { return done && freed; });
    clicker.join();
    ASSERT_TRUE(freed);
    EXPECT_EQ(Application().ComponentCount(), 0);
    bool served = false;
    PostFromThread([&] { served = true; });
    EXPECT_TRUE(ServeUntil([&] { return served; }));
    EXPECT_FALSE(WindowViewable(id));
}

// A secondary window that frees itself when closed (its OnClose) or that a
// resize's OnResize frees: the close button's request and the window
// manager's resize come from the window system; the form goes when the
// event returns, the loop goes on, and the window is gone from the server.
TEST(Window, TheCloseButtonOrAResizeFromTheWindowSystemMayFreeTheForm)
{
    RegisterFormsTestClasses();
    if (const std::string why = OpenTestDisplay(); !why.empty()) GTEST_SKIP() << why;
    if (RunCommand("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not there";
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "the close button" : "a resize");
        auto* main = Application().CreateForm<TTestPanelForm>();
        TScopeGuard freeForms([] { Application().DestroyComponents(); });
        main->Show();
        auto* f = Application().CreateForm<TForm>();
        f->SetClientWidth(320);
        f->SetClientHeight(240);
        bool freed = false, again = false;
        const auto free = [&](TObject* ASender) {
            again = again || freed || ASender->Freeing();
            if (freed) return;
            freed = true;
            f->Free();
            // The form stays until the event returns: its own parts still answer.
            EXPECT_TRUE(f->Freeing());
            EXPECT_GT(f->ClientWidth(), 0);
        };
        if (close) f->OnClose = free;
        else
            f->OnResize = free;
        f->Show();
        ASSERT_NE(f->Window(), nullptr);
        const unsigned long id = f->Window()->NativeId();
        ASSERT_TRUE(ServeUntil([&] { return WindowViewable(id); })) << "the window is never mapped";
        std::atomic<bool> done{false};
        std::thread user([&] {
            if (close) SendDeleteWindow(id);
            else
                RunCommand("xdotool windowsize " + std::to_string(id) + " 500 400 2>&1");
            done = true;
        });
        ServeUntil([&] { return done && freed; });
        user.join();
        ASSERT_TRUE(freed);
        EXPECT_FALSE(again) << "a handler of the freed form ran";
        EXPECT_EQ(Application().ComponentCount(), 1);
        bool served = false;
        PostFromThread([&] { served = true; });
        EXPECT_TRUE(ServeUntil([&] { return served; }));
        EXPECT_TRUE(ServeUntil([&] { return !WindowViewable(id); }));
        EXPECT_TRUE(main->Showing());
    }
}

// An X error ends the program with status 1 and a message saying what it
// was, whichever branch of the error handler hears it: the window of a form
// destroyed by another client during a modal loop (the form freed
// afterwards), or any other error (a pixmap that is none freed). Each runs
// in a process of its own.
TEST(Window, AnXErrorEndsTheProgramWithItsMessage)
{
    RegisterFormsTestClasses();
    if (const std::string why = OpenTestDisplay(); !why.empty()) GTEST_SKIP() << why;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct TCase {
        const char* Name;
        std::function<void(TForm&)> InTheLoop;
        const char* Message;
    };
    const TCase cases[] = {
        {"the window destroyed by another client",
         [](TForm& AForm) {
             if (!DestroyWindowAsAnotherClient(AForm.Window()->NativeId())) _exit(3);
             AForm.Free();
         },
         ": the window was destroyed\n"},
        {"another error",
         [](TForm&) { FreeNoPixmap(0x3fffff); },
         ": X error: BadPixmap \\(invalid Pixmap parameter\\) \\(request 54, resource 0x3fffff\\)\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto scenario = [&c] {
            auto* f = Application().CreateForm<TForm>();
            f->SetClientWidth(320);
            f->SetClientHeight(240);
            PostFromThread([&c, f] { c.InTheLoop(*f); });
            f->ShowModal();
            // Not ended: the form's free after its loop, then the loop's
            // next calls, reach the server.
            Application().DestroyComponents();
            for (int i = 0; i < 10; ++i) Application().ProcessMessages();
            _exit(0);
        };
        EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(1), c.Message);
    }
}

// Keys, characters and the wheel from the window system: a user types a path,
// moves through a list, turns the wheel over a combo box and answers with
// Enter, then Escape.
TEST(Window, KeysCharactersAndTheWheelReachTheFocusedControls)
{
    if (const std::string why = OpenTestDisplay({"xdotool"}); !why.empty()) GTEST_SKIP() << why;

    auto* f = new TForm(&Application());
    TScopeGuard free([f] { f->Free(); });
    f->SetBounds(0, 0, 400, 300);
    const auto add = [&](auto* c, TAlignLayout AAlign, float AHeight) {
        c->SetParentComponent(f);
        c->SetHeight(AHeight);
        c->SetAlign(AAlign);
        return c;
    };
    auto* edit = add(new TEdit(f), TAlignLayout::Top, 28);
    auto* list = add(new TListBox(f), TAlignLayout::Top, 104);
    list->SetItems({"walk.dae", "run.dae", "jump.dae"});
    auto* combo = add(new TComboBox(f), TAlignLayout::Top, 28);
    combo->SetItems({"No Caching", "All Attributes", "VertexPosition Only"});
    combo->SetItemIndex(0);
    auto* ok = add(new TButton(f), TAlignLayout::Bottom, 28);
    ok->Default = true;
    ok->ModalResult = mrOk;
    auto* cancel = add(new TButton(f), TAlignLayout::Bottom, 28);
    cancel->Cancel = true;
    cancel->ModalResult = mrCancel;

    // The user's keys come from another thread once the window has the focus.
    const auto answer = [&](std::function<std::string(unsigned long)> ACommands) {
        std::thread user;
        std::atomic<bool> focused{false};
        // Queued from another thread: it runs inside the modal loop.
        PostFromThread([&] {
            const unsigned long id = f->Window()->NativeId();
            focused = ServeUntil([&] {
                return WindowViewable(id) && RunCommand("xdotool getwindowfocus").find(std::to_string(id)) == 0;
            });
            if (!focused) {
                f->SetModalResult(mrNone - 1);
                return;
            }
            user = std::thread([cmd = ACommands(id)] { RunCommand(cmd); });
        });
        const TModalResult r = f->ShowModal();
        if (user.joinable()) user.join();
        EXPECT_TRUE(focused) << "the window never had the focus";
        return r;
    };
    const TRectF c = combo->AbsoluteRect();
    const TModalResult okResult = answer([&](unsigned long AId) {
        return "xdotool type --delay 15 '/tmp/models' && xdotool key Tab Down Down && xdotool mousemove --window " +
               std::to_string(AId) + " " + std::to_string(int(c.Left + 20)) + " " + std::to_string(int(c.Top + 10)) +
               " click 5 && xdotool key Return";
    });
    EXPECT_EQ(okResult, mrOk);
    EXPECT_EQ(edit->Text(), "/tmp/models");
    EXPECT_EQ(list->ItemIndex(), 1);
    EXPECT_EQ(combo->ItemIndex(), 1) << "a notch of the wheel towards the user";

    const TModalResult cancelResult = answer([](unsigned long) { return "xdotool key BackSpace Escape"; });
    EXPECT_EQ(cancelResult, mrCancel);
}

// Where a form asks its window to open: on a window manager's screen
// centred on the work area with its frame, on a bare X server centred on the
// screen. The size limits of a resizable window must not cost it the place.
TEST(Window, EveryBorderStyleOpensCentredWithOrWithoutAMinimumSize)
{
    if (const std::string why = OpenTestDisplay({"xwininfo", "xprop"}); !why.empty()) GTEST_SKIP() << why;
    using S = TFormBorderStyle;
    struct Case {
        S Style;
        int MinWidth, MinHeight;
    };
    const std::vector<Case> cases = {{S::Sizeable, 0, 0},    {S::Sizeable, 300, 200}, {S::SizeToolWin, 0, 0},
                                     {S::SizeToolWin, 320, 0}, {S::Single, 0, 0},       {S::Dialog, 200, 100}};
    const bool managed = WindowManagerRunning();
    std::vector<long> area = WorkArea();
    if (!managed) {
        const std::string root = RunCommand("xwininfo -root");
        area = {0, 0, NumberAfter(root, "Width: "), NumberAfter(root, "Height: ")};
    }
    ASSERT_EQ(area.size(), 4u);
    for (const Case& c : cases) {
        const std::string name = GetEnumName(c.Style) + " min " + std::to_string(c.MinWidth) + "x" +
                                 std::to_string(c.MinHeight);
        auto* f = new TForm(&Application());
        TScopeGuard free([f] { f->Free(); });
        f->SetCaption(name);
        f->SetBounds(0, 0, 500, 300);
        f->BorderStyle = c.Style;
        f->Position = TFormPosition::ScreenCenter;
        f->SetMinClientWidth(c.MinWidth);
        f->SetMinClientHeight(c.MinHeight);
        f->Show();
        ASSERT_NE(f->Window(), nullptr);
        const unsigned long id = f->Window()->NativeId();
        if (managed) {
            ASSERT_TRUE(WaitUntilFramedAndActive(*f)) << name;
        } else {
            ASSERT_TRUE(ServeUntil([&] { return WindowViewable(id); })) << name;
        }
        // The window manager places a window where its program says only
        // when its size hints say the program chose the place.
        const std::string normal = XProperty(id, "WM_NORMAL_HINTS");
        EXPECT_NE(normal.find("program specified location"), std::string::npos) << name << "\n" << normal;
        // GLFW asks for a minimum only when both sides have one; a fixed
        // window's is its size.
        const bool resizable = c.Style == S::Sizeable || c.Style == S::SizeToolWin;
        if (resizable && c.MinWidth > 0 && c.MinHeight > 0) {
            EXPECT_EQ(NumberAfter(normal, "program specified minimum size: "), c.MinWidth) << name << "\n" << normal;
        }
        const TWindowPlace p = PlaceOf(id);
        const int frameW = p.Width + p.FrameLeft + p.FrameRight, frameH = p.Height + p.FrameTop + p.FrameBottom;
        EXPECT_EQ(p.Width, 500) << name;
        EXPECT_EQ(p.Height, 300) << name;
        EXPECT_NEAR(p.X - p.FrameLeft + frameW / 2.0, area[0] + area[2] / 2.0, 1.0) << name;
        EXPECT_NEAR(p.Y - p.FrameTop + frameH / 2.0, area[1] + area[3] / 2.0, 1.0) << name;
    }
}

// A window manager that announces the frame request but does not answer it
// (one still starting, or one that never does): the window opens without
// waiting for it, centred as a window without a frame, asks once, and is
// centred again with its frame if the frame comes later.
TEST(Window, AFrameAWindowManagerDoesNotTellInTimeIsAskedOnceAndPlacesTheWindowWhenItComes)
{
    if (const std::string why = OpenTestDisplay({"xwininfo"}); !why.empty()) GTEST_SKIP() << why;
    if (WindowManagerRunning()) GTEST_SKIP() << "a window manager runs: a stand-in would answer beside it";
    const std::string root = RunCommand("xwininfo -root");
    const int screenW = NumberAfter(root, "Width: "), screenH = NumberAfter(root, "Height: ");
    // A title bar far taller than the bottom edge: placed without its frame
    // the window sits 8 pixels low.
    const int frame[4] = {3, 4, 21, 5};
    const auto centredWith = [&](unsigned long AId, const int(&AFrame)[4]) {
        const TWindowPlace p = PlaceOf(AId);
        return std::abs(p.X - AFrame[0] + (p.Width + AFrame[0] + AFrame[1]) / 2.0 - screenW / 2.0) <= 1.0 &&
               std::abs(p.Y - AFrame[2] + (p.Height + AFrame[2] + AFrame[3]) / 2.0 - screenH / 2.0) <= 1.0;
    };
    for (const bool answersLate : {false, true}) {
        SCOPED_TRACE(answersLate ? "answers late" : "never answers");
        TFrameRequestStandIn manager(frame, std::numeric_limits<int>::max());
        ASSERT_EQ(manager.Problem(), "");
        std::vector<unsigned long> ids;
        // Two windows: each asks for its own frame, once.
        for (int i = 0; i < 2; ++i) {
            auto* f = new TForm(&Application());
            f->SetCaption("framed late");
            f->SetBounds(0, 0, 400, 200);
            f->BorderStyle = TFormBorderStyle::Single;
            f->Position = TFormPosition::ScreenCenter;
            f->Show();
            ASSERT_NE(f->Window(), nullptr);
            ids.push_back(f->Window()->NativeId());
        }
        TScopeGuard free([] { Application().DestroyComponents(); });
        for (unsigned long id : ids) {
            ASSERT_TRUE(ServeUntil([&] { return WindowViewable(id); }));
            // No window manager moves it: it is where the program put it.
            const int none[4] = {0, 0, 0, 0};
            EXPECT_TRUE(centredWith(id, none)) << "x " << PlaceOf(id).X << " y " << PlaceOf(id).Y;
        }
        if (answersLate) {
            manager.AnswerDropped();
            for (unsigned long id : ids)
                EXPECT_TRUE(ServeUntil([&] { return centredWith(id, frame); }))
                    << "x " << PlaceOf(id).X << " y " << PlaceOf(id).Y;
        }
        EXPECT_EQ(manager.Requests(), 2) << "one request a window";
    }
}

// A user clicks a form below a modal one, then answers the modal one: the
// click reaches nothing. The window system hands the two clicks over in the
// order they came, so the answer proves the first click was handled.
TEST(Window, AClickOnAFormBelowAModalOneDoesNothing)
{
    if (const std::string why = OpenTestDisplay({"xdotool", "xwininfo", "xprop"}); !why.empty()) GTEST_SKIP() << why;
    Application().Reset();
    auto* below = Application().CreateForm<TForm>();
    TScopeGuard free([] {
        Application().DestroyComponents();
        Application().Reset();
    });
    below->SetCaption("below");
    below->SetBounds(0, 0, 700, 500);
    auto* button = new TButton(below);
    button->SetParentComponent(below);
    button->SetBounds(10, 10, 120, 40);
    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    below->Show();
    const unsigned long belowId = below->Window()->NativeId();
    ASSERT_TRUE(ServeUntil([&] { return WindowViewable(belowId); }));

    auto* modal = new TForm(&Application());
    modal->SetCaption("modal");
    modal->SetBounds(0, 0, 300, 120);
    modal->BorderStyle = TFormBorderStyle::Dialog;
    modal->Position = TFormPosition::ScreenCenter;
    auto* ok = new TButton(modal);
    ok->SetParentComponent(modal);
    ok->SetAlign(TAlignLayout::Client);
    ok->ModalResult = mrOk;

    std::promise<void> ended;
    std::future<void> endedFuture = ended.get_future();
    std::thread user;
    unsigned long transientFor = 0;
    PostFromThread([&] {
        const unsigned long id = modal->Window()->NativeId();
        if (!ServeUntil([&] { return WindowViewable(id); })) {
            ADD_FAILURE() << "the modal window is never mapped";
            modal->SetModalResult(mrCancel);
            return;
        }
        // "WM_TRANSIENT_FOR(WINDOW): window id # 0x1a00007"
        const std::string owner = XProperty(id, "WM_TRANSIENT_FOR");
        if (const size_t at = owner.find("# "); at != std::string::npos)
            transientFor = std::strtoul(owner.c_str() + at + 2, nullptr, 16);
        user = std::thread([&endedFuture, belowId, id] {
            RunCommand("xdotool mousemove --window " + std::to_string(belowId) + " 70 30 click 1");
            RunCommand("xdotool mousemove --window " + std::to_string(id) + " 150 60 click 1");
            // A modal window that never gets its click is answered here.
            if (endedFuture.wait_for(FailingWaitLimit) != std::future_status::ready)
                TThread::Queue([] {
                    if (TForm* m = Application().ModalForm()) m->SetModalResult(mrNone - 1);
                });
        });
    });
    const TModalResult r = modal->ShowModal();
    ended.set_value();
    if (user.joinable()) user.join();
    EXPECT_EQ(r, mrOk) << "the modal window's own button answers it";
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(transientFor, belowId) << "the modal window stands above the main form";
    // The modal window gone, the form below takes clicks again.
    below->ClickAt(70, 30);
    EXPECT_EQ(clicks, 1);
}

} // namespace

namespace {

TEST(WindowHints, EachBorderStyleAndItsIconsAskTheWindowManagerForTheirFrame)
{
    using S = TFormBorderStyle;
    const TBorderIcons all{biSystemMenu, biMinimize, biMaximize}, none;
    const unsigned long move = MwmFuncMove, resize = MwmFuncResize, close = MwmFuncClose, min = MwmFuncMinimize,
                        max = MwmFuncMaximize;
    const unsigned long border = MwmDecorBorder | MwmDecorTitle, handle = MwmDecorResizeH, menu = MwmDecorMenu,
                        minBox = MwmDecorMinimize, maxBox = MwmDecorMaximize;
    struct Case {
        S Style;
        TBorderIcons Icons;
        std::string Type;
        bool Resizable, Decorated;
        unsigned long Functions, Decorations;
    };
    const std::string normal = "_NET_WM_WINDOW_TYPE_NORMAL", dialog = "_NET_WM_WINDOW_TYPE_DIALOG",
                      utility = "_NET_WM_WINDOW_TYPE_UTILITY";
    const std::vector<Case> cases = {
             {S::Sizeable, all, normal, true, true, move | resize | close | min | max,
              border | handle | menu | minBox | maxBox},
             {S::Single, all, normal, false, true, move | close | min, border | menu | minBox},
             // A fixed window that cannot be minimised is a dialog.
             {S::Single, none, dialog, false, true, move, border},
             {S::Single, TBorderIcons{biSystemMenu}, dialog, false, true, move | close, border | menu},
             {S::Dialog, all, dialog, false, true, move | close, border | menu},
             // A tool window's frame has its close box alone.
             {S::SizeToolWin, all, utility, true, true, move | resize | close, border | handle | menu},
             {S::ToolWindow, all, utility, false, true, move | close, border | menu},
             {S::None, all, normal, false, false, move | close | min, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const TWindowHints h = WindowHintsFor(c.Style, c.Icons);
        const std::string name = GetEnumName(c.Style) + " (case " + std::to_string(i) + ")";
        EXPECT_EQ(h.WindowType, c.Type) << name;
        EXPECT_EQ(h.Resizable, c.Resizable) << name;
        EXPECT_EQ(h.Decorated, c.Decorated) << name;
        EXPECT_EQ(h.MotifFunctions, c.Functions) << name;
        EXPECT_EQ(h.MotifDecorations, c.Decorations) << name;
    }
}

} // namespace
