// vyxd and the tools it runs for the L1 rows (ethtool, ip), with stand-ins first on PATH: the
// descriptors a tool is given, a tool that hangs while the daemon is told to stop, and the
// counters the operator reads.
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "fake_tools.h"
#include "sim_folder.h"

namespace {

using e2e::Outcome;
using e2e::Stage;
using vyx::test::FakeTools;
using Output = vyx::test::FakeTools::Output;

class Tools : public testing::Test {
protected:
    void SetUp() override {
        if (!e2e::sandboxed()) {
            GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
        }
        ports = std::make_unique<e2e::Ports>(1);
        // A fatal failure here ends SetUp, and gtest then skips the test body, so the tests may
        // rely on a working port set and stage.
        ASSERT_TRUE(ports->ok());
        stage = std::make_unique<Stage>();
        stage->writeChannels({{"layer-1", {"L1"}}, {"l2", {"L2"}}});
    }

    void TearDown() override {
        // The stage goes first, stopping its daemon while the ports are still held; dir, declared
        // before both, is destroyed after them.
        stage.reset();
        ports.reset();
    }

    // Waits until the file exists, at most timeoutMs.
    static bool waitForFile(const std::string& path, int timeoutMs) {
        // The deadline is fixed once and checked every 10 ms; the last check after the loop lets a
        // file that appears right at the deadline still count, and a file that already exists
        // returns at once.
        const long long end = e2e::nowMs() + timeoutMs;
        while (!e2e::fileExists(path) && e2e::nowMs() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return e2e::fileExists(path);
    }

    vyx::test::TempDir dir{"e2e-tools"};
    // made before the stage, so the daemon is gone before the ports
    std::unique_ptr<e2e::Ports> ports;
    std::unique_ptr<Stage> stage;
};

TEST_F(Tools, ToolSeesOnlyItsStandardDescriptors) {
    for (const char* tool : {"ethtool", "ip"}) {
        ASSERT_EQ(::symlink(FD_LIST_TOOL, dir.file(tool).c_str()), 0) << tool;
    }
    const std::string report = dir.file("fds");
    // The scratch directory comes first, so its links shadow the system ethtool and ip for the
    // daemon.
    const std::string path = dir.path() + ":" + std::getenv("PATH");
    stage->startDaemon({}, {"PATH=" + path, "VYX_FD_LIST=" + report});
    // Once the daemon is ready the report is removed, so only the runs caused by the client below
    // are counted.
    ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile)) << stage->daemon().err();
    ::unlink(report.c_str());

    // a pcap file and the client's connection are open while the tools run
    const Outcome o = stage->cli({"-c", "layer-1", "-a", "-p"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_NE(o.out.find("swp1"), std::string::npos) << o.out;

    const std::vector<std::string> runs = e2e::readLines(report);
    ASSERT_EQ(runs.size(), 3u) << "ethtool twice and ip once for swp1";
    for (const std::string& run : runs) {
        SCOPED_TRACE(run);
        std::map<int, std::string> fds;
        // Each report line is the arguments, a colon, then "N=TARGET" words; stoi reads the number
        // before '=' and the rest is the link target, so "1=pipe:[7]" gives fds[1] == "pipe:[7]".
        std::istringstream words(run.substr(run.find(':') + 1));
        std::string word;
        while (words >> word) {
            fds[std::stoi(word)] = word.substr(word.find('=') + 1);
        }
        std::vector<int> numbers;
        // The map iterates by key, so numbers comes out sorted and can be compared with {0, 1, 2}
        // directly.
        for (const auto& fd : fds) {
            numbers.push_back(fd.first);
        }
        EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2})) << "descriptors of the daemon leaked into the tool";
        EXPECT_EQ(fds[1].rfind("pipe:", 0), 0u) << "its output goes to the daemon's pipe";
    }
}

TEST_F(Tools, TermDuringAHungToolEndsTheDaemonWithinTheBound) {
    FakeTools tools(dir.path());
    tools.setOutput("swp1", {true, "", "", 1, 0, 0});
    stage->startDaemon({}, {"PATH=" + tools.searchPath()});
    ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile)) << stage->daemon().err();

    // The hang is set only after the daemon is ready, so only the Link query for swp1 made on the
    // client's request blocks.
    tools.setHang("swp1", Output::Link, true);
    const std::string tag = dir.file("cli");
    e2e::Process client({e2e::vyxcliPath(), "-c", "layer-1", "-a"}, stage->environment(), tag + ".out",
                        tag + ".err");
    // The pid file shows the daemon is inside the hung tool, so the SIGTERM below arrives during
    // that wait, not before it.
    ASSERT_TRUE(waitForFile(tools.hungPidFile("swp1", Output::Link), 5000)) << "the tool never ran";

    const long long start = e2e::nowMs();
    const Outcome daemon = stage->stopDaemon(SIGTERM, 10000);
    const long long took = e2e::nowMs() - start;
    ASSERT_TRUE(daemon.ended);
    EXPECT_TRUE(daemon.exited) << "signal " << daemon.signal;
    EXPECT_EQ(daemon.status, 0) << daemon.err;
    EXPECT_LE(took, 6000) << "the tool's bound of 5 s and one more second";
    EXPECT_TRUE(stage->log().contains(LOG_NOTICE, "Caught SIGTERM, exiting ...")) << stage->log().dump();
    const std::vector<std::string> trace = stage->vyxTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "vyx_deinit status=0") << "the normal teardown";
    EXPECT_FALSE(tools.hungStillRuns("swp1", Output::Link)) << "the hung tool was left running";

    // The client started before the stop must still get an answer and exit with status 0.
    const Outcome reply = client.wait(5000);
    EXPECT_TRUE(reply.ended);
    EXPECT_EQ(reply.status, 0) << reply.err;
}

TEST_F(Tools, ErrorCountersCrossingThirtyOneBitsShowTheirDifference) {
    FakeTools tools(dir.path());
    // The last two values start at 2^31 - 1 and then step to 2^31, a difference of 1 that crosses
    // the 31-bit boundary; the swp1 row's last two cells must show 1 each, as the last line after
    // the dashed rule.
    tools.setOutput("swp1", {true, "", "", 1, 2147483647, 2147483647});
    stage->startDaemon({}, {"PATH=" + tools.searchPath()});
    ASSERT_TRUE(e2e::fileExists(Stage::kReadyFile)) << stage->daemon().err();

    // the table's count cells are 32-bit, so the larger differences are checked in the
    // change report itself (tests/l1)
    tools.setOutput("swp1", {true, "", "", 1, 2147483648, 2147483648});
    const Outcome o = stage->cli({"-c", "layer-1", "-a"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\n-[- ]+\n1 +swp1 +Up +N/A +0 +1 +1 *\n$"))) << o.out;
}

} // namespace
