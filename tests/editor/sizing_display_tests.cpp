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
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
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
    host window size it. The editor's window asks for a size by taking it
    (the framework's LV2 wrapper sends ui:resize with each resize of the
    editor), and the editor asks again through ask(); the host window takes
    a new size (below), and puts the editor's window at its own size within
    the limits the editor's window gives in its WM_NORMAL_HINTS. Message
    thread (follow() handles the host's events in the test's message
    loop). */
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
            asked for, read when the editor asks for a size and kept until it
            asks again (suil's wrapper answers GTK with the hints it reads
            then); the user's frame resizes it (resizeTo), and so does a
            request of another client to resize it, down to that minimum. */
        growsToItsMinimum,
        /** As Ardour's LV2 window and jalv.qt5's do: it opens at the size
            the editor's window first has, and then neither resizes itself
            nor the editor's window, whatever the editor asks. */
        keepsItsSize,
        /** As Ardour's VST3 window does: it takes the size asked for, and
            gives the editor's window the size of its own whatever limits
            the window's hints give (the framework's VST3 wrapper sets the
            editor's bounds to the size the host gives its view). */
        givesItsOwnSize,
    };

    /** A host window at `topLeft` in `parent` (0: the screen's root) that
        answers as `a` says, `answersAfter` after it opened (a busy host:
        until then its window keeps the size it was made with, 100x100, and
        the latest ask waits). */
    EmbeddingHost(juce::Point<int> topLeft, Answer a, juce::Colour background = hostBackground,
        std::chrono::milliseconds answersAfter = std::chrono::milliseconds(0), ::Window parent = 0)
        : display(displaytest::openDisplay()), answer(a), answersFrom(std::chrono::steady_clock::now() + answersAfter)
    {
        const auto root = parent != 0 ? parent : DefaultRootWindow(display);
        window = XCreateSimpleWindow(display, root, topLeft.x, topLeft.y, 100, 100, 0, 0, background.getARGB() & 0xffffff);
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
            if (asked == size || asked == given)
                continue; // the host's own placing (also one that comes after a newer ask), or no new size
            answerAsk(asked);
        }
        if (waiting.has_value() && answering()) {
            const auto asked = *waiting;
            waiting.reset();
            answerAsk(asked);
        }
    }

    /** The host answers from now on, the ask that waits first. */
    void startAnswering()
    {
        answersFrom = std::chrono::steady_clock::now();
        follow();
    }

    /** True once the host has answered an ask. */
    bool hasAnswered() const { return askedBefore != juce::Point<int>(); }

    /** The editor asks for `asked`, as with LV2's ui:resize (also for the
        size it has). */
    void ask(juce::Point<int> asked)
    {
        follow();
        if (editorWindow != 0)
            answerAsk(asked);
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

    /** Moves the host window's top left corner to `topLeft` on the screen (as a window manager does). */
    void moveTo(juce::Point<int> topLeft)
    {
        XMoveWindow(display, window, topLeft.x, topLeft.y);
        XSync(display, False);
    }

    /** The host window's size. */
    juce::Point<int> getSize() const { return size; }

    /** Where the host window lies on the screen. */
    juce::Rectangle<int> onScreen() const { return displaytest::screenBoundsOf(window); }

    /** Handles what happened, and tells whether the host window and the
        editor (at scale 1) have one size now (a host that keeps its size
        has nothing to follow). */
    bool holds(juce::Component& editor)
    {
        follow();
        return editorWindow != 0 && (answer == Answer::keepsItsSize || size == juce::Point<int>(editor.getWidth(), editor.getHeight()));
    }

private:
    bool answering() const { return std::chrono::steady_clock::now() >= answersFrom; }

    void answerAsk(juce::Point<int> asked)
    {
        if (!answering()) {
            waiting = asked;
            return;
        }
        const auto hints = readHints();
        const auto hasMinimum = (hints.flags & PMinSize) != 0;
        if (answer == Answer::keepsItsSize) {
            if (askedBefore == juce::Point<int>())
                place(asked, hints);
        } else if (answer == Answer::takesTheAskedSize || answer == Answer::givesItsOwnSize) {
            const auto minimum = hasMinimum ? juce::Point<int>(hints.min_width, hints.min_height) : askedBefore;
            place({std::max(asked.x, minimum.x), std::max(asked.y, minimum.y)}, hints);
        } else {
            minimum = hasMinimum ? juce::Point<int>(hints.min_width, hints.min_height) : asked;
            if (askedBefore == juce::Point<int>())
                // It opens at its content's natural size: the size the
                // editor's window has (suil gives GTK the base size).
                place(asked, hints);
            else
                place({std::max(size.x, minimum.x), std::max(size.y, minimum.y)}, hints);
        }
        askedBefore = asked;
    }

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
        place({std::max(wanted.x, minimum.x), std::max(wanted.y, minimum.y)}, hints);
    }

    /** Gives the host window `newSize`, and the editor's window that size within its limits. */
    void place(juce::Point<int> newSize, const XSizeHints& hints)
    {
        size = newSize;
        placedAt = NextRequest(display);
        XResizeWindow(display, window, static_cast<unsigned>(size.x), static_cast<unsigned>(size.y));
        given = size;
        if (answer == Answer::givesItsOwnSize) {
            XResizeWindow(display, editorWindow, static_cast<unsigned>(given.x), static_cast<unsigned>(given.y));
            XSync(display, False);
            return;
        }
        if ((hints.flags & PMaxSize) != 0)
            given = {std::min(given.x, hints.max_width), std::min(given.y, hints.max_height)};
        if ((hints.flags & PMinSize) != 0)
            given = {std::max(given.x, hints.min_width), std::max(given.y, hints.min_height)};
        XResizeWindow(display, editorWindow, static_cast<unsigned>(given.x), static_cast<unsigned>(given.y));
        XSync(display, False);
    }

    Display* display;
    Answer answer;
    /** When the host starts to answer, and the latest ask made before then. */
    std::chrono::steady_clock::time_point answersFrom;
    std::optional<juce::Point<int>> waiting;
    ::Window window = 0, editorWindow = 0;
    juce::Point<int> size, askedBefore;
    /** The host window's minimum, read when the editor last asked for a size. */
    juce::Point<int> minimum;
    /** The size the host last gave the editor's window. */
    juce::Point<int> given;
    /** The serial of the host window's last resize of its own. */
    unsigned long placedAt = 0;
};

