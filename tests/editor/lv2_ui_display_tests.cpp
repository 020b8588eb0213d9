// The LV2 bundle's editor made as an LV2 host makes it: the bundle read and
// its plug-in run with lilv, the editor made through the library's UI
// descriptor in a window of the host's, with the host's ui:resize and
// instance access, and the editor's idle interface called as hosts call it.
// The host reads the editor's limits from its window's WM_NORMAL_HINTS at
// its next turn after the editor asks for a size, as suil's X11-in-GTK
// wrapper does (jalv.gtk3 takes that minimum for its window until the next
// ask): when a drag of the handle ends, the editor asks once more, and the
// limits the host then reads are the editor's own, not the drag's. The host
// records what the editor writes through its write function and delivers it
// to the plug-in's run when a test says so, as LV2 hosts deliver what a UI
// writes. Nothing of the framework in this program. Runs under xvfb-run, on a
// 1600x1000 screen.
#include "Lv2TestHost.h"
#include "support/PageButtons.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <lv2/atom/util.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/patch/patch.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

/** As a host does: an X error (a window-manager atom a bare virtual display
    lacks, say) is not fatal. */
int ignoreXError(Display*, XErrorEvent*) { return 0; }

/** What the host read when the editor asked it for a size. */
struct Ask {
    int width = 0, height = 0;
    /** The minimum the editor's window gave at the host's next turn (zero: none). */
    int minimumWidth = 0, minimumHeight = 0;
    /** It came after the pointer's button was let go. */
    bool afterRelease = false;
};

/** What the editor wrote through the host's write function. */
struct Written {
    std::uint32_t port = 0, protocol = 0;
    std::vector<std::uint8_t> bytes;

    /** The message as an atom. */
    const LV2_Atom& atom() const { return *reinterpret_cast<const LV2_Atom*>(bytes.data()); }
};

/** A host of the editor on a display connection of its own. */
class UiHost {
public:
    /** The host's window at `top` on the screen, `height` high; with
        `writes`, the host gives the editor a write function that records
        there what the editor writes (the record outlives the host, so that
        a write after the host has gone shows), else none. */
    UiHost(const lv2test::Description& description, lv2test::Instance& instance, lv2test::UridMap& urids, int top = 40, int height = 600,
        std::vector<Written>* writes = nullptr)
        : display(XOpenDisplay(nullptr))
    {
        if (display == nullptr)
            throw std::runtime_error("no display");
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, top, 1400, height, 0, 0, 0x808080);
        XMapWindow(display, window);
        XSync(display, False);

        // The editor's library is the plug-in's, which lilv has loaded.
        LilvUIs* uis = lilv_plugin_get_uis(description.plugin());
        const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
        char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
        const std::string uiUri = lilv_node_as_uri(lilv_ui_get_uri(ui));
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        lilv_free(path);
        lilv_uis_free(uis);
        if (library == nullptr)
            throw std::runtime_error(dlerror());
        const auto descriptorOf = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2ui_descriptor"));
        for (uint32_t i = 0; descriptorOf != nullptr && descriptor == nullptr; ++i) {
            const auto* found = descriptorOf(i);
            if (found == nullptr)
                break;
            if (uiUri == found->URI)
                descriptor = found;
        }
        if (descriptor == nullptr)
            throw std::runtime_error("no UI descriptor " + uiUri);

