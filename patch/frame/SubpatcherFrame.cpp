/*
 * Runs one node of a tree of patchers, which owns its children and block buffers and passes
 * parameters, preparation, messages and resets down the tree. The initialize call builds the
 * children, prepareToProcess sizes the buffers and sets up objects and children, and process hands
 * a block that fits to the design's processBlock. Parameters form one index range, the frame's own
 * first, then each child's in creation order. Timed entry points set the time before they run a
 * handler, because handlers and outgoing messages read it.
 */
#include "patch/frame/SubpatcherFrame.h"

#include "patch/objects/LoadTimeObjects.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>

namespace DSPR {

namespace {

const char* const bogus = "bogus";

// The rate becomes a divisor for samplePeriod_, so 0 is refused; not-a-number fails the comparison
// and infinity fails the second test.
bool isUsableRate(SampleRate rate) noexcept { return rate > 0 && std::isfinite(rate); }

ParameterValue clampToUnit(ParameterValue value) noexcept
{
    if (value > 1)
        return 1;
    if (value >= 0)
        return value;
    return 0; // below 0, or not a number
}

} // namespace

SubpatcherFrame::SubpatcherFrame(const FrameShape& shape)
    : shape_(shape), buffers_(shape.blockBuffers + 2, nullptr), inputPointers_(shape.inputs + shape.signalInParameters, nullptr),
      outputPointers_(shape.outputs + shape.signalOutParameters, nullptr)
{
    // Clock events scheduled through the host name this frame as receiver, so they arrive at its
    // own processClockEvent without passing through its parents.
    eventTarget_ = this;
}

SubpatcherFrame::~SubpatcherFrame()
{
    // The derived design's members are already destroyed at this point, so a child's destructor
    // must not reach into them.
    destroyChildren();
    PlatformInterface& platform = Platform::instance();
    for (SampleValue*& b : buffers_) {
        if (b != nullptr)
            platform.free(b);
        b = nullptr;
    }
}

void SubpatcherFrame::destroyChildren() noexcept
{
    for (Child& c : children_)
        c.patcher.reset();
    children_.clear();
}

// Structure --------------------------------------------------------------------

PatcherInterface* SubpatcherFrame::getPatcher() const noexcept
{
    if (parentPatcher_ != nullptr)
        return parentPatcher_;
    return dynamic_cast<PatcherInterface*>(getPatcherEventTarget());
}

void SubpatcherFrame::linkChild(PatcherInterface& child, SubpatcherFrame* frame)
{
    child.setEngineAndPatcher(getEngine(), this);
    if (frame != nullptr) {
        frame->parentPatcher_ = this;
        frame->parentFrame_ = this;
    }
}

ParameterIndex SubpatcherFrame::getParameterOffset(const PatcherInterface* child) const
{
    ParameterIndex offset = firstChildParameter();
    for (const Child& c : children_) {
        if (c.patcher.get() == child)
            return offset;
        offset += c.patcher->getNumParameters();
    }
    return 0;
}

void SubpatcherFrame::initialize()
{
    currentTime_ = 0;
    sampleOffset_ = 0;
    processedSamples_ = 0;
    blockSize_ = 0;
    maxBlockSize_ = 0;
    sampleRate_ = 44100;
    samplePeriod_ = 1.0 / 44100;
    // Buffers already held stay with the frame and are grown and cleared
    // again by the next preparation.
    buffersAllocated_ = false;
    destroyChildren();
    setInitialValues();
    // The host's registration tables are not emptied here, so handlers belong in constructors; one
    // registered in createChildren would run twice after a second initialize.
    createChildren();
}

void SubpatcherFrame::scheduleStartClocks()
{
    for (LoadTimeObject* object : loadTimeObjects())
        object->scheduleStartClock();
    for (const Child& c : children_) {
        if (c.frame != nullptr)
            c.frame->scheduleStartClocks();
    }
}

void SubpatcherFrame::forEachDataRefOwner(void (DataRefOwner::*step)())
{
    for (Index i = 0; i < numDataRefOwners(); ++i)
        (dataRefOwner(i)->*step)();
    for (const Child& c : children_) {
        if (c.frame != nullptr)
            c.frame->forEachDataRefOwner(step);
    }
}

// Gives the sender's time to the frames on the way to the receiver and to the receiver itself, but
// leaves the sender alone. With sender S in A and receiver R in B, both in one root, the depths
// are 2 and 2: the first walk sets A and the root, the second sets B, then R. If the receiver is
// an ancestor of the sender, the upward walk ends on it and steps is 0.
void SubpatcherFrame::handOverTime(const SubpatcherFrame& sender, SubpatcherFrame& receiver) noexcept
{
    const MillisecondTime t = sender.currentTime();
    auto depth = [](const SubpatcherFrame* f) {
        Index d = 0;
        for (; f->parentFrame_ != nullptr; f = f->parentFrame_)
            ++d;
        return d;
    };
    auto ancestor = [](const SubpatcherFrame* f, Index steps) {
        for (; steps > 0 && f != nullptr; --steps)
            f = f->parentFrame_;
        return f;
    };

    // The common owner.
    const Index senderDepth = depth(&sender);
    const Index receiverDepth = depth(&receiver);
    // The deeper frame is raised to the other's depth, so the loop below climbs in step; in
    // separate trees both reach null together and common stays null.
    const SubpatcherFrame* a = ancestor(&sender, senderDepth > receiverDepth ? senderDepth - receiverDepth : 0);
    const SubpatcherFrame* b = ancestor(&receiver, receiverDepth > senderDepth ? receiverDepth - senderDepth : 0);
    while (a != b && a != nullptr && b != nullptr) {
        a = a->parentFrame_;
        b = b->parentFrame_;
    }
    const SubpatcherFrame* common = a == b ? a : nullptr;

    // Up from the sender's parent to the common owner.
    if (&sender != common) {
        for (SubpatcherFrame* f = sender.parentFrame_; f != nullptr; f = f->parentFrame_) {
            f->setEventTime(t);
            if (f == common)
                break;
        }
    }
    // Down from below the common owner to the receiver.
    Index commonDepth = common != nullptr ? depth(common) : 0;
    // Without a common owner the count includes the receiver's topmost frame, hence the extra
    // step.
    Index steps = common != nullptr ? receiverDepth - commonDepth : receiverDepth + 1;
    while (steps > 0) {
        --steps;
        SubpatcherFrame* f = const_cast<SubpatcherFrame*>(ancestor(&receiver, steps));
        if (f != nullptr && f != &sender)
            f->setEventTime(t);
    }
}

// Parameters ------------------------------------------------------------------------

PatcherInterface* SubpatcherFrame::parameterHolder(ParameterIndex& index) const
{
    const ParameterIndex first = firstChildParameter();
    if (index < first)
        return nullptr;
    ParameterIndex local = index - first;
    for (const Child& c : children_) {
        const ParameterIndex count = c.patcher->getNumParameters();
        if (local < count) {
            index = local;
            return c.patcher.get();
        }
        local -= count;
    }
    return nullptr;
}

ParameterIndex SubpatcherFrame::getNumParameters() const
{
    ParameterIndex n = firstChildParameter();
    for (const Child& c : children_)
        n += c.patcher->getNumParameters();
    return n;
}

const char* SubpatcherFrame::getParameterName(ParameterIndex index) const
{
    if (PatcherInterface* holder = parameterHolder(index))
        return holder->getParameterName(index);
    return bogus;
}

const char* SubpatcherFrame::getParameterId(ParameterIndex index) const
{
    if (PatcherInterface* holder = parameterHolder(index))
        return holder->getParameterId(index);
    return bogus;
}

void SubpatcherFrame::getParameterInfo(ParameterIndex index, ParameterInfo* info) const
{
    if (PatcherInterface* holder = parameterHolder(index))
        holder->getParameterInfo(index, info);
}

ParameterValue SubpatcherFrame::getParameterValue(ParameterIndex index)
{
    if (PatcherInterface* holder = parameterHolder(index))
        return holder->getParameterValue(index);
    return 0;
}

void SubpatcherFrame::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    // Without children the time stays as it is. With children it moves even when no child holds
    // the index.
    if (children_.empty())
        return;
    setEventTime(time);
    if (PatcherInterface* holder = parameterHolder(index))
        holder->setParameterValue(index, value, time);
}

