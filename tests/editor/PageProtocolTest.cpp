// The page's messages on the real processor: each "toPlugin" message against the engine call it
// stands for, and the "fromPlugin" batches that the editor's tick builds.
#include "../plugin/PluginTestSupport.h"
#include "PageProtocol.h"

#include <cmath>
#include <functional>
#include <string>

namespace {

using namespace plugintest;
using Engine = dazive::ShakerEngine;

// Malformed text gives a void value instead of an error, so a typo in a test's message shows up as
// a message without effect.
juce::var json(const char* text)
{
    return juce::JSON::parse(juce::String(text));
}

// A prepared processor with the protocol under test on top. `proc` is declared first because
// members are built in that order and `protocol` is constructed from it.
struct ProtocolFixture {
    dazive::Processor proc;
    dazive::PageProtocol protocol{proc};

    // Stereo output without input, at 48000 Hz in blocks of 256. The wait lets `calib` settle
    // before a test reads or copies it.
    ProtocolFixture()
    {
        proc.setPlayConfigDetails(0, 2, 48000, 256);
        proc.prepareToPlay(48000, 256);
        waitForCalibration(proc);
    }

    /** The batch as a value; void when none was built. */
    juce::var batch()
    {
        std::string text;
        // Building a batch has side effects: a pending layout is sent once, and queued echoes and
        // the peak level are drained. A test therefore keeps the value it gets instead of asking
        // twice.
        if (!protocol.buildBatch(text)) return {};
        juce::var parsed;
        EXPECT_TRUE(juce::JSON::parse(juce::String(text), parsed).wasOk()) << text;
        return parsed;
    }

