#pragma once
// What an editor shows of the engine, copied out under the engine lock and written out after it.
#include "MidiMap.h"
#include "ShakerEngine.h"

#include <string>
#include <vector>

namespace dazive {

/**
 * A copy of the engine for the page: the bead layout (only when it changed since the copy the page
 * has), the particle frame, and the MIDI controller echoes. Its vectors keep their storage from one
 * copy to the next.
 */
struct EngineSnapshot {
    struct Slot {
        std::string key;
        int count = 0;
        double real = 0;
        double mult = 0;
    };

    bool hasLayout = false; // the layout below is new
    int layoutVersion = 0;
    int layoutN = 0;
    double layoutVolume = 0;
    std::vector<int> layoutSlotOf;
    std::vector<double> layoutRad;
    std::vector<Slot> layoutSlots;

    int frameVersion = 0;
    double frameCx = 0, frameCy = 0, frameTheta = 0;
    long long frameHits = 0;
    std::vector<float> framePos; // x, y, z of each bead

    std::vector<ParamEcho> echoes;

    EngineSnapshot() { echoes.reserve(MidiMap::echoCapacity); }

    /** The layout: bead count, slot of each bead, radii, slots, volume. */
    void copyLayout(const ShakerEngine& e);
    /** The frame: version, positions as floats, shell position and angle, click count. */
    void copyFrame(const ShakerEngine& e);
};

} // namespace dazive
