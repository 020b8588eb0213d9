#include "patch/dsp/BiquadBank8.h"

namespace DSPR {

BiquadBank8::BiquadBank8() : SubpatcherFrame(FrameShape::ports(lines, lines)) {}

void BiquadBank8::setInitialValues() { sections_ = {}; }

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
    // The eight lines in step: the same results as one line after another,
    // with the independent recursions sharing the vector lanes.
    BiquadSection::runInStep(sections_.data(), lines, io.inputs(), io.outputs(), n);
}

void BiquadBank8::clearSignals() noexcept
{
    for (BiquadSection& s : sections_)
        s.setHistory(0, 0, 0, 0);
}

} // namespace DSPR
