#include "adapter/JuceAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace DSPR {

namespace {
// How often the message thread looks for events the audio thread left.
constexpr int eventPollMs = 5;
} // namespace

bool JuceAudioProcessor::addBusesFromPorts(bool isInput, const juce::String& defaultName, const nlohmann::json& ports,
    BusesProperties& properties)
{
    if (!ports.is_array())
        return false;
    std::map<std::string, int> channels;
    for (const nlohmann::json& port : ports) {
        if (!port.is_object() || !port.contains("index") || !port.contains("tag") || !port.contains("type"))
            continue;
        const std::string type = port.at("type").get<std::string>(); // not text: an error
        if (type != "signal")
            continue;
        std::string name = defaultName.toStdString();
        const auto meta = port.find("meta");
        if (meta != port.end() && meta->is_object()) {
            const auto bus = meta->find("bus");
            if (bus != meta->end() && bus->is_string())
                name = bus->get<std::string>();
        }
        ++channels[name];
    }
    for (const auto& [name, count] : channels)
        properties.addBus(isInput, juce::String::fromUTF8(name.c_str()), juce::AudioChannelSet::canonicalChannelSet(count), true);
    return true;
}

// Construction ---------------------------------------------------------------------------

CoreObject& JuceAudioProcessor::installPatch(CoreObject& coreObject, const PatchFactory& makePatch)
{
    // The engine releases a patch it does not take.
    coreObject.getEngine().setPatcher(makePatch ? makePatch() : PatcherInterfacePtr());
    return coreObject;
}

juce::AudioProcessor::BusesProperties JuceAudioProcessor::makeBusesPropertiesForDSPRObject(CoreObject& coreObject,
    const nlohmann::json& description)
{
    BusesProperties properties;
    bool read = false;
    try {
        if (description.is_object() && description.contains("inlets")) {
            read = addBusesFromPorts(true, "Input", description.at("inlets"), properties);
            if (read)
                read = description.contains("outlets") && addBusesFromPorts(false, "Output", description.at("outlets"), properties);
        }
    } catch (const std::exception&) {
        std::cerr << "exception processing inlet json" << std::endl;
        read = false;
    }
    if (read)
        return properties;
    BusesProperties fromCounts;
    const auto inputs = static_cast<int>(std::min<Index>(coreObject.getNumInputChannels(), 64));
    const auto outputs = static_cast<int>(std::min<Index>(coreObject.getNumOutputChannels(), 64));
    if (inputs > 0)
        fromCounts.addBus(true, "Input", juce::AudioChannelSet::canonicalChannelSet(inputs), true);
    if (outputs > 0)
        fromCounts.addBus(false, "Output", juce::AudioChannelSet::canonicalChannelSet(outputs), true);
    return fromCounts;
}

JuceAudioProcessor::JuceAudioProcessor(const PatchFactory& makePatch, const nlohmann::json& description, const nlohmann::json& presets,
    const BinaryData& binaryData, JuceAudioParameterFactory* parameterFactory)
    : CoreObjectHolder(this), juce::AudioProcessor(makeBusesPropertiesForDSPRObject(installPatch(coreObject_, makePatch), description))
{
    formatManager_.registerBasicFormats();

    std::unique_ptr<JuceAudioParameterFactory> ownFactory;
    if (parameterFactory == nullptr) {
        ownFactory = std::make_unique<JuceAudioParameterFactory>(description);
        parameterFactory = ownFactory.get();
    }

    // One host parameter per visible runtime parameter, in index order.
    int position = 0;
    const ParameterIndex count = coreObject_.getNumParameters();
    for (ParameterIndex m = 0; m < count; ++m) {
        ParameterInfo info;
        coreObject_.getParameterInfo(m, &info);
        if (!info.visible)
            continue;
        const nlohmann::json& meta = parameterFactory->getMeta(m);
        int versionHint = 1;
        bool notify = true;
        if (meta.is_object()) {
            const auto hint = meta.find("versionhint");
            if (hint != meta.end() && hint->is_number())
                versionHint = wholeNumberClamped<int>(hint->get<double>());
            // The meta stored under the parameter's own index, wherever the
            // item stands in the list.
            const auto announce = meta.find("notify");
            if (announce != meta.end() && announce->is_boolean() && !announce->get<bool>())
                notify = false;
        }
        std::unique_ptr<FloatParameter> parameter = parameterFactory->create(coreObject_, m, info, versionHint, meta);
        if (!parameter)
            continue;
        parameter->setHostValueListener(this);
        parameterIndexMap_[m] = position++;
        addParameter(parameter.release());
        if (notify)
            notifySet_.insert(m);
    }

    initialPreset_ = coreObject_.getEngine().getPresetSync();
    readFactoryPresets(presets);
    loadExternalDataRefs(description, binaryData);

    audioThreadEvents_ = coreObject_.createParameterInterface(ParameterEventInterface::SingleProducer, nullptr);
    // The worker starts on the first call after construction (see
    // startWorker): started here, its run() would race the constructors of
    // the classes derived from this one.
    startTimer(eventPollMs);
}

