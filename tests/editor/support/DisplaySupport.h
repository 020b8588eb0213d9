// For the tests that open an editor on a (virtual) display: running the
// message loop until something happens, what the screen shows, and the
// processes the code under test started.
#pragma once

#include "MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The test framework before X11, which defines None.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace displaytest {
/** As a host does: an X error (a window-manager atom a bare virtual display
    lacks, say) is not fatal. */
inline int ignoreXError(Display*, XErrorEvent*) { return 0; }

using editortest::pumpUntil;

/** A connection of the test's own to the display. Opening one has been seen
    to fail now and then on a busy machine: it is tried again, for a while,
    before the test gives up with the reason. */
inline Display* openDisplay()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        if (auto* opened = XOpenDisplay(nullptr))
            return opened;
        const auto error = errno;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(std::string("the test cannot connect to the display ") + XDisplayName(nullptr) + ": " + std::strerror(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

/** Delivers everything posted to the message thread so far: a message
    posted now arrives after all of it. */
inline bool deliverPostedMessages()
{
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([delivered] { delivered->store(true); });
    return pumpUntil([&] { return delivered->load(); });
}

/** A child process as the system lists it. */
struct Child {
    pid_t pid = 0;
    /** The file name of the program it runs, cut to 15 characters; kept
        while it waits, ended, to be collected. */
    juce::String shortName;
};

/** The processes whose parent is `parent`, those that have ended but are not
    collected yet included. */
inline std::vector<Child> childrenOf(pid_t parent)
{
    std::vector<Child> found;
    for (const auto& process : editortest::listProcesses())
        if (process.parent == parent)
            found.push_back({static_cast<pid_t>(process.pid), process.shortName});
    return found;
}

/** This process's children that run one of `programs` (file names), or ran
    it and are not collected yet. The framework starts children of its own
    (it asks the desktop's settings tool for the display's scale, and leaves
    it uncollected when the answer comes late): a test names the programs of
    the code under test. */
inline std::vector<Child> childrenRunning(const juce::StringArray& programs)
{
    std::vector<Child> found;
    for (const auto& child : childrenOf(getpid()))
        for (const auto& program : programs)
            if (child.shortName == program.substring(0, 15)) // the system keeps 15 bytes of a name
                found.push_back(child);
    return found;
}

/** This program's file name, which a child forked from it keeps until it
    starts another program. */
inline juce::String thisProgram() { return juce::File("/proc/self/exe").getLinkedTarget().getFileName(); }

/** Children for a failure message: each one's number and name. */
inline std::string describe(const std::vector<Child>& children)
{
    juce::StringArray items;
    for (const auto& child : children)
        items.add(juce::String(child.pid) + " (" + child.shortName + ")");
    return items.joinIntoString(", ").toStdString();
}

/** What the display shows in a rectangle of the screen (embedded windows included). */
inline juce::Image grabScreen(juce::Rectangle<int> area)
{
    juce::Image image(juce::Image::RGB, std::max(1, area.getWidth()), std::max(1, area.getHeight()), true);
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return image;
    if (auto* shot = XGetImage(display, DefaultRootWindow(display), area.getX(), area.getY(), static_cast<unsigned>(image.getWidth()),
            static_cast<unsigned>(image.getHeight()), AllPlanes, ZPixmap)) {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x) {
                const auto p = XGetPixel(shot, x, y);
                image.setPixelAt(x, y,
                    juce::Colour(static_cast<juce::uint8>((p >> 16) & 0xff), static_cast<juce::uint8>((p >> 8) & 0xff),
                        static_cast<juce::uint8>(p & 0xff)));
            }
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return image;
}

/** What `xwd -root` (x11-apps) shows of a rectangle of the screen, as
    screenshot tools read it: where windows of different visuals meet (a GTK
    host's and the framework's), it composes the picture window by window
    from each window's own contents. A null image when xwd cannot run or
    its picture cannot be read. */
inline juce::Image grabScreenAsXwd(juce::Rectangle<int> area)
{
    const juce::TemporaryFile file(".xwd");
    juce::ChildProcess xwd;
    if (!xwd.start(juce::StringArray{"xwd", "-root", "-silent", "-out", file.getFile().getFullPathName()}, 0)
        || !editortest::waitUntil([&] { return !xwd.isRunning(); }, editortest::descendantsWork, [] { juce::Thread::sleep(10); })
        || xwd.getExitCode() != 0)
        return {};
    juce::MemoryBlock data;
    if (!file.getFile().loadFileAsData(data))
        return {};

    // The file: a header of 32-bit fields, most significant byte first (the
    // window's name after them, within the header's size), the colour map
    // (12 bytes an entry), then the pixels row by row.
    const auto* bytes = static_cast<const juce::uint8*>(data.getData());
    const auto size = data.getSize();
    const auto field = [&](std::size_t index) -> juce::uint32 {
        const auto at = 4 * index;
        return at + 4 > size ? 0u : juce::ByteOrder::bigEndianInt(bytes + at);
    };
    const auto headerSize = field(0), version = field(1), format = field(2), width = field(4), height = field(5);
    const auto lsbFirst = field(7) == 0;
    const auto bitsPerPixel = field(11), bytesPerLine = field(12);
    const juce::uint32 masks[] = {field(14), field(15), field(16)};
    const auto pixels = static_cast<std::size_t>(headerSize) + 12u * field(19);
    constexpr juce::uint32 zPixmap = 2;
    if (version != 7 || format != zPixmap || (bitsPerPixel != 24 && bitsPerPixel != 32)
        || pixels + static_cast<std::size_t>(bytesPerLine) * height > size)
        return {};

    const auto shown = area.getIntersection({0, 0, static_cast<int>(width), static_cast<int>(height)});
    if (shown.isEmpty())
        return {};
    const auto channel = [](juce::uint32 pixel, juce::uint32 mask) {
        if (mask == 0)
            return juce::uint8{0};
        int shift = 0;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        return static_cast<juce::uint8>(((pixel & mask) >> shift) * 255u / (mask >> shift));
    };
    juce::Image image(juce::Image::RGB, shown.getWidth(), shown.getHeight(), true);
    const auto step = bitsPerPixel / 8;
    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x) {
            const auto* p = bytes + pixels + static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(shown.getY() + y)
                + static_cast<std::size_t>(step) * static_cast<std::size_t>(shown.getX() + x);
            juce::uint32 pixel = 0;
            for (juce::uint32 i = 0; i < step; ++i)
                pixel |= static_cast<juce::uint32>(p[lsbFirst ? i : step - 1 - i]) << (8 * i);
            image.setPixelAt(x, y, juce::Colour(channel(pixel, masks[0]), channel(pixel, masks[1]), channel(pixel, masks[2])));
        }
    return image;
}

/** The page's background colour, which the editor shows under its resize handle. */
inline const juce::Colour pageBackground{0xff101214};

/** The framework's corner resize handle, 18 units square, as its default
    look draws it over the page's background in a picture of `pixels`
    square: what the editor's bottom right corner shows at that scale. */
inline juce::Image drawnResizeHandle(int pixels)
{
    juce::Image image(juce::Image::RGB, pixels, pixels, true);
    juce::Graphics g(image);
    g.fillAll(pageBackground);
    g.addTransform(juce::AffineTransform::scale(static_cast<float>(pixels) / 18.0f));
    juce::LookAndFeel_V4().drawCornerResizer(g, 18, 18, false, false);
    return image;
}

/** What a picture of the editor's bottom right corner shows, pixel by
    pixel, against the drawn handle. */
struct CornerReading {
    int pixels = 0;
    /** Pixels within a small difference of the drawn handle's. */
    int likeHandle = 0;
    /** Pure black pixels, and pixels of the framework's light grey (the
        colour its embedding component fills itself with). */
    int black = 0, lightGrey = 0;

    bool showsHandle() const { return pixels > 0 && likeHandle * 10 >= pixels * 9; }
    std::string describe() const
    {
        return std::to_string(likeHandle) + " of " + std::to_string(pixels) + " pixels as the handle draws them, " + std::to_string(black)
            + " black, " + std::to_string(lightGrey) + " light grey";
    }
};

/** The sum of two colours' differences in red, green and blue. */
inline int colourDifference(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) + std::abs(a.getBlue() - b.getBlue());
}

