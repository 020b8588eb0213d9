/*
 * Fits a slowly varying sinusoid to overlapping windows of a signal and keeps what the fit cannot
 * explain. toneResidual builds the normal equations of each window from basisAt, has solve find
 * the six coefficients and subtracts the fit; peakResidualDb reduces a range of the result to one
 * level. Both judgeTone overloads go through the judge template, which keeps the worst level over
 * the channels, and tone makes a matching test signal.
 */
#include "ToneResidual.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tonetest {

namespace {

constexpr double pi = 3.14159265358979323846;
// cos and sin, each times 1, u and u^2 (u runs from -1 to 1 over a window).
constexpr int terms = 6;

using Basis = std::array<double, terms>;

Basis basisAt(std::size_t n, std::size_t start, std::size_t window, double omega)
{
    // Sample centres keep u symmetric about 0: a window of 240 runs from -0.9958 to 0.9958. That
    // scaling keeps the six terms of similar size, which helps the solve.
    const double u = (2.0 * static_cast<double>(n - start) + 1.0) / static_cast<double>(window) - 1.0;
    // The phase counts from the signal's start, not the window's; the cosine and sine pair absorbs
    // any offset.
    const double c = std::cos(omega * static_cast<double>(n));
    const double s = std::sin(omega * static_cast<double>(n));
    return {c, s, u * c, u * s, u * u * c, u * u * s};
}

// Solves a x = b by Gaussian elimination with partial pivoting.
Basis solve(std::array<Basis, terms> a, Basis b)
{
    // Works on its own copies of a and b. The matrix must not be singular: at a frequency of 0,
    // for instance, the sine terms vanish and a pivot becomes 0.
    for (int col = 0; col < terms; ++col) {
        int pivot = col;
        for (int r = col + 1; r < terms; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col]))
                pivot = r;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (int r = col + 1; r < terms; ++r) {
            const double f = a[r][col] / a[col][col];
            for (int j = col; j < terms; ++j)
                a[r][j] -= f * a[col][j];
            b[r] -= f * b[col];
        }
    }
    // Back substitution runs upwards from the last row, as each row needs the unknowns after it,
    // already solved in b.
    for (int r = terms - 1; r >= 0; --r) {
        for (int j = r + 1; j < terms; ++j)
            b[r] -= a[r][j] * b[j];
        b[r] /= a[r][r];
    }
    return b;
}

std::size_t windowLength(double window, double rate) { return static_cast<std::size_t>(std::lround(window * rate)); }

template <typename Sample>
ToneJudgement judge(const std::vector<std::vector<Sample>>& channels, double rate, double frequency, std::size_t steadyFrom,
    std::size_t firstChange, std::size_t to, double window)
{
    // The min stops the unsigned subtraction from wrapping: with firstChange 100 and a window of
    // 240 samples, steadyTo is 0, the steady range is empty and its level stays at -400.
    const std::size_t steadyTo = firstChange - std::min(firstChange, windowLength(window, rate));
    ToneJudgement worst{-400, -400};
    for (const auto& channel : channels) {
        const std::vector<double> residual = toneResidual(std::vector<double>(channel.begin(), channel.end()), rate, frequency, window);
        worst.steady = std::max(worst.steady, peakResidualDb(residual, steadyFrom, steadyTo));
        worst.changes = std::max(worst.changes, peakResidualDb(residual, firstChange, to));
    }
    return worst;
}

} // namespace

std::vector<double> toneResidual(const std::vector<double>& signal, double rate, double frequency, double window)
{
    std::vector<double> residual(signal.size(), 0.0);
    const std::size_t length = windowLength(window, rate);
    // Too few samples to fit six terms meaningfully; the residual stays all zero, which
    // peakResidualDb reports as -400.
    if (length < 8)
        return residual;
    const double omega = 2 * pi * frequency / rate;
    // With 1000 samples and a window of 240 the last start is 720, so judging ends at sample 899.
    // The rest keeps its 0, as does a whole signal shorter than one window.
    for (std::size_t start = 0; start + length <= signal.size(); start += length / 2) {
        std::array<Basis, terms> gram{};
        Basis projection{};
        for (std::size_t n = start; n < start + length; ++n) {
            const Basis f = basisAt(n, start, length, omega);
            for (int i = 0; i < terms; ++i) {
                // Accumulates the normal equations: gram x = projection gives the least-squares
                // coefficients.
                projection[i] += f[i] * signal[n];
                for (int j = 0; j < terms; ++j)
                    gram[i][j] += f[i] * f[j];
            }
        }
        const Basis x = solve(gram, projection);
        // Central halves meet without a gap: for a window of 240, start 0 writes 60 to 179 and
        // start 120 writes 180 to 299.
        for (std::size_t n = start + length / 4; n < start + 3 * length / 4; ++n) {
            const Basis f = basisAt(n, start, length, omega);
            double fit = 0;
            for (int i = 0; i < terms; ++i)
                fit += x[i] * f[i];
            residual[n] = signal[n] - fit;
        }
    }
    return residual;
}

double peakResidualDb(const std::vector<double>& residual, std::size_t from, std::size_t to)
{
    double peak = 0;
    // An end past the signal is clipped, and an empty range gives -400. Samples that were not
    // judged are 0 and cannot raise the peak.
    for (std::size_t n = from; n < std::min(to, residual.size()); ++n)
        peak = std::max(peak, std::abs(residual[n]));
    return peak > 0 ? 20 * std::log10(peak) : -400;
}

std::vector<double> tone(double rate, std::size_t length, double frequency, double level, double phase)
{
    // Level is the peak amplitude, not RMS: -20 dB gives 0.1.
    const double amplitude = std::pow(10.0, level / 20.0);
    std::vector<double> x(length);
    for (std::size_t t = 0; t < length; ++t)
        x[t] = amplitude * std::sin(2 * pi * frequency * static_cast<double>(t) / rate + phase);
    return x;
}

ToneJudgement judgeTone(const std::vector<std::vector<double>>& channels, double rate, double frequency, std::size_t steadyFrom,
    std::size_t firstChange, std::size_t to, double window)
{
    return judge(channels, rate, frequency, steadyFrom, firstChange, to, window);
}

ToneJudgement judgeTone(const std::vector<std::vector<float>>& channels, double rate, double frequency, std::size_t steadyFrom,
    std::size_t firstChange, std::size_t to, double window)
{
    return judge(channels, rate, frequency, steadyFrom, firstChange, to, window);
}

} // namespace tonetest