void JuceAudioProcessor::readFactoryPresets(const nlohmann::json& presets)
{
    if (presets.is_null() || (presets.is_array() && presets.empty()) || (presets.is_object() && presets.empty()))
        return;
    try {
        const nlohmann::json copy = nlohmann::json::parse(presets.dump());
        auto list = std::make_unique<PresetList>();
        auto readItem = [&list](const nlohmann::json& item) {
            if (!item.is_object())
                return;
            auto entry = std::make_shared<NamedPresetEntry>();
            entry->name = item.at("name").get<std::string>();
            entry->preset = std::make_shared<PatcherState>();
            convertJSONObjToPreset(item.at("preset"), *entry->preset);
            list->push_back(std::move(entry));
        };
        if (copy.is_array() || copy.is_object()) {
            for (const nlohmann::json& item : copy)
                readItem(item);
        } else {
            readItem(copy);
        }
        presetList_ = std::move(list);
    } catch (const std::exception& e) {
        std::cerr << "exception reading presets json " << e.what() << std::endl;
    }
}

void JuceAudioProcessor::loadExternalDataRefs(const nlohmann::json& description, const BinaryData& binaryData)
{
    try {
        if (!description.is_object() || !description.contains("externalDataRefs") || !description.at("externalDataRefs").is_array())
            return;
        for (const nlohmann::json& item : description.at("externalDataRefs")) {
            if (!item.is_object() || !item.contains("file") || !item.contains("id"))
                continue;
            const std::string file = item.at("file").get<std::string>();
            const std::string id = item.at("id").get<std::string>();
            std::unique_ptr<juce::AudioFormatReader> reader;
            BinaryDataEntry entry;
            if (binaryData.get(file, entry) && entry.size != 0) {
                for (int i = 0; i < formatManager_.getNumKnownFormats() && !reader; ++i) {
                    auto stream = std::make_unique<juce::MemoryInputStream>(entry.data, entry.size, false);
                    reader.reset(formatManager_.getKnownFormat(i)->createReaderFor(stream.release(), true));
                }
            }
            loadDataRef(juce::String::fromUTF8(id.c_str()), juce::String::fromUTF8(file.c_str()), std::move(reader));
        }
    } catch (const std::exception& e) {
        std::cerr << "exception reading/loading externalDataRefs" << e.what() << std::endl;
    }
}

JuceAudioProcessor::~JuceAudioProcessor()
{
    stopMessageThreadWork();
    // Woken at once and waited for as long as its round takes: a load in
    // progress finishes, nothing is killed.
    worker_.signalThreadShouldExit();
    worker_.notify();
    worker_.stopThread(-1);
    drainReleasedBuffers();
    // Blocks handed to the engine that it still holds go back to the heap
    // here: no block runs any more, and the engine hands nothing back on its
    // way out.
    Engine& engine = coreObject_.getEngine();
    for (Index i = 0; i < engine.getNumExternalDataRefs(); ++i) {
        ExternalDataRef* entry = engine.findExternalDataRef(engine.getExternalDataId(i));
        if (entry == nullptr || entry->data == nullptr || !entry->releaseCallback)
            continue;
        if (entry->dataRef != nullptr)
            entry->dataRef->releaseData();
        delete[] reinterpret_cast<float*>(entry->data);
        entry->data = nullptr;
    }
}

