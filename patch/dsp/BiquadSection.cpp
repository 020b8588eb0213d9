#include "patch/dsp/BiquadSection.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace DSPR {

namespace {
// One coefficient `share` of the way from `from` to `to`, exactly `to` once
// the share reaches 1; on plain doubles or lane by lane on vectors. The
// result goes by reference too: a vector returned by value crosses from code
// built for wider vectors into code that is not, where the two sides expect
// it in different registers.
template <typename V>
inline void mixValue(V& out, const V& from, const V& to, const V& share) noexcept
{
    out = share < 1 ? from + (to - from) * share : to;
}
} // namespace

BiquadCoefficients mixedCoefficients(const BiquadCoefficients& from, const BiquadCoefficients& to, double share) noexcept
{
    BiquadCoefficients mixed;
    mixValue(mixed.b0, from.b0, to.b0, share);
    mixValue(mixed.b1, from.b1, to.b1, share);
    mixValue(mixed.b2, from.b2, to.b2, share);
    mixValue(mixed.a1, from.a1, to.a1, share);
    mixValue(mixed.a2, from.a2, to.a2, share);
    return mixed;
}

void BiquadSection::setUp(bool force) noexcept
{
    if (setUp_ && !force)
        return;
    x1_ = x2_ = y1_ = y2_ = 0;
    setUp_ = true;
}

void BiquadSection::setCoefficients(const double* coefficients, Index count) noexcept
{
    if (count > 4)
        held_.a2 = coefficients[4];
    if (count > 3)
        held_.a1 = coefficients[3];
    if (count > 2)
        held_.b2 = coefficients[2];
    if (count > 1)
        held_.b1 = coefficients[1];
    if (count > 0)
        held_.b0 = coefficients[0];
}

namespace {

// W doubles operated on lane by lane: every operation is the lane-wise IEEE
// operation (no contraction), so each lane computes exactly what a lone
// section computes. One lane is a plain double. Lanes change places through
// __builtin_shufflevector, which both GCC (from 12) and clang have.
template <Index W>
struct LaneVector {
    typedef double type __attribute__((vector_size(W * sizeof(double))));
};
template <>
struct LaneVector<1> {
    using type = double;
};

// Everything a vector width touches is inlined into the function compiled for
// that width.
#define DSPR_LANES_INLINE __attribute__((always_inline)) inline

template <typename V>
DSPR_LANES_INLINE double lane(const V& v, Index k) noexcept
{
    return v[k];
}
DSPR_LANES_INLINE double lane(double v, Index) noexcept { return v; }
template <typename V>
DSPR_LANES_INLINE void setLane(V& v, Index k, double x) noexcept
{
    v[k] = x;
}
DSPR_LANES_INLINE void setLane(double& v, Index, double x) noexcept { v = x; }

// The coefficients and histories of W sections, one section a lane.
template <typename V>
struct Lanes {
    V b0, b1, b2, a1, a2, x1, x2, y1, y2;

    DSPR_LANES_INLINE void setCoefficients(Index k, const BiquadCoefficients& c) noexcept
    {
        setLane(b0, k, c.b0);
        setLane(b1, k, c.b1);
        setLane(b2, k, c.b2);
        setLane(a1, k, c.a1);
        setLane(a2, k, c.a2);
    }

    // Every lane's coefficients `share` of the way from `from`'s to `to`'s,
    // lane by lane as mixedCoefficients takes them.
    DSPR_LANES_INLINE void mixCoefficients(const Lanes& from, const Lanes& to, const V& share) noexcept
    {
        mixValue(b0, from.b0, to.b0, share);
        mixValue(b1, from.b1, to.b1, share);
        mixValue(b2, from.b2, to.b2, share);
        mixValue(a1, from.a1, to.a1, share);
        mixValue(a2, from.a2, to.a2, share);
    }

