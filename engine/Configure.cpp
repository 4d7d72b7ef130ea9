// Construction, configuration, pouring, shell modes and the random sequence.
#include "ShakerEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace dazive {

namespace {
constexpr double PI = 3.141592653589793;
constexpr int VOLUME_SAMPLES = 30000;
constexpr int POUR_TRIES = 200;
constexpr int MAX_GRID_CELLS = 6000;

template <typename T>
void resizeZeroed(std::vector<T>& v, size_t n)
{
    v.assign(n, T{});
}

// A size that makes no sense (not finite, zero or below) counts as 1; sizes past MAX_SIZE are held
// there, so that no extent, volume or bead count can overflow.
double usableSize(double size)
{
    if (!std::isfinite(size) || size <= 0) return 1;
    return std::min(size, ShakerEngine::MAX_SIZE);
}

double usableCap(double maxParticles)
{
    double cap = maxParticles;
    if (!std::isfinite(cap) || cap == 0) cap = 500;
    return std::clamp(cap, 20.0, ShakerEngine::MAX_PARTICLES);
}
} // namespace

double cubeRoot(double x)
{
    if (!(x > 0) || !std::isfinite(x)) return x > 0 ? x : 0;
    // Start above the root (any y with y³ ≥ x), then Newton's steps fall monotonically onto it;
    // stop when a step no longer moves down.
    double y = x > 1 ? x : 1;
    for (int i = 0; i < 2000; ++i) {
        const double next = y - (y * y * y - x) / (3 * y * y);
        if (!(next < y)) break;
        y = next;
    }
    return y;
}

ShakerEngine::ShakerEngine(double sampleRate) : sr(sampleRate)
{
    gestures.reserve(40);
    shellA.assign(RING, 0.0f);
    shellB.assign(RING, 0.0f);
    setPhysicsRate(params.physRate);
    configure(ShakerConfig{});
}

