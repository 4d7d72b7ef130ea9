#pragma once
// The audio processor that hosts drive: it owns one engine, maps MIDI onto it, renders every block,
// and passes the result through the room, the output trim and the limiter.
#include "Calibration.h"
#include "JsonText.h"
#include "LenientJson.h"
#include "OutputLimiter.h"
#include "RoomImpulse.h"
#include "StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dazive {

/** A controller move from MIDI, waiting for the editor to relay it to the page. */
struct ParamEcho {
    std::string_view name; // one of the processor's own literals, so that an echo never allocates
    double value = 0;
};

/**
 * The generic instrument processor. `Glue` binds it to one instrument and supplies:
 * `Engine` (constructible from a sample rate; `configure`, `adoptConfiguration`, `setParam`,
 * `trigger`, `process`, public `seed`, `params`, `warm` and `warmLen`), `Config` and
 * `configFromJson(juce::var)`, `name`, `defaultSettings` (the settings text of a new instance) and `noteKinds` (the stroke of each
 * pitch class).
 *
 * Threads: the audio thread runs `processBlock`; the host's control thread and the message thread
 * run everything else. `engineLock` guards `engine`, `heldGrip`, `sustainDown`, `midiEcho` and
 * `engineSampleRate` writes; values shared without it are atomics. `settingsJson`,
 * `hasPageSnapshot` and `engineConfig` belong to the control and message threads.
 */
template <typename Glue>
class Processor : public juce::AudioProcessor {
public:
    using Engine = typename Glue::Engine;
    using Config = typename Glue::Config;

    static constexpr float outputTrim = 0.34673685f; // −9.2 dB on dry plus wet
    static constexpr double defaultSampleRate = 48000;
    static constexpr double defaultGrip = 0.35;
    static constexpr double defaultRoomSec = 1.4;
    static constexpr double minRoomSec = 0.4;
    static constexpr double maxRoomSec = 5;
    static constexpr double wetRampSec = 0.03;
    static constexpr double roomScale = 0.9; // a settings "room" value to the room level
    static constexpr int midiEchoCapacity = 64;
    /**
     * Head of the room's non-uniform partitioning: still zero latency, the same sound within
     * rounding, and at 64-sample blocks several times cheaper than JUCE's uniform partitioning,
     * which convolves the whole 1.4 s impulse in block-sized pieces (bench/processor_bench).
     */
    static constexpr int roomHeadSamples = 1024;

    /**
     * How long the audio thread waits for the convolution to switch to the impulse it was handed
     * before it hands over a newer one anyway (a load that never shows, after a host's reset).
     * Until then newer impulses replace each other in `pendingRoom`, so a burst of room lengths
     * costs one load at a time instead of a queue of impulses, each a few megabytes.
     */
    static constexpr double roomLoadWaitSec = 1.0;

