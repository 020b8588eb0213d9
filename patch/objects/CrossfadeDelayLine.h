#pragma once

// CrossfadeDelayLine: the patch's `delaytilde` object. One channel delayed by
// a fractional number of samples, read from a ring buffer with linear
// interpolation; when the delay changes the line crossfades linearly from the
// old read position to the new one, so a change never jumps.
//
// Each instance has a maximum-delay factor F (seconds) and a crossfade time X
// (ms): at sample rate sr the line serves delays up to M = max(2, floor(F sr))
// samples, and a change takes trunc(X sr 0.001) samples (at least 1).
//
// The ring holds M + 1 samples: the M a read can reach and the one being
// written, each rounded to single precision (the reads interpolate in double).
// Read positions are computed on a cycle of positions the next power of two
// long (the write index and wrap mask), and a position's fraction is rounded
// exactly as on a power-of-two ring of that length; the ring index follows the
// write index in the shorter ring.
//
// The buffer is a data ref of the holder, named per instance
// ("delaytilde_01_del_bufferobj"), of kind "buffer~", one channel of floats;
// its index within the holder is the order in which the holder's lines were
// constructed. Life cycle, driven by the holder and the top level:
//   requestStorage()   object initialisation: asks for the buffer at the
//                      holder's rate (44100 before the first preparation)
//   allocateStorage()  allocation pass: allocates, clears, announces it
//   prepare(info)      from the holder's prepareObjects: set-up when the line
//                      was never set up or the preparation is forced
//   process(...)       every block; the target is a value for the whole block
//                      or a signal with one delay per sample
//   rebindView()       the holder's data-view update for the line's index
//
// A set-up sizes the buffer for the rate (growing it when needed, and giving
// it its channel if the allocation pass never ran), announces it, clears it,
// makes the delay unset (the next target is taken without a crossfade) and
// ends a running crossfade. A target that is not a finite number counts as
// the shortest delay. Processing allocates nothing.
//
// The start. The rounding of a fractional read depends on where the write
// index stands in its cycle: markStart notes the place (the top level does
// once its start-up is complete), returnToStart takes a silenced line back
// there (a host's reset), so that what follows rounds as it did from there.
//
// A line built with the crossfade time `immediate` never crossfades: a new
// delay is read from the sample at which it arrives.

#include "patch/frame/ObjectHost.h"

#include <cstdint>

namespace DSPR {

class CrossfadeDelayLine : public DataRefOwner {
public:
    // The crossfade time of a line that switches delays at once.
    static constexpr double immediate = -1;

    CrossfadeDelayLine(ObjectHost& host, const char* dataRefName, double maxDelaySeconds, double crossfadeMs);
    CrossfadeDelayLine(const CrossfadeDelayLine&) = delete;
    CrossfadeDelayLine& operator=(const CrossfadeDelayLine&) = delete;
    ~CrossfadeDelayLine();

    // Sizes at a sample rate: the longest delay, the ring's frames and the
    // length of the cycle of write positions.
    static std::uint64_t maxDelayFor(double maxDelaySeconds, SampleRate sampleRate) noexcept;
    static std::uint64_t bufferFramesFor(double maxDelaySeconds, SampleRate sampleRate) noexcept;
    static std::uint64_t positionCycleFor(double maxDelaySeconds, SampleRate sampleRate) noexcept;
    static std::int64_t crossfadeLengthFor(double crossfadeMs, SampleRate sampleRate) noexcept;

    // DataRefOwner
    DataRef& dataRef() override { return dataRef_; }
    void requestStorage() override;
    void allocateStorage() override;
    void rebindView() override;
    // See The start: the place in the cycle since the last set-up, and back
    // to it (nothing without a mark). The ring must be silent for the way
    // back (clearHistory): its samples then go anywhere.
    void markStart() noexcept override;
    void returnToStart() noexcept override;

    void prepare(const PrepareInfo& info);
    void setUp();
    // Silences the ring; the delay and a running crossfade go on as they
    // were. Allocates nothing.
    void clearHistory() noexcept { dataRef_.clear(); }
    // Ends a running crossfade at its new delay, and makes the delay unset:
    // the next target is taken without a crossfade (a change that nothing
    // heard would smooth).
    void endCrossfade() noexcept
    {
        crossfadeRemaining_ = 0;
        currentDelay_ = -1;
    }

    // `in` and `out` may be the same block.
    void process(const SampleValue* in, double target, SampleValue* out, Index n) noexcept;
    void process(const SampleValue* in, const SampleValue* targets, SampleValue* out, Index n) noexcept;

    DataRefIndex index() const noexcept { return index_; }
    double currentDelay() const noexcept { return currentDelay_; }
    double previousDelay() const noexcept { return previousDelay_; }
    double crossfadeRemaining() const noexcept { return crossfadeRemaining_; }
    std::int64_t crossfadeLength() const noexcept { return crossfadeLength_; }
    std::uint64_t maxDelay() const noexcept { return maxDelay_; }
    std::int64_t wrapMask() const noexcept { return wrapMask_; }
    std::int64_t writeIndex() const noexcept { return writeIndex_; }
    // Where the next input sample is stored in the ring.
    std::int64_t ringIndex() const noexcept { return ringIndex_; }
    bool isSetUp() const noexcept { return setUp_; }
    // The frames the line's view sees (0 without memory).
    Index bufferFrames() const noexcept { return view_ ? view_->getSize() : 0; }

private:
    template <typename Target>
    void run(const SampleValue* in, Target target, SampleValue* out, Index n) noexcept;

    ObjectHost& host_;
    double maxDelaySeconds_;
    double crossfadeMs_;
    DataRef dataRef_;
    Float32BufferRef view_;
    DataRefIndex index_ = -1;

    double currentDelay_ = -1;
    double previousDelay_ = 0;
    double crossfadeRemaining_ = 0;
    std::int64_t crossfadeLength_ = 0;
    std::uint64_t maxDelay_ = 0;
    std::int64_t wrapMask_ = 0;
    std::int64_t writeIndex_ = 0;
    std::int64_t lastWriteIndex_ = 0;
    std::int64_t ringIndex_ = 0;
    bool setUp_ = false;
    // The indices markStart noted (since the last set-up, when `marked_`).
    bool marked_ = false;
    std::int64_t startWriteIndex_ = 0;
    std::int64_t startLastWriteIndex_ = 0;
    std::int64_t startRingIndex_ = 0;
};

} // namespace DSPR
