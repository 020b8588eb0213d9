#pragma once

// The effect patch, the one patcher the engine runs (its description still
// names it by its generated name, "dsprmatic").
//
// It owns the children (Children.h) and the block buffers between them,
// the three parameters bypass, SPHERE and CONTOUR with their MIDI control
// maps, and its own objects: the fade ramp and the bypass ramp, the number
// box that shows the fade time, two toggles, two buttons, the message box
// that holds the bypass crossfade time, four load-time objects and the
// wet-return gains with their intake. It tells each settings selector where
// its list goes (SettingsReceivers).
//
// Life cycle: initialize() builds the children (create, link, initialise,
// number), gives every object its initial state (initializeObjects), lets the
// delay lines take their memory, and schedules the start clocks of the
// children's load-time objects, then of its own four, then one parameter bang
// per parameter. The initial box contents come from the settings vocabulary.
// prepareToProcess() grows the block buffers (never
// shrinks; new samples zeroed) and prepares every child; one at the rate and
// block the patch is prepared for, not forced, returns at once.
//
// process(): the trimmed input runs through the children in the fixed order
// of the block flow; the master chain's output dips to dipLevel under the
// fade ramp and crossfades under the bypass ramp to the untrimmed input
// delayed by latencySamples(), so that bypassing moves nothing in time.
//
// Fixed blocks: the binaural renderer takes one hop per block, so the patch
// runs on blocks of exactly its prepared maximum (hasFixedVectorSize; an
// engine turns other lengths into silence, and the patch itself a block
// longer than that maximum or one before the first preparation).
// blockSizeFor gives the block to prepare at a rate; whoever feeds the patch
// cuts the host's blocks into blocks of that size, in one place.
//
// The mixdown is the part of the flow after the renderer: the side chains on
// the renderer's pairs, their sum, the master chain, the fade and the bypass.
//
// Output on demand (setOutputOnDemand): the renderer needs the whole block,
// the mixdown does not, and a caller that hands the block out over several
// host callbacks needs only its first sample in the callback that completes
// it. So process runs the flow up to the renderer (and the top level's ramps
// and delayed input), and finishBlock runs the mixdown in pieces as the
// caller asks for the samples; each of its stages gives the same bits in
// pieces as over the whole block (SubpatcherFrame::setPiece), and the
// block's output is the same to the bit either way. Output that is not
// finite is silenced from the piece it shows in.
//
// Choices: a new whole value of SPHERE or CONTOUR sends the fade ramp to 1,
// pushes the value through the choice's fan-out (its selectors and the
// binaural joint's box) once the fade has arrived, and sends the ramp back
// to 0 a little later. Every block tells the joint whether a choice is still
// on its way (BinauralJoint::expectLayoutChoice).
//
// Everything runs on the engine's thread; nothing locks, and after
// preparation nothing allocates.

#include "patch/dsp/WholeSampleDelay.h"
#include "patch/frame/SettingsIntake.h"
#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/LineRamp.h"
#include "patch/objects/LoadTimeObjects.h"
#include "patch/objects/MessageBox.h"
#include "patch/objects/NumberBox.h"
#include "patch/selectors/SettingsReceivers.h"
#include "patch/toplevel/Children.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace DSPR {

class BinauralJoint;
class SettingsSelector;

// The parameter rules of the top level, as pure functions of an index.
namespace parameters {
constexpr ParameterIndex bypass = 0;
constexpr ParameterIndex sphere = 1;
constexpr ParameterIndex contour = 2;
constexpr ParameterIndex count = 3;
ParameterValue constrain(ParameterIndex index, ParameterValue value) noexcept;
ParameterValue toNormalized(ParameterIndex index, ParameterValue value) noexcept;
ParameterValue fromNormalized(ParameterIndex index, ParameterValue normalized) noexcept;
} // namespace parameters

class EffectPatch : public SubpatcherFrame, public SettingsReceivers {
public:
    using ChildFactory = std::function<std::unique_ptr<SubpatcherFrame>(const ChildSpec&)>;

