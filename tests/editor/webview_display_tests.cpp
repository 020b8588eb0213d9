// The editor with its real web view (the WebKit helper process, embedded
// through XEmbed) on a virtual display: the page loads through the custom
// scheme, page and processor talk both ways, the helper never outlives the
// editor. Runs under xvfb-run; saves a screenshot of the open editor.
#include "support/EditorTestSupport.h"

#include "LinuxHelperTransport.h"
#include "support/DisplaySupport.h"

#include <X11/extensions/XTest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>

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
    void viewWindowPlaced() override { client->viewWindowPlaced(); }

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

    editor->timerCallback();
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
} // namespace
