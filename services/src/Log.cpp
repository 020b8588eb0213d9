#include "Zorv/Log.h"

#include "LogRow.h"

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace Zorv {
namespace {
// Rows from several threads must not split or overwrite each other: every
// append goes out in one write to a file opened in append mode, and the
// writers of this process take turns.
std::mutex& logFileMutex()
{
    static std::mutex m;
    return m;
}

int openLogFile(int extraFlags)
{
    const auto path = GetLogFile().getFullPathName();
    if (path.isEmpty())
        return -1;
    int fd;
    do
        fd = ::open(path.toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC | extraFlags, 0644);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void writeAll(int fd, const std::string& bytes)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const auto n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the row is lost; logging never reports a failure
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void appendEscaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
            break;
        }
    }
}
} // namespace

juce::File GetLogFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Duvive")
        .getChildFile("com.quillonde.vantide")
        .getChildFile("log.html");
}

std::int64_t NowMs()
{
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    return static_cast<std::int64_t>(tv.tv_sec) * 1000 + static_cast<std::int64_t>(tv.tv_usec) / 1000;
}

LogRecord CaptureLogRecord()
{
    LogRecord record;
    const auto path = GetLogFile().getFullPathName();
    struct stat st {};
    // A path whose status cannot be read does not exist; a folder is not a log.
    record.exists = path.isNotEmpty() && ::stat(path.toRawUTF8(), &st) == 0 && !S_ISDIR(st.st_mode);
    record.timestampMs = NowMs();
    return record;
}

const char* MessageStyle(Msg::Type type)
{
    switch (type) {
    case Msg::Info:
        return "color: rgb(0, 0, 0);";
    case Msg::Error:
        return "color: rgb(255, 0, 0); font-weight: bold;";
    case Msg::Interface:
        return "color: rgb(0, 150, 100);";
    case Msg::Binaural:
        return "color: rgb(255, 50, 00);";
    case Msg::Processing:
        return "color: rgb(230, 0, 0);";
    case Msg::Detail:
    case Msg::Stats:
    default:
        return "opacity: 0.66;";
    }
}

std::string FormatLogRow(std::string_view message, Msg::Type type, std::string_view category, std::int64_t elapsedMs)
{
    const char* messageStyle = MessageStyle(type);
    const char* columnStyle = messageStyle;
    std::string elapsed;

    if (category.empty() && type == Msg::Interface)
        category = "UI";
    else if (category.empty() && type == Msg::Binaural)
        category = "Orvik";

    if (category.empty()) {
        columnStyle = "opacity: 0.33; text-align: right;";
        elapsed = std::to_string(elapsedMs);
        category = elapsed;
    }

    std::string row;
    row.reserve(400 + 2 * category.size() + message.size());
    row += "<div style='display:flex; flex-direction: row; ";
    row += "font-size: 11px; font-family: sans-serif;";
    row += "'><div style='width: 8em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; padding-right: 1em; ";
    row += columnStyle;
    row += "' title='";
    appendEscaped(row, category);
    row += "'>";
    appendEscaped(row, category);
    row += "</div><div style='";
    row += messageStyle;
    row += "'>";
    appendEscaped(row, message);
    row += "</div></div>\r\n";
    return row;
}

void AppendLogRow(const LogRecord& record, std::string_view message, Msg::Type type, std::string_view category)
{
    if (!record.exists)
        return;

    try {
        const auto row = FormatLogRow(message, type, category, NowMs() - record.timestampMs);

        const std::lock_guard<std::mutex> lock(logFileMutex());
        const int fd = openLogFile(O_APPEND);
        if (fd < 0)
            return;
        writeAll(fd, row);
        ::close(fd);
    } catch (...) {
        // Out of memory while building the row: the row is lost, the caller goes on.
    }
}

void RestartLogFile()
{
    const std::lock_guard<std::mutex> lock(logFileMutex());
    const int fd = openLogFile(0);
    if (fd < 0)
        return;
    [[maybe_unused]] const int truncated = ::ftruncate(fd, 0);
    ::close(fd);
}

// ---------------------------------------------------------------------------
// The queue of rows from threads that must not wait

namespace {
struct QueuedRow {
    Msg::Type type;
    std::int64_t elapsedMs;
    std::uint16_t categoryLength;
    std::uint16_t messageLength;
    char category[queuedCategoryBytes];
    char message[queuedMessageBytes];
};

// A bounded queue for many producers (D. Vyukov's design): each cell's
// turn says whether it is free for the producer at a position or full for
// the consumer at it. Every member is zero at static initialisation, so
// the queue works before any constructor could run: a cell's turn is kept
// relative to its index.
class RowQueue {
public:
    static_assert((logQueueRows & (logQueueRows - 1)) == 0, "the queue's size is a power of two");

