#pragma once
// Helpers for driving the real processor the way a host does.
#include "ConfigFromJson.h"
#include "Processor.h"
#include "ProcessorProbe.h"
#include "StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <vector>

namespace plugintest {

using Probe = dazive::ProcessorProbe;

/** Waits until no calibration is queued or running, so that the engine's calib is settled. */
inline void waitForCalibration(dazive::Processor& proc)
{
    ASSERT_TRUE(proc.waitForCalibration(60000));
}

/** Runs one block of n samples with the given MIDI through `processBlock`. */
inline juce::AudioBuffer<float> runBlock(dazive::Processor& proc, int n, juce::MidiBuffer midi = {}, int channels = 2)
{
    juce::AudioBuffer<float> buffer(channels, n);
    buffer.clear();
    proc.processBlock(buffer, midi);
    return buffer;
}

/** Renders `seconds` in blocks of `block` samples and returns both channels joined per channel. */
inline std::vector<std::vector<float>> render(dazive::Processor& proc, double seconds, int block, int channels = 2)
{
    const int total = static_cast<int>(seconds * proc.sampleRate());
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    for (int done = 0; done < total; done += block) {
        auto buffer = runBlock(proc, block, {}, channels);
        for (int ch = 0; ch < channels; ++ch)
            out[static_cast<size_t>(ch)].insert(out[static_cast<size_t>(ch)].end(), buffer.getReadPointer(ch),
                                                buffer.getReadPointer(ch) + block);
    }
    return out;
}

inline juce::MidiBuffer midiAt(std::initializer_list<std::pair<juce::MidiMessage, int>> events)
{
    juce::MidiBuffer midi;
    for (const auto& [message, position] : events) midi.addEvent(message, position);
    return midi;
}

/** An engine built the way the processor builds its own, for comparing engine state. */
inline std::unique_ptr<dazive::ShakerEngine> referenceEngine(const dazive::Processor& proc)
{
    auto engine = std::make_unique<dazive::ShakerEngine>(proc.sampleRate());
    engine->configure(dazive::configFromJson(Probe::engineConfig(proc)));
    return engine;
}

inline void expectSameMotion(const dazive::ShakerEngine& a, const dazive::ShakerEngine& b)
{
    ASSERT_EQ(a.gestures.size(), b.gestures.size());
    for (size_t i = 0; i < a.gestures.size(); ++i) {
        const auto& x = a.gestures[i];
        const auto& y = b.gestures[i];
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.t0, y.t0);
        EXPECT_EQ(x.T1, y.T1);
        EXPECT_EQ(x.T2, y.T2);
        EXPECT_EQ(x.A1, y.A1);
        EXPECT_EQ(x.A2, y.A2);
        EXPECT_EQ(x.dx, y.dx);
        EXPECT_EQ(x.dy, y.dy);
        EXPECT_EQ(x.R2, y.R2);
        EXPECT_EQ(x.R1, y.R1);
        EXPECT_EQ(x.T, y.T);
        EXPECT_EQ(x.A, y.A);
        EXPECT_EQ(x.sgn, y.sgn);
    }
    EXPECT_EQ(a.seed, b.seed);
    EXPECT_EQ(a.flipOffset, b.flipOffset);
    EXPECT_EQ(a.flipSign, b.flipSign);
    EXPECT_EQ(a.altDir, b.altDir);
}

} // namespace plugintest
