/*
 * Fills a stereo buffer with decaying noise, summing the squares on the way, then scales the whole
 * buffer once by the RMS measured.
 */
#include "RoomImpulse.h"

#include <cmath>
#include <cstdint>

namespace dazive {

namespace {

/** The 48-bit generator of java.util.Random, so the room sounds the same wherever it is built. */
struct RoomNoise {
    uint64_t state = 24301;

    double next() noexcept
    {
        // The 64-bit product may overflow: unsigned arithmetic wraps, and the mask keeps just the
        // low 48 bits, which wrapping leaves correct.
        state = (state * 25214903917ull + 11ull) & ((uint64_t{1} << 48) - 1);
        // The upper 32 of the 48 bits, mapped to −1 up to just below 1.
        const auto bits = static_cast<uint32_t>(state >> 16);
        return 2.0 * (bits / 4294967296.0) - 1.0;
    }
};

constexpr int fadeInSamples = 200;
constexpr double decayPower = 3.5;
constexpr double levelAt44100 = 0.0012589254117941675; // −58 dBFS
constexpr double rmsFloor = 1.25e-4;

} // namespace

juce::AudioBuffer<float> makeRoomImpulse(double seconds, double sampleRate)
{
    const int len = static_cast<int>(std::floor(seconds * sampleRate));
    juce::AudioBuffer<float> impulse(2, len);
    RoomNoise noise;
    double sumSquares = 0;

    for (int ch = 0; ch < 2; ++ch) {
        float* out = impulse.getWritePointer(ch);
        for (int i = 0; i < len; ++i) {
            double x = noise.next() * std::pow(1.0 - static_cast<double>(i) / len, decayPower);
            if (i < fadeInSamples) x *= static_cast<double>(i) / fadeInSamples;
            out[i] = static_cast<float>(x);
            sumSquares += x * x;
        }
    }

    double rms = std::sqrt(sumSquares / (2.0 * len));
    // A length of 0 samples gives 0/0, a NaN, which the floor replaces.
    if (!std::isfinite(rms) || rms < rmsFloor) rms = rmsFloor;
    const auto scale = static_cast<float>(levelAt44100 * 44100.0 / (rms * sampleRate));
    impulse.applyGain(scale);
    return impulse;
}

} // namespace dazive
