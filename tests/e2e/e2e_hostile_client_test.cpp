// What a local user can do to vyxd from outside: hold it with a client that reads nothing,
// start it under a careless umask, send it bytes meant for the log. Beside the stalled client,
// the stop's other side: a client that goes on reading gets its reply whole.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "usockseqpacket.h"

namespace {

using e2e::Outcome;
using e2e::Stage;

// The capture folder that captureFile scans; the umask test deletes and recreates it for each row
// so that captureFile finds only that row's file.
constexpr const char* kPcapDir = "/var/log/brevalon/vyx";

// Each test gets a fresh Stage with one channel, l2, bound to the group L2. Outside the sandbox
// every test is skipped before any Stage is built.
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
            // rfind(head, 0) == 0 is a prefix test. Only NOTICE entries count, so an ERR line that
            // starts the same way is not returned.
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
    // Ends on the first recv that returns 0 (the close) or -1 (nothing waiting, with
    // MSG_DONTWAIT). The total is everything sent only when the daemon has already ended, which is
    // why the test calls this after the wait.
    size_t total = 0;
    // On a SOCK_SEQPACKET socket each recv takes one whole record, and bytes past the buffer are
    // dropped. The 1 MiB buffer keeps each record from being counted short.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0) {
            return total;
        }
        total += static_cast<size_t>(n);
    }
}

// Three rows vary the time limit and the signal. Each stops a daemon that is blocked sending a
// large reply to a client that never reads, and checks that it exits cleanly, on time and with the
// cut logged.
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
        // Gives, for example, "SIGINT the same: vyxd -t 0"; the row with no arguments gives just
        // "vyxd".
        SCOPED_TRACE(std::string(row.why) + ": vyxd" + (row.args.empty() ? "" : " " + row.args[0] + " " + row.args[1]));
        // a reply of some megabytes, far more than the socket holds
        stage->feedText(e2e::rawDropFeed(20000));
        // The log and the trace are emptied for each row, so the assertions below see only this
        // row's daemon.
        stage->log().clear();
        e2e::writeFile(stage->vyxSim() + "/trace.log", "");
        e2e::Process& daemon = stage->startDaemon(row.args);
        ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile)) << daemon.err();

        USockSeqPacket stalled;
        stalled.connect(Stage::kSocket);
        // The client sends one pull and then reads nothing. The poll only confirms that the first
        // record has arrived.
        ASSERT_TRUE(stalled.send("request=pull channel=l2"));
        pollfd first = {stalled.getFd(), POLLIN, 0};
        ASSERT_EQ(::poll(&first, 1, 10000), 1) << "the reply never started";
        // the daemon is now waiting in its send on a client that reads nothing
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        // Timed from the signal to the daemon's exit, not from the start of the stall.
        const long long start = e2e::nowMs();
        daemon.kill(row.signal);
        const Outcome end = daemon.wait(5000);
        const long long took = e2e::nowMs() - start;
        ASSERT_TRUE(end.ended) << "still running 5 s after the signal";
        EXPECT_TRUE(end.exited) << "signal " << end.signal;
        EXPECT_EQ(end.status, 0) << end.err;
        // 1600 ms allows the one second that the client is given plus slack for the exit itself.
        EXPECT_LT(took, 1600) << "a client that takes nothing in is cut within a second of its last record";
        // The ready file goes on the way out, matching the DEBUG "Removing" line checked below.
        EXPECT_FALSE(e2e::fileExists(Stage::kReadyFile));

        // the cut reply is named: what went out of how much, and to which request
        const std::vector<std::string> cut = noticesStartingWith("send(): stopped after ");
        ASSERT_EQ(cut.size(), 1u) << stage->log().dump();
        // stoul reads the leading digits after the prefix and stops at the first non-digit. For
        // example, "send(): stopped after 212992 of ..." gives 212992.
        const size_t sent = std::stoul(cut[0].substr(std::strlen("send(): stopped after ")));
        EXPECT_EQ(drainToTheClose(stalled.getFd()), sent) << "the client got exactly what the line names";
        EXPECT_TRUE(stage->log().contains(LOG_NOTICE,
                                          "Reply to the request \"request=pull channel=l2\" cut short by the stop"))
            << stage->log().dump();
        // The stop must be reported as a cut by the stop, not as the client timing out.
        EXPECT_FALSE(stage->log().contains(LOG_NOTICE, "send(): client connection timeout")) << stage->log().dump();
        EXPECT_TRUE(stage->log().contains(LOG_NOTICE, row.caught)) << stage->log().dump();
        EXPECT_TRUE(stage->log().contains(LOG_DEBUG, "Removing /tmp/vyxd_ready")) << stage->log().dump();
        for (const vyx::test::LogEntry& entry : stage->log().entries()) {
            // In syslog a lower number is more severe, so greater than LOG_ERR allows only
            // WARNING, NOTICE, INFO and DEBUG.
            EXPECT_GT(entry.priority, LOG_ERR) << entry.text;
        }

        // the whole teardown ran: the channel unbound and destroyed, then the library released
        const std::vector<std::string> trace = stage->vyxTrace();
        // At least six lines: the one pull call plus the five teardown calls that the tail is
        // compared with.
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

