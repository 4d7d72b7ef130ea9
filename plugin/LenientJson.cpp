/*
 * Tests a JSON value's type before converting it, so unparsable text yields 0 while non-scalars
 * yield the fallback.
 */
#include "LenientJson.h"

namespace dazive {

double readNumber(const juce::var& value, double fallback)
{
    if (value.isBool()) return static_cast<bool>(value) ? 1.0 : 0.0;
    if (value.isInt() || value.isInt64() || value.isDouble()) return static_cast<double>(value);
    if (value.isString()) return value.toString().getDoubleValue();
    return fallback;
}

} // namespace dazive
