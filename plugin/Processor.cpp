/*
 * Drives one shaker engine for the host and the page. A block is rendered in pieces between its
 * MIDI events under `engineLock`, then passes through the output stage with the lock released. A
 * configuration from the page or a loaded state is prepared in a second engine and adopted under
 * the lock, while a new sample rate replaces the engine and applies the settings text again. These
 * changes each queue a loudness measurement, and a generation number tells whether its result
 * still counts.
 */
#include "Processor.h"

#include "ConfigFromJson.h"
#include "JsonText.h"
#include "LenientJson.h"
#include "StateBlob.h"

#include <cmath>

namespace dazive {

Processor::Processor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    // Has to be set first, because `rebuildEngine` parses this text.
    settingsJson = defaultSettings;
    rebuildEngine(defaultSampleRate);
}

Processor::~Processor()
{
    // A running measurement ends at its next block; the thread is joined before any member goes.
    calibThread.stop();
}

// ---- host-facing operations

void Processor::prepareToPlay(double sampleRate, int maximumBlockSize)
{
    // A rate that is no positive number cannot size anything; keep what there is.
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return;
    // A host running at 48 kHz keeps the engine made at construction.
    if (!(sampleRate == engineSampleRate)) rebuildEngine(sampleRate);

    const int maxBlock = std::max(1, maximumBlockSize);
    room.prepare(sampleRate, maxBlock);
    // Comes after a possible rebuild, which may have read another room length from the settings
    // text.
    buildRoom(sampleRate);
    output.prepare(sampleRate, maxBlock, wet.load());
    // Valid only after `output.prepare`, which computes the lookahead: 72 samples at 48 kHz.
    setLatencySamples(output.latencySamples());
}

void Processor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    // Precedes the pointers below, since growing the scratch can move its storage.
    output.ensureScratch(n);

    // Without an output channel the engine still runs, so that the sound keeps its time.
    float* left = channels > 0 ? buffer.getWritePointer(0) : output.scratchChannel(0);
    float* right = channels > 1 ? buffer.getWritePointer(1) : output.scratchChannel(1);

    // Declared outside the lock's scope so that it can be loaded after the release.
    PendingRoom impulse;
    {
        const juce::SpinLock::ScopedLockType lock(engineLock);
        int pos = 0;
        for (const auto event : midi) {
            // A position past the block counts as its end. With n = 64 and events at 16 and 40,
            // the engine renders 16, 24 and 24 samples; events sharing a position apply in turn
            // with nothing rendered between them.
            const int t = juce::jlimit(0, n, event.samplePosition);
            if (t > pos) {
                engine->process(left + pos, right + pos, t - pos);
                pos = t;
            }
            midiMap.apply(*engine, event.data, event.numBytes);
        }
        if (pos < n) engine->process(left + pos, right + pos, n - pos);
        room.takeIfReady(n, engineSampleRate, impulse);
    }
    // The host reads this same buffer as MIDI output, and the processor produces none.
    midi.clear();
    room.load(impulse);

    if (channels == 0) return;
    const bool mono = channels < 2;
    // Folds both engine channels into one, 0.6 and 0.2 giving 0.4. This has to precede the output
    // stage, which overwrites the scratch channel that `right` points to.
    if (mono)
        for (int i = 0; i < n; ++i) left[i] = 0.5f * (left[i] + right[i]);

    output.process(left, mono ? nullptr : right, n, wet.load(), room);

    for (int ch = 2; ch < channels; ++ch) buffer.clear(ch, 0, n);
}

void Processor::getStateInformation(juce::MemoryBlock& destination)
{
    writeStateBlob(destination, {settingsJson, pageSnapshot});
}

