#pragma once
// Shared pieces of the processor's fuzz targets: one processor per process, prepared the way a
// host prepares it, and checks that end the run with a message libFuzzer shows with the input.
#include "DazivePlugin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

inline void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

/** The processor every input of one fuzz process runs on: 48 kHz, 64-sample blocks. */
inline DaziveProcessor& processor()
{
    static juce::ScopedJuceInitialiser_GUI juce;
    static DaziveProcessor* proc = [] {
        auto* p = new DaziveProcessor();
        p->setPlayConfigDetails(0, 2, 48000, 64);
        p->prepareToPlay(48000, 64);
        return p;
    }();
    return *proc;
}

/**
 * Puts the processor back to a new instance's settings, engine, room history and limiter, so that
 * each input starts from the same place and a crash reproduces from its input alone.
 */
inline void reset(DaziveProcessor& proc)
{
    proc.settingsJson = DodureDare::defaultSettings;
    proc.hasPageSnapshot = false;
    if (proc.roomSeconds.load() != DaziveProcessor::defaultRoomSec) {
        proc.roomSeconds = DaziveProcessor::defaultRoomSec;
        proc.buildRoom(proc.engineSampleRate);
    }
    proc.rebuildEngine(proc.engineSampleRate);
    proc.midiEcho.clear();
    proc.room.reset();
    proc.limiter.reset(proc.engineSampleRate);
    proc.wetSmoothed.setCurrentAndTargetValue(proc.wetLevel.load());
    proc.peakLevel = 0;
}

/**
 * Every state load and configuration queues a loudness calibration; the fuzz run ends it at once so
 * that a thread measuring stale configurations does not take the core the inputs need.
 */
inline void dropCalibration(DaziveProcessor& proc)
{
    proc.calibPool.removeAllJobs(true, 5000);
}

/** Renders `blocks` blocks of 64 samples, the first with a stroke, and checks every sample. */
inline void renderChecked(DaziveProcessor& proc, int blocks)
{
    juce::AudioBuffer<float> buffer(2, 64);
    for (int b = 0; b < blocks; ++b) {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), 3);
        buffer.clear();
        proc.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                require(std::isfinite(buffer.getSample(ch, i)), "every output sample is finite");
    }
}

/** Every bead position of an engine is a finite number. */
template <typename Engine>
void requireFinitePositions(const Engine& e)
{
    for (int i = 0; i < e.N; ++i)
        require(std::isfinite(e.px[i]) && std::isfinite(e.py[i]) && std::isfinite(e.pz[i]),
                "every bead position is finite");
}

} // namespace fuzzsupport
