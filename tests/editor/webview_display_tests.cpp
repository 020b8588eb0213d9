// The editor with its real web view (the WebKit helper process, embedded
// through XEmbed) on a virtual display: the page loads through the custom
// scheme, page and processor talk both ways, the helper never outlives the
// editor, the page shows as soon and drawn the same at every density and
// scale a desktop gives. Runs under xvfb-run, on a display of its own;
// saves a screenshot of the open editor.
#include "support/EditorTestSupport.h"

#include "LinuxHelperTransport.h"
#include "support/DisplaySupport.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using displaytest::childrenOf;
using displaytest::deliverPostedMessages;
using displaytest::pumpUntil;
using editortest::TestProcessor;

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {
// The real transport, with a tap on what the page posts: messages whose
// eventId is "probe" are the test's own questions to the page.
class ProbedTransport : public Vantide::WebViewTransport, private Vantide::WebViewTransport::Client {
public:
    static ProbedTransport*& latest()
    {
        static ProbedTransport* transport = nullptr;
        return transport;
    }

    ProbedTransport() { latest() = this; }
    ~ProbedTransport() override
    {
        if (latest() == this)
            latest() = nullptr;
    }

    void start(Vantide::WebViewTransport::Client& c, const Setup& setup) override
    {
        client = &c;
        inner.start(*this, setup);
    }
    void load(const juce::String& url) override { inner.load(url); }
    void evaluate(const juce::String& script) override { inner.evaluate(script); }
    juce::Component* getViewComponent() override { return inner.getViewComponent(); }
    juce::String getPlatformName() const override { return inner.getPlatformName(); }

    pid_t helper() const { return inner.getHelperProcessId(); }

    /** Runs `expression` in the page; its value (as text, once it is settled
        when it is a promise) comes back as a probe carrying the number this
        returns. */
    int ask(const juce::String& expression)
    {
        const auto question = ++questionsAsked;
        inner.evaluate("Promise.resolve(" + expression
            + ").then(v => window.__JUCE__.postMessage(JSON.stringify({eventId: 'probe', payload: {question: " + juce::String(question)
            + ", answer: String(v)}})));");
        return question;
    }

    /** The page's answers by the number of their question: one that comes
        late is never taken for the answer to a later question. */
    std::map<int, juce::String> answers;
    juce::StringArray requestedPaths;
    juce::StringArray refusedAddresses;
    int pagesLoaded = 0;
    /** Times the page's window was placed in the editor's (the page shown). */
    int windowsPlaced = 0;
    bool failed = false;

private:
    int questionsAsked = 0;

    void pageMessageReceived(const juce::String& message) override
    {
        const auto parsed = juce::JSON::parse(message);
        if (parsed["eventId"].toString() == "probe")
            answers[static_cast<int>(parsed["payload"]["question"])] = parsed["payload"]["answer"].toString();
        else
            client->pageMessageReceived(message);
    }
    std::optional<Vantide::WebViewOptions::Resource> resourceRequested(const juce::String& path) override
    {
        requestedPaths.add(path);
        return client->resourceRequested(path);
    }
    void pageLoaded(const juce::String& url) override
    {
        ++pagesLoaded;
        client->pageLoaded(url);
    }
    void transportFailed(const juce::String& reason) override
    {
        failed = true;
        client->transportFailed(reason);
    }
    void navigationRefused(const juce::String& url) override
    {
        refusedAddresses.add(url);
        client->navigationRefused(url);
    }
    void viewWindowPlaced() override
    {
        ++windowsPlaced;
        client->viewWindowPlaced();
    }

    Vantide::WebViewTransport::Client* client = nullptr;
    Vantide::LinuxHelperTransport inner;
};

bool processExists(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

int openFileCount()
{
    int count = 0;
    if (auto* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            ++count;
        closedir(dir);
    }
    return count;
}

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        XSetErrorHandler(displaytest::ignoreXError);
        ASSERT_TRUE(Vantide::LinuxHelperTransport::findHelper().existsAsFile());
        Vantide::WebBrowserView::setTransportFactory([] { return std::make_unique<ProbedTransport>(); });
    }

    void TearDown() override { close(); }

    void open()
    {
        editor.reset(static_cast<CustomAudioEditor*>(processor.createEditor()));
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setTopLeftPosition(20, 20);
        editor->setVisible(true);
        page = ProbedTransport::latest();
    }

    void close()
    {
        editor.reset();
        page = nullptr;
    }

    /** Waits for the page to have loaded and asked for the state. */
    bool started()
    {
        return pumpUntil([this] { return page->pagesLoaded > 0 && !editor->getWebView().getBounds().isEmpty(); });
    }

    juce::String answer(const juce::String& expression)
    {
        const auto question = page->ask(expression);
        if (!pumpUntil([&] { return page->answers.count(question) > 0; }))
            return "<no answer>";
        return page->answers[question];
    }

    /** Saves what the display shows of the window once every picture the
        page shows (the lit light asked for just now, say) has arrived through
        the helper and been decoded, and the page has drawn since. */
    void saveScreenshot(juce::Component& window, const juce::String& name)
    {
        const auto shown = answer(
            "Promise.all(Array.from(document.querySelectorAll('*')).flatMap(e => {"
            "  const urls = [...getComputedStyle(e).backgroundImage.matchAll(/url\\(\"?([^\")]+)\"?\\)/g)].map(m => m[1]);"
            "  if (e instanceof HTMLImageElement && e.src) urls.push(e.src);"
            "  return urls.map(u => { const i = new Image(); i.src = u; return i.decode().then(() => 1, () => 0); });"
            "})).then(r => new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done(r.every(x => x === 1))))))");
        EXPECT_EQ(shown, "true") << "every picture of the page arrived";
        EXPECT_TRUE(displaytest::saveScreenshot(window, name));
    }

    /** Asks until the page's answer is `expected` (or time is up). */
    bool pageShows(const juce::String& expression, const juce::String& expected)
    {
        return pumpUntil([&] { return answer(expression) == expected; });
    }

    TestProcessor processor;
    std::unique_ptr<CustomAudioEditor> editor;
    ProbedTransport* page = nullptr;
};

