/*
 * Connects the web page with the processor and the core. The options built here give the web view
 * its start data, the native functions the page may call and the provider of its files. A call
 * from the page arrives as an argument list and is answered through its completion; a request for
 * a file is answered from the program's built-in data, or with the present input levels as JSON.
 * In the other direction emit() sends events to the page.
 */
#include "PageConnection.h"

#include "EditorConfig.h"
#include "PageProtocol.h"
#include "StreamToVector.h"

#include "BinaryData.h"

#include <Zorv/Log.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace Vantide {
namespace {
namespace Protocol = PageProtocol;

std::string utf8(const juce::String& text) { return text.toStdString(); }

/** Where "openProductURL" sends the user. */
juce::URL productPageURL() { return juce::URL("https://" + juce::String(EditorConfig::storeHost) + "/get/vtd"); }
} // namespace

PageConnection::PageConnection(EditorProcessorLink& p, DSPR::CoreObject& c, const HostBypassDetector& b)
    : processor(p), core(c), bypass(b), openProductPage([](const juce::URL& url) { url.launchInDefaultBrowser(); }), view(makeOptions())
{
}

// Runs while the members are still being initialised: the callbacks keep `this` for later calls,
// and the function itself must read no member.
WebViewOptions PageConnection::makeOptions()
{
    auto options = WebViewOptions()
                       .withBackend(WebViewOptions::Backend::webview2)
                       .withWebView2UserDataFolder(juce::File::getSpecialLocation(juce::File::tempDirectory))
                       .withNativeIntegrationEnabled()
                       .withResourceProvider([this](const juce::String& path) { return provideResource(path); });

    for (const auto& value : Protocol::initialisationData)
        options = options.withInitialisationData(value.key, juce::String(value.value));

    // In the order of the protocol's names.
    using Function = void (PageConnection::*)(const juce::Array<juce::var>&, Completion);
    const Function functions[] = {
        &PageConnection::setParamValue,
        &PageConnection::setSettingValue,
        &PageConnection::getPluginState,
        &PageConnection::checkForUpdate,
        &PageConnection::openProductURL,
    };
    // Catches a function added on one side only, but not a changed order: the two lists are paired
    // by position.
    static_assert(std::size(functions) == std::size(Protocol::nativeFunctionNames));

    for (std::size_t i = 0; i < std::size(functions); ++i) {
        const auto function = functions[i];
        options = options.withNativeFunction(juce::Identifier(Protocol::nativeFunctionNames[i]),
            [this, function](const juce::Array<juce::var>& args, Completion completion) { (this->*function)(args, std::move(completion)); });
    }
    return options;
}

void PageConnection::load() { view.goToURL(view.getResourceProviderRoot()); }

void PageConnection::emit(const char* eventId, const juce::var& payload)
{
    // An event sent while the browser is not visible is dropped, so the page cannot count on
    // having received each one.
    view.emitEventIfBrowserIsVisible(juce::Identifier(eventId), payload);
}

//==============================================================================
void PageConnection::setParamValue(const juce::Array<juce::var>& args, Completion completion)
{
    // A juce::Array gives an empty value for an index past its end, so a call with too few
    // arguments reads nothing out of bounds.
    const auto index = Protocol::argumentAsInt(args[0]);
    const auto value = static_cast<double>(args[1]);

    // A value that is not a number sets nothing; any other is kept inside 0..1.
    const auto applied
        = index.has_value() && std::isfinite(value) && processor.editParameter(*index, std::clamp(static_cast<float>(value), 0.0f, 1.0f));

    const auto shown = index.has_value() ? juce::String(*index) : args[0].toString();
    Zorv::Log("Changed param #" + utf8(shown), Zorv::Msg::Interface, utf8(processor.getTrackName()));
    // The page learns here whether the value was set: an unreadable or unknown index, or a value
    // that is not finite, gives "false".
    completion(juce::String(applied ? "true" : "false"));
}

