#pragma once

// SubpatcherFrame: the one implementation of DSPR::PatcherInterface that every
// generated subpatcher shares. A design is a subclass that configures it:
//
//   ports          the FrameShape given to the constructor: input and output
//                  channels, signal-in and signal-out parameters (processed
//                  after the channels) and the number of block buffers;
//   objects        members constructed with `*this` as their host; they
//                  register their tags, message handlers, clocks, data refs and
//                  load-time behaviour themselves (patch/objects/*), or the
//                  design registers handlers with onNumber/onList/onBang/onClock
//                  and names with addTagName;
//   children       created in createChildren() with makeChild/adoptChild, in
//                  member order, under their patch names;
//   initial values setInitialValues(), run before the children are created;
//                  work that needs the children goes at the end of
//                  createChildren();
//   set-up steps   prepareObjects(info), run on every preparation before the
//                  children are prepared (each object decides with
//                  info.needsSetUp(flag)); afterChildrenPrepared(info) runs last;
//   process body   processBlock(io, n), with io resolving missing or null
//                  inputs to the zero buffer and outputs to the dummy buffer.
//
// A sketch:
//
//   class Leaf : public SubpatcherFrame {
//   public:
//       Leaf() : SubpatcherFrame(FrameShape::ports(2, 2).withBlockBuffers(1)) {}
//   protected:
//       void processBlock(const BlockIO& io, Index n) override
//       {
//           for (Index i = 0; i < n; ++i)
//               io.out(0)[i] = io.in(0)[i] + io.in(1)[i];
//       }
//   };
//
//   class Stage : public SubpatcherFrame {
//   public:
//       Stage() : SubpatcherFrame(FrameShape::ports(2, 2).withBlockBuffers(2)) {}
//   protected:
//       void createChildren() override { leaf_ = makeChild<Leaf>("MS"); }
//       void processBlock(const BlockIO& io, Index n) override
//       {
//           runChild(*leaf_, {io.in(0), io.in(1)}, {blockBuffer(0), blockBuffer(1)}, n);
//       }
//   private:
//       Leaf* leaf_ = nullptr;
//   };
//
// What the frame does for every design:
// - event time: setEventTime(t) (ObjectHost) at the start of process (engine
//   time, offset 0), in message, clock, outlet and data-view handlers, and in
//   setParameterValue of a frame with children;
// - process: block size := n (a piece's whole block, setPiece), time sync,
//   inputs and outputs resolved, the body, then the processed-sample count
//   advances by n. A block that comes before
//   the first preparation, or that is longer than the buffers (for a design
//   on fixed blocks, hasFixedVectorSize, longer than the prepared maximum),
//   is silence: the given outputs are zeroed and the body does not run;
// - preparation: the buffers grow (never shrink; new samples zeroed) when the
//   maximum block size rises or on the first call; the rate and sizes are
//   stored when they changed; prepareObjects; every child prepared with the
//   caller's force flag; afterChildrenPrepared;
// - messages: a frame with no handler of that kind and no children ignores
//   the call (not even the time sync); otherwise time sync, its own handlers,
//   then every child in member order;
// - clock events: only a frame with clock registrations acts: time sync, then
//   the handlers of that id; never forwarded to children;
// - data views: a frame with data refs syncs its time and rebinds its own data
//   ref of that index; the call then goes to every child;
// - presets: each child writes into state["__sps"][its patch name]; nothing of
//   the frame's own; setPreset restores nothing;
// - resolveTag: its own names, then the children's in member order, else null;
// - parameters: routed to the children by consecutive index ranges in member
//   order (no design of the patch has parameters); an index nobody holds gives
//   "bogus", 0, an untouched record or no action; convertFromNormalized...
//   clamps to [0, 1] first;
// - moves: finishMoves runs the design's endMoves, then the children's in
//   member order;
// - clearing: clearSignalState runs the design's clearSignals, then the
//   children's in member order;
// - the start: markStart and returnToStart reach every data ref owner, the
//   frame's own in registration order, then the children's; returnToStart
//   runs each design's returnPlaceToStart after its own data ref owners;
// - destruction: children deleted in member order, buffers returned to the
//   platform.
//
// All of it runs on the engine's thread and takes no lock; process and the
// event handlers allocate nothing.

#include "patch/frame/ObjectHost.h"
#include "runtime/DSPR.h"

#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace DSPR {

// The signal ports and block buffers of a design.
struct FrameShape {
    Index inputs = 0;
    Index outputs = 0;
    Index signalInParameters = 0;
    Index signalOutParameters = 0;
    Index blockBuffers = 0;

