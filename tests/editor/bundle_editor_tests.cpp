// The editor of the built bundles, opened the way a host opens it (the
// framework's plug-in hosting, VST3 and LV2) in a real window on a virtual
// display: the helper beside the bundle's library shows the page, a click on
// the page sets a parameter the host sees, a host change shows on the page,
// and closing the editor ends the helper. The page is read from the screen:
// the selected button of a group carries a red glow. In a host's window of
// another visual, the way GTK hosts embed an editor, the resize handle shows
// to the display and to screenshot tools. A copy of a
// bundle without its helper shows a sentence in place of the page.
// VANTIDE_EDITOR_VST3_BUNDLE and VANTIDE_EDITOR_LV2_BUNDLE name other bundles
// to test in place of the built ones (the installed copies, say).
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/DisplaySupport.h"
#include "support/PageButtons.h"
#include "host/render/PluginHost.h"

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>

#include <lv2/ui/ui.h>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {
using displaytest::pumpUntil;

// The bundle the environment variable names, or the one this build made.
juce::File bundleOr(const char* variable, const char* built)
{
    const char* named = std::getenv(variable);
    return juce::File(named != nullptr && named[0] != '\0' ? named : built);
}

const juce::File vst3Bundle = bundleOr("VANTIDE_EDITOR_VST3_BUNDLE", VST3_BUNDLE);
const juce::File lv2Bundle = bundleOr("VANTIDE_EDITOR_LV2_BUNDLE", LV2_BUNDLE);

/** The folder that holds a VST3 bundle's library. */
juce::File vst3LibraryFolder(const juce::File& bundle) { return bundle.getChildFile("Contents/x86_64-linux"); }

/** Our child processes that run the web-view helper, or ran it and are not
    collected yet. */
std::vector<pid_t> helpers()
{
    std::vector<pid_t> found;
    for (const auto& child : displaytest::childrenRunning({"vantide-webview-helper"}))
        found.push_back(child.pid);
    return found;
}

/** The mean redness of a square of the screen. */
double squareRedness(int x, int y, int half)
{
    const auto image = displaytest::grabScreen({x - half, y - half, 2 * half, 2 * half});
    double sum = 0;
    for (int j = 0; j < image.getHeight(); ++j)
        for (int i = 0; i < image.getWidth(); ++i) {
            const auto c = image.getPixelAt(i, j);
            sum += editortest::redness(c.getRed(), c.getGreen(), c.getBlue());
        }
    return sum / (image.getWidth() * image.getHeight());
}

void click(int x, int y)
{
    auto* display = XOpenDisplay(nullptr);
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    XCloseDisplay(display);
}

class BundleEditorTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        XSetErrorHandler(displaytest::ignoreXError);
    }

    bool isLv2() const { return juce::String(GetParam()) == "LV2"; }

    /** The bundle under test, found by its path (and, in LV2, the URI its
        manifest declares) whatever else is installed. */
    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        return host.load(isLv2() ? lv2Bundle : vst3Bundle, isLv2() ? vantide::host::PluginFormat::lv2 : vantide::host::PluginFormat::vst3,
            48000, 512);
    }

    static juce::AudioProcessorParameter* parameter(juce::AudioProcessor& p, const juce::String& name)
    {
        for (auto* candidate : p.getParameters())
            if (candidate->getName(100) == name)
                return candidate;
        return nullptr;
    }

    vantide::host::PluginHost host;
};

using editortest::contourButtons;
using editortest::sphereButtons;

/** The button of a group the page shows selected in an editor at `origin`. */
int selectedButton(juce::Point<int> origin, const editortest::Button (&group)[3])
{
    return editortest::selectedButton(origin.x, origin.y, group, squareRedness);
}

