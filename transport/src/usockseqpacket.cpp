#include "usockseqpacket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "timeoutoption.h"

namespace {

// Longest path that still leaves the address's path field NUL-terminated.
constexpr size_t maxPathLength = sizeof(sockaddr_un::sun_path) - 1;

// Keeps errno across the logging of a failure, so the caller can still tell why it failed.
class ErrnoGuard {
public:
    ErrnoGuard() : saved(errno) {}
    ~ErrnoGuard() { errno = saved; }
    ErrnoGuard(const ErrnoGuard&) = delete;
    ErrnoGuard& operator=(const ErrnoGuard&) = delete;
    const char* text() const { return strerror(saved); }

private:
    int saved;
};

// Describes one record, a byte range of the pieces joined, for sendmsg: the pieces it covers
// are pointed at, not copied, unless it covers more of them than one call may take.
class RecordGatherer {
public:
    explicit RecordGatherer(const std::vector<std::string_view>& pieces) : pieces(pieces) {}

    // The message header of the bytes [offset, offset + length); valid until the next call.
    msghdr record(size_t offset, size_t length) {
        vectors.clear();
        // the records go forward, so the walk resumes at the piece the last one ended in
        while (pieceIndex < pieces.size() && pieceStart + pieces[pieceIndex].size() <= offset) {
            pieceStart += pieces[pieceIndex].size();
            ++pieceIndex;
        }
        size_t start = pieceStart;
        for (size_t i = pieceIndex; i < pieces.size() && start < offset + length; ++i) {
            const std::string_view piece = pieces[i];
            const size_t from = std::max(offset, start) - start;
            const size_t to = std::min(offset + length - start, piece.size());
            if (to > from) {
                vectors.push_back({const_cast<char*>(piece.data() + from), to - from});
            }
            start += piece.size();
        }
        if (vectors.size() > maxVectors) {
            bounce.clear();
            for (const iovec& v : vectors) {
                bounce.append(static_cast<const char*>(v.iov_base), v.iov_len);
            }
            vectors.assign(1, iovec{&bounce[0], bounce.size()});
        }
        msghdr header;
        memset(&header, 0, sizeof(header));
        header.msg_iov = vectors.data();
        header.msg_iovlen = vectors.size();
        return header;
    }

private:
    // sendmsg refuses more vectors than IOV_MAX
    static constexpr size_t maxVectors = IOV_MAX;

    const std::vector<std::string_view>& pieces;
    size_t pieceIndex = 0;
    // offset of pieces[pieceIndex] in the joined message
    size_t pieceStart = 0;
    std::vector<iovec> vectors;
    std::string bounce;
};

// The longest single wait on the peer, so that a stop check is asked at least this often.
constexpr int longestWaitMs = 1000;

// The time-out the socket carries (SO_SNDTIMEO or SO_RCVTIMEO) in milliseconds, rounded up;
// -1 when it has none.
long long socketTimeoutMs(int fd, int option) {
    timeval value{};
    socklen_t length = sizeof(value);
    if (::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0 || (value.tv_sec <= 0 && value.tv_usec <= 0)) {
        return -1;
    }
    return static_cast<long long>(value.tv_sec) * 1000 + (value.tv_usec + 999) / 1000;
}

enum class Waited { Again, TimedOut, Interrupted, Failed };

// Waits until the socket can take or give a record, in steps of at most a second. The calls
// themselves never block, so the time-out is kept here, as the kernel keeps it for a blocking
// call: the longest wait of one record, counted from its first wait.
class PeerWait {
public:
    using Clock = std::chrono::steady_clock;

    PeerWait(int fd, short events, int timeoutOption)
        : fd(fd), events(events), limitMs(socketTimeoutMs(fd, timeoutOption)) {}

    // The next record gets the whole time-out.
    void restart() { waiting = false; }

