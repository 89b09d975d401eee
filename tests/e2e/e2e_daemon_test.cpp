// vyxd as a whole: start-up, signals, teardown and exit statuses, seen from outside.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "usockseqpacket.h"

namespace {

using e2e::Outcome;
using e2e::Stage;

// Runs the real vyxd as a child process inside the sandbox and checks its life from outside: the
// ready and socket files, exit statuses and signals, syslog lines and the call traces the
// simulated vyx library and SDK write. SetUp gives each test a fresh Stage with channels l2 (L2)
// and buffer (BUFFER), and tests drive the daemon through startDaemon, cli, feed and stopDaemon.
// Outside the sandbox every test is skipped before any Stage exists. Tests that start the daemon
// more than once clear the log and the trace file between runs, so each run's checks see only its
// own lines.
class DaemonLifecycle : public testing::Test {
protected:
    void SetUp() override {
        if (!e2e::sandboxed()) {
            GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
        }
        stage = std::make_unique<Stage>();
        stage->writeChannels({{"l2", {"L2"}}, {"buffer", {"BUFFER"}}});
    }

    // Waits until the ready file is gone; false after timeoutMs.
    static bool waitReadyGone(int timeoutMs) {
        // Returns true at once if the file is already gone; the deadline is checked only between 2
        // ms sleeps, so the wait may overrun timeoutMs by one sleep.
        const long long end = e2e::nowMs() + timeoutMs;
        while (e2e::fileExists(Stage::kReadyFile)) {
            if (e2e::nowMs() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::unique_ptr<Stage> stage;
};

TEST_F(DaemonLifecycle, SignalStopsTheDaemonCleanly) {
    struct Row {
        int signal;
        const char* notice;
    };
    // Both signals must lead to exit status 0, each with its own notice.
    for (const Row& row : std::vector<Row>{{SIGTERM, "Caught SIGTERM, exiting ..."},
                                           {SIGINT, "Caught SIGINT, exiting ..."}}) {
        SCOPED_TRACE(row.notice);
        // Clearing the log and the library trace keeps the second row's checks from matching lines
        // of the first run.
        stage->log().clear();
        e2e::writeFile(stage->vyxSim() + "/trace.log", "");
        e2e::Process& daemon = stage->startDaemon();
        ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile)) << daemon.err();
        EXPECT_EQ(e2e::readFile(Stage::kReadyFile), "");
        EXPECT_TRUE(e2e::fileExists(Stage::kSocket));
        // KZR_REVISION is not set here, so the daemon runs at revision 1, as the log check below
        // confirms.
        EXPECT_EQ(stage->cli({"-c", "buffer"}).out, "Channel buffer does not exist\n")
            << "revision 1 has no buffer channel";

        const long long start = e2e::nowMs();
        daemon.kill(row.signal);
        // 200 ms is well under the wait below, so it tells a prompt removal apart from one at
        // process end.
        EXPECT_TRUE(waitReadyGone(200)) << "the handler removes the ready file at once";
        const Outcome end = daemon.wait(3000);
        const long long took = e2e::nowMs() - start;
        ASSERT_TRUE(end.ended);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.status, 0) << end.err;
        // 1600 ms leaves room for one loop step of up to a second plus start-up of the wait.
        EXPECT_LT(took, 1600) << "the loop waits at most one second per step";
        EXPECT_FALSE(e2e::fileExists(Stage::kReadyFile));
        EXPECT_TRUE(e2e::fileExists(Stage::kSocket)) << "the socket file stays";

        EXPECT_TRUE(stage->log().contains(LOG_DEBUG, "KZR_REVISION is 1")) << stage->log().dump();
        EXPECT_TRUE(stage->log().contains(LOG_NOTICE, row.notice)) << stage->log().dump();
        EXPECT_TRUE(stage->log().contains(LOG_DEBUG, "Removing /tmp/vyxd_ready")) << stage->log().dump();
        EXPECT_TRUE(stage->log().contains(
            LOG_WARNING, ":- initializeDefaultVyxChannels: NOTE: VYX Buffer channel is not supported in KZR1 asic"))
            << stage->log().dump();

        // teardown: the one channel unbound and destroyed, then the library released
        const std::vector<std::string> trace = stage->vyxTrace();
        // Ensures the trace is long enough for the five-line tail to be taken from inside it.
        ASSERT_GE(trace.size(), 6u);
        const std::vector<std::string> tail(trace.end() - 5, trace.end());
        EXPECT_EQ(tail, e2e::oneL2ChannelTeardown());
        EXPECT_TRUE(stage->qzTrace().empty()) << "revision 1 never opens the SDK";
    }
}

// The first daemon gets SIGTERM twice and dies by the signal itself; the second gets SIGTERM then
// SIGINT and still exits with status 0, logging both notices.
TEST_F(DaemonLifecycle, SecondSignalOfTheSameKindEndsAtOnceTheOtherKindIsStillHandled) {
    e2e::Process& first = stage->startDaemon();
    ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile));
    first.kill(SIGTERM);
    // Waiting for the ready file to vanish shows the first handler has run before the second
    // signal is sent.
    ASSERT_TRUE(waitReadyGone(500));
    first.kill(SIGTERM);
    Outcome end = first.wait(3000);
    ASSERT_TRUE(end.ended);
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.signal, SIGTERM) << "the default action is back after the first SIGTERM";

    stage->log().clear();
    e2e::Process& second = stage->startDaemon();
    ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile));
    second.kill(SIGTERM);
    ASSERT_TRUE(waitReadyGone(500));
    second.kill(SIGINT);
    end = second.wait(3000);
    ASSERT_TRUE(end.ended);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(stage->log().contains(LOG_NOTICE, "Caught SIGTERM, exiting ...")) << stage->log().dump();
    EXPECT_TRUE(stage->log().contains(LOG_NOTICE, "Caught SIGINT, exiting ...")) << stage->log().dump();
}

