/*
 * Delays the audio in a ring while working out the gain that upcoming peaks need. For each sample,
 * the needed gain enters one ring, its minimum over the ring enters a second, and the average of
 * those minima steers the gain applied to the delayed sample. The four rings share one write
 * index, and `reset` has to run before `process` does anything.
 */
#include "OutputLimiter.h"

#include <algorithm>
#include <cmath>

namespace dazive {

int OutputLimiter::lookaheadFor(double sampleRate)
{
    return std::max(1, static_cast<int>(std::lround(lookaheadSec * sampleRate)));
}

void OutputLimiter::reset(double sampleRate)
{
    lookaheadSamples = lookaheadFor(sampleRate);
    // One slot more than the delay, so the slot after the newest sample holds the one from
    // `lookaheadSamples` ago.
    ringLength = lookaheadSamples + 1;
    threshold = thresholdLevel;
    releaseCoeff = 1.0f - std::exp(-1.0f / (static_cast<float>(releaseSec) * static_cast<float>(sampleRate)));
    delayL.assign(static_cast<size_t>(ringLength), 0.0f);
    delayR.assign(static_cast<size_t>(ringLength), 0.0f);
    // Unity entries agree with a `belowCount` of 0.
    required.assign(static_cast<size_t>(ringLength), 1.0f);
    window.assign(static_cast<size_t>(ringLength), 1.0f);
    writeIndex = 0;
    belowCount = 0;
    gain = 1.0f;
}

void OutputLimiter::process(float* left, float* right, int n) noexcept
{
    if (ringLength == 0) return;

    const int len = ringLength;
    const float t = threshold;
    const float c = releaseCoeff;
    float* const dl = delayL.data();
    float* const dr = delayR.data();
    float* const req = required.data();
    float* const win = window.data();
    int w = writeIndex;
    int below = belowCount;
    float g = gain;

    // The window sum is recomputed per block so that rounding cannot drift across blocks.
    double windowSum = 0;
    for (int k = 0; k < len; ++k) windowSum += win[k];

    for (int i = 0; i < n; ++i) {
        const float l = left[i];
        const float r = right != nullptr ? right[i] : l;
        const float peak = std::max(std::abs(l), std::abs(r));
        // With t at 0.891, a peak of 1.782 needs a gain of 0.5.
        const float need = peak > t ? t / peak : 1.0f;

        // Has to precede the overwrite of `req[w]`: the old entry leaves the count as the new one
        // enters.
        below += (need < 1.0f ? 1 : 0) - (req[w] < 1.0f ? 1 : 0);
        req[w] = need;
        dl[w] = l;
        dr[w] = r;

        // While nothing in the window needs reduction the minimum is 1 and the scan is skipped.
        float windowMin = 1.0f;
        if (below > 0)
            for (int k = 0; k < len; ++k) windowMin = std::min(windowMin, req[k]);

        windowSum += static_cast<double>(windowMin - win[w]);
        win[w] = windowMin;

        const float target = std::min(static_cast<float>(windowSum / len), 1.0f);
        if (g > target) g = target;
        else g += (target - g) * c;

        const int next = w + 1 == len ? 0 : w + 1;
        left[i] = std::clamp(g * dl[next], -t, t);
        if (right != nullptr) right[i] = std::clamp(g * dr[next], -t, t);
        w = next;
    }

    writeIndex = w;
    belowCount = below;
    gain = g;
}

} // namespace dazive
