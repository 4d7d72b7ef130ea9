// dazive-vst3check MODULE SETTINGS.json
//
// Plays the plug-in as a VST3 host does, for the Wine tests: loads MODULE (the .vst3 file inside
// the bundle, which is what JUCE's VST3 hosting on Windows wants), prints what the factory says
// about it, and then plays the same strokes through three instances at 48 kHz in blocks of 256,
// paced like an audio device:
//   "given":    the settings of SETTINGS.json, handed over as a host hands over a saved project;
//   "restored": a second instance, given the state that "given" saved afterwards;
//   "default":  a fresh instance, for contrast.
// Prints one line per instance: its RMS level (dBFS), the rate of zero crossings of its output
// (a measure of brightness, per second) and whether the state it saves holds the settings.
// Failures go to standard error as one line, with exit status 1.
#include "StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockSamples = 256;
constexpr double leadInSec = 1.5; // room and calibration settle before the strokes
constexpr double playSec = 4.0;
constexpr int strokeSamples = 12000;
// alt, fwd, back and tap in the plug-in's note map
constexpr int notes[] = {60, 62, 64, 69};

struct Sound {
    double rmsDb = -200;
    double crossingsPerSec = 0;
};

std::unique_ptr<juce::AudioPluginInstance> create(juce::AudioPluginFormatManager& formats,
                                                  const juce::PluginDescription& description)
{
    juce::String error;
    auto plugin = formats.createPluginInstance(description, sampleRate, blockSamples, error);
    if (plugin == nullptr) throw std::runtime_error(("cannot create an instance: " + error).toStdString());
    plugin->setPlayConfigDetails(0, 2, sampleRate, blockSamples);
    plugin->prepareToPlay(sampleRate, blockSamples);
    return plugin;
}

/** The processor's own state inside the host's VST3 state: the component's part. */
juce::MemoryBlock componentState(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    juce::MemoryBlock component;
    if (xml != nullptr)
        if (auto* part = xml->getChildByName("IComponent")) component.fromBase64Encoding(part->getAllSubText());
    return component;
}

/** A host's state (JUCE's VST3 hosting keeps one per interface) holding `component` only. */
juce::MemoryBlock hostStateWith(const juce::MemoryBlock& component)
{
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")->addTextElement(component.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(state, out);
    return out;
}

/** Plays the strokes after a silent lead-in, a block per block duration of wall-clock time. */
Sound play(juce::AudioPluginInstance& plugin)
{
    const int channels = juce::jmax(2, plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, blockSamples);
    juce::MidiBuffer midi;
    const auto leadIn = static_cast<juce::int64>(leadInSec * sampleRate);
    const auto total = leadIn + static_cast<juce::int64>(playSec * sampleRate);
    const double blockMs = 1000.0 * blockSamples / sampleRate;
    double nextMs = juce::Time::getMillisecondCounterHiRes();
    double sumSquares = 0;
    long long crossings = 0, counted = 0;
    float last = 0;

    for (juce::int64 start = 0; start < total; start += blockSamples) {
        buffer.clear();
        midi.clear();
        for (int i = 0; i < blockSamples; ++i) {
            const auto t = start + i - leadIn;
            if (t < 0) continue;
            const int note = notes[(t / strokeSamples) % static_cast<juce::int64>(std::size(notes))];
            if (t % strokeSamples == 0) midi.addEvent(juce::MidiMessage::noteOn(1, note, 0.9f), i);
            else if (t % strokeSamples == strokeSamples / 2) midi.addEvent(juce::MidiMessage::noteOff(1, note), i);
        }
        plugin.processBlock(buffer, midi);
        if (start >= leadIn)
            for (int i = 0; i < blockSamples; ++i) {
                const float v = buffer.getSample(0, i);
                sumSquares += double(v) * v;
                if ((v >= 0) != (last >= 0)) ++crossings;
                last = v;
                ++counted;
            }
        nextMs += blockMs;
        const double aheadMs = nextMs - juce::Time::getMillisecondCounterHiRes();
        if (aheadMs > 1.0) juce::Thread::sleep(static_cast<int>(aheadMs));
    }
    Sound s;
    s.rmsDb = 10 * std::log10(std::max(sumSquares / double(std::max(1LL, counted)), 1e-20));
    s.crossingsPerSec = double(crossings) / (double(counted) / sampleRate);
    return s;
}

void report(const char* name, const Sound& s, bool holdsSettings)
{
    std::printf("%s rms %.2f dBFS, crossings %.0f/s, state %s\n", name, s.rmsDb, s.crossingsPerSec,
                holdsSettings ? "holds the settings" : "default");
    std::fflush(stdout);
}

int run(int argc, char* argv[])
{
    if (argc != 3) throw std::runtime_error("usage: dazive-vst3check MODULE.vst3 SETTINGS.json");
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto module = cwd.getChildFile(juce::CharPointer_UTF8(argv[1]));
    const auto settingsFile = cwd.getChildFile(juce::CharPointer_UTF8(argv[2]));
    const auto settings = settingsFile.loadFileAsString().trim();
    if (settings.isEmpty() || juce::JSON::parse(settings).isVoid())
        throw std::runtime_error("no settings in " + settingsFile.getFullPathName().toStdString());

    juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile(found, module.getFullPathName());
    if (found.isEmpty()) throw std::runtime_error("no VST3 plug-in in " + module.getFullPathName().toStdString());
    const auto& d = *found[0];
    std::printf("plug-in %s by %s, %s, %s, %d in %d out, midi %s\n", d.name.toRawUTF8(), d.manufacturerName.toRawUTF8(),
                d.category.toRawUTF8(), d.isInstrument ? "instrument" : "effect", d.numInputChannels,
                d.numOutputChannels, d.isInstrument ? "in" : "none");

    juce::MemoryBlock given;
    dazive::writeStateBlob(given, {settings, false});
    auto holds = [&](juce::AudioPluginInstance& p) {
        const auto state = componentState(p);
        const auto read = dazive::readStateBlob(state.getData(), static_cast<int>(state.getSize()));
        return read && read->settingsJson == settings;
    };

    juce::MemoryBlock saved;
    {
        auto first = create(formats, d);
        const auto hostState = hostStateWith(given);
        first->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
        const auto sound = play(*first);
        first->getStateInformation(saved); // as a host saves its project
        report("given", sound, holds(*first));
        first->releaseResources();
    }
    {
        auto second = create(formats, d);
        second->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        const auto sound = play(*second);
        report("restored", sound, holds(*second));
        second->releaseResources();
    }
    {
        auto fresh = create(formats, d);
        const auto sound = play(*fresh);
        report("default", sound, holds(*fresh));
        fresh->releaseResources();
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dazive-vst3check: %s\n", e.what());
    }
    return 1;
}
