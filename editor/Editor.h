#pragma once
// The plug-in's window: the instrument page in a web view that fills it. The page reaches the
// processor through this editor's page session (link, protocol, batches); the web view itself is a
// helper program embedded into the window (WebViewHost).
#include "PageSession.h"
#include "WebViewHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace dazive {

template <typename Glue>
class Editor : public juce::AudioProcessorEditor, private juce::Timer {
public:
    static constexpr int tickMs = 33;

    explicit Editor(Processor<Glue>& owner)
        : juce::AudioProcessorEditor(owner),
          processor(owner),
          session(owner, owner.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
    {
        // The link is a thread and a loopback socket; the web view's process starts only once the
        // window shows (hosts also build editors without a display, to describe them).
        session.start();
        addAndMakeVisible(browser);
        browser.setLinkRoot(session.rootUrl());
        setResizable(true, true);
        setResizeLimits(900, 600, 3000, 2000);
        setSize(1400, 900);
        startTimer(tickMs);
    }

    ~Editor() override
    {
        stopTimer();
        removeChildComponent(&browser);
        // members end in reverse order: the web view first, then the page session with its link
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(21, 17, 12)); }

    void resized() override { browser.setBounds(0, 0, getWidth(), getHeight()); }

    Processor<Glue>& processor;
    PageSession<Glue> session;
    WebViewHost browser;

private:
    void timerCallback() override { session.tick(browser.isVisible()); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Editor)
};

template <typename Glue>
juce::AudioProcessorEditor* Processor<Glue>::createEditor()
{
    return new Editor<Glue>(*this);
}

} // namespace dazive
