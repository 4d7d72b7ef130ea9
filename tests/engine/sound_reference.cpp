// engine_sound_reference: plays every sound scenario from the reference seeds and writes, per
// scenario and figure, the mean and the spread across seeds:
//
//   engine_sound_reference OUT.txt     (lines: scenario figure mean sd seeds)
//
// The checked-in reference (tests/engine/fixtures/sound_reference.txt) was written by the engine
// before its step was rebuilt for speed; write it again only when the instrument's sound is meant
// to change.
#include "SoundScenarios.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: engine_sound_reference OUT.txt\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    using namespace dazive::sound;
    std::fprintf(out, "# scenario figure mean sd seeds\n");
    for (const Scenario& sc : scenarios()) {
        std::vector<Figures> runs;
        for (int k = 0; k < REFERENCE_SEEDS; ++k) runs.push_back(play(sc, seedAt(k)));
        for (int f = 0; f < 4; ++f) {
            double mean = 0, var = 0;
            for (const auto& r : runs) mean += figure(r, f);
            mean /= static_cast<double>(runs.size());
            for (const auto& r : runs) var += (figure(r, f) - mean) * (figure(r, f) - mean);
            const double sd = std::sqrt(var / static_cast<double>(runs.size() - 1));
            std::fprintf(out, "%s %s %.6g %.6g %d\n", sc.name.c_str(), FIGURE_NAMES[f], mean, sd, REFERENCE_SEEDS);
            std::printf("%s %s %.6g %.6g\n", sc.name.c_str(), FIGURE_NAMES[f], mean, sd);
            std::fflush(stdout);
        }
    }
    std::fclose(out);
    return 0;
}
