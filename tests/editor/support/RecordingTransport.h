// A transport without a browser: it records the addresses and scripts the
// web view sends, and lets a test play the page: post messages, ask for
// resources, finish loading.
#pragma once

#include "WebBrowserView.h"
#include "WebViewTransport.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace editortest {
class RecordingTransport : public Vantide::WebViewTransport {
public:
    /** The transport of the web view made last (tests make one at a time). */
    static RecordingTransport*& latest()
    {
        static RecordingTransport* transport = nullptr;
        return transport;
    }

    /** Makes every web view from now on use a recording transport. */
    static void install()
    {
        Vantide::WebBrowserView::setTransportFactory([] { return std::make_unique<RecordingTransport>(); });
    }

    ~RecordingTransport() override
    {
        if (latest() == this)
            latest() = nullptr;
    }

    void start(Client& c, const Setup& s) override
    {
        client = &c;
        setup = s;
        latest() = this;
    }
    void load(const juce::String& url) override { loads.push_back(url); }
    void evaluate(const juce::String& script) override { scripts.push_back(script); }
    juce::String getPlatformName() const override { return "linux"; }

    // Playing the page ------------------------------------------------------
    /** Calls a native function as the page's library does and returns the
        result the page receives (void when no completion came back). */
    juce::var call(const juce::String& name, const juce::Array<juce::var>& params)
    {
        const auto id = nextResultId++;
        auto* payload = new juce::DynamicObject();
        payload->setProperty("name", name);
        payload->setProperty("params", params);
        payload->setProperty("resultId", id);
        auto* message = new juce::DynamicObject();
        message->setProperty("eventId", "__juce__invoke");
        message->setProperty("payload", juce::var(payload));
        client->pageMessageReceived(juce::JSON::toString(juce::var(message), true));

        for (const auto& event : events("__juce__complete"))
            if (static_cast<int>(event["promiseId"]) == id)
                return event["result"];
        return {};
    }

    std::optional<Vantide::WebViewOptions::Resource> request(const juce::String& path) { return client->resourceRequested(path); }
    void finishLoading(const juce::String& url) { client->pageLoaded(url); }
    void crash() { client->transportFailed("helper crashed"); }

    /** The raw payload texts of `eventId`, in order (before the page parses them). */
    std::vector<juce::String> eventTexts(const juce::String& eventId) const
    {
        std::vector<juce::String> found;
        const juce::String prefix("window.__JUCE__.backend.emitByBackend(");
        for (const auto& script : scripts) {
            if (!script.startsWith(prefix) || !script.endsWith(");"))
                continue;
            const auto arguments = juce::JSON::parse("[" + script.substring(prefix.length(), script.length() - 2) + "]");
            if (arguments[0].toString() == eventId)
                found.push_back(arguments[1].toString());
        }
        return found;
    }

    /** Every payload sent to the page under `eventId`, as the page's library
        hands it to its listeners (parsed once from JSON). */
    std::vector<juce::var> events(const juce::String& eventId) const
    {
        std::vector<juce::var> found;
        for (const auto& text : eventTexts(eventId))
            found.push_back(juce::JSON::fromString(text));
        return found;
    }

    Client* client = nullptr;
    Setup setup;
    std::vector<juce::String> loads, scripts;

private:
    int nextResultId = 0;
};
} // namespace editortest