    // One step of at most longestMs: Again when the socket became ready or the step ran out;
    // Failed leaves errno.
    Waited step(long long longestMs) {
        const Clock::time_point now = Clock::now();
        if (!waiting) {
            waiting = true;
            deadline = now + std::chrono::milliseconds(limitMs);
        }
        int stepMs = static_cast<int>(std::min<long long>(longestWaitMs, longestMs));
        if (limitMs >= 0) {
            if (now >= deadline) {
                return Waited::TimedOut;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            stepMs = static_cast<int>(std::min<long long>(stepMs, left));
        }
        pollfd entry = {fd, events, 0};
        if (::poll(&entry, 1, stepMs) < 0) {
            return errno == EINTR ? Waited::Interrupted : Waited::Failed;
        }
        return Waited::Again;
    }

private:
    int fd;
    short events;
    long long limitMs;
    bool waiting = false;
    Clock::time_point deadline;
};

bool stopAsked(const StopCheck& stopRequested) {
    return stopRequested && stopRequested();
}

// How long a send may still wait on a peer that takes nothing in, once stopped: a reply that
// the peer keeps taking in goes out whole, one that it left for a second is cut.
constexpr std::chrono::milliseconds stalledPeerGrace{1000};

// After a stop, how much longer a call may wait, in milliseconds (0: give up now); -1 while no
// stop was asked, so the call waits as its time-out allows. lastExchange is when a record last
// passed on the connection, the peer's last sign that it follows; without one, the call gives
// up at once, as a receive does. The sign may predate the stop: a buffer that someone else
// filled (the library's dump writes on the descriptor) has been waiting on the peer since.
long long waitLeftAfterStop(const StopCheck& stopRequested,
                            const std::optional<PeerWait::Clock::time_point>& lastExchange) {
    if (!stopAsked(stopRequested)) {
        return -1;
    }
    if (!lastExchange) {
        return 0;
    }
    const PeerWait::Clock::time_point until = *lastExchange + stalledPeerGrace;
    const PeerWait::Clock::time_point now = PeerWait::Clock::now();
    if (now >= until) {
        return 0;
    }
    return std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
}

// The log lines of one kind of call.
struct CallTexts {
    const char* interrupted;
    const char* timedOut;
    // followed by the system's error text
    const char* failed;
};

const CallTexts sendTexts = {"send(): interrupted by a signal, ignore and proceed", "send(): client connection timeout",
                             "send(): failed to sent data to client"};
const CallTexts recvTexts = {"recv(): interrupted by a signal, ignore and proceed", "recv(): client connection timeout",
                             "recv(): failed to read data from socket"};

enum class Called { Done, Failed, Stopped };

// Repeats call, which never blocks, until it does more than "would block", waiting on the
// socket in between. Done leaves the call's result in n; Failed was logged, with errno kept;
// Stopped is the owner's to report. The stop is asked only before a wait, so what needs no
// wait is still done; waitLeft says how long a stopped call may still wait (see
// waitLeftAfterStop).
template <typename Call, typename WaitLeft>
Called callWithWaits(PeerWait& wait, const CallTexts& texts, WaitLeft waitLeft, Call call, ssize_t& n) {
    for (;;) {
        n = call();
        if (n >= 0) {
            return Called::Done;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const long long left = waitLeft();
            if (left == 0) {
                return Called::Stopped;
            }
            const Waited waited = wait.step(left < 0 ? longestWaitMs : left);
            if (waited == Waited::Again) {
                continue;
            }
            if (waited == Waited::TimedOut) {
                syslog(LOG_NOTICE, "%s", texts.timedOut);
                errno = EAGAIN;
                return Called::Failed;
            }
            if (waited == Waited::Interrupted) {
                syslog(LOG_DEBUG, "%s", texts.interrupted);
                continue;
            }
        } else if (errno == EINTR) {
            syslog(LOG_DEBUG, "%s", texts.interrupted);
            continue;
        }
        ErrnoGuard guard;
        syslog(LOG_ERR, "%s: %s", texts.failed, guard.text());
        return Called::Failed;
    }
}

sockaddr_un makeAddress(const std::string& path) {
    sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.data(), std::min(path.size(), maxPathLength));
    return address;
}

} // namespace

USockSeqPacket::USockSeqPacket() : swss::Selectable(0), fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
    if (fd == -1) {
        ErrnoGuard guard;
        syslog(LOG_ERR, "socket(): failed to create socket: %s", guard.text());
    }
    initSocketBufferSize();
}

USockSeqPacket::USockSeqPacket(int fd) : swss::Selectable(0), fd(fd) {
    initSocketBufferSize();
}

USockSeqPacket::USockSeqPacket(const std::string& path) : USockSeqPacket() {
    if (fd == -1) {
        return;
    }
    bool listening = false;
    if (path.empty() || path.size() > maxPathLength) {
        syslog(LOG_ERR, "bind(): socket path \"%s\" must have 1 to %zu characters, it has %zu",
               path.c_str(), maxPathLength, path.size());
        errno = path.empty() ? EINVAL : ENAMETOOLONG;
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        ErrnoGuard guard;
        syslog(LOG_ERR, "unlink(): failed to remove %s: %s", path.c_str(), guard.text());
    } else {
        const sockaddr_un address = makeAddress(path);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ErrnoGuard guard;
            syslog(LOG_ERR, "bind(): failed to bind socket to %s: %s", path.c_str(), guard.text());
        } else if (::listen(fd, 1) != 0) {
            ErrnoGuard guard;
            syslog(LOG_ERR, "listen(): failed to listen on %s: %s", path.c_str(), guard.text());
        } else {
            listening = true;
        }
    }
    if (!listening) {
        ErrnoGuard guard;
        ::close(fd);
        fd = -1;
    }
}

USockSeqPacket::~USockSeqPacket() {
    if (fd != -1) {
        ::close(fd);
    }
}

bool USockSeqPacket::send(const std::string& message) {
    return sendPieces({message});
}

