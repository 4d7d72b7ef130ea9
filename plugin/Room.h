#pragma once
// The room: a convolution with a generated impulse, and the impulses on their way into it.
#include "FftwScratch.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace dazive {

/** A room impulse on its way to the convolution, with its sample rate. */
struct PendingRoom {
    std::optional<juce::AudioBuffer<float>> buffer;
    double sampleRate = 0;
};

/**
 * The room's convolution (zero latency) and the handing over of new impulses. An impulse is
 * generated on the control or message thread (`make`), left waiting (`offer`), taken by the audio
 * thread at a block boundary (`takeIfReady`) and loaded there (`load`): the convolution's loads
 * must not run alongside its processing, so only the thread that processes loads. Buffers change
 * hands by moves, so the audio thread allocates nothing; JUCE prepares each one on its own loader
 * thread. `offer` and `takeIfReady` run under the processor's `engineLock`, the rest on the thread
 * that processes.
 */
class Room {
public:
    static constexpr double defaultRoomSec = 1.4;
    static constexpr double minRoomSec = 0.4;
    static constexpr double maxRoomSec = 5;
    /**
     * Head of the non-uniform partitioning: still zero latency, the same sound within rounding,
     * and at 64-sample blocks several times cheaper than JUCE's uniform partitioning, which
     * convolves the whole 1.4 s impulse in block-sized pieces (bench/processor_bench).
     */
    static constexpr int headSamples = 2048;
    /**
     * How long the audio thread waits for the convolution to switch to the impulse it was handed
     * before it hands over a newer one anyway (a load that never shows, after a host's reset).
     * Until then newer impulses replace each other while they wait, so a burst of room lengths
     * costs one load at a time instead of a queue of impulses, each a few megabytes.
     */
    static constexpr double loadWaitSec = 1.0;

    /** Room length within 0.4 to 5 s; a NaN (a string such as "nan" in a stored state) counts as 1.4. */
    static double clampRoomSec(double seconds);

    /** The impulse for a room of `seconds` at `sampleRate` (allocates: never on the audio thread). */
    static PendingRoom make(double seconds, double sampleRate);

    /** For a new host configuration; forgets the impulse being loaded. */
    void prepare(double sampleRate, int maxBlock);

    /**
     * Leaves `impulse` waiting for the audio thread. An impulse that no block took yet comes back
     * in `impulse`, to be freed by the caller outside the lock. Under `engineLock`.
     */
    void offer(PendingRoom& impulse);

    /**
     * Moves the waiting impulse into `out` once the convolution has switched to the one handed to
     * it last (or waited `loadWaitSec` for it, counting this block's `n` samples at `sampleRate`).
     * Audio thread, under `engineLock`.
     */
    void takeIfReady(int n, double sampleRate, PendingRoom& out);
    /** Moves the waiting impulse into `out`, ready or not. Under `engineLock`. */
    void take(PendingRoom& out);

    /** Hands a taken impulse to the convolution (no allocation). Thread that processes. */
    void load(PendingRoom& impulse);

    /**
     * Convolves the block in place. Once the input has been exact silence for longer than the
     * room can ring (`quietSamples`) and no impulse is on its way in, the convolution holds only
     * zeros and would give silence back: the block, already silent, is left as it is. The next
     * sound then meets the partitions at another phase, which changes its rounding only.
     */
    void process(const juce::dsp::ProcessContextReplacing<float>& context);
    void reset()
    {
        convolution.reset();
        silentSamples = 0;
    }

    /**
     * For offline use, with no audio running: runs silence through the room in `scratch` until
     * it has switched to an impulse of `expectedSamples`, lets the crossfade finish, and clears
     * its history. False when the impulse did not arrive within `timeoutMs`.
     */
    bool waitUntilLoaded(int expectedSamples, double sampleRate, juce::AudioBuffer<float>& scratch, int timeoutMs);

    /**
     * Silent input after which every partition of the convolution holds zeros: the impulse, plus
     * the partition blocks that the head (up to three times its length at small blocks) and the
     * tail keep beyond it, with room to spare.
     */
    int64_t quietSamples() const
    {
        return int64_t{convolution.getCurrentIRSize()} + 4 * int64_t{headSamples} + 4 * int64_t{maxBlockSamples};
    }

    /** True while blocks of silence pass without convolving. */
    bool resting() const { return silentSamples >= quietSamples() && loadingSamples == 0; }

    /** Length of the impulse the convolution plays now. */
    int currentImpulseSamples() const { return convolution.getCurrentIRSize(); }
    /** Impulses handed to the convolution so far. */
    int loads() const { return loadCount.load(); }

private:
    juce::dsp::Convolution convolution{juce::dsp::Convolution::NonUniform{headSamples}};
    FftwScratch fftScratch;    // the convolution's FFT memory on the thread that processes
    PendingRoom pending;       // under engineLock: offered, not yet taken
    int loadingSamples = 0;    // audio thread: length of the impulse handed over and not yet in place
    int loadWaitedSamples = 0; // audio thread: samples waited for it
    std::atomic<int> loadCount{0};
    int maxBlockSamples = 0;   // thread that processes: the block size the convolution was prepared for
    int64_t silentSamples = 0; // thread that processes: exact silence in a row at the room's input
};

} // namespace dazive
