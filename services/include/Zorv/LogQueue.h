// Log rows from threads that must not wait: the audio thread.
//
// Such a row is not written where it is made. It is copied, cut to a fixed
// size, into one process-wide queue of fixed-size records, which takes no
// lock and no memory; the log's writer thread takes the records out and
// appends their rows to the log file. When the queue is full the row is
// dropped and counted, and the writer notes how many were lost in a row of
// its own.
//
// The writer thread runs while at least one LogWriterUse exists (the objects
// that log from the audio thread hold one); rows queued while none exists
// wait in the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Zorv {
struct LogRecord;
namespace Msg {
enum Type : int;
}

/** The longest category and message a queued row keeps, in bytes; longer
    texts are cut at a character boundary. */
constexpr std::size_t queuedCategoryBytes = 63;
constexpr std::size_t queuedMessageBytes = 255;

/** How many rows the queue holds. */
constexpr std::size_t logQueueRows = 256;

/** Queues one row when the record says the log is on. Any thread; takes no
    lock, no memory and does no I/O. The elapsed time of a row without a
    category is taken now. */
void QueueLogRow(const LogRecord& record, std::string_view message, Msg::Type type, std::string_view category) noexcept;

/** Rows dropped so far because the queue was full (since the process began). */
std::uint64_t DroppedLogRows() noexcept;

/** Writes every queued row now, on the calling thread (not the audio thread),
    in queue order, and the note of rows dropped since the last one. */
void WriteQueuedLogRows();

/** Keeps the log's writer thread running while it exists. Made and released
    on ordinary threads (construction and destruction of an object that logs
    from the audio thread); the last one to go stops the writer after it has
    written what was queued. */
class LogWriterUse {
public:
    LogWriterUse();
    ~LogWriterUse();
    LogWriterUse(const LogWriterUse&) = delete;
    LogWriterUse& operator=(const LogWriterUse&) = delete;
};
} // namespace Zorv
