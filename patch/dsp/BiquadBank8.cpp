#include "patch/dsp/BiquadBank8.h"

namespace DSPR {

namespace {
// The block buffers: one sample's share of the move, then the five
// coefficient signals of a moving line.
constexpr Index shares = 0;
constexpr Index signals = 1;
constexpr Index workBuffers = signals + BiquadSection::coefficientCount;
} // namespace

BiquadBank8::BiquadBank8() : SubpatcherFrame(FrameShape::ports(lines, lines).withBlockBuffers(workBuffers)) {}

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
    if (!moving) {
        // The eight lines in step: the same results as one line after
        // another, with the independent recursions sharing the vector lanes.
        BiquadSection::runInStep(sections_.data(), lines, io.inputs(), io.outputs(), n);
        return;
    }
    // A line's output may be another line's input only where the bank is
    // wired line to line (out k on in k), so the lines run one by one.
    SampleValue* share = blockBuffer(shares);
    const CoefficientSignals c{blockBuffer(signals), blockBuffer(signals + 1), blockBuffer(signals + 2), blockBuffer(signals + 3),
        blockBuffer(signals + 4)};
    for (Index line = 0; line < lines; ++line) {
        BiquadSection& section = sections_[line];
        if (!moves_[line].moving()) {
            section.run(io.in(line), io.out(line), n);
            continue;
        }
        moves_[line].advance(share, n);
        const BiquadCoefficients& to = section.coefficients();
        for (Index i = 0; i < n; ++i) {
            const BiquadCoefficients k = moves_[line].at(to, share[i]);
            c.b0[i] = k.b0;
            c.b1[i] = k.b1;
            c.b2[i] = k.b2;
            c.a1[i] = k.a1;
            c.a2[i] = k.a2;
        }
        section.run(io.in(line), c, io.out(line), n);
    }
}

void BiquadBank8::clearSignals() noexcept
{
    for (BiquadSection& s : sections_)
        s.setHistory(0, 0, 0, 0);
}

} // namespace DSPR
