// Loudness and levels for tests that judge what a listener hears.
//
// integratedLoudness follows ITU-R BS.1770-4: every channel K-weighted (a
// high shelf of +4 dB above about 1.5 kHz and a high-pass near 38 Hz, the two
// biquads derived for any rate from their analogue prototypes), mean squares
// over 400 ms blocks every 100 ms summed over the channels (each weighted 1,
// as left, right and centre are), an absolute gate at -70 LUFS, then a
// relative gate 10 LU below the loudness of the blocks above it.
#pragma once

#include <vector>

namespace testsupport {

// One K-weighting biquad: y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1]
// - a2 y[n-2].
struct Biquad {
    double b0, b1, b2, a1, a2;
};

// The two stages of the K-weighting at `rate` Hz: the shelf, then the
// high-pass.
void kWeightingStages(double rate, Biquad& shelf, Biquad& highPass);

// The signal through both stages.
std::vector<double> kWeighted(const std::vector<double>& x, double rate);

// Integrated loudness (LUFS) of equally long channels; minus infinity when
// every block is gated out.
double integratedLoudness(const std::vector<std::vector<double>>& channels, double rate);

// The largest absolute sample of the channels.
double samplePeak(const std::vector<std::vector<double>>& channels);

} // namespace testsupport
