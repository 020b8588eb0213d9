// The runtime's generic editor: a property panel for any patch, with one
// slider row per host parameter, one "load" row per external data ref and,
// when the processor has named programs, a preset row. A host adapter makes
// it in its createEditor once useGenericEditor has been called on it.
#pragma once

#include "runtime/DSPR.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <unordered_map>

namespace DSPR {

class JuceAudioProcessor;
class DSPRAudioProcessorEditor;

// The preferred height of every row of the panel.
inline constexpr int propertyRowHeight = 25;

// One row per host parameter. A change only marks the row; the row's timer
// refreshes it: every 20 ms while changes arrive, backing off by 10 ms per
// quiet tick to 250 ms. The first period is 100 ms.
class ProcessorParameterPropertyComp : public juce::PropertyComponent, public juce::AudioProcessorListener, public juce::Timer {
public:
    static constexpr int firstPollMs = 100;
    static constexpr int busyPollMs = 20;
    static constexpr int pollBackOffMs = 10;
    static constexpr int slowestPollMs = 250;

    // The slider of a row: moves the host parameter, with a change gesture
    // and the host told.
    class ParamSlider : public juce::Slider {
    public:
        ParamSlider(juce::AudioProcessor& processor, int parameterIndex);

        void valueChanged() override;
        // The parameter's current value as text, a space and its label (not
        // the value passed in).
        juce::String getTextFromValue(double value) override;

    private:
        juce::AudioProcessor& owner;
        const int index;
    };

    // Registers itself as a listener of the processor and starts polling.
    ProcessorParameterPropertyComp(const juce::String& name, juce::AudioProcessor& processor, int parameterIndex);
    ~ProcessorParameterPropertyComp() override;

    // Clears the mark; moves the slider to the parameter's value unless the
    // user is dragging it, and updates its text.
    void refresh() override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    // Marks the row when the change is to its own parameter (any thread).
    void audioProcessorParameterChanged(juce::AudioProcessor*, int parameterIndex, float) override;
    void timerCallback() override;

    // Marks the row for its next tick (any thread).
    void markChangePending() noexcept { changePending.store(true, std::memory_order_release); }
    bool isChangePending() const noexcept { return changePending.load(std::memory_order_acquire); }
    ParamSlider& getSlider() noexcept { return slider; }

private:
    juce::AudioProcessor& owner;
    const int index;
    // The host may report a change from any thread.
    std::atomic<bool> changePending{false};
    ParamSlider slider;
};

// The preset row: a combo box of the processor's named programs; choosing
// the item of program k selects program k.
class PresetPropertyComp : public juce::PropertyComponent, public juce::ComboBox::Listener {
public:
    explicit PresetPropertyComp(juce::AudioProcessor& processor);
    ~PresetPropertyComp() override;

    void refresh() override {}
    void comboBoxChanged(juce::ComboBox* box) override;

    juce::ComboBox& getComboBox() noexcept { return comboBox; }

private:
    juce::AudioProcessor& processor;
    juce::ComboBox comboBox{"Presets"};
};

// One row per external data ref: its id, the name of the file loaded into
// it and a "load" button that asks the editor for a file.
class DataRefPropertyComp : public juce::PropertyComponent, public juce::Button::Listener {
public:
    DataRefPropertyComp(const juce::String& dataRefId, JuceAudioProcessor& adapter, DSPRAudioProcessorEditor* owner);
    ~DataRefPropertyComp() override;

    // The right half of the row: the label over four fifths, the button over
    // the last fifth.
    void resized() override;
    void refresh() override {}
    void buttonClicked(juce::Button* button) override;

    juce::Label& getLabel() noexcept { return label; }
    juce::TextButton& getButton() noexcept { return button; }

private:
    JuceAudioProcessor& processor;
    DSPRAudioProcessorEditor* editor;
    juce::Label label;
    juce::TextButton button{"load"};
};

class DSPRAudioProcessorEditor : public juce::AudioProcessorEditor, public EventHandler, public juce::MessageListener, private juce::Timer {
public:
    static constexpr int editorWidth = 400;
    static constexpr int largestHeight = 400;
    static constexpr const char* chooserTitle = "Select an audio file to load..";

    // Opens its own parameter interface on the core and registers itself
    // with the adapter for data-ref notices (message thread).
    DSPRAudioProcessorEditor(JuceAudioProcessor* adapter, CoreObject& core);
    // Leaves the adapter's data-ref notices first, so the worker never posts
    // to an editor that is going.
    ~DSPRAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Audio thread: only raises a flag, which the message thread looks at
    // every few milliseconds (posting a message there would take a lock).
    void eventsAvailable() override;
    // Drains the editor's parameter interface (message thread).
    void drainParameterEvents();
    // Any parameter change may move any row (a patch can couple them).
    void handleParameterEvent(const ParameterEvent& event) override;
    void handlePresetEvent(const PresetEvent& event) override;
    // Shows the file named in a data-ref notice in that data ref's row.
    void handleMessage(const juce::Message& message) override;

    // Asks the user for an audio file for the data ref; a new request
    // replaces the chooser of the previous one.
    void chooseFileForDataRef(const juce::String& dataRefId);
    // Hands a chosen file to the adapter's worker; an empty path or a file
    // that does not exist sends nothing.
    void loadChosenFile(const juce::String& dataRefId, const juce::File& file);

    juce::PropertyPanel& getPanel() noexcept { return panel; }
    const juce::Array<ProcessorParameterPropertyComp*>& getParameterRows() const noexcept { return parameterRows; }
    DataRefPropertyComp* getDataRefRow(const juce::String& dataRefId) const;
    PresetPropertyComp* getPresetRow() const noexcept { return presetRow; }
    const juce::FileChooser* getFileChooser() const noexcept { return fileChooser.get(); }

private:
    void timerCallback() override;

    JuceAudioProcessor* audioProcessor;
    juce::PropertyPanel panel;
    CoreObject& coreObject;
    // Raised on the audio thread, so it outlives the interface below.
    std::atomic<bool> eventsPending{false};
    UniquePtr<ParameterEventInterface> parameterInterface;
    juce::Array<ProcessorParameterPropertyComp*> parameterRows; // the panel owns the rows
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unordered_map<juce::String, DataRefPropertyComp*> dataRefRows;
    PresetPropertyComp* presetRow = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DSPRAudioProcessorEditor)
};

// Makes the adapter's createEditor open a generic editor (message thread).
void useGenericEditor(JuceAudioProcessor& adapter);

} // namespace DSPR
