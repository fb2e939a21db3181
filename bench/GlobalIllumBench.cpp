// The demo's scene through the viewport with global illumination: a 704 x
// 640 viewport with the forward renderer (composite chain on, FXAA 1), a
// camera, a point light, a cube above a lit plane, one frame per
// RenderManual, finished with glFinish.
//
// Reference, in the same run: the same frame with global illumination off.
// Printed: the frame time at detail 1 and 2 as a ratio of the frame without,
// and the share of a detail-1 and a detail-2 frame spent in the voxelize pass
// (its eight iterations timed from the first begin to the last end, the GL
// work finished at both ends).

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "ViewportBenchSupport.h"
#include "Korvane.Camera.h"
#include "Korvane.Controller.Passes.Voxelize.h"
#include "Korvane.Cube.h"
#include "Korvane.Light.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Plane.h"
#include "Korvane.Viewport.h"
#include "Platform.Forms.h"

using namespace korvane;

namespace {

constexpr int ViewWidth = 704, ViewHeight = 640;

struct TGlobalIllumScene {
    TForm* Form = nullptr;
    TKorvaneViewport* Viewport = nullptr;
    TKorvaneLambertMaterialSource* Material = nullptr;
    std::string Failure;

    TGlobalIllumScene()
    {
        Viewport = bench::NewForwardViewport(Form, ViewWidth, ViewHeight);
        Material = TKorvaneDefaultMaterialSource::Create<TKorvaneLambertMaterialSource>(nullptr);
        Material->SetDiffuse(0xFFB0A090);
        TBitmap white(4, 4);
        white.Clear(TAlphaColors::White);
        Material->SetTexture(&white);
        auto* plane = new TKorvanePlane(Form);
        plane->SetParent(Viewport);
        plane->SetWidth(20);
        plane->SetHeight(20);
        plane->RotationAngle().SetX(-70);
        plane->SetMaterialSource(Material);
        auto* cube = new TKorvaneCube(Form);
        cube->SetParent(Viewport);
        cube->Position().SetPoint({0, -2, -1});
        cube->SetMaterialSource(Material);
        bench::AddCameraAndLight(Form, Viewport, plane, {0, -6, -14}, {2, -8, -6});
        Viewport->ForceResize();
        bench::CheckViewportSize(Viewport, ViewWidth);
    }

    // Sets the detail and renders the first frame (programs, buffers).
    void SetDetail(int ADetail)
    {
        Viewport->SetGlobalIllumDetail(ADetail);
        Viewport->ForceResize();
        try {
            Viewport->RenderManual();
        } catch (const Exception& e) {
            Failure = e.Message();
        }
    }
};

TGlobalIllumScene& Scene()
{
    static TGlobalIllumScene scene;
    return scene;
}

using TClock = std::chrono::steady_clock;

void BM_Frame(benchmark::State& state)
{
    TGlobalIllumScene& scene = Scene();
    const int detail = int(state.range(0));
    scene.SetDetail(detail);
    if (!scene.Failure.empty()) {
        state.SkipWithError(("the frame failed: " + scene.Failure).c_str());
        return;
    }
    auto* renderer = dynamic_cast<TCompositeRenderer*>(scene.Viewport->MainPassRenderer());
    TKorvaneRenderPassVoxelize* voxelize = renderer ? renderer->VoxelizeCtrl() : nullptr;
    if (detail > 0 && (!voxelize || renderer->GlobalIllumDetail() != detail)) {
        state.SkipWithError("the renderer did not take the detail");
        return;
    }
    // The voxelize pass's time: from its first iteration's begin to its last one's end.
    double voxelizeSeconds = 0;
    TClock::time_point begin;
    if (voxelize) {
        voxelize->OnBeginRender = [&](TObject*, TContext3D*, int ACount, TRenderPass*) {
            if (ACount != 0) return;
            glFinish();
            begin = TClock::now();
        };
        voxelize->OnEndRender = [&](TObject*, TContext3D*, int ACount, TRenderPass*) {
            if (ACount != TKorvaneRenderPassVoxelize::Levels - 1) return;
            glFinish();
            voxelizeSeconds += std::chrono::duration<double>(TClock::now() - begin).count();
        };
    }
    korvane::bench::RenderViewportFrames(state, scene, [] { glFinish(); });
    if (voxelize) {
        voxelize->OnBeginRender = nullptr;
        voxelize->OnEndRender = nullptr;
    }
    state.counters["voxelize/frame"] =
        benchmark::Counter(voxelizeSeconds / double(std::max<int64_t>(state.iterations(), 1)));
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

// Keeps the frame rate and the voxelize time of each detail (medians).
class TGlobalIllumReporter : public korvane::bench::TRateReporter {
public:
    TGlobalIllumReporter() : TRateReporter("frames/s") {}

    void ReportRuns(const std::vector<Run>& ARuns) override
    {
        TRateReporter::ReportRuns(ARuns);
        for (const Run& r : ARuns) {
            if (r.error_occurred || r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
            const std::string& args = r.run_name.args;
            if (const auto frames = r.counters.find("frames/s"); frames != r.counters.end())
                Frames[args] = frames->second.value;
            if (const auto voxelize = r.counters.find("voxelize/frame"); voxelize != r.counters.end())
                Voxelize[args] = voxelize->second.value;
        }
    }
    std::map<std::string, double> Frames, Voxelize;
};

} // namespace

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    TGlobalIllumReporter reporter;
    return korvane::bench::RunBenchmarks(argc, argv, reporter, [&] {
        const double off = reporter.Frames["0"];
        if (off <= 0) return;
        std::printf("frame without global illumination (704 x 640, forward renderer, FXAA 1): %.2f ms\n",
                    1000.0 / off);
        for (const char* detail : {"1", "2"}) {
            const double frames = reporter.Frames[detail];
            if (frames <= 0) continue;
            const double frameSeconds = 1.0 / frames;
            std::printf("detail %s: %.2f ms a frame, %.2f x the frame without; voxelize pass %.2f ms, %.0f %% of the "
                        "frame\n",
                        detail, 1000.0 * frameSeconds, off / frames, 1000.0 * reporter.Voxelize[detail],
                        100.0 * reporter.Voxelize[detail] / frameSeconds);
        }
    });
}
