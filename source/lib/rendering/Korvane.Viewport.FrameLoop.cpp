/*
 * Drives the viewport's frames: a window paint or a fixed-interval tick opens a scene, renders one
 * frame under the viewport's lock, copies it into the viewport bitmap and draws that bitmap with
 * the edit-mode overlay and diagnostics. RenderFrame renders only while FSceneCount is above zero,
 * so it works only inside Paint, FixedIntervalTick or PaintImmediately. FDrawing stops a second
 * render from starting inside a running one, FFixedRendering marks a running tick, and TFreeHold
 * lets each entry point stop once the viewport is being freed. Frame and draw-cycle statistics
 * accumulate in FDiagnostics and are averaged every clip count.
 */
#include "Korvane.Viewport.FrameLoop.h"

#include <algorithm>
#include <cmath>

#include "Korvane.Camera.h"
#include "Korvane.Context.h"
#include "Korvane.Control.h"
#include "Korvane.Controller.h"
#include "Korvane.Light.h"
#include "Korvane.Mesh.h"
#include "Korvane.Utils.Timer.h"
#include "Korvane.Viewport.Internal.h"
#include "Platform.Animations.h"
#include "Platform.Forms.h"
#include "Platform.Log.h"

namespace korvane {

using viewport_detail::TLockScope;
using viewport_detail::TNullPainter;

// ---------------------------------------------------------------- frame loop

double TKorvaneViewport::NowSeconds() const { return double(FClock->NowTicks()) / TClock::TicksPerSecond; }

bool TKorvaneViewport::ParentedVisible() const
{
    // A hidden ancestor at any level hides the viewport; with no parent it counts as visible.
    for (TControl* c = ParentControl(); c; c = c->ParentControl())
        if (!c->Visible()) return false;
    return true;
}

void TKorvaneViewport::Lock() { FLock.Acquire(); }

void TKorvaneViewport::Unlock() { FLock.Release(); }

void TKorvaneViewport::Invalidate()
{
    // FInvalidated is set in addition to the control's own invalidation.
    FInvalidated = true;
    TControl::Invalidate();
}

void TKorvaneViewport::ForceResize() { Resize(); }

// Identical to ForceResize: effects are rebuilt through Resize.
void TKorvaneViewport::ForceUpdateEffects() { Resize(); }

void TKorvaneViewport::BeginUpdate() { TControl::BeginUpdate(); }

void TKorvaneViewport::EndUpdate()
{
    TControl::EndUpdate();
    // Once the update is over, a scene camera flagged as out of date is updated before the repaint
    // is requested.
    if (auto* cam = dynamic_cast<TKorvaneCamera*>(FCamera); cam && cam->UpdateNeeded()) cam->Update();
    Invalidate();
}

void TKorvaneViewport::EndUpdateWithoutInvalidate() { TControl::EndUpdate(); }

void TKorvaneViewport::RenderScene(PRenderContext ARenderContext)
{
    TRenderer* r = CurrentRenderer();
    if (!r) return;
    // Opaque objects are rendered before translucent ones; each End call runs through its guard
    // even if rendering raises, and a composite renderer merges both results afterwards.
    if (r->BeginOpaqueRendering()) {
        TScopeGuard end([r] { r->EndOpaqueRendering(); });
        RenderRenderListByMode(true);
    }
    if (r->BeginTranslucentRendering()) {
        TScopeGuard end([r] { r->EndTranslucentRendering(); });
        RenderRenderListByMode(false);
    }
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(r)) composite->Composite(ARenderContext);
}