TEST_F(DisplayTest, PageLoadsThroughTheSchemeAndTalksToTheProcessorBothWays)
{
    open();
    ASSERT_TRUE(started()) << "requested: " << page->requestedPaths.joinIntoString(" ").toStdString();
    EXPECT_FALSE(page->failed);

    for (const char* path : {"/", "/css/style.css", "/js/main.js", "/js/juce/index.js", "/js/juce/check_native_interop.js"})
        EXPECT_TRUE(page->requestedPaths.contains(path)) << path << " in " << page->requestedPaths.joinIntoString(" ");

    EXPECT_TRUE(pageShows("document.getElementById('container').classList.contains('hidden')", "false"));
    EXPECT_EQ(answer("document.querySelector('.field_productName').textContent"), "Zovuzor EDODOZA");

    // A click on the page sets a parameter on the processor.
    answer("document.querySelector('#group_sphere .button[data-value=\"2\"]').click()");
    pumpUntil([&] {
        processor.runBlock();
        return processor.getCore().getParameterValue(1) == 2.0;
    });
    EXPECT_EQ(processor.getCore().getParameterValue(1), 2.0);

    // A change on the processor reaches the page as "juce::param".
    processor.getParameters()[2]->setValue(0.0f);
    EXPECT_TRUE(pumpUntil([&] {
        processor.runBlock();
        return answer("document.querySelector('#group_contour .button[data-value=\"0\"]').classList.contains('enabled')") == "true";
    }));

    // The OVER light follows level.json on the editor's draw events.
    processor.inputPeak[0] = 1.5f;
    EXPECT_TRUE(pumpUntil([&] {
        processor.inputPeak[0] = 1.5f;
        return answer("document.getElementById('led_peak').classList.contains('enabled')") == "true";
    }));

    saveScreenshot(*editor, "editor-xvfb-800x205.png");

    // The view shows the editor's page and nothing else: it refuses to go
    // elsewhere, and stays.
    const auto loads = page->pagesLoaded;
    const juce::String elsewhere = "https://127.0.0.1/elsewhere";
    answer("(location.href = '" + elsewhere + "', 0)");
    EXPECT_TRUE(pumpUntil([&] { return page->refusedAddresses.contains(elsewhere); })) << page->refusedAddresses.joinIntoString(" ");
    EXPECT_EQ(answer("location.href"), "juce://juce.backend/");
    EXPECT_EQ(page->pagesLoaded, loads);
}

