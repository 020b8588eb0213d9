// The editor of the built bundles, opened the way a host opens it (the
// framework's plug-in hosting, VST3 and LV2) in a real window on a virtual
// display: the helper beside the bundle's library shows the page, a click on
// the page sets a parameter the host sees, a host change shows on the page,
// and closing the editor ends the helper. The page is read from the screen:
// the selected button of a group carries a red glow.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace
{
int ignoreXError (Display*, XErrorEvent*) { return 0; }

bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return true;
}

/** Our child processes that run the web-view helper. */
std::vector<pid_t> helpers()
{
    std::vector<pid_t> found;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        if (! name.containsOnly ("0123456789"))
            continue;
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (fields.size() < 3 || fields[2].getIntValue() != getpid())
            continue;
        if (entry.getFile().getChildFile ("exe").getLinkedTarget().getFileName() == "vantide-webview-helper")
            found.push_back (static_cast<pid_t> (name.getIntValue()));
    }
    return found;
}

/** Redness (red over green and blue) of a square of the screen, averaged. */
double redness (int x, int y, int half = 12)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0;
    double sum = 0;
    if (auto* shot = XGetImage (display, DefaultRootWindow (display), x - half, y - half, static_cast<unsigned> (2 * half),
                                static_cast<unsigned> (2 * half), AllPlanes, ZPixmap))
    {
        for (int j = 0; j < 2 * half; ++j)
            for (int i = 0; i < 2 * half; ++i)
            {
                const auto p = XGetPixel (shot, i, j);
                sum += static_cast<double> ((p >> 16) & 0xff) - 0.5 * static_cast<double> (((p >> 8) & 0xff) + (p & 0xff));
            }
        XDestroyImage (shot);
    }
    XCloseDisplay (display);
    return sum / (4.0 * half * half);
}

void click (int x, int y)
{
    auto* display = XOpenDisplay (nullptr);
    XTestFakeMotionEvent (display, -1, x, y, 0);
    XTestFakeButtonEvent (display, 1, True, 0);
    XTestFakeButtonEvent (display, 1, False, 0);
    XFlush (display);
    XCloseDisplay (display);
}

/** Saves what the display shows of the window as a test artefact. */
void saveScreenshot (juce::Component& window, const juce::String& name)
{
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile ("artefacts");
    dir.createDirectory();
    const auto file = dir.getChildFile (name);
    file.deleteFile();
    auto* display = XOpenDisplay (nullptr);
    const auto o = window.getScreenPosition();
    const auto w = window.getWidth(), h = window.getHeight();
    if (auto* shot = XGetImage (display, DefaultRootWindow (display), o.x, o.y, static_cast<unsigned> (w), static_cast<unsigned> (h), AllPlanes, ZPixmap))
    {
        juce::Image image (juce::Image::RGB, w, h, true);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto p = XGetPixel (shot, x, y);
                image.setPixelAt (x, y, juce::Colour (static_cast<juce::uint8> ((p >> 16) & 0xff), static_cast<juce::uint8> ((p >> 8) & 0xff), static_cast<juce::uint8> (p & 0xff)));
            }
        XDestroyImage (shot);
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    XCloseDisplay (display);
}

class BundleEditorTest : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
        XSetErrorHandler (ignoreXError);
        formats.addDefaultFormats();
    }

    juce::AudioPluginFormat& format()
    {
        for (auto* f : formats.getFormats())
            if (f->getName() == GetParam())
                return *f;
        throw std::runtime_error ("format missing");
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String identifier = VST3_BUNDLE;
        if (format().getName() == "LV2")
        {
            const auto found = format().searchPathsForPlugins (juce::FileSearchPath (juce::File (LV2_BUNDLE).getParentDirectory().getFullPathName()), true, false);
            if (found.size() != 1)
                return nullptr;
            identifier = found[0];
        }
        juce::OwnedArray<juce::PluginDescription> types;
        format().findAllTypesForFile (types, identifier);
        if (types.size() != 1)
            return nullptr;
        juce::String error;
        return formats.createPluginInstance (*types[0], 48000, 512, error);
    }

    static juce::AudioProcessorParameter* parameter (juce::AudioProcessor& p, const juce::String& name)
    {
        for (auto* candidate : p.getParameters())
            if (candidate->getName (100) == name)
                return candidate;
        return nullptr;
    }

    juce::AudioPluginFormatManager formats;
};

