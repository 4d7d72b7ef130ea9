#pragma once
// The offline loudness measurement behind the calibration gain of a configuration.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <utility>

namespace dazive {

/**
 * The fixed measurement: 1.25 s of a private engine in 128-sample blocks after a 0.35 s silent
 * settling, an "alt" stroke at velocity 0.8 every quarter second, the left channel measured after
 * 0.4 s at master 0.02 (scaled back to master 1). The gain pulls the level toward −15 dB and keeps
 * 30 % of the natural difference (power 0.7).
 */
struct CalibrationPlan {
    static constexpr int blockSamples = 128;
    static constexpr double settleSec = 0.35;
    static constexpr double runSec = 1.25;
    static constexpr double measureAfterSec = 0.4;
    static constexpr double strokeEverySec = 0.25;
    static constexpr double strokeVel = 0.8;
    static constexpr double runMaster = 0.02;
    static constexpr double runGrip = 0.35;
    static constexpr double targetLevel = 0.1778279410038923; // −15 dB
    static constexpr double exponent = 0.7;
    static constexpr double minGain = 0.02;
    static constexpr double maxGain = 60;

    double sampleRate = 48000;
    int blocks = 0;      // blocks rendered
    int everyBlocks = 1; // blocks between strokes

    explicit CalibrationPlan(double rate)
        : sampleRate(rate),
          blocks(std::max(0, static_cast<int>(std::ceil(runSec * rate / blockSamples)))),
          // at least 1, so that absurdly low rates cannot divide by zero
          everyBlocks(std::max(1, static_cast<int>(std::floor(strokeEverySec * rate / blockSamples + 0.5))))
    {}

    double blockStartSec(int b) const { return b * static_cast<double>(blockSamples) / sampleRate; }
    bool isMeasured(int b) const { return blockStartSec(b) > measureAfterSec; }
    bool hasStroke(int b) const { return isMeasured(b) && b % everyBlocks == 0; }
    int settleSamples() const { return static_cast<int>(std::floor(settleSec * sampleRate + 0.5)); }

    /** The gain for a measured RMS at master 1, before clamping. */
    static double gainFor(double rms) { return std::pow(targetLevel / (rms + 1e-9), exponent); }
    static double clampGain(double gain) { return std::clamp(gain, minGain, maxGain); }
};

/**
 * Measures a configuration with a private engine of type `Engine` and returns its unclamped
 * calibration gain, or a negative value when `shouldStop` asked to give up. Runs on the calling
 * thread and touches nothing shared.
 */
template <typename Engine, typename Config, typename StopFn>
double measureCalibration(const Config& config, double sampleRate, StopFn&& shouldStop)
{
    const CalibrationPlan plan(sampleRate);
    Engine engine(sampleRate);
    engine.configure(config);
    engine.warm = plan.settleSamples();
    engine.warmLen = engine.warm;
    engine.setParam("master", CalibrationPlan::runMaster);
    engine.setParam("grip", CalibrationPlan::runGrip);

    std::array<float, CalibrationPlan::blockSamples> left{}, right{};
    double sum = 0;
    long count = 0;
    for (int b = 0; b < plan.blocks; ++b) {
        if (shouldStop()) return -1;
        if (plan.hasStroke(b)) engine.trigger("alt", CalibrationPlan::strokeVel, 1);
        engine.process(left.data(), right.data(), CalibrationPlan::blockSamples);
        if (plan.isMeasured(b)) {
            for (float x : left) {
                const double v = x / CalibrationPlan::runMaster;
                sum += v * v;
            }
            count += CalibrationPlan::blockSamples;
        }
    }
    const double rms = std::sqrt(sum / static_cast<double>(std::max(1L, count)));
    return CalibrationPlan::gainFor(rms);
}

/**
 * The processor's calibration thread: runs tasks one at a time, oldest first. `stop` drops the
 * tasks that wait, asks the running one to end (it checks `stopRequested` between blocks) and
 * joins the thread. Nothing is ever killed: a thread ended by force could leave a lock held or an
 * engine half built, and a host that closes a plug-in under load would crash for it.
 */
class CalibrationThread {
public:
    using Task = std::function<void()>;

    CalibrationThread() = default;
    ~CalibrationThread() { stop(); }

    /** Queues a task, starting the thread on first use; ignored once stopped. */
    void post(Task task)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (stopping.load()) return;
        queue.push_back(std::move(task));
        if (!thread.joinable()) {
            try {
                thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                queue.clear(); // no thread to be had: the engine keeps its gain
                changed.notify_all();
                return;
            }
        }
        changed.notify_all();
    }

    /** Drops waiting tasks, asks the running one to end and waits for the thread to end. */
    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping.store(true);
            queue.clear();
            changed.notify_all();
        }
        if (thread.joinable()) thread.join();
    }

    /** For the running task: end as soon as possible. */
    bool stopRequested() const { return stopping.load(std::memory_order_relaxed); }

    /** Tasks waiting or running. */
    int pending() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(queue.size()) + (running ? 1 : 0);
    }

    /** Waits until no task waits or runs; false when `timeoutMs` ran out first. For offline use. */
    bool waitUntilIdle(int timeoutMs) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return queue.empty() && !running; });
    }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "dazive calib");
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping.load() || !queue.empty(); });
            if (stopping.load()) return;
            Task task = std::move(queue.front());
            queue.pop_front();
            running = true;
            lock.unlock();
            task();
            task = nullptr; // whatever it holds goes on this thread, before it counts as done
            lock.lock();
            running = false;
            changed.notify_all();
        }
    }

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<Task> queue;
    bool running = false;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

} // namespace dazive