    // One sample of every lane: the section's recurrence, in its grouping.
    // (Vectors go by reference: no function boundary passes one by value.)
    DSPR_LANES_INLINE void step(const V& x, V& y) noexcept
    {
        y = (b2 * x2 + (b0 * x + b1 * x1)) - (a1 * y1 + a2 * y2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
};

// Sets no coefficients per sample: every lane runs on its given set.
struct HeldSets {
    template <typename L>
    DSPR_LANES_INLINE void operator()(L&, Index, Index) const noexcept
    {
    }
};

struct Unwrapped {
    template <typename V>
    DSPR_LANES_INLINE void in(V&) const noexcept
    {
    }
    template <typename V>
    DSPR_LANES_INLINE void out(V&) const noexcept
    {
    }
};

// Two lanes that filter the mid and side of a left/right pair: each sample's
// pair is encoded before the sections take it and their outputs decoded, both
// by the matrix (first + second, first - second), x scale, in that grouping.
struct MidSideWrapped {
    using V = LaneVector<2>::type;
    V scale;

    DSPR_LANES_INLINE static V matrix(const V& v, const V& scale) noexcept
    {
        const V swapped = __builtin_shufflevector(v, v, 1, 0);
        // Lane 0 of the sum is first + second, lane 1 of the difference first
        // - second.
        const V sum = v + swapped;
        const V difference = swapped - v;
        return __builtin_shufflevector(sum, difference, 0, 3) * scale;
    }
    DSPR_LANES_INLINE void in(V& v) const noexcept { v = matrix(v, scale); }
    DSPR_LANES_INLINE void out(V& v) const noexcept { v = matrix(v, scale); }
};

// Sets each sample's coefficients of G groups of W sections on the move: lane
// k of group g takes its move's set at its share of the sample,
// moves[g W + k].at(the section's set, shares[g W + k][i]).
template <typename V, Index W, Index G>
struct MovingSets {
    Lanes<V> from[G];
    Lanes<V> to[G];
    const SampleValue* const* shares;

    DSPR_LANES_INLINE MovingSets(const CoefficientMove* const* moves, const BiquadCoefficients* const* sets,
        const SampleValue* const* lineShares) noexcept
        : shares(lineShares)
    {
        for (Index g = 0; g < G; ++g) {
            for (Index k = 0; k < W; ++k) {
                from[g].setCoefficients(k, moves[g * W + k]->from());
                to[g].setCoefficients(k, *sets[g * W + k]);
            }
        }
    }
    DSPR_LANES_INLINE void operator()(Lanes<V>& lanes, Index g, Index i) const noexcept
    {
        V share;
        for (Index k = 0; k < W; ++k)
            setLane(share, k, shares[g * W + k][i]);
        lanes.mixCoefficients(from[g], to[g], share);
    }
};

// A tile of W x W samples turned over: row k's sample t becomes row t's lane
// k. Only moves values (the lanes' arithmetic is untouched).
DSPR_LANES_INLINE void transpose(double (&)[1]) noexcept {}
template <typename V>
DSPR_LANES_INLINE void transpose(V (&rows)[2]) noexcept
{
    const V r0 = __builtin_shufflevector(rows[0], rows[1], 0, 2);
    const V r1 = __builtin_shufflevector(rows[0], rows[1], 1, 3);
    rows[0] = r0;
    rows[1] = r1;
}
template <typename V>
DSPR_LANES_INLINE void transpose(V (&rows)[4]) noexcept
{
    const V t0 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 2, 6);
    const V t1 = __builtin_shufflevector(rows[0], rows[1], 1, 5, 3, 7);
    const V t2 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 2, 6);
    const V t3 = __builtin_shufflevector(rows[2], rows[3], 1, 5, 3, 7);
    rows[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    rows[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    rows[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    rows[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Runs G groups of W sections in step over n samples: section k = g W + lane
// on sets[k] from in[k] to out[k]. The samples go in tiles of W: a group's
// inputs of a tile are read, W at a time from each line, before its outputs
// of the tile are written (so out[k] may be in[k]). `perSample(lanes[g], g,
// i)` may set group g's coefficients of sample i first; `wrap` may turn each
// sample's inputs of a group before the sections take them, and their
// outputs before they are written.
template <Index W, Index G, typename PerSample, typename Wrap = Unwrapped>
DSPR_LANES_INLINE void runLanes(BiquadSection* const* sections, const BiquadCoefficients* const* sets, const SampleValue* const* in,
    SampleValue* const* out, Index n, const PerSample& perSample, const Wrap& wrap = Wrap{}) noexcept
{
    using V = typename LaneVector<W>::type;
    Lanes<V> lanes[G];
    for (Index g = 0; g < G; ++g) {
        for (Index k = 0; k < W; ++k) {
            const BiquadSection& s = *sections[g * W + k];
            lanes[g].setCoefficients(k, *sets[g * W + k]);
            setLane(lanes[g].x1, k, s.x1());
            setLane(lanes[g].x2, k, s.x2());
            setLane(lanes[g].y1, k, s.y1());
            setLane(lanes[g].y2, k, s.y2());
        }
    }
    // Whole tiles, then the samples left one at a time (a tile of one).
    // (The lanes stay in registers only where every loop over groups, lanes
    // and tile rows is unrolled.)
    Index i = 0;
    for (; i + W <= n; i += W) {
#pragma GCC unroll 8
        for (Index g = 0; g < G; ++g) {
            V tile[W];
#pragma GCC unroll 4
            for (Index k = 0; k < W; ++k)
                std::memcpy(&tile[k], in[g * W + k] + i, sizeof(V));
            transpose(tile);
#pragma GCC unroll 4
            for (Index t = 0; t < W; ++t) {
                perSample(lanes[g], g, i + t);
                wrap.in(tile[t]);
                V y;
                lanes[g].step(tile[t], y);
                wrap.out(y);
                tile[t] = y;
            }
            transpose(tile);
#pragma GCC unroll 4
            for (Index k = 0; k < W; ++k)
                std::memcpy(out[g * W + k] + i, &tile[k], sizeof(V));
        }
    }
    for (; i < n; ++i) {
        for (Index g = 0; g < G; ++g) {
            perSample(lanes[g], g, i);
            V x;
            for (Index k = 0; k < W; ++k)
                setLane(x, k, in[g * W + k][i]);
            wrap.in(x);
            V y;
            lanes[g].step(x, y);
            wrap.out(y);
            for (Index k = 0; k < W; ++k)
                out[g * W + k][i] = lane(y, k);
        }
    }
    for (Index g = 0; g < G; ++g) {
        for (Index k = 0; k < W; ++k)
            sections[g * W + k]->setHistory(lane(lanes[g].x1, k), lane(lanes[g].x2, k), lane(lanes[g].y1, k), lane(lanes[g].y2, k));
    }
}

// One section on one set.
void runOne(BiquadSection& section, const BiquadCoefficients& set, const SampleValue* in, SampleValue* out, Index n) noexcept
{
    BiquadSection* sections[] = {&section};
    const BiquadCoefficients* sets[] = {&set};
    runLanes<1, 1>(sections, sets, &in, &out, n, HeldSets{});
}

// The sections runInStep takes in vectors.
constexpr Index stepLanes = 8;

bool crossAliased(Index count, const SampleValue* const* in, SampleValue* const* out) noexcept
{
    for (Index k = 0; k < count; ++k) {
        for (Index j = 0; j < count; ++j) {
            if (j != k && out[k] == in[j])
                return true;
        }
    }
    return false;
}

// Sections in step on their held sets, or on their moves' sets at the given
// shares (moves null: held).
struct InStep {
    BiquadSection* sections;
    const CoefficientMove* moves;
    const SampleValue* const* shares;
    const SampleValue* const* in;
    SampleValue* const* out;
    Index n;
};

// `count` sections (W = 1) or the eight (W = 2, 4).
template <Index W, Index count>
DSPR_LANES_INLINE void runInGroups(const InStep& run) noexcept
{
    BiquadSection* lines[count];
    const BiquadCoefficients* sets[count];
    const CoefficientMove* moves[count];
    for (Index k = 0; k < count; ++k) {
        lines[k] = &run.sections[k];
        sets[k] = &run.sections[k].coefficients();
        moves[k] = run.moves != nullptr ? &run.moves[k] : nullptr;
    }
    using V = typename LaneVector<W>::type;
    if (run.moves == nullptr)
        runLanes<W, count / W>(lines, sets, run.in, run.out, run.n, HeldSets{});
    else
        runLanes<W, count / W>(lines, sets, run.in, run.out, run.n, MovingSets<V, W, count / W>(moves, sets, run.shares));
}

void runEightAlone(const InStep& run) noexcept { runInGroups<1, stepLanes>(run); }

void runEightInPairs(const InStep& run) noexcept { runInGroups<2, stepLanes>(run); }

void runOneByOne(const InStep& run, Index count) noexcept
{
    for (Index k = 0; k < count; ++k) {
        InStep one = run;
        one.sections += k;
        one.moves = run.moves != nullptr ? run.moves + k : nullptr;
        one.shares = run.moves != nullptr ? run.shares + k : nullptr;
        one.in += k;
        one.out += k;
        runInGroups<1, 1>(one);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx"))) void runEightInFours(const InStep& run) noexcept { runInGroups<4, stepLanes>(run); }

bool processorHasFourLanes() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
#else
void runEightInFours(const InStep& run) noexcept { runInGroups<2, stepLanes>(run); }

bool processorHasFourLanes() noexcept { return false; }
#endif

// Decided when the library loads, so no block ever waits for it.
const Index widestLanes = processorHasFourLanes() ? 4 : 2;
} // namespace

#undef DSPR_LANES_INLINE

void BiquadSection::run(const SampleValue* in, SampleValue* out, Index n) noexcept { runOne(*this, held_, in, out, n); }

void BiquadSection::run(const SampleValue* in, const BiquadCoefficients& coefficients, SampleValue* out, Index n) noexcept
{
    runOne(*this, coefficients, in, out, n);
}

void BiquadSection::run(const SampleValue* in, const CoefficientSignals& k, SampleValue* out, Index n) noexcept
{
    // The held set only starts the lane: every sample sets its own.
    BiquadSection* sections[] = {this};
    const BiquadCoefficients* sets[] = {&held_};
    runLanes<1, 1>(sections, sets, &in, &out, n, [&k](Lanes<double>& lanes, Index, Index i) {
        lanes.setCoefficients(0, BiquadCoefficients{k.b0[i], k.b1[i], k.b2[i], k.a1[i], k.a2[i]});
    });
}

void BiquadSection::run(const SampleValue* in, const CoefficientMove& move, const BiquadCoefficients& to, const SampleValue* shares,
    SampleValue* out, Index n) noexcept
{
    BiquadSection* sections[] = {this};
    const BiquadCoefficients* sets[] = {&to};
    const CoefficientMove* moves[] = {&move};
    runLanes<1, 1>(sections, sets, &in, &out, n, MovingSets<double, 1, 1>(moves, sets, &shares));
}

void BiquadSection::runInStep(BiquadSection* sections, Index count, const SampleValue* const* in, SampleValue* const* out, Index n,
    const CoefficientMove* moves, const SampleValue* const* shares) noexcept
{
    detail::runBiquadsInStep(widestLanes, sections, count, in, out, n, moves, shares);
}

void detail::runBiquadsInStep(Index laneWidth, BiquadSection* sections, Index count, const SampleValue* const* in, SampleValue* const* out,
    Index n, const CoefficientMove* moves, const SampleValue* const* shares) noexcept
{
    const InStep run{sections, moves, shares, in, out, n};
    if (count != stepLanes || crossAliased(count, in, out)) {
        runOneByOne(run, count);
    } else if (laneWidth >= 4 && widestLanes >= 4) {
        runEightInFours(run);
    } else if (laneWidth >= 2) {
        runEightInPairs(run);
    } else {
        runEightAlone(run);
    }
}

namespace {

// runPair and runPairMidSide: a and b in step as two lanes, their samples
// turned by `wrap`.
template <typename Wrap>
void runPairWrapped(BiquadSection& a, const BiquadCoefficients& ka, const SampleValue* inA, SampleValue* outA, BiquadSection& b,
    const BiquadCoefficients& kb, const SampleValue* inB, SampleValue* outB, Index n, const CoefficientMove* const* moves,
    const SampleValue* const* shares, const Wrap& wrap) noexcept
{
    BiquadSection* sections[] = {&a, &b};
    const BiquadCoefficients* sets[] = {&ka, &kb};
    const SampleValue* in[] = {inA, inB};
    SampleValue* out[] = {outA, outB};
    using V = LaneVector<2>::type;
    if (moves == nullptr) {
        runLanes<2, 1>(sections, sets, in, out, n, HeldSets{}, wrap);
        return;
    }
    if (shares[0] != nullptr && shares[1] != nullptr) {
        runLanes<2, 1>(sections, sets, in, out, n, MovingSets<V, 2, 1>(moves, sets, shares), wrap);
        return;
    }
    // A section without shares holds its set: it runs as a move whose every
    // share is 1, a stretch at a time.
    constexpr Index stretch = 256;
    static constexpr auto ones = [] {
        std::array<SampleValue, stretch> values{};
        for (SampleValue& value : values)
            value = 1;
        return values;
    }();
    for (Index i = 0; i < n; i += stretch) {
        const SampleValue* stretchShares[]
            = {shares[0] != nullptr ? shares[0] + i : ones.data(), shares[1] != nullptr ? shares[1] + i : ones.data()};
        runPairWrapped(a, ka, inA + i, outA + i, b, kb, inB + i, outB + i, std::min(stretch, n - i), moves, stretchShares, wrap);
    }
}

} // namespace

void BiquadSection::runPair(BiquadSection& a, const BiquadCoefficients& ka, const SampleValue* inA, SampleValue* outA, BiquadSection& b,
    const BiquadCoefficients& kb, const SampleValue* inB, SampleValue* outB, Index n, const CoefficientMove* const* moves,
    const SampleValue* const* shares) noexcept
{
    runPairWrapped(a, ka, inA, outA, b, kb, inB, outB, n, moves, shares, Unwrapped{});
}

void BiquadSection::runPairMidSide(BiquadSection& a, const BiquadCoefficients& ka, BiquadSection& b, const BiquadCoefficients& kb,
    const SampleValue* left, const SampleValue* right, SampleValue* out1, SampleValue* out2, double scale, Index n,
    const CoefficientMove* const* moves, const SampleValue* const* shares) noexcept
{
    runPairWrapped(a, ka, left, out1, b, kb, right, out2, n, moves, shares, MidSideWrapped{{scale, scale}});
}

} // namespace DSPR
