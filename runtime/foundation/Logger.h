#pragma once

#include <functional>

namespace DSPR {

enum LogLevel : int {
    Info = 0,
    Warning = 1,
    Error = 2,
};

class LoggerInterface {
public:
    virtual ~LoggerInterface();
    virtual void log(LogLevel level, const char* text) = 0;
};

// Hands every message to one output function; the default one prints
// "<prefix>\t<text>\n" through the platform's printMessage, which adds its own
// end of line.
class Logger : public LoggerInterface {
public:
    using OutputFunction = std::function<void(LogLevel, const char*)>;

    Logger();
    explicit Logger(OutputFunction output);
    ~Logger() override;

    void log(LogLevel level, const char* text) override;
    void setOutput(OutputFunction output);

    static void defaultOutput(LogLevel level, const char* text);

private:
    OutputFunction output_;
};

// The runtime's one logger, built when the library is loaded.
LoggerInterface& console();

// Logs through the runtime's logger.
void consolelog(LogLevel level, const char* text);

} // namespace DSPR
