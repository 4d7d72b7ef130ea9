#pragma once
// The room's impulse response: seeded, decaying stereo noise at a fixed loudness.
#include <juce_audio_basics/juce_audio_basics.h>

namespace dazive {

/**
 * Builds the room impulse for a length in seconds at a sample rate: floor(seconds × rate)
 * samples per channel of noise from a 48-bit linear congruential generator (seed 24301, left
 * channel first, right continuing the sequence), shaped by (1 − i/len)^3.5 with a 200-sample
 * fade-in, scaled to an RMS over both channels of −58 dBFS × 44100 / rate. The same arguments
 * give the same impulse, bit for bit.
 */
juce::AudioBuffer<float> makeRoomImpulse(double seconds, double sampleRate);

} // namespace dazive