void TKorvaneViewport::RenderFrame()
{
    TContext3D* context = Context();
    if (!context) {
        Log::d("rendering aborted - context not assigned");
        return;
    }
    // Checked before taking the lock; FSceneCount is checked under it, so a call outside a scene
    // returns without rendering.
    if (FLockRendering) return;
    TLockScope lock(*this);
    if (FSceneCount <= 0) return;
    TKorvaneContext* ctx = KorvaneContext();
    if (!ctx) return;
    // Render passes are built on demand when the context has none.
    if (!ctx->RenderPasses() || ctx->RenderPasses()->Count() == 0) UpdateRenderPasses();

    const TBlendSetting blending = ctx->GlobalBlending();
    {
        // Whatever happens in the frame, the global blending saved above is put back when this
        // block ends.
        TScopeGuard restore([ctx, &blending] { ctx->SetGlobalBlendingValue(blending); });
        const double start = NowSeconds();
        ApplyLightSettings(ctx);
        ctx->ResetRenderPasses();
        TKorvaneContext::ResetDrawCallDiagnostics();

        TRenderContext renderContext = TRenderContext::Create(
            ctx, this, [this](PRenderContext R) { RenderScene(R); },
            [this](PRenderContext R) { RenderRenderList(R); });

        CollectRenderingList();
        TCamera* camera = CurrentCamera();
        // With no camera the frame uses the identity matrix and a 45 degree angle of view.
        const TMatrix3D cameraMatrix = camera ? camera->CameraMatrix() : TMatrix3D::Identity();
        const float angle = camera ? camera->AngleOfView() : 45.0f;
        ctx->SetOriginalCameraMatrix(cameraMatrix);
        ctx->PreProcessing(&renderContext);

        // The renderer is made current before the main pass so RenderScene and CopyResultToBitmap
        // find it.
        SetCurrentRenderer(FRenderer.get());
        FRenderer->BeginMainRenderPass(cameraMatrix, angle);
        {
            TScopeGuard end([this] { FRenderer->EndMainRenderPass(); });
            RenderScene(&renderContext);
        }
        ctx->PostProcessing(&renderContext);
        // Only rendering time is summed, not the time between frames.
        FRenderTime += NowSeconds() - start;
        ++FRenderCycles;
    }

    // Once 0.05 s of rendering has been summed, FPS is cycles over time: 3 frames in 0.06 s give
    // 50. Both counters then start again.
    if (FRenderTime >= 0.05) {
        FFPS = FRenderCycles / FRenderTime;
        if (FDiagnostics.Enabled) {
            FDiagnostics.PaintingTime = FRenderTime;
            FDiagnostics.PaintingCycles = FRenderCycles;
            FDiagnostics.PaintingFPS = FFPS;
            FDiagnostics.DrawCalls = ContextDrawCalls.load();
            FDiagnostics.DrawInstances = ContextDrawInstances.load();
            FDiagnostics.TotalVertexCount = ContextDrawVertices.load();
            FDiagnostics.TotalIndexCount = ContextDrawIndices.load();
        }
        FRenderCycles = 0;
        FRenderTime = 0;
    }
    CopyResultToBitmap();
}

void TKorvaneViewport::CopyResultToBitmap()
{
    TRenderer* r = CurrentRenderer();
    if (!r || !FBitmap) return;
    TContext3D* source = r->SharedContext();
    // An attached renderer's context supplies the picture, and the attachment is cleared so it
    // serves this one copy.
    if (TRenderer* attached = r->AttachedRenderer()) {
        source = attached->SharedContext();
        r->SetAttachedRenderer(nullptr);
    }
    if (!source) return;
    // The copied area is the smaller of both sizes: a 800 x 600 bitmap and a 640 x 480 context
    // copy 640 x 480.
    const int w = std::min(FBitmap->Width(), source->Width());
    const int h = std::min(FBitmap->Height(), source->Height());
    // The frame stays on the GPU: a window draws its texture, and only a
    // reader of the bitmap's pixels brings them over.
    if (w > 0 && h > 0) source->ShowInBitmap(FBitmap.get(), TRect(0, 0, w, h));
}

