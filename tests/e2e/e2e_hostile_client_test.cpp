// What a local user can do to vyxd from outside: hold it with a client that reads nothing,
// start it under a careless umask, send it bytes meant for the log.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "usockseqpacket.h"

namespace {

using e2e::Outcome;
using e2e::Stage;

constexpr const char* kPcapDir = "/var/log/brevalon/vyx";

class HostileClient : public testing::Test {
protected:
    void SetUp() override {
        if (!e2e::sandboxed()) {
            GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
        }
        stage = std::make_unique<Stage>();
        stage->writeChannels({{"l2", {"L2"}}});
    }

    // The NOTICE lines that begin with head.
    std::vector<std::string> noticesStartingWith(const std::string& head) {
        std::vector<std::string> lines;
        for (const vyx::test::LogEntry& entry : stage->log().entries()) {
            if (entry.priority == LOG_NOTICE && entry.text.rfind(head, 0) == 0) {
                lines.push_back(entry.text);
            }
        }
        return lines;
    }

    std::unique_ptr<Stage> stage;
};

// Every byte waiting on the socket until the close; the peer has ended.
size_t drainToTheClose(int fd) {
    size_t total = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0) {
            return total;
        }
        total += static_cast<size_t>(n);
    }
}

TEST_F(HostileClient, StopSignalEndsAReplyThatAStalledClientHoldsWithinASecond) {
    struct Row {
        std::vector<std::string> args;
        int signal;
        const char* caught;
        const char* why;
    };
    const std::vector<Row> rows = {
        {{"-t", "0"}, SIGTERM, "Caught SIGTERM, exiting ...", "no time limit: the send would wait for ever"},
        {{}, SIGTERM, "Caught SIGTERM, exiting ...", "the default 10 s: the send would outlast the promise"},
        {{"-t", "0"}, SIGINT, "Caught SIGINT, exiting ...", "SIGINT the same"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.why) + ": vyxd" + (row.args.empty() ? "" : " " + row.args[0] + " " + row.args[1]));
        // a reply of some megabytes, far more than the socket holds
        stage->feedText(e2e::rawDropFeed(20000));
        stage->log().clear();
        e2e::writeFile(stage->vyxSim() + "/trace.log", "");
        e2e::Process& daemon = stage->startDaemon(row.args);
        ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile)) << daemon.err();

        USockSeqPacket stalled;
        stalled.connect(Stage::kSocket);
        ASSERT_TRUE(stalled.send("request=pull channel=l2"));
        pollfd first = {stalled.getFd(), POLLIN, 0};
        ASSERT_EQ(::poll(&first, 1, 10000), 1) << "the reply never started";
        // the daemon is now waiting in its send on a client that reads nothing
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        const long long start = e2e::nowMs();
        daemon.kill(row.signal);
        const Outcome end = daemon.wait(5000);
        const long long took = e2e::nowMs() - start;
        ASSERT_TRUE(end.ended) << "still running 5 s after the signal";
        EXPECT_TRUE(end.exited) << "signal " << end.signal;
        EXPECT_EQ(end.status, 0) << end.err;
        EXPECT_LT(took, 1600) << "the stop is seen at least once a second";
        EXPECT_FALSE(e2e::fileExists(Stage::kReadyFile));

        // the cut reply is named: what went out of how much, and to which request
        const std::vector<std::string> cut = noticesStartingWith("send(): stopped after ");
        ASSERT_EQ(cut.size(), 1u) << stage->log().dump();
        const size_t sent = std::stoul(cut[0].substr(std::strlen("send(): stopped after ")));
        EXPECT_EQ(drainToTheClose(stalled.getFd()), sent) << "the client got exactly what the line names";
        EXPECT_TRUE(stage->log().contains(LOG_NOTICE,
                                          "Reply to the request \"request=pull channel=l2\" cut short by the stop"))
            << stage->log().dump();
        EXPECT_FALSE(stage->log().contains(LOG_NOTICE, "send(): client connection timeout")) << stage->log().dump();
        EXPECT_TRUE(stage->log().contains(LOG_NOTICE, row.caught)) << stage->log().dump();
        EXPECT_TRUE(stage->log().contains(LOG_DEBUG, "Removing /tmp/vyxd_ready")) << stage->log().dump();
        for (const vyx::test::LogEntry& entry : stage->log().entries()) {
            EXPECT_GT(entry.priority, LOG_ERR) << entry.text;
        }

        // the whole teardown ran: the channel unbound and destroyed, then the library released
        const std::vector<std::string> trace = stage->vyxTrace();
        ASSERT_GE(trace.size(), 6u);
        EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                                [](const std::string& line) {
                                    return line.rfind("vyx_user_channel_pull channel=1 ", 0) == 0;
                                }),
                  1)
            << vyx::test::joinLines(trace);
        const std::vector<std::string> tail(trace.end() - 5, trace.end());
        EXPECT_EQ(tail, e2e::oneL2ChannelTeardown());
    }
}

