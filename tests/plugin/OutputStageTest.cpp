// The room impulse, the limiter and the output stage around the engine.
#include "PluginTestSupport.h"

#include "FftwScratch.h"
#include "OutputLimiter.h"
#include "RoomImpulse.h"

#include <cmath>
#include <cstdint>
#include <random>

using namespace plugintest;

namespace {

// Root mean square over both time and channels, as one figure for the buffer. A negative len means
// the whole buffer and goes with start 0; otherwise start + len must stay within the buffer, and
// len must not be 0 because it divides the sum.
double rmsOf(const juce::AudioBuffer<float>& b, int start = 0, int len = -1)
{
    if (len < 0) len = b.getNumSamples();
    double sum = 0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = start; i < start + len; ++i) sum += static_cast<double>(b.getSample(ch, i)) * b.getSample(ch, i);
    return std::sqrt(sum / (b.getNumChannels() * len));
}

} // namespace

struct RoomCase {
    double seconds;
    double rate;
    int length;
};

class RoomImpulse : public testing::TestWithParam<RoomCase> {};

// The level is 10^(-58/20) = 0.001259 at 44100 Hz and shrinks as the rate grows, to 0.000578 at
// 96000 Hz. A convolution sums more impulse samples per second at a higher rate, and the factor
// makes up for that.
TEST_P(RoomImpulse, IsRepeatableDecayingStereoNoiseAtMinus58dBScaledByRate)
{
    const auto c = GetParam();
    const auto ir = dazive::makeRoomImpulse(c.seconds, c.rate);
    ASSERT_EQ(ir.getNumChannels(), 2);
    ASSERT_EQ(ir.getNumSamples(), c.length);
    EXPECT_EQ(ir.getSample(0, 0), 0.0f);
    EXPECT_EQ(ir.getSample(1, 0), 0.0f);
    // Left and right carry different noise, which is what makes the room stereo.
    EXPECT_NE(ir.getSample(0, 1000), ir.getSample(1, 1000));
    EXPECT_NEAR(rmsOf(ir), 0.0012589254117941675 * 44100 / c.rate, 1e-9);

    // the tail decays: the last tenth is far quieter than the first
    const int tenth = c.length / 10;
    // A factor of 1e-3 in amplitude is 60 dB.
    EXPECT_LT(rmsOf(ir, c.length - tenth, tenth), rmsOf(ir, 0, tenth) * 1e-3);

    // Compared bit by bit: the noise must not depend on a random seed per call. The output stage
    // tests below count on this when they build a second copy of the impulse for their reference.
    const auto again = dazive::makeRoomImpulse(c.seconds, c.rate);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(0, std::memcmp(ir.getReadPointer(ch), again.getReadPointer(ch), sizeof(float) * c.length));
}

// 1.4 s at 44100 Hz is expected to be 61739 samples, not 61740: the double nearest 1.4 lies
// slightly below it, so the product falls just short of 61740 and loses its fraction when cut to
// an integer.
INSTANTIATE_TEST_SUITE_P(Lengths, RoomImpulse,
                         testing::Values(RoomCase{1.4, 48000, 67200}, RoomCase{1.4, 44100, 61739},
                                         RoomCase{0.4, 96000, 38400}, RoomCase{5, 44100, 220500}));

class Limiter : public testing::TestWithParam<double> {};

TEST_P(Limiter, PassesQuietSignalUnchangedDelayedByTheLookahead)
{
    dazive::OutputLimiter lim;
    lim.reset(GetParam());
    const int m = lim.lookaheadSamples;
    std::mt19937 gen(7);
    // -1 dB is a level of 0.891, so this noise comes close to the ceiling without calling for any
    // reduction.
    std::uniform_real_distribution<float> dist(-0.89f, 0.89f);
    std::vector<float> inL(4000), inR(4000);
    for (size_t i = 0; i < inL.size(); ++i) {
        inL[i] = dist(gen);
        inR[i] = dist(gen);
    }
    auto outL = inL, outR = inR;
    // Eight calls on one limiter, so the delayed samples have to carry over from one block to the
    // next.
    for (int start = 0; start < 4000; start += 500) lim.process(outL.data() + start, outR.data() + start, 500);
    // Exact equality: below the ceiling the gain must be 1 and not merely near it. The first m
    // outputs are the empty delay line.
    for (int i = 0; i < 4000; ++i) {
        ASSERT_EQ(outL[static_cast<size_t>(i)], i < m ? 0.0f : inL[static_cast<size_t>(i - m)]) << i;
        ASSERT_EQ(outR[static_cast<size_t>(i)], i < m ? 0.0f : inR[static_cast<size_t>(i - m)]) << i;
    }
}

