// Runs the real vyxcli against a scripted daemon on a SEQPACKET socket. The client tests the
// fixed ready file /tmp/vyxd_ready, so this binary runs only inside the sandbox's private /tmp.
#include "sandbox.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"

// Runs the real vyxcli binary end to end against a fake daemon and checks its exit status,
// standard output, standard error, timing and syslog lines. runCli spawns the client with its
// output on pipes and the log capture library preloaded. ScriptedDaemon listens on a SEQPACKET
// UNIX socket in a fresh per-test directory on its own thread, accepts at most one connection,
// keeps the request and plays back scripted reply records. The fixture creates that directory and
// the ready file before each test and removes both afterwards. Tests call finish() on the daemon
// before reading requests, accepted, lastSent or peerIgnoredSigpipe, because the worker thread
// writes those fields and the join orders those writes before the reads.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Only whether this file exists matters here: setReady(true) creates it empty and setReady(false)
// removes it.
const char* const readyFile = "/tmp/vyxd_ready";

// Compared byte for byte with the client's standard error, both for help and for long options
// given in a form the client rejects, so every space and newline must match what the client
// prints.
const std::string usage = std::string("Usage: ") + VYXCLI_PATH +
                          "[OPTIONS]\n\n"
                          "    Options:\n"
                          "     -h --help             Print this help message\n"
                          "     -c --channel name     Vyxorant channel name\n"
                          "     -p --pcap             Write pcap file with dropped packets\n"
                          "     -m --no_metadata      Write the pcap file without metadata\n"
                          "     -a --aggregated       Pull Aggregated packets\n"
                          "     -d --dump             Write vyxorant dump to stdout\n"
                          "     -s --socket path      UNIX socket file path\n"
                          "     -t --timeout seconds  Client connection timeout\n"
                          "\n";

// Wraps each argument in single quotes and joins them with single spaces, for trace messages only;
// {"-c", "l2"} gives "'-c' 'l2'" and an empty vector gives "".
std::string joinArgs(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += (text.empty() ? "" : " ") + ("'" + arg + "'");
    }
    return text;
}

// status is the exit code, or -1 when the run was killed, ended by a signal, or could not be
// spawned.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
    // Measured from just before posix_spawn until waitpid returns, so it includes the client's
    // start-up.
    double seconds = 0;
    // when the client had ended
    Clock::time_point ended;
};

