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
// Preparation (every call, whatever the force flag) prepares the renderer for
// blocks of the prepared maximum with the impulse-response set of the rate
// (whole hertz) from the resources the joint was built with
// ("hrtf_<rate>_bino"; 44100, 48000, 88200, 96000 and 192000 Hz). Of a set
// only the index (angles and direction table) and the responses of the
// directions that the joint's layouts use are read, once per process, rate
// and resource lookup, and shared, read-only, by every joint that uses it (it
// is freed with the last of them); with it go the spectra of those
// directions, one per transform length, made at the first preparation that
// needs them. A joint keeps each rate's set once loaded, so a preparation at a rate
// already loaded reads and transforms nothing, and a layout change on the
// audio thread only picks spectra made before. Reports: "Failed to load .bino
// data" (error, "Orvik") for an unsupported rate, no lookup or a missing or
// empty resource, "Loaded .bino data" after a read, "Failed to initialise
// tools" (error, "Orvik") when no usable set results. A set is only ever used at its own rate: a failed load leaves the
// renderer without a set, bypassed, and the joint silent.
//
// Blocks. The joint runs on blocks of exactly the prepared maximum (the
// patch's fixed block): each is one hop of the renderer, whose frames span two
// (preferredBlockSize gives the block per rate: about 4.85 ms, so that two
// hops and the rate's responses fit one transform of a power of two).
// The output is delayed against the sources by latencySamples() = one block.
// A block of any other length is silence (the patch never hands one over).
//
// The direct sound. The front pair (sources 0 and 1, whose directions SPHERE
// chooses) carries the direct sound, and the responses of different
// directions may peak at different samples. The joint finds, when it loads a
// set, the sample at which each direction's direct sound arrives (its largest
// magnitude, either ear: where the dry signal lines up with it) and delays the
// front pair of each layout by whole samples so that it arrives at
// directArrival(), the latest of the SPHERE layouts: the delay of the direct
// sound never depends on SPHERE (and is one block plus directArrival()
// samples). A change of the delay crossfades over one block. Sets whose
// directions all peak together need no delay.
//
// Threads: construction and preparation on the preparing thread (joints may
// prepare on several threads at once: the process's shared sets have one lock,
// taken only by preparations); blocks and messages on the audio thread,
// without locks. After preparation a block
// allocates nothing and looks nothing up; a layout change queues one log row
// (when the maker's log is on: the log's writer thread writes the joint's
// rows, and the joint keeps the writer running) and reuses reserved memory.
// The binaural library's failure reports go to the log the same way.

#include "patch/binaural/ResourceLookup.h"
#include "patch/dsp/WholeSampleDelay.h"
#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/NumberBox.h"
#include "processor.h"

#include <Zorv/LogQueue.h>

#include <array>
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
    // Looks up an embedded resource by name (ResourceLookup.h).
    using ResourceLookup = DSPR::ResourceLookup;

    // A set read at one rate, with what was made from it, shared by the
    // process's joints (defined with the joint).
    struct LoadedSet;

    static constexpr Index numSources = 6;
    // The longest block the joint renders.
    static constexpr Index maxBlock = 8192;

    // Reads its sets through `lookup` (the plug-in hands in its resource
    // table); null finds none, so the joint stays silent.
    explicit BinauralJoint(ResourceLookup lookup);

    // The block the patch runs on at a rate (whole hertz): the same time,
    // about 4.85 ms, at every rate, the longest for which two hops of a block
    // B and the rate's responses of L samples fit one transform of a power of
    // two (2 B + L <= nfft) at 48, 96 and 192 kHz: 214, 233, 428, 466 and 932
    // samples at the five supported rates (transforms of 1024, 1024, 2048,
    // 2048 and 4096), the same time at other rates.
    static Index preferredBlockSize(std::int32_t rate) noexcept;
    // The length of the embedded responses at a rate (0 without a set).
    static Index responseLength(std::int32_t rate) noexcept;
    // Where the direct sound of measured direction d arrives in its responses:
    // the sample of the largest magnitude of either ear, the first of equals
    // (0 for a direction whose responses the set does not hold).
    static Index arrivalOf(const vozedi::hrirtools& set, std::int32_t direction) noexcept;

    // The delay from the inputs to the outputs, in samples: one block (0
    // before the first preparation).
    Index latencySamples() const noexcept { return hop_; }
    // The direct sound's arrival in the rendered output, after that delay,
    // the same for every SPHERE choice (0 without a set).
    Index directArrival() const noexcept { return arrival_; }
    // The delay that currently aligns the front pair.
    Index frontAlignment() const noexcept { return alignment_.delay(); }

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
    void clearSignals() noexcept override;

private:
    // The set of the rate: the one this joint loaded before, or the one
    // another joint of the process shares, or else read now and kept when it
    // reads (`set` then returns it); null when there is none to read
    // (reported), or a set that did not read (not kept).
    std::shared_ptr<LoadedSet> loadedSetFor(std::int32_t rate, std::shared_ptr<const vozedi::hrirtools>& set);
    void applyLayoutChoice();
    // The arrival of the current layout's front pair (sources 0 and 1), or
    // -1 when neither is rendered.
    std::int64_t frontArrival() const noexcept;
    // The delay that brings a front pair arriving at `arrival` to
    // directArrival() (0 for a pair that arrives later or is not rendered).
    Index frontAlignmentFor(std::int64_t arrival) const noexcept;

    NumberBox contour_{*this, "DUMMY/number_obj-13", 6};
    NumberBox sphere_{*this, "DUMMY/number_obj-27", 6};
    Orvik::Processor renderer_;
    ResourceLookup lookup_;
    std::array<std::shared_ptr<LoadedSet>, 5> loaded_;
    const LoadedSet* current_ = nullptr;

    // The front pair's alignment and its output.
    WholeSampleDelay alignment_;
    std::vector<double> aligned_;
    Index hop_ = 0;
    Index arrival_ = 0;

    // Keeps the log's writer running while the log is on.
    std::unique_ptr<Zorv::LogWriterUse> logWriter_;
};

// The generated class name of the joint.
using DSPRSubpatcher_DUMMY = BinauralJoint;

} // namespace DSPR
