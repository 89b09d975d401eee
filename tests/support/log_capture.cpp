/*
 * Implements LogCapture: the constructor makes a unique empty file and points VYX_LOG_CAPTURE at
 * it, saving any earlier value, and the destructor restores that value and deletes the file.
 * entries() reparses the whole file on every call, and contains() and dump() go through it, so
 * they see lines written by any process since the last clear().
 */
#include "log_capture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace vyx {
namespace test {

namespace {

constexpr const char* captureVariable = "VYX_LOG_CAPTURE";

std::string unescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash escapes the next character: n becomes a line feed and any other character
        // stands for itself, so a doubled backslash decodes to one; a lone trailing backslash is
        // kept.
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            out += text[i] == 'n' ? '\n' : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

LogCapture::LogCapture()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vyx-logcapture-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw std::runtime_error("LogCapture: cannot create " + pattern);
    }
    // Only the unique name is kept; later reads and truncation open the file again by path.
    close(fd);
    m_path = name.data();
    // The earlier value is saved so a nested capture can hand the variable back to the outer one.
    if (const char* previous = std::getenv(captureVariable)) {
        m_hadPrevious = true;
        m_previous = previous;
    }
    setenv(captureVariable, m_path.c_str(), 1);
}

LogCapture::~LogCapture()
{
    if (m_hadPrevious) {
        setenv(captureVariable, m_previous.c_str(), 1);
    } else {
        unsetenv(captureVariable);
    }
    unlink(m_path.c_str());
}

std::vector<LogEntry> LogCapture::entries() const
{
    std::vector<LogEntry> result;
    std::ifstream in(m_path);
    std::string line;
    while (std::getline(in, line)) {
        // "<priority> <text>"
        if (line.size() < 2 || line[0] < '0' || line[0] > '7' || line[1] != ' ') {
            // A line not in the "digit space text" form is kept with priority -1 rather than
            // dropped, so dump() still shows it.
            result.push_back(LogEntry{-1, unescape(line)});
            continue;
        }
        result.push_back(LogEntry{line[0] - '0', unescape(line.substr(2))});
    }
    return result;
}

bool LogCapture::contains(int priority, const std::string& text) const
{
    for (const LogEntry& entry : entries()) {
        if (entry.priority == priority && entry.text == text) {
            return true;
        }
    }
    return false;
}

std::string LogCapture::dump() const
{
    std::ostringstream out;
    out << "captured syslog (" << m_path << "):\n";
    for (const LogEntry& entry : entries()) {
        out << "  [" << entry.priority << "] " << entry.text << "\n";
    }
    return out.str();
}

void LogCapture::clear()
{
    if (truncate(m_path.c_str(), 0) != 0) {
        throw std::runtime_error("LogCapture: cannot truncate " + m_path);
    }
}

} // namespace test
} // namespace vyx
