#pragma once
// A seeded random player for long and concurrent runs of the processor: MIDI the way a keyboard
// and its wheels send it, and "toPlugin" page messages the way the page sends them, every value
// inside the page's own ranges (page/src/ui/controls.js, state.js, view.js).
#include "ShakerEngine.h"
#include "Tables.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>

namespace dazive::soak {

class RandomPlayer {
public:
    explicit RandomPlayer(juce::int64 seed) : random(seed) {}

    // the page's slider ranges
    static constexpr double minSize = 0.5, maxSize = 2;
    static constexpr double minAmount = 1, maxAmount = 70;
    static constexpr double maxBeadCap = 300; // the page's state.maxParticles
    static constexpr double minRoomSec = 0.4, maxRoomSec = 5;
    static constexpr double maxDragM = 0.3;

    struct Range {
        const char* name;
        double lo, hi;
    };
    static constexpr std::array<Range, 10> paramRanges{{{"grip", 0, 1},
                                                        {"tilt", -90, 90},
                                                        {"strokeForce", 20, 400},
                                                        {"strokeMs", 4, 60},
                                                        {"shellLevel", 0, 2},
                                                        {"beadLevel", 0, 2},
                                                        {"air", 0, 1},
                                                        {"pan", -1, 1},
                                                        {"master", 0, 2},
                                                        {"room", 0, 1}}};
    static constexpr std::array<const char*, 8> strokeKinds{"alt", "flip", "fwd", "back", "up", "down", "tap", "swirl"};

    double uniform(double lo, double hi) { return lo + (hi - lo) * random.nextDouble(); }
    int below(int n) { return random.nextInt(n); }
    bool chance(double p) { return random.nextDouble() < p; }

    /** Adds up to `maxEvents` events at random places of an n-sample block. */
    void addMidi(juce::MidiBuffer& midi, int n, int maxEvents = 3)
    {
        const int events = below(maxEvents + 1);
        for (int e = 0; e < events; ++e) {
            const int at = below(std::max(1, n));
            const int channel = 1 + below(16);
            switch (below(6)) {
            case 0:
            case 1:
                midi.addEvent(juce::MidiMessage::noteOn(channel, below(128), static_cast<juce::uint8>(1 + below(127))),
                              at);
                break;
            case 2: midi.addEvent(juce::MidiMessage::noteOff(channel, below(128)), at); break;
            case 3: midi.addEvent(juce::MidiMessage::pitchWheel(channel, below(16384)), at); break;
            case 4: midi.addEvent(juce::MidiMessage::controllerEvent(channel, 1, below(128)), at); break;
            default: midi.addEvent(juce::MidiMessage::controllerEvent(channel, 64, chance(0.5) ? 127 : 0), at); break;
            }
        }
    }

    /**
     * A configuration object as the page builds it (one fill, the page's bead cap at most). Shapes,
     * shells and fills each come round in turn, so that a short run has met every one of them.
     */
    juce::var config()
    {
        const size_t turn = configs++;
        auto* fill = new juce::DynamicObject();
        fill->setProperty("type", juce::String(FILLS[turn % FILLS.size()].key.data()));
        fill->setProperty("amount", std::floor(uniform(minAmount, maxAmount + 1)));
        juce::Array<juce::var> fills;
        fills.add(juce::var(fill));

        auto* cfg = new juce::DynamicObject();
        cfg->setProperty("shape", juce::String(SHAPES[turn % SHAPES.size()].key.data()));
        cfg->setProperty("shell", juce::String(SHELLS[turn % SHELLS.size()].key.data()));
        cfg->setProperty("size", minSize + 0.05 * below(static_cast<int>((maxSize - minSize) / 0.05) + 1));
        cfg->setProperty("fills", fills);
        cfg->setProperty("maxParticles", std::floor(uniform(20, maxBeadCap + 1)));
        return juce::var(cfg);
    }

    /** A "config" message with a new configuration, or now and then a "pour" of the beads. */
    juce::var configMessage()
    {
        if (chance(0.2)) return engine("pour", [](juce::DynamicObject&) {});
        return engine("config", [&](juce::DynamicObject& m) { m.setProperty("cfg", config()); });
    }

    /**
     * One "toPlugin" message of any other kind the page sends while it plays: parameter moves,
     * strokes, drags, room changes and snapshots. Configurations and pours are `configMessage`: each
     * starts the engine's silent settling, so a player makes them far more rarely.
     */
    juce::var pageMessage()
    {
        switch (1 + below(8)) {
        case 1:
            return engine("params", [&](juce::DynamicObject& m) {
                auto* values = new juce::DynamicObject();
                for (const auto& r : paramRanges)
                    if (chance(0.5)) values->setProperty(r.name, uniform(r.lo, r.hi));
                m.setProperty("values", juce::var(values));
            });
        case 2:
            return engine("param", [&](juce::DynamicObject& m) {
                const auto& r = paramRanges[static_cast<size_t>(below(paramRanges.size()))];
                m.setProperty("name", r.name);
                m.setProperty("value", uniform(r.lo, r.hi));
            });
        case 3:
        case 4:
            return engine("trigger", [&](juce::DynamicObject& m) {
                m.setProperty("kind", strokeKinds[static_cast<size_t>(below(strokeKinds.size()))]);
                m.setProperty("vel", uniform(0, 1));
                m.setProperty("sharp", std::pow(2.0, uniform(-2.5, 2.5)));
            });
        case 5:
            return engine("drag", [&](juce::DynamicObject& m) {
                m.setProperty("active", chance(0.8));
                m.setProperty("x", uniform(-maxDragM, maxDragM));
                m.setProperty("y", uniform(-maxDragM, maxDragM));
            });
        case 6: return plain("wet", uniform(0, 0.9));
        case 7:
            return plain("roomSize", minRoomSec + 0.1 * below(static_cast<int>((maxRoomSec - minRoomSec) / 0.1) + 1));
        default: {
            auto* m = new juce::DynamicObject();
            m->setProperty("type", "snap");
            auto* s = new juce::DynamicObject();
            s->setProperty("cfg", config());
            s->setProperty("maxParticles", maxBeadCap);
            m->setProperty("s", juce::var(s));
            return juce::var(m);
        }
        }
    }

    /** A settings text as a state blob carries it: a configuration, room length and parameters. */
    juce::String settings()
    {
        auto* s = new juce::DynamicObject();
        s->setProperty("cfg", config());
        s->setProperty("maxParticles", std::floor(uniform(20, maxBeadCap + 1)));
        s->setProperty("roomSize", uniform(minRoomSec, maxRoomSec));
        auto* params = new juce::DynamicObject();
        for (const auto& r : paramRanges) params->setProperty(r.name, uniform(r.lo, r.hi));
        s->setProperty("params", juce::var(params));
        return juce::JSON::toString(juce::var(s), true);
    }

private:
    template <typename Fill>
    static juce::var engine(const char* type, Fill&& fill)
    {
        auto* m = new juce::DynamicObject();
        m->setProperty("type", type);
        fill(*m);
        auto* outer = new juce::DynamicObject();
        outer->setProperty("type", "engine");
        outer->setProperty("m", juce::var(m));
        return juce::var(outer);
    }

    static juce::var plain(const char* type, double v)
    {
        auto* m = new juce::DynamicObject();
        m->setProperty("type", type);
        m->setProperty("v", v);
        return juce::var(m);
    }

    juce::Random random;
    size_t configs = 0;
};

} // namespace dazive::soak