// Centres of the group buttons in an editor of 800 x 205 (the page's design
// scaled by 800 / 3135).
struct Button
{
    int x, y;
};
constexpr Button sphereButtons[] = { { 306, 100 }, { 369, 100 }, { 432, 100 } };
constexpr Button contourButtons[] = { { 527, 100 }, { 590, 100 }, { 653, 100 } };

/** The button of a group whose glow is strongest. */
int selectedButton (juce::Point<int> origin, const Button (&group)[3])
{
    int best = 0;
    double strongest = -1e9;
    for (int i = 0; i < 3; ++i)
    {
        const auto r = redness (origin.x + group[i].x, origin.y + group[i].y - 20);
        if (r > strongest)
        {
            strongest = r;
            best = i;
        }
    }
    return strongest > 20 ? best : -1;
}

TEST_P (BundleEditorTest, TheEditorShowsThePageAndTalksToTheHost)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto playBlock = [&]
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
    };
    auto* sphere = parameter (*instance, "SPHERE");
    auto* contour = parameter (*instance, "CONTOUR");
    ASSERT_NE (sphere, nullptr);
    ASSERT_NE (contour, nullptr);

    const auto before = helpers();
    ASSERT_TRUE (before.empty());

    std::unique_ptr<juce::AudioProcessorEditor> window (instance->createEditorIfNeeded());
    ASSERT_NE (window, nullptr);
    window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window->setTopLeftPosition (40, 40);
    window->setVisible (true);

    ASSERT_TRUE (pumpUntil ([] { return helpers().size() == 1; }, 10000));
    const auto helper = helpers().front();
    EXPECT_EQ (juce::File ("/proc/" + juce::String (helper) + "/exe").getLinkedTarget().getParentDirectory(),
               juce::File (juce::String (GetParam()) == "VST3" ? VST3_BUNDLE "/Contents/x86_64-linux" : LV2_BUNDLE));

    // The page arrives: SPHERE and CONTOUR start at their second choice.
    const auto origin = [&] { return window->getScreenPosition(); };
    const auto shown = pumpUntil ([&] { return selectedButton (origin(), sphereButtons) == 1 && selectedButton (origin(), contourButtons) == 1; }, 20000);
    if (! shown)
        saveScreenshot (*window, "bundle-" + juce::String (GetParam()).toLowerCase() + "-failure.png");
    ASSERT_TRUE (shown) << "editor " << window->getWidth() << " x " << window->getHeight();

    // A click on the page's third SPHERE button reaches the host's parameter.
    click (origin().x + sphereButtons[2].x, origin().y + sphereButtons[2].y);
    EXPECT_TRUE (pumpUntil ([&] { playBlock(); return sphere->getValue() == 1.0f; }, 10000)) << sphere->getValue();

    // The host's change of CONTOUR reaches the page.
    contour->setValueNotifyingHost (0.0f);
    EXPECT_TRUE (pumpUntil ([&] { playBlock(); return selectedButton (origin(), contourButtons) == 0; }, 10000));

    saveScreenshot (*window, "bundle-" + juce::String (GetParam()).toLowerCase() + "-editor-xvfb.png");

    window.reset();
    EXPECT_TRUE (pumpUntil ([&] { return kill (helper, 0) != 0; }, 5000)) << "the helper ends with the editor";

    // Open and close again: each editor has its helper, none stays.
    for (int round = 0; round < 5; ++round)
    {
        window.reset (instance->createEditorIfNeeded());
        window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window->setVisible (true);
        ASSERT_TRUE (pumpUntil ([] { return helpers().size() == 1; }, 10000)) << round;
        window.reset();
        EXPECT_TRUE (pumpUntil ([] { return helpers().empty(); }, 5000)) << round;
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, BundleEditorTest, ::testing::Values ("VST3", "LV2"));
}