void JuceAudioProcessor::stopMessageThreadWork()
{
    // Stopping the timer and cancelling the update keep new calls from being
    // posted, but neither waits for a call already running on the message
    // thread: the lock does, and the flag turns away calls posted before.
    stopTimer();
    cancelPendingUpdate();
    std::unique_lock<std::recursive_mutex> lock(messageThreadWork_, std::try_to_lock);
    if (!lock.owns_lock()) {
        onWaitForMessageThreadWork();
        lock.lock();
    }
    messageThreadStopped_ = true;
}

// Runtime events ------------------------------------------------------------------------------

void JuceAudioProcessor::eventsAvailable() { eventsPending_.store(true, std::memory_order_release); }

void JuceAudioProcessor::startWorker()
{
    std::call_once(workerStarted_, [this] { worker_.startThread(juce::Thread::Priority::normal); });
}

void JuceAudioProcessor::timerCallback()
{
    const std::lock_guard<std::recursive_mutex> lock(messageThreadWork_);
    if (messageThreadStopped_)
        return;
    startWorker();
    if (eventsPending_.exchange(false, std::memory_order_acquire))
        handleAsyncUpdate();
    // What the host could not be told where a value changed (see
    // tellHostOfNewParameterValues).
    tellHostOfMarkedValues();
}

void JuceAudioProcessor::handleAsyncUpdate()
{
    const std::lock_guard<std::recursive_mutex> lock(messageThreadWork_);
    if (messageThreadStopped_)
        return;
    if (ParameterEventInterface* pi = getParameterInterface())
        pi->drainEvents();
    // After the whole drain: a block that applied two presets reports the
    // older one's values too, and only the last values are the plug-in's.
    tellHostOfMarkedValues();
}

void JuceAudioProcessor::handleParameterEvent(const ParameterEvent& event)
{
    const auto found = parameterIndexMap_.find(event.index);
    if (found == parameterIndexMap_.end())
        return;
    const float value = static_cast<float>(coreObject_.convertToNormalizedParameterValue(event.index, event.value));
    // Every host parameter is one of the factory's (see the constructor).
    auto* parameter = dynamic_cast<FloatParameter*>(getParameters()[found->second]);
    if (parameter == nullptr)
        return;
    // The start-up's reports repeat values the parameters show already, and
    // one may be older than what the host set meanwhile: taken as the host's
    // value, it would keep the host from being told of a later change.
    if (startupInProgress_)
        return;
    if (!presetSettingInProgress_ && notifySet_.count(event.index) == 0) {
        // Kept from the host on purpose: the poll leaves it alone too.
        parameter->setHostValue(value);
        return;
    }
    // A value the host already knows is not told again: after a program or a
    // restore it was told at once, and telling it again now could undo what
    // the host changed since.
    if (parameter->getHostValue() == value)
        return;
    // Nor is a report that the host's own change overtook while it was
    // delivered (the host sets parameters on its threads while this one
    // drains): the parameter shows the host's value, which the host holds,
    // and marking it would only send the host its own value back as an edit.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (static_cast<float>(coreObject_.getParameterNormalized(event.index)) != value)
        return;
    parameter->setHostToBeTold();
}

void JuceAudioProcessor::handleMessageEvent(const MessageEvent& event)
{
    if (event.type != MessageEvent::Number || event.tag != latencyMessageTag)
        return;
    const int latency = wholeNumberClamped<int>(event.numValue);
    if (latency != getLatencySamples())
        setLatencySamples(latency);
}

void JuceAudioProcessor::handlePresetEvent(const PresetEvent& event)
{
    if (event.type == PresetEvent::SettingBegin)
        presetSettingInProgress_ = true;
    else if (event.type == PresetEvent::SettingEnd)
        presetSettingInProgress_ = false;
}

void JuceAudioProcessor::handleStartupEvent(const StartupEvent& event) { startupInProgress_ = event.type == StartupEvent::Begin; }

// Host queries and programs -------------------------------------------------------------------

juce::AudioProcessorEditor* JuceAudioProcessor::createEditor()
{
    return editorFactory_ != nullptr ? editorFactory_(*this, coreObject_) : nullptr;
}

