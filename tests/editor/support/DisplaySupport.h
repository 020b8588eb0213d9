// For the tests that open an editor on a (virtual) display: running the
// message loop until something happens, what the screen shows, and the
// processes a test started.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The test framework before X11, which defines None.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/types.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace displaytest {
/** As a host does: an X error (a window-manager atom a bare virtual display
    lacks, say) is not fatal. */
inline int ignoreXError(Display*, XErrorEvent*) { return 0; }

/** Runs the message loop until `done` (false when time ran out first). */
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done()) {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

/** The processes whose parent is `parent`. */
inline std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> found;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories)) {
        const auto name = entry.getFile().getFileName();
        if (!name.containsOnly("0123456789"))
            continue;
        // pid (comm) state ppid ...
        const auto stat = entry.getFile().getChildFile("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false), " ", "");
        if (fields.size() > 2 && fields[2].getIntValue() == parent)
            found.push_back(static_cast<pid_t>(name.getIntValue()));
    }
    return found;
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
                const auto s = shot.getPixelAt(x, y);
                shown += std::abs(s.getRed() - c.getRed()) + std::abs(s.getGreen() - c.getGreen()) + std::abs(s.getBlue() - c.getBlue())
                    <= 24;
            }
    return opaque > 20 && shown * 10 >= opaque * 9;
}

/** Saves what the display shows of a window as a test artefact, in
    "artefacts" under the working folder. */
inline bool saveScreenshot(juce::Component& window, const juce::String& name)
{
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile("artefacts");
    dir.createDirectory();
    const auto file = dir.getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    return juce::PNGImageFormat().writeImageToStream(grabScreen(window.getScreenBounds()), out);
}
} // namespace displaytest
