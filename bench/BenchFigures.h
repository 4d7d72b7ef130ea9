// What the benchmarks share: the thread's CPU clock, the best value of each figure over the
// repetitions, and a main that runs Google Benchmark and then prints one summary line per figure as
// `<figure> <case> <value>`.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>

namespace dazive::bench {

/** CPU seconds of the calling thread: the machine is shared, so wall time would count others' work. */
inline double threadCpuSec()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/** "figure case" -> best value over the repetitions. */
inline std::map<std::string, double>& figures()
{
    static std::map<std::string, double> best;
    return best;
}

inline void keepBest(const std::string& key, double value, bool higherIsBetter)
{
    auto& best = figures();
    auto it = best.find(key);
    if (it == best.end() || (higherIsBetter ? value > it->second : value < it->second)) best[key] = value;
}

/** Runs the registered benchmarks, then prints the summary lines. */
inline int runAndPrintFigures(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [key, value] : figures()) std::printf("%s %.3f\n", key.c_str(), value);
    return 0;
}

} // namespace dazive::bench
