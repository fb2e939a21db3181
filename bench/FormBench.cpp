// Form resources with many sibling components: reading, writing and freeing
// must take time linear in the number of components. Each is measured at
// 10,000 and 100,000 siblings, and the time per component of the larger is
// printed against the smaller (1.00 = linear; the target is at most 1.5).
//
// Writing also names the components that references point to and that have
// no name (as cubes refer to materials made in code): N components, each
// referring to an unnamed one of its own, are written at 1,000 and 4,000,
// and the same with every referred component named, as the reference. The
// sizes are also measured in pairs: each iteration writes the form of 1,000
// four times and the form of 4,000 once, in turns, so that the drift of a
// loaded machine falls on both; each repetition gives one ratio of the time
// per link, and their median and spread are printed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSpread.h"
#include "BenchSupport.h"
#include "Korvane.Units.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Classes.h"
#include "Platform.FormResources.h"

namespace {

using namespace korvane;

class TBenchRoot : public TComponent {
    KORVANE_CLASS(TBenchRoot, TComponent)
    using TComponent::TComponent;
};

class TBenchItem : public TComponent {
    KORVANE_CLASS(TBenchItem, TComponent)
    using TComponent::TComponent;
    int Value = 0;
    std::string Caption;
};

// A component that refers to another, as a mesh to its material.
class TBenchLink : public TComponent {
    KORVANE_CLASS(TBenchLink, TComponent)
    using TComponent::TComponent;
    TComponent* Link = nullptr;
};

}

TClass TBenchRoot::StaticClass()
{
    static const TClassInfo<TBenchRoot> info("Bench.Forms");
    return &info;
}

TClass TBenchItem::StaticClass()
{
    static const TClassInfo<TBenchItem> info("Bench.Forms", [](auto& c) {
        c.Property("Value", &TBenchItem::Value, &TBenchItem::Value, TValue::From(0));
        c.Property("Caption", &TBenchItem::Caption, &TBenchItem::Caption, TValue::From(std::string()));
    });
    return &info;
}

TClass TBenchLink::StaticClass()
{
    static const TClassInfo<TBenchLink> info("Bench.Forms", [](auto& c) {
        c.Property("Link", [](const TBenchLink& l) { return l.Link; }, [](TBenchLink& l, TComponent* v) { l.Link = v; });
    });
    return &info;
}