        resize.handle = this;
        resize.ui_resize = [](LV2UI_Feature_Handle handle, int askedWidth, int askedHeight) {
            auto* host = static_cast<UiHost*>(handle);
            host->asked = Ask{askedWidth, askedHeight, 0, 0, host->released};
            return 0;
        };
        const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(window)};
        const LV2_Feature resizeFeature{LV2_UI__resize, &resize};
        const LV2_Feature mapFeature{LV2_URID__map, urids.mapFeature()};
        const LV2_Feature instanceFeature{LV2_INSTANCE_ACCESS_URI, instance.handle()};
        const LV2_Feature* features[] = {&parentFeature, &resizeFeature, &mapFeature, &instanceFeature, nullptr};
        LV2UI_Widget widget = nullptr;
        const LV2UI_Write_Function record = [](LV2UI_Controller log, uint32_t port, uint32_t size, uint32_t protocol, const void* data) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            static_cast<std::vector<Written>*>(log)->push_back({port, protocol, std::vector<std::uint8_t>(bytes, bytes + size)});
        };
        handle = descriptor->instantiate(descriptor, lilv_node_as_uri(lilv_plugin_get_uri(description.plugin())), LV2_BUNDLE,
            writes != nullptr ? record : nullptr, writes, &widget, features);
        if (handle == nullptr)
            throw std::runtime_error("the editor was not made");
        editorWindow = reinterpret_cast<::Window>(widget);
        idle = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
    }

    ~UiHost()
    {
        if (handle != nullptr)
            descriptor->cleanup(handle);
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        // The library stays: lilv's instance holds it too.
        if (library != nullptr)
            dlclose(library);
    }

    UiHost(const UiHost&) = delete;
    UiHost& operator=(const UiHost&) = delete;

    /** One turn of the host's loop: the editor's idle, then what it asked for. */
    void turn()
    {
        // A host's own windows keep the display busy: the editor's library
        // handles the display's events when its connection has news, and an
        // event it has already read waits for the next. A message of no
        // meaning to the editor's window brings that news each turn.
        XEvent news{};
        news.xclient.type = ClientMessage;
        news.xclient.window = editorWindow;
        news.xclient.message_type = XInternAtom(display, "VANTIDE_TEST_HOST_TURN", False);
        news.xclient.format = 32;
        XSendEvent(display, editorWindow, False, NoEventMask, &news);
        XSync(display, False);
        if (idle != nullptr)
            idle->idle(handle);
        XSync(display, False);
        if (asked.has_value()) {
            XSizeHints hints{};
            long supplied = 0;
            if (XGetWMNormalHints(display, editorWindow, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0) {
                asked->minimumWidth = hints.min_width;
                asked->minimumHeight = hints.min_height;
            }
            asks.push_back(*asked);
            asked.reset();
        }
    }

    /** Turns until `condition` holds, or a minute has passed. */
    bool turnUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            turn();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    /** The size of a window. */
    std::pair<int, int> sizeOf(::Window w)
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, w, &attributes);
        return {attributes.width, attributes.height};
    }

    /** The resize handle's window (an 18-pixel square shown in the editor's window), 0 until it shows. */
    ::Window handleWindow()
    {
        ::Window root = 0, parent = 0, *children = nullptr, found = 0;
        unsigned int count = 0;
        if (XQueryTree(display, editorWindow, &root, &parent, &children, &count) == 0)
            return 0;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable && attributes.width == 18
                && attributes.height == 18)
                found = children[i];
        }
        if (children != nullptr)
            XFree(children);
        return found;
    }

    /** Where the top left corner of window `w` lies on the screen. */
    std::pair<int, int> originOf(::Window w)
    {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return {x, y};
    }

    /** Where the centre of window `w` lies on the screen. */
    std::pair<int, int> centreOf(::Window w)
    {
        const auto [x, y] = originOf(w);
        const auto [width, height] = sizeOf(w);
        return {x + width / 2, y + height / 2};
    }

    /** The mean redness of the screen's square of half side `half` centred at (x, y). */
    double squareRedness(int x, int y, int half)
    {
        XImage* image = XGetImage(display, DefaultRootWindow(display), x - half, y - half, 2 * half, 2 * half, AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0;
        const auto channel = [](unsigned long pixel, unsigned long mask) {
            int shift = 0;
            while (mask != 0 && (mask & 1) == 0) {
                mask >>= 1;
                ++shift;
            }
            return static_cast<int>((pixel >> shift) & mask);
        };
        double sum = 0;
        for (int j = 0; j < 2 * half; ++j)
            for (int i = 0; i < 2 * half; ++i) {
                const auto pixel = XGetPixel(image, i, j);
                sum += editortest::redness(
                    channel(pixel, image->red_mask), channel(pixel, image->green_mask), channel(pixel, image->blue_mask));
            }
        XDestroyImage(image);
        return sum / (4.0 * half * half);
    }

    /** The button of a group the page shows selected in the editor (-1: none). */
    int selectedButton(const editortest::Button (&group)[3])
    {
        const auto [x, y] = originOf(editorWindow);
        return editortest::selectedButton(x, y, group, [this](int cx, int cy, int half) { return squareRedness(cx, cy, half); });
    }

    /** Clicks the editor at (x, y) in its window; the editor has the events at its next idle. */
    void click(int x, int y)
    {
        const auto [left, top] = originOf(editorWindow);
        pointerTo(left + x, top + y);
        button(true);
        button(false);
    }

    /** Moves the pointer; the editor has the event at its next idle. */
    void pointerTo(int x, int y)
    {
        XTestFakeMotionEvent(display, -1, x, y, 0);
        XSync(display, False);
    }

    /** Presses or lets go of the pointer's button; the editor has the event at its next idle. */
    void button(bool down)
    {
        released = !down;
        XTestFakeButtonEvent(display, 1, down ? True : False, 0);
        XSync(display, False);
    }

    ::Window editorWindow = 0;
    std::vector<Ask> asks;

private:
    Display* display;
    ::Window window = 0;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    LV2UI_Resize resize{};
    std::optional<Ask> asked;
    bool released = false;
};

