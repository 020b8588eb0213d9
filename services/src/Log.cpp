#include "Zorv/Log.h"

#include "LogRow.h"

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace Zorv
{
namespace
{
    // Rows from several threads must not split or overwrite each other: every
    // append goes out in one write to a file opened in append mode, and the
    // writers of this process take turns.
    std::mutex& logFileMutex()
    {
        static std::mutex m;
        return m;
    }

    int openLogFile (int extraFlags)
    {
        const auto path = GetLogFile().getFullPathName();
        if (path.isEmpty())
            return -1;
        int fd;
        do
            fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC | extraFlags, 0644);
        while (fd < 0 && errno == EINTR);
        return fd;
    }

    void writeAll (int fd, const std::string& bytes)
    {
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0)
        {
            const auto n = ::write (fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // the row is lost; logging never reports a failure
            p += n;
            left -= static_cast<std::size_t> (n);
        }
    }

    void appendEscaped (std::string& out, std::string_view text)
    {
        for (const char c : text)
        {
            switch (c)
            {
                case '&':  out += "&amp;"; break;
                case '<':  out += "&lt;"; break;
                case '>':  out += "&gt;"; break;
                case '"':  out += "&quot;"; break;
                case '\'': out += "&#39;"; break;
                default:   out += c; break;
            }
        }
    }
}

juce::File GetLogFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Duvive")
        .getChildFile ("com.quillonde.vantide")
        .getChildFile ("log.html");
}

std::int64_t NowMs()
{
    timeval tv {};
    ::gettimeofday (&tv, nullptr);
    return static_cast<std::int64_t> (tv.tv_sec) * 1000 + static_cast<std::int64_t> (tv.tv_usec) / 1000;
}

LogRecord CaptureLogRecord()
{
    LogRecord record;
    const auto path = GetLogFile().getFullPathName();
    struct stat st {};
    // A path whose status cannot be read does not exist; a folder is not a log.
    record.exists = path.isNotEmpty() && ::stat (path.toRawUTF8(), &st) == 0 && ! S_ISDIR (st.st_mode);
    record.timestampMs = NowMs();
    return record;
}

const char* MessageStyle (Msg::Type type)
{
    switch (type)
    {
        case Msg::Info:       return "color: rgb(0, 0, 0);";
        case Msg::Error:      return "color: rgb(255, 0, 0); font-weight: bold;";
        case Msg::Interface:  return "color: rgb(0, 150, 100);";
        case Msg::Binaural:   return "color: rgb(255, 50, 00);";
        case Msg::Processing: return "color: rgb(230, 0, 0);";
        case Msg::Detail:
        case Msg::Stats:
        default:              return "opacity: 0.66;";
    }
}

std::string FormatLogRow (std::string_view message, Msg::Type type, std::string_view category, std::int64_t elapsedMs)
{
    const char* messageStyle = MessageStyle (type);
    const char* columnStyle = messageStyle;
    std::string elapsed;

    if (category.empty() && type == Msg::Interface)
        category = "UI";
    else if (category.empty() && type == Msg::Binaural)
        category = "Orvik";

    if (category.empty())
    {
        columnStyle = "opacity: 0.33; text-align: right;";
        elapsed = std::to_string (elapsedMs);
        category = elapsed;
    }

    std::string row;
    row.reserve (400 + 2 * category.size() + message.size());
    row += "<div style='display:flex; flex-direction: row; ";
    row += "font-size: 11px; font-family: sans-serif;";
    row += "'><div style='width: 8em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; padding-right: 1em; ";
    row += columnStyle;
    row += "' title='";
    appendEscaped (row, category);
    row += "'>";
    appendEscaped (row, category);
    row += "</div><div style='";
    row += messageStyle;
    row += "'>";
    appendEscaped (row, message);
    row += "</div></div>\r\n";
    return row;
}

void AppendLogRow (const LogRecord& record, std::string_view message, Msg::Type type, std::string_view category)
{
    if (! record.exists)
        return;

    try
    {
        const auto row = FormatLogRow (message, type, category, NowMs() - record.timestampMs);

        const std::lock_guard<std::mutex> lock (logFileMutex());
        const int fd = openLogFile (O_APPEND);
        if (fd < 0)
            return;
        writeAll (fd, row);
        ::close (fd);
    }
    catch (...)
    {
        // Out of memory while building the row: the row is lost, the caller goes on.
    }
}

void RestartLogFile()
{
    const std::lock_guard<std::mutex> lock (logFileMutex());
    const int fd = openLogFile (0);
    if (fd < 0)
        return;
    [[maybe_unused]] const int truncated = ::ftruncate (fd, 0);
    ::close (fd);
}

} // namespace Zorv
