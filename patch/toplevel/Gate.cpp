/*
 * Copies or silences each channel of a block by two control values, which the load-time message's
 * callback sets together and processBlock reads.
 */
#include "patch/toplevel/Gate.h"

#include <cstring>

namespace DSPR {

Gate::Gate(const char* loadMessPath) : SubpatcherFrame(FrameShape::ports(2, 2)), loadMess_(*this, loadMessPath, startClock, {1})
{
    loadMess_.out.connect([this](const list& values) {
        // An empty list counts as 0, which silences both channels.
        const number v = values.empty() ? 0 : values[0];
        control2_ = v;
        control1_ = v;
    });
}

void Gate::setInitialValues()
{
    control1_ = 0;
    control2_ = 0;
}

void Gate::processBlock(const BlockIO& io, Index n)
{
    const double controls[2] = {control1_, control2_};
    for (Index k = 0; k < 2; ++k) {
        SampleValue* out = io.out(k);
        if (controls[k] == 1.0) {
            const SampleValue* in = io.in(k);
            // When both pointers are the same buffer, the samples are already in place.
            if (in != out)
                std::memmove(out, in, static_cast<std::size_t>(n) * sizeof(SampleValue));
        } else {
            std::memset(out, 0, static_cast<std::size_t>(n) * sizeof(SampleValue));
        }
    }
}

} // namespace DSPR