ParameterValue SubpatcherFrame::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    if (PatcherInterface* holder = parameterHolder(index))
        return holder->convertToNormalizedParameterValue(index, value);
    return value;
}

ParameterValue SubpatcherFrame::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    const ParameterValue clamped = clampToUnit(value);
    if (PatcherInterface* holder = parameterHolder(index))
        return holder->convertFromNormalizedParameterValue(index, clamped);
    return clamped;
}

ParameterValue SubpatcherFrame::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    if (PatcherInterface* holder = parameterHolder(index))
        return holder->constrainParameterValue(index, value);
    return value;
}

void SubpatcherFrame::sendParameter(ParameterIndex index, bool ignoreValue)
{
    // Each frame adds its own offset on the way up: index 1 from a child with offset 3 reaches the
    // parent as 4, and a parent frame with offset 5 passes on 9.
    if (PatcherInterface* parent = getPatcher())
        parent->sendParameter(index + parameterOffset_, ignoreValue);
}

void SubpatcherFrame::processNormalizedParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    setParameterValueNormalized(index, value, time);
}

void SubpatcherFrame::processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    setParameterValue(index, value, time);
}

void SubpatcherFrame::processParameterBangEvent(ParameterIndex index, MillisecondTime time)
{
    setParameterValue(index, getParameterValue(index), time);
}

