#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace DSPR {

// Engine time in milliseconds; 0 when the engine is built, advanced only by
// processed blocks.
using MillisecondTime = double;
using ParameterIndex = std::uint64_t;
using ParameterValue = double;
using MessageTag = std::uint32_t;
using ObjectId = std::uint32_t;
using ClockId = std::int64_t;
using DataRefIndex = std::int64_t;
using SampleIndex = std::uint64_t;
using Index = std::uint64_t;
using SampleValue = double;
using number = double;
using MessageIndex = std::uint64_t;
using SampleRate = double;
using SignalBuffer = SampleValue*;
using ConstSignalBuffer = const SampleValue*;
using Signals = SampleValue* const*;
using ConstSignals = const SampleValue* const*;

// A parameter index with every bit set: "no parameter".
constexpr ParameterIndex INVALID_INDEX = ~ParameterIndex(0);

// The whole part of a value as an integer of type I: clamped to the range of
// I (a value beyond it gives the nearest end), 0 for a value that is not a
// number. Every event or list value that becomes an integer goes through it:
// converting a double outside the range directly is undefined.
template <typename I>
constexpr I wholeNumberClamped(double value) noexcept
{
    static_assert(std::is_integral<I>::value, "an integer type");
    if (!(value == value))
        return 0;
    // Both ends are powers of two or 0, exact as doubles (the upper end
    // rounds up to the first value past the range).
    constexpr double lowest = static_cast<double>(std::numeric_limits<I>::min());
    constexpr double pastHighest = static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;
    if (value <= lowest)
        return std::numeric_limits<I>::min();
    if (value >= pastHighest)
        return std::numeric_limits<I>::max();
    return static_cast<I>(value);
}

} // namespace DSPR