void ShakerEngine::configure(const ShakerConfig& config)
{
    // 1-3. geometry and shell
    cfg = config;
    const double s = usableSize(cfg.size);
    const ShapeSpec* shapeRow = findShape(cfg.shape);
    if (shapeRow == nullptr) shapeRow = &SHAPES[0];
    geom = buildGeom(*shapeRow, s);
    const double bx = geom.max[0] - geom.min[0];
    const double by = geom.max[1] - geom.min[1];
    const double bz = geom.max[2] - geom.min[2];
    shell = &findShell(cfg.shell);

    // 4. volume by counting random points inside the cavity
    int inside = 0;
    for (int i = 0; i < VOLUME_SAMPLES; ++i) {
        const double x = geom.min[0] + rand() * bx;
        const double y = geom.min[1] + rand() * by;
        const double z = geom.min[2] + rand() * bz;
        if (sdf(geom, x, y, z, nrm) < 0) ++inside;
    }
    volume = bx * by * bz * inside / VOLUME_SAMPLES;

    // 5-7. usable fills, their real bead counts, and the cap
    struct Kept {
        const FillEntry* entry;
        const FillSpec* row;
        double real;
    };
    std::array<Kept, 4> kept{};
    int nKept = 0;
    double total = 0;
    for (const auto& entry : cfg.fills) {
        if (nKept >= 4) break;
        const FillSpec* row = findFill(entry.type);
        if (row == nullptr || !(entry.amount > 0) || !std::isfinite(entry.amount)) continue;
        const double amount = std::min(entry.amount, MAX_AMOUNT);
        const double r = row->r;
        const double real = std::max(1.0, (amount / 100) * volume * 0.6 / (4.0 / 3.0 * PI * r * r * r));
        kept[nKept++] = {&entry, row, real};
        total += real;
    }
    const double cap = usableCap(cfg.maxParticles);
    const double scale = total > cap ? cap / total : 1;
    const double minDim = std::min({bx, by, bz});

    // 9. fill slots; each draws its four resonator tunings before the next is built
    slots.clear();
    slots.resize(static_cast<size_t>(nKept));
    for (int si = 0; si < nKept; ++si) {
        FillSlot& slot = slots[si];
        const FillSpec& row = *kept[si].row;
        const double real = kept[si].real;
        slot.key = kept[si].entry->type;
        slot.f = &row;
        slot.count = static_cast<int>(std::max(1.0, std::floor(real * scale + 0.5)));
        slot.real = real;
        slot.mult = real / slot.count;
        slot.r = std::min(row.r * cubeRoot(slot.mult), 0.3 * minDim);
        slot.mass = row.rho * (4.0 / 3.0) * PI * slot.r * slot.r * slot.r;
        slot.invm = 1 / slot.mass;
        slot.grains = static_cast<int>(std::clamp(row.grains * std::ceil(std::sqrt(slot.mult)), 1.0, 8.0));
        // the physical impulse over that of a 4 mm plastic bead at 1 m/s, corrected for multiplicity
        slot.ampK = 1 / (3.5e-5 * std::sqrt(slot.mult));
        slot.spread = static_cast<int>(slot.mult > 1.5 ? std::floor(sr * 0.003 + 0.5) : std::floor(sr * 0.0006 + 0.5));
        slot.lpc = 1 - std::exp(-2 * PI * std::min(row.lp, 0.45 * sr) / sr);
        slot.hpc = std::exp(-2 * PI * row.hp / sr);
        for (int j = 0; j < 4; ++j) {
            const double fr = std::min(row.f[j] * (0.94 + 0.12 * rand()), 0.45 * sr);
            const double w = 2 * PI * fr / sr;
            const double q = std::exp(-6.91 / (row.t60 * sr));
            ClickResonator& res = slot.res[j];
            res = ClickResonator{};
            res.f0 = fr;
            res.r = q;
            res.a1 = 2 * q * std::cos(w);
            res.a2 = q * q;
            res.b = std::sin(w) * row.ring;
        }
        for (auto& ring : slot.rings) ring.assign(2 * RING, 0.0f);
    }

    // 10-11. the beads
    N = 0;
    for (const auto& slot : slots) N += slot.count;
    const size_t n = static_cast<size_t>(N);
    for (auto* v : {&px, &py, &pz, &vx, &vy, &vz, &rad, &mass, &invm, &rest, &mu, &rootRest, &passInvm})
        resizeZeroed(*v, n);
    resizeZeroed(motion, n);
    resizeZeroed(pairConstants, n);
    resizeZeroed(slotOf, n);
    resizeZeroed(touch, n);
    resizeZeroed(sleep, n);
    double maxR = 0.0005;
    int p = 0;
    for (int si = 0; si < nKept; ++si) {
        const FillSlot& slot = slots[si];
        maxR = std::max(maxR, slot.r * 1.07);
        for (int b = 0; b < slot.count; ++b, ++p) {
            const double rj = slot.r * (0.93 + 0.14 * rand());
            const double q = rj / slot.r;
            rad[p] = rj;
            mass[p] = slot.mass * (q * q * q);
            invm[p] = 1 / mass[p];
            rest[p] = std::min(0.95, slot.f->e * (0.75 + 0.5 * rand()));
            rootRest[p] = std::sqrt(rest[p]);
            mu[p] = slot.f->mu * (0.6 + 0.8 * rand());
            pairConstants[p] = {invm[p], rad[p], rootRest[p], mu[p]};
            slotOf[p] = static_cast<uint8_t>(si);
        }
    }

    // 12. scatter them; they settle silently
    pour();

    // 13. collision grid of at most MAX_GRID_CELLS cells, each at least a bead diameter
    cellSize = nKept > 0 ? 2 * maxR : 0.001;
    auto cellsAlong = [&](double extent) { return std::max(1, static_cast<int>(std::ceil(extent / cellSize))); };
    cellsX = cellsAlong(bx);
    cellsY = cellsAlong(by);
    cellsZ = cellsAlong(bz);
    while (static_cast<long long>(cellsX) * cellsY * cellsZ > MAX_GRID_CELLS) {
        cellSize *= 1.15;
        cellsX = cellsAlong(bx);
        cellsY = cellsAlong(by);
        cellsZ = cellsAlong(bz);
    }
    const size_t cells = static_cast<size_t>(gridCells());
    resizeZeroed(cellStart, cells + 1);
    resizeZeroed(cellCount, cells);
    resizeZeroed(cellOf, n);
    // the candidate scan reads up to sixteen entries from the start of a run, past its last bead
    resizeZeroed(sorted, n + CANDIDATE_PAD);
    resizeZeroed(gridCell, n);
    for (auto* v : {&gridX, &gridY, &gridZ, &gridR}) resizeZeroed(*v, n + CANDIDATE_PAD);
    maxContacts = 8 * N + 16;
    // the vector resolution writes up to seven entries past its last contact
    resizeZeroed(contactA, static_cast<size_t>(maxContacts) + 7);
    resizeZeroed(contactB, static_cast<size_t>(maxContacts) + 7);
    resizeZeroed(contactRows, static_cast<size_t>(maxContacts) + 7);
    // a bead writes at most N + 15 entries past the last check against maxCandidates
    maxCandidates = 2 * maxContacts;
    resizeZeroed(candI, static_cast<size_t>(maxCandidates) + n + 2 * CANDIDATE_PAD);
    resizeZeroed(candJ, static_cast<size_t>(maxCandidates) + n + 2 * CANDIDATE_PAD);
    for (auto* v : {&candLevel, &candPlace, &candOrder, &orderA, &orderB})
        resizeZeroed(*v, static_cast<size_t>(maxContacts));
    resizeZeroed(levelStart, static_cast<size_t>(maxContacts) + 2);
    resizeZeroed(beadLevel, n);
    // the vector resolution writes four or eight places at a time, up to seven past the last
    // candidate; the clicks are read eight places at a time, or thirty-two with AVX2
    resizeZeroed(clickOn, static_cast<size_t>(maxContacts) + 31);
    resizeZeroed(clickMarks, static_cast<size_t>(maxContacts) / 64 + 1);
    for (auto* v : {&clickJ, &clickVn, &clickX}) resizeZeroed(*v, static_cast<size_t>(maxContacts) + 7);
    resizeZeroed(nearWall, n);
    // the vector wall stage writes one contact and one click past the last; the vector passes read a
    // normal as four values
    resizeZeroed(wallContactBead, n + 1);
    resizeZeroed(wallContactNormal, 3 * n + 4);
    resizeZeroed(wallClicks, n + 1);
    // written eight near beads at a time, so for up to seven past the last bead
    resizeZeroed(wallDistances, 4 * n + 32);
    // allocated last: before the others, they moved those arrays and took the default pile's
    // scan 2–5 % slower
    for (auto* v : {&gridXf, &gridYf, &gridZf, &gridRf}) resizeZeroed(*v, n + CANDIDATE_PAD);

    // 14. shell modes
    shellF0 = shapeRow->f0 * shell->fs / s;
    shellRatios = &shapeRow->ratios;
    modes.fill(ShellMode{});
    updateShell();

    // 15-16. output filters
    shellLpc = 1 - std::exp(-2 * PI * std::min(shell->lp, 0.45 * sr) / sr);
    wallLowCoeff = 1 - std::exp(-2 * PI * std::min(6000.0, 0.45 * sr) / sr);
    shellExciteA = shellExciteB = wallLowL = wallLowR = 0;
    airPrevL = airPrevR = dcOutL = dcOutR = dcInL = dcInR = 0;
    std::fill(shellA.begin(), shellA.end(), 0.0f);
    std::fill(shellB.begin(), shellB.end(), 0.0f);
    quiet = false;

    version += 1;
}

