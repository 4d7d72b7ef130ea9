// Processor benchmarks at 48 kHz: the whole processBlock (engine, room, trim, limiter) at 64-sample
// blocks, playing and idle; the output stage alone on the engine's recorded output; the room's
// convolution alone under JUCE's uniform and non-uniform partitioning; and how long a "config" of
// the default sound holds the engine lock. At the end one summary line per figure is printed as
// `<figure> <case> <value>`. Times are the thread's CPU time, so that other work on a shared
// machine does not count.
#include "BenchFigures.h"
#include "ConfigFromJson.h"
#include "Processor.h"
#include "ProcessorProbe.h"
#include "RoomImpulse.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <ctime>
#include <map>
#include <vector>
#include <string>

namespace {

using dazive::bench::keepBest;
using dazive::bench::threadCpuSec;

constexpr double SR = 48000;
constexpr int BLOCK = 64;
constexpr double PLAY_SEC = 10;
constexpr double STROKE_EVERY_SEC = 0.25;

/** Plays PLAY_SEC in BLOCK-sample blocks with a stroke every STROKE_EVERY_SEC; CPU seconds taken. */
template <typename Stroke, typename Block>
double playStrokes(Stroke&& stroke, Block&& block)
{
    const int blocks = static_cast<int>(PLAY_SEC * SR / BLOCK);
    const int strokeEvery = static_cast<int>(STROKE_EVERY_SEC * SR / BLOCK);
    const double t0 = threadCpuSec();
    for (int b = 0; b < blocks; ++b) {
        if (b % strokeEvery == 0) stroke();
        block();
    }
    return threadCpuSec() - t0;
}

/** A prepared processor with the default sound, calibrated, past its silent settling. */
std::unique_ptr<dazive::Processor> playingProcessor()
{
    auto proc = std::make_unique<dazive::Processor>();
    proc->setPlayConfigDetails(0, 2, SR, BLOCK);
    proc->prepareToPlay(SR, BLOCK);
    proc->waitForRoom();
    proc->waitForCalibration(std::numeric_limits<int>::max());
    juce::AudioBuffer<float> buffer(2, BLOCK);
    juce::MidiBuffer midi;
    for (int done = 0; done < 1.6 * SR; done += BLOCK) proc->processBlock(buffer, midi);
    return proc;
}

/**
 * The whole processBlock, playing (argument 1: a stroke every STROKE_EVERY_SEC) or idle (0: nothing
 * played, the engine asleep and the room's tail long gone).
 */
void BM_ProcessorBlock64(benchmark::State& state)
{
    const bool playing = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto proc = playingProcessor();
        juce::AudioBuffer<float> buffer(2, BLOCK);
        juce::MidiBuffer midi;
        if (!playing)
            for (int done = 0; done < 3 * SR; done += BLOCK) proc->processBlock(buffer, midi);
        state.ResumeTiming();
        const double sec = playStrokes(
            [&] {
                if (playing) midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
            },
            [&] { proc->processBlock(buffer, midi); });
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        state.PauseTiming();
        keepBest(playing ? "realtime_factor processor_block64" : "realtime_factor processor_idle64", PLAY_SEC / sec,
                 true);
        proc.reset();
        state.ResumeTiming();
    }
}

/** The engine alone on the same schedule, to tell its share of the processor's time. */
void BM_EngineBlock64(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto proc = playingProcessor();
        auto& engine = dazive::ProcessorProbe::engine(*proc);
        std::vector<float> l(BLOCK), r(BLOCK);
        state.ResumeTiming();
        const double sec = playStrokes([&] { engine.trigger("alt", 0.8, 1); },
                                       [&] { engine.process(l.data(), r.data(), BLOCK); });
        benchmark::DoNotOptimize(l.data());
        keepBest("realtime_factor engine_block64", PLAY_SEC / sec, true);
    }
}

/**
 * The processor's own part of a block (room, trim, limiter, peak) on the engine's output of the
 * same schedule, recorded beforehand, so that its cost is told apart from the engine's.
 */
