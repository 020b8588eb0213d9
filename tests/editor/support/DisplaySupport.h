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

#include <cstdlib>
#include <functional>
#include <vector>

namespace displaytest {
/** As a host does: an X error (a window-manager atom a bare virtual display
    lacks, say) is not fatal. */
inline int ignoreXError(Display*, XErrorEvent*) { return 0; }

using editortest::pumpUntil;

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
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories)) {
        const auto name = entry.getFile().getFileName();
        if (!name.containsOnly("0123456789"))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces and brackets.
        const auto stat = entry.getFile().getChildFile("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false), " ", "");
        if (fields.size() > 2 && fields[2].getIntValue() == parent)
            found.push_back({static_cast<pid_t>(name.getIntValue()),
                stat.fromFirstOccurrenceOf("(", false, false).upToLastOccurrenceOf(")", false, false)});
    }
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