    Processor() : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
        settingsJson = Glue::defaultSettings;
        midiEcho.reserve(midiEchoCapacity);
        rebuildEngine(defaultSampleRate);
    }

    ~Processor() override
    {
        // A running measurement ends at its next block; the thread is joined before any member goes.
        calibThread.stop();
    }

    // ---- host-facing operations

    const juce::String getName() const override { return Glue::name; }

    void prepareToPlay(double sampleRate, int maximumBlockSize) override
    {
        // A rate that is no positive number cannot size anything; keep what there is.
        if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return;
        if (!(sampleRate == engineSampleRate)) rebuildEngine(sampleRate);

        const int maxBlock = std::max(1, maximumBlockSize);
        room.prepare({sampleRate, static_cast<juce::uint32>(maxBlock), 2});
        roomLoadingSize = 0;
        buildRoom(sampleRate);
        roomScratch.setSize(2, maxBlock, false, false, false);
        wetSmoothed.reset(static_cast<int>(std::floor(wetRampSec * sampleRate)));
        wetSmoothed.setCurrentAndTargetValue(wetLevel.load());
        limiter.reset(sampleRate);
        setLatencySamples(limiter.lookaheadSamples);
    }

    void releaseResources() override {}

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        juce::ScopedNoDenormals noDenormals;
        const int n = buffer.getNumSamples();
        const int channels = buffer.getNumChannels();
        if (roomScratch.getNumSamples() < n) roomScratch.setSize(2, n, false, false, true);

        // Without an output channel the engine still runs, so that the sound keeps its time.
        float* left = channels > 0 ? buffer.getWritePointer(0) : roomScratch.getWritePointer(0);
        float* right = channels > 1 ? buffer.getWritePointer(1) : roomScratch.getWritePointer(1);

        PendingRoom impulse;
        {
            const juce::SpinLock::ScopedLockType lock(engineLock);
            int pos = 0;
            for (const auto event : midi) {
                const int t = juce::jlimit(0, n, event.samplePosition);
                if (t > pos) {
                    engine->process(left + pos, right + pos, t - pos);
                    pos = t;
                }
                applyMidi(event.data, event.numBytes);
            }
            if (pos < n) engine->process(left + pos, right + pos, n - pos);
            if (roomLoadDone(n)) takePendingRoom(impulse);
        }
        midi.clear();
        loadRoom(impulse);

        if (channels == 0) return;
        const bool mono = channels < 2;
        if (mono)
            for (int i = 0; i < n; ++i) left[i] = 0.5f * (left[i] + right[i]);

        runOutputStage(left, mono ? nullptr : right, n);

        for (int ch = 2; ch < channels; ++ch) buffer.clear(ch, 0, n);
    }

    double getTailLengthSeconds() const override { return 4.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }

    /** The page's window (`Editor`, defined with it in editor/Editor.h). */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return Glue::name; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destination) override
    {
        writeStateBlob(destination, {settingsJson, hasPageSnapshot});
    }

    void setStateInformation(const void* data, int sizeInBytes) override
    {
        auto state = readStateBlob(data, sizeInBytes);
        if (!state) return;
        settingsJson = state->settingsJson;
        hasPageSnapshot = state->hasPageSnapshot;
        // Depth-bounded: a state is outside bytes, and deep nesting would overflow the parser's stack.
        const auto settings = parseJsonText(settingsJson.toStdString());
        auto prepared = prepareEngine(Glue::configFromJson(configOf(settings)));
        {
            const juce::SpinLock::ScopedLockType lock(engineLock);
            applySettings(settings, prepared.get());
        }
        startCalibration();
        ++stateSerial;
    }

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override
    {
        const auto& out = layouts.getMainOutputChannelSet();
        return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
    }

    // ---- the processor's own operations

    /** Replaces the engine by one built for `sampleRate` and re-applies `settingsJson`. */
    void rebuildEngine(double sampleRate)
    {
        auto fresh = std::make_unique<Engine>(sampleRate);
        {
            const juce::SpinLock::ScopedLockType lock(engineLock);
            engine = std::move(fresh); // the old engine goes here, under the lock
            heldGrip = defaultGrip;
            sustainDown = false;
            engineSampleRate = sampleRate;
            applySettings(parseJsonText(settingsJson.toStdString()));
        }
        startCalibration();
    }

    /**
     * Sets the room level from outside (a settings value or the page) unless it is no finite
     * number as a float: one infinite level would make every later sample NaN.
     */
    void setWetLevel(double v)
    {
        const auto level = static_cast<float>(v);
        if (std::isfinite(level)) wetLevel = level;
    }

    /**
     * Applies a parsed settings object: `cfg` with `maxParticles` becomes `engineConfig` and the
     * engine's configuration (taken over from `prepared`, made by `prepareEngine` for that
     * configuration, when there is one), `roomSize` the room length, `params` the engine parameters
     * and the room level ("calib" is never restored). The caller holds `engineLock`.
     */
    void applySettings(const juce::var& settings, Engine* prepared = nullptr)
    {
        engineConfig = configOf(settings);

        if (auto* object = settings.getDynamicObject(); object != nullptr && object->hasProperty("roomSize"))
            roomSeconds = clampRoomSec(readNumber(object->getProperty("roomSize"), defaultRoomSec));

        if (prepared != nullptr) engine->adoptConfiguration(*prepared);
        else engine->configure(Glue::configFromJson(engineConfig));

        if (auto* params = settings["params"].getDynamicObject()) {
            for (const auto& [id, value] : params->getProperties()) {
                const auto name = id.toString();
                if (name == "room") {
                    setWetLevel(readNumber(value, 0) * roomScale);
                } else if (name != "calib") {
                    const double v = readNumber(value, 0);
                    if (name == "grip" && std::isfinite(v)) heldGrip = v;
                    engine->setParam(name.toStdString(), v);
                }
            }
        }
    }

    /** The engine configuration in a settings object: `cfg` with the settings' `maxParticles`. */
    static juce::var configOf(const juce::var& settings)
    {
        // A deep copy, so that the configuration shares nothing with the settings value.
        juce::var cfg = settings["cfg"].clone();
        if (auto* object = cfg.getDynamicObject())
            object->setProperty("maxParticles", readNumber(settings["maxParticles"], 300));
        else cfg = juce::var(); // anything but an object configures the default
        return cfg;
    }

    /**
     * An engine configured for `config` from the playing engine's random sequence and parameters,
     * for `Engine::adoptConfiguration` under `engineLock`. The configuration is built without the
     * lock (taken only to read those two), so the audio thread never waits for it: at the largest
     * sizes building it takes longer than a 64-sample block. Draws the audio thread makes meanwhile
     * are overtaken by the adopted sequence; without audio in between, the engine ends up exactly
     * as `configure` would leave it. Control and message threads.
     */
    std::unique_ptr<Engine> prepareEngine(const Config& config)
    {
        auto prepared = std::make_unique<Engine>(engineSampleRate);
        {
            const juce::SpinLock::ScopedLockType lock(engineLock);
            prepared->seed = engine->seed;
            prepared->params = engine->params;
        }
        prepared->configure(config);
        return prepared;
    }

    /**
     * Generates the room impulse for `roomSeconds` here, on the calling thread, and leaves it for
     * the audio thread, which hands it to the convolution at its next block. The convolution's
     * loads must not run alongside its processing, so only the thread that processes loads; the
     * buffer changes hands under `engineLock` by a move, so the audio thread allocates nothing.
     * An impulse that no block took yet is replaced, and freed here.
     */
    void buildRoom(double sampleRate)
    {
        PendingRoom impulse{makeRoomImpulse(roomSeconds.load(), sampleRate), sampleRate};
        {
            const juce::SpinLock::ScopedLockType lock(engineLock);
            std::swap(pendingRoom, impulse);
        }
    }

    /** Queues a loudness calibration of `engineConfig` at `engineSampleRate`. */
    void startCalibration()
    {
        const int generation = ++calibGeneration;
        calibThread.post([this, generation, config = Glue::configFromJson(engineConfig), rate = engineSampleRate] {
            runCalibration(generation, config, rate);
        });
    }

    /**
     * For offline use (the renderer, tests, benchmarks), with no audio running: waits until the
     * room has switched to the impulse of the last `buildRoom` and clears its history, so that a
     * render starts from the same state every time. False when the impulse did not arrive in time.
     */
    bool waitForRoom(int timeoutMs = 5000)
    {
        PendingRoom impulse;
        {
            const juce::SpinLock::ScopedLockType lock(engineLock);
            takePendingRoom(impulse);
        }
        loadRoom(impulse);
        const int block = std::max(1, roomScratch.getNumSamples());
        const int expected = static_cast<int>(std::floor(roomSeconds.load() * engineSampleRate));
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        auto runSilence = [&] {
            roomScratch.clear();
            juce::dsp::AudioBlock<float> audio(roomScratch);
            room.process(juce::dsp::ProcessContextReplacing<float>(audio));
        };
        while (room.getCurrentIRSize() != expected) {
            if (juce::Time::getMillisecondCounterHiRes() > deadline) return false;
            runSilence();
            juce::Thread::sleep(1);
        }
        // Let the crossfade from the previous impulse finish before clearing.
        for (int done = 0; done < engineSampleRate * 0.2; done += block) runSilence();
        room.reset();
        roomScratch.clear();
        return true;
    }

    /** Room length within 0.4 to 5 s; a NaN (a string such as "nan" in a stored state) counts as 1.4. */
    static double clampRoomSec(double seconds)
    {
        return std::isnan(seconds) ? defaultRoomSec : juce::jlimit(minRoomSec, maxRoomSec, seconds);
    }

    /** A room impulse on its way to the convolution, with its sample rate. */
    struct PendingRoom {
        std::optional<juce::AudioBuffer<float>> buffer;
        double sampleRate = 0;
    };

    // ---- members, in this order (destruction runs backwards; the calibration thread goes first)

    std::atomic<float> peakLevel{0};
    OutputLimiter limiter;
    std::atomic<int> stateSerial{1};
    juce::SpinLock engineLock;
    std::unique_ptr<Engine> engine;
    double heldGrip = defaultGrip;
    bool sustainDown = false;
    double engineSampleRate = 0;
    std::vector<ParamEcho> midiEcho;
    juce::String settingsJson;
    bool hasPageSnapshot = false;
    juce::var engineConfig;
    std::atomic<float> wetLevel{0.2f};
    std::atomic<double> roomSeconds{defaultRoomSec};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> wetSmoothed;
    juce::dsp::Convolution room{juce::dsp::Convolution::NonUniform{roomHeadSamples}};
    PendingRoom pendingRoom;       // under engineLock: built by buildRoom, not yet loaded
    int roomLoadingSize = 0;       // audio thread: length of the impulse handed over and not yet in place
    int roomLoadWaited = 0;        // audio thread: samples waited for it
    std::atomic<int> roomLoads{0}; // impulses handed to the convolution so far
    juce::AudioBuffer<float> roomScratch{2, 0};
    std::atomic<int> calibGeneration{0};
    CalibrationThread calibThread;

