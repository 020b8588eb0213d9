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
    const double u = (2.0 * static_cast<double>(n - start) + 1.0) / static_cast<double>(window) - 1.0;
    const double c = std::cos(omega * static_cast<double>(n));
    const double s = std::sin(omega * static_cast<double>(n));
    return {c, s, u * c, u * s, u * u * c, u * u * s};
}

// Solves a x = b by Gaussian elimination with partial pivoting.
Basis solve(std::array<Basis, terms> a, Basis b)
{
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
    for (int r = terms - 1; r >= 0; --r) {
        for (int j = r + 1; j < terms; ++j)
            b[r] -= a[r][j] * b[j];
        b[r] /= a[r][r];
    }
    return b;
}

} // namespace

std::vector<double> toneResidual(const std::vector<double>& signal, double rate, double frequency, double window)
{
    std::vector<double> residual(signal.size(), 0.0);
    const auto length = static_cast<std::size_t>(std::lround(window * rate));
    if (length < 8)
        return residual;
    const double omega = 2 * pi * frequency / rate;
    for (std::size_t start = 0; start + length <= signal.size(); start += length / 2) {
        std::array<Basis, terms> gram{};
        Basis projection{};
        for (std::size_t n = start; n < start + length; ++n) {
            const Basis f = basisAt(n, start, length, omega);
            for (int i = 0; i < terms; ++i) {
                projection[i] += f[i] * signal[n];
                for (int j = 0; j < terms; ++j)
                    gram[i][j] += f[i] * f[j];
            }
        }
        const Basis x = solve(gram, projection);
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
    for (std::size_t n = from; n < std::min(to, residual.size()); ++n)
        peak = std::max(peak, std::abs(residual[n]));
    return peak > 0 ? 20 * std::log10(peak) : -400;
}

} // namespace tonetest
