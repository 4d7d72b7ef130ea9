// The state a host hands back: any bytes into setStateInformation, then a short render and a save.
// The saved blob must read back as the settings the processor now holds.
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

using namespace fuzzsupport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& proc = processor();
    reset(proc);
    proc.setStateInformation(data, static_cast<int>(size));
    dropCalibration(proc);
    renderChecked(proc);
    proc.inspectEngine([](const dazive::ShakerEngine& e) { requireFinitePositions(e); });

    juce::MemoryBlock saved;
    proc.getStateInformation(saved);
    const auto state = dazive::readStateBlob(saved.getData(), static_cast<int>(saved.getSize()));
    require(state.has_value(), "a saved state reads back");
    require(state->settingsJson == proc.settingsText(), "a saved state carries the settings text unchanged");
    require(state->hasPageSnapshot == proc.hasPageSnapshot(), "a saved state carries the snapshot flag");
    return 0;
}