    // Builds a new batch at each call, so two calls in a row stand for two ticks of the editor.
    juce::var list() { return batch()["list"]; }
};

// Compares with exact equality: both engines have gone through the same operations from the same
// state, so even rounding has to agree.
void expectSameEngine(const Engine& a, const Engine& b)
{
    expectSameMotion(a, b);
    // Each table entry holds a pointer to a member, so a parameter added to `PARAMS` is compared
    // here without further change.
    for (const auto& p : dazive::PARAMS) EXPECT_EQ(a.params.*p.field, b.params.*p.field) << p.name;
    EXPECT_EQ(a.dragActive, b.dragActive);
    EXPECT_EQ(a.dragX, b.dragX);
    EXPECT_EQ(a.dragY, b.dragY);
    // A fatal check, since comparing positions says little once the particle counts differ. It
    // ends this helper, not the test that called it.
    ASSERT_EQ(a.N, b.N);
    EXPECT_EQ(a.px, b.px);
    EXPECT_EQ(a.py, b.py);
    EXPECT_EQ(a.pz, b.pz);
    EXPECT_EQ(a.volume, b.volume);
}

// One message and the direct calls it must equal. `name` becomes part of the test's name, so it
// has to be unique and made of letters, digits or underscores.
struct EngineCase {
    const char* name;
    const char* message;
    std::function<void(Engine&)> expected; // the same change made directly on a reference engine
};

class EngineMessage : public testing::TestWithParam<EngineCase> {};

// Sends the message to the processor, applies `expected` to a separate reference engine, and
// compares the two. A message that must be ignored has an empty `expected`, so the comparison then
// proves that the engine was left untouched.
TEST_P(EngineMessage, ChangesTheEngineAsTheDirectCallDoes)
{
    ProtocolFixture f;
    auto reference = referenceEngine(f.proc);
    // `calib` is measured by the processor, so the reference takes it over. A difference
    // afterwards can then only come from the message.
    reference->params.calib = Probe::engine(f.proc).params.calib;

    f.protocol.handle(json(GetParam().message));
    GetParam().expected(*reference);

    expectSameEngine(Probe::engine(f.proc), *reference);
}

// The cases fix how loosely typed values are read: "0.7x" counts as its leading number 0.7, a
// missing value as 0, and a `kind` that is no text as the default "alt". "1e999" overflows to
// infinity, and such a trigger is dropped whole. `calib` cannot be set from the page, neither
// alone nor inside `params`, where the other entries still apply.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineMessage,
    testing::Values(
        EngineCase{"param", R"({"type":"engine","m":{"type":"param","name":"tilt","value":30}})",
                   [](Engine& e) { e.setParam("tilt", 30); }},
        EngineCase{"paramValueFromAString", R"({"type":"engine","m":{"type":"param","name":"shake","value":"0.7x"}})",
                   [](Engine& e) { e.setParam("shake", 0.7); }},
        EngineCase{"paramWithoutValueIsZero", R"({"type":"engine","m":{"type":"param","name":"tilt"}})",
                   [](Engine& e) { e.setParam("tilt", 0); }},
        EngineCase{"unknownParamName", R"({"type":"engine","m":{"type":"param","name":"nope","value":3}})",
                   [](Engine&) {}},
        EngineCase{"calibAlone", R"({"type":"engine","m":{"type":"param","name":"calib","value":5}})", [](Engine&) {}},
        EngineCase{"calibInsideParams", R"({"type":"engine","m":{"type":"params","values":{"calib":5,"grip":0.5}}})",
                   [](Engine& e) { e.setParam("grip", 0.5); }},
        EngineCase{"paramsInOrder",
                   R"({"type":"engine","m":{"type":"params","values":{"tilt":10,"shake":"0.2","tilt2":1}}})",
                   [](Engine& e) {
                       // Two calls for three entries: the unknown `tilt2` is skipped without
                       // disturbing the others, and the text "0.2" is read as a number.
                       e.setParam("tilt", 10);
                       e.setParam("shake", 0.2);
                   }},
        EngineCase{"triggerDefaults", R"({"type":"engine","m":{"type":"trigger"}})",
                   [](Engine& e) { e.trigger("alt", 0.8, 1); }},
        EngineCase{"triggerFields", R"({"type":"engine","m":{"type":"trigger","kind":"swirl","vel":"0.3","sharp":2}})",
                   [](Engine& e) { e.trigger("swirl", 0.3, 2); }},
        EngineCase{"triggerKindNotText", R"({"type":"engine","m":{"type":"trigger","kind":7,"vel":1}})",
                   [](Engine& e) { e.trigger("alt", 1, 1); }},
        EngineCase{"triggerInfiniteVelocity", R"({"type":"engine","m":{"type":"trigger","vel":"1e999"}})",
                   [](Engine&) {}},
        EngineCase{"dragStartAndMove", R"({"type":"engine","m":{"type":"drag","active":true,"x":0.01,"y":-0.02}})",
                   [](Engine& e) { e.setDrag(true, 0.01, -0.02); }},
        EngineCase{"dragDefaults", R"({"type":"engine","m":{"type":"drag"}})",
                   [](Engine& e) { e.setDrag(false, 0, 0); }},
        EngineCase{"pour", R"({"type":"engine","m":{"type":"pour"}})", [](Engine& e) { e.pour(); }},
        EngineCase{
            "config",
            R"({"type":"engine","m":{"type":"config","cfg":{"shape":"tube","shell":"bamboo","size":1.2,)"
            R"("fills":[{"type":"rice","amount":12}],"maxParticles":200}}})",
            [](Engine& e) {
                // The reference gets the same `cfg` object through `configFromJson`, so the case
                // checks the route to `configure`, not the parsing itself.
                e.configure(dazive::configFromJson(json(
                    R"({"shape":"tube","shell":"bamboo","size":1.2,"fills":[{"type":"rice","amount":12}],"maxParticles":200})")));
            }},
        EngineCase{"unknownEngineMessage", R"({"type":"engine","m":{"type":"explode"}})", [](Engine&) {}},
        EngineCase{"engineWithoutMessage", R"({"type":"engine"})", [](Engine&) {}},
        EngineCase{"unknownType", R"({"type":"Trigger","m":{"type":"trigger"}})", [](Engine&) {}},
        EngineCase{"noType", R"({"m":{"type":"pour"}})", [](Engine&) {}},
        EngineCase{"notAnObject", R"([1,2,3])", [](Engine&) {}}),
    [](const auto& test) { return std::string(test.param.name); });