    // The clocks the top level handles.
    struct Clocks {
        static constexpr ClockId fadeTimeStart = 29237386;
        static constexpr ClockId sphereStart = -1697752436;
        static constexpr ClockId silenceTimeStart = 892732297;
        static constexpr ClockId contourStart = -834257525;
        static constexpr ClockId sphereApply = 1701147806;
        static constexpr ClockId contourApply = 1329140575;
        static constexpr ClockId sphereRelease = -217479832;
        static constexpr ClockId contourRelease = -1357044121;
        static constexpr ClockId fadeRampDone = -62043057;
        static constexpr ClockId bypassRampDone = -1621164530;
    };

    // The level of the input trim and of the fade's dip.
    static constexpr double inputTrim = 0.501187;
    static constexpr double dipLevel = 0.6;

    // The patch's own children; the binaural joint reads its response sets
    // through `resources` (the plug-in hands in its resource table).
    explicit EffectPatch(ResourceLookup resources);
    // With children made by `factory` (tests stand their own children in).
    explicit EffectPatch(ChildFactory factory);
    ~EffectPatch() override;

    // The block to prepare the patch with at a rate: the binaural joint's
    // preferred block.
    static Index blockSizeFor(SampleRate sampleRate) noexcept;
    // The delay of the direct sound from input to output, in whole samples,
    // once prepared: the renderer's block, the direct sound's arrival in the
    // responses and the limiter's look-ahead. The same for every SPHERE and
    // CONTOUR choice; the bypassed input is delayed by as much.
    Index latencySamples() const noexcept { return latency_; }
    // The limiter's look-ahead in whole samples at a rate: the longest its
    // stored settings give, rounded to the nearest sample.
    static Index limiterLookahead(SampleRate sampleRate) noexcept;

    // The children in member order (after initialize).
    SubpatcherFrame* member(Index index) const noexcept { return index < members_.size() ? members_[index] : nullptr; }
    SubpatcherFrame* member(const char* name) const noexcept { return member(childIndex(name)); }

    // Where a settings list for `receiver` goes: the top level's wet-return
    // gains ("wet return"), the intake the early stage names for a path
    // under "early/", or else the deepest subpatcher on the path that takes
    // settings lists ("lim", "FDN", "p_obj-9/p_obj-24"). Null for anything
    // else.
    SettingsIntake* intakeFor(const char* receiver) const noexcept;
    static constexpr const char* wetReturn = "wet return";

    // SettingsReceivers: where a selector's outlet delivers its list (the
    // intake found for the selector's route and receiver when the children
    // were made).
    SettingsIntake* settingsIntake(const SelectorInstance& selector) noexcept override;

    // Fade state of one choice.
    struct ChoiceFade {
        double previousWhole = 0;
        double applyDelay = 3;
        double applyOffset = 0;
        double releaseDelay = 3;
        double silenceDivisor = 2;
        // Fades started whose release has not run yet.
        Index pending = 0;
    };
    const ChoiceFade& fade(ParameterIndex choice) const noexcept { return choice == parameters::sphere ? sphereFade_ : contourFade_; }
    double wetGain(Index channel) const noexcept { return channel == 0 ? wetGainLeft_ : wetGainRight_; }
    const LineRamp& fadeRamp() const noexcept { return fadeRamp_; }
    const LineRamp& bypassRamp() const noexcept { return bypassRamp_; }
    const MessageBox& bypassTimeBox() const noexcept { return bypassTime_; }
    const NumberBox& fadeTimeBox() const noexcept { return fadeTimeBox_; }
    double bypassToggle() const noexcept { return bypassToggle_; }
    const listbase<unsigned long long>& parameterInitIndices() const noexcept { return paramInitIndices_; }
    const listbase<unsigned long long>& parameterInitOrders() const noexcept { return paramInitOrders_; }