bool JuceAudioProcessor::acceptsMidi() const { return coreObject_.getNumMidiInputPorts() > 0; }
bool JuceAudioProcessor::producesMidi() const { return coreObject_.getNumMidiOutputPorts() > 0; }

int JuceAudioProcessor::getNumPrograms() { return presetList_ ? static_cast<int>(presetList_->size()) + 1 : 1; }

const juce::String JuceAudioProcessor::getProgramName(int index)
{
    if (!presetList_ || index < 0)
        return {};
    if (index == 0)
        return "initial";
    if (static_cast<std::size_t>(index - 1) >= presetList_->size())
        return {};
    return juce::String::fromUTF8((*presetList_)[static_cast<std::size_t>(index - 1)]->name.c_str());
}

void JuceAudioProcessor::setCurrentProgram(int index)
{
    // A program the list does not have changes nothing, not even the
    // current program.
    if (!presetList_ || index < 0 || static_cast<std::size_t>(index) > presetList_->size())
        return;
    const PatcherState* source = nullptr;
    if (index == 0)
        source = initialPreset_.get();
    else
        source = (*presetList_)[static_cast<std::size_t>(index - 1)]->preset.get();
    currentProgram_ = index;
    if (source == nullptr || (index == 0 && source->isEmpty()))
        return;
    // The copy is made here, off the audio thread, and the engine releases
    // it off the audio thread too. It goes the way a restore's preset goes,
    // so that the engine applies programs and restores in the order the host
    // made them. The host parameters report the program's values as soon as
    // the preset is queued, and the host hears of those that changed at once
    // (the engine's own reports follow with the block that applies the
    // preset). The message thread's work waits meanwhile, so that nothing it
    // tells the host was read before the program and reaches the host after
    // it.
    auto state = std::make_unique<PatcherState>();
    copyPreset(*source, *state);
    const std::lock_guard<std::recursive_mutex> lock(messageThreadWork_);
    coreObject_.getEngine().setPresetSync(UniquePtr<PatcherState>(state.release()));
    tellHostOfNewParameterValues();
}

bool JuceAudioProcessor::listenersReachTheHostHere() const
{
    return wrapperType != wrapperType_VST3 || juce::MessageManager::existsAndIsCurrentThread();
}

void JuceAudioProcessor::tellHost(FloatParameter& parameter)
{
    // Read last: a value the host set meanwhile on another thread is the
    // one told.
    const float value = parameter.getValue();
    if (vst3Edits_.edit(parameter.paramID, value)) {
        parameter.setHostValue(value);
        return;
    }
    if (!listenersReachTheHostHere()) {
        parameter.setHostToBeTold();
        return;
    }
    parameter.setHostValue(value);
    parameter.beginChangeGesture();
    parameter.sendValueChangedMessageToListeners(value);
    parameter.endChangeGesture();
}

void JuceAudioProcessor::tellHostOfMarkedValues()
{
    // Only what was marked: a value the host's thread is telling the host
    // itself meanwhile is not told again from here, where a VST3 host's
    // framework would pass it back to the plug-in later, over newer ones.
    for (auto* parameter : getParameters())
        if (auto* own = dynamic_cast<FloatParameter*>(parameter); own != nullptr && own->takeHostToBeTold())
            tellHost(*own);
}

void JuceAudioProcessor::tellHostOfNewParameterValues()
{
    for (auto* parameter : getParameters()) {
        auto* own = dynamic_cast<FloatParameter*>(parameter);
        if (own != nullptr && own->getValue() != own->getHostValue())
            tellHost(*own);
    }
}

void JuceAudioProcessor::tellHostOfEveryParameterValue()
{
    for (auto* parameter : getParameters())
        if (auto* own = dynamic_cast<FloatParameter*>(parameter))
            tellHost(*own);
}

void JuceAudioProcessor::tellHostOfRestoredValues()
{
    if (wrapperType != wrapperType_VST3) {
        tellHostOfEveryParameterValue();
        return;
    }
    // The wrapper hands the host every parameter's value with the restore,
    // and the host takes them as the plug-in's state, not as edits.
    for (auto* parameter : getParameters())
        if (auto* own = dynamic_cast<FloatParameter*>(parameter))
            own->setHostValue(own->getValue());
}

