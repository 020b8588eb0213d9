// The editor on a recording transport: window size, timer (with an injected
// clock), page protocol, resources and log rows. The program runs with the
// maker's log switched on (HOME holds the log file when it starts).
#include "support/EditorTestSupport.h"
#include "support/PageCalls.h"
#include "support/RecordingTransport.h"

#include "EditorColours.h"
#include "EditorLayout.h"
#include "HostBypassDetector.h"
#include "PageRoom.h"
#include "PageProtocol.h"

#include "BinaryData.h"

#include <Zorv/Log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

using editortest::A;
using editortest::RecordingTransport;
using editortest::TestProcessor;

namespace {
// Reads the whole file again on each call, so text taken earlier does not show rows written since.
juce::String logText() { return Zorv::GetLogFile().loadFileAsString(); }

juce::String text(const std::optional<Vantide::WebViewOptions::Resource>& resource)
{
    // The length is passed along because the resource is a sized run of bytes, and nothing here
    // promises a terminating zero.
    return resource.has_value()
        ? juce::String::fromUTF8(reinterpret_cast<const char*>(resource->data.data()), static_cast<int>(resource->data.size()))
        : juce::String("<none>");
}

// Gives each test its own processor and a fresh recording transport. The editor is not made in
// SetUp: a test sets up the processor first if it needs to, then calls open(), and only after that
// may it use `editor` and `page`.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so the log checks do not run
        // against a file that is not there.
        ASSERT_TRUE(Zorv::thisUnitLogRecord.exists) << "the log file must exist when the tests start";
        // Some tests check that a row is absent or count rows, so rows left by an earlier test
        // must not be in the file.
        Zorv::RestartLogFile();
        // Has to come before createEditor(), because open() asks for the latest transport straight
        // after making an editor.
        RecordingTransport::install();
    }

    // The editor goes while the processor and `openedPages` still exist; its opener holds `this`
    // and writes to that list.
    void TearDown() override { editor.reset(); }

    // May be called more than once in a test. The new editor is made before reset() deletes the
    // previous one, so the two live side by side for a moment; a test that counts open editors
    // resets `editor` itself first.
    CustomAudioEditor& open()
    {
        editor.reset(static_cast<CustomAudioEditor*>(processor.createEditor()));
        // Notes the address instead of opening a browser. toString(false) leaves out query
        // parameters, so the tests compare the bare address.
        editor->getPage().setProductPageOpener([this](const juce::URL& url) { openedPages.add(url.toString(false)); });
        // Taken again after each open(), since every editor made gets a transport of its own.
        page = RecordingTransport::latest();
        return *editor;
    }

    /** Runs one block and lets the editor drain what it was told. */
    void block()
    {
        // The block comes first: what it tells the editor is waiting when drain() runs. The other
        // way round, the change would stay queued until the next drain.
        processor.runBlock();
        editor->getParameterEvents().drain();
    }

    // Declared before the editor, so it is destroyed after it: members go in reverse order.
    TestProcessor processor;
    std::unique_ptr<CustomAudioEditor> editor;
    // Not owned here, and null until open() has run.
    RecordingTransport* page = nullptr;
    juce::StringArray openedPages;
};

// ---------------------------------------------------------------------------
// Window

TEST_F(EditorTest, WindowSizeFollowsTheSavedHeightInsideTheLimitsAndOnTheRatio)
{
    struct Case {
        int savedHeight, width, height;
    };
    // The ratio is about 3.895. 205 * 3.895 = 798.5 is cut to 798, and 300 * 3.895 = 1168.5 to
    // 1168. Zero or a negative height counts as nothing saved and gives the default 800 x 205,
    // which is why the default's width differs from the one a saved 205 gives.
    const Case cases[] = {
        {0, 800, 205},
        {-7, 800, 205},
        {205, 798, 205},
        {300, 1168, 300},
        {154, 600, 154},
    };
    for (const auto& c : cases) {
        // Only the height counts as saved; the width stays 0 here and is worked out from the
        // height. It must be set before open(), as the size is settled while the editor is made.
        processor.editorBounds = {0, 0, 0, c.savedHeight};
        open();
        EXPECT_EQ(editor->getWidth(), c.width) << "saved height " << c.savedHeight;
        EXPECT_EQ(editor->getHeight(), c.height) << "saved height " << c.savedHeight;
        // The editor writes the size it took back to the processor, so a saved -7 has become 205
        // by now.
        EXPECT_EQ(processor.editorBounds, juce::Rectangle<int>(0, 0, c.width, c.height)) << "saved height " << c.savedHeight;
    }
}

TEST_F(EditorTest, EverySavedHeightGivesItsSizeInsideTheLimits)
{
    // In range: the width is the height times the ratio, truncated (the
    // minimum width lifts the smallest height's 599 to 600). Below the
    // minimum: the smallest size; above the maximum: the largest.
    const auto expected = [](int saved) {
        // The limits are tested before the multiplication: INT_MAX times the ratio would not fit
        // the int that the product is cast to.
        if (saved < 154)
            return std::pair{600, 154};
        if (saved > 493)
            return std::pair{1920, 493};
        // For example 155 * 3.895 = 603.7 gives 603, which is above the minimum width and stays.
        return std::pair{std::max(600, static_cast<int>(saved * CustomAudioEditor::aspectRatio)), saved};
    };
    // 153 and 494 lie one step outside the limits; the loop below adds every height from 154 to
    // 493, both ends included.
    std::vector<int> heights{1, 100, 153, 494, 600, 986, 987, 1000, 100000, 551436000, INT_MAX};
    for (int h = 154; h <= 493; ++h)
        heights.push_back(h);
    for (const int saved : heights) {
        processor.editorBounds = {0, 0, 0, saved};
        open();
        const auto [width, height] = expected(saved);
        EXPECT_EQ(editor->getWidth(), width) << saved;
        EXPECT_EQ(editor->getHeight(), height) << saved;
    }
}

