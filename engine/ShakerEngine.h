#pragma once
// The Dazive engine: one object that holds the whole simulated shaker. It moves the shell under the
// player's strokes, integrates a few hundred beads in the shell's rotating frame, turns audible
// contacts into micro-impacts in ring buffers, and renders them through click resonators, the
// shell's modes and the output filters. Plain C++, no locks, no allocation after `configure`.
//
// The fields are public on purpose: the processor, the calibration, the page link and the tests
// read `N`, `px`, `slots`, `version`, `hits` and the rest directly. The names are those of the
// page's script engine, so the two can be read side by side.
#include "Geometry.h"
#include "ShakerConfig.h"
#include "Tables.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dazive {

/** The 17 named parameters, in their stored order, with their defaults. */
struct EngineParams {
    double strokeForce = 140; // peak stroke acceleration at full velocity, m/s²
    double strokeMs = 18;     // duration of the hard first part of a stroke, ms
    double shakeAmt = 0;      // peak acceleration of continuous shaking, m/s² (0: none)
    double shakeRate = 5;     // continuous shaking rate, Hz
    double shakeAngle = 0;    // shaking direction against the long axis, degrees
    double snap = 0.5;        // 0 sine shaking, 1 hard reversals
    double tilt = 0;          // resting angle, degrees
    double tumble = 0;        // continuous rotation, revolutions per second
    double gravity = 1;       // in units of 9.81 m/s²; anything but 1 keeps every bead awake
    double grip = 0.35;       // hand damping of the shell, 0..1
    double shellLevel = 0.6;  // output level of the shell modes
    double beadLevel = 0.8;   // output level of the bead clatter
    double master = 1;        // master level
    double air = 0.3;         // high-frequency tilt of the output
    double pan = 0;           // −1 left to +1 right
    double calib = 1;         // loudness calibration gain of the configuration
    double physRate = 2100;   // physics steps per second
};

/** A parameter's name and where it lives in `EngineParams`. */
struct ParamInfo {
    std::string_view name;
    double EngineParams::*field;
};
extern const std::array<ParamInfo, 17> PARAMS;

/**
 * A stroke (type 0: a quick jolt lobe of T2 s at A2 m/s² against (dx, dy), then a slow recovery
 * lobe of T1 s at A1 along it, with wrist twists R2 and R1 in rad/s²) or a swirl (type 1: one
 * circle of the hand of T s at A m/s², direction sgn). Times are on the physics clock, seconds.
 */
struct Gesture {
    int type = 0;
    double t0 = 0, T1 = 0, T2 = 0, A1 = 0, A2 = 0, dx = 0, dy = 0, R2 = 0, R1 = 0, T = 0, A = 0, sgn = 1;
};

/** A two-pole click resonator with one state pair per channel. f0 in Hz. */
struct ClickResonator {
    double f0 = 0, r = 0, a1 = 0, a2 = 0, b = 0;
    double yL1 = 0, yL2 = 0, yR1 = 0, yR2 = 0;
};

/** One two-pole shell mode; wA and wB weight the centre and end excitations. */
struct ShellMode {
    double a1 = 0, a2 = 0, b = 0, wA = 0, wB = 0, y1 = 0, y2 = 0;
};

/**
 * A bead's position and velocity as one 64-byte row: the vector pair resolution and wall stage load
 * a bead's state with two loads and write it back with two stores instead of six scalar ones each,
 * and the vector velocity passes load and store its velocity (with `unused[0]` as padding) with one.
 */
struct alignas(64) BeadMotion {
    double x = 0, y = 0, z = 0, vx = 0, vy = 0, vz = 0, unused[2] = {0, 0};
};

/** What the pair resolution reads of a bead's constants, as one 32-byte row. */
struct alignas(32) BeadPairConstants {
    double invm = 0, rad = 0, rootRest = 0, mu = 0;
};

/** A pair contact's unit normal from bead A to bead B and its reduced mass, as one 32-byte row. */
struct alignas(32) ContactRow {
    double nx = 0, ny = 0, nz = 0, mass = 0;
};

/** A bead's click at the wall, noted by the vector wall stage: the change of its normal speed and the knee. */
struct WallClick {
    int32_t bead = 0;
    double dvn = 0, knee = 0;
};

