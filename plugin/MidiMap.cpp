/*
 * Decodes one short MIDI message at a time into engine calls and queues wheel moves for the page.
 * The held grip and the pedal flag carry over between messages, so event order decides which grip
 * plays.
 */
#include "MidiMap.h"

#include <cmath>

namespace dazive {

void MidiMap::apply(ShakerEngine& engine, const juce::uint8* data, int size)
{
    if (size < 3) return;
    const int status = data[0] & 0xf0;
    const int d1 = data[1];
    const int d2 = data[2];

    if (status == 0xe0) {
        // Centre is 8192: d2 = 64, d1 = 0 gives 0 degrees.
        const double tilt = ((d2 * 128 + d1) - 8192) / 8192.0 * 90.0;
        engine.setParam("tilt", tilt);
        echo("tilt", tilt);
    } else if (status == 0xb0 && d1 == 1) {
        const double g = d2 / 127.0;
        held = g;
        echo("grip", g);
        if (!pedalDown) engine.setParam("grip", g);
    } else if (status == 0xb0 && d1 == 64) {
        pedalDown = d2 >= 64;
        engine.setParam("grip", pedalDown ? 0.0 : held);
    } else if (status == 0x90 && d2 > 0) {
        const auto kind = noteKinds[static_cast<size_t>(d1 % 12)];
        // Integer octaves: note 72 gives 2^(−0.5), about 0.71.
        const double sharp = std::pow(2.0, (5 - d1 / 12) / 2.0);
        engine.trigger(kind, d2 / 127.0, sharp);
    }
}

void MidiMap::drainEchoes(std::vector<ParamEcho>& out)
{
    for (const auto& e : echoes) out.push_back(e);
    echoes.clear();
}

void MidiMap::echo(std::string_view name, double value)
{
    // When full, the newest move is dropped.
    if (echoes.size() < static_cast<size_t>(echoCapacity)) echoes.push_back({name, value});
}

} // namespace dazive