// A size a host gives or checks (VST3's checkSizeConstraint reads the
// constrainer's ratio) is taken as it is within the limits; only the
// handle's sizes are held on the page's ratio.
TEST_F(EditorTest, ASizeTheHostGivesIsTakenAsItIsWithinTheLimits)
{
    open();
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    // Zero means no fixed ratio to JUCE. With any other value a host that reads it would force its
    // own sizes onto the ratio.
    EXPECT_EQ(constrainer->getFixedAspectRatio(), 0.0);
    struct Case {
        juce::Rectangle<int> given, taken;
    };
    // Width and height are limited separately: 1000 x 550 only loses height and becomes 1000 x
    // 493, although 1000 is not the width the ratio gives for 493.
    for (const auto c : {Case{{800, 205}, {800, 205}}, Case{{1300, 300}, {1300, 300}}, Case{{1000, 550}, {1000, 493}},
             Case{{500, 100}, {600, 154}}, Case{{2400, 900}, {1920, 493}}}) {
        // checkBounds() changes the rectangle it is given, so it works on a copy and the message
        // below can still show the original.
        auto bounds = c.given;
        // The four flags are top, left, bottom and right: this is a drag of the bottom right
        // corner, with the top left one staying put.
        constrainer->checkBounds(bounds, editor->getBounds(), {}, false, false, true, true);
        EXPECT_EQ(bounds, c.taken) << c.given.toString();
    }
    // The web view has no size until the page has asked for the state, so without this call the
    // last check would see empty bounds.
    page->call("getPluginState", A());
    editor->setSize(1300, 300);
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 1300, 300));
    // The page fits inside, on its ratio, centred.
    EXPECT_EQ(editor->getWebView().getBounds(), juce::Rectangle<int>(1300 / 2 - 584, 0, 1168, 300));
}

// Where the page goes in the part of the editor that shows.
TEST(EditorLayoutTest, ThePageFitsOnItsRatioCentredInThePartThatShows)
{
    using Vantide::EditorLayout::pageArea;
    using Vantide::EditorLayout::shownArea;
    const auto ratio = CustomAudioEditor::aspectRatio;
    struct Case {
        juce::Rectangle<int> shown, page;
    };
    // The page takes the full width if its height then fits, otherwise the full height. 1200 /
    // 3.895 = 308.1 gives 308, and (400 - 308) / 2 = 46 is left above. 1300 wide would need 333 of
    // height, so 300 sets the width to 1168 with 66 at each side. 801 / 3.895 = 205.6 is cut to
    // 205 and fits, so the width stays whole. The corner of the shown part is added: x stays 100
    // in the last case.
    for (const auto c :
        {Case{{0, 0, 800, 205}, {0, 0, 800, 205}}, Case{{0, 0, 1200, 400}, {0, 46, 1200, 308}}, Case{{0, 0, 1300, 300}, {66, 0, 1168, 300}},
            Case{{0, 0, 801, 205}, {0, 0, 801, 205}}, Case{{100, 0, 800, 239}, {100, 17, 800, 205}}}) {
        EXPECT_EQ(pageArea(c.shown, ratio), c.page) << c.shown.toString();
    }
    // The editor's largest size: a host that gives more shows it centred.
    const juce::Point<int> largest{1920, 493};
    struct Shown {
        juce::Rectangle<int> editor;
        // No value means that what shows is not known, an empty rectangle that nothing shows. Both
        // lead to the whole editor, so the page is not squeezed to nothing.
        std::optional<juce::Rectangle<int>> visible;
        juce::Rectangle<int> shown;
        const char* what;
    };
    // A visible part is first cut to the editor: x from 100 to 1300 ends at 1000, which leaves
    // 900. What is still larger than 1920 x 493 is centred, with halves cut: (666 - 493) / 2 =
    // 86.5 gives 86, and (600 - 493) / 2 = 53.5 gives 53.
    for (const auto& c : {Shown{{0, 0, 1000, 257}, std::nullopt, {0, 0, 1000, 257}, "all of it shows"},
             Shown{{0, 0, 1000, 257}, juce::Rectangle<int>(0, 0, 800, 205), {0, 0, 800, 205}, "a part shows"},
             Shown{{0, 0, 1000, 257}, juce::Rectangle<int>(100, 0, 1200, 239), {100, 0, 900, 239}, "a part reaching past it"},
             Shown{{0, 0, 1000, 257}, juce::Rectangle<int>(), {0, 0, 1000, 257}, "nothing shows: laid out as a whole"},
             Shown{{0, 0, 900, 666}, std::nullopt, {0, 86, 900, 493}, "higher than its largest"},
             Shown{{0, 0, 2000, 700}, std::nullopt, {40, 103, 1920, 493}, "wider and higher"},
             Shown{{0, 0, 900, 700}, juce::Rectangle<int>(0, 0, 900, 600), {0, 53, 900, 493}, "a part higher than its largest"}}) {
        EXPECT_EQ(shownArea(c.editor, c.visible, largest), c.shown) << c.what;
    }
}

