// The load-options dialog in a real window framed by a window manager (under
// Xvfb when there is no display of one's own): its frame and place, closing
// it from the window manager, and adding an animation through the open-file
// dialog with the keys, as a user would with xdotool. Skipped, not failed,
// when no X server or window manager can be had.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "HeadlessApplication.h"
#include "Korvane.DefTypes.LoadOptionsForm.h"
#include "Platform.Dialogs.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"
#include "WindowManager.h"

using namespace korvane;
using namespace korvane::test;

namespace {

class LoadOptionsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SharedWindowManager().Problem().empty()) GTEST_SKIP() << SharedWindowManager().Problem();
        if (const std::string why = OpenTestDisplay({"xwininfo", "xprop", "xdotool"}); !why.empty())
            GTEST_SKIP() << why;
        Application().Reset();
    }
    void TearDown() override
    {
        TLoadOptionsForm::SetSelectFilesProc(nullptr);
        Application().DestroyComponents();
        Application().Reset();
        Application().SetHeadless(true);
        Application().Initialize();
    }
    // Runs AProc on the dialog from inside Execute's modal loop, once its
    // window is framed and in front.
    static TKorvaneLoadOptions ExecuteAnswering(const TKorvaneLoadOptions& AOpts,
                                                std::function<void(TLoadOptionsForm*)> AProc)
    {
        PostFromThread([AProc] {
            auto* f = dynamic_cast<TLoadOptionsForm*>(Application().ModalForm());
            ASSERT_NE(f, nullptr);
            if (!WaitUntilFramedAndActive(*f)) {
                ADD_FAILURE() << "the dialog is never framed and active";
                f->Close();
                return;
            }
            AProc(f);
        });
        return TLoadOptionsForm::Execute(AOpts);
    }
};

TKorvaneLoadOptions Incoming()
{
    TKorvaneLoadOptions o = TKorvaneLoadOptions::Create("models/ship.kvr", nullptr, nullptr);
    o.TextureLimits = TPoint(512, 512);
    o.ImportAnimations = true;
    return o;
}

TEST_F(LoadOptionsWindow, TheDialogIsAFixedDialogFittedIntoTheWorkAreaAndCentred)
{
    bool checked = false;
    ExecuteAnswering(Incoming(), [&](TLoadOptionsForm* f) {
        // 860 pixels do not fit under a title bar on an 800-pixel screen: the
        // window fills the work area's height, the controls follow.
        const std::vector<long> area = WorkArea();
        ASSERT_EQ(area.size(), 4u);
        ExpectWindow(*f, {"_NET_WM_WINDOW_TYPE_DIALOG", false, 640, area[3] >= 900 ? 860 : 0});
        const TRectF ok = f->OKButton()->AbsoluteRect();
        EXPECT_LE(ok.Bottom, float(f->ClientHeight())) << "the OK button is on the screen";
        EXPECT_GT(ok.Top, f->AddAnimBtn()->AbsoluteRect().Bottom);
        checked = true;
        f->Close();
    });
    EXPECT_TRUE(checked);
}

TEST_F(LoadOptionsWindow, ClosingItFromTheWindowManagerAppliesTheControls)
{
    const TKorvaneLoadOptions out = ExecuteAnswering(Incoming(), [](TLoadOptionsForm* f) {
        f->TextureLimits()->SetItemIndex(5);
        f->ImportCameras()->SetIsChecked(false);
        f->Caching()->SetItemIndex(2);
        // The window manager's own close key on the active window (openbox's Alt+F4).
        RunCommand("xdotool key alt+F4");
    });
    EXPECT_EQ(out.TextureLimits, TPoint(2048, 2048));
    EXPECT_FALSE(out.ImportCameras);
    EXPECT_EQ(out.Caching, TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition});
}

