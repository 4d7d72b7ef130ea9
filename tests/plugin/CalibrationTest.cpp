// The background loudness calibration: its measuring plan, its gain, and which results arrive.
#include "PluginTestSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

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
    const dazive::CalibrationPlan plan(c.rate);
    EXPECT_EQ(plan.blocks, c.blocks);
    EXPECT_EQ(plan.everyBlocks, c.every);
    std::vector<int> strokes;
    int firstMeasured = -1;
    int measuredSamples = 0;
    for (int b = 0; b < plan.blocks; ++b) {
        if (plan.isMeasured(b)) {
            measuredSamples += dazive::CalibrationPlan::blockSamples;
            if (firstMeasured < 0) firstMeasured = b;
        }
        if (plan.hasStroke(b)) strokes.push_back(b);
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
    EXPECT_NEAR(dazive::CalibrationPlan::gainFor(0.1778279410038923), 1.0, 1e-8);
    EXPECT_NEAR(dazive::CalibrationPlan::gainFor(0.1778279410038923 / 10), std::pow(10.0, 0.7), 1e-6);
    EXPECT_EQ(dazive::CalibrationPlan::clampGain(dazive::CalibrationPlan::gainFor(0)), 60);
    EXPECT_EQ(dazive::CalibrationPlan::clampGain(1e9), 60);
    EXPECT_EQ(dazive::CalibrationPlan::clampGain(1e-9), 0.02);
}

TEST(Calibration, SetsTheMeasuredGainOnThePlayingEngine)
{
    dazive::Processor proc;
    waitForCalibration(proc);
    const double expected = dazive::CalibrationPlan::clampGain(dazive::measureCalibration<dazive::ShakerEngine>(
        dazive::configFromJson(Probe::engineConfig(proc)), 48000, [] { return false; }));
    EXPECT_NE(expected, 1.0);
    EXPECT_EQ(Probe::engine(proc).params.calib, expected);
}

TEST(Calibration, ASilentConfigurationGetsTheLargestGain)
{
    dazive::Processor proc;
    const auto blob = [] {
        juce::MemoryBlock b;
        dazive::writeStateBlob(b, {R"({"cfg":{"shape":"ball","fills":[]}})", false});
        return b;
    }();
    proc.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    waitForCalibration(proc);
    EXPECT_EQ(Probe::engine(proc).N, 0);
    EXPECT_EQ(Probe::engine(proc).params.calib, 60);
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
    dazive::Processor proc;
    waitForCalibration(proc);
    constexpr double marker = 7.5;
    {
        const juce::SpinLock::ScopedLockType lock(Probe::engineLock(proc));
        Probe::engine(proc).setParam("calib", marker);
    }

    juce::WaitableEvent gate;
    Probe::calibration(proc).post([&gate] { gate.wait(); });
    Probe::startCalibration(proc);
    if (c.change == Change::newerRequest)
        ++Probe::calibGeneration(proc); // what a later request does before queuing its own job
    if (c.change == Change::otherRate) Probe::setEngineSampleRate(proc, 44100);
    gate.signal();
    waitForCalibration(proc);

    const double calib = Probe::engine(proc).params.calib;
    EXPECT_EQ(calib != marker, c.applied) << calib;
    Probe::setEngineSampleRate(proc, 48000);
}

