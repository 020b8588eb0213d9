// The editor's size and its first frames in a host that embeds the editor's
// window as suil does (the library through which GTK hosts such as jalv
// embed an LV2 editor), on a virtual display narrower than the editor's
// largest size: the host's window follows the resize handle both ways, a
// drag to the screen's corner leaves the editor and its handle on the
// screen, and while the page loads the editor shows its own background and
// then the page, nothing else. Runs under xvfb-run, on a 1600x1000 screen.
#include "support/EditorTestSupport.h"

#include "support/DisplaySupport.h"

#include <X11/extensions/XTest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using displaytest::pumpUntil;
using editortest::TestProcessor;

namespace {
/** The size of the virtual display this program runs on (see CMakeLists.txt). */
const juce::Rectangle<int> screen{0, 0, 1600, 1000};

/** What shows of the host's window where the editor's window does not cover it. */
const juce::Colour hostBackground{0xff808080};

/** A host window holding the editor's window as a child, on a display
    connection of its own, sized the way suil's X11-in-GTK wrapper and a
    host window size it. The editor's window asks for a size by taking it;
    the host window takes a new size (below), and puts the editor's window
    at its own size within the limits the editor's window gives in its
    WM_NORMAL_HINTS. Message thread (follow() handles the host's events in
    the test's message loop). */
class EmbeddingHost {
public:
    /** How the host window answers a size the editor's window asks for. */
    enum class Answer {
        /** It takes that size, or its minimum where that is larger: the
            minimum the hints give, or where they give none the size the
            editor's window asked for before. */
        takesTheAskedSize,
        /** As a GTK window does: it keeps its size and grows only to its
            minimum, the one the hints give or where they give none the size
            asked for; the user's frame resizes it (resizeTo), and so does
            a request of another client to resize it. */
        growsToItsMinimum,
    };

    EmbeddingHost(juce::Point<int> topLeft, Answer a) : display(connect()), answer(a)
    {
        const auto root = DefaultRootWindow(display);
        window = XCreateSimpleWindow(display, root, topLeft.x, topLeft.y, 100, 100, 0, 0, hostBackground.getARGB() & 0xffffff);
        XSelectInput(display, window, StructureNotifyMask | SubstructureNotifyMask);
        XMapWindow(display, window);
        XSync(display, False);
    }

    ~EmbeddingHost()
    {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    void* getWindow() const { return reinterpret_cast<void*>(window); }

    /** Handles what the editor's window did since the last call. */
    void follow()
    {
        XSync(display, False);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ConfigureNotify)
                continue;
            if (event.xconfigure.window == window) {
                // Resized by another client (its own resizes come before
                // the last of them, or bring the size it has): a GTK window
                // takes the size it is given, down to its minimum.
                const juce::Point<int> given{event.xconfigure.width, event.xconfigure.height};
                if (answer == Answer::growsToItsMinimum && event.xany.serial >= placedAt && given != size)
                    takeSize(given, readHints());
                continue;
            }
            editorWindow = event.xconfigure.window;
            const juce::Point<int> asked{event.xconfigure.width, event.xconfigure.height};
            if (asked == size)
                continue; // the host's own placing, or no new size

            const auto hints = readHints();
            const auto hasMinimum = (hints.flags & PMinSize) != 0;
            if (answer == Answer::takesTheAskedSize) {
                const auto minimum = hasMinimum ? juce::Point<int>(hints.min_width, hints.min_height) : askedBefore;
                place({std::max(asked.x, minimum.x), std::max(asked.y, minimum.y)}, hints);
            } else if (askedBefore == juce::Point<int>()) {
                // It opens at its content's natural size: the size the
                // editor's window has (suil gives GTK the base size).
                place(asked, hints);
            } else {
                const auto minimum = hasMinimum ? juce::Point<int>(hints.min_width, hints.min_height) : asked;
                place({std::max(size.x, minimum.x), std::max(size.y, minimum.y)}, hints);
            }
            askedBefore = asked;
        }
    }

