// The editor among its host's windows: a host that any X error ends (as GTK
// hosts are) survives every order of closing, hiding or destroying its window
// and deleting the editor, and the helper ends; the host's top-level window
// found inside a window manager's frame is the host's own window, not the
// frame; and the editor hears at once, from the display's events, when its
// window's size hints lose their limits or a window goes above its resize
// handle. This program lives in a folder without the helper: its editors show
// their sentence in place of the page, and open at once. The host that any
// error ends is a program of its own (fatal_error_host.cpp), beside the helper.
// Runs under xvfb-run.
#include "support/DisplaySupport.h"
#include "support/EditorTestSupport.h"

#include "VisibleArea.h"

#include <X11/Xatom.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

using displaytest::pumpUntil;

namespace {
/** Windows of the test's own, on a connection of its own, standing for the host's. */
class TestWindows {
public:
    TestWindows() : display(XOpenDisplay(nullptr)) {}
    ~TestWindows()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    /** A mapped window in `parent` (the root where 0). */
    ::Window make(::Window parent, juce::Rectangle<int> area)
    {
        const auto window = XCreateSimpleWindow(display, parent != 0 ? parent : DefaultRootWindow(display), area.getX(), area.getY(),
            static_cast<unsigned>(area.getWidth()), static_cast<unsigned>(area.getHeight()), 0, 0, 0x808080);
        XMapWindow(display, window);
        XSync(display, False);
        return window;
    }

    void resize(::Window window, juce::Point<int> size)
    {
        XResizeWindow(display, window, static_cast<unsigned>(size.x), static_cast<unsigned>(size.y));
        XSync(display, False);
    }

    Display* const display;
};

/** The window of a component on the desktop. */
::Window windowOf(juce::Component& component) { return reinterpret_cast<::Window>(component.getPeer()->getNativeHandle()); }

// Each order in which a host can take the editor's window away, and delete
// the editor, in a host that any X error ends: the host runs on to its end,
// no X error came, and the helper ended with the editor.
TEST(HostThatAnyXErrorEnds, RunsOnWhateverItDoesWithItsWindowAndTheEditor)
{
    for (const char* action :
        {"hide-after-load", "hide-while-loading", "destroy-at-opening", "destroy-while-loading", "destroy-after-load", "delete-first"}) {
        SCOPED_TRACE(action);
        const auto started = std::chrono::steady_clock::now();
        juce::ChildProcess host;
        ASSERT_TRUE(host.start(juce::StringArray{FATAL_ERROR_HOST, action}));
        const auto output = host.readAllProcessOutput();
        host.waitForProcessToFinish(-1);
        EXPECT_EQ(host.getExitCode(), 0u) << output;
        EXPECT_TRUE(output.contains("the host runs on")) << output;
        std::cout << "[ HOST     ] " << action << ": "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() << " ms"
                  << std::endl;
    }
}

// A window manager puts the host's top-level window into a frame of its own
// and marks the window with WM_STATE: the host's window is that one, inside
// the frame (which is larger, by its title bar and borders).
TEST(HostWindowInAFrame, TheHostsTopLevelWindowIsTheOneTheWindowManagerMarked)
{
    XSetErrorHandler(displaytest::ignoreXError);
    TestWindows windows;
    ASSERT_NE(windows.display, nullptr);
    const auto frame = windows.make(0, {100, 100, 808, 263});
    const auto client = windows.make(frame, {4, 24, 800, 239});
    const auto state = XInternAtom(windows.display, "WM_STATE", False);
    const long normal[] = {1, 0};
    XChangeProperty(windows.display, client, state, state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(normal), 2);
    const auto holder = windows.make(client, {0, 34, 800, 205});

    juce::Component editor;
    editor.setSize(800, 205);
    editor.addToDesktop(0, reinterpret_cast<void*>(holder));
    editor.setVisible(true);
    Vantide::VisibleArea visible(editor);
    // The client's area relative to the editor, which sits below its bar.
    const juce::Rectangle<int> clientArea{0, -34, 800, 239};
    EXPECT_TRUE(pumpUntil([&] { return visible.getHostWindow() == std::optional<juce::Rectangle<int>>(clientArea); },
        [&] { return visible.getHostWindow().value_or(juce::Rectangle<int>()).toString().toStdString(); }))
        << visible.getHostWindow().value_or(juce::Rectangle<int>()).toString();
    editor.removeFromDesktop();
}

/** The real editor (its page missing: no helper beside this program) in a
    host window of the test's own, on a 1920x1080 screen. */
class EditorInAHostWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        XSetErrorHandler(displaytest::ignoreXError);
        ASSERT_NE(windows.display, nullptr);
        host = windows.make(0, {40, 40, 800, 205});
        editor.reset(static_cast<CustomAudioEditor*>(processor.createEditor()));
        editor->addToDesktop(0, reinterpret_cast<void*>(host));
        editor->setVisible(true);
        ASSERT_TRUE(pumpUntil([&] { return handleRight() == 800; }));
    }

    void TearDown() override { editor.reset(); }

    int handleRight() { return editor->getResizeHandle().isShowing() ? editor->getResizeHandle().getBounds().getRight() : -1; }

    /** Narrows the host's window and waits until the editor has read it (its
        handle in the corner of what shows): the editor has handled every
        event of its connection that came before, in order. */
    bool narrowTheHostTo(int width)
    {
        windows.resize(host, {width, 205});
        return pumpUntil([&] { return handleRight() == width; });
    }

    /** The minimum size the editor's window's hints give (none: 0x0). */
    juce::Point<int> hintedMinimum()
    {
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(windows.display, windowOf(*editor), &hints, &supplied) == 0 || (hints.flags & PMinSize) == 0)
            return {};
        return {hints.min_width, hints.min_height};
    }

    editortest::TestProcessor processor;
    TestWindows windows;
    ::Window host = 0;
    std::unique_ptr<CustomAudioEditor> editor;
};

