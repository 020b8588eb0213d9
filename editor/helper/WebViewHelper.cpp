// vantide-webview-helper: the editor's web view, in a process of its own so
// that GTK never runs inside the host. It shows a WebKit view in a GtkPlug
// whose window the editor embeds, and talks to the editor over the socket
// handed to it as its first argument (frames of HelperChannel.h):
//   - every "juce:" address is asked of the editor's resource provider;
//   - what the page posts to window.__JUCE__ goes to the editor;
//   - the editor's scripts run in the page;
//   - once the page has loaded, each size the view takes is reported once the
//     page has drawn a frame at it and the view paints it whole, until the
//     editor embeds the plug;
//   - the page is laid out one CSS pixel to a pixel of its window, whatever
//     scale and density the desktop gives GTK;
//   - the end of the socket ends the helper.
#include "EditorColours.h"
#include "HelperChannel.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {
namespace Channel = Vantide::HelperChannel;
namespace EditorColours = Vantide::EditorColours;

int channel = -1;
WebKitWebView* view = nullptr;
WebKitUserContentManager* content = nullptr;
Channel::FrameBuffer incoming;
std::map<std::uint32_t, WebKitURISchemeRequest*> pendingRequests;
std::uint32_t nextRequestId = 1;
/** The page has loaded; the editor has embedded the plug. */
bool loaded = false, embedded = false;

void quit()
{
    static bool quitting = false;
    if (quitting)
        return;
    quitting = true;
    for (auto& [id, request] : pendingRequests)
        g_object_unref(request);
    pendingRequests.clear();
    if (gtk_main_level() > 0)
        gtk_main_quit();
    else
        std::exit(0);
}

void send(std::vector<std::uint8_t> frame)
{
    // The editor reads its end of the socket on its message thread, so a
    // blocking write only waits for that thread to come round.
    std::size_t done = 0;
    while (done < frame.size()) {
        const auto n = ::send(channel, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else {
            quit();
            return;
        }
    }
}

void answer(std::uint32_t id, bool found, const std::string& mime, const std::string& bytes)
{
    const auto pending = pendingRequests.find(id);
    if (pending == pendingRequests.end())
        return;
    auto* request = pending->second;
    pendingRequests.erase(pending);

    if (!found) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    } else {
        auto* data = g_bytes_new(bytes.data(), bytes.size());
        auto* stream = g_memory_input_stream_new_from_bytes(data);
        auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
        webkit_uri_scheme_response_set_content_type(response, mime.empty() ? "application/octet-stream" : mime.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(data);
    }
    g_object_unref(request);
}

void handle(const Channel::FrameBuffer::Frame& frame)
{
    Channel::Reader reader(frame.body.data(), frame.body.size());
    switch (frame.kind) {
    case Channel::Kind::bootstrap: {
        const auto script = reader.text();
        webkit_user_content_manager_remove_all_scripts(content);
        auto* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user);
        webkit_user_script_unref(user);
        return;
    }
    case Channel::Kind::load:
        webkit_web_view_load_uri(view, reader.text().c_str());
        return;
    case Channel::Kind::evaluate: {
        const auto script = reader.text();
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
            nullptr);
        return;
    }
    case Channel::Kind::resourceReply: {
        const auto id = reader.u32();
        const auto found = reader.u8() != 0;
        const auto mime = reader.text();
        const auto bytes = reader.text();
        if (!reader.failed)
            answer(id, found, mime, bytes);
        return;
    }
    case Channel::Kind::quit:
        quit();
        return;
    default:
        return;
    }
}

