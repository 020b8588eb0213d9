// The generic editor on the host adapter (the adapter tests' patch, with its
// external data ref "sample") and its rows on a bare framework processor.
// Timer ticks are the tests' own: a test calls the row's timer callback and
// never runs the message loop while it counts ticks.
#include "GenericEditorTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace DSPR;
using namespace generictest;

namespace {
// The caller owns the editor, which keeps a reference to the adapter's core object. The tests
// declare it after the rig or adapter, so that it is destroyed before what it points to.
std::unique_ptr<DSPRAudioProcessorEditor> openEditor(JuceAudioProcessor& adapter)
{
    return std::make_unique<DSPRAudioProcessorEditor>(&adapter, adapter.getCoreObject());
}

// Looks at direct children alone, in child order, and gives the first one that casts to T, or
// null. A match nested deeper is not found.
template <typename T>
T* findChildOfType(juce::Component& parent)
{
    for (juce::Component* child : parent.getChildren())
        if (auto* match = dynamic_cast<T*>(child))
            return match;
    return nullptr;
}

// Collects the rows by what is really in the component tree, not by the editor's own lists, so a
// test can check that a row is shown and where. The order is by height on the panel, top row
// first.
juce::Array<juce::PropertyComponent*> rowsOf(DSPRAudioProcessorEditor& editor)
{
    juce::Array<juce::PropertyComponent*> rows;
    // The lambda calls itself, so it needs a named std::function captured by reference. It does
    // not go into a row once found: a row's own children are its controls.
    std::function<void(juce::Component&)> walk = [&](juce::Component& c) {
        for (juce::Component* child : c.getChildren()) {
            if (auto* row = dynamic_cast<juce::PropertyComponent*>(child))
                rows.add(row);
            else
                walk(*child);
        }
    };
    walk(editor.getPanel());
    // In the order the panel shows them.
    std::sort(rows.begin(), rows.end(), [&](juce::PropertyComponent* a, juce::PropertyComponent* b) {
        // Rows may sit in different parents, where their own y values cannot be compared. Both are
        // converted to the editor's coordinates first.
        return editor.getLocalArea(a, a->getLocalBounds()).getY() < editor.getLocalArea(b, b->getLocalBounds()).getY();
    });
    return rows;
}
} // namespace

// From 2 steps up the interval is 1 / (steps - 1): 3 steps lie at 0, 0.5 and 1, so 0.5 apart, and
// 101 steps give 0.01. One step or fewer would divide by zero or go negative, so these count as
// continuous, as does the largest int.
TEST(ParameterRows, SliderIntervalsFollowTheStepCount)
{
    const struct {
        int steps;
        double interval; // 0: continuous
    } cases[] = {
        {std::numeric_limits<int>::min(), 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 0.5}, {5, 0.25}, {101, 0.01},
        {2147483646, 1.0 / 2147483645.0}, {2147483647, 0}, // the framework's count for a continuous parameter
    };
    BareProcessor processor;
    // Parameters are added in the order of the cases, so index p below names both the case and its
    // parameter.
    for (const auto& c : cases)
        processor.add(c.steps);
    for (int p = 0; p < int(std::size(cases)); ++p) {
        SCOPED_TRACE(cases[p].steps);
        ProcessorParameterPropertyComp row("p", processor, p);
        const juce::Slider& slider = row.getSlider();
        EXPECT_EQ(slider.getMinimum(), 0.0);
        EXPECT_EQ(slider.getMaximum(), 1.0);
        // An exact comparison of doubles: an interval worked out in float would already miss 0.01,
        // and 1 / 2147483645 as well.
        EXPECT_EQ(slider.getInterval(), cases[p].interval);
        EXPECT_EQ(slider.getSliderStyle(), juce::Slider::LinearBar);
        EXPECT_FALSE(slider.isTextBoxEditable());
        EXPECT_TRUE(slider.isScrollWheelEnabled());
    }
}