bool USockSeqPacket::sendPieces(const std::vector<std::string_view>& pieces) {
    size_t total = 0;
    for (std::string_view piece : pieces) {
        total += piece.size();
    }
    RecordGatherer gather(pieces);
    PeerWait wait(fd, POLLOUT, SO_SNDTIMEO);
    size_t sent = 0;
    while (sent < total) {
        const size_t chunk = std::min(total - sent, static_cast<size_t>(std::max(sendChunkSize, 0)));
        if (chunk == 0) {
            // Without a known buffer size nothing could ever go out.
            syslog(LOG_ERR, "send(): failed to sent data to client: %s", "no send buffer size");
            errno = ENOBUFS;
            return false;
        }
        const msghdr header = gather.record(sent, chunk);
        wait.restart();
        const auto sendRecord = [this, &header] { return ::sendmsg(fd, &header, MSG_DONTWAIT); };
        const auto waitLeft = [this] { return waitLeftAfterStop(stopRequested, lastExchange); };
        ssize_t n = 0;
        const Called called = callWithWaits(wait, sendTexts, waitLeft, sendRecord, n);
        if (called == Called::Stopped) {
            syslog(LOG_NOTICE, "send(): stopped after %zu of %zu bytes", sent, total);
            errno = ECANCELED;
            return false;
        }
        if (called == Called::Failed) {
            return false;
        }
        sent += static_cast<size_t>(n);
        lastExchange = PeerWait::Clock::now();
    }
    return true;
}

bool USockSeqPacket::recv(std::string& message) {
    std::vector<char> buffer(receiveSize());
    const ssize_t length = recvInto(buffer.data(), buffer.size());
    if (length < 0) {
        return false;
    }
    message.assign(buffer.data(), std::min(static_cast<size_t>(length), buffer.size()));
    return true;
}

ssize_t USockSeqPacket::recvInto(char* buffer, size_t size) {
    PeerWait wait(fd, POLLIN, SO_RCVTIMEO);
    // MSG_TRUNC makes the kernel report the record's full length, so a cut is seen.
    const auto receiveRecord = [this, buffer, size] { return ::recv(fd, buffer, size, MSG_TRUNC | MSG_DONTWAIT); };
    // a request that has not come by the stop is not waited for
    const auto waitLeft = [this] { return waitLeftAfterStop(stopRequested, std::nullopt); };
    ssize_t n = 0;
    const Called called = callWithWaits(wait, recvTexts, waitLeft, receiveRecord, n);
    if (called == Called::Stopped) {
        syslog(LOG_NOTICE, "recv(): stopped before a record arrived");
        errno = ECANCELED;
        return -1;
    }
    if (called == Called::Failed) {
        return -1;
    }
    if (n > 0) {
        lastExchange = PeerWait::Clock::now();
    }
    if (static_cast<size_t>(n) > size) {
        syslog(LOG_WARNING, "recv(): record of %zd bytes cut to the receive size of %zu bytes", n, size);
    }
    return n;
}

void USockSeqPacket::setTimeout(int seconds) {
    timeval timeout;
    timeout.tv_sec = socketTimeoutSeconds(seconds);
    timeout.tv_usec = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

void USockSeqPacket::setStopCheck(StopCheck check) {
    stopRequested = std::move(check);
}

int USockSeqPacket::getFd() {
    return fd;
}

uint64_t USockSeqPacket::readData() {
    return 0;
}

std::unique_ptr<Connection> USockSeqPacket::accept() {
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client == -1) {
        ErrnoGuard guard;
        syslog(LOG_ERR, "accept(): failed to accept connection: %s", guard.text());
    }
    return std::make_unique<USockSeqPacket>(client);
}

void USockSeqPacket::connect(const std::string& path) {
    const sockaddr_un address = makeAddress(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ErrnoGuard guard;
        syslog(LOG_ERR, "connect(): failed to connect to %.*s: %s", static_cast<int>(maxPathLength), path.c_str(),
               guard.text());
    }
}

size_t USockSeqPacket::recordSize() const {
    return static_cast<size_t>(std::max(sendChunkSize, 0));
}

size_t USockSeqPacket::receiveSize() const {
    return static_cast<size_t>(std::max(recvChunkSize, 0));
}

void USockSeqPacket::initSocketBufferSize() {
    sendChunkSize = 0;
    recvChunkSize = 0;
    if (fd == -1) {
        return;
    }
    int size = 0;
    socklen_t length = sizeof(size);
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0) {
        sendChunkSize = size / 2;
    } else {
        ErrnoGuard guard;
        syslog(LOG_ERR, "getsockopt(): failed to read the send buffer size: %s", guard.text());
    }
    size = 0;
    length = sizeof(size);
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0) {
        recvChunkSize = size / 2;
    } else {
        ErrnoGuard guard;
        syslog(LOG_ERR, "getsockopt(): failed to read the receive buffer size: %s", guard.text());
    }
}
