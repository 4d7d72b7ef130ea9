#include "Editor.h"

namespace dazive {

Editor::Editor(Processor& owner)
    : juce::AudioProcessorEditor(owner),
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

Editor::~Editor()
{
    stopTimer();
    removeChildComponent(&browser);
    // members end in reverse order: the web view first, then the page session with its link
}

void Editor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(21, 17, 12));
}

void Editor::resized()
{
    browser.setBounds(0, 0, getWidth(), getHeight());
}

void Editor::timerCallback()
{
    session.tick(browser.isVisible());
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new Editor(*this);
}

} // namespace dazive