// A tick that finds a mark shows the value, clears the mark and sets the period to 20 ms. A tick
// without one adds 10 ms, up to 250. From the starting 100, two idle ticks give 110 and 120, a
// change drops it to 20, and the next idle tick gives 30.
TEST(ParameterRows, PollEvery20MsWhileChangesArriveAndBackOffTo250)
{
    BareProcessor processor;
    StepsParameter& parameter = processor.add(0);
    processor.add(0);
    ProcessorParameterPropertyComp row("p", processor, 0);
    ProcessorParameterPropertyComp other("q", processor, 1);
    EXPECT_EQ(row.getTimerInterval(), 100);

    // (a change reported before the tick, the period after it)
    const struct {
        bool change;
        int period;
    } ticks[] = {{false, 110}, {false, 120}, {true, 20}, {true, 20}, {false, 30}, {false, 40}, {false, 50}, {false, 60}, {false, 70},
        {false, 80}, {false, 90}, {false, 100}, {false, 110}, {false, 120}, {false, 130}, {false, 140}, {false, 150}, {false, 160},
        {false, 170}, {false, 180}, {false, 190}, {false, 200}, {false, 210}, {false, 220}, {false, 230}, {false, 240}, {false, 250},
        {false, 250}, {true, 20}, {false, 30}};
    float value = 0;
    for (std::size_t t = 0; t < std::size(ticks); ++t) {
        SCOPED_TRACE(t);
        if (ticks[t].change) {
            // Quarters are exact in float, so the slider's double can be compared for equality.
            // The three changes give 0.25, 0.5 and 0.75, each different from the value before.
            value += 0.25f;
            // The host's way: the processor's listeners hear of it.
            parameter.setValueNotifyingHost(value);
            EXPECT_TRUE(row.isChangePending());
            EXPECT_FALSE(other.isChangePending()) << "another parameter's notice leaves the row alone";
        }
        row.timerCallback();
        EXPECT_EQ(row.getTimerInterval(), ticks[t].period);
        EXPECT_FALSE(row.isChangePending());
        EXPECT_EQ(row.getSlider().getValue(), double(value)) << "a marked tick shows the value";
    }

    // A value that moves without a notice waits for the next mark.
    parameter.value = 0.125f;
    // The field was written directly, so no listener heard of it. The tick finds no mark and does
    // not read the parameter: the slider stays at 0.75 until the row is marked by hand.
    row.timerCallback();
    EXPECT_EQ(row.getSlider().getValue(), double(value));
    row.markChangePending();
    row.timerCallback();
    EXPECT_EQ(row.getSlider().getValue(), 0.125);
}

// The host must see each move as begin, value, end, in that order, or it cannot tell where a
// user's change starts and stops. The text comes from the parameter with three decimals, a space
// and the label without its trailing spaces.
TEST(ParameterRows, TheSliderMovesTheParameterWithAGestureAndShowsItsText)
{
    BareProcessor processor;
    processor.add(0, "dB  ");
    processor.add(0);
    adaptertest::HostListener host;
    processor.addListener(&host);
    {
        ProcessorParameterPropertyComp row("p", processor, 0);
        ProcessorParameterPropertyComp bare("q", processor, 1);
        // The synchronous notification runs the slider's callback inside this call, so the host's
        // log is complete on the next line without a message loop.
        row.getSlider().setValue(0.5, juce::sendNotificationSync);
        EXPECT_EQ(host.log, (std::vector<std::string>{"begin 0", "value 0 0.50", "end 0"}));
        EXPECT_EQ(row.getSlider().getTextFromValue(0.9), "0.500 dB") << "the parameter's value, not the one passed in";
        EXPECT_EQ(bare.getSlider().getTextFromValue(0.9), "0.000 ") << "no label: a space after the value";

        // The value the parameter already has does nothing.
        host.log.clear();
        row.refresh();
        // Called directly with slider and parameter equal. Not even an empty gesture may reach the
        // host, since a begin and end alone would already fill the log.
        row.getSlider().valueChanged();
        EXPECT_TRUE(host.log.empty());
    }
    // Removed after the inner block has destroyed the rows and before the listener itself goes, so
    // the processor never holds a dangling pointer.
    processor.removeListener(&host);
}