TEST_P(BundleEditorTest, TheEditorShowsThePageAndTalksToTheHost)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    instance->prepareToPlay(48000, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    const auto playBlock = [&] {
        buffer.clear();
        instance->processBlock(buffer, midi);
    };
    auto* sphere = parameter(*instance, "SPHERE");
    auto* contour = parameter(*instance, "CONTOUR");
    ASSERT_NE(sphere, nullptr);
    ASSERT_NE(contour, nullptr);

    const auto before = helpers();
    ASSERT_TRUE(before.empty());

    std::unique_ptr<juce::AudioProcessorEditor> window(instance->createEditorIfNeeded());
    ASSERT_NE(window, nullptr);
    window->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window->setTopLeftPosition(40, 40);
    window->setVisible(true);

    ASSERT_TRUE(pumpUntil([] { return helpers().size() == 1; }));
    const auto helper = helpers().front();
    EXPECT_EQ(juce::File("/proc/" + juce::String(helper) + "/exe").getLinkedTarget().getParentDirectory(),
        isLv2() ? lv2Bundle : vst3LibraryFolder(vst3Bundle));

    // The page arrives: SPHERE and CONTOUR start at their second choice.
    const auto origin = [&] { return window->getScreenPosition(); };
    const auto shown
        = pumpUntil([&] { return selectedButton(origin(), sphereButtons) == 1 && selectedButton(origin(), contourButtons) == 1; });
    if (!shown)
        displaytest::saveScreenshot(*window, "bundle-" + juce::String(GetParam()).toLowerCase() + "-failure.png");
    ASSERT_TRUE(shown) << "editor " << window->getWidth() << " x " << window->getHeight();

    // A click on the page's third SPHERE button reaches the host's parameter.
    click(origin().x + sphereButtons[2].x, origin().y + sphereButtons[2].y);
    EXPECT_TRUE(pumpUntil([&] {
        playBlock();
        return sphere->getValue() == 1.0f;
    })) << sphere->getValue();

    // The host's change of CONTOUR reaches the page.
    contour->setValueNotifyingHost(0.0f);
    EXPECT_TRUE(pumpUntil([&] {
        playBlock();
        return selectedButton(origin(), contourButtons) == 0;
    }));

    displaytest::saveScreenshot(*window, "bundle-" + juce::String(GetParam()).toLowerCase() + "-editor-xvfb.png");

    window.reset();
    EXPECT_TRUE(pumpUntil([&] { return kill(helper, 0) != 0; })) << "the helper ends with the editor";

    // Open and close again: each editor has its helper, none stays.
    for (int round = 0; round < 5; ++round) {
        window.reset(instance->createEditorIfNeeded());
        window->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        window->setVisible(true);
        ASSERT_TRUE(pumpUntil([] { return helpers().size() == 1; })) << round;
        window.reset();
        EXPECT_TRUE(pumpUntil([] { return helpers().empty(); })) << round;
    }
}

/** A top-level window of a visual other than the screen's default one, on
    a connection of its own, as a GTK host (jalv.gtk3) makes the window it
    embeds a plug-in's editor in. */
class OtherVisualWindow {
public:
    explicit OtherVisualWindow(juce::Rectangle<int> bounds) : display(XOpenDisplay(nullptr))
    {
        if (display == nullptr)
            return;
        const auto screen = DefaultScreen(display);
        const auto standard = XVisualIDFromVisual(DefaultVisual(display, screen));
        XVisualInfo wanted{};
        wanted.screen = screen;
        wanted.depth = 24;
        wanted.c_class = TrueColor;
        int count = 0;
        auto* visuals = XGetVisualInfo(display, VisualScreenMask | VisualDepthMask | VisualClassMask, &wanted, &count);
        for (int i = 0; i < count && visual == 0; ++i)
            if (visuals[i].visualid != standard) {
                visual = visuals[i].visualid;
                const auto root = RootWindow(display, screen);
                colormap = XCreateColormap(display, root, visuals[i].visual, AllocNone);
                XSetWindowAttributes attributes{};
                attributes.colormap = colormap;
                attributes.border_pixel = 0;
                attributes.background_pixel = 0x303030;
                window = XCreateWindow(display, root, bounds.getX(), bounds.getY(), static_cast<unsigned>(bounds.getWidth()),
                    static_cast<unsigned>(bounds.getHeight()), 0, 24, InputOutput, visuals[i].visual,
                    CWColormap | CWBorderPixel | CWBackPixel, &attributes);
                XMapWindow(display, window);
                XSync(display, False);
            }
        if (visuals != nullptr)
            XFree(visuals);
    }

