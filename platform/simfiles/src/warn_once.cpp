/*
 * Keeps a process-wide set of keys under a mutex, so each key's warning reaches syslog once. The
 * two-argument form uses the message as its key.
 */
#include <simfiles/warn_once.h>

#include <syslog.h>

#include <mutex>
#include <set>

namespace simfiles {

void warnOnce(const char* library, const std::string& key, const std::string& message)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> lock(mutex);
    if (reported.insert(key).second) {
        ::syslog(LOG_WARNING, "%s: %s", library, message.c_str());
    }
}

void warnOnce(const char* library, const std::string& message)
{
    warnOnce(library, message, message);
}

}  // namespace simfiles