/** Drags the editor's handle outward by 200 pixels across, on the page's
    ratio, in steps (the editor shows its handle at its first size), and
    lets go: what the host read at the last step of the drag. */
Ask dragTheHandleOutward(UiHost& host)
{
    EXPECT_TRUE(host.turnUntil([&] { return host.handleWindow() != 0; }));
    EXPECT_EQ(host.sizeOf(host.editorWindow), std::make_pair(800, 205));
    if (host.handleWindow() == 0)
        return {};

    // Each step has arrived once the editor asked for a size as wide.
    const auto [startX, startY] = host.centreOf(host.handleWindow());
    // (The editor has each event by the end of the host's next turn, which
    // sends its message after it: the handle takes the pointer's place as
    // the display has it when the press arrives.)
    host.pointerTo(startX, startY);
    host.turn();
    host.button(true);
    host.turn();
    for (int step = 1; step <= 10; ++step) {
        host.pointerTo(startX + 20 * step, startY + 5 * step);
        const auto width = 800 + 20 * step;
        if (!host.turnUntil([&] { return !host.asks.empty() && host.asks.back().width >= width - 4; })) {
            ADD_FAILURE() << "step " << step << ": the editor asked for " << (host.asks.empty() ? 0 : host.asks.back().width);
            break;
        }
    }
    host.button(false);
    return host.asks.empty() ? Ask{} : host.asks.back();
}

TEST(Lv2UiTest, AfterADragOfTheHandleTheEditorAsksForItsSizeWithItsOwnLimits)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    XSetErrorHandler(ignoreXError);
    lv2test::UridMap urids;
    const lv2test::Description description(LV2_BUNDLE, LV2_URI);
    lv2test::Instance instance(description, urids);
    UiHost host(description, instance, urids);

    const auto during = dragTheHandleOutward(host);
    ASSERT_FALSE(testing::Test::HasFailure());

    EXPECT_EQ(std::make_pair(during.minimumWidth, during.minimumHeight), std::make_pair(during.width, during.height))
        << "while the handle is dragged, the minimum is the size it asked for";
    ASSERT_TRUE(host.turnUntil([&] { return host.asks.back().afterRelease; })) << "the editor asks for its size once the drag has ended";
    const auto last = host.asks.back();
    EXPECT_EQ(std::make_pair(last.width, last.height), std::make_pair(during.width, during.height)) << "the size it has";
    EXPECT_EQ(std::make_pair(last.minimumWidth, last.minimumHeight), std::make_pair(600, 154)) << "the editor's own minimum";
}