void ShakerEngine::adoptConfiguration(ShakerEngine& prepared)
{
    using V = ShakerEngine;
    auto swapEach = [&](auto... members) { (std::swap(this->*members, prepared.*members), ...); };
    // everything `configure` and `pour` write, except the version, which counts on
    swapEach(&V::cfg, &V::geom, &V::shell, &V::volume, &V::nrm, &V::slots, &V::N);
    swapEach(&V::px, &V::py, &V::pz, &V::vx, &V::vy, &V::vz, &V::rad, &V::mass, &V::invm, &V::rest, &V::mu,
             &V::rootRest, &V::motion, &V::pairConstants, &V::passInvm, &V::slotOf, &V::touch, &V::sleep, &V::warm,
             &V::warmLen, &V::allAsleep);
    swapEach(&V::cellSize, &V::cellsX, &V::cellsY, &V::cellsZ, &V::cellStart, &V::cellCount, &V::cellOf, &V::sorted,
             &V::gridCell, &V::gridX, &V::gridY, &V::gridZ, &V::gridR, &V::gridXf, &V::gridYf, &V::gridZf, &V::gridRf);
    swapEach(&V::maxContacts, &V::contactA, &V::contactB, &V::contactRows, &V::maxCandidates, &V::candI, &V::candJ,
             &V::candLevel, &V::candPlace, &V::levelStart, &V::candOrder, &V::orderA, &V::orderB, &V::beadLevel,
             &V::clickOn, &V::clickJ, &V::clickVn, &V::clickX, &V::clickMarks, &V::nearWall, &V::wallContactBead,
             &V::wallContactNormal, &V::wallClicks, &V::wallDistances);
    swapEach(&V::shellF0, &V::shellRatios, &V::modes, &V::shellLpc, &V::wallLowCoeff, &V::shellExciteA,
             &V::shellExciteB, &V::wallLowL, &V::wallLowR, &V::airPrevL, &V::airPrevR, &V::dcOutL, &V::dcOutR,
             &V::dcInL, &V::dcInR);
    swapEach(&V::shellA, &V::shellB); // cleared by `configure`
    seed = prepared.seed;
    quiet = false;
    // the modes follow this engine's grip, which may have moved since `prepared` was made
    updateShell();
    version += 1;
}

