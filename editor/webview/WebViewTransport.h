// The one place where a web view meets a real browser engine. The browser
// component (WebBrowserView) speaks the page protocol in plain C++; a
// transport only carries texts and resources between it and some browser:
// the Linux helper process with its WebKit view, or a test's browser.
#pragma once

#include "WebViewOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace Vantide {
class WebViewTransport {
public:
    /** What a transport reports back; called on the message thread. */
    class Client {
    public:
        /** A text the page passed to window.__JUCE__.postMessage. */
        virtual void pageMessageReceived(const juce::String& message) = 0;
        /** The page asks for the path (starting with "/") under the resource-provider address. */
        virtual std::optional<WebViewOptions::Resource> resourceRequested(const juce::String& path) = 0;
        /** A page finished loading. */
        virtual void pageLoaded(const juce::String& url) = 0;
        /** The browser is not there or went away (a missing or crashed helper
            process, say); nothing more arrives. `reason` says why in one
            sentence that a user can read. */
        virtual void transportFailed(const juce::String& reason) = 0;
        /** The view refused to go to `url` (it shows the editor's page only). */
        virtual void navigationRefused(const juce::String& url) { juce::ignoreUnused(url); }
        /** The view's native window goes into the window of the view
            component (it was made, or the component moved into another
            window), where it lies above the windows already there. Called
            as that happens: the move may complete within the same call of
            the message loop, after this. */
        virtual void viewWindowPlaced() {}
        /** Something the maker's log should hold (a fact about the view a
            user does not need told, such as a page shown at another size
            than it last drew at). */
        virtual void noteForLog(const juce::String& note) { juce::ignoreUnused(note); }

    protected:
        ~Client() = default;
    };

    /** What a transport needs to start. */
    struct Setup {
        /** Runs in every page before the page's own scripts; it calls the
            function `postMessageFunctionName` where the page posts a message. */
        std::function<juce::String(const juce::String& postMessageFunction)> bootstrapScript;
        /** The scheme and host of the resource-provider address ("juce", "juce.backend"). */
        juce::String resourceScheme, resourceHost;
    };

    virtual ~WebViewTransport() = default;

    /** Starts the browser; `client` outlives the transport. */
    virtual void start(Client& client, const Setup& setup) = 0;
    virtual void load(const juce::String& url) = 0;
    virtual void evaluate(const juce::String& script) = 0;

    /** The component showing the page, when the transport has one; the
        browser component lays it over its whole area. */
    virtual juce::Component* getViewComponent() { return nullptr; }

    /** The platform name the page's script library reads ("linux", ...). */
    virtual juce::String getPlatformName() const = 0;
};

using WebViewTransportFactory = std::function<std::unique_ptr<WebViewTransport>()>;
} // namespace Vantide
