#pragma once
// The sound of the instrument as a few figures per scenario: how many clicks a second, how loud,
// how bright and how wide, over ten seconds of playing. The engine is chaotic (a last-bit change
// sends a pile down another path within a few steps), so a scenario is played from several seeds
// and judged by the mean of each figure against the spread the reference engine showed across
// seeds. `engine_sound_reference` writes that reference; `SoundTest.cpp` holds the engine to it.
#include "ShakerEngine.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dazive::sound {

constexpr double SR = 48000;
constexpr int BLOCK = 128;
constexpr double PLAY_SEC = 10;

/** What a player does during the ten seconds: a stroke schedule, a shake, or a drag. */
struct Scenario {
    std::string name;
    ShakerConfig cfg;
    std::vector<std::string> strokes; // played in turn, one every `strokeEverySec`; empty: none
    double strokeEverySec = 0.25;
    double velocity = 0.8;
    double shakeAmt = 0; // continuous shaking, m/s²
    bool drag = false;   // the hand drags the shaker around a figure of eight
};

inline std::vector<Scenario> scenarios()
{
    auto cfg = [](const char* shape, const char* shell, double size, std::vector<FillEntry> fills, double cap) {
        return makeConfig(shape, shell, size, std::move(fills), cap);
    };
    return {
        {"egg_steel_alt", ShakerConfig{}, {"alt"}},
        {"torpedo_rice_fwd_back", cfg("torpedo", "aluminum", 1, {{"rice", 35}}, 300), {"fwd", "back"}},
        {"maraca_sand_alt", cfg("maraca", "gourd", 1, {{"sand", 30}}, 300), {"alt"}, 0.2},
        {"tube_shot_up_down", cfg("tube", "bamboo", 1, {{"shot2", 35}}, 300), {"up", "down"}},
        {"box_wood_tap", cfg("box", "wood", 1.2, {{"wood10", 50}}, 300), {"tap"}, 0.3},
        {"ball_glass_swirl_flip", cfg("ball", "glass", 1, {{"glass6", 30}}, 300), {"swirl", "flip", "alt"}, 0.3},
        {"egg_plastic_mixed",
         cfg("egg", "plastic", 1.2, {{"plastic2", 20}, {"plastic4", 15}}, 300),
         {"alt", "tap", "up"},
         0.25,
         0.5},
        {"egg_steel_shake", ShakerConfig{}, {}, 0.25, 0.8, 60},
        {"torpedo_rice_drag", cfg("torpedo", "plastic", 1, {{"rice", 35}}, 300), {}, 0.25, 0.8, 0, true},
        {"egg_sand_300", cfg("egg", "ceramic", 1.5, {{"sand", 40}}, 300), {"alt"}},
        {"egg_sand_2000", cfg("egg", "plastic", 2, {{"sand", 40}}, 2000), {"alt"}},
    };
}

/** The figures of one ten-second run. */
struct Figures {
    double clicksPerSec = 0;
    double rmsDb = -200;
    double centroidHz = 0;
    double width = 0; // RMS of L−R over RMS of L+R
};

inline const char* const FIGURE_NAMES[4] = {"clicks_per_sec", "rms_db", "centroid_hz", "width"};
inline double figure(const Figures& f, int k)
{
    const double v[4] = {f.clicksPerSec, f.rmsDb, f.centroidHz, f.width};
    return v[k];
}

namespace detail {
// In-place radix-2 FFT; n a power of two.
inline void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2 * 3.141592653589793 / static_cast<double>(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t j = 0; j < len / 2; ++j) {
                const auto u = a[i + j], v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// Magnitude-weighted mean frequency of the mono mix, over Hann frames of 4096 samples.
inline double centroid(const std::vector<float>& l, const std::vector<float>& r)
{
    constexpr size_t FRAME = 4096;
    std::vector<double> mag(FRAME / 2, 0);
    std::vector<std::complex<double>> buf(FRAME);
    for (size_t at = 0; at + FRAME <= l.size(); at += FRAME) {
        for (size_t i = 0; i < FRAME; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * 3.141592653589793 * static_cast<double>(i) / FRAME);
            buf[i] = 0.5 * (static_cast<double>(l[at + i]) + static_cast<double>(r[at + i])) * w;
        }
        fft(buf);
        for (size_t k = 0; k < FRAME / 2; ++k) mag[k] += std::abs(buf[k]);
    }
    double num = 0, den = 0;
    for (size_t k = 1; k < FRAME / 2; ++k) {
        num += mag[k] * static_cast<double>(k) * SR / FRAME;
        den += mag[k];
    }
    return den > 0 ? num / den : 0;
}
} // namespace detail

/** Plays a scenario on an engine configured from `seed`, past its warm-up; returns its figures. */
inline Figures play(const Scenario& sc, uint32_t seed)
{
    ShakerEngine e(SR);
    e.seed = seed;
    e.configure(sc.cfg);
    std::vector<float> bl(BLOCK), br(BLOCK);
    while (e.warm > 0) e.process(bl.data(), br.data(), BLOCK);
    if (sc.shakeAmt > 0) {
        e.setParam("shakeAmt", sc.shakeAmt);
        e.setParam("shakeRate", 6);
    }
    const int total = static_cast<int>(PLAY_SEC * SR);
    const int strokeEvery = static_cast<int>(sc.strokeEverySec * SR);
    std::vector<float> L(static_cast<size_t>(total)), R(static_cast<size_t>(total));
    const int32_t hits0 = e.hits;
    size_t nextStroke = 0;
    for (int pos = 0; pos < total;) {
        if (!sc.strokes.empty() && pos % strokeEvery == 0)
            e.trigger(sc.strokes[nextStroke++ % sc.strokes.size()], sc.velocity, 1);
        if (sc.drag) {
            const double t = pos / SR;
            e.setDrag(true, 0.05 * std::sin(2 * 3.141592653589793 * 1.5 * t),
                      0.03 * std::sin(2 * 3.141592653589793 * 3 * t));
        }
        const int untilStroke = sc.strokes.empty() ? BLOCK : strokeEvery - pos % strokeEvery;
        const int n = std::min({BLOCK, total - pos, untilStroke});
        e.process(L.data() + pos, R.data() + pos, n);
        pos += n;
    }
    Figures f;
    f.clicksPerSec = static_cast<double>(static_cast<uint32_t>(e.hits) - static_cast<uint32_t>(hits0)) / PLAY_SEC;
    double sq = 0, side = 0, mid = 0;
    for (int i = 0; i < total; ++i) {
        const double l = L[i], r = R[i];
        sq += 0.5 * (l * l + r * r);
        side += (l - r) * (l - r);
        mid += (l + r) * (l + r);
    }
    f.rmsDb = 10 * std::log10(std::max(1e-20, sq / total));
    f.width = mid > 0 ? std::sqrt(side / mid) : 0;
    f.centroidHz = detail::centroid(L, R);
    return f;
}

/** The seeds a scenario is played from: the reference uses the first REFERENCE_SEEDS. */
constexpr int REFERENCE_SEEDS = 8;
constexpr int TEST_SEEDS = 3;
inline uint32_t seedAt(int k)
{
    return 0x9e3779b9u + 0x01000193u * static_cast<uint32_t>(k + 1) * 7919u;
}

} // namespace dazive::sound
