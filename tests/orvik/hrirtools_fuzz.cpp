// libFuzzer target: arbitrary bytes into the impulse-response set reader.
// Built only with clang and VANTIDE_FUZZ (scripts/fuzz-hrir runs it).
//
// Every input must be read without a crash, a sanitizer report or an escaping
// exception; a set that reads must also keep the promises of a read set.
#include "hrirtools.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <istream>
#include <streambuf>
#include <vector>

namespace {

// A read-only stream buffer over the input, without positioning: the reader
// cannot learn the size up front.
class inputbuf : public std::streambuf {
public:
    inputbuf(const std::uint8_t* data, std::size_t size)
    {
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
        setg(begin, begin, begin + size);
    }
};

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkreadset(const vozedi::hrirtools& set)
{
    const std::uint64_t n = set.measuredAzimuths.numel();
    require(n >= 1);
    require(set.measuredElevations.numel() == n);
    require(set.leftResponses.rows() == n && set.rightResponses.rows() == n);
    require(set.leftResponses.columns() >= 1 && set.rightResponses.columns() == set.leftResponses.columns());
    require(set.directionTable.numel() >= vozedi::kGridPoints);
    for (const auto* ear : {&set.leftResponses, &set.rightResponses}) {
        const float peak = norm(*ear, "inf");
        require(std::abs(peak - 0.9f) < 1e-6f);
        for (std::uint64_t k = 0; k < ear->numel(); ++k)
            require(std::isfinite(ear->data()[k]));
    }
    // Any finite direction leads to a measured direction.
    for (const float az : {0.0f, 1.0f, -2.5f, 3.1415927f, 40.0f})
        for (const float el : {0.0f, 0.7f, -1.5707964f, 1.5707964f, -9.0f}) {
            const std::int32_t d = set.sph2mes(az, el);
            require(d >= 0 && static_cast<std::uint64_t>(d) < n);
        }
}

// A set read with chosen directions holds exactly those it has, in order,
// each with finite samples, and still finds every direction in its table.
void checkchosenset(const vozedi::hrirtools& set)
{
    const std::uint64_t n = set.directionCount();
    require(n >= 1 && set.measuredElevations.numel() == n);
    const std::uint64_t rows = set.heldDirections.empty() ? n : set.heldDirections.size();
    require(set.leftResponses.rows() == rows && set.rightResponses.rows() == rows);
    require(set.leftResponses.columns() >= 1 && set.rightResponses.columns() == set.leftResponses.columns());
    for (std::size_t r = 0; r < set.heldDirections.size(); ++r) {
        const std::int32_t d = set.heldDirections[r];
        require(d >= 0 && static_cast<std::uint64_t>(d) < n && (r == 0 || set.heldDirections[r - 1] < d));
        require(set.responseRow(d) == static_cast<std::int64_t>(r));
    }
    for (const auto* ear : {&set.leftResponses, &set.rightResponses})
        for (std::uint64_t k = 0; k < ear->numel(); ++k)
            require(std::isfinite(ear->data()[k]) && std::abs(ear->data()[k]) <= 0.9f * (1.0f + 1e-6f));
    const std::int32_t d = set.sph2mes(0.0f, 0.0f);
    require(d >= 0 && static_cast<std::uint64_t>(d) < n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    inputbuf buffer(data, size);
    std::istream in(&buffer);
    vozedi::hrirtools set("fuzz");
    set.readstream(in);
    if (set.ready)
        checkreadset(set);

    // The same bytes with a few directions chosen from the index: the first,
    // the last, one from the table and one that no set has.
    vozedi::hrirtools chosen("fuzz");
    chosen.readdirections(reinterpret_cast<const char*>(data), size, [](const vozedi::hrirtools& index) {
        const auto last = static_cast<std::int32_t>(index.directionCount()) - 1;
        return std::vector<std::int32_t>{last, 0, index.sph2mes(0.5f, 0.1f), last + 1};
    });
    if (chosen.ready)
        checkchosenset(chosen);
    return 0;
}