void Processor::setStateInformation(const void* data, int sizeInBytes)
{
    auto state = readStateBlob(data, sizeInBytes);
    // An unreadable blob leaves the session as it was.
    if (!state) return;
    settingsJson = state->settingsJson;
    pageSnapshot = state->hasPageSnapshot;
    // Depth-bounded: a state is outside bytes, and deep nesting would overflow the parser's stack.
    const auto settings = parseJsonText(settingsJson.toStdString());
    // Outlives the lock's scope below, so its destruction does not hold up the audio thread.
    auto prepared = prepareEngine(configFromJson(configOf(settings)));
    {
        const juce::SpinLock::ScopedLockType lock(engineLock);
        applySettings(settings, prepared.get());
    }
    startCalibration();
    // Raised last, so that a page reloading on the change finds the new settings in place.
    ++serial;
}

bool Processor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto& out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

// ---- for the page

void Processor::keepPageSnapshot(const juce::var& snapshot)
{
    // Only the stored text changes; the engine already playing is not touched.
    settingsJson = juce::JSON::toString(snapshot, true);
    pageSnapshot = true;
}

void Processor::configure(const juce::var& config)
{
    // A deep copy, so later changes to the caller's object cannot reach the kept configuration.
    engineConfig = config.clone();
    // built outside the lock; the old configuration is freed outside it too
    auto prepared = prepareEngine(configFromJson(engineConfig));
    {
        const juce::SpinLock::ScopedLockType lock(engineLock);
        engine->adoptConfiguration(*prepared);
    }
    startCalibration();
}

void Processor::setParam(const juce::String& paramName, double value)
{
    if (paramName == "calib") return;
    const juce::SpinLock::ScopedLockType lock(engineLock);
    setParamLocked(paramName, value);
}

void Processor::setParams(const std::vector<std::pair<juce::String, double>>& values)
{
    // One hold for the whole list, so no block renders with only part of it applied.
    const juce::SpinLock::ScopedLockType lock(engineLock);
    for (const auto& [paramName, value] : values)
        if (paramName != "calib") setParamLocked(paramName, value);
}

void Processor::setParamLocked(const juce::String& paramName, double value)
{
    // A value that is not finite is not held, or releasing the pedal would send it to the engine
    // again.
    if (paramName == "grip" && std::isfinite(value)) midiMap.holdGrip(value);
    engine->setParam(paramName.toStdString(), value);
}

void Processor::trigger(std::string_view kind, double velocity, double sharp)
{
    const juce::SpinLock::ScopedLockType lock(engineLock);
    engine->trigger(kind, velocity, sharp);
}

void Processor::setDrag(bool active, double x, double y)
{
    const juce::SpinLock::ScopedLockType lock(engineLock);
    engine->setDrag(active, x, y);
}

void Processor::pour()
{
    const juce::SpinLock::ScopedLockType lock(engineLock);
    engine->pour();
}

void Processor::setWetLevel(double level)
{
    // Converted before the test, because 1e39 is finite as a double but infinite as a float.
    const auto v = static_cast<float>(level);
    if (std::isfinite(v)) wet = v;
}

void Processor::setRoomLength(double seconds)
{
    const double v = Room::clampRoomSec(seconds);
    if (std::abs(v - roomSeconds.load()) > 0.001) {
        // Stored first, since `buildRoom` reads the length from here.
        roomSeconds = v;
        if (engineSampleRate > 0) buildRoom(engineSampleRate);
    }
}

void Processor::copyForPage(EngineSnapshot& out, int knownLayoutVersion)
{
    // `drainEchoes` appends, so the echoes of the previous call have to go first.
    out.echoes.clear();
    const juce::SpinLock::ScopedLockType lock(engineLock);
    const auto& e = *engine;
    out.hasLayout = static_cast<int>(e.version) != knownLayoutVersion;
    if (out.hasLayout) out.copyLayout(e);
    out.copyFrame(e);
    midiMap.drainEchoes(out.echoes);
}

// ---- offline use

bool Processor::waitForRoom(int timeoutMs)
{
    // With no audio running, no block would collect the waiting impulse, so it is taken here
    // directly.
    PendingRoom impulse;
    {
        const juce::SpinLock::ScopedLockType lock(engineLock);
        room.take(impulse);
    }
    room.load(impulse);
    const int expected = static_cast<int>(std::floor(roomSeconds.load() * engineSampleRate));
    return room.waitUntilLoaded(expected, engineSampleRate, output.scratchBuffer(), timeoutMs);
}

