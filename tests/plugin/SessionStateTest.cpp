// The state blob a host stores, and the settings it carries back into the engine.
#include "PluginTestSupport.h"

#include <cstring>

using namespace plugintest;

namespace {

// Expected blobs come from the same writer the processor is tested against, so comparing a saved
// state with blobOf shows which text and flag were stored. The byte layout itself is pinned by the
// tests that spell the bytes out.
juce::MemoryBlock blobOf(const juce::String& settings, bool snapshot = false)
{
    juce::MemoryBlock b;
    dazive::writeStateBlob(b, {settings, snapshot});
    return b;
}

void load(dazive::Processor& proc, const juce::MemoryBlock& blob)
{
    proc.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
}

} // namespace

TEST(SessionState, ANewProcessorSaves138BytesHoldingTheDefaultSettings)
{
    dazive::Processor proc;
    // Starting with four stray bytes shows that saving replaces the block's contents: appending
    // would give 142 bytes instead of 138.
    juce::MemoryBlock blob("junk", 4);
    proc.getStateInformation(blob);
    // 4 bytes of magic with its NUL, 132 of settings text, one NUL that ends the text and one flag
    // byte make 138.
    ASSERT_EQ(blob.getSize(), 138u);
    const auto* bytes = static_cast<const char*>(blob.getData());
    EXPECT_EQ(std::memcmp(bytes, "OV1\0", 4), 0);
    EXPECT_EQ(std::string(bytes + 4, 132), std::string(dazive::Processor::defaultSettings));
    EXPECT_EQ(bytes[136], 0);
    EXPECT_EQ(bytes[137], 0);
}

TEST(SessionState, ASavedStateLoadsBackToTheSameSoundAndRaisesTheSerial)
{
    dazive::Processor proc;
    waitForCalibration(proc);
    const auto settings =
        R"({"cfg":{"shape":"maraca","shell":"gourd","size":1.2,"fills":[{"type":"rice","amount":40}]},)"
        R"("maxParticles":150,"roomSize":2.5,"params":{"room":0.3,"tilt":20},"sel":"x","user":[1,2]})";
    load(proc, blobOf(settings, true));
    // A new processor starts at serial 1, so one accepted blob makes it 2.
    EXPECT_EQ(proc.stateSerial(), 2);
    EXPECT_TRUE(proc.hasPageSnapshot());
    EXPECT_EQ(Probe::engine(proc).cfg.shape, "maraca");
    EXPECT_EQ(Probe::engine(proc).cfg.size, 1.2);
    // The bead cap stands beside "cfg" in the text, not inside it, and still has to reach the
    // engine's configuration.
    EXPECT_EQ(Probe::engine(proc).cfg.maxParticles, 150);
    EXPECT_EQ(proc.roomLength(), 2.5);
    // The wet level is 0.9 times the "room" parameter: 0.3 gives 0.27.
    EXPECT_FLOAT_EQ(proc.wetLevel(), 0.27f);
    EXPECT_EQ(Probe::engine(proc).params.tilt, 20);
    EXPECT_EQ(Probe::engine(proc).warm, Probe::engine(proc).warmLen) << "a loaded sound settles silently first";

    juce::MemoryBlock saved;
    proc.getStateInformation(saved);
    EXPECT_EQ(saved, blobOf(settings, true)) << "unread properties travel unchanged";

    dazive::Processor other;
    load(other, saved);
    EXPECT_EQ(other.settingsText(), proc.settingsText());
    // Two juce::var values holding objects are equal only when they share the same object, so the
    // configurations are compared as JSON text.
    EXPECT_EQ(juce::JSON::toString(Probe::engineConfig(other)), juce::JSON::toString(Probe::engineConfig(proc)));
    EXPECT_EQ(Probe::engine(other).N, Probe::engine(proc).N);
}

struct ForeignCase {
    const char* name;
    // A std::string because the blobs contain NUL bytes. Such a case must pass its length, or the
    // literal would end at its first NUL.
    std::string bytes;
};

class ForeignBlob : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignBlob, ChangesNothing)
{
    dazive::Processor proc;
    // The engine's version is noted before the call, so a refused blob that still reconfigured the
    // engine would show.
    const auto version = Probe::engine(proc).version;
    const std::string& bytes = GetParam().bytes;
    proc.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(proc.stateSerial(), 1);
    EXPECT_EQ(proc.settingsText(), juce::String(dazive::Processor::defaultSettings));
    EXPECT_EQ(Probe::engine(proc).version, version);
    // A null pointer with a non-zero size must be turned away before any byte is read.
    proc.setStateInformation(nullptr, 10);
    EXPECT_EQ(proc.stateSerial(), 1);
}

