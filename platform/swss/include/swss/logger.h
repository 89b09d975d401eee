#pragma once

#include <atomic>

namespace swss {

// Writes to syslog. Messages above the minimum priority (NOTICE unless set) are dropped.
class Logger {
public:
    enum Priority {
        SWSS_EMERG,
        SWSS_ALERT,
        SWSS_CRIT,
        SWSS_ERROR,
        SWSS_WARN,
        SWSS_NOTICE,
        SWSS_INFO,
        SWSS_DEBUG,
    };

    static Logger& getInstance();
    static void setMinPrio(Priority prio);
    static Priority getMinPrio();

    void write(Priority prio, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

private:
    Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    std::atomic<int> m_minPrio{SWSS_NOTICE};
};

} // namespace swss
