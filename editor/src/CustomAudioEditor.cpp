/*
 * Joins the web page, the notice that replaces it on failure, the sizing and the processor into
 * the plug-in's editor. The page's requests come back through callbacks set in the constructor,
 * and a new size goes through resized(), which fits the children to it and stores it with the
 * processor. A saved height travels the other way, from the processor through takeSavedHeight() to
 * the editor's size.
 */
#include "CustomAudioEditor.h"

#include "EditorColours.h"

#include <Zorv/Log.h>

namespace {
using Vantide::EditorProcessorLink;

/** The page's background colour, which the editor shows where the page is not. */
const juce::Colour pageBackground(Vantide::EditorColours::background.argb());

std::string utf8(const juce::String& text) { return text.toStdString(); }

// Construction step 1, before the editor's bases are built.
juce::AudioProcessor& registerEditor(EditorProcessorLink& processor)
{
    // Runs while the argument of the base class is evaluated, so the processor knows of the editor
    // before any part of it is built. The destructor's editorClosed() is the counterpart.
    processor.editorOpened();
    Zorv::Log("Registered editor", Zorv::Msg::Interface, utf8(processor.getTrackName()));
    return processor.getEditedProcessor();
}
} // namespace

CustomAudioEditor::CustomAudioEditor(EditorProcessorLink& p, DSPR::CoreObject& core)
    : juce::AudioProcessorEditor(registerEditor(p)), processor(p), hostBypass(juce::PluginHostType().type), page(p, core, hostBypass),
      parameterEvents(core, page), sizing(*this, page.getView(), failureNotice, pageBackground), ticker(p, page, parameterEvents, hostBypass),
      windowBackground(*this, pageBackground)
{
    page.onSavedHeightChanged = [this] { takeSavedHeight(); };
    // The editor's size has not changed here, so the framework would not call resized() itself;
    // without the call the page would not be laid out anew.
    page.onStateAsked = [this] {
        sizing.givePageItsArea();
        resized();
    };
    sizing.onDragEnded = [this] {
        if (askHostForSize)
            askHostForSize();
    };
    addChildComponent(failureNotice);
    takeSavedHeight();
    openPage();
    sizing.layOut();
    Zorv::Log("Initialised interface", Zorv::Msg::Interface, "");
}

CustomAudioEditor::~CustomAudioEditor()
{
    if (processor.editorClosed())
        Zorv::Log("Deregistered editor", Zorv::Msg::Interface, utf8(processor.getTrackName()));
    Zorv::Log("Released interface", Zorv::Msg::Interface, "");
}

void CustomAudioEditor::takeSavedHeight() { sizing.takeSavedHeight(processor.getEditorBounds().getHeight()); }

void CustomAudioEditor::openPage()
{
    auto& view = page.getView();
    view.setVisible(true);
    addChildComponent(view);
    view.onFailure = [this](const juce::String& sentence) { failureNotice.showInPlaceOf(page.getView(), sentence); };
    view.onViewWindowPlaced = [this] { sizing.getResizeHandle().raise(); };
    view.onNoteForLog = [](const juce::String& note) { Zorv::Log(utf8(note), Zorv::Msg::Interface, ""); };
    // A failure from before onFailure was set reached no handler, so it is asked for once here.
    if (view.getFailure().isNotEmpty())
        failureNotice.showInPlaceOf(view, view.getFailure());
    page.load();
}

void CustomAudioEditor::paint(juce::Graphics& g) { g.fillAll(pageBackground); }

void CustomAudioEditor::resized()
{
    const auto w = getWidth(), h = getHeight();
    sizing.fitToWhatShows();
    processor.setEditorBounds({0, 0, w, h});
    Zorv::Log("Resized interface: 0 0 " + std::to_string(w) + " " + std::to_string(h), Zorv::Msg::Interface, "");
}