TEST(ParameterRows, ADragInProgressKeepsTheSliderWhereTheUserHasIt)
{
    BareProcessor processor;
    StepsParameter& parameter = processor.add(0);
    ProcessorParameterPropertyComp row("p", processor, 0);
    // The slider needs a real width: the mouse positions below are shares of it.
    row.setSize(400, 25);
    juce::Slider& slider = row.getSlider();
    // Builds a left-button event at a share of the slider's width, with the press position equal
    // to the current one, so that it counts as a click that has not moved.
    const auto at = [&](float share) {
        const juce::Point<float> position(float(slider.getWidth()) * share, 10.0f);
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys::leftButtonModifier, 1.0f,
            0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, juce::Time::getCurrentTime(), position, juce::Time::getCurrentTime(), 1, false);
    };
    const juce::MouseEvent down = at(0.75f);
    slider.mouseDown(down);
    // Thumb 0 is the slider's main one, and -1 means no drag. Without a drag under way the checks
    // below would prove nothing about it, so the test stops here.
    ASSERT_EQ(slider.getThumbBeingDragged(), 0);
    const double dragged = slider.getValue();
    EXPECT_NEAR(dragged, 0.75, 0.05);
    EXPECT_EQ(parameter.getValue(), float(dragged)) << "the drag moves the parameter";

    // The host moves the parameter under the drag: only the text follows.
    parameter.setValueNotifyingHost(0.2f);
    row.timerCallback();
    EXPECT_EQ(slider.getValue(), dragged);
    // The slider's value box is a Label among its direct children. It shows the parameter's 0.200
    // while the bar stays near 0.75.
    const auto* text = findChildOfType<juce::Label>(slider);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getText(), "0.200 ");

    slider.mouseUp(down);
    EXPECT_EQ(slider.getThumbBeingDragged(), -1);
    parameter.setValueNotifyingHost(0.3f);
    row.timerCallback();
    // The parameter holds a float, and the slider shows that float widened: double(0.3f) is not
    // the same number as 0.3.
    EXPECT_EQ(slider.getValue(), double(0.3f));
}

// Each row is 25 high, and the editor's height is kept between 25 and 400. No rows still give 25;
// twelve parameters and the preset row give 13 * 25 = 325; twenty and the preset row would need
// 525 and stop at 400.
TEST(GenericEditor, RowsAndSizeFollowTheProcessor)
{
    const char* const presets = R"([{"name": "", "preset": {}}, {"name": "b", "preset": {}}])";
    const std::vector<std::string> twelve(12, "x"), twenty(20, "x");
    const struct {
        const char* name;
        std::vector<std::string> parameters;
        const char* presets;
        int height;
    } cases[] = {
        {"nothing at all", {}, "[]", 25},
        {"three parameters, no named program", {"a", "b", "c"}, "[]", 75},
        {"twelve parameters and the presets", twelve, presets, 325},
        {"twenty parameters and the presets", twenty, presets, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NamedRig rig(c.parameters, nlohmann::json::parse(c.presets));
        auto editor = openEditor(rig.adapter);
        EXPECT_EQ(editor->getWidth(), 400);
        EXPECT_EQ(editor->getHeight(), c.height);
        EXPECT_EQ(editor->getPanel().getBounds(), editor->getLocalBounds());
        EXPECT_EQ(editor->getParameterRows().size(), int(c.parameters.size()));
        EXPECT_EQ(editor->getPresetRow() != nullptr, std::string(c.presets) != "[]");
    }

    // Program names with a gap: the items keep the program numbers.
    NamedRig rig({"", "  ", "gain"}, nlohmann::json::parse(presets));
    auto editor = openEditor(rig.adapter);
    const juce::Array<juce::PropertyComponent*> shown = rowsOf(*editor);
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown[3], editor->getPresetRow()) << "the preset row comes last";
    const auto& rows = editor->getParameterRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->getName(), "Unnamed");
    EXPECT_EQ(rows[1]->getName(), "Unnamed");
    EXPECT_EQ(rows[2]->getName(), "gain");
    EXPECT_EQ(editor->getPresetRow()->getName(), "Preset");
    juce::ComboBox& box = editor->getPresetRow()->getComboBox();
    EXPECT_EQ(box.getName(), "Presets");
    // An item's id is its program number plus one, as a ComboBox takes id 0 for no selection.
    // Program 0 is "initial" with id 1, program 1 has an empty name and gets no item, and program
    // 2 is "b" with id 3.
    ASSERT_EQ(box.getNumItems(), 2);
    EXPECT_EQ(box.getItemText(0), "initial");
    EXPECT_EQ(box.getItemId(0), 1);
    EXPECT_EQ(box.getItemText(1), "b");
    EXPECT_EQ(box.getItemId(1), 3);
    EXPECT_EQ(box.getSelectedId(), 0) << "nothing chosen at construction";
}

