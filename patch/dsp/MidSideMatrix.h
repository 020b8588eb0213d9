#pragma once

// The mid/side building blocks of the equaliser stages and the dynamic
// equalisers.
//
// MidSideMatrix: a leaf subpatcher with two inputs and two outputs,
//   out1 = (in1 + in2) x scale,  out2 = (in1 - in2) x scale,
// the sum or difference rounded to a double before the multiplication. The
// scale is a rounded 1/sqrt(2), not the exact value: the same leaf encodes a
// left/right pair into mid and side ("ST") and decodes it again ("MS"), and
// the round trip scales each channel by 2 x scale^2, a little below 1. The
// leaf has no parameters, tags, messages or preset values. Its outputs may be
// its inputs.
//
// selectSignal: the three-way switch of a stage's block, driven by a choice
// read once per block: 1 <= c < 2 copies input A, 2 <= c < 3 copies input B,
// anything else (not-a-number included) writes silence.

#include "patch/frame/SubpatcherFrame.h"

namespace DSPR {

class MidSideMatrix : public SubpatcherFrame {
public:
    static constexpr double scale = 0.707;

    MidSideMatrix();

protected:
    void processBlock(const BlockIO& io, Index n) override;
};

// Writes n samples of `a`, of `b` or of silence into `out` by `choice`. The
// output may be one of the inputs.
void selectSignal(double choice, const SampleValue* a, const SampleValue* b, SampleValue* out, Index n) noexcept;

// The choices of selectSignal: the first input, the second, and the signal
// it would write (`a`, `b` or `silence`, a block of zeros) without copying it.
inline bool selectsFirst(double choice) noexcept { return choice >= 1 && choice < 2; }
inline bool selectsSecond(double choice) noexcept { return choice >= 2 && choice < 3; }
const SampleValue* selected(double choice, const SampleValue* a, const SampleValue* b, const SampleValue* silence) noexcept;

// The last step of a stage's block: `a` and `b` decoded by `decoder` where
// an output selects the decoded pair (the decoder writes straight into such
// an output, otherwise into `spare1`/`spare2`), then each output selected
// from its own signal and its decoded one. `a` and `b` may be the outputs.
void decodeAndSelect(MidSideMatrix& decoder, double choice1, double choice2, const SampleValue* a, const SampleValue* b, SampleValue* out1,
    SampleValue* out2, SampleValue* spare1, SampleValue* spare2, Index n);

} // namespace DSPR
