/*
 * Works out which resource a requested path names and assembles the page text to serve. buildPage
 * splices in the block from pageInjection, which passes the saved JSON through scriptSafeJson
 * first. The functions keep no state between calls, so they can be called in any order.
 */
#include "PageResources.h"

#include <sstream>

namespace dazive {

PageResource pageResourceFor(std::string_view path)
{
    // Cut before the slash search, or a "/" inside the query would count: "a/bridge.js?u=/x" gives
    // "bridge.js", not "x".
    path = path.substr(0, path.find('?'));
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    if (path.empty() || path == "index.html") return PageResource::page;
    if (path == "bridge.js") return PageResource::bridge;
    return PageResource::none;
}

std::string scriptSafeJson(std::string_view json)
{
    std::string out;
    out.reserve(json.size() + json.size() / 16);
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '\xe2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
            out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            // U+2028 and U+2029 take three bytes in UTF-8; the loop's own step passes the third.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string pageInjection(const PageInjection& injection)
{
    std::ostringstream sr; // the standard stream format: 48000 Hz reads 48000
    sr << injection.sampleRate;
    std::string text = injection.linkScript;
    text += "<script>window.__DAZIVE__ = { sr: ";
    text += sr.str();
    text += ", userKey: \"";
    text += injection.userKey;
    text += "\", saved: ";
    text += scriptSafeJson(injection.savedJson);
    // The record's script comes first because classic scripts run in document order, so bridge.js
    // finds it already set.
    text += " };</script><script src=\"bridge.js\"></script>";
    return text;
}

std::string buildPage(std::string_view pageHtml, const PageInjection& injection)
{
    const std::string inject = pageInjection(injection);
    std::string page;
    page.reserve(pageHtml.size() + inject.size());
    constexpr std::string_view head = "<head>";
    if (const auto at = pageHtml.find(head); at != std::string_view::npos) {
        page.append(pageHtml.substr(0, at + head.size()));
        page += inject;
        page.append(pageHtml.substr(at + head.size()));
    } else {
        page += inject;
        page.append(pageHtml);
    }
    return page;
}

} // namespace dazive