TEST_F(HostileClient, StopSignalLetsAReplyThatTheClientTakesInGoOutWhole) {
    struct Row {
        // Measured from the signal, during which the test does not read the FIFO.
        int holdMs;  // how long vyxcli's output is left unread just after the signal
        bool whole;
        const char* why;
    };
    // The rows at 300 and 600 ms expect the whole reply. The row at 3000 ms expects the cut after
    // the one-second grace.
    const std::vector<Row> rows = {
        {300, true, "a short pause after the stop, then reading at full speed"},
        {600, true, "a longer pause, still well within a second"},
        // vyxcli still takes in what fits into the pipe and its buffer after the test stops
        // reading, later on a loaded machine: the hold leaves room for that and the second
        {3000, false, "a client that takes nothing in for a second is cut, and told so in the log"},
    };
    // a reply of some megabytes, far more than the socket and the pipe behind vyxcli hold
    const std::string feed = e2e::rawDropFeed(20000);
    stage->feedText(feed);
    stage->startDaemon();
    // A pull with no stop gives the reference output. It is 20003 lines: the header, its rule and
    // one row for each of the 20000 drops.
    const Outcome reference = stage->cli({"-c", "l2"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_EQ(e2e::countLines(reference.out), 20000 + 3) << "the header, its rule and a row per drop";
    ASSERT_EQ(stage->stopDaemon().status, 0);

    const std::string fifo = "/tmp/vyxcli-out";
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.why) + ": output held " + std::to_string(row.holdMs) + " ms");
        stage->feedText(feed);
        stage->log().clear();
        e2e::Process& daemon = stage->startDaemon();
        ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile)) << daemon.err();

        // vyxcli writes the reply as it comes into a FIFO that the test drains: while the test
        // reads nothing, vyxcli takes nothing in from the daemon either
        ::unlink(fifo.c_str());
        // The FIFO is recreated for each row, and the unlink before it clears a leftover from an
        // earlier run.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        e2e::Process client({e2e::vyxcliPath(), "-c", "l2"}, stage->environment(), fifo, "/tmp/vyxcli-err");
        // Opening a FIFO for reading blocks until a writer opens it, so this returns once vyxcli
        // has opened its output.
        const int out = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_NE(out, -1) << std::strerror(errno);
        std::string received;
        std::vector<char> buffer(1 << 16);
        // Makes one blocking read and appends what it got. It returns false at end of file, which
        // comes when vyxcli closes its output, and on an error.
        const auto readSome = [&] {
            const ssize_t n = ::read(out, buffer.data(), buffer.size());
            if (n > 0) {
                received.append(buffer.data(), static_cast<size_t>(n));
            }
            return n > 0;
        };
        // The reply is under way before the signal, so the signal falls on a send that has already
        // started.
        ASSERT_TRUE(readSome()) << "the reply never started";

        const long long start = e2e::nowMs();
        daemon.kill(SIGTERM);
        long long endedAt = -1;
        // During the hold the test reads nothing and checks every 5 ms whether the daemon has
        // ended. endedAt keeps the first moment it was seen gone.
        while (e2e::nowMs() < start + row.holdMs) {
            if (endedAt < 0 && !daemon.running()) {
                endedAt = e2e::nowMs();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Drains until vyxcli closes its end, letting a daemon that is still sending finish.
        while (readSome()) {
        }
        ::close(out);
        // the FIFO is done with; the outcome's output is read from that path
        ::unlink(fifo.c_str());
        const Outcome end = daemon.wait(5000);
        // If the daemon was still running when the hold ended, took also includes the drain and so
        // is an upper bound. That is why the whole-reply rows allow holdMs + 1600.
        const long long took = (endedAt < 0 ? e2e::nowMs() : endedAt) - start;
        const Outcome reply = client.wait(5000);

        ASSERT_TRUE(end.ended) << "still running 5 s after the signal";
        EXPECT_TRUE(end.exited) << "signal " << end.signal;
        EXPECT_EQ(end.status, 0) << end.err;
        ASSERT_TRUE(reply.ended);
        EXPECT_EQ(reply.status, 0) << reply.err;
        EXPECT_TRUE(stage->log().contains(LOG_NOTICE, "Caught SIGTERM, exiting ...")) << stage->log().dump();
        const std::vector<std::string> cut = noticesStartingWith("send(): stopped after ");
        if (row.whole) {
            EXPECT_EQ(received.size(), reference.out.size());
            EXPECT_TRUE(received == reference.out) << "the whole reply, as without the stop";
            EXPECT_TRUE(cut.empty()) << stage->log().dump();
            EXPECT_TRUE(noticesStartingWith("Reply to the request ").empty()) << stage->log().dump();
            EXPECT_LT(took, row.holdMs + 1600) << "the daemon ends once the reply is out";
        } else {
            EXPECT_LT(received.size(), reference.out.size());
            // A cut reply must still be an unchanged prefix of the reference, not a reply with
            // gaps.
            EXPECT_TRUE(received == reference.out.substr(0, received.size())) << "the reply's head, unchanged";
            ASSERT_EQ(cut.size(), 1u) << stage->log().dump();
            // The test expects vyxcli to pass on every byte it got. The count the daemon logs must
            // therefore equal what the FIFO delivered.
            EXPECT_EQ(std::stoul(cut[0].substr(std::strlen("send(): stopped after "))), received.size())
                << "the client got exactly what the line names";
            EXPECT_TRUE(stage->log().contains(
                LOG_NOTICE, "Reply to the request \"request=pull channel=l2 type=raw\" cut short by the stop"))
                << stage->log().dump();
            // The lower bound checks that the grace was given. The upper bound means the daemon
            // ended while the test was still holding, so endedAt was set.
            EXPECT_GE(took, 950) << "the client was given a second";
            EXPECT_LT(took, row.holdMs) << "the daemon did not wait for the client to read again";
        }
        for (const vyx::test::LogEntry& entry : stage->log().entries()) {
            EXPECT_GT(entry.priority, LOG_ERR) << entry.text;
        }
        const std::vector<std::string> trace = stage->vyxTrace();
        ASSERT_GE(trace.size(), 5u);
        // The last five trace lines must be the standard teardown of one l2 channel, whatever came
        // before them.
        EXPECT_EQ(std::vector<std::string>(trace.end() - 5, trace.end()), e2e::oneL2ChannelTeardown());
    }
}

