#pragma once
// Reading numbers from JSON written by the page or stored by a host, where a value may arrive as a
// number, a boolean or a numeric string.
#include <juce_core/juce_core.h>

namespace dazive {

/**
 * A JSON value read as a number: an integer, a double or a boolean by its value (true 1, false 0),
 * a string by the decimal number it begins with (0 when it begins with none), anything else
 * (void, null, object, array) gives `fallback`.
 */
double readNumber(const juce::var& value, double fallback);

} // namespace dazive
