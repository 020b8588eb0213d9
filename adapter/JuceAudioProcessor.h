// The host adapter: presents one patch to the host through the framework's
// audio processor. It owns the runtime's core object, builds buses, host
// parameters and programs from the patch description, converts blocks and
// events between the framework and the runtime (through a FIFO for a patch
// that runs on fixed blocks), and runs a worker thread that loads audio files
// into data refs and frees buffers the audio thread gave up.
#pragma once

#include "adapter/DSPR_BinaryData.h"
#include "adapter/FixedBlockFifo.h"
#include "adapter/JuceAudioParameters.h"
#include "adapter/Vst3HostEdits.h"
#include "runtime/DSPR.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>
#include <readerwriterqueue/readerwriterqueue.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace DSPR {

// The factory presets: programs 1 to n.
struct NamedPresetEntry {
    std::string name;
    std::shared_ptr<PatcherState> preset;
};
using PresetList = std::vector<std::shared_ptr<NamedPresetEntry>>;

// Posted to the data-ref listener after a file was loaded into a data ref.
class DataRefUpdatedMessage : public juce::Message {
public:
    DataRefUpdatedMessage(juce::String id, juce::String fileName) : dataRefId(std::move(id)), file(std::move(fileName)) {}
    const juce::String dataRefId;
    const juce::String file;
};

