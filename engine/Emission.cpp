// Sound emission: audible contacts become micro-impacts in ring buffers, a fraction of a step ahead.
#include "ClickMath.h"
#include "Dispatch.h"
#include "ShakerEngine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace dazive {

namespace {

constexpr double UNIT = 1 / 4294967296.0;

// The number of draws d (0 ≤ d < 2³²) with d · 2⁻³² < p: a draw is below p exactly when it is below
// this count, a comparison of integers that does not wait for a conversion to double. d · 2⁻³² and
// p · 2³² are exact, so d · 2⁻³² < p holds exactly when d < p · 2³², and for an integer d when d is
// below its ceiling.
constexpr uint64_t drawsBelow(double p)
{
    if (!(p > 0)) return 0;
    if (p >= 1) return uint64_t{1} << 32;
    const double x = p * 4294967296.0;
    const auto t = static_cast<uint64_t>(x);
    return static_cast<double>(t) < x ? t + 1 : t;
}

constexpr double RETUNE_CHANCE = 0.3;

// The sequence four steps on, by tables: the step is linear over the bits, so four steps of x are
// the exclusive or of four steps of each of its bytes alone. A table lookup and three exclusive ors
// take about as long as one step's six dependent shifts and ors.
using JumpTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr JumpTables makeJumpTables()
{
    JumpTables t{};
    for (uint32_t byte = 0; byte < 4; ++byte)
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t x = v << (8 * byte);
            for (int n = 0; n < 4; ++n) x = ShakerEngine::nextSeed(x);
            t[byte][v] = x;
        }
    return t;
}

constexpr JumpTables JUMP4 = makeJumpTables();

uint32_t fourSteps(uint32_t x)
{
    return JUMP4[0][x & 255] ^ JUMP4[1][(x >> 8) & 255] ^ JUMP4[2][(x >> 16) & 255] ^ JUMP4[3][x >> 24];
}

#if DAZIVE_X86_DISPATCH
// The sequence 64 steps on, sixty-four states at once. The step is linear over the bits, so 64
// steps are a 32 × 32 matrix over GF(2), here as 4 × 4 blocks of 8 × 8, each the mapping from one
// byte of the state to one byte of the result in the form of GFNI's affine transform (the row of
// result bit u in byte 7 − u, its bit v set where state bit v flips it). A lane's result byte i is
// the exclusive or over its bytes j of block (i, j) applied to byte j; rotated by r bytes, every
// lane has byte i − r at place i, which the blocks (i, i − r) take for all four places by masks.
using AffineBlocks = std::array<uint64_t, 16>;

constexpr AffineBlocks makeAffineBlocks(int steps)
{
    std::array<uint32_t, 32> column{}; // the state `steps` on from bit b alone
    for (int b = 0; b < 32; ++b) {
        uint32_t x = uint32_t{1} << b;
        for (int n = 0; n < steps; ++n) x = ShakerEngine::nextSeed(x);
        column[static_cast<size_t>(b)] = x;
    }
    AffineBlocks blocks{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            uint64_t block = 0;
            for (int u = 0; u < 8; ++u) {
                uint64_t row = 0;
                for (int v = 0; v < 8; ++v)
                    row |= static_cast<uint64_t>((column[static_cast<size_t>(8 * j + v)] >> (8 * i + u)) & 1) << v;
                block |= row << (8 * (7 - u));
            }
            blocks[static_cast<size_t>(4 * i + j)] = block;
        }
    return blocks;
}

constexpr int AFFINE_STEPS = 64;
constexpr AffineBlocks JUMP64 = makeAffineBlocks(AFFINE_STEPS);

// asked during static initialisation, like `ShakerEngine::wideStep`
const bool affineSequence = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("gfni");
}();

