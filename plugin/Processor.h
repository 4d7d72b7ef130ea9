#pragma once
// The audio processor that hosts drive: it owns one shaker engine, maps MIDI onto it, renders every
// block, and passes the result through the room, the output trim and the limiter.
#include "Calibration.h"
#include "EngineSnapshot.h"
#include "MidiMap.h"
#include "OutputStage.h"
#include "Room.h"
#include "ShakerConfig.h"
#include "ShakerEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace dazive {

struct ProcessorProbe;

/**
 * Dazive's processor. One engine, built for 48 kHz at construction and rebuilt for each new sample
 * rate; the MIDI of each block applied at its sample positions (`MidiMap`); the room, the trim and
 * the limiter after the engine (`OutputStage`); a loudness calibration of every new configuration
 * on a thread of its own; and the session's settings text, which the host saves as the "OV1" blob
 * and which the page replaces with its snapshots.
 *
 * Threads: the audio thread runs `processBlock`; the host's control thread and the message thread
 * run everything else. `engineLock`, a spin lock that never leaves this class, guards the engine,
 * the MIDI map, the waiting room impulse and writes of the engine's sample rate; the audio thread
 * holds it for the MIDI and the engine's rendering of a block, never for the output stage. Values
 * shared without it are atomics: the output peak, the room level and length, the state serial and
 * the calibration generation. The settings text, the snapshot flag and the engine configuration
 * belong to the control and message threads.
 */
class Processor : public juce::AudioProcessor {
public:
    static constexpr const char* name = "Dazive";
    /** The settings text of a new instance. */
    static constexpr const char* defaultSettings =
        R"({"cfg":{"shape":"egg","shell":"plastic","size":1,"fills":[{"type":"steel3","amount":30}]},)"
        R"("maxParticles":300,"params":{"room":0.18}})";
    static constexpr double defaultSampleRate = 48000;
    static constexpr double roomScale = 0.9; // a settings "room" value to the room level

    Processor();
    ~Processor() override;

    // ---- host-facing operations

    const juce::String getName() const override { return name; }
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 4.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    /** The page's window (`Editor`, in the editor's library). */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return name; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // ---- for the page (message thread); each takes `engineLock` itself where it needs it

    /** The sample rate the engine plays at. */
    double sampleRate() const { return engineSampleRate; }
    /** Raised by every loaded state: an open page reloads when it sees it change. */
    int stateSerial() const { return serial.load(); }
    /** The settings text the session keeps, and whether it is the page's snapshot. */
    const juce::String& settingsText() const { return settingsJson; }
    bool hasPageSnapshot() const { return pageSnapshot; }
    /** The page's snapshot becomes the session's settings text (written as one line of JSON). */
    void keepPageSnapshot(const juce::var& snapshot);

    /**
     * A new engine configuration from the page (a configuration object, its bead cap included):
     * built outside the lock, adopted under it, then calibrated.
     */
    void configure(const juce::var& config);
    /** An engine parameter from the page; "calib" is ignored (the processor calibrates itself). */
    void setParam(const juce::String& paramName, double value);
    /** Several parameters at once, in order, under one hold of the lock; "calib" is ignored. */
    void setParams(const std::vector<std::pair<juce::String, double>>& values);
    void trigger(std::string_view kind, double velocity, double sharp);
    void setDrag(bool active, double x, double y);
    void pour();

    /**
     * Sets the room level unless it is no finite number as a float: one infinite level would make
     * every later sample NaN.
     */
    void setWetLevel(double level);
    float wetLevel() const { return wet.load(); }
    /**
     * Sets the room length, clamped to 0.4..5 s, and builds the room anew when it moved by more
     * than a millisecond.
     */
    void setRoomLength(double seconds);
    double roomLength() const { return roomSeconds.load(); }

    /**
     * Copies what the page shows of the engine into `out`: the layout when its version is not
     * `knownLayoutVersion`, the frame, and the MIDI echoes, which leave the queue.
     */
    void copyForPage(EngineSnapshot& out, int knownLayoutVersion);
    /** The output peak since the last call. */
    float takePeakLevel() { return output.takePeak(); }
    float peakLevel() const { return output.peak(); }

    // ---- for offline use (the renderer, tools, benchmarks), with no audio running

    /**
     * Waits until the room has switched to its latest impulse and clears its history, so that a
     * render starts from the same state every time. False when the impulse did not arrive in time.
     */
    bool waitForRoom(int timeoutMs = 5000);
    /** Waits until no calibration is queued or running; false when `timeoutMs` ran out first. */
    bool waitForCalibration(int timeoutMs) const { return calibThread.waitUntilIdle(timeoutMs); }
    /** Runs `read` on the engine under `engineLock`, for looking at it without changing it. */
    template <typename Read>
    decltype(auto) inspectEngine(Read&& read) const
    {
        const juce::SpinLock::ScopedLockType lock(engineLock);
        return read(static_cast<const ShakerEngine&>(*engine));
    }

private:
    friend struct ProcessorProbe;

    /** Replaces the engine by one built for `rate` and re-applies the settings text. */
    void rebuildEngine(double rate);
    /**
     * Applies a parsed settings object: `cfg` with `maxParticles` becomes `engineConfig` and the
     * engine's configuration (taken over from `prepared`, made by `prepareEngine` for that
     * configuration, when there is one), `roomSize` the room length, `params` the engine parameters
     * and the room level ("calib" is never restored). The caller holds `engineLock`.
     */
    void applySettings(const juce::var& settings, ShakerEngine* prepared = nullptr);
    /** The engine configuration in a settings object: `cfg` with the settings' `maxParticles`. */
    static juce::var configOf(const juce::var& settings);
    /**
     * An engine configured for `config` from the playing engine's random sequence and parameters,
     * for `ShakerEngine::adoptConfiguration` under `engineLock`. Built without the lock (taken only
     * to read those two), so the audio thread never waits for it: at the largest sizes building it
     * takes longer than a 64-sample block. Draws the audio thread makes meanwhile are overtaken by
     * the adopted sequence; without audio in between, the engine ends up exactly as `configure`
     * would leave it.
     */
    std::unique_ptr<ShakerEngine> prepareEngine(const ShakerConfig& config);
    /** An engine parameter and, for "grip", the held grip; the caller holds `engineLock`. */
    void setParamLocked(const juce::String& paramName, double value);
    /** Generates the room impulse for the current length and leaves it for the audio thread. */
    void buildRoom(double rate);
    /** Queues a loudness calibration of `engineConfig` at `engineSampleRate`. */
    void startCalibration();
    /** One calibration request, on the calibration thread; stale ones end at once or drop their result. */
    void runCalibration(int generation, const ShakerConfig& config, double rate);

    // ---- members, in this order (destruction runs backwards; the calibration thread is stopped first)

    std::atomic<int> serial{1};
    mutable juce::SpinLock engineLock;
    std::unique_ptr<ShakerEngine> engine;
    MidiMap midiMap; // under engineLock
    double engineSampleRate = 0;
    juce::String settingsJson;
    bool pageSnapshot = false;
    juce::var engineConfig;
    std::atomic<float> wet{0.2f};
    std::atomic<double> roomSeconds{Room::defaultRoomSec};
    Room room;
    OutputStage output;
    std::atomic<int> calibGeneration{0};
    CalibrationThread calibThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Processor)
};

} // namespace dazive