private:
    /** One calibration request, on the calibration thread; stale ones end at once or drop their result. */
    void runCalibration(int generation, const Config& config, double sampleRate)
    {
        if (generation != calibGeneration.load()) return;
        const double gain = measureCalibration<Engine>(config, sampleRate,
                                                       [this] { return calibThread.stopRequested(); });
        if (gain < 0) return;

        const juce::SpinLock::ScopedLockType lock(engineLock);
        if (generation == calibGeneration.load() && engineSampleRate == sampleRate)
            engine->setParam("calib", CalibrationPlan::clampGain(gain));
    }

    /** One MIDI event at its place in the block; the caller holds `engineLock`. */
    void applyMidi(const juce::uint8* data, int size)
    {
        if (size < 3) return;
        const int status = data[0] & 0xf0;
        const int d1 = data[1];
        const int d2 = data[2];

        if (status == 0xe0) {
            const double tilt = ((d2 * 128 + d1) - 8192) / 8192.0 * 90.0;
            engine->setParam("tilt", tilt);
            echo("tilt", tilt);
        } else if (status == 0xb0 && d1 == 1) {
            const double g = d2 / 127.0;
            heldGrip = g;
            echo("grip", g);
            if (!sustainDown) engine->setParam("grip", g);
        } else if (status == 0xb0 && d1 == 64) {
            sustainDown = d2 >= 64;
            engine->setParam("grip", sustainDown ? 0.0 : heldGrip);
        } else if (status == 0x90 && d2 > 0) {
            const auto kind = Glue::noteKinds[static_cast<size_t>(d1 % 12)];
            const double sharp = std::pow(2.0, (5 - d1 / 12) / 2.0);
            engine->trigger(kind, d2 / 127.0, sharp);
        }
    }

    void echo(const char* name, double value)
    {
        if (midiEcho.size() < static_cast<size_t>(midiEchoCapacity)) midiEcho.push_back({name, value});
    }

    /** Moves `pendingRoom` out into `out` (no allocation). The caller holds `engineLock`. */
    void takePendingRoom(PendingRoom& out)
    {
        if (!pendingRoom.buffer) return;
        out = std::move(pendingRoom);
        pendingRoom.buffer.reset();
    }

    /**
     * Hands a taken impulse to the convolution, on the thread that processes it. The convolution
     * takes the buffer over without allocating and prepares it on its own loader thread.
     */
    void loadRoom(PendingRoom& impulse)
    {
        if (!impulse.buffer) return;
        roomLoadingSize = impulse.buffer->getNumSamples();
        roomLoadWaited = 0;
        roomLoads.fetch_add(1);
        room.loadImpulseResponse(std::move(*impulse.buffer), impulse.sampleRate, juce::dsp::Convolution::Stereo::yes,
                                 juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    }

    /**
     * Whether the convolution has switched to the impulse last handed to it (or waited
     * `roomLoadWaitSec` for it), counting this block's `n` samples as waited. Audio thread only.
     */
    bool roomLoadDone(int n)
    {
        if (roomLoadingSize == 0) return true;
        roomLoadWaited += n;
        if (room.getCurrentIRSize() == roomLoadingSize || roomLoadWaited >= roomLoadWaitSec * engineSampleRate)
            roomLoadingSize = 0;
        return roomLoadingSize == 0;
    }

    /** Room, trim, limiter and peak for one block, without `engineLock`; `right` null for mono. */
    void runOutputStage(float* left, float* right, int n)
    {
        wetSmoothed.setTargetValue(wetLevel.load());

        float* wetL = roomScratch.getWritePointer(0);
        float* wetR = roomScratch.getWritePointer(1);
        std::copy(left, left + n, wetL);
        std::copy(right != nullptr ? right : left, (right != nullptr ? right : left) + n, wetR);
        juce::dsp::AudioBlock<float> wet(roomScratch.getArrayOfWritePointers(), 2, 0, static_cast<size_t>(n));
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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Processor)
};

} // namespace dazive
