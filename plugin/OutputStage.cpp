/*
 * Mixes the room's output into the dry signal, trims the sum, limits it and records the peak. The
 * wet ramp and the limiter carry their state from block to block, and `process` needs a scratch of
 * at least n samples, so `ensureScratch` comes before it.
 */
#include "OutputStage.h"

#include <algorithm>
#include <cmath>

namespace dazive {

void OutputStage::prepare(double sampleRate, int maxBlock, float wetLevel)
{
    scratch.setSize(2, maxBlock, false, false, false);
    // The ramp length is counted in samples: 1440 at 48 kHz.
    wetSmoothed.reset(static_cast<int>(std::floor(wetRampSec * sampleRate)));
    wetSmoothed.setCurrentAndTargetValue(wetLevel);
    limiter.reset(sampleRate);
}

void OutputStage::resetHistory(double sampleRate, float wetLevel)
{
    limiter.reset(sampleRate);
    wetSmoothed.setCurrentAndTargetValue(wetLevel);
    peakLevel = 0;
}

void OutputStage::process(float* left, float* right, int n, float wetLevel, Room& room)
{
    wetSmoothed.setTargetValue(wetLevel);

    float* wetL = scratch.getWritePointer(0);
    float* wetR = scratch.getWritePointer(1);
    // The room works in place, so it gets a copy and the dry signal survives for the mix.
    std::copy(left, left + n, wetL);
    // A mono signal feeds both room channels.
    std::copy(right != nullptr ? right : left, (right != nullptr ? right : left) + n, wetR);
    juce::dsp::AudioBlock<float> wet(scratch.getArrayOfWritePointers(), 2, 0, static_cast<size_t>(n));
    room.process(juce::dsp::ProcessContextReplacing<float>(wet));

    for (int i = 0; i < n; ++i) {
        const float g = wetSmoothed.getNextValue();
        left[i] = outputTrim * (left[i] + g * wetL[i]);
        if (right != nullptr) right[i] = outputTrim * (right[i] + g * wetR[i]);
    }

    limiter.process(left, right, n);

    float peak = peakLevel.load();
    for (int i = 0; i < n; ++i) {
        peak = std::max(peak, std::abs(left[i]));
        if (right != nullptr) peak = std::max(peak, std::abs(right[i]));
    }
    peakLevel = peak;
}

} // namespace dazive
