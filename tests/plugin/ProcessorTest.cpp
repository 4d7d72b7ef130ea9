// The processor frame: start state, prepareToPlay, the MIDI mapping, buses and rendering.
#include "PluginTestSupport.h"

#include <cmath>

using namespace plugintest;

// Checks the state the constructor alone leaves behind. The engine must already exist, since a
// host may ask for state or open the editor before it prepares playback.
TEST(Processor, StartsWithTheDefaultSoundAt48kHzBeforeAnyHostCall)
{
    dazive::Processor proc;
    EXPECT_EQ(proc.getName(), "Dazive");
    EXPECT_EQ(proc.sampleRate(), 48000);
    ASSERT_NE(Probe::enginePointer(proc), nullptr);
    EXPECT_EQ(Probe::engine(proc).sr, 48000);
    const auto& cfg = Probe::engine(proc).cfg;
    EXPECT_EQ(cfg.shape, "egg");
    EXPECT_EQ(cfg.shell, "plastic");
    EXPECT_EQ(cfg.size, 1);
    ASSERT_EQ(cfg.fills.size(), 1u);
    EXPECT_EQ(cfg.fills[0].type, "steel3");
    EXPECT_EQ(cfg.fills[0].amount, 30);
    EXPECT_EQ(cfg.maxParticles, 300);
    // The limit has to be written in the stored JSON itself: without the key, configFromJson would
    // give 500.
    EXPECT_EQ(static_cast<double>(Probe::engineConfig(proc)["maxParticles"]), 300);
    EXPECT_FLOAT_EQ(proc.wetLevel(), 0.162f);
    EXPECT_EQ(proc.roomLength(), 1.4);
    EXPECT_EQ(Probe::midiMap(proc).heldGrip(), 0.35);
    EXPECT_EQ(proc.stateSerial(), 1);
    EXPECT_EQ(proc.settingsText(), juce::String(dazive::Processor::defaultSettings));
    EXPECT_FALSE(proc.hasPageSnapshot());
    EXPECT_EQ(Probe::calibGeneration(proc).load(), 1);

    EXPECT_EQ(proc.getTailLengthSeconds(), 4.0);
    EXPECT_TRUE(proc.acceptsMidi());
    EXPECT_FALSE(proc.producesMidi());
    EXPECT_TRUE(proc.hasEditor());
    EXPECT_EQ(proc.getNumPrograms(), 1);
    // There is only one program, but an index beyond it still gets the name.
    EXPECT_EQ(proc.getProgramName(3), "Dazive");
    EXPECT_EQ(proc.getBusCount(true), 0);
    ASSERT_EQ(proc.getBusCount(false), 1);
    EXPECT_EQ(proc.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(proc.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(proc.getParameters().isEmpty());
}

struct PrepareCase {
    double rate;
    int latency;
    bool rebuilds;
};

class PrepareToPlay : public testing::TestWithParam<PrepareCase> {};

// The constructor has already built an engine for 48000 Hz, so preparing at that rate must keep
// it, while another rate must replace it. Latency has to be right in both cases.
TEST_P(PrepareToPlay, ReportsTheLimiterLookaheadAndRebuildsOnlyForANewRate)
{
    const auto c = GetParam();
    dazive::Processor proc;
    const auto* before = Probe::enginePointer(proc);
    proc.prepareToPlay(c.rate, 512);
    EXPECT_EQ(proc.getLatencySamples(), c.latency);
    EXPECT_EQ(proc.sampleRate(), c.rate);
    EXPECT_EQ(Probe::engine(proc).sr, c.rate);
    // The old pointer is only compared, never followed, because the engine it named may be gone by
    // now.
    EXPECT_EQ(Probe::enginePointer(proc) != before, c.rebuilds);
    // the rebuilt engine plays the same sound
    EXPECT_EQ(Probe::engine(proc).cfg.maxParticles, 300);
    EXPECT_FLOAT_EQ(proc.wetLevel(), 0.162f);

    // a second call at the same rate keeps the engine and its motion
    const auto* prepared = Probe::enginePointer(proc);
    // Leaves a stroke in the engine; its gesture count is the evidence that the second call did
    // not start over.
    runBlock(proc, 512, midiAt({{juce::MidiMessage::noteOn(1, 60, 1.0f), 0}}));
    const auto gestures = Probe::engine(proc).gestures.size();
    proc.prepareToPlay(c.rate, 256);
    EXPECT_EQ(Probe::enginePointer(proc), prepared);
    EXPECT_EQ(Probe::engine(proc).gestures.size(), gestures);
    EXPECT_EQ(proc.getLatencySamples(), c.latency);
}

// The latencies are 1.5 ms in whole samples: 72 at 48000 Hz, 144 at 96000 Hz, and 66 from 66.15 at
// 44100 Hz.
INSTANTIATE_TEST_SUITE_P(Rates, PrepareToPlay,
                         testing::Values(PrepareCase{48000, 72, false}, PrepareCase{44100, 66, true},
                                         PrepareCase{96000, 144, true}));

TEST(Processor, RebuildingForANewRateResetsGripAndPedalAndKeepsTheSettings)
{
    dazive::Processor proc;
    // A block of 0 samples applies its events without letting time pass. Here the pedal goes down
    // and the wheel takes the held grip to 0, so both differ from their start values before the
    // rebuild.
    runBlock(proc, 0,
             midiAt({{juce::MidiMessage::controllerEvent(1, 64, 127), 0},
                     {juce::MidiMessage::controllerEvent(1, 1, 0), 0}}));
    EXPECT_TRUE(Probe::midiMap(proc).sustainDown());
    proc.prepareToPlay(44100, 512);
    EXPECT_FALSE(Probe::midiMap(proc).sustainDown());
    EXPECT_EQ(Probe::midiMap(proc).heldGrip(), 0.35);
    EXPECT_EQ(Probe::engine(proc).cfg.fills[0].type, "steel3");
}

// A note and the stroke it must play. The field sharp is the factor on the stroke's duration that
// trigger takes as its last argument.
struct NoteCase {
    int note;
    int velocity;
    const char* kind; // nullptr: nothing plays
    double sharp;
};

class NoteMapping : public testing::TestWithParam<NoteCase> {};

// Triggers the expected stroke directly on a reference engine and compares the resulting gestures,
// seed and flip state. For a null kind the reference is left untouched, so the note must change
// nothing.
TEST_P(NoteMapping, PlaysTheStrokeOfThePitchClassWithTheOctavesDuration)
{
    const auto c = GetParam();
    dazive::Processor proc;
    auto expected = referenceEngine(proc);
    if (c.kind != nullptr) expected->trigger(c.kind, c.velocity / 127.0, c.sharp);

    // With a block of 0 samples neither engine's clock moves, so the start times can be compared
    // exactly. Channel 3 shows that the mapping does not depend on channel 1.
    runBlock(proc, 0, midiAt({{juce::MidiMessage::noteOn(3, c.note, static_cast<juce::uint8>(c.velocity)), 0}}));
    const juce::SpinLock::ScopedLockType lock(Probe::engineLock(proc));
    expectSameMotion(Probe::engine(proc), *expected);
}

// The note modulo 12 picks the stroke, and the octave o = note / 12 gives the duration 2^((5 - o)
// / 2). Note 48 is octave 4, so sqrt(2); note 127 is octave 10 and pitch class 7, so "down" with
// 2^-2.5. A note-on with velocity 0 counts as a note-off in MIDI and plays nothing.
INSTANTIATE_TEST_SUITE_P(Notes, NoteMapping,
                         testing::Values(NoteCase{60, 127, "alt", 1}, NoteCase{61, 100, "flip", 1},
                                         NoteCase{62, 90, "fwd", 1}, NoteCase{64, 90, "back", 1},
                                         NoteCase{65, 90, "up", 1}, NoteCase{67, 90, "down", 1},
                                         NoteCase{69, 90, "tap", 1}, NoteCase{71, 64, "swirl", 1},
                                         NoteCase{70, 64, "flip", 1}, NoteCase{48, 80, "alt", std::sqrt(2.0)},
                                         NoteCase{72, 80, "alt", std::sqrt(0.5)},
                                         NoteCase{0, 127, "alt", std::pow(2.0, 2.5)},
                                         NoteCase{127, 127, "down", std::pow(2.0, -2.5)}, NoteCase{60, 0, nullptr, 0}));

TEST(Processor, IgnoresNoteOffAftertouchProgramChangeAndOtherControllers)
{
    dazive::Processor proc;
    auto expected = referenceEngine(proc);
    runBlock(proc, 0,
             midiAt({{juce::MidiMessage::noteOff(1, 60), 0},
                     {juce::MidiMessage::aftertouchChange(1, 60, 100), 0},
                     {juce::MidiMessage::programChange(1, 5), 0},
                     {juce::MidiMessage::controllerEvent(1, 7, 100), 0},
                     {juce::MidiMessage::midiClock(), 0}}));
    const juce::SpinLock::ScopedLockType lock(Probe::engineLock(proc));
    // An unused reference engine stands for "nothing happened", down to the seed.
    expectSameMotion(Probe::engine(proc), *expected);
    EXPECT_EQ(Probe::engine(proc).params.grip, 0.35);
    EXPECT_TRUE(Probe::midiMap(proc).pendingEchoes().empty());
}

struct WheelCase {
    int value; // 14-bit pitch wheel position
    double tilt;
};

class PitchWheel : public testing::TestWithParam<WheelCase> {};

// The tilt must reach the engine and also be queued once as an echo with the same value.
TEST_P(PitchWheel, TiltsTheShakerAndEchoesTheTilt)
{
    const auto c = GetParam();
    dazive::Processor proc;
    runBlock(proc, 0, midiAt({{juce::MidiMessage::pitchWheel(16, c.value), 0}}));
    EXPECT_DOUBLE_EQ(Probe::engine(proc).params.tilt, c.tilt);
    ASSERT_EQ(Probe::midiMap(proc).pendingEchoes().size(), 1u);
    EXPECT_EQ(Probe::midiMap(proc).pendingEchoes()[0].name, "tilt");
    EXPECT_DOUBLE_EQ(Probe::midiMap(proc).pendingEchoes()[0].value, c.tilt);
}

// The tilt is (value - 8192) / 8192 * 90 degrees. The range is not symmetric: 0 gives -90, but the
// top value 16383 stays just short of 90, at about 89.99.
INSTANTIATE_TEST_SUITE_P(Positions, PitchWheel,
                         testing::Values(WheelCase{8192, 0}, WheelCase{0, -90}, WheelCase{16383, 8191.0 / 8192 * 90},
                                         WheelCase{4096, -45}));

TEST(Processor, SustainPedalHoldsTheShellFreeAndTheModWheelTakesEffectOnRelease)
{
    dazive::Processor proc;
    // Sends one controller change inside a short block and returns the grip the engine has
    // afterwards.
    auto cc = [&](int controller, int value) {
        runBlock(proc, 16, midiAt({{juce::MidiMessage::controllerEvent(1, controller, value), 3}}));
        return Probe::engine(proc).params.grip;
    };
    // Pedal down forces the grip to 0. The wheel at 127 then changes only the held grip, to 1,
    // which the engine gets when the pedal is released. With the pedal up, the wheel acts at once.
    EXPECT_EQ(cc(64, 127), 0.0);
    EXPECT_EQ(cc(1, 127), 0.0);
    EXPECT_EQ(Probe::midiMap(proc).heldGrip(), 1.0);
    EXPECT_EQ(cc(64, 0), 1.0);
    EXPECT_EQ(cc(1, 0), 0.0);

    // the pedal is never echoed; the wheel is, even while the pedal is down
    ASSERT_EQ(Probe::midiMap(proc).pendingEchoes().size(), 2u);
    EXPECT_EQ(Probe::midiMap(proc).pendingEchoes()[0].name, "grip");
    EXPECT_EQ(Probe::midiMap(proc).pendingEchoes()[0].value, 1.0);
    EXPECT_EQ(Probe::midiMap(proc).pendingEchoes()[1].value, 0.0);
}

TEST(Processor, EventsStampedOutsideTheBlockApplyAtItsEdges)
{
    constexpr int n = 480;
    // Two positions at or before the start and two at or after the end. An offset equal to n is
    // already outside the block, whose last sample is n - 1.
    for (const int position : {-50, 0, n, n + 1000}) {
        SCOPED_TRACE(position);
        dazive::Processor proc;
        auto expected = referenceEngine(proc);
        std::vector<float> l(n), r(n);
        // Exactly one of the two process calls runs, so both clocks advance by n and only the
        // order of stroke and rendering differs.
        if (position >= n) expected->process(l.data(), r.data(), n);
        expected->trigger("alt", 1.0, 1.0);
        if (position < n) expected->process(l.data(), r.data(), n);

        runBlock(proc, n, midiAt({{juce::MidiMessage::noteOn(1, 60, 1.0f), position}}));
        const juce::SpinLock::ScopedLockType lock(Probe::engineLock(proc));
        expectSameMotion(Probe::engine(proc), *expected);
        EXPECT_EQ(Probe::engine(proc).clock, expected->clock);
    }
}

TEST(Processor, EchoQueueHoldsAtMost64EntriesWhileTheEngineGetsEveryValue)
{
    dazive::Processor proc;
    juce::MidiBuffer midi;
    // 65 wheel moves, one more than the queue holds, with values from 0 to 6400.
    for (int i = 0; i <= 64; ++i) midi.addEvent(juce::MidiMessage::pitchWheel(1, i * 100), i);
    runBlock(proc, 128, midi);
    EXPECT_EQ(Probe::midiMap(proc).pendingEchoes().size(), 64u);
    // The newest value is the one dropped: the last echo is move 63 with 6300, while the engine
    // has already followed move 64 to 6400.
    EXPECT_EQ(Probe::midiMap(proc).pendingEchoes().back().value, (6300 - 8192) / 8192.0 * 90);
    EXPECT_DOUBLE_EQ(Probe::engine(proc).params.tilt, (6400 - 8192) / 8192.0 * 90);
}

struct LayoutCase {
    const char* name;
    juce::AudioChannelSet output;
    bool supported;
};

class BusLayouts : public testing::TestWithParam<LayoutCase> {};

// Only the output set decides; a disabled output is refused just as surround is.
TEST_P(BusLayouts, AcceptExactlyMonoAndStereoOutputs)
{
    const auto c = GetParam();
    dazive::Processor proc;
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add(c.output);
    EXPECT_EQ(proc.isBusesLayoutSupported(layout), c.supported);
    // input buses are not examined
    layout.inputBuses.add(juce::AudioChannelSet::create5point1());
    EXPECT_EQ(proc.isBusesLayoutSupported(layout), c.supported);
}

INSTANTIATE_TEST_SUITE_P(Sets, BusLayouts,
                         testing::Values(LayoutCase{"mono", juce::AudioChannelSet::mono(), true},
                                         LayoutCase{"stereo", juce::AudioChannelSet::stereo(), true},
                                         LayoutCase{"surround", juce::AudioChannelSet::create5point1(), false},
                                         LayoutCase{"disabled", juce::AudioChannelSet::disabled(), false}),
                         [](const auto& test) { return std::string(test.param.name); });

namespace {

/** A processor past its silent settling, with calibration done and the room at rest. */
void prepareAndSettle(dazive::Processor& proc, int block, int channels = 2)
{
    // The channel count must be set before prepareToPlay, which prepares for the layout in force.
    proc.setPlayConfigDetails(0, channels, 48000, block);
    proc.prepareToPlay(48000, block);
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(proc.waitForRoom());
    waitForCalibration(proc);
    render(proc, 1.6, block, channels);
}

} // namespace

TEST(Processor, RendersStrokesThroughProcessBlockAsBoundedSound)
{
    dazive::Processor proc;
    prepareAndSettle(proc, 256);
    // Discards the peak from settling, so that the last check compares only what this loop
    // rendered.
    proc.takePeakLevel();
    double sumSquares = 0;
    float maxAbs = 0;
    bool finite = true;
    for (int b = 0; b < 400; ++b) {
        juce::MidiBuffer midi;
        // Ten strokes, on notes 60 to 69, each 17 samples into its block so that blocks are split
        // at an event.
        if (b % 40 == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 60 + (b / 40) % 12, 1.0f), 17);
        juce::AudioBuffer<float> buffer(2, 256);
        buffer.clear();
        proc.processBlock(buffer, midi);
        EXPECT_TRUE(midi.isEmpty()) << "the processor produces no MIDI";
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i) {
                const float x = buffer.getSample(ch, i);
                finite = finite && std::isfinite(x);
                maxAbs = std::max(maxAbs, std::abs(x));
                sumSquares += static_cast<double>(x) * x;
            }
    }
    EXPECT_TRUE(finite);
    EXPECT_LE(maxAbs, dazive::OutputLimiter::thresholdLevel);
    EXPECT_GT(std::sqrt(sumSquares / (2 * 400 * 256)), 1e-4);
    // Exact, because the meter must see the same final samples the host receives.
    EXPECT_EQ(proc.peakLevel(), maxAbs);
}

// Both processors get the same strokes at the same offsets and run in step, so each mono sample
// can be checked against the stereo pair at the same position.
TEST(Processor, MonoOutputIsTheAverageOfTheEnginesChannels)
{
    dazive::Processor stereo, mono;
    prepareAndSettle(stereo, 128, 2);
    prepareAndSettle(mono, 128, 1);
    stereo.setWetLevel(0);
    mono.setWetLevel(0);
    for (int b = 0; b < 300; ++b) {
        // long enough past the 30 ms ramp that the room is fully out
        auto strokes = [&] {
            return b % 60 == 0 ? midiAt({{juce::MidiMessage::noteOn(1, 71, 0.9f), 5}}) : juce::MidiBuffer{};
        };
        auto s = runBlock(stereo, 128, strokes(), 2);
        auto m = runBlock(mono, 128, strokes(), 1);
        // Skips the comparison but not the rendering. 20 blocks of 128 samples are 53 ms, which
        // covers the ramp of the wet level.
        if (b < 20) continue;
        for (int i = 0; i < 128; ++i)
            ASSERT_NEAR(m.getSample(0, i), 0.5f * (s.getSample(0, i) + s.getSample(1, i)), 1e-6f) << b << ":" << i;
    }
}
