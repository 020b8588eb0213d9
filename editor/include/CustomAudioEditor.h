// The plug-in's editor: one web view showing the embedded page, the page
// protocol (native functions, events, initialisation data, resources), the
// window-size rule, host bypass detection and the log rows of its life.
#pragma once

#include "EditorConstrainer.h"
#include "EditorProcessorLink.h"
#include "FollowHostWindow.h"
#include "FrameworkWindowErrors.h"
#include "HostWindowShrink.h"
#include "PageRoom.h"
#include "ResizeHandleWindow.h"
#include "VisibleArea.h"
#include "WebBrowserView.h"
#include "WindowBackground.h"
#include "WindowSizeHints.h"

#include "runtime/DSPR.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

class CustomWebBrowserComponent : public Vantide::WebBrowserView {
public:
    explicit CustomWebBrowserComponent(const Vantide::WebViewOptions& options);
    ~CustomWebBrowserComponent() override;

    /** The address at which the web view reaches the resource provider,
        ending in rootPath; computed on the first call and kept for the life
        of the process. */
    juce::String getResourceProviderRoot() const;

    void pageFinishedLoading(const juce::String& url) override;

    juce::String rootPath{"/"};
};

class CustomAudioEditor : public juce::AudioProcessorEditor,
                          public juce::AudioProcessorListener,
                          public juce::Timer,
                          public DSPR::EventHandler {
public:
    CustomAudioEditor(Vantide::EditorProcessorLink& processor, DSPR::CoreObject& core);
    ~CustomAudioEditor() override;

    void resized() override;
    void paint(juce::Graphics& g) override;

    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}

    /** Audio thread: raises a flag, nothing more (no lock, no memory). */
    void eventsAvailable() override;
    /** Message thread (the timer, or a test): drains the engine's events
        when the flag was raised since the last call. */
    void drainPendingEvents();
    void handleParameterEvent(const DSPR::ParameterEvent& event) override;
    void timerCallback() override;

    /** Width over height of the page's design (627 / 161). */
    static constexpr double aspectRatio = 3.8944099378881987;

    /** Hosts in which a pause of block calls is the host's bypass. */
    static bool hostBypassesByPausing(juce::PluginHostType::HostType host);

    /** Host bypass verdict for a tick at `nowMs`. */
    static bool isHostBypassed(std::int64_t nowMs, const Vantide::EditorProcessorLink::Timing& timing);

    // For tests and the page bridge: the wall clock in ms, host bypass
    // detection regardless of the host, what opens the product page.
    void setClock(std::function<std::int64_t()> clock);
    void setBypassDetectionEnabled(bool enabled) noexcept { bypassDetectionEnabled = enabled; }
    static void setProductPageOpener(std::function<void(const juce::URL&)> opener);
    static juce::URL getProductPageURL();

    CustomWebBrowserComponent& getWebView() noexcept { return webView; }
    /** What the editor shows in place of a page that cannot show (hidden while the page is there). */
    juce::Label& getFailureNotice() noexcept { return failureNotice; }
    bool isBypassDetected() const noexcept { return detectedBypass; }
    /** The resize handle, in a window of its own over the editor's bottom right corner. */
    Vantide::ResizeHandleWindow& getResizeHandle() noexcept { return resizeHandle; }

    /** Asks the host that embeds the editor for the editor's present size
        (the LV2 entry point asks with ui:resize; empty where the host is
        not asked). Called when a drag of the handle has ended, once the
        editor's window gives the editor's own limits again: suil's X11-in-GTK
        wrapper (jalv.gtk3) reads those limits only when the editor asks it
        for a size, and would otherwise keep the minimum it read during the
        drag, the size the handle asked for, as its host window's. */
    std::function<void()> askHostForSize;

private:
    /** How often the page hears from the editor (draw, bypass and version events), in ms. */
    static constexpr int tickMs = 33;

    Vantide::WebViewOptions makeWebViewOptions();
    void applyWindowSizeRule();
    void setUpFailureNotice();
    /** Puts the web view in the editor, wired to it, and loads the page. */
    void openPage();
    /** Lays the page and the handle out in the part of the editor that
        shows (all of it while the handle is dragged: the host is on its
        way), at most the editor's largest size, centred. */
    void layOut();
    /** The part that shows changed: the layout, and the editor's size following it. */
    void showInWhatShows();
    /** Reads again what the host's windows show of the editor, and shows in it. */
    void fitToWhatShows();
    /** A drag of the handle started or ended. */
    void dragChanged();
    void dragEnded();
    void showFailure(const juce::String& sentence);
    void emit(const char* eventId, const juce::var& payload);

    void setParamValue(const juce::Array<juce::var>& args, Vantide::WebViewOptions::NativeFunctionCompletion completion);
    void setSettingValue(const juce::Array<juce::var>& args, Vantide::WebViewOptions::NativeFunctionCompletion completion);
    void getPluginState(const juce::Array<juce::var>& args, Vantide::WebViewOptions::NativeFunctionCompletion completion);
    std::optional<Vantide::WebViewOptions::Resource> provideResource(const juce::String& path);

    /** Errors the framework's connection gets for windows the host took away, kept from the host. */
    Vantide::FrameworkWindowErrors frameworkWindowErrors;
    Vantide::EditorProcessorLink& processor;
    DSPR::CoreObject& core;
    DSPR::UniquePtr<DSPR::ParameterEventInterface> parameterInterface;
    CustomWebBrowserComponent webView;
    juce::Label failureNotice;
    /** The editor's sizes: its limits, the page's ratio and the room on its display. */
    Vantide::EditorConstrainer sizes;
    Vantide::ResizeHandleWindow resizeHandle;
    /** The limits, told to the host that embeds the editor's window. */
    Vantide::WindowSizeHints sizeHints;
    /** What the host's windows let be seen of the editor, and the editor's size following it. */
    Vantide::VisibleArea visibleArea;
    Vantide::FollowHostWindow followHost;
    /** The host's window made smaller with the handle where the host does not follow it. */
    Vantide::HostWindowShrink hostShrink;
    /** Where the page goes until the host has made the room for the editor. */
    Vantide::PageRoom pageRoom;
    /** The editor's colour in its window from the window's first frame. */
    Vantide::WindowBackground windowBackground;
    bool detectedBypass = false;
    /** The page has asked for the plug-in's state: its view has its area. */
    bool pageAskedForState = false;
    std::atomic<bool> eventsPending{false};
    bool bypassDetectionEnabled = false;
    std::function<std::int64_t()> clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CustomAudioEditor)
};
