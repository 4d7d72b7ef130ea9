// The background loudness calibration: its measuring plan, its gain, and which results arrive.
#include "PluginTestSupport.h"

#include <cmath>

using namespace plugintest;

struct PlanCase {
    double rate;
    int blocks;
    int every;
    int firstMeasured;
    std::vector<int> strokes;
};

class CalibrationPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(CalibrationPlan, MeasuresAfterTheSettlingWithAStrokeEveryQuarterSecond)
{
    const auto c = GetParam();
    const ov::CalibrationPlan plan(c.rate);
    EXPECT_EQ(plan.blocks, c.blocks);
    EXPECT_EQ(plan.everyBlocks, c.every);
    std::vector<int> strokes;
    int firstMeasured = -1;
    int measuredSamples = 0;
    for (int b = 0; b < plan.blocks; ++b) {
        if (plan.isMeasured(b)) {
            measuredSamples += ov::CalibrationPlan::blockSamples;
            if (firstMeasured < 0)
                firstMeasured = b;
        }
        if (plan.hasStroke(b))
            strokes.push_back(b);
    }
    EXPECT_EQ(firstMeasured, c.firstMeasured);
    EXPECT_EQ(measuredSamples, (c.blocks - c.firstMeasured) * 128);
    EXPECT_EQ(strokes, c.strokes);
}

INSTANTIATE_TEST_SUITE_P(Rates, CalibrationPlan,
                         testing::Values(PlanCase{48000, 469, 94, 151, {188, 282, 376}},
                                         PlanCase{44100, 431, 86, 138, {172, 258, 344, 430}}));

TEST(Calibration, GainPullsTowardMinus15dBKeeping30PercentOfTheDifference)
{
    EXPECT_NEAR(ov::CalibrationPlan::gainFor(0.1778279410038923), 1.0, 1e-8);
    EXPECT_NEAR(ov::CalibrationPlan::gainFor(0.1778279410038923 / 10), std::pow(10.0, 0.7), 1e-6);
    EXPECT_EQ(ov::CalibrationPlan::clampGain(ov::CalibrationPlan::gainFor(0)), 60);
    EXPECT_EQ(ov::CalibrationPlan::clampGain(1e9), 60);
    EXPECT_EQ(ov::CalibrationPlan::clampGain(1e-9), 0.02);
}

TEST(Calibration, SetsTheMeasuredGainOnThePlayingEngine)
{
    DaziveProcessor proc;
    waitForCalibration(proc);
    const double expected = ov::CalibrationPlan::clampGain(ov::measureCalibration<DodureDare::Engine>(
        DodureDare::configFromJson(proc.engineConfig), 48000, [] { return false; }));
    EXPECT_NE(expected, 1.0);
    EXPECT_EQ(proc.engine->params.calib, expected);
}

TEST(Calibration, ASilentConfigurationGetsTheLargestGain)
{
    DaziveProcessor proc;
    const auto blob = [] {
        juce::MemoryBlock b;
        ov::writeStateBlob(b, {R"({"cfg":{"shape":"ball","fills":[]}})", false});
        return b;
    }();
    proc.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    waitForCalibration(proc);
    EXPECT_EQ(proc.engine->N, 0);
    EXPECT_EQ(proc.engine->params.calib, 60);
}

// Calibration jobs queue behind a gate so that the test can change the processor before they run.
enum class Change { none, newerRequest, otherRate };

struct StaleCase {
    const char* name;
    Change change;
    bool applied;
};

class CalibrationResult : public testing::TestWithParam<StaleCase> {};

TEST_P(CalibrationResult, ReachesTheEngineOnlyWhenNoNewerRequestOrRateCameFirst)
{
    const auto c = GetParam();
    DaziveProcessor proc;
    waitForCalibration(proc);
    constexpr double marker = 7.5;
    {
        const juce::SpinLock::ScopedLockType lock(proc.engineLock);
        proc.engine->setParam("calib", marker);
    }

    juce::WaitableEvent gate;
    proc.calibPool.addJob([&gate] { gate.wait(); });
    proc.startCalibration();
    if (c.change == Change::newerRequest)
        ++proc.calibGeneration; // what a later request does before queuing its own job
    if (c.change == Change::otherRate) {
        const juce::SpinLock::ScopedLockType lock(proc.engineLock);
        proc.engineSampleRate = 44100;
    }
    gate.signal();
    waitForCalibration(proc);

    const double calib = proc.engine->params.calib;
    EXPECT_EQ(calib != marker, c.applied) << calib;
    proc.engineSampleRate = 48000;
}

INSTANTIATE_TEST_SUITE_P(Requests, CalibrationResult,
                         testing::Values(StaleCase{"current", Change::none, true},
                                         StaleCase{"overtaken", Change::newerRequest, false},
                                         StaleCase{"otherRate", Change::otherRate, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Calibration, OnlyTheLastOfQuickRequestsIsMeasured)
{
    DaziveProcessor proc;
    waitForCalibration(proc);
    juce::WaitableEvent gate;
    proc.calibPool.addJob([&gate] { gate.wait(); });
    proc.engineConfig = juce::JSON::parse(R"({"shape":"tube","fills":[{"type":"rice","amount":20}],"maxParticles":60})");
    proc.startCalibration();
    proc.engineConfig = juce::JSON::parse(R"({"shape":"box","fills":[{"type":"shot2","amount":10}],"maxParticles":60})");
    proc.startCalibration();
    gate.signal();
    waitForCalibration(proc);
    const double expected = ov::CalibrationPlan::clampGain(ov::measureCalibration<DodureDare::Engine>(
        DodureDare::configFromJson(proc.engineConfig), 48000, [] { return false; }));
    EXPECT_EQ(proc.engine->params.calib, expected);
}

TEST(Calibration, ClosingTheProcessorStopsARunningMeasurement)
{
    auto proc = std::make_unique<DaziveProcessor>();
    proc->startCalibration();
    juce::Thread::sleep(5);
    proc.reset(); // must not wait for whole measurements, nor touch a freed engine
    SUCCEED();
}
