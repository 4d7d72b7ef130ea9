#pragma once
// What the editor serves to its web view: the rules that map a requested path to the page or the
// bridge, and the page text with the record the bridge reads injected behind its <head>.
#include <string>
#include <string_view>

namespace dazive {

enum class PageResource { page, bridge, none };

/**
 * The resource for a requested path: the query is cut off at the first "?", then only the last
 * path segment counts. Empty or "index.html" is the page, "bridge.js" the bridge, anything else
 * nothing.
 */
PageResource pageResourceFor(std::string_view path);

/**
 * A JSON text made safe to stand inside an inline script: every "<" becomes \u003c and the line
 * separators U+2028 and U+2029 become \u2028 and \u2029. Inside JSON strings these are the same
 * characters, and JSON has "<" nowhere else, so the script reads the same values while no text of
 * the snapshot can close the script or open a comment that would swallow what follows.
 */
std::string scriptSafeJson(std::string_view json);

/** What goes into one served page. */
struct PageInjection {
    std::string linkScript; // the window.__JUCE__ shim, a complete script element; may be empty
    double sampleRate = 0;
    std::string userKey;
    std::string savedJson = "null"; // a JSON text; made script-safe here
};

/** The injection's text: the link script, the window.__DAZIVE__ record and the bridge's script tag. */
std::string pageInjection(const PageInjection& injection);

/**
 * The page with `pageInjection` directly behind its first "<head>", or in front of the whole page
 * when it has none.
 */
std::string buildPage(std::string_view pageHtml, const PageInjection& injection);

} // namespace dazive