/** Colours the display shows for one drawn colour differ by at most this
    (its rounding, a visual of fewer bits). */
constexpr int closeColours = 24;

/** Reads a square picture of the corner (a null picture reads as nothing). */
inline CornerReading readCorner(const juce::Image& corner)
{
    CornerReading reading;
    if (!corner.isValid())
        return reading;
    const auto handle = drawnResizeHandle(corner.getWidth());
    for (int y = 0; y < corner.getHeight(); ++y)
        for (int x = 0; x < corner.getWidth(); ++x) {
            const auto c = corner.getPixelAt(x, y);
            ++reading.pixels;
            reading.likeHandle += colourDifference(c, handle.getPixelAt(x, y)) <= closeColours;
            reading.black += (c.getARGB() & 0xffffff) == 0;
            reading.lightGrey += colourDifference(c, juce::Colours::lightgrey) <= closeColours;
        }
    return reading;
}

/** The corner of a rectangle of the screen where the editor's resize
    handle is: 18 pixels square at the editor's scale `scale`. */
inline juce::Rectangle<int> handleCorner(juce::Rectangle<int> editorOnScreen, int scale = 1)
{
    return editorOnScreen.removeFromBottom(18 * scale).removeFromRight(18 * scale);
}

/** True when a rectangle of the screen shows the resize handle both on the
    display (a plain read of the root window) and to xwd; `readings` gets
    what each showed. */