// The one file in the capture folder; empty while there is none.
std::string captureFile() {
    std::string path;
    if (DIR* dir = ::opendir(kPcapDir)) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                path = std::string(kPcapDir) + "/" + entry->d_name;
            }
        }
        ::closedir(dir);
    }
    return path;
}

mode_t modeOf(const std::string& path) {
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0) {
        return 07777;
    }
    return status.st_mode & 07777;
}

// Whether a process of the user nobody could connect to the socket at path.
bool nobodyCanConnect(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            _exit(2);
        }
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        _exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not become nobody";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a process of the user nobody could open the file at path for reading.
bool nobodyCanRead(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            _exit(2);
        }
        _exit(::open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not become nobody";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(HostileClient, SocketKeepsItsModeAndCaptureFilesFollowTheUmask) {
    struct Row {
        mode_t umask;
        mode_t capture;
        const char* why;
    };
    const std::vector<Row> rows = {
        {0000, 0644, "a umask that would let anyone connect and write the captures"},
        {0022, 0644, "the usual umask"},
        {0027, 0640, "the group may read the captures, other accounts may not"},
        {0077, 0600, "a strict umask: no other account reads the captured packets"},
    };
    // the folders keep no one out: only the files' own modes do
    ASSERT_EQ(::chmod("/var/run/vyx", 0755), 0) << std::strerror(errno);
    for (const Row& row : rows) {
        char mask[8];
        std::snprintf(mask, sizeof(mask), "%04o", static_cast<unsigned>(row.umask));
        SCOPED_TRACE(std::string(row.why) + ": umask " + mask);
        e2e::removeTree(kPcapDir);
        e2e::makeDirs(kPcapDir);
        ASSERT_EQ(::chmod("/var/log/brevalon", 0755), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(kPcapDir, 0755), 0) << std::strerror(errno);
        const mode_t previous = ::umask(row.umask);
        e2e::Process& daemon = stage->startDaemon();
        ::umask(previous);
        ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile)) << daemon.err();

        EXPECT_EQ(modeOf(Stage::kSocket), 0755u) << std::oct << modeOf(Stage::kSocket);
        EXPECT_FALSE(nobodyCanConnect(Stage::kSocket)) << "only root may connect";
        EXPECT_EQ(modeOf(Stage::kReadyFile), 0644u & ~row.umask) << "the ready file, made after the socket";

        stage->feed({e2e::rawDrop("L2", e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242), 1700000000, 0)});
        const Outcome pulled = stage->cli({"-c", "l2", "-p"});
        EXPECT_EQ(pulled.status, 0) << pulled.err;
        const std::string capture = captureFile();
        ASSERT_FALSE(capture.empty()) << pulled.out;
        EXPECT_NE(pulled.out.find("PCAP file path : " + capture), std::string::npos) << pulled.out;
        EXPECT_EQ(modeOf(capture), row.capture) << std::oct << modeOf(capture);
        EXPECT_EQ(nobodyCanRead(capture), (row.capture & 0004) != 0) << "another account reading the packets";
        EXPECT_EQ(stage->stopDaemon().status, 0);
    }
}

TEST_F(HostileClient, ClientBytesReachTheLogEscapedAndCut) {
    struct Row {
        std::string record;
        std::string logged;
        const char* why;
    };
    const std::string padding(300, 'p');
    const std::vector<Row> rows = {
        {"request=pull x\nJan  1 00:00:00 switch vyxd: forged",
         "request=pull x\\x0aJan  1 00:00:00 switch vyxd: forged", "a line feed would start a forged line"},
        {"junk\x1b[2J\x1b]0;owned\x07\r", "junk\\x1b[2J\\x1b]0;owned\\x07\\x0d",
         "terminal escapes and a carriage return"},
        {std::string("before\0after x", 14), "before\\x00after x", "a NUL no longer hides the rest"},
        {"back\\slash \xff\x80", "back\\x5cslash \\xff\\x80", "a backslash and high bytes"},
        {"request=pull " + padding, "request=pull " + padding.substr(0, 256 - 13) + " ... (313 bytes)",
         "a long record is cut after 256 bytes"},
    };
    stage->startDaemon();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        stage->log().clear();
        USockSeqPacket client;
        client.connect(Stage::kSocket);
        client.setTimeout(5);
        ASSERT_TRUE(client.send(row.record));
        std::string reply;
        ASSERT_TRUE(client.recv(reply));
        EXPECT_EQ(reply, "Invalid request\n");
        EXPECT_TRUE(stage->log().contains(LOG_ERR, "Invalid CLI request: " + row.logged)) << stage->log().dump();
        for (const vyx::test::LogEntry& entry : stage->log().entries()) {
            for (const char c : entry.text) {
                EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << "a raw byte in the log: " << entry.text;
            }
        }
    }
    EXPECT_EQ(stage->stopDaemon().status, 0);
}

} // namespace
