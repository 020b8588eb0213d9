#include "patch/fdn/FeedbackDelayNetwork.h"

#include <algorithm>

namespace DSPR {

namespace {
// The intermediate signals share five sets of eight block buffers; each
// signal lives until the step that last reads it.
enum BufferSet : Index {
    tapsFiltered = 0, // A, then P, then H
    tapsMixed = 1,    // B, then Q, then D
    taps = 2,         // T (until the loop sum), then FB
    tapsOut = 3,      // TF
    output = 4,       // G
};
} // namespace

FeedbackDelayNetwork::FeedbackDelayNetwork()
    : SubpatcherFrame(FrameShape::ports(fdnLines, 4).withSignalParameters(fdnLines, fdnLines).withBlockBuffers(signalBuffers))
{
}

void FeedbackDelayNetwork::createChildren()
{
    inputBiquads_ = makeChild<BiquadBank8>("p_obj-37");
    fold_ = makeChild<Fold8To4>("p_obj-29");
    tapBiquads_ = makeChild<BiquadBank8>("p_obj-31");
    tapDelays_ = makeChild<DelayBank8>("p_obj-59", tapDelayBank);
    tapMixer_ = makeChild<HadamardMixer8>("p_obj-60", "FDN/p_obj-60/loadmess_obj-1");
    inputFilter_ = makeChild<ShelfAmountMapper>("p_obj-43", ShelfAmountMappers::fdnInput);
    outputGain_ = makeChild<OutputGain8>("p_obj-30", "FDN/p_obj-30/loadmess_obj-1");
    injection_ = makeChild<SignalPassThrough8>("p_obj-39", SignalPassThrough8::Ports::SignalInputs);
    loopBiquads_ = makeChild<BiquadBank8>("p_obj-33");
    loopDelays_ = makeChild<DelayBank8>("p_obj-32", loopDelayBank);
    loopMixer_ = makeChild<HadamardMixer8>("p_obj-53", "FDN/p_obj-53/loadmess_obj-1");
    loopReturn_ = makeChild<SignalPassThrough8>("p_obj-62", SignalPassThrough8::Ports::SignalOutputs);
    control_ = makeChild<FdnControlParent>("p_obj-95");

    // The designers' results, handed over with the designer's time. A shared
    // filter designer that has no rate yet would design with both corners at
    // 0 Hz (a double pole on the unit circle): its sets wait for the rate,
    // on which it designs again from its remembered list.
    if (SharedFilterDesigner* designer = inputFilter_->designer()) {
        designer->coefficients.connect([this, designer](const list& set) {
            if (!(designer->lastReportedRate() > 0))
                return;
            handOverTime(*designer, *inputBiquads_);
            inputBiquads_->setSharedCoefficients(set);
        });
    }
    SharedFilterDesigner& tapTone = control_->sharedFilter();
    tapTone.coefficients.connect([this, &tapTone](const list& set) {
        if (!(tapTone.lastReportedRate() > 0))
            return;
        handOverTime(tapTone, *tapBiquads_);
        tapBiquads_->setSharedCoefficients(set);
    });
    LineFilterDesigner& lines = control_->lineFilters();
    lines.out.connect([this, &lines](const list& numberedSet) {
        handOverTime(lines, *loopBiquads_);
        loopBiquads_->routeLineCoefficients(numberedSet);
    });
    DelayLengthDesigner& lengths = control_->delayLengths();
    lengths.loopSamples.connect([this, &lengths](const list& delays) {
        handOverTime(lengths, *loopDelays_);
        loopDelays_->setDelays(delays);
    });
    lengths.tapSamples.connect([this, &lengths](const list& delays) {
        handOverTime(lengths, *tapDelays_);
        tapDelays_->setDelays(delays);
    });
}

void FeedbackDelayNetwork::initialiseObjects()
{
    if (NumberBox* x = inputFilter_->xBox())
        x->initialiseFormat(6);
    if (NumberBox* u = inputFilter_->uBox())
        u->initialiseFormat(6);
    control_->mapper().initialiseObjects();
}

void FeedbackDelayNetwork::applySettingsList(const SubpatcherFrame& sender, const list& settings)
{
    handOverTime(sender, *this);
    const Index c = settings.length();
    if (c == 0)
        return;
    FdnControlMapper& mapper = control_->mapper();
    if (c >= 4) {
        handOverTime(*this, mapper);
        mapper.wBox().valin(settings[3]);
    }
    if (c >= 3) {
        handOverTime(*this, mapper);
        mapper.vBox().valin(settings[2]);
    }
    if (c >= 2) {
        handOverTime(*this, *inputFilter_);
        if (NumberBox* u = inputFilter_->uBox())
            u->valin(settings[1]);
    }
    handOverTime(*this, *inputFilter_);
    if (NumberBox* x = inputFilter_->xBox())
        x->valin(settings[0]);
}

void FeedbackDelayNetwork::prepareObjects(const PrepareInfo& info)
{
    // Sized with the block buffers; the samples held stay and a grown part is
    // 0. A set-up of the lines (which the same preparation does) clears the
    // loop: what the buffers hold belongs to the cleared delay lines.
    const Index capacity = bufferCapacity();
    for (auto& buffer : feedback_) {
        if (buffer.size() < capacity)
            buffer.resize(capacity, 0.0);
        if (info.forced())
            std::fill(buffer.begin(), buffer.end(), 0.0);
    }
    if (info.forced())
        feedbackLength_ = 0;
}

FeedbackDelayNetwork::Lines FeedbackDelayNetwork::bufferSet(Index set) const noexcept
{
    Lines lines;
    for (Index k = 0; k < fdnLines; ++k)
        lines[k] = blockBuffer(set * fdnLines + k);
    return lines;
}

void FeedbackDelayNetwork::run(PatcherInterface& child, const Lines& in, const Lines& out, Index n)
{
    const SampleValue* inputs[fdnLines];
    std::copy(in.begin(), in.end(), inputs);
    child.process(inputs, fdnLines, out.data(), fdnLines, n);
}

void FeedbackDelayNetwork::processBlock(const BlockIO& io, Index n)
{
    const Lines a = bufferSet(tapsFiltered), b = bufferSet(tapsMixed), t = bufferSet(taps), tf = bufferSet(tapsOut), g = bufferSet(output);
    const Lines& p = a;
    const Lines& q = b;
    const Lines& h = a;
    const Lines& d = b;

    runChild(*inputFilter_, n);
    inputBiquads_->process(io.inputs(), fdnLines, a.data(), fdnLines, n);
    run(*tapMixer_, a, b, n);
    run(*tapDelays_, b, t, n);
    run(*tapBiquads_, t, tf, n);
    runChild(*control_, n);

    // R: the loop signal of the previous block; beyond its length, silence.
    Lines r;
    for (Index k = 0; k < fdnLines; ++k) {
        double* buffer = feedback_[k].data();
        if (n > feedbackLength_)
            std::fill(buffer + feedbackLength_, buffer + n, 0.0);
        r[k] = buffer;
    }
    // The two pass-throughs run in place (they copy nothing then), and each
    // sum reads what the copy would have held.
    run(*loopReturn_, r, r, n);
    for (Index k = 0; k < fdnLines; ++k) {
        SampleValue* returned = io.out(4 + k);
        if (returned != dummyBuffer())
            std::copy(r[k], r[k] + n, returned);
        addLine(io.in(fdnLines + k), r[k], p[k], n);
    }
    run(*injection_, p, p, n);
    for (Index k = 0; k < fdnLines; ++k)
        addLine(t[k], p[k], q[k], n);
    run(*loopMixer_, q, h, n);
    run(*loopDelays_, h, d, n);
    // The loop signal goes straight into the buffers the next block returns
    // (what they held was read for the last time above).
    run(*loopBiquads_, d, r, n);
    run(*outputGain_, r, g, n);
    for (Index k = 0; k < fdnLines; ++k)
        addLine(tf[k], g[k], g[k], n);
    {
        const SampleValue* folded[fdnLines];
        std::copy(g.begin(), g.end(), folded);
        SampleValue* outputs[] = {io.out(0), io.out(1), io.out(2), io.out(3)};
        fold_->process(folded, fdnLines, outputs, 4, n);
    }
    if (n > 0)
        feedbackLength_ = n;
}

void FeedbackDelayNetwork::clearSignals() noexcept
{
    for (auto& line : feedback_)
        std::fill(line.begin(), line.end(), 0.0);
}

} // namespace DSPR
