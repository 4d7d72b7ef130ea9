// dazive-render: plays MIDI (a file, or the built-in demo groove) through the plug-in's processor
// offline, with the engine, the room, the output trim and the limiter, and writes a 24-bit stereo
// WAV file. Prints the file's path, its peak, its RMS and the number of bead clicks.
//
//   dazive-render [--midi FILE.mid] [--state FILE | --settings FILE.json] [--rate HZ] [--block N] --out FILE.wav
//
// --state reads a state blob as the standalone program saves it ("Save current state"); --settings
// reads a settings text (the page's snapshot or the built-in default form). The output file is
// replaced only once the new one is complete.
#include "DemoGroove.h"
#include "Processor.h"
#include "StateBlob.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

constexpr const char* usage =
    "usage: dazive-render [--midi FILE.mid] [--state FILE | --settings FILE.json] [--rate HZ] [--block N] "
    "--out FILE.wav";
constexpr double minRate = 8000, maxRate = 384000;
constexpr int maxBlock = 65536;
constexpr int roomWaitMs = 20000;

/** A clear one-line reason for giving up. */
struct RenderError {
    std::string message;
};

struct Options {
    juce::String midiPath, statePath, settingsPath, outPath;
    double rate = 48000;
    int block = 512;
};

juce::File fileFor(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

double parseNumber(const char* text, const char* flag)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v))
        throw RenderError{std::string(flag) + " needs a number, not \"" + text + "\""};
    return v;
}

Options parseOptions(int argc, char* argv[])
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) throw RenderError{usage};
        const char* value = argv[++i];
        if (arg == "--midi") o.midiPath = juce::CharPointer_UTF8(value);
        else if (arg == "--state") o.statePath = juce::CharPointer_UTF8(value);
        else if (arg == "--settings") o.settingsPath = juce::CharPointer_UTF8(value);
        else if (arg == "--out") o.outPath = juce::CharPointer_UTF8(value);
        else if (arg == "--rate") o.rate = parseNumber(value, "--rate");
        else if (arg == "--block") {
            const double b = parseNumber(value, "--block");
            if (b != std::floor(b) || b < 1 || b > maxBlock)
                throw RenderError{"--block must be a whole number from 1 to " + std::to_string(maxBlock)};
            o.block = static_cast<int>(b);
        } else throw RenderError{usage};
    }
    if (o.outPath.isEmpty()) throw RenderError{usage};
    if (o.statePath.isNotEmpty() && o.settingsPath.isNotEmpty())
        throw RenderError{"give either --state or --settings, not both"};
    if (!(o.rate >= minRate && o.rate <= maxRate)) throw RenderError{"--rate must be between 8000 and 384000"};
    return o;
}

juce::MidiMessageSequence readMidi(const juce::String& path)
{
    const auto file = fileFor(path);
    juce::FileInputStream in(file);
    if (!file.existsAsFile() || !in.openedOk())
        throw RenderError{"cannot read " + file.getFullPathName().toStdString()};
    juce::MidiFile midi;
    if (!midi.readFrom(in) || midi.getTimeFormat() == 0)
        throw RenderError{file.getFullPathName().toStdString() + " is not a readable MIDI file"};
    midi.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence all;
    for (int t = 0; t < midi.getNumTracks(); ++t) all.addSequence(*midi.getTrack(t), 0);
    all.sort();
    return all;
}

/** The state blob to load, from --state or --settings; nothing for the default sound. */
std::optional<juce::MemoryBlock> readState(const Options& o)
{
    if (o.statePath.isNotEmpty()) {
        const auto file = fileFor(o.statePath);
        juce::MemoryBlock blob;
        if (!file.existsAsFile() || !file.loadFileAsData(blob))
            throw RenderError{"cannot read " + file.getFullPathName().toStdString()};
        if (!dazive::readStateBlob(blob.getData(), static_cast<int>(blob.getSize())))
            throw RenderError{file.getFullPathName().toStdString() + " is not a Dazive state file"};
        return blob;
    }
    if (o.settingsPath.isNotEmpty()) {
        const auto file = fileFor(o.settingsPath);
        juce::FileInputStream in(file);
        if (!file.existsAsFile() || !in.openedOk())
            throw RenderError{"cannot read " + file.getFullPathName().toStdString()};
        const auto text = in.readEntireStreamAsString();
        juce::var settings;
        if (const auto parsed = juce::JSON::parse(text, settings); parsed.failed())
            throw RenderError{file.getFullPathName().toStdString() +
                              " is not JSON: " + parsed.getErrorMessage().toStdString()};
        if (!settings.isObject()) throw RenderError{file.getFullPathName().toStdString() + " holds no settings object"};
        juce::MemoryBlock blob;
        dazive::writeStateBlob(blob, {text.trim(), false});
        return blob;
    }
    return std::nullopt;
}

struct Levels {
    double peak = 0;
    double sumSquares = 0;
    long long samples = 0;
    long long clicks = 0; // bead clicks the engine emitted, the silent settle included
};