    static constexpr FrameShape none() noexcept { return FrameShape{}; }
    static constexpr FrameShape ports(Index in, Index out) noexcept { return FrameShape{in, out, 0, 0, 0}; }
    constexpr FrameShape withBlockBuffers(Index n) const noexcept
    {
        FrameShape s = *this;
        s.blockBuffers = n;
        return s;
    }
    constexpr FrameShape withSignalParameters(Index in, Index out) const noexcept
    {
        FrameShape s = *this;
        s.signalInParameters = in;
        s.signalOutParameters = out;
        return s;
    }
};

// The resolved signal pointers of one block: never null while the frame has
// buffers (missing inputs read the zero buffer, missing outputs write the
// dummy buffer). Inputs and outputs count channels first, then signal
// parameters.
class BlockIO {
public:
    BlockIO(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs) noexcept
        : inputs_(inputs), outputs_(outputs), numInputs_(numInputs), numOutputs_(numOutputs)
    {
    }
    const SampleValue* in(Index k) const noexcept { return inputs_[k]; }
    SampleValue* out(Index k) const noexcept { return outputs_[k]; }
    const SampleValue* const* inputs() const noexcept { return inputs_; }
    SampleValue* const* outputs() const noexcept { return outputs_; }
    Index numInputs() const noexcept { return numInputs_; }
    Index numOutputs() const noexcept { return numOutputs_; }
    // Input k apart from the outputs, as a non-replacing context hands it: the
    // input itself, or where it is also an output its n samples copied into
    // `copy`, so that a flow may write its outputs before it has read all of
    // its inputs.
    const SampleValue* inputApart(Index k, SampleValue* copy, Index n) const noexcept
    {
        const SampleValue* in = inputs_[k];
        for (Index o = 0; o < numOutputs_; ++o) {
            if (outputs_[o] == in) {
                for (Index i = 0; i < n; ++i)
                    copy[i] = in[i];
                return copy;
            }
        }
        return in;
    }

private:
    const SampleValue* const* inputs_;
    SampleValue* const* outputs_;
    Index numInputs_;
    Index numOutputs_;
};

class SubpatcherFrame : public PatcherInterfaceImpl, public ObjectHost {
public:
    explicit SubpatcherFrame(const FrameShape& shape);
    ~SubpatcherFrame() override;

    // Structure ---------------------------------------------------------------

    // The owning patcher; null for a patcher without one.
    virtual PatcherInterface* getPatcher() const noexcept;
    // The owning patcher when it is a frame too.
    SubpatcherFrame* parentFrame() const noexcept { return parentFrame_; }
    // Set by the parent after initialize: index of this patcher's first
    // parameter in the parent's numbering.
    ParameterIndex parameterOffset() const noexcept { return parameterOffset_; }
    void setParameterOffset(ParameterIndex offset) noexcept { parameterOffset_ = offset; }
    // firstChildParameter() plus the parameter counts of the children before
    // `child`; 0 for a patcher that is not a child of this one.
    ParameterIndex getParameterOffset(const PatcherInterface* child) const;

    Index numChildren() const noexcept { return children_.size(); }
    PatcherInterface* child(Index index) const noexcept { return index < children_.size() ? children_[index].patcher.get() : nullptr; }
    const char* childName(Index index) const noexcept { return index < children_.size() ? children_[index].name : nullptr; }

    const FrameShape& shape() const noexcept { return shape_; }
    Index numInputSignals() const noexcept { return shape_.inputs + shape_.signalInParameters; }
    Index numOutputSignals() const noexcept { return shape_.outputs + shape_.signalOutParameters; }
    bool buffersAllocated() const noexcept { return buffersAllocated_; }
    // Samples every block buffer holds (0 before the first preparation).
    Index bufferCapacity() const noexcept { return bufferCapacity_; }

    // Start-up services the top level runs over the whole tree -----------------

    // Schedules the start clock of every load-time object: this frame's own in
    // registration order, then the children's, each child in member order.
    virtual void scheduleStartClocks();
    // The storage request and the allocation pass of every data ref owner:
    // this frame's own in registration order, then the children's.
    void requestStorage() { forEachDataRefOwner(&DataRefOwner::requestStorage); }
    void allocateStorage() { forEachDataRefOwner(&DataRefOwner::allocateStorage); }

    // Moves `receiver` to the sender's current time the way an outlet that
    // crosses subpatchers does: every frame on the way from the sender up to
    // the common owner and down to the receiver takes the sender's time, in
    // that order (the sender itself is left as it is).
    static void handOverTime(const SubpatcherFrame& sender, SubpatcherFrame& receiver) noexcept;

