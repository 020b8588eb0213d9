#include "patch/crossfeedback/CrossFeedback.h"

#include "patch/crossfeedback/CrossFeedbackSends.h"
#include "patch/frame/EventTime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace DSPR {

namespace {

double firstItem(const list& l) noexcept { return l.length() > 0 ? l.data()[0] : 0.0; }

// A delay time in ms as whole samples at `perMs` samples a millisecond. A time
// too long to count reads the lines' longest delay.
double samplesAt(double ms, double perMs) noexcept
{
    const double d = roundHalfAwayFromZero(ms * perMs);
    if (!std::isfinite(d))
        return ms > 0 ? std::numeric_limits<double>::max() : 0.0;
    return d;
}

} // namespace

// CrossFeedbackDelay ---------------------------------------------------------------------

CrossFeedbackDelay::CrossFeedbackDelay(const CrossFeedbackInstance& instance)
    : SubpatcherFrame(FrameShape::ports(2, 2).withBlockBuffers(numBuffers)), instance_(instance),
      lineA_(*this, instance.lineADataRef, maxDelaySeconds, crossfadeMs),
      lineB_(*this, instance.lineBDataRef, maxDelaySeconds, crossfadeMs), atten_(*this, instance.attenPath, instance.attenClock, {0.5}),
      feedback_(*this, instance.feedbackPath, instance.feedbackClock, {1.0}), del_(*this, instance.delPath, instance.delClock, {0.07})
{
    atten_.out.connect([this](const list& l) {
        attenuationA_ = firstItem(l);
        attenuationB_ = attenuationA_;
    });
    feedback_.out.connect([this](const list& l) {
        feedbackIntoA_ = firstItem(l);
        feedbackIntoB_ = feedbackIntoA_;
    });
    del_.out.connect([this](const list& l) { setDelayTime(firstItem(l)); });
}

void CrossFeedbackDelay::setInitialValues()
{
    wetGainB_ = initialWetGain;
    cutoffB_ = initialCutoff;
    attenuationB_ = 0;
    feedbackIntoA_ = 0;
    wetGainA_ = initialWetGain;
    cutoffA_ = initialCutoff;
    attenuationA_ = 0;
    feedbackIntoB_ = 0;
    wetGains_.hold({wetGainA_, wetGainB_});
    delayMs_ = 0;
    delayFill_ = 0;
    delaySetUp_ = false;
    feedbackLength_ = 0;
    muteFlag_ = 1;
}

void CrossFeedbackDelay::setWetGains(double gain) noexcept
{
    if (!std::isfinite(gain))
        return;
    wetGainA_ = gain;
    wetGainB_ = gain;
    // A muted child runs no signal: its gains take the new value at once.
    if (muted())
        wetGains_.hold({wetGainA_, wetGainB_});
    else
        wetGains_.moveTo({wetGainA_, wetGainB_});
}

void CrossFeedbackDelay::setCutoffs(double hz) noexcept
{
    if (!std::isfinite(hz))
        return;
    cutoffA_ = hz;
    cutoffB_ = hz;
}

void CrossFeedbackDelay::setDelayTime(double ms) noexcept
{
    if (!std::isfinite(ms))
        return;
    // Before the first preparation there is no block to fill yet.
    if (buffersAllocated()) {
        const std::int64_t offset = sampleOffset();
        Index k = offset > 0 ? static_cast<Index>(offset) : 0;
        if (k > bufferCapacity())
            k = bufferCapacity();
        SampleValue* values = blockBuffer(delayTimeBuffer);
        for (Index i = delayFill_; i < k; ++i)
            values[i] = delayMs_;
        delayFill_ = k;
    }
    delayMs_ = ms;
}

CrossFeedbackDelay::Settings CrossFeedbackDelay::settings() const noexcept
{
    return Settings{wetGainB_, cutoffB_, attenuationB_, feedbackIntoA_, wetGainA_, cutoffA_, attenuationA_, feedbackIntoB_, delayMs_};
}

double CrossFeedbackDelay::delaySamples(double ms) const noexcept { return samplesAt(ms, sampleRate() / 1000); }

void CrossFeedbackDelay::prepareObjects(const PrepareInfo& info)
{
    if (info.needsSetUp(delaySetUp_)) {
        delayFill_ = 0;
        delaySetUp_ = true;
    }
    const bool linesSetUp = lineA_.isSetUp() && lineB_.isSetUp();
    if (info.needsSetUp(linesSetUp)) {
        lineA_.setUp();
        lineB_.setUp();
        // The saved X2 belongs to the cleared lines: re-injecting it would
        // bring back audio of the old rate.
        std::memset(blockBuffer(feedbackBuffer), 0, bufferCapacity() * sizeof(SampleValue));
        feedbackLength_ = 0;
    }
    filterA_.setUp(info.forced());
    filterB_.setUp(info.forced());
    wetGains_.prepare(sampleRate());
}

void CrossFeedbackDelay::endMoves() noexcept
{
    wetGains_.finish();
    lineA_.endCrossfade();
    lineB_.endCrossfade();
}

void CrossFeedbackDelay::processBlock(const BlockIO& io, Index n)
{
    // The delay times that arrived during the block cover its first
    // delayFill_ samples.
    const Piece piece = this->piece(n);
    const Index fill = piece.before(delayFill_, n);
    if (piece.ends(n))
        delayFill_ = 0;
    if (n == 0)
        return; // an empty block leaves the loop as it was
    if (fill == 0) {
        // One delay for the whole block.
        runLoop(io, delaySamples(delayMs_), n);
        return;
    }
    const SampleValue* times = blockBuffer(delayTimeBuffer) + piece.from;
    SampleValue* delays = blockBuffer(delayBuffer);
    const double perMs = sampleRate() / 1000;
    for (Index i = 0; i < fill; ++i)
        delays[i] = samplesAt(times[i], perMs);
    const double rest = samplesAt(delayMs_, perMs);
    for (Index i = fill; i < n; ++i)
        delays[i] = rest;
    runLoop(io, static_cast<const SampleValue*>(delays), n);
}