    ~OtherVisualWindow()
    {
        if (display == nullptr)
            return;
        if (window != 0)
            XDestroyWindow(display, window);
        if (colormap != 0)
            XFreeColormap(display, colormap);
        XCloseDisplay(display);
    }

    OtherVisualWindow(const OtherVisualWindow&) = delete;
    OtherVisualWindow& operator=(const OtherVisualWindow&) = delete;

    ::Window getId() const { return window; }
    VisualID getVisual() const { return visual; }

private:
    Display* display;
    VisualID visual = 0;
    Colormap colormap = 0;
    ::Window window = 0;
};

// Where windows of different visuals meet, screenshot tools (xwd, and those
// built like it) compose the screen window by window; the display itself
// shows each window's visible part. Both find the resize handle in the
// editor's corner once the page has loaded. (The drag is the web-view
// display test's: the framework's hosting here answers each resize of the
// plug-in's window with a message that can outlive its embedding.)
TEST_P(BundleEditorTest, TheResizeHandleShowsInEveryReadingOfTheScreen)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    const OtherVisualWindow host({40, 40, 1700, 600});
    ASSERT_NE(host.getId(), 0u) << "a second visual of depth 24";

    std::unique_ptr<juce::AudioProcessorEditor> window(instance->createEditorIfNeeded());
    ASSERT_NE(window, nullptr);
    window->addToDesktop(0, reinterpret_cast<void*>(host.getId()));
    window->setTopLeftPosition(0, 0);
    window->setVisible(true);
    ASSERT_NE(window->getPeer(), nullptr);
    const auto editorWindow = reinterpret_cast<unsigned long>(window->getPeer()->getNativeHandle());
    const auto onScreen = [&] { return displaytest::screenBoundsOf(editorWindow); };

    // The page has loaded: the selected buttons glow.
    ASSERT_TRUE(pumpUntil([&] {
        return selectedButton(onScreen().getPosition(), sphereButtons) == 1
            && selectedButton(onScreen().getPosition(), contourButtons) == 1;
    })) << "editor at "
        << onScreen().toString();

    const auto corner = [&] { return displaytest::handleCorner(onScreen()); };
    std::string readings;
    const auto handleShows = [&] { return displaytest::handleShowsIn(corner(), readings); };
    const auto shown = pumpUntil(handleShows);
    displaytest::saveArtefact(displaytest::grabScreenAsXwd(onScreen()),
        "bundle-" + juce::String(GetParam()).toLowerCase() + "-editor-xwd.png");
    EXPECT_TRUE(shown) << readings;

    window.reset();
}

INSTANTIATE_TEST_SUITE_P(Formats, BundleEditorTest, ::testing::Values("VST3", "LV2"));

/** A copy of `bundle` in `folder` without the web-view helper. The library
    is copied (the loader takes a link to a loaded file for that file, by
    where it was loaded from); the other files are linked where they can be. */
