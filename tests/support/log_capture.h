#pragma once

#include <string>
#include <vector>

namespace vyx {
namespace test {

struct LogEntry {
    int priority; // 0 (LOG_EMERG) to 7 (LOG_DEBUG)
    std::string text;

    bool operator==(const LogEntry& other) const { return priority == other.priority && text == other.text; }
};

// Captures the syslog messages of this process and of the children it starts with the
// environment it sets: the constructor makes a fresh capture file and points VYX_LOG_CAPTURE
// at it; the destructor restores the variable and removes the file. Children that are not
// linked with the interposer need it preloaded: LD_PRELOAD=VYX_LOGCAPTURE_LIB.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every message so far, in the order written.
    std::vector<LogEntry> entries() const;
    // Whether a message of exactly this priority and text was written.
    bool contains(int priority, const std::string& text) const;
    // The messages as text, one per line, for failure messages.
    std::string dump() const;
    // Forgets the messages so far.
    void clear();

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    bool m_hadPrevious = false;
    std::string m_previous;
};

} // namespace test
} // namespace vyx
