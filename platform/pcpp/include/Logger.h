#pragma once

namespace pcpp {

// The library's log. The subset writes no log lines of its own, so silencing them changes
// nothing here; the call exists so that a program silences the full library's log with the
// same line whichever of the two it is built against.
class Logger {
public:
    static Logger& getInstance()
    {
        static Logger instance;
        return instance;
    }

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void suppressLogs() {}

private:
    Logger() = default;
};

} // namespace pcpp
