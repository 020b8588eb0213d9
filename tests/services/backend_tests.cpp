// The back end against a loopback server: what goes over the wire, and what
// comes back to the front end on the message thread.
#include "LoopbackServer.h"
#include "Requests.h"
#include "Statistics.h"
#include "Zorv/Backend.h"
#include "Zorv/Product.h"
#include "Zorv/SystemInfo.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <regex>

using namespace std::chrono_literals;

namespace {
// What a front end received; it outlives the front end itself.
struct Received {
    std::vector<juce::String> replies;
    bool allOnMessageThread = true;
};

class RecordingFrontend : public Zorv::Frontend {
public:
    // Keeps a reference, so the Received object must outlive this front end.
    explicit RecordingFrontend(Received& r) : received(r) {}

    void onUpdateCheck(const juce::String& reply) override
    {
        // With &= one call on another thread leaves the flag false for good, whatever later calls
        // do.
        received.allOnMessageThread &= juce::MessageManager::getInstance()->isThisTheMessageThread();
        received.replies.push_back(reply);
    }

private:
    Received& received;
};

// Runs the message loop in slices of 5 ms on the calling thread, testing done between them. A
// timeout is not reported, so callers check the outcome themselves.
void pumpMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}

// Every request has ended, and every call they posted to the message thread has run.
void settle()
{
    // The order matters: once the request threads are idle they post nothing more, and the message
    // queue runs calls in the order they were posted. When the sentinel has run, the calls posted
    // before it have run too.
    ASSERT_TRUE(Zorv::detail::RequestThreads::instance().waitUntilIdle(30s));
    bool sentinel = false;
    juce::MessageManager::callAsync([&] { sentinel = true; });
    pumpMessagesUntil([&] { return sentinel; });
    ASSERT_TRUE(sentinel);
}

// One server plays both the version check and the analytics service; tests tell the two apart by
// the recorded method and target.
Zorv::Backend::Services servicesAt(const std::string& base) { return {base, base}; }

// One update check against the service at base, run to its end.
Received checkOnce(const std::string& base)
{
    Received received;
    RecordingFrontend frontend(received);
    Zorv::Backend backend(&frontend, servicesAt(base));
    backend.checkForUpdate();
    // Must run while the front end and back end still exist, since a reply arriving after they are
    // gone is dropped.
    settle();
    return received;
}

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The back end restarts the log of the HOME it saw at load: make sure
        // that is the test's own, never the user's.
        const char* home = std::getenv("HOME");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on under
        // another HOME.
        ASSERT_TRUE(home != nullptr && std::string(home) == TEST_HOME)
            << "run these tests through ctest, which points HOME at " << TEST_HOME;
    }
};
} // namespace

// ---------------------------------------------------------------------------
// Update check

TEST_F(BackendTest, UpdateCheckSendsTheSpecifiedRequestAndDeliversTheReplyOnTheMessageThread)
{
    LoopbackServer server({200, "{\"version\": \"1.0.3\", \"url\": \"https://example.invalid/\"}"});
    const auto received = checkOnce(server.base());

    ASSERT_EQ(received.replies.size(), 1u);
    // Compares the whole text: the JSON is handed over as it came, not parsed or reformatted on
    // the way.
    EXPECT_EQ(received.replies[0], "{\"version\": \"1.0.3\", \"url\": \"https://example.invalid/\"}");
    EXPECT_TRUE(received.allOnMessageThread);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    // The p value is the product code that ProductIdentity checks below, and v is the same
    // four-part version that the statistics body carries.
    EXPECT_EQ(r.target, "/v01/versioncheck.php?p=VTD&v=1.0.2.0");
    // header() returns only the first match, so a header sent twice would pass that check alone;
    // count shows that there is exactly one.
    EXPECT_EQ(r.count("Content-Type"), 1);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.count("X-From-Service"), 1);
    EXPECT_EQ(r.header("X-From-Service"), "Zorv-VTDVersion");
    EXPECT_TRUE(r.body.empty());
}

