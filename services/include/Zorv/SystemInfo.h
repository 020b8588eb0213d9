// What the back end reports about the machine and the host application.
//
// On macOS these come from the framework (the platform UUID, the macOS version
// text). On Linux the framework's device identifier starts child processes and
// it names no system version, so this layer uses its own sources there:
// the device identifier is an application-specific hash of the machine id
// (/etc/machine-id), the system version is the kernel release (uname).
#pragma once

#include <string>

namespace Zorv::SystemInfo {
/** The host application as the framework's host detection knows it, or "Unknown". */
std::string hostDescription();

/** The system name prefix of the statistics and the log: "Mac OSX " on macOS,
    "Linux " on Linux (each ending in a space). */
std::string systemNamePrefix();

/** The version text of the operating system. */
std::string systemVersion();

/** The processor architecture the product was built for: "x64" or "arm64". */
std::string architecture();

/** A stable identifier of this machine, the same for every call of a run. */
std::string deviceIdentifier();

/** The local time in ISO 8601 form with milliseconds and the local offset. */
std::string localTimeIso8601();

/** The ISO 8601 text of a local time: "%04d-%02d-%02dT%02d:%02d:%06.03f",
    then "Z" for a zero offset, else the sign, two-digit hours, ":" and two-digit minutes. */
std::string formatIso8601(int year, int month, int day, int hour, int minute, double seconds, long utcOffsetSeconds);
} // namespace Zorv::SystemInfo
