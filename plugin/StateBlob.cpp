#include "StateBlob.h"

#include <string_view>

namespace dazive {

namespace {
// The blob's first bytes: version 1 of the stored state. Sessions saved by every release start with
// them, so the text stays exactly "OV1" whatever the code is called.
constexpr const char* magic = "OV1";
} // namespace

void writeStateBlob(juce::MemoryBlock& destination, const SessionState& state)
{
    destination.reset();
    juce::MemoryOutputStream out(destination, false);
    out.writeString(magic);
    out.writeString(state.settingsJson);
    out.writeByte(state.hasPageSnapshot ? 1 : 0);
}

std::optional<SessionState> readStateBlob(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0) return std::nullopt;

    juce::MemoryInputStream in(data, static_cast<size_t>(sizeInBytes), false);
    if (in.readString() != magic) return std::nullopt;

    // The settings text as bytes first: JUCE must count them all as the text. It decodes malformed
    // UTF-8 its own way (a bad sequence can end the text, an overlong one counts short), and the
    // next save would then write a text without its terminator and lose the snapshot flag.
    juce::MemoryOutputStream text;
    for (char c = 0; !in.isExhausted() && (c = in.readByte()) != 0;) text.writeByte(c);
    const std::string_view raw(static_cast<const char*>(text.getData()), text.getDataSize());
    auto settings = juce::String::fromUTF8(raw.data(), static_cast<int>(raw.size()));
    if (static_cast<size_t>(settings.getNumBytesAsUTF8()) != raw.size()) return std::nullopt;

    SessionState state;
    state.settingsJson = std::move(settings);
    state.hasPageSnapshot = !in.isExhausted() && in.readByte() != 0;
    return state;
}

} // namespace dazive
