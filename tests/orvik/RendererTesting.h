// Shared by the renderer's and the binaural joint's tests: the embedded sets,
// noise, and direct convolution in double precision as the reference.
#pragma once

#include "BinaryData.h"
#include "hrirtools.h"
#include "membuf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace renderertest {

constexpr int kRates[] = {44100, 48000, 88200, 96000, 192000};

// The embedded set of a rate, read once per program.
inline const vozedi::hrirtools& embeddedSet(int rate)
{
    static std::map<int, std::unique_ptr<vozedi::hrirtools>> sets;
    auto& set = sets[rate];
    if (set == nullptr) {
        set = std::make_unique<vozedi::hrirtools>("hrtf_" + std::to_string(rate));
        int size = 0;
        const char* data = BinaryData::getNamedResource(("hrtf_" + std::to_string(rate) + "_bino").c_str(), size);
        membuf buffer(data, data != nullptr ? static_cast<std::size_t>(size) : 0);
        std::istream in(&buffer);
        set->readstream(in);
    }
    return *set;
}

inline std::vector<double> noise(std::size_t n, unsigned seed)
{
    std::vector<double> v(n);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (double& s : v) {
        x = x * 1664525u + 1013904223u;
        s = (static_cast<double>(x >> 8) / static_cast<double>(1u << 24) * 2 - 1) * 0.5;
    }
    return v;
}

// Row `direction` of a response matrix.
inline std::vector<double> response(const vozedi::matrix<float>& responses, std::int32_t direction)
{
    const std::uint64_t L = responses.columns();
    const float* row = responses.data() + static_cast<std::uint64_t>(direction) * L;
    return std::vector<double>(row, row + L);
}

// y[t] += gain x sum_k h[k] x[t - delay - k] for t < y.size().
inline void convolveInto(std::vector<double>& y, const std::vector<double>& x, const std::vector<double>& h, double gain, std::size_t delay)
{
    for (std::size_t t = delay; t < y.size(); ++t) {
        double sum = 0;
        const std::size_t last = t - delay;
        for (std::size_t k = 0; k < h.size() && k <= last; ++k)
            if (last - k < x.size())
                sum += h[k] * x[last - k];
        y[t] += gain * sum;
    }
}

inline double peak(const std::vector<double>& v)
{
    double m = 0;
    for (double s : v)
        m = std::max(m, std::abs(s));
    return m;
}

inline double maxDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    double m = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

} // namespace renderertest
