#pragma once

// Crossfade: the equal-sum fade between two signals under a position x,
//
//     c = x clamped to [0, 1] (a NaN position reads 0)
//     y = (1 - |c|) a + (1 - |c - 1|) b
//
// evaluated in exactly that grouping. `crossfade` gives one sample;
// `crossfadeBlock` a block of them, two samples at a time in vector lanes
// whose every operation is the lane-wise IEEE operation (no contraction), so
// each output equals, bit for bit, what `crossfade` gives for its sample.
//
// Allocation-free, for the audio thread.

#include "runtime/DSPR.h"

#include <cmath>
#include <cstring>

namespace DSPR {

// One sample of the fade from a (x = 0) to b (x = 1).
inline double crossfade(double a, double b, double x) noexcept
{
    const double c = x > 1 ? 1 : (x >= 0 ? x : 0);
    return (1 - std::fabs(c)) * a + (1 - std::fabs(c - 1)) * b;
}

// out[i] = crossfade(a[i], b[i], x[i]) for n samples. out may be a, b or x.
inline void crossfadeBlock(const SampleValue* a, const SampleValue* b, const SampleValue* x, SampleValue* out, Index n) noexcept
{
    typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
    typedef long long Mask __attribute__((vector_size(2 * sizeof(long long))));
    const Pair one = {1, 1};
    const Pair zero = {0, 0};
    const Mask magnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    Index i = 0;
    for (; i + 2 <= n; i += 2) {
        Pair va, vb, vx;
        std::memcpy(&va, a + i, sizeof(Pair));
        std::memcpy(&vb, b + i, sizeof(Pair));
        std::memcpy(&vx, x + i, sizeof(Pair));
        // Comparisons are false for NaN, as the scalar form's are.
        const Mask above = vx > one;
        const Mask inside = vx >= zero;
        const Pair clampedLow = (Pair)((Mask)vx & inside);
        const Pair c = (Pair)(((Mask)one & above) | ((Mask)clampedLow & ~above));
        const Pair fa = one - (Pair)((Mask)c & magnitude);
        const Pair fb = one - (Pair)((Mask)(c - one) & magnitude);
        const Pair y = fa * va + fb * vb;
        std::memcpy(out + i, &y, sizeof(Pair));
    }
    for (; i < n; ++i)
        out[i] = crossfade(a[i], b[i], x[i]);
}

} // namespace DSPR
