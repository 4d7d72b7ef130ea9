// The audio thread's rule: `processBlock` allocates nothing, whatever the host sends inside the
// block and whatever the page and the host change between blocks.
#include "HeapCounter.h"
#include "PageProtocol.h"
#include "PluginTestSupport.h"
#include "RandomPlayer.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace plugintest;

constexpr double SR = 48000;
constexpr int BLOCK = 64;

juce::var configMessage(const char* shape, const char* shell, const char* fill, double size, double amount)
{
    return juce::JSON::parse(juce::String("{\"type\":\"engine\",\"m\":{\"type\":\"config\",\"cfg\":{\"shape\":\"") +
                             shape + "\",\"shell\":\"" + shell + "\",\"size\":" + juce::String(size) +
                             ",\"fills\":[{\"type\":\"" + fill + "\",\"amount\":" + juce::String(amount) +
                             "}],\"maxParticles\":300}}}");
}

} // namespace

TEST(AudioThread, ProcessBlockNeverAllocatesAcrossStrokesControllersAndChangesBetweenBlocks)
{
    if (!HeapCount::available())
        GTEST_SKIP() << "this build replaces the allocator (sanitizer): allocations cannot be counted";

    {
        HeapCount count; // the count is live (called through a volatile pointer: never elided)
        void* (*volatile allocate)(size_t) = &std::malloc;
        std::free(allocate(BLOCK));
        ASSERT_EQ(count.count(), 1u);
    }

    dazive::Processor proc;
    proc.setPlayConfigDetails(0, 2, SR, BLOCK);
    proc.prepareToPlay(SR, BLOCK);
    dazive::PageProtocol page(proc);
    page.handle(juce::JSON::parse(R"({"type":"hello"})"));
    dazive::soak::RandomPlayer player(7);

    // Changes made on the message thread between blocks: every shape, shell and fill at the
    // page's extremes first, then random page messages of every kind.
    std::vector<juce::var> changes;
    for (size_t i = 0; i < std::max({dazive::SHAPES.size(), dazive::SHELLS.size(), dazive::FILLS.size()}); ++i)
        changes.push_back(configMessage(
            dazive::SHAPES[i % dazive::SHAPES.size()].key.data(), dazive::SHELLS[i % dazive::SHELLS.size()].key.data(),
            dazive::FILLS[i % dazive::FILLS.size()].key.data(), i % 2 ? 2.0 : 0.5, i % 2 ? 70 : 1));
    for (int i = 0; i < 120; ++i) changes.push_back(player.pageMessage());
    juce::MemoryBlock savedState;
    proc.getStateInformation(savedState);

    // Buffers as a host hands them: sized once, each block a view of n samples of them.
    juce::AudioBuffer<float> stereo(2, BLOCK), mono(1, BLOCK);
    juce::MidiBuffer midi;
    midi.ensureSize(8192);
    std::string batch;

    size_t allocations = 0;
    std::vector<std::string> culprits;
    const int blocks = 3000; // 4 s of audio
    for (int b = 0; b < blocks; ++b) {
        // inside the block: every pitch class in turn over the octaves, the wheels and the pedal,
        // and now and then more wheel moves than the echo queue holds
        midi.clear();
        midi.addEvent(juce::MidiMessage::noteOn(1, (b * 7) % 128, static_cast<juce::uint8>(1 + b % 127)), b % BLOCK);
        if (b % 3 == 0) midi.addEvent(juce::MidiMessage::pitchWheel(1, (b * 997) % 16384), (b * 5) % BLOCK);
        if (b % 4 == 1) midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, b % 128), (b * 3) % BLOCK);
        if (b % 16 == 2) midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, (b / 16) % 2 ? 127 : 0), 10);
        if (b % 500 == 250)
            for (int i = 0; i < 80; ++i) midi.addEvent(juce::MidiMessage::pitchWheel(1, i * 200), i % BLOCK);
        player.addMidi(midi, BLOCK);

        const int n = b % 97 == 0 ? 1 : (b % 89 == 0 ? 7 : BLOCK);
        auto& buffer = b % 53 == 0 ? mono : stereo;
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);

        size_t counted = 0;
        {
            HeapCount count;
            proc.processBlock(view, midi);
            counted = count.count();
        }
        if (counted > 0) {
            allocations += counted;
            if (culprits.size() < 8) culprits.push_back("block " + std::to_string(b) + ": " + std::to_string(counted));
        }

        // between blocks: the page's changes, its batches, and now and then a state load
        if (b % 10 == 5) page.handle(changes[static_cast<size_t>(b / 10) % changes.size()]);
        if (b % 25 == 0) page.buildBatch(batch);
        if (b % 700 == 600) proc.setStateInformation(savedState.getData(), static_cast<int>(savedState.getSize()));
    }
    EXPECT_EQ(allocations, 0u) << ::testing::PrintToString(culprits);
}
