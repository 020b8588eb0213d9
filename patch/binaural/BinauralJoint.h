#pragma once

// BinauralJoint: the patch's "DUMMY" subpatcher, which joins the patch to the
// binaural renderer (Orvik::Processor). Six signal inputs (the sources) and
// six outputs (three ear pairs), and two number boxes:
//   "DUMMY/number_obj-27"  the SPHERE choice
//   "DUMMY/number_obj-13"  the CONTOUR choice
// (format 6 after construction; the top level sets both formats to 0).
//
// Layout. At the start of every block the joint computes the layout key
// F = trunc(3 x SPHERE + CONTOUR) and, when its layout number (layoutNumber)
// is not 0 and differs from the chosen one, chooses layout F under that
// number and logs "Loaded preset #<number>" (speakerLayout gives the table).
// The key whose number is 0 changes nothing.
//
// Changes. The joint holds two renderers (voices). One renders the chosen
// layout; a change gives the new layout to the other, cleared, and both
// render side by side while the sources cross from the old to the new with a
// fade of equal gain (the gains sum to one, so the correlated direct sound
// keeps its level) over whole blocks of about changeFadeTime, a SmoothMove
// (no step in level, slope or curvature at either end); one block later,
// when the old voice's inputs are silent, the chosen voice takes over what
// the old one still owes its outputs and the old one stops. Each voice's
// input is faded before it is rendered, so the new voice needs no history
// and the old one's responses ring out in full: the output moves from one
// layout to the other without a step. A source whose rendering the change
// does not move (a SPHERE change moves the front pair, a CONTOUR change the
// side and rear pairs) is not faded: the new voice takes over its running
// state, and that of the outputs only such sources reach, and renders it
// alone, just as without the change; the old voice renders only what moves.
// A choice made during a change waits until the change has ended (the
// latest choice wins), so that every fade runs its whole course. The first layout, and any change while the joint
// is not rendering or has taken in nothing but silence (nothing to smooth:
// the host's first sound meets the new layout whole), applies at once.
// finishMoves ends a change under way at once: the chosen voice takes over
// what the old one still owes and renders alone from the next block.
//
// Preparation (every call, whatever the force flag) prepares the renderer for
// blocks of the prepared maximum with the impulse-response set of the rate
// (whole hertz) from the resources the joint was built with
// ("hrtf_<rate>_bino", for the rates of the joint's rate table). Of a set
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
// samples). Each voice has its own alignment, set while its input is faded
// out. Sets whose directions all peak together need no delay.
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
#include "patch/dsp/SmoothMove.h"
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
    // How long a change of layout fades, in seconds (rounded to whole blocks,
    // at least one): as long as the patch's other settings take to move.
    static constexpr double changeFadeTime = SmoothMove::choiceSeconds;

    // The renderer's number for a layout key: the key plus an offset, so that
    // every key the layouts table names (down to the twelve-source -1 and
    // below) gets a number of its own and the one key whose number is 0 (the
    // renderer's "no layout") stands for no change.
    static constexpr std::int64_t layoutNumberOffset = 4;
    static constexpr std::int64_t layoutNumber(std::int32_t key) noexcept { return std::int64_t(key) + layoutNumberOffset; }

    // Reads its sets through `lookup` (the plug-in hands in its resource
    // table); null finds none, so the joint stays silent.
    explicit BinauralJoint(ResourceLookup lookup);

    // The block the patch runs on at a rate (whole hertz): the same time,
    // about 4.85 ms, at every rate, the longest for which two hops of a block
    // B and the rate's responses of L samples fit one transform of a power of
    // two (2 B + L <= nfft) at 48, 96 and 192 kHz; the rate table holds it
    // for the supported rates, and other rates get the same time.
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
    // The delay that aligns the chosen layout's front pair.
    Index frontAlignment() const noexcept { return voices_[chosen_].alignment.delay(); }
    // Whether a change of layout is under way (both voices rendering).
    bool changing() const noexcept { return changing_; }
    // Whether a layout choice is on its way (the caller knows it before the
    // boxes do): until it is not, every block that renders one voice alone
    // also asks for the other voice's memory and the spectra of every
    // direction to be brought into the cache, so that the block the choice
    // lands in does not wait for them. Changes no output.
    void expectLayoutChoice(bool expected) noexcept { choiceExpected_ = expected; }
    bool layoutChoiceExpected() const noexcept { return choiceExpected_; }
    // The length of a change's fade in samples (0 before a preparation).
    Index changeFadeLength() const noexcept { return hop_ > 0 ? fade_.length() : 0; }

    NumberBox& sphereBox() noexcept { return sphere_; }
    NumberBox& contourBox() noexcept { return contour_; }
    // The renderer of the chosen layout.
    const Orvik::Processor& renderer() const noexcept { return voices_[chosen_].renderer; }

    // A "valin" for one of the two position boxes whose value is not a
    // number within the range of a layout key (|v| < 2^31) is dropped; every
    // other message takes the frame's path.
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, number value) override;

