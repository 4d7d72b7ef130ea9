/*
 * Writes JSON piecewise onto a caller's string, and reads it back only after a scan has bounded
 * its nesting.
 */
#include "JsonText.h"

#include <charconv>
#include <cmath>

namespace dazive {

namespace {
template <typename T>
void appendChars(std::string& out, T value)
{
    // The longest shortest-form double takes 24 characters and a long long 20, so to_chars cannot
    // run out of room.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}
} // namespace

void appendJsonNumber(std::string& out, double value)
{
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(value)) value = 0;
    appendChars(out, value);
}

void appendJsonNumber(std::string& out, float value)
{
    if (!std::isfinite(value)) value = 0;
    appendChars(out, value);
}

void appendJsonNumber(std::string& out, long long value)
{
    appendChars(out, value);
}

void appendJsonString(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

bool jsonDepthWithin(std::string_view text, int maxDepth)
{
    int depth = 0;
    char quote = 0; // the quote of the string being skipped, 0 outside strings
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            // Skips the escaped character, so \" does not end the string.
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            // JUCE's parser reads single-quoted strings too: a '"' inside one opens no string
            quote = c;
        } else if (c == '[' || c == '{') {
            // With maxDepth 1, [[1]] fails at its second bracket.
            if (++depth > maxDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

juce::var parseJsonText(std::string_view text, int maxDepth)
{
    // Must come first: JUCE's parser recurses per level, so deep nesting could exhaust the stack.
    if (!jsonDepthWithin(text, maxDepth)) return {};
    juce::var result;
    if (juce::JSON::parse(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), result).failed())
        return {};
    return result;
}

} // namespace dazive
