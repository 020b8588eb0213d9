#include "patch/dsp/MidSideMatrix.h"

namespace DSPR {

MidSideMatrix::MidSideMatrix() : SubpatcherFrame(FrameShape::ports(2, 2)) {}

void MidSideMatrix::processBlock(const BlockIO& io, Index n)
{
    // The first output over the whole block, then the second: where the first
    // output is an input, the difference reads what the first output wrote.
    // Every sample depends on that sample alone, so one pass that writes each
    // sample's sum before it reads the difference's inputs gives those values.
    const SampleValue* in1 = io.in(0);
    const SampleValue* in2 = io.in(1);
    SampleValue* out1 = io.out(0);
    SampleValue* out2 = io.out(1);
    for (Index i = 0; i < n; ++i) {
        const double sum = in1[i] + in2[i];
        out1[i] = sum * scale;
        const double difference = in1[i] - in2[i];
        out2[i] = difference * scale;
    }
}

const SampleValue* selected(double choice, const SampleValue* a, const SampleValue* b, const SampleValue* silence) noexcept
{
    if (selectsFirst(choice))
        return a;
    if (selectsSecond(choice))
        return b;
    return silence;
}

void selectSignal(double choice, const SampleValue* a, const SampleValue* b, SampleValue* out, Index n) noexcept
{
    const SampleValue* from = nullptr;
    if (selectsFirst(choice))
        from = a;
    else if (selectsSecond(choice))
        from = b;
    if (from == nullptr) {
        for (Index i = 0; i < n; ++i)
            out[i] = 0;
    } else if (from != out) {
        for (Index i = 0; i < n; ++i)
            out[i] = from[i];
    }
}

void decodeAndSelect(MidSideMatrix& decoder, double choice1, double choice2, const SampleValue* a, const SampleValue* b, SampleValue* out1,
    SampleValue* out2, SampleValue* spare1, SampleValue* spare2, Index n)
{
    SampleValue* left = selectsSecond(choice1) ? out1 : spare1;
    SampleValue* right = selectsSecond(choice2) ? out2 : spare2;
    if (selectsSecond(choice1) || selectsSecond(choice2)) {
        const SampleValue* inputs[] = {a, b};
        SampleValue* outputs[] = {left, right};
        decoder.process(inputs, 2, outputs, 2, n);
    }
    selectSignal(choice1, a, left, out1, n);
    selectSignal(choice2, b, right, out2, n);
}

} // namespace DSPR
