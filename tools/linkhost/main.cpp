// dazive-linkhost: the real processor and its page link without a window, playing in real time to
// no device. A browser opens the printed address and gets exactly what the editor's web view gets.
// Used by the end-to-end tests and for working on the page against the native engine.
//
//   dazive-linkhost [--standalone] [--state FILE]
//
// Prints "url ADDRESS" once the link listens, then answers commands on standard input, one line
// each: "settings" (the flag and the settings text), "hits", "ready" (the page said hello),
// "save FILE" and "load FILE" (the host's state calls), "note NUMBER VELOCITY", "quit".
// End of input quits too.
#include "Editor.h"
#include "PageSession.h"
#include "Processor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr double sampleRate = 48000;
constexpr int blockSize = 128;

/** Calls `processBlock` at the pace of a sound card, with the notes that commands queue. */
class RealTimeAudio : public juce::Thread {
public:
    explicit RealTimeAudio(dazive::Processor& p) : juce::Thread("audio"), processor(p) {}

    void addNote(int note, int velocity)
    {
        const std::lock_guard<std::mutex> lock(midiMutex);
        pending.addEvent(juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(velocity)), 0);
    }

    void run() override
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double>(blockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();
        while (!threadShouldExit()) {
            {
                const std::lock_guard<std::mutex> lock(midiMutex);
                midi.swapWith(pending);
            }
            buffer.clear();
            processor.processBlock(buffer, midi);
            midi.clear();
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    }

private:
    dazive::Processor& processor;
    std::mutex midiMutex;
    juce::MidiBuffer pending;
};

class Ticker : public juce::Timer {
public:
    explicit Ticker(dazive::PageSession& s) : session(s) { startTimer(dazive::Editor::tickMs); }
    ~Ticker() override { stopTimer(); }
    void timerCallback() override { session.tick(true); }

private:
    dazive::PageSession& session;
};

void say(const std::string& line)
{
    std::cout << line << std::endl;
}

void command(const std::string& line, dazive::Processor& processor, dazive::PageSession& session, RealTimeAudio& audio)
{
    std::istringstream in(line);
    std::string verb, arg;
    in >> verb;
    std::getline(in >> std::ws, arg);
    if (verb == "settings") {
        say("settings " + std::string(processor.hasPageSnapshot() ? "1 " : "0 ") +
            processor.settingsText().toStdString());
    } else if (verb == "hits") {
        say("hits " + std::to_string(processor.inspectEngine([](const dazive::ShakerEngine& e) { return e.hits; })));
    } else if (verb == "ready") {
        say(std::string("ready ") + (session.protocol().ready() ? "1" : "0"));
    } else if (verb == "save") {
        juce::MemoryBlock blob;
        processor.getStateInformation(blob);
        say(juce::File(arg).replaceWithData(blob.getData(), blob.getSize()) ? "saved" : "error cannot write");
    } else if (verb == "load") {
        juce::MemoryBlock blob;
        if (!juce::File(arg).loadFileAsData(blob)) {
            say("error cannot read");
            return;
        }
        processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        say("loaded");
    } else if (verb == "note") {
        std::istringstream numbers(arg);
        int note = 60, velocity = 100;
        numbers >> note >> velocity;
        audio.addNote(juce::jlimit(0, 127, note), juce::jlimit(1, 127, velocity));
        say("ok");
    } else if (verb == "quit") {
        juce::MessageManager::getInstance()->stopDispatchLoop();
    } else {
        say("error unknown command");
    }
}

} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    bool standalone = false;
    juce::String stateFile;
    for (int i = 1; i < argc; ++i) {
        const juce::String a(argv[i]);
        if (a == "--standalone") standalone = true;
        else if (a == "--state" && i + 1 < argc) stateFile = argv[++i];
    }

    dazive::Processor processor;
    processor.prepareToPlay(sampleRate, blockSize);
    if (stateFile.isNotEmpty()) {
        juce::MemoryBlock blob;
        if (!juce::File(stateFile).loadFileAsData(blob)) {
            std::cerr << "cannot read " << stateFile << "\n";
            return 1;
        }
        processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    }

    auto session = std::make_unique<dazive::PageSession>(processor, !standalone);
    if (!session->start()) {
        std::cerr << "the page link could not listen\n";
        return 1;
    }
    RealTimeAudio audio(processor);
    audio.startThread(juce::Thread::Priority::high);
    auto ticker = std::make_unique<Ticker>(*session);
    say("url " + session->rootUrl());

    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line))
            juce::MessageManager::callAsync([&, line] { command(line, processor, *session, audio); });
        juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });
    reader.detach(); // blocked in a read until input ends; the process ends with it

    juce::MessageManager::getInstance()->runDispatchLoop();
    ticker.reset();
    audio.stopThread(2000);
    session.reset();
    return 0;
}
