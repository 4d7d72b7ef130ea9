#pragma once
// Shared pieces of the processor's fuzz targets: one processor per process, prepared the way a
// host prepares it, and checks that end the run with a message libFuzzer shows with the input.
#include "Processor.h"
#include "JsonText.h"
#include "ProcessorProbe.h"
#include "StateBlob.h"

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
inline dazive::Processor& processor()
{
    static juce::ScopedJuceInitialiser_GUI juce;
    static dazive::Processor* proc = [] {
        auto* p = new dazive::Processor();
        p->setPlayConfigDetails(0, 2, 48000, 64);
        p->prepareToPlay(48000, 64);
        return p;
    }();
    return *proc;
}

/**
 * Puts the processor back to a new instance's settings, parameters and output history, so that
 * inputs do not pile up on one another. Cheaper than a new engine, which costs tens of
 * milliseconds in the instrumented build.
 */
inline void reset(dazive::Processor& proc)
{
    using Probe = dazive::ProcessorProbe;
    static const auto defaults = dazive::parseJsonText(dazive::Processor::defaultSettings);
    Probe::setSettingsText(proc, dazive::Processor::defaultSettings, false);
    if (proc.roomLength() != dazive::Room::defaultRoomSec) {
        Probe::setRoomSeconds(proc, dazive::Room::defaultRoomSec);
        Probe::buildRoom(proc);
    }
    {
        const juce::SpinLock::ScopedLockType lock(Probe::engineLock(proc));
        auto& engine = Probe::engine(proc);
        const dazive::EngineParams fresh;
        for (const auto& p : dazive::PARAMS) engine.setParam(p.name, fresh.*p.field);
        engine.setDrag(false, 0, 0);
        auto& midi = Probe::midiMap(proc);
        midi.resetControllers();
        Probe::applySettings(proc, defaults);
        std::vector<dazive::ParamEcho> dropped;
        midi.drainEchoes(dropped);
    }
    Probe::room(proc).reset();
    Probe::output(proc).resetHistory(proc.sampleRate(), proc.wetLevel());
}

/**
 * Every state load and configuration queues a loudness calibration; the fuzz run ends it at once so
 * that a thread measuring stale configurations does not take the core the inputs need.
 */
inline void dropCalibration(dazive::Processor& proc)
{
    dazive::ProcessorProbe::calibration(proc).stop();
}

/**
 * Renders one short block that starts with a stroke and checks every sample. Short, because a
 * physics step over thousands of beads is slow in the instrumented build.
 */
inline void renderChecked(dazive::Processor& proc)
{
    constexpr int samples = 16;
    juce::AudioBuffer<float> buffer(2, samples);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), 0);
    proc.processBlock(buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < samples; ++i)
            require(std::isfinite(buffer.getSample(ch, i)), "every output sample is finite");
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
