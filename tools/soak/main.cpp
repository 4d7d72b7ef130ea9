// dazive-soak: plays the real processor for a long time, as fast as it can, at 48 kHz in 64-sample
// blocks, with a random player: strokes, wheels and pedal from MIDI inside the blocks; page
// messages (configurations of every shape, shell and fill, parameter moves, strokes, drags, room
// changes, snapshots) and state saves and loads between them, every value inside the page's
// ranges. It checks that every sample is finite and within the limiter's ceiling, that every bead
// stays inside its cavity, and that the resident memory does not grow, and prints its figures as
// `<figure> <value>`. The exit status is 0 only when every check held.
//
//   dazive-soak [--minutes M] [--seed S]
#include "PageProtocol.h"
#include "RandomPlayer.h"
#include "SoakChecks.h"

#include "DazivePlugin.h"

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
constexpr double MAX_RSS_GROWTH_MB = 16; // allocator noise and JUCE's room engines come and go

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
        if (i + 1 >= argc)
            return usage();
        char* end = nullptr;
        if (arg == "--minutes") {
            minutes = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(minutes > 0) || minutes > 24 * 60)
                return usage();
        } else if (arg == "--seed") {
            seed = std::strtoll(argv[++i], &end, 10);
            if (*end != '\0')
                return usage();
        } else {
            return usage();
        }
    }

    DaziveProcessor proc;
    proc.setPlayConfigDetails(0, 2, SR, BLOCK);
    proc.prepareToPlay(SR, BLOCK);
    ov::PageProtocol<DodureDare> page(proc);
    page.handle(juce::JSON::parse(R"({"type":"hello"})"));
    dazive::soak::RandomPlayer player(seed);

    const long blocks = static_cast<long>(std::floor(minutes * 60 * SR / BLOCK));
    const long blocksPerMinute = static_cast<long>(60 * SR / BLOCK);
    // memory is compared from the end of the first minute on, once every kind of configuration and
    // room has been built and the allocator's pools have grown to their working size; a run of less
    // than two minutes reports its memory without judging it
    const bool judgeMemory = minutes >= 2;
    const long rssMark = std::min(blocksPerMinute, blocks / 6);

    juce::AudioBuffer<float> buffer(2, BLOCK);
    juce::MidiBuffer midi;
    std::string batch;
    juce::MemoryBlock saved;
    proc.getStateInformation(saved);

    float peak = 0;
    long badSamples = 0, beadChecks = 0, beadsOutside = 0, messages = 0, stateLoads = 0;
    double worstWall = -1, rssStart = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (long b = 0; b < blocks; ++b) {
        player.addMidi(midi, BLOCK, 2);
        proc.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch) {
            const float* x = buffer.getReadPointer(ch);
            for (int i = 0; i < BLOCK; ++i) {
                if (!std::isfinite(x[i]) || std::abs(x[i]) > ov::OutputLimiter::thresholdLevel)
                    ++badSamples;
                if (std::isfinite(x[i]))
                    peak = std::max(peak, std::abs(x[i]));
            }
        }

        // the message thread's share, between blocks: a page message every 20 ms or so on average
        if (player.chance(1.0 / 15)) {
            page.handle(player.pageMessage());
            ++messages;
        }
        if (player.chance(1.0 / 1500)) { // a new configuration every 2 s on average
            page.handle(player.configMessage());
            ++messages;
        }
        if (b % 25 == 0)
            page.buildBatch(batch);
        if (b % 3750 == 1000) { // every 5 s: save, then load either that or another sound
            proc.getStateInformation(saved);
            juce::MemoryBlock load = saved;
            if (player.chance(0.5)) {
                DaziveProcessor other;
                other.settingsJson = player.settings();
                other.getStateInformation(load);
            }
            proc.setStateInformation(load.getData(), static_cast<int>(load.getSize()));
            ++stateLoads;
        }
        if (b % 8 == 0) {
            const juce::SpinLock::ScopedLockType lock(proc.engineLock);
            const double worst = dazive::soak::worstWallPenetration(*proc.engine);
            worstWall = std::max(worstWall, worst);
            ++beadChecks;
            if (worst > dazive::soak::maxWallPenetration && ++beadsOutside == 1) {
                const auto& e = *proc.engine;
                std::printf("first bead outside at block %ld: %s %s size %g, %d beads, %.3f radii into the wall\n", b,
                            e.cfg.shape.c_str(), e.cfg.fills.empty() ? "-" : e.cfg.fills[0].type.c_str(), e.cfg.size,
                            e.N, worst);
            }
        }
        if (b + 1 == rssMark)
            rssStart = residentMb();
        if ((b + 1) % blocksPerMinute == 0)
            std::printf("soak_rss_mb_minute_%ld %.1f\n", (b + 1) / blocksPerMinute, residentMb());
    }
    const double wallSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double rssEnd = residentMb();
    const double audioMinutes = static_cast<double>(blocks) * BLOCK / SR / 60;

    std::printf("soak_minutes_of_audio %.2f\n", audioMinutes);
    std::printf("soak_seed %lld\n", static_cast<long long>(seed));
    std::printf("soak_page_messages %ld\n", messages);
    std::printf("soak_state_loads %ld\n", stateLoads);
    std::printf("soak_peak %.7f\n", peak);
    std::printf("soak_bad_samples %ld\n", badSamples);
    std::printf("soak_bead_checks %ld\n", beadChecks);
    std::printf("soak_worst_wall_penetration %.4f\n", worstWall);
    std::printf("soak_rss_mb_start %.1f\n", rssStart);
    std::printf("soak_rss_mb_end %.1f\n", rssEnd);
    std::printf("soak_realtime_factor %.1f\n", audioMinutes * 60 / wallSec);

    bool ok = true;
    if (badSamples > 0) {
        std::printf("FAIL: %ld samples not finite or above %.7f\n", badSamples, ov::OutputLimiter::thresholdLevel);
        ok = false;
    }
    if (beadsOutside > 0) {
        std::printf("FAIL: beads outside their cavity at %ld of %ld checks\n", beadsOutside, beadChecks);
        ok = false;
    }
    if (judgeMemory && rssEnd - rssStart > MAX_RSS_GROWTH_MB) {
        std::printf("FAIL: resident memory grew by %.1f MB\n", rssEnd - rssStart);
        ok = false;
    }
    std::printf(ok ? "soak passed\n" : "soak failed\n");
    return ok ? 0 : 1;
}