    // Whether the patch has settled after its start-up or a choice change:
    // a block has run (the load-time objects and the parameter bangs came
    // with it), no choice fade waits to apply or release, both ramps have
    // arrived, the fade ramp at 0, and the limiter's gain has recovered.
    bool settled() const noexcept;
    // Marks the start-up as complete before any audio has come in: until the
    // next block has run, a new choice applies at once and bypass moves at
    // once (nothing has been heard that a fade would smooth). The signal
    // state is cleared, so that the stream starts as after a host's reset
    // and a reset before the first block changes nothing, and the delay
    // lines' places are noted for restart (markStart).
    void startUpCompleted() noexcept;
    // A host's reset, between blocks: what follows sounds as from a new
    // instance with the same parameter values, started up and given them
    // before its first block. A choice whose fade is under way applies at
    // once, every move (ramps, crossfades, glides) arrives, the signal state
    // is cleared, and the delay lines and the dynamic equalisers' checking
    // points go back to where the start-up left them (returnToStart): the
    // checking points forget a host's timeline that moved them. Once the
    // start-up has completed, the patch is then as startUpCompleted leaves
    // it. Allocates nothing, takes no lock.
    void restart() noexcept;
    // The host's own bypass (an LV2 host's enabled port), asked for between
    // blocks on the thread that runs them: the bypass ramp moves from the
    // start of the next block. The output is bypassed while either this or
    // the bypass parameter is on, so neither undoes the other; the parameter,
    // its toggle and the preset do not change.
    void setHostBypassed(bool on) noexcept { hostBypassRequested_ = on; }

    // The inputs of the two fade-timing load-time objects: the fade time and
    // the silence time (with an optional divisor) in ms.
    void fadeTimeInput(const list& values);
    void silenceTimeInput(const list& values);

    // The sort that orders the parameter bangs: a Lomuto quicksort of
    // `values` between first and last (inclusive), every exchange applied to
    // `companions` too.
    static void listquicksort(listbase<unsigned long long>& values, listbase<unsigned long long>& companions, std::int64_t first,
        std::int64_t last);

    // PatcherInterface ----------------------------------------------------------
    ParameterIndex getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;

    using SubpatcherFrame::initialize;
    void initialize() override;
    // A preparation at the rate and block the patch is prepared for (not
    // forced) leaves it running as it is: nothing is prepared again.
    void prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool force = false) override;
    Index getNumMidiInputPorts() const override { return 1; }
    Index getNumDataRefs() const override { return 0; }
    bool hasFixedVectorSize() const override { return true; }
    // With output on demand the mixdown runs in finishBlock, piece by piece
    // as the caller hands the block out, at least shortestPiece samples at a
    // time; without it, in the block.
    void setOutputOnDemand(bool on) override { outputOnDemand_ = on; }
    void finishBlock(Signals outputs, Index numOutputs, Index upTo) override;
    static constexpr Index shortestPiece = 32;
    DataRef* getDataRef(Index) override { return nullptr; }

    void getPreset(PatcherStateInterface& state) override;
    void setPreset(MillisecondTime time, PatcherStateInterface& state) override;
    const char* resolveTag(MessageTag tag) const override;
    void sendParameter(ParameterIndex index, bool ignoreValue) override;
    void processMidiEvent(MillisecondTime time, int port, const std::uint8_t* data, Index length) override;

protected:
    void setInitialValues() override;
    void createChildren() override;
    void processBlock(const BlockIO& io, Index n) override;
    void endMoves() noexcept override;
    void clearSignals() noexcept override;
    void afterChildrenPrepared(const PrepareInfo& info) override;
    ParameterIndex firstChildParameter() const override { return parameters::count; }