gboolean readable(gint fd, GIOCondition, gpointer)
{
    std::uint8_t chunk[65536];
    const auto n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        quit();
        return G_SOURCE_REMOVE;
    }
    if (n > 0)
        incoming.append(chunk, static_cast<std::size_t>(n));
    while (auto frame = incoming.next())
        handle(*frame);
    if (incoming.broken) {
        quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void schemeRequested(WebKitURISchemeRequest* request, gpointer)
{
    const auto id = nextRequestId++;
    g_object_ref(request);
    pendingRequests[id] = request;
    const char* path = webkit_uri_scheme_request_get_path(request);
    send(Channel::Writer(Channel::Kind::resourceRequest).u32(id).text(path != nullptr ? path : "").finish());
}

void messageReceived(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    auto* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    send(Channel::Writer(Channel::Kind::pageMessage).text(text != nullptr ? text : "").finish());
    g_free(text);
}

void reportWhenDrawn();

/** True when the view, painted now into a picture of its size, covers all of
    it. The page drawing a frame is the web process's side; what the window
    shows when the editor embeds it is WebKit's copy of the page on this
    side, which it takes anew at a new size only when asked to paint (the
    window, off the screen, is never exposed): painting it here asks, and
    tells whether the copy has the view's size yet (where it has not, the
    picture stays clear). */
bool paintsWhole(int width, int height)
{
    if (width < 1 || height < 1)
        return false;
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    auto* cr = cairo_create(surface);
    gtk_widget_draw(GTK_WIDGET(view), cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    const auto stride = cairo_image_surface_get_stride(surface);
    auto whole = data != nullptr;
    // A grid of points over the whole view, its edges included.
    constexpr int steps = 8;
    for (int row = 0; row <= steps && whole; ++row)
        for (int column = 0; column <= steps && whole; ++column) {
            const auto x = (width - 1) * column / steps, y = (height - 1) * row / steps;
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x, sizeof pixel);
            whole = (pixel >> 24) == 0xff;
        }
    cairo_surface_destroy(surface);
    return whole;
}

void frameDrawn(GObject*, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    auto* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
    if (value == nullptr) {
        g_clear_error(&error);
        return;
    }
    char* drawn = jsc_value_to_string(value);
    g_object_unref(value);
    // The page drew at the view's present size (its CSS pixels are the
    // view's pixels, and GTK's unscaled ones the window's: see main): a frame
    // at a size it has left since is not reported.
    auto* widget = GTK_WIDGET(view);
    const auto width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    const auto present = std::to_string(width) + "x" + std::to_string(height);
    if (drawn != nullptr && present == drawn && !embedded) {
        if (paintsWhole(width, height))
            send(Channel::Writer(Channel::Kind::drawn)
                     .u32(static_cast<std::uint32_t>(width))
                     .u32(static_cast<std::uint32_t>(height))
                     .finish());
        else
            reportWhenDrawn(); // the next frames, once WebKit has its copy at this size
    }
    g_free(drawn);
}

/** Reports the view's size once the page has drawn a frame at it (the
    second animation frame from now has the first one on the screen's side). */
void reportWhenDrawn()
{
    if (!loaded || embedded)
        return;
    static const char* const twoFrames = "return await new Promise(done => requestAnimationFrame(() => requestAnimationFrame("
                                         "() => done(innerWidth + 'x' + innerHeight))));";
    webkit_web_view_call_async_javascript_function(view, twoFrames, -1, nullptr, nullptr, nullptr, nullptr, frameDrawn, nullptr);
}

void sizeAllocated(GtkWidget*, GdkRectangle*, gpointer) { reportWhenDrawn(); }

void plugEmbedded(GtkPlug*, gpointer) { embedded = true; }

/** The editor's background colour as a pixel of the window's visual. */
unsigned long editorBackgroundPixel(GdkWindow* window)
{
    auto* visual = gdk_window_get_visual(window);
    guint32 red = 0, green = 0, blue = 0;
    gdk_visual_get_red_pixel_details(visual, &red, nullptr, nullptr);
    gdk_visual_get_green_pixel_details(visual, &green, nullptr, nullptr);
    gdk_visual_get_blue_pixel_details(visual, &blue, nullptr, nullptr);
    return EditorColours::pixelOf(EditorColours::background, red, green, blue, gdk_visual_get_depth(visual));
}

void loadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    const char* uri = webkit_web_view_get_uri(webView);
    send(Channel::Writer(Channel::Kind::pageLoaded).text(uri != nullptr ? uri : "").finish());
    loaded = true;
    reportWhenDrawn();
}

gboolean contextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE; // the page draws its own menu
}