// to[q] = the state 64 steps on from from[q], for q < 64
[[gnu::target("avx512f,avx512bw,gfni")]] void sixtyFourStepsAvx512(const uint32_t* from, uint32_t* to)
{
    __m512i block[16];
    for (int b = 0; b < 16; ++b) block[b] = _mm512_set1_epi64(static_cast<long long>(JUMP64[static_cast<size_t>(b)]));
    constexpr uint64_t BYTE0 = 0x1111111111111111u; // each lane's first byte
    for (int v = 0; v < 64; v += 16) {
        const __m512i x = _mm512_loadu_si512(from + v);
        // (the masked rotations: GCC 12 warns of the plain ones' undefined source)
        const __m512i rotated[4] = {x, _mm512_maskz_rol_epi32(0xffff, x, 8), _mm512_maskz_rol_epi32(0xffff, x, 16),
                                    _mm512_maskz_rol_epi32(0xffff, x, 24)};
        __m512i sum = _mm512_setzero_si512();
        for (int r = 0; r < 4; ++r) {
            __m512i part = _mm512_maskz_gf2p8affine_epi64_epi8(BYTE0, rotated[r], block[(0 - r) & 3], 0);
            for (int i = 1; i < 4; ++i)
                part = _mm512_mask_gf2p8affine_epi64_epi8(part, BYTE0 << i, rotated[r], block[4 * i + ((i - r) & 3)],
                                                          0);
            sum = _mm512_xor_si512(sum, part);
        }
        _mm512_storeu_si512(to + v, sum);
    }
}
#endif

// The most draws one grain makes: spread, flip, sign, level, resonator, retune chance, retune.
constexpr int GRAIN_DRAWS = 7;
constexpr int MOST_GRAINS = 8;

// Which of a stretch's first n (≤ 64) draws are below two chances: bit q of `flip` where draws[q] is
// at most `flipMost` (and `canFlip`), of `retune` where draws[q] is below the retune chance. A
// click's grains use no more than their most draws.
struct DrawChoices {
    uint64_t flip = 0, retune = 0;
};

constexpr int CHOICE_DRAWS = 64;
static_assert(GRAIN_DRAWS * MOST_GRAINS <= CHOICE_DRAWS && CHOICE_DRAWS <= ShakerEngine::SEQUENCE_AHEAD_MOST);

DrawChoices drawChoices(const uint32_t* draws, int n, uint32_t flipMost, bool canFlip)
{
    constexpr uint64_t RETUNE_BELOW = drawsBelow(RETUNE_CHANCE);
    DrawChoices c;
    for (int q = 0; q < n; ++q) {
        c.flip |= static_cast<uint64_t>(canFlip && draws[q] <= flipMost) << q;
        c.retune |= static_cast<uint64_t>(draws[q] < RETUNE_BELOW) << q;
    }
    return c;
}

#if DAZIVE_X86_DISPATCH
// `drawChoices` for all 64, eight draws a comparison: unsigned, as signed ones of the draws and
// bounds with their top bits flipped
[[gnu::target("avx2")]] DrawChoices drawChoicesAvx2(const uint32_t* draws, uint32_t flipMost, bool canFlip)
{
    constexpr uint32_t RETUNE_BELOW = static_cast<uint32_t>(drawsBelow(RETUNE_CHANCE));
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i above = _mm256_set1_epi32(static_cast<int>(flipMost ^ 0x80000000u)); // d ≤ flipMost: not d > it
    const __m256i below = _mm256_set1_epi32(static_cast<int>(RETUNE_BELOW ^ 0x80000000u));
    DrawChoices c;
    for (int q = 0; q < CHOICE_DRAWS; q += 8) {
        const __m256i d = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + q)), top);
        const auto over = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(d, above))));
        const auto under = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(below, d))));
        c.flip |= static_cast<uint64_t>(~over & 255) << q;
        c.retune |= static_cast<uint64_t>(under) << q;
    }
    if (!canFlip) c.flip = 0;
    return c;
}

