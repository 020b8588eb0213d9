// What is left of a tone: the signal less, window by window, the sinusoid of
// the tone's frequency that fits it best in the least-squares sense, with an
// amplitude and phase that may drift smoothly across the window (in-phase and
// quadrature amplitudes each a quadratic in time). A level or phase that
// moves over some milliseconds leaves next to nothing; a step, a kink or a
// fast jump of phase (a click) stays.
//
// Windows of `window` seconds advance by half their length, and each keeps
// the residual of its central half, so that every sample is judged away from
// a window's edges. The first and last quarter window are not judged.
#pragma once

#include <cstddef>
#include <vector>

namespace tonetest {

// The residual of `signal` (sampled at `rate`) after the tone of `frequency`
// hertz, sample by sample (0 where not judged).
std::vector<double> toneResidual(const std::vector<double>& signal, double rate, double frequency, double window = 0.005);

// The largest magnitude of the residual between samples `from` and `to`, in
// dB of full scale (-400 for none).
double peakResidualDb(const std::vector<double>& residual, std::size_t from, std::size_t to);

// `length` samples at `rate` of a tone of `frequency` hertz at `level` dB of
// full scale, starting at `phase` radians.
std::vector<double> tone(double rate, std::size_t length, double frequency = 440, double level = -12, double phase = 0);

// The worst residual of a tone over a set of channels, in dB of full scale:
// in steady state, from `steadyFrom` up to a window's length before
// `firstChange` (a window that reaches the change judges samples before it),
// and through the changes, from `firstChange` up to `to`.
struct ToneJudgement {
    double steady;
    double changes;
};
ToneJudgement judgeTone(const std::vector<std::vector<double>>& channels, double rate, double frequency, std::size_t steadyFrom,
    std::size_t firstChange, std::size_t to, double window = 0.005);
ToneJudgement judgeTone(const std::vector<std::vector<float>>& channels, double rate, double frequency, std::size_t steadyFrom,
    std::size_t firstChange, std::size_t to, double window = 0.005);

} // namespace tonetest