void TKorvaneViewport::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    // FDrawing blocks a paint started from inside a running render.
    if (!Visible() || !ParentedVisible() || FDrawing) return;
    if (!KorvaneContext()) return;
    if (!FRenderer || !FRenderer->SharedContext()) return;
    // The scene's handlers (OnRender, animation events) may free the
    // viewport or its form: it stays until the paint is over.
    TFreeHold hold(this);
    // Raising FSceneCount is what lets RenderFrame render during this paint.
    ++FSceneCount;
    TScopeGuard endScene([this] { --FSceneCount; });
    if (FDiagnostics.Enabled) FDiagnostics.DrawCycleWatch = TStopwatch::StartNew(FClock);

    if (FUseFixedFrameRate && !Designing()) {
        if (FFixedInterval && !FFixedInterval->Active()) FFixedInterval->SetActive(true);
        // A paint while a tick runs never renders a second frame, but it draws
        // the last finished one: the tick paints the window at once after its
        // frame, and a paint that returned here left the viewport's part of
        // the window empty (only a paint outside the ticks showed the frame).
        if (FFixedRendering.load() > 0 || (FFixedInterval && FFixedInterval->Active())) {
            DrawResult(APainter, ARect);
            return;
        }
    }
    if (Designing()) APainter.FrameRect(ARect, 0xA0909090, 1);
    else if (FManualRendering && !FDoManualRender) return;

    if (FDrawing || FLockRendering) return;
    FDrawing = true;
    {
        TScopeGuard clear([this] { FDrawing = false; });
        // Playing animations move to this frame's time before it is drawn.
        TAnimator::Step();
        // Animation handlers run inside Step and may have started freeing the viewport.
        if (hold.Freeing()) return;
        RenderFrame();
    }
    if (hold.Freeing()) return;
    DrawResult(APainter, ARect);
}

void TKorvaneViewport::DrawResult(TControlPainter& APainter, const TRectF& ARect)
{
    // Bitmap first, then overlay, then diagnostics, so the text lies on top.
    if (FBitmap) APainter.DrawBitmap(ARect, *FBitmap, Opacity());
    if (FEditMode) PaintEditModeOverlay(APainter, ARect);
    PaintDiagnostics(APainter, ARect);
}

void TKorvaneViewport::PaintEditModeOverlay(TControlPainter& APainter, const TRectF& ARect)
{
    if (!FEditMode) return;
    // Inset by 1.5 so the 3 px frame line stays inside ARect.
    const TRectF frame(ARect.Left + 1.5f, ARect.Top + 1.5f, ARect.Right - 1.5f, ARect.Bottom - 1.5f);
    APainter.FrameRect(frame, 0xFFFFFF00, 3);
    // Position comes from FDesignCamera, rotation from FDesignCameraX; a missing camera shows
    // zeros.
    const TPoint3D pos = FDesignCamera ? FDesignCamera->AbsolutePosition() : TPoint3D();
    const TPoint3D rot = FDesignCameraX ? FDesignCameraX->RotationAngle().Point() : TPoint3D();
    const std::string text = Format("Pos=(%n, %n, %n), Rotation=(%n, %n, %n)", pos.X, pos.Y, pos.Z, rot.X, rot.Y, rot.Z);
    APainter.DrawText(ARect, text, 0x80FFFF00, TTextAlign::Leading, TTextAlign::Center);
}