/** Renders the sequence through the processor into the writer; returns the output's levels. */
Levels render(const Options& o, const std::optional<juce::MemoryBlock>& state, const juce::MidiMessageSequence& seq,
              juce::AudioFormatWriter& writer)
{
    dazive::Processor proc;
    proc.setNonRealtime(true);
    proc.setPlayConfigDetails(0, 2, o.rate, o.block);
    if (state) proc.setStateInformation(state->getData(), static_cast<int>(state->getSize()));
    proc.prepareToPlay(o.rate, o.block);
    if (!proc.waitForRoom(roomWaitMs)) throw RenderError{"the room's impulse did not load in time"};
    // The calibration gain belongs to the sound: wait for it so every render is the same.
    proc.waitForCalibration(std::numeric_limits<int>::max());

    juce::AudioBuffer<float> buffer(2, o.block);
    juce::MidiBuffer midi;
    auto run = [&](int n) {
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        proc.processBlock(buffer, midi);
        midi.clear();
    };

    // The freshly poured beads settle silently before the music starts.
    const int settle = proc.inspectEngine([](const dazive::ShakerEngine& e) { return e.warm; });
    for (int done = 0; done < settle; done += o.block) run(std::min(o.block, settle - done));

    // The output runs the limiter's lookahead behind: render that much longer and drop it.
    const int latency = proc.getLatencySamples();
    const double endSec = (seq.getNumEvents() > 0 ? seq.getEndTime() : 0) + proc.getTailLengthSeconds();
    if (!std::isfinite(endSec)) throw RenderError{"the MIDI file's timing cannot be read"};
    const long long total = static_cast<long long>(std::ceil(endSec * o.rate)) + latency;

    Levels levels;
    int next = 0;
    for (long long start = 0; start < total; start += o.block) {
        const int n = static_cast<int>(std::min<long long>(o.block, total - start));
        for (; next < seq.getNumEvents(); ++next) {
            const auto& message = seq.getEventPointer(next)->message;
            if (message.isMetaEvent()) continue;
            const auto at = std::max(0LL, std::llround(message.getTimeStamp() * o.rate));
            if (at >= start + n) break;
            midi.addEvent(message, static_cast<int>(at - start));
        }
        run(n);

        const int skip = static_cast<int>(std::clamp<long long>(latency - start, 0, n));
        if (skip == n) continue;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = skip; i < n; ++i) {
                const double v = buffer.getSample(ch, i);
                levels.peak = std::max(levels.peak, std::abs(v));
                levels.sumSquares += v * v;
            }
        levels.samples += n - skip;
        if (!writer.writeFromAudioSampleBuffer(buffer, skip, n - skip))
            throw RenderError{"cannot write the output file"};
    }
    levels.clicks = proc.inspectEngine([](const dazive::ShakerEngine& e) { return e.hits; });
    return levels;
}

int run(int argc, char* argv[])
{
    const auto options = parseOptions(argc, argv);
    const auto sequence = options.midiPath.isNotEmpty() ? readMidi(options.midiPath) : demoGroove();
    const auto state = readState(options);

    // Written beside the target and moved into place only when complete.
    const auto target = fileFor(options.outPath);
    const auto temp = target.getSiblingFile(target.getFileName() + ".part");
    auto stream = std::make_unique<juce::FileOutputStream>(temp);
    if (!stream->openedOk() || !stream->setPosition(0) || !stream->truncate().wasOk())
        throw RenderError{"cannot write " + temp.getFullPathName().toStdString()};
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), options.rate, 2, 24, {}, 0));
    if (writer == nullptr) {
        stream.reset();
        temp.deleteFile();
        throw RenderError{"cannot create a WAV writer at " + std::to_string(options.rate) + " Hz"};
    }
    stream.release(); // the writer owns the stream now

    Levels levels;
    try {
        levels = render(options, state, sequence, *writer);
        if (!writer->flush()) throw RenderError{"cannot write " + temp.getFullPathName().toStdString()};
        writer.reset();
    } catch (...) {
        writer.reset();
        temp.deleteFile();
        throw;
    }

    std::error_code error;
    std::filesystem::rename(temp.getFullPathName().toStdString(), target.getFullPathName().toStdString(), error);
    if (error) {
        temp.deleteFile();
        throw RenderError{"cannot move the file to " + target.getFullPathName().toStdString() + ": " + error.message()};
    }

    const double rms = std::sqrt(levels.sumSquares / static_cast<double>(std::max(1LL, 2 * levels.samples)));
    std::printf("%s\npeak %.4f (%.1f dBFS)\nrms %.4f (%.1f dBFS)\nclicks %lld\n", target.getFullPathName().toRawUTF8(),
                levels.peak, 20 * std::log10(std::max(levels.peak, 1e-12)), rms, 20 * std::log10(std::max(rms, 1e-12)),
                levels.clicks);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        return run(argc, argv);
    } catch (const RenderError& e) {
        std::fprintf(stderr, "dazive-render: %s\n", e.message.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dazive-render: %s\n", e.what());
    }
    return 1;
}
