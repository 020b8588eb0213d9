/*
 * Keeps eight per-tap values and applies them as delays, low-pass cutoffs or gains. A settings
 * list goes to the block's generator child, whose result list returns through receive into
 * values_, and processBlock reads it from there. The delay and filter blocks pass values_ straight
 * on, while the gain block turns each change into a hold or a move in valuesChanged.
 * createChildren must have run first, since both the intake and processBlock use generator_.
 */
#include "patch/early/EarlyTapBlocks.h"

namespace DSPR {

// Shared part ----------------------------------------------------------------------------

TapSpreadBlock::TapSpreadBlock(const FrameShape& shape, const char* generatorName, const TapSpreadGeneratorConfig& generator,
    double initialValue)
    : SubpatcherFrame(shape), generatorName_(generatorName), generatorConfig_(generator), initialValue_(initialValue)
{
    // Gives tapValue the initial value even before setInitialValues has run. The generator config
    // is kept by reference, so it must outlive the block.
    values_.fill(initialValue);
}

void TapSpreadBlock::setInitialValues() { values_.fill(initialValue_); }

void TapSpreadBlock::createChildren()
{
    generator_ = makeChild<TapSpreadGenerator>(generatorName_, generatorConfig_);
    generator_->values.connect([this](const list& values) {
        handOverTime(*generator_, *this);
        receive(values);
    });
}

// With a list of three items, values_[2], [1] and [0] are written in that order and taps 3 to 7
// keep their values. A list that changes nothing does not reach valuesChanged.
void TapSpreadBlock::receive(const list& values) noexcept
{
    const std::array<double, taps> before = values_;
    const Index n = values.length() < taps ? values.length() : taps;
    for (Index k = n; k > 0; --k)
        values_[k - 1] = values[k - 1];
    if (values_ != before)
        valuesChanged();
}

void TapSpreadBlock::applySettingsList(const SubpatcherFrame& sender, const list& spread) { generator_->applySettingsList(sender, spread); }

// Delays ---------------------------------------------------------------------------------

namespace {
// Entry k names the data ref of lines_[k], so the order here ties each name to its tap.
const char* const delayDataRefs[TapSpreadBlock::taps] = {
    "delaytilde_01_del_bufferobj",
    "delaytilde_02_del_bufferobj",
    "delaytilde_03_del_bufferobj",
    "delaytilde_04_del_bufferobj",
    "delaytilde_05_del_bufferobj",
    "delaytilde_06_del_bufferobj",
    "delaytilde_07_del_bufferobj",
    "delaytilde_08_del_bufferobj",
};
} // namespace

EarlyTapDelays::EarlyTapDelays() : TapSpreadBlock(FrameShape::ports(2, taps), "p_obj-27", TapSpreadGenerators::delays, 0)
{
    for (Index k = 0; k < taps; ++k)
        lines_[k] = std::make_unique<CrossfadeDelayLine>(*this, delayDataRefs[k], maxDelaySeconds, crossfadeMs);
}

void EarlyTapDelays::prepareObjects(const PrepareInfo& info)
{
    for (auto& line : lines_)
        line->prepare(info);
}

void EarlyTapDelays::processBlock(const BlockIO& io, Index n)
{
    for (Index k = 0; k < taps; ++k)
        lines_[k]->process(io.in(k % 2), values_[k], io.out(k), n);
    // Values the generator emits while it runs come too late for this block and are used by the
    // next.
    runChild(*generator_, n);
}

// Filters --------------------------------------------------------------------------------

EarlyTapFilters::EarlyTapFilters() : TapSpreadBlock(FrameShape::ports(taps, taps), "p_obj-19", TapSpreadGenerators::cutoffs, 10000) {}

void EarlyTapFilters::setInitialValues()
{
    TapSpreadBlock::setInitialValues();
    filters_ = {};
}

void EarlyTapFilters::prepareObjects(const PrepareInfo& info)
{
    for (OnePoleLowpass& filter : filters_)
        filter.setUp(info.forced());
}

// Cutoffs go in as Hz together with the current rate on each block, so values_ needs no conversion
// when the rate changes.
void EarlyTapFilters::processBlock(const BlockIO& io, Index n)
{
    // The eight lines in step: the same results as one line after another.
    OnePoleLowpass::runInStep(filters_.data(), taps, io.inputs(), values_.data(), io.outputs(), n, sampleRate());
    runChild(*generator_, n);
}

// Gains ----------------------------------------------------------------------------------

EarlyTapGains::EarlyTapGains()
    : TapSpreadBlock(FrameShape::ports(taps, taps).withBlockBuffers(1), "p_obj-19", TapSpreadGenerators::gains, 1)
{
}

// The shared reset must come first, because hold reads the values_ it has just filled. Clearing
// given_ lets the next changed list apply at once again.
void EarlyTapGains::setInitialValues()
{
    TapSpreadBlock::setInitialValues();
    given_ = false;
    gains_.hold(values_);
}

void EarlyTapGains::prepareObjects(const PrepareInfo&) { gains_.prepare(sampleRate()); }

// If the first list takes tap 0 from 1 to 0.5, that gain is held at 0.5 at once; a later 0.8 is
// moved to. A list that leaves all gains at 1 never gets here, so the one after it still counts as
// the first.
void EarlyTapGains::valuesChanged() noexcept
{
    if (given_) {
        gains_.moveTo(values_);
        return;
    }
    given_ = true;
    gains_.hold(values_);
}

void EarlyTapGains::processBlock(const BlockIO& io, Index n)
{
    // Advanced once per block, outside the loop, because all eight taps use the same shares; a
    // call per tap would push the move on eight times.
    const SampleValue* shares = gains_.advance(blockBuffer(0), n);
    for (Index k = 0; k < taps; ++k)
        gains_.apply(k, shares, io.in(k), io.out(k), n);
    runChild(*generator_, n);
}

void EarlyTapDelays::endMoves() noexcept
{
    for (const auto& line : lines_)
        line->endCrossfade();
}

void EarlyTapDelays::clearSignals() noexcept
{
    for (const auto& line : lines_)
        line->clearHistory();
}

void EarlyTapFilters::clearSignals() noexcept
{
    for (OnePoleLowpass& f : filters_)
        f.clearOutput();
}

} // namespace DSPR
