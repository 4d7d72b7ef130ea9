// What the editor serves: the resource rules, the injected record and the shim, and the safety of a
// snapshot written into an inline script.
#include "../plugin/PluginTestSupport.h"
#include "JsonText.h"
#include "PageResources.h"
#include "PageSession.h"

#include <gtest/gtest.h>

namespace {

using dazive::PageResource;
using Probe = dazive::ProcessorProbe;

// A requested path and the resource it must select.
struct PathCase {
    const char* path;
    PageResource expected;
};

class ResourceRule : public testing::TestWithParam<PathCase> {};

// The path is printed on failure, because these cases carry no names of their own.
TEST_P(ResourceRule, LastSegmentBeforeTheQueryPicksTheResource)
{
    EXPECT_EQ(dazive::pageResourceFor(GetParam().path), GetParam().expected) << GetParam().path;
}

// The query is cut off before the last slash is looked for: "index.html?x=1/bridge.js" would
// otherwise select the bridge. A path ending in a slash has an empty last segment and gives the
// page, even "bridge.js/". Case counts, and folders are ignored, so "../etc/passwd" is just the
// unknown name "passwd".
INSTANTIATE_TEST_SUITE_P(
    Paths, ResourceRule,
    testing::Values(PathCase{"", PageResource::page}, PathCase{"/", PageResource::page},
                    PathCase{"index.html", PageResource::page},
                    PathCase{"index.html?x=1/bridge.js", PageResource::page}, PathCase{"?a=b", PageResource::page},
                    PathCase{"any/folder/index.html", PageResource::page}, PathCase{"bridge.js", PageResource::bridge},
                    PathCase{"a/b/bridge.js?v=2", PageResource::bridge}, PathCase{"bridge.js/", PageResource::page},
                    PathCase{"Bridge.js", PageResource::none}, PathCase{"index.htm", PageResource::none},
                    PathCase{"styles.css", PageResource::none}, PathCase{"../etc/passwd", PageResource::none},
                    PathCase{"favicon.ico", PageResource::none}));

// Compares the injected text character for character, including the order of record and bridge.
TEST(PageInjection, GoesBehindTheFirstHeadOrInFrontOfAPageWithout)
{
    dazive::PageInjection in;
    in.sampleRate = 44100;
    in.userKey = "shaker.user";
    const std::string expected =
        R"(<script>window.__DAZIVE__ = { sr: 44100, userKey: "shaker.user", saved: null };</script>)"
        R"(<script src="bridge.js"></script>)";
    EXPECT_EQ(dazive::pageInjection(in), expected);
    // The sample page has two `<head>` tags, and the text may go behind the first one only.
    EXPECT_EQ(dazive::buildPage("<html><head><title>x</title><head></html>", in),
              "<html><head>" + expected + "<title>x</title><head></html>");
    EXPECT_EQ(dazive::buildPage("<p>no head</p>", in), expected + "<p>no head</p>");

    // A whole rate is written without decimals, while 88200.5 keeps its fraction.
    in.sampleRate = 48000;
    EXPECT_NE(dazive::pageInjection(in).find("sr: 48000,"), std::string::npos);
    in.sampleRate = 88200.5;
    EXPECT_NE(dazive::pageInjection(in).find("sr: 88200.5,"), std::string::npos);
}

struct SnapshotText {
    const char* name;
    const char* json; // a snapshot holding text that must not change the markup
};

class ScriptSafeSnapshot : public testing::TestWithParam<SnapshotText> {};

// Checks two things at once: the characters that could end or alter a script are gone, and the
// JSON still means the same.
TEST_P(ScriptSafeSnapshot, HasNoMarkupAndReadsBackTheSameValue)
{
    const std::string safe = dazive::scriptSafeJson(GetParam().json);
    EXPECT_EQ(safe.find('<'), std::string::npos);
    // The UTF-8 bytes of U+2028 and, below, U+2029: valid inside JSON strings, but line ends to
    // older JavaScript engines.
    EXPECT_EQ(safe.find("\xe2\x80\xa8"), std::string::npos);
    EXPECT_EQ(safe.find("\xe2\x80\xa9"), std::string::npos);
    const auto original = juce::JSON::parse(juce::String::fromUTF8(GetParam().json));
    const auto back = juce::JSON::parse(juce::String::fromUTF8(safe.c_str()));
    // Both sides are parsed and printed again before comparing, so a character and its escape
    // count as equal.
    EXPECT_TRUE(juce::JSON::toString(original, true) == juce::JSON::toString(back, true)) << safe;
}

// The text with the line separators is split into several literals because a hex escape takes
// every hex digit that follows: "\xa8b" would be read as a single escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, ScriptSafeSnapshot,
    testing::Values(SnapshotText{"closingScript", R"({"name":"</script><script>alert(1)</script>"})"},
                    SnapshotText{"openComment", R"({"name":"<!--<script>","user":"[{\"name\":\"<!--<script>\"}]"})"},
                    SnapshotText{"lineSeparators", "{\"name\":\"a\xe2\x80\xa8"
                                                   "b\xe2\x80\xa9"
                                                   "c\"}"},
                    SnapshotText{"keysToo", R"({"</script>":1,"x":["<",">","<<"]})"},
                    SnapshotText{"plain", R"({"cfg":{"shape":"egg"},"params":{"room":0.18}})"}),
    [](const auto& test) { return std::string(test.param.name); });

// A page session on a processor that is never prepared. `proc` comes first because `session` is
// constructed from it.
struct SessionFixture {
    dazive::Processor proc;
    dazive::PageSession session{proc, true};

