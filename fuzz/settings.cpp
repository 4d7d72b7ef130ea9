// The settings text a state or the page carries: any bytes parsed as the processor parses them,
// read by configFromJson into an engine of its own, and applied to the real processor the way a
// state load applies them (under engineLock). A few physics steps follow; every bead must stay a
// finite position.
#include "ConfigFromJson.h"
#include "FuzzSupport.h"
#include "JsonText.h"

#include <cstddef>
#include <cstdint>

using namespace fuzzsupport;

namespace {
constexpr int physicsSteps = 2;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& proc = processor();
    reset(proc);
    // Parsed as the processor parses a state's settings text.
    const auto settings = dazive::parseJsonText(std::string_view(reinterpret_cast<const char*>(data), size));

    static dazive::ShakerEngine engine(48000);
    engine.configure(dazive::configFromJson(settings));
    for (int i = 0; i < physicsSteps; ++i) engine.step();
    requireFinitePositions(engine);

    {
        using Probe = dazive::ProcessorProbe;
        const juce::SpinLock::ScopedLockType lock(Probe::engineLock(proc));
        Probe::applySettings(proc, settings);
        for (int i = 0; i < physicsSteps; ++i) Probe::engine(proc).step();
        requireFinitePositions(Probe::engine(proc));
    }
    require(!std::isnan(proc.roomLength()), "the room length is a number");
    renderChecked(proc);
    return 0;
}