TEST(GenericEditor, ThePresetChosenInTheBoxReachesTheEngine)
{
    Rig rig;
    rig.prepare();
    rig.block();
    auto editor = openEditor(rig.adapter);
    EXPECT_EQ(editor->getWidth(), 400);
    EXPECT_EQ(editor->getHeight(), 125) << "three parameters, the data ref and the presets";
    juce::ComboBox& box = editor->getPresetRow()->getComboBox();
    ASSERT_EQ(box.getNumItems(), 2);
    EXPECT_EQ(box.getItemText(1), "untitled");

    // Refreshing clears marks left from the first block, so the marks checked further down come
    // from the preset.
    for (ProcessorParameterPropertyComp* row : editor->getParameterRows())
        row->refresh();
    box.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(rig.adapter.getCurrentProgram(), 1);
    // Choosing the item changes the program number at once, but the engine's values are checked
    // after a block has been processed.
    rig.block();
    EXPECT_EQ(rig.patch->values[1], 0.0);
    EXPECT_EQ(rig.patch->values[2], 2.0);

    // The engine tells the editor: every row is marked, and its next tick
    // shows the preset's values (which the host parameters have once the
    // adapter has heard of them too).
    editor->drainParameterEvents();
    rig.adapter.handleAsyncUpdate();
    for (ProcessorParameterPropertyComp* row : editor->getParameterRows()) {
        EXPECT_TRUE(row->isChangePending());
        row->timerCallback();
        EXPECT_EQ(row->getTimerInterval(), 20);
    }
    // The sliders hold the host's normalised value from 0 to 1, not the engine's: the engine's 2.0
    // for the last parameter shows as 1.0.
    EXPECT_EQ(editor->getParameterRows()[1]->getSlider().getValue(), 0.0);
    EXPECT_EQ(editor->getParameterRows()[2]->getSlider().getValue(), 1.0);
}

TEST(GenericEditor, AnyParameterEventMarksEveryRowAndOnlyATouchedPresetDoes)
{
    Rig rig;
    rig.prepare();
    rig.block();
    auto editor = openEditor(rig.adapter);
    // Refreshing a row drops its mark, so each case starts from none marked and a count left by
    // the case before cannot pass for its own.
    const auto clear = [&] {
        for (ProcessorParameterPropertyComp* row : editor->getParameterRows())
            row->refresh();
    };
    const auto marked = [&] {
        int count = 0;
        for (ProcessorParameterPropertyComp* row : editor->getParameterRows())
            count += row->isChangePending() ? 1 : 0;
        return count;
    };

    // One host change to SPHERE marks bypass and CONTOUR too.
    clear();
    // The change goes the whole way: the host parameter is set, the block hands it to the engine,
    // and the engine's event waits until the editor drains it.
    rig.parameter(1).setValue(1.0f);
    rig.block();
    editor->drainParameterEvents();
    EXPECT_EQ(marked(), 3);

    const struct {
        std::int32_t type;
        int marked;
    } presetEvents[] = {{PresetEvent::Set, 0}, {PresetEvent::Touched, 3}, {PresetEvent::Get, 0}, {PresetEvent::SettingBegin, 0},
        {PresetEvent::SettingEnd, 0}};
    for (const auto& c : presetEvents) {
        SCOPED_TRACE(c.type);
        clear();
        editor->handlePresetEvent(PresetEvent{0, c.type, nullptr, nullptr});
        EXPECT_EQ(marked(), c.marked);
    }
}