/** The sizes a component takes while this listens to it. */
class SizesSeen : private juce::ComponentListener {
public:
    explicit SizesSeen(juce::Component& c) : component(c) { component.addComponentListener(this); }
    ~SizesSeen() override { component.removeComponentListener(this); }

    /** Every size seen, once each, in order. */
    std::vector<juce::Point<int>> sizes;

    std::string toString() const
    {
        std::string text;
        for (const auto size : sizes)
            text += std::to_string(size.x) + "x" + std::to_string(size.y) + " ";
        return text;
    }

private:
    void componentMovedOrResized(juce::Component& c, bool, bool) override
    {
        const juce::Point<int> size{c.getWidth(), c.getHeight()};
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
            sizes.push_back(size);
    }

    juce::Component& component;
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

    /** Opens the editor in a host window with its top left corner at
        `topLeft`, which answers as `answer` says, from `answersAfter` on. */
    void open(juce::Point<int> topLeft, EmbeddingHost::Answer answer = EmbeddingHost::Answer::takesTheAskedSize,
        std::chrono::milliseconds answersAfter = std::chrono::milliseconds(0))
    {
        host = std::make_unique<EmbeddingHost>(topLeft, answer, hostBackground, answersAfter);
        editor.reset(static_cast<CustomAudioEditor*>(processor.createEditor()));
        // As the LV2 entry point has it ask with ui:resize.
        editor->askHostForSize = [this] { host->ask({editor->getWidth(), editor->getHeight()}); };
        editor->addToDesktop(0, host->getWindow());
        editor->setVisible(true);
    }

