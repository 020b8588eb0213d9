// A small patch of the adapter tests' own: three visible parameters shaped
// like the plug-in's (bypass, SPHERE, CONTOUR) and a hidden one, MIDI in and
// out, a latency report and an external data ref; description and preset
// texts of the plug-in's form; the adapter around it and a host listener.
#pragma once

#include "adapter/JuceAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <stdexcept>
#include <vector>

namespace adaptertest {

using namespace DSPR;

// Lists only the three visible parameters. The patch itself reports four, so the one at index 3
// has no entry here.
inline constexpr const char* descriptionText = R"({
  "parameters": [
    {"type": "ParameterTypeNumber", "index": 0, "name": "bypass", "paramId": "bypass", "minimum": 0, "maximum": 1,
     "exponent": 1, "steps": 1, "initialValue": 0, "isEnum": false, "enumValues": [], "displayName": "", "unit": "",
     "order": 0, "debug": false, "visible": true, "signalIndex": null, "ioType": "IOTypeUndefined"},
    {"type": "ParameterTypeNumber", "index": 1, "name": "SPHERE", "paramId": "SPHERE", "minimum": 0, "maximum": 2,
     "exponent": 1, "steps": 3, "initialValue": 1, "isEnum": true, "enumValues": ["0", "1", "2"], "displayName": "",
     "unit": "", "order": 3, "debug": false, "visible": true, "signalIndex": null, "ioType": "IOTypeUndefined"},
    {"type": "ParameterTypeNumber", "index": 2, "name": "CONTOUR", "paramId": "CONTOUR", "minimum": 0, "maximum": 2,
     "exponent": 1, "steps": 3, "initialValue": 1, "isEnum": true, "enumValues": ["0", "1", "2"], "displayName": "",
     "unit": "", "order": 3, "debug": false, "visible": true, "signalIndex": null, "ioType": "IOTypeUndefined"}
  ],
  "numParameters": 3, "numInputChannels": 2, "numOutputChannels": 2, "numMidiInputPorts": 1,
  "externalDataRefs": [],
  "inlets": [{"type": "signal", "index": 1, "tag": "in1", "meta": ""}, {"type": "signal", "index": 2, "tag": "in2", "meta": ""},
             {"type": "midi"}],
  "outlets": [{"type": "signal", "index": 1, "tag": "out1", "meta": "", "comment": "Upmix Out L"},
              {"type": "signal", "index": 2, "tag": "out2", "meta": "", "comment": "Upmix Out R"}],
  "presetid": "dspr"
})";

// SPHERE 0 and CONTOUR 2 both differ from their initial value of 1, so loading this preset visibly
// changes the patch. The layout, an object per parameter id holding a "value", is the one
// getPreset and setPreset use.
inline constexpr const char* presetsText = R"([
  {"name": "untitled", "preset": {"CONTOUR": {"value": 2}, "SPHERE": {"value": 0}, "bypass": {"value": 0}, "__sps": {"DUMMY": {}}}}
])";

// Malformed text throws, so a broken fixture stops the test at once.
inline nlohmann::json parse(const char* text) { return nlohmann::json::parse(text); }

// The position is the parameter index. The preset methods go through the first three only, which
// leaves the last one out of saved states.
inline const char* const ids[] = {"bypass", "SPHERE", "CONTOUR", "hidden"};
inline const char* const choices[] = {"0", "1", "2"};

// bypass 0..1 and SPHERE, CONTOUR 0..2 with their texts; a fourth, hidden
// parameter. MIDI control change 1 moves SPHERE; every MIDI message is sent
// back out at its own time. Outputs are half the inputs.
class TestPatch : public NullPatcher {
public:
    TestPatch() : sample_("sample", false)
    {
        DataType type;
        type.type = DataType::Float32AudioBuffer;
        sample_.setType(type);
    }

    // Starts at the same numbers getParameterInfo gives as initial values; keep the two in step.
    // Writing here directly skips the rounding and the notice that change() brings.
    double values[4] = {0, 1, 1, 0};
    // Negative means nothing to report. Zero or more is sent once, at the end of the next block
    // that runs, and then set back to -1.
    double latencyToReport = -1;
    Index largestBlock = 0;
    // Starts with all bits set so that the first block replaces it.
    Index smallestBlock = ~Index(0);
    bool fixedBlocks = false;          // takes only blocks of its prepared size
    std::vector<std::string> received; // what reached the patch, in order
    bool record = true;                // off: only count (no memory taken)
    long midiReceived = 0;
    bool failBlocks = false; // every block throws
    bool markBlocks = false;  // each output sample also shows its block and its place in it
    int notesPerBlock = 0;    // MIDI notes of its own sent out in every block
    long blocksRun = 0;

    // The same object that getDataRef(0) hands to the adapter.
    DataRef& sample() { return sample_; }

