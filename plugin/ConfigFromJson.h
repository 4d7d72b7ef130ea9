#pragma once
// The engine configuration read from the JSON object that the page sends and the session stores.
#include "ShakerConfig.h"

#include <juce_core/juce_core.h>

namespace dazive {

/**
 * Reads "shape", "shell", "size", "fills" and "maxParticles" from a JSON object, starting from the
 * default configuration. Strings only for the keys, lenient numbers for the rest; a "fills" property
 * replaces the default list (an empty one when it is not an array). Anything that is not an object
 * gives the default configuration.
 */
ShakerConfig configFromJson(const juce::var& value);

} // namespace dazive
