/*
 * Provides the sample buffers that blocks are converted through, and the client object that owns
 * an engine together with one parameter interface made by it. Descriptions, channel counts and
 * preparation are forwarded to the engine, while values, changes and events pass through the
 * interface. Conversions between plain and normalized values prefer the interface but can do
 * without it.
 */
#include "runtime/clients/CoreObject.h"

namespace DSPR {

AudioBufferConverterData::~AudioBufferConverterData() { release(); }

// Leaves the object empty and ready for another setup. delete[] accepts null, so a table that was
// only partly filled can be released too.
void AudioBufferConverterData::release() noexcept
{
    for (SampleValue* buffer : table_)
        delete[] buffer;
    table_.clear();
    channels_ = 0;
    samples_ = 0;
}

void AudioBufferConverterData::setup(Index channels, Index samples)
{
    // Repeating a call with the same counts allocates nothing and leaves the buffers' contents and
    // addresses as they were.
    if (channels == channels_ && samples == samples_)
        return;
    // The old buffers go before new ones are made, so pointers obtained earlier from getBuffers or
    // getChannel are invalid from here on, even if the allocation then fails.
    release();
    // Each slot is null before the first allocation. If the third of four throws, release frees
    // two buffers and passes over two nulls.
    table_.assign(channels, nullptr);
    try {
        for (Index c = 0; c < channels; ++c)
            table_[c] = new SampleValue[samples];
    } catch (...) {
        release();
        throw;
    }
    // The counts are set only once the buffers all exist. After a failure they stay 0, so
    // getChannel answers null and a retry allocates afresh.
    channels_ = channels;
    samples_ = samples;
}

// Relies on engine_ being declared before parameterInterface_ in the class: members are
// initialised in declaration order, and the interface is created by the engine.
CoreObject::CoreObject(EventHandler* handler)
    : engine_(new Engine()), parameterInterface_(engine_->createParameterInterface(ParameterEventInterface::MultiProducer, handler))
{
}

CoreObject::~CoreObject()
{
    outputConverter_.release();
    inputConverter_.release();
    // The interface came from the engine, so it is released while the engine still exists.
    parameterInterface_.reset();
    engine_.reset();
}

ParameterIndex CoreObject::getNumParameters() const { return engine_->getNumParameters(); }
const char* CoreObject::getParameterName(ParameterIndex index) const { return engine_->getParameterName(index); }
const char* CoreObject::getParameterId(ParameterIndex index) const { return engine_->getParameterId(index); }
void CoreObject::getParameterInfo(ParameterIndex index, ParameterInfo* info) const { engine_->getParameterInfo(index, info); }

// The value operations need the own interface; without one (it could not be
// made) reads answer 0 and writes are dropped rather than racing the audio
// thread.
ParameterValue CoreObject::getParameterValue(ParameterIndex index)
{
    return parameterInterface_ ? parameterInterface_->getParameterValue(index) : 0;
}

void CoreObject::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    if (parameterInterface_)
        parameterInterface_->setParameterValue(index, value, time);
}

void CoreObject::setParameterValueNormalized(ParameterIndex index, ParameterValue normalizedValue, MillisecondTime time)
{
    if (parameterInterface_)
        parameterInterface_->setParameterValueNormalized(index, normalizedValue, time);
}

ParameterValue CoreObject::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    // Only a number is converted here, so unlike the reads and writes above, this falls back on
    // the engine when there is no own interface.
    return parameterInterface_ ? parameterInterface_->convertToNormalizedParameterValue(index, value)
                               : engine_->convertToNormalizedParameterValue(index, value);
}

ParameterValue CoreObject::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalizedValue) const
{
    return parameterInterface_ ? parameterInterface_->convertFromNormalizedParameterValue(index, normalizedValue)
                               : engine_->convertFromNormalizedParameterValue(index, normalizedValue);
}

ParameterValue CoreObject::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    return parameterInterface_ ? parameterInterface_->constrainParameterValue(index, value)
                               : engine_->constrainParameterValue(index, value);
}

// This count and those below are asked of the engine's patcher on each call rather than stored, so
// they follow a change of patcher.
Index CoreObject::getNumMidiInputPorts() const { return engine_->getPatcher().getNumMidiInputPorts(); }
Index CoreObject::getNumMidiOutputPorts() const { return engine_->getPatcher().getNumMidiOutputPorts(); }
Index CoreObject::getNumInputChannels() const { return engine_->getPatcher().getNumInputChannels(); }
Index CoreObject::getNumOutputChannels() const { return engine_->getPatcher().getNumOutputChannels(); }
Index CoreObject::getProbingChannels(MessageTag outletId) const { return engine_->getProbingChannels(outletId); }

void CoreObject::scheduleEvent(const EventVariant& event)
{
    // Without the interface the event is lost, and the caller gets no sign of it.
    if (parameterInterface_)
        parameterInterface_->scheduleEvent(event);
}

bool CoreObject::prepareToProcess(SampleRate sampleRate, Index maxBlockSize)
{
    // The engine's own answer is passed on, so the caller has to check it.
    return engine_->prepareToProcess(sampleRate, maxBlockSize, false);
}

UniquePtr<ParameterEventInterface> CoreObject::createParameterInterface(ParameterEventInterface::Type type, EventHandler* handler)
{
    // The caller owns the result, which is separate from the interface this object keeps for
    // itself.
    return engine_->createParameterInterface(type, handler);
}

} // namespace DSPR