TEST_F(DisplayTest, TheResizeHandleShowsOverThePageAndResizesTheEditor)
{
    open();
    ASSERT_TRUE(started());
    ASSERT_TRUE(pageShows("document.getElementById('container').classList.contains('hidden')", "false"));
    auto& handle = editor->getResizeHandle().getResizer();
    const auto size = editor->getBounds().getWidth();

    // What the display shows in the corner, and what xwd composes there
    // (the helper's window has a visual of its own), is the handle as the
    // framework draws it over the page's colour; beside it the page shows
    // (its grain).
    std::string readings;
    const auto handleShows = [&] { return displaytest::handleShowsIn(displaytest::handleCorner(editor->getScreenBounds()), readings); };
    const auto pageBeside = [&] {
        const auto corner = displaytest::handleCorner(editor->getScreenBounds());
        const auto shot = displaytest::grabScreen(corner.withX(corner.getX() - 8).withWidth(6));
        std::set<juce::uint32> colours;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
                colours.insert(shot.getPixelAt(x, y).getARGB());
        return colours.size() >= 5;
    };
    // Until it shows there is nothing to drag.
    ASSERT_TRUE(pumpUntil([&] { return handleShows() && pageBeside(); }, [&] { return readings; }))
        << readings << "; the page beside it: " << pageBeside();

    // A drag from the handle, as a user makes it, widens the editor on the
    // page's ratio. Each step waits for what it leads to: the pointer in the
    // handle's window (where the display sends the press), the press taken,
    // the editor following.
    const auto handleWindow = [&] {
        auto* peer = editor->getResizeHandle().getPeer();
        return peer == nullptr ? 0ul : reinterpret_cast<unsigned long>(peer->getNativeHandle());
    };
    const auto pointerAndEditor = [&] {
        return displaytest::readPointer().describe() + ", the editor at " + editor->getScreenBounds().toString().toStdString();
    };
    auto* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto start = handle.getScreenBounds().getCentre();
    XTestFakeMotionEvent(display, -1, start.x, start.y, 0);
    XFlush(display);
    const auto pointerInHandle = pumpUntil([&] { return displaytest::readPointer().window == handleWindow(); }, pointerAndEditor);
    EXPECT_TRUE(pointerInHandle) << pointerAndEditor() << "; the handle's window " << handleWindow();
    XTestFakeButtonEvent(display, 1, True, 0);
    XFlush(display);
    const auto pressed = pointerInHandle && pumpUntil([&] { return handle.isMouseButtonDown(); }, pointerAndEditor);
    // A slow hand: the editor follows each step before the next. Then a fast
    // one: the steps come before the editor has followed any of them (the
    // handle's window moves with the corner under the pointer), and the
    // editor goes where the pointer ends, not beyond.
    const auto moveTo = [&](int step) {
        XTestFakeMotionEvent(display, -1, start.x + 30 * step, start.y + 8 * step, 0);
        XFlush(display);
    };
    auto following = pressed;
    for (int step = 1; following && step <= 5; ++step) {
        moveTo(step);
        // Its own step: 30 pixels wider, give or take the ratio's rounding.
        following = pumpUntil([&] { return editor->getWidth() > size + 30 * step - 10; }, pointerAndEditor);
        EXPECT_TRUE(following) << "step " << step << ": " << pointerAndEditor();
    }
    for (int step = 6; following && step <= 10; ++step)
        moveTo(step);
    EXPECT_TRUE(following && pumpUntil([&] { return editor->getWidth() > size + 200; }, pointerAndEditor)) << pointerAndEditor();
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    XCloseDisplay(display);
    // The drag has ended before the editor goes.
    const auto released = pumpUntil([&] { return !handle.isMouseButtonDown(); }, pointerAndEditor);
    EXPECT_TRUE(pressed && released) << pressed << released;

    // The pointer went 300 pixels right and 80 down.
    EXPECT_GT(editor->getWidth(), size + 200);
    EXPECT_LT(editor->getWidth(), size + 400);
    EXPECT_NEAR(editor->getWidth() / static_cast<double>(editor->getHeight()), CustomAudioEditor::aspectRatio, 0.02);
    EXPECT_EQ(processor.editorBounds, editor->getLocalBounds()) << "the new size is recorded";
    // The handle has followed the editor to its new corner, over the page.
    EXPECT_TRUE(pumpUntil([&] { return handleShows() && pageBeside(); }, [&] { return readings; })) << readings << "; the page beside it: " << pageBeside();
}

