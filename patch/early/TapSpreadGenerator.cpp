/*
 * Turns a stored range into eight converted values and sends them as one list. Accepted lists, the
 * run loadbang and a changed rate all lead to run(), which fires uzi_, gathers the converted
 * counts in pending_ and passes them to group_, whose list leaves through values. A new list is
 * first tried on a copy of scale_, so a refused one changes nothing.
 */
#include "patch/early/TapSpreadGenerator.h"

#include "patch/dsp/FiniteValues.h"

#include <cmath>

namespace DSPR {

namespace TapSpreadGenerators {
const TapSpreadGeneratorConfig delays{"early/delay/p_obj-27", "early/delay/p_obj-27/loadbang_obj-1", clockId(0xCC0BCC09),
    "early/delay/p_obj-27/loadbang_obj-16", clockId(0x9893E90A), TapSpreadUnit::milliseconds, 25, 40, 1.41};
const TapSpreadGeneratorConfig cutoffs{"early/filters/p_obj-19", "early/filters/p_obj-19/loadbang_obj-1", clockId(0xCC0BCC09), nullptr, 0,
    TapSpreadUnit::hertz, 10000, 10000, 1};
const TapSpreadGeneratorConfig gains{"early/gains/p_obj-19", "early/gains/p_obj-19/loadbang_obj-1", clockId(0xCC0BCC09), nullptr, 0,
    TapSpreadUnit::decibels, 1, 1, 1.1};
} // namespace TapSpreadGenerators

namespace {
constexpr double firstTap = 1;
constexpr double lastTap = 8;
} // namespace

TapSpreadGenerator::TapSpreadGenerator(const TapSpreadGeneratorConfig& config)
    : SubpatcherFrame(FrameShape::none()), config_(config), runLoadbang_(*this, config.runLoadbangPath, config.runClock),
      scale_(firstTap, lastTap, config.low, config.high, config.exponent)
{
    runLoadbang_.out.connect([this] { run(); });
    // The reporter exists just where a rate loadbang is configured. Its report stores the factor
    // without starting a run, so the values change at the next run.
    if (config.rateLoadbangPath != nullptr) {
        rateLoadbang_ = std::make_unique<LoadBang>(*this, config.rateLoadbangPath, config.rateClock);
        rateReporter_ = std::make_unique<objects::SampleRateReporter>(*this);
        rateLoadbang_->out.connect([this] { rateReporter_->bang(); });
        rateReporter_->out.connect([this](number rate) { rateFactor_ = rate; });
    }
    // The counts are held in pending_ so that an unusable run can be dropped before the group has
    // taken part of it; the bound keeps a surplus count from writing past the array.
    uzi_.out.connect([this](number i) {
        if (pendingCount_ < taps)
            pending_[pendingCount_++] = convert(scale_(i));
    });
    group_.out.connect([this](const list& group) { values(group); });
}

void TapSpreadGenerator::setInitialValues()
{
    scale_ = RangeScale(firstTap, lastTap, config_.low, config_.high, config_.exponent);
    rateFactor_ = 0;
}

void TapSpreadGenerator::prepareObjects(const PrepareInfo& info)
{
    if (rateReporter_ == nullptr)
        return;
    // Read before setUp(), which can report the new rate and so replace the value needed for the
    // comparison.
    const number reportedBefore = rateReporter_->lastReported();
    rateReporter_->setUp(info);
    // A change from one rate to another: the stored spread is converted again
    // at once. (The first rate waits for the start events and the lists.)
    if (reportedBefore != 0 && rateReporter_->lastReported() != reportedBefore)
        run();
}

double TapSpreadGenerator::convert(double value) const noexcept
{
    switch (config_.unit) {
    case TapSpreadUnit::milliseconds:
        // At 48000 Hz, 25 ms gives 25 * 0.001 * 48000 = 1200 samples.
        return (value * 0.001) * rateFactor_;
    case TapSpreadUnit::decibels:
        // A level of 0 dB gives 1, and 1 dB gives 10^0.05, about 1.122.
        return std::pow(10.0, 0.05 * value);
    case TapSpreadUnit::hertz:
        break;
    }
    return value;
}

bool TapSpreadGenerator::spread(const RangeScale& scale, double (&out)[taps]) const noexcept
{
    for (Index k = 0; k < taps; ++k)
        out[k] = convert(scale(firstTap + static_cast<double>(k)));
    return allFinite(out, taps);
}

void TapSpreadGenerator::applySpreadList(const list& spread)
{
    if (!leadingItemsFinite(spread, spreadItems))
        return;
    const Index count = spread.length() < spreadItems ? spread.length() : spreadItems;
    // The setters work on a copy. A list [30, 60] replaces both ends of the range and keeps the
    // exponent.
    RangeScale next = scale_;
    if (count > 2)
        next.setExponent(spread[2]);
    if (count > 1)
        next.setOutputHigh(spread[1]);
    if (count > 0)
        next.setOutputLow(spread[0]);
    double trial[taps];
    // The call needs this-> because the parameter named spread hides the method. The trial
    // converts with the current rate factor.
    if (!this->spread(next, trial))
        return;
    scale_ = next;
    run();
}

void TapSpreadGenerator::applySettingsList(const SubpatcherFrame& sender, const list& spread)
{
    handOverTime(sender, *this);
    applySpreadList(spread);
}

void TapSpreadGenerator::run()
{
    // Restarting the count discards whatever an earlier run left. The check below is needed even
    // after a trial, since a loadbang run has had none and a new rate changes the millisecond
    // products.
    pendingCount_ = 0;
    uzi_.bang();
    // Only a complete, finite run reaches the group (and so the stage).
    if (pendingCount_ != taps || !allFinite(pending_, taps))
        return;
    for (double v : pending_)
        group_.input(v);
}

} // namespace DSPR
