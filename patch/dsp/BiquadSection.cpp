#include "patch/dsp/BiquadSection.h"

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
} // namespace

void BiquadSection::runInStep(BiquadSection* sections, Index count, const SampleValue* const* in, SampleValue* const* out, Index n) noexcept
{
    if (count != stepLanes || crossAliased(count, in, out)) {
        for (Index k = 0; k < count; ++k)
            sections[k].run(in[k], out[k], n);
        return;
    }
    // Pairs of lanes, the width every x86-64 processor has; every operation
    // is the lane-wise IEEE operation (no contraction), so each lane computes
    // exactly what its section's own loop computes.
    typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
    constexpr Index pairs = stepLanes / 2;
    Pair b0[pairs], b1[pairs], b2[pairs], a1[pairs], a2[pairs], x1[pairs], x2[pairs], y1[pairs], y2[pairs];
    for (Index p = 0; p < pairs; ++p) {
        const BiquadSection& s = sections[2 * p];
        const BiquadSection& t = sections[2 * p + 1];
        b0[p] = Pair{s.held_.b0, t.held_.b0};
        b1[p] = Pair{s.held_.b1, t.held_.b1};
        b2[p] = Pair{s.held_.b2, t.held_.b2};
        a1[p] = Pair{s.held_.a1, t.held_.a1};
        a2[p] = Pair{s.held_.a2, t.held_.a2};
        x1[p] = Pair{s.x1_, t.x1_};
        x2[p] = Pair{s.x2_, t.x2_};
        y1[p] = Pair{s.y1_, t.y1_};
        y2[p] = Pair{s.y2_, t.y2_};
    }
    for (Index i = 0; i < n; ++i) {
        for (Index p = 0; p < pairs; ++p) {
            const Pair x = {in[2 * p][i], in[2 * p + 1][i]};
            const Pair y = (b2[p] * x2[p] + (b0[p] * x + b1[p] * x1[p])) - (a1[p] * y1[p] + a2[p] * y2[p]);
            x2[p] = x1[p];
            x1[p] = x;
            y2[p] = y1[p];
            y1[p] = y;
            out[2 * p][i] = y[0];
            out[2 * p + 1][i] = y[1];
        }
    }
    for (Index p = 0; p < pairs; ++p) {
        for (Index lane = 0; lane < 2; ++lane) {
            BiquadSection& s = sections[2 * p + lane];
            s.x1_ = x1[p][lane];
            s.x2_ = x2[p][lane];
            s.y1_ = y1[p][lane];
            s.y2_ = y2[p][lane];
        }
    }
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
