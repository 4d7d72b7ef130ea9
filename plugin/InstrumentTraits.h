#pragma once
// The glue that binds the generic processor to the Dazive engine.
#include "ConfigFromJson.h"
#include "ShakerEngine.h"

#include <array>
#include <string_view>

/**
 * Dazive's side of `dazive::Processor`: the engine type, the instrument's name, the settings text of a
 * new instance and the stroke each MIDI pitch class plays (every black key flips).
 */
struct InstrumentTraits {
    using Engine = dazive::ShakerEngine;
    using Config = dazive::ShakerConfig;

    static constexpr const char* name = "Dazive";
    static constexpr const char* defaultSettings =
        R"({"cfg":{"shape":"egg","shell":"plastic","size":1,"fills":[{"type":"steel3","amount":30}]},)"
        R"("maxParticles":300,"params":{"room":0.18}})";
    static constexpr std::array<std::string_view, 12> noteKinds{"alt",  "flip", "fwd",  "flip", "back", "up",
                                                                "flip", "down", "flip", "tap",  "flip", "swirl"};

    static Config configFromJson(const juce::var& value) { return dazive::configFromJson(value); }
};