// The CPU time the process has used, in milliseconds; -1 when it cannot be read.
long long cpuMsOf(pid_t pid) {
    const std::string stat = e2e::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The process name in /proc/<pid>/stat is in parentheses and may itself hold spaces or ')'.
    // The last ')' is where the name ends.
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) {
        return -1;
    }
    // Skips ") " and starts at the state field.
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    // after the name: the state, then ten more fields before utime and stime
    for (int i = 0; i < 11 && fields >> field; ++i) {
    }
    long long user = 0;
    long long system = 0;
    // utime and stime are in clock ticks.
    if (!(fields >> user >> system)) {
        return -1;
    }
    // For example, 250 ticks at 100 ticks per second gives 250 * 1000 / 100 = 2500 ms.
    return (user + system) * 1000 / ::sysconf(_SC_CLK_TCK);
}

// 150000 drops give a pull long enough that the signal lands in its middle. The daemon must still
// serve the whole reply before exiting.
TEST_F(HostileClient, StopSignalDuringALongPullEndsTheDaemonOnceTheRequestIsServed) {
    // A pull is not interrupted: the request under way is served to its end, reply and all.
    constexpr int kDrops = 150000;
    stage->feedText(e2e::rawDropFeed(kDrops));
    e2e::Process& daemon = stage->startDaemon();
    ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile)) << daemon.err();
    e2e::Process client({e2e::vyxcliPath(), "-c", "l2"}, stage->environment(), "/tmp/vyxcli-out", "/tmp/vyxcli-err");
    // One deadline of 10 s covers both waits below.
    const long long waitUntil = e2e::nowMs() + 10000;
    // The log holds vyxcli's DEBUG line once the request has gone to the daemon.
    while (!stage->log().contains(LOG_DEBUG, "sent request \"request=pull channel=l2 type=raw\" to daemon") &&
           e2e::nowMs() < waitUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // the idle loop takes no CPU time: once it has taken some, the daemon is in the pull
    const long long idle = cpuMsOf(daemon.pid());
    ASSERT_GE(idle, 0);
    // 100 ms of new CPU time is the sign used here that the pull is under way rather than the
    // daemon idling.
    while (cpuMsOf(daemon.pid()) < idle + 100 && e2e::nowMs() < waitUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(cpuMsOf(daemon.pid()), idle + 100) << "the pull never started";

    const long long start = e2e::nowMs();
    daemon.kill(SIGTERM);
    // A minute allows the whole long pull to finish.
    const Outcome end = daemon.wait(60000);
    const long long took = e2e::nowMs() - start;
    const Outcome reply = client.wait(10000);
    ASSERT_TRUE(end.ended) << "still running a minute after the signal";
    EXPECT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.status, 0) << end.err;
    ASSERT_TRUE(reply.ended);
    EXPECT_EQ(reply.status, 0) << reply.err;
    // 150003 lines: three title lines plus one row per drop.
    EXPECT_EQ(e2e::countLines(reply.out), kDrops + 3) << "every drop the library handed over, ended " << took
                                                      << " ms after the signal";
    EXPECT_TRUE(noticesStartingWith("send(): stopped after ").empty()) << stage->log().dump();
    EXPECT_TRUE(noticesStartingWith("Reply to the request ").empty()) << stage->log().dump();
    EXPECT_TRUE(stage->log().contains(LOG_NOTICE, "Caught SIGTERM, exiting ...")) << stage->log().dump();
    const std::vector<std::string> trace = stage->vyxTrace();
    ASSERT_GE(trace.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(trace.end() - 5, trace.end()), e2e::oneL2ChannelTeardown());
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

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
// 07777 on a failed stat matches no expected mode here, so a missing file fails the comparison.
mode_t modeOf(const std::string& path) {
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0) {
        return 07777;
    }
    return status.st_mode & 07777;
}