// As a host holds the editor: in a component of its own, which it may move
// into another window, at a scale of its own.
TEST_F(DisplayTest, TheResizeHandleFollowsTheEditorIntoAnotherWindowAndToAnotherScale)
{
    editor.reset(static_cast<CustomAudioEditor*>(processor.createEditor()));
    page = ProbedTransport::latest();
    juce::Component host;
    host.setSize(editor->getWidth(), editor->getHeight());
    host.addAndMakeVisible(*editor);
    const auto openWindow = [&] {
        host.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        host.setTopLeftPosition(20, 20);
        host.setVisible(true);
    };
    openWindow();
    ASSERT_TRUE(started());
    ASSERT_TRUE(pageShows("document.getElementById('container').classList.contains('hidden')", "false"));

    std::string readings;
    const auto handleShows = [&](int scale) {
        return displaytest::handleShowsIn(displaytest::handleCorner(host.getScreenBounds(), scale), readings);
    };
    EXPECT_TRUE(pumpUntil([&] { return handleShows(1); })) << readings;

    // In a new window the page's window arrives after the handle's.
    host.removeFromDesktop();
    openWindow();
    EXPECT_TRUE(pumpUntil([&] { return handleShows(1); })) << "in a new window, " << readings;

    // At twice the scale the handle is twice the size.
    editor->setScaleFactor(2.0f);
    host.setSize(editor->getWidth() * 2, editor->getHeight() * 2);
    EXPECT_TRUE(pumpUntil([&] { return handleShows(2); })) << "at twice the scale, " << readings;
    close();
}

TEST_F(DisplayTest, OpeningAndClosingTwentyTimesLeavesNoHelperAndNoOpenFiles)
{
    // One round first, so that what the framework opens once is open.
    open();
    ASSERT_TRUE(started());
    close();
    const auto files = openFileCount();

    std::vector<pid_t> helpers, webKitProcesses;
    for (int round = 0; round < 20; ++round) {
        open();
        ASSERT_TRUE(started()) << "round " << round;
        helpers.push_back(page->helper());
        for (const auto& child : childrenOf(page->helper()))
            webKitProcesses.push_back(child.pid);
        close();
        EXPECT_EQ(processor.openEditorCount.load(), 0);
    }
    for (const auto pid : helpers)
        EXPECT_FALSE(processExists(pid)) << pid;
    EXPECT_FALSE(webKitProcesses.empty()) << "the helper's WebKit processes were seen";
    // WebKit's own processes follow their parent out shortly after.
    EXPECT_TRUE(pumpUntil([&] { return std::none_of(webKitProcesses.begin(), webKitProcesses.end(), processExists); }));
    EXPECT_EQ(openFileCount(), files);
}

TEST_F(DisplayTest, ACrashedHelperLeavesTheEditorUsable)
{
    open();
    ASSERT_TRUE(started());
    const auto helper = page->helper();
    ASSERT_TRUE(processExists(helper));
    kill(helper, SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return page->failed; }));
    EXPECT_FALSE(processExists(helper));

    // In place of the page the editor says what happened, where the helper
    // was, and shows it: the embedded window has gone.
    const auto path = juce::File("/proc/self/exe").getLinkedTarget().getSiblingFile("vantide-webview-helper").getFullPathName();
    EXPECT_EQ(editor->getFailureNotice().getText(),
        "The editor's page is gone because its helper program \"" + path
            + "\" was ended by signal 9 (Killed); close the editor and open it again.");
    EXPECT_FALSE(editor->getWebView().isVisible());
    EXPECT_TRUE(pumpUntil([&] { return displaytest::showsOnScreen(editor->getFailureNotice()); }));

    editor->getTicker().tick();
    processor.getParameters()[1]->setValue(0.0f);
    processor.runBlock();
    // What the editor sends the page that is gone has been handled.
    ASSERT_TRUE(deliverPostedMessages());
    editor->setSize(1168, 300);
    EXPECT_EQ(processor.editorBounds, juce::Rectangle<int>(0, 0, 1168, 300));
    EXPECT_EQ(processor.getCore().getParameterValue(1), 0.0);
}

