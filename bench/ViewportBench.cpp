// The demo's scene through the viewport: a 704 x 640 viewport with the
// forward renderer (composite chain on, FXAA 1), a camera, a point light and a
// terrain plane with the splat-map material (four 256 x 256 terrain images and
// a splat map), one frame per RenderManual, finished with glFinish.
//
// Reference, in the same run: the GL work such a frame cannot do without,
// issued directly on a texture context of the same size: clear colour and
// depth, apply the same material, draw the same plane mesh. Neither side
// reads the frame back: the viewport's bitmap takes the pixels only when
// read. The share of a frame spent outside those GL calls
// is 1 - (reference time / viewport frame time): what the viewport, its
// renderer and the scene code add around the unavoidable GL work.
//
// A size change: the same viewport resized by 4 x 4 pixels before each frame
// (back and forth), which makes its renderer's targets and passes anew,
// against the frame without a size change (BM_ViewportFrame) in the same run,
// both repeated and interleaved so that the spread is printed beside the ratio.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "BenchSpread.h"
#include "ViewportBenchSupport.h"
#include "Korvane.Camera.h"
#include "Korvane.Context.GLES.Windows.h"
#include "Korvane.DefTypes.Mesh.h"
#include "Korvane.Light.h"
#include "Korvane.Material.SplatMap.h"
#include "Korvane.Plane.h"
#include "Korvane.Viewport.h"
#include "Platform.Forms.h"
#include "Platform.Textures.h"

using namespace korvane;

