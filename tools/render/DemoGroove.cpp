#include "DemoGroove.h"

namespace {

constexpr double beatSec = 60.0 / 100.0;

struct DemoNote {
    double beat;
    int note; // pitch class picks the stroke, octave its length (60: normal, 48: slower, 72: quicker)
    int velocity;
};

// C alt, C# flip, D fwd, E back, F up, G down, A tap, B swirl
constexpr DemoNote notes[] = {
    {0.0, 60, 127}, {0.5, 60, 64},  {1.0, 60, 100}, {1.5, 60, 60},  {2.0, 60, 127}, {2.5, 60, 64},
    {3.0, 72, 100}, {3.25, 72, 70}, {3.5, 72, 90},  {4.0, 50, 120}, {5.0, 52, 110}, {6.0, 69, 90},
    {6.5, 81, 60},  {6.75, 65, 70}, {7.0, 67, 80},  {7.5, 71, 100}, {9.0, 61, 110},
};

} // namespace

juce::MidiMessageSequence demoGroove()
{
    juce::MidiMessageSequence seq;
    for (const auto& n : notes) {
        const double t = n.beat * beatSec;
        seq.addEvent(juce::MidiMessage::noteOn(1, n.note, static_cast<juce::uint8>(n.velocity)), t);
        seq.addEvent(juce::MidiMessage::noteOff(1, n.note), t + 0.1);
    }
    seq.addEvent(juce::MidiMessage::pitchWheel(1, 8192 + 2048), 4.0 * beatSec); // 22.5 degrees
    seq.addEvent(juce::MidiMessage::controllerEvent(1, 1, 110), 6.0 * beatSec);
    seq.addEvent(juce::MidiMessage::pitchWheel(1, 8192), 8.0 * beatSec);
    seq.sort();
    seq.updateMatchedPairs();
    return seq;
}
