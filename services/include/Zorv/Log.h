// The maker's HTML log.
//
// Logging is off unless the user has created the log file before the code is
// loaded. Every source file that includes this header takes its own record of
// that at static initialisation (whether the file existed, and the load time),
// and its calls to Zorv::Log and Zorv::Error obey that record for the rest of
// the run: a log file created or removed later takes effect only when the
// library is loaded again.
#pragma once

#include "Zorv/LogQueue.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace juce {
class File;
}

namespace Zorv {
namespace Msg {
/** Selects the style of a row and, for two values, its default category. */
enum Type : int { Info = 0, Detail = 1, Error = 2, Stats = 3, Interface = 4, Binaural = 6, Processing = 7 };
} // namespace Msg

/** The log file: "Duvive/com.quillonde.vantide/log.html" in the user's
    application data folder. Pure: touches no file. */
juce::File GetLogFile();

/** What one source file learnt about the log when its code was loaded. */
struct LogRecord {
    bool exists = false;          ///< the log file existed, as a file, at load
    std::int64_t timestampMs = 0; ///< wall-clock time at load, ms since 1970
};

/** Reads the log switch and the time now. Each logging source file calls it
    once, at static initialisation, through this header. */
LogRecord CaptureLogRecord();

/** Wall-clock milliseconds since 1970 (seconds * 1000 + microseconds / 1000). */
std::int64_t NowMs();

/** Appends one row when the record says the log is on. Never fails visibly. */
void AppendLogRow(const LogRecord& record, std::string_view message, Msg::Type type, std::string_view category);

/** Empties the log file (when it can be opened) so that a new run starts it. */
void RestartLogFile();

namespace {
// This source file's own record, taken when its code is loaded.
[[maybe_unused]] const LogRecord thisUnitLogRecord = CaptureLogRecord();
} // namespace

/** Appends one row to the log when it was on at this source file's load.
    With logging off it costs one flag test and allocates nothing. */
[[maybe_unused]] static inline void Log(std::string_view message, Msg::Type type, std::string_view category)
{
    if (thisUnitLogRecord.exists)
        AppendLogRow(thisUnitLogRecord, message, type, category);
}

/** Log for the audio thread and other code that must not wait or take memory
    (a preparation that may run beside blocks): the row goes through the log's
    queue (LogQueue.h) and the writer thread writes it. With logging off it
    costs one flag test. */
[[maybe_unused]] static inline void QueueLog(std::string_view message, Msg::Type type, std::string_view category) noexcept
{
    if (thisUnitLogRecord.exists)
        QueueLogRow(thisUnitLogRecord, message, type, category);
}

/** The same as Log with the type Msg::Error. */
[[maybe_unused]] static inline void Error(std::string_view message, std::string_view category) { Log(message, Msg::Error, category); }

} // namespace Zorv