TEST_F(BackendTest, UpdateCheckWithAnEmptyReplyDeliversAnEmptyText)
{
    LoopbackServer server({200, ""});
    const auto received = checkOnce(server.base());

    // An empty body with status 200 is still a success and gives one call. The next test shows the
    // contrast: a failure gives none.
    ASSERT_EQ(received.replies.size(), 1u);
    EXPECT_TRUE(received.replies[0].isEmpty());
}

TEST_F(BackendTest, UpdateCheckWithoutASuccessfulReplyGivesNoCall)
{
    LoopbackServer notFound({404, "no such page"});
    LoopbackServer failing({500, ""});
    // Here the connection itself is refused, so there is no HTTP status at all; the two servers
    // cover error statuses with and without a body.
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort());

    for (const auto& base : {notFound.base(), failing.base(), unreachable})
        EXPECT_TRUE(checkOnce(base).replies.empty()) << base;
    // One request each shows that the checks did reach the servers, and that a failed check is not
    // tried again.
    EXPECT_EQ(notFound.requests().size(), 1u);
    EXPECT_EQ(failing.requests().size(), 1u);
}

TEST_F(BackendTest, ReplyArrivingAfterTheFrontEndIsGoneIsDropped)
{
    // The third value is hold: the server records the request but keeps the reply until release().
    LoopbackServer server({200, "late", true});
    Received received;
    {
        auto frontend = std::make_unique<RecordingFrontend>(received);
        auto backend = std::make_unique<Zorv::Backend>(frontend.get(), servicesAt(server.base()));
        backend->checkForUpdate();
        // Without this wait the back end could go before the request was sent, and the test would
        // pass with no reply on its way.
        ASSERT_TRUE(server.waitForRequests(1, 10s));
        // The back end holds the front end's raw pointer, so it goes first.
        backend.reset(); // the processor goes, with its back end
        frontend.reset();
    }
    // Released only after both are gone. settle then runs whatever was posted, and a call that was
    // delivered after all would show in received, which outlives them.
    server.release();
    settle();
    EXPECT_TRUE(received.replies.empty());
}

TEST_F(BackendTest, RequestsDoNotHoldUpTheCaller)
{
    // The server answers only when released: both calls must have returned
    // while their requests are still waiting.
    LoopbackServer server({200, "reply", true});
    Received received;
    RecordingFrontend frontend(received);
    Zorv::Backend backend(&frontend, servicesAt(server.base()));

    backend.checkForUpdate();
    juce::DynamicObject::Ptr parameters = new juce::DynamicObject();
    parameters->setProperty("zorv_type", "load");
    backend.sendStat("G-TEST", "secret", parameters);

    // The server has both requests while it holds both replies, so the second call did not wait
    // for the first one's answer.
    ASSERT_TRUE(server.waitForRequests(2, 10s));
    EXPECT_TRUE(received.replies.empty());

    server.release();
    // Only the update check leads to a call. The statistics request gets the same reply text but
    // adds nothing, so the count is still 1 after settle.
    pumpMessagesUntil([&] { return !received.replies.empty(); });
    settle();
    EXPECT_EQ(received.replies.size(), 1u);
}

TEST_F(BackendTest, SeveralChecksInFlightEachDeliverTheirReply)
{
    LoopbackServer server({200, "same"});
    Received received;
    RecordingFrontend frontend(received);
    Zorv::Backend backend(&frontend, servicesAt(server.base()));

    // The checks overlap on one back end and must not be merged: four calls make four requests and
    // four replies.
    for (int i = 0; i < 4; ++i)
        backend.checkForUpdate();
    pumpMessagesUntil([&] { return received.replies.size() == 4; });
    // Gives a surplus fifth call the chance to arrive before the final count.
    settle();
    EXPECT_EQ(received.replies.size(), 4u);
}