TEST_F(DisplayTest, TheHelperDiesWithTheProcessThatStartedIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test runs this body again in a new process: the file name must be the same there.
    const auto record = juce::File::getCurrentWorkingDirectory().getChildFile("helper-pid.txt");
    record.deleteFile();
    // A host that dies with its editor open, without closing it.
    EXPECT_EXIT(
        {
            open();
            if (!started())
                std::_Exit(2);
            record.replaceWithText(juce::String(page->helper()));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto helper = static_cast<pid_t>(record.loadFileAsString().getIntValue());
    record.deleteFile();
    ASSERT_GT(helper, 0);
    // The helper is not our child: its parent is gone, so poll until it is.
    EXPECT_TRUE(pumpUntil([&] { return !processExists(helper); })) << helper;
}

// The plug-in's own processor, made through its creation hook, opens its
// editor in a window: the real patch behind the page.
TEST_F(DisplayTest, ThePluginProcessorsEditorWorksInAWindow)
{
    std::unique_ptr<juce::AudioProcessor> plugin(createPluginFilter());
    plugin->prepareToPlay(48000, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    const auto playBlock = [&] {
        buffer.clear();
        plugin->processBlock(buffer, midi);
        return false;
    };

    std::unique_ptr<juce::AudioProcessorEditor> window(plugin->createEditorIfNeeded());
    ASSERT_NE(dynamic_cast<CustomAudioEditor*>(window.get()), nullptr);
    window->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window->setTopLeftPosition(20, 20);
    window->setVisible(true);
    page = ProbedTransport::latest();
    auto& view = dynamic_cast<CustomAudioEditor&>(*window).getWebView();
    ASSERT_TRUE(pumpUntil([&] { return page->pagesLoaded > 0 && !view.getBounds().isEmpty(); }));
    EXPECT_TRUE(pageShows("document.getElementById('container').classList.contains('hidden')", "false"));

    // A click on the page sets SPHERE on the processor.
    answer("document.querySelector('#group_sphere .button[data-value=\"2\"]').click()");
    EXPECT_TRUE(pumpUntil([&] {
        playBlock();
        return plugin->getParameters()[1]->getValue() == 1.0f;
    }));

    // The host's change of CONTOUR reaches the page.
    plugin->getParameters()[2]->setValueNotifyingHost(0.0f);
    EXPECT_TRUE(pumpUntil([&] {
        playBlock();
        return answer("document.querySelector('#group_contour .button[data-value=\"0\"]').classList.contains('enabled')") == "true";
    }));

    saveScreenshot(*window, "plugin-editor-xvfb-800x205.png");
    const auto helper = page->helper();
    window.reset();
    page = nullptr;
    EXPECT_FALSE(processExists(helper));
}

/** The display's resources (the root window's RESOURCE_MANAGER property,
    which `xrdb` sets and which a desktop scaled to 125-200 % gives
    "Xft.dpi: 120" to "192") as `resources` says, for the programs that
    open the display from now on; the display's own come back when this
    goes. The display is this program's own (xvfb-run -a), so no other test
    sees them. */
class DisplayResources {
public:
    explicit DisplayResources(const std::string& resources) : display(XOpenDisplay(nullptr))
    {
        if (display == nullptr)
            return;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, 0, 1 << 16, False, XA_STRING, &type, &format, &count,
                &after, &data)
                == Success
            && type == XA_STRING && data != nullptr)
            before = std::string(reinterpret_cast<const char*>(data), count);
        if (data != nullptr)
            XFree(data);
        set(resources);
    }
    ~DisplayResources()
    {
        if (display == nullptr)
            return;
        if (before.has_value())
            set(*before);
        else
            XDeleteProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER);
        XSync(display, False);
        XCloseDisplay(display);
    }

private:
    void set(const std::string& resources)
    {
        XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
            reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
        XSync(display, False);
    }

    ::Display* display;
    std::optional<std::string> before;
};

/** Sets variables of this process's environment ("NAME=value"), which the
    programs it starts from now on inherit, as a desktop sets them for its
    programs; they go when this goes. */