TEST_F(DaemonLifecycle, RevisionThreeOpensAndClosesTheSdk) {
    e2e::Process& daemon = stage->startDaemon({}, {"KZR_REVISION=3"});
    ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile)) << daemon.err();
    const Outcome channels = stage->cli({"-g", "x"});
    EXPECT_NE(channels.out.find("\"buffer\""), std::string::npos) << channels.out;
    const Outcome end = stage->stopDaemon(SIGTERM);
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(stage->log().contains(LOG_DEBUG, "KZR_REVISION is 3")) << stage->log().dump();
    const std::vector<std::string> qz = stage->qzTrace();
    ASSERT_FALSE(qz.empty());
    // rfind with position 0 is a starts-with test: the first SDK call must be qz_api_open and the
    // last qz_api_close.
    EXPECT_EQ(qz.front().rfind("qz_api_open ", 0), 0u) << qz.front();
    EXPECT_EQ(qz.back().rfind("qz_api_close ", 0), 0u) << qz.back();
    EXPECT_EQ(stage->vyxTrace().back(), "vyx_deinit status=0");
}

TEST_F(DaemonLifecycle, TeardownClosesTheSdkBeforeTheLibraryIsReleased) {
    // Both libraries in one simulation folder: their calls land in one trace, in the order made.
    e2e::Process& daemon = stage->startDaemon({}, {"KZR_REVISION=3", "QZ_SIM_DIR=" + stage->vyxSim()});
    ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile)) << daemon.err();
    const Outcome end = stage->stopDaemon(SIGTERM);
    EXPECT_EQ(end.status, 0) << end.err;
    std::vector<std::string> calls;
    for (const std::string& line : stage->vyxTrace()) {
        // Keeps only the call name up to the first space; a line without a space is kept whole
        // because find then gives npos.
        calls.push_back(line.substr(0, line.find(' ')));
    }
    // Checks from the SDK's teardown call onward, so start-up calls earlier in the shared trace
    // are ignored.
    const auto from = std::find(calls.begin(), calls.end(), "qz_api_tele_deinit_set");
    ASSERT_NE(from, calls.end()) << vyx::test::joinLines(stage->vyxTrace());
    // thresholds (none can be set here) and the SDK first; then the channels "buffer" (BUFFER)
    // and "l2" (L2), each with its group; the library last
    const std::vector<std::string> release = {"vyx_drop_reason_group_disable", "vyx_drop_reason_group_unbind",
                                              "vyx_drop_reason_group_deinit", "vyx_user_channel_destroy"};
    // Two SDK calls, four per channel for two channels, then vyx_deinit: 11 names in all.
    std::vector<std::string> want = {"qz_api_tele_deinit_set", "qz_api_close"};
    want.insert(want.end(), release.begin(), release.end());
    want.insert(want.end(), release.begin(), release.end());
    want.push_back("vyx_deinit");
    EXPECT_EQ(std::vector<std::string>(from, calls.end()), want) << vyx::test::joinLines(stage->vyxTrace());
    EXPECT_TRUE(stage->qzTrace().empty()) << "the SDK traced into the shared folder only";
}

// Size of the one capture file in the daemon's capture folder, -1 while there is none, and its path.
long long captureSize(std::string* found = nullptr) {
    // Entries starting with '.' are skipped, which covers "." and ".."; with several files the
    // last one read decides both size and path, and a missing or empty folder gives -1.
    long long size = -1;
    if (DIR* dir = ::opendir("/var/log/brevalon/vyx")) {
        while (dirent* entry = ::readdir(dir)) {
            struct stat st{};
            const std::string path = std::string("/var/log/brevalon/vyx/") + entry->d_name;
            if (entry->d_name[0] != '.' && ::stat(path.c_str(), &st) == 0) {
                size = st.st_size;
                if (found != nullptr) {
                    *found = path;
                }
            }
        }
        ::closedir(dir);
    }
    return size;
}

