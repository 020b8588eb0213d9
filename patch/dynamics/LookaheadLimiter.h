#pragma once

// LookaheadLimiter: the stereo look-ahead peak limiter that ends the output
// chain. Two inputs, four outputs: the limited left and right channels, then
// the gain of each channel's limiter unit, one value per sample.
//
// Per channel: input gain, a DC blocker in the audio path
// (y = y1 x dcCoefficient + (x - x1)), then a limiter unit. Each unit's
// detector is its own rectified signal mixed toward the louder channel's by
// the stereo link; the unit delays the audio by the look-ahead (a delay of
// whole samples, read from a power-of-two ring buffer of maxLookaheadSeconds
// that lives in a data ref, "gen_05_delay_1_bufferobj" for the left unit and
// "gen_06_delay_1_bufferobj" for the right, indices 0 and 1) while its gain
// computer sees the detector undelayed:
//   - when detector x gain exceeds the ceiling, the gain drops to
//     ceiling / detector at once and the hold count restarts;
//   - once the detector has stayed at or below the ceiling for more than the
//     look-ahead, the gain recovers by the release multiplier each sample,
//     starting from at least recoveryFloor, up to 1;
//   - two smoothing stages follow the gain (coefficient k, then k^0.125),
//     and the smaller of the two is applied to the delayed audio, which is
//     then clipped to +-ceiling and scaled by the output gain.
//
// Settings list (applySettingsList), up to settingsLength values:
//   [input gain dB, output gain dB, look-ahead ms, ceiling dB,
//    smoothing ms, release ms, stereo link 0..1]
// Levels become 10^(dB x 0.05); times become samples as ms x rate x 0.001,
// the look-ahead rounded to the nearest whole sample (a fractional delay
// would dull the whole output through its interpolation and leave the
// plug-in's latency between two samples: 3 ms is 132.3 samples at 44.1 kHz); a
// smoothing or release time of s samples gives the coefficient
// c = exp(-sixtyDecibels / s) and the release multiplier is 1 / c. A time of
// 0 is instantaneous: smoothing follows the gain at once, and the gain
// recovers from recoveryFloor to 1 in one sample; the same holds for a time
// too short to give a usable coefficient. The times are kept in ms and
// derived again whenever the sample rate changes. Missing items, items past
// settingsLength and items that are not finite numbers (or whose level is not
// one) leave their settings as they were. Settings apply from the next block.
// The input and output gains take their first values at once; a later list
// moves both from where they stand to where it sets them in a SmoothMove (a
// change of level while signal runs would click).
//
// Until its first settings list every gain is 0: the limiter is silent, and
// once settings are in place it fades in from recoveryFloor over the release
// time (the gain starts at 0).
//
// The limiter has no parameters, children, tags, messages or preset values.
// Everything runs on the engine's thread; process and the intake allocate
// nothing.

#include "patch/dsp/SmoothMove.h"
#include "patch/frame/SettingsIntake.h"
#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/CrossfadeDelayLine.h"

#include <cmath>

namespace DSPR {

// Where the patch's one limiter sits, the generator's name for its class and
// the settings selector that feeds it.
struct LimiterInstance {
    const char* path;
    const char* className;
    const char* selector;
};
constexpr LimiterInstance outputLimiter{"lim", "DSPRSubpatcher_1951", "s[1]"};

class LookaheadLimiter : public SubpatcherFrame, public SettingsIntake {
public:
    static constexpr Index settingsLength = 7;
    static constexpr double dcCoefficient = 0.9997;
    // ln(1000): the coefficient's time is the time the gain takes to move
    // by 60 dB.
    static constexpr double sixtyDecibels = 6.9077552789821;
    // Where a recovering gain starts, at the least.
    static constexpr double recoveryFloor = 0.001;
    // The longest look-ahead the buffers serve, in seconds.
    static constexpr double maxLookaheadSeconds = 0.1;

    // The settings in force, shared by both units. Gains and the ceiling are
    // linear, the look-ahead in samples.
    struct Settings {
        double inputGain = 0;
        double outputGain = 0;
        double lookahead = 0;
        double ceiling = 0;
        double smoothing = 0; // first stage coefficient k
        double release = 0;   // recovery multiplier R
        double link = 0;
    };
    // The times as the list gave them (ms), not a number until given.
    struct Times {
        double lookahead;
        double smoothing;
        double release;
    };

    // The state of one limiter unit.
    struct Unit {
        double gain = 0;
        double smooth1 = 0;
        double smooth2 = 0;
        double hold = 0;
    };

    struct DcBlocker {
        double x1 = 0;
        double y1 = 0;
        bool setUp = false;
    };

    // Conversions of the settings list.
    static double smoothingCoefficient(double ms, SampleRate sampleRate) noexcept;
    static double releaseMultiplier(double ms, SampleRate sampleRate) noexcept;
    static double lookaheadSamples(double ms, SampleRate sampleRate) noexcept { return std::floor(ms * sampleRate * 0.001 + 0.5); }

    LookaheadLimiter();

    void applySettingsList(const SubpatcherFrame& sender, const list& settings) override;

    // Whether the gain of both units has recovered: no limiting, and the
    // gain applied within `tolerance` of 1 (as after a long quiet stretch).
    bool recovered(double tolerance = 1e-6) const noexcept;

    const Settings& settings() const noexcept { return settings_; }
    const Times& times() const noexcept { return times_; }
    const Unit& unit(Index channel) const noexcept { return units_[channel]; }
    const DcBlocker& dcBlocker(Index channel) const noexcept { return dcBlockers_[channel]; }
    const CrossfadeDelayLine& delay(Index channel) const noexcept { return channel == 0 ? delay1_ : delay2_; }

protected:
    void setInitialValues() override;
    void prepareObjects(const PrepareInfo& info) override;
    void processBlock(const BlockIO& io, Index n) override;
    void endMoves() noexcept override;
    void clearSignals() noexcept override;

private:
    void deriveTimes() noexcept;
    void runUnit(Unit& unit, CrossfadeDelayLine& delay, const SampleValue* signal, const SampleValue* detector, SampleValue* limited,
        SampleValue* gain, Index n) noexcept;
    void runDcBlocker(DcBlocker& blocker, const SampleValue* in, SampleValue* out, Index n) noexcept;

    Settings settings_;
    Times times_;
    // Where levels_ holds each gain.
    enum : Index { input, output };
    // The input and output gains as they move to settings_.
    MovingGains<2> levels_;
    // Whether both gains have had a value other than 0 (the first applies at once).
    bool levelsGiven_ = false;
    Unit units_[2];
    DcBlocker dcBlockers_[2];
    CrossfadeDelayLine delay1_;
    CrossfadeDelayLine delay2_;
};

} // namespace DSPR
