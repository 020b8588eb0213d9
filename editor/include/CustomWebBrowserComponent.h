// The web view that shows the editor's page: the page's files come from the
// resource provider under its root, and a page that has finished loading
// shows. Message thread only.
#pragma once

#include "WebBrowserView.h"

class CustomWebBrowserComponent : public Vantide::WebBrowserView {
public:
    explicit CustomWebBrowserComponent(const Vantide::WebViewOptions& options);
    ~CustomWebBrowserComponent() override;

    /** The address at which this web view reaches the resource provider,
        ending in its rootPath. */
    juce::String getResourceProviderRoot() const;

    /** Shows the web view again. */
    void pageFinishedLoading(const juce::String& url) override;

    /** The path under which the page's files are served. */
    juce::String rootPath{"/"};
};