class JuceAudioProcessor : public EventHandler,
                           public CoreObjectHolder,
                           public juce::AudioProcessor,
                           public juce::AsyncUpdater,
                           public juce::VST3ClientExtensions,
                           private HostValueListener,
                           private juce::Timer {
public:
    // Makes the patch the adapter installs.
    using PatchFactory = std::function<PatcherInterfacePtr()>;
    // The message tag of a latency report from the patch.
    static constexpr MessageTag latencyMessageTag = 0xf0ec649c;

    // Builds the adapter on the message thread from the patch, the parsed
    // patch description and factory presets, and the named files the
    // description's external data refs name. Without a parameter factory
    // one is made for the construction. Sections of the description that
    // cannot be read are reported on the standard error stream and skipped.
    JuceAudioProcessor(const PatchFactory& makePatch, const nlohmann::json& description, const nlohmann::json& presets,
        const BinaryData& binaryData, JuceAudioParameterFactory* parameterFactory = nullptr);
    // Stops and joins the worker first (it is woken, never killed).
    ~JuceAudioProcessor() override;

    // Makes an editor for the processor (message thread).
    using EditorFactory = std::function<juce::AudioProcessorEditor*(JuceAudioProcessor& processor, CoreObject& core)>;
    // Gives the processor the editor that createEditor makes (message thread,
    // before a host asks for one); without it the processor has no editor.
    // The runtime's generic editor offers itself through useGenericEditor.
    void setEditorFactory(EditorFactory factory) { editorFactory_ = std::move(factory); }

    // Listeners are the processor's (the worker's are not offered).
    using juce::AudioProcessor::addListener;
    using juce::AudioProcessor::removeListener;

    // The buses from "inlets" and "outlets", or from the channel counts.
    static BusesProperties makeBusesPropertiesForDSPRObject(CoreObject& coreObject, const nlohmann::json& description);

    // Runtime events (EventHandler) -----------------------------------------------
    // Audio thread: only raises a flag, which the message thread looks at
    // every few milliseconds (posting a message there would take a lock).
    void eventsAvailable() override;
    void handleParameterEvent(const ParameterEvent& event) override;
    void handleMessageEvent(const MessageEvent& event) override;
    void handlePresetEvent(const PresetEvent& event) override;
    void handleStartupEvent(const StartupEvent& event) override;

    // The framework's processor --------------------------------------------------
    // Prepares the engine for processingBlockSize() samples. Every host block
    // then goes through the FIFO, in buffers made here: for a patch that only
    // takes blocks of its prepared size (hasFixedVectorSize) the host's
    // blocks, whatever their sizes, become the same blocks for the patch,
    // delayed by fixedBlockLatency(); any other patch gets each host block at
    // once, cut into pieces no longer than the prepared size (a host may hand
    // over a longer block than it announced).
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    // The FIFO empty again, handing out silence (as after its first
    // preparation; a later one of the same shape keeps what it holds), and
    // the host's play head forgotten as a new instance has it (the next
    // block tells the engine all it gives, and places nothing on a timeline
    // until the host gives one), under the callback lock: a host may call
    // this while its audio thread runs a block.
    void reset() override;
    bool isBusesLayoutSupported(const BusesLayout&) const override { return true; }
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    // The editor the factory given to setEditorFactory makes; none without one.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return editorFactory_ != nullptr; }
    const juce::String getName() const override { return "Zovuzor Edodoza"; }
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override { return false; }
    bool silenceInProducesSilenceOut() const { return false; }
    double getTailLengthSeconds() const override { return 0; }
    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram_; }
    // Queues a copy of the program's preset for the next block (never on the
    // audio thread: it allocates). The host parameters report the program's
    // values when this returns, and the host is told of those that changed
    // (see tellHostOfNewParameterValues).
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    // The engine's current preset as compact JSON text and a zero byte.
    void getStateInformation(juce::MemoryBlock& destData) override;
    // Such text back into the engine for the next block (the parameters
    // report it when this returns, see tellHostOfRestoredValues); a block
    // that does not parse keeps the current state.
    void setStateInformation(const void* data, int sizeInBytes) override;

    // VST3: the host's component handler, through which the host hears of
    // values at once on its own thread (see Vst3HostEdits).
    void setIComponentHandler(Steinberg::FUnknown* handler) override { vst3Edits_.setHandler(handler); }

    // Drains the parameter interface (message thread; also a host thread
    // that restores a state). Drains on different threads take turns, and
    // none starts once stopMessageThreadWork has begun.
    void handleAsyncUpdate() override;
    // The worker's rounds: queued file loads, then the blocks the engine
    // gave back, until asked to exit (worker thread).
    void runWorker(juce::Thread& worker);
    // The file-loading worker ("fileLoadAndDealloc"): a thread object of its
    // own, so that its start and end never race the constructors and
    // destructors of the classes derived from this one.
    juce::Thread& worker() noexcept { return worker_; }

    // Loads a whole audio file into the external data ref of that id
    // (constructor and worker thread). Without a reader nothing happens.
    void loadDataRef(const juce::String& id, const juce::String& fileName, std::unique_ptr<juce::AudioFormatReader> reader);
    // Queues a file for the worker to load into a data ref.
    void requestFileLoad(const juce::String& id, const juce::String& path);
    // The listener told of every file loaded into a data ref (an editor),
    // set and cleared under the data-ref mutex, under which the worker posts
    // to it: once cleared, nothing is posted to it any more.
    void setDataRefListener(juce::MessageListener* listener);
    // Clears the slot when it holds this listener (a newer one stays).
    void clearDataRefListener(juce::MessageListener* listener);
    juce::MessageListener* getDataRefListener() const;

    // Host MIDI messages that found no room in a block's list (any thread).
    std::uint64_t getNumDroppedMidiMessages() const noexcept { return droppedMidiMessages_.load(std::memory_order_relaxed); }
    // The patch's MIDI messages that found no room in the host's MIDI buffer
    // (any thread).
    std::uint64_t getNumDroppedMidiOutput() const noexcept { return droppedMidiOutput_.load(std::memory_order_relaxed); }
    // The room for MIDI messages per block, in and out, taken at preparation.
    static constexpr Index midiRoom = 1024;
    // The delay the FIFO in front of a fixed-block patch adds, in samples (0
    // for a patch that takes the host's blocks).
    Index fixedBlockLatency() const noexcept { return fifo_.latency(); }
    // Whether the host's blocks are gathered into the patch's fixed blocks.
    bool usesFixedBlocks() const noexcept { return fifo_.fixedBlocks() && fifo_.blockSize() > 0; }

    // What construction made, for the processor and for tests.
    const std::map<ParameterIndex, int>& getParameterIndexMap() const noexcept { return parameterIndexMap_; }
    const std::set<ParameterIndex>& getNotifySet() const noexcept { return notifySet_; }
    juce::String getDataRefFileName(const juce::String& id) const;
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager_; }

