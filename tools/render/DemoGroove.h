#pragma once
// The built-in groove that dazive-render plays when it is given no MIDI file.
#include <juce_audio_basics/juce_audio_basics.h>

/**
 * Two bars at 100 bpm on MIDI channel 1, timestamps in seconds: alternating eighths with accents,
 * then every other stroke kind at several velocities and octaves, with a tilt from the pitch
 * wheel and a firmer grip from the modulation wheel in the second bar.
 */
juce::MidiMessageSequence demoGroove();