inline bool handleShowsIn(juce::Rectangle<int> corner, std::string& readings)
{
    const auto onDisplay = readCorner(grabScreen(corner)), byXwd = readCorner(grabScreenAsXwd(corner));
    readings = "on the display: " + onDisplay.describe() + "; by xwd: " + byXwd.describe();
    return onDisplay.showsHandle() && byXwd.showsHandle();
}

/** True when what the component draws itself (its opaque pixels, children
    left out) is what the display shows where it lies, each pixel within a
    small difference: nothing covers it, an embedded window included. */
inline bool showsOnScreen(juce::Component& component)
{
    const auto drawn = component.createComponentSnapshot(component.getLocalBounds(), false, 1.0f);
    const auto shot = grabScreen(component.getScreenBounds());
    int opaque = 0, shown = 0;
    for (int y = 0; y < drawn.getHeight(); ++y)
        for (int x = 0; x < drawn.getWidth(); ++x)
            if (const auto c = drawn.getPixelAt(x, y); c.getAlpha() == 255) {
                ++opaque;
                shown += colourDifference(shot.getPixelAt(x, y), c) <= closeColours;
            }
    return opaque > 20 && shown * 10 >= opaque * 9;
}

/** Where a window lies on the screen, as the X server has it. */
inline juce::Rectangle<int> screenBoundsOf(unsigned long window)
{
    juce::Rectangle<int> bounds;
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return bounds;
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    ::Window child = 0;
    if (XGetWindowAttributes(display, window, &attributes) != 0
        && XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) != 0)
        bounds = {x, y, attributes.width, attributes.height};
    XCloseDisplay(display);
    return bounds;
}

/** Where the pointer is as the X server has it: what a press there reaches. */
struct PointerReading {
    juce::Point<int> position;
    /** The deepest window the pointer is in (0: none, or no display). */
    unsigned long window = 0;

    std::string describe() const
    {
        return "the pointer at " + position.toString().toStdString() + " in window " + std::to_string(window);
    }
};

/** Reads where the pointer is on the display. */
inline PointerReading readPointer()
{
    PointerReading reading;
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return reading;
    ::Window root = 0, child = 0;
    int x = 0, y = 0, inX = 0, inY = 0;
    unsigned int buttons = 0;
    // From the root down, each window's child that holds the pointer.
    for (auto window = DefaultRootWindow(display); XQueryPointer(display, window, &root, &child, &x, &y, &inX, &inY, &buttons) != 0 && child != 0;
         window = child)
        reading.window = child;
    reading.position = {x, y};
    XCloseDisplay(display);
    return reading;
}

/** Saves a picture as a test artefact, in "artefacts" under the working folder. */
inline bool saveArtefact(const juce::Image& image, const juce::String& name)
{
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile("artefacts");
    dir.createDirectory();
    const auto file = dir.getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    return image.isValid() && juce::PNGImageFormat().writeImageToStream(image, out);
}

/** Saves what the display shows of a window as a test artefact. */
inline bool saveScreenshot(juce::Component& window, const juce::String& name)
{
    return saveArtefact(grabScreen(window.getScreenBounds()), name);
}
} // namespace displaytest