// ---- the processor's own

void Processor::rebuildEngine(double rate)
{
    auto fresh = std::make_unique<ShakerEngine>(rate);
    {
        const juce::SpinLock::ScopedLockType lock(engineLock);
        engine = std::move(fresh); // the old engine goes here, under the lock
        // Precedes `applySettings`, whose stored grip would otherwise be overwritten by the
        // default.
        midiMap.resetControllers();
        engineSampleRate = rate;
        applySettings(parseJsonText(settingsJson.toStdString()));
    }
    startCalibration();
}

void Processor::applySettings(const juce::var& settings, ShakerEngine* prepared)
{
    engineConfig = configOf(settings);

    // Settings without a `roomSize` keep the current length.
    if (auto* object = settings.getDynamicObject(); object != nullptr && object->hasProperty("roomSize"))
        roomSeconds = Room::clampRoomSec(readNumber(object->getProperty("roomSize"), Room::defaultRoomSec));

    if (prepared != nullptr) engine->adoptConfiguration(*prepared);
    else engine->configure(configFromJson(engineConfig));

    if (auto* params = settings["params"].getDynamicObject()) {
        for (const auto& [id, value] : params->getProperties()) {
            const auto paramName = id.toString();
            // The default settings' 0.18 becomes a wet level of 0.162. A value that cannot be read
            // as a number counts as 0.
            if (paramName == "room") setWetLevel(readNumber(value, 0) * roomScale);
            else if (paramName != "calib") setParamLocked(paramName, readNumber(value, 0));
        }
    }
}

juce::var Processor::configOf(const juce::var& settings)
{
    // A deep copy, so that the configuration shares nothing with the settings value.
    juce::var cfg = settings["cfg"].clone();
    // `object` points into `cfg`, so the bead cap lands in the returned value; 300 stands in when
    // the settings have none.
    if (auto* object = cfg.getDynamicObject())
        object->setProperty("maxParticles", readNumber(settings["maxParticles"], 300));
    else cfg = juce::var(); // anything but an object configures the default
    return cfg;
}

std::unique_ptr<ShakerEngine> Processor::prepareEngine(const ShakerConfig& config)
{
    auto prepared = std::make_unique<ShakerEngine>(engineSampleRate);
    {
        const juce::SpinLock::ScopedLockType lock(engineLock);
        prepared->seed = engine->seed;
        prepared->params = engine->params;
    }
    // Follows the copies above, because configuring starts from that seed and those parameters.
    prepared->configure(config);
    return prepared;
}

void Processor::buildRoom(double rate)
{
    auto impulse = Room::make(roomSeconds.load(), rate);
    {
        const juce::SpinLock::ScopedLockType lock(engineLock);
        room.offer(impulse);
    }
    // an impulse that no block took is freed here, outside the lock
}

void Processor::startCalibration()
{
    // Raising the number makes every earlier request stale, whether queued or already measuring.
    const int generation = ++calibGeneration;
    // Configuration and rate are captured by value, so the worker never reads members that belong
    // to other threads.
    calibThread.post([this, generation, config = configFromJson(engineConfig), rate = engineSampleRate] {
        runCalibration(generation, config, rate);
    });
}

void Processor::runCalibration(int generation, const ShakerConfig& config, double rate)
{
    if (generation != calibGeneration.load()) return;
    const double gain = measureCalibration<ShakerEngine>(config, rate, [this] { return calibThread.stopRequested(); });
    // A negative gain carries no result, so the engine keeps its present one.
    if (gain < 0) return;

    const juce::SpinLock::ScopedLockType lock(engineLock);
    // Checked again because a newer request may have come in during the measurement. The rate is
    // compared too: `rebuildEngine` swaps the engine under the lock before it raises the
    // generation, and a gain measured for the old rate could otherwise slip in between.
    if (generation == calibGeneration.load() && engineSampleRate == rate)
        engine->setParam("calib", CalibrationPlan::clampGain(gain));
}

} // namespace dazive