/** One fill material in use: its simulated beads, their multiplicity, and its sound path. */
struct FillSlot {
    std::string key;
    const FillSpec* f = nullptr;
    int count = 0;   // simulated beads, ≥ 1
    double real = 0; // real beads they stand for
    double mult = 0; // real / count
    double r = 0;    // radius of a simulated bead, m
    double mass = 0; // kg
    double invm = 0; // 1/kg
    int grains = 1;  // micro-impacts per contact, 1..8
    double ampK = 0; // click amplitude per unit impulse, 1/(N·s)
    int spread = 0;  // samples over which a contact's micro-impacts scatter
    std::array<ClickResonator, 4> res{};
    // Retunes drawn in this step and not yet applied: per resonator its last draw (the fifth place
    // takes the draws of grains that retune nothing) and a bit per resonator that has one.
    std::array<uint32_t, 5> retuneDraw{};
    uint32_t retunes = 0;
    double lpc = 0, hpc = 0; // dry-click lowpass and highpass coefficients
    double lpL = 0, lpR = 0, hpL = 0, hpR = 0, hpxL = 0, hpxR = 0;
    // the excitation of resonators 0..3 and the dry click, each sample's left and right side by
    // side (2 · RING floats a ring), so that a grain adds to its two places of a ring at once
    std::array<std::vector<float>, 5> rings;
};

class ShakerEngine {
public:
    static constexpr int RING = 8192;
    static constexpr int MASK = RING - 1;
    static constexpr int MAX_GESTURES = 33;
    // Limits on input the model does not cover (see docs/ARCHITECTURE.md).
    static constexpr double MAX_SIZE = 10;
    static constexpr double MAX_AMOUNT = 1000;
    static constexpr double MAX_PARTICLES = 4000;
    static constexpr int MAX_SPS = RING / 2; // keeps every deposit inside the ring
    static constexpr int CANDIDATE_PAD = 16; // readable entries past the last bead in the grid arrays
    /**
     * The step's stages work four beads or pairs at a time where the processor can (AVX2 with
     * POPCNT); the plain code gives the same results bit for bit.
     */
    static bool vectorStep;
    /**
     * Where `vectorStep` holds and the processor also has AVX-512 (F and VL) and BMI2, the candidate scan works
     * eight beads at a time (in a dense pile sixteen, with a first test in single precision that leaves
     * the list the same), the pair resolution eight pairs at a time, the grid's running sum of the cell
     * counts sixteen cells at a time, and
     * with GFNI and AVX-512 BW too the clicks' stretch of the sequence grows sixty-four states at a
     * time; again the same results bit for bit.
     */
    static bool wideStep;
    // physics step constants
    static constexpr int SL = 24;      // quiet steps until a bead sleeps
    static constexpr double VTH = 0.1; // restitution threshold, m/s
    static constexpr double S0 = 0.04; // sound knee start, m/s
    static constexpr double S1 = 0.12; // sound knee end, m/s
    static constexpr double SK = 1 / (S1 - S0);

    explicit ShakerEngine(double sampleRate);

