/*
 * Convolves stereo audio with a room impulse and changes impulses while audio runs. A new impulse
 * goes from `make` into the single slot `pending`, leaves it through `takeIfReady` or `take`, and
 * reaches the convolution in `load`. `load` sets `loadingSamples`, which holds back the next
 * hand-over and keeps `process` convolving through silence until the load counts as done.
 */
#include "Room.h"

#include "RoomImpulse.h"

#include <cmath>
#include <utility>

namespace dazive {

double Room::clampRoomSec(double seconds)
{
    // NaN is tested first: the comparisons in `jlimit` are false for it, so it would pass through
    // unclamped.
    return std::isnan(seconds) ? defaultRoomSec : juce::jlimit(minRoomSec, maxRoomSec, seconds);
}

PendingRoom Room::make(double seconds, double sampleRate)
{
    return {makeRoomImpulse(seconds, sampleRate), sampleRate};
}

void Room::prepare(double sampleRate, int maxBlock)
{
    convolution.prepare({sampleRate, static_cast<juce::uint32>(maxBlock), 2});
    loadingSamples = 0;
    maxBlockSamples = maxBlock;
    silentSamples = 0;
}

void Room::process(const juce::dsp::ProcessContextReplacing<float>& context)
{
    const auto& block = context.getOutputBlock();
    const auto n = block.getNumSamples();
    bool silent = true;
    for (size_t ch = 0; ch < block.getNumChannels() && silent; ++ch) {
        const float* x = block.getChannelPointer(ch);
        for (size_t i = 0; i < n; ++i)
            if (x[i] != 0.0f) {
                silent = false;
                break;
            }
    }
    if (!silent) {
        silentSamples = 0;
    } else {
        // Tested before this block is counted, so the block that reaches the threshold is still
        // convolved.
        if (resting()) return;
        silentSamples += static_cast<int64_t>(n);
    }
    const FftwScratch::Scope scratch(fftScratch);
    convolution.process(context);
}

void Room::offer(PendingRoom& impulse)
{
    std::swap(pending, impulse);
}

void Room::take(PendingRoom& out)
{
    if (!pending.buffer) return;
    out = std::move(pending);
    // A moved-from optional still holds a value, so without this the next `take` would hand out
    // the emptied buffer.
    pending.buffer.reset();
}

void Room::takeIfReady(int n, double sampleRate, PendingRoom& out)
{
    if (loadingSamples != 0) {
        loadWaitedSamples += n;
        if (convolution.getCurrentIRSize() == loadingSamples || loadWaitedSamples >= loadWaitSec * sampleRate)
            loadingSamples = 0;
    }
    if (loadingSamples == 0) take(out);
}

void Room::load(PendingRoom& impulse)
{
    if (!impulse.buffer) return;
    // Read here because the buffer is moved away below.
    loadingSamples = impulse.buffer->getNumSamples();
    loadWaitedSamples = 0;
    loadCount.fetch_add(1);
    convolution.loadImpulseResponse(std::move(*impulse.buffer), impulse.sampleRate, juce::dsp::Convolution::Stereo::yes,
                                    juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
}

bool Room::waitUntilLoaded(int expectedSamples, double sampleRate, juce::AudioBuffer<float>& scratch, int timeoutMs)
{
    // At least 1, so an empty `scratch` cannot stall the crossfade loop, which advances by
    // `block`. At 48000 Hz with 256 samples that loop runs 38 times to cover 9600 samples.
    const int block = std::max(1, scratch.getNumSamples());
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    auto runSilence = [&] {
        scratch.clear();
        juce::dsp::AudioBlock<float> audio(scratch);
        convolution.process(juce::dsp::ProcessContextReplacing<float>(audio));
    };
    while (convolution.getCurrentIRSize() != expectedSamples) {
        if (juce::Time::getMillisecondCounterHiRes() > deadline) return false;
        runSilence();
        juce::Thread::sleep(1);
    }
    // Let the crossfade from the previous impulse finish before clearing.
    for (int done = 0; done < sampleRate * 0.2; done += block) runSilence();
    reset();
    scratch.clear();
    return true;
}

} // namespace dazive