    /** The user's frame resizes the host window to `wanted`, or to its
        minimum where that is larger (as a window manager does). */
    void resizeTo(juce::Point<int> wanted)
    {
        follow();
        takeSize(wanted, readHints());
    }

    /** The limits the editor's window gives: its minimum and maximum size
        (zero where it gives none). */
    std::pair<juce::Point<int>, juce::Point<int>> limits()
    {
        XSizeHints hints{};
        long supplied = 0;
        if (editorWindow == 0 || XGetWMNormalHints(display, editorWindow, &hints, &supplied) == 0)
            return {};
        return {(hints.flags & PMinSize) != 0 ? juce::Point<int>(hints.min_width, hints.min_height) : juce::Point<int>(),
            (hints.flags & PMaxSize) != 0 ? juce::Point<int>(hints.max_width, hints.max_height) : juce::Point<int>()};
    }

    /** The host window's size. */
    juce::Point<int> getSize() const { return size; }

    /** Handles what happened, and tells whether the host window and the
        editor (at scale 1) have one size now. */
    bool holds(juce::Component& editor)
    {
        follow();
        return editorWindow != 0 && size == juce::Point<int>(editor.getWidth(), editor.getHeight());
    }

private:
    XSizeHints readHints()
    {
        XSizeHints hints{};
        long supplied = 0;
        XGetWMNormalHints(display, editorWindow, &hints, &supplied);
        return hints;
    }

    /** Gives the host window `wanted`, or its minimum where that is larger. */
    void takeSize(juce::Point<int> wanted, const XSizeHints& hints)
    {
        const auto minimum = (hints.flags & PMinSize) != 0 ? juce::Point<int>(hints.min_width, hints.min_height) : askedBefore;
        place({std::max(wanted.x, minimum.x), std::max(wanted.y, minimum.y)}, hints);
    }

    /** Gives the host window `newSize`, and the editor's window that size within its limits. */
    void place(juce::Point<int> newSize, const XSizeHints& hints)
    {
        size = newSize;
        placedAt = NextRequest(display);
        XResizeWindow(display, window, static_cast<unsigned>(size.x), static_cast<unsigned>(size.y));
        auto given = size;
        if ((hints.flags & PMaxSize) != 0)
            given = {std::min(given.x, hints.max_width), std::min(given.y, hints.max_height)};
        if ((hints.flags & PMinSize) != 0)
            given = {std::max(given.x, hints.min_width), std::max(given.y, hints.min_height)};
        XResizeWindow(display, editorWindow, static_cast<unsigned>(given.x), static_cast<unsigned>(given.y));
        XSync(display, False);
    }

    /** A connection of the host's own to the display. Opening one has been
        seen to fail now and then on a busy machine: it is tried again, for a
        while, before the test gives up with the reason. */
    static Display* connect()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            if (auto* opened = XOpenDisplay(nullptr))
                return opened;
            const auto error = errno;
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error(std::string("the test host cannot connect to the display ") + XDisplayName(nullptr) + ": "
                    + std::strerror(error));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    Display* display;
    Answer answer;
    ::Window window = 0, editorWindow = 0;
    juce::Point<int> size, askedBefore;
    /** The serial of the host window's last resize of its own. */
    unsigned long placedAt = 0;
};

class SizingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        XSetErrorHandler(displaytest::ignoreXError);
        auto* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        const juce::Rectangle<int> root{DisplayWidth(display, 0), DisplayHeight(display, 0)};
        XCloseDisplay(display);
        ASSERT_EQ(root, screen) << "the screen this program's cases are laid out for";
    }

    void TearDown() override
    {
        editor.reset();
        host.reset();
    }

    /** Opens the editor in a host window with its top left corner at `topLeft`. */
    void open(juce::Point<int> topLeft, EmbeddingHost::Answer answer = EmbeddingHost::Answer::takesTheAskedSize)
    {
        host = std::make_unique<EmbeddingHost>(topLeft, answer);
        editor.reset(static_cast<CustomAudioEditor*>(processor.createEditor()));
        editor->addToDesktop(0, host->getWindow());
        editor->setVisible(true);
    }

    /** Where the editor's window lies on the screen, as the display has it
        (the framework's own idea of a window inside another program's
        window can be out of date). */
    juce::Rectangle<int> editorOnScreen() const
    {
        return displaytest::screenBoundsOf(reinterpret_cast<unsigned long>(editor->getPeer()->getNativeHandle()));
    }

    /** Where the resize handle's window lies on the screen. */
    juce::Rectangle<int> handleOnScreen()
    {
        auto* peer = editor->getResizeHandle().getPeer();
        return peer != nullptr ? displaytest::screenBoundsOf(reinterpret_cast<unsigned long>(peer->getNativeHandle()))
                               : juce::Rectangle<int>();
    }

    /** Drags the resize handle from its centre to `end` in steps, as a user
        does; each step waits until the handle has had the pointer there.
        Empty when every step arrived and the host has followed, else what
        did not happen. */
    std::string dragHandleTo(juce::Point<int> end)
    {
        auto& handle = editor->getResizeHandle().getResizer();
        if (!pumpUntil([&] { return host->holds(*editor) && handle.isShowing() && !handleOnScreen().isEmpty(); }))
            return "the host holds the editor and the handle shows";

        // The drag as the handle has it: the pointer's way since the press.
        struct DragSeen : juce::MouseListener {
            int drags = 0;
            void mouseDrag(const juce::MouseEvent&) override { ++drags; }
        } seen;
        handle.addMouseListener(&seen, false);
        auto* display = XOpenDisplay(nullptr);
        const auto pointerTo = [&](juce::Point<int> point) {
            XTestFakeMotionEvent(display, -1, point.x, point.y, 0);
            XFlush(display);
        };
        const auto start = handleOnScreen().getCentre();
        std::string missing;
        pointerTo(start);
        if (!pumpUntil([&] { return handle.isMouseOver(); }))
            missing = "the pointer over the handle at " + start.toString().toStdString();
        XTestFakeButtonEvent(display, 1, True, 0);
        XFlush(display);
        if (missing.empty() && !pumpUntil([&] { return handle.isMouseButtonDown(); }))
            missing = "the press on the handle";
        for (int step = 1; missing.empty() && step <= 10; ++step) {
            const auto point = start + (end - start) * step / 10;
            // The step has arrived once the handle had a drag with the
            // pointer there (the handle reads the pointer from the display)
            // and the host holds the editor at the size it took.
            const int before = seen.drags;
            pointerTo(point);
            if (!pumpUntil([&] {
                    host->follow();
                    return seen.drags > before && host->holds(*editor);
                }))
                missing
                    = "the pointer at " + point.toString().toStdString() + ", the editor at " + editorOnScreen().toString().toStdString();
        }
        XTestFakeButtonEvent(display, 1, False, 0);
        XFlush(display);
        XCloseDisplay(display);
        if (!pumpUntil([&] { return !handle.isMouseButtonDown(); }) && missing.empty())
            missing = "the release";
        handle.removeMouseListener(&seen);
        if (!pumpUntil([&] { return host->holds(*editor); }) && missing.empty())
            missing = "the host following";
        return missing;
    }

    /** A drag of the handle's centre along the page's ratio, out or back
        in, by `by` pixels across, and the editor's width it ends at. */
    struct Drag {
        int by, width;
    };

    /** Drags the handle as in `drags`, one after another: each time the
        editor takes the size under the pointer, and the host's window the
        editor's size. */
    void expectTheHostFollows(std::initializer_list<Drag> drags)
    {
        for (const auto drag : drags) {
            SCOPED_TRACE(drag.by);
            const auto by = juce::Point<int>(drag.by, juce::roundToInt(drag.by / CustomAudioEditor::aspectRatio));
            ASSERT_EQ(dragHandleTo(handleOnScreen().getCentre() + by), "");
            EXPECT_NEAR(editor->getWidth(), drag.width, 2);
            EXPECT_NEAR(editor->getWidth() / static_cast<double>(editor->getHeight()), CustomAudioEditor::aspectRatio, 0.02);
            EXPECT_EQ(host->getSize(), juce::Point<int>(editor->getWidth(), editor->getHeight())) << "the host window follows";
        }
    }

    TestProcessor processor;
    std::unique_ptr<EmbeddingHost> host;
    std::unique_ptr<CustomAudioEditor> editor;
};