INSTANTIATE_TEST_SUITE_P(Requests, CalibrationResult,
                         testing::Values(StaleCase{"current", Change::none, true},
                                         StaleCase{"overtaken", Change::newerRequest, false},
                                         StaleCase{"otherRate", Change::otherRate, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Calibration, OnlyTheLastOfQuickRequestsIsMeasured)
{
    dazive::Processor proc;
    waitForCalibration(proc);
    juce::WaitableEvent gate;
    Probe::calibration(proc).post([&gate] { gate.wait(); });
    Probe::setEngineConfig(
        proc, juce::JSON::parse(R"({"shape":"tube","fills":[{"type":"rice","amount":20}],"maxParticles":60})"));
    Probe::startCalibration(proc);
    Probe::setEngineConfig(
        proc, juce::JSON::parse(R"({"shape":"box","fills":[{"type":"shot2","amount":10}],"maxParticles":60})"));
    Probe::startCalibration(proc);
    gate.signal();
    waitForCalibration(proc);
    const double expected = dazive::CalibrationPlan::clampGain(dazive::measureCalibration<dazive::ShakerEngine>(
        dazive::configFromJson(Probe::engineConfig(proc)), 48000, [] { return false; }));
    EXPECT_EQ(Probe::engine(proc).params.calib, expected);
}

// The real engine, which counts the blocks that a measurement renders and holds the one numbered
// `parkAt` until the test lets it go: a measurement caught in the middle of its run.
struct ParkingEngine : dazive::ShakerEngine {
    using dazive::ShakerEngine::ShakerEngine;
    static constexpr int parkAt = 10;
    static inline std::atomic<int> blocks{0};
    static inline juce::WaitableEvent parked{true}, release{true};

    void process(float* left, float* right, int count)
    {
        if (++blocks == parkAt) {
            parked.signal();
            release.wait(120000);
        }
        dazive::ShakerEngine::process(left, right, count);
    }
};

// What the processor's destructor does to a measurement under way: it stops the calibration thread,
// whose stop flag is what every measurement of the processor checks between its blocks.
TEST(Calibration, StoppingTheCalibrationThreadEndsARunningMeasurementAtItsNextBlock)
{
    ParkingEngine::blocks = 0;
    ParkingEngine::parked.reset();
    ParkingEngine::release.reset();
    dazive::CalibrationThread calibration;
    const auto config = dazive::configFromJson(juce::JSON::parse(dazive::Processor::defaultSettings)["cfg"]);
    calibration.post([&calibration, config] {
        dazive::measureCalibration<ParkingEngine>(config, 48000,
                                                  [&calibration] { return calibration.stopRequested(); });
    });
    ASSERT_TRUE(ParkingEngine::parked.wait(120000)) << "the measurement did not start";

    // The parked block goes on once the measurement has been asked to stop.
    std::thread releaser([&calibration] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!calibration.stopRequested() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        ParkingEngine::release.signal();
    });
    calibration.stop();
    releaser.join();

    // The block under way finishes; the measurement checks before the next one and ends there.
    EXPECT_EQ(ParkingEngine::blocks.load(), ParkingEngine::parkAt);
    EXPECT_LT(ParkingEngine::blocks.load(), dazive::CalibrationPlan(48000).blocks);
}

TEST(Calibration, ProcessorsClosedMidMeasurementOnABusyMachineEndCleanly)
{
    // Busy threads beside the test, more than there are cores: the calibration thread gets the
    // processor late and seldom, as in a host that closes a plug-in while the machine is loaded.
    std::atomic<bool> done{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 3; ++i)
        busy.emplace_back([&done] {
            volatile double x = 0;
            while (!done.load(std::memory_order_relaxed)) x = x + 1;
        });

    juce::Random random(1313);
    int closedMidMeasurement = 0;
    constexpr int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        auto proc = std::make_unique<dazive::Processor>(); // queues the first measurement
        if (round % 2 == 1) {
            // a second request behind the first, so that one waits while the other runs
            Probe::setEngineConfig(*proc,
                                   juce::JSON::parse(R"({"shape":"tube","fills":[{"type":"rice","amount":40}]})"));
            Probe::startCalibration(*proc);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random.nextInt(30000)));
        if (Probe::calibration(*proc).pending() > 0) ++closedMidMeasurement;
        proc.reset();
    }
    done = true;
    for (auto& t : busy) t.join();
    std::printf("figure: %d of %d processors closed with a measurement waiting or running\n", closedMidMeasurement,
                rounds);
    EXPECT_GT(closedMidMeasurement, 0);
}
