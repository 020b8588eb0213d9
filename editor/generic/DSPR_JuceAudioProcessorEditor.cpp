/*
 * Shows a processor's parameters, external data refs and named programs as rows of a panel and
 * carries changes both ways. A slider move goes straight to the host parameter, while changes
 * coming back only set atomic flags that timers turn into refreshes, so the reporting thread
 * touches no component. A chosen file goes to the adapter, and the row's label follows when a
 * DataRefUpdatedMessage arrives. The editor and its rows keep plain pointers and references to the
 * adapter and core, so both must outlive them.
 */
#include "editor/generic/DSPR_JuceAudioProcessorEditor.h"

#include "adapter/JuceAudioProcessor.h"

#include <algorithm>

namespace DSPR {

namespace {
// How often the editor looks for events the audio thread left.
constexpr int eventPollMs = 10;
// The longest parameter name shown.
constexpr int longestParameterName = 256;
} // namespace

// Parameter rows --------------------------------------------------------------------------------

ProcessorParameterPropertyComp::ParamSlider::ParamSlider(juce::AudioProcessor& processor, int parameterIndex)
    : owner(processor), index(parameterIndex)
{
}

void ProcessorParameterPropertyComp::ParamSlider::valueChanged()
{
    // The array gives null for an index out of range, which the check below turns into no action.
    juce::AudioProcessorParameter* parameter = owner.getParameters()[index];
    if (parameter == nullptr)
        return;
    const auto value = static_cast<float>(getValue());
    // Not-a-number on either side counts as a change.
    if (parameter->getValue() == value)
        return;
    // The gesture calls bracket the one value change, so a host recording automation sees a
    // complete edit. The notification also reaches this row's own listener, which at most costs
    // one extra refresh.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(value);
    parameter->endChangeGesture();
    // The text is read from the parameter, not from the slider's value, so it has to be made again
    // now that the parameter has moved.
    updateText();
}

juce::String ProcessorParameterPropertyComp::ParamSlider::getTextFromValue(double)
{
    juce::AudioProcessorParameter* parameter = owner.getParameters()[index];
    if (parameter == nullptr)
        return {};
    return parameter->getCurrentValueAsText() + " " + parameter->getLabel().trimEnd();
}

ProcessorParameterPropertyComp::ProcessorParameterPropertyComp(const juce::String& name, juce::AudioProcessor& processor,
    int parameterIndex)
    : juce::PropertyComponent(name, propertyRowHeight), owner(processor), index(parameterIndex), slider(processor, parameterIndex)
{
    const juce::AudioProcessorParameter* parameter = processor.getParameters()[parameterIndex];
    // A missing parameter counts as zero steps and so gets the continuous range. With 5 steps the
    // interval is 1 / 4, giving the positions 0, 0.25, 0.5, 0.75 and 1; with 2 steps the slider
    // only switches between 0 and 1.
    const int steps = parameter != nullptr ? parameter->getNumSteps() : 0;
    // Fewer than two steps, or the framework's "continuous" count, is a
    // continuous slider.
    if (steps >= 2 && steps <= 2147483646)
        slider.setRange(0.0, 1.0, 1.0 / (steps - 1));
    else
        slider.setRange(0.0, 1.0);
    slider.setSliderStyle(juce::Slider::LinearBar);
    slider.setTextBoxIsEditable(false);
    slider.setScrollWheelEnabled(true);
    startTimer(firstPollMs);
    addAndMakeVisible(slider);
    owner.addListener(this);
}

ProcessorParameterPropertyComp::~ProcessorParameterPropertyComp()
{
    // Before the slider and the timer go: the host may report from any
    // thread until then.
    owner.removeListener(this);
}

void ProcessorParameterPropertyComp::refresh()
{
    // Cleared before the value is read: a change that lands during the refresh sets the mark again
    // and is picked up by the next tick. Clearing it afterwards could lose that change.
    changePending.store(false, std::memory_order_release);
    if (const juce::AudioProcessorParameter* parameter = owner.getParameters()[index]) {
        // A drag in progress keeps its value; only the text follows.
        if (slider.getThumbBeingDragged() == -1)
            slider.setValue(parameter->getValue(), juce::dontSendNotification);
    }
    slider.updateText();
}

void ProcessorParameterPropertyComp::audioProcessorParameterChanged(juce::AudioProcessor*, int parameterIndex, float)
{
    if (parameterIndex == index)
        markChangePending();
}

// Each tick restarts the timer with a new period. After a change the quiet periods run 30, 40, 50
// ms and so on, reaching 250 ms on the 23rd quiet tick; the next marked tick drops back to 20 ms.
void ProcessorParameterPropertyComp::timerCallback()
{
    if (isChangePending()) {
        refresh();
        startTimer(busyPollMs);
        return;
    }
    startTimer(std::max(1, std::min(getTimerInterval() + pollBackOffMs, slowestPollMs)));
}

// The preset row -------------------------------------------------------------------------------

PresetPropertyComp::PresetPropertyComp(juce::AudioProcessor& owner) : juce::PropertyComponent("Preset", propertyRowHeight), processor(owner)
{
    comboBox.clear(juce::dontSendNotification);
    // Item ids are the program number plus one, because a combo box keeps id 0 for no selection.
    // Unnamed programs are left out without renumbering: with names "A", "" and "C" the ids are 1
    // and 3, and choosing "C" selects program 2.
    for (int program = 0; program < processor.getNumPrograms(); ++program) {
        const juce::String name = processor.getProgramName(program);
        if (name.isNotEmpty())
            comboBox.addItem(name, program + 1);
    }
    comboBox.addListener(this);
    addAndMakeVisible(comboBox);
}

PresetPropertyComp::~PresetPropertyComp() { comboBox.removeListener(this); }

void PresetPropertyComp::comboBoxChanged(juce::ComboBox* box)
{
    // Nothing selected (a cleared box) selects nothing.
    if (box != nullptr && box->getSelectedId() > 0)
        processor.setCurrentProgram(box->getSelectedId() - 1);
}

// Data-ref rows ---------------------------------------------------------------------------------

DataRefPropertyComp::DataRefPropertyComp(const juce::String& dataRefId, JuceAudioProcessor& adapter, DSPRAudioProcessorEditor* owner)
    : juce::PropertyComponent(dataRefId, propertyRowHeight), processor(adapter), editor(owner)
{
    button.addListener(this);
}

DataRefPropertyComp::~DataRefPropertyComp() { button.removeListener(this); }

void DataRefPropertyComp::resized()
{
    // Subtracting the halved width gives an odd pixel to the left side: a row 401 wide trims 201
    // and leaves 200, which the flex weights 2 and 0.5 split into 160 for the label and 40 for the
    // button.
    const juce::Rectangle<int> rightHalf = getLocalBounds().withTrimmedLeft(getWidth() - getWidth() / 2);
    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;
    row.items.add(juce::FlexItem(label).withFlex(2.0f, 1.0f));
    row.items.add(juce::FlexItem(button).withFlex(0.5f, 1.0f));
    row.performLayout(rightHalf);
}

void DataRefPropertyComp::buttonClicked(juce::Button*)
{
    // The row's component name is the data ref id given to the constructor, so it doubles as the
    // key for the request.
    if (editor != nullptr)
        editor->chooseFileForDataRef(getName());
}

// The editor ------------------------------------------------------------------------------------

DSPRAudioProcessorEditor::DSPRAudioProcessorEditor(JuceAudioProcessor* adapter, CoreObject& core)
    : juce::AudioProcessorEditor(static_cast<juce::AudioProcessor&>(*adapter)), audioProcessor(adapter), coreObject(core)
{
    parameterInterface = coreObject.createParameterInterface(ParameterEventInterface::SingleProducer, this);
    setOpaque(true);
    audioProcessor->setDataRefListener(this);
    addAndMakeVisible(panel);

    juce::AudioProcessor& processor = *adapter;
    int height = 0;

    // The panel takes ownership of the rows handed to it and deletes them; parameterRows and the
    // other row pointers kept by the editor only borrow them.
    juce::Array<juce::PropertyComponent*> rows;
    const juce::Array<juce::AudioProcessorParameter*>& parameters = processor.getParameters();
    for (int p = 0; p < parameters.size(); ++p) {
        juce::String name = parameters[p]->getName(longestParameterName);
        if (name.trim().isEmpty())
            name = "Unnamed";
        auto* row = new ProcessorParameterPropertyComp(name, processor, p);
        parameterRows.add(row);
        rows.add(row);
        height += row->getPreferredHeight();
    }
    panel.addProperties(rows);

    for (Index d = 0; d < coreObject.getNumExternalDataRefs(); ++d) {
        // Ids are the names the engine keeps: the adapter looks them up in
        // the same (UTF-8) form.
        const juce::String id = juce::String::fromUTF8(coreObject.getExternalDataId(d));
        auto* row = new DataRefPropertyComp(id, *audioProcessor, this);
        row->getLabel().setText(audioProcessor->getDataRefFileName(id), juce::dontSendNotification);
        row->addAndMakeVisible(row->getLabel());
        row->addAndMakeVisible(row->getButton());
        height += row->getPreferredHeight();
        dataRefRows.emplace(id, row); // the first row of an id keeps it
        panel.addProperties({row});
    }

    bool namedProgram = false;
    // Stops at the first program with a name; when there is none, the preset row is left out and
    // presetRow stays null.
    for (int program = 0; program < processor.getNumPrograms() && !namedProgram; ++program)
        namedProgram = processor.getProgramName(program).isNotEmpty();
    if (namedProgram) {
        presetRow = new PresetPropertyComp(processor);
        panel.addProperties({presetRow});
        height += presetRow->getPreferredHeight();
    }

    // Sizing comes after the rows are added, and it calls resized, which lays out the panel. Ten
    // rows ask for 250 pixels and get them; thirty ask for 750, are held to 400 and scroll; no
    // rows still give 25.
    setSize(editorWidth, std::clamp(height, propertyRowHeight, largestHeight));
    startTimer(eventPollMs);
}

// The body runs before any member is destroyed, so ticks and data-ref notices end while the rows
// still exist. The parameter interface is declared after the panel and therefore goes before the
// panel deletes its rows.
DSPRAudioProcessorEditor::~DSPRAudioProcessorEditor()
{
    stopTimer();
    audioProcessor->clearDataRefListener(this);
}

void DSPRAudioProcessorEditor::paint(juce::Graphics& g) { g.fillAll(juce::Colours::white); }

void DSPRAudioProcessorEditor::resized() { panel.setBounds(0, 0, getWidth(), getHeight()); }

void DSPRAudioProcessorEditor::eventsAvailable() { eventsPending.store(true, std::memory_order_release); }

void DSPRAudioProcessorEditor::timerCallback()
{
    // Taking the flag down before draining means an event that arrives meanwhile raises it again
    // for the next tick. The acquire pairs with the release in eventsAvailable, and several
    // notices between two ticks lead to one drain.
    if (eventsPending.exchange(false, std::memory_order_acquire))
        drainParameterEvents();
}

void DSPRAudioProcessorEditor::drainParameterEvents()
{
    if (ParameterEventInterface* pi = getParameterInterface())
        pi->drainEvents();
}

// Marking is cheap and repeats merge, so a burst of events costs each row one refresh at its own
// next tick, which may be up to 250 ms away.
void DSPRAudioProcessorEditor::handleParameterEvent(const ParameterEvent&)
{
    for (ProcessorParameterPropertyComp* row : parameterRows)
        row->markChangePending();
}

void DSPRAudioProcessorEditor::handlePresetEvent(const PresetEvent& event)
{
    // Only a Touched event marks the rows; other preset events leave them as they are.
    if (event.type != PresetEvent::Touched)
        return;
    for (ProcessorParameterPropertyComp* row : parameterRows)
        row->markChangePending();
}

void DSPRAudioProcessorEditor::handleMessage(const juce::Message& message)
{
    const auto* update = dynamic_cast<const DataRefUpdatedMessage*>(&message);
    if (update == nullptr)
        return;
    // A notice for an id without a row is dropped.
    if (DataRefPropertyComp* row = getDataRefRow(update->dataRefId))
        row->getLabel().setText(update->file, juce::dontSendNotification);
}

DataRefPropertyComp* DSPRAudioProcessorEditor::getDataRefRow(const juce::String& dataRefId) const
{
    const auto found = dataRefRows.find(dataRefId);
    return found == dataRefRows.end() ? nullptr : found->second;
}

void DSPRAudioProcessorEditor::chooseFileForDataRef(const juce::String& dataRefId)
{
    // The old chooser is destroyed before the new one is made; assigning alone would build the new
    // one while the old still existed.
    fileChooser.reset();
    fileChooser = std::make_unique<juce::FileChooser>(chooserTitle, juce::File(), juce::String());
    // The chooser, callback included, goes before the editor does.
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
        [this, dataRefId](const juce::FileChooser& chooser) { loadChosenFile(dataRefId, chooser.getResult()); });
}

void DSPRAudioProcessorEditor::loadChosenFile(const juce::String& dataRefId, const juce::File& file)
{
    // A cancelled chooser returns an empty File, whose path is empty, and ends here.
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return;
    audioProcessor->requestFileLoad(dataRefId, file.getFullPathName());
}

void useGenericEditor(JuceAudioProcessor& adapter)
{
    // The lambda captures nothing, so the factory does not depend on this call's scope; each call
    // makes a new editor and hands it to the caller.
    adapter.setEditorFactory(
        [](JuceAudioProcessor& processor, CoreObject& core) { return new DSPRAudioProcessorEditor(&processor, core); });
}

} // namespace DSPR