void JuceAudioProcessor::hostSetValue(FloatParameter& parameter, float value)
{
    // This may be the audio thread: no listener is called here.
    if (wrapperType == wrapperType_LV2) {
        parameter.setHostToBeTold();
        return;
    }
    const float taken = parameter.getValue();
    if (taken == value)
        return;
    if (vst3Edits_.edit(parameter.paramID, taken))
        parameter.setHostValue(taken);
    else
        parameter.setHostToBeTold();
}

void JuceAudioProcessor::restoreCurrentProgram(int index)
{
    if (index >= 0 && index < getNumPrograms())
        currentProgram_ = index;
}

void JuceAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const std::shared_ptr<PatcherState> state = coreObject_.getEngine().getPresetSync();
    const std::string text = convertPresetToJSONObj(*state).dump();
    destData.append(text.c_str(), text.size() + 1);
}

void JuceAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    const char* text = static_cast<const char*>(data);
    const auto length = static_cast<std::size_t>(std::find(text, text + sizeInBytes, '\0') - text);
    try {
        const nlohmann::json object = nlohmann::json::parse(text, text + length);
        auto preset = std::make_unique<PatcherState>();
        convertJSONObjToPreset(object, *preset);
        restorePreset(UniquePtr<PatcherState>(preset.release()));
    } catch (const std::exception& e) {
        std::cerr << "exception reading state " << e.what() << std::endl;
    }
}

void JuceAudioProcessor::restorePreset(UniquePtr<PatcherState> preset)
{
    const std::lock_guard<std::recursive_mutex> lock(messageThreadWork_);
    if (preset)
        coreObject_.getEngine().setPresetSync(std::move(preset));
    handleAsyncUpdate();
    tellHostOfRestoredValues();
}

// Blocks --------------------------------------------------------------------------------------

Index JuceAudioProcessor::processingBlockSize(double, int maximumExpectedSamplesPerBlock)
{
    return static_cast<Index>(std::max(maximumExpectedSamplesPerBlock, 0));
}

void JuceAudioProcessor::forgetPlayHead() noexcept
{
    playHeadTold_ = PlayHeadTold{};
    gatheringBlockPosition_.reset();
}

void JuceAudioProcessor::reset()
{
    const juce::ScopedLock lock(getCallbackLock());
    fifo_.reset();
    forgetPlayHead();
}

void JuceAudioProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    startWorker();
    const auto samples = static_cast<Index>(std::max(maximumExpectedSamplesPerBlock, 0));
    coreObject_.prepareToProcess(sampleRate, processingBlockSize(sampleRate, maximumExpectedSamplesPerBlock));
    const auto channels = static_cast<Index>(std::max(getTotalNumInputChannels(), getTotalNumOutputChannels()));
    PatcherInterface& patcher = coreObject_.getEngine().getPatcher();
    const bool fixedBlocks = patcher.hasFixedVectorSize() && patcher.getMaxBlockSize() > 0;
    const Index fifoBlock = patcher.getMaxBlockSize() > 0 ? patcher.getMaxBlockSize() : samples;
    // A preparation that keeps the FIFO's shape keeps the stream running: the
    // FIFO keeps what it holds, as the patch does.
    if (fifo_.numChannels() != channels || fifo_.blockSize() != fifoBlock || fifo_.fixedBlocks() != fixedBlocks)
        fifo_.prepare(channels, fifoBlock, fixedBlocks ? FixedBlockFifo::Blocks::fixed : FixedBlockFifo::Blocks::upToSize);
    // The FIFO asks for each block's output as it hands it out: the callback
    // that completes a block does only what the block's first sample needs.
    coreObject_.getEngine().setOutputOnDemand(fixedBlocks);
    // A new stream: nothing of the old one waits. The lists take their room
    // here, so that the blocks take none.
    forgetPlayHead();
    midiInputEvents_.clear();
    midiOutputEvents_.clear();
    midiInputEvents_.reserve(midiRoom);
    midiOutputEvents_.reserve(midiRoom);
    // Room in the host's buffer for as many messages as a block's list
    // holds (once: a host buffer may hold it by now).
    if (ownMidiData_ == nullptr) {
        ownMidiRoom_ = midiRoom * (sizeof(std::int32_t) + sizeof(std::uint16_t) + 3);
        midiOutputStorage_.ensureSize(ownMidiRoom_);
        ownMidiData_ = midiOutputStorage_.data.getRawDataPointer();
    }
    // An LV2 host hears of parameter values only from the plug-in's blocks:
    // the first after activation brings every one.
    if (wrapperType == wrapperType_LV2)
        tellHostOfEveryParameterValue();
}

