// A host that any X error ends, as GTK 2 hosts (Ardour) are: its X error
// handler ends the process at once with status 3, whichever connection the
// error came on. It holds the real editor (and its helper) as Ardour's VST3
// window does: a top-level window of its own connection, which a window
// manager (another connection of this program, acting as one) has put into a
// frame and marked with WM_STATE, holds a window below a 34-pixel bar, which
// holds the editor's window. It then does what its one argument names, in
// that order with the editor's deletion:
//   hide-after-load     the page shown, the user closes the window (the host
//                       hides it, the window manager takes it out of its
//                       frame and destroys the frame), and opens it again
//                       (a new frame), then the editor is deleted
//   hide-while-loading  the same while the helper loads the page
//   destroy-at-opening  the host destroys its window right after it put the
//                       editor there, then deletes the editor
//   destroy-while-loading, destroy-after-load   the same, later
//   delete-first        the page shown, the editor is deleted, then the
//                       host's window destroyed
// It exits 0 once the editor is deleted and its helper has ended, and says
// on its standard output what did not happen (exit 1) or which X error came
// (exit 3).
#include "support/DisplaySupport.h"
#include "support/EditorTestSupport.h"

#include <X11/Xatom.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {
int endAtAnyError(Display*, XErrorEvent* error)
{
    std::printf("X error %d for request %d (%d) on resource 0x%lx\n", error->error_code, error->request_code, error->minor_code,
        error->resourceid);
    std::fflush(stdout);
    _exit(3);
}

/** What the host failed to see happen. */
[[noreturn]] void fail(const std::string& what)
{
    std::cout << "not seen: " << what << std::endl;
    std::exit(1);
}

void require(bool happened, const std::string& what)
{
    if (!happened)
        fail(what);
}

/** A window manager that frames a top-level window: the frame a child of
    the root, the window inside it below a title bar, WM_STATE on the
    window; it takes the window out of its frame, and destroys the frame,
    when the window is closed. */
class WindowManager {
public:
    WindowManager() : display(displaytest::openDisplay())
    {
        // The names a window manager gives the display, which the framework
        // takes only where they exist (on a bare display it writes
        // properties named by none, and the display says it is an error).
        for (const auto* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PING",
                 "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                 "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS"})
            XInternAtom(display, name, False);
        XSync(display, False);
    }
    ~WindowManager() { XCloseDisplay(display); }

    void frame(::Window client, juce::Rectangle<int> area)
    {
        frameWindow = XCreateSimpleWindow(display, DefaultRootWindow(display), area.getX() - 4, area.getY() - 24,
            static_cast<unsigned>(area.getWidth() + 8), static_cast<unsigned>(area.getHeight() + 28), 0, 0, 0x303030);
        XReparentWindow(display, client, frameWindow, 4, 24);
        const auto state = XInternAtom(display, "WM_STATE", False);
        const long normal[] = {1, 0};
        XChangeProperty(display, client, state, state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(normal), 2);
        XMapWindow(display, frameWindow);
        XSync(display, False);
    }

    /** As a reparenting window manager does when its client is withdrawn. */
    void unframe(::Window client)
    {
        XReparentWindow(display, client, DefaultRootWindow(display), 40, 40);
        XDeleteProperty(display, client, XInternAtom(display, "WM_STATE", False));
        XDestroyWindow(display, frameWindow);
        XSync(display, False);
    }

private:
    Display* display;
    ::Window frameWindow = 0;
};

/** The host's windows, on its own connection. */
class Host {
public:
    Host() : display(displaytest::openDisplay())
    {
        top = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 800, 239, 0, 0, 0x3d3d3d);
        holder = XCreateSimpleWindow(display, top, 0, 34, 800, 205, 0, 0, 0x3d3d3d);
        XMapWindow(display, holder);
        XSync(display, False);
        manager.frame(top, {40, 40, 800, 239});
        XMapWindow(display, top);
        XSync(display, False);
    }
    ~Host() { XCloseDisplay(display); }

    /** Closes the window as Ardour does: it hides it, and the window manager withdraws it. */
    void hide()
    {
        XUnmapWindow(display, top);
        XSync(display, False);
        manager.unframe(top);
    }

    void show()
    {
        manager.frame(top, {40, 40, 800, 239});
        XMapWindow(display, top);
        XSync(display, False);
    }

    void destroy()
    {
        XDestroyWindow(display, top);
        XSync(display, False);
        top = holder = 0;
    }

    /** Gives the window that holds the editor a new width. */
    void narrowHolder(int width)
    {
        XResizeWindow(display, holder, static_cast<unsigned>(width), 205);
        XSync(display, False);
    }

    void* getHolder() const { return reinterpret_cast<void*>(holder); }

private:
    Display* display;
    WindowManager manager;
    ::Window top = 0, holder = 0;
};

bool helperRuns() { return !displaytest::childrenRunning({"vantide-webview-helper"}).empty(); }

/** Run while the editor lives: the loop turns, nothing is awaited. */
void turnTheLoop()
{
    for (int i = 0; i < 20; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    displaytest::deliverPostedMessages();
}
} // namespace

int main(int argc, char** argv)
{
    const std::string action = argc > 1 ? argv[1] : "";
    juce::ScopedJuceInitialiser_GUI juce;
    XSetErrorHandler(endAtAnyError);

    editortest::TestProcessor processor;
    auto host = std::make_unique<Host>();
    std::unique_ptr<CustomAudioEditor> editor(static_cast<CustomAudioEditor*>(processor.createEditor()));
    editor->addToDesktop(0, host->getHolder());
    editor->setVisible(true);

    // The page has asked for the plug-in's state: its view has its area.
    const auto loaded = [&] { return !editor->getWebView().getBounds().isEmpty(); };
    const auto loading = [&] { return helperRuns() && !loaded(); };
    /** The editor has read the host's windows again: its handle in the corner of what shows. */
    const auto handleAt = [&](int right) { return editor->getResizeHandle().getBounds().getRight() == right; };

    if (action == "hide-after-load" || action == "hide-while-loading") {
        require(editortest::pumpUntil(action == "hide-after-load" ? std::function<bool()>(loaded) : loading), "the page's load");
        host->hide();
        // Once the window that holds the editor shows less of it, the
        // editor has heard of everything before that.
        host->narrowHolder(700);
        require(editortest::pumpUntil([&] { return handleAt(700); }), "the editor reading the host's windows after the close");
        host->show();
        host->narrowHolder(750);
        require(editortest::pumpUntil([&] { return handleAt(750) && loaded(); }), "the editor shown again");
        editor.reset();
    } else if (action == "destroy-at-opening" || action == "destroy-while-loading" || action == "destroy-after-load") {
        if (action == "destroy-while-loading")
            require(editortest::pumpUntil(loading), "the helper loading the page");
        else if (action == "destroy-after-load")
            require(editortest::pumpUntil(loaded), "the page's load");
        host->destroy();
        turnTheLoop();
        editor.reset();
    } else if (action == "delete-first") {
        require(editortest::pumpUntil(loaded), "the page's load");
        editor.reset();
        host->destroy();
    } else
        fail("a known action, not '" + action + "'");

    turnTheLoop();
    require(editortest::pumpUntil([] { return !helperRuns(); }), "the helper's end");
    host.reset();
    std::cout << action << ": the host runs on" << std::endl;
    return 0;
}
