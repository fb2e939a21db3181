// The demo in a real window (under Xvfb when there is no display of one's
// own): its client area, and a drag from the window system that paints the
// image and, a few frames later, the plane. Skipped, not failed, when no X
// server or no xdotool can be had.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "DemoTestSupport.h"
#include "FakeInput.h"
#include "Korvane.Utils.Timer.h"
#include "Platform.Controls.h"
#include "Platform.EGL.h"
#include "Platform.OpenGL.h"
#include "TestHelpers.h"
#include "WindowTestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// Opens the display for a window; the reason the test cannot have one, else empty.
std::string OpenWindowSystem()
{
    if (!std::getenv("DISPLAY")) return "no X server (DISPLAY is not set)";
    auto& device = platform::EGLDevice::Instance();
    if (device.HasContext() && !device.UsesX11Display())
        return "this process already made its GL context without a display";
    Application().SetHeadless(false);
    Application().Initialize();
    if (Application().Headless()) return "no display could be opened";
    return {};
}

// Each test leaves no form behind (the next one's would clash with its name).
class DemoWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        Application().DestroyComponents();
        Application().Reset();
        while (CheckSynchronize(0)) {
        }
    }
    // The demo's form shown in its window, the rig standing still (only what
    // a test does changes the plane) and the viewport counting its frames.
    static TForm2* ShowStillForm()
    {
        auto* form = Application().CreateForm<TForm2>();
        form->Timer1->SetEnabled(false);
        form->KorvaneViewport1->SetDiagnosticsActive(true);
        form->Show();
        return form;
    }
};

