// The plug-in's link to the maker's outside services: the log restart of a new
// instance, the update check and the usage statistics.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace Zorv {
/** Receives the back end's results. Called on the message thread only. */
class Frontend {
public:
    /** The raw reply of a successful update check. */
    virtual void onUpdateCheck(const juce::String& reply) = 0;

protected:
    ~Frontend() = default; // never used to delete its implementer
};

class Backend {
public:
    /** Where the two services are reached: scheme and host (and port), no path. */
    struct Services {
        juce::String versionCheckBase;
        juce::String analyticsBase;

        /** The hosts set at configure time (VANTIDE_VERSION_CHECK_HOST,
            VANTIDE_ANALYTICS_HOST), reached over https. */
        static Services configured();
    };

    /** Starts the back end of one instance. When logging is on, the log file is
        emptied and the three start rows (time, product, host) are written. */
    explicit Backend(Frontend* frontEnd);
    Backend(Frontend* frontEnd, Services services);

    /** Replies that arrive later are dropped. Requests in flight go on. */
    ~Backend();

    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    /** Asks the version-check service for the latest version on a background
        thread and returns at once. A reply with status 200 reaches the front
        end's onUpdateCheck on the message thread; any other outcome, or a
        reply that comes after this back end is gone, gives no call. */
    void checkForUpdate();

    /** Adds the common properties to the event's parameters and posts the
        event to the analytics service on a background thread; returns at once.
        Failures are silent. Without a measurement identifier or an API secret
        (an empty one) nothing is sent and the parameters are left alone. */
    void sendStat(std::string measurementId, std::string apiSecret, juce::DynamicObject::Ptr& parameters);

private:
    struct Liveness;

    std::shared_ptr<Liveness> liveness;
    Services services;
};
} // namespace Zorv
