#pragma once

// The event-time rule: where inside the current block an event takes effect.

#include "runtime/foundation/Types.h"

#include <cmath>
#include <cstdint>

namespace DSPR {

// x rounded to the nearest whole number, halves away from zero (2.5 -> 3,
// -1.5 -> -2), evaluated as the generated code does it.
inline double roundHalfAwayFromZero(double x) noexcept
{
    if (x >= 0) {
        const double c = std::ceil(x);
        return c - x > 0.5 ? c - 1 : c;
    }
    const double c = std::ceil(-x);
    return x + c > 0.5 ? -(c - 1) : -c;
}

// The sample offset of an event at `time` in a block that starts at the
// engine time `now`: (time - now) x rate x 0.001, rounded half away from zero
// and clamped to 0 .. blockSize - 1. A past time gives 0, a time at or past the
// block's end gives blockSize - 1, a block size of 0 gives 0, and so does any
// time or rate that is not a number.
inline std::int64_t eventSampleOffset(MillisecondTime time, MillisecondTime now, SampleRate sampleRate, Index blockSize) noexcept
{
    if (blockSize == 0)
        return 0;
    const double r = roundHalfAwayFromZero((time - now) * sampleRate * 0.001);
    if (!(r >= 0)) // negative or not a number
        return 0;
    if (r >= static_cast<double>(blockSize))
        return static_cast<std::int64_t>(blockSize - 1);
    return static_cast<std::int64_t>(r);
}

} // namespace DSPR