    std::string page()
    {
        // Asks with a query, as a reloading page might, so each test using this also passes
        // through the path rule.
        auto served = session.resource("index.html?reload=1");
        EXPECT_TRUE(served.has_value());
        EXPECT_EQ(served->mimeType, "text/html");
        return served ? served->body : std::string();
    }

    /** The text between "saved: " and " };</script>" of the served page. */
    std::string saved()
    {
        const auto text = page();
        const auto from = text.find("saved: ");
        const auto to = text.find(" };</script>", from);
        EXPECT_NE(from, std::string::npos);
        // 7 is the length of "saved: ", skipped at the start and taken off the length.
        return text.substr(from + 7, to - from - 7);
    }
};

TEST(PageSessionResources, ServesThePageWithShimRecordAndBridgeAndNothingElse)
{
    SessionFixture f;
    const auto page = f.page();
    const auto head = page.find("<head>");
    ASSERT_NE(head, std::string::npos);
    // the shim first, then the record, then the bridge, all ahead of the page's own scripts
    const auto shim = page.find("<script>", head);
    // 6 is the length of "<head>": the shim has to follow the tag directly.
    EXPECT_EQ(shim, head + 6);
    EXPECT_NE(
        page.find(
            ", true, 1);</script><script>window.__DAZIVE__ = { sr: 48000, userKey: \"shaker.user\", saved: null };"
            "</script><script src=\"bridge.js\"></script>"),
        std::string::npos);
    EXPECT_NE(page.find("window.__JUCE__ = {"), std::string::npos);
    EXPECT_NE(page.find("id=\"engine-src\""), std::string::npos);

    const auto bridge = f.session.resource("js/bridge.js");
    // Fatal, because the next lines read the resource.
    ASSERT_TRUE(bridge.has_value());
    EXPECT_EQ(bridge->mimeType, "text/javascript");
    EXPECT_EQ(bridge->body, std::string(dazive::pageAssets().bridge));
    // The shim is part of the page itself and has no address of its own.
    EXPECT_FALSE(f.session.resource("link_shim.js").has_value());
    EXPECT_FALSE(f.session.resource("index.html.bak").has_value());

    // A second session on the same processor with the flag turned off: the same argument in the
    // shim's call changes from true to false.
    dazive::PageSession standalone{f.proc, false};
    EXPECT_NE(standalone.resource("")->body.find(", false, 1);</script><script>window.__DAZIVE__"), std::string::npos);
}

// The record's `saved` field depends on the snapshot flag as well as on the text, so both are set
// in each step.
TEST(PageSessionResources, InjectsTheSnapshotOnlyWhenThereIsOneAndAlwaysAsScriptSafeJson)
{
    SessionFixture f;
    Probe::setSettingsText(f.proc, R"({"name":"</script>"})", false);
    EXPECT_EQ(f.saved(), "null"); // no page snapshot yet: the page starts from its defaults

    Probe::setSettingsText(f.proc, R"({"name":"</script>"})", true);
    // The text is parsed and printed anew, which the added space after the colon shows, and `<`
    // comes out as an escape.
    EXPECT_EQ(f.saved(), R"({"name": "\u003c/script>"})");

    Probe::setSettingsText(f.proc, R"({"name":"<!--<script>","user":"[{\"name\":\"<!--<script>\"}]"})", true);
    EXPECT_EQ(f.saved().find('<'), std::string::npos);

    // A loaded state can hold any text; the page gets JSON either way, never script.
    Probe::setSettingsText(f.proc, "1; alert(document.cookie)", true);
    // This text is not JSON, so it is replaced by null instead of being copied into the page.
    EXPECT_EQ(f.saved(), "null");
    // Well-formed JSON, but nested 10000 deep: the depth alone makes it null.
    Probe::setSettingsText(f.proc, std::string(10000, '[') + std::string(10000, ']'), true);
    EXPECT_EQ(f.saved(), "null");
}

// Covers the number and string writers first, then the depth check that runs ahead of JUCE's
// recursive parser.
TEST(JsonText, NumbersReadBackExactlyAndStringsAreEscaped)
{
    std::string out;
    dazive::appendJsonNumber(out, 0.1);
    out += ' ';
    // A float is written with the digits a float needs: widened to double first, it would read
    // 0.10000000149011612.
    dazive::appendJsonNumber(out, 0.1f);
    out += ' ';
    dazive::appendJsonNumber(out, std::nan(""));
    out += ' ';
    // Overflows to minus infinity. JSON has no text for that or for NaN, so both are written as 0.
    dazive::appendJsonNumber(out, -1e300 * 1e300);
    out += ' ';
    dazive::appendJsonNumber(out, 48000.0);
    out += ' ';
    // `<` stays as it is here: replacing it is left to `scriptSafeJson`.
    dazive::appendJsonString(out, "a\"b\\c\n\x01<");
    EXPECT_EQ(out, R"(0.1 0.1 0 0 48000 "a\"b\\c\u000a\u0001<")");

    // The object and the two arrays make exactly 3 levels, and the brackets inside the string do
    // not count.
    EXPECT_TRUE(dazive::jsonDepthWithin(R"({"a":[[1]],"s":"[[[[[["})", 3));
    EXPECT_FALSE(dazive::jsonDepthWithin("[[[[1]]]]", 3));
    EXPECT_TRUE(dazive::parseJsonText(std::string(100, '[')).isVoid());
    // JUCE also reads single-quoted strings: a '"' inside one once hid a nesting that overflowed the stack.
    EXPECT_FALSE(dazive::jsonDepthWithin(R"(['"',[[[[1]]]]])", 3));
    // Each quote ends only at its own kind, so all these brackets lie inside strings and the depth
    // is 1.
    EXPECT_TRUE(dazive::jsonDepthWithin(R"(['[[[[',"]]]]'"])", 3));
    // About a million open brackets behind a single-quoted `"`: the result must be void, reached
    // without descending into them.
    EXPECT_TRUE(dazive::parseJsonText(R"(['"',)" + std::string(1 << 20, '[')).isVoid());
    EXPECT_TRUE(dazive::parseJsonText("{\"event\":").isVoid());
    EXPECT_EQ(dazive::parseJsonText(R"({"event":"toPlugin"})")["event"].toString(), "toPlugin");
}

} // namespace