// `drawChoices` for all 64, sixteen draws a comparison
[[gnu::target("avx512f")]] DrawChoices drawChoicesAvx512(const uint32_t* draws, uint32_t flipMost, bool canFlip)
{
    constexpr uint32_t RETUNE_BELOW = static_cast<uint32_t>(drawsBelow(RETUNE_CHANCE));
    const __m512i most = _mm512_set1_epi32(static_cast<int>(flipMost));
    const __m512i below = _mm512_set1_epi32(static_cast<int>(RETUNE_BELOW));
    DrawChoices c;
    for (int q = 0; q < CHOICE_DRAWS; q += 16) {
        const __m512i d = _mm512_loadu_si512(draws + q);
        c.flip |= static_cast<uint64_t>(_mm512_cmple_epu32_mask(d, most)) << q;
        c.retune |= static_cast<uint64_t>(_mm512_cmplt_epu32_mask(d, below)) << q;
    }
    if (!canFlip) c.flip = 0;
    return c;
}
#endif

// A click's offset within the step, from its draw d: the floor of d · 2⁻³² (rand()'s number) times
// the step's samples, by truncation as the product is never negative.
int offsetInStep(uint32_t d, int samplesPerStep)
{
    return static_cast<int>(d * UNIT * samplesPerStep);
}

} // namespace

const uint32_t* ShakerEngine::fillAhead(int n)
{
    if (aheadAt == 0 || ahead[static_cast<size_t>(aheadAt - 1)] != seed) {
        ahead[0] = seed;
        aheadAt = aheadEnd = 1;
    }
    if (aheadEnd - aheadAt < n) {
        // Filled to about twice the most a caller asks for, so that a fill serves a few clicks. The
        // stretch is one chain of dependent steps: every fourth step comes from tables, beside
        // the three others, and nothing waits for the draws' uses but their places.
        constexpr int FILL = 2 * SEQUENCE_AHEAD_MOST;
        constexpr int CAP = static_cast<int>(std::tuple_size_v<decltype(ahead)>);
        if (aheadAt + FILL + 64 > CAP) {
            // the state before the next draw and those after it stay, and at least 64, which a
            // fill by 64 steps starts from
            const int from = std::max(0, std::min(aheadAt - 1, aheadEnd - 64));
            std::copy(ahead.begin() + from, ahead.begin() + aheadEnd, ahead.begin());
            aheadEnd -= from;
            aheadAt -= from;
        }
        uint32_t* const A = ahead.data();
        int end = aheadEnd;
#if DAZIVE_X86_DISPATCH
        if (vectorStep && wideStep && affineSequence)
            for (; end - aheadAt < FILL && end >= AFFINE_STEPS; end += AFFINE_STEPS)
                sixtyFourStepsAvx512(A + end - AFFINE_STEPS, A + end);
#endif
        uint32_t s = A[end - 1];
        for (; end - aheadAt < FILL; end += 4) {
            const uint32_t d1 = nextSeed(s);
            const uint32_t d2 = nextSeed(d1);
            const uint32_t d3 = nextSeed(d2);
            s = fourSteps(s);
            A[end] = d1;
            A[end + 1] = d2;
            A[end + 2] = d3;
            A[end + 3] = s;
        }
        aheadEnd = end;
    }
    return &ahead[static_cast<size_t>(aheadAt)];
}

void ShakerEngine::emitBead(int si, double amp, double x)
{
    hits = static_cast<int32_t>(static_cast<uint32_t>(hits) + 1u);
    grainsOf(si, amp, x, 0, 1);
}

void ShakerEngine::emitShell(double amp, double x)
{
    const int off = offsetInStep(*sequenceAhead(1), samplesPerStep);
    useAhead(1);
    depositShell(amp, x, off);
}

void ShakerEngine::depositBead(int si, double amp, double x, int off0)
{
    depositGrains(si, amp, x, off0);
    if (si >= 0 && si < static_cast<int>(slots.size())) applyRetunes(slots[si]);
}