protected:
    // Stops the message thread's work for good: after it returns no poll or
    // drain starts, and none is under way on another thread (it waits for
    // one to end). A host may destroy the processor on a thread other than
    // the one that runs the poll. The destructor calls it first; a derived
    // processor calls it at the start of its own destructor, before its own
    // part goes.
    void stopMessageThreadWork();
    // Called once by stopMessageThreadWork when it finds a poll or drain
    // under way on another thread and starts to wait for it. Does nothing; a
    // subclass may watch the waits.
    virtual void onWaitForMessageThreadWork() noexcept {}

    // Makes the program current without applying it: a restored state
    // carries its own preset. An index the list does not have is ignored.
    void restoreCurrentProgram(int index);
    // A restored state's preset (none: the patch keeps its own) for the next
    // block; older reports still queued are drained and the host is told of
    // the restored values (see tellHostOfRestoredValues). The message
    // thread's work waits meanwhile, so that nothing it tells the host was
    // read before the restore and reaches the host after it. Never on the
    // audio thread.
    void restorePreset(UniquePtr<PatcherState> preset);
    // Tells the host of each host parameter's value that the host does not
    // hold (after a program change), as a change gesture with its value,
    // where this thread can reach the host at once: through a VST3 host's
    // handler on the host's thread, or through the listeners (the wrappers)
    // on any thread but a VST3 plug-in's off its message thread, where the
    // framework's wrapper would pass the value on only with a later block.
    // What is not told here the message thread's poll tells. Never on the
    // audio thread.
    void tellHostOfNewParameterValues();
    // After a restore (never on the audio thread): a VST3 host reads every
    // value back itself (the wrapper restarts its parameters), every other
    // host is told every value.
    void tellHostOfRestoredValues();
    // Tells the host of every host parameter's value, as
    // tellHostOfNewParameterValues does, whether the host holds it or not.
    void tellHostOfEveryParameterValue();

    // The block size the engine is prepared with for a preparation at this
    // rate and host maximum: the host's maximum unless a derived processor
    // knows the size its patch runs on.
    virtual Index processingBlockSize(double sampleRate, int maximumExpectedSamplesPerBlock);

    // The block's time frame: blockStart is the engine time of the block's
    // first input sample (in the FIFO's timeline with fixed blocks), and an
    // output sample lies outputDelay samples after the input it follows.
    struct TimeFrame {
        double sampleRate = 0;
        MillisecondTime blockStart = 0;
        double msPerSample = 0;
        double samplesPerMs = 0;
        Index outputDelay = 0;
    };
    // Play-head changes become events, and the play head's position while the
    // transport plays places the block the FIFO gathers on the timeline (see
    // gatheringBlockPosition_); host MIDI becomes runtime MIDI, which waits
    // (at most midiRoom events) until the engine runs.
    TimeFrame preProcess(juce::MidiBuffer& midi);
    // Runtime MIDI output back into the host's buffer of `samples` samples;
    // with fixed blocks, events that fall after this block wait for the next.
    // The host's buffer never grows: its storage is the one made at
    // preparation (swapped in on the first block, while the buffer is empty)
    // or, in a buffer of other storage, as many bytes as it held on the way
    // in; events beyond that room are dropped and counted.
    void postProcess(const TimeFrame& frame, juce::MidiBuffer& midi, Index samples);
    // Runs a host block through the FIFO, the one place where host blocks are
    // cut, into the engine's blocks, each told where it starts on the host's
    // timeline when that is known.
    template <typename Sample>
    void runBlocks(const Sample* const* inputs, Sample* const* outputs, Index channels, Index samples);
    // The whole host block: events in, the FIFO, events out. A block that
    // fails is silent: nothing may reach the host from its audio thread.
    template <typename Sample>
    void processHostBlock(juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi);
    // A single host input channel feeds every input of the patch: it is
    // copied into the buffer's other channels (which only carry output).
    template <typename Sample>
    void spreadMonoInput(juce::AudioBuffer<Sample>& buffer) const noexcept;

