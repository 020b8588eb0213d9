#include "runtime/patcher/PatcherInterface.h"

namespace DSPR {

// The header's extern declaration gives this const object external linkage; the default
// getMessageInfo returns a reference to it, so it needs static lifetime.
const MessageInfo NullMessageInfo{};

ParameterInterface::~ParameterInterface() = default;

ParameterValue ParameterInterface::getParameterNormalized(ParameterIndex index)
{
    return convertToNormalizedParameterValue(index, getParameterValue(index));
}

void ParameterInterface::setParameterValueNormalized(ParameterIndex index, ParameterValue normalizedValue, MillisecondTime time)
{
    setParameterValue(index, convertFromNormalizedParameterValue(index, normalizedValue), time);
}

BaseInterface::~BaseInterface() = default;
ProcessInterface::~ProcessInterface() = default;
EventTarget::~EventTarget() = default;
PatcherEventTarget::~PatcherEventTarget() = default;
EngineLink::~EngineLink() = default;
ProbingInterface::~ProbingInterface() = default;
PatcherInterface::~PatcherInterface() = default;
PatcherInterfaceImpl::~PatcherInterfaceImpl() = default;
ExternalBase::~ExternalBase() = default;

void PatcherInterface::initialize(PatcherStateInterface&) { initialize(); }

ParameterValue PatcherInterface::getPolyParameterValue(PatcherInterface**, ParameterIndex index) { return getParameterValue(index); }

void PatcherInterface::setPolyParameterValue(PatcherInterface**, ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    setParameterValue(index, value, time);
}

NullPatcher::NullPatcher() = default;
NullPatcher::~NullPatcher() = default;

void NullPatcher::prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool)
{
    sampleRate_ = sampleRate;
    maxBlockSize_ = maxBlockSize;
}

void NullPatcher::process(ConstSignals, Index, Signals outputs, Index numOutputs, Index n)
{
    if (n == 0 || outputs == nullptr)
        return;
    for (Index i = 0; i < numOutputs; ++i) {
        SampleValue* out = outputs[i];
        // A null channel is skipped while the remaining ones are still silenced.
        if (out == nullptr)
            continue;
        for (Index s = 0; s < n; ++s)
            out[s] = 0;
    }
}

} // namespace DSPR