    // Brings every setting on the move, in this frame and every child frame,
    // to its new value at once, as if it had been set that way: for changes
    // made while nothing has been heard, which have nothing to smooth.
    // Allocates nothing, takes no lock.
    void finishMoves() noexcept;
    // Silences what earlier blocks left in this frame and every child frame
    // (delay lines, filters, feedback paths, renderer history), so that a
    // block after one whose output was not finite is finite again; settings,
    // choices and ramps stay. Allocates nothing, takes no lock.
    void clearSignalState() noexcept;
    // Where the stream stands in the memory of every data ref owner of this
    // frame and every child frame (a delay line's write position, which its
    // reads' rounding follows): markStart notes it, returnToStart takes each
    // back there once clearSignalState has silenced the memory, and with it
    // what each design keeps of the stream's place (returnPlaceToStart).
    // Allocates nothing, takes no lock.
    void markStart() noexcept { forEachDataRefOwner(&DataRefOwner::markStart); }
    void returnToStart() noexcept;

    // The owner never reads output `k` (it gets the owner's dummy buffer): a
    // design may skip work that only this output needs, and its samples are
    // then unspecified. Every output counts as read until this is called.
    virtual void setOutputUnread(Index /*k*/) {}

    // The next process call runs samples [from, from + n) of a block of
    // `blockLength` samples that the owner runs in pieces, one after another
    // from the block's first sample (a debug build checks it). A design whose
    // output depends on where a sample falls in its block reads piece() and
    // gives the same bits as over the whole block.
    void setPiece(Index from, Index blockLength) noexcept { piece_ = Piece{from, blockLength}; }

    // EngineLink / ObjectHost ------------------------------------------------
    EngineInterface* engine() const noexcept override { return getEngine(); }

    // PatcherInterface --------------------------------------------------------
    ParameterIndex getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;

    using PatcherInterface::initialize;
    void initialize() override;
    Index getNumMidiInputPorts() const override { return 0; }
    Index getNumMidiOutputPorts() const override { return 0; }
    Index getNumInputChannels() const override { return shape_.inputs; }
    Index getNumOutputChannels() const override { return shape_.outputs; }
    Index getNumSignalInParameters() const override { return shape_.signalInParameters; }
    Index getNumSignalOutParameters() const override { return shape_.signalOutParameters; }

    // Ignored for a sample rate that is not a positive number (the engine
    // never passes one).
    void prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool force = false) override;
    void process(ConstSignals inputs, Index numInputs, Signals outputs, Index numOutputs, Index n) override;

    void getState(PatcherStateInterface&) override {}
    void getPreset(PatcherStateInterface& state) override;
    Index getNumDataRefs() const override { return numDataRefOwners(); }
    DataRef* getDataRef(Index index) override;
    const char* resolveTag(MessageTag tag) const override;
    Index getMaxBlockSize() const override { return maxBlockSize_; }
    SampleRate getSampleRate() const override { return sampleRate_; }
    bool hasFixedVectorSize() const override { return false; }
    void sendParameter(ParameterIndex index, bool ignoreValue) override;

    void processMidiEvent(MillisecondTime, int, const std::uint8_t*, Index) override {}
    void processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value) override;
    void processNormalizedParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    void processParameterBangEvent(ParameterIndex index, MillisecondTime time) override;
    void processOutletEvent(EngineLink* sender, OutletIndex index, ParameterValue value, MillisecondTime time) override;
    void processOutletAtCurrentTime(EngineLink*, OutletIndex, ParameterValue) override {}
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, number value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& value) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;

    Index getProbingChannels(MessageTag) const override { return 0; }