// Preparation and processing ------------------------------------------------------------

void SubpatcherFrame::growBuffers(Index maxBlockSize)
{
    // prepareToProcess stores the new maximum only after this call, so maxBlockSize_ is still the
    // previous one here.
    if (maxBlockSize <= maxBlockSize_ && buffersAllocated_)
        return;
    PlatformInterface& platform = Platform::instance();
    if (maxBlockSize > bufferCapacity_) {
        bool grown = maxBlockSize <= std::numeric_limits<std::size_t>::max() / sizeof(SampleValue);
        for (Index i = 0; grown && i < buffers_.size(); ++i) {
            // Each result is stored at once, because a successful realloc ends the old block.
            // bufferCapacity_ rises only when every buffer has grown, so after a partial failure
            // it still holds for the shortest one.
            void* block = platform.realloc(buffers_[i], static_cast<std::size_t>(maxBlockSize * sizeof(SampleValue)));
            if (block == nullptr)
                grown = false;
            else
                buffers_[i] = static_cast<SampleValue*>(block);
        }
        if (grown) {
            bufferCapacity_ = maxBlockSize;
        } else {
            // The buffers keep (at least) their old size; longer blocks are
            // silenced by process.
            platform.printErrorMessage("subpatcher: could not allocate its block buffers; blocks longer than before are silenced");
        }
    }
    // Only the part beyond the previous maximum is cleared. After maxima of 512 and then 128, a
    // new 256 needs no realloc but clears samples 128 to 255, which may hold old signal.
    const Index from = buffersAllocated_ ? maxBlockSize_ : 0;
    const Index to = maxBlockSize < bufferCapacity_ ? maxBlockSize : bufferCapacity_;
    if (from < to) {
        for (SampleValue* b : buffers_)
            platform.memset(b + from, 0, static_cast<std::size_t>((to - from) * sizeof(SampleValue)));
    }
    buffersAllocated_ = true;
}

void SubpatcherFrame::prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool force)
{
    if (!isUsableRate(sampleRate))
        return;
    growBuffers(maxBlockSize);
    PrepareInfo info;
    info.force = force;
    info.changed = sampleRate != sampleRate_ || maxBlockSize != maxBlockSize_;
    if (info.changed) {
        blockSize_ = maxBlockSize;
        maxBlockSize_ = maxBlockSize;
        sampleRate_ = sampleRate;
        samplePeriod_ = 1.0 / sampleRate;
    }
    // The frame's own objects come first, then the children, so afterChildrenPrepared runs when
    // every child has had its preparation call.
    prepareObjects(info);
    for (const Child& c : children_)
        c.patcher->prepareToProcess(sampleRate, maxBlockSize, force);
    afterChildrenPrepared(info);
}

void SubpatcherFrame::finishMoves() noexcept
{
    endMoves();
    for (const Child& c : children_)
        if (c.frame != nullptr)
            c.frame->finishMoves();
}

void SubpatcherFrame::clearSignalState() noexcept
{
    clearSignals();
    for (const Child& c : children_)
        if (c.frame != nullptr)
            c.frame->clearSignalState();
}

void SubpatcherFrame::returnToStart() noexcept
{
    for (Index i = 0; i < numDataRefOwners(); ++i)
        dataRefOwner(i)->returnToStart();
    returnPlaceToStart();
    for (const Child& c : children_)
        if (c.frame != nullptr)
            c.frame->returnToStart();
}