namespace {
enum class ChoicePath { Plain, Avx2, Avx512 };

// `depositGrains` with its choices compared by one path, inlined into each path's function so
// that the comparisons are not a call in the chain from the draws to the grains' places. With
// `lead` 1 the click's offset within the step is drawn first, in place of `off0` (`emitBead`): a
// random offset keeps the physics rate out of the sound. The click's draws then come from one
// look at the stretch and move the sequence on once.
template <ChoicePath PATH>
[[gnu::always_inline]] inline void grainsBy(ShakerEngine& e, int si, double amp, double x, int off0, int lead)
{
    if (si < 0 || si >= static_cast<int>(e.slots.size()) || e.slots[si].grains < 1) {
        if (lead > 0) {
            e.sequenceAhead(lead);
            e.useAhead(lead);
        }
        return;
    }
    FillSlot& slot = e.slots[si];
    // a click at the very end of the shell sits at 0.15 or 0.85, never hard left or right
    const double pan = std::clamp(0.5 + 0.35 * (x - e.geom.cx) / e.geom.halfX, 0.0, 1.0);
    const double gL = cosUpToPi(pan * 1.5708);
    const double gR = sinUpToPi(pan * 1.5708);
    const int ng = std::min(slot.grains, MOST_GRAINS); // configure holds it to 1..8
    const double a = amp / std::sqrt(ng);              // the grains share the click's energy
    const uint64_t base = e.clock;
    const uint64_t flipBelow = drawsBelow(slot.f->noise);
    // The grains take their draws from the stretch of the sequence worked out ahead, up to their
    // most: rand()'s draws in its order, so that the choices wait only for the draws' places. A
    // draw d · 2⁻³² is rand()'s number, never negative, so truncation gives the floor.
    // The grains' choices, compared for the whole stretch at once: the draws' places are then the
    // grains' one chain of dependent steps, a shift and two additions a grain rather than two
    // loads and their comparisons.
    const uint32_t* const stretch = e.sequenceAhead(lead + CHOICE_DRAWS);
    if (lead > 0) off0 = offsetInStep(stretch[0], e.samplesPerStep);
    const uint32_t* const draws = stretch + lead;
    const uint32_t flipMost = static_cast<uint32_t>(flipBelow - 1); // below flipBelow > 0: at most this
    const bool canFlip = flipBelow > 0;
    DrawChoices choices;
#if DAZIVE_X86_DISPATCH
    if constexpr (PATH == ChoicePath::Avx512) choices = drawChoicesAvx512(draws, flipMost, canFlip);
    else if constexpr (PATH == ChoicePath::Avx2) choices = drawChoicesAvx2(draws, flipMost, canFlip);
    else
#endif
        choices = drawChoices(draws, GRAIN_DRAWS * ng, flipMost, canFlip);
    // bit q: whether a grain whose flip draw is at q retunes, its chance drawn three places on, or
    // four where it flipped
    const uint64_t flips = choices.flip;
    const uint64_t retunesAt = (flips & (choices.retune >> 4)) | (~flips & (choices.retune >> 3));
    uint32_t retunes = slot.retunes;
    const double spread = slot.spread;
    float* rings[5];
    for (int r = 0; r < 5; ++r) rings[r] = slot.rings[r].data();
    int p = 0; // draws made
    for (int g = 0; g < ng; ++g) {
        int off = off0;
        if (g > 0) off += static_cast<int>(draws[p++] * UNIT * spread);
        // With probability `noise` the sign is drawn too, and it is negative where that draw
        // is below one half (its top bit clear). The sign's draw is read either way and kept
        // only then, by a mask rather than a branch, which the processor would guess wrong
        // for every other grain of sand.
        const int q = p;
        const auto flipped = static_cast<uint32_t>((flips >> q) & 1);
        const auto retune = static_cast<uint32_t>((retunesAt >> q) & 1);
        p = q + 4 + static_cast<int>(flipped + retune);
        const uint32_t signDraw = draws[q + 1];
        const int at1 = q + 1 + static_cast<int>(flipped);
        const uint32_t sign = (0u - flipped) & ~signDraw;
        const double sgn = 1 - 2 * static_cast<double>(sign >> 31);
        const double v = a * sgn * (0.7 + 0.6 * (draws[at1] * UNIT));
        const int k = static_cast<int>(draws[at1 + 1] >> 30); // the floor of 4 · rand()
        const uint64_t at = base + static_cast<uint64_t>(off);
        e.lastDeposit = std::max(e.lastDeposit, at);
        const size_t idx = static_cast<size_t>(at & ShakerEngine::MASK);
        // With probability 0.3 the chosen resonator is retuned, so that no two clicks sound
        // the same: one more draw, kept as that resonator's latest (a grain that retunes
        // nothing stores it in the spare place), by selects rather than a branch.
        slot.retuneDraw[retune != 0 ? k : 4] = draws[at1 + 3];
        retunes |= retune << k;
        float* const res = rings[k] + 2 * idx;
        float* const dry = rings[4] + 2 * idx;
        const double vL = v * gL, vR = v * gR;
        res[0] = static_cast<float>(static_cast<double>(res[0]) + vL);
        res[1] = static_cast<float>(static_cast<double>(res[1]) + vR);
        dry[0] = static_cast<float>(static_cast<double>(dry[0]) + vL);
        dry[1] = static_cast<float>(static_cast<double>(dry[1]) + vR);
    }
    e.useAhead(lead + p);
    slot.retunes = retunes;
}

void grainsPlain(ShakerEngine& e, int si, double amp, double x, int off0, int lead)
{
    grainsBy<ChoicePath::Plain>(e, si, amp, x, off0, lead);
}

#if DAZIVE_X86_DISPATCH
[[gnu::target("avx2")]] void grainsAvx2(ShakerEngine& e, int si, double amp, double x, int off0, int lead)
{
    grainsBy<ChoicePath::Avx2>(e, si, amp, x, off0, lead);
}

[[gnu::target("avx512f")]] void grainsAvx512(ShakerEngine& e, int si, double amp, double x, int off0, int lead)
{
    grainsBy<ChoicePath::Avx512>(e, si, amp, x, off0, lead);
}
#endif
} // namespace