// Runs vyxcli with args, capturing its output and its syslog lines (the capture library is
// preloaded). A run that outlasts 30 seconds is killed and reported as status -1.
CliRun runCli(const std::vector<std::string>& args) {
    // Builds the child's environment from this process's own, leaving out any LD_PRELOAD so that
    // only the capture library is preloaded.
    std::vector<std::string> env;
    // ASan's link-order check is turned off because the preloaded capture library comes before any
    // sanitizer runtime in the load order.
    std::string asan = "verify_asan_link_order=0";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // rfind(..., 0) == 0 is a prefix test; an inherited value keeps its options first, so
        // "ASAN_OPTIONS=detect_leaks=1" becomes "detect_leaks=1:verify_asan_link_order=0".
        if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
            asan = text.substr(13) + ":" + asan;
        } else if (text.rfind("LD_PRELOAD=", 0) != 0) {
            env.push_back(text);
        }
    }
    env.push_back("ASAN_OPTIONS=" + asan);
    env.push_back(std::string("LD_PRELOAD=") + VYX_LOGCAPTURE_LIB);

    // argv[0] is the full binary path, and the expected diagnostics below begin with that path.
    std::vector<std::string> argvText = {VYXCLI_PATH};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argvText and env, which must not be resized or destroyed before
    // posix_spawn has used them.
    for (std::string& arg : argvText) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);

    // O_CLOEXEC keeps these pipe ends out of the child; only the copies that dup2 places on
    // descriptors 1 and 2 survive exec.
    int outPipe[2];
    int errPipe[2];
    CliRun run;
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, VYXCLI_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends at once; otherwise read would never see end-of-file
    // after the child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn: " << strerror(spawned);
        close(outPipe[0]);
        close(errPipe[0]);
        return run;
    }

    // Both pipes are drained together, so a child that fills one pipe cannot block while the other
    // is being read.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        // The 30-second budget is recomputed on each pass; adding 1 to the millisecond timeout
        // keeps a remainder such as 0.0004 s from becoming a zero timeout that would spin.
        const double left = 30 - std::chrono::duration<double>(Clock::now() - start).count();
        if (left <= 0) {
            // The killed child is still reaped by the waitpid below, and killed forces status -1.
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // An interrupted poll just loops again; any other poll error stops reading.
        if (poll(fds, 2, static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A negative fd marks a stream that has ended; poll ignores negative descriptors and
            // reports no events for them.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            // End-of-file (0) and read errors both close the stream's slot, including a POLLHUP
            // that arrives with no data.
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.ended = Clock::now();
    run.seconds = std::chrono::duration<double>(run.ended - start).count();
    // A normal exit gives its exit code; death by a signal or by the time limit gives -1.
    run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// What the scripted daemon does with a connection after reading the request.
struct Script {
    // Each string goes out as one SEQPACKET record; an empty vector sends no reply at all.
    std::vector<std::string> records;
    // close right after the records; otherwise stay silent until the daemon is finished
    bool close = true;
    // pause before the records
    int delayMs = 0;
    // false: close the connection at once, without reading the request
    bool read = true;
    // pause between two records
    int gapMs = 0;
};

// Whether the process ignores SIGPIPE, from the SigIgn mask of /proc/<pid>/status.
bool ignoresSigpipe(pid_t pid) {
    // Returns false when the process is already gone or when the status file has no SigIgn line.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigIgn:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            // SigIgn is a hexadecimal mask in which signal n is bit n-1; SIGPIPE is 13, so the
            // test checks bit 12 (0x1000).
            return (mask >> (SIGPIPE - 1)) & 1;
        }
    }
    return false;
}

// A daemon stand-in: listens on path, takes one connection, reads the request record and
// plays the script.
class ScriptedDaemon {
public:
    // The socket is bound and listening before the worker starts, so the client can connect as
    // soon as the constructor returns; a failed set-up is recorded as a test failure, but the
    // thread still starts.
    ScriptedDaemon(const std::string& path, Script script) : script(std::move(script)) {
        listenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // Any file left at the path is removed first, because bind fails on an existing path.
        unlink(path.c_str());
        if (bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listenFd, 1) != 0 ||
            pipe2(stopPipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "daemon set-up: " << strerror(errno);
        }
        // serve() runs on this thread and writes the public fields there.
        worker = std::thread([this] { serve(); });
    }

    // A test that leaves early through a failed ASSERT still joins the thread here; destroying a
    // joinable std::thread would call std::terminate.
    ~ScriptedDaemon() { finish(); }

    // Ends the daemon; afterwards requests and accepted are final.
    void finish() {
        // The joinable check makes finish idempotent, so the destructor does nothing after an
        // explicit call.
        if (worker.joinable()) {
            // One byte on the stop pipe wakes serve wherever it waits: in waitFor, or in the hold
            // after the records when close is false.
            const char byte = 0;
            (void)!write(stopPipe[1], &byte, 1);
            worker.join();
            // Descriptors are closed only after the join, so the worker never polls a closed
            // descriptor.
            close(listenFd);
            close(stopPipe[0]);
            close(stopPipe[1]);
        }
    }

    // Holds at most one entry, because serve handles a single connection; it stays empty when the
    // request was not read or was empty.
    std::vector<std::string> requests;
    // Either 0 or 1; 0 shows the client never connected.
    int accepted = 0;
    // whether the client ignored SIGPIPE when it connected
    bool peerIgnoredSigpipe = false;
    // when the last record of the script had gone out (or the request was read, without records)
    Clock::time_point lastSent;

private:
    // false when the daemon is told to stop first
    bool waitFor(int fd) {
        // Returns true only if the stop pipe is not readable, so a stop request wins even when fd
        // is also ready.
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // Interrupted polls are retried; any other error counts as a stop.
        while (poll(fds, 2, -1) < 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return fds[1].revents == 0;
    }

    // Handles exactly one connection and then returns; later connections stay unaccepted in the
    // backlog.
    void serve() {
        if (!waitFor(listenFd)) {
            return;
        }
        const int connection = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            return;
        }
        ++accepted;
        ucred peer{};
        socklen_t length = sizeof(peer);
        // SO_PEERCRED gives the connecting client's pid, and /proc is read while that client is
        // still waiting on the socket.
        if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) {
            peerIgnoredSigpipe = ignoresSigpipe(peer.pid);
        }
        // room for a request of a whole record
        std::vector<char> buffer(1 << 20);
        // With read false, this block is skipped and the connection is closed at once without
        // reading or replying.
        if (script.read && waitFor(connection)) {
            // On a SEQPACKET socket one recv returns one whole record, which is exactly one
            // request.
            const ssize_t n = recv(connection, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                requests.emplace_back(buffer.data(), static_cast<size_t>(n));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(script.delayMs));
            for (size_t i = 0; i < script.records.size(); ++i) {
                if (i > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(script.gapMs));
                }
                // MSG_NOSIGNAL keeps a client that has already gone away from raising SIGPIPE in
                // the test process; the send result is ignored.
                send(connection, script.records[i].data(), script.records[i].size(), MSG_NOSIGNAL);
            }
            lastSent = Clock::now();
            if (!script.close) {
                // Holding the connection open means the client sees silence rather than
                // end-of-file, which is what the time-out tests need.
                pollfd stop = {stopPipe[0], POLLIN, 0};
                poll(&stop, 1, -1);
            }
        }
        close(connection);
    }

    Script script;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    std::thread worker;
};

