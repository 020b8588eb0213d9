// A browser component with native integration: the page calls native
// functions through window.__JUCE__, receives events, reads initialisation
// data, and loads its files from a resource provider. Pure C++: the browser
// itself sits behind a WebViewTransport.
#pragma once

#include "WebViewOptions.h"
#include "WebViewTransport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Vantide {
class WebBrowserView : public juce::Component, private WebViewTransport::Client {
public:
    explicit WebBrowserView(const WebViewOptions& options);
    ~WebBrowserView() override;

    /** Loads an address; the resource-provider root serves the embedded page. */
    void goToURL(const juce::String& url);

    /** Sends an event to the page's backend listeners, only while this
        component's own visibility flag is set; otherwise the event is dropped. */
    void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload);

    /** Runs a script in the page (nothing when no page is there). */
    void evaluateJavascript(const juce::String& script);

    /** Called on the message thread when a page has finished loading. */
    virtual void pageFinishedLoading(const juce::String& url);

    /** The scheme and host under which the resource provider answers. */
    static constexpr const char* resourceScheme = "juce";
    static constexpr const char* resourceHost = "juce.backend";

    /** The script that every page runs first: the window.__JUCE__ object the
        front-end library reads, posting through `postMessageFunction`. */
    juce::String getBootstrapScript(const juce::String& postMessageFunction, const juce::String& platform) const;

    /** Transports are made by this factory; the default starts the Linux
        helper process. Tests and the page bridge put their own in place. */
    static void setTransportFactory(WebViewTransportFactory factory);
    static WebViewTransportFactory getTransportFactory();

    /** True while the browser behind the transport is there. */
    bool isBrowserAvailable() const noexcept { return transport != nullptr && !failed; }

    /** Why the browser is not there, in a sentence for the user (the
        transport's words); empty while it is there or was never asked for. */
    const juce::String& getFailure() const noexcept { return failure; }

    /** Called on the message thread when the browser goes, with getFailure().
        A browser that cannot start fails within the constructor, before
        this can be set: read getFailure() after constructing. */
    std::function<void(const juce::String&)> onFailure;

    /** Called on the message thread when the browser's native window goes
        into the window of this component (it was made, or this component
        moved into another window), above the native windows already there;
        the move may complete after the call, within the same call of the
        message loop. */
    std::function<void()> onViewWindowPlaced;

    /** Called on the message thread with a line for the maker's log from the transport. */
    std::function<void(const juce::String&)> onNoteForLog;

    void resized() override;

private:
    void pageMessageReceived(const juce::String& message) override;
    std::optional<WebViewOptions::Resource> resourceRequested(const juce::String& path) override;
    void pageLoaded(const juce::String& url) override;
    void transportFailed(const juce::String& reason) override;
    void viewWindowPlaced() override;
    void noteForLog(const juce::String& note) override;

    void emitToPage(const juce::String& eventId, const juce::var& payload);
    void invokeNativeFunction(const juce::var& payload);

    WebViewOptions options;
    std::unique_ptr<WebViewTransport> transport;
    bool failed = false;
    juce::String failure;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WebBrowserView)
};
} // namespace Vantide