// Covers both ways a grip can arrive, inside `params` and as a single `param`, because each has to
// tell the MIDI map as well as the engine.
TEST(PageProtocol, GripFromThePageIsHeldForTheSustainPedal)
{
    ProtocolFixture f;
    f.protocol.handle(json(R"({"type":"engine","m":{"type":"params","values":{"grip":0.6}}})"));
    EXPECT_EQ(Probe::midiMap(f.proc).heldGrip(), 0.6);
    f.protocol.handle(json(R"({"type":"engine","m":{"type":"param","name":"grip","value":0.25}})"));
    EXPECT_EQ(Probe::midiMap(f.proc).heldGrip(), 0.25);

    // Pedal down frees the shell; pedal up restores the grip the page set last.
    runBlock(f.proc, 64, midiAt({{juce::MidiMessage::controllerEvent(1, 64, 127), 0}}));
    // Controller 64 is the sustain pedal. While it is down the engine's grip is 0, but the held
    // 0.25 must survive in the MIDI map.
    EXPECT_EQ(Probe::engine(f.proc).params.grip, 0);
    runBlock(f.proc, 64, midiAt({{juce::MidiMessage::controllerEvent(1, 64, 0), 0}}));
    // 0.25 and not 0.6: the later message replaced the held value.
    EXPECT_EQ(Probe::engine(f.proc).params.grip, 0.25);
}

// A new configuration has to be stored for saving and also has to start a new calibration, because
// the old `calib` belongs to the old sound.
TEST(PageProtocol, ConfigIsKeptAndCalibratedForTheNewSound)
{
    ProtocolFixture f;
    // Read before the message, when the fixture has already waited for the first calibration, so
    // this is a settled value to compare with.
    const double before = Probe::engine(f.proc).params.calib;
    f.protocol.handle(json(R"({"type":"engine","m":{"type":"config","cfg":{"shape":"box","shell":"steel",)"
                           R"("fills":[{"type":"lead","amount":80}],"maxParticles":400}}})"));
    EXPECT_EQ(Probe::engineConfig(f.proc)["shape"].toString(), "box");
    EXPECT_EQ(static_cast<int>(Probe::engineConfig(f.proc)["maxParticles"]), 400);
    // The new value arrives some time after `handle` returns, so reading `calib` without waiting
    // could still give the old one.
    waitForCalibration(f.proc);
    EXPECT_NE(Probe::engine(f.proc).params.calib, before);
}

// Each case states both results, so a message for one setting is also shown to leave the other
// alone.
struct LevelCase {
    const char* message;
    float wet;      // wetLevel afterwards, from 0.2
    double roomSec; // roomSeconds afterwards, from 1.4
};

class LevelMessage : public testing::TestWithParam<LevelCase> {};

// Starts from 0.2 and 1.4, which makes an ignored message recognisable by those values staying in
// place.
TEST_P(LevelMessage, SetsTheRoom)
{
    ProtocolFixture f;
    f.proc.setWetLevel(0.2f);
    Probe::setRoomSeconds(f.proc, 1.4);
    f.protocol.handle(json(GetParam().message));
    EXPECT_FLOAT_EQ(f.proc.wetLevel(), GetParam().wet);
    EXPECT_DOUBLE_EQ(f.proc.roomLength(), GetParam().roomSec);
}

// A missing wet value counts as 0 and `true` as 1. 1e39 is finite as a double but beyond the
// largest float, about 3.4e38. Room lengths are clamped, so 10 gives 5 and 0.1 gives 0.4. The last
// two cases bracket the smallest step that is taken: a change of 0.0009 s is ignored, one of
// 0.0011 s is applied.
INSTANTIATE_TEST_SUITE_P(
    Cases, LevelMessage,
    testing::Values(
        LevelCase{R"({"type":"wet","v":0.45})", 0.45f, 1.4}, LevelCase{R"({"type":"wet","v":"0.3"})", 0.3f, 1.4},
        LevelCase{R"({"type":"wet"})", 0.0f, 1.4}, LevelCase{R"({"type":"wet","v":true})", 1.0f, 1.4},
        // a value that is no finite number would poison every sample: kept as it was
        LevelCase{R"({"type":"wet","v":"1e999"})", 0.2f, 1.4},
        LevelCase{R"({"type":"wet","v":1e39})", 0.2f, 1.4}, // finite, but not as a float
        LevelCase{R"({"type":"roomSize","v":2.5})", 0.2f, 2.5}, LevelCase{R"({"type":"roomSize","v":10})", 0.2f, 5.0},
        LevelCase{R"({"type":"roomSize","v":0.1})", 0.2f, 0.4}, LevelCase{R"({"type":"roomSize","v":"3s"})", 0.2f, 3.0},
        LevelCase{R"({"type":"roomSize","v":"nan"})", 0.2f, 1.4},
        LevelCase{R"({"type":"roomSize","v":1.4009})", 0.2f, 1.4},
        LevelCase{R"({"type":"roomSize","v":1.4011})", 0.2f, 1.4011}));

