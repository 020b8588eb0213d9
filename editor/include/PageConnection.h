// What passes between the editor and its page, in the web view that shows
// the page: the native functions the page calls (an edit of a parameter, a
// setting saved, the plug-in's state, an update check, the product page),
// the resources it loads (its files from the embedded table, the input
// level) and the events the editor sends it. The texts themselves are
// PageProtocol's; what the page's calls mean to the editor's size and
// layout is the owner's, told through the two callbacks. Message thread only.
#pragma once

#include "CustomWebBrowserComponent.h"
#include "EditorProcessorLink.h"
#include "HostBypassDetector.h"
#include "WebViewOptions.h"

#include "runtime/DSPR.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace Vantide {
class PageConnection {
public:
    /** What opens the product page in the user's browser. */
    using ProductPageOpener = std::function<void(const juce::URL&)>;

    /** A page for the editor of `processor`, whose engine `core` holds the
        parameters the page asks about, told of the host's bypass by
        `bypass`; all three outlive this. */
    PageConnection(EditorProcessorLink& processor, DSPR::CoreObject& core, const HostBypassDetector& bypass);

    /** The web view that shows the page. */
    CustomWebBrowserComponent& getView() noexcept { return view; }

    /** Loads the page from the web view's resource root. */
    void load();

    /** Sends an event to the page (dropped while the web view is hidden). */
    void emit(const char* eventId, const juce::var& payload);

    /** What opens the product page for this editor's page (at first the
        user's default browser; null opens nothing). */
    void setProductPageOpener(ProductPageOpener opener) { openProductPage = std::move(opener); }

    /** Called when the page has saved another editor height in the processor. */
    std::function<void()> onSavedHeightChanged;
    /** Called when the page asks for the plug-in's state (its view has its
        area from then on), before the state is read. */
    std::function<void()> onStateAsked;

private:
    using Completion = WebViewOptions::NativeFunctionCompletion;

    /** The web view's options: the page's native functions and the resource provider. */
    WebViewOptions makeOptions();

    /** "setParamValue": an edit of a host parameter, within 0..1. */
    void setParamValue(const juce::Array<juce::var>& args, Completion completion);
    /** "setSettingValue": the editor's height or the skin, saved in the processor. */
    void setSettingValue(const juce::Array<juce::var>& args, Completion completion);
    /** "getPluginState": the host's bypass, the skin and the named parameters. */
    void getPluginState(const juce::Array<juce::var>& args, Completion completion);
    /** "checkForUpdate": answered at once; the reply comes later as an event. */
    void checkForUpdate(const juce::Array<juce::var>& args, Completion completion);
    /** "openProductURL": the product page in the user's browser. */
    void openProductURL(const juce::Array<juce::var>& args, Completion completion);
    /** The page's files and its input level. */
    std::optional<WebViewOptions::Resource> provideResource(const juce::String& path);

    /** The processor whose parameters, settings and meters the page reaches. */
    EditorProcessorLink& processor;
    /** The engine, whose parameters the page asks about by name. */
    DSPR::CoreObject& core;
    /** The host's bypass, which the page reads with the state. */
    const HostBypassDetector& bypass;
    /** What opens the product page. */
    ProductPageOpener openProductPage;
    /** Last: its functions reach the members above while it lives. */
    CustomWebBrowserComponent view;
};
} // namespace Vantide
