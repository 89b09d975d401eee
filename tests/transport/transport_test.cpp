/*
 * Tests USockSeqPacket on real SOCK_SEQPACKET Unix sockets: connected socket pairs, and listening
 * paths inside a fresh temporary folder that SetUp makes and TearDown removes. getsockopt, socket
 * and listen are interposed by symbol, so a test can fake the kernel's buffer sizes or make a step
 * fail with a chosen errno. Those fakes live in file-level globals that TearDown clears. Each test
 * drives send, sendPieces, recv or recvInto on one end and the raw peer descriptor on the other,
 * with helper threads that deliver SIGUSR1, raise a stop flag or read slowly. It then checks
 * results, errno and the log lines that LogCapture collects.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <swss/select.h>

#include "log_capture.h"
#include "usockseqpacket.h"

namespace {

// Buffer sizes that getsockopt reports while set (0: the kernel's own), so that a test can
// pick chunk sizes below the kernel's minimum buffer.
int fakeSendBuffer = 0;
int fakeReceiveBuffer = 0;

} // namespace

// This definition takes the place of the C library's getsockopt for the whole test binary,
// including calls made inside USockSeqPacket. The real function is looked up once through
// RTLD_NEXT. Only SO_SNDBUF and SO_RCVBUF at SOL_SOCKET are faked, and only while the fake is
// positive and the caller's space holds an int. Every other query goes to the real call.
extern "C" int getsockopt(int fd, int level, int name, void* value, socklen_t* length) noexcept {
    using Real = int (*)(int, int, int, void*, socklen_t*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getsockopt"));
    const int fake = level != SOL_SOCKET ? 0 : name == SO_SNDBUF ? fakeSendBuffer : name == SO_RCVBUF ? fakeReceiveBuffer : 0;
    if (fake > 0 && *length >= sizeof(int)) {
        *static_cast<int*>(value) = fake;
        *length = sizeof(int);
        return 0;
    }
    return real(fd, level, name, value, length);
}

namespace {

// While set, socket() and listen() fail with this errno (0: the real calls), for the steps
// that cannot be made to fail on cue otherwise.
int failSocketWith = 0;
int failListenWith = 0;

} // namespace

// While failSocketWith is nonzero, every socket call fails with that errno and makes no
// descriptor. socketpair is a separate symbol, so makePair is not affected.
extern "C" int socket(int domain, int type, int protocol) noexcept {
    using Real = int (*)(int, int, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "socket"));
    if (failSocketWith != 0) {
        errno = failSocketWith;
        return -1;
    }
    return real(domain, type, protocol);
}

// Lets bind succeed and then fails the listen step, so the cleanup after a refused listen can be
// checked.
extern "C" int listen(int fd, int backlog) noexcept {
    using Real = int (*)(int, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "listen"));
    if (failListenWith != 0) {
        errno = failListenWith;
        return -1;
    }
    return real(fd, backlog);
}

namespace {

using Clock = std::chrono::steady_clock;
using vyx::test::LogEntry;

// Elapsed time on the monotonic clock in fractional seconds, so a change of the wall clock cannot
// disturb the timing checks.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Cycles a to z, so each byte depends on its offset and a misplaced or repeated chunk changes the
// bytes. For example, pattern(28) is the alphabet followed by "ab".
std::string pattern(size_t length) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

// Every record waiting on fd, without blocking.
std::vector<std::string> drainRecords(int fd) {
    std::vector<std::string> records;
    // One megabyte is larger than any record these tests send, so each recv takes a record whole
    // instead of cutting it.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // 0 is the peer's close and -1 with EAGAIN means nothing is queued; either, like any other
        // error, ends the drain.
        if (n <= 0) {
            return records;
        }
        records.emplace_back(buffer.data(), static_cast<size_t>(n));
    }
}

// Empty on purpose: a handler must be installed so that SIGUSR1 interrupts a blocked call instead
// of ending the process.
void noteSignal(int) {}

// SIGUSR1 with a handler and without SA_RESTART, so that a blocked call fails with EINTR.
class InterruptingSignal {
public:
    // memset leaves sa_flags at 0, where SA_RESTART would be set. The previous action is saved so
    // the destructor can put it back when the test ends.
    InterruptingSignal() {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &previous, nullptr); }

private:
    struct sigaction previous;
};

// Signals the thread for a while, so that at least one signal lands while it is blocked
// even on a loaded machine.
void interruptRepeatedly(pthread_t thread) {
    // Eight signals 50 ms apart make about 400 ms of interruptions, then 50 ms more pass before
    // the caller's next step, such as the late send.
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pthread_kill(thread, SIGUSR1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this, a send to a closed peer would raise SIGPIPE and end the test binary;
        // ignored, it turns into the EPIPE error that a test checks.
        std::signal(SIGPIPE, SIG_IGN);
        std::string base = ::testing::TempDir();
        if (base.empty() || base.back() != '/') {
            base += '/';
        }
        // mkdtemp rewrites the XXXXXX inside the string's own buffer, and dir takes the resulting
        // name.
        std::string templ = base + "vyxtransport-XXXXXX";
        ASSERT_NE(mkdtemp(&templ[0]), nullptr) << strerror(errno);
        dir = templ;
    }

    void TearDown() override {
        const std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Every fake is cleared after each test, so the next test starts with the real calls.
        fakeSendBuffer = 0;
        fakeReceiveBuffer = 0;
        failSocketWith = 0;
        failListenWith = 0;
    }

    // A connected pair: ours adopts one end (built with the fake buffer sizes set now), peer
    // is the other end's raw descriptor.
    void makePair(int sendBuffer = 0, int receiveBuffer = 0) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0) << strerror(errno);
        // The fakes are set only around the constructor, so only what it reads while being built
        // sees them. Later getsockopt calls, as in sendBufferOf, get the kernel's real size.
        fakeSendBuffer = sendBuffer;
        fakeReceiveBuffer = receiveBuffer;
        // Assigning ours destroys any earlier object, which closes its end, so a loop can call
        // makePair once per row.
        ours = std::make_unique<USockSeqPacket>(fds[0]);
        fakeSendBuffer = 0;
        fakeReceiveBuffer = 0;
        peer = fds[1];
    }

    // peer goes back to -1 so that the destructor or a later call does not close the same number
    // twice, after it may have been reused.
    void closePeer() {
        if (peer != -1) {
            ::close(peer);
            peer = -1;
        }
    }

    ~TransportTest() override { closePeer(); }

    // A path of exactly length characters inside dir, through nested folders.
    std::string pathOfLength(size_t length) {
        std::string path = dir;
        // Adds "/" and 50 'd' while more than 60 characters would remain, which keeps the last
        // name at 60 characters or fewer. For a dir of 40 and a length of 107: the path grows once
        // to 91, stops because 91+61 is not below 107, gains a slash to 92, and ends with 15 's'.
        while (path.size() + 1 + 60 < length) {
            path += "/" + std::string(50, 'd');
            mkdir(path.c_str(), 0700);
        }
        path += "/";
        path += std::string(length - path.size(), 's');
        return path;
    }

    std::string dir;
    vyx::test::LogCapture log;
    std::unique_ptr<USockSeqPacket> ours;
    int peer = -1;
};

// The record size is half the faked send buffer with integer division. A buffer of 2000 gives
// 1000-byte records, so 2500 bytes go out as 1000, 1000, 500; a buffer of 2001 also gives 1000.
TEST_F(TransportTest, SendSplitsMessageIntoRecordsOfHalfTheSendBuffer) {
    struct Row {
        const char* reason;
        int sendBuffer;
        size_t length;
        std::vector<size_t> records;
    };
    const std::vector<Row> rows = {
        {"a message over two chunks ends with a short record", 2000, 2500, {1000, 1000, 500}},
        {"a message of exactly one chunk is one record", 2000, 1000, {1000}},
        {"a short message is one record", 2000, 1, {1}},
        {"an odd buffer size is halved downward", 2001, 2001, {1000, 1000, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reason) + ": buffer " + std::to_string(row.sendBuffer) + ", message " +
                     std::to_string(row.length));
        makePair(row.sendBuffer);
        const std::string message = pattern(row.length);
        ASSERT_TRUE(ours->send(message));
        const std::vector<std::string> records = drainRecords(peer);
        std::vector<size_t> sizes;
        std::string joined;
        for (const std::string& record : records) {
            sizes.push_back(record.size());
            joined += record;
        }
        EXPECT_EQ(sizes, row.records);
        EXPECT_EQ(joined, message);
        closePeer();
    }
}

// sendPieces must produce exactly the records that send of the joined text produces. So each row
// first records a plain send of the join as the reference and then compares the record lists. In
// the last row, 2500 one-byte pieces all fall into one 3000-byte record.
TEST_F(TransportTest, PiecesGoOutAsTheRecordsOfTheJoinedMessage) {
    struct Row {
        const char* reason;
        int sendBuffer;
        std::vector<size_t> pieces;
    };
    const std::vector<Row> rows = {
        {"one piece is a plain send", 2000, {2500}},
        {"a boundary on the chunk size", 2000, {1000, 1500}},
        {"a boundary one byte before the chunk size", 2000, {999, 1501}},
        {"a boundary one byte after the chunk size", 2000, {1001, 1499}},
        {"a piece over several records between small ones", 2000, {10, 2500, 10}},
        {"pieces smaller than a record fill it across their boundaries", 2000, {300, 300, 300, 300, 300}},
        {"empty pieces write nothing", 2000, {0, 500, 0, 700, 0}},
        {"only empty pieces write no record", 2000, {0, 0}},
        {"no pieces write no record", 2000, {}},
        {"a record of more pieces than one call takes", 6000, std::vector<size_t>(2500, 1)},
    };
    for (const Row& row : rows) {
        std::string shape;
        for (size_t size : row.pieces) {
            shape += (shape.empty() ? "" : " ") + std::to_string(size);
        }
        SCOPED_TRACE(std::string(row.reason) + ": buffer " + std::to_string(row.sendBuffer) + ", pieces {" +
                     (row.pieces.size() > 10 ? std::to_string(row.pieces.size()) + " pieces" : shape) + "}");
        std::vector<std::string> texts;
        std::string joined;
        for (size_t size : row.pieces) {
            // each piece its own text, so a record that reads past a piece's end is seen
            texts.push_back(pattern(joined.size() + size).substr(joined.size()));
            joined += texts.back();
        }
        // The views point into texts, which stays unchanged until sendPieces has returned.
        std::vector<std::string_view> views(texts.begin(), texts.end());

        // Each send gets its own pair, so the reference records and the pieces' records never mix
        // in one queue.
        makePair(row.sendBuffer);
        ASSERT_TRUE(ours->send(joined));
        const std::vector<std::string> expected = drainRecords(peer);
        closePeer();

        makePair(row.sendBuffer);
        ASSERT_TRUE(ours->sendPieces(views));
        const std::vector<std::string> records = drainRecords(peer);
        closePeer();
        EXPECT_EQ(records.size(), expected.size());
        EXPECT_TRUE(records == expected) << "the record sizes or bytes differ from the joined send";
    }
}

// If a zero-length record had been written, the first recv would return 0 instead of failing with
// EAGAIN. Only after ours is destroyed does the peer read the 0 of the close.
TEST_F(TransportTest, EmptySendWritesNoRecordAndThePeerSeesOnlyTheClose) {
    makePair();
    EXPECT_TRUE(ours->send(""));
    char byte;
    EXPECT_EQ(::recv(peer, &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    ours.reset();
    EXPECT_EQ(::recv(peer, &byte, 1, MSG_DONTWAIT), 0);
}

// recv replaces the text with one record at a time. After the peer closes, it returns true with an
// empty text, so callers detect a close by the empty message rather than by the result.
TEST_F(TransportTest, RecvReadsOneRecordAtATimeThenAnEmptyTextAfterTheClose) {
    makePair();
    ASSERT_EQ(::send(peer, "first", 5, 0), 5);
    ASSERT_EQ(::send(peer, "2nd", 3, 0), 3);
    std::string message = "stale";
    ASSERT_TRUE(ours->recv(message));
    EXPECT_EQ(message, "first");
    ASSERT_TRUE(ours->recv(message));
    EXPECT_EQ(message, "2nd");
    closePeer();
    message = "stale";
    EXPECT_TRUE(ours->recv(message));
    EXPECT_EQ(message, "");
}

// On a one-second limit with nothing queued, recv fails after at least 0.9 s with EAGAIN, logs the
// time-out at NOTICE and leaves the caller's text as it was.
TEST_F(TransportTest, RecvTimeoutReturnsFalseAndKeepsTheText) {
    makePair();
    ours->setTimeout(1);
    std::string message = "keep";
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(ours->recv(message));
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_EQ(message, "keep");
    EXPECT_TRUE(log.contains(LOG_NOTICE, "recv(): client connection timeout")) << log.dump();
}

TEST_F(TransportTest, RecordLongerThanTheReceiveSizeArrivesCut) {
    // A faked receive buffer of 2000 gives a receive size of 1000, below the 1500-byte record that
    // the peer sends first.
    makePair(0, 2000);
    const std::string record = pattern(1500);
    ASSERT_EQ(::send(peer, record.data(), record.size(), 0), 1500);
    ASSERT_EQ(::send(peer, "next", 4, 0), 4);
    std::string message;
    ASSERT_TRUE(ours->recv(message));
    EXPECT_EQ(message, record.substr(0, 1000));
    EXPECT_TRUE(log.contains(LOG_WARNING, "recv(): record of 1500 bytes cut to the receive size of 1000 bytes"))
        << log.dump();
    // the rest of the cut record is gone; the next record is whole
    ASSERT_TRUE(ours->recv(message));
    EXPECT_EQ(message, "next");
}

// The main thread blocks in recv while another thread signals it for about 450 ms and only then
// sends. recv can succeed only by retrying after each EINTR, and each retry is logged at DEBUG.
TEST_F(TransportTest, RecvInterruptedBySignalIsRetried) {
    makePair();
    ours->setTimeout(5);
    InterruptingSignal signal;
    // Taken on the receiving thread, so that pthread_kill targets the thread blocked in recv.
    const pthread_t receiver = pthread_self();
    const int peerFd = peer;
    std::thread sender([receiver, peerFd] {
        interruptRepeatedly(receiver);
        ::send(peerFd, "late", 4, 0);
    });
    std::string message;
    const bool received = ours->recv(message);
    sender.join();
    EXPECT_TRUE(received);
    EXPECT_EQ(message, "late");
    EXPECT_TRUE(log.contains(LOG_DEBUG, "recv(): interrupted by a signal, ignore and proceed")) << log.dump();
}

// Four send buffers' worth of data cannot go out at once, so send blocks and is interrupted. The
// reader drains only after the signals, and the bytes joined must equal the message, which shows
// no chunk was lost or written twice around an EINTR.
TEST_F(TransportTest, SendInterruptedBySignalWritesEveryByteOnce) {
    makePair();
    ours->setTimeout(5);
    int sendBuffer = 0;
    socklen_t length = sizeof(sendBuffer);
    // Read after makePair cleared the fakes, so this is the kernel's real send buffer.
    ASSERT_EQ(::getsockopt(ours->getFd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length), 0);
    // more than the send buffer holds, so the send blocks until the peer reads
    const std::string message = pattern(static_cast<size_t>(sendBuffer) * 4);
    InterruptingSignal signal;
    const pthread_t sendingThread = pthread_self();
    const int peerFd = peer;
    std::string received;
    std::thread reader([&received, sendingThread, peerFd, &message] {
        interruptRepeatedly(sendingThread);
        std::vector<char> buffer(1 << 20);
        while (received.size() < message.size()) {
            const ssize_t n = ::recv(peerFd, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                break;
            }
            received.append(buffer.data(), static_cast<size_t>(n));
        }
    });
    const bool sent = ours->send(message);
    reader.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(received == message) << "received " << received.size() << " of " << message.size() << " bytes";
    EXPECT_TRUE(log.contains(LOG_DEBUG, "send(): interrupted by a signal, ignore and proceed")) << log.dump();
}

// Two failures in turn: first a one-second time-out against a peer that never reads, then EPIPE
// against a peer that is already closed.
TEST_F(TransportTest, SendFailuresReturnFalseWithTheirLogLine) {
    makePair();
    ours->setTimeout(1);
    // the peer never reads, so the send buffer fills and the send times out
    int sendBuffer = 0;
    socklen_t length = sizeof(sendBuffer);
    ASSERT_EQ(::getsockopt(ours->getFd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length), 0);
    EXPECT_FALSE(ours->send(pattern(static_cast<size_t>(sendBuffer) * 4)));
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_TRUE(log.contains(LOG_NOTICE, "send(): client connection timeout")) << log.dump();

    // a peer that closed with nothing left unread gives the broken-pipe error
    closePeer();
    makePair();
    closePeer();
    EXPECT_FALSE(ours->send("x"));
    EXPECT_EQ(errno, EPIPE);
    EXPECT_TRUE(log.contains(LOG_ERR, std::string("send(): failed to sent data to client: ") + strerror(EPIPE)))
        << log.dump();
}

// The send buffer of the socket: a message of a few times this size cannot go out while the
// peer reads nothing.
size_t sendBufferOf(int fd) {
    int size = 0;
    socklen_t length = sizeof(size);
    ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length);
    return static_cast<size_t>(size);
}

// A stop check that a test thread turns on.
class StopFlag {
public:
    // Each call reads the atomic flag, so a raise on another thread is seen. The lambda captures
    // this, so the StopFlag must outlive any object that holds the check.
    StopCheck check() {
        return [this] { return flag.load(); };
    }
    // Turns the flag on after delayMs, on a thread of its own; joined by the destructor.
    void raiseAfter(int delayMs) {
        raiser = std::thread([this, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            flag = true;
        });
    }
    void raise() { flag = true; }
    // Joins the raiser so that its sleep and write end before flag is destroyed.
    ~StopFlag() {
        if (raiser.joinable()) {
            raiser.join();
        }
    }

private:
    std::atomic<bool> flag{false};
    std::thread raiser;
};

// The number in "send(): stopped after N of M bytes", or -1 when no such line was logged.
long long stoppedAfter(const vyx::test::LogCapture& log, size_t total) {
    const std::string tail = " of " + std::to_string(total) + " bytes";
    for (const LogEntry& entry : log.entries()) {
        const std::string head = "send(): stopped after ";
        // A line counts only at NOTICE, starting with the head and ending with " of M bytes" for
        // this total; the number between them is parsed. For example, "send(): stopped after 4096
        // of 16384 bytes" with a total of 16384 gives 4096.
        if (entry.priority == LOG_NOTICE && entry.text.rfind(head, 0) == 0 && entry.text.size() > tail.size() &&
            entry.text.compare(entry.text.size() - tail.size(), tail.size(), tail) == 0) {
            return std::stoll(entry.text.substr(head.size(), entry.text.size() - tail.size() - head.size()));
        }
    }
    return -1;
}

// A stop raised before or during a blocked send makes send return false with ECANCELED, whatever
// the time-out. This happens no sooner than about a second and no later than the stop time plus
// 1.2 s. What reached the peer must be a nonempty head of the message whose size equals the count
// in the stop line.
TEST_F(TransportTest, StopEndsASendThatWaitsOnThePeerWithinASecondWhateverTheTimeout) {
    struct Row {
        const char* reason;
        int timeout;
        int stopAfterMs;  // -1: the stop was asked before the send began
    };
    const std::vector<Row> rows = {
        {"no time limit, stop while waiting", 0, 300},
        {"a long time-out, stop while waiting", 30, 300},
        {"no time limit, stop asked before the send: what fits goes out, then a second's wait", 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reason) + ": timeout " + std::to_string(row.timeout));
        // Cleared for each row, so that stoppedAfter and the time-out check see only this row's
        // lines.
        log.clear();
        makePair();
        ours->setTimeout(row.timeout);
        StopFlag stop;
        ours->setStopCheck(stop.check());
        const std::string message = pattern(sendBufferOf(ours->getFd()) * 4);
        if (row.stopAfterMs < 0) {
            stop.raise();
        } else {
            stop.raiseAfter(row.stopAfterMs);
        }
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(ours->send(message));
        EXPECT_EQ(errno, ECANCELED);
        const double took = secondsSince(start);
        // max turns the -1 of a stop raised before the send into 0, so that row's bound is 1.2 s.
        EXPECT_LT(took, std::max(row.stopAfterMs, 0) / 1000.0 + 1.2) << "the stop is seen at least once a second";
        EXPECT_GE(took, 0.95) << "a peer is cut only when it took nothing in for a second";

        // what went out before the stop is whole and is what the line names
        std::string received;
        for (const std::string& record : drainRecords(peer)) {
            received += record;
        }
        EXPECT_GT(received.size(), 0u) << "what needs no wait goes out, even after the stop";
        EXPECT_LT(received.size(), message.size());
        EXPECT_TRUE(received == message.substr(0, received.size()));
        EXPECT_EQ(stoppedAfter(log, message.size()), static_cast<long long>(received.size())) << log.dump();
        EXPECT_FALSE(log.contains(LOG_NOTICE, "send(): client connection timeout")) << log.dump();
        closePeer();
    }
}

// After a stop, send carries on while the peer keeps taking records less than a second apart. It
// ends with ECANCELED only once the peer has taken nothing for a second, and a full delivery logs
// no stop line.
TEST_F(TransportTest, StopLetsASendGoOnWhileThePeerTakesItIn) {
    struct Row {
        const char* reason;
        int timeout;
        int pauses;      // the reads after the first that wait pauseMs before they read
        int pauseMs;
        int takeRecords; // the records the peer reads before it reads no more; -1: all
    };
    const std::vector<Row> rows = {
        {"reads at full speed once stopped", 0, 0, 0, -1},
        {"reads at full speed under a long time-out", 30, 0, 0, -1},
        {"pauses shorter than a second between records", 0, 3, 500, -1},
        {"takes two records in, then nothing: cut a second after the last", 0, 0, 0, 2},
        {"takes nothing in after the stop", 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reason) + ": timeout " + std::to_string(row.timeout));
        log.clear();
        makePair();
        ours->setTimeout(row.timeout);
        StopFlag stop;
        ours->setStopCheck(stop.check());
        const std::string message = pattern(sendBufferOf(ours->getFd()) * 4);
        // a bounded wait, so that a send cut too early does not hold the reader for ever
        const timeval bound = {3, 0};
        ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound)), 0);

        // The send fills the buffer and waits; the stop comes while it waits; the peer starts
        // reading a little later, well within a second.
        stop.raiseAfter(200);
        std::string received;
        Clock::time_point lastRead = Clock::now();
        const int peerFd = peer;
        // The reader waits 400 ms, past the 200 ms stop, then reads takeRecords records; -1 reads
        // until the whole message is in, since taken never equals -1. Reads 1 to pauses each wait
        // pauseMs first. received and lastRead are written here and read only after join.
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            std::vector<char> buffer(1 << 20);
            for (int taken = 0; received.size() < message.size() && taken != row.takeRecords; ++taken) {
                if (taken > 0 && taken <= row.pauses) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(row.pauseMs));
                }
                const ssize_t n = ::recv(peerFd, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    return;
                }
                received.append(buffer.data(), static_cast<size_t>(n));
                lastRead = Clock::now();
            }
        });
        const bool sent = ours->send(message);
        // Saved at once, since join and the calls that follow may change errno.
        const int sendErrno = errno;
        const Clock::time_point ended = Clock::now();
        reader.join();
        // Records still queued after the reader quit were delivered too, and count toward the
        // head.
        for (const std::string& record : drainRecords(peer)) {
            received += record;
        }

        EXPECT_TRUE(received == message.substr(0, received.size())) << "what arrived is the message's head";
        if (row.takeRecords < 0) {
            EXPECT_TRUE(sent) << "errno " << sendErrno;
            EXPECT_EQ(received.size(), message.size());
            EXPECT_EQ(stoppedAfter(log, message.size()), -1) << log.dump();
        } else {
            EXPECT_FALSE(sent);
            EXPECT_EQ(sendErrno, ECANCELED);
            EXPECT_LT(received.size(), message.size());
            EXPECT_EQ(stoppedAfter(log, message.size()), static_cast<long long>(received.size())) << log.dump();
            // The time from the peer's last read to the end of send must be about one second, the
            // idle time after which a stopped send gives up.
            const double stalled = std::chrono::duration<double>(ended - lastRead).count();
            EXPECT_GE(stalled, 0.95) << "a second after the last record went out";
            EXPECT_LT(stalled, 1.5);
        }
        EXPECT_FALSE(log.contains(LOG_NOTICE, "send(): client connection timeout")) << log.dump();
        closePeer();
    }
}

TEST_F(TransportTest, StopEndsAReceiveThatWaitsWithoutLimitAndKeepsTheText) {
    makePair();
    ours->setTimeout(0);
    StopFlag stop;
    ours->setStopCheck(stop.check());
    stop.raiseAfter(300);
    std::string message = "keep";
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(ours->recv(message));
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_LT(secondsSince(start), 1.5);
    EXPECT_EQ(message, "keep");
    EXPECT_TRUE(log.contains(LOG_NOTICE, "recv(): stopped before a record arrived")) << log.dump();

    // a record that is there is still read: the check is asked only before a wait
    ASSERT_EQ(::send(peer, "waiting", 7, 0), 7);
    ASSERT_TRUE(ours->recv(message));
    EXPECT_EQ(message, "waiting");
}

// A stop check that never fires is installed, so waits go in one-second steps. A time-out of N
// seconds must still end with EAGAIN between N-0.05 and N+0.5 seconds, for send and recv.
TEST_F(TransportTest, TimeOutsKeepTheirLengthAcrossTheOneSecondSteps) {
    struct Row {
        int seconds;
        bool send;
    };
    for (const Row& row : std::vector<Row>{{1, true}, {2, true}, {2, false}, {3, false}}) {
        SCOPED_TRACE(std::string(row.send ? "send" : "recv") + " with a time-out of " + std::to_string(row.seconds));
        makePair();
        ours->setTimeout(row.seconds);
        StopFlag never;
        ours->setStopCheck(never.check());
        const Clock::time_point start = Clock::now();
        std::string message;
        EXPECT_FALSE(row.send ? ours->send(pattern(sendBufferOf(ours->getFd()) * 4)) : ours->recv(message));
        EXPECT_EQ(errno, EAGAIN);
        const double took = secondsSince(start);
        EXPECT_GE(took, row.seconds - 0.05);
        EXPECT_LT(took, row.seconds + 0.5);
        closePeer();
    }
}

TEST_F(TransportTest, SetTimeoutSetsBothLimitsAndZeroOrNegativeWaitsWithoutLimit) {
    makePair();
    // Reads back both socket time-outs as send seconds, send microseconds, receive seconds,
    // receive microseconds.
    const auto limits = [this] {
        timeval send{}, receive{};
        socklen_t length = sizeof(timeval);
        ::getsockopt(ours->getFd(), SOL_SOCKET, SO_SNDTIMEO, &send, &length);
        length = sizeof(timeval);
        ::getsockopt(ours->getFd(), SOL_SOCKET, SO_RCVTIMEO, &receive, &length);
        return std::vector<long>{send.tv_sec, send.tv_usec, receive.tv_sec, receive.tv_usec};
    };
    ours->setTimeout(3);
    EXPECT_EQ(limits(), (std::vector<long>{3, 0, 3, 0}));

    // The kernel takes a negative time as "do not wait": the receive would fail at once.
    struct Row {
        int seconds;
        const char* reason;
    };
    // Each row first sets 1, so the row's value must overwrite a nonzero limit. recv must then
    // wait through the sender's 1.2 s delay and get the record rather than fail at once.
    for (const Row& row : std::vector<Row>{{0, "zero"}, {-1, "what -t -1 gives"}, {INT32_MIN, "what -t 2147483648 gives"}}) {
        SCOPED_TRACE(std::to_string(row.seconds) + ": " + row.reason);
        ours->setTimeout(1);
        ours->setTimeout(row.seconds);
        EXPECT_EQ(limits(), (std::vector<long>{0, 0, 0, 0}));
        const int peerFd = peer;
        std::thread sender([peerFd] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            ::send(peerFd, "slow", 4, 0);
        });
        std::string message;
        const Clock::time_point start = Clock::now();
        const bool received = ours->recv(message);
        sender.join();
        EXPECT_TRUE(received) << strerror(errno);
        EXPECT_EQ(message, "slow");
        EXPECT_GE(secondsSince(start), 1.1);
    }
}

// Halves with integer division: 2000 gives 1000 and 3001 gives 1500.
TEST_F(TransportTest, SizesAreHalfTheBuffers) {
    makePair(2000, 3001);
    EXPECT_EQ(ours->recordSize(), 1000u);
    EXPECT_EQ(ours->receiveSize(), 1500u);
}

// recvInto returns each record's whole length even when only part fits, so a result above the
// buffer size means a cut record. 0 is the close, and -1 is an error with errno set.
TEST_F(TransportTest, RecvIntoTheCallersBufferTellsEachRecordsWholeLength) {
    makePair();
    const std::string longer = pattern(1500);
    ASSERT_EQ(::send(peer, "first", 5, 0), 5);
    ASSERT_EQ(::send(peer, longer.data(), longer.size(), 0), 1500);
    ASSERT_EQ(::send(peer, "next", 4, 0), 4);
    closePeer();
    std::vector<char> buffer(1000, '#');
    EXPECT_EQ(ours->recvInto(buffer.data(), buffer.size()), 5);
    EXPECT_EQ(std::string(buffer.data(), 5), "first");
    // a cut record: its whole length, and the bytes that fit
    EXPECT_EQ(ours->recvInto(buffer.data(), buffer.size()), 1500);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), longer.substr(0, 1000));
    EXPECT_TRUE(log.contains(LOG_WARNING, "recv(): record of 1500 bytes cut to the receive size of 1000 bytes"))
        << log.dump();
    EXPECT_EQ(ours->recvInto(buffer.data(), buffer.size()), 4);
    EXPECT_EQ(std::string(buffer.data(), 4), "next");
    EXPECT_EQ(ours->recvInto(buffer.data(), buffer.size()), 0);

    // With -1 as its descriptor, the object's recv fails with EBADF.
    USockSeqPacket unopened(-1);
    EXPECT_EQ(unopened.recvInto(buffer.data(), buffer.size()), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(log.contains(LOG_ERR, std::string("recv(): failed to read data from socket: ") + strerror(EBADF)))
        << log.dump();
}

// A regular file at the path is replaced by the socket. A connecting client makes the listener
// ready in a swss select, where readData returns 0. accept gives a Connection that carries records
// both ways, and destroying it makes the client read an empty text.
TEST_F(TransportTest, ListenerReplacesAnExistingFileAndServesConnections) {
    const std::string path = dir + "/vyx.sock";
    std::ofstream(path) << "left over";
    USockSeqPacket listener(path);
    ASSERT_NE(listener.getFd(), -1) << log.dump();
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));

    USockSeqPacket client;
    client.connect(path);
    swss::Select select;
    select.addSelectable(&listener);
    swss::Selectable* ready = nullptr;
    ASSERT_EQ(select.select(&ready, 2000), swss::Select::OBJECT);
    EXPECT_EQ(ready, static_cast<swss::Selectable*>(&listener));
    EXPECT_EQ(listener.readData(), 0u);

    std::unique_ptr<Connection> connection = listener.accept();
    ASSERT_NE(connection->getFd(), -1);
    ASSERT_TRUE(client.send("request=getchannels type=raw"));
    std::string message;
    ASSERT_TRUE(connection->recv(message));
    EXPECT_EQ(message, "request=getchannels type=raw");
    ASSERT_TRUE(connection->send("reply"));
    ASSERT_TRUE(client.recv(message));
    EXPECT_EQ(message, "reply");
    connection.reset();
    EXPECT_TRUE(client.recv(message));
    EXPECT_EQ(message, "");
}

// Leaving the scope closes the descriptor, so F_GETFD fails with EBADF, but the socket file stays
// at its path.
TEST_F(TransportTest, DestructorClosesTheDescriptorAndLeavesTheSocketFile) {
    const std::string path = dir + "/vyx.sock";
    int fd = -1;
    {
        USockSeqPacket listener(path);
        fd = listener.getFd();
        ASSERT_NE(fd, -1);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0);
}

// 107 characters plus the terminating null fill the 108-byte sun_path of a Unix socket address.
// connect cuts a longer path to its first 107 characters and so reaches the same listener without
// setting errno.
TEST_F(TransportTest, PathsUpTo107CharactersWorkAndLongerOnesAreRefusedOrCut) {
    const std::string path107 = pathOfLength(107);
    ASSERT_EQ(path107.size(), 107u);
    USockSeqPacket listener(path107);
    ASSERT_NE(listener.getFd(), -1) << log.dump();

    // connect uses the first 107 characters of a longer path
    USockSeqPacket client;
    // Cleared so that the check below shows connect set nothing.
    errno = 0;
    client.connect(path107 + "tail");
    EXPECT_EQ(errno, 0);
    std::unique_ptr<Connection> connection = listener.accept();
    ASSERT_NE(connection->getFd(), -1);
    ASSERT_TRUE(client.send("cut"));
    std::string message;
    ASSERT_TRUE(connection->recv(message));
    EXPECT_EQ(message, "cut");

    // a listening path that does not fit is refused, and the file there is left alone
    const std::string path108 = path107 + "x";
    // A file at the too-long path shows that the refused constructor never unlinks it.
    std::ofstream(path108) << "keep";
    log.clear();
    USockSeqPacket refused(path108);
    EXPECT_EQ(refused.getFd(), -1);
    EXPECT_TRUE(log.contains(LOG_ERR, "bind(): socket path \"" + path108 + "\" must have 1 to 107 characters, it has 108"))
        << log.dump();
    std::ifstream kept(path108);
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "keep");
}

// Each failing step leaves getFd at -1 and logs at ERR with the strerror of its errno. The steps
// are a bind into a missing folder, the unlink of a folder at the path, an empty path, socket and
// listen failing through the fakes, a connect to a missing path, and accept on a socket that is
// not listening.
TEST_F(TransportTest, FailedStepsAreLoggedAtErrWithTheSystemText) {
    const std::string missing = dir + "/missing/vyx.sock";
    const std::string folder = dir + "/folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/inner").c_str(), 0700), 0);
    struct Row {
        const char* reason;
        std::string path;
        std::string line;
    };
    // A folder at the listening path makes the unlink that precedes bind fail with EISDIR.
    const std::vector<Row> rows = {
        {"bind in a folder that does not exist", missing,
         "bind(): failed to bind socket to " + missing + ": " + strerror(ENOENT)},
        {"unlink of a folder", folder, "unlink(): failed to remove " + folder + ": " + strerror(EISDIR)},
        {"an empty path", "", "bind(): socket path \"\" must have 1 to 107 characters, it has 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reason) + ": \"" + row.path + "\"");
        log.clear();
        USockSeqPacket listener(row.path);
        EXPECT_EQ(listener.getFd(), -1);
        EXPECT_TRUE(log.contains(LOG_ERR, row.line)) << log.dump();
    }

    {
        SCOPED_TRACE("no socket can be made");
        log.clear();
        // The client and the listening constructor both call socket, so exactly two identical
        // lines must be logged and nothing else.
        failSocketWith = EMFILE;
        USockSeqPacket unopened;
        USockSeqPacket unbound(dir + "/nosocket.sock");
        failSocketWith = 0;
        EXPECT_EQ(unopened.getFd(), -1);
        EXPECT_EQ(unbound.getFd(), -1);
        const LogEntry line{LOG_ERR, std::string("socket(): failed to create socket: ") + strerror(EMFILE)};
        EXPECT_EQ(log.entries(), (std::vector<LogEntry>{line, line})) << log.dump();
    }
    {
        SCOPED_TRACE("listen refused: the bound socket is closed");
        const std::string path = dir + "/nolisten.sock";
        log.clear();
        failListenWith = EADDRINUSE;
        USockSeqPacket listener(path);
        failListenWith = 0;
        EXPECT_EQ(listener.getFd(), -1);
        EXPECT_TRUE(log.contains(LOG_ERR, "listen(): failed to listen on " + path + ": " + strerror(EADDRINUSE)))
            << log.dump();
    }

    log.clear();
    USockSeqPacket client;
    errno = 0;
    client.connect(missing);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(log.contains(LOG_ERR, "connect(): failed to connect to " + missing + ": " + strerror(ENOENT)))
        << log.dump();

    // accept on a socket that does not listen hands out an empty connection
    std::unique_ptr<Connection> connection = client.accept();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->getFd(), -1);
    EXPECT_TRUE(log.contains(LOG_ERR, std::string("accept(): failed to accept connection: ") + strerror(EINVAL)))
        << log.dump();
    std::string message = "keep";
    // The empty connection's recv fails with EBADF and keeps the caller's text.
    EXPECT_FALSE(connection->recv(message));
    EXPECT_EQ(message, "keep");
    EXPECT_TRUE(log.contains(LOG_ERR, std::string("recv(): failed to read data from socket: ") + strerror(EBADF)))
        << log.dump();
}

// ours works as a swss Selectable: a zero wait times out on an empty socket, and a queued record
// makes select return ours as the ready object.
TEST_F(TransportTest, ConnectionBecomesReadyInASelectWhenARecordArrives) {
    makePair();
    swss::Select select;
    select.addSelectable(ours.get());
    swss::Selectable* ready = nullptr;
    EXPECT_EQ(select.select(&ready, 0), swss::Select::TIMEOUT);
    ASSERT_EQ(::send(peer, "x", 1, 0), 1);
    ASSERT_EQ(select.select(&ready, 2000), swss::Select::OBJECT);
    EXPECT_EQ(ready, static_cast<swss::Selectable*>(ours.get()));
    std::string message;
    ASSERT_TRUE(ours->recv(message));
    EXPECT_EQ(message, "x");
}

} // namespace