void ShakerEngine::pour()
{
    const double bx = geom.max[0] - geom.min[0];
    const double by = geom.max[1] - geom.min[1];
    const double bz = geom.max[2] - geom.min[2];
    for (int i = 0; i < N; ++i) {
        bool placed = false;
        for (int t = 0; t < POUR_TRIES; ++t) {
            const double x = geom.min[0] + rand() * bx;
            const double y = geom.min[1] + rand() * by;
            const double z = geom.min[2] + rand() * bz;
            // the last try is drawn but never taken
            if (t < POUR_TRIES - 1 && sdf(geom, x, y, z, nrm) <= -1.05 * rad[i]) {
                px[i] = x;
                py[i] = y;
                pz[i] = z;
                placed = true;
                break;
            }
        }
        if (!placed) {
            px[i] = geom.cx;
            py[i] = 0;
            pz[i] = 0;
        }
        vx[i] = vy[i] = vz[i] = 0;
    }
    warm = static_cast<int>(std::floor(1.5 * sr + 0.5));
    warmLen = warm;
    allAsleep = false;
    std::fill(sleep.begin(), sleep.end(), uint16_t{0});
}

void ShakerEngine::updateShell()
{
    const double g = std::clamp(params.grip, 0.0, 1.0);
    // a full grip shortens the ring to 12 %
    const double t60 = shell->t60 * (1 - 0.88 * g);
    for (int k = 0; k < 8; ++k) {
        ShellMode& m = modes[k];
        const double f = (*shellRatios)[k] * shellF0;
        const double gain = 1 / (1 + 0.18 * k);
        const double t60k = t60 / (1 + 0.35 * k);
        if (f > 0.45 * sr) {
            m.b = m.a1 = m.a2 = 0;
            continue;
        }
        const double w = 2 * PI * f / sr;
        const double q = std::exp(-6.91 / (std::max(0.004, t60k) * sr));
        m.a1 = 2 * q * std::cos(w);
        m.a2 = q * q;
        m.b = std::sin(w) * gain;
        // hits near the centre favour even modes, hits near the ends odd ones
        if (k % 2 == 0) {
            m.wA = 1;
            m.wB = 0.4;
        } else {
            m.wA = 0.3;
            m.wB = 1;
        }
    }
}

} // namespace dazive