std::string DiagnosticsText(const TRenderingDiagnostics& d)
{
    // Averages are shown only after a full clip has been counted, otherwise "-": with a clip of
    // 60, frame 59 still shows "-". Render passes and list size follow the frame measurement.
    const bool framesMeasured = d.AverageFrameTimeClip > 0 && d.TotalFrames >= d.AverageFrameTimeClip;
    const bool cyclesMeasured = d.AverageDrawCycleClip > 0 && d.DrawCycles >= d.AverageDrawCycleClip;
    const auto average = [](bool AMeasured, double AValue) { return AMeasured ? Format("%n", AValue) : std::string("-"); };
    const auto count = [](bool AMeasured, int64_t AValue) { return AMeasured ? Format("%d", AValue) : std::string("-"); };
    const std::string sep = "---------------------------------------";
    return Format(
        "TotalFrames: %d\r\nTotalFrameTimeInMS: %d\r\nTotalFrameTimeInTicks: %d\r\n" + sep +
            "\r\nMeasureFrameCount: %d\r\nAverageFrameTime: %s\r\nAverageFrameTicks: %s\r\nAverageFramesPerSecond: "
            "%s\r\n" +
            sep + "\r\nMeasureDrawCycles: %d\r\nAverageDrawCycleTime: %s\r\nAverageDrawCycleTicks: %s\r\n" + sep +
            "\r\nDrawCalls: %d\r\nDrawInstances: %d\r\nTotalVertexCount: %d\r\nTotalIndexCount: %d\r\n" + sep +
            "\r\nRenderPasses: %s\r\nRenderListSize: %s\r\nRenderedObjects: %d\r\n" + sep +
            "\r\nPaintingTime: %n\r\nPaintingCycles: %d\r\nPaintingFPS: %n\r\nDisplayRefreshRate: %d",
        d.TotalFrames, d.TotalFrameTimeInMS, d.TotalFrameTimeInTicks, d.MeasureFrameCount,
        average(framesMeasured, d.AverageFrameTime), average(framesMeasured, d.AverageFrameTicks),
        average(framesMeasured, d.AverageFramesPerSecond), d.MeasureDrawCycles,
        average(cyclesMeasured, d.AverageDrawCycleTime), average(cyclesMeasured, d.AverageDrawCycleTicks),
        d.DrawCalls, d.DrawInstances, d.TotalVertexCount, d.TotalIndexCount, count(framesMeasured, d.RenderPasses),
        count(framesMeasured, d.RenderListSize), d.RenderedObjects, d.PaintingTime, d.PaintingCycles, d.PaintingFPS,
        d.DisplayRefreshRate);
}

void TKorvaneViewport::PaintDiagnostics(TControlPainter& APainter, const TRectF& ARect)
{
    if (!FDiagnostics.Enabled) return;
    TRenderingDiagnostics& d = FDiagnostics;
    // The watch was started in Paint, so each cycle covers render and draw up to this point.
    ++d.DrawCycles;
    ++d.MeasureDrawCycles;
    const int64_t ms = d.DrawCycleWatch.ElapsedMilliseconds();
    const int64_t ticks = d.DrawCycleWatch.ElapsedTicks();
    d.DrawCycleTimeInMS += ms;
    d.DrawCycleTimeInTicks += ticks;
    d.MeasureDrawCycleTimeInMS += ms;
    d.MeasureDrawCycleTicks += ticks;
    // Every AverageDrawCycleClip cycles the average is taken from ticks: 10 cycles of 50000 ticks
    // give 5000 ticks each. The measure counters then restart.
    if (d.AverageDrawCycleClip > 0 && d.DrawCycles % d.AverageDrawCycleClip == 0) {
        d.AverageDrawCycleTime = float(double(d.MeasureDrawCycleTicks) / TClock::TicksPerMillisecond /
                                       double(d.MeasureDrawCycles));
        d.AverageDrawCycleTicks = float(double(d.MeasureDrawCycleTicks) / double(d.MeasureDrawCycles));
        d.MeasureDrawCycles = 0;
        d.MeasureDrawCycleTimeInMS = 0;
        d.MeasureDrawCycleTicks = 0;
    }
    const std::string text = DiagnosticsText(d);
    // A box 224 px wide and 26 lines of 16 px tall, 16 px from the top-left corner.
    const TRectF box(ARect.Left + 16, ARect.Top + 16, ARect.Left + 240, ARect.Top + 16 + 26 * 16);
    APainter.DrawText(box, text, 0xFFFFFF00, TTextAlign::Leading, TTextAlign::Leading);
}

void TKorvaneViewport::PaintImmediately()
{
    TFreeHold hold(this);
    ++FSceneCount;
    TScopeGuard endScene([this] { --FSceneCount; });
    TForm* form = Root();
    // A windowed form is painted at once as a whole; otherwise the viewport paints into a painter
    // that draws nothing, which still renders the frame.
    if (form && form->Window()) {
        form->PaintNow();
        return;
    }
    TNullPainter painter;
    PaintTo(painter);
}