// Where the page goes while the host's windows show a part of the editor:
// in the whole editor until they have shown all of it in its window, then
// in the part that shows; in another window, the whole editor again until
// that one has shown all of it.
TEST(EditorLayoutTest, ThePageTakesThePartThatShowsOnlyOnceTheWholeEditorHasShownInItsWindow)
{
    const juce::Rectangle<int> whole{0, 0, 800, 205}, corner{0, 0, 199, 199};
    // Only the addresses of these two are used, as two distinct window identities; their values
    // are not read.
    int first = 0, second = 0;
    struct Step {
        const char* what;
        std::optional<juce::Rectangle<int>> visible;
        const void* window;
        juce::Rectangle<int> shown, page;
    };
    // The steps build on each other, so their order matters. The third shows that an unknown
    // visible part does not count as having shown the whole editor: the corner after it still gets
    // the whole area. The step with (-10, -10, 900, 300) shows that a visible part larger than the
    // editor does count.
    const Step steps[] = {
        {"in no window yet", std::nullopt, nullptr, whole, whole},
        {"a corner shows: the host has not made the room", corner, &first, corner, whole},
        {"what shows not known", std::nullopt, &first, whole, whole},
        {"the corner again", corner, &first, corner, whole},
        {"the host made the room", whole, &first, whole, whole},
        {"a part shows after that", juce::Rectangle<int>(0, 0, 600, 154), &first, {0, 0, 600, 154}, {0, 0, 600, 154}},
        {"in another window, a corner shows", corner, &second, corner, whole},
        {"that host made the room too", juce::Rectangle<int>(-10, -10, 900, 300), &second, whole, whole},
        {"then a part shows there", corner, &second, corner, corner},
    };
    // One object for all steps, because the answer depends on what it remembers of the earlier
    // calls.
    Vantide::PageRoom room;
    // Compared as text so that a failure prints readable rectangles.
    for (const auto& step : steps)
        EXPECT_EQ(room.areaFor(whole, step.shown, step.visible, step.window).toString(), step.page.toString()) << step.what;
}

// The editor's colour as a pixel of each kind of true-colour visual the
// display may give a window, worked out by hand: each channel scaled to its
// mask's bits, and on a 32-bit visual (one with an alpha channel, as
// compositing desktops give) the bits the channels leave opaque, so that the
// window is not drawn see-through.
TEST(EditorColoursTest, TheBackgroundAsAPixelOfEachVisual)
{
    struct Visual {
        const char* what;
        unsigned long red, green, blue;
        int depth;
        unsigned long pixel;
    };
    // The colour is red 16, green 18, blue 20, or 0x10, 0x12, 0x14. ABGR swaps the red and blue
    // masks, so 0x14 moves to the top of the three. Alpha depends on the depth as well as on the
    // masks: the same 10-bit masks leave the top two bits clear at depth 30 and set them,
    // 0xc0000000, at depth 32. Scaling rounds to the nearest step, so 1.9 becomes 2 on the 16-bit
    // visual.
    const Visual visuals[] = {
        {"24-bit RGB", 0xff0000, 0x00ff00, 0x0000ff, 24, 0x101214},
        {"32-bit ARGB", 0xff0000, 0x00ff00, 0x0000ff, 32, 0xff101214},
        {"32-bit ABGR", 0x0000ff, 0x00ff00, 0xff0000, 32, 0xff141210},
        // 16 * 1023 / 255 = 64.2, 18 * 1023 / 255 = 72.2, 20 * 1023 / 255 = 80.2; two bits of alpha on top.
        {"30-bit RGB", 0x3ff00000, 0x000ffc00, 0x000003ff, 30, (64ul << 20) | (72ul << 10) | 80ul},
        {"32-bit ARGB2101010", 0x3ff00000, 0x000ffc00, 0x000003ff, 32, 0xc0000000ul | (64ul << 20) | (72ul << 10) | 80ul},
        // 16 * 31 / 255 = 1.9, 18 * 63 / 255 = 4.4, 20 * 31 / 255 = 2.4.
        {"16-bit RGB565", 0xf800, 0x07e0, 0x001f, 16, (2ul << 11) | (4ul << 5) | 2ul},
    };
    for (const auto& v : visuals)
        EXPECT_EQ(Vantide::EditorColours::pixelOf(Vantide::EditorColours::background, v.red, v.green, v.blue, v.depth), v.pixel) << v.what;
}

TEST_F(EditorTest, WebViewIsEmptyUntilThePageAsksForTheState)
{
    open();
    EXPECT_TRUE(editor->getWebView().getBounds().isEmpty());
    // Visible although it has no size: events to a hidden view are dropped, so hiding it would not
    // do as a way to keep it off the screen.
    EXPECT_TRUE(editor->getWebView().isVisible());
    // Stops the test here if nothing was loaded, as the next line reads the first entry.
    ASSERT_EQ(page->loads.size(), 1u);
    EXPECT_EQ(page->loads[0], "juce://juce.backend/");

    page->call("getPluginState", A());
    EXPECT_EQ(editor->getWebView().getBounds(), juce::Rectangle<int>(0, 0, 800, 205));
}

TEST_F(EditorTest, PageFinishingLoadingShowsTheWebViewAgain)
{
    open();
    // Hidden by hand, so that only the end of loading can be what shows it again.
    editor->getWebView().setVisible(false);
    page->finishLoading("juce://juce.backend/");
    EXPECT_TRUE(editor->getWebView().isVisible());
}

// ---------------------------------------------------------------------------
// Timer

TEST_F(EditorTest, HostBypassIsDetectedAfterFiveBlocksOfSilenceOncePerChange)
{
    open();
    // Switched on explicitly, so the outcome does not depend on which host the test program is
    // taken for.
    editor->getHostBypass().setEnabled(true);
    std::int64_t now = 0;
    // The clock reads `now` by reference; each step moves time on by assigning to it, without
    // waiting.
    editor->getHostBypass().setClock([&] { return now; });

    // Milliseconds in the size of a present-day clock, far beyond 32 bits, so a time narrowed on
    // the way would upset the expected steps.
    const std::int64_t T = 1'700'000'000'000;
    processor.lastProcessTimeMs = T;
    // 512 samples at 48 kHz last 10.67 ms, so five blocks last 53.3 ms: 53 ms of silence is not
    // yet bypass, 54 ms is.
    processor.blockDurationMs = 512 * 1000.0f / 48000.0f;

    // `sentSoFar` is everything sent since the editor opened, not just by this tick, so a repeated
    // event would show as an extra entry.
    struct Step {
        std::int64_t at;
        std::int64_t lastBlock;
        std::vector<bool> sentSoFar;
    };
    // At T + 80 the silence goes on and nothing new is sent. At T + 81 the last block is 1 ms old,
    // which sends false, once; the tick at T + 82 finds no change.
    const Step steps[] = {
        {T + 53, T, {}},
        {T + 54, T, {true}},
        {T + 80, T, {true}},
        {T + 81, T + 80, {true, false}},
        {T + 82, T + 80, {true, false}},
    };
    for (const auto& step : steps) {
        now = step.at;
        processor.lastProcessTimeMs = step.lastBlock;
        editor->getTicker().tick();
        std::vector<bool> sent;
        for (const auto& v : page->events("juce::bypass"))
            sent.push_back(static_cast<bool>(v));
        EXPECT_EQ(sent, step.sentSoFar) << "tick at T + " << (step.at - T);
    }
}