    /** Where the page's window lies on the screen: the largest window the
        editor's window holds beside the handle's (empty until it is there). */
    juce::Rectangle<int> pageOnScreen()
    {
        auto* handlePeer = editor->getResizeHandle().getPeer();
        const auto handleWindow = handlePeer != nullptr ? reinterpret_cast<::Window>(handlePeer->getNativeHandle()) : 0;
        auto* display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return {};
        juce::Rectangle<int> page;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, reinterpret_cast<::Window>(editor->getPeer()->getNativeHandle()), &root, &parent, &children, &count) != 0) {
            for (unsigned int i = 0; i < count; ++i) {
                XWindowAttributes attributes{};
                if (children[i] == handleWindow || XGetWindowAttributes(display, children[i], &attributes) == 0
                    || attributes.map_state != IsViewable)
                    continue;
                const auto area = displaytest::screenBoundsOf(children[i]);
                if (area.getWidth() * area.getHeight() > page.getWidth() * page.getHeight())
                    page = area;
            }
            if (children != nullptr)
                XFree(children);
        }
        XCloseDisplay(display);
        return page;
    }

    /** True when the page shows in its window: its grain, far more colours
        than the editor's background and the handle, also in its right part. */
    static bool pageDrawnIn(juce::Rectangle<int> page)
    {
        if (page.isEmpty())
            return false;
        const auto colours = [](const juce::Image& image) {
            std::set<juce::uint32> found;
            for (int y = 0; y < image.getHeight(); y += 2)
                for (int x = 0; x < image.getWidth(); x += 2)
                    found.insert(image.getPixelAt(x, y).getARGB());
            return found.size();
        };
        return colours(displaytest::grabScreen(page)) >= 100
            && colours(displaytest::grabScreen(page.removeFromRight(page.getWidth() / 8))) >= 30;
    }

    /** Where the editor's window lies on the screen, as the display has it
        (the framework's own idea of a window inside another program's
        window can be out of date). */
    juce::Rectangle<int> editorOnScreen() const
    {
        return displaytest::screenBoundsOf(reinterpret_cast<unsigned long>(editor->getPeer()->getNativeHandle()));
    }

    /** Where the editor shows on the screen: its window, or where that is
        larger than the editor's largest size, the largest size centred in it. */
    juce::Rectangle<int> shownEditorOnScreen() const
    {
        const auto window = editorOnScreen();
        return window.withSizeKeepingCentre(std::min(window.getWidth(), 1920), std::min(window.getHeight(), 493));
    }

    /** Where the resize handle's window lies on the screen. */
    juce::Rectangle<int> handleOnScreen()
    {
        auto* peer = editor->getResizeHandle().getPeer();
        return peer != nullptr ? displaytest::screenBoundsOf(reinterpret_cast<unsigned long>(peer->getNativeHandle()))
                               : juce::Rectangle<int>();
    }

    /** Waits until the host holds the editor and the handle shows in the
        corner of the part of the editor the host's window shows. */
    bool handleInItsCorner()
    {
        auto& handle = editor->getResizeHandle().getResizer();
        return pumpUntil([&] {
            return host->holds(*editor) && handle.isShowing() && !handleOnScreen().isEmpty()
                && handleOnScreen().getBottomRight() == editorOnScreen().getIntersection(host->onScreen()).getBottomRight();
        });
    }

    /** Drags the resize handle by `by` from where it shows, as dragHandleTo does. */
    std::string dragHandleBy(juce::Point<int> by)
    {
        if (!handleInItsCorner())
            return "the host holds the editor and the handle shows in its corner, at " + handleOnScreen().toString().toStdString();
        return dragHandleTo(handleOnScreen().getCentre() + by);
    }

    /** Drags the resize handle from its centre to `end` in steps, as a user
        does; each step waits until the handle has had the pointer there.
        Empty when every step arrived and the host has followed, else what
        did not happen. */
    std::string dragHandleTo(juce::Point<int> end)
    {
        auto& handle = editor->getResizeHandle().getResizer();
        if (!handleInItsCorner())
            return "the host holds the editor and the handle shows in its corner, at " + handleOnScreen().toString().toStdString();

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
        // The deepest window under the pointer, the one the display gives a press to.
        const auto windowUnderPointer = [&] {
            ::Window under = DefaultRootWindow(display), root = 0, child = 0;
            int rootX = 0, rootY = 0, x = 0, y = 0;
            unsigned int buttons = 0;
            while (XQueryPointer(display, under, &root, &child, &rootX, &rootY, &x, &y, &buttons) && child != None)
                under = child;
            return under;
        };
        const auto start = handleOnScreen().getCentre();
        std::string missing;
        pointerTo(start);
        // The page's window may lie above the handle's for a moment after
        // the editor's windows were placed, until the handle goes on top
        // again: a press then is the page's, as a user's would be.
        if (!pumpUntil([&] {
                auto* handleWindow = editor->getResizeHandle().getPeer();
                return handle.isMouseOver() && handleWindow != nullptr
                    && windowUnderPointer() == reinterpret_cast<::Window>(handleWindow->getNativeHandle());
            }))
            missing = "the pointer over the handle's window at " + start.toString().toStdString();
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
            ASSERT_EQ(dragHandleBy(by), "");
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
// larger or smaller, down to the editor's minimum, with the editor inside,
// also after the handle went out and back in (the host's minimum is the one
// it read when the editor last asked for a size).
TEST_F(SizingTest, InAHostWindowThatGrowsOnlyToItsMinimumTheHandleGrowsItAndItsFrameShrinksIt)
{
    open({40, 40}, EmbeddingHost::Answer::growsToItsMinimum);

    struct Frame {
        juce::Point<int> wanted, editor;
    };
    struct Round {
        std::initializer_list<Drag> drags;
        std::initializer_list<Frame> frames;
    };
    for (const auto& round : {Round{{{200, 1000}}, {{{700, 180}, {700, 180}}, {{500, 100}, {600, 154}}, {{900, 231}, {900, 231}}}},
             Round{{{200, 1100}, {-200, 900}}, {{{700, 250}, {700, 250}}, {{500, 100}, {600, 154}}}}}) {
        SCOPED_TRACE(round.drags.size());
        expectTheHostFollows(round.drags);
        for (const auto frame : round.frames) {
            SCOPED_TRACE(frame.wanted.toString().toStdString());
            host->resizeTo(frame.wanted);
            EXPECT_TRUE(pumpUntil([&] { return host->holds(*editor); }))
                << host->getSize().toString() << " holds " << editor->getBounds().toString();
            EXPECT_EQ(juce::Point<int>(editor->getWidth(), editor->getHeight()), frame.editor) << editor->getBounds().toString();
        }
    }
}

// Ardour's LV2 window and jalv.qt5's: the host never makes room for the
// editor. A drag either way is a request the host does not answer: the
// editor fills the host's window again, its handle in the window's corner,
// and the handle makes it smaller and larger again there. Also where the
// window manager gave the window another shape and the drag ran into the
// screen's edge, which held the editor to a height below the window's.
TEST_F(SizingTest, InAHostThatKeepsItsSizeTheEditorFillsTheWindowAgainAfterADrag)
{
    struct Case {
        juce::Point<int> topLeft, windowSize;
        std::vector<int> drags;
    };
    for (const auto& c : {Case{{40, 40}, {800, 205}, {200, -150, 150, 300}}, Case{{380, 40}, {1200, 378}, {20}}}) {
        SCOPED_TRACE(c.windowSize.toString().toStdString());
        processor.editorBounds = {};
        open(c.topLeft, EmbeddingHost::Answer::keepsItsSize);
        ASSERT_TRUE(pumpUntil([&] { return host->holds(*editor) && host->getSize() == juce::Point<int>(800, 205); }));
        if (c.windowSize != host->getSize()) {
            // Once the page shows: the framework places its window again
            // at the editor's size as it first paints it, and would undo a
            // size the window manager gave before it heard of it.
            ASSERT_TRUE(pumpUntil([&] { return pageDrawnIn(pageOnScreen()); }));
            host->resizeTo(c.windowSize);
            // The editor has the size too, not only its window on the display.
            ASSERT_TRUE(pumpUntil([&] {
                return host->holds(*editor) && editorOnScreen() == host->onScreen()
                    && juce::Point<int>(editor->getWidth(), editor->getHeight()) == c.windowSize;
            })) << editor->getBounds().toString() << " in " << editorOnScreen().toString();
        }
        const auto hostArea = host->onScreen();

        for (const auto drag : c.drags) {
            SCOPED_TRACE(drag);
            ASSERT_EQ(dragHandleBy({drag, juce::roundToInt(drag / CustomAudioEditor::aspectRatio)}), "");
            std::string readings;
            const auto fills = [&] {
                host->follow();
                readings = "the editor at " + editorOnScreen().toString().toStdString() + ", its handle at "
                    + handleOnScreen().toString().toStdString() + " in the host's " + hostArea.toString().toStdString() + ": ";
                return editorOnScreen() == hostArea && handleOnScreen().getBottomRight() == hostArea.getBottomRight()
                    && displaytest::handleShowsIn(displaytest::handleCorner(hostArea), readings);
            };
            EXPECT_TRUE(pumpUntil(fills, [&] { return readings; })) << readings;
            EXPECT_EQ(host->getSize(), c.windowSize) << "the host kept its size";
        }
        editor.reset();
        host.reset();
    }
}

// A busy host that sizes its window for the editor only seconds after it
// made it (jalv or a DAW on a loaded machine): meanwhile its window shows a
// corner of the editor. The editor keeps its size all along, and its page
// shows at that size once the host has made the room.
TEST_F(SizingTest, InAHostThatAnswersLateTheEditorKeepsItsSize)
{
    for (const auto delay : {std::chrono::seconds(2), std::chrono::seconds(5)}) {
        SCOPED_TRACE(delay.count());
        processor.editorBounds = {};
        open({40, 40}, EmbeddingHost::Answer::takesTheAskedSize, delay);
        SizesSeen seen(*editor);
        std::string why;
        const auto shown = [&] {
            host->follow();
            const auto page = pageOnScreen();
            why = "the page at " + page.toString().toStdString() + " in the editor at " + editorOnScreen().toString().toStdString()
                + (host->hasAnswered() ? "" : ", the host yet to answer");
            return host->hasAnswered() && host->holds(*editor) && page == editorOnScreen() && pageDrawnIn(page);
        };
        EXPECT_TRUE(pumpUntil(shown)) << why;
        EXPECT_EQ(juce::Point<int>(editor->getWidth(), editor->getHeight()), juce::Point<int>(800, 205));
        EXPECT_EQ(host->getSize(), juce::Point<int>(800, 205));
        for (const auto size : seen.sizes)
            EXPECT_EQ(size, juce::Point<int>(800, 205)) << "the editor's sizes: " << seen.toString();
        editor.reset();
        host.reset();
    }
}

// Ardour's VST3 window set larger than the editor's largest size by the
// window manager: its wrapper gives the editor that size. The editor shows
// at its largest, centred, its page on its ratio within that area and its
// handle in that area's corner.
TEST_F(SizingTest, AWindowLargerThanTheLargestSizeShowsTheEditorCentredAtItsLargest)
{
    open({40, 40}, EmbeddingHost::Answer::givesItsOwnSize);
    ASSERT_TRUE(pumpUntil([&] { return host->holds(*editor) && pageDrawnIn(pageOnScreen()); }));

    host->resizeTo({900, 700});
    std::string why;
    const auto centred = [&] {
        host->follow();
        const auto window = editorOnScreen();
        const auto largest = shownEditorOnScreen();
        const auto page = pageOnScreen();
        const auto handle = handleOnScreen();
        why = "the page at " + page.toString().toStdString() + " and the handle at " + handle.toString().toStdString()
            + " in the editor's window at " + window.toString().toStdString() + ": ";
        return window.getHeight() == 700 && handle.getBottomRight() == largest.getBottomRight() && largest.contains(page)
            && std::abs(page.getCentreY() - window.getCentreY()) <= 1 && std::abs(page.getCentreX() - window.getCentreX()) <= 1
            && pageDrawnIn(page) && displaytest::handleShowsIn(displaytest::handleCorner(largest), why);
    };
    EXPECT_TRUE(pumpUntil(centred, [&] { return why; })) << why;
}

// An editor so near the screen's bottom edge that the room below its top is
// less than its smallest height: a drag inward leaves it at its smallest
// size all along, not smaller (a host that does not read the limits would
// keep a smaller one).
TEST_F(SizingTest, NearTheScreensEdgeADragKeepsTheEditorAtItsSmallestSize)
{
    processor.editorBounds = {0, 0, 600, 154}; // saved at its smallest
    open({40, 850});                             // 150 pixels above the screen's bottom edge
    ASSERT_TRUE(pumpUntil([&] { return host->holds(*editor) && host->getSize() == juce::Point<int>(600, 154); }));
    SizesSeen seen(*editor);
    ASSERT_EQ(dragHandleBy({-40, -10}), "");
    for (const auto size : seen.sizes)
        EXPECT_TRUE(size.x >= 600 && size.y >= 154) << "the editor's sizes: " << seen.toString();
    EXPECT_EQ(juce::Point<int>(editor->getWidth(), editor->getHeight()), juce::Point<int>(600, 154));
}

// jalv.gtk3's window given another shape by the window manager: the editor
// takes it (within its limits), the whole page shows inside it on its ratio,
// the rest in the editor's background, and the handle in its corner.
TEST_F(SizingTest, AtASizeTheWindowManagerImposesThePageFitsWholeAndTheHandleShows)
{
    open({40, 40}, EmbeddingHost::Answer::growsToItsMinimum);
    ASSERT_TRUE(pumpUntil([&] { return host->holds(*editor) && pageDrawnIn(pageOnScreen()); }));

    for (const auto wanted : {juce::Point<int>(1000, 550), juce::Point<int>(1300, 300), juce::Point<int>(1200, 400),
             juce::Point<int>(700, 300), juce::Point<int>(800, 205)}) {
        SCOPED_TRACE(wanted.toString().toStdString());
        host->resizeTo(wanted);
        std::string why;
        const auto fits = [&] {
            // The editor inside the host's window (at most its maximum
            // size: a window larger than that holds it in its corner). (The
            // host reads the editor's limits as the framework has just
            // written its window's hints, with or without them: the size it
            // ends at may differ from the one wanted. Where it read none, it
            // gives the editor's window its own size, and the editor shows
            // centred in it at its largest.)
            host->follow();
            const auto area = shownEditorOnScreen();
            const auto page = pageOnScreen();
            if (!host->onScreen().contains(area))
                return why
                       = "the editor at " + area.toString().toStdString() + " in the host at " + host->onScreen().toString().toStdString(),
                       false;
            const auto ratio = page.getWidth() / static_cast<double>(std::max(1, page.getHeight()));
            if (!area.contains(page) || std::abs(ratio - CustomAudioEditor::aspectRatio) > 0.03
                || (page.getWidth() < area.getWidth() - 4 && page.getHeight() < area.getHeight() - 4))
                return why = "the page at " + page.toString().toStdString() + " in the editor at " + area.toString().toStdString(), false;
            std::string readings;
            if (!displaytest::handleShowsIn(displaytest::handleCorner(area), readings))
                return why = "the handle: " + readings, false;
            // What the page leaves of the editor's window (the handle's
            // corner aside) shows the editor's background, not black.
            const auto window = editorOnScreen();
            const auto shot = displaytest::grabScreen(window);
            const auto corner = displaytest::handleCorner(area) - window.getPosition();
            const auto pageInShot = page - window.getPosition();
            int other = 0;
            for (int y = 0; y < shot.getHeight(); y += 2)
                for (int x = 0; x < shot.getWidth(); x += 2)
                    other += !pageInShot.contains(x, y) && !corner.contains(x, y)
                        && displaytest::colourDifference(shot.getPixelAt(x, y), displaytest::pageBackground) > displaytest::closeColours;
            if (other > 0)
                return why = std::to_string(other) + " pixels beside the page not the editor's background", false;
            return pageDrawnIn(page) || (why = "the page not drawn", false);
        };
        if (!pumpUntil(fits, [&] { return why; })) {
            ADD_FAILURE() << why << "; the editor at " << editorOnScreen().toString() << ", the page at " << pageOnScreen().toString()
                          << ", the host at " << host->onScreen().toString();
            displaytest::saveArtefact(displaytest::grabScreen(host->onScreen().expanded(20)), "imposed-size-" + wanted.toString() + ".png");
        }
    }
}

// A display that GTK scales (a desktop's 200 %, and a text scale of 1.5): the
// helper inherits the host's setting, and the page still shows, filling the
// editor's window pixel for pixel.
TEST_F(SizingTest, OnAScaledDisplayThePageShowsAtTheEditorsSize)
{
    struct Scale {
        const char* gdkScale;
        const char* dpiScale;
    };
    for (const auto scale : {Scale{"2", nullptr}, Scale{"2", "1.5"}}) {
        SCOPED_TRACE(std::string("GDK_SCALE=") + scale.gdkScale + " GDK_DPI_SCALE=" + (scale.dpiScale != nullptr ? scale.dpiScale : "-"));
        setenv("GDK_SCALE", scale.gdkScale, 1);
        if (scale.dpiScale != nullptr)
            setenv("GDK_DPI_SCALE", scale.dpiScale, 1);
        open({40, 40});
        std::string why;
        const auto shows = [&] {
            const auto page = pageOnScreen();
            why = "the page at " + page.toString().toStdString() + " in the editor at " + editorOnScreen().toString().toStdString();
            return host->holds(*editor) && page == editorOnScreen() && pageDrawnIn(page);
        };
        EXPECT_TRUE(pumpUntil(shows)) << why;
        unsetenv("GDK_SCALE");
        unsetenv("GDK_DPI_SCALE");
        editor.reset();
        host.reset();
    }
}

TEST_F(SizingTest, ADragToTheScreensCornerLeavesTheEditorAndItsHandleOnTheScreen)
{
    // Far enough from the screen's left edge that the page's largest width
    // (1920) does not fit right of it; and so low that the room below binds
    // before the room to the right.
    struct Place {
        juce::Point<int> topLeft;
        bool bottomBinds;
    };
    for (const auto place : {Place{{100, 100}, false}, Place{{100, 700}, true}}) {
        SCOPED_TRACE(place.topLeft.toString().toStdString());
        // At the first size, not the one the case before left.
        processor.editorBounds = {};
        open(place.topLeft);
        ASSERT_EQ(dragHandleTo(screen.getBottomRight() - juce::Point<int>(1, 1)), "");

        const auto onScreen = editorOnScreen();
        EXPECT_TRUE(screen.contains(onScreen)) << onScreen.toString();
        EXPECT_TRUE(screen.contains(handleOnScreen())) << "the handle stays reachable: " << handleOnScreen().toString();
        // As large as the room right of it or below it allows, on the page's ratio.
        if (place.bottomBinds)
            EXPECT_GE(onScreen.getBottom(), screen.getBottom() - 4);
        else
            EXPECT_GE(onScreen.getRight(), screen.getRight() - 4);
        EXPECT_NEAR(editor->getWidth() / static_cast<double>(editor->getHeight()), CustomAudioEditor::aspectRatio, 0.02);
        EXPECT_EQ(host->getSize(), juce::Point<int>(editor->getWidth(), editor->getHeight()));
        editor.reset();
        host.reset();
    }
}

/** A frame of the editor's window as the display showed it. */
struct SampledFrame {
    juce::Image image;
    /** Where the page's window was in the editor's window, shown, as it was
        read, in the frame's pixels (empty: not there). */
    juce::Rectangle<int> pageWindow;
    /** The part of the frame the window that holds the editor showed (the
        rest is filled with the editor's background). */
    juce::Rectangle<int> shown;
};

/** Takes frames of the editor's window from the first in which the display
    shows it, on a thread and a display connection of its own, as fast as
    the display gives them, until it is stopped. What lies outside the
    window that holds it (`holder`, which may not have grown to it yet) is
    not the editor's to show: it is filled with the editor's background. */
class FrameSampler {
public:
    FrameSampler(::Window editorWindow, ::Window holderWindow)
        : window(editorWindow), holder(holderWindow), thread([this] { run(); })
    {
    }
    ~FrameSampler() { stop(); }

    /** The frames taken so far in which the page's window was shown. */
    int framesWithThePage() const { return withThePage.load(); }

    /** Stops and hands over the frames taken. */
    std::vector<SampledFrame> stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
        return std::move(frames);
    }

private:
    void run()
    {
        auto* display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        while (running) {
            // The display shows a window from the request that maps it on:
            // a frame read once it is viewable is one it shows.
            XWindowAttributes attributes{};
            int x = 0, y = 0;
            ::Window child = 0;
            if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable
                || XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) == 0)
                continue;
            SampledFrame frame;
            frame.pageWindow = pageWindowIn(display);
            // The holder first: it may grow (and show more) before the frame is read.
            const juce::Rectangle<int> area{x, y, attributes.width, attributes.height};
            const auto shown = displaytest::screenBoundsOf(holder).getIntersection(area) - area.getPosition();
            frame.shown = shown;
            frame.image = displaytest::grabScreen(area);
            for (int row = 0; row < frame.image.getHeight(); ++row)
                for (int column = 0; column < frame.image.getWidth(); ++column)
                    if (!shown.contains(column, row))
                        frame.image.setPixelAt(column, row, displaytest::pageBackground);
            withThePage += frame.pageWindow.isEmpty() ? 0 : 1;
            frames.push_back(std::move(frame));
        }
        XCloseDisplay(display);
    }

    /** Where the page's window (the helper's, in the window of the
        framework's embedding) is shown in the editor's window: the window
        larger than the handle's shown there, and the one shown in it (empty
        where there is none). */
    juce::Rectangle<int> pageWindowIn(Display* display) const
    {
        const auto shownChild = [display](::Window parent) {
            juce::Rectangle<int> found;
            ::Window root = 0, above = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, parent, &root, &above, &children, &count) == 0)
                return std::make_pair(::Window(0), found);
            ::Window child = 0;
            for (unsigned int i = 0; i < count && child == 0; ++i) {
                XWindowAttributes attributes{};
                if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                    && attributes.width > 18 && attributes.height > 18) {
                    child = children[i];
                    found = {attributes.x, attributes.y, attributes.width, attributes.height};
                }
            }
            if (children != nullptr)
                XFree(children);
            return std::make_pair(child, found);
        };
        const auto [embedding, area] = shownChild(window);
        if (embedding == 0)
            return {};
        const auto page = shownChild(embedding).second;
        return page.isEmpty() ? area : page + area.getPosition();
    }

    ::Window window, holder;
    std::atomic<bool> running{true};
    std::atomic<int> withThePage{0};
    std::vector<SampledFrame> frames;
    std::thread thread;
};