namespace {

std::string FormText(int ACount)
{
    std::string text = "object Root: TBenchRoot\n";
    for (int i = 0; i < ACount; ++i) {
        const std::string n = std::to_string(i);
        text += "  object Item" + n + ": TBenchItem\n    Value = " + n + "\n    Caption = 'item " + n + "'\n  end\n";
    }
    return text + "end\n";
}

TBenchRoot* ReadForm(const std::string& AText)
{
    auto* root = new TBenchRoot(nullptr);
    ReadComponentResource(root, AText);
    return root;
}

void SetRate(benchmark::State& state, int ACount)
{
    state.counters["components_per_second"] =
        benchmark::Counter(double(state.iterations()) * ACount, benchmark::Counter::kIsRate);
}

void Read(benchmark::State& state, int ACount)
{
    const std::string text = FormText(ACount);
    for (auto _ : state) {
        TBenchRoot* root = ReadForm(text);
        state.PauseTiming();
        if (root->ComponentCount() != ACount) state.SkipWithError("the form did not read whole");
        root->Free();
        state.ResumeTiming();
    }
    SetRate(state, ACount);
}

void Write(benchmark::State& state, int ACount)
{
    TBenchRoot* root = ReadForm(FormText(ACount));
    for (auto _ : state) {
        std::string text = WriteComponentResource(root);
        benchmark::DoNotOptimize(text.data());
    }
    root->Free();
    SetRate(state, ACount);
}

void Free(benchmark::State& state, int ACount)
{
    const std::string text = FormText(ACount);
    for (auto _ : state) {
        state.PauseTiming();
        TBenchRoot* root = ReadForm(text);
        state.ResumeTiming();
        root->Free();
    }
    SetRate(state, ACount);
}

// ACount links, each to an item of its own, named when ANamed.
TBenchRoot* LinkedForm(int ACount, bool ANamed)
{
    auto* root = new TBenchRoot(nullptr);
    root->SetName("Root");
    for (int i = 0; i < ACount; ++i) {
        auto* item = new TBenchItem(root);
        if (ANamed) item->SetName("Material" + std::to_string(i));
        auto* link = new TBenchLink(root);
        link->SetName("Cube" + std::to_string(i));
        link->Link = item;
    }
    return root;
}

void WriteLinked(benchmark::State& state, int ACount, bool ANamed)
{
    TBenchRoot* root = LinkedForm(ACount, ANamed);
    for (auto _ : state) {
        std::string text = WriteComponentResource(root);
        benchmark::DoNotOptimize(text.data());
    }
    root->Free();
    // Each link with its item counts as one.
    state.counters["components_per_second"] =
        benchmark::Counter(double(state.iterations()) * ACount, benchmark::Counter::kIsRate);
}

void WriteLinkedPairs(benchmark::State& state, bool ANamed)
{
    using TClock = std::chrono::steady_clock;
    TBenchRoot* small = LinkedForm(1000, ANamed);
    TBenchRoot* large = LinkedForm(4000, ANamed);
    const auto write = [](const TBenchRoot* ARoot) {
        std::string text = WriteComponentResource(ARoot);
        benchmark::DoNotOptimize(text.data());
    };
    std::chrono::duration<double> smallTime{0}, largeTime{0};
    bool largeFirst = false;
    for (auto _ : state) {
        // The order turns each iteration: neither size always follows the other.
        const auto t0 = TClock::now();
        if (largeFirst) write(large);
        const auto t1 = TClock::now();
        for (int k = 0; k < 4; ++k) write(small);
        const auto t2 = TClock::now();
        if (!largeFirst) write(large);
        const auto t3 = TClock::now();
        smallTime += t2 - t1;
        largeTime += (t1 - t0) + (t3 - t2);
        largeFirst = !largeFirst;
    }
    small->Free();
    large->Free();
    // The same 4,000 links on each side: the time per link at 4,000 over that at 1,000.
    if (smallTime.count() > 0) state.counters["pair_ratio"] = largeTime.count() / smallTime.count();
    state.counters["components_per_second"] =
        benchmark::Counter(double(state.iterations()) * 8000, benchmark::Counter::kIsRate);
}

// The median of the pairs' ratios, the middle half of them and all of them.
void PrintPairs(const char* ALabel, std::vector<double> ARatios)
{
    if (ARatios.empty()) return;
    std::sort(ARatios.begin(), ARatios.end());
    const size_t n = ARatios.size();
    const double median = n % 2 ? ARatios[n / 2] : (ARatios[n / 2 - 1] + ARatios[n / 2]) / 2;
    std::printf("%s: time per link at 4,000 over 1,000, written in pairs: median %.2f, middle half %.2f..%.2f, "
                "all %.2f..%.2f over %zu repetitions (1.00 = linear, the target is at most 1.50)\n",
                ALabel, median, ARatios[n / 4], ARatios[(3 * n) / 4], ARatios.front(), ARatios.back(), n);
}

} // namespace

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    RegisterClasses({TBenchRoot::StaticClass(), TBenchItem::StaticClass(), TBenchLink::StaticClass()});
    const char* steps[] = {"Read", "Write", "Free"};
    void (*bodies[])(benchmark::State&, int) = {Read, Write, Free};
    for (int k = 0; k < 3; ++k)
        for (int count : {10000, 100000})
            benchmark::RegisterBenchmark((std::string(steps[k]) + std::to_string(count)).c_str(), bodies[k], count)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Repetitions(5);
    for (const bool named : {false, true})
        for (int count : {1000, 4000})
            benchmark::RegisterBenchmark(
                (std::string(named ? "WriteNamedLinks" : "WriteUnnamedLinks") + std::to_string(count)).c_str(),
                WriteLinked, count, named)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Repetitions(15);
    for (const bool named : {false, true})
        benchmark::RegisterBenchmark(named ? "WriteNamedLinkPairs" : "WriteUnnamedLinkPairs", WriteLinkedPairs, named)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(25);
    korvane::bench::TSpreadReporter reporter("components_per_second");
    korvane::bench::TInterleavedArgs args(argc, argv);
    return korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        std::printf("\nAll figures are wall time; repetitions run interleaved at random.\n");
        for (const char* step : steps) {
            const double small = reporter.Rate(std::string(step) + "10000");
            const double large = reporter.Rate(std::string(step) + "100000");
            if (small <= 0 || large <= 0) continue;
            std::printf("%s: %.3f us per component at 10,000, %.3f us at 100,000, ratio %.2f "
                        "(1.00 = linear, the target is at most 1.50)\n",
                        step, 1e6 / small, 1e6 / large, small / large);
        }
        // Time per link at 4,000 against 1,000: the rate at 1,000 over the
        // rate at 4,000 (1.00 = linear, the target is at most 1.50).
        for (const char* kind : {"WriteUnnamedLinks", "WriteNamedLinks"}) {
            const std::string name = kind;
            korvane::bench::PrintRateRatio(reporter, name + "1000", name + "4000",
                                           (name + ": links per ms at 1,000 against 4,000").c_str(), 1e-3,
                                           "links/ms");
        }
        korvane::bench::PrintRateRatio(reporter, "WriteNamedLinks4000", "WriteUnnamedLinks4000",
                                       "Named against unnamed at 4,000 (the naming's own cost)", 1e-3, "links/ms");
        for (const char* pairs : {"WriteUnnamedLinkPairs", "WriteNamedLinkPairs"})
            PrintPairs(pairs, reporter.CounterRuns(pairs, "pair_ratio"));
    });
}