TEST_F(BackendTest, UnloadCancelsRequestsStillWaiting)
{
    // The request threads end with the library: a request still waiting for
    // its reply is cancelled and its thread joined. With a timeout of an hour,
    // only the cancellation lets the threads' owner go.
    LoopbackServer server({200, "never sent", true});
    // Declared outside the block because the handler may add to it from a request thread. It is
    // read only after the block, when that thread has been joined.
    std::vector<int> statuses;
    {
        // An object of its own rather than the shared instance(), so that its destructor runs at
        // the end of this block, where the test can observe it.
        Zorv::detail::RequestThreads threads;
        Zorv::detail::HttpRequest request;
        request.url = juce::URL(juce::String(server.base()) + "/slow");
        request.timeoutMs = 3600 * 1000;
        ASSERT_TRUE(threads.start(request, [&](int status, juce::InputStream&) { statuses.push_back(status); }));
        ASSERT_TRUE(server.waitForRequests(1, 10s));
    }
    for (const int status : statuses) // the handler may see the cancelled request, never a reply
        EXPECT_NE(status, 200);
    server.release();
}

// ---------------------------------------------------------------------------
// Usage statistics

TEST_F(BackendTest, StatisticsPostCarriesTheExactBody)
{
    LoopbackServer server({200, ""});
    Received received;
    RecordingFrontend frontend(received);
    Zorv::Backend backend(&frontend, servicesAt(server.base()));

    juce::DynamicObject::Ptr parameters = new juce::DynamicObject();
    parameters->setProperty("zorv_type", "load");
    backend.sendStat("G-TEST", "secret_1", parameters);
    ASSERT_TRUE(server.waitForRequests(1, 10s));
    settle();

    const auto deviceId = Zorv::SystemInfo::deviceIdentifier();
    // The expected body below inserts the identifier without escaping, which holds only while it
    // consists of letters, digits and hyphens.
    ASSERT_TRUE(std::regex_match(deviceId, std::regex("[0-9A-Za-z-]+"))) << deviceId;
    const auto host = Zorv::SystemInfo::hostDescription();
    const auto os = Zorv::SystemInfo::systemNamePrefix() + Zorv::SystemInfo::systemVersion();
    const auto arch = Zorv::SystemInfo::architecture();

    // Built as exact text because key order and spacing count here: no blank follows the colons up
    // to "events" and "name", but one follows "params" and each colon inside it. Comparing parsed
    // JSON would miss a change in either. Numbers are sent as texts too, such as "1" for the
    // engagement time.
    const std::string expectedBody = "{\"client_id\":\"" + deviceId
        + "\",\"non_personalized_ads\":\"false\",\"events\":[{\"name\":\"zorv_vst_event\","
          "\"params\": {\"zorv_type\": \"load\", \"engagement_time_msec\": \"1\", \"zorv_product_name\": \"Zovuzor EDODOZA\", "
          "\"zorv_product_version\": \"1.0.2.0\", \"zorv_host_name\": \""
        + host + "\", \"zorv_os_name\": \"" + os
        + "\", "
          "\"zorv_os_arch\": \""
        + arch + "\", \"zorv_user_type\": \"user\"}}]}";

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/mp/collect?measurement_id=G-TEST&api_secret=secret_1");
    EXPECT_EQ(r.count("Content-Type"), 1);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, expectedBody);
    EXPECT_TRUE(received.replies.empty());

    // The caller's object now holds the eight properties, in order.
    const char* order[] = {"zorv_type", "engagement_time_msec", "zorv_product_name", "zorv_product_version", "zorv_host_name",
        "zorv_os_name", "zorv_os_arch", "zorv_user_type"};
    auto& properties = parameters->getProperties();
    // sendStat writes into the object it is given: the caller's own property stays first and seven
    // more are added after it.
    ASSERT_EQ(properties.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(properties.getName(i).toString(), order[i]);
}