TEST_F(EditorTest, ShortBlocksWaitTenMillisecondsBeforeBypass)
{
    const std::int64_t T = 5000;
    // Five blocks of 1.5 ms are only 7.5 ms, so the 10 ms minimum decides. The silence must be
    // longer than the limit: exactly 10 ms does not count, 11 ms does.
    EXPECT_FALSE(Vantide::HostBypassDetector::isHostBypassed(T + 10, {T, 1.5f, 1}));
    EXPECT_TRUE(Vantide::HostBypassDetector::isHostBypassed(T + 11, {T, 1.5f, 1}));
    // Here five blocks, 53.3 ms, exceed the minimum and set the limit.
    EXPECT_FALSE(Vantide::HostBypassDetector::isHostBypassed(T + 53, {T, 10.666667f, 1}));
    EXPECT_TRUE(Vantide::HostBypassDetector::isHostBypassed(T + 54, {T, 10.666667f, 1}));
}

TEST_F(EditorTest, OnlyLiveAndBitwigBypassByPausing)
{
    using H = juce::PluginHostType;
    // Walks the enum's whole range by number, relying on these two being its first and last
    // values. A host type that JUCE adds in between is expected to answer false until it is listed
    // below.
    for (int h = H::UnknownHost; h <= H::WaveBurner; ++h) {
        const auto type = static_cast<H::HostType>(h);
        const bool expected = type == H::AbletonLive6 || type == H::AbletonLive7 || type == H::AbletonLive8 || type == H::AbletonLive9
            || type == H::AbletonLive10 || type == H::AbletonLive11 || type == H::AbletonLiveGeneric || type == H::BitwigStudio;
        EXPECT_EQ(Vantide::HostBypassDetector::hostBypassesByPausing(type), expected) << h;
    }
}

TEST_F(EditorTest, OtherHostsNeverHearOfHostBypass)
{
    open();
    editor->getHostBypass().setEnabled(false);
    // With the last block at 0, a pause of 1,000 seconds is there to be noticed, and the
    // switched-off detection is what keeps it from the page.
    editor->getHostBypass().setClock([] { return std::int64_t{1'000'000}; });
    processor.lastProcessTimeMs = 0;
    editor->getTicker().tick();
    editor->getTicker().tick();
    EXPECT_TRUE(page->events("juce::bypass").empty());
    EXPECT_TRUE(page->call("getPluginState", A()).toString().startsWith("{\"isBypassed\":0,"));
}

// A page that asks for the state (opened or reloaded while the host has
// the plug-in bypassed) reads the bypass last told, and none while
// detection is off.
TEST_F(EditorTest, ThePageReadsTheHostsBypassWithTheState)
{
    open();
    auto& bypass = editor->getHostBypass();
    bypass.setEnabled(true);
    const std::int64_t T = 1'700'000'000'000;
    // The clock stands still in this test; the time of the last block moves instead.
    bypass.setClock([&] { return T; });
    // Five blocks make 50 ms, so a last block 10 ms ago means playing and one 100 ms ago means
    // bypassed.
    processor.blockDurationMs = 10.0f;
    struct Step {
        const char* what;
        std::int64_t lastBlock;
        bool detection;
        int isBypassed;
    };
    // The last step follows one that left the bypass on, with the same silence, so its 0 can only
    // come from turning detection off.
    const Step steps[] = {
        {"the host processes", T - 10, true, 0},
        {"the host pauses", T - 100, true, 1},
        {"it processes again", T - 10, true, 0},
        {"it pauses again", T - 100, true, 1},
        {"detection turned off meanwhile", T - 100, false, 0},
    };
    for (const auto& step : steps) {
        processor.lastProcessTimeMs = step.lastBlock;
        bypass.setEnabled(step.detection);
        // The check happens in the tick, so it has to come before the page's call for the state to
        // be up to date.
        editor->getTicker().tick();
        EXPECT_TRUE(page->call("getPluginState", A()).toString().startsWith("{\"isBypassed\":" + juce::String(step.isBypassed) + ","))
            << step.what;
    }
}

TEST_F(EditorTest, VersionReplyIsSentOnceAndEmptiedEvenWhenHidden)
{
    open();
    processor.setLatestVersionReply("{\"status\":\"success\"}");
    editor->getTicker().tick();
    editor->getTicker().tick();
    // The reply goes out as a string holding JSON, not as an object, hence the escaped quotes. Two
    // ticks ran, but the first emptied the reply.
    EXPECT_EQ(page->eventTexts("juce::versioncheck"), std::vector<juce::String>{"\"{\\\"status\\\":\\\"success\\\"}\""});

    editor->getWebView().setVisible(false);
    processor.setLatestVersionReply("second");
    editor->getTicker().tick();
    EXPECT_EQ(page->events("juce::versioncheck").size(), 1u);
    // The hidden view did not get "second", yet the tick took it from the processor, so it is lost
    // and not kept for when the view shows again.
    EXPECT_TRUE(processor.takeLatestVersionReply().isEmpty());
}