    // configuration
    void configure(const ShakerConfig& config);
    /**
     * Takes over what `prepared.configure` built (geometry, shell, slots, beads, grid, shell modes,
     * output filters) and the random sequence where it left off, keeping this engine's motion,
     * gestures and parameters; `prepared` gets this engine's old configuration. With `prepared`
     * made from this engine's `sr`, `seed` and `params`, the result is bit-equal to `configure`.
     * Swaps vectors only: no allocation, so a caller can configure outside a lock and take it for this.
     */
    void adoptConfiguration(ShakerEngine& prepared);
    void pour();
    void updateShell();
    /** The next number of the engine's one random sequence (32-bit xorshift), in [0, 1). */
    double rand()
    {
        seed = nextSeed(seed);
        return seed / 4294967296.0;
    }
    /** The sequence's step: the state after x; rand() is that over 2³². */
    static constexpr uint32_t nextSeed(uint32_t x)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }

    // control
    void setParam(std::string_view name, double value);
    /** The parameter's value, or `fallback` for a name that is no parameter. */
    double getParam(std::string_view name, double fallback = 0) const;
    void setPhysicsRate(double hz);
    void setDrag(bool active, double x, double y);
    void trigger(std::string_view kind, double vel, double sharp);
    void addGesture(const Gesture& g);

    // physics and sound
    /** One physics step of `dt` seconds; its stages follow in the order they run. */
    void step();
    /**
     * Resolves beads i and j, overlapping by offset (dx, dy, dz) from i to j with squared distance
     * d2 and radius sum rs, as contact c: pushes them apart, exchanges the impulse, wakes, clicks.
     */
    void pair(int i, int j, double dx, double dy, double dz, double d2, double rs, int c, bool silent, double s0,
              double sk, double vth);
    // the stages of `step`, in the order it runs them
    struct HandForces {
        double Ax, Ay, alphaG; // the hand's acceleration of the shell (m/s²) and twist (rad/s²)
    };
    struct FrameForces {
        double Ax, Ay;  // the shell's whole acceleration in the world, m/s²
        double lx, ly;  // uniform field in the shell's frame, m/s²
        double om, om2; // angular velocity and its square
        double alpha;   // angular acceleration
    };
    HandForces stepGestures();
    FrameForces stepShell(HandForces hand);
    void stepIntegrate(const FrameForces& f, double damp);
    /** With the vector step, the sorted positions come from the motion rows that `stepIntegrate` wrote. */
    void stepGrid();
    int stepFindCandidates();
    int stepResolvePairs(int candidates, bool silent);
    int resolveInScanOrder(int candidates, bool silent);
    int scheduleCandidates(int candidates);
    void emitPairClicks(int candidates);
    int stepWall(bool silent);
    void stepVelocityPasses(int contacts, int wallContacts);
    void stepRest(double settle);

    /** A bead's click at a random offset within the step; its retunes wait for `applyRetunes`. */
    void emitBead(int si, double amp, double x);
    void emitShell(double amp, double x);
    /** A bead's click `off0` samples ahead, its retunes applied. */
    void depositBead(int si, double amp, double x, int off0);
    /** depositBead's grains, with each retuned resonator's draw kept for `applyRetunes`. */
    void depositGrains(int si, double amp, double x, int off0);
    /** `depositGrains` by the processor's path; with `lead` 1 the offset is drawn first (`emitBead`). */
    void grainsOf(int si, double amp, double x, int off0, int lead);
    /**
     * Each resonator retuned since the last call takes the coefficients of its last retune: those
     * before it would have been overwritten unread, as a retune does not depend on the one before.
     */
    void applyRetunes(FillSlot& slot);
    void depositShell(double amp, double x, int off);
    /**
     * The next `n` (at most `SEQUENCE_AHEAD_MOST` + 1) numbers of the random sequence after `seed`, as
     * its states, from a stretch worked out ahead; the caller takes the ones it uses with `useAhead`.
     */
    const uint32_t* sequenceAhead(int n)
    {
        // inline where the stretch serves, as it does for most clicks: a call would stand in the
        // one chain of dependent steps that runs from one click's draws to the next's
        if (aheadAt != 0 && ahead[static_cast<size_t>(aheadAt - 1)] == seed && aheadEnd - aheadAt >= n)
            return &ahead[static_cast<size_t>(aheadAt)];
        return fillAhead(n);
    }
    /** `sequenceAhead` where the stretch is too short or no longer follows `seed`. */
    const uint32_t* fillAhead(int n);
    /** Moves the sequence on by the first `used` (≥ 1) states `sequenceAhead` gave. */
    void useAhead(int used)
    {
        aheadAt += used;
        seed = ahead[static_cast<size_t>(aheadAt - 1)];
    }
    /** Renders len samples; either output may be null (computed, not written). */
    void process(float* outL, float* outR, int len);

    // ---- set at construction
    double sr;
    EngineParams params;

    // ---- clock and timing
    uint64_t clock = 0;
    double time = 0;
    uint32_t seed = 0x9e3779b9u;
    // A stretch of the sequence worked out ahead for the clicks: each entry is the state after the
    // one before, and those from `aheadAt` follow `seed` while `ahead[aheadAt - 1]` is `seed` (a
    // state's followers depend on nothing else, so whatever moved `seed` meanwhile, the check is
    // enough).
    static constexpr int SEQUENCE_AHEAD_MOST = 64;
    std::array<uint32_t, 8 * SEQUENCE_AHEAD_MOST> ahead{};
    int aheadAt = 0, aheadEnd = 0;
    int samplesPerStep = 1; // audio samples per physics step
    double dt = 0;
    int stepCount = 0;
    uint64_t lastDeposit = 0; // the latest sample a click has been deposited for
    bool quiet = false;       // the pile sleeps and every filter has died away: silence is written
    double limiterEnv = 0;    // the output limiter's envelope

    // ---- shaker motion in the world frame
    double cx = 0, cy = 0, cvx = 0, cvy = 0;
    double theta = 0, omega = 0, alpha = 0;
    double flipOffset = 0, flipSign = 1;
    double tumblePhase = 0, shakePhase = 0;
    double altDir = 1;
    bool dragActive = false;
    double dragX = 0, dragY = 0, dragSX = 0, dragSY = 0;
    std::vector<Gesture> gestures;
    int32_t hits = 0;
    double nrm[3] = {0, 0, 0};

    // ---- built by configure
    ShakerConfig cfg;
    Geom geom;
    const ShellSpec* shell = &SHELLS[0];
    double volume = 0;
    std::vector<FillSlot> slots;
    int N = 0;
    std::vector<double> px, py, pz, vx, vy, vz;
    std::vector<double> rad, mass, invm, rest, mu;
    std::vector<uint8_t> slotOf, touch;
    std::vector<uint16_t> sleep;
    int warm = 0, warmLen = 0;
    bool allAsleep = false;
    int sleepers = 0;
    double quietT = 0;
    double cellSize = 0;                    // the collision grid's cell edge, m
    int cellsX = 1, cellsY = 1, cellsZ = 1; // its cells along each axis
    // The cells are stored with a border of empty ones: one on either side along x and y, and one
    // layer above the top, so that a cell's neighbours are at fixed offsets and never out of range.
    int gridRow() const { return cellsX + 2; }
    int gridLayer() const { return gridRow() * (cellsY + 2); }
    int gridCells() const { return gridLayer() * (cellsZ + 1); }
    std::vector<int32_t> cellStart, cellOf, sorted; // `cellOf` in the bordered numbering
    std::vector<int32_t> cellCount;                 // the grid's count of each cell, zero between steps
    std::vector<int32_t> gridCell;                  // each bead's cell in `sorted` order
    std::vector<double> gridX, gridY, gridZ, gridR; // bead positions and radii in `sorted` order
    // the same in single precision, for the wide scan's first test (written by that scan)
    std::vector<float> gridXf, gridYf, gridZf, gridRf;
    int maxContacts = 0; // room for pair contacts in one step
    // pair contacts of this step: beads A and B, unit normal from A to B, and the reduced mass
    // 1 / (sum of inverse masses), 0 when neither bead can move
    std::vector<int32_t> contactA, contactB;
    std::vector<ContactRow> contactRows;
    // pairs within reach of each other when the step's grid was built, in scan order
    int maxCandidates = 0;
    std::vector<int32_t> candI, candJ;
    // the order the pairs are resolved in: each candidate's level (see `scheduleCandidates`), where
    // each level starts, the candidates level by level, and each bead's latest level; and the place
    // in that order of each clicking candidate, noted as its click is found
    std::vector<int32_t> candLevel, candPlace, levelStart, candOrder, beadLevel;
    // each place's beads A and B in the resolution order, so that the vector resolution reads them
    // without going through the candidate
    std::vector<int32_t> orderA, orderB;
    // the click of each candidate by its place in the resolution order (whether it clicks, the
    // impulse, the approach speed along the normal, the container x), emitted in scan order once
    // all pairs are resolved
    std::vector<uint8_t> clickOn;
    std::vector<double> clickJ, clickVn, clickX;
    std::vector<uint64_t> clickMarks; // the clicking candidates as bits, in scan order
    std::vector<double> rootRest;     // √restitution of each bead: a pair's restitution is the product
    // the vector stages' copy of the beads' motion, row by row (in before the pair resolution, out in
    // the rest stage; the wall and the velocity passes work on it in between), and the constants the
    // pair resolution reads
    std::vector<BeadMotion> motion;
    std::vector<BeadPairConstants> pairConstants;
    std::vector<double> passInvm;  // inverse mass in the velocity passes; 0 for a sleeper (ground)
    std::vector<int32_t> nearWall; // the awake beads the wall stage measures exactly
    // wall contacts of this step: the bead and the wall's unit outward normal there
    std::vector<int32_t> wallContactBead;
    std::vector<double> wallContactNormal;
    std::vector<WallClick> wallClicks; // the vector wall stage's clicks, emitted after its last group
    // the vector wall stage's distances and normals measured ahead, for each group of four near beads
    // four distances, then four of each of the normals' x, y and z
    std::vector<double> wallDistances;
    double shellF0 = 0;
    const std::array<double, 8>* shellRatios = &SHAPES[0].ratios;
    std::array<ShellMode, 8> modes{};
    std::vector<float> shellA, shellB;
    // the output chain's coefficients and states: the shell's excitation smoothing, the lowpass the
    // wall puts on the bead sound, the air tilt's previous output, the DC blocker's input and output
    double shellLpc = 0, wallLowCoeff = 0;
    double shellExciteA = 0, shellExciteB = 0; // smoothed excitation at the centre (A) and the ends (B)
    double wallLowL = 0, wallLowR = 0;
    double airPrevL = 0, airPrevR = 0;
    double dcInL = 0, dcInR = 0, dcOutL = 0, dcOutR = 0;
    uint32_t version = 0;
};

/**
 * Cube root by Newton's method in plain IEEE arithmetic, so that the script engine, which runs the
 * same iteration, gets the same bead sizes bit for bit (library cbrt and pow differ in the last bit
 * between runtimes). x > 0.
 */
double cubeRoot(double x);

} // namespace dazive