void PageConnection::setSettingValue(const juce::Array<juce::var>& args, Completion completion)
{
    const auto name = args[0].toString();
    // Anything that cannot be read as an integer counts as 0. As a height, that makes
    // EditorSizing::takeSavedHeight() choose the default size.
    const auto number = Protocol::argumentAsInt(args[1]).value_or(0);

    if (name.equalsIgnoreCase("ui_h")) {
        // Stored before the callback runs, because the editor reads the height back from the
        // processor.
        processor.setEditorBounds(processor.getEditorBounds().withHeight(number));
        if (onSavedHeightChanged)
            onSavedHeightChanged();
    } else if (name.equalsIgnoreCase("ui_skin")) {
        processor.setUiSkin(number);
    }
    // The answer is the same for a name that is not known, which changes nothing.
    completion(juce::String("true"));
}

void PageConnection::getPluginState(const juce::Array<juce::var>& args, Completion completion)
{
    // Comes before the answer, so the editor has given the page its area by the time the page
    // receives the state.
    if (onStateAsked)
        onStateAsked();

    std::vector<Protocol::StateItem> items;
    const auto count = core.getNumParameters();
    // Each name asked for yields one item, in the order asked; a name without a parameter keeps
    // the item's initial index and value.
    for (const auto& argument : args) {
        Protocol::StateItem item;
        item.name = argument.toString();
        for (DSPR::ParameterIndex i = 0; i < count; ++i) {
            const char* name = core.getParameterName(i);
            // Case does not matter. A parameter without a name is matched by an empty one, and no
            // string is built from the null pointer.
            const auto matches = name != nullptr ? item.name.equalsIgnoreCase(juce::String::fromUTF8(name)) : item.name.isEmpty();
            if (matches) {
                item.index = i;
                item.value = core.getParameterValue(i);
                // Where several parameters share a name, the one with the lowest index is taken.
                break;
            }
        }
        items.push_back(std::move(item));
    }

    completion(Protocol::pluginStateText(bypass.isBypassed(), processor.getUiSkin(), items));
}

void PageConnection::checkForUpdate(const juce::Array<juce::var>&, Completion completion)
{
    // Answered before the request is even made.
    completion(juce::String());
    processor.checkForUpdate();
}

void PageConnection::openProductURL(const juce::Array<juce::var>&, Completion completion)
{
    if (openProductPage)
        openProductPage(productPageURL());
    completion(juce::String());
}

//==============================================================================
std::optional<WebViewOptions::Resource> PageConnection::provideResource(const juce::String& path)
{
    // The level request is told apart first, as it has no built-in file behind it: its text is
    // made anew for each request.
    const auto request = Protocol::readResourcePath(path, view.rootPath);

    if (request.isLevel) {
        const auto peaks = processor.takeInputPeaks();
        const auto text = Protocol::levelText(peaks[0], peaks[1]).toStdString();
        WebViewOptions::Resource level;
        // The bytes are the text alone, without a closing zero, which would not belong to the
        // JSON.
        level.data.resize(text.size());
        std::memcpy(level.data.data(), text.data(), text.size());
        level.mimeType = "application/json";
        return level;
    }

    int size = 0;
    const char* data = BinaryData::getNamedResource(request.resourceName.toRawUTF8(), size);
    // The lookup gives null for a name it does not hold; an empty file is treated the same way, as
    // not found.
    if (data == nullptr || size < 1) {
        Zorv::Error("Failed to load resource " + utf8(request.relative), "UI");
        return std::nullopt;
    }

    // With false the stream reads the built-in data in place instead of copying it first; that
    // data lasts as long as the program's module is loaded.
    juce::MemoryInputStream stream(data, static_cast<std::size_t>(size), false);
    WebViewOptions::Resource resource;
    resource.data = streamToVector(stream);
    resource.mimeType = Protocol::getMimeForExtension(request.extension);
    return resource;
}
} // namespace Vantide
