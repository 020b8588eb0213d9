// The editor's own calls on the framework's connection to the display: the
// events that one of their queries reads into the connection's queue reach
// the framework's windows at once, not when something else next arrives on
// the connection (a step of the resize handle's drag waited there).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

// The test framework before Xlib's headers, whose macros take some of its names.
#include <gtest/gtest.h>

#include "support/DisplaySupport.h"
#include "support/MessageLoop.h"

#include "FrameworkDisplay.h"

#include <X11/extensions/XTest.h>

namespace {
/** A window of the framework's that notes where the pointer last moved in it. */
struct PointerTarget : juce::Component {
    void mouseEnter(const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
    void mouseMove(const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
    juce::Point<int> last{-1, -1};
};
} // namespace

TEST(FrameworkDisplay, EventsThatAQueryOfItsOwnQueuesReachTheWindowsAtOnce)
{
    XSetErrorHandler(displaytest::ignoreXError);
    // In a plain window of the test's own, as a host holds an editor.
    auto* own = XOpenDisplay(nullptr);
    ASSERT_NE(own, nullptr);
    const auto host = XCreateSimpleWindow(own, DefaultRootWindow(own), 100, 100, 300, 200, 0, 0, 0);
    XMapWindow(own, host);
    XSync(own, False);
    PointerTarget target;
    target.setBounds(0, 0, 300, 200);
    target.addToDesktop(0, reinterpret_cast<void*>(host));
    target.setVisible(true);
    const auto window = reinterpret_cast<::Window>(target.getPeer()->getNativeHandle());
    const auto viewable = [&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(own, window, &attributes) != 0 && attributes.map_state == IsViewable;
    };
    ASSERT_TRUE(editortest::pumpUntil(viewable, [&] { return std::to_string(viewable()); }));

    for (int step = 0; step < 3; ++step) {
        const juce::Point<int> to(150 + 40 * step, 150 + 10 * step);
        XTestFakeMotionEvent(own, -1, to.x, to.y, 0);
        // Once this returns, the display has moved the pointer and sent the
        // framework's connection its events.
        XSync(own, False);
        {
            // A query on the framework's connection before its event loop
            // has run: the answer comes after those events, which the
            // query reads into the queue.
            const Vantide::FrameworkDisplay connection;
            connection.x.xSync(connection.display, False);
        }
        EXPECT_TRUE(editortest::pumpUntil([&] { return target.last == to; }, [&] { return target.last.toString().toStdString(); }))
            << "step " << step << ": the window last saw the pointer at " << target.last.toString();
    }
    target.removeFromDesktop();
    XDestroyWindow(own, host);
    XCloseDisplay(own);
}
