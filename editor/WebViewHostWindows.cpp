// The editor's page on Windows: no web view can be had there, so the component says where the
// page is and opens the page link's address (it holds the token) in the user's default browser,
// only when the user asks. The page then talks to the processor over the same link as anywhere.
#include "WebViewHost.h"

namespace dazive {

WebViewHost::WebViewHost()
{
    setOpaque(true);
    openInBrowser.onClick = [this] {
        if (root.isNotEmpty()) juce::URL(root).launchInDefaultBrowser();
    };
    openInBrowser.setEnabled(false);
    addAndMakeVisible(openInBrowser);
}

WebViewHost::~WebViewHost() = default;

void WebViewHost::setLinkRoot(const juce::String& rootUrl)
{
    root = rootUrl;
    openInBrowser.setEnabled(root.isNotEmpty());
}

juce::String WebViewHost::helperPath()
{
    return {};
}

void WebViewHost::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(21, 17, 12));
    g.setColour(juce::Colour(236, 228, 214));
    g.setFont(18.0f);
    auto text = getLocalBounds().withSizeKeepingCentre(juce::jmin(getWidth(), 640), 60).translated(0, -40);
    g.drawFittedText("The instrument's page opens in your web browser.", text, juce::Justification::centred, 2);
}

void WebViewHost::resized()
{
    openInBrowser.setBounds(getLocalBounds().withSizeKeepingCentre(180, 36).translated(0, 20));
}

void WebViewHost::timerCallback() {}

} // namespace dazive