TEST_F(SizingTest, TheHostWindowFollowsTheHandleOutAndBackIn)
{
    open({40, 40});
    ASSERT_TRUE(pumpUntil([&] { return host->holds(*editor); }));
    ASSERT_EQ(host->getSize(), juce::Point<int>(800, 205));

    // Its window gives the editor's limits, also once the editor has drawn
    // itself (the framework places a window again before it paints it anew).
    ASSERT_TRUE(pumpUntil([&] {
        const auto shot = displaytest::grabScreen(editorOnScreen().withSize(40, 40));
        return displaytest::colourDifference(shot.getPixelAt(20, 20), displaytest::pageBackground) <= displaytest::closeColours;
    }));
    const auto editorLimits = std::make_pair(juce::Point<int>(600, 154), juce::Point<int>(1920, 493));
    EXPECT_TRUE(pumpUntil([&] { return host->limits() == editorLimits; }));

    expectTheHostFollows({{200, 1000}, {-200, 800}, {-150, 650}});
}

// jalv.gtk3's window, which keeps its size when the editor asks for less:
// the handle makes it smaller too.
TEST_F(SizingTest, AHostWindowThatGrowsOnlyToItsMinimumFollowsTheHandleOutAndBackIn)
{
    open({40, 40}, EmbeddingHost::Answer::growsToItsMinimum);
    expectTheHostFollows({{200, 1000}, {-200, 800}, {-150, 650}});
}

// jalv.gtk3's window: the handle makes it larger, and its frame makes it
// larger or smaller, down to the editor's minimum, with the editor inside.
TEST_F(SizingTest, InAHostWindowThatGrowsOnlyToItsMinimumTheHandleGrowsItAndItsFrameShrinksIt)
{
    open({40, 40}, EmbeddingHost::Answer::growsToItsMinimum);
    const auto by = juce::Point<int>(200, juce::roundToInt(200 / CustomAudioEditor::aspectRatio));
    ASSERT_EQ(dragHandleTo(handleOnScreen().getCentre() + by), "");
    EXPECT_NEAR(editor->getWidth(), 1000, 2);
    EXPECT_EQ(host->getSize(), juce::Point<int>(editor->getWidth(), editor->getHeight())) << "the host window grew with the editor";

    struct Frame {
        juce::Point<int> wanted, editor;
    };
    for (const auto frame : {Frame{{700, 180}, {700, 180}}, Frame{{500, 100}, {600, 154}}, Frame{{900, 231}, {900, 231}}}) {
        SCOPED_TRACE(frame.wanted.toString().toStdString());
        host->resizeTo(frame.wanted);
        EXPECT_TRUE(pumpUntil([&] { return host->holds(*editor); }))
            << host->getSize().toString() << " holds " << editor->getBounds().toString();
        EXPECT_EQ(juce::Point<int>(editor->getWidth(), editor->getHeight()), frame.editor);
    }
}

