#include "CustomAudioEditor.h"

#include "EditorConfig.h"
#include "EditorLayout.h"
#include "PageProtocol.h"
#include "StreamToVector.h"

#include "BinaryData.h"

#include <Zorv/Log.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace {
using Vantide::EditorProcessorLink;
using Vantide::WebViewOptions;
namespace Protocol = Vantide::PageProtocol;

constexpr int defaultWidth = 800, defaultHeight = 205;
constexpr int minimumWidth = 600, minimumHeight = 154;
constexpr int maximumWidth = 1920, maximumHeight = 493;

/** The page's background colour, which the editor shows where the page is not. */
const juce::Colour pageBackground(Vantide::EditorColours::background.argb());

std::string utf8(const juce::String& text) { return text.toStdString(); }

// Construction step 1, before the editor's bases are built.
juce::AudioProcessor& registerEditor(EditorProcessorLink& processor)
{
    processor.editorOpened();
    Zorv::Log("Registered editor", Zorv::Msg::Interface, utf8(processor.getTrackName()));
    return processor.getEditedProcessor();
}

std::mutex openerLock;
std::function<void(const juce::URL&)>& productPageOpener()
{
    static std::function<void(const juce::URL&)> opener = [](const juce::URL& url) { url.launchInDefaultBrowser(); };
    return opener;
}

std::int64_t wallClockMs() { return Zorv::NowMs(); }
} // namespace

//==============================================================================
CustomWebBrowserComponent::CustomWebBrowserComponent(const Vantide::WebViewOptions& options) : WebBrowserView(options) {}

CustomWebBrowserComponent::~CustomWebBrowserComponent() = default;

juce::String CustomWebBrowserComponent::getResourceProviderRoot() const
{
    static const juce::String root = [this] {
        const auto scheme = juce::String(resourceScheme) + "://" + resourceHost;
        const auto secure = juce::String("https://") + resourceHost;
        const auto os = juce::SystemStats::getOperatingSystemType();
        if ((os & juce::SystemStats::MacOSX) != 0 || (os & juce::SystemStats::iOS) != 0 || (os & juce::SystemStats::Linux) != 0)
            return scheme + rootPath;
        if ((os & juce::SystemStats::Windows) != 0 || (os & juce::SystemStats::Android) != 0)
            return secure + rootPath;
        return juce::String();
    }();
    return root;
}

void CustomWebBrowserComponent::pageFinishedLoading(const juce::String&) { setVisible(true); }

//==============================================================================
CustomAudioEditor::CustomAudioEditor(EditorProcessorLink& p, DSPR::CoreObject& c)
    : juce::AudioProcessorEditor(registerEditor(p)), processor(p), core(c),
      parameterInterface(core.createParameterInterface(DSPR::ParameterEventInterface::SingleProducer, this)), webView(makeWebViewOptions()),
      sizes(*this), resizeHandle(*this, sizes, pageBackground), sizeHints(*this, sizes), visibleArea(*this),
      followHost(*this, sizes, visibleArea), hostShrink(*this, sizes, followHost), windowBackground(*this, pageBackground), clock(wallClockMs)
{
    sizes.onUserResizingChanged = [this] { dragChanged(); };
    visibleArea.onChanged = [this] { showInWhatShows(); };
    bypassDetectionEnabled = hostBypassesByPausing(juce::PluginHostType().type);
    setUpFailureNotice();
    applyWindowSizeRule();
    openPage();
    startTimer(tickMs);
    layOut();
    Zorv::Log("Initialised interface", Zorv::Msg::Interface, "");
}

CustomAudioEditor::~CustomAudioEditor()
{
    stopTimer();
    sizes.onUserResizingChanged = nullptr;
    visibleArea.onChanged = nullptr;
    // The constrainer goes before the framework's part of the editor.
    setConstrainer(nullptr);
    if (processor.editorClosed())
        Zorv::Log("Deregistered editor", Zorv::Msg::Interface, utf8(processor.getTrackName()));
    Zorv::Log("Released interface", Zorv::Msg::Interface, "");
}

