// The log window and the progress window in real windows (under Xvfb when
// there is no display of one's own): what their screenshots show. Skipped,
// not failed, when no X server can be had.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "ClockDriver.h"
#include "Korvane.Utils.Dialogs.h"
#include "Platform.EGL.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"
#include "WindowTestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

class DialogsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
        auto& device = platform::EGLDevice::Instance();
        if (device.HasContext() && !device.UsesX11Display())
            GTEST_SKIP() << "this process already made its GL context without a display";
        if (RunCommand("command -v xwininfo").empty()) GTEST_SKIP() << "xwininfo is not there";
        Application().SetHeadless(false);
        Application().Initialize();
        if (Application().Headless()) GTEST_SKIP() << "no display could be opened";
        Application().Reset();
    }
    void TearDown() override
    {
        Application().DestroyComponents();
        Application().Reset();
        Application().SetHeadless(true);
        Application().Initialize();
    }
    // Waits until the window is on the screen, paints it and reads it back.
    static void Shoot(TForm* AForm, TBitmap& AShot)
    {
        ASSERT_NE(AForm->Window(), nullptr);
        const unsigned long id = AForm->Window()->NativeId();
        ASSERT_TRUE(ServeUntil([&] { return WindowViewable(id); })) << "the window is never mapped";
        AForm->PaintNow();
        AForm->Window()->Screenshot(AShot);
        ASSERT_EQ(AShot.Width(), AForm->ClientWidth());
        ASSERT_EQ(AShot.Height(), AForm->ClientHeight());
    }
    // Pixels in the rectangle that are near white (text on the dark controls).
    static int TextPixels(TBitmap& AShot, int ALeft, int ATop, int ARight, int ABottom)
    {
        TBitmapData d;
        if (!AShot.Map(TMapAccess::Read, d)) return -1;
        int n = 0;
        for (int y = ATop; y < ABottom; ++y)
            for (int x = ALeft; x < ARight; ++x) {
                const uint32_t v = d.GetPixel(x, y).Value;
                n += ((v >> 16) & 0xFF) > 0xB0 && ((v >> 8) & 0xFF) > 0xB0 && (v & 0xFF) > 0xB0;
            }
        AShot.Unmap(d);
        return n;
    }
    TSteppingClock FClock;
    TDefaultClockScope FClockScope{&FClock};
};

TEST_F(DialogsWindow, TheLogWindowShowsItsTitleAndEachLineOfItsText)
{
    TLoggingForm::Open("Ground (TKorvaneDefaultMaterialSource) - failed to compile shader ...",
                       "0:12(5): error: `color' undeclared\n0:14(1): error: syntax error", true);
    TLoggingForm* log = TLoggingForm::Reused();
    ASSERT_NE(log, nullptr);
    Owned<TBitmap> shot(new TBitmap());
    Shoot(log, *shot);
    const std::string info = RunCommand("xwininfo -id " + std::to_string(log->Window()->NativeId()));
    EXPECT_EQ(NumberAfter(info, "Width: "), 640) << info;
    EXPECT_EQ(NumberAfter(info, "Height: "), 280) << info;
    EXPECT_NE(info.find("\"Ground (TKorvaneDefaultMaterialSource) - failed to compile shader ...\""),
              std::string::npos)
        << info;
    // The memo starts 8 pixels in (its margin and its own border); its lines
    // are 15 pixels apart. Both lines carry text, the rest of the memo none.
    EXPECT_GT(TextPixels(*shot, 8, 8, 400, 23), 50);
    EXPECT_GT(TextPixels(*shot, 8, 23, 400, 38), 50);
    EXPECT_EQ(TextPixels(*shot, 8, 40, 630, 270), 0);

    // The same window again with an empty text: the old text is gone.
    TLoggingForm::Open("second", "", true);
    ASSERT_EQ(TLoggingForm::Reused(), log);
    Shoot(log, *shot);
    EXPECT_EQ(TextPixels(*shot, 8, 8, 630, 270), 0);
}

TEST_F(DialogsWindow, TheProgressBarFillsAsFarAsTheWorkHasComeAndTheWindowEndsDone)
{
    ClockDriver driver(FClock);
    constexpr uint32_t Fill = 0xFF3A9A4A;
    int measured = 0;
    bool shown = false;
    TProgressForm::Open("Loading model ...", [&](TProgressForm* w) {
        shown = w->Window() != nullptr;
        if (!shown) return;
        const TRectF bar = w->Bar()->AbsoluteRect();
        const int row = int(bar.Top + bar.Height() / 2);
        const float inner = bar.Width() - 4;
        for (double p : {0.1, 0.5, 0.8}) {
            w->SetProgress(p);
            Owned<TBitmap> shot(new TBitmap());
            Shoot(w, *shot);
            TBitmapData d;
            ASSERT_TRUE(shot->Map(TMapAccess::Read, d));
            int filled = 0, first = -1;
            for (int x = 0; x < shot->Width(); ++x)
                if (d.GetPixel(x, row).Value == Fill) {
                    if (first < 0) first = x;
                    ++filled;
                }
            shot->Unmap(d);
            EXPECT_NEAR(filled, inner * p, 1.0) << p;
            EXPECT_EQ(first, int(bar.Left) + 2) << p;
            ++measured;
        }
        // The label shows the window's text in the middle.
        Owned<TBitmap> shot(new TBitmap());
        Shoot(w, *shot);
        EXPECT_GT(TextPixels(*shot, 0, 0, w->ClientWidth(), int(bar.Top)), 50);
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(measured, 3);
}

TEST_F(DialogsWindow, AMessageBoxShowsItsTextUntilOKIsClicked)
{
    bool answered = false;
    int textPixels = -1;
    std::thread poster([&] {
        TThread::Queue([&] {
            auto* box = dynamic_cast<TMessageForm*>(Application().ModalForm());
            ASSERT_NE(box, nullptr);
            Owned<TBitmap> shot(new TBitmap());
            Shoot(box, *shot);
            textPixels = TextPixels(*shot, 0, 0, box->ClientWidth(), int(box->OKButton()->AbsoluteRect().Top));
            const TRectF ok = box->OKButton()->AbsoluteRect();
            box->ClickAt((ok.Left + ok.Right) / 2, (ok.Top + ok.Bottom) / 2);
            answered = true;
        });
    });
    poster.join();
    ShowMessage("Failed to load model data: the file is empty");
    EXPECT_TRUE(answered);
    EXPECT_GT(textPixels, 100);
    EXPECT_EQ(Application().ComponentCount(), 0);
}

} // namespace