TEST_F(EditorTest, EventsAreDroppedWhileTheViewIsHidden)
{
    open();
    editor->getTicker().tick();
    EXPECT_EQ(page->events("juce::draw").size(), 1u);

    editor->getWebView().setVisible(false);
    editor->getTicker().tick();
    // Changed only after hiding, so the record that block() drains meets a hidden view.
    processor.getParameters()[1]->setValue(1.0f);
    block();
    EXPECT_EQ(page->events("juce::draw").size(), 1u);
    EXPECT_TRUE(page->events("juce::param").empty());

    editor->getWebView().setVisible(true);
    editor->getTicker().tick();
    EXPECT_EQ(page->events("juce::draw").size(), 2u);
    EXPECT_TRUE(page->events("juce::param").empty()) << "a dropped event is never sent later";
    // The page can still catch up by asking: the change itself was made, and Sphere's normalised
    // 1.0 reads as 2.0 in its own range.
    EXPECT_TRUE(page->call("getPluginState", A("Sphere")).toString().contains("\"value\": 2.000000"));
}

TEST_F(EditorTest, StatisticsRowIsWrittenOnEveryTickOnceABlockWasProcessed)
{
    open();
    editor->getTicker().tick();
    EXPECT_FALSE(logText().contains("Processed ")) << "no block yet";

    // These fields are written by hand in place of running 1200 blocks. The peaks are floats equal
    // to or slightly above their decimals, so cutting them to two places keeps the digits; 0.29f
    // would be logged as 0.28.
    processor.processedBlockCount = 1200;
    processor.blockSizeMin = 512;
    processor.blockSizeMax = 512;
    processor.channelCountMin = 2;
    processor.channelCountMax = 2;
    processor.inputPeak[0] = 0.25f;
    processor.inputPeak[1] = 0.05f;
    processor.outputPeak[0] = 0.31f;
    processor.outputPeak[1] = 0.07f;
    // The first tick logs the values and resets the ranges and output peaks, so the second logs
    // the reset state: minimum at INT_MAX and maximum at 0, ready for the next block to replace
    // both, and output peaks at -100. The block count is kept.
    editor->getTicker().tick();
    editor->getTicker().tick();

    const auto log = logText();
    EXPECT_TRUE(log.contains("Processed 1200 buffers:\t {512, 512} samples in {2, 2} channels, peaks from [0.25, 0.05] to [0.31, 0.07]"))
        << log;
    EXPECT_TRUE(log.contains(
        "Processed 1200 buffers:\t {2147483647, 0} samples in {2147483647, 0} channels, peaks from [0.25, 0.05] to [-100.00, -100.00]"))
        << log;
    EXPECT_EQ(processor.inputPeak[0].load(), 0.25f) << "the statistics row leaves the input peaks to level.json";
}

TEST(TwoDecimals, CutsInSinglePrecision)
{
    // The pairs hold doubles, so a float case keeps the float's exact value: 0.29f is
    // 0.28999999..., and cutting instead of rounding gives 0.28. The double 1.05 gives 1.05 where
    // the float gives 1.04.
    const std::pair<double, const char*> cases[] = {
        {0.25f, "0.25"}, {1.05, "1.05"}, {0.5f, "0.50"}, {-100.0f, "-100.00"}, {0.29f, "0.28"}, {0.0f, "0.00"}, {12.0f, "12.00"},
        {1.05f, "1.04"}, // the float 1.05 is 1.0499999523...
    };
    for (const auto& [x, expected] : cases)
        EXPECT_EQ(Vantide::PageProtocol::formatTwoDecimals(x), expected) << x;
}

// ---------------------------------------------------------------------------
// Life cycle

TEST_F(EditorTest, EditorsRegisterAndDeregisterInTurn)
{
    processor.trackName = "Vox";
    open();
    EXPECT_EQ(processor.openEditorCount.load(), 1);
    editor.reset();
    EXPECT_EQ(processor.openEditorCount.load(), 0);
    open();
    editor.reset();

    // A count already at 0 is left alone.
    open();
    // As if the count had been cleared while this editor was open. Closing it must neither take
    // the count to -1 nor write a deregistration row.
    processor.openEditorCount = 0;
    editor.reset();
    EXPECT_EQ(processor.openEditorCount.load(), 0);

    const auto log = logText();
    juce::StringArray order;
    for (const char* row : {"Registered editor", "Initialised interface", "Deregistered editor", "Released interface"})
        EXPECT_TRUE(log.contains(row)) << row;
    // indexOf() finds the first occurrence, so these lines compare the rows of the first editor
    // opened and closed.
    EXPECT_LT(log.indexOf("Registered editor"), log.indexOf("Initialised interface"));
    EXPECT_LT(log.indexOf("Initialised interface"), log.indexOf("Deregistered editor"));
    EXPECT_LT(log.indexOf("Deregistered editor"), log.indexOf("Released interface"));
    EXPECT_TRUE(log.contains("Vox"));
    // Three registrations, two deregistrations.
    EXPECT_EQ(log.length() - log.replace("Deregistered editor", "").length(), 2 * juce::String("Deregistered editor").length());
    EXPECT_TRUE(log.contains("Resized interface: 0 0 800 205"));
}

// ---------------------------------------------------------------------------
// Protocol

