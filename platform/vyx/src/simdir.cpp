/*
 * Provides the helpers shared across the simulation folder: its path, a line reader, an appender
 * and the feed lock. LineReader opens a file at an offset and hands out lines as views into one
 * buffer, which grows as needed and is reused from file to file. next may move or enlarge that
 * buffer, so a view is only valid until the next call to next, open or release. appendToFile
 * opens, writes and closes the file on each call, and FeedLock holds an flock on drops.lock for
 * its whole lifetime.
 */
#include "simdir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <simfiles/file_io.h>

namespace vyx {
namespace sim {

using simfiles::systemError;
using simfiles::writeAll;

namespace {

const char* const kDefaultSimDir = "/var/run/vyx/sim";

}  // namespace

std::string simDir()
{
    const char* env = std::getenv("VYX_SIM_DIR");
    // An empty variable counts as unset.
    if (env == nullptr || *env == '\0') {
        return kDefaultSimDir;
    }
    return env;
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
        // A missing file, or a path through a missing folder, leaves exists_ false, and next then
        // reports no lines.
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
    // The extra byte lets a file that fits be read whole, with its end seen on the following read
    // without a doubling. The size is kept between 4 KiB and 1 MiB: a 100-byte file gets 4096
    // bytes, and a 10 MiB file starts at 1 MiB and grows in next. The buffer is never shrunk here.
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
        // consumed_ counts each line together with its line feed, so offset plus consumed always
        // points at the start of the next unread line.
        if (const void* nl = std::memchr(base + start_, '\n', end_ - start_)) {
            size_t pos = static_cast<size_t>(static_cast<const char*>(nl) - base);
            line = std::string_view(base + start_, pos - start_);
            consumed_ += pos + 1 - start_;
            start_ = pos + 1;
            return true;
        }
        if (eof_) {
            // Without wholeTail, a trailing line with no line feed is neither handed out nor
            // counted, so an open at the advanced offset reads it again later.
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
        // The descriptor is closed at the end of the file; the next loop turn then takes the eof_
        // branch.
        if (n == 0) {
            eof_ = true;
            close();
        }
        end_ += static_cast<size_t>(n);
    }
}

bool appendToFile(const std::string& path, const std::string& content, std::string& error)
{
    // O_APPEND makes each write land at the file's current end, even when other processes append
    // to it too.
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

FeedLock::FeedLock(const std::string& dir)
{
    std::string path = dir + "/drops.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
        // Retries only when a signal interrupted the wait. Any other failure leaves the folder
        // unlocked; the lock ends when the descriptor is closed.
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

}  // namespace sim
}  // namespace vyx
