/*
 * Copies engine state into plain members in two independent parts, each stamped with the engine's
 * version. Neither method locks, so the caller must keep the engine still meanwhile, and
 * copyLayout leaves hasLayout to the caller.
 */
#include "EngineSnapshot.h"

namespace dazive {

void EngineSnapshot::copyLayout(const ShakerEngine& e)
{
    layoutVersion = static_cast<int>(e.version);
    layoutN = e.N;
    layoutVolume = e.volume;
    // Only the first N elements describe beads; the engine's arrays may be longer.
    layoutSlotOf.assign(e.slotOf.begin(), e.slotOf.begin() + e.N);
    layoutRad.assign(e.rad.begin(), e.rad.begin() + e.N);
    layoutSlots.resize(e.slots.size());
    for (size_t i = 0; i < e.slots.size(); ++i)
        layoutSlots[i] = {e.slots[i].key, e.slots[i].count, e.slots[i].real, e.slots[i].mult};
}

void EngineSnapshot::copyFrame(const ShakerEngine& e)
{
    frameVersion = static_cast<int>(e.version);
    frameCx = e.cx;
    frameCy = e.cy;
    frameTheta = e.theta;
    frameHits = e.hits;
    framePos.resize(static_cast<size_t>(3 * e.N));
    for (int i = 0; i < e.N; ++i) {
        // Interleaved triples: bead 2 fills indices 6 to 8.
        framePos[3 * i] = static_cast<float>(e.px[i]);
        framePos[3 * i + 1] = static_cast<float>(e.py[i]);
        framePos[3 * i + 2] = static_cast<float>(e.pz[i]);
    }
}

} // namespace dazive