template <typename Sample>
void JuceAudioProcessor::spreadMonoInput(juce::AudioBuffer<Sample>& buffer) const noexcept
{
    if (getTotalNumInputChannels() != 1)
        return;
    for (int c = 1; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom(c, 0, buffer, 0, 0, buffer.getNumSamples());
}

template <typename Sample>
void JuceAudioProcessor::runBlocks(const Sample* const* inputs, Sample* const* outputs, Index channels, Index samples)
{
    Engine& engine = coreObject_.getEngine();
    fifo_.process(
        inputs, channels, outputs, channels, samples,
        [&](const SampleValue* const* in, SampleValue* const* out, Index length) {
            // The MIDI gathered so far is handed over once; each event waits in
            // the engine for the block that holds its time.
            const bool handOver = !midiInputEvents_.empty();
            engine.setTimelinePosition(gatheringBlockPosition_);
            if (gatheringBlockPosition_)
                *gatheringBlockPosition_ += static_cast<std::int64_t>(length);
            try {
                engine.process(in, fifo_.numChannels(), out, fifo_.numChannels(), length, handOver ? &midiInputEvents_ : nullptr,
                    &midiOutputEvents_);
            } catch (...) {
                midiInputEvents_.clear();
                throw;
            }
            midiInputEvents_.clear();
        },
        [&](SampleValue* const* out, Index upTo) { engine.finishBlock(out, fifo_.numChannels(), upTo); });
}

JuceAudioProcessor::TimeFrame JuceAudioProcessor::preProcess(juce::MidiBuffer& midi)
{
    TimeFrame frame;
    frame.sampleRate = coreObject_.getEngine().getPatcher().getSampleRate();
    const bool usable = frame.sampleRate > 0 && std::isfinite(frame.sampleRate);
    frame.msPerSample = usable ? 1000.0 / frame.sampleRate : 0;
    frame.samplesPerMs = usable ? frame.sampleRate / 1000.0 : 0;
    // With fixed blocks the host's block starts inside the block the FIFO
    // gathers, which the engine runs next.
    const MillisecondTime now = coreObject_.getEngine().getCurrentTime() + static_cast<double>(fifo_.fill()) * frame.msPerSample;
    frame.blockStart = now;
    frame.outputDelay = fixedBlockLatency();

    auto schedule = [this](const EventVariant& event) {
        if (audioThreadEvents_)
            audioThreadEvents_->scheduleEvent(event);
    };
    if (juce::AudioPlayHead* playHead = getPlayHead()) {
        if (const auto position = playHead->getPosition()) {
            PlayHeadTold& told = playHeadTold_;
            if (const auto bpm = position->getBpm(); bpm && (*bpm != told.tempo || std::isnan(*bpm))) {
                told.tempo = *bpm;
                schedule(TempoEvent{now, *bpm});
            }
            if (const auto signature = position->getTimeSignature();
                signature && (signature->numerator != told.timeSignature[0] || signature->denominator != told.timeSignature[1])) {
                told.timeSignature[0] = signature->numerator;
                told.timeSignature[1] = signature->denominator;
                schedule(TimeSignatureEvent{now, signature->numerator, signature->denominator});
            }
            if (const auto ppq = position->getPpqPosition(); ppq && (*ppq != told.beatTime || std::isnan(*ppq))) {
                told.beatTime = *ppq;
                schedule(BeatTimeEvent{now, *ppq});
            }
            const bool playing = position->getIsPlaying();
            if (playing != told.playing) {
                told.playing = playing;
                schedule(TransportEvent{now, playing ? RUNNING : STOPPED});
            }
            // With fixed blocks the host's block starts inside the block the
            // FIFO gathers, as many samples in as it holds.
            if (!playing)
                gatheringBlockPosition_.reset();
            else if (const auto samples = position->getTimeInSamples())
                gatheringBlockPosition_ = *samples - static_cast<std::int64_t>(fifo_.fill());
        }
    }

    // Events wait here until the engine runs (with fixed blocks, possibly a
    // later host block); the list keeps the room reserved for it.
    for (const juce::MidiMessageMetadata message : midi) {
        // A longer message (system exclusive) has no runtime form: a cut
        // one would be a different message.
        if (message.numBytes < 1 || message.numBytes > 3)
            continue;
        MidiEvent event;
        event.time = message.samplePosition * frame.msPerSample + now;
        event.port = 0;
        event.length = static_cast<Index>(message.numBytes);
        for (int b = 0; b < message.numBytes; ++b)
            event.data[b] = message.data[b];
        // The list's room is taken at preparation: a block with more
        // messages than that loses the rest, counted.
        if (!midiInputEvents_.addEventWithinCapacity(event))
            droppedMidiMessages_.fetch_add(1, std::memory_order_relaxed);
    }
    hostMidiBytes_ = static_cast<Index>(midi.data.size());
    midi.clear();
    return frame;
}

void JuceAudioProcessor::postProcess(const TimeFrame& frame, juce::MidiBuffer& midi, Index samples)
{
    if (midiOutputEvents_.empty())
        return;
    // The room the host's buffer has without growing; it is empty now.
    Index room = hostMidiBytes_;
    if (ownMidiData_ != nullptr && midi.data.getRawDataPointer() == ownMidiData_ && &midi == ownMidiHolder_) {
        room = std::max(room, ownMidiRoom_);
    } else if (ownMidiData_ != nullptr && midiOutputStorage_.data.getRawDataPointer() == ownMidiData_) {
        midi.swapWith(midiOutputStorage_);
        ownMidiHolder_ = &midi;
        room = ownMidiRoom_;
    }
    Index used = static_cast<Index>(midi.data.size());
    Index kept = 0;
    for (Index i = 0; i < midiOutputEvents_.size(); ++i) {
        const MidiEvent& event = midiOutputEvents_[i];
        const int position = std::max(0,
            wholeNumberClamped<int>((event.time - frame.blockStart) * frame.samplesPerMs + 0.5 + static_cast<double>(frame.outputDelay)));
        if (usesFixedBlocks() && static_cast<Index>(position) >= samples) {
            midiOutputEvents_[kept++] = event;
            continue;
        }
        const Index bytes = event.length + sizeof(std::int32_t) + sizeof(std::uint16_t);
        if (used + bytes > room) {
            droppedMidiOutput_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        midi.addEvent(event.data, static_cast<int>(event.length), position);
        used += bytes;
    }
    midiOutputEvents_.erase(midiOutputEvents_.begin() + static_cast<std::ptrdiff_t>(kept), midiOutputEvents_.end());
}

template <typename Sample>
void JuceAudioProcessor::processHostBlock(juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi)
{
    const TimeFrame frame = preProcess(midi);
    buffer.setNotClear();
    spreadMonoInput(buffer);
    try {
        runBlocks(buffer.getArrayOfReadPointers(), buffer.getArrayOfWritePointers(), static_cast<Index>(buffer.getNumChannels()),
            static_cast<Index>(buffer.getNumSamples()));
    } catch (...) {
        buffer.clear();
        midiOutputEvents_.clear();
    }
    postProcess(frame, midi, static_cast<Index>(buffer.getNumSamples()));
}

void JuceAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { processHostBlock(buffer, midi); }

void JuceAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) { processHostBlock(buffer, midi); }

// The worker ---------------------------------------------------------------------------------

void JuceAudioProcessor::requestFileLoad(const juce::String& id, const juce::String& path)
{
    fileLoadQueue_.enqueue({id, path});
    startWorker();
    worker_.notify();
}

void JuceAudioProcessor::drainReleasedBuffers()
{
    float* released = nullptr;
    while (releaseQueue_.try_dequeue(released))
        delete[] released;
}

void JuceAudioProcessor::runWorker(juce::Thread& worker)
{
    while (!worker.threadShouldExit()) {
        std::pair<juce::String, juce::String> request;
        while (!worker.threadShouldExit() && fileLoadQueue_.try_dequeue(request)) {
            const juce::File file(request.second);
            std::unique_ptr<juce::AudioFormatReader> reader;
            for (int i = 0; i < formatManager_.getNumKnownFormats() && !reader; ++i) {
                juce::AudioFormat* format = formatManager_.getKnownFormat(i);
                if (!format->canHandleFile(file))
                    continue;
                auto stream = std::make_unique<juce::FileInputStream>(file);
                if (!stream->openedOk())
                    continue;
                reader.reset(format->createReaderFor(stream.release(), true));
            }
            loadDataRef(request.first, file.getFileName(), std::move(reader));
        }
        drainReleasedBuffers();
        worker.wait(500);
    }
}

void JuceAudioProcessor::loadDataRef(const juce::String& id, const juce::String& fileName, std::unique_ptr<juce::AudioFormatReader> reader)
{
    if (!reader)
        return;
    try {
        const auto channels = static_cast<int>(reader->numChannels);
        const auto frames = static_cast<int>(std::clamp<juce::int64>(reader->lengthInSamples, 0, std::numeric_limits<int>::max()));
        juce::AudioBuffer<float> read(channels, frames);
        reader->read(&read, 0, frames, 0, true, true);
        std::unique_ptr<float[]> interleaved(new float[static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames)]);
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                interleaved[static_cast<std::size_t>(f) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)]
                    = read.getSample(c, f);
        {
            std::lock_guard<std::mutex> lock(dataRefMutex_);
            Engine& engine = coreObject_.getEngine();
            ExternalDataRef* ref = engine.findExternalDataRef(id.toRawUTF8());
            if (ref != nullptr && ref->dataRef != nullptr && ref->dataRef->getType().type == DataType::Float32AudioBuffer) {
                DataType type;
                type.type = DataType::Float32AudioBuffer;
                type.channels = static_cast<Index>(channels);
                type.samplerate = reader->sampleRate;
                const Index bytes = static_cast<Index>(channels) * static_cast<Index>(frames) * sizeof(float);
                char* block = reinterpret_cast<char*>(interleaved.get());
                // Given back on whatever thread the runtime lets go of it;
                // the worker frees it.
                auto release = [this](const char*, char* data) { releaseQueue_.enqueue(reinterpret_cast<float*>(data)); };
                if (engine.pushExternalData(ExternalDataEvent(id.toRawUTF8(), block, bytes, type, ExternalDataEvent::SetDataRef, release)))
                    interleaved.release();
            }
            // The file loaded last is the one the data ref holds.
            dataRefFileNames_.insert_or_assign(id.toStdString(), fileName.toStdString());
            // Under the mutex: a listener that clears the slot is not posted
            // to from then on.
            if (dataRefListener_ != nullptr)
                dataRefListener_->postMessage(new DataRefUpdatedMessage(id, fileName));
        }
    } catch (const std::exception&) {
        // The load ends quietly.
    }
}

void JuceAudioProcessor::setDataRefListener(juce::MessageListener* listener)
{
    std::lock_guard<std::mutex> lock(dataRefMutex_);
    dataRefListener_ = listener;
}

void JuceAudioProcessor::clearDataRefListener(juce::MessageListener* listener)
{
    std::lock_guard<std::mutex> lock(dataRefMutex_);
    if (dataRefListener_ == listener)
        dataRefListener_ = nullptr;
}

juce::MessageListener* JuceAudioProcessor::getDataRefListener() const
{
    std::lock_guard<std::mutex> lock(dataRefMutex_);
    return dataRefListener_;
}

juce::String JuceAudioProcessor::getDataRefFileName(const juce::String& id) const
{
    std::lock_guard<std::mutex> lock(dataRefMutex_);
    const auto found = dataRefFileNames_.find(id.toStdString());
    return found == dataRefFileNames_.end() ? juce::String() : juce::String::fromUTF8(found->second.c_str());
}

} // namespace DSPR