TEST_P(Limiter, HoldsAFullScaleClickBelowMinus1dBAndDelaysIt)
{
    dazive::OutputLimiter lim;
    lim.reset(GetParam());
    std::vector<float> x(2000, 0.0f);
    x[300] = 1.0f;
    // A null right channel runs the limiter in mono.
    lim.process(x.data(), nullptr, 2000);
    const auto peak = std::max_element(x.begin(), x.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
    // The click must still be the largest sample and sit exactly one lookahead later, at 372 if
    // the lookahead is 72.
    EXPECT_EQ(peak - x.begin(), 300 + lim.lookaheadSamples);
    EXPECT_LE(*peak, dazive::OutputLimiter::thresholdLevel);
    EXPECT_GT(*peak, 0.85f) << "the reduction is in place, not a clamp of a quieter signal";
}

TEST_P(Limiter, NeverLetsALoudSineAboveTheCeilingAndRecoversAfterIt)
{
    const double rate = GetParam();
    dazive::OutputLimiter lim;
    lim.reset(rate);
    const int n = static_cast<int>(rate);
    std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Half a second of sine at twice full scale, then a steady 0.1. The right channel gets the
        // negated signal, so both polarities are held to the ceiling.
        const float s = i < n / 2 ? 2.0f * static_cast<float>(std::sin(i * 0.05)) : 0.1f;
        l[static_cast<size_t>(i)] = s;
        r[static_cast<size_t>(i)] = -s;
    }
    lim.process(l.data(), r.data(), n);
    for (int i = 0; i < n; ++i) {
        ASSERT_LE(std::abs(l[static_cast<size_t>(i)]), dazive::OutputLimiter::thresholdLevel) << i;
        ASSERT_LE(std::abs(r[static_cast<size_t>(i)]), dazive::OutputLimiter::thresholdLevel) << i;
    }
    // 100 ms time constant: after 0.5 s of quiet the gain is back within 1 % of unity
    EXPECT_NEAR(l.back(), 0.1f, 0.001f);
    // Worked through: the sine needs a gain of about 0.891 / 2 = 0.446, which is 0.554 short of
    // unity. After five time constants exp(-5) = 0.0067 of that is left, about 0.0037, so the gain
    // is near 0.996.
    EXPECT_GT(lim.gain, 0.99f);
}

INSTANTIATE_TEST_SUITE_P(Rates, Limiter, testing::Values(44100.0, 48000.0));