TEST_F(BackendTest, StatisticsGoOutOnlyWithBothAnalyticsValues)
{
    // A build configured without them (the default) sends nothing, nor
    // one with only one of them.
    LoopbackServer server({200, ""});
    Received received;
    RecordingFrontend frontend(received);
    Zorv::Backend backend(&frontend, servicesAt(server.base()));
    const struct {
        const char* id;
        const char* secret;
    } missing[] = {
        {"", ""},
        {"", "secret"},
        {"G-TEST", ""},
    };
    for (const auto& m : missing) {
        juce::DynamicObject::Ptr parameters = new juce::DynamicObject();
        parameters->setProperty("zorv_type", "load");
        backend.sendStat(m.id, m.secret, parameters);
        // A call that sends would have raised the size to 8. Still 1 means that a refused call
        // leaves the caller's object untouched.
        EXPECT_EQ(parameters->getProperties().size(), 1) << "'" << m.id << "', '" << m.secret << "'";
    }
    // A request started by any of them would have reached the server before
    // its thread ends.
    settle();
    EXPECT_TRUE(server.requests().empty());

    juce::DynamicObject::Ptr parameters = new juce::DynamicObject();
    // The same back end and server now get both values, which shows that the silence above came
    // from the missing ones and not from a server out of reach.
    backend.sendStat("G-TEST", "secret", parameters);
    ASSERT_TRUE(server.waitForRequests(1, 10s));
    settle();
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(BackendTest, StatisticsWithoutParametersStillPostAnEvent)
{
    LoopbackServer server({200, ""});
    Received received;
    RecordingFrontend frontend(received);
    Zorv::Backend backend(&frontend, servicesAt(server.base()));

    // Starts as null and is passed as a variable, because sendStat puts a new object into it, as
    // the checks below show.
    juce::DynamicObject::Ptr none;
    backend.sendStat("G-TEST", "secret", none);
    ASSERT_TRUE(server.waitForRequests(1, 10s));
    settle();

    ASSERT_NE(none, nullptr);
    // The eight properties of the full event less zorv_type, which only the caller supplies.
    EXPECT_EQ(none->getProperties().size(), 7);
    EXPECT_TRUE(nlohmann::json::parse(server.requests()[0].body).is_object());
}

TEST_F(BackendTest, StatisticsFailuresAreSilent)
{
    Received received;
    RecordingFrontend frontend(received);
    // Nothing listens on this port, so the request fails at the connection.
    Zorv::Backend backend(&frontend, servicesAt("http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort())));
    juce::DynamicObject::Ptr parameters = new juce::DynamicObject();
    backend.sendStat("G-TEST", "secret", parameters);
    // Also asserts that the failed request's thread ends within the 30 seconds allowed.
    settle();
    EXPECT_TRUE(received.replies.empty());
}

TEST(StatisticsText, EscapesWhatItInserts)
{
    struct Case {
        juce::String text;
        std::string json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"quote \" backslash \\", "\"quote \\\" backslash \\\\\""},
        {"tab\tline\nreturn\r", "\"tab\\tline\\nreturn\\r\""},
        {juce::String("\b\f"), "\"\\b\\f\""},
        {juce::String::charToString(7) + juce::String::charToString(31) + juce::String::charToString(127), "\"\\u0007\\u001f\\u007f\""},
        {juce::String::fromUTF8("caf\xc3\xa9"), "\"caf\\u00e9\""},
        {juce::String::fromUTF8("\xf0\x9f\x8e\xa7"), "\"\\ud83c\\udfa7\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Zorv::detail::JsonQuoted(c.text), c.json) << c.text;
        // Whatever the text, the result is a strict JSON string that reads back as the text.
        EXPECT_EQ(nlohmann::json::parse(c.json).get<std::string>(), c.text.toStdString());
    }
}

TEST(StatisticsText, BodyStaysValidJsonWhateverTheDeviceIdAndParametersHold)
{
    juce::DynamicObject parameters;
    // Unescaped, this value would end its own string, close the params object and begin another
    // one.
    parameters.setProperty("zorv_type", "load\"},{\"x\":\"");
    parameters.setProperty("count", 3); // not a text: written as a text
    // Unescaped, this would end the client_id string and add a member named injected to the
    // top-level object.
    const std::string deviceId = "id\",\"injected\":\"yes";

    const auto body = Zorv::detail::StatisticsBody(deviceId, parameters);
    // The body holds just the two parameters passed in. The product, host and system properties
    // seen in the posted body are not added at this step.
    EXPECT_EQ(body,
        "{\"client_id\":\"id\\\",\\\"injected\\\":\\\"yes\",\"non_personalized_ads\":\"false\","
        "\"events\":[{\"name\":\"zorv_vst_event\",\"params\": {\"zorv_type\": \"load\\\"},{\\\"x\\\":\\\"\", "
        "\"count\": \"3\"}}]}");

    // Reading the body back shows that the inserted texts remained values and did not alter the
    // structure around them.
    const auto parsed = nlohmann::json::parse(body);
    EXPECT_EQ(parsed["client_id"], deviceId);
    EXPECT_FALSE(parsed.contains("injected"));
    EXPECT_EQ(parsed["events"][0]["params"]["zorv_type"], "load\"},{\"x\":\"");
}

// ---------------------------------------------------------------------------
// Configuration, product identity and system information

TEST(BackendConfiguration, ServicesAreTheConfiguredHostsOverHttps)
{
    const auto services = Zorv::Backend::Services::configured();
    // The expected host comes from a build definition, so this test follows the configuration; the
    // definition holds the host without a scheme.
    EXPECT_EQ(services.versionCheckBase, juce::String("https://") + CONFIGURED_VERSION_CHECK_HOST);
    EXPECT_EQ(services.analyticsBase, juce::String("https://") + CONFIGURED_ANALYTICS_HOST);
}

TEST(ProductIdentity, FullVersionIsVersionDotBuildNumber)
{
    EXPECT_EQ(std::string(Zorv::Product::fullVersion), std::string(Zorv::Product::version) + "." + Zorv::Product::buildNumber);
    // These literals are part of what goes over the wire: the name in the statistics body, the
    // code in the version check's query.
    EXPECT_STREQ(Zorv::Product::name, "Zovuzor EDODOZA");
    EXPECT_STREQ(Zorv::Product::code, "VTD");
}

TEST(SystemInfo, LocalTimeText)
{
    struct Case {
        int y, mo, d, h, mi;
        double s;
        long offset;
        const char* text;
    };
    // The offset is in seconds east of UTC: 7200 is two hours and gives +02:00, -12600 is three
    // and a half hours west and gives -03:30, and 20700 is 18000 + 2700, so +05:45. Zero is
    // written as Z, not +00:00. Seconds have three decimals, so 3.25 becomes 03.250.
    const Case cases[] = {
        {2024, 4, 5, 9, 7, 3.25, 0, "2024-04-05T09:07:03.250Z"},
        {2024, 12, 31, 23, 59, 59.999, 7200, "2024-12-31T23:59:59.999+02:00"},
        {1999, 1, 1, 0, 0, 0.0, -12600, "1999-01-01T00:00:00.000-03:30"},
        {2030, 6, 15, 12, 30, 10.5, 20700, "2030-06-15T12:30:10.500+05:45"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Zorv::SystemInfo::formatIso8601(c.y, c.mo, c.d, c.h, c.mi, c.s, c.offset), c.text);

    // The current time cannot be known beforehand, so only its form is checked, with either Z or a
    // signed offset at the end.
    EXPECT_TRUE(
        std::regex_match(Zorv::SystemInfo::localTimeIso8601(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))")));
}

TEST(SystemInfo, MachineFactsAreStableAndPlain)
{
    // The statistics test relies on this: it works out the expected client_id with a call of its
    // own, apart from the one made for the request.
    EXPECT_EQ(Zorv::SystemInfo::deviceIdentifier(), Zorv::SystemInfo::deviceIdentifier());
    EXPECT_FALSE(Zorv::SystemInfo::deviceIdentifier().empty());
    EXPECT_FALSE(Zorv::SystemInfo::systemVersion().empty());
    EXPECT_EQ(Zorv::SystemInfo::hostDescription(), "Unknown"); // a test program is no known host
    // The system version is joined straight onto this prefix, so the blank between them has to
    // come from here.
    EXPECT_EQ(Zorv::SystemInfo::systemNamePrefix().back(), ' ');
}
