/*
 * Delays each channel through its own crossfading line and, where the instance names a tap gain
 * loadbang, scales the result. setDelays() stores the delays and the gain chain stores the gains;
 * processBlock() reads the stored values in each block. The instance decides at construction
 * whether the chain and its scratch buffer exist.
 */
#include "patch/fdn/DelayBank8.h"

namespace DSPR {

const DelayBankInstance loopDelayBank{"p_obj-32",
    {"delaytilde_17_del_bufferobj", "delaytilde_18_del_bufferobj", "delaytilde_19_del_bufferobj", "delaytilde_20_del_bufferobj",
        "delaytilde_21_del_bufferobj", "delaytilde_22_del_bufferobj", "delaytilde_23_del_bufferobj", "delaytilde_24_del_bufferobj"},
    nullptr};

const DelayBankInstance tapDelayBank{"p_obj-59",
    {"delaytilde_09_del_bufferobj", "delaytilde_10_del_bufferobj", "delaytilde_11_del_bufferobj", "delaytilde_12_del_bufferobj",
        "delaytilde_13_del_bufferobj", "delaytilde_14_del_bufferobj", "delaytilde_15_del_bufferobj", "delaytilde_16_del_bufferobj"},
    "FDN/p_obj-59/loadbang_obj-14"};

DelayBank8::TapGainChain::TapGainChain(ObjectHost& host, const char* loadBangPath, LineGains& gains)
    : start(host, loadBangPath, loadBangStartClock)
{
    start.out.connect([this] { counter.bang(); });
    counter.out.connect([this](number o) { fromEight.in1(o); });
    fromEight.out.connect([this](number s) { eighth.in1(s); });
    eighth.out.connect([this](number m) { group.input(m); });
    // The gains are held by reference, so the bank's array must outlive this connection. At most
    // fdnLines items are copied; a list of three sets gains 2, 1 and 0 and leaves the others.
    group.out.connect([&gains](const list& g) {
        for (Index k = g.length() < fdnLines ? g.length() : fdnLines; k > 0; --k)
            gains[k - 1] = g[k - 1];
    });
}

// The buffer is requested under the same condition that creates tapGains_ below; processBlock()
// relies on the two agreeing when it takes blockBuffer(0).
DelayBank8::DelayBank8(const DelayBankInstance& instance)
    : SubpatcherFrame(FrameShape::ports(fdnLines, fdnLines).withBlockBuffers(instance.tapGainLoadBang != nullptr ? 1 : 0))
{
    for (Index k = 0; k < fdnLines; ++k)
        lines_[k] = std::make_unique<CrossfadeDelayLine>(*this, instance.dataRefNames[k], maxDelaySeconds, crossfadeMs);
    if (instance.tapGainLoadBang != nullptr)
        tapGains_ = std::make_unique<TapGainChain>(*this, instance.tapGainLoadBang, gainValues_);
    else
        gainValues_.fill(1);
}

DelayBank8::~DelayBank8() = default;

void DelayBank8::setDelays(const list& delays)
{
    // A short list leaves the remaining lines at their previous delays, surplus items are dropped,
    // and an empty list changes nothing.
    for (Index k = delays.length() < fdnLines ? delays.length() : fdnLines; k > 0; --k)
        delays_[k - 1] = delays[k - 1];
}

LineGains DelayBank8::gains() const noexcept { return gainValues_; }

void DelayBank8::prepareObjects(const PrepareInfo& info)
{
    for (auto& line : lines_)
        line->prepare(info);
}

void DelayBank8::processBlock(const BlockIO& io, Index n)
{
    // Without a chain the gains stay at 1, so the lines write straight to the outputs.
    if (tapGains_ == nullptr) {
        for (Index k = 0; k < fdnLines; ++k)
            lines_[k]->process(io.in(k), delays_[k], io.out(k), n);
        return;
    }
    SampleValue* scratch = blockBuffer(0);
    // One scratch buffer serves all lines because each result is scaled into its output before the
    // next line runs.
    for (Index k = 0; k < fdnLines; ++k) {
        lines_[k]->process(io.in(k), delays_[k], scratch, n);
        scaleLine(scratch, gainValues_[k], io.out(k), n);
    }
}

void DelayBank8::endMoves() noexcept
{
    for (const auto& line : lines_)
        line->endCrossfade();
}

void DelayBank8::clearSignals() noexcept
{
    for (const auto& line : lines_)
        line->clearHistory();
}

} // namespace DSPR