// Runs the same burst through two convolutions that differ only in how the impulse is split up,
// and compares them sample by sample. A head of 0 selects the uniform partitioning.
TEST(OutputStage, RoomPartitioningSoundsLikeJucesUniformOneAtZeroLatency)
{
    constexpr int block = 64;
    constexpr double rate = 48000;
    auto convolve = [&](int head) {
        juce::dsp::Convolution room{juce::dsp::Convolution::NonUniform{head}};
        room.prepare({rate, block, 2});
        room.loadImpulseResponse(dazive::makeRoomImpulse(0.5, rate), rate, juce::dsp::Convolution::Stereo::yes,
                                 juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        juce::AudioBuffer<float> buffer(2, block);
        juce::dsp::AudioBlock<float> audio(buffer);
        // JUCE prepares the impulse on a background thread and takes it up during process, so
        // silent blocks must keep running while this waits. The size 24000 is 0.5 s at 48000 Hz.
        // The loop gives up after 5000 rounds and leaves the failure to the check below.
        for (int i = 0; i < 5000 && room.getCurrentIRSize() != 24000; ++i) {
            buffer.clear();
            room.process(juce::dsp::ProcessContextReplacing<float>(audio));
            juce::Thread::sleep(1);
        }
        // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda returns a
        // vector.
        EXPECT_EQ(room.getCurrentIRSize(), 24000);
        for (int i = 0; i < 200; ++i) { // past the switch-over crossfade
            buffer.clear();
            room.process(juce::dsp::ProcessContextReplacing<float>(audio));
        }
        // Clears the convolution's history, so that both runs start from the same empty state.
        room.reset();
        std::vector<float> out;
        // Seeded inside the lambda, so both runs get the same burst.
        std::mt19937 gen(3);
        std::uniform_real_distribution<float> dist(-1, 1);
        // 500 blocks are 32000 samples. The burst takes 2560 and the impulse rings for 24000 more,
        // so the whole tail is compared.
        for (int b = 0; b < 500; ++b) {
            for (int i = 0; i < block; ++i) {
                const float x = b < 40 ? dist(gen) : 0.0f; // a 53 ms burst, then its tail
                buffer.setSample(0, i, x);
                buffer.setSample(1, i, -x);
            }
            room.process(juce::dsp::ProcessContextReplacing<float>(audio));
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
        }
        return out;
    };
    const auto uniform = convolve(0);
    const auto partitioned = convolve(dazive::Room::headSamples);
    ASSERT_EQ(uniform.size(), partitioned.size());
    float loudest = 0;
    for (size_t i = 0; i < uniform.size(); ++i) {
        // Not exact, because the two partitionings use transforms of different sizes and round
        // differently.
        ASSERT_NEAR(partitioned[i], uniform[i], 1e-6f) << i;
        loudest = std::max(loudest, std::abs(uniform[i]));
    }
    // Two silent outputs would also match; this shows there was something to compare.
    EXPECT_GT(loudest, 1e-3f);
    // Sample 1 is the earliest that can sound, as the impulse's own first sample is 0.
    EXPECT_NE(uniform[1], 0.0f) << "the wet signal starts at once: no latency";
}

// Plays the same strokes on the processor and on a bare engine, then expects the processor's
// output to be the engine's times the trim, shifted by the reported latency. Exact equality also
// shows that the limiter leaves these levels alone and that a room at wet level 0 adds nothing.
TEST(OutputStage, WithoutRoomTheOutputIsTheTrimmedEngineOutputDelayedByTheLookahead)
{
    constexpr int block = 160;
    dazive::Processor proc;
    proc.setWetLevel(0);
    proc.prepareToPlay(48000, block);
    ASSERT_TRUE(proc.waitForRoom());
    waitForCalibration(proc);

    auto engine = referenceEngine(proc);
    // The reference engine is only configured, not calibrated, so it takes over the processor's
    // value. This has to follow the wait above, or the value could still change.
    engine->setParam("calib", Probe::engine(proc).params.calib);
    const int m = proc.getLatencySamples();
    std::vector<float> refL, refR;
    std::vector<float> l(block), r(block);
    float loudest = 0;
    for (int b = 0; b < 800; ++b) {
        juce::MidiBuffer midi;
        // Eight strokes, at blocks 60, 160 and so on to 760. Note 62 at full velocity is the "fwd"
        // stroke with both factors 1, and its offset of 0 is why the reference is triggered before
        // its block is rendered.
        if (b % 100 == 60) {
            midi.addEvent(juce::MidiMessage::noteOn(1, 62, 1.0f), 0);
            engine->trigger("fwd", 1.0, 1.0);
        }
        engine->process(l.data(), r.data(), block);
        refL.insert(refL.end(), l.begin(), l.end());
        refR.insert(refR.end(), r.begin(), r.end());
        auto out = runBlock(proc, block, midi);
        for (int i = 0; i < block; ++i) {
            // Position since the start, across blocks. With m = 72, sample 72 must equal the
            // engine's sample 0. The reference is appended before this block is compared, so k - m
            // is always within it.
            const size_t k = static_cast<size_t>(b * block + i);
            const float wantL = k < static_cast<size_t>(m) ? 0.0f : dazive::OutputStage::outputTrim * refL[k - m];
            const float wantR = k < static_cast<size_t>(m) ? 0.0f : dazive::OutputStage::outputTrim * refR[k - m];
            ASSERT_EQ(out.getSample(0, i), wantL) << k;
            ASSERT_EQ(out.getSample(1, i), wantR) << k;
            loudest = std::max(loudest, std::abs(wantL));
        }
    }
    EXPECT_GT(loudest, 1e-3f) << "the strokes were heard";
}

// Measures what still sounds after the engine has been muted, once without the room and once with
// it. The dry run shows that the energy in the wet run comes from the room.
TEST(OutputStage, RoomAddsADecayingTailAfterAStroke)
{
    constexpr int block = 256;
    auto tailEnergy = [](float wet) {
        dazive::Processor proc;
        proc.setWetLevel(wet);
        proc.prepareToPlay(48000, block);
        EXPECT_TRUE(proc.waitForRoom());
        waitForCalibration(proc);
        render(proc, 1.6, block);
        runBlock(proc, block, midiAt({{juce::MidiMessage::noteOn(1, 69, 1.0f), 0}}));
        render(proc, 0.4, block); // the stroke and its shell ring
        {
            // The engine is changed here from outside processBlock, hence its lock. The scope
            // releases it before rendering goes on.
            const juce::SpinLock::ScopedLockType lock(Probe::engineLock(proc));
            Probe::engine(proc).setParam("master", 0); // from here on only the room can sound
        }
        const auto out = render(proc, 0.3, block);
        // Skipping 2000 samples, about 42 ms, leaves out the engine's last sound, which is still
        // on its way through the limiter's delay when the master goes to 0.
        double sum = 0;
        for (const auto& ch : out)
            for (size_t i = 2000; i < ch.size(); ++i) sum += static_cast<double>(ch[i]) * ch[i];
        return sum;
    };
    const double dry = tailEnergy(0.0f);
    const double wet = tailEnergy(0.9f);
    EXPECT_LT(dry, 1e-30) << "only filter residue without the room";
    EXPECT_GT(wet, 1e-6) << wet;
}

// Compares a Room, which may stop working in silence, with a plain convolution that never does.
// Resting must not be audible: the outputs have to agree during the silence and from the first
// sample of the second burst.
TEST(OutputStage, RoomLeftInSilenceStopsConvolvingAndSoundsTheSameWhenPlayedAgain)
{
    constexpr int block = 64;
    constexpr double rate = 48000;
    constexpr int irSamples = 24000;

    dazive::Room room;
    room.prepare(rate, block);
    auto impulse = dazive::Room::make(0.5, rate);
    room.load(impulse);
    juce::AudioBuffer<float> roomBuffer(2, block);
    // The impulse must be in place before the comparison starts, or the two would switch over at
    // different times.
    ASSERT_TRUE(room.waitUntilLoaded(irSamples, rate, roomBuffer, 10000));

    // the same impulse in a convolution that always convolves
    juce::dsp::Convolution reference{juce::dsp::Convolution::NonUniform{dazive::Room::headSamples}};
    reference.prepare({rate, block, 2});
    reference.loadImpulseResponse(dazive::makeRoomImpulse(0.5, rate), rate, juce::dsp::Convolution::Stereo::yes,
                                  juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    juce::AudioBuffer<float> refBuffer(2, block);
    juce::dsp::AudioBlock<float> refAudio(refBuffer);
    // The reference has to be fed silent blocks while it waits, as its new impulse is taken up in
    // process.
    for (int i = 0; i < 5000 && reference.getCurrentIRSize() != irSamples; ++i) {
        refBuffer.clear();
        reference.process(juce::dsp::ProcessContextReplacing<float>(refAudio));
        juce::Thread::sleep(1);
    }
    ASSERT_EQ(reference.getCurrentIRSize(), irSamples);
    for (int i = 0; i < 200; ++i) { // past the switch-over crossfade
        refBuffer.clear();
        reference.process(juce::dsp::ProcessContextReplacing<float>(refAudio));
    }
    reference.reset();

    // a burst, a second of silence (longer than the room rings), a burst played at an odd offset
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> dist(-1, 1);
    juce::dsp::AudioBlock<float> roomAudio(roomBuffer);
    float loudestSecond = 0;
    bool restedInSilence = false, restedWhilePlaying = true;
    // At 64 samples a block, the silence from block 40 to 799 is 48640 samples, twice the
    // impulse's 24000. The 560 blocks after the second burst again cover its whole tail.
    for (int b = 0; b < 1400; ++b) {
        const bool sounding = b < 40 || (b >= 800 && b < 840);
        for (int i = 0; i < block; ++i) {
            // The second burst starts 23 samples into block 800, so the room has to wake in a
            // block that begins with zeros. Both buffers take the same x, so they stay in step
            // although no number is drawn for those zeros.
            const float x = sounding && !(b == 800 && i < 23) ? dist(gen) : 0.0f;
            roomBuffer.setSample(0, i, x);
            roomBuffer.setSample(1, i, 0.5f * x);
            refBuffer.setSample(0, i, x);
            refBuffer.setSample(1, i, 0.5f * x);
        }
        dazive::PendingRoom none; // as the processor's blocks do: notes that the impulse is in place
        room.takeIfReady(block, rate, none);
        room.process(juce::dsp::ProcessContextReplacing<float>(roomAudio));
        reference.process(juce::dsp::ProcessContextReplacing<float>(refAudio));
        // By block 790 the burst has been over for 750 blocks, a full second; block 830 lies
        // inside the second burst. The flags start with the opposite of what is expected, so they
        // pass only if they were really set.
        if (b == 790) restedInSilence = room.resting();
        if (b == 830) restedWhilePlaying = room.resting();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i) {
                ASSERT_NEAR(roomBuffer.getSample(ch, i), refBuffer.getSample(ch, i), 1e-6f)
                    << b << " " << ch << " " << i;
                if (b >= 800) loudestSecond = std::max(loudestSecond, std::abs(refBuffer.getSample(ch, i)));
            }
    }
    EXPECT_TRUE(restedInSilence);
    EXPECT_FALSE(restedWhilePlaying);
    EXPECT_GT(loudestSecond, 1e-3f) << "the second burst was heard through the room";
}

// Walks through one block of 1024: two loans, a request that does not fit, and returns in reverse
// order.
TEST(OutputStage, FftScratchLendsAlignedMemoryStartsOverWhenAllIsBackAndKnowsWhatIsNotItsOwn)
{
    dazive::FftwScratch scratch(1024);
    void* a = scratch.take(100);
    void* b = scratch.take(500);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % dazive::FftwScratch::alignment, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % dazive::FftwScratch::alignment, 0u);
    // 100 and 500 are out on loan, so 600 more would exceed 1024. The refusal is a null pointer
    // and is counted.
    EXPECT_EQ(scratch.take(600), nullptr) << "beyond the block: the heap's turn";
    EXPECT_EQ(scratch.overflows(), 1);

    int onTheHeap = 0;
    // A local variable's address is certain to lie outside the block.
    EXPECT_FALSE(scratch.giveBack(&onTheHeap)) << "memory that is not the block's goes back to the heap";
    EXPECT_TRUE(scratch.giveBack(b));
    // Only the loan of 100 is still out, yet 600 is refused: returned space is not reused piece by
    // piece.
    EXPECT_EQ(scratch.take(600), nullptr) << "the block starts over only when everything is back";
    EXPECT_TRUE(scratch.giveBack(a));
    // The same address as the first loan shows that lending began again at the start of the block.
    EXPECT_EQ(scratch.take(1000), a);
}