// The framework writes its own hints, without the editor's limits, when it
// places its window again unseen; another program may too. The editor
// writes its limits again as soon as the display tells it the hints
// changed: before it hears of a change to the host's window that came after.
TEST_F(EditorInAHostWindow, HintsWithoutItsLimitsAreReplacedAtOnce)
{
    const juce::Point<int> limits{600, 154};
    ASSERT_TRUE(pumpUntil([&] { return hintedMinimum() == limits; }));
    for (const auto width : {700, 750, 650}) {
        SCOPED_TRACE(width);
        XSizeHints bare{};
        bare.flags = PSize;
        bare.width = 800;
        bare.height = 205;
        XSetWMNormalHints(windows.display, windowOf(*editor), &bare);
        XSync(windows.display, False);
        ASSERT_TRUE(narrowTheHostTo(width));
        EXPECT_EQ(hintedMinimum(), limits);
    }
}

// A window put above the handle's in the editor's window (as the page's is
// when it is embedded) goes below it again as soon as the display tells of
// it: before the editor hears of a change to the host's window that came after.
TEST_F(EditorInAHostWindow, AWindowPutAboveTheHandleGoesBelowItAtOnce)
{
    auto* handlePeer = editor->getResizeHandle().getPeer();
    ASSERT_NE(handlePeer, nullptr);
    const auto handle = reinterpret_cast<::Window>(handlePeer->getNativeHandle());
    const auto topChild = [&] {
        ::Window root = 0, parent = 0, *children = nullptr, top = 0;
        unsigned int count = 0;
        if (XQueryTree(windows.display, windowOf(*editor), &root, &parent, &children, &count) != 0 && count > 0)
            top = children[count - 1];
        if (children != nullptr)
            XFree(children);
        return top;
    };
    for (const auto width : {700, 750}) {
        SCOPED_TRACE(width);
        const auto other = windows.make(windowOf(*editor), {0, 0, 800, 205});
        XRaiseWindow(windows.display, other);
        XSync(windows.display, False);
        ASSERT_TRUE(narrowTheHostTo(width));
        EXPECT_EQ(topChild(), handle);
        XDestroyWindow(windows.display, other);
        XSync(windows.display, False);
    }
}
} // namespace