TEST_F(DemoWindow, AnXdotoolDragPaintsTheImageAndThenThePlane)
{
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
    if (RunCommand("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not there";
    if (const std::string why = OpenWindowSystem(); !why.empty()) GTEST_SKIP() << why;

    auto* form = Application().CreateForm<TForm2>();
    // The rig stands still, so that only the paint changes the plane.
    form->Timer1->SetEnabled(false);
    if (RenderThroughLegacyRenderer)
        form->KorvaneViewport1->SetRendererType(TRendererType::LegacyRenderer);
    TKorvaneViewport& viewport = *form->KorvaneViewport1;
    viewport.SetDiagnosticsActive(true);
    form->Show();
    ASSERT_NE(form->Window(), nullptr);
    const unsigned long id = form->Window()->NativeId();
    // Input sent before the server maps the window would land on the root.
    ASSERT_TRUE(ServeUntil([&] { return WindowViewable(id) && viewport.Diagnostics().TotalFrames > 0; }))
        << "the window is never mapped, or the viewport never renders";
    const std::string info = RunCommand("xwininfo -id " + std::to_string(id));
    if (!info.empty()) {
        EXPECT_EQ(NumberAfter(info, "Width: "), 1024) << info;
        EXPECT_EQ(NumberAfter(info, "Height: "), 640) << info;
    }

    TOwned<TBitmap> shot0 = MakeOwned<TBitmap>();
    form->PaintNow();
    form->Window()->Screenshot(*shot0);
    ASSERT_EQ(shot0->Width(), 1024);
    ASSERT_EQ(shot0->Height(), 640);
    TOwned<TBitmap> view0 = ViewportPart(*shot0);
    ASSERT_GT(CountHues(*view0).Sand, 1000) << "the plane shows sand before the drag";

    // A drag across the image, from the window system.
    const TRectF image = form->PaintBox1->AbsoluteRect();
    const int y = int(image.Top + 60), x0 = int(image.Left + 40), x1 = int(image.Left + 280);
    std::string drag = "xdotool mousemove --window " + std::to_string(id) + " " + std::to_string(x0) + " " +
                       std::to_string(y) + " mousedown 1";
    // Steps shorter than the 16-pixel brush, so that the stamps overlap.
    for (int x = x0 + 8; x <= x1; x += 8)
        drag += " sleep 0.01 mousemove --window " + std::to_string(id) + " " + std::to_string(x) + " " +
                std::to_string(y);
    drag += " mouseup 1 2>&1";
    std::atomic<bool> done{false};
    std::thread dragger([&] {
        RunCommand(drag);
        done = true;
    });
    // Served until the release has come through (the capture ends with it and
    // the stroke reaches its last point), then until a frame after the
    // release's upload.
    const int endX = int(x1 - image.Left), endY = int(y - image.Top);
    const bool released = ServeUntil([&] {
        return done && form->Captured() == nullptr &&
               PixelAt(form->PaintBox1->Bitmap()[0], endX, endY) == 0xFFFF0000u;
    });
    dragger.join();
    ASSERT_TRUE(released) << "the drag never reached its end in the form";
    const int64_t framesAtRelease = viewport.Diagnostics().TotalFrames;
    ASSERT_TRUE(ServeUntil([&] { return viewport.Diagnostics().TotalFrames > framesAtRelease + 1; }))
        << "no frame after the release";

    TOwned<TBitmap> shot = MakeOwned<TBitmap>();
    form->PaintNow();
    form->Window()->Screenshot(*shot);
    // The image shows the red stroke where the drag went.
    int redInImage = 0, samples = 0;
    for (int x = x0; x <= x1; x += 4, ++samples)
        if (PixelAt(*shot, x, y) == 0xFFFF0000) ++redInImage;
    EXPECT_GE(redInImage * 10, samples * 9) << "red along the drag in the screenshot: " << redInImage << " of " << samples;
    EXPECT_EQ(PixelAt(form->PaintBox1->Bitmap()[0], int(x1 - image.Left - 120), int(y - image.Top)), 0xFFFF0000u);
    // The plane changed, to grass where the stroke lies.
    TOwned<TBitmap> view = ViewportPart(*shot);
    const THueCount changed = CountChangedHues(*view0, *view);
    EXPECT_GT(changed.Grass, 50) << "sand " << changed.Sand << " other " << changed.Other;
    form->Close();
}

// Sixty strokes (a hundred in a deep run; over 600 events) sent while the
// program is busy, so that they wait for it all at once, paint the same picture as the same
// strokes sent one at a time, each taken before the next comes: every move
// is painted with the buttons it was made with, and the picture reaches the
// material once the strokes are in.
TEST_F(DemoWindow, StrokesThatWaitedForTheProgramPaintWhatTheyPaintSentApart)
{
    if (const std::string why = OpenWindowSystem(); !why.empty()) GTEST_SKIP() << why;
    TFakeInput input;
    if (!input.Problem().empty()) GTEST_SKIP() << input.Problem();
    auto* form = Application().CreateForm<TForm2>();
    form->Timer1->SetEnabled(false);
    // The picture is the painted image's: the scene need not be drawn meanwhile.
    form->KorvaneViewport1->SetVisible(false);
    form->Show();
    ASSERT_NE(form->Window(), nullptr);
    const unsigned long id = form->Window()->NativeId();
    ASSERT_TRUE(ServeUntil([&] { return WindowViewable(id); })) << "the window is never mapped";
    int ox = 0, oy = 0;
    ASSERT_TRUE(input.WindowOrigin(id, ox, oy));
    const TRectF image = form->PaintBox1->AbsoluteRect();
    // The releases the image took: a stroke has been handled whole once its release has.
    int releases = 0;
    const TMouseEvent release = form->PaintBox1->OnMouseUp;
    form->PaintBox1->OnMouseUp = [&](TObject* S, TMouseButton B, TShiftState H, float X, float Y) {
        release(S, B, H, X, Y);
        ++releases;
    };
    // Eleven events a stroke: more than Xlib reads at a time wait together.
    const int Strokes = QuickOrDeep(60, 100);
    // Stroke AIndex: a press, eight moves (some leaving the image), a release.
    const auto stroke = [&](int AIndex) {
        const int y = oy + int(image.Top) + (AIndex * 37) % int(image.Height());
        const int x0 = ox + int(image.Left) + (AIndex * 53) % 200;
        input.MoveTo(x0, y);
        input.Button(1, true);
        for (int step = 1; step <= 8; ++step) input.MoveTo(x0 + step * 18, y + (step % 3) * 5);
        input.Button(1, false);
    };
    const auto picture = [&] {
        TOwned<TBitmap> copy = MakeOwned<TBitmap>();
        copy->Assign(form->PaintBox1->Bitmap());
        return copy;
    };

    for (int i = 0; i < Strokes; ++i) {
        stroke(i);
        input.Sync();
        ASSERT_TRUE(ServeUntil([&] { return releases == i + 1; })) << "stroke " << i << " never ended";
    }
    ASSERT_TRUE(ServeUntil([&] { return !form->UploadPending(); }));
    TOwned<TBitmap> apart = picture();
    ASSERT_GT(CountOther(*apart, 0xFF000000u), 0) << "the strokes painted nothing";
    ASSERT_TRUE(SamePixels(*form->KorvaneSplatMapMaterialSource1->Texture(), *apart));

    form->Button1Click(form->Button1);
    ASSERT_EQ(CountOther(*form->PaintBox1->Bitmap(), 0xFF000000u), 0);
    releases = 0;
    const int64_t uploads = form->UploadCount();
    // All sent, and taken by the server, before the program looks again.
    for (int i = 0; i < Strokes; ++i) stroke(i);
    input.Sync();
    ASSERT_TRUE(ServeUntil([&] { return releases == Strokes && !form->UploadPending(); }))
        << releases << " of " << Strokes << " strokes ended";
    TOwned<TBitmap> together = picture();
    EXPECT_TRUE(SamePixels(*together, *apart)) << CountOther(*together, 0xFF000000u) << " pixels painted, "
                                                << CountOther(*apart, 0xFF000000u) << " sent apart";
    EXPECT_TRUE(SamePixels(*form->KorvaneSplatMapMaterialSource1->Texture(), *together));
    EXPECT_LT(form->UploadCount() - uploads, Strokes) << "an upload for each stroke that waited";
    form->Close();
}

// A stroke released in the loop's last pass (its upload waits for its timer,
// and no frame came since) is on the plane in the picture taken at the end of
// the run: with the window still shown (the end of --seconds, Ctrl+C), and
// with the window closed (its close button, the window manager).
TEST_F(DemoWindow, AStrokeReleasedAtTheEndIsOnThePlaneInTheScreenshot)
{
    if (const std::string why = OpenWindowSystem(); !why.empty()) GTEST_SKIP() << why;
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "the window closed" : "the window shown");
        TForm2* form = ShowStillForm();
        ASSERT_NE(form->Window(), nullptr);
        TKorvaneViewport& viewport = *form->KorvaneViewport1;
        ASSERT_TRUE(ServeUntil([&] { return viewport.Diagnostics().TotalFrames > 0; }))
            << "the viewport never renders";
        const TRectF image = form->PaintBox1->AbsoluteRect();
        const float y = image.Top + 60;
        form->MouseDownAt(TMouseButton::mbLeft, TShiftState{ssLeft}, image.Left + 40, y);
        for (float x = image.Left + 40; x <= image.Left + 280; x += 8) form->MouseMoveAt(TShiftState{ssLeft}, x, y);
        form->MouseUpAt(TMouseButton::mbLeft, TShiftState(), image.Left + 280, y);
        ASSERT_TRUE(form->UploadPending());
        if (closed) form->Close();
        TOwned<TBitmap> shot = MakeOwned<TBitmap>();
        form->TakeScreenshot(*shot);
        ASSERT_EQ(shot->Width(), 1024);
        EXPECT_EQ(PixelAt(*shot, int(image.Left + 160), int(y)), 0xFFFF0000u) << "the stroke in the image";
        TOwned<TBitmap> view = ViewportPart(*shot);
        EXPECT_GT(CountHues(*view).Grass, 50) << "the stroke on the plane";
        form->Close();
        form->Free();
    }
}