// Half of a fresh SEQPACKET socket's buffer (SO_SNDBUF or SO_RCVBUF): the record size and the
// receive size of the client's socket, which gets the same defaults.
size_t halfDefaultBuffer(int option) {
    // If socket fails, getsockopt fails too and size stays 0, so the result is 0; callers guard
    // against this with ASSERT_GT.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    int size = 0;
    socklen_t length = sizeof(size);
    getsockopt(fd, SOL_SOCKET, option, &size, &length);
    close(fd);
    return static_cast<size_t>(size / 2);
}

// Repeats the alphabet so that a cut position shows in the data; a length of 28 gives
// "abcdefghijklmnopqrstuvwxyzab".
std::string pattern(size_t length) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

class VyxcliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body; TearDown still runs, and because dir is still
        // empty it removes nothing.
        if (!vyx::test::inSandbox()) {
            GTEST_SKIP() << "needs the sandbox's private /tmp";
        }
        // mkdtemp gives each test its own directory, so the socket path never collides with a file
        // left by another test.
        char templ[] = "/tmp/vyxcli-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr) << strerror(errno);
        dir = templ;
        path = dir + "/vyx.sock";
        setReady(true);
    }

    void TearDown() override {
        // dir is empty when the test was skipped or mkdtemp failed, and then nothing was created.
        if (!dir.empty()) {
            // Removing the ready file restores the state a later SetUp expects to start from.
            setReady(false);
            unlink(path.c_str());
            rmdir(dir.c_str());
        }
    }

    static void setReady(bool ready) {
        if (ready) {
            // The temporary ofstream creates or truncates the file and closes it at the end of the
            // statement.
            std::ofstream(readyFile).flush();
        } else {
            unlink(readyFile);
        }
    }

    // "@" in args stands for the socket path.
    CliRun runWithSocket(std::vector<std::string> args) {
        // args is taken by value, so the replacement leaves the caller's vector unchanged; only a
        // whole argument of "@" is replaced, never "--socket=@".
        for (std::string& arg : args) {
            if (arg == "@") {
                arg = path;
            }
        }
        return runCli(args);
    }

    std::string dir;
    std::string path;
    vyx::test::LogCapture log;
};

