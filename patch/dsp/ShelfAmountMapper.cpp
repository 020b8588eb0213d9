/*
 * Turns a tilt and a level into dB levels held in a pak, whose lists go on to the mapper's own
 * designer when it has one. The two inputs share the first level: each stores its own term and
 * adds the other's last one, so the final levels don't depend on which arrives first.
 */
#include "patch/dsp/ShelfAmountMapper.h"

#include <algorithm>
#include <cmath>

namespace DSPR {

namespace ShelfAmountMappers {
const ShelfAmountMapperConfig earlyMatrix{0.12, 6, 12, 0.12, {-12, 0, -3, -6}, nullptr, nullptr, nullptr};
const ShelfAmountMapperConfig fdnInput{0.12, 0, 0, 0.09, {0, 0, 0, 0}, "FDN/p_obj-43/number_obj-8", "FDN/p_obj-43/number_obj-10",
    &SharedFilterDesigners::fdnInput};
} // namespace ShelfAmountMappers

ShelfAmountMapper::ShelfAmountMapper(const ShelfAmountMapperConfig& config)
    : SubpatcherFrame(FrameShape::none()), config_(config),
      pak_({config.initialLevels[0], config.initialLevels[1], config.initialLevels[2], config.initialLevels[3]})
{
    if (config.xBoxPath != nullptr) {
        xBox_ = std::make_unique<NumberBox>(*this, config.xBoxPath, 6);
        xBox_->out.connect([this](number x) { setX(x); });
    }
    if (config.uBoxPath != nullptr) {
        uBox_ = std::make_unique<NumberBox>(*this, config.uBoxPath, 6);
        uBox_->out.connect([this](number u) { setU(u); });
    }
    pak_.out.connect([this](const list& levels) {
        // Checked at each send, because the child is made only in createChildren, after this
        // connection.
        if (designer_ == nullptr)
            return;
        handOverTime(*this, *designer_);
        designer_->setLevels(levels);
    });
}

void ShelfAmountMapper::setInitialValues()
{
    y_ = 0;
    d_ = 0;
}

void ShelfAmountMapper::createChildren()
{
    if (config_.designer != nullptr)
        designer_ = makeChild<SharedFilterDesigner>("p_obj-29", *config_.designer);
}

void ShelfAmountMapper::processBlock(const BlockIO&, Index n)
{
    if (designer_ != nullptr)
        runChild(*designer_, n);
}

void ShelfAmountMapper::setU(number u)
{
    if (!std::isfinite(u))
        return;
    const double tilt = config_.slope * u;
    // The first level is set last, so the final list holds all the new values: for earlyMatrix, u
    // = 50 with y = 0 ends at [-14.85, -6, -3, 0].
    pak_.set(3, tilt - config_.highOffset);
    pak_.set(1, tilt * -1);
    d_ = uFactor * std::fabs(u);
    pak_.set(0, (y_ + d_) - config_.overallOffset);
}

double ShelfAmountMapper::levelFor(number x) const noexcept
{
    if (!(x >= rangeLow && x <= rangeHigh))
        return config_.outsideSlope * x;
    // b is 1 + x / 100: x = -50 gives 0.5, then k = 0.25 and about -12 dB.
    const double b = 1 - ((xScale * x) * -1);
    double k = std::pow(b, 2.0);
    if (!std::isfinite(k))
        k = 0;
    if (k <= 0)
        return silentLevel;
    return 20 * std::log10(std::max(k, floor));
}

void ShelfAmountMapper::setX(number x)
{
    // Leaving before y_ is stored matters, since setU would add a bad y_ to later levels too.
    if (!std::isfinite(x))
        return;
    y_ = levelFor(x);
    pak_.set(0, (y_ + d_) - config_.overallOffset);
}

} // namespace DSPR