WebViewOptions CustomAudioEditor::makeWebViewOptions()
{
    auto options = WebViewOptions()
                       .withBackend(WebViewOptions::Backend::webview2)
                       .withWebView2UserDataFolder(juce::File::getSpecialLocation(juce::File::tempDirectory))
                       .withNativeIntegrationEnabled()
                       .withResourceProvider([this](const juce::String& path) { return provideResource(path); });

    for (const auto& value : Protocol::initialisationData)
        options = options.withInitialisationData(value.key, juce::String(value.value));

    using Function = void (CustomAudioEditor::*)(const juce::Array<juce::var>&, WebViewOptions::NativeFunctionCompletion);
    const Function functions[] = {
        &CustomAudioEditor::setParamValue,
        &CustomAudioEditor::setSettingValue,
        &CustomAudioEditor::getPluginState,
        nullptr,
        nullptr,
    };

    for (std::size_t i = 0; i < std::size(Protocol::nativeFunctionNames); ++i) {
        const juce::Identifier name(Protocol::nativeFunctionNames[i]);
        if (functions[i] != nullptr) {
            const auto function = functions[i];
            options = options.withNativeFunction(name,
                [this, function](const juce::Array<juce::var>& args, auto completion) { (this->*function)(args, std::move(completion)); });
        } else if (name == juce::Identifier("checkForUpdate")) {
            options = options.withNativeFunction(name, [this](const juce::Array<juce::var>&, auto completion) {
                // Answered before the request is even made.
                completion(juce::String());
                processor.checkForUpdate();
            });
        } else {
            options = options.withNativeFunction(name, [](const juce::Array<juce::var>&, auto completion) {
                const auto url = getProductPageURL();
                std::function<void(const juce::URL&)> opener;
                {
                    const std::lock_guard<std::mutex> lock(openerLock);
                    opener = productPageOpener();
                }
                if (opener)
                    opener(url);
                completion(juce::String());
            });
        }
    }
    return options;
}

//==============================================================================
void CustomAudioEditor::applyWindowSizeRule()
{
    // The resize handle is not the framework's child of the editor, which
    // the page's window would cover, but a window over the page's window
    // (resizeHandle).
    setResizable(true, false);
    sizes.setPageRatio(aspectRatio);
    sizes.setSizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    setConstrainer(&sizes);

    // The size comes from the saved height; the limits below bring it inside
    // them and onto the ratio. Only a height whose width could not be held
    // is first brought down, to one still above the maximum, so it ends at
    // the maximum like any other height above it.
    const auto saved = processor.getEditorBounds().getHeight();
    if (saved < 1)
        setSize(defaultWidth, defaultHeight);
    else {
        const auto h = std::min(saved, 2 * maximumHeight);
        setSize(static_cast<int>(h * aspectRatio), h);
    }

    setBoundsConstrained(getBounds());
    sizeHints.update();
}

void CustomAudioEditor::setUpFailureNotice()
{
    failureNotice.setJustificationType(juce::Justification::centred);
    failureNotice.setColour(juce::Label::textColourId, juce::Colour(Vantide::EditorColours::noticeText.argb()));
    failureNotice.setMinimumHorizontalScale(1.0f);
    addChildComponent(failureNotice);
}

void CustomAudioEditor::openPage()
{
    webView.setVisible(true);
    addChildComponent(webView);
    webView.onFailure = [this](const juce::String& sentence) { showFailure(sentence); };
    webView.onViewWindowPlaced = [this] { resizeHandle.raise(); };
    webView.onNoteForLog = [](const juce::String& note) { Zorv::Log(utf8(note), Zorv::Msg::Interface, ""); };
    if (webView.getFailure().isNotEmpty())
        showFailure(webView.getFailure());
    webView.goToURL(webView.getResourceProviderRoot());
}

void CustomAudioEditor::paint(juce::Graphics& g)
{
    // Until the page shows, and where it cannot: its background colour.
    g.fillAll(pageBackground);
}

void CustomAudioEditor::showFailure(const juce::String& sentence)
{
    // Without a browser the embedded window would leave a blank area: the
    // editor says why instead.
    webView.setVisible(false);
    failureNotice.setText(sentence, juce::dontSendNotification);
    failureNotice.setVisible(true);
}