TEST_F(VyxcliTest, RequestTextFollowsTheOptions) {
    struct Row {
        const char* reason;
        std::vector<std::string> args;
        std::string request;
    };
    // Expected requests show channels sorted and sent once each, pcapOpt only together with -p,
    // type=aggregated only with -a, and an empty request name with no command; the timeout and
    // socket options never appear in the request.
    const std::vector<Row> rows = {
        {"channels sorted, aggregated", {"-c", "l2", "-c", "acl", "-a"}, "request=pull channel=acl channel=l2 type=aggregated"},
        {"a channel named twice is sent once", {"-c", "l2", "-c", "l2"}, "request=pull channel=l2 type=raw"},
        {"pcap with its option", {"-c", "l2", "-p", "-m"}, "request=pull channel=l2 pcap=true pcapOpt=no-metadata type=raw"},
        {"-m alone adds nothing", {"-c", "l2", "-m"}, "request=pull channel=l2 type=raw"},
        {"long getchannels without value", {"--getchannels"}, "request=getchannels type=raw"},
        {"long getchannels value ignored", {"--getchannels=all"}, "request=getchannels type=raw"},
        {"the later command wins: dump", {"-c", "x", "-d"}, "request=dump channel=x type=raw"},
        {"the later command wins: pull", {"-d", "-c", "x"}, "request=pull channel=x type=raw"},
        {"no options", {}, "request= type=raw"},
        {"-g takes the next argument as its value", {"-g", "-a"}, "request=getchannels type=raw"},
        {"long forms", {"--channel=l3", "--aggregated", "--pcap", "--no_metadata"},
         "request=pull channel=l3 pcap=true pcapOpt=no-metadata type=aggregated"},
        {"arguments that are not options are ignored", {"stray", "-c", "b", "other", "-c", "a"},
         "request=pull channel=a channel=b type=raw"},
        {"hexadecimal timeout", {"-t", "0x10", "-d"}, "request=dump type=raw"},
        {"octal long timeout", {"--timeout=010", "-d"}, "request=dump type=raw"},
        {"largest timeout", {"-t", "2147483647", "-d"}, "request=dump type=raw"},
        {"the later socket wins", {"-s", "/nonexistent/vyx.sock", "-s", "@", "-d"}, "request=dump type=raw"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reason) + ": vyxcli " + joinArgs(row.args));
        log.clear();
        // A fresh daemon per row is needed because each one serves only a single connection.
        ScriptedDaemon daemon(path, Script{{"reply\n"}});
        // --socket=path comes first, so rows that also pass -s test which socket option wins.
        std::vector<std::string> args = {"--socket=" + path};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const CliRun run = runWithSocket(args);
        // Joining the daemon here makes its requests vector safe to read.
        daemon.finish();
        EXPECT_EQ(daemon.requests, std::vector<std::string>{row.request});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "reply\n");
        EXPECT_EQ(run.err, "");
        // None of the rows contain bytes the log escapes, so the logged text equals the request.
        EXPECT_TRUE(log.contains(LOG_DEBUG, "sent request \"" + row.request + "\" to daemon")) << log.dump();
    }
}

// The request goes out byte for byte, but the debug log shows newline as \x0a, ESC as \x1b and
// backslash as \x5c, while "[0m" stays as it is.
TEST_F(VyxcliTest, RequestGoesOutAsItIsAndIsLoggedEscaped) {
    ScriptedDaemon daemon(path, Script{{"reply\n"}});
    const CliRun run = runWithSocket({"-s", "@", "-c", "a\nb\x1b[0m\\"});
    daemon.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(daemon.requests, std::vector<std::string>{"request=pull channel=a\nb\x1b[0m\\ type=raw"});
    EXPECT_TRUE(log.contains(LOG_DEBUG, "sent request \"request=pull channel=a\\x0ab\\x1b[0m\\x5c type=raw\" to daemon"))
        << log.dump();
}