// Whether a process of the user nobody could connect to the socket at path.
bool nobodyCanConnect(const std::string& path) {
    // The child drops to uid and gid 65534 and reports by exit code: 0 connected, 1 refused, 2
    // could not switch user.
    const pid_t child = ::fork();
    if (child == 0) {
        // setgid comes first because a process that has already given up root may no longer change
        // its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            _exit(2);
        }
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed, and strncpy leaves the last byte alone, so the path stays
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        _exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit code 2 would mean the check never ran as that user, so it is flagged rather than read
    // as a refusal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not become nobody";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a process of the user nobody could open the file at path for reading.
bool nobodyCanRead(const std::string& path) {
    // The same fork and switch as nobodyCanConnect, with an open for reading as the probe.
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

// The socket's mode must not depend on the umask. The capture file's mode must equal 0644 &
// ~umask: for example 0644 & ~0027 = 0640, and 0644 & ~0077 = 0600.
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
        // "%04o" prints 027 as "0027" for the trace.
        std::snprintf(mask, sizeof(mask), "%04o", static_cast<unsigned>(row.umask));
        SCOPED_TRACE(std::string(row.why) + ": umask " + mask);
        e2e::removeTree(kPcapDir);
        e2e::makeDirs(kPcapDir);
        // The folders are opened to 0755 again each row, so only the capture file's own mode
        // decides who can read it.
        ASSERT_EQ(::chmod("/var/log/brevalon", 0755), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(kPcapDir, 0755), 0) << std::strerror(errno);
        // The daemon inherits the umask when it is started. The test's own umask is restored right
        // after, so later rows and files start from the previous value.
        const mode_t previous = ::umask(row.umask);
        e2e::Process& daemon = stage->startDaemon();
        ::umask(previous);
        ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile)) << daemon.err();

        // 0755 gives others no write bit, and connecting to a Unix socket needs write permission
        // on it. That is what the nobody check below relies on.
        EXPECT_EQ(modeOf(Stage::kSocket), 0755u) << std::oct << modeOf(Stage::kSocket);
        EXPECT_FALSE(nobodyCanConnect(Stage::kSocket)) << "only root may connect";
        // For example, umask 0077 gives 0600.
        EXPECT_EQ(modeOf(Stage::kReadyFile), 0644u & ~row.umask) << "the ready file, made after the socket";

        // One UDP drop is enough to make the pull with -p write a capture file.
        stage->feed({e2e::rawDrop("L2", e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242), 1700000000, 0)});
        const Outcome pulled = stage->cli({"-c", "l2", "-p"});
        EXPECT_EQ(pulled.status, 0) << pulled.err;
        const std::string capture = captureFile();
        ASSERT_FALSE(capture.empty()) << pulled.out;
        EXPECT_NE(pulled.out.find("PCAP file path : " + capture), std::string::npos) << pulled.out;
        EXPECT_EQ(modeOf(capture), row.capture) << std::oct << modeOf(capture);
        // Another account can read the capture exactly when the other-read bit survives the umask.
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
    // "request=pull " is 13 bytes, so the long record is 313 bytes. The log keeps its first 256
    // bytes (13 + 243 padding) and then the total.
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
        // Each row is an invalid request and gets the same short reply; the echo of its bytes goes
        // only to the log.
        EXPECT_EQ(reply, "Invalid request\n");
        EXPECT_TRUE(stage->log().contains(LOG_ERR, "Invalid CLI request: " + row.logged)) << stage->log().dump();
        for (const vyx::test::LogEntry& entry : stage->log().entries()) {
            // char is compared as signed here, so bytes 0x80 and above are negative and fail the
            // lower bound too.
            for (const char c : entry.text) {
                EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << "a raw byte in the log: " << entry.text;
            }
        }
    }
    EXPECT_EQ(stage->stopDaemon().status, 0);
}

} // namespace