// A missing room size means the default length, unlike a missing wet level, which means 0.
TEST(PageProtocol, RoomSizeWithoutValueIsTheDefaultAndSmallStepsRebuildNothing)
{
    ProtocolFixture f;
    // Away from the default, so that falling back to 1.4 is a visible change.
    Probe::setRoomSeconds(f.proc, 2.0);
    f.protocol.handle(json(R"({"type":"roomSize"})"));
    EXPECT_DOUBLE_EQ(f.proc.roomLength(), 1.4);
    // Only 0.0005 s from the current length, too small a step to be worth a new impulse.
    f.protocol.handle(json(R"({"type":"roomSize","v":1.4005})"));
    EXPECT_DOUBLE_EQ(f.proc.roomLength(), 1.4);
}

TEST(PageProtocol, RoomLengthsReachTheConvolutionThroughTheAudioBlocksOneLoadAtATime)
{
    // The message thread only builds each impulse; the audio blocks hand them to the convolution
    // one at a time: the next only once the last is in place (or a second of audio later), newer
    // lengths replacing each other meanwhile. So a new length at every block costs a load per
    // switch the convolution makes, not one per message, and the last length stays.
    ProtocolFixture f;
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    // The count runs from the room's construction, so the test works with differences from here.
    const int loadsBefore = Probe::room(f.proc).loads();
    // A switch is seen as a change in the length being played. That works because successive
    // lengths differ by 0.02 s, or 960 samples at 48000 Hz.
    int switches = 0, size = Probe::room(f.proc).currentImpulseSamples();
    // Runs one block of audio, then looks for a switch, so switches are counted at block
    // resolution.
    auto block = [&] {
        f.proc.processBlock(buffer, midi);
        if (Probe::room(f.proc).currentImpulseSamples() != size) {
            size = Probe::room(f.proc).currentImpulseSamples();
            ++switches;
        }
    };
    const int messages = 200; // 1.07 s of audio
    double last = 0;
    for (int i = 0; i < messages; ++i) {
        // Climbs from 1.0 to about 4.98 s, inside the permitted 0.4 to 5 s. No length is clamped,
        // so no two messages ask for the same one.
        last = 1.0 + 0.02 * i;
        f.protocol.handle(json((R"({"type":"roomSize","v":)" + std::to_string(last) + "}").c_str()));
        block();
    }
    // The same floor as in `makeRoomImpulse`, so the last length is recognised by its exact sample
    // count.
    const int expected = static_cast<int>(std::floor(last * 48000));
    // Keeps audio running, since the hand-over happens in the blocks. The short sleep gives JUCE's
    // loader thread real time to prepare the impulse, and the limit of 5000 blocks ends the test
    // if it never arrives.
    for (int b = 0; b < 5000 && size != expected; ++b) {
        block();
        juce::Thread::sleep(1);
    }
    EXPECT_EQ(size, expected);
    // one load per switch, plus the one in flight when the burst began and at most two handed
    // over after a second of audio waited
    EXPECT_LE(Probe::room(f.proc).loads() - loadsBefore, switches + 3) << switches << " switches";
    // A bound that does not depend on the switches counted: fewer than 100 loads for 200 messages.
    EXPECT_LT(Probe::room(f.proc).loads() - loadsBefore, messages / 2);
}

// Follows a page snapshot into the settings text, through a state blob and into a second
// processor.
TEST(PageProtocol, SnapBecomesTheSavedSettings)
{
    ProtocolFixture f;
    f.protocol.handle(
        json(R"({"type":"snap","s":{"cfg":{"shape":"egg"},"name":"A\nB </script>","params":{"room":0.3}}})"));
    EXPECT_TRUE(f.proc.hasPageSnapshot());
    // The newline in the name must stay escaped in the stored text, while the parsed name below
    // contains a real one again.
    EXPECT_FALSE(f.proc.settingsText().containsChar('\n'));
    const auto back = juce::JSON::parse(f.proc.settingsText());
    EXPECT_EQ(back["name"].toString(), "A\nB </script>");
    EXPECT_EQ(static_cast<double>(back["params"]["room"]), 0.3);

    juce::MemoryBlock blob;
    f.proc.getStateInformation(blob);
    // Never prepared for playback: restoring a state must work before the host has set a sample
    // rate.
    dazive::Processor other;
    other.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_EQ(other.settingsText(), f.proc.settingsText());
    EXPECT_TRUE(other.hasPageSnapshot());
}