private:
    // A step of the bus reading: counts the signal ports of one direction
    // per bus name (in name order) and adds one bus per name. False when the
    // ports are not an array.
    static bool addBusesFromPorts(bool isInput, const juce::String& defaultName, const nlohmann::json& ports, BusesProperties& properties);
    static CoreObject& installPatch(CoreObject& coreObject, const PatchFactory& makePatch);
    void readFactoryPresets(const nlohmann::json& presets);
    void loadExternalDataRefs(const nlohmann::json& description, const BinaryData& binaryData);
    void drainReleasedBuffers();
    void timerCallback() override;
    // A host set a parameter: a host that holds another value than the one
    // taken hears of it, a VST3 host on its own thread at once. An LV2 host
    // hears of every change it made from the message thread's poll: the
    // framework's wrapper takes a value between two steps as the nearest one
    // before it arrives here and never tells the host.
    void hostSetValue(FloatParameter& parameter, float value) override;
    // Tells the host of the parameter's current value (see
    // tellHostOfNewParameterValues); when this thread cannot, marks it for
    // the message thread's poll.
    void tellHost(FloatParameter& parameter);
    // The poll's share: tells the host what was marked to be told.
    void tellHostOfMarkedValues();
    // Whether a change the listeners hear of here reaches the host at once.
    bool listenersReachTheHostHere() const;
    // Forgets what the engine was told of the play head and the block's
    // place on the timeline, as a new instance has them (a reset, a
    // preparation).
    void forgetPlayHead() noexcept;
    // Starts the worker once, from the first call that can only come after
    // construction: the first poll, preparation or file request.
    void startWorker();
    std::once_flag workerStarted_;
    class Worker : public juce::Thread {
    public:
        explicit Worker(JuceAudioProcessor& owner) : juce::Thread("fileLoadAndDealloc"), owner_(owner) {}
        ~Worker() override { stopThread(-1); }
        void run() override { owner_.runWorker(*this); }

    private:
        JuceAudioProcessor& owner_;
    };
    Worker worker_{*this};

    // The FIFO between the host and the engine.
    FixedBlockFifo fifo_;
    EventList<MidiEvent> midiInputEvents_{256};
    EventList<MidiEvent> midiOutputEvents_{256};
    std::atomic<std::uint64_t> droppedMidiMessages_{0};
    std::atomic<std::uint64_t> droppedMidiOutput_{0};
    // The storage made at preparation for the host's MIDI buffer (see
    // postProcess): held here until a host buffer takes it, then whatever
    // that buffer held. Its data, its room, and the buffer that took it.
    juce::MidiBuffer midiOutputStorage_;
    const juce::uint8* ownMidiData_ = nullptr;
    Index ownMidiRoom_ = 0;
    const juce::MidiBuffer* ownMidiHolder_ = nullptr;
    // The bytes the host's buffer held on the way in (audio thread).
    Index hostMidiBytes_ = 0;
    EditorFactory editorFactory_;
    std::unique_ptr<PresetList> presetList_;
    std::shared_ptr<PatcherState> initialPreset_;
    int currentProgram_ = 0;
    bool startupInProgress_ = false;
    bool presetSettingInProgress_ = false;
    std::map<ParameterIndex, int> parameterIndexMap_;
    std::set<ParameterIndex> notifySet_;
    std::unordered_map<std::string, std::string> dataRefFileNames_;
    mutable std::mutex dataRefMutex_;
    // What the engine was last told of the host's play head: each change
    // becomes an event. Audio thread, and preparation.
    struct PlayHeadTold {
        double tempo = -1.0;
        std::int32_t timeSignature[2] = {0, 0};
        double beatTime = -1.0;
        bool playing = false;
    };
    PlayHeadTold playHeadTold_;
    // Where the block the FIFO gathers starts on the host's timeline (the
    // position of its first input sample): set from the play head while the
    // transport plays, carried on by each block the engine runs while the
    // host says nothing new (an LV2 host sends its position only when it
    // changes), none once the transport stops, after a reset and without a
    // play head. Audio thread, and preparation.
    std::optional<std::int64_t> gatheringBlockPosition_;
    juce::AudioFormatManager formatManager_;
    juce::MessageListener* dataRefListener_ = nullptr; // under dataRefMutex_
    std::atomic<bool> eventsPending_{false};
    // Held by the poll and every drain while they run, and by
    // stopMessageThreadWork while it raises messageThreadStopped_ (never
    // taken by the audio thread). Recursive: a drain may start from a
    // handler's call on the same thread.
    std::recursive_mutex messageThreadWork_;
    bool messageThreadStopped_ = false; // under messageThreadWork_
    moodycamel::ReaderWriterQueue<float*> releaseQueue_{64};
    moodycamel::ReaderWriterQueue<std::pair<juce::String, juce::String>> fileLoadQueue_{64};
    Vst3HostEdits vst3Edits_;
    // The audio thread's own way into the engine for the play-head events:
    // a single-producer interface whose queue was taken with it.
    UniquePtr<ParameterEventInterface> audioThreadEvents_;
};

} // namespace DSPR