void TKorvaneViewport::RenderManual()
{
    TFreeHold hold(this);
    // The flag lasts for this call only, so Paint renders exactly this one requested frame.
    FDoManualRender = true;
    TScopeGuard clear([this] { FDoManualRender = false; });
    Invalidate();
    PaintImmediately();
}

void TKorvaneViewport::FixedIntervalTick(TObject*)
{
    // Whatever the tick runs (the application's messages, animation events,
    // the scene's OnRender) may free the viewport or its form: it stays until
    // the tick is over, which then goes no further.
    TFreeHold hold(this);
    // A tick re-entered through ProcessMessages while another is rendering returns here.
    if (hold.Freeing() || !Visible() || !ParentedVisible() || FFixedRendering.load() > 0) return;
    if (FDiagnostics.Enabled) FDiagnostics.FrameTimeWatch = TStopwatch::StartNew(FClock);
    Application().ProcessMessages();
    if (hold.Freeing()) return;
    // Playing animations move to this frame's time before it is drawn.
    TAnimator::Step();
    if (hold.Freeing()) return;
    // Raised before rendering so that any paint meanwhile only redraws the last frame.
    FFixedRendering.fetch_add(1);
    {
        TScopeGuard done([this] { FFixedRendering.fetch_sub(1); });
        ++FSceneCount;
        TScopeGuard endScene([this] { --FSceneCount; });
        // If a paint is already rendering, this tick skips rendering but still paints the window.
        if (!FDrawing) {
            FDrawing = true;
            TScopeGuard clear([this] { FDrawing = false; });
            RenderFrame();
        }
        if (!hold.Freeing()) PaintImmediately();
    }
    if (!FDiagnostics.Enabled || hold.Freeing()) return;
    TRenderingDiagnostics& d = FDiagnostics;
    ++d.TotalFrames;
    ++d.MeasureFrameCount;
    const int64_t ms = d.FrameTimeWatch.ElapsedMilliseconds();
    const int64_t ticks = d.FrameTimeWatch.ElapsedTicks();
    d.TotalFrameTimeInMS += ms;
    d.TotalFrameTimeInTicks += ticks;
    d.MeasureFrameTimeInMS += ms;
    d.MeasureFrameTicks += ticks;
    // Every AverageFrameTimeClip frames the averages are recomputed and the measure counters
    // restart.
    if (d.AverageFrameTimeClip > 0 && d.TotalFrames % d.AverageFrameTimeClip == 0) {
        // From the ticks: whole milliseconds would make frames under 1 ms take no time at all.
        const double averageTicks = double(d.MeasureFrameTicks) / double(d.MeasureFrameCount);
        d.AverageFrameTicks = float(averageTicks);
        d.AverageFrameTime = float(averageTicks / TClock::TicksPerMillisecond);
        // An average of zero ticks yields 0 frames per second instead of a division by zero.
        d.AverageFramesPerSecond = averageTicks > 0 ? float(TClock::TicksPerSecond / averageTicks) : 0.0f;
        // Estimated passes: 2 for a forward renderer, 2 more for global illumination plus 1 for
        // softness, 1 for emissive blur, 1 for FXAA; e.g. illumination with softness and FXAA
        // gives 6, before the viewport's own passes are added.
        int32_t passes = 0;
        if (auto* forward = dynamic_cast<TForwardRenderer*>(FRenderer.get())) {
            passes += 2;
            if (FGlobalIllumDetail > 0) {
                passes += 2;
                if (FGlobalIllumSoftness > 0) passes += 1;
            }
            if (FEmissiveBlur > 0) passes += 1;
            if (forward->FXAA() > 0) passes += 1;
        }
        d.RenderPasses = passes + int32_t(FRenderPasses.size());
        d.RenderListSize = int32_t(FRenderingList.size());
        d.MeasureFrameCount = 0;
        d.MeasureFrameTimeInMS = 0;
        d.MeasureFrameTicks = 0;
    }
}

} // namespace korvane
