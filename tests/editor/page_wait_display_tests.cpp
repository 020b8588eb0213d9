// The editor's wait for its page to draw, with a stand-in helper beside the
// program (fake_helper/FakeWebViewHelper.cpp) that reports the page drawn
// when and at what size a case tells it: the page's window goes into the
// editor's only once the page has drawn at the view's size; a page that
// drew at another size shows after a moment all the same, and the maker's
// log says so. Runs under xvfb-run.
#include "support/EditorTestSupport.h"

#include "support/DisplaySupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

using displaytest::pumpUntil;
using editortest::TestProcessor;

namespace {
/** The stand-in helper's window as the display has it. */
struct PageWindow {
    ::Window window = 0;
    /** It is in a window of the editor's (embedded), not the root window's child. */
    bool embedded = false;
    /** The size the stand-in last reported the page drawn at ("" before it did). */
    std::string drawnAt;
    /** When it reported it, on the system's steady clock in milliseconds. */
    long long reportedAtMs = 0;
};

/** Now on the system's steady clock, which every process shares, in milliseconds. */
long long steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** Finds the stand-in's window (0 until it has made it) and reads it. */
PageWindow readPageWindow(::Window known)
{
    PageWindow page;
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return page;
    const auto root = DefaultRootWindow(display);
    const auto marker = XInternAtom(display, "_VANTIDE_FAKE_HELPER", False);
    const auto drawn = XInternAtom(display, "_VANTIDE_FAKE_DRAWN", False);
    const auto hasProperty = [&](::Window window, Atom property, std::string* text) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const auto found = XGetWindowProperty(display, window, property, 0, 64, False, AnyPropertyType, &type, &format, &count, &after, &data)
                == Success
            && type != None;
        if (found && text != nullptr && data != nullptr)
            *text = std::string(reinterpret_cast<const char*>(data), count);
        if (data != nullptr)
            XFree(data);
        return found;
    };
    page.window = known;
    ::Window rootOfTree = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (page.window == 0 && XQueryTree(display, root, &rootOfTree, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && page.window == 0; ++i)
            if (hasProperty(children[i], marker, nullptr))
                page.window = children[i];
        if (children != nullptr)
            XFree(children);
    }
    // The drawing first: a window embedded after it was read counts as embedded without it.
    if (page.window != 0) {
        std::string report;
        hasProperty(page.window, drawn, &report);
        const auto at = report.find('@');
        page.drawnAt = report.substr(0, at);
        if (at != std::string::npos)
            page.reportedAtMs = std::stoll(report.substr(at + 1));
        children = nullptr;
        if (XQueryTree(display, page.window, &rootOfTree, &parent, &children, &count) != 0)
            page.embedded = parent != root;
        if (children != nullptr)
            XFree(children);
    }
    XCloseDisplay(display);
    return page;
}

/** Where the editor of this program looks for its helper: beside the program, where the build put the stand-in. */
juce::File helperPlace() { return juce::File("/proc/self/exe").getLinkedTarget().getSiblingFile("vantide-webview-helper"); }

/** The maker's log of this program's editors. */
juce::File makersLog()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config/Duvive/com.quillonde.vantide/log.html");
}

class PageWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        XSetErrorHandler(displaytest::ignoreXError);
        ASSERT_TRUE(helperPlace().existsAsFile());
    }

    void TearDown() override
    {
        editor.reset();
        unsetenv("VANTIDE_FAKE_HELPER_DRAWS");
        juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
    }

    /** Opens the editor with the stand-in drawing as `draws` says; the
        stand-in's window once the editor has given the view its size and
        the page's window has gone into the editor's. `firstEmbedded` gets
        the stand-in's window as first seen in the editor's, and
        `embeddedSeenMs` the time it was seen there (steadyNowMs). */
    PageWindow openUntilEmbedded(const char* draws, std::optional<PageWindow>& firstEmbedded, long long* embeddedSeenMs = nullptr)
    {
        setenv("VANTIDE_FAKE_HELPER_DRAWS", draws, 1);
        editor.reset(static_cast<CustomAudioEditor*>(processor.createEditor()));
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setTopLeftPosition(20, 20);
        editor->setVisible(true);
        PageWindow page;
        pumpUntil([&] {
            page = readPageWindow(page.window);
            if (page.embedded && !firstEmbedded.has_value()) {
                firstEmbedded = page;
                if (embeddedSeenMs != nullptr)
                    *embeddedSeenMs = steadyNowMs();
            }
            return page.embedded;
        });
        return page;
    }

    TestProcessor processor;
    std::unique_ptr<CustomAudioEditor> editor;
};