void BM_OutputStageBlock64(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto proc = playingProcessor();
        auto& engine = dazive::ProcessorProbe::engine(*proc);
        const int blocks = static_cast<int>(PLAY_SEC * SR / BLOCK);
        const int strokeEvery = static_cast<int>(STROKE_EVERY_SEC * SR / BLOCK);
        std::vector<float> dryL(static_cast<size_t>(blocks) * BLOCK), dryR(dryL.size());
        for (int b = 0; b < blocks; ++b) {
            if (b % strokeEvery == 0) engine.trigger("alt", 0.8, 1);
            engine.process(dryL.data() + b * BLOCK, dryR.data() + b * BLOCK, BLOCK);
        }
        auto& output = dazive::ProcessorProbe::output(*proc);
        auto& room = dazive::ProcessorProbe::room(*proc);
        const float wet = 0.162f;
        std::vector<float> l(BLOCK), r(BLOCK);
        state.ResumeTiming();
        const double t0 = threadCpuSec();
        for (int b = 0; b < blocks; ++b) {
            std::copy_n(dryL.data() + b * BLOCK, BLOCK, l.data());
            std::copy_n(dryR.data() + b * BLOCK, BLOCK, r.data());
            output.process(l.data(), r.data(), BLOCK, wet, room);
        }
        const double sec = threadCpuSec() - t0;
        benchmark::DoNotOptimize(l.data());
        keepBest("realtime_factor output_stage_block64", PLAY_SEC / sec, true);
    }
}

/** The room alone at 64-sample blocks with the processor's impulse; head 0 is JUCE's uniform one. */
void BM_RoomBlock64(benchmark::State& state)
{
    const int head = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        juce::dsp::Convolution room{juce::dsp::Convolution::NonUniform{head}};
        room.prepare({SR, BLOCK, 2});
        room.loadImpulseResponse(dazive::makeRoomImpulse(1.4, SR), SR, juce::dsp::Convolution::Stereo::yes,
                                 juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        juce::AudioBuffer<float> buffer(2, BLOCK);
        juce::dsp::AudioBlock<float> block(buffer);
        while (room.getCurrentIRSize() != 67200) {
            room.process(juce::dsp::ProcessContextReplacing<float>(block));
            juce::Thread::sleep(1);
        }
        const int blocks = static_cast<int>(PLAY_SEC * SR / BLOCK);
        state.ResumeTiming();
        const double t0 = threadCpuSec();
        for (int b = 0; b < blocks; ++b) {
            buffer.setSample(0, 0, b % 750 == 0 ? 0.5f : 0.0f);
            room.process(juce::dsp::ProcessContextReplacing<float>(block));
        }
        const double sec = threadCpuSec() - t0;
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        keepBest("realtime_factor room_block64_" + (head == 0 ? std::string("uniform") : "head" + std::to_string(head)),
                 PLAY_SEC / sec, true);
    }
}

/** What the page's "config" does on the message thread: configure under the engine lock. */
void BM_ConfigureLock(benchmark::State& state)
{
    auto proc = playingProcessor();
    const auto cfg = juce::JSON::parse(dazive::Processor::defaultSettings)["cfg"].clone();
    cfg.getDynamicObject()->setProperty("maxParticles", 300);
    for (auto _ : state) {
        const double t0 = threadCpuSec();
        {
            const juce::SpinLock::ScopedLockType lock(dazive::ProcessorProbe::engineLock(*proc));
            dazive::ProcessorProbe::engine(*proc).configure(dazive::configFromJson(cfg));
        }
        keepBest("lock_hold_ms configure", (threadCpuSec() - t0) * 1000, false);
    }
}

BENCHMARK(BM_ProcessorBlock64)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineBlock64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OutputStageBlock64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RoomBlock64)
    ->Arg(0)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_ConfigureLock)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    return dazive::bench::runAndPrintFigures(argc, argv);
}
