// The peaks of a stereo signal as a mastering meter shows them: the sample
// peak, and the true peak, the highest level of the signal between its samples,
// estimated the way loudness meters do (ITU-R BS.1770): four times
// oversampled through an interpolating low-pass filter.
#pragma once

#include <array>
#include <cstdint>

namespace vantide::host {

class PeakMeter {
public:
    PeakMeter();

    // Measures the next `frames` frames.
    void process(const float* left, const float* right, int frames);
    // Lets the interpolator run past the last sample; call once at the end.
    void finish();

    // Linear peaks (1 is full scale). A non-finite sample has no level: it
    // is counted, and measured as silence.
    double samplePeak() const { return sample; }
    double truePeak() const { return truePeakValue; }
    // Non-finite samples in both channels, and the first frame holding one
    // (-1 for none).
    std::int64_t nonFiniteSamples() const { return nonFinite; }
    std::int64_t firstNonFiniteFrame() const { return firstNonFinite; }

    static constexpr int oversampling = 4;
    static constexpr int tapsPerPhase = 12;

private:
    void push(int channel, float x);

    // Coefficients of the three phases between two samples.
    std::array<std::array<double, tapsPerPhase>, oversampling - 1> phases{};
    // The last samples of each channel, newest last, twice over so that a
    // window of `tapsPerPhase` is always contiguous.
    std::array<std::array<double, 2 * tapsPerPhase>, 2> history{};
    int at = 0;
    double sample = 0.0;
    double truePeakValue = 0.0;
    std::int64_t measured = 0; // frames
    std::int64_t nonFinite = 0;
    std::int64_t firstNonFinite = -1;
};

} // namespace vantide::host
