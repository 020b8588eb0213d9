// The page bridge: the editor's real C++ side (editor, page protocol,
// resource provider, web-view layer) on a processor with the plug-in's three
// parameters, driven over standard input and output by the page tests, which
// show the page in a headless browser. One JSON object per line each way.
//
// From the tests:
//   {"op":"open","height":h}             makes the editor (saved height h)
//   {"op":"close"}                       deletes it
//   {"op":"message","text":t}            the page posted t to window.__JUCE__
//   {"op":"resource","seq":n,"path":p}   the page asks for a resource
//   {"op":"loaded","url":u}              the page finished loading
//   {"op":"host","index":i,"value":v}    the host sets parameter i (0..1)
//   {"op":"patch","index":i,"value":v}   the patch takes parameter i to v (its units)
//   {"op":"input","peaks":[a,b]}         input magnitude of each channel per block (null: no channel)
//   {"op":"processing","on":b}           the host calls (or stops calling) the processor
//   {"op":"bypassDetection","on":b}      host bypass detection, as in the hosts that have it
//   {"op":"versionReply","text":t}       an update-check reply arrives
//   {"op":"query","seq":n}               the processor's state
// To the tests:
//   {"op":"bootstrap","script":s}        run s in every page before its scripts
//   {"op":"load","url":u}                show the address
//   {"op":"eval","script":s}             run s in the page
//   {"op":"reply","seq":n,...}           answer to a request
#include "support/EditorTestSupport.h"

#include <Zorv/Log.h>

#include <juce_events/juce_events.h>

#include <iostream>
#include <mutex>
#include <optional>
#include <string>

namespace {
std::mutex outputLock;

void send(const juce::var& object)
{
    const auto line = juce::JSON::toString(object, true).toStdString();
    const std::lock_guard<std::mutex> lock(outputLock);
    std::cout << line << '\n' << std::flush;
}

juce::var object(std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty(key, value);
    return juce::var(o);
}

// The browser is the test's: addresses under the resource-provider root are
// shown under the secure scheme the framework uses where a custom scheme is
// not available, and the page's library is told so through the platform.
class BridgeTransport : public Vantide::WebViewTransport {
public:
    static BridgeTransport*& current()
    {
        static BridgeTransport* transport = nullptr;
        return transport;
    }

    BridgeTransport() { current() = this; }
    ~BridgeTransport() override
    {
        if (current() == this)
            current() = nullptr;
    }

    void start(Client& c, const Setup& setup) override
    {
        client = &c;
        send(object({{"op", "bootstrap"}, {"script", setup.bootstrapScript("window.__vantideBridgePost")}}));
    }
    void load(const juce::String& url) override
    {
        send(object({{"op", "load"}, {"url", url.replace("juce://juce.backend/", "https://juce.backend/")}}));
    }
    void evaluate(const juce::String& script) override { send(object({{"op", "eval"}, {"script", script}})); }
    juce::String getPlatformName() const override { return "windows"; }

    Client* client = nullptr;
};

class Bridge : private juce::Timer {
public:
    Bridge()
    {
        Vantide::WebBrowserView::setTransportFactory([] { return std::make_unique<BridgeTransport>(); });
        startTimer(10);
    }

    ~Bridge() override
    {
        stopTimer();
        editor.reset();
    }