TEST_F(EditorTest, PluginStateTextIsExact)
{
    open();
    EXPECT_EQ(page->call("getPluginState", A("Bypass", "Sphere", "Contour")).toString(), editortest::stateAtStart);

    struct Case {
        juce::Array<juce::var> names;
        const char* params;
    };
    // A name is matched in any letter case and comes back as the page wrote it; an unknown one
    // gives only a null id. The last name holds quotes and brackets that would add keys to the
    // reply if it were echoed, but it matches no parameter, so none of its text appears.
    const Case cases[] = {
        {A(), ""},
        {A("sphere", "volume"), "{    \"name\":\"sphere\",    \"id\": 1,    \"value\": 1.000000},{\"id\":null}"},
        {A(""), "{\"id\":null}"},
        {A("Sphere\"],\"isBypassed\":1,\"x\":[\""), "{\"id\":null}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page->call("getPluginState", c.names).toString(),
            juce::String("{\"isBypassed\":0,\"settings\":{    \"ui_skin\":0},\"params\":[") + c.params + "]}");
}

TEST(PluginStateText, NamesAreEscaped)
{
    // Called directly because page calls only return names that match a parameter, and such a name
    // with a quote, a backslash and a line break is not at hand there.
    const auto state = Vantide::PageProtocol::pluginStateText(true, 3, {{"a\"b\\c\n", 0u, 1.0}});
    EXPECT_EQ(state,
        "{\"isBypassed\":1,\"settings\":{    \"ui_skin\":3},\"params\":[{    \"name\":\"a\\\"b\\\\c\\n\",    \"id\": 0,    \"value\": "
        "1.000000}]}");
    // Parsing it back shows that the escaped name leaves the whole text valid JSON.
    EXPECT_TRUE(juce::JSON::parse(state).isObject());
}

TEST_F(EditorTest, ParameterChangesReachThePageAsRecords)
{
    open();
    // The page sends normalised values, 0 to 1, and is sent real ones: 1 here comes back as
    // 2.000000.
    EXPECT_EQ(page->call("setParamValue", A(1, 1)).toString(), "true");
    block();
    EXPECT_EQ(page->eventTexts("juce::param"), std::vector<juce::String>{"\"{\\\"id\\\":1, \\\"value\\\":2.000000}\""});

    // A change the host makes reaches the page the same way.
    processor.getParameters()[2]->setValue(0.0f);
    block();
    const auto records = page->events("juce::param");
    // Guards the access to the second entry; the first is the record from the page's own change.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].toString(), "{\"id\":2, \"value\":0.000000}");

    // An event for no parameter sends nothing.
    DSPR::ParameterEvent none;
    // A default-made event names no parameter.
    editor->getParameterEvents().handleParameterEvent(none);
    EXPECT_EQ(page->events("juce::param").size(), 2u);
}

TEST_F(EditorTest, SetParamValueSetsTheHostParameterAndTellsTheHost)
{
    editortest::HostListener listener;
    // Added to the processor itself, so it hears what a host would hear of changes the page makes.
    processor.addListener(&listener);
    open();

    // `bypass` and `sphere` are the values after the case, carried over from the cases before it;
    // `told` is only what this case reported.
    struct Case {
        juce::Array<juce::var> args;
        const char* result;
        std::vector<std::pair<int, float>> told;
        double bypass, sphere;
    };
    // Values are limited to 0..1, so 7.5 becomes 1 and Sphere reads 2, while -3 becomes 0. Bypass
    // is a switch: the host is told 0.5, but the value reads 1. Text is turned into a number, "1"
    // into index 1 and "abc" into 0, and missing arguments count as 0, so the empty call sets
    // parameter 0 to 0. An index outside the parameters, 1e300 included, answers false and tells
    // the host nothing. A value equal to the current one is still told.
    const Case cases[] = {
        {A(0, 0.5), "true", {{0, 0.5f}}, 1, 1},
        {A(1, 7.5), "true", {{1, 1.0f}}, 1, 2},
        {A("1", -3), "true", {{1, 0.0f}}, 1, 0},
        {A(0, 0), "true", {{0, 0.0f}}, 0, 0},
        {A(5, 0.5), "false", {}, 0, 0},
        {A(-1, 0.5), "false", {}, 0, 0},
        {A(1e300, 0.5), "false", {}, 0, 0},
        {A(1, "abc"), "true", {{1, 0.0f}}, 0, 0},
        {A(), "true", {{0, 0.0f}}, 0, 0},
    };
    for (const auto& c : cases) {
        // Cleared so that the list compared below holds this case alone.
        listener.changes.clear();
        EXPECT_EQ(page->call("setParamValue", c.args).toString(), c.result) << juce::JSON::toString(c.args, true);
        // The core takes the new value while processing a block, so it is read after one.
        processor.runBlock();
        EXPECT_EQ(listener.changes, c.told) << juce::JSON::toString(c.args, true);
        EXPECT_EQ(processor.getCore().getParameterValue(0), c.bypass) << juce::JSON::toString(c.args, true);
        EXPECT_EQ(processor.getCore().getParameterValue(1), c.sphere) << juce::JSON::toString(c.args, true);
    }
    // The listener is local to this test and the processor outlives it, so it has to be removed
    // before the body ends.
    processor.removeListener(&listener);
    // Index 5 was refused, and yet the attempt leaves a row in the log.
    EXPECT_TRUE(logText().contains("Changed param #5"));
}

TEST_F(EditorTest, NonFiniteValuesSetNothing)
{
    open();
    // The page's JSON cannot carry these; the function is reached in-process.
    page->client->pageMessageReceived(
        "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"setParamValue\",\"params\":[1,1e999],\"resultId\":77}}");
    // Gives a value that had got through the chance to reach the core before the check.
    processor.runBlock();
    // 1.0 is where Sphere starts. An infinity limited to the range would have given 2.0 instead.
    EXPECT_EQ(processor.getCore().getParameterValue(1), 1.0);
    const auto completions = page->events("__juce__complete");
    // Without this, a message that was not understood would also leave the value unchanged and
    // look like a pass.
    ASSERT_EQ(completions.size(), 1u) << "the call arrived";
    EXPECT_EQ(completions[0]["result"].toString(), "false");
}

TEST_F(EditorTest, SettingsStoreHeightAndSkin)
{
    open();
    struct Case {
        juce::Array<juce::var> args;
        int width, height, skin;
    };
    // The cases run on one editor and add up. Keys match in any case, and an unknown one such as
    // ui_width is answered true but changes nothing. A missing value counts as 0, which is skin 0.
    // Height 0 brings back the default 800 x 205, and heights above 493 end at 1920 x 493.
    const Case cases[] = {
        {A("UI_H", 300), 1168, 300, 0},
        {A("ui_skin", 1), 1168, 300, 1},
        {A("ui_width", 50), 1168, 300, 1},
        {A("ui_h", 0), 800, 205, 1},
        {A("ui_skin"), 800, 205, 0},
        {A("ui_h", 494), 1920, 493, 0},
        {A("ui_h", 2147483647), 1920, 493, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page->call("setSettingValue", c.args).toString(), "true");
        EXPECT_EQ(editor->getWidth(), c.width) << juce::JSON::toString(c.args, true);
        EXPECT_EQ(editor->getHeight(), c.height) << juce::JSON::toString(c.args, true);
        EXPECT_EQ(processor.editorBounds.getHeight(), c.height);
        EXPECT_EQ(processor.uiSkin, c.skin);
    }
    EXPECT_TRUE(page->call("getPluginState", A()).toString().contains("\"ui_skin\":0}"));
}

TEST_F(EditorTest, UpdateCheckAndProductPageAnswerEmpty)
{
    open();
    EXPECT_EQ(page->call("checkForUpdate", A(1, 2)).toString(), "");
    EXPECT_EQ(processor.updateChecks, 1);
    EXPECT_TRUE(page->call("openProductURL", A()).isString());
    EXPECT_EQ(openedPages, juce::StringArray{"https://127.0.0.1/get/vtd"});
}

// Two editors in one process (two instances of the plug-in, or a host's
// second window): each opens the product page through the opener it was
// given, whichever was given last and whichever editor has gone.
TEST_F(EditorTest, EachEditorOpensTheProductPageThroughItsOwnOpener)
{
    open();
    // Kept because the second editor's transport becomes the latest one.
    auto* firstPage = page;
    TestProcessor secondProcessor;
    std::unique_ptr<CustomAudioEditor> second(static_cast<CustomAudioEditor*>(secondProcessor.createEditor()));
    auto* secondPage = RecordingTransport::latest();
    ASSERT_NE(secondPage, firstPage);
    juce::StringArray openedBySecond;
    // Set after the first editor's opener, so an opener shared by the process would send the first
    // page's address to this list.
    second->getPage().setProductPageOpener([&](const juce::URL& url) { openedBySecond.add(url.toString(false)); });

    // The first editor's list stands left of the bar and the second's right, so one comparison
    // shows both what was opened and by whom.
    const auto opened = [&] { return openedPages.joinIntoString(" ") + " | " + openedBySecond.joinIntoString(" "); };
    firstPage->call("openProductURL", A());
    EXPECT_EQ(opened(), "https://127.0.0.1/get/vtd | ");
    secondPage->call("openProductURL", A());
    EXPECT_EQ(opened(), "https://127.0.0.1/get/vtd | https://127.0.0.1/get/vtd");

    // An editor whose opener was taken away opens nothing; the other keeps its own.
    second->getPage().setProductPageOpener(nullptr);
    EXPECT_TRUE(secondPage->call("openProductURL", A()).isString()) << "answered all the same";
    // The second editor is gone before the first page's last call, which shows that its end does
    // not take the first one's opener along.
    second.reset();
    firstPage->call("openProductURL", A());
    EXPECT_EQ(opened(), "https://127.0.0.1/get/vtd https://127.0.0.1/get/vtd | https://127.0.0.1/get/vtd");
}

TEST_F(EditorTest, BootstrapCarriesTheInitialisationDataAndFunctions)
{
    open();
    // The argument is the script's name for the function that carries messages out; the last check
    // finds it again in postMessage.
    const auto script = page->setup.bootstrapScript("post");
    // Takes the text between the label and the end of its line, so the data has to stay on one
    // line of the script.
    const auto start = script.indexOf("initialisationData: ") + juce::String("initialisationData: ").length();
    const auto data = juce::JSON::parse(script.substring(start).upToFirstOccurrenceOf("\n", false, false));
    ASSERT_TRUE(data.isObject()) << script;

    // Each value is wrapped in an array of one, the form in which the page's side reads
    // initialisation data.
    for (const auto& value : Vantide::PageProtocol::initialisationData)
        EXPECT_EQ(juce::JSON::toString(data[value.key], true), "[\"" + juce::String(value.value) + "\"]") << value.key;
    EXPECT_EQ(juce::JSON::toString(data["__juce__functions"], true),
        "[\"setParamValue\", \"setSettingValue\", \"getPluginState\", \"checkForUpdate\", \"openProductURL\"]");
    EXPECT_EQ(juce::JSON::toString(data["__juce__platform"], true), "[\"linux\"]");
    // These must be present as arrays even though the editor itself puts nothing here that the
    // test looks for.
    for (const char* key : {"__juce__sliders", "__juce__toggles", "__juce__comboBoxes", "__juce__registeredGlobalEventIds"})
        EXPECT_TRUE(data[key].isArray()) << key;
    EXPECT_TRUE(script.contains("postMessage: function (message) { post(message); }"));
}

TEST_F(EditorTest, ACrashedBrowserLeavesTheEditorUsable)
{
    open();
    EXPECT_FALSE(editor->getFailureNotice().isVisible());
    page->crash();
    // The editor shows the transport's sentence in place of the page.
    EXPECT_TRUE(editor->getFailureNotice().isVisible());
    EXPECT_EQ(editor->getFailureNotice().getText(), "helper crashed");
    EXPECT_FALSE(editor->getWebView().isVisible());
    // A tick and a parameter change would both send events to a live page; the empty script list
    // below covers the two together.
    editor->getTicker().tick();
    processor.getParameters()[1]->setValue(0.0f);
    block();
    EXPECT_TRUE(page->scripts.empty()) << "nothing is sent to a browser that is gone";
    // Losing the browser does not hold up the sound side: the change still arrives in the core.
    EXPECT_EQ(processor.getCore().getParameterValue(1), 0.0);
    // Resizing also goes on working and saves the new size in the processor.
    editor->setSize(1168, 300);
    EXPECT_EQ(processor.editorBounds, juce::Rectangle<int>(0, 0, 1168, 300));
}

// ---------------------------------------------------------------------------
// Resources

TEST_F(EditorTest, ResourcesAreFoundByTheirLastPathComponent)
{
    open();
    struct Case {
        const char* path;
        const char* resource;
        const char* mime;
    };
    // The folders play no part, so /a/b/logo.png finds logo.png. The resource name is the file
    // name with dots turned into underscores, and an empty path or "/" stands for index.html. The
    // woff font is found but has no type, so its type stays empty.
    const Case cases[] = {
        {"/", "index_html", "text/html"},
        {"", "index_html", "text/html"},
        {"/index.html", "index_html", "text/html"},
        {"/css/style.css", "style_css", "text/css"},
        {"/js/main.js", "main_js", "text/javascript"},
        {"/js/juce/index.js", "index_js", "text/javascript"},
        {"/juce/check_native_interop.js", "check_native_interop_js", "text/javascript"},
        {"/font/coolvetica.woff", "coolvetica_woff", ""},
        {"/a/b/logo.png", "logo_png", "image/png"},
        {"/img/noise.jpg", "noise_jpg", "image/jpeg"},
    };
    for (const auto& c : cases) {
        const auto answer = page->request(c.path);
        ASSERT_TRUE(answer.has_value()) << c.path;
        int size = 0;
        // Fills in `size`, which the comparisons below need, as the data may hold zero bytes.
        const char* data = BinaryData::getNamedResource(c.resource, size);
        ASSERT_NE(data, nullptr) << c.resource;
        EXPECT_EQ(answer->data.size(), static_cast<std::size_t>(size)) << c.path;
        EXPECT_EQ(std::memcmp(answer->data.data(), data, answer->data.size()), 0) << c.path;
        EXPECT_EQ(answer->mimeType, c.mime) << c.path;
    }
}

// Each web view reaches the resource provider under its own root, the
// first one made in the process included.
TEST_F(EditorTest, EachWebViewLoadsThePageFromItsOwnRoot)
{
    open();
    ASSERT_EQ(page->loads, std::vector<juce::String>{"juce://juce.backend/"});
    CustomWebBrowserComponent second{Vantide::WebViewOptions()};
    // Given by hand here, to show that one view's root has no effect on the other's.
    second.rootPath = "/second/";
    EXPECT_EQ(second.getResourceProviderRoot(), "juce://juce.backend/second/");
    EXPECT_EQ(editor->getWebView().getResourceProviderRoot(), "juce://juce.backend/");
}

TEST_F(EditorTest, UnknownPathsAreRefusedAndLogged)
{
    open();
    // Matching is exact in letter case, and a path ending in a folder is not taken for index.html
    // the way "/" is. Dots that climb up lead nowhere, since only the last component, passwd, is
    // looked up.
    for (const char* path : {"/LEVEL.JSON", "/main.min.js", "/img/missing.png", "/img/", "/../../etc/passwd"})
        EXPECT_FALSE(page->request(path).has_value()) << path;
    const auto log = logText();
    // The row gives the requested path without its leading slash, not just the last component.
    EXPECT_TRUE(log.contains("Failed to load resource img/missing.png"));
    EXPECT_TRUE(log.contains("Failed to load resource LEVEL.JSON"));
}

TEST_F(EditorTest, LevelReadsAndResetsTheInputPeaks)
{
    open();
    processor.inputPeak[0] = 0.5f;
    const auto first = page->request("/level.json");
    ASSERT_TRUE(first.has_value());
    // The second channel has had no peak, so it shows the reset value -100.
    EXPECT_EQ(text(first), "{\"peak\":[0.500000,-100.000000]}");
    EXPECT_EQ(first->mimeType, "application/json");
    // The first request took the 0.5 and put -100 in its place, so a peak is reported once.
    EXPECT_EQ(text(page->request("/level.json")), "{\"peak\":[-100.000000,-100.000000]}");
    EXPECT_EQ(processor.inputPeak[0].load(), -100.0f);

    processor.inputPeak[1] = 1.0001f;
    // The refused request must not reset the peak either: the next line still reads the 1.0001 set
    // above.
    EXPECT_FALSE(page->request("/a/level.json").has_value()) << "only the root's level.json is the level";
    EXPECT_EQ(text(page->request("/level.json")), "{\"peak\":[-100.000000,1.000100]}");
}

TEST(MimeTable, ExtensionsInAnyCase)
{
    // Extensions are given without the dot. One that is not known, an empty one and "woff" all
    // give an empty type, while "woff2" has one.
    const std::pair<const char*, const char*> cases[] = {
        {"htm", "text/html"},
        {"HTML", "text/html"},
        {"txt", "text/plain"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"svg", "image/svg+xml"},
        {"ico", "image/vnd.microsoft.icon"},
        {"json", "application/json"},
        {"png", "image/png"},
        {"Css", "text/css"},
        {"map", "application/json"},
        {"js", "text/javascript"},
        {"woff2", "font/woff2"},
        {"woff", ""},
        {"", ""},
        {"exe", ""},
    };
    for (const auto& [extension, mime] : cases)
        EXPECT_EQ(Vantide::PageProtocol::getMimeForExtension(extension), mime) << extension;
}
} // namespace
