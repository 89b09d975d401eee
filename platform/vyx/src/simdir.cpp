#include "simdir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <vyx/vyx.h>

namespace vyx {
namespace sim {

namespace {

const char* const kDefaultSimDir = "/var/run/vyx/sim";

const char* const kFunctions[] = {
    "vyx_init",
    "vyx_deinit",
    "vyx_dbg_generate_dump",
    "vyx_user_channel_create",
    "vyx_user_channel_set",
    "vyx_user_channel_pull",
    "vyx_user_channel_destroy",
    "vyx_drop_reason_group_init",
    "vyx_drop_reason_group_bind",
    "vyx_drop_reason_group_enable",
    "vyx_drop_reason_group_disable",
    "vyx_drop_reason_group_unbind",
    "vyx_drop_reason_group_deinit",
};

struct StatusName {
    const char* name;
    int value;
};

const StatusName kStatusNames[] = {
    {"VYX_STATUS_SUCCESS_E", VYX_STATUS_SUCCESS_E},
    {"VYX_STATUS_ERROR_E", VYX_STATUS_ERROR_E},
    {"VYX_STATUS_NULL_PARAM_E", VYX_STATUS_NULL_PARAM_E},
    {"VYX_STATUS_INVALID_PARAM_E", VYX_STATUS_INVALID_PARAM_E},
    {"VYX_STATUS_NOT_INITIALIZED_E", VYX_STATUS_NOT_INITIALIZED_E},
    {"VYX_STATUS_ALREADY_INITIALIZED_E", VYX_STATUS_ALREADY_INITIALIZED_E},
    {"VYX_STATUS_CHANNEL_NOT_FOUND_E", VYX_STATUS_CHANNEL_NOT_FOUND_E},
    {"VYX_STATUS_GROUP_NOT_INITIALIZED_E", VYX_STATUS_GROUP_NOT_INITIALIZED_E},
    {"VYX_STATUS_GROUP_NOT_BOUND_E", VYX_STATUS_GROUP_NOT_BOUND_E},
    {"VYX_STATUS_IN_USE_E", VYX_STATUS_IN_USE_E},
    {"VYX_STATUS_NO_RESOURCES_E", VYX_STATUS_NO_RESOURCES_E},
    {"VYX_STATUS_NOT_PULL_MODE_E", VYX_STATUS_NOT_PULL_MODE_E},
    {"VYX_STATUS_IO_ERROR_E", VYX_STATUS_IO_ERROR_E},
};

std::string systemError(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads straight into the string's own storage, growing it as the file turns out longer.
bool readAll(int fd, std::string& out)
{
    size_t used = out.size();
    while (true) {
        if (out.size() - used < 65536) {
            out.resize(std::max({out.capacity(), out.size() * 2, used + 65536}));
        }
        ssize_t n = ::read(fd, &out[used], out.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            out.resize(used);
            return false;
        }
        if (n == 0) {
            out.resize(used);
            return true;
        }
        used += static_cast<size_t>(n);
    }
}

bool parseNumber(const std::string& text, long long min, long long max, long long& value)
{
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) {
        return false;
    }
    value = v;
    return true;
}

bool parseStatus(const std::string& text, int& status)
{
    for (const StatusName& s : kStatusNames) {
        if (text == s.name) {
            status = s.value;
            return true;
        }
    }
    long long v = 0;
    if (!parseNumber(text, 0, 0x7FFFFFFF, v)) {
        return false;
    }
    status = static_cast<int>(v);
    return true;
}

bool knownFunction(const std::string& name)
{
    for (const char* f : kFunctions) {
        if (name == f) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string simDir()
{
    const char* env = std::getenv("VYX_SIM_DIR");
    if (env == nullptr || *env == '\0') {
        return kDefaultSimDir;
    }
    return env;
}

bool readFile(const std::string& path, FileSnapshot& out, std::string& error)
{
    // clear() keeps the buffer, so a reused snapshot does not touch fresh memory again
    out.exists = false;
    out.content.clear();
    out.dev = 0;
    out.ino = 0;
    out.mode = 0644;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return true;
        }
        error = systemError("cannot open", path);
        return false;
    }
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        out.dev = st.st_dev;
        out.ino = st.st_ino;
        out.mode = st.st_mode & 07777;
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            // one read past the end finds the end of the file without another allocation
            out.content.reserve(static_cast<size_t>(st.st_size) + 65536);
        }
        ok = readAll(fd, out.content);
    }
    if (!ok) {
        error = systemError("cannot read", path);
    }
    ::close(fd);
    out.exists = ok;
    return ok;
}

LineReader::~LineReader()
{
    close();
}

void LineReader::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void LineReader::release()
{
    close();
    std::string().swap(buffer_);
    start_ = 0;
    end_ = 0;
    eof_ = true;
}

bool LineReader::open(const std::string& path, std::string& error, size_t offset, bool wholeTail)
{
    close();
    path_ = path;
    exists_ = false;
    eof_ = false;
    wholeTail_ = wholeTail;
    start_ = 0;
    end_ = 0;
    consumed_ = 0;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return true;
        }
        error = systemError("cannot open", path);
        return false;
    }
    struct stat st{};
    if (::fstat(fd_, &st) != 0 || (offset > 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)) {
        error = systemError("cannot read", path);
        close();
        return false;
    }
    exists_ = true;
    // sized from what there is to read, so a small file costs little
    size_t left = st.st_size > static_cast<off_t>(offset) ? static_cast<size_t>(st.st_size) - offset : 0;
    size_t want = std::min<size_t>(std::max<size_t>(left + 1, 4096), 1024 * 1024);
    if (buffer_.size() < want) {
        buffer_.resize(want);
    }
    return true;
}