void SubpatcherFrame::process(ConstSignals inputs, Index numInputs, Signals outputs, Index numOutputs, Index n)
{
#ifndef NDEBUG
    // A block's pieces cover it in order, without a gap or an overlap, before
    // the next block starts: a design that reads piece() relies on it.
    const Piece p = piece(n);
    assert(p.from == pieceEnd_ && p.from + n <= p.blockLength && "a block's pieces follow one another");
    // pieceEnd_ is where the next piece has to begin: a block of 64 in pieces of 16 leaves 16, 32,
    // 48 and then 0 for the next block.
    pieceEnd_ = p.ends(n) ? 0 : p.from + n;
#endif
    // A piece's block is the whole block (events place themselves in it).
    blockSize_ = piece_.blockLength > 0 ? piece_.blockLength : n;
    EngineInterface* e = getEngine();
    // blockSize_ has to be set before this, because the offset is clamped to it. The engine's own
    // time gives offset 0; without an engine the last event's time is kept.
    setEventTime(e != nullptr ? e->getCurrentTime() : currentTime_);

    // A design on fixed blocks is prepared for blocks no longer than its
    // maximum; every other design for any block its buffers hold.
    const Index longest = hasFixedVectorSize() && maxBlockSize_ < bufferCapacity_ ? maxBlockSize_ : bufferCapacity_;
    // Buffers never shrink, so after a preparation with a smaller maximum a design without fixed
    // blocks still takes blocks up to the old capacity.
    if (buffersAllocated_ && n <= longest) {
        const SampleValue* zero = zeroBuffer();
        SampleValue* dummy = dummyBuffer();
        // Missing ports get a stand-by buffer so that processBlock can use every pointer
        // unchecked. Missing inputs share one, which must stay zero; missing outputs share
        // another, so a design cannot read back there what it wrote for one port.
        for (Index k = 0; k < inputPointers_.size(); ++k) {
            const SampleValue* p = inputs != nullptr && k < numInputs ? inputs[k] : nullptr;
            inputPointers_[k] = p != nullptr ? p : zero;
        }
        for (Index k = 0; k < outputPointers_.size(); ++k) {
            SampleValue* p = outputs != nullptr && k < numOutputs ? outputs[k] : nullptr;
            outputPointers_[k] = p != nullptr ? p : dummy;
        }
        processBlock(BlockIO(inputPointers_.data(), inputPointers_.size(), outputPointers_.data(), outputPointers_.size()), n);
    } else {
        // Not prepared for this block: silence on every output given.
        for (Index k = 0; outputs != nullptr && k < numOutputs; ++k) {
            if (outputs[k] != nullptr) {
                for (Index i = 0; i < n; ++i)
                    outputs[k][i] = 0;
            }
        }
    }
    // Counted after processBlock, which therefore sees the position of its first sample. Silenced
    // blocks count too, so the position keeps up with the stream.
    processedSamples_ += n;
    // A piece holds for one call; a later call without one is taken as a whole block.
    piece_ = Piece{};
}

// State and tags ------------------------------------------------------------------------

void SubpatcherFrame::getPreset(PatcherStateInterface& state)
{
    for (const Child& c : children_) {
        PatcherStateInterface& children = state.getSubState("__sps");
        // Children are keyed by name, so two children of one name in a frame would ask for the
        // same sub-state.
        c.patcher->getPreset(children.getSubState(c.name));
    }
}

DataRef* SubpatcherFrame::getDataRef(Index index)
{
    DataRefOwner* owner = dataRefOwner(index);
    return owner != nullptr ? &owner->dataRef() : nullptr;
}

const char* SubpatcherFrame::resolveTag(MessageTag tag) const
{
    // The frame's own names win over its children's, and an earlier child's over a later one's.
    if (const char* name = ownTagName(tag))
        return name;
    for (const Child& c : children_) {
        if (const char* name = c.patcher->resolveTag(tag))
            return name;
    }
    return nullptr;
}

// Events -------------------------------------------------------------------------------------

void SubpatcherFrame::processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value)
{
    // Clock events are not handed to children, since each frame schedules with itself as target. A
    // frame with no clock registered keeps its time.
    if (!handlesClocks())
        return;
    setEventTime(time);
    dispatchClock(index, hasValue, value);
}

void SubpatcherFrame::processOutletEvent(EngineLink* sender, OutletIndex index, ParameterValue value, MillisecondTime time)
{
    setEventTime(time);
    processOutletAtCurrentTime(sender, index, value);
}

void SubpatcherFrame::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    if (numDataRefOwners() > 0) {
        setEventTime(time);
        if (index >= 0) {
            if (DataRefOwner* owner = dataRefOwner(static_cast<Index>(index)))
                owner->rebindView();
        }
    }
    // The index goes down unchanged and a child frame looks it up among its own owners, so index 0
    // rebinds the first owner here and the first owner there.
    for (const Child& c : children_)
        c.patcher->processDataViewUpdate(index, time);
}

void SubpatcherFrame::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, number value)
{
    if (!handlesNumbers() && children_.empty())
        return;
    setEventTime(time);
    dispatchNumber(tag, objectId, value);
    // Children get the message even when a handler here has acted, so one tag pair can have
    // receivers at several levels, the parent's first.
    for (const Child& c : children_)
        c.patcher->processNumMessage(tag, objectId, time, value);
}

void SubpatcherFrame::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& value)
{
    if (!handlesLists() && children_.empty())
        return;
    setEventTime(time);
    dispatchList(tag, objectId, value);
    for (const Child& c : children_)
        c.patcher->processListMessage(tag, objectId, time, value);
}

void SubpatcherFrame::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    // The test is per kind: a childless frame with only number handlers keeps its time when a bang
    // arrives.
    if (!handlesBangs() && children_.empty())
        return;
    setEventTime(time);
    dispatchBang(tag, objectId);
    for (const Child& c : children_)
        c.patcher->processBangMessage(tag, objectId, time);
}

} // namespace DSPR