TEST_F(DaemonLifecycle, MemoryRunningOutInThePullEndsTheRequestNotTheDaemon) {
    // A large raw pull ends with one drop of a 7 MiB packet. Once the sink is at work (the
    // capture file grows only then, after the library has read the whole feed), the daemon's
    // address space is capped where it stands: the sink's next call for fresh memory fails (at
    // the latest when that packet is copied into its event). That request fails alone.
    constexpr int kDrops = 100000;
    std::string feed;
    for (int i = 0; i < kDrops; ++i) {
        feed += e2e::rawDrop("L2", e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242), 1700000000 + i, 0) + "\n";
    }
    // The last drop carries a 7 << 20 byte payload, 7 MiB, after 100000 small ones.
    feed += e2e::rawDrop("L2", e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242, 7 << 20), 1800000000, 0) + "\n";
    stage->feedText(feed);
    // A fresh capture folder lets captureSize see only this run's file.
    e2e::removeTree("/var/log/brevalon/vyx");
    e2e::makeDirs("/var/log/brevalon/vyx");
    e2e::Process& daemon = stage->startDaemon();
    ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile)) << daemon.err();

    // The client starts at once and its pull runs while the test watches the capture file.
    e2e::Process client({e2e::vyxcliPath(), "-c", "l2", "-p", "-m"}, stage->environment(), "/tmp/exception-cli.out",
                        "/tmp/exception-cli.err");
    const long long deadline = e2e::nowMs() + 20000;
    // Polls every 200 us for up to 20 s until the capture file reaches 64 << 10 = 65536 bytes.
    while (captureSize() < (64 << 10) && e2e::nowMs() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_GE(captureSize(), 64 << 10) << "the sink never started";
    // The daemon's current address-space size becomes the soft cap, so any further growth of its
    // mappings fails.
    const rlim_t limit = static_cast<rlim_t>(e2e::vmFigure(daemon.pid(), "VmSize"));
    ASSERT_GT(limit, 0u);
    // the hard limit stays, so that the cap can be lifted again
    const rlimit addressSpace{limit, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_AS, &addressSpace, nullptr), 0) << std::strerror(errno);

    const Outcome reply = client.wait(20000);
    // The client still exits 0: the failure arrives as the reply text, not as a broken connection.
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.out, "Failed to build the reply: out of memory\n");
    ASSERT_TRUE(daemon.running()) << daemon.err();
    EXPECT_TRUE(stage->log().contains(LOG_ERR, "failed to build the reply: out of memory")) << stage->log().dump();
    // Either the library took every drop out, the big one included, and all of them are
    // counted, with those that reached the capture file, or its own pull failed under the cap
    // too and it kept them all.
    std::string capture;
    const long long size = captureSize(&capture);
    // the file header, then a record header and a 64-byte frame per drop that reached it
    const long long inFile = (size - 24) / (16 + 64);
    EXPECT_EQ((size - 24) % (16 + 64), 0) << size;
    // The lost-records line names all kDrops + 1 = 100001 drops and the count in the file; when it
    // is present no drop may remain pending, otherwise all 100001 must.
    const bool lost = stage->log().contains(LOG_ERR, "Lost " + std::to_string(kDrops + 1) +
                                                         " drop records of channel l2: out of memory; " +
                                                         std::to_string(inFile) + " of them are in " + capture);
    EXPECT_EQ(e2e::countLines(e2e::pendingDrops(stage->vyxSim())), lost ? 0 : kDrops + 1) << stage->log().dump();

    // The cap is lifted before the next request, so the daemon can serve it with fresh memory.
    const rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_AS, &lifted, nullptr), 0) << std::strerror(errno);
    stage->feed({e2e::rawDrop("L2", e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242), 1900000000, 0)});
    const Outcome next = stage->cli({"-c", "l2"});
    // One new drop pulled after the failure shows the daemon kept serving with its channel intact.
    EXPECT_EQ(e2e::countLines(next.out), 4) << "two title lines, the separator and the new drop's row\n" << next.out;

    const Outcome end = stage->stopDaemon();
    ASSERT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.status, 0) << end.err;
}