TEST_F(SizingTest, ADragToTheScreensCornerLeavesTheEditorAndItsHandleOnTheScreen)
{
    // Far enough from the screen's left edge that the page's largest width
    // (1920) does not fit right of it.
    open({100, 100});
    ASSERT_EQ(dragHandleTo(screen.getBottomRight() - juce::Point<int>(1, 1)), "");

    const auto onScreen = editorOnScreen();
    EXPECT_TRUE(screen.contains(onScreen)) << onScreen.toString();
    EXPECT_TRUE(screen.contains(handleOnScreen())) << "the handle stays reachable: " << handleOnScreen().toString();
    // As large as the room right of it allows, on the page's ratio.
    EXPECT_GE(onScreen.getRight(), screen.getRight() - 4);
    EXPECT_NEAR(editor->getWidth() / static_cast<double>(editor->getHeight()), CustomAudioEditor::aspectRatio, 0.02);
    EXPECT_EQ(host->getSize(), juce::Point<int>(editor->getWidth(), editor->getHeight()));
}

/** A frame of the editor's area, the handle's corner left out. */
struct Frame {
    juce::Image image;
    juce::Rectangle<int> handle;

    /** Pixels for which `test` holds. */
    template <typename Test>
    int count(Test test) const
    {
        int found = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                found += !handle.contains(x, y) && test(x, y, image.getPixelAt(x, y));
        return found;
    }
    int pixels() const { return image.getWidth() * image.getHeight() - handle.getWidth() * handle.getHeight(); }
};

TEST_F(SizingTest, WhileThePageLoadsTheEditorShowsItsBackgroundThenThePage)
{
    open({100, 100});
    const auto grab = [&] {
        const auto area = editorOnScreen();
        return Frame{displaytest::grabScreen(area), displaytest::handleCorner(area.withZeroOrigin())};
    };
    const auto like = [](juce::Colour a, juce::Colour b) { return displaytest::colourDifference(a, b) <= displaytest::closeColours; };

    // Frames from the first in which the editor's window covers the host's
    // until the page has shown and stopped changing (its fade ended).
    std::vector<Frame> frames;
    const auto settled = [&] {
        if (!editor->isShowing() || editorOnScreen().isEmpty())
            return false;
        auto frame = grab();
        const auto hostShows = frame.count([&](int, int, juce::Colour c) { return like(c, hostBackground); });
        if (frames.empty() && hostShows * 100 > frame.pixels())
            return false;
        frames.push_back(std::move(frame));
        if (frames.size() < 2)
            return false;
        const auto& last = frames.back();
        const auto& before = frames[frames.size() - 2];
        // The page's grain: far more colours than the editor's background
        // and the handle.
        std::set<juce::uint32> colours;
        last.count([&](int, int, juce::Colour c) { return colours.insert(c.getARGB()).second; });
        const auto pageShows = colours.size() >= 100;
        const auto unchanged = last.count([&](int x, int y, juce::Colour c) { return c != before.image.getPixelAt(x, y); }) == 0;
        return pageShows && unchanged;
    };
    ASSERT_TRUE(pumpUntil(settled)) << frames.size() << " frames";

    // Every frame shows each pixel as the editor's background, as the page
    // shows it at last, or on the way between them (the page's fade): no
    // square of another colour, no black.
    const auto& page = frames.back().image;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& frame = frames[i];
        const auto foreign = frame.count([&](int x, int y, juce::Colour c) {
            const auto shown = page.getPixelAt(x, y);
            return displaytest::colourDifference(c, displaytest::pageBackground) + displaytest::colourDifference(c, shown)
                > displaytest::colourDifference(displaytest::pageBackground, shown) + 2 * displaytest::closeColours;
        });
        EXPECT_LE(foreign * 100, frame.pixels())
            << "frame " << i << " of " << frames.size() << ": " << foreign << " pixels neither the background nor the page";
        if (foreign * 100 > frame.pixels())
            displaytest::saveArtefact(frame.image, "loading-frame-" + juce::String(static_cast<int>(i)) + ".png");
    }
}
} // namespace
