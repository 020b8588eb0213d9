/*
 * Joins a page to native code over a replaceable transport, which the constructor makes and
 * starts. Calls into the page become script text passed to the transport, while the page's posts
 * come back as JSON and go either to a native function or to event listeners. A native function's
 * result returns by the same script path as an event, under the promise id the page sent. Once the
 * transport has failed or if none was made, calls towards the page are dropped.
 */
#include "WebBrowserView.h"

#include "LinuxHelperTransport.h"

#include <mutex>

namespace Vantide {
namespace {
std::mutex factoryLock;

// Callers hold factoryLock while they use the returned reference. The local static is built on
// first use, so a factory can be set during static initialisation too.
WebViewTransportFactory& factorySlot()
{
    static WebViewTransportFactory factory = [] { return std::make_unique<LinuxHelperTransport>(); };
    return factory;
}

juce::String toJson(const juce::var& value) { return juce::JSON::toString(value, true); }

// An empty input gives an empty array and not a void value, so the page reads [] for it.
juce::var list(const juce::StringArray& items)
{
    juce::Array<juce::var> values;
    for (const auto& item : items)
        values.add(item);
    return values;
}
} // namespace

void WebBrowserView::setTransportFactory(WebViewTransportFactory factory)
{
    const std::lock_guard<std::mutex> lock(factoryLock);
    factorySlot() = std::move(factory);
}

// Returns a copy, so the factory itself runs after the lock is released and may call
// setTransportFactory without a deadlock.
WebViewTransportFactory WebBrowserView::getTransportFactory()
{
    const std::lock_guard<std::mutex> lock(factoryLock);
    return factorySlot();
}

WebBrowserView::WebBrowserView(const WebViewOptions& o) : options(o)
{
    if (auto factory = getTransportFactory())
        transport = factory();

    if (transport == nullptr)
        return;

    WebViewTransport::Setup setup;
    setup.resourceScheme = resourceScheme;
    setup.resourceHost = resourceHost;
    const auto platform = transport->getPlatformName();
    // The transport may call this later, so the platform name is captured by value. Capturing this
    // relies on the destructor ending the transport before the options go.
    setup.bootstrapScript = [this, platform](const juce::String& post) { return getBootstrapScript(post, platform); };
    transport->start(*this, setup);

    if (auto* view = transport->getViewComponent())
        addAndMakeVisible(view);
}

WebBrowserView::~WebBrowserView()
{
    *alive = false;
    // Reset here, not left to member destruction, because failure and alive are declared after
    // transport and would be gone before it. Completions that run during the teardown already find
    // the flag false.
    transport.reset();
}

juce::String WebBrowserView::getBootstrapScript(const juce::String& postMessageFunction, const juce::String& platform) const
{
    auto* data = new juce::DynamicObject();

    // The page sees each name's values as one list, in the order added.
    for (const auto& [name, value] : options.getInitialisationData()) {
        const juce::Identifier key(name);
        // The array is extended in place inside the object. Values added as a=1, b=2, a=3 become
        // a: [1, 3] and b: [2].
        if (auto* existing = data->getProperty(key).getArray())
            existing->add(value);
        else
            data->setProperty(key, juce::Array<juce::var>{value});
    }

    juce::StringArray functions;
    if (options.getNativeIntegrationEnabled())
        for (const auto& entry : options.getNativeFunctions())
            functions.add(entry.first.toString());

    juce::StringArray platformList;
    if (options.getNativeIntegrationEnabled() && platform.isNotEmpty())
        platformList.add(platform);

    // The keys the front-end library reads when its module is evaluated.
    data->setProperty("__juce__platform", list(platformList));
    // Set after the caller's data, so these reserved names win over initialisation data of the
    // same name.
    data->setProperty("__juce__functions", list(functions));
    data->setProperty("__juce__registeredGlobalEventIds", list({}));
    data->setProperty("__juce__sliders", list({}));
    data->setProperty("__juce__toggles", list({}));
    data->setProperty("__juce__comboBoxes", list({}));

    const juce::var initialisationData(data);

    // The guard makes a second run in the same page harmless: the first object stays, with
    // whatever the page has since attached to it.
    return "(function() {\n"
           "  if (typeof window.__JUCE__ !== 'undefined' && window.__JUCE__.initialisationData !== undefined) return;\n"
           "  window.__JUCE__ = {\n"
           "    postMessage: function (message) { "
        + postMessageFunction
        + "(message); },\n"
          "    initialisationData: "
        + toJson(initialisationData)
        + "\n"
          "  };\n"
          "})();\n";
}

void WebBrowserView::goToURL(const juce::String& url)
{
    if (isBrowserAvailable())
        transport->load(url);
}

void WebBrowserView::evaluateJavascript(const juce::String& script)
{
    if (isBrowserAvailable())
        transport->evaluate(script);
}

void WebBrowserView::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload)
{
    if (isVisible())
        emitToPage(eventId.toString(), payload);
}