    void handle(const juce::var& request)
    {
        const auto op = request["op"].toString();
        auto* transport = BridgeTransport::current();

        if (op == "open") {
            editor.reset();
            processor.editorBounds = {0, 0, 0, static_cast<int>(request["height"])};
            editor.reset(static_cast<CustomAudioEditor*>(processor.createEditor()));
            editor->getPage().setProductPageOpener([this](const juce::URL& url) { openedPages.add(url.toString(false)); });
            editor->getHostBypass().setEnabled(bypassDetection);
        } else if (op == "close")
            editor.reset();
        else if (op == "message" && transport != nullptr)
            transport->client->pageMessageReceived(request["text"].toString());
        else if (op == "loaded" && transport != nullptr)
            transport->client->pageLoaded(request["url"].toString());
        else if (op == "resource") {
            // A host that processes runs blocks far more often than the page
            // polls: at least one comes between two polls, however late this
            // program's timer runs.
            if (request["path"].toString() == "/level.json")
                runHostBlock();
            std::optional<Vantide::WebViewOptions::Resource> resource;
            if (transport != nullptr)
                resource = transport->client->resourceRequested(request["path"].toString());
            const auto body = resource.has_value() ? juce::Base64::toBase64(resource->data.data(), resource->data.size()) : juce::String();
            send(object({{"op", "reply"}, {"seq", request["seq"]}, {"found", resource.has_value()},
                {"mime", resource.has_value() ? resource->mimeType : juce::String()}, {"body", body}}));
        } else if (op == "host") {
            if (auto* parameter = processor.getParameters()[static_cast<int>(request["index"])])
                parameter->setValueNotifyingHost(static_cast<float>(request["value"]));
        } else if (op == "patch")
            processor.getCore().setParameterValue(static_cast<DSPR::ParameterIndex>(static_cast<int>(request["index"])),
                static_cast<double>(request["value"]), 0);
        else if (op == "input") {
            for (int c = 0; c < 2; ++c)
                input[c] = request["peaks"][c].isVoid() ? std::nullopt : std::optional<float>(static_cast<float>(request["peaks"][c]));
        } else if (op == "processing")
            processing = static_cast<bool>(request["on"]);
        else if (op == "bypassDetection") {
            bypassDetection = static_cast<bool>(request["on"]);
            if (editor != nullptr)
                editor->getHostBypass().setEnabled(bypassDetection);
        } else if (op == "versionReply")
            processor.setLatestVersionReply(request["text"].toString());
        else if (op == "query") {
            juce::Array<juce::var> values, bounds;
            for (DSPR::ParameterIndex i = 0; i < 3; ++i)
                values.add(processor.getCore().getParameterValue(i));
            for (const int v : {processor.editorBounds.getX(), processor.editorBounds.getY(), processor.editorBounds.getWidth(),
                     processor.editorBounds.getHeight()})
                bounds.add(v);
            juce::Array<juce::var> pages;
            for (const auto& page : openedPages)
                pages.add(page);
            send(object({{"op", "reply"}, {"seq", request["seq"]}, {"params", values}, {"editorBounds", bounds},
                {"editor", editor != nullptr ? juce::var(juce::Array<juce::var>{editor->getWidth(), editor->getHeight()}) : juce::var()},
                {"webView",
                    editor != nullptr ? juce::var(juce::Array<juce::var>{editor->getWebView().getWidth(), editor->getWebView().getHeight()})
                                      : juce::var()},
                {"uiSkin", processor.uiSkin}, {"updateChecks", processor.updateChecks}, {"openedPages", pages},
                {"versionReplyPending", processor.versionReplyPending()}}));
        }
    }

private:
    // The host's side: a block every 10 ms while processing, raising the
    // input peaks as the processor does while an editor is open.
    void timerCallback() override { runHostBlock(); }

    void runHostBlock()
    {
        if (!processing)
            return;
        processor.runOneBlock();
        processor.lastProcessTimeMs = Zorv::NowMs();
        ++processor.processedBlockCount;
        if (processor.openEditorCount > 0)
            for (int c = 0; c < 2; ++c)
                if (input[c].has_value())
                    processor.inputPeak[c] = std::max(processor.inputPeak[c].load(), *input[c]);
    }

    editortest::TestProcessor processor;
    std::unique_ptr<CustomAudioEditor> editor;
    std::optional<float> input[2];
    bool processing = true;
    bool bypassDetection = false;
    juce::StringArray openedPages;
};

class StdinReader : public juce::Thread {
public:
    explicit StdinReader(Bridge& b) : juce::Thread("page bridge input"), bridge(b) {}

    void run() override
    {
        std::string line;
        while (!threadShouldExit() && std::getline(std::cin, line)) {
            const auto request = juce::JSON::parse(juce::String::fromUTF8(line.data(), static_cast<int>(line.size())));
            juce::MessageManager::callAsync([this, request] { bridge.handle(request); });
        }
        juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    }

private:
    Bridge& bridge;
};
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    {
        Bridge bridge;
        StdinReader reader(bridge);
        reader.startThread();
        send(object({{"op", "ready"}}));
        juce::MessageManager::getInstance()->runDispatchLoop();
        reader.signalThreadShouldExit();
        // The reader ends with the input; when the tests close it the reader is done.
        reader.stopThread(1000);
    }
    return 0;
}