protected:
    void prepareObjects(const PrepareInfo& info) override;
    void processBlock(const BlockIO& io, Index n) override;
    void endMoves() noexcept override;
    void clearSignals() noexcept override;

private:
    // The set of the rate: the one this joint loaded before, or the one
    // another joint of the process shares, or else read now and kept when it
    // reads (`set` then returns it); null when there is none to read
    // (reported), or a set that did not read (not kept).
    std::shared_ptr<LoadedSet> loadedSetFor(std::int32_t rate, std::shared_ptr<const vozedi::hrirtools>& set);
    void applyLayoutChoice();
    // A renderer and the delay that aligns its layout's front pair.
    struct Voice {
        Orvik::Processor renderer;
        WholeSampleDelay alignment;
    };
    // Gives `voice` layout `key` and the alignment of its front pair.
    void setVoiceLayout(Voice& voice, std::int32_t key) noexcept;
    // Renders one block through both voices, the chosen one faded in.
    void renderChange(const BlockIO& io, Index n) noexcept;
    // The chosen voice renders alone from the next block.
    void endChange() noexcept;
    // The sources that render alike in both voices' layouts: the same
    // direction, ears and pair, and for the front pair the same alignment.
    Orvik::Processor::SourceSet unmovedSources(const Voice& from, const Voice& to) const noexcept;
    // The arrival of a renderer's front pair (sources 0 and 1), or -1 when
    // neither is rendered.
    std::int64_t frontArrival(const Orvik::Processor& renderer) const noexcept;
    // The delay that brings a front pair arriving at `arrival` to
    // directArrival() (0 for a pair that arrives later or is not rendered).
    Index frontAlignmentFor(std::int64_t arrival) const noexcept;

    NumberBox contour_{*this, "DUMMY/number_obj-13", 6};
    NumberBox sphere_{*this, "DUMMY/number_obj-27", 6};
    std::array<Voice, 2> voices_;
    // The voice of the chosen layout; during a change the other one renders
    // the layout before it.
    std::size_t chosen_ = 0;
    bool changing_ = false;
    bool choiceExpected_ = false;
    // The sources the change under way does not move: the chosen voice
    // renders them alone, carrying on the old voice's state.
    Orvik::Processor::SourceSet unmoved_;
    // The change's fade.
    SmoothMove fade_;
    // The chosen voice's gain at each sample of the block.
    std::vector<double> fadeShares_;
    ResourceLookup lookup_;
    // The set of each rate of the rate table, once loaded.
    std::vector<std::shared_ptr<LoadedSet>> loaded_;
    const LoadedSet* current_ = nullptr;

    // Block buffers: each voice's six faded (and, front pair, aligned)
    // sources, and the old voice's outputs during a change.
    std::vector<double> voiceInputs_;
    std::vector<double> oldOutputs_;
    Index hop_ = 0;
    Index arrival_ = 0;

    // Keeps the log's writer running while the log is on.
    std::unique_ptr<Zorv::LogWriterUse> logWriter_;
};

// The generated class name of the joint.
using DSPRSubpatcher_DUMMY = BinauralJoint;

} // namespace DSPR
