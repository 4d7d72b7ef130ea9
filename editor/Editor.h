#pragma once
// The plug-in's window: the instrument page in a web view that fills it. The page reaches the
// processor through this editor's page session (link, protocol, batches); the web view itself is a
// helper program embedded into the window (WebViewHost).
#include "PageSession.h"
#include "Processor.h"
#include "WebViewHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace dazive {

class Editor : public juce::AudioProcessorEditor, private juce::Timer {
public:
    static constexpr int tickMs = 33;

    explicit Editor(Processor& owner);
    ~Editor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;

    PageSession session;
    WebViewHost browser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Editor)
};

} // namespace dazive
