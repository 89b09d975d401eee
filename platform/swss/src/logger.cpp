/*
 * A process-wide logger that passes printf-style messages to vsyslog, filtered by a minimum
 * priority kept in an atomic. A numerically larger priority is less severe, so a message is
 * dropped when its number exceeds the minimum.
 */
#include "swss/logger.h"

#include <cstdarg>

#include <syslog.h>

namespace swss {

Logger& Logger::getInstance()
{
    static Logger logger;
    return logger;
}

void Logger::setMinPrio(Priority prio)
{
    getInstance().m_minPrio = prio;
}

Logger::Priority Logger::getMinPrio()
{
    return static_cast<Priority>(getInstance().m_minPrio.load());
}

void Logger::write(Priority prio, const char* fmt, ...)
{
    if (prio > m_minPrio) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vsyslog(prio, fmt, ap);
    va_end(ap);
}

} // namespace swss