// Blobs that must be refused whole. "longerMagic" begins with the right three letters but has a 2
// where the NUL belongs, and in "settingsNotUtf8" the byte 0xC0 is followed by a colon, which no
// UTF-8 sequence allows. The names become test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Blobs, ForeignBlob,
                         testing::Values(ForeignCase{"otherMagic", std::string("OV2\0{}\0\1", 8)},
                                         ForeignCase{"empty", ""},
                                         ForeignCase{"lowercase", std::string("ov1\0{}\0\0", 8)},
                                         ForeignCase{"longerMagic", std::string("OV12\0{}\0", 8)},
                                         ForeignCase{"xml", "<?xml version=\"1.0\"?><state/>"},
                                         // a saved state then lost its snapshot flag (found by fuzz_state_blob)
                                         ForeignCase{"settingsNotUtf8", std::string("OV1\0{\"a\"\xc0:1}\0\1", 14)}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SessionState, MagicAloneEmptiesTheSettingsAndPlaysTheDefaultConfiguration)
{
    dazive::Processor proc;
    // The magic is accepted with or without its closing NUL. Both count as loads with empty
    // settings, which takes the serial from 1 to 3.
    for (const auto& bytes : {std::string("OV1\0", 4), std::string("OV1")}) {
        proc.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_EQ(proc.settingsText(), "");
        EXPECT_FALSE(proc.hasPageSnapshot());
        EXPECT_TRUE(Probe::engineConfig(proc).isVoid());
        EXPECT_EQ(Probe::engine(proc).cfg.maxParticles, 500);
        EXPECT_EQ(Probe::engine(proc).cfg.shape, "egg");
    }
    EXPECT_EQ(proc.stateSerial(), 3);
    juce::MemoryBlock saved;
    proc.getStateInformation(saved);
    // Four bytes of magic, no text, the text's NUL and a zero flag. The default settings are
    // played but not written into the saved state.
    EXPECT_EQ(saved, juce::MemoryBlock("OV1\0\0\0", 6));
}

TEST(SessionState, SettingsAreReadLenientlyAndCalibNeverComesFromThem)
{
    dazive::Processor proc;
    load(proc, blobOf(R"({"cfg":{"shape":"tube"},"maxParticles":"120","params":{"room":0.5,"grip":1,"calib":9}})"));
    // The probe takes no lock itself, and loading a new configuration sets the calibration thread
    // to work, so the engine is read under its lock. juce::SpinLock is not re-entrant: nothing
    // called in this scope may take it again.
    const juce::SpinLock::ScopedLockType lock(Probe::engineLock(proc));
    EXPECT_EQ(Probe::engine(proc).cfg.shape, "tube");
    EXPECT_EQ(Probe::engine(proc).cfg.maxParticles, 120);
    // The cap given as the string "120" is also found in the stored configuration, although the
    // loaded "cfg" held only a shape.
    EXPECT_EQ(static_cast<double>(Probe::engineConfig(proc)["maxParticles"]), 120);
    EXPECT_FLOAT_EQ(proc.wetLevel(), 0.45f);
    EXPECT_EQ(Probe::engine(proc).params.grip, 1);
    // Grip is kept in two places, the engine's parameters and the MIDI map, and a load has to set
    // both.
    EXPECT_EQ(Probe::midiMap(proc).heldGrip(), 1);
    EXPECT_NE(Probe::engine(proc).params.calib, 9);
}

TEST(SessionState, ARoomLevelOrGripThatIsNoFiniteFloatKeepsThePreviousOne)
{
    dazive::Processor proc;
    load(proc, blobOf(R"({"params":{"room":0.5,"grip":0.6}})"));
    // 1e999 is too large even for a double, while 1e39 is a finite double but exceeds the largest
    // float, about 3.4e38. A check for finite doubles alone would let it through.
    for (const auto* text : {R"({"params":{"room":"1e999","grip":"nan"}})", R"({"params":{"room":1e39,"grip":"inf"}})",
                             R"({"params":{"room":"nan","grip":"-1e999"}})"}) {
        SCOPED_TRACE(text);
        load(proc, blobOf(text));
        EXPECT_FLOAT_EQ(proc.wetLevel(), 0.45f);
        EXPECT_EQ(Probe::midiMap(proc).heldGrip(), 0.6);
    }
}