    ParameterIndex getNumParameters() const override { return 4; }
    const char* getParameterName(ParameterIndex i) const override { return i < 4 ? ids[i] : ""; }
    const char* getParameterId(ParameterIndex i) const override { return i < 4 ? ids[i] : ""; }
    // A null info or an index past the end leaves the caller's struct untouched. SPHERE and
    // CONTOUR get maximum 2, three steps and initial value 1; the hidden parameter gets maximum 1
    // and no steps.
    void getParameterInfo(ParameterIndex i, ParameterInfo* info) const override
    {
        if (info == nullptr || i >= 4)
            return;
        info->max = i == 0 || i == 3 ? 1 : 2;
        info->steps = i == 0 ? 2 : i == 3 ? 0 : 3;
        info->initialValue = i == 1 || i == 2 ? 1 : 0;
        // The cast only fits the field's type. The table is constant, so nobody may write through
        // this pointer.
        info->enumValues = i == 1 || i == 2 ? const_cast<const char**>(choices) : nullptr;
        info->visible = i != 3;
    }
    ParameterValue getParameterValue(ParameterIndex i) override { return i < 4 ? values[i] : 0; }
    // Repeats the maximum set in getParameterInfo, and the conversions below rely on the two
    // agreeing.
    double top(ParameterIndex i) const { return i == 0 || i == 3 ? 1 : 2; }
    ParameterValue constrainParameterValue(ParameterIndex i, ParameterValue v) const override
    {
        // Clamps first, then rounds to a whole step: for SPHERE, 1.4 becomes 1 and 2.7 becomes 2.
        return std::round(v < 0 ? 0 : v > top(i) ? top(i) : v);
    }
    ParameterValue convertToNormalizedParameterValue(ParameterIndex i, ParameterValue v) const override
    {
        // Rounds before dividing, so SPHERE at 1.4 gives 1 / 2 = 0.5, and only step positions come
        // out.
        return constrainParameterValue(i, v) / top(i);
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex i, ParameterValue v) const override
    {
        // Clamps but does not round: 0.3 for SPHERE gives 0.6. The rounding to 1 happens when the
        // value reaches change().
        return (v < 0 ? 0 : v > 1 ? 1 : v) * top(i);
    }

    Index getNumMidiInputPorts() const override { return 1; }
    Index getNumMidiOutputPorts() const override { return 1; }
    Index getNumInputChannels() const override { return 2; }
    Index getNumDataRefs() const override { return 1; }
    bool hasFixedVectorSize() const override { return fixedBlocks; }
    DataRef* getDataRef(Index i) override { return i == 0 ? &sample_ : nullptr; }

    void process(ConstSignals inputs, Index numInputs, Signals outputs, Index numOutputs, Index n) override
    {
        // Thrown before anything is written or counted, so a failed block leaves the outputs, the
        // block sizes and blocksRun as they were.
        if (failBlocks)
            throw std::runtime_error("the block failed");
        largestBlock = std::max(largestBlock, n);
        smallestBlock = std::min(smallestBlock, n);
        // An output without a matching input gets silence, plus the mark if marking is on. The
        // mark uses the count before this block is added: sample 5 of the fourth block gets 3/1024
        // + 5/65536, about 0.003006. A patch that is given other block boundaries therefore
        // renders different samples.
        for (Index c = 0; c < numOutputs; ++c)
            for (Index s = 0; s < n; ++s)
                outputs[c][s] = (c < numInputs ? 0.5 * inputs[c][s] : 0)
                    + (markBlocks ? static_cast<double>(blocksRun % 1000) / 1024 + static_cast<double>(s) / 65536 : 0);
        ++blocksRun;
        // The remainder keeps the note number within MIDI's 0 to 127 however many notes are asked
        // for.
        for (int k = 0; k < notesPerBlock; ++k)
            getEngine()->sendMidiEvent(0, 0x90, k % 128, 64, getEngine()->getCurrentTime());
        if (latencyToReport >= 0) {
            getEngine()->sendNumMessage(JuceAudioProcessor::latencyMessageTag, 0, latencyToReport, getEngine()->getCurrentTime());
            latencyToReport = -1;
        }
    }
    // Parameter events, control changes and presets all come through here, so each of them stores
    // a constrained value and tells the engine, even when the value stays the same. The index is
    // not checked: callers must pass one below 4.
    void change(ParameterIndex i, double v)
    {
        values[i] = constrainParameterValue(i, v);
        getEngine()->notifyParameterValueChanged(i, values[i], false);
    }
    void processParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime) override
    {
        if (i < 4)
            change(i, v);
    }
    // Needs at least one byte. Missing second and third bytes go out as 0, and of a longer message
    // only the first three bytes are sent back.
    void processMidiEvent(MillisecondTime time, int, const std::uint8_t* data, Index length) override
    {
        ++midiReceived;
        if (record)
            received.push_back("midi " + std::to_string(length) + " " + std::to_string(data[0]) + " @" + std::to_string(time));
        // The mask drops the channel, so control change 1 counts on all sixteen. Values 0 to 31
        // select 0, 32 to 95 select 1, and 96 to 127 select 2.
        if (length == 3 && (data[0] & 0xF0) == 0xB0 && data[1] == 1)
            change(1, data[2] < 32 ? 0 : data[2] < 96 ? 1 : 2);
        getEngine()->sendMidiEvent(0, data[0], length > 1 ? data[1] : 0, length > 2 ? data[2] : 0, time);
    }
    void processTempoEvent(MillisecondTime, double tempo) override
    {
        if (record)
            received.push_back("tempo " + std::to_string(int(tempo)));
    }
    void processTransportEvent(MillisecondTime, TransportState state) override
    {
        if (record)
            received.push_back("transport " + std::to_string(state));
    }
    void processBeatTimeEvent(MillisecondTime, double beat) override
    {
        if (record)
            received.push_back("beat " + std::to_string(int(beat)));
    }
    void processTimeSignatureEvent(MillisecondTime, std::int32_t n, std::int32_t d) override
    {
        if (record)
            received.push_back("signature " + std::to_string(n) + "/" + std::to_string(d));
    }
    void getPreset(PatcherStateInterface& state) override
    {
        for (ParameterIndex i = 0; i < 3; ++i)
            state.getSubState(ids[i]).add("value", values[i]);
    }
    void setPreset(MillisecondTime, PatcherStateInterface& state) override
    {
        for (ParameterIndex i = 0; i < 3; ++i) {
            PatcherStateInterface& sub = state.getSubState(ids[i]);
            // A parameter absent from the state keeps its present value and sends no notice.
            if (sub.containsValue("value"))
                change(i, sub.getDouble("value"));
        }
    }

