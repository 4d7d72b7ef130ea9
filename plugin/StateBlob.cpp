#include "StateBlob.h"

namespace ov {

namespace {
constexpr const char* magic = "OV1";
}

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
    if (data == nullptr || sizeInBytes <= 0)
        return std::nullopt;

    juce::MemoryInputStream in(data, static_cast<size_t>(sizeInBytes), false);
    if (in.readString() != magic)
        return std::nullopt;

    SessionState state;
    state.settingsJson = in.readString();
    state.hasPageSnapshot = !in.isExhausted() && in.readByte() != 0;
    return state;
}

} // namespace ov
