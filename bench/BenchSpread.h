#pragma once
// Spread for the benchmark programs that compare against a reference in
// repeated, interleaved runs: a reporter that keeps every repetition's rate,
// and the lines that print a median ratio with the range the repetitions
// allow, so that a reader sees whether the gap is larger than the noise.
// Header-only: each bench/*.cpp is a program of its own.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace korvane::bench {

// TRateReporter that also keeps the rate of every single repetition.
class TSpreadReporter : public TRateReporter {
public:
    explicit TSpreadReporter(const std::string& ACounter) : TRateReporter(ACounter), FCounter(ACounter) {}

    void ReportRuns(const std::vector<Run>& ARuns) override
    {
        TRateReporter::ReportRuns(ARuns);
        for (const Run& r : ARuns) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            // Benchmarks with arguments are told apart by them: "Name/0", "Name/1".
            const std::string& args = r.run_name.args;
            const std::string name = r.run_name.function_name + (args.empty() ? "" : "/" + args);
            for (const auto& [counter, value] : r.counters) FCounterRuns[counter][name].push_back(value.value);
            const auto it = r.counters.find(FCounter);
            if (it == r.counters.end()) continue;
            FRuns[name].push_back(it->second.value);
        }
    }

    // Every repetition's value of another counter of the benchmark AName.
    std::vector<double> CounterRuns(const std::string& AName, const std::string& ACounter) const
    {
        const auto counter = FCounterRuns.find(ACounter);
        if (counter == FCounterRuns.end()) return {};
        const auto it = counter->second.find(AName);
        return it == counter->second.end() ? std::vector<double>{} : it->second;
    }

    // Every repetition's rate of the benchmark AName (function and arguments).
    std::vector<double> Runs(const std::string& AName) const
    {
        const auto it = FRuns.find(AName);
        return it == FRuns.end() ? std::vector<double>{} : it->second;
    }

private:
    std::string FCounter;
    std::map<std::string, std::vector<double>> FRuns;
    std::map<std::string, std::map<std::string, std::vector<double>>> FCounterRuns;
};

struct TSpread {
    double Median = 0, Min = 0, Max = 0;
    size_t Count = 0;
};

inline TSpread SpreadOf(std::vector<double> ARuns)
{
    TSpread s;
    if (ARuns.empty()) return s;
    std::sort(ARuns.begin(), ARuns.end());
    const size_t n = ARuns.size();
    s.Median = n % 2 ? ARuns[n / 2] : (ARuns[n / 2 - 1] + ARuns[n / 2]) / 2;
    s.Min = ARuns.front();
    s.Max = ARuns.back();
    s.Count = n;
    return s;
}

// One comparison of rates (higher is faster): ours as a ratio of the
// reference's, from the medians, with the range from our slowest against
// their fastest repetition to the other way round. Prints nothing when
// either side did not run; returns the median ratio (0 then).
inline double PrintRateRatio(const TSpreadReporter& AReporter, const std::string& AOurs,
                             const std::string& ATheirs, const char* ALabel, double AScale, const char* AUnit)
{
    const TSpread ours = SpreadOf(AReporter.Runs(AOurs)), theirs = SpreadOf(AReporter.Runs(ATheirs));
    if (ours.Count == 0 || theirs.Count == 0) return 0;
    const double ratio = ours.Median / theirs.Median;
    std::printf("%s: ours %.1f %s (runs %.1f..%.1f), %s %.1f %s (runs %.1f..%.1f); ours/theirs %.2f "
                "(range %.2f..%.2f over %zu + %zu runs)\n",
                ALabel, ours.Median * AScale, AUnit, ours.Min * AScale, ours.Max * AScale, ATheirs.c_str(),
                theirs.Median * AScale, AUnit, theirs.Min * AScale, theirs.Max * AScale, ratio,
                ours.Min / theirs.Max, ours.Max / theirs.Min, ours.Count, theirs.Count);
    return ratio;
}

// The command line with random interleaving of the repetitions added in
// front, so that drifts of a loaded machine fall on both sides alike.
class TInterleavedArgs {
public:
    TInterleavedArgs(int argc, char** argv)
    {
        FArgs.push_back(argv[0]);
        FArgs.push_back(FFlag.data());
        for (int i = 1; i < argc; ++i) FArgs.push_back(argv[i]);
        FCount = static_cast<int>(FArgs.size());
    }
    int& Count() { return FCount; }
    char** Values() { return FArgs.data(); }

private:
    std::string FFlag = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> FArgs;
    int FCount = 0;
};

} // namespace korvane::bench
