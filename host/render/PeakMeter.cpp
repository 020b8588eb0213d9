#include "host/render/PeakMeter.h"

#include <algorithm>
#include <cmath>

namespace vantide::host {

namespace {

constexpr double pi = 3.14159265358979323846;

// The modified Bessel function of the first kind, order 0.
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

} // namespace

PeakMeter::PeakMeter()
{
    // Windowed sinc interpolation: the value at fraction p / 4 past a sample
    // from the six samples before and the six after, each phase scaled to a
    // gain of exactly 1 at low frequencies.
    constexpr double beta = 5.0;
    constexpr double half = tapsPerPhase / 2;
    for (int p = 1; p < oversampling; ++p) {
        auto& c = phases[static_cast<std::size_t>(p - 1)];
        double sum = 0.0;
        for (int j = 0; j < tapsPerPhase; ++j) {
            // Tap j weighs the sample at offset j - (half - 1) from the one
            // the interpolated point follows.
            const double t = static_cast<double>(j) - (half - 1.0) - static_cast<double>(p) / oversampling;
            const double sinc = std::sin(pi * t) / (pi * t);
            const double r = t / half;
            const double window = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(beta);
            c[static_cast<std::size_t>(j)] = sinc * window;
            sum += c[static_cast<std::size_t>(j)];
        }
        for (auto& v : c)
            v /= sum;
    }
}

void PeakMeter::push(int channel, float x)
{
    if (!std::isfinite(x)) {
        ++nonFinite;
        if (firstNonFinite < 0)
            firstNonFinite = measured;
        x = 0.0f;
    }
    auto& h = history[static_cast<std::size_t>(channel)];
    h[static_cast<std::size_t>(at)] = x;
    h[static_cast<std::size_t>(at + tapsPerPhase)] = x;
    // The window ends at the newest sample; the points interpolated lie
    // between its sixth and seventh samples.
    const double* window = h.data() + at + 1;
    for (const auto& c : phases) {
        double y = 0.0;
        for (int j = 0; j < tapsPerPhase; ++j)
            y += c[static_cast<std::size_t>(j)] * window[j];
        truePeakValue = std::max(truePeakValue, std::abs(y));
    }
    const double magnitude = std::abs(static_cast<double>(x));
    sample = std::max(sample, magnitude);
    truePeakValue = std::max(truePeakValue, magnitude);
}

void PeakMeter::process(const float* left, const float* right, int frames)
{
    for (int i = 0; i < frames; ++i) {
        push(0, left[i]);
        push(1, right[i]);
        at = at + 1 == tapsPerPhase ? 0 : at + 1;
        ++measured;
    }
}

void PeakMeter::finish()
{
    const double keep = sample;
    const float zeros[tapsPerPhase / 2] = {};
    process(zeros, zeros, tapsPerPhase / 2);
    sample = keep;
}

} // namespace vantide::host
