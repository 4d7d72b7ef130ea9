// The processor's threads all at once: an audio thread rendering 64-sample blocks with MIDI, the
// message thread (this test's own) handling page messages, building batches, saving and loading
// states, and the calibration thread measuring every new configuration. Also built under
// ThreadSanitizer (scripts/sanitize-threads.sh), where it must run without a report.
#include "PageProtocol.h"
#include "PluginTestSupport.h"
#include "RandomPlayer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace plugintest;
using Clock = std::chrono::steady_clock;

constexpr double SR = 48000;
constexpr int BLOCK = 64;
constexpr auto RUN_TIME = std::chrono::seconds(4);
constexpr int MIN_LOADS = 3; // slow builds (ThreadSanitizer) run longer for them
constexpr auto MAX_RUN_TIME = std::chrono::seconds(60);
constexpr auto STALL_LIMIT = std::chrono::seconds(20); // no block for this long: a deadlock

} // namespace

TEST(Threads, AudioPageCalibrationAndStateCallsRunTogetherSafely)
{
    dazive::Processor proc;
    proc.setPlayConfigDetails(0, 2, SR, BLOCK);
    proc.prepareToPlay(SR, BLOCK);
    dazive::PageProtocol page(proc);
    page.handle(juce::JSON::parse(R"({"type":"hello"})"));

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<long> badSamples{0};
    std::atomic<float> loudest{0};

    std::thread audio([&] {
        dazive::soak::RandomPlayer player(11);
        juce::AudioBuffer<float> buffer(2, BLOCK);
        juce::MidiBuffer midi;
        float peak = 0;
        while (!stop.load()) {
            player.addMidi(midi, BLOCK);
            proc.processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < BLOCK; ++i) {
                    const float x = buffer.getSample(ch, i);
                    if (!std::isfinite(x) || std::abs(x) > dazive::OutputLimiter::thresholdLevel)
                        badSamples.fetch_add(1);
                    peak = std::max(peak, std::abs(x));
                }
            loudest = peak;
            blocks.fetch_add(1);
        }
    });

    // A stuck audio thread cannot be joined: end the program with a message instead of hanging.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        long seen = -1;
        auto lastProgress = Clock::now();
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (const long now = blocks.load(); now != seen) {
                seen = now;
                lastProgress = Clock::now();
            } else if (Clock::now() - lastProgress > STALL_LIMIT) {
                std::fprintf(
                    stderr, "no audio block for %lld s: deadlock\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(STALL_LIMIT).count()));
                std::abort();
            }
        }
    });

    dazive::soak::RandomPlayer player(23);
    std::string batch;
    int messages = 0, loads = 0, brokenEngines = 0;
    const auto start = Clock::now();
    for (int i = 0; (Clock::now() - start < RUN_TIME || loads < MIN_LOADS) && Clock::now() - start < MAX_RUN_TIME;
         ++i) {
        page.handle(i % 8 == 0 ? player.configMessage() : player.pageMessage());
        ++messages;
        if (i % 3 == 0) page.buildBatch(batch);
        if (i % 40 == 20) {
            juce::MemoryBlock state;
            proc.getStateInformation(state);
            juce::MemoryBlock otherState;
            dazive::writeStateBlob(otherState, {player.settings(), false});
            const auto& load = i % 80 == 20 ? otherState : state;
            proc.setStateInformation(load.getData(), static_cast<int>(load.getSize()));
            ++loads;
        }
        if (i % 10 == 0) {
            // the configuration the audio thread plays is whole: arrays sized for its beads, every
            // position a number (where beads sit against the wall is the soak's check)
            const bool whole = proc.inspectEngine([](const dazive::ShakerEngine& e) {
                return e.px.size() == static_cast<size_t>(e.N) && e.rad.size() == static_cast<size_t>(e.N) &&
                       std::all_of(e.px.begin(), e.px.end(), [](double x) { return std::isfinite(x); });
            });
            if (!whole) ++brokenEngines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    audio.join();
    done = true;
    watchdog.join();

    EXPECT_GT(blocks.load(), 100);
    EXPECT_GE(loads, MIN_LOADS);
    EXPECT_EQ(badSamples.load(), 0) << "loudest " << loudest.load();
    EXPECT_EQ(brokenEngines, 0);
    RecordProperty("blocks", static_cast<int>(blocks.load()));
    RecordProperty("messages", messages);
}
