// dazive-soak: plays the real processor for a long time, as fast as it can, at 48 kHz in 64-sample
// blocks, with a random player: strokes, wheels and pedal from MIDI inside the blocks; page
// messages (configurations of every shape, shell and fill, parameter moves, strokes, drags, room
// changes, snapshots) and state saves and loads between them, every value inside the page's
// ranges. It checks that every sample is finite and within the limiter's ceiling, that no bead
// leaves its cavity (SoakChecks.h), and that the resident memory does not grow, and prints its figures as
// `<figure> <value>`. The exit status is 0 only when every check held.
//
//   dazive-soak [--minutes M] [--seed S]
#include "PageProtocol.h"
#include "RandomPlayer.h"
#include "SoakChecks.h"

#include "Processor.h"
#include "StateBlob.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr double SR = 48000;
constexpr int BLOCK = 64;
// Resident memory climbs for the first minutes, as the allocator's pools grow to hold the largest
// rooms, pours and states the player has met so far, and then moves up and down with the room that
// is loaded. A leak keeps climbing: the peak of a run's second half is held to that of its first.
constexpr double MAX_RSS_GROWTH_MB = 8;
constexpr long rssSampleBlocks = static_cast<long>(10 * SR / BLOCK); // every 10 s of audio

double residentMb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int usage()
{
    std::fprintf(stderr, "usage: dazive-soak [--minutes M] [--seed S]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    double minutes = 10;
    juce::int64 seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        char* end = nullptr;
        if (arg == "--minutes") {
            minutes = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(minutes > 0) || minutes > 24 * 60) return usage();
        } else if (arg == "--seed") {
            seed = std::strtoll(argv[++i], &end, 10);
            if (*end != '\0') return usage();
        } else {
            return usage();
        }
    }

    dazive::Processor proc;
    proc.setPlayConfigDetails(0, 2, SR, BLOCK);
    proc.prepareToPlay(SR, BLOCK);
    dazive::PageProtocol page(proc);
    page.handle(juce::JSON::parse(R"({"type":"hello"})"));
    dazive::soak::RandomPlayer player(seed);

    const long blocks = static_cast<long>(std::floor(minutes * 60 * SR / BLOCK));
    const long blocksPerMinute = static_cast<long>(60 * SR / BLOCK);
    // a run of less than two minutes reports its memory without judging it
    const bool judgeMemory = minutes >= 2;

    juce::AudioBuffer<float> buffer(2, BLOCK);
    juce::MidiBuffer midi;
    std::string batch;
    juce::MemoryBlock saved;
    proc.getStateInformation(saved);

    float peak = 0;
    long badSamples = 0, beadChecks = 0, escapes = 0, messages = 0, stateLoads = 0;
    double worstWall = -1, rssPeakFirstHalf = 0, rssPeakSecondHalf = 0;
    dazive::soak::CavityWatch cavity;
    const auto t0 = std::chrono::steady_clock::now();
    for (long b = 0; b < blocks; ++b) {
        player.addMidi(midi, BLOCK, 2);
        proc.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch) {
            const float* x = buffer.getReadPointer(ch);
            for (int i = 0; i < BLOCK; ++i) {
                if (!std::isfinite(x[i]) || std::abs(x[i]) > dazive::OutputLimiter::thresholdLevel) ++badSamples;
                if (std::isfinite(x[i])) peak = std::max(peak, std::abs(x[i]));
            }
        }

        // the message thread's share, between blocks: a page message every 20 ms or so on average
        if (player.chance(1.0 / 15)) {
            page.handle(player.pageMessage());
            ++messages;
        }
        if (player.chance(1.0 / 1500)) { // a new configuration every 2 s on average
            page.handle(player.configMessage());
            cavity.reset();
            ++messages;
        }
        if (b % 25 == 0) page.buildBatch(batch);
        if (b % 3750 == 1000) { // every 5 s: save, then load either that or another sound
            proc.getStateInformation(saved);
            juce::MemoryBlock load = saved;
            if (player.chance(0.5)) dazive::writeStateBlob(load, {player.settings(), false});
            proc.setStateInformation(load.getData(), static_cast<int>(load.getSize()));
            cavity.reset();
            ++stateLoads;
        }
        if (b % 8 == 0) {
            proc.inspectEngine([&](const dazive::ShakerEngine& e) {
                worstWall = std::max(worstWall, dazive::soak::worstWallPenetration(e));
                ++beadChecks;
                const int escaped = cavity.observe(e, static_cast<double>(b + 1) * BLOCK / SR);
                if (escaped > 0 && escapes++ == 0)
                    std::printf("first escape at block %ld: %d beads of %d left their %s (%s, size %g)\n", b, escaped,
                                e.N, e.cfg.shape.c_str(), e.cfg.fills.empty() ? "-" : e.cfg.fills[0].type.c_str(),
                                e.cfg.size);
            });
        }
        if ((b + 1) % rssSampleBlocks == 0) {
            double& peakOfHalf = 2 * (b + 1) <= blocks ? rssPeakFirstHalf : rssPeakSecondHalf;
            peakOfHalf = std::max(peakOfHalf, residentMb());
        }
        if ((b + 1) % blocksPerMinute == 0)
            std::printf("soak_rss_mb_minute_%ld %.1f\n", (b + 1) / blocksPerMinute, residentMb());
    }
    const double wallSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double audioMinutes = static_cast<double>(blocks) * BLOCK / SR / 60;

    std::printf("soak_minutes_of_audio %.2f\n", audioMinutes);
    std::printf("soak_seed %lld\n", static_cast<long long>(seed));
    std::printf("soak_page_messages %ld\n", messages);
    std::printf("soak_state_loads %ld\n", stateLoads);
    std::printf("soak_peak %.7f\n", peak);
    std::printf("soak_bad_samples %ld\n", badSamples);
    std::printf("soak_bead_checks %ld\n", beadChecks);
    std::printf("soak_worst_wall_penetration %.4f\n", worstWall); // radii, at any one check
    std::printf("soak_longest_outside_ms %.1f\n", 1000 * cavity.longestOutsideSeconds());
    std::printf("soak_rss_mb_peak_first_half %.1f\n", rssPeakFirstHalf);
    std::printf("soak_rss_mb_peak_second_half %.1f\n", rssPeakSecondHalf);
    std::printf("soak_realtime_factor %.1f\n", audioMinutes * 60 / wallSec);

    bool ok = true;
    if (badSamples > 0) {
        std::printf("FAIL: %ld samples not finite or above %.7f\n", badSamples, dazive::OutputLimiter::thresholdLevel);
        ok = false;
    }
    if (escapes > 0) {
        std::printf("FAIL: beads left their cavity at %ld of %ld checks\n", escapes, beadChecks);
        ok = false;
    }
    if (judgeMemory && rssPeakSecondHalf - rssPeakFirstHalf > MAX_RSS_GROWTH_MB) {
        std::printf("FAIL: resident memory grew by %.1f MB\n", rssPeakSecondHalf - rssPeakFirstHalf);
        ok = false;
    }
    std::printf(ok ? "soak passed\n" : "soak failed\n");
    return ok ? 0 : 1;
}
