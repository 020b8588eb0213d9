#pragma once

// BinauralJoint: the patch's "DUMMY" subpatcher, which joins the patch to the
// binaural renderer (Orvik::Processor). Six signal inputs (the sources) and
// six outputs (three ear pairs), and two number boxes:
//   "DUMMY/number_obj-27"  the SPHERE choice
//   "DUMMY/number_obj-13"  the CONTOUR choice
// (format 6 after construction; the top level sets both formats to 0).
//
// Layout. At the start of every block the joint computes the layout key
// F = trunc(3 x SPHERE + CONTOUR) and, when F + 4 is not 0 and differs from
// the renderer's layout number, applies layout F under the number F + 4 and
// logs "Loaded preset #<F + 4>" (speakerLayout gives the table). F = -4
// changes nothing. A layout change keeps the renderer's running state.
//
// Preparation (every call, whatever the force flag) loads the impulse-response
// set of the rate (whole hertz) from the resource table ("hrtf_<rate>_bino";
// 44100, 48000, 88200, 96000 and 192000 Hz) and prepares the renderer for the
// internal block. Reports: "Failed to load .bino data" (error, "Orvik") for an
// unsupported rate or a missing or empty resource, "Loaded .bino data" after a
// read, "Failed to initialise tools" (error, "Orvik") when no usable set
// results. A set is only ever used at its own rate: a failed load leaves the
// renderer without a set, bypassed, and the joint silent.
//
// Blocks. The renderer works on internal blocks of B samples in hops of B/2
// (internalBlockSize: from the prepared maximum, made even, at least the
// rate's minimum and at most maxInternalBlock; then fitted to the transform
// the block and the rate's response length need). The joint feeds it through a FIFO of
// one hop, so any sequence of host blocks of 1 up to the prepared maximum
// samples gives the same continuous output, delayed against the sources by
// latencySamples() = B samples (B/2 in the FIFO, B/2 in the renderer). While
// the renderer is bypassed (no layout, no usable set) its hops are silence.
//
// Threads: construction and preparation on the preparing thread; blocks and
// messages on the audio thread, without locks. After preparation a block
// allocates nothing and looks nothing up; a layout change queues one log row
// (when the maker's log is on: the log's writer thread writes the joint's
// rows, and the joint keeps the writer running) and reuses reserved memory.
// The binaural library's failure reports go to the log the same way.

#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/NumberBox.h"
#include "processor.h"

#include <Zorv/LogQueue.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace DSPR {

// One virtual speaker layout: per source, its direction as stored (degrees)
// and its output pair.
struct SpeakerLayout {
    Index numSources = 0;
    float azimuths[Orvik::Processor::kMaxSources] = {};
    float elevations[Orvik::Processor::kMaxSources] = {};
    std::uint64_t pairs[Orvik::Processor::kMaxSources] = {};
};

// The layout of a key: 0 to 8 the six-source layouts (SPHERE picks the front
// pair, CONTOUR the side and rear pairs), -1 the twelve-source layout, any
// other key the two-source layout. (-4, which changes nothing, is the
// caller's to skip.)
SpeakerLayout speakerLayout(std::int32_t key) noexcept;

class BinauralJoint : public SubpatcherFrame {
public:
    // Looks up an embedded resource by name: its bytes and size, or null.
    using ResourceLookup = const char* (*)(const char* name, int& size);

    static constexpr Index numSources = 6;
    // Bounds of the internal block.
    static constexpr Index maxInternalBlock = 4096;

    // The plug-in's resource table unless a test hands in its own.
    explicit BinauralJoint(ResourceLookup lookup = nullptr);

    // The internal block for a rate (whole hertz) and a host's maximum block.
    // First the maximum made even, at least the rate's minimum, at most
    // maxInternalBlock: b. The transform then needs N, the power of two at or
    // above b + L (L the rate's response length). When a transform of N / 2
    // still holds an even block of at least b / 2, that block is taken (less
    // work per sample and less latency); otherwise b. The latency never
    // grows beyond b.
    static Index internalBlockSize(std::int32_t rate, Index maxBlockSize) noexcept;
    // The length of the embedded responses at a rate (0 without a set).
    static Index responseLength(std::int32_t rate) noexcept;
    // The smallest internal block at a rate: small host blocks at high rates
    // would otherwise run the transforms too often.
    static Index minimumInternalBlock(std::int32_t rate) noexcept;

    // The delay from the inputs to the outputs, in samples (0 before the first
    // preparation): constant for any sequence of host block sizes.
    Index latencySamples() const noexcept { return 2 * hop_; }

    NumberBox& sphereBox() noexcept { return sphere_; }
    NumberBox& contourBox() noexcept { return contour_; }
    const Orvik::Processor& renderer() const noexcept { return renderer_; }

    // A "valin" for one of the two position boxes whose value is not a
    // number within the range of a layout key (|v| < 2^31) is dropped; every
    // other message takes the frame's path.
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, number value) override;

protected:
    void prepareObjects(const PrepareInfo& info) override;
    void processBlock(const BlockIO& io, Index n) override;

private:
    void loadResponseSet(std::int32_t rate);
    void applyLayoutChoice();

    NumberBox contour_{*this, "DUMMY/number_obj-13", 6};
    NumberBox sphere_{*this, "DUMMY/number_obj-27", 6};
    Orvik::Processor renderer_;
    ResourceLookup lookup_;

    // The FIFO: one hop of input per source and one hop of rendered output
    // per channel; `fill_` samples of the current hop are in.
    std::vector<double> fifo_;
    double* fifoIn_[numSources] = {};
    double* fifoOut_[numSources] = {};
    Index hop_ = 0;
    Index fill_ = 0;

    // Keeps the log's writer running while the log is on.
    std::unique_ptr<Zorv::LogWriterUse> logWriter_;
};

// The generated class name of the joint.
using DSPRSubpatcher_DUMMY = BinauralJoint;

} // namespace DSPR
