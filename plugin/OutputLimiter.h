#pragma once
// The lookahead peak limiter at the end of the output stage.
#include <vector>

namespace dazive {

/**
 * Lookahead limiter holding the output at or below −1 dBFS. The input is delayed by
 * `lookaheadSamples`; the applied gain is the moving average over that window of the gain each
 * sample alone would need, so the reduction is in place before a peak leaves the delay line.
 * Attack is instant, release follows a 100 ms time constant, and a final clamp guarantees the
 * ceiling whatever comes in. Buffers are sized in `reset`; `process` allocates nothing.
 */
struct OutputLimiter {
    static constexpr float thresholdLevel = 0.8912509f; // 10^(−1/20)
    static constexpr double lookaheadSec = 0.0015;
    static constexpr double releaseSec = 0.1;

    int lookaheadSamples = 0; // M, also the latency reported to the host
    int ringLength = 0;       // M + 1
    int writeIndex = 0;
    int belowCount = 0; // entries of `required` below 1
    float threshold = thresholdLevel;
    float releaseCoeff = 0;
    float gain = 1;
    std::vector<float> delayL, delayR, required, window;

    /** Lookahead for a sample rate: round(0.0015 × rate), at least one sample. */
    static int lookaheadFor(double sampleRate);

    void reset(double sampleRate);
    /** Limits n samples in place; `right` is null for a mono output. */
    void process(float* left, float* right, int n) noexcept;
};

} // namespace dazive
