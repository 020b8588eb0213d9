/*
 * Describes the host program, operating system, processor and device as text, and writes
 * timestamps in ISO 8601. The device identifier is worked out once and kept for the life of the
 * process. On Linux and BSD it is derived from the machine id, with JUCE's own device id as the
 * fallback; other platforms go straight to JUCE's. localTimeIso8601 only gathers the clock's
 * fields and leaves the text to formatIso8601.
 */
#include "Zorv/SystemInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <sys/time.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace Zorv::SystemInfo {
namespace {
#if JUCE_LINUX || JUCE_BSD
// A file that is missing or blank after trimming passes the turn to the next path; an empty result
// sends deviceIdentifier to its fallback.
juce::String readMachineId()
{
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        const juce::File file(path);
        if (file.existsAsFile()) {
            const auto id = file.loadFileAsString().trim();
            if (id.isNotEmpty())
                return id;
        }
    }
    return {};
}

// The machine id is not to be sent as it is: derive an identifier that
// only this product uses, shaped like a UUID.
juce::String applicationSpecificId(const juce::String& machineId)
{
    // Changing this suffix, or the slicing below, gives every machine a different identifier.
    const auto text = machineId + ":com.quillonde.vantide";
    const juce::SHA256 sha(text.toRawUTF8(), text.getNumBytesAsUTF8());
    // The first 16 bytes of the hash make 32 hex digits, cut below into groups of 8, 4, 4, 4 and
    // 12.
    const auto hex = juce::String::toHexString(sha.getRawData().getData(), 16, 0).toUpperCase();
    return hex.substring(0, 8) + "-" + hex.substring(8, 12) + "-" + hex.substring(12, 16) + "-" + hex.substring(16, 20) + "-"
        + hex.substring(20, 32);
}
#endif
} // namespace

std::string hostDescription() { return juce::PluginHostType().getHostDescription(); }

std::string systemNamePrefix()
{
#if JUCE_MAC
    return "Mac OSX ";
#else
    return "Linux ";
#endif
}

std::string systemVersion()
{
#if JUCE_MAC
    return juce::SystemStats::getOperatingSystemName().fromFirstOccurrenceOf("Mac OSX ", false, false).toStdString();
#else
    utsname names{};
    if (::uname(&names) != 0)
        return "unknown";
    // This is the kernel's release, not the distribution's version.
    return names.release;
#endif
}

// Chosen at compile time, so it names the processor the code was built for.
std::string architecture()
{
#if defined(__x86_64__) || defined(_M_X64)
    return "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#else
    return "unknown";
#endif
}

std::string deviceIdentifier()
{
    static const std::string id = [] {
#if JUCE_LINUX || JUCE_BSD
        const auto machineId = readMachineId();
        if (machineId.isNotEmpty())
            return applicationSpecificId(machineId).toStdString();
#endif
        return juce::SystemStats::getUniqueDeviceID().toStdString();
    }();
    return id;
}

std::string formatIso8601(int year, int month, int day, int hour, int minute, double seconds, long utcOffsetSeconds)
{
    char text[64];
    // The seconds' width of 6 counts the point and three decimals: 5.25 becomes 05.250.
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%06.03f", year, month, day, hour, minute, seconds);
    std::string result(text);

    if (utcOffsetSeconds == 0)
        return result + "Z";

    // The sign is printed separately, so the parts must be positive: -12600 gives 3 hours and 30
    // minutes, written -03:30.
    const long magnitude = std::labs(utcOffsetSeconds);
    std::snprintf(text, sizeof(text), "%c%02ld:%02ld", utcOffsetSeconds < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
    return result + text;
}

std::string localTimeIso8601()
{
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    const std::time_t seconds = tv.tv_sec;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // The integer division cuts to whole milliseconds, so 59.9996 prints as 59.999 and is not
    // rounded up to 60.000.
    const double secondsField = local.tm_sec + static_cast<double>(tv.tv_usec / 1000) / 1000.0;
    return formatIso8601(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, secondsField, local.tm_gmtoff);
}

} // namespace Zorv::SystemInfo
