#include "patch/dsp/BiquadBank8.h"

namespace DSPR {

// The block buffers: each line's shares of its move.
BiquadBank8::BiquadBank8() : SubpatcherFrame(FrameShape::ports(lines, lines).withBlockBuffers(lines)) {}

void BiquadBank8::setInitialValues()
{
    sections_ = {};
    given_ = {};
    for (CoefficientMove& move : moves_)
        move.finish();
}

void BiquadBank8::setCoefficients(Index line, const double* items, Index count) noexcept
{
    BiquadSection& section = sections_[line];
    CoefficientMove& move = moves_[line];
    const BiquadCoefficients before = section.coefficients();
    section.setCoefficients(items, count);
    const BiquadCoefficients& after = section.coefficients();
    if (after.b0 == before.b0 && after.b1 == before.b1 && after.b2 == before.b2 && after.a1 == before.a1 && after.a2 == before.a2)
        return;
    if (!given_[line]) {
        given_[line] = true;
        move.finish();
        return;
    }
    move.restart(before);
}

void BiquadBank8::setLineCoefficients(Index line, const list& coefficients) noexcept
{
    if (line < lines)
        setCoefficients(line, coefficients.begin(), coefficients.length());
}

void BiquadBank8::routeLineCoefficients(const list& numberedCoefficients) noexcept
{
    if (numberedCoefficients.length() < 2)
        return;
    const double selector = numberedCoefficients[0];
    for (Index line = lines; line >= 1; --line) {
        if (selector == static_cast<double>(line)) {
            setCoefficients(line - 1, numberedCoefficients.begin() + 1, numberedCoefficients.length() - 1);
            return;
        }
    }
}

void BiquadBank8::setSharedCoefficients(const list& coefficients) noexcept
{
    for (Index line = 0; line < lines; ++line)
        setCoefficients(line, coefficients.begin(), coefficients.length());
}

void BiquadBank8::prepareObjects(const PrepareInfo& info)
{
    for (BiquadSection& section : sections_)
        section.setUp(info.forced());
    const Index length = SmoothMove::lengthAt(sampleRate());
    for (CoefficientMove& move : moves_)
        if (move.length() != length)
            move.prepare(length);
}

void BiquadBank8::endMoves() noexcept
{
    for (CoefficientMove& move : moves_)
        move.finish();
}

void BiquadBank8::processBlock(const BlockIO& io, Index n)
{
    bool moving = false;
    for (const CoefficientMove& move : moves_)
        moving = moving || move.moving();
    // The eight lines in step: the same results as one line after another,
    // with the independent recursions sharing the vector lanes. While a line
    // moves, every line runs on its move's set at each sample (a line that
    // does not move stays on its own set: its share is 1).
    if (!moving) {
        BiquadSection::runInStep(sections_.data(), lines, io.inputs(), io.outputs(), n);
        return;
    }
    // Lines whose moves started together share one line's shares: each
    // takes them, and the move's state after them, from the first such line.
    Index leader[lines];
    for (Index line = 0; line < lines; ++line) {
        leader[line] = 0;
        while (leader[line] < line && !moves_[line].inStepWith(moves_[leader[line]]))
            ++leader[line];
    }
    SampleValue* shares[lines];
    for (Index line = 0; line < lines; ++line) {
        if (leader[line] < line) {
            shares[line] = shares[leader[line]];
            moves_[line].SmoothMove::operator=(moves_[leader[line]]);
            continue;
        }
        shares[line] = blockBuffer(line);
        moves_[line].advance(shares[line], n);
    }
    BiquadSection::runInStep(sections_.data(), lines, io.inputs(), io.outputs(), n, moves_.data(), shares);
}

void BiquadBank8::clearSignals() noexcept
{
    for (BiquadSection& s : sections_)
        s.setHistory(0, 0, 0, 0);
}

} // namespace DSPR
