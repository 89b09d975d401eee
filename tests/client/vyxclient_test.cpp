// The client's failure paths that a real daemon cannot be made to produce on cue.
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "vyxcli.h"

namespace {

class RequestDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With SIGPIPE ignored, a send to a closed peer fails with EPIPE instead of ending the
        // test process.
        std::signal(SIGPIPE, SIG_IGN);
        // These globals feed the program name, socket path and request text that the expected
        // messages below contain.
        programName = "vyxcli";
        socketPath = "/run/test/vyx.sock";
        requestCommand = "getchannels";
        int fds[2];
        // A SOCK_SEQPACKET pair: fds[0] is wrapped as the client's socket, and the test plays the
        // daemon on fds[1].
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0) << strerror(errno);
        socket = std::make_unique<USockSeqPacket>(fds[0]);
        peer = fds[1];
    }

    void TearDown() override {
        // Tests that close the peer themselves set it to -1, so it is closed only once.
        if (peer != -1) {
            close(peer);
        }
    }

    vyx::test::LogCapture log;
    std::unique_ptr<USockSeqPacket> socket;
    int peer = -1;
};

TEST_F(RequestDaemonTest, FailedSendIsReportedAndNothingIsRead) {
    // With the peer closed before the call, the request's send fails with EPIPE.
    close(peer);
    peer = -1;
    std::ostringstream out;
    testing::internal::CaptureStderr();
    const bool served = requestDaemon(*socket, out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(served);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err, std::string("vyxcli: failed to send the request to the daemon at /run/test/vyx.sock: ") +
                       strerror(EPIPE) + "\n");
    EXPECT_TRUE(log.contains(LOG_ERR, std::string("send(): failed to sent data to client: ") + strerror(EPIPE)))
        << log.dump();
    // requestDaemon must log nothing at LOG_DEBUG, since no request went out.
    for (const vyx::test::LogEntry& entry : log.entries()) {
        EXPECT_NE(entry.priority, LOG_DEBUG) << "no request was sent: " << entry.text;
    }
}

TEST_F(RequestDaemonTest, CloseWithoutAnyReplyIsReportedAndACloseAfterOneIsNot) {
    struct Row {
        const char* reason;
        std::string reply;
        bool served;
        std::string err;
    };
    const std::vector<Row> rows = {
        {"closed before any byte", "", false,
         "vyxcli: the daemon at /run/test/vyx.sock closed the connection without a reply\n"},
        {"closed after a reply of one byte", "\n", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // The previous row's daemon thread closed its end and left peer at -1, so SetUp builds a
        // new pair and socket before this row runs.
        if (peer == -1) {
            // a fresh pair: the last row's daemon closed its end
            SetUp();
        }
        char request[256];
        std::ostringstream out;
        testing::internal::CaptureStderr();
        // The thread reads the request, sends the row's reply only if it is non-empty, then
        // closes, so the client sees either nothing or one packet followed by the close.
        std::thread daemon([this, &request, &row] {
            ::recv(peer, request, sizeof(request), 0);
            if (!row.reply.empty()) {
                ::send(peer, row.reply.data(), row.reply.size(), 0);
            }
            ::close(peer);
        });
        const bool served = requestDaemon(*socket, out);
        // The join comes before reading stderr, so the peer is closed and all output is in.
        daemon.join();
        peer = -1;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(served, row.served);
        EXPECT_EQ(out.str(), row.reply);
        EXPECT_EQ(err, row.err);
    }
}

TEST_F(RequestDaemonTest, OutputThatCannotBeWrittenIsReported) {
    // The reply is queued before the call, so requestDaemon reads "table" at once.
    ASSERT_EQ(::send(peer, "table", 5, 0), 5);
    std::ostringstream out;
    // badbit makes every write to out fail, which drives the write-failure path.
    out.setstate(std::ios::badbit);
    testing::internal::CaptureStderr();
    const bool served = requestDaemon(*socket, out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(served);
    EXPECT_EQ(err, "vyxcli: failed to write the reply of the daemon at /run/test/vyx.sock to standard output\n");
    char request[256];
    // The request was already sent, so a non-blocking read finds it. If n is zero or less, the
    // string is empty and the comparison fails.
    const ssize_t n = ::recv(peer, request, sizeof(request), MSG_DONTWAIT);
    EXPECT_EQ(std::string(request, n > 0 ? static_cast<size_t>(n) : 0), "request=getchannels type=raw");
}

} // namespace