class EnvironmentVariables {
public:
    explicit EnvironmentVariables(std::vector<std::string> settings) : names(std::move(settings))
    {
        for (auto& setting : names) {
            const auto equals = setting.find('=');
            setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
            setting.resize(equals);
        }
    }
    ~EnvironmentVariables()
    {
        for (const auto& name : names)
            unsetenv(name.c_str());
    }

private:
    std::vector<std::string> names;
};

/** A desktop's density and scale as a host's programs find them. */
struct DesktopScale {
    std::string name;
    /** The display's Xft.dpi. */
    int xftDpi = 96;
    /** The environment's scale variables ("NAME=value"). */
    std::vector<std::string> environment;
};

/** The share of the pixels of two pictures of one size that are alike. */
double alikeShare(const juce::Image& a, const juce::Image& b)
{
    if (!a.isValid() || a.getBounds() != b.getBounds())
        return 0.0;
    int alike = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            alike += displaytest::colourDifference(a.getPixelAt(x, y), b.getPixelAt(x, y)) <= displaytest::closeColours;
    return alike / static_cast<double>(a.getWidth() * a.getHeight());
}

// A desktop scaled to 125-200 % gives its programs a density (Xft.dpi) or a
// scale (GDK_SCALE, GDK_DPI_SCALE, QT_SCALE_FACTOR); the editor's size is
// the host's to scale. At each, the page shows within the time it takes at
// 96 dpi (the longest of the openings at 96 dpi so far, after one to start
// with) and a small margin, laid out one CSS pixel to a pixel of the
// editor, and drawn as at 96 dpi: whole, nothing cut or grown.
TEST_F(DisplayTest, ThePageShowsAsSoonAndDrawnTheSameAtEveryDensityAndScale)
{
    struct Opening {
        /** From the editor made to the page's window in it, in milliseconds
            (0: it did not show within the time given). */
        double pageMs = 0;
        /** The page's size and devicePixelRatio ("WxH R"), and the editor's size in pixels ("WxH 1"). */
        juce::String layout, editorPixels;
    };
    // Opens the editor and waits for the page's window in it, at most
    // `limitMs`; the editor stays open.
    const auto openAt = [&](const DesktopScale& scale, double limitMs) {
        const DisplayResources resources("Xft.dpi:\t" + std::to_string(scale.xftDpi) + "\n");
        const EnvironmentVariables environment(scale.environment);
        Opening opening;
        // Each opening the first: at the editor's default size.
        processor.editorBounds = {};
        const auto start = juce::Time::getMillisecondCounterHiRes();
        open();
        if (!pumpUntil([&] { return page->windowsPlaced > 0 || page->failed; }, static_cast<int>(limitMs)) || page->failed)
            return opening;
        opening.pageMs = juce::Time::getMillisecondCounterHiRes() - start;
        opening.layout = answer("innerWidth + 'x' + innerHeight + ' ' + devicePixelRatio");
        opening.editorPixels = juce::String(editor->getWidth()) + "x" + juce::String(editor->getHeight()) + " 1";
        return opening;
    };
    // What the display shows of the editor once the page has its state (the
    // editor's parameters lit), every picture in it, and has stopped
    // changing (two pictures a quarter of a second apart alike).
    const auto settledShot = [&] {
        EXPECT_TRUE(pageShows("document.body.classList.contains('frozen')", "false"));
        saveScreenshot(*editor, "editor-density.png");
        juce::Image last;
        auto lastAt = 0.0;
        juce::Image settled;
        pumpUntil([&] {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (now - lastAt < 250)
                return false;
            auto shot = displaytest::grabScreen(editor->getScreenBounds());
            const auto same = alikeShare(shot, last) == 1.0;
            last = shot;
            lastAt = now;
            if (same)
                settled = shot;
            return same;
        });
        return settled;
    };
    const DesktopScale at96{"96 dpi", 96, {}};
    constexpr double patience = editortest::patienceMs;
    // The program's first web view starts what later ones find started.
    openAt(at96, patience);
    close();
    const auto first96 = openAt(at96, patience);
    ASSERT_GT(first96.pageMs, 0) << "the page never showed at 96 dpi";
    EXPECT_EQ(first96.layout, first96.editorPixels);
    const auto reference = settledShot();
    ASSERT_TRUE(reference.isValid());
    close();

    // The margin: openings at one density differ by a second or two on a
    // machine busy with other work; a page that waits for its fallback
    // takes half a minute. An opening is waited for no longer than the
    // margin allows.
    constexpr double marginRatio = 1.5, marginMs = 1000;
    const auto limit = [&](double at96Ms) { return at96Ms * marginRatio + marginMs; };
    const auto timeAt96 = [&] {
        const auto pageMs = openAt(at96, patience).pageMs;
        close();
        return pageMs;
    };
    // One CSS pixel to a pixel of the editor, and drawn as at 96 dpi: the
    // same picture (which a page laid out otherwise cannot be).
    const auto expectAsAt96 = [&](const Opening& opening) {
        EXPECT_EQ(opening.layout, opening.editorPixels);
        if (opening.layout != opening.editorPixels)
            return;
        std::string alike;
        EXPECT_TRUE(pumpUntil([&] { return alikeShare(displaytest::grabScreen(editor->getScreenBounds()), reference) >= 0.99; },
            [&] { return alike = std::to_string(alikeShare(displaytest::grabScreen(editor->getScreenBounds()), reference)); }))
            << "share of the pixels as at 96 dpi: " << alike;
    };
    const auto ms = [](double value) { return std::to_string(static_cast<int>(value)); };

    const std::vector<DesktopScale> scales{{"72 dpi", 72, {}}, {"120 dpi", 120, {}}, {"144 dpi", 144, {}}, {"192 dpi", 192, {}},
        {"288 dpi", 288, {}}, {"GDK_SCALE=2", 96, {"GDK_SCALE=2"}}, {"GDK_SCALE=2 at 192 dpi", 192, {"GDK_SCALE=2"}},
        {"GDK_DPI_SCALE=1.5", 96, {"GDK_DPI_SCALE=1.5"}}, {"QT_SCALE_FACTOR=1.5 at 144 dpi", 144, {"QT_SCALE_FACTOR=1.5"}}};
    auto at96Ms = first96.pageMs;
    std::string figures = "96 dpi: " + ms(first96.pageMs) + " ms";
    for (const auto& scale : scales) {
        SCOPED_TRACE(scale.name);
        // The first opening at the scale that shows is looked at.
        auto looked = false;
        const auto openAndLook = [&](double limitMs) {
            const auto opening = openAt(scale, limitMs);
            if (opening.pageMs > 0 && !looked) {
                expectAsAt96(opening);
                looked = true;
            }
            close();
            return opening.pageMs;
        };
        auto pageMs = openAndLook(limit(at96Ms));
        figures += "; " + scale.name + ": " + (pageMs > 0 ? ms(pageMs) + " ms" : "over " + ms(limit(at96Ms)) + " ms");
        // A burst of other work on a shared machine slows every opening in
        // it for some seconds: an opening over the margin is timed again
        // between two at 96 dpi, and again while those show such a burst
        // (either over the margin of the openings at 96 dpi before them),
        // up to three times; it holds if one of them keeps within the
        // margin of the 96-dpi openings around it. A page that waits for
        // its fallback is over it every time, beside 96-dpi openings that
        // show no burst.
        for (int again = 0; again < 3 && !(pageMs > 0 && pageMs <= limit(at96Ms)); ++again) {
            const auto before = timeAt96();
            pageMs = openAndLook(limit(std::max(before, at96Ms)));
            const auto after = timeAt96();
            const auto burst = std::max(before, after) > limit(at96Ms);
            at96Ms = std::max({at96Ms, before, after});
            figures += ", again between " + ms(before) + " and " + ms(after)
                + " ms at 96 dpi: " + (pageMs > 0 ? ms(pageMs) + " ms" : "over the margin");
            if (!burst)
                break;
        }
        EXPECT_TRUE(looked) << "the page never showed within the margin";
        EXPECT_TRUE(pageMs > 0 && pageMs <= limit(at96Ms))
            << (pageMs > 0 ? ms(pageMs) + " ms" : "not shown") << " against " << ms(at96Ms) << " ms at 96 dpi";
    }
    std::cout << "time to the page: " << figures << std::endl;
}
} // namespace