namespace {

constexpr int ViewWidth = 704, ViewHeight = 640;
struct TViewportScene : bench::TTerrainScene {
    TViewportScene() { Build(true, ViewWidth, ViewHeight); }
};

TViewportScene& Scene()
{
    static TViewportScene scene;
    return scene;
}

void BM_ViewportFrame(benchmark::State& state)
{
    korvane::bench::RenderViewportFrames(state, Scene(), [] { glFinish(); });
}
BENCHMARK(BM_ViewportFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);

// A size change and the frame after it.
void BM_ViewportResizeFrame(benchmark::State& state)
{
    TViewportScene& scene = Scene();
    if (!scene.Failure.empty()) {
        state.SkipWithError(("the forward frame failed: " + scene.Failure).c_str());
        return;
    }
    bool smaller = false;
    for (auto _ : state) {
        smaller = !smaller;
        const int d = smaller ? 4 : 0;
        scene.Viewport->SetBounds(0, 0, float(ViewWidth - d), float(ViewHeight - d));
        scene.Viewport->RenderManual();
        glFinish();
    }
    scene.Viewport->SetBounds(0, 0, float(ViewWidth), float(ViewHeight));
    scene.Viewport->RenderManual();
    glFinish();
    if (scene.Viewport->FrameBitmap()->Width() != ViewWidth) state.SkipWithError("the viewport did not take its size");
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// A fixed count of size changes a repetition: the first of a run takes what
// the program makes once, and one change alone would be the whole repetition.
BENCHMARK(BM_ViewportResizeFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8)->Repetitions(9);

// The unavoidable GL work of the same frame on a bare texture context.
void BM_BareGLFrame(benchmark::State& state)
{
    TViewportScene& scene = Scene();
    if (!scene.Failure.empty()) {
        state.SkipWithError(("the forward frame failed: " + scene.Failure).c_str());
        return;
    }
    TTexture target;
    target.SetSize(ViewWidth, ViewHeight);
    std::unique_ptr<TContext3D> context(
        TContextManager::CreateFromTexture(&target, TMultisample::None, true));
    auto* ctx = static_cast<TKorvaneContext*>(context.get());
    TCamera* camera = scene.Viewport->Camera();
    ctx->SetCameraMatrix(camera->CameraMatrix());
    ctx->SetCameraAngleOfView(camera->AngleOfView());
    ctx->AddLight(static_cast<TKorvaneLight*>(scene.Viewport->Lights().front())->LightDescriptionEx());
    TBitmap readBack(ViewWidth, ViewHeight);
    TMaterial* material = scene.Material->Material();
    auto frame = [&] {
        ctx->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
        const TMatrix3D model = scene.Plane->GetMeshMatrix() * scene.Plane->AbsoluteMatrix();
        ctx->SetMatrix(model);
        ctx->SetContextState(TContextState::csScissorOff);
        ctx->SetContextState(TContextState::csFrontFace);
        ctx->SetContextState(TContextState::csZTestOn);
        ctx->SetContextState(TContextState::csZWriteOn);
        ctx->SetInstances(1, &model);
        // The plane is a static definition: its triangles live in the
        // definition's GPU buffer (its CPU mesh data is empty), which the
        // context draws from when it is the current cache, as the mesh does.
        if (TMeshDef* def = scene.Plane->MeshDef(); def && def->IsStatic()) ctx->SetCurrentCache(def->BufferObject());
        scene.Plane->MeshData().Render(ctx, material, 1.0f);
    };
    ctx->BeginSceneRendering();
    frame();
    ctx->CopyToBitmap(&readBack, TRect(0, 0, ViewWidth, ViewHeight));
    glFinish();
    // Both measure a frame with the terrain in it: the centre shows the plane, not the clear colour.
    for (TBitmap* b : {&readBack, scene.Viewport->FrameBitmap()}) {
        TBitmapData data;
        b->Map(TMapAccess::Read, data);
        const TAlphaColor centre = data.GetPixel(b->Width() / 2, b->Height() / 2);
        b->Unmap(data);
        if ((centre & 0x00FFFFFFu) == 0) {
            state.SkipWithError(b == &readBack ? "the bare frame drew no terrain at its centre"
                                               : "the viewport frame drew no terrain at its centre");
            ctx->EndSceneRendering();
            return;
        }
    }
    for (auto _ : state) {
        frame();
        glFinish();
    }
    ctx->EndSceneRendering();
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareGLFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    korvane::bench::TSpreadReporter reporter("frames/s");
    korvane::bench::TInterleavedArgs args(argc, argv);
    return korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        const double frames = reporter.Rate("BM_ViewportFrame"), bare = reporter.Rate("BM_BareGLFrame");
        if (frames <= 0 || bare <= 0) return;
        std::printf("viewport frame (704 x 640, forward renderer, composite, FXAA 1, splat-map plane): %.1f frames/s "
                    "(%.2f ms)\n",
                    frames, 1000.0 / frames);
        std::printf("bare GL work of the frame (clear, material apply, plane draw): %.1f frames/s "
                    "(%.2f ms)\n",
                    bare, 1000.0 / bare);
        std::printf("share of a viewport frame spent outside that GL work: %.0f %%\n", 100.0 * (1.0 - frames / bare));
        const auto still = korvane::bench::SpreadOf(reporter.Runs("BM_ViewportFrame"));
        const auto resized = korvane::bench::SpreadOf(reporter.Runs("BM_ViewportResizeFrame"));
        if (still.Count == 0 || resized.Count == 0) return;
        std::printf("size change and frame, wall time: the median of the interleaved repetitions, the fastest and "
                    "slowest in brackets\n");
        std::printf("frame after a size change: %.2f ms (%.2f..%.2f), %zu runs\n", 1e3 / resized.Median,
                    1e3 / resized.Max, 1e3 / resized.Min, resized.Count);
        std::printf("frame at the same size: %.2f ms (%.2f..%.2f), %zu runs\n", 1e3 / still.Median, 1e3 / still.Max,
                    1e3 / still.Min, still.Count);
        std::printf("what a size change adds: %.2f ms; resized / same-size frame time: %.2f (range %.2f..%.2f)\n",
                    1e3 / resized.Median - 1e3 / still.Median, still.Median / resized.Median, still.Min / resized.Max,
                    still.Max / resized.Min);
    });
}