/** The distinct colours of a picture. */
std::size_t coloursIn(const juce::Image& image)
{
    std::set<juce::uint32> found;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            found.insert(image.getPixelAt(x, y).getARGB());
    return found.size();
}

// As the editor opens, and as a host opens it again in the same window, in a
// host window that shows black (as jalv's do) where nothing else is drawn:
// from the first frame the editor shows its own background, then the page,
// never black nor a light colour (the page's window too shows the editor's
// colour until WebKit has painted it where the editor holds it).
TEST_F(SizingTest, FromItsFirstFrameTheEditorShowsItsBackgroundThenThePageAlsoWhenReopened)
{
    host = std::make_unique<EmbeddingHost>(juce::Point<int>(100, 100), EmbeddingHost::Answer::takesTheAskedSize, juce::Colours::black);

    for (const char* opening : {"opened", "reopened"}) {
        SCOPED_TRACE(opening);
        editor.reset(static_cast<CustomAudioEditor*>(processor.createEditor()));
        editor->addToDesktop(0, host->getWindow());
        FrameSampler sampler(reinterpret_cast<::Window>(editor->getPeer()->getNativeHandle()),
            reinterpret_cast<::Window>(host->getWindow()));
        editor->setVisible(true);

        // Until the page has shown and stopped changing (its fade ended).
        std::vector<juce::Image> seen;
        const auto settled = [&] {
            host->follow();
            if (!editor->isShowing() || editorOnScreen().isEmpty())
                return false;
            seen.push_back(displaytest::grabScreen(editorOnScreen()));
            return seen.size() >= 2 && coloursIn(seen.back()) >= 100 && seen.back().getBounds() == seen[seen.size() - 2].getBounds() &&
                [&] {
                    const auto& last = seen.back();
                    const auto& before = seen[seen.size() - 2];
                    for (int y = 0; y < last.getHeight(); ++y)
                        for (int x = 0; x < last.getWidth(); ++x)
                            if (last.getPixelAt(x, y) != before.getPixelAt(x, y))
                                return false;
                    return true;
                }();
        };
        ASSERT_TRUE(pumpUntil(settled)) << seen.size() << " frames";
        const auto frames = sampler.stop();
        ASSERT_FALSE(frames.empty());

        // Light pixels: the page's own (its letters) and no more.
        const auto light = [](juce::Colour c) { return c.getRed() > 0xc0 && c.getGreen() > 0xc0 && c.getBlue() > 0xc0; };
        const auto countIn = [](const juce::Image& image, auto test) {
            const auto handle = displaytest::handleCorner(image.getBounds());
            int found = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    found += !handle.contains(x, y) && test(image.getPixelAt(x, y));
            return found;
        };
        const auto& page = seen.back();
        const auto onePercent = page.getWidth() * page.getHeight() / 100;
        const auto pageLight = countIn(page, light);

        int blackFrames = 0, lightFrames = 0;
        auto pageWindowSeen = false;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto& frame = frames[i];
            const auto black = countIn(frame.image, [](juce::Colour c) { return (c.getARGB() & 0xffffff) == 0; }) > onePercent;
            const auto tooLight = countIn(frame.image, light) > pageLight + onePercent;
            pageWindowSeen = pageWindowSeen || !frame.pageWindow.isEmpty();
            blackFrames += black;
            lightFrames += tooLight;
            if (black || tooLight)
                displaytest::saveArtefact(frame.image,
                    juce::String("first-frames-") + opening + "-" + juce::String(static_cast<int>(i)) + "-page-at-"
                        + frame.pageWindow.toString().replace(" ", "_") + ".png");
        }
        EXPECT_TRUE(pageWindowSeen) << "the page's window was in no frame";
        EXPECT_EQ(blackFrames, 0) << "of " << frames.size() << " frames";
        EXPECT_EQ(lightFrames, 0) << "of " << frames.size() << " frames";
        std::cout << "[ FRAMES   ] " << opening << ": " << frames.size() << " frames from the first, " << blackFrames << " black, "
                  << lightFrames << " light" << std::endl;
        editor.reset();
    }
}