// The rig's timer only turns the rig: the window is painted by the frame
// timer's ticks alone, and the next one shows the rig as the last turn left it.
// Painting the window on every turn kept the main thread painting and left the
// frame timer few turns of its own.
TEST_F(DemoWindow, TurningTheRigPaintsNothingUntilTheNextFrameShowsTheTurn)
{
    if (const std::string why = OpenWindowSystem(); !why.empty()) GTEST_SKIP() << why;
    // The test turns the rig itself, at moments of its choosing.
    TForm2* form = ShowStillForm();
    ASSERT_NE(form->Window(), nullptr);
    TKorvaneViewport& viewport = *form->KorvaneViewport1;
    // Serves the loop until the frame timer has delivered more than AFrames
    // frames; a sanitized build on a busy machine may take seconds per frame.
    const auto framesBeyond = [&](int64_t AFrames) {
        return ServeUntil([&] { return viewport.Diagnostics().TotalFrames > AFrames; });
    };
    ASSERT_TRUE(framesBeyond(0)) << "the frame timer delivers frames";
    ASSERT_TRUE(viewport.FrameTimer()->Active());

    TOwned<TBitmap> shot0 = MakeOwned<TBitmap>();
    form->Window()->Screenshot(*shot0);
    TOwned<TBitmap> view0 = ViewportPart(*shot0);
    int paints = 0;
    form->PaintBox1->OnPaint = [&](TControl*, TControlPainter&, const TRectF&) { ++paints; };
    const int64_t frames0 = viewport.Diagnostics().TotalFrames;
    const int64_t requests0 = viewport.RenderRequests();
    const float angle0 = form->Dummy1->RotationAngle().Y();

    // Thirty ticks of the rig's timer with no message served in between.
    for (int i = 0; i < 30; ++i) form->Timer1Timer(form->Timer1);
    EXPECT_FLOAT_EQ(form->Dummy1->RotationAngle().Y() - angle0, 30);
    EXPECT_GE(viewport.RenderRequests() - requests0, 30) << "every turn asked for a frame";
    EXPECT_EQ(paints, 0) << "a turn painted the window";
    EXPECT_EQ(viewport.Diagnostics().TotalFrames, frames0);

    ASSERT_TRUE(framesBeyond(frames0));
    EXPECT_GE(paints, 1) << "the frame's tick painted the window";
    // The window's last picture (painted by that tick) shows the plane turned.
    TOwned<TBitmap> shot = MakeOwned<TBitmap>();
    form->Window()->Screenshot(*shot);
    TOwned<TBitmap> view = ViewportPart(*shot);
    ASSERT_GT(CountHues(*view0).Sand, 1000) << "the tick's paint shows the plane";
    EXPECT_GT(CountChangedHues(*view0, *view).Lit(), 1000) << "the plane turned";
    form->PaintBox1->OnPaint = nullptr;
    form->Close();
}