    template <typename Fill>
    bool push(Fill&& fill) noexcept
    {
        std::size_t position = tail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[position & mask];
            const std::size_t turn = cell.turn.load(std::memory_order_acquire) + (position & mask);
            const auto difference = static_cast<std::ptrdiff_t>(turn - position);
            if (difference == 0) {
                if (tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    fill(cell.row);
                    cell.turn.store(position + 1 - (position & mask), std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                return false; // full
            } else {
                position = tail.load(std::memory_order_relaxed);
            }
        }
    }

    // One consumer at a time.
    bool pop(QueuedRow& row) noexcept
    {
        const std::size_t position = head.load(std::memory_order_relaxed);
        Cell& cell = cells[position & mask];
        const std::size_t turn = cell.turn.load(std::memory_order_acquire) + (position & mask);
        if (turn != position + 1)
            return false; // empty
        row = cell.row;
        head.store(position + 1, std::memory_order_relaxed);
        cell.turn.store(position + logQueueRows - (position & mask), std::memory_order_release);
        return true;
    }

private:
    static constexpr std::size_t mask = logQueueRows - 1;

    struct Cell {
        std::atomic<std::size_t> turn; // the turn minus the cell's index
        QueuedRow row;
    };

    Cell cells[logQueueRows];
    alignas(64) std::atomic<std::size_t> tail;
    alignas(64) std::atomic<std::size_t> head;
};

RowQueue rowQueue;
std::atomic<std::uint64_t> droppedRows;

// Copies at most `capacity` bytes of `text`, never ending inside a
// character of several bytes; returns the count copied.
std::uint16_t copyCut(char* destination, std::size_t capacity, std::string_view text) noexcept
{
    std::size_t n = text.size();
    if (n > capacity) {
        n = capacity;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    if (n > 0)
        std::memcpy(destination, text.data(), n);
    return static_cast<std::uint16_t>(n);
}

// The writer thread and the one-at-a-time drain. Made on first use from an
// ordinary thread. The last LogWriterUse stops the thread; should one
// outlive the library (a host that never released an instance), the end
// of the library stops it.
struct Writer {
    std::mutex lifecycle;
    int users = 0;
    std::thread thread;

    std::mutex wakeMutex;
    std::condition_variable wake;
    bool stopping = false;

    std::mutex drainMutex;
    std::uint64_t droppedReported = 0;

    ~Writer()
    {
        {
            const std::lock_guard<std::mutex> lock(wakeMutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

Writer& writer()
{
    static Writer w;
    return w;
}

void runWriter(Writer& w)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(w.wakeMutex);
            w.wake.wait_for(lock, std::chrono::milliseconds(20), [&w] { return w.stopping; });
            if (w.stopping)
                break;
        }
        WriteQueuedLogRows();
    }
    WriteQueuedLogRows();
}
} // namespace

void QueueLogRow(const LogRecord& record, std::string_view message, Msg::Type type, std::string_view category) noexcept
{
    if (!record.exists)
        return;
    const std::int64_t elapsed = category.empty() ? NowMs() - record.timestampMs : 0;
    const bool queued = rowQueue.push([&](QueuedRow& row) {
        row.type = type;
        row.elapsedMs = elapsed;
        row.categoryLength = copyCut(row.category, sizeof row.category, category);
        row.messageLength = copyCut(row.message, sizeof row.message, message);
    });
    if (!queued)
        droppedRows.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t DroppedLogRows() noexcept { return droppedRows.load(std::memory_order_relaxed); }

void WriteQueuedLogRows()
{
    Writer& w = writer();
    const std::lock_guard<std::mutex> drain(w.drainMutex);
    try {
        std::string rows;
        QueuedRow row;
        while (rowQueue.pop(row))
            rows += FormatLogRow(std::string_view(row.message, row.messageLength), row.type,
                std::string_view(row.category, row.categoryLength), row.elapsedMs);
        const std::uint64_t dropped = DroppedLogRows();
        if (dropped != w.droppedReported) {
            rows += FormatLogRow(std::to_string(dropped - w.droppedReported) + " log rows were dropped: the queue was full", Msg::Error,
                "log", 0);
            w.droppedReported = dropped;
        }
        if (rows.empty())
            return;

        const std::lock_guard<std::mutex> lock(logFileMutex());
        const int fd = openLogFile(O_APPEND);
        if (fd < 0)
            return;
        writeAll(fd, rows);
        ::close(fd);
    } catch (...) {
        // Out of memory: the rows are lost, the caller goes on.
    }
}

LogWriterUse::LogWriterUse()
{
    Writer& w = writer();
    const std::lock_guard<std::mutex> lock(w.lifecycle);
    if (w.users++ > 0)
        return;
    {
        const std::lock_guard<std::mutex> wakeLock(w.wakeMutex);
        w.stopping = false;
    }
    try {
        w.thread = std::thread([&w] { runWriter(w); });
    } catch (...) {
        // No thread: the rows wait in the queue (or are written by the next
        // WriteQueuedLogRows).
    }
}

LogWriterUse::~LogWriterUse()
{
    Writer& w = writer();
    const std::lock_guard<std::mutex> lock(w.lifecycle);
    if (--w.users > 0)
        return;
    {
        const std::lock_guard<std::mutex> wakeLock(w.wakeMutex);
        w.stopping = true;
    }
    w.wake.notify_all();
    if (w.thread.joinable())
        w.thread.join();
    WriteQueuedLogRows();
}

} // namespace Zorv
