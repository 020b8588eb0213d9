#include "patch/dsp/BiquadBank8.h"

namespace DSPR {

BiquadBank8::BiquadBank8() : SubpatcherFrame(FrameShape::ports(lines, lines)) {}

void BiquadBank8::setInitialValues()
{
    sections_ = {};
}

void BiquadBank8::setLineCoefficients(Index line, const list& coefficients) noexcept
{
    if (line < lines)
        sections_[line].setCoefficients(coefficients);
}

void BiquadBank8::routeLineCoefficients(const list& numberedCoefficients) noexcept
{
    if (numberedCoefficients.length() < 2)
        return;
    const double selector = numberedCoefficients[0];
    for (Index line = lines; line >= 1; --line) {
        if (selector == static_cast<double>(line)) {
            sections_[line - 1].setCoefficients(numberedCoefficients.begin() + 1, numberedCoefficients.length() - 1);
            return;
        }
    }
}

void BiquadBank8::setSharedCoefficients(const list& coefficients) noexcept
{
    for (BiquadSection& section : sections_)
        section.setCoefficients(coefficients);
}

void BiquadBank8::prepareObjects(const PrepareInfo& info)
{
    for (BiquadSection& section : sections_)
        section.setUp(info.forced());
}

void BiquadBank8::processBlock(const BlockIO& io, Index n)
{
    for (Index k = 0; k < lines; ++k)
        sections_[k].run(io.in(k), io.out(k), n);
}

} // namespace DSPR