void CustomAudioEditor::layOut()
{
    const juce::Point<int> largest{sizes.getMaximumWidth(), sizes.getMaximumHeight()};
    const auto shown
        = Vantide::EditorLayout::shownArea(getLocalBounds(), sizes.isUserResizing() ? std::nullopt : visibleArea.get(), largest);
    auto* peer = getPeer();
    const auto room = pageRoom.areaFor(Vantide::EditorLayout::shownArea(getLocalBounds(), std::nullopt, largest), shown, visibleArea.get(),
        peer != nullptr ? peer->getNativeHandle() : nullptr);
    // The web view takes its area once the page has asked for the state.
    webView.setBounds(pageAskedForState ? Vantide::EditorLayout::pageArea(room, aspectRatio) : juce::Rectangle<int>());
    failureNotice.setBounds(shown.reduced(16));
    resizeHandle.setShownArea(shown);
}

void CustomAudioEditor::showInWhatShows()
{
    layOut();
    followHost.check();
}

void CustomAudioEditor::fitToWhatShows()
{
    visibleArea.update();
    showInWhatShows();
}

void CustomAudioEditor::dragChanged()
{
    sizeHints.update();
    if (!sizes.isUserResizing())
        dragEnded();
    fitToWhatShows();
}

void CustomAudioEditor::dragEnded()
{
    // The hints give the editor's own limits again: a host that reads them
    // only when asked for a size reads them now.
    if (askHostForSize)
        askHostForSize();
}

void CustomAudioEditor::resized()
{
    const auto w = getWidth(), h = getHeight();
    // What the host's windows show of the editor at its new size.
    fitToWhatShows();
    processor.setEditorBounds({0, 0, w, h});
    Zorv::Log("Resized interface: 0 0 " + std::to_string(w) + " " + std::to_string(h), Zorv::Msg::Interface, "");
}

//==============================================================================
void CustomAudioEditor::eventsAvailable() { eventsPending.store(true, std::memory_order_release); }

void CustomAudioEditor::drainPendingEvents()
{
    if (!eventsPending.exchange(false, std::memory_order_acquire))
        return;
    if (auto* linked = getParameterInterface())
        linked->drainEvents();
}

void CustomAudioEditor::handleParameterEvent(const DSPR::ParameterEvent& event)
{
    if (event.index == DSPR::INVALID_INDEX)
        return;
    emit(Protocol::paramEvent, Protocol::parameterChangeRecord(event.index, event.value));
}

void CustomAudioEditor::emit(const char* eventId, const juce::var& payload)
{
    webView.emitEventIfBrowserIsVisible(juce::Identifier(eventId), payload);
}

//==============================================================================
bool CustomAudioEditor::hostBypassesByPausing(juce::PluginHostType::HostType host)
{
    using H = juce::PluginHostType;
    switch (host) {
    case H::AbletonLive6:
    case H::AbletonLive7:
    case H::AbletonLive8:
    case H::AbletonLive9:
    case H::AbletonLive10:
    case H::AbletonLive11:
    case H::AbletonLiveGeneric:
    case H::BitwigStudio:
        return true;
    default:
        return false;
    }
}

bool CustomAudioEditor::isHostBypassed(std::int64_t nowMs, const EditorProcessorLink::Timing& timing)
{
    const double threshold = std::max(10.0, 5.0 * static_cast<double>(timing.blockDurationMs));
    return static_cast<double>(nowMs) > static_cast<double>(timing.lastProcessTimeMs) + threshold;
}

void CustomAudioEditor::setClock(std::function<std::int64_t()> c) { clock = c ? std::move(c) : std::function<std::int64_t()>(wallClockMs); }

void CustomAudioEditor::setProductPageOpener(std::function<void(const juce::URL&)> opener)
{
    const std::lock_guard<std::mutex> lock(openerLock);
    productPageOpener() = std::move(opener);
}

juce::URL CustomAudioEditor::getProductPageURL()
{
    return juce::URL("https://" + juce::String(Vantide::EditorConfig::storeHost) + "/get/vtd");
}