// Two instances of the plug-in in one process, each with its editor open in
// a host window of its own: the editor whose handle was dragged asks its
// own host, through that host's ui:resize, and the other host hears nothing.
TEST(Lv2UiTest, EachEditorAsksItsOwnHostWhenTwoInstancesHaveTheirEditorsOpen)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    XSetErrorHandler(ignoreXError);
    lv2test::UridMap urids;
    const lv2test::Description description(LV2_BUNDLE, LV2_URI);
    lv2test::Instance firstInstance(description, urids);
    lv2test::Instance secondInstance(description, urids);
    // One above the other on the 1000-pixel screen, each room for the drag.
    UiHost first(description, firstInstance, urids, 20, 450);
    UiHost second(description, secondInstance, urids, 520, 450);
    ASSERT_TRUE(first.turnUntil([&] { return first.handleWindow() != 0; }));

    const auto asksAfterRelease = [](const UiHost& host) {
        return std::count_if(host.asks.begin(), host.asks.end(), [](const Ask& ask) { return ask.afterRelease; });
    };
    // The second editor, made last, is dragged first, then the first one.
    for (auto* dragged : {&second, &first}) {
        auto* other = dragged == &first ? &second : &first;
        const auto otherHeard = other->asks.size();
        const auto during = dragTheHandleOutward(*dragged);
        ASSERT_FALSE(testing::Test::HasFailure()) << (dragged == &first ? "first" : "second") << " editor";
        ASSERT_TRUE(dragged->turnUntil([&] { return asksAfterRelease(*dragged) > 0; }))
            << "the dragged editor asks its own host once the drag has ended";
        EXPECT_EQ(std::make_pair(dragged->asks.back().width, dragged->asks.back().height), std::make_pair(during.width, during.height));
        // The other host has had its turns too by the time it would hear.
        other->turn();
        EXPECT_EQ(other->asks.size(), otherHeard) << "the other host is asked nothing";
    }
}

/** The property URI of the writable parameter of this label ("" without one). */
std::string parameterUri(const lv2test::Description& description, const std::string& label)
{
    for (const auto& parameter : description.parameters())
        if (parameter.label == label)
            return parameter.uri;
    return {};
}

/** Turns of the host until `condition` holds (or a minute has passed),
    each running a block of the instance, as a host's audio goes on beside
    its UI: the plug-in tells the host of its values there. */
bool turnAndRunUntil(UiHost& host, lv2test::Instance& instance, const std::function<bool()>& condition)
{
    return host.turnUntil([&] {
        instance.run();
        return condition();
    });
}

/** An active instance of the plug-in for an editor's edits, and what its
    editors write. */
class Lv2UiEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        XSetErrorHandler(ignoreXError);
        ASSERT_FALSE(sphere.empty());
        instance.activate();
    }

    lv2test::UridMap urids;
    const lv2test::Description description{LV2_BUNDLE, LV2_URI};
    /** SPHERE's property. */
    const std::string sphere = parameterUri(description, "SPHERE");
    lv2test::Instance instance{description, urids};
    std::vector<Written> written;
};

