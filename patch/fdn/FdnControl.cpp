/*
 * Turns the two control values into the loop's shelf filters, the shared filter's levels and the
 * delay lengths of both banks, passed from outlet to outlet. A change of v or w makes the mapper
 * derive a and the clamped product t, send the delay list made from t, and then send a, which
 * starts the line filter design. The line filters only store the loop lengths, so these have to
 * arrive before a. A rate report starts a filter design directly and, through the mapper's delayed
 * re-send, a new run of the whole chain.
 */
#include "patch/fdn/FdnControl.h"

#include "patch/dsp/FiniteValues.h"

#include <cmath>

namespace DSPR {

namespace {

constexpr double pi = 3.141592653589793;

// A zero divisor gives 0 instead of infinity or NaN, so a of 0 or a rate of 0 still yields finite
// intermediate values.
double quotient(double a, double b) noexcept { return b == 0 ? 0 : a / b; }

bool allFinite(const list& values) noexcept { return DSPR::allFinite(values.begin(), values.length()); }

} // namespace

// Line filter designer ------------------------------------------------------------

LineFilterDesigner::LineFilterDesigner()
    : SubpatcherFrame(FrameShape::none()), load_(*this, "FDN/p_obj-95/p_obj-35/loadbang_obj-1", loadBangStartClock)
{
    lengths_.reserve(16);
    // Room for the line number and its five coefficients.
    coefficients_.reserve(6);
    load_.out.connect([this] { rate_.bang(); });
    rate_.out.connect([this](number rate) {
        takeRate(rate);
        design();
    });
}

// The period is in ms, so 8 * period_ is 8000 / rate: the prewarped tangent of an 8 kHz corner. At
// 48000 Hz it is tan(pi / 6), about 0.577.
void LineFilterDesigner::takeRate(number rate)
{
    period_ = quotient(1000, rate);
    highCorner_ = std::tan((8 * period_) * pi);
}

void LineFilterDesigner::setControl(number a)
{
    if (!std::isfinite(a))
        return;
    // Stored even while design() still returns early for want of a rate; the design started by the
    // rate report then uses it.
    a_ = a;
    design();
}

// One value that is not finite rejects the whole list, and the previous lengths stay.
void LineFilterDesigner::setLengths(const list& lengthsMs)
{
    if (allFinite(lengthsMs))
        lengths_ = lengthsMs;
}

void LineFilterDesigner::design()
{
    // Without a rate both corners sit at 0 Hz and the section would put a
    // double pole on the unit circle: nothing is delivered.
    if (!(rate_.lastReported() > 0))
        return;
    // The same prewarping for 250 Hz, as period_ / 4 is 250 / rate.
    const double lowCorner = std::tan((period_ / 4) * pi);
    const double p2 = quotient(lowCorner - 1, 1 + lowCorner);
    for (Index i = 1; i <= fdnLines; ++i) {
        const Index j = i - 1;
        if (j < lengths_.length())
            len_ = lengths_[j];
        // r is the line's level in dB at 0 Hz and d its level at half the sample rate. A length of
        // 32 ms with a = 2 gives r = -1 and d = -8, so gain spans the 7 dB between them, about
        // 2.24. Longer lines lose more per pass, which evens out the decay across lengths.
        const double r = quotient(len_, a_) / -16;
        const double d = 2 * r - 6;
        const double gain = std::pow(10.0, (r - d) * 0.05);
        double q = 0;
        if (gain > 0)
            q = quotient(highCorner_, std::sqrt(gain));
        const double p1 = quotient(q - 1, 1 + q);
        const double z1 = quotient(q * gain - 1, 1 + q * gain);
        const double g1 = quotient(q * gain + 1, 1 + q);
        // g1 brings the shelf to unity at half the sample rate, so the factor from d alone sets
        // the level there; at 0 Hz gain lifts it from d to r.
        const double k = std::pow(10.0, d * 0.05) * g1;
        // p2 stands in both numerator and denominator, so that pole and zero cancel and the
        // response is the first-order shelf made by z1 and p1.
        const double set[] = {k, k * (z1 + p2), k * (z1 * p2), p1 + p2, p1 * p2};
        bool finite = true;
        for (double c : set)
            finite = finite && std::isfinite(c);
        if (!finite)
            continue; // the line keeps its last design
        coefficients_.clear();
        coefficients_.push(static_cast<double>(i));
        for (double c : set)
            coefficients_.push(c);
        out(coefficients_);
    }
}

// Delay length designer ---------------------------------------------------------------

DelayLengthDesigner::DelayLengthDesigner()
    : SubpatcherFrame(FrameShape::none()), load_(*this, "FDN/p_obj-95/p_obj-36/loadbang_obj-16", loadBangStartClock)
{
    ms_.reserve(fdnLines);
    samples_.reserve(fdnLines);
    load_.out.connect([this] { reporter_.bang(); });
    // The rate is only stored here. Delays in samples follow with the next settings list, which
    // the mapper's re-send brings after a rate report.
    reporter_.out.connect([this](number rate) { rate_ = rate; });
}

// Each high limit is set before its low one, and a chain runs only if its low item is present. A
// list of five therefore runs the loop chain with the new low and the old high limit. An item that
// is not finite keeps the old limit, but the chain still runs.
void DelayLengthDesigner::input(const list& settings)
{
    const Index c = settings.length();
    auto usable = [&](Index k) { return c > k && std::isfinite(settings[k]); };
    if (usable(5))
        loopScale_.setOutputHigh(settings[5]);
    if (c > 4) {
        if (usable(4))
            loopScale_.setOutputLow(settings[4]);
        runChain(loopScale_, &loopMilliseconds, loopSamples);
    }
    if (usable(3))
        tapScale_.setOutputHigh(settings[3]);
    if (c > 2) {
        if (usable(2))
            tapScale_.setOutputLow(settings[2]);
        runChain(tapScale_, nullptr, tapSamples);
    }
}

void DelayLengthDesigner::runChain(const RangeScale& scale, ListOutlet* milliseconds, ListOutlet& samples)
{
    ms_.clear();
    samples_.clear();
    for (Index i = 1; i <= fdnLines; ++i) {
        const double t = scale(static_cast<double>(i));
        ms_.push(t);
        // From ms to samples: 50 ms at 48000 Hz gives 2400.
        samples_.push((t * 0.001) * rate_);
    }
    // The lengths in ms do not depend on the rate, so they go out even before one is known.
    if (milliseconds != nullptr)
        (*milliseconds)(ms_);
    // Delays at rate 0 would all be 0 samples: none are delivered before a
    // rate has been reported.
    if (rate_ > 0)
        samples(samples_);
}

// Control mapper ----------------------------------------------------------------------------

const ClockId FdnControlMapper::resendClock = clockId(tagOf("FDN/p_obj-95/p_obj-27/delay"));

FdnControlMapper::FdnControlMapper()
    : SubpatcherFrame(FrameShape::none()), v_(*this, "FDN/p_obj-95/p_obj-27/number_obj-29", 6),
      w_(*this, "FDN/p_obj-95/p_obj-27/number_obj-31", 6), box_(*this, "FDN/p_obj-95/p_obj-27/message_obj-146"),
      load_(*this, "FDN/p_obj-95/p_obj-27/loadbang_obj-14", loadBangStartClock),
      resend_(*this, resendClock, 100), scales_{{
                                            {0, 100, 0.5, 2, 1.584961},   // 1: w -> b
                                            {0, 100, 0.125, 5, 1.378512}, // 2: v -> a
                                            {2.5, 5.5, -6, -9, 1},        // 3: shared list item 4
                                            {2.5, 5.5, -3, -6, 1},        // 4: shared list item 3
                                            {2.5, 5.5, 0, -6, 1},         // 5: shared list item 1
                                            {2.5, 5.5, 0, 30, 1},         // 6: the offset
                                            {0.0625, 5.5, 50, 300, 0.49}, // 7: delay list item 6
                                            {0.0625, 5.5, 1, 150, 1.02},  // 8: item 5
                                            {0.0625, 5.5, 5, 175, 1},     // 9: item 4
                                            {0.0625, 5.5, 1, 50, 0.89},   // 10: item 3
                                            {0.0625, 5.5, 10, 65, 0.59},  // 11: item 2
                                            {0.0625, 2, 5, 20, 0.33},     // 12: item 1, t <= 2
                                            {2, 5.5, 20, 15, 4.7},        // 13: item 1, t > 2
                                        }},
      buttonTag_(tagOf("FDN/p_obj-95/p_obj-27/button_obj-17"))
{
    addTagName("FDN/p_obj-95/p_obj-27/button_obj-17");
    addTagName("bangin");
    addTagName("bangout");
    v_.out.connect([this](number v) { pak_.set(0, v); });
    w_.out.connect([this](number w) { pak_.set(1, w); });
    pak_.out.connect([this](const list& vw) { compute(vw); });
    // Firing the box sets offset_ through this connection, which is how compute() gets its offset
    // while t is at most 2.5.
    box_.out.connect([this](const list& l) { offset_ = l.empty() ? 0 : l[0]; });
    sharedList_.out.connect([this](const list& l) { toSharedFilter(l); });
    delayList_.out.connect([this](const list& l) { toDelayLengths(l); });
    onBang(Tags::bangin, buttonTag_, [this] { pressButton(); });
    load_.out.connect([this] { rate_.bang(); });
    rate_.out.connect([this](number) { pressButton(); });
    // Sends the stored pair again, so compute() repeats with unchanged v and w.
    resend_.out.connect([this] { pak_.out(pak_.items()); });
}

void FdnControlMapper::initialiseObjects()
{
    v_.initialiseFormat(6);
    w_.initialiseFormat(6);
    box_.set(0);
}

void FdnControlMapper::pressButton()
{
    sendBang(Tags::bangout, buttonTag_);
    resend_.bang();
}

void FdnControlMapper::compute(const list& vw)
{
    if (vw.length() < 2 || !allFinite(vw))
        return;
    const auto scale = [this](int k, double x) { return scales_[static_cast<std::size_t>(k - 1)](x); };
    b_ = scale(1, vw[1]);
    a_ = scale(2, vw[0]);
    const double p = a_ * b_;
    // Limits t to 0.0625..5.5, the input range of the delay scales: a product of 9 becomes 5.5,
    // and 0 becomes 0.0625.
    t_ = p > 5.5 ? 5.5 : (0.0625 < p ? p : 0.0625);
    const double t = t_;

    // Right outlet of the trigger: the shared filter, the offset, the
    // delay list's inlets 6 to 2.
    const bool above = !(0 <= t && t <= 2.5);
    // Item 0 is set last because it sends the list; item 1 is not touched here and keeps its
    // initial 0. At t up to 2.5 no list goes out, so the shared filter keeps its last levels.
    // Either branch has to settle offset_ before the sums below.
    if (above) {
        sharedList_.set(3, scale(3, t));
        sharedList_.set(2, scale(4, t));
        sharedList_.set(0, scale(5, t));
        offset_ = scale(6, t);
    } else {
        box_.fire();
    }
    delayList_.set(5, scale(7, t) + offset_);
    delayList_.set(4, scale(8, t) + offset_);
    delayList_.set(3, scale(9, t) + offset_);
    delayList_.set(2, scale(10, t) + offset_);
    delayList_.set(1, scale(11, t) + offset_);
    // Left outlet: the first item, which sends the list.
    const double first = 0.0625 <= t && t <= 2 ? scale(12, t) : scale(13, t);
    // The two curves meet at t = 2, where scale 12 ends at 20 and scale 13 starts from 20.
    delayList_.set(0, first + offset_);
    // Comes after the delay list because it triggers the filter design; sent earlier, it would
    // design with the previous loop lengths.
    toLineFilters(a_);
}

// Control parent ------------------------------------------------------------------------------

FdnControlParent::FdnControlParent() : SubpatcherFrame(FrameShape::none()) {}

void FdnControlParent::processBlock(const BlockIO&, Index n)
{
    for (Index i = 0; i < numChildren(); ++i)
        runChild(*child(i), n);
}

void FdnControlParent::createChildren()
{
    mapper_ = makeChild<FdnControlMapper>("p_obj-27");
    lineFilters_ = makeChild<LineFilterDesigner>("p_obj-35");
    delayLengths_ = makeChild<DelayLengthDesigner>("p_obj-36");
    sharedFilter_ = makeChild<SharedFilterDesigner>("p_obj-29", SharedFilterDesigners::fdnLoop);

    // In each connection the time is handed over before the call, since the receiver may send on
    // from within it, as the delay length designer does with the loop lengths.
    mapper_->toLineFilters.connect([this](number a) {
        handOverTime(*mapper_, *lineFilters_);
        lineFilters_->setControl(a);
    });
    mapper_->toDelayLengths.connect([this](const list& l) {
        handOverTime(*mapper_, *delayLengths_);
        delayLengths_->input(l);
    });
    mapper_->toSharedFilter.connect([this](const list& l) {
        handOverTime(*mapper_, *sharedFilter_);
        sharedFilter_->setLevels(l);
    });
    delayLengths_->loopMilliseconds.connect([this](const list& l) {
        handOverTime(*delayLengths_, *lineFilters_);
        lineFilters_->setLengths(l);
    });
}

} // namespace DSPR