juce::File copyWithoutHelper(const juce::File& bundle, const juce::File& folder)
{
    const auto copy = folder.getChildFile(bundle.getFileName());
    for (const auto& entry : juce::RangedDirectoryIterator(bundle, true, "*", juce::File::findFiles)) {
        const auto file = entry.getFile();
        if (file.getFileName() == "vantide-webview-helper")
            continue;
        const auto target = copy.getChildFile(file.getRelativePathFrom(bundle));
        target.getParentDirectory().createDirectory();
        if (file.hasFileExtension(".so") || link(file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            file.copyFileTo(target);
    }
    return copy;
}

/** Pixels of a window's middle (the resize handle's corner left out) much
    lighter than the editor's dark background. */
int lightPixelsInTheMiddle(juce::Component& window)
{
    const auto bounds = window.getScreenBounds();
    const auto image = displaytest::grabScreen(bounds.reduced(24, bounds.getHeight() / 4));
    int light = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            light += image.getPixelAt(x, y).getBrightness() > 0.5f;
    return light;
}

// A VST3 bundle only: an LV2 host knows a plug-in by its URI alone, so a
// copy of the LV2 bundle would stand for the bundle loaded before it.
TEST(BundleWithoutHelperTest, TheEditorOfABundleWithoutItsHelperSaysSoInItsWindow)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    XSetErrorHandler(displaytest::ignoreXError);
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile("bundle-without-helper");
    folder.deleteRecursively();
    const auto copy = copyWithoutHelper(vst3Bundle, folder);
    ASSERT_TRUE(vst3LibraryFolder(copy).getChildFile("Vantide.so").existsAsFile());
    ASSERT_FALSE(vst3LibraryFolder(copy).getChildFile("vantide-webview-helper").exists());

    vantide::host::PluginHost host;
    auto instance = host.load(copy, vantide::host::PluginFormat::vst3, 48000, 512);
    ASSERT_NE(instance, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> window(instance->createEditorIfNeeded());
    ASSERT_NE(window, nullptr);
    window->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window->setTopLeftPosition(40, 40);
    window->setVisible(true);

    // The sentence's letters stand out of the dark window; no helper runs.
    const auto written = pumpUntil([&] { return lightPixelsInTheMiddle(*window) > 200; });
    displaytest::saveScreenshot(*window, "bundle-vst3-without-helper-xvfb.png");
    EXPECT_TRUE(written) << lightPixelsInTheMiddle(*window) << " light pixels";
    EXPECT_TRUE(helpers().empty());

    window.reset();
    instance.reset();
    folder.deleteRecursively();
}

// What the LV2 bundle's description of its editor lists under
// lv2:extensionData is what the editor's library hands a host that asks for
// it: a host reads the list to know what the editor does (ui:noUserResize
// there would tell it the user cannot resize the editor).
TEST(BundleUiDescriptionTest, TheEditorsExtensionDataAreTheOnesItsLibraryHands)
{
    const auto description = lv2Bundle.getChildFile("ui.ttl").loadFileAsString();
    ASSERT_TRUE(description.contains("lv2:extensionData")) << lv2Bundle.getFullPathName();
    const auto block = description.fromFirstOccurrenceOf("lv2:extensionData", false, false).upToFirstOccurrenceOf(";", false, false);
    const juce::StringPairArray prefixes = [&] {
        juce::StringPairArray found;
        for (const auto& line : juce::StringArray::fromLines(description))
            if (line.startsWith("@prefix"))
                found.set(line.fromFirstOccurrenceOf("@prefix", false, false).upToFirstOccurrenceOf(":", false, false).trim(),
                    line.fromFirstOccurrenceOf("<", false, false).upToFirstOccurrenceOf(">", false, false));
        return found;
    }();
    auto* library = dlopen(lv2Bundle.getChildFile("libVantide.so").getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Descriptor = const LV2UI_Descriptor* (*)(uint32_t);
    const auto descriptorOf = reinterpret_cast<Descriptor>(dlsym(library, "lv2ui_descriptor"));
    ASSERT_NE(descriptorOf, nullptr);
    const auto* ui = descriptorOf(0);
    ASSERT_NE(ui, nullptr);

    juce::StringArray listed;
    for (auto item : juce::StringArray::fromTokens(block, ",", "")) {
        item = item.trim();
        const auto uri = item.startsWith("<")
            ? item.substring(1, item.length() - 1)
            : prefixes[item.upToFirstOccurrenceOf(":", false, false)] + item.fromFirstOccurrenceOf(":", false, false);
        listed.add(item);
        EXPECT_NE(ui->extension_data(uri.toRawUTF8()), nullptr) << item << " (" << uri << ") is listed but not handed";
    }
    EXPECT_TRUE(listed.contains("ui:resize")) << listed.joinIntoString(" ");
    dlclose(library);
}
} // namespace
