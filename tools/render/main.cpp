// dazive-render: plays a built-in demo of strokes on the engine with the default sound and writes
// it to a 24-bit stereo WAV file. Prints the file's path, its peak and its RMS.
#include "VezazoDadive.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct DemoStroke {
    double beat; // in quarter notes from the first downbeat
    const char* kind;
    double vel;
    double sharp;
};

// two bars of a shaker groove at 100 bpm: alternating eighths with accents, then the other kinds
constexpr DemoStroke DEMO[] = {
    {0, "alt", 1.0, 1},   {0.5, "alt", 0.5, 1}, {1, "alt", 0.8, 1},   {1.5, "alt", 0.5, 1},
    {2, "alt", 1.0, 1},   {2.5, "alt", 0.5, 1}, {3, "alt", 0.8, 1},   {3.5, "alt", 0.6, 1},
    {4, "fwd", 0.9, 2},   {5, "back", 0.9, 2},  {6, "tap", 0.7, 1},   {6.5, "up", 0.6, 1},
    {7, "down", 0.6, 1},  {7.5, "swirl", 0.8, 1}, {9, "flip", 0.8, 1},
};
constexpr double BPM = 100;
constexpr double TAIL_SEC = 1.5;

int fail(const std::string& message) {
    std::fprintf(stderr, "dazive-render: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    juce::ScopedJuceInitialiser_GUI juceInit;
    std::string outPath;
    double sampleRate = 48000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc) outPath = argv[++i];
        else if (arg == "--rate" && i + 1 < argc) sampleRate = std::atof(argv[++i]);
        else return fail("usage: dazive-render [--rate HZ] --out FILE.wav");
    }
    if (outPath.empty()) return fail("usage: dazive-render [--rate HZ] --out FILE.wav");
    if (!(sampleRate >= 8000 && sampleRate <= 384000)) return fail("--rate must be between 8000 and 384000");

    dazive::VezazoDadive engine(sampleRate);
    // the freshly poured beads settle silently first
    const int warmSamples = engine.warm;
    const double beatSamples = sampleRate * 60 / BPM;
    const double lastBeat = DEMO[std::size(DEMO) - 1].beat;
    const int total = warmSamples + static_cast<int>(lastBeat * beatSamples + TAIL_SEC * sampleRate);

    juce::AudioBuffer<float> buffer(2, total);
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);
    int pos = 0;
    for (const auto& s : DEMO) {
        const int at = warmSamples + static_cast<int>(s.beat * beatSamples);
        engine.process(left + pos, right + pos, at - pos);
        pos = at;
        engine.trigger(s.kind, s.vel, s.sharp);
    }
    engine.process(left + pos, right + pos, total - pos);

    double peak = 0, sumSq = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i) {
            const double v = buffer.getSample(ch, i);
            peak = std::max(peak, std::fabs(v));
            sumSq += v * v;
        }
    const double rms = std::sqrt(sumSq / (2.0 * total));

    // write next to the target and move into place only when complete
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile(outPath);
    const juce::File temp = target.getSiblingFile(target.getFileName() + ".part");
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temp);
        if (!stream->openedOk() || !stream->setPosition(0) || !stream->truncate().wasOk())
            return fail("cannot write " + temp.getFullPathName().toStdString());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), sampleRate, 2, 24, {}, 0));
        if (writer == nullptr) return fail("cannot create a WAV writer");
        stream.release(); // the writer owns the stream now
        if (!writer->writeFromAudioSampleBuffer(buffer, 0, total)) {
            writer.reset();
            temp.deleteFile();
            return fail("cannot write " + temp.getFullPathName().toStdString());
        }
    }
    if (!temp.moveFileTo(target)) {
        temp.deleteFile();
        return fail("cannot move the file to " + target.getFullPathName().toStdString());
    }
    std::printf("%s\npeak %.4f (%.1f dBFS)\nrms %.4f (%.1f dBFS)\n", target.getFullPathName().toRawUTF8(), peak,
                20 * std::log10(std::max(peak, 1e-12)), rms, 20 * std::log10(std::max(rms, 1e-12)));
    return 0;
}
