/*
 * Wraps a non-blocking Linux eventfd counter: create it, add one to it, and read and reset it.
 * Each call retries on EINTR and turns any other failure into a std::runtime_error carrying the
 * strerror text.
 */
#include "eventfd.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/eventfd.h>
#include <unistd.h>

namespace swss {
namespace detail {

namespace {

[[noreturn]] void fail(const char* what, int err)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(err));
}

} // namespace

int makeEventFd()
{
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        fail("eventfd", errno);
    }
    return fd;
}

void signalEventFd(int fd)
{
    const uint64_t one = 1;
    for (;;) {
        const ssize_t n = ::write(fd, &one, sizeof(one));
        if (n == static_cast<ssize_t>(sizeof(one))) {
            return;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A short write sets no errno, so EIO is reported for it.
        fail("eventfd write", n < 0 ? errno : EIO);
    }
}

uint64_t drainEventFd(int fd)
{
    uint64_t count = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &count, sizeof(count));
        if (n == static_cast<ssize_t>(sizeof(count))) {
            return count;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The descriptor is non-blocking, so a counter at zero yields EAGAIN; this is reported as
        // a count of 0, not as an error.
        if (n < 0 && errno == EAGAIN) {
            return 0;
        }
        fail("eventfd read", n < 0 ? errno : EIO);
    }
}

} // namespace detail
} // namespace swss
