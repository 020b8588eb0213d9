// What the generic editor's tests share: the adapter tests' rig and patch,
// a patch with any number of named parameters, a bare framework processor
// whose parameters have any step count, and waiting on the message thread.
#pragma once

#include "AdapterTesting.h"
#include "editor/generic/DSPR_JuceAudioProcessorEditor.h"
#include "tests/editor/support/MessageLoop.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace generictest {

using namespace DSPR;
using adaptertest::Rig;

using editortest::pumpUntil;

// A WAV file of the adapter tests' form in a temporary folder, gone with
// the object.
struct WavFixture {
    explicit WavFixture(int frames, const juce::String& name = "tone.wav")
    {
        const juce::MemoryBlock bytes = adaptertest::wavFile(frames);
        file = folder.getFile().getChildFile(name);
        folder.getFile().createDirectory();
        file.replaceWithData(bytes.getData(), bytes.getSize());
    }
    juce::TemporaryFile folder;
    juce::File file;
    ~WavFixture() { folder.getFile().deleteRecursively(); }
};

// Parameters named as given (their ids), 0..1 continuous; no data refs.
class NamedParametersPatch : public NullPatcher {
public:
    explicit NamedParametersPatch(std::vector<std::string> parameterNames) : names(std::move(parameterNames)) {}

    ParameterIndex getNumParameters() const override { return names.size(); }
    const char* getParameterName(ParameterIndex i) const override { return i < names.size() ? names[i].c_str() : ""; }
    const char* getParameterId(ParameterIndex i) const override { return getParameterName(i); }
    void getParameterInfo(ParameterIndex i, ParameterInfo* info) const override
    {
        if (info != nullptr && i < names.size()) {
            info->max = 1;
            info->visible = true;
        }
    }

private:
    std::vector<std::string> names;
};

// Sample data refs named as given (a name may repeat); no parameters.
class DataRefsPatch : public NullPatcher {
public:
    explicit DataRefsPatch(const std::vector<std::string>& dataRefNames)
    {
        DataType type;
        type.type = DataType::Float32AudioBuffer;
        for (const std::string& name : dataRefNames) {
            refs.push_back(std::make_unique<DataRef>(name.c_str(), false));
            refs.back()->setType(type);
        }
    }

    Index getNumDataRefs() const override { return refs.size(); }
    DataRef* getDataRef(Index i) override { return i < refs.size() ? refs[i].get() : nullptr; }
    DataRef& ref(Index i) { return *refs[i]; }

private:
    std::vector<std::unique_ptr<DataRef>> refs;
};

// The adapter around a NamedParametersPatch.
struct NamedRig {
    NamedRig(std::vector<std::string> names, const nlohmann::json& presets)
        : adapter([names] { return PatcherInterfacePtr(new NamedParametersPatch(names)); }, nlohmann::json::object(), presets,
            BinaryDataImpl())
    {
    }
    JuceAudioProcessor adapter;
};

// A framework parameter with a given step count, value and label.
class StepsParameter : public juce::AudioProcessorParameter {
public:
    StepsParameter(int stepCount, juce::String unit) : steps(stepCount), label(std::move(unit)) {}

    float getValue() const override { return value; }
    void setValue(float newValue) override { value = newValue; }
    float getDefaultValue() const override { return 0; }
    juce::String getName(int) const override { return "p"; }
    juce::String getLabel() const override { return label; }
    float getValueForText(const juce::String& text) const override { return text.getFloatValue(); }
    int getNumSteps() const override { return steps; }
    juce::String getText(float v, int) const override { return juce::String(v, 3); }

    float value = 0;

private:
    const int steps;
    const juce::String label;
};

// A framework processor that only holds parameters.
class BareProcessor : public juce::AudioProcessor {
public:
    StepsParameter& add(int steps, const juce::String& label = {})
    {
        auto* parameter = new StepsParameter(steps, label);
        addParameter(parameter);
        return *parameter;
    }

    const juce::String getName() const override { return "bare"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

} // namespace generictest
