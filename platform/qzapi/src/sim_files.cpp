#include "sim_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace qzsim {

namespace {

const char* const kDefaultSimDir = "/var/run/vyx/qzsim";

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool replaceFile(const std::string& path, const std::string& text)
{
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, text);
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// A problem is reported once per process, not on every call that meets it again.
void warnOnce(const std::string& key, const std::string& message)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> lock(mutex);
    if (reported.insert(key).second) {
        warn(message);
    }
}

void warnOnce(const std::string& message)
{
    warnOnce(message, message);
}

struct FailRule {
    std::string function;
    qz_status_t status = 0;
    bool counted = false;
    unsigned long count = 0;
};

bool parseUnsigned(const std::string& text, int base, unsigned long long max, unsigned long long& out)
{
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) {
        return false;
    }
    out = v;
    return true;
}

// "FUNCTION STATUS [COUNT]"; false for anything else.
bool parseFailRule(const std::string& line, FailRule& rule)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    if (words.size() < 2 || words.size() > 3) {
        return false;
    }
    unsigned long long status = 0;
    if (!parseUnsigned(words[1], 0, UINT32_MAX, status)) {
        return false;
    }
    rule.function = words[0];
    rule.status = static_cast<qz_status_t>(status);
    rule.counted = words.size() == 3;
    if (rule.counted) {
        unsigned long long count = 0;
        if (!parseUnsigned(words[2], 10, UINT32_MAX, count)) {
            return false;
        }
        rule.count = static_cast<unsigned long>(count);
    }
    return true;
}

bool isBlankOrComment(const std::string& line)
{
    size_t first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == '#';
}

} // namespace

std::string simDir()
{
    const char* dir = std::getenv("QZ_SIM_DIR");
    if (dir == nullptr || *dir == '\0') {
        return kDefaultSimDir;
    }
    return dir;
}

void warn(const std::string& message)
{
    ::syslog(LOG_WARNING, "qzapi: %s", message.c_str());
}

void appendTrace(const std::string& dir, const std::string& line)
{
    int fd = ::open((dir + "/trace.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // one write per line, so lines of several writers never interleave
    if (!writeAll(fd, line + "\n")) {
        warnOnce("cannot write " + dir + "/trace.log: " + std::strerror(errno));
    }
    ::close(fd);
}

bool takeInjectedFailure(const std::string& dir, const std::string& function, qz_status_t& status)
{
    std::string path = dir + "/fail";
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    in.close();

    for (size_t i = 0; i < lines.size(); ++i) {
        if (isBlankOrComment(lines[i])) {
            continue;
        }
        FailRule rule;
        if (!parseFailRule(lines[i], rule)) {
            warnOnce(path + "\n" + lines[i], path + ": line " + std::to_string(i + 1) +
                     " is not \"FUNCTION STATUS [COUNT]\", ignored: " + lines[i]);
            continue;
        }
        if (rule.function != function || (rule.counted && rule.count == 0)) {
            continue;
        }
        status = rule.status;
        if (rule.counted) {
            if (rule.count == 1) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                lines[i] = rule.function + " " + std::to_string(rule.status) + " " +
                           std::to_string(rule.count - 1);
            }
            std::string text;
            for (const auto& l : lines) {
                text += l;
                text += '\n';
            }
            if (!replaceFile(path, text)) {
                warnOnce("cannot rewrite " + path + ": " + std::strerror(errno));
            }
        }
        return true;
    }
    return false;
}

void writeStateFile(const std::string& dir, const std::string& name, const std::string& text)
{
    if (!isDirectory(dir)) {
        return;
    }
    std::string path = dir + "/" + name;
    if (!replaceFile(path, text)) {
        warnOnce("cannot write " + path + ": " + std::strerror(errno));
    }
}

} // namespace qzsim
