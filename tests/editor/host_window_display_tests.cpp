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
    TestWindows() : display(displaytest::openDisplay()) {}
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
    host's window of the test's own, which lies in the host's top-level
    window. */
class EditorInAHostWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        XSetErrorHandler(displaytest::ignoreXError);
        ASSERT_NE(windows.display, nullptr);
        top = windows.make(0, {40, 40, topWidth, 400});
        const auto holder = windows.make(top, {0, 0, 800, 205});
        editor.reset(static_cast<CustomAudioEditor*>(processor.createEditor()));
        editor->addToDesktop(0, reinterpret_cast<void*>(holder));
        editor->setVisible(true);
        reading = std::make_unique<Vantide::VisibleArea>(*editor);
        // Once the editor has drawn itself: the framework places its window
        // again, writing its own hints, before it first paints it.
        ASSERT_TRUE(pumpUntil([&] {
            const auto shot = displaytest::grabScreen(displaytest::screenBoundsOf(windowOf(*editor)).withSize(40, 40));
            return editor->getResizeHandle().isShowing() && readsTopWidth()
                && displaytest::colourDifference(shot.getPixelAt(20, 20), displaytest::pageBackground) <= displaytest::closeColours;
        }));
    }

    void TearDown() override
    {
        reading.reset();
        editor.reset();
    }

    bool readsTopWidth() const { return reading->getHostWindow().has_value() && reading->getHostWindow()->getWidth() == topWidth; }

    /** Widens the host's top-level window, which changes nothing of the
        editor, and waits until a reading of the host's windows of the
        test's own, on the editor's connection, has it: the editor has
        handled every event of its connection that came before, in order. */
    bool topWidened()
    {
        topWidth += 20;
        windows.resize(top, {topWidth, 400});
        return pumpUntil([&] { return readsTopWidth(); });
    }

    /** The editor's window's hints. */
    XSizeHints hints()
    {
        XSizeHints read{};
        long supplied = 0;
        XGetWMNormalHints(windows.display, windowOf(*editor), &read, &supplied);
        return read;
    }

    /** The minimum size hints give (none: 0x0). */
    static juce::Point<int> minimumIn(const XSizeHints& hints)
    {
        return (hints.flags & PMinSize) != 0 ? juce::Point<int>(hints.min_width, hints.min_height) : juce::Point<int>();
    }

    editortest::TestProcessor processor;
    TestWindows windows;
    ::Window top = 0;
    int topWidth = 1000;
    std::unique_ptr<CustomAudioEditor> editor;
    std::unique_ptr<Vantide::VisibleArea> reading;
};

// The framework writes its own hints, without the editor's limits, when it
// places its window again unseen; another program may too. The editor
// writes its limits again as soon as the display tells it the hints
// changed: before it hears of a change to the host's windows that came after.
TEST_F(EditorInAHostWindow, HintsWithoutItsLimitsAreReplacedAtOnce)
{
    const juce::Point<int> limits{600, 154};
    // The framework's own hints (only the place and size, as the user's)
    // may come at any time, and reach the editor after the reading: such a
    // round is done again.
    const long frameworksOwn = USPosition | USSize;
    int rounds = 0;
    for (int attempt = 0; rounds < 3 && attempt < 10; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(pumpUntil([&] { return minimumIn(hints()) == limits; }));
        XSizeHints bare{};
        bare.flags = PSize;
        bare.width = 800;
        bare.height = 205;
        XSetWMNormalHints(windows.display, windowOf(*editor), &bare);
        XSync(windows.display, False);
        ASSERT_TRUE(topWidened());
        const auto now = hints();
        if (now.flags == frameworksOwn)
            continue;
        ++rounds;
        EXPECT_EQ(minimumIn(now), limits) << "the hints' flags: " << now.flags;
    }
    EXPECT_EQ(rounds, 3);
}

// A window put above the handle's in the editor's window (as the page's is
// when it is embedded) goes below it again as soon as the display tells of
// it: before the editor hears of a change to the host's windows that came after.
TEST_F(EditorInAHostWindow, AWindowPutAboveTheHandleGoesBelowItAtOnce)
{
    auto* handlePeer = editor->getResizeHandle().getPeer();
    ASSERT_NE(handlePeer, nullptr);
    const auto handle = reinterpret_cast<::Window>(handlePeer->getNativeHandle());
    const auto topChild = [&] {
        ::Window root = 0, parent = 0, *children = nullptr, found = 0;
        unsigned int count = 0;
        if (XQueryTree(windows.display, windowOf(*editor), &root, &parent, &children, &count) != 0 && count > 0)
            found = children[count - 1];
        if (children != nullptr)
            XFree(children);
        return found;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(pumpUntil([&] { return topChild() == handle; }));
        const auto other = windows.make(windowOf(*editor), {0, 0, 800, 205});
        XRaiseWindow(windows.display, other);
        XSync(windows.display, False);
        ASSERT_TRUE(topWidened());
        EXPECT_EQ(topChild(), handle);
        XDestroyWindow(windows.display, other);
        XSync(windows.display, False);
    }
}
} // namespace
