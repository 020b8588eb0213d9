#include "Zorv/Backend.h"

#include "Requests.h"
#include "Statistics.h"
#include "Zorv/Log.h"
#include "Zorv/Product.h"
#include "Zorv/SystemInfo.h"
#include "ZorvServiceConfig.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace Zorv {
namespace {
constexpr int requestTimeoutMs = 10000;
}

// The back end's tie to its front end, shared with the replies in flight.
struct Backend::Liveness {
    explicit Liveness(Frontend* f) : frontEnd(f) {}

    std::recursive_mutex mutex; // a front end may end its back end from its callback
    Frontend* frontEnd;
};

Backend::Services Backend::Services::configured()
{
    return {juce::String("https://") + ZORV_VERSION_CHECK_HOST, juce::String("https://") + ZORV_ANALYTICS_HOST};
}

Backend::Backend(Frontend* frontEnd) : Backend(frontEnd, Services::configured()) {}

Backend::Backend(Frontend* frontEnd, Services servicesToUse)
    : liveness(std::make_shared<Liveness>(frontEnd)), services(std::move(servicesToUse))
{
    if (!thisUnitLogRecord.exists)
        return;

    RestartLogFile();
    Log(SystemInfo::localTimeIso8601(), Msg::Info, "");
    Log(std::string(Product::name) + " v" + Product::fullVersion, Msg::Info, "");
    Log(SystemInfo::hostDescription() + " on " + SystemInfo::systemNamePrefix() + SystemInfo::systemVersion() + " "
            + SystemInfo::architecture(),
        Msg::Info, "");
}

Backend::~Backend()
{
    const std::lock_guard<std::recursive_mutex> lock(liveness->mutex);
    liveness->frontEnd = nullptr;
}

void Backend::checkForUpdate()
{
    detail::HttpRequest request;
    request.url = juce::URL(services.versionCheckBase + "/v01/versioncheck.php")
                      .withParameter("p", Product::code)
                      .withParameter("v", Product::fullVersion);
    request.headers = juce::String("Content-Type: application/json\r\nX-From-Service: Zorv-") + Product::code + "Version";
    request.timeoutMs = requestTimeoutMs;

    detail::RequestThreads::instance().start(std::move(request), [token = liveness](int status, juce::InputStream& body) {
        if (status != 200)
            return;

        auto reply = body.readEntireStreamAsString();
        juce::MessageManager::callAsync([token, reply] {
            const std::lock_guard<std::recursive_mutex> lock(token->mutex);
            if (token->frontEnd != nullptr)
                token->frontEnd->onUpdateCheck(reply);
        });
    });
}

void Backend::sendStat(std::string measurementId, std::string apiSecret, juce::DynamicObject::Ptr& parameters)
{
    // A build without both analytics values sends no statistics.
    if (measurementId.empty() || apiSecret.empty())
        return;

    if (parameters == nullptr)
        parameters = new juce::DynamicObject();

    detail::AddCommonStatProperties(*parameters, SystemInfo::hostDescription(),
        SystemInfo::systemNamePrefix() + SystemInfo::systemVersion(), SystemInfo::architecture());
    const auto body = detail::StatisticsBody(SystemInfo::deviceIdentifier(), *parameters);

    // The two values go into the address as they are (they are checked when the build is configured).
    const auto address
        = services.analyticsBase + "/mp/collect?measurement_id=" + juce::String(measurementId) + "&api_secret=" + juce::String(apiSecret);

    detail::HttpRequest request;
    request.url = juce::URL::createWithoutParsing(address).withPOSTData(juce::MemoryBlock(body.data(), body.size()));
    request.headers = "Content-Type: application/json";
    request.timeoutMs = requestTimeoutMs;

    // The status is of no interest and the reply is not read.
    detail::RequestThreads::instance().start(std::move(request), nullptr);
}

} // namespace Zorv