// The window shows the viewport's frames straight from the renderer's
// texture: while nobody reads pixels no frame comes back to the CPU and the
// viewport's bitmap is never fetched; a screenshot then reads the window's
// last picture once, and it holds the plane.
TEST_F(DemoWindow, FramesReachTheWindowWithoutComingBackToTheCpu)
{
    if (const std::string why = OpenWindowSystem(); !why.empty()) GTEST_SKIP() << why;
    auto* form = Application().CreateForm<TForm2>();
    TKorvaneViewport& viewport = *form->KorvaneViewport1;
    viewport.SetDiagnosticsActive(true);
    form->Show();
    ASSERT_NE(form->Window(), nullptr);
    ASSERT_TRUE(ServeUntil([&] { return viewport.Diagnostics().TotalFrames > 0; })) << "no frame";

    const int64_t frames0 = viewport.Diagnostics().TotalFrames;
    const int64_t readBacks0 = GLTransferCounts().ReadBacks;
    ASSERT_TRUE(ServeUntil([&] { return viewport.Diagnostics().TotalFrames > frames0 + 3; })) << "no further frames";
    EXPECT_EQ(GLTransferCounts().ReadBacks, readBacks0) << "frames nobody read came back to the CPU";
    ASSERT_NE(viewport.FrameBitmap(), nullptr);
    EXPECT_TRUE(viewport.FrameBitmap()->PixelsDeferred()) << "the frame went through the viewport's bitmap";

    TOwned<TBitmap> shot = MakeOwned<TBitmap>();
    form->Window()->Screenshot(*shot);
    EXPECT_EQ(GLTransferCounts().ReadBacks, readBacks0 + 1);
    ASSERT_EQ(shot->Width(), form->ClientWidth());
    TOwned<TBitmap> view = ViewportPart(*shot);
    EXPECT_GT(CountHues(*view).Lit(), 1000) << "the window does not show the plane";
    form->Close();
}