void ShakerEngine::depositGrains(int si, double amp, double x, int off0)
{
    grainsOf(si, amp, x, off0, 0);
}

void ShakerEngine::grainsOf(int si, double amp, double x, int off0, int lead)
{
#if DAZIVE_X86_DISPATCH
    if (vectorStep) {
        if (wideStep) grainsAvx512(*this, si, amp, x, off0, lead);
        else grainsAvx2(*this, si, amp, x, off0, lead);
        return;
    }
#endif
    grainsPlain(*this, si, amp, x, off0, lead);
}

void ShakerEngine::applyRetunes(FillSlot& slot)
{
    for (uint32_t left = slot.retunes; left != 0; left &= left - 1) {
        const int k = std::countr_zero(left);
        ClickResonator& res = slot.res[k];
        const double fq = std::min(res.f0 * (0.82 + 0.36 * (slot.retuneDraw[k] * UNIT)), 0.45 * sr);
        const double wq = 6.283185307 * fq / sr;
        res.a1 = 2 * res.r * cosUpToPi(wq);
        res.b = sinUpToPi(wq) * slot.f->ring;
    }
    slot.retunes = 0;
}

void ShakerEngine::depositShell(double amp, double x, int off)
{
    const double u = std::min(1.0, std::fabs((x - geom.cx) / geom.halfX));
    const uint64_t at = clock + static_cast<uint64_t>(off);
    lastDeposit = std::max(lastDeposit, at);
    const size_t idx = static_cast<size_t>(at & MASK);
    shellA[idx] = static_cast<float>(static_cast<double>(shellA[idx]) + amp * (1 - u));
    shellB[idx] = static_cast<float>(static_cast<double>(shellB[idx]) + amp * u);
}

} // namespace dazive