TEST(GenericEditor, AFileChosenForADataRefIsLoadedByTheWorkerAndShown)
{
    const WavFixture wav(300);
    Rig rig;
    rig.prepare();
    rig.block();
    auto editor = openEditor(rig.adapter);
    DataRefPropertyComp* row = editor->getDataRefRow("sample");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->getName(), "sample");
    EXPECT_EQ(row->getLabel().getText(), "");
    EXPECT_EQ(row->getButton().getButtonText(), "load");
    // The editor registers itself with the adapter when constructed. The cast picks out its
    // MessageListener base, so that the same kind of pointer is compared.
    EXPECT_EQ(rig.adapter.getDataRefListener(), static_cast<juce::MessageListener*>(editor.get()));

    // A dialog that was cancelled, or a file that is not there, asks for
    // nothing; the chosen file is loaded.
    editor->loadChosenFile("sample", juce::File());
    editor->loadChosenFile("sample", wav.file.getSiblingFile("missing.wav"));
    editor->loadChosenFile("sample", wav.file);
    // The wait must both process blocks and run messages: the engine's side advances with the
    // blocks, and the file name reaches the label as a message to the editor.
    ASSERT_TRUE(pumpUntil([&] {
        rig.block();
        return row->getLabel().getText() == "tone.wav";
    }));
    // 300 frames of two float channels are 300 * 2 * 4 = 2400 bytes. The samples are interleaved,
    // so index 2 * 10 + 1 = 21 below is frame 10 of the second channel.
    EXPECT_EQ(rig.patch->sample().getSize(), Index(300) * 2 * sizeof(float));
    EXPECT_EQ(reinterpret_cast<const float*>(rig.patch->sample().getData())[2 * 10 + 1], -0.010f);

    // A notice for an id without a row, or another message, changes nothing.
    editor->handleMessage(DataRefUpdatedMessage("other", "x.wav"));
    editor->handleMessage(juce::Message());
    EXPECT_EQ(row->getLabel().getText(), "tone.wav");

    // A row's label, even narrowed, leaves the button a fifth of the half.
    row->setSize(400, 25);
    // The row's right half starts at 200 and is 200 wide. The button takes a fifth of it, 40, and
    // the label the other 160.
    EXPECT_EQ(row->getLabel().getBounds(), juce::Rectangle<int>(200, 0, 160, 25));
    EXPECT_EQ(row->getButton().getBounds(), juce::Rectangle<int>(360, 0, 40, 25));
}

TEST(GenericEditor, ANewEditorShowsTheFileLoadedLast)
{
    const WavFixture first(100, "first.wav");
    const WavFixture second(200, "second.wav");
    Rig rig;
    rig.prepare();
    for (const WavFixture* wav : {&first, &second}) {
        const Index bytes = Index(wav == &first ? 100 : 200) * 2 * sizeof(float);
        rig.adapter.requestFileLoad("sample", wav->file.getFullPathName());
        // Waits for both the engine's data and the adapter's file name before the next request, so
        // that the second load cannot overtake the first. The sizes, 800 and 1600 bytes, tell the
        // two files apart.
        ASSERT_TRUE(pumpUntil([&] {
            rig.block();
            return rig.patch->sample().getSize() == bytes && rig.adapter.getDataRefFileName("sample") == wav->file.getFileName();
        }));
    }
    // Opened after both loads, this editor got no message about them: its label has to be filled
    // from the name the adapter keeps.
    auto editor = openEditor(rig.adapter);
    EXPECT_EQ(editor->getDataRefRow("sample")->getLabel().getText(), "second.wav");
}

TEST(GenericEditor, DataRefIdsAreTheEnginesNamesAndTheFirstRowOfAnIdIsShown)
{
    DataRefsPatch* patch = nullptr;
    // The literal is split after the escape because a hex escape takes in every hex digit that
    // follows: the "c" of the next letters would become part of it.
    const std::vector<std::string> names = {"\xC3\xA9"
                                            "chantillon",
        "twice", "twice"};
    JuceAudioProcessor adapter([&] { return PatcherInterfacePtr(patch = new DataRefsPatch(names)); }, nlohmann::json::object(),
        nlohmann::json::array(), BinaryDataImpl());
    adapter.prepareToPlay(48000, 512);
    auto editor = openEditor(adapter);
    EXPECT_EQ(editor->getHeight(), 75);
    const juce::Array<juce::PropertyComponent*> rows = rowsOf(*editor);
    ASSERT_EQ(rows.size(), 3);
    // The bytes must be read as UTF-8 here; the plain String constructor is meant for ASCII, and
    // the id would then not match the row's.
    const juce::String accented = juce::String::fromUTF8("\xC3\xA9"
                                                         "chantillon");
    ASSERT_NE(editor->getDataRefRow(accented), nullptr);
    EXPECT_EQ(editor->getDataRefRow(accented)->getName(), accented);

    // A file chosen for the accented id reaches the data ref of that name.
    const WavFixture wav(50);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    editor->loadChosenFile(accented, wav.file);
    ASSERT_TRUE(pumpUntil([&] {
        adapter.processBlock(buffer, midi);
        return editor->getDataRefRow(accented)->getLabel().getText() == "tone.wav";
    }));
    EXPECT_EQ(patch->ref(0).getSize(), Index(50) * 2 * sizeof(float));

    // Two rows of one id: the notice goes to the first.
    auto* first = dynamic_cast<DataRefPropertyComp*>(rows[1]);
    auto* second = dynamic_cast<DataRefPropertyComp*>(rows[2]);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_EQ(editor->getDataRefRow("twice"), first);
    editor->handleMessage(DataRefUpdatedMessage("twice", "x.wav"));
    EXPECT_EQ(first->getLabel().getText(), "x.wav");
    EXPECT_EQ(second->getLabel().getText(), "");
    editor.reset();
}

