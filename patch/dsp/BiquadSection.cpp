#include "patch/dsp/BiquadSection.h"

#include <atomic>

namespace DSPR {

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

template <typename CoefficientsAt>
void BiquadSection::runWith(const SampleValue* in, SampleValue* out, Index n, CoefficientsAt coefficientsAt) noexcept
{
    double x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
    for (Index i = 0; i < n; ++i) {
        const BiquadCoefficients k = coefficientsAt(i);
        const double x = in[i];
        const double y = (k.b2 * x2 + (k.b0 * x + k.b1 * x1)) - (k.a1 * y1 + k.a2 * y2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[i] = y;
    }
    x1_ = x1;
    x2_ = x2;
    y1_ = y1;
    y2_ = y2;
}

void BiquadSection::run(const SampleValue* in, SampleValue* out, Index n) noexcept
{
    const BiquadCoefficients held = held_;
    runWith(in, out, n, [held](Index) { return held; });
}

void BiquadSection::run(const SampleValue* in, const BiquadCoefficients& coefficients, SampleValue* out, Index n) noexcept
{
    const BiquadCoefficients k = coefficients;
    runWith(in, out, n, [k](Index) { return k; });
}

void BiquadSection::run(const SampleValue* in, const CoefficientSignals& k, SampleValue* out, Index n) noexcept
{
    runWith(in, out, n, [&k](Index i) { return BiquadCoefficients{k.b0[i], k.b1[i], k.b2[i], k.a1[i], k.a2[i]}; });
}

namespace {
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

// Eight sections in step in vectors of two or four lanes: every operation is the
// lane-wise IEEE operation (no contraction), so each lane computes exactly
// what its section's own loop computes.
typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
typedef double Four __attribute__((vector_size(4 * sizeof(double))));

template <typename Lanes>
__attribute__((always_inline)) inline void runEightInStep(BiquadSection* sections, const SampleValue* const* in, SampleValue* const* out,
    Index n) noexcept
{
    constexpr Index Width = sizeof(Lanes) / sizeof(double);
    constexpr Index groups = stepLanes / Width;
    Lanes b0[groups], b1[groups], b2[groups], a1[groups], a2[groups], x1[groups], x2[groups], y1[groups], y2[groups];
    for (Index g = 0; g < groups; ++g) {
        for (Index lane = 0; lane < Width; ++lane) {
            const BiquadSection& s = sections[g * Width + lane];
            const BiquadCoefficients& k = s.coefficients();
            b0[g][lane] = k.b0;
            b1[g][lane] = k.b1;
            b2[g][lane] = k.b2;
            a1[g][lane] = k.a1;
            a2[g][lane] = k.a2;
            x1[g][lane] = s.x1();
            x2[g][lane] = s.x2();
            y1[g][lane] = s.y1();
            y2[g][lane] = s.y2();
        }
    }
    for (Index i = 0; i < n; ++i) {
        for (Index g = 0; g < groups; ++g) {
            Lanes x;
            for (Index lane = 0; lane < Width; ++lane)
                x[lane] = in[g * Width + lane][i];
            const Lanes y = (b2[g] * x2[g] + (b0[g] * x + b1[g] * x1[g])) - (a1[g] * y1[g] + a2[g] * y2[g]);
            x2[g] = x1[g];
            x1[g] = x;
            y2[g] = y1[g];
            y1[g] = y;
            for (Index lane = 0; lane < Width; ++lane)
                out[g * Width + lane][i] = y[lane];
        }
    }
    for (Index g = 0; g < groups; ++g) {
        for (Index lane = 0; lane < Width; ++lane)
            sections[g * Width + lane].setHistory(x1[g][lane], x2[g][lane], y1[g][lane], y2[g][lane]);
    }
}

// Pairs of lanes, the width every x86-64 processor has.
void runEightInPairs(BiquadSection* sections, const SampleValue* const* in, SampleValue* const* out, Index n) noexcept
{
    runEightInStep<Pair>(sections, in, out, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Fours, on processors with 256-bit vectors.
__attribute__((target("avx"))) void runEightInFours(BiquadSection* sections, const SampleValue* const* in, SampleValue* const* out,
    Index n) noexcept
{
    runEightInStep<Four>(sections, in, out, n);
}

bool processorHasFourLanes() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
#else
void runEightInFours(BiquadSection* sections, const SampleValue* const* in, SampleValue* const* out, Index n) noexcept
{
    runEightInStep<Pair>(sections, in, out, n);
}

bool processorHasFourLanes() noexcept { return false; }
#endif

// Decided when the library loads, so no block ever waits for it.
const bool processorFourLanes = processorHasFourLanes();
std::atomic<bool> fourLanesAllowed{true};
} // namespace

void BiquadSection::allowFourLanes(bool allowed) noexcept { fourLanesAllowed.store(allowed, std::memory_order_relaxed); }

void BiquadSection::runInStep(BiquadSection* sections, Index count, const SampleValue* const* in, SampleValue* const* out, Index n) noexcept
{
    if (count != stepLanes || crossAliased(count, in, out)) {
        for (Index k = 0; k < count; ++k)
            sections[k].run(in[k], out[k], n);
        return;
    }
    if (processorFourLanes && fourLanesAllowed.load(std::memory_order_relaxed))
        runEightInFours(sections, in, out, n);
    else
        runEightInPairs(sections, in, out, n);
}

void BiquadSection::runPair(BiquadSection& a, const BiquadCoefficients& ka, const SampleValue* inA, SampleValue* outA, BiquadSection& b,
    const BiquadCoefficients& kb, const SampleValue* inB, SampleValue* outB, Index n) noexcept
{
    // Two lanes of lane-wise IEEE operations (no contraction): each lane
    // computes exactly what its section's own loop computes.
    typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
    const Pair b0 = {ka.b0, kb.b0}, b1 = {ka.b1, kb.b1}, b2 = {ka.b2, kb.b2}, a1 = {ka.a1, kb.a1}, a2 = {ka.a2, kb.a2};
    Pair x1 = {a.x1_, b.x1_}, x2 = {a.x2_, b.x2_}, y1 = {a.y1_, b.y1_}, y2 = {a.y2_, b.y2_};
    for (Index i = 0; i < n; ++i) {
        const Pair x = {inA[i], inB[i]};
        const Pair y = (b2 * x2 + (b0 * x + b1 * x1)) - (a1 * y1 + a2 * y2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        outA[i] = y[0];
        outB[i] = y[1];
    }
    a.x1_ = x1[0];
    a.x2_ = x2[0];
    a.y1_ = y1[0];
    a.y2_ = y2[0];
    b.x1_ = x1[1];
    b.x2_ = x2[1];
    b.y1_ = y1[1];
    b.y2_ = y2[1];
}

} // namespace DSPR
