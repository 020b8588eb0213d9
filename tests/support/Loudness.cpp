/*
 * Turns multichannel signals into a loudness figure by gated block averages, and finds their
 * sample peak. integratedLoudness sends each channel through kWeighted, whose two biquads come
 * from kWeightingStages, reduces the result to one power per overlapping block, and averages those
 * powers twice, the second threshold resting on the first average. No state is kept between calls.
 */
#include "Loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace testsupport {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

void kWeightingStages(double rate, Biquad& shelf, Biquad& highPass)
{
    {
        const double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
        // The tangent prewarps f0, so the bilinear transform keeps the corner in place at any rate
        // below which f0 stays under rate / 2.
        const double k = std::tan(kPi * f0 / rate);
        const double vh = std::pow(10.0, gain / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        // Dividing by a0 is needed because Biquad has no a0 field. The shelf's gain is 1 at DC and
        // vh, about 1.58, at half the rate.
        shelf = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
            (1.0 - k / q + k * k) / a0};
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(kPi * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        // Both zeros lie at DC, so a constant offset is removed. The numerator is not divided by
        // a0, which leaves a passband gain of a0, about 1.005 at 48 kHz.
        highPass = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
}

std::vector<double> kWeighted(const std::vector<double>& x, double rate)
{
    Biquad stages[2];
    kWeightingStages(rate, stages[0], stages[1]);
    std::vector<double> y = x;
    for (const Biquad& s : stages) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y) {
            const double out = s.b0 * v + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
            // v still holds the input here; it must reach x1 before the output overwrites it for
            // the next stage.
            x2 = x1, x1 = v, y2 = y1, y1 = out;
            v = out;
        }
    }
    return y;
}

double integratedLoudness(const std::vector<std::vector<double>>& channels, double rate)
{
    const double minusInfinity = -std::numeric_limits<double>::infinity();
    if (channels.empty())
        return minusInfinity;
    // The first channel sets the length, so no other may be shorter.
    const std::size_t length = channels.front().size();
    const auto block = static_cast<std::size_t>(std::lround(0.4 * rate));
    const auto hop = static_cast<std::size_t>(std::lround(0.1 * rate));
    std::vector<std::vector<double>> weighted;
    for (const auto& c : channels)
        weighted.push_back(kWeighted(c, rate));

    std::vector<double> powers;
    // Only whole blocks count: one second at 48 kHz gives starts 0 to 28800 in steps of 4800,
    // seven blocks. A signal shorter than one block gives none, hence minus infinity.
    for (std::size_t start = 0; start + block <= length; start += hop) {
        double z = 0.0;
        for (const auto& w : weighted) {
            double sum = 0.0;
            for (std::size_t n = start; n < start + block; ++n)
                sum += w[n] * w[n];
            z += sum / static_cast<double>(block);
        }
        powers.push_back(z);
    }
    const auto loudnessOf = [](double z) { return -0.691 + 10.0 * std::log10(z); };
    // Averages powers, not decibels; 0 means that no block passed.
    const auto gatedMean = [&](double threshold) {
        double sum = 0.0;
        std::size_t count = 0;
        for (const double z : powers)
            if (z > 0.0 && loudnessOf(z) > threshold) {
                sum += z;
                ++count;
            }
        return count > 0 ? sum / static_cast<double>(count) : 0.0;
    };
    const double absolute = gatedMean(-70.0);
    if (!(absolute > 0.0))
        return minusInfinity;
    const double relative = gatedMean(loudnessOf(absolute) - 10.0);
    return relative > 0.0 ? loudnessOf(relative) : minusInfinity;
}

double samplePeak(const std::vector<std::vector<double>>& channels)
{
    double peak = 0.0;
    for (const auto& c : channels)
        for (const double v : c)
            peak = std::max(peak, std::abs(v));
    return peak;
}

} // namespace testsupport
