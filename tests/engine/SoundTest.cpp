// The instrument keeps its sound: per scenario, the mean of each figure over a few new seeds lies
// within the reference engine's spread across seeds (tests/engine/fixtures/sound_reference.txt,
// written by engine_sound_reference before the step was rebuilt for speed).
//
// The difference of two means of independent runs has a standard deviation of
// sd · √(1/REFERENCE_SEEDS + 1/TEST_SEEDS) when the sound is unchanged; four of those are allowed,
// which an unchanged engine exceeds about once in 16,000 figures.
#include "SoundScenarios.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

using namespace dazive::sound;

namespace {

struct Reference {
    double mean = 0, sd = 0;
    int seeds = 0;
};

std::map<std::string, Reference> loadReference()
{
    std::map<std::string, Reference> ref;
    std::ifstream in(DAZIVE_SOUND_REFERENCE);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string scenario, figureName;
        Reference r;
        s >> scenario >> figureName >> r.mean >> r.sd >> r.seeds;
        ref[scenario + " " + figureName] = r;
    }
    return ref;
}

class SoundKeeps : public testing::TestWithParam<Scenario> {};

TEST_P(SoundKeeps, WithinTheReferenceSpreadAcrossSeeds)
{
    static const auto reference = loadReference();
    ASSERT_FALSE(reference.empty()) << "no reference at " << DAZIVE_SOUND_REFERENCE;
    const Scenario& sc = GetParam();
    std::vector<Figures> runs;
    for (int k = 0; k < TEST_SEEDS; ++k) runs.push_back(play(sc, seedAt(REFERENCE_SEEDS + k)));
    for (int f = 0; f < 4; ++f) {
        const auto it = reference.find(sc.name + " " + FIGURE_NAMES[f]);
        ASSERT_NE(it, reference.end()) << sc.name << " " << FIGURE_NAMES[f];
        const Reference& r = it->second;
        double mean = 0;
        for (const auto& run : runs) mean += figure(run, f);
        mean /= TEST_SEEDS;
        const double allowed = 4 * r.sd * std::sqrt(1.0 / r.seeds + 1.0 / TEST_SEEDS);
        std::printf("%s %s reference %.6g new %.6g allowed ±%.3g\n", sc.name.c_str(), FIGURE_NAMES[f], r.mean, mean,
                    allowed);
        EXPECT_NEAR(mean, r.mean, allowed) << sc.name << " " << FIGURE_NAMES[f];
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, SoundKeeps, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<Scenario>& p) { return p.param.name; });

} // namespace
