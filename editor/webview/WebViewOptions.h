// What a web view is built with: native functions the page can call, event
// listeners, initialisation data the page reads at start, and the resource
// provider that serves every page file. The interface follows the options of
// the framework's newer web browser component, which the framework version we
// build on does not have.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Vantide {
class WebViewOptions {
public:
    /** Hands a native function's result back to the page; call it once. */
    using NativeFunctionCompletion = std::function<void(juce::var)>;
    using NativeFunction = std::function<void(const juce::Array<juce::var>&, NativeFunctionCompletion)>;
    using EventListener = std::function<void(const juce::var&)>;

    /** One answer of the resource provider. */
    struct Resource {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    /** Receives the path of the requested address (the part after the host,
        starting with "/"); nothing means the request fails. */
    using ResourceProvider = std::function<std::optional<Resource>(const juce::String&)>;

    enum class Backend {
        defaultBackend,
        webview2 // exists on Windows only; elsewhere the platform's web view is used
    };

    [[nodiscard]] WebViewOptions withBackend(Backend b) const { return with(&WebViewOptions::backend, b); }
    [[nodiscard]] WebViewOptions withWebView2UserDataFolder(juce::File folder) const
    {
        return with(&WebViewOptions::webView2UserDataFolder, std::move(folder));
    }
    [[nodiscard]] WebViewOptions withNativeIntegrationEnabled(bool enabled = true) const
    {
        return with(&WebViewOptions::nativeIntegration, enabled);
    }
    [[nodiscard]] WebViewOptions withKeepPageLoadedWhenBrowserIsHidden() const { return with(&WebViewOptions::keepPageLoaded, true); }

    [[nodiscard]] WebViewOptions withNativeFunction(const juce::Identifier& name, NativeFunction function) const
    {
        auto copy = *this;
        copy.nativeFunctions.emplace_back(name, std::move(function));
        return copy;
    }

    [[nodiscard]] WebViewOptions withEventListener(const juce::Identifier& eventId, EventListener listener) const
    {
        auto copy = *this;
        copy.eventListeners.emplace_back(eventId, std::move(listener));
        return copy;
    }

    /** The page sees every value of a name, in the order added, as one list. */
    [[nodiscard]] WebViewOptions withInitialisationData(const juce::String& name, const juce::var& value) const
    {
        auto copy = *this;
        copy.initialisationData.emplace_back(name, value);
        return copy;
    }

    [[nodiscard]] WebViewOptions withResourceProvider(ResourceProvider provider,
        std::optional<juce::String> allowedOrigin = std::nullopt) const
    {
        auto copy = *this;
        copy.resourceProvider = std::move(provider);
        copy.allowedOrigin = std::move(allowedOrigin);
        return copy;
    }

    Backend getBackend() const noexcept { return backend; }
    const juce::File& getWebView2UserDataFolder() const noexcept { return webView2UserDataFolder; }
    bool getNativeIntegrationEnabled() const noexcept { return nativeIntegration; }
    bool getKeepPageLoadedWhenBrowserIsHidden() const noexcept { return keepPageLoaded; }
    const std::vector<std::pair<juce::Identifier, NativeFunction>>& getNativeFunctions() const noexcept { return nativeFunctions; }
    const std::vector<std::pair<juce::Identifier, EventListener>>& getEventListeners() const noexcept { return eventListeners; }
    const std::vector<std::pair<juce::String, juce::var>>& getInitialisationData() const noexcept { return initialisationData; }
    const ResourceProvider& getResourceProvider() const noexcept { return resourceProvider; }
    const std::optional<juce::String>& getAllowedOrigin() const noexcept { return allowedOrigin; }

private:
    template <typename Member, typename Value>
    WebViewOptions with(Member member, Value&& value) const
    {
        auto copy = *this;
        copy.*member = std::forward<Value>(value);
        return copy;
    }

    Backend backend = Backend::defaultBackend;
    juce::File webView2UserDataFolder;
    bool nativeIntegration = false;
    bool keepPageLoaded = false;
    std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
    std::vector<std::pair<juce::Identifier, EventListener>> eventListeners;
    std::vector<std::pair<juce::String, juce::var>> initialisationData;
    ResourceProvider resourceProvider;
    std::optional<juce::String> allowedOrigin;
};
} // namespace Vantide