// Runs xdotool from its own thread while the main thread serves the dialogs.
class Driver {
public:
    // Polls until the active window's name is AName (bounded).
    bool WaitForActive(const std::string& AName)
    {
        const auto until = std::chrono::steady_clock::now() + FailingWaitLimit;
        while (std::chrono::steady_clock::now() < until) {
            std::string name = RunCommand("xdotool getactivewindow getwindowname 2>/dev/null");
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
            if (name == AName) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Fail("never active: " + AName);
        return false;
    }
    void Fail(const std::string& AWhy)
    {
        {
            std::lock_guard lock(FLock);
            FFailures += AWhy + "\n";
        }
        // The main thread must not wait for a user who is not coming.
        TThread::Queue([] {
            for (int i = 0; i < Application().ComponentCount(); ++i)
                if (auto* f = dynamic_cast<TForm*>(Application().Components(i)); f && f->Modal())
                    f->SetModalResult(mrCancel);
        });
    }
    std::string Failures()
    {
        std::lock_guard lock(FLock);
        return FFailures;
    }

private:
    std::mutex FLock;
    std::string FFailures;
};

TEST_F(LoadOptionsWindow, AddAnimationPicksAFileWithTheKeysInTheOpenFileDialog)
{
    TempFolder folder;
    std::filesystem::create_directory(folder.Path("clips"));
    std::ofstream(folder.Path("clips/walk.dae")) << "x";
    std::ofstream(folder.Path("clips/notes.txt")) << "x";
    // The open-file dialog starts in the current folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Folder());
    TScopeGuard back([&] { std::filesystem::current_path(previous); });

    Driver driver;
    std::thread user;
    const TKorvaneLoadOptions out = ExecuteAnswering(Incoming(), [&](TLoadOptionsForm* f) {
        const TRectF add = f->AddAnimBtn()->AbsoluteRect();
        const std::string click = "xdotool mousemove --window " + std::to_string(f->Window()->NativeId()) + " " +
                                  std::to_string(int(add.Left + add.Width() / 2)) + " " +
                                  std::to_string(int(add.Top + add.Height() / 2)) + " click 1";
        user = std::thread([&driver, click] {
            RunCommand(click);
            if (!driver.WaitForActive(TLoadOptionsForm::SelectAnimationTitle)) return;
            // The list has the focus: "../", "clips/" - into clips, where
            // "../", "walk.dae" (the text file is filtered out); Enter takes it.
            RunCommand("xdotool key Down Down Return");
            if (!driver.WaitForActive("Select an animation file ...")) return;
            RunCommand("xdotool key Down Down Return");
            if (!driver.WaitForActive("Load Options ...")) return;
            // "Add Animation" has the focus, and would take Enter itself: Tab
            // on past "Remove Animation" to OK.
            RunCommand("xdotool key Tab Tab Return");
        });
    });
    if (user.joinable()) user.join();
    EXPECT_EQ(driver.Failures(), "");
    const std::string walk = std::filesystem::weakly_canonical(folder.Path("clips/walk.dae")).string();
    EXPECT_EQ(out.AdditionalAnimations, std::vector<std::string>{walk});
    EXPECT_EQ(out.TextureLimits, TPoint(0, 0));
}

// A click on "Add Animation" while its open-file dialog is up: the dialog
// stands above the options and keeps the input, and no second one opens.
TEST_F(LoadOptionsWindow, TheOpenFileDialogKeepsTheOptionsFromOpeningAnother)
{
    Driver driver;
    std::thread user;
    struct Seen {
        unsigned long Options = 0, Dialog = 0, TransientFor = 0;
    };
    auto seen = std::make_shared<Seen>();
    const TKorvaneLoadOptions out = ExecuteAnswering(Incoming(), [&](TLoadOptionsForm* f) {
        const auto at = [](unsigned long AId, const TRectF& ARect) {
            return "xdotool mousemove --window " + std::to_string(AId) + " " +
                   std::to_string(int(ARect.Left + ARect.Width() / 2)) + " " +
                   std::to_string(int(ARect.Top + ARect.Height() / 2)) + " click 1";
        };
        seen->Options = f->Window()->NativeId();
        const std::string clickAdd = at(seen->Options, f->AddAnimBtn()->AbsoluteRect());
        const std::string clickOK = at(seen->Options, f->OKButton()->AbsoluteRect());
        user = std::thread([&driver, seen, clickAdd, clickOK, at] {
            RunCommand(clickAdd);
            if (!driver.WaitForActive(TLoadOptionsForm::SelectAnimationTitle)) return;
            // Where the dialog's Cancel button is, asked on the main thread.
            std::promise<std::string> cancel;
            TThread::Queue([&cancel, seen, at] {
                std::string click;
                for (int i = 0; i < Application().ComponentCount(); ++i)
                    if (auto* d = dynamic_cast<TOpenDialogForm*>(Application().Components(i)); d && d->Window()) {
                        seen->Dialog = d->Window()->NativeId();
                        const std::string owner = XProperty(seen->Dialog, "WM_TRANSIENT_FOR");
                        if (const size_t p = owner.find("# "); p != std::string::npos)
                            seen->TransientFor = std::strtoul(owner.c_str() + p + 2, nullptr, 16);
                        click = at(seen->Dialog, d->CancelButton()->AbsoluteRect());
                    }
                cancel.set_value(click);
            });
            const std::string clickCancel = cancel.get_future().get();
            if (clickCancel.empty()) return driver.Fail("no open-file dialog");
            // Again on "Add Animation", then Cancel: the one dialog goes, and
            // the options are active again.
            RunCommand(clickAdd);
            RunCommand(clickCancel);
            if (!driver.WaitForActive("Load Options ...")) return;
            RunCommand(clickOK);
        });
    });
    if (user.joinable()) user.join();
    EXPECT_EQ(driver.Failures(), "");
    EXPECT_EQ(seen->TransientFor, seen->Options) << "the dialog stands above the options";
    EXPECT_TRUE(out.AdditionalAnimations.empty());
    // Every dialog went with its Execute.
    EXPECT_EQ(Application().ComponentCount(), 0);
}

} // namespace
