#include "CustomWebBrowserComponent.h"

CustomWebBrowserComponent::CustomWebBrowserComponent(const Vantide::WebViewOptions& options) : WebBrowserView(options) {}

CustomWebBrowserComponent::~CustomWebBrowserComponent() = default;

juce::String CustomWebBrowserComponent::getResourceProviderRoot() const
{
    const auto scheme = juce::String(resourceScheme) + "://" + resourceHost;
    const auto secure = juce::String("https://") + resourceHost;
    const auto os = juce::SystemStats::getOperatingSystemType();
    // Web views that take no custom scheme reach the provider under the
    // secure one, as the framework serves it there.
    if ((os & juce::SystemStats::MacOSX) != 0 || (os & juce::SystemStats::iOS) != 0 || (os & juce::SystemStats::Linux) != 0)
        return scheme + rootPath;
    if ((os & juce::SystemStats::Windows) != 0 || (os & juce::SystemStats::Android) != 0)
        return secure + rootPath;
    return juce::String();
}

void CustomWebBrowserComponent::pageFinishedLoading(const juce::String&) { setVisible(true); }