TEST(SessionState, TextThatIsNotSettingsPlaysTheDefaultAndIsKeptAsItIs)
{
    dazive::Processor proc;
    // Sets a known wet level first, so that the loads below can be seen to leave it alone while
    // they reset the configuration.
    load(proc, blobOf(R"({"params":{"room":0.5}})"));
    const float wet = proc.wetLevel();
    // Three ways to fail: text that is not JSON, an object whose members have the wrong types, and
    // valid JSON that is not an object.
    for (const auto* text : {"not json {", R"({"cfg":"egg","params":7})", "[1,2]"}) {
        SCOPED_TRACE(text);
        load(proc, blobOf(text));
        EXPECT_TRUE(Probe::engineConfig(proc).isVoid());
        EXPECT_EQ(Probe::engine(proc).cfg.maxParticles, 500);
        EXPECT_EQ(proc.wetLevel(), wet);
        juce::MemoryBlock saved;
        proc.getStateInformation(saved);
        EXPECT_EQ(saved, blobOf(text));
    }
}

TEST(SessionState, SettingsNestedTooDeeplyPlayTheDefaultInsteadOfOverflowingTheStack)
{
    dazive::Processor proc;
    // 1,048,576 opening brackets, each one more level for a parser that calls itself per nested
    // array.
    const auto deep = R"({"cfg":)" + std::string(1 << 20, '[');
    load(proc, blobOf(juce::String(deep)));
    EXPECT_TRUE(Probe::engineConfig(proc).isVoid());
    EXPECT_EQ(Probe::engine(proc).cfg.maxParticles, 500);
    Probe::rebuildEngine(proc, 44100); // a new sample rate reads the settings again
    EXPECT_EQ(Probe::engine(proc).cfg.maxParticles, 500);
    juce::MemoryBlock saved;
    proc.getStateInformation(saved);
    EXPECT_EQ(saved, blobOf(juce::String(deep))) << "the text is kept as it came";
}

struct RoomSizeCase {
    const char* settings;
    double seconds;
};

class RoomSizeSetting : public testing::TestWithParam<RoomSizeCase> {};

TEST_P(RoomSizeSetting, IsClampedAndStoredWithoutRebuildingTheRoom)
{
    const auto c = GetParam();
    dazive::Processor proc;
    // 3.0 is neither the fallback nor a limit, so the result tells apart a length left alone
    // (3.0), one replaced by the default (1.4) and one that was clamped.
    Probe::setRoomSeconds(proc, 3.0);
    load(proc, blobOf(c.settings));
    EXPECT_EQ(proc.roomLength(), c.seconds);
}

// Lengths are held to 0.4 to 5 seconds: 12 becomes 5 and 0.1 becomes 0.4. "2.5s" is read by its
// leading number. A present but unusable value gives 1.4, whereas a missing key keeps the current
// length.
INSTANTIATE_TEST_SUITE_P(Values, RoomSizeSetting,
                         testing::Values(RoomSizeCase{R"({"roomSize":12})", 5},
                                         RoomSizeCase{R"({"roomSize":0.1})", 0.4},
                                         RoomSizeCase{R"({"roomSize":null})", 1.4},
                                         RoomSizeCase{R"({"roomSize":"2.5s"})", 2.5},
                                         RoomSizeCase{R"({"roomSize":"nan"})", 1.4},
                                         RoomSizeCase{R"({"roomSize":{}})", 1.4}, RoomSizeCase{R"({"cfg":{}})", 3.0}));

TEST(SessionState, APageSnapshotIsSavedWithItsFlag)
{
    dazive::Processor proc;
    // Stores the text and flag without applying them, so this processor's engine never receives
    // "ball". The save must therefore come from the stored text, and the shape checked at the end
    // can only come from the second processor's load.
    Probe::setSettingsText(proc, R"({"cfg":{"shape":"ball"},"sel":"p3"})", true);
    juce::MemoryBlock saved;
    proc.getStateInformation(saved);
    // The flag is the last byte of the blob, after the NUL that ends the text.
    EXPECT_EQ(static_cast<const char*>(saved.getData())[saved.getSize() - 1], 1);

    dazive::Processor other;
    load(other, saved);
    EXPECT_TRUE(other.hasPageSnapshot());
    EXPECT_EQ(other.settingsText(), proc.settingsText());
    EXPECT_EQ(Probe::engine(other).cfg.shape, "ball");
}
