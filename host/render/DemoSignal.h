// The built-in demonstration signal: a few seconds that show what the effect
// does to a stereo image. A voice-like tone glides from left to right, noise
// bursts alternate between the sides and a drum-like pulse keeps the centre.
#pragma once

#include "host/render/AudioFiles.h"

namespace vantide::host {

class DemoSignal final : public SignalSource {
public:
    static constexpr double defaultRate = 48000.0;
    static constexpr double seconds = 8.0;

    explicit DemoSignal(double rate = defaultRate);
    double sampleRate() const override { return rate; }
    std::int64_t length() const override { return frames; }
    void read(float* left, float* right, int count) override;

private:
    float noise();

    double rate;
    std::int64_t frames;
    std::int64_t position = 0;
    double voicePhase = 0.0;
    double drumPhase = 0.0;
    // Formant resonators of the voice (two-pole band-passes), their states.
    struct Resonator {
        double b0 = 0, a1 = 0, a2 = 0, y1 = 0, y2 = 0;
        double run(double x);
    };
    Resonator formants[3];
    std::uint32_t seed = 0x9e3779b9u;
};

} // namespace vantide::host
