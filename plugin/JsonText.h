#pragma once
// Small pieces of JSON text for the page link: numbers and strings appended to a text without
// building JUCE values, and a parse that refuses nesting deep enough to exhaust the stack.
#include <juce_core/juce_core.h>

#include <string>
#include <string_view>
#include <vector>

namespace dazive {

/** Shortest text that reads back as the same double; not-finite values are written as 0. */
void appendJsonNumber(std::string& out, double value);
/** Shortest text that reads back as the same float (a frame's single-precision positions). */
void appendJsonNumber(std::string& out, float value);
void appendJsonNumber(std::string& out, long long value);
inline void appendJsonNumber(std::string& out, int value)
{
    appendJsonNumber(out, static_cast<long long>(value));
}

/** A JSON array of numbers. */
template <typename Number>
void appendNumberList(std::string& out, const std::vector<Number>& values)
{
    out += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        appendJsonNumber(out, values[i]);
    }
    out += ']';
}

/** A JSON string literal; control characters, quotes and backslashes escaped. */
void appendJsonString(std::string& out, std::string_view text);

/**
 * True when arrays and objects in `text` nest no deeper than `maxDepth`. Strings, in double or
 * single quotes as JUCE's parser reads them, are skipped.
 */
bool jsonDepthWithin(std::string_view text, int maxDepth);

/** Parses `text`, or gives a void value when it is no JSON or nests deeper than `maxDepth`. */
juce::var parseJsonText(std::string_view text, int maxDepth = 64);

} // namespace dazive
