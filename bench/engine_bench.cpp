// Engine benchmarks at 48 kHz. Google Benchmark runs each case; at the end one summary line per
// figure is printed as `<figure> <case> <value>`. Times are the thread's CPU time, so that other work
// on a shared machine does not count.
#include "BenchFigures.h"
#include "ShakerEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using dazive::ShakerEngine;
using dazive::bench::keepBest;
using dazive::bench::threadCpuSec;

// These values fix the workload: 10 s at 48 kHz is 480000 samples, with a stroke due every 12000
// of them.
constexpr double SR = 48000;
constexpr int BLOCK = 128;
constexpr double PLAY_SEC = 10;
constexpr double STROKE_EVERY_SEC = 0.25;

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
    const int strokeEvery = static_cast<int>(STROKE_EVERY_SEC * SR);
    const double t0 = threadCpuSec();
    for (int pos = 0; pos < total;) {
        if (strokes && pos % strokeEvery == 0) e.trigger("alt", 0.8, 1);
        const int untilStroke = strokeEvery - pos % strokeEvery;
        const int n = std::min({BLOCK, total - pos, untilStroke});
        e.process(l.data(), r.data(), n);
        pos += n;
    }
    benchmark::DoNotOptimize(l.data());
    return threadCpuSec() - t0;
}

// The same schedule driven through the physics step alone: its time per bead per step.
double physicsNsPerBeadStep(ShakerEngine e)
{
    const int steps = static_cast<int>(PLAY_SEC * SR / e.samplesPerStep);
    const int strokeEverySteps = static_cast<int>(STROKE_EVERY_SEC * SR / e.samplesPerStep);
    const double t0 = threadCpuSec();
    for (int s = 0; s < steps; ++s) {
        if (s % strokeEverySteps == 0) e.trigger("alt", 0.8, 1);
        e.step();
        e.clock += static_cast<uint64_t>(e.samplesPerStep);
    }
    const double sec = threadCpuSec() - t0;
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

// The default sound on the engine's plain path, without its AVX2 and AVX-512 stages: what the same
// algorithm costs without vectors, the yardstick for the page's script engine (`engine_js.mjs`).
void BM_DefaultPlayingPlain(benchmark::State& state)
{
    const bool vector = ShakerEngine::vectorStep, wide = ShakerEngine::wideStep;
    ShakerEngine::vectorStep = false;
    ShakerEngine::wideStep = false;
    for (auto _ : state) {
        state.PauseTiming();
        ShakerEngine e = warmedEngine({});
        state.ResumeTiming();
        const double sec = renderPlaying(e, true);
        keepBest("realtime_factor default_playing_plain", PLAY_SEC / sec, true);
    }
    ShakerEngine::vectorStep = vector;
    ShakerEngine::wideStep = wide;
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
        const double t0 = threadCpuSec();
        e.configure(cfg);
        keepBest("configure_ms default", (threadCpuSec() - t0) * 1000, false);
    }
}

BENCHMARK(BM_DefaultPlaying)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DefaultPlayingPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DefaultIdle)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Beads2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ConfigureDefault)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    return dazive::bench::runAndPrintFigures(argc, argv);
}
