// The splat-map painting demo: one form, read from its embedded resource,
// run until it closes. `korvane-demo --help` lists the options for unattended
// runs (the demo itself needs none).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "DemoCommandLine.h"
#include "Korvane.Units.h"
#include "Korvane.Viewport.h"
#include "Platform.Bitmaps.h"
#include "Platform.Log.h"
#include "Platform.Threads.h"
#include "Unit1.h"

using namespace korvane;

namespace {

std::string ProgramName(const char* AArg0)
{
    const std::string path = AArg0 ? AArg0 : "korvane-demo";
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SaveScreenshot(TForm2& AForm, const std::string& AFile)
{
    TOwned<TBitmap> shot = MakeOwned<TBitmap>();
    AForm.TakeScreenshot(*shot);
    shot->SaveToFile(AFile);
    std::printf("screenshot: %s (%d x %d)\n", AFile.c_str(), shot->Width(), shot->Height());
}

// A band of strokes in each of the four colours across the painted image, the
// last quarter left as the cleared image shows it: all four terrains show.
void PaintStrokeSequence(TForm2& AForm)
{
    const TRectF image = AForm.PaintBox1->AbsoluteRect();
    const float band = image.Height() / 4;
    for (int colour = 0; colour < 3; ++colour) {
        AForm.ComboBox1->SetItemIndex(colour);
        // Rows and steps shorter than the 16-pixel brush, so that the stamps cover the band.
        for (float y = band * float(colour) + 6; y < band * float(colour + 1) - 2; y += 12) {
            const float top = image.Top + y;
            AForm.MouseMoveAt(TShiftState(), image.Left + 6, top);
            AForm.MouseDownAt(TMouseButton::mbLeft, TShiftState{ssLeft}, image.Left + 6, top);
            for (float x = 6; x <= image.Width() - 6; x += 12)
                AForm.MouseMoveAt(TShiftState{ssLeft}, image.Left + x, top);
            AForm.MouseUpAt(TMouseButton::mbLeft, TShiftState(), image.Right - 6, top);
        }
    }
    // Black paints the sand the cleared image already shows: one stroke across
    // the last band shows the fourth colour is painted like the others.
    AForm.ComboBox1->SetItemIndex(3);
    const float y = image.Top + band * 3.5f;
    AForm.MouseDownAt(TMouseButton::mbLeft, TShiftState{ssLeft}, image.Left + 6, y);
    AForm.MouseMoveAt(TShiftState{ssLeft}, image.Right - 6, y);
    AForm.MouseUpAt(TMouseButton::mbLeft, TShiftState(), image.Right - 6, y);
}

// A rate of frames as text: one decimal, or two significant digits below one
// a second, so that a run whose frames were slow never reads as no frames.
std::string RateText(double ARate)
{
    char text[32];
    std::snprintf(text, sizeof(text), ARate > 0 && ARate < 1 ? "%.2g" : "%.1f", ARate);
    return text;
}

void PrintFrameStatistics(const TKorvaneViewport& AViewport, double ASeconds)
{
    const TRenderingDiagnostics& d = AViewport.Diagnostics();
    if (d.TotalFrames <= 0) {
        std::printf("frames: none rendered in %.1f s\n", ASeconds);
        return;
    }
    const double perFrameMs = double(d.TotalFrameTimeInTicks) / double(d.TotalFrames) / TClock::TicksPerMillisecond;
    std::printf("frames: %lld in %.1f s, %s frames per second delivered by the frame timer\n",
                static_cast<long long>(d.TotalFrames), ASeconds,
                RateText(ASeconds > 0 ? double(d.TotalFrames) / ASeconds : 0.0).c_str());
    // The viewport averages over whole groups of frames: before the first group
    // is complete there is no average to print.
    if (d.TotalFrames < d.AverageFrameTimeClip)
        std::printf("viewport average: too few frames measured (%lld; it averages over %lld)\n",
                    static_cast<long long>(d.TotalFrames), static_cast<long long>(d.AverageFrameTimeClip));
    else
        std::printf("viewport average (last %lld frames): %.1f frames per second, frame time %.2f ms\n",
                    static_cast<long long>(d.AverageFrameTimeClip), double(d.AverageFramesPerSecond),
                    double(d.AverageFrameTime));
    std::printf("whole run: frame time %.2f ms on average, %s frames per second of rendering time\n", perFrameMs,
                RateText(perFrameMs > 0 ? 1000.0 / perFrameMs : 0.0).c_str());
}

// Ctrl+C, a polite kill (SIGTERM) or the terminal closing (SIGHUP) ends the
// run as closing the window does.
volatile std::sig_atomic_t GInterrupted = 0;

void OnInterrupt(int) { GInterrupted = 1; }

void EndRunOnSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int Run(const std::string& AProgram, const TDemoOptions& AOptions)
{
    // From the start: a signal while the display opens ends the run as soon as it begins.
    EndRunOnSignals();
    TUnitsScope units(&DemoUnits());
    Application().SetHeadless(AOptions.Headless);
    Application().Initialize();
    if (!AOptions.Headless && Application().Headless()) {
        std::fprintf(stderr, "%s: cannot open a display: %s\n%s: --headless renders offscreen without one\n",
                     AProgram.c_str(), Application().DisplayProblem().c_str(), AProgram.c_str());
        return 1;
    }
    auto* form = Application().CreateForm<TForm2>();
    if (AOptions.Fps) form->KorvaneViewport1->SetDiagnosticsActive(true);
    form->Show();
    // The run's time starts after the strokes, so that the plane has the
    // whole of it to show them.
    if (AOptions.Paint) PaintStrokeSequence(*form);
    const TStopwatch watch = TStopwatch::StartNew();
    // Without --seconds the run lasts until the window is closed (its close
    // button, the window manager's close keys) or a signal; what comes after
    // the loop (the summary) comes however it ended.
    const int64_t until = AOptions.Seconds > 0 ? int64_t(AOptions.Seconds * 1000) : -1;
    const int longestWait = until < 0 ? TApplication::LoopWaitMs : 10;
    while (!Application().Terminated() && form->Showing() && !GInterrupted &&
           (until < 0 || watch.ElapsedMilliseconds() < until))
        Application().HandleMessageUntilTimer(longestWait);
    const double seconds = double(watch.ElapsedMilliseconds()) / 1000.0;
    if (!AOptions.Screenshot.empty()) SaveScreenshot(*form, AOptions.Screenshot);
    if (AOptions.Fps) PrintFrameStatistics(*form->KorvaneViewport1, seconds);
    form->Close();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
    TDemoOptions options;
    try {
        options = ParseDemoCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
                                       std::getenv(DemoVerboseVariable));
    } catch (const EDemoCommandLine& e) {
        std::fprintf(stderr, "%s: %s\n%s: --help lists the options\n", program.c_str(), e.what(), program.c_str());
        return 2;
    }
    if (options.Help) {
        std::fputs(DemoHelpText(program).c_str(), stdout);
        return 0;
    }
    // The library's log stays off unless asked for (here or by its own variable).
    if (options.Verbose) Log::SetVerbose(true);
    try {
        return Run(program, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
        return 1;
    }
}
