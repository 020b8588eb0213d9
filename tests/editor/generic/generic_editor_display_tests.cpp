// The generic editor in a real window on a (virtual) X display: what the X
// server shows is saved as a picture in the build tree and compared with
// the editor's own drawing; the "load" button opens the framework's file
// dialog, whose choice the adapter's worker loads.
#include "GenericEditorTesting.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <iostream>
#include <set>

using namespace DSPR;
using namespace generictest;

namespace {

// The window's contents as the X server holds them.
juce::Image grabWindow(juce::Component& component)
{
    juce::ComponentPeer* peer = component.getPeer();
    if (peer == nullptr)
        return {};
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {};
    const auto window = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle()));
    XWindowAttributes attributes;
    juce::Image picture;
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        XImage* grabbed = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
        if (grabbed != nullptr) {
            picture = juce::Image(juce::Image::RGB, attributes.width, attributes.height, true);
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x) {
                    const unsigned long pixel = XGetPixel(grabbed, x, y);
                    picture.setPixelAt(x, y,
                        juce::Colour(std::uint8_t((pixel & grabbed->red_mask) >> 16), std::uint8_t((pixel & grabbed->green_mask) >> 8),
                            std::uint8_t(pixel & grabbed->blue_mask)));
                }
            XDestroyImage(grabbed);
        }
    }
    XCloseDisplay(display);
    return picture;
}

// The share of pixels whose colours differ by more than a little.
double differingShare(const juce::Image& a, const juce::Image& b)
{
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x) {
            const juce::Colour p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            const int distance
                = std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen()) + std::abs(p.getBlue() - q.getBlue());
            differing += distance > 24 ? 1 : 0;
        }
    return double(differing) / (a.getWidth() * a.getHeight());
}

template <typename T>
T* findChild(
    juce::Component& parent, const std::function<bool(T&)>& accept = [](T&) { return true; })
{
    for (juce::Component* child : parent.getChildren()) {
        if (auto* match = dynamic_cast<T*>(child); match != nullptr && accept(*match))
            return match;
        if (T* inner = findChild<T>(*child, accept))
            return inner;
    }
    return nullptr;
}

std::vector<juce::FileChooserDialogBox*> openDialogs()
{
    std::vector<juce::FileChooserDialogBox*> dialogs;
    juce::Desktop& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*>(desktop.getComponent(i)); dialog != nullptr && dialog->isVisible())
            dialogs.push_back(dialog);
    return dialogs;
}

juce::TextButton* dialogButton(juce::FileChooserDialogBox& dialog, const juce::String& text)
{
    return findChild<juce::TextButton>(dialog, [&](juce::TextButton& b) { return b.getButtonText() == text; });
}

// As a host does: an X error (a window-manager atom that a bare virtual
// display lacks) is reported, not fatal.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

class EditorWindow : public testing::Test {
protected:
    EditorWindow()
    {
        XSetErrorHandler(ignoreXError);
        rig.prepare();
        rig.block();
        editor = std::make_unique<DSPRAudioProcessorEditor>(&rig.adapter, rig.adapter.getCoreObject());
        editor->setTopLeftPosition(40, 40);
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible(true);
    }
    ~EditorWindow() override
    {
        editor.reset();
        rig.pump();
    }

    Rig rig;
    std::unique_ptr<DSPRAudioProcessorEditor> editor;
};

} // namespace

TEST_F(EditorWindow, ShowsItsRowsInARealWindow)
{
    ASSERT_NE(editor->getPeer(), nullptr) << "no display";
    ASSERT_TRUE(pumpUntil([&] { return editor->isShowing(); }));
    // Until the server has mapped the window and the framework has painted
    // it, the picture differs.
    juce::Image shown;
    const juce::Image drawn = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::RGB);
    ASSERT_TRUE(pumpUntil([&] {
        editor->repaint();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        shown = grabWindow(*editor);
        return shown.isValid() && shown.getWidth() == 400 && shown.getHeight() == 125 && differingShare(shown, drawn) < 0.02;
    })) << "the window does not show the editor's drawing";

    const juce::File artefacts(GENERIC_EDITOR_ARTEFACTS);
    artefacts.createDirectory();
    const juce::File png = artefacts.getChildFile("generic_editor.png");
    png.deleteFile();
    {
        juce::FileOutputStream out(png);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(shown, out));
    }
    EXPECT_GT(png.getSize(), 0);
    std::cout << "screenshot: " << png.getFullPathName() << std::endl;

    // Not a blank window: the rows are drawn over the white background.
    std::set<juce::uint32> colours;
    for (int y = 0; y < shown.getHeight(); y += 3)
        for (int x = 0; x < shown.getWidth(); x += 3)
            colours.insert(shown.getPixelAt(x, y).getARGB());
    EXPECT_GT(colours.size(), 5u);
}

TEST_F(EditorWindow, TheLoadButtonsDialogHandsTheChosenFileToTheWorker)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the desktop's own file dialog would open";
    const WavFixture wav(300);
    DataRefPropertyComp* row = editor->getDataRefRow("sample");
    ASSERT_NE(row, nullptr);

    // Clicked twice: the second dialog replaces the first.
    row->getButton().triggerClick();
    ASSERT_TRUE(pumpUntil([] { return openDialogs().size() == 1; }));
    const juce::FileChooser* first = editor->getFileChooser();
    row->getButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return editor->getFileChooser() != first && openDialogs().size() == 1; }));

    // Cancelled: the dialog goes and asks for nothing.
    juce::FileChooserDialogBox* dialog = openDialogs().front();
    EXPECT_EQ(dialog->getName(), "Select an audio file to load..");
    ASSERT_NE(dialogButton(*dialog, "Cancel"), nullptr);
    dialogButton(*dialog, "Cancel")->triggerClick();
    ASSERT_TRUE(pumpUntil([] { return openDialogs().empty(); }));

    // Chosen: the worker loads it and the row shows its name.
    row->getButton().triggerClick();
    ASSERT_TRUE(pumpUntil([] { return openDialogs().size() == 1; }));
    dialog = openDialogs().front();
    auto* browser = findChild<juce::FileBrowserComponent>(*dialog);
    ASSERT_NE(browser, nullptr);
    browser->setRoot(wav.file.getParentDirectory());
    browser->setFileName(wav.file.getFileName());
    juce::TextButton* open = dialogButton(*dialog, "Open");
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return open->isEnabled(); }));
    open->triggerClick();
    ASSERT_TRUE(pumpUntil([&] {
        rig.block();
        return row->getLabel().getText() == "tone.wav";
    }));
    EXPECT_TRUE(openDialogs().empty());
    EXPECT_EQ(rig.patch->sample().getSize(), Index(300) * 2 * sizeof(float));
}
