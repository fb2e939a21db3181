// What the framework's calls into a program's handlers cost per frame, on
// nodes near the root and deep in the scene (a handler may free what called
// it, and whatever calls handlers asks whether that happened):
//
// - animator step: 2,000 running animations (looping, no property to set)
//   under one node of a viewport's scene, ticked by one TAnimator::Step on
//   an installed clock moved 1 ms per step;
// - frame: one headless frame (RenderManual) of a forward-rendered viewport
//   whose scene holds 10,000 empty nodes with an OnRender handler each
//   (frustum culling off: every handler runs, which the run checks).
//
// Each at depth 1 (the node is the viewport's child) and depth 20 (below a
// chain of 19 nodes). The figure of interest is depth 20 against depth 1 in
// the same run (the cost of the depth alone), and each against the same
// program built from an older tree, run alternately with this one.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "BenchSpread.h"
#include "Platform.Animations.h"
#include "Platform.Controls3D.h"
#include "Platform.Threads.h"
#include "ViewportBenchSupport.h"

namespace {

using namespace korvane;

constexpr int AnimationCount = 2000;
constexpr int RenderHandlerCount = 10000;

// A form whose viewport holds a chain of ADepth nodes; Leaf is the last.
struct TScene {
    TForm* Form = nullptr;
    TKorvaneViewport* Viewport = nullptr;
    TDummy* Leaf = nullptr;
    long Rendered = 0;
};

TScene NewScene(int ADepth)
{
    TScene scene;
    scene.Viewport = bench::NewForwardViewport(scene.Form, 64, 64);
    scene.Viewport->SetFrustumCulling(false);
    TTreeObject* parent = scene.Viewport;
    for (int i = 0; i < ADepth; ++i) {
        auto* node = new TDummy(scene.Form);
        node->SetParent(parent);
        parent = node;
    }
    scene.Leaf = static_cast<TDummy*>(parent);
    return scene;
}

// Built once per depth for all repetitions (building 10,000 nodes takes longer than measuring them).
TScene& AnimationScene(int ADepth)
{
    static std::map<int, TScene> scenes;
    auto it = scenes.find(ADepth);
    if (it != scenes.end()) return it->second;
    TScene scene = NewScene(ADepth);
    for (int i = 0; i < AnimationCount; ++i) {
        auto* animation = new TAnimation(scene.Form);
        animation->SetParent(scene.Leaf);
        animation->SetDuration(1000);
        animation->SetLoop(true);
    }
    return scenes.emplace(ADepth, scene).first->second;
}

TScene& RenderScene(int ADepth)
{
    static std::map<int, TScene> scenes;
    auto it = scenes.find(ADepth);
    if (it != scenes.end()) return it->second;
    it = scenes.emplace(ADepth, NewScene(ADepth - 1)).first;
    TScene& scene = it->second;
    // The nodes go below the chain's end (the viewport itself at depth 1).
    TTreeObject* parent = ADepth == 1 ? static_cast<TTreeObject*>(scene.Viewport) : scene.Leaf;
    for (int i = 0; i < RenderHandlerCount; ++i) {
        auto* node = new TDummy(scene.Form);
        node->OnRender = [&scene](TObject*, TContext3D*) { ++scene.Rendered; };
        node->SetParent(parent);
    }
    return scene;
}

void BM_AnimatorStep(benchmark::State& AState)
{
    TScene& scene = AnimationScene(int(AState.range(0)));
    TManualClock clock;
    TDefaultClockScope installed(&clock);
    for (int i = 0; i < scene.Leaf->ChildrenCount(); ++i)
        if (auto* a = dynamic_cast<TAnimation*>(scene.Leaf->Children(i))) a->Start();
    if (TAnimator::Animations().size() != size_t(AnimationCount)) {
        AState.SkipWithError("the animations did not all start");
        return;
    }
    for (auto _ : AState) {
        clock.AdvanceMilliseconds(1);
        TAnimator::Step();
    }
    for (int i = 0; i < scene.Leaf->ChildrenCount(); ++i)
        if (auto* a = dynamic_cast<TAnimation*>(scene.Leaf->Children(i))) a->StopAtCurrent();
    AState.counters["rate"] = benchmark::Counter(double(AState.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnimatorStep)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FrameOnRender(benchmark::State& AState)
{
    TScene& scene = RenderScene(int(AState.range(0)));
    scene.Viewport->RenderManual();
    scene.Rendered = 0;
    for (auto _ : AState) scene.Viewport->RenderManual();
    if (scene.Rendered != long(AState.iterations()) * RenderHandlerCount) {
        AState.SkipWithError("not every OnRender ran in every frame");
        return;
    }
    AState.counters["rate"] = benchmark::Counter(double(AState.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameOnRender)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// "Name: median time (slowest..fastest), n runs" from the repetitions' rates.
void PrintTime(const bench::TSpreadReporter& AReporter, const std::string& AName, const char* ALabel, double AScale,
               const char* AUnit)
{
    const bench::TSpread s = bench::SpreadOf(AReporter.Runs(AName));
    if (s.Count == 0) return;
    std::printf("%s: %.3f %s (%.3f..%.3f), %zu runs\n", ALabel, AScale / s.Median, AUnit, AScale / s.Max,
                AScale / s.Min, s.Count);
}

// Depth 20's time over depth 1's, from the medians, with the range the repetitions allow.
void PrintDepthRatio(const bench::TSpreadReporter& AReporter, const std::string& AName, const char* ALabel)
{
    const bench::TSpread one = bench::SpreadOf(AReporter.Runs(AName + "/1"));
    const bench::TSpread deep = bench::SpreadOf(AReporter.Runs(AName + "/20"));
    if (one.Count == 0 || deep.Count == 0) return;
    std::printf("%s, depth 20 / depth 1 time: %.3f (range %.3f..%.3f)\n", ALabel, one.Median / deep.Median,
                one.Min / deep.Max, one.Max / deep.Min);
}

} // namespace

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    korvane::bench::TSpreadReporter reporter("rate");
    korvane::bench::TInterleavedArgs args(argc, argv);
    return korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        std::printf("\nwall time per call: the median of the interleaved repetitions, the slowest and fastest in "
                    "brackets\n");
        PrintTime(reporter, "BM_AnimatorStep/1", "animator step, 2000 animations, depth 1", 1e6, "us");
        PrintTime(reporter, "BM_AnimatorStep/20", "animator step, 2000 animations, depth 20", 1e6, "us");
        PrintTime(reporter, "BM_FrameOnRender/1", "frame, 10000 OnRender, depth 1", 1e3, "ms");
        PrintTime(reporter, "BM_FrameOnRender/20", "frame, 10000 OnRender, depth 20", 1e3, "ms");
        PrintDepthRatio(reporter, "BM_AnimatorStep", "animator step");
        PrintDepthRatio(reporter, "BM_FrameOnRender", "frame");
    });
}
