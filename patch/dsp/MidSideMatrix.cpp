#include "patch/dsp/MidSideMatrix.h"

namespace DSPR {

MidSideMatrix::MidSideMatrix() : SubpatcherFrame(FrameShape::ports(2, 2).withBlockBuffers(1)) {}

void MidSideMatrix::processBlock(const BlockIO& io, Index n)
{
    // Four passes through the one work buffer: the outputs may not be inputs,
    // and each pass runs over the whole block before the next.
    const SampleValue* in1 = io.in(0);
    const SampleValue* in2 = io.in(1);
    SampleValue* out1 = io.out(0);
    SampleValue* out2 = io.out(1);
    if (out1 != in1 && out1 != in2 && out2 != in1 && out2 != in2) {
        // Separate blocks: one pass gives the same values.
        for (Index i = 0; i < n; ++i) {
            const double sum = in1[i] + in2[i];
            const double difference = in1[i] - in2[i];
            out1[i] = sum * scale;
            out2[i] = difference * scale;
        }
        return;
    }
    SampleValue* work = blockBuffer(0);
    for (Index i = 0; i < n; ++i)
        work[i] = in1[i] + in2[i];
    for (Index i = 0; i < n; ++i)
        out1[i] = work[i] * scale;
    for (Index i = 0; i < n; ++i)
        work[i] = in1[i] - in2[i];
    for (Index i = 0; i < n; ++i)
        out2[i] = work[i] * scale;
}

void selectSignal(double choice, const SampleValue* a, const SampleValue* b, SampleValue* out, Index n) noexcept
{
    const SampleValue* from = nullptr;
    if (choice >= 1 && choice < 2)
        from = a;
    else if (choice >= 2 && choice < 3)
        from = b;
    if (from == nullptr) {
        for (Index i = 0; i < n; ++i)
            out[i] = 0;
    } else if (from != out) {
        for (Index i = 0; i < n; ++i)
            out[i] = from[i];
    }
}

} // namespace DSPR
