// A scene of many nodes: building it in code, reading it from a form and
// freeing it must cost the same per node however many nodes there are.
//
// The scene is N nodes (N = 1,000 and 16,000), each placed at its own
// position, in a viewport of a headless form (forward renderer, frames only
// when asked for, none rendered here). The nodes are cubes (each builds its
// geometry and its GPU buffer) that share one material source, or bare
// transform nodes, which cost so little of their own that any work growing
// with the scene stands out:
// - BuildInViewport: N nodes made (owned by one holder component) and parented
//   to the viewport one by one, as a program builds a procedural scene;
// - BuildInGroup, BuildInMesh: the same under a group node, or under a cube
//   (a mesh node), that sits in the viewport;
// - FreeBuilt: freeing the holder of such a viewport scene, which frees every
//   node (each leaves the viewport); FreeInMesh: the same for nodes built
//   under a cube;
// - ReadForm: a form text holding a viewport with the N nodes (names and
//   positions) read into a new form;
// - FreeRead: freeing such a read form.
// Each step is timed alone (the others run with the clock paused), wall time,
// five repetitions interleaved at random, each of 16 scenes of 1,000 nodes or
// one of 16,000 (the same number of nodes), and also run on an empty scene (no
// nodes), whose time (the form and viewport of a read form, for one) is taken
// off: the time per node is (time of the scene - time of the empty scene) / N.
// The summary prints, per step, that time per node at both sizes (from the
// medians, and the range the repetitions allow) and the ratio of the per-node
// times, 16,000 against 1,000 (1.00 = linear; the target is at most 2.5), with
// its range.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <string>

#include "BenchSpread.h"
#include "ViewportBenchSupport.h"
#include "Korvane.Cube.h"
#include "Korvane.Group.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Transform.h"
#include "Korvane.Viewport.h"
#include "Platform.FormResources.h"
#include "Platform.Forms.h"

using namespace korvane;