bool LineReader::next(std::string_view& line, std::string& error)
{
    if (!exists_) {
        return false;
    }
    while (true) {
        const char* base = buffer_.data();
        if (const void* nl = std::memchr(base + start_, '\n', end_ - start_)) {
            size_t pos = static_cast<size_t>(static_cast<const char*>(nl) - base);
            line = std::string_view(base + start_, pos - start_);
            consumed_ += pos + 1 - start_;
            start_ = pos + 1;
            return true;
        }
        if (eof_) {
            if (start_ == end_ || !wholeTail_) {
                return false;
            }
            line = std::string_view(base + start_, end_ - start_);
            consumed_ += end_ - start_;
            start_ = end_;
            return true;
        }
        // keep the partial line at the front and read more behind it
        if (start_ > 0) {
            std::memmove(&buffer_[0], base + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        if (end_ == buffer_.size()) {
            buffer_.resize(buffer_.size() * 2);
        }
        ssize_t n = ::read(fd_, &buffer_[end_], buffer_.size() - end_);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = systemError("cannot read", path_);
            return false;
        }
        if (n == 0) {
            eof_ = true;
            close();
        }
        end_ += static_cast<size_t>(n);
    }
}

bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode, std::string& error)
{
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = systemError("cannot create", tmp);
        return false;
    }
    bool ok = writeAll(fd, content.data(), content.size());
    // rename alone is atomic against a crash of the process; the folder lives on tmpfs, so
    // an fsync would buy nothing there and stall pulls on disk-backed test folders
    ok = ok && ::fchmod(fd, mode) == 0;
    if (!ok) {
        error = systemError("cannot write", tmp);
    }
    if (::close(fd) != 0 && ok) {
        error = systemError("cannot write", tmp);
        ok = false;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        error = systemError("cannot rename onto", path);
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
    }
    return ok;
}

bool appendToFile(const std::string& path, const std::string& content, std::string& error)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = systemError("cannot open", path);
        return false;
    }
    bool ok = writeAll(fd, content.data(), content.size());
    if (!ok) {
        error = systemError("cannot write", path);
    }
    ::close(fd);
    return ok;
}

void appendTrace(const std::string& line)
{
    std::string path = simDir() + "/trace.log";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::string text = line + "\n";
    if (!writeAll(fd, text.data(), text.size())) {
        syslog(LOG_WARNING, "libvyx: cannot write %s: %s", path.c_str(), std::strerror(errno));
    }
    ::close(fd);
}

FeedLock::FeedLock(const std::string& dir)
{
    std::string path = dir + "/drops.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

FeedLock::~FeedLock()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool takeInjectedFailure(const char* function, int& status)
{
    std::string path = simDir() + "/fail";
    FileSnapshot file;
    std::string error;
    if (!readFile(path, file, error)) {
        syslog(LOG_WARNING, "libvyx: %s", error.c_str());
        return false;
    }
    if (!file.exists || file.content.empty()) {
        return false;
    }
    std::istringstream in(file.content);
    std::string line;
    std::string rewritten;
    bool found = false;
    bool changed = false;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string name;
        std::string statusText;
        std::string countText;
        std::string extra;
        words >> name >> statusText >> countText >> extra;
        bool keep = true;
        if (name.empty() || name[0] == '#') {
            // blank or comment
        } else if (!knownFunction(name)) {
            syslog(LOG_WARNING, "libvyx: %s line %zu ignored: unknown function \"%s\"", path.c_str(), number,
                   name.c_str());
        } else {
            int lineStatus = 0;
            long long count = -1;
            if (!parseStatus(statusText, lineStatus)) {
                syslog(LOG_WARNING, "libvyx: %s line %zu ignored: bad status \"%s\"", path.c_str(), number,
                       statusText.c_str());
            } else if (!extra.empty() || (!countText.empty() && !parseNumber(countText, 1, 0x7FFFFFFF, count))) {
                syslog(LOG_WARNING, "libvyx: %s line %zu ignored: bad count \"%s\"", path.c_str(), number,
                       countText.c_str());
            } else if (!found && name == function) {
                found = true;
                status = lineStatus;
                if (count > 0) {
                    changed = true;
                    if (count > 1) {
                        rewritten += name + " " + statusText + " " + std::to_string(count - 1) + "\n";
                    }
                    keep = false;
                }
            }
        }
        if (keep) {
            rewritten += line + "\n";
        }
    }
    if (changed && !writeFileAtomically(path, rewritten, file.mode, error)) {
        syslog(LOG_WARNING, "libvyx: %s", error.c_str());
    }
    return found;
}

}  // namespace sim
}  // namespace vyx