protected:
    // Hooks -------------------------------------------------------------------

    // Initial values of the design's objects (the frame's own are set first).
    virtual void setInitialValues() {}
    // Creates the children in member order with makeChild / adoptChild.
    virtual void createChildren() {}
    // The design's set-up steps, in member order, before the children are
    // prepared.
    virtual void prepareObjects(const PrepareInfo&) {}
    // Work after the children were prepared (a sample-rate change step).
    virtual void afterChildrenPrepared(const PrepareInfo&) {}
    // The block's signal flow over n samples.
    virtual void processBlock(const BlockIO&, Index) {}

    // Where the running call's n samples sit in their block (setPiece): the
    // position of the first and the whole block's length; {0, n} for a
    // whole block.
    struct Piece {
        Index from = 0;
        Index blockLength = 0;
        bool first() const noexcept { return from == 0; }
        bool ends(Index n) const noexcept { return from + n >= blockLength; }
        // How many of a call's n samples lie before position `p` of the
        // block (where what events placed in the block ends).
        Index before(Index p, Index n) const noexcept
        {
            const Index earlier = p > from ? p - from : 0;
            return earlier < n ? earlier : n;
        }
    };
    Piece piece(Index n) const noexcept { return piece_.blockLength > 0 ? piece_ : Piece{0, n}; }
    // The piece passed on to a child that runs the same samples.
    void passPieceTo(SubpatcherFrame& child) const noexcept { child.piece_ = piece_; }
    // Ends the design's own moves (finishMoves then ends the children's).
    virtual void endMoves() noexcept {}
    // Silences the design's own signal state (clearSignalState then clears
    // the children's).
    virtual void clearSignals() noexcept {}
    // Takes what the design keeps of the stream's place, beside its data
    // refs, back to where it stood at the start (returnToStart then takes the
    // children's): a design whose work falls where a host's timeline placed
    // it forgets that timeline.
    virtual void returnPlaceToStart() noexcept {}
    // Parameters this patcher numbers before its children's (the top level's
    // own three); 0 for every subpatcher.
    virtual ParameterIndex firstChildParameter() const { return 0; }

    // Children ----------------------------------------------------------------

    // Takes ownership of a new child, links it to this patcher's engine and to
    // this patcher as parent, initialises it and numbers its parameters. The
    // name is its patch name (the key of its preset sub-state); the text must
    // outlive the child.
    template <typename T>
    T* adoptChild(const char* patchName, std::unique_ptr<T> child)
    {
        static_assert(std::is_base_of<PatcherInterface, T>::value, "a child is a patcher");
        T* raw = child.get();
        SubpatcherFrame* frame = nullptr;
        if constexpr (std::is_base_of<SubpatcherFrame, T>::value)
            frame = raw;
        children_.push_back(Child{patchName, std::unique_ptr<PatcherInterface>(std::move(child)), frame});
        linkChild(*raw, frame);
        raw->initialize();
        if (frame != nullptr)
            frame->setParameterOffset(getParameterOffset(raw));
        return raw;
    }
    template <typename T, typename... Args>
    T* makeChild(const char* patchName, Args&&... args)
    {
        return adoptChild<T>(patchName, std::make_unique<T>(std::forward<Args>(args)...));
    }

    // Runs a child over n samples with pointer lists built on the stack.
    static void runChild(PatcherInterface& child, std::initializer_list<const SampleValue*> inputs,
        std::initializer_list<SampleValue*> outputs, Index n)
    {
        child.process(inputs.begin(), inputs.size(), outputs.begin(), outputs.size(), n);
    }
    // Runs a child that has no signal ports.
    static void runChild(PatcherInterface& child, Index n) { child.process(nullptr, 0, nullptr, 0, n); }

    // Buffers (valid after the first preparation) ------------------------------

    SampleValue* blockBuffer(Index index) const noexcept { return index < shape_.blockBuffers ? buffers_[index] : nullptr; }
    const SampleValue* zeroBuffer() const noexcept { return buffers_[shape_.blockBuffers]; }
    SampleValue* dummyBuffer() const noexcept { return buffers_[shape_.blockBuffers + 1]; }

private:
    struct Child {
        const char* name;
        std::unique_ptr<PatcherInterface> patcher;
        SubpatcherFrame* frame; // the same child when it is a frame
    };

    void linkChild(PatcherInterface& child, SubpatcherFrame* frame);
    void forEachDataRefOwner(void (DataRefOwner::*step)());
    void destroyChildren() noexcept;
    void growBuffers(Index maxBlockSize);
    // The child that holds parameter `index`, with the index made local to
    // it; null when none does.
    PatcherInterface* parameterHolder(ParameterIndex& index) const;

    FrameShape shape_;
    // The block buffers, then the zero buffer, then the dummy buffer.
    std::vector<SampleValue*> buffers_;
    Index bufferCapacity_ = 0;
    bool buffersAllocated_ = false;
    std::vector<const SampleValue*> inputPointers_;
    std::vector<SampleValue*> outputPointers_;
    std::vector<Child> children_;
    PatcherInterface* parentPatcher_ = nullptr;
    SubpatcherFrame* parentFrame_ = nullptr;
    ParameterIndex parameterOffset_ = 0;
    // Set by setPiece for the next call; a whole block otherwise.
    Piece piece_;
    // Where the next piece of an unfinished block must start (0: at a new
    // block). Only a debug build keeps it; it is there in every build, so
    // that the frame's layout does not depend on the build.
    Index pieceEnd_ = 0;
};

} // namespace DSPR
