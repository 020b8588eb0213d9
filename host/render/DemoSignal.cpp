#include "host/render/DemoSignal.h"

#include <algorithm>
#include <cmath>

namespace vantide::host {

namespace {
constexpr double pi = 3.14159265358979323846;
}

double DemoSignal::Resonator::run(double x)
{
    const double y = b0 * x - a1 * y1 - a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
}

DemoSignal::DemoSignal(double rate_) : rate(rate_), frames(static_cast<std::int64_t>(seconds * rate_))
{
    // Formants of an open vowel, with bandwidths of about 80 to 120 Hz.
    const double centres[3] = {730.0, 1090.0, 2440.0};
    const double widths[3] = {80.0, 90.0, 120.0};
    for (int i = 0; i < 3; ++i) {
        const double r = std::exp(-pi * widths[i] / rate);
        formants[i].a1 = -2.0 * r * std::cos(2.0 * pi * centres[i] / rate);
        formants[i].a2 = r * r;
        formants[i].b0 = (1.0 - r) * 0.5;
    }
}

float DemoSignal::noise()
{
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return static_cast<float>(seed) / 2147483648.0f - 1.0f;
}

void DemoSignal::read(float* left, float* right, int count)
{
    for (int i = 0; i < count; ++i, ++position) {
        if (position >= frames) {
            left[i] = right[i] = 0.0f;
            continue;
        }
        const double t = static_cast<double>(position) / rate;

        // Voice: a pulse train at 140 Hz with a 5 Hz vibrato, through the
        // formants, in syllables of a quarter second, panned left to right.
        const double pitch = 140.0 * (1.0 + 0.02 * std::sin(2.0 * pi * 5.0 * t));
        voicePhase += pitch / rate;
        double pulse = 0.0;
        if (voicePhase >= 1.0) {
            voicePhase -= 1.0;
            pulse = 1.0;
        }
        double voice = 0.0;
        for (auto& f : formants)
            voice += f.run(pulse);
        const double syllable = std::pow(std::sin(pi * std::fmod(t * 4.0, 1.0)), 2.0);
        voice *= 6.0 * syllable * (t < seconds - 0.5 ? 1.0 : std::max(0.0, (seconds - t) / 0.5));
        const double pan = std::clamp(t / seconds, 0.0, 1.0) * pi / 2.0;

        // Noise bursts: 150 ms every second, alternating sides.
        const double inSecond = std::fmod(t, 1.0) - 0.5;
        double burst = 0.0;
        if (inSecond >= 0.0 && inSecond < 0.15)
            burst = 0.25 * std::exp(-inSecond / 0.04) * noise();
        const bool burstLeft = (static_cast<int>(t) % 2) == 0;

        // Drum: a sine falling from 150 to 50 Hz, every half second, centred.
        const double inBeat = std::fmod(t, 0.5);
        if (inBeat * rate < 1.0)
            drumPhase = 0.0;
        const double drumPitch = 50.0 + 100.0 * std::exp(-inBeat / 0.03);
        drumPhase += drumPitch / rate;
        const double drum = 0.4 * std::exp(-inBeat / 0.12) * std::sin(2.0 * pi * drumPhase);

        left[i] = static_cast<float>(voice * std::cos(pan) + (burstLeft ? burst : 0.1 * burst) + drum);
        right[i] = static_cast<float>(voice * std::sin(pan) + (burstLeft ? 0.1 * burst : burst) + drum);
    }
}

} // namespace vantide::host