// The view shows the editor's page and nothing else: a navigation away from
// the resource provider's scheme (a link, a script) is refused; the page
// opens outside addresses through the editor.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (address.rfind("juce:", 0) == 0 || address.rfind("about:", 0) == 0))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    send(Channel::Writer(Channel::Kind::navigationRefused).text(address).finish());
    return TRUE;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    channel = std::atoi(argv[1]);

    // WebKit in an X11 window embedded in another X11 window; no GPU
    // compositing (virtual displays have none, and the view is small).
    gdk_set_allowed_backends("x11");
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    // The page fills the editor's window pixel for pixel, one CSS pixel to a
    // pixel of the window, whatever scale or density the desktop gives the
    // host's toolkit; the page scales itself to the window. A scaled GTK
    // (GDK_SCALE, set by hand or read from the desktop's settings where it
    // is not set) lays the view out in half the pixels and rounds odd
    // sizes; GDK_DPI_SCALE and the display's density (Xft.dpi: 120, 144,
    // 192 on desktops scaled to 125-200 %) make WebKit zoom the page by the
    // density over 96, which neither the page's devicePixelRatio nor the
    // view's zoom level shows. Either way the page's size would never be
    // the view's, and the page would look otherwise than at 96 dpi.
    setenv("GDK_SCALE", "1", 1);
    unsetenv("GDK_DPI_SCALE");
    if (!gtk_init_check(nullptr, nullptr))
        return 3;
    // The density GTK tells WebKit, over what the display's resources and
    // the desktop's settings say.
    constexpr gint unscaledDpi = 96 * 1024;
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", unscaledDpi, nullptr);

    // Nothing of the page is kept on disk: each editor loads it afresh.
    auto* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "juce", schemeRequested, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "juce");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "juce");

    content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::__JUCE__", G_CALLBACK(messageReceived), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "__JUCE__");

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(contextMenu), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
    g_signal_connect(view, "size-allocate", G_CALLBACK(sizeAllocated), nullptr);
    // Where the view has nothing of the page to show yet (in the frames
    // after the editor embeds it, before WebKit has painted it anew there),
    // it shows the editor's colour.
    constexpr auto background = EditorColours::background;
    const GdkRGBA editorBackground{background.red / 255.0, background.green / 255.0, background.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &editorBackground);

    // Until the editor embeds the plug, its window shows off the screen,
    // out of any window manager's hands: GTK lays the page out and WebKit
    // draws it (at the size the editor gives the window) only in a window
    // on the display.
    // The plug's window shows the editor's colour wherever the view has
    // not painted (GTK fills it first): in the frames after the editor
    // embeds it, WebKit may still paint what it drew at an earlier size.
    auto* css = gtk_css_provider_new();
    auto* rule = g_strdup_printf("window { background-color: #%02x%02x%02x; }", background.red, background.green, background.blue);
    gtk_css_provider_load_from_data(css, rule, -1, nullptr);
    g_free(rule);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    auto* plug = gtk_plug_new(0);
    g_signal_connect(plug, "embedded", G_CALLBACK(plugEmbedded), nullptr);
    gtk_container_add(GTK_CONTAINER(plug), GTK_WIDGET(view));
    gtk_widget_show_all(plug);
    auto* plugWindow = gtk_widget_get_window(plug);
    gdk_window_set_override_redirect(plugWindow, TRUE);
    gdk_window_move(plugWindow, -10000, -10000);
    // The display fills the window with the editor's colour wherever WebKit
    // has not drawn yet: when the editor embeds it (a window moved into
    // another loses what it showed) and where it grows, not black.
    XSetWindowBackground(GDK_WINDOW_XDISPLAY(plugWindow), GDK_WINDOW_XID(plugWindow), editorBackgroundPixel(plugWindow));
    gdk_window_show(plugWindow);

    g_unix_fd_add(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, nullptr);
    send(Channel::Writer(Channel::Kind::ready).u64(static_cast<std::uint64_t>(gtk_plug_get_id(GTK_PLUG(plug)))).finish());

    gtk_main();
    close(channel);
    return 0;
}
