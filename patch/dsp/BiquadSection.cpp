#include "patch/dsp/BiquadSection.h"

#include <cstring>
#include <type_traits>

namespace DSPR {

BiquadCoefficients mixedCoefficients(const BiquadCoefficients& from, const BiquadCoefficients& to, double share) noexcept
{
    if (!(share < 1))
        return to;
    return {from.b0 + (to.b0 - from.b0) * share, from.b1 + (to.b1 - from.b1) * share, from.b2 + (to.b2 - from.b2) * share,
        from.a1 + (to.a1 - from.a1) * share, from.a2 + (to.a2 - from.a2) * share};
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
// section computes. One lane is a plain double.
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
    DSPR_LANES_INLINE void operator()(L&, Index) const noexcept
    {
    }
};

// A tile of W x W samples turned over: row k's sample t becomes row t's lane
// k. Only moves values (the lanes' arithmetic is untouched).
DSPR_LANES_INLINE void transpose(double (&)[1]) noexcept {}
template <typename V>
DSPR_LANES_INLINE void transpose(V (&rows)[2]) noexcept
{
    using Mask = long long __attribute__((vector_size(2 * sizeof(long long))));
    const V r0 = __builtin_shuffle(rows[0], rows[1], Mask{0, 2});
    const V r1 = __builtin_shuffle(rows[0], rows[1], Mask{1, 3});
    rows[0] = r0;
    rows[1] = r1;
}
template <typename V>
DSPR_LANES_INLINE void transpose(V (&rows)[4]) noexcept
{
    using Mask = long long __attribute__((vector_size(4 * sizeof(long long))));
    const V t0 = __builtin_shuffle(rows[0], rows[1], Mask{0, 4, 2, 6});
    const V t1 = __builtin_shuffle(rows[0], rows[1], Mask{1, 5, 3, 7});
    const V t2 = __builtin_shuffle(rows[2], rows[3], Mask{0, 4, 2, 6});
    const V t3 = __builtin_shuffle(rows[2], rows[3], Mask{1, 5, 3, 7});
    rows[0] = __builtin_shuffle(t0, t2, Mask{0, 1, 4, 5});
    rows[1] = __builtin_shuffle(t1, t3, Mask{0, 1, 4, 5});
    rows[2] = __builtin_shuffle(t0, t2, Mask{2, 3, 6, 7});
    rows[3] = __builtin_shuffle(t1, t3, Mask{2, 3, 6, 7});
}

// Runs G groups of W sections in step over n samples: section k = g W + lane
// on sets[k] from in[k] to out[k]. The samples go in tiles of W: a group's
// inputs of a tile are read, W at a time from each line, before its outputs
// of the tile are written (so out[k] may be in[k]). `perSample(lanes, i)`
// may set sample i's coefficients first.
template <Index W, Index G, typename PerSample>
DSPR_LANES_INLINE void runLanes(BiquadSection* const* sections, const BiquadCoefficients* const* sets, const SampleValue* const* in,
    SampleValue* const* out, Index n, PerSample perSample) noexcept
{
    // A tile runs group after group: only held sets serve several samples of
    // a group before the next group's.
    static_assert(W == 1 || std::is_same_v<PerSample, HeldSets>);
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
                if (g == 0)
                    perSample(lanes, i + t);
                V y;
                lanes[g].step(tile[t], y);
                tile[t] = y;
            }
            transpose(tile);
#pragma GCC unroll 4
            for (Index k = 0; k < W; ++k)
                std::memcpy(out[g * W + k] + i, &tile[k], sizeof(V));
        }
    }
    for (; i < n; ++i) {
        perSample(lanes, i);
        for (Index g = 0; g < G; ++g) {
            V x;
            for (Index k = 0; k < W; ++k)
                setLane(x, k, in[g * W + k][i]);
            V y;
            lanes[g].step(x, y);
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

template <Index W>
DSPR_LANES_INLINE void runEight(BiquadSection* sections, const SampleValue* const* in, SampleValue* const* out, Index n) noexcept
{
    BiquadSection* lines[stepLanes];
    const BiquadCoefficients* sets[stepLanes];
    for (Index k = 0; k < stepLanes; ++k) {
        lines[k] = &sections[k];
        sets[k] = &sections[k].coefficients();
    }
    runLanes<W, stepLanes / W>(lines, sets, in, out, n, HeldSets{});
}

void runEightAlone(BiquadSection* sections, const SampleValue* const* in, SampleValue* const* out, Index n) noexcept
{
    runEight<1>(sections, in, out, n);
}

void runEightInPairs(BiquadSection* sections, const SampleValue* const* in, SampleValue* const* out, Index n) noexcept
{
    runEight<2>(sections, in, out, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx"))) void runEightInFours(BiquadSection* sections, const SampleValue* const* in, SampleValue* const* out,
    Index n) noexcept
{
    runEight<4>(sections, in, out, n);
}

bool processorHasFourLanes() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
#else
void runEightInFours(BiquadSection* sections, const SampleValue* const* in, SampleValue* const* out, Index n) noexcept
{
    runEight<2>(sections, in, out, n);
}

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
    runLanes<1, 1>(sections, sets, &in, &out, n, [&k](Lanes<double>(&lanes)[1], Index i) {
        lanes[0].setCoefficients(0, BiquadCoefficients{k.b0[i], k.b1[i], k.b2[i], k.a1[i], k.a2[i]});
    });
}

void BiquadSection::runInStep(BiquadSection* sections, Index count, const SampleValue* const* in, SampleValue* const* out, Index n) noexcept
{
    detail::runBiquadsInStep(widestLanes, sections, count, in, out, n);
}

void detail::runBiquadsInStep(Index laneWidth, BiquadSection* sections, Index count, const SampleValue* const* in, SampleValue* const* out,
    Index n) noexcept
{
    if (count != stepLanes || crossAliased(count, in, out)) {
        for (Index k = 0; k < count; ++k)
            sections[k].run(in[k], out[k], n);
    } else if (laneWidth >= 4 && widestLanes >= 4) {
        runEightInFours(sections, in, out, n);
    } else if (laneWidth >= 2) {
        runEightInPairs(sections, in, out, n);
    } else {
        runEightAlone(sections, in, out, n);
    }
}

void BiquadSection::runPair(BiquadSection& a, const BiquadCoefficients& ka, const SampleValue* inA, SampleValue* outA, BiquadSection& b,
    const BiquadCoefficients& kb, const SampleValue* inB, SampleValue* outB, Index n) noexcept
{
    BiquadSection* sections[] = {&a, &b};
    const BiquadCoefficients* sets[] = {&ka, &kb};
    const SampleValue* in[] = {inA, inB};
    SampleValue* out[] = {outA, outB};
    runLanes<2, 1>(sections, sets, in, out, n, HeldSets{});
}

} // namespace DSPR