// The mean position and the count of the lit pixels of a frame.
struct TLitSpread {
    double X = -1, Y = -1;
    int64_t Count = 0;
};
TLitSpread LitSpread(TBitmap& AFrame)
{
    TLitSpread s;
    TBitmapData d;
    if (!AFrame.Map(TMapAccess::Read, d)) return s;
    double sx = 0, sy = 0;
    for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x) {
            const uint32_t c = d.GetPixel(x, y);
            if (((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 60) continue;
            sx += x;
            sy += y;
            ++s.Count;
        }
    AFrame.Unmap(d);
    if (s.Count > 0) {
        s.X = sx / double(s.Count);
        s.Y = sy / double(s.Count);
    }
    return s;
}

// The window is resizable like any form's: the form follows its client area,
// the panel keeps its width with the Clear button in view (a click on it from
// the window system clears), and the viewport renders at its new size with the
// plane in its middle.
TEST_F(DemoWindow, AResizedWindowKeepsThePanelAndTheViewportFollows)
{
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
    if (RunCommand("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not there";
    if (const std::string why = OpenWindowSystem(); !why.empty()) GTEST_SKIP() << why;
    auto* form = Application().CreateForm<TForm2>();
    form->Timer1->SetEnabled(false);
    TKorvaneViewport& viewport = *form->KorvaneViewport1;
    viewport.SetDiagnosticsActive(true);
    form->Show();
    ASSERT_NE(form->Window(), nullptr);
    const unsigned long id = form->Window()->NativeId();
    ASSERT_TRUE(ServeUntil([&] { return WindowViewable(id) && viewport.Diagnostics().TotalFrames > 0; }));

    // Both smaller and larger than the form's own 1024 x 640, and below its
    // minimum of 480 x 441, which the window grows back to (Xvfb has no
    // window manager to keep the size hints: the program keeps them itself).
    struct TSize {
        int AskedWidth, AskedHeight, Width, Height;
    };
    const TSize sizes[] = {{800, 500, 800, 500}, {1200, 760, 1200, 760}, {200, 150, 480, 441}, {900, 300, 900, 441}};
    for (const TSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.AskedWidth) + " x " + std::to_string(size.AskedHeight));
        RunCommand("xdotool windowsize " + std::to_string(id) + " " + std::to_string(size.AskedWidth) + " " +
                   std::to_string(size.AskedHeight) + " 2>&1");
        const auto windowSize = [&] {
            const std::string info = RunCommand("xwininfo -id " + std::to_string(id));
            return std::pair(NumberAfter(info, "Width: "), NumberAfter(info, "Height: "));
        };
        ASSERT_TRUE(ServeUntil([&] {
            return form->ClientWidth() == size.Width && form->ClientHeight() == size.Height &&
                   windowSize() == std::pair(size.Width, size.Height);
        })) << "the form and its window never took the size: form " << form->ClientWidth() << " x "
            << form->ClientHeight() << ", window " << windowSize().first << " x " << windowSize().second;
        const int64_t framesAtResize = viewport.Diagnostics().TotalFrames;
        ASSERT_TRUE(ServeUntil([&] { return viewport.Diagnostics().TotalFrames > framesAtResize + 1; }));

        EXPECT_EQ(form->Panel1->Width(), 320);
        EXPECT_EQ(viewport.Width(), float(size.Width - 320));
        EXPECT_EQ(viewport.Height(), float(size.Height));
        const TRectF button = form->Button1->AbsoluteRect();
        EXPECT_GE(button.Top, 0);
        EXPECT_LE(button.Bottom, float(size.Height));
        EXPECT_LE(button.Right, 320);
        EXPECT_LE(form->PaintBox1->AbsoluteRect().Bottom, button.Top) << "the Clear button covers the image";
        ASSERT_NE(viewport.FrameBitmap(), nullptr);
        EXPECT_EQ(viewport.FrameBitmap()->Width(), size.Width - 320);
        EXPECT_EQ(viewport.FrameBitmap()->Height(), size.Height);

        TOwned<TBitmap> shot = MakeOwned<TBitmap>();
        form->PaintNow();
        form->Window()->Screenshot(*shot);
        ASSERT_EQ(shot->Width(), size.Width);
        ASSERT_EQ(shot->Height(), size.Height);
        // The plane stands in the middle of the new viewport, not where the old one put it.
        TOwned<TBitmap> view = ViewportPart(*shot);
        const TLitSpread lit = LitSpread(*view);
        ASSERT_GT(lit.Count, 1000) << "the viewport shows no plane";
        EXPECT_NEAR(lit.X, view->Width() / 2.0, view->Width() * 0.15);
        EXPECT_NEAR(lit.Y, view->Height() / 2.0, view->Height() * 0.25);

        // The Clear button answers a click from the window system where it now is.
        const TRectF image = form->PaintBox1->AbsoluteRect();
        form->MouseDownAt(TMouseButton::mbLeft, TShiftState{ssLeft}, image.Left + 100, image.Top + 100);
        form->MouseMoveAt(TShiftState{ssLeft}, image.Left + 110, image.Top + 100);
        form->MouseUpAt(TMouseButton::mbLeft, TShiftState(), image.Left + 110, image.Top + 100);
        ASSERT_GT(CountOther(form->PaintBox1->Bitmap()[0], 0xFF000000u), 0);
        RunCommand("xdotool mousemove --window " + std::to_string(id) + " " + std::to_string(int(button.Left + 40)) +
                   " " + std::to_string(int((button.Top + button.Bottom) / 2)) + " click 1 2>&1");
        EXPECT_TRUE(ServeUntil([&] { return CountOther(form->PaintBox1->Bitmap()[0], 0xFF000000u) == 0; }))
            << "the click on Clear did not clear the image";
    }
    form->Close();
}

// The frame statistics take the display's refresh rate from the monitor as
// the window system reports it (xrandr's current mode is the reference); a
// monitor that reports none (Xvfb's reports 0 Hz) leaves the common 60.
TEST_F(DemoWindow, TheRefreshRateComesFromTheMonitor)
{
    if (const std::string why = OpenWindowSystem(); !why.empty()) GTEST_SKIP() << why;
    const std::string modes = RunCommand("xrandr --current 2>/dev/null");
    const size_t star = modes.find('*');
    if (star == std::string::npos) GTEST_SKIP() << "xrandr shows no current mode";
    const size_t start = modes.find_last_of(" \t", star - 1) + 1;
    const int monitor = int(std::lround(std::strtod(modes.substr(start, star - start).c_str(), nullptr)));
    ASSERT_NE(FormsWindowSystem(), nullptr);
    EXPECT_EQ(FormsWindowSystem()->RefreshRate(), monitor) << modes;
    EXPECT_EQ(TKorvaneViewport::QueryDisplayRefreshRate(), monitor > 0 ? monitor : 60);
}

} // namespace
