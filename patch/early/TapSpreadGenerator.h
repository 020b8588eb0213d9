#pragma once

// TapSpreadGenerator: the control subpatcher that spreads a range over the
// eight taps of an early stage. A run counts i = 1..8 (uzi), maps each i
// through a RangeScale from the input range 1..8 onto [low, high] along its
// exponent, converts the value into the stage's unit and collects the eight
// results (listgroup of 8) into one list [tap 0 .. tap 7], sent through
// `values`.
//
// Conversions by unit:
//   milliseconds  (t * 0.001) * m, m the sample rate last reported by the
//                 generator's samplerate object (0 until then), fractions kept
//   hertz         unchanged
//   decibels      10^(0.05 level)
//
// A TapSpreadList [low, high, exponent] sets the fields it holds (exponent
// first, low last; items past the third ignored) and runs the generator; an
// empty list runs it with the fields unchanged. A run also follows the run
// loadbang (start clock, or "startupbang" addressed to it).
//
// The millisecond instance has a second loadbang that makes its samplerate
// object report the rate, and the samplerate object reports on a preparation
// that brings a new rate. A new rate re-derives the tap delays from the
// stored spread at once, so a tap keeps its time in milliseconds across a
// rate change.
//
// A list with an item that is not a finite number, or one whose spread would
// not convert to finite values, is refused whole: the fields stay, nothing
// is sent and the stage keeps its last good values.

#include "patch/dsp/RangeScale.h"
#include "patch/frame/SettingsIntake.h"
#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/ControlObjects.h"
#include "patch/objects/LoadTimeObjects.h"

#include <memory>

namespace DSPR {

enum class TapSpreadUnit { milliseconds, hertz, decibels };

struct TapSpreadGeneratorConfig {
    const char* path; // the generator's patch path, where its selector sends
    const char* runLoadbangPath;
    ClockId runClock;
    // The loadbang that loads the sample rate (milliseconds only; null
    // otherwise).
    const char* rateLoadbangPath;
    ClockId rateClock;
    TapSpreadUnit unit;
    double low, high, exponent; // the spread until a list replaces it
};

namespace TapSpreadGenerators {
// "early/delay/p_obj-27": tap delays in samples from milliseconds.
extern const TapSpreadGeneratorConfig delays;
// "early/filters/p_obj-19": cutoffs in hertz.
extern const TapSpreadGeneratorConfig cutoffs;
// "early/gains/p_obj-19": linear gains from decibels.
extern const TapSpreadGeneratorConfig gains;
} // namespace TapSpreadGenerators

class TapSpreadGenerator : public SubpatcherFrame, public SettingsIntake {
public:
    static constexpr Index taps = 8;
    static constexpr Index spreadItems = 3;

    explicit TapSpreadGenerator(const TapSpreadGeneratorConfig& config);

    // A TapSpreadList: sets the fields it holds, then runs.
    void applySpreadList(const list& spread);
    // The same from a selector, whose time is handed over first.
    void applySettingsList(const SubpatcherFrame& sender, const list& spread) override;
    // One run with the current fields.
    void run();

    // Every list of eight values.
    ListOutlet values;

    const char* path() const noexcept { return config_.path; }
    const RangeScale& scale() const noexcept { return scale_; }
    // The factor from seconds to samples (milliseconds instance).
    double rateFactor() const noexcept { return rateFactor_; }

protected:
    void setInitialValues() override;
    void prepareObjects(const PrepareInfo& info) override;

private:
    double convert(double value) const noexcept;
    // The eight converted values of `scale`; false when one is not finite.
    bool spread(const RangeScale& scale, double (&out)[taps]) const noexcept;

    TapSpreadGeneratorConfig config_;
    LoadBang runLoadbang_;
    std::unique_ptr<LoadBang> rateLoadbang_;
    std::unique_ptr<objects::SampleRateReporter> rateReporter_;
    objects::Uzi uzi_{static_cast<number>(taps), 1};
    RangeScale scale_;
    objects::ListGroup group_{static_cast<number>(taps)};
    double rateFactor_ = 0;
    // The values of the run in progress, before they go to the group.
    double pending_[taps] = {};
    Index pendingCount_ = 0;
};

} // namespace DSPR
