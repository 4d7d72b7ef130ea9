// Engine benchmarks at 48 kHz. Google Benchmark runs each case; at the end one summary line per
// figure is printed as `<figure> <case> <value>`.
#include "ShakerEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using dazive::ShakerEngine;
using Clock = std::chrono::steady_clock;

// These values fix the workload: 10 s at 48 kHz is 480000 samples, with a stroke due every 12000
// of them.
constexpr double SR = 48000;
constexpr int BLOCK = 128;
constexpr double PLAY_SEC = 10;
constexpr double STROKE_EVERY_SEC = 0.25;

// All benchmarks share this map, and main prints it once they have run.
std::map<std::string, double> figures; // "figure case" -> best value over the repetitions

// The first value for a key is stored as it is, and later ones replace it only when strictly
// better: factors of 40, 50 and 45 leave 50, while times are kept at their lowest.
void keepBest(const std::string& key, double value, bool higherIsBetter)
{
    auto it = figures.find(key);
    if (it == figures.end() || (higherIsBetter ? value > it->second : value < it->second)) figures[key] = value;
}

// An engine past its silent warm-up.
ShakerEngine warmedEngine(const dazive::ShakerConfig& cfg)
{
    ShakerEngine e(SR);
    e.configure(cfg);
    // Scratch output, overwritten by each block and dropped.
    std::vector<float> l(BLOCK), r(BLOCK);
    while (e.warm > 0) e.process(l.data(), r.data(), BLOCK);
    return e;
}

// Renders PLAY_SEC of audio with an "alt" stroke at 0.8 every 250 ms; returns seconds of CPU.
double renderPlaying(ShakerEngine& e, bool strokes)
{
    std::vector<float> l(BLOCK), r(BLOCK);
    const int total = static_cast<int>(PLAY_SEC * SR);
    // 12000 samples is not a whole number of 128-sample blocks, so the loop below has to cut some
    // blocks short.
    const int strokeEvery = static_cast<int>(STROKE_EVERY_SEC * SR);
    const auto t0 = Clock::now();
    for (int pos = 0; pos < total;) {
        if (strokes && pos % strokeEvery == 0) e.trigger("alt", 0.8, 1);
        // After 93 full blocks (11904 samples) only 96 are left before the next stroke, so that
        // block has 96 samples and the next pass lands exactly on the multiple of 12000 that the
        // trigger test needs.
        const int untilStroke = strokeEvery - pos % strokeEvery;
        const int n = std::min({BLOCK, total - pos, untilStroke});
        e.process(l.data(), r.data(), n);
        pos += n;
    }
    benchmark::DoNotOptimize(l.data());
    // The result is elapsed steady_clock time, so waiting counts too.
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The same schedule driven through the physics step alone: its time per bead per step.
double physicsNsPerBeadStep(ShakerEngine e)
{
    const int steps = static_cast<int>(PLAY_SEC * SR / e.samplesPerStep);
    const int strokeEverySteps = static_cast<int>(STROKE_EVERY_SEC * SR / e.samplesPerStep);
    const auto t0 = Clock::now();
    for (int s = 0; s < steps; ++s) {
        if (s % strokeEverySteps == 0) e.trigger("alt", 0.8, 1);
        e.step();
        // The loop calls step() directly and so moves the clock on itself, by whole samples.
        e.clock += static_cast<uint64_t>(e.samplesPerStep);
    }
    const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
    return sec * 1e9 / (static_cast<double>(steps) * e.N);
}

dazive::ShakerConfig beads2000()
{
    dazive::ShakerConfig c;
    c.size = 2;
    c.fills = {{"sand", 40}};
    c.maxParticles = 2000;
    return c;
}

void BM_DefaultPlaying(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        ShakerEngine e = warmedEngine({});
        // Copied before rendering, so that the physics figure starts from the same warmed state as
        // the audio figure.
        ShakerEngine copy = e;
        state.ResumeTiming();
        const double sec = renderPlaying(e, true);
        state.PauseTiming();
        keepBest("realtime_factor default_playing", PLAY_SEC / sec, true);
        keepBest("ns_per_bead_step default_playing", physicsNsPerBeadStep(copy), false);
        state.ResumeTiming();
    }
}

void BM_DefaultIdle(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        ShakerEngine e = warmedEngine({});
        std::vector<float> l(BLOCK), r(BLOCK);
        while (!e.allAsleep) e.process(l.data(), r.data(), BLOCK);
        state.ResumeTiming();
        // With strokes off the blocks are still cut at stroke boundaries, so the block sizes match
        // those of the playing case.
        const double sec = renderPlaying(e, false);
        keepBest("realtime_factor default_idle", PLAY_SEC / sec, true);
    }
}

void BM_Beads2000(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        ShakerEngine e = warmedEngine(beads2000());
        state.ResumeTiming();
        const double sec = renderPlaying(e, true);
        // The case is named after the bead count the engine really has, which need not equal the
        // cap asked for.
        keepBest("realtime_factor beads_" + std::to_string(e.N), PLAY_SEC / sec, true);
    }
}

void BM_ConfigureDefault(benchmark::State& state)
{
    ShakerEngine e(SR);
    const dazive::ShakerConfig cfg;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        e.configure(cfg);
        keepBest("configure_ms default", std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), false);
    }
}

BENCHMARK(BM_DefaultPlaying)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DefaultIdle)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Beads2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ConfigureDefault)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The map is sorted by key, so lines of one figure come out together; a benchmark that was
    // filtered out adds no line.
    for (const auto& [key, value] : figures) std::printf("%s %.3f\n", key.c_str(), value);
    return 0;
}
