// The plug-in's editor: the page in a web view, composed of its parts: the
// connection to the page (its native functions, resources and events), the
// engine's parameter changes to the page, the page's ticks, the host's
// bypass detected, the editor's size and layout in what the host shows, and
// the notice in place of a page that cannot show. It registers with its
// processor for its life and logs the rows of that life. Message thread only
// (the engine's parameter events aside: see PageParameterEvents).
#pragma once

#include "CustomWebBrowserComponent.h"
#include "EditorProcessorLink.h"
#include "EditorSizing.h"
#include "FailureNotice.h"
#include "FrameworkWindowErrors.h"
#include "HostBypassDetector.h"
#include "PageConnection.h"
#include "PageParameterEvents.h"
#include "PageTicker.h"
#include "ResizeHandleWindow.h"
#include "WindowBackground.h"

#include "runtime/DSPR.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

class CustomAudioEditor : public juce::AudioProcessorEditor {
public:
    /** The editor of `processor`, whose engine is `core`; both outlive it. */
    CustomAudioEditor(Vantide::EditorProcessorLink& processor, DSPR::CoreObject& core);
    ~CustomAudioEditor() override;

    /** Lays the editor out in what shows at its new size, and saves the size. */
    void resized() override;
    /** The page's background, until the page shows and where it cannot. */
    void paint(juce::Graphics& g) override;

    /** Width over height of the page's design. */
    static constexpr double aspectRatio = Vantide::EditorSizing::pageRatio;

    /** What passes between the editor and its page (the product page's opener is set there). */
    Vantide::PageConnection& getPage() noexcept { return page; }
    /** The web view that shows the page. */
    CustomWebBrowserComponent& getWebView() noexcept { return page.getView(); }
    /** What the editor shows in place of a page that cannot show (hidden while the page is there). */
    Vantide::FailureNotice& getFailureNotice() noexcept { return failureNotice; }
    /** The resize handle, in a window of its own over the editor's bottom right corner. */
    Vantide::ResizeHandleWindow& getResizeHandle() noexcept { return sizing.getResizeHandle(); }
    /** The host's bypass as the page hears of it. */
    Vantide::HostBypassDetector& getHostBypass() noexcept { return hostBypass; }
    /** The engine's parameter changes on their way to the page. */
    Vantide::PageParameterEvents& getParameterEvents() noexcept { return parameterEvents; }
    /** The page's ticks. */
    Vantide::PageTicker& getTicker() noexcept { return ticker; }

    /** Asks the host that embeds the editor for the editor's present size
        (the LV2 entry point asks with ui:resize; empty where the host is
        not asked). Called when a drag of the handle has ended, once the
        editor's window gives the editor's own limits again: suil's X11-in-GTK
        wrapper (jalv.gtk3) reads those limits only when the editor asks it
        for a size, and would otherwise keep the minimum it read during the
        drag, the size the handle asked for, as its host window's. */
    std::function<void()> askHostForSize;

private:
    /** Sizes the editor from the height saved in the processor. */
    void takeSavedHeight();
    /** Puts the page's web view in the editor, wired to it, and loads the page. */
    void openPage();

    /** Errors the framework's connection gets for windows the host took away, kept from the host. */
    Vantide::FrameworkWindowErrors frameworkWindowErrors;
    /** The processor the editor registers with, and saves its size in. */
    Vantide::EditorProcessorLink& processor;
    /** The host's bypass, for the page's ticks and its state. */
    Vantide::HostBypassDetector hostBypass;
    /** The page, in its web view. */
    Vantide::PageConnection page;
    /** The engine's parameter changes to the page. */
    Vantide::PageParameterEvents parameterEvents;
    /** The sentence in place of a page that cannot show. */
    Vantide::FailureNotice failureNotice;
    /** The editor's size and layout. */
    Vantide::EditorSizing sizing;
    /** The page's ticks, from the editor's opening to its end. */
    Vantide::PageTicker ticker;
    /** The editor's colour in its window from the window's first frame. */
    Vantide::WindowBackground windowBackground;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CustomAudioEditor)
};
