// The real web view on Linux: a WebKit view in a helper process of ours
// (GTK never runs inside the host's process), its window embedded through
// XEmbed. One stream socket carries the frames of HelperChannel.h. The
// page's window is embedded, and shows, once the page has drawn at the
// view's size: until then it is kept at that size outside the editor, and
// the editor shows what it draws itself. A page that has drawn, but not at
// the view's size, within a moment (or that has not drawn at all within a
// long while after the view had its size) is shown as it is, and
// the log says so: no wait is for a size that may never come. The helper's
// window, which goes with the helper, is sized on the editor's own
// connection (HostDisplay): a window that has gone is no error in the host.
#pragma once

#include "HostDisplay.h"
#include "WebViewTransport.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Vantide {
class LinuxHelperTransport : public WebViewTransport, private juce::Timer {
public:
    LinuxHelperTransport();
    ~LinuxHelperTransport() override;

    void start(Client& client, const Setup& setup) override;
    void load(const juce::String& url) override;
    void evaluate(const juce::String& script) override;
    juce::Component* getViewComponent() override { return &holder; }
    juce::String getPlatformName() const override { return "linux"; }

    /** The helper program: "vantide-webview-helper" beside the module (plug-in
        library or program) that holds this code, the one place it is looked for. */
    static juce::File findHelper();

    /** The helper's process id while it runs, else 0. */
    pid_t getHelperProcessId() const noexcept { return child; }

private:
    struct Holder : juce::Component {
        /** Called when the holder's parents changed (it may be in another window now). */
        std::function<void()> onWindowChanged;
        /** Called when the holder's size changed. */
        std::function<void()> onResized;
        void resized() override
        {
            for (auto* c : getChildren())
                c->setBounds(getLocalBounds());
            if (onResized)
                onResized();
        }
        void parentHierarchyChanged() override
        {
            if (onWindowChanged)
                onWindowChanged();
        }
    };

    /** The view's size in the pixels of its window (nothing while it is in none). */
    std::optional<juce::Point<int>> viewPixels() const;
    /** Embeds the page's window once the page has drawn at the view's
        size; until then keeps that window at the view's size. */
    void showPageWhenDrawn();
    // Lets go of the embedded window: its component goes, and its window.
    void removeEmbeddedWindow();
    /** Tells the client that the embedded window was put into the window
        of the view component, above the windows already there. */
    void embeddedWindowPlaced();

    void send(std::vector<std::uint8_t> frame);
    void flush();
    void readable();
    void handleFrame(int kind, const std::vector<std::uint8_t>& body);
    /** A sentence for the editor's window: what `what` says of the helper
        keeps the page from showing, or has taken it away. */
    juce::String problem(const juce::String& what) const;
    void fail(const juce::String& reason);
    /** The helper could not be started, for the system's error `error`. */
    void failToStart(int error);
    /** The helper closed its end or cannot be written to. */
    void helperEnded();
    /** Ends the helper; its wait status when this call collected it. */
    std::optional<int> stopHelper();
    void timerCallback() override { flush(); }

    /** How long a page that drew at another size than the view's may take
        to draw at the view's, and how long one may take to draw at all. */
    static constexpr int otherSizeWaitMs = 1000, firstDrawWaitMs = 30000;
    /** Shows the page as it is once the wait for its drawing is over. */
    struct DrawWait : juce::Timer {
        std::function<void()> over;
        void timerCallback() override
        {
            stopTimer();
            over();
        }
    };

    Client* client = nullptr;
    Holder holder;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    /** The page's window, as the helper reported it (0: not yet). */
    unsigned long pageWindow = 0;
    /** The size the page last drew at, and the size last given its window
        before it was embedded, in pixels. */
    juce::Point<int> drawnSize, givenSize;
    DrawWait drawWait;
    /** The wait for the page's drawing is over: it shows as it is. */
    bool waitedOut = false;
    int socket = -1;
    pid_t child = 0;
    juce::String helperPath;
    std::vector<std::uint8_t> outgoing;
    struct Incoming;
    std::unique_ptr<Incoming> incoming;
    bool failed = false;
    std::shared_ptr<LinuxHelperTransport*> self;
    /** The editor's own connection to the display. */
    juce::SharedResourcePointer<HostDisplay> display;
};
} // namespace Vantide
