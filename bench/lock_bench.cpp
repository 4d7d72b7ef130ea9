// How long a "config" holds the engine lock, and what that costs the audio thread at 48 kHz in
// 64-sample blocks (one block every 1.333 ms). Every shape is configured at the page's largest
// size and fill amount with the page's bead cap, and once more at the engine's own limits (size
// 10, four fills of 1000 %, 4000 beads), which only a hand-edited state can ask for.
//
// Two ways of configuring, on a processor that is playing: `configure` in place under the lock
// (how the processor did it first, still what `rebuildEngine` does), and what the page protocol
// and state loads do now: `prepareEngine` builds the configuration without the lock, and only
// `adoptConfiguration`, a handful of swaps, runs under it. Times are the thread's CPU time (the machine is shared), best and median
// of the repetitions. A block that asks for the lock just after a "config" took it waits the whole
// hold, so it is late by the hold plus its own processing time minus the block period.
// Prints one line per figure: `<figure> <case> <value>`.
#include "Processor.h"
#include "ProcessorProbe.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double SR = 48000;
constexpr int BLOCK = 64;
constexpr double BLOCK_MS = 1000.0 * BLOCK / SR;
constexpr int REPEATS = 15;
// the page's limits (page/src/ui/controls.js and state.js)
constexpr double PAGE_MAX_SIZE = 2;
constexpr double PAGE_MAX_AMOUNT = 70;
constexpr double PAGE_BEAD_CAP = 300;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

struct Stats {
    double best = 0, median = 0;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

/** A processor prepared for 48 kHz and 64-sample blocks, its first calibration done. */
std::unique_ptr<dazive::Processor> preparedProcessor()
{
    auto proc = std::make_unique<dazive::Processor>();
    proc->setPlayConfigDetails(0, 2, SR, BLOCK);
    proc->prepareToPlay(SR, BLOCK);
    proc->waitForCalibration(30000);
    return proc;
}

/** CPU ms of one 64-sample processBlock while beads are moving (median over a second of strokes). */
double blockMs(dazive::Processor& proc)
{
    juce::AudioBuffer<float> buffer(2, BLOCK);
    juce::MidiBuffer midi;
    std::vector<double> times;
    for (int b = 0; b < 750; ++b) {
        if (b % 50 == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 60 + b % 12, 1.0f), 0);
        const double t0 = threadCpuMs();
        proc.processBlock(buffer, midi);
        times.push_back(threadCpuMs() - t0);
    }
    return stats(times).median;
}

struct Holds {
    Stats inPlace, adopt, prepare;
};

/** The lock holds of configuring `config`, alternating with `other` so that each is a real change. */
Holds configureHolds(dazive::Processor& proc, const dazive::ShakerConfig& config, const dazive::ShakerConfig& other)
{
    using Probe = dazive::ProcessorProbe;
    auto& lockOf = Probe::engineLock(proc);
    auto& engine = Probe::engine(proc); // the processor keeps its engine: no sample rate changes here
    std::vector<double> inPlace, adopt, prepare;
    for (int i = 0; i < REPEATS; ++i) {
        {
            const juce::SpinLock::ScopedLockType lock(lockOf);
            engine.configure(other);
        }
        double t0 = threadCpuMs();
        {
            const juce::SpinLock::ScopedLockType lock(lockOf);
            engine.configure(config);
        }
        inPlace.push_back(threadCpuMs() - t0);

        {
            const juce::SpinLock::ScopedLockType lock(lockOf);
            engine.configure(other);
        }
        t0 = threadCpuMs();
        auto prepared = Probe::prepareEngine(proc, config);
        prepare.push_back(threadCpuMs() - t0);
        t0 = threadCpuMs();
        {
            const juce::SpinLock::ScopedLockType lock(lockOf);
            engine.adoptConfiguration(*prepared);
        }
        adopt.push_back(threadCpuMs() - t0);
    }
    return {stats(inPlace), stats(adopt), stats(prepare)};
}

} // namespace

int main()
{
    auto proc = preparedProcessor();
    const double block = blockMs(*proc);
    std::printf("block_cpu_ms processBlock64 %.4f\n", block);
    std::printf("block_period_ms 48k_block64 %.4f\n", BLOCK_MS);

    const auto small = dazive::makeConfig("egg", "plastic", 0.5, {{"steel3", 1}}, PAGE_BEAD_CAP);
    struct Case {
        std::string name;
        dazive::ShakerConfig config;
    };
    std::vector<Case> cases;
    for (const auto& shape : dazive::SHAPES) {
        const std::string key(shape.key);
        cases.push_back({key + "_page_max",
                         dazive::makeConfig(key, "bronze", PAGE_MAX_SIZE, {{"sand", PAGE_MAX_AMOUNT}}, PAGE_BEAD_CAP)});
        cases.push_back({key + "_engine_max",
                         dazive::makeConfig(key, "bronze", dazive::ShakerEngine::MAX_SIZE,
                                            {{"sand", 1000}, {"rice", 1000}, {"steel3", 1000}, {"glass6", 1000}},
                                            dazive::ShakerEngine::MAX_PARTICLES)});
    }
    for (const auto& c : cases) {
        const auto holds = configureHolds(*proc, c.config, small);
        const int beads = proc->inspectEngine([](const dazive::ShakerEngine& e) { return e.N; });
        std::printf("beads %s %d\n", c.name.c_str(), beads);
        for (const auto& [way, hold] :
             {std::pair{"configure_in_lock", holds.inPlace}, std::pair{"adopt", holds.adopt}}) {
            std::printf("lock_hold_ms %s %s best %.3f median %.3f\n", c.name.c_str(), way, hold.best, hold.median);
            std::printf("block_late_ms %s %s %.3f\n", c.name.c_str(), way,
                        std::max(0.0, hold.median + block - BLOCK_MS));
        }
        std::printf("prepare_outside_lock_ms %s median %.3f\n", c.name.c_str(), holds.prepare.median);
    }
    return 0;
}