// A host whose window has the editor's size from the start and shows black
// where nothing covers it, with a wrapper inside that holds the editor in a
// corner until the host gets round to sizing it: jalv.gtk3's and Ardour's
// LV2 windows, whose wrapper (suil's) stays 200x200 for seconds on a slow
// display, long after the page could show. The page's window has the
// editor's size from its first frame: the corner shows the page's own
// corner (the page laid out on the whole editor, cut by the wrapper), never
// the page shrunk into the corner beside black; and the whole page shows
// once the wrapper has the editor's size.
TEST_F(SizingTest, InAHostThatMakesTheRoomLateThePagesWindowHasTheEditorsSizeFromItsFirstFrame)
{
    struct TopLevel {
        Display* display = XOpenDisplay(nullptr);
        ::Window window = 0;
        ~TopLevel()
        {
            if (display == nullptr)
                return;
            if (window != 0)
                XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    } topLevel;
    ASSERT_NE(topLevel.display, nullptr);
    // The editor and the wrapper go before the host's window.
    struct Closing {
        std::unique_ptr<CustomAudioEditor>& editor;
        std::unique_ptr<EmbeddingHost>& host;
        ~Closing()
        {
            editor.reset();
            host.reset();
        }
    } closing{editor, host};
    topLevel.window = XCreateSimpleWindow(topLevel.display, DefaultRootWindow(topLevel.display), 100, 100, 800, 205, 0, 0, 0);
    XMapWindow(topLevel.display, topLevel.window);
    XSync(topLevel.display, False);
    // The wrapper: 100x100, answering only when told.
    host = std::make_unique<EmbeddingHost>(juce::Point<int>(), EmbeddingHost::Answer::takesTheAskedSize, juce::Colours::black,
        std::chrono::hours(1), topLevel.window);
    editor.reset(static_cast<CustomAudioEditor*>(processor.createEditor()));
    editor->askHostForSize = [this] { host->ask({editor->getWidth(), editor->getHeight()}); };
    editor->addToDesktop(0, host->getWindow());
    FrameSampler sampler(reinterpret_cast<::Window>(editor->getPeer()->getNativeHandle()), reinterpret_cast<::Window>(host->getWindow()));
    editor->setVisible(true);
    const juce::Rectangle<int> corner{0, 0, 100, 100};

    // The page drawn in the corner, in some frames, before the host makes the room.
    std::string why;
    const auto drawnInTheCorner = [&] {
        host->follow();
        why = std::to_string(sampler.framesWithThePage()) + " frames with the page's window, the page at "
            + pageOnScreen().toString().toStdString() + " in the editor at " + editorOnScreen().toString().toStdString();
        return sampler.framesWithThePage() >= 3 && pageDrawnIn(host->onScreen());
    };
    ASSERT_TRUE(pumpUntil(drawnInTheCorner, [&] { return why; })) << why;
    host->startAnswering();
    const auto wholePage = [&] {
        host->follow();
        const auto page = pageOnScreen();
        why = "the page at " + page.toString().toStdString() + " in the editor at " + editorOnScreen().toString().toStdString()
            + " in the host's wrapper at " + host->onScreen().toString().toStdString();
        return host->holds(*editor) && page == editorOnScreen() && pageDrawnIn(page);
    };
    EXPECT_TRUE(pumpUntil(wholePage, [&] { return why; })) << why;
    const auto frames = sampler.stop();

    // Each frame: where the page's window was, and in the corner, bands of
    // rows with and without the page's grain (the page shrunk into it shows
    // the editor's background above and below it).
    const auto grainIn = [](const juce::Image& image, juce::Rectangle<int> area) {
        std::set<juce::uint32> found;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                found.insert(image.getPixelAt(x, y).getARGB());
        return found.size();
    };
    int withThePage = 0, otherSize = 0, shrunk = 0;
    std::set<std::string> sizesSeen, bandsSeen;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& frame = frames[i];
        if (frame.pageWindow.isEmpty())
            continue;
        ++withThePage;
        if (frame.pageWindow != frame.image.getBounds()) {
            ++otherSize;
            sizesSeen.insert(frame.pageWindow.toString().toStdString());
        }
        if (frame.shown != corner)
            continue;
        // Four bands of rows across the corner, the handle's corner left out.
        std::string bands;
        int withGrain = 0;
        for (int band = 0; band < 4; ++band) {
            const auto colours = grainIn(frame.image, corner.withTrimmedTop(25 * band).withHeight(25).withTrimmedRight(band == 3 ? 18 : 0));
            bands += std::to_string(colours) + " ";
            withGrain += colours >= 8 ? 1 : 0;
        }
        bandsSeen.insert(bands);
        if (withGrain != 0 && withGrain != 4) {
            ++shrunk;
            displaytest::saveArtefact(frame.image, "late-room-" + juce::String(static_cast<int>(i)) + ".png");
        }
    }
    std::string bandText;
    for (const auto& bands : bandsSeen)
        bandText += "[" + bands + "]";
    std::string sizeText;
    for (const auto& size : sizesSeen)
        sizeText += size + "; ";
    EXPECT_GT(withThePage, 0) << "the page's window was in no frame";
    EXPECT_EQ(otherSize, 0) << "of " << withThePage << " frames with the page's window: at " << sizeText;
    EXPECT_EQ(shrunk, 0) << "of " << withThePage << " frames with the page's window, the colours in the corner's bands: " << bandText;
    std::cout << "[ FRAMES   ] " << frames.size() << " frames, " << withThePage
              << " with the page's window; colours in the corner's bands: " << bandText << std::endl;
}
} // namespace