// Follows the page's start: nothing until it says hello, then a full batch, then batches without a
// layout until one is due again.
TEST(PageBatch, NothingBeforeHelloThenLayoutFrameAndLevelInOrder)
{
    ProtocolFixture f;
    EXPECT_TRUE(f.batch().isVoid());

    f.protocol.handle(json(R"({"type":"hello"})"));
    const auto b = f.batch();
    EXPECT_EQ(b["t"].toString(), "batch");
    const auto list = b["list"];
    // Fatal, because the lines below index the entries by position: layout, frame, level.
    ASSERT_EQ(list.size(), 3);
    const auto layout = list[0]["m"];
    const auto frame = list[1]["m"];
    EXPECT_EQ(list[0]["t"].toString(), "engine");
    EXPECT_EQ(layout["type"].toString(), "layout");
    EXPECT_EQ(frame["type"].toString(), "frame");
    EXPECT_EQ(list[2]["t"].toString(), "level");

    // No audio block runs between building the batch and these comparisons, so the engine still
    // holds the state that was sent.
    const auto& e = Probe::engine(f.proc);
    EXPECT_EQ(static_cast<int>(layout["version"]), static_cast<int>(e.version));
    EXPECT_EQ(static_cast<int>(frame["version"]), static_cast<int>(e.version));
    ASSERT_EQ(static_cast<int>(layout["N"]), e.N);
    ASSERT_EQ(layout["slotOf"].size(), e.N);
    ASSERT_EQ(layout["rad"].size(), e.N);
    for (int i = 0; i < e.N; ++i) {
        EXPECT_EQ(static_cast<int>(layout["slotOf"][i]), e.slotOf[static_cast<size_t>(i)]);
        EXPECT_DOUBLE_EQ(static_cast<double>(layout["rad"][i]), e.rad[static_cast<size_t>(i)]);
    }
    ASSERT_EQ(layout["slots"].size(), static_cast<int>(e.slots.size()));
    const auto slot = layout["slots"][0];
    EXPECT_EQ(slot["key"].toString(), juce::String(e.slots[0].key));
    EXPECT_EQ(static_cast<int>(slot["count"]), e.slots[0].count);
    // The real count is sent rounded to a whole number, with halves going up: 12.5 would be sent
    // as 13.
    EXPECT_EQ(static_cast<double>(slot["real"]), std::floor(e.slots[0].real + 0.5));
    EXPECT_DOUBLE_EQ(static_cast<double>(slot["mult"]), e.slots[0].mult);
    EXPECT_DOUBLE_EQ(static_cast<double>(layout["volume"]), e.volume);

    // Positions are one flat array of x, y, z triples: particle i has its x at 3i and its z at 3i
    // + 2.
    ASSERT_EQ(frame["pos"].size(), 3 * e.N);
    for (int i = 0; i < e.N; ++i) {
        // Compared as floats, so the text of the batch needs to carry a position only to float
        // precision.
        EXPECT_EQ(static_cast<float>(static_cast<double>(frame["pos"][3 * i])),
                  static_cast<float>(e.px[static_cast<size_t>(i)]));
        EXPECT_EQ(static_cast<float>(static_cast<double>(frame["pos"][3 * i + 2])),
                  static_cast<float>(e.pz[static_cast<size_t>(i)]));
    }
    EXPECT_DOUBLE_EQ(static_cast<double>(frame["cx"]), e.cx);
    EXPECT_DOUBLE_EQ(static_cast<double>(frame["theta"]), e.theta);
    EXPECT_EQ(static_cast<int>(frame["hits"]), e.hits);

    // The next tick has no layout until the configuration changes or the page says hello again.
    const auto next = f.list();
    // Just the frame and the level are left, so the frame moves up to index 0.
    ASSERT_EQ(next.size(), 2);
    EXPECT_EQ(next[0]["m"]["type"].toString(), "frame");

    f.protocol.handle(json(R"({"type":"hello"})"));
    EXPECT_EQ(f.list()[0]["m"]["type"].toString(), "layout");

    // A configuration change makes a layout due without a new hello.
    f.protocol.handle(json(R"({"type":"engine","m":{"type":"config","cfg":{"fills":[{"type":"sand","amount":5}]}}})"));
    const auto afterConfig = f.list();
    ASSERT_EQ(afterConfig.size(), 3);
    EXPECT_EQ(afterConfig[0]["m"]["type"].toString(), "layout");
    EXPECT_EQ(static_cast<int>(afterConfig[0]["m"]["version"]), static_cast<int>(Probe::engine(f.proc).version));
    // Layout and frame must carry the same version, or the page would apply positions to slots of
    // another configuration.
    EXPECT_EQ(static_cast<int>(afterConfig[1]["m"]["version"]), static_cast<int>(Probe::engine(f.proc).version));
}