TEST_F(PageWaitTest, ThePagesWindowGoesIntoTheEditorsOnlyOnceThePageHasDrawnAtTheViewsSize)
{
    std::optional<PageWindow> first;
    openUntilEmbedded("given", first);
    ASSERT_TRUE(first.has_value()) << "the page's window never went into the editor's";
    EXPECT_EQ(first->drawnAt, "800x205") << "when the page's window was first seen in the editor's";
}

// At a desktop scale other than 1 (the framework's scale: each of the
// editor's units is that many pixels), the page's window goes into the
// editor's only once the page has drawn at the editor's size in pixels: the
// size the editor's window has on the display.
TEST_F(PageWaitTest, AtADesktopScaleThePagesWindowGoesInOnceThePageHasDrawnAtTheEditorsSizeInPixels)
{
    for (const auto scale : {2.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        juce::Desktop::getInstance().setGlobalScaleFactor(scale);
        std::optional<PageWindow> first;
        openUntilEmbedded("given", first);
        ASSERT_TRUE(first.has_value()) << "the page's window never went into the editor's";
        const auto window = displaytest::screenBoundsOf(reinterpret_cast<unsigned long>(editor->getPeer()->getNativeHandle()));
        EXPECT_EQ(first->drawnAt, std::to_string(window.getWidth()) + "x" + std::to_string(window.getHeight()))
            << "when the page's window was first seen in the editor's";
        editor.reset();
    }
}

// A page drawn at another size than the view's 800x205: elsewhere, or with
// the width alone right, or the height alone.
struct OtherSize {
    const char* draws;
    const char* drawnAt;
};
const OtherSize otherSizes[] = {{"other", "10x10"}, {"width", "800x212"}, {"height", "807x205"}};

/** A case by the stand-in's way of drawing, in the test's messages. */
void PrintTo(const OtherSize& size, std::ostream* out) { *out << size.draws; }

class OtherSizeTest : public PageWaitTest, public ::testing::WithParamInterface<OtherSize> {};

TEST_P(OtherSizeTest, APageThatDrewAtAnotherSizeShowsOnlyAfterAMomentAndTheLogSaysSo)
{
    const auto& size = GetParam();
    const auto logBefore = makersLog().loadFileAsString().length();
    std::optional<PageWindow> first;
    long long seenMs = 0;
    openUntilEmbedded(size.draws, first, &seenMs);
    ASSERT_TRUE(first.has_value()) << "the page's window never went into the editor's";
    EXPECT_EQ(first->drawnAt, size.drawnAt);
    // The moment the editor gives such a page to draw at the view's size
    // (a second) runs from the report, which the stand-in timed before it
    // sent it: a page shown earlier was taken for drawn at the view's size.
    constexpr long long momentMs = 900;
    EXPECT_GE(seenMs - first->reportedAtMs, momentMs) << "the page's window went into the editor's " << seenMs - first->reportedAtMs
                                                      << " ms after the page was reported drawn at " << size.drawnAt;
    const auto line = juce::String("Page shown at 800x205 pixels, last drawn at ") + size.drawnAt;
    EXPECT_TRUE(pumpUntil([&] { return makersLog().loadFileAsString().substring(logBefore).contains(line); },
        [] { return std::to_string(makersLog().getSize()); }))
        << makersLog().loadFileAsString().substring(logBefore).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Sizes, OtherSizeTest, ::testing::ValuesIn(otherSizes), [](const auto& test) { return std::string(test.param.draws); });
} // namespace
