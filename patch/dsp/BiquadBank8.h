#pragma once

// BiquadBank8: eight lines, each filtered by its own held-coefficient
// BiquadSection: output k is input k through section k. The bank has no tags,
// clocks, data refs or preset values; missing signals fall back to the frame's
// zero and dummy buffers.
//
// Its coefficients arrive in one of two ways, by how the bank is wired:
// - one set per line, through the line router: a list [i, b0, b1, b2, a1, a2]
//   whose first item selects line i - 1 (i = 1..8, compared exactly, 8 first);
//   the rest of the list goes to that line's coefficient input. An empty list,
//   a one-item list or an unknown line passes nothing;
// - one set shared by all lines: item k of [b0, b1, b2, a1, a2] is written
//   into coefficient k of every section, item 4 first.
// Either way the coefficient intake of BiquadSection applies (leading items
// only, extra items ignored, the history untouched) and the new set is heard
// from the next block: a line's first set at once, a later one by a move from
// the coefficients as they stand to the new set in a SmoothMove (the patch
// sends new sets while signal runs; mixed coefficients of two stable
// sections stay stable).
//
// On a preparation that changes the rate or the block size, or is forced, and
// on the first, every section clears its history and keeps its coefficients.

#include "patch/dsp/BiquadSection.h"
#include "patch/dsp/SmoothMove.h"
#include "patch/frame/SubpatcherFrame.h"

#include <array>

namespace DSPR {

class BiquadBank8 : public SubpatcherFrame {
public:
    static constexpr Index lines = 8;

    BiquadBank8();

    // The coefficient input of one line (0..7); other lines are ignored.
    void setLineCoefficients(Index line, const list& coefficients) noexcept;
    // The line router: [line number 1..8, b0, b1, b2, a1, a2].
    void routeLineCoefficients(const list& numberedCoefficients) noexcept;
    // One set for all eight sections.
    void setSharedCoefficients(const list& coefficients) noexcept;

    const BiquadSection& section(Index line) const noexcept { return sections_[line]; }
    // Whether a line's coefficients are moving to its section's set.
    bool moving(Index line) const noexcept { return line < lines && moves_[line].moving(); }

protected:
    void setInitialValues() override;
    void prepareObjects(const PrepareInfo& info) override;
    void processBlock(const BlockIO& io, Index n) override;
    void endMoves() noexcept override;
    void clearSignals() noexcept override;

private:
    // A new set for one line: held by its section, moved to unless it is the
    // line's first.
    void setCoefficients(Index line, const double* items, Index count) noexcept;

    std::array<BiquadSection, lines> sections_;
    // Per line: whether it has had a set (its first applies at once).
    std::array<bool, lines> given_{};
    // Per line: the move to its section's set.
    std::array<CoefficientMove, lines> moves_;
};

} // namespace DSPR