// Changes made by MIDI are echoed to the page as "sync" entries, placed between the frame and the
// level.
TEST(PageBatch, EchoesDrainInOrderAndTheLevelIsExchangedToZero)
{
    ProtocolFixture f;
    render(f.proc, 1.6, 256); // the engine's quiet start after configuring
    f.protocol.handle(json(R"({"type":"hello"})"));
    // Drops the first batch, which carries the layout, so that the next one starts with the frame.
    f.batch();

    // Both pitch wheel moves fall into one block with the modulation wheel between them. Three
    // separate echoes must result: the second tilt may not overwrite the first. The note makes the
    // sound for the peak.
    runBlock(f.proc, 256,
             midiAt({{juce::MidiMessage::pitchWheel(1, 16383), 0},
                     {juce::MidiMessage::controllerEvent(1, 1, 127), 10},
                     {juce::MidiMessage::pitchWheel(1, 0), 20},
                     {juce::MidiMessage::noteOn(1, 60, 1.0f), 30}}));
    for (int i = 0; i < 40; ++i) runBlock(f.proc, 256);
    // Reading the peak here does not clear it: the batch below must still report the same value.
    const float peak = f.proc.peakLevel();
    ASSERT_GT(peak, 0.0f);

    const auto list = f.list();
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list[1]["t"].toString(), "sync");
    EXPECT_EQ(list[1]["name"].toString(), "tilt");
    // The wheel's top is 16383, which is 8191 steps above the centre 8192. 8191/8192 × 90 is about
    // 89.989, hence the tolerance. The bottom is a full 8192 steps away and gives exactly −90.
    EXPECT_NEAR(static_cast<double>(list[1]["value"]), 90.0, 0.02);
    EXPECT_EQ(list[2]["name"].toString(), "grip");
    EXPECT_EQ(static_cast<double>(list[2]["value"]), 1.0);
    EXPECT_EQ(list[3]["name"].toString(), "tilt");
    EXPECT_EQ(static_cast<double>(list[3]["value"]), -90.0);
    EXPECT_EQ(static_cast<float>(static_cast<double>(list[4]["v"])), peak);
    // Building the batch took the peak and left 0, so the next tick reports only what has sounded
    // since.
    EXPECT_EQ(f.proc.peakLevel(), 0.0f);

    // No block has run since, so there are no echoes and the level is 0.
    const auto quiet = f.list();
    ASSERT_EQ(quiet.size(), 2);
    EXPECT_EQ(static_cast<double>(quiet[1]["v"]), 0.0);
}

// Checks `isArray` next to the size, because a `var` that is no array also reports a size of 0.
TEST(PageBatch, AnEmptyShakerSendsEmptyArrays)
{
    ProtocolFixture f;
    f.protocol.handle(json(R"({"type":"engine","m":{"type":"config","cfg":{"fills":[]}}})"));
    ASSERT_EQ(Probe::engine(f.proc).N, 0);
    f.protocol.handle(json(R"({"type":"hello"})"));
    const auto list = f.list();
    EXPECT_EQ(static_cast<int>(list[0]["m"]["N"]), 0);
    EXPECT_EQ(list[0]["m"]["slotOf"].size(), 0);
    EXPECT_TRUE(list[0]["m"]["slotOf"].isArray());
    EXPECT_EQ(list[0]["m"]["slots"].size(), 0);
    EXPECT_TRUE(list[1]["m"]["pos"].isArray());
    EXPECT_EQ(list[1]["m"]["pos"].size(), 0);
}

} // namespace