// A click on the page reaches the host as the host's own edit: the editor
// writes a patch:Set of SPHERE's property, as the plug-in's description
// declares it, with SPHERE's value in its own units, to the plug-in's atom
// control input, and writes nothing else. The host is the one source of the
// value: the plug-in keeps its value until the host delivers the message to
// its run, and the page shows what the plug-in holds, the host's own value
// in between included.
TEST_F(Lv2UiEditTest, AClickOnThePageReachesTheHostAsItsEditAndThePluginTakesItWhenTheHostDeliversIt)
{
    UiHost host(description, instance, urids, 40, 600, &written);
    const auto turnUntil = [&](const std::function<bool()>& condition) { return turnAndRunUntil(host, instance, condition); };

    ASSERT_TRUE(turnUntil([&] { return host.selectedButton(editortest::sphereButtons) == 1; })) << "the page shows SPHERE's second choice";
    EXPECT_EQ(instance.heard(sphere), std::optional<float>(1.0f));
    ASSERT_TRUE(written.empty());

    host.click(editortest::sphereButtons[2].x, editortest::sphereButtons[2].y);
    ASSERT_TRUE(turnUntil([&] { return !written.empty(); })) << "the click reaches the host through its write function";
    // Turns enough for a value the plug-in took to be told.
    for (int i = 0; i < 20; ++i) {
        host.turn();
        instance.run();
    }
    ASSERT_EQ(written.size(), 1u) << "one message for one click";
    const auto message = written.front();
    EXPECT_EQ(message.port, static_cast<std::uint32_t>(description.controlInputIndex()));
    EXPECT_EQ(message.protocol, urids.map(LV2_ATOM__eventTransfer));
    ASSERT_GE(message.bytes.size(), sizeof(LV2_Atom));
    ASSERT_EQ(message.bytes.size(), lv2_atom_total_size(&message.atom()));
    ASSERT_EQ(message.atom().type, urids.map(LV2_ATOM__Object));
    const auto& object = reinterpret_cast<const LV2_Atom_Object&>(message.atom());
    EXPECT_EQ(object.body.otype, urids.map(LV2_PATCH__Set));
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(&object, urids.map(LV2_PATCH__property), &property, urids.map(LV2_PATCH__value), &value, 0);
    ASSERT_NE(property, nullptr);
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(property->type, urids.map(LV2_ATOM__URID));
    EXPECT_STREQ(urids.unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body), sphere.c_str());
    ASSERT_EQ(value->type, urids.map(LV2_ATOM__Float));
    EXPECT_EQ(reinterpret_cast<const LV2_Atom_Float*>(value)->body, 2.0f) << "the third choice, in SPHERE's own units";
    EXPECT_EQ(instance.heard(sphere), std::optional<float>(1.0f)) << "the plug-in's value waits for the host";

    // The host sets a value of its own (its automation, say): the page
    // shows it in place of the choice the click showed.
    instance.set(sphere, 0.0f);
    EXPECT_TRUE(turnUntil([&] { return host.selectedButton(editortest::sphereButtons) == 0; })) << "the page follows the host's value";
    EXPECT_EQ(instance.heard(sphere), std::optional<float>(0.0f));

    // The host delivers the click's message: the plug-in takes it, tells
    // the host, and the page shows it.
    instance.deliver(message.atom());
    EXPECT_TRUE(turnUntil([&] { return instance.heard(sphere) == std::optional<float>(2.0f); })) << "the plug-in takes the delivered edit";
    EXPECT_TRUE(turnUntil([&] { return host.selectedButton(editortest::sphereButtons) == 2; })) << "the page shows the delivered edit";
    EXPECT_EQ(written.size(), 1u) << "what the plug-in took is not written back";
}

// A host that gives the editor no write function: a click sets the plug-in's
// value at once, as in the standalone tools, and the write function of an
// editor the host closed before (on the same instance) is never called again.
TEST_F(Lv2UiEditTest, WithoutAWriteFunctionAClickSetsTheValueAtOnceAndAClosedEditorsHostIsNotAsked)
{
    {
        UiHost first(description, instance, urids, 40, 600, &written);
        ASSERT_TRUE(turnAndRunUntil(first, instance, [&] { return first.selectedButton(editortest::sphereButtons) == 1; }));
    }

    UiHost host(description, instance, urids);
    ASSERT_TRUE(turnAndRunUntil(host, instance, [&] { return host.selectedButton(editortest::sphereButtons) == 1; }));
    host.click(editortest::sphereButtons[2].x, editortest::sphereButtons[2].y);
    EXPECT_TRUE(turnAndRunUntil(host, instance, [&] { return instance.heard(sphere) == std::optional<float>(2.0f); }))
        << "the plug-in takes the click's value itself";
    EXPECT_TRUE(written.empty()) << "the closed editor's host is asked nothing";
}

} // namespace