private:
    class Route;

    void initializeObjects();
    void initializeChildObjects(Index member);
    void scheduleParameterInitialisation();

    // The setter of a parameter of the top level: clamps and rounds, stores,
    // tells the engine, touches the preset on a change; then bypass moves
    // its toggle and ramp, a choice starts its fade.
    void setParameter(ParameterIndex index, ParameterValue v);
    // Moves the bypass ramp to the toggle's value, or to 1 while the host
    // bypasses the patch.
    void bypassToggleOutput(double t);
    void setToggle(double& toggle, MessageTag toggleTag, number value);

    ChoiceFade& fadeOf(ParameterIndex choice) noexcept { return choice == parameters::sphere ? sphereFade_ : contourFade_; }
    void fadeStart(ParameterIndex choice, double v);
    // The choice's value takes effect everywhere at once: fanned out, the
    // moves it starts ended, the release reported.
    void applyAtOnce(ParameterIndex choice, double n);
    void apply(ParameterIndex choice, double n);
    void release(ParameterIndex choice);
    void fanOut(ParameterIndex choice, const list* values, number value);
    void sendToFadeRamp(number target);

    // The wet-return gain intake: [level dB] sets both gains.
    void wetGainRoute(const list& values);

    // The latest block's mixdown up to sample `to`, with the silencing of
    // output that is not finite; runMixdownPiece is the flow alone.
    void runMixdown(Index to);
    void runMixdownPiece(Index from, Index to);
    // The rest of an open mixdown, its output unasked.
    void completeMixdown();
    // A flow table's buffer: a block buffer, or the zero (-1) or scratch
    // (-2) buffer.
    SampleValue* flowBuffer(std::int8_t b) const noexcept;

    ChildFactory factory_;
    std::array<SubpatcherFrame*, childCount> members_{};
    // The child in the binaural renderer's place, and the renderer when that
    // child is one.
    SubpatcherFrame* renderer_ = nullptr;
    BinauralJoint* joint_ = nullptr;
    // The children of the block flow in the order they run.
    std::array<SubpatcherFrame*, 25> flowChildren_{};
    // The selectors in the order their clocks are kept.
    std::array<SubpatcherFrame*, 24> clockSelectors_{};
    // The fan-outs: each entry a selector, or (null) the joint's box by tag.
    struct FanOutEntry {
        SettingsSelector* selector;
        MessageTag jointBox;
    };
    std::array<FanOutEntry, 12> sphereFanOut_{};
    std::array<FanOutEntry, 14> contourFanOut_{};
    // Each selector's instance and receiving intake, by member index (found
    // by the instance's address: a change sends through many selectors).
    std::array<const SelectorInstance*, childCount> selectorInstances_{};
    std::array<SettingsIntake*, childCount> selectorIntakes_{};

    std::array<ParameterValue, parameters::count> values_{};
    std::array<ParameterValue, parameters::count> lastNotified_{};
    double bypassToggle_ = 0;
    double muteToggle_ = 0;
    ChoiceFade sphereFade_;
    ChoiceFade contourFade_;
    // When the latest choice on its way reaches the fan-out: until then the
    // joint keeps the voice that will take it ready in memory.
    MillisecondTime choiceArrives_ = -1;
    // Set by startUpCompleted until the next block has run.
    bool changesAtOnce_ = false;
    // Whether startUpCompleted has been called.
    bool startedUp_ = false;
    // The host's bypass as asked for, and as the ramp follows it.
    bool hostBypassRequested_ = false;
    bool hostBypassed_ = false;
    double wetGainLeft_ = 1;
    double wetGainRight_ = 1;
    listbase<unsigned long long> paramInitIndices_;
    listbase<unsigned long long> paramInitOrders_;
    // The one-element target list handed to a ramp; its room is reserved.
    list rampTarget_;

    LineRamp fadeRamp_;
    LineRamp bypassRamp_;
    NumberBox fadeTimeBox_;
    MessageBox bypassTime_;
    // Load-time objects, in the order their start clocks are scheduled.
    LoadMess fadeTimeLoad_;
    LoadMess sphereLoad_;
    LoadMess silenceTimeLoad_;
    LoadMess contourLoad_;

    std::unique_ptr<Route> wetReturn_;

    // The bypassed input, delayed by the latency.
    WholeSampleDelay dryDelay_;
    Index latency_ = 0;

    // The latest block's mixdown, which may outlast the block in pieces.
    struct Mixdown {
        bool open = false;
        Index length = 0;
        Index done = 0;
        // The flow index of its first child.
        Index firstChild = 0;
        // The caller's outputs, or on demand block buffers that finishBlock
        // hands out.
        SampleValue* out[2] = {nullptr, nullptr};
    };
    Mixdown mixdown_;
    bool outputOnDemand_ = false;
};

} // namespace DSPR