private:
    DataRef sample_;
};

// The adapter with a test patch it keeps a pointer to.
struct Rig {
    // The adapter's factory result owns the patch; the pointer kept here is only for looking in,
    // and is valid no longer than the adapter keeps that patch.
    explicit Rig(const nlohmann::json& description = parse(descriptionText), const nlohmann::json& presets = parse(presetsText),
        const BinaryData& files = BinaryDataImpl())
        : adapter([this] { return PatcherInterfacePtr(patch = new TestPatch()); }, description, presets, files)
    {
    }
    void prepare(double rate = 48000, int block = 512) { adapter.prepareToPlay(rate, block); }
    // One block of n samples of 1.0 in both channels.
    void block(int n = 512, juce::MidiBuffer* midi = nullptr)
    {
        juce::AudioBuffer<float> buffer(2, n);
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < n; ++s)
                buffer.setSample(c, s, 1.0f);
        juce::MidiBuffer none;
        adapter.processBlock(buffer, midi != nullptr ? *midi : none);
        lastOutput = buffer;
    }
    // The message thread's share: the engine's notices are drained here and
    // now (the adapter's own poll would do the same a few milliseconds later,
    // however loaded the machine), then the message loop runs a little.
    void pump()
    {
        adapter.handleAsyncUpdate();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    // The position is in the adapter's own list and must exist there, as the entry is dereferenced
    // unchecked.
    juce::AudioProcessorParameter& parameter(int position) { return *adapter.getParameters()[position]; }

    // Must stay declared before the adapter. The factory sets it while the adapter is being
    // constructed, and a later member's nullptr initializer would then wipe it out.
    TestPatch* patch = nullptr;
    JuceAudioProcessor adapter;
    juce::AudioBuffer<float> lastOutput;
};

// What the host hears of its parameters, in order.
struct HostListener : juce::AudioProcessorListener {
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        // Two decimals are kept, so parameter 1 at 0.5 is logged as "value 1 0.50".
        log.push_back("value " + std::to_string(index) + " " + juce::String(value, 2).toStdString());
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            log.push_back("latency");
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        log.push_back("begin " + std::to_string(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        log.push_back("end " + std::to_string(index));
    }
    // Growing this takes memory, so when a render thread is expected to allocate nothing, the
    // callbacks have to arrive on another thread.
    std::vector<std::string> log;
};

// A stereo WAV of `frames` frames: left k / 1000, right -k / 1000.
inline juce::MemoryBlock wavFile(int frames)
{
    // Declared outside the inner scope because the writer must be destroyed before the bytes are
    // returned: only then is the file's header complete and the stream flushed into the block.
    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        // The writer takes over the stream and deletes it. The false makes the stream replace the
        // block's contents instead of appending.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::MemoryOutputStream(bytes, false), 44100, 2, 32, {}, 0));
        juce::AudioBuffer<float> samples(2, frames);
        for (int k = 0; k < frames; ++k) {
            // Frame 500 holds 0.5 on the left and -0.5 on the right, so a reader can tell both the
            // frame and the channel from one value.
            samples.setSample(0, k, float(k) / 1000);
            samples.setSample(1, k, -float(k) / 1000);
        }
        writer->writeFromAudioSampleBuffer(samples, 0, frames);
    }
    return bytes;
}

// Always returns a position, but its fields stay unset until the test fills them in, so a test
// chooses which facts the host reports.
struct TestPlayHead : juce::AudioPlayHead {
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    PositionInfo position;
};

} // namespace adaptertest
