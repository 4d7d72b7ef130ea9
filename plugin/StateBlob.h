#pragma once
// The bytes a host stores for a plug-in instance: "OV1", the settings text, the snapshot flag.
#include <juce_core/juce_core.h>

#include <optional>

namespace dazive {

/** What a state blob carries. */
struct SessionState {
    juce::String settingsJson;
    bool hasPageSnapshot = false;
};

/**
 * Writes the blob: the magic "OV1" and the settings text, each as UTF-8 followed by a zero byte,
 * then one byte 1 or 0 for the snapshot flag. Replaces the block's content.
 */
void writeStateBlob(juce::MemoryBlock& destination, const SessionState& state);

/**
 * Reads a blob. Nothing when the data do not begin with the magic or the settings text is not
 * UTF-8. A blob that ends early gives an empty settings text and a flag of 0 for what is missing.
 */
std::optional<SessionState> readStateBlob(const void* data, int sizeInBytes);

} // namespace dazive