namespace {
// Reads WAV data from files named *.gate, but only once the test lets it:
// a load held in the worker.
class GateFormat : public juce::AudioFormat {
public:
    GateFormat() : juce::AudioFormat("gate", ".gate") {}
    juce::Array<int> getPossibleSampleRates() override { return {44100}; }
    juce::Array<int> getPossibleBitDepths() override { return {32}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    // Tells the test that a load has arrived, then blocks the calling thread until released or ten
    // seconds have passed, so a failed test cannot hold the worker for good. The stream and the
    // duty to delete it on failure pass to the WAV format.
    juce::AudioFormatReader* createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        entered.signal();
        released.wait(10000);
        return juce::WavAudioFormat().createReaderFor(stream, deleteStreamIfOpeningFails);
    }
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    // One event for each direction: the worker signals the first, the test the second. A signal
    // sent before the other side waits is kept, so neither order of arrival loses it.
    juce::WaitableEvent entered, released;
};
} // namespace

TEST(GenericEditor, AnEditorThatGoesWhileALoadIsPendingIsNeverPosted)
{
    const WavFixture wav(100, "held.gate");
    Rig rig;
    rig.prepare();
    auto* gate = new GateFormat;
    // The format manager takes ownership, so the raw pointer stays valid for as long as the rig
    // does.
    rig.adapter.getFormatManager().registerFormat(gate, false);

    auto editor = openEditor(rig.adapter);
    editor->loadChosenFile("sample", wav.file);
    // The editor must go while the load is really under way. Without this wait it could be gone
    // before the worker had opened the file.
    ASSERT_TRUE(gate->entered.wait(10000)) << "the worker holds the load";
    editor.reset();
    // Checked before the load is released: once it ends, the worker finds an empty slot and not a
    // pointer to a deleted editor.
    EXPECT_EQ(rig.adapter.getDataRefListener(), nullptr) << "the editor left the slot as it went";
    gate->released.signal();

    // The load ends, with no one to tell.
    ASSERT_TRUE(pumpUntil([&] {
        rig.block();
        return rig.patch->sample().getSize() == Index(100) * 2 * sizeof(float);
    }));
    EXPECT_EQ(rig.adapter.getDataRefFileName("sample"), "held.gate");

    // An older editor that goes leaves a newer one registered.
    auto older = openEditor(rig.adapter);
    auto newer = openEditor(rig.adapter);
    // The newer editor took the slot when it was constructed. The older one may clear the slot as
    // it goes just when it still holds the older one itself; otherwise the newer editor would get
    // no more notices.
    older.reset();
    EXPECT_EQ(rig.adapter.getDataRefListener(), static_cast<juce::MessageListener*>(newer.get()));
    EXPECT_EQ(newer->getDataRefRow("sample")->getLabel().getText(), "held.gate");
}

TEST(GenericEditor, TheAdapterMakesTheGenericEditorOnceToldTo)
{
    Rig rig;
    EXPECT_FALSE(rig.adapter.hasEditor());
    EXPECT_EQ(rig.adapter.createEditorIfNeeded(), nullptr);

    useGenericEditor(rig.adapter);
    EXPECT_TRUE(rig.adapter.hasEditor());
    // The framework returns a raw pointer that the caller owns. Declared after the rig, the editor
    // is deleted first, while its processor still exists.
    std::unique_ptr<juce::AudioProcessorEditor> editor(rig.adapter.createEditorIfNeeded());
    auto* generic = dynamic_cast<DSPRAudioProcessorEditor*>(editor.get());
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(rig.adapter.getActiveEditor(), editor.get());
    EXPECT_EQ(generic->getParameterRows().size(), 3);
    EXPECT_TRUE(generic->isOpaque());
}
