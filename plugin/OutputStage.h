#pragma once
// What follows the engine in every block: room, output trim, limiter, output peak.
#include "OutputLimiter.h"
#include "Room.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace dazive {

/**
 * The output stage, in this order: the room (the dry signal convolved, at the wet level ramped
 * linearly over 30 ms), the output trim (−9.2 dB on dry plus wet), the lookahead limiter and the
 * output peak, the largest absolute sample since the editor last took it. It also keeps the
 * two-channel scratch buffer that the room writes into and that stands in for missing output
 * channels. `prepare` runs on the host's control thread, `takePeak` on the message thread,
 * everything else on the audio thread, without `engineLock`; nothing allocates after `prepare`.
 */
class OutputStage {
public:
    static constexpr float outputTrim = 0.34673685f; // −9.2 dB on dry plus wet
    static constexpr double wetRampSec = 0.03;

    /** Sizes the scratch for `maxBlock`, resets the ramp to `wetLevel` and the limiter for the rate. */
    void prepare(double sampleRate, int maxBlock, float wetLevel);

    /** Grows the scratch to `n` samples if needed, reallocating only when its storage is too small. */
    void ensureScratch(int n)
    {
        if (scratch.getNumSamples() < n) scratch.setSize(2, n, false, false, true);
    }
    float* scratchChannel(int channel) { return scratch.getWritePointer(channel); }
    juce::AudioBuffer<float>& scratchBuffer() { return scratch; }

    /** Room, trim, limiter and peak for `n` samples in place; `right` null for a mono output. */
    void process(float* left, float* right, int n, float wetLevel, Room& room);

    /** The limiter's lookahead, which the host hears as latency. */
    int latencySamples() const { return limiter.lookaheadSamples; }

    float peak() const { return peakLevel.load(); }
    /** The peak since the last call; starts the next one at 0. */
    float takePeak() { return peakLevel.exchange(0.0f); }

    /** Back to a prepared stage's history: limiter, ramp at `wetLevel`, peak 0 (keeps the room). */
    void resetHistory(double sampleRate, float wetLevel);

private:
    std::atomic<float> peakLevel{0};
    OutputLimiter limiter;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> wetSmoothed;
    juce::AudioBuffer<float> scratch{2, 0};
};

} // namespace dazive