TEST_F(VyxcliTest, ReplyRecordsAreCopiedUnchangedUntilTheDaemonCloses) {
    struct Row {
        const char* reason;
        std::vector<std::string> records;
    };
    // The binary record is built with an explicit length of 7 so that its NUL byte is kept.
    const std::vector<Row> rows = {
        {"several records are concatenated", {"first line\n", std::string("bin\0ary", 7), "no newline"}},
        {"a large record", {std::string(60000, 'x') + "\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        ScriptedDaemon daemon(path, Script{row.records});
        const CliRun run = runWithSocket({"-s", "@", "-c", "l2"});
        daemon.finish();
        std::string expected;
        for (const std::string& record : row.records) {
            expected += record;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        // EXPECT_TRUE with == avoids printing tens of kilobytes on failure; the message gives only
        // the two sizes.
        EXPECT_TRUE(run.out == expected) << "got " << run.out.size() << " bytes, expected " << expected.size();
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(VyxcliTest, CloseBeforeAnyByteOfAReplyIsAFailure) {
    // the request is read, then the connection is closed: what a daemon that died or dropped
    // the request leaves
    ScriptedDaemon daemon(path, Script{{}});
    const CliRun run = runWithSocket({"-s", "@", "-c", "l2"});
    daemon.finish();
    EXPECT_EQ(daemon.requests, std::vector<std::string>{"request=pull channel=l2 type=raw"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(VYXCLI_PATH) + ": the daemon at " + path + " closed the connection without a reply\n");
}

TEST_F(VyxcliTest, RecordsCutToTheReceiveSizeAreReportedAfterWhatArrived) {
    // A record longer than this receive size reaches the client cut to exactly this many bytes.
    const size_t receive = halfDefaultBuffer(SO_RCVBUF);
    ASSERT_GT(receive, 0u);
    // With a receive size of 1000, longer would have 6000 bytes and the client would write only
    // its first 1000.
    const std::string longer = pattern(receive + 5000);
    struct Row {
        const char* reason;
        std::vector<std::string> records;
        std::string tail; // after the sizes in the line on standard error
    };
    const std::vector<Row> rows = {
        {"one cut record between whole ones", {"head\n", longer, "tail\n"}, ""},
        {"every cut is counted, the first one's sizes are named", {longer, "middle\n", longer + "x"},
         " (2 records were cut)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        ScriptedDaemon daemon(path, Script{row.records});
        const CliRun run = runWithSocket({"-s", "@", "-c", "l2"});
        daemon.finish();
        std::string expected;
        for (const std::string& record : row.records) {
            // Whole records pass unchanged and cut records keep their first receive bytes; the
            // exit status is still 1.
            expected += record.substr(0, receive);
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out == expected) << "got " << run.out.size() << " bytes, expected " << expected.size();
        EXPECT_EQ(run.err, std::string(VYXCLI_PATH) + ": the reply of the daemon at " + path +
                               " lost bytes: a record of " + std::to_string(longer.size()) +
                               " bytes was cut to the receive size of " + std::to_string(receive) + " bytes" +
                               row.tail + "\n");
    }
}

TEST_F(VyxcliTest, RequestLongerThanOneRecordIsRefusedBeforeConnecting) {
    const size_t record = halfDefaultBuffer(SO_SNDBUF);
    // "request=pull channel=" NAME " type=raw"
    const size_t frame = std::string("request=pull channel= type=raw").size();
    ASSERT_GT(record, frame);
    struct Row {
        const char* reason;
        size_t requestBytes;
        bool sent;
    };
    const std::vector<Row> rows = {
        {"a request of exactly one record goes out", record, true},
        {"one byte more is refused", record + 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reason) + ": " + std::to_string(row.requestBytes) + " bytes");
        const std::string channel(row.requestBytes - frame, 'c');
        ScriptedDaemon daemon(path, Script{{"reply"}});
        const CliRun run = runWithSocket({"-s", "@", "-c", channel});
        daemon.finish();
        if (row.sent) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "reply");
            EXPECT_EQ(daemon.requests, std::vector<std::string>{"request=pull channel=" + channel + " type=raw"});
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, std::string(VYXCLI_PATH) + ": the request of " + std::to_string(row.requestBytes) +
                                   " bytes is longer than one record of " + std::to_string(record) +
                                   " bytes; nothing was sent to the daemon at " + path + "\n");
            // No accepted connection shows the size check happens before the client connects.
            EXPECT_EQ(daemon.accepted, 0);
        }
    }
}

TEST_F(VyxcliTest, HelpPrintsTheUsageAndSendsNothing) {
    // The last case shows that -h after a valid option still prints the usage even when an unknown
    // -x follows.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"-c", "l2", "-h", "-x"}}) {
        SCOPED_TRACE("vyxcli " + joinArgs(args));
        // Script{} sends nothing, and accepted must stay 0 in any case.
        ScriptedDaemon daemon(path, Script{});
        std::vector<std::string> all = {"-s", "@"};
        all.insert(all.end(), args.begin(), args.end());
        const CliRun run = runWithSocket(all);
        daemon.finish();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, usage);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(daemon.accepted, 0);
    }
}

TEST_F(VyxcliTest, BadOptionsAndValuesEndWithStatusOne) {
    struct Row {
        const char* reason;
        std::vector<std::string> args;
        // the exact standard error; empty: getopt's diagnostic followed by the usage text
        std::string err;
    };
    const std::vector<Row> rows = {
        {"unknown short option", {"-x"}, ""},
        {"unknown long option", {"--bogus"}, ""},
        {"short option without its value", {"-c"}, ""},
        {"long option with a value it does not take", {"--pcap=yes"}, ""},
        {"--channel without =", {"--channel", "l2"}, usage},
        {"--socket without =", {"--socket", "@"}, usage},
        {"--timeout without =", {"--timeout", "5"}, usage},
        {"timeout without digits", {"-t", "abc"}, "invalid timeout passed: abc\n"},
        {"empty timeout", {"--timeout="}, "invalid timeout passed: \n"},
        {"characters after the number", {"-t", "10x"}, "invalid timeout passed: 10x\n"},
        {"hexadecimal prefix only", {"-t", "0x"}, "invalid timeout passed: 0x\n"},
        {"more than 64 bits", {"-t", "99999999999999999999999"}, "invalid timeout passed: 99999999999999999999999\n"},
        {"trailing blank", {"-t", "1 "}, "invalid timeout passed: 1 \n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reason) + ": vyxcli " + joinArgs(row.args));
        ScriptedDaemon daemon(path, Script{});
        const CliRun run = runWithSocket(row.args);
        daemon.finish();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(daemon.accepted, 0);
        if (row.err.empty()) {
            // A longer output shows a diagnostic came before the usage; the ASSERT_GE keeps the
            // substr below from throwing when the output is shorter.
            EXPECT_GT(run.err.size(), usage.size());
            EXPECT_EQ(run.err.rfind(std::string(VYXCLI_PATH) + ": ", 0), 0u) << run.err;
            ASSERT_GE(run.err.size(), usage.size());
            EXPECT_EQ(run.err.substr(run.err.size() - usage.size()), usage);
        } else {
            EXPECT_EQ(run.err, row.err);
        }
    }
}

TEST_F(VyxcliTest, MissingReadyFileEndsAfterThreeTestsWithoutSending) {
    // The client then keeps checking for the ready file and gives up; the test bounds that wait
    // between 2.9 and 6 seconds.
    setReady(false);
    ScriptedDaemon daemon(path, Script{{"reply"}});
    const CliRun run = runWithSocket({"-s", "@", "-c", "l2"});
    daemon.finish();
    EXPECT_EQ(run.status, 1);
    // The not-ready message goes to standard output, not standard error.
    EXPECT_EQ(run.out, "VYX daemon is not ready yet. Please try again in few seconds\n");
    EXPECT_EQ(run.err, "");
    EXPECT_GE(run.seconds, 2.9);
    EXPECT_LT(run.seconds, 6);
    EXPECT_EQ(daemon.accepted, 0);
    EXPECT_TRUE(log.contains(LOG_WARNING, "VYX daemon is not ready yet. CLI request was not sent")) << log.dump();
}

TEST_F(VyxcliTest, ReadyFileThatAppearsDuringTheTestsLetsTheRequestGo) {
    setReady(false);
    ScriptedDaemon daemon(path, Script{{"reply"}});
    // The file appears 1.5 seconds in, inside the client's checking window, so the request still
    // goes out.
    std::thread daemonStart([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        setReady(true);
    });
    const CliRun run = runWithSocket({"-s", "@", "-c", "l2"});
    // The helper thread is joined before the checks, and before TearDown removes the ready file.
    daemonStart.join();
    daemon.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "reply");
    EXPECT_EQ(daemon.requests, std::vector<std::string>{"request=pull channel=l2 type=raw"});
}

TEST_F(VyxcliTest, NoDaemonListeningIsReportedWithStatusOne) {
    struct Row {
        const char* reason;
        bool staleSocketFile;
        int error;
    };
    const std::vector<Row> rows = {
        {"no socket file", false, ENOENT},
        {"a socket file left by an earlier daemon", true, ECONNREFUSED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // Removing the socket file first gives the first row ENOENT.
        unlink(path.c_str());
        if (row.staleSocketFile) {
            // Binding without listen leaves a socket file with nothing listening, so connecting
            // gives ECONNREFUSED; the file stays after close.
            const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << strerror(errno);
            close(fd);
        }
        const CliRun run = runWithSocket({"-s", "@", "-c", "l2"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string(VYXCLI_PATH) + ": failed to connect to the daemon at " + path + ": " +
                               strerror(row.error) + "\n");
        // Both failures must come quickly rather than after a retry or the 30-second limit in
        // runCli.
        EXPECT_LT(run.seconds, 5);
    }
}

TEST_F(VyxcliTest, ReplyCutShortByTheTimeoutIsAFailure) {
    struct Row {
        const char* reason;
        std::vector<std::string> records;
        int gapMs;
    };
    const std::vector<Row> rows = {
        {"a daemon that never answers", {}, 0},
        {"a daemon that stops in the middle of its reply", {"part one\n"}, 0},
        {"records that each come within the time-out, though together later than it", {"one\n", "two\n", "three\n"},
         1200},
    };
    // -t is the whole wait for a record; the margin is the client's own ending, on a busy machine
    const int timeout = 2;
    const double margin = 1.0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        log.clear();
        // close=false keeps the connection open and silent after the records, so only the client's
        // time-out can end the run.
        Script script{row.records, false};
        script.gapMs = row.gapMs;
        ScriptedDaemon daemon(path, script);
        const CliRun run = runWithSocket({"-s", "@", "-t", std::to_string(timeout), "-c", "l2"});
        daemon.finish();
        std::string expected;
        for (const std::string& record : row.records) {
            expected += record;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, expected);
        // The client reports the receive time-out with the text of EAGAIN.
        EXPECT_EQ(run.err, std::string(VYXCLI_PATH) + ": failed to read the reply from the daemon at " + path +
                               ": timed out after " + std::to_string(timeout) + " seconds (" + strerror(EAGAIN) +
                               ")\n");
        // from the last record the daemon sent to the client's end
        const double waited = std::chrono::duration<double>(run.ended - daemon.lastSent).count();
        // The 0.05-second slack absorbs clock and scheduling differences between the two threads.
        EXPECT_GE(waited, timeout - 0.05);
        EXPECT_LT(waited, timeout + margin);
        EXPECT_TRUE(log.contains(LOG_NOTICE, "recv(): client connection timeout")) << log.dump();
    }
}

TEST_F(VyxcliTest, DaemonThatClosesBeforeReadingCannotEndTheClientBySignal) {
    // read=false makes the daemon close before reading, so the client's send can hit a closed
    // peer.
    ScriptedDaemon daemon(path, Script{{}, true, 0, false});
    const CliRun run = runWithSocket({"-s", "@", "-c", "l2"});
    daemon.finish();
    EXPECT_EQ(daemon.accepted, 1);
    // Checked through /proc while the client was connected; if SIGPIPE were not ignored, a failed
    // send would end the client by signal and runCli would report -1.
    EXPECT_TRUE(daemon.peerIgnoredSigpipe);
    // the request either fails to go out or is lost with the connection: a failure either way
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(std::string(VYXCLI_PATH) + ": failed to ", 0), 0u) << run.err;
}

TEST_F(VyxcliTest, ZeroTimeoutWaitsForTheDaemonWithoutLimit) {
    // A delay of 2500 ms holds the reply back far longer than a prompt answer would take, and -t 0
    // must keep waiting for it.
    ScriptedDaemon daemon(path, Script{{"late reply"}, true, 2500});
    const CliRun run = runWithSocket({"-s", "@", "-t", "0", "-d"});
    daemon.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "late reply");
    // The 2.4-second lower bound shows the client really waited for the late reply instead of
    // failing early.
    EXPECT_GE(run.seconds, 2.4);
}

} // namespace