TEST_F(DaemonLifecycle, StartUpRefusals) {
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string err;
        std::string errLog;  // ERR line, when one is expected
        const char* why;
    };
    // The program name in the usage text is the path the daemon was started with.
    const std::string usage =
        "Usage: " + e2e::vyxdPath() +
        "[OPTIONS]\n\n    Options:\n     -h --help             Print this help message\n"
        "     -s --socket path      UNIX socket file path\n"
        "     -t --timeout seconds  Client connection timeout\n\n";
    const std::vector<Row> rows = {
        {{"-h"}, {}, 0, usage, "", "help only"},
        {{"-t", "12s"}, {}, 1, "invalid timeout passed: 12s\n", "", "bad timeout"},
        {{"--socket"}, {}, 1, usage, "", "long option without its value"},
        {{}, {"KZR_REVISION=abc"}, 1, "invalid KZR_REVISION: abc\n", "invalid KZR_REVISION: abc",
         "revision without a number"},
        {{"-s", "/tmp/no/such/dir/vyx.sock"}, {}, 1,
         "failed to listen on /tmp/no/such/dir/vyx.sock: No such file or directory\n",
         "failed to listen on /tmp/no/such/dir/vyx.sock: No such file or directory", "socket folder missing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        stage->log().clear();
        e2e::writeFile(stage->vyxSim() + "/trace.log", "");
        // The false argument is passed because these runs are expected to end without the daemon
        // becoming ready.
        e2e::Process& daemon = stage->startDaemon(row.args, row.env, false);
        const Outcome end = daemon.wait(5000);
        ASSERT_TRUE(end.ended);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.status, row.status);
        EXPECT_EQ(end.err, row.err);
        EXPECT_FALSE(e2e::fileExists(Stage::kReadyFile));
        // Every refusal, the socket failure included, must happen before the library is
        // initialized.
        EXPECT_TRUE(stage->vyxTrace().empty()) << "the library is never touched";
        if (!row.errLog.empty()) {
            EXPECT_TRUE(stage->log().contains(LOG_ERR, row.errLog)) << stage->log().dump();
        }
    }
}

TEST_F(DaemonLifecycle, OwnSocketPathAndClientTimeout) {
    // "0x1" is a one-second timeout in hexadecimal; the default socket path must then stay absent.
    e2e::Process& daemon = stage->startDaemon({"-s", "/tmp/other.sock", "-t", "0x1"});
    ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile)) << daemon.err();
    EXPECT_FALSE(e2e::fileExists(Stage::kSocket));
    const Outcome channels = stage->cli({"-s", "/tmp/other.sock", "-g", "x"});
    EXPECT_EQ(channels.status, 0);
    EXPECT_NE(channels.out.find("\"l2\""), std::string::npos) << channels.out;
    EXPECT_EQ(stage->stopDaemon(SIGINT).status, 0);
}

TEST_F(DaemonLifecycle, NoChannelFileMeansNoChannels) {
    stage->removeChannels();
    stage->startDaemon();
    // With no channel file the channel listing prints null and the library trace holds only init
    // and deinit.
    EXPECT_EQ(stage->cli({"-g", "x"}).out, "null\n");
    EXPECT_EQ(stage->cli({"-c", "l2"}).out, "Channel l2 does not exist\n");
    EXPECT_EQ(stage->stopDaemon().status, 0);
    EXPECT_EQ(stage->vyxTrace(),
              (std::vector<std::string>{"vyx_init enable_flag=1 pci_bandwidth=50 xml_config_path=null option_word_48=1 "
                                        "option_word_52=1 reserved=zero status=0",
                                        "vyx_deinit status=0"}));
}

TEST_F(DaemonLifecycle, ClientThatStopsReadingIsGivenUpAfterTheTimeout) {
    std::string feed;
    // 20000 drops make a reply large enough that a client which never reads blocks the daemon's
    // send.
    for (int i = 0; i < 20000; ++i) {
        feed += e2e::rawDrop("L2", e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242), 1700000000 + i, 0) + "\n";
    }
    stage->feedText(feed);
    stage->startDaemon({"-t", "1"});
    USockSeqPacket stalled;
    stalled.connect(Stage::kSocket);
    ASSERT_TRUE(stalled.send("request=pull channel=l2"));
    // never read: the daemon's send runs into its one-second time-out
    const long long end = e2e::nowMs() + 5000;
    // Polls every 20 ms for up to 5 s for the daemon's notice that it gave up on the stalled
    // client.
    while (!stage->log().contains(LOG_NOTICE, "send(): client connection timeout") && e2e::nowMs() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(stage->log().contains(LOG_NOTICE, "send(): client connection timeout")) << stage->log().dump();
    // A fresh client served afterwards shows that giving up on one connection leaves the daemon
    // running.
    const Outcome next = stage->cli({"-g", "x"});
    EXPECT_EQ(next.status, 0);
    EXPECT_NE(next.out.find("\"l2\""), std::string::npos) << next.out;
    EXPECT_EQ(stage->stopDaemon().status, 0);
}

} // namespace
