#pragma once
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <string>
#if JUCE_LINUX
#include <sys/types.h>
#endif

namespace dazive {

/** The editor's web view: runs the dazive-webview helper program and embeds its window over
    XEmbed, filling this component. The helper starts once the component is showing (never from
    the constructor: hosts build editors without a display to describe them) and ends with the
    component. When it cannot start, or sends no window id in time, the component says so and
    offers to open the page link in the system browser.

    On Windows there is no helper (no web view can be had there): the component always shows that
    offer, and the page runs in the user's browser over the same link. */
class WebViewHost : public juce::Component, private juce::Timer {
public:
    WebViewHost();
    /** Removes the embedded window, then ends the helper: end of input, SIGTERM, SIGKILL. */
    ~WebViewHost() override;

    /** The page link's root (it holds the token); call before showing. The helper reads it on its
        standard input, never on its command line. */
    void setLinkRoot(const juce::String& rootUrl);

    void paint(juce::Graphics&) override;
    void resized() override;

    /** The helper program: $DAZIVE_WEBVIEW, else dazive-webview beside the binary that holds this
        code (the plug-in's shared object, or the program itself). */
    static juce::String helperPath();

    bool isEmbedded() const { return embedded != nullptr; }
    bool hasFailed() const { return phase == Phase::failed; }

private:
    enum class Phase { idle, waitingForId, embedded, failed };

    void timerCallback() override;
#if JUCE_LINUX
    void startHelper();
    void readWindowId();
    void embed(unsigned long windowId);
    void fail(const juce::String& why);
    void takeDownEmbedding();
    juce::Rectangle<int> embedBounds() const; // never empty: X has no windows of size 0
    bool helperExited();
    void stopHelper();
#endif

    juce::String root;
#if JUCE_LINUX
    Phase phase = Phase::idle;
    pid_t helperPid = -1;
    int helperInput = -1;  // our end of the helper's standard input
    int helperOutput = -1; // our end of its standard output: the window id line
    std::string idText;
    juce::uint32 idDeadlineMs = 0;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    unsigned long watchedWindow = 0; // the helper's window, while its X errors are ours to drop
    bool pageViewEnded = false;      // failed after the page had been embedded
#else
    Phase phase = Phase::failed;
    std::unique_ptr<juce::Component> embedded; // never set: nothing is embedded
#endif
    juce::TextButton openInBrowser{"Open in browser"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WebViewHost)
};

} // namespace dazive
