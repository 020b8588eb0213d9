/*
 * Runs each block as a chain of four children that pass signals on through three banks of block
 * buffers. Each child reads the bank its predecessor filled, so the runChild() calls must follow
 * the signal order, which differs from the creation order. Settings reach the same children by
 * comparing a receiver path with their paths.
 */
#include "patch/early/EarlyTapStage.h"

#include <cstring>

namespace DSPR {

namespace {
// Block buffers: the taps T, the filtered taps F and the scaled taps G.
constexpr Index tapBank = 0;
constexpr Index filteredBank = EarlyTapStage::taps;
// With eight taps the banks start at 0, 8 and 16. The last index used is 16 + 7 = 23, which the
// constructor's 3 * taps buffers just cover.
constexpr Index scaledBank = 2 * EarlyTapStage::taps;
} // namespace

EarlyTapStage::EarlyTapStage() : SubpatcherFrame(FrameShape::ports(2, outputs).withBlockBuffers(3 * taps)) {}

void EarlyTapStage::createChildren()
{
    filters_ = makeChild<EarlyTapFilters>("filters");
    gains_ = makeChild<EarlyTapGains>("gains");
    matrix_ = makeChild<EarlyMixMatrix>("matrice");
    delays_ = makeChild<EarlyTapDelays>("delay");
}

SettingsIntake* EarlyTapStage::settingsIntake(const char* receiverPath) const noexcept
{
    // One pointer stands for all four, since createChildren() sets them together; before that, the
    // generator() calls below would go through null.
    if (receiverPath == nullptr || filters_ == nullptr)
        return nullptr;
    auto is = [receiverPath](const char* path) { return std::strcmp(receiverPath, path) == 0; };
    if (is("early/filters") || is(filters_->generator().path()))
        return filters_;
    if (is("early/gains") || is(gains_->generator().path()))
        return gains_;
    if (is("early/matrice") || is(EarlyMixMatrix::mapperPath))
        return matrix_;
    if (is("early/delay") || is(delays_->generator().path()))
        return delays_;
    return nullptr;
}

void EarlyTapStage::processBlock(const BlockIO& io, Index n)
{
    auto bank = [this](Index first) { return [this, first](Index k) { return blockBuffer(first + k); }; };
    const auto t = bank(tapBank);
    const auto f = bank(filteredBank);
    const auto g = bank(scaledBank);

    runChild(*delays_, {io.in(0), io.in(1)}, {t(0), t(1), t(2), t(3), t(4), t(5), t(6), t(7)}, n);
    runChild(*filters_, {t(0), t(1), t(2), t(3), t(4), t(5), t(6), t(7)}, {f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7)}, n);
    runChild(*gains_, {f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7)}, {g(0), g(1), g(2), g(3), g(4), g(5), g(6), g(7)}, n);
    runChild(*matrix_, {g(0), g(1), g(2), g(3), g(4), g(5), g(6), g(7)}, {io.out(0), io.out(1)}, n);
    // T still holds the unfiltered taps here, because the filters wrote to F.
    for (Index k = 0; k < taps; ++k) {
        const SampleValue* tap = t(k);
        SampleValue* out = io.out(2 + k);
        for (Index i = 0; i < n; ++i)
            out[i] = tap[i];
    }
}

} // namespace DSPR