namespace {

constexpr int SmallScene = 1000, LargeScene = 16000;
constexpr int ViewWidth = 320, ViewHeight = 240;
// Seconds per scene (per iteration), of which the summary takes its figures.
const char* const SceneCounter = "seconds_per_scene";

TKorvaneViewport* SharedViewport()
{
    static TKorvaneViewport* viewport = [] {
        TForm* form = nullptr;
        TKorvaneViewport* vp = bench::NewForwardViewport(form, ViewWidth, ViewHeight);
        vp->SetManualRendering(true);
        return vp;
    }();
    return viewport;
}

TPoint3D PlaceOf(int AIndex)
{
    return TPoint3D(float(AIndex % 40) * 2, float(AIndex / 40 % 40) * 2, float(AIndex / 1600) * 2);
}

struct TNodeKind {
    const char* Name;
    TClass Class;
    // Whether the nodes (meshes) share one material source.
    bool SharedMaterial;
};

// N nodes owned by the returned holder, each parented to AParent.
TComponent* BuildScene(TTreeObject* AParent, const TNodeKind& AKind, int ACount)
{
    auto* holder = new TComponent(nullptr);
    TMaterialSource* material =
        AKind.SharedMaterial ? TKorvaneDefaultMaterialSource::Create<TKorvaneLambertMaterialSource>(holder) : nullptr;
    for (int i = 0; i < ACount; ++i) {
        auto* node = static_cast<TControl3D*>(AKind.Class->CreateComponent(holder));
        node->Position().SetPoint(PlaceOf(i));
        if (material) static_cast<TKorvaneMesh*>(node)->SetMaterialSource(material);
        node->SetParent(AParent);
    }
    return holder;
}

std::string SceneForm(const TNodeKind& AKind, int ACount)
{
    // The size of the built scene's viewport: the viewport's buffers are made
    // at that size when the form is laid out.
    std::string text = Format("object SceneForm: TForm\n  ClientWidth = %d\n  ClientHeight = %d\n", ViewWidth,
                              ViewHeight);
    if (AKind.SharedMaterial) text += "  object Material1: TKorvaneLambertMaterialSource\n  end\n";
    text += "  object Viewport1: TKorvaneViewport\n    UseFixedFrameRate = False\n    ManualRendering = True\n";
    for (int i = 0; i < ACount; ++i) {
        const TPoint3D p = PlaceOf(i);
        text += "    object Node" + std::to_string(i) + ": " + AKind.Class->ClassName() + "\n" +
                Format("      Position.X = %d\n      Position.Y = %d\n      Position.Z = %d\n", int(p.X), int(p.Y),
                       int(p.Z)) +
                (AKind.SharedMaterial ? "      MaterialSource = Material1\n" : "") + "    end\n";
    }
    return text + "  end\nend\n";
}

TForm* ReadScene(const std::string& AText)
{
    auto* form = new TForm(nullptr);
    ReadComponentResource(form, AText);
    return form;
}

void SetRate(benchmark::State& state, int ACount)
{
    state.counters["nodes_per_second"] =
        benchmark::Counter(double(state.iterations()) * ACount, benchmark::Counter::kIsRate);
    state.counters[SceneCounter] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void CheckNodes(benchmark::State& state, TTreeObject* AParent, int ACount)
{
    if (AParent->ChildrenCount() < ACount) state.SkipWithError("the scene is not whole");
}

void BuildInViewport(benchmark::State& state, const TNodeKind& AKind, int ACount)
{
    TKorvaneViewport* vp = SharedViewport();
    for (auto _ : state) {
        TComponent* scene = BuildScene(vp, AKind, ACount);
        state.PauseTiming();
        CheckNodes(state, vp, ACount);
        scene->Free();
        state.ResumeTiming();
    }
    SetRate(state, ACount);
}

// Building under a node of class AParent that sits in the viewport.
void BuildUnder(benchmark::State& state, const TNodeKind& AKind, int ACount, TClass AParent)
{
    TKorvaneViewport* vp = SharedViewport();
    for (auto _ : state) {
        state.PauseTiming();
        auto* parent = static_cast<TControl3D*>(AParent->CreateComponent(nullptr));
        parent->SetParent(vp);
        state.ResumeTiming();
        TComponent* scene = BuildScene(parent, AKind, ACount);
        state.PauseTiming();
        CheckNodes(state, parent, ACount);
        scene->Free();
        parent->Free();
        state.ResumeTiming();
    }
    SetRate(state, ACount);
}

void BuildInGroup(benchmark::State& state, const TNodeKind& AKind, int ACount)
{
    BuildUnder(state, AKind, ACount, TKorvaneGroup::StaticClass());
}

void BuildInMesh(benchmark::State& state, const TNodeKind& AKind, int ACount)
{
    BuildUnder(state, AKind, ACount, TKorvaneCube::StaticClass());
}

void FreeBuilt(benchmark::State& state, const TNodeKind& AKind, int ACount)
{
    TKorvaneViewport* vp = SharedViewport();
    for (auto _ : state) {
        state.PauseTiming();
        TComponent* scene = BuildScene(vp, AKind, ACount);
        CheckNodes(state, vp, ACount);
        state.ResumeTiming();
        scene->Free();
    }
    SetRate(state, ACount);
}

void FreeInMesh(benchmark::State& state, const TNodeKind& AKind, int ACount)
{
    TKorvaneViewport* vp = SharedViewport();
    for (auto _ : state) {
        state.PauseTiming();
        auto* parent = new TKorvaneCube(nullptr);
        parent->SetParent(vp);
        TComponent* scene = BuildScene(parent, AKind, ACount);
        CheckNodes(state, parent, ACount);
        state.ResumeTiming();
        scene->Free();
        state.PauseTiming();
        parent->Free();
        state.ResumeTiming();
    }
    SetRate(state, ACount);
}

void ReadForm(benchmark::State& state, const TNodeKind& AKind, int ACount)
{
    const std::string text = SceneForm(AKind, ACount);
    for (auto _ : state) {
        TForm* form = ReadScene(text);
        state.PauseTiming();
        if (form->ComponentCount() != ACount + (AKind.SharedMaterial ? 2 : 1)) state.SkipWithError("the form did not read whole");
        form->Free();
        state.ResumeTiming();
    }
    SetRate(state, ACount);
}

void FreeRead(benchmark::State& state, const TNodeKind& AKind, int ACount)
{
    const std::string text = SceneForm(AKind, ACount);
    for (auto _ : state) {
        state.PauseTiming();
        TForm* form = ReadScene(text);
        state.ResumeTiming();
        form->Free();
    }
    SetRate(state, ACount);
}

struct TStep {
    const char* Name;
    void (*Body)(benchmark::State&, const TNodeKind&, int);
    const char* Meaning;
};

const TStep Steps[] = {
    {"BuildInViewport", BuildInViewport, "nodes made and parented to the viewport one by one"},
    {"BuildInGroup", BuildInGroup, "nodes made and parented to a group in the viewport"},
    {"BuildInMesh", BuildInMesh, "nodes made and parented to a cube in the viewport"},
    {"FreeBuilt", FreeBuilt, "freeing the holder of the built viewport scene"},
    {"FreeInMesh", FreeInMesh, "freeing the holder of nodes built under a cube"},
    {"ReadForm", ReadForm, "reading a form of a viewport holding the nodes"},
    {"FreeRead", FreeRead, "freeing the read form"},
};

std::string CaseName(const TStep& AStep, const TNodeKind& AKind, int ACount)
{
    return std::string(AStep.Name) + "/" + AKind.Name + "/" + std::to_string(ACount);
}

} // namespace

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    const TNodeKind kinds[] = {{"Cube", TKorvaneCube::StaticClass(), true},
                               {"Transform", TKorvaneTransform::StaticClass(), false}};
    for (const TNodeKind& kind : kinds)
        for (const TStep& step : Steps)
            for (int count : {0, SmallScene, LargeScene})
                benchmark::RegisterBenchmark(CaseName(step, kind, count).c_str(), step.Body, kind, count)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(count == LargeScene ? 1 : LargeScene / SmallScene)
                    ->Repetitions(5);
    // What is made once per program (classes' tables, shaders, the first
    // buffers) is made before the clock runs.
    for (const TNodeKind& kind : kinds) {
        BuildScene(SharedViewport(), kind, 1)->Free();
        ReadScene(SceneForm(kind, 1))->Free();
    }
    bench::TSpreadReporter reporter(SceneCounter);
    bench::TInterleavedArgs args(argc, argv);
    return bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        std::printf("\nTime per node beyond the empty scene, from the medians (range the repetitions allow in "
                    "brackets), at %d and %d nodes, and the ratio of the two (%d against %d; 1.00 = linear, the "
                    "target is at most 2.50):\n",
                    SmallScene, LargeScene, LargeScene, SmallScene);
        for (const TNodeKind& kind : kinds)
            for (const TStep& step : Steps) {
                const bench::TSpread empty = bench::SpreadOf(reporter.Runs(CaseName(step, kind, 0)));
                const bench::TSpread small = bench::SpreadOf(reporter.Runs(CaseName(step, kind, SmallScene)));
                const bench::TSpread large = bench::SpreadOf(reporter.Runs(CaseName(step, kind, LargeScene)));
                if (empty.Count == 0 || small.Count == 0 || large.Count == 0) continue;
                // Microseconds per node: median, least and most.
                auto perNode = [&](const bench::TSpread& AScene, int ACount) {
                    return std::array<double, 3>{(AScene.Median - empty.Median) * 1e6 / ACount,
                                                 (AScene.Min - empty.Max) * 1e6 / ACount,
                                                 (AScene.Max - empty.Min) * 1e6 / ACount};
                };
                const auto s = perNode(small, SmallScene), l = perNode(large, LargeScene);
                std::printf("%-16s %-9s %7.2f us [%.2f..%.2f] at %d, %7.2f us [%.2f..%.2f] at %d; ratio %.2f "
                            "(range %.2f..%.2f); empty scene %.3f ms - %s\n",
                            step.Name, kind.Name, s[0], s[1], s[2], SmallScene, l[0], l[1], l[2], LargeScene,
                            l[0] / s[0], l[1] / s[2], l[2] / s[1], empty.Median * 1e3, step.Meaning);
            }
    });
}
