#pragma once
// The offline loudness measurement behind the calibration gain of a configuration.
#include <algorithm>
#include <array>
#include <cmath>

namespace ov {

/**
 * The fixed measurement: 1.25 s of a private engine in 128-sample blocks after a 0.35 s silent
 * settling, an "alt" stroke at velocity 0.8 every quarter second, the left channel measured after
 * 0.4 s at master 0.02 (scaled back to master 1). The gain pulls the level toward −15 dB and keeps
 * 30 % of the natural difference (power 0.7).
 */
struct CalibrationPlan {
    static constexpr int blockSamples = 128;
    static constexpr double settleSec = 0.35;
    static constexpr double runSec = 1.25;
    static constexpr double measureAfterSec = 0.4;
    static constexpr double strokeEverySec = 0.25;
    static constexpr double strokeVel = 0.8;
    static constexpr double runMaster = 0.02;
    static constexpr double runGrip = 0.35;
    static constexpr double targetLevel = 0.1778279410038923; // −15 dB
    static constexpr double exponent = 0.7;
    static constexpr double minGain = 0.02;
    static constexpr double maxGain = 60;

    double sampleRate = 48000;
    int blocks = 0;     // blocks rendered
    int everyBlocks = 1; // blocks between strokes

    explicit CalibrationPlan(double rate)
        : sampleRate(rate),
          blocks(std::max(0, static_cast<int>(std::ceil(runSec * rate / blockSamples)))),
          // at least 1, so that absurdly low rates cannot divide by zero
          everyBlocks(std::max(1, static_cast<int>(std::floor(strokeEverySec * rate / blockSamples + 0.5))))
    {
    }

    double blockStartSec(int b) const { return b * static_cast<double>(blockSamples) / sampleRate; }
    bool isMeasured(int b) const { return blockStartSec(b) > measureAfterSec; }
    bool hasStroke(int b) const { return isMeasured(b) && b % everyBlocks == 0; }
    int settleSamples() const { return static_cast<int>(std::floor(settleSec * sampleRate + 0.5)); }

    /** The gain for a measured RMS at master 1, before clamping. */
    static double gainFor(double rms) { return std::pow(targetLevel / (rms + 1e-9), exponent); }
    static double clampGain(double gain) { return std::clamp(gain, minGain, maxGain); }
};

/**
 * Measures a configuration with a private engine of type `Engine` and returns its unclamped
 * calibration gain, or a negative value when `shouldStop` asked to give up. Runs on the calling
 * thread and touches nothing shared.
 */
template <typename Engine, typename Config, typename StopFn>
double measureCalibration(const Config& config, double sampleRate, StopFn&& shouldStop)
{
    const CalibrationPlan plan(sampleRate);
    Engine engine(sampleRate);
    engine.configure(config);
    engine.warm = plan.settleSamples();
    engine.warmLen = engine.warm;
    engine.setParam("master", CalibrationPlan::runMaster);
    engine.setParam("grip", CalibrationPlan::runGrip);

    std::array<float, CalibrationPlan::blockSamples> left{}, right{};
    double sum = 0;
    long count = 0;
    for (int b = 0; b < plan.blocks; ++b) {
        if (shouldStop())
            return -1;
        if (plan.hasStroke(b))
            engine.trigger("alt", CalibrationPlan::strokeVel, 1);
        engine.process(left.data(), right.data(), CalibrationPlan::blockSamples);
        if (plan.isMeasured(b)) {
            for (float x : left) {
                const double v = x / CalibrationPlan::runMaster;
                sum += v * v;
            }
            count += CalibrationPlan::blockSamples;
        }
    }
    const double rms = std::sqrt(sum / std::max(1L, count));
    return CalibrationPlan::gainFor(rms);
}

} // namespace ov
