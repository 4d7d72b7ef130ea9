#pragma once
// MIDI onto the engine: notes become strokes, the wheels and the sustain pedal move parameters.
#include "ShakerEngine.h"

#include <juce_core/juce_core.h>

#include <array>
#include <string_view>
#include <vector>

namespace dazive {

/** A controller move from MIDI, waiting for the editor to relay it to the page. */
struct ParamEcho {
    std::string_view name; // one of the map's own literals, so that an echo never allocates
    double value = 0;
};

/**
 * The MIDI mapping, on any channel. A note-on's pitch class picks the stroke (`noteKinds`), its
 * octave the stroke's length (`sharp` = 2^((5 − octave) / 2): note 60 plays 1, an octave lower √2),
 * its velocity the force. The pitch wheel tilts the shaker (−90 to just under +90 degrees); the
 * modulation wheel (controller 1) sets the held grip, 0 to 1, which plays unless the sustain pedal
 * (controller 64) is down: a pedal that is down holds the shell free (grip 0) and gives the held
 * grip back when it comes up. Wheel moves queue as echoes for the page, at most `echoCapacity`
 * until the editor drains them. Everything else is ignored.
 *
 * The processor keeps one map beside its engine and uses both under its `engineLock`; nothing here
 * allocates once constructed.
 */
class MidiMap {
public:
    static constexpr int echoCapacity = 64;
    static constexpr double defaultGrip = 0.35;
    /** The stroke each pitch class plays, from C; every black key flips. */
    static constexpr std::array<std::string_view, 12> noteKinds{"alt",  "flip", "fwd",  "flip", "back", "up",
                                                                "flip", "down", "flip", "tap",  "flip", "swirl"};

    MidiMap() { echoes.reserve(echoCapacity); }

    /** One MIDI event, at its place in the block. */
    void apply(ShakerEngine& engine, const juce::uint8* data, int size);

    /** A grip set from elsewhere (the page or a saved state): the pedal gives it back when it comes up. */
    void holdGrip(double grip) { held = grip; }
    double heldGrip() const { return held; }
    bool sustainDown() const { return pedalDown; }

    /** A new engine starts with the default grip and the pedal up. */
    void resetControllers()
    {
        held = defaultGrip;
        pedalDown = false;
    }

    /** Moves the waiting echoes to the end of `out`, oldest first. */
    void drainEchoes(std::vector<ParamEcho>& out);
    const std::vector<ParamEcho>& pendingEchoes() const { return echoes; }

private:
    void echo(std::string_view name, double value);

    double held = defaultGrip;
    bool pedalDown = false;
    std::vector<ParamEcho> echoes;
};

} // namespace dazive