void CustomAudioEditor::timerCallback()
{
    drainPendingEvents();
    emit(Protocol::drawEvent, juce::var());

    const auto timing = processor.getTiming();
    const auto bypassed = isHostBypassed(clock(), timing);
    if (bypassDetectionEnabled && bypassed != detectedBypass) {
        detectedBypass = bypassed;
        emit(Protocol::bypassEvent, bypassed);
    }

    const auto reply = processor.takeLatestVersionReply();
    if (reply.isNotEmpty())
        emit(Protocol::versionCheckEvent, reply);

    if (Zorv::thisUnitLogRecord.exists && timing.processedBlockCount > 0) {
        const auto s = processor.takeBlockStatistics();
        const auto row = Protocol::statisticsRow(timing.processedBlockCount, s.blockSizeMin, s.blockSizeMax, s.channelCountMin,
            s.channelCountMax, s.inputPeak[0], s.inputPeak[1], s.outputPeak[0], s.outputPeak[1]);
        Zorv::Log(utf8(row), Zorv::Msg::Stats, "");
    }
}

//==============================================================================
void CustomAudioEditor::setParamValue(const juce::Array<juce::var>& args, WebViewOptions::NativeFunctionCompletion completion)
{
    const auto index = Protocol::argumentAsInt(args[0]);
    const auto value = static_cast<double>(args[1]);

    // A value that is not a number sets nothing; any other is kept inside 0..1.
    const auto applied
        = index.has_value() && std::isfinite(value) && processor.editParameter(*index, std::clamp(static_cast<float>(value), 0.0f, 1.0f));

    const auto shown = index.has_value() ? juce::String(*index) : args[0].toString();
    Zorv::Log("Changed param #" + utf8(shown), Zorv::Msg::Interface, utf8(processor.getTrackName()));
    completion(juce::String(applied ? "true" : "false"));
}

void CustomAudioEditor::setSettingValue(const juce::Array<juce::var>& args, WebViewOptions::NativeFunctionCompletion completion)
{
    const auto name = args[0].toString();
    const auto number = Protocol::argumentAsInt(args[1]).value_or(0);

    if (name.equalsIgnoreCase("ui_h")) {
        auto bounds = processor.getEditorBounds();
        processor.setEditorBounds(bounds.withHeight(number));
        applyWindowSizeRule();
    } else if (name.equalsIgnoreCase("ui_skin")) {
        processor.setUiSkin(number);
    }
    completion(juce::String("true"));
}

void CustomAudioEditor::getPluginState(const juce::Array<juce::var>& args, WebViewOptions::NativeFunctionCompletion completion)
{
    pageAskedForState = true;
    resized();

    std::vector<Protocol::StateItem> items;
    const auto count = core.getNumParameters();
    for (const auto& argument : args) {
        Protocol::StateItem item;
        item.name = argument.toString();
        for (DSPR::ParameterIndex i = 0; i < count; ++i) {
            const char* name = core.getParameterName(i);
            const auto matches = name != nullptr ? item.name.equalsIgnoreCase(juce::String::fromUTF8(name)) : item.name.isEmpty();
            if (matches) {
                item.index = i;
                item.value = core.getParameterValue(i);
                break;
            }
        }
        items.push_back(std::move(item));
    }

    completion(Protocol::pluginStateText(bypassDetectionEnabled && detectedBypass, processor.getUiSkin(), items));
}

//==============================================================================
std::optional<WebViewOptions::Resource> CustomAudioEditor::provideResource(const juce::String& path)
{
    const auto request = Protocol::readResourcePath(path, webView.rootPath);

    if (request.isLevel) {
        const auto peaks = processor.takeInputPeaks();
        const auto text = Protocol::levelText(peaks[0], peaks[1]).toStdString();
        WebViewOptions::Resource level;
        level.data.resize(text.size());
        std::memcpy(level.data.data(), text.data(), text.size());
        level.mimeType = "application/json";
        return level;
    }

    int size = 0;
    const char* data = BinaryData::getNamedResource(request.resourceName.toRawUTF8(), size);
    if (data == nullptr || size < 1) {
        Zorv::Error("Failed to load resource " + utf8(request.relative), "UI");
        return std::nullopt;
    }

    juce::MemoryInputStream stream(data, static_cast<std::size_t>(size), false);
    WebViewOptions::Resource resource;
    resource.data = streamToVector(stream);
    resource.mimeType = Protocol::getMimeForExtension(request.extension);
    return resource;
}