// The payload is encoded twice, first to JSON and then to a script string literal holding that
// JSON. Event "x" with payload 5 gives emitByBackend("x", "5").
void WebBrowserView::emitToPage(const juce::String& eventId, const juce::var& payload)
{
    // The library's emitByBackend parses the second argument as JSON text.
    evaluateJavascript("window.__JUCE__.backend.emitByBackend(" + toJson(eventId) + ", " + toJson(toJson(payload)) + ");");
}

void WebBrowserView::pageFinishedLoading(const juce::String&) {}

void WebBrowserView::resized()
{
    if (transport == nullptr)
        return;
    if (auto* view = transport->getViewComponent())
        view->setBounds(getLocalBounds());
}

void WebBrowserView::pageMessageReceived(const juce::String& message)
{
    if (!options.getNativeIntegrationEnabled())
        return;

    juce::var parsed;
    if (juce::JSON::parse(message, parsed).failed() || !parsed.isObject())
        return;

    const auto eventId = parsed["eventId"].toString();
    const auto& payload = parsed["payload"];

    // Invocations are taken out before the listener loop, so a listener registered under this id
    // is not called. For other ids, each matching listener runs, in the order added.
    if (eventId == "__juce__invoke") {
        invokeNativeFunction(payload);
        return;
    }

    for (const auto& [id, listener] : options.getEventListeners())
        if (id.toString() == eventId && listener)
            listener(payload);
}

void WebBrowserView::invokeNativeFunction(const juce::var& payload)
{
    const auto name = payload["name"].toString();
    const auto& resultId = payload["resultId"];

    juce::Array<juce::var> arguments;
    if (const auto* params = payload["params"].getArray())
        arguments = *params;

    // The first entry with this name and a non-empty function is used, and later duplicates are
    // ignored.
    for (const auto& [id, function] : options.getNativeFunctions()) {
        if (id.toString() != name || !function)
            continue;

        // The completion may outlive this component; it then does nothing.
        std::weak_ptr<bool> weakAlive = alive;
        // Shared because std::function copies its closure: every copy of the completion sees the
        // same flag, so only the first call answers the promise.
        auto called = std::make_shared<bool>(false);
        function(arguments, [this, weakAlive, called, resultId](juce::var result) {
            // Locking alone is not enough: while the destructor runs, the pointer still locks, and
            // only the false value tells that the view is going.
            const auto stillAlive = weakAlive.lock();
            if (stillAlive == nullptr || !*stillAlive || *called)
                return;
            *called = true;
            auto* completion = new juce::DynamicObject();
            completion->setProperty("promiseId", resultId);
            completion->setProperty("result", result);
            emitToPage("__juce__complete", juce::var(completion));
        });
        return;
    }
}

std::optional<WebViewOptions::Resource> WebBrowserView::resourceRequested(const juce::String& path)
{
    if (const auto& provider = options.getResourceProvider())
        return provider(path);
    return std::nullopt;
}

void WebBrowserView::pageLoaded(const juce::String& url) { pageFinishedLoading(url); }

void WebBrowserView::viewWindowPlaced()
{
    if (onViewWindowPlaced)
        onViewWindowPlaced();
}

void WebBrowserView::noteForLog(const juce::String& note)
{
    if (onNoteForLog)
        onNoteForLog(note);
}

void WebBrowserView::transportFailed(const juce::String& reason)
{
    // State is stored before the callback, so a handler that asks isBrowserAvailable() or
    // getFailure() gets the new answer. The transport object itself is kept until the destructor.
    failed = true;
    failure = reason;
    if (onFailure)
        onFailure(failure);
}
} // namespace Vantide
