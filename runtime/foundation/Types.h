#pragma once

#include <cstddef>
#include <cstdint>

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

} // namespace DSPR
