/*
 * Routes log messages to a replaceable output function. A consolelog call reaches the one logger
 * behind console(), whose log hands level and text to output_. Unless setOutput has replaced it,
 * that is defaultOutput, which joins prefix, tab, text and newline in a LineBuffer and prints the
 * result through the platform.
 */
#include "runtime/foundation/Logger.h"

#include "runtime/foundation/Platform.h"

#include <cstring>
#include <memory>
#include <new>

namespace DSPR {

LoggerInterface::~LoggerInterface() = default;

Logger::Logger() : output_(&Logger::defaultOutput) {}

Logger::Logger(OutputFunction output) : output_(std::move(output)) {}

Logger::~Logger() = default;

void Logger::log(LogLevel level, const char* text)
{
    // Calling an empty std::function throws std::bad_function_call, so a logger given one drops
    // its messages instead.
    if (output_)
        output_(level, text);
}

void Logger::setOutput(OutputFunction output) { output_ = std::move(output); }

namespace {

// A character buffer that starts at 16 bytes and doubles while the content
// and its terminator do not fit.
class LineBuffer {
public:
    LineBuffer() : data_(new char[16]), size_(16) { data_[0] = '\0'; }

    void append(const char* text)
    {
        const std::size_t n = std::strlen(text);
        std::size_t size = size_;
        // The 1 is the terminator. "[WARNING]" and the tab use 10 bytes; "hello" makes 15 and
        // still fits in 16, but the newline then needs 15 + 1 + 1 = 17 and doubles the buffer to
        // 32.
        while (used_ + n + 1 > size)
            size *= 2;
        if (size != size_) {
            std::unique_ptr<char[]> grown(new char[size]);
            std::memcpy(grown.get(), data_.get(), used_);
            data_ = std::move(grown);
            size_ = size;
        }
        std::memcpy(data_.get() + used_, text, n);
        used_ += n;
        data_[used_] = '\0';
    }

    const char* c_str() const { return data_.get(); }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

const char* prefixFor(LogLevel level)
{
    switch (level) {
    case Info:
        return "[INFO]";
    case Warning:
        return "[WARNING]";
    case Error:
        return "[ERROR]";
    }
    // A level outside the three enumerators gets no prefix, so its line starts with the tab.
    return "";
}

} // namespace

void Logger::defaultOutput(LogLevel level, const char* text)
{
    LineBuffer line;
    line.append(prefixFor(level));
    line.append("\t");
    line.append(text != nullptr ? text : "");
    line.append("\n");
    Platform::instance().printMessage(line.c_str());
}

LoggerInterface& console()
{
    // Kept in static storage and never destroyed, like the platform.
    alignas(Logger) static unsigned char storage[sizeof(Logger)];
    static LoggerInterface* const logger = new (storage) Logger();
    return *logger;
}

void consolelog(LogLevel level, const char* text) { console().log(level, text); }

namespace {
// Load order: the platform first, then the logger.
struct InstallLoggerAtLoad {
    InstallLoggerAtLoad()
    {
        Platform::instance();
        console();
    }
} installLoggerAtLoad;
} // namespace

} // namespace DSPR
