#pragma once
// The processor's internals, for the tests, the fuzz targets and the benchmarks that check or time
// them. Nothing that ships uses this: the product reaches the processor through its public calls.
#include "Processor.h"

namespace dazive {

/**
 * Reaches the processor's private state. Calls that touch the engine take no lock: the caller
 * holds `engineLock(p)` or knows that no other thread runs (no audio, calibration waited for).
 */
struct ProcessorProbe {
    static ShakerEngine& engine(Processor& p) { return *p.engine; }
    static const ShakerEngine* enginePointer(const Processor& p) { return p.engine.get(); }
    static juce::SpinLock& engineLock(Processor& p) { return p.engineLock; }
    static MidiMap& midiMap(Processor& p) { return p.midiMap; }
    static Room& room(Processor& p) { return p.room; }
    static OutputStage& output(Processor& p) { return p.output; }
    static CalibrationThread& calibration(Processor& p) { return p.calibThread; }
    static std::atomic<int>& calibGeneration(Processor& p) { return p.calibGeneration; }

    static const juce::var& engineConfig(const Processor& p) { return p.engineConfig; }
    static void setEngineConfig(Processor& p, const juce::var& config) { p.engineConfig = config; }
    static void setEngineSampleRate(Processor& p, double rate)
    {
        const juce::SpinLock::ScopedLockType lock(p.engineLock);
        p.engineSampleRate = rate;
    }
    /** Settings as if a state had carried them, without applying them. */
    static void setSettingsText(Processor& p, const juce::String& text, bool pageSnapshot)
    {
        p.settingsJson = text;
        p.pageSnapshot = pageSnapshot;
    }
    /** The room length without building a room for it. */
    static void setRoomSeconds(Processor& p, double seconds) { p.roomSeconds = seconds; }

    static void rebuildEngine(Processor& p, double rate) { p.rebuildEngine(rate); }
    /** The caller holds `engineLock(p)`. */
    static void applySettings(Processor& p, const juce::var& settings) { p.applySettings(settings); }
    static std::unique_ptr<ShakerEngine> prepareEngine(Processor& p, const ShakerConfig& config)
    {
        return p.prepareEngine(config);
    }
    static void buildRoom(Processor& p) { p.buildRoom(p.engineSampleRate); }
    static void startCalibration(Processor& p) { p.startCalibration(); }
};

} // namespace dazive
