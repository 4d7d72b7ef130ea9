// dazive-vst3host BUNDLE SECONDS [OPENINGS]
//
// A small VST3 host for the window tests: loads the bundle through JUCE's VST3 hosting at
// 48 kHz in blocks of 256 and plays a stroke every quarter second at about real time. Meanwhile it
// opens the plug-in's editor in a window sized to it for SECONDS seconds and closes it again
// (deleting the editor), OPENINGS times (1 unless given); SIGINT cuts this short. Then it releases
// and deletes the plug-in and exits 0. Prints "editor WxH" at each opening and "closed" at the
// end; any failure goes to standard error with exit status 1.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {
constexpr double sampleRate = 48000.0;
constexpr int blockSamples = 256;

/** Runs the plug-in's processBlock on its own thread, paced to the wall clock like an audio
    device would: one block of `blockSamples` every 5.3 ms at 48 kHz. Plays note on / note off
    pairs on MIDI channel 1, one every `strokeSamples`, cycling through `notes`. */
class Player : public juce::Thread {
public:
    explicit Player(juce::AudioPluginInstance& pluginToPlay)
        : juce::Thread("dazive-vst3host audio"),
          plugin(pluginToPlay)
    {}

    ~Player() override { stopThread(2000); }

    void run() override
    {
        const int channels = juce::jmax(1, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, blockSamples);
        juce::MidiBuffer midi;
        const double blockMs = 1000.0 * blockSamples / sampleRate;
        double nextMs = juce::Time::getMillisecondCounterHiRes();
        juce::int64 position = 0;

        while (!threadShouldExit()) {
            buffer.clear();
            midi.clear();
            addStrokes(midi, position);
            {
                const juce::ScopedLock lock(plugin.getCallbackLock());
                if (!plugin.isSuspended()) plugin.processBlock(buffer, midi);
            }
            position += blockSamples;

            nextMs += blockMs;
            const double aheadMs = nextMs - juce::Time::getMillisecondCounterHiRes();
            if (aheadMs > 1.0) wait(static_cast<int>(aheadMs));
            else if (aheadMs < -100.0)
                nextMs = juce::Time::getMillisecondCounterHiRes(); // fell far behind: no catching up in a burst
        }
    }

private:
    static constexpr juce::int64 strokeSamples = 12000;
    // alt, fwd, back and tap in the plug-in's note map
    static constexpr int notes[] = {60, 62, 64, 69};

    void addStrokes(juce::MidiBuffer& midi, juce::int64 blockStart) const
    {
        for (juce::int64 t = blockStart; t < blockStart + blockSamples; ++t) {
            const auto offset = static_cast<int>(t - blockStart);
            const auto stroke = t / strokeSamples;
            const int note = notes[stroke % static_cast<juce::int64>(std::size(notes))];
            if (t % strokeSamples == 0) midi.addEvent(juce::MidiMessage::noteOn(1, note, 0.9f), offset);
            else if (t % strokeSamples == strokeSamples / 2) midi.addEvent(juce::MidiMessage::noteOff(1, note), offset);
        }
    }

    juce::AudioPluginInstance& plugin;
};

/** The window around the plug-in's editor. It does not own the editor: the host deletes the
    editor itself, before the plug-in, as a DAW does. */
class HostWindow : public juce::DocumentWindow {
public:
    HostWindow(const juce::String& title, juce::AudioProcessorEditor& editor, std::function<void()> onClose)
        : juce::DocumentWindow(title, juce::Colours::black, juce::DocumentWindow::closeButton),
          closed(std::move(onClose))
    {
        setUsingNativeTitleBar(true);
        setContentNonOwned(&editor, true);
        setResizable(editor.isResizable(), false);
        setTopLeftPosition(0, 0);
        setVisible(true);
    }

    void closeButtonPressed() override { closed(); }

private:
    std::function<void()> closed;
};
} // namespace

class HostApplication : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override { return "dazive-vst3host"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    /** Runs the whole session here, in slices of the message loop: the editor is created and
        deleted between slices, never from inside a message. JUCE 7's VST3 hosting deletes its run
        loop with the last plug-in window while the loop may still hold that run loop's callbacks
        for descriptors that became ready in the same pass, so deleting the editor from a message
        crashes now and then. */
    void initialise(const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        if (args.size() != 2 && args.size() != 3) return fail("usage: dazive-vst3host BUNDLE SECONDS [OPENINGS]");
        const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile(args[0]);
        const double seconds = args[1].getDoubleValue();
        const int openings = args.size() == 3 ? args[2].getIntValue() : 1;
        if (!bundle.exists()) return fail("no such bundle: " + bundle.getFullPathName());
        if (!(seconds > 0.0)) return fail("SECONDS must be a positive number, not \"" + args[1] + "\"");
        if (openings < 1) return fail("OPENINGS must be a positive whole number, not \"" + args[2] + "\"");

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, bundle.getFullPathName());
        if (types.isEmpty()) return fail("no VST3 plug-in in " + bundle.getFullPathName());

        juce::String error;
        plugin = format.createInstanceFromDescription(*types[0], sampleRate, blockSamples, error);
        if (plugin == nullptr) return fail("cannot load " + types[0]->name + ": " + error);
        plugin->setNonRealtime(false);
        plugin->prepareToPlay(sampleRate, blockSamples);
        player = std::make_unique<Player>(*plugin);
        player->startThread(juce::Thread::Priority::high);

        // The plug-in plays on between openings, as in a DAW whose user closes and reopens it.
        for (int opening = 0; opening < openings && !closeRequested; ++opening) {
            editor.reset(plugin->createEditorIfNeeded());
            if (editor == nullptr) return fail(types[0]->name + " has no editor");
            window = std::make_unique<HostWindow>(types[0]->name, *editor, [this] { closeRequested = true; });
            std::printf("editor %dx%d\n", editor->getWidth(), editor->getHeight());
            std::fflush(stdout);

            const auto endMs = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
            while (!closeRequested && juce::Time::getMillisecondCounterHiRes() < endMs)
                if (!juce::MessageManager::getInstance()->runDispatchLoopUntil(50))
                    closeRequested = true; // quit() was called: SIGINT

            closeEditor();
        }
        close();
        std::printf("closed\n");
        std::fflush(stdout);
        quit();
    }

    void shutdown() override { close(); }

    void systemRequestedQuit() override { closeRequested = true; }

private:
    void closeEditor()
    {
        if (window != nullptr) window->clearContentComponent();
        editor.reset();
        window.reset();
    }

    /** Tears down in a DAW's order: audio stops, the editor goes with its window, then the
        plug-in. */
    void close()
    {
        player.reset();
        closeEditor();
        if (plugin != nullptr) plugin->releaseResources();
        plugin.reset();
    }

    void fail(const juce::String& message)
    {
        std::fprintf(stderr, "dazive-vst3host: %s\n", message.toRawUTF8());
        close();
        setApplicationReturnValue(1);
        quit();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<HostWindow> window;
    std::unique_ptr<Player> player;
    bool closeRequested = false;
};

START_JUCE_APPLICATION(HostApplication)