template <typename Delay>
void CrossFeedbackDelay::runLoop(const BlockIO& io, Delay delay, Index n) noexcept
{
    const SampleValue* in0 = io.in(0);
    const SampleValue* in1 = io.in(1);
    // X2 of the previous block, then of this one, at the same positions of
    // the block (a piece takes its own).
    const Piece piece = this->piece(n);
    SampleValue* saved = blockBuffer(feedbackBuffer);
    SampleValue* line = blockBuffer(lineBuffer);
    SampleValue* x1 = blockBuffer(crossBuffer);

    // What an older, longer block left beyond the last block's end is not
    // part of the loop.
    if (piece.first()) {
        if (piece.blockLength > feedbackLength_)
            std::memset(saved + feedbackLength_, 0, (piece.blockLength - feedbackLength_) * sizeof(SampleValue));
        feedbackLength_ = piece.blockLength;
    }
    saved += piece.from;

    for (Index i = 0; i < n; ++i)
        line[i] = saved[i] * feedbackIntoA_ + in0[i];
    lineA_.process(line, delay, line, n);
    for (Index i = 0; i < n; ++i)
        x1[i] = -line[i] * attenuationA_;

    for (Index i = 0; i < n; ++i)
        line[i] = x1[i] * feedbackIntoB_ + in1[i];
    lineB_.process(line, delay, line, n);
    for (Index i = 0; i < n; ++i)
        saved[i] = -line[i] * attenuationB_;

    // The wet gains, sample by sample while they move.
    const SampleValue* shares = wetGains_.advance(blockBuffer(shareBuffer), n);

    // The inputs have been read for the last time: the outputs may be them.
    SampleValue* outA = io.out(1);
    SampleValue* outB = io.out(0);
    if (outA != outB) {
        // Both filters in step, then both scales: the same bits as one line
        // after the other.
        OnePoleLowpass filters[2] = {filterA_, filterB_};
        const SampleValue* ins[2] = {x1, saved};
        SampleValue* outs[2] = {outA, outB};
        const double cutoffs[2] = {cutoffA_, cutoffB_};
        OnePoleLowpass::runInStep(filters, 2, ins, cutoffs, outs, n, sampleRate());
        filterA_ = filters[0];
        filterB_ = filters[1];
        wetGains_.apply(wetA, shares, outA, outA, n);
        wetGains_.apply(wetB, shares, outB, outB, n);
        return;
    }
    filterA_.run(x1, cutoffA_, outA, n, sampleRate());
    wetGains_.apply(wetA, shares, outA, outA, n);
    filterB_.run(saved, cutoffB_, outB, n, sampleRate());
    wetGains_.apply(wetB, shares, outB, outB, n);
}

// FeedbackDelaySend ---------------------------------------------------------------------------

FeedbackDelaySend::FeedbackDelaySend(const CrossFeedbackInstance& instance)
    : SubpatcherFrame(FrameShape::ports(2, 2).withBlockBuffers(2)), instance_(instance)
{
}

void FeedbackDelaySend::createChildren() { delay_ = makeChild<CrossFeedbackDelay>("p_obj-24", instance_); }

void FeedbackDelaySend::processBlock(const BlockIO& io, Index n)
{
    const SampleValue* in0 = io.in(0);
    const SampleValue* in1 = io.in(1);
    SampleValue* out0 = io.out(0);
    SampleValue* out1 = io.out(1);

    // Both inputs are read before either output is written, so any output
    // may be any input.
    if (delay_->muted()) {
        // The dry signal as it is (adding a silent wet part would turn -0
        // into +0).
        for (Index i = 0; i < n; ++i) {
            const SampleValue a = in0[i];
            const SampleValue b = in1[i];
            out0[i] = a;
            out1[i] = b;
        }
        return;
    }

    SampleValue* wet0 = blockBuffer(0);
    SampleValue* wet1 = blockBuffer(1);
    passPieceTo(*delay_);
    runChild(*delay_, {in0, in1}, {wet0, wet1}, n);
    for (Index i = 0; i < n; ++i) {
        const SampleValue a = wet0[i] + in0[i];
        const SampleValue b = wet1[i] + in1[i];
        out0[i] = a;
        out1[i] = b;
    }
}

void FeedbackDelaySend::applySettingsList(const SubpatcherFrame& sender, const list& settings)
{
    CrossFeedbackDelay& child = *delay_;
    handOverTime(sender, child);

    const Index n = settings.length();
    const double* items = settings.data();
    // The rest [cutoff, wet gain, ...] first, then the head [mute].
    if (n >= 3)
        child.setWetGains(items[2]);
    if (n >= 2)
        child.setCutoffs(items[1]);
    child.setMuteFlag(n >= 1 && !(items[0] == 0) ? 1 : 0);
}

void CrossFeedbackDelay::clearSignals() noexcept
{
    lineA_.clearHistory();
    lineB_.clearHistory();
    filterA_.clearOutput();
    filterB_.clearOutput();
    if (SampleValue* saved = blockBuffer(feedbackBuffer))
        std::fill_n(saved, bufferCapacity(), 0.0);
}

} // namespace DSPR
