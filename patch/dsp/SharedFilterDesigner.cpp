/*
 * Turns a short list of decibel levels into the five coefficients of one second-order section,
 * built as two first-order shelves in series with an overall gain. The start bang makes the rate
 * reporter send the sample rate, which sets the shelf corners and then bangs listreg_, whose list
 * goes to design. New lists are first tried on a copy of the state and reach listreg_ only if they
 * pass. The state keeps intermediate products, so a list shorter than four items recomputes only
 * what its items affect.
 */
#include "patch/dsp/SharedFilterDesigner.h"

#include "patch/dsp/FiniteValues.h"

#include <cmath>

namespace DSPR {

namespace SharedFilterDesigners {
const SharedFilterDesignerConfig fdnLoop{"FDN/p_obj-95/p_obj-29/loadbang_obj-3", clockId(0xCC0BCC09), ShelfCorner::quadruple,
    ShelfCorner::quarter};
const SharedFilterDesignerConfig fdnInput{"FDN/p_obj-43/p_obj-29/loadbang_obj-3", clockId(0xCC0BCC09), ShelfCorner::base,
    ShelfCorner::base};
const SharedFilterDesignerConfig earlyMatrix{"early/matrice/p_obj-29/loadbang_obj-3", clockId(0xCC0BCC09), ShelfCorner::base,
    ShelfCorner::quarter};
} // namespace SharedFilterDesigners

namespace {
constexpr double pi = 3.141592653589793;

// A zero divisor gives 0 instead of an infinity, so a sample rate of 0 puts both corners at 0.
double quotient(double a, double b) noexcept { return b == 0 ? 0 : a / b; }
double dbToGain(double db) noexcept { return std::pow(10.0, 0.05 * db); }
} // namespace

SharedFilterDesigner::SharedFilterDesigner(const SharedFilterDesignerConfig& config)
    : SubpatcherFrame(FrameShape::none()), config_(config), loadbang_(*this, config.loadbangPath, config.startClock), rateReporter_(*this),
      listreg_(levelCount + 4)
{
    output_.reserve(5);
    loadbang_.out.connect([this] { rateReporter_.bang(); });
    rateReporter_.out.connect([this](number rate) {
        // The corners come first, so that a design started by the bang already uses the new rate.
        setCorners(rate);
        listreg_.bang();
    });
    listreg_.out.connect([this](const list& levels) { design(levels); });
}

// The corners are part of the state as well, so they are reset with the levels and hold their
// defaults until a rate is reported.
void SharedFilterDesigner::setInitialValues() { state_ = Design{}; }

void SharedFilterDesigner::prepareObjects(const PrepareInfo& info) { rateReporter_.setUp(info); }

double SharedFilterDesigner::prewarp(ShelfCorner corner, double x) noexcept
{
    switch (corner) {
    case ShelfCorner::quadruple:
        return std::tan((x * 4) * pi);
    case ShelfCorner::quarter:
        return std::tan((x / 4) * pi);
    case ShelfCorner::base:
        break;
    }
    return std::tan(x * pi);
}

void SharedFilterDesigner::setCorners(number sampleRate)
{
    const double x = quotient(baseFrequency, sampleRate);
    state_.kA = prewarp(config_.cornerA, x);
    state_.kB = prewarp(config_.cornerB, x);
}

// Read as scale (1 + zero/z) / (1 + pole/z), the shelf has the given gain at zero frequency and 1
// at half the rate. With gain 4 and prewarp 0.1, root is 2 and q 0.05, so pole is about -0.905,
// zero -0.667 and scale 1.143. A gain of 1 makes pole and zero equal and the shelf flat.
void SharedFilterDesigner::designShelf(Shelf& shelf, double gain, double prewarp) noexcept
{
    shelf.gain = gain;
    if (gain <= 0) {
        shelf.root = 0;
        shelf.q = 0;
    } else {
        shelf.root = std::sqrt(gain);
        shelf.q = quotient(prewarp, shelf.root);
    }
    const double q = shelf.q;
    shelf.pole = quotient(q - 1, q + 1);
    shelf.zero = quotient(gain * q - 1, gain * q + 1);
    shelf.scale = quotient(gain * q + 1, q + 1);
}

bool SharedFilterDesigner::apply(Design& s, const list& levels) noexcept
{
    const Index count = levels.length();
    // The items are taken from last to first because each shelf's gain is the difference between
    // neighbouring levels. For levels 0, -3, -6, -12 the base gain is -12 dB, shelf a adds 6 and
    // shelf b adds 3, which makes -3 dB at zero frequency and -12 dB at the top.
    if (count > 3) {
        s.d3 = levels[3];
        s.k = dbToGain(s.d3);
    }
    if (count > 2) {
        s.d2 = levels[2];
        designShelf(s.a, dbToGain(s.d2 - s.d3), s.kA);
    }
    if (count > 1) {
        s.d1 = levels[1];
        designShelf(s.b, dbToGain(s.d1 - s.d2), s.kB);
        s.slots[4] = s.b.pole * s.a.pole;
        s.slots[3] = s.b.pole + s.a.pole;
        // The numerator is kept without the gain of the first level, so a one-item list only
        // rescales it.
        s.n = (s.b.scale * s.k) * s.a.scale;
        s.p2 = (s.a.zero * s.b.zero) * s.n;
        s.p1 = (s.b.zero + s.a.zero) * s.n;
    }
    if (count > 0) {
        s.d0 = levels[0];
        const double g0 = dbToGain(s.d0);
        s.slots[2] = g0 * s.p2;
        s.slots[1] = g0 * s.p1;
        s.slots[0] = g0 * s.n;
        return true;
    }
    return false;
}

bool SharedFilterDesigner::finiteSet(const Design& s) noexcept { return allFinite(s.slots, 5); }

void SharedFilterDesigner::setLevels(const list& levels)
{
    // Refuse what would not design a finite set, before the listreg keeps it.
    if (!leadingItemsFinite(levels, levelCount))
        return;
    Design trial = state_;
    // An empty list designs nothing, so it skips the finite check and is passed on.
    if (apply(trial, levels) && !finiteSet(trial))
        return;
    listreg_.in1(levels);
}

void SharedFilterDesigner::design(const list& levels)
{
    Design next = state_;
    if (!apply(next, levels)) {
        state_ = next; // nothing to send: an empty list
        return;
    }
    if (!finiteSet(next))
        return; // keeps the last good set (a rate that makes the corners absurd)
    // The state is stored before the coefficients go out, numerator first and then the two
    // denominator terms.
    state_ = next;
    output_.clear();
    for (double v : state_.slots)
        output_.push(v);
    coefficients(output_);
}

} // namespace DSPR
